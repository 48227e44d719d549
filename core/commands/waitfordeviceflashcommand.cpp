/*
 * Holds a flash until the device on a given port reaches a chosen state. The creator turns the
 * state name of a JSON entry into an enum value through the FlashTypes state map, and toJson, the
 * editor form and the tool parameters turn it back into the name. Performing the command does no
 * waiting of its own: it checks what it needs, hands port, state and time-out to the engine's
 * DeviceWaiter and translates the answer into a command result.
 */
#include "core/commands/waitfordeviceflashcommand.h"

#include "core/commands/devicewaiter.h"
#include "core/commands/shellflashcommand.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

namespace {

// An inclusive range test, so it depends on the order of the enum. A state placed outside DNX_FW
// to TOS would be left out of the JSON, the tool parameters and the form's preset value.
bool isKnownState(FlashTypes::State state)
{
    return state >= FlashTypes::DNX_FW && state <= FlashTypes::TOS;
}

} // namespace

WaitForDeviceFlashCommand::WaitForDeviceFlashCommand(FlashTypes::State state,
                                                     unsigned long long timeoutMs,
                                                     QString const &description)
    : m_state(state)
    , m_timeout(timeoutMs)
    , m_description(description)
{}

FlashCommand *WaitForDeviceFlashCommand::createWaitForDeviceCommand(FlashTypes::TargetPlatform,
                                                                    JsonObject const &json)
{
    QString name;
    // The keys "state", "timeout" and "description" are all required. The first one that cannot be
    // read ends the creation with null, and this function logs nothing about it.
    if (json.getString(QStringLiteral("state"), name) != 0)
        return nullptr;
    const auto &states = FlashTypes::getStateMap();
    const auto state = states.find(name);
    // An unknown name refuses the entry rather than choosing some default state, which would make
    // the flash wait for the wrong thing.
    if (state == states.end())
        return nullptr;
    // The same reading as the shell command's: the editor offers -1 as
    // "No timeout" for both.
    quint64 timeout = 0;
    if (ShellFlashCommand::readTimeout(json, QStringLiteral("timeout"), timeout) != 0)
        return nullptr;
    // The description has to be present, but its text is not tested for being empty.
    // getUserFriendlyCommand covers the empty case.
    QString description;
    if (json.getString(QStringLiteral("description"), description) != 0)
        return nullptr;
    return new WaitForDeviceFlashCommand(state->second, timeout, description);
}

JsonObjectList WaitForDeviceFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObject tool;
    tool.setValue(QStringLiteral("id"), QStringLiteral("tool"));
    tool.setValue(QStringLiteral("label"), QStringLiteral("Tool"));
    tool.setValue(QStringLiteral("type"), QStringLiteral("hidden"));
    tool.setValue(QStringLiteral("value"), toolId());

    JsonObject timeout;
    timeout.setValue(QStringLiteral("id"), QStringLiteral("timeout"));
    timeout.setValue(QStringLiteral("label"), QStringLiteral("Timeout"));
    timeout.setValue(QStringLiteral("type"), QStringLiteral("spinbox"));
    // The preset is two minutes, changed in steps of one second. The minimum is -1 rather than 0
    // so that the special "No timeout" value can be chosen.
    timeout.setValue(QStringLiteral("value"), 120000);
    timeout.setValue(QStringLiteral("min"), -1);
    timeout.setValue(QStringLiteral("step"), 1000);
    timeout.setValue(QStringLiteral("suffix"), QStringLiteral(" ms"));
    timeout.setValue(QStringLiteral("specialValue"), QStringLiteral("No timeout"));

    JsonObject description;
    description.setValue(QStringLiteral("id"), QStringLiteral("description"));
    description.setValue(QStringLiteral("label"), QStringLiteral("Description"));
    description.setValue(QStringLiteral("type"), QStringLiteral("text"));
    description.setValue(QStringLiteral("value"), QStringLiteral("Waiting for device"));

    JsonObject state;
    state.setValue(QStringLiteral("id"), QStringLiteral("state"));
    state.setValue(QStringLiteral("label"), QStringLiteral("Device state"));
    state.setValue(QStringLiteral("type"), QStringLiteral("combobox"));
    // The keys are the state names stored in the entry, the values are labels: choosing "Provision
    // OS" stores "pos". A key added here must also be in the FlashTypes state map, or the creator
    // refuses the entry. QVariantMap sorts by key, so it iterates as cos, dnx_fw, dnx_os, mos,
    // pos, ros, tos, whatever the order written here.
    state.setValue(QStringLiteral("allowedValues"),
                   QVariantMap{{QStringLiteral("dnx_fw"), QStringLiteral("DNX FW")},
                               {QStringLiteral("dnx_os"), QStringLiteral("DNX OS")},
                               {QStringLiteral("pos"), QStringLiteral("Provision OS")},
                               {QStringLiteral("tos"), QStringLiteral("Test OS")},
                               {QStringLiteral("mos"), QStringLiteral("Main OS")},
                               {QStringLiteral("cos"), QStringLiteral("Charger OS")},
                               {QStringLiteral("ros"), QStringLiteral("Recovery OS")}});
    // The preset has to be one of the keys above, not a label.
    state.setValue(QStringLiteral("value"), QStringLiteral("pos"));

    return JsonObjectList{tool, timeout, description, state};
}

JsonObjectList WaitForDeviceFlashCommand::getJsonEditorInterface() const
{
    JsonObjectList form = getJsonEditorInterfaceTemplate();
    // The loop takes each field by reference because the values are set in place in this call's
    // own form. Fields that match no branch, such as the hidden tool id, keep the template's
    // value.
    for (JsonObject &field : form) {
        QString id;
        field.getString(QStringLiteral("id"), id);
        if (id == QLatin1String("timeout"))
            field.setValue(QStringLiteral("value"), static_cast<unsigned long long>(m_timeout));
        else if (id == QLatin1String("description"))
            field.setValue(QStringLiteral("value"), m_description);
        else if (id == QLatin1String("state") && isKnownState(m_state))
            field.setValue(QStringLiteral("value"), FlashTypes::getStateName(m_state));
    }
    return form;
}

QString WaitForDeviceFlashCommand::getUserFriendlyCommand(FlashDevicePtr const &device,
                                                          FlashParameterMap const &parameters) const
{
    // The user's own description takes precedence. Without one, the log text is shown, so the step
    // never appears blank.
    return m_description.isEmpty() ? getLogCommand(device, parameters) : m_description;
}

QString WaitForDeviceFlashCommand::getLogCommand(FlashDevicePtr const &device,
                                                 FlashParameterMap const &) const
{
    QString text =
        QStringLiteral("Wait for device with status ") + FlashTypes::getStateName(m_state);
    // Without a device the text just leaves out the port, so it can be made when no device is at
    // hand.
    if (device)
        text += QStringLiteral(" on port ") + device->getPort().toString();
    return text;
}

JsonObject WaitForDeviceFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    // For a state outside the known range the key is omitted. The creator would refuse such an
    // entry, as it requires "state".
    if (isKnownState(m_state))
        json.setValue(QStringLiteral("state"), FlashTypes::getStateName(m_state));
    json.setValue(QStringLiteral("timeout"), static_cast<unsigned long long>(m_timeout));
    json.setValue(QStringLiteral("description"), m_description);
    return json;
}

QString WaitForDeviceFlashCommand::getToolParameters() const
{
    return isKnownState(m_state) ? FlashTypes::getStateName(m_state) : QString();
}

FlashCommandPtr WaitForDeviceFlashCommand::clone() const
{
    return FlashCommandPtr(new WaitForDeviceFlashCommand(*this));
}

int WaitForDeviceFlashCommand::performCommand(QSharedPointer<FlashRunner> const &runner,
                                              FlashDevicePtr const &device, quint64 tryNumber,
                                              FlashParameterMap const &, QString &) const
{
    MessageHandler *const log = MessageHandler::instance();
    // Tries count from 1, and a later try fails at once. A wait that ended without the device is
    // therefore not repeated, and the time-out covers the whole command.
    if (tryNumber != 1) {
        log->logMessage(LOGLEVEL::TRACE, QStringLiteral("Bad try count"));
        return RESULT_FAILURE;
    }
    // The pointer is loaded once into a local, so the null test and the use below see the same
    // value.
    FlashManager *const engine = FMConst::glob_flash_manager.load();
    if (!engine) {
        log->logMessage(LOGLEVEL::TRACE, QStringLiteral("Invalid flash manager"));
        return RESULT_FAILURE;
    }
    DeviceWaiter *const deviceManager = DeviceWaiter::ofEngine(engine);
    if (!deviceManager) {
        log->logMessage(LOGLEVEL::TRACE, QStringLiteral("Invalid device manager"));
        return RESULT_FAILURE;
    }
    // The port to watch comes from the device, so without one there is nothing to wait for. Unlike
    // the checks above, this one fails without a TRACE line.
    if (!device)
        return RESULT_FAILURE;
    // The waiter answers 0 when the wait succeeded and 1 when it was cancelled. Keeping the cancel
    // apart lets the caller tell a stopped flash from a failed step; any other answer counts as
    // failure.
    switch (deviceManager->waitForDevice(runner, device->getPort(), m_state, m_timeout)) {
    case 0:
        return RESULT_SUCCESS;
    case 1:
        return RESULT_CANCELLED;
    default:
        return RESULT_FAILURE;
    }
}
