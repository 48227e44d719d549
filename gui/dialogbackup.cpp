/*
 * Builds the backup form and takes the proposed paths and the device from its caller, hiding the
 * progress bar again whenever a device is handed over.
 */
#include "gui/dialogbackup.h"

#include "ui_dialogbackup.h"

#include <QStandardPaths>

DialogBackup::DialogBackup(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_DialogBackup)
    , m_lastFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
{
    ui->setupUi(this);
    ui->progressBar->hide();
    setWindowTitle(QStringLiteral("Device backup"));
}

DialogBackup::~DialogBackup()
{
    // setupUi parents the widgets to the dialog; ui itself has no parent.
    delete ui;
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
