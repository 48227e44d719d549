#pragma once

#include "core/commands/flashcommand.h"

// Shows a message to the operator and lets the operator cancel the flash. The
// flash thread waits for the answer of whoever receives the runner's pop-up
// request (the desktop window); with no receiver (console, production) the
// message is only logged and the command succeeds at once.
class PopupFlashCommand final : public FlashCommand
{
public:
    enum PopupLevel : int { POPUP_INFO = 0, POPUP_WARN = 1, POPUP_QUESTION = 2 };

    PopupFlashCommand(PopupLevel level, QString const &message);

    static QString toolId() { return QStringLiteral("popup"); }
    static QString toolName() { return QStringLiteral("Popup"); }
    static FlashCommand *createPopupCommand(FlashTypes::TargetPlatform platform,
                                            JsonObject const &json);
    static JsonObjectList getJsonEditorInterfaceTemplate();
    // "info", "warn", "question"; null for another level.
    static QString levelName(PopupLevel level);

    QString getUserFriendlyCommand(FlashDevicePtr const &device,
                                   FlashParameterMap const &parameters) const override;
    QString getLogCommand(FlashDevicePtr const &device,
                          FlashParameterMap const &parameters) const override;
    FlashTypes::CommandType getType() const override { return FlashTypes::CMD_POPUP; }
    bool isMandatory() const override { return true; }
    quint64 getTimeout() const override { return NO_TIMEOUT; }
    std::set<QString> getParameterKeys() const override;
    JsonObject toJson() const override;
    QString getToolId() const override { return toolId(); }
    QString getToolParameters() const override;
    FlashCommandPtr clone() const override;
    JsonObjectList getJsonEditorInterface() const override;
    int performCommand(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                       quint64 tryNumber, FlashParameterMap const &parameters,
                       QString &message) const override;

    PopupLevel getLevel() const { return m_level; }
    QString const &getMessage() const { return m_message; }

private:
    PopupFlashCommand(PopupFlashCommand const &other) = default;

    PopupLevel m_level;
    QString m_message;
};
