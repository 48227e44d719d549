/*
 * Lets a test run flashes without real tools or devices. A test makes scripted commands in code or
 * has them read from JSON, performCommand answers each try from the command's list of results, and
 * every try leaves its name and resolved arguments in CommandJournal. The journal is static state
 * shared by the whole process, so a test has to drain it before it counts runs, or entries from an
 * earlier test appear in its lists. dumpModel turns a loaded file into text lines, so that two
 * models can be compared as string lists.
 */
#pragma once

// Shared by the flash file and command tests: a scripted command kind
// registered through the factory table, a capture of the log hub's lines, test
// devices and a text dump of a loaded flash file for comparisons.

#include "core/commands/flashcommand.h"
#include "core/engine/flashdevice.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/messagehandler.h"
#include "tests/support/logcapture.h"

#include <QBuffer>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

// Standard locks throughout, so the thread sanitizer sees every hand-over
// between the test thread and the flash threads.

// --- Scripted command kind -------------------------------------------------------------------

// A counting gate: release() lets one acquire() through.
class Gate
{
public:
    // The permits add up under the lock, and the waiters are notified after it is dropped, so a
    // woken thread does not run straight into a mutex that is still held.
    void release(int count = 1)
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_available += count;
        }
        // Waking everyone matters for counts above one: release(8) has to get up to eight waiters
        // going. Each waiter checks the count again, so a thread that finds no permit left goes
        // back to waiting.
        m_condition.notify_all();
    }
    void acquire()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        // The condition is tested before the first wait, so a release() that came earlier is not
        // lost: it left m_available at 1 and acquire() returns at once. The same test covers
        // spurious wake-ups.
        m_condition.wait(locker, [this] { return m_available > 0; });
        --m_available;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Lowered only under the lock and only after it was seen above zero. A permit nobody takes
    // stays here, and for the journal's static gate that means it would let a later test's blocked
    // command through.
    int m_available = 0;
};

// Which scripted commands ran, in order, over all threads.
class CommandJournal
{
public:
    // Called on whichever thread runs the command. With several flashes at once the order is the
    // order in which threads got the lock, so a test can rely on the number of entries but not on
    // how the flashes interleave.
    static void record(const QString &name)
    {
        std::lock_guard<std::mutex> locker(mutex());
        entries().append(name);
    }
    // Copies and clears under one lock, so an entry recorded by another thread lands either in
    // this result or in the next one, never in neither. A second call returns only what was
    // recorded in between.
    static QStringList take()
    {
        std::lock_guard<std::mutex> locker(mutex());
        QStringList copy = entries();
        entries().clear();
        return copy;
    }
    // The argument texts the tries prepared, in order.
    static void recordArguments(const QString &arguments)
    {
        std::lock_guard<std::mutex> locker(mutex());
        preparedArguments().append(arguments);
    }
    static QStringList takeArguments()
    {
        std::lock_guard<std::mutex> locker(mutex());
        QStringList copy = preparedArguments();
        preparedArguments().clear();
        return copy;
    }
    // A command with "block": true waits here until the test releases it.
    static Gate &gate()
    {
        // The static locals of these functions are created on first use, which C++ makes
        // thread-safe, and there is one object per program even when several test sources include
        // this header.
        static Gate gate;
        return gate;
    }
    // Raised by both constructors and lowered by the destructor, so clones count too. A test can
    // compare the number before and after some work to see whether commands outlive it.
    static std::atomic<int> &liveCommands()
    {
        static std::atomic<int> count{0};
        return count;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &entries()
    {
        static QStringList list;
        return list;
    }
    static QStringList &preparedArguments()
    {
        static QStringList list;
        return list;
    }
};

// A command kind whose tries answer from a script. Keys of its entry:
//   "tool": "scripted"; "name": text (required; logged as "scripted <name>")
//   "args": text with placeholders; "results": list of try results (the last
//   repeats; default [0]); "message": a line the command sets itself;
//   "mandatory", "timeout"; "nolog": no log command; "block": wait on the
//   journal's gate; "waitcancel": sleep until the flash is cancelled, then 3;
//   "cancelafter": cancel the flash, then answer from the script.
class ScriptedCommand final : public FlashCommand
{
public:
    static const char *toolId() { return "scripted"; }

    // Only the name is checked; the results of the other text and boolean reads are ignored, so an
    // entry with nothing but a name is accepted. The platform plays no part. The caller owns the
    // returned object and gets null after the logged error.
    static FlashCommand *create(FlashTypes::TargetPlatform, const JsonObject &json)
    {
        QString name;
        if (json.getString(QStringLiteral("name"), name) != 0) {
            MessageHandler::instance()->logMessage(LOGLEVEL::ERROR,
                                                   QStringLiteral("Scripted command without name"));
            return nullptr;
        }
        auto *command = new ScriptedCommand;
        command->m_name = name;
        json.getString(QStringLiteral("args"), command->m_args);
        json.getString(QStringLiteral("message"), command->m_message);
        QVariantList results;
        // Entries go through QVariant::toInt, so a value that is not a number becomes 0, which a
        // flash takes as success.
        if (json.getList(QStringLiteral("results"), results) == 0)
            for (const QVariant &value : results)
                command->m_results.append(value.toInt());
        // The list must never be empty: performCommand uses size() - 1 as its highest index, and
        // an empty list would make that -1. An explicit empty list therefore also means one
        // success.
        if (command->m_results.isEmpty())
            command->m_results.append(0);
        json.getBoolean(QStringLiteral("mandatory"), command->m_mandatory);
        // Read into a local first, so m_timeout keeps NO_TIMEOUT unless the read succeeds.
        unsigned long long timeout = 0;
        if (json.getUInt64(QStringLiteral("timeout"), timeout) == 0)
            command->m_timeout = timeout;
        json.getBoolean(QStringLiteral("nolog"), command->m_noLog);
        json.getBoolean(QStringLiteral("block"), command->m_block);
        json.getBoolean(QStringLiteral("waitcancel"), command->m_waitCancel);
        json.getBoolean(QStringLiteral("cancelafter"), command->m_cancelAfter);
        return command;
    }

    // Entries whose tool is "scripted" can be built from a flash file only once this has run, so
    // it has to come before such a file is loaded.
    static void registerKind() { FlashCommand::addCommandFactory(toolId(), &create); }

    // A command made in code: name, args and a script.
    static FlashCommandPtr make(const QString &name, const QList<int> &results = {0},
                                const QString &args = QString())
    {
        // Goes through the same JSON path as a loaded entry, so both kinds of command get the same
        // defaults and the same filled results list.
        JsonObject json;
        json.setValue(QStringLiteral("tool"), QString::fromLatin1(toolId()));
        json.setValue(QStringLiteral("name"), name);
        json.setValue(QStringLiteral("args"), args);
        QVariantList list;
        for (int result : results)
            list.append(result);
        json.setValue(QStringLiteral("results"), list);
        return FlashCommandPtr(create(FlashTypes::PLATFORM_ANDROID, json));
    }

    ScriptedCommand() { ++CommandJournal::liveCommands(); }
    // Written by hand because the atomic m_tries cannot be copied; a clone starts again at zero
    // tries. A new field has to be added to this list as well, or clones silently lose it.
    ScriptedCommand(const ScriptedCommand &other)
        : FlashCommand(other)
        , m_name(other.m_name)
        , m_args(other.m_args)
        , m_message(other.m_message)
        , m_results(other.m_results)
        , m_mandatory(other.m_mandatory)
        , m_timeout(other.m_timeout)
        , m_noLog(other.m_noLog)
        , m_block(other.m_block)
        , m_waitCancel(other.m_waitCancel)
        , m_cancelAfter(other.m_cancelAfter)
    {
        ++CommandJournal::liveCommands();
    }
    ~ScriptedCommand() override { --CommandJournal::liveCommands(); }

    const QString &name() const { return m_name; }
    int tries() const { return m_tries.load(); }
    // Call the setters before the flash starts. The fields are plain values that performCommand
    // reads on the flash thread without a lock.
    void setNoLog(bool noLog) { m_noLog = noLog; }
    void setMessage(const QString &message) { m_message = message; }
    void setMandatory(bool mandatory) { m_mandatory = mandatory; }
    void setTimeout(quint64 timeout) { m_timeout = timeout; }
    void setWaitCancel(bool wait) { m_waitCancel = wait; }
    void setCancelAfter(bool cancel) { m_cancelAfter = cancel; }
    void setBlock(bool block) { m_block = block; }

    QString getLogCommand(const FlashDevicePtr &device,
                          const FlashParameterMap &parameters) const override
    {
        // The null string stands for a command that has no log line at all. Otherwise the
        // placeholders are resolved without a runner, unlike in performCommand, which passes the
        // runner of its flash.
        if (m_noLog)
            return QString();
        QString text = QStringLiteral("scripted ") + m_name;
        if (!m_args.isEmpty())
            text += QLatin1Char(' ') + replaceParameters(device, m_args, parameters, {});
        return text;
    }
    FlashTypes::CommandType getType() const override { return FlashTypes::CMD_SHELL; }
    bool isMandatory() const override { return m_mandatory; }
    quint64 getTimeout() const override { return m_timeout; }
    std::set<QString> getParameterKeys() const override
    {
        // The ids come from the placeholders in the argument text, so "flash ${image}" reports
        // image. This is what lets a scripted command take part in a configuration's parameter
        // check.
        std::set<QString> keys;
        addParameterKeys(m_args, keys);
        return keys;
    }
    JsonObject toJson() const override
    {
        // Message, nolog, block, waitcancel and cancelafter are not written, so dumpModel shows no
        // difference between two commands that differ only in those.
        JsonObject json = getJsonBase();
        json.setValue(QStringLiteral("tool"), getToolId());
        json.setValue(QStringLiteral("name"), m_name);
        json.setValue(QStringLiteral("args"), m_args);
        QVariantList results;
        for (int result : m_results)
            results.append(result);
        json.setValue(QStringLiteral("results"), results);
        json.setValue(QStringLiteral("mandatory"), m_mandatory);
        json.setValue(QStringLiteral("timeout"), QVariant(qulonglong(m_timeout)));
        return json;
    }
    QString getToolId() const override { return QString::fromLatin1(toolId()); }
    QString getToolParameters() const override { return m_args; }
    FlashCommandPtr clone() const override { return FlashCommandPtr(new ScriptedCommand(*this)); }
    JsonObjectList getJsonEditorInterface() const override { return {}; }

    int performCommand(const QSharedPointer<FlashRunner> &runner, const FlashDevicePtr &device,
                       quint64 tryNumber, const FlashParameterMap &parameters,
                       QString &message) const override
    {
        // Counting and journalling come before every wait or cancel below, so a try that is held
        // up or cancelled still shows up as having run.
        ++m_tries;
        CommandJournal::record(m_name);
        // Preparing the arguments is what a real kind does before it runs.
        CommandJournal::recordArguments(replaceParameters(device, m_args, parameters, runner));
        // Only a permit from the gate ends this wait; cancelling the runner does not. A test that
        // blocks a command has to release it before joining the flash thread.
        if (m_block)
            CommandJournal::gate().acquire();
        // A zero from sleep means the minute simply passed, so the loop sleeps again; another
        // value means the flash was cancelled. Without a runner there is nothing to cancel, and
        // the try answers from its script.
        if (m_waitCancel && runner) {
            while (runner->sleep(60000) == 0) {
            }
            return RESULT_CANCELLED;
        }
        // The try still returns its scripted result after the cancel, so the caller has to notice
        // the cancel by itself before it starts the next command.
        if (m_cancelAfter && runner)
            runner->cancel();
        // The test is for null, not for empty: a message set to an empty text is handed over,
        // while one that was never set leaves the caller's text alone.
        if (!m_message.isNull())
            message = m_message;
        // Tries count from 1. With results {4, 0}, try 1 reads index 0 and returns 4, try 2 reads
        // index 1 and returns 0, and try 3 is held at index 1 and returns 0 again.
        const qsizetype index = qMin<qsizetype>(qsizetype(tryNumber) - 1, m_results.size() - 1);
        return m_results.at(index);
    }

private:
    QString m_name;
    QString m_args;
    QString m_message;
    QList<int> m_results;
    bool m_mandatory = true;
    quint64 m_timeout = NO_TIMEOUT;
    bool m_noLog = false;
    bool m_block = false;
    bool m_waitCancel = false;
    bool m_cancelAfter = false;
    // Mutable because performCommand is const, atomic because one command object may run in
    // several flashes at the same time.
    mutable std::atomic<int> m_tries{0};
};

// --- Devices -------------------------------------------------------------------------------

inline FlashDevicePtr makeDevice(FlashTypes::State state = FlashTypes::POS,
                                 const QString &socSerial = QStringLiteral("SOC123"),
                                 const QString &androidSerial = QStringLiteral("AND456"),
                                 FlashDevice::PortNumber port = FlashDevice::PortNumber(192, 168, 0,
                                                                                        2))
{
    FlashDevice::DeviceProp prop;
    prop.port = port;
    prop.state = state;
    FlashDevicePtr device(new FlashDevice(nullptr, prop, 0));
    device->setPorts(port, 0);
    device->setState(state);
    device->setSocSerial(socSerial);
    device->setAndroidSerial(androidSerial);
    return device;
}

// A port whose id is neither USB, Ethernet nor virtual.
inline FlashDevice::PortNumber invalidPort()
{
    return FlashDevice::PortNumber(Q_UINT64_C(0x0000000100010101), FlashDevice::PortNumber::Usb2_0);
}

// --- Model dump ------------------------------------------------------------------------------

inline QString compactJson(const QVariant &value)
{
    JsonObject wrapper;
    wrapper.setValue(QStringLiteral("v"), value);
    QByteArray text;
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly);
    wrapper.saveToDevice(buffer);
    // The cut relies on the saved text being exactly {"v":VALUE}. The first five characters and
    // the closing brace go: for the value 1 the text has 7 bytes, and mid(5, 1) leaves "1".
    return QString::fromUtf8(text.mid(5, text.size() - 6));
}

// One line per fact of the model, so QCOMPARE shows what differs.
inline QStringList dumpModel(const FlashFileManager &file)
{
    QStringList lines;
    lines << QStringLiteral("platform %1").arg(int(file.getPlatform()));
    // A QVariantMap is ordered by key, so equal properties give the same line whatever order the
    // file listed them in.
    lines << QStringLiteral("build_info ") + compactJson(QVariantMap(file.getBuildProperties()));
    for (const auto &entry : file.getParametersList()) {
        const FlashTypes::FlashParameterData &d = entry.second;
        QString line =
            QStringLiteral("parameter %1 type=%2 name=%3").arg(d.id).arg(int(d.type)).arg(d.name);
        for (auto it = d.options.cbegin(); it != d.options.cend(); ++it)
            line += QStringLiteral(" [%1|%2|%3]").arg(it->id, it->value, it->description);
        lines << line;
    }
    for (const auto &entry : file.getGroups())
        lines << QStringLiteral("group %1 name=%2 description=%3 enabled=%4")
                     .arg(entry.first, entry.second->getName(), entry.second->getDescription())
                     .arg(entry.second->isEnabled());
    const auto &commands = file.getCommandList();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // Membership is found by pointer, not by equal content: a group that holds a copy of a
        // command instead of the file's own object is not listed. Each entry is used without a
        // null check, so the file's command list has to be free of empty entries.
        QStringList groups;
        for (const auto &group : file.getGroups())
            if (group.second->getCommands().count(commands[i]))
                groups << group.first;
        lines << QStringLiteral("command %1 %2 in-groups=%3")
                     .arg(i)
                     .arg(compactJson(commands[i]->toJson().toQVariantMap()),
                          groups.join(QLatin1Char(',')));
    }
    for (const auto &entry : file.getConfigurationsList()) {
        const FlashConfiguration &c = *entry.second;
        // default and owner print as 1 or 0. The owner flag compares the configuration's back
        // pointer with this very file, so a configuration copied into another file but still
        // pointing at its source shows owner=0.
        lines
            << QStringLiteral(
                   "configuration %1 name=%2 brief=%3 description=%4 state=%5 default=%6 owner=%7")
                   .arg(entry.first, c.getName(), c.getBrief(), c.getDescription())
                   .arg(int(c.getStartState()))
                   .arg(entry.second == file.getDefaultConfiguration())
                   .arg(c.getFlashFileManager().data() == &file);
        for (const auto &value : c.getParameters())
            lines << QStringLiteral("  value %1 id=%2 value=%3 description=%4")
                         .arg(value.first, value.second->getValueId(), value.second->getValue(),
                              value.second->getDescription());
        for (const auto &group : c.getGroups())
            lines << QStringLiteral("  groupstate %1 %2")
                         .arg(group.first)
                         .arg(group.second.defaultState);
        // Each slot prints its index when it holds the file's own command of that index, "-" when
        // it is empty and "?" when it holds some other object. Slots {first, empty, third} give "0
        // - 2". A configuration with more slots than the file has commands may fill only those
        // within the file's range.
        QStringList slotTexts;
        const auto configurationSlots = c.getCommands();
        for (std::size_t i = 0; i < configurationSlots.size(); ++i) {
            if (!configurationSlots[i])
                slotTexts << QStringLiteral("-");
            else
                slotTexts << (configurationSlots[i] == commands[i] ? QString::number(i)
                                                                   : QStringLiteral("?"));
        }
        lines << QStringLiteral("  slots ") + slotTexts.join(QLatin1Char(' '));
    }
    return lines;
}
