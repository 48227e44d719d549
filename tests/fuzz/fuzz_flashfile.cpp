// Flash files from their bytes, as every caller's load ends: JSON first, then
// legacy XML. A file that loads is written as JSON, and that text loads again
// without harm. Relative file names resolve against flashfile-folder, which
// holds every image the seeds in seeds/flashfile name, so each seed loads
// whole and the fuzzer starts inside the readers, not at their first refusal.
#include "tests/fuzz/fuzzsupport.h"

#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/messagehandler.h"
#include "json/jsonobject.h"

#include <QBuffer>

#include <cstdio>

namespace {

const QString kFolder = QStringLiteral(BRIMWELL_FUZZ_FLASHFILE_FOLDER);

// With FUZZ_VERDICT set in the environment, the log hub prints its lines and
// every input ends with one line on standard output: "flash file: json",
// "flash file: xml" or "flash file: refused", the refusal after the hub's
// lines that say why. scripts/fuzz.sh reads them to check that every seed
// loads and to count the corpus inputs that do.
bool g_verdict = false;

void printVerdict(const QByteArray &bytes, bool loaded)
{
    const char *kind = "refused";
    if (loaded) {
        // The loader's own order: whatever parses as JSON was read as JSON.
        JsonObject probe;
        kind = probe.loadMemory(bytes) ? "json" : "xml";
    }
    std::printf("flash file: %s\n", kind);
    std::fflush(stdout);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialise(argc, argv);
    g_verdict = qEnvironmentVariableIsSet("FUZZ_VERDICT");
    MessageHandler::instance()->setShell(g_verdict);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::DeliverPostedEvents afterInput;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromMemory(kFolder, bytes);
    if (g_verdict)
        printVerdict(bytes, !file.isNull());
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
