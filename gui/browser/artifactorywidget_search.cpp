/*
 * Runs build searches and walks the chosen build down to its hardware and variant. A search is
 * started on the client, finishes on the search thread, and is handed back to the GUI thread by a
 * queued call that carries a token; only the completion whose token equals m_searchToken may
 * refill the page. Selecting a build downloads its build_info.json, fills the hardware box from
 * it, and passes on to the variant box. Searches are tracked in a registry shared by all pages and
 * guarded by one mutex, while the widgets are touched only by the page's own methods.
 */
#include "gui/browser/artifactorywidget.h"

#include "gui/browser/artifactorywidget_p.h"

#include "app/settings/toolconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/browser/urlopener.h"
#include "gui/logviews/dialogxml.h"
#include "json/jsonobject.h"
#include "ui_artifactorywidget.h"

#include <QCoreApplication>
#include <QHash>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <mutex>

using namespace ArtifactoryPage;

namespace {

// Searches in flight, by token: the completion callback runs on the search
// thread and finds its page here. An entry leaves when the completion is
// posted, when the search is withdrawn, or when its page goes; so a page never
// asks the client to cancel a search whose completion already ran (the pool
// frees the object right after), and no completion reaches a destroyed page.
struct SearchRegistry
{
    // Guards both members below. It is not recursive, so nothing called while it is held may enter
    // the search callback on the same thread.
    std::mutex mutex;
    // Incremented before use, so the first token is 1 and 0 can stand for "no search".
    quint64 lastToken = 0;
    QHash<quint64, ArtifactoryWidget *> pages;
};

SearchRegistry &searchRegistry()
{
    // Created on first use; the language makes that initialisation safe between the GUI thread and
    // the search thread.
    static SearchRegistry registry;
    return registry;
}

} // namespace

// --- Search and selection --------------------------------------------------------------------

void ArtifactoryWidget::on_pushButtonSearch_clicked()
{
    ui->comboBoxBranch->setToolTip(ui->comboBoxBranch->currentData(Qt::ToolTipRole).toString());
    ui->comboBoxBuildType->setToolTip(
        ui->comboBoxBuildType->currentData(Qt::ToolTipRole).toString());
    ToolConst::defaultArtifactoryBranch = ui->comboBoxBranch->currentText();
    ToolConst::defaultArtifactoryBuildType = ui->comboBoxBuildType->currentText();
    ToolConst::defaultArtifactoryCustomProp = ui->comboBoxCustomProp->currentText();
    // The selection is stored before the search starts, so it is remembered whatever the outcome.
    ToolConst::saveArtifactorySelection();
    getBuildsFromArtifactory();
}

// Detaches the page from its running or queued search; true means that the client took the search
// back. m_searchToken is deliberately left as it is: stopSearch still needs it to match the
// cancelled completion it posts, and getBuildsFromArtifactory overwrites it.
bool ArtifactoryWidget::withdrawSearch()
{
    SearchRegistry &registry = searchRegistry();
    // Held across cancelSearch as well. The callback needs the same lock to take its entry, so it
    // cannot finish, and the object cannot be freed, while the cancel is using it.
    std::lock_guard<std::mutex> locker(registry.mutex);
    bool takenBack = false;
    if (m_searchToken != 0 && registry.pages.remove(m_searchToken) > 0 && currentSearch) {
        // The callback has not run (it removes the entry first), so the
        // object is alive: the pool frees it only after the callback.
        if (Artifactory *artifactory = client())
            takenBack = artifactory->cancelSearch(currentSearch);
    }
    currentSearch = nullptr;
    return takenBack;
}

// Clears the page, replaces any older search with a new one under a fresh token, and queues its
// launch. Without a client it returns before touching the page.
void ArtifactoryWidget::getBuildsFromArtifactory()
{
    Artifactory *artifactory = client();
    if (!artifactory)
        return;
    // The busy shape differs from the wait shape on purpose of the check in
    // on_comboBuilds_currentIndexChanged, which takes a wait cursor as a selection in progress.
    setCursor(Qt::BusyCursor);
    repaint();
    setBuildSelectorEnabled(false);
    showWaitStatus(tr("Searching..."), true);
    ui->pushButtonStopSearch->setEnabled(false);
    {
        const QSignalBlocker blocker(ui->comboBuilds);
        clearBuilds();
        setAllWidgetEnabled(false);
        setBuildSelectorEnabled(false);
    }
    const QVariant branch = ui->comboBoxBranch->currentData();
    QVariant buildType;
    QString customProperty;
    // A typed property value replaces the build type. With the property "qa" and the text "pass"
    // the search gets "qa=pass" and an invalid build type; with no text it gets the build type and
    // an empty property. The two-argument arg() fills both places in one pass, so a "%1" typed by
    // the user stays as typed.
    if (!ui->lineEditCustomProp->text().isEmpty()) {
        customProperty = QStringLiteral("%1=%2").arg(
            mapOf(ui->comboBoxCustomProp->currentData()).value(QStringLiteral("prop")).toString(),
            ui->lineEditCustomProp->text());
    } else {
        buildType = ui->comboBoxBuildType->currentData();
    }
    // Turned back on after setAllWidgetEnabled(false), so that the search can be stopped while it
    // runs.
    ui->pushButtonStopSearch->setEnabled(true);
    ui->groupBoxSearch->setEnabled(true);

    // The older search goes first, so that its token is never reused.
    withdrawSearch();
    SearchRegistry &registry = searchRegistry();
    quint64 token;
    {
        std::lock_guard<std::mutex> locker(registry.mutex);
        token = ++registry.lastToken;
        registry.pages.insert(token, this);
    }
    // The token travels as the user pointer instead of the page's address. A late callback then
    // looks up a number that may be gone, and never follows a pointer to a destroyed page.
    auto *search = new Artifactory::Search(branch, buildType, customProperty,
                                           &ArtifactoryWidget::onSearchDone,
                                           reinterpret_cast<void *>(quintptr(token)));
    currentSearch = search;
    m_searchToken = token;
    log(LOGLEVEL::INFO, QStringLiteral("Artifactory searching..."));
    // Registry entry, currentSearch and m_searchToken are all set by now, so even a search that
    // ends at once finds its page.
    QMetaObject::invokeMethod(artifactory, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, search));
}

// Runs on the search thread and touches no widget. take() removes the entry in the same step that
// finds it, so each token is delivered at most once. The call by name reaches the overload with
// the extra token argument.
void ArtifactoryWidget::onSearchDone(const Artifactory::Search *search,
                                     const QList<Artifactory::BuildInfo> &builds, bool ok,
                                     bool cancelled, void *user)
{
    const quint64 token = quint64(reinterpret_cast<quintptr>(user));
    SearchRegistry &registry = searchRegistry();
    std::lock_guard<std::mutex> locker(registry.mutex);
    ArtifactoryWidget *page = registry.pages.take(token);
    if (!page)
        return;
    // Posted while the page is alive (its destructor waits for the lock);
    // a page destroyed before delivery takes the event with it.
    QMetaObject::invokeMethod(page, "onSearchDone", Qt::QueuedConnection,
                              Q_ARG(const Artifactory::Search *, search),
                              Q_ARG(Artifactory::BuildsList, builds), Q_ARG(bool, ok),
                              Q_ARG(bool, cancelled), Q_ARG(quint64, token));
}

void ArtifactoryWidget::onSearchDone(const Artifactory::Search *, Artifactory::BuildsList builds,
                                     bool ok, bool cancelled, quint64 token)
{
    // Drops completions that were overtaken. If a real result was already queued when the user
    // pressed stop, it arrives first and resets the token to 0, and the cancelled completion
    // behind it is ignored here. After a new search the token differs, so an old result cannot
    // fill the box.
    if (token == 0 || token != m_searchToken)
        return;
    m_searchToken = 0;
    currentSearch = nullptr;
    ui->pushButtonStopSearch->setEnabled(false);
    {
        const QSignalBlocker blocker(ui->comboBuilds);
        // Taken before the refill and applied again after it, so that the box keeps its size
        // whatever the new rows contain.
        const QSize size = ui->comboBuilds->size();
        clearBuilds();
        if (ok && !cancelled) {
            // Added back to front. As the sort is stable, builds with equal names are then listed
            // with the later entry of the result first.
            for (auto it = builds.crbegin(); it != builds.crend(); ++it)
                ui->comboBuilds->addItem(it->name, it->entry);
        }
        sortCombo(ui->comboBuilds, Qt::DescendingOrder);
        const int found = ui->comboBuilds->count();
        // Inserted after sorting so that it stays in row 0. It carries no data, which is how the
        // selection slot recognises that no build is chosen. One hit reads "1 build found", three
        // read "3 builds found".
        ui->comboBuilds->insertItem(0, tr("None selected (%L1 build%2 found)")
                                           .arg(found)
                                           .arg(found >= 2 ? QStringLiteral("s") : QString()));
        ui->comboBuilds->setCurrentIndex(0);
        setAllWidgetEnabled(true);
        if (ok && !cancelled)
            log(LOGLEVEL::INFO, QStringLiteral("Artifactory search OK"));
        ui->comboBuilds->resize(size);
    }
    unsetCursor();
    hideWaitStatus();
    repaint();
    QCoreApplication::processEvents();
    // Two rows are the placeholder and a single hit, so that build is selected at once. The
    // blocker is gone by now, and the change of index therefore starts the download of its
    // details.
    if (ui->comboBuilds->count() == 2)
        ui->comboBuilds->setCurrentIndex(1);
    if (ui->comboBuilds->currentIndex() > 0)
        setBuildSelectorEnabled(true);
}

// Does nothing without a pending search. A second press before the posted completion arrives is
// harmless to the page: the first completion resets the token, and the second no longer matches.
void ArtifactoryWidget::stopSearch()
{
    if (m_searchToken == 0)
        return;
    const quint64 token = m_searchToken;
    // A search still queued is taken back and will never report; a running
    // one loses its registry entry, so its completion is dropped. Either way
    // the page is restored by this cancelled completion.
    withdrawSearch();
    QMetaObject::invokeMethod(this, "onSearchDone", Qt::QueuedConnection,
                              Q_ARG(const Artifactory::Search *, nullptr),
                              Q_ARG(Artifactory::BuildsList, Artifactory::BuildsList()),
                              Q_ARG(bool, false), Q_ARG(bool, true), Q_ARG(quint64, token));
}

// Loads the details of the selected build. The page is emptied and locked first, then
// build_info.json is fetched and the hardware box filled from it. Both the missing-data path and
// the failure path unlock the page through finish.
void ArtifactoryWidget::on_comboBuilds_currentIndexChanged(int row)
{
    // processEvents() below can deliver another change of selection while this one is still at
    // work. The wait cursor marks that state, and the nested call returns at once.
    if (cursor().shape() == Qt::WaitCursor)
        return;
    Artifactory *artifactory = client();
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    ui->comboBuilds->setEnabled(false);
    ui->groupBoxSearch->setEnabled(false);

    const QVariant data = row >= 0 ? ui->comboBuilds->itemData(row) : QVariant();
    QByteArray json;
    JsonObject::toIndentedText(data, json, 4);
    // Escaped because the viewer gets HTML: a "<" in the build data would otherwise be read as
    // markup.
    buildDetailsViewer->setText(QStringLiteral("<pre>") + QString::fromUtf8(json).toHtmlEscaped()
                                + QStringLiteral("</pre>"));

    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
    ui->comboBoxBuildVariant->clear();
    ui->comboBoxHardwares->clear();
    setBuildSelectorEnabled(false);

    // Events still waiting are handled while the two widgets are disabled, so clicks made during
    // the load do not act on them.
    auto finish = [this]() {
        unsetCursor();
        QCoreApplication::processEvents();
        ui->comboBuilds->setEnabled(true);
        ui->groupBoxSearch->setEnabled(true);
    };
    if (!data.isValid() || !artifactory) {
        finish();
        return;
    }
    const QString uri = mapOf(data).value(QStringLiteral("downloadUri")).toString();
    log(LOGLEVEL::DEBUG, QStringLiteral("URI of the selected build ") + serverText(uri)
                             + QUrl(uri).path());
    QString local = QString(ToolConst::onUsingDownloadDirName) + QStringLiteral("/build_info.json");
    // Every build uses the same local name, so the file of the previous selection is removed
    // before the new one is fetched.
    QFile::remove(local);
    const Artifactory::DownloadResponse response = artifactory->downloadSingleFile(
        uri, local, DownloadManager::AlwaysDownload, true, true, true, LOGLEVEL::DEBUG);
    if (response.status == DownloadManager::DownloadSuccess) {
        JsonObject info;
        info.loadFile(local);
        const QString property = artifactory->config().flashInfoProperty;
        // The configuration may name the key under which the hardware list is stored; an empty
        // setting means "hardwares".
        const QString key = property.isEmpty() ? QStringLiteral("hardwares") : property;
        const QVariantMap hardwares = mapOf(info.toQVariantMap().value(key));
        {
            // Keeps the hardware slot quiet until filling, sorting and preselection are done; it
            // is then called once by hand.
            const QSignalBlocker blocker(ui->comboBoxHardwares);
            clearHardwares();
            for (auto it = hardwares.cbegin(); it != hardwares.cend(); ++it) {
                const QVariantMap hardware = mapOf(it.value());
                // Only a real JSON true hides an entry. A missing key, or the string "true",
                // leaves the hardware listed.
                if (hardware.value(QStringLiteral("hidden_to_end_user")).typeId() == QMetaType::Bool
                    && hardware.value(QStringLiteral("hidden_to_end_user")).toBool()) {
                    log(LOGLEVEL::TRACE, tr("Hardware %1 ignored from build_info.json").arg(it.key()));
                    continue;
                }
                ui->comboBoxHardwares->addItem(it.key(), hardware);
            }
            sortCombo(ui->comboBoxHardwares, Qt::AscendingOrder);
            const QString board = ToolConst::defaultArtifactoryBoard;
            if (!board.isEmpty() && hardwares.contains(board)) {
                const int found = ui->comboBoxHardwares->findText(board, Qt::MatchExactly);
                // The remembered board can be present in the map and yet missing from the box,
                // because it was skipped as hidden. The first row then stays selected.
                if (found >= 0)
                    ui->comboBoxHardwares->setCurrentIndex(found);
            }
        }
        on_comboBoxHardwares_currentIndexChanged(ui->comboBoxHardwares->currentIndex());
        setBuildSelectorEnabled(ui->comboBoxHardwares->count() > 0);
        unsetCursor();
        updateGeometry();
        QCoreApplication::processEvents();
        ui->comboBuilds->setEnabled(true);
        ui->groupBoxSearch->setEnabled(true);
        // Enabled separately, since setBuildSelectorEnabled has just disabled both buttons if no
        // hardware is listed, and the build's details and folder exist even then.
        ui->toolButtonBuildDetails->setEnabled(true);
        ui->kToolButtonBrowseArtifactoryBuildRepo->setEnabled(true);
    } else {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Artifactory download failed case ArtifactoryJsonType (server %1 @ %2)")
                .arg(QUrl(artifactory->getDownloadHost()).host(), downloadServerAddressText()));
        finish();
        // The page is unlocked before the authentication error is handled.
        if (artifactory->error() == Artifactory::ArtifactoryErrorAuthentication)
            onAuthenticationError();
    }
}

void ArtifactoryWidget::on_comboBoxHardwares_currentIndexChanged(int row)
{
    const QVariantMap hardware = row >= 0 ? mapOf(ui->comboBoxHardwares->itemData(row))
                                          : QVariantMap();
    {
        const QSignalBlocker blocker(ui->comboBoxBuildVariant);
        clearFlashFiles();
        ui->comboBoxFlashFileType->clear();
        ui->comboBoxBuildVariant->clear();
        const QString text = row >= 0 ? ui->comboBoxHardwares->itemText(row) : QString();
        // Row -1 gives an empty text, which must not replace the remembered board.
        if (!text.isEmpty()) {
            ToolConst::defaultArtifactoryBoard = text;
            ToolConst::saveArtifactorySelection();
        }
        const QVariantMap variants = mapOf(hardware.value(QStringLiteral("variants")));
        fillSorted(ui->comboBoxBuildVariant, variants);
        // The first variant in sorted order that matches the pattern is selected. Without a match
        // the box keeps its first row.
        const QString pattern = ToolConst::defaultVariant();
        for (int i = 0; i < ui->comboBoxBuildVariant->count(); ++i) {
            if (wildcardMatches(pattern, ui->comboBoxBuildVariant->itemText(i))) {
                ui->comboBoxBuildVariant->setCurrentIndex(i);
                break;
            }
        }
    }
    on_comboBoxBuildVariant_currentIndexChanged(ui->comboBoxBuildVariant->currentIndex());
}

// Translates a wildcard pattern into a regular expression that must match the whole text, ignoring
// case. For example "v[!a-c]?" becomes "v[^a-c].", which accepts "vd1" but not "va1" or "vd12". An
// empty pattern matches only an empty text.
bool ArtifactoryWidget::wildcardMatches(const QString &pattern, const QString &text)
{
    // By hand: the toolkit's wildcard conversion treats "/" as a separator
    // that "*" does not cross.
    QString expression;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A backslash makes the next character literal, so "\*" matches a star. At the very end of
        // the pattern it has nothing to escape and stands for itself.
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            expression += QRegularExpression::escape(pattern.at(++i));
        } else if (c == QLatin1Char('*')) {
            expression += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            expression += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // The search starts two places on, so a "]" directly after the bracket is a member of
            // the set: "[]x]" contains "]" and "x". Without a closing bracket, "[" is an ordinary
            // character.
            const int close = pattern.indexOf(QLatin1Char(']'), i + 2);
            if (close < 0) {
                expression += QStringLiteral("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            QString body;
            int start = 0;
            if (set.startsWith(QLatin1Char('!')) || set.startsWith(QLatin1Char('^'))) {
                body += QLatin1Char('^');
                start = 1;
            }
            for (int k = start; k < set.size(); ++k) {
                const QChar s = set.at(k);
                // A hyphen forms a range only between two members, as in "a-c". At either end, as
                // in "[-a]" or "[!-a]", it is escaped and matches itself.
                if (s == QLatin1Char('-') && k != start && k != set.size() - 1)
                    body += s;
                else if (s == QLatin1Char('\\') || s == QLatin1Char('^') || s == QLatin1Char(']')
                         || s == QLatin1Char('[') || s == QLatin1Char('-'))
                    body += QLatin1Char('\\') + s;
                else
                    body += s;
            }
            expression += QLatin1Char('[') + body + QLatin1Char(']');
            // Continues after the closing bracket, since the loop's own increment steps past it.
            i = close;
        } else {
            expression += QRegularExpression::escape(c);
        }
    }
    const QRegularExpression regex(
        QRegularExpression::anchoredPattern(expression),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // A set such as "[z-a]" yields an invalid expression; it counts as no match.
    return regex.isValid() && regex.match(text).hasMatch();
}

void ArtifactoryWidget::on_kToolButtonBranchInfo_clicked()
{
    QString text =
        mapOf(ui->comboBoxBranch->currentData()).value(QStringLiteral("description")).toString().trimmed();
    if (text.isEmpty())
        text = tr("Information not available");
    QMessageBox::information(this, appName(), text, QMessageBox::Ok);
}

// Gives the folder that holds the selected build: "/r/b7/pack.zip" becomes "/r/b7". The result is
// an empty URL when there is no client or the placeholder row is selected, so callers test it
// before use.
QUrl ArtifactoryWidget::getBuildBrowseUrl() const
{
    Artifactory *artifactory = client();
    const QVariant data = ui->comboBuilds->currentData();
    if (!artifactory || !data.isValid())
        return QUrl();
    QUrl url(artifactory->getDownloadUrl(
        mapOf(data).value(QStringLiteral("downloadUri")).toString()));
    QString path = url.path();
    // Without a slash lastIndexOf gives -1, and left(-1) would return the whole path; the clamp
    // yields an empty one.
    path = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    url.setPath(collapseSlashes(path));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void ArtifactoryWidget::on_kToolButtonBrowseArtifactoryBuildRepo_clicked()
{
    const QUrl url = getBuildBrowseUrl();
    if (url.isValid() && !url.isEmpty())
        UrlOpener::open(url);
}

void ArtifactoryWidget::showBuildDetailsClicked(bool checked)
{
    buildDetailsViewer->setVisible(checked);
    ui->toolButtonBuildDetails->setIcon(QIcon(checked
                                                  ? QStringLiteral(":/icons/icons/dialog-information-on.png")
                                                  : QStringLiteral(":/icons/icons/dialog-information.png")));
}

void ArtifactoryWidget::setBuildInfoDialogHided()
{
    // Blocked so that unchecking the button does not trigger its handlers. The icon therefore has
    // to be set back here.
    const QSignalBlocker blocker(ui->toolButtonBuildDetails);
    ui->toolButtonBuildDetails->setChecked(false);
    ui->toolButtonBuildDetails->setIcon(QIcon(QStringLiteral(":/icons/icons/dialog-information.png")));
}

// Clearing the builds box can report index -1 and start the selection slot. Both callers here
// block that box's signals first.
void ArtifactoryWidget::clearBuilds()
{
    buildDetailsViewer->setText(QString());
    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
    ui->comboBoxBuildVariant->clear();
    ui->comboBoxHardwares->clear();
    ui->comboBuilds->clear();
}

void ArtifactoryWidget::clearHardwares()
{
    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
    ui->comboBoxBuildVariant->clear();
    ui->comboBoxHardwares->clear();
}

// Disabling also closes the flash file widgets, but enabling does not open them: that waits until
// a usable flash file is found in the cache.
void ArtifactoryWidget::setBuildSelectorEnabled(bool enabled)
{
    for (QWidget *widget : {static_cast<QWidget *>(ui->comboBoxHardwares),
                            static_cast<QWidget *>(ui->comboBoxBuildVariant),
                            static_cast<QWidget *>(ui->comboBoxFlashFileType),
                            static_cast<QWidget *>(ui->labelHardwares),
                            static_cast<QWidget *>(ui->labelBuildVariant),
                            static_cast<QWidget *>(ui->labelFlashFileType),
                            static_cast<QWidget *>(ui->toolButtonBuildDetails),
                            static_cast<QWidget *>(ui->kToolButtonBrowseArtifactoryBuildRepo)})
        widget->setEnabled(enabled);
    if (!enabled)
        setFlashFileEnabled(false);
}

// Enabling opens only the builds box; the boxes below it follow once a build's details have been
// loaded.
void ArtifactoryWidget::setBuildComboBoxesEnabled(bool enabled)
{
    ui->comboBuilds->setEnabled(enabled);
    if (!enabled)
        setBuildSelectorEnabled(false);
}
