#pragma once

#include "app/downloads/cachemanager.h"
#include "app/downloads/downloadmanager.h"
#include "app/services/passwordmanager.h"
#include "app/services/threadpool.h"
#include "core/runtime/loglevel.h"
#include "core/runtime/singleton.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QRunnable>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <functional>

class JsonObject;

// The client of the build repository server (the Artifactory REST interface):
// the user's credentials and their file ".artifactory", the download server and
// its address, the authentication request, the server configuration file, the
// build search, file and flash-file downloads with the resolution of build
// information files, and the cache status that the artifact download manager
// asks before it downloads.
//
// One instance per process (a second construction throws SingletonException);
// others reach it through Singleton<Artifactory>::instance().
//
// Threads: the program object constructs the client on the main thread and
// then moves it to a thread of its own, which only hosts it (launchSearch and
// cancelSearch arrive there as queued calls). Every other operation runs on
// the thread of its caller (main thread, hash manager, download workers, the
// search pool) and its blocking requests wait in a local event loop of that
// thread, so the caller needs an event dispatcher (any QThread does). The two
// download managers run threads of their own. The shared state (credentials,
// the current server, the error, the selections, the configuration) is
// guarded by one internal lock that is never held while a request runs; the
// lock of onAuthentificationFailed serialises refused credentials.
//
// Host look-ups (the download server, the query servers of a search) wait at
// most a bounded time, so an unreachable name server never holds the start-up
// for long; tests replace the resolver with setHostResolver().
//
// Credentials: the plain password the user types is kept in memory only and
// goes only to the address of the current download server (the one the user
// configured); the passwords the server issues are kept per address and, when
// saving is on, written to ".artifactory" (mode 0600, in the folder ".flasher",
// mode 0700). No password is ever logged.
class Artifactory final : public QObject, public CacheManager, public Singleton<Artifactory>
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Artifactory)

public:
    // Error numbers of the client; the others it uses (0, 14, 17) are those of
    // WyxErrorCode. None of these has a text in the exit-code table.
    enum ErrorNumber : int {
        ArtifactoryErrorUnknown = 60,
        ArtifactoryErrorAuthentication = 61,
        ArtifactoryErrorNetwork = 62,
        ArtifactoryErrorNotFound = 63,
        ArtifactoryErrorAccess = 64,
        ArtifactoryErrorCancelled = 65,
        ArtifactoryErrorTimeout = 66,
        ArtifactoryErrorProtocol = 68,
        ArtifactoryErrorMissingOption = 69,
        ArtifactoryErrorInvalidOption = 70,
        ArtifactoryErrorIntegrity = 71,
        ArtifactoryErrorOutput = 72
    };

    // One server entry of the configuration, or the custom entry of a download
    // server that the configuration does not list.
    struct ArtifactoryServer
    {
        QString name;
        QString url;               // the key of the server maps
        quint16 downloadLimit = 0; // download servers: 0 = no limit; others carry 1
        QString repo;              // query servers: the repository searched there
    };
    using ServerMap = QMap<QString, QSharedPointer<ArtifactoryServer>>;

    // The server configuration file's content (copies share the server entries).
    struct ConfigStruct
    {
        ConfigStruct();
        ConfigStruct(const ConfigStruct &other);
        ConfigStruct &operator=(const ConfigStruct &other);
        ~ConfigStruct();
        void clear();

        QString flashInfoProperty;
        QString repoProperty;
        QString ownerProperty;
        QStringList virtualRepositories;
        ServerMap downloadServers;
        ServerMap queryServers;
        QMap<QString, QVariant> branches;
        QMap<QString, QVariant> buildTypes;
        QMap<QString, QVariant> customProperties;
        QList<QPair<QString, QString>> resultsTable; // (column title, property)
    };

    // The outcome of one download.
    struct DownloadResponse
    {
        DownloadResponse(DownloadManager::DownloadStatus status, const QString &statusMessage,
                         DownloadManager::DownloadId id);
        // From the item's status, message and id; a null item gives 499, "" and 0.
        explicit DownloadResponse(const DownloadItemPtr &item);

        DownloadManager::DownloadStatus status;
        QString statusMessage;
        DownloadManager::DownloadId id;
    };

    // A flash file found on the server.
    struct ArtifactoryFlashFileInfo
    {
        ArtifactoryFlashFileInfo() = default;
        ArtifactoryFlashFileInfo(const QString &remoteFile, const QString &localFile,
                                 const QString &flashFileName, const QString &configuration);

        QString remoteFile;
        QString localFile;
        QString flashFileName; // inside an archive; empty for its default
        QString configuration; // empty for the flash file's default
    };

    // One build found by a search.
    struct BuildInfo
    {
        QString name;
        QVariant entry;                // the server's result entry as a variant map
        quint32 created = 0xFFFFFFFFu; // UTC seconds; all bits set when unknown
    };
    using BuildsList = QList<BuildInfo>;

    class Search;
    // Called once when a search ends, in the search thread; the search is
    // deleted right after it returns.
    using SearchCallback = void (*)(const Search *search, const BuildsList &results, bool success,
                                    bool cancelled, void *userData);

    // One asynchronous search, run by the client's one-thread search pool
    // (launchSearch) and deleted by it after its run or when taken back.
    class Search final : public QRunnable
    {
    public:
        Search(QVariant branch, QVariant buildType, QString customProperty, SearchCallback callback,
               void *userData);
        Search(QVariant branch, QVariant buildType, QString customProperty);
        ~Search() override;

        void run() override;
        void cancel() { cancelled.store(true); }

        QVariant branch;
        QVariant buildType;
        QString customProperty;
        BuildsList results;
        SearchCallback callback = nullptr;
        void *userData = nullptr;
        // Written by the client's thread, read by the search between steps.
        std::atomic<bool> cancelled{false};
    };

    // Answers the addresses of a host name (empty when it does not resolve).
    // Runs on a helper thread of its own; the caller waits a bounded time.
    using HostResolver = std::function<QList<QHostAddress>(const QString &host)>;

    // The key of the hardware list in build information files: "hardwares".
    static const QString mc_flash_info_property_name;
    // How deep build information files may name further build information files.
    static constexpr int ms_kMaxBuildInfoDepth = 8;
    // The longest wait of one setDownloadHost() for its three look-ups, and of
    // one query server's look-up in a search (milliseconds).
    static constexpr int ms_kDownloadHostLookupBudgetMs = 1000;
    static constexpr int ms_kSearchHostLookupBudgetMs = 3000;

    // Credentials file, two download managers, look-up of the download host.
    Artifactory();
    // Cancels and drains every download and the search pool. Call it from a
    // thread other than the client's own once that thread no longer delivers
    // events to the client (the program object joins it first).
    ~Artifactory() override;

    // Null restores the system resolver. Any thread.
    static void setHostResolver(HostResolver resolver);
    // Test hook for whole programs: the environment variable
    // BRIMWELL_HOST_LOOKUP set to "fail" makes every look-up of a name fail at
    // once (no name server is asked), "hang" makes none ever answer. Any other
    // value, or none, keeps the current resolver. Call it before the client
    // is created.
    static void applyHostLookupEnvironment();
    // The addresses of `host`, waiting at most `timeoutMs`; empty on a time-out.
    static QList<QHostAddress> lookupHost(const QString &host, int timeoutMs);

    // Trusted by the downloads of both managers created afterwards (a
    // deployment's private chain, or a test's own CA).
    void addCaCertificates(const QList<QSslCertificate> &certificates);

    DownloadManager *getDownloadManager() const { return m_artifactManager; }
    QSharedPointer<ArtifactoryServer> getDownloadServer() const;
    QHostAddress getDownloadIP() const;
    QString getDownloadHost() const;
    QString getUserName() const;
    void setUserName(const QString &user);
    void setPlainPassword(const QString &password);
    void setUserAndEncryptedPasswordSaveEnabled(bool enabled);
    void saveUserAndEncryptedPasswordsToSettings();
    void loadUserAndEncryptedPasswordsFromSettings();
    void clearPasswords();
    int error() const;
    QString errorString() const;
    // Not guarded: read it only while no getConfig() runs.
    const ConfigStruct &config() const { return m_configuration; }
    void setBoard(QString board);
    void setBuildVariant(QString variant);
    void setFlashFileType(QString type);
    void setDownloadsTimeouts(quint64 startTimeout, quint64 stallTimeout);
    // Emits stopAllDownload(); cancels nothing itself.
    bool cancelAllDownload();
    void setUserDownloadCountLimit(quint8 limit);
    void setServerDownloadCountLimit(quint8 limit);
    void setDownloadHost(const QString &url);

    DownloadManager::DownloadStatus
    checkServerAuthentication(const QString &serverUrl, const QHostAddress &address,
                              const QString &user, const QString &password, bool logError);
    DownloadManager::DownloadStatus checkServerAuthentication(const QString &serverUrl,
                                                              const QHostAddress &address,
                                                              const QString &user, bool logError);
    DownloadManager::DownloadStatus checkDownloadServerAuthentication(const QString &user,
                                                                      bool logError);
    DownloadManager::DownloadStatus
    checkDownloadServerAuthentication(const QString &user, const QString &password, bool logError);
    DownloadManager::DownloadStatus checkDefaultAuthentication();
    QString getHostPassword(const QUrl &url, const QHostAddress &address);
    QString getDownloadPassword();

    // Joins a server URL and a path: scheme and authority of `base`, its path,
    // "/" and the path (and query) of `path`; runs of "/" become one.
    static QString getDownloadUrl(const QString &base, const QString &path);
    QString getDownloadUrl(const QString &path) const;
    bool setErrorFromDownloadStatus(DownloadManager::DownloadStatus status, const QString &message,
                                    bool log);

    // --- Downloads and the resolution of flash files ---------------------------
    // The local cache path of a server URL under the download folder. False
    // (and an empty path) when the URL's path leaves the download folder.
    bool computeLocalPath(QString url, QString &localPath) const;
    DownloadResponse downloadSingleFile(const QString &path, QString &localPath,
                                        DownloadManager::DownloadBehavior behavior,
                                        bool authenticate, bool release, bool priority,
                                        const LOGLEVEL &logLevel);
    DownloadResponse downloadFlashFile(const QString &path, QString &localPath,
                                       DownloadManager::DownloadBehavior behavior,
                                       bool authenticate);
    DownloadManager::DownloadId downloadFlashFileAsync(const QString &path, QString &localPath,
                                                       DownloadManager::DownloadBehavior behavior,
                                                       bool authenticate);
    bool getFlashFile(const QString &path, const QString &flashFileName,
                      const QString &configuration, ArtifactoryFlashFileInfo &info,
                      bool authenticate, DownloadManager::DownloadBehavior behavior);
    bool getFlashFileListFromJSon(const QString &remotePath, const QString &localPath,
                                  ArtifactoryFlashFileInfo &info, bool authenticate,
                                  DownloadManager::DownloadBehavior behavior);

    // --- Cache status (CacheManager) -------------------------------------------
    bool isDownloaded(const QString &url, QString &localPath) override;
    CacheStatus getCacheStatus(const QString &url, bool authenticate, QString &localPath) override;
    bool getCacheStatusAsync(const QString &url, bool authenticate,
                             CacheManager::CacheStatus &status, QString *localPath);

    // --- Server configuration and build search ---------------------------------
    ConfigStruct getConfig(bool selectNearest);
    bool getBuilds(QVariant branch, QVariant buildType, QString customProperty, BuildsList &results,
                   bool &cancel);
    bool getBuilds(QVariant branch, QVariant buildType, QString customProperty,
                   BuildsList &results);
    // The same with a flag another thread may set while the search runs.
    bool getBuilds(QVariant branch, QVariant buildType, QString customProperty, BuildsList &results,
                   const std::atomic<bool> &cancel);
    // Each "name=value" term is percent-encoded per name and per value.
    bool computeArtifactorySearchQuery(QString serverUrl, QString repository, QVariant branch,
                                       QVariant buildType, QString customProperty, QString &query);

public slots:
    void launchSearch(Artifactory::Search *search);
    // True when the search was still waiting and has been taken back (and
    // deleted): its callback will never run, so the caller reports it itself.
    bool cancelSearch(Artifactory::Search *search);
    void selectNearestLocalServer();
    // Called directly from a download's worker thread when the server refused
    // its credentials.
    void onAuthentificationFailed(DownloadItemPtr item, QString *user, QString *password,
                                  bool *cancel);

signals:
    void stopAllDownload();
    void downloadServerSelected(QString url);
    void cacheStatusChanged();
    void authentificationFailed(DownloadItemPtr item, QString *user, QString *password,
                                bool *cancel);

private slots:
    bool getRemoteFlashFileFromBuildInfoJsonData(JsonObject &buildInfo, QStringList &flashFiles);

private:
    bool getFlashFileAtDepth(const QString &path, const QString &flashFileName,
                             const QString &configuration, ArtifactoryFlashFileInfo &info,
                             bool authenticate, DownloadManager::DownloadBehavior behavior,
                             int depth);
    bool resolveBuildInfo(const QString &remotePath, const QString &localPath,
                          ArtifactoryFlashFileInfo &info, bool authenticate,
                          DownloadManager::DownloadBehavior behavior, int depth);
    void setError(int code, const QString &text);
    void applyDownloadLimits(bool userChanged);
    // The credentials to send to the current download server.
    void downloadCredentials(bool authenticate, QString &user, QString &password);
    // Waits in a local event loop until the item is finished or gone.
    static void waitForItem(const DownloadItemPtr &item);
    // The hash of a local file, waiting a bounded time; false when it cannot
    // be had (a folder, an ignored file, one being downloaded, or gone).
    static bool waitForLocalHash(const QString &path, QString &md5, QString &sha1);
    static QString downloadFolder();
    // Keeps ".flasher" private (0700) and makes the credentials file 0600.
    static void protectCredentialsFile(bool createFolder);

    // Guards every field below that more than one thread touches.
    mutable QMutex m_stateMutex;
    QString m_userName;
    PasswordManager m_passwords;
    bool m_saveCredentials = true;
    QUrl m_downloadUrl;
    QHostAddress m_downloadIp;
    QSharedPointer<ArtifactoryServer> m_downloadServer;
    int m_errorCode = 0;
    QString m_errorText;
    QString m_board;
    QString m_buildVariant;
    QString m_flashFileType;
    ConfigStruct m_configuration;
    QMutex m_authenticationMutex;
    DownloadManager *m_artifactManager = nullptr;
    DownloadManager *m_queryManager = nullptr;
    quint8 m_userDownloadLimit = 1;
    quint8 m_serverDownloadLimit = 0;
    ThreadPool m_searchPool;
    QMutex m_searchMutex;
    qint64 m_searchPriority = 9223372036854775807LL;
    // Set first thing in the destructor.
    std::atomic<bool> m_shuttingDown{false};
};

Q_DECLARE_METATYPE(Artifactory::Search *)
Q_DECLARE_METATYPE(const Artifactory::Search *)
Q_DECLARE_METATYPE(Artifactory::BuildsList)
