// The build browser page against a real repository client and the loopback
// HTTPS server: sign-in, searches, build selection, flash-file values, the
// progress line, sign-out with running downloads and the quit questions.

#include "app/settings/toolconst.h"
#include "core/runtime/fmconst.h"
#include "gui/browser/artifactorywidget.h"
#include "gui/logviews/dialogxml.h"
#include "gui/browser/downloaddialog.h"
#include "gui/browser/urlopener.h"
#include "tests/app/repository/artifactorytestsupport.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace ArtifactoryTest;

namespace {

// This path is used twice: initTestCase puts it into the URL the client reads its configuration
// from, and init serves wyx.json under it. The two must stay the same for the server to have an
// answer to that request.
const QByteArray kConfigPath = "/artifactory/ombral-absp-tl/config/wyx/wyx.json";
const QByteArray kSearchPath = "/artifactory/api/search/prop";
const QByteArray kTokenPath = "/artifactory/security/encryptedPassword";
const QByteArray kUser = "u";
const QByteArray kPassword = "pw";

// Builds the Authorization header value of HTTP Basic authentication: user and password joined by
// a colon, then Base64. The server handler compares whole header values with it, and the sign-in
// tests use it to tell which password a request carried.
QByteArray basic(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

// Looks a widget up by its object name, through all levels below the parent. It returns null after
// the warning when nothing matches, and callers use the result at once, so the name and the type T
// must match a widget that exists in the page.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Holds the server's answers to cache checks ("api/storage" requests) until
// released: what waits on one cannot go on to ask its cache question meanwhile.
struct StorageHold
{
    std::atomic<bool> held{false};
    // A semaphore counts, so a permit released before a request starts to wait is not lost. One
    // permit lets one held request go on.
    QSemaphore released;
};

bool isStorageRequest(const TestHttpRequest &request)
{
    return request.path.startsWith("/artifactory/api/storage/");
}

// Starts `item` in the manager's own thread, as the page does; `done` is set
// once that start has returned, with its result in `started`.
struct StartInManagerThread
{
    // Both flags are shared pointers because the queued lambda keeps its own copies: they stay
    // valid even if a test returns early and this object is gone before the manager's thread gets
    // to the call.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);

    // Returns whether the call could be queued, not whether the download started; for that, wait
    // for done and then read started. With the manager as context object the lambda runs in the
    // manager's thread, and the calling test goes on at once.
    bool run(DownloadManager *manager, const DownloadItemPtr &item) const
    {
        return QMetaObject::invokeMethod(
            manager,
            [manager, item, done = done, started = started] {
                // The result is stored before done is set. A test that has seen done as true can
                // therefore rely on the value in started.
                started->store(manager->startDownload(item));
                done->store(true);
            },
            Qt::QueuedConnection);
    }
};

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every test function and every data
// row, and cleanupTestCase at the end. The server and the hash manager serve the whole run, while
// the fixture is set up and torn down for each row. Tests steer the server's answers through the
// shared values below, which the handler installed by init reads on each request, so they need not
// install a handler of their own.
class TstGuiArtifactoryWidget final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void signIn_data();
    void signIn();
    void typedPasswordEqualToStoredTextIsSent();
    void storedCredentialSignsIn();
    void linkBeforeInitIsIgnored();
    void secondSignInConnectsOnce();
    void userNameIsShownLiterally();
    void searchResults_data();
    void searchResults();
    void supersededSearchIsIgnored();
    void stoppedQueuedSearchRestoresPage();
    void pageDestroyedDuringSearch();
    void buildInfoFillsBoxes_data();
    void buildInfoFillsBoxes();
    void wildcard_data();
    void wildcard();
    void flashFileValue_data();
    void flashFileValue();
    void browseUrlUsesDownloadServerPath();
    void progressLine_data();
    void progressLine();
    void signOutWithRunningDownload();
    void signOutWhileQuestionIsPending();
    void questionForAnEndedDownloadAsksNothing_data();
    void questionForAnEndedDownloadAsksNothing();
    void quitCacheQuestion_data();
    void quitCacheQuestion();
    void servedZipDownloadsUnpacksAndLoads();
    void screenshotSignedIn();

private:
    // An ordinary member that shares its name with the test slot. It is not declared as a slot, so
    // Qt Test does not run it as a test.
    bool signIn(ArtifactoryWidget &page, const QByteArray &password = kPassword);
    void setSearchAnswer(int builds, int delayMs = 0);
    QByteArray withServer(const QByteArray &text) const;

    TestHttpServer m_server;
    std::unique_ptr<HashManager> m_hashManager;
    Fixture m_fixture;
    // Borrowed from m_fixture, which owns the client. It is valid from init until cleanup, so no
    // test may keep it longer.
    Artifactory *m_client = nullptr;
    // These values are shared with the server handler, which holds copies of the pointers. Writing
    // through a pointer changes the next answers; putting a new object into the member would leave
    // an installed handler with the old one.
    std::shared_ptr<std::atomic<int>> m_builds = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> m_delayMs = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<QByteArray> m_acceptedPassword = std::make_shared<QByteArray>(kPassword);
    std::shared_ptr<StorageHold> m_storageHold;
};

void TstGuiArtifactoryWidget::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    // The expected texts depend on the locale: searchResults wants 1234 builds shown as "1,234".
    // Fixing the default locale keeps that true on a machine with other regional settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A failed check in initTestCase makes Qt Test skip the test functions, so missing
    // certificates show up as one clear failure here and not as a failed sign-in in each test.
    QVERIFY(TestCerts::available());
    QVERIFY(m_server.startHttps());
    m_hashManager = std::make_unique<HashManager>();
    // Names under .invalid are reserved and do not resolve in public DNS, so a configuration
    // request that misses the test server cannot end up at a real host.
    ToolConst::artifactoryConfigFileUrl_ =
        QStringLiteral("https://config.invalid") + QString::fromLatin1(kConfigPath);
}

void TstGuiArtifactoryWidget::cleanupTestCase()
{
    m_hashManager.reset();
    // The resolver is set on the class and not on one client, so it would outlast the fixture's
    // clients if it were not cleared here.
    Artifactory::setHostResolver(nullptr);
}

QByteArray TstGuiArtifactoryWidget::withServer(const QByteArray &text) const
{
    // QByteArray::replace edits in place, so the work is done on a copy and the caller's text
    // stays as it was. Text without the marker comes back unchanged.
    QByteArray copy = text;
    return copy.replace("@SERVER@", m_fixture.serverUrl.toUtf8());
}

void TstGuiArtifactoryWidget::init()
{
    // The server outlives each test. Routes and recorded requests are dropped first, so that
    // counts such as requestsTo(kSearchPath) start at zero and no test sees a route left by the
    // one before.
    m_server.clearRoutes();
    m_server.clearRequests();
    QVERIFY(m_fixture.setUp(m_server));
    m_client = m_fixture.client.get();
    // These are global settings that individual tests change, for example the board in
    // buildInfoFillsBoxes, so each row starts from known values. The branch and the build type are
    // the ones the signIn test expects to find preselected.
    ToolConst::artifactoryFavoriteServer_ = m_fixture.serverUrl;
    ToolConst::defaultArtifactoryBranch = QStringLiteral("main");
    ToolConst::defaultArtifactoryBuildType = QStringLiteral("userdebug");
    ToolConst::defaultArtifactoryBoard = QString();
    *m_acceptedPassword = kPassword;
    // With no builds, the search that follows a sign-in leaves only the placeholder row in the
    // build box. Several tests wait for that count of 1 before they ask for something else.
    setSearchAnswer(0);
    m_server.setRoute(kConfigPath, TestHttpResponse::ok(withServer(fixture(QStringLiteral("wyx.json"))),
                                                        "application/json")
                                       .withChecksums());
    // The server configuration names the hardware member "flash_info".
    const QByteArray buildInfo =
        fixture(QStringLiteral("build_info.json")).replace("\"hardwares\"", "\"flash_info\"");
    // The handler gets copies of everything it needs and no pointer to the test object. A request
    // that is still waiting when the next init replaces m_storageHold keeps its own hold alive.
    const QString server = m_fixture.serverUrl;
    auto builds = m_builds;
    auto delay = m_delayMs;
    auto accepted = m_acceptedPassword;
    // A new hold for each row: cleanup leaves up to 1000 unused permits in the old one, and with
    // those a later test could not hold anything back.
    m_storageHold = std::make_shared<StorageHold>();
    auto hold = m_storageHold;
    // Answers what depends on the current test: token requests, searches and build information.
    // For other paths it returns no answer, as for the configuration file and the downloads, which
    // have routes of their own.
    m_server.setHandler([builds, delay, accepted, buildInfo, server, hold](
                            const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
        // The flag is checked first, so tests that hold nothing do not touch the semaphore. The
        // wait ends after 60 seconds at the latest and its result is ignored: a forgotten release
        // delays an answer but cannot block it for good. The request then goes on through the
        // checks below.
        if (hold->held.load() && isStorageRequest(request))
            (void)hold->released.tryAcquire(1, 60000);
        if (request.path == kTokenPath) {
            // Two passwords are good for the user: the one the current test accepts, and the
            // issued token itself. The second case is what lets storedCredentialSignsIn get in
            // without a typed password. Any other header, or none, gets a challenge.
            if (request.header("Authorization") == basic(kUser, *accepted)
                || request.header("Authorization") == basic(kUser, "TOKEN"))
                return TestHttpResponse::ok("TOKEN", "text/plain");
            return TestHttpResponse::basicChallenge("Artifactory");
        }
        if (request.path == kSearchPath) {
            // A search whose query does not begin with this repository is answered with an error,
            // so the builds in a result come from builds-local alone.
            if (!request.query.startsWith("repo=builds-local"))
                return TestHttpResponse::status(500, "down");
            QByteArray answer = "{\"results\":[";
            for (int i = 0; i < builds->load(); ++i) {
                // The comma goes before each entry except the first, which keeps the list valid
                // for any number of builds.
                if (i)
                    answer += ',';
                answer += QStringLiteral(
                              "{\"downloadUri\":\"%1/artifactory/builds-local/main/%2/"
                              "build_info.json\",\"properties\":{\"branch\":\"main\","
                              "\"build.number\":\"%2\",\"type\":\"userdebug\",\"os\":"
                              "\"android\"}}")
                              .arg(server)
                              .arg(i + 1)
                              .toUtf8();
            }
            answer += "]}";
            // The number of builds and the delay are read while this answer is made. A later
            // setSearchAnswer therefore changes the searches that follow, not an answer that is
            // already being held back.
            return TestHttpResponse::ok(answer, "application/json").delayHeaders(delay->load());
        }
        // Each build gets the same information file, whatever its number, so tests can expect the
        // same hardware and variants no matter which build is selected.
        if (request.path.endsWith("/build_info.json"))
            return TestHttpResponse::ok(buildInfo, "application/json").withChecksums();
        return std::nullopt;
    });
}

void TstGuiArtifactoryWidget::cleanup()
{
    // The flag is cleared before the permits are released: new cache checks then pass straight
    // through, and those already waiting are let go. This has to come before tearDown, so that the
    // fixture is not taken down with an answer still blocked.
    m_storageHold->held.store(false);
    m_storageHold->released.release(1000);
    // browseUrlUsesDownloadServerPath installs a handler that refers to a local variable of the
    // test. It must be gone before another test can open an address.
    UrlOpener::setHandler({});
    m_client = nullptr;
    m_fixture.tearDown();
}

void TstGuiArtifactoryWidget::setSearchAnswer(int builds, int delayMs)
{
    m_builds->store(builds);
    m_delayMs->store(delayMs);
}

// Goes through the same steps as a user and reports whether the browser part is shown. There is no
// wait after the click, so the page must have decided on the sign-in by the time mouseClick
// returns. A test that expects a message box must prepare its answer before calling this, because
// the box opens inside the click.
bool TstGuiArtifactoryWidget::signIn(ArtifactoryWidget &page, const QByteArray &password)
{
    page.init();
    child<QLineEdit>(&page, "lineEditUser")->setText(QString::fromLatin1(kUser));
    auto *field = child<QLineEdit>(&page, "lineEditPassword");
    field->clear();
    // Key clicks and not setText: typing makes QLineEdit report an edit by the user, which setText
    // does not. typedPasswordEqualToStoredTextIsSent depends on that difference.
    QTest::keyClicks(field, QString::fromLatin1(password));
    QTest::mouseClick(child<QPushButton>(&page, "pushButton_login"), Qt::LeftButton);
    // isVisibleTo asks whether the widget would be shown if the page were, so the answer does not
    // depend on the state of the window itself.
    return child<QWidget>(&page, "widgetBrowser")->isVisibleTo(&page);
}

// --- Sign-in ---------------------------------------------------------------------------------

void TstGuiArtifactoryWidget::signIn_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("reachable");
    // The text of the expected message box; an empty text stands for a sign-in that succeeds
    // without one.
    QTest::addColumn<QString>("box");
    QTest::newRow("accepted-504") << kPassword << true << QString();
    QTest::newRow("refused-204") << QByteArray("wrong") << true
                                 << QStringLiteral("Invalid user/password");
    QTest::newRow("unreachable") << kPassword << false << QStringLiteral("Server connection failed");
}

void TstGuiArtifactoryWidget::signIn()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, reachable);
    QFETCH(QString, box);
    // Nothing is expected to listen on port 1 of this machine, so the connection is refused at
    // once and the test need not wait for a timeout.
    if (!reachable)
        m_client->setDownloadHost(QStringLiteral("https://localhost:1"));
    ArtifactoryWidget page;
    page.show();
    LogCapture log;
    ModalAnswerer answerer;
    if (!box.isEmpty())
        answerer.press(QMessageBox::Ok);
    const bool signedIn = signIn(page, password);
    QCOMPARE(signedIn, box.isEmpty());
    // A failed sign-in shows one box, stays on the login part and empties the password field, so
    // that a wrong password is not sent again by a second click.
    if (!box.isEmpty()) {
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().text, box);
        QVERIFY(child<QWidget>(&page, "widgetLogin")->isVisibleTo(&page));
        QVERIFY(child<QLineEdit>(&page, "lineEditPassword")->text().isEmpty());
        return;
    }
    auto *branches = child<QComboBox>(&page, "comboBoxBranch");
    QCOMPARE(branches->count(), 2);
    QCOMPARE(branches->currentText(), QStringLiteral("main"));
    QCOMPARE(child<QComboBox>(&page, "comboBoxBuildType")->currentText(),
             QStringLiteral("userdebug"));
    QVERIFY(child<QLabel>(&page, "labelLogout")->text().contains(QStringLiteral("Logout (u)")));
    QVERIFY(child<QLabel>(&page, "labelDownloadServer")->text().contains(QStringLiteral("localhost")));
    const QStringList info = log.texts(LOGLEVEL::INFO);
    const QString success = QStringLiteral("Artifactory login success (server %1 @ 127.0.0.1)")
                                .arg(m_fixture.serverUrl);
    QVERIFY2(info.contains(success), qPrintable(info.join('\n')));
    // The first search ran with the preselected criteria.
    QTRY_VERIFY(child<QComboBox>(&page, "comboBuilds")->count() == 1);
    // An address with sign-in data reads user:password@host. The password followed by "@" in a log
    // line would mean that such an address had been logged with the password in it.
    for (const QString &line : log.texts(LOGLEVEL::INFO) + log.texts(LOGLEVEL::DEBUG))
        QVERIFY2(!line.contains(QString::fromLatin1(kPassword) + QLatin1Char('@')), qPrintable(line));
}

void TstGuiArtifactoryWidget::typedPasswordEqualToStoredTextIsSent()
{
    // A real password that reads like the pre-fill is still the user's own.
    *m_acceptedPassword = ArtifactoryWidget::ms_kStoredPasswordText.toUtf8();
    // With a user name known to the client, init fills the password field with the stored-password
    // text, as the check below confirms.
    m_client->setUserName(QString::fromLatin1(kUser));
    ArtifactoryWidget page;
    page.show();
    page.init();
    auto *field = child<QLineEdit>(&page, "lineEditPassword");
    QCOMPARE(field->text(), ArtifactoryWidget::ms_kStoredPasswordText);
    // Typing over the selection leaves exactly the same text in the field. The content alone can
    // no longer tell the two cases apart; what counts is that the user typed it.
    field->selectAll();
    QTest::keyClicks(field, ArtifactoryWidget::ms_kStoredPasswordText);
    // Cleared right before the click, so that the token requests looked at below belong to this
    // sign-in.
    m_server.clearRequests();
    QTest::mouseClick(child<QPushButton>(&page, "pushButton_login"), Qt::LeftButton);
    QVERIFY(child<QWidget>(&page, "widgetBrowser")->isVisibleTo(&page));
    const QList<TestHttpRequest> requests = m_server.requestsTo(kTokenPath);
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.last().header("Authorization"),
             basic(kUser, ArtifactoryWidget::ms_kStoredPasswordText.toUtf8()));
}

void TstGuiArtifactoryWidget::storedCredentialSignsIn()
{
    // Remembering must be switched on before the first sign-in, because the second page lives on
    // what that sign-in stored. The first page is destroyed at the end of its block, so nothing it
    // holds can help the second one.
    ToolConst::setArtifactoryRememberCredentials(true);
    {
        ArtifactoryWidget first;
        first.show();
        QVERIFY(signIn(first));
    }
    // Another run: the stored user and issued token, no typed password.
    m_client->setPlainPassword(QString());
    // The plain password was emptied just before, so after this reload the client has the user and
    // the token from the settings and nothing else to sign in with.
    m_client->loadUserAndEncryptedPasswordsFromSettings();
    ModalAnswerer noBox; // a refused sign-in would show one
    ArtifactoryWidget page;
    page.show();
    page.init();
    QCOMPARE(child<QLineEdit>(&page, "lineEditUser")->text(), QString::fromLatin1(kUser));
    QCOMPARE(child<QLineEdit>(&page, "lineEditPassword")->text(),
             ArtifactoryWidget::ms_kStoredPasswordText);
    m_server.clearRequests();
    QTest::mouseClick(child<QPushButton>(&page, "pushButton_login"), Qt::LeftButton);
    QVERIFY(child<QWidget>(&page, "widgetBrowser")->isVisibleTo(&page));
    // The text in the password field is there for display. If the page took it for a password, one
    // of these requests would carry it in its header.
    for (const TestHttpRequest &request : m_server.requests()) {
        QVERIFY2(request.header("Authorization")
                     != basic(kUser, ArtifactoryWidget::ms_kStoredPasswordText.toUtf8()),
                 request.target.constData());
    }
}

void TstGuiArtifactoryWidget::linkBeforeInitIsIgnored()
{
    ArtifactoryWidget page;
    auto *dialog = page.findChild<DownloadDialog *>();
    QVERIFY(dialog);
    // The details link does nothing until the page has been initialised and signed in: the dialog
    // has to stay closed.
    page.onLinkActivated(QStringLiteral("show_download_details"));
    QVERIFY(!dialog->isVisible());
    page.show();
    QVERIFY(signIn(page));
    // The same link in another letter case must work after sign-in. Opening the dialog also turns
    // the link in the status label into its opposite, which hides the details again.
    page.onLinkActivated(QStringLiteral("SHOW_download_details"));
    QVERIFY(dialog->isVisible());
    QVERIFY(child<QLabel>(&page, "labelDownloadStatus")
                ->text()
                .contains(QStringLiteral("<a href=\"hide_download_details\">Hide download details...</a>")));
    page.onLinkActivated(QStringLiteral("hide_download_details"));
    QVERIFY(!dialog->isVisible());
}

void TstGuiArtifactoryWidget::secondSignInConnectsOnce()
{
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    page.onLinkActivated(QStringLiteral("logout"));
    QVERIFY(child<QWidget>(&page, "widgetLogin")->isVisibleTo(&page));
    QVERIFY(signIn(page));
    // One question per cached download, however often the user signed in.
    DownloadManager *manager = m_client->getDownloadManager();
    const QString url = m_fixture.serverUrl + QStringLiteral("/artifactory/builds-local/q/flash.json");
    QString local;
    QVERIFY(m_client->computeLocalPath(url, local));
    const QString folder = QFileInfo(local).absolutePath();
    QDir().mkpath(folder);
    const QByteArray flash = fixture(QStringLiteral("flash.json"));
    // The local copy has the same bytes the server offers together with their checksums. The file
    // therefore counts as already downloaded, and AskIfPresent leads to a question.
    QVERIFY(writeFile(local, flash));
    m_server.setRoute("/artifactory/builds-local/q/flash.json",
                      TestHttpResponse::ok(flash, "application/json").withChecksums());
    ModalAnswerer answerer;
    // Prepared before the start, because startDownload asks its question in a modal box and does
    // not return until that box is answered.
    answerer.press(QMessageBox::Cancel);
    DownloadItemPtr item = manager->downloadFlashFile(
        QUrl(url),
        QHostAddress(QHostAddress::LocalHost), QDir(folder), DownloadManager::AskIfPresent);
    QVERIFY(item);
    manager->startDownload(item); // false: cancelled at the question
    QVERIFY(waitForEnd(item.data()));
    QCOMPARE(int(item->getStatus()), 5);
    // Each connection between the manager and the page would bring its own box. Exactly one box
    // after two sign-ins shows that the second sign-in did not connect the page again.
    QCOMPARE(answerer.seen().size(), 1);
    QVERIFY(answerer.seen().first().text.contains(QStringLiteral("is <b>already downloaded</b>")));
}

void TstGuiArtifactoryWidget::userNameIsShownLiterally()
{
    // The label shows rich text, so a name with markup must be escaped: "<" has to arrive as
    // "&lt;", otherwise the name would appear as a bold x. No sign-in is needed, since the refresh
    // alone writes the label.
    m_client->setUserName(QStringLiteral("<b>x</b>"));
    ArtifactoryWidget page;
    page.refreshDownloadServerInUI();
    const QString text = child<QLabel>(&page, "labelLogout")->text();
    QVERIFY2(text.contains(QStringLiteral("Logout (&lt;b&gt;x&lt;/b&gt;)")), qPrintable(text));
}

// --- Search ----------------------------------------------------------------------------------

void TstGuiArtifactoryWidget::searchResults_data()
{
    QTest::addColumn<int>("builds");
    QTest::addColumn<QString>("placeholder");
    // The row selected after the search. Row 0 is the placeholder, so 1 means that the first build
    // was selected without the user's help.
    QTest::addColumn<int>("current");
    // The singular "build" is expected for 0 as well as for 1; the plural starts at 2.
    QTest::newRow("none") << 0 << QStringLiteral("None selected (0 build found)") << 0;
    QTest::newRow("one-is-loaded") << 1 << QStringLiteral("None selected (1 build found)") << 1;
    QTest::newRow("1234-grouped") << 1234 << QStringLiteral("None selected (1,234 builds found)")
                                  << 0;
}

void TstGuiArtifactoryWidget::searchResults()
{
    QFETCH(int, builds);
    QFETCH(QString, placeholder);
    QFETCH(int, current);
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    auto *combo = child<QComboBox>(&page, "comboBuilds");
    // The search that follows the sign-in must be over before the answer changes, or its result
    // could be taken for the result of the button's search.
    QTRY_VERIFY(!child<QWidget>(&page, "widgetWaitStatus")->isVisibleTo(&page));
    setSearchAnswer(builds);
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonSearch"), Qt::LeftButton);
    // One row more than there are builds, for the placeholder. Filling the 1234 rows may take a
    // while on a slow machine, hence the longer limit.
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), builds + 1, 20000);
    QCOMPARE(combo->itemText(0), placeholder);
    QCOMPARE(combo->currentIndex(), current);
    QVERIFY(!child<QWidget>(&page, "widgetWaitStatus")->isVisibleTo(&page));
    QVERIFY(child<QWidget>(&page, "groupBoxBuild")->isEnabled());
    if (builds >= 2) {
        // Plain character order, descending: "main 999" before "main 1234".
        for (int i = 2; i < combo->count(); ++i)
            QVERIFY(combo->itemText(i - 1) >= combo->itemText(i));
    }
    if (builds == 1) {
        // Loaded at once: the build's information file fills the hardware box.
        QTRY_COMPARE(child<QComboBox>(&page, "comboBoxHardwares")->count(), 2);
    }
}

void TstGuiArtifactoryWidget::supersededSearchIsIgnored()
{
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    auto *combo = child<QComboBox>(&page, "comboBuilds");
    QTRY_COMPARE(combo->count(), 1);
    // The first search finds five builds but its answer is held back for 800 ms, which leaves time
    // to start a second one with a different result.
    setSearchAnswer(5, 800);
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonSearch"), Qt::LeftButton);
    QTRY_VERIFY(m_server.requestsTo(kSearchPath).size() >= 2);
    setSearchAnswer(3);
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonSearch"), Qt::LeftButton);
    // The pool runs one search at a time: the first one's completion is
    // delivered (and dropped) before the second one's.
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 4, 20000);
    // Three builds and the placeholder make 4 rows. Had the first search been shown, there would
    // be 6.
    QCOMPARE(combo->itemText(0), QStringLiteral("None selected (3 builds found)"));
    // Gives a late result of the first search one more chance to arrive; the count must still be 4
    // afterwards.
    QCoreApplication::processEvents();
    QCOMPARE(combo->count(), 4);
}

void TstGuiArtifactoryWidget::stoppedQueuedSearchRestoresPage()
{
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    auto *combo = child<QComboBox>(&page, "comboBuilds");
    QTRY_COMPARE(combo->count(), 1);
    // A slow search from elsewhere holds the client's single search thread.
    setSearchAnswer(5, 3000);
    const Artifactory::ConfigStruct config = m_client->config();
    // The blocker is created without a callback, so its end does not touch the page. The test does
    // not delete it after handing it to launchSearch.
    auto *blocker = new Artifactory::Search(config.branches.value("main"),
                                            config.buildTypes.value("userdebug"), QString());
    QMetaObject::invokeMethod(m_client, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, blocker));
    QTRY_VERIFY(m_server.requestsTo(kSearchPath).size() >= 2);
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonSearch"), Qt::LeftButton);
    QCoreApplication::processEvents(); // launchSearch is queued: the page's search waits
    auto *wait = child<QWidget>(&page, "widgetWaitStatus");
    QVERIFY(wait->isVisibleTo(&page));
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonStopSearch"), Qt::LeftButton);
    QTRY_VERIFY(!wait->isVisibleTo(&page));
    // The blocker's answer takes 3000 ms. Less than 2500 ms between the click and the restored
    // page shows that stopping did not wait for the search thread to become free.
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    // A stopped search counts as one that found nothing, and the search box and the logout label
    // can be used again.
    QCOMPARE(combo->itemText(0), QStringLiteral("None selected (0 build found)"));
    QVERIFY(child<QWidget>(&page, "groupBoxSearch")->isEnabled());
    QVERIFY(child<QWidget>(&page, "labelLogout")->isEnabled());
}

void TstGuiArtifactoryWidget::pageDestroyedDuringSearch()
{
    setSearchAnswer(2, 500);
    {
        ArtifactoryWidget page;
        page.show();
        QVERIFY(signIn(page));
        // The page leaves its block only after search requests have reached the server, whose
        // build lists are held back for 500 ms. It is thus destroyed while its own search is
        // running.
        QTRY_VERIFY(m_server.requestsTo(kSearchPath).size() >= 2);
    }
    // The search ends after the page: its completion finds nobody.
    const Artifactory::ConfigStruct config = m_client->config();
    struct Done
    {
        std::atomic<bool> called{false};
    } done;
    // This search has its own callback and waits behind the page's search in the client's single
    // search thread. When it reports back, the earlier one has ended too. Its user pointer refers
    // to a local variable, so the test must not leave before the callback has run.
    auto *probe = new Artifactory::Search(
        config.branches.value("main"), config.buildTypes.value("userdebug"), QString(),
        [](const Artifactory::Search *, const Artifactory::BuildsList &, bool, bool, void *user) {
            static_cast<Done *>(user)->called.store(true);
        },
        &done);
    QMetaObject::invokeMethod(m_client, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, probe));
    QTRY_VERIFY_WITH_TIMEOUT(done.called.load(), 20000);
    // Delivers anything the old search still has queued; a completion that reached for the
    // destroyed page would show up here.
    QCoreApplication::processEvents();
}

void TstGuiArtifactoryWidget::buildInfoFillsBoxes_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("hardware");
    // The fixture has the boards b1 and b2. A remembered board that is not among them falls back
    // to the first, b1; one that is there is selected again.
    QTest::newRow("remembered-board-absent") << QStringLiteral("zz") << QStringLiteral("b1");
    QTest::newRow("remembered-board-present") << QStringLiteral("b2") << QStringLiteral("b2");
}

void TstGuiArtifactoryWidget::buildInfoFillsBoxes()
{
    QFETCH(QString, board);
    QFETCH(QString, hardware);
    // Set before the page exists, because the remembered board is applied while the boxes are
    // being filled. With a single build, that happens right after the sign-in.
    ToolConst::defaultArtifactoryBoard = board;
    setSearchAnswer(1);
    ArtifactoryWidget page;
    page.show();
    LogCapture log;
    QVERIFY(signIn(page));
    auto *hardwares = child<QComboBox>(&page, "comboBoxHardwares");
    QTRY_COMPARE(hardwares->count(), 2);
    QCOMPARE(hardwares->currentText(), hardware);
    auto *variants = child<QComboBox>(&page, "comboBoxBuildVariant");
    auto *types = child<QComboBox>(&page, "comboBoxFlashFileType");
    if (hardware == QLatin1String("b1")) {
        // "user" is no object: it counts as an empty variant.
        QCOMPARE(variants->count(), 2);
        QCOMPARE(variants->currentText(), QStringLiteral("user"));
        QCOMPARE(types->count(), 0);
        // Choosing the second variant fills the type box within the same call, so the count is
        // checked without waiting.
        variants->setCurrentIndex(1);
        QCOMPARE(types->count(), 8);
        QCOMPARE(types->itemText(0), QStringLiteral("encoded"));
    } else {
        // The entry for b2 lists no variants, so the boxes that depend on the hardware have to be
        // empty and not keep those of another board.
        QCOMPARE(variants->count(), 0);
    }
    // The details viewer shows the entry, indented.
    auto *viewer = page.findChild<DialogXml *>();
    QVERIFY(viewer);
    const QString details = viewer->findChild<QTextEdit *>()->toPlainText();
    QVERIFY2(details.contains(QStringLiteral("\n    \"downloadUri\": ")), qPrintable(details));
    // Back to the placeholder row: with no build selected the viewer shows the JSON value null,
    // and the hardware box is emptied with it.
    child<QComboBox>(&page, "comboBuilds")->setCurrentIndex(0);
    QTRY_COMPARE(viewer->findChild<QTextEdit *>()->toPlainText(), QStringLiteral("null"));
    QCOMPARE(hardwares->count(), 0);
}

void TstGuiArtifactoryWidget::wildcard_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("star-anything") << "*" << "user/debug" << true;
    QTest::newRow("star-empty") << "*" << "" << true;
    // A pattern must cover the whole text, so "user" does not match "userdebug" although the text
    // begins with it.
    QTest::newRow("whole-only") << "user" << "userdebug" << false;
    QTest::newRow("case-insensitive") << "USER*" << "userdebug" << true;
    QTest::newRow("question-one") << "use?" << "user" << true;
    QTest::newRow("question-not-two") << "use?" << "users" << false;
    QTest::newRow("set") << "[ab]x" << "Bx" << true;
    QTest::newRow("set-miss") << "[ab]x" << "cx" << false;
    // An exclamation mark at the start of a set negates it, as in a shell.
    QTest::newRow("negated-set") << "[!ab]x" << "cx" << true;
    // In the C++ source the backslash is doubled, so the pattern is the three characters a,
    // backslash and star. The escaped star stands for a plain star and no longer for any text.
    QTest::newRow("escaped-star") << "a\\*" << "a*" << true;
    QTest::newRow("escaped-star-literal") << "a\\*" << "ab" << false;
    // Characters that mean something in a regular expression but not in a wildcard must be taken
    // literally. The next row shows the same for the dot, which must not match the x.
    QTest::newRow("regex-chars-literal") << "a.b+" << "a.b+" << true;
    QTest::newRow("regex-dot-not-any") << "a.b" << "axb" << false;
}

void TstGuiArtifactoryWidget::wildcard()
{
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    QCOMPARE(ArtifactoryWidget::wildcardMatches(pattern, text), matches);
}

void TstGuiArtifactoryWidget::flashFileValue_data()
{
    QTest::addColumn<QString>("uriPath");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("configuration");
    const QString info = QStringLiteral("/a/build/build_info.json");
    // A value has up to three parts split by colons: the file, the entry inside it and the
    // configuration. The file is looked up beside the build's information file, so "a.zip" next to
    // /a/build/build_info.json gives /a/build/a.zip.
    QTest::newRow("file") << info << "a.zip" << true << "/a/build/a.zip" << "" << "";
    QTest::newRow("entry") << info << "a.zip:flash.json" << true << "/a/build/a.zip"
                           << "flash.json" << "";
    QTest::newRow("configuration-only") << info << "a.zip::cfg1" << true << "/a/build/a.zip" << ""
                                        << "cfg1";
    QTest::newRow("trailing-colon") << info << "a.zip:" << true << "/a/build/a.zip" << "" << "";
    // Splitting at the colons gives four parts, one too many, so the value is refused as a whole
    // and the extra part is not dropped.
    QTest::newRow("four-parts") << info << "a.zip:flash.json:cfg1:x" << false << "" << "" << "";
    QTest::newRow("slashes-collapse") << info << "sub//img.zip" << true << "/a/build/sub/img.zip"
                                      << "" << "";
    QTest::newRow("uri-is-folder") << QStringLiteral("/a/build") << "x.zip" << true
                                   << "/a/build/x.zip" << "" << "";
    // A file must stay inside the build's folder: "../x.zip" would lead to /a/x.zip. The rows
    // below reach outside by other ways: through a subfolder, with encoded dots, from the root and
    // in the entry name.
    QTest::newRow("climbs-out") << info << "../x.zip" << false << "" << "" << "";
    // The first ".." only takes back "sub", the second one leaves the folder. The path has to be
    // followed step by step to see this; looking at its first part is not enough.
    QTest::newRow("climbs-out-deeper") << info << "sub/../../x.zip" << false << "" << "" << "";
    QTest::newRow("encoded-climb") << info << "%2e%2e/x.zip" << false << "" << "" << "";
    QTest::newRow("rooted") << info << "/flash.zip" << false << "" << "" << "";
    QTest::newRow("entry-climbs-out") << info << "a.zip:../../etc/flash.json" << false << "" << ""
                                      << "";
    // Two dots within a name are not a step to the parent folder, so this name is accepted.
    QTest::newRow("dots-in-name-fine") << info << "a..b.zip" << true << "/a/build/a..b.zip" << ""
                                       << "";
}

void TstGuiArtifactoryWidget::flashFileValue()
{
    QFETCH(QString, uriPath);
    QFETCH(QString, value);
    QFETCH(bool, ok);
    QFETCH(QString, remotePath);
    QFETCH(QString, entry);
    QFETCH(QString, configuration);
    ArtifactoryWidget page;
    auto *builds = child<QComboBox>(&page, "comboBuilds");
    {
        // The first row added to an empty combo box becomes the current one and signals it. With
        // signals blocked, the page does not start to load the information of this made-up build.
        const QSignalBlocker blocker(builds);
        builds->addItem(QStringLiteral("b"),
                        QVariantMap{{QStringLiteral("downloadUri"),
                                     QStringLiteral("https://elsewhere.invalid") + uriPath}});
    }
    LogCapture log;
    // The starting value "keep" makes a change visible: a refused value must leave the result as
    // it was and log exactly one error.
    Artifactory::ArtifactoryFlashFileInfo info(QStringLiteral("keep"), QString(), QString(), QString());
    QCOMPARE(page.parseFlashFileValueFromJSON(value, info), ok);
    if (!ok) {
        QCOMPARE(info.remoteFile, QStringLiteral("keep"));
        QCOMPARE(log.texts(LOGLEVEL::ERROR).size(), 1);
        return;
    }
    // Moved onto the current download server.
    QCOMPARE(info.remoteFile, m_fixture.serverUrl + remotePath);
    QVERIFY(info.localFile.isEmpty());
    QCOMPARE(info.flashFileName, entry);
    QCOMPARE(info.configuration, configuration);
}

void TstGuiArtifactoryWidget::browseUrlUsesDownloadServerPath()
{
    // The download server gets a path of its own here, to check that it is kept in front of the
    // build's path.
    m_client->setDownloadHost(m_fixture.serverUrl + QStringLiteral("/x"));
    ArtifactoryWidget page;
    auto *builds = child<QComboBox>(&page, "comboBuilds");
    {
        const QSignalBlocker blocker(builds);
        builds->addItem(QStringLiteral("none"));
        builds->addItem(QStringLiteral("b"),
                        QVariantMap{{QStringLiteral("downloadUri"),
                                     QStringLiteral("https://other.invalid:9/a/b/build_info.json")}});
        builds->setCurrentIndex(1);
    }
    QList<QUrl> opened;
    // Collects the addresses in place of a real browser; returning true reports that each one was
    // opened.
    UrlOpener::setHandler([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    QTest::mouseClick(child<QWidget>(&page, "kToolButtonBrowseArtifactoryBuildRepo"), Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().toString(QUrl::FullyEncoded),
             QUrl(m_fixture.serverUrl + QStringLiteral("/x/a/b")).toString(QUrl::FullyEncoded));
    // The placeholder row opens nothing.
    {
        const QSignalBlocker blocker(builds);
        builds->setCurrentIndex(0);
    }
    QTest::mouseClick(child<QWidget>(&page, "kToolButtonBrowseArtifactoryBuildRepo"), Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
}

// --- Progress line ---------------------------------------------------------------------------

void TstGuiArtifactoryWidget::progressLine_data()
{
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("finished");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("status");
    // QProgressBar counts in int while the page gets 64-bit sizes. A total of 2147483646 is the
    // largest that is used as the range directly; from 2147483647 on, the values are scaled to a
    // range of that size.
    QTest::newRow("plain-range-at-2147483646")
        << quint64(1000) << quint64(2147483646) << quint64(0) << quint64(2) << 2147483646 << 1000
        << QStringLiteral("Downloading 2 files");
    // One of two files is finished, so the text counts the 1 that is left. At the first scaled
    // total, a complete download must still fill the bar exactly.
    QTest::newRow("scaled-at-2147483647")
        << quint64(2147483647) << quint64(2147483647) << quint64(1) << quint64(2) << 2147483647
        << 2147483647 << QStringLiteral("Downloading 1 files");
    // 4 GiB of 8 GiB is one half: 2147483647 / 2 is 1073741823.5, and the fraction is dropped.
    QTest::newRow("scaled-half-of-8GiB")
        << (quint64(1) << 32) << (quint64(1) << 33) << quint64(0) << quint64(1) << 2147483647
        << 1073741823 << QStringLiteral("Downloading 1 files");
    QTest::newRow("all-finished-hides") << quint64(10) << quint64(10) << quint64(3) << quint64(3)
                                        << 10 << 10 << QStringLiteral("&nbsp;");
    // With nothing to download the maximum is 1 and not 0, because a QProgressBar with a range
    // from 0 to 0 turns into a busy indicator.
    QTest::newRow("nothing-held") << quint64(0) << quint64(0) << quint64(0) << quint64(0) << 1 << 0
                                  << QStringLiteral("&nbsp;");
}

void TstGuiArtifactoryWidget::progressLine()
{
    QFETCH(quint64, received);
    QFETCH(quint64, total);
    QFETCH(quint64, finished);
    QFETCH(quint64, count);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(QString, status);
    ArtifactoryWidget page;
    page.do_updateProgressBar(received, total, finished, count);
    auto *bar = child<QProgressBar>(&page, "progressBarDownload");
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->value(), value);
    // The page is not shown in this test, so isVisible would be false in each row. isHidden tells
    // whether the bar itself was hidden, which is expected exactly when the status is blank.
    QCOMPARE(!bar->isHidden(), status != QLatin1String("&nbsp;"));
    const QString text = child<QLabel>(&page, "labelDownloadStatus")->text();
    QVERIFY2(text.contains(QStringLiteral("<div id=\"status\">") + status + QStringLiteral("</div>")),
             qPrintable(text));
    // The details part is left alone.
    QVERIFY(text.contains(QStringLiteral("<div id=\"details\"><a href=\"show_download_details\">")));
}

// --- Sign-out and quit ---------------------------------------------------------------------

void TstGuiArtifactoryWidget::signOutWithRunningDownload()
{
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    // The answer stops after 4096 bytes, so the download stays in progress for as long as the test
    // needs it and does not end by itself.
    m_server.setRoute("/artifactory/builds-local/big.bin",
                      TestHttpResponse::generated(1 << 20, 4).stallAfter(4096));
    DownloadManager *manager = m_client->getDownloadManager();
    DownloadItemPtr item = manager->downloadSimpleFile(
        QUrl(m_fixture.serverUrl + QStringLiteral("/artifactory/builds-local/big.bin")),
        QHostAddress(QHostAddress::LocalHost),
        QFile(m_fixture.downloadDir + QStringLiteral("/big.bin")), DownloadManager::AlwaysDownload);
    QVERIFY(manager->startDownload(item));
    QTRY_COMPARE(item->getStatus(), DownloadManager::DownloadInProgress);

    {
        // The first answer is No: the user stays signed in and the download goes on. The block
        // ends this answerer before the next one is prepared for the second question.
        ModalAnswerer answerer;
        answerer.press(QMessageBox::No);
        page.onLinkActivated(QStringLiteral("logout"));
        QCOMPARE(answerer.seen().size(), 1);
        QVERIFY(answerer.seen().first().text.startsWith(
            QStringLiteral("Downloads must be aborted before logout.")));
    }
    QVERIFY(child<QWidget>(&page, "widgetBrowser")->isVisibleTo(&page));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadInProgress);

    ModalAnswerer answerer;
    answerer.press(QMessageBox::Yes);
    QElapsedTimer timer;
    timer.start();
    page.onLinkActivated(QStringLiteral("logout"));
    // The stalled answer would not complete within this time, so a quick return shows that the
    // sign-out aborts the download and does not wait for its data.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(child<QWidget>(&page, "widgetLogin")->isVisibleTo(&page));
    QVERIFY(child<QLineEdit>(&page, "lineEditPassword")->text().isEmpty());
    // The sign-out may already have released the item, which leaves the pointer empty. It must be
    // tested for null before its state is read.
    QVERIFY(item.isNull() || item->isFinished());
    QCOMPARE(manager->getActiveDownloadCount(), 0);
}

void TstGuiArtifactoryWidget::signOutWhileQuestionIsPending()
{
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    DownloadManager *manager = m_client->getDownloadManager();
    const QString url = m_fixture.serverUrl + QStringLiteral("/artifactory/builds-local/p/flash.json");
    QString local;
    QVERIFY(m_client->computeLocalPath(url, local));
    const QString folder = QFileInfo(local).absolutePath();
    QDir().mkpath(folder);
    const QByteArray flash = fixture(QStringLiteral("flash.json"));
    QVERIFY(writeFile(local, flash));
    m_server.setRoute("/artifactory/builds-local/p/flash.json",
                      TestHttpResponse::ok(flash, "application/json").withChecksums());
    DownloadItemPtr item = manager->downloadFlashFile(
        QUrl(url),
        QHostAddress(QHostAddress::LocalHost), QDir(folder), DownloadManager::AskIfPresent);
    // Started in the manager's own thread, which then checks the copy with the
    // server and asks the page. The check is held: the question can only come
    // once the sign-out has been confirmed and cancels the downloads, while
    // the page waits for them.
    m_storageHold->held.store(true);
    const StartInManagerThread start;
    QVERIFY(start.run(manager, item));
    // Once a cache check has reached the server, the manager's thread is inside startDownload and
    // waits for the held answer. The sign-out must not begin before that.
    QTRY_VERIFY([this] {
        const QList<TestHttpRequest> requests = m_server.requests();
        return std::any_of(requests.cbegin(), requests.cend(), isStorageRequest);
    }());
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Yes);
    QElapsedTimer timer;
    timer.start();
    page.onLinkActivated(QStringLiteral("logout"));
    // The server holds the check for up to 60 seconds, so a return within 10 shows that the page's
    // wait for its downloads has a limit of its own.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // Now the held check can finish and the queued start can return. It must report false, because
    // the sign-out has cancelled its download in the meantime.
    m_storageHold->released.release();
    // Events run meanwhile: a question reaching the page now is answered too.
    QTRY_VERIFY(start.done->load());
    QVERIFY(!start.started->load());
    // No cache question box: only the sign-out question and the wait window.
    QCOMPARE(answerer.seen().size(), 1);
    for (const auto &box : answerer.seen())
        QVERIFY2(!box.text.contains(QStringLiteral("Download build again?")), qPrintable(box.text));
    QVERIFY(child<QWidget>(&page, "widgetLogin")->isVisibleTo(&page));
    QCOMPARE(manager->getActiveDownloadCount(), 0);
}

void TstGuiArtifactoryWidget::questionForAnEndedDownloadAsksNothing_data()
{
    QTest::addColumn<bool>("release");
    QTest::newRow("cancelled") << false;
    QTest::newRow("released") << true;
}

// The manager's question is on its way to the page when the download ends in
// the page's own thread: it arrives for a download that no longer wants an
// answer, or for an item that is gone.
void TstGuiArtifactoryWidget::questionForAnEndedDownloadAsksNothing()
{
    QFETCH(bool, release);
    DownloadManager *manager = m_client->getDownloadManager();
    // Connected before the page's own receiver, so it runs first, in the
    // manager's thread, right before the question goes to the page.
    auto asking = std::make_shared<QSemaphore>();
    // The direct connection runs the lambda in the thread that emits the signal. That is what
    // makes it work here: the test's own thread is blocked on the semaphore and could not handle a
    // queued call.
    const QMetaObject::Connection probe = connect(
        manager, &DownloadManager::downloadInCacheAction, manager,
        [asking](DownloadManager::DownloadActionAnswer *, DownloadItem *, bool) { asking->release(); },
        Qt::DirectConnection);
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    const QString url = m_fixture.serverUrl + QStringLiteral("/artifactory/builds-local/p/flash.json");
    QString local;
    QVERIFY(m_client->computeLocalPath(url, local));
    const QString folder = QFileInfo(local).absolutePath();
    QDir().mkpath(folder);
    QVERIFY(writeFile(local, fixture(QStringLiteral("flash.json"))));
    DownloadItemPtr item = manager->downloadFlashFile(
        QUrl(url), QHostAddress(QHostAddress::LocalHost), QDir(folder), DownloadManager::AskIfPresent);
    QVERIFY(item);
    const StartInManagerThread start;
    QVERIFY(start.run(manager, item));
    // No events run here until the download has ended: the page meets the
    // question only afterwards.
    const bool asked = asking->tryAcquire(1, 30000);
    // Disconnected before the check below, since a failed check returns from the test at once and
    // would leave the probe connected.
    disconnect(probe);
    QVERIFY(asked);
    if (release) {
        // Releasing the download empties the caller's pointer as well, so the page's pending
        // question refers to an item that is gone. In the other row the item still exists but has
        // finished.
        manager->releaseDownload(item);
        QVERIFY(item.isNull());
    } else {
        item->abort();
        QVERIFY(item->isFinished());
    }
    ModalAnswerer none; // fails the test on any box
    // This wait runs the event loop, and only now does the page receive the question. It has to
    // let it go without a box, and the start has to end with false.
    QTRY_VERIFY(start.done->load());
    QVERIFY(!start.started->load());
    QVERIFY(none.seen().isEmpty());
}

void TstGuiArtifactoryWidget::quitCacheQuestion_data()
{
    QTest::addColumn<qint64>("size");
    // The button to press, or -1 where no question is expected; then no answer is prepared and a
    // box that does open fails the test.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("dontAsk");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("cleaned");
    QTest::addColumn<bool>("askAfter");
    QTest::addColumn<bool>("cleanAfter");
    const qint64 limit = FMConst::MAX_CACHE_SIZE.load();
    // The limit itself is still allowed: a cache of exactly that size brings no question and no
    // cleaning, while one byte more does.
    QTest::newRow("exactly-6GiB-no-question")
        << limit << -1 << false << true << false << true << true;
    QTest::newRow("yes") << limit + 1 << int(QMessageBox::Yes) << false << true << true << true
                         << true;
    // "Don't ask again" keeps the choice that goes with it. With Yes, cleaning stays on and goes
    // on without a question; with No, in the row further down, cleaning is switched off too.
    QTest::newRow("yes-dont-ask") << limit + 1 << int(QMessageBox::Yes) << true << true << true
                                  << false << true;
    QTest::newRow("no") << limit + 1 << int(QMessageBox::No) << false << true << false << true
                        << true;
    QTest::newRow("no-dont-ask") << limit + 1 << int(QMessageBox::No) << true << true << false
                                 << false << false;
    // Cancel stops the quitting and must change nothing: the box is ticked in this row, yet both
    // settings stay on.
    QTest::newRow("cancel-keeps-window") << limit + 1 << int(QMessageBox::Cancel) << true << false
                                         << false << true << true;
}

void TstGuiArtifactoryWidget::quitCacheQuestion()
{
    QFETCH(qint64, size);
    QFETCH(int, answer);
    QFETCH(bool, dontAsk);
    QFETCH(bool, result);
    QFETCH(bool, cleaned);
    QFETCH(bool, askAfter);
    QFETCH(bool, cleanAfter);
    // Earlier rows may have switched these settings off, so each row turns them on again before it
    // looks at what the question changes.
    ToolConst::setRemoveHistoryEnabled(true);
    ToolConst::setRemoveHistoryQuestionEnabled(true);
    QFile sparse(m_fixture.downloadDir + QStringLiteral("/old.zip"));
    QVERIFY(sparse.open(QIODevice::WriteOnly));
    // Sets the length of the file without writing its content, so a file of several gigabytes is
    // made quickly and, on file systems with sparse files, takes up hardly any space.
    QVERIFY(sparse.resize(size));
    sparse.close();
    ArtifactoryWidget page;
    LogCapture log;
    bool quit = false;
    {
        ModalAnswerer answerer;
        if (answer >= 0) {
            // Runs while the box is open. The tick is set before the button is clicked, because
            // the click closes the box and the page then reads both.
            answerer.call([answer, dontAsk](QWidget *widget) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                QVERIFY(box);
                QCOMPARE(box->windowTitle(), QStringLiteral("Cache cleaner"));
                QVERIFY(box->checkBox());
                QCOMPARE(box->checkBox()->text(), QStringLiteral("Don't ask again"));
                QVERIFY(!box->checkBox()->isChecked());
                box->checkBox()->setChecked(dontAsk);
                box->button(QMessageBox::StandardButton(answer))->click();
            });
        }
        quit = page.mainWindowAboutToQuit();
        if (answer >= 0) {
            QCOMPARE(answerer.seen().size(), 1);
            QCOMPARE(answerer.seen().first().text,
                     QStringLiteral("Do you want to delete flash packages not used in the last "
                                    "%1 day(s)?")
                         .arg(FMConst::REMOVE_HISTORY_AGE.load()));
        }
    }
    QCOMPARE(quit, result);
    // The message must be spelled exactly as the program logs it, otherwise the rows that expect
    // cleaning would fail.
    QCOMPARE(log.contains(LOGLEVEL::INFO, QStringLiteral("Cleanning cache ...")), cleaned);
    QCOMPARE(FMConst::REMOVE_HISTORY_ASK.load(), askAfter);
    QCOMPARE(FMConst::REMOVE_HISTORY_FLAG.load(), cleanAfter);
}

void TstGuiArtifactoryWidget::servedZipDownloadsUnpacksAndLoads()
{
    // The archive lies beside the information file of build 1, in main/1, which is where the file
    // named by that build is looked up. The single build of the next line is this one.
    m_server.setRoute("/artifactory/builds-local/main/1/flash.zip",
                      TestHttpResponse::ok(fixture(QStringLiteral("flash.zip")), "application/zip")
                          .withChecksums());
    setSearchAnswer(1);
    ArtifactoryWidget page;
    page.show();
    QVERIFY(signIn(page));
    QTRY_COMPARE(child<QComboBox>(&page, "comboBoxHardwares")->count(), 2);
    auto *variants = child<QComboBox>(&page, "comboBoxBuildVariant");
    variants->setCurrentIndex(variants->findText(QStringLiteral("userdebug")));
    auto *types = child<QComboBox>(&page, "comboBoxFlashFileType");
    QSignalSpy changed(&page, &ArtifactoryWidget::flashFileChanged);
    types->setCurrentIndex(types->findText(QStringLiteral("single")));
    QTRY_VERIFY(child<QPushButton>(&page, "pushButtonDownload")->isEnabled());
    // Choosing a type may already have sent signals. They are dropped, so that the wait after the
    // click sees only what the download itself brings.
    changed.clear();
    LogCapture log;
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonDownload"), Qt::LeftButton);
    // Looks at the last signal, so an earlier one that reports no flash file, sent while the old
    // one is being replaced, does not end the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().first().toBool(), 30000);
    QVERIFY(page.getCurrentFlashFile());
    QVERIFY2(page.getCurrentFlashFileId().contains(QStringLiteral("flash.json [")),
             qPrintable(page.getCurrentFlashFileId()));
    QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("No configuration specified, loading the "
                                                        "default one")));
    auto *files = child<QComboBox>(&page, "comboBoxXmlFlashFile");
    QCOMPARE(files->currentText(), QStringLiteral("flash.json"));

    // A second run finds the file cached: the question is answered, and the
    // unpacked folder is used again.
    ModalAnswerer answerer;
    // No means not to download again; the page then goes on with the copy it has, and a flash file
    // must be loaded in this case as well.
    answerer.press(QMessageBox::No);
    changed.clear();
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonDownload"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().first().toBool(), 30000);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QVERIFY(answerer.seen().first().text.contains(QStringLiteral("<b>already downloaded</b>")));

    // A killed extraction leaves a folder of its own with part of the files
    // and never takes the archive's folder name: the next run unpacks again
    // and loads a whole flash file, never the leftover.
    const FlashConfigurationPtr loaded = page.getCurrentFlashFile();
    QVERIFY(loaded && loaded->getFlashFileManager());
    const QFileInfo flashJson(loaded->getFlashFileManager()->getPath());
    const QString extraction = flashJson.absolutePath();
    QDir parent = QFileInfo(extraction).dir();
    QStringList published;
    // Searches the folder above for the symbolic link that leads to the unpacked files. Hidden and
    // system entries are listed too, so that no link is missed. Both sides are compared as
    // canonical paths, because the same folder can be written in several ways.
    for (const QFileInfo &entry : parent.entryInfoList(QDir::AllEntries | QDir::System |
                                                       QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.isSymLink() &&
            QFileInfo(entry.symLinkTarget()).canonicalFilePath() ==
                QFileInfo(extraction).canonicalFilePath())
            published << entry.fileName();
    }
    QCOMPARE(published.size(), 1);
    // Removing a symbolic link deletes the link and not the folder it points to. Without it, the
    // archive no longer counts as unpacked.
    QVERIFY(QFile::remove(parent.filePath(published.first())));
    // The leftover has the form of an extraction in progress: a dot, the published name and an
    // ending of its own. It stands beside the place where the next run publishes its result.
    const QString killed = parent.filePath(QLatin1Char('.') + published.first() +
                                           QStringLiteral(".extract-killed"));
    QVERIFY(QDir().mkpath(killed));
    QFile partial(QDir(killed).filePath(QStringLiteral("flash.json")));
    QVERIFY(partial.open(QIODevice::WriteOnly));
    // The JSON breaks off in the middle of a key, so it could not be loaded if the page did pick
    // up this file.
    QVERIFY(partial.write("{\"flash\": {\"version\": \"2.1\", \"config") > 0);
    partial.close();

    ModalAnswerer again;
    // The archive itself is still in the cache, so the question comes again. No keeps the archive
    // and leaves only the unpacking to be done.
    again.press(QMessageBox::No);
    changed.clear();
    QTest::mouseClick(child<QPushButton>(&page, "pushButtonDownload"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().first().toBool(), 30000);
    QVERIFY2(again.wait(), qPrintable(again.error()));
    const FlashConfigurationPtr reloaded = page.getCurrentFlashFile();
    QVERIFY(reloaded && reloaded->getFlashFileManager());
    const QString reloadedPath = reloaded->getFlashFileManager()->getPath();
    QVERIFY2(!reloadedPath.startsWith(killed), qPrintable(reloadedPath));
    // exists() follows the link, so this shows both that the link is back under its old name and
    // that the folder behind it is there.
    QVERIFY(QFileInfo(parent.filePath(published.first())).exists());
}

void TstGuiArtifactoryWidget::screenshotSignedIn()
{
    setSearchAnswer(3);
    ArtifactoryWidget page;
    page.resize(560, 620);
    page.show();
    QVERIFY(signIn(page));
    QTRY_COMPARE(child<QComboBox>(&page, "comboBuilds")->count(), 4);
    auto *builds = child<QComboBox>(&page, "comboBuilds");
    // Among several builds none is selected by itself, so the test picks the first one. The wait
    // for the hardware box makes sure that the picture shows filled boxes.
    builds->setCurrentIndex(1);
    QTRY_COMPARE(child<QComboBox>(&page, "comboBoxHardwares")->count(), 2);
    QVERIFY(saveScreenshot(&page, QStringLiteral("artifactory-page")));
}

// Creates the QApplication that the widgets need and runs the test object. The include after it
// brings in the moc code, which a class with Q_OBJECT needs when it is declared in a .cpp file.
QTEST_MAIN(TstGuiArtifactoryWidget)
#include "tst_gui_artifactorywidget.moc"
