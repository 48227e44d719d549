#pragma once

#include "core/engine/flashdevice.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/flashtypes.h"
#include "gui/window/configuration.h"
#include "gui/logviews/tablelog.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QTimer>

class AutoUpdater;
class FlashManager;
class FlashTab;
class QPhoneWidget;
class QToolButton;
namespace Ui {
class MainWindow;
}

// The desktop program's main window: the pages beside a tool column, eight
// device tiles with the start row under the flash pages, and the log pane.
// It binds itself to the engine (setFlashManager), keeps the tiles in step
// with the engine's devices, starts and stops flashes, answers the engine's
// popup requests and guards its own closing; `closing(0)` tells the program
// object that a close was accepted.
//
// Ownership: the window owns its form, its tiles (as children) and, once
// handed over, the engine. The destructor cuts the engine's links, stores the
// provisioning lists (".config.ini") and deletes the engine, whose thread the
// program object has ended by then.
//
// Threading: GUI thread only. The engine lives in its own thread; its
// signals arrive queued, popup requests through a blocking queued
// connection. The engine operations the window calls directly (cleanup,
// counts, mode, stop, the device table snapshot) are safe from any thread.
// The refresh (do_update_ui) reads state only and never waits.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Binds the engine and gives every known device a tile. The window owns
    // the engine from then on; null is ignored.
    void setFlashManager(FlashManager *engine);
    // The editor page's "init" and the flash page's "reloadLatestFlashFile",
    // each called by name once the engine is bound.
    void initFlashEditor();
    void widgetFlashBasicReloadLatestFlashFile();
    // Final styling, once the window shows.
    void initAppStyle();

    // The provisioning page's three lists, and back.
    Configuration saveCurrentConf() const;
    void loadConf(const Configuration &configuration);

    // Requests one flash of `device` with a copy of `configuration` (see
    // flashCopyOf); nothing starts without both or for a device that is not
    // connected or already flashing.
    void startFlash(FlashDevicePtr device, FlashConfigurationPtr configuration);

    // The eight tiles, in their order, and the device each one holds.
    QList<QPhoneWidget *> tiles() const { return m_tiles; }
    FlashDevicePtr tileDevice(int index) const { return m_tileDevices.value(index); }

public slots:
    // The engine's popups: "info", "warn" and "question" show a modal box
    // (Continue / Cancel Flash for a question); `cancelled`, when given, is
    // true exactly when a question was answered Cancel Flash. Any other kind
    // shows nothing and leaves `cancelled` alone.
    void displayMessageBox(const QString &type, const QString &text, bool *cancelled = nullptr);

    void switchToFlashBasic();
    void switchToFlashEditor();
    void switchToProvision();
    void switchToArtifactory();

    void do_device_found(const FlashDevicePtr &device);
    void do_device_lost(const FlashDevicePtr &device);
    void do_reset_phone(const FlashDevicePtr &device);
    void do_update_phone(const FlashDevicePtr &device);
    // Recomputes the controls from the current page, the engine's mode and the
    // devices.
    void do_update_ui();
    // The engine's events ask for a refresh here: a burst of them (32 flashes
    // report at once) is answered by one refresh on the next turn of the
    // event loop, so the window keeps up without stalling.
    void scheduleUpdateUi();
    void onFlashFileChanged(bool valid);
    void setflashStartedInUI();
    void startFlashingMain();
    void stopFlashingMain();
    bool startFlashingOnDemand();
    void stopFlashingOnDemand();
    // A tile's start request: an empty path flashes the current page's
    // configuration; a dropped file is loaded in the flash dialog first.
    void prepareAndStartFlash(const FlashDevicePtr &device, const QString &path);

    void updateLogLevel(int level);
    void refreshLog();
    void checkForUpdateInBackground();
    void handleAutoUpdateLogs(int level, const QString &time, const QString &text);

    // Nothing in the program emits towards these two; they are kept for
    // whoever connects them.
    void do_batteryTooLowWhenFlashFW(const FlashDevicePtr &device);
    void onPendingLogsDetected(const FlashDevicePtr &device, bool &cancel);

signals:
    void closing(int code);
    void start_flash(const FlashDevicePtr &device, FlashConfigurationPtr configuration);
    void unzipFlashArchive(QString path);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_actionImportSavedFile_triggered();
    void on_actionExportToFile_triggered();
    void on_actionAbout_triggered();
    void on_actionCheckForUpdate_triggered();
    void on_actionOptions_triggered();
    void on_actionDocumentation_triggered();
    void on_actionRebootPhones_triggered();
    void on_actionImportSavedFileToolbar_triggered();
    void on_actionExportToFileToolbar_triggered();
    void on_actionOptionsToolbar_triggered();
    void on_actionDocumentationToolbar_triggered();
    void on_loadJson_triggered();
    void on_toolButtonFlasher_clicked();
    void on_toolButtonFlasherEditor_clicked();
    void on_toolButtonFlasherArtifactory_clicked();
    void on_toolButtonProvision_clicked();
    void on_pushButton_editLogSave_clicked();
    void on_pushButton_editLogClear_clicked();
    void on_pushButton_clearDisconnectedDevices_clicked();

private:
    enum class Page { FlashBasic, FlashEditor, Provision, Artifactory };

    void switchTo(Page page);
    void setButtonChecked(bool checked, QToolButton *button);
    // The copy a flash runs: clone() carries the group switches as they are
    // now, so a page that resets its groups later (on activation) cannot
    // change a flash that waits for its reboot or a pool thread; it names the
    // same flash file as the original.
    static FlashConfigurationPtr flashCopyOf(const FlashConfigurationPtr &configuration);
    FlashConfigurationPtr currentConfiguration() const;
    bool onDemandTicked() const;
    void setTileDevice(int index, const FlashDevicePtr &device);
    int tileOf(const FlashDevicePtr &device) const;
    // The device whose flash runs the on-demand configuration, when one does.
    bool onDemandBlankPhoneFlashing() const;
    void warnOnDemandBlankPhones();
    bool saveConfigurationTo(const QString &path, const Configuration &configuration);

    Ui::MainWindow *ui;
    QList<QPhoneWidget *> m_tiles;
    // What each tile was given, by tile index (the tile keeps no getter).
    QList<FlashDevicePtr> m_tileDevices;
    FlashTab *m_currentPage = nullptr;
    QList<FlashTab *> m_pages;
    FlashManager *m_flashManager = nullptr;
    AutoUpdater *m_autoUpdater = nullptr;
    QTimer m_refreshTimer;
    QTimer m_pendingRefresh;
    TableLog m_logModel;
    // A child named "hoverTimer", so a test can see a pending switch.
    QTimer m_hoverTimer{this};
    int m_previousWindowState = 0;
};
