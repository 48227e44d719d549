#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

#include <map>

// Small value types that the flash file model, the commands, the engine and
// the views all speak in. The enumerations have a fixed 32-bit underlying type
// so that any integer read from a file or a peer can be held and rejected by
// the name tables instead of being undefined.
namespace FlashTypes {

// The mode a device is in, or must be in when a configuration starts.
enum State : qint32 {
    DNX_FW = 0, // firmware download; the device is known by its SoC serial
    DNX_OS = 1, // OS download (fastboot in download mode)
    POS = 2,    // provisioning OS (fastboot)
    MOS = 3,    // main OS (Android)
    ROS = 4,    // recovery OS
    COS = 5,    // charger OS
    TOS = 6     // manufacturing OS
};

// The kind of a command; also names the kind of command that made a flash fail.
enum CommandType : qint32 {
    CMD_IFWI = 0,
    CMD_FASTBOOT = 1,
    CMD_ADB = 2,
    CMD_SHELL = 3,
    CMD_MODEM = 4,
    CMD_DEVICE_ENUMERATION = 5,
    CMD_INITIAL_DEVICE_STATE = 6,
    CMD_POPUP = 7,
    CMD_SLEEP = 8,
    CMD_TOKEN = 9,
    CMD_FLS = 10,
    CMD_INTERNAL = 11
};

// The outcome of one flash.
enum FlashStatus : qint32 { SUCCESS = 0, FAIL = 1, INTERRUPTED = 2 };

// The operating system a flash file is written for.
enum TargetPlatform : qint32 { PLATFORM_WINDOWS = 0, PLATFORM_ANDROID = 1, PLATFORM_SAMSUNG = 2 };

// The kind of a flash file parameter; each kind has its own value class.
enum FlashParameterType : qint32 { PARAM_FILE = 0, PARAM_TEMPORARY_FILE = 1, PARAM_STRING = 2 };

// One selectable value of a parameter definition.
struct FlashParameterOption
{
    QString id;          // the key a configuration stores to choose this option
    QString value;       // the value itself; a path for file parameters
    QString description; // human-readable
};

// The definition of one parameter of a flash file. A default-constructed one is
// invalid: that is what a flash file manager hands out for an unknown id.
struct FlashParameterData
{
    FlashParameterData() = default;
    FlashParameterData(FlashParameterType const &type, QString const &id, QString const &name,
                       QMap<QString, FlashParameterOption> const &options);
    FlashParameterData(FlashParameterData const &) = default;
    FlashParameterData &operator=(FlashParameterData const &) = default;

    // A copy whose option values are absolute paths, taken relative to
    // `directory` unless already absolute, written with native separators.
    FlashParameterData applyDirectoryName(QString const &directory) const;

    bool valid = false;
    QString id;
    QString name;
    FlashParameterType type = PARAM_FILE;
    QMap<QString, FlashParameterOption> options;
};

// Text form of a state; "Invalid state" (and a debug message) for other values.
QString getStateName(State state);
// The seven states with their text form.
std::map<State, QString> const &getStateNameMap();
// Text to state, exact and case-sensitive; "dnx" reads as dnx_fw and
// "dnx_pos" as dnx_os.
std::map<QString, State> const &getStateMap();
// "windows", "android", "samsung", exact and case-sensitive.
std::map<QString, TargetPlatform> const &getPlatformMap();
// Display name of a command kind; "Unknown" for other values.
QString getCommandTypeName(CommandType type);

} // namespace FlashTypes

Q_DECLARE_METATYPE(FlashTypes::State)
Q_DECLARE_METATYPE(FlashTypes::CommandType)
Q_DECLARE_METATYPE(FlashTypes::FlashStatus)
Q_DECLARE_METATYPE(FlashTypes::TargetPlatform)
