#pragma once

#include "core/engine/flashdevice.h"

#include <QDialog>
#include <QString>

class BackupStatusPoll;
class QEventLoop;
class QProcess;
class Ui_DialogBackup;

// The modal backup dialog a device tile opens for its device in main OS. The
// tile keeps one per tile and, before each showing, proposes the backup file
// and the factory folder and hands over the device. GUI thread only.
//
// Two steps, each one adb run with its own local event loop: the Android data
// ("adb backup" into one file) and the factory partition ("adb pull /factory"
// into a folder). The backup is written under a temporary name beside the
// chosen file and replaces it only when adb ended well and the phone reported
// success, so a failed or cancelled backup never costs the previous one.
// "LatestBackupFile" and "LatestFactoryBackupDir" of the option file tell the
// restore dialog what was saved.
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

    // True when the step's adb run started and its end was handled; false when
    // it was refused, cancelled before adb ran or adb did not start.
    bool backupAndroidData();
    bool backupFactoryData();

signals:
    // Once at the end of each step's end handler; ends that step's local wait.
    void backupAndroidDatafinished();
    void backupFactoryDatafinished();

private slots:
    void on_pushButton_Backup_clicked();
    void on_pushButton_Browse_clicked();
    void on_pushButton_BrowseFactoryPath_clicked();
    void on_pushButton_Cancel_clicked();
    void do_backupAndroidDatafinished(int exitCode);
    void do_backupFactoryDatafinished(int exitCode);

private:
    bool startProcess(const QStringList &args, const QString &commandText);
    void dropProcess();
    void finishAndroid(bool success);
    void onStatusPolled(const QString &status, bool timedOut);
    void toIdle();
    static QString documentsFolder();

    Ui_DialogBackup *ui;
    QProcess *m_process = nullptr;
    BackupStatusPoll *m_poll;
    FlashDevicePtr m_device;
    // Start folder of the backup-file chooser.
    QString m_lastFolder;
    // The phone keeps "sys.backup_status" for the running Android step.
    bool m_statusFlag = false;
    // Set by Cancel / Close: the running step fails and no later step runs.
    bool m_cancelled = false;
    // Where adb writes, and the file it replaces on success.
    QString m_partialFile;
    QString m_targetFile;
    // adb's end as seen by the end handler, kept while the status is polled.
    bool m_adbSucceeded = false;
};
