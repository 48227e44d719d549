// The pop-up, sleep and wait-for-device commands: their entries, texts and
// runs; the wait against a stand-in of the engine's device manager.
#include "core/commands/popupflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/commands/waitfordeviceflashcommand.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/fmconst.h"
#include "tests/core/commands/commandtesthelpers.h"
#include "tests/core/commands/fakedevicemanager.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Gives the JSON as bytes so that tests can compare the exact text, including the order of the
// keys. The buffer writes straight into the local array.
QByteArray jsonText(const JsonObject &json)
{
    QByteArray text;
    QBuffer buffer(&text);
    json.saveToDevice(buffer);
    return text;
}

// Runs `action` on another thread after `ms`; joined when the object goes.
class Later final
{
public:
    // Delay and action are captured by copy, so the thread does not depend on the constructor's
    // arguments. What the action itself captures by reference must outlive this object.
    Later(int ms, std::function<void()> action)
        : m_thread([ms, action] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            action();
        })
    {}
    // Destroying a std::thread that was not joined ends the program. The join also waits out the
    // full delay, so the action has run by the time the object is gone, even if the test finished
    // sooner.
    ~Later() { m_thread.join(); }
    Later(const Later &) = delete;
    Later &operator=(const Later &) = delete;

private:
    std::thread m_thread;
};

} // namespace

// Each command gets the same kind of tests: reading its JSON entry, its texts, and its runs.
// Results follow the base class: 0 for success, 1 for failure, 3 for a cancel. Runs that block are
// ended from a second thread, and elapsed time is checked with wide limits.
class TestPopupSleepWait : public QObject
{
    Q_OBJECT

private slots:
    void popupWithoutReceiver();
    void popupAnswered_data();
    void popupAnswered();
    void popupTexts_data();
    void popupTexts();
    void popupRefused_data();
    void popupRefused();
    void popupEntry();

    void sleepRuns();
    void sleepCancel();
    void sleepEntries();

    void waitEntries();
    void waitTexts();
    void waitTable_data();
    void waitTable();
    void waitWithoutEngine();
};

// --- Pop-up -------------------------------------------------------------------------------

void TestPopupSleepWait::popupWithoutReceiver()
{
    // The console and the production station: nothing answers, the message is
    // only logged and the flash goes on.
    PopupFlashCommand popup(PopupFlashCommand::POPUP_QUESTION, QStringLiteral("Unplug ${serial}"));
    // The serial placeholder in the message is answered by this device, so its number must appear
    // in the log.
    const FlashDevicePtr device =
        makeDevice(TestPort::Usb, QStringLiteral("R1234567"), FlashTypes::MOS);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(popup.execute(QSharedPointer<FlashRunner>::create(), device, {}), 0);
    // The bound shows that the pop-up does not wait for an answer when nobody is connected to the
    // runner.
    QVERIFY(timer.elapsed() < 2000);
    // A question is logged at the info level, with the placeholder already replaced.
    QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("Unplug R1234567")));
}

void TestPopupSleepWait::popupAnswered_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("result");
    // The box answers true for cancel, which becomes result 3; false lets the flash go on with 0.
    QTest::newRow("cancelled") << true << 3;
    QTest::newRow("go-on") << false << 0;
}

void TestPopupSleepWait::popupAnswered()
{
    QFETCH(bool, cancel);
    QFETCH(int, result);
    FlashParameterMap parameters;
    // The message names this parameter, so the text shown depends on the map passed to execute().
    parameters[QStringLiteral("what")] = QSharedPointer<FlashParameterString>::create(
        QString(), QStringLiteral("the cable"), QString());
    PopupFlashCommand popup(PopupFlashCommand::POPUP_WARN, QStringLiteral("Check ${what}"));
    const auto runner = QSharedPointer<FlashRunner>::create();
    QString kind;
    QString text;
    // The answer goes back through a pointer, so the slot has to run inside the emit. With a
    // queued connection the command would go on before the answer was written.
    QObject::connect(
        runner.data(), &FlashRunner::displayMessageBox, runner.data(),
        [&](const QString &k, const QString &t, bool *answer) {
            kind = k;
            text = t;
            *answer = cancel;
        },
        Qt::DirectConnection);
    LogCapture log;
    QCOMPARE(popup.execute(runner, makeDevice(TestPort::Usb, QStringLiteral("R1"), FlashTypes::MOS),
                           parameters),
             result);
    // The receiver gets the level as the same word that the JSON entry uses.
    QCOMPARE(kind, QStringLiteral("warn"));
    QCOMPARE(text, QStringLiteral("Check the cable"));
    // The message is logged at the level of the pop-up, besides being shown.
    QVERIFY(log.contains(LOGLEVEL::WARNING, QStringLiteral("Check the cable")));
    // Exactly one warning reports the cancel. It comes on top of the message itself, which is a
    // warning too in this test.
    if (cancel)
        QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral(" cancelled by user")), 1);
}

void TestPopupSleepWait::popupTexts_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("logCommand");
    QTest::addColumn<QString>("toolParameters");
    QTest::addColumn<QString>("type");
    QTest::newRow("info") << 0 << "Info message: Hi ${x}"
                          << "Information: Hi ${x}"
                          << "info";
    QTest::newRow("warn") << 1 << "Warning message: Hi ${x}"
                          << "Warning: Hi ${x}"
                          << "warn";
    QTest::newRow("question") << 2 << "Question: Hi ${x}"
                              << "Question: Hi ${x}"
                              << "question";
    // A number outside the known levels gives a null log text and no type in the JSON, while the
    // tool parameters still say something readable.
    QTest::newRow("other") << 7 << QString() << "Unknown popup type" << QString();
}

void TestPopupSleepWait::popupTexts()
{
    QFETCH(int, level);
    QFETCH(QString, logCommand);
    QFETCH(QString, toolParameters);
    QFETCH(QString, type);
    PopupFlashCommand popup(PopupFlashCommand::PopupLevel(level), QStringLiteral("Hi ${x}"));
    QCOMPARE(popup.getLogCommand(FlashDevicePtr(), {}), logCommand);
    // QCOMPARE takes a null and an empty string as equal, so whether the text is null is compared
    // on its own.
    QCOMPARE(popup.getLogCommand(FlashDevicePtr(), {}).isNull(), logCommand.isNull());
    QCOMPARE(popup.getToolParameters(), toolParameters);
    QString written;
    // getString() gives 0 when the key was read and 2 when it is absent, which here happens just
    // for the unknown level.
    QCOMPARE(popup.toJson().getString(QStringLiteral("type"), written), type.isNull() ? 2 : 0);
    QCOMPARE(written, type);
    // The names are collected from the message, whatever the level is.
    QCOMPARE(popup.getParameterKeys(), std::set<QString>{QStringLiteral("x")});
}

void TestPopupSleepWait::popupRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    // A description that is empty, absent or of the wrong type is refused with a different message
    // for each case.
    QTest::newRow("empty-description") << QByteArray(R"({"description":"","type":"info"})")
                                       << "Empty 'description' value in Popup command";
    QTest::newRow("no-description")
        << QByteArray(R"({"type":"info"})") << "No key `description` in Popup command";
    QTest::newRow("description-list") << QByteArray(R"({"description":["a"],"type":"info"})")
                                      << "Invalid `description` value type in Popup command";
    QTest::newRow("no-type") << QByteArray(R"({"description":"d"})")
                             << "No key `type` in Popup command";
    // An unknown word and a number are refused with the same text, although the word does have the
    // right type.
    QTest::newRow("unknown-type") << QByteArray(R"({"description":"d","type":"loud"})")
                                  << "Invalid `type` value type in Popup command";
    QTest::newRow("number-type") << QByteArray(R"({"description":"d","type":5})")
                                 << "Invalid `type` value type in Popup command";
}

void TestPopupSleepWait::popupRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    LogCapture log;
    // The creator hands out a raw pointer that the caller owns. Holding it here frees the command
    // even when the test fails because one was made.
    std::unique_ptr<FlashCommand> popup(
        PopupFlashCommand::createPopupCommand(FlashTypes::PLATFORM_WINDOWS, entry(json)));
    QVERIFY(!popup);
    // One refusal gives one error; a second message for the same entry would fail here.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{message});
}

void TestPopupSleepWait::popupEntry()
{
    std::unique_ptr<FlashCommand> popup(PopupFlashCommand::createPopupCommand(
        FlashTypes::PLATFORM_WINDOWS,
        entry(R"({"tool":"popup","description":"Hello","type":"question"})")));
    QVERIFY(popup);
    // Keys are written in alphabetical order, not in the order of the entry above.
    QCOMPARE(jsonText(popup->toJson()),
             QByteArray(R"({"description":"Hello","tool":"popup","type":"question"})"));
    QCOMPARE(popup->getTimeout(), FlashCommand::NO_TIMEOUT);
    QCOMPARE(popup->getType(), FlashTypes::CMD_POPUP);
    const JsonObjectList form = popup->getJsonEditorInterface();
    QString value;
    // Finds the form field by its id and reads its current value, so the editor opens with the
    // type taken from the entry.
    form.findFromField(QStringLiteral("id"), QStringLiteral("type"))
        ->getString(QStringLiteral("value"), value);
    QCOMPARE(value, QStringLiteral("question"));
    // Only the first try runs.
    QString message;
    QCOMPARE(popup->performCommand(QSharedPointer<FlashRunner>::create(), FlashDevicePtr(), 2, {},
                                   message),
             1);
}

// --- Sleep ---------------------------------------------------------------------------------

void TestPopupSleepWait::sleepRuns()
{
    SleepFlashCommand sleep(100);
    // Milliseconds are shown as seconds without needless digits: 100 gives 0.1, 1500 gives 1.5 and
    // 2000 gives 2.
    QCOMPARE(sleep.getLogCommand(FlashDevicePtr(), {}), QStringLiteral("Sleeping for 0.1 seconds"));
    QCOMPARE(SleepFlashCommand(1500).getLogCommand(FlashDevicePtr(), {}),
             QStringLiteral("Sleeping for 1.5 seconds"));
    QCOMPARE(SleepFlashCommand(2000).getLogCommand(FlashDevicePtr(), {}),
             QStringLiteral("Sleeping for 2 seconds"));
    QCOMPARE(sleep.getToolParameters(), QStringLiteral("100 ms"));

    const FlashDevicePtr device = makeDevice(TestPort::Usb, QStringLiteral("R1"), FlashTypes::MOS);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(sleep.execute(QSharedPointer<FlashRunner>::create(), device, {}), 0);
    // The lower bound proves that the command really slept. No upper bound is set, since a busy
    // machine may take longer.
    QVERIFY(timer.elapsed() >= 100);

    // Zero is a valid duration and ends with success.
    QCOMPARE(SleepFlashCommand(0).execute(QSharedPointer<FlashRunner>::create(), device, {}), 0);

    const auto cancelled = QSharedPointer<FlashRunner>::create();
    // Cancelled before the run starts: the command must notice this and give 3, not sleep first
    // and report success.
    cancelled->cancel();
    QCOMPARE(sleep.execute(cancelled, device, {}), 3);
}

void TestPopupSleepWait::sleepCancel()
{
    // A full minute, far beyond the limit checked below, so an early end can only come from the
    // cancel.
    SleepFlashCommand sleep(60000);
    const auto runner = QSharedPointer<FlashRunner>::create();
    QElapsedTimer timer;
    timer.start();
    int result = -1;
    {
        // execute() blocks this thread, so the cancel has to come from another one. The lambda
        // holds its own reference to the runner.
        Later cancel(100, [runner] { runner->cancel(); });
        result = sleep.execute(
            runner, makeDevice(TestPort::Usb, QStringLiteral("R1"), FlashTypes::MOS), {});
    }
    // Checked after the block, when the helper thread is joined; the result was stored because the
    // checks return from the test on failure.
    QCOMPARE(result, 3);
    QVERIFY(timer.elapsed() < 5000);
}

void TestPopupSleepWait::sleepEntries()
{
    LogCapture log;
    std::unique_ptr<FlashCommand> missing(SleepFlashCommand::createSleepCommand(
        FlashTypes::PLATFORM_WINDOWS, entry(R"({"tool":"sleep"})")));
    QVERIFY(!missing);
    // A missing duration is reported at the debug level, not as an error like the refusals of the
    // pop-up.
    QCOMPARE(log.texts(LOGLEVEL::DEBUG),
             QStringList{QStringLiteral("Invalid or missing `duration` arg in Sleep command")});
    std::unique_ptr<FlashCommand> negative(SleepFlashCommand::createSleepCommand(
        FlashTypes::PLATFORM_WINDOWS, entry(R"({"tool":"sleep","duration":-1})")));
    QVERIFY(!negative);

    std::unique_ptr<FlashCommand> zero(SleepFlashCommand::createSleepCommand(
        FlashTypes::PLATFORM_WINDOWS, entry(R"({"tool":"sleep","duration":0,"group":"g"})")));
    QVERIFY(zero);
    // The entry had a group, yet the command made from it has none: the creator leaves the group
    // to its caller.
    QCOMPARE(jsonText(zero->toJson()), QByteArray(R"({"duration":0,"tool":"sleep"})"));
    zero->setGroup(QStringLiteral("g"));
    // Once the group is set, both the clone and its JSON carry it.
    QCOMPARE(jsonText(zero->clone()->toJson()),
             QByteArray(R"({"duration":0,"group":"g","tool":"sleep"})"));
}

// --- Wait for device -------------------------------------------------------------------------

void TestPopupSleepWait::waitEntries()
{
    // An empty description is accepted as long as the key is there; the first refused entry below
    // differs in lacking it.
    std::unique_ptr<FlashCommand> dnx(WaitForDeviceFlashCommand::createWaitForDeviceCommand(
        FlashTypes::PLATFORM_WINDOWS,
        entry(R"({"tool":"waitForDevice","state":"dnx","timeout":-1,"description":""})")));
    QVERIFY(dnx);
    // The short word "dnx" is read as DNX_FW and written back below as "dnx_fw", so reading and
    // writing an entry can change its text.
    QCOMPARE(static_cast<WaitForDeviceFlashCommand *>(dnx.get())->getState(), FlashTypes::DNX_FW);
    QCOMPARE(dnx->getTimeout(), FlashCommand::NO_TIMEOUT);
    // A timeout of -1 means no limit. It is held as an unsigned 64-bit number, so it is written as
    // 18446744073709551615, which is 2^64 - 1.
    QCOMPARE(
        jsonText(dnx->toJson()),
        QByteArray(
            R"({"description":"","state":"dnx_fw","timeout":18446744073709551615,"tool":"waitForDevice"})"));

    // Refusals log nothing of their own.
    LogCapture log;
    // In order: no description, an unknown state, a negative timeout other than -1, and no state.
    for (const QByteArray &bad : {QByteArray(R"({"state":"pos","timeout":1})"),
                                  QByteArray(R"({"state":"nowhere","timeout":1,"description":""})"),
                                  QByteArray(R"({"state":"pos","timeout":-2,"description":""})"),
                                  QByteArray(R"({"timeout":1,"description":""})")}) {
        std::unique_ptr<FlashCommand> refused(WaitForDeviceFlashCommand::createWaitForDeviceCommand(
            FlashTypes::PLATFORM_WINDOWS, entry(bad)));
        QVERIFY2(!refused, bad.constData());
    }
    // Covers the lines of all four refusals, since the capture spans the whole loop.
    QVERIFY(log.lines().isEmpty());
}

void TestPopupSleepWait::waitTexts()
{
    WaitForDeviceFlashCommand wait(FlashTypes::MOS, 5000, QString());
    const FlashDevicePtr device = makeDevice(TestPort::Usb, QStringLiteral("R1"), FlashTypes::MOS);
    // Without a device there is no port to name, so the text ends after the state.
    QCOMPARE(wait.getLogCommand(FlashDevicePtr(), {}),
             QStringLiteral("Wait for device with status mos"));
    QCOMPARE(wait.getLogCommand(device, {}),
             QStringLiteral("Wait for device with status mos on port ") +
                 device->getPort().toString());
    // With an empty description the text for the user falls back to the log text; the next check
    // shows a description taking its place.
    QCOMPARE(wait.getUserFriendlyCommand(device, {}), wait.getLogCommand(device, {}));
    QCOMPARE(WaitForDeviceFlashCommand(FlashTypes::POS, 1, QStringLiteral("Rebooting"))
                 .getUserFriendlyCommand(device, {}),
             QStringLiteral("Rebooting"));
    QCOMPARE(wait.getToolParameters(), QStringLiteral("mos"));
    QCOMPARE(wait.getType(), FlashTypes::CMD_DEVICE_ENUMERATION);
}

void TestPopupSleepWait::waitTable_data()
{
    QTest::addColumn<QString>("event"); // what the scan (or the user) does meanwhile
    QTest::addColumn<bool>("virtualPort");
    QTest::addColumn<quint64>("timeout");
    QTest::addColumn<int>("result");
    const quint64 noLimit = FlashCommand::NO_TIMEOUT;
    // The state is already known when the wait begins, so a limit of 100 ms is enough.
    QTest::newRow("already-there") << "there-before" << false << quint64(100) << 0;
    QTest::newRow("arrives-later") << "arrives" << false << noLimit << 0;
    // The wrong state is reported after 150 ms, inside the limit of 300 ms. The wait must ignore
    // it and run out of time.
    QTest::newRow("other-state-only") << "other-state" << false << quint64(300) << 1;
    QTest::newRow("time-out") << "nothing" << false << quint64(200) << 1;
    QTest::newRow("cancel") << "cancel" << false << noLimit << 3;
    // Without a limit nothing but the end of the scan can finish this wait, and it counts as a
    // failure, not as a cancel.
    QTest::newRow("scan-stopped") << "stop" << false << noLimit << 1;
    // The state is reported here as well, and still the wait fails at once: a virtual port is not
    // waited for.
    QTest::newRow("virtual-port") << "there-before" << true << noLimit << 1;
}

void TestPopupSleepWait::waitTable()
{
    QFETCH(QString, event);
    QFETCH(bool, virtualPort);
    QFETCH(quint64, timeout);
    QFETCH(int, result);

    FakeDeviceManager deviceManager;
    EngineStandIn engine(&deviceManager);
    // The device itself is in POS in every row, yet some rows time out. The wait goes by what the
    // manager reports for the port, not by the state stored in the device.
    const FlashDevicePtr device = makeDevice(virtualPort ? TestPort::Virtual : TestPort::Usb,
                                             QStringLiteral("R1"), FlashTypes::POS);
    const FlashDevice::PortNumber port = device->getPort();
    const auto runner = QSharedPointer<FlashRunner>::create();
    WaitForDeviceFlashCommand wait(FlashTypes::POS, timeout, QStringLiteral("Waiting"));

    if (event == QLatin1String("there-before"))
        deviceManager.report(port, FlashTypes::POS);
    // Stays empty for the rows where nothing happens during the wait. The lambdas that capture by
    // reference use locals that outlive the helper thread.
    std::function<void()> action;
    if (event == QLatin1String("arrives"))
        action = [&] { deviceManager.report(port, FlashTypes::POS); };
    else if (event == QLatin1String("other-state"))
        action = [&] { deviceManager.report(port, FlashTypes::MOS); };
    else if (event == QLatin1String("cancel"))
        action = [runner] { runner->cancel(); };
    else if (event == QLatin1String("stop"))
        action = [&] { deviceManager.stopScan(); };

    QElapsedTimer timer;
    timer.start();
    // No command gives -1, so a run that never set the result would show up.
    int outcome = -1;
    {
        // A pointer because the helper thread is optional. It goes at the end of the block, so the
        // action has finished before the checks below start.
        std::unique_ptr<Later> later;
        if (action)
            later = std::make_unique<Later>(150, action);
        outcome = wait.execute(runner, device, {});
    }
    QCOMPARE(outcome, result);
    // The manager is asked exactly once in every row, the virtual port included.
    QCOMPARE(deviceManager.waits(), 1);
    // Chiefly guards the rows without a limit, which would otherwise show a late wake-up as a
    // pass. The time includes joining the helper.
    QVERIFY(timer.elapsed() < 10000);
    // Both rows of this kind must return without waiting: one succeeds and the virtual port fails.
    if (event == QLatin1String("there-before"))
        QVERIFY(timer.elapsed() < 100);
}

void TestPopupSleepWait::waitWithoutEngine()
{
    WaitForDeviceFlashCommand wait(FlashTypes::POS, 100, QString());
    const FlashDevicePtr device = makeDevice(TestPort::Usb, QStringLiteral("R1"), FlashTypes::POS);
    const auto runner = QSharedPointer<FlashRunner>::create();
    {
        LogCapture log;
        QCOMPARE(wait.execute(runner, device, {}), 1);
        QVERIFY(log.contains(LOGLEVEL::TRACE, QStringLiteral("Invalid flash manager")));
    }
    {
        // Now an engine exists but has no device manager, which is a separate check with its own
        // text.
        EngineStandIn engine(nullptr);
        LogCapture log;
        QCOMPARE(wait.execute(runner, device, {}), 1);
        QVERIFY(log.contains(LOGLEVEL::TRACE, QStringLiteral("Invalid device manager")));
    }
    {
        FakeDeviceManager deviceManager;
        EngineStandIn engine(&deviceManager);
        // The state is reported beforehand, so a wait would succeed. Result 1 can then only come
        // from the try number.
        deviceManager.report(device->getPort(), FlashTypes::POS);
        LogCapture log;
        QString message;
        // Called directly because execute() counts the tries itself and would begin with the
        // first.
        QCOMPARE(wait.performCommand(runner, device, 2, {}, message), 1);
        QVERIFY(log.contains(LOGLEVEL::TRACE, QStringLiteral("Bad try count")));
        // The bad try number is caught before the manager is asked.
        QCOMPARE(deviceManager.waits(), 0);
    }
}

QTEST_GUILESS_MAIN(TestPopupSleepWait)
#include "tst_popupsleepwait.moc"
