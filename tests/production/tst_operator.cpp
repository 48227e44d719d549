// What the operator sees and does around the flashes: the device tiles and
// their log tabs, the saved main log, the operator password before the
// guarded actions, closing, the about box and the interface languages.
#include "core/engine/flashstats.h"
#include "core/engine/usbportmap.h"
#include "gui/common/filechooser.h"
#include "gui/common/templatecheck.h"
#include "production/aboutdialog.h"
#include "production/operatorpassword.h"
#include "production/qphonewidget.h"
#include "production/stationprompts.h"
#include "tests/gui/support/devicebuilder.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/gui/support/barcolour.h"
#include "tests/production/stationfixture.h"
#include "tests/production/testentries.h"
#include "tests/support/logcapture.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTranslator>
#include <QUrl>

#include <climits>
#include <optional>

using namespace StationTest;

namespace {

// Each call builds a new object, so two calls with the same slot give devices on the same port
// that are not the same device. Slot 1 gets the path {1, 1, 2}, slot 16 gets {1, 2, 1} and slot 33
// gets {1, 3, 2}.
FlashDevicePtr deviceAt(int slot, FlashDevice::FlashState state = FlashDevice::Idle)
{
    // A USB path holds hub ports 1..16: two levels give every slot its own.
    return DeviceBuilder()
        .usbPort({1, 1 + slot / 16, 1 + slot % 16})
        .slot(slot)
        .flashState(state)
        .build();
}

QProgressBar *bar(QPhoneWidget *tile)
{
    // findChild needs both the type and the object name to match and gives null otherwise. The
    // callers use the result at once, so a widget renamed in the tile must be renamed here too.
    return tile->findChild<QProgressBar *>(QStringLiteral("progressBar"));
}

QLabel *titleOf(QPhoneWidget *tile)
{
    return tile->findChild<QLabel *>(QStringLiteral("title"));
}

QLabel *statusOf(QPhoneWidget *tile)
{
    return tile->findChild<QLabel *>(QStringLiteral("status"));
}

// The chunk colour the bar's style sheet gives.
QString chunkColour(QPhoneWidget *tile)
{
    // The pattern is tied to the exact spacing of the tile's style sheet and to a colour given by
    // name. For "chunk:horizontal {background-color: lime;" it captures "lime"; with no match the
    // result is an empty string, which equals none of the expected colours.
    const QRegularExpression chunk(QStringLiteral("chunk:horizontal \\{background-color: (\\w+);"));
    return chunk.match(bar(tile)->styleSheet()).captured(1);
}

bool greenTitle(QPhoneWidget *tile)
{
    // A green title is how a tile shows that its device is connected. The text searched for has no
    // space after the colon, unlike the chunk colour above, so the two spellings must each follow
    // their own style sheet.
    return titleOf(tile)->styleSheet().contains(QLatin1String("background-color:green"));
}

// Answers the password prompts in order; std::nullopt is Cancel. Counts the
// prompts, and fails the test through `overrun` when more come than planned.
class PromptScript final
{
public:
    explicit PromptScript(QList<std::optional<QString>> answers)
        : m_answers(std::move(answers))
    {
        // The handler captures this, so the script must stay alive and in place while prompts can
        // come; that is why copying is deleted. A script made later takes over from an earlier
        // one.
        StationPrompts::setPasswordHandler([this](QWidget *) -> std::optional<QString> {
            ++m_asked;
            if (m_answers.isEmpty()) {
                // An unplanned prompt is answered as Cancel, because a wrong text would make the
                // station ask again and the test would not end. The flag lets the test tell this
                // from a planned Cancel.
                m_overrun = true;
                return std::nullopt;
            }
            return m_answers.takeFirst();
        });
    }
    // This clears whatever handler is set, not just its own. When a second script ends while the
    // first is still in scope, the first one does not come back into force.
    ~PromptScript() { StationPrompts::setPasswordHandler({}); }
    PromptScript(const PromptScript &) = delete;
    PromptScript &operator=(const PromptScript &) = delete;

    int asked() const { return m_asked; }
    bool overrun() const { return m_overrun; }
    int left() const { return int(m_answers.size()); }

private:
    QList<std::optional<QString>> m_answers;
    int m_asked = 0;
    bool m_overrun = false;
};

// Gives the same answer to each close confirmation and keeps the informative text of each
// question, so that a test can check both that the question came and how it was worded.
class CloseScript final
{
public:
    explicit CloseScript(bool answer)
    {
        // The answer is copied into the handler because the constructor's parameter is gone by the
        // time a question comes, while this must stay valid until the destructor clears the
        // handler.
        StationPrompts::setCloseHandler([this, answer](QWidget *, const QString &informative) {
            m_seen << informative;
            return answer;
        });
    }
    ~CloseScript() { StationPrompts::setCloseHandler({}); }
    CloseScript(const CloseScript &) = delete;
    CloseScript &operator=(const CloseScript &) = delete;
    QStringList seen() const { return m_seen; }

private:
    QStringList m_seen;
};

QString malformedLine()
{
    // The line names the option file and the key but leaves out the stored value. The malformed
    // password cases compare it in full and check separately that the value is in no log line.
    return QStringLiteral("The operator password in SettingsPassword of %1 is not a valid "
                          "pbkdf2-sha256 value: write the password in clear there and restart")
        .arg(optionFile());
}

// The same sixteen bytes that fixtureHash uses, in base64, for stored values put together by hand
// in the malformed rows.
const QString kFixtureSalt = QString::fromLatin1(QByteArray(16, 's').toBase64());

QString fixtureHash(const QString &password)
{
    // The fixed salt gives the same stored text for a password on every run, and the small count
    // keeps the hashing quick. The count used for real values is checked in
    // legacyClearPasswordHashedAtStart.
    return OperatorPassword::hashWithSalt(password, QByteArray(16, 's'), 2);
}

} // namespace

// Qt Test calls init and cleanup around every data row, so each row starts without an option file
// and with a fresh port map and log capture. The cases that need a window build their own Station
// as a local, which is gone before cleanup runs.
class TestOperator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // One tile alone.
    void tileFollowsItsOwnDevice_data();
    void tileFollowsItsOwnDevice();
    void hugeProgressScaled_data();
    void hugeProgressScaled();
    void tileStartWithoutRunnerKeepsTheBar();
    void tileEndReadsAtAnyProgress_data();
    void tileEndReadsAtAnyProgress();
    void stopFlashMenu_data();
    void stopFlashMenu();

    // Tiles and tabs of the window.
    void devicesTakeTilesAndTabs();
    void thirtyThirdDeviceLogsToMainLogs();
    void clearCompletedResetsIdleTilesOnly();
    void clearLogsEmptiesEveryView();
    void savedLog();
    void unwritableSavedLog();

    // The operator password.
    void passwordPrompts_data();
    void passwordPrompts();
    void realPromptIsMasked();
    void guardedActions_data();
    void guardedActions();
    void legacyClearPasswordHashedAtStart();
    void failedRewriteKeepsTheClearValue();
    void malformedPasswordRefusesButLetsClose_data();
    void malformedPasswordRefusesButLetsClose();
    void closeRefusedWithoutPassword();

    // About and languages.
    void aboutBox();
    void embeddedCatalogues();
    void switchingToEnglishRemovesTranslators();
    void languageOfTheSystem_data();
    void languageOfTheSystem();
    void templateCheckInTheStationsLanguage_data();
    void templateCheckInTheStationsLanguage();
    void catalogueKeepsTheCheckDetails_data();
    void catalogueKeepsTheCheckDetails();

    void screenshots();

private:
    std::unique_ptr<UsbPortMap> m_portMap;
    std::unique_ptr<LogCapture> m_log;
};

void TestOperator::initTestCase()
{
    // Runs once before the first case, since a station built later takes its adb and fastboot from
    // these paths.
    QVERIFY(writeToolPaths(home()));
}

void TestOperator::init()
{
    m_portMap = std::make_unique<UsbPortMap>();
    // An empty map deletes the option file, so no password or language from an earlier row is
    // left. Cases that need a stored value write it themselves, before or after building the
    // station depending on whether the start should see it.
    QVERIFY(writeOptions({}));
    // The capture starts before any station is built, so it also holds the lines logged during the
    // start. Cases that care only about later lines clear it first.
    m_log = std::make_unique<LogCapture>();
}

void TestOperator::cleanup()
{
    // Qt Test calls cleanup after a failed case as well. Some handlers refer to locals of the test
    // function by reference, so they must be dropped here before the next case can trigger them.
    FileChooser::setHandler({});
    StationPrompts::setPasswordHandler({});
    StationPrompts::setCloseHandler({});
    m_log.reset();
    m_portMap.reset();
}

// --- One tile --------------------------------------------------------------------------

void TestOperator::tileFollowsItsOwnDevice_data()
{
    QTest::addColumn<QString>("sender"); // own, other, null
    QTest::addColumn<int>("status");     // of the finished signal
    QTest::addColumn<QString>("colour"); // afterwards
    QTest::newRow("own, success") << "own" << 0 << "lime";
    QTest::newRow("own, failure") << "own" << 1 << "red";
    QTest::newRow("own, interrupted") << "own" << 2 << "orange";
    QTest::newRow("own, unknown status keeps the colour") << "own" << 7 << "deepskyblue";
    QTest::newRow("other device") << "other" << 0 << "deepskyblue";
    QTest::newRow("null device") << "null" << 1 << "deepskyblue";
}

void TestOperator::tileFollowsItsOwnDevice()
{
    QFETCH(QString, sender);
    QFETCH(int, status);
    QFETCH(QString, colour);

    const FlashDevicePtr mine = deviceAt(4);
    QPhoneWidget tile(nullptr, FlashDevicePtr());
    // A tile without a device shows "#99"; setDevice then replaces it with the slot number.
    QCOMPARE(titleOf(&tile)->text(), QStringLiteral("#99"));
    tile.setDevice(mine);
    QCOMPARE(titleOf(&tile)->text(), QStringLiteral("#4"));
    QCOMPARE(chunkColour(&tile), QStringLiteral("deepskyblue"));

    // Same slot and port, but another object: not this tile's device.
    const FlashDevicePtr device = sender == QLatin1String("own")     ? mine
                                  : sender == QLatin1String("other") ? deviceAt(4)
                                                                     : FlashDevicePtr();
    // Pointer identity decides: the lookalike on the same slot and port and the null device both
    // give false, and for them the bar, the text and the colour must stay as setDevice left them.
    const bool own = device == mine;
    tile.onFlashProgressed(device, 30, 120);
    tile.onFlashInfo(device, QStringLiteral("Flashing C:/images/boot.img"));
    tile.onFlashFinished(device, FlashTypes::FlashStatus(status), FlashTypes::CommandType(0));

    QCOMPARE(chunkColour(&tile), colour);
    // Small numbers are passed on unscaled, so 30 of 120 gives a maximum of 120 and a value of 30.
    // A signal for another device leaves the resting state of 0 of 100.
    QCOMPARE(bar(&tile)->maximum(), own ? 120 : 100);
    QCOMPARE(bar(&tile)->value(), own ? 30 : 0);
    QCOMPARE(statusOf(&tile)->text(),
             own ? QStringLiteral("Flashing C:/images/boot.img") : QString());

    // The reset must lead to the same resting state from every row, whether the tile had taken the
    // signals or had ignored them.
    tile.do_resetFlashInfo();
    QCOMPARE(chunkColour(&tile), QStringLiteral("deepskyblue"));
    QCOMPARE(bar(&tile)->maximum(), 100);
    QCOMPARE(bar(&tile)->value(), 0);
    QVERIFY(statusOf(&tile)->text().isEmpty());
}

void TestOperator::hugeProgressScaled_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    // One GiB is 1073741824, so 5 GiB is 5368709120 and no longer fits the int range of a
    // QProgressBar, which ends at 2147483647. The rows below lie on both sides of that limit.
    const quint64 gib = quint64(1) << 30;
    QTest::newRow("small") << quint64(50) << quint64(200);
    QTest::newRow("at the int limit") << quint64(INT_MAX) / 2 << quint64(INT_MAX);
    QTest::newRow("5 GiB, a fifth done") << gib << 5 * gib;
    QTest::newRow("5 GiB, all done") << 5 * gib << 5 * gib;
    // With a total this large, multiplying the progress by a scale before dividing would overflow
    // 64 bits; the quarter must still come out as a quarter.
    QTest::newRow("largest total") << quint64(ULLONG_MAX / 4) << quint64(ULLONG_MAX);
    QTest::newRow("progress beyond total") << 7 * gib << 5 * gib;
}

void TestOperator::hugeProgressScaled()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    const FlashDevicePtr device = deviceAt(1);
    QPhoneWidget tile(nullptr, device);
    tile.onFlashProgressed(device, done, total);
    QProgressBar *shown = bar(&tile);
    QCOMPARE(shown->minimum(), 0);
    // A bar whose minimum and maximum are both 0 is drawn by Qt as a busy indicator without a
    // value. The check also comes before the division by the maximum further down.
    QVERIFY(shown->maximum() > 0);
    QVERIFY(shown->value() >= 0 && shown->value() <= shown->maximum());
    // Shares are compared, not raw values, so the tile is free to choose its scale. For 50 of 200
    // the expected share is 0.25; for 7 GiB of 5 GiB the smaller number is taken, which gives 1.
    const double expected = double(qMin(done, total)) / double(total);
    QVERIFY2(qAbs(double(shown->value()) / shown->maximum() - expected) < 1e-6,
             qPrintable(QStringLiteral("%1 of %2").arg(shown->value()).arg(shown->maximum())));
}

void TestOperator::tileStartWithoutRunnerKeepsTheBar()
{
    const FlashDevicePtr device = deviceAt(2);
    QPhoneWidget tile(nullptr, device);
    tile.onFlashProgressed(device, 7, 9);
    // The failure turns the bar away from blue first; without it the colour check after
    // onFlashStarted would pass even if the start did nothing. The start restores the colour but
    // leaves 7 of 9 on the bar.
    tile.onFlashFinished(device, FlashTypes::FAIL, FlashTypes::CommandType(0));
    tile.onFlashStarted(device);
    QCOMPARE(chunkColour(&tile), QStringLiteral("deepskyblue"));
    QCOMPARE(bar(&tile)->maximum(), 9);
    QCOMPARE(bar(&tile)->value(), 7);
}

void TestOperator::tileEndReadsAtAnyProgress_data()
{
    // The rows and their columns come from the shared helper, so the names and types fetched in
    // the test must match what it declares.
    BarColour::outcomeRows();
}

// The outcome is seen on the rendered bar however far the flash got, and the
// percentage stays what was done.
void TestOperator::tileEndReadsAtAnyProgress()
{
    QFETCH(int, status);
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(QString, look);
    QFETCH(QString, shown);

    const FlashDevicePtr device = deviceAt(3, FlashDevice::Flashing);
    QPhoneWidget tile(nullptr, FlashDevicePtr());
    tile.setDevice(device);
    tile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tile));
    tile.onFlashStarted(device);
    tile.onFlashProgressed(device, done, total);
    tile.onFlashFinished(device, FlashTypes::FlashStatus(status), FlashTypes::CommandType(0));

    // The outcome is judged on painted pixels, not on the style sheet. One sample lies near the
    // start at 15 percent of the width and one near the end at 85 percent, so an unfinished flash
    // shows fill on one side and groove on the other.
    const QImage image = BarColour::render(bar(&tile));
    const QColor left = BarColour::at(image, 0.15);
    const QColor right = BarColour::at(image, 0.85);
    QCOMPARE(BarColour::family(left) + QLatin1Char('/') + BarColour::family(right), look);
    QCOMPARE(bar(&tile)->text(), shown);
    // Even a flash that ended before its first step needs a real range, because an empty one would
    // be painted as a busy bar.
    QVERIFY(bar(&tile)->maximum() > bar(&tile)->minimum());
    // Below the end the groove is only a tint: the fill still shows how far
    // the flash got.
    if (done > 0 && done < total)
        QVERIFY(BarColour::deeper(left, right));
    else
        QVERIFY(!BarColour::deeper(left, right) && !BarColour::deeper(right, left));
}

void TestOperator::stopFlashMenu_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("idle") << int(FlashDevice::Idle) << false;
    QTest::newRow("busy") << int(FlashDevice::Busy) << false;
    QTest::newRow("flashing") << int(FlashDevice::Flashing) << true;
}

void TestOperator::stopFlashMenu()
{
    QFETCH(int, state);
    QFETCH(bool, enabled);
    const FlashDevicePtr device = deviceAt(3, FlashDevice::FlashState(state));
    QPhoneWidget tile(nullptr, device);
    tile.resize(514, 42);
    tile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tile));
    // The spy lives across both rounds of the loop, so an enabled menu must give exactly two
    // signals, one from the title and one from the bar.
    QSignalSpy stops(&tile, &QPhoneWidget::stopFlash);

    for (QWidget *target :
         {static_cast<QWidget *>(titleOf(&tile)), static_cast<QWidget *>(bar(&tile))}) {
        // The answerer has to be ready before the signal is emitted, because the menu holds up the
        // test until someone closes it. With the entry disabled there is nothing to trigger and
        // the menu is just dismissed.
        ModalAnswerer answerer;
        if (enabled)
            answerer.triggerMenu(QStringLiteral("Stop flash"));
        else
            answerer.dismiss();
        emit target->customContextMenuRequested(QPoint(2, 2));
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        // The entry is listed in every state; the device's state only decides whether it can be
        // chosen.
        QCOMPARE(answerer.last().actions, QStringList{"Stop flash"});
        QCOMPARE(answerer.last().enabledActions.isEmpty(), !enabled);
    }
    QCOMPARE(stops.size(), enabled ? 2 : 0);
    for (const QList<QVariant> &stop : stops)
        QCOMPARE(stop.at(0).value<FlashDevicePtr>(), device);
}

// --- Tiles and tabs of the window -----------------------------------------------------

void TestOperator::devicesTakeTilesAndTabs()
{
    Station station;
    // The tiles all exist from the start and are hidden. A device makes one visible rather than
    // creating it, which is why the index of a tile can be relied on below.
    const QList<QPhoneWidget *> &tiles = station.window->phoneWidgets();
    QCOMPARE(tiles.size(), FMConst::MAX_THREAD_COUNT);
    for (QPhoneWidget *tile : tiles)
        QVERIFY(tile->isHidden());
    auto *tabs = station.find<QTabWidget>("tabLogger");

    const FlashDevicePtr first = deviceAt(1);
    const FlashDevicePtr second = deviceAt(2);
    emit station.engine->add_phone(first);
    emit station.engine->add_phone(second);
    // A null device must take neither a tile nor a tab: the third tile stays hidden and the tab
    // count below is 3, the main log and two devices.
    emit station.engine->add_phone(FlashDevicePtr());
    QVERIFY(!tiles[0]->isHidden() && !tiles[1]->isHidden() && tiles[2]->isHidden());
    QCOMPARE(titleOf(tiles[0])->text(), QStringLiteral("#1"));
    QCOMPARE(titleOf(tiles[1])->text(), QStringLiteral("#2"));
    QVERIFY(greenTitle(tiles[0]) && greenTitle(tiles[1]));
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(1), QStringLiteral("#1"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("#2"));

    // A device line goes to its own tab, not to "Main logs".
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, second, QStringLiteral("erasing"));
    auto *secondTab = qobject_cast<QTextEdit *>(tabs->widget(2));
    QVERIFY(secondTab);
    // Log lines reach the views with a delay, so this waits. The check that the main log lacks the
    // line comes after it, once the line is known to have been delivered.
    QTRY_VERIFY(secondTab->toPlainText().contains(QLatin1String("erasing")));
    QVERIFY(!station.find<QTextEdit>("textEditLog")->toPlainText().contains("erasing"));

    // Unplugged: the tile stays, not connected; another object on the same
    // port takes the same tile and tab back.
    emit station.engine->remove_phone(FlashDevicePtr());
    // Removing goes by the object: this lookalike on the same port is not the device in the tile,
    // so the title must stay green.
    emit station.engine->remove_phone(deviceAt(1));
    QVERIFY(greenTitle(tiles[0]));
    emit station.engine->remove_phone(first);
    QVERIFY(!tiles[0]->isHidden());
    QVERIFY(!greenTitle(tiles[0]));
    // Adding goes by the port: the new object gets the first tile and its tab back, where a match
    // by object would have opened a third tile and a fourth tab.
    const FlashDevicePtr again = deviceAt(1);
    emit station.engine->add_phone(again);
    QCOMPARE(tiles[0]->device(), again);
    QVERIFY(greenTitle(tiles[0]));
    QVERIFY(tiles[2]->isHidden());
    QCOMPARE(tabs->count(), 3);

    // The engine's flash signals reach the tile of that device only.
    emit station.engine->flashFinished(second, FlashTypes::FAIL, FlashTypes::CommandType(0));
    // The wait for red on the second tile comes first, so that the first tile is checked only
    // after the signal has been handled.
    QTRY_COMPARE(chunkColour(tiles[1]), QStringLiteral("red"));
    QCOMPARE(chunkColour(tiles[0]), QStringLiteral("deepskyblue"));
}

void TestOperator::thirtyThirdDeviceLogsToMainLogs()
{
    Station station;
    const int count = FMConst::MAX_THREAD_COUNT;
    for (int slot = 1; slot <= count; ++slot)
        emit station.engine->add_phone(deviceAt(slot));
    // One slot more than there are tiles. The device must push no other out of its tile, and it
    // gets no tab, so its lines have to appear in the main log or the operator would not see them.
    const FlashDevicePtr extra = deviceAt(count + 1);
    emit station.engine->add_phone(extra);
    for (QPhoneWidget *tile : station.window->phoneWidgets())
        QVERIFY(!tile->isHidden() && tile->device() != extra);
    // One tab for each tile plus the main log.
    QCOMPARE(station.find<QTabWidget>("tabLogger")->count(), count + 1);
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, extra, QStringLiteral("no tab here"));
    QTRY_VERIFY(station.find<QTextEdit>("textEditLog")
                    ->toPlainText()
                    .contains(QLatin1String("no tab here")));
}

void TestOperator::clearCompletedResetsIdleTilesOnly()
{
    Station station;
    const FlashDevicePtr idle = deviceAt(1);
    // The state of the device decides what is cleared. This one is still flashing, so its 5 of 10
    // and its text must survive the action while the idle tile next to it is reset.
    const FlashDevicePtr flashing = deviceAt(2, FlashDevice::Flashing);
    emit station.engine->add_phone(idle);
    emit station.engine->add_phone(flashing);
    const QList<QPhoneWidget *> &tiles = station.window->phoneWidgets();
    tiles[0]->onFlashFinished(idle, FlashTypes::SUCCESS, FlashTypes::CommandType(0));
    tiles[1]->onFlashProgressed(flashing, 5, 10);
    tiles[1]->onFlashInfo(flashing, QStringLiteral("writing"));

    // No password is stored in this case, so the action runs without a prompt. It resets the
    // tile's display but keeps the tile and its tab.
    station.find<QAction>("actionClear_Completed_devices")->trigger();
    QCOMPARE(chunkColour(tiles[0]), QStringLiteral("deepskyblue"));
    QCOMPARE(bar(tiles[0])->maximum(), 100);
    QCOMPARE(bar(tiles[1])->value(), 5);
    QCOMPARE(statusOf(tiles[1])->text(), QStringLiteral("writing"));
    QVERIFY(!tiles[0]->isHidden() && !tiles[1]->isHidden());
    QCOMPARE(station.find<QTabWidget>("tabLogger")->count(), 3);
}

void TestOperator::clearLogsEmptiesEveryView()
{
    Station station;
    const FlashDevicePtr device = deviceAt(1);
    emit station.engine->add_phone(device);
    auto *tabs = station.find<QTabWidget>("tabLogger");
    auto *mainView = station.find<QTextEdit>("textEditLog");
    auto *deviceView = qobject_cast<QTextEdit *>(tabs->widget(1));
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, QStringLiteral("main line"));
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, device, QStringLiteral("device line"));
    // Both views must have text before the click; otherwise the check for empty views would pass
    // without anything having been cleared.
    QTRY_VERIFY(!mainView->toPlainText().isEmpty() && !deviceView->toPlainText().isEmpty());
    // The button is looked up as a plain QWidget and clicked by method name, so the test does not
    // depend on which button class the window uses.
    station.find<QWidget>("pushButtonClearLogs")
        ->metaObject()
        ->invokeMethod(station.find<QWidget>("pushButtonClearLogs"), "click");
    QTRY_VERIFY(mainView->toPlainText().isEmpty() && deviceView->toPlainText().isEmpty());
}

void TestOperator::savedLog()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("station"));
    Station station;
    const FlashDevicePtr device = deviceAt(1);
    emit station.engine->add_phone(device);
    // The order of the arguments can be read from the saved block: 3 successes, 1 failure, 0
    // interrupted and 4 in total, written there as 3/4, 1/4 and 0/4.
    station.window->do_updateGlobalStatValues(3, 1, 0, 4);
    station.window->setNbPhoneFlashModemFail(1);
    auto *mainView = station.find<QTextEdit>("textEditLog");
    mainView->clear();
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, QStringLiteral("first 日本"));
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, device, QStringLiteral("only in a tab"));
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, QStringLiteral("last"));
    // The wait is for the line logged last, so that the two lines before it have had their turn
    // when the log is saved.
    QTRY_VERIFY(mainView->toPlainText().contains(QLatin1String("last")));

    QList<FileChooserRequest> requests;
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        requests << request;
        return QStringList{path};
    });
    station.find<QWidget>("pushButtonSaveLogs")
        ->metaObject()
        ->invokeMethod(station.find<QWidget>("pushButtonSaveLogs"), "click");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().caption, QStringLiteral("Set log file"));
    QCOMPARE(requests.first().dir, QDir::homePath());
    QCOMPARE(requests.first().filter, QStringLiteral("*.log"));

    // No suffix is added to the name given.
    QString saved = QString::fromUtf8(readFile(path));
    const QRegularExpression header(QStringLiteral(
        "^# Brimwell Production Logs generated on \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n"));
    // The time differs on every run, so its form is checked by the pattern and the line is then
    // removed. What remains can be compared character by character.
    QVERIFY2(header.match(saved).hasMatch(), qPrintable(saved));
    saved.remove(header);
    const QString block = QStringLiteral("\n#######################################\n"
                                         "#### Flash failure      1/4         \n"
                                         "#### Flash success      3/4         \n"
                                         "#### Flash interrupted  0/4         \n"
                                         "####                               \n"
                                         "#### Fail  IFWI     0             \n"
                                         "#### Fail  ENUM     0             \n"
                                         "#### Fail  Modem    1             \n"
                                         "#### Fail  OS       0             \n"
                                         "#######################################\n\n");
    QVERIFY2(saved.startsWith(block), qPrintable(saved));
    // After the statistics block the file holds the text of the main view and nothing more, so it
    // has no line break of its own at the end, and lines that went to a device tab are missing.
    QCOMPARE(saved.mid(block.size()), mainView->toPlainText());
    QVERIFY(saved.contains(QStringLiteral("first 日本")));
    QVERIFY(!saved.contains(QStringLiteral("only in a tab")));
    QVERIFY(!saved.endsWith('\n'));
}

void TestOperator::unwritableSavedLog()
{
    QTemporaryDir folder;
    // The folder in this path is not created, so the file cannot be opened for writing. The
    // failure has to show up twice, in a message box and as one error line in the log.
    const QString path = folder.filePath(QStringLiteral("missing/station.log"));
    Station station;
    FileChooser::setHandler([&](const FileChooserRequest &) { return QStringList{path}; });
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    station.find<QWidget>("pushButtonSaveLogs")
        ->metaObject()
        ->invokeMethod(station.find<QWidget>("pushButtonSaveLogs"), "click");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().icon, QMessageBox::Critical);
    QCOMPARE(answerer.last().text, QStringLiteral("Cannot write ") + path);
    QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Cannot write ") + path).size(), 1);
    QVERIFY(!QFileInfo::exists(path));
}

// --- The operator password -----------------------------------------------------------

void TestOperator::passwordPrompts_data()
{
    QTest::addColumn<QVariant>("stored");     // invalid: no key
    // A string list cannot hold a missing answer, so a marker text stands for Cancel. An empty
    // string stays a real answer, one that is wrong and leads to another prompt.
    QTest::addColumn<QStringList>("answers"); // "<cancel>" cancels
    QTest::addColumn<bool>("granted");
    const QString hashed = fixtureHash(QStringLiteral("Op3rator"));
    const QStringList none;
    // Without a stored password access is granted and nobody is asked; an empty value counts the
    // same.
    QTest::newRow("no key") << QVariant() << none << true;
    QTest::newRow("empty key") << QVariant(QString()) << none << true;
    QTest::newRow("hash, right") << QVariant(hashed) << QStringList{"Op3rator"} << true;
    QTest::newRow("hash, wrong then right")
        << QVariant(hashed) << QStringList{"op3rator", "Op3rator"} << true;
    QTest::newRow("hash, empty then right")
        << QVariant(hashed) << QStringList{"", "Op3rator"} << true;
    QTest::newRow("hash, wrong then cancel")
        << QVariant(hashed) << QStringList{"nope", "<cancel>"} << false;
    QTest::newRow("hash, cancel") << QVariant(hashed) << QStringList{"<cancel>"} << false;
    // Written while the station runs: checked as it stands until the next start.
    QTest::newRow("clear, right") << QVariant(QStringLiteral("plain")) << QStringList{"plain"}
                                  << true;
    QTest::newRow("clear, wrong then cancel")
        << QVariant(QStringLiteral("plain")) << QStringList{"Plain", "<cancel>"} << false;
}

void TestOperator::passwordPrompts()
{
    QFETCH(QVariant, stored);
    QFETCH(QStringList, answers);
    QFETCH(bool, granted);

    Station station;
    QVariantMap options;
    if (stored.isValid())
        options.insert(SettingsDialog::KEY_PASSWORD, stored);
    // Written after the station is up, so validatePassword has to read the file at the moment it
    // is called. It also lets a clear value stay clear, which a start would have turned into a
    // hash.
    QVERIFY(writeOptions(options));
    m_log->clear();

    QList<std::optional<QString>> script;
    for (const QString &answer : answers)
        script << (answer == QLatin1String("<cancel>") ? std::nullopt
                                                       : std::optional<QString>(answer));
    PromptScript prompts(script);
    QCOMPARE(station.window->validatePassword(), granted);
    QCOMPARE(prompts.asked(), int(answers.size()));
    // Together with the overrun flag this fixes the number of prompts exactly: wrong answers lead
    // to another prompt, while the right one or Cancel ends the asking at once.
    QCOMPARE(prompts.left(), 0);
    QVERIFY(!prompts.overrun());
    // Asked anew each time: nothing is remembered.
    if (!answers.isEmpty()) {
        PromptScript again({std::nullopt});
        QVERIFY(!station.window->validatePassword());
        QCOMPARE(again.asked(), 1);
    }
    for (const QString &line : m_log->lines()) {
        QVERIFY2(!line.contains(QStringLiteral("Op3rator")) &&
                     !line.contains(QStringLiteral("plain")),
                 qPrintable(line));
        // Every line contains the empty string, so the rows without a stored value have to be let
        // through here. For the others neither the typed password nor the stored text may be
        // logged.
        QVERIFY2(stored.toString().isEmpty() || !line.contains(stored.toString()),
                 qPrintable(line));
    }
}

void TestOperator::realPromptIsMasked()
{
    Station station;
    QVERIFY(writeOptions({{SettingsDialog::KEY_PASSWORD, fixtureHash(QStringLiteral("pw"))}}));
    QString title;
    QString label;
    // The starting values here and below are ones the dialog would not give, so a callback that
    // did not run cannot pass for a good result.
    int echo = -1;
    QString startText = QStringLiteral("unset");
    auto answer = [&](const QString &text, bool accept) {
        // The text and the choice are copied because the parameters are gone when the box opens
        // later; the locals that collect the findings are taken by reference.
        return [&, text, accept](QWidget *box) {
            auto *dialog = qobject_cast<QInputDialog *>(box);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            label = dialog->labelText();
            echo = int(dialog->textEchoMode());
            // Read before the text is replaced. After two prompts this holds what the second one
            // opened with, so the empty string expected below shows that the wrong password is not
            // offered again.
            startText = dialog->textValue();
            dialog->setTextValue(text);
            accept ? dialog->accept() : dialog->reject();
        };
    };
    ModalAnswerer answerer;
    answerer.call(answer(QStringLiteral("wrong"), true)).call(answer(QStringLiteral("pw"), true));
    QVERIFY(station.window->validatePassword());
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(title, QStringLiteral("Authentication"));
    QCOMPARE(label, QStringLiteral("Password:"));
    QCOMPARE(echo, int(QLineEdit::Password));
    QCOMPARE(startText, QString());

    ModalAnswerer cancel;
    // The right password is typed but the box is rejected, and that must still count as a refusal.
    cancel.call(answer(QStringLiteral("pw"), false));
    QVERIFY(!station.window->validatePassword());
    QVERIFY2(cancel.wait(), qPrintable(cancel.error()));
}

void TestOperator::guardedActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("cancel");
    const QList<QPair<QString, QString>> actions = {
        {"actionOpen", "Authentication required to load flash file"},
        {"actionSettings", "Authentication required to open settings"},
        {"pushButtonResetStats", "Authentication required to reset statistic"},
        {"actionClear_Completed_devices", "Authentication required to clear device flash history"},
        {"close", "Authentication required to close the application"}};
    // Every action gets one row that is cancelled and one with the right password, so each effect
    // is seen both held back and carried out.
    for (const auto &action : actions) {
        QTest::newRow(qPrintable(action.first + ", cancelled"))
            << action.first << action.second << true;
        QTest::newRow(qPrintable(action.first + ", right"))
            << action.first << action.second << false;
    }
}

void TestOperator::guardedActions()
{
    QFETCH(QString, action);
    QFETCH(QString, refusal);
    QFETCH(bool, cancel);

    Station station;
    QVERIFY(writeOptions({{SettingsDialog::KEY_PASSWORD, fixtureHash(QStringLiteral("pw"))}}));
    const FlashDevicePtr idle = deviceAt(1);
    emit station.engine->add_phone(idle);
    QPhoneWidget *tile = station.window->phoneWidgets().first();
    // Turns the tile lime, so that clearing the completed devices has something visible to undo.
    tile->onFlashFinished(idle, FlashTypes::SUCCESS, FlashTypes::CommandType(0));
    station.window->show();
    m_log->clear();

    int chooserAsked = 0;
    FileChooser::setHandler([&](const FileChooserRequest &) {
        ++chooserAsked;
        // An empty list stands for a chooser that was cancelled. Opening a flash file is thus only
        // counted and goes no further.
        return QStringList();
    });
    QSignalSpy resets(station.window.get(), &FlashToolWindow::resetStats);
    QSignalSpy closing(station.window.get(), &FlashToolWindow::closing);
    // The confirmation is answered with no, so the window stays open and closing is not emitted in
    // the row with the right password either. What counts is whether the question was reached.
    CloseScript confirm(false);
    auto *settings = station.window->findChild<SettingsDialog *>();
    QVERIFY(settings);

    PromptScript prompts({cancel ? std::nullopt : std::optional<QString>(QStringLiteral("pw"))});
    // A name is tried as a button first and as an action after that: "pushButtonResetStats" is
    // found as a button, while "actionOpen" gives null there and falls through to the last branch.
    if (action == QLatin1String("close"))
        station.window->close();
    else if (auto *button = station.find<QPushButton>(action))
        button->click();
    else
        station.find<QAction>(action)->trigger();

    QCOMPARE(prompts.asked(), 1);
    QCOMPARE(m_log->texts(LOGLEVEL::ERROR), cancel ? QStringList{refusal} : QStringList());
    // What the action does, only after the password.
    const bool done = !cancel;
    if (action == QLatin1String("actionOpen"))
        QCOMPARE(chooserAsked, done ? 1 : 0);
    else if (action == QLatin1String("actionSettings"))
        QCOMPARE(settings->isVisible(), done);
    else if (action == QLatin1String("pushButtonResetStats"))
        QCOMPARE(resets.size(), done ? 1 : 0);
    else if (action == QLatin1String("actionClear_Completed_devices"))
        QCOMPARE(chunkColour(tile), done ? QStringLiteral("deepskyblue") : QStringLiteral("lime"));
    else
        QCOMPARE(confirm.seen(), done ? QStringList{"Are you sure?"} : QStringList());
    QVERIFY(closing.isEmpty());
    settings->hide();
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(QStringLiteral("pbkdf2")), qPrintable(line));
}

void TestOperator::legacyClearPasswordHashedAtStart()
{
    QVERIFY(writeOptions({{SettingsDialog::KEY_PASSWORD, QStringLiteral("Old secret")},
                          {FMConst::KEY_USER_LANGUAGE, QStringLiteral("en_US")}}));
    {
        Station station;
        // Building the station has already replaced the clear text in the file, before any prompt
        // was shown.
        const QString stored = storedOption(SettingsDialog::KEY_PASSWORD).toString();
        QCOMPARE(int(OperatorPassword::formOf(stored)), int(OperatorPassword::Form::Hashed));
        // The stored text has four fields separated by '$': the scheme, the count, the salt and
        // the key. Field 1 is the count and field 3, used further down, is the key.
        QCOMPARE(stored.section('$', 1, 1), QString::number(OperatorPassword::kIterations));
        QVERIFY(!readFile(optionFile()).contains("Old secret"));
        // The mask keeps Qt's user, group and other bits and drops the owner bits, which Unix
        // reports as well. What remains must be reading and writing for the user and nothing for
        // anyone else.
        QCOMPARE(int(QFileInfo(optionFile()).permissions()) & 0x0777,
                 int(QFileDevice::ReadUser | QFileDevice::WriteUser));

        // The old password must still open the station after the rewrite, so only its stored form
        // has changed.
        PromptScript prompts({QStringLiteral("new"), QStringLiteral("Old secret")});
        QVERIFY(station.window->validatePassword());
        QCOMPARE(prompts.asked(), 2);

        // "Restore default" leaves the key alone.
        station.window->findChild<QPushButton *>(QStringLiteral("general_restore_default"))
            ->click();
        QCOMPARE(storedOption(SettingsDialog::KEY_PASSWORD).toString(), stored);
        for (const QString &line : m_log->lines()) {
            QVERIFY2(!line.contains(QStringLiteral("Old secret")), qPrintable(line));
            QVERIFY2(!line.contains(stored.section('$', 3, 3)), qPrintable(line));
        }
    }
    // A hashed value is kept as it is at the next start.
    const QString before = storedOption(SettingsDialog::KEY_PASSWORD).toString();
    {
        Station station;
        // Hashing the value a second time would change the text and lock out the password, so the
        // text has to be identical after another start.
        QCOMPARE(storedOption(SettingsDialog::KEY_PASSWORD).toString(), before);
    }
}

void TestOperator::failedRewriteKeepsTheClearValue()
{
    QVERIFY(writeOptions({{SettingsDialog::KEY_PASSWORD, QStringLiteral("Old secret")}}));
    // A lock no one can take over: every save of the option file fails.
    const QString lock = optionFile() + QStringLiteral(".lock");
    // QSettings puts its lock file at this path. A folder there, with another folder inside it,
    // can be neither opened as a file nor cleared away as a stale lock.
    QVERIFY(QDir().mkpath(lock + QStringLiteral("/held")));
    {
        Station station;
        const QStringList errors =
            m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Cannot store the operator password"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(optionFile()));
        // storedOption reads a private copy, so the blocked lock does not get in its way. The
        // clear value must still be there and must still be accepted, or a failed save would lock
        // the operator out.
        QCOMPARE(storedOption(SettingsDialog::KEY_PASSWORD).toString(),
                 QStringLiteral("Old secret"));
        PromptScript prompts({QStringLiteral("Old secret")});
        QVERIFY(station.window->validatePassword());
    }
    // The folder has to go before the next case, whose own writes to the option file would fail as
    // well.
    QVERIFY(QDir(lock).removeRecursively());
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(QStringLiteral("Old secret")), qPrintable(line));
}

void TestOperator::malformedPasswordRefusesButLetsClose_data()
{
    QTest::addColumn<QString>("stored");
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    // Each row spoils one of the fields after the scheme and keeps the others in order, so a
    // refusal can be put down to that field alone. A good salt has 16 bytes here and a good key
    // 32.
    QTest::newRow("bad base64") << QStringLiteral("pbkdf2-sha256$3$%%%$") + key;
    QTest::newRow("short key") << QStringLiteral("pbkdf2-sha256$3$") + kFixtureSalt + "$" +
                                      QString::fromLatin1(QByteArray(8, 'k').toBase64());
    QTest::newRow("count 0") << QStringLiteral("pbkdf2-sha256$0$") + kFixtureSalt + "$" + key;
    QTest::newRow("count too high")
        << QStringLiteral("pbkdf2-sha256$10000001$") + kFixtureSalt + "$" + key;
}

void TestOperator::malformedPasswordRefusesButLetsClose()
{
    QFETCH(QString, stored);
    QVERIFY(writeOptions({{SettingsDialog::KEY_PASSWORD, stored}}));
    Station station;
    // Never rewritten: it is no clear value.
    QCOMPARE(storedOption(SettingsDialog::KEY_PASSWORD).toString(), stored);
    m_log->clear();
    // An empty script treats any prompt as unplanned. No answer could match a malformed value, so
    // the station must refuse without asking, which the count of 0 further down confirms.
    PromptScript prompts({});
    QSignalSpy resets(station.window.get(), &FlashToolWindow::resetStats);
    station.find<QPushButton>("pushButtonResetStats")->click();
    QCOMPARE(resets.size(), 0);
    // The order matters: first the reason, with the name of the option file, and then the refusal
    // of the action.
    QCOMPARE(m_log->texts(LOGLEVEL::ERROR),
             (QStringList{malformedLine(), "Authentication required to reset statistic"}));

    m_log->clear();
    {
        // Closing differs from the other guarded actions: it reports the malformed value but still
        // goes on to the confirmation. Answering no keeps the window open for the second attempt.
        CloseScript confirm(false);
        QVERIFY(!station.window->close());
        QCOMPARE(confirm.seen(), QStringList{"Are you sure?"});
    }
    QCOMPARE(m_log->texts(LOGLEVEL::ERROR), QStringList{malformedLine()});
    QCOMPARE(prompts.asked(), 0);
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(stored), qPrintable(line));

    CloseScript confirm(true);
    QSignalSpy closing(station.window.get(), &FlashToolWindow::closing);
    // With the confirmation given the window closes, so a damaged value in the option file cannot
    // keep the station open for good.
    QVERIFY(station.window->close());
    QCOMPARE(closing.size(), 1);
}

void TestOperator::closeRefusedWithoutPassword()
{
    Station station;
    station.startScan();
    station.window->show();
    QVERIFY(writeOptions({{SettingsDialog::KEY_PASSWORD, fixtureHash(QStringLiteral("pw"))}}));
    QSignalSpy closing(station.window.get(), &FlashToolWindow::closing);
    // The confirmation would be answered with yes, so only the missing password can keep the
    // window open in the first attempt.
    CloseScript confirm(true);
    {
        // The inner scope ends this script before the next one is set. As the destructor clears
        // the handler, the order must stay like this.
        PromptScript prompts({std::nullopt});
        station.find<QAction>("actionExit")->trigger();
        QCOMPARE(prompts.asked(), 1);
    }
    QVERIFY(closing.isEmpty());
    // The password comes before the confirmation: a cancelled prompt must end the attempt without
    // the second question, leaving the window visible and the device scan running.
    QVERIFY(confirm.seen().isEmpty());
    QVERIFY(station.window->isVisible());
    QVERIFY(station.engine->getDeviceManager()->isRunning());
    PromptScript prompts({QStringLiteral("pw")});
    station.find<QAction>("actionExit")->trigger();
    QCOMPARE(closing.size(), 1);
    QVERIFY(!station.window->isVisible());
}

// --- About and languages ---------------------------------------------------------------

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Must stay a slot with this name and one QUrl parameter, because QDesktopServices calls the
    // handler by the method name it was given.
    void open(const QUrl &url) { urls << url; }
};

void TestOperator::aboutBox()
{
    // Set before the dialog is built, since its label is read without showing it. The angle
    // brackets are there on purpose: the label holds HTML, and unless they are escaped the "<UTC>"
    // would be taken for a tag and vanish.
    qApp->setProperty("APP_BUILD_TIME", QStringLiteral("Tue Mar 01 2016, 10:00:00 <UTC>"));
    qApp->setProperty("APP_BUILD_TIMESTAMP", 1456826400.0);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

    AboutDialog about(nullptr);
    QVERIFY(about.windowFlags() & Qt::FramelessWindowHint);
    auto *version = about.findChild<QLabel *>(QStringLiteral("label_infos_version"));
    QTextDocument document;
    document.setHtml(version->text());
    const QString text = document.toPlainText();
    const QStringList expected = {QStringLiteral("Version: 5.2.3.0"),
                                  QStringLiteral("Build date: Tue Mar 01 2016, 10:00:00 <UTC>"),
                                  QStringLiteral("Qt ") + QString::fromLatin1(qVersion()),
                                  QStringLiteral("Dravo Downloader API ")};
    int at = -1;
    for (const QString &part : expected) {
        // Each search starts after the previous hit, so the parts must be present and in this
        // order. Starting at -1 makes the first search begin at position 0.
        const int found = text.indexOf(part, at + 1);
        QVERIFY2(found > at, qPrintable(part + QStringLiteral(" in ") + text));
        at = found;
    }
    document.setHtml(about.findChild<QLabel *>(QStringLiteral("label_copyright"))->text());
    QVERIFY2(document.toPlainText().contains(QStringLiteral("-2016 ")),
             qPrintable(document.toPlainText()));

    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(about.findChild<QLabel *>(QStringLiteral("label_bug_report"))->isHidden());
    // Equal minimum and maximum sizes mean that the shown dialog cannot be resized.
    QCOMPARE(about.minimumSize(), about.size());
    QCOMPARE(about.maximumSize(), about.size());

    emit about.findChild<QLabel *>(QStringLiteral("label_license"))
        ->linkActivated(QStringLiteral("view_agreement"));
    emit about.findChild<QLabel *>(QStringLiteral("label_license"))
        ->linkActivated(QStringLiteral("http://elsewhere.example"));
    QCOMPARE(catcher.urls.size(), 1);
    QVERIFY(catcher.urls.first().toLocalFile().endsWith(
        QStringLiteral("/Tavix_Xqj_Software_Tools_License_Agreement.txt")));
    // The catcher is a local object, so the handler must be taken back before the function ends.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QSignalSpy accepted(&about, &QDialog::accepted);
    about.findChild<QPushButton *>(QStringLiteral("pushButtonClose"))->click();
    QCOMPARE(accepted.size(), 1);
}

void TestOperator::embeddedCatalogues()
{
    const QDir folder(QStringLiteral(":/translations"));
    // The comparison is exact, so adding or dropping a language means changing this list. There is
    // no English catalogue because the texts in the code are already English.
    QCOMPARE(
        folder.entryList(QDir::Files, QDir::Name),
        (QStringList{"BrimwellProduction-fr_FR.qm", "BrimwellProduction-zh_CN.qm",
                     "BrimwellProduction-zh_TW.qm", "qt_fr_FR.qm", "qt_zh_CN.qm", "qt_zh_TW.qm"}));
    // Real catalogues, not the toolkit's stubs that load others from disk.
    for (const QString &name : folder.entryList(QDir::Files)) {
        QTranslator translator;
        QVERIFY2(translator.load(folder.filePath(name)), qPrintable(name));
        QVERIFY2(!translator.isEmpty(), qPrintable(name));
    }
    QTranslator french;
    QVERIFY(french.load(folder.filePath(QStringLiteral("BrimwellProduction-fr_FR.qm"))));
    // The first argument is the context, here the class name. A renamed class or a changed source
    // text would no longer find its translation, and translate would return an empty string.
    QCOMPARE(french.translate("QPhoneWidget", "Stop flash"), QStringLiteral("Arrêter le flash"));
}

void TestOperator::switchingToEnglishRemovesTranslators()
{
    // Written before the station is built, because the language is taken from the file during the
    // start.
    QVERIFY(writeOptions({{FMConst::KEY_USER_LANGUAGE, QStringLiteral("zh_CN")}}));
    Station station;
    QCOMPARE(station.window->menuBar()->actions().first()->text(), QStringLiteral("文件"));
    QCOMPARE(m_log->matching(LOGLEVEL::TRACE, QStringLiteral("Loading translation file ")),
             (QStringList{"5 Loading translation file BrimwellProduction-zh_CN.qm",
                          "5 Loading translation file qt_zh_CN.qm"}));
    m_log->clear();
    auto *settings = station.window->findChild<SettingsDialog *>();
    auto *languages = settings->findChild<QComboBox *>(QStringLiteral("comboBoxLanguages"));
    // Choosing an entry is not enough; the language changes when the apply button is clicked, and
    // the spy below expects one signal from that click.
    languages->setCurrentIndex(languages->findText(QStringLiteral("en_US")));
    QSignalSpy changed(settings, &SettingsDialog::languageChanged);
    settings->findChild<QPushButton *>(QStringLiteral("applybutton"))->click();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_log->matching(LOGLEVEL::TRACE, QStringLiteral("Removing translation file ")),
             (QStringList{"5 Removing translation file BrimwellProduction-zh_CN.qm",
                          "5 Removing translation file qt_zh_CN.qm"}));
    // English needs no catalogue: the two old ones are removed, nothing is loaded, and the menu
    // falls back to the source text.
    QVERIFY(
        m_log->matching(LOGLEVEL::TRACE, QStringLiteral("Loading translation file ")).isEmpty());
    QCOMPARE(station.window->menuBar()->actions().first()->text(), QStringLiteral("File"));
    QCOMPARE(storedOption(FMConst::KEY_USER_LANGUAGE).toString(), QStringLiteral("en_US"));
}

void TestOperator::languageOfTheSystem_data()
{
    QTest::addColumn<QString>("locale");      // LC_ALL of the child
    QTest::addColumn<QVariant>("stored");     // UserLanguage before; invalid: none
    QTest::addColumn<QString>("language");    // the language in use
    QTest::addColumn<QString>("storedAfter"); // UserLanguage after
    QTest::addColumn<QStringList>("loaded");  // the catalogues installed
    QTest::addColumn<QString>("fileMenu");
    QTest::newRow("no key under zh_TW")
        << "zh_TW.UTF-8" << QVariant() << "zh_TW"
        << "zh_TW" << QStringList{"BrimwellProduction-zh_TW.qm", "qt_zh_TW.qm"}
        << QStringLiteral("檔案");
    // German is not among the station's languages, so English is used and written to the file, as
    // if the operator had chosen it.
    QTest::newRow("no key under de_DE") << "de_DE.UTF-8" << QVariant() << "en_US"
                                        << "en_US" << QStringList() << "File";
    // A French catalogue is embedded, yet the station does not take French as its language. It
    // runs in English without translators, while the file keeps fr_FR.
    QTest::newRow("stored fr_FR under fr_FR") << "fr_FR.UTF-8" << QVariant("fr_FR") << "en_US"
                                              << "fr_FR" << QStringList() << "File";
    // The stored name is matched without regard to case and used in its proper form, so the right
    // catalogues are found, but the spelling in the file is left alone.
    QTest::newRow("stored zh_cn, wrong case, under zh_CN")
        << "zh_CN.UTF-8" << QVariant("zh_cn") << "zh_CN"
        << "zh_cn" << QStringList{"BrimwellProduction-zh_CN.qm", "qt_zh_CN.qm"}
        << QStringLiteral("文件");
}

void TestOperator::languageOfTheSystem()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, stored);
    QFETCH(QString, language);
    QFETCH(QString, storedAfter);
    QFETCH(QStringList, loaded);
    QFETCH(QString, fileMenu);

    // The locale is read when a process starts, so each row needs a child of its own. The separate
    // home keeps its option file apart from the one used by the tests here.
    QTemporaryDir childHome;
    QVERIFY(writeToolPaths(childHome.path()));
    const QString options = childHome.filePath(QStringLiteral(".flasher/.brimwellproduction.opt"));
    if (stored.isValid()) {
        // The braces matter: QSettings writes its values out when it is destroyed, so the file is
        // complete before the child starts.
        QSettings settings(options, QSettings::IniFormat);
        settings.setValue(FMConst::KEY_USER_LANGUAGE, stored);
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), childHome.path());
    // LC_ALL takes precedence over the other locale variables, so a value inherited from the
    // surrounding shell cannot win.
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    // The child is this same executable. With this variable set, main runs runLanguageProbe and
    // returns without starting any test.
    env.insert(QStringLiteral("BRIMWELL_TEST_LANGUAGE_PROBE"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 0);

    QMap<QString, QString> facts;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        // Other output of the child is skipped. A line is cut at its first two spaces, so "probe
        // file-menu File" gives the key "file-menu" and the value "File", and a value may contain
        // spaces itself. With no catalogue loaded the value is empty, as is the joined empty list.
        if (line.startsWith(QLatin1String("probe ")))
            facts.insert(line.section(' ', 1, 1), line.section(' ', 2));
    }
    QCOMPARE(facts.value("language"), language);
    QCOMPARE(facts.value("loaded"), loaded.join(','));
    QCOMPARE(facts.value("file-menu"), fileMenu);
    QCOMPARE(QSettings(options, QSettings::IniFormat).value(FMConst::KEY_USER_LANGUAGE).toString(),
             storedAfter);
    // An unsupported stored value is corrected in memory only.
    if (stored.isValid())
        QVERIFY(readFile(options).contains("UserLanguage=" + stored.toByteArray()));
}

void TestOperator::templateCheckInTheStationsLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The parser's own reason stays as the parser gives it.
    QTest::newRow("zh_CN valid XML")
        << "zh_CN" << "checkFlashLogXML" << FMConst::defaultFlashLogResultContent
        << QStringLiteral("您的日志是有效的 XML 文档");
    // The value of "b" is missing on the third line, which is the number the message must name.
    QTest::newRow("zh_CN broken JSON")
        << "zh_CN" << "checkFlashLogJSon" << "{\n\"a\": 1,\n\"b\": }"
        << QStringLiteral("您的日志不是有效的 JSON 文档\nInvalid value.\n第 3 行");
    QTest::newRow("zh_TW valid XML")
        << "zh_TW" << "checkFlashLogXML" << FMConst::defaultFlashLogResultContent
        << QStringLiteral("您的日誌是有效的 XML 文件");
}

void TestOperator::templateCheckInTheStationsLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, message);

    QVERIFY(writeOptions({{FMConst::KEY_USER_LANGUAGE, language}}));
    Station station;
    auto *settings = station.window->findChild<SettingsDialog *>();
    QVERIFY(settings);
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    // The button sits on this tab inside a group that can be switched off, so both have to be set
    // before it can be clicked.
    settings->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(1);
    settings->findChild<QGroupBox *>(QStringLiteral("flashLogGroup"))->setChecked(true);
    settings->findChild<QTextEdit *>(QStringLiteral("textEditFlashLogContent"))->setPlainText(text);
    auto *check = settings->findChild<QPushButton *>(button);
    // A real mouse click needs the final layout. The wait lasts until the button is visible and
    // has been placed below the top edge of the dialog.
    QTRY_VERIFY(check->isVisible() && check->mapTo(settings, QPoint()).y() > 0);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().first().text, message);
    settings->hide();
}

void TestOperator::catalogueKeepsTheCheckDetails_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    for (const char *language : {"zh_CN", "zh_TW", "fr_FR"}) {
        QTest::addRow("%s json", language) << language << "json" << "{\n\"a\": 1,\n\"b\": }";
        QTest::addRow("%s xml", language) << language << "xml" << "<LOG>\n<RESULT>\n</LOG>";
    }
}

void TestOperator::catalogueKeepsTheCheckDetails()
{
    QFETCH(QString, language);
    QFETCH(QString, kind);
    QFETCH(QString, text);

    // Run twice with the same text, first without and then with the catalogue installed, so that
    // any difference between the two messages comes from the translation.
    const auto check = [&] {
        return kind == QLatin1String("json") ? TemplateCheck::json(text) : TemplateCheck::xml(text);
    };
    // The English lines after the first are the details: the parser's reason,
    // then the line (and column) where it stopped.
    const QStringList english = check().message.split(QLatin1Char('\n'));
    // A summary, the reason and at least one line with a position are needed; with fewer, the
    // comparisons below would have nothing to look at.
    QVERIFY(english.size() >= 3);
    QTranslator catalogue;
    QVERIFY(
        catalogue.load(QStringLiteral(":/translations/BrimwellProduction-%1.qm").arg(language)));
    QVERIFY(QCoreApplication::installTranslator(&catalogue));
    const QStringList translated = check().message.split(QLatin1Char('\n'));
    QCoreApplication::removeTranslator(&catalogue);

    QCOMPARE(translated.size(), english.size());
    QVERIFY2(translated.first() != english.first(), qPrintable(translated.first()));
    // The reason comes from the parser and is not translated, so it must be the same in both
    // messages.
    QCOMPARE(translated.at(1), english.at(1));
    static const QRegularExpression number(QStringLiteral("\\d+"));
    for (int i = 2; i < english.size(); ++i) {
        QVERIFY2(translated.at(i) != english.at(i), qPrintable(translated.at(i)));
        // The position lines are translated but must keep their number: a placeholder lost in a
        // catalogue would leave a message without the line where the parser stopped.
        QCOMPARE(number.match(translated.at(i)).captured(), number.match(english.at(i)).captured());
    }
}

// --- Pictures -------------------------------------------------------------------------------

void TestOperator::screenshots()
{
    if (qEnvironmentVariableIsEmpty("BRIMWELL_SCREENSHOT_DIR"))
        QSKIP("pictures only under scripts/screenshots.sh");
    Station station;
    const QList<QPhoneWidget *> &tiles = station.window->phoneWidgets();
    // The last one failed before its first step.
    const QList<int> outcomes = {0, 1, 2, -1, 0, 2, 1, -1, 1};
    for (int i = 0; i < outcomes.size(); ++i) {
        const FlashDevicePtr device = deviceAt(i + 1);
        emit station.engine->add_phone(device);
        // The progress rises by 12 from tile to tile, from 12 up to 96 on the eighth. The ninth is
        // set to 0.
        const quint64 done = i == outcomes.size() - 1 ? 0 : quint64(i + 1) * 12;
        tiles[i]->onFlashProgressed(device, done, 100);
        tiles[i]->onFlashInfo(device, QStringLiteral("fastboot flash boot boot.img"));
        if (outcomes[i] >= 0)
            tiles[i]->onFlashFinished(device, FlashTypes::FlashStatus(outcomes[i]),
                                      FlashTypes::CommandType(0));
        if (i == 3)
            emit station.engine->remove_phone(device);
    }
    station.window->do_updateGlobalStatValues(2, 2, 2, 6);
    station.window->setNbPhoneFlashOsFail(2);
    station.window->resize(1024, 768);
    station.window->show();
    station.window->initAppStyle();
    QVERIFY(saveScreenshot(station.window.get(), QStringLiteral("production-tiles")));

    AboutDialog about(nullptr);
    QVERIFY(saveScreenshot(&about, QStringLiteral("production-about")));
}

int runOperatorTests(int argc, char **argv)
{
    TestOperator test;
    // qExec returns the number of failures, which main adds to its exit code. The arguments are
    // passed on so that test functions can be named on the command line.
    return QTest::qExec(&test, argc, argv);
}

// In a child process with its own locale: builds the station's window and
// reports which language it took.
int runLanguageProbe()
{
    UsbPortMap portMap;
    // Must exist before the station, because the catalogues are loaded while it is being built and
    // their log lines are the only source for the list printed below.
    LogCapture log;
    StationTest::Station station;
    const QString language = FMConst::sSelectedLanguage.get();
    std::printf("probe language %s\n", qPrintable(language));
    QStringList loaded;
    const QString loading = QStringLiteral("Loading translation file ");
    // Each line must start with the phrase, and the rest of it is the file name. The order of
    // loading is kept, since the parent compares the joined list as it stands.
    for (const QString &line : log.texts(LOGLEVEL::TRACE)) {
        if (line.startsWith(loading))
            loaded << line.mid(loading.size());
    }
    std::printf("probe loaded %s\n", qPrintable(loaded.join(',')));
    // Written as UTF-8 because the parent decodes the output that way; the menu text can be
    // Chinese.
    std::printf("probe file-menu %s\n",
                station.window->menuBar()->actions().first()->text().toUtf8().constData());
    if (!qEnvironmentVariableIsEmpty("BRIMWELL_SCREENSHOT_DIR") &&
        language != QLatin1String("en_US")) {
        station.window->resize(1024, 768);
        station.window->show();
        station.window->initAppStyle();
        saveScreenshot(station.window.get(), QStringLiteral("production-") + language);
    }
    // Output to a pipe is buffered, so it is pushed out here, before the station is taken down on
    // return.
    std::fflush(stdout);
    return 0;
}

#include "tst_operator.moc"
