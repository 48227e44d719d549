#pragma once

#include "core/commands/flashcommand.h"
#include "core/engine/flashdevice.h"
#include "core/flashfile/flashgroup.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/flashtypes.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QWeakPointer>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class FlashFileManager;
class FlashRunner;
class FlashConfiguration;

using FlashConfigurationPtr = QSharedPointer<FlashConfiguration>;

// One named configuration of a flash file: the mode a device must be in to
// start it, which of the file's commands it runs, the value of each parameter
// it uses and the command groups it offers (each with its default state).
//
// Command slots run parallel to the flash file's command list: slot i holds
// command i of the file when this configuration runs it and is empty (null)
// otherwise. Only the filled slots are stored, so a file with many commands
// each run by one of many configurations costs memory in proportion to the
// commands, not to commands times configurations. getCommands() gives the
// dense form.
//
// Ownership: shares its commands, parameter values and groups (so a running
// flash that holds the configuration keeps its commands alive); points to its
// flash file weakly and never keeps it alive.
//
// Threading: built and edited in one thread. While flashes run, pool threads
// run execute() and read the slots, parameters and groups concurrently;
// nothing edits slots or parameters then. Group states are switched by the
// views between flashes (atomically).
class FlashConfiguration final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashConfiguration)

public:
    FlashConfiguration(FlashTypes::State startState, QString const &id, QString const &name,
                       QString const &description, QString const &brief);
    ~FlashConfiguration() override;

    QString const &getID() const { return m_id; }
    QString const &getName() const { return m_name; }
    QString const &getBrief() const { return m_brief; }
    QString const &getDescription() const { return m_description; }
    FlashTypes::State getStartState() const { return m_startState; }
    void setStartState(FlashTypes::State state) { m_startState = state; }
    void setBrief(QString const &brief) { m_brief = brief; }
    void setDescription(QString const &description) { m_description = description; }

    // --- Command slots ---------------------------------------------------------------
    // Every slot in order, empty ones as null.
    std::vector<FlashCommandPtr> getCommands() const;
    // The filled slots only, as (index, command), in slot order.
    std::vector<std::pair<unsigned int, FlashCommandPtr>> getFilledSlots() const;
    // The number of slots, empty ones included.
    unsigned int getSlotCount() const { return m_slotCount; }
    // Null when the slot is empty or out of range.
    FlashCommandPtr getCommand(unsigned int index) const;
    // False (nothing changed) when index is not below the slot count.
    bool setCommand(unsigned int index, FlashCommandPtr const &command);
    // Adds a slot at the end; the command may be null.
    void appendCommand(FlashCommandPtr const &command);
    // Later slots move down by one; false when out of range.
    bool removeCommand(unsigned int index);
    // Nothing when a equals b or either is out of range.
    void swapCommands(unsigned int a, unsigned int b);
    // Replaces every slot at once: `slotCount` slots, filled as listed (null
    // commands and indices not below slotCount are dropped). For readers that
    // build many configurations, so they need not append to each one per
    // command.
    void assignCommands(unsigned int slotCount,
                        std::vector<std::pair<unsigned int, FlashCommandPtr>> filled);
    // The number of filled slots: the commands this configuration runs.
    unsigned int getCommandsCount() const { return unsigned(m_slots.size()); }

    // --- Parameters --------------------------------------------------------------------
    FlashParameterMap const &getParameters() const { return m_parameters; }
    void setParameters(FlashParameterMap parameters) { m_parameters = std::move(parameters); }
    // A null value removes the entry.
    void setParameter(QString const &id, QSharedPointer<FlashParameter> value);

    // --- Groups ------------------------------------------------------------------------
    // An id already attached keeps its first entry.
    void attachGroup(QSharedPointer<FlashGroup> group, bool defaultState);
    bool hasGroups() const { return !m_groups.empty(); }
    std::map<QString, FlashGroup::GroupStruct> const &getGroups() const { return m_groups; }
    // Every attached group back to this configuration's default state.
    void restoreGroupsStates();
    // Logs DEBUG "The group <id> is enabled/disabled", or a WARNING when no
    // attached group has the id.
    void setGroupEnabled(QString const &id, bool enabled);
    // Form descriptions of the group switches: current states, default states.
    JsonObjectList getJsonGroupInterface() const;
    JsonObjectList getJsonGroupDefaultInterface() const;
    // Applies a form answer: groups whose id holds a boolean take it.
    void setJsonGroupInterfaceResult(JsonObject const &result);

    // --- Flash file ----------------------------------------------------------------------
    void setFlashFileManager(QSharedPointer<FlashFileManager> const &flashFile);
    // Null when none was set or the file is gone.
    QSharedPointer<FlashFileManager> getFlashFileManager() const;
    // The file's build properties while the file exists, else an empty map.
    // A copy (implicitly shared), so it stays valid whatever happens to the file.
    QMap<QString, QVariant> getBuildProperties() const;

    // --- Checks, texts, copies -----------------------------------------------------------
    // Null when every placeholder of the commands has a usable value (device
    // keys pass without one); else the first problem, in slot and id order.
    // The ids to check are gathered once per change of the slots (commands
    // never change their texts); the values are checked every time.
    QString getError() const;
    // The same check, taking each value's own verdict from `errors`, which a
    // reader shares between the configurations of one file.
    QString getError(FlashParameterErrors &errors) const;
    // A multi-line description of the configuration and the commands it would run.
    QString getDetails() const;
    // The configuration's object in a JSON flash file; parameters whose id is
    // in `omittedParameterIds` (single-valued ones) are not named.
    JsonObject toJson(std::set<QString> const &omittedParameterIds) const;

    // A copy with new command objects and new groups (holding the new
    // commands); no flash file until one is set.
    FlashConfigurationPtr clone(QString const &id, QString const &name) const;
    FlashConfigurationPtr clone() const;
    // For the deep copy of a whole file: slot i of the copy is commands[i] when
    // slot i here is filled; groups are taken by id from `groups`. Null when
    // `commands` does not have one entry per slot.
    FlashConfigurationPtr clone(std::vector<FlashCommandPtr> const &commands,
                                std::map<QString, QSharedPointer<FlashGroup>> const &groups) const;

    // Runs the configuration on the device in the caller's (flash) thread:
    // 0 success, 1 failure, 2 cancelled. `currentCommand` is cleared first and
    // then designates each command just before it runs, so afterwards it names
    // the failing command, the one the flash was cancelled in (or was about to
    // run when the delay before it was cancelled), or the last one run; null
    // when none was started. The caller holds `currentCommand`, so the command
    // outlives the configuration's file if need be.
    int execute(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                FlashCommandPtr &currentCommand) const;

private:
    struct Slot
    {
        unsigned int index;
        FlashCommandPtr command; // never null
    };

    // The first stored slot whose index is not below `index`.
    std::vector<Slot>::iterator slotAt(unsigned int index);
    std::vector<Slot>::const_iterator slotAt(unsigned int index) const;
    std::set<FlashCommandPtr> disabledCommands() const;
    // The non-device parameter ids the commands name, each once, in the
    // order getError checks them.
    std::vector<QString> checkedParameterIds() const;
    // After any change of the slots.
    void forgetCheckedIds() { m_checkedIdsValid.store(false, std::memory_order_release); }
    JsonObjectList groupInterface(bool defaults) const;

    QString m_id;
    QString m_name;
    FlashParameterMap m_parameters;
    std::vector<Slot> m_slots; // filled slots, ascending index
    unsigned int m_slotCount = 0;
    FlashTypes::State m_startState;
    QString m_description;
    QString m_brief;
    QWeakPointer<FlashFileManager> m_flashFile;
    std::map<QString, FlashGroup::GroupStruct> m_groups;
    // getError's ids: an edit checks the configuration at every change, and
    // gathering them means a look at every command of the file.
    mutable std::mutex m_checkedIdsLock;
    mutable std::vector<QString> m_checkedIds;
    mutable std::atomic<bool> m_checkedIdsValid{false};
};

Q_DECLARE_METATYPE(FlashConfigurationPtr)
