#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

class FileBrowserDelegate;
class QModelIndex;
class QShowEvent;
class QStandardItemModel;
class QStyleOptionViewItem;
class Ui_AppOptions;

// The options dialog of brimwell, run modally by the main window.
//
// Opening reloads the option file (ToolConst::Init, which also writes the
// default of every missing key) and shows it on four tabs; OK saves every
// mapped option and reloads; Restore puts the defaults back and saves at once
// (a later Cancel does not undo it); the two Delete buttons empty their folder
// at once. The option file is read through a fresh IniFileSnapshot each time
// and written through IniFileWriter, as the option store does, so a failed
// write keeps the old file and says so; the tool table goes to
// ExternalToolManager and its tools file.
//
// GUI thread only. The values it changes are read by the engine and the flash
// threads through FMConst's guarded values.
class AppOptions : public QDialog
{
    Q_OBJECT

public:
    explicit AppOptions(QWidget *parent = nullptr);
    ~AppOptions() override;

public slots:
    void accept() override;

signals:
    void showDocumentation();
    // For listeners; never emitted here.
    void overrideGpFlag(bool enabled, QString flag);

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_deleteCacheDir_clicked();
    void on_deleteDownloadDir_clicked();
    void on_changeCacheDir_clicked();
    void on_changeDownloadDir_clicked();
    void on_buttonRestore_clicked();
    void on_browseFlashLogDirectory_clicked();
    void on_checkFlashLogResultXML_clicked();
    void on_checkFlashLogResultJSon_clicked();
    void on_pushButton_browse_usbmap_clicked();
    void onAddTool();
    void onRemoveTool();
    void onChangeCommandTemplateDir();

private:
    void loadAllOptions();
    void saveAllOptions();
    void restoreAllOptions();
    // The Ethernet range and the log files' settings as they stand now.
    void showIpRange();
    void showLogFiles();
    // The folder chooser of the four folder buttons: opens in `startFolder`
    // (the last folder chosen when empty) and returns the absolute path of
    // the folder chosen, which becomes the last one, or an empty text when
    // the user cancels.
    QString selectDir(const QString &title, QString startFolder);
    // selectDir() from the field's folder; a chosen folder goes into the field.
    void changeFolderOf(QLineEdit *field, const QString &title);

    void fillToolTable();
    void commitToolTable();
    void resetToolTable();
    void appendToolRow(const QString &id, const QString &path);
    // Empties `folder` at once unless it is one whose loss would be ruinous.
    void emptyFolder(const QString &folder, const QString &succeeded, const QString &failed);

    Ui_AppOptions *ui;
    QString m_lastFolder;
    QStandardItemModel *m_toolsModel;
    FileBrowserDelegate *m_toolsDelegate;
};

// The tool table's painting rule, handed to its delegate: an empty path is
// struck out, a path that is no program is red and bold, and a working user
// tool that reuses a built-in command id (it never becomes a command kind) is
// amber.
void setExternalToolStyle(QStyleOptionViewItem *option, const QModelIndex &index);

// Why `folder` must not be emptied by a Delete button, or an empty text when
// it may: an empty or relative path (it would name the program's working
// folder), the root and the home folder.
QString refusedCleanUpReason(const QString &folder);
