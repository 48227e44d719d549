#pragma once

#include "core/runtime/loglevel.h"

#include <QMap>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QString>
#include <QTimer>
#include <QVariant>

class QSortFilterProxyModel;
class QTableView;

// The desktop window's store of log lines: every line the log hub reports, at
// every level, becomes one row of three columns until clear():
//   column 0: the level's icon; Qt::UserRole the date, Qt::UserRole + 1 the level number
//   column 1: shows the date;    Qt::UserRole the level name ("" for an unknown level)
//   column 2: shows the message; Qt::UserRole the message
// Columns 1 and 2 carry the level's colours, the message of FATAL and ERROR
// lines is bold. The user roles hold the plain texts that save() writes and
// that a log table view copies, so both read the same.
//
// Three uses: setLogFilter() replays the stored lines at a level into the
// hub's text views, save() writes them all to a file, and an attached table
// view shows the lines that pass the level filter and follows the newest one
// while the user looks at its bottom.
//
// GUI thread only. Lines from any thread arrive through a queued connection
// to MessageHandler::newLog, so rows keep the order in which the hub emitted
// them.
class TableLog final : public QStandardItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TableLog)

public:
    static constexpr int kTextRole = Qt::UserRole;
    static constexpr int kLevelRole = Qt::UserRole + 1;
    // The maximum block count for the text view that the replay fills. The
    // model keeps every line for the replay and the saved log, so the view
    // need show only the newest ones; the hub then keeps it between half this
    // and this many blocks, which bounds what a clear, a replay and a new line
    // cost the window however long the session has run.
    static constexpr int kTextViewBlockLimit = 20000;

    explicit TableLog(QObject *parent = nullptr);
    ~TableLog() override;

    // The cells answer their roles from their texts and their level; this
    // gathers those answers too.
    QMap<int, QVariant> itemData(const QModelIndex &index) const override;

    // Attaches a view (not owned; the model never touches it again once it is
    // detached or the model is gone) and sets it up for log lines. Null
    // detaches the current view and configures nothing.
    void setTableView(QTableView *view);

public slots:
    void logMessage(LOGLEVEL level, const QString &date, const QString &message);
    // Shows, in an attached view, the rows whose level is at most `level`,
    // and sends exactly those rows again, with their own time stamps, to the
    // hub's text views (which are cleared first and still apply the hub's
    // current level). The stored rows never change. The replay runs in slices
    // of a few milliseconds, one per turn of the event loop, so the window
    // keeps answering; lines logged meanwhile show after the replayed ones, and
    // a later call starts over, so the views end as after one uninterrupted
    // replay.
    void setLogFilter(int level);
    // Writes every row, whatever the filter, after a three-line header. The
    // old file stays whole when any step fails; the failure is logged.
    void save(const QString &fileName);
    // Removes every row, ends a running replay and empties the hub's text
    // views, for good: no line the hub logged before the call comes back as
    // a row or in a view, whatever was on its way; every later line does.
    // Rows given to logMessage() directly are always taken. The three
    // columns stay.
    void clear();
    void scrollToBottom();

private slots:
    void p_slot_scrollToBottom();

private:
    bool passesFilter(int level) const;
    bool viewAtBottom() const;
    void replaySlice();
    void endReplay();

    QTableView *m_view = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    // What each level 0 to 9 makes of the current filter; other values are
    // matched against the expression itself.
    QRegularExpression m_filter;
    bool m_filterPasses[10];
    bool m_scrollPending = true;
    QTimer m_scrollTimer;
    // The replay: rows from m_replayRow up to m_replayEnd are still to be
    // sent; the generation tells a replay's late start from the current one.
    QTimer m_replayTimer;
    quint64 m_replayGeneration = 0;
    int m_replayRow = 0;
    int m_replayEnd = 0;
    bool m_replaying = false;
    // From a clear() until the hub's mark: its deliveries are of lines
    // logged before the clear. The generation tells the latest clear's mark.
    bool m_dropHubLines = false;
    quint64 m_clearGeneration = 0;
};
