// The station's settings: its option file (defaults, loading, Apply, the
// restore buttons, failed saves), the live values it feeds, the statistics
// switch and the template checks.
#include "core/engine/usbportmap.h"
#include "gui/common/filechooser.h"
#include "gui/common/templatecheck.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/production/stationfixture.h"
#include "tests/production/testentries.h"
#include "tests/support/logcapture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

using namespace StationTest;

namespace {

// The live value behind a setting, by the name of its FMConst member.
QVariant live(const QString &name)
{
    // Each branch turns the member into a plain value that a QVariant can hold. A new setting
    // needs its own branch before a row can name it in its "values" column.
    if (name == QLatin1String("bReflashAllowed"))
        return bool(FMConst::bReflashAllowed);
    if (name == QLatin1String("FORCE_FASTBOOT_SPARSING"))
        return bool(FMConst::FORCE_FASTBOOT_SPARSING);
    if (name == QLatin1String("FASTBOOT_SPARSING_SIZE"))
        return int(FMConst::FASTBOOT_SPARSING_SIZE);
    if (name == QLatin1String("FORCE_FASTBOOT_VENDOR_ID"))
        return bool(FMConst::FORCE_FASTBOOT_VENDOR_ID);
    if (name == QLatin1String("FASTBOOT_VENDOR_ID"))
        return FMConst::FASTBOOT_VENDOR_ID.get();
    if (name == QLatin1String("USER_GP_FLAG"))
        return FMConst::USER_GP_FLAG.get();
    // Read as unsigned 64-bit: the 4000000000 used in loading_data() would come out as -294967296
    // in a 32-bit int.
    if (name == QLatin1String("COMMAND_DELAY"))
        return qulonglong(FMConst::COMMAND_DELAY);
    if (name == QLatin1String("sSelectedLanguage"))
        return FMConst::sSelectedLanguage.get();
    if (name == QLatin1String("USB_MAP_ENABLED"))
        return bool(FMConst::USB_MAP_ENABLED);
    if (name == QLatin1String("flashLogResultEnabled_"))
        return bool(FMConst::flashLogResultEnabled_);
    if (name == QLatin1String("logDirectory_"))
        return FMConst::logDirectory_.get();
    // A misspelled name gives this text instead of an empty value, so the row fails and the
    // message says why.
    return QStringLiteral("no live value named ") + name;
}

// "object.property" of the dialog's form.
QVariant shown(QWidget *dialog, const QString &path)
{
    // The part before the first dot is the object name, the rest the property:
    // "spinBox_sparsingSize.value" reads value from spinBox_sparsingSize.
    QObject *object = dialog->findChild<QObject *>(path.section('.', 0, 0));
    // An object that is not found gives an invalid QVariant, whose text is empty, so it fails
    // against any expected text but an empty one.
    return object ? object->property(path.section('.', 1).toLatin1().constData()) : QVariant();
}

// Sets the property directly instead of typing, so the widget's own limits still apply. A failed
// check leaves only this function: the test is marked as failed, but its caller goes on.
void edit(QWidget *dialog, const QString &path, const QVariant &value)
{
    QObject *object = dialog->findChild<QObject *>(path.section('.', 0, 0));
    QVERIFY2(object, qPrintable(path));
    // setProperty() returns false for a name the class does not declare, which catches a
    // misspelled property in a row.
    QVERIFY2(object->setProperty(path.section('.', 1).toLatin1().constData(), value),
             qPrintable(path));
}

// Values compare by their text: the file gives texts, the form numbers.
void compareAll(const QVariantMap &expected, const std::function<QVariant(const QString &)> &actual)
{
    // Only the expected keys are looked up, so an empty map checks nothing and other keys may hold
    // anything. As texts, the number 300 equals "300" and a boolean equals "true" or "false".
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(
            actual(it.key()).toString() == it.value().toString(),
            qPrintable(QStringLiteral("%1: %2, expected %3")
                           .arg(it.key(), actual(it.key()).toString(), it.value().toString())));
}

} // namespace

// Most tests write an option file, build a dialog or a whole station on it, act on the widgets,
// and then compare three places: the form, the live FMConst values and the file. The three may
// differ on purpose, for instance while an edit waits for Apply.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row too, so a row does not start with
    // the options of the one before.
    void init();
    void cleanup();

    void firstStartWritesTheDefaults();
    void loading_data();
    void loading();
    void applying_data();
    void applying();
    void generalRestoreLeavesLogTabAndPassword();
    void statisticsBoxTakesEffectAtOnce();
    void storedLogLevel_data();
    void storedLogLevel();
    void levelBoxStoresTheLevel();
    void settingsActionLoadsTheFileAgain();
    void failedSaveWarnsOnce_data();
    void failedSaveWarnsOnce();
    void templateCheck_data();
    void templateCheck();
    void templateCheckButtons_data();
    void templateCheckButtons();

private:
    // Made anew for each test or row, before its dialog or station, and dropped after them.
    std::unique_ptr<UsbPortMap> m_portMap;
};

void TestSettings::initTestCase()
{
    QVERIFY(writeToolPaths(home()));
}

void TestSettings::init()
{
    m_portMap = std::make_unique<UsbPortMap>();
    // Clears what the previous test stored; tests that need other options write them again before
    // they build a dialog.
    QVERIFY(writeOptions({}));
}

void TestSettings::cleanup()
{
    // The handler is global and would otherwise answer file requests in later tests.
    FileChooser::setHandler({});
    m_portMap.reset();
}

void TestSettings::firstStartWritesTheDefaults()
{
    Station station;
    QStringList expected{"ReflashAllowed",
                         "FORCE_FASTBOOT_SPARSING",
                         "FASTBOOT_SPARSING_SIZE",
                         "FORCE_FASTBOOT_VENDOR_ID",
                         "FASTBOOT_VENDOR_ID",
                         "OVERRIDE_GP_FLAG",
                         "GP_FLAG",
                         "COMMAND_DELAY",
                         "UserLanguage",
                         "FILE_STATS",
                         "FILE_STATS_STATUS",
                         "USB_MAP_FILE",
                         "USB_MAP_ENABLED",
                         "FlashLogDirectory",
                         "FlashLogResultEnabled",
                         "FlashLogResultFileName",
                         "FlashLogResultContent",
                         "FlashLogResultAppendFile",
                         "DeviceFlashLogEnabled",
                         "DeviceFlashLogFileName",
                         "FlashLogAllFile",
                         "FlashLogAllFileName",
                         "LOGLEVEL"};
    // Listed by topic above, but compared in sorted order.
    expected.sort();
    QCOMPARE(storedKeys(), expected);
    QCOMPARE(storedOption("LOGLEVEL").toInt(), 3);
    // Read back from the file, a boolean is a text, so it is compared as one.
    QCOMPARE(storedOption("ReflashAllowed").toString(), QStringLiteral("false"));
    QCOMPARE(storedOption("GP_FLAG").toString(), QStringLiteral("0x80000045"));
    QCOMPARE(storedOption("FASTBOOT_VENDOR_ID").toString(), QStringLiteral("0x8087"));
    QCOMPARE(storedOption("FlashLogDirectory").toString(), home() + "/.flasher/.log");
    QCOMPARE(storedOption("FlashLogResultContent").toString(),
             FMConst::defaultFlashLogResultContent);
    // The mask leaves the digits for user, group and others; only the user may read and write the
    // file.
    QCOMPARE(int(QFileInfo(optionFile()).permissions()) & 0x0777,
             int(QFileDevice::ReadUser | QFileDevice::WriteUser));
    // The box shows the opposite of the option: stored "false" means checked. The next line
    // confirms that the live value follows the option and not the box.
    QVERIFY(station.find<QCheckBox>("checkBox_ReflashAllowed")->isChecked());
    QVERIFY(!FMConst::bReflashAllowed);
    QVERIFY(station.find<QCheckBox>("checkBoxSaveStatistics")->isChecked());
    // Statistics are on by default, so the start must pass the same path to the option file and
    // the engine, and the file itself must exist.
    QCOMPARE(storedOption("FILE_STATS").toString(), statsFile());
    QCOMPARE(station.engine->getFlashStats().getStatFileName(), statsFile());
    QVERIFY(QFileInfo::exists(statsFile()));
}

void TestSettings::loading_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("form");   // "object.property" -> shown
    QTest::addColumn<QVariantMap>("values"); // live value -> value
    QTest::addColumn<QVariantMap>("file");   // key -> stored afterwards

    const QString fallback = SettingsDialog::fallbackLanguage();
    // The box is the inverse of the option: stored true shows an unchecked box, while the live
    // value is true.
    QTest::newRow("reflash allowed")
        << QVariantMap{{"ReflashAllowed", true}}
        << QVariantMap{{"checkBox_ReflashAllowed.checked", false}}
        << QVariantMap{{"bReflashAllowed", true}} << QVariantMap{{"ReflashAllowed", true}};
    // Without a file name the map counts as off, both in the form and live, yet loading leaves the
    // stored true alone.
    QTest::newRow("usb map on without a file")
        << QVariantMap{{"USB_MAP_ENABLED", true}, {"USB_MAP_FILE", ""}}
        << QVariantMap{{"groupBox_usbmap.checked", false}}
        << QVariantMap{{"USB_MAP_ENABLED", false}} << QVariantMap{{"USB_MAP_ENABLED", true}};
    // Unlike an empty name, a name whose file is missing keeps the box checked; only the live
    // value goes off.
    QTest::newRow("usb map file missing")
        << QVariantMap{{"USB_MAP_ENABLED", true}, {"USB_MAP_FILE", "/nonexistent/map.ini"}}
        << QVariantMap{{"groupBox_usbmap.checked", true}} << QVariantMap{{"USB_MAP_ENABLED", false}}
        << QVariantMap{{"USB_MAP_ENABLED", true}};
    // The box cuts 5000 to its maximum of 2000, but the live value and the file keep 5000 until
    // Apply is pressed, as a row of applying_data() shows.
    QTest::newRow("sparsing size above the box's range")
        << QVariantMap{{"FASTBOOT_SPARSING_SIZE", 5000}}
        << QVariantMap{{"spinBox_sparsingSize.value", 2000}}
        << QVariantMap{{"FASTBOOT_SPARSING_SIZE", 5000}}
        << QVariantMap{{"FASTBOOT_SPARSING_SIZE", 5000}};
    // The fallback is used in the form and live, and the unknown language stays in the file.
    QTest::newRow("unsupported language")
        << QVariantMap{{"UserLanguage", "fr_FR"}}
        << QVariantMap{{"comboBoxLanguages.currentText", fallback}}
        << QVariantMap{{"sSelectedLanguage", fallback}} << QVariantMap{{"UserLanguage", "fr_FR"}};
    // Language names are matched with their case: "ZH_tw" is treated as unsupported, although
    // "zh_TW" in the next row is accepted.
    QTest::newRow("language in another case")
        << QVariantMap{{"UserLanguage", "ZH_tw"}}
        << QVariantMap{{"comboBoxLanguages.currentText", fallback}}
        << QVariantMap{{"sSelectedLanguage", fallback}} << QVariantMap{{"UserLanguage", "ZH_tw"}};
    QTest::newRow("supported language")
        << QVariantMap{{"UserLanguage", "zh_TW"}}
        << QVariantMap{{"comboBoxLanguages.currentText", "zh_TW"}}
        << QVariantMap{{"sSelectedLanguage", "zh_TW"}} << QVariantMap{{"UserLanguage", "zh_TW"}};
    // The value is above 2147483647, the largest int. The box shows its own maximum of 3600000
    // while the live value keeps the full number. The empty last map means the file is not
    // compared.
    QTest::newRow("command delay as unsigned")
        << QVariantMap{{"COMMAND_DELAY", "4000000000"}}
        << QVariantMap{{"spinBox_commandDelay.value", 3600000}}
        << QVariantMap{{"COMMAND_DELAY", "4000000000"}} << QVariantMap{};
    // The text converts to 0, which becomes the live value. The box cannot go below its minimum
    // and shows 10, and the file keeps the text.
    QTest::newRow("text where a number belongs") << QVariantMap{{"FASTBOOT_SPARSING_SIZE", "big"}}
                                                 << QVariantMap{{"spinBox_sparsingSize.value", 10}}
                                                 << QVariantMap{{"FASTBOOT_SPARSING_SIZE", 0}}
                                                 << QVariantMap{{"FASTBOOT_SPARSING_SIZE", "big"}};
}

void TestSettings::loading()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, form);
    QFETCH(QVariantMap, values);
    QFETCH(QVariantMap, file);

    // Has to be written before the dialog is built, because building it is what loads the options
    // here.
    QVERIFY(writeOptions(stored));
    SettingsDialog dialog(nullptr);
    compareAll(form, [&](const QString &path) { return shown(&dialog, path); });
    compareAll(values, live);
    // Loading must not write corrected values back, so most rows expect the stored value
    // unchanged.
    compareAll(file, storedOption);
}

void TestSettings::applying_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("edits"); // "object.property" -> value
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariantMap>("file");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QVariantMap>("form"); // right after, and in the dialog loaded again

    // Goes the other way from loading: a checked box is stored as false.
    QTest::newRow("reflash box checked")
        << QVariantMap{{"ReflashAllowed", true}}
        << QVariantMap{{"checkBox_ReflashAllowed.checked", true}} << "applybutton"
        << QVariantMap{{"ReflashAllowed", false}} << QVariantMap{{"bReflashAllowed", false}}
        << QVariantMap{{"checkBox_ReflashAllowed.checked", true}};
    // The file records the wish, true, but without a map file the live value stays off and the box
    // is unchecked again right after Apply.
    QTest::newRow("usb map checked without a file")
        << QVariantMap{} << QVariantMap{{"groupBox_usbmap.checked", true}} << "applybutton"
        << QVariantMap{{"USB_MAP_ENABLED", true}} << QVariantMap{{"USB_MAP_ENABLED", false}}
        << QVariantMap{{"groupBox_usbmap.checked", false}};
    // No edits at all: Apply writes what the box shows, so a stored 5000 becomes 2000 in the file
    // and live.
    QTest::newRow("sparsing size clamped by Apply")
        << QVariantMap{{"FASTBOOT_SPARSING_SIZE", 5000}} << QVariantMap{} << "applybutton"
        << QVariantMap{{"FASTBOOT_SPARSING_SIZE", 2000}}
        << QVariantMap{{"FASTBOOT_SPARSING_SIZE", 2000}}
        << QVariantMap{{"spinBox_sparsingSize.value", 2000}};
    // An emptied field goes back to the default flag 0x80000045 and not to the 0x12345678 stored
    // before. This row uses OK, so it also covers the dialog closing.
    QTest::newRow("masked GP flag left empty")
        << QVariantMap{{"GP_FLAG", "0x12345678"}} << QVariantMap{{"gpflagvalue.text", ""}}
        << "okbutton" << QVariantMap{{"GP_FLAG", "0x80000045"}}
        << QVariantMap{{"USER_GP_FLAG", "0x80000045"}}
        << QVariantMap{{"gpflagvalue.text", "0x80000045"}};
    // Values that differ from the defaults, changed together, so that an option saved under a
    // wrong key or not loaded again shows up in one of the three maps.
    QTest::newRow("round trip") << QVariantMap{}
                                << QVariantMap{{"checkBox_forceSparsing.checked", true},
                                               {"spinBox_sparsingSize.value", 300},
                                               {"checkBox_forceFastbootVendorID.checked", true},
                                               {"lineEdit_fastbootVendorID.text", "0x1d4d"},
                                               {"gpflagvalue.text", "0xabcdef01"},
                                               {"spinBox_commandDelay.value", 250},
                                               {"comboBoxLanguages.currentText", "zh_CN"},
                                               {"statsFileName.text", "/tmp/other.csv"},
                                               {"flashLogGroup.checked", true},
                                               {"checkBoxFlashLogAppend.checked", true},
                                               {"lineEditLogDirectory.text", "/tmp/station-logs"}}
                                << "applybutton"
                                << QVariantMap{{"FORCE_FASTBOOT_SPARSING", true},
                                               {"FASTBOOT_SPARSING_SIZE", 300},
                                               {"FORCE_FASTBOOT_VENDOR_ID", true},
                                               {"FASTBOOT_VENDOR_ID", "0x1d4d"},
                                               {"GP_FLAG", "0xabcdef01"},
                                               {"COMMAND_DELAY", 250},
                                               {"UserLanguage", "zh_CN"},
                                               {"FILE_STATS", "/tmp/other.csv"},
                                               {"FlashLogResultEnabled", true},
                                               {"FlashLogResultAppendFile", true},
                                               {"FlashLogDirectory", "/tmp/station-logs"}}
                                << QVariantMap{{"FORCE_FASTBOOT_SPARSING", true},
                                               {"FASTBOOT_SPARSING_SIZE", 300},
                                               {"FASTBOOT_VENDOR_ID", "0x1d4d"},
                                               {"USER_GP_FLAG", "0xabcdef01"},
                                               {"COMMAND_DELAY", 250},
                                               {"sSelectedLanguage", "zh_CN"},
                                               {"flashLogResultEnabled_", true},
                                               {"logDirectory_", "/tmp/station-logs"}}
                                << QVariantMap{{"spinBox_sparsingSize.value", 300},
                                               {"lineEdit_fastbootVendorID.text", "0x1d4d"},
                                               {"comboBoxLanguages.currentText", "zh_CN"},
                                               {"statsFileName.text", "/tmp/other.csv"},
                                               {"flashLogGroup.checked", true}};
}

void TestSettings::applying()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, edits);
    QFETCH(QString, button);
    QFETCH(QVariantMap, file);
    QFETCH(QVariantMap, values);
    QFETCH(QVariantMap, form);

    QVERIFY(writeOptions(stored));
    {
        SettingsDialog dialog(nullptr);
        // Shown so that the visibility test after the click can tell Apply from OK.
        dialog.show();
        // A QVariantMap is sorted by key, so edits run in the order of their paths and not as the
        // row lists them: "flashLogGroup.checked" comes before "gpflagvalue.text". A row must not
        // depend on another order.
        for (auto it = edits.cbegin(); it != edits.cend(); ++it)
            edit(&dialog, it.key(), it.value());
        // The row gives the button by its object name, so renaming it in the form breaks the
        // lookup.
        QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton);
        // Apply leaves the dialog open; OK closes it.
        QCOMPARE(dialog.isVisible(), button != QLatin1String("okbutton"));
        compareAll(file, storedOption);
        compareAll(values, live);
        compareAll(form, [&](const QString &path) { return shown(&dialog, path); });
    }
    // Built after the first dialog is gone, so its values come from the file and not from widgets
    // that still hold the edits.
    SettingsDialog again(nullptr);
    compareAll(form, [&](const QString &path) { return shown(&again, path); });
    // Saving must keep the file closed to group and others, even if it is written anew.
    QCOMPARE(int(QFileInfo(optionFile()).permissions()) & 0x0777,
             int(QFileDevice::ReadUser | QFileDevice::WriteUser));
}

void TestSettings::generalRestoreLeavesLogTabAndPassword()
{
    // Used twice: stored before the start, then expected unchanged after the restore.
    const QVariantMap log{{"FlashLogDirectory", "/tmp/kept-logs"},
                          {"FlashLogResultEnabled", true},
                          {"FlashLogAllFileName", "kept.log"},
                          {"DeviceFlashLogEnabled", true}};
    QVariantMap stored = log;
    // Adds to the log values, each entry different from the default that the restore has to bring
    // back.
    stored.insert(QVariantMap{{"SettingsPassword", "secret"},
                              {"LOGLEVEL", 5},
                              {"ReflashAllowed", true},
                              {"FASTBOOT_SPARSING_SIZE", 300},
                              {"GP_FLAG", "0x11111111"},
                              {"COMMAND_DELAY", 70},
                              {"FILE_STATS", "/tmp/elsewhere.csv"},
                              {"FILE_STATS_STATUS", false}});
    QVERIFY(writeOptions(stored));
    Station station;
    // Stored level 5 is TRACE; it is checked here so that the later check can show that the
    // restore did not change it.
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::TRACE);
    SettingsDialog *dialog = station.window->findChild<SettingsDialog *>();
    QVERIFY(dialog);
    QSignalSpy statistics(dialog, &SettingsDialog::saveStatisticFile);
    // The start stored the clear value hashed; from then on it is left alone.
    const QString password = storedOption("SettingsPassword").toString();
    // The prefix shows that the file no longer holds the clear text. The exact value is then
    // compared after the restore, so hashing it a second time would fail the test.
    QVERIFY(password.startsWith(QLatin1String("pbkdf2-sha256$")));

    QTest::mouseClick(dialog->findChild<QPushButton *>("general_restore_default"), Qt::LeftButton);
    // The general button must leave the options of the log tab alone.
    compareAll(log, storedOption);
    QCOMPARE(storedOption("SettingsPassword").toString(), password);
    compareAll(QVariantMap{{"LOGLEVEL", 3},
                           {"ReflashAllowed", false},
                           {"FASTBOOT_SPARSING_SIZE", 100},
                           {"GP_FLAG", "0x80000045"},
                           {"COMMAND_DELAY", 0},
                           {"FILE_STATS", SettingsDialog::defaultStatsFile()},
                           {"FILE_STATS_STATUS", true},
                           {"USB_MAP_ENABLED", false}},
               storedOption);
    // The restore also reaches the live values at once, without a press of Apply.
    compareAll(QVariantMap{{"bReflashAllowed", false},
                           {"FASTBOOT_SPARSING_SIZE", 100},
                           {"USER_GP_FLAG", "0x80000045"},
                           {"COMMAND_DELAY", 0}},
               live);
    // The running level stays until the next start.
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::TRACE);
    // The box goes on showing the running level 5, although the file already holds 3.
    QCOMPARE(station.find<QComboBox>("comboBox_loggerLevel")->currentIndex(), 5);
    // The restore may announce the file more than once, so only the last signal is compared, after
    // making sure there is one.
    QVERIFY(!statistics.isEmpty());
    QCOMPARE(statistics.last(), (QVariantList{true, SettingsDialog::defaultStatsFile()}));
    // The engine must have followed the signal from /tmp/elsewhere.csv to the default file.
    QCOMPARE(station.engine->getFlashStats().getStatFileName(), SettingsDialog::defaultStatsFile());
}

void TestSettings::statisticsBoxTakesEffectAtOnce()
{
    Station station;
    SettingsDialog *dialog = station.window->findChild<SettingsDialog *>();
    // Starts after the station, so messages from its start do not count.
    LogCapture log;
    QSignalSpy statistics(dialog, &SettingsDialog::saveStatisticFile);
    dialog->showPanel();
    // Showing the panel may already have sent the signal; cleared, the spy counts from the click
    // on.
    statistics.clear();

    QCheckBox *box = dialog->findChild<QCheckBox *>("checkBoxSaveStatistics");
    // click() toggles the box as a user would, from checked to unchecked, and sends its signals.
    box->click();
    QCOMPARE(statistics.size(), 1);
    QCOMPARE(statistics.first(), (QVariantList{false, statsFile()}));
    QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("FlashStats export disabled")));
    // Nothing is written before "Apply"; Cancel keeps it off until the next showing.
    QCOMPARE(storedOption("FILE_STATS_STATUS").toString(), QStringLiteral("true"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("cancelbutton"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    // Cancel sends no signal, so the statistics are still off after the dialog has closed.
    QCOMPARE(statistics.size(), 1);
    // Loads the file again. It still says true because nothing was applied, so the export comes
    // back on.
    dialog->showPanel();
    QCOMPARE(statistics.last(), (QVariantList{true, statsFile()}));

    // A file chosen with Browse takes effect at once too.
    const QString other = home() + QStringLiteral("/chosen.csv");
    // Stands in for the file dialog and answers only a request for a file to save. The path is
    // captured by value because the handler stays installed after this function, until cleanup().
    FileChooser::setHandler([other](const FileChooserRequest &request) {
        return request.kind == FileChooserRequest::SaveFile ? QStringList{other} : QStringList{};
    });
    QSignalSpy chosen(dialog, &SettingsDialog::fileStatsChanged);
    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButton_statsFile"), Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first(), (QVariantList{true, other}));
    QCOMPARE(station.engine->getFlashStats().getStatFileName(), other);
    // Only the engine has the new file; the option file changes with Apply.
    QCOMPARE(storedOption("FILE_STATS").toString(), statsFile());
}

void TestSettings::storedLogLevel_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("used");
    QTest::newRow("DEBUG") << QVariant(4) << 4;
    // Numbers outside 0 to 5 are moved to the nearer end: 9 becomes 5 and -2 becomes 0.
    QTest::newRow("above TRACE") << QVariant(9) << 5;
    QTest::newRow("below FATAL") << QVariant(-2) << 0;
    // Text converts to 0, so the level is FATAL and not the default 3.
    QTest::newRow("no number") << QVariant("loud") << 0;
}

void TestSettings::storedLogLevel()
{
    QFETCH(QVariant, stored);
    QFETCH(int, used);

    QVERIFY(writeOptions({{"LOGLEVEL", stored}}));
    Station station;
    QCOMPARE(int(MessageHandler::instance()->getLogLevel()), used);
    QCOMPARE(station.find<QComboBox>("comboBox_loggerLevel")->currentIndex(), used);
    // The station uses the corrected level but leaves the stored one as it was. The expected value
    // is turned into a text because the file gives texts: 9 is compared as "9".
    QCOMPARE(storedOption("LOGLEVEL"), QVariant(stored.toString()));
}

void TestSettings::levelBoxStoresTheLevel()
{
    Station station;
    QComboBox *box = station.find<QComboBox>("comboBox_loggerLevel");
    QStringList names;
    // Joins label and item data, so that one comparison covers the names, their numbers and their
    // order.
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i) + "=" + box->itemData(i).toString();
    QCOMPARE(names,
             (QStringList{"FATAL=0", "ERROR=1", "WARNING=2", "INFO=3", "DEBUG=4", "TRACE=5"}));
    // Index and level are the same number, as the list above shows, so index 4 selects DEBUG.
    box->setCurrentIndex(4);
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::DEBUG);
    // This box stores its choice at once; no Apply is pressed here.
    QCOMPARE(storedOption("LOGLEVEL").toInt(), 4);
}

void TestSettings::settingsActionLoadsTheFileAgain()
{
    Station station;
    auto *dialog = station.window->findChild<SettingsDialog *>();
    QVERIFY(!dialog->isVisible());
    station.find<QAction>("actionSettings")->trigger();
    QVERIFY(dialog->isVisible());
    // The main window has to stay usable while the settings are open.
    QVERIFY(!dialog->isModal());
    auto *tabs = dialog->findChild<QTabWidget *>("tabs");
    // Leaves the first tab, so that the last check can show that the action returns to it.
    tabs->setCurrentIndex(1);
    auto *delay = dialog->findChild<QSpinBox *>("spinBox_commandDelay");
    delay->setValue(900);
    // Changed on disk meanwhile: showing again reads the file, and the edit
    // that was not applied is gone.
    QVERIFY(writeOptions({{"COMMAND_DELAY", 40}}));
    // The dialog is still open here, so the action must load the file again even when there is
    // nothing to show anew.
    station.find<QAction>("actionSettings")->trigger();
    QCOMPARE(delay->value(), 40);
    // Loading also feeds the live value, so the delay of 40 counts without Apply.
    QCOMPARE(qulonglong(FMConst::COMMAND_DELAY), 40ull);
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestSettings::failedSaveWarnsOnce_data()
{
    QTest::addColumn<bool>("locked"); // else the folder cannot be made
    QTest::newRow("folder cannot be made") << false;
    QTest::newRow("file locked by another program") << true;
}

void TestSettings::failedSaveWarnsOnce()
{
    QFETCH(bool, locked);
    QVERIFY(writeOptions({{"COMMAND_DELAY", 70}, {"SettingsPassword", "secret"}}));
    SettingsDialog dialog(nullptr);
    // Read after the dialog is built, so anything written while building it is already part of the
    // comparison.
    const QByteArray before = readFile(optionFile());
    dialog.findChild<QSpinBox *>("spinBox_commandDelay")->setValue(900);

    const QString flasher = home() + QStringLiteral("/.flasher");
    const QString aside = home() + QStringLiteral("/.flasher-aside");
    const QString lock = optionFile() + QStringLiteral(".lock");
    if (locked) {
        // A lock that no one can take over.
        QVERIFY(QDir().mkpath(lock + QStringLiteral("/held")));
    } else {
        // A file holds the folder's name.
        QVERIFY(QDir().rename(flasher, aside));
        QVERIFY(writeFile(flasher, "in the way\n"));
    }
    // Starts after the obstacle is in place, so only messages caused by Apply are counted.
    LogCapture log;
    QTest::mouseClick(dialog.findChild<QPushButton *>("applybutton"), Qt::LeftButton);
    const int warnings =
        log.countContaining(LOGLEVEL::WARNING, QStringLiteral("Cannot write the option file"));
    // The obstacle is removed before the results are checked: a failed check returns at once and
    // would leave the home folder blocked for the tests that follow.
    if (locked) {
        QVERIFY(QDir(lock).removeRecursively());
    } else {
        QVERIFY(QFile::remove(flasher));
        QVERIFY(QDir().rename(aside, flasher));
    }
    // One Apply writes many options but must warn a single time, not once for each key.
    QCOMPARE(warnings, 1);
    QVERIFY(log.mentions(optionFile()));
    // The old file is whole; the new value lasts until the program ends.
    QCOMPARE(readFile(optionFile()), before);
    // The failed save does not undo the edit: the live delay is 900 while the file still says 70.
    QCOMPARE(qulonglong(FMConst::COMMAND_DELAY), 900ull);
}

void TestSettings::templateCheck_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("message");

    const QString validJson = QStringLiteral("Your log is a valid JSon document");
    const QString invalidJson = QStringLiteral("Your log is NOT a valid JSon document");
    // The kinds go into an int column, so templateCheck() converts the result's kind in the same
    // way.
    const int info = TemplateCheck::Information;
    const int critical = TemplateCheck::Critical;
    // The template is checked with its placeholders still in it; inside quotes "${status}" is an
    // ordinary string, so the document is valid.
    QTest::newRow("json object") << "json"
                                 << "{\"result\": \"${status}\"}" << info << validJson;
    QTest::newRow("json array") << "json"
                                << "[1, 2]" << info << validJson;
    // A single value is enough; the root need not be an object or an array.
    QTest::newRow("json string") << "json"
                                 << "\"${status}\"" << info << validJson;
    QTest::newRow("json empty object") << "json"
                                       << "{}" << info << validJson;
    // A lone null is refused although JSON allows it, and the message has no reason or line. The
    // blanks around it must not hide it.
    QTest::newRow("json null") << "json"
                               << " null\n"
                               << critical << invalidJson;
    // The byte order mark must not hide the null either; the result is the same as without it.
    QTest::newRow("json null after a byte order mark")
        << "json" << QString(QChar(0xFEFF)) + "null" << critical << invalidJson;
    // Where the parser reports an error, its text and the line follow the verdict, each on a line
    // of its own.
    QTest::newRow("json text after the value")
        << "json"
        << "{} x" << critical
        << invalidJson + "\nThe document root must not be followed by other values.\nLine 1";
    QTest::newRow("json empty") << "json"
                                << "" << critical
                                << invalidJson + "\nThe document is empty.\nLine 1";
    QTest::newRow("json broken on line 3")
        << "json"
        << "{\n\"a\": 1,\n\"b\": }" << critical << invalidJson + "\nInvalid value.\nLine 3";
    QTest::newRow("json given the XML template")
        << "json" << FMConst::defaultFlashLogResultContent << critical
        << invalidJson + "\nInvalid value.\nLine 1";
    QTest::newRow("xml template") << "xml" << FMConst::defaultFlashLogResultContent << info
                                  << "Your log is a valid XML document";
    QTest::newRow("xml unclosed element") << "xml"
                                          << "<LOG>\n<RESULT>${status}\n</LOG>" << critical
                                          << "Your log is NOT a valid XML document\nOpening and "
                                             "ending tag mismatch.\nLine 3\nColumn 6";
    QTest::newRow("xml empty") << "xml"
                               << "" << critical
                               << "Your log is NOT a valid XML document\nPremature end of "
                                  "document.\nLine 1\nColumn 0";
}

void TestSettings::templateCheck()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, box);
    QFETCH(QString, message);

    // Any kind other than "json" is checked as XML, so a mistyped kind in a row would not be
    // reported as such.
    const TemplateCheck result =
        kind == QLatin1String("json") ? TemplateCheck::json(text) : TemplateCheck::xml(text);
    // Compared before the kind, so that a failure shows the message with its reason and line.
    QCOMPARE(result.message, message);
    QCOMPARE(int(result.kind), box);
}

void TestSettings::templateCheckButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("message");

    // Runs against a stored template that is valid JSON, so the expected error can only come from
    // the emptied editor.
    QTest::newRow("Check JSon on an empty template")
        << "checkFlashLogJSon"
        << "" << int(QMessageBox::Critical)
        << "Your log is NOT a valid JSon document\nThe document is empty.\nLine 1";
    QTest::newRow("Check XML on the default template")
        << "checkFlashLogXML" << FMConst::defaultFlashLogResultContent
        << int(QMessageBox::Information) << "Your log is a valid XML document";
}

void TestSettings::templateCheckButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(QString, message);

    // Valid JSON on purpose: a button that read the stored option would report success and fail
    // the first row.
    QVERIFY(writeOptions({{"FlashLogResultContent", "{\"stored\": true}"}}));
    SettingsDialog dialog(nullptr);
    dialog.show();
    dialog.findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
    // The buttons belong to the result-file group, usable once it is on.
    dialog.findChild<QGroupBox *>("flashLogGroup")->setChecked(true);
    // The check reads the editor, not the stored template.
    dialog.findChild<QTextEdit *>("textEditFlashLogContent")->setPlainText(text);
    // -1 is no icon of QMessageBox, so it also shows if the callback below never ran.
    int shownIcon = -1;
    ModalAnswerer answerer;
    // Must be set up before the click: the message box is modal and keeps mouseClick() from
    // returning until something closes it.
    answerer.call([&](QWidget *box) {
        auto *messageBox = qobject_cast<QMessageBox *>(box);
        // Leaves only the callback when it fails; the test function itself goes on.
        QVERIFY(messageBox);
        shownIcon = messageBox->icon();
        // Closes the box and so lets the blocked click return.
        messageBox->button(QMessageBox::Ok)->click();
    });
    QPushButton *check = dialog.findChild<QPushButton *>(button);
    // A mouse click is sent to a position in the window, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The tab's page is laid out once its change has been processed.
    QTRY_VERIFY(check->isVisible() && check->mapTo(&dialog, QPoint()).y() > 0);
    QTest::mouseClick(check, Qt::LeftButton);
    // Reports a box that did not come, or trouble in answering it, before the list of boxes is
    // read.
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // One click must bring up exactly one box; first() below relies on there being one.
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().first().title, QStringLiteral("Brimwell Production"));
    QCOMPARE(answerer.seen().first().text, message);
    QCOMPARE(answerer.seen().first().buttons, QStringList{"OK"});
    QCOMPARE(shownIcon, icon);
}

// Makes no application object, although the widgets of these tests need a QApplication: it has to
// exist before this is called.
int runSettingsTests(int argc, char **argv)
{
    TestSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
