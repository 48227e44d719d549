// The desktop's log store under a long TRACE flash, and the replay of a level
// change, against putting the same lines into a text view directly.
//
// For N lines (100 000 and 1 000 000 by default) that mix levels and lengths
// like a TRACE flash of eight phones, the lines are logged through the log
// hub with the hub's main text view attached (level TRACE, so the view gets
// them all) and reach the log model through the hub's queued signal. Then the
// level changes from 5 (TRACE) to 3 (INFO) as the window does it: the hub's
// level, then TableLog::setLogFilter(3). Printed per N:
//   - memory / text: the heap the model holds per line over the line's text
//     bytes (date and message in UTF-8), measured on a model filled directly;
//   - replay / direct: the time from the level change until the view holds
//     the replayed lines, over the time to put the same formatted lines into
//     an identical empty view directly (the colour and append the hub does),
//     the baseline taken before and after the change and averaged;
//   - the longest gap between two ticks of a 10 ms timer during the change;
//   - the time per line of the feed (the hub, its view and the model);
// and at the end the replay time at the largest N over that at the smallest.
//
// Usage: bench_logviews [lines...]   (default: 100000 1000000)

#include "bench/common/benchutil.h"
#include "core/runtime/messagehandler.h"
#include "gui/logviews/tablelog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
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

// Blocks a text view holds for these lines (a line break starts a block).
int blocksOf(const QStringList &shown)
{
    int blocks = 0;
    for (const QString &line : shown)
        blocks += 1 + int(line.count(QLatin1Char('\n')));
    return blocks;
}

void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QTextEdit *makeView()
{
    auto *view = new QTextEdit;
    view->setReadOnly(true);
    view->resize(900, 300);
    view->show();
    return view;
}

// The baseline: the lines into an empty view like the hub's, directly, with
// the colour and weight the hub sets before each line. Milliseconds until the
// view has laid them out.
double directFill(const QStringList &shown, const std::vector<LOGLEVEL> &levels, int blocks)
{
    QTextEdit *direct = makeView();
    drainEvents();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < shown.size(); ++i) {
        direct->setTextColor(levelColour(levels[size_t(i)]));
        direct->setFontWeight(QFont::Normal);
        direct->append(shown.at(i));
    }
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
    double replayMs = 0;
    double directMs = 0;
    double longestPauseMs = 0;
    double feedMs = 0;
    int replayed = 0;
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

    // The feed: every line through the hub, the view at TRACE.
    TableLog model;
    QTextEdit *mainView = makeView();
    hub->setMainTextEditLog(mainView);
    hub->setLogLevel(LOGLEVEL::TRACE);
    QElapsedTimer feedClock;
    feedClock.start();
    for (int i = 0; i < count; ++i) {
        hub->logMessage(lines[size_t(i)].level, lines[size_t(i)].text);
        if (i % 2000 == 1999)
            drainEvents();
    }
    drainEvents();
    figures.feedMs = msSince(feedClock);
    if (model.rowCount() != count)
        std::fprintf(stderr, "the model holds %d rows of %d\n", model.rowCount(), count);

    // What the view must show after the change, formatted from the rows.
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
    const int blocks = blocksOf(shown);

    // The baseline is taken before and after the change and averaged, so a
    // load that changes while the benchmark runs weighs on both sides alike.
    const double directBefore = directFill(shown, shownLevels, blocks);

    // The change, with a 10 ms timer watching the GUI thread.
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
    // A last line of its own, so the view never reads as done before the
    // replay has cleared it.
    mainView->append(QStringLiteral("before the change"));
    drainEvents();
    clock.start();
    lastTick = 0;
    hub->setLogLevel(LOGLEVEL::INFO);
    model.setLogFilter(3);
    while (mainView->document()->blockCount() != blocks
           || mainView->document()->lastBlock().text() != shown.last().section(QLatin1Char('\n'), -1))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    figures.replayMs = msSince(clock);
    longestGap = std::max(longestGap, clock.nsecsElapsed() - lastTick);
    figures.longestPauseMs = double(longestGap) / 1e6;
    ticker.stop();
    hub->setMainTextEditLog(nullptr);
    delete mainView;

    figures.directMs = (directBefore + directFill(shown, shownLevels, blocks)) / 2;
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
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, QString::fromLocal8Bit(argv[i]).toInt()));
    if (counts.empty())
        counts = {100000, 1000000};

    std::vector<Figures> all;
    for (int count : counts) {
        const Figures f = measure(count);
        all.push_back(f);
        std::printf("%8d lines: memory / text %.1f (%.0f bytes per line, %.0f text bytes); "
                    "replay of %d lines %.0f ms / direct %.0f ms = %.2f; longest 10 ms timer "
                    "gap %.0f ms; feed through the hub %.1f us per line\n",
                    count, f.memoryRatio, f.bytesPerLine, f.textBytesPerLine, f.replayed,
                    f.replayMs, f.directMs, f.replayMs / f.directMs, f.longestPauseMs,
                    f.feedMs * 1000 / count);
        std::fflush(stdout);
    }
    if (all.size() > 1) {
        std::printf("replay time %d lines / %d lines: %.1f (lines x%.0f)\n", counts.back(),
                    counts.front(), all.back().replayMs / all.front().replayMs,
                    double(counts.back()) / counts.front());
    }
    return 0;
}
