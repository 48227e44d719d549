// Many parallel downloads while other threads keep asking the manager (and,
// through it, the hash manager) about them, and while downloads are released,
// cancelled and retried. Meant to be run under the address and thread
// sanitizers as much as in the normal build.

#include "app/downloads/downloaditem.h"
#include "app/downloads/downloadmanager.h"
#include "app/services/hashmanager.h"
#include "tests/app/downloads/downloadtestsupport.h"
#include "tests/support/testbody.h"
#include "tests/support/testhttpserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);
constexpr int kDownloads = 50;

qint64 sizeOf(int index)
{
    return 20000 + index * 997;
}

// Asks every question a poller may ask, over and over, until stopped. Once
// the manager is detached only the process-wide registration and the hash
// manager are asked, which stay valid while the manager is destroyed.
class Poller final
{
public:
    Poller(DownloadManager *manager, HashManager *hashManager, QStringList paths)
        : m_manager(manager)
        , m_thread([this, hashManager, paths]() {
            while (!m_stop.load()) {
                DownloadManager *manager = m_manager.load();
                for (const QString &path : paths) {
                    if (manager && manager->isDownloading(path))
                        ++m_downloadingAnswers;
                    DownloadQuery::askIsDownloading(path);
                    hashManager->hasHash(path);
                }
                if (manager) {
                    manager->isDownloading();
                    manager->getActiveDownloadCount();
                    quint64 received = 0;
                    quint64 total = 0;
                    manager->getGlobalProgress(received, total);
                    manager->getDownloads();
                }
                ++m_passes;
            }
        })
    {
    }
    ~Poller() { stop(); }

    // Returns once no pass uses the manager any more.
    void detachManager()
    {
        m_manager.store(nullptr);
        const int pass = m_passes.load();
        while (m_passes.load() < pass + 2 && !m_stop.load())
            std::this_thread::yield();
    }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    int passes() const { return m_passes.load(); }
    int downloadingAnswers() const { return m_downloadingAnswers.load(); }

private:
    std::atomic<DownloadManager *> m_manager;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_passes{0};
    std::atomic<int> m_downloadingAnswers{0};
    std::thread m_thread;
};

} // namespace

class TstDownloadStress final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parallelDownloadsWhilePolled();

private:
    QList<DownloadItemPtr> startAll(DownloadManager &manager, const QString &folder);

    std::unique_ptr<HashManager> m_hashManager;
    TestHttpServer m_http;
    QTemporaryDir m_dir;
};

void TstDownloadStress::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    QVERIFY(m_dir.isValid());
    QVERIFY(m_http.start());
    for (int i = 0; i < kDownloads; ++i) {
        // A short delay before each answer keeps all of them in flight at once.
        m_http.setRoute(QByteArray("/s/") + QByteArray::number(i) + ".bin",
                        TestHttpResponse::generated(sizeOf(i), quint64(i))
                            .withChecksums()
                            .delayHeaders(20));
    }
    m_http.setRoute("/stuck.bin", TestHttpResponse::generated(1 << 20, 99).stallAfter(4096));
    m_hashManager = std::make_unique<HashManager>();
}

void TstDownloadStress::cleanupTestCase()
{
    m_hashManager.reset();
}

QList<DownloadItemPtr> TstDownloadStress::startAll(DownloadManager &manager, const QString &folder)
{
    QList<DownloadItemPtr> items;
    for (int i = 0; i < kDownloads; ++i) {
        const QByteArray route = QByteArray("/s/") + QByteArray::number(i) + ".bin";
        DownloadItemPtr item = manager.downloadSimpleFile(
            m_http.url(route), kLoopback,
            QFile(folder + QStringLiteral("/%1.bin").arg(i)), DownloadManager::AlwaysDownload);
        if (!item || !manager.startDownload(item))
            return {};
        items.append(item);
    }
    return items;
}

void TstDownloadStress::parallelDownloadsWhilePolled()
{
    const QString folder = m_dir.filePath(QStringLiteral("downloads"));
    QStringList paths;
    for (int i = 0; i < kDownloads; ++i)
        paths.append(folder + QStringLiteral("/%1.bin").arg(i));

    auto manager = std::make_unique<DownloadManager>(kDownloads);
    QCOMPARE(DownloadQuery::active(), static_cast<DownloadQuery *>(manager.get()));
    Poller poller(manager.get(), m_hashManager.get(), paths);

    for (int round = 0; round < 3; ++round) {
        // All at once, every one verified, then all released while polled.
        QList<DownloadItemPtr> items = startAll(*manager, folder);
        QCOMPARE(items.size(), kDownloads);
        for (int i = 0; i < kDownloads; ++i) {
            QVERIFY(waitForEnd(items[i]));
            QCOMPARE(items[i]->getStatus(), DownloadManager::DownloadSuccess);
            QCOMPARE(items[i]->getMD5().toLatin1(), TestBody::md5Hex(sizeOf(i), quint64(i)));
        }
        QCOMPARE(QFile(paths.last()).size(), sizeOf(kDownloads - 1));
        for (const DownloadItemPtr &item : std::as_const(items))
            manager->releaseDownload(item);
        QVERIFY(manager->getDownloads().isEmpty());
    }

    {
        // Released while they run, in a second thread, while the main thread
        // cancels and retries.
        QList<DownloadItemPtr> items = startAll(*manager, folder);
        QCOMPARE(items.size(), kDownloads);
        std::thread releaser([&manager, items]() {
            for (int i = 0; i < kDownloads; i += 2)
                manager->releaseDownload(items[i]);
        });
        manager->cancelAllDownloads();
        for (int i = 1; i < kDownloads; i += 4)
            manager->retryPriorityDownload(items[i]);
        releaser.join();
        for (int i = 1; i < kDownloads; i += 2)
            QVERIFY(waitForEnd(items[i]));
        manager->releaseCompletedDownloads();
        QVERIFY(manager->getDownloads().isEmpty());
    }

    // Destroyed with downloads running, while the hash manager keeps asking.
    QList<DownloadItemPtr> items = startAll(*manager, folder);
    DownloadItemPtr stuck = manager->downloadSimpleFile(
        m_http.url("/stuck.bin"), kLoopback, QFile(m_dir.filePath(QStringLiteral("stuck.bin"))),
        DownloadManager::AlwaysDownload);
    QVERIFY(manager->startDownload(stuck));
    QTRY_COMPARE(stuck->getStatus(), DownloadManager::DownloadInProgress);
    QVERIFY(poller.passes() > 0);
    QVERIFY(poller.downloadingAnswers() > 0);
    poller.detachManager();
    manager.reset();
    const int passes = poller.passes();
    QTRY_VERIFY(poller.passes() > passes);
    poller.stop();
    QVERIFY(stuck.isNull());
    for (const DownloadItemPtr &item : std::as_const(items))
        QVERIFY(item.isNull());
    QCOMPARE(DownloadQuery::active(), nullptr);
}

QTEST_GUILESS_MAIN(TstDownloadStress)
#include "tst_downloadstress.moc"
