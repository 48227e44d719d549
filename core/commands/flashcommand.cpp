#include "core/commands/flashcommand.h"

#include "core/engine/flashrunner.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QDebug>
#include <QHash>

#include <array>
#include <mutex>

namespace {

[[maybe_unused]] const int registerFlashCommandPtr =
    qRegisterMetaType<FlashCommandPtr>("FlashCommandPtr");

QString backquoted(QString const &text)
{
    if (text.isNull())
        return text;
    return QLatin1Char('`') + text + QLatin1Char('`');
}

std::string toolKey(QString const &toolId)
{
    // Looked up once per command of every file loaded: an ASCII id (all of
    // them, in practice) is copied without a temporary byte array.
    std::string key;
    key.reserve(std::size_t(toolId.size()));
    for (QChar const c : toolId) {
        if (c.unicode() >= 0x80)
            return toolId.toUtf8().toStdString();
        key.push_back(char(c.unicode()));
    }
    return key;
}

// The caches of sharedArguments and parameterKeysOf hold the lines and lists
// of the last files loaded in their thread; past this many entries they start
// again, so they never grow with what a long session loads.
constexpr qsizetype kMostShared = 1024;

} // namespace

FlashCommand::FactoryTable::FactoryTable(std::map<std::string, Creator> initial)
    : creators(std::move(initial))
{}

FlashCommand::FactoryTable FlashCommand::ms_kFactories{FlashCommand::initFactories()};

FlashCommand::FlashCommand()
    : QObject(nullptr)
{}

FlashCommand::FlashCommand(FlashCommand const &other)
    : QObject(nullptr)
    , m_group(other.m_group)
{}

FlashCommand::~FlashCommand() = default;

QString FlashCommand::getUserFriendlyCommand(FlashDevicePtr const &device,
                                             FlashParameterMap const &parameters) const
{
    return getLogCommand(device, parameters);
}

QString FlashCommand::getDetails(FlashParameterMap const &parameters) const
{
    return getLogCommand(FlashDevicePtr(), parameters);
}

std::set<QString> FlashCommand::getParameterKeys() const
{
    return {};
}

std::shared_ptr<std::set<QString> const> FlashCommand::getSharedParameterKeys() const
{
    return std::make_shared<std::set<QString> const>(getParameterKeys());
}

JsonObject FlashCommand::getJsonBase() const
{
    JsonObject json;
    if (!m_group.isEmpty())
        json.setValue(QStringLiteral("group"), m_group);
    return json;
}

int FlashCommand::execute(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                          FlashParameterMap const &parameters) const
{
    MessageHandler *const log = MessageHandler::instance();
    if (!device) {
        log->logMessage(LOGLEVEL::ERROR, QStringLiteral("Flash failed to start"));
        log->logMessage(LOGLEVEL::TRACE, QStringLiteral("Invalid device pointer"));
        return RESULT_FAILURE;
    }

    const QString logCommand = backquoted(getLogCommand(device, parameters));
    if (!logCommand.isNull())
        log->logMessage(LOGLEVEL::INFO, device,
                        QStringLiteral("Running ") + logCommand + QStringLiteral(" command"));
    const QString commandText = QStringLiteral("Command ") + logCommand;
    const QString friendly = getUserFriendlyCommand(device, parameters);
    if (runner)
        runner->setProgressionInfo(friendly);

    int result = RESULT_FAILURE;
    for (quint64 tryNumber = 1;; ++tryNumber) {
        QString message;
        int outcome = performCommand(runner, device, tryNumber, parameters, message);

        if (!logCommand.isNull() && message.isNull()) {
            switch (outcome) {
            case RESULT_SUCCESS:
                message = commandText + QStringLiteral(" succeed");
                break;
            case RESULT_FAILURE:
            case RESULT_FAILURE_CONTINUE:
            case RESULT_RETRY:
                message = commandText + QStringLiteral(" failed");
                break;
            case RESULT_CANCELLED:
                message = commandText + QStringLiteral(" cancelled by user");
                break;
            default:
                break;
            }
        }

        LOGLEVEL level = LOGLEVEL::INFO;
        switch (outcome) {
        case RESULT_SUCCESS:
            result = RESULT_SUCCESS;
            break;
        case RESULT_FAILURE:
            level = LOGLEVEL::ERROR;
            result = RESULT_FAILURE;
            break;
        case RESULT_FAILURE_CONTINUE:
            level = LOGLEVEL::WARNING;
            result = RESULT_FAILURE_CONTINUE;
            break;
        case RESULT_CANCELLED:
            level = LOGLEVEL::WARNING;
            result = RESULT_CANCELLED;
            break;
        case RESULT_RETRY:
            if (tryNumber == ~quint64(0)) {
                level = LOGLEVEL::ERROR;
                result = RESULT_FAILURE;
                outcome = RESULT_FAILURE;
            } else {
                level = LOGLEVEL::WARNING;
            }
            break;
        default:
            // An unknown answer is no success: the run ends as a failure.
            result = RESULT_FAILURE;
            break;
        }

        if (!message.isNull())
            log->logMessage(level, device, message);
        // Taken after every try, so no reason outlives the try that gave it.
        const QStringList reasons = runner ? runner->takeFailureReasons() : QStringList();
        if (outcome != RESULT_SUCCESS && outcome != RESULT_CANCELLED) {
            for (const QString &reason : reasons)
                log->logMessage(level, device, reason);
        }

        if (outcome != RESULT_RETRY)
            return result;

        if (runner) {
            runner->setProgressionInfo(friendly + QStringLiteral(" (retry)"));
            runner->setCommandProgression(0, 1);
        }
        const QString retryCommand = backquoted(getLogCommand(device, parameters));
        if (!retryCommand.isNull())
            log->logMessage(LOGLEVEL::INFO, device,
                            QStringLiteral("Retrying ") + retryCommand +
                                QStringLiteral(" command"));
    }
}

// --- Factory table ------------------------------------------------------------------

FlashCommandPtr FlashCommand::getCommandFromJson(FlashTypes::TargetPlatform platform,
                                                 JsonObject const &json)
{
    QString tool;
    if (json.getString(QStringLiteral("tool"), tool) != 0) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::ERROR, QStringLiteral("Cannot create command, invalid 'tool' value "));
        return {};
    }
    return getCommandFromJson(platform, json, tool);
}

FlashCommandPtr FlashCommand::getCommandFromJson(FlashTypes::TargetPlatform platform,
                                                 JsonObject const &json, QString const &tool)
{
    MessageHandler *const log = MessageHandler::instance();
    Creator creator = nullptr;
    {
        std::shared_lock<std::shared_mutex> locker(ms_kFactories.lock);
        const auto found = ms_kFactories.creators.find(toolKey(tool));
        if (found != ms_kFactories.creators.end())
            creator = found->second;
    }
    if (!creator) {
        log->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot create command, unknown tool '") +
                                             tool + QLatin1Char('\''));
        return {};
    }

    // Called outside the lock: a creator may take its time, and the table may
    // change meanwhile without harm (the creator is a plain function).
    FlashCommand *const command = creator(platform, json);
    if (!command) {
        log->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot create command with tool \"") +
                                             tool + QLatin1Char('"'));
        return {};
    }
    return FlashCommandPtr(command);
}

bool FlashCommand::addCommandFactory(char const *toolId, Creator creator)
{
    if (!toolId || !creator)
        return false;
    qDebug() << "Adding " << toolId << " tool";
    std::unique_lock<std::shared_mutex> locker(ms_kFactories.lock);
    return ms_kFactories.creators.emplace(std::string(toolId), creator).second;
}

bool FlashCommand::removeCommandFactory(char const *toolId)
{
    if (!toolId)
        return false;
    std::unique_lock<std::shared_mutex> locker(ms_kFactories.lock);
    return ms_kFactories.creators.erase(std::string(toolId)) > 0;
}

bool FlashCommand::hasCommandFactory(char const *toolId)
{
    if (!toolId)
        return false;
    std::shared_lock<std::shared_mutex> locker(ms_kFactories.lock);
    return ms_kFactories.creators.count(std::string(toolId)) > 0;
}

// --- Argument lines ---------------------------------------------------------------------

QStringList FlashCommand::sharedArguments(QString const &line)
{
    // The JSON parser hands a repeated line out as one shared text, so most
    // repeats are found by the text's storage in a small table before the
    // text itself is hashed. An entry keeps its line, so no other text can
    // come to that storage while the entry lives; a text without storage of
    // its own (raw or static data) goes by its characters only.
    struct Recent
    {
        QString line;
        QStringList words;
    };
    constexpr std::size_t kRecent = 64;
    thread_local std::array<Recent, kRecent> recent;
    const bool owned = line.data_ptr().isMutable();
    Recent *const slot =
        owned ? &recent[(quintptr(line.constData()) / sizeof(QString)) % kRecent] : nullptr;
    if (slot && slot->line.constData() == line.constData() && slot->line.size() == line.size())
        return slot->words;

    thread_local QHash<QString, QStringList> split;
    auto found = split.constFind(line);
    if (found == split.cend()) {
        if (split.size() >= kMostShared)
            split.clear();
        found = split.insert(line, Utils::splitArguments(line));
    }
    if (slot)
        *slot = Recent{line, found.value()};
    return found.value();
}

std::set<QString> FlashCommand::parameterKeysOf(QStringList const &arguments)
{
    return *sharedParameterKeysOf(arguments);
}

std::shared_ptr<std::set<QString> const>
FlashCommand::sharedParameterKeysOf(QStringList const &arguments)
{
    // Keyed by the words' storage, which the kept copy of the list holds, so
    // no other list can come to the same place while the entry lives.
    struct Keys
    {
        QStringList arguments;
        std::shared_ptr<std::set<QString> const> keys;
    };
    thread_local QHash<QString const *, Keys> known;
    if (!arguments.isEmpty()) {
        const auto found = known.constFind(arguments.constData());
        if (found != known.cend() && found->arguments.size() == arguments.size())
            return found->keys;
    }
    auto keys = std::make_shared<std::set<QString>>();
    for (QString const &argument : arguments)
        addParameterKeys(argument, *keys);
    if (!arguments.isEmpty()) {
        if (known.size() >= kMostShared)
            known.clear();
        known.insert(arguments.constData(), Keys{arguments, keys});
    }
    return keys;
}

QString FlashCommand::joinArguments(QStringList const &arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString &argument : arguments) {
        // Inside a double-quoted run only a backslash right before a double quote
        // is special; a run of backslashes at the very end would swallow the
        // closing quote, so those go after it, where a backslash is plain text.
        qsizetype end = argument.size();
        while (end > 0 && argument.at(end - 1) == QLatin1Char('\\'))
            --end;
        QString body = argument.left(end);
        body.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        quoted.append(QLatin1Char('"') + body + QLatin1Char('"') + argument.mid(end));
    }
    return quoted.join(QLatin1Char(' '));
}
