#include "app/autoupdater/loghandler.h"

#include "core/runtime/messagehandler.h"

LogHandler::LogHandler(const QString &category, const QString &target)
    : m_category(category)
    , m_target(target)
{
}

void LogHandler::logMessage(Logger::LogLevel level, const QString &text) const
{
    // The hub reports a level it does not know itself, so the number is handed
    // on as it is rather than bent into range here.
    MessageHandler::instance()->logMessage(static_cast<LOGLEVEL>(int(level)), text, -1);
}
