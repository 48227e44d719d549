#include "core/commands/flashcommand.h"

#include "core/commands/adbflashcommand.h"
#include "core/commands/dravoflashcommand.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/commands/popupflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/commands/waitfordeviceflashcommand.h"

// The built-in command kinds, inserted in this order, each under its kind's
// static toolId() as 8-bit text:
//   "adb"             AdbFlashCommand::createAdbCommand
//   "fastboot"        FastbootFlashCommand::createFastbootCommand
//   "popup"           PopupFlashCommand::createPopupCommand
//   "sleep"           SleepFlashCommand::createSleepCommand
//   "waitForDevice"   WaitForDeviceFlashCommand::createWaitForDeviceCommand
//   "dravoDownloader" DravoFlashCommand::createDravoCommand
// The shell kind has no id of its own: the outside tool registry adds its
// creator under each user tool's id at run time.
//
// This function runs during static initialisation, before main(): it may only
// name creators, never call into other objects whose own initialisation order
// is unknown.
std::map<std::string, FlashCommand::Creator> FlashCommand::initFactories()
{
    std::map<std::string, Creator> factories;
    auto add = [&factories](QString const &toolId, Creator creator) {
        factories.emplace(toolId.toUtf8().toStdString(), creator);
    };
    add(AdbFlashCommand::toolId(), &AdbFlashCommand::createAdbCommand);
    add(FastbootFlashCommand::toolId(), &FastbootFlashCommand::createFastbootCommand);
    add(PopupFlashCommand::toolId(), &PopupFlashCommand::createPopupCommand);
    add(SleepFlashCommand::toolId(), &SleepFlashCommand::createSleepCommand);
    add(WaitForDeviceFlashCommand::toolId(),
        &WaitForDeviceFlashCommand::createWaitForDeviceCommand);
    add(DravoFlashCommand::toolId(), &DravoFlashCommand::createDravoCommand);
    return factories;
}
