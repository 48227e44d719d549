/*
 * Keeps the installed engine lookup in one atomic pointer, which ofEngine loads once, so its null
 * check and call agree.
 */
#include "core/commands/devicewaiter.h"

std::atomic<DeviceWaiter::EngineLookup> DeviceWaiter::ms_engineLookup{nullptr};

DeviceWaiter::~DeviceWaiter() = default;

void DeviceWaiter::setEngineLookup(EngineLookup lookup)
{
    ms_engineLookup.store(lookup);
}

DeviceWaiter *DeviceWaiter::ofEngine(FlashManager *engine)
{
    const EngineLookup lookup = ms_engineLookup.load();
    return engine && lookup ? lookup(engine) : nullptr;
}
