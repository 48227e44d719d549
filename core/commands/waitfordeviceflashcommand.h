#pragma once

#include "core/commands/flashcommand.h"

// Waits until the device of the flash shows up in a given mode (after a
// reboot, say), through the engine's device manager (DeviceWaiter). Ends with
// success when the device is there, cancelled when the flash is cancelled, and
// failure on time-out, a stopped scan or a missing engine.
class WaitForDeviceFlashCommand final : public FlashCommand
{
public:
    // `timeoutMs` NO_TIMEOUT waits without limit.
    WaitForDeviceFlashCommand(FlashTypes::State state, unsigned long long timeoutMs,
                              QString const &description);

    static QString toolId() { return QStringLiteral("waitForDevice"); }
    static QString toolName() { return QStringLiteral("Wait for device"); }
    // A "timeout" of -1 (the editor's "No timeout") is read as NO_TIMEOUT.
    static FlashCommand *createWaitForDeviceCommand(FlashTypes::TargetPlatform platform,
                                                    JsonObject const &json);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    QString getUserFriendlyCommand(FlashDevicePtr const &device,
                                   FlashParameterMap const &parameters) const override;
    QString getLogCommand(FlashDevicePtr const &device,
                          FlashParameterMap const &parameters) const override;
    FlashTypes::CommandType getType() const override { return FlashTypes::CMD_DEVICE_ENUMERATION; }
    bool isMandatory() const override { return true; }
    quint64 getTimeout() const override { return m_timeout; }
    JsonObject toJson() const override;
    QString getToolId() const override { return toolId(); }
    QString getToolParameters() const override;
    FlashCommandPtr clone() const override;
    JsonObjectList getJsonEditorInterface() const override;
    int performCommand(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                       quint64 tryNumber, FlashParameterMap const &parameters,
                       QString &message) const override;

    FlashTypes::State getState() const { return m_state; }
    QString const &getDescription() const { return m_description; }

private:
    WaitForDeviceFlashCommand(WaitForDeviceFlashCommand const &other) = default;

    FlashTypes::State m_state;
    quint64 m_timeout;
    QString m_description;
};
