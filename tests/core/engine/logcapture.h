#pragma once

// Collects the log hub's lines as "<level> <text>" while it lives; any thread may log.

#include "core/runtime/messagehandler.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

class LogCapture final
{
public:
    LogCapture()
    {
        m_connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [this](LOGLEVEL level, const QString &, const QString &text) {
                QMutexLocker locker(&m_mutex);
                m_lines << line(level, text);
            },
            Qt::DirectConnection);
    }
    ~LogCapture() { QObject::disconnect(m_connection); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static QString line(LOGLEVEL level, const QString &text)
    {
        return QStringLiteral("%1 %2").arg(int(level)).arg(text);
    }
    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    // Lines of that level that contain `part`.
    QStringList matching(LOGLEVEL level, const QString &part) const
    {
        QStringList found;
        const QString prefix = QStringLiteral("%1 ").arg(int(level));
        for (const QString &l : lines()) {
            if (l.startsWith(prefix) && l.contains(part))
                found << l;
        }
        return found;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    QMetaObject::Connection m_connection;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
