#pragma once

#include "core/engine/flashdevice.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/flashtypes.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

class FlashRunner;
class FlashCommand;

// Commands are shared: the flash file's command list, every configuration that
// runs a command, its group and every running flash hold it, and it lives until
// the last of them lets go. So a flash that is still running keeps its commands
// when the user opens another file.
using FlashCommandPtr = QSharedPointer<FlashCommand>;

// One step of a configuration, run against one device: a fastboot or adb call,
// a shell program, a firmware download, a pop-up, a pause, a wait for a mode.
//
// Writing a command kind:
//  - derive (leaf classes `final`, no Q_OBJECT of their own), implement the
//    pure operations, start `toJson` from `getJsonBase()` and add "tool" and
//    the kind's own keys;
//  - give the kind a static creator with the `Creator` signature that reads the
//    command entry (the whole object, frame keys "tool", "group", "restrict"
//    included), logs its own ERROR and returns null when the entry is unusable,
//    else a new command without parent;
//  - register it: built-in kinds in `initFactories()` (flashcommandfactories.cpp),
//    user tools at run time with `addCommandFactory`.
//
// Threading: one command object serves every device that runs its
// configuration at the same time, each in its own flash thread; the run and
// description operations are const and keep all per-run state in their
// arguments. A command is built and edited (setGroup) in one thread before it
// is run. The factory table is guarded and may be read and changed from any
// thread.
class FlashCommand : public QObject
{
    Q_OBJECT

public:
    // Results of performCommand and execute.
    enum Result : int {
        RESULT_SUCCESS = 0,
        RESULT_FAILURE = 1,
        RESULT_FAILURE_CONTINUE = 2, // failure that does not stop the configuration
        RESULT_CANCELLED = 3,
        RESULT_RETRY = 4 // performCommand only: run the command again
    };

    // The "no time-out" value of getTimeout().
    static constexpr quint64 NO_TIMEOUT = ~quint64(0);

    // Makes a new command, without parent, from its entry of a flash file, or
    // returns null after logging why. Every creator of this system ignores the
    // platform.
    using Creator = FlashCommand *(*)(FlashTypes::TargetPlatform platform, JsonObject const &json);

    FlashCommand();
    ~FlashCommand() override;

    // --- Operations of every kind ------------------------------------------------
    // Progress text while the command runs; by default the log command.
    virtual QString getUserFriendlyCommand(FlashDevicePtr const &device,
                                           FlashParameterMap const &parameters) const;
    // The command as written to the log, placeholders resolved for the device
    // (which may be null). A null text means "nothing to log".
    virtual QString getLogCommand(FlashDevicePtr const &device,
                                  FlashParameterMap const &parameters) const = 0;
    // The command in a configuration's details text; by default the log
    // command without a device.
    virtual QString getDetails(FlashParameterMap const &parameters) const;
    // The kind reported when the command fails.
    virtual FlashTypes::CommandType getType() const = 0;
    virtual bool isMandatory() const = 0;
    // Milliseconds; NO_TIMEOUT means no limit.
    virtual quint64 getTimeout() const = 0;
    // Parameter ids the command's texts name in placeholders (device keys
    // included); the configuration checks that each has a value. By default none.
    virtual std::set<QString> getParameterKeys() const;
    // The same ids as one set that commands with the same texts may share
    // (never null): a check of many commands looks at each such set once
    // instead of copying it for every command. By default a set of its own,
    // made from getParameterKeys().
    virtual std::shared_ptr<std::set<QString> const> getSharedParameterKeys() const;
    // The command's entry of a flash file.
    virtual JsonObject toJson() const = 0;
    // The id under which the kind's creator is registered.
    virtual QString getToolId() const = 0;
    // A short text of the settings (the editor's command list).
    virtual QString getToolParameters() const = 0;
    // A new command with the same settings and group id, without parent.
    virtual FlashCommandPtr clone() const = 0;
    // The form description of the command's editor, with the current values.
    virtual JsonObjectList getJsonEditorInterface() const = 0;
    // One try (numbered from 1) of the command; returns a Result. `message`
    // arrives null; a kind may set it to the line execute then logs in place of
    // its own end line. A failed try may also note the tool's own reasons on
    // the runner (FlashRunner::setFailureReasons), which execute logs, at the
    // level of the failure line, right after it. `runner` and `device` are
    // those of the flash.
    virtual int performCommand(QSharedPointer<FlashRunner> const &runner,
                               FlashDevicePtr const &device, quint64 tryNumber,
                               FlashParameterMap const &parameters, QString &message) const = 0;
    // The JSON frame every kind's toJson starts from: "group" when the command
    // belongs to one, nothing else.
    virtual JsonObject getJsonBase() const;

    // --- Shared members --------------------------------------------------------------
    void setGroup(QString group) { m_group = std::move(group); }
    // Null or empty: no group.
    QString const &getGroup() const { return m_group; }

    // Runs the command on the device with its retries, log lines and progress
    // text; returns 0 success, 1 failure, 2 failure that does not stop the
    // configuration, 3 cancelled. Called in the flash job's thread.
    int execute(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                FlashParameterMap const &parameters) const;

    // --- Factory table -----------------------------------------------------------
    // A command from its flash file entry; null (after an ERROR line) when
    // "tool" is unusable, names no registered kind, or the creator refuses the
    // entry. The group id is not set: the reader does that.
    static FlashCommandPtr getCommandFromJson(FlashTypes::TargetPlatform platform,
                                              JsonObject const &json);
    // The same, for a reader that has read the entry's "tool" text already.
    static FlashCommandPtr getCommandFromJson(FlashTypes::TargetPlatform platform,
                                              JsonObject const &json, QString const &tool);
    // True when the id was new; an existing creator is never replaced (remove
    // it first).
    static bool addCommandFactory(char const *toolId, Creator creator);
    // True when there was a creator for the id.
    static bool removeCommandFactory(char const *toolId);
    static bool hasCommandFactory(char const *toolId);
    // The built-in kinds; used once, to fill the table at start.
    static std::map<std::string, Creator> initFactories();

    // --- Placeholders ("${name}") ------------------------------------------------
    // The text with each placeholder replaced: a configuration parameter first
    // (prepareValue(runner) with a runner, getValue() without), else, with a
    // device, a device key. Unknown names stay as they are; replaced values are
    // not searched again.
    static QString replaceParameters(FlashDevicePtr const &device, QString const &text,
                                     FlashParameterMap const &parameters,
                                     QSharedPointer<FlashRunner> const &runner);
    static QString replaceParameters(QString const &text, FlashParameterMap const &parameters,
                                     QSharedPointer<FlashRunner> const &runner);
    // Adds every placeholder name of the text to `keys` (not cleared first).
    static void addParameterKeys(QString const &text, std::set<QString> &keys);
    // The placeholder names of all the arguments. Gathered once per thread for
    // a list that many commands share (sharedArguments), as long as it is one
    // of the last lists asked about, and then handed out as that one set.
    static std::set<QString> parameterKeysOf(QStringList const &arguments);
    static std::shared_ptr<std::set<QString> const>
    sharedParameterKeysOf(QStringList const &arguments);
    // Names a device supplies without a configuration parameter: "serial",
    // "port", and the SoC and Android serials under both spellings in use,
    // "soc_sn"/"os_sn" and "soc_serial"/"os_serial".
    static bool isDeviceKey(QString const &name);
    static QStringList deviceKeys();

    // --- Argument lines ------------------------------------------------------------
    // One text that Utils::splitArguments reads back as exactly `arguments`:
    // each argument in double quotes, embedded double quotes escaped, and
    // backslashes that would stand before a closing quote moved outside it.
    // (An empty argument cannot be written: the splitter never yields one.)
    static QString joinArguments(QStringList const &arguments);
    // Utils::splitArguments(line), shared with the words of the same line
    // split before in this thread: a flash file repeats its argument lines (a
    // command in each configuration that runs it), and the commands made from
    // one line then hold one list of words instead of a copy each.
    static QStringList sharedArguments(QString const &line);

protected:
    // Copies the group id; the copy has no parent.
    FlashCommand(FlashCommand const &other);
    FlashCommand &operator=(FlashCommand const &) = delete;

private:
    // The creators by tool id as 8-bit text, ordered byte by byte. The tool
    // registry changes it from the main thread while flash file loads and the
    // editor read it, hence the lock. Built during static initialisation from
    // initFactories(): register nothing from another static initialiser.
    struct FactoryTable
    {
        explicit FactoryTable(std::map<std::string, Creator> initial);
        mutable std::shared_mutex lock;
        std::map<std::string, Creator> creators;
    };
    static FactoryTable ms_kFactories;

    QString m_group;
};

Q_DECLARE_METATYPE(FlashCommandPtr)
