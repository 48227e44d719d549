/*
 * Builds the command lines for adb and fastboot and passes them to Utils::executeCmd. The
 * overloads that take a device work out its serial, put "-s" and that serial before the caller's
 * arguments, and forward to the overloads without a device, which look up the program. A device
 * that cannot be selected ends in refuse() before any program is started.
 */
#include "core/runtime/flashutils.h"

#include "core/commands/adbflashcommand.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

namespace {

const QString kAdbPort = QStringLiteral(":5555");

// Refuses the run the way a failed start reads: -1, no output, no success.
int refuse(const FlashDevicePtr &device, const QString &reason, bool *ok, QString &output)
{
    // Cleared so that a caller reusing the same string cannot take an earlier run's text for this
    // one's.
    output = QString();
    if (ok)
        *ok = false;
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, device, reason);
    return -1;
}

} // namespace

QString FlashUtils::adbSerial(const FlashDevicePtr &device)
{
    if (!device)
        return QString();
    QString serial = device->getAndroidSerial();
    // Returning here keeps the port from being appended to nothing: ":5555" alone would not be
    // empty and would pass the check in executeAdbCmd.
    if (serial.isEmpty())
        return serial;
    if (device->getPort().getConnectionType() == FlashDevice::PortNumber::EthernetConnection &&
        !serial.endsWith(kAdbPort))
        serial += kAdbPort;
    return serial;
}

QString FlashUtils::fastbootSerial(const FlashDevicePtr &device)
{
    if (!device)
        return QString();
    QString serial = device->getAndroidSerial();
    // As in adbSerial, an empty serial must stay empty; a bare "tcp:" would look like a usable
    // name.
    if (serial.isEmpty())
        return serial;
    switch (device->getPort().getConnectionType()) {
    case FlashDevice::PortNumber::UsbConnection:
        return serial;
    case FlashDevice::PortNumber::EthernetConnection:
        // fastboot listens on its own port (5554 by default); the adb form of
        // the address must not carry adb's port over.
        if (serial.endsWith(kAdbPort))
            serial.chop(kAdbPort.size());
        return serial.startsWith(QLatin1String("tcp:")) ? serial : QStringLiteral("tcp:") + serial;
    // The empty result is the signal on which executeFastbootCmd refuses the run.
    default:
        return QString();
    }
}

QStringList FlashUtils::fastbootVendorOptions()
{
    if (!FMConst::FORCE_FASTBOOT_VENDOR_ID)
        return {};
    return {QStringLiteral("-i"), FMConst::FASTBOOT_VENDOR_ID.get()};
}

int FlashUtils::executeAdbCmd(const QStringList &args, int timeout, bool log, bool *ok,
                              QString &output, QProcess *process)
{
    return Utils::executeCmd(FMConst::getTool(AdbFlashCommand::toolId()), args, timeout, log, ok,
                             output, process);
}

int FlashUtils::executeAdbCmd(const FlashDevicePtr &device, const QStringList &args, int timeout,
                              bool log, bool *ok, QString &output, QProcess *process)
{
    if (!device)
        return executeAdbCmd(args, timeout, log, ok, output, process);
    const QString serial = adbSerial(device);
    if (serial.isEmpty())
        return refuse(device, QStringLiteral("Cannot run adb: the device has no serial"), ok,
                      output);
    return executeAdbCmd(QStringList{QStringLiteral("-s"), serial} + args, timeout, log, ok, output,
                         process);
}

int FlashUtils::executeFastbootCmd(const QStringList &args, int timeout, bool log, bool *ok,
                                   QString &output, QProcess *process)
{
    // The vendor options go in front of whatever arrives, including a selection added by the
    // device overload: "-i 0x8087 -s SERIAL" and then the caller's arguments.
    return Utils::executeCmd(FMConst::getTool(FastbootFlashCommand::toolId()),
                             fastbootVendorOptions() + args, timeout, log, ok, output, process);
}

int FlashUtils::executeFastbootCmd(const FlashDevicePtr &device, const QStringList &args,
                                   int timeout, bool log, bool *ok, QString &output,
                                   QProcess *process)
{
    if (!device)
        return executeFastbootCmd(args, timeout, log, ok, output, process);
    // Tested apart from fastbootSerial, which returns an empty string both for a missing serial
    // and for an unsuitable port; the log line can then name the right cause.
    if (device->getAndroidSerial().isEmpty())
        return refuse(device, QStringLiteral("Cannot run fastboot: the device has no serial"), ok,
                      output);
    const QString serial = fastbootSerial(device);
    if (serial.isEmpty())
        return refuse(device,
                      QStringLiteral("Cannot run fastboot: the device has no USB or Ethernet "
                                     "connection"),
                      ok, output);
    return executeFastbootCmd(QStringList{QStringLiteral("-s"), serial} + args, timeout, log, ok,
                              output, process);
}
