#pragma once

#include "core/commands/shellflashcommand.h"

// A shell command that drives the device through fastboot: the device is
// selected with "-s SERIAL" over USB and "-s tcp:ADDRESS" over Ethernet (a
// device with neither, or without a serial, gets nothing run), the forced
// vendor id ("-i") and sparse size ("-S") options go first when set, and a run
// succeeds only when fastboot reports "OKAY" on standard error (or the
// arguments hold "reboot"). A getvar is judged by its answer instead: fastboot
// never prints "OKAY" for it, and exits with 0 even when the phone refuses.
class FastbootFlashCommand final : public ShellFlashCommand
{
public:
    FastbootFlashCommand(QString tool, QStringList args, unsigned long long timeout,
                         unsigned long long retry, QString description, bool mandatory,
                         bool blockScan);

    static QString toolId() { return QStringLiteral("fastboot"); }
    static QString toolName() { return QStringLiteral("Fastboot"); }
    static FlashCommand *createFastbootCommand(FlashTypes::TargetPlatform platform,
                                               JsonObject const &json);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    // Modem for arguments that flash the modem (loadfw_modem.sh, flash radio,
    // anything naming modem_nvm), else Fastboot.
    FlashTypes::CommandType getType() const override;
    FlashCommandPtr clone() const override;
    JsonObjectList getJsonEditorInterface() const override;
    bool deviceSpecificParameters(FlashDevicePtr const &device, QStringList &args) const override;
    bool specificParameters(QStringList &args) const override;
    bool isSuccess(ShellProcess *shellProcess, QString const &program,
                   QStringList const &args) const override;

    // The variable a run asks for when its first word after the selection
    // options ("-i", "-S", "-s" and their values) is "getvar"; null otherwise.
    static QString getvarName(QStringList const &args);
    // Whether fastboot's standard error answers a getvar of `name`: no
    // "FAILED", and the line "NAME: VALUE" ("all: " for getvar all).
    static bool getvarAnswered(QString const &name, QByteArray const &stdError);

private:
    FastbootFlashCommand(FastbootFlashCommand const &other) = default;
};
