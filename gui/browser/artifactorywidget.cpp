#include "gui/browser/artifactorywidget.h"

#include "app/settings/toolconst.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/singletonexception.h"
#include "gui/logviews/dialogxml.h"
#include "gui/browser/downloaddialog.h"
#include "gui/widgets/formwidget.h"
#include "gui/browser/urlopener.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"
#include "ui_artifactorywidget.h"
#include "ui_logindialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

const QString ArtifactoryWidget::ms_kStoredPasswordText = QStringLiteral("luu wprsnbayi nqliifum");

namespace {

// Searches in flight, by token: the completion callback runs on the search
// thread and finds its page here. An entry leaves when the completion is
// posted, when the search is withdrawn, or when its page goes; so a page never
// asks the client to cancel a search whose completion already ran (the pool
// frees the object right after), and no completion reaches a destroyed page.
struct SearchRegistry
{
    std::mutex mutex;
    quint64 lastToken = 0;
    QHash<quint64, ArtifactoryWidget *> pages;
};

SearchRegistry &searchRegistry()
{
    static SearchRegistry registry;
    return registry;
}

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

// "https://user:pw@host:8443/x?q#f" -> "https://host:8443".
QString serverText(const QString &url)
{
    QUrl shown(url);
    shown.setUserInfo(QString());
    shown.setPath(QString());
    shown.setQuery(QString());
    shown.setFragment(QString());
    return shown.toString();
}

QString collapseSlashes(QString path)
{
    static const QRegularExpression runs(QStringLiteral("/{2,}"));
    return path.replace(runs, QStringLiteral("/"));
}

// A value the server sends names a file inside the build's folder; anything
// that climbs out of it, or starts at the root, is not followed.
bool staysInside(const QString &raw)
{
    // "%2e%2e" is ".." once the URL is read.
    const QString relative = QUrl::fromPercentEncoding(raw.toUtf8());
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        return false;
    const QStringList segments = relative.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !segments.contains(QStringLiteral(".."));
}

// Stable, by plain character codes, as the boxes list their rows.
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
        return order == Qt::AscendingOrder ? a.text < b.text : b.text < a.text;
    });
    box->clear();
    for (const Row &row : std::as_const(rows)) {
        box->addItem(row.text);
        box->model()->setItemData(box->model()->index(box->count() - 1, 0), row.data);
    }
}

// One row per entry, the entry's value as the row's data, in ascending order.
void fillSorted(QComboBox *box, const QVariantMap &entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        box->addItem(it.key(), it.value());
    sortCombo(box, Qt::AscendingOrder);
}

// Qt 6 reads a JSON list as QVariantList; a string list counts as one too.
bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

QVariantMap mapOf(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

} // namespace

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
    delete ui;
}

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
            m_closing = true;
            for (const QPointer<QMessageBox> &box : std::as_const(m_openQuestions)) {
                if (box)
                    box->done(QMessageBox::Cancel);
            }
            for (const QPointer<QDialog> &dialog : std::as_const(m_openLogins)) {
                if (dialog)
                    dialog->reject();
            }
            manager->cancelAllDownloads();
            log(LOGLEVEL::WARNING, tr("Downloads are being cancelled, close the window again"));
            return false;
        }
        manager->cancelAllDownloads();
    }

    if (FMConst::REMOVE_HISTORY_FLAG.load()
        && qint64(FileManager2::getSizeOfdir(folder)) > FMConst::MAX_CACHE_SIZE.load()) {
        bool clean = true;
        if (FMConst::REMOVE_HISTORY_ASK.load()) {
            QMessageBox box(QMessageBox::Information, tr("Cache cleaner"),
                            tr("Do you want to delete flash packages not used in the last %1 "
                               "day(s)?")
                                .arg(FMConst::REMOVE_HISTORY_AGE.load()),
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
            box.setDefaultButton(QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            auto *dontAsk = new QCheckBox(tr("Don't ask again"), &box);
            box.setCheckBox(dontAsk);
            const int answer = box.exec();
            if (answer == QMessageBox::Cancel)
                return false;
            clean = answer == QMessageBox::Yes;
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
    const bool wasClosing = m_closing;
    m_closing = true;
    manager->cancelAllDownloads();
    // Events keep running: a download may be waiting on a blocking question
    // to this thread, which is answered Cancel while m_closing is set.
    QDeadlineTimer deadline(budgetMs);
    while (manager->getActiveDownloadCount() > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        manager->cancelAllDownloads();
    }
    const bool ended = manager->getActiveDownloadCount() == 0;
    if (ended)
        manager->waitAllDownloadForFinish();
    else
        log(LOGLEVEL::WARNING, tr("Some downloads did not end in time"));
    m_closing = wasClosing;
    return ended;
}

// --- Sign-in ---------------------------------------------------------------------------------

bool ArtifactoryWidget::init()
{
    Artifactory *artifactory = client();
    const QString user = artifactory ? artifactory->getUserName() : QString();
    if (!user.isEmpty()) {
        ui->lineEditUser->setText(user);
        ui->lineEditPassword->setText(ms_kStoredPasswordText);
        m_storedPasswordShown = true;
        ui->lineEditPassword->setFocus();
        ui->lineEditPassword->selectAll();
    } else {
        ui->lineEditPassword->clear();
        m_storedPasswordShown = false;
        ui->lineEditUser->setFocus();
    }
    ui->checkBoxRememberCredentials->setChecked(ToolConst::artifactoryRememberCredentials_.load());
    ui->widgetLogin->show();
    ui->widgetBrowser->hide();
    return true;
}

void ArtifactoryWidget::on_lineEditPassword_textEdited(const QString &)
{
    m_storedPasswordShown = false;
}

void ArtifactoryWidget::setAuthenticationUI(bool signIn)
{
    if (signIn) {
        ui->lineEditPassword->clear();
        m_storedPasswordShown = false;
        if (Artifactory *artifactory = client())
            ui->lineEditUser->setText(artifactory->getUserName());
    }
    ui->widgetLogin->setVisible(signIn);
    ui->widgetBrowser->setVisible(!signIn);
    ui->pushButton_login->setDefault(signIn);
    ui->pushButtonDownload->setDefault(!signIn);
}

QString ArtifactoryWidget::downloadServerAddressText() const
{
    Artifactory *artifactory = client();
    const QString host = artifactory ? QUrl(artifactory->getDownloadHost()).host() : QString();
    const QList<QHostAddress> addresses =
        host.isEmpty() ? QList<QHostAddress>()
                       : Artifactory::lookupHost(host, Artifactory::ms_kDownloadHostLookupBudgetMs);
    return addresses.isEmpty() ? QStringLiteral("unknown address") : addresses.first().toString();
}

void ArtifactoryWidget::on_pushButton_login_clicked()
{
    Artifactory *artifactory = client();
    if (!artifactory)
        return;
    ui->pushButton_login->setEnabled(false);
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();

    const bool remember = ui->checkBoxRememberCredentials->isChecked();
    ToolConst::setArtifactoryRememberCredentials(remember);
    artifactory->setUserAndEncryptedPasswordSaveEnabled(remember);
    const QString user = ui->lineEditUser->text();
    if (user != artifactory->getUserName()) {
        artifactory->setUserName(user);
        artifactory->clearPasswords();
        m_storedPasswordShown = false;
    }
    DownloadManager::DownloadStatus status;
    if (m_storedPasswordShown) {
        artifactory->setPlainPassword(QString());
        status = artifactory->checkDownloadServerAuthentication(user, true);
    } else {
        const QString password = ui->lineEditPassword->text();
        artifactory->setPlainPassword(password);
        status = artifactory->checkDownloadServerAuthentication(user, password, true);
    }

    if (status == DownloadManager::DownloadSuccess) {
        initClient();
        artifactory->saveUserAndEncryptedPasswordsToSettings();
        unsetCursor();
        setAuthenticationUI(false);
        on_pushButtonSearch_clicked();
        QCoreApplication::processEvents();
        log(LOGLEVEL::INFO, QStringLiteral("Artifactory login success (server %1 @ %2)")
                                .arg(serverText(artifactory->getDownloadHost()),
                                     downloadServerAddressText()));
        if (const auto server = artifactory->getDownloadServer())
            artifactory->setServerDownloadCountLimit(quint8(std::min<quint16>(server->downloadLimit, 255)));
        refreshDownloadServerInUI();
    } else {
        unsetCursor();
        setAuthenticationUI(true);
        QCoreApplication::processEvents();
        // 204: the server asked for credentials it did not get.
        QMessageBox::critical(this, appName() + QStringLiteral(" - Artifactory authentication"),
                              status == 204 ? tr("Invalid user/password")
                                            : tr("Server connection failed"),
                              QMessageBox::Ok);
    }
    ui->pushButton_login->setEnabled(true);
}

bool ArtifactoryWidget::initClient()
{
    Artifactory *artifactory = client();
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    log(LOGLEVEL::INFO, QStringLiteral("Loading Artifactory configuration ..."));
    if (artifactory && loadArtifactoryConfig()) {
        DownloadManager *manager = artifactory->getDownloadManager();
        // Once per manager: a second sign-in must not ask every cache question twice.
        if (manager && manager != m_connectedManager) {
            if (m_connectedManager)
                disconnect(m_connectedManager, nullptr, this, nullptr);
            downloadDialog->setDownloadManager(manager);
            connect(manager, &DownloadManager::downloadInCacheAction, this,
                    &ArtifactoryWidget::onDownloadAskInCache, Qt::BlockingQueuedConnection);
            connect(manager, &DownloadManager::downloadOutToDateAction, this,
                    &ArtifactoryWidget::onDownloadAskOutToDate, Qt::BlockingQueuedConnection);
            connect(manager, &DownloadManager::downloadUpToDateAction, this,
                    &ArtifactoryWidget::onDownloadAskUpToDate, Qt::BlockingQueuedConnection);
            connect(manager, &DownloadManager::downloadWaiting, this,
                    &ArtifactoryWidget::onDownloadWaiting, Qt::QueuedConnection);
            connect(manager, &DownloadManager::flashFileCompleted, this,
                    &ArtifactoryWidget::onFlashFileDownloaded, Qt::QueuedConnection);
            connect(manager, &DownloadManager::globalDownloadProgress, this,
                    &ArtifactoryWidget::do_updateProgressBar);
            m_connectedManager = manager;
        }
        connect(artifactory, &Artifactory::authentificationFailed, this,
                &ArtifactoryWidget::onAuthentificationFailed,
                Qt::ConnectionType(Qt::BlockingQueuedConnection | Qt::UniqueConnection));
        clientInitialized = true;
        return true;
    }
    ui->pushButton_login->setText(tr("Login (Artifactory client initialization failed)"));
    ui->pushButton_login->setToolTip(
        tr("Restart Brimwell to retry the Artifactory client initialization"));
    log(LOGLEVEL::ERROR, QStringLiteral("Failed to initialize artifactory client, restart Brimwell "
                                        "if you want to restart the initialization"));
    unsetCursor();
    clientInitialized = true;
    return false;
}

bool ArtifactoryWidget::loadArtifactoryConfig()
{
    Artifactory *artifactory = client();
    log(LOGLEVEL::INFO, QStringLiteral("Loading artifactory configuration from %1")
                            .arg(serverText(ToolConst::artifactoryConfigFileUrl_)
                                 + QUrl(QString(ToolConst::artifactoryConfigFileUrl_)).path()));
    const Artifactory::ConfigStruct config =
        artifactory ? artifactory->getConfig(true) : Artifactory::ConfigStruct();
    if (config.flashInfoProperty.isEmpty()) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Artifactory initialization failed, cannot load the configuration "
                           "from server"));
        return false;
    }
    const QSignalBlocker branchBlocker(ui->comboBoxBranch);
    const QSignalBlocker typeBlocker(ui->comboBoxBuildType);
    const QSignalBlocker propBlocker(ui->lineEditCustomProp);

    struct Fill
    {
        QComboBox *box;
        const QMap<QString, QVariant> &entries;
        QString tooltipKey;
        QString preselected;
    };
    const Fill fills[] = {
        {ui->comboBoxBranch, config.branches, QStringLiteral("brief"),
         ToolConst::defaultArtifactoryBranch},
        {ui->comboBoxBuildType, config.buildTypes, QStringLiteral("description"),
         ToolConst::defaultArtifactoryBuildType},
        {ui->comboBoxCustomProp, config.customProperties, QString(),
         ToolConst::defaultArtifactoryCustomProp},
    };
    for (const Fill &fill : fills) {
        fill.box->clear();
        for (auto it = fill.entries.cbegin(); it != fill.entries.cend(); ++it) {
            fill.box->addItem(it.key(), it.value());
            if (!fill.tooltipKey.isEmpty()) {
                fill.box->setItemData(fill.box->count() - 1,
                                      mapOf(it.value()).value(fill.tooltipKey).toString(),
                                      Qt::ToolTipRole);
            }
            if (!fill.preselected.isEmpty() && it.key() == fill.preselected) {
                fill.box->setCurrentIndex(fill.box->count() - 1);
                if (!fill.tooltipKey.isEmpty())
                    fill.box->setToolTip(
                        fill.box->itemData(fill.box->count() - 1, Qt::ToolTipRole).toString());
            }
        }
    }
    if (!ui->lineEditCustomProp->text().isEmpty()) {
        ui->comboBoxBuildType->setEnabled(false);
        ui->comboBoxBranch->setEnabled(false);
    }
    QCoreApplication::processEvents();
    return true;
}

void ArtifactoryWidget::on_lineEditCustomProp_textChanged(const QString &text)
{
    ui->comboBoxBranch->setEnabled(text.isEmpty());
    ui->comboBoxBuildType->setEnabled(text.isEmpty());
}

void ArtifactoryWidget::onLogout()
{
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    const int active = manager ? manager->getActiveDownloadCount() : 0;
    if (active > 0) {
        const auto answer = QMessageBox::question(
            this, appName(),
            tr("Downloads must be aborted before logout.\nLogout and cancel download anyway ?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        m_closing = true;
        // A question box open below this call can only give its answer once
        // we return: close it, and go on once the stack has unwound.
        if (!m_openQuestions.isEmpty() || !m_openLogins.isEmpty()) {
            for (const QPointer<QMessageBox> &box : std::as_const(m_openQuestions)) {
                if (box)
                    box->done(QMessageBox::Cancel);
            }
            for (const QPointer<QDialog> &dialog : std::as_const(m_openLogins)) {
                if (dialog)
                    dialog->reject();
            }
            QMetaObject::invokeMethod(this, "finishLogout", Qt::QueuedConnection);
            return;
        }
        // A window, not a dialog run by exec(): it closes by itself once the
        // downloads are gone.
        QWidget wait(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        wait.setWindowTitle(appName());
        wait.setWindowModality(Qt::ApplicationModal);
        auto *layout = new QVBoxLayout(&wait);
        auto *label = new QLabel(tr("Please wait while logout..."), &wait);
        label->setStyleSheet(QStringLiteral("font-weight:bold;font-size:15pt;"));
        layout->addWidget(label);
        wait.show();
        cancelAndWaitForDownloads(60000);
        wait.close();
    }
    finishLogout();
}

void ArtifactoryWidget::finishLogout()
{
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    if (m_closing && manager && manager->getActiveDownloadCount() > 0)
        cancelAndWaitForDownloads(60000);
    m_closing = false;
    if (manager)
        manager->releaseCompletedDownloads();
    downloadDialog->hide();
    ui->lineEditPassword->clear();
    m_storedPasswordShown = false;
    if (artifactory) {
        artifactory->clearPasswords();
        // The typed password is forgotten with the rest.
        artifactory->setPlainPassword(QString());
        ui->lineEditUser->setText(artifactory->getUserName());
    }
    QCoreApplication::processEvents();
    setAuthenticationUI(true);
    log(LOGLEVEL::INFO, QStringLiteral("Artifactory disconnected"));
}

void ArtifactoryWidget::onAuthenticationError()
{
    QMessageBox box(QMessageBox::Critical, appName() + QStringLiteral(" - Artifactory authentication"),
                    tr("Invalid user/password"), QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(tr("Go to login"));
    box.setEscapeButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Ok) {
        setAuthenticationUI(true);
        if (Artifactory *artifactory = client())
            ui->lineEditUser->setText(artifactory->getUserName());
        ui->lineEditPassword->clear();
        m_storedPasswordShown = false;
        ui->pushButton_login->setEnabled(true);
    }
}

void ArtifactoryWidget::onAuthentificationFailed(DownloadItemPtr item, QString *user,
                                                 QString *password, bool *cancelled)
{
    if (!item || !user || !password || !cancelled)
        return;
    if (m_closing) {
        *cancelled = true;
        return;
    }
    QDialog dialog;
    Ui_LoginDialog form;
    form.setupUi(&dialog);
    dialog.setWindowTitle(appName());
    form.m_pkUser->setText(*user);
    form.m_pkPassword->setText(*password);
    form.m_pkMessage->setText(QStringLiteral("Authentication failed on ") + item->getSource().host());
    form.m_pkUser->setCursor(Qt::IBeamCursor);
    form.m_pkPassword->setCursor(Qt::IBeamCursor);
    if (!user->isEmpty())
        form.m_pkPassword->setFocus();
    else
        form.m_pkUser->setFocus();
    m_openLogins.append(&dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted && !m_closing;
    m_openLogins.removeAll(QPointer<QDialog>(&dialog));
    m_openLogins.removeAll(QPointer<QDialog>());
    *cancelled = !accepted;
    *user = form.m_pkUser->text();
    // A cancelled form hands nothing typed back.
    *password = accepted ? form.m_pkPassword->text() : QString();
    if (accepted) {
        if (Artifactory *artifactory = client())
            artifactory->setPlainPassword(form.m_pkPassword->text());
    }
}

void ArtifactoryWidget::refreshDownloadServerInUI()
{
    Artifactory *artifactory = client();
    if (!artifactory)
        return;
    const QUrl url(artifactory->getDownloadHost());
    ui->labelServerScheme->setPixmap(
        QPixmap(QStringLiteral(":/icons/icons/") + url.scheme() + QStringLiteral(".png")));
    ui->labelDownloadServer->setText(
        QStringLiteral("<html><body><div> <a href=\"change_server\" style=\"color:green;\">")
        + url.host().toHtmlEscaped() + QStringLiteral("</a></div></body></html>"));
    ui->labelLogout->setText(
        QStringLiteral("<html><body><div id=\"logout\"><a href=\"logout\">Logout (")
        + artifactory->getUserName().toHtmlEscaped() + QStringLiteral(")</a></div></body></html>"));
}

void ArtifactoryWidget::onChangeDownloadServer()
{
    Artifactory *artifactory = client();
    if (!artifactory)
        return;
    const Artifactory::ConfigStruct config = artifactory->config();
    const auto current = artifactory->getDownloadServer();
    QVariantMap allowed;
    QString value;
    for (auto it = config.downloadServers.cbegin(); it != config.downloadServers.cend(); ++it) {
        if (!it.value())
            continue;
        allowed.insert(it.key(), it.value()->name);
        if (current && it.value()->name == current->name)
            value = it.key();
    }
    QVariantMap serverField{{QStringLiteral("label"), tr("Download server")},
                            {QStringLiteral("id"), QStringLiteral("server")},
                            {QStringLiteral("type"), QStringLiteral("combobox")},
                            {QStringLiteral("allowedValues"), allowed}};
    if (!value.isEmpty())
        serverField.insert(QStringLiteral("value"), value);
    const JsonObjectList description = JsonObjectList::fromQVariantList(
        {QVariantMap{{QStringLiteral("label"),
                      tr("Select the nearest Artifactory server of your location:")},
                     {QStringLiteral("type"), QStringLiteral("label")}},
         serverField});
    QDialog *dialog = nullptr;
    FormWidget *form = nullptr;
    if (!FormWidget::createFormDialog(description, dialog, form)) {
        log(LOGLEVEL::ERROR, QStringLiteral("Invalid form description"));
        return;
    }
    std::unique_ptr<QDialog> owner(dialog);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QString key = form->getFormData().toQVariantMap().value(QStringLiteral("server")).toString();
    const auto server = config.downloadServers.value(key);
    if (!server)
        return;
    artifactory->setDownloadHost(server->url);
    artifactory->setServerDownloadCountLimit(quint8(std::min<quint16>(server->downloadLimit, 255)));
    refreshDownloadServerInUI();
}

void ArtifactoryWidget::onLinkActivated(const QString &link)
{
    if (!clientInitialized)
        return;
    const QString name = link.toLower();
    if (name == QLatin1String("show_download_details"))
        downloadDialog->show();
    else if (name == QLatin1String("hide_download_details"))
        downloadDialog->hide();
    else if (name == QLatin1String("logout"))
        onLogout();
    else if (name == QLatin1String("change_server"))
        onChangeDownloadServer();
}

void ArtifactoryWidget::showWaitStatus(const QString &text, bool showStop)
{
    ui->labelWaitStatus->setText(text);
    ui->progressBarWait->setRange(0, 0);
    ui->pushButtonStopSearch->setVisible(showStop);
    ui->pushButtonStopSearch->setEnabled(true);
    ui->labelWaitStatus->show();
    ui->progressBarWait->show();
    ui->widgetWaitStatus->show();
}

void ArtifactoryWidget::hideWaitStatus()
{
    ui->widgetWaitStatus->hide();
}

void ArtifactoryWidget::setAllWidgetEnabled(bool enabled)
{
    ui->labelLogout->setEnabled(enabled);
    ui->groupBoxSearch->setEnabled(enabled);
    ui->groupBoxBuild->setEnabled(enabled);
    ui->pushButtonDownload->setEnabled(enabled);
}

void ArtifactoryWidget::setConfigurationEnabled(bool enabled)
{
    ui->comboBoxConfiguration->setEnabled(enabled);
    ui->labelConfiguration->setEnabled(enabled);
    if (enabled)
        ui->toolButton_FlashGroups->setEnabled(currentConfiguration
                                               && currentConfiguration->hasGroups());
}

void ArtifactoryWidget::setFlashFileVisible(bool visible)
{
    ui->widgetFlashFile->setVisible(visible);
}

// --- Search and selection --------------------------------------------------------------------

void ArtifactoryWidget::on_pushButtonSearch_clicked()
{
    ui->comboBoxBranch->setToolTip(ui->comboBoxBranch->currentData(Qt::ToolTipRole).toString());
    ui->comboBoxBuildType->setToolTip(
        ui->comboBoxBuildType->currentData(Qt::ToolTipRole).toString());
    ToolConst::defaultArtifactoryBranch = ui->comboBoxBranch->currentText();
    ToolConst::defaultArtifactoryBuildType = ui->comboBoxBuildType->currentText();
    ToolConst::defaultArtifactoryCustomProp = ui->comboBoxCustomProp->currentText();
    ToolConst::saveArtifactorySelection();
    getBuildsFromArtifactory();
}

bool ArtifactoryWidget::withdrawSearch()
{
    SearchRegistry &registry = searchRegistry();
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

void ArtifactoryWidget::getBuildsFromArtifactory()
{
    Artifactory *artifactory = client();
    if (!artifactory)
        return;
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
    if (!ui->lineEditCustomProp->text().isEmpty()) {
        customProperty = QStringLiteral("%1=%2").arg(
            mapOf(ui->comboBoxCustomProp->currentData()).value(QStringLiteral("prop")).toString(),
            ui->lineEditCustomProp->text());
    } else {
        buildType = ui->comboBoxBuildType->currentData();
    }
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
    auto *search = new Artifactory::Search(branch, buildType, customProperty,
                                           &ArtifactoryWidget::onSearchDone,
                                           reinterpret_cast<void *>(quintptr(token)));
    currentSearch = search;
    m_searchToken = token;
    log(LOGLEVEL::INFO, QStringLiteral("Artifactory searching..."));
    QMetaObject::invokeMethod(artifactory, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search *, search));
}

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
    if (token == 0 || token != m_searchToken)
        return;
    m_searchToken = 0;
    currentSearch = nullptr;
    ui->pushButtonStopSearch->setEnabled(false);
    {
        const QSignalBlocker blocker(ui->comboBuilds);
        const QSize size = ui->comboBuilds->size();
        clearBuilds();
        if (ok && !cancelled) {
            for (auto it = builds.crbegin(); it != builds.crend(); ++it)
                ui->comboBuilds->addItem(it->name, it->entry);
        }
        sortCombo(ui->comboBuilds, Qt::DescendingOrder);
        const int found = ui->comboBuilds->count();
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
    if (ui->comboBuilds->count() == 2)
        ui->comboBuilds->setCurrentIndex(1);
    if (ui->comboBuilds->currentIndex() > 0)
        setBuildSelectorEnabled(true);
}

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

void ArtifactoryWidget::on_comboBuilds_currentIndexChanged(int row)
{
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
    buildDetailsViewer->setText(QStringLiteral("<pre>") + QString::fromUtf8(json).toHtmlEscaped()
                                + QStringLiteral("</pre>"));

    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
    ui->comboBoxBuildVariant->clear();
    ui->comboBoxHardwares->clear();
    setBuildSelectorEnabled(false);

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
    QFile::remove(local);
    const Artifactory::DownloadResponse response = artifactory->downloadSingleFile(
        uri, local, DownloadManager::AlwaysDownload, true, true, true, LOGLEVEL::DEBUG);
    if (response.status == DownloadManager::DownloadSuccess) {
        JsonObject info;
        info.loadFile(local);
        const QString property = artifactory->config().flashInfoProperty;
        const QString key = property.isEmpty() ? QStringLiteral("hardwares") : property;
        const QVariantMap hardwares = mapOf(info.toQVariantMap().value(key));
        {
            const QSignalBlocker blocker(ui->comboBoxHardwares);
            clearHardwares();
            for (auto it = hardwares.cbegin(); it != hardwares.cend(); ++it) {
                const QVariantMap hardware = mapOf(it.value());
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
        ui->toolButtonBuildDetails->setEnabled(true);
        ui->kToolButtonBrowseArtifactoryBuildRepo->setEnabled(true);
    } else {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Artifactory download failed case ArtifactoryJsonType (server %1 @ %2)")
                .arg(QUrl(artifactory->getDownloadHost()).host(), downloadServerAddressText()));
        finish();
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
        if (!text.isEmpty()) {
            ToolConst::defaultArtifactoryBoard = text;
            ToolConst::saveArtifactorySelection();
        }
        const QVariantMap variants = mapOf(hardware.value(QStringLiteral("variants")));
        fillSorted(ui->comboBoxBuildVariant, variants);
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

bool ArtifactoryWidget::wildcardMatches(const QString &pattern, const QString &text)
{
    // By hand: the toolkit's wildcard conversion treats "/" as a separator
    // that "*" does not cross.
    QString expression;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            expression += QRegularExpression::escape(pattern.at(++i));
        } else if (c == QLatin1Char('*')) {
            expression += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            expression += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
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
                if (s == QLatin1Char('-') && k != start && k != set.size() - 1)
                    body += s;
                else if (s == QLatin1Char('\\') || s == QLatin1Char('^') || s == QLatin1Char(']')
                         || s == QLatin1Char('[') || s == QLatin1Char('-'))
                    body += QLatin1Char('\\') + s;
                else
                    body += s;
            }
            expression += QLatin1Char('[') + body + QLatin1Char(']');
            i = close;
        } else {
            expression += QRegularExpression::escape(c);
        }
    }
    const QRegularExpression regex(
        QRegularExpression::anchoredPattern(expression),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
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

QUrl ArtifactoryWidget::getBuildBrowseUrl() const
{
    Artifactory *artifactory = client();
    const QVariant data = ui->comboBuilds->currentData();
    if (!artifactory || !data.isValid())
        return QUrl();
    QUrl url(artifactory->getDownloadUrl(
        mapOf(data).value(QStringLiteral("downloadUri")).toString()));
    QString path = url.path();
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
    const QSignalBlocker blocker(ui->toolButtonBuildDetails);
    ui->toolButtonBuildDetails->setChecked(false);
    ui->toolButtonBuildDetails->setIcon(QIcon(QStringLiteral(":/icons/icons/dialog-information.png")));
}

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

void ArtifactoryWidget::setBuildComboBoxesEnabled(bool enabled)
{
    ui->comboBuilds->setEnabled(enabled);
    if (!enabled)
        setBuildSelectorEnabled(false);
}

// --- Flash file and configuration selection --------------------------------------------------

void ArtifactoryWidget::on_comboBoxBuildVariant_currentIndexChanged(int row)
{
    const QVariantMap variant = row >= 0 ? mapOf(ui->comboBoxBuildVariant->itemData(row))
                                         : QVariantMap();
    {
        const QSignalBlocker blocker(ui->comboBoxFlashFileType);
        clearFlashFiles();
        ui->comboBoxFlashFileType->clear();
        const QString text = row >= 0 ? ui->comboBoxBuildVariant->itemText(row) : QString();
        if (!text.isEmpty()) {
            ToolConst::defaultArtifactoryBuildVariant = text;
            ToolConst::saveArtifactorySelection();
        }
        const QVariantMap types = mapOf(variant.value(QStringLiteral("flashfiles")));
        fillSorted(ui->comboBoxFlashFileType, types);
        if (ui->comboBoxFlashFileType->count() > 0)
            ui->comboBoxFlashFileType->setCurrentIndex(0);
    }
    on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
    updateCacheStatus();
}

bool ArtifactoryWidget::getSelectedFlashFile(QList<Artifactory::ArtifactoryFlashFileInfo> &out)
{
    out.clear();
    if (ui->comboBoxFlashFileType->count() == 0)
        return false;
    return getFlashFileListFromVariant(ui->comboBoxFlashFileType->currentData(), out);
}

bool ArtifactoryWidget::getFlashFileListFromVariant(
    const QVariant &value, QList<Artifactory::ArtifactoryFlashFileInfo> &out)
{
    if (isList(value)) {
        const QVariantList list = value.toList();
        for (int i = 0; i < list.size(); ++i) {
            Artifactory::ArtifactoryFlashFileInfo info;
            if (parseFlashFileValueFromJSON(list.at(i).toString(), info) && i == 0)
                out.append(info);
        }
    } else {
        Artifactory::ArtifactoryFlashFileInfo info;
        if (parseFlashFileValueFromJSON(value.toString(), info))
            out.append(info);
    }
    return true;
}

bool ArtifactoryWidget::parseFlashFileValueFromJSON(const QString &value,
                                                    Artifactory::ArtifactoryFlashFileInfo &info) const
{
    QStringList parts;
    if (value.contains(QLatin1Char(':'))) {
        parts = value.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        if (parts.size() == 2)
            parts.append(QString());
    } else {
        parts = {value, QString(), QString()};
    }
    if (parts.size() != 3) {
        log(LOGLEVEL::ERROR, QStringLiteral("ERROR invalid format of flashfile value in JSON file"));
        return false;
    }
    if (!staysInside(parts.at(0)) || !staysInside(parts.at(1))) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("ERROR flashfile value in JSON file leaves the build folder: %1").arg(value));
        return false;
    }
    Artifactory *artifactory = client();
    const QString uri =
        mapOf(ui->comboBuilds->currentData()).value(QStringLiteral("downloadUri")).toString();
    QUrl url(artifactory ? artifactory->getDownloadUrl(uri) : uri);
    QString path = url.path();
    const FileManager2::FileTypes expected = FileManager2::getExpectedFileTypes(path);
    if (expected & (FileManager2::FILE_TYPE_ARCHIVE | FileManager2::FILE_TYPE_FLASH_FILE))
        path = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    url.setPath(collapseSlashes(path + QLatin1Char('/') + parts.at(0)));
    url.setQuery(QString());
    url.setFragment(QString());
    info = Artifactory::ArtifactoryFlashFileInfo(url.toString(QUrl::FullyEncoded), QString(),
                                                 parts.at(1), parts.at(2));
    return true;
}

void ArtifactoryWidget::on_comboBoxFlashFileType_currentIndexChanged(int)
{
    currentDownloadId = 0;
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    if (!getSelectedFlashFile(records) || records.isEmpty()) {
        loadConfigurations();
        setFlashFileVisible(false);
        return;
    }
    setFlashFileEnabled(false);
    const Artifactory::ArtifactoryFlashFileInfo &info = records.first();
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    if (!manager)
        return;
    currentDownloadId = manager->getDownloadId(QUrl(info.remoteFile));
    if (currentDownloadId != 0) {
        const DownloadItemPtr item = (*manager)[currentDownloadId];
        if (!item || !item->isFinished()) {
            flashFileManager.reset();
            setFlashFileEnabled(false);
            emit flashFileChanged(false);
            setFlashFileVisible(false);
            return;
        }
    }
    showWaitStatus(tr("Checking build integrity from server..."), false);
    ui->pushButtonDownload->setEnabled(false);
    CacheManager::CacheStatus status = CacheManager::NotInCache;
    QString local;
    if (!artifactory->getCacheStatusAsync(info.remoteFile, true, status, &local)) {
        if (!local.isEmpty() && manager->isDownloading(local)) {
            ui->labelWaitStatus->clear();
            hideWaitStatus();
            ui->pushButtonDownload->setEnabled(true);
            return;
        }
        ui->groupBoxSearch->setEnabled(false);
        ui->groupBoxBuild->setEnabled(false);
        status = artifactory->getCacheStatus(info.remoteFile, true, local);
    }
    setFlashFileEnabled(false);
    switch (status) {
    case CacheManager::NotInCache:
        flashFileManager.reset();
        currentConfiguration.reset();
        emit flashFileChanged(false);
        setFlashFileEnabled(false);
        setFlashFileVisible(false);
        hideWaitStatus();
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
        break;
    case CacheManager::OutToDate:
        QMessageBox::warning(nullptr, appName(),
                             tr("The local files are out to date.\nClick on the download button "
                                "to update the package"),
                             QMessageBox::Ok);
        [[fallthrough]];
    case CacheManager::InCache:
    case CacheManager::UpToDate:
        QMetaObject::invokeMethod(this, "unzipSelectedFlashFile", Qt::QueuedConnection);
        setFlashFileEnabled(true);
        setFlashFileVisible(true);
        hideWaitStatus();
        break;
    default:
        hideWaitStatus();
        break;
    }
    ui->pushButtonDownload->setEnabled(true);
}

void ArtifactoryWidget::on_comboBoxXmlFlashFile_currentIndexChanged(int row)
{
    Artifactory::ArtifactoryFlashFileInfo record;
    if (row >= 0) {
        record.localFile = ui->comboBoxXmlFlashFile->itemData(row, Qt::UserRole).toString();
        record.configuration = ui->comboBoxXmlFlashFile->itemData(row, Qt::UserRole + 1).toString();
    }
    if (record.localFile.isEmpty()) {
        emit flashFileChanged(!flashFileManager.isNull());
        return;
    }
    loadFlashFile(record);
    if (flashFileManager) {
        log(LOGLEVEL::INFO, QStringLiteral("Flash file %1 [%2] loaded")
                                .arg(record.localFile,
                                     currentConfiguration ? currentConfiguration->getName()
                                                          : QString()));
        flashFileManager->setFileInfo(record.localFile);
    } else {
        log(LOGLEVEL::ERROR, QStringLiteral("Failed to load ") + record.localFile);
    }
    emit flashFileChanged(!flashFileManager.isNull());
}

void ArtifactoryWidget::loadConfigurations()
{
    ui->comboBoxConfiguration->setEnabled(false);
    ui->labelConfiguration->setEnabled(false);
    const QSignalBlocker blocker(ui->comboBoxConfiguration);
    ui->comboBoxConfiguration->clear();
    if (!flashFileManager)
        return;
    int i = 0;
    for (const auto &entry : flashFileManager->getConfigurationsList()) {
        const FlashConfigurationPtr &configuration = entry.second;
        if (!configuration)
            continue;
        ui->comboBoxConfiguration->addItem(configuration->getName(), entry.first);
        ui->comboBoxConfiguration->setItemData(i, configuration->getBrief(), Qt::ToolTipRole);
        if (configuration == currentConfiguration) {
            ui->comboBoxConfiguration->setCurrentIndex(i);
            ui->comboBoxConfiguration->setToolTip(configuration->getBrief());
        }
        ++i;
    }
    if (ui->comboBoxConfiguration->count() >= 2) {
        ui->comboBoxConfiguration->setEnabled(true);
        ui->labelConfiguration->setEnabled(true);
        if (currentConfiguration)
            ui->toolButton_FlashGroups->setEnabled(currentConfiguration->hasGroups());
    }
}

void ArtifactoryWidget::on_comboBoxConfiguration_currentIndexChanged(int row)
{
    if (!flashFileManager)
        return;
    const QString id = row >= 0 ? ui->comboBoxConfiguration->itemData(row).toString() : QString();
    currentConfiguration = flashFileManager->getConfiguration(id);
    if (!currentConfiguration)
        currentConfiguration = flashFileManager->getDefaultConfiguration();
    if (currentConfiguration) {
        currentConfiguration->restoreGroupsStates();
        ui->comboBoxConfiguration->setToolTip(currentConfiguration->getBrief());
        ui->toolButton_FlashGroups->setEnabled(currentConfiguration->hasGroups());
        log(LOGLEVEL::DEBUG, currentConfiguration->getDetails());
    }
    log(LOGLEVEL::INFO,
        QStringLiteral("Flash file %1 [%2] loaded")
            .arg(ui->comboBoxXmlFlashFile->currentData().toString(),
                 currentConfiguration ? currentConfiguration->getName() : QString()));
    emit flashFileChanged(true);
}

void ArtifactoryWidget::on_toolButton_FlashGroups_clicked()
{
    if (!currentConfiguration || !currentConfiguration->hasGroups())
        return;
    QDialog *dialog = nullptr;
    FormWidget *form = nullptr;
    QDialogButtonBox *buttons = nullptr;
    if (!FormWidget::createFormDialog(currentConfiguration->getJsonGroupInterface(), dialog, form,
                                      buttons)) {
        log(LOGLEVEL::ERROR, QStringLiteral("Cannot create dialog for group configuration: Invalid "
                                            "form description"));
        return;
    }
    std::unique_ptr<QDialog> owner(dialog);
    QPushButton *restore = buttons->addButton(QDialogButtonBox::RestoreDefaults);
    connect(restore, &QPushButton::clicked, dialog, [dialog]() { dialog->done(2); });
    for (;;) {
        const int result = dialog->exec();
        if (result == QDialog::Accepted) {
            currentConfiguration->setJsonGroupInterfaceResult(form->getFormData());
            log(LOGLEVEL::DEBUG, currentConfiguration->getDetails());
            emit flashFileChanged(!flashFileManager.isNull());
            return;
        }
        if (result != 2)
            return;
        form->setForm(currentConfiguration->getJsonGroupDefaultInterface());
    }
}

void ArtifactoryWidget::setFlashFileEnabled(bool enabled)
{
    ui->comboBoxXmlFlashFile->setEnabled(enabled);
    ui->labelXmlFlashFile->setEnabled(enabled);
    ui->toolButton_openFolder->setEnabled(enabled);
    if (!enabled) {
        ui->comboBoxConfiguration->setEnabled(false);
        ui->labelConfiguration->setEnabled(false);
    } else if (ui->comboBoxConfiguration->count() >= 2) {
        ui->comboBoxConfiguration->setEnabled(true);
        ui->labelConfiguration->setEnabled(true);
        if (currentConfiguration)
            ui->toolButton_FlashGroups->setEnabled(currentConfiguration->hasGroups());
    }
}

void ArtifactoryWidget::clearConfigurations()
{
    currentConfiguration.reset();
    {
        const QSignalBlocker blocker(ui->comboBoxConfiguration);
        ui->comboBoxConfiguration->clear();
    }
    ui->comboBoxConfiguration->setEnabled(false);
    ui->labelConfiguration->setEnabled(false);
}

void ArtifactoryWidget::clearFlashFiles()
{
    clearConfigurations();
    flashFileManager.reset();
    emit flashFileChanged(false);
    ui->comboBoxXmlFlashFile->clear();
    setFlashFileEnabled(false);
}

void ArtifactoryWidget::clearFlashFileTypes()
{
    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
}

void ArtifactoryWidget::clearVariants()
{
    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
    ui->comboBoxBuildVariant->clear();
}

// --- Download, unpacking and loading ---------------------------------------------------------

void ArtifactoryWidget::startDownload()
{
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    Artifactory *artifactory = client();
    if (!getSelectedFlashFile(records) || records.isEmpty() || !artifactory) {
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
        return;
    }
    const Artifactory::ArtifactoryFlashFileInfo info = records.first();
    QString local;
    flashFileManager.reset();
    emit flashFileChanged(false);
    setFlashFileEnabled(false);
    const DownloadManager::DownloadId id = artifactory->downloadFlashFileAsync(
        info.remoteFile, local, DownloadManager::AskIfPresent, true);
    currentDownloadId = id;
    if (id != 0) {
        DownloadManager *manager = artifactory->getDownloadManager();
        const DownloadItemPtr item = manager ? (*manager)[id] : DownloadItemPtr();
        if (item && item->getStatus() == DownloadManager::DownloadSuccess
            && item->getChildren().isEmpty())
            onFlashFileDownloaded(id);
        return;
    }
    ui->groupBoxSearch->setEnabled(true);
    ui->groupBoxBuild->setEnabled(true);
    log(LOGLEVEL::ERROR, QStringLiteral("Artifactory download failed (server %1 @ %2)")
                             .arg(QUrl(artifactory->getDownloadHost()).host(),
                                  downloadServerAddressText()));
    if (artifactory->error() == Artifactory::ArtifactoryErrorAuthentication)
        onAuthenticationError();
    else if (artifactory->error() == Artifactory::ArtifactoryErrorCancelled)
        on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
}

void ArtifactoryWidget::askCacheQuestion(DownloadManager::DownloadActionAnswer *answer,
                                         DownloadItem *item, bool several, const QString &state,
                                         bool defaultYes)
{
    if (!answer)
        return;
    // A question waits in this thread's queue while its download may be
    // cancelled or released here (a sign-out does both): it then asks nothing,
    // and a released item is never touched.
    if (!item || m_closing || !m_connectedManager || !m_connectedManager->owns(item)
        || item->isFinished()) {
        *answer = DownloadManager::AnswerCancel;
        return;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    if (several)
        buttons |= QMessageBox::YesToAll | QMessageBox::NoToAll;
    QUrl shown = item->getSource();
    shown.setUserInfo(QString());
    QMessageBox box(QMessageBox::Question, appName(),
                    QStringLiteral("Build ") + shown.toString().toHtmlEscaped()
                        + QStringLiteral(" is <b>") + state
                        + QStringLiteral("</b>.\n\nDownload build again?"),
                    buttons, this);
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::Cancel);
    m_openQuestions.append(&box);
    const int result = box.exec();
    m_openQuestions.removeAll(QPointer<QMessageBox>(&box));
    m_openQuestions.removeAll(QPointer<QMessageBox>());
    if (m_closing) {
        *answer = DownloadManager::AnswerCancel;
        return;
    }
    switch (result) {
    case QMessageBox::Yes:
        *answer = DownloadManager::AnswerDownload;
        break;
    case QMessageBox::YesToAll:
        *answer = DownloadManager::AnswerDownloadForAll;
        break;
    case QMessageBox::No:
        *answer = DownloadManager::AnswerUseCache;
        break;
    case QMessageBox::NoToAll:
        *answer = DownloadManager::AnswerUseCacheForAll;
        break;
    default:
        *answer = DownloadManager::AnswerCancel;
        break;
    }
}

void ArtifactoryWidget::onDownloadAskOutToDate(DownloadManager::DownloadActionAnswer *answer,
                                               DownloadItem *item, bool several)
{
    askCacheQuestion(answer, item, several, QStringLiteral("out to date"), true);
}

void ArtifactoryWidget::onDownloadAskInCache(DownloadManager::DownloadActionAnswer *answer,
                                             DownloadItem *item, bool several)
{
    askCacheQuestion(answer, item, several, QStringLiteral("already downloaded"), false);
}

void ArtifactoryWidget::onDownloadAskUpToDate(DownloadManager::DownloadActionAnswer *answer,
                                              DownloadItem *item, bool several)
{
    askCacheQuestion(answer, item, several, QStringLiteral("up to date"), false);
}

void ArtifactoryWidget::do_updateProgressBar(quint64 received, quint64 total, quint64 finished,
                                             quint64 count)
{
    const QString none = QStringLiteral("&nbsp;");
    QString status = none;
    if (count != 0) {
        if (total > 2147483646ULL) {
            ui->progressBarDownload->setRange(0, 2147483647);
            const double scaled = double(received) * (2147483647.0 / double(total));
            ui->progressBarDownload->setValue(int(std::min(scaled, 2147483647.0)));
        } else {
            ui->progressBarDownload->setRange(0, int(total));
            ui->progressBarDownload->setValue(int(std::min(received, total)));
        }
        if (finished != count)
            status = tr("Downloading %1 files").arg(count - finished);
    } else {
        ui->progressBarDownload->setRange(0, 1);
        Artifactory *artifactory = client();
        DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
        if (manager && !manager->getDownloads().isEmpty()) {
            ui->progressBarDownload->setValue(1);
            status = tr("Download finished");
        } else {
            ui->progressBarDownload->setValue(0);
        }
    }
    ui->progressBarDownload->setVisible(status != none);
    ui->labelDownloadStatus->show();
    static const QRegularExpression part(QStringLiteral("<div id=\"status\">.*?</div>"));
    QString text = ui->labelDownloadStatus->text();
    text.replace(part, QStringLiteral("<div id=\"status\">") + status + QStringLiteral("</div>"));
    ui->labelDownloadStatus->setText(text);
}

void ArtifactoryWidget::onDownloadWidgetVisibilityChanged(bool visible)
{
    const QString word = visible ? QStringLiteral("Hide") : QStringLiteral("Show");
    static const QRegularExpression part(QStringLiteral("<div id=\"details\">.*?</div>"));
    QString text = ui->labelDownloadStatus->text();
    text.replace(part, QStringLiteral("<div id=\"details\"><a href=\"") + word.toLower()
                           + QStringLiteral("_download_details\">") + word
                           + QStringLiteral(" download details...</a></div>"));
    ui->labelDownloadStatus->setText(text);
}

void ArtifactoryWidget::onDownloadWaiting(DownloadManager::DownloadId id)
{
    if (!clientInitialized)
        return;
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    const DownloadItemPtr item = manager ? (*manager)[id] : DownloadItemPtr();
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    if (!item || !getSelectedFlashFile(records) || records.isEmpty())
        return;
    if (item->getSource().toString(QUrl::FullyEncoded)
        != QUrl(records.first().remoteFile).toString(QUrl::FullyEncoded))
        return;
    flashFileManager.reset();
    setFlashFileEnabled(false);
    emit flashFileChanged(false);
    currentDownloadId = id;
}

QString ArtifactoryWidget::folderOfArchive(const QString &archive) const
{
    const QFileInfo file(archive);
    return QDir(file.absolutePath()).filePath(FileManager2::getFileBaseName(archive));
}

void ArtifactoryWidget::onFlashFileDownloaded(DownloadManager::DownloadId id)
{
    if (id != currentDownloadId)
        return;
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    const DownloadItemPtr item = manager ? (*manager)[id] : DownloadItemPtr();
    if (!item) {
        currentDownloadId = 0;
        return;
    }
    setAllWidgetEnabled(false);
    const int current = ui->comboBoxFlashFileType->currentIndex();
    if (current >= 0) {
        QFont font(QStringLiteral("DejaVu Sans"), 9);
        font.setBold(true);
        ui->comboBoxFlashFileType->setItemData(current, font, Qt::FontRole);
    }
    const QString path = item->getOutputFile();
    const FileManager2::FileType type = FileManager2::getFileType(path);
    if (type == FileManager2::FILE_TYPE_ARCHIVE) {
        // Extractions land under a fresh name and are swapped in only when
        // complete, so an interrupted one is never taken for a finished one.
        FileManager2::unzipArchiveWithEvents(path, folderOfArchive(path), false);
        do_flashArchiveUnzipped(path);
    } else if (type == FileManager2::FILE_TYPE_FLASH_FILE) {
        setFlashFileEnabled(false);
        Artifactory::ArtifactoryFlashFileInfo info;
        info.localFile = path;
        loadFlashFile(info);
        if (flashFileManager) {
            log(LOGLEVEL::INFO, QStringLiteral("Flash file %1 [%2] loaded")
                                    .arg(path, currentConfiguration ? currentConfiguration->getName()
                                                                    : QString()));
            flashFileManager->setFileInfo(path);
        } else {
            log(LOGLEVEL::ERROR, QStringLiteral("Failed to load the flash file ") + path);
        }
        emit flashFileChanged(!flashFileManager.isNull());
    } else {
        setFlashFileEnabled(false);
        flashFileManager.reset();
        loadConfigurations();
        emit flashFileChanged(false);
    }
    setAllWidgetEnabled(true);
}

void ArtifactoryWidget::unzipSelectedFlashFile()
{
    setAllWidgetEnabled(false);
    loadConfigurations();
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    Artifactory *artifactory = client();
    if (!getSelectedFlashFile(records) || records.isEmpty() || !artifactory) {
        setAllWidgetEnabled(true);
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
        return;
    }
    QString local;
    if (artifactory->isDownloaded(records.first().remoteFile, local)) {
        if (FileManager2::getFileType(local) == FileManager2::FILE_TYPE_ARCHIVE) {
            showWaitStatus(tr("Unzipping flash archive"), false);
            FileManager2::unzipArchiveWithEvents(local, folderOfArchive(local),
                                                 FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY.load());
            do_flashArchiveUnzipped(local);
            return;
        }
        setFlashFileEnabled(false);
        emit flashFileChanged(!flashFileManager.isNull());
    } else {
        setFlashFileEnabled(false);
    }
    setAllWidgetEnabled(true);
}

void ArtifactoryWidget::do_flashArchiveUnzipped(const QString &archive)
{
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    auto bail = [this]() {
        setFlashFileEnabled(false);
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
    };
    if (!getSelectedFlashFile(records) || records.isEmpty()) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Invalid build info, cannot find the flash file in the item data"));
        setAllWidgetEnabled(true);
        hideWaitStatus();
        bail();
        return;
    }
    if (!ui->widgetBrowser->isVisible()) {
        log(LOGLEVEL::WARNING, QStringLiteral("The flash file selected in the Artifactory client is "
                                              "not loaded because the window is not active"));
        hideWaitStatus();
        setAllWidgetEnabled(true);
        bail();
        return;
    }
    Artifactory::ArtifactoryFlashFileInfo info = records.first();
    {
        const QSignalBlocker blocker(ui->comboBoxXmlFlashFile);
        const QString folder = folderOfArchive(archive);
        const QStringList names = FileManager2::getFiles(folder, FileManager2::FILE_TYPE_FLASH_FILE);
        clearFlashFiles();
        const auto pathOf = [&folder](const QString &name) {
            return QDir::toNativeSeparators(folder + QDir::separator() + name);
        };
        for (const QString &name : names) {
            ui->comboBoxXmlFlashFile->addItem(name, pathOf(name));
            ui->comboBoxXmlFlashFile->setItemData(ui->comboBoxXmlFlashFile->count() - 1,
                                                  info.configuration, Qt::UserRole + 1);
        }
        QString chosen;
        if (!info.flashFileName.isEmpty()) {
            if (names.contains(info.flashFileName)) {
                chosen = info.flashFileName;
            } else {
                setFlashFileEnabled(false);
                log(LOGLEVEL::ERROR,
                    QStringLiteral("Invalid build info, cannot find the flash file in archive"));
            }
        } else if (names.contains(QStringLiteral("flash.json"))) {
            chosen = QStringLiteral("flash.json");
        } else if (names.contains(QStringLiteral("flash.xml"))) {
            chosen = QStringLiteral("flash.xml");
        } else if (names.size() == 1) {
            chosen = names.first();
        } else {
            log(LOGLEVEL::ERROR,
                QStringLiteral("Invalid build info, cannot find the flash file in archive, the "
                               "flash file is not specified in build_info"));
        }
        info.localFile = chosen.isEmpty() ? QString() : pathOf(chosen);
        if (!chosen.isEmpty()) {
            info.flashFileName = chosen;
            ui->comboBoxXmlFlashFile->setCurrentIndex(
                ui->comboBoxXmlFlashFile->findText(chosen, Qt::MatchExactly));
        }
        loadFlashFile(info);
    }
    hideWaitStatus();
    setAllWidgetEnabled(true);
    setFlashFileVisible(true);
    ui->groupBoxSearch->setEnabled(true);
    ui->groupBoxBuild->setEnabled(true);
    if (flashFileManager) {
        log(LOGLEVEL::INFO, QStringLiteral("Flash file %1 [%2] loaded")
                                .arg(info.localFile, currentConfiguration
                                                         ? currentConfiguration->getName()
                                                         : QString()));
        flashFileManager->setFileInfo(info.localFile);
    } else {
        log(LOGLEVEL::ERROR, QStringLiteral("Failed to load the flash file ") + info.localFile);
    }
    emit flashFileChanged(!flashFileManager.isNull());
}

bool ArtifactoryWidget::loadFlashFile(const Artifactory::ArtifactoryFlashFileInfo &info)
{
    if (info.localFile.isEmpty())
        return false;
    setFlashFileEnabled(false);
    currentConfiguration.reset();
    flashFileManager = FlashFileManager::loadFromFile(info.localFile);
    clearConfigurations();
    if (flashFileManager) {
        if (!info.configuration.isEmpty()) {
            currentConfiguration = flashFileManager->getConfiguration(info.configuration);
            if (!currentConfiguration) {
                log(LOGLEVEL::WARNING, QStringLiteral("Specified configuration %1 not found, "
                                                      "loading the default one")
                                           .arg(info.configuration));
                currentConfiguration = flashFileManager->getDefaultConfiguration();
            }
        } else {
            log(LOGLEVEL::INFO, QStringLiteral("No configuration specified, loading the default one"));
            currentConfiguration = flashFileManager->getDefaultConfiguration();
        }
        loadConfigurations();
        if (currentConfiguration) {
            currentConfiguration->restoreGroupsStates();
            log(LOGLEVEL::DEBUG, currentConfiguration->getDetails());
        }
    }
    setFlashFileEnabled(true);
    return !flashFileManager.isNull();
}

void ArtifactoryWidget::updateCacheStatus()
{
    Artifactory *artifactory = client();
    const QFont base = ui->comboBoxFlashFileType->font();
    for (int i = 0; i < ui->comboBoxFlashFileType->count(); ++i) {
        QList<Artifactory::ArtifactoryFlashFileInfo> records;
        getFlashFileListFromVariant(ui->comboBoxFlashFileType->itemData(i), records);
        CacheManager::CacheStatus status = CacheManager::NotInCache;
        if (!records.isEmpty() && artifactory)
            artifactory->getCacheStatusAsync(records.first().remoteFile, true, status, nullptr);
        QFont font = base;
        font.setBold(status != CacheManager::NotInCache);
        font.setItalic(status == CacheManager::OutToDate);
        ui->comboBoxFlashFileType->setItemData(i, font, Qt::FontRole);
    }
}

void ArtifactoryWidget::on_toolButton_reloadFlashFile_clicked()
{
    on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
}

void ArtifactoryWidget::on_toolButton_openFolder_clicked()
{
    if (!flashFileManager)
        return;
    const QString path = flashFileManager->getPath();
    qDebug() << "\"" + path + "\"";
    const QFileInfo file(path);
    if (!file.exists())
        return;
    // The Windows explorer selected the file in its folder; here the
    // desktop opens the folder that holds it.
    const QString folder = file.isDir() ? file.absoluteFilePath() : file.absolutePath();
    if (folderOpener())
        folderOpener()(folder);
    else
        UrlOpener::open(QUrl::fromLocalFile(folder));
}
