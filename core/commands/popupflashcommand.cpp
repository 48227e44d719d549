/*
 * Turns a flash file's popup entry into a command, writes it back, and shows its message during a
 * flash. createPopupCommand accepts an entry only with a non-empty message and one of the three
 * level texts, and toJson writes the same two keys again. levelName is the one table of those
 * texts, shared by reading, writing, the editor form and the message box. The message is stored
 * with its placeholders unresolved; performCommand resolves them with the runner at hand, logs the
 * text and then asks the operator.
 */
#include "core/commands/popupflashcommand.h"

#include "core/engine/flashrunner.h"
#include "core/runtime/messagehandler.h"

namespace {

// The null result has the factory's return type, so a caller can log and give up in one return
// statement.
FlashCommand *refuse(const char *message)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, QString::fromLatin1(message));
    return nullptr;
}

} // namespace

PopupFlashCommand::PopupFlashCommand(PopupLevel level, QString const &message)
    : m_level(level)
    , m_message(message)
{}

QString PopupFlashCommand::levelName(PopupLevel level)
{
    switch (level) {
    case POPUP_INFO:
        return QStringLiteral("info");
    case POPUP_WARN:
        return QStringLiteral("warn");
    case POPUP_QUESTION:
        return QStringLiteral("question");
    }
    return QString();
}

FlashCommand *PopupFlashCommand::createPopupCommand(FlashTypes::TargetPlatform,
                                                    JsonObject const &json)
{
    QString message;
    // getString answers 1 for a value of the wrong type and 2 for a missing key; with 0 the
    // message has been read.
    switch (json.getString(QStringLiteral("description"), message)) {
    case 1:
        return refuse("Invalid `description` value type in Popup command");
    case 2:
        return refuse("No key `description` in Popup command");
    default:
        break;
    }
    if (message.isEmpty())
        return refuse("Empty 'description' value in Popup command");

    QString type;
    const int answer = json.getString(QStringLiteral("type"), type);
    if (answer == 2)
        return refuse("No key `type` in Popup command");
    // Comparing with levelName keeps the accepted texts equal to those toJson writes. The match is
    // exact, so "Warn" is turned down. A value that is not a string (answer 1) skips each
    // comparison and ends at the same refusal as an unknown text.
    for (PopupLevel level : {POPUP_INFO, POPUP_WARN, POPUP_QUESTION}) {
        if (answer == 0 && type == levelName(level))
            return new PopupFlashCommand(level, message);
    }
    return refuse("Invalid `type` value type in Popup command");
}

// The ids must stay equal to the keys createPopupCommand reads, and the keys of allowedValues
// equal to levelName's texts, or an edited entry would be refused.
JsonObjectList PopupFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObject tool;
    tool.setValue(QStringLiteral("id"), QStringLiteral("tool"));
    tool.setValue(QStringLiteral("type"), QStringLiteral("hidden"));
    tool.setValue(QStringLiteral("value"), toolId());

    JsonObject description;
    description.setValue(QStringLiteral("id"), QStringLiteral("description"));
    description.setValue(QStringLiteral("label"), QStringLiteral("Description"));
    description.setValue(QStringLiteral("type"), QStringLiteral("text"));
    description.setValue(QStringLiteral("value"), QStringLiteral("Add a message here"));

    JsonObject type;
    type.setValue(QStringLiteral("id"), QStringLiteral("type"));
    type.setValue(QStringLiteral("label"), QStringLiteral("Type"));
    type.setValue(QStringLiteral("type"), QStringLiteral("combobox"));
    type.setValue(QStringLiteral("allowedValues"),
                  QVariantMap{{QStringLiteral("info"), QStringLiteral("Information")},
                              {QStringLiteral("warn"), QStringLiteral("Warning")},
                              {QStringLiteral("question"), QStringLiteral("Question")}});
    type.setValue(QStringLiteral("value"), QStringLiteral("info"));

    return JsonObjectList{tool, description, type};
}

// Starts from the template and overwrites the values found by id. A level without a name keeps the
// template's "info".
JsonObjectList PopupFlashCommand::getJsonEditorInterface() const
{
    JsonObjectList form = getJsonEditorInterfaceTemplate();
    for (JsonObject &field : form) {
        QString id;
        field.getString(QStringLiteral("id"), id);
        if (id == QLatin1String("description"))
            field.setValue(QStringLiteral("value"), m_message);
        else if (id == QLatin1String("type") && !levelName(m_level).isNull())
            field.setValue(QStringLiteral("value"), levelName(m_level));
    }
    return form;
}

QString PopupFlashCommand::getUserFriendlyCommand(FlashDevicePtr const &device,
                                                  FlashParameterMap const &parameters) const
{
    // Without a runner, parameters give their plain getValue instead of prepareValue, so
    // describing the command prepares nothing.
    return replaceParameters(device, m_message, parameters, QSharedPointer<FlashRunner>());
}

// The message is shown as stored, so a "${port}" in it stays visible as a placeholder.
QString PopupFlashCommand::getLogCommand(FlashDevicePtr const &, FlashParameterMap const &) const
{
    switch (m_level) {
    case POPUP_INFO:
        return QStringLiteral("Info message: ") + m_message;
    case POPUP_WARN:
        return QStringLiteral("Warning message: ") + m_message;
    case POPUP_QUESTION:
        return QStringLiteral("Question: ") + m_message;
    }
    return QString();
}

std::set<QString> PopupFlashCommand::getParameterKeys() const
{
    std::set<QString> keys;
    addParameterKeys(m_message, keys);
    return keys;
}

JsonObject PopupFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(QStringLiteral("description"), m_message);
    const QString type = levelName(m_level);
    if (!type.isNull())
        json.setValue(QStringLiteral("type"), type);
    return json;
}

QString PopupFlashCommand::getToolParameters() const
{
    switch (m_level) {
    case POPUP_INFO:
        return QStringLiteral("Information: ") + m_message;
    case POPUP_WARN:
        return QStringLiteral("Warning: ") + m_message;
    case POPUP_QUESTION:
        return QStringLiteral("Question: ") + m_message;
    }
    return QStringLiteral("Unknown popup type");
}

FlashCommandPtr PopupFlashCommand::clone() const
{
    return FlashCommandPtr(new PopupFlashCommand(*this));
}

int PopupFlashCommand::performCommand(QSharedPointer<FlashRunner> const &runner,
                                      FlashDevicePtr const &device, quint64 tryNumber,
                                      FlashParameterMap const &parameters, QString &) const
{
    // The operator is asked once: a second try fails at once instead of showing the box again.
    if (tryNumber != 1)
        return RESULT_FAILURE;
    const QString level = levelName(m_level);
    const QString text = replaceParameters(device, m_message, parameters, runner);
    // Only a warning raises the log level; a question is logged as INFO like an information.
    MessageHandler::instance()->logMessage(
        m_level == POPUP_WARN ? LOGLEVEL::WARNING : LOGLEVEL::INFO, text);
    // Stays false when nothing receives the request (console, production).
    bool cancel = false;
    // The receiver must write its answer before this call returns, because cancel is a local
    // variable and is read on the next line.
    if (runner)
        runner->sendDisplayMessageBoxSignal(level, text, &cancel);
    return cancel ? RESULT_CANCELLED : RESULT_SUCCESS;
}
