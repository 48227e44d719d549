#pragma once

#include "core/commands/shellflashcommand.h"

// A shell command that drives the device through adb: the device is selected
// with "-s SERIAL" over USB and "-s ADDRESS:5555" over Ethernet (a device with
// neither, or without a serial, gets nothing run), and a run fails when adb's
// standard error names a failure or an error, except the report of a file that
// `shell rm` found already gone.
class AdbFlashCommand final : public ShellFlashCommand
{
public:
    AdbFlashCommand(QString tool, QStringList args, unsigned long long timeout,
                    unsigned long long retry, QString description, bool mandatory, bool blockScan);

    static QString toolId() { return QStringLiteral("adb"); }
    static QString toolName() { return QStringLiteral("ADB"); }
    static FlashCommand *createAdbCommand(FlashTypes::TargetPlatform platform,
                                          JsonObject const &json);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    FlashTypes::CommandType getType() const override;
    FlashCommandPtr clone() const override;
    JsonObjectList getJsonEditorInterface() const override;
    bool deviceSpecificParameters(FlashDevicePtr const &device, QStringList &args) const override;
    bool isSuccess(ShellProcess *shellProcess, QString const &program,
                   QStringList const &args) const override;

private:
    AdbFlashCommand(AdbFlashCommand const &other) = default;
};
