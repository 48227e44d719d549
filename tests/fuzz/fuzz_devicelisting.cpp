// What adb and fastboot print about the phones, and what a phone answers to
// property look-ups: the listing parsers, the boot mode, the battery level and
// the SPID text. Each is linear in its input and gives only well-formed
// results.
#include "tests/fuzz/fuzzsupport.h"

#include "core/engine/androiddevicescanner.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/messagehandler.h"

namespace {

void checkSerials(const QStringList &serials)
{
    for (const QString &serial : serials) {
        FUZZ_CHECK(!serial.trimmed().isEmpty());
        FUZZ_CHECK(!serial.contains(QLatin1Char('\n')) && !serial.contains(QLatin1Char('\r')));
        FUZZ_CHECK(serial == serial.trimmed());
    }
}

void checkListing(const AndroidDeviceScanner::Listing &listing)
{
    checkSerials(listing.serials);
    checkSerials(listing.noPermission);
    for (const QString &serial : listing.serials)
        FUZZ_CHECK(!serial.contains(QLatin1String("??????")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialise(argc, argv);
    MessageHandler::instance()->setShell(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::DeliverPostedEvents afterInput;
    const QString text = Fuzz::utf8(data, size);
    checkListing(AndroidDeviceScanner::parseAdbDevices(text));
    checkListing(AndroidDeviceScanner::parseFastbootDevices(text));

    QString followUp;
    const int state = QDeviceManager::stateFromBootMode(text, &followUp);
    FUZZ_CHECK(state >= -1);

    // The phone's number as it wrote it: no range is promised.
    QDeviceManager::parseBatteryLevel(text);

    const std::optional<QString> spid = QDeviceManager::spidIdFromText(text);
    FUZZ_CHECK(!spid || (spid->startsWith(QLatin1String("0x")) && spid->size() > 2));
    return 0;
}
