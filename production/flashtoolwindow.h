#pragma once

#include "core/engine/flashdevice.h"

#include <QList>
#include <QMainWindow>
#include <QSharedPointer>
#include <QString>

class FlashFileManager;
class FlashManager;
class MessageHandler;
class QCloseEvent;
class QPhoneWidget;
class QLabel;
class QThread;
class QToolButton;
class QBoxLayout;
class SettingsDialog;

namespace Ui {
class FlashToolWindow;
}

// The one window of the production station. Once the operator has opened a
// flash file (or an archive holding one) whose default configuration starts
// in dnx_fw, dnx_os or pos, the engine flashes, on its own, every new idle
// device that shows up in that start state; the window counts the outcomes.
//
// Ownership: owns its form and its settings dialog. The engine is handed in
// and never deleted here: the program's main deletes it once its thread has
// ended (see productionmain.h). The window keeps alive every flash file whose
// configuration the engine may still be running, because a configuration
// holds its file only weakly.
//
// Threading: GUI thread. The engine's mode and stop calls are made directly
// (they are safe from any thread); its statistics object lives in the GUI
// thread, so the counters arrive as direct calls.
class FlashToolWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashToolWindow)

public:
    explicit FlashToolWindow(FlashManager *engine);
    ~FlashToolWindow() override;

    void setManagerThread(QThread *thread);
    // The window's colours, the tool column's style sheet and the log pane's
    // first height; called once the window is shown.
    void initAppStyle();
    void setButtonChecked(bool checked, QToolButton *button);
    // The counters as saved logs carry them: an empty line, ten lines framed
    // by lines of 39 "#", an empty line.
    QString getStatisticLogs() const;
    // True when the guarded action may go on: no operator password is set,
    // or the operator typed it. Asks anew each time, again after a wrong or
    // empty entry, until the right one or Cancel. A stored password that
    // cannot be checked refuses at once (logged).
    bool validatePassword();
    const QList<QPhoneWidget *> &phoneWidgets() const { return m_phoneWidgets; }

signals:
    // An accepted close has taken the scan and the flashes down.
    void closing();
    void resetStats();
    void actionPrint_flash_file_cmds();

public slots:
    // Logs the default configuration of the file loaded last, if any.
    void logInfos();
    void do_updateGlobalStatValues(quint64 successes, quint64 failures, quint64 interrupted,
                                   quint64 total);
    void setNbPhoneFlashIFWIFail(int count);
    void setNbPhoneFlashAbdEnumFail(int count);
    void setNbPhoneFlashModemFail(int count);
    void setNbPhoneFlashOsFail(int count);
    void updateLogLevel(int index);
    void do_languageChanged();
    void do_device_found(const FlashDevicePtr &device);
    void do_device_lost(const FlashDevicePtr &device);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_actionOpen_triggered();
    void on_actionExit_triggered();
    // Shows the settings, loaded again from the option file, without modality.
    void on_actionSettings_triggered();
    void on_actionPrint_flash_file_cmds_triggered();
    void on_actionShow_flash_history_triggered();
    void on_actionDocumentation_triggered();
    void on_pushButtonResetStats_clicked();
    void on_actionClear_Completed_devices_triggered();
    void on_pushButtonClearLogs_clicked();
    void on_pushButtonSaveLogs_clicked();
    void on_actionAbout_triggered();
    // Releases the retired flash files once no flash runs any more.
    void onFlashFinished();

private:
    // The flash file to load for an archive: extracted beside it, then the
    // only flash file in it, or else "flash.json" or "flash.xml", taken in
    // name order. Empty when there is none (logged); `stop` is set when the
    // open ends here with the previous file kept.
    QString flashFileOfArchive(const QString &archive, bool &stop);
    void loadFlashFile(const QString &path);
    // A file the station cannot flash: dropped, the engine told to flash
    // nothing, the reason logged and shown.
    void refuse(const QString &message);
    void showTitle();
    void resetErrorStatsFontStyle();
    void setKindCount(QLabel *caption, QLabel *count, int value);
    // Stops the scan and the flashes and tells the engine thread to leave
    // its loop, writing the progress lines to standard output.
    void shutDown();
    void setUpTiles();
    enum class Access { Granted, Refused, Unusable };
    // Unusable: the stored password is malformed (logged); the guarded
    // actions are refused, closing asks only for the confirmation.
    Access checkPassword();

    Ui::FlashToolWindow *ui;
    QString m_lastDir;
    QThread *m_managerThread = nullptr;
    MessageHandler *m_messageHandler = nullptr;
    FlashManager *m_flashManager = nullptr;
    QSharedPointer<FlashFileManager> m_flashFile;
    // The file of the engine's on-demand configuration (null when none), and
    // the files accepted before it whose flashes may still run.
    QSharedPointer<FlashFileManager> m_engineFile;
    QList<QSharedPointer<FlashFileManager>> m_retiredFiles;
    QString m_styleSelected;
    QString m_styleUnselected;
    SettingsDialog *m_settings = nullptr;
    QList<QPhoneWidget *> m_phoneWidgets;
    QBoxLayout *m_phoneLayout = nullptr;
    bool m_extracting = false;
    bool m_closeAfterExtraction = false;
    bool m_shutDown = false;
};
