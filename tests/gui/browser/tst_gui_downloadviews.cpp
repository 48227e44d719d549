// The download list dialog and its rows, against a real download manager
// (downloads that are never started, aborted at once, or served by the
// loopback server).

#include "gui/browser/downloaddialog.h"
#include "gui/browser/downloaditemwidget.h"
#include "gui/browser/urlopener.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/app/downloads/downloadtestsupport.h"
#include "tests/support/testhttpserver.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

template<typename T>
T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

bool isAncestor(const QWidget *ancestor, const QWidget *widget)
{
    for (const QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

} // namespace

class TstGuiDownloadViews final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void humanReadableSize_data();
    void humanReadableSize();
    void timeLeft_data();
    void timeLeft();
    void speeds_data();
    void speeds();
    void etaIsUnknownWithoutUsableSpeed_data();
    void etaIsUnknownWithoutUsableSpeed();
    void barRangeStaysInSignedRange_data();
    void barRangeStaysInSignedRange();

    void rowNameAndIcon_data();
    void rowNameAndIcon();
    void flashFileJsonRowHasNoStopOrOpen();
    void twoReportsGiveOneRedraw();
    void openFolderUsesLocalFileUrl();
    void copySourceUrlHasNoCredentials();
    void throttledDownloadShowsSpeedAndPercentage();
    void failedDownloadShowsMessageWithFileName();

    void bindingNestsExistingChildren();
    void deviceDownloadGetsNoTopLevelRow();
    void cancelAllStopsPayloadsOnly_data();
    void cancelAllStopsPayloadsOnly();
    void cleanKeepsParentWithUnfinishedChild();
    void visibilityIsReported();
    void rebindingAnotherManagerNestsAgain();
    void rowsDeletedWhileDownloadsReport();
    void screenshotNestedRows();

private:
    DownloadItemPtr fileDownload(DownloadManager &manager, const QString &name,
                                 const QString &urlPath = QString());
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DownloadManager> m_manager;
};

void TstGuiDownloadViews::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_manager = std::make_unique<DownloadManager>(4);
}

void TstGuiDownloadViews::cleanup()
{
    UrlOpener::setHandler({});
    m_manager.reset();
    m_dir.reset();
}

DownloadItemPtr TstGuiDownloadViews::fileDownload(DownloadManager &manager, const QString &name,
                                                  const QString &urlPath)
{
    const QString remote = urlPath.isEmpty() ? QStringLiteral("/files/") + name : urlPath;
    return manager.downloadSimpleFile(QUrl(QStringLiteral("http://127.0.0.1:9") + remote),
                                      kLoopback, QFile(path(name)),
                                      DownloadManager::AlwaysDownload);
}

// --- Pure helpers ------------------------------------------------------------------------

void TstGuiDownloadViews::humanReadableSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << QStringLiteral("0.00 B");
    QTest::newRow("below-threshold") << quint64(999) << QStringLiteral("999.00 B");
    QTest::newRow("threshold-1000") << quint64(1000) << QStringLiteral("0.98 kB");
    QTest::newRow("one-and-a-half-k") << quint64(1536) << QStringLiteral("1.50 kB");
    QTest::newRow("one-mebibyte") << quint64(1048576) << QStringLiteral("1.00 MB");
    QTest::newRow("two-to-63-stops-at-PB") << (quint64(1) << 63) << QStringLiteral("8192.00 PB");
}

void TstGuiDownloadViews::humanReadableSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DownloadItemWidget::getHumanReadableSize(bytes), text);
}

void TstGuiDownloadViews::timeLeft_data()
{
    QTest::addColumn<quint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("59s") << quint64(59) << QStringLiteral("59 sec.");
    QTest::newRow("3725s") << quint64(3725) << QStringLiteral("1 hours 2 min. 5 sec.");
    QTest::newRow("one-day") << quint64(86400) << QStringLiteral("1 days 0 hours 0 min. 0 sec.");
}

void TstGuiDownloadViews::timeLeft()
{
    QFETCH(quint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(DownloadItemWidget::getTimeLeftText(seconds), text);
}

void TstGuiDownloadViews::speeds_data()
{
    QTest::addColumn<quint64>("last");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<qint64>("sinceLast");
    QTest::addColumn<qint64>("sinceStart");
    QTest::addColumn<bool>("computed");
    QTest::addColumn<float>("speed");
    QTest::addColumn<float>("etaSpeed");

    // 1000 bytes in 10 ms = 100 B/ms; half done: A = 0.25; average 2000/40 = 50.
    QTest::newRow("half-done-blends")
        << quint64(1000) << quint64(2000) << quint64(4000) << qint64(10) << qint64(40) << true
        << 100000.0f << 0.25f * 100 + 0.75f * 50;
    // Unknown total: A = 0, the average alone.
    QTest::newRow("unknown-total-uses-average")
        << quint64(0) << quint64(1000) << quint64(0) << qint64(10) << qint64(100) << true
        << 100000.0f << 10.0f;
    QTest::newRow("no-time-passed") << quint64(0) << quint64(1000) << quint64(4000) << qint64(0)
                                    << qint64(0) << false << -1.0f << -1.0f;
    QTest::newRow("clock-went-back") << quint64(0) << quint64(1000) << quint64(4000) << qint64(-5)
                                     << qint64(10) << false << -1.0f << -1.0f;
    // A retry starts the count again: no huge wrapped difference.
    QTest::newRow("count-went-back") << quint64(5000) << quint64(10) << quint64(8000) << qint64(10)
                                     << qint64(100) << false << -1.0f << -1.0f;
}

void TstGuiDownloadViews::speeds()
{
    QFETCH(quint64, last);
    QFETCH(quint64, received);
    QFETCH(quint64, total);
    QFETCH(qint64, sinceLast);
    QFETCH(qint64, sinceStart);
    QFETCH(bool, computed);
    QFETCH(float, speed);
    QFETCH(float, etaSpeed);
    float gotSpeed = -1;
    float gotEta = -1;
    QCOMPARE(DownloadItemWidget::computeSpeeds(last, received, total, sinceLast, sinceStart,
                                               gotSpeed, gotEta),
             computed);
    QVERIFY(std::isfinite(gotSpeed));
    QVERIFY(std::isfinite(gotEta));
    QCOMPARE(gotSpeed, speed);
    QCOMPARE(gotEta, etaSpeed);
}

void TstGuiDownloadViews::etaIsUnknownWithoutUsableSpeed_data()
{
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<float>("speed");
    QTest::addColumn<float>("etaSpeed");
    QTest::addColumn<QString>("text");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("known") << quint64(0) << quint64(59000) << 1000.0f << 1.0f
                           << QStringLiteral("59 sec.");
    QTest::newRow("speed-zero") << quint64(10) << quint64(100) << 0.0f << 1.0f << QString();
    QTest::newRow("eta-zero") << quint64(10) << quint64(100) << 5.0f << 0.0f << QString();
    QTest::newRow("eta-negative") << quint64(10) << quint64(100) << 5.0f << -1.0f << QString();
    QTest::newRow("eta-infinite") << quint64(10) << quint64(100) << 5.0f << inf << QString();
    QTest::newRow("eta-nan") << quint64(10) << quint64(100) << 5.0f << nan << QString();
    QTest::newRow("speed-nan") << quint64(10) << quint64(100) << nan << 1.0f << QString();
    QTest::newRow("tiny-eta-speed") << quint64(0) << (quint64(1) << 62) << 1.0f << 1e-30f
                                    << QString();
    QTest::newRow("unknown-total") << quint64(10) << quint64(0) << 5.0f << 1.0f << QString();
    QTest::newRow("all-received") << quint64(100) << quint64(100) << 5.0f << 1.0f << QString();
}

void TstGuiDownloadViews::etaIsUnknownWithoutUsableSpeed()
{
    QFETCH(quint64, received);
    QFETCH(quint64, total);
    QFETCH(float, speed);
    QFETCH(float, etaSpeed);
    QFETCH(QString, text);
    QCOMPARE(DownloadItemWidget::getEtaText(received, total, speed, etaSpeed), text);
}

void TstGuiDownloadViews::barRangeStaysInSignedRange_data()
{
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("total");
    QTest::newRow("one-gibibyte-exact") << quint64(1) << (quint64(1) << 30);
    QTest::newRow("just-below-2^31") << quint64(5) << quint64(2147483647);
    QTest::newRow("2^31") << quint64(1) << (quint64(1) << 31);
    QTest::newRow("8-gibibytes-half") << (quint64(1) << 32) << (quint64(1) << 33);
    QTest::newRow("max") << std::numeric_limits<quint64>::max() / 3
                         << std::numeric_limits<quint64>::max();
    QTest::newRow("received-above-unknown-total") << (quint64(1) << 40) << quint64(0);
}

void TstGuiDownloadViews::barRangeStaysInSignedRange()
{
    QFETCH(quint64, received);
    QFETCH(quint64, total);
    int value = -1;
    int maximum = -1;
    DownloadItemWidget::getBarRange(received, total, value, maximum);
    QVERIFY(value >= 0);
    QVERIFY(maximum >= 0);
    if (received < (quint64(1) << 31) && total < (quint64(1) << 31)) {
        QCOMPARE(quint64(value), received);
        QCOMPARE(quint64(maximum), total);
    } else if (total != 0) {
        const double shown = double(value) / double(maximum);
        QVERIFY(std::abs(shown - double(received) / double(total)) < 1e-6);
        QVERIFY(quint64(maximum) >= (quint64(1) << 30));
    }
}

// --- Rows ----------------------------------------------------------------------------------

void TstGuiDownloadViews::rowNameAndIcon_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("icon");
    QTest::newRow("tar-gz") << QStringLiteral("image.tar.gz") << QStringLiteral("image.tar.gz")
                            << QStringLiteral(":/icons/icons/tgz_file.png");
    QTest::newRow("plain-gz") << QStringLiteral("data.gz") << QStringLiteral("data.gz")
                              << QStringLiteral(":/icons/icons/file.png");
    QTest::newRow("upper-json") << QStringLiteral("INFO.JSON") << QStringLiteral("INFO.JSON")
                                << QStringLiteral(":/icons/icons/json_file.png");
    QTest::newRow("zip") << QStringLiteral("flash.zip") << QStringLiteral("flash.zip")
                         << QStringLiteral(":/icons/icons/zip_file.png");
    QTest::newRow("xml") << QStringLiteral("flash.xml") << QStringLiteral("flash.xml")
                         << QStringLiteral(":/icons/icons/xml_file.png");
    QTest::newRow("bin") << QStringLiteral("boot.bin") << QStringLiteral("boot.bin")
                         << QStringLiteral(":/icons/icons/bin_file.png");
    QTest::newRow("no-extension") << QStringLiteral("README") << QString()
                                  << QStringLiteral(":/icons/icons/file.png");
}

void TstGuiDownloadViews::rowNameAndIcon()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QFETCH(QString, icon);
    DownloadItemPtr item = fileDownload(*m_manager, name);
    QVERIFY(item);
    DownloadItemWidget row(item);
    QTRY_COMPARE(child<QLabel>(&row, "m_pkInfo")->text(), fileName);
    QCOMPARE(child<QPushButton>(&row, "m_pkIcon")->property("iconPath").toString(), icon);
    // Not queued yet: "pending", no button.
    QCOMPARE(child<QLabel>(&row, "m_pkStatus")->text(), QStringLiteral("Pending download..."));
    QCOMPARE(child<QStackedWidget>(&row, "m_pkButtonsStack")->currentIndex(), 2);
}

void TstGuiDownloadViews::flashFileJsonRowHasNoStopOrOpen()
{
    DownloadItemPtr flash = m_manager->downloadFlashFile(
        QUrl(QStringLiteral("http://127.0.0.1:9/b/flash.json")), kLoopback, QDir(m_dir->path()),
        DownloadManager::AlwaysDownload);
    DownloadItemPtr simple = fileDownload(*m_manager, QStringLiteral("info.json"));
    QVERIFY(flash);
    QVERIFY(simple);
    DownloadItemWidget flashRow(flash);
    DownloadItemWidget simpleRow(simple);
    QVERIFY(child<QPushButton>(&flashRow, "m_pkStopButton")->isHidden());
    QVERIFY(!child<QPushButton>(&flashRow, "m_pkOpenLocationButton")->isVisibleTo(&flashRow));
    // The stop button sits on a page of the button stack: it is not hidden,
    // only not on the current page.
    QVERIFY(!child<QPushButton>(&simpleRow, "m_pkStopButton")->isHidden());
    QVERIFY(child<QPushButton>(&simpleRow, "m_pkOpenLocationButton")->isVisibleTo(&simpleRow));
}

void TstGuiDownloadViews::twoReportsGiveOneRedraw()
{
    DownloadItemPtr item = fileDownload(*m_manager, QStringLiteral("a.zip"));
    DownloadItemWidget row(item);
    QSignalSpy requests(&row, &DownloadItemWidget::askRefreshSignal);
    QCoreApplication::processEvents();
    const int before = requests.count();
    const auto status = DownloadManager::DownloadNotStarted;
    // Reports come from a worker thread, as in a real download.
    std::thread worker([&] {
        emit item->statusChanged(item->getId(), status, status);
        emit item->statusChanged(item->getId(), status, status);
    });
    worker.join();
    QCOMPARE(requests.count(), before + 1);
    QCoreApplication::processEvents();
    emit item->statusChanged(item->getId(), status, status);
    QCOMPARE(requests.count(), before + 2);
}

void TstGuiDownloadViews::openFolderUsesLocalFileUrl()
{
    DownloadItemPtr item = fileDownload(*m_manager, QStringLiteral("a.zip"));
    DownloadItemWidget row(item);
    QList<QUrl> opened;
    UrlOpener::setHandler([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    QTest::mouseClick(child<QPushButton>(&row, "m_pkOpenLocationButton"), Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first(), QUrl::fromLocalFile(m_dir->path()));
    QVERIFY(opened.first().toString().startsWith(QStringLiteral("file:///")));
    QVERIFY(!opened.first().toString().startsWith(QStringLiteral("file:////")));
    QCOMPARE(opened.first().toLocalFile(), m_dir->path());
}

void TstGuiDownloadViews::copySourceUrlHasNoCredentials()
{
    DownloadItemPtr item = m_manager->downloadSimpleFile(
        QUrl(QStringLiteral("http://alice:secret@127.0.0.1:9/b/a.zip")), kLoopback,
        QFile(path(QStringLiteral("a.zip"))), DownloadManager::AlwaysDownload);
    QVERIFY(item);
    DownloadItemWidget row(item);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QApplication::clipboard()->clear();
    ModalAnswerer answerer;
    answerer.triggerMenu(QStringLiteral("Copy source URL"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&row, &event);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:9/b/a.zip"));
    QVERIFY(!row.toolTip().contains(QStringLiteral("secret")));
}

void TstGuiDownloadViews::throttledDownloadShowsSpeedAndPercentage()
{
    TestHttpServer server;
    QVERIFY(server.start());
    const qint64 size = 3 * 1024 * 1024;
    // The toolkit reports a reply's progress at most every 100 ms, so data
    // that comes in one burst is seen only at its end: the late head makes
    // the first data a report of its own, and the pause keeps the download
    // running while the row is looked at.
    server.setRoute("/big.bin", TestHttpResponse::generated(size, 3)
                                    .delayHeaders(300)
                                    .stallAfter(2 * 1024 * 1024, 2000));
    DownloadItemPtr item = m_manager->downloadSimpleFile(
        server.url("/big.bin"), kLoopback, QFile(path(QStringLiteral("big.bin"))),
        DownloadManager::AlwaysDownload);
    DownloadItemWidget row(item);
    QVERIFY(m_manager->startDownload(item));
    auto *bar = child<QProgressBar>(&row, "m_pkDownload");
    QTRY_VERIFY2_WITH_TIMEOUT(bar->isVisibleTo(&row) && bar->maximum() == int(size),
                              qPrintable(row.toolTip() + QLatin1Char(' ')
                                         + QString::number(bar->maximum())),
                              10000);
    QVERIFY(bar->value() > 0);
    QVERIFY(bar->value() < int(size));
    QVERIFY(bar->text().endsWith(QLatin1Char('%')));
    QVERIFY(!child<QLabel>(&row, "m_pkStatus")->isVisibleTo(&row));
    QCOMPARE(child<QStackedWidget>(&row, "m_pkButtonsStack")->currentIndex(), 1);
    QVERIFY(row.toolTip().contains(QStringLiteral("Speed: ")));
    // After the pause the rate is measured over real time.
    QTRY_VERIFY_WITH_TIMEOUT(
        !row.toolTip().contains(QStringLiteral("Speed: 0.00 B/s"))
            && child<QLabel>(&row, "m_pkInfo")->text().contains(QStringLiteral("/s - ")),
        10000);
    QVERIFY(waitForEnd(item.data()));
    QTRY_COMPARE(child<QLabel>(&row, "m_pkStatus")->styleSheet(), QStringLiteral("color:darkgreen;"));
    QCOMPARE(child<QStackedWidget>(&row, "m_pkButtonsStack")->currentIndex(), 0);
}

void TstGuiDownloadViews::failedDownloadShowsMessageWithFileName()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setRoute("/gone.zip", TestHttpResponse::status(500, "broken"));
    DownloadItemPtr item = m_manager->downloadSimpleFile(
        server.url("/gone.zip"), kLoopback, QFile(path(QStringLiteral("gone.zip"))),
        DownloadManager::AlwaysDownload);
    DownloadItemWidget row(item);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item.data()));
    auto *status = child<QLabel>(&row, "m_pkStatus");
    QTRY_COMPARE(status->styleSheet(), QStringLiteral("color:red;"));
    QVERIFY(!status->text().isEmpty());
    // The server address form of the URL is shown as the file name.
    QVERIFY2(!status->text().contains(QStringLiteral("http://127.0.0.1")),
             qPrintable(status->text()));
    QCOMPARE(child<QStackedWidget>(&row, "m_pkButtonsStack")->currentIndex(), 0);
}

// --- Dialog --------------------------------------------------------------------------------

void TstGuiDownloadViews::bindingNestsExistingChildren()
{
    DownloadItemPtr parent = fileDownload(*m_manager, QStringLiteral("parent.zip"));
    DownloadItemPtr childItem = fileDownload(*m_manager, QStringLiteral("child.bin"));
    parent->addChildDownload(childItem.data());
    DownloadDialog dialog;
    dialog.setDownloadManager(m_manager.get());
    QVERIFY(dialog.rowsOf(parent->getId()).isEmpty()); // queued: after the call returns
    QTRY_COMPARE(dialog.rowsOf(childItem->getId()).size(), 1);
    QCOMPARE(dialog.rowsOf(parent->getId()).size(), 1);
    QVERIFY(isAncestor(dialog.rowsOf(parent->getId()).first(),
                       dialog.rowsOf(childItem->getId()).first()));

    // A grandchild created while the dialog is bound gets its own row at
    // once; linked afterwards, it also nests under the child's row.
    DownloadItemPtr grandchild = fileDownload(*m_manager, QStringLiteral("grand.bin"));
    childItem->addChildDownload(grandchild.data());
    QTRY_COMPARE(dialog.rowsOf(grandchild->getId()).size(), 2);
    const QList<DownloadItemWidget *> grandRows = dialog.rowsOf(grandchild->getId());
    QVERIFY(!isAncestor(dialog.rowsOf(parent->getId()).first(), grandRows.at(0)));
    QVERIFY(isAncestor(dialog.rowsOf(childItem->getId()).first(), grandRows.at(1)));

    // Releasing the parent removes its row with everything nested in it.
    QPointer<DownloadItemWidget> nested = grandRows.at(1);
    const DownloadManager::DownloadId parentId = parent->getId();
    m_manager->releaseDownload(parent);
    QTRY_VERIFY(dialog.rowsOf(parentId).isEmpty());
    QTRY_VERIFY(nested.isNull());
}

void TstGuiDownloadViews::deviceDownloadGetsNoTopLevelRow()
{
    DownloadDialog dialog;
    dialog.setDownloadManager(m_manager.get());
    QBuffer buffer;
    DownloadItemPtr device = m_manager->downloadSimpleFile(
        QUrl(QStringLiteral("http://127.0.0.1:9/d.bin")), kLoopback, &buffer);
    DownloadItemPtr file = fileDownload(*m_manager, QStringLiteral("f.zip"));
    QTRY_COMPARE(dialog.rowsOf(file->getId()).size(), 1);
    QVERIFY(dialog.rowsOf(device->getId()).isEmpty());
    // Reported as a child, it is shown nested.
    file->addChildDownload(device.data());
    QTRY_COMPARE(dialog.rowsOf(device->getId()).size(), 1);
    QVERIFY(isAncestor(dialog.rowsOf(file->getId()).first(),
                       dialog.rowsOf(device->getId()).first()));
}

void TstGuiDownloadViews::cancelAllStopsPayloadsOnly_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<bool>("aborted");
    QTest::newRow("flash-zip") << QStringLiteral("/b/flash.zip") << true;
    QTest::newRow("info-json") << QStringLiteral("/b/info.json") << false;
    QTest::newRow("index-HTML-any-case") << QStringLiteral("/b/index.HTML") << false;
    QTest::newRow("page-htm") << QStringLiteral("/b/page.htm") << false;
    QTest::newRow("trailing-slash") << QStringLiteral("/b/folder/") << false;
    QTest::newRow("last-segment-without-dot") << QStringLiteral("/b.d/listing") << false;
    QTest::newRow("json-in-folder-only") << QStringLiteral("/x.json/image.bin") << true;
}

void TstGuiDownloadViews::cancelAllStopsPayloadsOnly()
{
    QFETCH(QString, urlPath);
    QFETCH(bool, aborted);
    DownloadItemPtr item = fileDownload(*m_manager, QStringLiteral("out.bin"), urlPath);
    QVERIFY(item);
    DownloadDialog dialog;
    dialog.setDownloadManager(m_manager.get());
    QTest::mouseClick(child<QPushButton>(&dialog, "m_pkCancelButton"), Qt::LeftButton);
    QCoreApplication::processEvents(); // the click is queued to the dialog
    QCOMPARE(item->isFinished(), aborted);
    QCOMPARE(int(item->getStatus()),
             aborted ? 5 : int(DownloadManager::DownloadNotStarted));
}

void TstGuiDownloadViews::cleanKeepsParentWithUnfinishedChild()
{
    DownloadItemPtr done = fileDownload(*m_manager, QStringLiteral("done.zip"));
    DownloadItemPtr parent = fileDownload(*m_manager, QStringLiteral("parent.zip"));
    DownloadItemPtr running = fileDownload(*m_manager, QStringLiteral("running.bin"));
    parent->addChildDownload(running.data());
    done->abort();   // finished (cancelled)
    parent->abort(); // finished, but its child is not
    QVERIFY(done->isFinished());
    QVERIFY(parent->isFinished());
    QVERIFY(!running->isFinished());
    DownloadDialog dialog;
    dialog.setDownloadManager(m_manager.get());
    QTRY_COMPARE(dialog.rowsOf(running->getId()).size(), 1);
    QCOMPARE(dialog.rowsOf(done->getId()).size(), 1);

    QSignalSpy released(m_manager.get(), &DownloadManager::downloadReleased);
    const DownloadManager::DownloadId doneId = done->getId();
    QTest::mouseClick(child<QPushButton>(&dialog, "m_pkCleanButton"), Qt::LeftButton);
    QTRY_VERIFY(released.count() >= 1);
    QTRY_VERIFY(dialog.rowsOf(doneId).isEmpty());
    QCOMPARE(released.count(), 1);
    QCOMPARE(released.first().first().value<DownloadManager::DownloadId>(), doneId);
    QCOMPARE(dialog.rowsOf(parent->getId()).size(), 1);
    QCOMPARE(dialog.rowsOf(running->getId()).size(), 1);
}

void TstGuiDownloadViews::visibilityIsReported()
{
    DownloadDialog dialog;
    QSignalSpy spy(&dialog, &DownloadDialog::visibleStateChanged);
    dialog.show();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.last().first().toBool(), true);
    QTest::mouseClick(child<QPushButton>(&dialog, "m_pkCloseButton"), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().first().toBool(), false);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.windowTitle().endsWith(QStringLiteral(" - Download manager")));
}

void TstGuiDownloadViews::rebindingAnotherManagerNestsAgain()
{
    // Both managers number from 1: the same ids name other downloads.
    DownloadDialog dialog;
    DownloadItemPtr first = fileDownload(*m_manager, QStringLiteral("one.zip"));
    dialog.setDownloadManager(m_manager.get());
    QTRY_COMPARE(dialog.rowsOf(first->getId()).size(), 1);

    DownloadManager other(2);
    DownloadItemPtr parent = fileDownload(other, QStringLiteral("two.zip"));
    QCOMPARE(parent->getId(), first->getId());
    dialog.setDownloadManager(&other);
    QTRY_COMPARE(dialog.rowsOf(parent->getId()).size(), 1);
    QCOMPARE(dialog.rowsOf(parent->getId()).first()->item().data(), parent.data());
    DownloadItemPtr childItem = fileDownload(other, QStringLiteral("two-child.bin"));
    parent->addChildDownload(childItem.data());
    QTRY_VERIFY(!dialog.rowsOf(childItem->getId()).isEmpty());
    const QList<DownloadItemWidget *> rows = dialog.rowsOf(childItem->getId());
    QVERIFY(std::any_of(rows.begin(), rows.end(), [&](DownloadItemWidget *row) {
        return isAncestor(dialog.rowsOf(parent->getId()).first(), row);
    }));
    dialog.setDownloadManager(nullptr);
    QVERIFY(dialog.rowsOf(parent->getId()).isEmpty());
}

void TstGuiDownloadViews::rowsDeletedWhileDownloadsReport()
{
    constexpr int kDownloads = 20;
    DownloadDialog dialog;
    dialog.setDownloadManager(m_manager.get());
    QList<DownloadItemPtr> items;
    for (int i = 0; i < kDownloads; ++i)
        items.append(fileDownload(*m_manager, QStringLiteral("f%1.bin").arg(i)));
    QTRY_COMPARE(dialog.rowsOf(items.last()->getId()).size(), 1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t) {
        reporters.emplace_back([&, t] {
            quint64 received = 0;
            const auto status = DownloadManager::DownloadNotStarted;
            while (!stop.load()) {
                for (int i = t; i < kDownloads; i += 4) {
                    DownloadItem *item = items.at(i).data();
                    emit item->downloadStarted(item->getId());
                    emit item->downloadProgress(item->getId(), ++received, 1u << 20);
                    emit item->statusChanged(item->getId(), status, status);
                }
            }
        });
    }
    for (const DownloadItemPtr &item : std::as_const(items)) {
        for (DownloadItemWidget *row : dialog.rowsOf(item->getId()))
            delete row;
        QCoreApplication::processEvents();
    }
    stop.store(true);
    for (std::thread &reporter : reporters)
        reporter.join();
    QCoreApplication::processEvents();
    for (const DownloadItemPtr &item : std::as_const(items))
        QVERIFY(dialog.rowsOf(item->getId()).isEmpty());
}

void TstGuiDownloadViews::screenshotNestedRows()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setRoute("/b/flash.zip",
                    TestHttpResponse::generated(1024 * 1024, 1).delayHeaders(300).stallAfter(300000));
    server.setRoute("/b/info.json", TestHttpResponse::ok("{}", "application/json"));
    DownloadItemPtr parent = m_manager->downloadSimpleFile(
        server.url("/b/flash.zip"), kLoopback, QFile(path(QStringLiteral("flash.zip"))),
        DownloadManager::AlwaysDownload);
    DownloadItemPtr info = m_manager->downloadSimpleFile(
        server.url("/b/info.json"), kLoopback, QFile(path(QStringLiteral("info.json"))),
        DownloadManager::AlwaysDownload);
    DownloadItemPtr pending = fileDownload(*m_manager, QStringLiteral("boot.bin"));
    parent->addChildDownload(info.data());
    parent->addChildDownload(pending.data());
    DownloadDialog dialog;
    dialog.setDownloadManager(m_manager.get());
    QVERIFY(m_manager->startDownload(parent));
    QVERIFY(m_manager->startDownload(info));
    QVERIFY(waitForEnd(info.data()));
    QTRY_COMPARE(dialog.rowsOf(pending->getId()).size(), 1);
    auto *bar = child<QProgressBar>(dialog.rowsOf(parent->getId()).first(), "m_pkDownload");
    QTRY_VERIFY2_WITH_TIMEOUT(bar->isVisibleTo(&dialog) && bar->value() > 0,
                              qPrintable(QString::number(int(parent->getStatus()))), 10000);
    dialog.resize(700, 360);
    QVERIFY(saveScreenshot(&dialog, QStringLiteral("download-dialog-nested")));
    parent->abort();
    QVERIFY(waitForEnd(parent.data()));
}

QTEST_MAIN(TstGuiDownloadViews)
#include "tst_gui_downloadviews.moc"
