#pragma once

#include "app/downloads/downloadmanager.h"
#include "app/repository/artifactory.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "gui/widgets/flashtab.h"

#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class DialogXml;
class DownloadDialog;
class QDialog;
class QMessageBox;

namespace Ui {
class ArtifactoryWidget;
}

// The build browser page. The main window creates it with its form and
// listens to flashFileChanged, but keeps the page hidden and out of its page
// list. The page signs the user in to the build repository server, searches
// builds, reads a build's information file into the hardware, variant and
// flash-file boxes, downloads, unpacks and loads the chosen flash file.
//
// The constructor builds the form and both dialogs but does not reach the
// repository client; every operation that needs it finds it through
// Singleton<Artifactory>::instance() and does nothing when there is none.
//
// GUI thread only. Searches run on the client's search pool and come back
// through a queued call tagged with a token, so a completion of a superseded
// search, or one for a page that is gone, is dropped; the page never touches a
// search object the pool may already have freed. The download manager's cache
// questions and the client's credential request arrive as blocking queued calls;
// while the page signs out or quits they are answered Cancel without a box, so
// a download waiting on one can end while the page waits for the downloads.
class ArtifactoryWidget : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    explicit ArtifactoryWidget(QWidget *parent = nullptr);
    ~ArtifactoryWidget() override;

    FlashConfigurationPtr getCurrentFlashFile() const override;
    QString getCurrentFlashFileId() const override;
    bool mainWindowAboutToQuit() override;
    void mainWindowQuit() override;

    // The text shown in the password field for "sign in with the stored
    // password"; what decides is whether the field still holds the pre-fill,
    // not its text.
    static const QString ms_kStoredPasswordText;

    // Shell wildcards ("*", "?", "[...]", "\" escaping), matched against the
    // whole text, case-insensitively; "*" crosses any character, "/" included.
    static bool wildcardMatches(const QString &pattern, const QString &text);
    // "<file>[:<entry>[:<configuration>]]" relative to the folder of the
    // current build's information file on the current download server.
    // False (ERROR line, `info` unchanged) for four or more parts, and for a
    // file or entry that would leave the build's folder (".." segments, a
    // leading "/").
    bool parseFlashFileValueFromJSON(const QString &value,
                                     Artifactory::ArtifactoryFlashFileInfo &info) const;
    // The build's folder on the current download server, in the web browser.
    QUrl getBuildBrowseUrl() const;

    // The folder that stands in for "explorer.exe /select,": tests see what
    // would open.
    using FolderOpener = std::function<void(const QString &folder)>;
    static void setFolderOpener(FolderOpener opener);

signals:
    void flashFileChanged(bool valid);

public slots:
    bool init();
    bool initClient();
    bool loadArtifactoryConfig();
    void setAuthenticationUI(bool signIn);
    void onLogout();
    void onAuthenticationError();
    void onAuthentificationFailed(DownloadItemPtr item, QString *user, QString *password,
                                  bool *cancelled);
    void refreshDownloadServerInUI();
    void onChangeDownloadServer();
    void onLinkActivated(const QString &link);
    void showWaitStatus(const QString &text, bool showStop);
    void hideWaitStatus();
    void setAllWidgetEnabled(bool enabled);
    void setConfigurationEnabled(bool enabled);
    void setFlashFileVisible(bool visible);

    // Search and selection.
    void getBuildsFromArtifactory();
    void onSearchDone(const Artifactory::Search *search, Artifactory::BuildsList builds, bool ok,
                      bool cancelled, quint64 token);
    void stopSearch();
    void showBuildDetailsClicked(bool checked);
    void setBuildInfoDialogHided();
    void clearBuilds();
    void clearHardwares();
    void setBuildSelectorEnabled(bool enabled);
    void setBuildComboBoxesEnabled(bool enabled);

    // Flash file and configuration.
    bool getSelectedFlashFile(QList<Artifactory::ArtifactoryFlashFileInfo> &out);
    bool getFlashFileListFromVariant(const QVariant &value,
                                     QList<Artifactory::ArtifactoryFlashFileInfo> &out);
    void loadConfigurations();
    void setFlashFileEnabled(bool enabled);
    void clearConfigurations();
    void clearFlashFiles();
    void clearFlashFileTypes();
    void clearVariants();

    // Download, unpacking and loading.
    void startDownload();
    void onDownloadAskOutToDate(DownloadManager::DownloadActionAnswer *answer, DownloadItem *item,
                                bool several);
    void onDownloadAskInCache(DownloadManager::DownloadActionAnswer *answer, DownloadItem *item,
                              bool several);
    void onDownloadAskUpToDate(DownloadManager::DownloadActionAnswer *answer, DownloadItem *item,
                               bool several);
    void do_updateProgressBar(quint64 received, quint64 total, quint64 finished, quint64 count);
    void onDownloadWaiting(DownloadManager::DownloadId id);
    void onFlashFileDownloaded(DownloadManager::DownloadId id);
    void onDownloadWidgetVisibilityChanged(bool visible);
    void unzipSelectedFlashFile();
    void do_flashArchiveUnzipped(const QString &archive);
    bool loadFlashFile(const Artifactory::ArtifactoryFlashFileInfo &info);
    void updateCacheStatus();

private slots:
    void on_pushButton_login_clicked();
    void on_lineEditCustomProp_textChanged(const QString &text);
    void on_lineEditPassword_textEdited(const QString &text);
    void on_pushButtonSearch_clicked();
    void on_comboBuilds_currentIndexChanged(int row);
    void on_comboBoxHardwares_currentIndexChanged(int row);
    void on_kToolButtonBranchInfo_clicked();
    void on_kToolButtonBrowseArtifactoryBuildRepo_clicked();
    void on_comboBoxBuildVariant_currentIndexChanged(int row);
    void on_comboBoxFlashFileType_currentIndexChanged(int row);
    void on_comboBoxXmlFlashFile_currentIndexChanged(int row);
    void on_comboBoxConfiguration_currentIndexChanged(int row);
    void on_toolButton_FlashGroups_clicked();
    void on_toolButton_reloadFlashFile_clicked();
    void on_toolButton_openFolder_clicked();
    void finishLogout();

private:
    static void onSearchDone(const Artifactory::Search *search,
                             const QList<Artifactory::BuildInfo> &builds, bool ok, bool cancelled,
                             void *user);
    void askCacheQuestion(DownloadManager::DownloadActionAnswer *answer, DownloadItem *item,
                          bool several, const QString &state, bool defaultYes);
    // Cancels the download manager's work and waits, events processed, until
    // its downloads have ended; false when they did not within the budget.
    bool cancelAndWaitForDownloads(int budgetMs);
    // Withdraws the current search: the pool drops it, or its completion will
    // be ignored. True when it had not started (it will never report).
    bool withdrawSearch();
    QString downloadServerAddressText() const;
    QString folderOfArchive(const QString &archive) const;
    static Artifactory *client();

    Ui::ArtifactoryWidget *ui;
    QSharedPointer<FlashFileManager> flashFileManager;
    FlashConfigurationPtr currentConfiguration;
    DialogXml *buildDetailsViewer = nullptr;
    DownloadDialog *downloadDialog = nullptr;
    DownloadManager::DownloadId currentDownloadId = 0;
    bool clientInitialized = false;
    Artifactory::Search *currentSearch = nullptr;
    quint64 m_searchToken = 0;
    // Set by the stored-credential pre-fill, cleared by any edit of the field.
    bool m_storedPasswordShown = false;
    // The manager whose signals are connected; connected once per manager.
    QPointer<DownloadManager> m_connectedManager;
    // While set, cache and credential questions are answered Cancel at once.
    bool m_closing = false;
    QList<QPointer<QMessageBox>> m_openQuestions;
    QList<QPointer<QDialog>> m_openLogins;

    // Answers every cache question Cancel and rejects every login form still
    // open below the current call; false when none was open.
    bool closeOpenBoxes();
};
