#include "gui/logviews/tablelog.h"

#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QList>
#include <QPixmap>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QTableView>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kColumns = 3;
constexpr int kLevels = 6;
constexpr int kOtherLevel = kLevels;
constexpr int kIconSize = 16;
// The saved log is written in pieces of about this size: few system calls,
// and each piece's write is checked.
constexpr int kSaveChunk = 64 * 1024;
// A slice of the replay takes about this long; the clock is read once per
// kReplayClockRows rows.
constexpr qint64 kReplaySliceNs = 4 * 1000 * 1000;
constexpr int kReplayClockRows = 64;

const char *const kIconNames[kLevels] = {
    ":/icons/icons/fatal.png", ":/icons/icons/error.png", ":/icons/icons/alert.png",
    ":/icons/icons/info.png",  ":/icons/icons/debug.png", ":/icons/icons/trace.png",
};

QIcon levelIcon(const char *resource)
{
    const QPixmap pixmap(QString::fromLatin1(resource));
    return QIcon(pixmap.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QVariant brush(const QColor &colour)
{
    return QVariant::fromValue(QBrush(colour));
}

// What every row of one level shows besides its texts.
struct LevelStyle
{
    QVariant icon;
    QVariant name;
    QVariant background;
    QVariant foreground;
    QVariant font;
};

// The six levels, then the style of any other value (the INFO icon, nothing
// else). Built once per process, when the first model is made (the icons need
// the application object), and never freed: cells that a caller took out of a
// model may still point here.
const LevelStyle *levelStyles()
{
    static const LevelStyle *const styles = [] {
        auto *table = new LevelStyle[kLevels + 1];
        const MessageHandler *hub = MessageHandler::instance();
        for (int level = 0; level < kLevels; ++level) {
            table[level].icon = QVariant::fromValue(levelIcon(kIconNames[level]));
            table[level].name = hub->getLogLevelStr(LOGLEVEL(level));
        }
        QFont bold;
        bold.setWeight(QFont::Bold);
        const QVariant white = brush(Qt::white);
        table[0].background = brush(QColor(171, 0, 97));
        table[0].foreground = white;
        table[0].font = bold;
        table[1].background = brush(QColor(190, 0, 0));
        table[1].foreground = white;
        table[1].font = bold;
        table[2].foreground = brush(QColor(255, 140, 0));
        table[4].foreground = brush(Qt::darkGreen);
        table[5].foreground = brush(Qt::gray);
        table[kOtherLevel].icon = table[int(LOGLEVEL::INFO)].icon;
        table[kOtherLevel].name = QString();
        return table;
    }();
    return styles;
}

const LevelStyle &styleOf(int level)
{
    return levelStyles()[level >= 0 && level < kLevels ? level : kOtherLevel];
}

// One cell of a log row. It answers its roles from its one text and its
// level's shared style instead of storing a value per role: a row then costs
// about half the memory, which counts when a TRACE flash leaves a million
// rows. A value set on the cell from outside still wins over the computed one.
class LogCell final : public QStandardItem
{
public:
    enum Column { Level = 0, Date = 1, Message = 2 };

    LogCell(Column column, int level, const QString &text)
        : m_text(text)
        , m_level(level)
        , m_column(column)
    {
    }

    QVariant data(int role) const override
    {
        QVariant stored = QStandardItem::data(role);
        return stored.isValid() ? stored : computed(role);
    }

    void multiData(QModelRoleDataSpan roleDataSpan) const override
    {
        for (QModelRoleData &roleData : roleDataSpan)
            roleData.setData(data(roleData.role()));
    }

    QStandardItem *clone() const override
    {
        auto *copy = new LogCell(m_column, m_level, m_text);
        copy->QStandardItem::operator=(*this);
        return copy;
    }

    // The roles a cell of this column answers by itself.
    static QList<int> roles(int column)
    {
        switch (column) {
        case Level:
            return {Qt::DecorationRole, TableLog::kTextRole, TableLog::kLevelRole};
        case Date:
            return {Qt::DisplayRole, Qt::EditRole, Qt::BackgroundRole, Qt::ForegroundRole,
                    TableLog::kTextRole};
        default:
            return {Qt::DisplayRole, Qt::EditRole, Qt::BackgroundRole, Qt::ForegroundRole,
                    Qt::FontRole, TableLog::kTextRole};
        }
    }

private:
    QVariant computed(int role) const
    {
        const LevelStyle &style = styleOf(m_level);
        switch (m_column) {
        case Level:
            if (role == Qt::DecorationRole)
                return style.icon;
            if (role == TableLog::kTextRole)
                return m_text;
            if (role == TableLog::kLevelRole)
                return m_level;
            return {};
        case Date:
        case Message:
            switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                return m_text;
            case TableLog::kTextRole:
                return m_column == Date ? style.name : QVariant(m_text);
            case Qt::BackgroundRole:
                return style.background;
            case Qt::ForegroundRole:
                return style.foreground;
            case Qt::FontRole:
                return m_column == Message ? style.font : QVariant();
            default:
                return {};
            }
        }
        return {};
    }

    QString m_text;
    int m_level;
    Column m_column;
};

} // namespace

TableLog::TableLog(QObject *parent)
    : QStandardItemModel(0, kColumns, parent)
    , m_proxy(new QSortFilterProxyModel(this))
{
    // The proxy serves a table view only. It gets the rows once a view is
    // attached: until then every appended line would cost a pass through its
    // mapping, and nobody would look at it.
    m_proxy->setFilterKeyColumn(0);
    m_proxy->setFilterRole(kLevelRole);
    std::fill(std::begin(m_filterPasses), std::end(m_filterPasses), true);

    MessageHandler *hub = MessageHandler::instance();
    connect(hub, &MessageHandler::scrolledToBottom, this, &TableLog::scrollToBottom);
    // The hub's lines come through a filter: those logged before a clear()
    // may still be on their way, and must not come back after it.
    connect(
        hub, &MessageHandler::newLog, this,
        [this](LOGLEVEL level, const QString &date, const QString &message) {
            if (!m_dropHubLines)
                logMessage(level, date, message);
        },
        Qt::QueuedConnection);

    levelStyles();

    connect(&m_scrollTimer, &QTimer::timeout, this, &TableLog::p_slot_scrollToBottom);
    m_scrollTimer.start(200);

    m_replayTimer.setInterval(0);
    connect(&m_replayTimer, &QTimer::timeout, this, &TableLog::replaySlice);
}

TableLog::~TableLog()
{
    endReplay();
}

QMap<int, QVariant> TableLog::itemData(const QModelIndex &index) const
{
    QMap<int, QVariant> roles = QStandardItemModel::itemData(index);
    if (!index.isValid())
        return roles;
    for (int role : LogCell::roles(index.column())) {
        const QVariant value = data(index, role);
        if (value.isValid())
            roles.insert(role, value);
    }
    return roles;
}

void TableLog::logMessage(LOGLEVEL level, const QString &date, const QString &message)
{
    if (m_view && viewAtBottom())
        m_scrollPending = true;

    const int number = int(level);
    auto *levelItem = new LogCell(LogCell::Level, number, date);
    auto *dateItem = new LogCell(LogCell::Date, number, date);
    auto *messageItem = new LogCell(LogCell::Message, number, message);
    appendRow(QList<QStandardItem *>{levelItem, dateItem, messageItem});
}

bool TableLog::passesFilter(int level) const
{
    if (level >= 0 && level < int(std::size(m_filterPasses)))
        return m_filterPasses[level];
    return m_filter.match(QString::number(level)).hasMatch();
}

void TableLog::setLogFilter(int level)
{
    // The proxy's own rule: the expression found anywhere in the level's
    // number, so "[0-3]" lets 0 to 3 through.
    m_filter = QRegularExpression(QStringLiteral("[0-%1]").arg(level));
    for (int number = 0; number < int(std::size(m_filterPasses)); ++number)
        m_filterPasses[number] = m_filter.match(QString::number(number)).hasMatch();

    if (m_proxy->sourceModel() == this) {
        // Changed in place, the proxy removes or inserts every run of rows
        // that changes sides one by one, at a cost that grows with the square
        // of the rows; taken off its source it only forgets its mapping and
        // builds the new one in one pass when the view asks. The view is reset
        // on the way; one that followed the newest line goes back to its
        // bottom on the next tick.
        const bool wasAtBottom = m_view && viewAtBottom();
        m_proxy->setSourceModel(nullptr);
        m_proxy->setFilterRegularExpression(m_filter);
        m_proxy->setSourceModel(this);
        if (wasAtBottom)
            m_scrollPending = true;
    } else {
        m_proxy->setFilterRegularExpression(m_filter);
    }

    // The hub clears its views and holds back new lines until the replay
    // ends. The rows to send are those present once the lines logged before
    // the clear have all arrived: the hub says when, by a call queued behind
    // theirs. A replay still running is superseded; its late start, if any,
    // finds a newer generation and does nothing.
    m_replayTimer.stop();
    m_replaying = true;
    const quint64 generation = ++m_replayGeneration;
    MessageHandler::instance()->beginReplay(this, [this, generation] {
        if (generation != m_replayGeneration)
            return;
        m_replayRow = 0;
        m_replayEnd = rowCount();
        replaySlice();
    });
}

void TableLog::replaySlice()
{
    MessageHandler *hub = MessageHandler::instance();
    QElapsedTimer clock;
    clock.start();
    m_replayEnd = std::min(m_replayEnd, rowCount());
    while (m_replayRow < m_replayEnd) {
        const int row = m_replayRow++;
        const QStandardItem *levelItem = item(row, 0);
        const QStandardItem *messageItem = item(row, 2);
        if (levelItem && messageItem) {
            const int number = levelItem->data(kLevelRole).toInt();
            if (passesFilter(number)) {
                hub->logMessageWithDate(LOGLEVEL(number), levelItem->data(kTextRole).toString(),
                                        messageItem->data(kTextRole).toString());
            }
        }
        if (m_replayRow % kReplayClockRows == 0 && clock.nsecsElapsed() >= kReplaySliceNs) {
            if (m_replayRow < m_replayEnd) {
                m_replayTimer.start();
                return;
            }
        }
    }
    endReplay();
}

void TableLog::endReplay()
{
    m_replayTimer.stop();
    if (!m_replaying)
        return;
    m_replaying = false;
    ++m_replayGeneration;
    MessageHandler::instance()->endReplay(this);
}

void TableLog::save(const QString &fileName)
{
    MessageHandler *hub = MessageHandler::instance();
    // Unbuffered, so that a write the disk refuses fails at once: a buffered
    // save can lose a write that fails at close and still commit the cut file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        hub->logMessage(LOGLEVEL::ERROR, "Failed to open log file");
        hub->logMessage(LOGLEVEL::DEBUG,
                        QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        return;
    }

    QByteArray chunk;
    chunk.reserve(kSaveChunk * 2);
    bool written = true;
    const auto writeChunk = [&] {
        written = file.write(chunk) == chunk.size();
        chunk.clear();
        return written;
    };

    const QCoreApplication *app = QCoreApplication::instance();
    const QString arch = app ? app->property("APP_ARCH").toString() : QString();
    const QString buildTime = app ? app->property("APP_BUILD_TIME").toString() : QString();
    chunk += "# Brimwell - Logs generated on ";
    chunk += QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    chunk += '\n';
    chunk += QStringLiteral("# Brimwell V %1 %2 (build on %3)\n")
                 .arg(QCoreApplication::applicationVersion(), arch, buildTime)
                 .toUtf8();
    chunk += "# OS: ";
    chunk += Utils::getOsName().toUtf8();
    chunk += '\n';

    const int rows = rowCount();
    const int columns = columnCount();
    for (int row = 0; row < rows && written; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (const QStandardItem *cell = item(row, column))
                chunk += cell->data(kTextRole).toString().toUtf8();
            chunk += column + 1 < columns ? '\t' : '\n';
        }
        if (chunk.size() >= kSaveChunk)
            writeChunk();
    }
    if (written)
        writeChunk();

    QString why;
    if (!written) {
        why = file.error() != QFileDevice::NoError ? file.errorString()
                                                   : QStringLiteral("the disk took only part of it");
        file.cancelWriting();
    } else if (!file.commit()) {
        written = false;
        why = file.errorString();
    }
    if (!written) {
        hub->logMessage(LOGLEVEL::ERROR, "Failed to write log file");
        hub->logMessage(LOGLEVEL::DEBUG, QStringLiteral("%1: %2").arg(fileName, why));
    }
}

void TableLog::clear()
{
    m_replayTimer.stop();
    QStandardItemModel::clear();
    setColumnCount(kColumns);

    // A replay of no rows, which takes over a running one (the lines the hub
    // held for that are dropped): the hub empties its views, keeps the lines
    // logged from now on for them, and says, by a call queued behind the
    // deliveries of every line logged so far, where the lines from before the
    // clear end. Up to then the hub's deliveries are dropped. A level change
    // meanwhile takes this replay over in turn, but the mark still ends the
    // dropping: the level change's own start comes after it.
    m_dropHubLines = true;
    m_replaying = true;
    const quint64 generation = ++m_replayGeneration;
    const quint64 clearing = ++m_clearGeneration;
    MessageHandler::instance()->beginReplay(this, [this, generation, clearing] {
        if (clearing == m_clearGeneration)
            m_dropHubLines = false;
        if (generation == m_replayGeneration)
            endReplay();
    });
}

bool TableLog::viewAtBottom() const
{
    const QScrollBar *bar = m_view->verticalScrollBar();
    return bar->value() == bar->maximum();
}

void TableLog::scrollToBottom()
{
    if (m_view)
        m_view->scrollToBottom();
}

void TableLog::p_slot_scrollToBottom()
{
    // Only here, never while a line is appended: a user who scrolled up to
    // read stays where the lines were.
    if (m_view && (viewAtBottom() || m_scrollPending)) {
        m_view->scrollToBottom();
        m_scrollPending = false;
    }
}

void TableLog::setTableView(QTableView *view)
{
    m_view = view;
    if (!view)
        return;
    if (m_proxy->sourceModel() != this)
        m_proxy->setSourceModel(this);

    view->setShowGrid(false);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    // Windows' dialog font; elsewhere the font matching falls back on a near one.
    view->setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 8, QFont::Normal, false));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(m_proxy);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->setMinimumSectionSize(16);
    view->verticalHeader()->setDefaultSectionSize(16);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
}
