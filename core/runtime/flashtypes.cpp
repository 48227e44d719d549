/*
 * Registers the flash enumerations with Qt's meta-type system at static initialisation, converts
 * them to and from text, and builds parameter definitions. Each lookup table is a function-local
 * static, filled from a pair array on the first call and then handed out by const reference, so
 * callers share one read-only map. Name lookups answer with a fallback text for a number outside
 * the enumeration.
 */
#include "core/runtime/flashtypes.h"

#include <QDebug>
#include <QDir>

#include <iterator>
#include <utility>

namespace {

// The engine's queued signals name these types by these exact texts.
[[maybe_unused]] const int registerFlashTypesFlashStatus =
    qRegisterMetaType<FlashTypes::FlashStatus>("FlashTypes::FlashStatus");
[[maybe_unused]] const int registerFlashTypesState = qRegisterMetaType<FlashTypes::State>("FlashTypes::State");
[[maybe_unused]] const int registerFlashTypesTargetPlatform =
    qRegisterMetaType<FlashTypes::TargetPlatform>("FlashTypes::TargetPlatform");
[[maybe_unused]] const int registerFlashTypesCommandType =
    qRegisterMetaType<FlashTypes::CommandType>("FlashTypes::CommandType");

// N is deduced from the array, so a new row needs no count. Insert keeps the first of two equal
// keys and silently drops the later one.
template <typename Key, typename Value, std::size_t N>
std::map<Key, Value> mapFromPairs(const std::pair<Key, Value> (&pairs)[N])
{
    std::map<Key, Value> map;
    for (const auto &pair : pairs)
        map.insert(pair);
    return map;
}

} // namespace

namespace FlashTypes {

FlashParameterData::FlashParameterData(FlashParameterType const &type, QString const &id,
                                       QString const &name,
                                       QMap<QString, FlashParameterOption> const &options)
    : valid(true)
    , id(id)
    , name(name)
    , type(type)
    , options(options)
{
}

FlashParameterData FlashParameterData::applyDirectoryName(QString const &directory) const
{
    // QMap shares its data until written to; the non-const begin() below detaches the copy, so
    // this object's options stay unchanged.
    FlashParameterData copy(*this);
    const QDir base(directory);
    // The type is not consulted, so a PARAM_STRING value would become a path too. With directory
    // "/builds/a", "boot.img" becomes "/builds/a/boot.img", while "/tmp/x.img" keeps its place.
    for (auto it = copy.options.begin(); it != copy.options.end(); ++it)
        it->value = QDir::toNativeSeparators(base.absoluteFilePath(it->value));
    return copy;
}

std::map<State, QString> const &getStateNameMap()
{
    static const std::pair<State, QString> pairs[] = {
        {DNX_FW, QStringLiteral("dnx_fw")}, {DNX_OS, QStringLiteral("dnx_os")},
        {POS, QStringLiteral("pos")},       {MOS, QStringLiteral("mos")},
        {ROS, QStringLiteral("ros")},       {COS, QStringLiteral("cos")},
        {TOS, QStringLiteral("tos")},
    };
    static const std::map<State, QString> map = mapFromPairs(pairs);
    return map;
}

std::map<QString, State> const &getStateMap()
{
    // Not the inverse of getStateNameMap: nine texts lead to seven states. "dnx_pos" reads as
    // DNX_OS, which is written back as "dnx_os".
    static const std::pair<QString, State> pairs[] = {
        {QStringLiteral("cos"), COS},    {QStringLiteral("dnx_fw"), DNX_FW},
        {QStringLiteral("dnx"), DNX_FW}, {QStringLiteral("dnx_os"), DNX_OS},
        {QStringLiteral("dnx_pos"), DNX_OS}, {QStringLiteral("mos"), MOS},
        {QStringLiteral("pos"), POS},    {QStringLiteral("ros"), ROS},
        {QStringLiteral("tos"), TOS},
    };
    static const std::map<QString, State> map = mapFromPairs(pairs);
    return map;
}

std::map<QString, TargetPlatform> const &getPlatformMap()
{
    static const std::pair<QString, TargetPlatform> pairs[] = {
        {QStringLiteral("android"), PLATFORM_ANDROID},
        {QStringLiteral("samsung"), PLATFORM_SAMSUNG},
        {QStringLiteral("windows"), PLATFORM_WINDOWS},
    };
    static const std::map<QString, TargetPlatform> map = mapFromPairs(pairs);
    return map;
}

QString getStateName(State state)
{
    const auto &names = getStateNameMap();
    const auto it = names.find(state);
    if (it != names.end())
        return it->second;
    qDebug().nospace() << "Invalid state " << static_cast<qint32>(state);
    return QStringLiteral("Invalid state");
}

QString getCommandTypeName(CommandType type)
{
    // The position in this array is the enumeration value, so CMD_SLEEP = 8 picks "Sleep". A new
    // command kind needs its text at the matching position.
    static const char *const names[] = {
        "Ifwi",  "Fastboot", "ADB",   "Shell", "Modem", "Device enumeration",
        "Initial device state", "Popup", "Sleep", "Token", "FLS", "Internal",
    };
    const qint32 index = static_cast<qint32>(type);
    // With twelve names, both -1 and 12 end here instead of reading outside the array.
    if (index < 0 || index >= static_cast<qint32>(std::size(names)))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(names[index]);
}

} // namespace FlashTypes
