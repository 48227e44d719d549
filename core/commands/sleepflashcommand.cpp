/*
 * Builds the pause command from a JSON entry, describes it for the editor and the log, and runs it
 * through the runner's sleep. The number of milliseconds is its whole state. The creator, the
 * editor form and toJson share the key "duration", so a change of that key has to be made in all
 * three.
 */
#include "core/commands/sleepflashcommand.h"

#include "core/engine/flashrunner.h"
#include "core/runtime/messagehandler.h"

SleepFlashCommand::SleepFlashCommand(unsigned long long durationMs)
    : m_duration(durationMs)
{}

FlashCommand *SleepFlashCommand::createSleepCommand(FlashTypes::TargetPlatform,
                                                    JsonObject const &json)
{
    unsigned long long duration = 0;
    // Any answer but 0 means that no usable number was read, and the creator then returns null
    // instead of falling back to a default. A duration of 0 is accepted.
    if (json.getUInt64(QStringLiteral("duration"), duration) != 0) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::DEBUG, QStringLiteral("Invalid or missing `duration` arg in Sleep command"));
        return nullptr;
    }
    return new SleepFlashCommand(duration);
}

JsonObjectList SleepFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObject tool;
    // The hidden field carries the tool id under the same key that toJson writes.
    tool.setValue(QStringLiteral("id"), QStringLiteral("tool"));
    tool.setValue(QStringLiteral("type"), QStringLiteral("hidden"));
    tool.setValue(QStringLiteral("value"), toolId());

    JsonObject duration;
    duration.setValue(QStringLiteral("id"), QStringLiteral("duration"));
    duration.setValue(QStringLiteral("label"), QStringLiteral("Duration"));
    duration.setValue(QStringLiteral("type"), QStringLiteral("spinbox"));
    duration.setValue(QStringLiteral("value"), 25000);
    duration.setValue(QStringLiteral("step"), 1000);
    duration.setValue(QStringLiteral("suffix"), QStringLiteral(" ms"));

    return JsonObjectList{tool, duration};
}

JsonObjectList SleepFlashCommand::getJsonEditorInterface() const
{
    JsonObjectList form = getJsonEditorInterfaceTemplate();
    // The field is looked up by its id, so the template's order may change freely. If it is not
    // found, the form keeps the template's 25000.
    const auto duration = form.findFromField(QStringLiteral("id"), QStringLiteral("duration"));
    if (duration != form.end())
        duration->setValue(QStringLiteral("value"), static_cast<unsigned long long>(m_duration));
    return form;
}

QString SleepFlashCommand::getLogCommand(FlashDevicePtr const &, FlashParameterMap const &) const
{
    // Milliseconds become seconds with at most six significant digits: 1500 gives "1.5", 25000
    // gives "25" and 1234567 gives "1234.57".
    return QStringLiteral("Sleeping for ") + QString::number(double(m_duration) * 0.001, 'g', 6) +
           QStringLiteral(" seconds");
}

JsonObject SleepFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(QStringLiteral("duration"), static_cast<unsigned long long>(m_duration));
    return json;
}

QString SleepFlashCommand::getToolParameters() const
{
    // Text for display, such as "25000 ms". The creator does not parse it; it reads the plain
    // number under "duration".
    return QString::number(m_duration) + QStringLiteral(" ms");
}

FlashCommandPtr SleepFlashCommand::clone() const
{
    return FlashCommandPtr(new SleepFlashCommand(*this));
}

int SleepFlashCommand::performCommand(QSharedPointer<FlashRunner> const &runner,
                                      FlashDevicePtr const &, quint64 tryNumber,
                                      FlashParameterMap const &, QString &) const
{
    // Tries count from 1. A later try fails at once without sleeping again, and so does a call
    // without a runner, as the runner does the waiting.
    if (tryNumber != 1 || !runner)
        return RESULT_FAILURE;
    // The runner's sleep runs against a deadline: a spurious wake-up of its
    // wait only starts another wait for the rest of the time, and only a
    // cancel ends it early.
    switch (runner->sleep(m_duration)) {
    case 0:
        return RESULT_SUCCESS;
    case 1:
        return RESULT_CANCELLED;
    default:
        MessageHandler::instance()->logMessage(
            LOGLEVEL::TRACE, QStringLiteral("Sleep process does not exit with timeout"));
        return RESULT_FAILURE;
    }
}
