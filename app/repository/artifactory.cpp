/*
 * Chooses the artifact server to download from, manages the credentials for it and turns download
 * results into the program's error codes. Construction builds one download manager for artifacts
 * and one for queries, reads saved credentials and selects the default server, whose address is
 * looked up on a separate thread under a time budget. An authentication check fetches an encrypted
 * password through the query manager, stores it per server address and saves it; password requests
 * and refused downloads both lead back to that check. User name, passwords, selected server,
 * limits and last error share m_stateMutex, which is released before network waits and before
 * calls that take it themselves.
 */
#include "app/repository/artifactory.h"

#include "app/settings/toolconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Registered before main(), so that searches and their results travel through
// queued calls and signals.
const bool msc_registerArtifactorySearchPtr =
    qRegisterMetaType<Artifactory::Search *>("Artifactory::Search*") > 0;
const bool msc_registerConstArtifactorySearchPtr =
    qRegisterMetaType<const Artifactory::Search *>("const Artifactory::Search*") > 0;
const bool msc_registerArtifactoryBuildsListPtr =
    qRegisterMetaType<Artifactory::BuildsList>("Artifactory::BuildsList") > 0;

void logLine(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// --- Host look-ups ------------------------------------------------------------

// The system resolver, without any of the toolkit's process-wide state, so that
// a look-up that outlives its caller (and even the program's shut-down) never
// touches a destroyed object.
QList<QHostAddress> systemResolve(const QByteArray &aceHost)
{
    QList<QHostAddress> addresses;
    if (aceHost.isEmpty())
        return addresses;
    // getaddrinfo requires the unused hint fields to be zero, which the empty braces ensure.
    addrinfo hints{};
    // Both IPv4 and IPv6 are accepted. Naming one socket type keeps the resolver from returning
    // the same address once per type, and AI_ADDRCONFIG leaves out address families this machine
    // has no address for.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *result = nullptr;
    int rc = ::getaddrinfo(aceHost.constData(), nullptr, &hints, &result);
    // A resolver that rejects AI_ADDRCONFIG gets a second chance without it, at the price of
    // possibly returning a family the machine cannot use.
    if (rc == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        rc = ::getaddrinfo(aceHost.constData(), nullptr, &hints, &result);
    }
    // After a failure there is no result list to free; the caller sees the same empty list as for
    // a host without usable addresses.
    if (rc != 0)
        return addresses;
    for (const addrinfo *node = result; node; node = node->ai_next) {
        if (node->ai_family != AF_INET && node->ai_family != AF_INET6)
            continue;
        const QHostAddress address(node->ai_addr);
        // The resolver's order is kept, because setDownloadHost takes the first address.
        // Duplicates are dropped.
        if (!address.isNull() && !addresses.contains(address))
            addresses.append(address);
    }
    ::freeaddrinfo(result);
    return addresses;
}

// Holds the replacement for the system resolver. An empty function means that systemResolve does
// the work.
struct ResolverSlot
{
    std::mutex lock;
    Artifactory::HostResolver resolver;
};

ResolverSlot &resolverSlot()
{
    // Built on first use, which C++ makes thread-safe, so the slot can be used whatever the order
    // of static initialisation.
    static ResolverSlot slot;
    return slot;
}

// What the look-up thread hands back; shared, so that a caller that stopped
// waiting leaves it to the thread. The thread touches nothing else.
struct LookupResult
{
    // Guards finished and addresses. The look-up thread writes both under it, and a caller copies
    // them under it.
    std::mutex lock;
    std::condition_variable done;
    // The condition that waiters test, so a wake-up without a result, or a result that arrives
    // before the wait begins, is handled correctly.
    bool finished = false;
    QList<QHostAddress> addresses;
};

// The look-ups still running, per host. One that a caller gave up waiting for
// is not waited for again while it runs: the name server has not answered, and
// a second wait would only add to the start-up (the option parser selects the
// download host again right after the client made its first selection).
struct PendingLookup
{
    std::shared_ptr<LookupResult> result;
    // Set by lookupHost when its wait times out, under the lock of PendingLookups and not that of
    // the result.
    bool gaveUp = false;
};

struct PendingLookups
{
    // Guards the table and the gaveUp flags. Where both locks are needed, this one is taken first
    // and the result's lock second; the reverse order could deadlock.
    std::mutex lock;
    // Keyed by the host text exactly as the caller passed it, so two spellings of one host count
    // as two look-ups.
    QHash<QString, PendingLookup> byHost;
};

PendingLookups &pendingLookups()
{
    static PendingLookups pending;
    return pending;
}

// A host name or an address: what may safely be handed to ping (no option
// text, no blanks, nothing a program would read as something else).
bool isHostNameOrAddress(const QString &host)
{
    if (host.isEmpty())
        return false;
    // Numeric addresses are accepted here because the pattern below has no colon and would refuse
    // IPv6.
    if (!QHostAddress(host).isNull())
        return true;
    // The look-ahead caps the whole name at 253 characters. Each label has 1 to 63 (one, up to 61,
    // one) and must begin and end with a letter, digit or underscore. So "srv-1.lab" passes, while
    // "-c" fails on its first character and cannot be taken for an option.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?"
                       "(?:\\.[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)*\\.?$"));
    return name.match(host).hasMatch();
}

QString credentialsFolder()
{
    return QFileInfo(ToolConst::artifactorySettingsFile).absolutePath();
}

} // namespace

const QString Artifactory::mc_flash_info_property_name = QStringLiteral("hardwares");

// --- Value types ------------------------------------------------------------------

Artifactory::ConfigStruct::ConfigStruct() = default;
Artifactory::ConfigStruct::ConfigStruct(const ConfigStruct &other) = default;
Artifactory::ConfigStruct &
Artifactory::ConfigStruct::operator=(const ConfigStruct &other) = default;
Artifactory::ConfigStruct::~ConfigStruct() = default;

// Empties the whole configuration in place. A server entry still selected as m_downloadServer
// survives, because that member holds its own shared pointer.
void Artifactory::ConfigStruct::clear()
{
    flashInfoProperty.clear();
    repoProperty.clear();
    ownerProperty.clear();
    virtualRepositories.clear();
    downloadServers.clear();
    queryServers.clear();
    branches.clear();
    buildTypes.clear();
    customProperties.clear();
    resultsTable.clear();
}

Artifactory::DownloadResponse::DownloadResponse(DownloadManager::DownloadStatus status_,
                                                const QString &statusMessage_,
                                                DownloadManager::DownloadId id_)
    : status(status_)
    , statusMessage(statusMessage_)
    , id(id_)
{}

// Takes a snapshot of an item that may already be gone. In that case the response keeps
// UnhandledError, an empty message and id 0.
Artifactory::DownloadResponse::DownloadResponse(const DownloadItemPtr &item)
    : status(DownloadManager::UnhandledError)
    , id(0)
{
    if (DownloadItem *live = item.data()) {
        status = live->getStatus();
        statusMessage = live->getStatusMessage();
        id = live->getId();
    }
}

Artifactory::ArtifactoryFlashFileInfo::ArtifactoryFlashFileInfo(const QString &remoteFile_,
                                                                const QString &localFile_,
                                                                const QString &flashFileName_,
                                                                const QString &configuration_)
    : remoteFile(remoteFile_)
    , localFile(localFile_)
    , flashFileName(flashFileName_)
    , configuration(configuration_)
{}

// --- Start-up and shut-down -------------------------------------------------------

Artifactory::Artifactory()
{
    Q_UNUSED(msc_registerArtifactorySearchPtr);
    Q_UNUSED(msc_registerConstArtifactorySearchPtr);
    Q_UNUSED(msc_registerArtifactoryBuildsListPtr);

    const QString defaultUrl = ToolConst::artifactoryDownloadUrl_;
    // A first entry must exist before setDownloadHost runs below: when the URL is not in the
    // configuration, that method copies the name of the current entry into the new one.
    m_downloadServer = QSharedPointer<ArtifactoryServer>::create();
    m_downloadServer->name = QUrl(defaultUrl).host();
    m_downloadServer->url = defaultUrl;
    m_downloadServer->downloadLimit = 1;

    // The artifact manager first: the first manager built answers the hash
    // manager's "is this file being downloaded?".
    m_artifactManager = new DownloadManager(1);
    m_queryManager = new DownloadManager(0);

    if (QFileInfo::exists(ToolConst::artifactorySettingsFile)) {
        // Permissions are narrowed before the secrets are read. Passing false means that a missing
        // folder or file is not created just by starting the program.
        protectCredentialsFile(false);
        loadUserAndEncryptedPasswordsFromSettings();
    }
    setError(0, QString());
    m_artifactManager->setCacheManager(this);
    // Needs the artifact manager to exist, since the limit is passed on to it at once.
    setUserDownloadCountLimit(ToolConst::parallelDownloads_.load());
    m_artifactManager->setObjectName(QStringLiteral("D"));
    m_queryManager->setObjectName(QStringLiteral("P"));
    // One thread means that searches run one after another, in the background.
    m_searchPool.setMaxThreadCount(1);
    // Blocks the constructor while the host name is looked up, at most for about the look-up
    // budget. An unanswered look-up still leaves the server selected, only without an address.
    setDownloadHost(ToolConst::artifactoryDownloadUrl_);
}

Artifactory::~Artifactory()
{
    // A running search counts itself cancelled and refused credentials are no
    // longer retried, so nothing starts new requests on the managers below.
    m_shuttingDown.store(true);
    // Searches still queued never start.
    m_searchPool.removeAll();
    // Downloads are cancelled before the wait below, so that a search blocked on one of them does
    // not hold up the shut-down until the transfer ends by itself.
    m_artifactManager->cancelAllDownloads();
    m_queryManager->cancelAllDownloads();
    // The running search releases its downloads on the query manager, so it
    // must have ended before the managers go.
    m_searchPool.waitForFinish();
    delete m_artifactManager;
    m_artifactManager = nullptr;
    delete m_queryManager;
    m_queryManager = nullptr;
    qDebug() << "destructor Artifactory OK";
}

// --- Host look-ups ------------------------------------------------------------------

void Artifactory::setHostResolver(HostResolver resolver)
{
    // Look-ups already running keep the copy they started with; the new resolver serves later
    // ones. An empty function brings the system resolver back.
    ResolverSlot &slot = resolverSlot();
    std::lock_guard<std::mutex> locker(slot.lock);
    slot.resolver = std::move(resolver);
}

// Replaces the resolver to imitate a failing or silent name server; other values of the variable
// change nothing. It has to run before an Artifactory is constructed to affect the first server
// selection, because the constructor already performs a look-up. Numeric addresses are not
// affected, as lookupHost answers them without a resolver.
void Artifactory::applyHostLookupEnvironment()
{
    const QString mode = qEnvironmentVariable("BRIMWELL_HOST_LOOKUP");
    if (mode == QLatin1String("fail")) {
        setHostResolver([](const QString &) { return QList<QHostAddress>(); });
    } else if (mode == QLatin1String("hang")) {
        // The look-up thread is detached and blocks until the process ends,
        // which is what a name server that never answers looks like.
        setHostResolver([](const QString &) {
            // Never destroyed: a blocked thread still holds them at exit.
            static auto *never = new std::mutex;
            static auto *wake = new std::condition_variable;
            std::unique_lock<std::mutex> locker(*never);
            // The predicate is never true, so even a spurious wake-up goes back to waiting.
            // Waiting releases the mutex, so several look-ups can block here at the same time.
            wake->wait(locker, [] { return false; });
            return QList<QHostAddress>();
        });
    }
}

// Returns the addresses of a host, or an empty list on failure, time-out or when no time is left.
// It joins a look-up already running for the host or starts one, then waits no longer than
// timeoutMs. Answers are not cached: a completed entry leaves the table and the next call asks
// again.
QList<QHostAddress> Artifactory::lookupHost(const QString &host, int timeoutMs)
{
    if (host.isEmpty() || timeoutMs <= 0)
        return {};
    const QHostAddress literal(host);
    if (!literal.isNull())
        return {literal};

    PendingLookups &pending = pendingLookups();
    std::shared_ptr<LookupResult> result;
    {
        // Held from the search of the table to the insertion below, so two callers asking for the
        // same host cannot both start a thread.
        std::lock_guard<std::mutex> locker(pending.lock);
        const auto it = pending.byHost.constFind(host);
        if (it != pending.byHost.constEnd()) {
            bool finished;
            {
                std::lock_guard<std::mutex> resultLocker(it->result->lock);
                finished = it->result->finished;
            }
            // An earlier caller already waited in vain and the thread is still blocked, so this
            // call returns at once instead of spending its own time-out.
            if (!finished && it->gaveUp) {
                qDebug() << "Address lookup of" << host << "still unanswered";
                return {};
            }
            // An unfinished look-up that nobody gave up on is shared with the caller already
            // waiting. A finished one is a late answer left behind after a time-out; it is dropped
            // unread and a fresh look-up starts below.
            if (!finished)
                result = it->result;
            else
                pending.byHost.remove(host);
        }
        if (!result) {
            // Copied out under the slot's lock, so the look-up itself runs without that lock and
            // setHostResolver never has to wait for a slow resolver.
            HostResolver resolver;
            {
                ResolverSlot &slot = resolverSlot();
                std::lock_guard<std::mutex> slotLocker(slot.lock);
                resolver = slot.resolver;
            }
            // The system resolver needs the ASCII form of an international name. A name that
            // cannot be converted gives an empty array, for which systemResolve returns no
            // address. A replacement resolver gets the original text.
            const QByteArray ace = QUrl::toAce(host);
            result = std::make_shared<LookupResult>();
            // The look-up runs on a thread of its own so that the caller can
            // stop waiting; the system's resolver may block far longer than
            // start-up may.
            try {
                std::thread([result, resolver, host, ace] {
                    // The resolver runs before the lock is taken. If the lock were held here, a
                    // waiting caller could not get it back when its time is up and would be stuck
                    // as long as the resolver.
                    QList<QHostAddress> addresses = resolver ? resolver(host) : systemResolve(ace);
                    std::lock_guard<std::mutex> resultLocker(result->lock);
                    // The addresses are stored before finished is set, both under one lock, so a
                    // caller that sees finished also sees the full list.
                    result->addresses = std::move(addresses);
                    result->finished = true;
                    result->done.notify_all();
                }).detach();
            } catch (const std::system_error &) {
                // Nothing has been entered in the table yet, so the next call for this host tries
                // again.
                logLine(LOGLEVEL::WARNING,
                        QStringLiteral("Cannot start the address look-up of ") + host);
                return {};
            }
            pending.byHost.insert(host, PendingLookup{result, false});
        }
    }

    bool answered;
    QList<QHostAddress> addresses;
    {
        // The table's lock is no longer held during the wait, so look-ups of other hosts can go on
        // meanwhile.
        std::unique_lock<std::mutex> locker(result->lock);
        // Returns the predicate's value: true as soon as the result is there, even if it came
        // before the wait began, and false once the time is up.
        answered = result->done.wait_for(locker, std::chrono::milliseconds(timeoutMs),
                                         [&result] { return result->finished; });
        addresses = result->addresses;
    }
    // Taken only after the result's lock is released, which keeps to the order of table first,
    // result second.
    std::lock_guard<std::mutex> locker(pending.lock);
    const auto it = pending.byHost.find(host);
    if (!answered) {
        // While this caller waited, the entry may have been removed or replaced by a newer look-up
        // of the same host. Only the entry for this very result may be marked, or the newer
        // look-up would be treated as abandoned.
        if (it != pending.byHost.end() && it->result == result)
            it->gaveUp = true;
        qDebug() << "Address lookup of" << host << "timed out after" << timeoutMs << "ms";
        return {};
    }
    // With two callers sharing one look-up, the first to get here removes the entry and the second
    // finds none, or a newer one that it must leave alone.
    if (it != pending.byHost.end() && it->result == result)
        pending.byHost.erase(it);
    return addresses;
}

// --- Accessors -----------------------------------------------------------------------

void Artifactory::addCaCertificates(const QList<QSslCertificate> &certificates)
{
    m_artifactManager->addCaCertificates(certificates);
    m_queryManager->addCaCertificates(certificates);
}

// The shared pointer keeps the entry alive for the caller even if another server is selected
// later. The lock covers only the copying of the pointer, not the fields of the entry.
QSharedPointer<Artifactory::ArtifactoryServer> Artifactory::getDownloadServer() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_downloadServer;
}

// Null while a newly selected host is still being looked up, and afterwards if the look-up failed.
QHostAddress Artifactory::getDownloadIP() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_downloadIp;
}

// Returns the complete selected URL, not just its host part.
QString Artifactory::getDownloadHost() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_downloadUrl.toString();
}

QString Artifactory::getUserName() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_userName;
}

void Artifactory::setUserName(const QString &user)
{
    QMutexLocker locker(&m_stateMutex);
    m_userName = user;
}

// Changes only the password in memory. Which addresses may receive it is decided separately, in
// setDownloadHost.
void Artifactory::setPlainPassword(const QString &password)
{
    QMutexLocker locker(&m_stateMutex);
    m_passwords.setPlainPassword(password);
}

// Takes effect at the next save. If saving is off by then, that save deletes the credentials file.
void Artifactory::setUserAndEncryptedPasswordSaveEnabled(bool enabled)
{
    QMutexLocker locker(&m_stateMutex);
    m_saveCredentials = enabled;
}

int Artifactory::error() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_errorCode;
}

QString Artifactory::errorString() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_errorText;
}

// Code and text change under one lock, so they belong to the same event. Code 0 means no error.
void Artifactory::setError(int code, const QString &text)
{
    QMutexLocker locker(&m_stateMutex);
    m_errorCode = code;
    m_errorText = text;
}

void Artifactory::setBoard(QString board)
{
    QMutexLocker locker(&m_stateMutex);
    m_board = board;
}

void Artifactory::setBuildVariant(QString variant)
{
    QMutexLocker locker(&m_stateMutex);
    m_buildVariant = variant;
}

void Artifactory::setFlashFileType(QString type)
{
    QMutexLocker locker(&m_stateMutex);
    m_flashFileType = type;
}

void Artifactory::setDownloadsTimeouts(quint64 startTimeout, quint64 stallTimeout)
{
    m_artifactManager->setTimeouts(startTimeout, stallTimeout);
    m_queryManager->setTimeouts(startTimeout, stallTimeout);
}

bool Artifactory::cancelAllDownload()
{
    // Only announces the request. The cancelling is left to whatever is connected to the signal,
    // and the return value says nothing about its success.
    emit stopAllDownload();
    return true;
}

// --- Credentials file --------------------------------------------------------------

void Artifactory::protectCredentialsFile(bool createFolder)
{
    const QString folder = credentialsFolder();
    const QByteArray folderName = QFile::encodeName(folder);
    // lstat looks at the folder entry itself. A symbolic link is therefore not a directory here,
    // and the permissions of its target are left alone. For a real folder owned by this user, mode
    // 0755 masked with 0077 gives 0055, so it is narrowed to 0700; mode 0700 gives 0 and stays.
    struct stat st;
    if (::lstat(folderName.constData(), &st) != 0) {
        if (createFolder) {
            // Only the parents are made with the default permissions. The last level is left to
            // mkdir, which sets the private mode at creation, so the folder is never open to
            // others even briefly.
            QDir().mkpath(QFileInfo(folder).absolutePath());
            // EEXIST is no failure: another process may have created the folder since the check
            // above.
            if (::mkdir(folderName.constData(), S_IRWXU) != 0 && errno != EEXIST)
                logLine(LOGLEVEL::WARNING, QStringLiteral("Cannot create ") + folder);
        }
    } else if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0) {
        // The folder holds the credentials: nobody else may list or enter it.
        if (::chmod(folderName.constData(), S_IRWXU) != 0)
            logLine(LOGLEVEL::WARNING,
                    QStringLiteral("Cannot make ") + folder + QStringLiteral(" private"));
    }
    // When only reading is intended, a credentials file that does not exist stays absent.
    if (createFolder || QFileInfo::exists(ToolConst::artifactorySettingsFile))
        PasswordManager::preparePrivateFile(ToolConst::artifactorySettingsFile);
}

void Artifactory::saveUserAndEncryptedPasswordsToSettings()
{
    const QString path = ToolConst::artifactorySettingsFile;
    // Held until the file is written, so user name and passwords form one consistent set and two
    // saves cannot interleave. Callers release the lock before they come here.
    QMutexLocker locker(&m_stateMutex);
    // With saving turned off, a file left from earlier is removed, so old credentials do not stay
    // on disk.
    if (!m_saveCredentials) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            logLine(LOGLEVEL::WARNING, QStringLiteral("Cannot delete ") + path);
        return;
    }
    // Created (or narrowed) to 0600 before any secret goes in, on every save.
    protectCredentialsFile(true);
    {
        QSettings settings(path, QSettings::IniFormat);
        // Drops the keys of the previous save; otherwise a host password that has since been
        // removed would survive in the file.
        settings.clear();
        settings.setValue(QStringLiteral("USER"), m_userName);
        m_passwords.save(settings);
        // Forces the write now, so that the status checked next covers it. Leaving this block
        // destroys the settings object before the permissions are set again.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            logLine(LOGLEVEL::WARNING, QStringLiteral("Cannot write ") + path);
    }
    // The settings class replaces the file by a new one: it must be as
    // private as the one it replaced.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void Artifactory::loadUserAndEncryptedPasswordsFromSettings()
{
    qDebug() << "Loading Artifactory settings";
    QSettings settings(ToolConst::artifactorySettingsFile, QSettings::IniFormat);
    QMutexLocker locker(&m_stateMutex);
    // A missing key or an unreadable file gives an empty user name, which the authentication check
    // later rejects without asking the server.
    m_userName = settings.value(QStringLiteral("USER")).toString();
    m_passwords.load(settings);
    qDebug() << "Artifactory settings loaded";
}

void Artifactory::clearPasswords()
{
    {
        QMutexLocker locker(&m_stateMutex);
        m_passwords.clearPasswords();
    }
    // Rewrites the file without the passwords but with the user name, or deletes it if saving is
    // off. It runs outside the block above because it takes the same lock.
    saveUserAndEncryptedPasswordsToSettings();
}

// --- Download servers -----------------------------------------------------------------

void Artifactory::setDownloadHost(const QString &url)
{
    const QUrl parsed(url);
    {
        QMutexLocker locker(&m_stateMutex);
        // The new URL is published before the slow look-up and the old address is cleared with it,
        // so nobody combines the new server with the address of the previous one.
        m_downloadUrl = parsed;
        m_downloadIp = QHostAddress();
    }
    const QString host = parsed.host();
    qDebug() << "Retreive address for" << host;

    // One budget for the three attempts: an unanswered name server costs the
    // start-up at most that long.
    const QDeadlineTimer budget(ms_kDownloadHostLookupBudgetMs);
    QHostAddress address;
    // A quick failure is repeated up to three times. With a budget of 3000 ms, three failures of
    // 10 ms each all fit; a first attempt that times out uses up the 3000 ms, and the other two
    // are skipped without a look-up.
    for (int attempt = 1; attempt <= 3 && address.isNull(); ++attempt) {
        const qint64 remaining = budget.remainingTime();
        const QList<QHostAddress> found =
            remaining > 0 ? lookupHost(host, int(remaining)) : QList<QHostAddress>();
        if (found.isEmpty()) {
            qDebug() << "Address lookup failed #" << attempt;
        } else {
            address = found.first();
            qDebug() << "Address found" << address.toString();
        }
    }

    QMutexLocker locker(&m_stateMutex);
    // Selections may overlap, because the lock is free during the look-up. If A is selected, then
    // B, and the answer for A arrives last, the URL is already B and the result for A is dropped.
    if (m_downloadUrl != parsed)
        return; // a later selection has won meanwhile
    m_downloadIp = address;
    // The typed password goes to the server the user chose, nowhere else.
    m_passwords.setPlainPasswordHosts(address.isNull() ? QList<QHostAddress>()
                                                       : QList<QHostAddress>{address});
    // The configuration is searched by the exact URL text. An address that differs only by a final
    // slash is not found and is handled as a custom server.
    const QString key = parsed.toString();
    const auto configured = m_configuration.downloadServers.constFind(key);
    if (configured != m_configuration.downloadServers.constEnd()) {
        m_downloadServer = configured.value();
        qDebug() << "Artifactory download server is now set to" << m_downloadServer->url;
        return;
    }
    // A new object is made instead of changing the current one, since other holders of the shared
    // pointer may still be reading it, and it may be an entry of the configuration.
    auto custom = QSharedPointer<ArtifactoryServer>::create();
    custom->name = m_downloadServer ? m_downloadServer->name : QString();
    custom->url = key;
    custom->downloadLimit = 1;
    m_downloadServer = custom;
    qDebug() << "Artifactory download server is now set to the custom server" << key;
}

void Artifactory::selectNearestLocalServer()
{
    logLine(LOGLEVEL::INFO, QStringLiteral("Selecting Artifactory download server"));
    QStringList urls;
    {
        // The addresses are copied, so the lock is not held during the pings, which take time.
        QMutexLocker locker(&m_stateMutex);
        urls = m_configuration.downloadServers.keys();
    }
    const QString favorite = ToolConst::artifactoryFavoriteServer_;
    // The favorite counts only if it is one of the configured servers; otherwise it is passed over
    // and the servers are compared as usual.
    if (urls.contains(favorite)) {
        logLine(
            LOGLEVEL::WARNING,
            QStringLiteral("Using favorite Artifactory server %1 set from settings").arg(favorite));
        setDownloadHost(favorite);
        return;
    }
    QStringList pingable;
    for (const QString &url : std::as_const(urls)) {
        // These hosts are handed to ping, so entries that are neither a host name nor an address
        // are left out beforehand.
        if (isHostNameOrAddress(QUrl(url).host()))
            pingable.append(url);
        else
            logLine(LOGLEVEL::WARNING,
                    QStringLiteral("Ignoring Artifactory server %1: its host is no host name or "
                                   "address")
                        .arg(url));
    }
    const QString fastest = Utils::getFastestHost_3(pingable, 2);
    // Without a winner the server selected so far stays in use.
    if (fastest.isEmpty())
        return;
    setDownloadHost(fastest);
    logLine(LOGLEVEL::INFO, QStringLiteral("Using nearest Artifactory server %1").arg(fastest));
}

// --- Download limits -------------------------------------------------------------------

void Artifactory::setUserDownloadCountLimit(quint8 limit)
{
    {
        QMutexLocker locker(&m_stateMutex);
        // At least one download must be possible, so 0 is raised to 1.
        m_userDownloadLimit = limit == 0 ? 1 : limit;
    }
    applyDownloadLimits(true);
}

void Artifactory::setServerDownloadCountLimit(quint8 limit)
{
    {
        QMutexLocker locker(&m_stateMutex);
        // Unlike the user limit, 0 is kept as it is and means that the server sets no restriction.
        m_serverDownloadLimit = limit;
    }
    applyDownloadLimits(false);
}

// Works out the limits from the current settings and passes them to the artifact manager. The
// smaller limit wins: user 4 and server 2 give 2, while server 8 or 0 leaves the user's 4. The
// flag only suppresses the log line about the user setting when the user has just changed it.
void Artifactory::applyDownloadLimits(bool userChanged)
{
    quint8 user;
    quint8 server;
    int queryServers;
    {
        // All inputs are read in one go, and the lock is released before the manager is called.
        QMutexLocker locker(&m_stateMutex);
        user = m_userDownloadLimit;
        server = m_serverDownloadLimit;
        queryServers = int(m_configuration.queryServers.size());
    }
    quint8 effective = user;
    if (server != 0 && server < user) {
        effective = server;
        logLine(LOGLEVEL::INFO, QStringLiteral("Applying server download restriction: ") +
                                    QString::number(server) +
                                    QStringLiteral(" simultaneous download(s)"));
    } else if (!userChanged) {
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Applying user download setting: ") +
                                     QString::number(user) +
                                     QStringLiteral(" simultaneous download(s)"));
    }
    // Priority downloads are bounded by processor threads and query servers: 8 threads and 3
    // servers give 3. With no servers configured the result is still 1.
    const int priority = qMax(1, qMin(QThread::idealThreadCount(), queryServers));
    m_artifactManager->setMaxParallelDownloandsCount(effective);
    // The parameter is an 8-bit number, so the value is capped at 255; 256 would wrap round to 0.
    m_artifactManager->setMaxParallelPriorityDownloandsCount(quint8(qMin(priority, 255)));
}

// --- Authentication ----------------------------------------------------------------------

DownloadManager::DownloadStatus
Artifactory::checkServerAuthentication(const QString &serverUrl, const QHostAddress &address,
                                       const QString &user, const QString &password, bool logError)
{
    // Asks the server for the encrypted form of the password, which also proves that user and
    // password are accepted. On success the answer becomes the stored password for this address.
    // The outcome is also left in error() and errorString(), whatever logError says.
    qDebug() << "Authentication check started";
    // The exit-code table holds no text for 61, so the suffix is the text.
    if (user.isEmpty()) {
        // Missing input gives the same status as a refusal by the server, but no request is sent.
        // Callers that react to a refusal must tell the two apart.
        setError(ArtifactoryErrorAuthentication, QStringLiteral(" - User name is empty"));
        qDebug() << "Authentication check failed (user name empty)";
        return DownloadManager::DownloadStatus(QNetworkReply::AuthenticationRequiredError);
    }
    if (password.isEmpty()) {
        setError(ArtifactoryErrorAuthentication, QStringLiteral(" - Password is empty"));
        qDebug() << "Authentication check failed (password empty)";
        return DownloadManager::DownloadStatus(QNetworkReply::AuthenticationRequiredError);
    }

    const QUrl url(
        getDownloadUrl(serverUrl, QStringLiteral("/artifactory/security/encryptedPassword")));
    // The download writes into this local buffer, so the item has to be finished and released
    // before the method returns.
    QBuffer buffer;
    const DownloadItemPtr item =
        m_queryManager->downloadSimpleFile(url, address, &buffer, user, password, LOGLEVEL::DEBUG);
    if (!item) {
        setErrorFromDownloadStatus(DownloadManager::OutOfMemoryError, QStringLiteral("Memory full"),
                                   logError);
        return DownloadManager::OutOfMemoryError;
    }
    m_queryManager->startPriorityDownload(item);
    // Runs a nested event loop, so other slots of this thread may execute meanwhile. No lock on
    // the state may be held here.
    waitForItem(item);
    // The item can disappear during the wait, so the pointer is tested again. Status and message
    // are copied before the release below.
    const DownloadManager::DownloadStatus status =
        item ? item->getStatus() : DownloadManager::UnhandledError;
    const QString message = item ? item->getStatusMessage() : QString();
    m_queryManager->releaseDownload(item);

    setErrorFromDownloadStatus(status, message, logError);
    if (status == DownloadManager::DownloadSuccess) {
        QByteArray body = buffer.data();
        // Only the text before the first zero byte is the password: "abc", a zero byte and "xyz"
        // give "abc".
        const int nul = body.indexOf('\0');
        if (nul >= 0)
            body.truncate(nul);
        {
            // Stored under the address, not the URL, so different URLs of one machine share the
            // password.
            QMutexLocker locker(&m_stateMutex);
            m_passwords.setHostPassword(address, QString::fromLocal8Bit(body));
        }
        saveUserAndEncryptedPasswordsToSettings();
        qDebug() << "Authentication check succeed";
    } else {
        qDebug() << "Authentication download failed:" << message << "(" << int(status) << ")";
    }
    return status;
}

DownloadManager::DownloadStatus Artifactory::checkServerAuthentication(const QString &serverUrl,
                                                                       const QHostAddress &address,
                                                                       const QString &user,
                                                                       bool logError)
{
    // May already contact the server if only the typed password is known so far. That inner check
    // uses the overload with a password, so the two methods do not call each other endlessly.
    const QString password = getHostPassword(QUrl(serverUrl), address);
    const DownloadManager::DownloadStatus status =
        checkServerAuthentication(serverUrl, address, user, password, logError);
    // Only a refusal removes the stored password; after a time-out or a network failure it is kept
    // for the next try. Empty input yields the same status without the server being asked, so it
    // is excluded.
    if (status == DownloadManager::DownloadStatus(QNetworkReply::AuthenticationRequiredError) &&
        !user.isEmpty() && !password.isEmpty()) {
        {
            QMutexLocker locker(&m_stateMutex);
            m_passwords.unsetHostPassword(address);
        }
        saveUserAndEncryptedPasswordsToSettings();
    }
    return status;
}

DownloadManager::DownloadStatus Artifactory::checkDownloadServerAuthentication(const QString &user,
                                                                               bool logError)
{
    return checkServerAuthentication(getDownloadHost(), getDownloadIP(), user, logError);
}

DownloadManager::DownloadStatus
Artifactory::checkDownloadServerAuthentication(const QString &user, const QString &password,
                                               bool logError)
{
    return checkServerAuthentication(getDownloadHost(), getDownloadIP(), user, password, logError);
}

DownloadManager::DownloadStatus Artifactory::checkDefaultAuthentication()
{
    // Checks the current user on the currently selected server, with errors written to the log.
    return checkServerAuthentication(getDownloadHost(), getDownloadIP(), getUserName(), true);
}

// Returns the password to use for an address. It can block on the network: if there is no
// server-specific password yet, one is requested first. The caller must not hold the state lock.
QString Artifactory::getHostPassword(const QUrl &url, const QHostAddress &address)
{
    QString password;
    QString plain;
    QString user;
    {
        QMutexLocker locker(&m_stateMutex);
        password = m_passwords.getHostPassword(address);
        plain = m_passwords.getPlainPassword();
        user = m_userName;
    }
    // When the host password equals the typed one, no encrypted password has taken its place yet.
    // The check below stores one on success, and the password is then read again. After a failure
    // the second read returns whatever is still held.
    if (password == plain) {
        // The check adds its own path, so only the scheme, host and port are kept.
        QUrl server = url;
        server.setUserInfo(QString());
        server.setPath(QString());
        server.setQuery(QString());
        server.setFragment(QString());
        checkServerAuthentication(server.toString(), address, user, password, false);
        QMutexLocker locker(&m_stateMutex);
        password = m_passwords.getHostPassword(address);
    }
    return password;
}

QString Artifactory::getDownloadPassword()
{
    return getHostPassword(QUrl(getDownloadHost()), getDownloadIP());
}

void Artifactory::downloadCredentials(bool authenticate, QString &user, QString &password)
{
    // Cleared first, so that without authentication both stay empty and old contents of the
    // caller's strings are not sent.
    user.clear();
    password.clear();
    if (!authenticate)
        return;
    user = getUserName();
    password = getDownloadPassword();
}

// Decides whether a refused download is tried again, answering through the three pointers. It
// tries the current credentials if the item used another user, then the typed password, and
// finally whoever listens to authentificationFailed. Unless one of these steps helps, the download
// is cancelled.
void Artifactory::onAuthentificationFailed(DownloadItemPtr item, QString *user, QString *password,
                                           bool *cancel)
{
    // Refusals are handled one at a time, so parallel downloads rejected together do not change
    // the stored passwords at the same moment.
    QMutexLocker authLocker(&m_authenticationMutex);
    *cancel = true;
    // Cancelling is already the answer at this point, so a vanished item or a program shutting
    // down needs nothing more than a return.
    DownloadItem *live = item.data();
    if (!live || m_shuttingDown.load())
        return;
    const QHostAddress address = live->getServerIP();
    QUrl source = live->getSource();
    source.setUserInfo(QString());
    source.setPath(QString());
    source.setQuery(QString());
    source.setFragment(QString());
    const QString serverUrl = source.toString();

    QString userName;
    QString plain;
    bool plainAllowed;
    {
        QMutexLocker locker(&m_stateMutex);
        userName = m_userName;
        plain = m_passwords.getPlainPassword();
        plainAllowed = m_passwords.getPlainPasswordHosts().contains(address);
    }

    // The item was sent with another user name than the current one, so its refusal says nothing
    // about the current credentials. They are handed over without a check.
    if (*user != userName) {
        QMutexLocker locker(&m_stateMutex);
        *user = m_userName;
        *password = m_passwords.getHostPassword(address);
        *cancel = false;
        return;
    }

    // The typed password is tried only on the server the user chose.
    if (*password != plain && !plain.isEmpty() && plainAllowed) {
        if (checkServerAuthentication(serverUrl, address, userName, plain, false) ==
            DownloadManager::DownloadSuccess) {
            // The successful check has stored an encrypted password, which is preferred. If the
            // item was refused with E1 and the server now returned E2, it gets E2; if E1 came back
            // again, repeating it would be pointless, so it gets the typed password.
            QString stored;
            {
                QMutexLocker locker(&m_stateMutex);
                stored = m_passwords.getHostPassword(address);
            }
            *password = *password == stored ? plain : stored;
            *user = userName;
            *cancel = false;
        } else {
            QMutexLocker locker(&m_stateMutex);
            // The item was refused and the typed password did not help either, so the password
            // stored for this address is no longer offered.
            m_passwords.unsetHostPassword(address);
        }
    }
    if (*cancel) {
        // Receivers answer by writing through the pointers, so they have to do it before emit
        // returns; a plain queued connection would be too late.
        emit authentificationFailed(item, user, password, cancel);
        if (!*cancel && checkServerAuthentication(serverUrl, address, *user, *password, false) ==
                            DownloadManager::DownloadSuccess) {
            QMutexLocker locker(&m_stateMutex);
            // A password entered by a receiver is kept as the typed password only after the server
            // has accepted it.
            m_passwords.setPlainPassword(*password);
        }
    }
}

// --- URLs and errors ------------------------------------------------------------------------

QString Artifactory::getDownloadUrl(const QString &base, const QString &path)
{
    // Joins a base URL and a path and reduces runs of slashes. A base path "/repo/" and a path
    // "/a" are first joined to "/repo///a" and then become "/repo/a". The added slash can
    // therefore be inserted without looking at either side.
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    const QUrl baseUrl(base);
    const QUrl pathUrl(path);
    QUrl result;
    if (!base.isEmpty() && baseUrl.isValid()) {
        result.setScheme(baseUrl.scheme());
        // The parts are taken in encoded form and set in tolerant mode, so existing percent
        // escapes are not encoded a second time.
        result.setAuthority(baseUrl.authority(QUrl::FullyEncoded), QUrl::TolerantMode);
        result.setPath(baseUrl.path(QUrl::FullyEncoded) + QLatin1Char('/') +
                           pathUrl.path(QUrl::FullyEncoded),
                       QUrl::TolerantMode);
        // Only the query of the path is carried over; one in the base URL is dropped.
        if (pathUrl.hasQuery())
            result.setQuery(pathUrl.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    } else {
        // Without a usable base the second argument stands alone, so it may itself be a complete
        // URL.
        result = pathUrl;
    }
    // Only the path component is changed, so the double slash after the scheme remains.
    result.setPath(result.path(QUrl::FullyEncoded).replace(slashes, QStringLiteral("/")),
                   QUrl::TolerantMode);
    return result.toString();
}

QString Artifactory::getDownloadUrl(const QString &path) const
{
    return getDownloadUrl(getDownloadHost(), path);
}

// Translates a download status into an error code, stores it with the message and returns true if
// it is an error. The log flag controls only the log line; the error is recorded either way.
bool Artifactory::setErrorFromDownloadStatus(DownloadManager::DownloadStatus status,
                                             const QString &message, bool log)
{
    int code;
    // Converted to a number because the status carries both the manager's own values and the plain
    // codes of QNetworkReply.
    switch (int(status)) {
    case DownloadManager::DownloadNotStarted:
    case DownloadManager::DownloadPending:
    case DownloadManager::DownloadInProgress:
    case DownloadManager::DownloadSuccess:
    case DownloadManager::DownloadPostProcessing:
        // Success and the states before the end are not errors. The code is reset to 0, so the
        // error of an earlier download does not linger.
        setError(0, message);
        return false;
    case 1:   // connection refused
    case 6:   // TLS handshake failed
    case 201: // access denied
    case 202: // operation not permitted
    case 205: // re-authentication required
    case 299: // unclassified content error
        code = ArtifactoryErrorAccess;
        break;
    case 2:  // remote host closed
    case 3:  // host not found
    case 7:  // temporary network failure
    case 99: // unclassified network error
    case 101:
    case 102:
    case 103:
    case 104:
    case 105: // proxy errors
    case 199: // unclassified proxy error
        code = ArtifactoryErrorNetwork;
        break;
    case 4: // time-out
    case DownloadManager::DownloadStalled:
        code = ArtifactoryErrorTimeout;
        break;
    case 5: // cancelled
        code = ArtifactoryErrorCancelled;
        break;
    case 203: // content not found
        code = ArtifactoryErrorNotFound;
        break;
    case 204: // authentication required
        code = ArtifactoryErrorAuthentication;
        break;
    case 301: // protocol not supported
    case 302: // invalid protocol operation
    case 399: // protocol failure
    case DownloadManager::InvalidRequestError:
        code = ArtifactoryErrorProtocol;
        break;
    case DownloadManager::InvalidFlashFileError:
        code = 14; // CliInvalidFlashFile
        break;
    case DownloadManager::OutputError:
        code = ArtifactoryErrorOutput;
        break;
    case DownloadManager::OutOfMemoryError:
        code = 17; // CliMemoryAllocFailure
        break;
    case DownloadManager::IntegrityCheckFailedError:
        code = ArtifactoryErrorIntegrity;
        break;
    default:
        // Codes that are not listed still count as errors, so a new kind of failure cannot pass
        // for success.
        code = ArtifactoryErrorUnknown;
        break;
    }
    setError(code, message);
    if (log)
        logLine(LOGLEVEL::ERROR,
                QStringLiteral("Artifactory NetworkError %1, %2").arg(int(status)).arg(message));
    return true;
}

// --- Helpers -------------------------------------------------------------------------------

void Artifactory::waitForItem(const DownloadItemPtr &item)
{
    DownloadItem *live = item.data();
    if (!live)
        return;
    // The loop keeps this thread handling events while it waits, which downloads living in the
    // same thread need in order to make progress.
    QEventLoop loop;
    // A flash file reports post-processing before its end, so every report
    // wakes the loop and the item is asked again; a released item ends it too.
    connect(live, &DownloadItem::downloadFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Both connections are queued because quit has no effect on a loop that is not running yet. An
    // item that ends between the test below and exec would otherwise be missed; a queued quit is
    // delivered once the loop runs.
    connect(live, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The pointer is tested first in each round, since the item may have been destroyed while the
    // loop ran.
    while (item && !item->isFinished())
        loop.exec();
}

QString Artifactory::downloadFolder()
{
    QString folder = ToolConst::onUsingDownloadDirName;
    // Without a chosen folder the default one is used. A relative name is resolved against the
    // current directory, and parts such as "a/../b" are shortened to "b".
    if (folder.isEmpty())
        folder = ToolConst::defaultDownloadDirName;
    return QDir::cleanPath(QDir(folder).absolutePath());
}
