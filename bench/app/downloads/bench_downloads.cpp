// Throughput of one large download through DownloadManager (HTTP/1.1 on
// loopback, written to a file while MD5 and SHA-1 are computed and checked)
// against curl writing the same body to a file, measured alternately in the
// same run. Prints the best time of each and their ratio.
//
//   bench_downloads [size in MiB, default 512] [rounds, default 3]

#include "app/downloads/downloaditem.h"
#include "app/downloads/downloadmanager.h"
#include "bench/common/benchutil.h"
#include "tests/support/testhttpserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

// One stream on stdout, built on first use and shared by both the helpers and main. Each use ends
// with Qt::endl, which flushes, so progress shows at once.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Seconds, or a negative value on failure.
double runCurl(const QUrl &url, const QString &path, qint64 size)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--http1.1"),
                                        QStringLiteral("--output"), path, url.toString()});
    // -1 waits without a time limit, since the size is up to the caller; a curl that could not
    // start also ends up here.
    if (!curl.waitForFinished(-1) || !exitedCleanly(curl))
        return -1;
    // Taken before the size check and the removal, so neither counts. The launch of the curl
    // process does count.
    const double seconds = secondsSince(timer);
    // Without --fail, curl exits with 0 even for an HTTP error and saves the error page, so only
    // the size shows that the whole body arrived.
    const bool complete = QFile(path).size() == size;
    QFile::remove(path);
    return complete ? seconds : -1;
}

// Seconds from startDownload until the item has finished, or a negative value on failure. Each
// call builds its own manager before the timer starts, so that setup is not measured.
double runManager(const QUrl &url, const QString &path)
{
    DownloadManager manager(1);
    DownloadItemPtr item = manager.downloadSimpleFile(url, QHostAddress(QHostAddress::LocalHost),
                                                      QFile(path),
                                                      DownloadManager::AlwaysDownload);
    QEventLoop loop;
    // Queued, so a finish signalled before exec() still ends the loop: the quit waits as an event,
    // whereas a direct quit() before exec() would be lost.
    QObject::connect(item, &DownloadItem::downloadFinished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    if (!manager.startDownload(item))
        return -1;
    if (!item->isFinished())
        loop.exec();
    const double seconds = secondsSince(timer);
    // Compares the exact message, because success alone does not show that both digests were
    // checked. Rewording it in DownloadManager makes every round fail here.
    const bool verified =
        item->getStatus() == DownloadManager::DownloadSuccess &&
        item->getStatusMessage() == QLatin1String("Success (Integrity checked with Sha-1 and MD5)");
    if (!verified)
        out() << "download failed: " << item->getStatusMessage() << Qt::endl;
    manager.releaseDownload(item);
    QFile::remove(path);
    return verified ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    qputenv("QT_LOGGING_RULES", "default.debug=false");

    const QStringList args = app.arguments();
    // Text that is no number converts to 0, which the check below turns into the usage message.
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 512;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 3;
    // MiB to bytes: 512 << 20 is 536870912.
    const qint64 size = mib << 20;
    if (mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_downloads [MiB] [rounds]\n");
        return 2;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "curl not found\n");
        return 2;
    }

    TestHttpServer server;
    if (!server.start())
        return 1;
    out() << "Preparing a " << mib << " MiB body with its checksums..." << Qt::endl;
    // Prepared once, ahead of the rounds, so making the body and its checksums is in neither time.
    server.setRoute("/bench/body.bin", TestHttpResponse::generated(size, 42).withChecksums());
    const QUrl url = server.url("/bench/body.bin");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("body.bin"));

    std::vector<double> curlTimes;
    std::vector<double> managerTimes;
    for (int round = 0; round < rounds; ++round) {
        // Both contenders write to the same path in turn; each removes its file after a complete
        // run, so the next starts without one.
        const double curl = runCurl(url, path, size);
        const double manager = runManager(url, path);
        if (curl < 0 || manager < 0) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        out() << "round " << round + 1 << ": curl " << QString::number(curl, 'f', 3)
              << " s, DownloadManager " << QString::number(manager, 'f', 3) << " s" << Qt::endl;
        curlTimes.push_back(curl);
        managerTimes.push_back(manager);
    }
    // Never an empty list, as rounds is at least 1. With 512 MiB, a best time of 0.25 s gives 2048
    // MiB/s.
    const double curlRate = mib / best(curlTimes);
    const double managerRate = mib / best(managerTimes);
    out() << "curl (file, no digests):             " << QString::number(curlRate, 'f', 1)
          << " MiB/s" << Qt::endl;
    out() << "DownloadManager (file, MD5 + SHA-1): " << QString::number(managerRate, 'f', 1)
          << " MiB/s" << Qt::endl;
    // Above 1 means DownloadManager was faster. The two best times may come from different rounds:
    // 0.25 s for curl and 0.5 s for DownloadManager print 0.50.
    out() << "throughput ratio DownloadManager / curl: " << QString::number(managerRate / curlRate, 'f', 2)
          << Qt::endl;
    return 0;
}
