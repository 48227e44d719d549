// The options dialog against option files in the test's private HOME: what it
// shows, what OK and Restore store, the outside tool table, the folder
// choosers, the clean-up buttons and the result template checks. Paths follow
// HOME at start, so every case rewrites the files instead of moving HOME.

#include "gui/common/filechooser.h"
#include "gui/options/appoptions.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/fakes/fakephones.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include "app/settings/inifilesnapshot.h"
#include "app/settings/toolconst.h"
#include "core/commands/externaltoolmanager.h"
#include "core/commands/flashcommand.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QStyleOptionViewItem>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Finds a widget below the dialog by object name and type. A missing name, or one whose widget has
// another type, ends the whole run through qFatal, so callers use the returned pointer without a
// null check.
template <typename T>
T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Reads one option back from disk. A new snapshot is taken on each call, so the result shows what
// the file holds at that moment rather than what the dialog keeps in memory. An absent key gives
// an invalid QVariant.
QVariant stored(const QString &key)
{
    IniFileSnapshot snapshot(ToolConst::defaultOptionName);
    return snapshot.settings().value(key);
}

// Lists the tool names in the tools file. The Tools group is left open because the snapshot, and
// the group with it, ends with the function.
QStringList storedTools()
{
    IniFileSnapshot snapshot(FMConst::defaultExternalToolsSettingsFileName);
    snapshot.settings().beginGroup(QStringLiteral("Tools"));
    return snapshot.settings().childKeys();
}

// Collects the names from column 0 in row order through the view's own model, so rows that are not
// saved yet are included. Column 1 of the same model holds the path.
QStringList toolNames(AppOptions &dialog)
{
    QAbstractItemModel *model = child<QTableView>(&dialog, "m_pkExternalToolsTable")->model();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    return names;
}

// A click runs the directly connected slots before it returns, so callers can check the dialog
// result and the files straight afterwards.
void pressOk(AppOptions &dialog)
{
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data supplies the
// rows of the slot it is named after, and init() runs again before each row, so rows share neither
// files nor the temporary folder. Tool registrations, the log level and the port map do outlive a
// case, which is why some cases put them back at the end.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void optionFile_data();
    void optionFile();
    void openingReappliesStoredLogLevel();
    void restoreThenCancelKeepsDefaults();
    void legacyToolKeysRemoved();
    void unmakeableCacheFolderWarns();
    void folderChoosers_data();
    void folderChoosers();
    void firstFolderChoiceStartsInTheFlasherFolder();
    void addedToolSavedAndRegistered();
    void removingEveryRowKeepsFixedTools();
    void emptiedAdbPathStoresDefault();
    void toolStyle_data();
    void toolStyle();
    void refusedCleanUp_data();
    void refusedCleanUp();
    void cleanUpEmptiesTree();
    void templateCheck_data();
    void templateCheck();
    void pictures();

private:
    QString m_adbDefault;
    // Replaced by init() before every row. Destroying the old QTemporaryDir deletes its folder, so
    // paths built from it hold for one row only.
    std::unique_ptr<QTemporaryDir> m_dir;
    // One map for the whole run. It is created before the first dialog and queried in the
    // usb-map-missing-file row.
    std::unique_ptr<UsbPortMap> m_portMap;
};

// Registers the fake adb and fastboot for the process, so that the cases start from programs that
// exist on any machine running them.
void TestOptions::initTestCase()
{
    ToolConst::Init();
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    m_portMap = std::make_unique<UsbPortMap>();
    m_adbDefault = FMConst::defaultAdbCmd();
}

void TestOptions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The result is ignored because the file may not exist yet. Without it a dialog starts from
    // its defaults, and cases needing other values write the file themselves before creating the
    // dialog.
    QFile::remove(ToolConst::defaultOptionName);
    // Written afresh with just the two fixed tools, so tools saved by an earlier case do not show
    // up in the next dialog's table.
    QVERIFY(writeFile(FMConst::defaultExternalToolsSettingsFileName,
                      "[Tools]\nadb=" + FakePhones::adbPath().toUtf8()
                          + "\nfastboot=" + FakePhones::fastbootPath().toUtf8() + "\n"));
}

void TestOptions::cleanupTestCase()
{
    m_portMap.reset();
}

// --- Option file -------------------------------------------------------------------------

void TestOptions::optionFile_data()
{
    // Each row gives the option file before opening, the key to look at, and the value expected in
    // the file after OK. The type of afterOk matters too, since optionFile() turns booleans and
    // other values into text separately.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("afterOk");

    QTest::newRow("no-tool-behavior") << QByteArray("[General]\nLOGLEVEL=3\n")
                                      << "TOOL_BEHAVIOR" << QVariant(1);
    // The key is present but blank, which differs from a missing key: the field first shows a bare
    // "0x", and OK then replaces it with the full default flag.
    QTest::newRow("empty-gp-flag") << QByteArray("[General]\nGP_FLAG=\n") << "GP_FLAG"
                                   << QVariant("0x80000045");
    QTest::newRow("no-limit") << QByteArray("[General]\nStatusServerMaxClient=0\n")
                              << "StatusServerMaxClient" << QVariant(0);
    // The map cannot be loaded, yet the switch must stay on: a bad file name is reported in the
    // log and does not turn the user's setting off.
    QTest::newRow("usb-map-missing-file")
        << QByteArray("[General]\nUSB_MAP_ENABLED=true\nUSB_MAP_FILE=/nonexistent/map.ini\n")
        << "USB_MAP_ENABLED" << QVariant(true);
    // A port below the system's range for ephemeral ports: no other test's
    // socket on port 0, nor this test's own connecting socket, can answer it.
    QTest::newRow("status-server-enabled")
        << QByteArray("[General]\nStatusServerEnabled=true\nStatusServerListenAdress=127.0.0.1\n"
                      "StatusServerListenPort=31987\n")
        << "StatusServerEnabled" << QVariant(true);
}

void TestOptions::optionFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QVariant, afterOk);
    QVERIFY(writeFile(ToolConst::defaultOptionName, file));
    // Starting from NO_POLL gives the later check for FM_BEHAVIOR_NORMAL its meaning, because the
    // engine has to be switched by the dialog for it to pass.
    EngineHarness engine; // told NO_POLL by the harness

    AppOptions dialog;
    // All rows share one body, so the row's tag selects the extra checks before and after OK.
    // Renaming a row in optionFile_data() without changing it here would silently drop them.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    if (row == QLatin1String("no-tool-behavior")) {
        QVERIFY(child<QCheckBox>(&dialog, "checkBox_pollDeviceInfoOnDetection")->isChecked());
        // Written by the reload that opening starts.
        QCOMPARE(stored(key).toInt(), 1);
    } else if (row == QLatin1String("empty-gp-flag")) {
        QCOMPARE(child<QLineEdit>(&dialog, "gpFlags")->text(), QStringLiteral("0x"));
    } else if (row == QLatin1String("no-limit")) {
        // The spin box shows words for its value 0, so the displayed text is compared here, while
        // the file must still hold the number 0 after OK.
        QCOMPARE(child<QSpinBox>(&dialog, "spinBoxStatusServerClients")->text(),
                 QStringLiteral("No limit"));
    } else if (row == QLatin1String("usb-map-missing-file")) {
        QVERIFY(child<QGroupBox>(&dialog, "groupBox_usbmap")->isChecked());
    }

    // Started after the dialog is open, so messages logged by opening it are not counted; what is
    // checked below comes from pressing OK.
    LogCapture log;
    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // An INI file keeps no types, so values come back as text. The expected value is turned into
    // text as well: QVariant(true) becomes "true" and QVariant(1) becomes "1". Comparing the typed
    // values directly would fail even with the right file.
    QCOMPARE(stored(key), afterOk.typeId() == QMetaType::Bool
                              ? QVariant(afterOk.toBool() ? "true" : "false")
                              : QVariant(afterOk.toString()));

    if (row == QLatin1String("no-tool-behavior")) {
        QCOMPARE(engine.engine->getFlashManagerBehavior(), FMConst::FM_BEHAVIOR_NORMAL);
    } else if (row == QLatin1String("empty-gp-flag")) {
        // The dialog object still exists after it was accepted, so the corrected flag can be
        // checked in three places: the file above, the field, and the value shared with the rest
        // of the program.
        QCOMPARE(child<QLineEdit>(&dialog, "gpFlags")->text(), QStringLiteral("0x80000045"));
        QCOMPARE(FMConst::USER_GP_FLAG.get(), QStringLiteral("0x80000045"));
    } else if (row == QLatin1String("usb-map-missing-file")) {
        QVERIFY(log.mentions(QStringLiteral("Cannot load /nonexistent/map.ini")));
        // With no map loaded, the lookup hands back the very ID it was given.
        QCOMPARE(m_portMap->getUsb2Port(QStringLiteral("1120000000000002")),
                 QStringLiteral("1120000000000002"));
    } else if (row == QLatin1String("status-server-enabled")) {
        // The option is kept in the file, but no server may be listening on its port. A connection
        // within half a second would fail the row.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), 31987);
        QVERIFY(!socket.waitForConnected(500));
    }
}

// Opening the dialog alone is enough to bring the running log level back to the stored one; no OK
// is pressed. The running level is first set to something other than the stored 2, so an unchanged
// level cannot pass.
void TestOptions::openingReappliesStoredLogLevel()
{
    QVERIFY(writeFile(ToolConst::defaultOptionName, "[General]\nLOGLEVEL=2\n"));
    // As "-l 5" on the command line would leave it.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    AppOptions dialog;
    QCOMPARE(int(MessageHandler::instance()->getLogLevel()), 2);
    dialog.reject();
    // Cancelling must leave the file at 2, so the TRACE level of the running program has not
    // leaked into it.
    QCOMPARE(stored("LOGLEVEL").toInt(), 2);
    // The message handler is shared by the whole process, so the level is put back for the cases
    // that follow.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::INFO);
}

// Restore takes effect at once and Cancel does not undo it. The file starts with five values that
// all differ from their defaults, so each comparison below proves a real change, for example
// COMMAND_DELAY going from 250 to 0.
void TestOptions::restoreThenCancelKeepsDefaults()
{
    QVERIFY(writeFile(ToolConst::defaultOptionName,
                      "[General]\nALWAYS_UNZIP_FLAG=false\nOVERRIDE_GP_FLAG=true\n"
                      "GP_FLAG=0x00000001\nCOMMAND_DELAY=250\nAutoReloadEditorTabSettings=false\n"));
    QVERIFY(writeFile(FMConst::defaultExternalToolsSettingsFileName,
                      "[Tools]\nadb=" + FakePhones::adbPath().toUtf8() + "\nfastboot="
                          + FakePhones::fastbootPath().toUtf8() + "\nmytool=/bin/true\n"));
    AppOptions dialog;
    QCOMPARE(toolNames(dialog), (QStringList{"adb", "fastboot", "mytool"}));
    child<QPushButton>(&dialog, "buttonRestore")->click();
    dialog.reject();

    QCOMPARE(stored("ALWAYS_UNZIP_FLAG").toString(), QStringLiteral("true"));
    QCOMPARE(stored("OVERRIDE_GP_FLAG").toString(), QStringLiteral("false"));
    QCOMPARE(stored("GP_FLAG").toString(), QStringLiteral("0x80000045"));
    QCOMPARE(stored("COMMAND_DELAY").toString(), QStringLiteral("0"));
    QCOMPARE(stored("AutoReloadEditorTabSettings").toString(), QStringLiteral("true"));
    // The extra tool has to vanish from both places: the tools file here, and the registration
    // that the running program looks up, which yields a null string on the next line.
    QCOMPARE(storedTools(), (QStringList{"adb", "fastboot"}));
    QVERIFY(FMConst::getTool(QStringLiteral("mytool")).isNull());
    QVERIFY(child<QPushButton>(&dialog, "buttonRestore")->isEnabled());
    // Point the fixed tools at the fakes again for the next cases.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
}

// OK drops the two old tool keys from the General group only. The key of the same name under
// [Other] and the comment on the first line must survive, which guards against rewriting the whole
// file or matching keys without their group.
void TestOptions::legacyToolKeysRemoved()
{
    QVERIFY(writeFile(ToolConst::defaultOptionName,
                      "; kept comment\n[General]\nADB=/old/adb.exe\nFASTBOOT=/old/fastboot.exe\n"
                      "LOGLEVEL=3\n\n[Other]\nADB=stays\n"));
    AppOptions dialog;
    pressOk(dialog);
    IniFileSnapshot snapshot(ToolConst::defaultOptionName);
    QVERIFY(!snapshot.settings().contains("ADB"));
    QVERIFY(!snapshot.settings().contains("FASTBOOT"));
    QCOMPARE(snapshot.settings().value("Other/ADB").toString(), QStringLiteral("stays"));
    // The raw bytes are read because a settings reader skips comments and could not show whether
    // the first line is still there.
    QFile file(ToolConst::defaultOptionName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("; kept comment\n"));
}

void TestOptions::unmakeableCacheFolderWarns()
{
    // A plain file stands where a parent folder would be needed, so creating the cache folder
    // fails whatever rights the user running the test has. A folder with its write permission
    // removed would not stop root.
    const QString blocker = m_dir->filePath("plain-file");
    QVERIFY(writeFile(blocker, "x"));
    const QString cache = blocker + "/cache";
    AppOptions dialog;
    child<QLineEdit>(&dialog, "cacheDir")->setText(cache);
    LogCapture log;
    pressOk(dialog);
    // Exactly one warning may name the path, and the failure does not keep the path out of the
    // option file.
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, cache), 1);
    QCOMPARE(stored("StrOptCacheDir").toString(), cache);
}

// One row for each folder button with the line edit it fills and the caption its chooser must
// show, so all four go through the same sequence of clicks.
void TestOptions::folderChoosers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("title");
    QTest::newRow("cache") << "changeCacheDir" << "cacheDir" << "Select cache directory";
    QTest::newRow("download") << "changeDownloadDir" << "downloadDir"
                              << "Select download directory";
    QTest::newRow("templates") << "m_pkChangeCommandTemplateDir" << "m_pkCommandTemplateDir"
                               << "Select command templates directory";
    QTest::newRow("flash-log") << "browseFlashLogDirectory" << "lineEditLogDirectory"
                               << "Select flash log directory";
}

void TestOptions::folderChoosers()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, title);

    const QString typed = m_dir->filePath("typed");
    const QString chosen = m_dir->filePath("chosen");
    QVERIFY(QDir().mkpath(typed) && QDir().mkpath(chosen));
    QList<FileChooserRequest> asked;
    QStringList answers;
    // The handler takes the place of the real folder dialog. It records each request and returns
    // the next queued answer; with nothing queued it returns an empty list, which stands for
    // Cancel. It refers to local variables, so it is taken out again after the last click.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        asked << request;
        return answers.isEmpty() ? QStringList() : QStringList{answers.takeFirst()};
    });
    AppOptions dialog;
    auto *edit = child<QLineEdit>(&dialog, field.toLatin1().constData());
    auto *change = child<QPushButton>(&dialog, button.toLatin1().constData());

    // From the field's folder; the choice is stored without its detours.
    edit->setText(typed);
    // The answer takes a detour and ends in a slash, so the field equals the plain path only if
    // the dialog tidies it: "chosen/../chosen/" has to become "chosen".
    answers << chosen + QStringLiteral("/../chosen/");
    change->click();
    QCOMPARE(edit->text(), chosen);
    // An empty field starts in the last folder chosen; Cancel keeps the field.
    edit->clear();
    change->click();
    QCOMPARE(edit->text(), QString());
    edit->setText(typed);
    change->click();
    QCOMPARE(edit->text(), typed);
    FileChooser::setHandler({});

    // Three clicks give three requests, whose start folders are typed, chosen and typed. The
    // middle one proves that the last choice is remembered, the last one that text in the field
    // takes precedence over it.
    QCOMPARE(asked.size(), 3);
    for (const FileChooserRequest &request : std::as_const(asked)) {
        QCOMPARE(request.kind, FileChooserRequest::ExistingDirectory);
        QCOMPARE(request.caption, title);
        QCOMPARE(request.parent, &dialog);
    }
    QCOMPARE(asked.at(0).dir, typed);
    QCOMPARE(asked.at(1).dir, chosen);
    QCOMPARE(asked.at(2).dir, typed);
}

// With an empty field and no folder chosen in this dialog, the chooser starts in .flasher below
// the home folder. The handler answers with Cancel, since only the start folder matters. Folders
// chosen by earlier cases must have no effect here.
void TestOptions::firstFolderChoiceStartsInTheFlasherFolder()
{
    QString startedIn;
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        startedIn = request.dir;
        return QStringList();
    });
    AppOptions dialog;
    child<QLineEdit>(&dialog, "downloadDir")->clear();
    child<QPushButton>(&dialog, "changeDownloadDir")->click();
    FileChooser::setHandler({});
    QCOMPARE(startedIn, QDir::home().absoluteFilePath(QStringLiteral(".flasher")));
}

// --- Tool table ----------------------------------------------------------------------------

void TestOptions::addedToolSavedAndRegistered()
{
    AppOptions dialog;
    child<QToolButton>(&dialog, "m_pkAddTool")->click();
    auto *table = child<QTableView>(&dialog, "m_pkExternalToolsTable");
    QAbstractItemModel *model = table->model();
    // The new row is expected at the end of the table and must already be the current one, so the
    // user can type into it at once. Its name goes into column 0 and its path into column 1.
    const int row = model->rowCount() - 1;
    QCOMPARE(table->currentIndex(), model->index(row, 0));
    QVERIFY(model->setData(model->index(row, 0), QStringLiteral("signer")));
    QVERIFY(model->setData(model->index(row, 1), QStringLiteral("/bin/true")));
    pressOk(dialog);

    QVERIFY(storedTools().contains(QStringLiteral("signer")));
    QCOMPARE(FMConst::getTool(QStringLiteral("signer")), QStringLiteral("/bin/true"));
    QVERIFY(FMConst::getExternalToolManager()->getExternalTools().contains("signer"));
    // Flash files may now name it as a command kind.
    QVERIFY(FlashCommand::hasCommandFactory("signer"));
    // Removing the tool must also withdraw its command kind, which the next line checks. It also
    // keeps the registration from reaching later cases.
    FMConst::getExternalToolManager()->removeTool(QStringLiteral("signer"));
    QVERIFY(!FlashCommand::hasCommandFactory("signer"));
}

// Selects all four rows and removes them in one go. The two added tools disappear while adb and
// fastboot stay, first in the table and then, after OK, in the file.
void TestOptions::removingEveryRowKeepsFixedTools()
{
    QVERIFY(writeFile(FMConst::defaultExternalToolsSettingsFileName,
                      "[Tools]\nadb=" + FakePhones::adbPath().toUtf8() + "\nfastboot="
                          + FakePhones::fastbootPath().toUtf8() + "\none=/bin/true\ntwo=/bin/false\n"));
    AppOptions dialog;
    QCOMPARE(toolNames(dialog).size(), 4);
    child<QTableView>(&dialog, "m_pkExternalToolsTable")->selectAll();
    child<QToolButton>(&dialog, "m_pkRemoveTool")->click();
    QCOMPARE(toolNames(dialog), (QStringList{"adb", "fastboot"}));
    pressOk(dialog);
    QCOMPARE(storedTools(), (QStringList{"adb", "fastboot"}));
}

void TestOptions::emptiedAdbPathStoresDefault()
{
    AppOptions dialog;
    QAbstractItemModel *model = child<QTableView>(&dialog, "m_pkExternalToolsTable")->model();
    // The row is looked up by name instead of assuming a position; indexOf gives -1 when it is
    // absent, which the next check catches.
    const int adbRow = toolNames(dialog).indexOf(QStringLiteral("adb"));
    QVERIFY(adbRow >= 0);
    // An emptied path is not stored as empty: OK writes the default adb command in its place.
    // Because that also concerns the registered tool, the fake is set again at the end.
    QVERIFY(model->setData(model->index(adbRow, 1), QString()));
    pressOk(dialog);
    IniFileSnapshot snapshot(FMConst::defaultExternalToolsSettingsFileName);
    QCOMPARE(snapshot.settings().value("Tools/adb").toString(), FMConst::defaultAdbCmd());
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
}

// An empty path is struck out, a path that cannot be run is red, and a name that collides with the
// built-in "sleep" is amber even though its program is fine. The adb row shows that a fixed tool
// does not count as such a collision.
void TestOptions::toolStyle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file"); // "program", "missing", "", "data"
    QTest::addColumn<bool>("struck");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("amber");

    QTest::newRow("executable") << "mytool" << "program" << false << false << false;
    QTest::newRow("missing") << "mytool" << "missing" << false << true << false;
    QTest::newRow("empty") << "mytool" << "" << true << false << false;
    QTest::newRow("not-executable") << "mytool" << "data" << false << true << false;
    QTest::newRow("built-in-name") << "sleep" << "program" << false << false << true;
    QTest::newRow("adb-row") << "adb" << "program" << false << false << false;
}

void TestOptions::toolStyle()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(bool, struck);
    QFETCH(bool, red);
    QFETCH(bool, amber);

    QString path;
    if (file == QLatin1String("program")) {
        path = m_dir->filePath("tool.sh");
        QVERIFY(writeFile(path, "#!/bin/sh\n"));
        // The execute bit is what sets this file apart from the "data" one below, which exists too
        // but may only be read and written, and is therefore expected in red.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else if (file == QLatin1String("missing")) {
        path = m_dir->filePath("gone.sh");
    } else if (file == QLatin1String("data")) {
        path = m_dir->filePath("notes.txt");
        QVERIFY(writeFile(path, "text"));
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QStandardItemModel model(0, 2);
    model.appendRow({new QStandardItem(name), new QStandardItem(path)});
    // Both cells of a row must look the same, so the name is marked as well when the fault lies in
    // the path.
    for (int column = 0; column < 2; ++column) {
        QStyleOptionViewItem option;
        // Taken before the call because setExternalToolStyle() changes the option in place. Rows
        // that are neither red nor amber, the struck-out one included, must keep this colour.
        const QColor before = option.palette.color(QPalette::Text);
        setExternalToolStyle(&option, model.index(0, column));
        QCOMPARE(option.font.strikeOut(), struck);
        QCOMPARE(option.palette.color(QPalette::Text) == QColor(Qt::red), red);
        // Bold goes with red alone; an amber row keeps its normal weight.
        QCOMPARE(option.font.weight() == QFont::Bold, red);
        QCOMPARE(option.palette.color(QPalette::Text) == QColor(253, 184, 19), amber);
        if (!red && !amber)
            QCOMPARE(option.palette.color(QPalette::Text), before);
    }
}

// --- Clean-up buttons ----------------------------------------------------------------------

void TestOptions::refusedCleanUp_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("victim");
    QTest::newRow("root") << QStringLiteral("/");
    QTest::newRow("home") << QDir::homePath();
    QTest::newRow("home-spelt-otherwise") << QDir::homePath() + QStringLiteral("/./");
}

void TestOptions::refusedCleanUp()
{
    QFETCH(QString, folder);
    const QString homeCanary = QDir::home().filePath("canary.txt");
    // The relative row names "victim", which resolves against the working directory. A real file
    // is placed there, so a deletion that accepted the relative path would be noticed.
    const QString cwdCanary = QDir::current().filePath("victim/canary.txt");
    QVERIFY(writeFile(homeCanary, "alive"));
    QVERIFY(writeFile(cwdCanary, "alive"));
    AppOptions dialog;
    child<QLineEdit>(&dialog, "downloadDir")->setText(folder);
    // The answerer has to be set up before the click, because the click opens a modal message box
    // and does not return until someone closes it.
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    child<QToolButton>(&dialog, "deleteDownloadDir")->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().at(0).icon, QMessageBox::Critical);
    QVERIFY(QFile::exists(homeCanary));
    QVERIFY(QFile::exists(cwdCanary));
    // init() deleted this file, so it exists here because opening the dialog wrote it, and the
    // refused clean-up must not take it away.
    QVERIFY(QFile::exists(ToolConst::defaultOptionName));
    // This folder lies in the working directory, outside the temporary one, so it is not cleared
    // away by init() and must be removed by hand.
    QDir(QDir::current().filePath("victim")).removeRecursively();
}

// Builds a tree with the awkward cases: hidden entries, a read-only file in a nested folder, and
// links to a folder and to a file outside. All of it must go, but the links have to be removed as
// links, without following them to their targets.
void TestOptions::cleanUpEmptiesTree()
{
    const QString outside = m_dir->filePath("outside/keep.txt");
    QVERIFY(writeFile(outside, "keep"));
    const QString tree = m_dir->filePath("cache");
    QVERIFY(writeFile(tree + "/a.bin", "a"));
    QVERIFY(writeFile(tree + "/.hidden", "h"));
    QVERIFY(writeFile(tree + "/sub/.deeper/ro.txt", "r"));
    QFile(tree + "/sub/.deeper/ro.txt").setPermissions(QFile::ReadOwner);
    QVERIFY(QFile::link(m_dir->filePath("outside"), tree + "/link-to-outside"));
    QVERIFY(QFile::link(outside, tree + "/sub/file-link"));

    AppOptions dialog;
    child<QLineEdit>(&dialog, "cacheDir")->setText(tree);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    child<QToolButton>(&dialog, "deleteCacheDir")->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Delete configuration directory succeed"));
    // The chosen folder itself stays; only its contents are deleted.
    QVERIFY(QFileInfo(tree).isDir());
    // Hidden and System are needed for an honest check: without them leftover dot files, or links
    // whose target is gone, would not be listed and the folder would look empty.
    QCOMPARE(QDir(tree).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot),
             QStringList());
    // The file outside still holds the four bytes of "keep"; a size of 0 would mean it is gone or
    // was emptied through a link.
    QCOMPARE(QFile(outside).size(), 4);
}

// --- Template checks -----------------------------------------------------------------------

void TestOptions::templateCheck_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("line");

    // The placeholder sits inside quotes, so for the parser it is an ordinary string and the
    // template is valid before anything is filled in.
    QTest::newRow("json-valid") << "checkFlashLogResultJSon" << "{\"serial\": \"${serial}\"}"
                                << QMessageBox::Information << "Your log is a valid JSon document"
                                << QString();
    // A bare null is refused although it is a JSON value, and the message carries no line number.
    // The empty last column therefore asks for the exact text.
    QTest::newRow("json-null") << "checkFlashLogResultJSon" << "null" << QMessageBox::Critical
                               << "Your log is NOT a valid JSon document" << QString();
    QTest::newRow("json-break-line-3") << "checkFlashLogResultJSon" << "{\n\"a\": 1,\n\"b\": }\n"
                                       << QMessageBox::Critical
                                       << "Your log is NOT a valid JSon document\n" << "Line 3";
    // The built-in template is XML with unquoted placeholders, no JSON.
    QTest::newRow("default-template-xml") << "checkFlashLogResultXML"
                                          << FMConst::defaultFlashLogResultContent
                                          << QMessageBox::Information
                                          << "Your log is a valid XML document" << QString();
    QTest::newRow("default-template-json") << "checkFlashLogResultJSon"
                                           << FMConst::defaultFlashLogResultContent
                                           << QMessageBox::Critical
                                           << "Your log is NOT a valid JSon document\n"
                                           << "Line 1";
    QTest::newRow("xml-valid") << "checkFlashLogResultXML" << "<result><serial/></result>"
                               << QMessageBox::Information << "Your log is a valid XML document"
                               << QString();
    QTest::newRow("xml-unclosed") << "checkFlashLogResultXML" << "<result>\n<serial>\n</result>\n"
                                  << QMessageBox::Critical
                                  << "Your log is NOT a valid XML document\n" << "Line 3";
}

void TestOptions::templateCheck()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, prefix);
    QFETCH(QString, line);

    AppOptions dialog;
    // The buttons live in the result-file group, usable only while it is on.
    child<QGroupBox>(&dialog, "flashLogResultGroup")->setChecked(true);
    child<QPlainTextEdit>(&dialog, "textEditFlashLogResultContent")->setPlainText(text);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    child<QPushButton>(&dialog, button.toLatin1().constData())->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    const QString shown = answerer.seen().at(0).text;
    QCOMPARE(answerer.seen().at(0).icon, icon);
    if (line.isEmpty())
        QCOMPARE(shown, prefix);
    else
        QVERIFY2(shown.startsWith(prefix) && shown.split('\n').contains(line), qPrintable(shown));
}

void TestOptions::pictures()
{
    AppOptions dialog;
    auto *tabs = child<QTabWidget>(&dialog, "tabOptions");
    // The names follow the order of the tabs and are picked by tab index. The loop runs to the tab
    // count, so a new tab needs a name at the matching place here.
    const char *names[] = {"options-general", "options-tools", "options-log", "options-advanced"};
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        QVERIFY(saveScreenshot(&dialog, QString::fromLatin1(names[tab])));
    }
}

// Supplies a main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestOptions)
#include "tst_gui_options.moc"
