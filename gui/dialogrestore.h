#pragma once

#include "core/engine/flashdevice.h"

#include <QDialog>
#include <QString>

class Ui_DialogRestore;

// The modal restore dialog a device tile opens for its device in main OS. The
// tile keeps one per tile and hands over the device before each showing,
// which fills the fields from the last backup. GUI thread only.
//
// What is here is what the tile relies on: the form and setDevice. The
// restore steps (adb restore, pushing /factory) and the form's buttons belong
// to the options and backup views.
class DialogRestore final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DialogRestore)

public:
    explicit DialogRestore(QWidget *parent = nullptr);
    ~DialogRestore() override;

    // Keeps the device and proposes the last backup file and factory folder
    // (the option store's "LatestBackupFile" and "LatestFactoryBackupDir")
    // while they still exist. Never ticks a box the user unticked.
    void setDevice(const FlashDevicePtr &device);

private:
    Ui_DialogRestore *ui;
    FlashDevicePtr m_device;
    // Start folder of the backup-file chooser.
    QString m_lastFolder;
};
