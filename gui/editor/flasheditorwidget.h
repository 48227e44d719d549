#pragma once

#include "core/flashfile/flashconfiguration.h"
#include "gui/widgets/flashtab.h"

#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <functional>

class FlashCommandItemModel;
class FlashConfigurationItemModel;
class FlashFileManager;
class FlashParameterItemModel;
class ParameterEditor;
class QIODevice;
namespace Ui {
class FlashEditorWidget;
}

// The "Flash editor" page: one flash file in memory, its configurations,
// parameters and commands shown through the editor models, the file
// operations and the session kept across runs.
//
// Registration: the page keeps a clone of the current configuration, made
// each time it is registered and the configuration passes its check; that
// clone is what the window flashes while the page is current. Every user
// edit marks the content modified and registers again (so a flash never
// runs something the page shows differently), while the page's own content
// changes (loading, resetting, clearing) are suspended from that rule.
// Clones are never changed after they are made, and the page never deletes
// a command: what a running flash holds stays whole whatever the page does.
//
// Saves go through QSaveFile, so a failed save leaves the destination as
// it was. The session file ".editor" in the configuration cache folder
// carries unsaved content to the next run when "AutoReloadEditorTabSettings"
// is on.
//
// GUI thread only; dialogs are modal and file operations synchronous.
class FlashEditorWidget : public QWidget, public FlashTab
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashEditorWidget)

public:
    // Writes a flash file as JSON to an open device, paths relative to
    // `folder`; false (with the reason) when it cannot.
    using JsonWriter = std::function<bool(const FlashFileManager &file, const QString &folder,
                                          QIODevice &device, QString *error)>;

    // Builds the page and fills it: the session, else the last user file,
    // else the default flash file.
    explicit FlashEditorWidget(QWidget *parent = nullptr);
    ~FlashEditorWidget() override;

    // FlashTab: the registered clone (null when nothing is registered) and
    // the page's identity: "<name>[*] [<configuration>]", null when nothing
    // is registered.
    FlashConfigurationPtr getCurrentFlashFile() const override;
    QString getCurrentFlashFileId() const override;
    // May ask to save the file or the session; false keeps the window open.
    bool mainWindowAboutToQuit() override;
    // Writes the session file when "AutoReloadEditorTabSettings" is on.
    void mainWindowQuit() override;

    // Replaces the content by the file (boxes unless `silent`); on failure
    // the page keeps what it had. Registers nothing and leaves the file
    // path, the name shown and the modified mark alone.
    bool loadFile(const QString &path, bool silent);
    // Writes the content as JSON; false with nothing to save, or after
    // logging (and unless `silent`, showing) why it failed.
    bool saveFile(const QString &path, bool silent);

    QString userTemplatesFolder() const { return m_userTemplatesFolder; }
    // The file under edit (null after "Clear"). For the editing dialogs and
    // tests; changes made through it reach the views after a refill.
    QSharedPointer<FlashFileManager> flashFile() const { return m_flashFile; }
    bool isModified() const { return m_modified; }
    bool isUserFile() const { return m_userFile; }
    QString filePath() const { return m_filePath; }
    static QString sessionFilePath();

    // Tests replace the writer to make a save fail after the file was
    // opened; an empty writer restores FlashFileManager::toJson.
    static void setJsonWriter(JsonWriter writer);

public slots:
    // The template list and folder (filled by the template support).
    void onTemplateChanged();
    void setUserTemplatesFolder(const QString &folder);
    // Checks the current configuration and registers a clone of it, or
    // nothing; emits flashFileChanged with the outcome. The window calls it
    // on every switch to the page.
    void onRegisterConfiguration();
    // Called by name once the window exists.
    void init();

signals:
    // At the end of every registration: whether a configuration is registered.
    void flashFileChanged(bool valid);

private slots:
    void onAddConfiguration();
    void onRemoveConfiguration();
    void onMakeConfigurationDefault();
    void onStartStateChange(int index);
    void onAddParameter();
    void onRemoveParameter();
    void onEditParameter();
    void onAddCommand();
    void onAddTemplateCommand();
    void onRemoveCommand();
    void onEditCommand();
    void onCommandUp();
    void onCommandDown();
    void onLoadFile();
    bool onSaveFile();
    void onResetFile();
    void onClear();
    void onResetDefault();
    void onAutoRegisterConfiguration();
    void onAutoRegisterConfigurationEnabled(bool enabled);
    void onConfigurationChange();
    void updateUiState();
    void setAdvancedUi(bool advanced);
    void onChangeFlashGroups();

private:
    FlashConfigurationPtr currentConfiguration() const;
    // Hands the file to the three models.
    void setModelsSource();
    void selectConfiguration(const FlashConfigurationPtr &configuration);
    // The first thing the page shows (last step of construction).
    void restoreContent();
    // A user file became the content: path, folder, name shown, options.
    void adoptUserFile(const QString &path);
    // The default flash file or, null, a cleared page: no user file, nothing
    // modified; registers what it shows.
    void showUnsavedContent(const QSharedPointer<FlashFileManager> &file);
    void moveCommands(bool up);
    // The parameter dialog around `editor`, which goes with the dialog in
    // every case. OK stores the definition in the file (added, or replacing
    // the one of its key) and gives every configuration that selects one of
    // its options that option as its value (one that selects none keeps what
    // it had), then counts as an edit; Cancel touches nothing.
    void runAddOrEditParameterUi(ParameterEditor *editor);
    // Drops the page's reference after the current event.
    void releaseLater(FlashConfigurationPtr configuration);

    Ui::FlashEditorWidget *ui;
    FlashParameterItemModel *m_parameterModel;
    FlashCommandItemModel *m_commandModel;
    FlashConfigurationItemModel *m_configurationModel;
    QSharedPointer<FlashFileManager> m_flashFile;
    FlashConfigurationPtr m_registeredConfiguration;
    QString m_filePath;
    QString m_lastFolder;
    QString m_userTemplatesFolder;
    QString m_displayName;
    QFileSystemWatcher m_templatesWatcher;
    QMetaObject::Connection m_commandDoubleClick;
    bool m_autoRegisterSuspended = false;
    bool m_userFile = false;
    bool m_modified = false;
};

// Row order of model indexes, for sorting selections.
bool lessModelIndex(const QModelIndex &a, const QModelIndex &b);
bool greaterModelIndex(const QModelIndex &a, const QModelIndex &b);
