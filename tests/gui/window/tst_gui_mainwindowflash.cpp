// Flashing from the main window: which tile a device gets, what the controls
// allow, what the start button does for each kind of flash file, the copy a
// flash runs (its group switches), a tile drop, eight phones flashed at once
// and closing while flashes run. The engine runs in its own thread against
// fake phones on a fake USB tree.
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashfilemanager.h"
#include "gui/browser/artifactorywidget.h"
#include "gui/device/qphonewidget.h"
#include "tests/gui/window/windowrig.h"
#include "tests/gui/pages/pagefixtures.h"
#include "tests/gui/support/devicebuilder.h"
#include "tests/gui/support/dragdrop.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <memory>

namespace {

// Upper bound, in milliseconds, for waits on events that need the engine to work through a flash:
// one minute.
constexpr int kLongWaitMs = 60000;

// Splits at the dots, so "1.2" gives {1, 2}. The result holds at least one number, because
// splitting an empty text still yields one empty part. toInt() turns an empty or mistyped part
// into 0 instead of failing, so a typo in a step shows up only as a wrong port.
QList<int> parsePath(const QString &text)
{
    QList<int> path;
    for (const QString &part : text.split(QLatin1Char('.')))
        path << part.toInt();
    return path;
}

// Turns a dotted path from a step into a port number. The switch maps a length known only at run
// time to one of three braced lists, whose lengths are fixed in the source: "1.2" takes the second
// case and passes {1, 2}.
FlashDevice::PortNumber portOf(const QString &text)
{
    const QList<int> path = parsePath(text);
    switch (path.size()) {
    case 1:
        return DeviceBuilder::usbPortNumber({path[0]});
    case 2:
        return DeviceBuilder::usbPortNumber({path[0], path[1]});
    // Reached with three or more numbers, as parsePath() never returns an empty list, so the three
    // reads stay in range. Numbers after the third are dropped.
    default:
        return DeviceBuilder::usbPortNumber({path[0], path[1], path[2]});
    }
}

} // namespace

// Qt Test runs the private slots in the order they are declared here, and a slot with a matching
// _data slot once for each row. Each test builds its own window, so what rows could still share is
// the temporary directory and the process-wide flags, which init() and cleanup() renew around
// every row.
class TestMainWindowFlash final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tileAssignment_data();
    void tileAssignment();
    void controlsFollowPageModeAndFlashes_data();
    void controlsFollowPageModeAndFlashes();
    void buildBrowserPageOffersItsConfiguration();
    void startFlashRestoresOnlyItsOwnMark_data();
    void startFlashRestoresOnlyItsOwnMark();
    void startButtonFlashesShownTiles_data();
    void startButtonFlashesShownTiles();
    void blankPhoneStartMakesAVirtualDevice();
    void onDemandStartAndStop_data();
    void onDemandStartAndStop();
    void groupsAreTakenWhenTheFlashIsRequested();
    void tileDropOpensTheDialogAndCancelStartsNothing();
    void eightPhonesEndLimeRedAndOrange();
    void failedFlashShowsTheToolsReasonInTheLogPane();
    void closingWhileFlashing_data();
    void closingWhileFlashing();
    void closingDuringAnOnDemandBlankPhoneFlashOnlyWarns();

private:
    // Needs the directory that init() makes, so it can be called from a test body but not from a
    // _data slot, which runs before init().
    QString writeFlash(const QString &name, const QByteArray &content);

    // Held by pointer because a QTemporaryDir makes its directory when constructed and removes it
    // when destroyed: replacing the object gives each row an empty directory, so a name such as
    // mos.json can be used again.
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestMainWindowFlash::initTestCase()
{
    prepareWindowTests();
}

void TestMainWindowFlash::init()
{
    // Qt prints this warning when a window is set up with an on_<object>_<signal> slot that fits
    // no signal, which would otherwise leave a button silently dead. Qt Test forgets the pattern
    // after each test function, so it is set here and not in initTestCase(), and before any window
    // is built.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
    m_files = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the test body, so no test runs without a place for its
    // files.
    QVERIFY(m_files->isValid());
}

void TestMainWindowFlash::cleanup()
{
    // Runs also when a test body returned early from a failed check, so the directory goes away in
    // that case too.
    m_files.reset();
    // Starting on-demand mode sets both flags to false for the whole process, and only stopping it
    // sets them back. A test that ends with the mode still on, as the last closing test does,
    // would hand the false values to the next one.
    FMConst::USE_DRAVO_SOLO = true;
    FMConst::USE_DRAVO_EXTERNAL = true;
}

QString TestMainWindowFlash::writeFlash(const QString &name, const QByteArray &content)
{
    // Gives back the full path, or an empty string when the file could not be written. Many
    // callers pass the result straight to loadFlashFile(), so there a failed write surfaces as a
    // failed load.
    const QString path = m_files->filePath(name);
    return writeFile(path, content) ? path : QString();
}

// --- Tiles -------------------------------------------------------------------

void TestMainWindowFlash::tileAssignment_data()
{
    // Steps: "plug NAME PORT [a=ANDROID] [s=SOC] [m=dnx_fw]", "lose NAME",
    // "busy NAME", "clear", "provision", "flash". Result per tile: the name
    // it shows, with "!" when shown disconnected, "-" when hidden.
    QTest::addColumn<QStringList>("steps");
    // One entry for each tile in window order, hidden ones included, so a row also fixes the
    // number of tiles at eight.
    QTest::addColumn<QStringList>("tiles");
    const QString h = QStringLiteral("-");
    // Fills all the tiles: both %1 marks take the same number, so the third step reads "plug D3
    // 1.3 a=D3".
    QStringList eight;
    for (int i = 1; i <= 8; ++i)
        eight << QStringLiteral("plug D%1 1.%1 a=D%1").arg(i);

    QTest::newRow("free-tiles-in-order")
        << QStringList{"plug A 1.1 a=A", "plug B 1.2 a=B"}
        << QStringList{"A", "B", h, h, h, h, h, h};
    // C carries A's SOC serial but sits on B's port, so the two rules disagree. The SOC serial
    // wins: C takes the first tile, and B's tile ends up hidden, because its port now belongs to
    // C.
    QTest::newRow("soc-serial-follows-to-another-port")
        << QStringList{"plug A 1.1 m=dnx_fw s=S1", "plug B 1.2 a=B", "plug C 1.2 a=C s=S1"}
        << QStringList{"C", h, h, h, h, h, h, h};
    // The same phone comes back on another port. It must take over its old tile instead of leaving
    // "A!" beside a second tile.
    QTest::newRow("android-serial-follows-to-another-port")
        << QStringList{"plug A 1.1 a=R1", "lose A", "plug A2 1.3 a=R1"}
        << QStringList{"A2", h, h, h, h, h, h, h};
    // The opposite case: another phone, but on the port of the lost one. The port alone is enough
    // to reuse the tile.
    QTest::newRow("port-match-takes-the-tile")
        << QStringList{"plug A 1.1 a=R1", "lose A", "plug B 1.1 a=R2"}
        << QStringList{"B", h, h, h, h, h, h, h};
    // Neither serial nor port matches, so B goes to the next tile and the lost A keeps its own.
    QTest::newRow("lost-device-stays-disconnected")
        << QStringList{"plug A 1.1 a=A", "lose A", "plug B 1.2 a=B"}
        << QStringList{"A!", "B", h, h, h, h, h, h};
    QTest::newRow("ninth-unseen-until-clear")
        << (QStringList(eight) << "plug I 2.1 a=I" << "lose D4" << "plug J 2.2 a=J")
        << QStringList{"D1", "D2", "D3", "D4!", "D5", "D6", "D7", "D8"};
    // Only the cleared tile changes hands: J lands in the fourth place, and D5 to D8 do not move
    // up.
    QTest::newRow("clear-frees-the-tile-for-the-next")
        << (QStringList(eight) << "lose D4" << "clear" << "plug J 2.2 a=J")
        << QStringList{"D1", "D2", "D3", "J", "D5", "D6", "D7", "D8"};
    // Both phones are lost, but A was busy. Clearing hides B and keeps "A!", so a device with work
    // in progress does not vanish from the window.
    QTest::newRow("clear-keeps-a-flashing-device")
        << QStringList{"plug A 1.1 a=A", "busy A", "lose A", "plug B 1.2 a=B", "lose B", "clear"}
        << QStringList{"A!", h, h, h, h, h, h, h};
    // C has A's serial but arrives while the provision page is open, so it does not replace A and
    // lands on the second tile, where the lost B was. Going back to the flash page does not match
    // the tiles again.
    QTest::newRow("provision-page-skips-serial-and-port")
        << QStringList{"plug A 1.1 a=R1", "plug B 1.2 a=B", "lose B", "provision",
                       "plug C 1.3 a=R1", "flash"}
        << QStringList{"A", "C", h, h, h, h, h, h};
    // The control for the row above: without the page change, the shared serial puts C on A's
    // tile, and B remains as a disconnected one.
    QTest::newRow("same-steps-on-the-flash-page")
        << QStringList{"plug A 1.1 a=R1", "plug B 1.2 a=B", "lose B", "plug C 1.3 a=R1"}
        << QStringList{"C", "B!", h, h, h, h, h, h};
}

void TestMainWindowFlash::tileAssignment()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, tiles);
    // A bare window without the rig: the steps call its slots directly, so no engine or fake phone
    // can add or remove a device in between.
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The open page decides how a new device is matched to a tile, so the steps must not begin
    // before the flash page is up.
    QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("widgetFlashBasic"))->isVisible());

    // Keeps every device by its step name, the lost ones too, so that a tile can be traced back to
    // a name at the end. A name used twice would replace the earlier entry, which is why a
    // returning phone is called A2 and not A.
    QMap<QString, FlashDevicePtr> devices;
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString verb = words.at(0);
        if (verb == QLatin1String("plug")) {
            DeviceBuilder builder;
            builder.port(portOf(words.at(2)));
            for (const QString &word : words.mid(3)) {
                if (word.startsWith(QLatin1String("a=")))
                    builder.androidSerial(word.mid(2));
                else if (word.startsWith(QLatin1String("s=")))
                    builder.socSerial(word.mid(2));
                else if (word == QLatin1String("m=dnx_fw"))
                    builder.mode(FlashTypes::DNX_FW);
            }
            devices[words.at(1)] = builder.build();
            window.do_device_found(devices[words.at(1)]);
        } else if (verb == QLatin1String("lose")) {
            // An unplug has two halves: the device's own state changes first, then the window is
            // told, so the window already finds the device disconnected when it handles the loss.
            devices[words.at(1)]->setConnected(false);
            window.do_device_lost(devices[words.at(1)]);
        } else if (verb == QLatin1String("busy")) {
            // Only the state is set and no flash runs. That is all the "clear" step needs to tell
            // this device from an idle one.
            devices[words.at(1)]->setFlashState(FlashDevice::Busy);
        } else if (verb == QLatin1String("clear")) {
            window.findChild<QPushButton *>(QStringLiteral("pushButton_clearDisconnectedDevices"))
                ->click();
        } else if (verb == QLatin1String("provision")) {
            window.findChild<QToolButton *>(QStringLiteral("toolButtonProvision"))->click();
        } else if (verb == QLatin1String("flash")) {
            window.findChild<QToolButton *>(QStringLiteral("toolButtonFlasher"))->click();
        }
    }

    QStringList shown;
    // The list is built from all tiles in order, so a single comparison checks names, order,
    // hidden tiles and the disconnected marks together.
    for (int i = 0; i < window.tiles().size(); ++i) {
        QPhoneWidget *tile = window.tiles().at(i);
        if (tile->isHidden()) {
            shown << QStringLiteral("-");
            continue;
        }
        // Looks the name up from the device, the reverse of the map's normal use. A visible tile
        // whose device is not in the map gives "?", which no row expects, so it fails visibly.
        const QString name = devices.key(window.tileDevice(i), QStringLiteral("?"));
        shown << name + (tile->isDisconnected() ? QStringLiteral("!") : QString());
    }
    QCOMPARE(shown, tiles);
}

// --- Refresh -----------------------------------------------------------------

void TestMainWindowFlash::controlsFollowPageModeAndFlashes_data()
{
    QTest::addColumn<QString>("page");     // flash, provision
    QTest::addColumn<QString>("start");    // none, mos, dnx_fw, dnx_os
    QTest::addColumn<bool>("onDemand");    // the engine in on-demand mode
    QTest::addColumn<QString>("flashing"); // none, mos, blank
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<bool>("startShowsStop");
    QTest::addColumn<bool>("tilesEnabled");
    QTest::addColumn<bool>("onDemandEnabled");

    // A usable flash file is loaded, yet everything is off: the page outweighs the file.
    QTest::newRow("provision-page") << "provision" << "mos" << false << "none"
                                    << false << false << false << false;
    QTest::newRow("no-flash-file") << "flash" << "none" << false << "none"
                                   << false << false << false << false;
    // The box stays off although nothing is flashing, since on-demand mode is only offered for the
    // two dnx kinds of file.
    QTest::newRow("mos-idle") << "flash" << "mos" << false << "none"
                              << true << false << true << false;
    QTest::newRow("dnx_fw-idle") << "flash" << "dnx_fw" << false << "none"
                                 << true << false << true << true;
    QTest::newRow("dnx_os-idle") << "flash" << "dnx_os" << false << "none"
                                 << true << false << true << true;
    // A running flash of another kind turns the start button into "Stop" and locks the on-demand
    // box, but the tiles stay usable for other phones.
    QTest::newRow("dnx_os-while-mos-flashes") << "flash" << "dnx_os" << false << "mos"
                                              << true << true << true << false;
    // Tiles are locked here because the loaded file and the running flash are both for blank
    // phones. In the next row the same flash runs with a mos file loaded, and the tiles stay
    // enabled.
    QTest::newRow("dnx_fw-while-blank-flashes") << "flash" << "dnx_fw" << false << "blank"
                                                << true << true << false << false;
    QTest::newRow("mos-while-blank-flashes") << "flash" << "mos" << false << "blank"
                                             << true << true << true << false;
    // No device is flashing, but the mode itself counts as running: the start button must stay
    // enabled, as it is the way to stop the mode.
    QTest::newRow("on-demand-mode") << "flash" << "dnx_fw" << true << "none"
                                    << true << true << false << false;
}

void TestMainWindowFlash::controlsFollowPageModeAndFlashes()
{
    QFETCH(QString, page);
    QFETCH(QString, start);
    QFETCH(bool, onDemand);
    QFETCH(QString, flashing);
    QFETCH(bool, startEnabled);
    QFETCH(bool, startShowsStop);
    QFETCH(bool, tilesEnabled);
    QFETCH(bool, onDemandEnabled);

    WindowRig rig(0);
    if (start != QLatin1String("none")) {
        const QString path =
            writeFlash(QStringLiteral("f.json"), windowFlashJson(start, {sleepJson(10)}));
        QVERIFY(rig.loadFlashFile(path));
    }
    // An idle phone whose tile button follows the window's permission.
    const FlashDevicePtr idle = DeviceBuilder().usbPort({1, 1}).androidSerial("IDLE").build();
    // Found before the busy device, so the idle phone gets the first tile, the one whose button is
    // checked below.
    rig.window->do_device_found(idle);
    if (flashing != QLatin1String("none")) {
        // A device counts as a blank phone by its mode, so "blank" maps to DNX_FW and the other
        // value to MOS.
        const FlashTypes::State state =
            flashing == QLatin1String("blank") ? FlashTypes::DNX_FW : FlashTypes::MOS;
        // The flash is posed, not run: the device gets a runner and the Flashing state by hand.
        // Nothing starts the runner, so the flash cannot end while the controls are being checked.
        const FlashDevicePtr busy = DeviceBuilder()
                                        .usbPort({1, 2})
                                        .androidSerial("BUSY")
                                        .mode(state)
                                        .runner(makeConfiguration(state, {sleepCommand(1)}))
                                        .flashState(FlashDevice::Flashing)
                                        .build();
        rig.window->do_device_found(busy);
    }
    // The mode is switched on at the engine, not through the window's button, so the row shows
    // that the refresh reads the engine's state. It needs the file loaded above.
    if (onDemand)
        rig.engine->setFlashManagerMode(FlashManager::FM_MODE_ON_DEMAND,
                                        rig.flashPage()->getCurrentFlashFile());
    if (page == QLatin1String("provision"))
        rig.window->findChild<QToolButton *>(QStringLiteral("toolButtonProvision"))->click();
    // Refreshes by direct call, so the checks below do not depend on when the window would next do
    // it by itself.
    rig.window->do_update_ui();

    QCOMPARE(rig.startButton()->isEnabled(), startEnabled);
    QCOMPARE(rig.startButton()->isStarted(), startShowsStop);
    QCOMPARE(rig.startButton()->text(),
             startShowsStop ? QStringLiteral("Stop") : QStringLiteral("Start to flash"));
    QCOMPARE(rig.tileButton(0)->isEnabled(), tilesEnabled);
    QCOMPARE(rig.onDemandBox()->isEnabled(), onDemandEnabled);
    if (start == QLatin1String("none"))
        QVERIFY(!rig.onDemandBox()->isChecked());
}

// The build browser page, once switched to, is the page whose configuration
// the window offers, as the other pages are; its button stays hidden.
void TestMainWindowFlash::buildBrowserPageOffersItsConfiguration()
{
    WindowRig rig(0);
    const QString path = writeFlash(QStringLiteral("browser.json"),
                                    windowFlashJson(QStringLiteral("mos"), {sleepJson(10)},
                                                    QStringLiteral("From the browser")));
    auto *page = rig.window->findChild<ArtifactoryWidget *>(QStringLiteral("widgetArtifactory"));
    QVERIFY(page);
    // The page's list of flash files, as a finished download fills it.
    page->findChild<QComboBox *>(QStringLiteral("comboBoxXmlFlashFile"))
        ->addItem(QStringLiteral("browser.json"), path);
    // The path travels as the entry's data, and the page loads the file from it on its own time,
    // so the test polls until a configuration is there.
    QTRY_VERIFY(page->getCurrentFlashFile());
    const FlashDevicePtr idle = DeviceBuilder().usbPort({1, 1}).androidSerial("IDLE").build();
    rig.window->do_device_found(idle);
    auto *label = rig.window->findChild<QLabel *>(QStringLiteral("labelFlashFileLoaded"));

    // The button is hidden, so its slot is called by name through the meta-object system. If the
    // slot were renamed, the call would do nothing and the visibility check that follows would
    // fail.
    QMetaObject::invokeMethod(rig.window.get(), "on_toolButtonFlasherArtifactory_clicked");
    QVERIFY(page->isVisible());
    QVERIFY(!rig.window->findChild<QToolButton *>(QStringLiteral("toolButtonFlasherArtifactory"))
                 ->isVisible());
    // Checked before the comparison, because an empty label and an empty id would also be equal.
    QVERIFY(!page->getCurrentFlashFileId().isEmpty());
    QCOMPARE(label->text(), page->getCurrentFlashFileId());
    QVERIFY(rig.startButton()->isEnabled());
    QVERIFY(rig.tileButton(0)->isEnabled());
    QVERIFY(saveScreenshot(rig.window.get(), QStringLiteral("mainwindow-build-browser-page")));

    // The flash page, without a file, offers nothing.
    rig.window->findChild<QToolButton *>(QStringLiteral("toolButtonFlasher"))->click();
    // Both halves matter: the label and the start button must follow the page now open, even
    // though the browser page still holds its configuration.
    QVERIFY(label->text().isEmpty());
    QVERIFY(!rig.startButton()->isEnabled());
}

// --- One start ---------------------------------------------------------------

void TestMainWindowFlash::startFlashRestoresOnlyItsOwnMark_data()
{
    QTest::addColumn<bool>("engineActsMeanwhile");
    QTest::addColumn<int>("finalState");
    QTest::newRow("nothing-happens-meanwhile") << false << int(FlashDevice::Idle);
    // The engine starts the flash while the window lets events run: the
    // window must not put the device back to Idle.
    QTest::newRow("engine-starts-meanwhile") << true << int(FlashDevice::Flashing);
}

void TestMainWindowFlash::startFlashRestoresOnlyItsOwnMark()
{
    QFETCH(bool, engineActsMeanwhile);
    QFETCH(int, finalState);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString path = writeFlash(QStringLiteral("flash.json"),
                                    PageFixtures::oneConfiguration());
    QVERIFY(PageFixtures::writeFlashFile(path, PageFixtures::oneConfiguration()));
    auto *page = window.findChild<FlashBasicWidget *>(QStringLiteral("widgetFlashBasic"));
    page->loadLocalFile(path);
    QTRY_VERIFY(page->getCurrentFlashFile());
    const FlashConfigurationPtr original = page->getCurrentFlashFile();
    // Changes a group the way a user would before starting. The copy sent with the request must
    // carry this choice.
    original->setGroupEnabled(QStringLiteral("modem"), false);

    const FlashDevicePtr device = DeviceBuilder().usbPort({1, 1}).androidSerial("R1").build();
    // The spy has to exist before startFlash(), since the request is emitted during that call.
    QSignalSpy requests(&window, &MainWindow::start_flash);
    QList<int> seenWhileBusy;
    connect(device.data(), &FlashDevice::flashStateChanged, this,
            [&](FlashDevice::FlashState state) { seenWhileBusy << int(state); });
    // The change is queued first and so can only be delivered when startFlash() itself lets events
    // run, after it has marked the device Busy. It stands in for the engine acting at that moment.
    // If the window then set Idle without looking, the final state would be wrong.
    if (engineActsMeanwhile) {
        QMetaObject::invokeMethod(
            this, [device] { device->setFlashState(FlashDevice::Flashing); },
            Qt::QueuedConnection);
    }
    window.startFlash(device, original);

    QCOMPARE(int(device->getFlashState()), finalState);
    // The first change seen must be Busy in both rows: the mark is set before events run, so the
    // device is already taken while they do.
    QCOMPARE(seenWhileBusy.value(0), int(FlashDevice::Busy));
    QCOMPARE(requests.size(), 1);
    // The second argument of the signal is the configuration to flash. It must be another object
    // than the page's, yet it shares the page's flash file manager; only the group states are kept
    // apart.
    const auto copy = requests.at(0).at(1).value<FlashConfigurationPtr>();
    QVERIFY(copy);
    QVERIFY(copy != original);
    QCOMPARE(copy->getFlashFileManager(), original->getFlashFileManager());
    QCOMPARE(copy->getGroups().at(QStringLiteral("modem")).group->isEnabled(), false);
    // The page's next activation resets its own groups, never the copy's.
    original->restoreGroupsStates();
    QCOMPARE(original->getGroups().at(QStringLiteral("modem")).group->isEnabled(), true);
    QCOMPARE(copy->getGroups().at(QStringLiteral("modem")).group->isEnabled(), false);
}

// --- The start button --------------------------------------------------------

void TestMainWindowFlash::startButtonFlashesShownTiles_data()
{
    QTest::addColumn<int>("phones");
    QTest::addColumn<QString>("answer"); // "" no question expected, "Yes", "No"
    // The number of flashes that must finish; with "No" it is 0, as refusing the question starts
    // nothing on any phone.
    QTest::addColumn<int>("flashed");
    QTest::newRow("mos-one-phone-no-question") << 1 << "" << 1;
    QTest::newRow("mos-three-phones-yes") << 3 << "Yes" << 3;
    QTest::newRow("mos-three-phones-no") << 3 << "No" << 0;
}

void TestMainWindowFlash::startButtonFlashesShownTiles()
{
    QFETCH(int, phones);
    QFETCH(QString, answer);
    QFETCH(int, flashed);
    WindowRig rig;
    QStringList serials;
    for (int i = 1; i <= phones; ++i) {
        serials << QStringLiteral("R%1").arg(i);
        QVERIFY(rig.phones.addPhone(serials.last(), QStringLiteral("mos"),
                                    QStringLiteral("1-%1").arg(i)));
    }
    // The start button works on the tiles that are shown, so every phone must have one before the
    // click. A negative index means that the tile did not appear in time.
    for (const QString &serial : serials)
        QVERIFY2(rig.waitForTile(serial) >= 0, qPrintable(serial));
    QVERIFY(rig.loadFlashFile(writeFlash(QStringLiteral("mos.json"),
                                         windowFlashJson("mos", {adbJson("shell echo done")}))));
    QTRY_VERIFY(rig.startButton()->isEnabled());

    ModalAnswerer answerer;
    // The answer is set up before the click because the question is modal: click() does not return
    // until someone has answered it.
    if (!answer.isEmpty())
        answerer.pressText(answer);
    rig.startButton()->click();
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    if (!answer.isEmpty()) {
        QCOMPARE(answerer.last().text, QStringLiteral("Are you sure to flash all devices ?"));
        QCOMPARE(answerer.last().buttons, QStringList({"Yes", "No"}));
        QCOMPARE(int(answerer.last().icon), int(QMessageBox::Question));
    }

    if (flashed > 0) {
        // Waits for all the flashes and not just the first, then checks every outcome, so one
        // failing phone among three is noticed.
        QVERIFY(rig.events->waitForCount(QStringLiteral("flashFinished"), flashed, kLongWaitMs));
        for (const auto &outcome : rig.events->outcomes())
            QCOMPARE(outcome.first, int(FlashTypes::SUCCESS));
    }
    // Lets pending work through before counting again, so that a flash beyond the expected number
    // would show. In the "No" row nothing was waited for, and this is what gives the count of 0
    // its meaning.
    rig.syncer.sync();
    QCoreApplication::processEvents();
    QCOMPARE(rig.events->count(QStringLiteral("flashFinished")), flashed);
    QTRY_COMPARE(rig.startButton()->text(), QStringLiteral("Start to flash"));
}

void TestMainWindowFlash::blankPhoneStartMakesAVirtualDevice()
{
    WindowRig rig;
    QVERIFY(rig.loadFlashFile(
        writeFlash(QStringLiteral("blank.json"), windowFlashJson("dnx_fw", {sleepJson(50)}))));
    QTRY_VERIFY(rig.startButton()->isEnabled());
    QVERIFY(!rig.onDemandBox()->isChecked());

    rig.startButton()->click();
    // No phone is plugged in, so the start makes a virtual device that stands in until one
    // arrives. The engine stays in normal mode, because the on-demand box is not ticked.
    QVERIFY(rig.engine->getVirtualDevice());
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Stop"));
    QCOMPARE(rig.engine->getFlashManagerMode(), FlashManager::FM_MODE_NORMAL);
    // Every refresh keeps "Stop" while the virtual device waits for a phone.
    rig.window->do_update_ui();
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Stop"));

    // A blank phone joins it; its end runs the stop sequence.
    FakePhones::Phone blank;
    // The phone appears in dnx_fw, the mode the loaded file is for, and only after the start, so
    // it is the waiting virtual device that picks it up.
    blank.serial = QStringLiteral("B1");
    blank.mode = QStringLiteral("dnx_fw");
    blank.socSerial = QStringLiteral("SOCB1");
    blank.usbLocation = QStringLiteral("1-4");
    QVERIFY(rig.phones.addPhone(blank));
    QVERIFY(rig.events->waitForCount(QStringLiteral("virtual_device_finished"), 1, kLongWaitMs));
    QTRY_COMPARE(rig.startButton()->text(), QStringLiteral("Start to flash"));
    // The virtual device must be gone as well as the "Stop" text, or the next start would find one
    // left over.
    QVERIFY(!rig.engine->getVirtualDevice());
}

void TestMainWindowFlash::onDemandStartAndStop_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::newRow("box-ticked") << true;
    QTest::newRow("box-not-ticked") << false;
}

void TestMainWindowFlash::onDemandStartAndStop()
{
    QFETCH(bool, ticked);
    WindowRig rig;
    QVERIFY(rig.loadFlashFile(
        writeFlash(QStringLiteral("dnxos.json"), windowFlashJson("dnx_os", {sleepJson(10)}))));
    // The box becomes usable only after a dnx file is loaded and with nothing flashing, so waiting
    // for it also waits for the load to reach the window.
    QTRY_VERIFY(rig.onDemandBox()->isEnabled());
    rig.onDemandBox()->setChecked(ticked);
    LogCapture capture;

    rig.startButton()->click();
    // The same click with a dnx_fw file would make a virtual device; a dnx_os file needs either a
    // phone or on-demand mode.
    if (!ticked) {
        // No phone to flash and no on-demand request: nothing starts.
        QCOMPARE(rig.engine->getFlashManagerMode(), FlashManager::FM_MODE_NORMAL);
        QVERIFY(FMConst::USE_DRAVO_SOLO);
        QVERIFY(FMConst::USE_DRAVO_EXTERNAL);
        QCOMPARE(rig.startButton()->text(), QStringLiteral("Start to flash"));
        QVERIFY(!rig.engine->isDeviceFlashing());
        return;
    }
    QCOMPARE(rig.engine->getFlashManagerMode(), FlashManager::FM_MODE_ON_DEMAND);
    QVERIFY(rig.engine->getOnDemandFlashFile());
    // The engine holds a copy, so later changes to the groups on the page cannot alter what phones
    // plugged in during the mode will get.
    QVERIFY(rig.engine->getOnDemandFlashFile() != rig.flashPage()->getCurrentFlashFile());
    // These flags belong to the process, not to the window. Starting the mode clears them and the
    // second click must set them again.
    QVERIFY(!FMConst::USE_DRAVO_SOLO);
    QVERIFY(!FMConst::USE_DRAVO_EXTERNAL);
    QVERIFY(!rig.onDemandBox()->isEnabled());
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Stop"));
    // The count has to be exactly one, so a start that announced itself twice would fail. The
    // capture was set up before the click in order to see the message.
    QCOMPARE(capture.count(LOGLEVEL::INFO,
                           QStringLiteral("On-Demand flash for blankphone or fastboot DnX is "
                                          "activated \n\t Plug devices in DnX mode:\n")),
             1);
    // The refresh keeps "Stop" for as long as the mode runs.
    rig.window->do_update_ui();
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Stop"));

    // The same button now stops the mode. The box comes back enabled but not ticked, so another
    // on-demand start needs a new choice by the user.
    rig.startButton()->click();
    QCOMPARE(rig.engine->getFlashManagerMode(), FlashManager::FM_MODE_NORMAL);
    QVERIFY(FMConst::USE_DRAVO_SOLO);
    QVERIFY(FMConst::USE_DRAVO_EXTERNAL);
    QVERIFY(!rig.onDemandBox()->isChecked());
    QVERIFY(rig.onDemandBox()->isEnabled());
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Start to flash"));
    QVERIFY(capture.contains(LOGLEVEL::INFO,
                             QStringLiteral("On-Demand flash mode for blankphone is stopped")));
}

void TestMainWindowFlash::groupsAreTakenWhenTheFlashIsRequested()
{
    WindowRig rig;
    QVERIFY(rig.phones.addPhone(QStringLiteral("R1"), QStringLiteral("mos"),
                                QStringLiteral("1-1")));
    // The reboot to fastboot takes a while: the page is activated meanwhile.
    rig.world.setRebootDelay(QStringLiteral("R1"), 1500);
    // The delay of 1500 ms set above keeps the flash at its reboot long enough for the page to be
    // activated before the flash reaches its partitions.
    QVERIFY(rig.waitForTile(QStringLiteral("R1")) >= 0);
    const QString path = m_files->filePath(QStringLiteral("flash.json"));
    QVERIFY(PageFixtures::writeFlashFile(path, PageFixtures::oneConfiguration()));
    QVERIFY(rig.loadFlashFile(path));
    // Switched off on the page's own configuration, before the start: this is the state that the
    // flash has to keep.
    rig.flashPage()->getCurrentFlashFile()->setGroupEnabled(QStringLiteral("modem"), false);
    QTRY_VERIFY(rig.startButton()->isEnabled());

    rig.startButton()->click();
    // The page must be activated after the request has been taken and before the flash ends;
    // earlier, the reset would also change what gets copied.
    QVERIFY(rig.events->waitForCount(QStringLiteral("flashStarted"), 1, kLongWaitMs));
    // Activating the page turns its groups back to their defaults.
    rig.window->findChild<QToolButton *>(QStringLiteral("toolButtonFlasher"))->click();
    // Proves that the reset did happen. Without it, the missing modem command below could simply
    // mean that the page's groups had never changed.
    QCOMPARE(rig.flashPage()->getCurrentFlashFile()->getGroups().at(QStringLiteral("modem")).group->isEnabled(), true);

    QVERIFY(rig.events->waitForCount(QStringLiteral("flashFinished"), 1, kLongWaitMs));
    QCOMPARE(rig.events->outcomes().value(0).first, int(FlashTypes::SUCCESS));
    // The commands the phone really received are the evidence. One "flash boot" shows that the
    // flash got as far as its partitions, so the absence of "flash modem" comes from the group and
    // not from an early stop.
    QStringList fastboot;
    for (const FakePhones::Call &call : rig.world.calls(QStringLiteral("fastboot")))
        fastboot << call.args.join(QLatin1Char(' '));
    QVERIFY2(fastboot.filter(QStringLiteral("flash boot")).size() == 1, qPrintable(fastboot.join('\n')));
    QVERIFY2(fastboot.filter(QStringLiteral("flash modem")).isEmpty(),
             qPrintable(fastboot.join('\n')));
}

void TestMainWindowFlash::tileDropOpensTheDialogAndCancelStartsNothing()
{
    WindowRig rig;
    QVERIFY(rig.phones.addPhone(QStringLiteral("R1"), QStringLiteral("mos"),
                                QStringLiteral("1-1")));
    const int tile = rig.waitForTile(QStringLiteral("R1"));
    QVERIFY(tile >= 0);
    const QString path = writeFlash(QStringLiteral("dropped.json"),
                                    windowFlashJson("mos", {adbJson("shell echo done")}));

    // Gets a longer limit, 20000, since the dialog first has to load the dropped file before it
    // can be cancelled.
    ModalAnswerer answerer(20000);
    answerer.call([](QWidget *dialog) {
        // Cancel is offered once the file has loaded.
        QPushButton *cancel = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Cancel"))
                cancel = button;
        }
        // Inside the lambda a failed check returns from the lambda only. The failure is still
        // recorded, and the test body carries on to its own checks.
        QVERIFY(cancel);
        QTRY_VERIFY(cancel->isEnabled());
        cancel->click();
    });
    const DropResult drop = dropUrls(rig.window->tiles().at(tile), fileUrls({path}));
    QVERIFY(drop.dropped);
    // "Stop" at once, before the dialog is answered.
    QCOMPARE(rig.startButton()->text(), QStringLiteral("Stop"));
    // Here wait() is used, where the tests that click a button use done(): the drop returns while
    // the dialog is still unanswered, so the test has to let events run until it is.
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().className, QStringLiteral("FlashBasicDialog"));

    // The next refresh brings the button back; nothing was asked of the engine.
    QTRY_COMPARE_WITH_TIMEOUT(rig.startButton()->text(), QStringLiteral("Start to flash"), 5000);
    rig.syncer.sync();
    QCoreApplication::processEvents();
    QCOMPARE(rig.events->count(QStringLiteral("flashStarted")), 0);
    // A second check from the phone's side: the file's only command is "shell echo done", so no
    // adb call may carry echo as an argument.
    for (const FakePhones::Call &call : rig.world.calls(QStringLiteral("adb")))
        QVERIFY(!call.args.contains(QStringLiteral("echo")));
}

void TestMainWindowFlash::eightPhonesEndLimeRedAndOrange()
{
    WindowRig rig;
    for (int i = 1; i <= 8; ++i)
        QVERIFY(rig.phones.addPhone(QStringLiteral("R%1").arg(i), QStringLiteral("mos"),
                                    QStringLiteral("1-%1").arg(i)));
    // The faults are in place before the start, so that one click yields all three endings: R3
    // fails, R5 hangs and the other six succeed.
    rig.world.addFault(QStringLiteral("R3"),
                       FakePhones::Fault::fail(QStringLiteral("shell echo*"), 1, "write failure"));
    rig.world.addFault(QStringLiteral("R5"), FakePhones::Fault::hang(QStringLiteral("shell echo*")));
    // Tiles are looked up by serial, since eight phones plugged in together need not be shown in
    // the order of their numbers.
    QMap<QString, int> tileOf;
    for (int i = 1; i <= 8; ++i) {
        const QString serial = QStringLiteral("R%1").arg(i);
        tileOf[serial] = rig.waitForTile(serial);
        QVERIFY2(tileOf[serial] >= 0, qPrintable(serial));
    }
    QVERIFY(rig.loadFlashFile(writeFlash(QStringLiteral("mos.json"),
                                         windowFlashJson("mos", {adbJson("shell echo done")}))));
    QTRY_VERIFY(rig.startButton()->isEnabled());

    ModalAnswerer answerer;
    answerer.pressText(QStringLiteral("Yes"));
    rig.startButton()->click();
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    // Seven and not eight: six successes and the failure of R3. R5 hangs and cannot finish until
    // it is stopped, so waiting for eight here would run into the time limit.
    QVERIFY(rig.events->waitForCount(QStringLiteral("flashFinished"), 7, kLongWaitMs));

    // The hanging phone is stopped from its own tile.
    StartStopPushButton *stop = rig.tileButton(tileOf.value(QStringLiteral("R5")));
    // The tile's button must already act as a stop button; a click before that would not stop the
    // flash.
    QTRY_VERIFY(stop->isEnabled() && stop->isStarted());
    // Stops one phone only. The eighth end comes from this click, and as an interrupted flash it
    // is shown in orange, not in the red of a failure.
    stop->click();
    QVERIFY(rig.events->waitForCount(QStringLiteral("flashFinished"), 8, kLongWaitMs));

    for (int i = 1; i <= 8; ++i) {
        const QString serial = QStringLiteral("R%1").arg(i);
        const char *colour = serial == QLatin1String("R3")   ? "red"
                             : serial == QLatin1String("R5") ? "orange"
                                                             : "lime";
        // Polls, because the bar is restyled after the engine has reported the end. The message
        // holds the style found, so a wrong colour can be read from the log.
        QTRY_VERIFY2(rig.tileBarStyle(tileOf.value(serial)).contains(QLatin1String(colour)),
                     qPrintable(serial + QStringLiteral(": ") +
                                rig.tileBarStyle(tileOf.value(serial))));
    }
    QTRY_COMPARE(rig.startButton()->text(), QStringLiteral("Start to flash"));
    QVERIFY(saveScreenshot(rig.window.get(), QStringLiteral("mainwindow-eight-phones")));
}

void TestMainWindowFlash::failedFlashShowsTheToolsReasonInTheLogPane()
{
    // At the window's usual level the tool's DEBUG lines are not shown: the
    // reason has to come as an ERROR line of its own.
    const LOGLEVEL level = MessageHandler::instance()->getLogLevel();
    // The level is shared by the whole process, so it is put back by the guard below, which also
    // runs when a failed check leaves the test early. The guard is made before the rig and
    // therefore acts after the rig is gone.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::INFO);
    const auto restoreLevel =
        qScopeGuard([level] { MessageHandler::instance()->setLogLevel(level); });

    WindowRig rig;
    QVERIFY(
        rig.phones.addPhone(QStringLiteral("F1"), QStringLiteral("pos"), QStringLiteral("1-1")));
    // Only the command for this partition fails, with the text that the log pane must show in the
    // end.
    rig.world.addFault(QStringLiteral("F1"),
                       FakePhones::Fault::fail(QStringLiteral("flash nosuchpart*"), 1,
                                               QStringLiteral("partition does not exist")));
    const int tile = rig.waitForTile(QStringLiteral("F1"));
    QVERIFY(tile >= 0);
    // A real file, so that the flash fails because of the phone's answer and not because the image
    // is missing.
    const QString image = writeFlash(QStringLiteral("part.img"), QByteArray(4096, 'p'));
    QVERIFY(!image.isEmpty());
    QVERIFY(rig.loadFlashFile(writeFlash(
        QStringLiteral("pos.json"),
        windowFlashJson("pos", {QStringLiteral("{\"tool\": \"fastboot\", \"args\": \"flash "
                                               "nosuchpart %1\", \"timeout\": 60000, "
                                               "\"retry\": 1, \"description\": \"part\", "
                                               "\"mandatory\": true}")
                                    .arg(image)}))));
    QTRY_VERIFY(rig.tileButton(tile)->isEnabled());

    // Starts this phone alone from its tile; with a single phone no question is asked.
    rig.tileButton(tile)->click();
    QVERIFY(rig.events->waitForCount(QStringLiteral("flashFinished"), 1, kLongWaitMs));
    QVERIFY(rig.events->outcomes().value(0).first != int(FlashTypes::SUCCESS));
    auto *pane = rig.window->findChild<QTextEdit *>(QStringLiteral("textEditLog"));
    QVERIFY(pane);
    // "  ERROR  : Port 1/1: TEXT": the device's port stands before the text.
    const auto paneShowsError = [pane](const QString &text) {
        // Both conditions must hold for one and the same line. Matching the end of the line, with
        // the colon before it, demands the whole reason as the text, so a longer line that merely
        // mentions it does not count.
        for (const QString &line : pane->toPlainText().split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("  ERROR  : ")) &&
                line.endsWith(QStringLiteral(": ") + text))
                return true;
        }
        return false;
    };
    // The line can reach the pane after the flash has ended, hence the polling. On failure the
    // last 2000 characters of the pane are printed.
    QTRY_VERIFY2(paneShowsError(QStringLiteral(
                     "Writing 'nosuchpart' FAILED (remote: 'partition does not exist')")),
                 qPrintable(pane->toPlainText().right(2000)));
}

// --- Closing -----------------------------------------------------------------

void TestMainWindowFlash::closingWhileFlashing_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("no-keeps-flashing") << "No";
    QTest::newRow("yes-stops-and-closes") << "Yes";
}

void TestMainWindowFlash::closingWhileFlashing()
{
    QFETCH(QString, answer);
    WindowRig rig;
    QVERIFY(rig.phones.addPhone(QStringLiteral("R1"), QStringLiteral("mos"),
                                QStringLiteral("1-1")));
    // The hanging command keeps the flash running for as long as the test needs, so the window is
    // certain to be closed in the middle of it.
    rig.world.addFault(QStringLiteral("R1"), FakePhones::Fault::hang(QStringLiteral("shell echo*")));
    const int tile = rig.waitForTile(QStringLiteral("R1"));
    QVERIFY(tile >= 0);
    QVERIFY(rig.loadFlashFile(writeFlash(QStringLiteral("mos.json"),
                                         windowFlashJson("mos", {adbJson("shell echo done")}))));
    QTRY_VERIFY(rig.tileButton(tile)->isEnabled());
    rig.tileButton(tile)->click();
    // Both are needed before closing: the engine must report a flashing device, which is what the
    // window asks about, and the flash must really have started.
    QTRY_VERIFY(rig.engine->isDeviceFlashing());
    QVERIFY(rig.events->waitForCount(QStringLiteral("flashStarted"), 1, kLongWaitMs));

    QSignalSpy closing(rig.window.get(), &MainWindow::closing);
    ModalAnswerer answerer;
    answerer.pressText(answer);
    // close() opens the question and returns only after the answer, with false when the window
    // refused to close.
    const bool closed = rig.window->close();
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().text,
             QStringLiteral("One or more devices are flashing.\nDo you want to quit anyway?"));
    QCOMPARE(answerer.last().title, QStringLiteral("Brimwell"));

    // Refusing leaves everything as it was: no closing signal, a visible window and a flash still
    // running. That flash is left to the rig's teardown.
    if (answer == QLatin1String("No")) {
        QVERIFY(!closed);
        QVERIFY(closing.isEmpty());
        QVERIFY(rig.window->isVisible());
        QVERIFY(rig.engine->isDeviceFlashing());
        return;
    }
    QVERIFY(closed);
    QCOMPARE(closing.size(), 1);
    // Closing has to stop the flash, not abandon it: the hanging command could not end by itself,
    // so an INTERRUPTED outcome shows that the engine was told to stop.
    QVERIFY(rig.events->waitForCount(QStringLiteral("flashFinished"), 1, kLongWaitMs));
    QCOMPARE(rig.events->outcomes().value(0).first, int(FlashTypes::INTERRUPTED));
}

void TestMainWindowFlash::closingDuringAnOnDemandBlankPhoneFlashOnlyWarns()
{
    WindowRig rig;
    QVERIFY(rig.loadFlashFile(writeFlash(
        QStringLiteral("dnxos.json"),
        windowFlashJson("dnx_os", {QStringLiteral("{\"tool\": \"fastboot\", \"args\": \"flash "
                                                  "boot boot.img\", \"timeout\": 60000, "
                                                  "\"retry\": 1, \"description\": \"boot\", "
                                                  "\"mandatory\": true}")}))));
    QTRY_VERIFY(rig.onDemandBox()->isEnabled());
    rig.onDemandBox()->setChecked(true);
    rig.startButton()->click();
    QCOMPARE(rig.engine->getFlashManagerMode(), FlashManager::FM_MODE_ON_DEMAND);

    // A phone that shows up in dnx_os is flashed with the on-demand copy and
    // hangs there.
    rig.world.addFault(QString(), FakePhones::Fault::hang(QStringLiteral("flash boot*")));
    // In on-demand mode plugging the phone in is what starts the flash, with no further click, so
    // the fault had to be in place before this line.
    QVERIFY(rig.phones.addPhone(QStringLiteral("D1"), QStringLiteral("dnx_os"),
                                QStringLiteral("1-2")));
    QVERIFY(rig.events->waitForCount(QStringLiteral("flashStarted"), 1, kLongWaitMs));
    QTRY_VERIFY(rig.engine->isDeviceFlashing());

    QSignalSpy closing(rig.window.get(), &MainWindow::closing);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    // Unlike the closing test above, there is no choice here: the message offers Ok, and the
    // window stays open after it.
    QVERIFY(!rig.window->close());
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    // Exactly one dialog: the usual "quit anyway" question must not follow the warning.
    QCOMPARE(answerer.seen().size(), 1);
    QVERIFY(answerer.last().text.startsWith(
        QStringLiteral("One or more devices are flashing blankphone using on-demand mode.\n")));
    QVERIFY(closing.isEmpty());
    // The flash still runs and the mode is still on when the test ends, so the flags it cleared
    // are set back by cleanup().
    QVERIFY(rig.engine->isDeviceFlashing());
}

QTEST_MAIN(TestMainWindowFlash)
#include "tst_gui_mainwindowflash.moc"
