/*
 * Sets up the build browser page, reports the chosen flash file and winds the page down when the
 * program ends. mainWindowAboutToQuit() may refuse the quit; it deals with running downloads
 * first, then the cache, then waits for the downloads to end. mainWindowQuit() does the last
 * clean-up. The download manager is fetched through client() at each use and may be absent.
 * m_closing and the lists of open boxes tie the quit to questions still waiting in nested event
 * loops.
 */
#include "gui/browser/artifactorywidget.h"

#include "gui/browser/artifactorywidget_p.h"

#include "app/settings/toolconst.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/singletonexception.h"
#include "gui/browser/downloaddialog.h"
#include "gui/logviews/dialogxml.h"
#include "ui_artifactorywidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using namespace ArtifactoryPage;

const QString ArtifactoryWidget::ms_kStoredPasswordText = QStringLiteral("luu wprsnbayi nqliifum");

namespace ArtifactoryPage {

// Built on first use, so it does not depend on the order in which static objects are initialised.
// Empty until setFolderOpener() is called.
ArtifactoryWidget::FolderOpener &folderOpener()
{
    static ArtifactoryWidget::FolderOpener opener;
    return opener;
}

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

QString appName()
{
    return QCoreApplication::applicationName();
}

// Leaves scheme, host and port, so that a user name or password in the address does not appear in
// the text.
QString serverText(const QString &url)
{
    QUrl shown(url);
    shown.setUserInfo(QString());
    shown.setPath(QString());
    shown.setQuery(QString());
    shown.setFragment(QString());
    return shown.toString();
}

// "a//b///c" becomes "a/b/c". Meant for paths: in a whole URL the "//" after the scheme would
// shrink too.
QString collapseSlashes(QString path)
{
    static const QRegularExpression runs(QStringLiteral("/{2,}"));
    return path.replace(runs, QStringLiteral("/"));
}

// Takes the rows out with the data of all their roles, sorts them and puts them back. The earlier
// selection is not restored.
void sortCombo(QComboBox *box, Qt::SortOrder order)
{
    struct Row
    {
        QString text;
        QMap<int, QVariant> data;
    };
    QList<Row> rows;
    for (int i = 0; i < box->count(); ++i)
        rows.append(Row{box->itemText(i), box->model()->itemData(box->model()->index(i, 0))});
    std::stable_sort(rows.begin(), rows.end(), [order](const Row &a, const Row &b) {
        // Descending order swaps the operands instead of negating the test, because a sort needs a
        // comparison that is false for equal texts. Rows with equal text keep their order.
        return order == Qt::AscendingOrder ? a.text < b.text : b.text < a.text;
    });
    box->clear();
    for (const Row &row : std::as_const(rows)) {
        box->addItem(row.text);
        box->model()->setItemData(box->model()->index(box->count() - 1, 0), row.data);
    }
}

void fillSorted(QComboBox *box, const QVariantMap &entries)
{
    // The box is not cleared first, so rows already in it stay and are sorted in with the new
    // ones.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        box->addItem(it.key(), it.value());
    sortCombo(box, Qt::AscendingOrder);
}

QVariantMap mapOf(const QVariant &value)
{
    // toMap() alone would also convert other types, such as a hash; here they give an empty map.
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

} // namespace ArtifactoryPage

ArtifactoryWidget::ArtifactoryWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ArtifactoryWidget)
{
    ui->setupUi(this);
    buildDetailsViewer = new DialogXml(this);
    buildDetailsViewer->setWindowFlag(Qt::Window);
    buildDetailsViewer->setWindowTitle(appName() + QStringLiteral(" - ") + tr("Build details"));
    connect(buildDetailsViewer, &DialogXml::closed, this,
            &ArtifactoryWidget::setBuildInfoDialogHided);
    downloadDialog = new DownloadDialog(this, Qt::Window);
    connect(downloadDialog, &DownloadDialog::visibleStateChanged, this,
            &ArtifactoryWidget::onDownloadWidgetVisibilityChanged);
    ui->widgetWaitStatus->hide();
    ui->progressBarDownload->hide();
    ui->widgetBrowser->hide();
}

ArtifactoryWidget::~ArtifactoryWidget()
{
    qDebug() << "destructor artifactory widget";
    withdrawSearch();
    // The connections are cut before anything is released, so that no signal from the manager or
    // the client reaches a page that is partly gone.
    if (m_connectedManager)
        disconnect(m_connectedManager, nullptr, this, nullptr);
    if (Artifactory *artifactory = client())
        disconnect(artifactory, nullptr, this, nullptr);
    currentConfiguration.reset();
    flashFileManager.reset();
    if (buildDetailsViewer) {
        buildDetailsViewer->close();
        delete buildDetailsViewer;
    }
    if (downloadDialog) {
        downloadDialog->close();
        delete downloadDialog;
    }
    // Comes last, since closing the dialogs above can still call slots of this page.
    delete ui;
}

// Turns the exception for a missing instance into null, so callers need only test a pointer.
Artifactory *ArtifactoryWidget::client()
{
    try {
        return Singleton<Artifactory>::instance();
    } catch (const SingletonException &) {
        return nullptr;
    }
}

void ArtifactoryWidget::setFolderOpener(FolderOpener opener)
{
    folderOpener() = std::move(opener);
}

// --- Page role -------------------------------------------------------------------------------

FlashConfigurationPtr ArtifactoryWidget::getCurrentFlashFile() const
{
    return currentConfiguration;
}

QString ArtifactoryWidget::getCurrentFlashFileId() const
{
    if (!flashFileManager || !currentConfiguration)
        return QString();
    return flashFileManager->getFileInfo() + QStringLiteral(" [") + currentConfiguration->getName()
           + QLatin1Char(']');
}

// False means the quit is put off: the user kept the downloads, a box is still open, or the cache
// question was cancelled.
bool ArtifactoryWidget::mainWindowAboutToQuit()
{
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    const QString folder = ToolConst::onUsingDownloadDirName;
    if (manager && manager->isDownloading()) {
        const auto answer = QMessageBox::question(
            this, appName() + QStringLiteral(" - Download Manager"),
            tr("Some files are currently downloading.\nCancel downloads and exit %1?")
                .arg(appName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
        // A question box still open below us can only close once we return.
        if (!m_openQuestions.isEmpty() || !m_openLogins.isEmpty()) {
            // Remains set after this return, unlike in cancelAndWaitForDownloads(), which puts the
            // old value back.
            m_closing = true;
            closeOpenBoxes();
            manager->cancelAllDownloads();
            log(LOGLEVEL::WARNING, tr("Downloads are being cancelled, close the window again"));
            return false;
        }
        manager->cancelAllDownloads();
    }

    if (FMConst::REMOVE_HISTORY_FLAG.load()
        && qint64(FileManager2::getSizeOfdir(folder)) > FMConst::MAX_CACHE_SIZE.load()) {
        // Holds when no question is to be asked: the cache is then cleaned without one.
        bool clean = true;
        if (FMConst::REMOVE_HISTORY_ASK.load()) {
            QMessageBox box(QMessageBox::Information, tr("Cache cleaner"),
                            tr("Do you want to delete flash packages not used in the last %1 "
                               "day(s)?")
                                .arg(FMConst::REMOVE_HISTORY_AGE.load()),
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
            // Enter and Escape both mean Cancel, so a stray key press deletes nothing and stops
            // the quit.
            box.setDefaultButton(QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            auto *dontAsk = new QCheckBox(tr("Don't ask again"), &box);
            box.setCheckBox(dontAsk);
            const int answer = box.exec();
            if (answer == QMessageBox::Cancel)
                return false;
            clean = answer == QMessageBox::Yes;
            // The answer becomes the standing setting: Yes keeps cleaning on without asking, No
            // turns it off. Cancel has returned already, so its tick is ignored.
            if (dontAsk->isChecked()) {
                ToolConst::setRemoveHistoryQuestionEnabled(false);
                ToolConst::setRemoveHistoryEnabled(clean);
            }
        }
        if (clean) {
            log(LOGLEVEL::INFO, tr("Cleanning cache ..."));
            FileManager2::deleteUnsedCachedFiles(folder,
                                                 unsigned(FMConst::REMOVE_HISTORY_AGE.load()));
        }
    }
    // Waits up to 60 seconds. The result is not used, so a download that does not end in time does
    // not stop the quit.
    if (manager)
        cancelAndWaitForDownloads(60000);
    return true;
}

void ArtifactoryWidget::mainWindowQuit()
{
    if (FMConst::REMOVE_UNZIPPED_DIR_FLAG.load()) {
        log(LOGLEVEL::INFO, tr("Removing unzipped directories ..."));
        FileManager2::deleteUnzippedDirectories(ToolConst::onUsingDownloadDirName);
    }
    if (downloadDialog)
        downloadDialog->close();
}

bool ArtifactoryWidget::cancelAndWaitForDownloads(int budgetMs)
{
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    if (!manager)
        return true;
    // Restored at the end, so a call made while the page is already closing leaves it in that
    // state.
    const bool wasClosing = m_closing;
    m_closing = true;
    manager->cancelAllDownloads();
    // Events keep running: a download may be waiting on a blocking question
    // to this thread, which is answered Cancel while m_closing is set.
    QDeadlineTimer deadline(budgetMs);
    while (manager->getActiveDownloadCount() > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        // Bounds each round to about 20 ms, after which the count and the deadline are looked at
        // again. Cancelling anew in each round also reaches downloads added in the meantime.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        manager->cancelAllDownloads();
    }
    // The blocking wait is entered only when no download is active; otherwise it could run past
    // the budget.
    const bool ended = manager->getActiveDownloadCount() == 0;
    if (ended)
        manager->waitAllDownloadForFinish();
    else
        log(LOGLEVEL::WARNING, tr("Some downloads did not end in time"));
    m_closing = wasClosing;
    return ended;
}

// Tells whether there was a box to close. Each exec() returns only after control has gone back to
// its own event loop, so the boxes' callers have not yet run on when this returns.
bool ArtifactoryWidget::closeOpenBoxes()
{
    if (m_openQuestions.isEmpty() && m_openLogins.isEmpty())
        return false;
    for (const QPointer<QMessageBox> &box : std::as_const(m_openQuestions)) {
        // Cancel is the result the waiting caller receives. The QPointer is null if the box has
        // been destroyed since it was listed.
        if (box)
            box->done(QMessageBox::Cancel);
    }
    for (const QPointer<QDialog> &dialog : std::as_const(m_openLogins)) {
        if (dialog)
            dialog->reject();
    }
    return true;
}
