/*
 * Keeps a list of rows in step with one manager's downloads. Binding a manager connects its
 * signals and queues a creation call for each download it already has, so existing and new
 * downloads pass through the same slots. m_rows maps an id to the rows showing it, and entries
 * leave it when the id is released or a row announces its end. Since these calls are queued, a
 * download may be gone or already listed when one runs, so the creation slots look the id up
 * again.
 */
#include "gui/browser/downloaddialog.h"

#include "gui/browser/downloaditemwidget.h"
#include "ui_downloaddialog.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHideEvent>
#include <QRegularExpression>
#include <QShowEvent>

DownloadDialog::DownloadDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::DownloadDialog)
{
    ui->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" - ")
                   + tr("Download manager"));
    ui->m_pkAlwaysOnTopCheckBox->hide();
    connect(ui->m_pkAlwaysOnTopCheckBox, &QCheckBox::toggled, this, &DownloadDialog::onAlwaysOnTop,
            Qt::QueuedConnection);
    connect(ui->m_pkCancelButton, &QPushButton::clicked, this, &DownloadDialog::cancelAll,
            Qt::QueuedConnection);
}

DownloadDialog::~DownloadDialog()
{
    // This frees the struct of pointers, not the widgets; those are children of the dialog and are
    // destroyed later by the QWidget base.
    delete ui;
    m_rows.clear();
    m_childWatched.clear();
}

QList<DownloadItemWidget *> DownloadDialog::rowsOf(DownloadManager::DownloadId id) const
{
    QList<DownloadItemWidget *> rows;
    // value() returns an empty list for an unknown id and, unlike operator[], adds no entry.
    for (const QPointer<DownloadItemWidget> &row : m_rows.value(id)) {
        if (row)
            rows.append(row.data());
    }
    return rows;
}

void DownloadDialog::setDownloadManager(DownloadManager *manager)
{
    // The button is connected straight to the manager, not to this dialog, so the disconnect below
    // would miss it and the former manager would still be asked to clean up.
    disconnect(ui->m_pkCleanButton, nullptr, nullptr, nullptr);
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    m_manager = manager;
    for (const QList<QPointer<DownloadItemWidget>> &rows : std::as_const(m_rows)) {
        for (const QPointer<DownloadItemWidget> &row : rows) {
            if (row)
                row->deleteLater();
        }
    }
    m_rows.clear();
    // Ids of another manager mean other downloads: their children must be
    // watched again, or the new manager's children would never nest.
    m_childWatched.clear();
    if (!manager)
        return;

    connect(manager, &DownloadManager::downloadCreated, this, &DownloadDialog::onDownloadCreated,
            Qt::QueuedConnection);
    connect(manager, &DownloadManager::downloadReleased, this, &DownloadDialog::onDownloadReleased,
            Qt::QueuedConnection);
    connect(ui->m_pkCleanButton, &QPushButton::clicked, manager,
            &DownloadManager::releaseCompletedDownloads, Qt::QueuedConnection);

    // Listing comes after connecting, so a download created in between is reported twice rather
    // than missed; onDownloadCreated() ignores the second report.
    for (const DownloadItemPtr &item : manager->getDownloads()) {
        if (!item)
            continue;
        const DownloadManager::DownloadId id = item->getId();
        QMetaObject::invokeMethod(this, "onDownloadCreated", Qt::QueuedConnection,
                                  Q_ARG(DownloadManager::DownloadId, id));
        // Queued after the parent's own call, so the parent normally has its row when the child
        // arrives.
        for (const DownloadItemPtr &child : item->getChildren()) {
            if (!child)
                continue;
            QMetaObject::invokeMethod(this, "onDownloadGetChild", Qt::QueuedConnection,
                                      Q_ARG(DownloadManager::DownloadId, id),
                                      Q_ARG(DownloadManager::DownloadId, child->getId()));
        }
    }
}

void DownloadDialog::addRow(DownloadManager::DownloadId id, DownloadItemWidget *row)
{
    m_rows[id].append(row);
}

// Connects a download's child signal once per id. A child can have several rows, and a second
// connection would nest each later child twice.
void DownloadDialog::watchChildren(DownloadManager::DownloadId id, DownloadItem *item)
{
    if (m_childWatched.contains(id))
        return;
    m_childWatched.insert(id);
    connect(item, &DownloadItem::childDownloadAdded, this, &DownloadDialog::onDownloadGetChild,
            Qt::QueuedConnection);
}

// Adds a top-level row unless the id already has a row of any kind. Device downloads get none.
void DownloadDialog::onDownloadCreated(DownloadManager::DownloadId id)
{
    if (!m_manager || !rowsOf(id).isEmpty())
        return;
    const DownloadItemPtr item = (*m_manager)[id];
    if (!item || item->getType() == DownloadItem::DeviceDownload)
        return;
    auto *row = new DownloadItemWidget(item, ui->m_pkDownloadList);
    ui->m_pkDownloadListLayout->addWidget(row);
    addRow(id, row);
    // Direct, so the handler runs while the row still exists and its pointer can be compared.
    connect(row, &DownloadItemWidget::aboutToDelete, this, &DownloadDialog::onWidgetDeleted,
            Qt::DirectConnection);
    watchChildren(id, item.data());
}

// Nests the child under each row of its parent, so a parent shown twice gives the child two rows.
// A missing parent row is created first; if the parent gets none, as for a device download, the
// child is listed at top level.
void DownloadDialog::onDownloadGetChild(DownloadManager::DownloadId parent,
                                        DownloadManager::DownloadId child)
{
    if (!m_manager)
        return;
    const DownloadItemPtr childItem = (*m_manager)[child];
    if (!childItem)
        return;
    if (rowsOf(parent).isEmpty())
        onDownloadCreated(parent);
    const QList<DownloadItemWidget *> parentRows = rowsOf(parent);
    if (parentRows.isEmpty()) {
        onDownloadCreated(child);
        return;
    }
    for (DownloadItemWidget *parentRow : parentRows) {
        auto *row = new DownloadItemWidget(childItem, ui->m_pkDownloadList);
        parentRow->addChild(row);
        addRow(child, row);
    }
    watchChildren(child, childItem.data());
}

void DownloadDialog::onDownloadReleased(DownloadManager::DownloadId id)
{
    // take() empties the map entry at once, so the id counts as unlisted while its widgets wait
    // for deletion.
    const QList<QPointer<DownloadItemWidget>> rows = m_rows.take(id);
    for (const QPointer<DownloadItemWidget> &row : rows) {
        if (row)
            row->deleteLater();
    }
}

void DownloadDialog::onWidgetDeleted(DownloadManager::DownloadId id, DownloadItemWidget *row)
{
    auto it = m_rows.find(id);
    if (it == m_rows.end())
        return;
    // Guards that have become null go too. The emptied entry is then erased, so the map does not
    // collect dead ids.
    it->removeIf([row](const QPointer<DownloadItemWidget> &held) {
        return !held || held.data() == row;
    });
    if (it->isEmpty())
        m_rows.erase(it);
}

void DownloadDialog::cancelAll()
{
    if (!m_manager)
        return;
    // Small descriptions (build information, pages, folder listings) finish
    // on their own and other work waits on them; only payloads are stopped.
    static const QRegularExpression keepRunning(QStringLiteral("(?:\\.json|\\.html?|/[^.?#]*)$"),
                                                QRegularExpression::CaseInsensitiveOption);
    for (const DownloadItemPtr &item : m_manager->getDownloads()) {
        if (!item || item->isFinished())
            continue;
        switch (item->getType()) {
        case DownloadItem::SimpleFileDownload:
            // The pattern looks at the end of the path: "/repo/info.json" and "/repo/folder" keep
            // running, "/repo/image.bin" is aborted.
            if (!keepRunning.match(item->getSource().path()).hasMatch())
                item->abort();
            break;
        case DownloadItem::FlashFileDownload:
            item->abort();
            break;
        case DownloadItem::DeviceDownload:
            break;
        }
    }
}

void DownloadDialog::onAlwaysOnTop(bool on)
{
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing a window flag hides the window in Qt, so it has to be shown again.
    setVisible(true);
}

void DownloadDialog::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepting with IgnoreAction ends the event here while telling the drag source that nothing
    // was copied or moved.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void DownloadDialog::dropEvent(QDropEvent *event)
{
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void DownloadDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    emit visibleStateChanged(true);
}

void DownloadDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    emit visibleStateChanged(false);
}
