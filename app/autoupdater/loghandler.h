#pragma once

#include <QString>

namespace Logger {

// The levels of the self-updater's log channel. The numbers are the log hub's
// (LOGLEVEL), so a line keeps its severity when it reaches the hub.
enum LogLevel : int {
    Fatal = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

} // namespace Logger

// A named log channel of the self-updater. Its lines go to the process-wide log
// hub at the same level, with their text unchanged, so they appear in the
// console, the application log and the log views like every other line of the
// program; the channel's name is kept for callers that tell channels apart.
//
// Threading: logMessage may be called from any thread (the hub serialises the
// lines). The names are set once at construction and only read afterwards.
class LogHandler final
{
public:
    // `category` names the channel ("UpgradeLog"); `target` is where a channel
    // of its own would write, empty for none. Neither changes where lines go.
    explicit LogHandler(const QString &category, const QString &target = QString());
    LogHandler(const LogHandler &) = delete;
    LogHandler &operator=(const LogHandler &) = delete;

    QString category() const { return m_category; }
    QString target() const { return m_target; }

    void logMessage(Logger::LogLevel level, const QString &text) const;

private:
    const QString m_category;
    const QString m_target;
};
