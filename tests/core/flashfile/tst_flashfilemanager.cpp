/*
 * Tests the flash file model from three sides: built and edited by hand, loaded from JSON or XML
 * text, and run against a test device. Hand-made cases start from a small model with three
 * scripted commands, while the loading cases use a fixture on disk or text generated in memory, so
 * that size and version can be varied. Checks read the returned model, the captured log lines and
 * the journal in which scripted commands leave their names. That journal, the gate that holds a
 * blocking command and the record of the XML reader are shared by the whole process, so they have
 * to be reset or released around the tests that use them.
 */
#include "tests/core/flashfile/flashfiletesthelpers.h"
#include "tests/support/growth.h"

#include "core/flashfile/flashfilecontext.h"
#include "core/flashfile/flashfilemanager.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

namespace {

// The macro has to expand to a string literal, because the path is joined to it by literal
// concatenation at compile time.
const QString kFixture = QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/valid.json");

// The cast is unchecked, so pass only commands known to be ScriptedCommand objects. The returned
// pointer owns nothing; the shared pointer given in must outlive its use.
ScriptedCommand *scripted(const FlashCommandPtr &command)
{
    return static_cast<ScriptedCommand *>(command.data());
}

// A file built by hand: commands A, B, C; "fw" runs all three, "os" runs A and C.
struct HandBuiltFile
{
    QSharedPointer<FlashFileManager> file{new FlashFileManager};
    FlashConfigurationPtr fw{new FlashConfiguration(FlashTypes::POS, QStringLiteral("fw"),
                                                    QStringLiteral("F"), QString(), QString())};
    FlashConfigurationPtr os{new FlashConfiguration(FlashTypes::MOS, QStringLiteral("os"),
                                                    QStringLiteral("O"), QString(), QString())};
    FlashCommandPtr a = ScriptedCommand::make(QStringLiteral("A"));
    FlashCommandPtr b = ScriptedCommand::make(QStringLiteral("B"));
    FlashCommandPtr c = ScriptedCommand::make(QStringLiteral("C"));

    HandBuiltFile()
    {
        // The owner has to be set before addConfiguration, which refuses a configuration that
        // belongs to no file or to another one. As fw is added first, it becomes the default.
        fw->setFlashFileManager(file);
        os->setFlashFileManager(file);
        file->addConfiguration(fw);
        file->addConfiguration(os);
        for (const FlashCommandPtr &command : {a, b, c}) {
            // appendCommand returns the new index and gives both configurations an empty slot
            // there; setCommand then fills it. For B the index is 1 and os is skipped, so os ends
            // as {A, empty, C} while fw is {A, B, C}.
            const unsigned int index = file->appendCommand(command);
            fw->setCommand(index, command);
            if (command != b)
                os->setCommand(index, command);
        }
    }
};

// What the registered test XML reader saw.
struct XmlReaderCall
{
    int calls = 0;
    QString folder;
    QString version;
};
// Kept at namespace scope because the reader is registered as a free function and has no object to
// record into. dispatch() clears it before each load from a file.
XmlReaderCall g_xmlCall;

QSharedPointer<FlashFileManager> recordingXmlReader(const QString &folder, const QDomDocument &,
                                                    const QString &version)
{
    ++g_xmlCall.calls;
    g_xmlCall.folder = folder;
    g_xmlCall.version = version;
    // Returns an empty but non-null model, so a load that reaches this reader counts as a success
    // whatever the document holds.
    return QSharedPointer<FlashFileManager>(new FlashFileManager);
}

const QString kXmlFixtures = QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/xml");

// A JSON file of many configurations and commands; each command runs in every
// configuration, or with `restricted` in one of them only. `parameters` fixed
// values are copied into every configuration.
QByteArray manyEntriesJson(int configurations, int commands, int parameters, bool restricted)
{
    QByteArray text = R"({"flash":{"version":"2.1","osplatform":"android","parameters":{)";
    for (int i = 0; i < parameters; ++i) {
        // The comma goes before the entries after the first, which keeps the list valid for any
        // count: "p0":{...} and then ,"p1":{...}. With zero parameters the object stays empty.
        text += (i ? ",\"p" : "\"p") + QByteArray::number(i) +
                R"(":{"type":"string","name":"n","value":"v","description":"d"})";
    }
    text += R"(},"configurations":{)";
    for (int i = 0; i < configurations; ++i)
        text +=
            (i ? ",\"c" : "\"c") + QByteArray::number(i) + R"(":{"name":"n","startState":"pos"})";
    text += R"(},"commands":[)";
    for (int i = 0; i < commands; ++i) {
        text += i ? R"(,{"tool":"scripted","name":"x")" : R"({"tool":"scripted","name":"x")";
        // Command i goes to configuration i % configurations. With 5 commands and 3 configurations
        // that gives c0, c1, c2, c0, c1; with equal counts each configuration gets exactly one
        // command. The number of configurations must not be zero here.
        if (restricted)
            text += R"(,"restrict":["c)" + QByteArray::number(i % configurations) + "\"]";
        text += '}';
    }
    // Closes, in order, the command list, the "flash" object and the root object.
    return text + "]}}";
}

// A legacy XML file: one configuration per FRU value, every command in each,
// and `files` image files that every configuration holds a value of.
QByteArray manyEntriesXml(int configurations, int commands, int files)
{
    QByteArray text = "<?xml version=\"1.0\"?><flashfile version=\"1.0\"><id>fastboot</id>";
    // TYPE differs from entry to entry while the image name stays the same, so any number of
    // entries can be generated around a single picture on disk.
    for (int i = 0; i < files; ++i)
        text += "<file TYPE=\"T" + QByteArray::number(i) + "\"><name>img/kboot.img</name></file>";
    text += "<fru_configs>";
    for (int i = 0; i < configurations; ++i)
        text +=
            "<fru_config><name>n</name><value>v" + QByteArray::number(i) + "</value></fru_config>";
    text += "</fru_configs>";
    for (int i = 0; i < commands; ++i)
        text += "<command><string>fastboot reboot</string><description>d</description></command>";
    return text + "</flashfile>";
}

// Scales one dimension at a time: for "commands" there are no extra parameters or files, and
// otherwise there is a single command and `items` parameters or files. Any format other than
// "json" is taken as XML, where `restricted` has no effect.
QSharedPointer<FlashFileManager> loadGenerated(const QString &format, int configurations, int items,
                                               const QString &what, bool restricted)
{
    if (format == QLatin1String("json")) {
        const bool commands = what == QLatin1String("commands");
        // The folder can stay empty because the generated JSON names no image files. The XML
        // branch passes a real folder, since its file entries hold relative image names.
        return FlashFileManager::loadFromMemory(
            QString(), manyEntriesJson(configurations, commands ? items : 1, commands ? 0 : items,
                                       restricted));
    }
    const bool commands = what == QLatin1String("commands");
    return FlashFileManager::loadFromMemory(
        kXmlFixtures, manyEntriesXml(configurations, commands ? items : 1, commands ? 0 : items));
}

} // namespace

// Qt Test calls the private slots in order of declaration: initTestCase once, init before each
// test function and each data row. A slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class TestFlashFileManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyFile();
    void commandEditing();
    void configurationEditing();

    void dispatch_data();
    void dispatch();
    void jsonVersionsShareOneReader();
    void unopenedDevicesAreRefused();
    void relativeFileNameIsKept();
    void loadFromVariant();
    void errorContextLines();

    void configurationEntriesAreBounded_data();
    void configurationEntriesAreBounded();
    void refusedLargeFilesCostLinearTimeAndMemory_data();
    void refusedLargeFilesCostLinearTimeAndMemory();

    void runningConfigurationKeepsItsCommands();
    void flashInProgressSurvivesReleasingTheFile();
    void deepCopySharesNothing();
    void runOperations();

private:
    // Shared by all tests of the run and deleted with its contents when the test object is
    // destroyed, so files written for one data row are still there for the next.
    QTemporaryDir m_dir;
};

void TestFlashFileManager::initTestCase()
{
    // Has to come before any load, because the generated JSON names the tool "scripted" for its
    // commands.
    ScriptedCommand::registerKind();
    // Creating a temporary directory can fail. A failure in initTestCase makes Qt Test skip the
    // test functions instead of running them with an unusable path.
    QVERIFY(m_dir.isValid());
}

void TestFlashFileManager::init()
{
    // The result is dropped on purpose: taking the journal empties it, so a later take() holds
    // just the names of the commands run by the current test.
    CommandJournal::take();
}

void TestFlashFileManager::emptyFile()
{
    const FlashFileManager file;
    QCOMPARE(file.getPlatform(), FlashTypes::PLATFORM_ANDROID);
    QVERIFY(file.getDefaultConfiguration().isNull());
    QVERIFY(file.getPath().isNull());
    QVERIFY(file.getFileInfo().isNull());
    QVERIFY(file.getConfiguration(QStringLiteral("fw")).isNull());
    // Parameters are returned by value, so a missing one is reported through its `valid` flag,
    // where a missing configuration is a null pointer.
    QVERIFY(!file.getParameter(QStringLiteral("image")).valid);
}

void TestFlashFileManager::commandEditing()
{
    HandBuiltFile hand;
    FlashFileManager &file = *hand.file;
    const FlashCommandPtr d = ScriptedCommand::make(QStringLiteral("D"));
    const FlashCommandPtr e = ScriptedCommand::make(QStringLiteral("E"));

    // Appending gives every configuration an empty slot.
    QCOMPARE(file.appendCommand(d), 3u);
    // D is in the command list but in neither configuration: {} stands for a null pointer, the
    // empty slot that waits for a setCommand on the configuration itself.
    QCOMPARE(hand.fw->getCommands(), (std::vector<FlashCommandPtr>{hand.a, hand.b, hand.c, {}}));
    QCOMPARE(hand.os->getCommands(), (std::vector<FlashCommandPtr>{hand.a, {}, hand.c, {}}));
    // Brings the list back to A, B, C, so that index 3 is again the one just past the end for the
    // next steps.
    QVERIFY(file.removeCommand(3));

    // setCommand past the end does nothing, at the end appends, inside replaces
    // the list entry only.
    file.setCommand(5, e);
    QCOMPARE(file.getCommandList().size(), std::size_t(3));
    file.setCommand(3, e);
    QCOMPARE(file.getCommandList().back(), e);
    // Appending through setCommand grows the configurations as appendCommand does: os goes from
    // three slots to four, and the new one is empty.
    QCOMPARE(hand.os->getSlotCount(), 4u);
    QVERIFY(hand.os->getCommand(3).isNull());
    file.setCommand(3, d);
    QCOMPARE(file.getCommandList().back(), d);
    // Replacing a list entry does not touch the slots. E gave way to D in the list, yet fw still
    // has nothing at index 3.
    QVERIFY(hand.fw->getCommand(3).isNull());
    QVERIFY(file.removeCommand(3));

    // Swapping moves the slots of every configuration with the list.
    file.swapCommands(1, 1);
    // An index outside the list, 7 among three commands, is ignored just like a swap of an index
    // with itself; the comparison below covers both calls.
    file.swapCommands(0, 7);
    QCOMPARE(file.getCommandList(), (std::vector<FlashCommandPtr>{hand.a, hand.b, hand.c}));
    file.swapCommands(0, 1);
    QCOMPARE(file.getCommandList(), (std::vector<FlashCommandPtr>{hand.b, hand.a, hand.c}));
    QCOMPARE(hand.fw->getCommands(), (std::vector<FlashCommandPtr>{hand.b, hand.a, hand.c}));
    // The empty slot travels too: os was {A, empty, C} and becomes {empty, A, C}. If only the list
    // were swapped, the slots would point at the wrong commands.
    QCOMPARE(hand.os->getCommands(), (std::vector<FlashCommandPtr>{{}, hand.a, hand.c}));

    // Removing takes the slot out of every configuration; the command object
    // lives on while anything holds it.
    QVERIFY(!file.removeCommand(3));
    // Index 0 now holds B because of the swap above. In os that slot is empty, but it has to go as
    // well: {empty, A, C} becomes {A, C}, which keeps slot numbers equal to list indices.
    QVERIFY(file.removeCommand(0));
    QCOMPARE(file.getCommandList(), (std::vector<FlashCommandPtr>{hand.a, hand.c}));
    QCOMPARE(hand.fw->getCommands(), (std::vector<FlashCommandPtr>{hand.a, hand.c}));
    QCOMPARE(hand.os->getCommands(), (std::vector<FlashCommandPtr>{hand.a, hand.c}));
    QCOMPARE(scripted(hand.b)->name(), QStringLiteral("B"));
}

void TestFlashFileManager::configurationEditing()
{
    HandBuiltFile hand;
    FlashFileManager &file = *hand.file;
    QCOMPARE(file.getDefaultConfiguration(), hand.fw); // the first one added

    // The id "x" is not used by either stored configuration, so the first two refusals can come
    // only from the owner and not from a duplicate id.
    const FlashConfigurationPtr stranger(new FlashConfiguration(
        FlashTypes::POS, QStringLiteral("x"), QString(), QString(), QString()));
    QVERIFY(!file.addConfiguration(stranger)); // no owner set
    const QSharedPointer<FlashFileManager> other(new FlashFileManager);
    stranger->setFlashFileManager(other);
    QVERIFY(!file.addConfiguration(stranger)); // another file's
    stranger->setFlashFileManager(hand.file);
    QVERIFY(file.addConfiguration(stranger));
    QVERIFY(!file.addConfiguration(stranger)); // the id is taken

    // The default cannot be removed; a copy with a stored id is not the stored one.
    QVERIFY(!file.removeConfiguration(hand.fw));
    const FlashConfigurationPtr copy = hand.os->clone();
    // With the owner set, the refusals that follow can only come from the copy being a different
    // object from the stored configuration.
    copy->setFlashFileManager(hand.file);
    QVERIFY(!file.removeConfiguration(copy));
    // A configuration that is not stored is ignored without a result to check, so the test reads
    // the default back and finds fw still in place.
    file.setDefaultConfiguration(copy);
    QCOMPARE(file.getDefaultConfiguration(), hand.fw);
    // The default has to move to os first; as long as fw is the default it cannot be removed.
    file.setDefaultConfiguration(hand.os);
    QCOMPARE(file.getDefaultConfiguration(), hand.os);
    QVERIFY(file.removeConfiguration(hand.fw));
    QVERIFY(file.removeConfiguration(stranger));
    // Three configurations were stored: fw, os and x. Removing fw and x leaves os alone.
    QCOMPARE(file.getConfigurationsList().size(), std::size_t(1));

    // Parameter definitions.
    FlashTypes::FlashParameterData definition(
        FlashTypes::PARAM_STRING, QStringLiteral("v"), QStringLiteral("V"),
        {{QString(), {QString(), QStringLiteral("x"), QStringLiteral("d")}}});
    // The definition is stored under its own name, "v", which is the key used to look it up and
    // remove it. A second removal finds nothing and returns false.
    file.setParameter(definition);
    QVERIFY(file.getParameter(QStringLiteral("v")).valid);
    QVERIFY(file.removeParameter(QStringLiteral("v")));
    QVERIFY(!file.removeParameter(QStringLiteral("v")));

    // A first configuration added to an empty file becomes its default.
    const QSharedPointer<FlashFileManager> empty(new FlashFileManager);
    const FlashConfigurationPtr first = hand.os->clone(QStringLiteral("n"), QStringLiteral("N"));
    // The clone has to be given the new file as its owner, otherwise addConfiguration would refuse
    // it.
    first->setFlashFileManager(empty);
    QVERIFY(empty->addConfiguration(first));
    QCOMPARE(empty->getDefaultConfiguration(), first);
}

void TestFlashFileManager::dispatch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("xmlVersion"); // what the XML reader was given; empty: not called
    QTest::addColumn<QStringList>("lines");  // every log line expected, in order

    QFile fixture(kFixture);
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray valid = fixture.readAll();
    QByteArray v20 = valid;
    // The pattern has to match the fixture's text exactly, spaces included. If the fixture is
    // reformatted, replace() changes nothing and the content stays at version 2.1, so the rows
    // that expect a refusal would load instead.
    v20.replace("\"version\": \"2.1\"", "\"version\": \"2.0\"");
    QByteArray v22 = valid;
    v22.replace("\"version\": \"2.1\"", "\"version\": \"2.2\"");
    QByteArray noVersion = valid;
    // The trailing comma is removed along with the entry, so the text remains valid JSON and the
    // missing version is the only thing tested.
    noVersion.replace("\"version\": \"2.1\",", "");
    QByteArray emptyVersion = valid;
    emptyVersion.replace("\"version\": \"2.1\"", "\"version\": \"\"");
    const QString folder = QFileInfo(kFixture).absolutePath();
    // The success line names the folder of the file, not the file itself, which is why every JSON
    // row can share this text.
    const QString parsed = QStringLiteral("Json Flash file parsed (%1)").arg(m_dir.path());

    QTest::newRow("json-2.1") << "a.json" << valid << true << "" << QStringList{parsed};
    QTest::newRow("json-2.0") << "a.json" << v20 << true << "" << QStringList{parsed};
    // An unsupported version is refused without a log line. That differs from the rows at the end,
    // where the content is not recognized as a flash file at all and one line is logged.
    QTest::newRow("json-2.2") << "a.json" << v22 << false << "" << QStringList();
    QTest::newRow("json-no-version") << "a.json" << noVersion << false << "" << QStringList();
    QTest::newRow("json-empty-version") << "a.json" << emptyVersion << false << "" << QStringList();
    QTest::newRow("json-no-flash")
        << "a.json" << QByteArray("{\"other\":{}}") << false << "" << QStringList();
    QTest::newRow("json-flash-not-object")
        << "a.json" << QByteArray("{\"flash\":[]}") << false << "" << QStringList();
    // A flashfile element without a version attribute is handed to the reader for "1.0", and that
    // is also the version string the reader receives.
    QTest::newRow("xml-without-version")
        << "a.xml" << QByteArray("<?xml version=\"1.0\"?><flashfile/>") << true << "1.0"
        << QStringList();
    QTest::newRow("xml-version-1.0")
        << "a.xml" << QByteArray("<flashfile version=\"1.0\"></flashfile>") << true << "1.0"
        << QStringList();
    QTest::newRow("xml-version-2.0")
        << "a.xml" << QByteArray("<flashfile version=\"2.0\"/>") << false << "" << QStringList();
    QTest::newRow("xml-other-root")
        << "a.xml" << QByteArray("<flash version=\"1.0\"/>") << false << "" << QStringList();
    QTest::newRow("plain-text") << "a.txt" << QByteArray("flash boot boot.img\n") << false << ""
                                << QStringList{"Flash file format not recognized"};
    // An array is valid JSON, but a flash file needs an object at its root, so this gives the same
    // answer as plain text.
    QTest::newRow("json-array") << "a.json" << QByteArray("[1,2]") << false << ""
                                << QStringList{"Flash file format not recognized"};
    QTest::newRow("empty-file") << "a.json" << QByteArray() << false << ""
                                << QStringList{"Flash file format not recognized"};
    Q_UNUSED(folder)
}

void TestFlashFileManager::dispatch()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    QFETCH(QString, xmlVersion);
    QFETCH(QStringList, lines);

    // The fixture's image, beside the copy of the file.
    QDir(m_dir.path()).mkpath(QStringLiteral("img"));
    // QFile::copy does not overwrite and returns false if the target exists. From the second row
    // on the image is already there, so the result is not checked.
    QFile::copy(QFileInfo(kFixture).absolutePath() + QStringLiteral("/img/boot.img"),
                m_dir.filePath(QStringLiteral("img/boot.img")));
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // Several rows write to the same name, so the old content has to be cut off; otherwise a
    // shorter text would be followed by the rest of an earlier one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // Closing flushes the buffered bytes; the loader opens the path by itself and must find the
    // complete content.
    file.close();

    // The registration is global, so the reader it replaces is kept and put back after the load.
    const FlashFileManager::XmlReader previous =
        FlashFileManager::registerXmlReader(QStringLiteral("1.0"), &recordingXmlReader);
    g_xmlCall = {};
    LogCapture log;
    const QSharedPointer<FlashFileManager> loaded = FlashFileManager::loadFromFile(path);
    // Restored before the first check, because a failing QCOMPARE returns at once and would leave
    // the recording reader registered for later tests.
    FlashFileManager::registerXmlReader(QStringLiteral("1.0"), previous);

    QCOMPARE(!loaded.isNull(), loads);
    // Compares the full list of captured lines, so an extra message fails a row just as a missing
    // one does.
    QCOMPARE(log.allTexts(), lines);
    if (xmlVersion.isEmpty()) {
        QCOMPARE(g_xmlCall.calls, 0);
    } else {
        QCOMPARE(g_xmlCall.calls, 1);
        QCOMPARE(g_xmlCall.version, xmlVersion);
        QCOMPARE(g_xmlCall.folder, m_dir.path());
    }
    if (loaded)
        QCOMPARE(loaded->getPath(), path);

    // The same bytes from memory reach the same answer (JSON is tried first there).
    FlashFileManager::registerXmlReader(QStringLiteral("1.0"), &recordingXmlReader);
    // Only the yes or no answer is kept, so that the reader can be restored before the comparison,
    // as above.
    const bool fromMemory = !FlashFileManager::loadFromMemory(m_dir.path(), content).isNull();
    FlashFileManager::registerXmlReader(QStringLiteral("1.0"), previous);
    QCOMPARE(fromMemory, loads);
}

void TestFlashFileManager::jsonVersionsShareOneReader()
{
    QVERIFY(FlashFileManager::getJsonReader(QStringLiteral("2.0")) ==
            &FlashFileManager::loaderV2p0);
    QVERIFY(FlashFileManager::getJsonReader(QStringLiteral("2.1")) ==
            &FlashFileManager::loaderV2p0);
    // Versions are matched as exact text, not as numbers and without trimming: "2.10" is not
    // "2.1", and a leading blank is enough to find no reader.
    QVERIFY(FlashFileManager::getJsonReader(QStringLiteral("2.10")) == nullptr);
    QVERIFY(FlashFileManager::getJsonReader(QStringLiteral(" 2.1")) == nullptr);

    LogCapture log;
    QVERIFY(
        FlashFileManager::loadFromFile(m_dir.filePath(QStringLiteral("missing.json"))).isNull());
    QCOMPARE(log.texts(LOGLEVEL::ERROR),
             QStringList{QStringLiteral("Fail to open ") +
                         m_dir.filePath(QStringLiteral("missing.json"))});
}

void TestFlashFileManager::unopenedDevicesAreRefused()
{
    QByteArray bytes("{}");
    // One buffer is never opened and the other is open for writing only. Neither can be read, and
    // both are refused with the same debug line before any parsing error could arise.
    QBuffer closed(&bytes);
    QBuffer writeOnly(&bytes);
    QVERIFY(writeOnly.open(QIODevice::WriteOnly));
    LogCapture log;
    QVERIFY(FlashFileManager::loadFromDevice(QString(), closed).isNull());
    QVERIFY(FlashFileManager::loadFromDevice(QString(), writeOnly).isNull());
    QCOMPARE(log.texts(LOGLEVEL::DEBUG), (QStringList{"Invalid open mode", "Invalid open mode"}));
}

void TestFlashFileManager::relativeFileNameIsKept()
{
    // The working directory belongs to the whole process. It is restored right after the load and
    // before the checks, since a failing check would leave the function early.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QStringLiteral(BRIMWELL_TEST_DATA)));
    const QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(QStringLiteral("flashfiles/valid.json"));
    QDir::setCurrent(saved);
    QVERIFY(file);
    // The model keeps the file name as it was given, while the image parameter is made absolute
    // during the load. The image can therefore still be found after the working directory has
    // changed back.
    QCOMPARE(file->getPath(), QStringLiteral("flashfiles/valid.json"));
    QCOMPARE(
        file->getDefaultConfiguration()->getParameters().at(QStringLiteral("image"))->getValue(),
        QDir(QStringLiteral(BRIMWELL_TEST_DATA))
            .absoluteFilePath(QStringLiteral("flashfiles/img/boot.img")));
}

void TestFlashFileManager::loadFromVariant()
{
    JsonObject root;
    QVERIFY(root.loadFile(kFixture));
    const QString folder = QFileInfo(kFixture).absolutePath();
    QVERIFY(FlashFileManager::loadFromVariant(folder, QVariant(root.toQVariantMap())));
    LogCapture log;
    // A variant that holds no map gives a null result and, as checked next, not a single log line.
    QVERIFY(FlashFileManager::loadFromVariant(folder, QVariant(QStringLiteral("text"))).isNull());
    QVERIFY(log.lines().isEmpty());
}

void TestFlashFileManager::errorContextLines()
{
    LogCapture log;
    // The function returns a null value, so a loader can log and refuse in one return statement.
    QVERIFY(logErrorWithContext(QStringLiteral("Invalid value for name"),
                                JsonObject::fromQVariantMap(QVariantMap{{"name", 5}, {"a", "b"}}))
                .isNull());
    QCOMPARE(log.entries().size(), 3);
    QCOMPARE(log.entries().at(0).level, LOGLEVEL::ERROR);
    QCOMPARE(log.entries().at(0).text, QStringLiteral("Invalid value for name"));
    // QVariantMap is ordered by key, so "a" is written before "name" although it was inserted
    // second. The expected text can rely on that order.
    QCOMPARE(log.texts(LOGLEVEL::DEBUG),
             (QStringList{"In context:", "    {\"a\":\"b\",\"name\":5}"}));

    // A piece that is no object is written as the value itself.
    log.clear();
    logErrorWithContext(QStringLiteral("Invalid value for groups"),
                        QVariant(QStringLiteral("x\ny")));
    // The line break inside the value is written as an escape, so the value stays on one log line.
    QCOMPARE(log.texts(LOGLEVEL::DEBUG), (QStringList{"In context:", "    \"x\\ny\""}));

    // XML pieces are written as the toolkit indents them (four blanks a
    // level, the piece itself one level in), one line each, with no prefix.
    log.clear();
    QDomDocument document;
    QVERIFY(document.setContent(QByteArray("<command><string>flash</string></command>")));
    logErrorWithContext(QStringLiteral("Bad command"), document.documentElement());
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{"Bad command"});
    QCOMPARE(log.texts(LOGLEVEL::DEBUG),
             (QStringList{"In context:", "    <command>", "        <string>flash</string>",
                          "    </command>"}));

    // A huge piece is cut short rather than flooding the log.
    log.clear();
    logErrorWithContext(QStringLiteral("Too big"), QVariant(QString(1000000, QLatin1Char('x'))));
    const QStringList debug = log.texts(LOGLEVEL::DEBUG);
    QCOMPARE(debug.size(), 2);
    QVERIFY(debug.at(1).endsWith(QLatin1String(" ...")));
    // The 8 extra characters are the four blanks of indentation in front and the four characters
    // of " ..." at the end.
    QVERIFY(debug.at(1).size() <= kMaxContextCharacters + 8);
}

// Every configuration holds a slot for each command it runs and a copy of the
// fixed parameter values, so configurations x commands (or x parameters) is the
// memory a file asks for. Past the bound the file is refused, naming the counts.
void TestFlashFileManager::configurationEntriesAreBounded_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("configurations");
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("restricted");
    QTest::addColumn<QString>("error"); // empty: the file loads

    // 1000 x 1000 makes 1000000 entries, a quarter of the bound.
    QTest::newRow("json-commands-within")
        << "json" << 1000 << 1000 << "commands" << false << QString();
    QTest::newRow("json-commands-beyond")
        << "json" << 3000 << 3000 << "commands" << false
        << "Too many configurations and commands: 3000 configurations x 3000 commands need "
           "9000000 entries, more than 4000000";
    // The same 3000 x 3000 as the row above, but with one configuration per command. That fills
    // 3000 slots instead of 9000000, and the count has to follow the filled slots for this file to
    // load.
    QTest::newRow("json-restricted-commands-count-what-they-fill")
        << "json" << 3000 << 3000 << "commands" << true << QString();
    // Just past the bound: 2000 x 2000 would be exactly 4000000 and still allowed, and one more
    // configuration adds 2000 entries.
    QTest::newRow("json-parameters-beyond")
        << "json" << 2001 << 2000 << "parameters" << false
        << "Too many configurations and parameters: 2001 configurations x 2000 parameters need "
           "4002000 entries, more than 4000000";
    QTest::newRow("xml-commands-within")
        << "xml" << 1000 << 1000 << "commands" << false << QString();
    QTest::newRow("xml-commands-beyond")
        << "xml" << 3000 << 3000 << "commands" << false
        << "Too many configurations and commands: 3000 configurations x 3000 commands need "
           "9000000 entries, more than 4000000";
    // The FRU value is one more parameter of each configuration.
    QTest::newRow("xml-parameters-beyond")
        << "xml" << 2500 << 1999 << "parameters" << false
        << "Too many configurations and parameters: 2001 configurations x 2000 parameters need "
           "4002000 entries, more than 4000000";
}

void TestFlashFileManager::configurationEntriesAreBounded()
{
    QFETCH(QString, format);
    QFETCH(int, configurations);
    QFETCH(int, items);
    QFETCH(QString, what);
    QFETCH(bool, restricted);
    QFETCH(QString, error);

    LogCapture log;
    const auto file = loadGenerated(format, configurations, items, what, restricted);
    if (error.isEmpty()) {
        // Prints the logged errors when a file that should load is refused, because the null
        // pointer alone would not tell why.
        QVERIFY2(file, qPrintable(log.texts(LOGLEVEL::ERROR).join(QLatin1Char('\n'))));
        QCOMPARE(file->getConfigurationsList().size(), std::size_t(configurations));
        const FlashConfigurationPtr first = file->getConfigurationsList().begin()->second;
        if (what == QLatin1String("commands")) {
            QCOMPARE(file->getCommandList().size(), std::size_t(items));
            // getCommandsCount counts filled slots. A restricted file has as many commands as
            // configurations here, so whichever configuration comes first in the map holds one.
            QCOMPARE(first->getCommandsCount(), unsigned(restricted ? 1 : items));
        }
    } else {
        QVERIFY(!file);
        // The counts in the text are those at the moment of refusal. The XML row with 2500
        // configurations and 1999 files reports 2001 x 2000: the FRU value makes 2000 parameters,
        // and the 2001st configuration is the first to pass 4000000.
        QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{error});
    }
}

// Files far past the bound: refusing one costs time and memory in proportion
// to its size, where building its configurations would cost the square.
void TestFlashFileManager::refusedLargeFilesCostLinearTimeAndMemory_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("what");
    QTest::newRow("json-commands") << "json" << "commands";
    QTest::newRow("json-parameters") << "json" << "parameters";
    QTest::newRow("xml-commands") << "xml" << "commands";
}

void TestFlashFileManager::refusedLargeFilesCostLinearTimeAndMemory()
{
    QFETCH(QString, format);
    QFETCH(QString, what);

    // The result comes back through a reference because QVERIFY contains a plain return, which
    // requires the lambda to return void. The first load checks the refusal, the second one is
    // measured.
    auto memory = [&](int n, qint64 &peakKiB) {
        QVERIFY(!loadGenerated(format, n, n, what, false));
        peakKiB = Growth::peakGrowthKiB([&] { loadGenerated(format, n, n, what, false); });
    };
    qint64 smallKiB = 0;
    qint64 largeKiB = 0;
    // Even the smaller size is far past the bound: 6000 x 6000 is 36 million entries against 4
    // million allowed. Both sizes therefore measure a refusal.
    memory(6000, smallKiB);
    memory(24000, largeKiB);
    const Growth::PairTimings times =
        Growth::bestNsPerCallPair([&] { loadGenerated(format, 6000, 6000, what, false); },
                                  [&] { loadGenerated(format, 24000, 24000, what, false); }, 5, 0);
    // The limit of 8 used below lies between the factor 4 of linear work and the factor 16 of
    // quadratic work, which leaves room for noise on both sides.
    const double smallNs = times.first;
    const double largeNs = times.second;
    qInfo("%s: %.1f ms, %lld KiB at 6000; %.1f ms, %lld KiB at 24000", qPrintable(format),
          smallNs / 1e6, smallKiB, largeNs / 1e6, largeKiB);
    // Four times the size: linear work costs about 4 times as much, quadratic 16.
    QVERIFY2(largeNs < 8 * smallNs, qPrintable(QStringLiteral("%1 ms, then %2 ms")
                                                   .arg(smallNs / 1e6)
                                                   .arg(largeNs / 1e6)));
    // A negative value means that no measurement was possible. The skip comes after the time
    // check, so that part is still tested on such systems.
    if (smallKiB < 0)
        QSKIP("the peak resident memory cannot be measured in this build or on this system");
    // The floor of 1024 KiB keeps a tiny first value from making the limit too tight: with 100 KiB
    // measured, the limit is 8192 KiB and not 800.
    QVERIFY2(largeKiB < 8 * std::max<qint64>(smallKiB, 1024),
             qPrintable(QStringLiteral("%1 KiB, then %2 KiB").arg(smallKiB).arg(largeKiB)));
}

void TestFlashFileManager::runningConfigurationKeepsItsCommands()
{
    QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromFile(kFixture);
    QVERIFY(file);
    const FlashConfigurationPtr os = file->getConfiguration(QStringLiteral("os"));
    // Taken as a baseline before the file is released; the count must be the same afterwards.
    const int live = CommandJournal::liveCommands();
    QVERIFY(live >= 4);

    // The user opens another file: the old one goes, its configuration stays
    // in the hands of the flash, and with it every command it runs.
    file.reset();
    // The configuration keeps its slot layout without the file: four slots, three of them filled,
    // with the gap at index 2.
    QCOMPARE(os->getSlotCount(), 4u);
    QCOMPARE(os->getCommandsCount(), 3u);
    QVERIFY(os->getCommand(2).isNull());                   // an empty slot stays empty
    QCOMPARE(CommandJournal::liveCommands().load(), live); // nothing still referred to was deleted

    const FlashDevicePtr device = makeDevice();
    const QSharedPointer<FlashRunner> runner(new FlashRunner(device, os));
    FlashCommandPtr current;
    QCOMPARE(os->execute(runner, device, current), 0);
    QCOMPARE(CommandJournal::take(), (QStringList{"boot", "variant", "reboot"}));
    // execute() reports the command it is working on through `current`, which after a complete run
    // is the last one.
    QCOMPARE(scripted(current)->name(), QStringLiteral("reboot"));
}

void TestFlashFileManager::flashInProgressSurvivesReleasingTheFile()
{
    JsonObject root;
    QVERIFY(root.loadFile(kFixture));
    // toMap() and toList() return copies, so a change has to be written back level by level: the
    // command into the list, the list into the flash object, and that into the root.
    QVariantMap flash = root.toQVariantMap().value(QStringLiteral("flash")).toMap();
    QVariantList commands = flash.value(QStringLiteral("commands")).toList();
    QVariantMap first = commands.at(0).toMap();
    // Makes the first command wait at the journal's gate, so the file can be released while a
    // flash is certain to be under way.
    first.insert(QStringLiteral("block"), true);
    commands[0] = first;
    flash.insert(QStringLiteral("commands"), commands);
    root.setValue(QStringLiteral("flash"), flash);

    QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromJson(QFileInfo(kFixture).absolutePath(), root);
    QVERIFY(file);
    FlashConfigurationPtr os = file->getConfiguration(QStringLiteral("os"));
    const FlashDevicePtr device = makeDevice();
    // The engine hands the runner the configuration and keeps only the runner.
    QSharedPointer<FlashRunner> runner(new FlashRunner(device, os));
    FlashCommandPtr current;
    // Written by the job thread and read by this one, hence atomic. The start value -1 cannot be
    // mistaken for the 0 of a successful run.
    std::atomic<int> result{-1};
    LogCapture log;
    // The thread captures local variables by reference, so it has to be joined before they go out
    // of scope. It reaches the configuration through the runner, as no other owner will be left.
    std::thread job([&] { result = runner->getConfiguration()->execute(runner, device, current); });
    // Waits until the first command has started. Releasing the file earlier could happen before
    // the run has begun, and the test would then miss the case it is about.
    QTRY_VERIFY(log.mentions(QStringLiteral("Running `scripted boot flash boot ")));

    // From here on the configuration is kept alive by the runner alone; the first command is still
    // waiting at the gate.
    os.reset();
    file.reset(); // another file is opened meanwhile
    CommandJournal::gate().release();
    // The result and the journal are complete only once the thread has ended, so joining comes
    // before both checks.
    job.join();
    QCOMPARE(result.load(), 0);
    QCOMPARE(CommandJournal::take(), (QStringList{"boot", "variant", "reboot"}));
    QVERIFY(log.mentions(QStringLiteral("Command `scripted reboot reboot` succeed")));
}

void TestFlashFileManager::deepCopySharesNothing()
{
    const QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromFile(kFixture);
    QVERIFY(file);
    // Sets a value the fixture load does not supply here, so that the copy can be shown to carry
    // it over.
    file->setFileInfo(QStringLiteral("selected fw"));
    const QSharedPointer<FlashFileManager> copy = file->clone();
    // Compares the content of the two models. The checks further down compare shared pointers,
    // which are equal only if they point to the same object, and so prove that equal content lives
    // in separate objects.
    QCOMPARE(dumpModel(*copy), dumpModel(*file));
    QCOMPARE(copy->getFileInfo(), QStringLiteral("selected fw"));
    QCOMPARE(copy->getPath(), file->getPath());
    QCOMPARE(copy->getDefaultConfiguration()->getID(), QStringLiteral("fw"));
    QVERIFY(copy->getDefaultConfiguration() != file->getDefaultConfiguration());
    for (std::size_t i = 0; i < file->getCommandList().size(); ++i)
        QVERIFY(copy->getCommandList()[i] != file->getCommandList()[i]);
    QVERIFY(copy->getGroups().at(QStringLiteral("modem")) !=
            file->getGroups().at(QStringLiteral("modem")));
    const auto &copiedValues = copy->getDefaultConfiguration()->getParameters();
    const auto &values = file->getDefaultConfiguration()->getParameters();
    QVERIFY(copiedValues.at(QStringLiteral("image")) != values.at(QStringLiteral("image")));
}

void TestFlashFileManager::runOperations()
{
    const QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromFile(kFixture);
    QVERIFY(file);
    const FlashDevicePtr device = makeDevice();
    const QSharedPointer<FlashRunner> runner(
        new FlashRunner(device, file->getDefaultConfiguration()));
    // An unknown id returns 1 and runs nothing; the journal comparison below would show any
    // command run by this call.
    QCOMPARE(file->executeConfiguration(runner, device, QStringLiteral("none")), 1);
    QCOMPARE(file->executeDefaultConfiguration(runner, device), 0);
    QCOMPARE(CommandJournal::take(),
             (QStringList{"boot", "variant"})); // "modem" is off by default in fw
    const FlashFileManager empty;
    // A file without configurations has no default to run, which is reported as 1 as well.
    QCOMPARE(empty.executeDefaultConfiguration(runner, device), 1);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is declared in a source file instead of a header.
QTEST_GUILESS_MAIN(TestFlashFileManager)
#include "tst_flashfilemanager.moc"
