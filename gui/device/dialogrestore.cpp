/*
 * Puts a saved backup back on the phone: the Android data through an adb process and a status
 * poll, the factory partition through a row of blocking adb calls. The restore button runs the
 * ticked steps in that order and then closes the dialog. The Android step waits in a local event
 * loop until finishAndroid() emits its signal, whether adb's end, the poll or Cancel led there. A
 * cancel during that step also holds back the factory step.
 */
#include "gui/device/dialogrestore.h"

#include "ui_dialogrestore.h"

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
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

namespace {

void log(LOGLEVEL level, const FlashDevicePtr &device, const QString &text)
{
    if (device)
        MessageHandler::instance()->logMessage(level, device, text);
    else
        MessageHandler::instance()->logMessage(level, text);
}

void restoreCursor()
{
    // Empties the whole stack of override cursors, so it does not matter how many a step has set.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

} // namespace

DialogRestore::DialogRestore(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_DialogRestore)
    , m_poll(new BackupStatusPoll(this))
{
    ui->setupUi(this);
    ui->progressBar->hide();
    connect(m_poll, &BackupStatusPoll::finished, this, &DialogRestore::onStatusPolled);
}

DialogRestore::~DialogRestore()
{
    m_poll->stop();
    // The process has no parent and is freed here. The disconnect comes first, as
    // waitForFinished() could otherwise call the end handler of a dialog that is being torn down.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(3000);
        delete m_process;
    }
    restoreCursor();
    delete ui;
}

void DialogRestore::setDevice(const FlashDevicePtr &device)
{
    m_device = device;
    ui->progressBar->hide();
    ui->label_info->hide();

    const QString backupFile = ToolConst::latestBackupFile.get();
    if (backupFile.isEmpty()) {
        ui->checkBox_androiddata->setChecked(false);
    } else {
        const QFileInfo info(backupFile);
        // A remembered file that no longer exists clears the field and unticks the step, yet its
        // folder still serves as the chooser's start folder.
        if (info.exists()) {
            ui->lineEdit_filename->setText(backupFile);
        } else {
            ui->lineEdit_filename->clear();
            ui->checkBox_androiddata->setChecked(false);
        }
        m_lastFolder = info.absolutePath();
    }

    const QString factoryDir = ToolConst::latestFactoryBackupDir.get();
    if (factoryDir.isEmpty()) {
        ui->checkBox_factory->setChecked(false);
    } else {
        const QFileInfo info(factoryDir);
        ui->lineEdit_factory->setText(info.exists() ? factoryDir : QString());
        // Runs after the backup file's part, so this folder wins when both are remembered: with
        // /home/me/backup.ab and /data/factory the chooser starts in /data.
        m_lastFolder = info.absolutePath();
    }
}

// May run on a dialog that is already idle: the button handler calls it after the steps even when
// finishAndroid() has done so.
void DialogRestore::toIdle()
{
    ui->progressBar->hide();
    restoreCursor();
    ui->progressBar->setMaximum(100);
    ui->label_info->hide();
}

void DialogRestore::on_pushButton_restore_clicked()
{
    m_cancelled = false;
    // The Android step waits in a local event loop: a second press would
    // start a second sequence inside the first.
    ui->pushButton_restore->setEnabled(false);
    if (ui->checkBox_androiddata->isChecked()) {
        const QString file = ui->lineEdit_filename->text();
        if (!file.isEmpty() && QFileInfo::exists(file))
            retoreAndroidData();
        else
            log(LOGLEVEL::ERROR, m_device, QStringLiteral("Restore error, ab file not found"));
    }
    // The Android step has ended by now, so a cancel during it shows in the flag. A missing backup
    // file is only logged and does not stop the factory step.
    if (ui->checkBox_factory->isChecked() && !m_cancelled) {
        const QString folder = ui->lineEdit_factory->text();
        if (!folder.isEmpty() && QFileInfo::exists(folder))
            retoreFactoryData();
        else
            log(LOGLEVEL::ERROR, m_device,
                QStringLiteral("Restore error, factory directory not found"));
    }
    toIdle();
    ui->pushButton_restore->setEnabled(true);
    close();
}

void DialogRestore::retoreAndroidData()
{
    if (!BackupStatusPoll::checkDevice(m_device))
        return;
    const QString file = ui->lineEdit_filename->text();
    // Repeats the button handler's test, so that adb is not started on an empty or missing path
    // whoever calls this step.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        log(LOGLEVEL::ERROR, m_device, QStringLiteral("Restore error, invalid file"));
        return;
    }
    // The answer selects what follows adb's end: true leads to the status poll, false straight to
    // the message box.
    m_statusFlag = BackupStatusPoll::probe(m_device, 5000);

    const QString program = FMConst::getTool(AdbFlashCommand::toolId());
    const QStringList args{QStringLiteral("-s"), FlashUtils::adbSerial(m_device),
                           QStringLiteral("restore"), file};
    const QString commandText = BackupStatusPoll::commandText(program, args);
    log(LOGLEVEL::DEBUG, nullptr, commandText);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->progressBar->setRange(0, 0);
    ui->progressBar->show();
    ui->label_info->setText(tr("<b> Please press 'restore my data' on device side to start "
                               "restore process </b>"));
    ui->label_info->show();

    // The object is kept from one press to the next. That is why each end disconnects it:
    // otherwise the connect below would add one more call of the end handler with every restore.
    if (!m_process)
        m_process = new QProcess;
    m_process->start(program, args);
    connect(m_process, &QProcess::finished, this, &DialogRestore::do_restoreAndroidDatafinished);
    const bool started = m_process->waitForStarted(5000);
    if (!started)
        log(LOGLEVEL::DEBUG, m_device, QStringLiteral("Process TIMEOUT to execute ") + commandText);
    log(LOGLEVEL::INFO, m_device,
        QStringLiteral("Restore initiated,  please press 'restore my data' on device side to "
                       "start restore process"));
    // With no adb running nothing would emit the signal that ends the loop, so the step returns
    // before entering it. The disconnect keeps a late start from reaching the end handler.
    if (!started) {
        m_process->disconnect(this);
        toIdle();
        return;
    }
    // Quits on the signal from finishAndroid(), which may come long after adb's end when the
    // status is polled.
    QEventLoop wait;
    connect(this, &DialogRestore::restoreAndroidDatafinished, &wait, &QEventLoop::quit);
    wait.exec();
}

void DialogRestore::do_restoreAndroidDatafinished(int exitCode)
{
    if (m_process)
        m_process->disconnect(this);
    // Kept because the poll's signal does not carry it. The code does not decide the course of the
    // step; it ends up in the debug output.
    m_exitCode = exitCode;
    // A cancelled run needs neither the poll nor the box and goes straight to the end.
    if (m_statusFlag && !m_cancelled) {
        m_poll->start(m_device, true);
        return;
    }
    if (!m_cancelled)
        showInitiatedBox();
    finishAndroid(exitCode);
}

void DialogRestore::onStatusPolled(const QString &status, bool timedOut)
{
    // "done" is the value the probe wrote and an empty reply says nothing, so in both cases the
    // user is asked to look at the phone. Another status, such as "completed", ends the step
    // without a box, as do a timeout and a cancel.
    if (!timedOut && !m_cancelled && (status == QLatin1String("done") || status.isEmpty()))
        showInitiatedBox();
    finishAndroid(m_exitCode);
}

void DialogRestore::showInitiatedBox()
{
    QMessageBox::information(this,
                             QCoreApplication::applicationName()
                                 + QStringLiteral(" - Device restore"),
                             tr("Restore initiated,  please press 'restore my data' on device "
                                "side to start restore process and check your device"),
                             QMessageBox::Ok);
}

void DialogRestore::finishAndroid(int exitCode)
{
    toIdle();
    // Lets the wait in retoreAndroidData() return, so the dialog is put in order before it.
    emit restoreAndroidDatafinished();
    qDebug() << "Restore finished with code " << exitCode;
}

void DialogRestore::retoreFactoryData()
{
    if (!BackupStatusPoll::checkDevice(m_device))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->progressBar->setRange(0, 0);
    ui->progressBar->show();

    // Runs one adb command to its end and tells whether it worked. ok starts as false, so a call
    // that reports nothing counts as failed.
    const auto run = [this](const QStringList &args, QString *output) {
        QString text;
        bool ok = false;
        FlashUtils::executeAdbCmd(m_device, args, 10000, true, &ok, text);
        if (output)
            *output = text.trimmed();
        return ok;
    };
    const QString shell = QStringLiteral("shell");
    const QString mount = QStringLiteral("mount");
    run({QStringLiteral("root")}, nullptr);
    // "adb root" restarts the daemon on the phone, so the remount has to wait until the phone is
    // back.
    run({QStringLiteral("wait-for-device")}, nullptr);
    // Holds the first error text. The push's message is used only when the remount left none, and
    // a fixed text stands in when the push failed without output.
    QString failure;
    QString output;
    if (!run({shell, mount, QStringLiteral("-o"), QStringLiteral("remount,rw"),
              QStringLiteral("/factory")},
             &output))
        failure = output;
    // The push still runs after a failed remount: some phones keep /factory
    // writable and refuse only the remount.
    if (!run({QStringLiteral("push"), ui->lineEdit_factory->text(), QStringLiteral("/factory")},
             &output)
        && failure.isEmpty())
        failure = output.isEmpty() ? tr("adb push failed") : output;
    // Runs whatever the push gave, so that a partition made writable above does not stay so after
    // a failed copy.
    run({shell, mount, QStringLiteral("-o"), QStringLiteral("remount,ro"),
         QStringLiteral("/factory")},
        nullptr);

    // Done before the box opens, or the user would have to answer it under a wait cursor.
    restoreCursor();
    ui->progressBar->setMaximum(100);
    ui->progressBar->hide();
    if (!failure.isEmpty()) {
        QMessageBox box(QMessageBox::Warning,
                        QCoreApplication::applicationName() + QStringLiteral(" - Device restore"),
                        tr("Factory restore failed"), QMessageBox::Ok, this);
        box.setInformativeText(failure);
        box.exec();
    }
}

void DialogRestore::on_pushButton_Browse_clicked()
{
    const QString chosen = FileChooser::getOpenFileName(this, tr("Select backup file"),
                                                        m_lastFolder, tr("Backup File (*.ab)"));
    FileChooser::fillField(ui->lineEdit_filename, chosen, m_lastFolder);
}

void DialogRestore::on_pushButton_Browse_factory_clicked()
{
    const QString chosen =
        FileChooser::getExistingDirectory(this, tr("Select a Directory"), QDir::currentPath());
    FileChooser::fillField(ui->lineEdit_factory, chosen, m_lastFolder);
}

void DialogRestore::on_pushButton_Cancel_clicked()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Set before adb is told to end, because the end handler reads it to skip the poll and the
        // box.
        m_cancelled = true;
        // The end handler follows once adb has gone and ends the local loop. The timer below has
        // the process as its context, so its callback is dropped if the process is deleted first.
        m_process->terminate();
        // adb leaves on SIGTERM; one that does not would hold the sequence.
        QTimer::singleShot(3000, m_process, [process = m_process] { process->kill(); });
    } else if (m_poll->isRunning()) {
        m_cancelled = true;
        // stop() emits nothing, so the step has to be finished by hand here or its loop would go
        // on waiting.
        m_poll->stop();
        finishAndroid(m_exitCode);
    }
    log(LOGLEVEL::INFO, m_device, QStringLiteral("Restore cancelled by user"));
    toIdle();
    close();
}
