// Hashes a 1 GiB file through HashManager (MD5 and SHA-1 from one read) and
// prints its throughput as ratios to the openssl program computing the same
// digests on the same file in the same run: to the time of `openssl dgst -md5`
// plus `openssl dgst -sha1`, and to the faster of the two alone.
//
// The file is written to the temporary folder ($TMPDIR) and removed at the
// end. Each contender runs a few rounds; the best round counts. The file sits
// in the page cache for every round, so the figures compare computation, not
// the disk.
//
// Usage: bench_hashmanager [size in MiB, default 1024] [rounds, default 3]

#include "app/services/hashmanager.h"
#include "bench/common/benchutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

bool writeTestFile(QFile &file, qint64 size)
{
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(20240601);
    for (qint64 written = 0; written < size;) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()),
                            block.size() / int(sizeof(quint32)));
        const qint64 chunk = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), chunk) != chunk)
            return false;
        written += chunk;
    }
    return file.flush();
}

// Seconds that `openssl dgst -<digest>` takes on the file, and its digest.
double timeOpenssl(const QString &digest, const QString &path, QString &hex)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-") + digest,
                                              QStringLiteral("-r"), path});
    if (!process.waitForFinished(-1) || !exitedCleanly(process))
        return -1;
    const double seconds = secondsSince(timer);
    hex = QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    return seconds;
}

double timeHashManager(HashManager &manager, const QString &path, HashManager::Hash &hash)
{
    manager.removeFileHash(path);
    QElapsedTimer timer;
    timer.start();
    if (!manager.waitForHash(path, std::numeric_limits<unsigned int>::max()))
        return -1;
    const double seconds = secondsSince(timer);
    if (!manager.getHashAsync(path, hash))
        return -1;
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const int rounds = intArgument(args, 2, 3, 1);
    if (mib <= 0) {
        std::fprintf(stderr, "usage: bench_hashmanager [MiB] [rounds]\n");
        return 2;
    }
    const qint64 size = mib * 1024 * 1024;

    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/bench_hashmanager-XXXXXX.bin"));
    if (!file.open() || !writeTestFile(file, size)) {
        std::fprintf(stderr, "cannot write %lld MiB to %s\n", static_cast<long long>(mib),
                     qPrintable(QDir::tempPath()));
        return 1;
    }
    file.close();
    const QString path = file.fileName();
    std::printf("file: %s, %lld MiB, read block %lld bytes, %d rounds\n", qPrintable(path),
                static_cast<long long>(mib), static_cast<long long>(HashManager::readBlockSize(path)),
                rounds);

    HashManager manager;
    std::vector<double> md5Times, sha1Times, managerTimes;
    QString md5Hex, sha1Hex;
    HashManager::Hash hash;
    for (int round = 0; round < rounds; ++round) {
        const double md5 = timeOpenssl(QStringLiteral("md5"), path, md5Hex);
        const double sha1 = timeOpenssl(QStringLiteral("sha1"), path, sha1Hex);
        const double ours = timeHashManager(manager, path, hash);
        if (md5 < 0 || sha1 < 0 || ours < 0) {
            std::fprintf(stderr, "a run failed (openssl missing, or the file unreadable)\n");
            return 1;
        }
        std::printf("round %d: openssl md5 %.3f s, openssl sha1 %.3f s, HashManager %.3f s\n",
                    round + 1, md5, sha1, ours);
        md5Times.push_back(md5);
        sha1Times.push_back(sha1);
        managerTimes.push_back(ours);
    }
    const double md5Best = best(md5Times);
    const double sha1Best = best(sha1Times);
    const double managerBest = best(managerTimes);
    if (hash.md5 != md5Hex || hash.sha1 != sha1Hex) {
        std::fprintf(stderr, "digests differ: %s %s vs openssl %s %s\n", qPrintable(hash.md5),
                     qPrintable(hash.sha1), qPrintable(md5Hex), qPrintable(sha1Hex));
        return 1;
    }

    const double mibs = double(mib);
    std::printf("throughput MiB/s: openssl md5 %.0f, openssl sha1 %.0f, "
                "openssl md5+sha1 %.0f, HashManager (both) %.0f\n",
                mibs / md5Best, mibs / sha1Best, mibs / (md5Best + sha1Best), mibs / managerBest);
    std::printf("ratio to openssl md5 + sha1: %.2f\n", (md5Best + sha1Best) / managerBest);
    std::printf("ratio to the faster openssl run alone (%s): %.2f\n",
                sha1Best < md5Best ? "sha1" : "md5", std::min(md5Best, sha1Best) / managerBest);
    return 0;
}
