/*
 * Checks what the base command class does for its subclasses: choosing a creator by the tool text
 * in a JSON entry, running with retries, writing the shared JSON part, and joining arguments into
 * one line. A scripted command plays back a list of results, so a row of data can dictate what the
 * tries return. The table of creators is static and shared by the test methods, so a test that
 * adds a creator takes it out again before it ends. Log lines are captured, cut down to a level
 * letter and text, and compared in order.
 */
#include "tests/core/flashfile/flashfiletesthelpers.h"

#include "core/commands/flashcommand.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/utils.h"

#include <QTest>

namespace {

// Creators that tell themselves apart by the name they give.
FlashCommand *firstCreator(FlashTypes::TargetPlatform, const JsonObject &)
{
    // The entry is ignored, so the command has an empty name, which is how factoryRegistration
    // knows it came from here.
    return new ScriptedCommand;
}

FlashCommand *namedCreator(FlashTypes::TargetPlatform platform, const JsonObject &json)
{
    // The entry is const, so the name is set on a copy. Any name already in the entry is
    // overwritten, and "second" therefore proves which creator ran.
    JsonObject named = json;
    named.setValue(QStringLiteral("name"), QStringLiteral("second"));
    return ScriptedCommand::create(platform, named);
}

FlashCommand *refusingCreator(FlashTypes::TargetPlatform, const JsonObject &)
{
    // Logs its own reason before giving null; the "creator-refuses" row expects this line ahead of
    // the one from the factory.
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Refused by the kind"));
    return nullptr;
}

ScriptedCommand *scripted(const FlashCommandPtr &command)
{
    // The cast is unchecked, so the pointer must hold a ScriptedCommand. Tests that get their
    // command from the factory check it for null before using the result.
    return static_cast<ScriptedCommand *>(command.data());
}

QString levelTag(LOGLEVEL level)
{
    switch (level) {
    case LOGLEVEL::FATAL:
        return QStringLiteral("F");
    case LOGLEVEL::ERROR:
        return QStringLiteral("E");
    case LOGLEVEL::WARNING:
        return QStringLiteral("W");
    case LOGLEVEL::INFO:
        return QStringLiteral("I");
    case LOGLEVEL::DEBUG:
        return QStringLiteral("D");
    case LOGLEVEL::TRACE:
        return QStringLiteral("T");
    }
    // Reached only by a value outside the cases above. The tag is then empty and the line begins
    // with a blank, so it matches no expected line.
    return QString();
}

// "I Running `scripted A` command" per line, the device prefix taken off.
QStringList tagged(const LogCapture &log)
{
    // The address is the port of the device that makeDevice() builds without arguments. If that
    // default changes, the prefix stays on the lines and the comparisons fail.
    static const QString prefix = QStringLiteral("Port 192.168.0.2: ");
    QStringList lines;
    for (const LogLine &line : log.entries()) {
        QString text = line.text;
        // Lines without the prefix are kept whole, so the same helper serves runs without a
        // device.
        if (text.startsWith(prefix))
            text = text.mid(prefix.size());
        lines << levelTag(line.level) + QLatin1Char(' ') + text;
    }
    return lines;
}

} // namespace

class TestFlashCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void factoryRegistration();
    void creationFailures_data();
    void creationFailures();
    void numericToolIdIsLookedUpAsText();

    void runAndRetry_data();
    void runAndRetry();
    void nullDeviceDoesNotRun();
    void jsonFrame();
    void argumentLinesReadBack_data();
    void argumentLinesReadBack();
};

void TestFlashCommand::initTestCase()
{
    // Qt Test calls this once before the first test, so the scripted creator is in the table for
    // all of them. Adding gives false if the id is already taken.
    QVERIFY(FlashCommand::addCommandFactory(ScriptedCommand::toolId(), &ScriptedCommand::create));
}

void TestFlashCommand::factoryRegistration()
{
    QVERIFY(!FlashCommand::hasCommandFactory("kind"));
    // The creator added here must survive the attempt to add another under the same id. The empty
    // name checked below shows that it did.
    QVERIFY(FlashCommand::addCommandFactory("kind", &firstCreator));
    // An existing creator is never replaced.
    QVERIFY(!FlashCommand::addCommandFactory("kind", &namedCreator));
    JsonObject json;
    json.setValue(QStringLiteral("tool"), QStringLiteral("kind"));
    FlashCommandPtr command = FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, json);
    QVERIFY(command);
    QCOMPARE(scripted(command)->name(), QString()); // made by the first creator

    QVERIFY(FlashCommand::removeCommandFactory("kind"));
    // Removing an id that is no longer there gives false, which also proves that the first removal
    // took effect.
    QVERIFY(!FlashCommand::removeCommandFactory("kind"));
    QVERIFY(FlashCommand::addCommandFactory("kind", &namedCreator));
    // The same entry now reaches the other creator, so the choice is made at each call from the
    // current table.
    command = FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, json);
    QVERIFY(command);
    QCOMPARE(scripted(command)->name(), QStringLiteral("second"));
    QVERIFY(FlashCommand::removeCommandFactory("kind"));

    QVERIFY(!FlashCommand::addCommandFactory(nullptr, &namedCreator));
    // "kind" was removed just above, so this refusal comes from the null creator and not from a
    // duplicate id.
    QVERIFY(!FlashCommand::addCommandFactory("kind", nullptr));
    QVERIFY(!FlashCommand::removeCommandFactory(nullptr));
}

void TestFlashCommand::creationFailures_data()
{
    QTest::addColumn<QVariantMap>("json");
    QTest::addColumn<QStringList>("errors");
    // The text ends with a blank where the value would follow. A missing tool, a list and an
    // object have no text to show, so those three rows expect exactly this.
    const QString invalid = QStringLiteral("Cannot create command, invalid 'tool' value ");
    QTest::newRow("no-tool") << QVariantMap{{"name", "x"}} << QStringList{invalid};
    QTest::newRow("tool-list") << QVariantMap{{"tool", QVariantList{"a", "b"}}}
                               << QStringList{invalid};
    QTest::newRow("tool-object") << QVariantMap{{"tool", QVariantMap{{"a", 1}}}}
                                 << QStringList{invalid};
    QTest::newRow("unknown-tool") << QVariantMap{{"tool", "nope"}}
                                  << QStringList{"Cannot create command, unknown tool 'nope'"};
    // Two errors in this order: the creator explains itself first, then the factory reports that
    // it got no command.
    QTest::newRow("creator-refuses")
        << QVariantMap{{"tool", "refuser"}}
        << QStringList{"Refused by the kind", "Cannot create command with tool \"refuser\""};
}

void TestFlashCommand::creationFailures()
{
    QFETCH(QVariantMap, json);
    QFETCH(QStringList, errors);
    // The result is not checked. If a row fails early, its entry stays in the table and the next
    // row's add just gives false, with the same creator still in place.
    FlashCommand::addCommandFactory("refuser", &refusingCreator);
    LogCapture log;
    QVERIFY(FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID,
                                             JsonObject::fromQVariantMap(json))
                .isNull());
    // Compares the whole list of errors, so an extra or repeated line fails as well.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), errors);
    FlashCommand::removeCommandFactory("refuser");
}

void TestFlashCommand::numericToolIdIsLookedUpAsText()
{
    // The id is registered as text while the entry holds the number 5, so the lookup succeeds only
    // if the number is turned into "5" first.
    QVERIFY(FlashCommand::addCommandFactory("5", &namedCreator));
    const FlashCommandPtr command = FlashCommand::getCommandFromJson(
        FlashTypes::PLATFORM_ANDROID, JsonObject::fromQVariantMap(QVariantMap{{"tool", 5}}));
    QVERIFY(command);
    QVERIFY(command->getGroup().isNull()); // the reader sets the group, not the factory
    QVERIFY(FlashCommand::removeCommandFactory("5"));
}

void TestFlashCommand::runAndRetry_data()
{
    // One number per try. In these rows 0 is success, 1 failure, 2 a failure logged as a warning,
    // 3 cancelled and 4 a request for another try; 7 stands for a number with no meaning.
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<QString>("message"); // null: the command sets none
    QTest::addColumn<bool>("noLog");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("tries");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("progressTexts");

    const QString running = QStringLiteral("I Running `scripted A` command");
    const QString retrying = QStringLiteral("I Retrying `scripted A` command");
    const QStringList once{"scripted A"};

    QTest::newRow("success") << QList<int>{0} << QString() << false << 0 << 1
                             << QStringList{running, "I Command `scripted A` succeed"} << once;
    // Results 4, 4, 0 make three tries. The first is announced as running and the others as
    // retrying, a failed try that will be repeated is a warning, and the final 0 is what the
    // caller gets.
    QTest::newRow("retried-twice")
        << QList<int>{4, 4, 0} << QString() << false << 0 << 3
        << QStringList{running,  "W Command `scripted A` failed",
                       retrying, "W Command `scripted A` failed",
                       retrying, "I Command `scripted A` succeed"}
        << QStringList{"scripted A", "scripted A (retry)", "scripted A (retry)"};
    QTest::newRow("failure") << QList<int>{1} << QString() << false << 1 << 1
                             << QStringList{running, "E Command `scripted A` failed"} << once;
    // The command's own message takes the place of the standard failure text but keeps the error
    // level.
    QTest::newRow("own-message-failure")
        << QList<int>{1} << QStringLiteral("Flash of boot refused") << false << 1 << 1
        << QStringList{running, "E Flash of boot refused"} << once;
    QTest::newRow("non-stopping-failure")
        << QList<int>{2} << QString() << false << 2 << 1
        << QStringList{running, "W Command `scripted A` failed"} << once;
    QTest::newRow("cancelled") << QList<int>{3} << QString() << false << 3 << 1
                               << QStringList{running, "W Command `scripted A` cancelled by user"}
                               << once;
    // An unknown result is turned into 1, and without a message nothing is logged after the first
    // line.
    QTest::newRow("unknown-result")
        << QList<int>{7} << QString() << false << 1 << 1 << QStringList{running} << once;
    QTest::newRow("unknown-result-own-message") << QList<int>{7} << QStringLiteral("odd") << false
                                                << 1 << 1 << QStringList{running, "I odd"} << once;
    // With logging off even the failed first try leaves no line. Progress is still reported, but
    // its text is empty, so the second try shows just the suffix.
    QTest::newRow("no-log-command") << QList<int>{4, 0} << QString() << true << 0 << 2
                                    << QStringList() << QStringList{QString(), " (retry)"};
    // Turning the log off silences the standard texts, not a message the command sets itself.
    QTest::newRow("no-log-command-own-message")
        << QList<int>{1} << QStringLiteral("said") << true << 1 << 1 << QStringList{"E said"}
        << QStringList{QString()};
}

void TestFlashCommand::runAndRetry()
{
    QFETCH(QList<int>, script);
    QFETCH(QString, message);
    QFETCH(bool, noLog);
    QFETCH(int, result);
    QFETCH(int, tries);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, progressTexts);

    const FlashCommandPtr command = ScriptedCommand::make(QStringLiteral("A"), script);
    scripted(command)->setNoLog(noLog);
    scripted(command)->setMessage(message);
    const FlashDevicePtr device = makeDevice();
    const QSharedPointer<FlashRunner> runner(new FlashRunner);
    QStringList reported;
    int commandProgressResets = 0;
    // A direct connection runs the lambda inside the emit, so the list is complete when execute()
    // returns and no event loop is needed.
    connect(
        runner.data(), &FlashRunner::progressionInfoChanged, this,
        [&](const QString &text) { reported << text; }, Qt::DirectConnection);
    connect(
        runner.data(), &FlashRunner::progressionChanged, this,
        [&](quint64, quint64) { ++commandProgressResets; }, Qt::DirectConnection);

    // Capture starts after the setup, so the compared lines come from execute() alone.
    LogCapture log;
    QCOMPARE(command->execute(runner, device, {}), result);
    QCOMPARE(scripted(command)->tries(), tries);
    QCOMPARE(tagged(log), lines);
    QCOMPARE(reported, progressTexts);
    // The signal is expected once before each repeated try: three tries give two, a single try
    // gives none.
    QCOMPARE(commandProgressResets, tries - 1);
}

void TestFlashCommand::nullDeviceDoesNotRun()
{
    const FlashCommandPtr command = ScriptedCommand::make(QStringLiteral("A"));
    LogCapture log;
    QCOMPARE(command->execute(QSharedPointer<FlashRunner>(new FlashRunner), FlashDevicePtr(), {}),
             1);
    QCOMPARE(tagged(log), (QStringList{"E Flash failed to start", "T Invalid device pointer"}));
    // No try was counted, so the null device is caught before the command's own work starts.
    QCOMPARE(scripted(command)->tries(), 0);
}

void TestFlashCommand::jsonFrame()
{
    const FlashCommandPtr command = ScriptedCommand::make(QStringLiteral("A"));
    QVERIFY(!command->getJsonBase().toQVariantMap().contains(QStringLiteral("group")));
    // An empty group is treated like an unset one and left out, so the base object has no keys at
    // all.
    command->setGroup(QString(""));
    QVERIFY(command->getJsonBase().empty());
    command->setGroup(QStringLiteral("modem"));
    QCOMPARE(command->getJsonBase().toQVariantMap(), (QVariantMap{{"group", "modem"}}));
    // A clone keeps the group and is its own object.
    const FlashCommandPtr copy = command->clone();
    // Shared pointers compare by address, so this shows a second object and not a second
    // reference.
    QVERIFY(copy != command);
    QCOMPARE(copy->getGroup(), QStringLiteral("modem"));
    // A QObject parent would delete the clone too, beside the shared pointer that owns it.
    QVERIFY(copy->parent() == nullptr);
    // A subclass without Q_OBJECT reports the nearest base class that has it, so the scripted
    // command shows the base name.
    QCOMPARE(command->metaObject()->className(), "FlashCommand");
}

void TestFlashCommand::argumentLinesReadBack_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << QStringList{"flash", "boot", "boot.img"};
    QTest::newRow("blanks") << QStringList{"a", "b c", "  lead and trail  "};
    QTest::newRow("double-quote") << QStringList{"say \"hi\"", "\"", "x\"y"};
    QTest::newRow("single-quote") << QStringList{"it's", "'quoted'"};
    // A backslash at the end is the hard case: inside quotes it could be read as escaping the
    // closing quote and swallow the next argument.
    QTest::newRow("trailing-backslash") << QStringList{"C:\\dir\\", "\\", "a\\\\"};
    QTest::newRow("backslash-before-quote") << QStringList{"a\\\"b", "\\\"", "end\\\"\\"};
    QTest::newRow("windows-path") << QStringList{"C:\\path\\file", "-o", "D:\\out dir\\x.bin"};
    QTest::newRow("placeholder") << QStringList{"-s", "${serial}", "${image}"};
    QTest::newRow("tabs-and-newlines") << QStringList{"a\tb", "line\nbreak"};
    // An empty list must come back empty, not as one empty argument.
    QTest::newRow("none") << QStringList();
}

void TestFlashCommand::argumentLinesReadBack()
{
    QFETCH(QStringList, arguments);
    // Only the round trip is checked, so the quoting style may change as long as splitArguments()
    // follows it.
    const QString line = FlashCommand::joinArguments(arguments);
    QCOMPARE(Utils::splitArguments(line), arguments);
}

QTEST_GUILESS_MAIN(TestFlashCommand)
#include "tst_flashcommand.moc"
