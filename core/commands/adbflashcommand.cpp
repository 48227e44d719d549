/*
 * Builds adb commands from JSON entries, aims each run at one device and judges its outcome.
 * createAdbCommand makes a command only when readEntry accepts the entry; before a run,
 * deviceSpecificParameters puts the device selection in front of the arguments or refuses.
 * Afterwards isSuccess asks the base class first and then searches the captured standard error, so
 * it relies on the capture flag set in the constructor.
 */
#include "core/commands/adbflashcommand.h"

#include "core/commands/shellprocess.h"
#include "core/runtime/flashutils.h"

AdbFlashCommand::AdbFlashCommand(QString tool, QStringList args, unsigned long long timeout,
                                 unsigned long long retry, QString description, bool mandatory,
                                 bool blockScan)
    : ShellFlashCommand(std::move(tool), std::move(args), timeout, retry, std::move(description),
                        mandatory, blockScan)
{
    setCaptureFlags(ShellProcess::CaptureStdError);
}

FlashCommand *AdbFlashCommand::createAdbCommand(FlashTypes::TargetPlatform, JsonObject const &json)
{
    static const EntryTexts texts{
        "Invalid args in ADB command",
        "Empty args in ADB command",
        "Missing timeout in ADB command",
        "Missing retry in ADB command",
        "Missing description in ADB command",
        "Empty description in ADB command",
        "Invalid mandatory value in ADB command",
        "Invalid block_scan value in ADB command",
    };
    EntryValues values;
    // A refused entry gives null; the texts above carry the wording for each kind of mistake.
    if (!readEntry(json, texts, values))
        return nullptr;
    return new AdbFlashCommand(toolId(), std::move(values.args), values.timeout, values.retry,
                               std::move(values.description), values.mandatory, values.blockScan);
}

JsonObjectList AdbFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList form = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    const auto tool = form.findFromField(QStringLiteral("id"), QStringLiteral("tool"));
    if (tool != form.end())
        tool->setValue(QStringLiteral("value"), toolId());
    return form;
}

JsonObjectList AdbFlashCommand::getJsonEditorInterface() const
{
    return fillJsonEditorInterface(getJsonEditorInterfaceTemplate());
}

FlashCommandPtr AdbFlashCommand::clone() const
{
    return FlashCommandPtr(new AdbFlashCommand(*this));
}

FlashTypes::CommandType AdbFlashCommand::getType() const
{
    return FlashTypes::CMD_ADB;
}

bool AdbFlashCommand::deviceSpecificParameters(FlashDevicePtr const &device,
                                               QStringList &args) const
{
    if (!device)
        return false;
    const auto type = device->getPort().getConnectionType();
    if (type != FlashDevice::PortNumber::UsbConnection &&
        type != FlashDevice::PortNumber::EthernetConnection)
        return false;
    const QString serial = FlashUtils::adbSerial(device);
    if (serial.isEmpty())
        return false;
    // The selection must stand before the adb subcommand: "shell", "ls" with serial AB12 becomes
    // "-s", "AB12", "shell", "ls".
    args = QStringList{QStringLiteral("-s"), serial} + args;
    return true;
}

bool AdbFlashCommand::isSuccess(ShellProcess *shellProcess, QString const &program,
                                QStringList const &args) const
{
    if (!ShellFlashCommand::isSuccess(shellProcess, program, args))
        return false;
    const QByteArray *error = shellProcess->getStdError();
    if (!error || error->isEmpty())
        return true;
    // Without a zero byte the index is -1 and the whole output counts, otherwise only the part
    // before it. Lower case lets "FAILED" and "Error" match too.
    const qsizetype nul = error->indexOf('\0');
    const QString text = QString::fromLocal8Bit(nul < 0 ? *error : error->left(nul)).toLower();
    if (!text.contains(QLatin1String("failed")) && !text.contains(QLatin1String("error")))
        return true;
    // Removing a file that is already gone is what the step wanted.
    const qsizetype shell = args.indexOf(QStringLiteral("shell"));
    // The bound keeps at() in range when "shell" is the last argument. In "-s", "AB12", "shell",
    // "rm", "/x" the word "shell" is at 2, so "rm" at 3 qualifies.
    if (shell >= 0 && shell + 1 < args.size() && args.at(shell + 1) == QLatin1String("rm"))
        return text.contains(QLatin1String("no such file or directory"));
    return false;
}
