// Whole flashes: the engine in its own thread with its device manager scanning
// fake phones on a fake USB tree, the fake adb, fastboot and downloader
// programs doing the work. A phone in mos rebooted to fastboot and flashed (with
// its result file and statistics line), 32 phones at once, a phone that
// vanishes in the middle of a command, on-demand mode, the blank-phone start,
// and stops while the reboot runs, while the job waits for the start state and
// while a command runs.
#include "core/commands/devicewaiter.h"
#include "core/commands/dravoflashcommand.h"
#include "core/commands/externaltoolmanager.h"
#include "core/engine/flashlogger.h"
#include "core/engine/flashmanager.h"
#include "core/engine/flashrunner.h"
#include "core/engine/flashstats.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using PortNumber = FlashDevice::PortNumber;

namespace {

// Handed to the engine harness as its scan period. Delays elsewhere are chosen against it: a 300
// ms reboot spans about three periods, so the scan has time to notice that the phone left.
constexpr int kScanPeriodMs = 100;
// Upper bound for waits on a whole flash, not a delay: a wait returns as soon as its condition
// holds. The test with 32 phones allows three times as much, 180 s.
constexpr int kLongWaitMs = 60000;

using Outcomes = QList<QPair<int, int>>;

// Builds a list with exactly one status and type pair. Comparing a device's recorded outcomes with
// it therefore also fails when the device finished twice or not at all.
Outcomes outcome(int status, int type)
{
    return Outcomes{qMakePair(status, type)};
}

// Lists paths relative to the folder, subfolders included, in sorted order so that first() does
// not depend on the file system. A folder that does not exist yet gives an empty list, which lets
// tests poll the result folder before anything is written.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace

// Each test gets its own temporary folder, fake phones, fake USB tree, log capture and engine from
// init(), and cleanup() takes them down again. Tests act on the fakes and then wait for events,
// because the engine works in other threads and nothing has happened yet when a call returns.
class TestFlashEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mosPhoneRebootedAndFlashed();
    void thirtyTwoPhonesAtOnce();
    void vanishingPhoneFailsOthersCarryOn();
    void onDemandFlashesNewPhones();
    void blankPhoneJoinsNextDnxFwPhone();
    void stopEndsInterrupted_data();
    void stopEndsInterrupted();

private:
    // Adds the phone and waits until the engine lists it in `mode`.
    FlashDevicePtr plugged(const FakePhones::Phone &phone, const QString &mode = QString());
    // Shorthand for phones that need just a serial, a mode and a location; the other phone
    // settings keep their defaults.
    FlashDevicePtr plugged(const QString &serial, const QString &mode, const QString &location);
    FlashDevicePtr waitForDevice(const QString &location, FlashTypes::State state);
    FlashConfigurationPtr posConfiguration(bool rebootAtEnd = true) const;

    // Holds the boot image, the result files and the statistics file, so it has to outlive the
    // engine that uses them. The members are declared in the order init() fills them, and so would
    // also be destroyed in the order cleanup() uses.
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<FakePhones> m_world;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<FakeUsbPhones> m_phones;
    // Made before the engine's threads start, so its connection to the log
    // hub exists before any of them logs.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<EngineHarness> m_h;
    QString m_image;
    QString m_logs;
    QString m_stats;
};

// Settings of the whole process that no test changes. They are made once, before the first engine
// exists, so that a flash never starts with the real adb or fastboot.
void TestFlashEngine::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // The downloader is registered under the id its command class reports, so the test does not
    // repeat that id as a string.
    FMConst::getExternalToolManager()->setTool(DravoFlashCommand::toolId(),
                                               FakePhones::downloaderPath());
    FMConst::OS_NO_ENUM = 30;
    // The tests match DEBUG and INFO messages, so the level must let these through.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
}

// Builds the world from the outside in: files and settings, then phones and USB tree, then the
// log, then the engine. Scanning starts last, when everything it looks at is in place. Since the
// folder is new for each test, counts of result files and statistics lines start at zero.
void TestFlashEngine::init()
{
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_image = m_files->filePath(QStringLiteral("boot.img"));
    QFile image(m_image);
    QVERIFY(image.open(QIODevice::WriteOnly));
    // Any content will do for the fake fastboot; the file is closed right after so that the bytes
    // are on disk before another process opens it.
    image.write(QByteArray(8192, 'b'));
    image.close();
    m_logs = m_files->filePath(QStringLiteral("results"));
    m_stats = m_files->filePath(QStringLiteral("stats.csv"));
    // Both settings belong to the process, not to the engine, and are put back in cleanup().
    FMConst::setFlashLogResultEnabled(true);
    FMConst::setLogDirectory(m_logs);

    m_world = std::make_unique<FakePhones>();
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_world->isValid());
    QVERIFY(m_sysfs->isValid());
    // Redirects this process to the fake tree. It has to come before the engine is made, or a scan
    // could look at the USB devices of the machine running the test.
    m_sysfs->setRootForProcess();
    m_phones = std::make_unique<FakeUsbPhones>(*m_world, *m_sysfs);
    m_phones->follow();
    m_log = std::make_unique<LogCapture>();
    m_h = std::make_unique<EngineHarness>(kScanPeriodMs);
    // Set before the scan starts, so that no flash can end while the statistics still go
    // elsewhere.
    QVERIFY(m_h->engine->getFlashStats().setStatsFile(m_stats));
    m_h->engine->getDeviceManager()->startScan();
}

// Takes things down in the reverse order of init(). The engine goes first because its threads
// still log, scan the fake tree and run the fake tools; removing any of those earlier would pull
// them away from running code.
void TestFlashEngine::cleanup()
{
    m_h.reset();
    m_log.reset();
    m_phones.reset();
    m_sysfs.reset();
    m_world.reset();
    m_files.reset();
    FMConst::setFlashLogResultEnabled(false);
    FMConst::setLogDirectory(FMConst::defaultLogDirectory);
    // Single tests change these two flags. They are reset here and not at the end of those tests
    // because a failing QVERIFY returns at once and would leave the change in place for the next
    // test.
    FMConst::USE_DRAVO_EXTERNAL = false;
    FMConst::bReflashAllowed = true;
}

// Polls the engine's table by port until the record there is in the wanted state and connected.
// The state alone is not enough, since a record can outlast its phone for a while. On timeout the
// result is null even if some record was found, so callers check it before use.
FlashDevicePtr TestFlashEngine::waitForDevice(const QString &location, FlashTypes::State state)
{
    const PortNumber port = FakeUsbPhones::portOf(location);
    FlashDevicePtr device;
    const bool listed = QTest::qWaitFor(
        [&] {
            // Fetched anew on each poll, because a phone that rebooted may be listed as a
            // different record from the one seen before.
            device = m_h->engine->getDevice(port);
            return device && device->getState() == state && device->isConnected();
        },
        20000);
    return listed ? device : FlashDevicePtr();
}

// Takes the awaited state from the phone's own mode string, which must be a key of the state map.
// The result is null when the phone could not be added or did not show up in time.
FlashDevicePtr TestFlashEngine::plugged(const FakePhones::Phone &phone, const QString &)
{
    if (!m_phones->addPhone(phone))
        return {};
    return waitForDevice(phone.usbLocation, FlashTypes::getStateMap().at(phone.mode));
}

FlashDevicePtr TestFlashEngine::plugged(const QString &serial, const QString &mode,
                                        const QString &location)
{
    FakePhones::Phone phone;
    phone.serial = serial;
    phone.mode = mode;
    phone.usbLocation = location;
    return plugged(phone);
}

// The start state is pos, so a phone in mos has to be rebooted before the first command. Without
// the closing reboot the phones stay in fastboot, which the tests that compare records or run
// phones side by side rely on.
FlashConfigurationPtr TestFlashEngine::posConfiguration(bool rebootAtEnd) const
{
    QList<FlashCommandPtr> commands = {
        fastbootCommand({QStringLiteral("flash"), QStringLiteral("boot"), m_image}),
        fastbootCommand({QStringLiteral("erase"), QStringLiteral("cache")}),
    };
    if (rebootAtEnd)
        commands << fastbootCommand({QStringLiteral("reboot")});
    return makeConfiguration(FlashTypes::POS, commands);
}

// --- Whole flashes ---------------------------------------------------------------------

void TestFlashEngine::mosPhoneRebootedAndFlashed()
{
    FakePhones::Phone phone;
    phone.serial = QStringLiteral("R1234567");
    phone.mode = QStringLiteral("mos");
    phone.usbLocation = QStringLiteral("1-2");
    phone.rebootDelayMs = 300;
    const FlashDevicePtr device = plugged(phone);
    QVERIFY(device);
    // The commands reach the scan through the engine.
    QCOMPARE(DeviceWaiter::ofEngine(m_h->engine),
             static_cast<DeviceWaiter *>(m_h->engine->getDeviceManager()));

    LogCapture &log = *m_log;
    // Drops what was logged while the phone was being plugged in, so the exact message counts
    // below cover this flash alone.
    log.clear();
    m_h->startQueued(device, posConfiguration());
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, kLongWaitMs, device));
    QCOMPARE(m_h->events->outcomes(device), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_FASTBOOT));
    // A queued start is reported twice, once when it is queued and once when the job really
    // begins.
    QCOMPARE(m_h->events->count("flashStarted", device), 2);

    // Rebooted through adb, then flashed in fastboot once the scan saw it there.
    const QList<FakePhones::Call> adb = m_world->calls(QStringLiteral("adb"));
    // The adb list is only searched, not compared as a whole, because it can hold other calls than
    // the reboot.
    bool rebooted = false;
    for (const FakePhones::Call &call : adb)
        rebooted = rebooted || call.args == QStringList({"-s", "R1234567", "reboot", "bootloader"});
    QVERIFY(rebooted);
    // Keeps the fastboot calls addressed to this phone and cuts off the first two arguments, so
    // "-s R1234567 erase cache" becomes "erase cache". The comparison then checks the commands,
    // their order and that none ran twice.
    QStringList flashed;
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("fastboot"))) {
        if (call.args.value(0) == QLatin1String("-s") && call.args.value(1) == "R1234567")
            flashed << call.args.mid(2).join(QLatin1Char(' '));
    }
    QCOMPARE(flashed, QStringList({"flash boot " + m_image, "erase cache", "reboot"}));
    const QStringList infos = m_h->events->infos(device);
    QVERIFY(infos.contains(QStringLiteral("Rebooting in Provisionning OS ...")));
    QVERIFY2(infos.last().startsWith(QStringLiteral("R1234567: Flash success (duration: ")),
             qPrintable(infos.last()));
    QCOMPARE(log.matching(LOGLEVEL::DEBUG, QStringLiteral("Waiting for device in pos")).size(), 1);
    QCOMPARE(log.matching(LOGLEVEL::INFO,
                          QStringLiteral("Sleep 500 ms before executing first flash command"))
                 .size(),
             1);
    // The record followed the phone through its reboot to fastboot (the events
    // above are all about it); the closing reboot brings the phone back to
    // Android, idle, so it may come back as a new record.
    QVERIFY(waitForDevice(QStringLiteral("1-2"), FlashTypes::MOS));

    // Result file and statistics line, written in this thread.
    QVERIFY(m_h->events->waitFor([&] { return !filesBelow(m_logs).isEmpty(); }));
    const QStringList results = filesBelow(m_logs);
    QCOMPARE(results.size(), 1);
    // The paths are relative to the result folder, so the slash before the serial shows that the
    // file lies in a subfolder.
    QVERIFY2(results.first().contains(QStringLiteral("/R1234567_")), qPrintable(results.first()));
    const QString content = readText(QDir(m_logs).filePath(results.first()));
    QVERIFY(content.contains(QStringLiteral("<RESULT>PASS</RESULT>")));
    QVERIFY(content.contains(QStringLiteral("<ERROR>0</ERROR>")));
    QVERIFY(content.contains(QStringLiteral("<SOFTWARE_NAME>Tavix Brimwell</SOFTWARE_NAME>")));
    QVERIFY(m_h->events->waitFor([&] { return !readText(m_stats).isEmpty(); }));
    // Skipping empty parts drops the piece after the final newline. Exactly one line then means
    // one record and no header row.
    const QStringList lines = readText(m_stats).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // No SoC serial for a phone only seen in fastboot and Android.
    QVERIFY2(lines.first().endsWith(QStringLiteral(";;SUCCESS;SUCCESS")),
             qPrintable(lines.first()));
}

// Uses 4 buses with 8 ports each, giving serials P11 to P48 at locations 1-1 to 4-8. All phones
// are added before the first wait, so the scan has to cope with many arrivals together.
void TestFlashEngine::thirtyTwoPhonesAtOnce()
{
    QList<FlashDevicePtr> devices;
    for (int bus = 1; bus <= 4; ++bus) {
        for (int p = 1; p <= 8; ++p) {
            QVERIFY(m_phones->addPhone(QStringLiteral("P%1%2").arg(bus).arg(p),
                                       QStringLiteral("pos"),
                                       QStringLiteral("%1-%2").arg(bus).arg(p)));
        }
    }
    for (int bus = 1; bus <= 4; ++bus) {
        for (int p = 1; p <= 8; ++p) {
            const FlashDevicePtr device =
                waitForDevice(QStringLiteral("%1-%2").arg(bus).arg(p), FlashTypes::POS);
            QVERIFY(device);
            devices << device;
        }
    }
    // One configuration object is shared by all 32 jobs, so this also covers jobs reading the same
    // command list at the same time.
    const FlashConfigurationPtr configuration = posConfiguration(false);
    for (const FlashDevicePtr &device : std::as_const(devices))
        m_h->startQueued(device, configuration);
    QVERIFY(m_h->events->waitForCount("flashFinished", 32, 3 * kLongWaitMs));
    for (const FlashDevicePtr &device : std::as_const(devices))
        QCOMPARE(m_h->events->outcomes(device),
                 outcome(FlashTypes::SUCCESS, FlashTypes::CMD_FASTBOOT));

    // Side by side: every job had started before the first one finished.
    int jobStarts = 0;
    // The first flashStarted of a device comes from queueing and the second from its job, so only
    // repeats are counted, and only up to the first flashFinished. If just 8 jobs could run at
    // once, the loop would stop with about 8 repeats instead of 32.
    QSet<FlashDevice *> seen;
    for (const EngineEvent &event : m_h->events->events()) {
        if (event.name == QLatin1String("flashFinished"))
            break;
        if (event.name == QLatin1String("flashStarted")) {
            if (seen.contains(event.device.data()))
                ++jobStarts;
            seen.insert(event.device.data());
        }
    }
    QCOMPARE(jobStarts, 32);
    // Statistics, result files and the engine's own state may settle after the last flashFinished,
    // so each is waited for and not read once.
    QVERIFY(m_h->events->waitFor([&] { return readText(m_stats).count(QLatin1Char('\n')) == 32; }));
    QVERIFY(m_h->events->waitFor([&] { return filesBelow(m_logs).size() == 32; }));
    QVERIFY(m_h->events->waitFor([&] { return !m_h->engine->isDeviceFlashing(); }));
}

void TestFlashEngine::vanishingPhoneFailsOthersCarryOn()
{
    const FlashDevicePtr a =
        plugged(QStringLiteral("A1"), QStringLiteral("pos"), QStringLiteral("1-2"));
    const FlashDevicePtr b =
        plugged(QStringLiteral("B1"), QStringLiteral("pos"), QStringLiteral("1-3"));
    const FlashDevicePtr c =
        plugged(QStringLiteral("C1"), QStringLiteral("pos"), QStringLiteral("1-4"));
    QVERIFY(a && b && c);
    // The fault has to be in place before the flash starts, and it is tied to serial B1 so that
    // the two neighbours run undisturbed. A negative result means that it was not accepted.
    QVERIFY(m_world->addFault(QStringLiteral("B1"),
                              FakePhones::Fault::vanish(QStringLiteral("flash boot*"), 50)) >= 0);
    // Both spies are connected before the first start, so no update can be missed.
    QSignalSpy global(&m_h->engine->getFlashStats(), &FlashStats::phoneFlashGobalStatUpdated);
    QSignalSpy osFailures(&m_h->engine->getFlashStats(), &FlashStats::phoneFlashOsFailure);

    const FlashConfigurationPtr configuration = posConfiguration(false);
    for (const FlashDevicePtr &device : {a, b, c})
        m_h->startQueued(device, configuration);
    QVERIFY(m_h->events->waitForCount("flashFinished", 3, kLongWaitMs));
    QCOMPARE(m_h->events->outcomes(a), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_FASTBOOT));
    QCOMPARE(m_h->events->outcomes(c), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_FASTBOOT));
    QCOMPARE(m_h->events->outcomes(b), outcome(FlashTypes::FAIL, FlashTypes::CMD_FASTBOOT));
    QVERIFY(m_h->events->infos(b).last().startsWith(QStringLiteral("B1: Flash failed (Fastboot)")));

    // Lost while it flashed: kept until the flash ended, then removed.
    QVERIFY(m_h->events->waitForCount("remove_phone", 1, kLongWaitMs, b));
    QVERIFY(!m_h->engine->getDevice(FakeUsbPhones::portOf("1-3")));
    // The same record as at the start, not merely some phone on that port. This holds because the
    // configuration has no closing reboot that could replace it.
    QCOMPARE(m_h->engine->getDevice(FakeUsbPhones::portOf("1-2")), a);

    // Counted by outcome and kind.
    QTRY_COMPARE(global.count(), 3);
    const QList<QVariant> last = global.last();
    QCOMPARE(last.at(0).toULongLong(), quint64(2)); // successes
    QCOMPARE(last.at(1).toULongLong(), quint64(1)); // failures
    QCOMPARE(last.at(3).toULongLong(), quint64(3)); // total
    QCOMPARE(osFailures.count(), 1);
    QVERIFY(m_h->events->waitFor(
        [&] { return readText(m_stats).contains(QStringLiteral(";FAIL;FAIL_OS")); }));
}

void TestFlashEngine::onDemandFlashesNewPhones()
{
    LogCapture &log = *m_log;
    log.clear();
    // Outcomes by the serial of the flashed phone: a phone that reboots while
    // idle may come back as a new record.
    auto outcomesOf = [&](const QString &serial) {
        // Rebuilt from all finish events on each call, so it gives the phone's whole history in
        // order: one pair after its first flash, two after a second.
        Outcomes result;
        for (const EngineEvent &event : m_h->events->named(QStringLiteral("flashFinished"))) {
            if (event.device->getAndroidSerial() == serial)
                result << qMakePair(event.args.at(0).toInt(), event.args.at(1).toInt());
        }
        return result;
    };
    // The mode is switched on while no phone is plugged in, so each phone added below reaches the
    // engine as a new arrival.
    m_h->engine->setFlashManagerMode(FlashManager::FM_MODE_ON_DEMAND, posConfiguration());
    QVERIFY(m_phones->addPhone(QStringLiteral("D1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    QVERIFY(m_phones->addPhone(QStringLiteral("D2"), QStringLiteral("pos"), QStringLiteral("1-3")));
    // The phone that must be refused: it arrives in mos, not in the start state, and on-demand
    // mode does not reboot it. That is why only two finishes are awaited for three phones.
    QVERIFY(m_phones->addPhone(QStringLiteral("M1"), QStringLiteral("mos"), QStringLiteral("1-4")));
    QVERIFY(m_h->events->waitForCount("flashFinished", 2, kLongWaitMs));
    const Outcomes success = outcome(FlashTypes::SUCCESS, FlashTypes::CMD_FASTBOOT);
    QCOMPARE(outcomesOf(QStringLiteral("D1")), success);
    QCOMPARE(outcomesOf(QStringLiteral("D2")), success);
    // Started by the engine itself: only the job reports the start.
    QCOMPARE(m_h->events->count("flashStarted"), 2);
    QVERIFY(
        !log.matching(LOGLEVEL::INFO, QStringLiteral("Cannot start on-demand flash, device must be "
                                                     "first in 'pos' state"))
             .isEmpty());
    // The last command rebooted both to Android.
    QVERIFY(waitForDevice(QStringLiteral("1-2"), FlashTypes::MOS));
    // Both phones must be seen in Android first. Otherwise setting them to pos again might not
    // look like a new arrival to the scan.
    QVERIFY(waitForDevice(QStringLiteral("1-3"), FlashTypes::MOS));

    // Back in fastboot: D1 is not flashed twice once reflashing is off, D2 (after
    // it is allowed again) is.
    FMConst::bReflashAllowed = false;
    QVERIFY(m_world->setMode(QStringLiteral("D1"), QStringLiteral("pos")));
    // Waits for the refusal message as proof that the engine saw D1 again. Checking only that no
    // flash followed would also pass if the scan had not got round to the phone yet.
    QVERIFY(m_h->events->waitFor(
        [&] {
            return !log.matching(LOGLEVEL::INFO,
                                 QStringLiteral("Device with serial D1 has been already "
                                                "flashed successfully"))
                        .isEmpty();
        },
        kLongWaitMs));
    QCOMPARE(outcomesOf(QStringLiteral("D1")), success);
    FMConst::bReflashAllowed = true;
    QVERIFY(m_world->setMode(QStringLiteral("D2"), QStringLiteral("pos")));
    QVERIFY(m_h->events->waitForCount("flashFinished", 3, kLongWaitMs));
    // Two entries for D2, its first flash and the repeated one, while D1 keeps its single entry.
    QCOMPARE(outcomesOf(QStringLiteral("D2")), success + success);
    QCOMPARE(outcomesOf(QStringLiteral("D1")), success);
}

void TestFlashEngine::blankPhoneJoinsNextDnxFwPhone()
{
    FMConst::USE_DRAVO_EXTERNAL = true;
    QVERIFY(m_world->setOption(QStringLiteral("dnx_wait_ms"), QStringLiteral("30000")));
    const QString ifwi = m_files->filePath(QStringLiteral("ifwi.bin"));
    const QString ifwiDnx = m_files->filePath(QStringLiteral("ifwi_dnx.bin"));
    // Each file is closed when its QFile leaves the scope at the end of the pass, so the content
    // is on disk before the command is started.
    for (const QString &path : {ifwi, ifwiDnx}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ifwi");
    }
    const FlashConfigurationPtr blank = makeConfiguration(
        FlashTypes::DNX_FW, {FlashCommandPtr(new DravoFlashCommand(
                                ifwi, ifwiDnx, QString(), QString(), QStringLiteral("0x80000045"),
                                QString(), QString()))});

    // The flash starts on a virtual device with no phone present. Its record is fetched at once
    // and kept, because the engine gives it up as virtual device once a phone has joined.
    m_h->engine->addAndStartVirtualSocDeviceFlash(blank);
    const FlashDevicePtr v = m_h->engine->getVirtualDevice();
    QVERIFY(v);
    // The phone is plugged in only after the job has begun, so the job really is waiting for one
    // to appear.
    QVERIFY(m_h->events->waitForCount("flashStarted", 1, kLongWaitMs, v));

    // Plugged in switched off, then it enters firmware-download mode; the
    // download takes long enough for the scan to see the phone in that mode.
    FakePhones::Phone phone;
    phone.serial = QStringLiteral("R55");
    phone.mode = QStringLiteral("off");
    phone.socSerial = QStringLiteral("SOC55");
    phone.usbLocation = QStringLiteral("1-3");
    QVERIFY(m_phones->addPhone(phone));
    // Set before the mode change, since the download may start as soon as the phone is in that
    // mode. 1600 ms is sixteen scan periods.
    QVERIFY(
        m_world->setValue(QStringLiteral("R55"), QStringLiteral("dnx_ms"), QStringLiteral("1600")));
    QVERIFY(m_world->setMode(QStringLiteral("R55"), QStringLiteral("dnx_fw")));
    QVERIFY(m_phones->sync());

    // The record that was virtual is now announced as a phone and takes over the port and SoC
    // serial of the real one, so the flash goes on under the same record.
    QVERIFY(m_h->events->waitForCount("add_phone", 1, kLongWaitMs, v));
    QCOMPARE(v->getPort(), FakeUsbPhones::portOf("1-3"));
    QCOMPARE(v->getSocSerial(), QStringLiteral("SOC55"));
    QVERIFY(m_h->events->waitForCount("virtual_device_finished", 1, kLongWaitMs));
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, kLongWaitMs, v));
    QCOMPARE(m_h->events->outcomes(v), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_IFWI));
    QVERIFY(!m_h->engine->getVirtualDevice());
    // The downloader was handed the first phone that showed up ("-1").
    const QList<FakePhones::Call> calls = m_world->calls(QStringLiteral("dravoFlashTool"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().args.value(0), QStringLiteral("-1"));
    // Retried because the phone may still be rebooting when the flash is reported as finished.
    QTRY_COMPARE(m_world->mode(QStringLiteral("R55")), QStringLiteral("pos"));
    // The phone shows up in fastboot on that port afterwards, an ordinary
    // device of the table (the joined record, or a new one when the scan saw
    // the phone leave while it rebooted).
    QVERIFY(waitForDevice(QStringLiteral("1-3"), FlashTypes::POS));
}

// --- Stops -----------------------------------------------------------------------------

void TestFlashEngine::stopEndsInterrupted_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("type");
    QTest::newRow("during-reboot") << "reboot" << int(FlashTypes::CMD_DEVICE_ENUMERATION);
    QTest::newRow("waiting-for-start-state") << "wait" << int(FlashTypes::CMD_DEVICE_ENUMERATION);
    QTest::newRow("during-command") << "command" << int(FlashTypes::CMD_FASTBOOT);
}

void TestFlashEngine::stopEndsInterrupted()
{
    QFETCH(QString, stage);
    QFETCH(int, type);

    FakePhones::Phone phone;
    phone.serial = QStringLiteral("S1");
    // Only a phone already in pos goes straight to its first command; the other two stages need
    // one that has to be rebooted first.
    phone.mode = stage == "command" ? QStringLiteral("pos") : QStringLiteral("mos");
    phone.usbLocation = QStringLiteral("1-2");
    // Waiting: the phone stays away after its reboot.
    phone.rebootDelayMs = stage == "wait" ? 600000 : 200;
    const FlashDevicePtr device = plugged(phone);
    QVERIFY(device);
    // Slows the reboot so that the stop arrives while it runs. The fault is limited to adb because
    // the closing fastboot reboot matches the same pattern.
    if (stage == "reboot")
        QVERIFY(m_world->addFault(
                    QStringLiteral("S1"),
                    FakePhones::Fault::sleep(QStringLiteral("reboot*"), 1500).onTool("adb")) >= 0);
    // The command does not end by itself, so a finish event can only be the work of the stop.
    if (stage == "command")
        QVERIFY(m_world->addFault(QStringLiteral("S1"),
                                  FakePhones::Fault::hang(QStringLiteral("flash boot*"))) >= 0);

    m_h->startQueued(device, posConfiguration());
    // Searches the joined arguments for a piece of text, so the leading serial option does not
    // matter. The call is already listed while the tool is still running, which the stages below
    // depend on.
    auto called = [&](const QString &tool, const QString &what) {
        for (const FakePhones::Call &call : m_world->calls(tool)) {
            if (call.args.join(QLatin1Char(' ')).contains(what))
                return true;
        }
        return false;
    };
    if (stage == "reboot") {
        // The engine thread is inside the reboot; the window's stop arrives directly.
        QVERIFY(m_h->events->waitFor([&] { return called("adb", "reboot bootloader"); }));
        QCOMPARE(device->getFlashState(), FlashDevice::Busy);
    } else if (stage == "wait") {
        // The second flashStarted comes from the job itself, and the phone being off shows that
        // the reboot went through. What is left for the job is to wait for pos.
        QVERIFY(m_h->events->waitForCount("flashStarted", 2, kLongWaitMs, device));
        QVERIFY(m_h->events->waitFor([&] { return m_world->mode("S1") == QLatin1String("off"); }));
    } else {
        QVERIFY(
            m_h->events->waitFor([&] { return called("fastboot", "flash boot"); }, kLongWaitMs));
    }
    QVERIFY(m_h->engine->do_stop_flash(device));
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, kLongWaitMs, device));
    QCOMPARE(m_h->events->outcomes(device), outcome(FlashTypes::INTERRUPTED, type));
    // The record may become idle a little after the finish event, so the state is polled.
    QVERIFY(m_h->events->waitFor([&] { return device->getFlashState() == FlashDevice::Idle; }));
    // Nothing was flashed after the stop.
    QCOMPARE(called("fastboot", "erase cache"), false);
    QVERIFY(m_h->events->waitFor(
        [&] { return readText(m_stats).contains(";INTERRUPTED;INTERRUPTED"); }));
    QVERIFY(m_h->events->waitFor([&] { return !filesBelow(m_logs).isEmpty(); }));
    QVERIFY(readText(QDir(m_logs).filePath(filesBelow(m_logs).first()))
                .contains(QStringLiteral("<REASON>INTERRUPTED</REASON>")));
}

// Provides the QCoreApplication whose events the waits process, without needing a display.
QTEST_GUILESS_MAIN(TestFlashEngine)
#include "tst_flashmanager_e2e.moc"
