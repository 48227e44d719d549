/*
 * Carries a program run from its first switches to its exit code. setApplicationIdentity stores
 * the version, build and architecture on the application object, and versionText reads them back,
 * so it has to run before textRequest answers a version query. Toolkit messages are either dropped
 * or passed to the log hub, with standard output as the fallback. runGuarded wraps the program
 * body and turns an escaping exception into a FATAL line and an exit code by way of cleanProgram,
 * which also closes the log file.
 */
#include "app/program/programentry.h"

#include "app/program/brimwell.h"
#include "app/program/brimwelltexts.h"
#include "app/program/wyxerrorcode.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/singletonexception.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Without an AM/PM part in the format, Qt writes the hours from 00 to 23.
const char *const kTimeFormat = "MM/dd/yy hh:mm:ss.zzz";

const char *tagOf(LOGLEVEL level)
{
    switch (level) {
    case LOGLEVEL::FATAL:
        return "  FATAL  : ";
    case LOGLEVEL::ERROR:
        return "  ERROR  : ";
    case LOGLEVEL::WARNING:
        return "  WARNING: ";
    case LOGLEVEL::INFO:
        return "  INFO   : ";
    case LOGLEVEL::DEBUG:
        return "  DEBUG  : ";
    case LOGLEVEL::TRACE:
        return "  TRACE  : ";
    }
    // Reached for a number without an enumerator, which a LOGLEVEL made by a cast can hold.
    return "";
}

// Writes by length, so a zero byte in the text does not cut the line, and flushes at once so the
// line is out before the process ends.
void writeLine(std::FILE *stream, const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The leading decimal digits of `text` (which begins with one), saturated.
int leadingDigits(const QByteArray &text)
{
    // The 64-bit value leaves room to multiply first and compare afterwards: it is at most the int
    // maximum before each step. "4abc" gives 4 and "99999999999" gives the int maximum.
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
    }
    return int(value);
}

int levelOf(const QByteArray &text)
{
    // The emptiness test must come first, because at(0) needs a character. A minus sign is no
    // digit, so "-1" gives INFO.
    if (text.isEmpty() || text.at(0) < '0' || text.at(0) > '9')
        return int(LOGLEVEL::INFO);
    return leadingDigits(text);
}

} // namespace

// Only the time is converted to the local 8-bit encoding here; the text is appended byte for byte
// and has to be in that encoding already.
std::string getMessage(LOGLEVEL level, const std::string &text)
{
    const QByteArray time = QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)).toLocal8Bit();
    return std::string(time.constData(), size_t(time.size())) + tagOf(level) + text;
}

int cleanProgram(int code, bool printBanner)
{
    const LOGLEVEL level = code != 0 ? LOGLEVEL::ERROR : LOGLEVEL::INFO;
    std::FILE *stream = code != 0 ? stderr : stdout;
    // The two debug lines go through the installed toolkit handler. With myMessageOutput in place,
    // this one reaches the hub while the log file is still set, the second one after it has been
    // closed.
    qDebug("Deleting message handler");
    // Closes (and so flushes) the application log file; the hub stays.
    MessageHandler::instance()->setLogFile(QString());
    qDebug("Delete messageHandler done");
    // Written straight to the console, since the log file is closed by now.
    if (printBanner)
        writeLine(stream, getMessage(level, "Brimwell exited with code " + std::to_string(code)));
    return code;
}

void myMessageOutput(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Also stands for toolkit messages of the info type, which have no case of their own.
    const char *prefix = "WYX Debug";
    switch (type) {
    case QtWarningMsg:
        prefix = "WYX Warning";
        break;
    case QtCriticalMsg:
        prefix = "WYX Critical";
        break;
    case QtFatalMsg:
        prefix = "WYX Fatal";
        break;
    default:
        break;
    }
    // A message raised while this thread already writes one (the hub itself
    // warning) goes straight to the console instead of into the hub again.
    static thread_local bool writing = false;
    // The flag exists once per thread, so a message being logged on one thread does not send
    // another thread's message to the console.
    if (!writing) {
        writing = true;
        try {
            MessageHandler::instance()->logMessage(
                LOGLEVEL::TRACE, QString::fromLatin1(prefix) + QStringLiteral(": ") + message);
            writing = false;
            return;
        } catch (const SingletonException &) {
            // Without a hub the message is not lost: control falls through to the console output
            // below.
            writing = false;
        }
    }
    const QByteArray line = QByteArray(prefix) + ' ' +
                            QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)).toLocal8Bit() +
                            " : " + message.toLocal8Bit() + '\n';
    // Qt aborts the process once a handler returns from a fatal message, and buffered output would
    // be lost with it; hence the flush for that type.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    if (type == QtFatalMsg)
        std::fflush(stdout);
}

// Installing an empty handler also silences Qt's own default output. A fatal message still aborts
// the process.
void myMessageOutputNoMessagePrinted(QtMsgType, const QMessageLogContext &, const QString &)
{
}

namespace ProgramEntry {

void setApplicationIdentity()
{
    // Name and version are static in Qt and can be set without an application object; the
    // properties below need the instance.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIMWELL_VERSION));
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    app->setProperty("APP_FULL_VERSION", QStringLiteral(BRIMWELL_VERSION));
    app->setProperty("APP_BUILD_TIME", BrimwellTexts::buildTimeText());
    app->setProperty("APP_BUILD_TIMESTAMP", BrimwellTexts::buildTimestamp());
    app->setProperty("APP_ARCH", QStringLiteral("x86"));
}

void applyDebugSwitches(const QStringList &arguments)
{
    // Either branch replaces the handler installed before, so messages sent ahead of this call are
    // treated differently from later ones.
    if (arguments.contains(QStringLiteral("--debuglog")))
        qInstallMessageHandler(myMessageOutput);
    else
        qInstallMessageHandler(myMessageOutputNoMessagePrinted);
    if (arguments.contains(QStringLiteral("--debug-dev-mngr")))
        FMConst::bLogDeviceManagerDebug = true;
}

// The index is not moved past a value that was used, so each argument is also judged by itself.
// "-l", "-l5" gives 3 and then 5: the first switch finds no digit in "-l5", which then counts as a
// switch of its own.
QList<int> logLevelSwitches(const QList<QByteArray> &rawArguments)
{
    QList<int> levels;
    for (int i = 0; i < rawArguments.size(); ++i) {
        const QByteArray &argument = rawArguments.at(i);
        if (!argument.startsWith("-l"))
            continue;
        if (argument.size() == 2)
            levels << (i + 1 < rawArguments.size() ? levelOf(rawArguments.at(i + 1))
                                                   : int(LOGLEVEL::INFO));
        else
            levels << levelOf(argument.mid(2));
    }
    return levels;
}

void applyLogLevelSwitches(const QList<QByteArray> &rawArguments)
{
    for (int level : logLevelSwitches(rawArguments))
        MessageHandler::instance()->setLogLevel(static_cast<LOGLEVEL>(level));
}

// Architecture and build time come out empty if setApplicationIdentity has not stored them.
QString versionText()
{
    QCoreApplication *app = QCoreApplication::instance();
    const QString arch = app ? app->property("APP_ARCH").toString() : QString();
    const QString built = app ? app->property("APP_BUILD_TIME").toString() : QString();
    return QStringLiteral("Brimwell V %1 %2 External (build on %3)")
        .arg(QCoreApplication::applicationVersion(), arch, built);
}

TextRequest textRequest(const QStringList &arguments)
{
    TextRequest request;
    if (arguments.contains(QStringLiteral("--version"))) {
        request.kind = TextRequest::Text;
        request.text = versionText();
        return request;
    }
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        request.kind = TextRequest::Text;
        request.text = Brimwell::help_message + QStringLiteral("\n") +
                       WyxErrorCode::getAllErrorCodeStr();
        return request;
    }
    const int at = arguments.indexOf(QStringLiteral("--get-error-code"));
    if (at < 0)
        return request;
    if (at + 1 >= arguments.size()) {
        request.kind = TextRequest::MissingErrorCode;
        return request;
    }
    bool ok = false;
    int code = arguments.at(at + 1).toInt(&ok, 10);
    // A failed conversion leaves 0, which would be answered with "No Error"; -1 is not in the
    // table and leads to the default text. "07" is read as 7, while "0x10" fails in base 10.
    if (!ok)
        code = -1;
    // The look-up below does not fill the map itself, and an empty map would answer each code with
    // the default.
    WyxErrorCode::initMapStr();
    request.kind = TextRequest::Text;
    request.text = WyxErrorCode::error_str_map.value(code, QStringLiteral("Invalid error code"));
    return request;
}

// A normal return of the body passes through unchanged, without cleanProgram or a banner; only the
// exception paths run the exit step here.
int runGuarded(const std::function<int()> &body)
{
    try {
        return body();
    } catch (const std::bad_alloc &e) {
        writeLine(stderr, getMessage(LOGLEVEL::FATAL, e.what()));
        return cleanProgram(WyxErrorCode::CliMemoryAllocFailure, true);
    } catch (const SingletonException &e) {
        // Threads of the program may still log: the hub is left to the end of
        // the process rather than deleted under them.
        writeLine(stderr, getMessage(LOGLEVEL::FATAL, e.what()));
        return cleanProgram(WyxErrorCode::InternalError, true);
    } catch (...) {
        writeLine(stderr, getMessage(LOGLEVEL::FATAL, "Internal error"));
        return cleanProgram(WyxErrorCode::InternalError, true);
    }
}

void logInitialized()
{
    MessageHandler::instance()->logMessage(
        LOGLEVEL::INFO, QCoreApplication::translate("main", "Brimwell initialized successfully"));
}

} // namespace ProgramEntry
