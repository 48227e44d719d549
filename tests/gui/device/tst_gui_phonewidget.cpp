// The device tile: what it shows of its device and of the device's flash,
// its start/stop button, its menu with backup, restore and the battery read,
// and starting a flash by dropping a file on it.

#include "gui/device/dialogbackup.h"
#include "gui/device/dialogrestore.h"
#include "gui/device/qphonewidget.h"
#include "gui/widgets/startstoppushbutton.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/fakes/fakephones.h"
#include "tests/gui/support/devicebuilder.h"
#include "tests/gui/support/dragdrop.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/gui/support/barcolour.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include "app/settings/toolconst.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/fmconst.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Registers FlashState with Qt's meta-type system, through which the data tables of
// buttonByFlashState and menuActions store the enum and QFETCH reads it back. The macro
// specializes a Qt template, so it has to stand at global scope, before the anonymous namespace
// and the first use of the type in a table.
Q_DECLARE_METATYPE(FlashDevice::FlashState)

namespace {

// QLabel::text() returns the markup as it was set, so comparing the port label with this string
// checks the colour and the italics along with the word.
const QString kDisconnected =
    QStringLiteral("<h4><font color=orange><i>Disconnected</i></font></h4>");

// The port is the USB path joined with slashes: a device built with usbPort({1, 4}) is expected as
// "1/4". Tests that set no port expect the builder's default, "1/2/3".
QString connectedText(const QString &port)
{
    return QStringLiteral("<h4><font color=green>Connected on port %1</font></h4>").arg(port);
}

// The expected tooltip for a SPID, down to the blank before the first two line breaks. All eight
// values go into a single arg() call, which fills the placeholders in one pass; with chained calls
// a vendor named "V%2" would have its own text replaced by a later value.
QString spidText(const Spid &s)
{
    return QStringLiteral("vendor: %1 (%2) \nplatform family: %3 (%4) \nproduct line: %5 "
                          "(%6)\nhardware: %7 (%8)")
        .arg(s.vendor, s.vendor_id, s.platform_family, s.platform_family_id, s.product_line,
             s.product_line_id, s.hardware, s.hardware_id);
}

Spid makeSpid(const QString &vendor, const QString &family, const QString &line,
              const QString &hardware)
{
    Spid spid;
    spid.vendor = vendor;
    spid.vendor_id = vendor.isEmpty() ? QString() : QStringLiteral("1");
    spid.platform_family = family;
    spid.platform_family_id = family.isEmpty() ? QString() : QStringLiteral("2");
    spid.product_line = line;
    spid.product_line_id = line.isEmpty() ? QString() : QStringLiteral("3");
    spid.hardware = hardware;
    spid.hardware_id = hardware.isEmpty() ? QString() : QStringLiteral("4");
    return spid;
}

// Whether the label shows the picture of that resource.
bool shows(const QLabel *label, const QString &resource)
{
    // Two null images compare equal, so without the null check a mistyped resource path would
    // match a label that shows no picture, and the test would pass for the wrong reason.
    const QImage expected = QPixmap(resource).toImage();
    return !expected.isNull() && label->pixmap().toImage() == expected;
}

// A configuration whose flash file the caller keeps alive (or drops).
struct ConfiguredFile
{
    // The configuration refers to this manager without keeping it alive. Resetting this pointer is
    // how fileIconByStartState makes the flash file disappear while the configuration lives on; a
    // test that needs the file information has to hold the struct until it is done.
    QSharedPointer<FlashFileManager> file;
    FlashConfigurationPtr configuration;
};

// The info text becomes the tooltip of the tile's file icon, and the start state chooses the icon
// itself. The remaining configuration texts are fillers that no test here looks at.
ConfiguredFile configuredFile(FlashTypes::State start, const QString &info)
{
    ConfiguredFile result;
    result.file = QSharedPointer<FlashFileManager>::create();
    result.file->setFileInfo(info);
    result.configuration = FlashConfigurationPtr::create(
        start, QStringLiteral("cfg"), QStringLiteral("Config"), QString(), QString());
    result.configuration->setFlashFileManager(result.file);
    return result;
}

// Right-click on the phone icon, as a user opens the tile's menu.
void openMenu(QPhoneWidget &tile)
{
    // The icon is looked up by object name and used unchecked, so the tile must have a label
    // called "icon". sendEvent() handles the event before it returns, which means the menu can
    // open inside this call: a test has to give its ModalAnswerer the answers before calling
    // openMenu().
    auto *icon = tile.findChild<QLabel *>(QStringLiteral("icon"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, icon->rect().center(),
                            icon->mapToGlobal(icon->rect().center()));
    QApplication::sendEvent(icon, &event);
}

} // namespace

// Each test builds its own tile with makeTile(), feeds it through the device record, its slots or
// the mouse, and reads the result back from the child widgets by object name. The fake phones and
// the temporary folder are shared by the whole run, so cleanup() has to take the phones and faults
// of one test away before the next. Where a test calls do_update() it forces a refresh; where it
// uses QTRY_COMPARE it lets the event loop bring the change.
class TestPhoneWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Device, button and labels
    void buttonByFlashState_data();
    void buttonByFlashState();
    void buttonFollowsDeviceStateChanges();
    void clickStartsAndStops();
    void serialsAndMode_data();
    void serialsAndMode();
    void disconnectedLook();
    void setDeviceNull();
    void setDeviceReplacesDevice();
    void buttonStyleAndDeviceArea();

    // Flash display
    void otherDevicesReportsChangeNothing();
    void barStyleByOutcome_data();
    void barStyleByOutcome();
    void progressRangeAndValue_data();
    void progressRangeAndValue();
    void takesOverRunningFlash();
    void fileIconByStartState_data();
    void fileIconByStartState();
    void resetFlashInfo();
    void engineReportsReachTileQueued();

    // Information
    void batteryLevels_data();
    void batteryLevels();
    void batteryTimerShowsRecord();
    void spidLabels_data();
    void spidLabels();
    void emptySpidWhileFlashingKeepsLabels();
    void propertyText_data();
    void propertyText();

    // Actions
    void menuActions_data();
    void menuActions();
    void backupProposals_data();
    void backupProposals();
    void restoreReusesDialog();
    void backupAndRestoreOutsideMos_data();
    void backupAndRestoreOutsideMos();
    void batteryRead_data();
    void batteryRead();
    void drops_data();
    void drops();
    void shortFileName_data();
    void shortFileName();
    void olderProgressReport();
    void pendingLogCheck_data();
    void pendingLogCheck();
    void pendingLogBusyDialogStaysOpen();

    void pictures_data();
    void pictures();

private:
    // Leaving out the device gives a tile that has not yet had setDevice() called, as
    // takesOverRunningFlash needs. The pointer returned is the same as m_tile, which the helpers
    // below read, so they may be used only after this call.
    QPhoneWidget *makeTile(const FlashDevicePtr &device = {});
    template<typename T>
    T *child(const char *name) const
    {
        T *widget = m_tile->findChild<T *>(QLatin1String(name));
        // A missing child ends the run here with its name. QVERIFY cannot do this job, because it
        // leaves the function with a plain return and this one has to return a pointer; going on
        // with null would crash without saying which name was wrong.
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    // Returns the text as set, not as drawn: for the port label that is the whole h4 markup, which
    // is why it is compared with kDisconnected and connectedText().
    QString text(const char *name) const { return child<QLabel>(name)->text(); }
    StartStopPushButton *button() const
    {
        return child<StartStopPushButton>("pushButton_startStop");
    }
    QProgressBar *bar() const { return child<QProgressBar>("progressBar"); }
    // The colour families near the bar's left end and near its right end,
    // as "left/right": the fill and the groove of a partly done flash.
    QString barLook() const
    {
        // The two sample points, 0.15 and 0.85 of the bar, decide which progress values suit a
        // "blue/white" check: the fill has to reach past the first and stop before the second. 1
        // of 5 (20%), 2 of 5 (40%) and 3 of 5 (60%) do; 1 of 8 (12.5%) would put both points in
        // the groove.
        const QImage image = BarColour::render(bar());
        return BarColour::family(BarColour::at(image, 0.15)) + QLatin1Char('/') +
               BarColour::family(BarColour::at(image, 0.85));
    }

    // Owns the tile; m_tile is a plain pointer to the same object. The two are set together in
    // makeTile() and cleared together in cleanup(), and have to stay in step, since the helpers go
    // through m_tile.
    std::unique_ptr<QPhoneWidget> m_owned;
    QPhoneWidget *m_tile = nullptr;
    // One folder for the whole run, not emptied between tests. File names used by different tests
    // therefore have to differ, which is why drops() works in a subfolder of its own.
    QTemporaryDir m_files;
    // Created in initTestCase() and kept until the test object goes. cleanup() leaves the world
    // itself in place and takes out its phones and faults.
    std::unique_ptr<FakePhones> m_world;
};

// Points the adb and fastboot tools at the fake programs, so the battery read and the crash log
// check talk to FakePhones and not to hardware. A QVERIFY that fails here makes QtTest skip all
// the test functions, so none of them runs against real tools.
void TestPhoneWidget::initTestCase()
{
    ToolConst::Init();
    m_world = std::make_unique<FakePhones>();
    QVERIFY(m_world->isValid());
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    QVERIFY(m_files.isValid());
}

// QtTest runs this before each data row. The pattern is set here and not in initTestCase() because
// QtTest forgets it when a test function ends. Qt prints this warning when a slot named in the
// on_object_signal manner finds no object or signal to connect to, which would otherwise leave a
// dead button unnoticed.
void TestPhoneWidget::init()
{
    // A by-name slot of a form without its signal, in any tile or dialog.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
}

// Runs after each data row, also after a failed one. The clock is static and would carry the fixed
// date of backupProposals into later tests. The tile goes before the phones, so it no longer
// exists when the phone it may have been asking is removed. Several tests reuse the serial "R1",
// so a phone or fault left behind would answer for the wrong test.
void TestPhoneWidget::cleanup()
{
    QPhoneWidget::setClock({});
    m_owned.reset();
    m_tile = nullptr;
    for (const QString &serial : m_world->phones())
        m_world->removePhone(serial);
    m_world->clearFaults(QString());
}

// Replaces any earlier tile. The fixed size gives the bar samples and the saved pictures the same
// width to work with in each test. With a null device setDevice() is not called at all, so the
// tile is seen as its constructor leaves it; setDeviceNull covers the explicit call with null.
QPhoneWidget *TestPhoneWidget::makeTile(const FlashDevicePtr &device)
{
    // As the window does: built without a device and hidden, then given one.
    m_owned = std::make_unique<QPhoneWidget>(nullptr, FlashDevicePtr());
    m_tile = m_owned.get();
    m_tile->resize(879, 80);
    if (device)
        m_tile->setDevice(device);
    return m_tile;
}

// --- Device, button and labels -------------------------------------------------------

void TestPhoneWidget::buttonByFlashState_data()
{
    QTest::addColumn<bool>("hasDevice");
    QTest::addColumn<FlashDevice::FlashState>("state");
    QTest::addColumn<bool>("flagEnabled");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("started");

    QTest::newRow("no-device") << false << FlashDevice::Idle << true << "Start to flash" << false
                               << false;
    QTest::newRow("idle-flag-on") << true << FlashDevice::Idle << true << "Start to flash" << true
                                  << false;
    QTest::newRow("idle-flag-off")
        << true << FlashDevice::Idle << false << "Start to flash" << false << false;
    QTest::newRow("busy") << true << FlashDevice::Busy << true << "Please wait..." << false << true;
    QTest::newRow("busy-flag-off")
        << true << FlashDevice::Busy << false << "Please wait..." << false << true;
    // The flag only holds the button back while idle.
    QTest::newRow("flashing-flag-off")
        << true << FlashDevice::Flashing << false << "Stop" << true << true;
    QTest::newRow("flashing") << true << FlashDevice::Flashing << true << "Stop" << true << true;
}

void TestPhoneWidget::buttonByFlashState()
{
    QFETCH(bool, hasDevice);
    QFETCH(FlashDevice::FlashState, state);
    QFETCH(bool, flagEnabled);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, started);

    // The state is already in the record when the tile gets the device, so setDevice() itself has
    // to bring the button up to date. The flag is changed afterwards and must take effect without
    // a further refresh.
    makeTile(hasDevice ? DeviceBuilder().flashState(state).build() : FlashDevicePtr());
    m_tile->setFlashButtonEnabled(flagEnabled);
    QCOMPARE(button()->text(), text);
    QCOMPARE(button()->isEnabled(), enabled);
    QCOMPARE(button()->isStarted(), started);

    if (hasDevice && state == FlashDevice::Idle && !flagEnabled) {
        // Allowed again: enabled at once, without waiting for a refresh.
        m_tile->setFlashButtonEnabled(true);
        QVERIFY(button()->isEnabled());
    }
}

void TestPhoneWidget::buttonFollowsDeviceStateChanges()
{
    // No do_update() here: the tile has to pick up each change by itself. QTRY_COMPARE keeps
    // running the event loop until the text matches or its time is up, which is what lets the
    // queued notification in.
    const FlashDevicePtr device = DeviceBuilder().build();
    makeTile(device);
    QCOMPARE(button()->text(), QStringLiteral("Start to flash"));
    // The engine changes the record from its thread; the tile hears it queued.
    device->setFlashState(FlashDevice::Busy);
    QTRY_COMPARE(button()->text(), QStringLiteral("Please wait..."));
    device->setFlashState(FlashDevice::Flashing);
    QTRY_COMPARE(button()->text(), QStringLiteral("Stop"));
    QVERIFY(button()->isEnabled());
    device->setFlashState(FlashDevice::Idle);
    QTRY_COMPARE(button()->text(), QStringLiteral("Start to flash"));
}

// Nothing is connected to start_flash except the spy, so the device stays Idle after the first
// click. That separates the two sources of the button's text: "Stop" right after the click is the
// tile's own doing, and do_update() then puts back what the record says.
void TestPhoneWidget::clickStartsAndStops()
{
    const FlashDevicePtr device = DeviceBuilder().build();
    makeTile(device);
    QSignalSpy starts(m_tile, &QPhoneWidget::start_flash);
    QSignalSpy stops(m_tile, &QPhoneWidget::stop_flash);

    QTest::mouseClick(button(), Qt::LeftButton);
    QCOMPARE(starts.count(), 1);
    QCOMPARE(starts.first().at(0).value<FlashDevicePtr>(), device);
    // The second argument is the file to flash. A click on the button names none, while drops()
    // expects the dropped path in the same place.
    QVERIFY(starts.first().at(1).toString().isEmpty());
    // "Stop" at once, before the engine says anything.
    QCOMPARE(button()->text(), QStringLiteral("Stop"));
    QCOMPARE(stops.count(), 0);

    // The window started nothing: the next refresh shows the device's state.
    m_tile->do_update();
    QCOMPARE(button()->text(), QStringLiteral("Start to flash"));

    // The record has to say Flashing before the second click, as the click then emits stop_flash
    // instead of a second start_flash. The starts count staying at 1 confirms that.
    device->setFlashState(FlashDevice::Flashing);
    m_tile->do_update();
    QTest::mouseClick(button(), Qt::LeftButton);
    QCOMPARE(stops.count(), 1);
    QCOMPARE(stops.first().at(0).value<FlashDevicePtr>(), device);
    QCOMPARE(starts.count(), 1);
    // Left for the next refresh.
    QCOMPARE(button()->text(), QStringLiteral("Stop"));
}

// An empty serial is shown as "--", and so is a SoC serial that contains an ampersand. These are
// rules for the display alone; the getters checked in the test still return the raw values.
void TestPhoneWidget::serialsAndMode_data()
{
    QTest::addColumn<FlashTypes::State>("mode");
    QTest::addColumn<QString>("android");
    QTest::addColumn<QString>("soc");
    QTest::addColumn<QString>("shownAndroid");
    QTest::addColumn<QString>("shownSoc");
    QTest::addColumn<QString>("shownMode");

    QTest::newRow("both") << FlashTypes::MOS << "ABC123"
                          << "SOC42"
                          << "ABC123"
                          << "SOC42"
                          << "MOS";
    QTest::newRow("empty-android") << FlashTypes::POS << ""
                                   << "SOC42"
                                   << "--"
                                   << "SOC42"
                                   << "POS";
    QTest::newRow("soc-with-ampersand") << FlashTypes::DNX_FW << ""
                                        << "USB&VID_8087"
                                        << "--"
                                        << "--"
                                        << "DNX_FW";
    QTest::newRow("empty-soc") << FlashTypes::DNX_OS << "FB1"
                               << ""
                               << "FB1"
                               << "--"
                               << "DNX_OS";
    // Shown as text, never as markup.
    QTest::newRow("markup-in-serial") << FlashTypes::MOS << "<b>X</b>"
                                      << ""
                                      << "<b>X</b>"
                                      << "--"
                                      << "MOS";
}

void TestPhoneWidget::serialsAndMode()
{
    QFETCH(FlashTypes::State, mode);
    QFETCH(QString, android);
    QFETCH(QString, soc);
    QFETCH(QString, shownAndroid);
    QFETCH(QString, shownSoc);
    QFETCH(QString, shownMode);

    makeTile(DeviceBuilder().mode(mode).androidSerial(android).socSerial(soc).build());
    QCOMPARE(text("serialAndroid"), shownAndroid);
    QCOMPARE(text("serialSOC"), shownSoc);
    QCOMPARE(text("statusDevice"), shownMode);
    // The plain text format is what keeps the "<b>X</b>" row literal. text() returns the same
    // string for a label that would draw it in bold, so comparing the text alone would not notice
    // the difference.
    QCOMPARE(child<QLabel>("serialAndroid")->textFormat(), Qt::PlainText);
    QCOMPARE(text("port"), connectedText(QStringLiteral("1/2/3")));
    QVERIFY(shows(child<QLabel>("icon"), QStringLiteral(":/icons/icons/phone_connected.png")));
    // The getters give the record's values, not the labels: for "USB&VID_8087" the label reads
    // "--" while getSocSerial() still returns the whole string.
    QCOMPARE(m_tile->getAndroidSerial(), android);
    QCOMPARE(m_tile->getSocSerial(), soc);
    QVERIFY(!m_tile->isDisconnected());
}

// Walks one tile through the ways the record and the window can disagree about the connection. The
// record's connected flag, the window's setDisconnected() and a running flash each have a say, and
// a running flash wins over a record that says unplugged. The battery is given a level of 60 so
// that "-- %" is known to come from the missing connection and not from a missing reading.
void TestPhoneWidget::disconnectedLook()
{
    const FlashDevicePtr device =
        DeviceBuilder().usbPort({1, 4}).battery(60).connected(false).build();
    makeTile(device);
    QCOMPARE(text("port"), kDisconnected);
    QCOMPARE(text("statusDevice"), QStringLiteral("--"));
    QCOMPARE(text("batt_text"), QStringLiteral("-- %"));
    QVERIFY(shows(child<QLabel>("label_icon_bat"),
                  QStringLiteral(":/icons/icons/battery_horizontal_unknown.png")));
    QVERIFY(shows(child<QLabel>("icon"), QStringLiteral(":/icons/icons/phone_disconnected.png")));
    QVERIFY(!button()->isEnabled());
    QVERIFY(m_tile->isDisconnected());
    // The record stays: its serial is still known.
    QCOMPARE(m_tile->getAndroidSerial(), QStringLiteral("SERIAL0"));

    // The window's "not removed after all": the same look with the connected phone.
    m_tile->setDisconnected(false);
    // The record still says unplugged, so the port text stays as it was and the icon alone changes
    // back.
    QCOMPARE(text("port"), kDisconnected);
    QVERIFY(shows(child<QLabel>("icon"), QStringLiteral(":/icons/icons/phone_connected.png")));

    // Unplugged in the middle of a flash: still shown as flashing.
    device->setFlashState(FlashDevice::Flashing);
    m_tile->do_update();
    QCOMPARE(text("port"), connectedText(QStringLiteral("1/4")));
    QVERIFY(shows(child<QLabel>("icon"), QStringLiteral(":/icons/icons/phone_connected.png")));
    QCOMPARE(button()->text(), QStringLiteral("Stop"));
    QVERIFY(button()->isEnabled());

    // A connected device set disconnected by the window.
    device->setFlashState(FlashDevice::Idle);
    device->setConnected(true);
    m_tile->do_update();
    QVERIFY(button()->isEnabled());
    m_tile->setDisconnected(true);
    QCOMPARE(text("port"), kDisconnected);
    QVERIFY(!button()->isEnabled());
    QVERIFY(shows(child<QLabel>("icon"), QStringLiteral(":/icons/icons/phone_disconnected.png")));
}

// A null device empties the tile but leaves its visibility alone, in both directions: a shown tile
// stays shown and a hidden one stays hidden. Showing the tile comes with a real device, as the
// first check confirms for makeTile().
void TestPhoneWidget::setDeviceNull()
{
    makeTile(DeviceBuilder().build());
    QVERIFY(m_tile->isVisible());
    QVERIFY(button()->isEnabled());
    m_tile->setDevice({});
    QVERIFY(m_tile->isVisible());
    QVERIFY(!button()->isEnabled());
    QCOMPARE(button()->text(), QStringLiteral("Start to flash"));
    QVERIFY(m_tile->isDisconnected());
    QCOMPARE(m_tile->getAndroidSerial(), QString());

    m_tile->hide();
    m_tile->setDevice({});
    QVERIFY(!m_tile->isVisible());
}

void TestPhoneWidget::setDeviceReplacesDevice()
{
    const FlashDevicePtr first = DeviceBuilder().androidSerial(QStringLiteral("ONE")).build();
    const FlashDevicePtr second = DeviceBuilder().androidSerial(QStringLiteral("TWO")).build();
    makeTile(first);
    m_tile->setDevice(second);
    QCOMPARE(text("serialAndroid"), QStringLiteral("TWO"));
    // The first device no longer reaches the tile.
    first->setFlashState(FlashDevice::Flashing);
    // Gives a queued notification from the first device the chance to arrive. Without this the
    // next check would pass even if the old connection were still in place. The change on the
    // second device then shows that notifications do get through.
    QCoreApplication::processEvents();
    QCOMPARE(button()->text(), QStringLiteral("Start to flash"));
    second->setFlashState(FlashDevice::Flashing);
    QTRY_COMPARE(button()->text(), QStringLiteral("Stop"));
}

// The style sheet is compared as one exact string, so a change of a colour, a blank or the order
// of the rules in the tile has to be made here as well.
void TestPhoneWidget::buttonStyleAndDeviceArea()
{
    const FlashDevicePtr device = DeviceBuilder().flashState(FlashDevice::Flashing).build();
    makeTile(device);
    // The blue start button of every tile, its disabled look grey.
    QCOMPARE(button()->styleSheet(),
             QStringLiteral(
                 "QPushButton { color: white; background-color: rgb(0, 113, 197); padding:6px ; "
                 "border-width: 2pt; border-style: outset; border-color: rgb(0, 174, 239); }"
                 "QPushButton:hover { color: white; background-color: rgba(0, 113, 197,200); "
                 "padding:6px ; border-width: 2pt; border-color: rgb(0, 174, 239); }"
                 "QPushButton:focus:pressed { color: white; background-color: rgb(0, 174, 239); "
                 "padding:6px ; border-width: 2pt; border-color: rgb(0, 174, 239); }"
                 "QPushButton:disabled { color: white; background-color: rgb(147, 149, 152); "
                 "padding:6px ; border-width: 2pt; border-style: outset; border-color: rgb(147, "
                 "149, 152); } "));
    // isHidden() tells whether the widget itself was hidden, whatever its parents do, while
    // isVisible() also needs every parent to be shown. The checks on the parts of the tile use
    // isHidden() so that they speak about that one part.
    QVERIFY(child<QWidget>("configuratorButton")->isHidden());

    // Hiding the device part leaves the flash part as it is.
    m_tile->onFlashProgressed(device, 1, 2);
    // The progress report before this made the bar appear, so the later check on the bar shows
    // that hiding the device part did not take it away again.
    m_tile->setDeviceVisible(false);
    QVERIFY(child<QWidget>("widget_device")->isHidden());
    QVERIFY(!child<QWidget>("widget_status")->isHidden());
    QVERIFY(!bar()->isHidden());
    m_tile->setDeviceVisible(true);
    QVERIFY(!child<QWidget>("widget_device")->isHidden());
}

// --- Flash display ---------------------------------------------------------------------

void TestPhoneWidget::otherDevicesReportsChangeNothing()
{
    // The two devices differ in slot as well as in serial. The tile is first given a progress of
    // its own, 1 of 4 with a text, so that a report wrongly accepted from the other device, 3 of
    // 4, would change something that can be seen.
    const FlashDevicePtr mine = DeviceBuilder().androidSerial(QStringLiteral("MINE")).build();
    const FlashDevicePtr other =
        DeviceBuilder().slot(1).androidSerial(QStringLiteral("OTHER")).build();
    makeTile(mine);
    m_tile->onFlashStarted(mine);
    m_tile->onFlashProgressed(mine, 1, 4);
    m_tile->onFlashInfo(mine, QStringLiteral("flash boot"));

    // Everything a report may change on the flash part: value, range, colour, text and whether the
    // bar is hidden. It is taken again after the reports and compared as a whole, so a failure
    // names the first entry that differs.
    const auto snapshot = [this] {
        return QStringList{QString::number(bar()->value()), QString::number(bar()->maximum()),
                           bar()->styleSheet(), text("status"), QString::number(bar()->isHidden())};
    };
    const QStringList before = snapshot();
    m_tile->onFlashStarted(other);
    m_tile->onFlashProgressed(other, 3, 4);
    m_tile->onFlashInfo(other, QStringLiteral("flash system"));
    m_tile->onFlashFinished(other, FlashTypes::FAIL, FlashTypes::CMD_FASTBOOT);
    // A report with a null device has to be dropped in the same way as one for another device. The
    // tile has a device here, so null must not be taken to mean this tile.
    m_tile->onFlashStarted({});
    m_tile->onFlashProgressed({}, 3, 4);
    m_tile->onFlashInfo({}, QStringLiteral("x"));
    QCOMPARE(snapshot(), before);

    // Another device's end still refreshes this tile's labels.
    mine->setAndroidSerial(QStringLiteral("RENAMED"));
    mine->setBatteryLevel(57);
    // The checks follow at once, without running the event loop, so neither the tile's timer nor a
    // queued notification can have put the new serial and level on the labels. The flash part must
    // still match the snapshot from before, even though a success was reported.
    m_tile->onFlashFinished(other, FlashTypes::SUCCESS, FlashTypes::CMD_FASTBOOT);
    QCOMPARE(text("serialAndroid"), QStringLiteral("RENAMED"));
    QCOMPARE(text("batt_text"), QStringLiteral("57 %"));
    QCOMPARE(snapshot(), before);
}

// The columns status, done, total, look and shown are fetched by these names in the test, so the
// shared rows in BarColour have to keep both the names and the types. The status travels as an int
// and is cast back to FlashStatus.
void TestPhoneWidget::barStyleByOutcome_data()
{
    BarColour::outcomeRows();
}

void TestPhoneWidget::barStyleByOutcome()
{
    QFETCH(int, status);
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(QString, look);
    QFETCH(QString, shown);

    const FlashDevicePtr device = DeviceBuilder().flashState(FlashDevice::Flashing).build();
    makeTile(device);
    QVERIFY(QTest::qWaitForWindowExposed(m_tile));
    // 3 of 5 puts the end of the fill at 60%, between the two sample points, so the running bar is
    // seen as "blue/white" before the outcome recolours it.
    m_tile->onFlashProgressed(device, 3, 5);
    m_tile->onFlashInfo(device, QStringLiteral("Writing system"));
    QCOMPARE(barLook(), QStringLiteral("blue/white"));
    m_tile->onFlashProgressed(device, done, total);
    // The record goes back to Idle before the finish is reported, so the tile must take the
    // outcome from the report and not from the state.
    device->setFlashState(FlashDevice::Idle);
    m_tile->onFlashFinished(device, FlashTypes::FlashStatus(status), FlashTypes::CMD_FASTBOOT);
    QCOMPARE(barLook(), look);
    QCOMPARE(bar()->text(), shown);
    // Never the moving busy indicator, which reads as still working.
    QVERIFY(bar()->maximum() > bar()->minimum());
    // A partly done bar still shows how far it got: its fill is the full
    // colour, the rest only a tint of it.
    const QImage image = BarColour::render(bar());
    const QColor left = BarColour::at(image, 0.15);
    const QColor right = BarColour::at(image, 0.85);
    // With an empty or a full bar both sample points lie in the same part, so neither side may be
    // deeper than the other. Anything in between has to show a step from full colour to tint.
    if (done > 0 && done < total)
        QVERIFY(BarColour::deeper(left, right));
    else
        QVERIFY(!BarColour::deeper(left, right) && !BarColour::deeper(right, left));
    // The outcome needs no text: the command text stays.
    QVERIFY(!bar()->isHidden());
    QCOMPARE(text("status"), QStringLiteral("Writing system"));

    // The next flash turns it back.
    m_tile->onFlashStarted(device);
    m_tile->onFlashProgressed(device, 1, 5);
    QCOMPARE(barLook(), QStringLiteral("blue/white"));
}

void TestPhoneWidget::progressRangeAndValue_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("shown");

    QTest::newRow("two-of-five") << quint64(2) << quint64(5) << "40%";
    QTest::newRow("done") << quint64(7) << quint64(7) << "100%";
    QTest::newRow("start") << quint64(0) << quint64(12) << "0%";
    // Byte counts beyond 32 bits keep their proportion.
    QTest::newRow("beyond-int") << (quint64(3) << 33) << (quint64(1) << 35) << "75%";
}

void TestPhoneWidget::progressRangeAndValue()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(QString, shown);

    const FlashDevicePtr device = DeviceBuilder().flashState(FlashDevice::Flashing).build();
    makeTile(device);
    m_tile->onFlashProgressed(device, done, total);
    QVERIFY(!bar()->isHidden());
    QVERIFY(!child<QLabel>("scriptId")->isHidden());
    QCOMPARE(bar()->minimum(), 0);
    QVERIFY(bar()->maximum() >= 0);
    QCOMPARE(bar()->text(), shown);
    // Totals that fit an int go to the bar unchanged, so 2 of 5 is expected as exactly 2 and 5.
    // Above INT_MAX the tile has to scale, and the test leaves the factor open: it asks for the
    // right percentage and a range that is not negative.
    if (total <= quint64(INT_MAX)) {
        QCOMPARE(bar()->maximum(), int(total));
        QCOMPARE(bar()->value(), int(done));
    }
}

void TestPhoneWidget::takesOverRunningFlash()
{
    const ConfiguredFile file = configuredFile(FlashTypes::POS, QStringLiteral("Build 42"));
    // The runner already stands at 2 of 5 when the tile first sees the device. The tile is built
    // empty and given the device afterwards, so the bar, the file icon and the button all have to
    // come from setDevice() reading the record.
    const FlashDevicePtr device = DeviceBuilder()
                                      .usbPort({2, 2})
                                      .runner(file.configuration, 2, 5)
                                      .flashState(FlashDevice::Flashing)
                                      .build();
    makeTile();
    m_tile->setDevice(device);
    // Shown at once, before any progress report.
    QVERIFY(!bar()->isHidden());
    QCOMPARE(bar()->value(), 2);
    QCOMPARE(bar()->maximum(), 5);
    QCOMPARE(barLook(), QStringLiteral("blue/white"));
    QVERIFY(!child<QLabel>("scriptId")->isHidden());
    QCOMPARE(child<QLabel>("scriptId")->toolTip(), QStringLiteral("Build 42"));
    QCOMPARE(text("port"), connectedText(QStringLiteral("2/2")));
    QCOMPARE(button()->text(), QStringLiteral("Stop"));
    QVERIFY(button()->isEnabled());
    QVERIFY(m_tile->isVisible());
}

// The icon follows the state the configuration starts in, not the mode of the device: the test
// builds its device without setting a mode, so the start state is the one thing that differs
// between the rows.
void TestPhoneWidget::fileIconByStartState_data()
{
    QTest::addColumn<FlashTypes::State>("start");
    QTest::addColumn<QString>("pixmap");

    QTest::newRow("dnx_fw") << FlashTypes::DNX_FW << ":/icons/icons/blank_file.png";
    QTest::newRow("dnx_os") << FlashTypes::DNX_OS << ":/icons/icons/fastboot_dnx_file.png";
    QTest::newRow("pos") << FlashTypes::POS << ":/icons/icons/fastboot_file.png";
    QTest::newRow("mos") << FlashTypes::MOS << ":/icons/icons/ota_file.png";
    QTest::newRow("ros") << FlashTypes::ROS << ":/icons/icons/unknown_file.png";
}

void TestPhoneWidget::fileIconByStartState()
{
    QFETCH(FlashTypes::State, start);
    QFETCH(QString, pixmap);

    // Not const, because the test lets go of the file half way through. The runner holds the
    // configuration, so that part survives and still knows the start state.
    ConfiguredFile file = configuredFile(start, QStringLiteral("Release 7\nfor board X"));
    const FlashDevicePtr device =
        DeviceBuilder().runner(file.configuration, 0, 3).flashState(FlashDevice::Flashing).build();
    makeTile(device);
    auto *icon = child<QLabel>("scriptId");
    QVERIFY(shows(icon, pixmap));
    QCOMPARE(icon->toolTip(), QStringLiteral("Release 7\nfor board X"));

    // The user opened another file: the running flash keeps its
    // configuration, whose file is gone.
    file.file.reset();
    // A progress report makes the tile read the file information again. With the manager gone it
    // must fall back to the substitute text, while the icon stays, as the start state is kept in
    // the configuration.
    m_tile->onFlashProgressed(device, 1, 3);
    QCOMPARE(icon->toolTip(), QStringLiteral("No file information"));
    QVERIFY(shows(icon, pixmap));
}

// Starts from a failed flash on purpose: the bar is then shown, coloured and filled to 4 of 9, so
// each check after the reset has something to undo. The range goes back to 0 to 100 and not to 0
// to 0, which would turn the bar into a busy indicator when it is next shown.
void TestPhoneWidget::resetFlashInfo()
{
    const FlashDevicePtr device = DeviceBuilder().flashState(FlashDevice::Flashing).build();
    makeTile(device);
    m_tile->onFlashProgressed(device, 4, 9);
    m_tile->onFlashInfo(device, QStringLiteral("flash boot"));
    m_tile->onFlashFinished(device, FlashTypes::FAIL, FlashTypes::CMD_FASTBOOT);
    m_tile->do_resetFlashInfo();
    QVERIFY(bar()->isHidden());
    QVERIFY(child<QLabel>("scriptId")->isHidden());
    QCOMPARE(bar()->value(), 0);
    QCOMPARE(bar()->maximum(), 100);
    // The failure's colour is gone: an empty running bar.
    QCOMPARE(barLook(), QStringLiteral("white/white"));
    QCOMPARE(text("status"), QString());
}

// Repeats the checks on the device filter with real signals across threads. The connections are
// explicitly queued, so the slots run in the GUI thread, where widgets may be touched. The harness
// is a local and goes before the tile, which cleanup() removes; Qt drops the connections with the
// engine.
void TestPhoneWidget::engineReportsReachTileQueued()
{
    EngineHarness harness;
    FlashManager *engine = harness.engine;
    const FlashDevicePtr device = DeviceBuilder().flashState(FlashDevice::Flashing).build();
    const FlashDevicePtr other = DeviceBuilder().slot(1).build();
    makeTile(device);
    // As the window wires every tile to the engine, which runs in its own thread.
    connect(engine, &FlashManager::flashStarted, m_tile, &QPhoneWidget::onFlashStarted,
            Qt::QueuedConnection);
    connect(engine, &FlashManager::flashProgress, m_tile, &QPhoneWidget::onFlashProgressed,
            Qt::QueuedConnection);
    connect(engine, &FlashManager::flashInfoChanged, m_tile, &QPhoneWidget::onFlashInfo,
            Qt::QueuedConnection);
    connect(engine, &FlashManager::flashFinished, m_tile, &QPhoneWidget::onFlashFinished,
            Qt::QueuedConnection);
    // Posts the lambda to the engine's own thread, so the signals are emitted from where the
    // engine would emit them. The device pointers are captured by value because the lambda may run
    // after this statement has returned.
    QMetaObject::invokeMethod(engine, [engine, device, other] {
        emit engine->flashStarted(device);
        emit engine->flashProgress(device, 2, 5);
        emit engine->flashProgress(other, 4, 5);
        emit engine->flashInfoChanged(device, QStringLiteral("flash boot"));
        emit engine->flashInfoChanged(other, QStringLiteral("flash system"));
        emit engine->flashFinished(device, FlashTypes::INTERRUPTED, FlashTypes::CMD_FASTBOOT);
    });
    // Queued calls to one receiver arrive in the order they were sent, and the finish was sent
    // last. Once the bar is orange all earlier reports have been handled, including those for the
    // other device, so the checks below need no waiting: 2 and "flash boot" rather than 4 and
    // "flash system".
    QTRY_COMPARE(barLook(), QStringLiteral("orange/orange"));
    QCOMPARE(bar()->value(), 2);
    QCOMPARE(bar()->maximum(), 5);
    QCOMPARE(text("status"), QStringLiteral("flash boot"));
}

// --- Information -----------------------------------------------------------------------

void TestPhoneWidget::batteryLevels_data()
{
    QTest::addColumn<FlashTypes::State>("mode");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("shown");

    const QString base = QStringLiteral(":/icons/icons/battery_horizontal_");
    // Holds the lowest and the highest level of each icon, so a limit moved by one breaks a row: 0
    // to 14, 15 to 24, 25 to 39, 40 to 59, 60 to 79, 80 to 94 and 95 to 100. The number in the
    // icon's name is not the limit: 15 already gives "10percent", and 57 gives "40percent".
    const struct
    {
        int level;
        const char *icon;
    } levels[] = {{0, "0percent2"},   {14, "0percent2"},  {15, "10percent"}, {24, "10percent"},
                  {25, "20percent"},  {39, "20percent"},  {40, "40percent"}, {59, "40percent"},
                  {60, "60percent"},  {79, "60percent"},  {80, "80percent"}, {94, "80percent"},
                  {95, "100percent"}, {100, "100percent"}};
    for (const auto &row : levels) {
        QTest::addRow("level-%d", row.level)
            << FlashTypes::MOS << true << row.level << base + QLatin1String(row.icon)
            << QStringLiteral("%1 %").arg(row.level);
    }
    QTest::newRow("pos-shows-level") << FlashTypes::POS << true << 57 << base + "40percent"
                                     << "57 %";
    QTest::newRow("dnx_os-80-unknown") << FlashTypes::DNX_OS << true << 80 << base + "unknown.png"
                                       << "-- %";
    QTest::newRow("ros-unknown") << FlashTypes::ROS << true << 80 << base + "unknown.png"
                                 << "-- %";
    QTest::newRow("no-level") << FlashTypes::MOS << true << -1 << base + "unknown.png"
                              << "-- %";
    QTest::newRow("unplugged") << FlashTypes::MOS << false << 80 << base + "unknown.png"
                               << "-- %";
}

void TestPhoneWidget::batteryLevels()
{
    QFETCH(FlashTypes::State, mode);
    QFETCH(bool, connected);
    QFETCH(int, level);
    QFETCH(QString, icon);
    QFETCH(QString, shown);

    makeTile(DeviceBuilder().mode(mode).connected(connected).battery(level).build());
    QCOMPARE(text("batt_text"), shown);
    QVERIFY(shows(child<QLabel>("label_icon_bat"), icon));
}

void TestPhoneWidget::batteryTimerShowsRecord()
{
    const FlashDevicePtr device = DeviceBuilder().battery(33).build();
    makeTile(device);
    QCOMPARE(text("batt_text"), QStringLiteral("33 %"));
    // The engine's poll stores a new level; the tile's timer shows it without
    // asking the phone (no fake phone answers here).
    device->setBatteryLevel(57);
    // The timeout has to be longer than the interval of the tile's timer, or the test gives up
    // before the first refresh. The new level is in another icon band than the old one, 33 being
    // in 25 to 39 and 57 in 40 to 59, so the icon has to change as well.
    QTRY_COMPARE_WITH_TIMEOUT(text("batt_text"), QStringLiteral("57 %"), 5000);
    QVERIFY(shows(child<QLabel>("label_icon_bat"),
                  QStringLiteral(":/icons/icons/battery_horizontal_40percent")));
}

void TestPhoneWidget::spidLabels_data()
{
    QTest::addColumn<Spid>("spid");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("hardware");

    QTest::newRow("full") << makeSpid("Acme", "Tangier", "Line 5", "board-7")
                          << "Acme - Tangier - Line 5"
                          << "board-7";
    QTest::newRow("vendor-only") << makeSpid("Acme", "", "", "") << "Acme"
                                 << "";
    QTest::newRow("empty-vendor-with-family") << makeSpid("", "Tangier", "", "") << " - Tangier"
                                              << "";
    QTest::newRow("vendor-and-line") << makeSpid("Acme", "", "Line 5", "hw") << "Acme - Line 5"
                                     << "hw";
    QTest::newRow("hardware-only") << makeSpid("", "", "", "hw") << ""
                                   << "hw";
    QTest::newRow("empty") << Spid() << ""
                           << "";
    // Guards against chained arg() calls in the tile. "%1 - %2" filled with "V%2" becomes "V%2 -
    // %2", and filling in "%1" next would give "V%1 - %1" instead of the expected text.
    QTest::newRow("percent-in-name") << makeSpid("V%2", "%1", "", "") << "V%2 - %1"
                                     << "";
}

void TestPhoneWidget::spidLabels()
{
    QFETCH(Spid, spid);
    QFETCH(QString, platform);
    QFETCH(QString, hardware);

    makeTile(DeviceBuilder().spid(spid).build());
    QCOMPARE(text("platform_label"), platform);
    QCOMPARE(text("hwDevice"), hardware);
    // The tooltip carries all the names and ids, also those the short label leaves out. The
    // devices in this test have no properties, so the SPID text is expected alone, without the
    // blank line that propertyText adds.
    QCOMPARE(child<QWidget>("widgetMainInfos")->toolTip(), spidText(spid));
}

// An empty SPID means two different things to the tile: during a flash it is a gap to be bridged
// with the last known values, and when idle it is the truth and empties the labels. The same empty
// record is therefore checked in both states.
void TestPhoneWidget::emptySpidWhileFlashingKeepsLabels()
{
    const Spid known = makeSpid("Acme", "Tangier", "", "board-7");
    const FlashDevicePtr device = DeviceBuilder().spid(known).build();
    makeTile(device);
    // A reboot in the middle of a flash forgets the record's SPID for a while.
    device->setFlashState(FlashDevice::Flashing);
    device->setSpid(Spid());
    m_tile->do_update();
    QCOMPARE(text("platform_label"), QStringLiteral("Acme - Tangier"));
    QCOMPARE(text("hwDevice"), QStringLiteral("board-7"));
    QCOMPARE(child<QWidget>("widgetMainInfos")->toolTip(), spidText(known));

    device->setFlashState(FlashDevice::Idle);
    m_tile->do_update();
    QCOMPARE(text("platform_label"), QString());
    QCOMPARE(text("hwDevice"), QString());
    QCOMPARE(child<QWidget>("widgetMainInfos")->toolTip(), spidText(Spid()));

    // Resetting the device part must not bring back the values that were kept during the flash.
    m_tile->do_resetDevice();
    QCOMPARE(text("platform_label"), QString());
}

void TestPhoneWidget::propertyText_data()
{
    QTest::addColumn<QStringList>("values"); // one per property key, in key order
    QTest::addColumn<QString>("properties");

    // The names come from the device class, so renaming a key there needs no change here. The rows
    // do count on at least six keys, and on the tooltip listing them in this order.
    const QStringList keys = FlashDevice::Property_Keys;
    QTest::newRow("all") << QStringList{"BB1", "3567", "Mon Mar 4", "eng.42", "acme/x", "m1"}
                         << QStringLiteral("%1: BB1 \n%2: 3567 \n%3: Mon Mar 4 \n%4: eng.42 \n"
                                           "%5: acme/x \n%6: m1")
                                .arg(keys[0], keys[1], keys[2], keys[3], keys[4], keys[5]);
    // Values are trimmed before they are judged: the one made of two blanks counts as empty, and "
    // acme/x " loses its outer blanks. Of the six, the second and the fifth remain, and the
    // separator stands between them but not after the last.
    QTest::newRow("empty-left-out")
        << QStringList{"", "3567", "  ", "", " acme/x ", ""}
        << QStringLiteral("%1: 3567 \n%2: acme/x").arg(keys[1], keys[4]);
    QTest::newRow("all-empty") << QStringList{"", "", "", "", "", ""} << QString();
}

void TestPhoneWidget::propertyText()
{
    QFETCH(QStringList, values);
    QFETCH(QString, properties);

    const Spid spid = makeSpid("Acme", "", "", "");
    DeviceBuilder builder;
    builder.spid(spid);
    const QStringList keys = FlashDevice::Property_Keys;
    // value(i) gives an empty string past the end of the list, so a key added to the device class
    // would count as an empty property here instead of reading out of range.
    for (int i = 0; i < keys.size(); ++i)
        builder.property(keys[i], values.value(i));
    // A property whose key is not in Property_Keys is stored in the record but must not reach the
    // tooltip.
    builder.property(QStringLiteral("ro.not.shown"), QStringLiteral("hidden"));
    makeTile(builder.build());
    const QString expected = properties.isEmpty()
                                 ? spidText(spid)
                                 : spidText(spid) + QStringLiteral("\n\n") + properties;
    QCOMPARE(child<QWidget>("widgetMainInfos")->toolTip(), expected);
}

// --- Actions ---------------------------------------------------------------------------

void TestPhoneWidget::menuActions_data()
{
    QTest::addColumn<bool>("hasDevice");
    QTest::addColumn<FlashTypes::State>("mode");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<FlashDevice::FlashState>("state");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("pos-idle") << true << FlashTypes::POS << true << FlashDevice::Idle << true;
    QTest::newRow("mos-idle") << true << FlashTypes::MOS << true << FlashDevice::Idle << true;
    QTest::newRow("pos-flashing") << true << FlashTypes::POS << true << FlashDevice::Flashing
                                  << false;
    QTest::newRow("mos-busy") << true << FlashTypes::MOS << true << FlashDevice::Busy << false;
    QTest::newRow("dnx_fw") << true << FlashTypes::DNX_FW << true << FlashDevice::Idle << false;
    QTest::newRow("dnx_os") << true << FlashTypes::DNX_OS << true << FlashDevice::Idle << false;
    QTest::newRow("ros") << true << FlashTypes::ROS << true << FlashDevice::Idle << false;
    QTest::newRow("mos-unplugged")
        << true << FlashTypes::MOS << false << FlashDevice::Idle << false;
    QTest::newRow("no-device") << false << FlashTypes::MOS << true << FlashDevice::Idle << false;
}

void TestPhoneWidget::menuActions()
{
    QFETCH(bool, hasDevice);
    QFETCH(FlashTypes::State, mode);
    QFETCH(bool, connected);
    QFETCH(FlashDevice::FlashState, state);
    QFETCH(bool, enabled);

    makeTile(hasDevice ? DeviceBuilder().mode(mode).connected(connected).flashState(state).build()
                       : FlashDevicePtr());
    ModalAnswerer answerer;
    // The answer is given before the menu opens, as the menu may hold up openMenu() until it is
    // closed.
    answerer.dismiss();
    openMenu(*m_tile);
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    const QStringList all{QStringLiteral("Backup"), QStringLiteral("Restore"),
                          QStringLiteral("Update battery info")};
    QCOMPARE(answerer.last().className, QStringLiteral("QMenu"));
    QCOMPARE(answerer.last().actions, all);
    // The entries are greyed out, not removed: the full list is expected in each row, and what
    // varies is the list of enabled ones.
    QCOMPARE(answerer.last().enabledActions, enabled ? all : QStringList());
}

// Every "..", "/" and "\" in the serial becomes one underscore. "../../etc/x" turns into four
// underscores, then "etc_x"; with the separator after "backup" that makes five in a row. The date
// is written day first, so 5 March 2024 reads "05.03.2024".
void TestPhoneWidget::backupProposals_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("folderName");

    QTest::newRow("plain") << "ABC"
                           << "backup_ABC_05.03.2024.ab"
                           << "factory_ABC_05.03.2024";
    // A serial is the device's word: it never leads out of the documents folder.
    QTest::newRow("slashes-and-dots") << "../../etc/x"
                                      << "backup_____etc_x_05.03.2024.ab"
                                      << "factory_____etc_x_05.03.2024";
    QTest::newRow("backslash") << "a\\..\\b"
                               << "backup_a___b_05.03.2024.ab"
                               << "factory_a___b_05.03.2024";
}

void TestPhoneWidget::backupProposals()
{
    QFETCH(QString, serial);
    QFETCH(QString, fileName);
    QFETCH(QString, folderName);

    // The file names contain the current day. With a fixed one the expected names can be written
    // out, and the test does not fail when it runs across midnight.
    QPhoneWidget::setClock([] { return QDate(2024, 3, 5); });
    const FlashDevicePtr device =
        DeviceBuilder().mode(FlashTypes::MOS).androidSerial(serial).build();
    makeTile(device);
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    // Checks the ground the expected paths stand on: if the platform reports another documents
    // folder, the test stops here instead of failing later with a confusing path.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents);

    QString file, folder, title;
    bool backupEnabled = false;
    QWidget *first = nullptr;
    QWidget *second = nullptr;
    ModalAnswerer answerer;
    const auto read = [&](QWidget *box) {
        file = box->findChild<QLineEdit *>(QStringLiteral("lineEdit_filename"))->text();
        folder = box->findChild<QLineEdit *>(QStringLiteral("lineEdit_factorypath"))->text();
        backupEnabled =
            box->findChild<QPushButton *>(QStringLiteral("pushButton_Backup"))->isEnabled();
        title = box->windowTitle();
        static_cast<QDialog *>(box)->reject();
    };
    // Two rounds, answered in the order given: the first edits the file name and cancels, the
    // second reads what is proposed then. The lambdas write to locals of this function, so wait()
    // has to finish before the results are read.
    answerer.triggerMenu(QStringLiteral("Backup"))
        .call([&](QWidget *box) {
            first = box;
            // The user edits the proposal; the next showing proposes afresh.
            box->findChild<QLineEdit *>(QStringLiteral("lineEdit_filename"))
                ->setText("/tmp/mine.ab");
            static_cast<QDialog *>(box)->reject();
        })
        .triggerMenu(QStringLiteral("Backup"))
        .call([&](QWidget *box) {
            second = box;
            read(box);
        });
    openMenu(*m_tile);
    openMenu(*m_tile);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));

    QCOMPARE(title, QStringLiteral("Device backup"));
    QCOMPARE(file, documents + QLatin1Char('/') + fileName);
    QCOMPARE(folder, documents + QLatin1Char('/') + folderName);
    // Confirms that no part of the serial became a folder level: the parent of both proposals is
    // the documents folder itself.
    QCOMPARE(QFileInfo(file).absolutePath(), documents);
    QCOMPARE(QFileInfo(folder).absolutePath(), documents);
    QVERIFY(backupEnabled);
    QVERIFY(first);
    // The same dialog object serves both showings. The edited "/tmp/mine.ab" would therefore still
    // be in the field if the tile did not fill in the proposal again each time.
    QCOMPARE(second, first);
}

void TestPhoneWidget::restoreReusesDialog()
{
    // The last backup, as the option store remembers it.
    const QString backup = m_files.filePath(QStringLiteral("backup_R1.ab"));
    // The backup file is really created, whereas the factory folder set below is not. That
    // difference is what the test is after: the stored path that exists is proposed, the other is
    // left out.
    QVERIFY(writeFile(backup, "ANDROID BACKUP\n"));
    ToolConst::setLatestBackupFile(backup);
    ToolConst::setLatestFactoryBackupDir(m_files.filePath(QStringLiteral("gone")));

    makeTile(DeviceBuilder().mode(FlashTypes::MOS).build());
    QList<QWidget *> dialogs;
    QStringList files, folders, titles;
    // Used for both rounds, so each list ends up with two entries, one per showing. The dialog is
    // rejected at the end because it would otherwise stay open and hold up the second round.
    const auto record = [&](QWidget *box) {
        dialogs << box;
        titles << box->windowTitle();
        files << box->findChild<QLineEdit *>(QStringLiteral("lineEdit_filename"))->text();
        folders << box->findChild<QLineEdit *>(QStringLiteral("lineEdit_factory"))->text();
        static_cast<QDialog *>(box)->reject();
    };
    ModalAnswerer answerer;
    answerer.triggerMenu(QStringLiteral("Restore"))
        .call(record)
        .triggerMenu(QStringLiteral("Restore"))
        .call(record);
    openMenu(*m_tile);
    openMenu(*m_tile);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));

    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs.at(1), dialogs.at(0));
    // Safe to look at after both showings, since the tile that uses the dialog lives until
    // cleanup().
    QVERIFY(qobject_cast<DialogRestore *>(dialogs.at(0)));
    QCOMPARE(titles, QStringList(2, QStringLiteral("Restore device")));
    QCOMPARE(files, QStringList(2, backup));
    // A folder that no longer exists is not proposed.
    QCOMPARE(folders, QStringList(2, QString()));
}

void TestPhoneWidget::backupAndRestoreOutsideMos_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("warning");

    QTest::newRow("backup") << "Backup"
                            << "Port 1/2/3: The device must be in MOS to backup it";
    QTest::newRow("restore") << "Restore"
                             << "Port 1/2/3: The device must be in MOS to restore it";
}

void TestPhoneWidget::backupAndRestoreOutsideMos()
{
    QFETCH(QString, entry);
    QFETCH(QString, warning);

    // The menu offers both in pos; choosing one warns and opens nothing (a
    // dialog would be a box without answer and fail the test).
    makeTile(DeviceBuilder().mode(FlashTypes::POS).build());
    // Starts capturing after the tile is built, so warnings from building it are not in the list.
    // The final comparison is with the complete list, which means a second warning would fail the
    // test too.
    LogCapture log;
    ModalAnswerer answerer;
    answerer.triggerMenu(entry);
    openMenu(*m_tile);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // Lets anything the menu entry may have posted run before the log is read.
    QCoreApplication::processEvents();
    QCOMPARE(log.texts(LOGLEVEL::WARNING), QStringList{warning});
}

// mode sets up the fake phone and state the device record; they have to name the same mode, as the
// record decides which tool the tile uses and the phone has to answer to that tool.
void TestPhoneWidget::batteryRead_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<FlashTypes::State>("state");
    QTest::addColumn<int>("phoneLevel");
    QTest::addColumn<bool>("noLevelReply");
    QTest::addColumn<QString>("shown");

    QTest::newRow("adb-mos") << "mos" << FlashTypes::MOS << 57 << false << "57 %";
    QTest::newRow("fastboot-pos") << "pos" << FlashTypes::POS << 80 << false << "80 %";
    QTest::newRow("fastboot-no-level") << "pos" << FlashTypes::POS << 80 << true << "-- %";
}

void TestPhoneWidget::batteryRead()
{
    QFETCH(QString, mode);
    QFETCH(FlashTypes::State, state);
    QFETCH(int, phoneLevel);
    QFETCH(bool, noLevelReply);
    QFETCH(QString, shown);

    FakePhones::Phone phone;
    phone.serial = QStringLiteral("R1");
    phone.mode = mode;
    phone.battery = phoneLevel;
    QVERIFY(m_world->addPhone(phone));
    // The reply reports success but contains no battery level. The fault is tied to the fastboot
    // tool and to this one command, so the phone's other answers stay normal.
    if (noLevelReply) {
        m_world->addFault(QStringLiteral("R1"),
                          FakePhones::Fault::answer(QStringLiteral("oem get_batt_info"), QString(),
                                                    QStringLiteral("OKAY [  0.000s]\nFinished. "
                                                                   "Total time: 0.000s\n"))
                              .onTool(QStringLiteral("fastboot")));
    }
    // The record still holds an older reading.
    const FlashDevicePtr device =
        DeviceBuilder().mode(state).androidSerial(QStringLiteral("R1")).battery(33).build();
    makeTile(device);
    QCOMPARE(text("batt_text"), QStringLiteral("33 %"));

    ModalAnswerer answerer;
    answerer.triggerMenu(QStringLiteral("Update battery info"));
    openMenu(*m_tile);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // Waits, because the answer need not be there when the menu has closed. After a reply without
    // a level the record holds -1: the old 33 is given up, not kept as if it were still true.
    QTRY_COMPARE(text("batt_text"), shown);
    QCOMPARE(device->getBatteryLevel(), noLevelReply ? -1 : phoneLevel);
}

// The first file alone decides. A flash file followed by another starts with the first, and a text
// file in front blocks the archive behind it. For JSON the content counts and not just the ending:
// flash.json is accepted and info.json refused.
void TestPhoneWidget::drops_data()
{
    QTest::addColumn<QStringList>("names"); // files made in the test; "" is the folder itself
    QTest::addColumn<bool>("withUrls");
    QTest::addColumn<int>("startedWith"); // index into names; -1: no start

    QTest::newRow("zip") << QStringList{"build.zip"} << true << 0;
    QTest::newRow("json-flash-file") << QStringList{"flash.json"} << true << 0;
    QTest::newRow("tar-gz") << QStringList{"image.tar.gz"} << true << 0;
    QTest::newRow("first-of-two") << QStringList{"flash.json", "build.zip"} << true << 0;
    QTest::newRow("text-first") << QStringList{"notes.txt", "build.zip"} << true << -1;
    QTest::newRow("folder") << QStringList{""} << true << -1;
    QTest::newRow("text") << QStringList{"notes.txt"} << true << -1;
    QTest::newRow("json-build-info") << QStringList{"info.json"} << true << -1;
    QTest::newRow("missing-file") << QStringList{"nothing.zip"} << true << -1;
    QTest::newRow("no-urls") << QStringList{"build.zip"} << false << -1;
}

void TestPhoneWidget::drops()
{
    QFETCH(QStringList, names);
    QFETCH(bool, withUrls);
    QFETCH(int, startedWith);

    const QString dir = m_files.filePath(QStringLiteral("drops"));
    // The files are written again for each row into the same subfolder. "nothing.zip" is not among
    // them, which makes it the missing file of its row; its ending alone must not be enough.
    QVERIFY(writeFile(dir + QStringLiteral("/build.zip"), "PK\x03\x04"));
    QVERIFY(writeFile(dir + QStringLiteral("/image.tar.gz"), "\x1f\x8b"));
    QVERIFY(writeFile(dir + QStringLiteral("/flash.json"), R"({"flash": {"version": "2.0"}})"));
    QVERIFY(writeFile(dir + QStringLiteral("/info.json"), R"({"hardwares": {}})"));
    QVERIFY(writeFile(dir + QStringLiteral("/notes.txt"), "hello"));
    QStringList paths;
    for (const QString &name : names)
        paths << (name.isEmpty() ? dir : dir + QLatin1Char('/') + name);

    const FlashDevicePtr device = DeviceBuilder().build();
    makeTile(device);
    QSignalSpy starts(m_tile, &QPhoneWidget::start_flash);
    QMimeData data;
    // The row without URLs carries the same valid path as plain text, so the refusal comes from
    // the kind of data and not from the file.
    if (withUrls)
        data.setUrls(fileUrls(paths));
    else
        data.setText(paths.first());
    const DropResult result = dragAndDrop(m_tile, &data);

    // An unsuitable file has to be refused when it enters the tile, before the button is released.
    // The drop then does not take place, and no start may be emitted.
    QCOMPARE(result.enterAccepted, startedWith >= 0);
    QCOMPARE(result.dropped, startedWith >= 0);
    QCOMPARE(starts.count(), startedWith >= 0 ? 1 : 0);
    if (startedWith >= 0) {
        QCOMPARE(starts.first().at(0).value<FlashDevicePtr>(), device);
        QCOMPARE(starts.first().at(1).toString(), paths.at(startedWith));
    }
}

// Each path is cut down to what follows its last slash or backslash, and the rest of the message
// stays. A quoted path loses its quotes too, so "/data/out/system.img" in quotes becomes a bare
// system.img. A quote in the middle of an unquoted path does not open a quoted one and is kept.
void TestPhoneWidget::shortFileName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortened");

    QTest::newRow("unquoted") << "flash boot /data/build/boot.img"
                              << "flash boot boot.img";
    QTest::newRow("quoted") << "flash system \"/data/out/system.img\" -S 10"
                            << "flash system system.img -S 10";
    QTest::newRow("quote-inside-unquoted") << "push /a/say\"hi\" now"
                                           << "push say\"hi\" now";
    QTest::newRow("backslash") << "update C:\\builds\\ota.zip now"
                               << "update ota.zip now";
    QTest::newRow("at-start") << "/a/b/c.bin is missing"
                              << "c.bin is missing";
    QTest::newRow("two-paths") << "push /a/x.txt /sdcard/y.txt"
                               << "push x.txt y.txt";
    QTest::newRow("no-path") << "Rebooting to bootloader"
                             << "Rebooting to bootloader";
}

void TestPhoneWidget::shortFileName()
{
    QFETCH(QString, text);
    QFETCH(QString, shortened);

    // A static function, so no tile is made and m_tile stays null in this test.
    QCOMPARE(QPhoneWidget::getMessageWithShortFilename(text), shortened);
}

void TestPhoneWidget::olderProgressReport()
{
    const FlashDevicePtr device =
        DeviceBuilder().usbPort({3, 1}).flashState(FlashDevice::Flashing).build();
    makeTile(device);
    m_tile->onFlashProgressed(device, 1, 8);
    // With a total of 0 the report must leave the range of 8 from the call before and must not
    // write its text. Taking the total over would give the bar a range of 0 to 0, the busy
    // indicator.
    m_tile->do_update_phone_widget(5, 0, QStringLiteral("flash boot /out/boot.img"));
    // Without a total only the labels are refreshed.
    QCOMPARE(bar()->maximum(), 8);
    QCOMPARE(text("status"), QString());
    m_tile->do_update_phone_widget(5, 10, QStringLiteral("flash boot /out/boot.img"));
    QCOMPARE(bar()->maximum(), 10);
    QCOMPARE(bar()->value(), 5);
    // The message goes through the shortening that shortFileName checks, so the folder is gone and
    // the name remains.
    QCOMPARE(text("status"), QStringLiteral("flash boot boot.img"));
    QCOMPARE(text("port"), connectedText(QStringLiteral("3/1")));
    QVERIFY(!bar()->isHidden());

    // Nothing without a device.
    m_tile->setDevice({});
    m_tile->do_update_phone_widget(1, 2, QStringLiteral("x"));
    QCOMPARE(bar()->maximum(), 10);
}

// Covers the answers of the crash tool by exit code and by text. In the first row the phone is not
// in MOS, and the expected message asks for a reboot whatever the tool would say.
void TestPhoneWidget::pendingLogCheck_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("crashInfo"); // the crash tool's answer
    QTest::addColumn<int>("crashInfoCode");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    const QString reboot = QStringLiteral(
        "Please reboot your board in Main OS and wait for Android SN value to be displayed");
    QTest::newRow("not-in-mos") << "pos"
                                << "" << 0 << int(QMessageBox::Critical) << reboot;
    QTest::newRow("all-uploaded") << "mos"
                                  << "" << 0 << int(QMessageBox::Information)
                                  << "All event logs are uploaded.";
    QTest::newRow("pending") << "mos"
                             << R"({"uploaded":0,"logsuploaded":0,"crashdir":"/x"})" << 0
                             << int(QMessageBox::Warning)
                             << "Some event logs are not yet uploaded.";
    // 127 is the exit code a shell uses for a command it cannot find. The two rows after this one
    // end with 0, so there the tool's text alone has to tell an incompatible version from an
    // unreadable answer.
    QTest::newRow("tool-missing") << "mos"
                                  << "/system/bin/sh: crashinfo: not found\n"
                                  << 127 << int(QMessageBox::Critical)
                                  << "An error occurs while retrieving crash logs";
    QTest::newRow("incompatible")
        << "mos"
        << "checkArgs failed\n"
        << 0 << int(QMessageBox::Warning)
        << "The crashinfo version installed on this board is not compatible";
    QTest::newRow("malformed") << "mos"
                               << "crash events: none\n"
                               << 0 << int(QMessageBox::Critical)
                               << "The crash retreived are not well formated";
}

// Nothing in the windows reaches this check; it is built with the tile and
// runs when invoked.
void TestPhoneWidget::pendingLogCheck()
{
    QFETCH(QString, mode);
    QFETCH(QString, crashInfo);
    QFETCH(int, crashInfoCode);
    QFETCH(int, icon);
    QFETCH(QString, text);

    QVERIFY(m_world->addPhone(QStringLiteral("R1"), mode));
    // The fault has to match the command line the tile sends, arguments included; if the tile's
    // command changes, this text has to follow.
    m_world->addFault(
        QStringLiteral("R1"),
        FakePhones::Fault::answer(QStringLiteral("shell crashinfo getevent --full -j"), crashInfo,
                                  QString(), crashInfoCode));
    makeTile(DeviceBuilder()
                 .mode(mode == QLatin1String("mos") ? FlashTypes::MOS : FlashTypes::POS)
                 .androidSerial(QStringLiteral("R1"))
                 .build());
    ModalAnswerer answerer(20000);
    answerer.press(QMessageBox::Ok);
    // The slot is called by its name, so a renamed one is found out at run time: invokeMethod()
    // then returns false, and QVERIFY reports it before the answerer is looked at.
    QVERIFY(QMetaObject::invokeMethod(m_tile, "checkPhoneLogs"));
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().title, QStringLiteral("Brimwell"));
    QCOMPARE(int(answerer.last().icon), icon);
    QCOMPARE(answerer.last().text, text);
}

void TestPhoneWidget::pendingLogBusyDialogStaysOpen()
{
    QVERIFY(m_world->addPhone(QStringLiteral("R1"), QStringLiteral("mos")));
    m_world->addFault(
        QStringLiteral("R1"),
        FakePhones::Fault::sleep(QStringLiteral("shell crashinfo getevent --full -j"), 500));
    makeTile(DeviceBuilder().androidSerial(QStringLiteral("R1")).build());

    // While the check runs, the user tries to close the busy dialog and to
    // type into it.
    QString label;
    bool stayedOpen = false;
    QTimer poke;
    connect(&poke, &QTimer::timeout, this, [&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *bar = window->findChild<QProgressBar *>();
            // Picks the busy dialog among all the windows: a visible QDialog holding a progress
            // bar with a maximum of 0. The tile is not a match, and neither is the message box
            // that follows, as it has no such bar.
            if (!window->isVisible() || !qobject_cast<QDialog *>(window) || !bar ||
                bar->maximum() != 0)
                continue;
            // Stopped before the dialog is touched, so the attempt is made once even if closing it
            // should run events. If no dialog is found, label stays empty and stayedOpen stays
            // false, and the checks at the end fail.
            poke.stop();
            label = window->findChild<QLabel *>()->text();
            QTest::keyClick(window, Qt::Key_Escape);
            window->close();
            // Read after both Escape and close(), so the dialog has to withstand the two of them.
            // The check for the final message then shows that the work behind it went on to its
            // end.
            stayedOpen = window->isVisible();
        }
    });
    poke.start(20);
    ModalAnswerer answerer(20000);
    answerer.press(QMessageBox::Ok);
    QVERIFY(QMetaObject::invokeMethod(m_tile, "checkPhoneLogs"));
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(label, QStringLiteral("Checking pending events on 'R1'"));
    QVERIFY(stayedOpen);
    QCOMPARE(answerer.last().text, QStringLiteral("All event logs are uploaded."));
}

// The name has two uses: it is the file name of the picture, and the test compares it to decide
// which steps to take. A name changed here has to be changed in those comparisons as well, or the
// row would quietly save the idle look.
void TestPhoneWidget::pictures_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("idle") << "tile-idle";
    QTest::newRow("flashing") << "tile-flashing-40";
    QTest::newRow("failed") << "tile-failed";
    QTest::newRow("failed-at-start") << "tile-failed-0";
    QTest::newRow("disconnected") << "tile-disconnected";
}

// The four looks people check on screen; each also checks what it shows.
void TestPhoneWidget::pictures()
{
    QFETCH(QString, name);

    // Held until the end of the test, so the flash file is still there when the picture is taken.
    const ConfiguredFile file = configuredFile(FlashTypes::POS, QStringLiteral("Build 42"));
    Spid spid = makeSpid("Acme", "Tangier", "Line 5", "board-7");
    const FlashDevicePtr device = DeviceBuilder()
                                      .usbPort({1, 3})
                                      .mode(FlashTypes::POS)
                                      .androidSerial(QStringLiteral("R1234567"))
                                      .socSerial(QStringLiteral("0A1B2C3D"))
                                      .spid(spid)
                                      .battery(76)
                                      .build();
    makeTile(device);
    // The failed look begins like the flashing one, at 2 of 5, and is finished further down. That
    // is why the bar still reads 40% after the failure.
    if (name == QLatin1String("tile-flashing-40") || name == QLatin1String("tile-failed")) {
        device->setFlashFile(
            QSharedPointer<FlashRunner>::create(FlashDevicePtr(), file.configuration));
        device->setFlashState(FlashDevice::Flashing);
        m_tile->onFlashStarted(device);
        m_tile->onFlashProgressed(device, 2, 5);
        m_tile->onFlashInfo(device, QStringLiteral("flash system system.img"));
        QCOMPARE(bar()->text(), QStringLiteral("40%"));
        QCOMPARE(button()->text(), QStringLiteral("Stop"));
    }
    // A failure before the first step: 0 of 5 leaves the bar without any fill, so the red expected
    // below has to come from the tinted groove alone.
    if (name == QLatin1String("tile-failed-0")) {
        device->setFlashFile(
            QSharedPointer<FlashRunner>::create(FlashDevicePtr(), file.configuration));
        device->setFlashState(FlashDevice::Flashing);
        m_tile->onFlashStarted(device);
        m_tile->onFlashProgressed(device, 0, 5);
        m_tile->onFlashInfo(device, QStringLiteral("Flash failed"));
    }
    if (name == QLatin1String("tile-failed") || name == QLatin1String("tile-failed-0")) {
        // Idle first, then the finish, as in barStyleByOutcome. The button has to read "Start to
        // flash" right after the report, without the event loop running in between.
        device->setFlashState(FlashDevice::Idle);
        m_tile->onFlashFinished(device, FlashTypes::FAIL, FlashTypes::CMD_FASTBOOT);
        QCOMPARE(barLook(), QStringLiteral("red/red"));
        QCOMPARE(bar()->text(),
                 name.endsWith(QLatin1String("-0")) ? QStringLiteral("0%") : QStringLiteral("40%"));
        QCOMPARE(button()->text(), QStringLiteral("Start to flash"));
    }
    if (name == QLatin1String("tile-disconnected")) {
        // Both sides are told: the record that the device is unplugged, and the tile by the call
        // the window makes.
        device->setConnected(false);
        m_tile->setDisconnected(true);
        QCOMPARE(text("port"), kDisconnected);
    }
    if (name == QLatin1String("tile-idle"))
        QCOMPARE(text("batt_text"), QStringLiteral("76 %"));
    // Comes after the checks, and a failed QCOMPARE leaves the function, so a tile that shows the
    // wrong thing gives no new picture.
    QVERIFY(saveScreenshot(m_tile, name));
}

// The application object has to exist before any widget and outlive them all. The test object is
// declared after it and so is destroyed first, together with the fake phones. qExec() returns the
// number of failed tests, which makes the exit code nonzero when something failed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Brimwell"));
    TestPhoneWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_phonewidget.moc"
