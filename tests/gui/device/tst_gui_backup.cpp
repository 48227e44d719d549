// The backup and restore dialogs of a device tile, run against the fake adb:
// which adb calls they make (recorded argv), what each outcome shows and logs,
// what is remembered for the restore, and that the old backup survives every
// failed backup.

#include "gui/device/backupstatuspoll.h"
#include "gui/device/dialogbackup.h"
#include "gui/common/filechooser.h"
#include "gui/device/dialogrestore.h"
#include "tests/fakes/fakephones.h"
#include "tests/gui/support/devicebuilder.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"

#include "app/settings/toolconst.h"
#include "core/runtime/fmconst.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

namespace {

// The phone init() plugs in before each test has this serial, and so does usbDevice(), so a call
// with "-s R1234567" reaches that phone.
const QString kSerial = QStringLiteral("R1234567");
// Starts differently from what the fake adb writes ("ANDROID BACKUP"), so a comparison tells at
// once whether a backup touched the old file.
const QByteArray kOldBackup = QByteArrayLiteral("OLD BACKUP, must survive");

// A missing or unreadable file gives an empty array, so comparing the result with known content
// fails by itself and needs no check that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first and replaces an existing file. A short write counts as failure.
// The file is closed when the function returns, so the data is there for whatever the test runs
// next.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Searches the whole widget tree by object name. A widget of another type under that name counts
// as missing too. The names are plain strings, so renaming a widget in a form shows up here at run
// time, where qFatal ends the whole test program, and not when compiling.
template <typename T>
T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Runs `action` once from the event loop as soon as `ready` holds: the
// dialogs' steps block in their own loops, so tests act from a timer.
void whenReady(QObject *context, std::function<bool()> ready, std::function<void()> action)
{
    // The timer belongs to `context`: if the dialog goes away before `ready` holds, the timer goes
    // with it and the action does not run on a dead dialog.
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, ready, action] {
        if (!ready())
            return;
        // Stopped before the action runs, because a click may enter another event loop in which
        // this timer would fire again with `ready` still true. deleteLater() keeps the timer and
        // this lambda, which holds `action`, alive until the call has returned.
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start(10);
}

// One line per call, for comparing whole sequences. Joining with a blank hides where one argument
// ends and the next begins, so tests that care about blanks in a path look at Call::args instead.
QStringList commands(const QList<FakePhones::Call> &calls)
{
    QStringList out;
    for (const FakePhones::Call &call : calls)
        out << call.args.join(QLatin1Char(' '));
    return out;
}

} // namespace

// Qt Test calls init() before and cleanup() after every data row. The fake phones last for the
// whole run, while ToolConst and the poll timing are global state, so whatever a test changes
// there has to be set again for the next one.
class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Android backup
    void backupArguments_data();
    void backupArguments();
    void failedBackupKeepsOldFile_data();
    void failedBackupKeepsOldFile();
    void overwriteQuestionCancelRunsNothing();
    void overwriteCancelStillRunsFactoryStep();
    void statusProbeRefusedSizeDecides();
    void statusPollKeepsWindowsAlive();
    void statusPollGivesUp();
    // Factory backup
    void factoryBackup_data();
    void factoryBackup();
    // Restore
    void restoreFill_data();
    void restoreFill();
    void restoreAndroidArguments_data();
    void restoreAndroidArguments();
    void factoryRestoreSequence();
    void factoryRestoreFailureShown_data();
    void factoryRestoreFailureShown();
    void restoreCancelEndsSequence();
    void restoreFieldsLineUp_data();
    void restoreFieldsLineUp();
    // Either dialog
    void browseFillsField_data();
    void browseFillsField();
    void invalidDeviceRunsNoAdb_data();
    void invalidDeviceRunsNoAdb();
    void pictures();

private:
    FlashDevicePtr usbDevice() const
    {
        return DeviceBuilder().androidSerial(kSerial).build();
    }
    // Finds calls that have `word` as one whole argument, in the order they were made. "backup"
    // therefore matches "-s R1234567 backup -f ..." but neither "sys.backup_status" nor a path
    // that merely contains the word.
    QList<FakePhones::Call> adbCalls(const QString &word) const
    {
        QList<FakePhones::Call> found;
        for (const FakePhones::Call &call : m_world->calls(QStringLiteral("adb")))
            if (call.args.contains(word))
                found << call;
        return found;
    }

    // Created once in initTestCase(); init() only brings it back to a single phone without faults
    // or recorded calls.
    std::unique_ptr<FakePhones> m_world;
    // Replaced in init(), which deletes the previous folder with its files, so each row starts
    // with an empty one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs once before the first test; if a check fails here, Qt Test does not run the tests at all.
void TestBackup::initTestCase()
{
    ToolConst::Init();
    m_world = std::make_unique<FakePhones>();
    QVERIFY(m_world->isValid());
    // From here on "adb" means the fake program, whose recorded calls the tests compare.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    // Readings every 20 ms, so the poll rows take a fraction of a second.
    BackupStatusPoll::setTiming(20, 60000);
}

// Gives each row the same start: one phone, no faults, an empty call record, an empty folder and a
// known remembered backup. latestFactoryBackupDir is left alone here; tests that depend on its
// value set it themselves.
void TestBackup::init()
{
    // All phones go, not just kSerial, since the Ethernet row of backupArguments() adds a second
    // one.
    for (const QString &serial : m_world->phones())
        m_world->removePhone(serial);
    // Faults filed under the empty serial, as in backupArguments(), belong to no single phone and
    // are cleared separately.
    m_world->clearFaults(QString());
    QVERIFY(m_world->addPhone(kSerial, QStringLiteral("mos")));
    // Several tests require that adb was not called at all or compare the complete list of calls,
    // so the record has to be empty when they begin.
    m_world->clearCalls();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A marker path: a successful backup must replace it with its own target, a failed one must
    // leave it as it is.
    ToolConst::setLatestBackupFile(QStringLiteral("/earlier/backup.ab"));
    ToolConst::latestBackupFile = QStringLiteral("/earlier/backup.ab");
}

// The poll tests shorten or stretch the timing. It is restored here and not at their end, because
// a failed QVERIFY or QCOMPARE returns from the test early, while cleanup() still runs.
void TestBackup::cleanup()
{
    BackupStatusPoll::setTiming(20, 60000);
}

// --- Android backup ------------------------------------------------------------------------

void TestBackup::backupArguments_data()
{
    QTest::addColumn<bool>("apk");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("ethernet");
    QTest::addColumn<QStringList>("flags");

    QTest::newRow("apk-shared") << true << true << "b.ab" << false
                                << QStringList{"-all", "-apk", "-shared"};
    QTest::newRow("noapk-noshared") << false << false << "b.ab" << false
                                    << QStringList{"-all", "-noapk", "-noshared"};
    // Blanks and quotes in the name show that the path travels as one argument and is not split or
    // quoted on its way to adb.
    QTest::newRow("blank-and-quote") << true << false << "my \"best\" backup.ab" << false
                                     << QStringList{"-all", "-apk", "-noshared"};
    QTest::newRow("ethernet") << true << true << "b.ab" << true
                              << QStringList{"-all", "-apk", "-shared"};
}

// Runs the Android step directly, without the button, and checks the whole success path: the adb
// arguments, the finished file, the cleared side file, the remembered path and the log line.
void TestBackup::backupArguments()
{
    QFETCH(bool, apk);
    QFETCH(bool, shared);
    QFETCH(QString, fileName);
    QFETCH(bool, ethernet);
    QFETCH(QStringList, flags);

    FlashDevicePtr device = usbDevice();
    QString serial = kSerial;
    if (ethernet) {
        FakePhones::Phone phone;
        phone.serial = QStringLiteral("TCP0001");
        phone.tcpAddress = QStringLiteral("127.0.0.9");
        QVERIFY(m_world->addPhone(phone));
        QVERIFY(m_world->setValue(phone.serial, QStringLiteral("adb_connected"), "1"));
        // Over Ethernet the Android serial is the address; adb knows the
        // phone by the address and port.
        device = DeviceBuilder().ethernetPort(127, 0, 0, 9).androidSerial("127.0.0.9").build();
        serial = QStringLiteral("127.0.0.9:5555");
    }
    // The phone's backup service: keeps the probe's "done", says "completed"
    // once the backup is through.
    const QString status = QStringLiteral("shell getprop sys.backup_status");
    // The order matters: the one-time "done" answers the first reading, and "completed" answers
    // the ones after it. Both are filed under the empty serial because the Ethernet row talks to a
    // phone other than kSerial.
    m_world->addFault(QString(), FakePhones::Fault::answer(status, "done\n").times(1));
    m_world->addFault(QString(), FakePhones::Fault::answer(status, "completed\n"));
    const QString target = m_dir->filePath(QStringLiteral("sub dir/") + fileName);
    // adb writes next to the target, so the folder must exist before the backup starts.
    QDir().mkpath(QFileInfo(target).absolutePath());

    DialogBackup dialog;
    dialog.setBackupFile(target);
    dialog.setDevice(device);
    child<QCheckBox>(&dialog, "checkBox_apk")->setChecked(apk);
    child<QCheckBox>(&dialog, "checkBox_shared")->setChecked(shared);
    ModalAnswerer answerer;
    // Answers are queued before the blocking call, since the message box runs its own event loop
    // and backupAndroidData() returns only after it is closed.
    answerer.press(QMessageBox::Ok);
    LogCapture log;
    // True means that the step was carried out, not that the backup worked: statusPollGivesUp()
    // gets true together with "Backup failed". It is false when the user declines to overwrite.
    QVERIFY(dialog.backupAndroidData());

    // Just the result box: the target did not exist, so there was no question about overwriting.
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Backup completed Successfully"));
    const QList<FakePhones::Call> backups = adbCalls(QStringLiteral("backup"));
    QCOMPARE(backups.size(), 1);
    const QStringList args = backups.at(0).args;
    // The arguments are "-s", serial, "backup", "-f", path, flags; hence the path at index 4 and
    // the flags from index 5 on.
    QCOMPARE(args.mid(0, 4), (QStringList{"-s", serial, "backup", "-f"}));
    // adb writes beside the chosen file, one argument however it is spelt.
    QCOMPARE(QFileInfo(args.at(4)).absolutePath(), QFileInfo(target).absolutePath());
    QCOMPARE(args.mid(5), flags);
    QVERIFY(readAll(target).startsWith("ANDROID BACKUP"));
    // The target exists by now, so this holds only if adb was given a different path and that side
    // file is gone again.
    QVERIFY(!QFile::exists(args.at(4)));
    QCOMPARE(ToolConst::latestBackupFile.get(), target);
    QVERIFY(log.mentions(QStringLiteral("Backup completed Successfully (%1)").arg(target)));
}

void TestBackup::failedBackupKeepsOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("adb-writes-nothing") << "nothing";
    QTest::newRow("non-zero-exit") << "fail";
    QTest::newRow("crash") << "crash";
    QTest::newRow("killed") << "kill";
    QTest::newRow("cancelled") << "cancel";
}

// Breaks the adb call in five ways and expects the same result each time: the old file unchanged,
// no leftovers, a warning box, and the earlier path still remembered for the restore.
void TestBackup::failedBackupKeepsOldFile()
{
    QFETCH(QString, how);
    const QString match = QStringLiteral("backup*");
    // adb ends normally here but leaves no data, so the exit code alone cannot tell that the
    // backup failed.
    if (how == QLatin1String("nothing"))
        m_world->addFault(kSerial, FakePhones::Fault::answer(match, QString()));
    else if (how == QLatin1String("fail"))
        m_world->addFault(kSerial, FakePhones::Fault::fail(match, 3, "no space"));
    else if (how == QLatin1String("crash"))
        m_world->addFault(kSerial, FakePhones::Fault::crash(match));
    else
        m_world->addFault(kSerial, FakePhones::Fault::hang(match));

    const QString target = m_dir->filePath(QStringLiteral("old.ab"));
    QVERIFY(writeFile(target, kOldBackup));
    DialogBackup dialog;
    dialog.setBackupFile(target);
    dialog.setDevice(usbDevice());
    // "kill" and "cancel" both use the hanging adb, so it is still running when the timer acts.
    // The action is armed before the click, because click() returns only when the whole sequence
    // is over, and it waits until the call is recorded, which is also where the process id comes
    // from.
    if (how == QLatin1String("kill")) {
        whenReady(&dialog, [this] { return !adbCalls(QStringLiteral("backup")).isEmpty(); },
                  [this] { ::kill(pid_t(adbCalls(QStringLiteral("backup")).at(0).pid), SIGKILL); });
    } else if (how == QLatin1String("cancel")) {
        whenReady(&dialog, [this] { return !adbCalls(QStringLiteral("backup")).isEmpty(); },
                  [&dialog] { child<QPushButton>(&dialog, "pushButton_Cancel")->click(); });
    }
    ModalAnswerer answerer;
    // The first answer agrees to overwrite, which makes the old file fair game; the second closes
    // the failure box.
    answerer.press(QMessageBox::Yes).press(QMessageBox::Ok);
    LogCapture log;
    child<QPushButton>(&dialog, "pushButton_Backup")->click();

    QCOMPARE(answerer.seen().size(), 2);
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Backup file already exists.\nOverwrite it?"));
    QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Backup failed"));
    QCOMPARE(answerer.seen().at(1).icon, QMessageBox::Warning);
    QCOMPARE(readAll(target), kOldBackup);
    // Hidden files are listed too, so a side file left behind under a dotted name would also be
    // noticed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.ab"});
    QCOMPARE(ToolConst::latestBackupFile.get(), QStringLiteral("/earlier/backup.ab"));
    QVERIFY(log.mentions(QStringLiteral("Backup failed")));
    // The button has to be usable again after each kind of failure, or the user could not retry
    // without reopening the dialog.
    QVERIFY(child<QPushButton>(&dialog, "pushButton_Backup")->isEnabled());
}

// Closing the question without an answer counts as declining. No adb call at all may be recorded,
// so the question has to come before the status probe and not merely before the backup call.
void TestBackup::overwriteQuestionCancelRunsNothing()
{
    const QString target = m_dir->filePath(QStringLiteral("old.ab"));
    QVERIFY(writeFile(target, kOldBackup));
    DialogBackup dialog;
    dialog.setBackupFile(target);
    dialog.setDevice(usbDevice());
    ModalAnswerer answerer;
    answerer.dismiss();
    LogCapture log;
    QVERIFY(!dialog.backupAndroidData());
    QVERIFY(log.mentions(QStringLiteral("Backup cancelled by user")));
    QVERIFY(m_world->calls(QStringLiteral("adb")).isEmpty());
    QCOMPARE(readAll(target), kOldBackup);
}

// Declining to overwrite ends only the Android step. The factory step chosen in the same run still
// follows, which is why a second box appears and one pull is recorded.
void TestBackup::overwriteCancelStillRunsFactoryStep()
{
    const QString target = m_dir->filePath(QStringLiteral("old.ab"));
    QVERIFY(writeFile(target, kOldBackup));
    DialogBackup dialog;
    dialog.setBackupFile(target);
    dialog.setFactoryBackupDir(m_dir->filePath(QStringLiteral("factory")));
    dialog.setDevice(usbDevice());
    child<QGroupBox>(&dialog, "groupBox_factory")->setChecked(true);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Cancel).press(QMessageBox::Ok);
    child<QPushButton>(&dialog, "pushButton_Backup")->click();
    QCOMPARE(answerer.seen().size(), 2);
    QVERIFY(answerer.seen().at(1).text.startsWith("Factory backup finished with result:"));
    QVERIFY(adbCalls(QStringLiteral("backup")).isEmpty());
    QCOMPARE(adbCalls(QStringLiteral("pull")).size(), 1);
    QCOMPARE(readAll(target), kOldBackup);
}

// With no status to follow, success has to be judged by what adb wrote. The single getprop call is
// the probe's own reading; polling a service that does not report would only run into the time
// limit.
void TestBackup::statusProbeRefusedSizeDecides()
{
    // The phone ignores setprop: its backup service does not report.
    m_world->addFault(kSerial, FakePhones::Fault::answer("shell getprop sys.backup_status", "\n"));
    const QString target = m_dir->filePath(QStringLiteral("b.ab"));
    DialogBackup dialog;
    dialog.setBackupFile(target);
    dialog.setDevice(usbDevice());
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    QVERIFY(dialog.backupAndroidData());
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Backup completed Successfully"));
    QCOMPARE(commands(adbCalls(QStringLiteral("getprop"))).size(), 1);
    // No final reset either: only the probe's setprop.
    QCOMPARE(adbCalls(QStringLiteral("setprop")).size(), 1);
}

// Makes the poll last long enough to measure whether the event loop still runs meanwhile. The
// replies are one "done" for the probe, three "running", then "completed" for every later reading.
void TestBackup::statusPollKeepsWindowsAlive()
{
    const QString status = QStringLiteral("shell getprop sys.backup_status");
    m_world->addFault(kSerial, FakePhones::Fault::answer(status, "done\n").times(1));
    m_world->addFault(kSerial, FakePhones::Fault::answer(status, "running\n").times(3));
    m_world->addFault(kSerial, FakePhones::Fault::answer(status, "completed\n"));
    BackupStatusPoll::setTiming(60, 60000);

    // Declared before the timer that counts into it, so it outlives that timer.
    int ticks = 0;
    QTimer gui;
    connect(&gui, &QTimer::timeout, this, [&ticks] { ++ticks; });
    const QString target = m_dir->filePath(QStringLiteral("b.ab"));
    DialogBackup dialog;
    dialog.setBackupFile(target);
    dialog.setDevice(usbDevice());
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    gui.start(5);
    QVERIFY(dialog.backupAndroidData());
    gui.stop();

    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Backup completed Successfully"));
    // Probe, three "running", the "completed" that ends the poll, the last word.
    QCOMPARE(adbCalls(QStringLiteral("getprop")).size(), 6);
    // Four readings 60 ms apart: a timer of 5 ms had its turn in between.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QCOMPARE(ToolConst::latestBackupFile.get(), target);
}

// The backup call itself has no fault here; only the status stays at "running". Reaching the time
// limit must count as a failed backup, so the old file stays even though adb did its part.
void TestBackup::statusPollGivesUp()
{
    const QString status = QStringLiteral("shell getprop sys.backup_status");
    m_world->addFault(kSerial, FakePhones::Fault::answer(status, "done\n").times(1));
    m_world->addFault(kSerial, FakePhones::Fault::answer(status, "running\n"));
    // Readings every 20 ms with a limit of 300 ms: about 15 readings at most before the poll gives
    // up.
    BackupStatusPoll::setTiming(20, 300);

    const QString target = m_dir->filePath(QStringLiteral("old.ab"));
    QVERIFY(writeFile(target, kOldBackup));
    DialogBackup dialog;
    dialog.setBackupFile(target);
    dialog.setDevice(usbDevice());
    ModalAnswerer answerer(20000);
    answerer.press(QMessageBox::Yes).press(QMessageBox::Ok);
    LogCapture log;
    QVERIFY(dialog.backupAndroidData());
    // Index 0 is the question about overwriting, index 1 the result.
    QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Backup failed"));
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral("giving up")), 1);
    QCOMPARE(readAll(target), kOldBackup);
}

// --- Factory backup ------------------------------------------------------------------------

void TestBackup::factoryBackup_data()
{
    QTest::addColumn<bool>("pullFails");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("pulled") << false << QMessageBox::Information;
    QTest::newRow("pull-fails") << true << QMessageBox::Critical;
}

// Runs the factory step alone and compares the complete list of adb calls. The text starts the
// same way whether or not the pull works; the icon tells the two outcomes apart.
void TestBackup::factoryBackup()
{
    QFETCH(bool, pullFails);
    QFETCH(QMessageBox::Icon, icon);
    // Puts a file into the fake phone's /factory, so there is something to pull.
    QVERIFY(writeFile(m_world->stateDir() + "/files/" + kSerial + "/factory/calib.bin", "42"));
    if (pullFails)
        m_world->addFault(kSerial, FakePhones::Fault::fail("pull*", 1, "permission denied"));
    const QString folder = m_dir->filePath(QStringLiteral("factory copy"));

    DialogBackup dialog;
    dialog.setFactoryBackupDir(folder);
    dialog.setDevice(usbDevice());
    // With the Android step off, the factory result is the only box to answer.
    child<QGroupBox>(&dialog, "groupBox_androiddata")->setChecked(false);
    child<QGroupBox>(&dialog, "groupBox_factory")->setChecked(true);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    child<QPushButton>(&dialog, "pushButton_Backup")->click();

    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).icon, icon);
    QVERIFY(answerer.seen().at(0).text.startsWith("Factory backup finished with result:\n"));
    // "root" restarts the adb daemon on the phone, so the pull has to wait until the device is
    // back.
    QCOMPARE(commands(m_world->calls(QStringLiteral("adb"))),
             (QStringList{"-s " + kSerial + " root", "-s " + kSerial + " wait-for-device",
                          "-s " + kSerial + " pull /factory " + folder}));
    // These two hold in the failing row as well: the folder is there and is remembered even if the
    // pull failed, unlike the backup file, which is remembered only after success.
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(ToolConst::latestFactoryBackupDir.get(), folder);
}

// --- Restore -------------------------------------------------------------------------------

void TestBackup::restoreFill_data()
{
    QTest::addColumn<QString>("file");  // "", "exists", "gone"
    QTest::addColumn<QString>("folder"); // "", "exists", "gone"
    QTest::addColumn<bool>("androidTicked");
    QTest::addColumn<bool>("fileShown");
    QTest::addColumn<bool>("folderShown");

    QTest::newRow("nothing-remembered") << "" << "" << false << false << false;
    QTest::newRow("both-exist") << "exists" << "exists" << true << true << true;
    QTest::newRow("file-gone") << "gone" << "exists" << false << false << true;
    QTest::newRow("folder-gone") << "exists" << "gone" << true << true << false;
}

// Covers what setDevice() makes of the remembered paths: one that exists is shown, one that is
// gone leaves the field empty, and for the file nothing remembered leaves the field alone.
void TestBackup::restoreFill()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QFETCH(bool, androidTicked);
    QFETCH(bool, fileShown);
    QFETCH(bool, folderShown);

    const QString filePath = m_dir->filePath("backup.ab");
    const QString folderPath = m_dir->filePath("factory_x");
    if (file == QLatin1String("exists"))
        QVERIFY(writeFile(filePath, "data"));
    if (folder == QLatin1String("exists"))
        QVERIFY(QDir().mkpath(folderPath));
    // "gone" remembers a path that was not created above; only the empty case remembers nothing.
    ToolConst::latestBackupFile = file.isEmpty() ? QString() : filePath;
    ToolConst::latestFactoryBackupDir = folder.isEmpty() ? QString() : folderPath;

    DialogRestore dialog;
    // Text typed earlier separates "left alone" from "cleared": with nothing remembered it must
    // stay, with a vanished file it must go.
    child<QLineEdit>(&dialog, "lineEdit_filename")->setText("typed before");
    dialog.setDevice(usbDevice());
    QCOMPARE(child<QCheckBox>(&dialog, "checkBox_androiddata")->isChecked(), androidTicked);
    // setDevice never ticks the factory box.
    QVERIFY(!child<QCheckBox>(&dialog, "checkBox_factory")->isChecked());
    const QString shownFile = child<QLineEdit>(&dialog, "lineEdit_filename")->text();
    if (file.isEmpty())
        QCOMPARE(shownFile, QStringLiteral("typed before"));
    else
        QCOMPARE(shownFile, fileShown ? filePath : QString());
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit_factory")->text(),
             folderShown ? folderPath : QString());
}

void TestBackup::restoreAndroidArguments_data()
{
    // Replies to "getprop sys.backup_status" in order; the last one repeats.
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<bool>("box");
    // The box tells the user to check the device, so it is expected whenever the phone did not
    // report "completed": here because it does not report at all, in the last row because it went
    // from "running" to "done".
    QTest::newRow("probe-refused") << QStringList{""} << true;
    QTest::newRow("running-then-completed") << QStringList{"done", "running", "running", "completed"}
                                            << false;
    QTest::newRow("running-then-done") << QStringList{"done", "running", "done"} << true;
}

// Starts the restore through the button and checks the adb arguments, the number of status
// readings and whether the user is sent to look at the device.
void TestBackup::restoreAndroidArguments()
{
    QFETCH(QStringList, status);
    QFETCH(bool, box);
    const QString property = QStringLiteral("shell getprop sys.backup_status");
    for (int i = 0; i < status.size(); ++i) {
        FakePhones::Fault reply = FakePhones::Fault::answer(property, status.at(i) + "\n");
        // Every reply but the last is used up once. With four replies, the first three are
        // one-time answers and the fourth stays for any further reading.
        m_world->addFault(kSerial, i + 1 < status.size() ? reply.times(1) : reply);
    }
    const QString file = m_dir->filePath("my \"old\" backup.ab");
    QVERIFY(writeFile(file, "ANDROID BACKUP\n"));
    ToolConst::latestBackupFile = file;
    ToolConst::latestFactoryBackupDir = QString();

    DialogRestore dialog;
    // The remembered file exists, so setDevice() ticks the Android box and the click below needs
    // no further set-up.
    dialog.setDevice(usbDevice());
    ModalAnswerer answerer;
    if (box)
        answerer.press(QMessageBox::Ok);
    child<QPushButton>(&dialog, "pushButton_restore")->click();

    QCOMPARE(answerer.seen().size(), box ? 1 : 0);
    if (box)
        QCOMPARE(answerer.seen().at(0).text,
                 QStringLiteral("Restore initiated,  please press 'restore my data' on device "
                                "side to start restore process and check your device"));
    const QList<FakePhones::Call> restores = adbCalls(QStringLiteral("restore"));
    QCOMPARE(restores.size(), 1);
    QCOMPARE(restores.at(0).args, (QStringList{"-s", kSerial, "restore", file}));
    // The probe, then one reading per poll step until the first that is not
    // "running".
    QCOMPARE(adbCalls(QStringLiteral("getprop")).size(), status.size());
    QVERIFY(adbCalls(QStringLiteral("push")).isEmpty());
}

// Checks the exact order of a factory restore: the partition becomes writable before the push and
// read-only after it. No answers are queued, because a restore that works shows no box.
void TestBackup::factoryRestoreSequence()
{
    const QString folder = m_dir->filePath("factory copy");
    QVERIFY(writeFile(folder + "/calib.bin", "42"));
    // Without a remembered file the Android box stays unticked, so the calls below come from the
    // factory step alone.
    ToolConst::latestBackupFile = QString();
    ToolConst::latestFactoryBackupDir = folder;

    DialogRestore dialog;
    dialog.setDevice(usbDevice());
    child<QCheckBox>(&dialog, "checkBox_factory")->setChecked(true);
    child<QPushButton>(&dialog, "pushButton_restore")->click();

    const QString s = "-s " + kSerial + " ";
    QCOMPARE(commands(m_world->calls(QStringLiteral("adb"))),
             (QStringList{s + "root", s + "wait-for-device",
                          s + "shell mount -o remount,rw /factory", s + "push " + folder + " /factory",
                          s + "shell mount -o remount,ro /factory"}));
    // The folder with a blank reached adb as one argument.
    QCOMPARE(adbCalls(QStringLiteral("push")).at(0).args.at(3), folder);
}

void TestBackup::factoryRestoreFailureShown_data()
{
    QTest::addColumn<QString>("match");
    // The pattern covers only the "rw" remount, so the closing "ro" remount still works and can be
    // checked in both rows.
    QTest::newRow("remount-fails") << "shell mount -o remount,rw*";
    QTest::newRow("push-fails") << "push*";
}

// Makes either the first remount or the push fail. adb's own error text has to reach the box's
// details, so the user sees the cause and not just that it failed.
void TestBackup::factoryRestoreFailureShown()
{
    QFETCH(QString, match);
    m_world->addFault(kSerial, FakePhones::Fault::fail(match, 1, "read-only file system"));
    const QString folder = m_dir->filePath("factory");
    QVERIFY(QDir().mkpath(folder));
    ToolConst::latestBackupFile = QString();
    ToolConst::latestFactoryBackupDir = folder;

    DialogRestore dialog;
    dialog.setDevice(usbDevice());
    child<QCheckBox>(&dialog, "checkBox_factory")->setChecked(true);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    child<QPushButton>(&dialog, "pushButton_restore")->click();

    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Factory restore failed"));
    QCOMPARE(answerer.seen().at(0).icon, QMessageBox::Warning);
    QVERIFY2(answerer.seen().at(0).informativeText.contains("read-only file system"),
             qPrintable(answerer.seen().at(0).informativeText));
    // The partition is put back read-only whatever happened.
    QVERIFY(commands(m_world->calls("adb")).last().endsWith("remount,ro /factory"));
}

// Ticks both steps and cancels during the first. Unlike declining to overwrite in the backup
// dialog, this must end the whole sequence, so no factory call may follow.
void TestBackup::restoreCancelEndsSequence()
{
    m_world->addFault(kSerial, FakePhones::Fault::hang("restore*"));
    const QString file = m_dir->filePath("b.ab");
    const QString folder = m_dir->filePath("factory");
    QVERIFY(writeFile(file, "ANDROID BACKUP\n"));
    QVERIFY(QDir().mkpath(folder));
    ToolConst::latestBackupFile = file;
    ToolConst::latestFactoryBackupDir = folder;

    DialogRestore dialog;
    dialog.setDevice(usbDevice());
    child<QCheckBox>(&dialog, "checkBox_factory")->setChecked(true);
    // Starts as true so that the check below also fails if the timer's action did not run at all.
    bool restoreEnabledMeanwhile = true;
    whenReady(&dialog, [this] { return !adbCalls(QStringLiteral("restore")).isEmpty(); },
              [&dialog, &restoreEnabledMeanwhile] {
                  restoreEnabledMeanwhile =
                      child<QPushButton>(&dialog, "pushButton_restore")->isEnabled();
                  child<QPushButton>(&dialog, "pushButton_Cancel")->click();
              });
    LogCapture log;
    child<QPushButton>(&dialog, "pushButton_restore")->click();

    // A second press while adb runs would nest a second sequence.
    QVERIFY(!restoreEnabledMeanwhile);
    QVERIFY(child<QPushButton>(&dialog, "pushButton_restore")->isEnabled());

    QVERIFY(log.mentions(QStringLiteral("Restore cancelled by user")));
    const QStringList after = commands(m_world->calls("adb"));
    // The restore is the last recorded call, so nothing was sent to the phone after the cancel.
    // The blanks around the word keep a path from matching by chance.
    QVERIFY2(after.last().contains(" restore "), qPrintable(after.join('\n')));
    QVERIFY(adbCalls(QStringLiteral("push")).isEmpty());
    QVERIFY(adbCalls(QStringLiteral("mount")).isEmpty());
}

// --- Either dialog -------------------------------------------------------------------------

void TestBackup::restoreFieldsLineUp_data()
{
    // Texts a translation might give the two check boxes; empty keeps the
    // form's own.
    QTest::addColumn<QString>("androidText");
    QTest::addColumn<QString>("factoryText");

    QTest::newRow("form-texts") << QString() << QString();
    QTest::newRow("long-factory-label")
        << QString() << QStringLiteral("Restore the factory partition from a folder");
    QTest::newRow("long-android-label")
        << QStringLiteral("Restore the android data from a backup archive") << QString();
}

// The two path fields start at one left edge and end at one right edge,
// whichever label is the wider, and no label is cut or covered.
void TestBackup::restoreFieldsLineUp()
{
    QFETCH(QString, androidText);
    QFETCH(QString, factoryText);

    DialogRestore dialog;
    auto *android = child<QCheckBox>(&dialog, "checkBox_androiddata");
    auto *factory = child<QCheckBox>(&dialog, "checkBox_factory");
    // Texts are changed before the dialog is shown, so the layout is worked out with the label
    // widths being tested.
    if (!androidText.isEmpty())
        android->setText(androidText);
    if (!factoryText.isEmpty())
        factory->setText(factoryText);
    dialog.setDevice(usbDevice());
    dialog.show();
    // Positions and sizes mean something only once the window has been laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // A widget's own position is relative to its parent. Mapping everything to the dialog lets
    // widgets from different containers be compared.
    const auto inDialog = [&dialog](QWidget *widget) {
        return QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
    };
    const QRect file = inDialog(child<QLineEdit>(&dialog, "lineEdit_filename"));
    const QRect folder = inDialog(child<QLineEdit>(&dialog, "lineEdit_factory"));
    QCOMPARE(file.left(), folder.left());
    QCOMPARE(file.right(), folder.right());
    QVERIFY(file.top() < folder.top());
    for (QCheckBox *box : {android, factory}) {
        // The first check finds a label that reaches under the field, the second one that got less
        // room than its text needs.
        QVERIFY2(inDialog(box).right() < file.left(), qPrintable(box->objectName()));
        QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->objectName()));
    }
    const QRect browse = inDialog(child<QPushButton>(&dialog, "pushButton_Browse"));
    const QRect browseFactory = inDialog(child<QPushButton>(&dialog, "pushButton_Browse_factory"));
    QCOMPARE(browse.left(), browseFactory.left());
    QVERIFY(file.right() < browse.left());
}

void TestBackup::browseFillsField_data()
{
    QTest::addColumn<bool>("restore");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("remembers"); // the next choice starts in the chosen file's folder
    QTest::newRow("backup-file") << false << "pushButton_Browse" << "lineEdit_filename" << true;
    QTest::newRow("backup-factory")
        << false << "pushButton_BrowseFactoryPath" << "lineEdit_factorypath" << false;
    QTest::newRow("restore-file") << true << "pushButton_Browse" << "lineEdit_filename" << true;
    QTest::newRow("restore-factory")
        << true << "pushButton_Browse_factory" << "lineEdit_factory" << false;
}

// A choice lands in the field as an absolute path; a cancelled one leaves the
// field as it was.
void TestBackup::browseFillsField()
{
    QFETCH(bool, restore);
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(bool, remembers);

    // A relative path on purpose: it shows that the dialog makes it absolute before it lands in
    // the field.
    QStringList answers{QStringLiteral("chosen/pick.ab")};
    QList<FileChooserRequest> requests;
    // The first request gets the one queued answer; the second finds the list empty and returns
    // nothing, which stands for a cancelled choice.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        requests << request;
        return answers.isEmpty() ? QStringList() : QStringList{answers.takeFirst()};
    });
    std::unique_ptr<QDialog> dialog;
    if (restore)
        dialog = std::make_unique<DialogRestore>();
    else
        dialog = std::make_unique<DialogBackup>();
    auto *line = child<QLineEdit>(dialog.get(), field.toLatin1().constData());
    auto *browse = child<QPushButton>(dialog.get(), button.toLatin1().constData());
    line->setText(QStringLiteral("/before"));
    // A checkable group the field sits in is switched on, as the user would.
    for (QWidget *w = browse->parentWidget(); w; w = w->parentWidget()) {
        if (auto *group = qobject_cast<QGroupBox *>(w); group && group->isCheckable())
            group->setChecked(true);
    }
    QVERIFY(browse->isEnabled());

    browse->click();
    const QString expected = QDir::current().absoluteFilePath(QStringLiteral("chosen/pick.ab"));
    QCOMPARE(line->text(), expected);

    browse->click(); // cancelled
    // The handler refers to this method's local variables, so it must not stay installed once they
    // are gone.
    FileChooser::setHandler({});
    // Both clicks must have asked for a file; otherwise an unchanged field would prove nothing
    // about cancelling.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(line->text(), expected);
    if (remembers) {
        QVERIFY2(requests.at(1).dir.startsWith(QFileInfo(expected).absolutePath()),
                 qPrintable(requests.at(1).dir));
    }
}

void TestBackup::invalidDeviceRunsNoAdb_data()
{
    QTest::addColumn<bool>("nullDevice");
    QTest::addColumn<bool>("backupDialog");
    QTest::newRow("backup-null") << true << true;
    QTest::newRow("backup-no-serial") << false << true;
    QTest::newRow("restore-null") << true << false;
    QTest::newRow("restore-no-serial") << false << false;
}

// Covers both a null device and a device with an empty serial. Each of the two steps has to refuse
// by itself, before any adb call, and log its own warning.
void TestBackup::invalidDeviceRunsNoAdb()
{
    QFETCH(bool, nullDevice);
    QFETCH(bool, backupDialog);
    const FlashDevicePtr device =
        nullDevice ? FlashDevicePtr() : DeviceBuilder().androidSerial(QString()).build();
    const QString file = m_dir->filePath("b.ab");
    const QString folder = m_dir->filePath("factory");
    QVERIFY(QDir().mkpath(folder));
    LogCapture log;
    if (backupDialog) {
        DialogBackup dialog;
        dialog.setBackupFile(file);
        dialog.setFactoryBackupDir(folder);
        dialog.setDevice(device);
        child<QGroupBox>(&dialog, "groupBox_factory")->setChecked(true);
        child<QPushButton>(&dialog, "pushButton_Backup")->click();
    } else {
        // File and folder both exist, so missing data cannot be why the restore stops; only the
        // device is left as the reason.
        QVERIFY(writeFile(file, "ANDROID BACKUP\n"));
        ToolConst::latestBackupFile = file;
        ToolConst::latestFactoryBackupDir = folder;
        DialogRestore dialog;
        dialog.setDevice(device);
        child<QCheckBox>(&dialog, "checkBox_factory")->setChecked(true);
        child<QPushButton>(&dialog, "pushButton_restore")->click();
    }
    QVERIFY(m_world->calls(QStringLiteral("adb")).isEmpty());
    // Both steps refused, each on its own.
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral("Invalid device")), 2);
}

// Only saves pictures of both dialogs with filled fields; it fails if a picture cannot be written,
// but nothing here compares how they look.
void TestBackup::pictures()
{
    DialogBackup backup;
    backup.setBackupFile(m_dir->filePath("backup_R1234567_19.12.2026.ab"));
    backup.setFactoryBackupDir(m_dir->filePath("factory_R1234567_19.12.2026"));
    backup.setDevice(usbDevice());
    QVERIFY(saveScreenshot(&backup, QStringLiteral("dialog-backup")));
    ToolConst::latestBackupFile = QString();
    DialogRestore restore;
    restore.setDevice(usbDevice());
    QVERIFY(saveScreenshot(&restore, QStringLiteral("dialog-restore")));
}

// Creates the application object and runs the slots. The include after it is needed because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestBackup)
#include "tst_gui_backup.moc"
