/*
 * Stands in for a downloader library in tests: objects handed out by alloc pass their calls back
 * to the backend that made them, which logs them under a mutex. A download logs itself, takes the
 * front attempt of the script, runs its hook, plays its status lines to the registered callback
 * from a second thread and returns the scripted result. The attempt stays in the object, so
 * getLastError answers for that object's latest download. Objects of one backend share the script,
 * so the order of downloads decides which object gets which attempt.
 */
#pragma once

// A scripted downloader library for tests: each download takes the next
// attempt of the script (its result, error record and status lines), every
// call is recorded with its arguments and time, and objects are counted.
//
//     auto fake = std::make_shared<FakeDravoBackend>();
//     fake->script = {FakeDravoBackend::failure(5, " Device lost "), FakeDravoBackend::success()};
//     DravoDownloader::setBackend(fake);
//     ...
//     DravoDownloader::setBackend(nullptr);
//
// Status lines are reported from a thread of the fake's own, as a library
// may do; the download returns after the last line.

#include "platform/downloader/dravodownloader.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

class FakeDravoBackend final : public DravoDownloader::Backend
{
public:
    struct Attempt
    {
        bool ok = true;
        quint32 code = 0;
        QByteArray errorText; // copied into the record's 128 bytes, NUL only when shorter
        QList<QByteArray> lines;
        std::function<void()> during; // runs inside the download (a cancel, say)
    };
    struct Call
    {
        QString operation;
        QStringList args;
        // Milliseconds since the backend was constructed, so the difference between two calls is
        // the delay between them.
        qint64 atMs = 0;
    };

    static Attempt success(QList<QByteArray> lines = {})
    {
        Attempt attempt;
        attempt.lines = std::move(lines);
        return attempt;
    }
    static Attempt failure(quint32 code, QByteArray text)
    {
        Attempt attempt;
        attempt.ok = false;
        attempt.code = code;
        attempt.errorText = std::move(text);
        return attempt;
    }

    // Set before the run; downloads after the end of the script succeed.
    QList<Attempt> script;
    bool available = true;
    std::string version = "3.1.4";

    FakeDravoBackend() { m_clock.start(); }

    // A refused call is logged too, but only a made object raises the live count. reason is
    // written on refusal alone and without a null check, so it has to point at a string.
    DravoDldrApi *alloc(QString *reason) override
    {
        record(QStringLiteral("alloc"), {});
        if (!available) {
            *reason = QStringLiteral("scripted: not available");
            return nullptr;
        }
        // record has released m_mutex by now. The mutex is not recursive, so calling record with
        // this lock held would deadlock.
        QMutexLocker locker(&m_mutex);
        ++m_live;
        return new Api(this);
    }
    void dealloc(DravoDldrApi *api) override
    {
        record(QStringLiteral("dealloc"), {});
        QMutexLocker locker(&m_mutex);
        --m_live;
        delete static_cast<Api *>(api);
    }

    // Returns a copy taken under the lock, so a test can walk it while a download on another
    // thread goes on logging.
    QList<Call> calls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    QStringList operations() const
    {
        QStringList names;
        for (const Call &call : calls())
            names.append(call.operation);
        return names;
    }
    QList<Call> calls(const QString &operation) const
    {
        QList<Call> found;
        for (const Call &call : calls()) {
            if (call.operation == operation)
                found.append(call);
        }
        return found;
    }
    // Back at zero once each object made by alloc has been given to dealloc.
    int liveObjects() const
    {
        QMutexLocker locker(&m_mutex);
        return m_live;
    }

private:
    class Api final : public DravoDldrApi
    {
    public:
        explicit Api(FakeDravoBackend *backend)
            : m_backend(backend)
        {}
        bool downloadSolo(const char *ifwiDnx, const char *ifwi, const char *osDnx, const char *os,
                          const char *gpFlag, const char *softFuse) override
        {
            return download(QStringLiteral("downloadSolo"),
                            {ifwiDnx, ifwi, osDnx, os, gpFlag, softFuse});
        }
        bool downloadMultiTarget(const char *ifwiDnx, const char *ifwi, const char *osDnx,
                                 const char *os, const char *gpFlag, const char *serial,
                                 const char *softFuse) override
        {
            return download(QStringLiteral("downloadMultiTarget"),
                            {ifwiDnx, ifwi, osDnx, os, gpFlag, serial, softFuse});
        }
        // Replaces the earlier callback and its data; with a null callback the status lines are
        // dropped. The log entry leaves out both pointers.
        bool setStatusCallback(DravoStatusCallback callback, void *clientData) override
        {
            m_callback = callback;
            m_clientData = clientData;
            m_backend->record(QStringLiteral("setStatusCallback"), {});
            return true;
        }
        bool setFirstOption(int value) override
        {
            m_backend->record(QStringLiteral("setFirstOption"), {QString::number(value)});
            return true;
        }
        bool setMiscDnx(bool enabled, const char *path) override
        {
            m_backend->record(QStringLiteral("setMiscDnx"),
                              {enabled ? QStringLiteral("true") : QStringLiteral("false"),
                               QString::fromLocal8Bit(path)});
            return true;
        }
        std::string getVersion() override
        {
            m_backend->record(QStringLiteral("getVersion"), {});
            return m_backend->version;
        }
        void getLastError(DravoDldrError *error) override
        {
            m_backend->record(QStringLiteral("getLastError"), {});
            // Zeroing first ends a short text with NUL: " Device lost " copies 13 bytes and leaves
            // 115 zeros, while 128 bytes or more fill the field with no terminator. Before the
            // first download the record is code 0 with empty text.
            std::memset(error, 0, sizeof(*error));
            error->code = m_last.code;
            std::memcpy(error->text, m_last.errorText.constData(),
                        std::min<size_t>(sizeof(error->text), size_t(m_last.errorText.size())));
        }
        bool setSecondOption(int value) override
        {
            m_backend->record(QStringLiteral("setSecondOption"), {QString::number(value)});
            return true;
        }
        bool setWipeIfwi(bool enabled) override
        {
            m_backend->record(QStringLiteral("setWipeIfwi"),
                              {enabled ? QStringLiteral("true") : QStringLiteral("false")});
            return true;
        }

    private:
        // Shared by both download calls, so they differ only in the logged name and arguments. A
        // null argument is logged as a null QString, which compares equal to an empty one.
        bool download(const QString &operation, std::initializer_list<const char *> texts)
        {
            QStringList args;
            for (const char *text : texts)
                args.append(QString::fromLocal8Bit(text));
            m_backend->record(operation, args);
            m_last = m_backend->nextAttempt();
            // Runs on the calling thread after the call is logged and with no lock held, so the
            // hook may itself call the backend or this object.
            if (m_last.during)
                m_last.during();
            const QList<QByteArray> lines = m_last.lines;
            std::thread reporter([this, lines]() {
                // Each line is a copy because the callback takes a writable char pointer; what it
                // changes there does not reach the stored attempt.
                for (QByteArray line : lines) {
                    if (m_callback)
                        m_callback(line.data(), m_clientData);
                }
            });
            // Waiting here means no callback comes after the download has returned. The calling
            // thread is blocked meanwhile, so a callback that waits for that thread would hang.
            reporter.join();
            return m_last.ok;
        }

        // Not owned; the backend has to outlive the objects it made.
        FakeDravoBackend *m_backend;
        DravoStatusCallback m_callback = nullptr;
        void *m_clientData = nullptr;
        Attempt m_last;
    };

    void record(const QString &operation, const QStringList &args)
    {
        QMutexLocker locker(&m_mutex);
        // The clock is read under the lock, so the order of the list and the recorded times agree.
        m_calls.append({operation, args, m_clock.elapsed()});
    }
    Attempt nextAttempt()
    {
        QMutexLocker locker(&m_mutex);
        // A default attempt is a success with code 0 and no lines. Taking from the front uses up
        // the script: after a failure and a success, the third download gets the default.
        return script.isEmpty() ? Attempt{} : script.takeFirst();
    }

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    QList<Call> m_calls;
    int m_live = 0;
};
