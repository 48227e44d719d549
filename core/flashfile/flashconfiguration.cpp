/*
 * Holds an ordered list of flash commands with the parameters and groups they use, and edits,
 * checks, describes, copies and runs it. Only filled positions are stored, sorted by index, while
 * m_slotCount counts the empty ones too; the editing methods keep both in step and drop the cached
 * list of parameter ids. Checking reads that cache, and running goes through the slots in order,
 * passing the parameters to each command and leaving out those that a group disables.
 */
#include "core/flashfile/flashconfiguration.h"

#include "core/engine/flashrunner.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QDebug>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

// Initialised at program start, so the pointer type is registered by name before it is needed, for
// example in a queued signal.
[[maybe_unused]] const int registerFlashConfigurationPtr =
    qRegisterMetaType<FlashConfigurationPtr>("FlashConfigurationPtr");

// Reserved like a short flash file's command list, so building one by hand
// does not reallocate at every command.
constexpr std::size_t kReservedSlots = 20;

// Characters reserved per command line of the details text: about a fastboot
// call with two arguments, so a long text grows few times.
constexpr qsizetype kDetailsLineGuess = 64;

// The start of a command's line of the details text,
// "\ncmd[<line>, m=<yes|no>, t=<ms|no>] ", written into one buffer and appended
// at once; numbers as QString::number writes them.
void appendDetailsLineStart(QString &text, unsigned int line, bool mandatory, quint64 timeout)
{
    // Large enough for the longest case: 5 characters of "\ncmd[", 10 digits of a 32-bit line
    // number, 11 of ", m=yes, t=", 20 digits of a 64-bit time-out and 2 of "] " make 48. Longer
    // fixed text must be counted against the 64, since put does not check the end.
    char buffer[64];
    char *end = buffer;
    auto put = [&end](std::string_view piece) { end = std::copy(piece.begin(), piece.end(), end); };
    auto putNumber = [&end, &buffer](quint64 value) {
        end = std::to_chars(end, buffer + sizeof buffer, value).ptr;
    };
    put("\ncmd[");
    putNumber(line);
    put(mandatory ? std::string_view(", m=yes, t=") : std::string_view(", m=no, t="));
    if (timeout == FlashCommand::NO_TIMEOUT)
        put("no");
    else
        putNumber(timeout);
    put("] ");
    text += QLatin1String(buffer, qsizetype(end - buffer));
}

} // namespace

FlashConfiguration::FlashConfiguration(FlashTypes::State startState, QString const &id,
                                       QString const &name, QString const &description,
                                       QString const &brief)
    : QObject(nullptr)
    , m_id(id)
    , m_name(name)
    , m_startState(startState)
    , m_description(description)
    , m_brief(brief)
{
    m_slots.reserve(kReservedSlots);
}

FlashConfiguration::~FlashConfiguration() = default;

// --- Command slots ---------------------------------------------------------------------

std::vector<FlashConfiguration::Slot>::iterator FlashConfiguration::slotAt(unsigned int index)
{
    // A binary search, which relies on m_slots being sorted by index. It finds the first slot at
    // or after the index: with slots 0, 2 and 5, asking for 3 gives slot 5 and asking for 6 gives
    // the end. Callers must therefore compare the index found, and can use the result as the place
    // to insert.
    return std::lower_bound(m_slots.begin(), m_slots.end(), index,
                            [](Slot const &slot, unsigned int i) { return slot.index < i; });
}

std::vector<FlashConfiguration::Slot>::const_iterator
FlashConfiguration::slotAt(unsigned int index) const
{
    return std::lower_bound(m_slots.begin(), m_slots.end(), index,
                            [](Slot const &slot, unsigned int i) { return slot.index < i; });
}

std::vector<FlashCommandPtr> FlashConfiguration::getCommands() const
{
    // Starts with a null for each position and fills in the stored ones: a count of 4 with slots 0
    // and 2 gives command, null, command, null. Writing by index needs every slot index to be
    // below m_slotCount.
    std::vector<FlashCommandPtr> commands(m_slotCount);
    for (Slot const &slot : m_slots)
        commands[slot.index] = slot.command;
    return commands;
}

std::vector<std::pair<unsigned int, FlashCommandPtr>> FlashConfiguration::getFilledSlots() const
{
    std::vector<std::pair<unsigned int, FlashCommandPtr>> filled;
    filled.reserve(m_slots.size());
    for (Slot const &slot : m_slots)
        filled.emplace_back(slot.index, slot.command);
    return filled;
}

FlashCommandPtr FlashConfiguration::getCommand(unsigned int index) const
{
    const auto found = slotAt(index);
    // Both an empty position and an index past the end give a null pointer.
    if (found == m_slots.end() || found->index != index)
        return {};
    return found->command;
}

// Fills, replaces or, with a null command, empties an existing position. The number of positions
// stays the same; an index at or past it is refused with false.
bool FlashConfiguration::setCommand(unsigned int index, FlashCommandPtr const &command)
{
    if (index >= m_slotCount)
        return false;
    // The list of parameter ids that getError caches is derived from the commands, so each change
    // to them must discard it.
    forgetCheckedIds();
    const auto found = slotAt(index);
    const bool present = found != m_slots.end() && found->index == index;
    if (present) {
        if (command)
            found->command = command;
        else
            m_slots.erase(found);
    } else if (command) {
        // Inserting at the place slotAt found keeps the slots sorted.
        m_slots.insert(found, Slot{index, command});
    }
    return true;
}

void FlashConfiguration::appendCommand(FlashCommandPtr const &command)
{
    forgetCheckedIds();
    // m_slotCount is above every stored index, so adding at the back keeps the order. A null
    // command stores no slot but still takes up a position.
    if (command)
        m_slots.push_back(Slot{m_slotCount, command});
    ++m_slotCount;
}

void FlashConfiguration::assignCommands(
    unsigned int slotCount, std::vector<std::pair<unsigned int, FlashCommandPtr>> filled)
{
    forgetCheckedIds();
    // Readers list the slots in order already; a sort would still move them
    // all through a buffer of its own.
    const auto byIndex = [](auto const &a, auto const &b) { return a.first < b.first; };
    // The sort must be stable: entries with the same index keep their listed order, and the loop
    // below lets the later one win.
    if (!std::is_sorted(filled.begin(), filled.end(), byIndex))
        std::stable_sort(filled.begin(), filled.end(), byIndex);
    m_slots.clear();
    m_slots.reserve(filled.size());
    for (auto &entry : filled) {
        // Entries that are null or out of range are dropped. A null listed after a command for the
        // same index therefore does not clear that command.
        if (!entry.second || entry.first >= slotCount)
            continue;
        if (!m_slots.empty() && m_slots.back().index == entry.first)
            m_slots.back().command = std::move(entry.second); // the last one listed wins
        else
            m_slots.push_back(Slot{entry.first, std::move(entry.second)});
    }
    m_slotCount = slotCount;
}

// Takes out a whole position, filled or empty, and moves the later ones down. With slots 0, 2 and
// 5 and a count of 6, removing 2 leaves 0 and 4, while removing the empty position 1 leaves 0, 1
// and 4; the count becomes 5 either way.
bool FlashConfiguration::removeCommand(unsigned int index)
{
    if (index >= m_slotCount)
        return false;
    forgetCheckedIds();
    auto found = slotAt(index);
    // After the erase, found is the slot that followed, so the loop shifts only the later slots.
    // If the position was empty, slotAt already gave that slot.
    if (found != m_slots.end() && found->index == index)
        found = m_slots.erase(found);
    for (auto it = found; it != m_slots.end(); ++it)
        --it->index;
    --m_slotCount;
    return true;
}

void FlashConfiguration::swapCommands(unsigned int a, unsigned int b)
{
    if (a == b || a >= m_slotCount || b >= m_slotCount)
        return;
    // Both commands are fetched before either position is written, because the first setCommand
    // overwrites position a. Swapping with an empty position moves the command there and empties
    // its old place.
    const FlashCommandPtr first = getCommand(a);
    const FlashCommandPtr second = getCommand(b);
    setCommand(a, second);
    setCommand(b, first);
}

// --- Parameters and groups ---------------------------------------------------------------

void FlashConfiguration::setParameter(QString const &id, QSharedPointer<FlashParameter> value)
{
    // A null value removes the parameter. The cached id list need not be dropped here: it comes
    // from the commands, and getError looks the parameters up afresh.
    if (!value)
        m_parameters.erase(id);
    else
        m_parameters[id] = std::move(value);
}

void FlashConfiguration::attachGroup(QSharedPointer<FlashGroup> group, bool defaultState)
{
    if (!group)
        return;
    // The id is read first because the move in the next statement empties the pointer.
    const QString id = group->getID();
    m_groups.emplace(id, FlashGroup::GroupStruct{std::move(group), defaultState});
}

void FlashConfiguration::restoreGroupsStates()
{
    for (auto const &entry : m_groups) {
        if (entry.second.group)
            entry.second.group->setEnabled(entry.second.defaultState);
    }
}

void FlashConfiguration::setGroupEnabled(QString const &id, bool enabled)
{
    for (auto const &entry : m_groups) {
        FlashGroup *const group = entry.second.group.data();
        // Matches the id the group itself reports rather than the map key. An id that no group has
        // changes nothing and ends in the warning below.
        if (group && group->getID() == id) {
            group->setEnabled(enabled);
            MessageHandler::instance()->logMessage(
                LOGLEVEL::DEBUG, (enabled ? QStringLiteral("The group %1 is enabled")
                                          : QStringLiteral("The group %1 is disabled"))
                                     .arg(id));
            return;
        }
    }
    MessageHandler::instance()->logMessage(
        LOGLEVEL::WARNING,
        QStringLiteral("Group with ID %1 not found in the flash configuration").arg(id));
}

// Builds the form as one label followed by a checkbox per group. The flag chooses between the
// state each group had when attached as its default and the state it has now; the two public
// methods differ in nothing else.
JsonObjectList FlashConfiguration::groupInterface(bool defaults) const
{
    JsonObjectList form;
    JsonObject label;
    label.setValue(QStringLiteral("label"), QStringLiteral("Execute command groups:"));
    label.setValue(QStringLiteral("type"), QStringLiteral("label"));
    form.push_back(label);
    for (auto const &entry : m_groups) {
        FlashGroup const *const group = entry.second.group.data();
        if (!group)
            continue;
        JsonObject box;
        box.setValue(QStringLiteral("id"), group->getID());
        box.setValue(QStringLiteral("label"), group->getName());
        box.setValue(QStringLiteral("type"), QStringLiteral("checkbox"));
        box.setValue(QStringLiteral("value"),
                     defaults ? entry.second.defaultState : group->isEnabled());
        box.setValue(QStringLiteral("required"), false);
        box.setValue(QStringLiteral("tooltip"), group->getDescription());
        form.push_back(box);
    }
    return form;
}

JsonObjectList FlashConfiguration::getJsonGroupInterface() const
{
    return groupInterface(false);
}

JsonObjectList FlashConfiguration::getJsonGroupDefaultInterface() const
{
    return groupInterface(true);
}

void FlashConfiguration::setJsonGroupInterfaceResult(JsonObject const &result)
{
    for (auto const &entry : m_groups) {
        FlashGroup *const group = entry.second.group.data();
        if (!group)
            continue;
        bool enabled = false;
        // The box carries the group's id, so the answer is looked up under the same id. A group
        // whose value is not read with code 0 keeps its state.
        if (result.getBoolean(group->getID(), enabled) == 0)
            group->setEnabled(enabled);
    }
}

std::set<FlashCommandPtr> FlashConfiguration::disabledCommands() const
{
    std::set<FlashCommandPtr> disabled;
    for (auto const &entry : m_groups) {
        if (!entry.second.group)
            continue;
        const std::set<FlashCommandPtr> commands = entry.second.group->getDisabledCommands();
        // The result is a union: a command that one group reports as disabled is left out even if
        // another group with the same command is enabled.
        disabled.insert(commands.begin(), commands.end());
    }
    return disabled;
}

// --- Flash file --------------------------------------------------------------------------

void FlashConfiguration::setFlashFileManager(QSharedPointer<FlashFileManager> const &flashFile)
{
    m_flashFile = flashFile;
}

QSharedPointer<FlashFileManager> FlashConfiguration::getFlashFileManager() const
{
    // The configuration does not keep the flash file alive, so this is null once the file's last
    // owner is gone. Callers must test it.
    return m_flashFile.toStrongRef();
}

QMap<QString, QVariant> FlashConfiguration::getBuildProperties() const
{
    // Holding a strong reference for the whole call keeps the file from being destroyed between
    // the test and its use.
    const QSharedPointer<FlashFileManager> flashFile = m_flashFile.toStrongRef();
    if (!flashFile)
        return {};
    return flashFile->getBuildProperties();
}

// --- Checks and texts ----------------------------------------------------------------------

std::vector<QString> FlashConfiguration::checkedParameterIds() const
{
    // A configuration names few parameters, each in many commands: a look
    // through the ids found so far is cheaper than a tree, until there are many.
    constexpr std::size_t kSearchedInOrder = 16;
    std::vector<QString> ids;
    std::set<QString> seen;
    const auto isNew = [&ids, &seen](QString const &id) {
        // While fewer than 16 ids are known, the vector itself is searched. The first look-up
        // after that copies all 16 into the set, which then answers alone; since it is no longer
        // empty, the search is not used again.
        if (seen.empty() && ids.size() < kSearchedInOrder)
            return std::find(ids.cbegin(), ids.cend(), id) == ids.cend();
        if (seen.empty())
            seen.insert(ids.cbegin(), ids.cend());
        return seen.insert(id).second;
    };
    // The keys are read where the command keeps them (commands made from the
    // same texts share one set), not copied out for every command.
    for (Slot const &slot : m_slots) {
        // The local shared pointer keeps the key set alive for the loop, whatever the command does
        // with its own.
        const std::shared_ptr<std::set<QString> const> keys =
            slot.command->getSharedParameterKeys();
        for (QString const &id : *keys) {
            // Keys that isDeviceKey accepts are left out, so getError does not demand a parameter
            // for them. The others are kept in the order of first use, which decides the error
            // reported first.
            if (!FlashCommand::isDeviceKey(id) && isNew(id))
                ids.push_back(id);
        }
    }
    return ids;
}

QString FlashConfiguration::getError() const
{
    // A fresh store of results for this one call. A caller that checks several configurations can
    // pass its own to the other overload and share results between them.
    FlashParameterErrors errors;
    return getError(errors);
}

QString FlashConfiguration::getError(FlashParameterErrors &errors) const
{
    // The method is const but fills the cache, so two checks at once must take turns: the first
    // builds the list, and the lock is kept while it is read below.
    const std::lock_guard<std::mutex> lock(m_checkedIdsLock);
    if (!m_checkedIdsValid.load(std::memory_order_acquire)) {
        m_checkedIds = checkedParameterIds();
        // Set after the list is stored, so the flag does not announce a list that is not there
        // yet.
        m_checkedIdsValid.store(true, std::memory_order_release);
    }
    // Many commands name the same parameters; each is checked once (a file
    // check costs a look at the disk).
    for (QString const &id : m_checkedIds) {
        const auto found = m_parameters.find(id);
        // A parameter stored as a null pointer counts as missing.
        if (found == m_parameters.end() || !found->second)
            return QStringLiteral("Parameter key '") + id +
                   QStringLiteral("' not found in configuration '") + m_id + QLatin1Char('\'');
        const QString &error = errors.errorOf(*found->second);
        // The test is for a null string, not an empty one: an error with empty text still fails
        // the check. The null string returned at the end likewise means that no error was found.
        if (!error.isNull())
            return QStringLiteral("Invalid parameter '") + id + QStringLiteral("' value : ") +
                   error;
    }
    return QString();
}

QString FlashConfiguration::getDetails() const
{
    QString text = QStringLiteral("FlashConfiguration:");
    text += QStringLiteral("\nname=") + m_name;
    text += QStringLiteral("\nstartState=") + FlashTypes::getStateName(m_startState);
    text += QStringLiteral("\nbrief=") + m_brief;
    text += QStringLiteral("\ndescription=") + m_description;
    if (!m_id.isEmpty())
        text += QStringLiteral("\nid=") + m_id;

    // Every registration logs this text, one line per command, so the lines are
    // appended in place: no format string to parse, no temporary per piece.
    const std::set<FlashCommandPtr> disabled = disabledCommands();
    text.reserve(text.size() + qsizetype(m_slots.size()) * kDetailsLineGuess);
    // Counts the lines written, not the positions: with slots 0, 2 and 5 and the command of slot 2
    // disabled, the lines are numbered 0 and 1.
    unsigned int line = 0;
    for (Slot const &slot : m_slots) {
        if (disabled.count(slot.command))
            continue;
        appendDetailsLineStart(text, line, slot.command->isMandatory(), slot.command->getTimeout());
        text += slot.command->getDetails(m_parameters);
        ++line;
    }
    return text;
}

JsonObject FlashConfiguration::toJson(std::set<QString> const &omittedParameterIds) const
{
    JsonObject json;
    json.setValue(QStringLiteral("name"), m_name);
    json.setValue(QStringLiteral("description"), m_description);
    json.setValue(QStringLiteral("brief"), m_brief);
    json.setValue(QStringLiteral("startState"), FlashTypes::getStateName(m_startState));

    QVariantMap parameters;
    for (auto const &entry : m_parameters) {
        // Null parameters and those the caller names are left out. The object holds no commands,
        // so it describes the configuration but cannot rebuild it.
        if (entry.second && !omittedParameterIds.count(entry.first))
            parameters.insert(entry.first, entry.second->getValueId());
    }
    json.setValue(QStringLiteral("parameters"), parameters);

    QVariantMap groupsState;
    // Writes the default state of each group, not the state it is in now.
    for (auto const &entry : m_groups)
        groupsState.insert(entry.first, entry.second.defaultState);
    json.setValue(QStringLiteral("groupsState"), groupsState);
    return json;
}

// --- Copies ------------------------------------------------------------------------------

FlashConfigurationPtr FlashConfiguration::clone(QString const &id, QString const &name) const
{
    FlashConfigurationPtr copy(
        new FlashConfiguration(m_startState, id, name, m_description, m_brief));
    // Groups are copied before the commands and without their command sets, because each cloned
    // command joins its group in the copy below. Had the sets been copied, the new groups would
    // refer to commands of this configuration.
    for (auto const &entry : m_groups) {
        FlashGroup::GroupStruct copied{entry.second.group
                                           ? entry.second.group->cloneWithoutCommandSet()
                                           : QSharedPointer<FlashGroup>(),
                                       entry.second.defaultState};
        copy->m_groups.emplace(entry.first, copied);
    }
    for (auto const &entry : m_parameters)
        copy->m_parameters[entry.first] =
            entry.second ? entry.second->clone() : QSharedPointer<FlashParameter>();

    copy->m_slotCount = m_slotCount;
    copy->m_slots.reserve(m_slots.size());
    for (Slot const &slot : m_slots) {
        const FlashCommandPtr command = slot.command->clone();
        // A command that yields no clone leaves its position empty. The count was copied
        // beforehand, so the later commands keep their indexes.
        if (!command)
            continue;
        if (!command->getGroup().isEmpty()) {
            // Looks in the copy's groups, so that disabling a group of the copy affects the copy's
            // commands and leaves this configuration alone.
            const auto group = copy->m_groups.find(command->getGroup());
            if (group != copy->m_groups.end() && group->second.group)
                group->second.group->addCommand(command);
        }
        copy->m_slots.push_back(Slot{slot.index, command});
    }
    return copy;
}

FlashConfigurationPtr FlashConfiguration::clone() const
{
    return clone(m_id, m_name);
}

FlashConfigurationPtr
FlashConfiguration::clone(std::vector<FlashCommandPtr> const &commands,
                          std::map<QString, QSharedPointer<FlashGroup>> const &groups) const
{
    // The list must have one entry per position, empty ones included, as getCommands returns it;
    // any other length gives a null pointer.
    if (commands.size() != m_slotCount)
        return {};
    FlashConfigurationPtr copy(
        new FlashConfiguration(m_startState, m_id, m_name, m_description, m_brief));
    for (auto const &entry : m_parameters)
        copy->m_parameters[entry.first] =
            entry.second ? entry.second->clone() : QSharedPointer<FlashParameter>();

    // Copies the entries for their keys and default states; the loop then puts in the caller's
    // group with the same id.
    copy->m_groups = m_groups;
    for (auto &entry : copy->m_groups) {
        if (!entry.second.group)
            continue;
        const auto found = groups.find(entry.second.group->getID());
        if (found != groups.end())
            entry.second.group = found->second;
        else
            qDebug() << "Group ID not found during FlashConfiguration clonning 2!";
    }

    copy->m_slotCount = m_slotCount;
    copy->m_slots.reserve(m_slots.size());
    for (Slot const &slot : m_slots) {
        // Goes by the positions filled here, so a command passed for an empty position is ignored,
        // and a null passed for a filled one leaves it empty in the copy.
        if (commands[slot.index])
            copy->m_slots.push_back(Slot{slot.index, commands[slot.index]});
    }
    return copy;
}

// --- Execution -----------------------------------------------------------------------------

int FlashConfiguration::execute(QSharedPointer<FlashRunner> const &runner,
                                FlashDevicePtr const &device, FlashCommandPtr &currentCommand) const
{
    // Runs the commands in order and returns 0 when they went through, 1 on failure or invalid
    // arguments and 2 when cancelled. currentCommand is cleared first and then follows the run, so
    // after a failure it names the command that was reached.
    currentCommand.reset();
    if (!device || !runner ||
        device->getPort().getConnectionType() == FlashDevice::PortNumber::InvalidConnection)
        return 1;

    const quint64 total = m_slots.size();
    runner->setConfigurationProgression(0, total);
    quint64 done = 0;

    // Taken once: switching a group while the flash runs does not change it.
    const std::set<FlashCommandPtr> disabled = disabledCommands();
    MessageHandler *const log = MessageHandler::instance();

    int result = 0;
    for (Slot const &slot : m_slots) {
        if (runner->isCancelled())
            break;
        // A copy: the run keeps the command alive whatever happens to the file.
        const FlashCommandPtr command = slot.command;
        if (disabled.count(command)) {
            log->logMessage(LOGLEVEL::DEBUG, device,
                            QStringLiteral("Skipping disabled command") + QLatin1Char(':') +
                                command->getUserFriendlyCommand(device, m_parameters));
            continue;
        }
        // Set before the delay, so a run cancelled while sleeping already names the command it was
        // waiting to start.
        currentCommand = command;

        // The delay belongs to the slot's position, not to what ran before it.
        const quint64 delay = FMConst::COMMAND_DELAY;
        // If position 0 is empty and the first command sits at position 2, the delay still comes
        // before it.
        if (delay != 0 && slot.index != 0) {
            log->logMessage(LOGLEVEL::INFO, device,
                            QStringLiteral("Sleep %1 ms before executing next command").arg(delay));
            const int slept = runner->sleep(delay);
            // A result of 1 from sleep is returned as cancelled. Another non-zero result is a
            // failure, unless the runner has been cancelled in the meantime.
            if (slept == 1)
                return 2;
            if (slept != 0)
                return runner->isCancelled() ? 2 : 1;
        }

        const int outcome = command->execute(runner, device, m_parameters);
        // A failure the command allows the run to continue after counts as progress like a
        // success, and does not show in the returned value.
        if (outcome == FlashCommand::RESULT_SUCCESS ||
            outcome == FlashCommand::RESULT_FAILURE_CONTINUE) {
            ++done;
            runner->setConfigurationProgression(done, total);
            result = 0;
            continue;
        }
        result = outcome == FlashCommand::RESULT_CANCELLED ? 2 : 1;
        break;
    }
    // Cancelling takes precedence: a run cancelled during its last command returns 2 even if that
    // command succeeded or failed.
    return runner->isCancelled() ? 2 : result;
}
