#pragma once

#include "core/runtime/loglevel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <string>

// The pieces of the program entry that brimwell and brimwellcli share: the
// application identity, the switches the entry reads itself ("--debuglog",
// "--debug-dev-mngr", "-l"), the text requests ("--version", "--help"/"-h",
// "--get-error-code"), the exception handlers and the exit step with its
// banner "Brimwell exited with code N".
//
// Threading: main thread only. The message handlers run on whichever thread
// sends a toolkit message.

// One log line as 8-bit text: the local time as "MM/dd/yy hh:mm:ss.zzz", the
// level's 11-character tag ("  INFO   : ") and `text`; no line feed. Levels
// outside 0..5 add no tag.
std::string getMessage(LOGLEVEL level, const std::string &text);

// The exit step: closes the application log and, with `printBanner`, writes
// "Brimwell exited with code <code>" as a log line (INFO on standard output for
// 0, ERROR on standard error otherwise). Returns `code`.
//
// The log hub itself stays: other code may still log while the process ends,
// and the hub must never be deleted under it.
int cleanProgram(int code, bool printBanner);

// Toolkit message handlers: the first logs every message at TRACE as
// "WYX Debug: ...", "WYX Warning: ...", "WYX Critical: ..." or "WYX Fatal: ...";
// the second drops them.
void myMessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &message);
void myMessageOutputNoMessagePrinted(QtMsgType type, const QMessageLogContext &context,
                                     const QString &message);

namespace ProgramEntry {

// Application name "Brimwell", version "5.2.3.0" and the properties
// "APP_FULL_VERSION", "APP_BUILD_TIME", "APP_BUILD_TIMESTAMP", "APP_ARCH".
// Needs the application object.
void setApplicationIdentity();

// "--debuglog" (whole argument, case-sensitive) installs myMessageOutput,
// otherwise myMessageOutputNoMessagePrinted; "--debug-dev-mngr" turns on the
// device manager's debug traces.
void applyDebugSwitches(const QStringList &arguments);

// The log levels that the "-l" switches of the raw arguments set, in order
// (the last one wins). Every argument from the first that begins with "-l"
// counts: "-l" alone takes the next argument's leading digits, "-lN" its own;
// anything that does not begin with a digit gives 3.
QList<int> logLevelSwitches(const QList<QByteArray> &rawArguments);
// Hands each of them to the log hub.
void applyLogLevelSwitches(const QList<QByteArray> &rawArguments);

// A text the program answers instead of running.
struct TextRequest
{
    enum Kind {
        None,             // run the program
        Text,             // show `text`, exit code 0, no banner
        MissingErrorCode  // "--get-error-code" without a value: exit code 12
    };
    Kind kind = None;
    QString text;
};

// The first that applies: "--version", then "--help" or "-h" (the usage text,
// an empty line and the exit-code listing), then "--get-error-code N" (the
// code's text, "Invalid error code" for codes outside the table and for a
// value that is no number).
TextRequest textRequest(const QStringList &arguments);

// "Brimwell V 5.2.3.0 x86 External (build on ...)" from the application's
// identity.
QString versionText();

// Runs `body` under the program's exception handlers: memory exhaustion ends
// with 17, any other exception with 7, each after a FATAL line on standard
// error and through cleanProgram (with the banner).
int runGuarded(const std::function<int()> &body);

// The log hub's INFO line "Brimwell initialized successfully".
void logInitialized();

} // namespace ProgramEntry
