/*
 * Carries one flash from the pool's queue to its reported outcome. The constructor ties a new
 * runner to the device and forwards the runner's reports; run() then waits for the start state,
 * lets the device settle, executes the configuration and turns the result into messages. Once a
 * device and a configuration are present, every way out of run() goes through finish(), which
 * frees the device before it announces the end. Cancelling works through the shared runner, which
 * the wait, the pause and the commands are all given or asked about.
 */
#include "core/engine/flashrunnable.h"

#include "core/commands/flashcommand.h"
#include "core/engine/flashduration.h"
#include "core/engine/flashlogger.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// Lower bound for the pause before the first command: a COMMAND_DELAY of 200 gives 500 ms, one of
// 800 stays 800 ms.
constexpr quint64 kMinimumFirstDelayMs = 500;

} // namespace

FlashRunnable::FlashRunnable(const FlashDevicePtr &device_,
                             const FlashConfigurationPtr &configuration_)
    : configuration(configuration_)
    , device(device_)
    , runner(QSharedPointer<FlashRunner>::create(device_, configuration_))
    , logInSeparatedTab(FMConst::bLogInSeparatedTab)
    , deviceLogEnabled(FMConst::deviceFlashLogEnabled_)
{
    setAutoDelete(true);
    if (device) {
        // The path is built when the job is made, so it reflects the device and the name pattern
        // of that moment, not of the later run.
        deviceLogPath =
            FlashLogger::getStrFromPattern(FMConst::deviceFlashLogFileNamePattern_.get(), device);
        // Attached before the job is queued, so a stop can reach the runner through the device
        // while the job still waits.
        device->setFlashFile(runner);
    }
    // The runner reports from the thread that drives it. Direct connections forward each report
    // inside that call, where an automatic one would queue it for the thread that created the job.
    connect(runner.data(), &FlashRunner::progressionChanged, this,
            &FlashRunnable::onProgressionChanged, Qt::DirectConnection);
    connect(runner.data(), &FlashRunner::progressionInfoChanged, this,
            &FlashRunnable::onProgressionInfoChanged, Qt::DirectConnection);
    connect(runner.data(), &FlashRunner::displayMessageBox, this, &FlashRunnable::displayMessageBox,
            Qt::DirectConnection);
}

FlashRunnable::~FlashRunnable()
{
    // The runner may outlive the job (a command or view still holds it); its
    // reports must not reach a job that is gone.
    if (runner)
        disconnect(runner.data(), nullptr, this, nullptr);
}

// The runner's report names no device; it is added here so that the receiver can tell parallel
// flashes apart.
void FlashRunnable::onProgressionChanged(quint64 done, quint64 total)
{
    emit progressionChanged(device, done, total);
}

void FlashRunnable::onProgressionInfoChanged(const QString &text)
{
    emit progressionInfoChanged(device, text);
}

// The order matters: the end handler frees the claim, and from then on another start may take the
// device. It must therefore be Idle with this runner detached by that time, and flashFinished
// comes last so that its receivers find everything released.
void FlashRunnable::finish(FlashTypes::FlashStatus status, FlashTypes::CommandType type)
{
    device->setFlashState(FlashDevice::Idle);
    // Only our own runner: the device may already belong to the next flash.
    if (device->getFlashFile() == runner)
        device->setFlashFile({});
    // Uses the setting copied at construction, so a log file opened by run() is closed even if the
    // global setting changed during the flash.
    if (deviceLogEnabled)
        MessageHandler::instance()->unregisterFileLogger(logChannel);
    if (endHandler)
        endHandler();
    emit flashFinished(device, status, type);
}

void FlashRunnable::run()
{
    // Ends without flashFinished, but still calls the end handler, or the claim would stay in the
    // engine's table and block later starts. The runner is detached only if it is this job's own
    // and the device is not flashing.
    if (!configuration || !device) {
        if (device && device->getFlashFile() == runner && !device->isFlashing())
            device->setFlashFile({});
        if (endHandler)
            endHandler();
        return;
    }
    MessageHandler *const log = MessageHandler::instance();
    const QString slotText = device->getVirtualPortStr();

    if (logInSeparatedTab)
        log->logMessage(LOGLEVEL::INFO, QStringLiteral("Starting flash on port ") + slotText +
                                            QStringLiteral(" ..."));
    // The channel is the slot number now; a blank-phone device changes its
    // slot when a real device joins it, so the same channel is closed at the end.
    logChannel = device->getVirtualPort();
    if (deviceLogEnabled)
        log->registerFileLogger(logChannel, deviceLogPath);
    log->logMessage(LOGLEVEL::INFO, device, QStringLiteral("Starting flash ..."));

    // A job cancelled while queued is shown as Busy and not as Flashing, since it is about to end
    // without real work.
    device->setFlashState(runner->isCancelled() ? FlashDevice::Busy : FlashDevice::Flashing);
    emit flashStarted(device);
    emit progressionChanged(device, 0, 0);

    // Checked again here because a direct start does not go through the engine's start plan. An
    // unknown state fails before the wait, with progress set to 0 of 1.
    const FlashTypes::State startState = configuration->getStartState();
    switch (startState) {
    case FlashTypes::DNX_FW:
    case FlashTypes::DNX_OS:
    case FlashTypes::POS:
    case FlashTypes::MOS:
        break;
    default:
        emit progressionInfoChanged(device, QStringLiteral("Invalid start state"));
        emit progressionChanged(device, 0, 1);
        finish(FlashTypes::FAIL, FlashTypes::CMD_INITIAL_DEVICE_STATE);
        return;
    }

    if (startState != FlashTypes::DNX_FW) {
        log->logMessage(LOGLEVEL::DEBUG, device,
                        QStringLiteral("Waiting for device in ") +
                            FlashTypes::getStateName(startState));
        // The limit is in seconds and is passed on in milliseconds: 120 becomes 120000. Clamping
        // at 0 keeps a negative setting from turning into a huge unsigned number.
        const qint32 limitS = FMConst::OS_NO_ENUM;
        // A job stopped while it sat in the pool's queue ends as cancelled,
        // whatever the device manager could still answer.
        const int waited =
            runner->isCancelled()
                ? 1
                : device->waitForDevice(runner, startState, quint64(std::max(limitS, 0)) * 1000);
        // Here 1 means cancelled, 0 that the device arrived, and other values a timeout. The
        // result of execute() further down is read differently: there 1 is a failure and 2 a
        // cancellation.
        if (waited == 1) {
            emit progressionInfoChanged(device, QStringLiteral("Flash cancelled"));
            finish(FlashTypes::INTERRUPTED, FlashTypes::CMD_DEVICE_ENUMERATION);
            return;
        }
        if (waited != 0) {
            emit progressionInfoChanged(
                device, QStringLiteral("Device on port ") + device->getPort().toString() +
                            QStringLiteral(" timeout to be enumerated (TIMEOUT = ") +
                            QString::number(limitS) + QLatin1Char(')'));
            finish(FlashTypes::FAIL, FlashTypes::CMD_DEVICE_ENUMERATION);
            return;
        }
        const quint64 delay = std::max<quint64>(FMConst::COMMAND_DELAY, kMinimumFirstDelayMs);
        log->logMessage(
            LOGLEVEL::INFO, device,
            QStringLiteral("Sleep %1 ms before executing first flash command").arg(delay));
        // The pause goes through the runner so that a cancel is noticed: 1 reports it, and another
        // value but 0 ends the flash as failed.
        const int slept = runner->sleep(delay);
        if (slept == 1) {
            emit progressionInfoChanged(device, QStringLiteral("Flash cancelled"));
            finish(FlashTypes::INTERRUPTED, FlashTypes::CMD_DEVICE_ENUMERATION);
            return;
        }
        if (slept != 0) {
            emit progressionInfoChanged(device, QStringLiteral("Flash failed (small sleep)"));
            finish(FlashTypes::FAIL, FlashTypes::CMD_DEVICE_ENUMERATION);
            return;
        }
    }

    // Started after the wait and the pause, so the reported duration covers the execution of the
    // configuration alone.
    QElapsedTimer timer;
    timer.start();
    // execute() receives this by reference, and it names the command behind the result. If it is
    // still null afterwards, the outcome is reported as CMD_INTERNAL.
    FlashCommandPtr current;
    const int result = configuration->execute(runner, device, current);
    const qint64 elapsed = timer.elapsed();

    const QString serial = device->getAvailableSerial();
    const QString prefix = serial.isEmpty() ? QString() : serial + QStringLiteral(": ");
    const FlashTypes::CommandType type = current ? current->getType() : FlashTypes::CMD_INTERNAL;
    const QString typeName = FlashTypes::getCommandTypeName(type);

    switch (result) {
    case 1:
        runner->setProgressionInfo(prefix + tr("Flash failed") + QStringLiteral(" (") + typeName +
                                   QLatin1Char(')'));
        log->logMessage(LOGLEVEL::ERROR, device,
                        QStringLiteral("Flash failed (Command type: ") + typeName +
                            QLatin1Char(')'));
        if (logInSeparatedTab)
            log->logMessage(LOGLEVEL::INFO, QStringLiteral("Flash failed on port ") + slotText +
                                                QStringLiteral("(Command type: ") + typeName +
                                                QLatin1Char(')'));
        break;
    case 2:
        runner->setProgressionInfo(prefix + tr("Flash cancelled"));
        log->logMessage(LOGLEVEL::WARNING, device, QStringLiteral("Flash cancelled"));
        if (logInSeparatedTab)
            log->logMessage(LOGLEVEL::INFO, QStringLiteral("Flash cancelled on port ") + slotText);
        break;
    case 0: {
        // Sets the progress to 1 of 1, so a successful flash shows as complete whatever the last
        // count was.
        runner->setConfigurationProgression(1, 1);
        runner->setProgressionInfo(prefix + tr("Flash success") + QStringLiteral(" (duration: ") +
                                   FlashDuration::text(elapsed) + QLatin1Char(')'));
        const QString clock = FlashDuration::logText(elapsed);
        log->logMessage(LOGLEVEL::INFO, device,
                        QStringLiteral("Flash success (duration=") + clock + QLatin1Char(')'));
        if (logInSeparatedTab)
            log->logMessage(LOGLEVEL::INFO, QStringLiteral("Flash success on port ") + slotText +
                                                QStringLiteral(" (duration=") + clock +
                                                QLatin1Char(')'));
        break;
    }
    // Another result gets no message of its own but still reaches finish(), so the device is freed
    // and the end reported.
    default:
        break;
    }
    // The cast relies on the result codes having the same numbers as FlashStatus: 0 success, 1
    // failure, 2 interrupted. Change them together.
    finish(FlashTypes::FlashStatus(result), type);
}
