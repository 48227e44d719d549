#pragma once

#include "app/downloads/downloadmanager.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>

class DownloadItemWidget;
class QDragEnterEvent;
class QDropEvent;
class QHideEvent;
class QShowEvent;

namespace Ui {
class DownloadDialog;
}

// A non-modal list of the downloads of one DownloadManager: one row per
// download, the rows of child downloads nested in their parents' rows, and
// buttons to cancel the running downloads, release the finished ones and close.
// It follows the manager's creations and releases through queued signals.
//
// GUI thread only; the manager and its downloads run in threads of their own.
// The dialog never deletes a download.
class DownloadDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadDialog)

public:
    explicit DownloadDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DownloadDialog() override;

    // Drops every row and lists the downloads of `manager` (null unbinds).
    // The manager must outlive the binding.
    void setDownloadManager(DownloadManager *manager);

    // The rows shown for a download, top-level and nested, in creation order.
    QList<DownloadItemWidget *> rowsOf(DownloadManager::DownloadId id) const;

signals:
    void visibleStateChanged(bool visible);

private slots:
    void onDownloadCreated(DownloadManager::DownloadId id);
    void onDownloadReleased(DownloadManager::DownloadId id);
    void onDownloadGetChild(DownloadManager::DownloadId parent, DownloadManager::DownloadId child);
    void onWidgetDeleted(DownloadManager::DownloadId id, DownloadItemWidget *row);
    void cancelAll();
    void onAlwaysOnTop(bool on);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void watchChildren(DownloadManager::DownloadId id, DownloadItem *item);
    void addRow(DownloadManager::DownloadId id, DownloadItemWidget *row);

    Ui::DownloadDialog *ui;
    DownloadManager *m_manager = nullptr;
    // Guarded: a row destroyed with the row it sits in, or by itself, reads
    // as null and is never handed out.
    QMap<DownloadManager::DownloadId, QList<QPointer<DownloadItemWidget>>> m_rows;
    QSet<DownloadManager::DownloadId> m_childWatched;
};
