// The repository client against the scripted HTTPS server: credentials and
// their file, the authentication request, host look-ups, download limits, URLs
// and error numbers, downloads that stay inside the download folder, the
// resolution of build information files, and the cache status.

#include "tests/app/repository/artifactorytestsupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace ArtifactoryTest;

namespace {

// The address that the injected resolver gives for the test server. Stored passwords are looked up
// by address, so tests pass it along with the URL.
const QHostAddress kLoopback(QHostAddress::LocalHost);
const QByteArray kUser = "u";
// The password as a user would type it. It may travel to the server but must not appear in the
// settings file or in a log.
const QByteArray kPassword = "s3cret-pw";
// What the server hands out in exchange for the typed password. The client stores it and uses it
// as the password of later requests.
const QByteArray kToken = "TOKEN-123";

// Builds the Authorization value of HTTP Basic: the scheme, then base64 of user, colon and
// password. For "u" and "pw" the result is "Basic dTpwdw==".
QByteArray basic(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

// Every log line and debug message the client wrote while `log` and `debug` lived.
QStringList everything(const LogCapture &log, const DebugCapture &debug)
{
    // Both channels are joined so that a search for a leaked secret covers the program's own log
    // and Qt's debug output together.
    return debug.all() + log.allTexts();
}

} // namespace

// The HTTPS server and the hash manager live for the whole run, while the client and its download
// folder are made anew for each test or data row. State left in the server, the hash manager or
// the static settings can therefore reach the next test unless init() or the test itself resets
// it.
class TstArtifactory final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void authenticationWritesPrivateCredentials();
    void authenticationRefusals_data();
    void authenticationRefusals();
    void credentialsNotSavedWhenDisabled();
    void plainPasswordGoesOnlyToDownloadHost();
    void refusedCredentialsAreRenewed();
    void hostLookupIsBounded_data();
    void hostLookupIsBounded();
    void downloadServerSelection();
    void downloadLimits_data();
    void downloadLimits();
    void downloadUrl_data();
    void downloadUrl();
    void errorFromStatus_data();
    void errorFromStatus();

    void localPath_data();
    void localPath();
    void downloadOutsideFolderRefused_data();
    void downloadOutsideFolderRefused();
    void flashFileFromBuildInfo_data();
    void flashFileFromBuildInfo();
    void buildInfoFailures_data();
    void buildInfoFailures();
    void cacheStatus_data();
    void cacheStatus();
    void cacheStatusWithoutRequest();
    void cacheWaitGivesUp_data();
    void cacheWaitGivesUp();
    void cacheStatusAsync();
    void downloadUsesUpToDateCopy();

private:
    void serveAuthentication(const QByteArray &token = kToken);
    void serveBuild();
    QString localCopy(const QString &urlPath, const QByteArray &content);

    TestHttpServer m_server;
    // Shared by the tests, including its remembered digests and its ignore list; tests that depend
    // on either adjust the entry for their own path.
    std::unique_ptr<HashManager> m_hashManager;
    Fixture m_fixture;
    // Borrowed pointer to the client that m_fixture owns. It has to be assigned again whenever a
    // test replaces that client, or it would point to a destroyed object.
    Artifactory *m_client = nullptr;
};

// Runs once before the first test. A failed check here makes Qt Test skip the tests, so missing
// certificates or a server that does not start show up as one failure.
void TstArtifactory::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    QVERIFY(TestCerts::available());
    // Has to come before init(), because the fixture asks the running server for its URL.
    QVERIFY(m_server.startHttps());
    m_hashManager = std::make_unique<HashManager>();
}

void TstArtifactory::cleanupTestCase()
{
    m_hashManager.reset();
    // The resolver is set through a static function and outlives the clients, so it is withdrawn
    // once at the very end.
    Artifactory::setHostResolver(nullptr);
}

// Runs before each test function and each data row. Routes and recorded requests are emptied
// first, so the request counts in the tests start at zero.
void TstArtifactory::init()
{
    m_server.clearRoutes();
    m_server.clearRequests();
    // One test switches this setting off for a while. Setting it here keeps a check that fails in
    // between from affecting the tests that follow.
    ToolConst::artifactoryIntegrityCheck_ = true;
    // Also fails when the new client did not resolve the server's name to the loopback address, so
    // no test begins with an unusable download host.
    QVERIFY(m_fixture.setUp(m_server));
    m_client = m_fixture.client.get();
}

void TstArtifactory::cleanup()
{
    // Cleared before the fixture destroys the client, so the borrowed pointer does not dangle
    // between tests.
    m_client = nullptr;
    m_fixture.tearDown();
}

// Installs a handler for the path where a password is exchanged for a token; it returns nothing
// for other paths. The token is captured by value because the handler is used after this function
// has returned.
void TstArtifactory::serveAuthentication(const QByteArray &token)
{
    m_server.setHandler([token](const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
        if (request.path != "/artifactory/security/encryptedPassword")
            return std::nullopt;
        // The reply continues after the token with a NUL byte and more text, and the tests still
        // expect the bare token, so the client has to cut at the NUL. The length 10 is given
        // explicitly, since a plain C string would end at that first byte.
        if (request.header("Authorization") == basic(kUser, kPassword))
            return TestHttpResponse::ok(token + QByteArray("\0after-nul", 10), "text/plain");
        // Wrong or missing credentials get a Basic challenge, which the client reports as Qt's
        // AuthenticationRequiredError, number 204.
        return TestHttpResponse::basicChallenge("Artifactory");
    });
}

// --- Credentials and authentication ------------------------------------------------

void TstArtifactory::authenticationWritesPrivateCredentials()
{
    // An older credentials file open to others, in a folder open to others.
    m_fixture.client.reset();
    // The first client is already destroyed here, so the file can be prepared undisturbed and is
    // read only by the client created further down.
    const QString file = ToolConst::artifactorySettingsFile;
    const QString folder = QFileInfo(file).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // The modes are set explicitly, here and for the file, so the starting point does not depend
    // on the umask and the later 0700 and 0600 must come from the client.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    // Three kinds of entries: the user name, a password stored under an IP address, and a key that
    // is neither.
    QVERIFY(writeFile(file, "[General]\nUSER=old\n10.9.9.9=stale\nnot-an-address=x\n"));
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);

    // Constructing the client is enough to load the file and to tighten both modes; nothing is
    // saved before the checks below. The CA certificate was given to the previous client and has
    // to be added again.
    m_fixture.client = std::make_unique<Artifactory>();
    m_client = m_fixture.client.get();
    m_client->addCaCertificates({TestCerts::caCertificate()});
    QCOMPARE(fileMode(file), 0600);
    QCOMPARE(fileMode(folder), 0700);
    QCOMPARE(m_client->getUserName(), QStringLiteral("old"));
    // The URL names an unrelated host, yet the password is found, because the stored entry is
    // matched by the address.
    QCOMPARE(m_client->getHostPassword(QUrl(QStringLiteral("https://x")), QHostAddress("10.9.9.9")),
             QStringLiteral("stale"));

    serveAuthentication();
    // Both captures start before the password is first handed over and stay alive until the search
    // at the end of the test.
    LogCapture log;
    DebugCapture debug;
    m_client->setUserName(QString::fromLatin1(kUser));
    // Sends the typed password to the server and gets the token back. On success the client saves
    // the result, which the checks below read from disk.
    QCOMPARE(m_client->checkServerAuthentication(m_fixture.serverUrl, kLoopback,
                                                 QString::fromLatin1(kUser),
                                                 QString::fromLatin1(kPassword), true),
             DownloadManager::DownloadSuccess);
    QCOMPARE(m_client->error(), 0);
    // One request means that the credentials went out with the first attempt and not only after a
    // challenge.
    QCOMPARE(m_server.requestCount(), 1);

    // Saving rewrites the whole file: the key that is no address is gone.
    QCOMPARE(fileMode(file), 0600);
    QCOMPARE(fileMode(folder), 0700);
    {
        // A reader with its own scope: it is gone before the client writes the file again.
        QSettings saved(file, QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("USER")).toString(), QStringLiteral("u"));
        // Compares the whole value, so a token stored with the bytes after the NUL would fail
        // here.
        QCOMPARE(saved.value(QStringLiteral("127.0.0.1")).toString(), QString::fromLatin1(kToken));
        QCOMPARE(saved.value(QStringLiteral("10.9.9.9")).toString(), QStringLiteral("stale"));
        QVERIFY(!saved.contains(QStringLiteral("not-an-address")));
    }
    // Searches the raw bytes of the file, so the password would be found under any key.
    QVERIFY(!readFile(file).contains(kPassword));
    QCOMPARE(m_client->getHostPassword(QUrl(m_fixture.serverUrl), kLoopback),
             QString::fromLatin1(kToken));

    // Every later save keeps the file private too.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    // Drops the stored passwords and saves at once. The mode was loosened just before, so 0600
    // afterwards shows that this save tightened it.
    m_client->clearPasswords();
    QCOMPARE(fileMode(file), 0600);
    {
        QSettings saved(file, QSettings::IniFormat);
        // The exact key list proves that both addresses are gone while the user name stays.
        QCOMPARE(saved.allKeys(), QStringList{QStringLiteral("USER")});
    }

    for (const QString &line : everything(log, debug)) {
        QVERIFY2(!line.contains(QString::fromLatin1(kPassword)), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(kToken)), qPrintable(line));
    }
}

// Missing input is refused without contacting the server, hence 0 requests and no network error in
// the log. A wrong password costs one request and is logged. An empty text column means that the
// message is not compared.
void TstArtifactory::authenticationRefusals_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("logged");

    QTest::newRow("empty-user") << QString() << QStringLiteral("pw") << 0
                                << QStringLiteral(" - User name is empty") << false;
    QTest::newRow("empty-password")
        << QStringLiteral("u") << QString() << 0 << QStringLiteral(" - Password is empty") << false;
    QTest::newRow("wrong-password")
        << QStringLiteral("u") << QStringLiteral("wrong") << 1 << QString() << true;
}

void TstArtifactory::authenticationRefusals()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, requests);
    QFETCH(QString, text);
    QFETCH(bool, logged);

    serveAuthentication();
    LogCapture log;
    // Both sides are cast to int because the client's status and Qt's network error are different
    // enumerations that share their numbers.
    QCOMPARE(int(m_client->checkServerAuthentication(m_fixture.serverUrl, kLoopback, user, password,
                                                     true)),
             int(QNetworkReply::AuthenticationRequiredError));
    QCOMPARE(m_client->error(), int(Artifactory::ArtifactoryErrorAuthentication));
    if (!text.isEmpty())
        QCOMPARE(m_client->errorString(), text);
    // For the wrong password the count must stay at 1, so the client may not repeat the same
    // credentials after the challenge.
    QCOMPARE(m_server.requestCount(), requests);
    QCOMPARE(log.count(LOGLEVEL::ERROR, QStringLiteral("Artifactory NetworkError 204, ")),
             logged ? 1 : 0);
    // The fixture removes the file after every test, so its absence here means that a refused
    // attempt wrote none.
    QVERIFY(!QFileInfo::exists(ToolConst::artifactorySettingsFile));
}

void TstArtifactory::credentialsNotSavedWhenDisabled()
{
    m_client->setUserName(QStringLiteral("u"));
    // Creates the file first. Its absence further down then shows that it was deleted, and not
    // simply never written.
    m_client->saveUserAndEncryptedPasswordsToSettings();
    QVERIFY(QFileInfo::exists(ToolConst::artifactorySettingsFile));

    // From here on credentials may live only in memory. A successful authentication must still
    // work and must leave no file behind.
    m_client->setUserAndEncryptedPasswordSaveEnabled(false);
    serveAuthentication();
    QCOMPARE(m_client->checkDownloadServerAuthentication(QStringLiteral("u"),
                                                         QString::fromLatin1(kPassword), false),
             DownloadManager::DownloadSuccess);
    QVERIFY(!QFileInfo::exists(ToolConst::artifactorySettingsFile));
    // Kept in memory: asking for it again sends nothing.
    QCOMPARE(m_client->getDownloadPassword(), QString::fromLatin1(kToken));
    QCOMPARE(m_server.requestCount(), 1);
}

// Asks for a password twice with the same typed password in place, first for a foreign host and
// then for the download server, and compares what reached the server after each step.
void TstArtifactory::plainPasswordGoesOnlyToDownloadHost()
{
    serveAuthentication();
    m_client->setUserName(QStringLiteral("u"));
    // Only puts the typed password into the client; the request count is still 0 after the lookup
    // for the other host.
    m_client->setPlainPassword(QString::fromLatin1(kPassword));

    // Another host: neither the typed password nor a request.
    QVERIFY(m_client
                ->getHostPassword(QUrl(QStringLiteral("https://elsewhere.test")),
                                  QHostAddress(QStringLiteral("127.0.0.2")))
                .isEmpty());
    QCOMPARE(m_server.requestCount(), 0);

    // The download server: the typed password buys the server's token.
    QCOMPARE(m_client->getDownloadPassword(), QString::fromLatin1(kToken));
    // The counter was 0 before this lookup, so exactly one exchange took place, and the header
    // checked next shows which credentials it carried.
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(m_server.lastRequest().header("Authorization"), basic(kUser, kPassword));
}

// Plays through an expired token. The client obtains TOKEN-1, the server moves on to TOKEN-2, and
// the download is then challenged. The client has to exchange the typed password again, repeat the
// download and remember the new token.
void TstArtifactory::refusedCredentialsAreRenewed()
{
    // The server answers the file only to the token it issued last.
    auto token = std::make_shared<QByteArray>("TOKEN-1");
    // The test changes the token that the handler reads, so both take this lock. Token and lock
    // are held by shared pointers because the handler is stored in the server, which outlives this
    // function.
    auto lock = std::make_shared<QMutex>();
    m_server.setHandler(
        [token, lock](const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
            QMutexLocker locker(lock.get());
            if (request.path == "/artifactory/security/encryptedPassword") {
                if (request.header("Authorization") == basic(kUser, kPassword))
                    return TestHttpResponse::ok(*token, "text/plain");
                return TestHttpResponse::basicChallenge("Artifactory");
            }
            if (request.path == "/artifactory/repo/file.bin") {
                // The token takes the place of the password in the Basic header; the typed
                // password would be refused here.
                if (request.header("Authorization") == basic(kUser, *token))
                    return TestHttpResponse::ok("payload").withChecksums();
                return TestHttpResponse::basicChallenge("Artifactory");
            }
            return std::nullopt;
        });
    m_client->setUserName(QStringLiteral("u"));
    m_client->setPlainPassword(QString::fromLatin1(kPassword));
    // Must happen before the switch below, so that the client enters the download with a token
    // that has gone stale.
    QCOMPARE(m_client->getDownloadPassword(), QStringLiteral("TOKEN-1"));
    {
        // The inner scope releases the lock before the download starts. Holding it longer would
        // block the handler while the client waits for its answer.
        QMutexLocker locker(lock.get());
        *token = "TOKEN-2";
    }

    QString local;
    const Artifactory::DownloadResponse response = m_client->downloadSingleFile(
        QStringLiteral("/artifactory/repo/file.bin"), local, DownloadManager::AlwaysDownload, true,
        true, false, LOGLEVEL::INFO);
    QCOMPARE(int(response.status), int(DownloadManager::DownloadSuccess));
    QCOMPARE(readFile(local), QByteArray("payload"));
    // The renewed token has replaced the old one for this address, so later requests do not run
    // into the same refusal.
    QCOMPARE(m_client->getHostPassword(QUrl(m_fixture.serverUrl), kLoopback),
             QStringLiteral("TOKEN-2"));
}

// --- Download host, limits, URLs, errors ------------------------------------------------

void TstArtifactory::hostLookupIsBounded_data()
{
    // The column tells whether the resolver returns at all. Even when it does, it returns an empty
    // list, so the host stays unresolved in both rows.
    QTest::addColumn<bool>("answers");
    QTest::newRow("fails-at-once") << true;
    QTest::newRow("never-answers") << false;
}

void TstArtifactory::hostLookupIsBounded()
{
    QFETCH(bool, answers);

    // Starts with no permits, so acquire() blocks until the test releases it. Semaphore and
    // counter are shared with the resolver because a lookup may still be running when this
    // function has moved on.
    auto release = std::make_shared<QSemaphore>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    Artifactory::setHostResolver([answers, release, calls](const QString &) {
        ++*calls;
        if (!answers)
            release->acquire();
        return QList<QHostAddress>();
    });
    DebugCapture debug;
    QElapsedTimer timer;
    timer.start();
    // Returns only after the client has resolved the name or given up, so the time measured around
    // it is what a caller would wait.
    m_client->setDownloadHost(QStringLiteral("https://blackhole.test"));
    const qint64 elapsed = timer.elapsed();

    QVERIFY(m_client->getDownloadIP().isNull());
    // Three numbered attempts are reported in both cases, whether the resolver failed quickly or
    // never came back.
    QCOMPARE(debug.matching(QStringLiteral("Address lookup failed #")),
             QStringList({QStringLiteral("Address lookup failed # 1"),
                          QStringLiteral("Address lookup failed # 2"),
                          QStringLiteral("Address lookup failed # 3")}));
    // The limit covers all three attempts together, including the row in which the resolver is
    // still blocked.
    QVERIFY2(elapsed < 2500, qPrintable(QString::number(elapsed)));
    // A quick failure is asked again for each attempt, which makes 3 calls. A lookup that is still
    // pending is waited for again and not started anew, so it stays at 1.
    QCOMPARE(calls->load(), answers ? 3 : 1);

    // Selected again while the name server still has not answered: no
    // second wait.
    timer.restart();
    m_client->setDownloadHost(QStringLiteral("https://blackhole.test"));
    if (!answers) {
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        // Still the first call: selecting the same host joins the lookup already under way.
        QCOMPARE(calls->load(), 1);
    }
    // More permits than blocked calls, so no resolver stays stuck after the test. The usual
    // resolver is then put back for whatever follows.
    release->release(10);
    resolveServerOnly();
}

void TstArtifactory::downloadServerSelection()
{
    const QSharedPointer<Artifactory::ArtifactoryServer> first = m_client->getDownloadServer();
    QCOMPARE(first->name, QStringLiteral("localhost"));
    QCOMPARE(first->url, m_fixture.serverUrl);

    // The injected resolver knows only localhost, so this host gets no address. It is selected
    // nevertheless.
    m_client->setDownloadHost(QStringLiteral("https://other.test"));
    const QSharedPointer<Artifactory::ArtifactoryServer> custom = m_client->getDownloadServer();
    // The name stays that of the first server although the URL now points elsewhere, so code must
    // not take the name for the current host.
    QCOMPARE(custom->name, QStringLiteral("localhost"));
    QCOMPARE(custom->url, QStringLiteral("https://other.test"));
    QCOMPARE(custom->downloadLimit, quint16(1));
    QCOMPARE(m_client->getDownloadHost(), QStringLiteral("https://other.test"));

    m_client->setDownloadHost(QStringLiteral("https://other.test"));
    // Selecting the same URL again creates a new server object. The old one is kept alive by the
    // local shared pointer, so its address cannot be reused and the comparison is reliable.
    QVERIFY(m_client->getDownloadServer() != custom);
}

void TstArtifactory::downloadLimits_data()
{
    QTest::addColumn<int>("user");
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("debug");

    // Zero from the user counts as 1. Zero from the server sets no restriction; otherwise 0 would
    // be the smaller value and the other message would appear.
    QTest::newRow("user-zero") << 0 << 0 << QString()
                               << QStringLiteral(
                                      "Applying user download setting: 1 simultaneous download(s)");
    // With 4 wanted and 2 allowed, the server's 2 applies and the user is told at INFO level.
    QTest::newRow("server-smaller")
        << 4 << 2
        << QStringLiteral("Applying server download restriction: 2 simultaneous download(s)")
        << QString();
    // Equal values are no restriction: the user's setting is reported, and only at DEBUG level.
    QTest::newRow("server-equal")
        << 3 << 3 << QString()
        << QStringLiteral("Applying user download setting: 3 simultaneous download(s)");
}

void TstArtifactory::downloadLimits()
{
    QFETCH(int, user);
    QFETCH(int, server);
    QFETCH(QString, info);
    QFETCH(QString, debug);

    // Set before the capture begins, so messages from this call cannot disturb the exact
    // comparison below.
    m_client->setUserDownloadCountLimit(quint8(user));
    LogCapture log;
    m_client->setServerDownloadCountLimit(quint8(server));
    // The complete lists are compared, so the message must come once, and the level that expects
    // nothing must stay silent.
    QCOMPARE(log.texts(LOGLEVEL::INFO), info.isEmpty() ? QStringList() : QStringList{info});
    QCOMPARE(log.texts(LOGLEVEL::DEBUG), debug.isEmpty() ? QStringList() : QStringList{debug});
}

void TstArtifactory::downloadUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("joined");

    QTest::newRow("plain") << "https://h:8443"
                           << "/artifactory/a.zip"
                           << "https://h:8443/artifactory/a.zip";
    // Repeated slashes where the parts meet and inside the path shrink to one, while the path of
    // the base and the trailing slash are kept.
    QTest::newRow("base-path-and-slashes") << "https://h/base/"
                                           << "/artifactory//x/"
                                           << "https://h/base/artifactory/x/";
    // From a complete URL only path and query are taken over. Scheme, host and port come from the
    // base, so the request still goes to the configured server.
    QTest::newRow("full-url-keeps-path") << "https://h"
                                         << "http://evil.test:81/repo/f.zip?x=1"
                                         << "https://h/repo/f.zip?x=1";
    QTest::newRow("user-info-kept") << "https://me@h"
                                    << "a"
                                    << "https://me@h/a";
    // Without a usable base the second argument is taken as the whole URL, and its repeated
    // slashes are merged in the same way: "//a///b" gives "/a/b".
    QTest::newRow("invalid-base") << ""
                                  << "https://o//a///b"
                                  << "https://o/a/b";
}

void TstArtifactory::downloadUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, joined);
    QCOMPARE(Artifactory::getDownloadUrl(base, path), joined);
}

// Maps a download status to the program's error number. The numbers 14 and 17 are entries of the
// exit-code table, for an invalid flash file and a failed memory allocation; the other non-zero
// results lie between 60 and 72, outside that table.
void TstArtifactory::errorFromStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("isError");

    QTest::newRow("success") << 504 << 0 << false;
    // Post-processing is a state on the way to success, so like success it gives 0 and is not
    // reported as an error.
    QTest::newRow("post-processing") << 505 << 0 << false;
    QTest::newRow("refused") << 1 << 64 << true;
    QTest::newRow("host-not-found") << 3 << 62 << true;
    QTest::newRow("stalled") << 506 << 66 << true;
    QTest::newRow("cancelled") << 5 << 65 << true;
    QTest::newRow("not-found") << 203 << 63 << true;
    QTest::newRow("authentication") << 204 << 61 << true;
    QTest::newRow("invalid-request") << 401 << 68 << true;
    QTest::newRow("invalid-flash-file") << 402 << 14 << true;
    QTest::newRow("output") << 403 << 72 << true;
    QTest::newRow("memory") << 404 << 17 << true;
    QTest::newRow("integrity") << 405 << 71 << true;
    // Stands for a status without a mapping of its own, which falls back to 60.
    QTest::newRow("unhandled") << 499 << 60 << true;
}

void TstArtifactory::errorFromStatus()
{
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(bool, isError);
    LogCapture log;
    // The return value says whether the status is an error. The message is stored in both cases,
    // but only an error is written to the log.
    QCOMPARE(m_client->setErrorFromDownloadStatus(DownloadManager::DownloadStatus(status),
                                                  QStringLiteral("why"), true),
             isError);
    QCOMPARE(m_client->error(), code);
    QCOMPARE(m_client->errorString(), QStringLiteral("why"));
    QCOMPARE(log.texts(LOGLEVEL::ERROR),
             isError ? QStringList{QStringLiteral("Artifactory NetworkError %1, why").arg(status)}
                     : QStringList());
}

// --- Local paths and downloads ------------------------------------------------------------

void TstArtifactory::localPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("relative");

    QTest::newRow("repository-file")
        << "https://h/artifactory/repo/a/b.zip" << true << "artifactory/repo/a/b.zip";
    // One ".." takes back "artifactory" and the other two climb above the download folder, so the
    // URL has no local path.
    QTest::newRow("escapes") << "https://h/artifactory/../../../etc/passwd" << false << QString();
    // "%2e" is an encoded dot in either letter case, so the path has to be decoded before it is
    // judged.
    QTest::newRow("encoded-escape") << "https://h/a/%2e%2e/%2E%2E/%2e%2e/x" << false << QString();
    // Climbing is allowed as long as the result stays inside: "a" and ".." cancel out, leaving "b
    // c" with the space decoded.
    QTest::newRow("encoded-inside") << "https://h/a/%2e%2e/b%20c" << true << "b c";
    // Here the slashes are encoded too. Split before decoding, "..%2f..%2f..%2fx" would look like
    // a single harmless name.
    QTest::newRow("encoded-slash-escape") << "https://h/a/..%2f..%2f..%2fx" << false << QString();
}

void TstArtifactory::localPath()
{
    QFETCH(QString, url);
    QFETCH(bool, inside);
    QFETCH(QString, relative);
    // Starts with a text of its own, so the test can see that a refusal empties the argument and
    // does not leave the old value in it.
    QString local = QStringLiteral("untouched");
    QCOMPARE(m_client->computeLocalPath(url, local), inside);
    QCOMPARE(local, inside ? m_fixture.downloadDir + QLatin1Char('/') + relative : QString());
}

// Runs the same escaping path through both download functions, as each takes a path from its
// caller.
void TstArtifactory::downloadOutsideFolderRefused_data()
{
    QTest::addColumn<bool>("flashFile");
    QTest::newRow("single-file") << false;
    QTest::newRow("flash-file") << true;
}

void TstArtifactory::downloadOutsideFolderRefused()
{
    QFETCH(bool, flashFile);
    // Decodes to three steps up from a folder only one level deep, which ends two levels above the
    // download folder.
    const QString path = QStringLiteral("/artifactory/%2e%2e/%2e%2e/%2e%2e/x.zip");
    QString local;
    const Artifactory::DownloadResponse response =
        flashFile ? m_client->downloadFlashFile(path, local, DownloadManager::AlwaysDownload, false)
                  : m_client->downloadSingleFile(path, local, DownloadManager::AlwaysDownload,
                                                 false, true, false, LOGLEVEL::INFO);
    QCOMPARE(int(response.status), int(DownloadManager::InvalidRequestError));
    QCOMPARE(m_client->error(), int(Artifactory::ArtifactoryErrorProtocol));
    // The path is judged before anything is sent, so the server sees no request.
    QCOMPARE(m_server.requestCount(), 0);
    // A refused download must not remain in the manager's list either.
    QVERIFY(m_client->getDownloadManager()->getDownloads().isEmpty());
}

// Serves the build information file and the archive next to it, in the same remote folder. Both
// replies carry checksums for the client's integrity check.
void TstArtifactory::serveBuild()
{
    m_server.setRoute(
        "/artifactory/repo/builds/42/build_info.json",
        TestHttpResponse::ok(fixture(QStringLiteral("build_info.json")), "application/json")
            .withChecksums());
    m_server.setRoute("/artifactory/repo/builds/42/flash.zip",
                      TestHttpResponse::ok(fixture(QStringLiteral("flash.zip")), "application/zip")
                          .withChecksums());
}

// The type selects an entry of the build information file. The rows cover a list that also brings
// a file name and a configuration, a single text, and an entry written with a rooted path; they
// lead to the same archive.
void TstArtifactory::flashFileFromBuildInfo_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("flashFileName");
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<bool>("warned");

    QTest::newRow("list-with-names") << "fastboot"
                                     << "flash.json"
                                     << "cfg2" << true;
    QTest::newRow("single-text") << "single" << QString() << QString() << false;
    QTest::newRow("rooted-entry") << "rooted" << QString() << QString() << false;
}

void TstArtifactory::flashFileFromBuildInfo()
{
    QFETCH(QString, type);
    QFETCH(QString, flashFileName);
    QFETCH(QString, configuration);
    QFETCH(bool, warned);

    serveBuild();
    // Board, variant and type together select one entry in the file, so they have to be set before
    // the request.
    m_client->setBoard(QStringLiteral("b1"));
    m_client->setBuildVariant(QStringLiteral("userdebug"));
    m_client->setFlashFileType(type);
    LogCapture log;
    Artifactory::ArtifactoryFlashFileInfo info;
    // Both text arguments are empty, so a file name or configuration found in the result was read
    // from the build information file.
    QVERIFY2(m_client->getFlashFile(QStringLiteral("/artifactory/repo/builds/42/build_info.json"),
                                    QString(), QString(), info, false,
                                    DownloadManager::AlwaysDownload),
             qPrintable(m_client->errorString()));
    QCOMPARE(m_client->error(), 0);
    QCOMPARE(info.remoteFile, QStringLiteral("/artifactory/repo/builds/42/flash.zip"));
    // The local path repeats the remote path below the download folder.
    QCOMPARE(info.localFile,
             m_fixture.downloadDir + QStringLiteral("/artifactory/repo/builds/42/flash.zip"));
    QCOMPARE(info.flashFileName, flashFileName);
    QCOMPARE(info.configuration, configuration);
    // Compares the bytes, so the archive itself was fetched and not only named.
    QCOMPARE(readFile(info.localFile), fixture(QStringLiteral("flash.zip")));
    QCOMPARE(log.contains(LOGLEVEL::WARNING,
                          QStringLiteral("Flash with multiple flash files is not supported")),
             warned);
    QVERIFY(m_client->getDownloadManager()->getDownloads().isEmpty());
}

// The wanted numbers follow the cause: 69 for an option that is missing, 70 for a value that does
// not fit, and 60 for content of an unexpected shape. Nearly every row expects one request,
// because the file has to be read before the choice can fail.
void TstArtifactory::buildInfoFailures_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("flashFileName");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("requests");

    const QString b1 = QStringLiteral("b1");
    const QString ud = QStringLiteral("userdebug");
    QTest::newRow("missing-board")
        << QString() << ud << "fastboot" << QString() << 69 << "Missing --board option" << 1;
    QTest::newRow("unknown-board")
        << "b9" << ud << "fastboot" << QString() << 70 << "Invalid --board option" << 1;
    QTest::newRow("no-variants") << "b2" << ud << "fastboot" << QString() << 60
                                 << "Invalid JSon data (no variants key)" << 1;
    QTest::newRow("variant-not-object")
        << b1 << "user"
        << "fastboot" << QString() << 60 << "Invalid JSon data (Invalid variant format)" << 1;
    QTest::newRow("missing-type") << b1 << ud << QString() << QString() << 69
                                  << "Missing --flashfile-type option" << 1;
    QTest::newRow("unknown-type") << b1 << ud << "zzz" << QString() << 70
                                  << "Invalid --flashfile-type option" << 1;
    QTest::newRow("object-type") << b1 << ud << "object" << QString() << 60
                                 << "Invalid JSon data (Invalid flash file list)" << 1;
    // The path comes out of the downloaded file and not from the user, and it is refused before an
    // archive is requested, so the count stays at 1.
    QTest::newRow("escaping-entry")
        << b1 << ud << "escape" << QString() << 70
        << "Invalid flash file path in build information file (../../x.zip)" << 1;
    // The same climb with encoded dots. The message quotes the entry as it was written, not
    // decoded.
    QTest::newRow("encoded-escape") << b1 << ud << "encoded" << QString() << 70
                                    << "Invalid flash file path in build information file "
                                       "(%2e%2e/%2e%2e/x.zip)"
                                    << 1;
    // The entry names its own build information file, so following it would never end. The client
    // fetches the file once per level and stops at the limit, which is why the limit is also the
    // expected request count.
    QTest::newRow("self-naming") << b1 << ud << "self" << QString() << 70
                                 << "Too many nested build information files"
                                 << Artifactory::ms_kMaxBuildInfoDepth;
    QTest::newRow("four-parts") << b1 << ud << "fourparts" << QString() << 60
                                << "Invalid format of flashfile value in JSON file" << 1;
    // A file name given by the caller contradicts a build information file, which makes its own
    // choice. This shows only after the file has been fetched, hence one request.
    QTest::newRow("name-with-build-info")
        << b1 << ud << "fastboot"
        << "x.json" << 70
        << "Flash file name can't be used with a build info request "
           "(/artifactory/repo/builds/42/build_info.json : x.json)"
        << 1;
}

void TstArtifactory::buildInfoFailures()
{
    QFETCH(QString, board);
    QFETCH(QString, variant);
    QFETCH(QString, type);
    QFETCH(QString, flashFileName);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, requests);

    serveBuild();
    m_client->setBoard(board);
    m_client->setBuildVariant(variant);
    m_client->setFlashFileType(type);
    Artifactory::ArtifactoryFlashFileInfo info;
    QVERIFY(!m_client->getFlashFile(QStringLiteral("/artifactory/repo/builds/42/build_info.json"),
                                    flashFileName, QString(), info, false,
                                    DownloadManager::AlwaysDownload));
    QCOMPARE(m_client->error(), code);
    QCOMPARE(m_client->errorString(), text);
    QCOMPARE(m_server.requestCount(), requests);
    // The result structure must not name a local file after a failure, since a caller could
    // otherwise go on to flash it.
    QVERIFY(info.localFile.isEmpty());
}

// --- Cache status -----------------------------------------------------------------------

QString TstArtifactory::localCopy(const QString &urlPath, const QByteArray &content)
{
    QString local;
    // Asks the client where it would keep this URL, so the copy lies exactly where the cache check
    // looks. An empty string means that the path was refused or the file could not be written;
    // callers check for it.
    if (!m_client->computeLocalPath(m_fixture.serverUrl + urlPath, local))
        return QString();
    return writeFile(local, content) ? local : QString();
}

// A row gives the server's storage reply and the status expected for a local copy that exists.
// UpToDate and OutToDate need a checksum that can be compared; without one the answer is InCache,
// meaning present but of unknown age.
void TstArtifactory::cacheStatus_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QByteArray>("storage");
    QTest::addColumn<int>("storageCode");
    QTest::addColumn<QString>("storagePath");
    QTest::addColumn<int>("status");

    // Has to equal the content that cacheStatus() writes to disk, because the checksums served
    // below are computed from it.
    const QByteArray content = "cached content";
    const QByteArray sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    const QString file = QStringLiteral("/artifactory/other/a.bin");
    // The storage address is the file's own path with "api/storage" inserted after
    // "/artifactory/".
    const QString storage = QStringLiteral("/artifactory/api/storage/other/a.bin");

    // The hex digits arrive in upper case and must still match, so the comparison ignores case.
    QTest::newRow("sha1-upper-case-equal")
        << file << QByteArray(R"({"checksums":{"sha1":")" + sha1.toUpper() + R"("}})") << 200
        << storage << int(CacheManager::UpToDate);
    // The MD5 is right and the SHA-1 is wrong. The answer is OutToDate, so a matching MD5 does not
    // overrule the SHA-1.
    QTest::newRow("sha1-wins-over-md5")
        << file << QByteArray(R"({"checksums":{"sha1":"00","md5":")" + md5 + R"("}})") << 200
        << storage << int(CacheManager::OutToDate);
    // A SHA-1 that is a number and not a text counts as absent, and the MD5 decides.
    QTest::newRow("md5-when-sha1-is-no-text")
        << file << QByteArray(R"({"checksums":{"sha1":7,"md5":")" + md5 + R"("}})") << 200
        << storage << int(CacheManager::UpToDate);
    QTest::newRow("md5-differs") << file << QByteArray(R"({"checksums":{"md5":"ff"}})") << 200
                                 << storage << int(CacheManager::OutToDate);
    QTest::newRow("no-known-checksum") << file << QByteArray(R"({"checksums":{}})") << 200
                                       << storage << int(CacheManager::InCache);
    QTest::newRow("not-json") << file << QByteArray("<html>") << 200 << storage
                              << int(CacheManager::InCache);
    QTest::newRow("no-checksums") << file << QByteArray(R"({"size":3})") << 200 << storage
                                  << int(CacheManager::InCache);
    QTest::newRow("storage-not-found")
        << file << QByteArray() << 404 << storage << int(CacheManager::InCache);
    // The repository's "-local" ending is left out of the storage address, while the rest of the
    // path stays as it is. The next row checks this for a second repository.
    QTest::newRow("staging-repository")
        << QStringLiteral("/artifactory/ombral-absp-staging-local/x/a.bin")
        << QByteArray(R"({"checksums":{"sha1":")" + sha1 + R"("}})") << 200
        << QStringLiteral("/artifactory/api/storage/ombral-absp-staging/x/a.bin")
        << int(CacheManager::UpToDate);
    QTest::newRow("absp-repository")
        << QStringLiteral("/artifactory/ombral-absp-local/x/a.bin")
        << QByteArray(R"({"checksums":{"sha1":")" + sha1 + R"("}})") << 200
        << QStringLiteral("/artifactory/api/storage/ombral-absp/x/a.bin")
        << int(CacheManager::UpToDate);
}

void TstArtifactory::cacheStatus()
{
    QFETCH(QString, urlPath);
    QFETCH(QByteArray, storage);
    QFETCH(int, storageCode);
    QFETCH(QString, storagePath);
    QFETCH(int, status);

    const QString local = localCopy(urlPath, "cached content");
    QVERIFY(!local.isEmpty());
    m_server.setRoute(storagePath.toUtf8(), TestHttpResponse::status(storageCode, storage));
    QString answered;
    QCOMPARE(int(m_client->getCacheStatus(m_fixture.serverUrl + urlPath, false, answered)), status);
    QCOMPARE(answered, local);
    // Exactly one request to the expected address proves both the translated path and that the
    // client did not ask twice.
    QCOMPARE(m_server.requestsTo(storagePath.toUtf8()).size(), 1);
    // The client leaves the server's reply in this file at the top of the download folder.
    QCOMPARE(readFile(m_fixture.downloadDir + QStringLiteral("/file_info.json")), storage);
    // A missing or unreadable storage reply only lowers the certainty of the answer; it must not
    // leave an error behind in the client.
    QCOMPARE(m_client->error(), 0);
}

void TstArtifactory::cacheStatusWithoutRequest()
{
    QString local;
    // No file, no question to the server: the answer is known from the disk alone. The local path
    // is still filled in, so a caller learns where the file would go.
    QCOMPARE(
        m_client->getCacheStatus(m_fixture.serverUrl + "/artifactory/r/none.bin", false, local),
        CacheManager::NotInCache);
    QCOMPARE(local, m_fixture.downloadDir + QStringLiteral("/artifactory/r/none.bin"));

    QVERIFY(!localCopy(QStringLiteral("/artifactory/r/a.bin"), "x").isEmpty());
    // With the check off, a file that exists is reported as InCache without asking for checksums.
    ToolConst::artifactoryIntegrityCheck_ = false;
    QCOMPARE(m_client->getCacheStatus(m_fixture.serverUrl + "/artifactory/r/a.bin", false, local),
             CacheManager::InCache);
    // Switched on again, so that the next case is decided by the foreign host and not by this
    // setting.
    ToolConst::artifactoryIntegrityCheck_ = true;

    // Not below the download server's "/artifactory/".
    QCOMPARE(m_client->getCacheStatus(QStringLiteral("https://elsewhere.test/artifactory/r/a.bin"),
                                      false, local),
             CacheManager::InCache);
    // Counted once at the end, for the three cases together.
    QCOMPARE(m_server.requestCount(), 0);
}

void TstArtifactory::cacheWaitGivesUp_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder") << true;
    QTest::newRow("ignored-file") << false;
}

// The local path exists but never gets a digest: a folder has none, and an ignored file is not
// hashed. The client has to stop waiting and still give an answer.
void TstArtifactory::cacheWaitGivesUp()
{
    QFETCH(bool, folder);
    const QString urlPath = QStringLiteral("/artifactory/other/thing");
    QString local;
    QVERIFY(m_client->computeLocalPath(m_fixture.serverUrl + urlPath, local));
    if (folder) {
        QVERIFY(QDir().mkpath(local));
    } else {
        QVERIFY(writeFile(local, "content"));
        // The hash manager is shared by the tests, so this entry is taken back at the end.
        m_hashManager->addToIgnoreList(local);
    }
    m_server.setRoute("/artifactory/api/storage/other/thing",
                      TestHttpResponse::ok(R"({"checksums":{"sha1":"00"}})", "application/json"));
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    // The server does supply a SHA-1 here, but there is no local digest to hold against it. The
    // answer is therefore InCache and not OutToDate.
    QCOMPARE(m_client->getCacheStatus(m_fixture.serverUrl + urlPath, false, local),
             CacheManager::InCache);
    // An upper bound for the wait, so that a missing digest cannot hang the caller.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(
        log.contains(LOGLEVEL::DEBUG,
                     QStringLiteral("File in cache but its digest cannot be computed (File: %1)")
                         .arg(m_fixture.serverUrl + urlPath)));
    m_hashManager->removeFromIgnoreList(local);
}

// The variant that does not wait. The first call finds no digest, returns false and gives the
// provisional answer InCache; once the digest exists, a second call returns true with the final
// status.
void TstArtifactory::cacheStatusAsync()
{
    const QByteArray content = "async content";
    const QString urlPath = QStringLiteral("/artifactory/other/async.bin");
    const QString local = localCopy(urlPath, content);
    QVERIFY(!local.isEmpty());
    // Forgets a digest that may already exist for the file just written, so the first call really
    // meets the unfinished case.
    m_hashManager->removeFileHash(local);
    m_server.setRoute("/artifactory/api/storage/other/async.bin",
                      TestHttpResponse::ok(
                          R"({"checksums":{"sha1":")" +
                              QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex() +
                              R"("}})",
                          "application/json"));
    const QString url = m_fixture.serverUrl + urlPath;
    // Starts with a value that the first call must overwrite, so the InCache checked below cannot
    // be left over from here.
    CacheManager::CacheStatus status = CacheManager::UpToDate;
    QString answered;
    QVERIFY(!m_client->getCacheStatusAsync(url, false, status, &answered));
    QCOMPARE(status, CacheManager::InCache);
    QCOMPARE(answered, local);
    // While the local digest is missing there is nothing to compare, so the server is not asked
    // yet.
    QCOMPARE(m_server.requestCount(), 0);

    // Keeps the event loop running while it waits, until the digest has been computed or the time
    // limit is reached.
    QTRY_VERIFY(m_hashManager->hasHash(local));
    // The path argument is optional and left out here; the status is still delivered.
    QVERIFY(m_client->getCacheStatusAsync(url, false, status, nullptr));
    QCOMPARE(status, CacheManager::UpToDate);
    QCOMPARE(m_server.requestCount(), 1);
}

void TstArtifactory::downloadUsesUpToDateCopy()
{
    // Differs from what the server would send, so the file's content shows afterwards whether it
    // was fetched.
    const QByteArray cached = "old bytes";
    const QString urlPath = QStringLiteral("/artifactory/other/data.bin");
    const QByteArray sha1 = QCryptographicHash::hash(cached, QCryptographicHash::Sha1).toHex();
    m_server.setRoute(
        "/artifactory/api/storage/other/data.bin",
        TestHttpResponse::ok(R"({"checksums":{"sha1":")" + sha1 + R"("}})", "application/json"));
    m_server.setRoute(urlPath.toUtf8(), TestHttpResponse::ok("new bytes").withChecksums());

    // Up to date: the copy is used, the file is not fetched.
    const QString local = localCopy(urlPath, cached);
    QVERIFY(!local.isEmpty());
    QString target;
    Artifactory::DownloadResponse response =
        m_client->downloadSingleFile(urlPath, target, DownloadManager::UseCacheUnlessOutToDate,
                                     false, true, false, LOGLEVEL::INFO);
    QCOMPARE(int(response.status), int(DownloadManager::DownloadSuccess));
    QCOMPARE(response.statusMessage, QStringLiteral("File already in cache and up to date"));
    QCOMPARE(target, local);
    // Only the storage address was asked; the file's own address received no request.
    QCOMPARE(m_server.requestsTo(urlPath.toUtf8()).size(), 0);
    QCOMPARE(readFile(local), cached);

    // Out to date: fetched again.
    QVERIFY(writeFile(local, "changed locally"));
    // Drops the digest remembered for the old bytes, so the changed content is what gets compared
    // with the server's checksum.
    m_hashManager->removeFileHash(local);
    response =
        m_client->downloadSingleFile(urlPath, target, DownloadManager::UseCacheUnlessOutToDate,
                                     false, true, false, LOGLEVEL::INFO);
    QCOMPARE(int(response.status), int(DownloadManager::DownloadSuccess));
    // The first call made no request for the file, so this one belongs to the second call.
    QCOMPARE(m_server.requestsTo(urlPath.toUtf8()).size(), 1);
    QCOMPARE(readFile(local), QByteArray("new bytes"));
}

QTEST_GUILESS_MAIN(TstArtifactory)
#include "tst_artifactory.moc"
