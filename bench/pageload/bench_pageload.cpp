// Loading a large flash archive on the flash page, against 7z extracting the
// same archive, measured in the same run.
//
// A zip of incompressible images (256 MiB by default) and a flash.json whose
// boot image names one of them is loaded through FlashBasicWidget::
// loadLocalFile with extraction forced, as the page does by default; the
// baseline is `7z x` of the same archive into a fresh folder. Rounds
// alternate the two. Printed: the median load time over the median 7z time
// (the page's own work on top of the extraction: the entry check, the fresh
// folder, the flash file parse), the same for the best rounds, and the
// longest pause of a 10 ms GUI timer
// during the loads (the window must keep answering while it extracts).
//
// The page writes the last loaded file into the option file under HOME, so
// the benchmark runs itself again with a private HOME.
//
// Usage: bench_pageload [MiB] [rounds]   (default: 256 7)

#include "app/settings/toolconst.h"
#include "bench/common/benchutil.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "gui/pages/flashbasicwidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

const char kChildVariable[] = "BRIMWELL_BENCH_PAGELOAD_CHILD";

bool writeRandom(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                              block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

bool run7z(const QString &folder, const QStringList &arguments, double *seconds = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("7z"), arguments);
    const bool ok = process.waitForFinished(-1) && exitedCleanly(process);
    if (seconds)
        *seconds = secondsSince(timer);
    if (!ok)
        std::fprintf(stderr, "7z %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAll().constData());
    return ok;
}

QByteArray flashJson()
{
    return "{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\",\n"
           " \"parameters\": {\"image\": {\"type\": \"file\", \"name\": \"Image\", \"value\": "
           "\"image0.img\", \"description\": \"Boot image\"}},\n"
           " \"configurations\": {\"fw\": {\"name\": \"Firmware\", \"startState\": \"pos\", "
           "\"default\": true}},\n"
           " \"commands\": [{\"tool\": \"fastboot\", \"args\": \"flash boot ${image}\", "
           "\"timeout\": 60000, \"retry\": 1, \"description\": \"boot\", \"mandatory\": true}]}}\n";
}

int runChild(int mib, int rounds)
{
    quietDebugOutput();
    ToolConst::Init();
    FMConst::ALWAYS_UNZIP_FLAG = true;
    if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) {
        std::fprintf(stderr, "bench_pageload: 7z (p7zip-full) is needed\n");
        return 2;
    }

    QTemporaryDir work;
    const QString src = work.filePath(QStringLiteral("src"));
    QDir().mkpath(src);
    const int images = 4;
    for (int i = 0; i < images; ++i) {
        if (!writeRandom(src + QStringLiteral("/image%1.img").arg(i),
                         qint64(mib) * 1024 * 1024 / images))
            return 2;
    }
    QFile flash(src + QStringLiteral("/flash.json"));
    if (!flash.open(QIODevice::WriteOnly) || flash.write(flashJson()) < 0)
        return 2;
    flash.close();
    const QString archive = work.filePath(QStringLiteral("build.zip"));
    if (!run7z(src, {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx=1"), archive,
                     QStringLiteral(".")}))
        return 2;
    QDir(src).removeRecursively();

    FlashBasicWidget page;
    page.show();

    // The longest gap between two ticks of a 10 ms timer while loading.
    QElapsedTimer tick;
    double longestGapMs = 0;
    bool measuring = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&]() {
        if (measuring)
            longestGapMs = std::max(longestGapMs, msSince(tick));
        tick.restart();
    });
    timer.start();

    std::vector<double> sevenZip;
    std::vector<double> load;
    for (int round = 0; round < rounds; ++round) {
        double seconds = 0;
        const QString baseline = work.filePath(QStringLiteral("baseline"));
        if (!run7z(work.path(),
                   {QStringLiteral("x"), QStringLiteral("-y"), archive,
                    QStringLiteral("-o") + baseline},
                   &seconds))
            return 2;
        sevenZip.push_back(seconds);
        QDir(baseline).removeRecursively();

        QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
        QElapsedTimer timerLoad;
        tick.restart();
        measuring = true;
        timerLoad.start();
        page.loadLocalFile(archive);
        load.push_back(secondsSince(timerLoad));
        measuring = false;
        if (changed.isEmpty() || !changed.last().at(0).toBool()) {
            std::fprintf(stderr, "bench_pageload: the archive did not load\n");
            return 2;
        }
        // Earlier extractions stay for flashes that may run from them; the
        // benchmark has none, so it keeps the disk use to one build.
        const QString current =
            QFileInfo(FileManager2::currentExtraction(work.filePath(QStringLiteral("build"))))
                .fileName();
        for (const QString &name : FileManager2::extractionFolders(QDir(work.path()), "build")) {
            if (name != current)
                FileManager2::removeDir(work.filePath(name), true);
        }
        std::printf("round %d: 7z x %.2f s, loadLocalFile %.2f s\n", round + 1, seconds,
                    load.back());
        std::fflush(stdout);
    }

    const double base = median(sevenZip);
    const double page_ = median(load);
    std::printf("archive: %d MiB in %d incompressible images and a flash.json, %d rounds\n", mib,
                images, rounds);
    std::printf("loadLocalFile / 7z x (medians): %.2f / %.2f s = %.3f\n", page_, base,
                base > 0 ? page_ / base : 0.0);
    // The extraction of a build held in the page cache takes a fraction of a
    // second, so single rounds scatter; the best rounds show the cost floor.
    std::printf("loadLocalFile / 7z x (best rounds): %.2f / %.2f s = %.3f\n", best(load),
                best(sevenZip), best(sevenZip) > 0 ? best(load) / best(sevenZip) : 0.0);
    std::printf("longest pause of a 10 ms GUI timer during the loads: %.1f ms\n", longestGapMs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (const int parent = rerunInPrivateHome(argc, argv, kChildVariable); parent >= 0)
        return parent;
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    return runChild(intArgument(arguments, 1, 256, 1), intArgument(arguments, 2, 7, 1));
}
