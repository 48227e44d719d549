/*
 * Backs up a phone in up to two adb runs, one after the other, while a local event loop keeps the
 * dialog answering. The Backup button runs the ticked steps; each starts adb through
 * startProcess(), then waits until its end handler's signal quits the loop. The Android step may
 * go on from adb's end to a poll of the phone's status before finishAndroid() settles it. Both
 * steps share one process pointer, so a start first drops the process before it.
 */
#include "gui/device/dialogbackup.h"

#include "ui_dialogbackup.h"

#include "app/settings/toolconst.h"
#include "core/commands/adbflashcommand.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/device/backupstatuspoll.h"
#include "gui/common/filechooser.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <cstdio>

namespace {

void log(LOGLEVEL level, const FlashDevicePtr &device, const QString &text)
{
    // The steps also log with a null device, for instance the command text, and those lines take
    // the overload without one.
    if (device)
        MessageHandler::instance()->logMessage(level, device, text);
    else
        MessageHandler::instance()->logMessage(level, text);
}

QString boxTitle()
{
    return QCoreApplication::applicationName() + QStringLiteral(" - Device backup");
}

void restoreCursor()
{
    // Override cursors form a stack, so this pops until none is left. A single restore would leave
    // the wait cursor on wherever it had been set twice.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Replaces `target` by `source` in one step (rename(2) over an existing
// file), so the previous backup stays whole until the new one is complete.
bool replaceFile(const QString &source, const QString &target)
{
    return std::rename(QFile::encodeName(source).constData(),
                       QFile::encodeName(target).constData())
           == 0;
}

} // namespace

DialogBackup::DialogBackup(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_DialogBackup)
    , m_poll(new BackupStatusPoll(this))
    , m_lastFolder(documentsFolder())
{
    ui->setupUi(this);
    ui->progressBar->hide();
    setWindowTitle(tr("Device backup"));
    connect(m_poll, &BackupStatusPoll::finished, this, &DialogBackup::onStatusPolled);
}

DialogBackup::~DialogBackup()
{
    // Both sources of callbacks are silenced before the widgets go, so that neither the poll nor
    // adb's end can reach a handler that uses ui.
    m_poll->stop();
    dropProcess();
    restoreCursor();
    delete ui;
}

QString DialogBackup::documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void DialogBackup::setBackupFile(const QString &path)
{
    ui->lineEdit_filename->setText(path);
}

void DialogBackup::setFactoryBackupDir(const QString &path)
{
    ui->lineEdit_factorypath->setText(path);
}

void DialogBackup::setDevice(const FlashDevicePtr &device)
{
    m_device = device;
    ui->pushButton_Backup->setEnabled(true);
    ui->progressBar->hide();
}

void DialogBackup::on_pushButton_Backup_clicked()
{
    m_cancelled = false;
    if (ui->groupBox_androiddata->isChecked())
        backupAndroidData();
    // The Android step returns only once it has ended, so a cancel pressed during it is already
    // visible here. A backup that merely failed leaves the flag alone, and the factory step still
    // runs.
    if (ui->groupBox_factory->isChecked() && !m_cancelled)
        backupFactoryData();
}

// Blocks for up to 5 s until adb is up. On failure the dialog is idle and m_process is null again,
// so the caller can simply return. On success the caller connects the end handler and waits in its
// own loop.
bool DialogBackup::startProcess(const QStringList &args, const QString &commandText)
{
    dropProcess();
    // The process has no parent; dropProcess() is what frees it.
    m_process = new QProcess;
    // With merged channels a single readAll() in the end handler also returns what adb wrote to
    // standard error.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The step waits in a local event loop, where a second press would start another sequence
    // inside the first.
    ui->pushButton_Backup->setEnabled(false);
    m_process->start(FMConst::getTool(AdbFlashCommand::toolId()), args);
    qDebug() << "executing" << commandText;
    if (m_process->waitForStarted(5000))
        return true;
    log(LOGLEVEL::ERROR, m_device, QStringLiteral("Failed to execute ") + commandText);
    toIdle();
    dropProcess();
    return false;
}

void DialogBackup::dropProcess()
{
    // A null pointer is accepted, so this may run before a step, after it and in the destructor
    // alike.
    if (!m_process)
        return;
    // Has to come before the kill: waitForFinished() can emit finished() itself, which would run
    // the end handler for a process that is being thrown away.
    m_process->disconnect(this);
    m_process->kill();
    m_process->waitForFinished(3000);
    m_process->close();
    delete m_process;
    m_process = nullptr;
}

void DialogBackup::toIdle()
{
    ui->pushButton_Backup->setEnabled(true);
    ui->label_info->clear();
    ui->label_info->hide();
    // A range of 0 to 0 makes the bar a busy indicator; a maximum of 100 makes it an ordinary bar
    // again.
    ui->progressBar->setMaximum(100);
    ui->progressBar->hide();
    restoreCursor();
}

bool DialogBackup::backupAndroidData()
{
    if (!BackupStatusPoll::checkDevice(m_device)) {
        ui->pushButton_Backup->setEnabled(true);
        return false;
    }
    // The default is written into the field itself, because finishAndroid() reads the field again
    // for the log and for the remembered path.
    if (ui->lineEdit_filename->text().isEmpty())
        ui->lineEdit_filename->setText(documentsFolder() + QDir::separator()
                                       + QStringLiteral("backup.ab"));
    QDir().mkpath(documentsFolder());
    const QFileInfo target(ui->lineEdit_filename->text());
    if (target.exists()) {
        QMessageBox question(QMessageBox::Information, boxTitle(),
                             tr("Backup file already exists.\nOverwrite it?"),
                             QMessageBox::Yes | QMessageBox::Cancel);
        // A new label leaves the button's identity alone, so exec() still returns Yes for
        // "Overwrite". Escape counts as Cancel.
        question.button(QMessageBox::Yes)->setText(tr("Overwrite"));
        question.setDefaultButton(QMessageBox::Yes);
        question.setEscapeButton(QMessageBox::Cancel);
        if (question.exec() != QMessageBox::Yes) {
            dropProcess();
            ui->progressBar->hide();
            restoreCursor();
            log(LOGLEVEL::INFO, m_device, QStringLiteral("Backup cancelled by user"));
            return false;
        }
    }

    // Asked before adb starts, since the answer selects how the end is judged: with true the end
    // handler goes on to poll the phone, with false adb's own exit decides. On a phone that keeps
    // the property, the probe also overwrites the value an earlier backup left there.
    m_statusFlag = BackupStatusPoll::probe(m_device, 10000);

    // For a target of /home/me/backup.ab adb writes to /home/me/.backup.ab.partial. Both names lie
    // in one folder because rename(2) cannot move a file to another file system.
    m_targetFile = target.absoluteFilePath();
    m_partialFile = target.absolutePath() + QStringLiteral("/.") + target.fileName()
                    + QStringLiteral(".partial");
    // A leftover partial file must go first, because finishAndroid() takes a non-empty file under
    // this name for the output of the present run.
    QFile::remove(m_partialFile);
    m_adbSucceeded = false;
    // Both check boxes send an explicit flag whether ticked or not, so adb's defaults for them
    // play no part.
    const QStringList args{QStringLiteral("-s"),
                           FlashUtils::adbSerial(m_device),
                           QStringLiteral("backup"),
                           QStringLiteral("-f"),
                           m_partialFile,
                           QStringLiteral("-all"),
                           ui->checkBox_apk->isChecked() ? QStringLiteral("-apk")
                                                         : QStringLiteral("-noapk"),
                           ui->checkBox_shared->isChecked() ? QStringLiteral("-shared")
                                                            : QStringLiteral("-noshared")};
    const QString commandText =
        BackupStatusPoll::commandText(FMConst::getTool(AdbFlashCommand::toolId()), args);
    log(LOGLEVEL::DEBUG, nullptr, commandText);
    if (!startProcess(args, commandText))
        return false;
    connect(m_process, &QProcess::finished, this, &DialogBackup::do_backupAndroidDatafinished);

    ui->label_info->setText(
        tr("<b> Please press 'back up my data' on device side to start backup process </b>"));
    ui->label_info->show();
    log(LOGLEVEL::INFO, m_device, QStringLiteral("Backup in progress, please wait ..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->progressBar->setRange(0, 0);
    ui->progressBar->show();

    // The loop ends on the signal from finishAndroid() and not on adb's end, as the status poll
    // may still follow. The Cancel button keeps working meanwhile.
    QEventLoop wait;
    connect(this, &DialogBackup::backupAndroidDatafinished, &wait, &QEventLoop::quit);
    wait.exec();

    // The process is deleted here and not in the end handler, which runs inside the process's own
    // finished signal.
    toIdle();
    dropProcess();
    return true;
}

void DialogBackup::do_backupAndroidDatafinished(int exitCode)
{
    qDebug() << "output bacckup process " << exitCode;
    qDebug() << "check backup prop " << (m_statusFlag ? "true" : "false");
    if (!m_process)
        return;
    restoreCursor();
    ui->progressBar->setMaximum(100);
    // The output has to be read now, since the process is deleted once the local loop has
    // returned.
    const QString output = QString::fromLocal8Bit(m_process->readAll()).trimmed();
    if (!output.isEmpty())
        log(LOGLEVEL::DEBUG, m_device, QStringLiteral("Backup message: \n %1").arg(output));
    // A killed or crashed adb may leave a file that looks complete.
    m_adbSucceeded = !m_cancelled && m_process->exitStatus() == QProcess::NormalExit
                     && exitCode == 0;
    m_process->disconnect(this);
    // On a phone that reports through the property, a clean exit of adb is not yet a success, so
    // the verdict is left to the poll. A failed or cancelled run has nothing to wait for and is
    // settled at once.
    if (m_statusFlag && m_adbSucceeded) {
        m_poll->start(m_device, false);
        return;
    }
    finishAndroid(m_adbSucceeded);
}

void DialogBackup::onStatusPolled(const QString &status, bool timedOut)
{
    qDebug() << "check backup prop " << status;
    if (timedOut || m_cancelled) {
        finishAndroid(false);
        return;
    }
    // The poll stops at the first reading other than "running"; the phone's
    // last word then decides.
    const QString last = BackupStatusPoll::readStatus(m_device, 10000, false);
    // Only "completed" counts. The "done" written by the probe, or the empty reply of a failed
    // reading, turns the backup into a failure even though adb ended well.
    finishAndroid(last == QLatin1String("completed"));
}

// The common end of the Android step, reached from adb's end handler, from the poll and from
// Cancel. The caller's success is only a claim: it also takes a partial file with content and a
// working rename. In every other case the partial file is removed and the earlier backup stays as
// it was.
void DialogBackup::finishAndroid(bool success)
{
    const QFileInfo written(m_partialFile);
    // An adb that exits with 0 but leaves no file, or one of 0 bytes, fails here, before the empty
    // file could replace a good backup.
    success = success && written.exists() && written.size() > 0;
    if (success && !replaceFile(m_partialFile, m_targetFile)) {
        log(LOGLEVEL::ERROR, m_device,
            QStringLiteral("Cannot move the backup to %1").arg(m_targetFile));
        success = false;
    }
    if (!success)
        QFile::remove(m_partialFile);
    ui->pushButton_Backup->setEnabled(true);
    const QString file = ui->lineEdit_filename->text();
    if (success) {
        log(LOGLEVEL::INFO, m_device, QStringLiteral("Backup completed Successfully (%1)").arg(file));
        ToolConst::setLatestBackupFile(file);
        QMessageBox::information(this, boxTitle(), tr("Backup completed Successfully"),
                                 QMessageBox::Ok);
    } else {
        log(LOGLEVEL::INFO, m_device, QStringLiteral("Backup failed"));
        QMessageBox::warning(this, boxTitle(), tr("Backup failed"), QMessageBox::Ok);
    }
    // After a cancel or a timeout the property may still say "running", so a neutral value is put
    // back. Phones that failed the probe are left alone.
    if (m_statusFlag) {
        QString ignored;
        FlashUtils::executeAdbCmd(m_device,
                                  {QStringLiteral("shell"), QStringLiteral("setprop"),
                                   QStringLiteral("sys.backup_status"), QStringLiteral("done")},
                                  10000, false, nullptr, ignored);
    }
    ui->progressBar->hide();
    // Comes last because it quits the loop in backupAndroidData(), which then resets the dialog
    // and deletes the process.
    emit backupAndroidDatafinished();
}

bool DialogBackup::backupFactoryData()
{
    if (!BackupStatusPoll::checkDevice(m_device))
        return false;
    dropProcess();
    QString ignored;
    // "adb root" restarts the adb daemon on the phone, which drops the connection for a moment;
    // "wait-for-device" holds the pull back until the phone answers again. Both results are
    // ignored, so a phone that refuses root still gets its attempt, and the pull's own exit code
    // tells how it went.
    FlashUtils::executeAdbCmd(m_device, {QStringLiteral("root")}, 10000, true, nullptr, ignored);
    FlashUtils::executeAdbCmd(m_device, {QStringLiteral("wait-for-device")}, 10000, true, nullptr,
                              ignored);
    if (ui->lineEdit_factorypath->text().isEmpty())
        ui->lineEdit_factorypath->setText(documentsFolder() + QDir::separator()
                                          + QStringLiteral("factory"));
    QDir().mkpath(documentsFolder());
    const QString folder = ui->lineEdit_factorypath->text();
    // mkdir() makes one level only, so the parent of the chosen folder has to exist. For a folder
    // that is already there it returns false, which does no harm here.
    QDir().mkdir(folder);

    const QStringList args{QStringLiteral("-s"), FlashUtils::adbSerial(m_device),
                           QStringLiteral("pull"), QStringLiteral("/factory"), folder};
    const QString commandText =
        BackupStatusPoll::commandText(FMConst::getTool(AdbFlashCommand::toolId()), args);
    log(LOGLEVEL::INFO, nullptr, commandText);
    if (!startProcess(args, commandText))
        return false;
    connect(m_process, &QProcess::finished, this, &DialogBackup::do_backupFactoryDatafinished);

    log(LOGLEVEL::INFO, m_device, QStringLiteral("Factory backup in progress, please wait ..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->progressBar->setRange(0, 0);
    ui->progressBar->show();

    // Here adb's end is the end of the step: the handler emits the signal itself, with no poll in
    // between.
    QEventLoop wait;
    connect(this, &DialogBackup::backupFactoryDatafinished, &wait, &QEventLoop::quit);
    wait.exec();

    toIdle();
    dropProcess();
    return true;
}

void DialogBackup::do_backupFactoryDatafinished(int exitCode)
{
    if (m_process) {
        restoreCursor();
        ui->progressBar->setMaximum(100);
        const QString output = QString::fromLocal8Bit(m_process->readAll()).trimmed();
        log(LOGLEVEL::DEBUG, m_device, QStringLiteral("Factory backup result: \n %1").arg(output));
        // The exit code means something only after a normal exit, so a crashed or killed adb is
        // shown as an error whatever its code.
        const bool good = m_process->exitStatus() == QProcess::NormalExit && exitCode == 0;
        const QString text = tr("Factory backup finished with result:\n %1").arg(output);
        if (good)
            QMessageBox::information(this, boxTitle(), text, QMessageBox::Ok);
        else
            QMessageBox::critical(this, boxTitle(), text, QMessageBox::Ok);
        ToolConst::setLatestFactoryBackupDir(ui->lineEdit_factorypath->text());
        m_process->disconnect(this);
    }
    ui->progressBar->hide();
    log(LOGLEVEL::INFO, m_device, QStringLiteral("Factory backup finished"));
    // Emitted outside the test above, so that the local loop ends even when there is no process
    // left to read.
    emit backupFactoryDatafinished();
    qDebug() << "backup error code " << exitCode;
}

void DialogBackup::on_pushButton_Browse_clicked()
{
    // Joins the last used folder with the name in the field: with /home/me as the folder and
    // /data/old.ab in the field, the chooser proposes /home/me/old.ab.
    const QString start = m_lastFolder + QDir::separator()
                          + QFileInfo(ui->lineEdit_filename->text()).fileName();
    const QString chosen =
        FileChooser::getSaveFileName(this, tr("Save File"), start, tr("Backup file (*.ab)"));
    FileChooser::fillField(ui->lineEdit_filename, chosen, m_lastFolder);
}

void DialogBackup::on_pushButton_BrowseFactoryPath_clicked()
{
    const QString chosen =
        FileChooser::getExistingDirectory(this, tr("Select a Directory"), QDir::currentPath());
    FileChooser::fillField(ui->lineEdit_factorypath, chosen, m_lastFolder);
}

void DialogBackup::on_pushButton_Cancel_clicked()
{
    // A step can be cancelled while adb runs or while the poll waits. Killing adb leads to the
    // step's end handler, which finishes the step, so the flag must be set before the kill.
    // Stopping the poll emits nothing, so finishAndroid() is called directly; otherwise the local
    // loop would never return. With neither active the dialog just closes.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_cancelled = true;
        log(LOGLEVEL::INFO, m_device, QStringLiteral("Backup cancelled by user"));
        m_process->kill();
    } else if (m_poll->isRunning()) {
        m_cancelled = true;
        log(LOGLEVEL::INFO, m_device, QStringLiteral("Backup cancelled by user"));
        m_poll->stop();
        finishAndroid(false);
    }
    ui->progressBar->hide();
    restoreCursor();
    close();
}
