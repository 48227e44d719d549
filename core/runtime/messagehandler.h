#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/loglevel.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <functional>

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
// thread) and by scrollTextEditsToBottom(), which callers call in the main
// thread. The view registry is changed in the main thread only.
//
// Views: lines, clears and font resets are queued, in the order in which they
// were logged, for one pass in the hub's thread. That pass puts the lines that
// came in since the last one into each view as one edit (one edit block, one
// layout): each edit costs the view a pass over its layout that dwarfs the cost
// of a short line. A pass lays out at most about kViewPassBudgetMs worth of
// text (learnt from the passes before it); the rest follows on the next turn
// of the event loop, so a burst never freezes the window. A line is shown as
// plain text in its level's colour, at normal weight.
//
// A view whose document has a maximum block count keeps only the newest blocks:
// from just over half that count up to it, the oldest dropped half a maximum at
// a time, so that what it shows depends only on the lines it was given since
// its last clear, never on how they were split into passes (the document's own
// trimming, one pass of the whole layout per edit, never comes into play).
// Lines that would be dropped before they are ever shown are not laid out at
// all. Without a maximum a view keeps every line.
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

    // A replay sends stored lines to the views again through logMessageWithDate,
    // spread over several turns of the event loop (the desktop log model does
    // this on a level change). beginReplay() clears the views as clear() does;
    // until the matching endReplay(), lines logged through logMessage reach
    // every other sink at once but wait to reach the views until the replayed
    // lines are in, so the views end as if the replay had run in one go.
    // `ready` runs, queued, in the owner's thread once every queued call that
    // lines logged before beginReplay() made to receivers in that thread (such
    // as newLog) has been delivered: from then on the owner holds exactly the
    // lines the views lost. A later beginReplay() takes over; the lines held
    // for the earlier one are dropped, as the new clear would remove them and
    // the new replay brings them back. A clear() during a replay ends what the
    // replay was for: from then on its logMessageWithDate lines are dropped
    // and live lines go to the views at once. `owner` must end its replay
    // before it is destroyed.
    void beginReplay(QObject *owner, std::function<void()> ready);
    // Ends the replay that `owner` began; nothing when another one took over.
    void endReplay(QObject *owner);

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
    // Empties the views for good: no line logged before the call reaches a
    // view afterwards, whether it was still queued, held behind a replay or
    // part of a replay's lines; every line logged after it is shown.
    void clear();

private slots:
    // The steps of a pass over the views, in the hub's thread: a clear takes
    // effect at once, lines are staged for their view, a font reset applies
    // after the lines staged before it.
    void do_clearTextEdits();
    void do_resetTextEditsFont();
    void do_updateTextEdits(int channel, LOGLEVEL level, const QString &line);

private:
    // Upper bound of the layout work of one pass over the views.
    static constexpr int kViewPassBudgetMs = 10;

    // One entry of the views' queue.
    struct ViewOp
    {
        enum Kind : quint8 { Line, Clear, ResetFont };
        Kind kind;
        LOGLEVEL level;
        int channel;
        QString line;
    };
    struct StagedLine
    {
        LOGLEVEL level;
        qint32 blocks;
        QString line;
    };
    // What the hub knows of one view, in the hub's thread.
    struct ViewState
    {
        QPointer<QTextEdit> view;
        QList<StagedLine> staged;
        qint64 stagedBlocks = 0;
        // Blocks given to the view since its last clear, shown or skipped,
        // and the number of the first one it still holds.
        qint64 given = 0;
        qint64 first = 0;
        // The document's character count as the hub last left it (-1: not
        // known yet). Another count means someone else changed the view.
        qint64 length = -1;
        LOGLEVEL lastLevel = LOGLEVEL::INFO;
        bool resetAfter = false;
    };

    MessageHandler();
    ~MessageHandler() override;

    // The line operation; the caller holds m_mutex.
    void logLocked(LOGLEVEL level, const QString &text, int channel);
    // Queue an entry for the views; the caller holds m_mutex. Lines logged
    // while a replay runs wait behind it unless `replayed`.
    void queueViewOpLocked(ViewOp op, bool replayed = false);
    void postPassLocked();
    // The pass over the views, in the hub's thread.
    void runViewPass();
    ViewState &stateOf(QTextEdit *view);
    // Puts what is staged for the view into it, within the pass's budget.
    // False when something is left for the next pass.
    bool writeStaged(ViewState &state, qint64 &budgetUnits);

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

    // Guarded by m_mutex: the views' queue, the live entries held behind a
    // replay, the replay's owner and whether a pass is posted.
    QList<ViewOp> m_viewOps;
    QList<ViewOp> m_heldOps;
    QObject *m_replayOwner = nullptr;
    // A clear() came during the replay: its lines are dropped from then on.
    bool m_replayCleared = false;
    bool m_passPosted = false;
    // The hub's thread only.
    QHash<QTextEdit *, ViewState> m_viewStates;
    bool m_inViewPass = false;
    // Nanoseconds of layout per unit of staged text, learnt from the passes.
    double m_nsPerUnit = 250.0;

    static std::atomic<MessageHandler *> m_Instance;
    static QMutex m_instance_mutex;
};
