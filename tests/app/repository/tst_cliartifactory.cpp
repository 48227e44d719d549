// The console's repository road (Cli::initArtifactory and its two slots)
// against the scripted HTTPS server: option checks, authentication with and
// without password prompts, a download by URI through a build information
// file, a property search with several hits, and the progress lines.

#include "tests/app/repository/artifactorytestsupport.h"

#include "app/program/cli.h"
#include "json/jsonobject.h"

#include <QBuffer>

#include <cstdio>
#include <unistd.h>

using namespace ArtifactoryTest;

namespace {

// The user name also appears literally inside kPrompt and in the rows of authentication_data(), so
// the three have to change together.
const QByteArray kUser = "u";
const QByteArray kPassword = "s3cret-pw";
// The test server hands this out in exchange for the right user and password. authentication()
// later expects the client to hold it as its download password, in place of what was typed.
const QByteArray kToken = "TOKEN-9";
const QString kPrompt =
    QStringLiteral("Artifactory authentication ERROR, please enter your password for user \"u\":");

QByteArray basic(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

// Standard input reads `text`, then its end.
bool feedStandardInput(const QByteArray &text)
{
    // The text is written before anything reads from the pipe, so it has to fit in the pipe's
    // buffer. A longer text would block here for good.
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // Closing the write end right after the write gives the reader an end of input once the text
    // is used up. With that end still open, a read past the last line would wait forever.
    const bool written = ::write(fds[1], text.constData(), size_t(text.size())) == text.size();
    ::close(fds[1]);
    // After dup2() descriptor 0 refers to the pipe by itself, so the original read descriptor can
    // be closed without cutting off standard input.
    const bool redirected = ::dup2(fds[0], STDIN_FILENO) >= 0;
    ::close(fds[0]);
    // The end-of-file mark on the C stream is sticky. If an earlier row read to the end, later
    // reads could report the end at once although new text is waiting.
    std::clearerr(stdin);
    return written && redirected;
}

} // namespace

// One HTTPS server and one HashManager serve the whole run, while the fixture and the Cli are
// rebuilt for each test row. A test installs its server answers, fills an ArgParser::Options,
// passes it to the Cli and calls initArtifactory(). It then checks the return code, the captured
// log, the requests the server saw and the options the Cli ended up with.
class TstCliArtifactory final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void refusedCombinations_data();
    void refusedCombinations();
    void authentication_data();
    void authentication();
    void downloadByUri_data();
    void downloadByUri();
    void searchWithSeveralHits_data();
    void searchWithSeveralHits();
    void progressLines();

private:
    void serveAuthentication();
    void serveSearch();
    QString buildUrl(int build) const;

    TestHttpServer m_server;
    std::unique_ptr<HashManager> m_hashManager;
    // Supplies the server URL, the download directory and the client whose state the tests
    // inspect. These are used after init() has set it up.
    Fixture m_fixture;
    // Created after the fixture is set up and destroyed before it is torn down, so the Cli never
    // outlives the fixture.
    std::unique_ptr<Cli> m_cli;
};

void TstCliArtifactory::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    QVERIFY(TestCerts::available());
    QVERIFY(m_server.startHttps());
    m_hashManager = std::make_unique<HashManager>();
    // Names under .invalid are reserved and never resolve in public DNS. The path is repeated as a
    // route in serveSearch(), so both places must stay equal.
    ToolConst::artifactoryConfigFileUrl_ =
        QStringLiteral("https://config.invalid/artifactory/ombral-absp-tl/config/wyx/wyx.json");
}

void TstCliArtifactory::cleanupTestCase()
{
    m_hashManager.reset();
    // The resolver belongs to the class and not to one object, so it is cleared explicitly at the
    // end of the run.
    Artifactory::setHostResolver(nullptr);
}

// Qt Test calls this before each data row, not just once per test function. Clearing the recorded
// requests lets the tests compare request counts from zero.
void TstCliArtifactory::init()
{
    m_server.clearRoutes();
    m_server.clearRequests();
    QVERIFY(m_fixture.setUp(m_server));
    m_cli = std::make_unique<Cli>(nullptr, nullptr);
}

void TstCliArtifactory::cleanup()
{
    m_cli.reset();
    m_fixture.tearDown();
}

void TstCliArtifactory::serveAuthentication()
{
    // The lambda captures nothing and reads file-level constants, so it stays valid after this
    // function returns. Paths other than the password one get no answer from it.
    m_server.setHandler([](const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
        if (request.path != "/artifactory/security/encryptedPassword")
            return std::nullopt;
        if (request.header("Authorization") == basic(kUser, kPassword))
            return TestHttpResponse::ok(kToken, "text/plain");
        return TestHttpResponse::basicChallenge("Artifactory");
    });
}

// The search answer, the file routes, the cache path and the final checks all use this one
// spelling. Build 2 gives the server URL followed by /artifactory/builds-local/b2/flash.zip. The
// server URL must already be known, so call it after init().
QString TstCliArtifactory::buildUrl(int build) const
{
    return m_fixture.serverUrl +
           QStringLiteral("/artifactory/builds-local/b%1/flash.zip").arg(build);
}

void TstCliArtifactory::serveSearch()
{
    const QByteArray server = m_fixture.serverUrl.toUtf8();
    // The configuration names a single query server, "q", whose repository matches the one in
    // buildUrl(). searchWithSeveralHits() expects that name in the written search file.
    m_server.setRoute("/artifactory/ombral-absp-tl/config/wyx/wyx.json",
                      TestHttpResponse::ok(R"({"repo_property": "repo",
                          "query_servers": [{"name": "q", "url": ")" +
                                               server +
                                               R"(", "repo": "builds-local"}],
                          "results_table": [{"column_title": "Build", "property": "build.number"}]})",
                                           "application/json"));
    QVariantList entries;
    // The dates are out of step with the build numbers on purpose: build 2 reads index 1, which is
    // March and the newest. Choosing the first hit, the last hit or the highest number would
    // therefore give the wrong build.
    const QStringList created = {QStringLiteral("2024-01-01T00:00:00Z"),
                                 QStringLiteral("2024-03-01T00:00:00Z"),
                                 QStringLiteral("2024-02-01T00:00:00Z")};
    for (int build = 1; build <= 3; ++build) {
        entries.append(
            QVariantMap{{"downloadUri", buildUrl(build)},
                        {"created", created.at(build - 1)},
                        {"properties", QVariantMap{{"type", "userdebug"},
                                                   {"build.number", QString::number(build)}}}});
    }
    JsonObject answer;
    answer.setValue(QStringLiteral("results"), entries);
    QBuffer text;
    QVERIFY(answer.saveToDevice(text));
    m_server.setRoute("/artifactory/api/search/prop",
                      TestHttpResponse::ok(text.data(), "application/json"));
    // All three archives can be fetched, so picking a wrong build shows up in the request counts
    // and not as a missing file.
    for (int build = 1; build <= 3; ++build)
        m_server.setRoute(
            QUrl(buildUrl(build)).path().toUtf8(),
            TestHttpResponse::ok(fixture(QStringLiteral("flash.zip")), "application/zip")
                .withChecksums());
}

// --- Options ---------------------------------------------------------------------------

void TstCliArtifactory::refusedCombinations_data()
{
    // Three of the four combinations of URI and search are covered. The fourth, a URI alone, is
    // the valid one and is exercised by downloadByUri().
    QTest::addColumn<bool>("withUri");
    QTest::addColumn<bool>("search");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");

    QTest::newRow("uri-and-search")
        << true << true << 70 << "Cannot download a specific file and search for another one";
    QTest::newRow("neither") << false << false << 69
                             << "Artifactory request invoked without --uri nor --search";
    QTest::newRow("search-without-property")
        << false << true << 69
        << "Nothing to search. Please use one (or more) --property option to specify the search";
}

void TstCliArtifactory::refusedCombinations()
{
    QFETCH(bool, withUri);
    QFETCH(bool, search);
    QFETCH(int, code);
    QFETCH(QString, error);

    ArgParser::Options options;
    if (withUri)
        options.uri = m_fixture.serverUrl + QStringLiteral("/artifactory/repo/a.zip");
    options.search = search;
    m_cli->setOptions(options);
    LogCapture log;
    QCOMPARE(m_cli->initArtifactory(), code);
    // Comparing the whole list demands exactly one error line, so a second message would fail the
    // test as well.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{error});
    // The refusal has to come before any network traffic.
    QCOMPARE(m_server.requestCount(), 0);
}

void TstCliArtifactory::authentication_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("requests");

    // The right password waits on standard input, yet the row must fail with no prompt. This shows
    // that a non-interactive run does not read it.
    QTest::newRow("non-interactive-wrong-password")
        << "u"
        << "wrong" << false << QByteArray("s3cret-pw\n") << 61 << 0 << 1;
    // The password from the options costs one request and each of the three prompts one more,
    // which makes four. The fourth typed line is correct, so a run that prompted once too often
    // would succeed and break the expected code.
    QTest::newRow("interactive-three-wrong-prompts")
        << "u"
        << "wrong" << true << QByteArray("bad1\nbad2\nbad3\ns3cret-pw\n") << 61 << 3 << 4;
    QTest::newRow("interactive-right-on-prompt")
        << "u"
        << "wrong" << true << QByteArray("s3cret-pw\n") << 0 << 1 << 2;
    QTest::newRow("right-password") << "u"
                                    << "s3cret-pw" << false << QByteArray() << 0 << 0 << 1;
    // Without a user name nothing is asked and nothing is sent, even in interactive mode.
    QTest::newRow("no-user-name") << QString() << QString() << true << QByteArray("x\n") << 61 << 0
                                  << 0;
}

void TstCliArtifactory::authentication()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, interactive);
    QFETCH(QByteArray, typed);
    QFETCH(int, code);
    QFETCH(int, prompts);
    QFETCH(int, requests);

    serveAuthentication();
    // Standard input must be replaced before initArtifactory() runs, because the prompts read from
    // it. An empty text makes the input end immediately.
    QVERIFY(feedStandardInput(typed));
    ArgParser::Options options;
    options.auth = true;
    options.checkAuth = true;
    options.interactive = interactive;
    options.user = user;
    options.password = password;
    // No route serves this file. In the right-password row the expected single request is the one
    // for the token, so checking the login must not start the download.
    options.uri = m_fixture.serverUrl + QStringLiteral("/artifactory/repo/a.zip");
    m_cli->setOptions(options);
    LogCapture log;
    QCOMPARE(m_cli->initArtifactory(), code);
    QCOMPARE(log.count(LOGLEVEL::INFO, kPrompt), prompts);
    QCOMPARE(m_server.requestCount(), requests);
    if (code == 0) {
        QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("Artifactory authentication OK")));
        QCOMPARE(m_fixture.client->getDownloadPassword(), QString::fromLatin1(kToken));
    } else if (user.isEmpty()) {
        QVERIFY(
            log.contains(LOGLEVEL::ERROR, QStringLiteral("Please provide a valid USER_ID with the "
                                                         "--auth [user_id]:[passwd] option")));
    } else {
        // The return code is the client's own error number, and the log carries the client's text
        // behind a fixed prefix.
        QCOMPARE(m_fixture.client->error(), code);
        QVERIFY(log.contains(LOGLEVEL::ERROR,
                             QStringLiteral("Artifactory: ") + m_fixture.client->errorString()));
    }
}

// --- Downloads -----------------------------------------------------------------------------

void TstCliArtifactory::downloadByUri_data()
{
    // An empty user configuration is expected to become "cfg2", which nothing in the options
    // mentions, so it has to come from the served files. A value given by the user must survive
    // unchanged.
    QTest::addColumn<QString>("userConfiguration");
    QTest::addColumn<QString>("configuration");
    QTest::newRow("from-build-info") << QString() << "cfg2";
    QTest::newRow("user-option-wins") << "mine"
                                      << "mine";
}

void TstCliArtifactory::downloadByUri()
{
    QFETCH(QString, userConfiguration);
    QFETCH(QString, configuration);

    // The options name the build information file alone. The archive beside it is routed too,
    // because the Cli has to find and fetch it by itself.
    m_server.setRoute(
        "/artifactory/repo/builds/42/build_info.json",
        TestHttpResponse::ok(fixture(QStringLiteral("build_info.json")), "application/json"));
    m_server.setRoute(
        "/artifactory/repo/builds/42/flash.zip",
        TestHttpResponse::ok(fixture(QStringLiteral("flash.zip")), "application/zip"));
    ArgParser::Options options;
    options.uri =
        m_fixture.serverUrl + QStringLiteral("/artifactory/repo/builds/42/build_info.json");
    options.board = QStringLiteral("b1");
    options.buildVariant = QStringLiteral("userdebug");
    options.flashFileType = QStringLiteral("fastboot");
    options.configuration = userConfiguration;
    m_cli->setOptions(options);
    QCOMPARE(m_cli->initArtifactory(), 0);
    // The local path repeats the URL path below the download directory, and the flash file is the
    // archive, not the JSON file the URI pointed to.
    QCOMPARE(m_cli->getOptions().flashFile,
             m_fixture.downloadDir + QStringLiteral("/artifactory/repo/builds/42/flash.zip"));
    QCOMPARE(m_cli->getOptions().flashFileName, QStringLiteral("flash.json"));
    QCOMPARE(m_cli->getOptions().configuration, configuration);
}

void TstCliArtifactory::searchWithSeveralHits_data()
{
    QTest::addColumn<bool>("latest");
    QTest::addColumn<int>("code");
    QTest::newRow("use-latest-published") << true << 0;
    QTest::newRow("several-without-latest") << false << 74;
}

void TstCliArtifactory::searchWithSeveralHits()
{
    QFETCH(bool, latest);
    QFETCH(int, code);

    serveSearch();
    // One hit is in the cache already.
    QString cached;
    // The client itself tells where build 1 would be stored, so the file placed there before the
    // search counts as already downloaded.
    QVERIFY(m_fixture.client->computeLocalPath(buildUrl(1), cached));
    QVERIFY(writeFile(cached, fixture(QStringLiteral("flash.zip"))));

    // The result file goes beside the download directory, outside the tree that holds the cached
    // archives.
    const QString output = m_fixture.downloadDir + QStringLiteral("/../search.json");
    ArgParser::Options options;
    options.search = true;
    options.properties = QStringList{QStringLiteral("type=userdebug")};
    options.useLatestPublished = latest;
    options.searchOutput = output;
    m_cli->setOptions(options);
    LogCapture log;
    QCOMPARE(m_cli->initArtifactory(), code);

    JsonObject written;
    // The result file is checked before the two cases part, since it must be written even when the
    // call returns 74.
    QVERIFY(written.loadFile(output));
    QVariantMap search;
    QCOMPARE(written.getMap(QStringLiteral("search"), search), 0);
    QCOMPARE(search.value("servers").toStringList(), QStringList{"q"});
    QCOMPARE(search.value("query").toStringList(), QStringList{"type=userdebug"});
    // A missing key would also read as false, so the row with latest set is the one that proves
    // the key is present.
    QCOMPARE(search.value("useLastestPublished").toBool(), latest);
    QVariantList results;
    QCOMPARE(written.getList(QStringLiteral("results"), results), 0);

    if (latest) {
        QVERIFY(
            log.contains(LOGLEVEL::INFO, QStringLiteral("3 builds found... Using latest one.")));
        // The newest build, and only that one, is fetched.
        QCOMPARE(m_server.requestsTo("/artifactory/builds-local/b2/flash.zip").size(), 1);
        QCOMPARE(m_server.requestsTo("/artifactory/builds-local/b3/flash.zip").size(), 0);
        QString local;
        QVERIFY(m_fixture.client->computeLocalPath(buildUrl(2), local));
        QCOMPARE(m_cli->getOptions().flashFile, local);
        // Three builds were found, but with the latest one chosen the file lists that build alone.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().toMap().value("downloadUri").toString(), buildUrl(2));
        return;
    }
    QVERIFY(log.contains(LOGLEVEL::ERROR, QStringLiteral("Zero or more than one build found.")));
    QCOMPARE(results.size(), 3);
    QStringList local;
    for (const QVariant &result : std::as_const(results))
        local.append(result.toMap().value("localFile").toString());
    // The results keep the order of the server's answer, and just build 1 has a local file. A null
    // and an empty QString compare equal, so a missing entry and an empty one both match.
    QCOMPARE(local, QStringList({cached, QString(), QString()}));
    // With several candidates left, no flash file may be selected.
    QVERIFY(m_cli->getOptions().flashFile.isEmpty());
}

void TstCliArtifactory::progressLines()
{
    ArgParser::Options options;
    m_cli->setOptions(options);
    LogCapture log;
    // Of 100 bytes, 1 and 4 stay silent and 5 gives the first line. 7 is just 2 points further and
    // is skipped, 11 is 6 further and is logged, 12 is skipped, and 100 is logged.
    for (quint64 received : {1, 4, 5, 7, 11, 12, 100})
        m_cli->onDownloadProgress(received, 100, 0, 2);
    // A total of zero must neither divide by zero nor add a line, which the exact list below
    // confirms.
    m_cli->onDownloadProgress(50, 0, 0, 2);
    QCOMPARE(log.texts(LOGLEVEL::INFO), QStringList({"Downloading 5% (2 files remaining on 2)",
                                                     "Downloading 11% (2 files remaining on 2)",
                                                     "Downloading 100% (2 files remaining on 2)"}));
}

// The macro supplies main() with a QCoreApplication, so no display is needed. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstCliArtifactory)
#include "tst_cliartifactory.moc"
