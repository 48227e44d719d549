// The JSON flash file format, versions "2.0" and "2.1": the reader
// (FlashFileManager::loaderV2p0) and the writer (FlashFileManager::toJson).
//
// Flash files come from outside: the reader checks every value before it uses
// it, refuses the file at the first problem with one ERROR line and the piece
// of the file it is about (flashfilecontext.h), and keeps nothing of a refused
// file. Its work is linear in the size of the file: each configuration stores
// only the commands it runs.

#include "core/flashfile/flashfilecontext.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/messagehandler.h"
#include "json/jsonfields.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace {

bool parameterType(QString const &text, FlashTypes::FlashParameterType &type)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("file"))
        type = FlashTypes::PARAM_FILE;
    else if (lower == QLatin1String("temporary_file"))
        type = FlashTypes::PARAM_TEMPORARY_FILE;
    else if (lower == QLatin1String("string"))
        type = FlashTypes::PARAM_STRING;
    else
        return false;
    return true;
}

QString parameterTypeName(FlashTypes::FlashParameterType type)
{
    switch (type) {
    case FlashTypes::PARAM_TEMPORARY_FILE:
        return QStringLiteral("temporary_file");
    case FlashTypes::PARAM_STRING:
        return QStringLiteral("string");
    case FlashTypes::PARAM_FILE:
    default:
        return QStringLiteral("file");
    }
}

QString platformName(FlashTypes::TargetPlatform platform)
{
    for (auto const &entry : FlashTypes::getPlatformMap()) {
        if (entry.second == platform)
            return entry.first;
    }
    return QStringLiteral("android");
}

// The value object a configuration uses for one option of a parameter. A file
// path is made absolute against the flash file's folder.
QSharedPointer<FlashParameter> makeValue(FlashTypes::FlashParameterType type, QString const &folder,
                                         FlashTypes::FlashParameterOption const &option)
{
    // create(): the object and its reference count in one block.
    switch (type) {
    case FlashTypes::PARAM_TEMPORARY_FILE:
        return QSharedPointer<FlashParameterTemporaryFile>::create(option.id, option.value,
                                                                   option.description);
    case FlashTypes::PARAM_STRING:
        return QSharedPointer<FlashParameterString>::create(option.id, option.value,
                                                            option.description);
    case FlashTypes::PARAM_FILE:
    default:
        return QSharedPointer<FlashParameterFile>::create(option.id, folder, option.value,
                                                          option.description);
    }
}

// A required, non-empty text; the two messages are those of a missing or
// non-text value and of an empty one.
enum class TextCheck { Ok, Invalid, Empty };

TextCheck requiredText(JsonObject const &object, QString const &name, QString &value)
{
    if (object.getString(name, value) != 0)
        return TextCheck::Invalid;
    return value.isEmpty() ? TextCheck::Empty : TextCheck::Ok;
}

// A frame key of a command entry ("restrict", "group"): absent, read, or of a
// kind the reader refuses. A present value that is null (JSON null, a null
// text) counts as absent.
enum class FrameKey { Absent, Read, Invalid };

// The frame keys of a command entry, found in one walk through its members.
enum FrameField { kGroupField, kRestrictField, kToolField };

JsonFields frameOf(QVariantMap const &entry)
{
    return JsonFields(entry, {u"group", u"restrict", u"tool"});
}

// "restrict" read as a list of texts by the library's rules (a single text, a
// list holding numbers, ...).
FrameKey readRestrictionByRules(JsonFields const &frame, QStringList &ids)
{
    switch (frame.getStringList(kRestrictField, ids)) {
    case 0:
        // A null text converts to a list of one null text.
        if (ids.size() == 1 && ids.first().isNull() && frame.hasNullValue(kRestrictField) == 0)
            break;
        return FrameKey::Read;
    case 1:
        if (frame.hasNullValue(kRestrictField) == 0)
            break;
        return FrameKey::Invalid;
    default:
        break;
    }
    ids.clear();
    return FrameKey::Absent;
}

FrameKey readGroup(JsonFields const &frame, QString &id)
{
    switch (frame.getString(kGroupField, id)) {
    case 0:
        return FrameKey::Read; // a null text reads as the empty id: no group either way
    case 1:
        return frame.hasNullValue(kGroupField) == 0 ? FrameKey::Absent : FrameKey::Invalid;
    default:
        return FrameKey::Absent;
    }
}

// Logs a refusal and answers false, for the helpers that report success as bool.
template<typename Context>
bool refuse(QString const &message, Context const &context)
{
    logErrorWithContext(message, context);
    return false;
}

// The option key under which the JSON reader finds a configuration's value of
// a parameter with options: the value's id when it is one of the keys.
// Otherwise the option holding the same value (and description, if one does):
// a legacy FRU configuration keeps its bare value as id, where the options are
// keyed "FRU_" + value.
QString optionKeyOf(FlashTypes::FlashParameterData const &definition, FlashParameter const &value)
{
    if (definition.options.contains(value.getValueId()))
        return value.getValueId();
    QString sameValue;
    for (auto it = definition.options.cbegin(); it != definition.options.cend(); ++it) {
        if (it->value != value.getValue())
            continue;
        if (it->description == value.getDescription())
            return it.key();
        if (sameValue.isNull())
            sameValue = it.key();
    }
    return sameValue.isNull() ? value.getValueId() : sameValue;
}

// The restriction of one element of "commands".
struct Restriction
{
    FrameKey state = FrameKey::Absent;
    QVariantList ids; // texts only
};

QString const &textAt(QVariantList const &texts, qsizetype i)
{
    return *static_cast<QString const *>(texts.at(i).constData());
}

bool isText(QVariant const &value)
{
    return value.typeId() == QMetaType::QString;
}

// A JSON array of texts, as nearly every restriction is, is taken as it
// stands; anything else is read as a list of texts by the library's rules.
Restriction readRestriction(JsonFields const &frame)
{
    Restriction read;
    const QVariant *const restriction = frame.value(kRestrictField);
    if (!restriction || !restriction->isValid())
        return read;
    if (restriction->typeId() == QMetaType::QVariantList) {
        const QVariantList &list = *static_cast<QVariantList const *>(restriction->constData());
        if (std::all_of(list.cbegin(), list.cend(), isText)) {
            read.state = FrameKey::Read;
            read.ids = list;
            return read;
        }
    }
    QStringList ids;
    read.state = readRestrictionByRules(frame, ids);
    for (QString const &id : std::as_const(ids))
        read.ids.append(id);
    return read;
}

// The slots an entry's command fills, for the bound on the configurations'
// memory: every configuration without a restriction, one per listed id
// otherwise (a restriction that is no list counts nothing here; the command
// loop refuses it).
struct SlotCount
{
    quint64 count = 0;
    bool restricted = false;
};

SlotCount slotsOf(JsonFields const &frame, quint64 configurations)
{
    const QVariant *const restriction = frame.value(kRestrictField);
    if (!restriction || !restriction->isValid())
        return {configurations, false};
    if (restriction->typeId() != QMetaType::QVariantList)
        return {0, true};
    return {quint64(static_cast<QVariantList const *>(restriction->constData())->size()), true};
}

// The frame keys of one element of "commands", as the first look at the
// elements found them (null: missing). Kept only for elements that are maps
// themselves, which the frame points into; others are read again.
struct FoundFrame
{
    bool kept = false;
    QVariant const *group = nullptr;
    QVariant const *restriction = nullptr;
    QVariant const *tool = nullptr;
};

// The content of an element of "commands" when it is an object by the
// library's rules (held in `converted` when the element is no map itself),
// else null.
QVariantMap const *entryOf(QVariant const &element, JsonObject &converted)
{
    if (element.typeId() == QMetaType::QVariantMap)
        return static_cast<QVariantMap const *>(element.constData());
    if (!converted.setContent(element))
        return nullptr;
    return &converted.toQVariantMap();
}

struct ParsedParameters
{
    std::map<QString, FlashTypes::FlashParameterData> definitions;
    // Single-value and single-option parameters: one value object, shared by
    // every configuration.
    FlashParameterMap fixedValues;
    // Ids defined with "options": the only ones a configuration may name.
    std::set<QString> withOptions;
};

bool readParameter(QString const &folder, QString const &id, QVariant const &value,
                   ParsedParameters &parsed)
{
    JsonObject parameter;
    if (!parameter.setContent(value))
        return refuse(QStringLiteral("Invalid value for parameters"), value);

    QString typeText;
    FlashTypes::FlashParameterType type = FlashTypes::PARAM_FILE;
    if (parameter.getString(QStringLiteral("type"), typeText) != 0 ||
        !parameterType(typeText, type))
        return refuse(QStringLiteral("Invalid value for type"), parameter);

    QString name;
    if (parameter.getString(QStringLiteral("name"), name) != 0)
        return refuse(QStringLiteral("Missing value for name"), parameter);
    if (name.isEmpty())
        return refuse(QStringLiteral("Invalid value for name"), parameter);

    QMap<QString, FlashTypes::FlashParameterOption> options;
    if (parameter.hasValue(QStringLiteral("value")) == 0) {
        QString text;
        if (parameter.getString(QStringLiteral("value"), text) != 0)
            return refuse(QStringLiteral("Internal load error (9)"), parameter);
        if (text.isEmpty())
            return refuse(QStringLiteral("Invalid value for value"), parameter);
        if (parameter.hasValue(QStringLiteral("options")) == 0)
            return refuse(QStringLiteral("options and value are mutually exclusive"), parameter);
        QString description;
        if (requiredText(parameter, QStringLiteral("description"), description) != TextCheck::Ok)
            return refuse(QStringLiteral("Invalid value for description"), parameter);
        options.insert(QString(), FlashTypes::FlashParameterOption{QString(), text, description});
    } else {
        JsonObject optionsJson;
        const int found = parameter.getObject(QStringLiteral("options"), optionsJson);
        if (found == 1)
            return refuse(QStringLiteral("Invalid value for options"), parameter);
        if (found == 2)
            return refuse(QStringLiteral("Missing options and value in a parameter"), parameter);
        if (optionsJson.empty())
            return refuse(QStringLiteral("Missing values in options"), parameter);
        const QVariantMap &entries = optionsJson.toQVariantMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            JsonObject option;
            if (!option.setContent(it.value()))
                return refuse(QStringLiteral("Invalid value for options"), JsonObject());
            QString text;
            if (requiredText(option, QStringLiteral("value"), text) != TextCheck::Ok)
                return refuse(QStringLiteral("Invalid value for value"), option);
            QString description;
            if (requiredText(option, QStringLiteral("description"), description) != TextCheck::Ok)
                return refuse(QStringLiteral("Invalid value for description"), option);
            options.insert(it.key(), FlashTypes::FlashParameterOption{it.key(), text, description});
        }
        parsed.withOptions.insert(id);
    }

    if (options.size() == 1)
        parsed.fixedValues[id] = makeValue(type, folder, options.first());

    FlashTypes::FlashParameterData definition(type, id, name, options);
    if (type == FlashTypes::PARAM_FILE)
        definition = definition.applyDirectoryName(folder);
    parsed.definitions[id] = definition;
    return true;
}

} // namespace

QSharedPointer<FlashFileManager>
FlashFileManager::loaderV2p0(QString const &folder, JsonObject const &root, QString const &version)
{
    Q_UNUSED(version)
    MessageHandler *const log = MessageHandler::instance();

    // 1. to 7.: the frame.
    JsonObject flash;
    switch (root.getObject(QStringLiteral("flash"), flash)) {
    case 1:
        return logErrorWithContext(QStringLiteral("Invalid value for flash"), root);
    case 2:
        return logErrorWithContext(QStringLiteral("flash key not found"), root);
    default:
        break;
    }

    QMap<QString, QVariant> buildProperties;
    if (root.hasValue(QStringLiteral("build_info")) == 0) {
        JsonObject buildInfo;
        if (root.getObject(QStringLiteral("build_info"), buildInfo) != 0)
            return logErrorWithContext(QStringLiteral("Invalid value for build_info"), root);
        buildProperties = buildInfo.toQVariantMap();
    }

    QString platformText;
    const int platformFound = flash.getString(QStringLiteral("osplatform"), platformText);
    if (platformFound == 2)
        return logErrorWithContext(QStringLiteral("osplatform key not found"), flash);
    const auto platform = FlashTypes::getPlatformMap().find(platformText);
    if (platformFound != 0 || platform == FlashTypes::getPlatformMap().end())
        return logErrorWithContext(QStringLiteral("Invalid value for osplatform"), flash);

    JsonObject parametersJson;
    const int parametersFound = flash.getObject(QStringLiteral("parameters"), parametersJson);
    if (parametersFound == 1)
        return logErrorWithContext(QStringLiteral("Invalid value for parameters"), flash);
    if (parametersFound == 2)
        log->logMessage(LOGLEVEL::DEBUG, QStringLiteral("parameters key not found"));

    JsonObject groupsJson;
    const int groupsFound = flash.getObject(QStringLiteral("groups"), groupsJson);
    if (groupsFound == 1)
        return logErrorWithContext(QStringLiteral("Invalid value for groups"), flash);
    if (groupsFound == 2)
        log->logMessage(LOGLEVEL::DEBUG, QStringLiteral("groups key not found"));

    JsonObject configurationsJson;
    switch (flash.getObject(QStringLiteral("configurations"), configurationsJson)) {
    case 1:
        return logErrorWithContext(QStringLiteral("Invalid value for configurations"), flash);
    case 2:
        return logErrorWithContext(QStringLiteral("configurations key not found"), flash);
    default:
        break;
    }
    if (configurationsJson.empty())
        return logErrorWithContext(QStringLiteral("No configuration found"), flash);

    // The entries are read where they stand in the parsed tree, each taken
    // as an object only while it is looked at: no copy of the tree and no list
    // of objects, which would hold one block per command and release them all
    // at the end. This first look only checks their kind and counts the slots
    // their restrictions fill; the command loop reads them.
    const quint64 configurationCount = quint64(configurationsJson.toQVariantMap().size());
    QVariantList commandsJson;
    switch (flash.getList(QStringLiteral("commands"), commandsJson)) {
    case 1:
        return logErrorWithContext(QStringLiteral("Invalid value for commands"), flash);
    case 2:
        return logErrorWithContext(QStringLiteral("commands key not found"), flash);
    default:
        break;
    }
    quint64 slotsToFill = 0;
    quint64 restrictedSlots = 0; // of those, the slots of commands with a restriction
    std::vector<FoundFrame> frames(std::size_t(commandsJson.size()));
    for (qsizetype i = 0; i < commandsJson.size(); ++i) {
        QVariant const &element = commandsJson.at(i);
        JsonObject converted;
        QVariantMap const *const entry = entryOf(element, converted);
        if (!entry)
            return logErrorWithContext(QStringLiteral("Invalid value for commands"), flash);
        const JsonFields frame = frameOf(*entry);
        const SlotCount filled = slotsOf(frame, configurationCount);
        slotsToFill += filled.count;
        if (filled.restricted)
            restrictedSlots += filled.count;
        if (entry != &converted.toQVariantMap())
            frames[std::size_t(i)] =
                FoundFrame{true, frame.value(kGroupField), frame.value(kRestrictField),
                           frame.value(kToolField)};
    }

    // 8. Groups.
    std::map<QString, QSharedPointer<FlashGroup>> groups;
    const QVariantMap &groupEntries = groupsJson.toQVariantMap();
    for (auto it = groupEntries.cbegin(); it != groupEntries.cend(); ++it) {
        JsonObject group;
        if (!group.setContent(it.value()))
            return logErrorWithContext(QStringLiteral("Invalid value for groups"), it.value());
        QString name;
        switch (requiredText(group, QStringLiteral("name"), name)) {
        case TextCheck::Invalid:
            return logErrorWithContext(QStringLiteral("Invalid value for name"), group);
        case TextCheck::Empty:
            return logErrorWithContext(QStringLiteral("Empty value for name"), group);
        case TextCheck::Ok:
            break;
        }
        QString description;
        switch (requiredText(group, QStringLiteral("description"), description)) {
        case TextCheck::Invalid:
            return logErrorWithContext(QStringLiteral("Invalid value for description"), group);
        case TextCheck::Empty:
            return logErrorWithContext(QStringLiteral("Empty value for description"), group);
        case TextCheck::Ok:
            break;
        }
        groups.emplace(it.key(),
                       QSharedPointer<FlashGroup>(new FlashGroup(it.key(), name, description)));
    }

    // 9. Parameter definitions.
    ParsedParameters parameters;
    const QVariantMap &parameterEntries = parametersJson.toQVariantMap();
    for (auto it = parameterEntries.cbegin(); it != parameterEntries.cend(); ++it) {
        if (!readParameter(folder, it.key(), it.value(), parameters))
            return {};
    }

    // 10. Configurations, in id order. Most values are shared by every
    // configuration; each is judged once.
    FlashParameterErrors valueErrors;
    std::map<QString, FlashConfigurationPtr> configurations;
    FlashConfigurationPtr defaultConfiguration;
    const QVariantMap &configurationEntries = configurationsJson.toQVariantMap();
    const QString tooManyValues = configurationEntriesError(
        configurationCount, parameters.fixedValues.size(), QLatin1String("parameters"),
        configurationCount * parameters.fixedValues.size());
    if (!tooManyValues.isNull())
        return logErrorWithContext(tooManyValues, QVariant());
    const QString tooManySlots = configurationEntriesError(configurationCount, commandsJson.size(),
                                                           QLatin1String("commands"), slotsToFill);
    if (!tooManySlots.isNull())
        return logErrorWithContext(tooManySlots, QVariant());
    for (auto it = configurationEntries.cbegin(); it != configurationEntries.cend(); ++it) {
        const QString &id = it.key();
        JsonObject configuration;
        if (!configuration.setContent(it.value()))
            return logErrorWithContext(QStringLiteral("Invalid value for configurations"),
                                       it.value());

        QString name;
        if (configuration.getString(QStringLiteral("name"), name) != 0)
            return logErrorWithContext(QStringLiteral("Invalid value for name"), configuration);
        QString description;
        if (configuration.hasValue(QStringLiteral("description")) == 0 &&
            configuration.getString(QStringLiteral("description"), description) != 0)
            return logErrorWithContext(QStringLiteral("Invalid value for description"),
                                       configuration);
        QString brief;
        if (configuration.hasValue(QStringLiteral("brief")) == 0 &&
            configuration.getString(QStringLiteral("brief"), brief) != 0)
            return logErrorWithContext(QStringLiteral("Invalid value for brief"), configuration);

        QString stateText;
        const int stateFound = configuration.getString(QStringLiteral("startState"), stateText);
        if (stateFound == 2)
            return logErrorWithContext(QStringLiteral("Start state not found in configuration"),
                                       configuration);
        const auto state = FlashTypes::getStateMap().find(stateText);
        if (stateFound != 0 || state == FlashTypes::getStateMap().end())
            return logErrorWithContext(
                QStringLiteral("Invalid start state value value in configuration"), configuration);

        bool isDefault = false;
        if (configuration.hasValue(QStringLiteral("default")) == 0 &&
            configuration.getBoolean(QStringLiteral("default"), isDefault) != 0)
            return logErrorWithContext(QStringLiteral("Invalid value for default"), configuration);
        if (isDefault && defaultConfiguration)
            return logErrorWithContext(QStringLiteral("Too many default configurations"),
                                       configurationsJson);

        FlashParameterMap values = parameters.fixedValues;
        JsonObject chosen;
        const int chosenFound = configuration.getObject(QStringLiteral("parameters"), chosen);
        if (chosenFound == 1)
            return logErrorWithContext(QStringLiteral("Invalid value for parameters"),
                                       configuration);
        const QVariantMap &chosenEntries = chosen.toQVariantMap();
        for (auto choice = chosenEntries.cbegin(); choice != chosenEntries.cend(); ++choice) {
            const QString &parameterId = choice.key();
            if (!parameters.withOptions.count(parameterId))
                return logErrorWithContext(QStringLiteral("Invalid parameter key ") + parameterId,
                                           chosen);
            QString optionKey;
            if (chosen.getString(parameterId, optionKey) != 0)
                optionKey = choice.value().toString();
            FlashTypes::FlashParameterData const &definition =
                parameters.definitions.at(parameterId);
            const auto option = definition.options.constFind(optionKey);
            if (option == definition.options.cend())
                return logErrorWithContext(QStringLiteral("Invalid parameter value '") + optionKey +
                                               QStringLiteral("' for ") + parameterId,
                                           chosen);
            if (!values.count(parameterId))
                values[parameterId] = makeValue(definition.type, folder, option.value());
        }
        for (auto const &value : values) {
            const QString &error = valueErrors.errorOf(*value.second);
            if (!error.isNull())
                return logErrorWithContext(QStringLiteral("Invalid parameter ") + value.first +
                                               QStringLiteral(" : ") + error,
                                           configuration);
        }

        FlashConfigurationPtr built(
            new FlashConfiguration(state->second, id, name, description, brief));
        built->setParameters(std::move(values));

        JsonObject groupsState;
        if (configuration.getObject(QStringLiteral("groupsState"), groupsState) == 1)
            return logErrorWithContext(QStringLiteral("Invalid value for groupsState"),
                                       configuration);
        const QVariantMap &stateEntries = groupsState.toQVariantMap();
        for (auto entry = stateEntries.cbegin(); entry != stateEntries.cend(); ++entry) {
            const auto group = groups.find(entry.key());
            if (group == groups.end())
                return logErrorWithContext(QStringLiteral("Invalid group key ") + entry.key(),
                                           groupsState);
            if (!entry.value().canConvert<bool>())
                return logErrorWithContext(QStringLiteral("Invalid group value ") + entry.key(),
                                           groupsState);
            built->attachGroup(group->second, entry.value().toBool());
        }

        configurations.emplace_hint(configurations.end(), id, built);
        if (isDefault)
            defaultConfiguration = built;
    }

    // 11. The default configuration starts from its group defaults.
    if (!defaultConfiguration)
        defaultConfiguration = configurations.begin()->second;
    defaultConfiguration->restoreGroupsStates();

    // 12. Commands, in array order. The slots are gathered first and handed
    // to each configuration in one go at the end, at their final size: the
    // commands every configuration runs by their index, the others as
    // (configuration, index) pairs.
    std::vector<FlashConfiguration *> ordered;
    QHash<QString, unsigned int> position;
    position.reserve(qsizetype(configurations.size()));
    ordered.reserve(configurations.size());
    for (auto const &entry : configurations) {
        position.insert(entry.first, unsigned(ordered.size()));
        ordered.push_back(entry.second.data());
    }
    // Consecutive commands mostly name the same configuration, in the same
    // text (the parser shares repeated texts): the last one is tried before
    // the table. The kept copy holds the text's storage, so no other text can
    // come to it meanwhile.
    QString lastId;
    unsigned int lastPosition = 0;
    const auto positionOf = [&](QString const &id) -> unsigned int const * {
        if (id.data_ptr().isMutable() && id.constData() == lastId.constData() &&
            id.size() == lastId.size())
            return &lastPosition;
        const auto found = position.constFind(id);
        if (found == position.cend())
            return nullptr;
        lastId = id;
        lastPosition = found.value();
        return &lastPosition;
    };
    std::vector<unsigned int> runByAll;
    std::vector<std::pair<unsigned int, unsigned int>> runBySome;
    runBySome.reserve(std::size_t(restrictedSlots)); // within the bound checked above
    std::vector<FlashCommandPtr> commands;
    commands.reserve(std::size_t(commandsJson.size()));

    for (qsizetype at = 0; at < commandsJson.size(); ++at) {
        const JsonObject entry = JsonObject::fromQVariant(commandsJson.at(at));
        FoundFrame const &found = frames[std::size_t(at)];
        const JsonFields frame = found.kept
                                     ? JsonFields({found.group, found.restriction, found.tool})
                                     : frameOf(entry.toQVariantMap());
        const Restriction restriction = readRestriction(frame);
        QVariantList const &restrictTo = restriction.ids;
        bool restricted = false;
        switch (restriction.state) {
        case FrameKey::Invalid:
            return logErrorWithContext(QStringLiteral("Invalid value for restrict"), entry);
        case FrameKey::Read:
            if (restrictTo.isEmpty())
                continue; // run by no configuration: not part of the file
            restricted = true;
            break;
        case FrameKey::Absent:
            break;
        }

        QString groupId;
        if (readGroup(frame, groupId) == FrameKey::Invalid)
            return logErrorWithContext(QStringLiteral("Invalid value for group"), entry);
        FlashGroup *group = nullptr;
        if (!groupId.isEmpty()) {
            const auto found = groups.find(groupId);
            if (found == groups.end())
                return logErrorWithContext(QStringLiteral("Group Id not defined ") + groupId,
                                           entry);
            group = found->second.data();
        }

        QString tool;
        switch (frame.getString(kToolField, tool)) {
        case 1:
            return logErrorWithContext(QStringLiteral("Invalid tool value in command"), entry);
        case 2:
            return logErrorWithContext(QStringLiteral("No tool set in command"), entry);
        default:
            break;
        }

        FlashCommandPtr command = FlashCommand::getCommandFromJson(platform->second, entry, tool);
        if (!command)
            return logErrorWithContext(
                QStringLiteral("Tool ") + tool +
                    QStringLiteral(" not found or invalid tool configuration"),
                entry);

        const unsigned int index = unsigned(commands.size());
        if (!restricted) {
            runByAll.push_back(index);
        } else if (const unsigned int *const single =
                       restrictTo.size() == 1 ? positionOf(textAt(restrictTo, 0)) : nullptr) {
            runBySome.emplace_back(*single, index);
        } else {
            std::set<QString> ids;
            for (qsizetype i = 0; i < restrictTo.size(); ++i)
                ids.insert(textAt(restrictTo, i));
            std::vector<QString> unknown;
            for (QString const &id : ids) {
                const auto found = position.constFind(id);
                if (found == position.cend())
                    unknown.push_back(id);
                else
                    runBySome.emplace_back(found.value(), index);
            }
            if (!unknown.empty()) {
                for (QString const &id : unknown)
                    logErrorWithContext(QStringLiteral("No configuration found with ") + id +
                                            QStringLiteral(" key"),
                                        entry);
                return {};
            }
        }

        if (group) {
            group->addCommand(command);
            command->setGroup(groupId);
        }
        commands.push_back(std::move(command));
    }

    // Each configuration's slots in index order: the pairs sorted by
    // configuration (stable, so by index within one), merged with the
    // commands every configuration runs.
    std::vector<std::size_t> firstOf(ordered.size() + 1, 0);
    for (auto const &slot : runBySome)
        ++firstOf[slot.first + 1];
    for (std::size_t i = 1; i < firstOf.size(); ++i)
        firstOf[i] += firstOf[i - 1];
    std::vector<unsigned int> byConfiguration(runBySome.size());
    {
        std::vector<std::size_t> next(firstOf.cbegin(), firstOf.cend() - 1);
        for (auto const &slot : runBySome)
            byConfiguration[next[slot.first]++] = slot.second;
    }
    runBySome = {};
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const unsigned int *some = byConfiguration.data() + firstOf[i];
        const unsigned int *const someEnd = byConfiguration.data() + firstOf[i + 1];
        const unsigned int *all = runByAll.data();
        const unsigned int *const allEnd = all + runByAll.size();
        std::vector<std::pair<unsigned int, FlashCommandPtr>> filled;
        filled.reserve(std::size_t(someEnd - some) + runByAll.size());
        while (some != someEnd || all != allEnd) {
            const unsigned int index =
                (all == allEnd || (some != someEnd && *some < *all)) ? *some++ : *all++;
            filled.emplace_back(index, commands[index]);
        }
        ordered[i]->assignCommands(unsigned(commands.size()), std::move(filled));
    }

    // 13. Every placeholder of every configuration has a usable value.
    for (auto const &entry : configurations) {
        const QString error = entry.second->getError(valueErrors);
        if (!error.isNull())
            return logErrorWithContext(error, flash);
    }

    // 14. The file.
    QSharedPointer<FlashFileManager> manager(new FlashFileManager);
    manager->m_platform = platform->second;
    manager->m_defaultConfiguration = defaultConfiguration;
    manager->m_groups = std::move(groups);
    manager->m_configurations = std::move(configurations);
    manager->m_commands = std::move(commands);
    manager->m_parameters = std::move(parameters.definitions);
    manager->m_buildProperties = buildProperties;
    for (auto const &entry : manager->m_configurations)
        entry.second->setFlashFileManager(manager);
    log->logMessage(LOGLEVEL::DEBUG,
                    QStringLiteral("Json Flash file parsed (") + folder + QLatin1Char(')'));
    return manager;
}

JsonObject FlashFileManager::toJson(QString const &folder) const
{
    JsonObject root;
    if (!m_buildProperties.isEmpty())
        root.setValue(QStringLiteral("build_info"), QVariantMap(m_buildProperties));

    JsonObject flash;
    flash.setValue(QStringLiteral("version"), QStringLiteral("2.1"));
    flash.setValue(QStringLiteral("osplatform"), platformName(m_platform));

    const QDir base(QDir(folder).absolutePath());
    auto writtenValue = [&](FlashTypes::FlashParameterType type, QString const &value) {
        if (type != FlashTypes::PARAM_FILE)
            return value;
        QString path = QDir::cleanPath(QDir::fromNativeSeparators(value));
        if (!folder.isEmpty())
            path = base.relativeFilePath(path);
        if (path.startsWith(QLatin1String("./")))
            path = path.mid(2);
        return path;
    };

    QVariantMap parameters;
    std::set<QString> singleValued;
    for (auto const &entry : m_parameters) {
        FlashTypes::FlashParameterData const &definition = entry.second;
        if (definition.options.isEmpty())
            continue;
        QVariantMap parameter;
        parameter.insert(QStringLiteral("type"), parameterTypeName(definition.type));
        parameter.insert(QStringLiteral("name"), definition.name);
        if (definition.options.size() == 1) {
            FlashTypes::FlashParameterOption const &option = definition.options.first();
            parameter.insert(QStringLiteral("value"), writtenValue(definition.type, option.value));
            parameter.insert(QStringLiteral("description"), option.description);
            singleValued.insert(entry.first);
        } else {
            QVariantMap options;
            for (auto option = definition.options.cbegin(); option != definition.options.cend();
                 ++option) {
                QVariantMap written;
                written.insert(QStringLiteral("value"),
                               writtenValue(definition.type, option->value));
                written.insert(QStringLiteral("description"), option->description);
                options.insert(option.key(), written);
            }
            parameter.insert(QStringLiteral("options"), options);
        }
        parameters.insert(entry.first, parameter);
    }
    flash.setValue(QStringLiteral("parameters"), parameters);

    QVariantMap groups;
    for (auto const &entry : m_groups) {
        if (!entry.second)
            continue;
        QVariantMap group;
        group.insert(QStringLiteral("name"), entry.second->getName());
        group.insert(QStringLiteral("description"), entry.second->getDescription());
        groups.insert(entry.first, group);
    }
    flash.setValue(QStringLiteral("groups"), groups);

    // Which configurations hold command i, found by walking each one's filled
    // slots once rather than asking every configuration about every command.
    std::vector<QStringList> holders(m_commands.size());
    unsigned int configurationCount = 0;
    QVariantMap configurations;
    for (auto const &entry : m_configurations) {
        if (!entry.second)
            continue;
        ++configurationCount;
        JsonObject configuration = entry.second->toJson(singleValued);
        QVariantMap chosen;
        if (configuration.getMap(QStringLiteral("parameters"), chosen) == 0) {
            for (auto choice = chosen.begin(); choice != chosen.end(); ++choice) {
                const auto definition = m_parameters.find(choice.key());
                const auto value = entry.second->getParameters().find(choice.key());
                if (definition != m_parameters.end() &&
                    value != entry.second->getParameters().end() && value->second)
                    choice.value() = optionKeyOf(definition->second, *value->second);
            }
            configuration.setValue(QStringLiteral("parameters"), chosen);
        }
        configuration.setValue(QStringLiteral("default"), entry.second == m_defaultConfiguration);
        configurations.insert(entry.first, configuration.toQVariantMap());
        for (auto const &slot : entry.second->getFilledSlots()) {
            if (slot.first < m_commands.size() && slot.second == m_commands[slot.first])
                holders[slot.first].append(entry.first);
        }
    }
    flash.setValue(QStringLiteral("configurations"), configurations);

    QVariantList commands;
    for (std::size_t i = 0; i < m_commands.size(); ++i) {
        if (!m_commands[i])
            continue;
        JsonObject command = m_commands[i]->toJson();
        if (unsigned(holders[i].size()) == configurationCount)
            command.setValue(QStringLiteral("restrict"), QVariant());
        else
            command.setValue(QStringLiteral("restrict"), holders[i]);
        commands.append(command.toQVariantMap());
    }
    flash.setValue(QStringLiteral("commands"), commands);

    root.setValue(QStringLiteral("flash"), flash);
    return root;
}
