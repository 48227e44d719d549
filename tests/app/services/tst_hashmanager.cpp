#include "app/services/downloadquery.h"
#include "app/services/hashmanager.h"
#include "core/runtime/singletonexception.h"
#include "tests/support/testfiles.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers "is this file being downloaded?" as the test says, and counts the
// questions per path.
class FakeDownloads final : public DownloadQuery
{
public:
    bool isDownloading(const QString &absolutePath) const override
    {
        std::lock_guard<std::mutex> locker(m_lock);
        ++m_asked[absolutePath];
        return m_downloading.contains(absolutePath);
    }

    void setDownloading(const QString &path, bool downloading)
    {
        std::lock_guard<std::mutex> locker(m_lock);
        if (downloading)
            m_downloading.insert(path);
        else
            m_downloading.remove(path);
    }

    int asked(const QString &path) const
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_asked.value(path);
    }

private:
    mutable std::mutex m_lock;
    mutable QHash<QString, int> m_asked;
    QSet<QString> m_downloading;
};

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

HashManager::Hash digestsOf(const QByteArray &data)
{
    return {QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()),
            QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex())};
}

// The first word that `program` (md5sum, sha1sum) prints for the file.
QString toolDigest(const QString &program, const QString &path)
{
    QProcess process;
    process.start(program, {path});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(program);
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// The writing end of a named pipe, once a reader holds the other end (the
// worker, blocked in opening it); -1 when none comes.
int openWriter(const QString &fifo)
{
    const QByteArray name = QFile::encodeName(fifo);
    QDeadlineTimer deadline(10000);
    int fd;
    while ((fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
           !deadline.hasExpired())
        QTest::qWait(5);
    return fd;
}

} // namespace

// Shown by QCOMPARE when two digests differ.
char *toString(const HashManager::Hash &hash)
{
    return qstrdup(qPrintable(QStringLiteral("md5 %1 sha1 %2").arg(hash.md5, hash.sha1)));
}

// Re-emits the manager's fileChanged() in the test's thread: the manager emits
// it from its own threads, and a spy must only be touched by one thread.
class ChangeRelay final : public QObject
{
    Q_OBJECT

signals:
    void fileChanged();
};

class TestHashManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void digestsEqualTheTools_data();
    void digestsEqualTheTools();
    void secondInstanceThrows();
    void changedFileIsHashedAgain();
    void deletedFileIsDropped();
    void ignoredFileIsNotHashed();
    void downloadingFileIsNotHashed();
    void changeWhileReadingDiscardsDigest();
    void unreadableFileStoresNothing_data();
    void unreadableFileStoresNothing();
    void knownDigestsAreStored();
    void waitingOperations();
    void destructorEndsPendingWait();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Asks until the digest is known, as the repository client does: after
    // every fileChanged().
    HashManager::Hash hashOf(const QString &file);
    // A named pipe that keeps the worker inside one file until released.
    void holdWorker(QString &fifo);
    void releaseWorker(const QString &fifo);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HashManager> m_manager;
    std::unique_ptr<ChangeRelay> m_relay;
    std::unique_ptr<FakeDownloads> m_downloads;
};

void TestHashManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_downloads = std::make_unique<FakeDownloads>();
    DownloadQuery::setActive(m_downloads.get());
    m_manager = std::make_unique<HashManager>();
    m_relay = std::make_unique<ChangeRelay>();
    connect(m_manager.get(), &HashManager::fileChanged, m_relay.get(), &ChangeRelay::fileChanged,
            Qt::QueuedConnection);
}

void TestHashManager::cleanup()
{
    m_manager.reset();
    m_relay.reset();
    DownloadQuery::setActive(nullptr);
    m_downloads.reset();
    m_dir.reset();
}

HashManager::Hash TestHashManager::hashOf(const QString &file)
{
    HashManager::Hash hash;
    QSignalSpy changed(m_relay.get(), &ChangeRelay::fileChanged);
    for (int round = 0; round < 50 && !m_manager->getHashAsync(file, hash); ++round)
        changed.wait(200);
    return hash;
}

void TestHashManager::holdWorker(QString &fifo)
{
    fifo = path(QStringLiteral("gate.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    m_manager->hasHash(fifo);
    // The worker asks about the file once more right before it opens it, and
    // from then on it handles nothing else until the pipe gets a writer.
    QTRY_VERIFY_WITH_TIMEOUT(m_downloads->asked(fifo) >= 2, 10000);
}

void TestHashManager::releaseWorker(const QString &fifo)
{
    const int fd = openWriter(fifo);
    QVERIFY(fd >= 0);
    ::close(fd);
}

void TestHashManager::digestsEqualTheTools_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one-byte") << qsizetype(1);
    // Not a multiple of any read size.
    QTest::newRow("few-mib") << qsizetype(3 * 1024 * 1024 + 4099);
}

void TestHashManager::digestsEqualTheTools()
{
    QFETCH(qsizetype, size);
    const QString file = path(QStringLiteral("data.bin"));
    QVERIFY(writeFile(file, randomBytes(size)));

    QVERIFY(!m_manager->hasHash(file));
    const HashManager::Hash hash = hashOf(file);
    QCOMPARE(hash.md5, toolDigest(QStringLiteral("md5sum"), file));
    QCOMPARE(hash.sha1, toolDigest(QStringLiteral("sha1sum"), file));
    QVERIFY(m_manager->hasHash(file));
}

void TestHashManager::secondInstanceThrows()
{
    QVERIFY_THROWS_EXCEPTION(SingletonException, HashManager());
    QCOMPARE(HashManager::instance(), m_manager.get());
}

void TestHashManager::changedFileIsHashedAgain()
{
    const QString file = path(QStringLiteral("changing.bin"));
    QVERIFY(writeFile(file, "first content"));
    QCOMPARE(hashOf(file), digestsOf("first content"));

    QSignalSpy changed(m_relay.get(), &ChangeRelay::fileChanged);
    const QByteArray second = randomBytes(200000);
    QVERIFY(writeFile(file, second));
    QVERIFY(changed.wait(10000));
    HashManager::Hash hash;
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->getHashAsync(file, hash) && hash == digestsOf(second),
                             10000);
}

void TestHashManager::deletedFileIsDropped()
{
    const QString file = path(QStringLiteral("deleted.bin"));
    QVERIFY(writeFile(file, "old content"));
    QCOMPARE(hashOf(file), digestsOf("old content"));

    QSignalSpy changed(m_relay.get(), &ChangeRelay::fileChanged);
    QVERIFY(QFile::remove(file));
    QVERIFY(changed.wait(10000));
    QVERIFY(!m_manager->hasHash(file));

    // Made anew, the file is a new file: never the old digest, and watched
    // again.
    QVERIFY(writeFile(file, "new content"));
    QCOMPARE(hashOf(file), digestsOf("new content"));
    QVERIFY(writeFile(file, "newer content"));
    HashManager::Hash hash;
    QTRY_VERIFY_WITH_TIMEOUT(
        m_manager->getHashAsync(file, hash) && hash == digestsOf("newer content"), 10000);
}

void TestHashManager::ignoredFileIsNotHashed()
{
    const QString ignored = path(QStringLiteral("ignored.bin"));
    const QString other = path(QStringLiteral("other.bin"));
    QVERIFY(writeFile(ignored, "in the works"));
    QVERIFY(writeFile(other, "plain"));

    // Asked while listed: not queued. The other file, queued behind it, is
    // known once everything before it has been handled.
    m_manager->addToIgnoreList(ignored);
    QVERIFY(!m_manager->hasHash(ignored));
    QCOMPARE(hashOf(other), digestsOf("plain"));

    // Listed while it waits in the queue: the worker passes it by.
    QString fifo;
    holdWorker(fifo);
    if (QTest::currentTestFailed())
        return;
    m_manager->removeFromIgnoreList(ignored);
    QVERIFY(!m_manager->hasHash(ignored));
    m_manager->addToIgnoreList(ignored);
    releaseWorker(fifo);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(hashOf(fifo), digestsOf(QByteArray()));

    m_manager->removeFromIgnoreList(ignored);
    HashManager::Hash hash;
    QVERIFY(!m_manager->getHashAsync(ignored, hash));
    QCOMPARE(hashOf(ignored), digestsOf("in the works"));
}

void TestHashManager::downloadingFileIsNotHashed()
{
    const QString file = path(QStringLiteral("download.bin"));
    const QString other = path(QStringLiteral("other.bin"));
    QVERIFY(writeFile(file, "partial"));
    QVERIFY(writeFile(other, "plain"));

    m_downloads->setDownloading(file, true);
    QVERIFY(!m_manager->hasHash(file));
    QCOMPARE(m_downloads->asked(file), 1);
    QCOMPARE(hashOf(other), digestsOf("plain"));
    QCOMPARE(m_downloads->asked(file), 1);

    // A cached digest is dropped as soon as a download of the file shows up.
    m_downloads->setDownloading(file, false);
    QCOMPARE(hashOf(file), digestsOf("partial"));
    m_downloads->setDownloading(file, true);
    QVERIFY(!m_manager->hasHash(file));
    QVERIFY(writeFile(file, "complete"));
    m_downloads->setDownloading(file, false);
    HashManager::Hash hash;
    QVERIFY(!m_manager->getHashAsync(file, hash));
    QCOMPARE(hashOf(file), digestsOf("complete"));

    // Without an answerer no file counts as being downloaded.
    DownloadQuery::setActive(nullptr);
    m_manager->removeFileHash(file);
    QCOMPARE(hashOf(file), digestsOf("complete"));
}

void TestHashManager::changeWhileReadingDiscardsDigest()
{
    QString fifo;
    holdWorker(fifo);
    if (QTest::currentTestFailed())
        return;

    // The worker reads "stale" and sees the pipe change meanwhile: that digest
    // must not stay.
    QSignalSpy changed(m_relay.get(), &ChangeRelay::fileChanged);
    const int fd = openWriter(fifo);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "stale", 5), ssize_t(5));
    QVERIFY(changed.wait(10000));
    const int asked = m_downloads->asked(fifo);
    ::close(fd);

    // Queued again by the change, the pipe is read a second time, now empty.
    // The worker asks about the file as it starts that retrieval, after it
    // has let go of the first reading end.
    QTRY_VERIFY_WITH_TIMEOUT(m_downloads->asked(fifo) > asked, 10000);
    releaseWorker(fifo);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(hashOf(fifo), digestsOf(QByteArray()));
}

void TestHashManager::unreadableFileStoresNothing_data()
{
    QTest::addColumn<QString>("file");
    // Reading a process's memory at address 0 fails with an I/O error.
    QTest::newRow("read-error") << QStringLiteral("/proc/self/mem");
    QTest::newRow("cannot-open") << QStringLiteral("<dir>");
}

void TestHashManager::unreadableFileStoresNothing()
{
    QFETCH(QString, file);
    if (file == QLatin1String("<dir>")) {
        file = path(QStringLiteral("a-folder"));
        QVERIFY(QDir().mkpath(file));
    } else {
        QFile probe(file);
        if (!probe.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            QSKIP("this system gives no access to the process's memory file");
        char byte;
        if (probe.read(&byte, 1) >= 0)
            QSKIP("reading the process's memory file does not fail here");
    }

    QVERIFY(!m_manager->waitForHash(file, 10000));
    QVERIFY(m_manager->getHash(file).isEmpty());
    HashManager::Hash hash;
    QVERIFY(!m_manager->getHashAsync(file, hash));
    QVERIFY(hash.isEmpty());
}

void TestHashManager::knownDigestsAreStored()
{
    const QString file = path(QStringLiteral("known.bin"));
    QVERIFY(writeFile(file, "anything"));
    const HashManager::Hash known{QStringLiteral("0123456789abcdef0123456789abcdef"),
                                  QStringLiteral("0123456789abcdef0123456789abcdef01234567")};

    QVERIFY(!m_manager->setHash({QString(), known.sha1}, file));
    QVERIFY(!m_manager->setHash({known.md5, QString()}, file));
    QVERIFY(!m_manager->setHash(known, path(QStringLiteral("missing.bin"))));

    QSignalSpy changed(m_relay.get(), &ChangeRelay::fileChanged);
    QVERIFY(m_manager->setHash(known, file));
    QTRY_COMPARE(changed.count(), 1);
    // Taken as given, not read from the file.
    HashManager::Hash hash;
    QVERIFY(m_manager->getHashAsync(file, hash));
    QCOMPARE(hash, known);

    // Watched like a computed one.
    QVERIFY(writeFile(file, "something else"));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_manager->getHashAsync(file, hash) && hash == digestsOf("something else"), 10000);
}

void TestHashManager::waitingOperations()
{
    const QString file = path(QStringLiteral("waited.bin"));
    const QByteArray data = randomBytes(1024 * 1024);
    QVERIFY(writeFile(file, data));

    QVERIFY(m_manager->waitForHash(file, 4294967295u));
    HashManager::Hash hash;
    QVERIFY(m_manager->getHashAsync(file, hash));
    QCOMPARE(hash, digestsOf(data));
    QCOMPARE(m_manager->getHash(file), digestsOf(data));

    const QString missing = path(QStringLiteral("missing.bin"));
    QVERIFY(m_manager->waitForHash(missing, 1000));
    QVERIFY(m_manager->getHash(missing).isEmpty());
    QVERIFY(!m_manager->hasHash(missing));

    // Held up behind another file, a short wait runs out.
    QString fifo;
    holdWorker(fifo);
    if (QTest::currentTestFailed())
        return;
    const QString later = path(QStringLiteral("later.bin"));
    QVERIFY(writeFile(later, "later"));
    QVERIFY(!m_manager->waitForHash(later, 100));
    releaseWorker(fifo);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_manager->waitForHash(later, 10000));
    QCOMPARE(m_manager->getHash(later), digestsOf("later"));
}

void TestHashManager::destructorEndsPendingWait()
{
    QString fifo;
    holdWorker(fifo);
    if (QTest::currentTestFailed())
        return;
    const QString file = path(QStringLiteral("never.bin"));
    QVERIFY(writeFile(file, "never hashed"));

    std::promise<bool> waited;
    std::future<bool> result = waited.get_future();
    HashManager *manager = m_manager.get();
    std::thread waiter([&] { waited.set_value(manager->waitForHash(file, 4294967295u)); });
    // The waiter asks about the download and goes on to wait without letting
    // go of the manager's lock in between.
    QTRY_VERIFY_WITH_TIMEOUT(m_downloads->asked(file) >= 1, 10000);

    // The worker only ends once the pipe gets a writer; give it one after the
    // wait has returned, or after a generous limit so a hang fails the test.
    std::future_status status = std::future_status::timeout;
    std::thread releaser([&] {
        status = result.wait_for(std::chrono::seconds(20));
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    });
    m_manager.reset();
    releaser.join();
    waiter.join();
    QCOMPARE(status, std::future_status::ready);
    QCOMPARE(result.get(), false);
}

QTEST_GUILESS_MAIN(TestHashManager)
#include "tst_hashmanager.moc"
