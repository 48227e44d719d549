#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"

#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>

class DialogBackup;
class QMimeData;
class DialogRestore;
class QTimer;
class Ui_QPhoneWidget;

// One device tile of the main window: the device's mode, port, serials,
// platform, hardware and battery, the flash in progress (bar, file icon,
// current command) and a start/stop button for that device alone.
//
// The window gives it a device (setDevice) and forwards the engine's flash
// reports to every tile; each tile keeps only the reports about its own
// device (the same FlashDevice object). A tile asks for a flash or a stop only
// through start_flash and stop_flash. What it shows follows from the device
// and the reports; it keeps no state of its own beyond the texts it built.
//
// GUI thread only. The device's getters take the device's own lock, so the
// engine may change the record from its threads meanwhile.
class QPhoneWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QPhoneWidget)

public:
    // The window passes a null device; the device is not connected to the
    // tile until setDevice.
    explicit QPhoneWidget(QWidget *parent = nullptr, const FlashDevicePtr &device = {});
    ~QPhoneWidget() override;

    // True without a device or when the device is not connected.
    bool isDisconnected() const;
    // The device's serials; empty without a device.
    QString getAndroidSerial() const;
    QString getSocSerial() const;

    // Each blank-separated path in `text`, quoted or not, reduced to its last
    // component without the quotes ("flash boot /a/b/boot.img" -> "flash boot
    // boot.img").
    static QString getMessageWithShortFilename(const QString &text);

    // The date the backup proposals carry; an empty function restores the
    // local calendar. For tests that need a fixed day.
    static void setClock(std::function<QDate()> today);

public slots:
    // May be null; a null device leaves the tile's visibility as it is.
    void setDevice(FlashDevicePtr device);
    void do_update();
    void do_resetDevice();
    void do_resetFlashInfo();
    void setFlashButtonEnabled(bool enabled);
    void setDeviceVisible(bool visible);
    void setDisconnected(bool disconnected);
    // A progress report in the older form (done of total and a text); the
    // window does not connect it.
    void do_update_phone_widget(int done, int total, const QString &text);

    // The engine's flash reports (FlashManager::flashStarted, flashProgress,
    // flashInfoChanged, flashFinished), connected queued by the window with
    // member-function pointers. Reports about another device are ignored,
    // except that a finished report refreshes the tile in every case.
    void onFlashStarted(FlashDevicePtr device);
    void onFlashProgressed(FlashDevicePtr device, quint64 done, quint64 total);
    void onFlashInfo(FlashDevicePtr device, QString text);
    void onFlashFinished(FlashDevicePtr device, FlashTypes::FlashStatus status,
                         FlashTypes::CommandType type);

signals:
    // `path` is empty for a start by the button (the window flashes the
    // current page's configuration) and names the file of a drop.
    void start_flash(FlashDevicePtr device, QString path);
    void stop_flash(FlashDevicePtr device);
    // Declared for the device configuration button, which stays hidden.
    void start_deviceConfiguration(FlashDevicePtr device);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void do_start_flash();
    void do_stop_flash();
    void updateIconAndserial();
    void updateStartStopButton();
    void updateBatt();
    void readAndUpdateBatt();
    void updateSpid();
    void updateAndroidProp();
    void showContextMenu(const QPoint &point);
    void backupDevice();
    void restoreDevice();
    void checkPhoneLogs();

private:
    // Whether `device` is the tile's own device object (never for null).
    bool isMine(const FlashDevicePtr &device) const;
    void setBattIcon(int level);
    void showDisconnectedLook(bool disconnectedIcon);
    void showFlashArea();
    // The file icon and its tool tip from the runner's configuration.
    void showConfigurationFile();
    void setButtonEnabled(bool enabled);
    void setStatusVisible(bool visible);
    // The local path of the first URL a drag carries, when it is an archive
    // or a flash file; else empty.
    static QString droppableFile(const QMimeData *data);
    static std::function<QDate()> &clock();

    Ui_QPhoneWidget *ui;
    FlashDevicePtr m_device;
    bool m_flashButtonEnabled = true;
    QString m_runningStyle;
    QString m_successStyle;
    QString m_failureStyle;
    QString m_interruptedStyle;
    const QString m_statusStyle;
    QString m_startButtonStyle;
    QTimer *m_battTimer = nullptr;
    DialogBackup *m_backupDialog = nullptr;
    DialogRestore *m_restoreDialog = nullptr;
    QString m_spidText;
    QString m_propertyText;
    // The busy dialog of checkPhoneLogs while it shows; the tile filters its
    // key and close events.
    QWidget *m_pendingLogDialog = nullptr;
};
