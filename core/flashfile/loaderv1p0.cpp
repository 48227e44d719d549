// The legacy XML flash file reader, versions "1" and "1.0" (read only; such a
// file is saved as JSON like any other).
//
// A legacy file describes one flashing job for one start state: the mode the
// device must be in ("id"), its image files, optionally FRU configurations that
// differ in one value, the GP flag of the firmware download and the commands.
// For a firmware-download file the reader itself puts the downloader command,
// and before the file's own commands a wait for the provisioning OS, in front.
//
// The file comes from outside: the first problem refuses it with one ERROR line
// and the element concerned (flashfilecontext.h); nothing of a refused file is
// kept, as everything is built locally and handed to the manager at the end.

#include "core/commands/dravoflashcommand.h"
#include "core/commands/waitfordeviceflashcommand.h"
#include "core/flashfile/flashfilecontext.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/flashfile/legacyplaceholders.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QRegularExpression>
#include <QVariantMap>

#include <map>
#include <utility>
#include <vector>

namespace {

// Qt 4's reading of these expressions: "." also matches line breaks, the end
// is the very end of the text, "\s" is any Unicode blank, case is ignored.
constexpr QRegularExpression::PatternOptions kLegacyOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
    QRegularExpression::UseUnicodePropertiesOption;

// "fastboot flash boot $kboot_file": the tool, then everything after it.
const QRegularExpression &commandSplit()
{
    // Compiled once and shared by later calls. "fastboot flash boot $kboot_file" gives "fastboot"
    // as group 1 and "flash boot $kboot_file" as group 2; a lone "reboot" leaves group 2 null. A
    // text of blanks alone does not match, which leaves both null.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\S+)(?:\\s+(.+))?\\z"),
                                            kLegacyOptions);
    return pattern;
}

// The children of `parent` with this tag, in document order.
QList<QDomElement> childElements(QDomElement const &parent, QString const &tag)
{
    // Looks at direct children only; an element of the same tag nested deeper is not found, which
    // is why the loader walks into code groups itself.
    QList<QDomElement> found;
    for (QDomElement child = parent.firstChildElement(tag); !child.isNull();
         child = child.nextSiblingElement(tag))
        found.append(child);
    return found;
}

// At most one child of the tag: false when there are two. `text` gets the
// first one's whole text (null without one).
bool singleChildText(QDomElement const &parent, QString const &tag, QString &text,
                     bool *present = nullptr)
{
    // `text` and `present` are overwritten on each call, so callers can reuse the same variables
    // for one tag after another. On false, `text` holds the first of the duplicates, and the
    // loader refuses the file instead of using it.
    const QList<QDomElement> found = childElements(parent, tag);
    if (present)
        *present = !found.isEmpty();
    text = found.isEmpty() ? QString() : found.first().text();
    return found.size() < 2;
}

// Several ids share one state, so the id cannot be recovered from the state afterwards. The
// comparison is exact, case included, and `state` is left untouched when the id is unknown.
bool startStateOf(QString const &id, FlashTypes::State &state)
{
    if (id == FMConst::TYPE_SYSTEM_STRING || id == FMConst::TYPE_BLANK_STRING)
        state = FlashTypes::DNX_FW;
    else if (id == FMConst::TYPE_FASTBOOT_DNX_STRING)
        state = FlashTypes::DNX_OS;
    else if (id == FMConst::TYPE_FASTBOOT_STRING)
        state = FlashTypes::POS;
    else if (id == FMConst::TYPE_OTA_STRING || id == FMConst::TYPE_ADB_STRING)
        state = FlashTypes::MOS;
    else
        return false;
    return true;
}

// The base is fixed at 10, so "010" is ten and "0x10" is refused, as are a negative number and one
// beyond 64 bits. A failed conversion overwrites `value` with 0, so a caller's default survives
// only if this is not called.
bool unsignedNumber(QString const &text, qulonglong &value)
{
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok;
}

} // namespace

// Each step leans on the ones before: files come first because every configuration copies their
// map, configurations before commands because the size check multiplies the two, and both before
// the parameter key check. The manager is created after the last point that can refuse the file.
QSharedPointer<FlashFileManager>
FlashFileManager::loaderV1p0(QString const &folder, QDomDocument const &document, QString const &)
{
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("flashfile"))
        return logErrorWithContext(QStringLiteral("No flashfile tag"), root);

    // 1. Kind.
    const QList<QDomElement> ids = childElements(root, FMConst::FLASH_SEQ_XML_ID);
    if (ids.isEmpty())
        return logErrorWithContext(QStringLiteral("No 'id' tag"), root);
    if (ids.size() > 1)
        return logErrorWithContext(QStringLiteral("Multiple 'id' tags detected"), root);
    FlashTypes::State startState = FlashTypes::DNX_FW;
    if (!startStateOf(ids.first().text(), startState))
        return logErrorWithContext(QStringLiteral("Invalid 'id' value"), root);

    // 2. Files: under the root first, then under each code group.
    FlashParameterMap fileParameters;
    // The two maps share their ids: fileParameters holds the value objects that configurations
    // use, definitions describes the same parameters and their options for the manager.
    std::map<QString, FlashTypes::FlashParameterData> definitions;
    QList<QDomElement> files = childElements(root, FMConst::FLASH_FILE_XML_FILE);
    // Appending the group files after the root ones decides duplicates, since the first file of an
    // id is kept below.
    for (QDomElement const &group : childElements(root, QStringLiteral("code_group")))
        files += childElements(group, FMConst::FLASH_FILE_XML_FILE);
    const QDir base(folder);
    for (QDomElement const &file : std::as_const(files)) {
        const QString type = file.attribute(FMConst::FLASH_FILE_XML_TYPE);
        if (type.isEmpty())
            return logErrorWithContext(QStringLiteral("No value for TYPE attribute of a file tag"),
                                       file);
        // This is the name placeholders refer to: type "KBOOT" gives the id "kboot_file", which a
        // command reaches as "$kboot_file" or "${kboot_file}".
        const QString id = type.toLower() + QStringLiteral("_file");
        QString name;
        if (!singleChildText(file, FMConst::FLASH_FILE_XML_NAME, name))
            return logErrorWithContext(QStringLiteral("Multiple name tags detected in file tag"),
                                       file);
        if (name.isEmpty())
            return logErrorWithContext(QStringLiteral("Empty name tag detected in file tag"), file);

        // A relative name is resolved against the flash file's folder, not the current directory.
        // The value id is empty because a file parameter has a single option here.
        const QSharedPointer<FlashParameter> value(
            new FlashParameterFile(QString(), base.absoluteFilePath(name), name));
        // Checked before the duplicate test, so a repeated type that names a missing file still
        // refuses the whole flash file.
        const QString error = value->getError();
        if (!error.isNull())
            return logErrorWithContext(
                QStringLiteral("Invalid parameter ") + id + QStringLiteral(" : ") + error, file);
        // The first file of an id wins. With "boot" under the root and again in a code group, the
        // root's path is used and the second is dropped without a message.
        if (fileParameters.count(id) == 0) {
            fileParameters.emplace(id, value);
            QMap<QString, FlashTypes::FlashParameterOption> options;
            // The option sits under the empty key, matching the empty value id above, and stores
            // the resolved absolute path instead of the name from the XML.
            options.insert(QString(),
                           FlashTypes::FlashParameterOption{QString(), value->getValue(), name});
            definitions.emplace(
                id, FlashTypes::FlashParameterData(FlashTypes::PARAM_FILE, id, name, options));
        }
    }

    // 3. Configurations.
    std::map<QString, FlashConfigurationPtr> configurations;
    FlashConfigurationPtr defaultConfiguration;
    // Lets the key check in step 5 accept "fru_value"; without FRU configurations a command using
    // it is refused.
    bool hasFru = false;
    const QList<QDomElement> fruLists = childElements(root, QStringLiteral("fru_configs"));
    if (!fruLists.isEmpty()) {
        if (fruLists.size() > 1)
            return logErrorWithContext(QStringLiteral("Multiple fru_configs tags detected"),
                                       fruLists.first());
        QMap<QString, FlashTypes::FlashParameterOption> fruOptions;
        for (QDomElement const &fru :
             childElements(fruLists.first(), FMConst::FASTBOOT_SEQ_XML_FRU_CFG)) {
            QString name;
            QString value;
            QString description;
            if (!singleChildText(fru, FMConst::FASTBOOT_SEQ_XML_NAME, name))
                return logErrorWithContext(
                    QStringLiteral("Multiple name tags detected in fru_config tag"), fru);
            if (name.isEmpty())
                return logErrorWithContext(
                    QStringLiteral("Empty name tags detected in fru_config tag"), fru);
            if (!singleChildText(fru, FMConst::FASTBOOT_SEQ_XML_VALUE, value))
                return logErrorWithContext(
                    QStringLiteral("Multiple value tags detected in fru_config tag"), fru);
            if (value.isEmpty())
                return logErrorWithContext(
                    QStringLiteral("Empty value tags detected in fru_config tag"), fru);
            if (!singleChildText(fru, FMConst::FASTBOOT_SEQ_XML_DESCRIPTION, description))
                return logErrorWithContext(
                    QStringLiteral("Multiple description tags detected in fru_config tag"), fru);

            // The map is copied but the file value objects in it are shared, so all FRU
            // configurations use the same objects, and a short copy made for a long path serves
            // every one of them.
            FlashParameterMap parameters = fileParameters;
            parameters[QStringLiteral("fru_value")] =
                QSharedPointer<FlashParameter>(new FlashParameterString(value, value, description));
            const QString id = QStringLiteral("FRU_") + value;
            // Configurations are keyed by FRU value, so a second entry with the same value adds
            // none, even if its name differs.
            if (configurations.count(id) == 0) {
                // Both counts include what is about to be added: this configuration, and fru_value
                // beside the files. With three configurations stored and four files, the check
                // sees 4 configurations, 5 parameters and 20 entries in total. Running it before
                // the creation stops an oversized file early.
                const quint64 count = configurations.size() + 1;
                const quint64 values = fileParameters.size() + 1;
                const QString tooMany = configurationEntriesError(
                    count, values, QLatin1String("parameters"), count * values);
                if (!tooMany.isNull())
                    return logErrorWithContext(tooMany, fru);
                auto configuration =
                    FlashConfigurationPtr::create(startState, id, name, name, name);
                configuration->setParameters(parameters);
                configurations.emplace(id, configuration);
                // The default is the first FRU in document order; the map is sorted by id, so its
                // first entry may be another one.
                if (!defaultConfiguration)
                    defaultConfiguration = configuration;
            }
            fruOptions.insert(id, FlashTypes::FlashParameterOption{id, value, name});
        }
        definitions[QStringLiteral("fru_value")] =
            FlashTypes::FlashParameterData(FlashTypes::PARAM_STRING, QStringLiteral("fru_value"),
                                           QStringLiteral("FRU"), fruOptions);
        hasFru = true;
    } else {
        // Without FRU data there is a single configuration. Its id is empty but not null, and it
        // is stored under that id.
        auto configuration = FlashConfigurationPtr::create(
            startState, QString(QLatin1String("")), QStringLiteral("Default"),
            QStringLiteral("Default configuration"), QStringLiteral("Default configuration"));
        configuration->setParameters(fileParameters);
        configurations.emplace(configuration->getID(), configuration);
        defaultConfiguration = configuration;
    }

    std::vector<FlashCommandPtr> commands;
    const QList<QDomElement> commandElements = childElements(root, FMConst::FASTBOOT_SEQ_XML_CMD);

    // 4. The firmware and OS download of a firmware-download file.
    if (startState == FlashTypes::DNX_FW) {
        // Looks only at the files collected in step 2, by the id with its "_file" ending.
        auto has = [&fileParameters](const char *id) {
            return fileParameters.count(QLatin1String(id)) != 0;
        };
        // The IFWI and FW_DNX files are required and their absence refuses the file. The
        // bootloader and its DnX file below only cause a warning, and the downloader then gets an
        // empty text in their place.
        if (!has("ifwi_file"))
            return logErrorWithContext(
                QStringLiteral("Missing IFWI file in blankphone/system flash file"), root);
        if (!has("fw_dnx_file"))
            return logErrorWithContext(
                QStringLiteral("Missing FW_DNX file in blankphone/system flash file"), root);
        MessageHandler *const log = MessageHandler::instance();
        if (!has("kboot_file"))
            log->logMessage(LOGLEVEL::WARNING,
                            QStringLiteral("Bootloader file not specified in flash file "
                                           "(\"kboot\" key)"));
        if (!has("os_dnx_file"))
            log->logMessage(LOGLEVEL::WARNING,
                            QStringLiteral("Bootloader DnX file not specified in flash file "
                                           "(\"os_dnx\" key)"));

        const QList<QDomElement> gpFlags = childElements(root, FMConst::FLASH_SEQ_XML_GPFLAG);
        if (gpFlags.size() > 1)
            return logErrorWithContext(QStringLiteral("Multiple gpflag tags detected"), root);
        QString gpFlag;
        if (!gpFlags.isEmpty() &&
            !singleChildText(gpFlags.first(), FMConst::FLASH_SEQ_XML_GPFLAGVALUE, gpFlag))
            return logErrorWithContext(QStringLiteral("Multiple value tags detected in gpflag tag"),
                                       root);
        // Null means that there was no gpflag tag or no value tag in it; both become an empty
        // text, the same as an empty value tag.
        if (gpFlag.isNull())
            gpFlag = QLatin1String("");

        // The downloader and the wait command do not pass through the key check in step 5, so a
        // placeholder is written only for a file that exists in the map: with a softfuse file
        // "${softfuse_file}", without one an empty text.
        auto placeholder = [&has](const char *id) {
            return has(id) ? QStringLiteral("${") + QLatin1String(id) + QLatin1Char('}')
                           : QString(QLatin1String(""));
        };
        commands.push_back(FlashCommandPtr(
            new DravoFlashCommand(placeholder("ifwi_file"), placeholder("fw_dnx_file"),
                                  placeholder("kboot_file"), placeholder("os_dnx_file"), gpFlag,
                                  placeholder("xxr_dnx_file"), placeholder("softfuse_file"))));
        // The wait is there for the commands that follow it; a file with none of its own ends with
        // the download.
        if (!commandElements.isEmpty()) {
            // Widened before the multiplication, so the product is computed in 64 bits and cannot
            // overflow an int.
            const qint64 timeout = qint64(FMConst::OS_NO_ENUM.load()) * 1000;
            commands.push_back(FlashCommandPtr(new WaitForDeviceFlashCommand(
                FlashTypes::POS, static_cast<unsigned long long>(timeout),
                QStringLiteral("Rebooting in Provisionning OS ..."))));
        }
    }

    // Every configuration will hold every command.
    const quint64 commandCount = commands.size() + quint64(commandElements.size());
    // Checked before any command is parsed. `commands` already holds the two commands put in
    // front, if they apply: three FRU configurations with 2 of those and 10 from the file make 3 *
    // 12 = 36 slots. No single element is at fault, so the error carries an empty context.
    const QString tooManySlots =
        configurationEntriesError(configurations.size(), commandCount, QLatin1String("commands"),
                                  configurations.size() * commandCount);
    if (!tooManySlots.isNull())
        return logErrorWithContext(tooManySlots, QVariant());

    // 5. The file's commands.
    for (QDomElement const &element : commandElements) {
        const QList<QDomElement> strings = childElements(element, FMConst::FASTBOOT_SEQ_XML_STRING);
        if (strings.isEmpty())
            return logErrorWithContext(QStringLiteral("No `string` tags in command tag"), element);
        if (strings.size() > 1)
            return logErrorWithContext(
                QStringLiteral("Multiple `string` tags detected in command tag"), element);

        // Only the arguments go through the placeholder conversion; the tool name is used as
        // written, and the comparisons with "popup" and "sleep" below are case-sensitive.
        const QRegularExpressionMatch split = commandSplit().match(strings.first().text());
        const QString tool = split.captured(1);
        QString args = split.captured(2);
        args = legacyPlaceholdersToBraces(args);

        // The XML command is rewritten as the content of a JSON one, so the common factory builds
        // it and tool-specific checks need not be repeated here.
        QVariantMap content;
        content.insert(QStringLiteral("tool"), tool);
        content.insert(QStringLiteral("args"), args);
        if (tool == QLatin1String("popup"))
            content.insert(QStringLiteral("type"), QStringLiteral("info"));

        QString text;
        bool present = false;
        if (!singleChildText(element, FMConst::FASTBOOT_SEQ_XML_TIMEOUT, text, &present))
            return logErrorWithContext(
                QStringLiteral("Multiple timeout tags detected in command tag"), element);
        // The default survives when the tag is absent because the && then skips the conversion. A
        // tag that is present but empty is no number and refuses the file.
        qulonglong timeout = 200000;
        if (present && !unsignedNumber(text, timeout))
            return logErrorWithContext(
                QStringLiteral("Invalid timeout value (not an unsigned number)"), element);
        // For "sleep" the number is the pause itself: a timeout of 5000 becomes "duration" 5000,
        // and no "timeout" key is set.
        content.insert(tool == QLatin1String("sleep") ? QStringLiteral("duration")
                                                      : QStringLiteral("timeout"),
                       QVariant::fromValue(timeout));

        if (!singleChildText(element, FMConst::FASTBOOT_SEQ_XML_RETRY, text, &present))
            return logErrorWithContext(
                QStringLiteral("Multiple retry tags detected in command tag"), element);
        if (present) {
            qulonglong retry = 0;
            if (!unsignedNumber(text, retry))
                return logErrorWithContext(
                    QStringLiteral("Invalid retry value (not an unsigned number)"), element);
            content.insert(QStringLiteral("retry"), QVariant::fromValue(retry));
        } else {
            // A command without a retry tag gets 1; a given number, 0 included, is passed on as it
            // is.
            content.insert(QStringLiteral("retry"), qint32(1));
        }

        if (!singleChildText(element, FMConst::FASTBOOT_SEQ_XML_MANDATORY, text, &present))
            return logErrorWithContext(
                QStringLiteral("Multiple mandatory tags detected in command tag"), element);
        QString mandatory = QStringLiteral("true");
        if (present) {
            qulonglong flag = 0;
            if (!unsignedNumber(text, flag))
                return logErrorWithContext(
                    QStringLiteral("Invalid mandatory value (0 or 1 expected)"), element);
            // Any number other than 0 counts as true, so 2 gives "true", while the word "true" in
            // the XML is refused as not a number. The result is stored as text, not as a boolean.
            mandatory = flag == 0 ? QStringLiteral("false") : QStringLiteral("true");
        }
        content.insert(QStringLiteral("mandatory"), mandatory);

        if (!singleChildText(element, FMConst::FASTBOOT_SEQ_XML_DESCRIPTION, text, &present))
            return logErrorWithContext(
                QStringLiteral("Multiple description tags detected in command tag"), element);
        // A missing description leaves the key out, except for a popup, which gets an empty one.
        if (present)
            content.insert(QStringLiteral("description"), text);
        else if (tool == QLatin1String("popup"))
            content.insert(QStringLiteral("description"), QString(QLatin1String("")));

        JsonObject json;
        json.setContent(content);
        const FlashCommandPtr command =
            FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, json);
        // A null command covers both an unknown tool and settings the tool does not accept, so the
        // message names both.
        if (!command)
            return logErrorWithContext(
                QStringLiteral("Tool ") + tool +
                    QStringLiteral(" not found or invalid tool configuration"),
                element);
        commands.push_back(command);
        // Catches a misspelt placeholder at load time instead of in the middle of a flash.
        // "${splash_file}" passes only if a file of type "splash" was listed or it is a device
        // key. The command is already in the list by then, which does no harm because a refusal
        // drops the whole local list.
        for (QString const &key : command->getParameterKeys()) {
            const bool known = FlashCommand::isDeviceKey(key) ||
                               (hasFru && key == QLatin1String("fru_value")) ||
                               fileParameters.count(key) != 0;
            if (!known)
                return logErrorWithContext(QStringLiteral("Parameter key '") + key +
                                               QStringLiteral("' not found"),
                                           element);
        }
    }

    // Every configuration runs every command: the format has neither groups
    // nor restrictions.
    std::vector<std::pair<unsigned int, FlashCommandPtr>> filled;
    // Each command is paired with its position, so three commands give slots 0, 1 and 2 out of a
    // total of 3. The commands put in front come first and keep the lowest numbers.
    for (std::size_t i = 0; i < commands.size(); ++i)
        filled.emplace_back(unsigned(i), commands[i]);
    // The configurations receive the same command objects, not copies, so a change to one command
    // shows in all of them.
    for (auto const &entry : configurations)
        entry.second->assignCommands(unsigned(commands.size()), filled);

    // 6. Build properties; a later one of the same name wins.
    QMap<QString, QVariant> buildProperties;
    for (QDomElement const &group : childElements(root, QStringLiteral("buildproperties"))) {
        for (QDomElement const &property : childElements(group, QStringLiteral("property"))) {
            // A property lacking either attribute is skipped without an error. An attribute that
            // is present but empty still counts, so a property can be given an empty value.
            if (property.hasAttribute(QStringLiteral("name")) &&
                property.hasAttribute(QStringLiteral("value")))
                buildProperties.insert(property.attribute(QStringLiteral("name")),
                                       property.attribute(QStringLiteral("value")));
        }
    }

    // 7. The file.
    QSharedPointer<FlashFileManager> manager(new FlashFileManager);
    // The local maps and the command list are moved from here on and must not be read again, which
    // is why the loop below goes through the manager's own configurations.
    manager->m_parameters = std::move(definitions);
    manager->m_configurations = std::move(configurations);
    manager->m_commands = std::move(commands);
    manager->m_platform = FlashTypes::PLATFORM_ANDROID;
    // The same object as one in m_configurations, so the commands assigned above and the link set
    // below apply to it as well.
    manager->m_defaultConfiguration = defaultConfiguration;
    manager->m_buildProperties = buildProperties;
    // Needs the shared pointer to the finished manager, so it cannot be done when the
    // configurations are created.
    for (auto const &entry : manager->m_configurations)
        entry.second->setFlashFileManager(manager);
    MessageHandler::instance()->logMessage(
        LOGLEVEL::DEBUG, QStringLiteral("XML Flash file parsed (") + folder + QLatin1Char(')'));
    return manager;
}
