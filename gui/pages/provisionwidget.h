#pragma once

#include "gui/widgets/flashtab.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAPKThread;
class QListWidgetItem;
class QTableWidgetItem;
class Ui_ProvisionWidget;

// One row of the device table: the id exactly as adb or fastboot listed it,
// and the status text (ToolConst::STATUS_ANDROID or STATUS_FASTBOOT).
struct DeviceInfo
{
    QString id;
    QString status;
};

// The provisioning page: the devices adb and fastboot report, a list of APK
// files and a table of data files with their destination on the device, and
// three actions on the selected devices: install both lists (one QAPKThread
// per device in Android), reboot (adb or fastboot) and shut down (adb).
//
// The lists are stored by the main window through saveConf()/loadConf(); the
// page itself writes no file and shows no message box.
//
// Threading: GUI thread only. The install workers run on threads of their own
// and are owned by the page: they are deleted at the next Install, at
// mainWindowQuit() when they end within a second, and at the latest by the
// destructor, which stops and waits for any still running, so no worker
// outlives the page or logs into a program that has torn down.
class ProvisionWidget final : public QWidget, public FlashTab
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProvisionWidget)

public:
    explicit ProvisionWidget(QWidget *parent = nullptr);
    ~ProvisionWidget() override;

    // Device table.
    void addDevice(const QString &id, const QString &status);
    // Row of the exact (case-sensitive) id, or -1.
    int findDevice(const QString &id) const;
    QList<DeviceInfo> getDevices() const;
    // The rows whose id cell is selected, top to bottom.
    QList<DeviceInfo> getSelectedDevices() const;

    // The stored lists: APK paths, data paths, destinations (the last two of
    // equal length). loadConf replaces both lists, keeping the stored order and
    // dropping entries whose file is gone; saveConf appends to the given lists.
    void loadConf(const QStringList &apks, const QStringList &datas, const QStringList &dataDests);
    void saveConf(QStringList &apks, QStringList &datas, QStringList &dataDests) const;

    // Appends an APK entry, unchecked.
    void loadApk(const QString &path);
    // Puts a data entry on top, destined for "/sdcard/".
    void loadData(const QString &path);

    // The selected entries; with bottomFirst from the lowest selected row up,
    // otherwise from the highest down. For the data table, the path cells.
    QList<QListWidgetItem *> SelectedAPK(bool bottomFirst) const;
    QList<QTableWidgetItem *> SelectedData(bool bottomFirst) const;

    // The install workers of the latest Install by device id, for observers;
    // the page keeps ownership.
    const QHash<QString, QAPKThread *> &workers() const { return m_workers; }

    // FlashTab: the page has nothing to flash.
    FlashConfigurationPtr getCurrentFlashFile() const override;
    QString getCurrentFlashFileId() const override;
    // Stops the install workers: no further step starts, the running adb is
    // killed, and each worker is given up to a second to end.
    void mainWindowQuit() override;
    bool allowFileDrop(const QString &path) const override;
    // An ".apk" path joins the APK list, anything else goes on top of the data table.
    void fileDropped(const QString &path) override;

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    // One scan report: ids listed by fastboot and by adb.
    void updateDevices(QStringList fastbootIds, QStringList adbIds);

private slots:
    void onAPKSelectionChanged();
    void onDataSelectionChanged();
    void onDeviceSelectionChanged();

    void on_addAPK_clicked(bool checked = false);
    void on_removeAPK_clicked(bool checked = false);
    void on_upAPK_clicked(bool checked = false);
    void on_downAPK_clicked(bool checked = false);
    void on_addData_clicked(bool checked = false);
    void on_removeData_clicked(bool checked = false);
    void on_upData_clicked(bool checked = false);
    void on_downData_clicked(bool checked = false);

    void on_installData_clicked(bool checked = false);
    void on_pushButtonReboot_clicked(bool checked = false);
    void on_pushButtonShutDown_clicked(bool checked = false);

private:
    QStringList chooseFiles(const QString &filter);
    void moveApkRows(int step);
    void moveDataRows(int step);
    void insertDataRow(int row, const QString &path, const QString &destination);
    bool anyWorkerRunning() const;
    // Deletes the workers that have ended among those no longer in the table.
    void reapRetired();

    Ui_ProvisionWidget *ui;
    QString m_dialogFolder;
    QHash<QString, QAPKThread *> m_workers;
    // Workers taken out of the table while still running (a quit whose wait
    // ran out); deleted once they have ended.
    QList<QAPKThread *> m_retired;
};
