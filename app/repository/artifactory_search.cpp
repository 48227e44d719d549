// The repository client's server configuration file and its build search.

#include "app/repository/artifactory.h"

#include "app/settings/toolconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"
#include "json/jsonobject.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {

void logLine(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Lists parsed from JSON and string lists built in code both count, and toList() turns either into
// a QVariantList. Callers treat other values as a single term.
bool isListValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// A search term is "name=value"; name and value are encoded each on its own,
// so that no term can add parameters or cut the query. Commas and asterisks
// stay: they separate and widen values in the server's property search.
QString encodedTerm(const QString &term)
{
    const auto encode = [](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral(",*")));
    };
    // Only the first equals sign divides name from value. Later ones belong to the value and are
    // encoded, so "a=b=c" becomes "a=b%3Dc". A term without an equals sign is encoded as a whole.
    const int equals = term.indexOf(QLatin1Char('='));
    if (equals < 0)
        return encode(term);
    return encode(term.left(equals)) + QLatin1Char('=') + encode(term.mid(equals + 1));
}

// A server name from the configuration reduced to a plain file name.
QString plainFileName(const QString &name)
{
    // Control characters and those with a meaning in paths become underscores one by one, so
    // "a/b:c" gives "a_b_c". Double dots are replaced afterwards, and an empty name becomes "_",
    // so the result is never empty.
    QString result;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c))
            result += QLatin1Char('_');
        else
            result += c;
    }
    result.replace(QStringLiteral(".."), QStringLiteral("_"));
    return result.isEmpty() ? QStringLiteral("_") : result;
}

// Gives the property name of a "name=value" term: "a=1" yields "a". Text without an equals sign is
// returned unchanged.
QString textBeforeEquals(const QString &text)
{
    const int equals = text.indexOf(QLatin1Char('='));
    return equals < 0 ? text : text.left(equals);
}

} // namespace

// --- Server configuration -------------------------------------------------------------

Artifactory::ConfigStruct Artifactory::getConfig(bool selectNearest)
{
    {
        // The old configuration is dropped before anything is fetched. When the download or the
        // parsing fails, the caller therefore gets the cleared configuration and not the previous
        // one.
        QMutexLocker locker(&m_stateMutex);
        m_configuration.clear();
    }
    const QString path = downloadFolder() + QStringLiteral("/wyx.json");
    // An earlier copy is deleted first, so that the parsing below does not pick up settings left
    // by a previous call.
    if (QFileInfo::exists(path))
        QFile::remove(path);
    const QString sourceUrl = ToolConst::artifactoryConfigFileUrl_;
    QString localPath = path;
    const DownloadResponse response = downloadSingleFile(
        sourceUrl, localPath, DownloadManager::AlwaysDownload, true, true, true, LOGLEVEL::INFO);
    if (response.status != DownloadManager::DownloadSuccess) {
        logLine(LOGLEVEL::ERROR, QStringLiteral("Artifactory download failed: %1").arg(sourceUrl));
        QMutexLocker locker(&m_stateMutex);
        return m_configuration;
    }

    // The new configuration is assembled in a local object without holding the lock. Other threads
    // see either the cleared state or the complete result, never a half-filled one.
    ConfigStruct loaded;
    JsonObject file;
    if (!file.loadFile(path)) {
        logLine(LOGLEVEL::ERROR, QStringLiteral("Cannot parse JSon data"));
        setError(ArtifactoryErrorUnknown, QStringLiteral("Cannot parse JSon data"));
    } else {
        // The return codes of these reads are not checked, so a missing key does not stop the rest
        // of the file from being loaded.
        file.getString(QStringLiteral("flash_info_property"), loaded.flashInfoProperty);
        file.getString(QStringLiteral("repo_property"), loaded.repoProperty);
        file.getString(QStringLiteral("owner_property"), loaded.ownerProperty);
        file.getStringList(QStringLiteral("virtual_repository"), loaded.virtualRepositories);
        QVariantList branches;
        QVariantList buildTypes;
        QVariantList customProperties;
        QVariantList resultsTable;
        QVariantList downloadServers;
        QVariantList queryServers;
        file.getList(QStringLiteral("branches"), branches);
        file.getList(QStringLiteral("buildtype"), buildTypes);
        file.getList(QStringLiteral("custom_properties"), customProperties);
        file.getList(QStringLiteral("results_table"), resultsTable);
        file.getList(QStringLiteral("download_servers"), downloadServers);
        file.getList(QStringLiteral("query_servers"), queryServers);

        // Indexes the elements by their "name" field. When two elements share a name, the later
        // one replaces the earlier; the server maps below work the other way round and keep the
        // first.
        const auto byName = [](const QVariantList &list, QMap<QString, QVariant> &map) {
            for (const QVariant &element : list)
                map.insert(element.toMap().value(QStringLiteral("name")).toString(), element);
        };
        byName(branches, loaded.branches);
        byName(buildTypes, loaded.buildTypes);
        byName(customProperties, loaded.customProperties);
        // The order of the columns matters, because getBuilds() joins the property values in this
        // order to form the name of a build.
        for (const QVariant &element : std::as_const(resultsTable)) {
            const QVariantMap column = element.toMap();
            loaded.resultsTable.append({column.value(QStringLiteral("column_title")).toString(),
                                        column.value(QStringLiteral("property")).toString()});
        }
        for (const QVariant &element : std::as_const(downloadServers)) {
            JsonObject entry;
            entry.setContent(element);
            const QVariantMap fields = entry.toQVariantMap();
            auto server = QSharedPointer<ArtifactoryServer>::create();
            server->name = fields.value(QStringLiteral("name")).toString();
            server->url = fields.value(QStringLiteral("url")).toString();
            unsigned short limit = 0;
            // A return value other than zero means the limit could not be read. It is then set
            // back to 0, whatever the call may have left in the variable.
            if (entry.getUInt16(QStringLiteral("download-limit"), limit) != 0)
                limit = 0;
            server->downloadLimit = limit;
            // Servers are keyed by URL and the first entry for a URL wins. The log line below is
            // written for a skipped duplicate too.
            if (!loaded.downloadServers.contains(server->url))
                loaded.downloadServers.insert(server->url, server);
            logLine(LOGLEVEL::DEBUG, QStringLiteral("Artifactory download servers: {%1, %2}")
                                         .arg(server->name, server->url));
        }
        for (const QVariant &element : std::as_const(queryServers)) {
            const QVariantMap fields = element.toMap();
            auto server = QSharedPointer<ArtifactoryServer>::create();
            server->name = fields.value(QStringLiteral("name")).toString();
            server->url = fields.value(QStringLiteral("url")).toString();
            // The repo value is handed to computeArtifactorySearchQuery(), which narrows the
            // search to it. The name is what a build type's "servers" list is compared with.
            server->repo = fields.value(QStringLiteral("repo")).toString();
            server->downloadLimit = 1;
            if (!loaded.queryServers.contains(server->url))
                loaded.queryServers.insert(server->url, server);
            logLine(LOGLEVEL::DEBUG, QStringLiteral("Artifactory query servers: {%1, %2, %3}")
                                         .arg(server->name, server->url, server->repo));
        }
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Virtual Artifactory repositories: {%1}")
                                     .arg(loaded.virtualRepositories.join(QStringLiteral(", "))));
        {
            // The block ends the lock before selectNearestLocalServer() is called, and by then the
            // new configuration is already in place.
            QMutexLocker locker(&m_stateMutex);
            m_configuration = loaded;
        }
        if (selectNearest)
            selectNearestLocalServer();
    }

    // One parallel download per query server is enough, bounded by the number of threads and never
    // below one. With 8 threads and 3 servers the result is 3; with no servers, as after a parse
    // failure, it is 1. The cap at 255 keeps the conversion to quint8 from wrapping, since 256
    // would turn into 0.
    const int pool = qMax(1, qMin(QThread::idealThreadCount(), int(loaded.queryServers.size())));
    m_queryManager->setMaxParallelDownloandsCount(quint8(qMin(pool, 255)));
    m_queryManager->setMaxParallelPriorityDownloandsCount(quint8(qMin(pool, 255)));
    QMutexLocker locker(&m_stateMutex);
    return m_configuration;
}

// --- Asynchronous searches ---------------------------------------------------------------

Artifactory::Search::Search(QVariant branch_, QVariant buildType_, QString customProperty_,
                            SearchCallback callback_, void *userData_)
    : branch(std::move(branch_))
    , buildType(std::move(buildType_))
    , customProperty(std::move(customProperty_))
    , callback(callback_)
    , userData(userData_)
{
    // The thread pool deletes the object after run() has returned. A Search must therefore be
    // created with new, and pointers to it must not be used once it may have finished.
    setAutoDelete(true);
}

Artifactory::Search::Search(QVariant branch_, QVariant buildType_, QString customProperty_)
    : Search(std::move(branch_), std::move(buildType_), std::move(customProperty_), nullptr,
             nullptr)
{}

Artifactory::Search::~Search() = default;

void Artifactory::Search::run()
{
    const QVariant searchBranch = branch;
    const QVariant searchBuildType = buildType;
    const QString searchProperty = customProperty;
    bool success = false;
    try {
        // The atomic flag is passed by reference, so a cancel() from another thread is noticed
        // while the search is under way. A copy of the flag would hide it.
        success = Singleton<Artifactory>::instance()->getBuilds(searchBranch, searchBuildType,
                                                                searchProperty, results, cancelled);
    } catch (const SingletonException &) {
        // The exception ends as a failed search: success is still false, the results are empty,
        // and the callback below is called all the same.
        results.clear();
    }
    // The callback is optional and runs in the thread that executes run(), not in the one that
    // launched the search. It is the last step before the object may be deleted, so the callee
    // must not keep the pointer.
    if (callback)
        callback(this, results, success, cancelled.load(), userData);
}

void Artifactory::launchSearch(Artifactory::Search *search)
{
    if (!search)
        return;
    // Each launch gets a lower priority than the one before, for example -1 and then -2 when
    // counting from 0. Searches waiting in the pool thus start in the order of their launch.
    --m_searchPriority;
    m_searchPool.start(search, m_searchPriority);
}

bool Artifactory::cancelSearch(Artifactory::Search *search)
{
    if (!search)
        return false;
    // The flag is set before the pool is asked to drop the task, so a search that has already
    // started still stops by itself. The result is the pool's answer about the removal, not a sign
    // that the search has ended. The object must still exist when this is called.
    search->cancel();
    return m_searchPool.removeTask(search);
}

// --- Build search --------------------------------------------------------------------------

bool Artifactory::computeArtifactorySearchQuery(QString serverUrl, QString repository,
                                                QVariant branch, QVariant buildType,
                                                QString customProperty, QString &query)
{
    QString repoProperty;
    {
        // Only the copy is made under the lock; the query is put together afterwards without it.
        QMutexLocker locker(&m_stateMutex);
        repoProperty = m_configuration.repoProperty;
    }
    query = serverUrl;
    // A server URL with or without a final slash leads to a single slash before "artifactory".
    query += serverUrl.endsWith(QLatin1Char('/')) ? QStringLiteral("artifactory/api/search/prop?")
                                                  : QStringLiteral("/artifactory/api/search/prop?");
    // Each term is added with a trailing ampersand, and the last one is cut off at the end. Repo
    // property "p", repository "r" and the terms "a=1" and "b=2" give "p=r&a=1&b=2". An empty
    // repository leaves the search unrestricted by this property.
    if (!repository.isEmpty())
        query += encodedTerm(repoProperty + QLatin1Char('=') + repository) + QLatin1Char('&');
    // A custom property takes the place of the branch and build type terms; they are not combined.
    if (!customProperty.isEmpty()) {
        query += encodedTerm(customProperty) + QLatin1Char('&');
    } else {
        for (const QVariant &part : {branch, buildType}) {
            // The terms sit under "query" in a map, as a list or a single string. A branch that is
            // itself a list yields an empty map here and adds no term; getBuilds() compares such a
            // branch with the build names instead.
            const QVariant terms = part.toMap().value(QStringLiteral("query"));
            if (!terms.isValid() || terms.isNull())
                continue;
            if (isListValue(terms)) {
                for (const QVariant &term : terms.toList())
                    query += encodedTerm(term.toString()) + QLatin1Char('&');
            } else {
                query += encodedTerm(terms.toString()) + QLatin1Char('&');
            }
        }
    }
    if (query.endsWith(QLatin1Char('&')))
        query.chop(1);
    return true;
}

bool Artifactory::getBuilds(QVariant branch, QVariant buildType, QString customProperty,
                            BuildsList &results)
{
    // The caller has no way to cancel this variant, but the shutdown flag still ends the search.
    const std::atomic<bool> cancel{false};
    return getBuilds(std::move(branch), std::move(buildType), std::move(customProperty), results,
                     cancel);
}

bool Artifactory::getBuilds(QVariant branch, QVariant buildType, QString customProperty,
                            BuildsList &results, bool &cancel)
{
    // A plain flag can only be read safely by the thread that owns it, so it
    // counts as it stands when the search starts.
    const std::atomic<bool> flag{cancel};
    return getBuilds(std::move(branch), std::move(buildType), std::move(customProperty), results,
                     flag);
}

bool Artifactory::getBuilds(QVariant branch, QVariant buildType, QString customProperty,
                            BuildsList &results, const std::atomic<bool> &cancel)
{
    // Held for the entire search, so searches run one after another even if the pool has several
    // threads. The answer files are named after the servers, and two searches at once would write
    // to the same files. The state mutex is taken inside this one, and only for short copies.
    QMutexLocker searchLocker(&m_searchMutex);
    results.clear();
    setError(0, QString());
    // Shutting down counts as a cancel, so both end the search by the same path.
    const auto cancelled = [this, &cancel] { return cancel.load() || m_shuttingDown.load(); };
    if (cancelled())
        return false;

    QStringList serverNames;
    const QVariant servers = buildType.toMap().value(QStringLiteral("servers"));
    // If "servers" is not a list, no name is collected, and a search without a custom property
    // then skips every server.
    if (isListValue(servers)) {
        for (const QVariant &name : servers.toList())
            serverNames.append(name.toString());
    }
    for (const QString &name : std::as_const(serverNames))
        logLine(LOGLEVEL::TRACE, QStringLiteral("Searching on server %1").arg(name));

    ServerMap queryServers;
    QList<QPair<QString, QString>> resultsTable;
    {
        // The search works on this snapshot. The shared pointers keep the server objects alive
        // even if getConfig() replaces the configuration in the meantime.
        QMutexLocker locker(&m_stateMutex);
        queryServers = m_configuration.queryServers;
        resultsTable = m_configuration.resultsTable;
    }

    // The URL is kept beside the item because the log messages need it when the answer arrives.
    struct Request
    {
        DownloadItemPtr item;
        QUrl url;
    };
    // Requests move from waiting to done once their download has finished. They are released
    // together after the wait loop.
    QList<Request> waiting;
    QList<Request> done;
    QEventLoop loop;
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));

    // This loop only starts the downloads and does not wait for them, so the servers can work in
    // parallel. A server that cannot be asked is skipped and the others go on.
    for (const QSharedPointer<ArtifactoryServer> &server : std::as_const(queryServers)) {
        if (cancelled())
            break;
        // A custom property is searched on all query servers; otherwise only those named by the
        // build type are asked.
        if (customProperty.isEmpty() && !serverNames.contains(server->name)) {
            logLine(LOGLEVEL::DEBUG, QStringLiteral("%1 server skipped").arg(server->name));
            continue;
        }
        QString query;
        computeArtifactorySearchQuery(server->url, server->repo, branch, buildType, customProperty,
                                      query);
        const QString answerFile = downloadFolder() + QStringLiteral("/results_") +
                                   plainFileName(server->name) + QStringLiteral(".json");
        QUrl url(query, QUrl::TolerantMode);
        // Runs of slashes are merged in the path alone, so the two slashes after the scheme stay:
        // a path "//a//b" becomes "/a/b". The path is read and written back in encoded form,
        // because the default mode of setPath() would encode its percent signs a second time.
        url.setPath(url.path(QUrl::FullyEncoded).replace(slashes, QStringLiteral("/")),
                    QUrl::TolerantMode);
        // The lookup is given a time budget, and its first address serves both the password
        // request and the download.
        const QList<QHostAddress> addresses = lookupHost(url.host(), ms_kSearchHostLookupBudgetMs);
        if (addresses.isEmpty()) {
            logLine(LOGLEVEL::ERROR,
                    QStringLiteral("Host ") + url.host() + QStringLiteral(" not found"));
            continue;
        }
        const QHostAddress address = addresses.first();
        const QString password = getHostPassword(url, address);
        const DownloadItemPtr item = m_queryManager->downloadSimpleFile(
            url, address, QFile(answerFile), getUserName(), password,
            DownloadManager::AlwaysDownload, LOGLEVEL::DEBUG);
        if (!item) {
            logLine(LOGLEVEL::ERROR, QStringLiteral("Computer RAM memory full"));
            continue;
        }
        // The direct connection runs the handler at once in the thread that emits the signal,
        // without needing an event loop for this object. The unique flag prevents a second
        // connection if the same item is handed out again.
        connect(item.data(), &DownloadItem::authentificationFailed, this,
                &Artifactory::onAuthentificationFailed,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        // The queued connection matters: quit() called before exec() would have no effect, whereas
        // a posted call waits until the loop runs. Connecting before startDownload() ensures that
        // an early finish is not missed.
        connect(item.data(), &DownloadItem::downloadFinished, &loop, &QEventLoop::quit,
                Qt::QueuedConnection);
        // An item that disappears must wake the loop as well, so that the wait below can drop its
        // request.
        connect(item.data(), &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        waiting.append({item, url});
        m_queryManager->startDownload(item);
    }

    // Wakes the loop twice a second, so that a cancel is seen soon.
    QTimer tick;
    tick.setInterval(500);
    connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start();

    // Holds the names of the properties an entry must have, for example "a" for the term "a=1".
    // The values are not compared again here; matching them is left to the server's search.
    QStringList required;
    if (!cancelled()) {
        if (customProperty.isEmpty()) {
            if (!buildType.isNull()) {
                const QVariant terms = buildType.toMap().value(QStringLiteral("query"));
                if (isListValue(terms)) {
                    for (const QVariant &term : terms.toList())
                        required.append(textBeforeEquals(term.toString()));
                } else {
                    required.append(textBeforeEquals(terms.toString()));
                }
            }
        } else {
            required.append(textBeforeEquals(customProperty));
        }
    }

    // Reads one server's answer and appends the accepted builds to results. It runs in the
    // searching thread, one answer at a time, so results needs no lock. An unreadable answer is
    // logged and adds nothing, while builds from other servers are kept.
    const auto parseAnswer = [&](DownloadItem *item, const QUrl &url) {
        logLine(LOGLEVEL::TRACE, QStringLiteral("Parsing ") + item->objectName() +
                                     QLatin1Char(' ') + url.toString(QUrl::RemoveUserInfo) +
                                     QStringLiteral(" response"));
        JsonObject answer;
        QVariantList entries;
        if (!answer.loadFile(item->getOutputFile()) ||
            answer.getList(QStringLiteral("results"), entries) != 0) {
            logLine(LOGLEVEL::ERROR,
                    QStringLiteral("Artifactory::getBuilds() cannot parse result's request"));
            return;
        }
        logLine(LOGLEVEL::TRACE,
                QStringLiteral("Number of build found ") + QString::number(entries.size()));
        for (const QVariant &entry : std::as_const(entries)) {
            // Stopping midway leaves a partial list, which is cleared at the end of the search.
            if (cancelled())
                break;
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            JsonObject fields;
            fields.setContent(entry);
            QString downloadUri;
            QVariantMap properties;
            // Both calls return zero on success. An entry without a download address or properties
            // is passed over silently.
            if (fields.getString(QStringLiteral("downloadUri"), downloadUri) != 0 ||
                fields.getMap(QStringLiteral("properties"), properties) != 0)
                continue;
            bool missing = false;
            for (const QString &name : std::as_const(required)) {
                if (!properties.contains(name)) {
                    logLine(LOGLEVEL::TRACE, QStringLiteral("Ignoring artifactory build because of "
                                                            "missing property (prop_name=") +
                                                 name + QLatin1Char(')'));
                    missing = true;
                    break;
                }
            }
            if (missing)
                continue;
            // The comparison ignores case, so "/LATEST/" in the address is caught too.
            if (downloadUri.toLower().contains(QStringLiteral("/latest/"))) {
                logLine(LOGLEVEL::TRACE, QStringLiteral("Ignoring artifactory LATEST build (uri=") +
                                             downloadUri + QLatin1Char(')'));
                continue;
            }
            QStringList parts;
            // Builds the display name from the configured columns. A list contributes its first
            // element only and empty values are left out, so ["a", "b"], "" and "7" give "a 7".
            for (const auto &column : std::as_const(resultsTable)) {
                const QVariant value = properties.value(column.second);
                QString text;
                if (isListValue(value)) {
                    const QVariantList values = value.toList();
                    if (!values.isEmpty())
                        text = values.first().toString();
                } else {
                    text = value.toString();
                }
                if (!text.isEmpty())
                    parts.append(text);
            }
            QString name = parts.join(QLatin1Char(' ')).trimmed();
            if (!name.isEmpty() && name.toLower().contains(QStringLiteral("do_not_use")))
                continue;
            // With a branch given as a list, the name must contain the text after the last equals
            // sign of its first term: "x=y=main" requires "main". Without an equals sign,
            // lastIndexOf() returns -1 and the whole term is used. An empty list gives an empty
            // text, which every name contains. The comparison is case-sensitive.
            if (customProperty.isEmpty() && isListValue(branch)) {
                const QVariantList terms = branch.toList();
                const QString first = terms.isEmpty() ? QString() : terms.first().toString();
                const QString builder = first.mid(first.lastIndexOf(QLatin1Char('=')) + 1);
                if (!name.contains(builder)) {
                    logLine(LOGLEVEL::DEBUG,
                            QStringLiteral("Ignoring artifactory build because of invalid "
                                           "builder-name (\"%1\" does not contain %2)")
                                .arg(name, builder));
                    continue;
                }
            }
            const QVariantMap map = entry.toMap();
            // When no column had a value, the file name stands in: the path "a/b/c.zip.props.json"
            // gives "c.zip". An empty path is harmless to last(), because split() still returns
            // one empty part.
            if (name.isEmpty()) {
                QString path = map.value(QStringLiteral("path")).toString();
                path.remove(QStringLiteral(".props.json"));
                name = path.split(QLatin1Char('/')).last();
            }
            const QString created = map.value(QStringLiteral("created")).toString();
            BuildInfo build;
            build.name = name;
            build.entry = entry;
            // An entry without a creation time gets the largest 32-bit value, so it is not
            // mistaken for a very old build.
            build.created = created.isEmpty() ? 0xFFFFFFFFu : Utils::getUTCTimeFromISODate(created);
            results.append(build);
        }
    };

    // Each pass collects the finished downloads and then sleeps until one finishes, an item is
    // destroyed or the timer fires. The check comes before the sleep, so downloads that are
    // already complete are handled at once.
    while (!waiting.isEmpty()) {
        for (auto it = waiting.begin(); it != waiting.end();) {
            DownloadItem *item = it->item.data();
            // The item no longer exists, so there is nothing to parse or release, and the request
            // does not go to done.
            if (!item) {
                it = waiting.erase(it);
                continue;
            }
            const DownloadManager::DownloadStatus status = item->getStatus();
            if (!DownloadManager::isFinishedStatus(status)) {
                // A cancel only asks the download to stop. The request stays in the list until its
                // status is final, so the search does not return while downloads it started are
                // still running.
                if (cancelled())
                    item->abort();
                ++it;
                continue;
            }
            if (status == DownloadManager::DownloadSuccess) {
                parseAnswer(item, it->url);
            } else if (cancelled() && int(status) == 5) {
                logLine(LOGLEVEL::TRACE, QStringLiteral("Get builds from ") + it->url.host() +
                                             QStringLiteral(" cancelled"));
            } else {
                // A failed server costs only its own builds; the search can still succeed with
                // those of the others.
                logLine(LOGLEVEL::WARNING, QStringLiteral("Fail to retreive builds from ") +
                                               it->url.host() + QStringLiteral(" (Status: ") +
                                               item->getStatusMessage() + QLatin1Char(')'));
            }
            // The request is copied before erase(), which invalidates the iterator's current
            // element. The copy also keeps the item at hand for its release.
            done.append(*it);
            it = waiting.erase(it);
        }
        // With nothing left to wait for, entering the loop would only delay the result until the
        // next tick.
        if (!waiting.isEmpty())
            loop.exec();
    }
    tick.stop();
    // Released only now, after the answer files have been read and no code below uses the items.
    for (const Request &request : std::as_const(done))
        m_queryManager->releaseDownload(request.item);

    // Checked once more, so that a cancel after the last answer counts too. Partial results are
    // thrown away and the caller does not take them for a complete list.
    if (cancelled()) {
        results.clear();
        logLine(LOGLEVEL::INFO, QStringLiteral("Build search stopped"));
        return false;
    }
    // An empty result is reported as false, just like a cancel; a caller that must tell them apart
    // has to look at its own cancel flag.
    if (results.isEmpty()) {
        logLine(LOGLEVEL::WARNING, QStringLiteral("Artifactory no build found"));
        return false;
    }
    return true;
}
