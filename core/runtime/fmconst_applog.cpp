// The application log file: one file per start, named from a date and time
// pattern below the log folder.
#include "core/engine/flashlogger.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QDir>
#include <QFileInfo>

bool FMConst::startApplicationLog()
{
    const QString pattern = applicationLogFileNamePattern_;
    if (pattern.isEmpty())
        return true;

    MessageHandler *hub = MessageHandler::instance();
    const QString base = logDirectory_.get().trimmed();
    const QDir baseDir(base);
    // A log that cannot be started is a failure the caller may want to show,
    // even though the program goes on logging to its other sinks.
    if (base.isEmpty() || (!baseDir.exists() && !QDir().mkpath(baseDir.absolutePath()))) {
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail create log directory"));
        return false;
    }

    const QFileInfo file(baseDir.absoluteFilePath(FlashLogger::getStrFromPattern(pattern)));
    if (!QDir().mkpath(file.absolutePath())) {
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail create parent folder to log file"));
        return false;
    }
    return hub->setLogFile(file.absoluteFilePath());
}

void FMConst::setApplicationLog(bool enabled, const QString &pattern)
{
    applicationLogEnabled_ = enabled;
    applicationLogFileNamePattern_ = pattern;
    if (enabled)
        startApplicationLog();
    else
        MessageHandler::instance()->setLogFile(QString());
}
