// The real brimwellcli against fake phones: every run is a child process with a
// private HOME (outside tool paths pointing at the fake adb and fastboot, an
// option file turning result files on), the fake USB tree of the test and no
// display. A run is judged by its exit code, its exit banner and the log lines
// it prints; phone runs also by what the fake tools recorded.
#include "app/program/brimwell.h"
#include "app/program/wyxerrorcode.h"
#include "json/jsonobject.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/support/testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Upper bound, in milliseconds, for a child process to end by itself; run() kills it after that. A
// run that a test ends through --timeout has to fit well inside it: timeoutStopsAHungFlash needs
// at least 2 x 8000 = 16000 ms.
constexpr int kRunMs = 150000;
// The serial of the phone that the USB tests add. wrongSerialIsReported asks for another one, and
// the Ethernet test gives its phone a serial of its own.
const QString kSerial = QStringLiteral("R1234567");
const QString kLocation = QStringLiteral("1-2");

// BRIMWELL_BINARY_DIR has to be defined by the build as a quoted string, because it is joined to
// the path by literal concatenation at compile time.
QString cliPath()
{
    return QStringLiteral(BRIMWELL_BINARY_DIR "/bin/brimwellcli");
}

// A JSON flash file: configurations "id" -> start state (the first is the
// default), every command run by every configuration.
QByteArray flashJson(const QList<QPair<QString, QString>> &configurations,
                     const QStringList &commands)
{
    // buildInfoFile reads these fixed parts back: "build" 42 turns up under buildProperties, and
    // the "variant" parameter with its value "user" under components. Changing them here means
    // changing the expected values there.
    QByteArray text = "{\"build_info\": {\"build\": \"42\"},\n \"flash\": {\"version\": \"2.1\", "
                      "\"osplatform\": \"android\",\n  \"parameters\": {\"variant\": {\"type\": "
                      "\"string\", \"name\": \"Variant\", \"value\": \"user\", "
                      "\"description\": \"Build variant\"}},\n"
                      "  \"configurations\": {";
    for (int i = 0; i < configurations.size(); ++i) {
        // The id serves as both key and name, and index 0 gets no leading comma but the "default"
        // mark. For posFlashFile the first entry becomes "android": {"name": "android",
        // "startState": "pos", "default": true}, and the second starts with ", " and has no
        // "default".
        text += QStringLiteral("%1\"%2\": {\"name\": \"%2\", \"startState\": \"%3\"%4}")
                    .arg(i ? QStringLiteral(", ") : QString(), configurations[i].first,
                         configurations[i].second,
                         i == 0 ? QStringLiteral(", \"default\": true") : QString())
                    .toUtf8();
    }
    // The commands are pasted in as raw JSON objects, so each has to be valid by itself. The
    // closing brackets end, in order, the command list, the "flash" object and the root object.
    text += "},\n  \"commands\": [" + commands.join(QStringLiteral(",\n")).toUtf8() + "]}}\n";
    return text;
}

// The arguments are inserted twice, as the command and as its description, without JSON escaping,
// so a quote or a backslash in them would break the file. The command is mandatory: when it fails,
// the commands after it do not run, which getvarFlash checks with the missing reboot.
QString fastboot(const QString &args)
{
    return QStringLiteral("{\"tool\": \"fastboot\", \"args\": \"%1\", \"timeout\": 60000, "
                          "\"retry\": 1, \"description\": \"%1\", \"mandatory\": true}")
        .arg(args);
}

// The default configuration "android" starts in "pos", so a phone added in "mos" has to be
// rebooted before the erase. "other" starts in "mos" and gives the configuration tests a second
// name to choose or to list.
QByteArray posFlashFile()
{
    return flashJson({{"android", "pos"}, {"other", "mos"}},
                     {fastboot("erase cache"), fastboot("reboot")});
}

// A flash file in the older XML form without any configuration list. archiveChoice expects exit
// code 0 for it, while the nodefault.xml of endsBeforeFlashing, with its empty fru_configs
// element, ends with 14.
QByteArray xmlFlashFile()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<flashfile version=\"1.0\">\n"
           "  <id>fastboot</id>\n  <command><string>fastboot erase cache</string>"
           "<description>Erase</description></command>\n</flashfile>\n";
}

// The README's first example: reads one variable in fastboot, then reboots
// the phone to Android.
QByteArray getvarFlashFile(const QString &variable)
{
    return flashJson({{"check", "pos"}}, {fastboot("getvar " + variable), fastboot("reboot")});
}

// A phone over Ethernet listens on fastboot's TCP port only while it is in
// fastboot; the device scan knocks there before it asks fastboot. This
// stands in for that port at the phone's loopback address and follows the
// fake phone's mode while the test's event loop runs.
class FastbootTcpPort final
{
public:
    // Keeps a reference to the world, so the world has to outlive this object. Nothing listens yet
    // after construction: the port opens at the first timer tick in a running event loop, or
    // earlier when the caller calls sync().
    FastbootTcpPort(const FakePhones &world, const QString &serial, const QString &address)
        : m_world(world), m_serial(serial), m_address(address)
    {
        // Being able to connect is the whole answer a knock needs, so each connection is dropped
        // as soon as it is accepted. No fastboot protocol is spoken here; the fake fastboot tool
        // does the talking.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One wake-up may stand for several waiting connections, so the queue is emptied until
            // nextPendingConnection() returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        QObject::connect(&m_follow, &QTimer::timeout, &m_server, [this] { sync(); });
        // The mode is polled every 20 ms, so the port follows a reboot with about that delay. This
        // works while the test runs an event loop, as run() does while it waits for the child.
        m_follow.start(20);
    }
    // Whether the port could be opened when the phone was last in fastboot.
    bool failed() const { return m_failed; }
    // Opens or closes the port to match the phone's mode, and does nothing when they already
    // agree, so it may be called at any time. A phone going from "mos" to "pos" makes it listen,
    // and the reboot back to "mos" makes it close.
    void sync()
    {
        const QString mode = m_world.mode(m_serial);
        const bool fastboot = mode == QLatin1String("pos") || mode == QLatin1String("dnx_os");
        // m_failed changes only when opening is tried. While the phone stays in fastboot and the
        // port is taken, each tick tries again, and a later success clears the flag.
        if (fastboot && !m_server.isListening())
            m_failed = !m_server.listen(QHostAddress(m_address), 5554);
        else if (!fastboot && m_server.isListening())
            m_server.close();
    }

private:
    // Not owned. The test's local object is gone before cleanup() deletes the world it points to.
    const FakePhones &m_world;
    QString m_serial;
    QString m_address;
    // Declared before the timer, so it is destroyed after it: no tick can reach a server that is
    // already gone.
    QTcpServer m_server;
    QTimer m_follow;
    bool m_failed = false;
};

// The calls of `tool` as blank-joined texts.
QStringList callTexts(const FakePhones &world, const QString &tool)
{
    // Keeps the order in which the world lists the calls. The arguments {"-s", "R1234567",
    // "reboot"} become "-s R1234567 reboot", which lets a test compare a whole command line; an
    // argument containing a blank can't be told from two arguments.
    QStringList texts;
    for (const FakePhones::Call &call : world.calls(tool))
        texts << call.args.join(QLatin1Char(' '));
    return texts;
}

// The defaults describe a child that did not start: code -1 and exited false. Tests check `exited`
// before the code, so that a hang is not reported as a wrong exit code.
struct Run
{
    // The child's own exit code, or -1 when it crashed, was killed or did not start.
    int code = -1;
    // True once the process ended by itself within kRunMs, even through a crash; `code` tells
    // those two apart.
    bool exited = false;
    QString out;
    QString err;
    // Wall time from just before the start until the child is gone. The time-out and host look-up
    // tests compare it with their limits.
    qint64 ms = 0;
};

// Asks the system for an unused loopback port by binding port 0. The server closes on return, so
// the child can then bind the number itself. Returns 0 when even that binding fails.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

} // namespace

// Qt Test calls init() and cleanup() around every row of every test, so each row has its own HOME,
// files, phones and call records. Rows can therefore run alone or in any order.
class TestBrimwellCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textRequests_data();
    void textRequests();
    void endsBeforeFlashing_data();
    void endsBeforeFlashing();
    void archiveChoice_data();
    void archiveChoice();
    void buildInfoFile();
    void statusServerFailures();
    void flash_data();
    void flash();
    void timeoutStopsAHungFlash();
    void unansweredRepositoryHost();
    void blankPhoneReboots_data();
    void blankPhoneReboots();
    void statusServerReportsTheRun();
    void getvarFlash_data();
    void getvarFlash();
    void failedCommandSaysWhy_data();
    void failedCommandSaysWhy();
    void emptySerialTouchesNoPhone_data();
    void emptySerialTouchesNoPhone();
    void ethernetPhoneFollowedThroughReboot_data();
    void ethernetPhoneFollowedThroughReboot();
    void wrongSerialIsReported();
    void brokenFlashFileSaysWhere_data();
    void brokenFlashFileSaysWhere();
    void failedStartSaysWhy_data();
    void failedStartSaysWhy();
    void refusedEthernetRange_data();
    void refusedEthernetRange();

private:
    Run run(const QStringList &arguments, const QMap<QString, QString> &environment = {});
    void prepare(QProcess &process, const QMap<QString, QString> &environment = {});
    // The directory behind this is also the child's working directory. A test can pass the bare
    // name "flash.json" to the program and reach the same file from its own side through
    // file("flash.json").
    QString file(const QString &name) const { return m_files->filePath(name); }
    // The file that init() already filled with the result file options. A test that needs more
    // settings adds them here before it calls run(), since the child reads them from its HOME.
    QString optionFile() const { return m_home->filePath(QStringLiteral(".flasher/.brimwell.opt")); }
    bool makeZip(const QString &zip, const QMap<QString, QByteArray> &entries);
    QStringList resultFiles() const;

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<FakePhones> m_world;
    std::unique_ptr<FakeSysfs> m_sysfs;
    // Works on both *m_world and *m_sysfs, so it is created after them and has to be deleted
    // before them.
    std::unique_ptr<FakeUsbPhones> m_phones;
    // init() sets this path but does not create the directory. As long as it doesn't exist,
    // resultFiles() finds nothing and returns an empty list.
    QString m_results;
};

void TestBrimwellCli::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so a missing program gives one
    // clear message with its path instead of a failure in every row.
    QVERIFY2(QFileInfo(cliPath()).isExecutable(), qPrintable(cliPath()));
    QVERIFY(QFileInfo(FakePhones::adbPath()).isExecutable());
}

void TestBrimwellCli::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    // A failed check returns from init() at once, and Qt Test then does not run the test function,
    // so tests may use these objects without checking them again.
    QVERIFY(m_home->isValid() && m_files->isValid());
    m_world = std::make_unique<FakePhones>();
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_world->isValid() && m_sysfs->isValid());
    m_phones = std::make_unique<FakeUsbPhones>(*m_world, *m_sysfs);
    m_phones->follow();

    // prepare() gives the child m_home as HOME, so the option files have to lie in .flasher below
    // it to take effect.
    const QString flasher = m_home->filePath(QStringLiteral(".flasher"));
    QVERIFY(QDir().mkpath(flasher));
    {
        // The block matters: QSettings writes its file at the latest when it is destroyed, so the
        // values are on disk before any child starts.
        QSettings tools(flasher + QStringLiteral("/.externalTools.opt"), QSettings::IniFormat);
        tools.setValue(QStringLiteral("Tools/adb"), FakePhones::adbPath());
        tools.setValue(QStringLiteral("Tools/fastboot"), FakePhones::fastbootPath());
    }
    m_results = file(QStringLiteral("results"));
    {
        QSettings options(flasher + QStringLiteral("/.brimwell.opt"), QSettings::IniFormat);
        // Without this option and the directory below, the run would have no reason to leave a
        // result in m_results, and flash() and unansweredRepositoryHost() each expect exactly one
        // XML file there.
        options.setValue(QStringLiteral("FlashLogResultEnabled"), true);
        options.setValue(QStringLiteral("FlashLogDirectory"), m_results);
    }
    QVERIFY(writeFile(file("flash.json"), posFlashFile()));
}

void TestBrimwellCli::cleanup()
{
    // The reverse of the order in init(): m_phones refers to the world and to the fake USB tree,
    // so it has to go first.
    m_phones.reset();
    m_sysfs.reset();
    m_world.reset();
    m_files.reset();
    m_home.reset();
}

// Sets the environment and the directory of a child but does not start it. run() and
// statusServerReportsTheRun() share it, so both kinds of run see the same isolated surroundings.
void TestBrimwellCli::prepare(QProcess &process, const QMap<QString, QString> &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Everything else is inherited from the test's environment; a private HOME keeps the user's
    // own option files out of the run.
    env.insert(QStringLiteral("HOME"), m_home->path());
    // No display and no platform named: the program has to run headless by itself.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Has to be applied to this environment object, not to the test process, so that the child
    // sees the fake USB tree.
    m_sysfs->applyTo(env);
    // The built-in repository host must not be looked up on a name server.
    env.insert(QStringLiteral("BRIMWELL_HOST_LOOKUP"), QStringLiteral("fail"));
    // Comes last, so a test's values replace the defaults above. unansweredRepositoryHost turns
    // BRIMWELL_HOST_LOOKUP from "fail" into "hang" this way.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_files->path());
}

// Starts the program, keeps the test's event loop turning until it ends, and gathers the exit
// code, both output streams and the time. It does not fail the test itself; the caller judges the
// result.
Run TestBrimwellCli::run(const QStringList &arguments, const QMap<QString, QString> &environment)
{
    QProcess process;
    prepare(process, environment);
    Run result;
    QElapsedTimer clock;
    clock.start();
    // The spy has to exist before the start. A short run can end during waitForStarted(), and
    // wait() below reports only signals that arrive after it was called; the isEmpty() check
    // catches such an early end.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(cliPath(), arguments);
    // On failure the default Run is returned, with exited false, so the caller's first check
    // fails.
    if (!process.waitForStarted(10000))
        return result;
    // The fake USB tree follows the phones' reboots while this loop runs.
    result.exited = finished.wait(kRunMs) || !finished.isEmpty();
    if (!result.exited) {
        // Ends a child that ran past kRunMs and collects it, so that its output so far can still
        // be read and shown, and the QProcess is not destroyed with a running process.
        process.kill();
        process.waitForFinished(5000);
    }
    result.ms = clock.elapsed();
    // exitCode() means nothing after a crash or a kill, so those give -1, which no test expects as
    // a code.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The two streams are kept apart because the tests rely on the difference: log lines and the
    // banner of a successful run go to standard output, the banner of a failed run to standard
    // error.
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Writes the entries into a temporary directory and packs them there with 7z. Returns false when a
// file can't be written, or when 7z is missing, takes longer than 30 s or reports an error.
bool TestBrimwellCli::makeZip(const QString &zip, const QMap<QString, QByteArray> &entries)
{
    QTemporaryDir stage;
    QStringList names;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!writeFile(stage.filePath(it.key()), it.value()))
            return false;
        names << it.key();
    }
    QProcess sevenZip;
    // 7z runs inside the staging directory and gets bare names, so the entries lie at the root of
    // the archive. The path of the archive itself therefore has to be absolute, as file() gives
    // it.
    sevenZip.setWorkingDirectory(stage.path());
    sevenZip.start(QStringLiteral("7z"), QStringList{"a", "-tzip", zip} + names);
    // waitForFinished() also returns false when the program could not be started, so a machine
    // without 7z fails the caller's check instead of leaving an empty test.
    return sevenZip.waitForFinished(30000) && sevenZip.exitStatus() == QProcess::NormalExit &&
           sevenZip.exitCode() == 0;
}

QStringList TestBrimwellCli::resultFiles() const
{
    QStringList found;
    // Searches below subdirectories too, so the tests don't depend on how the program arranges its
    // result files. The order of the list is not defined; flash() checks that there is just one
    // before it takes the first.
    QDirIterator it(m_results, {QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// --- Text requests ---------------------------------------------------------------------

void TestBrimwellCli::textRequests_data()
{
    // A null `out` means that the text is not compared as a whole, and an empty `bannerOnStderr`
    // that no exit banner may appear on either stream.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("bannerOnStderr");

    // The expected text is built from the program's own strings, so editing the usage text or the
    // list of codes needs no change here.
    const QString help = Brimwell::help_message + "\n" + WyxErrorCode::getAllErrorCodeStr() + "\n";
    QTest::newRow("help") << QStringList{"--help"} << 0 << help << QString();
    // x.zip does not exist: the help request has to win before the flash file is looked at.
    QTest::newRow("-h with other options") << QStringList{"-f", "x.zip", "-h"} << 0 << help << QString();
    // With both requests given, the version is printed and not the help. `out` stays null because
    // the text holds a build time.
    QTest::newRow("version") << QStringList{"--version", "--help"} << 0 << QString() << QString();
    QTest::newRow("error code 14") << QStringList{"--get-error-code", "14"} << 0
                                   << "CLI: Invalid Flash File\n" << QString();
    QTest::newRow("error code with --cli") << QStringList{"--cli", "--get-error-code", "16"} << 0
                                           << "CLI: Timeout\n" << QString();
    // An unknown number is still an answered request and ends with 0; only a missing number, in
    // the next row, is an error and ends with 12.
    QTest::newRow("error code unknown") << QStringList{"--get-error-code", "60"} << 0
                                        << "Invalid error code\n" << QString();
    QTest::newRow("error code missing") << QStringList{"--get-error-code"} << 12 << QString()
                                        << "  ERROR  : Brimwell exited with code 12\n";
}

void TestBrimwellCli::textRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, bannerOnStderr);

    const Run r = run(arguments);
    QVERIFY(r.exited);
    QCOMPARE(r.code, code);
    // The row is recognised by its tag, so renaming it would silently drop this check. Only the
    // start and the end of the line are fixed; the build time between them changes.
    if (QTest::currentDataTag() == QLatin1String("version")) {
        QVERIFY2(r.out.startsWith(QLatin1String("Brimwell V 5.2.3.0 x86 External (build on ")), qPrintable(r.out));
        QVERIFY(r.out.endsWith(QLatin1String(" UTC)\n")));
    } else if (!out.isNull()) {
        QCOMPARE(r.out, out);
    }
    // Both streams are searched, since a banner for code 0 would appear on standard output and one
    // for an error on standard error.
    if (bannerOnStderr.isEmpty()) {
        QVERIFY2(!r.out.contains(QLatin1String("Brimwell exited with code")), qPrintable(r.out));
        QVERIFY2(!r.err.contains(QLatin1String("Brimwell exited with code")), qPrintable(r.err));
    } else {
        QVERIFY2(r.err.endsWith(bannerOnStderr), qPrintable(r.err));
        QVERIFY(r.out.contains(QLatin1String("  ERROR  : Missing error code argument")));
    }
}

// --- Runs that end before anything is flashed -------------------------------------------

void TestBrimwellCli::endsBeforeFlashing_data()
{
    // `present` and `absent` are searched in standard output, where the log lines go, errors
    // included. The exit banner is checked separately for every row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("no arguments") << QStringList{} << 0
                                  << QStringList{"  INFO   : Please specify a .zip, .tgz, .xml or .json file"}
                                  << QStringList{};
    QTest::newRow("wrong configuration") << QStringList{"-f", "flash.json", "-c", "nope"} << 18
                                         << QStringList{"  INFO   : The available flash configurations are {'android', 'other'}",
                                                        "  ERROR  : Configuration 'nope' not found"}
                                         << QStringList{};
    QTest::newRow("no default configuration") << QStringList{"-f", "nodefault.xml"} << 14
                                              << QStringList{"  INFO   : The available flash configurations are {}",
                                                             "  ERROR  : The flash file has no default configuration"}
                                              << QStringList{};
    // The host name ends in .invalid, which is reserved and never resolves, so the row can't reach
    // a real server even if the refusal stopped working.
    QTest::newRow("repository uri") << QStringList{"-f", "https://builds.invalid/b.zip"} << 11
                                    << QStringList{"  ERROR  : Error Only flash from local files are allowed in external Brimwell versions"}
                                    << QStringList{};
    QTest::newRow("repository search") << QStringList{"--property", "a=b"} << 11
                                       << QStringList{"  ERROR  : Error Only flash from local files are allowed in external Brimwell versions"}
                                       << QStringList{};
    // This row and the next two share exit code 11, so the expected line is what tells them apart:
    // a missing file is an invalid option, while an existing file without usable content has an
    // unknown type.
    QTest::newRow("missing flash file") << QStringList{"-f", "gone.json"} << 11
                                        << QStringList{"  ERROR  : Error Invalid options"} << QStringList{};
    QTest::newRow("not a flash file") << QStringList{"-f", "notes.txt"} << 11
                                      << QStringList{"  ERROR  : Unknown flash file type: notes.txt"} << QStringList{};
    QTest::newRow("invalid flash file") << QStringList{"-f", "broken.json"} << 11
                                        << QStringList{"  ERROR  : Unknown flash file type: broken.json"} << QStringList{};
    QTest::newRow("status server address") << QStringList{"--status-server=1.2.3.400", "-f", "flash.json"} << 18
                                           << QStringList{"  ERROR  : Invalid status server address: \"1.2.3.400\""}
                                           << QStringList{};
    QTest::newRow("missing argument") << QStringList{"-f", "flash.json", "--timeout"} << 12
                                      << QStringList{"  ERROR  : Missing argument for \"--timeout\""} << QStringList{};
    // The log level: -l read by the entry and by the parser, the last one wins.
    QTest::newRow("-l 4 shows DEBUG") << QStringList{"-l", "4", "-f", "flash.json", "-c", "nope"} << 18
                                      << QStringList{"  DEBUG  : Cli allocated"} << QStringList{};
    QTest::newRow("-l4 glued") << QStringList{"-l4", "-f", "flash.json", "-c", "nope"} << 18
                               << QStringList{"  DEBUG  : Cli allocated"} << QStringList{};
    // Level 1 leaves the errors. The INFO line listing the configurations, expected by the row
    // "wrong configuration", has to disappear.
    QTest::newRow("-l 1 hides INFO") << QStringList{"-f", "flash.json", "-c", "nope", "-l", "1"} << 18
                                     << QStringList{"  ERROR  : Configuration 'nope' not found"}
                                     << QStringList{"  INFO   : ", "  DEBUG  : "};
    // The glued -l2 at the end beats the earlier -l 4, so neither the DEBUG lines of level 4 nor
    // the INFO lines are left.
    QTest::newRow("last -l wins") << QStringList{"-l", "4", "-f", "flash.json", "-c", "nope", "-l2"} << 18
                                  << QStringList{"  ERROR  : Configuration 'nope' not found"}
                                  << QStringList{"  INFO   : ", "  DEBUG  : "};
    // A run that changes a setting stops after saving it, although a valid flash file is given
    // too; the absent "Loading " proves that the file was not opened.
    QTest::newRow("setting only") << QStringList{"--enable-ethernet", "0", "-f", "flash.json"} << 0
                                  << QStringList{"  INFO   : Settings updated successfully (Ethernet scan mode)"}
                                  << QStringList{"Loading "};
}

void TestBrimwellCli::endsBeforeFlashing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    // The three files are written for every row, whichever file it names. gone.json is left out,
    // since its row needs a missing file.
    QVERIFY(writeFile(file("notes.txt"), "not a flash file\n"));
    QVERIFY(writeFile(file("broken.json"), "{\"flash\": "));
    QVERIFY(writeFile(file("nodefault.xml"),
                      "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\">\n  <id>fastboot</id>\n"
                      "  <fru_configs/>\n</flashfile>\n"));

    const Run r = run(arguments);
    QVERIFY(r.exited);
    QCOMPARE(r.code, code);
    for (const QString &line : present)
        QVERIFY2(r.out.contains(line), qPrintable(line + "\n--- output:\n" + r.out));
    for (const QString &line : absent)
        QVERIFY2(!r.out.contains(line), qPrintable(line + "\n--- output:\n" + r.out));
    // Every run that is no text request ends with the banner.
    if (code == 0)
        QVERIFY2(r.out.endsWith(QLatin1String("  INFO   : Brimwell exited with code 0\n")), qPrintable(r.out));
    else
        QVERIFY2(r.err.endsWith(QStringLiteral("  ERROR  : Brimwell exited with code %1\n").arg(code)), qPrintable(r.err));
    // Nothing was flashed.
    QVERIFY(m_world->calls(QStringLiteral("fastboot")).isEmpty() ||
            m_world->calls(QStringLiteral("fastboot")).last().args.value(0) != QLatin1String("-s"));
}

// --- Archives ------------------------------------------------------------------------

void TestBrimwellCli::archiveChoice_data()
{
    // For code 0, `line` is the end of the path that the run must load, below the test's
    // directory; for other codes it is the log line to find.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");

    // The rows show the order of choice: flash.json first, then flash.xml, then a flash file of
    // another name if it is the only one. Files that are no flash files, such as readme.txt, do
    // not count.
    QTest::newRow("flash.json before flash.xml") << QStringList{"flash.json", "flash.xml"} << QStringList{}
                                                 << 0 << "/build/flash.json";
    QTest::newRow("flash.xml before another file") << QStringList{"flash.xml", "other.json"} << QStringList{}
                                                   << 0 << "/build/flash.xml";
    QTest::newRow("one file of any name") << QStringList{"mine.json", "readme.txt"} << QStringList{}
                                          << 0 << "/build/mine.json";
    QTest::newRow("two other flash files") << QStringList{"a.json", "b.json"} << QStringList{}
                                           << 14 << "  ERROR  : Cannot determine the flash file to use in the archive";
    QTest::newRow("no flash file") << QStringList{"readme.txt"} << QStringList{}
                                   << 14 << "  ERROR  : No flash files in the archive";
    // The same kind of archive as two rows above, but -x settles which file is meant, so the run
    // no longer ends with 14.
    QTest::newRow("-x names a file") << QStringList{"a.json", "b.json"} << QStringList{"-x", "b.json"}
                                     << 0 << "/build/b.json";
    // A name that is not in the archive is a wrong option and ends with 18. A name that is there
    // but is no flash file, in the next row, ends with 14.
    QTest::newRow("-x names nothing") << QStringList{"a.json"} << QStringList{"-x", "c.json"}
                                      << 18 << "  ERROR  : Archive file does not contain \"c.json\"";
    QTest::newRow("-x names no flash file") << QStringList{"a.json", "readme.txt"} << QStringList{"-x", "readme.txt"}
                                            << 14 << "  ERROR  : \"readme.txt\" exists in the archive but is not a flash file";
}

void TestBrimwellCli::archiveChoice()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    QFETCH(QString, line);

    // The map sorts the names, so the archive is packed in alphabetical order however a row lists
    // them. The order of a row's list has no effect on the choice.
    QMap<QString, QByteArray> content;
    for (const QString &name : entries) {
        if (name.endsWith(QLatin1String(".json")))
            content.insert(name, posFlashFile());
        else if (name.endsWith(QLatin1String(".xml")))
            content.insert(name, xmlFlashFile());
        else
            content.insert(name, "text\n");
    }
    QVERIFY(makeZip(file("build.zip"), content));

    // --download-only with a build information file: the file is opened and
    // the configuration chosen, then the run ends without flashing.
    const Run r = run(QStringList{"-f", "build.zip", "--download-only", "--build-info-output", "info.json"} + extra);
    QVERIFY(r.exited);
    QCOMPARE(r.code, code);
    // An archive is unpacked into a directory named after it beside it, so build.zip gives
    // <directory>/build/flash.json.
    if (code == 0)
        QVERIFY2(r.out.contains(QStringLiteral("  INFO   : Loading ") + m_files->path() + line), qPrintable(r.out));
    else
        QVERIFY2(r.out.contains(line), qPrintable(r.out));
    // Holds for the failing rows too: the archive is unpacked before the choice of the flash file
    // can fail.
    QVERIFY(QFileInfo(file("build")).isDir());
}

void TestBrimwellCli::buildInfoFile()
{
    // A file that cannot be written is logged; the run goes on.
    Run r = run({"-f", "flash.json", "--build-info-output", "missing/info.json", "--download-only"});
    // The directory "missing" does not exist, so the write has to fail, and yet the exit code
    // stays 0.
    QVERIFY(r.exited);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QLatin1String("  ERROR  : Fail to generate file with build properties (missing/info.json)")),
             qPrintable(r.out));

    // -c picks "other" over the default "android", so the values read back below can only come
    // from the option. --board, --buildvariant and --flashfile-type are passed through in the same
    // way.
    r = run({"-f", "flash.json", "-c", "other", "--board", "b1", "--buildvariant", "user",
             "--flashfile-type", "fastboot", "--build-info-output", "info.json", "--download-only"});
    QVERIFY(r.exited);
    QCOMPARE(r.code, 0);
    // The name was given as a relative one, but the log shows the absolute path.
    QVERIFY2(r.out.contains(QStringLiteral("  INFO   : Build properties saved into ") + file("info.json")), qPrintable(r.out));
    // Nothing was flashed: the run stopped after the file.
    QVERIFY(!r.out.contains(QLatin1String("Waiting for devices")));

    JsonObject info;
    QVERIFY(info.loadFile(file("info.json")));
    const QVariantMap map = info.toQVariantMap();
    // The keys of a QVariantMap come out sorted, so this list has to be alphabetical. It pins the
    // whole set: a key added to or dropped from the file fails here.
    QCOMPARE(QStringList(map.keys()),
             (QStringList{"board", "buildInfoUri", "buildProperties", "buildVariant", "components",
                          "flashConfiguration", "flashConfigurationStartState", "flashFileName",
                          "flashFileType", "localFlashFile"}));
    QCOMPARE(map.value("board").toString(), QStringLiteral("b1"));
    QCOMPARE(map.value("buildVariant").toString(), QStringLiteral("user"));
    QCOMPARE(map.value("flashFileType").toString(), QStringLiteral("fastboot"));
    // The flash file is recorded as it was typed on the command line, not as an absolute path.
    QCOMPARE(map.value("localFlashFile").toString(), QStringLiteral("flash.json"));
    QCOMPARE(map.value("flashConfiguration").toString(), QStringLiteral("other"));
    QCOMPARE(map.value("flashConfigurationStartState").toString(), QStringLiteral("mos"));
    // toString() would also give an empty string for a missing key; the key list above is what
    // shows that this key and buildInfoUri are really there.
    QCOMPARE(map.value("flashFileName").toString(), QString());
    QCOMPARE(map.value("buildInfoUri").toString(), QString());
    QCOMPARE(map.value("components").toMap(), (QVariantMap{{"variant", "user"}}));
    QCOMPARE(map.value("buildProperties").toMap().value("build").toString(), QStringLiteral("42"));
}

void TestBrimwellCli::statusServerFailures()
{
    // Holds the port for the whole first run, so the child can't bind it and has to end with 50.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    Run r = run({"--status-server", "127.0.0.1", "--status-server-port", QString::number(taken.serverPort()),
                 "-f", "flash.json"});
    QVERIFY(r.exited);
    QCOMPARE(r.code, 50);
    QVERIFY2(r.out.contains(QLatin1String("  ERROR  : Status server failed to initialise : ")), qPrintable(r.out));

    // Nobody connects to this free port, so the run gives up after 300 ms with 51. The address is
    // given in the "=" form here and as a separate argument above; both have to work.
    r = run({"--status-server=127.0.0.1", "--status-server-port", QString::number(freePort()),
             "--wait-client-timeout", "300", "-f", "flash.json"});
    QVERIFY(r.exited);
    QCOMPARE(r.code, 51);
    QVERIFY2(r.out.contains(QLatin1String("  ERROR  : No client connected to status server (timeout=300ms), exiting...")),
             qPrintable(r.out));
}

// --- Flashing a phone ---------------------------------------------------------------

void TestBrimwellCli::flash_data()
{
    // `fault` is a pattern for the fastboot command that is to fail; null means that the phone
    // obeys. `extra` is added behind "-f input".
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("code");

    QTest::newRow("json file, phone in android") << "flash.json" << QString() << QStringList{} << 0;
    QTest::newRow("archive holding flash.json") << "build.zip" << QString() << QStringList{} << 0;
    QTest::newRow("the phone chosen by serial") << "flash.json" << QString() << QStringList{"--os-sn", kSerial} << 0;
    QTest::newRow("failing fastboot command") << "flash.json" << "erase cache*" << QStringList{} << 33;
}

void TestBrimwellCli::flash()
{
    QFETCH(QString, input);
    QFETCH(QString, fault);
    QFETCH(QStringList, extra);
    QFETCH(int, code);

    if (input.endsWith(QLatin1String(".zip")))
        QVERIFY(makeZip(file(input), {{"flash.json", posFlashFile()}}));
    // The phone is in Android, while the default configuration starts in "pos", so a flash needs a
    // reboot to fastboot first.
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));
    // The fault is bound to fastboot and to the erase, so the reboot through adb still works and
    // the run fails at the flash command itself, with 33.
    if (!fault.isEmpty())
        m_world->addFault(kSerial, FakePhones::Fault::fail(fault, 1, "erase failure").onTool("fastboot"));

    const Run r = run(QStringList{"-f", input} + extra);
    QVERIFY2(r.exited, qPrintable(r.out));
    // QVERIFY2 stands here instead of QCOMPARE so that a wrong code shows the child's whole
    // output, which is gone after the test.
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1\n%2\n%3").arg(r.code).arg(r.out, r.err)));
    QVERIFY(r.out.contains(QLatin1String("  INFO   : Default configuration used to flash [android]")));
    QVERIFY(r.out.contains(QLatin1String("Start flashing ")));

    // The phone was rebooted to fastboot and flashed there.
    bool erased = false;
    // Looks at the last argument only, so it matches with or without a "-s SERIAL" in front. It
    // has to hold in the failing row as well, where the fake tool records the call and then
    // refuses it.
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("fastboot")))
        erased = erased || call.args.endsWith(QStringLiteral("cache"));
    QVERIFY(erased);

    if (code == 0) {
        QVERIFY2(r.out.endsWith(QLatin1String("  INFO   : Brimwell exited with code 0\n")), qPrintable(r.out));
        const QStringList results = resultFiles();
        QCOMPARE(results.size(), 1);
        QFile result(results.first());
        QVERIFY(result.open(QIODevice::ReadOnly));
        QVERIFY(result.readAll().contains("<RESULT>"));
    } else {
        QVERIFY2(r.err.endsWith(QStringLiteral("  ERROR  : Brimwell exited with code %1\n").arg(code)), qPrintable(r.err));
    }
}

void TestBrimwellCli::unansweredRepositoryHost()
{
    // Baseline: the repository host fails to resolve at once.
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));
    // The time of this run is the yardstick for the second one, so it has to succeed in full; a
    // run that broke off early would set the limit too low.
    const Run quick = run({"-f", "flash.json"});
    QVERIFY2(quick.exited && quick.code == 0, qPrintable(quick.out + quick.err));

    // Same flash while the name server never answers: only the bounded wait is added.
    cleanup();
    // Gives the second run a new HOME and a phone back in its first state. It also empties the
    // results, so the count at the end covers the second run alone.
    init();
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));
    const Run slow = run({"-f", "flash.json"}, {{"BRIMWELL_HOST_LOOKUP", "hang"}});
    QVERIFY2(slow.exited && slow.code == 0, qPrintable(slow.out + slow.err));
    // The limit is relative because the speed of the machine is not known: if the first run took
    // 6000 ms, the second has to stay below 10000 ms.
    QVERIFY2(slow.ms < quick.ms + 4000,
             qPrintable(QStringLiteral("%1 ms against %2 ms").arg(slow.ms).arg(quick.ms)));
    qInfo("unanswered look-ups: %lld ms, failing look-ups: %lld ms", slow.ms, quick.ms);
    QCOMPARE(resultFiles().size(), 1);
}

void TestBrimwellCli::timeoutStopsAHungFlash()
{
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));
    // The erase does not return by itself, so the only way out for this run is its own time-out.
    m_world->addFault(kSerial, FakePhones::Fault::hang("erase cache*").onTool("fastboot"));

    // One "minute" of --timeout lasts 8 s here.
    const Run r = run({"-f", "flash.json", "--timeout", "2"}, {{"BRIMWELL_CLI_MINUTE_MS", "8000"}});
    QVERIFY2(r.exited, "the program kept running after its time-out");
    QVERIFY2(r.code == 16, qPrintable(QStringLiteral("exit %1\n%2").arg(r.code).arg(r.out)));
    // Either text will do: at the default level the DEBUG line is not printed, and then the start
    // of the flash has to be seen.
    QVERIFY(r.out.contains(QLatin1String("  DEBUG  : CLI Flash timeout set to 2 min")) ||
            r.out.contains(QLatin1String("Start flashing ")));
    QVERIFY(r.out.contains(QLatin1String("  ERROR  : CLI Flash timeout (> 2 min), waiting for all actions to be terminated")));
    QVERIFY(r.out.contains(QLatin1String("  INFO   : Stopping the running flashes")));
    QVERIFY(r.err.endsWith(QLatin1String("  ERROR  : Brimwell exited with code 16\n")));
    // Scripts are written against the code the usage text names.
    QVERIFY(Brimwell::help_message.contains(QStringLiteral("the tool exits with code %1\n").arg(r.code)));
    // The time-out may not fire early: 2 minutes of 8000 ms make 16000 ms. The next check leaves
    // time for stopping the flash, but far less than kRunMs, so a run killed by the test can't
    // pass.
    QVERIFY2(r.ms >= 16000, qPrintable(QString::number(r.ms)));
    QVERIFY2(r.ms < 60000, qPrintable(QString::number(r.ms)));
    // The hung command was really running when the time came.
    bool hung = false;
    // The call is recorded even though it did not finish, so it can be found here after the run.
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("fastboot")))
        hung = hung || call.args.endsWith(QStringLiteral("cache"));
    QVERIFY(hung);
}

void TestBrimwellCli::blankPhoneReboots_data()
{
    // `tool` and `rebootArgs` describe the single reboot call expected; a null tool means that
    // there must be none. `line` is a DEBUG line, which is why the test runs with -l 4.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("rebootArgs");
    QTest::addColumn<QString>("line");

    // With one phone and no serial the tool is called without "-s"; the next row, with --os-sn,
    // has to name the phone in the call.
    QTest::newRow("android phone, no serial") << "mos" << QStringList{} << "adb" << QStringList{"reboot"}
                                              << "  DEBUG  : Number of MOS and COS devices detected: 1";
    QTest::newRow("android phone by serial") << "mos" << QStringList{"--os-sn", kSerial} << "adb"
                                             << QStringList{"-s", kSerial, "reboot"}
                                             << QStringLiteral("  DEBUG  : Device %1 is connected in MOS or COS").arg(kSerial);
    QTest::newRow("fastboot phone, no serial") << "pos" << QStringList{} << "fastboot" << QStringList{"reboot"}
                                               << "  DEBUG  : Number of POS devices detected: 1";
    QTest::newRow("fastboot phone by serial") << "pos" << QStringList{"--os-sn", kSerial} << "fastboot"
                                              << QStringList{"-s", kSerial, "reboot"}
                                              << QStringLiteral("  DEBUG  : Device %1 is connected in POS").arg(kSerial);
    QTest::newRow("reboot off") << "mos" << QStringList{"--reboot", "0"} << QString() << QStringList{}
                                << "  DEBUG  : Reboot of connected devices is deactivated (mode=0)";
}

void TestBrimwellCli::blankPhoneReboots()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, extra);
    QFETCH(QString, tool);
    QFETCH(QStringList, rebootArgs);
    QFETCH(QString, line);

    // A blank-phone configuration: its flash waits on the virtual device (a
    // long sleep) until the time-out ends the run.
    QVERIFY(writeFile(file("blank.json"),
                      flashJson({{"blank", "dnx_fw"}},
                                {QStringLiteral("{\"tool\": \"sleep\", \"duration\": 600000}")})));
    // The phone is in Android or in fastboot, so it is not the device that the blank-phone
    // configuration flashes. It is there to be rebooted.
    QVERIFY(m_phones->addPhone(kSerial, mode, kLocation));
    // The engine lists an Android phone at once but reports it ready to flash
    // only after its hardware ids are read; slowing that read keeps the phone
    // out of the driver's hands until the reboot step has run.
    m_world->addFault(kSerial, FakePhones::Fault::sleep("shell cat /sys/spid/vendor_id", 4500).onTool("adb"));

    const Run r = run(QStringList{"-f", "blank.json", "-l", "4", "--timeout", "1"} + extra,
                      {{"BRIMWELL_CLI_MINUTE_MS", "12000"}});
    QVERIFY2(r.exited, qPrintable(r.out));
    // The sleep lasts far longer than the one "minute" of 12000 ms, so 16 is the normal end of
    // this run and not a failure.
    QVERIFY2(r.code == 16, qPrintable(QStringLiteral("exit %1\n%2").arg(r.code).arg(r.out)));

    QList<QPair<QString, QStringList>> reboots;
    // Collects from both tools, so a reboot through the wrong one is noticed too. The list is
    // ordered by tool and not by time, which doesn't matter as long as one call is expected.
    for (const QString &t : {QStringLiteral("adb"), QStringLiteral("fastboot")}) {
        for (const FakePhones::Call &call : m_world->calls(t)) {
            // Compares whole arguments, so "reboot" matches but a longer word containing it does
            // not.
            if (call.args.contains(QStringLiteral("reboot")))
                reboots << qMakePair(t, call.args);
        }
    }
    // A phone in fastboot is reported ready at once, often while the driver
    // still waits for its two scans; it is then flashed straight away (the
    // engine brings it to the download mode) and the reboot step is skipped.
    if (mode == QLatin1String("pos") && r.out.contains(QLatin1String("Start flashing"))) {
        // On this path neither the reboot line nor a flash on the virtual device may appear, and
        // the checks below do not apply.
        QVERIFY2(!r.out.contains(line), qPrintable(r.out));
        QVERIFY(!r.out.contains(QLatin1String("Port -1: Starting flash")));
        return;
    }
    QVERIFY2(r.out.contains(line), qPrintable(r.out));
    // value(0) instead of at(0): the message may be built even when the list is empty and the
    // check passes, and value() then gives an empty pair.
    if (tool.isEmpty())
        QVERIFY2(reboots.isEmpty(), qPrintable(reboots.value(0).second.join(' ')));
    else
        QCOMPARE(reboots, (QList<QPair<QString, QStringList>>{{tool, rebootArgs}}));
    // The flash was queued on the blank-phone device, not on the phone.
    QVERIFY2(r.out.contains(QLatin1String("Port -1: Starting flash")), qPrintable(r.out));
}

// --- Status server ----------------------------------------------------------------------

void TestBrimwellCli::statusServerReportsTheRun()
{
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));
    const quint16 port = freePort();
    // Port 0 is how freePort() reports failure; passed on, it would not name a port the client
    // could reach.
    QVERIFY(port != 0);

    // run() returns after the child has ended, but this test has to connect while it runs, so it
    // handles the process itself. As in run(), the spy is created before the start.
    QProcess process;
    prepare(process);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(cliPath(), {"--status-server", "127.0.0.1", "--status-server-port", QString::number(port),
                              "--wait-client-timeout", "60000", "-f", "flash.json"});
    QVERIFY(process.waitForStarted(10000));

    QTcpSocket client;
    QByteArray received;
    // Collects what arrives while the waits below run the event loop. Messages may come in pieces,
    // so nothing is parsed until the connection is closed.
    connect(&client, &QTcpSocket::readyRead, this, [&] { received += client.readAll(); });
    // The child opens its port some time after it starts, so early attempts are refused. Each one
    // is dropped with abort() and tried again for up to 30 s, which is less than the 60 s the
    // child waits for a client.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (client.state() == QAbstractSocket::ConnectedState)
                return true;
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, port);
            return client.waitForConnected(200);
        },
        30000));

    // This wait also keeps the fake USB tree following the phone's reboots; a blocking wait on the
    // process would stop that and the socket's signals.
    QVERIFY(finished.wait(kRunMs));
    QCOMPARE(process.exitCode(), 0);
    // The program's end closes the connection, after everything it sent.
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 10000);
    received += client.readAll();

    QStringList events;
    // Every message ends with a zero byte, so the split leaves an empty piece after the last one:
    // "a\0b\0" gives "a", "b" and "". Empty pieces are skipped.
    for (const QByteArray &message : received.split('\0')) {
        if (message.isEmpty())
            continue;
        JsonObject object;
        QBuffer buffer;
        buffer.setData(message);
        QVERIFY2(object.loadDevice(buffer, nullptr), message.constData());
        // A message without an event id adds an empty string here instead of breaking off, and the
        // checks below then show it in the joined list.
        events << object.toQVariantMap().value("event").toMap().value("id").toString();
    }
    QVERIFY2(!events.isEmpty() && events.first() == QLatin1String("connectionSucceed"), qPrintable(events.join(',')));
    QVERIFY2(events.contains(QLatin1String("phoneDetected")), qPrintable(events.join(',')));
    const int started = events.indexOf(QLatin1String("flashStarted"));
    const int ended = events.indexOf(QLatin1String("flashFinished"));
    // indexOf() gives -1 for a missing event. `started > 0` rejects that and also index 0, which
    // belongs to connectionSucceed; `ended > started` then rejects a missing or early
    // flashFinished.
    QVERIFY2(started > 0 && ended > started, qPrintable(events.join(',')));
}

// --- What a user meets with the real adb and fastboot --------------------------------

void TestBrimwellCli::getvarFlash_data()
{
    // The exit code follows from the variable alone; flash file, phone and start state are the
    // same in all rows.
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("code");
    QTest::newRow("readme example, getvar product") << "product" << 0;
    QTest::newRow("getvar all") << "all" << 0;
    // fastboot exits with 0 for it; the refusal is in its text.
    QTest::newRow("unknown variable") << "nosuchvar" << 33;
}

void TestBrimwellCli::getvarFlash()
{
    QFETCH(QString, variable);
    QFETCH(int, code);
    QVERIFY(writeFile(file("check.json"), getvarFlashFile(variable)));
    // Starts in Android, so the run has to take the phone to fastboot before it can read the
    // variable.
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));

    const Run r = run({"-f", "check.json"});
    QVERIFY2(r.exited, qPrintable(r.out));
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1\n%2\n%3").arg(r.code).arg(r.out, r.err)));
    const QStringList calls = callTexts(*m_world, QStringLiteral("fastboot"));
    // Compares the whole call, for example "-s R1234567 getvar product", so the phone must be
    // addressed by its serial.
    QVERIFY2(calls.contains(QStringLiteral("-s %1 getvar %2").arg(kSerial, variable)), qPrintable(calls.join('\n')));
    // The mandatory getvar decides whether the reboot after it runs.
    QCOMPARE(calls.contains(QStringLiteral("-s %1 reboot").arg(kSerial)), code == 0);
    if (code == 0) {
        QVERIFY2(r.out.endsWith(QLatin1String("  INFO   : Brimwell exited with code 0\n")), qPrintable(r.out));
    } else {
        QVERIFY2(r.out.contains(QLatin1String("  ERROR  : Port ")) &&
                     r.out.contains(QLatin1String("Flash failed (Command type: Fastboot)")),
                 qPrintable(r.out));
        QVERIFY2(r.err.endsWith(QStringLiteral("  ERROR  : Brimwell exited with code %1\n").arg(code)), qPrintable(r.err));
    }
}

void TestBrimwellCli::failedCommandSaysWhy_data()
{
    QTest::addColumn<QString>("partition");
    QTest::addColumn<QString>("err");    // empty: the phone refuses with `reason`
    QTest::addColumn<QString>("reason"); // the ERROR line expected right after the failure line

    QTest::newRow("unknown partition")
        << "nosuchpart" << QString()
        << "Writing 'nosuchpart' FAILED (remote: 'partition does not exist')";
    // Imitates fastboot's own layout: the first part has 25 characters and is padded to 51, so 26
    // blanks stand before FAILED. The expected reason has one blank there, so the program has to
    // shrink the gap.
    const QString dropped = QStringLiteral("Sending 'boot' (16384 KB)").leftJustified(51) +
                            QStringLiteral("FAILED (Write to device failed in SendBuffer() "
                                           "(Connection reset by peer))\n"
                                           "fastboot: error: Command failed\n");
    QTest::newRow("dropped download")
        << "boot" << dropped
        << "Sending 'boot' (16384 KB) FAILED (Write to device failed in SendBuffer() (Connection "
           "reset by peer))";
}

void TestBrimwellCli::failedCommandSaysWhy()
{
    QFETCH(QString, partition);
    QFETCH(QString, err);
    QFETCH(QString, reason);
    // The image has to exist, since the flash command names it by its absolute path.
    QVERIFY(writeFile(file("part.img"), QByteArray(16384, 'p')));
    const QString args = QStringLiteral("flash %1 %2").arg(partition, file("part.img"));
    QVERIFY(writeFile(file("part.json"), flashJson({{"part", "pos"}}, {fastboot(args)})));
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("pos"), kLocation));
    // The pattern ends in "*" because the path of the image lies in a temporary directory and
    // differs in each run.
    const QString match = QStringLiteral("flash ") + partition + QLatin1Char('*');
    // Without a given text, the fake phone refuses the command and the tool words the failure;
    // otherwise the tool prints the row's text on standard error. Both exit with 1.
    m_world->addFault(kSerial, err.isEmpty()
                                   ? FakePhones::Fault::fail(match, 1, "partition does not exist")
                                   : FakePhones::Fault::answer(match, QString(), err, 1));

    // The default level: the tool's own DEBUG lines are not printed.
    const Run r = run({"-f", "part.json"});
    QVERIFY2(r.exited && r.code == 33,
             qPrintable(QStringLiteral("exit %1\n%2\n%3").arg(r.code).arg(r.out, r.err)));
    QVERIFY2(!r.out.contains(QLatin1String("  DEBUG  : ")), qPrintable(r.out));
    // "  ERROR  : Port 1/2: TEXT": the device's port stands before the text.
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // The text has to follow a ": " and reach the end of the line, so extra words behind it are
    // noticed. lines.value() gives an empty string past the end, so a failure on the last line
    // gives false and not an access out of range.
    const auto isError = [&lines](qsizetype i, const QString &text) {
        const QString line = lines.value(i);
        return line.contains(QLatin1String("  ERROR  : ")) &&
               line.endsWith(QStringLiteral(": ") + text);
    };
    qsizetype failed = -1;
    // Stops at the first failure line. The reason and fastboot's closing message have to be the
    // two lines right behind it, with nothing between.
    for (qsizetype i = 0; i < lines.size() && failed < 0; ++i) {
        if (lines.at(i).contains(QLatin1String("  ERROR  : ")) &&
            lines.at(i).contains(QLatin1String(": Command `")) &&
            lines.at(i).endsWith(QLatin1String("` failed")))
            failed = i;
    }
    QVERIFY2(failed >= 0, qPrintable(r.out.right(2000)));
    QVERIFY2(isError(failed + 1, reason), qPrintable(r.out.right(2000)));
    QVERIFY2(isError(failed + 2, QStringLiteral("fastboot: error: Command failed")),
             qPrintable(r.out.right(2000)));
}

void TestBrimwellCli::emptySerialTouchesNoPhone_data()
{
    // `option` is the name the error has to mention. The rows cover an empty argument, the "="
    // form with nothing behind it, and blanks or tabs, which count as empty too.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("option");
    QTest::newRow("--os-sn \"\"") << QStringList{"--os-sn", "", "-f", "flash.json"} << "--os-sn";
    QTest::newRow("--os-sn= after -f") << QStringList{"-f", "flash.json", "--os-sn="} << "--os-sn";
    QTest::newRow("--soc-sn \"\"") << QStringList{"--soc-sn", "", "-f", "flash.json"} << "--soc-sn";
    QTest::newRow("--os-sn \" \"") << QStringList{"-f", "flash.json", "--os-sn", " "} << "--os-sn";
    QTest::newRow("--soc-sn of blanks") << QStringList{"--soc-sn", "  \t", "-f", "flash.json"} << "--soc-sn";
}

void TestBrimwellCli::emptySerialTouchesNoPhone()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, option);
    // A phone that any run without a serial would flash.
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));

    const Run r = run(arguments);
    QVERIFY(r.exited);
    QVERIFY2(r.code == 18, qPrintable(QStringLiteral("exit %1\n%2").arg(r.code).arg(r.out)));
    QVERIFY2(r.out.contains(QStringLiteral("  ERROR  : Empty serial number for %1").arg(option)), qPrintable(r.out));
    QVERIFY2(r.err.endsWith(QLatin1String("  ERROR  : Brimwell exited with code 18\n")), qPrintable(r.err));
    // Only the start-up's version line ran a tool: no listing, no phone.
    QCOMPARE(callTexts(*m_world, QString()), QStringList{QStringLiteral("version")});
    // The phone stayed in Android, so no reboot reached it.
    QCOMPARE(m_world->mode(kSerial), QStringLiteral("mos"));
}

void TestBrimwellCli::ethernetPhoneFollowedThroughReboot_data()
{
    // `requested` is the value for --os-sn. An Ethernet phone may be asked for with or without the
    // port, and both forms have to find it.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("requested");
    QTest::newRow("android, asked as ADDRESS:5555") << "mos" << "127.0.0.118:5555";
    QTest::newRow("android, asked as ADDRESS") << "mos" << "127.0.0.118";
    QTest::newRow("fastboot, asked as ADDRESS:5555") << "pos" << "127.0.0.118:5555";
}

void TestBrimwellCli::ethernetPhoneFollowedThroughReboot()
{
    QFETCH(QString, mode);
    QFETCH(QString, requested);
    const QString address = QStringLiteral("127.0.0.118");
    {
        // Turns the Ethernet scan on and limits it to the phone's address. The block ends before
        // the run, so the settings are written when the child reads them.
        QSettings options(optionFile(), QSettings::IniFormat);
        options.setValue(QStringLiteral("SCAN_ETHERNET_DEVICES"), true);
        options.setValue(QStringLiteral("DEVICE_IP"), address);
    }
    // The scan pings the range: the fake ping answers for the phone's address.
    m_world->usePath();
    FakePhones::Phone phone;
    phone.serial = QStringLiteral("E1000118");
    phone.mode = mode;
    phone.tcpAddress = address;
    // Added to the world directly and not through m_phones, so the fake USB tree does not show it
    // and the run can find it only over Ethernet.
    QVERIFY(m_world->addPhone(phone));
    FastbootTcpPort port(*m_world, phone.serial, address);
    // Sets the port before the child starts. In the "pos" row it opens now, and a port taken by
    // another program is noticed here; in the "mos" rows it stays closed until the phone reboots.
    port.sync();
    QVERIFY2(!port.failed(), "127.0.0.118:5554 is taken");
    QVERIFY(writeFile(file("check.json"), getvarFlashFile(QStringLiteral("product"))));

    const Run r = run({"-f", "check.json", "--os-sn", requested});
    // Checked again because in the "mos" rows the port is first opened during the run.
    QVERIFY(!port.failed());
    QVERIFY2(r.exited, qPrintable(r.out));
    QVERIFY2(r.code == 0, qPrintable(QStringLiteral("exit %1\n%2\n%3").arg(r.code).arg(r.out, r.err)));
    QVERIFY2(r.out.contains(QLatin1String("  INFO   : Start flashing 127.0.0.118")), qPrintable(r.out));
    const QStringList fastbootCalls = callTexts(*m_world, QStringLiteral("fastboot"));
    QVERIFY2(fastbootCalls.contains(QStringLiteral("-s tcp:127.0.0.118 getvar product")),
             qPrintable(fastbootCalls.join('\n')));
    QVERIFY(fastbootCalls.contains(QStringLiteral("-s tcp:127.0.0.118 reboot")));
    const QStringList adbCalls = callTexts(*m_world, QStringLiteral("adb"));
    // Only a phone that starts in Android needs the way to the bootloader; the row that starts in
    // fastboot must not have this call.
    QCOMPARE(adbCalls.contains(QStringLiteral("-s 127.0.0.118:5555 reboot bootloader")), mode == QLatin1String("mos"));
    QVERIFY(!r.out.contains(QLatin1String("Passing over device")));
}

void TestBrimwellCli::wrongSerialIsReported()
{
    QVERIFY(m_phones->addPhone(kSerial, QStringLiteral("mos"), kLocation));
    // One "minute" of --timeout lasts 6 s here.
    const Run r = run({"-f", "flash.json", "--os-sn", "R7654321", "--timeout", "1"},
                      {{"BRIMWELL_CLI_MINUTE_MS", "6000"}});
    QVERIFY(r.exited);
    // The phone that was asked for does not turn up, so the run waits for it until its time-out.
    QVERIFY2(r.code == 16, qPrintable(QStringLiteral("exit %1\n%2").arg(r.code).arg(r.out)));
    const QString told =
        QStringLiteral("Passing over device with serial \"%1\" (mos): --os-sn asks for \"R7654321\"").arg(kSerial);
    // Exactly once: the user has to be told why the phone is left alone, but not again for as long
    // as the run waits.
    QVERIFY2(r.out.count(told) == 1, qPrintable(r.out));
    QVERIFY(r.out.contains(QLatin1String("  INFO   : Port ")));
    QVERIFY(!r.out.contains(QLatin1String("Start flashing")));
    QVERIFY(callTexts(*m_world, QStringLiteral("fastboot")).filter(QStringLiteral("erase")).isEmpty());
}

void TestBrimwellCli::brokenFlashFileSaysWhere_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("archived"); // flashed as the only file of build.zip
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("where"); // the parser's "<line> : " at the file's fault
    QTest::addColumn<QString>("after"); // the line that followed before
    // The "]" on the fourth line stands where a name or "}" is allowed, so the parser has to stop
    // there, and the row expects "4 : ".
    const QByteArray json("{\n  \"flash\": {\n    \"version\": \"2.1\",\n    \"configurations\": {]\n");
    // The closing tag on the third line does not match its opening tag, hence "3 : ".
    const QByteArray xml("<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\">\n  <id>fastboot</idd>\n</flashfile>\n");
    // The same broken JSON ends with 11 when given directly, because its type can't be told, and
    // with 14 when it is the only candidate in an archive.
    QTest::newRow("json") << "broken.json" << json << false << 11 << "4 : "
                          << "  ERROR  : Unknown flash file type: broken.json";
    QTest::newRow("legacy xml") << "broken.xml" << xml << false << 14 << "3 : " << "  ERROR  : Invalid flash file";
    QTest::newRow("json in an archive") << "flash.json" << json << true << 14 << "4 : "
                                        << "  ERROR  : No flash files in the archive";
}

void TestBrimwellCli::brokenFlashFileSaysWhere()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, archived);
    QFETCH(int, code);
    QFETCH(QString, where);
    QFETCH(QString, after);
    if (archived)
        QVERIFY(makeZip(file("build.zip"), {{name, content}}));
    else
        QVERIFY(writeFile(file(name), content));

    const Run r = run({"-f", archived ? QStringLiteral("build.zip") : name});
    QVERIFY(r.exited);
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1\n%2").arg(r.code).arg(r.out)));
    // The file as given, or where the archive put it.
    const QString tail = QStringLiteral("%1 cannot be parsed: %2").arg(name, where);
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    const QStringList told = lines.filter(QStringLiteral(" cannot be parsed: "));
    // One report per file: a file that is looked at more than once must not repeat its message.
    QVERIFY2(told.size() == 1, qPrintable(r.out));
    const QString line = told.first();
    QVERIFY2(line.contains(QLatin1String("  ERROR  : Flash file ")) && line.contains(tail), qPrintable(line));
    // From an archive the line shows the path the file was unpacked to; a file given directly
    // appears just as it was typed, right behind "Flash file ".
    QVERIFY(archived ? line.contains(QLatin1Char('/') + name) : line.contains(QLatin1String(": Flash file ") + name));
    // The parser's message follows the line number.
    QVERIFY2(!line.endsWith(where.trimmed()) && !line.endsWith(where), qPrintable(line));
    // The exact fault has to come before the general outcome. If `after` is missing, indexOf()
    // gives -1 and the check fails as well.
    QVERIFY2(r.out.indexOf(after) > r.out.indexOf(line), qPrintable(r.out));
}

void TestBrimwellCli::failedStartSaysWhy_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("startState");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    // The adb reboot is taken, but the phone never comes back in fastboot.
    QTest::newRow("start state never reached") << "mos" << "pos" << 35
                                               << "timeout to be enumerated (TIMEOUT = 3)";
    // A phone in fastboot is not taken to Android for this configuration; the run ends at once
    // with 34 instead of waiting.
    QTest::newRow("start state refused") << "pos" << "mos" << 34
                                         << "must be in MOS to start the selected flash configuration";
}

void TestBrimwellCli::failedStartSaysWhy()
{
    QFETCH(QString, mode);
    QFETCH(QString, startState);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QVERIFY(writeFile(file("start.json"), flashJson({{"start", startState}}, {fastboot("erase cache")})));
    QVERIFY(m_phones->addPhone(kSerial, mode, kLocation));
    // Bound to adb, so it matters for the phone that starts in Android; the row that starts in
    // fastboot is refused before any reboot.
    m_world->addFault(kSerial, FakePhones::Fault::stuck(QStringLiteral("reboot*")).onTool("adb"));

    // Shortens the wait for the phone's return to 3 s, which is the number in the expected
    // "TIMEOUT = 3". The two have to change together.
    const Run r = run({"-f", "start.json"}, {{"BRIMWELL_CLI_ENUM_TIMEOUT_S", "3"}});
    QVERIFY(r.exited);
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1\n%2").arg(r.code).arg(r.out)));
    QStringList told;
    for (const QString &line : r.out.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("  ERROR  : ")) && line.contains(reason))
            told << line;
    }
    // The reason has to appear in one ERROR line and not be repeated.
    QVERIFY2(told.size() == 1, qPrintable(r.out));
    QVERIFY(r.err.endsWith(QStringLiteral("  ERROR  : Brimwell exited with code %1\n").arg(code)));
    QVERIFY(callTexts(*m_world, QStringLiteral("fastboot")).filter(QStringLiteral("erase")).isEmpty());
}

void TestBrimwellCli::refusedEthernetRange_data()
{
    // `stored` is the range that the option file has to hold after the run: the old one when the
    // new value is refused, the new one when it is accepted.
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stored");
    QTest::newRow("bad format") << "10.0.0" << 18
                                << "  ERROR  : Refused --set-ethernet-ip value \"10.0.0\": Invalid IP range 10.0.0 (bad format)"
                                << "10.9.8.1-2";
    QTest::newRow("broadcast") << "192.168.1.1-255" << 18
                               << "  ERROR  : Refused --set-ethernet-ip value \"192.168.1.1-255\": Invalid IP range "
                                  "192.168.1.1-255 (broadcast or network IP detected)"
                               << "10.9.8.1-2";
    QTest::newRow("accepted") << "10.0.0.2-20" << 0 << "  INFO   : Settings updated successfully (Ethernet IP)"
                              << "10.0.0.2-20";
}

void TestBrimwellCli::refusedEthernetRange()
{
    QFETCH(QString, range);
    QFETCH(int, code);
    QFETCH(QString, line);
    QFETCH(QString, stored);
    {
        // An earlier value, different from every row's new one, so that a refused value that was
        // stored after all would show.
        QSettings options(optionFile(), QSettings::IniFormat);
        options.setValue(QStringLiteral("DEVICE_IP"), QStringLiteral("10.9.8.1-2"));
    }
    const Run r = run({"--set-ethernet-ip", range});
    QVERIFY(r.exited);
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1\n%2").arg(r.code).arg(r.out)));
    // The added line break makes sure that nothing follows the message.
    QVERIFY2(r.out.contains(line + "\n"), qPrintable(r.out));
    // Read after the child has ended, through a new object, so the value comes from what the
    // program left in the file.
    QSettings options(optionFile(), QSettings::IniFormat);
    QCOMPARE(options.value(QStringLiteral("DEVICE_IP")).toString(), stored);
}

// The test needs an event loop but no windows, so it runs on a QCoreApplication and works without
// a display, like the program it starts.
QTEST_GUILESS_MAIN(TestBrimwellCli)
#include "tst_brimwellcli.moc"
