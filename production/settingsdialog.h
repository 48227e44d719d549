#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QTranslator;

namespace Ui {
class SettingsDialog;
}

// The settings of the production station and the only reader and writer of
// its option file ".flasher/.brimwellproduction.opt" (INI, top-level keys).
//
// Loading (the constructor and every showPanel) writes the default of every
// missing key, makes the stored values live in FMConst, reads the outside
// program paths and loads or clears the USB port map. "Apply" and "OK" write
// the form back; both "Restore default" buttons write their tab's defaults at
// once; the statistics check box and its Browse button take effect at once
// through the two statistics signals. The operator password
// ("SettingsPassword") is read, and written only once at the start, when it
// still holds a clear value: then it is stored hashed (operatorpassword.h).
//
// The file is read through IniFileSnapshot and written through IniFileWriter:
// a failed save logs one WARNING and leaves the file as it was. It holds the
// operator password, so it is kept at mode 0600.
//
// Needs the process's UsbPortMap (Singleton<UsbPortMap>). GUI thread only;
// the FMConst values it sets are read by the flash threads, which may see a
// change before or after a running flash's next command.
class SettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    // The option file: ".flasher/.brimwellproduction.opt" in the home folder
    // at the program's start, absolute.
    static const QString defaultOptionName;
    // "en_US", "zh_CN", "zh_TW": the interface languages, also the items of
    // the language box.
    static const QStringList s_kSupportedLanguages;

    // Keys of the station's own (the others are FMConst's key constants).
    static inline const QString KEY_FILE_STATS = QStringLiteral("FILE_STATS");
    static inline const QString KEY_FILE_STATS_STATUS = QStringLiteral("FILE_STATS_STATUS");
    static inline const QString KEY_LOGLEVEL = QStringLiteral("LOGLEVEL");
    static inline const QString KEY_PASSWORD = QStringLiteral("SettingsPassword");
    static constexpr int DEFAULT_LOGLEVEL = 3;

    // Builds the form and loads the option file; the dialog is not shown.
    explicit SettingsDialog(QWidget *parent);
    ~SettingsDialog() override;

    // Loads the option file again (edits not applied are lost), shows
    // "General properties" and the dialog without modality.
    void showPanel();
    // "SettingsPassword", read anew; empty when none is set.
    QString getPassword() const;
    // "LOGLEVEL" as stored, without a range check (the window clamps it for
    // use); a missing key is written as 3 and read as 3.
    int getLogLevel();
    void setLogLevel(int level);
    // Emits saveStatisticFile with the form's statistics state.
    void refreshStatsFile();

    void initSettings();
    void saveAllSettings();
    // Reads the stored language again, replaces the installed translators
    // with the embedded catalogues of that language (none for en_US), emits
    // languageChanged and translates the dialog's own form again.
    void installTranslator();

    // The system locale's name when it is a supported language, else "en_US".
    static QString fallbackLanguage();
    // The statistics file used when none is stored: "lotrix-stats.csv" in the
    // home folder.
    static QString defaultStatsFile();

public slots:
    void setStatsLogFile(const QString &file);

signals:
    // The interface language was installed again.
    void languageChanged();
    // The stored or restored statistics state.
    void saveStatisticFile(bool save, const QString &file);
    // A statistics file newly chosen with the Browse button.
    void fileStatsChanged(bool save, const QString &file);

private slots:
    void on_okbutton_clicked();
    void on_applybutton_clicked();
    void on_cancelbutton_clicked();
    void on_general_restore_default_clicked();
    void on_pushButtonRestoreLog_clicked();
    void on_pushButton_statsFile_clicked();
    void on_checkBoxSaveStatistics_stateChanged(int state);
    void on_pushButton_browse_usbmap_clicked();
    void on_browseFlashLogDirectory_clicked();
    void on_checkFlashLogXML_clicked();
    void on_checkFlashLogJSon_clicked();

private:
    // The folder chooser: starts in `path`, or in the last folder chosen when
    // `path` is empty. Empty when cancelled.
    QString selectDir(const QString &title, QString path);
    // A stored "UserLanguage" that is not supported (the comparison is
    // case-sensitive) reads as the fallback language.
    void selectLanguage(const QString &language);
    // The live USB port map from FMConst: loaded when enabled (a failed load
    // disables it), cleared otherwise.
    void applyUsbMap();
    void emitStatistics();
    void removeTranslators();
    // A clear "SettingsPassword" left by an older station or by the operator
    // is stored hashed, once, when the station starts.
    void hashLegacyPassword();

    Ui::SettingsDialog *ui;
    QList<QTranslator *> m_translators;
    QString m_lastDir;
};
