#pragma once

#include "app/downloads/downloadmanager.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <memory>

class QContextMenuEvent;
class QMouseEvent;

namespace Ui {
class DownloadItemWidget;
}

// One row of the download list: the file's icon, its name with speed, amounts
// and time left, a status text or a progress bar, a stop or retry button, a
// button that opens the destination folder, and a folding area for the rows
// of the download's children.
//
// Threads: the row lives in the GUI thread. The download's start, progress and
// status signals run in the download's worker threads; they never touch the
// row itself but a shared state (lock, cached values, a pointer to the row that
// the row's destructor clears under the lock), so a row may be deleted while a
// worker is in the middle of a report. The state asks for one coalesced,
// queued redraw at a time. The row never deletes or releases its download.
class DownloadItemWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadItemWidget)

public:
    DownloadItemWidget(DownloadItemPtr item, QWidget *parent = nullptr);
    ~DownloadItemWidget() override;

    void addChild(DownloadItemWidget *child);
    // "1.50 kB": steps of 1024 from a threshold of 1000, two decimals, up to PB.
    static QString getHumanReadableSize(quint64 bytes);
    // "1 hours 2 min. 5 sec.", largest unit first; units above the largest
    // non-zero one are left out.
    static QString getTimeLeftText(quint64 seconds);
    // The speeds of one progress report: `speed` in bytes per second, `etaSpeed`
    // in bytes per millisecond blending the latest rate (weight A, the squared
    // done fraction) with the average since the start. False, with both left
    // alone, when the report cannot give a rate: no time passed since the last
    // one, or the count went back (the download restarted).
    static bool computeSpeeds(quint64 lastReceived, quint64 received, quint64 total,
                              qint64 msSinceLast, qint64 msSinceStart, float &speed,
                              float &etaSpeed);
    // The time left of a running download, or an empty text when none can be
    // told (unknown total, everything received, no finite positive speed).
    static QString getEtaText(quint64 received, quint64 total, float speed, float etaSpeed);
    // Bar range and value for byte counts of any size: exact while both fit
    // into the bar's signed 32-bit range, scaled down together otherwise.
    static void getBarRange(quint64 received, quint64 total, int &value, int &maximum);

    DownloadManager::DownloadId downloadId() const;
    DownloadItemPtr item() const;
    // Requests one redraw; any number of requests before it runs cost one.
    void askRefresh();

signals:
    void askRefreshSignal();
    void aboutToDelete(DownloadManager::DownloadId id, DownloadItemWidget *row);

private slots:
    void onDownloadStarted();
    void onDownloadProgress(DownloadManager::DownloadId id, quint64 received, quint64 total);
    void onDownloadStatusChanged();
    void onDownloadDestroy(QObject *object);
    void abortDownload();
    void retryDownload();
    void updateUi();
    void on_m_pkOpenLocationButton_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct State;

    Ui::DownloadItemWidget *ui;
    std::shared_ptr<State> m_state;
    QList<QMetaObject::Connection> m_itemConnections;
};
