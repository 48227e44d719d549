/*
 * Runs fastboot as a shell command against one selected device and judges the result from what it
 * prints. A JSON entry is checked by the inherited readEntry and becomes a command whose tool is
 * fixed to toolId(). Before a run, the device selection and then the global options are put in
 * front of the arguments; afterwards isSuccess reads standard error. getvarName skips those same
 * leading options, so the code that adds them and the code that skips them must change together.
 */
#include "core/commands/fastbootflashcommand.h"

#include "core/commands/shellprocess.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"

FastbootFlashCommand::FastbootFlashCommand(QString tool, QStringList args,
                                           unsigned long long timeout, unsigned long long retry,
                                           QString description, bool mandatory, bool blockScan)
    : ShellFlashCommand(std::move(tool), std::move(args), timeout, retry, std::move(description),
                        mandatory, blockScan)
{
    // isSuccess counts a null standard error as failure for everything but a reboot, so this
    // capture must stay on.
    setCaptureFlags(ShellProcess::CaptureStdError);
}

FlashCommand *FastbootFlashCommand::createFastbootCommand(FlashTypes::TargetPlatform,
                                                          JsonObject const &json)
{
    static const EntryTexts texts{
        "Invalid args in Fastboot command",
        "Empty args in Fastboot command",
        "Missing timeout in Fastboot command",
        "Missing retry in Fastboot command",
        "Missing description in Fastboot command",
        "Empty description in Fastboot command",
        "Invalid mandatory value in Fastboot command",
        "Invalid block_scan value in Fastboot command",
    };
    EntryValues values;
    if (!readEntry(json, texts, values))
        return nullptr;
    return new FastbootFlashCommand(toolId(), std::move(values.args), values.timeout, values.retry,
                                    std::move(values.description), values.mandatory,
                                    values.blockScan);
}

JsonObjectList FastbootFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList form = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    const auto tool = form.findFromField(QStringLiteral("id"), QStringLiteral("tool"));
    if (tool != form.end())
        tool->setValue(QStringLiteral("value"), toolId());
    return form;
}

JsonObjectList FastbootFlashCommand::getJsonEditorInterface() const
{
    return fillJsonEditorInterface(getJsonEditorInterfaceTemplate());
}

FlashCommandPtr FastbootFlashCommand::clone() const
{
    // The copy constructor is private, so the copy is made with new here; QSharedPointer::create
    // could not reach it.
    return FlashCommandPtr(new FastbootFlashCommand(*this));
}

FlashTypes::CommandType FastbootFlashCommand::getType() const
{
    const QStringList &arguments = getArguments();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i).toLower();
        if (argument == QLatin1String("loadfw_modem.sh") ||
            argument.contains(QLatin1String("modem_nvm")))
            return FlashTypes::CMD_MODEM;
        // The name must directly follow "flash": {"flash", "radio", "radio.img"} is a modem
        // command, {"flash", "boot", "radio.img"} is not. The bound check covers a trailing
        // "flash".
        if (argument == QLatin1String("flash") && i + 1 < arguments.size() &&
            arguments.at(i + 1).toLower() == QLatin1String("radio"))
            return FlashTypes::CMD_MODEM;
    }
    return FlashTypes::CMD_FASTBOOT;
}

bool FastbootFlashCommand::deviceSpecificParameters(FlashDevicePtr const &device,
                                                    QStringList &args) const
{
    // No serial, or a port fastboot cannot name (the blank-phone device): any
    // run would reach whichever phone fastboot picks.
    const QString serial = FlashUtils::fastbootSerial(device);
    if (serial.isEmpty())
        return false;
    // specificParameters prepends in turn, so its options end up before "-s": with a size of 256,
    // {"reboot"} for serial X1 becomes -S 256M -s X1 reboot.
    args = QStringList{QStringLiteral("-s"), serial} + args;
    return specificParameters(args);
}

bool FastbootFlashCommand::specificParameters(QStringList &args) const
{
    QStringList options = FlashUtils::fastbootVendorOptions();
    // + binds tighter than <<, so the number and its M form a single argument.
    if (FMConst::FORCE_FASTBOOT_SPARSING)
        options << QStringLiteral("-S")
                << QString::number(FMConst::FASTBOOT_SPARSING_SIZE) + QLatin1Char('M');
    if (!options.isEmpty())
        args = options + args;
    return true;
}

bool FastbootFlashCommand::isSuccess(ShellProcess *shellProcess, QString const &program,
                                     QStringList const &args) const
{
    if (!ShellFlashCommand::isSuccess(shellProcess, program, args))
        return false;
    const QByteArray *error = shellProcess->getStdError();
    const QString variable = getvarName(args);
    // Tests isNull, not isEmpty: a bare "getvar" gives an empty but non-null name and must still
    // take this branch, where getvarAnswered refuses it.
    if (!variable.isNull())
        return error && getvarAnswered(variable, *error);
    // Matches a whole argument, so {"reboot", "bootloader"} passes without "OKAY" while
    // "reboot-bootloader" still needs it.
    if (args.contains(QStringLiteral("reboot")))
        return true;
    return error && error->contains("OKAY");
}

QString FastbootFlashCommand::getvarName(QStringList const &args)
{
    qsizetype i = 0;
    // Steps over option and value in pairs: for -S 256M -s X1 getvar product, i goes 0, 2, 4 and
    // "product" is returned. A lone trailing option ends the loop and gives null.
    while (i + 1 < args.size() &&
           (args.at(i) == QLatin1String("-s") || args.at(i) == QLatin1String("-i") ||
            args.at(i) == QLatin1String("-S")))
        i += 2;
    if (i >= args.size() || args.at(i) != QLatin1String("getvar"))
        return QString();
    // "getvar" without a name is fastboot's usage error, which exits with 1;
    // an empty name keeps the rule from reading it as a getvar of nothing.
    return i + 1 < args.size() ? args.at(i + 1) : QStringLiteral("");
}

bool FastbootFlashCommand::getvarAnswered(QString const &name, QByteArray const &stdError)
{
    // fastboot 29.0.6 answers "getvar product" with
    //   product: fakephone
    //   Finished. Total time: 0.000s
    // and a variable the phone does not know, still with exit code 0, with
    //   getvar:nosuchvar                                   FAILED (remote: 'unknown variable')
    // "getvar all" prints "(bootloader) NAME:VALUE" lines, then "all: ".
    if (name.isEmpty() || stdError.contains("FAILED"))
        return false;
    // The colon keeps a longer name from matching: "version" does not accept a
    // "version-bootloader:" line.
    const QByteArray prefix = name.toUtf8() + ':';
    for (const QByteArray &line : stdError.split('\n')) {
        if (line.trimmed().startsWith(prefix))
            return true;
    }
    return false;
}
