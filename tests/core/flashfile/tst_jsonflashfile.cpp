/*
 * Checks how JSON flash files are loaded into a FlashFileManager and written back, with Qt Test.
 * Many tests take the fixture valid.json as a tree of QVariants, alter it at a slash-separated
 * path, turn it into JSON again and load that, so a case states only its difference from a file
 * that loads. The outcome is judged by the model's getters, by a dump of the model, by the text
 * written again or by the captured log. The scripted command kind must be registered before the
 * first load, which initTestCase does.
 */
#include "tests/core/flashfile/flashfiletesthelpers.h"

#include "core/commands/shellflashcommand.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/utils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The macro has to expand to a string literal, since it is joined with "/flashfiles" at compile
// time. The folder has no trailing slash, so users add their own, as in "/valid.json".
const QString kFixtureFolder = QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles");

// Reads the fixture from disk on each call, so a test can alter its copy without affecting the
// next one. qFatal ends the whole run because QVERIFY leaves by a plain return, which does not
// compile in a function that returns a value.
QVariantMap loadFixture()
{
    JsonObject object;
    if (!object.loadFile(kFixtureFolder + QStringLiteral("/valid.json")))
        qFatal("the flash file fixture does not load");
    return object.toQVariantMap();
}

// Splits "flash/commands/0/tool" into its steps.
QStringList steps(const QString &path)
{
    // Splitting an empty text would give one empty step, and valueAt would then look for a key
    // named "". With an empty list it returns the root, which is how an empty context in the
    // refusals table stands for the whole file.
    return path.isEmpty() ? QStringList() : path.split(QLatin1Char('/'));
}

// Follows the steps down from the root. A missing key, an index past the end or a step into a
// plain value gives an invalid QVariant, and the walk goes on from there to an invalid result,
// without an error. In "flash/commands/0/tool" the "0" is an index because the value reached by
// then is a list; in a map it would be a key.
QVariant valueAt(const QVariant &root, const QStringList &path)
{
    QVariant current = root;
    for (const QString &step : path) {
        if (current.typeId() == QMetaType::QVariantList)
            current = current.toList().value(step.toInt());
        else
            current = current.toMap().value(step);
    }
    return current;
}

// Sets (or, with `remove`, takes out) the value at `path`.
QVariant changed(const QVariant &node, QStringList path, const QVariant &value, bool remove)
{
    // The path needs at least one step, since takeFirst must not be called on an empty list. It
    // was passed by value, so each level of the recursion shortens its own copy.
    const QString step = path.takeFirst();
    if (node.typeId() == QMetaType::QVariantList) {
        // The change is made in a copy and handed back, so the caller's tree stays as it was. For
        // "flash/commands/1/restrict" the innermost call returns a new command map, the next one a
        // new list holding it at index 1, and so on up to a new root.
        QVariantList list = node.toList();
        // The index must exist already: a list element can be replaced or removed here, but not
        // appended. A step that is not a number reads as 0.
        const int index = step.toInt();
        if (path.isEmpty()) {
            if (remove)
                list.removeAt(index);
            else
                list[index] = value;
        } else {
            list[index] = changed(list.at(index), path, value, remove);
        }
        return list;
    }
    QVariantMap map = node.toMap();
    if (path.isEmpty()) {
        if (remove)
            map.remove(step);
        else
            map.insert(step, value);
    } else {
        // A missing key yields an invalid QVariant, whose toMap() is empty, so missing levels are
        // created on the way down. A plain value in the middle of the path is replaced by a map in
        // the same manner. With `remove` this would add empty parents, so such a path should name
        // parents that exist.
        map.insert(step, changed(map.value(step), path, value, remove));
    }
    return map;
}

// Turns the JSON text of one value into a QVariant. The text is wrapped in an object because a row
// may hold a bare value such as 5 or null: "5" is parsed as {"v":5} and then taken out by its key.
// Malformed text stops the run, as it is a mistake in the table and not a result of the test.
QVariant parsed(const char *json)
{
    JsonObject wrapper;
    if (!wrapper.loadMemory(QByteArray("{\"v\":") + json + "}"))
        qFatal("bad JSON in a test row: %s", json);
    QVariant value;
    wrapper.getValue(QStringLiteral("v"), value);
    return value;
}

// Gives the text the manager writes when its file paths are to be relative to `folder`. QBuffer
// writes straight into the byte array, so the bytes are complete even though the buffer is still
// open at the return.
QByteArray written(const FlashFileManager &file, const QString &folder)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!file.toJson(folder, buffer))
        qFatal("toJson failed");
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot ending in _data
// is not a test: it fills the table for the slot of the same name without the ending, which then
// runs once per row. initTestCase runs once before them. A helper added to this class must stay
// out of the slots section, or it would be run as a test.
class TestJsonFlashFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void readsTheFixture();
    void versionsReadAlike();
    void writeThenReadGivesTheSameModel();
    void writesPathsRelativeToTheFolder_data();
    void writesPathsRelativeToTheFolder();
    void restrictSelectsConfigurations();
    void frameKeysAbsentNullOrGiven_data();
    void frameKeysAbsentNullOrGiven();
    void repeatedArgumentLinesReadAlike();
    void absentParametersAndGroupsAreOnlyNoted();
    void defaultIsTheSmallestIdWhenNoneIsNamed();
    void singleOptionParameterIsWrittenAsValue();
    void saveToFileKeepsTheOldFileOnFailure();
    void deepNestingIsRefused();

private:
    // A member and not a local, because QTemporaryDir deletes its folder when destroyed. The path
    // goes into a data row in one function and is used in another, so a local folder would be gone
    // before the row runs.
    QTemporaryDir m_elsewhere;
};

void TestJsonFlashFile::initTestCase()
{
    // The fixture's commands name the tool "scripted", which the loader can only create once this
    // kind is registered. Without the call, loads of the fixture would fail with the tool reported
    // as not found.
    ScriptedCommand::registerKind();
}

void TestJsonFlashFile::refusals_data()
{
    // Names and types must agree with the QFETCH lines in refusals(), which are matched only at
    // run time. As an empty `value` means removal, a row that wants an empty JSON text has to give
    // the two quotes, "\"\"".
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value"); // JSON text; empty: remove the key
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("context"); // a path into the changed file, or "=" + literal text
    QTest::addColumn<bool>("direct");     // call the reader itself (the dispatch refuses first)

    // `message` is a QString while the other texts are plain literals, because one row composes
    // its message at run time. `direct` defaults to false, so a row goes through the normal
    // loading path unless it says otherwise.
    auto row = [](const char *name, const char *path, const char *value, const QString &message,
                  const char *context, bool direct = false) {
        QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(value) << message
                            << QString::fromLatin1(context) << direct;
    };
    // The message about a missing image names it by its absolute path, which depends on where the
    // test data lies, so the expected text is built from the fixture folder.
    const QString missing =
        QDir(kFixtureFolder).absoluteFilePath(QStringLiteral("img/missing.img"));

    // With flash itself unusable the loader shows the whole file, hence the empty context path.
    // The same goes for build_info, which stands beside flash at the top level.
    row("flash-not-object", "flash", "\"text\"", "Invalid value for flash", "", true);
    row("flash-absent", "flash", "", "flash key not found", "", true);
    row("build-info-not-object", "build_info", "[1]", "Invalid value for build_info", "");
    // A fault in a key directly under flash is shown with the whole flash object as its context.
    // Further down, faults inside a group or a parameter are shown with that entry alone.
    row("osplatform-absent", "flash/osplatform", "", "osplatform key not found", "flash");
    row("osplatform-capitalised", "flash/osplatform", "\"Android\"", "Invalid value for osplatform",
        "flash");
    row("osplatform-object", "flash/osplatform", "{\"a\":1}", "Invalid value for osplatform",
        "flash");
    row("parameters-not-object", "flash/parameters", "\"x\"", "Invalid value for parameters",
        "flash");
    row("groups-not-object", "flash/groups", "5", "Invalid value for groups", "flash");
    row("configurations-not-object", "flash/configurations", "[]",
        "Invalid value for configurations", "flash");
    row("configurations-absent", "flash/configurations", "", "configurations key not found",
        "flash");
    row("configurations-empty", "flash/configurations", "{}", "No configuration found", "flash");
    row("commands-object", "flash/commands", "{\"a\":{}}", "Invalid value for commands", "flash");
    row("commands-element-not-object", "flash/commands/1", "7", "Invalid value for commands",
        "flash");
    row("commands-absent", "flash/commands", "", "commands key not found", "flash");
    row("group-not-object", "flash/groups/modem", "\"x\"", "Invalid value for groups",
        "flash/groups/modem");
    row("group-name-absent", "flash/groups/modem/name", "", "Invalid value for name",
        "flash/groups/modem");
    row("group-name-object", "flash/groups/modem/name", "{}", "Invalid value for name",
        "flash/groups/modem");
    row("group-name-empty", "flash/groups/modem/name", "\"\"", "Empty value for name",
        "flash/groups/modem");
    row("group-description-absent", "flash/groups/modem/description", "",
        "Invalid value for description", "flash/groups/modem");
    row("group-description-empty", "flash/groups/modem/description", "\"\"",
        "Empty value for description", "flash/groups/modem");
    row("parameter-not-object", "flash/parameters/image", "3", "Invalid value for parameters",
        "flash/parameters/image");
    row("parameter-type-absent", "flash/parameters/image/type", "", "Invalid value for type",
        "flash/parameters/image");
    row("parameter-type-unknown", "flash/parameters/image/type", "\"disk\"",
        "Invalid value for type", "flash/parameters/image");
    // An absent name and an empty one are reported with different messages, so the reader has to
    // tell the two cases apart.
    row("parameter-name-absent", "flash/parameters/image/name", "", "Missing value for name",
        "flash/parameters/image");
    row("parameter-name-empty", "flash/parameters/image/name", "\"\"", "Invalid value for name",
        "flash/parameters/image");
    row("parameter-value-empty", "flash/parameters/image/value", "\"\"", "Invalid value for value",
        "flash/parameters/image");
    // The presence of the options key is what counts, not its content: beside a value, even null
    // options are refused.
    row("parameter-value-and-null-options", "flash/parameters/image/options", "null",
        "options and value are mutually exclusive", "flash/parameters/image");
    // Null and an object are refused with another message than the empty text above, although all
    // three concern the same key.
    row("parameter-value-null", "flash/parameters/image/value", "null", "Internal load error (9)",
        "flash/parameters/image");
    row("parameter-value-object", "flash/parameters/image/value", "{\"a\":\"b\"}",
        "Internal load error (9)", "flash/parameters/image");
    row("parameter-description-absent", "flash/parameters/image/description", "",
        "Invalid value for description", "flash/parameters/image");
    row("parameter-description-empty", "flash/parameters/image/description", "\"\"",
        "Invalid value for description", "flash/parameters/image");
    row("parameter-options-not-object", "flash/parameters/variant/options", "\"x\"",
        "Invalid value for options", "flash/parameters/variant");
    row("parameter-neither-value-nor-options", "flash/parameters/variant/options", "",
        "Missing options and value in a parameter", "flash/parameters/variant");
    row("parameter-options-empty", "flash/parameters/variant/options", "{}",
        "Missing values in options", "flash/parameters/variant");
    // The context logged here is an empty object and not the offending text, so it cannot be
    // looked up in the file. The "=" form states it literally.
    row("option-not-object", "flash/parameters/variant/options/a", "\"x\"",
        "Invalid value for options", "={}");
    row("option-value-absent", "flash/parameters/variant/options/a/value", "",
        "Invalid value for value", "flash/parameters/variant/options/a");
    row("option-value-empty", "flash/parameters/variant/options/a/value", "\"\"",
        "Invalid value for value", "flash/parameters/variant/options/a");
    row("option-description-absent", "flash/parameters/variant/options/b/description", "",
        "Invalid value for description", "flash/parameters/variant/options/b");
    row("configuration-not-object", "flash/configurations/os", "\"x\"",
        "Invalid value for configurations", "flash/configurations/os");
    row("configuration-name-absent", "flash/configurations/os/name", "", "Invalid value for name",
        "flash/configurations/os");
    row("configuration-description-not-text", "flash/configurations/fw/description", "{\"a\":1}",
        "Invalid value for description", "flash/configurations/fw");
    row("configuration-brief-not-text", "flash/configurations/fw/brief", "[1,2]",
        "Invalid value for brief", "flash/configurations/fw");
    row("start-state-absent", "flash/configurations/os/startState", "",
        "Start state not found in configuration", "flash/configurations/os");
    row("start-state-unknown", "flash/configurations/os/startState", "\"bootloader\"",
        "Invalid start state value value in configuration", "flash/configurations/os");
    row("start-state-capitalised", "flash/configurations/os/startState", "\"POS\"",
        "Invalid start state value value in configuration", "flash/configurations/os");
    row("default-not-boolean", "flash/configurations/fw/default", "1", "Invalid value for default",
        "flash/configurations/fw");
    // The fixture already marks fw as the default, so one more true on os makes two. The clash
    // belongs to neither configuration alone, so the context is the object that holds them both.
    row("two-defaults", "flash/configurations/os/default", "true",
        "Too many default configurations", "flash/configurations");
    row("configuration-parameters-not-object", "flash/configurations/fw/parameters", "\"a\"",
        "Invalid value for parameters", "flash/configurations/fw");
    // The image parameter has a single value and leaves nothing to choose, so a configuration may
    // not name it at all, not even with the empty text that getValueId() returns for it.
    row("configuration-names-single-value-parameter", "flash/configurations/fw/parameters/image",
        "\"\"", "Invalid parameter key image", "flash/configurations/fw/parameters");
    row("configuration-names-undefined-parameter", "flash/configurations/os/parameters/nothing",
        "\"a\"", "Invalid parameter key nothing", "flash/configurations/os/parameters");
    row("configuration-names-unknown-option", "flash/configurations/fw/parameters/variant", "\"c\"",
        "Invalid parameter value 'c' for variant", "flash/configurations/fw/parameters");
    // The parameter entry is accepted as such, and the missing file is reported for the
    // configuration that uses it. That is why the context is fw and not the parameter.
    row("value-with-error", "flash/parameters/image/value", "\"img/missing.img\"",
        QStringLiteral("Invalid parameter image : ") + missing + QStringLiteral(" not found"),
        "flash/configurations/fw");
    row("groups-state-not-object", "flash/configurations/fw/groupsState", "true",
        "Invalid value for groupsState", "flash/configurations/fw");
    row("groups-state-unknown-group", "flash/configurations/fw/groupsState/radio", "true",
        "Invalid group key radio", "flash/configurations/fw/groupsState");
    row("groups-state-not-boolean", "flash/configurations/fw/groupsState/modem", "[1]",
        "Invalid group value modem", "flash/configurations/fw/groupsState");
    row("restrict-number", "flash/commands/0/restrict", "5", "Invalid value for restrict",
        "flash/commands/0");
    row("restrict-object", "flash/commands/0/restrict", "{\"fw\":1}", "Invalid value for restrict",
        "flash/commands/0");
    row("group-list", "flash/commands/2/group", "[\"modem\",\"x\"]", "Invalid value for group",
        "flash/commands/2");
    row("group-undefined", "flash/commands/2/group", "\"radio\"", "Group Id not defined radio",
        "flash/commands/2");
    row("tool-not-text", "flash/commands/0/tool", "{\"x\":1}", "Invalid tool value in command",
        "flash/commands/0");
    row("tool-absent", "flash/commands/0/tool", "", "No tool set in command", "flash/commands/0");
    row("tool-unknown", "flash/commands/0/tool", "\"nosuchtool\"",
        "Tool nosuchtool not found or invalid tool configuration", "flash/commands/0");
    // Removing the name makes the scripted command's creator refuse. The loader reports that with
    // the same text as for an unknown tool, so the message does not tell the two apart.
    row("creator-refuses", "flash/commands/0/name", "",
        "Tool scripted not found or invalid tool configuration", "flash/commands/0");
    row("restrict-unknown-configuration", "flash/commands/3/restrict", "[\"os\",\"x\"]",
        "No configuration found with x key", "flash/commands/3");
    // The number is not refused for its type. It is read as the text "7" and then fails like any
    // other id that no configuration has.
    row("restrict-lists-a-number", "flash/commands/3/restrict", "[\"os\",7]",
        "No configuration found with 7 key", "flash/commands/3");
    // The command is built without complaint; its placeholder is only found to be unknown when the
    // configuration is checked against its parameters, so the context is the whole flash object.
    row("configuration-check-fails", "flash/commands/1/args", "\"oem ${undefined}\"",
        "Parameter key 'undefined' not found in configuration 'fw'", "flash");
}

void TestJsonFlashFile::refusals()
{
    QFETCH(QString, path);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QFETCH(QString, context);
    QFETCH(bool, direct);

    // An empty `value` both skips the parsing and sets the remove flag. The pointer given to
    // parsed() belongs to the temporary from toUtf8(), which lives until the end of this full
    // expression and so outlasts the call.
    const QVariant changedFile =
        changed(loadFixture(), steps(path),
                value.isEmpty() ? QVariant() : parsed(value.toUtf8().constData()), value.isEmpty());
    JsonObject root = JsonObject::fromQVariant(changedFile);
    QByteArray bytes;
    {
        // The inner block closes the buffer before the bytes are used. They serve the rows that go
        // through loadFromMemory; a direct row hands `root` itself to the reader and gives the
        // version as a separate text.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(root.saveToDevice(buffer));
    }

    // Set up before the load, so that the lines logged by the load are captured. The checks below
    // rely on their order as well as on their text.
    LogCapture log;
    QSharedPointer<FlashFileManager> file;
    if (direct)
        file = FlashFileManager::loaderV2p0(kFixtureFolder, root, QStringLiteral("2.1"));
    else
        file = FlashFileManager::loadFromMemory(kFixtureFolder, bytes);
    QVERIFY(file.isNull());

    // The refusal is the ERROR line right before "In context:"; the context's
    // first line follows it.
    const QList<LogLine> lines = log.entries();
    // Stays at -1 if the marker never appears. The first marker is taken, so later ones would not
    // shift the check.
    qsizetype contextAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).level == LOGLEVEL::DEBUG &&
            lines.at(i).text == QLatin1String("In context:")) {
            contextAt = i;
            break;
        }
    }
    // Greater than 0 and not just found: the lines before the marker are needed too, since the
    // next check reads index contextAt - 1. On failure the whole log is printed, as the marker
    // alone would say little.
    QVERIFY2(contextAt > 0, qPrintable(log.allTexts().join(QLatin1Char('\n'))));
    QCOMPARE(lines.at(contextAt - 1).level, LOGLEVEL::ERROR);
    QCOMPARE(lines.at(contextAt - 1).text, message);
    QVERIFY(contextAt + 1 < lines.size());
    // The context is looked up in the changed file, because the log shows what was read. In the
    // row parameter-type-absent, for example, it is the image object already without its type.
    // Text after a "=" is compared as it stands.
    const QString expectedContext = context.startsWith(QLatin1Char('='))
                                        ? context.mid(1)
                                        : compactJson(valueAt(changedFile, steps(context)));
    QCOMPARE(lines.at(contextAt + 1).level, LOGLEVEL::DEBUG);
    QCOMPARE(lines.at(contextAt + 1).text, QStringLiteral("    ") + expectedContext);
    // A refused file must not be reported as parsed anywhere in the log, neither before nor after
    // the error.
    QVERIFY(!log.mentions(QStringLiteral("Json Flash file parsed")));
}

void TestJsonFlashFile::readsTheFixture()
{
    LogCapture log;
    const QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(kFixtureFolder + QStringLiteral("/valid.json"));
    QVERIFY(file);
    QVERIFY(log.texts(LOGLEVEL::DEBUG)
                .contains(QStringLiteral("Json Flash file parsed (") + kFixtureFolder +
                          QLatin1Char(')')));
    QCOMPARE(file->getPlatform(), FlashTypes::PLATFORM_ANDROID);
    QCOMPARE(file->getBuildProperties().value(QStringLiteral("build")).toString(),
             QStringLiteral("1234"));
    QCOMPARE(file->getCommandList().size(), std::size_t(4));

    const FlashConfigurationPtr fw = file->getConfiguration(QStringLiteral("fw"));
    const FlashConfigurationPtr os = file->getConfiguration(QStringLiteral("os"));
    QVERIFY(fw && os);
    QCOMPARE(file->getDefaultConfiguration(), fw);
    QCOMPARE(fw->getStartState(), FlashTypes::POS);
    QCOMPARE(os->getStartState(), FlashTypes::MOS);
    QCOMPARE(fw->getBrief(), QStringLiteral("all"));
    // An empty text compares equal to QString() too, so this holds for a description that is
    // absent as well as for one that is empty.
    QCOMPARE(os->getDescription(), QString());

    // Slots run parallel to the command list.
    QCOMPARE(fw->getSlotCount(), 4u);
    QCOMPARE(os->getSlotCount(), 4u);
    const auto &commands = file->getCommandList();
    QCOMPARE(fw->getCommand(0), commands[0]);
    QCOMPARE(fw->getCommand(2), commands[2]);
    // fw does not run the last command and os does not run the modem one. Their slots hold null
    // pointers and are not closed up, so index 3 means the same command in both configurations.
    // Code that walks a configuration has to expect nulls.
    QVERIFY(fw->getCommand(3).isNull());
    QVERIFY(os->getCommand(2).isNull());
    QCOMPARE(os->getCommand(3), commands[3]);

    // The single-value file parameter is absolute against the file's folder;
    // the options parameter takes each configuration's choice.
    const QString image = QDir(kFixtureFolder).absoluteFilePath(QStringLiteral("img/boot.img"));
    QCOMPARE(fw->getParameters().at(QStringLiteral("image"))->getValue(), image);
    QCOMPARE(fw->getParameters().at(QStringLiteral("image"))->getValueId(), QString());
    QCOMPARE(fw->getParameters().at(QStringLiteral("variant"))->getValue(),
             QStringLiteral("alpha"));
    QCOMPARE(os->getParameters().at(QStringLiteral("variant"))->getValueId(), QStringLiteral("b"));
    // A single value is kept as the one entry of the options as well, so the same absolute path is
    // found both here and through the configuration.
    QCOMPARE(file->getParameter(QStringLiteral("image")).options.first().value, image);

    // Groups: the command knows its group, the group its command, and the
    // default configuration's defaults are applied.
    const QSharedPointer<FlashGroup> modem = file->getGroups().at(QStringLiteral("modem"));
    QCOMPARE(commands[2]->getGroup(), QStringLiteral("modem"));
    QVERIFY(modem->getCommands().count(commands[2]));
    // The two configurations differ in their default for this group, off in fw and on in os. The
    // group's state therefore tells whose defaults were applied, here those of fw.
    QVERIFY(!modem->isEnabled());
    QVERIFY(fw->getGroups().at(QStringLiteral("modem")).group == modem);
    QCOMPARE(os->getGroups().at(QStringLiteral("modem")).defaultState, true);
}

void TestJsonFlashFile::versionsReadAlike()
{
    // Only the version text is altered, so a difference between the two dumps could come from
    // nothing but the version.
    QVariant file20 = changed(loadFixture(), steps(QStringLiteral("flash/version")),
                              QStringLiteral("2.0"), false);
    const QSharedPointer<FlashFileManager> older =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariant(file20));
    const QSharedPointer<FlashFileManager> newer =
        FlashFileManager::loadFromFile(kFixtureFolder + QStringLiteral("/valid.json"));
    QVERIFY(older && newer);
    QCOMPARE(dumpModel(*older), dumpModel(*newer));
    JsonObject flash;
    // getObject returns 0 on success. The file read as 2.0 is written as 2.1: the writer puts its
    // own version and does not keep the one that was read.
    QCOMPARE(older->toJson(kFixtureFolder).getObject(QStringLiteral("flash"), flash), 0);
    QString version;
    flash.getString(QStringLiteral("version"), version);
    QCOMPARE(version, QStringLiteral("2.1"));
}

void TestJsonFlashFile::writeThenReadGivesTheSameModel()
{
    const QSharedPointer<FlashFileManager> first =
        FlashFileManager::loadFromFile(kFixtureFolder + QStringLiteral("/valid.json"));
    QVERIFY(first);
    const QByteArray bytes = written(*first, kFixtureFolder);
    const QSharedPointer<FlashFileManager> second =
        FlashFileManager::loadFromMemory(kFixtureFolder, bytes);
    QVERIFY(second);
    QCOMPARE(dumpModel(*second), dumpModel(*first));
    // Written again, the text is the same: nothing drifts from save to save.
    QCOMPARE(written(*second, kFixtureFolder), bytes);

    // The frame keys as written: a command of every configuration has
    // "restrict" null, the others list theirs.
    JsonObject root;
    QVERIFY(root.loadMemory(bytes));
    const QVariantList commands =
        valueAt(root.toQVariantMap(), steps(QStringLiteral("flash/commands"))).toList();
    QCOMPARE(commands.size(), 4);
    QVERIFY(commands.at(0).toMap().contains(QStringLiteral("restrict")));
    // value() gives an invalid QVariant for a missing key too, so this check means "written as
    // null" only together with the contains() check before it.
    QVERIFY(!commands.at(0).toMap().value(QStringLiteral("restrict")).isValid());
    QCOMPARE(commands.at(2).toMap().value(QStringLiteral("restrict")).toStringList(),
             QStringList{"fw"});
    QCOMPARE(commands.at(2).toMap().value(QStringLiteral("group")).toString(),
             QStringLiteral("modem"));
    QVERIFY(!commands.at(0).toMap().contains(QStringLiteral("group")));
}

void TestJsonFlashFile::writesPathsRelativeToTheFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    const QString fixture = QDir(kFixtureFolder).absolutePath();
    // Each row names the same image as seen from another folder. The fixture folder ends in
    // "flashfiles", so from its parent the path is "flashfiles/img/boot.img", while from its own
    // "img" folder it is just "boot.img".
    QTest::newRow("file-folder") << fixture << QStringLiteral("img/boot.img");
    QTest::newRow("parent-folder")
        << QFileInfo(fixture).absolutePath()
        << QFileInfo(fixture).fileName() + QStringLiteral("/img/boot.img");
    QTest::newRow("subfolder") << fixture + QStringLiteral("/img") << QStringLiteral("boot.img");
    const QString elsewhere = m_elsewhere.path();
    // The place of the temporary folder is known only at run time, so QDir works out the expected
    // path. The test checks separately that it starts with "../", to be sure this row does cover a
    // path that leads out of the folder.
    QTest::newRow("other-folder") << elsewhere
                                  << QDir(elsewhere).relativeFilePath(
                                         fixture + QStringLiteral("/img/boot.img"));
    // Without a folder there is nothing to be relative to, and the absolute path is written.
    QTest::newRow("no-folder") << QString() << fixture + QStringLiteral("/img/boot.img");
}

void TestJsonFlashFile::writesPathsRelativeToTheFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    const QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(kFixtureFolder + QStringLiteral("/valid.json"));
    QVERIFY(file);
    const QVariantMap root = file->toJson(folder).toQVariantMap();
    QCOMPARE(valueAt(root, steps(QStringLiteral("flash/parameters/image/value"))).toString(),
             expected);
    // The tag is a plain char pointer. Making one side a QByteArray compares the texts and not the
    // addresses.
    if (QTest::currentDataTag() == QByteArray("other-folder"))
        QVERIFY(expected.startsWith(QLatin1String("../")));
    // Temporary file names and texts are no paths and stay as they are.
    QCOMPARE(valueAt(root, steps(QStringLiteral("flash/parameters/scratch/value"))).toString(),
             QStringLiteral("scratch.bin"));

    // Read back from that folder, the path names the same file.
    if (!folder.isEmpty()) {
        // Left out for the empty folder, which gives the loader no base to resolve paths against.
        const QSharedPointer<FlashFileManager> again =
            FlashFileManager::loadFromJson(folder, JsonObject::fromQVariantMap(root));
        QVERIFY(again);
        // A path such as "../x" joined to its folder may keep the dots in the middle. cleanPath
        // folds them away, so that the comparison is about the file and not the spelling.
        QCOMPARE(QDir::cleanPath(again->getDefaultConfiguration()
                                     ->getParameters()
                                     .at(QStringLiteral("image"))
                                     ->getValue()),
                 QDir(kFixtureFolder).absoluteFilePath(QStringLiteral("img/boot.img")));
    }
}

void TestJsonFlashFile::restrictSelectsConfigurations()
{
    QVariant file = loadFixture();
    // An empty list is a restriction to no configuration, which is the opposite of null or an
    // absent key, where the command runs in all of them.
    file = changed(file, steps(QStringLiteral("flash/commands/1/restrict")), QVariantList(), false);
    const QSharedPointer<FlashFileManager> loaded =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariant(file));
    QVERIFY(loaded);
    // The command with an empty list is not part of the file at all.
    QCOMPARE(loaded->getCommandList().size(), std::size_t(3));
    QStringList names;
    // The cast is unchecked and is valid only because the commands in the fixture are scripted
    // ones. With a command of another tool in the fixture, this loop would need dynamic_cast.
    for (const FlashCommandPtr &command : loaded->getCommandList())
        names << static_cast<ScriptedCommand *>(command.data())->name();
    QCOMPARE(names, (QStringList{"boot", "modem", "reboot"}));
    const FlashConfigurationPtr fw = loaded->getConfiguration(QStringLiteral("fw"));
    const FlashConfigurationPtr os = loaded->getConfiguration(QStringLiteral("os"));
    // getCommandsCount leaves out empty slots, getSlotCount includes them: of the three commands
    // left, each configuration runs two and has a null in its third slot.
    QCOMPARE(fw->getCommandsCount(), 2u); // boot (restrict null), modem
    QCOMPARE(os->getCommandsCount(), 2u); // boot, reboot
    QCOMPARE(fw->getSlotCount(), 3u);

    // A command that no configuration runs is written with an empty list.
    loaded->getConfiguration(QStringLiteral("os"))->setCommand(2, FlashCommandPtr());
    // Slot 2 held the reboot command, which os alone ran, so after clearing it no configuration
    // has it. Written as null it would run everywhere on the next load; the empty list keeps it
    // unused.
    const QVariantMap root = loaded->toJson(kFixtureFolder).toQVariantMap();
    QCOMPARE(valueAt(root, steps(QStringLiteral("flash/commands/2/restrict"))).toList(),
             QVariantList());
}

// "restrict" and "group" of the fixture's modem command (restricted to fw, in
// the group modem): absent and null (JSON null, or a null text where the
// content comes from elsewhere) mean no restriction and no group; a single text
// restricts as a list of one.
void TestJsonFlashFile::frameKeysAbsentNullOrGiven_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("fw");
    QTest::addColumn<QStringList>("os");
    QTest::addColumn<QString>("group");

    // Names appear in file order. fw runs `both` when the modem command is open to it and `fwOnly`
    // when it is not; os runs `osAll` or `osOnly` in the same way.
    const QStringList both{"boot", "variant", "modem"};
    const QStringList osAll{"boot", "variant", "modem", "reboot"};
    const QStringList fwOnly{"boot", "variant"};
    const QStringList osOnly{"boot", "variant", "reboot"};
    const QString modem = QStringLiteral("modem");
    const auto row = [](const char *name, const char *key, bool remove, const QVariant &value,
                        const QStringList &fw, const QStringList &os, const QString &group) {
        QTest::newRow(name) << QString::fromLatin1(key) << remove << value << fw << os << group;
    };
    // With `remove` set the value is not used, so an empty one is given. Lifting the restriction
    // adds the modem command to os, while fw runs what it ran before.
    row("restrict absent", "restrict", true, {}, both, osAll, modem);
    row("restrict null", "restrict", false, parsed("null"), both, osAll, modem);
    // This is a valid QVariant that holds a null QString, unlike the JSON null of the row above.
    // It can reach the loader because the test passes a tree and no text.
    row("restrict a null text", "restrict", false, QVariant(QString()), both, osAll, modem);
    row("restrict a text", "restrict", false, parsed(R"("os")"), fwOnly, osAll, modem);
    // An id listed twice must not add the command twice: osAll holds "modem" once.
    row("restrict repeats an id", "restrict", false, parsed(R"(["os","os"])"), fwOnly, osAll,
        modem);
    row("restrict names both", "restrict", false, parsed(R"(["os","fw"])"), both, osAll, modem);
    // The group rows leave the restriction to fw in place, so the commands run are those of the
    // untouched fixture and only the group changes.
    row("group absent", "group", true, {}, both, osOnly, QString());
    row("group null", "group", false, parsed("null"), both, osOnly, QString());
    row("group a null text", "group", false, QVariant(QString()), both, osOnly, QString());
    row("group empty", "group", false, parsed(R"("")"), both, osOnly, QString());
}

void TestJsonFlashFile::frameKeysAbsentNullOrGiven()
{
    QFETCH(QString, key);
    QFETCH(bool, remove);
    QFETCH(QVariant, value);
    QFETCH(QStringList, fw);
    QFETCH(QStringList, os);
    QFETCH(QString, group);

    const QVariant file =
        changed(loadFixture(), steps(QStringLiteral("flash/commands/2/") + key), value, remove);
    // Guards the table itself: a null value must leave the key in place, or the rows for null
    // would only repeat those for an absent key.
    QCOMPARE(valueAt(file, steps(QStringLiteral("flash/commands/2"))).toMap().contains(key),
             !remove);
    const QSharedPointer<FlashFileManager> loaded =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariant(file));
    QVERIFY(loaded);
    // getCommands() includes the empty slots, so nulls are skipped. The unchecked cast relies on
    // scripted commands, as in restrictSelectsConfigurations.
    const auto names = [](const FlashConfigurationPtr &configuration) {
        QStringList names;
        for (const FlashCommandPtr &command : configuration->getCommands()) {
            if (command)
                names << static_cast<ScriptedCommand *>(command.data())->name();
        }
        return names;
    };
    QCOMPARE(names(loaded->getConfiguration(QStringLiteral("fw"))), fw);
    QCOMPARE(names(loaded->getConfiguration(QStringLiteral("os"))), os);
    // No row takes a command out of the file, so index 2 is still the modem command. It is looked
    // up in the model's list because in fw its slot may be empty.
    const FlashCommandPtr command = loaded->getCommandList().at(2);
    QCOMPARE(command->getGroup(), group);
    // Both directions of the link must agree: a command without a group must also be missing from
    // the group's own set.
    QCOMPARE(loaded->getGroups().at(QStringLiteral("modem"))->getCommands().count(command),
             std::size_t(group.isEmpty() ? 0 : 1));
}

// Commands made from the same argument line share its words; each command
// still holds the words and placeholder names of its own line, also when a
// file names more lines than are kept shared and repeats them far apart.
void TestJsonFlashFile::repeatedArgumentLinesReadAlike()
{
    // 1500 different lines, gone through twice, make 3000 commands. A line comes back only after
    // 1499 others, so a limited store of shared lines is likely to have dropped it by then.
    constexpr int kLines = 1500;
    QVariantMap parameters;
    for (int p = 0; p < 5; ++p) {
        parameters.insert(QStringLiteral("p%1").arg(p),
                          QVariantMap{{"type", "string"},
                                      {"name", QStringLiteral("P%1").arg(p)},
                                      {"value", QStringLiteral("v%1").arg(p)},
                                      {"description", QStringLiteral("Value %1").arg(p)}});
    }
    // Each i gives a line of its own through the part number, while the parameter and the quoted
    // text repeat. For i = 8, 8 % 5 is 3 and 8 % 7 is 1, so the line reads: flash part8 ${p3} "a
    // b1" ${serial}. The quoted part contains a space, so the line is more than a plain split at
    // spaces.
    const auto line = [](int i) {
        return QStringLiteral("flash part%1 ${p%2} \"a b%3\" ${serial}")
            .arg(i)
            .arg(i % 5)
            .arg(i % 7);
    };
    QVariantList commands;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kLines; ++i)
            commands << QVariantMap{{"tool", "fastboot"},
                                    {"args", line(i)},
                                    {"timeout", 1000ULL},
                                    {"retry", 1ULL},
                                    {"description", QStringLiteral("Command %1").arg(i)}};
    }
    QVariantMap file = loadFixture();
    QVariantMap flash = file.value("flash").toMap();
    flash.insert("parameters", parameters);
    flash.remove("groups");
    // The fixture's configurations choose among parameters and groups that are gone now and would
    // be refused. This one names neither, and as the only one it is also the default.
    flash.insert("configurations",
                 QVariantMap{{"only", QVariantMap{{"name", "Only"}, {"startState", "pos"}}}});
    flash.insert("commands", commands);
    file.insert("flash", flash);

    const QSharedPointer<FlashFileManager> loaded =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariantMap(file));
    QVERIFY(loaded);
    QCOMPARE(loaded->getCommandList().size(), std::size_t(2 * kLines));
    for (std::size_t k = 0; k < loaded->getCommandList().size(); ++k) {
        // These commands come from the fastboot tool and not from the scripted kind, so they are
        // read through the shell command type. A wrong type gives null, which the next check
        // catches.
        const auto *command =
            dynamic_cast<ShellFlashCommand const *>(loaded->getCommandList().at(k).data());
        QVERIFY(command);
        const QString text = line(int(k % kLines));
        QCOMPARE(command->getArguments(), Utils::splitArguments(text));
        std::set<QString> keys;
        FlashCommand::addParameterKeys(text, keys);
        QCOMPARE(command->getParameterKeys(), keys);
    }
}

void TestJsonFlashFile::absentParametersAndGroupsAreOnlyNoted()
{
    QVariant file = loadFixture();
    // The configurations' own parameters and groupsState have to go as well, since they would name
    // keys that no longer exist and be refused. The commands are replaced too, as the modem
    // command names a group.
    file = changed(file, steps(QStringLiteral("flash/parameters")), {}, true);
    file = changed(file, steps(QStringLiteral("flash/groups")), {}, true);
    file = changed(file, steps(QStringLiteral("flash/configurations/fw/parameters")), {}, true);
    file = changed(file, steps(QStringLiteral("flash/configurations/os/parameters")), {}, true);
    file = changed(file, steps(QStringLiteral("flash/configurations/fw/groupsState")), {}, true);
    file = changed(file, steps(QStringLiteral("flash/configurations/os/groupsState")), {}, true);
    QVariantList commands;
    // These four placeholders are accepted although the file defines no parameters, whereas an
    // unknown one is refused, as the row configuration-check-fails shows.
    commands << parsed("{\"tool\":\"scripted\",\"name\":\"only\",\"args\":\"-s ${serial} ${port} "
                       "${soc_sn} ${os_serial}\"}");
    file = changed(file, steps(QStringLiteral("flash/commands")), commands, false);

    LogCapture log;
    const QSharedPointer<FlashFileManager> loaded =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariant(file));
    QVERIFY(loaded);
    // A missing section is logged at debug level only, so the error list has to stay empty.
    const QStringList debug = log.texts(LOGLEVEL::DEBUG);
    QVERIFY(debug.contains(QStringLiteral("parameters key not found")));
    QVERIFY(debug.contains(QStringLiteral("groups key not found")));
    QVERIFY(log.texts(LOGLEVEL::ERROR).isEmpty());
    QVERIFY(loaded->getParametersList().empty());
    QVERIFY(loaded->getGroups().empty());
}

void TestJsonFlashFile::defaultIsTheSmallestIdWhenNoneIsNamed()
{
    QVariant file = loadFixture();
    // fw loses its mark and os gets the text "false", which is accepted as a boolean, while the
    // number 1 is refused in the row default-not-boolean. With no default named, "fw" is taken
    // because it sorts before "os".
    file = changed(file, steps(QStringLiteral("flash/configurations/fw/default")), {}, true);
    file = changed(file, steps(QStringLiteral("flash/configurations/os/default")),
                   QStringLiteral("false"), false);
    const QSharedPointer<FlashFileManager> loaded =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariant(file));
    QVERIFY(loaded);
    QCOMPARE(loaded->getDefaultConfiguration()->getID(), QStringLiteral("fw"));

    // With "os" as the default, its group defaults are the ones applied.
    file = changed(file, steps(QStringLiteral("flash/configurations/os/default")), true, false);
    // The tree still lacks the mark on fw, so os is the only default. Set on the unchanged
    // fixture, the same value would be refused as a second default.
    const QSharedPointer<FlashFileManager> second =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariant(file));
    QVERIFY(second);
    QCOMPARE(second->getDefaultConfiguration()->getID(), QStringLiteral("os"));
    QVERIFY(second->getGroups().at(QStringLiteral("modem"))->isEnabled());
}

void TestJsonFlashFile::singleOptionParameterIsWrittenAsValue()
{
    QVariant file = loadFixture();
    // os had chosen option b, so its choice has to move to "a" too, or the load would be refused
    // for an unknown option.
    file = changed(file, steps(QStringLiteral("flash/parameters/variant/options/b")), {}, true);
    file = changed(file, steps(QStringLiteral("flash/configurations/os/parameters/variant")),
                   QStringLiteral("a"), false);
    // A capitalised type is accepted.
    file = changed(file, steps(QStringLiteral("flash/parameters/variant/type")),
                   QStringLiteral("STRING"), false);
    const QSharedPointer<FlashFileManager> loaded =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariant(file));
    QVERIFY(loaded);
    // Parameter types are read without regard to case. The platform and the start state are not:
    // their capitalised forms are refused in the table above.
    QCOMPARE(loaded->getParameter(QStringLiteral("variant")).type, FlashTypes::PARAM_STRING);
    // Both configurations share the one value object of the single option.
    QCOMPARE(loaded->getConfiguration(QStringLiteral("os"))
                 ->getParameters()
                 .at(QStringLiteral("variant")),
             loaded->getConfiguration(QStringLiteral("fw"))
                 ->getParameters()
                 .at(QStringLiteral("variant")));

    const QVariantMap root = loaded->toJson(kFixtureFolder).toQVariantMap();
    const QVariantMap variant =
        valueAt(root, steps(QStringLiteral("flash/parameters/variant"))).toMap();
    // With one option left there is nothing to choose, so the writer uses the short form: the
    // option's value and description move up to the parameter, and the option's id is not kept.
    // The configurations must then not name the parameter, as that would be refused on loading, so
    // their parameters are written empty.
    QCOMPARE(variant.value(QStringLiteral("value")).toString(), QStringLiteral("alpha"));
    QCOMPARE(variant.value(QStringLiteral("description")).toString(),
             QStringLiteral("Alpha build"));
    QVERIFY(!variant.contains(QStringLiteral("options")));
    QVERIFY(valueAt(root, steps(QStringLiteral("flash/configurations/fw/parameters")))
                .toMap()
                .isEmpty());

    // Read again, the single option is a single value with the empty key.
    const QSharedPointer<FlashFileManager> again =
        FlashFileManager::loadFromJson(kFixtureFolder, JsonObject::fromQVariantMap(root));
    QVERIFY(again);
    QCOMPARE(again->getDefaultConfiguration()
                 ->getParameters()
                 .at(QStringLiteral("variant"))
                 ->getValueId(),
             QString());
}

void TestJsonFlashFile::saveToFileKeepsTheOldFileOnFailure()
{
    const QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(kFixtureFolder + QStringLiteral("/valid.json"));
    QVERIFY(file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const QString target = dir.filePath(QStringLiteral("saved.json"));
    QString error;
    QVERIFY2(file->saveToFile(target, &error), qPrintable(error));
    // Success must leave the error text null, so a caller can pass the same string to several
    // saves and look at it afterwards.
    QVERIFY(error.isNull());
    const QSharedPointer<FlashFileManager> saved = FlashFileManager::loadFromFile(target);
    QVERIFY(saved);
    // The loaded model remembers the file it came from, here the new one and not the fixture.
    QCOMPARE(saved->getPath(), target);
    // Paths were written relative to the new file's folder.
    QCOMPARE(QDir::cleanPath(saved->getDefaultConfiguration()
                                 ->getParameters()
                                 .at(QStringLiteral("image"))
                                 ->getValue()),
             QDir(kFixtureFolder).absoluteFilePath(QStringLiteral("img/boot.img")));

    // The folder in this path does not exist, so the file cannot be created. The call has to
    // return false and fill in the error text, and not just log the failure.
    QVERIFY(!file->saveToFile(dir.filePath(QStringLiteral("missing/folder/x.json")), &error));
    QVERIFY(!error.isEmpty());
}

void TestJsonFlashFile::deepNestingIsRefused()
{
    // Far deeper than any flash file: refused by the parser, in bounded time,
    // with no crash.
    const int depth = 200000;
    // As many brackets are closed as were opened, so the text is well-formed and its depth is what
    // makes it unusual. A parser calling itself for each level could run out of stack here.
    QByteArray text = "{\"flash\":";
    text += QByteArray(depth, '[');
    text += QByteArray(depth, ']');
    text += "}";
    LogCapture log;
    QVERIFY(FlashFileManager::loadFromMemory(kFixtureFolder, text).isNull());

    // The same depth as XML. It goes through a file on disk, with loadFromFile given the name.
    QByteArray xml = "<flashfile>";
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    xml += "</flashfile>";
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("deep.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xml);
    // Closing writes out what QFile still holds in its buffer; the loader opens the file by name
    // and would otherwise see only part of it.
    file.close();
    QVERIFY(FlashFileManager::loadFromFile(file.fileName()).isNull());
    // For XML the reason is checked too, so a refusal on other grounds would not pass. The limit
    // in the message is 256 levels, far below the 200000 written here.
    QVERIFY(log.texts(LOGLEVEL::ERROR)
                .contains(QStringLiteral("Flash file XML nests deeper than 256 levels")));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file, and it must come after the class.
QTEST_GUILESS_MAIN(TestJsonFlashFile)
#include "tst_jsonflashfile.moc"
