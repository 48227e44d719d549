// Flash files from their bytes, as every caller's load ends: JSON first, then
// legacy XML. A file that loads is written as JSON, and that text loads again
// without harm. Relative file names resolve against the test fixtures, so
// seeds taken from them load whole.
#include "tests/fuzz/fuzzsupport.h"

#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/messagehandler.h"

#include <QBuffer>

namespace {

const QString kFolder = QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles");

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
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromMemory(kFolder, bytes);
    if (!file)
        return 0;

    // The invariants every reader keeps (flashfilemanager.h).
    const auto &commands = file->getCommandList();
    const auto &configurations = file->getConfigurationsList();
    FUZZ_CHECK(!file->getDefaultConfiguration() == configurations.empty());
    for (const auto &entry : configurations) {
        FUZZ_CHECK(entry.second);
        FUZZ_CHECK(entry.second->getSlotCount() == commands.size());
        for (const auto &slot : entry.second->getFilledSlots())
            FUZZ_CHECK(slot.first < commands.size() && slot.second == commands[slot.first]);
    }

    QByteArray json;
    QBuffer device(&json);
    FUZZ_CHECK(file->toJson(kFolder, device));
    FlashFileManager::loadFromMemory(kFolder, json);
    return 0;
}
