// The Ethernet step of a scan pass: phones reached with adb and fastboot over
// TCP at the addresses of the configured range.
#include "core/engine/androiddevicescanner.h"
#include "core/engine/flashmanager.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

#include <atomic>
#include <mutex>

namespace {

constexpr quint16 kFastbootTcpPort = 5554;
constexpr int kAdbTimeoutMs = 2000;
constexpr int kPingCount = 2;
constexpr quint64 kPingTimeoutMs = 250;

// The port a pass probes for fastboot: 5554 until setEthernetFastbootPort stores another. It is
// atomic so that it can be changed while another thread scans; a pass loads it once and keeps that
// value to its end.
std::atomic<quint16> fastbootProbePort{kFastbootTcpPort};

MessageHandler *hub()
{
    return MessageHandler::instance();
}

} // namespace

QStringList QDeviceManager::ethernetAddresses(quint8 a, quint8 b, quint8 c, quint8 first,
                                              quint8 last)
{
    // The ends may come in either order and both belong to the list: first 12 and last 10 give the
    // final bytes 10, 11 and 12, and equal ends give one address.
    if (last < first)
        std::swap(first, last);
    const QString prefix = QStringLiteral("%1.%2.%3.").arg(a).arg(b).arg(c);
    QStringList addresses;
    // An int counter: a byte counter would wrap from 255 to 0 and never end.
    for (int d = first; d <= last; ++d)
        addresses << prefix + QString::number(d);
    return addresses;
}

quint16 QDeviceManager::ethernetFastbootPort()
{
    return fastbootProbePort.load();
}

void QDeviceManager::setEthernetFastbootPort(quint16 port)
{
    fastbootProbePort.store(port);
}

bool QDeviceManager::acceptsTcpConnection(const QString &address, quint16 port, int timeoutMs)
{
    // QHostAddress parses a literal IP address and is null for other text, so a host name answers
    // false here and no name look-up is started.
    const QHostAddress host(address);
    if (host.isNull())
        return false;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    const bool accepted = socket.waitForConnected(timeoutMs);
    // Drops the connection at once instead of closing it in step with the peer; the probe just
    // needs to know whether the connect succeeded within timeoutMs.
    socket.abort();
    return accepted;
}

void QDeviceManager::scanEthernetDevices(ScanMap &result)
{
    if (!FMConst::scanEthernetDevices)
        return;
    const QStringList ownAddresses = Utils::getHostAdressesStringList();
    quint8 a = 0, b = 0, c = 0, first = 0, last = 0;
    FMConst::deviceEthernetIpRange(a, b, c, first, last);
    // The ping narrows the range first, so the socket, fastboot and adb steps below, each with its
    // own time-out, are spent on addresses that answered.
    const QStringList answering =
        Utils::pingHosts(ethernetAddresses(a, b, c, first, last), kPingCount, kPingTimeoutMs);
    // An address that does not answer the ping gets no entry, even if the previous pass had one:
    // carryOver is called only from the loop over answering addresses.
    if (answering.isEmpty())
        return;

    // Only this thread replaces the last scan, so the copy stays what the
    // previous pass reported while the step runs.
    ScanMap previous;
    {
        // The lock covers just the copy, so m_mutex is not held during the adb and fastboot calls
        // below.
        std::lock_guard<std::mutex> locker(m_mutex);
        previous = m_lastScan;
    }
    // An address answers only for itself: its previous entry, unchanged.
    const auto carryOver = [&](const FlashDevice::PortNumber &port, const QString &message) {
        // An address the previous pass did not report stays out of result, and nothing is logged
        // for it.
        const auto old = previous.constFind(port);
        if (old == previous.cend())
            return;
        hub()->logMessage(LOGLEVEL::TRACE, message);
        result.insert(port, *old);
    };
    // One argument sets the serial in both prop and the entry, so the two agree. It replaces the
    // bare address put into prop.serial earlier, which matters for adb, where the serial carries
    // the port.
    const auto add = [&](FlashDevice::DeviceProp prop, FlashTypes::State state,
                         const QString &serial) {
        prop.state = state;
        prop.serial = serial;
        result.insert(prop.port, ScanEntry(serial, prop));
    };

    FlashManager *const engine = FMConst::glob_flash_manager.load();
    const quint16 probePort = ethernetFastbootPort();
    for (const QString &address : answering) {
        // The computer's own address can lie in the range and answer the ping.
        if (ownAddresses.contains(address))
            continue;
        // The text after the last dot is the fourth byte: an address ending in ".37" gives 37,
        // which together with a, b and c forms the device's port key.
        const quint8 d = quint8(address.mid(address.lastIndexOf(QLatin1Char('.')) + 1).toUInt());
        FlashDevice::DeviceProp prop;
        prop.port = FlashDevice::PortNumber(a, b, c, d);
        prop.serial = address;

        if (engine) {
            const FlashDevicePtr known = engine->getDevice(prop.port);
            // Checked before the first probe, so that a locked device gets no command from the
            // scan and keeps its previous entry.
            if (known && known->statusLocked()) {
                carryOver(prop.port, QStringLiteral("Ignoring status change for device ") +
                                         address + QStringLiteral(" (device busy)"));
                continue;
            }
        }

        // A phone in Android does not listen on fastboot's port; asking fastboot
        // there would stall the pass until its time-out.
        if (acceptsTcpConnection(address, probePort, ethernetProbeTimeoutMs)) {
            // An open port is not enough: fastboot must list this very address. If it does not,
            // control falls through to the adb questions below.
            if (m_scanner->getFastbootDevices(address).contains(address)) {
                add(prop, FlashTypes::POS, address);
                continue;
            }
        } else if (FMConst::bLogDeviceManagerDebug) {
            qDebug().noquote()
                << QStringLiteral("%1:%2 refused, fastboot not asked").arg(address).arg(probePort);
        }

        const QString adbAddress = QStringLiteral("%1:5555").arg(address);
        QString output;
        // The outcome of connect is not examined; the ro.bootmode query after it decides.
        FlashUtils::executeAdbCmd({QStringLiteral("connect"), adbAddress}, kAdbTimeoutMs, false,
                                  nullptr, output);
        const QStringList getprop{QStringLiteral("-s"), adbAddress, QStringLiteral("shell"),
                                  QStringLiteral("getprop")};
        FlashUtils::executeAdbCmd(getprop + QStringList{QStringLiteral("ro.bootmode")},
                                  kAdbTimeoutMs, false, nullptr, output);
        QString followUp;
        // A negative state means the boot mode was not recognised. Otherwise followUp names a
        // second property to ask, or stays empty when the state is already settled.
        const int state = stateFromBootMode(output, &followUp);
        if (state < 0) {
            carryOver(prop.port, QStringLiteral("Unknown ro.bootmode value for device ") + address +
                                     QStringLiteral(" (device busy, ignoring state change)"));
            continue;
        }
        if (followUp.isEmpty()) {
            add(prop, FlashTypes::State(state), adbAddress);
            continue;
        }
        // "fastboot" and "unknown" need a second look; they report the bare address.
        bool ran = false;
        FlashUtils::executeAdbCmd(getprop + QStringList{followUp}, kAdbTimeoutMs, false, &ran,
                                  output);
        // The state is accepted only if the command ran and the property reads 1; trimming removes
        // the line end of shell output.
        if (ran && output.trimmed() == QLatin1String("1")) {
            add(prop, FlashTypes::State(state), address);
            continue;
        }
        const QString bootMode =
            state == FlashTypes::TOS ? QStringLiteral("fastboot") : QStringLiteral("unknown");
        carryOver(prop.port, QStringLiteral("ro.bootmode value is '%1' for device %2 (device "
                                            "busy, ignoring state change)")
                                 .arg(bootMode, address));
    }
}
