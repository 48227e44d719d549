// The repository client's server configuration file and its build search,
// synchronous and queued on the search pool, against the scripted HTTPS server.

#include "tests/app/repository/artifactorytestsupport.h"

#include "core/runtime/hostfunctions.h"

#include <QElapsedTimer>
#include <QMetaObject>

using namespace ArtifactoryTest;

namespace {

// Used twice: initTestCase appends it to the configuration URL, and the tests route and count
// requests by it. Both uses must stay the same string, or the client's request would match no
// route.
const QByteArray kConfigPath = "/artifactory/ombral-absp-tl/config/wyx/wyx.json";
const QByteArray kSearchPath = "/artifactory/api/search/prop";

// What the callback of one queued search saw.
struct Outcome
{
    // Guards the fields below. recordOutcome writes them under it, and the tests poll them through
    // callsOf while the search is still in progress.
    QMutex lock;
    // A count rather than a flag, so that a callback made twice, or one made for a search that was
    // taken back, shows up in the comparison.
    int calls = 0;
    bool success = false;
    bool cancelled = false;
    QStringList names;
};

// The userData given to the Search constructor must point to an Outcome, because the cast is
// unchecked. That Outcome is a local of the test, so it has to stay alive until the search has
// called back. Only the names are copied out; the result list itself is not kept.
void recordOutcome(const Artifactory::Search *, const Artifactory::BuildsList &results,
                   bool success, bool cancelled, void *userData)
{
    auto *outcome = static_cast<Outcome *>(userData);
    QMutexLocker locker(&outcome->lock);
    // Changed under the same lock as the other fields, so a test that has seen 1 here and then
    // takes the lock reads a complete outcome, not a half-written one.
    ++outcome->calls;
    outcome->success = success;
    outcome->cancelled = cancelled;
    outcome->names.clear();
    for (const Artifactory::BuildInfo &build : results)
        outcome->names.append(build.name);
}

// Takes the lock just for the read, which makes it usable inside a polling QTRY macro. The caller
// must not hold the lock already: QMutex is not recursive, so the call would deadlock.
int callsOf(Outcome &outcome)
{
    QMutexLocker locker(&outcome.lock);
    return outcome.calls;
}

// Keeps the order of the results, so comparing against a list of names checks the sequence as well
// as the content.
QStringList names(const Artifactory::BuildsList &results)
{
    QStringList list;
    for (const Artifactory::BuildInfo &build : results)
        list.append(build.name);
    return list;
}

} // namespace

// QtTest runs init and cleanup around each test function and each data row, so every case gets a
// newly set up fixture and client. The HTTPS server and the hash manager are shared by the whole
// run. Most cases script the server first, then load the configuration, and take the branch and
// build type to search for from what was loaded.
class TstArtifactorySearch final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void configurationLoads();
    void configurationFailures_data();
    void configurationFailures();
    void nearestServer();
    void searchQuery_data();
    void searchQuery();
    void searchByBranchAndType();
    void searchByCustomProperty();
    void answerFileStaysInDownloadFolder();
    void searchEdgeCases_data();
    void searchEdgeCases();
    void queuedSearch();
    void cancelRunningSearch();
    void cancelQueuedSearch();

private:
    // Needs a fixture that is set up, since the text to insert is the fixture's server URL.
    QByteArray withServer(const QByteArray &text) const;
    void serveConfiguration();
    // The "eu" query server (repository builds-local) answers the fixture,
    // the "us" one fails.
    void serveSearch(int delayMs = 0);

    TestHttpServer m_server;
    // Created in initTestCase and released in cleanupTestCase, so it outlives the client of each
    // single test.
    std::unique_ptr<HashManager> m_hashManager;
    Fixture m_fixture;
    // Borrowed from m_fixture, which owns the client. Valid only between init and cleanup.
    Artifactory *m_client = nullptr;
};

void TstArtifactorySearch::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    // A failed check in initTestCase makes QtTest skip the test functions, so a machine without
    // usable certificates gives one clear failure instead of one per test.
    QVERIFY(TestCerts::available());
    QVERIFY(m_server.startHttps());
    m_hashManager = std::make_unique<HashManager>();
    // Hosts under .invalid never resolve in DNS, so the configuration can only be loaded when the
    // request is led to the test server. The path is what the server's route matches.
    ToolConst::artifactoryConfigFileUrl_ =
        QStringLiteral("https://config.invalid") + QString::fromLatin1(kConfigPath);
}

void TstArtifactorySearch::cleanupTestCase()
{
    m_hashManager.reset();
    // The resolver is static state of Artifactory and not part of a client, so it does not go away
    // with the fixture.
    Artifactory::setHostResolver(nullptr);
}

void TstArtifactorySearch::init()
{
    // The server is shared by all tests. Without this, request counts such as the 2 expected in
    // searchByCustomProperty would include requests of earlier cases, and an old search handler
    // could still answer.
    m_server.clearRoutes();
    m_server.clearRequests();
    QVERIFY(m_fixture.setUp(m_server));
    m_client = m_fixture.client.get();
}

void TstArtifactorySearch::cleanup()
{
    // Dropped before the fixture is torn down, so the pointer never refers to a destroyed client.
    m_client = nullptr;
    m_fixture.tearDown();
}

QByteArray TstArtifactorySearch::withServer(const QByteArray &text) const
{
    QByteArray result = text;
    // replace() edits the local copy in place and substitutes every occurrence, so one fixture
    // file can name the server in several URLs.
    return result.replace("@SERVER@", m_fixture.serverUrl.toUtf8());
}

void TstArtifactorySearch::serveConfiguration()
{
    m_server.setRoute(
        kConfigPath,
        TestHttpResponse::ok(withServer(fixture(QStringLiteral("wyx.json"))), "application/json")
            .withChecksums());
}

void TstArtifactorySearch::serveSearch(int delayMs)
{
    // Read once here and captured by value: the handler runs when a request arrives, long after
    // this function has returned.
    const QByteArray answer = withServer(fixture(QStringLiteral("search_results.json")));
    m_server.setHandler(
        [answer, delayMs](const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
            // No answer from the handler leaves the request to the fixed routes. That is why the
            // configuration can still be loaded after serveSearch() has been called.
            if (request.path != kSearchPath)
                return std::nullopt;
            // Both query servers are this one test server, so only the query tells them apart.
            // "repo=builds-local&branch=main2" comes from "eu" and gets the fixture;
            // "branch=main2" comes from "us" and gets a 500. The delay applies to the "eu" answer
            // alone.
            if (!request.query.startsWith("repo=builds-local"))
                return TestHttpResponse::status(500, "down");
            return TestHttpResponse::ok(answer, "application/json").delayHeaders(delayMs);
        });
}

// --- Server configuration ------------------------------------------------------------

void TstArtifactorySearch::configurationLoads()
{
    serveConfiguration();
    LogCapture log;
    // With false no download server is chosen, which the check for "localhost" further down relies
    // on. nearestServer() covers true.
    const Artifactory::ConfigStruct config = m_client->getConfig(false);
    QCOMPARE(m_server.requestsTo(kConfigPath).size(), 1);
    QCOMPARE(m_client->error(), 0);

    QCOMPARE(config.flashInfoProperty, QStringLiteral("flash_info"));
    QCOMPARE(config.repoProperty, QStringLiteral("repo"));
    QCOMPARE(config.ownerProperty, QStringLiteral("owner"));
    QCOMPARE(config.virtualRepositories, QStringList({"ombral-absp", "builds"}));
    QCOMPARE(config.branches.keys(), QStringList({"legacy", "main"}));
    // The last entry of a name wins.
    QCOMPARE(config.branches.value("main").toMap().value("query").toString(),
             QStringLiteral("branch=main2"));
    // "nowhere" and "noquery" are the build types that searchEdgeCases() depends on.
    QCOMPARE(config.buildTypes.keys(), QStringList({"noquery", "nowhere", "userdebug"}));
    QCOMPARE(config.customProperties.keys(), QStringList({"by build"}));
    // A list of pairs, not a map, so the column order counts. A column without a property is kept,
    // with an empty string in its place.
    const QList<QPair<QString, QString>> columns = {
        {"Branch", "branch"}, {"Build", "build.number"}, {"Untitled", ""}};
    QCOMPARE(config.resultsTable, columns);

    const QString server = m_fixture.serverUrl;
    // The keys come sorted, not in file order: "-x", "big", "localhost", "none". nearestServer()
    // relies on the same order when it expects "big" to be the first usable server.
    QCOMPARE(
        config.downloadServers.keys(),
        QStringList({"https://-x.invalid", "https://big.invalid", server, "https://none.invalid"}));
    // The first entry of a URL wins; a limit above 65535 counts as none.
    QCOMPARE(config.downloadServers.value(server)->name, QStringLiteral("main"));
    QCOMPARE(config.downloadServers.value(server)->downloadLimit, quint16(4));
    QCOMPARE(config.downloadServers.value("https://big.invalid")->downloadLimit, quint16(0));
    QCOMPARE(config.downloadServers.value("https://none.invalid")->downloadLimit, quint16(0));
    // Five lines against the four keys above, so this is not the number of servers that were kept.
    QCOMPARE(log.count(LOGLEVEL::DEBUG, QStringLiteral("Artifactory download servers: {")), 5);

    // The URL with a trailing slash and the one without are separate keys. This is how a single
    // test server plays two query servers, and why a search over both makes two requests.
    QCOMPARE(config.queryServers.keys(),
             QStringList({"https://asia.invalid", server, server + "/"}));
    QCOMPARE(config.queryServers.value(server + "/")->name, QStringLiteral("eu"));
    QCOMPARE(config.queryServers.value(server + "/")->repo, QStringLiteral("builds-local"));
    for (const auto &entry : config.queryServers)
        QCOMPARE(entry->downloadLimit, quint16(1));
    QVERIFY(
        log.contains(LOGLEVEL::DEBUG,
                     QStringLiteral("Virtual Artifactory repositories: {ombral-absp, builds}")));

    // A configured URL becomes the configured entry; the current one is kept
    // until then.
    QCOMPARE(m_client->getDownloadServer()->name, QStringLiteral("localhost"));
    m_client->setDownloadHost(server);
    // The map holds pointers, so this asks for the very entry of the configuration, not for an
    // equal copy.
    QCOMPARE(m_client->getDownloadServer(), config.downloadServers.value(server));

    // Loaded again after the server dropped a custom property.
    QByteArray changed = withServer(fixture(QStringLiteral("wyx.json")));
    changed.replace("\"by build\"", "\"other\"");
    m_server.setRoute(kConfigPath, TestHttpResponse::ok(changed, "application/json"));
    // Exactly one key is expected: a reload replaces the earlier properties. Merging them would
    // leave "by build" next to "other".
    QCOMPARE(m_client->getConfig(false).customProperties.keys(), QStringList({"other"}));
}

void TstArtifactorySearch::configurationFailures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");
    // Part of the message that must be logged as an error exactly once.
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("errorNumber");

    QTest::newRow("not-found") << 404 << QByteArray()
                               << QStringLiteral("Artifactory download failed: ")
                               << int(Artifactory::ArtifactoryErrorNotFound);
    QTest::newRow("not-json") << 200 << QByteArray("{oops")
                              << QStringLiteral("Cannot parse JSon data")
                              << int(Artifactory::ArtifactoryErrorUnknown);
    // Valid JSON, but with an array at the top level. It has to end in the same message and error
    // number as text that cannot be parsed.
    QTest::newRow("not-an-object")
        << 200 << QByteArray("[1, 2]") << QStringLiteral("Cannot parse JSon data")
        << int(Artifactory::ArtifactoryErrorUnknown);
}

void TstArtifactorySearch::configurationFailures()
{
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(int, errorNumber);

    // An earlier good load, and a stale local copy, are both forgotten.
    serveConfiguration();
    // Proves that there was something to forget. Without it the isEmpty() checks below would also
    // pass if no configuration had ever been loaded.
    QVERIFY(!m_client->getConfig(false).queryServers.isEmpty());
    // The content is a valid, empty JSON object. A client that fell back to this file after a
    // failed download would parse it and log no error.
    QVERIFY(writeFile(m_fixture.downloadDir + QStringLiteral("/wyx.json"), "{}"));

    m_server.setRoute(kConfigPath, TestHttpResponse::status(code, body));
    LogCapture log;
    const Artifactory::ConfigStruct config = m_client->getConfig(false);
    QVERIFY(config.queryServers.isEmpty());
    QVERIFY(config.downloadServers.isEmpty());
    QVERIFY(config.branches.isEmpty());
    QVERIFY(config.repoProperty.isEmpty());
    // The configuration stored in the client has to be cleared too, not just the returned one.
    QVERIFY(m_client->config().buildTypes.isEmpty());
    QCOMPARE(log.count(LOGLEVEL::ERROR, error), 1);
    QCOMPARE(m_client->error(), errorNumber);
    // Checked for the failed download only. The rows with code 200 do deliver a body, so the test
    // makes no demand on the file there.
    if (code != 200)
        QVERIFY(!QFileInfo::exists(m_fixture.downloadDir + QStringLiteral("/wyx.json")));
}

void TstArtifactorySearch::nearestServer()
{
    serveConfiguration();
    QTemporaryDir tools;
    const QString pingLog = tools.filePath(QStringLiteral("ping.log"));
    const QString ping = tools.filePath(QStringLiteral("ping"));
    // Stands in for the real ping: it appends its arguments to the log and exits with 1, so each
    // server counts as not answering and no network traffic is needed. The log then shows which
    // hosts were tried.
    QVERIFY(writeFile(ping, "#!/bin/sh\necho \"$@\" >> '" + pingLog.toUtf8() + "'\nexit 1\n"));
    // The script can only be started with the execute bit set.
    QVERIFY(QFile::setPermissions(ping, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The ping program is global to the process, so it must be put back for the tests that follow.
    const QString previousPing = HostFunctions::pingProgram();
    HostFunctions::setPingProgram(ping);

    // A favourite that is configured is used without a ping.
    ToolConst::artifactoryFavoriteServer_ = QStringLiteral("https://none.invalid");
    LogCapture log;
    m_client->getConfig(true);
    QVERIFY(
        log.contains(LOGLEVEL::WARNING,
                     QStringLiteral("Using favorite Artifactory server https://none.invalid set "
                                    "from settings")));
    QCOMPARE(m_client->getDownloadHost(), QStringLiteral("https://none.invalid"));
    // The script creates the log on its first run, so a missing file means that it was never
    // started.
    QVERIFY(!QFileInfo::exists(pingLog));

    // Otherwise the servers are pinged; a host that is no host name is not.
    ToolConst::artifactoryFavoriteServer_ = QString();
    // Leaves the favourite chosen above, so the second pass does not start from that server.
    m_client->setDownloadHost(m_fixture.serverUrl);
    log.clear();
    m_client->getConfig(true);
    // Put back before the results are checked, because a failing QVERIFY returns from the function
    // at once.
    HostFunctions::setPingProgram(previousPing);
    const QString pinged = QString::fromUtf8(readFile(pingLog));
    QVERIFY2(pinged.contains(QStringLiteral("big.invalid")), qPrintable(pinged));
    QVERIFY2(pinged.contains(QStringLiteral("localhost")), qPrintable(pinged));
    // A host starting with a hyphen would be read by ping as an option instead of a destination.
    QVERIFY2(!pinged.contains(QStringLiteral("-x.invalid")), qPrintable(pinged));
    QVERIFY(
        log.contains(LOGLEVEL::WARNING,
                     QStringLiteral("Ignoring Artifactory server https://-x.invalid: its host is "
                                    "no host name or address")));
    // Nobody answered: the first of the pinged servers.
    QVERIFY(log.contains(LOGLEVEL::INFO,
                         QStringLiteral("Using nearest Artifactory server https://big.invalid")));
    // "-x.invalid" sorts first but is ignored, which leaves "big.invalid" as the first one pinged.
    QCOMPARE(m_client->getDownloadHost(), QStringLiteral("https://big.invalid"));
}

// --- Build search ---------------------------------------------------------------------------

void TstArtifactorySearch::searchQuery_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QVariant>("branch");
    QTest::addColumn<QVariant>("buildType");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("query");

    // The "query" of a branch or build type may be a single string or a list of terms. The rows
    // expect both forms to be joined with "&", the branch before the type.
    const QVariantMap branch{{"query", "branch=main"}};
    const QVariantMap type{{"query", QVariantList{"type=user", "os=android"}}};
    QTest::newRow("trailing-slash")
        << "https://s/"
        << "builds-local" << QVariant(branch) << QVariant(type) << QString()
        << "https://s/artifactory/api/search/prop?repo=builds-local&"
           "branch=main&type=user&os=android";
    // An empty repository leaves out the whole "repo=" term, not just its value.
    QTest::newRow("no-trailing-slash")
        << "https://s" << QString() << QVariant(branch) << QVariant(type) << QString()
        << "https://s/artifactory/api/search/prop?branch=main&"
           "type=user&os=android";
    // With no terms at all the computation still succeeds, and the URL ends in a bare "?".
    QTest::newRow("nothing") << "https://s" << QString() << QVariant() << QVariant() << QString()
                             << "https://s/artifactory/api/search/prop?";
    // The custom term takes the place of the branch and type terms; the repository term stays in
    // front.
    QTest::newRow("custom-replaces-terms")
        << "https://s"
        << "r" << QVariant(branch) << QVariant(type) << "prop=val"
        << "https://s/artifactory/api/search/prop?repo=r&prop=val";
    // Only the first "=" of a custom term separates name and value. "build name=a b&c=d#e" becomes
    // the name "build%20name" and the value "a%20b%26c%3Dd%23e", so the "&", "=" and "#" inside
    // the value cannot start a new term or a fragment.
    QTest::newRow("terms-are-encoded")
        << "https://s"
        << "x&y" << QVariant() << QVariant() << "build name=a b&c=d#e"
        << "https://s/artifactory/api/search/prop?repo=x%26y&"
           "build%20name=a%20b%26c%3Dd%23e";
    // Commas and asterisks must reach the server unencoded, here as "a,b*".
    QTest::newRow("value-lists-stay")
        << "https://s" << QString() << QVariant(QVariantMap{{"query", "branch=a,b*"}}) << QVariant()
        << QString() << "https://s/artifactory/api/search/prop?branch=a,b*";
}

void TstArtifactorySearch::searchQuery()
{
    QFETCH(QString, server);
    QFETCH(QString, repository);
    QFETCH(QVariant, branch);
    QFETCH(QVariant, buildType);
    QFETCH(QString, custom);
    QFETCH(QString, query);

    // Loaded first so that the query is built with the fixture's property names, among them "repo"
    // for the repository.
    serveConfiguration();
    m_client->getConfig(false);
    QString computed;
    QVERIFY(m_client->computeArtifactorySearchQuery(server, repository, branch, buildType, custom,
                                                    computed));
    QCOMPARE(computed, query);
}

void TstArtifactorySearch::searchByBranchAndType()
{
    serveConfiguration();
    serveSearch();
    const Artifactory::ConfigStruct config = m_client->getConfig(false);
    LogCapture log;
    Artifactory::BuildsList results;
    // Succeeds although "us" answers 500: builds from one server are enough.
    QVERIFY(m_client->getBuilds(config.branches.value("main"), config.buildTypes.value("userdebug"),
                                QString(), results));
    QCOMPARE(names(results), QStringList({"main 42", "build43"}));
    QCOMPARE(results.at(0).created, quint32(1709287200));
    QCOMPARE(results.at(1).created, quint32(0xFFFFFFFFu));
    QCOMPARE(results.at(0).entry.toMap().value("downloadUri").toString(),
             m_fixture.serverUrl + "/artifactory/builds-local/main/42/build_info.json");

    // One request per selected server: "eu" with its repository, "us" without.
    QList<QByteArray> queries;
    for (const TestHttpRequest &request : m_server.requestsTo(kSearchPath))
        queries.append(request.query);
    // The two requests may arrive in either order. Sorting puts "branch=..." before "repo=...", as
    // in the expected list.
    std::sort(queries.begin(), queries.end());
    QCOMPARE(queries,
             QList<QByteArray>({"branch=main2&type=userdebug&os=android",
                                "repo=builds-local&branch=main2&type=userdebug&os=android"}));
    // The third query server is left out for this branch and type, so its unresolvable host causes
    // no error here. searchByCustomProperty() does reach it.
    QVERIFY(log.contains(LOGLEVEL::DEBUG, QStringLiteral("asia server skipped")));
    QCOMPARE(log.count(LOGLEVEL::WARNING, QStringLiteral("Fail to retreive builds from localhost")),
             1);
    // The fixture spells it "LaTeSt", so the match has to ignore case.
    QVERIFY(log.contains(LOGLEVEL::TRACE,
                         QStringLiteral("Ignoring artifactory LATEST build (uri=") +
                             m_fixture.serverUrl +
                             "/artifactory/builds-local/main/LaTeSt/build_info.json)"));
    QVERIFY(log.contains(LOGLEVEL::TRACE, QStringLiteral("Ignoring artifactory build because of "
                                                         "missing property (prop_name=os)")));
    // The answer is stored under the name of the query server, "eu", which makes that name part of
    // a path; see answerFileStaysInDownloadFolder().
    QVERIFY(QFileInfo::exists(m_fixture.downloadDir + QStringLiteral("/results_eu.json")));
    // No download may be left listed in the manager once the search has returned.
    QVERIFY(m_client->getDownloadManager()->getDownloads().isEmpty());
}

void TstArtifactorySearch::searchByCustomProperty()
{
    serveConfiguration();
    serveSearch();
    m_client->getConfig(false);
    LogCapture log;
    Artifactory::BuildsList results;
    QVERIFY(
        m_client->getBuilds(QVariant(), QVariant(), QStringLiteral("build.number=42"), results));
    // The server sends the same fixture whatever the query says, so the difference from
    // searchByBranchAndType(), "main 46" in and "build43" out, comes from the client's own
    // filtering of the answer.
    QCOMPARE(names(results), QStringList({"main 42", "main 46"}));
    QCOMPARE(results.at(1).created, quint32(1709370000));
    // Every query server is asked; one does not resolve.
    QCOMPARE(m_server.requestsTo(kSearchPath).size(), 2);
    // The host that cannot be resolved is logged as an error, yet the search as a whole still
    // succeeds.
    QVERIFY(log.contains(LOGLEVEL::ERROR, QStringLiteral("Host asia.invalid not found")));
    for (const TestHttpRequest &request : m_server.requestsTo(kSearchPath))
        QVERIFY(request.query.endsWith("build.number=42"));
}

void TstArtifactorySearch::answerFileStaysInDownloadFolder()
{
    // A query server's name from the configuration becomes part of a file name.
    const QByteArray config =
        R"({"repo_property": "repo", "query_servers": [{"name": "../../../escaped/x", "url": ")" +
        m_fixture.serverUrl.toUtf8() + R"(", "repo": "builds-local"}]})";
    m_server.setRoute(kConfigPath, TestHttpResponse::ok(config, "application/json"));
    serveSearch();
    m_client->getConfig(false);
    Artifactory::BuildsList results;
    QVERIFY(m_client->getBuilds(QVariant(), QVariant(), QStringLiteral("type=userdebug"), results));
    const QStringList answers =
        QDir(m_fixture.downloadDir).entryList({QStringLiteral("results_*.json")}, QDir::Files);
    // One query server, one answer: the file must lie directly in the download folder and still
    // match "results_*.json".
    QCOMPARE(answers.size(), 1);
    QVERIFY2(!answers.first().contains(QLatin1Char('/')) && !answers.first().contains(".."),
             qPrintable(answers.first()));
    QVERIFY(!QFileInfo::exists(m_fixture.downloadDir + QStringLiteral("/../../../escaped")));
}

void TstArtifactorySearch::searchEdgeCases_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("buildType");
    QTest::addColumn<QStringList>("branchList");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QStringList>("found");
    // Requests that reach the test server, which shows whether a search was skipped or ran and
    // found nothing.
    QTest::addColumn<int>("requests");

    // No query server is selected for this build type, so nothing is sent and the result is empty.
    QTest::newRow("no-server-selected")
        << "main"
        << "nowhere" << QStringList() << false << QStringList() << 0;
    // One request is made, but none of the builds in the answer is accepted.
    QTest::newRow("no-query-requires-empty-name")
        << "main"
        << "noquery" << QStringList() << false << QStringList() << 1;
    // The branch is given as a plain list of terms instead of a configuration entry. Both servers
    // are asked, and only "main 42" passes.
    QTest::newRow("branch-list-names-builder")
        << QString() << "userdebug" << QStringList{"branch=main"} << false << QStringList{"main 42"}
        << 2;
    // The flag is already set when getBuilds() starts, so not a single request may go out.
    QTest::newRow("cancelled-before-start")
        << "main"
        << "userdebug" << QStringList() << true << QStringList() << 0;
}

void TstArtifactorySearch::searchEdgeCases()
{
    QFETCH(QString, branch);
    QFETCH(QString, buildType);
    QFETCH(QStringList, branchList);
    QFETCH(bool, cancelled);
    QFETCH(QStringList, found);
    QFETCH(int, requests);

    serveConfiguration();
    serveSearch();
    const Artifactory::ConfigStruct config = m_client->getConfig(false);
    // A list in the row takes precedence; the branch name is then not looked up in the
    // configuration.
    const QVariant branchValue =
        branchList.isEmpty() ? config.branches.value(branch) : QVariant(branchList);
    LogCapture log;
    Artifactory::BuildsList results;
    bool cancel = cancelled;
    // The return value must say whether any build was found, so it is derived from the expected
    // names.
    QCOMPARE(m_client->getBuilds(branchValue, config.buildTypes.value(buildType), QString(),
                                 results, cancel),
             !found.isEmpty());
    QCOMPARE(names(results), found);
    QCOMPARE(m_server.requestsTo(kSearchPath).size(), requests);
    // A cancelled search stays silent. This separates it from one that found nothing, which has to
    // log a warning.
    if (cancelled) {
        QVERIFY(log.texts(LOGLEVEL::INFO).isEmpty());
        QVERIFY(log.texts(LOGLEVEL::WARNING).isEmpty());
    } else if (found.isEmpty()) {
        QVERIFY(log.contains(LOGLEVEL::WARNING, QStringLiteral("Artifactory no build found")));
    }
}

void TstArtifactorySearch::queuedSearch()
{
    serveConfiguration();
    serveSearch();
    const Artifactory::ConfigStruct config = m_client->getConfig(false);
    Outcome outcome;
    auto *search =
        new Artifactory::Search(config.branches.value("main"), config.buildTypes.value("userdebug"),
                                QString(), &recordOutcome, &outcome);
    // Invoked by name and queued, so the method runs in the client's thread. Q_ARG passes the type
    // as text, which must match the parameter type of the method or the call fails at run time.
    QVERIFY(QMetaObject::invokeMethod(m_client, "launchSearch", Qt::QueuedConnection,
                                      Q_ARG(Artifactory::Search *, search)));
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(outcome), 1, 20000);
    // Taken only after the polling has ended, since callsOf() needs the same lock.
    QMutexLocker locker(&outcome.lock);
    QVERIFY(outcome.success);
    QVERIFY(!outcome.cancelled);
    QCOMPARE(outcome.names, QStringList({"main 42", "build43"}));
}

void TstArtifactorySearch::cancelRunningSearch()
{
    serveConfiguration();
    const Artifactory::ConfigStruct config = m_client->getConfig(false);
    // The delay is far longer than the time limits below, so the "eu" answer cannot complete the
    // search by itself.
    serveSearch(20000);
    LogCapture log;
    Outcome outcome;
    auto *search =
        new Artifactory::Search(config.branches.value("main"), config.buildTypes.value("userdebug"),
                                QString(), &recordOutcome, &outcome);
    QMetaObject::invokeMethod(m_client, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, search));
    // Waits until both servers have been asked. Cancelling earlier could hit a search that is
    // still queued, which is the case of cancelQueuedSearch().
    QTRY_COMPARE(m_server.requestsTo(kSearchPath).size(), 2);
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(m_client, "cancelSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, search));
    // A search cancelled while running still calls back, once. One cancelled while queued does
    // not.
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(outcome), 1, 10000);
    // Five seconds against a header delay of twenty: the callback can only be this early if the
    // cancellation broke off the waiting request.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QMutexLocker locker(&outcome.lock);
    QVERIFY(!outcome.success);
    QVERIFY(outcome.cancelled);
    QVERIFY(outcome.names.isEmpty());
    QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("Build search stopped")));
}

void TstArtifactorySearch::cancelQueuedSearch()
{
    serveConfiguration();
    const Artifactory::ConfigStruct config = m_client->getConfig(false);
    // Keeps the first search busy for about a second, long enough for the other calls to arrive
    // while it runs.
    serveSearch(1000);
    Outcome first;
    Outcome second;
    auto *running =
        new Artifactory::Search(config.branches.value("main"), config.buildTypes.value("userdebug"),
                                QString(), &recordOutcome, &first);
    auto *queued =
        new Artifactory::Search(config.branches.value("main"), config.buildTypes.value("userdebug"),
                                QString(), &recordOutcome, &second);
    // Arrive in this order in the client's thread: the second search is taken
    // back while the first one runs.
    QMetaObject::invokeMethod(m_client, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, running));
    QMetaObject::invokeMethod(m_client, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, queued));
    QMetaObject::invokeMethod(m_client, "cancelSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, queued));
    // A third search runs after whatever is still queued before it: when it
    // has called back, the taken-back one would have run already.
    Outcome third;
    auto *last =
        new Artifactory::Search(config.branches.value("main"), config.buildTypes.value("userdebug"),
                                QString(), &recordOutcome, &third);
    QMetaObject::invokeMethod(m_client, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, last));
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(third), 1, 20000);
    // Read before first.lock is taken below, because callsOf() locks it as well.
    QCOMPARE(callsOf(first), 1);
    QCOMPARE(callsOf(second), 0);
    // Two searches with two query servers each. Had the taken-back search run too, there would be
    // 6.
    QCOMPARE(m_server.requestsTo(kSearchPath).size(), 4);
    QMutexLocker locker(&first.lock);
    // Taking back the second search must not disturb the one that was running.
    QVERIFY(first.success);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file; without it the meta-object code would
// be missing at link time.
QTEST_GUILESS_MAIN(TstArtifactorySearch)
#include "tst_artifactorysearch.moc"
