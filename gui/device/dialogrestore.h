#pragma once

#include "core/engine/flashdevice.h"

#include <QDialog>
#include <QString>

class BackupStatusPoll;
class QProcess;
class Ui_DialogRestore;

// The modal restore dialog a device tile opens for its device in main OS. The
// tile keeps one per tile and hands over the device before each showing,
// which fills the fields from the last backup. GUI thread only.
//
// Two steps: the Android data ("adb restore FILE", waited for in a local
// event loop while the user confirms on the phone) and the factory data
// (remount /factory writable, push the folder, remount read-only). Cancel
// ends the whole sequence: nothing is pushed into /factory after it.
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

    void retoreAndroidData();
    void retoreFactoryData();

signals:
    // Once at the end of the Android restore's end handler.
    void restoreAndroidDatafinished();

private slots:
    void on_pushButton_restore_clicked();
    void on_pushButton_Browse_clicked();
    void on_pushButton_Browse_factory_clicked();
    void on_pushButton_Cancel_clicked();
    void do_restoreAndroidDatafinished(int exitCode);

private:
    void onStatusPolled(const QString &status, bool timedOut);
    void finishAndroid(int exitCode);
    void showInitiatedBox();
    void toIdle();

    Ui_DialogRestore *ui;
    QProcess *m_process = nullptr;
    BackupStatusPoll *m_poll;
    FlashDevicePtr m_device;
    // Start folder of the backup-file chooser.
    QString m_lastFolder;
    bool m_statusFlag = false;
    bool m_cancelled = false;
    int m_exitCode = 0;
};
