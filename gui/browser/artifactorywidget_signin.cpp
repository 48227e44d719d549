/*
 * Runs the sign-in page and the session behind it. A login click checks the typed or stored
 * password with the download server; success leads to initClient(), which loads the configuration
 * and connects the download manager's questions and progress to this widget, and then the browser
 * panel replaces the login panel. Logout goes the other way: it cancels running downloads, forgets
 * the passwords and brings the login panel back. m_storedPasswordShown tells whether the password
 * field holds a placeholder instead of typed text, so code that changes the field must keep the
 * flag in step. m_closing is set while a logout cancels downloads, and a credentials question
 * arriving then is refused.
 */
#include "gui/browser/artifactorywidget.h"

#include "gui/browser/artifactorywidget_p.h"

#include "app/settings/toolconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/browser/downloaddialog.h"
#include "gui/widgets/formwidget.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"
#include "ui_logindialog.h"
#include "ui_artifactorywidget.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace ArtifactoryPage;

// --- Sign-in ---------------------------------------------------------------------------------

bool ArtifactoryWidget::init()
{
    Artifactory *artifactory = client();
    // A missing client counts as no known user, so the empty form is shown and nothing is
    // dereferenced.
    const QString user = artifactory ? artifactory->getUserName() : QString();
    if (!user.isEmpty()) {
        ui->lineEditUser->setText(user);
        // This text is a fixed placeholder, not the password. The flag set next tells the login
        // click to leave the field alone and use what the client has stored.
        ui->lineEditPassword->setText(ms_kStoredPasswordText);
        m_storedPasswordShown = true;
        ui->lineEditPassword->setFocus();
        // With the whole placeholder selected, the first key typed replaces it instead of being
        // added to it.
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
    // textEdited is emitted for edits by the user, not for setText() or clear(), so init() can
    // fill in the placeholder without ending up here.
    m_storedPasswordShown = false;
}

// Shows one of the two panels and hides the other. Going to sign-in also empties the password
// field and takes the user name back from the client, so nothing typed earlier stays in the form.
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
    // The default button moves with the panel, so that Enter does not act on a button of the
    // hidden one.
    ui->pushButton_login->setDefault(signIn);
    ui->pushButtonDownload->setDefault(!signIn);
}

QString ArtifactoryWidget::downloadServerAddressText() const
{
    Artifactory *artifactory = client();
    const QString host = artifactory ? QUrl(artifactory->getDownloadHost()).host() : QString();
    // An empty host skips the lookup. An empty result is handled below, so first() is not called
    // on an empty list.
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
    // Disabled before events are processed, so a second click waiting in the queue cannot start a
    // login inside this one. Both outcomes enable it again at the end.
    ui->pushButton_login->setEnabled(false);
    setCursor(Qt::WaitCursor);
    // Lets the disabled button and the wait cursor be painted before the calls below occupy the
    // GUI thread.
    QCoreApplication::processEvents();

    const bool remember = ui->checkBoxRememberCredentials->isChecked();
    ToolConst::setArtifactoryRememberCredentials(remember);
    artifactory->setUserAndEncryptedPasswordSaveEnabled(remember);
    const QString user = ui->lineEditUser->text();
    // Passwords held by the client belong to the previous name. A changed name drops them, and the
    // flag with them, before the branch below chooses between stored and typed password.
    if (user != artifactory->getUserName()) {
        artifactory->setUserName(user);
        artifactory->clearPasswords();
        m_storedPasswordShown = false;
    }
    DownloadManager::DownloadStatus status;
    // With the flag set nothing was typed: the plain password is emptied and the check runs
    // through the overload that takes no password.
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
        // Saving waits for a successful check, so a rejected login does not reach this call.
        artifactory->saveUserAndEncryptedPasswordsToSettings();
        // initClient() sets the wait cursor again and leaves it set when it succeeds, so the
        // cursor is restored only after that call.
        unsetCursor();
        setAuthenticationUI(false);
        on_pushButtonSearch_clicked();
        QCoreApplication::processEvents();
        log(LOGLEVEL::INFO, QStringLiteral("Artifactory login success (server %1 @ %2)")
                                .arg(serverText(artifactory->getDownloadHost()),
                                     downloadServerAddressText()));
        // The limit is capped while it still has 16 bits and narrowed afterwards: 300 becomes 255,
        // where a bare cast to quint8 would give 44.
        if (const auto server = artifactory->getDownloadServer())
            artifactory->setServerDownloadCountLimit(quint8(std::min<quint16>(server->downloadLimit, 255)));
        refreshDownloadServerInUI();
    } else {
        unsetCursor();
        // The client already has the typed name by now, so the form keeps it while the password
        // field is emptied for another try.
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

// Loads the configuration and connects the client and its download manager to this widget. It
// returns false, with a notice on the login button, when there is no client or the configuration
// cannot be loaded. onLinkActivated() ignores links until this has run once.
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
            // Drops every connection from the former manager to this widget, so its downloads can
            // no longer ask questions or move the progress bar here.
            if (m_connectedManager)
                disconnect(m_connectedManager, nullptr, this, nullptr);
            downloadDialog->setDownloadManager(manager);
            // Blocking: the emitting thread waits until the slot has run in the GUI thread, so the
            // user's decision is ready when emit returns. The emitter must therefore live in
            // another thread, since emitting from the GUI thread itself would deadlock.
            connect(manager, &DownloadManager::downloadInCacheAction, this,
                    &ArtifactoryWidget::onDownloadAskInCache, Qt::BlockingQueuedConnection);
            connect(manager, &DownloadManager::downloadOutToDateAction, this,
                    &ArtifactoryWidget::onDownloadAskOutToDate, Qt::BlockingQueuedConnection);
            connect(manager, &DownloadManager::downloadUpToDateAction, this,
                    &ArtifactoryWidget::onDownloadAskUpToDate, Qt::BlockingQueuedConnection);
            // Plain queued for this signal and the next: they only report something, so the worker
            // goes on without waiting for the GUI.
            connect(manager, &DownloadManager::downloadWaiting, this,
                    &ArtifactoryWidget::onDownloadWaiting, Qt::QueuedConnection);
            connect(manager, &DownloadManager::flashFileCompleted, this,
                    &ArtifactoryWidget::onFlashFileDownloaded, Qt::QueuedConnection);
            connect(manager, &DownloadManager::globalDownloadProgress, this,
                    &ArtifactoryWidget::do_updateProgressBar);
            m_connectedManager = manager;
        }
        // This connection belongs to the client, not to a manager, so it stands outside the block
        // above, and UniqueConnection keeps later sign-ins from adding a second one. It must block
        // because the slot writes its answer through pointers the emitter passed in.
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

// Fetches the configuration and fills the three combo boxes from it. An empty flashInfoProperty
// counts as a failed load, and the function then returns before any box is touched, so earlier
// entries stay.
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
    // The blockers last until the function returns. Without them, clear(), addItem() and
    // setCurrentIndex() would run change handlers on half-filled boxes.
    const QSignalBlocker branchBlocker(ui->comboBoxBranch);
    const QSignalBlocker typeBlocker(ui->comboBoxBuildType);
    const QSignalBlocker propBlocker(ui->lineEditCustomProp);

    // One line of the table below, describing how a box is filled. `entries` is a reference into
    // the local `config`, which must outlive the table. An empty tooltipKey means no tooltips, and
    // an empty preselected means no default is chosen here.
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
            // The key is the visible text, and the entry's full value travels with the item as its
            // user data.
            fill.box->addItem(it.key(), it.value());
            if (!fill.tooltipKey.isEmpty()) {
                fill.box->setItemData(fill.box->count() - 1,
                                      mapOf(it.value()).value(fill.tooltipKey).toString(),
                                      Qt::ToolTipRole);
            }
            // The item just added is the last one, hence count() - 1: with two items already
            // present, the new one has index 2. The box also takes over that item's tooltip, so
            // the closed box explains its choice.
            if (!fill.preselected.isEmpty() && it.key() == fill.preselected) {
                fill.box->setCurrentIndex(fill.box->count() - 1);
                if (!fill.tooltipKey.isEmpty())
                    fill.box->setToolTip(
                        fill.box->itemData(fill.box->count() - 1, Qt::ToolTipRole).toString());
            }
        }
    }
    // on_lineEditCustomProp_textChanged() keeps this state during editing, but the field's signals
    // are blocked here, so the rule is applied by hand.
    if (!ui->lineEditCustomProp->text().isEmpty()) {
        ui->comboBoxBuildType->setEnabled(false);
        ui->comboBoxBranch->setEnabled(false);
    }
    QCoreApplication::processEvents();
    return true;
}

// A custom property and the branch and build type choice exclude each other: any text disables
// both boxes, and an emptied field enables them again.
void ArtifactoryWidget::on_lineEditCustomProp_textChanged(const QString &text)
{
    ui->comboBoxBranch->setEnabled(text.isEmpty());
    ui->comboBoxBuildType->setEnabled(text.isEmpty());
}

// First half of the logout. With no active download it goes straight to finishLogout(); otherwise
// it asks first, with No as the default, and a refusal leaves the session unchanged.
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
        // From here on onAuthentificationFailed() cancels at once instead of opening a form, so a
        // worker blocked on that question can end.
        m_closing = true;
        // A question box open below this call can only give its answer once
        // we return: close it, and go on once the stack has unwound.
        if (closeOpenBoxes()) {
            // Called by name, so finishLogout must stay a slot or an invokable method. m_closing
            // stays true in the meantime, which tells it that the downloads have not been
            // cancelled yet.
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
        // m_closing has to be set before this wait, or a worker could open a new credentials form
        // in the middle of it.
        cancelAndWaitForDownloads(60000);
        wait.close();
    }
    finishLogout();
}

// Second half of the logout, reached directly or through the event queue. On the queued path
// nothing has been cancelled yet, so the active count is checked again here; without a confirmed
// cancel m_closing is false and the wait is skipped.
void ArtifactoryWidget::finishLogout()
{
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    if (m_closing && manager && manager->getActiveDownloadCount() > 0)
        cancelAndWaitForDownloads(60000);
    // Reset only after the wait, so late questions are still refused during it. If it stayed set,
    // the next session would cancel each credentials question unasked.
    m_closing = false;
    // Only finished downloads are released; the manager stays connected. If the client returns the
    // same manager at the next login, initClient() skips the manager connections.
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
    // Only the label changes. The button keeps its standard id, so exec() still returns Ok for it,
    // while Escape counts as Cancel and leaves the page as it is.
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

// Asks for new credentials while the emitting thread waits, and answers through the three
// pointers. They belong to the emitter and are valid because the connection made in initClient()
// blocks until this returns, so they must not be kept for later.
void ArtifactoryWidget::onAuthentificationFailed(DownloadItemPtr item, QString *user,
                                                 QString *password, bool *cancelled)
{
    if (!item || !user || !password || !cancelled)
        return;
    // A form opened now would hold up the very worker the logout is waiting for.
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
    // Listed only while exec() runs, since the dialog lives on this function's stack.
    m_openLogins.append(&dialog);
    // m_closing is read after exec() returns, so a logout begun while the form was open turns even
    // an accepted form into a cancel.
    const bool accepted = dialog.exec() == QDialog::Accepted && !m_closing;
    m_openLogins.removeAll(QPointer<QDialog>(&dialog));
    // Also drops entries whose dialog has been destroyed, which read as null.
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

// Rebuilds the scheme icon, server link and logout link from the client. The labels hold finished
// text, so this must be called again after a change of host or user.
void ArtifactoryWidget::refreshDownloadServerInUI()
{
    Artifactory *artifactory = client();
    if (!artifactory)
        return;
    const QUrl url(artifactory->getDownloadHost());
    // The URL scheme picks the icon: "https" loads ":/icons/icons/https.png".
    ui->labelServerScheme->setPixmap(
        QPixmap(QStringLiteral(":/icons/icons/") + url.scheme() + QStringLiteral(".png")));
    // Host and user name are escaped because the labels read HTML. The href values are the names
    // onLinkActivated() compares with, so both places must change together.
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
    // A local copy, so the chosen key is later looked up in the same table the form was built
    // from, even if events change the client's configuration while the dialog is open.
    const Artifactory::ConfigStruct config = artifactory->config();
    const auto current = artifactory->getDownloadServer();
    QVariantMap allowed;
    QString value;
    // The form works with map keys and shows server names. The current server is found by its
    // name, but it is its key that becomes the preselected value.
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
    // Frees the dialog on each return below. The form is read while the dialog still exists.
    std::unique_ptr<QDialog> owner(dialog);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QString key = form->getFormData().toQVariantMap().value(QStringLiteral("server")).toString();
    const auto server = config.downloadServers.value(key);
    // An unknown or empty key yields a null entry, and the current server then stays in use.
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
    // Lower-casing makes the comparison ignore case. Names not listed here do nothing.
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
    // With minimum and maximum both 0, QProgressBar shows a busy animation instead of a
    // percentage.
    ui->progressBarWait->setRange(0, 0);
    ui->pushButtonStopSearch->setVisible(showStop);
    // Enabled on each call, so a button disabled during an earlier wait can be used again.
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
    // The groups button needs more than `enabled`: a configuration must be set, which is tested
    // first, and it must have groups.
    if (enabled)
        ui->toolButton_FlashGroups->setEnabled(currentConfiguration
                                               && currentConfiguration->hasGroups());
}

void ArtifactoryWidget::setFlashFileVisible(bool visible)
{
    ui->widgetFlashFile->setVisible(visible);
}
