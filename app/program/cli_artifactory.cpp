// The console's second road: the build to flash comes from the build
// repository (by URI, or found by a property search) instead of a local file.
// Nothing in the program calls it today; Cli::start refuses repository
// requests.

#include "app/program/cli.h"

#include "app/repository/artifactory.h"
#include "app/program/wyxerrorcode.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"
#include "json/jsonobject.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QUrl>

#include <cstdio>
#include <sstream>

namespace {

// The numbers of the console's repository road besides the client's own.
constexpr int kNoUserName = 61;
constexpr int kNoBuildFound = 63;
constexpr int kSearchOutputFailed = 64;
constexpr int kEmptyDownloadUri = 68;
// Serves two cases: a search without properties, and a request with neither a URI nor a search.
constexpr int kNothingToSearch = 69;
constexpr int kUriWithSearch = 70;
constexpr int kNoDownloadUri = 73;
constexpr int kSeveralBuilds = 74;

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Turns the singleton's exception into a null pointer, so that initArtifactory can log the reason
// and answer with an ordinary error code instead of letting the exception leave the road.
Artifactory *repositoryClient()
{
    try {
        return Singleton<Artifactory>::instance();
    } catch (const SingletonException &) {
        return nullptr;
    }
}

// The client's error number after a failure; a failure that left no number
// must not read as success.
int failureCode(const Artifactory *client)
{
    const int code = client->error();
    return code != 0 ? code : int(Artifactory::ArtifactoryErrorUnknown);
}

// The search result file: the search and the hits as the server sent them,
// each with its local copy when there is one.
bool writeSearchResult(const Artifactory *client, const QString &path, const QVariantMap &search,
                       const Artifactory::BuildsList &hits)
{
    QVariantList results;
    for (const Artifactory::BuildInfo &hit : hits) {
        // The map is a copy, so adding "localFile" below leaves the caller's hit list as the
        // server sent it.
        QVariantMap entry = hit.entry.toMap();
        QString local;
        // The key is added only when a path can be computed and a file exists there; an entry
        // without "localFile" therefore means that no local copy was found.
        if (client->computeLocalPath(entry.value(QStringLiteral("downloadUri")).toString(),
                                     local) &&
            QFileInfo::exists(local))
            entry.insert(QStringLiteral("localFile"), local);
        results.append(entry);
    }
    JsonObject file;
    file.setValue(QStringLiteral("search"), search);
    file.setValue(QStringLiteral("results"), results);
    return file.saveToFile(path);
}

} // namespace

// Runs the whole road in a fixed order: set up the client, authenticate if asked, fetch by URI or
// by search, then store the outcome in m_options. Returns 0 on success and a non-zero code
// otherwise; m_options keeps its old values on every failure, because it is written only after the
// fetch has succeeded.
int Cli::initArtifactory()
{
    Artifactory *client = repositoryClient();
    if (!client) {
        log(LOGLEVEL::ERROR, QStringLiteral("The build repository client is not available"));
        return WyxErrorCode::InternalError;
    }
    // Checked before the client is touched, so contradictory options leave its settings unchanged.
    if (!m_options.uri.isEmpty() && m_options.search) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Cannot download a specific file and search for another one"));
        return kUriWithSearch;
    }

    // Whole minutes for the log text only. The division drops the remainder: 90000 is shown as 1
    // minute and 30000 as 0.
    const quint64 startMinutes = m_options.startDownloadTimeout / 60000;
    const quint64 stallMinutes = m_options.downloadStuckTimeout / 60000;
    if (m_options.startDownloadTimeout != 0)
        log(LOGLEVEL::INFO, QStringLiteral("Start download timeout sets to %1 minutes, download "
                                           "stucks timeout sets to %2 minutes")
                                .arg(startMinutes)
                                .arg(stallMinutes));
    else if (m_options.downloadStuckTimeout != 0)
        log(LOGLEVEL::INFO, QStringLiteral("Start download timeout is disabled, download stucks "
                                           "timeout sets to %1 minutes")
                                .arg(stallMinutes));
    else
        log(LOGLEVEL::INFO,
            QStringLiteral("Start download timeout and download stucks timeout are disabled"));
    // The client receives the unrounded values from the options, not the minutes computed for the
    // log.
    client->setDownloadsTimeouts(m_options.startDownloadTimeout, m_options.downloadStuckTimeout);

    client->setBoard(m_options.board);
    client->setBuildVariant(m_options.buildVariant);
    log(LOGLEVEL::INFO,
        QStringLiteral("Set flash file type in artifactory %1").arg(m_options.flashFileType));
    client->setFlashFileType(m_options.flashFileType);

    // What remains of the URI is its scheme and authority, so the port stays part of the host
    // setting. A search has no URI and leaves the client's host as it is.
    if (!m_options.uri.isEmpty())
        client->setDownloadHost(
            QUrl(m_options.uri)
                .toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));

    // Stored passwords belong to the previous user and are dropped only when the name really
    // changes; naming the current user again keeps them. This has to come before the new password
    // is set below, or the clearing would remove that one too.
    if (!m_options.user.isEmpty() && m_options.user != client->getUserName()) {
        client->setUserName(m_options.user);
        client->clearPasswords();
    }
    if (!m_options.password.isEmpty())
        client->setPlainPassword(m_options.password);

    if (m_options.auth) {
        // The slot answers through the pointers it is given, so it must finish before the emitting
        // code goes on; a queued call would come too late. UniqueConnection keeps a second run
        // from connecting the slot twice and prompting twice for one failure.
        connect(client, &Artifactory::authentificationFailed, this, &Cli::onAuthentificationFailed,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        DownloadManager::DownloadStatus status;
        // Uses as much as the user supplied: name and password, the name alone, or the client's
        // defaults. A password without a name takes the last branch.
        if (!m_options.user.isEmpty() && !m_options.password.isEmpty())
            status =
                client->checkDownloadServerAuthentication(m_options.user, m_options.password, true);
        else if (!m_options.user.isEmpty())
            status = client->checkDownloadServerAuthentication(m_options.user, true);
        else
            status = client->checkDefaultAuthentication();

        // Without a user name there is nobody to ask a password for, so failures end here and
        // never reach the prompt loop. A server that demands a login gets its own number, since
        // the remedy is to pass a name; other failures keep the client's number.
        if (client->getUserName().isEmpty()) {
            if (status ==
                DownloadManager::DownloadStatus(QNetworkReply::AuthenticationRequiredError)) {
                log(LOGLEVEL::ERROR,
                    QStringLiteral("Please provide a valid USER_ID with the --auth "
                                   "[user_id]:[passwd] option"));
                return kNoUserName;
            }
            if (status != DownloadManager::DownloadSuccess) {
                log(LOGLEVEL::ERROR, client->errorString());
                return failureCode(client);
            }
        }
        // Asks again only while the failure is about authentication and the console is
        // interactive. The counter is shared with onAuthentificationFailed, so both places
        // together ask at most three times before this loop gives up: after two prompts in the
        // slot, one is left here.
        while (client->error() == Artifactory::ArtifactoryErrorAuthentication &&
               m_options.interactive && m_authPromptCount.load() < 3) {
            const QString user = client->getUserName();
            qDebug() << client->errorString() << client->error();
            log(LOGLEVEL::INFO,
                QStringLiteral("Artifactory authentication ERROR, please enter your "
                               "password for user \"%1\":")
                    .arg(user));
            // Counted before the check, so that a signal raised during that check already sees
            // this prompt in the total.
            ++m_authPromptCount;
            const QString password = Utils::getPasswordFromConsole();
            status = client->checkDownloadServerAuthentication(user, password, true);
            // Only a password that passed the check is handed to the client for the later
            // download.
            if (client->error() == 0)
                client->setPlainPassword(password);
        }
        // Reached after a success, a failure of another kind, or the last allowed prompt. The loop
        // refreshes status with each try, so this judges the most recent check.
        if (status != DownloadManager::DownloadSuccess) {
            log(LOGLEVEL::ERROR, QStringLiteral("Artifactory: ") + client->errorString());
            return failureCode(client);
        }
        log(LOGLEVEL::INFO, QStringLiteral("Artifactory authentication OK"));
        // A pure credentials check stops here with success; nothing is downloaded and m_options is
        // not filled.
        if (m_options.checkAuth)
            return 0;
    } else {
        log(LOGLEVEL::INFO, QStringLiteral("Artifactory authentication disabled"));
    }

    const DownloadManager::DownloadBehavior behavior =
        m_options.forceDownload ? DownloadManager::AlwaysDownload
                                : DownloadManager::UseCacheUnlessOutToDate;
    // Filled by getFlashFile on either road and read once at the end to complete m_options.
    Artifactory::ArtifactoryFlashFileInfo info;

    if (!m_options.uri.isEmpty()) {
        // Queued, unlike the authentication signal: the slot only reports and gives nothing back,
        // and it runs in this object's thread once that thread's event loop gets to it.
        connect(client->getDownloadManager(), &DownloadManager::globalDownloadProgress, this,
                &Cli::onDownloadProgress,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        // Restarts the 5 percent steps of onDownloadProgress at zero, so that the byte count of an
        // earlier download does not hold back the first lines of this one.
        m_lastProgressBytes = 0;
        // Both the return value and the client's error number must show success. The user's file
        // name and configuration go along with the request here, which the search road does not
        // do.
        if (!client->getFlashFile(m_options.uri, m_options.flashFileName, m_options.configuration,
                                  info, m_options.auth, behavior) ||
            client->error() != 0) {
            log(LOGLEVEL::ERROR, QStringLiteral("Artifactory: Failed to retrieve flash file"));
            return failureCode(client);
        }
    } else if (m_options.search) {
        // A search needs at least one property; this is tested before the servers are collected
        // and queried.
        if (m_options.properties.isEmpty()) {
            log(LOGLEVEL::ERROR, QStringLiteral("Nothing to search. Please use one (or more) "
                                                "--property option to specify the search"));
            return kNothingToSearch;
        }
        connect(client->getDownloadManager(), &DownloadManager::globalDownloadProgress, this,
                &Cli::onDownloadProgress,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        const Artifactory::ConfigStruct config = client->getConfig(false);
        QStringList servers;
        for (const auto &server : config.queryServers) {
            qDebug() << server->name;
            servers.append(server->name);
        }
        // The same map is the query for getBuilds and the "search" part of the result file, so a
        // changed key, spelling included, alters both.
        const QVariantMap selection{
            {QStringLiteral("servers"), servers},
            {QStringLiteral("query"), m_options.properties},
            {QStringLiteral("useLastestPublished"), bool(m_options.useLatestPublished)}};
        log(LOGLEVEL::INFO, QStringLiteral("Search parameters:"));
        for (const QString &property : std::as_const(m_options.properties))
            log(LOGLEVEL::INFO, QStringLiteral("  ") + property);

        Artifactory::BuildsList hits;
        client->getBuilds(QVariant(), selection, QString(), hits);
        // Ends the road before hits.first(), which needs a non-empty list.
        if (hits.isEmpty()) {
            log(LOGLEVEL::ERROR, QStringLiteral("No build found"));
            return kNoBuildFound;
        }
        // With one hit this is already the answer; with several it is the starting point of the
        // comparison below.
        Artifactory::BuildInfo chosen = hits.first();
        if (hits.size() == 1) {
            log(LOGLEVEL::INFO, QStringLiteral("1 build found"));
        } else if (m_options.useLatestPublished) {
            log(LOGLEVEL::INFO, QString::number(hits.size()) +
                                    QStringLiteral(" builds found... Using latest one."));
            // The strict comparison keeps the earlier list entry on a tie: with creation values 5,
            // 9 and 9 the second hit is chosen.
            for (const Artifactory::BuildInfo &hit : std::as_const(hits)) {
                if (hit.created > chosen.created)
                    chosen = hit;
            }
        } else {
            log(LOGLEVEL::WARNING,
                QStringLiteral("Search returns ") + QString::number(hits.size()) +
                    QStringLiteral(" results.\nTry using --search-use-latest-published option if "
                                   "you attempt to use the latest build and/or refine your search "
                                   "properties."));
            // No build is picked on the user's behalf. If an output file was named, it receives
            // all the hits so that the user can refine the search, and the run still ends with 74,
            // or with 64 when the file cannot be written.
            log(LOGLEVEL::ERROR, QStringLiteral("Zero or more than one build found."));
            if (!m_options.searchOutput.isEmpty() &&
                !writeSearchResult(client, m_options.searchOutput, selection, hits))
                return kSearchOutputFailed;
            return kSeveralBuilds;
        }

        const QVariantMap entry = chosen.entry.toMap();
        // A missing property and an empty one get different numbers, 73 and 68. The test by key is
        // needed because value() would return an invalid variant for a missing key, whose text is
        // empty as well.
        if (!entry.contains(QStringLiteral("downloadUri"))) {
            log(LOGLEVEL::ERROR,
                QStringLiteral(
                    "Invalid build object returned by server (No downloadUri property)"));
            return kNoDownloadUri;
        }
        const QString downloadUri = entry.value(QStringLiteral("downloadUri")).toString();
        if (downloadUri.isEmpty()) {
            log(LOGLEVEL::ERROR, QStringLiteral("Empty download URI returned by server"));
            return kEmptyDownloadUri;
        }
        // Written before the download, so the file exists even if the download then fails. For the
        // same reason "localFile" tells of a copy that was there before this fetch. Unlike the
        // case of several builds, only the chosen hit is listed.
        if (!m_options.searchOutput.isEmpty()) {
            log(LOGLEVEL::INFO, QStringLiteral("Exporting search result into ") +
                                    QFileInfo(m_options.searchOutput).absoluteFilePath());
            if (!writeSearchResult(client, m_options.searchOutput, selection, {chosen})) {
                log(LOGLEVEL::ERROR, QStringLiteral("Artifactory: Failed to save build properies "
                                                    "into ") +
                                         m_options.searchOutput);
                return kSearchOutputFailed;
            }
        }
        m_lastProgressBytes = 0;
        // File name and configuration are left open for the repository to determine; values given
        // by the user still take precedence when m_options is completed below.
        if (!client->getFlashFile(downloadUri, QString(), QString(), info, m_options.auth,
                                  behavior)) {
            log(LOGLEVEL::ERROR,
                QStringLiteral(
                    "Artifactory: Failed to retrieve archive flash file from JSON file"));
            return failureCode(client);
        }
    } else {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Artifactory request invoked without --uri nor --search"));
        return kNothingToSearch;
    }

    // From here on the fetch has succeeded. The local path replaces whatever flashFile held, while
    // the file name and the configuration come from the repository only where the user gave none.
    m_options.flashFile = info.localFile;
    if (!m_options.flashFileName.isEmpty()) {
        log(LOGLEVEL::DEBUG, QStringLiteral("Using Flash flash file name from User option '") +
                                 m_options.flashFileName + QLatin1Char('\''));
    } else {
        m_options.flashFileName = info.flashFileName;
        log(LOGLEVEL::DEBUG,
            QStringLiteral("Using Flash flash file name specified from Artifactory '") +
                m_options.flashFileName + QLatin1Char('\''));
    }
    if (!m_options.configuration.isEmpty()) {
        log(LOGLEVEL::DEBUG, QStringLiteral("Using Flash Configuration ID from User option '") +
                                 m_options.configuration + QLatin1Char('\''));
    } else {
        m_options.configuration = info.configuration;
        log(LOGLEVEL::DEBUG,
            QStringLiteral("Using Flash Configuration ID specified from Artifactory '") +
                m_options.configuration + QLatin1Char('\''));
    }
    return 0;
}

// Reports progress in one of two ways: a console line that is rewritten with each report, or log
// lines at least 5 percentage points apart.
void Cli::onDownloadProgress(quint64 received, quint64 total, quint64 finished, quint64 count)
{
    // A total of zero would divide by zero below, and without files there is nothing to report.
    if (total == 0 || count == 0)
        return;
    const double percent = double(received) * 100.0 / double(total);
    // The subtraction is unsigned, so finished is capped at count: 5 finished of 3 gives 0 instead
    // of wrapping round to a huge number.
    const quint64 remaining = count - qMin(finished, count);
    if (m_options.realTimeDownload) {
        std::ostringstream line;
        // The carriage return without a line feed lets the next report overwrite this one. As no
        // line ends, the explicit flush is what makes the text appear at once.
        line << "Downloading " << percent << "% (" << remaining << " files remaining on " << count
             << ")\r";
        std::fputs(line.str().c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    // The mark is kept in bytes and turned into a percentage of the present total, so it stays
    // comparable if the total changes between reports. With a total of 200 and a mark of 20 (10%),
    // 28 (14%) is dropped and 30 (15%) is logged. The report with everything received passes
    // regardless of the step.
    const double logged = double(m_lastProgressBytes) * 100.0 / double(total);
    if (percent - logged < 5.0 && received != total)
        return;
    log(LOGLEVEL::INFO, QStringLiteral("Downloading %1% (%2 files remaining on %3)")
                            .arg(QString::number(percent, 'f', 0))
                            .arg(remaining)
                            .arg(count));
    // Moves only when a line was logged. If it moved with each report, many small steps would
    // never add up to 5 points.
    m_lastProgressBytes = received;
}

// Runs inside the client's emission and answers through the pointers: the typed password, and a
// cancel request when there is no user name.
void Cli::onAuthentificationFailed(DownloadItemPtr, QString *user, QString *password, bool *cancel)
{
    // Leaves password and cancel untouched once three prompts have been made or nobody is at the
    // console, so the emitter keeps the values it passed in.
    if (m_authPromptCount.load() > 2 || !m_options.interactive)
        return;
    log(LOGLEVEL::INFO, QStringLiteral("Artifactory authentication ERROR, please enter your "
                                       "password for user \"%1\":")
                            .arg(*user));
    *password = Utils::getPasswordFromConsole();
    *cancel = user->isEmpty();
    // Uses up one of the three prompts shared with the loop in initArtifactory.
    ++m_authPromptCount;
}
