#pragma once

#include "core/engine/flashdevice.h"

#include <QString>
#include <QStringList>

class QProcess;

// Runs adb and fastboot outside of flash commands: device listings and
// queries, reboots, the tool check, backup and restore. Each function looks the
// program up in the tool registry anew, puts the options that select the device
// (and, for fastboot, the forced vendor id) in front of the caller's arguments
// and hands the run to Utils::executeCmd, whose time-out, logging, output and
// result rules apply unchanged: the exit code, or -1 when the program did not
// start, did not end within `timeout` ms (-1: no limit) or crashed.
//
// A device is selected by its Android serial: adb "-s SERIAL" (over Ethernet
// "-s ADDRESS:5555"), fastboot "-s SERIAL" (over Ethernet "-s tcp:ADDRESS",
// fastboot's own TCP form). A device without a serial, and for fastboot a
// device that has neither a USB nor an Ethernet port, is refused with an ERROR
// line and -1 without running anything: no selection would reach whichever
// phone the tool picks.
//
// Threading: any thread; the call blocks it for the run. `process`, when given,
// must belong to the calling thread.
class FlashUtils final
{
public:
    FlashUtils() = delete;

    static int executeAdbCmd(const QStringList &args, int timeout, bool log, bool *ok,
                             QString &output, QProcess *process = nullptr);
    // A null device adds no selection.
    static int executeAdbCmd(const FlashDevicePtr &device, const QStringList &args, int timeout,
                             bool log, bool *ok, QString &output, QProcess *process = nullptr);
    static int executeFastbootCmd(const QStringList &args, int timeout, bool log, bool *ok,
                                  QString &output, QProcess *process = nullptr);
    // A null device adds no selection.
    static int executeFastbootCmd(const FlashDevicePtr &device, const QStringList &args,
                                  int timeout, bool log, bool *ok, QString &output,
                                  QProcess *process = nullptr);

    // The serial adb knows the device by: the Android serial, with ":5555"
    // for an Ethernet port unless it ends so already.
    static QString adbSerial(const FlashDevicePtr &device);
    // fastboot's name of the device: the Android serial for a USB port,
    // "tcp:" and the address for an Ethernet port; empty for other ports.
    static QString fastbootSerial(const FlashDevicePtr &device);
    // "-i" and FMConst::FASTBOOT_VENDOR_ID when the vendor id is forced.
    static QStringList fastbootVendorOptions();
};
