// The log model: rows from the log hub, the saved log file, the replay into
// the hub's text view at a level, the styles per level and a table view that
// follows the newest line.

#include "gui/logviews/tablelog.h"

#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"
#include "tests/core/runtime/viewparagraphs.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QMutex>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/resource.h>

namespace {

// One log line as the tests hand it over. The level is a plain int so that it can also hold a
// value outside the known levels.
struct Line
{
    int level;
    QString date;
    QString message;
};

// The lines behind the golden file data/fixture.log, in arrival order.
const QList<Line> &fixture()
{
    // Eight lines. Levels 0 to 5 are all there, 3 twice, and 7 stands for an unknown level. One
    // message has non-ASCII text and one holds two line breaks, so a saved file has 8 + 2 = 10
    // lines below its header. Being static, the list is built once and the reference stays valid.
    static const QList<Line> lines = {
        {3, QStringLiteral("12/19/26 07:00:00.001"), QStringLiteral("Brimwell 5.2.3.0 started")},
        {5, QStringLiteral("12/19/26 07:00:00.002"), QStringLiteral("Température 23 °C ✓")},
        {1, QStringLiteral("12/19/26 07:00:00.003"),
         QStringLiteral("Port 1-1.2: Writing 'system' FAILED (remote: 'flash write failure')")},
        {4, QStringLiteral("12/19/26 07:00:00.004"),
         QStringLiteral("fastboot return:\nSending 'boot' (4 KB)  OKAY [  0.000s]\n"
                        "Writing 'boot'  OKAY [  0.000s]")},
        {2, QStringLiteral("12/19/26 07:00:00.005"), QStringLiteral("Battery low: 12%")},
        {0, QStringLiteral("12/19/26 07:00:00.006"), QStringLiteral("Port 1-1.3: flash aborted")},
        {7, QStringLiteral("12/19/26 07:00:00.007"), QStringLiteral("line of an unknown level")},
        {3, QStringLiteral("12/19/26 07:00:00.008"), QStringLiteral("see http://example.invalid/x")},
    };
    return lines;
}

void fill(TableLog &model, const QList<Line> &lines = fixture())
{
    // Calls the model directly, so the rows are there when this returns. Lines logged through the
    // hub arrive later, by way of the event loop.
    for (const Line &line : lines)
        model.logMessage(LOGLEVEL(line.level), line.date, line.message);
}

// A line as the hub's text views show it.
QString shownLine(const Line &line)
{
    // Indexed by the level, so the line must have a level from 0 to 5; callers filter out level 7
    // first. Level 3 with message "x" gives the date followed by "  INFO   : x".
    static const char *const tags[] = {"  FATAL  ", "  ERROR  ", "  WARNING",
                                       "  INFO   ", "  DEBUG  ", "  TRACE  "};
    return line.date + QLatin1String(tags[line.level]) + QStringLiteral(": ") + line.message;
}

// The date in the header is the time of saving, so its shape alone can be checked.
const QRegularExpression kHeaderDate(
    QStringLiteral("^# Brimwell - Logs generated on \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$"));
// Matches where a saved row begins; the further lines of a message with line breaks do not match.
const QRegularExpression kRowStart(QStringLiteral("^\\d{2}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\t"));

QString headerLine2()
{
    // Version, architecture and build time repeat what initTestCase() sets on the application;
    // change both together.
    return QStringLiteral("# Brimwell V 5.2.3.0 x86 (build on Dec 19 2026 07:00:00)");
}

QString headerLine3()
{
    // The system name differs between machines, so it is asked for and not written down.
    return QStringLiteral("# OS: ") + Utils::getOsName();
}

// Checks the three header lines and returns the lines after them.
QStringList rowsOfSavedFile(const QString &path, QString *failure)
{
    // Reads raw bytes first, because a byte-order mark or carriage return could get lost once the
    // text is decoded. On failure the result is an empty list, the same as for a file with a
    // header alone, so callers must look at `failure` too. It is left untouched on success.
    const QByteArray bytes = readFile(path);
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.contains('\r')) {
        *failure = QStringLiteral("byte-order mark or carriage return in the file");
        return {};
    }
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // A text that ends in a line break splits into one more, empty piece, so three header lines
    // give at least four pieces.
    if (lines.size() < 4 || !lines.last().isEmpty()) {
        *failure = QStringLiteral("fewer than three header lines or no final line end");
        return {};
    }
    lines.removeLast();
    if (!kHeaderDate.match(lines.at(0)).hasMatch() || lines.at(1) != headerLine2()
        || lines.at(2) != headerLine3()) {
        *failure = QStringLiteral("header differs: ") + lines.mid(0, 3).join(QLatin1Char('|'));
        return {};
    }
    // These are lines of the file, not log rows: a message with two line breaks takes three
    // entries.
    return lines.mid(3);
}

bool lastRowVisible(const QTableView &view)
{
    // Counts the rows of the view's own model, which may be fewer than the log has when a filter
    // is set.
    const int rows = view.model()->rowCount();
    if (rows == 0)
        return false;
    // The message cell must lie wholly inside the viewport; a row cut off at the lower edge counts
    // as not visible.
    const QRect rect = view.visualRect(view.model()->index(rows - 1, 2));
    return rect.isValid() && view.viewport()->rect().contains(rect);
}

// Lets the queued newLog deliveries of lines already logged reach the model.
void deliverQueuedLines()
{
    // Queued signals are posted events of the receiving thread. The first call delivers those
    // already waiting, the second also handles what has come up since.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Lines reach a model in two ways: logMessage() on the model adds a row at once, while
// logMessage() on the hub emits newLog, which the model takes in through the event loop. The hub
// is shared by all tests, so init() and cleanup() change its text view and drain the queue around
// each one.
class TestTableLog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linesArriveQueuedInOrder();
    void cellsPerLevel_data();
    void cellsPerLevel();

    void cellsBehaveLikeStandardItems();

    void saveMatchesGoldenFile();
    void saveWritesOnlyHeaderWhenEmpty_data();
    void saveWritesOnlyHeaderWhenEmpty();
    void saveIgnoresFilter();
    void saveReplacesFile();
    void saveFailureKeepsOldFile_data();
    void saveFailureKeepsOldFile();

    void replayPassingRows_data();
    void replayPassingRows();
    void replayFromWorkerLines();
    void interruptedReplayEndsAsUninterrupted_data();
    void interruptedReplayEndsAsUninterrupted();
    void clearDropsLinesStillOnTheirWay();

    void viewShowsFilteredRows();
    void viewFollowsNewestLineOnlyAtBottom();

private:
    // Shared by the tests, which use different file names in it, and removed together with this
    // object.
    QTemporaryDir m_dir;
    // Valid from init() to cleanup(). The hub is told to use it, so it must be detached there
    // before it is deleted.
    QTextEdit *m_mainView = nullptr;
};

void TestTableLog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // These values end up in the second header line of a saved file, see headerLine2().
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    qApp->setProperty("APP_ARCH", QStringLiteral("x86"));
    qApp->setProperty("APP_BUILD_TIME", QStringLiteral("Dec 19 2026 07:00:00"));
}

void TestTableLog::init()
{
    // Gets rid of deliveries still waiting from before, so that they do not end up in the new
    // view.
    deliverQueuedLines();
    m_mainView = new QTextEdit;
    MessageHandler::instance()->setMainTextEditLog(m_mainView);
    // Some tests lower the hub's level, and the hub outlives them, so the widest level is set
    // again here.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
}

void TestTableLog::cleanup()
{
    // Detached before the delete, so that the hub is not left with a pointer to a destroyed view.
    MessageHandler::instance()->setMainTextEditLog(nullptr);
    delete m_mainView;
    m_mainView = nullptr;
    deliverQueuedLines();
}

void TestTableLog::linesArriveQueuedInOrder()
{
    struct Emitted
    {
        LOGLEVEL level;
        QString time;
        QString text;
    };
    // The handler below runs in whichever thread logs, so the list needs a lock while the worker
    // is active.
    QMutex mutex;
    QList<Emitted> emitted;
    MessageHandler *hub = MessageHandler::instance();
    // A direct connection runs the handler during the emit itself, so `emitted` holds the true
    // order of the lines. The rows of the model, which come in through the queue, are compared
    // with it.
    const auto connection = connect(
        hub, &MessageHandler::newLog, hub,
        [&](LOGLEVEL level, const QString &time, const QString &text) {
            QMutexLocker locker(&mutex);
            emitted.append({level, time, text});
        },
        Qt::DirectConnection);

    // Nothing connects the model to the hub here; it receives the hub's lines from its creation
    // on.
    TableLog model;
    hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("from the main thread"));
    // Queued even in the logging thread: the hub emits under its lock.
    QCOMPARE(model.rowCount(), 0);

    constexpr int kWorkerLines = 200;
    // i % 6 goes through the levels 0 to 5 in turn.
    QScopedPointer<QThread> worker(QThread::create([hub] {
        for (int i = 0; i < kWorkerLines; ++i)
            hub->logMessage(LOGLEVEL(i % 6), QStringLiteral("worker line %1").arg(i));
    }));
    worker->start();
    // wait() blocks this thread without running its event loop, so the deliveries of the worker's
    // lines pile up until the next line handles events.
    QVERIFY(worker->wait(30000));
    QTRY_COMPARE(model.rowCount(), kWorkerLines + 1);
    // The handler refers to local variables, so it must be gone before this function ends. The
    // worker has finished by now, so the list can be read without the lock.
    disconnect(connection);

    QCOMPARE(emitted.size(), kWorkerLines + 1);
    for (int row = 0; row < model.rowCount(); ++row) {
        const Emitted &line = emitted.at(row);
        QCOMPARE(model.index(row, 0).data(TableLog::kLevelRole).toInt(), int(line.level));
        // The time is the text of column 0, though that cell shows no text.
        QCOMPARE(model.index(row, 0).data(TableLog::kTextRole).toString(), line.time);
        QCOMPARE(model.index(row, 2).data(TableLog::kTextRole).toString(), line.text);
    }
    // Logged before the worker started, so it has to stay in front of the worker's lines.
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("from the main thread"));
    QCOMPARE(model.index(kWorkerLines, 2).data().toString(),
             QStringLiteral("worker line %1").arg(kWorkerLines - 1));
}

void TestTableLog::cellsPerLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("background"); // invalid: none
    QTest::addColumn<QColor>("foreground"); // invalid: none
    QTest::addColumn<bool>("bold");

    const QColor none;
    QTest::newRow("fatal") << 0 << "fatal" << "FATAL" << QColor(171, 0, 97) << QColor(Qt::white)
                           << true;
    QTest::newRow("error") << 1 << "error" << "ERROR" << QColor(190, 0, 0) << QColor(Qt::white)
                           << true;
    QTest::newRow("warning") << 2 << "alert" << "WARNING" << none << QColor(255, 140, 0) << false;
    QTest::newRow("info") << 3 << "info" << "INFO" << none << none << false;
    QTest::newRow("debug") << 4 << "debug" << "DEBUG" << none << QColor(Qt::darkGreen) << false;
    QTest::newRow("trace") << 5 << "trace" << "TRACE" << none << QColor(Qt::gray) << false;
    // An unknown level borrows the info icon but gets an empty name and no colours.
    QTest::newRow("unknown level") << 7 << "info" << "" << none << none << false;
}

void TestTableLog::cellsPerLevel()
{
    QFETCH(int, level);
    QFETCH(QString, icon);
    QFETCH(QString, name);
    QFETCH(QColor, background);
    QFETCH(QColor, foreground);
    QFETCH(bool, bold);

    TableLog model;
    const QString date = QStringLiteral("12/19/26 07:00:00.123");
    const QString message = QStringLiteral("message at level %1").arg(level);
    model.logMessage(LOGLEVEL(level), date, message);
    // A second row of the same level, needed for the comparison of the icons below.
    model.logMessage(LOGLEVEL(level), date, message);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 3);

    const QModelIndex levelCell = model.index(0, 0);
    // No value at all, not an empty string: the cell shows its icon alone.
    QVERIFY(!levelCell.data(Qt::DisplayRole).isValid());
    QCOMPARE(levelCell.data(TableLog::kTextRole).toString(), date);
    QCOMPARE(levelCell.data(TableLog::kLevelRole).toInt(), level);
    const QIcon shown = levelCell.data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!shown.isNull());
    // Built from the resource in the way the cell's icon is expected to look. Both sides are
    // converted to one format, because QImage treats images of different formats as unequal.
    const QImage expected = QPixmap(QStringLiteral(":/icons/icons/%1.png").arg(icon))
                                .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    // A missing resource would give a null image, which could equal another null image and hide
    // the error.
    QVERIFY(!expected.isNull());
    QCOMPARE(shown.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32),
             expected);
    // One icon for all rows of a level, not a copy per row.
    QCOMPARE(model.index(1, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
             shown.cacheKey());

    const QModelIndex dateCell = model.index(0, 1);
    const QModelIndex messageCell = model.index(0, 2);
    QCOMPARE(dateCell.data(Qt::DisplayRole).toString(), date);
    // The texts of the first two columns are crossed: the icon cell carries the date, the date
    // cell the level name. Read from left to right they give date, level, message.
    QCOMPARE(dateCell.data(TableLog::kTextRole).toString(), name);
    QCOMPARE(messageCell.data(Qt::DisplayRole).toString(), message);
    QCOMPARE(messageCell.data(TableLog::kTextRole).toString(), message);

    for (const QModelIndex &cell : {dateCell, messageCell}) {
        const QVariant back = cell.data(Qt::BackgroundRole);
        const QVariant fore = cell.data(Qt::ForegroundRole);
        // Validity is compared first, so that a colour where none belongs fails as well as a
        // missing one.
        QCOMPARE(back.isValid(), background.isValid());
        QCOMPARE(fore.isValid(), foreground.isValid());
        if (background.isValid())
            QCOMPARE(back.value<QBrush>().color(), background);
        if (foreground.isValid())
            QCOMPARE(fore.value<QBrush>().color(), foreground);
    }
    // Bold is for the message cell alone; the other two must not carry a font of their own.
    for (int column : {0, 1})
        QVERIFY(!model.index(0, column).data(Qt::FontRole).isValid());
    const QVariant font = messageCell.data(Qt::FontRole);
    QCOMPARE(font.isValid(), bold);
    if (bold)
        QCOMPARE(font.value<QFont>().weight(), QFont::Bold);
}

void TestTableLog::cellsBehaveLikeStandardItems()
{
    TableLog model;
    model.logMessage(LOGLEVEL::ERROR, QStringLiteral("12/19/26 07:00:00.123"),
                     QStringLiteral("boom"));

    // itemData() collects the roles into a map, while a view asks data() for one role at a time.
    // Both ways have to give the same values.
    const QMap<int, QVariant> message = model.itemData(model.index(0, 2));
    QCOMPARE(message.value(Qt::DisplayRole).toString(), QStringLiteral("boom"));
    QCOMPARE(message.value(TableLog::kTextRole).toString(), QStringLiteral("boom"));
    QCOMPARE(message.value(Qt::BackgroundRole).value<QBrush>().color(), QColor(190, 0, 0));
    QCOMPARE(message.value(Qt::FontRole).value<QFont>().weight(), QFont::Bold);
    const QMap<int, QVariant> level = model.itemData(model.index(0, 0));
    QCOMPARE(level.value(TableLog::kLevelRole).toInt(), 1);
    QCOMPARE(level.value(TableLog::kTextRole).toString(), QStringLiteral("12/19/26 07:00:00.123"));
    // The role must be missing from the map, not present with an invalid value.
    QVERIFY(!level.contains(Qt::DisplayRole));

    // A value set later wins over the line's own, as with any item, and a
    // copy keeps both.
    QVERIFY(model.setData(model.index(0, 2), QStringLiteral("changed"), Qt::DisplayRole));
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("changed"));
    // Setting the display text does not touch the text role, which still gives the line as it was
    // logged.
    QCOMPARE(model.index(0, 2).data(TableLog::kTextRole).toString(), QStringLiteral("boom"));
    // clone() hands the new item to the caller, hence the scoped pointer.
    QScopedPointer<QStandardItem> copy(model.item(0, 2)->clone());
    QCOMPARE(copy->data(Qt::DisplayRole).toString(), QStringLiteral("changed"));
    QCOMPARE(copy->data(TableLog::kTextRole).toString(), QStringLiteral("boom"));
    // White belongs to the error level and was not set on the cell, so the copy must have kept the
    // line's level as well as the changed text.
    QCOMPARE(copy->data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white));
}

void TestTableLog::saveMatchesGoldenFile()
{
    TableLog model;
    fill(model);
    const QString path = m_dir.filePath(QStringLiteral("golden.log"));
    // Created before the save, so that an error line from it would be caught.
    LogCapture log;
    model.save(path);
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList());

    // The golden file has a placeholder for the system name, since that depends on the machine.
    const QString golden =
        readText(QStringLiteral(BRIMWELL_SOURCE_DIR "/tests/gui/logviews/data/fixture.log"))
            .replace(QStringLiteral("@OS@"), Utils::getOsName());
    QVERIFY(!golden.isEmpty());
    const QString saved = readText(path);
    const qsizetype goldenBreak = golden.indexOf(QLatin1Char('\n'));
    const qsizetype savedBreak = saved.indexOf(QLatin1Char('\n'));
    QVERIFY2(kHeaderDate.match(saved.left(savedBreak)).hasMatch(), qPrintable(saved.left(80)));
    // The first line holds the time of saving and is checked by its shape above. From the first
    // line break on, both texts must be the same.
    QCOMPARE(saved.mid(savedBreak), golden.mid(goldenBreak));
    QCOMPARE(readFile(path).startsWith("\xEF\xBB\xBF"), false);

    // Only the first line of a message with line breaks starts with a date.
    QString failure;
    const QStringList rows = rowsOfSavedFile(path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    int dated = 0;
    for (const QString &row : rows)
        dated += kRowStart.match(row).hasMatch() ? 1 : 0;
    // 8 lines plus the 2 extra line breaks inside one message make 10 lines in the file, of which
    // 8 start with a date.
    QCOMPARE(rows.size(), fixture().size() + 2);
    QCOMPARE(dated, fixture().size());
}

void TestTableLog::saveWritesOnlyHeaderWhenEmpty_data()
{
    QTest::addColumn<bool>("filledThenCleared");
    QTest::newRow("new model") << false;
    QTest::newRow("cleared model") << true;
}

void TestTableLog::saveWritesOnlyHeaderWhenEmpty()
{
    QFETCH(bool, filledThenCleared);
    TableLog model;
    if (filledThenCleared) {
        fill(model);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        // A plain QStandardItemModel loses its columns on clear(), so the model has to keep or
        // restore its three.
        QCOMPARE(model.columnCount(), 3);
    }
    const QString path = m_dir.filePath(QStringLiteral("empty.log"));
    model.save(path);
    QString failure;
    QCOMPARE(rowsOfSavedFile(path, &failure), QStringList());
    // Needed after the comparison above, as an unreadable header gives an empty list too.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The model takes lines again after a clear.
    model.logMessage(LOGLEVEL::INFO, QStringLiteral("12/19/26 08:00:00.000"),
                     QStringLiteral("after"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 2).data(TableLog::kTextRole).toString(), QStringLiteral("after"));
}

void TestTableLog::saveIgnoresFilter()
{
    TableLog model;
    fill(model);
    // Hides all levels above 1 from the view.
    model.setLogFilter(1);
    const QString path = m_dir.filePath(QStringLiteral("filtered.log"));
    model.save(path);
    QString failure;
    const QStringList rows = rowsOfSavedFile(path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Three levels that the filter hides; they must be in the file all the same.
    for (const QString &level :
         {QStringLiteral("\tINFO\t"), QStringLiteral("\tDEBUG\t"), QStringLiteral("\tTRACE\t")})
        QVERIFY2(rows.join(QLatin1Char('\n')).contains(level), qPrintable(level));
    QCOMPARE(rows.size(), fixture().size() + 2);
}

void TestTableLog::saveReplacesFile()
{
    const QString path = m_dir.filePath(QStringLiteral("twice.log"));
    // Longer than both saves, so anything left from the old content would show behind the new
    // rows.
    QVERIFY(writeFile(path, QByteArray(5000, 'x')));
    TableLog model;
    model.logMessage(LOGLEVEL::INFO, QStringLiteral("12/19/26 08:00:00.000"),
                     QStringLiteral("first"));
    model.save(path);
    model.logMessage(LOGLEVEL::INFO, QStringLiteral("12/19/26 08:00:01.000"),
                     QStringLiteral("second"));
    // The second save must hold both lines once. Appending to the file would give a second header
    // and "first" twice.
    model.save(path);
    QString failure;
    QCOMPARE(rowsOfSavedFile(path, &failure),
             QStringList({QStringLiteral("12/19/26 08:00:00.000\tINFO\tfirst"),
                          QStringLiteral("12/19/26 08:00:01.000\tINFO\tsecond")}));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTableLog::saveFailureKeepsOldFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("limitFileSize");
    QTest::addColumn<QString>("error");

    // The folders on the way to the file do not exist, so opening it has to fail.
    QTest::newRow("missing folder") << "missing/folder/out.log" << false << "Failed to open log file";
    // The size limit makes the disk refuse the first piece: a full disk,
    // reached as root too.
    QTest::newRow("write refused") << "out.log" << true << "Failed to write log file";
}

void TestTableLog::saveFailureKeepsOldFile()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, limitFileSize);
    QFETCH(QString, error);

    // A folder of its own, so that the listing below shows nothing but what this save left behind.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(relativePath);
    const QByteArray old = "old log that must stay whole\n";
    // Checks the starting point: either the folder is really missing, or an old file is there that
    // could be damaged.
    if (!limitFileSize)
        QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
    else
        QVERIFY(writeFile(path, old));

    TableLog model;
    fill(model);
    LogCapture log;
    if (limitFileSize) {
        // A write beyond the size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, the signal does no harm and the write fails with an error that save() can
        // report.
        struct sigaction ignore = {};
        struct sigaction previous = {};
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        struct rlimit saved = {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // 16 bytes are fewer than the first header line needs. The soft limit alone is lowered;
        // with the hard limit unchanged the process may raise it again without special rights.
        small.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit and the signal handler apply to the whole process, so both are put back before
        // any check. A check that failed first would leave the function with the limit still in
        // force.
        model.save(path);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::sigaction(SIGXFSZ, &previous, nullptr);
    } else {
        model.save(path);
    }

    // Exactly one error line, with the text for the step that failed.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList(error));
    if (limitFileSize) {
        QCOMPARE(readFile(path), old);
        // No half-written copy stays beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList(QStringLiteral("out.log")));
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    // The error line reaches the model like any other line.
    const int rowsBefore = model.rowCount();
    // The error went through the hub, so its row appears once the queue is handled.
    deliverQueuedLines();
    QVERIFY(model.rowCount() > rowsBefore);
}

void TestTableLog::replayPassingRows_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("hubLevel");
    QTest::addColumn<QList<int>>("levels"); // the levels the view should show

    // A row passes when its level is not above the filter: 3 lets 0 to 3 through.
    QTest::newRow("info") << 3 << 5 << QList<int>{0, 1, 2, 3};
    // Even the widest filter leaves out the line with level 7.
    QTest::newRow("trace") << 5 << 5 << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("fatal only") << 0 << 5 << QList<int>{0};
    // The view still applies the hub's own level to what is replayed.
    QTest::newRow("hub level below filter") << 5 << 2 << QList<int>{0, 1, 2};
}

void TestTableLog::replayPassingRows()
{
    QFETCH(int, filter);
    QFETCH(int, hubLevel);
    QFETCH(QList<int>, levels);

    TableLog model;
    fill(model);
    MessageHandler::instance()->setLogLevel(LOGLEVEL(hubLevel));
    // The replay has to replace what the view shows, not add to it.
    m_mainView->setPlainText(QStringLiteral("a stale line"));

    QStringList expected;
    // The expected lines keep the order of arrival and are not grouped by level.
    for (const Line &line : fixture()) {
        if (levels.contains(line.level))
            expected.append(shownLine(line));
    }
    LogCapture log;
    // Starts the replay, which goes on in the event loop; therefore the next check waits for the
    // text.
    model.setLogFilter(filter);
    QTRY_COMPARE(m_mainView->toPlainText(), expected.join(QLatin1Char('\n')));
    // A replay logs nothing and adds no rows.
    QCOMPARE(log.allTexts(), QStringList());
    QCOMPARE(model.rowCount(), fixture().size());
}

void TestTableLog::replayFromWorkerLines()
{
    // Lines logged in another thread, then a replay: the replay brings back
    // each line with the time stamp it was logged with, in order.
    MessageHandler *hub = MessageHandler::instance();
    TableLog model;
    QScopedPointer<QThread> worker(QThread::create([hub] {
        // 3 + i % 3 gives the levels 3, 4 and 5, ten lines of each.
        for (int i = 0; i < 30; ++i)
            hub->logMessage(LOGLEVEL(3 + i % 3), QStringLiteral("worker %1").arg(i));
    }));
    worker->start();
    QVERIFY(worker->wait(30000));
    // All rows have to be in the model first, because the expected text is built from them.
    QTRY_COMPARE(model.rowCount(), 30);

    QStringList expected;
    for (int row = 0; row < model.rowCount(); ++row) {
        // The hub chooses the time stamps, so they are read back from the model and cannot be
        // written down beforehand.
        const int level = model.index(row, 0).data(TableLog::kLevelRole).toInt();
        if (level <= 4) {
            expected.append(shownLine({level, model.index(row, 0).data(TableLog::kTextRole).toString(),
                                       model.index(row, 2).data(TableLog::kTextRole).toString()}));
        }
    }
    // Levels 3 and 4 pass, ten lines each; the ten of level 5 do not.
    QCOMPARE(expected.size(), 20);
    model.setLogFilter(4);
    QTRY_COMPARE(m_mainView->toPlainText(), expected.join(QLatin1Char('\n')));
}

void TestTableLog::interruptedReplayEndsAsUninterrupted_data()
{
    QTest::addColumn<QList<int>>("levels"); // the level changes; the last one stays
    QTest::addColumn<int>("turns");         // turns of the event loop after each change
    QTest::addColumn<bool>("newLines");     // lines logged after each change
    QTest::addColumn<int>("viewBlocks");    // the view's maximum block count

    // With no turn of the event loop in between, the second change comes before the first replay
    // has begun.
    QTest::newRow("level change before the replay starts") << QList<int>{5, 3} << 0 << false << 0;
    // One turn lets the replay begin but not finish, so the second change falls in the middle of
    // it.
    QTest::newRow("level change during the replay") << QList<int>{5, 3} << 1 << false << 0;
    QTest::newRow("new lines during the replay") << QList<int>{3} << 1 << true << 0;
    QTest::newRow("level changes and new lines") << QList<int>{5, 2, 4} << 1 << true << 0;
    // The view also drops old lines while it is filled, so it can end up with the newest part of
    // the log.
    QTest::newRow("level changes and new lines, window's block limit")
        << QList<int>{5, 2, 5} << 1 << true << TableLog::kTextViewBlockLimit;
}

// A level change interrupted by another one and by new lines, some of them
// from other threads, ends in the view an uninterrupted replay gives, and the
// saved log still holds every line.
void TestTableLog::interruptedReplayEndsAsUninterrupted()
{
    QFETCH(QList<int>, levels);
    QFETCH(int, turns);
    QFETCH(bool, newLines);
    QFETCH(int, viewBlocks);

    // Enough rows that a replay takes several turns.
    constexpr int kRows = 30000;
    constexpr int kWorkerLines = 300;
    MessageHandler *hub = MessageHandler::instance();
    // 0 means no limit for a QTextDocument.
    m_mainView->document()->setMaximumBlockCount(viewBlocks);
    TableLog model;
    // The messages in the order in which they are handed over. The lines of the workers may mix
    // differently in the model, which the checks at the end allow for.
    QStringList logged;
    for (int i = 0; i < kRows; ++i) {
        logged.append(QStringLiteral("row %1").arg(i));
        // One row per millisecond: i = 12345 gives 07:00:12.345. The levels 0 to 5 take turns.
        model.logMessage(LOGLEVEL(i % 6),
                         QStringLiteral("12/19/26 07:%1:%2.%3")
                             .arg(i / 60000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(i / 1000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(i % 1000, 3, 10, QLatin1Char('0')),
                         logged.last());
    }

    std::vector<std::unique_ptr<QThread>> workers;
    for (int change = 0; change < levels.size(); ++change) {
        // The view applies the hub's level and the filter together, so both are changed.
        hub->setLogLevel(LOGLEVEL(levels.at(change)));
        model.setLogFilter(levels.at(change));
        for (int turn = 0; turn < turns; ++turn)
            QCoreApplication::processEvents();
        // Without new lines the loop goes straight on to the next level change.
        if (!newLines)
            continue;
        logged.append(QStringLiteral("main thread, change %1").arg(change));
        hub->logMessage(LOGLEVEL::WARNING, logged.last());
        // Written down here by the main thread, so the worker does not touch the list and no lock
        // is needed.
        for (int i = 0; i < kWorkerLines; ++i)
            logged.append(QStringLiteral("worker %1 line %2").arg(change).arg(i));
        // Not waited for here: the worker logs while the replay runs and the next level change is
        // made. `change` is captured by value because the loop variable moves on.
        workers.emplace_back(QThread::create([hub, change] {
            for (int i = 0; i < kWorkerLines; ++i)
                hub->logMessage(LOGLEVEL(i % 6),
                                QStringLiteral("worker %1 line %2").arg(change).arg(i));
        }));
        workers.back()->start();
    }
    for (const auto &worker : workers)
        QVERIFY(worker->wait(30000));
    QTRY_COMPARE(model.rowCount(), int(logged.size()));

    // The earlier level changes must leave no trace, so the last one alone decides what is
    // expected.
    const int level = levels.last();
    QStringList expected;
    // Built from the rows and not from `logged`, because the order in which lines of several
    // threads arrive cannot be foreseen.
    for (int row = 0; row < model.rowCount(); ++row) {
        const int rowLevel = model.index(row, 0).data(TableLog::kLevelRole).toInt();
        if (rowLevel <= level) {
            expected.append(
                shownLine({rowLevel, model.index(row, 0).data(TableLog::kTextRole).toString(),
                           model.index(row, 2).data(TableLog::kTextRole).toString()}));
        }
    }
    QTextDocument *document = m_mainView->document();
    // Lines are shown in order, so the text is complete once the newest passing line stands last.
    QTRY_VERIFY_WITH_TIMEOUT(document->lastBlock().text() == expected.last(), 30000);
    const QStringList interrupted = viewParagraphs(document);
    if (viewBlocks == 0) {
        QCOMPARE(m_mainView->toPlainText(), expected.join(QLatin1Char('\n')));
    } else {
        // With a limit the oldest lines fall out at the top. If n blocks are left, they must be
        // the last n expected lines, without a gap.
        QVERIFY(document->blockCount() <= viewBlocks);
        QStringList shown;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            shown.append(block.text());
        QCOMPARE(shown, expected.mid(expected.size() - shown.size()));
    }

    // The same level once more, this time undisturbed, gives the view to compare with.
    model.setLogFilter(level);
    // Lets the new replay begin. Without this turn the comparison could succeed at once on the
    // text that is still there from before.
    QCoreApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(viewParagraphs(document), interrupted, 30000);

    const QString path = m_dir.filePath(QStringLiteral("replayed.log"));
    model.save(path);
    QString failure;
    const QStringList rows = rowsOfSavedFile(path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // No message in this test has a line break, so lines of the file and logged messages match one
    // to one.
    QCOMPARE(rows.size(), logged.size());
    QStringList savedMessages;
    // Takes everything from the third field on, behind the date and the level.
    for (const QString &row : rows)
        savedMessages.append(row.section(QLatin1Char('\t'), 2));
    // The first 30000 rows were added directly before any other line, so their order is fixed.
    QCOMPARE(savedMessages.mid(0, kRows), logged.mid(0, kRows));
    // The order of the later lines depends on the threads. Sorted, the two lists show whether a
    // line was lost or saved twice.
    savedMessages.sort();
    logged.sort();
    QCOMPARE(savedMessages, logged);
}

// Lines logged before a clear whose deliveries are still queued never become
// rows, nor reach the hub's views; lines logged after it do, in order.
void TestTableLog::clearDropsLinesStillOnTheirWay()
{
    MessageHandler *hub = MessageHandler::instance();
    TableLog model;
    fill(model);
    // Starts a replay of the filled rows, so the clear also comes while that is still under way.
    model.setLogFilter(5);
    QScopedPointer<QThread> worker(QThread::create([hub] {
        for (int i = 0; i < 500; ++i)
            hub->logMessage(LOGLEVEL::INFO, QStringLiteral("before %1").arg(i));
    }));
    worker->start();
    // The worker is done, but this thread has not run its event loop, so the 500 deliveries are
    // still waiting when clear() is called.
    QVERIFY(worker->wait(30000));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("after 1"));
    hub->logMessage(LOGLEVEL::INFO, QStringLiteral("after 2"));
    QTRY_COMPARE(model.rowCount(), 2);
    // Drains the queue once more: an old line that came late would raise the count above two.
    deliverQueuedLines();
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(0, 2).data(TableLog::kTextRole).toString(), QStringLiteral("after 1"));
    QCOMPARE(model.index(1, 2).data(TableLog::kTextRole).toString(), QStringLiteral("after 2"));
    // Two blocks: the replayed rows and the lines from before the clear are both gone from the
    // view.
    QTRY_COMPARE(m_mainView->document()->blockCount(), 2);
    QVERIFY(m_mainView->toPlainText().endsWith(QStringLiteral("  INFO   : after 2")));
    QVERIFY(!m_mainView->toPlainText().contains(QStringLiteral("before")));

    // Rows handed over directly are always taken.
    model.clear();
    // Added without the hub and its queue, so the row is there at once even right after a clear.
    model.logMessage(LOGLEVEL::INFO, QStringLiteral("12/19/26 08:00:00.000"), QStringLiteral("direct"));
    QCOMPARE(model.rowCount(), 1);
}

void TestTableLog::viewShowsFilteredRows()
{
    TableLog model;
    fill(model);
    QTableView view;
    // The view shows the rows through a filter, so its model may have fewer rows than the log
    // itself.
    model.setTableView(&view);
    // Reads through the view's own model, which is what the user gets to see.
    const auto shownMessages = [&view] {
        QStringList messages;
        for (int row = 0; row < view.model()->rowCount(); ++row)
            messages.append(view.model()->index(row, 2).data(TableLog::kTextRole).toString());
        return messages;
    };
    const auto fixtureMessages = [](const QList<int> &levels) {
        QStringList messages;
        for (const Line &line : fixture()) {
            if (levels.contains(line.level))
                messages.append(line.message);
        }
        return messages;
    };

    // Before a filter is set all rows show, the one of unknown level 7 included.
    QCOMPARE(shownMessages(), fixtureMessages({0, 1, 2, 3, 4, 5, 7}));
    model.setLogFilter(2);
    QCOMPARE(shownMessages(), fixtureMessages({0, 1, 2}));
    // Level 3 does not pass the filter 2. The row is kept out of sight and appears when the filter
    // is widened below.
    model.logMessage(LOGLEVEL::INFO, QStringLiteral("12/19/26 09:00:00.000"),
                     QStringLiteral("new info"));
    model.logMessage(LOGLEVEL::FATAL, QStringLiteral("12/19/26 09:00:00.001"),
                     QStringLiteral("new fatal"));
    QCOMPARE(shownMessages(), fixtureMessages({0, 1, 2}) << QStringLiteral("new fatal"));
    // Filter 5 brings back levels 0 to 5 but not the line with level 7. The two new lines stand in
    // order of arrival.
    model.setLogFilter(5);
    QCOMPARE(shownMessages(), fixtureMessages({0, 1, 2, 3, 4, 5})
                                  << QStringLiteral("new info") << QStringLiteral("new fatal"));
    // 8 + 2 = 10 rows: filtering hides rows and removes none.
    QCOMPARE(model.rowCount(), fixture().size() + 2);
}

void TestTableLog::viewFollowsNewestLineOnlyAtBottom()
{
    TableLog model;
    for (int i = 0; i < 60; ++i) {
        model.logMessage(LOGLEVEL(i % 6), QStringLiteral("12/19/26 10:00:%1.000").arg(i, 2, 10, QLatin1Char('0')),
                         QStringLiteral("line %1").arg(i));
    }
    QTableView view;
    // Too low for sixty rows, so there is something to scroll.
    view.resize(420, 160);
    model.setTableView(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QScrollBar *bar = view.verticalScrollBar();

    // A freshly attached view goes to its bottom on the first tick.
    QTRY_VERIFY(bar->maximum() > 0 && lastRowVisible(view));
    QVERIFY(saveScreenshot(&view, QStringLiteral("logviews-tablelog")));

    // Scrolled up, new lines and ticks leave the view where the user put it.
    bar->setValue(0);
    for (int i = 0; i < 10; ++i) {
        model.logMessage(LOGLEVEL::INFO, QStringLiteral("12/19/26 10:01:00.000"),
                         QStringLiteral("while scrolled up %1").arg(i));
    }
    // The scroll range grows when the view lays out the new rows, which happens later in the event
    // loop. Waiting for it makes sure that the view has taken the rows in before its position is
    // checked.
    const int maximumBefore = bar->maximum();
    QTRY_VERIFY(bar->maximum() > maximumBefore);
    // Calls the slot of the tick by name, which saves the wait for the timer. invokeMethod() gives
    // false if there is no such slot, so a rename is noticed.
    for (int tick = 0; tick < 3; ++tick)
        QVERIFY(QMetaObject::invokeMethod(&model, "p_slot_scrollToBottom"));
    QCOMPARE(bar->value(), 0);
    QVERIFY(!lastRowVisible(view));

    // Back at the bottom, the newest line shows within a tick (200 ms).
    bar->setValue(bar->maximum());
    model.logMessage(LOGLEVEL::ERROR, QStringLiteral("12/19/26 10:02:00.000"),
                     QStringLiteral("the newest line"));
    // One second leaves room for five ticks of 200 ms.
    QTRY_VERIFY_WITH_TIMEOUT(lastRowVisible(view), 1000);
    QCOMPARE(view.model()->index(view.model()->rowCount() - 1, 2).data().toString(),
             QStringLiteral("the newest line"));

    // A level change keeps a view that followed the newest line at its bottom.
    model.setLogFilter(3);
    QCOMPARE(view.model()->index(view.model()->rowCount() - 1, 2).data().toString(),
             QStringLiteral("the newest line"));
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && lastRowVisible(view), 1000);
}

QTEST_MAIN(TestTableLog)
#include "tst_gui_tablelog.moc"
