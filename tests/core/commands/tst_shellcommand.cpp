// Shell commands: reading and writing their entries, one try against a
// program (time-outs, tries, cancellation, scan pausing) and the line-by-line
// handling of the program's output.
#include "core/commands/externaltoolmanager.h"
#include "core/commands/shellflashcommand.h"
#include "core/commands/shellprocess.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/fmconst.h"
#include "tests/core/commands/commandtesthelpers.h"
#include "tests/core/commands/fakedevicemanager.h"
#include "tests/fakes/fakephones.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Also the serial of m_device, so ${serial} in an argument becomes this text.
const QString kSerial = QStringLiteral("R1234567");

// The defaults suit a plain run: 10 s, one try, mandatory, no scan blocking. The description is
// fixed, and editorForm and descriptions compare against it.
QSharedPointer<ShellFlashCommand> shell(const QString &tool, const QStringList &args,
                                        quint64 timeout = 10000, quint64 retry = 1,
                                        bool mandatory = true, bool blockScan = false)
{
    return QSharedPointer<ShellFlashCommand>::create(
        tool, args, timeout, retry, QStringLiteral("Run it"), mandatory, blockScan);
}

// Turns an object into bytes so that two of them can be compared whole or searched for a piece of
// text.
QByteArray jsonText(const JsonObject &json)
{
    QByteArray text;
    QBuffer buffer(&text);
    json.saveToDevice(buffer);
    return text;
}

// A shell command whose lines go to a callback instead of the log.
class CollectingShellCommand final : public ShellFlashCommand
{
public:
    using ShellFlashCommand::ShellFlashCommand;
    // Mutable because the callback reaches the object through a const pointer and still has to
    // append.
    mutable QStringList lines;

    // Called during execute() with the process of the run. Registering a callback here diverts the
    // lines from the log, which callbackTakesTheLines checks.
    void prepareShellProcess(QSharedPointer<FlashRunner> const &, FlashDevicePtr const &,
                             ShellProcess *shellProcess) const override
    {
        // The lambda captures nothing; the object travels as the data pointer instead. That
        // pointer owns nothing, so the command must outlive the run. The const_cast is needed
        // because this method is const and the pointer is passed as a plain void pointer.
        shellProcess->registerLogCallback(
            [](QString const &line, void *data) {
                static_cast<const CollectingShellCommand *>(data)->lines.append(line);
            },
            const_cast<CollectingShellCommand *>(this));
    }
};

} // namespace

// Entries are checked without running anything; the later tests call execute() directly and
// compare its result, the calls the fake recorded and the log. The results seen here are 0 for
// success, 1 for a failed mandatory command, 2 for a failed optional one and 3 for a cancelled
// one.
class TestShellCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusedEntries_data();
    void refusedEntries();
    void entryRoundTrip();
    void editorForm();
    void descriptions();

    void succeeds();
    void toolNotFound();
    void retryZero();
    void timesOutOnEveryTry();
    void programThatCannotStart();
    void failedTryIsRetried();
    void crashFails();
    void cancelEndsAtOnce();
    void blockScanPairs();

    void floodedStandardOutput();
    void standardErrorIsNotCut();
    void linesAcrossReadsAndNul();
    void callbackTakesTheLines();

private:
    FakePhones m_world;
    FlashDevicePtr m_device;
};

void TestShellCommand::initTestCase()
{
    QVERIFY(m_world.isValid());
    QVERIFY(m_world.addPhone(kSerial, QStringLiteral("mos")));
    // A user tool that is the fake adb, and one that is the system shell.
    ExternalToolManager *tools = FMConst::getExternalToolManager();
    // Calls through faketool are still recorded under the name adb, which is why the tests ask for
    // calls("adb").
    tools->setTool(QStringLiteral("faketool"), FakePhones::adbPath());
    tools->setTool(QStringLiteral("sh"), QStringLiteral("/bin/sh"));
    // A known tool whose program does not exist. It fails when started, unlike the unregistered
    // name in toolNotFound, which fails at the lookup.
    tools->setTool(QStringLiteral("missingprogram"), QStringLiteral("/nonexistent/program"));
    tools->registerTools();
    m_device = makeDevice(TestPort::Usb, kSerial, FlashTypes::MOS);
}

// The faults in these tests are added without a serial, since the commands they match carry no -s.
// Clearing that one key is therefore enough.
void TestShellCommand::init()
{
    m_world.clearFaults(QString());
    m_world.clearCalls();
}

// --- Entries --------------------------------------------------------------------------------

void TestShellCommand::refusedEntries_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    // The valid remainder of an entry, without braces. Each row has a single defect, because
    // refusedEntries expects exactly one error. Rows about the timeout, the retry count or the
    // description cannot use this text and spell out the whole entry.
    const QByteArray rest = R"("timeout":1000,"retry":1,"description":"d")";
    QTest::newRow("no-tool") << "{" + rest + "}"
                             << "Invalid 'tool' in shell command";
    // A value of the wrong type gets the same message as a missing one; only an empty text has its
    // own.
    QTest::newRow("tool-list") << R"({"tool":["x"],)" + rest + "}"
                               << "Invalid 'tool' in shell command";
    QTest::newRow("empty-tool") << R"({"tool":"",)" + rest + "}"
                                << "Empty 'tool' in shell command";
    QTest::newRow("args-list") << R"({"tool":"sh","args":["a"],)" + rest + "}"
                               << "Invalid 'args' in shell command";
    // The QByteArray is spelled out because QTest stores a bare literal as a QString, which does
    // not fit the json column. In the rows that add rest, the sum takes care of that.
    QTest::newRow("no-timeout") << QByteArray(R"({"tool":"sh","retry":1,"description":"d"})")
                                << "Invalid 'timeout' in shell command";
    // Of the negative numbers, -1 is accepted as "no timeout" in entryRoundTrip, so -2 is the
    // nearest one to refuse.
    QTest::newRow("timeout-minus-two")
        << QByteArray(R"({"tool":"sh","timeout":-2,"retry":1,"description":"d"})")
        << "Invalid 'timeout' in shell command";
    QTest::newRow("no-retry") << QByteArray(R"({"tool":"sh","timeout":1,"description":"d"})")
                              << "Invalid 'retry' in shell command";
    QTest::newRow("no-description") << QByteArray(R"({"tool":"sh","timeout":1,"retry":1})")
                                    << "Invalid 'description' in shell command";
    QTest::newRow("empty-description")
        << QByteArray(R"({"tool":"sh","timeout":1,"retry":1,"description":""})")
        << "Empty 'description' in shell command";
    // This field and block_scan may be left out, as the entries in entryRoundTrip show, but when
    // present they must be truth values.
    QTest::newRow("mandatory-text") << R"({"tool":"sh","mandatory":"yes",)" + rest + "}"
                                    << "Invalid 'mandatory' in shell command";
    QTest::newRow("block-scan-number") << R"({"tool":"sh","block_scan":3,)" + rest + "}"
                                       << "Invalid 'block_scan' in shell command";
}

void TestShellCommand::refusedEntries()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    LogCapture log;
    // The caller owns the returned pointer; a refused entry gives null.
    std::unique_ptr<FlashCommand> command(
        ShellFlashCommand::createShellCommand(FlashTypes::PLATFORM_WINDOWS, entry(json)));
    QVERIFY(!command);
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{message});
}

void TestShellCommand::entryRoundTrip()
{
    // -1 is the editor's "No timeout"; 0 tries is accepted when read.
    std::unique_ptr<FlashCommand> read(ShellFlashCommand::createShellCommand(
        FlashTypes::PLATFORM_WINDOWS,
        entry(
            R"({"tool":"sh","args":"a \"b c\"","timeout":-1,"retry":0,"description":"d","block_scan":true})")));
    // Only a view for the getters: read keeps the ownership, so command must not be deleted.
    auto *command = dynamic_cast<ShellFlashCommand *>(read.get());
    QVERIFY(command);
    // The args text is split like a command line: a "b c" gives two arguments, and the quotes keep
    // the space inside the second.
    QCOMPARE(command->getArguments(), QStringList({"a", "b c"}));
    QCOMPARE(command->getTimeout(), FlashCommand::NO_TIMEOUT);
    QCOMPARE(command->getRetry(), quint64(0));
    // The entry has no "mandatory", and a command without it counts as mandatory.
    QVERIFY(command->isMandatory());
    QVERIFY(command->isBlockScan());
    // Each argument is quoted when written, even a, which had no quotes in the entry. Splitting
    // this text again gives the same list.
    QCOMPARE(command->getToolParameters(), QStringLiteral("\"a\" \"b c\""));

    const QByteArray written = jsonText(command->toJson());
    // The timeout is unsigned, so the -1 that was read is written as 2^64 - 1. Reading has to
    // accept both forms, or a saved command could not be loaded again; the second read below
    // checks the large number.
    QVERIFY2(written.contains(R"("timeout":18446744073709551615)"), written.constData());
    QVERIFY2(written.contains(R"("args":"\"a\" \"b c\"")"), written.constData());

    std::unique_ptr<FlashCommand> again(
        ShellFlashCommand::createShellCommand(FlashTypes::PLATFORM_WINDOWS, command->toJson()));
    auto *reread = dynamic_cast<ShellFlashCommand *>(again.get());
    QVERIFY(reread);
    QCOMPARE(reread->getArguments(), command->getArguments());
    QCOMPARE(reread->getTimeout(), FlashCommand::NO_TIMEOUT);
    QVERIFY(reread->isBlockScan());

    // Without "args": no arguments, written back as an empty text.
    std::unique_ptr<FlashCommand> bare(ShellFlashCommand::createShellCommand(
        FlashTypes::PLATFORM_WINDOWS,
        entry(R"({"tool":"sh","timeout":5,"retry":2,"description":"d","mandatory":false})")));
    QVERIFY(bare);
    // Starts with a text that toJson() does not write, so an empty result proves that getString()
    // found and stored the value.
    QString args = QStringLiteral("unset");
    QCOMPARE(bare->toJson().getString(QStringLiteral("args"), args), 0);
    QVERIFY(args.isEmpty());
    QVERIFY(!bare->isMandatory());
    QCOMPARE(bare->toJson().hasValue(QStringLiteral("block_scan")), 2);

    // A copy keeps everything, the group included.
    bare->setGroup(QStringLiteral("g1"));
    const FlashCommandPtr copy = bare->clone();
    QCOMPARE(jsonText(copy->toJson()), jsonText(bare->toJson()));
}

void TestShellCommand::editorForm()
{
    // Timeout, retry count and the mandatory flag differ from the defaults of shell(), so a form
    // filled with those defaults would not pass.
    const auto command = shell(QStringLiteral("sh"), {QStringLiteral("x y")}, 1500, 3, false);
    const JsonObjectList form = command->getJsonEditorInterface();
    QCOMPARE(form.size(), std::size_t(6));
    // Looks a field up by its id. For an unknown id it returns an invalid QVariant, which reads as
    // empty text or zero, instead of touching the end iterator.
    auto value = [&form](const char *id) {
        auto it = form.findFromField(QStringLiteral("id"), QString::fromLatin1(id));
        QVariant v;
        if (it != form.end())
            it->getValue(QStringLiteral("value"), v);
        return v;
    };
    QCOMPARE(value("tool").toString(), QStringLiteral("sh"));
    QCOMPARE(value("args").toString(), QStringLiteral("\"x y\""));
    QCOMPARE(value("timeout").toULongLong(), 1500ULL);
    QCOMPARE(value("retry").toULongLong(), 3ULL);
    QCOMPARE(value("mandatory").toBool(), false);
    QCOMPARE(value("description").toString(), QStringLiteral("Run it"));
    // The template itself.
    const JsonObjectList blank = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    // Starts at 0, so the -1 must come from the template. It lets the editor offer the value that
    // is read as "no timeout".
    int minimum = 0;
    QCOMPARE(blank.findFromField(QStringLiteral("id"), QStringLiteral("timeout"))
                 ->getInt32(QStringLiteral("min"), minimum),
             0);
    QCOMPARE(minimum, -1);
}

void TestShellCommand::descriptions()
{
    const auto command =
        shell(QStringLiteral("faketool"),
              {QStringLiteral("-s"), QStringLiteral("${serial}"), QStringLiteral("${file}")});
    // The tool becomes its program path and ${serial} is filled from the device. The parameter map
    // is empty, so ${file} has no value and stays as it is.
    QCOMPARE(command->getLogCommand(m_device, {}),
             "\"" + FakePhones::adbPath() + "\" \"-s\" \"R1234567\" \"${file}\"");
    // No device is passed here, so the tool name and both placeholders stay unresolved.
    QCOMPARE(command->getDetails({}), QStringLiteral("faketool \"-s\" \"${serial}\" \"${file}\""));
    QCOMPARE(command->getUserFriendlyCommand(m_device, {}), QStringLiteral("Run it"));
    // The keys are collected from the placeholders in the arguments, including serial, although
    // the device can supply that one.
    QCOMPARE(command->getParameterKeys(), std::set<QString>({"serial", "file"}));
    QCOMPARE(command->getType(), FlashTypes::CMD_SHELL);
}

// --- One try ---------------------------------------------------------------------------------

void TestShellCommand::succeeds()
{
    // The last argument holds a space and must reach the program as one entry, without the quotes
    // that the log text shows.
    const auto command =
        shell(QStringLiteral("faketool"),
              {QStringLiteral("-s"), QStringLiteral("${serial}"), QStringLiteral("shell"),
               QStringLiteral("echo"), QStringLiteral("two words")});
    LogCapture log;
    QCOMPARE(command->execute(QSharedPointer<FlashRunner>::create(), m_device, {}), 0);
    const QList<FakePhones::Call> calls = m_world.calls(QStringLiteral("adb"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().args, QStringList({"-s", "R1234567", "shell", "echo", "two words"}));
    // The colon and space end the "Port ...: " prefix that is put before each output line.
    QCOMPARE(log.countContaining(LOGLEVEL::DEBUG, QStringLiteral(": two words")), 1);
    QCOMPARE(log.countContaining(LOGLEVEL::INFO, QStringLiteral(" succeed")), 1);
}

void TestShellCommand::toolNotFound()
{
    const auto command = shell(QStringLiteral("nosuchtool"), {QStringLiteral("x")});
    // An unknown tool is shown by its bare name, and a null device is accepted when there is no
    // placeholder to fill.
    QCOMPARE(command->getLogCommand(FlashDevicePtr(), {}), QStringLiteral("\"nosuchtool\" \"x\""));
    LogCapture log;
    QCOMPARE(command->execute(QSharedPointer<FlashRunner>::create(), m_device, {}), 1);
    QCOMPARE(log.countContaining(LOGLEVEL::ERROR, QStringLiteral("Tool 'nosuchtool' not found")),
             1);
}

// A count of 0 is accepted when an entry is read, as in entryRoundTrip, and refused only here,
// before any program starts. The mandatory command returns 1 and logs an error; the optional one
// returns 2 and logs a warning.
void TestShellCommand::retryZero()
{
    LogCapture log;
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("devices")}, 1000, 0, true)
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             1);
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("devices")}, 1000, 0, false)
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             2);
    QCOMPARE(log.countContaining(LOGLEVEL::ERROR, QStringLiteral("Invalid retry number (1)")), 1);
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral("Invalid retry number (1)")), 1);
    QVERIFY(m_world.calls().isEmpty());
}

void TestShellCommand::timesOutOnEveryTry()
{
    m_world.addFault(QString(), FakePhones::Fault::hang(QStringLiteral("shell hang")));
    const auto command = shell(QStringLiteral("faketool"),
                               {QStringLiteral("shell"), QStringLiteral("hang")}, 1500, 2);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(command->execute(QSharedPointer<FlashRunner>::create(), m_device, {}), 1);
    // Each of the two tries waits its full 1500 ms, so the run cannot take less than 3000 ms. A
    // shorter time would mean that the limit covers both tries together.
    QVERIFY(timer.elapsed() >= 3000);
    QCOMPARE(m_world.calls(QStringLiteral("adb")).size(), 2);
    const QString message =
        "Command `" + FakePhones::adbPath() + " \"shell\" \"hang\"` timed out (1.5 s)";
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, message), 1); // the first try asks for another
    QCOMPARE(log.countContaining(LOGLEVEL::ERROR, message), 1);   // the last one fails the command
    // One line for two tries: it belongs to the step from one try to the next, and after the last
    // try none follows.
    QCOMPARE(log.countContaining(LOGLEVEL::INFO, QStringLiteral("Retrying ")), 1);
}

void TestShellCommand::programThatCannotStart()
{
    LogCapture log;
    QCOMPARE(shell(QStringLiteral("missingprogram"), {})
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             1);
    QCOMPARE(
        log.countContaining(LOGLEVEL::ERROR,
                            QStringLiteral("Command `/nonexistent/program` could not be started")),
        1);
}

void TestShellCommand::failedTryIsRetried()
{
    // The first call fails, the second succeeds.
    m_world.addFault(QString(), FakePhones::Fault::fail(QStringLiteral("shell flaky"), 3).times(1));
    LogCapture log;
    // Three tries are allowed but two calls are expected: the success of the second ends the run,
    // and the failure before it leaves just a warning.
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("shell"), QStringLiteral("flaky")},
                   10000, 3)
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             0);
    QCOMPARE(m_world.calls(QStringLiteral("adb")).size(), 2);
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral(" failed")), 1);
}

// The command is optional, so the crash gives 2 and not 1.
void TestShellCommand::crashFails()
{
    m_world.addFault(QString(), FakePhones::Fault::crash(QStringLiteral("shell boom")));
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("shell"), QStringLiteral("boom")},
                   10000, 1, false)
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             2);
}

void TestShellCommand::cancelEndsAtOnce()
{
    m_world.addFault(QString(), FakePhones::Fault::hang(QStringLiteral("shell hang")));
    // Without a timeout, the hanging program leaves only the cancellation to end the run. The four
    // further tries must not be used.
    const auto command =
        shell(QStringLiteral("faketool"), {QStringLiteral("shell"), QStringLiteral("hang")},
              FlashCommand::NO_TIMEOUT, 5);
    const auto runner = QSharedPointer<FlashRunner>::create();
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    // execute() blocks this thread, so the cancellation has to come from another one. The runner
    // is captured by value, which keeps it alive for that thread.
    std::thread canceller([runner] {
        // Gives the first try time to start, so that a running program is cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runner->cancel();
    });
    const int result = command->execute(runner, m_device, {});
    // Joined before the checks: a failed QCOMPARE returns at once, and destroying a std::thread
    // that was not joined ends the whole program.
    canceller.join();
    QCOMPARE(result, 3);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(m_world.calls(QStringLiteral("adb")).size(), 1);
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral(" cancelled by user")), 1);
}

void TestShellCommand::blockScanPairs()
{
    // Declared before the engine that holds a pointer to it, so it is destroyed after the engine.
    FakeDeviceManager deviceManager;
    EngineStandIn engine(&deviceManager);
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("devices")}, 10000, 1, true, true)
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             0);
    QCOMPARE(deviceManager.blocks(), 1);
    QCOMPARE(deviceManager.unblocks(), 1);

    // Also when the run fails; and never without the flag.
    m_world.addFault(QString(), FakePhones::Fault::fail(QStringLiteral("shell bad")));
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("shell"), QStringLiteral("bad")},
                   10000, 2, true, true)
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             1);
    // Blocking happens once for each try and not once for the command: one pair from the first run
    // and two from the two failed tries make 3.
    QCOMPARE(deviceManager.blocks(), 3);
    QCOMPARE(deviceManager.unblocks(), 3);
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("devices")})
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             0);
    // Still 3, as the flag is off by default in shell().
    QCOMPARE(deviceManager.blocks(), 3);
}

// --- Output lines -----------------------------------------------------------------------------

void TestShellCommand::floodedStandardOutput()
{
    // 250 lines in one write, and nothing else on standard output.
    m_world.addFault(QString(), FakePhones::Fault::chatty(QStringLiteral("shell true"), 250,
                                                          QStringLiteral("out")));
    LogCapture log;
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("shell"), QStringLiteral("true")})
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             0);
    // Of the 250 lines the last 50 are kept, so 250 - 50 = 200 are skipped, and one warning stands
    // for them all.
    QCOMPARE(
        log.texts(LOGLEVEL::WARNING),
        QStringList{QStringLiteral("External program sent too much logs, skipping 200 lines...")});
    const int kept = log.countContaining(LOGLEVEL::DEBUG, QStringLiteral("chatty line "));
    QCOMPARE(kept, 50);
    QCOMPARE(log.countContaining(LOGLEVEL::DEBUG, QStringLiteral("chatty line 201 of 250")), 1);
    QCOMPARE(log.countContaining(LOGLEVEL::DEBUG, QStringLiteral("chatty line 200 of 250")), 0);
}

// The same 250 lines on the other stream: all of them are logged and no warning appears, so the
// limit applies to standard output alone.
void TestShellCommand::standardErrorIsNotCut()
{
    m_world.addFault(QString(), FakePhones::Fault::chatty(QStringLiteral("shell true"), 250,
                                                          QStringLiteral("err")));
    LogCapture log;
    QCOMPARE(shell(QStringLiteral("faketool"), {QStringLiteral("shell"), QStringLiteral("true")})
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             0);
    QVERIFY(log.texts(LOGLEVEL::WARNING).isEmpty());
    QCOMPARE(log.countContaining(LOGLEVEL::DEBUG, QStringLiteral("chatty line ")), 250);
}

void TestShellCommand::linesAcrossReadsAndNul()
{
    // Separate writes: a line finished in a later read, text after a NUL, and
    // a last line without a line break that only the end of the program ends.
    const QString script = QStringLiteral(
        "printf abc; sleep 0.2; printf 'def\\n'; sleep 0.2; printf 'x\\0hidden\\n'; sleep 0.2; "
        "printf '\\n\\n'; sleep 0.2; printf tail");
    LogCapture log;
    QCOMPARE(shell(QStringLiteral("sh"), {QStringLiteral("-c"), script})
                 ->execute(QSharedPointer<FlashRunner>::create(), m_device, {}),
             0);
    const QString prefix =
        QStringLiteral("Port ") + m_device->getPort().toString() + QStringLiteral(": ");
    // "abc" and "def" join into one line, the text after the NUL is lost, and the two empty lines
    // leave no entry. "tail" comes out although no line break follows it.
    QCOMPARE(log.texts(LOGLEVEL::DEBUG),
             QStringList({prefix + "abcdef", prefix + "x", prefix + "tail"}));
}

void TestShellCommand::callbackTakesTheLines()
{
    // Lives on the stack until after the checks, so the pointer given to the callback is valid for
    // the whole run.
    CollectingShellCommand command(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("printf 'one\\ntwo\\n'; printf 'err\\n' >&2")}, 10000,
        1, QStringLiteral("Run it"), true, false);
    LogCapture log;
    QCOMPARE(command.execute(QSharedPointer<FlashRunner>::create(), m_device, {}), 0);
    // The two streams carry three lines, and none of them may also go to the log.
    QVERIFY(log.texts(LOGLEVEL::DEBUG).isEmpty());
    QStringList sorted = command.lines;
    // Standard output and standard error are separate streams with no fixed order between them, so
    // the lines are sorted before they are compared.
    sorted.sort();
    QCOMPARE(sorted, QStringList({"err", "one", "two"}));
}

// Creates a QCoreApplication, so no display is needed. The moc file is included because a class
// with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestShellCommand)
#include "tst_shellcommand.moc"
