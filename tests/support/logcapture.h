#pragma once

// Every line the log hub writes while a LogCapture lives, from any thread.
//
// The lines are kept as level and text. Tests that compare whole lines read
// them as "<level number> <text>" (lines(), matching(), line()); tests that
// look at one level read the bare texts (texts(), contains(), count()).

#include "core/runtime/messagehandler.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

struct LogLine
{
    LOGLEVEL level;
    QString text;
};

class LogCapture final
{
public:
    LogCapture()
        : m_state(std::make_shared<State>())
    {
        // Direct, with the hub as context: lines come from any thread. The
        // receiver holds the state, not the capture, so a line that is being
        // stored while the capture goes away touches nothing freed. The hub
        // emits under its own lock: the receiver only stores the line.
        auto state = m_state;
        m_connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [state](LOGLEVEL level, const QString &, const QString &text) {
                std::lock_guard<std::mutex> locker(state->mutex);
                state->lines.append(LogLine{level, text});
            },
            Qt::DirectConnection);
    }
    ~LogCapture() { QObject::disconnect(m_connection); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The form of one line in lines() and matching().
    static QString line(LOGLEVEL level, const QString &text)
    {
        return QStringLiteral("%1 %2").arg(int(level)).arg(text);
    }

    QList<LogLine> entries() const
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        return m_state->lines;
    }
    // Every line as "<level number> <text>", in order.
    QStringList lines() const
    {
        QStringList result;
        for (const LogLine &entry : entries())
            result.append(line(entry.level, entry.text));
        return result;
    }
    // The lines of that level (as lines() gives them) that contain `part`.
    QStringList matching(LOGLEVEL level, const QString &part) const
    {
        QStringList result;
        for (const LogLine &entry : entries()) {
            const QString whole = line(entry.level, entry.text);
            if (entry.level == level && whole.contains(part))
                result.append(whole);
        }
        return result;
    }

    // The texts of the lines at `level`, in order.
    QStringList texts(LOGLEVEL level) const
    {
        QStringList result;
        for (const LogLine &entry : entries()) {
            if (entry.level == level)
                result.append(entry.text);
        }
        return result;
    }
    QStringList allTexts() const
    {
        QStringList result;
        for (const LogLine &entry : entries())
            result.append(entry.text);
        return result;
    }

    // Whether a line at `level` reads exactly `text`.
    bool contains(LOGLEVEL level, const QString &text) const { return texts(level).contains(text); }
    // Whether any line, at any level, contains `part`.
    bool mentions(const QString &part) const
    {
        for (const LogLine &entry : entries()) {
            if (entry.text.contains(part))
                return true;
        }
        return false;
    }
    // Lines at `level` that start with `prefix`.
    int count(LOGLEVEL level, const QString &prefix) const
    {
        int n = 0;
        for (const QString &text : texts(level))
            n += text.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Lines at `level` that contain `part`.
    int countContaining(LOGLEVEL level, const QString &part) const
    {
        int n = 0;
        for (const QString &text : texts(level))
            n += text.contains(part) ? 1 : 0;
        return n;
    }

    void clear()
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->lines.clear();
    }

private:
    struct State
    {
        std::mutex mutex;
        QList<LogLine> lines;
    };
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};
