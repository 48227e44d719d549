// The fastboot and adb commands: their device options, the settings-driven
// fastboot options, the success tests on what the tools print, the modem type
// and their entries, against the fake phone tools.
#include "core/commands/adbflashcommand.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/commands/shellflashcommand.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/fmconst.h"
#include "tests/core/commands/commandtesthelpers.h"
#include "tests/fakes/fakephones.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The kind selects both the command class and, in the tests, the phone and state that go with it.
enum class Kind { Fastboot, Adb };
// The order matters: device() uses the value as an index into its list of test ports.
enum class Port { Usb, Ethernet, Virtual };

// The defaults give a mandatory command with a single try, so one execute() makes at most one tool
// call unless a test asks for more tries.
FlashCommandPtr makeCommand(Kind kind, const QStringList &args, quint64 timeout = 10000,
                            quint64 retry = 1, bool mandatory = true)
{
    const QString description = QStringLiteral("Step");
    if (kind == Kind::Fastboot)
        return FlashCommandPtr(new FastbootFlashCommand(
            FastbootFlashCommand::toolId(), args, timeout, retry, description, mandatory, false));
    return FlashCommandPtr(new AdbFlashCommand(AdbFlashCommand::toolId(), args, timeout, retry,
                                               description, mandatory, false));
}

FlashDevicePtr device(Port port, const QString &serial, FlashTypes::State state)
{
    // This list has to follow the order of Port; Ethernet, for example, is 1 and picks the second
    // item.
    const TestPort kinds[] = {TestPort::Usb, TestPort::Ethernet, TestPort::Virtual};
    return makeDevice(kinds[int(port)], serial, state);
}

} // namespace

// QFETCH and addColumn() carry the enums through QVariant, which needs these declarations at
// global scope and ahead of their first use.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Port)

class TestFastbootAdb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs a test with its rows by name: the slot with the suffix _data fills the table,
    // and the test then runs once for each row.
    void argumentLists_data();
    void argumentLists();
    void successRules_data();
    void successRules();
    void getvarRules_data();
    void getvarRules();
    void getvarName_data();
    void getvarName();
    void modemType_data();
    void modemType();
    void failureLines_data();
    void failureLines();
    void failureReasonsFollowTheFailureLine_data();
    void failureReasonsFollowTheFailureLine();
    void detailsAndLogCommand();
    void refusedEntries_data();
    void refusedEntries();
    void entriesAndCopies();

private:
    // One set of fake phones serves all tests, so recorded calls, faults and options outlive a row
    // unless init() or cleanup() resets them.
    FakePhones m_world;
    // The directory lives as long as the test object, which keeps the image readable for every
    // test.
    QTemporaryDir m_files;
    QString m_image;
};

void TestFastbootAdb::initTestCase()
{
    QVERIFY(m_world.isValid());
    // From here on both tool ids lead to the fake programs, so a command under test starts these
    // and not tools installed on the machine.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // The fastboot phone is in "pos" and the adb phone in "mos", matching the states
    // FlashTypes::POS and FlashTypes::MOS that the tests give their devices.
    QVERIFY(m_world.addPhone(QStringLiteral("F7654321"), QStringLiteral("pos")));
    QVERIFY(m_world.addPhone(QStringLiteral("R1234567"), QStringLiteral("mos")));
    FakePhones::Phone fastbootTcp;
    fastbootTcp.serial = QStringLiteral("192.168.42.1");
    // Serial and address are the same for a network phone, as the device under test knows it by
    // its address.
    fastbootTcp.tcpAddress = fastbootTcp.serial;
    fastbootTcp.mode = QStringLiteral("pos");
    QVERIFY(m_world.addPhone(fastbootTcp));
    FakePhones::Phone adbTcp;
    adbTcp.serial = QStringLiteral("192.168.42.2");
    adbTcp.tcpAddress = adbTcp.serial;
    adbTcp.mode = QStringLiteral("mos");
    QVERIFY(m_world.addPhone(adbTcp));
    // The network phone counts as connected from the start, because the rows run one shell command
    // and expect no other adb call before it.
    QVERIFY(m_world.setValue(adbTcp.serial, QStringLiteral("adb_connected"), QStringLiteral("1")));

    // The blank in the name is on purpose: a command line that is split at blanks would break this
    // path in two.
    m_image = m_files.filePath(QStringLiteral("boot image.img"));
    QFile image(m_image);
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(4096, 'b'));
}

// Qt Test calls this before every row, so the call counts in the tests refer to the current row
// alone. The faults are cleared under the same null serial that the tests use to add them.
void TestFastbootAdb::init()
{
    m_world.clearCalls();
    m_world.clearFaults(QString());
}

// This also runs after a failed row. The switches are global, and one left on would add options to
// the fastboot calls of later rows.
void TestFastbootAdb::cleanup()
{
    FMConst::FORCE_FASTBOOT_VENDOR_ID = false;
    FMConst::FORCE_FASTBOOT_SPARSING = false;
    m_world.setOption(QStringLiteral("accept_i"), QStringLiteral("0"));
}

void TestFastbootAdb::argumentLists_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Port>("port");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("forceVendor");
    QTest::addColumn<bool>("forceSparse");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected"); // empty: nothing may run

    // The placeholder is filled from the parameter map at execution, so these rows cover
    // substitution together with the device options.
    const QStringList flash{QStringLiteral("flash"), QStringLiteral("boot"),
                            QStringLiteral("${image}")};
    const QStringList echo{QStringLiteral("shell"), QStringLiteral("echo"), QStringLiteral("hi")};
    using L = QStringList;
    const QString image = QStringLiteral("IMAGE");

    QTest::newRow("fastboot-usb") << Kind::Fastboot << Port::Usb << "F7654321" << false << false
                                  << flash << L{"-s", "F7654321", "flash", "boot", image};
    // The forced options come first, then the device selection, then the command's own arguments.
    // The size is the default one of 100 MB, written "100M".
    QTest::newRow("fastboot-usb-vendor-and-sparse")
        << Kind::Fastboot << Port::Usb << "F7654321" << true << true << flash
        << L{"-i", "0x8087", "-S", "100M", "-s", "F7654321", "flash", "boot", image};
    QTest::newRow("fastboot-usb-sparse")
        << Kind::Fastboot << Port::Usb << "F7654321" << false << true << flash
        << L{"-S", "100M", "-s", "F7654321", "flash", "boot", image};
    QTest::newRow("fastboot-ethernet")
        << Kind::Fastboot << Port::Ethernet << "192.168.42.1" << false << false << flash
        << L{"-s", "tcp:192.168.42.1", "flash", "boot", image};
    // A virtual port gives nothing to select a phone with. Running the tool without a selection
    // could flash whichever phone is attached, so no call may happen; an empty serial is treated
    // alike.
    QTest::newRow("fastboot-virtual")
        << Kind::Fastboot << Port::Virtual << "F7654321" << false << false << flash << L{};
    QTest::newRow("fastboot-empty-serial")
        << Kind::Fastboot << Port::Usb << "" << false << false << flash << L{};
    // Both fastboot switches are on here and the adb arguments stay as they are.
    QTest::newRow("adb-usb") << Kind::Adb << Port::Usb << "R1234567" << true << true << echo
                             << L{"-s", "R1234567", "shell", "echo", "hi"};
    QTest::newRow("adb-ethernet") << Kind::Adb << Port::Ethernet << "192.168.42.2" << false << false
                                  << echo << L{"-s", "192.168.42.2:5555", "shell", "echo", "hi"};
    QTest::newRow("adb-ethernet-with-port")
        << Kind::Adb << Port::Ethernet << "192.168.42.2:5555" << false << false << echo
        << L{"-s", "192.168.42.2:5555", "shell", "echo", "hi"};
    QTest::newRow("adb-virtual") << Kind::Adb << Port::Virtual << "R1234567" << false << false
                                 << echo << L{};
    QTest::newRow("adb-empty-serial")
        << Kind::Adb << Port::Usb << "" << false << false << echo << L{};
}

void TestFastbootAdb::argumentLists()
{
    QFETCH(Kind, kind);
    QFETCH(Port, port);
    QFETCH(QString, serial);
    QFETCH(bool, forceVendor);
    QFETCH(bool, forceSparse);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);

    FMConst::FORCE_FASTBOOT_VENDOR_ID = forceVendor;
    FMConst::FORCE_FASTBOOT_SPARSING = forceSparse;
    // Set just for the rows whose command line holds "-i", so a vendor option that turns up
    // elsewhere meets the fake in its default state.
    if (forceVendor)
        m_world.setOption(QStringLiteral("accept_i"), QStringLiteral("1"));
    // QFETCH made a local copy, so replacing the word here leaves the table untouched.
    expected.replaceInStrings(QStringLiteral("IMAGE"), m_image);

    // The image path holds a blank and comes from a parameter: it must reach
    // the tool as one argument.
    FlashParameterMap parameters;
    // The key is the name inside ${image}; the value has to be the path with its blank.
    parameters[QStringLiteral("image")] =
        QSharedPointer<FlashParameterString>::create(QString(), m_image, QStringLiteral("image"));
    // The state follows the tool, as adb talks to a phone in MOS and fastboot to one in POS.
    const FlashDevicePtr target =
        device(port, serial, kind == Kind::Adb ? FlashTypes::MOS : FlashTypes::POS);
    LogCapture log;
    const int result =
        makeCommand(kind, args)->execute(QSharedPointer<FlashRunner>::create(), target, parameters);

    const QString tool = kind == Kind::Adb ? QStringLiteral("adb") : QStringLiteral("fastboot");
    const QList<FakePhones::Call> calls = m_world.calls(tool);
    // An empty expectation means the command must fail before it starts the tool: no recorded
    // call, result 1 and a single error line.
    if (expected.isEmpty()) {
        QVERIFY(calls.isEmpty());
        QCOMPARE(result, 1);
        QCOMPARE(log.countContaining(LOGLEVEL::ERROR, QStringLiteral("Invalid device connection")),
                 1);
    } else {
        QCOMPARE(calls.size(), 1);
        // Comparing the lists item by item shows that the path with the blank arrived as one
        // argument; a comparison of joined text would miss a split.
        QCOMPARE(calls.first().args, expected);
        QCOMPARE(result, 0);
    }
}

// The two tools are judged in opposite ways. fastboot must exit with 0 and print "OKAY", apart
// from a plain reboot and a getvar; adb must exit with 0 and print no word of failure, apart from
// an rm whose file is already gone.
void TestFastbootAdb::successRules_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("scripted"); // the tool prints `err` and exits with `code`
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("result");
    using L = QStringList;

    QTest::newRow("fastboot-flash-okay")
        << Kind::Fastboot << L{"flash", "boot", "IMAGE"} << false << "" << 0 << 0;
    // fastboot prints no "OKAY" for a getvar; its answer decides (getvarRules).
    QTest::newRow("fastboot-getvar-without-okay")
        << Kind::Fastboot << L{"getvar", "product"} << false << "" << 0 << 0;
    // Here the exit code and the text both report the failure; the rows further down separate the
    // two.
    QTest::newRow("fastboot-flash-refused") << Kind::Fastboot << L{"flash", "boot", "IMAGE"} << true
                                            << "FAILED (remote: 'flash write failure')" << 1 << 1;
    // A plain "reboot" passes without "OKAY", because a phone that restarts may not answer any
    // more.
    QTest::newRow("fastboot-reboot-silent")
        << Kind::Fastboot << L{"reboot"} << true << "" << 0 << 0;
    // The exception is for the exact word: "reboot-bootloader" merely starts with it and still
    // needs "OKAY".
    QTest::newRow("fastboot-reboot-prefix-needs-okay")
        << Kind::Fastboot << L{"reboot-bootloader"} << true << "" << 0 << 1;
    // "OKAY" does not outweigh a non-zero exit code.
    QTest::newRow("fastboot-okay-exit-1")
        << Kind::Fastboot << L{"oem", "x"} << true << "OKAY [  0.000s]" << 1 << 1;
    // The word is matched with its capitals, so "okay" in some other message does not count as
    // success.
    QTest::newRow("fastboot-okay-lower-case")
        << Kind::Fastboot << L{"oem", "x"} << true << "okay" << 0 << 1;

    QTest::newRow("adb-silent") << Kind::Adb << L{"shell", "ls"} << true << "" << 0 << 0;
    // Ordinary progress text must not be taken for an error when the exit code is 0.
    QTest::newRow("adb-transfer-rate")
        << Kind::Adb << L{"push", "a", "/sdcard/a"} << true
        << "a: 1 file pushed. 10.2 MB/s (4096 bytes in 0.001s)" << 0 << 0;
    // The exit code is 0 here, so the text alone fails the command, and it does so in any mix of
    // capitals.
    QTest::newRow("adb-error-mixed-case")
        << Kind::Adb << L{"shell", "ls"} << true << "ErRoR: closed" << 0 << 1;
    QTest::newRow("adb-failed") << Kind::Adb << L{"install", "x.apk"} << true
                                << "adb: failed to install x.apk" << 0 << 1;
    QTest::newRow("adb-exit-code") << Kind::Adb << L{"shell", "false"} << true << "" << 1 << 1;
    // Deleting a file that does not exist reaches the wanted state, so this line passes despite
    // its "failed". The capitals show that the phrase is matched without regard to case.
    QTest::newRow("adb-rm-already-gone")
        << Kind::Adb << L{"shell", "rm", "/sdcard/x"} << true
        << "rm failed for /sdcard/x, No Such File Or Directory" << 0 << 0;
    // The same message from ls is a failure, as the exception belongs to rm.
    QTest::newRow("adb-ls-missing")
        << Kind::Adb << L{"shell", "ls", "/sdcard/x"} << true
        << "ls failed for /sdcard/x, No such file or directory" << 0 << 1;
    // An rm that fails for another reason leaves the file in place and must be reported.
    QTest::newRow("adb-rm-other-error")
        << Kind::Adb << L{"shell", "rm", "/system/x"} << true
        << "rm failed for /system/x, Read-only file system" << 0 << 1;
}

void TestFastbootAdb::successRules()
{
    QFETCH(Kind, kind);
    QFETCH(QStringList, args);
    QFETCH(bool, scripted);
    QFETCH(QString, err);
    QFETCH(int, code);
    QFETCH(int, result);
    args.replaceInStrings(QStringLiteral("IMAGE"), m_image);
    // The pattern "*" matches whatever the command sends. The added line end means that a row with
    // an empty text prints one blank line, which the rules have to treat as silence.
    if (scripted)
        m_world.addFault(
            QString(), FakePhones::Fault::answer(QStringLiteral("*"), QString(), err + "\n", code));
    const FlashDevicePtr target =
        kind == Kind::Adb ? device(Port::Usb, QStringLiteral("R1234567"), FlashTypes::MOS)
                          : device(Port::Usb, QStringLiteral("F7654321"), FlashTypes::POS);
    QCOMPARE(makeCommand(kind, args)->execute(QSharedPointer<FlashRunner>::create(), target, {}),
             result);
    // Counting the calls of both tools shows that a failure was not retried and that the other
    // tool was not started.
    QCOMPARE(m_world.calls().size(), 1);
}

namespace {
// None leaves the fake to answer by itself, Answer replaces its text and exit code, and Crash ends
// the tool abnormally.
enum class GetvarFault { None, Answer, Crash };
}
// The declaration has to stand outside the unnamed namespace and before the first use of the type
// in a column.
Q_DECLARE_METATYPE(GetvarFault)

void TestFastbootAdb::getvarRules_data()
{
    // A getvar succeeds when the tool exits with 0, prints a line that begins with the name asked
    // for, and reports no "FAILED". The rows break one of these conditions at a time.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("forceSparse"); // "-S" before the selection option
    QTest::addColumn<GetvarFault>("fault");
    QTest::addColumn<QString>("err"); // Answer: what fastboot prints, with exit `code`
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("result");
    using L = QStringList;
    const QString finished = QStringLiteral("Finished. Total time: 0.000s\n");

    // The fake prints what fastboot 29.0.6 prints for these.
    QTest::newRow("found") << L{"getvar", "product"} << false << GetvarFault::None << "" << 0 << 0;
    // With sparsing forced the list begins with "-S" "100M", so the command has to look past the
    // options to see that it is a getvar.
    QTest::newRow("found-after-sparse-option")
        << L{"getvar", "max-download-size"} << true << GetvarFault::None << "" << 0 << 0;
    // fastboot exits with 0 even for a variable the phone does not know, so the exit code alone
    // would pass this row.
    QTest::newRow("unknown-exits-0")
        << L{"getvar", "nosuchvar"} << false << GetvarFault::None << "" << 0 << 1;
    QTest::newRow("all") << L{"getvar", "all"} << false << GetvarFault::None << "" << 0 << 0;
    // The line ends of Windows must not hide the answer.
    QTest::newRow("crlf-answer")
        << L{"getvar", "product"} << false << GetvarFault::Answer
        << "product: ruby\r\nFinished. Total time: 0.000s\r\n" << 0 << 0;
    // The answer is right, but the exit code still has a veto.
    QTest::newRow("non-zero-exit")
        << L{"getvar", "product"} << false << GetvarFault::Answer << "product: ruby\n" + finished
        << 1 << 1;
    QTest::newRow("crash") << L{"getvar", "product"} << false << GetvarFault::Crash << "" << 0 << 1;
    // A well-formed answer to a different question is no answer.
    QTest::newRow("other-variable-answered")
        << L{"getvar", "product"} << false << GetvarFault::Answer << "serialno: F7654321\n" + finished
        << 0 << 1;
    // For "all" the name itself has to begin a line. The single variables come behind
    // "(bootloader)" and do not show that the list was completed.
    QTest::newRow("all-without-all-line")
        << L{"getvar", "all"} << false << GetvarFault::Answer
        << "(bootloader) product:ruby\n" + finished << 0 << 1;
    // The name occurs in the line but not at its start, which is what separates an answer from a
    // message that mentions it.
    QTest::newRow("value-names-another-line")
        << L{"getvar", "product"} << false << GetvarFault::Answer
        << "(bootloader) product:ruby\n" + finished << 0 << 1;
    // The name line is there with an empty value, yet the following line refuses the request; the
    // refusal wins.
    QTest::newRow("refused-with-name-line")
        << L{"getvar", "product"} << false << GetvarFault::Answer
        << "product: \ngetvar:product                                     FAILED (remote: 'x')\n" +
               finished
        << 0 << 1;
    // Unlike successRules(), this test adds no line end, so the tool prints nothing at all.
    QTest::newRow("silent") << L{"getvar", "product"} << false << GetvarFault::Answer << "" << 0 << 1;
    // Only a leading getvar is judged by its answer; "OKAY" still decides the rest.
    QTest::newRow("oem-getvar-needs-okay")
        << L{"oem", "getvar", "product"} << false << GetvarFault::Answer
        << "product: ruby\n" + finished << 0 << 1;
}

void TestFastbootAdb::getvarRules()
{
    QFETCH(QStringList, args);
    QFETCH(bool, forceSparse);
    QFETCH(GetvarFault, fault);
    QFETCH(QString, err);
    QFETCH(int, code);
    QFETCH(int, result);
    // Set before the command runs and switched off again by cleanup().
    FMConst::FORCE_FASTBOOT_SPARSING = forceSparse;
    if (fault == GetvarFault::Answer)
        m_world.addFault(QString(), FakePhones::Fault::answer(QStringLiteral("*"), QString(), err,
                                                              code));
    else if (fault == GetvarFault::Crash)
        m_world.addFault(QString(), FakePhones::Fault::crash(QStringLiteral("*")));
    const FlashDevicePtr target = device(Port::Usb, QStringLiteral("F7654321"), FlashTypes::POS);
    QCOMPARE(makeCommand(Kind::Fastboot, args)
                 ->execute(QSharedPointer<FlashRunner>::create(), target, {}),
             result);
    const QList<FakePhones::Call> calls = m_world.calls(QStringLiteral("fastboot"));
    QCOMPARE(calls.size(), 1);
    // Only the tail is compared, since the options in front vary. With sparsing the call has six
    // arguments and the command two, so mid(4) yields "getvar" and "max-download-size".
    QCOMPARE(calls.first().args.mid(calls.first().args.size() - args.size()), args);
}

// The function has three outcomes: the name of the variable, an empty string for a getvar without
// a name, and a null string when the command is no getvar.
void TestFastbootAdb::getvarName_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("name"); // null: no getvar
    using L = QStringList;
    QTest::newRow("usb") << L{"-s", "F1", "getvar", "product"} << "product";
    // Three options with their values, six items in all, are skipped before "getvar" is found.
    QTest::newRow("all-options")
        << L{"-i", "0x8087", "-S", "100M", "-s", "tcp:192.168.42.1", "getvar", "all"} << "all";
    QTest::newRow("bare") << L{"getvar", "serialno"} << "serialno";
    // "" makes an empty but not null string, so this row still says that the command is a getvar.
    QTest::newRow("no-name") << L{"-s", "F1", "getvar"} << "";
    // The first word after the options decides; here it is "oem", and a later "getvar" is just its
    // argument.
    QTest::newRow("later-word") << L{"-s", "F1", "oem", "getvar", "x"} << QString();
    // The word behind "-s" is a serial even when it reads "getvar". A plain search through the
    // list would get this row wrong.
    QTest::newRow("serial-named-getvar") << L{"-s", "getvar", "reboot"} << QString();
    QTest::newRow("capitals") << L{"-s", "F1", "GETVAR", "product"} << QString();
    QTest::newRow("empty") << L{} << QString();
}

void TestFastbootAdb::getvarName()
{
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    const QString found = FastbootFlashCommand::getvarName(args);
    QCOMPARE(found, name);
    // QString compares null and empty as equal, so the check above cannot tell "no name" from "no
    // getvar"; this one does.
    QCOMPARE(found.isNull(), name.isNull());
}

// The type comes from the arguments alone, and nothing is run or substituted here, so "${file}"
// stays as it is.
void TestFastbootAdb::modemType_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("type");
    const int modem = FlashTypes::CMD_MODEM;
    const int fastboot = FlashTypes::CMD_FASTBOOT;
    using L = QStringList;
    QTest::newRow("flash-radio") << L{"flash", "radio", "${file}"} << modem;
    // Capitals make no difference to the match.
    QTest::newRow("flash-radio-capitals") << L{"FLASH", "RADIO", "x"} << modem;
    // Both words are present but in the wrong order, so this is an ordinary fastboot command.
    QTest::newRow("radio-flash") << L{"radio", "flash", "x"} << fastboot;
    // The mark may sit in the middle of an argument, here inside a file name, and again in any
    // capitals.
    QTest::newRow("modem-nvm-inside") << L{"flash", "nvm", "/img/My_Modem_NVM.bin"} << modem;
    QTest::newRow("loadfw-modem") << L{"oem", "LoadFW_Modem.sh"} << modem;
    // In contrast to the row above, this script name must not have other text in front of it.
    QTest::newRow("loadfw-modem-inside") << L{"oem", "run_loadfw_modem.sh"} << fastboot;
    // "flash" is the last argument, so a look at the word behind it would run past the end of the
    // list.
    QTest::newRow("flash-last") << L{"erase", "flash"} << fastboot;
    QTest::newRow("flash-boot") << L{"flash", "boot", "x"} << fastboot;
    QTest::newRow("no-arguments") << L{} << fastboot;
}

void TestFastbootAdb::modemType()
{
    QFETCH(QStringList, args);
    QFETCH(int, type);
    QCOMPARE(int(makeCommand(Kind::Fastboot, args)->getType()), type);
    // The same arguments given to adb make no modem command; its type does not depend on them.
    QCOMPARE(makeCommand(Kind::Adb, args)->getType(), FlashTypes::CMD_ADB);
}

void TestFastbootAdb::failureLines_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("lines");
    using L = QStringList;

    // The line with "OKAY" is dropped, and the run of blanks that fastboot uses to align its
    // columns shrinks to a single one.
    QTest::newRow("fastboot-unknown-partition")
        << QByteArray("Sending 'nosuchpart' (16384 KB)                    OKAY [  0.056s]\n"
                      "Writing 'nosuchpart'                               FAILED (remote: "
                      "'partition does not exist')\n"
                      "fastboot: error: Command failed\n")
        << L{"Writing 'nosuchpart' FAILED (remote: 'partition does not exist')",
             "fastboot: error: Command failed"};
    // The carriage return at the end of each line must not reach the reason.
    QTest::newRow("fastboot-dropped-download")
        << QByteArray("Sending 'boot' (16384 KB)                          FAILED (Write to device "
                      "failed in SendBuffer() (Connection reset by peer))\r\n"
                      "fastboot: error: Command failed\r\n")
        << L{"Sending 'boot' (16384 KB) FAILED (Write to device failed in SendBuffer() "
             "(Connection reset by peer))",
             "fastboot: error: Command failed"};
    QTest::newRow("fastboot-missing-image")
        << QByteArray("fastboot: error: cannot load '/x.img': No such file or directory\n")
        << L{"fastboot: error: cannot load '/x.img': No such file or directory"};
    QTest::newRow("adb-unknown-device") << QByteArray("error: device 'NOSUCH' not found\n")
                                        << L{"error: device 'NOSUCH' not found"};
    QTest::newRow("adb-install-mixed-case")
        << QByteArray("Performing Streamed Install\nadb: Failed to install a.apk: Failure\n")
        << L{"adb: Failed to install a.apk: Failure"};
    // A tool that is cut off may leave its last line without a line end, and that line is often
    // the one that tells why.
    QTest::newRow("last-line-unfinished") << QByteArray("ok\nerror: closed") << L{"error: closed"};
    // Output without a line that names a failure gives an empty list and not the last line as a
    // guess.
    QTest::newRow("success-words-only")
        << QByteArray("Writing 'boot'                                     OKAY [  0.000s]\n"
                      "Finished. Total time: 0.001s\n")
        << L{};
    QTest::newRow("empty") << QByteArray() << L{};
    // The size is given because the constructor would otherwise stop at the NUL and the row would
    // test nothing: 5 bytes for "done" and its line end, 1 for the NUL and 14 for the rest make
    // 20.
    QTest::newRow("text-after-nul-unread") << QByteArray("done\n\0error: hidden\n", 20) << L{};

    // Tool output is untrusted: a few lines, each of bounded length, no
    // terminal control.
    QByteArray flood;
    // Fifty lines qualify and the first three are kept, as the first error usually explains those
    // after it.
    for (int i = 1; i <= 50; ++i)
        flood += "error " + QByteArray::number(i) + "\n";
    QTest::newRow("first-three-only") << flood << L{"error 1", "error 2", "error 3"};
    // The cut comes after 200 characters: 7 for "error: " and 193 times "x", followed by three
    // dots.
    QTest::newRow("long-line-cut") << "error: " + QByteArray(1000, 'x') + "\n"
                                   << L{"error: " + QString(193, QLatin1Char('x')) + "..."};
    // The escape, tab and bell characters turn into blanks, which are then trimmed and merged. The
    // harmless rest "[31m" stays, since only control characters are replaced and not whole
    // terminal sequences.
    QTest::newRow("control-characters-blanked")
        << QByteArray("\x1b[31merror:\tred\x07 alert\n") << L{"[31merror: red alert"};
    // Format characters would make a reason read reversed or hide a part of
    // it: U+202E RIGHT-TO-LEFT OVERRIDE, U+202C POP DIRECTIONAL FORMATTING.
    QTest::newRow("bidi-overrides-blanked")
        << QByteArray("error: \xe2\x80\xae" "exe.txt\xe2\x80\xac ok\n")
        << L{"error: exe.txt ok"};
    // The characters become blanks rather than vanish, so "a" and "b" stay apart. The literals are
    // split because the letters a to f are hex digits and would otherwise be read as part of the
    // escape before them.
    QTest::newRow("bidi-embeddings-and-isolates-blanked")
        << QByteArray("FAILED \xe2\x80\xaa" "a\xe2\x80\xab" "b\xe2\x80\xad" "c \xe2\x81\xa6"
                      "d\xe2\x81\xa7" "e\xe2\x81\xa8" "f\xe2\x81\xa9\n")
        << L{"FAILED a b c d e f"};
    // The marks U+200E, U+200F and U+061C are invisible but still affect the order in which text
    // is shown.
    QTest::newRow("direction-marks-blanked")
        << QByteArray("error:\xe2\x80\x8e left\xe2\x80\x8f right\xd8\x9c arabic\n")
        << L{"error: left right arabic"};
    // The rest of the category: zero-width space and joiner, soft hyphen,
    // byte-order mark, and a tag character beyond the first plane.
    QTest::newRow("other-format-characters-blanked")
        << QByteArray("error: a\xe2\x80\x8b" "b\xe2\x80\x8d" "c\xc2\xad" "d\xef\xbb\xbf"
                      " e\xf3\xa0\x81\x81" "f\n")
        << L{"error: a b c d e f"};
    // Right-to-left letters are text and not format characters, so they stay. The emoji lies
    // beyond the first plane and takes two QChars, and neither half may be blanked.
    QTest::newRow("letters-and-symbols-kept")
        << QByteArray("error: Temp\xc3\xa9rature \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 "
                      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n")
        << L{QStringLiteral("error: Temp\u00e9rature \u4e2d\u6587 \U0001F600 \u05e9\u05dc\u05d5\u05dd")};
}

void TestFastbootAdb::failureLines()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, lines);
    QCOMPARE(ShellFlashCommand::failureLines(output), lines);
}

// The failure line comes first and the tool's reasons follow at the same level. Level 1 is an
// error and 2 a warning; the last try of a mandatory command gives errors, while earlier tries and
// optional commands give warnings.
void TestFastbootAdb::failureReasonsFollowTheFailureLine_data()
{
    // Each expected line is "<level> <text>"; FAILED stands for the
    // command's own failure line. Only ERROR and WARNING lines are compared.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");    // empty: the phone refuses with the fault's text
    QTest::addColumn<int>("faultCalls"); // -1: every call
    QTest::addColumn<int>("retry");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("expected");
    using L = QStringList;
    const QString writing =
        QStringLiteral("Writing 'nosuchpart' FAILED (remote: 'partition does not exist')");
    const QString fastbootFailed = QStringLiteral("fastboot: error: Command failed");
    const L flashUnknown{"flash", "nosuchpart", "IMAGE"};

    QTest::newRow("fastboot-unknown-partition")
        << Kind::Fastboot << flashUnknown << "" << -1 << 1 << true << 1
        << L{"1 FAILED", "1 " + writing, "1 " + fastbootFailed};
    // With two tries the whole block appears twice, first as a warning because a try is left, then
    // as an error.
    QTest::newRow("fastboot-each-try-tells-its-own")
        << Kind::Fastboot << flashUnknown << "" << -1 << 2 << true << 1
        << L{"2 FAILED", "2 " + writing, "2 " + fastbootFailed,
             "1 FAILED", "1 " + writing, "1 " + fastbootFailed};
    // A try that fails before a good one is only a warning.
    QTest::newRow("fastboot-second-try-succeeds")
        << Kind::Fastboot << flashUnknown << "" << 1 << 2 << true << 0
        << L{"2 FAILED", "2 " + writing, "2 " + fastbootFailed};
    // An optional command that fails gives result 2 instead of 1, and its lines stay warnings even
    // on the last try.
    QTest::newRow("fastboot-optional-command")
        << Kind::Fastboot << flashUnknown << "" << -1 << 1 << false << 2
        << L{"2 FAILED", "2 " + writing, "2 " + fastbootFailed};
    QTest::newRow("adb-device-gone")
        << Kind::Adb << L{"reboot"} << "error: device 'R1234567' not found" << -1 << 1 << true << 1
        << L{"1 FAILED", "1 error: device 'R1234567' not found"};
    // Only lines that name a failure are the tool's reason; the exit code
    // alone failed this one.
    QTest::newRow("adb-exit-code-only")
        << Kind::Adb << L{"shell", "ls", "/nope"} << "ls: /nope: No such file or directory" << -1
        << 1 << true << 1 << L{"1 FAILED"};
}

void TestFastbootAdb::failureReasonsFollowTheFailureLine()
{
    QFETCH(Kind, kind);
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    QFETCH(int, faultCalls);
    QFETCH(int, retry);
    QFETCH(bool, mandatory);
    QFETCH(int, result);
    QFETCH(QStringList, expected);
    args.replaceInStrings(QStringLiteral("IMAGE"), m_image);
    // The pattern is built after the image path is filled in, because the fake sees the real path
    // and would not match the word IMAGE.
    const QString match = args.join(QLatin1Char(' ')) + QLatin1Char('*');
    FakePhones::Fault fault =
        err.isEmpty()
            ? FakePhones::Fault::fail(match, 1, QStringLiteral("partition does not exist"))
            : FakePhones::Fault::answer(match, QString(), err + "\n", 1);
    // A count of 1 spoils just the first try, so a second one meets a phone that works; -1 keeps
    // the fault for every try.
    m_world.addFault(QString(), fault.times(faultCalls));
    const FlashDevicePtr target =
        kind == Kind::Adb ? device(Port::Usb, QStringLiteral("R1234567"), FlashTypes::MOS)
                          : device(Port::Usb, QStringLiteral("F7654321"), FlashTypes::POS);
    const FlashCommandPtr command = makeCommand(kind, args, 10000, quint64(retry), mandatory);
    // The expected text is built from the command's own log form, so the check does not depend on
    // where the fake tools or the image lie.
    const QString failed = QStringLiteral("Command `") + command->getLogCommand(target, {}) +
                           QStringLiteral("` failed");

    // The hub names the device in front of its lines.
    const QString device =
        QStringLiteral("Port ") + target->getPort().toString() + QStringLiteral(": ");

    LogCapture log;
    QCOMPARE(command->execute(QSharedPointer<FlashRunner>::create(), target, {}), result);
    QStringList seen;
    for (const LogLine &line : log.entries()) {
        // Lines of other levels are left out, so added information or debug output does not break
        // the comparison, while one more warning would.
        if (line.level != LOGLEVEL::ERROR && line.level != LOGLEVEL::WARNING)
            continue;
        QString text = line.text;
        if (text.startsWith(device))
            text = text.mid(device.size());
        // An exact match is needed to become FAILED; a failure line with other wording stays
        // readable in the test's message.
        seen << LogCapture::line(line.level, text == failed ? QStringLiteral("FAILED") : text);
    }
    QCOMPARE(seen, expected);
    // The tool's lines are still logged as they came, at DEBUG.
    for (const QString &line : expected) {
        // This cuts off the level: "1 fastboot: error: Command failed" becomes the text from
        // "fastboot" on.
        const QString text = line.section(QLatin1Char(' '), 1);
        if (text == QLatin1String("FAILED"))
            continue;
        bool logged = false;
        // The raw line still has its column of blanks, so both sides are simplified before they
        // are compared.
        for (const QString &debug : log.texts(LOGLEVEL::DEBUG))
            logged = logged || debug.simplified() == (device + text).simplified();
        QVERIFY2(logged, qPrintable(text));
    }
}

void TestFastbootAdb::detailsAndLogCommand()
{
    const QStringList args{QStringLiteral("flash"), QStringLiteral("boot"),
                           QStringLiteral("${file}")};
    const FlashCommandPtr fastboot = makeCommand(Kind::Fastboot, args);
    // Without parameters the placeholder stays visible, and no device option appears because no
    // device is given.
    QCOMPARE(fastboot->getDetails({}), QStringLiteral("fastboot \"flash\" \"boot\" \"${file}\""));
    FMConst::FORCE_FASTBOOT_VENDOR_ID = true;
    FMConst::FORCE_FASTBOOT_SPARSING = true;
    // The command was created before these settings changed, yet the text below shows them. They
    // are read at the moment of use, and the number 64 becomes "64M".
    FMConst::FASTBOOT_SPARSING_SIZE = 64;
    QCOMPARE(
        fastboot->getDetails({}),
        QStringLiteral("fastboot \"-i\" \"0x8087\" \"-S\" \"64M\" \"flash\" \"boot\" \"${file}\""));
    // cleanup() resets the two switches but not this size, and argumentLists() counts on the
    // default.
    FMConst::FASTBOOT_SPARSING_SIZE = FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE;

    const FlashCommandPtr reboot = makeCommand(Kind::Adb, {QStringLiteral("reboot")});
    const FlashDevicePtr phone = device(Port::Usb, QStringLiteral("R1234567"), FlashTypes::MOS);
    // The log form has the full path of the tool and the selected phone, with quotes around each
    // part so that blanks remain clear.
    QCOMPARE(reboot->getLogCommand(phone, {}),
             "\"" + FakePhones::adbPath() + "\" \"-s\" \"R1234567\" \"reboot\"");
    // A device that cannot be selected shows the plain arguments.
    QCOMPARE(reboot->getLogCommand(
                 device(Port::Virtual, QStringLiteral("R1234567"), FlashTypes::MOS), {}),
             "\"" + FakePhones::adbPath() + "\" \"reboot\"");
}

void TestFastbootAdb::refusedEntries_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message"); // %1: Fastboot or ADB
    // The valid fields are shared, so a row that uses them fails for the one field it spoils; the
    // rows with a missing field write out the others themselves.
    const QByteArray rest = R"("timeout":1000,"retry":1,"description":"d")";
    QTest::newRow("no-args") << "{" + rest + "}"
                             << "Invalid args in %1 command";
    // A list has the wrong type and is reported like a missing value, whereas the empty string in
    // the next row has its own message.
    QTest::newRow("args-list") << R"({"args":["a"],)" + rest + "}"
                               << "Invalid args in %1 command";
    QTest::newRow("empty-args") << R"({"args":"",)" + rest + "}"
                                << "Empty args in %1 command";
    QTest::newRow("no-timeout") << QByteArray(R"({"args":"x","retry":1,"description":"d"})")
                                << "Missing timeout in %1 command";
    QTest::newRow("no-retry") << QByteArray(R"({"args":"x","timeout":1,"description":"d"})")
                              << "Missing retry in %1 command";
    QTest::newRow("no-description") << QByteArray(R"({"args":"x","timeout":1,"retry":1})")
                                    << "Missing description in %1 command";
    QTest::newRow("empty-description")
        << QByteArray(R"({"args":"x","timeout":1,"retry":1,"description":""})")
        << "Empty description in %1 command";
    // The number 1 is not accepted in place of true; an optional field with a wrong type refuses
    // the entry instead of falling back to a default.
    QTest::newRow("bad-mandatory") << R"({"args":"x","mandatory":1,)" + rest + "}"
                                   << "Invalid mandatory value in %1 command";
    QTest::newRow("bad-block-scan") << R"({"args":"x","block_scan":"no",)" + rest + "}"
                                    << "Invalid block_scan value in %1 command";
}

void TestFastbootAdb::refusedEntries()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    LogCapture log;
    // The creators return a plain pointer that the caller owns, and null when they refuse the
    // entry.
    std::unique_ptr<FlashCommand> fastboot(
        FastbootFlashCommand::createFastbootCommand(FlashTypes::PLATFORM_WINDOWS, entry(json)));
    std::unique_ptr<FlashCommand> adb(
        AdbFlashCommand::createAdbCommand(FlashTypes::PLATFORM_WINDOWS, entry(json)));
    QVERIFY(!fastboot);
    QVERIFY(!adb);
    // One message from each creator, in the order of the calls, and nothing besides: the first
    // problem found ends the reading.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList({message.arg(QStringLiteral("Fastboot")),
                                                      message.arg(QStringLiteral("ADB"))}));
}

void TestFastbootAdb::entriesAndCopies()
{
    // "tool" is not read: the creator fixes the kind.
    std::unique_ptr<FlashCommand> read(FastbootFlashCommand::createFastbootCommand(
        FlashTypes::PLATFORM_WINDOWS,
        entry(
            R"({"tool":"anything","args":"flash \"my boot\" x","timeout":-1,"retry":2,"description":"d"})")));
    QVERIFY(read);
    QCOMPARE(read->getToolId(), QStringLiteral("fastboot"));
    // A timeout of -1 in the entry is taken as "no limit" and not as a huge or invalid number.
    QCOMPARE(read->getTimeout(), FlashCommand::NO_TIMEOUT);
    QString tool;
    // getString() returns 0 on success, so this first makes sure that the field was written at
    // all.
    QCOMPARE(read->toJson().getString(QStringLiteral("tool"), tool), 0);
    QCOMPARE(tool, QStringLiteral("fastboot"));

    // A copy made through the base class must keep its real type, or it would lose the fastboot
    // rules for options and success.
    const FlashCommandPtr copy = read->clone();
    const auto *fastbootCopy = dynamic_cast<const FastbootFlashCommand *>(copy.data());
    QVERIFY(fastbootCopy);
    QCOMPARE(fastbootCopy->getCaptureFlags(), 2);
    // The quoted part of the entry stays together, so the one string gives three arguments and not
    // four.
    QCOMPARE(fastbootCopy->getArguments(), QStringList({"flash", "my boot", "x"}));

    // The original is gone at the end of this statement, so the copy has to stand on its own.
    const FlashCommandPtr adbCopy = makeCommand(Kind::Adb, {QStringLiteral("reboot")})->clone();
    QVERIFY(dynamic_cast<const AdbFlashCommand *>(adbCopy.data()));

    const JsonObjectList form = AdbFlashCommand::getJsonEditorInterfaceTemplate();
    QString value;
    QCOMPARE(form.findFromField(QStringLiteral("id"), QStringLiteral("tool"))
                 ->getString(QStringLiteral("value"), value),
             0);
    // The form offers the same id that the creator fixes, so an entry made in the editor leads
    // back to the adb command.
    QCOMPARE(value, QStringLiteral("adb"));
    QCOMPARE(AdbFlashCommand::toolName(), QStringLiteral("ADB"));
    QCOMPARE(FastbootFlashCommand::toolName(), QStringLiteral("Fastboot"));
}

// This main function sets up a QCoreApplication without a GUI, so the tests also run where there
// is no display.
QTEST_GUILESS_MAIN(TestFastbootAdb)
#include "tst_fastbootadb.moc"
