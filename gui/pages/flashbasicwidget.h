#pragma once

#include "core/flashfile/flashconfiguration.h"
#include "gui/widgets/flashtab.h"

#include <QSharedPointer>
#include <QString>
#include <QWidget>

class FlashFileManager;
class QFileSystemWatcher;
class QLabel;
class QMessageBox;
namespace Ui {
class FlashBasicWidget;
}

// The "Flash" page: loads a local flash file or a flash archive (.zip, .tgz,
// .tar.gz, extracted beside it), lets the operator pick the flash file inside
// the archive, one of its configurations and the command groups, watches the
// loaded file on disk and offers to reload it, and hands the configuration to
// the main window, which flashes it. It never talks to the engine.
//
// Full variant: the main window's page, with the path field (a drop target),
// "Browse...", reload and the on-disk watcher. Compact variant: inside the
// dialog for a file dropped on a device tile; only the flash file and
// configuration choosers and the groups button, no watcher, no drops.
//
// The loaded flash file, its configurations, groups and commands are shared
// pointers: a flash that runs keeps its configuration alive when the page
// loads another file. GUI thread only; the page re-enters the event loop
// while it extracts and while it asks, and its loading mark keeps a second
// load, drops, activation and change notifications out meanwhile.
class FlashBasicWidget : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    explicit FlashBasicWidget(QWidget *parent = nullptr);
    FlashBasicWidget(bool compact, QWidget *parent = nullptr);
    ~FlashBasicWidget() override;

    // FlashTab
    FlashConfigurationPtr getCurrentFlashFile() const override;
    // Null without a flash file; else "<flash file> [<configuration name>]".
    QString getCurrentFlashFileId() const override;
    void mainWindowQuit() override;
    // An archive or a flash file, unless a load runs.
    bool allowFileDrop(const QString &path) const override;
    void fileDropped(const QString &path) override;

    // Switches that no view calls yet.
    void setWidgetConfigEnabled(bool enabled);
    void setAllWidgetEnabled(bool enabled);

signals:
    // False when a load starts or fails; true when a file loaded and after
    // every configuration or groups change while one is loaded.
    void flashFileChanged(bool loaded);
    // One-line progress texts ("Loading ...", "Flash file ... loaded",
    // "Failed to load ...").
    void statusText(const QString &text);

public slots:
    void loadLocalFile(QString path);
    // Start-up: the last local file, when "AutoReloadLocalTabSettings" is on.
    void reloadLatestFlashFile();
    // The operator selected the page: the groups go back to the
    // configuration's defaults.
    void do_flashBasicWidgetActivated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_browseArchive_clicked(bool checked);
    void on_comboXmlFlashFile_textActivated(const QString &name);
    void on_comboBoxCfgs_currentIndexChanged(int index);
    void on_toolButton_FlashGroups_clicked();
    void on_toolButtonReload_clicked();
    void do_localFileChanged(const QString &path);

private:
    void setUp(bool compact);
    void loadLocalFlashFile(const QString &path);
    void loadFlashConfigs();
    void setLocalFileToMonitor(const QString &path);
    void clearFileSystemWatcher();
    void setIconTrueFalseInLabel(QLabel *label, bool ok);
    // Absolute path of the folder an archive is extracted to.
    static QString extractionFolderOf(const QString &archive);
    void reportMissingFile();

    Ui::FlashBasicWidget *m_ui;
    QString m_browseFolder;
    QFileSystemWatcher *m_watcher = nullptr;
    QMessageBox *m_reloadQuestion = nullptr;
    QSharedPointer<FlashFileManager> m_flashFile;
    FlashConfigurationPtr m_currentConfiguration;
    bool m_loading = false;
    // While the reload question is open, further notices of the same file
    // wait for its answer instead of stacking a second box.
    bool m_askingReload = false;
    // What the watched file looked like when it was loaded or last asked
    // about: one save often reports several changes, which ask once.
    QString m_seenState;
};
