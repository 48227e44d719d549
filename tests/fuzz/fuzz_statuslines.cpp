// The downloader's status lines, one per line of the input, fed to the parser
// as the outside program's output reaches it. Whatever they say, the progress
// a runner reports stays on its bar (done never above total).
#include "tests/fuzz/fuzzsupport.h"

#include "core/commands/dravoflashcommand.h"
#include "core/engine/flashdevice.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/messagehandler.h"

#include <QObject>

namespace {

struct Harness
{
    QSharedPointer<DravoFlashCommand> command = QSharedPointer<DravoFlashCommand>::create(
        QStringLiteral("/img/ifwi.bin"), QStringLiteral("/img/ifwi_dnx.bin"), QString(), QString(),
        QStringLiteral("0x80000045"), QString(), QString());
    FlashDevicePtr device;
    QSharedPointer<FlashRunner> runner;

    Harness()
    {
        FlashDevice::DeviceProp prop;
        prop.serial = QStringLiteral("R1");
        prop.state = FlashTypes::DNX_FW;
        prop.port = FlashDevice::PortNumber(Q_UINT64_C(0x0200000000002011),
                                            FlashDevice::PortNumber::Usb2_0);
        device = FlashDevicePtr(new FlashDevice(nullptr, prop, 0));
        runner = QSharedPointer<FlashRunner>::create(device, FlashConfigurationPtr());
        runner->setConfigurationProgression(0, 1);
        QObject::connect(runner.data(), &FlashRunner::progressionChanged,
                         [](quint64 done, quint64 total) { FUZZ_CHECK(done <= total); });
    }
};

Harness *harness = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialise(argc, argv);
    MessageHandler::instance()->setShell(false);
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::DeliverPostedEvents afterInput;
    // A fresh record per input, as each download attempt has its own.
    DravoFlashCommand::logHandlerCB record;
    record.command = harness->command.data();
    record.parser = &DravoFlashCommand::logParser;
    record.device = harness->device;
    record.runner = harness->runner;
    const QStringList lines = Fuzz::utf8(data, size).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        DravoFlashCommand::logHandlerString(line, &record);

    // The library's callback takes 8-bit text.
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    bytes.replace('\0', '\n');
    for (QByteArray &line : bytes.split('\n'))
        DravoFlashCommand::logHandler(line.data(), &record);
    return 0;
}
