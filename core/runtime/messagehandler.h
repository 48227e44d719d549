#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/loglevel.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <atomic>

class QFile;
class QStatusBar;
class QTextEdit;

// The process-wide log hub. Callers hand it a level and a text, optionally a
// device or a log channel:
//     MessageHandler::instance()->logMessage(LOGLEVEL::INFO, "text");
//     MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, device, "text");
//     MessageHandler::instance()->logMessage(LOGLEVEL::DEBUG, text, channel);
// A line reads "MM/dd/yy hh:mm:ss.zzz", a nine-character level tag, ": " and the
// text, and goes, in this order, to standard output (console mode, level not
// above the current one), the application log file and the line's channel file
// (every level), the views (queued, level filtered) and `newLog`.
//
// Threading: the line operations may be called from any thread; each line is
// written under one non-recursive lock, which is also held while
// `updateTextEdits` and `newLog` are emitted, so a receiver that runs at once in
// the logging thread must not log through the hub. The views are touched only
// in the hub's own thread (the thread that first called instance(), the main
// thread), through queued connections to the private slots, and by
// scrollTextEditsToBottom(), which callers call in the main thread. The view
// registry is changed in the main thread only.
//
// A log channel is a signed integer; -1 is none. A device's channel is its slot
// number (FlashDevice::getVirtualPort()).
class MessageHandler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageHandler)

public:
    // Created on first use; never destroyed, it lives with its open files until
    // the process ends. Never null.
    static MessageHandler *instance();

    // The line operation every other form ends in.
    void logMessage(LOGLEVEL level, const QString &text, int channel);

    LOGLEVEL getLogLevel() const { return m_logLevel.load(); }
    void setShell(bool shell) { m_shell.store(shell); }
    // The main view; not owned. Null detaches it.
    void setMainTextEditLog(QTextEdit *view);

    // "FATAL" ... "TRACE"; a null string for other values.
    QString getLogLevelStr(LOGLEVEL level) const;

    // Main thread only. The view is not owned; a view replaces an earlier one.
    void registerTextEditLogger(int channel, QTextEdit *view);
    QTextEdit *getTextEditLogger(int channel) const;

    // Opens (truncating) the channel's log file; a relative name is taken from
    // the program's folder. Keeps an already registered file.
    void registerFileLogger(int channel, const QString &fileName);
    void unregisterFileLogger(int channel);

    // Closes the current application log file and, for a non-empty name, opens
    // (truncating) that one. Returns false when the named file cannot be opened;
    // the hub then has no application log file.
    bool setLogFile(QString fileName);

    // Main thread only: scrolls every view to its end, then emits
    // scrolledToBottom().
    void scrollTextEditsToBottom();

    void init(bool shell, QString logFileName, QTextEdit *mainView, QStatusBar *statusBar,
              LOGLEVEL level);
    void setStatus(QStatusBar *statusBar);
    void setMsgPrefix(LOGLEVEL level, QString prefix);
    void reset();

signals:
    void clearTextEdits();
    void resetTextEditsFont();
    void updateTextEdits(int channel, LOGLEVEL level, const QString &line);
    // `message` is the text handed to the channel form of logMessage (for a
    // device line the composed "Port ..." text). Emitted under the hub's lock:
    // connect queued.
    void newLog(LOGLEVEL level, const QString &time, const QString &message);
    void scrolledToBottom();

public slots:
    // Above TRACE (also negative values): TRACE and a warning.
    void setLogLevel(LOGLEVEL level);
    void logMessage(LOGLEVEL level, const char *text);
    void logMessage(LOGLEVEL level, QString text);
    // With a device: "Port <port text>: <text>" on the device's channel; with a
    // null device the text alone on channel -1.
    void logMessage(LOGLEVEL level, FlashDevicePtr device, QString text);
    // Shows a line stamped with the caller's date in the main view only.
    void logMessageWithDate(LOGLEVEL level, QString date, QString text);
    void clear();

private slots:
    void do_clearTextEdits();
    void do_resetTextEditsFont();
    void do_updateTextEdits(int channel, LOGLEVEL level, const QString &line);

private:
    MessageHandler();
    ~MessageHandler() override;

    static bool isDefined(LOGLEVEL level);
    // Steps of one line; the caller holds m_mutex.
    void writeLineLocked(LOGLEVEL level, const QString &text, int channel);
    void warnUndefinedLevelLocked();
    // Opens m_logFile for `fileName`; the caller holds m_mutex. False on failure.
    bool openLogFileLocked(const QString &fileName);
    void closeLogFileLocked();

    QStringList m_levelNames;
    QString m_msgPrefix[6];
    std::atomic<LOGLEVEL> m_logLevel{LOGLEVEL::INFO};
    std::atomic<bool> m_shell{false};
    // Guarded pointers: a view deleted by its window is skipped, not written.
    QPointer<QTextEdit> m_mainTextEditLog;
    QFile *m_logFile = nullptr;
    QTextStream m_logStream;
    QStatusBar *m_statusBar = nullptr;
    QMap<int, QPointer<QTextEdit>> m_textEditLoggers;
    QMap<int, QFile *> m_fileLoggers;
    QMutex m_mutex;

    static std::atomic<MessageHandler *> m_Instance;
    static QMutex m_instance_mutex;
};
