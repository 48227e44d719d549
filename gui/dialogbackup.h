#pragma once

#include "core/engine/flashdevice.h"

#include <QDialog>
#include <QString>

class Ui_DialogBackup;

// The modal backup dialog a device tile opens for its device in main OS. The
// tile keeps one per tile and, before each showing, proposes the backup file
// and the factory folder and hands over the device. GUI thread only.
//
// What is here is what the tile relies on: the form, the title and the three
// setters. The backup steps themselves (adb backup, adb pull /factory) and the
// form's buttons belong to the options and backup views.
class DialogBackup final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DialogBackup)

public:
    explicit DialogBackup(QWidget *parent = nullptr);
    ~DialogBackup() override;

    void setBackupFile(const QString &path);
    void setFactoryBackupDir(const QString &path);
    // Keeps the device and enables the Backup button.
    void setDevice(const FlashDevicePtr &device);

private:
    Ui_DialogBackup *ui;
    FlashDevicePtr m_device;
    // Start folder of the backup-file chooser.
    QString m_lastFolder;
};
