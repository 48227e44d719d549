/*
 * Shows one download as a row with title, progress, status and buttons. The download's signals run
 * in its own threads and write only to a State shared by pointer, under its mutex; a queued signal
 * then brings updateUi() to draw from that State in the GUI thread. refreshPending merges
 * requests: once one is sent, no other goes out until updateUi() has drawn. Because the signal
 * handlers hold the State too, it can outlive the row, whose destructor clears State::row so that
 * late reports draw nothing.
 */
#include "gui/browser/downloaditemwidget.h"

#include "core/runtime/filemanager2.h"
#include "core/runtime/utils.h"
#include "gui/browser/urlopener.h"
#include "ui_downloaditemwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Gives code outside the class the translation context of DownloadItemWidget, the same one its
// tr() uses.
QString trRow(const char *text, const char *comment = nullptr)
{
    return QCoreApplication::translate("DownloadItemWidget", text, comment);
}

// QProgressBar works with int, whose largest value is one below this limit; getBarRange() scales
// larger sizes down.
constexpr quint64 kBarLimit = quint64(1) << 31;

// Page numbers of m_pkButtonsStack. They must match the order of the pages in the form.
enum ButtonPage { RestartPage = 0, StopPage = 1, EmptyPage = 2 };

// QNetworkReply::OperationCanceledError: cancelled, aborted or refused at a
// cache question.
constexpr qint32 kCancelledStatus = 5;

} // namespace

// What the download's worker threads and the GUI thread share. Everything
// below `mutex` is guarded by it; `row` is cleared by the row's destructor, so
// a report arriving later finds no row to redraw.
struct DownloadItemWidget::State
{
    // A QMutex cannot be locked twice by one thread, so a method holding it calls
    // askRefreshLocked(), not askRefresh().
    QMutex mutex;
    DownloadItemWidget *row = nullptr;
    DownloadItemPtr item;
    DownloadManager::DownloadId id = 0;
    // Set once by the constructor. It stays empty when the output path does not end in a name with
    // an extension, and the row's title is then empty too.
    QString fileName;
    QDateTime startTime;
    QDateTime lastProgressTime;
    QString source;
    QString destination;
    QString statusMessage;
    quint64 received = 0;
    quint64 total = 0;
    DownloadManager::DownloadStatus status = DownloadManager::DownloadNotStarted;
    bool refreshPending = false;
    // In bytes per second, for display. etaSpeed is in bytes per millisecond, so the two cannot be
    // compared directly.
    float speed = 0;
    float etaSpeed = 0;

    // The caller holds `mutex`.
    void askRefreshLocked()
    {
        if (!row || refreshPending)
            return;
        refreshPending = true;
        // Emitted on the live row (its destructor waits for the lock); the
        // queued connection carries the redraw to the GUI thread.
        emit row->askRefreshSignal();
    }

    // `download` is alive: either it is emitting the signal that brought us
    // here, or the GUI thread checked the guarded pointer just before.
    void readStatus(DownloadItem *download)
    {
        QMutexLocker locker(&mutex);
        if (!download) {
            // Without a download the row has nothing to show and removes itself, through the event
            // loop because callers may still be using it.
            if (row)
                row->deleteLater();
            return;
        }
        const QUrl url = download->getSource();
        source = url.toString(QUrl::RemoveUserInfo);
        destination = QDir::toNativeSeparators(download->getOutputFile());
        status = download->getStatus();
        download->getDownloadProgress(received, total);
        QString message = download->getStatusMessage();
        // A status message may name the URL with the server's IP address as host. That form is
        // rebuilt here so that it can be replaced by the short file name.
        QUrl serverForm = url;
        serverForm.setHost(download->getServerIP().toString());
        if (!fileName.isEmpty())
            message.replace(serverForm.toString(), fileName);
        // Credentials in a URL never reach the screen.
        if (!url.userInfo().isEmpty())
            message.replace(url.toString(), source);
        statusMessage = message;
        askRefreshLocked();
    }

    void started()
    {
        QMutexLocker locker(&mutex);
        startTime = lastProgressTime = QDateTime::currentDateTimeUtc();
    }

    // Turns a new byte count into speeds. The comparison needs the previous count and time, so
    // these are overwritten only afterwards. The first report of a download without a known start
    // only sets the reference point.
    void progress(quint64 newReceived, quint64 newTotal)
    {
        QMutexLocker locker(&mutex);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (lastProgressTime.isValid()) {
            const qint64 sinceStart = startTime.isValid() ? Utils::diffMSec(startTime, now) : 0;
            if (computeSpeeds(received, newReceived, newTotal,
                              Utils::diffMSec(lastProgressTime, now), sinceStart, speed,
                              etaSpeed)) {
                askRefreshLocked();
            } else if (newReceived < received) {
                // A retry starts over: the average restarts with it.
                startTime = now;
                speed = 0;
                etaSpeed = 0;
                askRefreshLocked();
            }
        }
        lastProgressTime = now;
        received = newReceived;
        total = newTotal;
        // Covers a row created while its download was already running, which missed the start
        // signal. The average then counts from this first report.
        if (!startTime.isValid())
            startTime = now;
    }
};

DownloadItemWidget::DownloadItemWidget(DownloadItemPtr item, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::DownloadItemWidget)
    , m_state(std::make_shared<State>())
{
    ui->setupUi(this);
    ui->m_pkDownload->setMinimum(0);
    ui->m_pkDownload->setAlignment(Qt::AlignHCenter);

    m_state->row = this;
    m_state->item = item;
    DownloadItem *download = item.data();
    if (download) {
        m_state->id = download->getId();
        // Each lambda holds its own reference, so the State stays alive for a handler still
        // running while the row is destroyed.
        const std::shared_ptr<State> state = m_state;
        // Direct: these run in the download's threads and touch only the
        // shared state, never the row.
        m_itemConnections << connect(
            download, &DownloadItem::statusChanged, download,
            [state, download](DownloadManager::DownloadId, DownloadManager::DownloadStatus,
                              DownloadManager::DownloadStatus) { state->readStatus(download); },
            Qt::DirectConnection);
        m_itemConnections << connect(
            download, &DownloadItem::downloadStarted, download,
            [state, download](DownloadManager::DownloadId) {
                state->started();
                state->readStatus(download);
            },
            Qt::DirectConnection);
        m_itemConnections << connect(
            download, &DownloadItem::downloadProgress, download,
            [state](DownloadManager::DownloadId, quint64 received, quint64 total) {
                state->progress(received, total);
            },
            Qt::DirectConnection);
        // The object is already gone when this queued call arrives, so the slot may compare the
        // pointer but must not follow it.
        connect(download, &QObject::destroyed, this, &DownloadItemWidget::onDownloadDestroy,
                Qt::QueuedConnection);
    }
    connect(this, &DownloadItemWidget::askRefreshSignal, this, &DownloadItemWidget::updateUi,
            Qt::QueuedConnection);

    // "/dl/image.tar.gz" -> name "image.tar.gz", extension "gz". The name stays
    // in the last segment: "/tmp/a.b/README" has none, not "b/README".
    QString extension;
    if (download) {
        static const QRegularExpression namePattern(QStringLiteral("^(.*)/(([^/]+)\\.([^/]+))$"),
                                                    QRegularExpression::DotMatchesEverythingOption);
        // For "/dl/image.tar.gz" group 2 is "image.tar.gz" and group 4 only "gz", the part after
        // the last dot. That is why the icon choice below looks at the whole name for ".tar.gz".
        const QRegularExpressionMatch match = namePattern.match(download->getOutputFile());
        if (match.hasMatch()) {
            m_state->fileName = match.captured(2);
            extension = match.captured(4).toLower();
        }
        download->getDownloadProgress(m_state->received, m_state->total);
    }

    QString icon = QStringLiteral(":/icons/icons/file.png");
    if (extension == QLatin1String("xml")) {
        icon = QStringLiteral(":/icons/icons/xml_file.png");
    } else if (extension == QLatin1String("zip")) {
        icon = QStringLiteral(":/icons/icons/zip_file.png");
    } else if (extension == QLatin1String("tgz")
               || (extension == QLatin1String("gz")
                   && m_state->fileName.endsWith(QLatin1String(".tar.gz")))) {
        icon = QStringLiteral(":/icons/icons/tgz_file.png");
    } else if (extension == QLatin1String("json")) {
        icon = QStringLiteral(":/icons/icons/json_file.png");
        // The JSON of a flash-file download is a step of a larger fetch: it
        // is neither stopped alone nor opened.
        const bool flashFile = download && download->getType() == DownloadItem::FlashFileDownload;
        ui->m_pkStopButton->setVisible(!flashFile);
        ui->m_pkOpenLocationButton->setVisible(!flashFile);
    } else if (extension == QLatin1String("bin")) {
        icon = QStringLiteral(":/icons/icons/bin_file.png");
    }
    ui->m_pkIcon->setText(QString());
    ui->m_pkIcon->setFixedSize(32, 32);
    ui->m_pkIcon->setIconSize(QSize(32, 32));
    ui->m_pkIcon->setIcon(QIcon(icon));
    // A QIcon does not give back the path it was made from, so the path is kept beside it.
    ui->m_pkIcon->setProperty("iconPath", icon);

    // Fills the source, destination and status texts and queues the first redraw. For a null item
    // it schedules the row's deletion instead.
    onDownloadStatusChanged();

    // The child area stays hidden, and the icon is no toggle, until addChild() brings a first
    // child.
    ui->m_pkChildren->hide();
    ui->m_pkIcon->setCheckable(false);
    ui->m_pkIcon->setChecked(false);

    connect(ui->m_pkRestartButton, &QPushButton::clicked, this, &DownloadItemWidget::retryDownload);
    connect(ui->m_pkStopButton, &QPushButton::clicked, this, &DownloadItemWidget::abortDownload);
    // With the row as context, the timer call is dropped if the row is destroyed first.
    QTimer::singleShot(250, this, &DownloadItemWidget::onDownloadStatusChanged);
}

DownloadItemWidget::~DownloadItemWidget()
{
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->row = nullptr;
    }
    // These connections have the download as context, not the row, so the QObject destructor would
    // not remove them.
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    delete ui;
}

DownloadManager::DownloadId DownloadItemWidget::downloadId() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->id;
}

DownloadItemPtr DownloadItemWidget::item() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->item;
}

// The first child turns the icon into a toggle for the child area, opened at the start. The
// connection is made only then, so further children add no second one. The layout gives the child
// to the area's widget, so it is destroyed with this row.
void DownloadItemWidget::addChild(DownloadItemWidget *child)
{
    if (!child)
        return;
    if (!ui->m_pkIcon->isCheckable()) {
        ui->m_pkIcon->setCheckable(true);
        ui->m_pkIcon->setChecked(true);
        ui->m_pkChildren->show();
        connect(ui->m_pkIcon, &QPushButton::clicked, ui->m_pkChildren, &QWidget::setVisible);
    }
    ui->m_pkChildrenLayout->addWidget(child);
}

QString DownloadItemWidget::getHumanReadableSize(quint64 bytes)
{
    // Translated once, at the first call; a later language change does not reach these units.
    static const QStringList sc_sUnits = {trRow("B"),  trRow("kB"), trRow("MB"),
                                          trRow("GB"), trRow("TB"), trRow("PB")};
    double value = double(bytes);
    int unit = 0;
    // The unit changes at 1000 but the divisor is 1024, which avoids four digits before the point:
    // 999 gives "999.00 B", 1000 gives "0.98 kB" and 1536 gives "1.50 kB". Very large values stay
    // in PB.
    while (value >= 1000 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + sc_sUnits.at(unit);
}

// Builds the text from the smallest unit upwards, putting each larger one in front. 3725 seconds
// give "1 hours 2 min. 5 sec.". Larger units appear only once reached, but a zero between them
// stays: 3605 gives "1 hours 0 min. 5 sec.".
QString DownloadItemWidget::getTimeLeftText(quint64 seconds)
{
    QStringList parts;
    parts.prepend(QString::number(seconds % 60) + QLatin1Char(' ') + trRow("sec.", "seconds"));
    const quint64 minutes = seconds / 60;
    if (minutes > 0)
        parts.prepend(QString::number(minutes % 60) + QLatin1Char(' ') + trRow("min.", "minutes"));
    const quint64 hours = minutes / 60;
    if (hours != 0)
        parts.prepend(QString::number(hours % 24) + QLatin1Char(' ') + trRow("hours"));
    const quint64 days = hours / 24;
    if (days != 0)
        parts.prepend(QString::number(days) + QLatin1Char(' ') + trRow("days"));
    return parts.join(QLatin1Char(' '));
}

// Computes the display speed from the last interval, and the ETA speed as a mix of that and the
// average since the start. The latest speed weighs the square of the finished share, so early
// estimates follow the steadier average. Example: 1000 of 2000 bytes after 200 ms, the last 100 in
// 10 ms, give latest 10, average 5 and weight 0.25, so speed is 10000 and etaSpeed 6.25.
bool DownloadItemWidget::computeSpeeds(quint64 lastReceived, quint64 received, quint64 total,
                                       qint64 msSinceLast, qint64 msSinceStart, float &speed,
                                       float &etaSpeed)
{
    // Prevents a division by zero and an unsigned difference that would wrap around. On false both
    // outputs keep their old values.
    if (msSinceLast <= 0 || received < lastReceived)
        return false;
    const float latest = float(received - lastReceived) / float(msSinceLast);
    float weight = 0;
    // An unknown total leaves the weight at 0, so the average alone counts. The cap at 1 covers a
    // download that brings more than announced.
    if (total != 0) {
        const float done = std::min(1.0f, float(received) / float(total));
        weight = done * done;
    }
    // Without elapsed time since the start there is no average, and the latest speed stands in for
    // it.
    const float average = msSinceStart > 0 ? float(received) / float(msSinceStart) : latest;
    speed = latest * 1000;
    etaSpeed = weight * latest + (1 - weight) * average;
    return true;
}

// Returns an empty string when no estimate is possible. Otherwise it divides the remaining bytes
// by etaSpeed, with 0.001 turning milliseconds into seconds: 5000000 bytes left at 500 bytes per
// millisecond give "10 sec.".
QString DownloadItemWidget::getEtaText(quint64 received, quint64 total, float speed,
                                       float etaSpeed)
{
    if (total == 0 || received >= total)
        return QString();
    // `speed` serves only as a gate: if the last interval brought no bytes, no time is given, even
    // though the average is still positive.
    if (!std::isfinite(speed) || speed <= 0 || !std::isfinite(etaSpeed) || etaSpeed <= 0)
        return QString();
    const double seconds = double(total - received) * 0.001 / double(etaSpeed);
    // Checked before the cast, because converting a double that does not fit into quint64 is
    // undefined.
    if (!std::isfinite(seconds) || seconds >= 1e15)
        return QString();
    return getTimeLeftText(quint64(seconds));
}

// Shifts both numbers by the same amount until the larger one fits an int, which keeps their
// ratio. For 2 GiB of 5 GiB the shift is 2, giving 536870912 of 1342177280, still 40 percent.
void DownloadItemWidget::getBarRange(quint64 received, quint64 total, int &value, int &maximum)
{
    quint64 largest = std::max(received, total);
    int shift = 0;
    while ((largest >> shift) >= kBarLimit)
        ++shift;
    value = int(received >> shift);
    maximum = int(total >> shift);
}

void DownloadItemWidget::askRefresh()
{
    QMutexLocker locker(&m_state->mutex);
    m_state->askRefreshLocked();
}

void DownloadItemWidget::onDownloadStarted()
{
    m_state->started();
    onDownloadStatusChanged();
}

void DownloadItemWidget::onDownloadProgress(DownloadManager::DownloadId, quint64 received,
                                            quint64 total)
{
    m_state->progress(received, total);
}

void DownloadItemWidget::onDownloadStatusChanged()
{
    // item() locks and unlocks before readStatus() takes the same mutex, so the two calls must not
    // be put under one lock.
    DownloadItemPtr current = item();
    m_state->readStatus(current.data());
}

void DownloadItemWidget::onDownloadDestroy(QObject *object)
{
    DownloadManager::DownloadId id = 0;
    {
        QMutexLocker locker(&m_state->mutex);
        // A guarded pointer is already null here; the row knew only one download.
        if (m_state->item && m_state->item.data() != object)
            return;
        // The id is copied under the lock, but the signal is emitted after it is released, so a
        // receiver may call downloadId() or item() without deadlock. deleteLater() keeps the row
        // valid for direct receivers.
        id = m_state->id;
        m_state->item = nullptr;
        deleteLater();
    }
    emit aboutToDelete(id, this);
}

void DownloadItemWidget::abortDownload()
{
    if (DownloadItemPtr download = item())
        download->abort();
}

void DownloadItemWidget::retryDownload()
{
    DownloadItemPtr download = item();
    if (!download)
        return;
    // The manager queues the retry; asking it keeps the download's lists right.
    if (DownloadManager *manager = download->getManager())
        manager->retryDownload(download);
    else
        download->retry();
}

// Redraws the whole row from the State. The lock is held throughout, so the texts, bar and buttons
// show one consistent moment; worker reports wait meanwhile.
void DownloadItemWidget::updateUi()
{
    QStringList tooltip;
    {
        QMutexLocker locker(&m_state->mutex);
        const State &s = *m_state;
        const QString receivedText = getHumanReadableSize(s.received);
        const QString totalText = getHumanReadableSize(s.total);
        QString colour;
        QString title = s.fileName.toHtmlEscaped();
        QString statusText;
        // Success, cancellation and errors keep this page. The waiting, running and
        // post-processing states choose another.
        int page = RestartPage;
        bool progressRow = false;
        tooltip << trRow("Source") + QStringLiteral(": ") + s.source
                << trRow("Destination") + QStringLiteral(": ") + s.destination;

        // Switched as int because a status can also be a network error number, such as
        // kCancelledStatus. Values without a case of their own are shown as errors in red.
        switch (int(s.status)) {
        case DownloadManager::DownloadNotStarted:
            statusText = trRow("Pending download...");
            page = EmptyPage;
            break;
        case DownloadManager::DownloadPending:
            statusText = trRow("Pending download...");
            page = StopPage;
            break;
        case DownloadManager::DownloadInProgress:
            page = StopPage;
            if (s.received == 0) {
                statusText = trRow("Download requested")
                             + QStringLiteral(" <span style=\"color:grey;font-size:small;"
                                              "valign:center;\">")
                             + trRow("(May take several minutes before the download starts if "
                                     "the file is not cached on the server)")
                             + QStringLiteral("</span>");
            } else {
                progressRow = true;
                // Not finished text but a QProgressBar format: the bar replaces %p with the
                // percentage.
                statusText = QStringLiteral("%p%");
            }
            break;
        case DownloadManager::DownloadSuccess:
            // Escaped, since the status label can read its text as HTML and the message may
            // contain markup characters.
            statusText = s.statusMessage.toHtmlEscaped();
            colour = QStringLiteral("darkgreen");
            break;
        case DownloadManager::DownloadPostProcessing:
            statusText = FileManager2::getFileType(QDir::fromNativeSeparators(s.destination))
                                 == FileManager2::FILE_TYPE_ARCHIVE
                             ? trRow("Unzipping file")
                             : trRow("Downloading dependencies");
            page = EmptyPage;
            break;
        case kCancelledStatus:
            statusText = trRow("Download cancelled");
            colour = QStringLiteral("darkorange");
            break;
        default:
            statusText = s.statusMessage.toHtmlEscaped();
            colour = QStringLiteral("red");
            break;
        }

        if (progressRow) {
            // A negative, infinite or NaN speed is shown as 0, since casting it to quint64 would
            // be undefined.
            const QString speedText =
                getHumanReadableSize(s.speed > 0 && std::isfinite(s.speed) ? quint64(s.speed) : 0)
                + QStringLiteral("/s");
            const QString amounts =
                trRow("%1 of %2", "`done` of `total`").arg(receivedText, totalText);
            tooltip << trRow("Status") + QStringLiteral(": ") + trRow("Downloading")
                    << trRow("Progress") + QStringLiteral(": ") + amounts
                    << trRow("Speed") + QStringLiteral(": ") + speedText;
            title += QStringLiteral("&nbsp;&nbsp;&nbsp;<span style=\"color:grey;font-size:small;"
                                    "valign:center;\">")
                     + speedText + QStringLiteral(" - ") + amounts;
            if (s.total != 0 && s.received < s.total) {
                const QString left = getEtaText(s.received, s.total, s.speed, s.etaSpeed);
                // Without an estimate the tooltip says so, while the title simply leaves the time
                // out.
                if (left.isEmpty()) {
                    tooltip << trRow("ETA") + QStringLiteral(": ")
                                   + QCoreApplication::translate("QObject", "Unknown");
                } else {
                    tooltip << trRow("ETA") + QStringLiteral(": ") + left;
                    title += QStringLiteral(", ") + trRow("%1 left", "`time` left").arg(left);
                }
            }
            // Closes the span opened for the speed, whether or not a remaining time was added.
            title += QStringLiteral("</span>");
        } else {
            tooltip << trRow("Status") + QStringLiteral(": ") + statusText;
        }

        ui->m_pkInfo->setText(title);
        ui->m_pkDownload->setVisible(progressRow);
        ui->m_pkStatus->setVisible(!progressRow);
        ui->m_pkInfo->setStyleSheet(QString());
        if (progressRow) {
            ui->m_pkDownload->setFormat(statusText);
        } else {
            ui->m_pkStatus->setText(statusText);
            ui->m_pkStatus->setStyleSheet(colour.isEmpty()
                                              ? QString()
                                              : QStringLiteral("color:") + colour
                                                    + QLatin1Char(';'));
        }
        ui->m_pkButtonsStack->setCurrentIndex(page);

        // With an unknown total the scaled maximum would be 0, which QProgressBar shows as a busy
        // animation. A range of 1 with value 0 gives an empty bar instead.
        if (s.status == DownloadManager::DownloadInProgress && s.total == 0) {
            ui->m_pkDownload->setMaximum(1);
            ui->m_pkDownload->setValue(0);
        } else {
            int value = 0;
            int maximum = 0;
            getBarRange(s.received, s.total, value, maximum);
            // The maximum comes first because setValue() ignores a value outside the current
            // range; for the same reason the value is capped at the maximum.
            ui->m_pkDownload->setMaximum(maximum);
            ui->m_pkDownload->setValue(std::min(value, maximum));
        }
        // Cleared under the same lock as the values were read, so a change made after this drawing
        // sends a new request and none is lost.
        m_state->refreshPending = false;
    }
    setToolTip(tooltip.join(QLatin1Char('\n')));
    update();
}

void DownloadItemWidget::on_m_pkOpenLocationButton_clicked()
{
    QString destination;
    {
        QMutexLocker locker(&m_state->mutex);
        destination = m_state->destination;
    }
    if (destination.isEmpty())
        return;
    // Gives the folder that holds the file: "/dl/image.bin" opens "/dl".
    const QString folder = QFileInfo(QDir::fromNativeSeparators(destination)).absolutePath();
    UrlOpener::open(QUrl::fromLocalFile(folder));
}

// Starts dragging the file out of the row, with the left button and only once the download has
// succeeded; in other states the press does nothing.
void DownloadItemWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    DownloadItemPtr download = item();
    DownloadManager::DownloadStatus status;
    {
        QMutexLocker locker(&m_state->mutex);
        status = m_state->status;
    }
    if (!download || status != DownloadManager::DownloadSuccess)
        return;
    const QString output = download->getOutputFile();
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(output)});
    // Targets that accept only text, such as an editor, receive the path.
    mime->setText(output);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    // Copy is the only action offered, so a drop target is not invited to move the downloaded file
    // away.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void DownloadItemWidget::contextMenuEvent(QContextMenuEvent *event)
{
    QString source;
    QString destination;
    {
        QMutexLocker locker(&m_state->mutex);
        // Copied before the menu opens, because its event loop lets the State change meanwhile.
        // The source comes from readStatus(), which has already removed any user name and
        // password.
        source = m_state->source;
        destination = m_state->destination;
    }
    QMenu menu(this);
    QAction *copySource = menu.addAction(QStringLiteral("Copy source URL"));
    QAction *copyDestination = menu.addAction(QStringLiteral("Copy destination file"));
    // exec() returns null when the menu is dismissed, which matches neither action and leaves the
    // clipboard as it was.
    QAction *chosen = menu.exec(event->globalPos());
    if (chosen == copySource)
        QApplication::clipboard()->setText(source, QClipboard::Clipboard);
    else if (chosen == copyDestination)
        QApplication::clipboard()->setText(destination, QClipboard::Clipboard);
}
