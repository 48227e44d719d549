// The download manager: the cache decision and its questions, the hash
// manager's question, starting, retrying, cancelling and releasing downloads,
// and its destruction.

#include "app/downloads/downloaditem.h"
#include "app/downloads/downloadmanager.h"
#include "app/services/hashmanager.h"
#include "tests/app/downloads/downloadtestsupport.h"
#include "tests/support/testbody.h"
#include "tests/support/testcerts.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhttpserver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

// Counts the entries of /proc/self/task, where Linux keeps one folder per thread of the process.
// On a system without that folder the list is empty and the result is 0, and
// destructorLeavesNoThread then fails at its check that a manager raises the count.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// The repository client's part: answers from the test's script and counts
// the questions.
class FakeCache final : public CacheManager
{
public:
    // The parameter hides the member of the same name, so the member is read through this. The
    // path is handed out whatever the status is, even for NotInCache, so a manager that used the
    // path without looking at the status would show up in the cases.
    CacheStatus getCacheStatus(const QString &url, bool authenticate, QString &localPath) override
    {
        ++statusCalls;
        lastUrl = url;
        lastAuthenticate = authenticate;
        localPath = this->localPath;
        return status;
    }
    // Answers from its own flag and not from status, so a case can let the two questions disagree
    // and see which of them the manager relied on.
    bool isDownloaded(const QString &url, QString &localPath) override
    {
        ++downloadedCalls;
        lastUrl = url;
        localPath = this->localPath;
        return downloaded;
    }

    CacheStatus status = NotInCache;
    bool downloaded = false;
    QString localPath;
    // The counters are atomic because the manager may ask from a thread other than the one that
    // reads them. The plain strings beside them have no such protection, so read them only after
    // the download has ended.
    std::atomic<int> statusCalls{0};
    std::atomic<int> downloadedCalls{0};
    QString lastUrl;
    bool lastAuthenticate = false;
};

// Stands in for the build browser page: answers the cache questions through
// blocking queued connections, as the page does.
class QuestionReceiver final : public QObject
{
public:
    // A blocking queued signal holds the emitting thread until the lambda has run in this object's
    // thread. The pointer to the answer therefore stays valid while it is written. It also means
    // the signal must come from another thread, since Qt deadlocks otherwise, and that the test's
    // thread must process events while a start waits for its answer.
    explicit QuestionReceiver(DownloadManager *manager)
    {
        connect(manager, &DownloadManager::downloadInCacheAction, this,
                [this](DownloadManager::DownloadActionAnswer *a, DownloadItem *item, bool forAll) {
                    record(QStringLiteral("inCache"), a, item, forAll);
                },
                Qt::BlockingQueuedConnection);
        connect(manager, &DownloadManager::downloadOutToDateAction, this,
                [this](DownloadManager::DownloadActionAnswer *a, DownloadItem *item, bool forAll) {
                    record(QStringLiteral("outToDate"), a, item, forAll);
                },
                Qt::BlockingQueuedConnection);
        connect(manager, &DownloadManager::downloadUpToDateAction, this,
                [this](DownloadManager::DownloadActionAnswer *a, DownloadItem *item, bool forAll) {
                    record(QStringLiteral("upToDate"), a, item, forAll);
                },
                Qt::BlockingQueuedConnection);
    }

    // -1: leave the answer as it comes.
    int answer = -1;
    // The three lists grow together in record(), so the same index in each describes one question.
    QStringList questions;
    QList<bool> forAll;
    QList<DownloadManager::DownloadId> items;

private:
    // A null item is recorded as id 0, which no download has, since ids start at 1. The emitter's
    // variable is written only for an answer of 0 or more. With -1 it keeps the value the manager
    // put there, which is how the "ask/unanswered" row sees the manager's own default.
    void record(const QString &question, DownloadManager::DownloadActionAnswer *a,
                DownloadItem *item, bool all)
    {
        questions.append(question);
        forAll.append(all);
        items.append(item ? item->getId() : 0);
        if (answer >= 0)
            *a = DownloadManager::DownloadActionAnswer(answer);
    }
};

} // namespace

// The hash manager and the HTTP server live for the whole run, while init() and cleanup() give
// each case, and each row of cacheDecision, its own folder and download manager. That is why a
// case can count on ids starting at 1 and on no file being present. QtTest finds the slots by
// their declaration, runs them in that order and pairs cacheDecision with cacheDecision_data by
// name.
class TstDownloadManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void cacheDecision_data();
    void cacheDecision();
    void questionOffersAnswersForAllOnXml();
    void useCacheRekeysPath();
    void isDownloading();
    void hashManagerIsToldAndAsked();
    void flashFileNames();
    void startAndRetry();
    void retryForgetsEarlierDigests();
    void priorityStartMovesPending();
    void idsAndLookups();
    void mapsKeepNewerEntries();
    void cancelAll();
    void releaseRunning();
    void releaseCompleted();
    void globalProgress();
    void destructorLeavesNoThread();
    void embeddedCertificates();
    void certificateFiles();

private:
    // Only creates the download; the case has to start it. The default policy asks no question and
    // uses no local copy, so a case that isn't about the cache needs no QuestionReceiver.
    DownloadItemPtr simpleDownload(const QString &route, const QString &path,
                                   DownloadManager::DownloadBehavior behavior =
                                       DownloadManager::AlwaysDownload);

    std::unique_ptr<HashManager> m_hashManager;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the folder, so that it is destroyed before it even if cleanup() has not run.
    std::unique_ptr<DownloadManager> m_manager;
    TestHttpServer m_http;
};

void TstDownloadManager::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    QVERIFY(m_http.start());
    // The download managers made in init() are not given this object, yet
    // hashManagerIsToldAndAsked expects the digests of their transfers to arrive here. It is
    // created before the first of them and released after the last.
    m_hashManager = std::make_unique<HashManager>();
}

void TstDownloadManager::cleanupTestCase()
{
    m_hashManager.reset();
}

void TstDownloadManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_manager = std::make_unique<DownloadManager>(4);
    // The server outlives the cases, and several of them reuse a route such as /r.bin with another
    // body or check an exact number of requests. Anything left from the case before would upset
    // both.
    m_http.clearRoutes();
    m_http.clearRequests();
}

void TstDownloadManager::cleanup()
{
    // The manager goes first, so that its downloads have ended before QTemporaryDir deletes the
    // folder they write to. In the two cases that reset the manager themselves this line does
    // nothing.
    m_manager.reset();
    m_dir.reset();
}

// The route is turned into a URL of the test server. Each call makes a new download even for a
// path already in use, unlike downloadFlashFile, and mapsKeepNewerEntries depends on that.
DownloadItemPtr TstDownloadManager::simpleDownload(const QString &route, const QString &path,
                                                   DownloadManager::DownloadBehavior behavior)
{
    return m_manager->downloadSimpleFile(m_http.url(route.toUtf8()), kLoopback, QFile(path),
                                         behavior);
}

void TstDownloadManager::cacheDecision_data()
{
    // Each row must stream its values in the order and with the types of these columns, and the
    // QFETCH lines in cacheDecision() use the same names and types. The enums travel as int and
    // are cast back there. When withCache is false, cacheStatus and downloaded are not put to use,
    // and the rows fill them with 0 and false.
    QTest::addColumn<int>("behavior");
    QTest::addColumn<bool>("withCache");
    QTest::addColumn<int>("cacheStatus");
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<bool>("outputExists");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("finalBehavior");

    using M = DownloadManager;
    using C = CacheManager;
    const QString got = QStringLiteral("downloaded");
    const QString inCache = QStringLiteral("File already in cache");
    const QString upToDate = QStringLiteral("File already in cache and up to date");
    const QString outToDate = QStringLiteral("File already in cache but out to date");
    const QString cancelled = QStringLiteral("Download cancelled by the user");
    // "downloaded" as message: the file came from the server.
    QTest::newRow("use-if-present/present") << int(M::UseCacheIfPresent) << true
                                            << int(C::OutToDate) << true << false << -1
                                            << QString() << 504 << inCache
                                            << int(M::UseCacheIfPresent);
    // The status says InCache while downloaded is false, and the file must still come from the
    // server. Together with the row above, where an out to date copy is used, this shows that the
    // policy looks at isDownloaded() alone.
    QTest::newRow("use-if-present/missing")
        << int(M::UseCacheIfPresent) << true << int(C::InCache) << false << false << -1
        << QString() << 504 << got << int(M::UseCacheIfPresent);
    QTest::newRow("unless-out-to-date/not-in-cache")
        << int(M::UseCacheUnlessOutToDate) << true << int(C::NotInCache) << false << false << -1
        << QString() << 504 << got << int(M::UseCacheUnlessOutToDate);
    // Here downloaded is true and a path is on offer, but the status decides: an out to date copy
    // is fetched anew, without a question.
    QTest::newRow("unless-out-to-date/out-to-date")
        << int(M::UseCacheUnlessOutToDate) << true << int(C::OutToDate) << true << false << -1
        << QString() << 504 << got << int(M::UseCacheUnlessOutToDate);
    QTest::newRow("unless-out-to-date/in-cache")
        << int(M::UseCacheUnlessOutToDate) << true << int(C::InCache) << true << false << -1
        << QString() << 504 << inCache << int(M::UseCacheUnlessOutToDate);
    QTest::newRow("unless-out-to-date/up-to-date")
        << int(M::UseCacheUnlessOutToDate) << true << int(C::UpToDate) << true << false << -1
        << QString() << 504 << upToDate << int(M::UseCacheUnlessOutToDate);
    // Even an up to date copy is passed over, and cacheDecision() also checks that neither cache
    // method is called.
    QTest::newRow("always") << int(M::AlwaysDownload) << true << int(C::UpToDate) << true
                            << false << -1 << QString() << 504 << got << int(M::AlwaysDownload);
    // The receiver would answer with a cancel if it were asked. A question put by mistake would
    // therefore end the download with 5 in place of 504, besides appearing in the list of
    // questions. The other rows that pair AnswerCancel with an empty question work the same way.
    QTest::newRow("ask/not-in-cache") << int(M::AskIfPresent) << true << int(C::NotInCache)
                                      << false << false << int(M::AnswerCancel) << QString()
                                      << 504 << got << int(M::AskIfPresent);
    // The question is a plain literal here; QtTest converts it to the QString that the column
    // holds.
    QTest::newRow("ask/in-cache/download")
        << int(M::AskIfPresent) << true << int(C::InCache) << true << false
        << int(M::AnswerDownload) << "inCache" << 504 << got << int(M::AskIfPresent);
    QTest::newRow("ask/out-to-date/use-cache")
        << int(M::AskIfPresent) << true << int(C::OutToDate) << true << false
        << int(M::AnswerUseCache) << "outToDate" << 504 << outToDate << int(M::AskIfPresent);
    // The one row that ends with 5. startDownload() must return false for it, no request may reach
    // the server, and the policy stays as it was.
    QTest::newRow("ask/up-to-date/cancel")
        << int(M::AskIfPresent) << true << int(C::UpToDate) << true << false
        << int(M::AnswerCancel) << "upToDate" << 5 << cancelled << int(M::AskIfPresent);
    // Nobody changes the answer, and the cached copy is used: the manager's preset answer has the
    // same effect as AnswerUseCache.
    QTest::newRow("ask/unanswered") << int(M::AskIfPresent) << true << int(C::InCache) << true
                                    << false << -1 << "inCache" << 504 << inCache
                                    << int(M::AskIfPresent);
    // An answer for all also rewrites the item's policy, so it won't ask again. AskIfPresent
    // becomes UseCacheIfPresent here, and AnswerDownloadForAll in the next row makes it
    // AlwaysDownload.
    QTest::newRow("ask/use-cache-for-all")
        << int(M::AskIfPresent) << true << int(C::InCache) << true << false
        << int(M::AnswerUseCacheForAll) << "inCache" << 504 << inCache
        << int(M::UseCacheIfPresent);
    QTest::newRow("ask/download-for-all")
        << int(M::AskIfPresent) << true << int(C::UpToDate) << true << false
        << int(M::AnswerDownloadForAll) << "upToDate" << 504 << got << int(M::AlwaysDownload);
    // This policy asks only about a copy that is still good. An out to date one is replaced
    // without a question, so the cancel waiting in the receiver must have no effect.
    QTest::newRow("ask-unless/out-to-date")
        << int(M::AskUnlessOutToDate) << true << int(C::OutToDate) << true << false
        << int(M::AnswerCancel) << QString() << 504 << got << int(M::AskUnlessOutToDate);
    QTest::newRow("ask-unless/in-cache/use-cache")
        << int(M::AskUnlessOutToDate) << true << int(C::InCache) << true << false
        << int(M::AnswerUseCache) << "inCache" << 504 << inCache << int(M::AskUnlessOutToDate);
    // Using the cache for all keeps the condition of the policy: AskUnlessOutToDate becomes
    // UseCacheUnlessOutToDate, not UseCacheIfPresent as it does for AskIfPresent.
    QTest::newRow("ask-unless/up-to-date/use-cache-for-all")
        << int(M::AskUnlessOutToDate) << true << int(C::UpToDate) << true << false
        << int(M::AnswerUseCacheForAll) << "upToDate" << 504 << upToDate
        << int(M::UseCacheUnlessOutToDate);
    QTest::newRow("ask-unless/up-to-date/download-for-all")
        << int(M::AskUnlessOutToDate) << true << int(C::UpToDate) << true << false
        << int(M::AnswerDownloadForAll) << "upToDate" << 504 << got << int(M::AlwaysDownload);
    // With this policy value the manager asks nothing and fetches nothing. The item still ends
    // with 504, but its message stays "Download never started" and its output path stays the
    // requested one.
    QTest::newRow("unknown-policy") << 7 << true << int(C::NotInCache) << false << false << -1
                                    << QString() << 504 << QStringLiteral("Download never started")
                                    << 7;
    // Without a cache manager the output file decides.
    QTest::newRow("no-cache/file-exists/use-cache")
        << int(M::UseCacheIfPresent) << false << 0 << false << true << int(M::AnswerUseCache)
        << "inCache" << 504 << inCache << int(M::UseCacheIfPresent);
    // With a cache manager this policy decides by itself. Without one there is no status to go by,
    // so an existing output file leads to the "inCache" question, and the answer here has the
    // server's file replace it.
    QTest::newRow("no-cache/file-exists/download")
        << int(M::UseCacheUnlessOutToDate) << false << 0 << false << true
        << int(M::AnswerDownload) << "inCache" << 504 << got << int(M::UseCacheUnlessOutToDate);
    QTest::newRow("no-cache/missing") << int(M::AskIfPresent) << false << 0 << false << false
                                      << int(M::AnswerCancel) << QString() << 504 << got
                                      << int(M::AskIfPresent);
    // AlwaysDownload ignores the existing output file too: no question, one request, and the old
    // content replaced.
    QTest::newRow("no-cache/always") << int(M::AlwaysDownload) << false << 0 << false << true
                                     << int(M::AnswerCancel) << QString() << 504 << got
                                     << int(M::AlwaysDownload);
}

void TstDownloadManager::cacheDecision()
{
    QFETCH(int, behavior);
    QFETCH(bool, withCache);
    QFETCH(int, cacheStatus);
    QFETCH(bool, downloaded);
    QFETCH(bool, outputExists);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, finalBehavior);

    // The expected bytes are generated again further down from the same 5000 and 1. Change one
    // place and the other has to follow.
    m_http.setRoute("/repo/file.bin", TestHttpResponse::generated(5000, 1).withChecksums());
    const QString output = m_dir->filePath(QStringLiteral("cache/file.bin"));
    const QString copy = m_dir->filePath(QStringLiteral("elsewhere/file.bin"));
    // The cache's copy is written in each row, also in those where the cache denies having it. It
    // lies in another folder than the output, so the item's final path tells which of the two
    // files the manager settled on.
    QVERIFY(writeFile(copy, "local copy"));
    if (outputExists)
        QVERIFY(writeFile(output, "local copy"));
    FakeCache cache;
    cache.status = CacheManager::CacheStatus(cacheStatus);
    cache.downloaded = downloaded;
    cache.localPath = copy;
    if (withCache)
        m_manager->setCacheManager(&cache);
    QuestionReceiver receiver(m_manager.get());
    receiver.answer = answer;
    // Set up before the start, because the messages checked below are logged while the manager
    // decides.
    LogCapture log;

    DownloadItemPtr item = simpleDownload(QStringLiteral("/repo/file.bin"), output,
                                          DownloadManager::DownloadBehavior(behavior));
    // A start that the user's answer cancels returns false, while one that is satisfied from the
    // cache returns true although nothing is fetched. The item reaches its end either way, so the
    // wait below holds for each row.
    const bool started = m_manager->startDownload(item);
    QCOMPARE(started, status != 5);
    QVERIFY(waitForEnd(item));

    // An empty question in the row means that none may be put, so the list must then be empty as
    // well. Otherwise exactly one is expected, with no answers for all offered, since file.bin is
    // not XML.
    QCOMPARE(receiver.questions, question.isEmpty() ? QStringList() : QStringList{question});
    if (!question.isEmpty()) {
        QCOMPARE(receiver.forAll, QList<bool>{false});
        QCOMPARE(receiver.items, QList<DownloadManager::DownloadId>{item->getId()});
    }
    QCOMPARE(int(item->getStatus()), status);
    QCOMPARE(int(item->getBehavior()), finalBehavior);
    // "downloaded" is a marker of the table and not a message of the manager. For those rows
    // exactly one request is expected and only the start of the success message is compared; for
    // the others the message must match in full and the server must not be asked.
    const bool fromServer = message == QLatin1String("downloaded");
    QCOMPARE(m_http.requestCount(), fromServer ? 1 : 0);
    if (fromServer) {
        QVERIFY(item->getStatusMessage().startsWith(QStringLiteral("Success")));
        QCOMPARE(item->getOutputFile(), output);
        QCOMPARE(readFile(output), TestBody::bytes(0, 5000, 1));
    } else {
        QCOMPARE(item->getStatusMessage(), message);
    }
    if (status == 504 && !fromServer) {
        // The local copy stands in for the download.
        const bool cacheAnswered = withCache && behavior <= DownloadManager::AskUnlessOutToDate;
        // When the cache answered, the item takes over the path the cache gave; otherwise it keeps
        // its own. "ask/unanswered" ends at elsewhere/file.bin, "no-cache/file-exists/use-cache"
        // at cache/file.bin. The condition above compares the policy's number with
        // AskUnlessOutToDate, so it depends on the order of the enum.
        const QString expected = cacheAnswered ? copy : output;
        QCOMPARE(item->getOutputFile(), expected);
        QVERIFY(log.contains(LOGLEVEL::INFO,
                             QStringLiteral("Flash file already downloaded in ") + expected));
        // Digests come from a transfer. No bytes were transferred here, so the item must not claim
        // any.
        QVERIFY(item->getMD5().isEmpty());
    }
    if (status == 5) {
        QVERIFY(log.contains(LOGLEVEL::INFO, m_http.url("/repo/file.bin").toString() +
                                                 QStringLiteral(" download cancelled")));
    }
    // Which of the two questions each policy puts to the cache.
    if (withCache) {
        const bool asksPresence = behavior == DownloadManager::UseCacheIfPresent;
        const bool asksStatus = behavior == DownloadManager::UseCacheUnlessOutToDate ||
                                behavior == DownloadManager::AskIfPresent ||
                                behavior == DownloadManager::AskUnlessOutToDate;
        // Each policy puts at most one question to the cache, and only once. AlwaysDownload, for
        // example, must leave both counters at 0.
        QCOMPARE(cache.downloadedCalls.load(), asksPresence ? 1 : 0);
        QCOMPARE(cache.statusCalls.load(), asksStatus ? 1 : 0);
        if (asksPresence || asksStatus)
            QCOMPARE(cache.lastUrl, m_http.url("/repo/file.bin").toString());
    }
    m_manager->releaseDownload(item);
}

void TstDownloadManager::questionOffersAnswersForAllOnXml()
{
    // Only a flash file that names further files gets the answers for all.
    QuestionReceiver receiver(m_manager.get());
    receiver.answer = DownloadManager::AnswerCancel;
    const QDir folder(m_dir->path());
    // No cache manager is set, so these two existing output files are what causes the questions.
    // The upper case suffix checks that XML is recognised whatever its case.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("flash.XML")), "x"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("image.bin")), "x"));
    DownloadItemPtr xml = m_manager->downloadFlashFile(m_http.url("/b/flash.XML"), kLoopback,
                                                       folder, DownloadManager::AskIfPresent);
    DownloadItemPtr bin = simpleDownload(QStringLiteral("/b/image.bin"),
                                         folder.filePath(QStringLiteral("image.bin")),
                                         DownloadManager::AskIfPresent);
    QVERIFY(!m_manager->startDownload(xml));
    QVERIFY(!m_manager->startDownload(bin));
    // The list stands in parentheses because the preprocessor would otherwise take the comma
    // between its braces for one that separates the arguments of QCOMPARE.
    QCOMPARE(receiver.questions, (QStringList{"inCache", "inCache"}));
    QCOMPARE(receiver.forAll, (QList<bool>{true, false}));
    QCOMPARE(int(xml->getStatus()), 5);
    QCOMPARE(m_http.requestCount(), 0);
}

void TstDownloadManager::useCacheRekeysPath()
{
    const QString copy = m_dir->filePath(QStringLiteral("elsewhere/flash.xml"));
    // A well-formed flash file that names no other file, so processing it after the cache answer
    // succeeds and leads to no further download.
    QVERIFY(writeFile(copy, "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\"></flashfile>\n"));
    FakeCache cache;
    cache.status = CacheManager::InCache;
    cache.localPath = copy;
    m_manager->setCacheManager(&cache);
    const QDir folder(m_dir->filePath(QStringLiteral("cache")));
    const QUrl url = m_http.url("/b/flash.xml");
    DownloadItemPtr item = m_manager->downloadFlashFile(url, kLoopback, folder,
                                                        DownloadManager::UseCacheUnlessOutToDate);
    // Attached before the start, because the recorded list is compared in full: 505 has to come
    // first and 504 after it. The comparison retries, as the second one may arrive only after
    // waitForEnd() has returned.
    SignalRecorder recorder(item);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    // The local copy is post-processed like a download.
    QTRY_COMPARE(recorder.finished, (QList<int>{505, 504}));
    QCOMPARE(item->getOutputFile(), copy);
    QCOMPARE(m_http.requestCount(), 0);

    // Found under its new path, no longer under the old one.
    DownloadItemPtr again = m_manager->downloadFlashFile(
        url, kLoopback, QDir(QFileInfo(copy).absolutePath()), DownloadManager::AlwaysDownload);
    // downloadFlashFile() looks for an existing download by output path. The folder of the copy
    // plus the file name flash.xml gives exactly the path the item moved to, so the finished item
    // comes back.
    QCOMPARE(again, item);
    DownloadItemPtr fresh = m_manager->downloadFlashFile(url, kLoopback, folder,
                                                         DownloadManager::AlwaysDownload);
    // The original path was given up when the item moved, so asking for it makes a new download.
    // That one is also the latest for the URL, hence the id that the URL lookup returns.
    QVERIFY(fresh != item);
    QCOMPARE(m_manager->getDownloadId(url), fresh->getId());
}

void TstDownloadManager::isDownloading()
{
    // The body is 1048576 bytes but stalls after 1000, so the download stays in progress until the
    // case aborts it. The other cases that need a running download use the same means.
    m_http.setRoute("/slow.bin", TestHttpResponse::generated(1 << 20, 2).stallAfter(1000));
    const QString path = m_dir->filePath(QStringLiteral("slow.bin"));
    DownloadItemPtr item = simpleDownload(QStringLiteral("/slow.bin"), path);
    // A download that was created but not started does not yet occupy its path, but it does count
    // as active. The two forms of isDownloading() answer different questions and must differ here.
    QVERIFY(!m_manager->isDownloading(path));
    QVERIFY(m_manager->isDownloading());
    QCOMPARE(m_manager->getActiveDownloadCount(), 1);

    QVERIFY(m_manager->startDownload(item));
    QVERIFY(m_manager->isDownloading(path));
    QTRY_COMPARE(item->getStatus(), DownloadManager::DownloadInProgress);
    QVERIFY(m_manager->isDownloading(path));
    // Relative paths are resolved against the current folder, so it is switched for two checks and
    // then put back. The test folder is deleted in cleanup(), and later cases should not be left
    // standing in it.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(m_manager->isDownloading(QStringLiteral("slow.bin")));
    // There is no folder named sub, so the path must be cleaned up as text; resolving it through
    // the file system would fail.
    QVERIFY(m_manager->isDownloading(QStringLiteral("./sub/../slow.bin")));
    QVERIFY(QDir::setCurrent(previous));
    // The partial file next to the target is not a target itself, and asking for it must give
    // false even while the transfer runs.
    QVERIFY(!m_manager->isDownloading(path + QStringLiteral(".part")));

    item->abort();
    QVERIFY(waitForEnd(item));
    QVERIFY(!m_manager->isDownloading(path));
    QVERIFY(!m_manager->isDownloading());
    QCOMPARE(m_manager->getActiveDownloadCount(), 0);
}

void TstDownloadManager::hashManagerIsToldAndAsked()
{
    // The first manager of the process answers the hash manager.
    QCOMPARE(DownloadQuery::active(), static_cast<DownloadQuery *>(m_manager.get()));
    const QString path = m_dir->filePath(QStringLiteral("image.bin"));
    QVERIFY(writeFile(path, "older copy"));
    // The older copy is hashed first, so the hash manager holds a digest of this path that the
    // download has to replace.
    QVERIFY(m_hashManager->waitForHash(path, 10000));

    // The transfer must still be running while the wait for a hash below is refused, and must then
    // succeed. So this stall has to end by itself, unlike those in the cases that abort or release
    // their download.
    m_http.setHandler([](const TestHttpRequest &) -> std::optional<TestHttpResponse> {
        return TestHttpResponse::generated(300000, 3).withChecksums().stallAfter(1000, 1500);
    });
    DownloadItemPtr item = simpleDownload(QStringLiteral("/image.bin"), path);
    QVERIFY(m_manager->startDownload(item));
    // A file being downloaded is not hashed.
    m_hashManager->removeFileHash(path);
    // The known hash was removed just before, so this cannot be answered from an earlier result.
    // The hash manager would have to read the file, and it refuses because the download manager
    // reports the path as being downloaded.
    QVERIFY(!m_hashManager->waitForHash(path, 1000));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadSuccess);

    // The digests of the transfer reach the hash manager at once.
    HashManager::Hash hash;
    QTRY_VERIFY(m_hashManager->getHashAsync(path, hash));
    // The expected digests are computed from the same 300000 and 3 as the body, so these are the
    // hashes of the new content and not of "older copy".
    QCOMPARE(hash.md5.toLatin1(), TestBody::md5Hex(300000, 3));
    QCOMPARE(hash.sha1.toLatin1(), TestBody::sha1Hex(300000, 3));
    // The handler answers for whatever path is requested. The server is shared, so it is taken out
    // before the next case.
    m_http.setHandler({});

    // Destroying the manager must also withdraw it as the one that answers the hash manager, or a
    // pointer to a dead object would remain.
    m_manager.reset();
    QCOMPARE(DownloadQuery::active(), nullptr);
}

void TstDownloadManager::flashFileNames()
{
    QSignalSpy created(m_manager.get(), &DownloadManager::downloadCreated);
    const QDir folder(m_dir->path());
    // The root URL has no name to build a file from. The caller still gets an item, never a null
    // one, which carries the error and has the folder itself as its output.
    DownloadItemPtr root = m_manager->downloadFlashFile(m_http.url("/"), kLoopback, folder,
                                                        DownloadManager::AlwaysDownload);
    QCOMPARE(root->getStatus(), DownloadManager::InvalidRequestError);
    QCOMPARE(root->getStatusMessage(), QStringLiteral("Unable to download a folder"));
    QCOMPARE(root->getOutputFile(), folder.absolutePath());
    for (const QByteArray &path : {QByteArray("/builds/folder/"), QByteArray("/builds/noext")}) {
        DownloadItemPtr item = m_manager->downloadFlashFile(m_http.url(path), kLoopback, folder,
                                                            DownloadManager::AlwaysDownload);
        QCOMPARE(item->getStatus(), DownloadManager::InvalidRequestError);
        QCOMPARE(item->getStatusMessage(),
                 QStringLiteral("Unable to download a folder or a file without extension"));
        // A refused item belongs to no queue, so starting, priority start and retry must all turn
        // it down.
        QVERIFY(!m_manager->startDownload(item));
        QVERIFY(!m_manager->startPriorityDownload(item));
        QVERIFY(!m_manager->retryDownload(item));
    }
    // Refused requests must not be announced as created downloads.
    QCOMPARE(created.count(), 0);

    // The same output path again: the first download, with the new policy.
    DownloadItemPtr first = m_manager->downloadFlashFile(m_http.url("/a/build.zip"), kLoopback,
                                                         folder, DownloadManager::AlwaysDownload);
    DownloadItemPtr second = m_manager->downloadFlashFile(m_http.url("/b/build.zip"), kLoopback,
                                                          folder, DownloadManager::AskIfPresent);
    // Both URLs end in build.zip, so both lead to the same output path, and that path is the key.
    // The second call changes the policy of the first item but not its source, and it emits
    // downloadCreated again with the same id, which makes two signals for one item.
    QCOMPARE(second, first);
    QCOMPARE(first->getBehavior(), DownloadManager::AskIfPresent);
    QCOMPARE(first->getSource(), m_http.url("/a/build.zip"));
    QCOMPARE(created.count(), 2);
    QCOMPARE(created.at(0).at(0).value<quint64>(), first->getId());
    QCOMPARE(created.at(1).at(0).value<quint64>(), first->getId());
}

void TstDownloadManager::startAndRetry()
{
    m_http.setRoute("/r.bin", TestHttpResponse::generated(1000, 4).withChecksums());
    const QString path = m_dir->filePath(QStringLiteral("r.bin"));
    DownloadItemPtr item = simpleDownload(QStringLiteral("/r.bin"), path);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadSuccess);
    // A finished download is not started a second time; running it again takes a retry.
    QVERIFY(!m_manager->startDownload(item));

    // A retry may be asked for from the item or from the manager, by pointer or by id. Each one
    // fetches the file again, so the request count goes from 1 to 2 here and to 3 after the
    // priority retry.
    QVERIFY(item->retry());
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadSuccess);
    QCOMPARE(m_http.requestCount(), 2);
    QVERIFY(m_manager->retryPriorityDownload(item->getId()));
    QVERIFY(waitForEnd(item));
    QCOMPARE(m_http.requestCount(), 3);
    QVERIFY(!m_manager->retryDownload(DownloadManager::DownloadId(999)));

    // Another manager's download is not this one's to start.
    DownloadManager other(1);
    // The item is known to m_manager only. Another manager has to refuse it, or two of them would
    // run the same download, and a null pointer must be refused as well.
    QVERIFY(!other.startDownload(item));
    QVERIFY(!other.retryDownload(item));
    QVERIFY(!other.startPriorityDownload(item));
    QVERIFY(!m_manager->startDownload(DownloadItemPtr()));
}

void TstDownloadManager::retryForgetsEarlierDigests()
{
    m_http.setRoute("/d.bin", TestHttpResponse::generated(2000, 5).withChecksums());
    const QString path = m_dir->filePath(QStringLiteral("d.bin"));
    // AskIfPresent asks nothing on the first start, because no file exists yet. By the time of the
    // retry the download itself has created one, so the same policy then puts its question.
    DownloadItemPtr item = simpleDownload(QStringLiteral("/d.bin"), path,
                                          DownloadManager::AskIfPresent);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getMD5().toLatin1(), TestBody::md5Hex(2000, 5));

    // The file changes on disk; the retry takes it as the cached copy.
    QVERIFY(writeFile(path, "changed since"));
    // The hash manager was told the digests of the transfer. They no longer fit the changed file,
    // so they are dropped before the retry.
    m_hashManager->removeFileHash(path);
    QuestionReceiver receiver(m_manager.get());
    receiver.answer = DownloadManager::AnswerUseCache;
    QVERIFY(m_manager->retryDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatusMessage(), QStringLiteral("File already in cache"));
    // The first run left valid digests in the item. If the retry kept them, they would be passed
    // on for a file whose content is now different.
    QVERIFY(!item->areHashesValid());
    QVERIFY(item->getMD5().isEmpty());
    QVERIFY(item->getSha1().isEmpty());
    // The hash manager computes the real digests instead of the stale ones.
    QVERIFY(m_hashManager->waitForHash(path, 10000));
    HashManager::Hash hash;
    QVERIFY(m_hashManager->getHashAsync(path, hash));
    QCOMPARE(hash.md5.toLatin1(), TestBody::digests(QByteArray("changed since")).md5);
}

void TstDownloadManager::priorityStartMovesPending()
{
    // With one slot, the stalled download holds it for as long as the case runs, and the second
    // one has to wait behind it.
    m_manager->setMaxParallelDownloandsCount(1);
    m_http.setRoute("/stuck.bin", TestHttpResponse::generated(1 << 20, 6).stallAfter(1000));
    m_http.setRoute("/quick.bin", TestHttpResponse::generated(3000, 6).withChecksums());
    DownloadItemPtr stuck = simpleDownload(QStringLiteral("/stuck.bin"),
                                           m_dir->filePath(QStringLiteral("stuck.bin")));
    DownloadItemPtr quick = simpleDownload(QStringLiteral("/quick.bin"),
                                           m_dir->filePath(QStringLiteral("quick.bin")));
    QVERIFY(m_manager->startDownload(stuck));
    QTRY_COMPARE(stuck->getStatus(), DownloadManager::DownloadInProgress);
    QVERIFY(m_manager->startDownload(quick));
    QCOMPARE(quick->getStatus(), DownloadManager::DownloadPending);
    quick->setDownloadSize(3000);
    // The quick download finishes while the stalled one still holds the only slot, so a priority
    // start does not wait for the normal limit.
    QVERIFY(m_manager->startPriorityDownload(quick));
    QVERIFY(waitForEnd(quick));
    QCOMPARE(quick->getStatus(), DownloadManager::DownloadSuccess);
    QCOMPARE(stuck->getStatus(), DownloadManager::DownloadInProgress);
    // A running download cannot be moved.
    QVERIFY(!m_manager->startPriorityDownload(stuck));
    stuck->abort();
    QVERIFY(waitForEnd(stuck));
    // Aborting the stalled download frees the normal queue. Had the priority start copied the item
    // instead of moving it, the queue would now fetch it a second time.
    QCOMPARE(m_http.requestsTo("/quick.bin").size(), 1);
}

void TstDownloadManager::idsAndLookups()
{
    const QUrl url = m_http.url("/same.bin");
    DownloadItemPtr a = m_manager->downloadSimpleFile(url, kLoopback,
                                                      QFile(m_dir->filePath(QStringLiteral("a"))),
                                                      DownloadManager::AlwaysDownload);
    DownloadItemPtr b = m_manager->downloadSimpleFile(url, kLoopback,
                                                      QFile(m_dir->filePath(QStringLiteral("b"))),
                                                      DownloadManager::AlwaysDownload);
    QBuffer buffer;
    // Writes to a device instead of a file. The buffer lives on this stack frame and is not owned
    // by the manager, which is why the download is released at the end, before the buffer goes.
    DownloadItemPtr c = m_manager->downloadSimpleFile(url, kLoopback, &buffer);
    QCOMPARE(a->getId(), quint64(1));
    QCOMPARE(b->getId(), quint64(2));
    QCOMPARE(c->getId(), quint64(3));
    QCOMPARE(a->objectName(), QStringLiteral("Download #1"));
    QCOMPARE(m_manager->getDownloads(), (QList<DownloadItemPtr>{a, b, c}));
    QCOMPARE(m_manager->getDownload(2), b);
    QCOMPARE((*m_manager)[3], c);
    QVERIFY(!m_manager->getDownload(4));
    // 0 is not a valid id, which lets getDownloadId() return it below for a URL it doesn't know.
    QVERIFY(!m_manager->hasDownload(0));
    QVERIFY(m_manager->hasDownload(1));
    // Device downloads are not indexed by URL.
    QCOMPARE(m_manager->getDownloadId(url), quint64(2));
    QCOMPARE(m_manager->getDownloadId(m_http.url("/other.bin")), quint64(0));

    // Each manager numbers its own downloads from 1. Its object name goes in front of the number,
    // so the name has to be set before the download is made: "Download #P1" against "Download #1".
    DownloadManager other(0);
    other.setObjectName(QStringLiteral("P"));
    DownloadItemPtr first = other.downloadSimpleFile(url, kLoopback, QFile(QStringLiteral("x")),
                                                     DownloadManager::AlwaysDownload);
    QCOMPARE(first->getId(), quint64(1));
    QCOMPARE(first->objectName(), QStringLiteral("Download #P1"));
    m_manager->releaseDownload(c);
}

void TstDownloadManager::mapsKeepNewerEntries()
{
    m_http.setRoute("/m.bin", TestHttpResponse::generated(1 << 20, 7).stallAfter(1000));
    const QString path = m_dir->filePath(QStringLiteral("m.bin"));
    DownloadItemPtr older = simpleDownload(QStringLiteral("/m.bin"), path);
    // Same URL and same path as the older one, so the newer download takes over the entry in both
    // lookups while the older still exists.
    DownloadItemPtr newer = simpleDownload(QStringLiteral("/m.bin"), path);
    QVERIFY(m_manager->startDownload(newer));
    QTRY_COMPARE(newer->getStatus(), DownloadManager::DownloadInProgress);
    // Releasing the older one must not drop the entries of the newer one.
    m_manager->releaseDownload(older);
    QVERIFY(older.isNull());
    QVERIFY(m_manager->isDownloading(path));
    QCOMPARE(m_manager->getDownloadId(m_http.url("/m.bin")), newer->getId());
    // The newer download is still running, and it owns the entries. Releasing it has to end it and
    // clear both, so the path is free and the URL gives 0 again.
    m_manager->releaseDownload(newer);
    QVERIFY(!m_manager->isDownloading(path));
    QCOMPARE(m_manager->getDownloadId(m_http.url("/m.bin")), quint64(0));
}

void TstDownloadManager::cancelAll()
{
    m_manager->setMaxParallelDownloandsCount(1);
    m_http.setRoute("/run.bin", TestHttpResponse::generated(1 << 20, 8).stallAfter(1000));
    m_http.setRoute("/done.bin", TestHttpResponse::generated(100, 8));
    DownloadItemPtr done = simpleDownload(QStringLiteral("/done.bin"),
                                          m_dir->filePath(QStringLiteral("done.bin")));
    // Run to its end before the others are started, since there is one slot and the next download
    // will hold it.
    QVERIFY(m_manager->startDownload(done));
    QVERIFY(waitForEnd(done));
    DownloadItemPtr running = simpleDownload(QStringLiteral("/run.bin"),
                                             m_dir->filePath(QStringLiteral("run.bin")));
    DownloadItemPtr pending = simpleDownload(QStringLiteral("/run.bin"),
                                             m_dir->filePath(QStringLiteral("pending.bin")));
    QVERIFY(m_manager->startDownload(running));
    QTRY_COMPARE(running->getStatus(), DownloadManager::DownloadInProgress);
    // "In progress" is set when the request is sent; on a loaded machine the
    // server may not have read it yet, and a cancel then would never reach it.
    QTRY_COMPARE(m_http.requestsTo("/run.bin").size(), 1);
    QVERIFY(m_manager->startDownload(pending));
    QCOMPARE(pending->getStatus(), DownloadManager::DownloadPending);
    // Opened shortly before the cancel, so that the warnings counted at the end stem from it.
    LogCapture log;

    m_manager->cancelAllDownloads();
    QVERIFY(waitForEnd(running));
    QCOMPARE(int(running->getStatus()), 5);
    // The two messages tell how far a download had got: a running one is aborted, one that was
    // still waiting is cancelled. Both end with status 5, and the finished one keeps its success.
    QCOMPARE(running->getStatusMessage(), QStringLiteral("Download aborted"));
    QCOMPARE(int(pending->getStatus()), 5);
    QCOMPARE(pending->getStatusMessage(), QStringLiteral("Download cancelled"));
    QCOMPARE(done->getStatus(), DownloadManager::DownloadSuccess);
    // Cancelling ends downloads but does not release them, so all three stay listed.
    QCOMPARE(m_manager->getDownloads().size(), 3);
    // Both downloads use the same route, so a single request proves that the waiting one was not
    // sent when the slot became free. For the same reason the warning for this URL is expected
    // twice, once for each of them.
    QCOMPARE(m_http.requestsTo("/run.bin").size(), 1);
    QTRY_COMPARE(log.count(LOGLEVEL::WARNING, m_http.url("/run.bin").toString() +
                                                  QStringLiteral(" download aborted")),
                 2);
}

void TstDownloadManager::releaseRunning()
{
    m_http.setRoute("/r.bin", TestHttpResponse::generated(1 << 20, 9).stallAfter(1000));
    const QString path = m_dir->filePath(QStringLiteral("r.bin"));
    DownloadItemPtr item = simpleDownload(QStringLiteral("/r.bin"), path);
    const DownloadManager::DownloadId id = item->getId();
    QStringList events;
    // The lambdas below are connected directly and therefore run in whichever thread emits, so the
    // list needs a lock. A queued connection would deliver the events only when this thread next
    // processes them, which is too late for the check right after the release.
    std::mutex eventsMutex;
    // Ends before the list and its lock: nothing the manager still emits
    // reaches them afterwards.
    QObject receiver;
    connect(m_manager.get(), &DownloadManager::downloadFinished, &receiver,
            [&](DownloadManager::DownloadId, DownloadManager::DownloadStatus status) {
                std::lock_guard<std::mutex> locker(eventsMutex);
                events.append(QStringLiteral("finished %1").arg(int(status)));
            },
            Qt::DirectConnection);
    connect(m_manager.get(), &DownloadManager::downloadReleased, &receiver,
            [&](DownloadManager::DownloadId) {
                std::lock_guard<std::mutex> locker(eventsMutex);
                events.append(QStringLiteral("released"));
            },
            Qt::DirectConnection);
    QVERIFY(m_manager->startDownload(item));
    // Waits until the partial file exists; otherwise the later check that it was removed would
    // prove nothing.
    QTRY_VERIFY(QFile::exists(path + QStringLiteral(".part")));

    // Releasing a running download must end it first and return only when it is gone. The checks
    // that follow do not wait: the pointer is null, the end was reported before the release, and
    // neither the partial file nor the target is left.
    m_manager->releaseDownload(item);
    QVERIFY(item.isNull());
    {
        std::lock_guard<std::mutex> locker(eventsMutex);
        QCOMPARE(events, (QStringList{QStringLiteral("finished 5"), QStringLiteral("released")}));
    }
    QVERIFY(!m_manager->hasDownload(id));
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    QVERIFY(!QFile::exists(path));
    // Gone for good: a second release finds nothing.
    m_manager->releaseDownload(item);
    // By now the pointer is null and the id is unknown. Both forms must accept that quietly.
    m_manager->releaseDownload(id);
    QVERIFY(m_manager->getDownloads().isEmpty());
    disconnect(m_manager.get(), nullptr, this, nullptr);
}

void TstDownloadManager::releaseCompleted()
{
    m_http.setRoute("/ok.bin", TestHttpResponse::generated(10, 10));
    m_http.setRoute("/stuck.bin", TestHttpResponse::generated(1 << 20, 10).stallAfter(1000));
    DownloadItemPtr parent = simpleDownload(QStringLiteral("/ok.bin"),
                                            m_dir->filePath(QStringLiteral("p")));
    DownloadItemPtr done = simpleDownload(QStringLiteral("/ok.bin"),
                                          m_dir->filePath(QStringLiteral("c1")));
    DownloadItemPtr running = simpleDownload(QStringLiteral("/stuck.bin"),
                                             m_dir->filePath(QStringLiteral("c2")));
    DownloadItemPtr alone = simpleDownload(QStringLiteral("/ok.bin"),
                                           m_dir->filePath(QStringLiteral("a")));
    // One child will be finished and the other still running, while alone has no relatives. This
    // separates a download's own state from that of its family.
    parent->addChildDownload(done);
    parent->addChildDownload(running);
    for (const DownloadItemPtr &item : {parent, done, alone}) {
        QVERIFY(m_manager->startDownload(item));
        QVERIFY(waitForEnd(item));
    }
    QVERIFY(m_manager->startDownload(running));
    QTRY_COMPARE(running->getStatus(), DownloadManager::DownloadInProgress);

    // The parent has finished too, but it must stay as long as one of its children runs. The
    // finished child does not have to wait for its sibling.
    m_manager->releaseCompletedDownloads();
    QVERIFY(done.isNull());
    QVERIFY(alone.isNull());
    QVERIFY(parent);
    QVERIFY(running);
    QVERIFY(!m_manager->releaseCompletedDownload(parent->getId()));

    running->abort();
    QVERIFY(waitForEnd(running));
    // Once the last child has ended, the parent can go and takes the aborted child with it.
    QVERIFY(m_manager->releaseCompletedDownload(parent->getId()));
    QVERIFY(parent.isNull());
    QVERIFY(running.isNull());
    // An unknown id counts as released, so the result is true: false means that the download is
    // still there.
    QVERIFY(m_manager->releaseCompletedDownload(12345));
}

void TstDownloadManager::globalProgress()
{
    m_http.setRoute("/g.bin", TestHttpResponse::generated(50000, 11).withChecksums());
    QList<QList<quint64>> reports;
    // The reports come queued from the manager's threads, some still on their
    // way when this case ends; their receiver ends before the list, and with
    // it those still queued (a later case's event loop would write them into
    // this case's gone stack frame).
    QObject receiver;
    connect(m_manager.get(), &DownloadManager::globalDownloadProgress, &receiver,
            [&reports](quint64 received, quint64 total, quint64 finished, quint64 count) {
                reports.append({received, total, finished, count});
            },
            Qt::QueuedConnection);
    // Downloads to a device are left out of this signal, so it is the two file downloads that must
    // bring it about. The check asks for at least one, because it may be emitted more than once.
    QSignalSpy completed(m_manager.get(), &DownloadManager::downloadsCompleted);
    QBuffer buffer;
    DownloadItemPtr device = m_manager->downloadSimpleFile(m_http.url("/g.bin"), kLoopback,
                                                           &buffer);
    DownloadItemPtr one = simpleDownload(QStringLiteral("/g.bin"),
                                         m_dir->filePath(QStringLiteral("1")));
    DownloadItemPtr two = simpleDownload(QStringLiteral("/g.bin"),
                                         m_dir->filePath(QStringLiteral("2")));
    for (const DownloadItemPtr &item : {device, one, two})
        QVERIFY(m_manager->startDownload(item));
    for (const DownloadItemPtr &item : {device, one, two})
        QVERIFY(waitForEnd(item));
    // Device downloads count in the totals and the activity, not in the signal.
    quint64 received = 0;
    quint64 total = 0;
    m_manager->getGlobalProgress(received, total);
    // Three downloads of 50000 bytes each, the one to the device included.
    QCOMPARE(received, quint64(150000));
    QCOMPARE(total, quint64(150000));
    QVERIFY(!m_manager->isDownloading());
    QTRY_VERIFY(completed.count() >= 1);
    // A release computes the progress once more, after every other report.
    m_manager->releaseDownload(device);
    // The last report holds received, total, finished and count. With the device download gone
    // there are two downloads, both finished, and the byte counts are back at 0 although 100000
    // bytes had arrived for those two. The buffer can now go out of scope, since no download
    // refers to it.
    QTRY_VERIFY(!reports.isEmpty() && reports.last() == (QList<quint64>{0, 0, 2, 2}));
}

void TstDownloadManager::destructorLeavesNoThread()
{
    // The manager from init() is removed first, so that its threads neither count in the baseline
    // nor end in the middle of the measurement.
    m_manager.reset();
    m_http.setRoute("/warm.bin", TestHttpResponse::generated(10, 12));
    m_http.setRoute("/r.bin", TestHttpResponse::generated(1 << 20, 12).stallAfter(1000));
    {
        // The toolkit starts some threads of its own once, on first use.
        DownloadManager warmUp(2);
        DownloadItemPtr item = warmUp.downloadSimpleFile(
            m_http.url("/warm.bin"), kLoopback, QFile(m_dir->filePath(QStringLiteral("w"))),
            DownloadManager::AlwaysDownload);
        QVERIFY(warmUp.startDownload(item));
        QVERIFY(waitForEnd(item));
    }
    // Taken after the warm-up manager has been destroyed, so it holds only what stays in the
    // process without any download manager.
    const int baseline = threadCount();

    auto manager = std::make_unique<DownloadManager>(2);
    const QString path = m_dir->filePath(QStringLiteral("r.bin"));
    DownloadItemPtr item = manager->downloadSimpleFile(m_http.url("/r.bin"), kLoopback,
                                                       QFile(path),
                                                       DownloadManager::AlwaysDownload);
    // -1 means that no end was reported. The direct connection writes from the emitting thread,
    // possibly while the destructor is running, so the value is atomic.
    std::atomic<int> finished{-1};
    connect(manager.get(), &DownloadManager::downloadFinished, this,
            [&finished](DownloadManager::DownloadId, DownloadManager::DownloadStatus status) {
                finished = int(status);
            },
            Qt::DirectConnection);
    QVERIFY(manager->startDownload(item));
    QTRY_COMPARE(item->getStatus(), DownloadManager::DownloadInProgress);
    // Confirms that the running manager does have threads, without which the comparison at the end
    // would pass for nothing.
    QVERIFY(threadCount() > baseline);

    // The destructor itself must stop the running download. Right after it, without waiting, the
    // end was reported as 5, the item is gone and the partial file is deleted.
    manager.reset();
    QVERIFY(item.isNull());
    QCOMPARE(finished.load(), 5);
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    // Retried, because the system may list a thread for a moment after it has ended. Fewer than
    // the baseline is fine too, as threads the toolkit started for itself may have ended
    // meanwhile.
    QTRY_VERIFY(threadCount() <= baseline);
}

void TstDownloadManager::embeddedCertificates()
{
    // The embedded folder loads from the static library; it holds no
    // certificate, so the system's are all there is until one is added.
    QVERIFY(QFile::exists(QStringLiteral(":/ssl/README")));
    QVERIFY(DownloadManager::loadCaCertificates(QStringLiteral(":/ssl")).isEmpty());
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // Only the sizes are compared here, so the manager has to begin with as many certificates as
    // the system offers. The one added next must then turn up in the configuration.
    QCOMPARE(m_manager->sslConfiguration().caCertificates().size(), system.size());
    m_manager->addCaCertificates({TestCerts::caCertificate()});
    QVERIFY(m_manager->sslConfiguration().caCertificates().contains(TestCerts::caCertificate()));
}

void TstDownloadManager::certificateFiles()
{
    const QSslCertificate ca = TestCerts::caCertificate();
    const QSslCertificate leaf = TestCerts::certificate(TestCerts::Cert::Localhost);
    const QDir folder(m_dir->path());
    // The .crt files are there in both encodings: this one holds DER, pem-as-der.crt holds PEM
    // text. The .pem files cover a bundle of two, a name with a second dot and content that is no
    // certificate.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("root.crt")), ca.toDer()));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("bundle.pem")), ca.toPem() + leaf.toPem()));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("chain.v2.pem")), leaf.toPem()));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("broken.pem")), "not a certificate"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("pem-as-der.crt")), leaf.toPem()));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("notes.txt")), ca.toPem()));
    // A folder whose name ends like a certificate file. It must be passed over without spoiling
    // the rest.
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("folder.pem"))));

    QList<QSslCertificate> loaded = DownloadManager::loadCaCertificates(folder.path());
    // The files hold the authority three times, in root.crt, bundle.pem and notes.txt, and the
    // leaf three times, in bundle.pem, chain.v2.pem and pem-as-der.crt. Only three of these six
    // are to be loaded. The authority appears twice among them, so the loader does not remove
    // duplicates.
    QCOMPARE(loaded.size(), 3);
    QCOMPARE(loaded.count(ca), 2);
    QCOMPARE(loaded.count(leaf), 1);
}

// Runs the cases under a QCoreApplication, so no display is needed, while the event loop for the
// queued signals is there. The moc include below is needed because the class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstDownloadManager)
#include "tst_downloadmanager.moc"
