/*
 * Builds the restore form and, at each setDevice, refills it from the stored paths of the last
 * backup.
 */
#include "gui/dialogrestore.h"

#include "ui_dialogrestore.h"

#include "app/settings/toolconst.h"

#include <QDir>
#include <QFileInfo>

DialogRestore::DialogRestore(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_DialogRestore)
{
    ui->setupUi(this);
    ui->progressBar->hide();
}

DialogRestore::~DialogRestore()
{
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
        if (info.exists()) {
            ui->lineEdit_filename->setText(backupFile);
        } else {
            // A stored file that is gone empties the field and the tick, but its folder still
            // becomes the start folder below.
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
        // Runs after the backup file's block, so a stored factory folder has the last word:
        // /b/factory makes the start folder /b.
        m_lastFolder = info.absolutePath();
    }
}
