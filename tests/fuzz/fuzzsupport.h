#pragma once

// Shared by the fuzz targets: a quiet process (Qt's messages, and the log hub's
// console lines in the targets that log, would cost more than the code under
// test) and a check that ends the run as a finding.

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

inline void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// Once, from LLVMFuzzerInitialize: an application object for the classes that
// expect one, and no Qt messages.
inline void initialise(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    qInstallMessageHandler(quietMessages);
}

// The log hub hands every line to its views through queued calls, which pile
// up without an event loop. One of these at the top of an input delivers them
// when the input is done, as the program's loop would.
struct DeliverPostedEvents
{
    DeliverPostedEvents() = default;
    DeliverPostedEvents(const DeliverPostedEvents &) = delete;
    DeliverPostedEvents &operator=(const DeliverPostedEvents &) = delete;
    ~DeliverPostedEvents() { QCoreApplication::sendPostedEvents(); }
};

// A broken promise of the code under test: abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

inline QString utf8(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace Fuzz
