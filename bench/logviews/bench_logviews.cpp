// The desktop's log pane under a long TRACE flash: the feed of the lines
// through the log hub into its shown text view and the log model, and the
// replay of a level change.
//
// For N lines (100 000 and 1 000 000 by default) that mix levels and lengths
// like a TRACE flash of eight phones, the lines are logged through the log
// hub with the hub's main text view shown (level TRACE, so the view gets them
// all, and the window's block limit) and reach the log model through the
// hub's queued signal. Then the level changes from 5 (TRACE) to 3 (INFO) as
// the window does it: the hub's level, then TableLog::setLogFilter(3), and a
// line is logged while the replay runs. Printed per N:
//   - memory / text: the heap the model holds per line over the line's text
//     bytes (date and message in UTF-8), measured on a model filled directly;
//   - the feed: microseconds per line until the view shows the last line;
//   - replay / direct: the time from the level change until the view shows
//     the replayed lines and the line logged meanwhile, over the time to put
//     the blocks that the view then holds into an identical empty view
//     directly, in one edit with the hub's colours;
//   - the longest gap between two ticks of a 10 ms timer during the change;
// and at the end the feed's cost per line at the largest N over that at the
// smallest, and the summary line.
//
// Usage: bench_logviews [--view-blocks=B] [lines...]   (default: 100000 1000000)
// B is the text view's maximum block count, the window's by default; 0 lets
// the view keep every block.

#include "bench/common/benchutil.h"
#include "core/runtime/messagehandler.h"
#include "gui/logviews/tablelog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

struct Line
{
    LOGLEVEL level;
    QString text;
};

// A TRACE flash of eight phones: mostly tool output at TRACE (some of it
// several lines long), commands at DEBUG, progress at INFO, a few warnings
// and errors. Fixed seed: every run logs the same lines.
std::vector<Line> flashLines(int count)
{
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> percent(0, 999);
    std::uniform_int_distribution<int> phone(1, 8);
    std::uniform_int_distribution<int> size(1, 900000);
    std::vector<Line> lines;
    lines.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int p = percent(random);
        const QString port = QStringLiteral("Port 1-1.%1: ").arg(phone(random));
        const int kb = size(random);
        Line line;
        if (p < 700) {
            line.level = LOGLEVEL::TRACE;
            if (p % 5 == 0) {
                line.text = port + QStringLiteral("\"fastboot\" return:\nSending sparse 'system' "
                                                  "%1/9 (%2 KB)   OKAY [  6.012s]\nWriting "
                                                  "'system'   OKAY [  1.204s]\nFinished. Total "
                                                  "time: 7.216s")
                                       .arg(p % 9 + 1)
                                       .arg(kb);
            } else {
                line.text = port + QStringLiteral("Process state changed to running, %1 bytes "
                                                  "read from standard output")
                                       .arg(kb);
            }
        } else if (p < 850) {
            line.level = LOGLEVEL::DEBUG;
            line.text = port + QStringLiteral("Executing \"fastboot\" -s 0123456789ABCDE%1 flash "
                                              "system_a /tmp/lfm-temp/build-%2/system.img")
                                   .arg(p % 10)
                                   .arg(kb);
        } else if (p < 970) {
            line.level = LOGLEVEL::INFO;
            line.text = port + QStringLiteral("Flashing system_a (%1/40)").arg(p % 40 + 1);
        } else if (p < 990) {
            line.level = LOGLEVEL::WARNING;
            line.text = port + QStringLiteral("Battery level %1% below the advised level").arg(p % 30);
        } else if (p < 998) {
            line.level = LOGLEVEL::ERROR;
            line.text = port + QStringLiteral("Writing 'system' FAILED (remote: 'flash write "
                                              "failure')");
        } else {
            line.level = LOGLEVEL::FATAL;
            line.text = port + QStringLiteral("Device lost during flash");
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// The colours of the hub's views, so the direct baseline does what the hub does.
QColor levelColour(LOGLEVEL level)
{
    switch (level) {
    case LOGLEVEL::FATAL:
        return QColor(205, 16, 118);
    case LOGLEVEL::ERROR:
        return QColor(255, 0, 0);
    case LOGLEVEL::WARNING:
        return QColor(255, 140, 0);
    case LOGLEVEL::INFO:
        return QColor(0, 0, 0);
    case LOGLEVEL::DEBUG:
        return QColor(128, 128, 0);
    default:
        return QColor(160, 160, 164);
    }
}

const char *tag(LOGLEVEL level)
{
    static const char *const tags[] = {"  FATAL  ", "  ERROR  ", "  WARNING",
                                       "  INFO   ", "  DEBUG  ", "  TRACE  "};
    return tags[int(level)];
}

void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The maximum block count of the text views, the window's by default.
int g_viewBlocks = TableLog::kTextViewBlockLimit;

QTextEdit *makeView()
{
    auto *view = new QTextEdit;
    view->setReadOnly(true);
    view->document()->setMaximumBlockCount(g_viewBlocks);
    view->resize(900, 300);
    view->show();
    return view;
}

bool lastBlockEndsWith(const QTextEdit *view, const QString &text)
{
    return view->document()->lastBlock().text().endsWith(text);
}

// Turns the event loop until the view's last block ends with `text`; false
// when that takes more than ten minutes.
bool waitForLastBlock(const QTextEdit *view, const QString &text)
{
    const QDeadlineTimer deadline(10 * 60 * 1000);
    while (!lastBlockEndsWith(view, text)) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the view did not show \"%s\" in time\n", qPrintable(text));
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The baseline: `blocks` blocks with their colours, from the end of the
// lines, put into an empty view like the hub's in one edit. Milliseconds until
// the view has laid them out.
double directFill(const QStringList &shown, const std::vector<LOGLEVEL> &levels, int blocks)
{
    // Whole lines from the end, then the newest blocks of the first one.
    int first = int(shown.size());
    int taken = 0;
    while (first > 0 && taken < blocks)
        taken += 1 + int(shown.at(--first).count(QLatin1Char('\n')));
    QTextEdit *direct = makeView();
    drainEvents();
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(direct->document());
    cursor.beginEditBlock();
    for (int i = first; i < shown.size(); ++i) {
        QTextCharFormat format;
        format.setForeground(levelColour(levels[size_t(i)]));
        format.setFontWeight(QFont::Normal);
        QString text = shown.at(i);
        if (i == first && taken > blocks)
            text = text.section(QLatin1Char('\n'), taken - blocks);
        if (i > first)
            cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(text, format);
    }
    cursor.endEditBlock();
    drainEvents();
    const double ms = msSince(clock);
    if (direct->document()->blockCount() != blocks)
        std::fprintf(stderr, "the direct view holds %d blocks of %d\n",
                     direct->document()->blockCount(), blocks);
    delete direct;
    return ms;
}

struct Figures
{
    double memoryRatio = 0;
    double bytesPerLine = 0;
    double textBytesPerLine = 0;
    double feedMs = 0;
    double replayMs = 0;
    double directMs = 0;
    double longestPauseMs = 0;
    int replayed = 0;
    int shownBlocks = 0;
    bool ok = true;
};

Figures measure(int count)
{
    Figures figures;
    const std::vector<Line> lines = flashLines(count);
    MessageHandler *hub = MessageHandler::instance();

    // Memory: a model filled directly, with lines stamped as the hub stamps them.
    {
        const QString stamp = QStringLiteral("12/19/26 07:00:00.000");
        double textBytes = 0;
        const size_t before = heapInUse();
        auto *model = new TableLog;
        for (const Line &line : lines) {
            // A fresh copy of each text, as each line arrives on its own.
            const QString date = QString(stamp.constData(), stamp.size());
            const QString text = QString(line.text.constData(), line.text.size());
            model->logMessage(line.level, date, text);
            textBytes += date.toUtf8().size() + text.toUtf8().size();
        }
        const size_t after = heapInUse();
        figures.bytesPerLine = double(after - before) / count;
        figures.textBytesPerLine = textBytes / count;
        figures.memoryRatio = figures.bytesPerLine / figures.textBytesPerLine;
        delete model;
    }

    // The feed: every line through the hub, the view at TRACE, until the view
    // shows a last line of its own.
    TableLog model;
    QTextEdit *mainView = makeView();
    hub->setMainTextEditLog(mainView);
    hub->setLogLevel(LOGLEVEL::TRACE);
    drainEvents();
    const QString feedEnd = QStringLiteral("end of the feed of %1 lines").arg(count);
    QElapsedTimer feedClock;
    feedClock.start();
    for (int i = 0; i < count; ++i) {
        hub->logMessage(lines[size_t(i)].level, lines[size_t(i)].text);
        if (i % 2000 == 1999)
            drainEvents();
    }
    hub->logMessage(LOGLEVEL::INFO, feedEnd);
    figures.ok = waitForLastBlock(mainView, feedEnd);
    figures.feedMs = msSince(feedClock);
    drainEvents();
    if (model.rowCount() != count + 1) {
        std::fprintf(stderr, "the model holds %d rows of %d\n", model.rowCount(), count + 1);
        figures.ok = false;
    }

    // What the view must end with after the change, formatted from the rows.
    QStringList shown;
    std::vector<LOGLEVEL> shownLevels;
    for (int row = 0; row < model.rowCount(); ++row) {
        const int level = model.index(row, 0).data(TableLog::kLevelRole).toInt();
        if (level > 3)
            continue;
        shown.append(model.index(row, 0).data(TableLog::kTextRole).toString()
                     + QLatin1String(tag(LOGLEVEL(level))) + QStringLiteral(": ")
                     + model.index(row, 2).data(TableLog::kTextRole).toString());
        shownLevels.push_back(LOGLEVEL(level));
    }
    figures.replayed = int(shown.size());

    // The change, with a 10 ms timer watching the GUI thread, and a line
    // logged while the replay runs, which must show after the replayed ones.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    ticker.start(10);
    drainEvents();
    const QString changeEnd = QStringLiteral("logged during the change of %1 lines").arg(count);
    clock.start();
    lastTick = 0;
    hub->setLogLevel(LOGLEVEL::INFO);
    model.setLogFilter(3);
    hub->logMessage(LOGLEVEL::INFO, changeEnd);
    figures.ok = waitForLastBlock(mainView, changeEnd) && figures.ok;
    figures.replayMs = msSince(clock);
    longestGap = std::max(longestGap, clock.nsecsElapsed() - lastTick);
    figures.longestPauseMs = double(longestGap) / 1e6;
    ticker.stop();

    // The replayed lines are the last ones before the line of the change.
    const QTextBlock beforeEnd = mainView->document()->lastBlock().previous();
    const QString lastShown = shown.last().section(QLatin1Char('\n'), -1);
    if (!beforeEnd.isValid() || beforeEnd.text() != lastShown) {
        std::fprintf(stderr, "the view does not end with the replayed lines\n");
        figures.ok = false;
    }
    figures.shownBlocks = mainView->document()->blockCount() - 1;
    hub->setMainTextEditLog(nullptr);
    delete mainView;

    figures.directMs = std::min(directFill(shown, shownLevels, figures.shownBlocks),
                                directFill(shown, shownLevels, figures.shownBlocks));
    model.clear();
    drainEvents();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quietDebugOutput();

    std::vector<int> counts;
    const QString viewBlocksOption = QStringLiteral("--view-blocks=");
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(viewBlocksOption))
            g_viewBlocks = std::max(0, argument.mid(viewBlocksOption.size()).toInt());
        else
            counts.push_back(std::max(1, argument.toInt()));
    }
    if (counts.empty())
        counts = {100000, 1000000};

    std::vector<Figures> all;
    double longestPause = 0;
    for (int count : counts) {
        const Figures f = measure(count);
        if (!f.ok)
            return 1;
        all.push_back(f);
        longestPause = std::max(longestPause, f.longestPauseMs);
        std::printf("%8d lines: memory / text %.1f (%.0f bytes per line, %.0f text bytes); feed "
                    "through the hub %.1f us per line; replay of %d lines (%d blocks shown) "
                    "%.0f ms / direct %.0f ms = %.2f; longest 10 ms timer gap %.0f ms\n",
                    count, f.memoryRatio, f.bytesPerLine, f.textBytesPerLine,
                    f.feedMs * 1000 / count, f.replayed, f.shownBlocks, f.replayMs, f.directMs,
                    f.replayMs / f.directMs, f.longestPauseMs);
        std::fflush(stdout);
    }
    const double last = all.back().feedMs * 1000 / counts.back();
    const double growth = last / (all.front().feedMs * 1000 / counts.front());
    std::printf("feed per line %d lines / %d lines: %.2f\n", counts.back(), counts.front(), growth);
    std::printf("summary: feed_us_per_line=%.1f feed_growth=%.2f longest_pause_ms=%.0f\n", last,
                growth, longestPause);
    return 0;
}
