/*
 * Declares the flash command whose whole state is one duration in milliseconds, which also serves
 * as its time-out, its JSON value and its tool parameters.
 */
#pragma once

#include "core/commands/flashcommand.h"

// Pauses the flash for a fixed time. Only a cancel of the flash ends the pause
// early; a spurious wake-up of the wait never does.
class SleepFlashCommand final : public FlashCommand
{
public:
    explicit SleepFlashCommand(unsigned long long durationMs);

    // The same id goes into the form, the JSON and getToolId. If it changes, entries saved earlier
    // still carry the old one.
    static QString toolId() { return QStringLiteral("sleep"); }
    static QString toolName() { return QStringLiteral("Sleep"); }
    static FlashCommand *createSleepCommand(FlashTypes::TargetPlatform platform,
                                            JsonObject const &json);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    QString getLogCommand(FlashDevicePtr const &device,
                          FlashParameterMap const &parameters) const override;
    FlashTypes::CommandType getType() const override { return FlashTypes::CMD_SLEEP; }
    bool isMandatory() const override { return true; }
    // The pause is meant to last exactly its duration, so that value doubles as the time-out.
    quint64 getTimeout() const override { return m_duration; }
    JsonObject toJson() const override;
    QString getToolId() const override { return toolId(); }
    QString getToolParameters() const override;
    FlashCommandPtr clone() const override;
    JsonObjectList getJsonEditorInterface() const override;
    int performCommand(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                       quint64 tryNumber, FlashParameterMap const &parameters,
                       QString &message) const override;

    quint64 getDuration() const { return m_duration; }

private:
    // Private, so code outside the class copies a command through clone().
    SleepFlashCommand(SleepFlashCommand const &other) = default;

    // Milliseconds. Set at construction and changed by no member afterwards.
    quint64 m_duration;
};
