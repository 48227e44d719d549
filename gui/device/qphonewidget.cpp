/*
 * Draws a tile for one flash device and keeps it in step with the device's connection, flash
 * state, identity and battery. do_update() is the common refresh: it reads the state again from
 * m_device, and nearly every event handler ends in it, so a handler only sets what do_update()
 * does not own, such as the progress bar and the status text. Flash reports carry a device and are
 * dropped when it is not the tile's own. Starting and stopping go out as signals, from the button
 * or from a dropped file; backup, restore and the crash log check run in modal or blocking calls
 * on the GUI thread.
 */
#include "gui/device/qphonewidget.h"

#include "gui/common/flashbarlook.h"
#include "gui/device/dialogbackup.h"
#include "gui/device/dialogrestore.h"
#include "ui_qphonewidget.h"

#include "core/engine/flashlogger.h"
#include "core/engine/flashrunner.h"
#include "core/engine/qdevicemanager.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/messagehandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <memory>

namespace {

const char *const kStartButtonStyle =
    "QPushButton { color: white; background-color: rgb(0, 113, 197); padding:6px ; "
    "border-width: 2pt; border-style: outset; border-color: rgb(0, 174, 239); }"
    "QPushButton:hover { color: white; background-color: rgba(0, 113, 197,200); padding:6px ; "
    "border-width: 2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:focus:pressed { color: white; background-color: rgb(0, 174, 239); "
    "padding:6px ; border-width: 2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:disabled { color: white; background-color: rgb(147, 149, 152); padding:6px ; "
    "border-width: 2pt; border-style: outset; border-color: rgb(147, 149, 152); } ";

const QString kPhoneConnected = QStringLiteral(":/icons/icons/phone_connected.png");
const QString kPhoneDisconnected = QStringLiteral(":/icons/icons/phone_disconnected.png");
const QString kBatteryUnknown = QStringLiteral(":/icons/icons/battery_horizontal_unknown.png");

QString connectedPortText(const QString &port)
{
    return QStringLiteral("<h4><font color=green>Connected on port %1</font></h4>").arg(port);
}

// The progress bar holds ints: a report beyond their range (byte counts of
// large images times the command count) is scaled down as a pair, so the
// bar keeps the proportion instead of wrapping to a negative range.
void setProgress(QProgressBar *bar, quint64 done, quint64 total)
{
    // Both values are halved together, so their ratio survives apart from the bits shifted out.
    // With done 3,000,000,000 and total 6,000,000,000 the loop runs twice and leaves 750,000,000
    // of 1,500,000,000, still 50 %.
    while (total > quint64(INT_MAX) || done > quint64(INT_MAX)) {
        total >>= 1;
        done >>= 1;
    }
    // The range goes first, because QProgressBar ignores a value outside its current range. A
    // total of 0 gives the range 0 to 0, which the bar shows as a busy indicator.
    bar->setRange(0, int(total));
    bar->setValue(int(done));
}

} // namespace

QPhoneWidget::QPhoneWidget(QWidget *parent, const FlashDevicePtr &device)
    : QWidget(parent)
    , ui(new Ui_QPhoneWidget)
    , m_device(device)
{
    ui->setupUi(this);
    ui->configuratorButton->hide();

    // Values a device or a flash file supplies are never read as markup.
    for (QLabel *label : {ui->statusDevice, ui->serialSOC, ui->serialAndroid, ui->platform_label,
                          ui->hwDevice, ui->status})
        label->setTextFormat(Qt::PlainText);

    // The form's own style sheet is read once, before any look is applied. All four looks are
    // built from this same base, so switching between them replaces the style instead of piling
    // one on another.
    const QString barBase = ui->progressBar->styleSheet();
    m_runningStyle = FlashBarLook::styleSheet(barBase, FlashBarLook::Look::Running);
    m_successStyle = FlashBarLook::styleSheet(barBase, FlashBarLook::Look::Success);
    m_failureStyle = FlashBarLook::styleSheet(barBase, FlashBarLook::Look::Failure);
    m_interruptedStyle = FlashBarLook::styleSheet(barBase, FlashBarLook::Look::Interrupted);
    setAcceptDrops(true);
    ui->progressBar->setStyleSheet(m_runningStyle);
    ui->scriptId->setPixmap(QPixmap(QStringLiteral(":/icons/icons/unknown_file.png")));

    // The slots are passed as SLOT() strings, which the compiler does not check. Renaming
    // do_start_flash() or do_stop_flash() therefore means changing these strings too.
    ui->pushButton_startStop->init(this, SLOT(do_start_flash()), this, SLOT(do_stop_flash()),
                                   QStringLiteral("Stop"), QString());
    m_startButtonStyle =
        ui->pushButton_startStop->styleSheet() + QString::fromLatin1(kStartButtonStyle);
    ui->pushButton_startStop->setStyleSheet(m_startButtonStyle);

    // The tick only redraws the level already held by the device object. Asking the device itself
    // happens in readAndUpdateBatt(), from the context menu.
    m_battTimer = new QTimer;
    m_battTimer->start(2000);
    ui->icon->setPixmap(QPixmap(kPhoneDisconnected));
    connect(m_battTimer, &QTimer::timeout, this, &QPhoneWidget::updateBatt);

    // The menu is offered on the phone icon only.
    ui->icon->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->icon, &QWidget::customContextMenuRequested, this, &QPhoneWidget::showContextMenu);

    do_resetFlashInfo();
    do_update();
}

// The timer and the two dialogs are created without a parent, so Qt does not delete them with the
// tile and it has to be done here. A dialog that was never opened is still null, and deleting null
// does nothing.
QPhoneWidget::~QPhoneWidget()
{
    delete ui;
    delete m_battTimer;
    delete m_backupDialog;
    delete m_restoreDialog;
}

// A null device never matches, not even on a tile that has no device itself; without the first
// test two null pointers would compare equal and the handlers would go on to dereference them.
bool QPhoneWidget::isMine(const FlashDevicePtr &device) const
{
    return device && device == m_device;
}

bool QPhoneWidget::isDisconnected() const
{
    return !m_device || !m_device->isConnected();
}

QString QPhoneWidget::getAndroidSerial() const
{
    return m_device ? m_device->getAndroidSerial() : QString();
}

QString QPhoneWidget::getSocSerial() const
{
    return m_device ? m_device->getSocSerial() : QString();
}

// Swaps the tile's device, and null is allowed. The old device is disconnected first, so that its
// later state changes no longer refresh this tile. With a null device the tile is refreshed but
// its visibility stays as it was; only a real device leads to show().
void QPhoneWidget::setDevice(FlashDevicePtr device)
{
    if (m_device) {
        disconnect(m_device.data(), nullptr, this, nullptr);
        m_device.reset();
    }
    m_device = device;
    if (!m_device) {
        do_update();
        return;
    }
    // Queued, so the refresh runs from the event loop of the tile's thread and not inside the code
    // that emits the change. By then the state may have moved on, which does no harm because
    // do_update() reads it afresh.
    connect(m_device.data(), &FlashDevice::flashStateChanged, this, &QPhoneWidget::do_update,
            Qt::QueuedConnection);
    do_update();
    // A tile that takes over a device in the middle of a flash shows it at once.
    if (m_device->isFlashing())
        onFlashStarted(m_device);
    show();
}

// Refreshes the whole tile from m_device. Without a device the port text and icon stay as they
// are, the start button is disabled and the other update steps return at once.
void QPhoneWidget::do_update()
{
    update();
    if (m_device) {
        // A flashing device counts as present even while its connection is gone, so the tile does
        // not jump to the disconnected look in the middle of a flash.
        if (m_device->isConnected() || m_device->isFlashing()) {
            ui->port->setText(connectedPortText(m_device->getPort().toString()));
            ui->icon->setPixmap(QPixmap(kPhoneConnected));
        } else {
            // Returning here keeps updateStartStopButton() from enabling the button again for an
            // idle device. The serials, platform text and tooltip keep their last values, so the
            // user can still tell which device was unplugged.
            showDisconnectedLook(true);
            return;
        }
    }
    updateIconAndserial();
    updateStartStopButton();
    updateSpid();
    updateAndroidProp();
    updateBatt();
    // Has to come after updateSpid() and updateAndroidProp(), which fill the two texts joined
    // here.
    QString tip = m_spidText;
    if (!m_propertyText.isEmpty())
        tip += QStringLiteral("\n\n") + m_propertyText;
    ui->widgetMainInfos->setToolTip(tip);
}

void QPhoneWidget::showDisconnectedLook(bool disconnectedIcon)
{
    ui->port->setText(QStringLiteral("<h4><font color=orange><i>Disconnected</i></font></h4>"));
    ui->statusDevice->setText(QStringLiteral("--"));
    ui->label_icon_bat->setPixmap(QPixmap(kBatteryUnknown));
    ui->batt_text->setText(QStringLiteral("-- %"));
    ui->pushButton_startStop->setEnabled(false);
    ui->icon->setPixmap(QPixmap(disconnectedIcon ? kPhoneDisconnected : kPhoneConnected));
}

// Sets the look without asking the device. The argument chooses the icon only; the port text,
// battery and button take the disconnected look either way. On a tile with a device the next
// do_update() follows the real state again.
void QPhoneWidget::setDisconnected(bool disconnected)
{
    showDisconnectedLook(disconnected);
}

void QPhoneWidget::setDeviceVisible(bool visible)
{
    ui->widget_device->setVisible(visible);
}

// The flag is remembered and applied at every refresh, but it counts only while the device is
// idle: a busy device keeps the button disabled and a flashing one keeps it enabled for stopping.
void QPhoneWidget::setFlashButtonEnabled(bool enabled)
{
    m_flashButtonEnabled = enabled;
    do_update();
}

void QPhoneWidget::updateIconAndserial()
{
    if (!m_device)
        return;
    const QString android = m_device->getAndroidSerial();
    ui->serialAndroid->setText(android.isEmpty() ? QStringLiteral("--") : android);
    const QString soc = m_device->getSocSerial();
    // A SoC serial containing '&' is treated like an empty one and shown as "--". The value in the
    // device object is not changed, so getSocSerial() still returns it in full.
    ui->serialSOC->setText(soc.isEmpty() || soc.contains(QLatin1Char('&')) ? QStringLiteral("--")
                                                                           : soc);
    ui->statusDevice->setText(m_device->isConnected()
                                  ? FlashTypes::getStateName(m_device->getState()).toUpper()
                                  : QStringLiteral("--"));
}

void QPhoneWidget::updateStartStopButton()
{
    StartStopPushButton *button = ui->pushButton_startStop;
    if (!m_device) {
        button->setStarted(false);
        button->setEnabled(false);
        return;
    }
    // The button follows the device's flash state and not the last click. This corrects the early
    // flip in do_start_flash() if the flash did not start.
    switch (m_device->getFlashState()) {
    case FlashDevice::Idle:
        button->setStarted(false);
        button->setEnabled(m_flashButtonEnabled);
        break;
    case FlashDevice::Busy:
        button->setStarted(true);
        button->setText(QStringLiteral("Please wait..."));
        button->setEnabled(false);
        break;
    case FlashDevice::Flashing:
        button->setStarted(true);
        button->setEnabled(true);
        break;
    }
}

void QPhoneWidget::do_start_flash()
{
    // The empty path means that no file was chosen here; dropEvent() sends the dropped file
    // through the same signal.
    emit start_flash(m_device, QString());
    // "Stop" at once; the next refresh follows the device's real state.
    ui->pushButton_startStop->flipStatus();
}

void QPhoneWidget::do_stop_flash()
{
    emit stop_flash(m_device);
}

// Clears the identity texts, which updateSpid() may otherwise keep during a flash. The tooltip is
// built from them in do_update(), so it changes only with the next refresh.
void QPhoneWidget::do_resetDevice()
{
    m_spidText.clear();
    m_propertyText.clear();
    ui->platform_label->setText(QString());
    ui->hwDevice->setText(QString());
}

// Puts the flash area back to its state before any flash: hidden, empty and in the running style.
// The reports that follow make it visible again through showFlashArea().
void QPhoneWidget::do_resetFlashInfo()
{
    ui->progressBar->setStyleSheet(m_runningStyle);
    ui->status->setStyleSheet(m_statusStyle);
    ui->progressBar->hide();
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(100);
    ui->scriptId->hide();
    ui->status->setText(QString());
    do_update();
}

void QPhoneWidget::showFlashArea()
{
    ui->progressBar->show();
    ui->scriptId->show();
}

// Shows the kind of flash file through an icon chosen by the state its configuration starts from.
// The runner, its configuration and the file manager can each be null: without the first two the
// icon and tooltip stay as they were, without the third only the tooltip falls back to a fixed
// text.
void QPhoneWidget::showConfigurationFile()
{
    const QSharedPointer<FlashRunner> runner = m_device ? m_device->getFlashFile() : nullptr;
    const FlashConfigurationPtr configuration = runner ? runner->getConfiguration() : nullptr;
    if (!configuration)
        return;
    const QSharedPointer<FlashFileManager> file = configuration->getFlashFileManager();
    ui->scriptId->setToolTip(file ? file->getFileInfo() : QStringLiteral("No file information"));
    QString pixmap;
    switch (configuration->getStartState()) {
    case FlashTypes::DNX_FW:
        pixmap = QStringLiteral(":/icons/icons/blank_file.png");
        break;
    case FlashTypes::DNX_OS:
        pixmap = QStringLiteral(":/icons/icons/fastboot_dnx_file.png");
        break;
    case FlashTypes::POS:
        pixmap = QStringLiteral(":/icons/icons/fastboot_file.png");
        break;
    case FlashTypes::MOS:
        pixmap = QStringLiteral(":/icons/icons/ota_file.png");
        break;
    default:
        pixmap = QStringLiteral(":/icons/icons/unknown_file.png");
        break;
    }
    ui->scriptId->setPixmap(QPixmap(pixmap));
}

// Also called by setDevice() for a device that is already flashing, so it must work in the middle
// of a flash as well as at its start.
void QPhoneWidget::onFlashStarted(FlashDevicePtr device)
{
    if (!isMine(device))
        return;
    // The previous flash leaves its outcome style on the bar, so the running style has to be set
    // again.
    ui->progressBar->setStyleSheet(m_runningStyle);
    const QString port = device->getPort().toString();
    showFlashArea();
    if (const QSharedPointer<FlashRunner> runner = device->getFlashFile()) {
        showConfigurationFile();
        quint64 done = 0;
        quint64 total = 0;
        // The position is taken from the runner instead of being assumed to be 0, so a tile that
        // joins a flash late shows the real progress at once and does not wait for the next
        // report.
        runner->getProgress(done, total);
        onFlashProgressed(device, done, total);
    }
    ui->port->setText(connectedPortText(port));
    ui->icon->setPixmap(QPixmap(kPhoneConnected));
    // The refresh has the last word: if the device is neither connected nor flashing, it replaces
    // the port text and icon set just above with the disconnected look.
    do_update();
}

void QPhoneWidget::onFlashProgressed(FlashDevicePtr device, quint64 done, quint64 total)
{
    if (!isMine(device))
        return;
    if (device->getFlashFile())
        showConfigurationFile();
    showFlashArea();
    setProgress(ui->progressBar, done, total);
    do_update();
}

void QPhoneWidget::onFlashInfo(FlashDevicePtr device, QString text)
{
    if (!isMine(device))
        return;
    showFlashArea();
    ui->status->setText(text);
    do_update();
}

void QPhoneWidget::onFlashFinished(FlashDevicePtr device, FlashTypes::FlashStatus status,
                                   FlashTypes::CommandType type)
{
    Q_UNUSED(type)
    if (isMine(device)) {
        // Stays null for a status other than the three below; the bar then keeps its present style
        // and is not settled.
        const QString *style = nullptr;
        switch (status) {
        case FlashTypes::SUCCESS:
            style = &m_successStyle;
            break;
        case FlashTypes::FAIL:
            style = &m_failureStyle;
            break;
        case FlashTypes::INTERRUPTED:
            style = &m_interruptedStyle;
            break;
        }
        if (style) {
            ui->progressBar->setStyleSheet(*style);
            FlashBarLook::settle(ui->progressBar);
        }
        showFlashArea();
    }
    // Another device's end may free the window for this one too.
    do_update();
}

// Takes progress that comes without a device, so it applies to whatever device the tile holds. A
// total of 0 leaves the bar, status text and port untouched and only shows the flash area and
// refreshes the tile.
void QPhoneWidget::do_update_phone_widget(int done, int total, const QString &text)
{
    if (!m_device)
        return;
    // Only a running flash brings the running style back. A report that arrives after the end must
    // not paint over the success, failure or interrupted look.
    if (m_device->isFlashing())
        ui->progressBar->setStyleSheet(m_runningStyle);
    showFlashArea();
    if (m_device->getFlashFile())
        showConfigurationFile();
    if (total != 0) {
        ui->progressBar->setRange(0, total);
        ui->progressBar->setValue(done);
        ui->status->setText(getMessageWithShortFilename(text));
        ui->port->setText(connectedPortText(m_device->getPort().toString()));
        ui->icon->setPixmap(QPixmap(kPhoneConnected));
    }
    do_update();
}

// Cuts each path in a message down to its file name. The greedy \S+ runs to the last slash or
// backslash and group 3 takes the rest, so push "/tmp/img/boot.img" ok becomes push boot.img ok.
// Group 1 puts back the white space before the path.
QString QPhoneWidget::getMessageWithShortFilename(const QString &text)
{
    // \2 repeats the opening quote, so a quoted path loses both quotes and
    // an unquoted one keeps any quote inside it.
    static const QRegularExpression path(QStringLiteral("(\\s+|^)(\"?)\\S+[\\\\/](\\S+)\\2"));
    QString result = text;
    return result.replace(path, QStringLiteral("\\1\\3"));
}

void QPhoneWidget::setStatusVisible(bool visible)
{
    ui->widget_status->setVisible(visible);
}

// Acts on the button directly and is not remembered: the next do_update() sets the button from the
// flash state again. setFlashButtonEnabled() is the lasting way.
void QPhoneWidget::setButtonEnabled(bool enabled)
{
    ui->pushButton_startStop->setEnabled(enabled);
}

// --- Battery ---------------------------------------------------------------------------

void QPhoneWidget::updateBatt()
{
    if (!m_device)
        return;
    const int level = m_device->getBatteryLevel();
    const FlashTypes::State mode = m_device->getState();
    // -1 stands for an unknown level. A level is shown only in POS and MOS, the two states in
    // which readAndUpdateBatt() can read one, so an old value does not linger on screen after the
    // device changes to another state.
    if (level == -1 || !m_device->isConnected() ||
        (mode != FlashTypes::POS && mode != FlashTypes::MOS)) {
        ui->label_icon_bat->setPixmap(QPixmap(kBatteryUnknown));
        ui->batt_text->setText(QStringLiteral("-- %"));
        return;
    }
    setBattIcon(level);
    ui->batt_text->setText(QStringLiteral("%1 %").arg(level));
}

// Each limit is the last level that still gets the icon: 39 picks the 20 percent image, 40 the 40
// percent one, and from 95 on the full battery stays. The unknown level -1 must be filtered out
// before the call, as updateBatt() does, or it would show as an empty battery.
void QPhoneWidget::setBattIcon(int level)
{
    // Without suffix: the image reader finds the ".png" file by trying its
    // known suffixes.
    const char *name = "battery_horizontal_100percent";
    if (level <= 14)
        name = "battery_horizontal_0percent2";
    else if (level <= 24)
        name = "battery_horizontal_10percent";
    else if (level <= 39)
        name = "battery_horizontal_20percent";
    else if (level <= 59)
        name = "battery_horizontal_40percent";
    else if (level <= 79)
        name = "battery_horizontal_60percent";
    else if (level <= 94)
        name = "battery_horizontal_80percent";
    ui->label_icon_bat->setPixmap(QPixmap(QStringLiteral(":/icons/icons/") + QLatin1String(name)));
}

void QPhoneWidget::readAndUpdateBatt()
{
    if (m_device) {
        // Runs adb or fastboot here, in the GUI thread, bounded by the read's
        // own time-out.
        if (m_device->isConnected()) {
            switch (m_device->getState()) {
            case FlashTypes::POS:
                QDeviceManager::getDeviceBattWithFastboot(m_device);
                break;
            case FlashTypes::MOS:
                QDeviceManager::getDeviceBattWithAdb(m_device);
                break;
            default:
                // Neither tool is used in this state, so the earlier reading is dropped and the
                // tile shows "-- %" instead of an outdated level.
                m_device->setBatteryLevel(-1);
                break;
            }
        } else {
            m_device->setBatteryLevel(-1);
        }
    }
    updateBatt();
    update();
}

// --- Identity --------------------------------------------------------------------------

void QPhoneWidget::updateSpid()
{
    if (!m_device)
        return;
    const Spid spid = m_device->getSpid();
    const bool flashing = m_device->isFlashing();
    const QString pattern = QStringLiteral("vendor: %1 (%2) \nplatform family: %3 (%4) \nproduct "
                                           "line: %5 (%6)\nhardware: %7 (%8)");
    // One pass over the pattern: a value holding "%2" is never expanded again.
    const QString text =
        pattern.arg(spid.vendor, spid.vendor_id, spid.platform_family, spid.platform_family_id,
                    spid.product_line, spid.product_line_id, spid.hardware, spid.hardware_id);
    // While flashing, an empty identity does not wipe what is shown, so the tile keeps the last
    // known platform. Outside a flash empty values clear the label. The hardware label below
    // follows the same rule on its own, since it can be empty when the rest is not.
    if (!spid.vendor.isEmpty() || !spid.platform_family.isEmpty() || !spid.product_line.isEmpty()) {
        m_spidText = text;
        QString platform = spid.vendor;
        if (!spid.platform_family.isEmpty())
            platform += QStringLiteral(" - ") + spid.platform_family;
        if (!spid.product_line.isEmpty())
            platform += QStringLiteral(" - ") + spid.product_line;
        ui->platform_label->setText(platform);
    } else if (!flashing) {
        ui->platform_label->setText(QString());
        m_spidText = text;
    }
    if (!spid.hardware.isEmpty())
        ui->hwDevice->setText(spid.hardware);
    else if (!flashing)
        ui->hwDevice->setText(QString());
}

// Rebuilds the property text from nothing each time, so a value that has gone also leaves the
// tooltip. Keys without a value are skipped; if none has one the text is empty and do_update()
// leaves out the blank line before it.
void QPhoneWidget::updateAndroidProp()
{
    if (!m_device)
        return;
    m_propertyText.clear();
    for (const QString &key : FlashDevice::Property_Keys) {
        const QString value = m_device->getAndroidDeviceProperty(key).trimmed();
        if (!value.isEmpty())
            m_propertyText += QStringLiteral("%1: %2 \n").arg(key, value);
    }
    m_propertyText = m_propertyText.trimmed();
}

// --- Context menu, backup and restore ----------------------------------------------------

void QPhoneWidget::showContextMenu(const QPoint &point)
{
    Q_UNUSED(point)
    const auto menu = std::make_unique<QMenu>();
    QAction *backup = menu->addAction(QStringLiteral("Backup"), this, &QPhoneWidget::backupDevice);
    QAction *restore =
        menu->addAction(QStringLiteral("Restore"), this, &QPhoneWidget::restoreDevice);
    QAction *battery = menu->addAction(QStringLiteral("Update battery info"), this,
                                       &QPhoneWidget::readAndUpdateBatt);
    // Evaluated once, when the menu opens. It also allows POS, where the battery can be read,
    // while backupDevice() and restoreDevice() check for MOS themselves and log a warning
    // otherwise.
    const bool usable =
        m_device && m_device->isConnected() && m_device->getFlashState() == FlashDevice::Idle &&
        (m_device->getState() == FlashTypes::POS || m_device->getState() == FlashTypes::MOS);
    for (QAction *action : {backup, restore, battery})
        action->setEnabled(usable);
    // Blocks until the menu closes, so the menu object outlives its use. It opens at the mouse
    // pointer, which is why the point passed in is not needed.
    menu->exec(QCursor::pos());
}

// Holds the replaceable source of today's date, shared by all tiles. An empty function means the
// system date; setClock() changes it for every tile at once.
std::function<QDate()> &QPhoneWidget::clock()
{
    static std::function<QDate()> instance;
    return instance;
}

void QPhoneWidget::setClock(std::function<QDate()> today)
{
    clock() = std::move(today);
}

void QPhoneWidget::backupDevice()
{
    if (!m_device)
        return;
    if (m_device->getState() != FlashTypes::MOS) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::WARNING, m_device, QStringLiteral("The device must be in MOS to backup it"));
        return;
    }
    if (!m_backupDialog)
        m_backupDialog = new DialogBackup(nullptr);
    // The serial comes from the device: made safe, it cannot lead the
    // proposal out of the documents folder.
    const QString serial = FlashLogger::fileNameSafe(m_device->getAndroidSerial());
    const QString date =
        (clock() ? clock()() : QDate::currentDate()).toString(QStringLiteral("dd.MM.yyyy"));
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QDir::separator();
    // The names carry the serial and the day: for serial ABC1 the file is backup_ABC1_ plus
    // day.month.year and .ab. A second backup of the same device on the same day is therefore
    // proposed under the same name.
    m_backupDialog->setBackupFile(folder + QStringLiteral("backup_%1_%2.ab").arg(serial, date));
    m_backupDialog->setFactoryBackupDir(folder + QStringLiteral("factory_%1_%2").arg(serial, date));
    m_backupDialog->setDevice(m_device);
    m_backupDialog->exec();
}

void QPhoneWidget::restoreDevice()
{
    if (!m_device)
        return;
    if (m_device->getState() != FlashTypes::MOS) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::WARNING, m_device, QStringLiteral("The device must be in MOS to restore it"));
        return;
    }
    if (!m_restoreDialog)
        m_restoreDialog = new DialogRestore(nullptr);
    // Handed over before every showing, because the dialog is kept between calls while setDevice()
    // may have given the tile another device in the meantime.
    m_restoreDialog->setDevice(m_device);
    m_restoreDialog->exec();
}

// --- Drops -----------------------------------------------------------------------------

QString QPhoneWidget::droppableFile(const QMimeData *data)
{
    // Decides for both drag handlers, so what is accepted on entering is judged by the same rule
    // on dropping. Only the first URL counts and further files are ignored; a URL that is not a
    // local file gives an empty path. An empty result means the drop is refused.
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return QString();
    const QString path = data->urls().first().toLocalFile();
    if (path.isEmpty())
        return QString();
    const FileManager2::FileType type = FileManager2::getFileType(path);
    return type == FileManager2::FILE_TYPE_ARCHIVE || type == FileManager2::FILE_TYPE_FLASH_FILE
               ? path
               : QString();
}

void QPhoneWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppableFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    // Qt delivers the drop only to a widget that accepted the drag when it entered, so without
    // this dropEvent() would not be called.
    event->acceptProposedAction();
}

void QPhoneWidget::dropEvent(QDropEvent *event)
{
    const QString path = droppableFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Mode, connection and flash state are the window's and the engine's
    // concern; the window opens its flash dialog for the file.
    emit start_flash(m_device, path);
}

// --- Pending crash logs ----------------------------------------------------------------

bool QPhoneWidget::eventFilter(QObject *watched, QEvent *event)
{
    // The busy dialog can be neither typed into nor closed.
    if (m_pendingLogDialog && watched == m_pendingLogDialog) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Close:
            // Returning true keeps the event from the dialog. For a close request ignore() matters
            // as well, since it tells Qt that the close was refused and the dialog stays open.
            event->ignore();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs the check in a blocking call behind a busy dialog, then reports the result in a message
// box. The dialog lives in an inner scope, so it is gone before the message box opens.
void QPhoneWidget::checkPhoneLogs()
{
    const QString title = QCoreApplication::applicationName();
    const QString notInMos = QStringLiteral(
        "Please reboot your board in Main OS and wait for Android SN value to be displayed");
    if (!m_device || m_device->getState() != FlashTypes::MOS) {
        QMessageBox::critical(nullptr, title, notInMos, QMessageBox::Ok);
        return;
    }
    int result = 0;
    {
        QDialog dialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        dialog.installEventFilter(this);
        auto *layout = new QVBoxLayout(&dialog);
        auto *label = new QLabel(QStringLiteral("Checking pending events on '") +
                                     m_device->getAndroidSerial() + QLatin1Char('\''),
                                 &dialog);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        auto *bar = new QProgressBar(&dialog);
        // The range 0 to 0 turns the bar into a busy indicator, as the check reports no progress.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        layout->addWidget(bar);
        // eventFilter() starts blocking keys and closing from here on. The pointer refers to a
        // local object, so it has to be reset before the scope ends.
        m_pendingLogDialog = &dialog;
        dialog.show();
        result = m_device->checkPendingLogs();
        // Hidden and not closed: while m_pendingLogDialog is set, eventFilter() would refuse a
        // close.
        dialog.hide();
        m_pendingLogDialog = nullptr;
    }
    // The codes 0 to 5 come from checkPendingLogs(). 0 gives the same message as the state check
    // at the top, and a code outside this range ends without a message.
    switch (result) {
    case 0:
        QMessageBox::critical(nullptr, title, notInMos, QMessageBox::Ok);
        break;
    case 1:
        QMessageBox::critical(nullptr, title,
                              QStringLiteral("An error occurs while retrieving crash logs"),
                              QMessageBox::Ok);
        break;
    case 2:
        QMessageBox::warning(
            nullptr, title,
            QStringLiteral("The crashinfo version installed on this board is not compatible"),
            QMessageBox::Ok);
        break;
    case 3:
        QMessageBox::critical(nullptr, title,
                              QStringLiteral("The crash retreived are not well formated"),
                              QMessageBox::Ok);
        break;
    case 4:
        QMessageBox::information(nullptr, title, QStringLiteral("All event logs are uploaded."),
                                 QMessageBox::Ok);
        break;
    case 5:
        QMessageBox::warning(nullptr, title,
                             QStringLiteral("Some event logs are not yet uploaded."),
                             QMessageBox::Ok);
        break;
    default:
        break;
    }
}
