// The command template list, offscreen: the twelve embedded templates in
// their order and with their prefixes, an embedded folder that names no
// category, the user's folder followed through the file system watcher, and
// every embedded template's form and commands accepted as they are inserted.
#include "app/settings/toolconst.h"
#include "core/commands/flashcommand.h"
#include "gui/editor/commandtemplates.h"
#include "gui/widgets/formwidget.h"
#include "gui/editor/templateinsertion.h"
#include "tests/gui/editor/pagehelpers.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace EditorPage;

namespace {

// The index of a text here is its item index in the chooser, which itemData() relies on: item 1 is
// "fastboot reboot" and item 9 the first "[Telephony]" one. The order is not that of the texts, as
// "[L dessert]" stands between "Flash modem" and "PMIC".
const QStringList kEmbedded{
    "fastboot continue",
    "fastboot reboot",
    "Flash Android components with fastboot",
    "Flash FW/OS with Dravo Downloader",
    "Flash firmware with fastboot",
    "Flash modem components with fastboot",
    "[L dessert] Update with OTA package with android service",
    "[L dessert] Update with OTA package with pre-recovery",
    "PMIC NVM update with Dravo Downloader",
    "[Telephony] [L dessert] Modem provisioning (firmware and NVM update)",
    "[Telephony] [L dessert] Modem firmware provisioning ONLY",
    "[Telephony] [L dessert] Modem NVM customization ONLY",
};

// Gives the display texts in item order, so a test can compare the whole list at once or cut the
// embedded part off with mid(13).
QStringList texts(QComboBox *combo)
{
    QStringList result;
    for (int i = 0; i < combo->count(); ++i)
        result << combo->itemText(i);
    return result;
}

// A failed load only logs a warning, since QVERIFY cannot be used in a function that returns a
// value. Callers find the failure by comparing what the getters return.
JsonObject templateAt(const QString &path)
{
    JsonObject object;
    if (!object.loadFile(path))
        qWarning("cannot load %s", qPrintable(path));
    return object;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the test of the same name.
class TestCommandTemplates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void embeddedOrder();
    void itemData();
    void categoryPrefix_data();
    void categoryPrefix();
    void userFolderFollowed();
    void unnamedFilesNotWatched();
    void nameReadAsText_data();
    void nameReadAsText();
    void missingFolderGivesNone();
    void embeddedCommandsCreated_data();
    void embeddedCommandsCreated();
    void gpFlagMask_data();
    void gpFlagMask();
    void androidComponentsErase();
};

// Runs once before the first test, so the pages and forms below are built after the application
// name is set and ToolConst::Init() has run.
void TestCommandTemplates::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    ToolConst::Init();
    ToolConst::setReloadFlashEditorContextEnabled(false);
}

void TestCommandTemplates::embeddedOrder()
{
    // No user folder is set here, so the chooser has to be filled by constructing the page alone.
    FlashEditorWidget page;
    auto *chooser = child<QComboBox>(&page, QStringLiteral("m_pkCommandTemplate"));
    // This program embeds one more file, in a folder that names no category:
    // it comes after every file of the levels above, without prefix.
    QCOMPARE(texts(chooser), QStringList(kEmbedded) << QStringLiteral("Extra embedded"));
    // Twelve from kEmbedded plus "Extra embedded". The same 13 is written out in the tests below
    // as the index of the first user template, so embedding another file means changing it there
    // too.
    QCOMPARE(CommandTemplates::embeddedFiles().size(), 13);
}

// An item carries two values: the template object as a map under Qt::UserRole, and the path of its
// file under Qt::UserRole + 1.
void TestCommandTemplates::itemData()
{
    FlashEditorWidget page;
    auto *chooser = child<QComboBox>(&page, QStringLiteral("m_pkCommandTemplate"));
    QCOMPARE(chooser->itemData(9, Qt::UserRole + 1).toString(),
             QStringLiteral(":/templates/telephony/telephony_mdm_fw_and_nvm_L_dessert.json"));
    // Reading the size of "commands" shows that the nested list survives the conversion to a map,
    // not just the plain name.
    const QVariantMap object = chooser->itemData(1, Qt::UserRole).toMap();
    QCOMPARE(object.value("name").toString(), QStringLiteral("fastboot reboot"));
    QCOMPARE(object.value("commands").toList().size(), 1);
}

// The prefix comes from the folder directly below ":/templates/", with its first letter in upper
// case and the rest in lower case: "MODEM-2" gives "[Modem-2]". Deeper folders do not count, so
// "radio/deep" gives "[Radio]".
void TestCommandTemplates::categoryPrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::newRow("telephony") << ":/templates/telephony/a.json" << "[Telephony] n";
    QTest::newRow("upper-case-folder") << ":/templates/MODEM-2/a.json" << "[Modem-2] n";
    QTest::newRow("nested") << ":/templates/radio/deep/a.json" << "[Radio] n";
    // A folder with an underscore or a leading digit names no category, and its files are listed
    // without a prefix, like those at the top level.
    QTest::newRow("underscore") << ":/templates/test_extra/a.json" << "n";
    QTest::newRow("digit-first") << ":/templates/2g/a.json" << "n";
    QTest::newRow("top-level") << ":/templates/a.json" << "n";
    // A path that does not start with ":/templates/" counts as the user's. The comparison is
    // case-sensitive, so ":/Templates/" in the next row is the user's as well.
    QTest::newRow("user-file") << "/home/u/templates/a.json" << "[User] n";
    QTest::newRow("look-alike") << ":/Templates/telephony/a.json" << "[User] n";
}

// displayText() gets just a path and a name, so the rows need no files behind them.
void TestCommandTemplates::categoryPrefix()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    QCOMPARE(CommandTemplates::displayText(path, QStringLiteral("n")), text);
}

// The folder is set once and then changed from outside without any call to the page. QTRY_COMPARE
// keeps the event loop running until the watcher's signal has led to a refill, where a plain
// QCOMPARE would look too early.
void TestCommandTemplates::userFolderFollowed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The upper-case suffix is deliberate input: ".JSON" has to be accepted like ".json".
    const QString extra = folder.filePath(QStringLiteral("Extra.JSON"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("twin.json")),
                      "{\"name\": \"fastboot reboot\"}"));
    FlashEditorWidget page;
    auto *chooser = child<QComboBox>(&page, QStringLiteral("m_pkCommandTemplate"));
    page.setUserTemplatesFolder(folder.path());
    // A user template may share an embedded one's name.
    QCOMPARE(chooser->itemText(chooser->count() - 1), QStringLiteral("[User] fastboot reboot"));
    // With "twin.json" present this is 13 + 1 = 14, so base - 1 = 13 is the row of the first user
    // template. "Extra.JSON" takes that row when it appears and "twin.json" moves to row 14.
    const int base = chooser->count();

    // "parameters" is not a list here, yet the template is listed: a usable name is enough. As the
    // file did not exist before, the watch on the folder has to report it.
    QVERIFY(writeFile(extra, "{\"name\": \"x\", \"parameters\": 3}"));
    QTRY_COMPARE(chooser->count(), base + 1);
    // By name ignoring case: "Extra.JSON" before "twin.json".
    QCOMPARE(chooser->itemText(base - 1), QStringLiteral("[User] x"));
    QCOMPARE(chooser->itemData(base - 1, Qt::UserRole + 1).toString(), extra);

    // The number of items stays the same on a rewrite, so the wait has to be on the text.
    QVERIFY(writeFile(extra, "{\"name\": \"y\"}"));
    QTRY_COMPARE(chooser->itemText(base - 1), QStringLiteral("[User] y"));

    QVERIFY(QFile::remove(extra));
    QTRY_COMPARE(chooser->count(), base);
    QCOMPARE(chooser->itemText(base - 1), QStringLiteral("[User] fastboot reboot"));
}

// Calls fill() with its own combo box and watcher instead of a page, so the watched files can be
// read and a refill happens at the calls below and at no other time.
void TestCommandTemplates::unnamedFilesNotWatched()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Of these six files just the first qualifies. The others lack a name, do not parse, hold a
    // list at the top level, have another suffix, or lie in a subfolder.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("named.json")), "{\"name\": \"a\"}"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("nameless.json")), "{\"title\": \"b\"}"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("broken.json")), "{\"name\": "));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("list.json")), "[{\"name\": \"c\"}]"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("other.txt")), "{\"name\": \"d\"}"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("sub/deep.json")), "{\"name\": \"e\"}"));
    QComboBox chooser;
    QFileSystemWatcher watcher;
    // A file that no longer loads is dropped from the watch as well.
    const QString stale = folder.filePath(QStringLiteral("stale.json"));
    // Nothing exists at this path, so QFileSystemWatcher does not take it, and it must not turn up
    // in files() below.
    watcher.addPath(stale + QStringLiteral(".gone"));
    QVERIFY(writeFile(stale, "{\"name\": \"s\"}"));
    CommandTemplates::fill(&chooser, watcher, folder.path());
    QCOMPARE(texts(&chooser).mid(13), (QStringList{"[User] a", "[User] s"}));
    QCOMPARE(watcher.files(), (QStringList{folder.filePath("named.json"), stale}));
    // Nothing is connected to this watcher, so the rewrite has no effect until the second fill().
    // That call has to replace the old items rather than append to them, and take the file off the
    // watch.
    QVERIFY(writeFile(stale, "not json"));
    CommandTemplates::fill(&chooser, watcher, folder.path());
    QCOMPARE(watcher.files(), (QStringList{folder.filePath("named.json")}));
    QCOMPARE(texts(&chooser).mid(13), (QStringList{"[User] a"}));
}

// Texts, numbers and booleans are shown as text. Null, a list or an object is no name, and the
// file is then left out of the chooser.
void TestCommandTemplates::nameReadAsText_data()
{
    QTest::addColumn<QByteArray>("name"); // the JSON value of "name"
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("text") << QByteArray("\"x\"") << QStringList{"[User] x"};
    // An empty name is still a name: the item is listed and shows the prefix with its trailing
    // space.
    QTest::newRow("empty text") << QByteArray("\"\"") << QStringList{"[User] "};
    QTest::newRow("integer") << QByteArray("5") << QStringList{"[User] 5"};
    QTest::newRow("negative") << QByteArray("-12") << QStringList{"[User] -12"};
    QTest::newRow("fraction") << QByteArray("2.5") << QStringList{"[User] 2.5"};
    QTest::newRow("true") << QByteArray("true") << QStringList{"[User] true"};
    QTest::newRow("false") << QByteArray("false") << QStringList{"[User] false"};
    QTest::newRow("null") << QByteArray("null") << QStringList();
    QTest::newRow("list") << QByteArray("[\"x\"]") << QStringList();
    QTest::newRow("object") << QByteArray("{\"x\": 1}") << QStringList();
}

void TestCommandTemplates::nameReadAsText()
{
    QFETCH(QByteArray, name);
    QFETCH(QStringList, listed);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("user.json"));
    // The value is spliced in as raw JSON, which is why the rows bring their own quotes: "text"
    // gives {"name": "x", "commands": []}.
    QVERIFY(writeFile(path, "{\"name\": " + name + ", \"commands\": []}"));
    FlashEditorWidget page;
    auto *chooser = child<QComboBox>(&page, QStringLiteral("m_pkCommandTemplate"));
    // Setting the folder fills the chooser before it returns, so the next comparison needs no
    // waiting.
    page.setUserTemplatesFolder(folder.path());
    QCOMPARE(texts(chooser).mid(13), listed);
    // Without a listed template the last item would be an embedded one, and the checks below would
    // look at the wrong file.
    if (listed.isEmpty())
        return;
    // A listed template inserts as any other: its object and its file.
    const int item = chooser->count() - 1;
    QCOMPARE(chooser->itemData(item, Qt::UserRole + 1).toString(), path);
    QVERIFY(chooser->itemData(item, Qt::UserRole).toMap().contains(QStringLiteral("commands")));
}

// The path lies inside a fresh temporary folder, so it cannot exist by chance. The embedded
// templates have to stay listed.
void TestCommandTemplates::missingFolderGivesNone()
{
    QTemporaryDir folder;
    FlashEditorWidget page;
    page.setUserTemplatesFolder(folder.filePath(QStringLiteral("missing")));
    QCOMPARE(child<QComboBox>(&page, QStringLiteral("m_pkCommandTemplate"))->count(), 13);
}

// Makes one row per embedded template, tagged with its file name, so a new template is tested
// without an edit here. The extra file of this program is skipped.
void TestCommandTemplates::embeddedCommandsCreated_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &path : CommandTemplates::embeddedFiles()) {
        if (!path.contains(QLatin1String("test_extra")))
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
    }
}

void TestCommandTemplates::embeddedCommandsCreated()
{
    QFETCH(QString, path);
    const JsonObject object = templateAt(path);
    JsonObjectList parameters;
    JsonObjectList commands;
    // Here just a return of 1 fails, while "commands" on the next line has to return 0 and hold at
    // least one entry.
    QVERIFY(object.getObjectList(QStringLiteral("parameters"), parameters) != 1);
    QCOMPARE(object.getObjectList(QStringLiteral("commands"), commands), 0);
    QVERIFY(!commands.empty());
    FormWidget form;
    QVERIFY(form.setForm(parameters));
    // The form is never edited, so these are its initial answers. They serve below as the set of
    // field ids that a dependency may name.
    const JsonObject answers = form.getFormData();
    const TemplateInsertion::Plan plan = {};
    // Has to exist before the loop, because the lines it captures are the message shown when a
    // command is refused.
    LogCapture log;
    for (const JsonObject &command : commands) {
        // As inserted: every number and boolean turned into text.
        QStringList substituted;
        const JsonObject prepared = TemplateInsertion::prepareCommand(command, plan, substituted);
        QVERIFY2(FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, prepared),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, command));
        // Every dependency names a field of the form.
        QStringList dependencies;
        // The result is ignored on purpose: a command without dependencies leaves the list empty
        // and the loop has nothing to check. The list is declared inside the loop so that ids do
        // not carry over between commands.
        command.getStringList(QStringLiteral("dependencies"), dependencies);
        for (const QString &id : std::as_const(dependencies))
            QVERIFY2(answers.hasValue(id) == 0, qPrintable(id));
    }
}

void TestCommandTemplates::gpFlagMask_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("flag");
    QTest::newRow("fw-os") << ":/templates/flashFwOsWithDravo.json" << "0x80000045";
    QTest::newRow("pmic") << ":/templates/PmicNvmUpdateWithDravo.json" << "0x80000007";
}

// Follows the template's default through the form: the line edit has to show it unchanged under
// its input mask, and the form data has to give back the same text.
void TestCommandTemplates::gpFlagMask()
{
    QFETCH(QString, path);
    QFETCH(QString, flag);
    JsonObjectList parameters;
    QCOMPARE(templateAt(path).getObjectList(QStringLiteral("parameters"), parameters), 0);
    FormWidget form;
    QVERIFY(form.setForm(parameters));
    auto *edit = child<QLineEdit>(&form, QStringLiteral("gpflag"));
    QCOMPARE(edit->text(), flag);
    QString value;
    QCOMPARE(form.getFormData().getString(QStringLiteral("gpflag"), value), 0);
    QCOMPARE(value, flag);
    // The mask keeps the "0x" and takes eight hexadecimal digits only.
    edit->clear();
    // The two "z" are refused and the other four characters move up, so "12zz34" leaves "0x1234".
    // Positions of the mask that stay blank are not part of text().
    QTest::keyClicks(edit, QStringLiteral("12zz34"));
    QCOMPARE(edit->text(), QStringLiteral("0x1234"));
}

// Compares the raw "args" texts of the template, with the ${...} placeholders still in place. The
// order counts too: "system" is erased before it is flashed.
void TestCommandTemplates::androidComponentsErase()
{
    JsonObjectList commands;
    QCOMPARE(templateAt(QStringLiteral(":/templates/flashAndroidComponentsWithFastboot.json"))
                 .getObjectList(QStringLiteral("commands"), commands),
             0);
    QStringList args;
    for (const JsonObject &command : commands) {
        QString text;
        command.getString(QStringLiteral("args"), text);
        args << text;
    }
    // Erases, not flashes of a partition named "erase".
    QCOMPARE(args, (QStringList{"flash boot ${kernel_file}", "flash fastboot ${fastboot_file}",
                                "flash recovery ${recovery_file}", "erase cache", "erase system",
                                "flash system ${system_file}"}));
}

// Supplies main() with a QApplication, which the widgets need. The include after it is required
// because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCommandTemplates)
#include "tst_gui_commandtemplates.moc"
