/*
 * Shows the flash of one device as a tile with a title, a progress bar and a status text. Each
 * flash notice names its device and is dropped unless it is the tile's own, so many tiles can
 * listen to the same source. A start restores the running look, progress is scaled to the bar's
 * int range, and the finish picks the look of the outcome. The context menu only emits stopFlash;
 * stopping is left to the receiver.
 */
#include "production/qphonewidget.h"

#include "ui_qphonewidget.h"

#include "core/engine/flashrunner.h"
#include "gui/common/flashbarlook.h"

#include <QMenu>

#include <climits>
#include <memory>

QPhoneWidget::QPhoneWidget(QWidget *parent, const FlashDevicePtr &device)
    : QWidget(parent)
    , ui(new Ui::QPhoneWidget)
    , m_spkDevice(device)
{
    ui->setupUi(this);
    // Read once, before any look is applied, so that all four sheets build on the form's own and
    // not on each other.
    const QString barSheet = ui->progressBar->styleSheet();
    m_progressStyleDefault = FlashBarLook::styleSheet(barSheet, FlashBarLook::Look::Running);
    m_progressStyleSuccess = FlashBarLook::styleSheet(barSheet, FlashBarLook::Look::Success);
    m_progressStyleFailure = FlashBarLook::styleSheet(barSheet, FlashBarLook::Look::Failure);
    m_progressStyleInterrupted =
        FlashBarLook::styleSheet(barSheet, FlashBarLook::Look::Interrupted);
    m_titleStyle = ui->title->styleSheet();
    ui->progressBar->setStyleSheet(m_progressStyleDefault);

    ui->progressBar->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->title->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->progressBar, &QWidget::customContextMenuRequested, this,
            &QPhoneWidget::showContextMenu);
    connect(ui->title, &QWidget::customContextMenuRequested, this, &QPhoneWidget::showContextMenu);
    do_resetFlashInfo();
}

// The form object is a plain struct and must be deleted by hand; the widgets it points to are
// children of this tile and go with it.
QPhoneWidget::~QPhoneWidget()
{
    delete ui;
}

// With a null device the old title stays, and every later flash notice is ignored.
void QPhoneWidget::setDevice(const FlashDevicePtr &p_spkDevice)
{
    m_spkDevice = p_spkDevice;
    if (m_spkDevice)
        ui->title->setText(QStringLiteral("%1").arg(m_spkDevice->getVirtualPortStr()));
}

void QPhoneWidget::setConnected(bool connected)
{
    // Built from the saved sheet each time, so repeated calls don't pile up rules. The added text
    // is bare declarations without a selector, so the form's title sheet has to be of that kind
    // too.
    ui->title->setStyleSheet(m_titleStyle +
                             (connected ? QStringLiteral("background-color:green;color:white;")
                                        : QStringLiteral("background-color:white;color:black;")));
}

void QPhoneWidget::do_resetFlashInfo()
{
    ui->progressBar->setStyleSheet(m_progressStyleDefault);
    ui->status->setText(QString());
    // The previous flash may have left another maximum, even 0, so the range is restored before
    // the value.
    ui->progressBar->setMaximum(100);
    ui->progressBar->setValue(0);
    ui->progressBar->hide();
    ui->progressBar->show();
}

bool QPhoneWidget::isMine(const FlashDevicePtr &device) const
{
    // The null test comes first: a tile without a device holds a null pointer too, and the two
    // would compare equal.
    return device && device == m_spkDevice;
}

// Fits 64-bit counts into the bar's int range. For 2^31 of 2^32 the loop stops at shift 2, as 2^32
// >> 1 is still one above INT_MAX; the bar gets 536870912 of 1073741824, one half.
void QPhoneWidget::scaleProgress(quint64 progress, quint64 total, int &value, int &maximum)
{
    // Keeps the value within the maximum: 120 of 100 is shown as 100 of 100.
    if (progress > total)
        progress = total;
    if (total <= quint64(INT_MAX)) {
        maximum = int(total);
        value = int(progress);
        return;
    }
    // Both numbers shifted alike keep the proportion to within one part in
    // 2^31, well below what a bar can show.
    int shift = 0;
    while ((total >> shift) > quint64(INT_MAX))
        ++shift;
    maximum = int(total >> shift);
    value = int(progress >> shift);
}

void QPhoneWidget::setProgress(quint64 progress, quint64 total)
{
    int value = 0;
    int maximum = 0;
    scaleProgress(progress, total, value, maximum);
    // The range goes first, because QProgressBar ignores a value outside its current range. A
    // total of 0 gives the range 0 to 0, which Qt draws as a busy bar.
    ui->progressBar->setRange(0, maximum);
    ui->progressBar->setValue(value);
}

void QPhoneWidget::onFlashStarted(const FlashDevicePtr &device)
{
    if (!isMine(device))
        return;
    ui->progressBar->setStyleSheet(m_progressStyleDefault);
    ui->progressBar->show();
    // Takes the runner's present figures, so the bar doesn't have to wait for the next progress
    // notice. Without a runner it keeps its old value.
    if (const QSharedPointer<FlashRunner> runner = m_spkDevice->getFlashFile()) {
        quint64 done = 0;
        quint64 total = 0;
        runner->getProgress(done, total);
        setProgress(done, total);
    }
}

void QPhoneWidget::onFlashProgressed(const FlashDevicePtr &device, quint64 progress, quint64 total)
{
    if (!isMine(device))
        return;
    ui->progressBar->show();
    setProgress(progress, total);
}

void QPhoneWidget::onFlashInfo(const FlashDevicePtr &device, const QString &text)
{
    if (!isMine(device))
        return;
    ui->progressBar->show();
    ui->status->setText(text);
}

void QPhoneWidget::onFlashFinished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                                   FlashTypes::CommandType)
{
    if (!isMine(device))
        return;
    // Stays null for a status that is no outcome; the bar then keeps the look it has.
    const QString *style = nullptr;
    switch (status) {
    case FlashTypes::SUCCESS:
        style = &m_progressStyleSuccess;
        break;
    case FlashTypes::FAIL:
        style = &m_progressStyleFailure;
        break;
    case FlashTypes::INTERRUPTED:
        style = &m_progressStyleInterrupted;
        break;
    default:
        break;
    }
    if (style) {
        ui->progressBar->setStyleSheet(*style);
        FlashBarLook::settle(ui->progressBar);
    }
    ui->progressBar->show();
}

void QPhoneWidget::showContextMenu(const QPoint &position)
{
    const QPoint global = mapToGlobal(position);
    auto menu = std::make_unique<QMenu>();
    QAction *stop = menu->addAction(tr("Stop flash"));
    connect(stop, &QAction::triggered, this, &QPhoneWidget::doStopFlash);
    // While a flash is only being prepared (busy) it cannot be stopped from
    // here yet; without a flash there is nothing to stop.
    const bool running = m_spkDevice && m_spkDevice->isFlashing() &&
                         m_spkDevice->getFlashState() != FlashDevice::Busy;
    // Decided once, when the menu opens. exec goes on handling events, so the flash may end while
    // the menu is open, and a receiver of stopFlash must expect a device that no longer flashes.
    stop->setEnabled(running);
    menu->exec(global);
}

void QPhoneWidget::doStopFlash()
{
    emit stopFlash(m_spkDevice);
}
