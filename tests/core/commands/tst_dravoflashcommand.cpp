// The downloader command: its entries, texts and forms, the device arguments,
// the library mode against a scripted library (attempts, pauses, cancel,
// error records), the status-line parser, and the outside program mode
// against the fake downloader program.
#include "core/commands/dravoflashcommand.h"
#include "core/commands/externaltoolmanager.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/fmconst.h"
#include "tests/core/commands/commandtesthelpers.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/downloader/fakedravobackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

using Progress = QPair<quint64, quint64>;

// Passed to the tool as its serial argument. The expected texts below spell it out as "SOC123", so
// changing it here means changing those literals too.
const QString kSoc = QStringLiteral("SOC123");
// The phone's own serial, which finds the phone in the fake world. It is kept different from kSoc
// so that a test fails if one is passed in place of the other.
const QString kSerial = QStringLiteral("R1234567");

// The parameter order here is not the constructor's order: the constructor takes the two OS images
// before the flag and the two optional files after it. A null text stands for "not given", which
// the command later turns into "none" for the last two.
QSharedPointer<DravoFlashCommand> command(const QString &xxrDnx = QString(),
                                          const QString &softFuse = QString(),
                                          const QString &os = QString(),
                                          const QString &osDnx = QString())
{
    return QSharedPointer<DravoFlashCommand>::create(
        QStringLiteral("/img/ifwi.bin"), QStringLiteral("/img/ifwi_dnx.bin"), os, osDnx,
        QStringLiteral("0x80000045"), xxrDnx, softFuse);
}

// Pass a null or empty soc to get a device whose SoC serial is unusable; the phone serial stays
// kSerial either way.
FlashDevicePtr dnxDevice(const QString &soc = kSoc)
{
    FlashDevicePtr device = makeDevice(TestPort::Usb, kSerial, FlashTypes::DNX_FW);
    device->setSocSerial(soc);
    return device;
}

// The configuration is null, so these tests cover a command run on its own. Each call makes a new
// runner, which matters after a cancel: a test that goes on needs a fresh one.
QSharedPointer<FlashRunner> runnerFor(const FlashDevicePtr &device)
{
    auto runner = QSharedPointer<FlashRunner>::create(device, FlashConfigurationPtr());
    // One command of one: progress inside the command is reported as it is.
    runner->setConfigurationProgression(0, 1);
    return runner;
}

// Turns each recorded progressionChanged signal into a (current, total) pair, so a test can
// compare the whole sequence at once, including its order and any repeated values.
QList<Progress> progressOf(const QSignalSpy &spy)
{
    QList<Progress> values;
    for (const QList<QVariant> &signal : spy)
        values.append({signal.at(0).toULongLong(), signal.at(1).toULongLong()});
    return values;
}

// Builds a throw-away device just to read its port. The result fits the lines of other devices in
// a test only as long as makeDevice gives the same port for the same arguments.
QString portPrefix()
{
    return QStringLiteral("Port ") + dnxDevice()->getPort().toString() + QStringLiteral(": ");
}

// The texts of the device's lines of the given level ("Port <port>: <text>").
QStringList deviceLines(const LogCapture &log, LOGLEVEL level)
{
    // Lines without the port prefix are dropped, so messages logged outside the device's context
    // do not disturb the exact list comparisons. An empty result therefore means "nothing for this
    // device", not "nothing logged".
    QStringList lines;
    const QString prefix = portPrefix();
    for (const QString &text : log.texts(level)) {
        if (text.startsWith(prefix))
            lines.append(text.mid(prefix.size()));
    }
    return lines;
}

// Installs a fake library for the length of a scope and gives the test access to its script and
// call record. The destructor sets the backend back to null and not to the one before it, so with
// two in one scope the first does not come back when the second ends.
class ScopedBackend
{
public:
    explicit ScopedBackend(std::shared_ptr<FakeDravoBackend> backend)
        : m_backend(std::move(backend))
    {
        // The shared pointer is handed over as a copy. The member keeps its own reference, so
        // calls can still be read through operator-> after the command has finished.
        DravoDownloader::setBackend(m_backend);
    }
    ~ScopedBackend() { DravoDownloader::setBackend(nullptr); }
    FakeDravoBackend *operator->() const { return m_backend.get(); }

private:
    std::shared_ptr<FakeDravoBackend> m_backend;
};

} // namespace

// The tests share process-wide state: the FMConst switches, the external tool table and the
// downloader backend. init() resets all of it, so a test sets only what differs from the defaults
// and need not restore it afterwards.
class TestDravoFlashCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void entries_data();
    void entries();
    void entryRoundTrip();
    void texts();
    void editorForm();
    void deviceArguments_data();
    void deviceArguments();

    void libraryRetriesUntilSuccess();
    void libraryFailsThreeTimes();
    void librarySequence();
    void libraryRefusals();
    void libraryCancelEndsThePause();
    void libraryLinesReachTheParser();
    void toolVersion_data();
    void toolVersion();

    void statusLines_data();
    void statusLines();

    void outsideProgram_data();
    void outsideProgram();
    void outsideProgramFailureAndCancel();
    void outsideProgramFromPath();

private:
    // Replaced by init() for each test function and data row, which deletes the earlier directory
    // with its images.
    QScopedPointer<QTemporaryDir> m_dir;
    // Image files the fake program checks for.
    QString image(const QString &name)
    {
        // Safe to repeat for one name: the file is written on the first call and later calls
        // return the same path. The tests rely on this when they call image() again to build the
        // expected arguments.
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write("image");
        return path;
    }
};

// Qt Test runs this before each test function, and before each row of a data-driven one. A new
// global switch used by a test needs its reset here, or its value leaks into the tests that
// follow.
void TestDravoFlashCommand::init()
{
    FMConst::USE_DRAVO_EXTERNAL = false;
    FMConst::USE_DRAVO_SOLO = false;
    FMConst::DRAVO_WIPE_IFWI = false;
    FMConst::FORCE_GP_FLAG = false;
    FMConst::USER_GP_FLAG = FMConst::DEFAULT_GP_FLAG;
    // Without this, a path set by an outside-program test would remain, and
    // outsideProgramFromPath() would find a configured tool where it needs none.
    FMConst::getExternalToolManager()->removeTool(DravoFlashCommand::toolId());
    DravoDownloader::setBackend(nullptr);
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// A refused row with an empty error column means the creator adds no line of its own. This
// separates an empty mandatory text, which gets a specific message, from a field that is missing
// or of the wrong type.
void TestDravoFlashCommand::entries_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error"); // the creator's own line, if any

    // The mandatory fields without the outer braces, so that each row can add its own flag and
    // options and then close the object.
    const QByteArray required = R"("tool":"dravoDownloader","ifwi":"a.bin","ifwi_dnx":"b.bin")";
    QTest::newRow("required-only") << "{" + required + R"(,"gpflag":"0x1"})" << true << "";
    QTest::newRow("xxr-none") << "{" + required + R"(,"gpflag":"0x1","xxr_dnx":"none"})" << true
                              << "";
    // Compare with the next row: here the key is present but empty, which brings the specific
    // message, while a missing key is refused without it.
    QTest::newRow("empty-ifwi")
        << QByteArray(R"({"tool":"dravoDownloader","ifwi":"","ifwi_dnx":"b","gpflag":"0x1"})")
        << false << "Empty IFWI value, the IFWI is mandatory for Dravo command";
    QTest::newRow("missing-ifwi")
        << QByteArray(R"({"tool":"dravoDownloader","ifwi_dnx":"b","gpflag":"0x1"})") << false << "";
    QTest::newRow("empty-ifwi-dnx")
        << QByteArray(R"({"tool":"dravoDownloader","ifwi":"a","ifwi_dnx":"","gpflag":"0x1"})")
        << false << "Empty IFWI DnX value, the IFWI DnX is mandatory for Dravo command";
    QTest::newRow("empty-gpflag")
        << "{" + required + R"(,"gpflag":""})" << false
        << "Empty gpflag value, the gpflag is mandatory for Dravo command";
    // An object in place of a text is refused, but not as an empty value, so the "Empty gpflag"
    // line must not appear.
    QTest::newRow("gpflag-object") << "{" + required + R"(,"gpflag":{"v":1}})" << false << "";
    // Optional fields may be left out, yet a wrong type in one still refuses the whole entry; it
    // is not treated as absent.
    QTest::newRow("os-list") << "{" + required + R"(,"gpflag":"0x1","os":["x"]})" << false << "";
    QTest::newRow("soft-fuse-list")
        << "{" + required + R"(,"gpflag":"0x1","soft_fuse":["x"]})" << false << "";
}

void TestDravoFlashCommand::entries()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QFETCH(QString, error);

    LogCapture log;
    const FlashCommandPtr made =
        FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, entry(json));
    QCOMPARE(!made.isNull(), accepted);
    if (!accepted) {
        // The three specific messages share the ending "for Dravo command". Counting it proves two
        // things: exactly one such line when one is expected, and none when the column is empty.
        QCOMPARE(log.countContaining(LOGLEVEL::ERROR, QStringLiteral("for Dravo command")),
                 error.isEmpty() ? 0 : 1);
        if (!error.isEmpty())
            QVERIFY(log.contains(LOGLEVEL::ERROR, error));
        return;
    }
    auto *dravo = dynamic_cast<DravoFlashCommand *>(made.data());
    QVERIFY(dravo);
    // Seven arguments in the order the tool takes them: the DnX image comes before the IFWI, and
    // the OS pair is empty when not given. The two optional files become "none", so leaving out
    // xxr_dnx and writing "none" give the same list.
    QCOMPARE(dravo->getArguments(), QStringList({"b.bin", "a.bin", "", "", "0x1", "none", "none"}));
    QCOMPARE(dravo->getToolId(), QStringLiteral("dravoDownloader"));
    QCOMPARE(dravo->getType(), FlashTypes::CMD_IFWI);
    QCOMPARE(dravo->getTimeout(), quint64(180000));
    QVERIFY(dravo->isMandatory());

    // Writing back is not symmetric. The OS pair is written as empty texts, so getString returns
    // 0, while the unset optional files give 2. The "none" used in the argument list must not turn
    // up as a text in the saved entry.
    const JsonObject written = dravo->toJson();
    QString value;
    QCOMPARE(written.getString(QStringLiteral("os"), value), 0);
    QCOMPARE(value, QString(""));
    QCOMPARE(written.getString(QStringLiteral("os_dnx"), value), 0);
    QCOMPARE(value, QString(""));
    QCOMPARE(written.getString(QStringLiteral("xxr_dnx"), value), 2);
    QCOMPARE(written.getString(QStringLiteral("soft_fuse"), value), 2);
    // Unset files are left out of this text altogether, unlike in the argument list, where they
    // hold their place.
    QCOMPARE(dravo->getToolParameters(),
             QStringLiteral("IFWI: \"a.bin\" ; IFWI DNX: \"b.bin\" ; GPFlag: \"0x1\""));
}

// Writes a command with all its optional files to JSON, reads it back and compares the argument
// lists, then does the same for a clone. A field forgotten in toJson(), in the creator or in
// clone() shows up as a differing argument.
void TestDravoFlashCommand::entryRoundTrip()
{
    const auto original = command(QStringLiteral("${xxr_dnx_file}"), QStringLiteral("fuse.bin"),
                                  QStringLiteral("os.bin"), QStringLiteral("os_dnx.bin"));
    original->setGroup(QStringLiteral("g1"));
    const JsonObject json = original->toJson();
    const FlashCommandPtr read =
        FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, json);
    QVERIFY(read);
    auto *dravo = dynamic_cast<DravoFlashCommand *>(read.data());
    QVERIFY(dravo);
    QCOMPARE(dravo->getArguments(), original->getArguments());
    // The placeholder survives the round trip unexpanded, and its key is the name between the
    // braces.
    QCOMPARE(dravo->getParameterKeys(), std::set<QString>{QStringLiteral("xxr_dnx_file")});

    const FlashCommandPtr copy = original->clone();
    QCOMPARE(static_cast<DravoFlashCommand *>(copy.data())->getArguments(),
             original->getArguments());
    // The group is checked on the clone only; the command read back from JSON is compared by its
    // arguments and parameter keys.
    QCOMPARE(copy->getGroup(), QStringLiteral("g1"));
}

// Checks the texts shown to the user or logged. The point to keep apart is expansion:
// getToolParameters() shows a placeholder as written, while getDetails() replaces it with the
// parameter's value.
void TestDravoFlashCommand::texts()
{
    FlashParameterMap parameters;
    parameters[QStringLiteral("fuse")] = QSharedPointer<FlashParameter>(
        new FlashParameterString(QString(), QStringLiteral("/img/fuse.bin"), QString()));
    const auto full = command(QStringLiteral("/img/xxr.bin"), QStringLiteral("${fuse}"),
                              QStringLiteral("/img/os.bin"), QStringLiteral("/img/os_dnx.bin"));
    // The order is fixed, with the DnX image of the OS before the OS itself, and "${fuse}" stays
    // as it is because this call gets no parameter map.
    QCOMPARE(full->getToolParameters(),
             QStringLiteral("IFWI: \"/img/ifwi.bin\" ; IFWI DNX: \"/img/ifwi_dnx.bin\" ; "
                            "OS DNX: \"/img/os_dnx.bin\" ; OS: \"/img/os.bin\" ; "
                            "GPFlag: \"0x80000045\" ; XXR DNX: \"/img/xxr.bin\" ; "
                            "Soft fuse: \"${fuse}\""));
    // The same command with the map applied: "${fuse}" has become /img/fuse.bin. The order differs
    // from the text above, with the flag last.
    QCOMPARE(full->getDetails(parameters),
             QStringLiteral("Dravo Downloader:\n        IFWI: /img/ifwi.bin\n        IFWI DnX: "
                            "/img/ifwi_dnx.bin\n        OS: /img/os.bin\n        OS DnX: "
                            "/img/os_dnx.bin\n        XXR DnX: /img/xxr.bin\n        Soft Fuse: "
                            "/img/fuse.bin\n        GP Flag: 0x80000045"));
    // The text needs no device, so a null one must be accepted.
    QCOMPARE(full->getUserFriendlyCommand(FlashDevicePtr(), parameters),
             QStringLiteral("Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***"));

    // From here on the override is active, also for the log command at the end, which is why that
    // one shows 0x1234 and not the command's own 0x80000045.
    FMConst::FORCE_GP_FLAG = true;
    FMConst::USER_GP_FLAG = QStringLiteral("0x1234");
    LogCapture log;
    // With the override on, the details show both flags: the one from the settings that will be
    // used, and the one from the entry for information. The single call also logs one warning,
    // checked next.
    QCOMPARE(command()->getDetails(parameters),
             QStringLiteral("Dravo Downloader:\n        IFWI: /img/ifwi.bin\n        IFWI DnX: "
                            "/img/ifwi_dnx.bin\n        GP Flag settings (will be used): 0x1234\n"
                            "        GP Flag file (for information): 0x80000045"));
    QCOMPARE(log.texts(LOGLEVEL::WARNING),
             QStringList{QStringLiteral("GP Flag override option is activated in settings, the "
                                        "value 0x1234 will be used")});

    // In library mode the log command names the tool; with a device it shows
    // the nine run-time arguments.
    QCOMPARE(command()->getLogCommand(dnxDevice(), parameters),
             QStringLiteral("\"dravoFlashTool\" \"SOC123\" \"/img/ifwi_dnx.bin\" "
                            "\"/img/ifwi.bin\" \"\" \"\" \"0x1234\" \"none\" \"none\" \"0\""));
}

// Compares two forms: the empty template for a new command and the form filled from an existing
// one. Both list their fields in the same order, which the value lists below depend on.
void TestDravoFlashCommand::editorForm()
{
    // The template takes its flag from this setting although the override is off. The setting
    // serves as the proposed value there, not as an override.
    FMConst::USER_GP_FLAG = QStringLiteral("0xAB");
    const JsonObjectList form = DravoFlashCommand::getJsonEditorInterfaceTemplate();
    QStringList ids;
    QStringList values;
    for (const JsonObject &field : form) {
        QString text;
        field.getString(QStringLiteral("id"), text);
        ids << text;
        field.getString(QStringLiteral("value"), text);
        values << text;
    }
    QCOMPARE(ids, QStringList({"tool", "ifwi", "ifwi_dnx", "os", "os_dnx", "xxr_dnx", "soft_fuse",
                               "gpflag"}));
    QCOMPARE(values, QStringList({"dravoDownloader", "", "", "", "", "", "", "0xAB"}));

    values.clear();
    // An optional file of "none" appears in the form as an empty field, so the user does not see
    // the word as a file name. The flag is the command's own 0x80000045, not the 0xAB set above.
    for (const JsonObject &field :
         command(QStringLiteral("none"), QStringLiteral("fuse.bin"))->getJsonEditorInterface()) {
        QString text;
        field.getString(QStringLiteral("value"), text);
        values << text;
    }
    QCOMPARE(values, QStringList({"dravoDownloader", "/img/ifwi.bin", "/img/ifwi_dnx.bin", "", "",
                                  "", "fuse.bin", "0x80000045"}));
}

// The rows vary one input at a time. The serial argument falls back to "-1" when the SoC serial is
// empty, contains "&", is made of question marks, or when the solo switch is on; otherwise it is
// passed as it is.
void TestDravoFlashCommand::deviceArguments_data()
{
    QTest::addColumn<QString>("soc");
    QTest::addColumn<bool>("solo");
    QTest::addColumn<bool>("wipe");
    QTest::addColumn<QString>("userFlag"); // empty: no override
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("wipeFlag");
    QTest::newRow("serial") << kSoc << false << false << "" << kSoc << "0x80000045"
                            << "0";
    QTest::newRow("empty-serial") << "" << false << false << ""
                                  << "-1"
                                  << "0x80000045"
                                  << "0";
    QTest::newRow("ampersand") << "AB&C" << false << false << ""
                               << "-1"
                               << "0x80000045"
                               << "0";
    QTest::newRow("question-mark") << "????" << false << false << ""
                                   << "-1"
                                   << "0x80000045"
                                   << "0";
    // The serial is usable here, but the solo switch wins over it.
    QTest::newRow("solo-switch") << kSoc << true << false << ""
                                 << "-1"
                                 << "0x80000045"
                                 << "0";
    // The wipe switch changes the last argument alone, from "0" to "1".
    QTest::newRow("wipe") << kSoc << false << true << "" << kSoc << "0x80000045"
                          << "1";
    QTest::newRow("gp-override") << kSoc << false << false << "0x77" << kSoc << "0x77"
                                 << "0";
}

// Follows the argument list from the seven stored values to the nine passed at run time: the
// serial is put in front, the wipe flag is added at the end, and the flag in between may be
// replaced by the one from the settings.
void TestDravoFlashCommand::deviceArguments()
{
    QFETCH(QString, soc);
    QFETCH(bool, solo);
    QFETCH(bool, wipe);
    QFETCH(QString, userFlag);
    QFETCH(QString, serial);
    QFETCH(QString, flag);
    QFETCH(QString, wipeFlag);
    FMConst::USE_DRAVO_SOLO = solo;
    FMConst::DRAVO_WIPE_IFWI = wipe;
    // Rows without a user flag rely on init() having switched the override off.
    if (!userFlag.isEmpty()) {
        FMConst::FORCE_GP_FLAG = true;
        FMConst::USER_GP_FLAG = userFlag;
    }
    const auto dravo = command();
    QStringList args = dravo->getArguments();
    // Without a device the call must report false and leave the list as it was. The same list is
    // then used for the real call, so a partial change here would also spoil the final comparison.
    QVERIFY(!dravo->deviceSpecificParameters(FlashDevicePtr(), args));
    QCOMPARE(args, dravo->getArguments());
    QVERIFY(dravo->deviceSpecificParameters(dnxDevice(soc), args));
    QCOMPARE(args, QStringList({serial, "/img/ifwi_dnx.bin", "/img/ifwi.bin", "", "", flag, "none",
                                "none", wipeFlag}));
}

// fail, fail, ok: three attempts about 1 s apart, two retry lines, success, and
// the second failure's text logged in place of the success line.
void TestDravoFlashCommand::libraryRetriesUntilSuccess()
{
    // Scripted outcomes are used up one per download call, so the third attempt is the one that
    // succeeds.
    ScopedBackend fake(std::make_shared<FakeDravoBackend>());
    fake->script = {FakeDravoBackend::failure(3, "first"), FakeDravoBackend::failure(4, "second"),
                    FakeDravoBackend::success()};
    const FlashDevicePtr device = dnxDevice();
    LogCapture log;
    QCOMPARE(command()->execute(runnerFor(device), device, FlashParameterMap()), 0);

    const QList<FakeDravoBackend::Call> downloads = fake->calls("downloadMultiTarget");
    QCOMPARE(downloads.size(), 3);
    for (int i = 1; i < downloads.size(); ++i) {
        const qint64 gap = downloads[i].atMs - downloads[i - 1].atMs;
        // The pause is about one second. The limit is set a little lower, at 950 ms, to allow for
        // timer rounding; there is no upper limit, as a busy machine may take longer.
        QVERIFY2(gap >= 950, qPrintable(QString::number(gap)));
    }
    QCOMPARE(deviceLines(log, LOGLEVEL::WARNING),
             QStringList(
                 {"Retry IFW Flashing - Serial: SOC123", "Retry IFW Flashing - Serial: SOC123"}));
    // A failed attempt followed by a success is not an error for the user: the text of the second
    // failure, code 4, appears at info level and the error list below stays empty.
    QVERIFY(deviceLines(log, LOGLEVEL::INFO)
                .contains(QStringLiteral("Dravo API exited with error code 4 (second)")));
    QVERIFY(deviceLines(log, LOGLEVEL::ERROR).isEmpty());
    // One downloader object serves all three attempts, and it is released once at the end.
    // Allocating per attempt would make this count 3.
    QCOMPARE(fake->calls("alloc").size(), 1);
    QCOMPARE(fake->liveObjects(), 0);
    QCOMPARE(fake->operations().last(), QStringLiteral("dealloc"));
}

// The other end of the retry loop: after the third failure the command gives up with 1 and logs
// only the last error. Codes 1 and 2 from the earlier attempts do not reach the error level.
void TestDravoFlashCommand::libraryFailsThreeTimes()
{
    ScopedBackend fake(std::make_shared<FakeDravoBackend>());
    // The blanks and the tab around the last text are there on purpose: the logged line must show
    // "Device lost" trimmed.
    fake->script = {FakeDravoBackend::failure(1, "a"), FakeDravoBackend::failure(2, "b"),
                    FakeDravoBackend::failure(5, "  Device lost \t")};
    // In solo mode no serial is passed to the library, and the retry lines are expected without
    // the "- Serial:" part.
    FMConst::USE_DRAVO_SOLO = true;
    const FlashDevicePtr device = dnxDevice();
    LogCapture log;
    QCOMPARE(command()->execute(runnerFor(device), device, FlashParameterMap()), 1);
    QCOMPARE(fake->calls("downloadSolo").size(), 3);
    QCOMPARE(deviceLines(log, LOGLEVEL::WARNING),
             QStringList({"Retry IFW Flashing", "Retry IFW Flashing"}));
    QCOMPARE(deviceLines(log, LOGLEVEL::ERROR),
             QStringList{QStringLiteral("Dravo API exited with error code 5 (Device lost)")});
    QCOMPARE(fake->liveObjects(), 0);
}

// Pins the order of the library calls and the values passed, in two runs: solo with every switch
// on, then multi-target with the defaults. The options and the status callback have to be set
// before the download starts, since the download call does the whole work.
void TestDravoFlashCommand::librarySequence()
{
    ScopedBackend fake(std::make_shared<FakeDravoBackend>());
    FMConst::USE_DRAVO_SOLO = true;
    FMConst::DRAVO_WIPE_IFWI = true;
    FMConst::FORCE_GP_FLAG = true;
    FMConst::USER_GP_FLAG = QStringLiteral("0x99");
    FlashParameterMap parameters;
    // The path contains a space to show that it reaches the library as one text, with no quoting
    // added or splitting done.
    parameters[QStringLiteral("xxr")] = QSharedPointer<FlashParameter>(
        new FlashParameterString(QString(), QStringLiteral("/img/xxr dnx.bin"), QString()));
    const FlashDevicePtr device = dnxDevice();

    LogCapture log;
    QString message;
    QCOMPARE(command(QStringLiteral("${xxr}"))
                 ->performCommand(runnerFor(device), device, 1, parameters, message),
             0);
    // On success the message stays null, so a caller can tell "no error text" from a text that is
    // there but empty.
    QVERIFY(message.isNull());
    QCOMPARE(fake->operations(),
             QStringList({"alloc", "setFirstOption", "setSecondOption", "setStatusCallback",
                          "setWipeIfwi", "setMiscDnx", "downloadSolo", "dealloc"}));
    QCOMPARE(fake->calls("setFirstOption").first().args, QStringList{"40"});
    QCOMPARE(fake->calls("setSecondOption").first().args, QStringList{"1"});
    QCOMPARE(fake->calls("setWipeIfwi").first().args, QStringList{"true"});
    // The placeholder has been expanded by now: the library gets the file path, together with true
    // to switch the option on.
    QCOMPARE(fake->calls("setMiscDnx").first().args, QStringList({"true", "/img/xxr dnx.bin"}));
    // No soft fuse reaches the library as an empty text.
    QCOMPARE(fake->calls("downloadSolo").first().args,
             QStringList({"/img/ifwi_dnx.bin", "/img/ifwi.bin", "", "", "0x99", ""}));
    const QStringList info = deviceLines(log, LOGLEVEL::INFO);
    // Checked by containment and not as a full list, so more info lines may be logged. On a
    // failure the message names the line that was not found.
    for (const char *line :
         {"Enabling Dravo wipe out ifwi option", "Enabling Dravo Misc DnX /img/xxr dnx.bin",
          "Dravo Soft Fuse not set", "Using Dravo Solo interface (new API)"})
        QVERIFY2(info.contains(QLatin1String(line)), line);
    QVERIFY(
        deviceLines(log, LOGLEVEL::DEBUG).contains(QStringLiteral("Flash ifwi with GPFlag 0x99")));

    // Defaults: multi-target with the serial, misc DnX and wipe off, a soft fuse.
    ScopedBackend second(std::make_shared<FakeDravoBackend>());
    // The first backend is still alive at this point, but the second has replaced it in the
    // downloader, so the calls below are recorded in the second only.
    FMConst::USE_DRAVO_SOLO = false;
    FMConst::DRAVO_WIPE_IFWI = false;
    FMConst::FORCE_GP_FLAG = false;
    // Drops the lines of the first run; otherwise they would still be in the list examined below.
    log.clear();
    QCOMPARE(command(QString(), QStringLiteral("/img/fuse.bin"))
                 ->performCommand(runnerFor(device), device, 1, parameters, message),
             0);
    QCOMPARE(second->calls("setWipeIfwi").first().args, QStringList{"false"});
    // A switched-off option is still sent, as false with an empty path, and not merely left out.
    QCOMPARE(second->calls("setMiscDnx").first().args, QStringList({"false", ""}));
    // Multi-target takes one argument more than solo: the serial, placed between the flag and the
    // soft fuse.
    QCOMPARE(second->calls("downloadMultiTarget").first().args,
             QStringList({"/img/ifwi_dnx.bin", "/img/ifwi.bin", "", "", "0x80000045", "SOC123",
                          "/img/fuse.bin"}));
    const QStringList defaults = deviceLines(log, LOGLEVEL::INFO);
    for (const char *line :
         {"Disabling Dravo wipe out ifwi option", "Disabling Dravo Misc DnX",
          "Dravo Soft Fuse (file: /img/fuse.bin)", "Using Dravo MT interface (new API)"})
        QVERIFY2(defaults.contains(QLatin1String(line)), line);
}

// Cases that end before any download. The library mode makes its three attempts inside one
// performCommand() call, so it accepts attempt number 1 only; a second round from outside would
// multiply the attempts.
void TestDravoFlashCommand::libraryRefusals()
{
    ScopedBackend fake(std::make_shared<FakeDravoBackend>());
    const FlashDevicePtr device = dnxDevice();
    QString message;
    QCOMPARE(command()->performCommand(runnerFor(device), device, 2, FlashParameterMap(), message),
             1);
    QCOMPARE(message, QStringLiteral("Invalid retry number (2)"));
    message.clear();
    QCOMPARE(command()->performCommand(runnerFor(device), FlashDevicePtr(), 1, FlashParameterMap(),
                                       message),
             1);
    QCOMPARE(message, QStringLiteral("Invalid device connection"));
    // Both refusals come before the library is touched, so not even an allocation is recorded.
    QVERIFY(fake->calls().isEmpty());

    fake->available = false;
    message.clear();
    QCOMPARE(command()->performCommand(runnerFor(device), device, 1, FlashParameterMap(), message),
             1);
    QCOMPARE(message, QStringLiteral("Failed to allocate Dravo downloader"));
    // The allocation was tried and failed, and no dealloc follows it, because there is no object
    // to release.
    QCOMPARE(fake->operations(), QStringList{"alloc"});
}

// The download itself is not interrupted, but a cancel during the pause ends
// it at once, and no further attempt starts.
void TestDravoFlashCommand::libraryCancelEndsThePause()
{
    ScopedBackend fake(std::make_shared<FakeDravoBackend>());
    // The third entry is a success that must not be reached. If the cancel were ignored, the
    // result would be 0 and not 3.
    fake->script = {FakeDravoBackend::failure(1, "busy"), FakeDravoBackend::failure(1, "busy"),
                    FakeDravoBackend::success()};
    const FlashDevicePtr device = dnxDevice();
    const QSharedPointer<FlashRunner> runner = runnerFor(device);

    QElapsedTimer clock;
    clock.start();
    // The lambda holds its own shared pointer to the runner. The 150 ms delay puts the cancel
    // inside the one-second pause, as the scripted download fails without waiting.
    std::thread canceller([runner]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        runner->cancel();
    });
    QString message;
    const int result = command()->performCommand(runner, device, 1, FlashParameterMap(), message);
    const qint64 elapsed = clock.elapsed();
    // Joined before the first check: QCOMPARE returns from the function on a failure, and
    // destroying a std::thread that is still joinable ends the whole process.
    canceller.join();

    // 3 marks a cancel, as opposed to 1 for a failure. The message still carries the text of the
    // attempt that failed before the cancel.
    QCOMPARE(result, 3);
    // Under 900 ms proves that the pause was cut short, since waiting it out would take about a
    // second.
    QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
    QCOMPARE(fake->calls("downloadMultiTarget").size(), 1);
    QCOMPARE(message, QStringLiteral("Dravo API exited with error code 1 (busy)"));
    QCOMPARE(fake->liveObjects(), 0);
}

// Status lines from the library's callback go through the same parser as the output of the outside
// program. Here 50 is reported as 50 of 200, PASS as 100, and the next 50 as 150, because PASS
// moves the offset on by 100.
void TestDravoFlashCommand::libraryLinesReachTheParser()
{
    ScopedBackend fake(std::make_shared<FakeDravoBackend>());
    fake->script = {FakeDravoBackend::success(
        {"DRAVO-PROGRESS--USBSN:SOC123--50", "DRAVO-STATUS--USBSN:SOC123--PASS",
         "DRAVO-PROGRESS--USBSN:SOC123--50", "DRAVO-STATUS--Error Code: 0 - Success"})};
    const FlashDevicePtr device = dnxDevice();
    const QSharedPointer<FlashRunner> runner = runnerFor(device);
    // Attached before the run, as a spy records only the signals sent after its creation.
    QSignalSpy progress(runner.data(), &FlashRunner::progressionChanged);
    LogCapture log;
    QString message;
    QCOMPARE(command()->performCommand(runner, device, 1, FlashParameterMap(), message), 0);
    QCOMPARE(progressOf(progress), QList<Progress>({{50, 200}, {100, 200}, {150, 200}}));
    QVERIFY(deviceLines(log, LOGLEVEL::INFO)
                .contains(QStringLiteral("DRAVO-STATUS--Error Code: 0 - Success")));
}

// An empty version from the library is passed on as empty; "unknown" is kept for the case where no
// library object can be made.
void TestDravoFlashCommand::toolVersion_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("version");
    QTest::newRow("library") << true << "3.1.4"
                             << "3.1.4";
    QTest::newRow("empty") << true << ""
                           << "";
    QTest::newRow("no-library") << false << ""
                                << "unknown";
}

void TestDravoFlashCommand::toolVersion()
{
    QFETCH(bool, available);
    QFETCH(QString, reported);
    QFETCH(QString, version);
    ScopedBackend fake(std::make_shared<FakeDravoBackend>());
    fake->available = available;
    fake->version = reported.toStdString();
    QCOMPARE(DravoFlashCommand::toolVersion(), version);
    // Asking for the version creates a library object for a moment, and it must be released again.
    QCOMPARE(fake->liveObjects(), 0);
}

// Each row gives the lines fed in, then the progress reports and the log lines expected per level.
// The scale is 200, with 0 to 100 for the first phase and 100 to 200 for the second.
void TestDravoFlashCommand::statusLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<Progress>>("progress");
    QTest::addColumn<QStringList>("debug");
    QTest::addColumn<QStringList>("info");
    QTest::addColumn<QStringList>("warning");
    // Counted apart from the progress reports, because PASS moves the bar without showing a step
    // text. In "two-phases" there are three reports but only two texts.
    QTest::addColumn<int>("steps"); // progress texts shown

    const QStringList none;
    // 40 gives 40; the first PASS gives 100 and sets the offset; the second 40 gives 140. The
    // second PASS reports nothing, and neither PASS line is logged.
    QTest::newRow("two-phases") << QStringList({"DRAVO-PROGRESS--40", "DRAVO-STATUS--PASS",
                                                "DRAVO-PROGRESS--40", "DRAVO-STATUS--PASS"})
                                << QList<Progress>({{40, 200}, {100, 200}, {140, 200}})
                                << QStringList({"DRAVO-PROGRESS--40", "DRAVO-PROGRESS--40"}) << none
                                << none << 2;
    // The leading blanks and the carriage return are trimmed before matching, and the serial part
    // is skipped, leaving 75 as the number.
    QTest::newRow("usbsn") << QStringList{"  DRAVO-PROGRESS--USBSN:AB12--75\r"}
                           << QList<Progress>({{75, 200}})
                           << QStringList{"DRAVO-PROGRESS--USBSN:AB12--75"} << none << none << 1;
    // The bar runs to 200; beyond it, or wrapped round by the offset, it is full.
    QTest::newRow("above-the-scale")
        << QStringList({"DRAVO-PROGRESS--200", "DRAVO-PROGRESS--201", "DRAVO-PROGRESS--99999"})
        << QList<Progress>({{200, 200}, {200, 200}, {200, 200}})
        << QStringList({"DRAVO-PROGRESS--200", "DRAVO-PROGRESS--201", "DRAVO-PROGRESS--99999"})
        << none << none << 3;
    // After PASS the offset is 100: a value of 100 gives exactly 200, and 101 would give 201 and
    // is held at 200.
    QTest::newRow("second-phase-above-the-scale")
        << QStringList({"DRAVO-STATUS--PASS", "DRAVO-PROGRESS--100", "DRAVO-PROGRESS--101"})
        << QList<Progress>({{100, 200}, {200, 200}, {200, 200}})
        << QStringList({"DRAVO-PROGRESS--100", "DRAVO-PROGRESS--101"}) << none << none << 2;
    // The first number is the largest 64-bit value: adding 100 wraps it to 99. The second wraps to
    // exactly 0. Checking only whether the sum exceeds 200 would let the bar jump back, so both
    // must be reported as full.
    QTest::newRow("wraps-when-the-offset-is-added")
        << QStringList({"DRAVO-STATUS--PASS", "DRAVO-PROGRESS--18446744073709551615",
                        "DRAVO-PROGRESS--18446744073709551516"})
        << QList<Progress>({{100, 200}, {200, 200}, {200, 200}})
        << QStringList({"DRAVO-PROGRESS--18446744073709551615",
                        "DRAVO-PROGRESS--18446744073709551516"})
        << none << none << 2;
    // One more than the largest 64-bit value cannot be converted, so no progress is reported. The
    // line itself is still logged at debug level.
    QTest::newRow("beyond-64-bits-is-no-number")
        << QStringList{"DRAVO-PROGRESS--18446744073709551616"} << QList<Progress>()
        << QStringList{"DRAVO-PROGRESS--18446744073709551616"} << none << none << 0;
    // The kind is case sensitive: in lower case the line is only logged and does not move the bar.
    QTest::newRow("lower-case-kind") << QStringList{"dravo-progress--10"} << QList<Progress>()
                                     << QStringList{"dravo-progress--10"} << none << none << 0;
    QTest::newRow("not-a-number") << QStringList{"DRAVO-PROGRESS--abc"} << QList<Progress>()
                                  << QStringList{"DRAVO-PROGRESS--abc"} << none << none << 0;
    // The kind runs to the last "--" that still leaves a match.
    QTest::newRow("greedy-kind") << QStringList{"DRAVO-STATUS--PASS--done"} << QList<Progress>()
                                 << QStringList{"DRAVO-STATUS--PASS--done"} << none << none << 0;
    QTest::newRow("log") << QStringList{"DRAVO-LOG--BATI check"} << QList<Progress>()
                         << QStringList{"DRAVO-LOG--BATI check"} << none << none << 0;
    // Upper-case "BATI" raises the line to a warning, but not in every kind: the "log" row above
    // contains it as well and stays at debug level.
    QTest::newRow("bati") << QStringList({"DRAVO-BATTERY--BATI low", "DRAVO-BATTERY--bati low"})
                          << QList<Progress>() << QStringList{"DRAVO-BATTERY--bati low"} << none
                          << QStringList{"DRAVO-BATTERY--BATI low"} << 0;
    // For status lines the level depends on the code: 0 is info, 3 is a warning, and a status text
    // without an error code is info.
    QTest::newRow("error-codes") << QStringList({"DRAVO-STATUS--Error Code: 0 - Success",
                                                 "DRAVO-STATUS--Error Code: 3 - No device found",
                                                 "DRAVO-STATUS--Downloading firmware"})
                                 << QList<Progress>() << none
                                 << QStringList({"DRAVO-STATUS--Error Code: 0 - Success",
                                                 "DRAVO-STATUS--Downloading firmware"})
                                 << QStringList{"DRAVO-STATUS--Error Code: 3 - No device found"}
                                 << 0;
    // Lines that do not have the expected shape are kept at info level. The second one has a
    // single dash before the number, so it counts as plain text and not as progress.
    QTest::newRow("no-match") << QStringList({"Dravo 1.0 starting", "DRAVO-PROGRESS-40"})
                              << QList<Progress>() << none
                              << QStringList({"Dravo 1.0 starting", "DRAVO-PROGRESS-40"}) << none
                              << 0;
    QTest::newRow("blank") << QStringList({"", "   \t"}) << QList<Progress>() << none << none
                           << none << 0;
}

// Feeds the lines straight to the handler, with neither library nor program involved, and compares
// the signals and the log of each level in full. An unexpected extra line therefore fails the row.
void TestDravoFlashCommand::statusLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<Progress>, progress);
    QFETCH(QStringList, debug);
    QFETCH(QStringList, info);
    QFETCH(QStringList, warning);
    QFETCH(int, steps);

    const auto dravo = command();
    const FlashDevicePtr device = dnxDevice();
    // Stands in for the record a real run passes to the handler. It holds a plain pointer to the
    // command, so the command has to live as long as the record is used.
    DravoFlashCommand::logHandlerCB record;
    record.command = dravo.data();
    record.parser = &DravoFlashCommand::logParser;
    record.device = device;
    record.runner = runnerFor(device);
    QSignalSpy progressSpy(record.runner.data(), &FlashRunner::progressionChanged);
    QSignalSpy infoSpy(record.runner.data(), &FlashRunner::progressionInfoChanged);

    LogCapture log;
    // The same record and command serve all lines of a row, since the phase reached by PASS has to
    // carry over to the lines after it.
    for (const QString &line : std::as_const(lines))
        DravoFlashCommand::logHandlerString(line, &record);
    QCOMPARE(progressOf(progressSpy), progress);
    QCOMPARE(deviceLines(log, LOGLEVEL::DEBUG), debug);
    QCOMPARE(deviceLines(log, LOGLEVEL::INFO), info);
    QCOMPARE(deviceLines(log, LOGLEVEL::WARNING), warning);
    // Each progress report also shows the command's text as the step.
    QCOMPARE(infoSpy.size(), steps);
    for (const QList<QVariant> &step : std::as_const(infoSpy))
        QCOMPARE(step.first().toString(), dravo->getDescription());
}

// Covers the switches that change the command line of the program; the wipe row keeps the serial,
// while the solo row replaces it with "-1".
void TestDravoFlashCommand::outsideProgram_data()
{
    QTest::addColumn<bool>("solo");
    QTest::addColumn<bool>("wipe");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("wipeFlag");
    QTest::newRow("multi-target") << false << false << kSoc << "0";
    QTest::newRow("solo-switch") << true << false << "-1"
                                 << "0";
    QTest::newRow("wipe") << false << true << kSoc << "1";
}

// The fake program takes exactly the nine arguments, prints status lines and
// moves the phone on to pos.
void TestDravoFlashCommand::outsideProgram()
{
    QFETCH(bool, solo);
    QFETCH(bool, wipe);
    QFETCH(QString, serial);
    QFETCH(QString, wipeFlag);

    FakePhones world;
    QVERIFY(world.isValid());
    // The fake phone and the device object must agree: the same phone serial, and the DnX firmware
    // mode on both sides.
    FakePhones::Phone phone;
    phone.serial = kSerial;
    phone.mode = QStringLiteral("dnx_fw");
    phone.socSerial = kSoc;
    QVERIFY(world.addPhone(phone));
    FMConst::getExternalToolManager()->setTool(DravoFlashCommand::toolId(),
                                               FakePhones::downloaderPath());
    FMConst::USE_DRAVO_EXTERNAL = true;
    FMConst::USE_DRAVO_SOLO = solo;
    FMConst::DRAVO_WIPE_IFWI = wipe;

    // Both OS images are given, so the program runs through two phases and the bar can reach 200.
    const auto dravo = QSharedPointer<DravoFlashCommand>::create(
        image("ifwi.bin"), image("ifwi_dnx.bin"), image("os.bin"), image("os_dnx.bin"),
        QStringLiteral("0x80000045"), QString(), QString());
    const FlashDevicePtr device = dnxDevice();
    const QSharedPointer<FlashRunner> runner = runnerFor(device);
    QSignalSpy progress(runner.data(), &FlashRunner::progressionChanged);
    LogCapture log;
    QCOMPARE(dravo->execute(runner, device, FlashParameterMap()), 0);

    const QList<FakePhones::Call> calls = world.calls(QStringLiteral("dravoFlashTool"));
    // One call shows that a success is not followed by another run of the program.
    QCOMPARE(calls.size(), 1);
    // The two OS images change places on the way: the constructor takes the OS first, the program
    // its DnX image first.
    QCOMPARE(calls.first().args,
             QStringList({serial, image("ifwi_dnx.bin"), image("ifwi.bin"), image("os_dnx.bin"),
                          image("os.bin"), "0x80000045", "none", "none", wipeFlag}));
    QCOMPARE(world.mode(kSerial), QStringLiteral("pos"));
    // Firmware 0..100 of 200, then the OS 100..200.
    const QList<Progress> reported = progressOf(progress);
    // Only some points of the progress are pinned, because the program may print others in
    // between; the last report must still be a full bar.
    QVERIFY(reported.contains(Progress(50, 200)));
    QVERIFY(reported.contains(Progress(100, 200)));
    QCOMPARE(reported.last(), Progress(200, 200));
    QVERIFY(deviceLines(log, LOGLEVEL::INFO)
                .contains(QStringLiteral("DRAVO-STATUS--USBSN:SOC123--Error Code: 0 - Success")));
    // The expected line stops after the serial, as the full arguments are checked above. Passing
    // both values in one arg() call keeps a percent sign in the path from being taken for a place
    // marker.
    const QString running =
        portPrefix() +
        QStringLiteral("Running `\"%1\" \"%2\" ").arg(FakePhones::downloaderPath(), serial);
    QCOMPARE(log.countContaining(LOGLEVEL::INFO, running), 1);
}

// Three cases on one phone: a program that reports an error, a program that hangs until the
// cancel, and a refused attempt number. The order matters, as the faults are added to the same
// fake world.
void TestDravoFlashCommand::outsideProgramFailureAndCancel()
{
    FakePhones world;
    FakePhones::Phone phone;
    phone.serial = kSerial;
    phone.mode = QStringLiteral("dnx_fw");
    phone.socSerial = kSoc;
    QVERIFY(world.addPhone(phone));
    FMConst::getExternalToolManager()->setTool(DravoFlashCommand::toolId(),
                                               FakePhones::downloaderPath());
    FMConst::USE_DRAVO_EXTERNAL = true;
    const auto dravo = QSharedPointer<DravoFlashCommand>::create(
        image("ifwi.bin"), image("ifwi_dnx.bin"), QString(), QString(),
        QStringLiteral("0x80000045"), QString(), QString());
    const FlashDevicePtr device = dnxDevice();

    // The fault applies to a single run. If the command retried the program by itself, the second
    // run would succeed and the result below would be 0 and not 1.
    QVERIFY(world.addFault(kSerial,
                           FakePhones::Fault::fail("*", 6, "Flash write error").times(1)) >= 0);
    LogCapture log;
    QCOMPARE(dravo->execute(runnerFor(device), device, FlashParameterMap()), 1);
    QVERIFY(deviceLines(log, LOGLEVEL::WARNING)
                .contains(QStringLiteral(
                    "DRAVO-STATUS--USBSN:SOC123--Error Code: 6 - Flash write error")));
    // A failed flash must leave the phone in its DnX mode and not move it on to "pos".
    QCOMPARE(world.mode(kSerial), QStringLiteral("dnx_fw"));

    // A hanging program is killed when the flash is cancelled.
    QVERIFY(world.addFault(kSerial, FakePhones::Fault::hang("*")) >= 0);
    // Kept in a variable, unlike the runner above, because the cancelling thread needs the same
    // one as the command.
    const QSharedPointer<FlashRunner> runner = runnerFor(device);
    std::thread canceller([runner]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runner->cancel();
    });
    QString message;
    const int result = dravo->performCommand(runner, device, 1, FlashParameterMap(), message);
    // As in the library test, the join comes before any check that may leave the function.
    canceller.join();
    QCOMPARE(result, 3);

    // Uses a new runner, since the cancelled one would confuse the result. The outside mode
    // refuses a second attempt with the same message as the library mode.
    QCOMPARE(dravo->performCommand(runnerFor(device), device, 2, FlashParameterMap(), message), 1);
    QCOMPARE(message, QStringLiteral("Invalid retry number (2)"));
}

// Without a configured path the program is looked for by its plain name,
// which has no ".exe".
void TestDravoFlashCommand::outsideProgramFromPath()
{
    FakePhones world;
    FakePhones::Phone phone;
    phone.serial = kSerial;
    phone.mode = QStringLiteral("dnx_fw");
    QVERIFY(world.addPhone(phone));
    FMConst::USE_DRAVO_EXTERNAL = true;
    QCOMPARE(DravoFlashCommand::outsideProgram(), QStringLiteral("dravoFlashTool"));
    const auto dravo = QSharedPointer<DravoFlashCommand>::create(
        image("ifwi.bin"), image("ifwi_dnx.bin"), QString(), QString(),
        QStringLiteral("0x80000045"), QString(), QString());
    // An empty tool path is not an error in outside mode: the plain name comes back, to be
    // resolved by the system's search path.
    QCOMPARE(dravo->getAbsoluteProgramPath(QString()), QStringLiteral("dravoFlashTool"));

    // Needed before the run, as it makes the fake program reachable by its plain name.
    world.usePath();
    // The null SoC serial also checks the fallback on the real command line, where the first
    // argument must arrive as "-1".
    const FlashDevicePtr device = dnxDevice(QString());
    QCOMPARE(dravo->execute(runnerFor(device), device, FlashParameterMap()), 0);
    QCOMPARE(world.calls(QStringLiteral("dravoFlashTool")).first().args.first(),
             QStringLiteral("-1"));

    // In library mode there is no program to start, so the path is null even though the tool name
    // is known.
    FMConst::USE_DRAVO_EXTERNAL = false;
    QVERIFY(dravo->getAbsoluteProgramPath(QString()).isNull());
}

// Gives the test a main() with a QCoreApplication and no GUI, so it also runs on a machine without
// a display.
QTEST_GUILESS_MAIN(TestDravoFlashCommand)
#include "tst_dravoflashcommand.moc"
