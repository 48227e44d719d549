// The outside tool registry: its map, the group "Tools" of its INI file, and
// the command kinds it gives user tools in the factory table.
#include "core/commands/adbflashcommand.h"
#include "core/commands/externaltoolmanager.h"
#include "core/commands/flashcommand.h"
#include "core/commands/shellflashcommand.h"
#include "tests/core/commands/commandtesthelpers.h"
#include "tests/support/testfiles.h"

#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Only the id differs between two entries built here, so a test that gets another result for
// another id sees the effect of the factory table and not of the other fields.
JsonObject toolEntry(const QString &tool)
{
    JsonObject json;
    json.setValue(QStringLiteral("tool"), tool);
    json.setValue(QStringLiteral("args"), QStringLiteral("x"));
    json.setValue(QStringLiteral("timeout"), 1000ULL);
    json.setValue(QStringLiteral("retry"), 1ULL);
    json.setValue(QStringLiteral("description"), QStringLiteral("d"));
    return json;
}

} // namespace

// Each test makes its own registry, but the factory table behind FlashCommand's static functions
// is one for the whole process. A test that loads or registers a user tool therefore takes it out
// again before it ends, or the next tests would still find its kind.
class TestExternalToolManager : public QObject
{
    Q_OBJECT

private slots:
    void loadRegistersOnlyUserTools();
    void removeTool();
    void loadKeepsIdsMissingFromTheGroup();
    void saveReplacesTheGroup();
    void saveFailureIsReported();
    void externalTools();
    void readWhileChanged();
    void commandsCreatedWhileToolsChange();
};

void TestExternalToolManager::loadRegistersOnlyUserTools()
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("tools.opt"));
    // adb and popup are among the ids that getInternalTools() lists and flasher1 is not, so one
    // load covers both sides of the rule.
    QVERIFY(
        writeFile(path, "[Tools]\nadb=/opt/sdk/adb\npopup=/bin/popup\nflasher1=/opt/flasher\n"));
    ExternalToolManager registry;
    registry.loadFile(path);
    QCOMPARE(registry.getTool(QStringLiteral("adb")), QStringLiteral("/opt/sdk/adb"));
    QCOMPARE(registry.getTool(QStringLiteral("flasher1")), QStringLiteral("/opt/flasher"));
    // An unknown id gives a null string, which a caller can tell apart from a path that is set but
    // empty.
    QVERIFY(registry.getTool(QStringLiteral("nothing")).isNull());

    // Built-in ids keep their own kinds; only the user tool runs as a shell
    // command.
    const FlashCommandPtr adb = FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_WINDOWS,
                                                                 toolEntry(QStringLiteral("adb")));
    QVERIFY(dynamic_cast<AdbFlashCommand *>(adb.data()));
    const FlashCommandPtr user = FlashCommand::getCommandFromJson(
        FlashTypes::PLATFORM_WINDOWS, toolEntry(QStringLiteral("flasher1")));
    QVERIFY(user);
    QVERIFY(dynamic_cast<ShellFlashCommand *>(user.data()));
    // The cast above would also accept a subclass of ShellFlashCommand, so this one rules out that
    // the user tool got the adb kind.
    QVERIFY(!dynamic_cast<AdbFlashCommand *>(user.data()));
    QCOMPARE(user->getToolId(), QStringLiteral("flasher1"));
    registry.removeTool(QStringLiteral("flasher1"));
}

void TestExternalToolManager::removeTool()
{
    ExternalToolManager registry;
    registry.setTool(QStringLiteral("fastboot"), QStringLiteral("/opt/fastboot"));
    registry.setTool(QStringLiteral("mytool"), QStringLiteral("/opt/mytool"));
    // The user tool gets its kind in the factory table here; the path set above is what the
    // registry itself keeps.
    registry.registerTools();
    QVERIFY(FlashCommand::hasCommandFactory("mytool"));

    registry.removeTool(QStringLiteral("mytool"));
    QVERIFY(registry.getTool(QStringLiteral("mytool")).isNull());
    QVERIFY(!FlashCommand::hasCommandFactory("mytool"));
    // The capture starts after the removal, so the exact comparison below covers just the one
    // error line of this failed look-up.
    LogCapture log;
    QVERIFY(!FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_WINDOWS,
                                              toolEntry(QStringLiteral("mytool"))));
    QCOMPARE(log.texts(LOGLEVEL::ERROR),
             QStringList{QStringLiteral("Cannot create command, unknown tool 'mytool'")});

    // A built-in loses only its path.
    registry.removeTool(QStringLiteral("fastboot"));
    QVERIFY(registry.getTool(QStringLiteral("fastboot")).isNull());
    QVERIFY(FlashCommand::hasCommandFactory("fastboot"));

    // An id that is not there changes nothing, also in the table.
    QVERIFY(
        FlashCommand::addCommandFactory("notregistered", &ShellFlashCommand::createShellCommand));
    // The factory went into the table directly, so the registry has no such id. Removing by name
    // alone would wrongly drop a kind that someone else added.
    registry.removeTool(QStringLiteral("notregistered"));
    QVERIFY(FlashCommand::hasCommandFactory("notregistered"));
    QVERIFY(FlashCommand::removeCommandFactory("notregistered"));
}

// Loading merges into the map. After the second load "one" keeps its path although the file no
// longer names it, while "two" changes from /opt/two to /opt/two-new.
void TestExternalToolManager::loadKeepsIdsMissingFromTheGroup()
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("tools.opt"));
    QVERIFY(writeFile(path, "[Tools]\none=/opt/one\ntwo=/opt/two\n"));
    ExternalToolManager registry;
    registry.loadFile(path);
    QVERIFY(writeFile(path, "[Tools]\ntwo=/opt/two-new\n"));
    registry.loadFile(path);
    QCOMPARE(registry.getTool(QStringLiteral("one")), QStringLiteral("/opt/one"));
    QCOMPARE(registry.getTool(QStringLiteral("two")), QStringLiteral("/opt/two-new"));
    registry.removeTool(QStringLiteral("one"));
    registry.removeTool(QStringLiteral("two"));
}

void TestExternalToolManager::saveReplacesTheGroup()
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("tools.opt"));
    // The first key stands before any group and differs from the id "adb" in capitals; "stale" is
    // in the group but not in the registry, so saving has to drop it.
    QVERIFY(writeFile(path, "ADB=/legacy/adb\n[Tools]\nstale=/old/stale\nadb=/old/adb\n"));
    ExternalToolManager registry;
    registry.setTool(QStringLiteral("adb"), QStringLiteral("/new/adb"));
    // A blank in a key and a comma in a value both need escaping in an INI file: QSettings reads
    // an unquoted comma as a list, and toString() would then lose the path.
    registry.setTool(QStringLiteral("path with blank"), QStringLiteral("/opt/my tools/a,b.sh"));
    QVERIFY(registry.saveFile(path));

    // Reading with QSettings checks the file itself; the registry's own loader could hide an error
    // that saving and loading share.
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Tools"));
    QStringList keys = settings.childKeys();
    keys.sort();
    QCOMPARE(keys, QStringList({"adb", "path with blank"}));
    QCOMPARE(settings.value(QStringLiteral("path with blank")).toString(),
             QStringLiteral("/opt/my tools/a,b.sh"));
    settings.endGroup();
    // Keys outside the group are the caller's business.
    QCOMPARE(settings.value(QStringLiteral("ADB")).toString(), QStringLiteral("/legacy/adb"));

    // What is saved reads back as written.
    ExternalToolManager reread;
    reread.loadFile(path);
    QCOMPARE(reread.getTools(), registry.getTools());
    // Loading gave this id a kind in the shared table, so it has to go; the built-in adb stays
    // there anyway.
    reread.removeTool(QStringLiteral("path with blank"));
}

void TestExternalToolManager::saveFailureIsReported()
{
    ExternalToolManager registry;
    registry.setTool(QStringLiteral("adb"), QStringLiteral("/new/adb"));
    LogCapture log;
    // /dev/null is a device and not a directory, so no file can be created below it, whatever
    // rights the test runs with.
    QVERIFY(!registry.saveFile(QStringLiteral("/dev/null/tools.opt")));
    QCOMPARE(
        log.countContaining(LOGLEVEL::ERROR, QStringLiteral("Cannot save the outside tool paths")),
        1);
}

void TestExternalToolManager::externalTools()
{
    ExternalToolManager registry;
    registry.setTool(QStringLiteral("adb"), QStringLiteral("/a"));
    registry.setTool(QStringLiteral("fastboot"), QStringLiteral("/f"));
    registry.setTool(QStringLiteral("flasher"), QStringLiteral("/x"));
    // Three tools are set and two of them are built-in ids, which leaves only "flasher" here,
    // while getTools() still counts three.
    QCOMPARE(registry.getExternalTools(), (QMap<QString, QString>{{"flasher", "/x"}}));
    QCOMPARE(registry.getTools().size(), 3);
    QCOMPARE(
        ExternalToolManager::getInternalTools(),
        (QSet<QString>{"dravoDownloader", "waitForDevice", "sleep", "popup", "fastboot", "adb"}));
}

void TestExternalToolManager::readWhileChanged()
{
    // Flash threads read paths while the main thread replaces them: a reader
    // sees one whole path or the other, never a torn one.
    ExternalToolManager registry;
    const QString first = QStringLiteral("/opt/first/adb");
    const QString second = QStringLiteral("/opt/a/much/longer/second/path/of/adb");
    // The path must be there before the reader starts, or its first look-up would find none and
    // count as bad.
    registry.setTool(QStringLiteral("adb"), first);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            const QString path = registry.getTool(QStringLiteral("adb"));
            // The two paths differ in length and content, so a mixture of them would equal
            // neither.
            if (path != first && path != second)
                ++bad;
        }
    });
    for (int i = 0; i < 20000; ++i)
        registry.setTool(QStringLiteral("adb"), i % 2 ? first : second);
    done = true;
    // The join comes before the check because a failed QCOMPARE returns at once, and destroying a
    // std::thread that is still joinable ends the process.
    reader.join();
    QCOMPARE(bad.load(), 0);
}

void TestExternalToolManager::commandsCreatedWhileToolsChange()
{
    // A flash file is read in one thread while the options dialog adds and
    // removes user tools in another: the factory table changes under the
    // look-up, and every command of a kind that stays is still created.
    // Every registration writes a debug line; thousands of them say nothing here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // The guard clears the filter also when a check below returns early, so later tests log as
    // usual.
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    ExternalToolManager registry;
    const JsonObject adbEntry = toolEntry(QStringLiteral("adb"));
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::thread reader([&] {
        while (!done) {
            if (!FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_WINDOWS, adbEntry))
                ++missed;
        }
    });
    // Sixteen ids are used in turn, so additions meet both new and known ids. For usertool0, i = 0
    // adds and removes it, i = 16 adds it and leaves it, and i = 48 removes it again.
    for (int i = 0; i < 2000; ++i) {
        const QString id = QStringLiteral("usertool%1").arg(i % 16);
        registry.setTool(id, QStringLiteral("/opt/tools/") + id);
        registry.registerTools();
        if (i % 3 == 0)
            registry.removeTool(id);
    }
    done = true;
    reader.join();
    // keys() returns a list of its own, so removing tools does not disturb the loop. usertool0 is
    // still registered at this point, as its last turn was i = 1984 and 1984 % 3 is 1; the final
    // check thus proves the removal.
    for (const QString &id : registry.getExternalTools().keys())
        registry.removeTool(id);
    // This is checked after the clean-up, so a miss does not leave user tools in the table.
    QCOMPARE(missed.load(), 0);
    QVERIFY(!FlashCommand::hasCommandFactory("usertool0"));
}

QTEST_GUILESS_MAIN(TestExternalToolManager)
#include "tst_externaltoolmanager.moc"
