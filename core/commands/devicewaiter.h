#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"

#include <QSharedPointer>

#include <atomic>

class FlashManager;
class FlashRunner;

// What the commands need of the engine's device manager: pausing the device
// scan while a program runs, and waiting for a device to reach a mode. The
// device manager implements it; tests put a double in its place.
//
// The commands reach the device manager the way the engine holds it: through
// FMConst::glob_flash_manager and the engine's field. The engine supplies that
// step once (setEngineLookup), so this layer never needs the engine's class.
//
// Threading: the operations are called from flash threads while the scan
// thread runs; implementations guard themselves. The lookup is installed before
// any flash starts and may be read from any thread.
class DeviceWaiter
{
public:
    virtual ~DeviceWaiter();

    // Takes the scan lock for reading; the scan skips its passes while any
    // holder keeps it. Each call is paired with one unblockScan().
    virtual void blockScan() = 0;
    virtual void unblockScan() = 0;

    // 0 once the last scan shows a device at `port` in `state` (at once when it
    // already does), 1 when the flash is cancelled, 2 when `timeoutMs` passed
    // (FlashRunner::NoTimeout: no limit), the scan stopped, or the port is
    // neither a USB nor an Ethernet port.
    virtual int waitForDevice(QSharedPointer<FlashRunner> const &runner,
                              FlashDevice::PortNumber const &port, FlashTypes::State state,
                              quint64 timeoutMs) = 0;

    // The engine's device manager, or null while it has none.
    using EngineLookup = DeviceWaiter *(*)(FlashManager *engine);
    static void setEngineLookup(EngineLookup lookup);
    // Null for a null engine or while no lookup is installed.
    static DeviceWaiter *ofEngine(FlashManager *engine);

protected:
    DeviceWaiter() = default;
    DeviceWaiter(const DeviceWaiter &) = default;
    DeviceWaiter &operator=(const DeviceWaiter &) = default;

private:
    static std::atomic<EngineLookup> ms_engineLookup;
};
