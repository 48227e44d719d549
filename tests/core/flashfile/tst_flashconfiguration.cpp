/*
 * Tests a flash configuration as a list of command slots with groups and parameters, and as
 * something that can be executed. Most tests build one from a short layout text with scripted
 * commands, act on it, and then compare its state, the captured log lines and the command journal.
 * The details text is checked against a second, deliberately simple formatter kept here. The
 * execution tests call execute directly with a runner; where timing matters it runs on its own
 * thread, and the test waits for a log line before it acts. The journal and the FMConst settings
 * are global, so they are reset around the tests that use them.
 */
#include "tests/core/flashfile/flashfiletesthelpers.h"

#include "core/commands/adbflashcommand.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/commands/popupflashcommand.h"
#include "core/commands/shellflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/commands/waitfordeviceflashcommand.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/fmconst.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

namespace {

// The cast is unchecked, so pass only commands that came from ScriptedCommand. The result is a
// bare pointer that is valid as long as some shared pointer keeps the command alive.
ScriptedCommand *scripted(const FlashCommandPtr &command)
{
    return static_cast<ScriptedCommand *>(command.data());
}

// These texts come back in the expected results: "fw" in the parameter messages, and name, brief
// and description in the details text. Change them together with those tests.
FlashConfigurationPtr makeConfiguration(const QString &id = QStringLiteral("fw"))
{
    return FlashConfigurationPtr(
        new FlashConfiguration(FlashTypes::POS, id, QStringLiteral("Firmware"),
                               QStringLiteral("Full flash"), QStringLiteral("all")));
}

// Slots from a layout such as "A,-,B" ("-" an empty slot); each command's
// script is given by `scripts` (default: success).
FlashConfigurationPtr configurationWith(const QString &layout,
                                        const QMap<QString, QList<int>> &scripts = {})
{
    const FlashConfigurationPtr configuration = makeConfiguration();
    // Splitting an empty text gives one empty name, which would append a command with no name.
    // Returning here is what makes the "no-slots" row a configuration with zero slots.
    if (layout.isEmpty())
        return configuration;
    for (const QString &name : layout.split(QLatin1Char(','))) {
        if (name == QLatin1String("-"))
            configuration->appendCommand(FlashCommandPtr());
        else
            configuration->appendCommand(ScriptedCommand::make(name, scripts.value(name, {0})));
    }
    return configuration;
}

// Returns the first match in slot order, or null when no filled slot has the name. Each filled
// slot is treated as a scripted command, so this does not work on configurations with other kinds.
FlashCommandPtr commandNamed(const FlashConfiguration &configuration, const QString &name)
{
    for (const auto &slot : configuration.getFilledSlots())
        if (scripted(slot.second)->name() == name)
            return slot.second;
    return {};
}

struct ProgressLog
{
    // Reports are appended on the thread that emits the signal, which need not be the test thread.
    std::mutex mutex;
    QList<QPair<quint64, quint64>> reports;
};

// A runner whose configuration progress reports are recorded.
QSharedPointer<FlashRunner> recordingRunner(const FlashDevicePtr &device,
                                            const FlashConfigurationPtr &configuration,
                                            std::shared_ptr<ProgressLog> &progress)
{
    // The caller and the connected lambda each hold a share of the log, so it stays valid for late
    // reports even if the caller lets go of its pointer first.
    progress = std::make_shared<ProgressLog>();
    QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));
    std::shared_ptr<ProgressLog> log = progress;
    // The direct connection runs the lambda inside the emit, on the flash thread. The reports are
    // therefore complete and in order when execute returns, without an event loop to deliver them.
    QObject::connect(
        runner.data(), &FlashRunner::progressionChanged, runner.data(),
        [log](quint64 done, quint64 total) {
            std::lock_guard<std::mutex> locker(log->mutex);
            log->reports.append({done, total});
        },
        Qt::DirectConnection);
    return runner;
}

using Reports = QList<QPair<quint64, quint64>>;

// --- Details text against a plain reference formatter ---------------------------------

// One command of a details row. `args`: the arguments of the shell-like kinds,
// the message of a pop-up; `timeout`: a sleep's duration.
struct DetailsStep
{
    enum Kind { Fastboot, Adb, UserTool, Popup, Sleep, Wait, Empty } kind = Fastboot;
    QStringList args;
    // Passed on for every kind but the pop-up, which is built without one.
    quint64 timeout = 60000;
    // Used only for the three shell-like kinds; pop-up, sleep and wait commands decide for
    // themselves whether they are mandatory.
    bool mandatory = true;
    // An empty name means the command belongs to no group.
    QString group;
};
using DetailsSteps = QList<DetailsStep>;

DetailsStep step(DetailsStep::Kind kind, const QStringList &args = {}, quint64 timeout = 60000,
                 bool mandatory = true, const QString &group = {})
{
    return DetailsStep{kind, args, timeout, mandatory, group};
}

const QString kUserTool = QStringLiteral("flashtool");

// An Empty step gives a null pointer, which the caller still appends as an empty slot. That keeps
// step number i and slot number i the same, and referenceDetails depends on it.
FlashCommandPtr makeStepCommand(const DetailsStep &step)
{
    switch (step.kind) {
    case DetailsStep::Fastboot:
        return FlashCommandPtr(new FastbootFlashCommand(FastbootFlashCommand::toolId(), step.args,
                                                        step.timeout, 1, QStringLiteral("d"),
                                                        step.mandatory, false));
    case DetailsStep::Adb:
        return FlashCommandPtr(new AdbFlashCommand(AdbFlashCommand::toolId(), step.args,
                                                   step.timeout, 1, QStringLiteral("d"),
                                                   step.mandatory, false));
    case DetailsStep::UserTool:
        return FlashCommandPtr(new ShellFlashCommand(kUserTool, step.args, step.timeout, 1,
                                                     QStringLiteral("d"), step.mandatory, false));
    case DetailsStep::Popup:
        return FlashCommandPtr(
            new PopupFlashCommand(PopupFlashCommand::POPUP_INFO, step.args.value(0)));
    case DetailsStep::Sleep:
        return FlashCommandPtr(new SleepFlashCommand(step.timeout));
    case DetailsStep::Wait:
        return FlashCommandPtr(
            new WaitForDeviceFlashCommand(FlashTypes::POS, step.timeout, QStringLiteral("d")));
    case DetailsStep::Empty:
        break;
    }
    return {};
}

// Placeholders resolved the plain way: a regular expression searched again in
// the text being changed, from the end of each replaced value.
QString referenceResolve(QString text, const QVariantMap &values)
{
    // A name is one or more characters up to the next closing brace. So "${}" is no placeholder,
    // and in "${a ${image}" the name is "a ${image", which has no value, so the whole text stays
    // as it is.
    static const QRegularExpression placeholder(QStringLiteral("\\$\\{([^\\}]+)\\}"));
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch match = placeholder.match(text, from);
        if (!match.hasMatch())
            return text;
        const QString name = match.captured(1);
        if (!values.contains(name)) {
            // An unknown name stays in the text and the search goes on behind it:
            // "${nope}${image}" keeps its first half and still gets the image path. Without moving
            // on, the same match would be found forever.
            from = match.capturedEnd();
            continue;
        }
        const QString value = values.value(name).toString();
        text.replace(match.capturedStart(), match.capturedLength(), value);
        // The start of the match is still right after the replacement, because only text from
        // there on has changed. Going on behind the value keeps it from being searched:
        // "${brace}image}" with brace set to "${" becomes "${image}" and stays so.
        from = match.capturedStart() + value.size();
    }
}

QString referenceCommand(const DetailsStep &step, const QVariantMap &values)
{
    // Arguments are wrapped in quotes as they are, with nothing escaped, so an argument that
    // itself contains quotes shows them unchanged inside the outer pair.
    const auto shellLike = [&values](const QString &tool, const QStringList &arguments) {
        QString text = tool;
        for (const QString &argument : arguments)
            text += QStringLiteral(" \"%1\"").arg(referenceResolve(argument, values));
        return text;
    };
    switch (step.kind) {
    case DetailsStep::Fastboot: {
        // The forced options come before the step's own arguments and are quoted like them. With
        // both switches on and a size of 64, the text holds "-i" with the vendor id, then "-S"
        // "64M", then for example "flash".
        QStringList options;
        if (FMConst::FORCE_FASTBOOT_VENDOR_ID)
            options << QStringLiteral("-i") << FMConst::FASTBOOT_VENDOR_ID.get();
        if (FMConst::FORCE_FASTBOOT_SPARSING)
            options << QStringLiteral("-S")
                    << QStringLiteral("%1M").arg(FMConst::FASTBOOT_SPARSING_SIZE.load());
        return shellLike(QStringLiteral("fastboot"), options + step.args);
    }
    case DetailsStep::Adb:
        return shellLike(QStringLiteral("adb"), step.args);
    case DetailsStep::UserTool:
        return shellLike(kUserTool, step.args);
    case DetailsStep::Popup:
        // A pop-up shows its message as written: placeholders in it are not resolved, not even
        // those that have a value.
        return QStringLiteral("Info message: ") + step.args.value(0);
    case DetailsStep::Sleep:
        // The division is done in floating point so that parts of a second survive: 1500 gives
        // "Sleeping for 1.5 seconds", where whole numbers would give 1.
        return QStringLiteral("Sleeping for %1 seconds").arg(double(step.timeout) / 1000);
    case DetailsStep::Wait:
        return QStringLiteral("Wait for device with status pos");
    case DetailsStep::Empty:
        break;
    }
    return {};
}

// The whole text, each command line through one format string.
QString referenceDetails(const FlashConfiguration &configuration, const DetailsSteps &steps,
                         const QVariantMap &values, const QStringList &disabledGroups)
{
    // Start state, brief and description are fixed texts here, so this works only for
    // configurations made by makeConfiguration.
    QString text = QStringLiteral("FlashConfiguration:\nname=%1\nstartState=pos\nbrief=%2\n"
                                  "description=%3\nid=%4")
                       .arg(configuration.getName(), QStringLiteral("all"),
                            QStringLiteral("Full flash"), configuration.getID());
    // Counts the commands shown, not the slots. With an empty slot 0 and commands in slots 1 and
    // 3, the lines are cmd[0] and cmd[1].
    unsigned int line = 0;
    for (int i = 0; i < steps.size(); ++i) {
        const DetailsStep &step = steps.at(i);
        if (step.kind == DetailsStep::Empty || disabledGroups.contains(step.group))
            continue;
        // The flags are read from the real command and not from the step, because some kinds
        // ignore what the step says. Only their formatting is checked here.
        const FlashCommandPtr command = configuration.getCommand(unsigned(i));
        const quint64 timeout = command->getTimeout();
        text += QLatin1Char('\n') +
                QStringLiteral("cmd[%1, m=%2, t=%3]")
                    .arg(line)
                    .arg(command->isMandatory() ? QStringLiteral("yes") : QStringLiteral("no"))
                    .arg(timeout == FlashCommand::NO_TIMEOUT ? QStringLiteral("no")
                                                             : QString::number(timeout)) +
                QLatin1Char(' ') + referenceCommand(step, values);
        ++line;
    }
    return text;
}

} // namespace

// Lets a list of steps be the type of a test data column. It has to stand at global scope, hence
// after the unnamed namespace has been closed.
Q_DECLARE_METATYPE(DetailsSteps)

class TestFlashConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void slotEditing();
    void groupsAreShared();
    void groupForms();
    void parameterCheck_data();
    void parameterCheck();
    void parameterCheckFollowsSlots();
    void detailsText();
    void detailsOfEveryKind_data();
    void detailsOfEveryKind();
    void cloneCopiesEverything();
    void buildPropertiesFollowTheFile();

    void execution_data();
    void execution();
    void invalidOrMissingDevice();
    void virtualPortRunsNormally();
    void cancelWhileACommandRuns();
    void cancelDuringTheDelay();
    void groupSwitchedDuringARunDoesNotApply();
    void oneConfigurationServesManyFlashes();
};

void TestFlashConfiguration::initTestCase()
{
    // ScriptedCommand::make calls the factory function directly, so only commands read from JSON
    // through the factory table need this registration.
    ScriptedCommand::registerKind();
}

void TestFlashConfiguration::init()
{
    FMConst::COMMAND_DELAY = 0;
    // Most tests never take the recorded arguments, and a failed test may leave names behind as
    // well. Draining both lists here makes each test and each data row start from an empty
    // journal.
    CommandJournal::take();
    CommandJournal::takeArguments();
}

void TestFlashConfiguration::cleanup()
{
    // Runs also when a test stops early at a failed comparison, so a long delay set by one test
    // cannot slow down whatever follows.
    FMConst::COMMAND_DELAY = 0;
}

void TestFlashConfiguration::slotEditing()
{
    // The steps below build on each other: every expected list is the result of the edits before
    // it, starting from [a, empty, b].
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A,-,B"));
    const FlashCommandPtr a = configuration->getCommand(0);
    const FlashCommandPtr b = configuration->getCommand(2);
    QCOMPARE(configuration->getSlotCount(), 3u);
    QCOMPARE(configuration->getCommandsCount(), 2u);
    QVERIFY(configuration->getCommand(1).isNull());
    // An index past the end reads as an empty slot, so a null result alone does not tell whether
    // the slot exists; getSlotCount does.
    QVERIFY(configuration->getCommand(7).isNull());

    // A swap with an index out of range and a swap of a slot with itself both have to leave the
    // list as it was.
    configuration->swapCommands(0, 5);
    configuration->swapCommands(1, 1);
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{a, {}, b}));

    configuration->swapCommands(0, 1);
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{{}, a, b}));
    configuration->swapCommands(2, 0);
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{b, a, {}}));

    // With three slots, index 3 is one past the end: setCommand refuses it and does not grow the
    // list. The next two calls show that one command may fill two slots and that a null pointer
    // empties a slot, giving [empty, a, a].
    QVERIFY(!configuration->setCommand(3, a));
    QVERIFY(configuration->setCommand(2, a));
    QVERIFY(configuration->setCommand(0, {}));
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{{}, a, a}));
    QCOMPARE(configuration->getCommandsCount(), 2u);

    QVERIFY(!configuration->removeCommand(3));
    // Removing takes the slot away and moves the later ones down, unlike setting it to null:
    // [empty, a, a] becomes [a, a].
    QVERIFY(configuration->removeCommand(0));
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{a, a}));
    QVERIFY(configuration->removeCommand(0));
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{a}));

    // [A, null, B] less its middle slot is [A, B].
    const FlashConfigurationPtr other = configurationWith(QStringLiteral("A,-,B"));
    QVERIFY(other->removeCommand(1));
    QCOMPARE(other->getSlotCount(), 2u);
    QCOMPARE(scripted(other->getCommand(1))->name(), QStringLiteral("B"));

    // Bulk assignment keeps only usable entries, in slot order.
    other->assignCommands(4, {{3, a}, {1, b}, {9, a}, {2, {}}});
    // The first argument alone sets the size. Index 9 lies outside the four slots and is dropped,
    // slots 0 and 2 stay empty, and the old commands A and B are gone.
    QCOMPARE(other->getCommands(), (std::vector<FlashCommandPtr>{{}, b, {}, a}));
}

void TestFlashConfiguration::groupsAreShared()
{
    // The enabled flag lives in the group and is shared, while the default state belongs to each
    // configuration. Here the first configuration has modem on by default and the second has it
    // off.
    const QSharedPointer<FlashGroup> modem(new FlashGroup(
        QStringLiteral("modem"), QStringLiteral("Modem"), QStringLiteral("Modem update")));
    const FlashConfigurationPtr first = makeConfiguration(QStringLiteral("fw"));
    const FlashConfigurationPtr second = makeConfiguration(QStringLiteral("os"));
    first->attachGroup(modem, true);
    first->attachGroup(modem, false); // the first default stays
    second->attachGroup(modem, false);
    QVERIFY(first->hasGroups());
    QCOMPARE(first->getGroups().at(QStringLiteral("modem")).defaultState, true);

    LogCapture log;
    second->setGroupEnabled(QStringLiteral("modem"), true);
    first->setGroupEnabled(QStringLiteral("modem"), false);
    QVERIFY(!modem->isEnabled()); // one group, seen by both configurations
    QCOMPARE(log.texts(LOGLEVEL::DEBUG),
             (QStringList{"The group modem is enabled", "The group modem is disabled"}));

    // The second configuration has no group of this id, so the request ends in a warning.
    second->setGroupEnabled(QStringLiteral("radio"), false);
    QCOMPARE(log.texts(LOGLEVEL::WARNING),
             QStringList{"Group with ID radio not found in the flash configuration"});

    // Each call writes that configuration's own default into the shared group, so the last caller
    // wins: on after the first call, off after the second.
    first->restoreGroupsStates();
    QVERIFY(modem->isEnabled());
    second->restoreGroupsStates();
    QVERIFY(!modem->isEnabled());

    // A disabled group hands out its commands; an enabled one none.
    const FlashCommandPtr command = ScriptedCommand::make(QStringLiteral("A"));
    // The group is still off from the restore above, which is why its command is among the
    // disabled ones. Adding the same command twice leaves one entry, because the group keeps a
    // set.
    modem->addCommand(command);
    modem->addCommand(command);
    QCOMPARE(modem->getCommands().size(), std::size_t(1));
    QCOMPARE(modem->getDisabledCommands(), std::set<FlashCommandPtr>{command});
    modem->setEnabled(true);
    QVERIFY(modem->getDisabledCommands().empty());

    // The copy keeps the id and the enabled state but starts without commands, since a cloned
    // configuration has to fill it with its own copies and not with the source's commands.
    const QSharedPointer<FlashGroup> copy = modem->cloneWithoutCommandSet();
    QCOMPARE(copy->getID(), QStringLiteral("modem"));
    QVERIFY(copy->isEnabled());
    QVERIFY(copy->getCommands().empty());
}

void TestFlashConfiguration::groupForms()
{
    const FlashConfigurationPtr configuration = makeConfiguration();
    // Without groups the form is not empty: the label entry is still there, so callers cannot use
    // an empty list as the sign for "no groups".
    JsonObjectList empty = configuration->getJsonGroupInterface();
    QCOMPARE(empty.size(), std::size_t(1));
    QCOMPARE(empty.front().toQVariantMap(),
             (QVariantMap{{"label", "Execute command groups:"}, {"type", "label"}}));

    const QSharedPointer<FlashGroup> modem(new FlashGroup(
        QStringLiteral("modem"), QStringLiteral("Modem"), QStringLiteral("Modem update")));
    const QSharedPointer<FlashGroup> radio(new FlashGroup(
        QStringLiteral("radio"), QStringLiteral("Radio"), QStringLiteral("Radio update")));
    // Attached in reverse order on purpose, so the check below proves that the form is sorted by
    // id and does not follow the order of attaching.
    configuration->attachGroup(radio, true);
    configuration->attachGroup(modem, false);
    // From here the current states and the defaults are opposite for both groups: modem is on with
    // default off, radio is off with default on. A form that read the wrong one of the two would
    // fail.
    radio->setEnabled(false);

    const JsonObjectList current = configuration->getJsonGroupInterface();
    QCOMPARE(current.size(), std::size_t(3));
    const QVariantMap modemBox =
        std::next(current.begin())->toQVariantMap(); // id order: modem, radio
    QCOMPARE(modemBox, (QVariantMap{{"id", "modem"},
                                    {"label", "Modem"},
                                    {"type", "checkbox"},
                                    {"value", true},
                                    {"required", false},
                                    {"tooltip", "Modem update"}}));
    QCOMPARE(current.back().toQVariantMap().value(QStringLiteral("value")).toBool(), false);
    const JsonObjectList defaults = configuration->getJsonGroupDefaultInterface();
    QCOMPARE(std::next(defaults.begin())->toQVariantMap().value(QStringLiteral("value")).toBool(),
             false);
    QCOMPARE(defaults.back().toQVariantMap().value(QStringLiteral("value")).toBool(), true);

    // Only booleans are taken from a form answer; the number 1 is none.
    configuration->setJsonGroupInterfaceResult(
        JsonObject::fromQVariantMap(QVariantMap{{"modem", 1}, {"radio", true}}));
    // Modem was on before the answer came, so this shows that the number 1 did not switch it off.
    // Radio was off and is switched on by a real boolean.
    QVERIFY(modem->isEnabled());
    QVERIFY(radio->isEnabled());
    // The text "false" does count as a boolean, unlike the number in the answer before.
    configuration->setJsonGroupInterfaceResult(
        JsonObject::fromQVariantMap(QVariantMap{{"modem", "false"}}));
    QVERIFY(!modem->isEnabled());
}

void TestFlashConfiguration::parameterCheck_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("parameterPath"); // a file parameter "image" with this path, if any
    QTest::addColumn<QString>("expected");
    // Made absolute here so that the path in the expected message is the same text as the one
    // given to the parameter.
    const QString missing = QDir::current().absoluteFilePath(QStringLiteral("no-such-image.img"));

    // The ids in this row and the next two come from the device at run time, so the check has to
    // accept them although the configuration has no parameter of that name.
    QTest::newRow("device-keys") << "-s ${serial} ${port}" << QString() << QString();
    QTest::newRow("short-serial-keys") << "${soc_sn} ${os_sn}" << QString() << QString();
    QTest::newRow("long-serial-keys") << "${soc_serial} ${os_serial}" << QString() << QString();
    QTest::newRow("missing-parameter")
        << "flash ${image}" << QString() << "Parameter key 'image' not found in configuration 'fw'";
    // The parameter exists but its file does not, which is a different message from a parameter
    // that is missing altogether.
    QTest::newRow("missing-file") << "flash ${image}" << missing
                                  << QStringLiteral("Invalid parameter 'image' value : ") +
                                         missing + QStringLiteral(" not found");
    QTest::newRow("existing-file")
        << "flash ${image}" << QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/img/boot.img")
        << QString();
    QTest::newRow("folder-counts")
        << "flash ${image}" << QStringLiteral(BRIMWELL_TEST_DATA) << QString();
}

void TestFlashConfiguration::parameterCheck()
{
    QFETCH(QString, args);
    QFETCH(QString, parameterPath);
    QFETCH(QString, expected);
    const FlashConfigurationPtr configuration = makeConfiguration();
    // The empty slot in front makes sure that the check steps over null commands before it reaches
    // the one with placeholders.
    configuration->appendCommand(FlashCommandPtr());
    configuration->appendCommand(ScriptedCommand::make(QStringLiteral("A"), {0}, args));
    if (!parameterPath.isEmpty())
        configuration->setParameter(QStringLiteral("image"),
                                    QSharedPointer<FlashParameter>(new FlashParameterFile(
                                        QString(), parameterPath, QStringLiteral("Boot image"))));
    QCOMPARE(configuration->getError(), expected);
    // QCOMPARE takes a null and an empty string as equal, so the line above would accept an empty
    // text as "no error". Callers may test isNull, hence this second check.
    QCOMPARE(configuration->getError().isNull(), expected.isNull());
}

// The check names the first missing id in slot order after every kind of
// slot change, and takes parameter values as they are at each check.
void TestFlashConfiguration::parameterCheckFollowsSlots()
{
    const auto missing = [](const char *id) {
        return QStringLiteral("Parameter key '%1' not found in configuration 'fw'")
            .arg(QLatin1String(id));
    };
    // Each command needs one id that the configuration lacks, so the id in the message tells which
    // slot was checked first. The plain command has no placeholders and can never be the cause.
    const FlashCommandPtr a =
        ScriptedCommand::make(QStringLiteral("A"), {0}, QStringLiteral("flash ${a}"));
    const FlashCommandPtr b =
        ScriptedCommand::make(QStringLiteral("B"), {0}, QStringLiteral("${serial} ${b}"));
    const FlashCommandPtr plain =
        ScriptedCommand::make(QStringLiteral("P"), {0}, QStringLiteral("reboot"));
    const FlashConfigurationPtr configuration = makeConfiguration();
    QVERIFY(configuration->getError().isNull());
    configuration->appendCommand(a);
    QCOMPARE(configuration->getError(), missing("a"));
    // Both a and b now lack a value, but a sits in the lower slot and is the one named.
    configuration->appendCommand(b);
    QCOMPARE(configuration->getError(), missing("a"));
    // The order is now b, a. The check passes over serial in b's text, because the device supplies
    // it, and reports the id b.
    configuration->swapCommands(0, 1);
    QCOMPARE(configuration->getError(), missing("b"));
    QVERIFY(configuration->setCommand(0, plain));
    QCOMPARE(configuration->getError(), missing("a"));
    // Only the plain command is left, so nothing is missing; an answer remembered from before the
    // removal would still name a.
    QVERIFY(configuration->removeCommand(1));
    QVERIFY(configuration->getError().isNull());
    // This replaces all slots with an empty one and b, so the error has to come back.
    configuration->assignCommands(2, {{1, b}});
    QCOMPARE(configuration->getError(), missing("b"));

    const QString image = QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/img/boot.img");
    configuration->setParameter(QStringLiteral("b"),
                                QSharedPointer<FlashParameter>(new FlashParameterFile(
                                    QString(), image, QStringLiteral("Boot image"))));
    // No slot has changed since the last check, only a parameter value, so the result must not be
    // kept from one call to the next.
    QVERIFY(configuration->getError().isNull());
    // Setting a null pointer counts as having no value: the id is reported as missing again.
    configuration->setParameter(QStringLiteral("b"), QSharedPointer<FlashParameter>());
    QCOMPARE(configuration->getError(), missing("b"));
}

void TestFlashConfiguration::detailsText()
{
    // Of the five slots three are shown: slot 1 is empty and B in slot 2 is in a disabled group.
    // A, C and D are numbered 0, 1 and 2, so the numbers do not follow the slot indexes.
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A,-,B,C,D"));
    scripted(configuration->getCommand(0))->setTimeout(60000);
    scripted(configuration->getCommand(3))->setMandatory(false);
    const QSharedPointer<FlashGroup> modem(new FlashGroup(
        QStringLiteral("modem"), QStringLiteral("Modem"), QStringLiteral("Modem update")));
    modem->addCommand(configuration->getCommand(2));
    modem->setEnabled(false);
    configuration->attachGroup(modem, false);

    QCOMPARE(configuration->getDetails(),
             QStringLiteral("FlashConfiguration:\nname=Firmware\nstartState=pos\nbrief=all\n"
                            "description=Full flash\nid=fw\n"
                            "cmd[0, m=yes, t=60000] scripted A\n"
                            "cmd[1, m=no, t=no] scripted C\n"
                            "cmd[2, m=yes, t=no] scripted D"));

    // With an empty id the id line is left out altogether instead of being printed without a
    // value.
    const FlashConfigurationPtr unnamed(new FlashConfiguration(
        FlashTypes::DNX_FW, QString(), QStringLiteral("n"), QString(), QString()));
    QVERIFY(!unnamed->getDetails().contains(QStringLiteral("id=")));
}

void TestFlashConfiguration::detailsOfEveryKind_data()
{
    using S = DetailsStep;
    QTest::addColumn<DetailsSteps>("steps");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QStringList>("disabledGroups");
    QTest::addColumn<bool>("fastbootOptions");

    const QVariantMap image{{"image", "/images/boot.img"}};
    QTest::newRow("fastboot") << DetailsSteps{step(S::Fastboot, {"flash", "boot", "boot.img"})}
                              << image << QStringList() << false;
    // The second command has no placeholder, which shows that the forced options go in front of
    // every fastboot command and not just the first.
    QTest::newRow("fastboot-vendor-and-sparsing-options")
        << DetailsSteps{step(S::Fastboot, {"flash", "boot", "${image}"}),
                        step(S::Fastboot, {"reboot"})}
        << image << QStringList() << true;
    // The details are built without a device, so its placeholders stay in the text as typed, while
    // image, a normal parameter, is filled in between them.
    QTest::newRow("device-keys-stay-without-device")
        << DetailsSteps{step(S::Adb, {"push", "${image}", "/data/${serial}/${soc_sn}"}),
                        step(S::Adb, {"-s", "${port}", "${os_serial}${os_sn}${soc_serial}"})}
        << image << QStringList() << false;
    QTest::newRow("user-tool") << DetailsSteps{step(S::UserTool),
                                               step(S::UserTool,
                                                    {"a b", "say \"hi\"", "C:\\dir\\"})}
                               << image << QStringList() << false;
    // Broken or partial placeholders next to good ones: "$${image}" becomes "$/images/boot.img",
    // while "${", "${}" and "}${image" stay as they are.
    QTest::newRow("dollar-forms")
        << DetailsSteps{step(S::UserTool, {"$HOME", "${", "${}", "$${image}", "${image}{x}",
                                           "${image}$", "${nope}${image}", "${a ${image}",
                                           "${image}${image}", "}${image", "$"})}
        << image << QStringList() << false;
    // Values that look like placeholders, or form one with the text behind them.
    // "${dollar}{other}" turns into "${other}" and has to stop there, although other has a value.
    QTest::newRow("values-not-searched-again")
        << DetailsSteps{step(S::Adb, {"${indirect}", "${dollar}{other}", "${brace}image}"})}
        << QVariantMap{{"indirect", "${other}"},
                       {"other", "z"},
                       {"dollar", "$"},
                       {"brace", "${"},
                       {"image", "i"}}
        << QStringList() << false;
    // Covers values shorter and much longer than their placeholder: "x${empty}y" shrinks to "xy",
    // and the long one puts 300 characters in place of 7.
    QTest::newRow("empty-and-long-values")
        << DetailsSteps{step(S::Fastboot, {"${empty}", "x${empty}y", "${long}"})}
        << QVariantMap{{"empty", ""}, {"long", QString(300, QLatin1Char('L'))}} << QStringList()
        << false;
    // Only the exact NO_TIMEOUT value prints as "no". The value one below it and a timeout of 0
    // both have to appear as numbers.
    QTest::newRow("optional-and-timeouts")
        << DetailsSteps{step(S::Fastboot, {"erase", "cache"}, FlashCommand::NO_TIMEOUT, false),
                        step(S::Adb, {"reboot"}, FlashCommand::NO_TIMEOUT - 1),
                        step(S::UserTool, {"x"}, 0, false)}
        << image << QStringList() << false;
    QTest::newRow("other-kinds") << DetailsSteps{step(S::Popup, {"Unplug ${serial} and ${image}"}),
                                                 step(S::Sleep, {}, 1500), step(S::Wait, {}, 30000)}
                                 << image << QStringList() << false;
    QTest::newRow("empty-slots") << DetailsSteps{step(S::Empty), step(S::Fastboot, {"flash", "a"}),
                                                 step(S::Empty), step(S::Adb, {"reboot"}),
                                                 step(S::Empty)}
                                 << image << QStringList() << false;
    // Slots 0 and 2 are hidden, so the two adb commands become cmd[0] and cmd[1]. The group
    // "extra" is not in the disabled list and its command stays visible.
    QTest::newRow("disabled-group-skipped-numbering-goes-on")
        << DetailsSteps{step(S::Fastboot, {"flash", "radio", "r.img"}, 60000, true, "modem"),
                        step(S::Adb, {"reboot"}),
                        step(S::Fastboot, {"flash", "modem", "m.img"}, 60000, true, "modem"),
                        step(S::Adb, {"shell", "ls"}, 60000, false, "extra")}
        << image << QStringList{"modem"} << false;
    QTest::newRow("every-command-disabled")
        << DetailsSteps{step(S::Fastboot, {"flash", "radio", "r.img"}, 60000, true, "modem")}
        << image << QStringList{"modem"} << false;
    // Twenty-three commands take the numbers up to cmd[22], and the timeouts run from 0 to 22000,
    // so numbers of several lengths occur in one text.
    DetailsSteps many;
    for (int i = 0; i < 23; ++i)
        many << step(i % 2 ? S::Adb : S::Fastboot,
                     {"flash", QStringLiteral("part%1").arg(i), "${image}"}, quint64(i) * 1000);
    QTest::newRow("two-digit-lines") << many << image << QStringList() << false;
}

void TestFlashConfiguration::detailsOfEveryKind()
{
    QFETCH(DetailsSteps, steps);
    QFETCH(QVariantMap, parameters);
    QFETCH(QStringList, disabledGroups);
    QFETCH(bool, fastbootOptions);
    // Set up before the settings are changed, so they go back to their defaults also when a failed
    // comparison leaves the function early.
    const auto restore = qScopeGuard([] {
        FMConst::FORCE_FASTBOOT_VENDOR_ID = FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID;
        FMConst::FORCE_FASTBOOT_SPARSING = FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING;
        FMConst::FASTBOOT_SPARSING_SIZE = FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE;
    });
    // Both options follow the row's flag, and the size of 64 shows only when that flag is on. The
    // reference text reads the same settings, so they have to stay unchanged until both texts are
    // built.
    FMConst::FORCE_FASTBOOT_VENDOR_ID = fastbootOptions;
    FMConst::FORCE_FASTBOOT_SPARSING = fastbootOptions;
    FMConst::FASTBOOT_SPARSING_SIZE = 64;

    const FlashConfigurationPtr configuration = makeConfiguration();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        configuration->setParameter(
            it.key(), QSharedPointer<FlashParameter>(
                          new FlashParameterString(QString(), it.value().toString(), QString())));
    std::map<QString, QSharedPointer<FlashGroup>> groups;
    for (const DetailsStep &step : steps) {
        const FlashCommandPtr command = makeStepCommand(step);
        configuration->appendCommand(command);
        // An empty step has already been appended as an empty slot; it must not reach setGroup
        // below, which needs a real command.
        if (!command || step.group.isEmpty())
            continue;
        // The reference points into the map, so the first step of a group creates it and later
        // steps with the same name join the same object.
        QSharedPointer<FlashGroup> &group = groups[step.group];
        if (!group) {
            group.reset(new FlashGroup(step.group, step.group, QString()));
            group->setEnabled(!disabledGroups.contains(step.group));
            configuration->attachGroup(group, true);
        }
        // Membership is stored on both sides: the name in the command, the pointer in the group's
        // set. Both are set here to give the same state on each side.
        command->setGroup(step.group);
        group->addCommand(command);
    }

    const QString details = configuration->getDetails();
    QCOMPARE(details, referenceDetails(*configuration, steps, parameters, disabledGroups));
    // A registration logs the details of a clone: the same text.
    QCOMPARE(configuration->clone()->getDetails(), details);
}

void TestFlashConfiguration::cloneCopiesEverything()
{
    const FlashConfigurationPtr source = configurationWith(QStringLiteral("A,-,B,C"));
    const QSharedPointer<FlashGroup> modem(new FlashGroup(
        QStringLiteral("modem"), QStringLiteral("Modem"), QStringLiteral("Modem update")));
    // The group is switched off after it is attached, so that the copy can be seen to take over
    // the current state.
    source->attachGroup(modem, false);
    modem->setEnabled(false);
    source->getCommand(2)->setGroup(QStringLiteral("modem"));
    modem->addCommand(source->getCommand(2));
    source->getCommand(3)->setGroup(QStringLiteral("radio")); // a group the configuration lacks
    source->setParameter(QStringLiteral("text"),
                         QSharedPointer<FlashParameter>(new FlashParameterString(
                             QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("d"))));

    const FlashConfigurationPtr copy =
        source->clone(QStringLiteral("copy"), QStringLiteral("Copy"));
    // The new id and name replace those of the source, while brief and start state are carried
    // over.
    QCOMPARE(copy->getID(), QStringLiteral("copy"));
    QCOMPARE(copy->getName(), QStringLiteral("Copy"));
    QCOMPARE(copy->getBrief(), source->getBrief());
    QCOMPARE(copy->getStartState(), source->getStartState());
    // A copy belongs to no file until one takes it in.
    QVERIFY(copy->getFlashFileManager().isNull());

    QCOMPARE(copy->getSlotCount(), 4u);
    QVERIFY(copy->getCommand(1).isNull());
    // Slots 0, 2 and 3 are the filled ones. The copy has to hold different command objects in the
    // same places, so that editing one configuration leaves the other alone.
    for (unsigned int i : {0u, 2u, 3u}) {
        QVERIFY(copy->getCommand(i));
        QVERIFY(copy->getCommand(i) != source->getCommand(i));
        QCOMPARE(scripted(copy->getCommand(i))->name(), scripted(source->getCommand(i))->name());
    }
    QCOMPARE(copy->getCommand(3)->getGroup(), QStringLiteral("radio"));

    const QSharedPointer<FlashGroup> copiedGroup =
        copy->getGroups().at(QStringLiteral("modem")).group;
    QVERIFY(copiedGroup != modem);
    QVERIFY(!copiedGroup->isEnabled());
    // The copied group refers to the copied command and the source's group still to its own. If
    // the two were mixed, switching the copy's group off would not disable the copy's command.
    QCOMPARE(copiedGroup->getCommands(), std::set<FlashCommandPtr>{copy->getCommand(2)});
    QCOMPARE(modem->getCommands(), std::set<FlashCommandPtr>{source->getCommand(2)});

    // Parameters are copied as objects too; a shared pointer here would let a value changed in the
    // copy show up in the source.
    QVERIFY(copy->getParameters().at(QStringLiteral("text")) !=
            source->getParameters().at(QStringLiteral("text")));
    QCOMPARE(copy->getParameters().at(QStringLiteral("text"))->getValueId(), QStringLiteral("k"));

    // The file-level copy takes the given commands and groups.
    std::vector<FlashCommandPtr> commands{ScriptedCommand::make(QStringLiteral("X")),
                                          {},
                                          ScriptedCommand::make(QStringLiteral("Y")),
                                          ScriptedCommand::make(QStringLiteral("Z"))};
    const QSharedPointer<FlashGroup> otherModem = modem->cloneWithoutCommandSet();
    // This form does not clone commands or groups but uses the very objects it is given, with the
    // commands matched to the source's slots by index.
    const FlashConfigurationPtr fileCopy =
        source->clone(commands, {{QStringLiteral("modem"), otherModem}});
    QVERIFY(fileCopy);
    QCOMPARE(fileCopy->getCommands(), commands);
    QVERIFY(fileCopy->getGroups().at(QStringLiteral("modem")).group == otherModem);
    // Three commands for a source with four slots do not fit, and the result is null instead of a
    // partly filled copy.
    QVERIFY(source->clone(std::vector<FlashCommandPtr>(3), {}).isNull());
}

void TestFlashConfiguration::buildPropertiesFollowTheFile()
{
    QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/valid.json"));
    QVERIFY(file);
    // The pointer keeps the configuration alive after its file has gone, which the second half of
    // the test needs.
    const FlashConfigurationPtr configuration = file->getDefaultConfiguration();
    QCOMPARE(configuration->getBuildProperties().value(QStringLiteral("build")).toString(),
             QStringLiteral("1234"));
    QCOMPARE(configuration->getFlashFileManager(), file);
    // Drops the test's only share of the file. The configuration does not keep its file alive, so
    // afterwards it has neither a file nor build properties, and both getters must cope with that.
    file.reset();
    QVERIFY(configuration->getFlashFileManager().isNull());
    QVERIFY(configuration->getBuildProperties().isEmpty());
}

// In the scripts 0 is success, 1 a failure that stops the run, 2 a failure that does not, 3 a
// cancel and 4 a request to try again. The expected result of the whole run is 0 when it reaches
// the end, 1 when it is stopped and 2 when it is cancelled.
void TestFlashConfiguration::execution_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("scripts");  // "B=2;C=4,0"
    QTest::addColumn<QString>("disabled"); // commands in a disabled group
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("ran");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("progress"); // "0/3 1/3 ..."
    QTest::addColumn<int>("delayLines");

    QTest::newRow("all-succeed") << "A,B,C"
                                 << ""
                                 << "" << 0 << 0 << "A,B,C"
                                 << "C"
                                 << "0/3 1/3 2/3 3/3" << 0;
    // The failed command counts as done, so the progress still reaches 3/3 and the run as a whole
    // reports 0.
    QTest::newRow("non-stopping-failure") << "A,B,C"
                                          << "B=2"
                                          << "" << 0 << 0 << "A,B,C"
                                          << "C"
                                          << "0/3 1/3 2/3 3/3" << 0;
    // The run ends inside B, so B stays the current command, C never starts and the progress keeps
    // the 1/3 reached after A.
    QTest::newRow("stopping-failure") << "A,B,C"
                                      << "B=1"
                                      << "" << 0 << 1 << "A,B"
                                      << "B"
                                      << "0/3 1/3" << 0;
    QTest::newRow("cancelled-command") << "A,B,C"
                                       << "B=3"
                                       << "" << 0 << 2 << "A,B"
                                       << "B"
                                       << "0/3 1/3" << 0;
    // Three tries of A leave three entries in the journal. Each repeated try adds another 0/2
    // report, because the number of finished commands has not changed.
    QTest::newRow("retried-command") << "A,B"
                                     << "A=4,4,0"
                                     << "" << 0 << 0 << "A,A,A,B"
                                     << "B"
                                     << "0/2 0/2 0/2 1/2 2/2" << 0;
    // The total includes the disabled command but the finished count does not, so the run succeeds
    // with 1/2 as its last report.
    QTest::newRow("disabled-group") << "A,B"
                                    << ""
                                    << "B" << 0 << 0 << "A"
                                    << "A"
                                    << "0/2 1/2" << 0;
    // Empty slots are left out of the total and the disabled command is counted, which gives 0/1.
    // Nothing ran, so there is no current command at the end.
    QTest::newRow("only-empty-and-disabled") << "-,A,-"
                                             << ""
                                             << "A" << 0 << 0 << ""
                                             << ""
                                             << "0/1" << 0;
    QTest::newRow("no-slots") << ""
                              << ""
                              << "" << 0 << 0 << ""
                              << ""
                              << "0/0" << 0;
    QTest::newRow("empty-slots") << "-,-"
                                 << ""
                                 << "" << 0 << 0 << ""
                                 << ""
                                 << "0/0" << 0;
    // Three commands mean two pauses: none comes before slot 0.
    QTest::newRow("delay-before-later-slots") << "A,B,C"
                                              << ""
                                              << "" << 5 << 0 << "A,B,C"
                                              << "C"
                                              << "0/3 1/3 2/3 3/3" << 2;
    // The slot index decides about the pause, not whether something has already run. A sits in
    // slot 1 and is delayed although it is the first command to run.
    QTest::newRow("delay-when-slot-0-is-empty") << "-,A,B"
                                                << ""
                                                << "" << 5 << 0 << "A,B"
                                                << "B"
                                                << "0/2 1/2 2/2" << 2;
    // The disabled command in slot 0 causes no pause of its own, but B in slot 1 is still delayed,
    // which makes one line.
    QTest::newRow("delay-before-skipped-slot-0") << "A,B"
                                                 << ""
                                                 << "A" << 5 << 0 << "B"
                                                 << "B"
                                                 << "0/2 1/2" << 1;
}

void TestFlashConfiguration::execution()
{
    QFETCH(QString, layout);
    QFETCH(QString, scripts);
    QFETCH(QString, disabled);
    QFETCH(int, delay);
    QFETCH(int, result);
    QFETCH(QString, ran);
    QFETCH(QString, current);
    QFETCH(QString, progress);
    QFETCH(int, delayLines);

    QMap<QString, QList<int>> parsedScripts;
    // "B=2;C=4,0" becomes B with {2} and C with {4, 0}. Skipping empty parts matters for rows
    // without scripts, since an empty entry has no second part to read below.
    for (const QString &entry : scripts.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char('='));
        QList<int> script;
        for (const QString &value : parts.at(1).split(QLatin1Char(',')))
            script.append(value.toInt());
        parsedScripts.insert(parts.at(0), script);
    }
    const FlashConfigurationPtr configuration = configurationWith(layout, parsedScripts);
    if (!disabled.isEmpty()) {
        const QSharedPointer<FlashGroup> group(new FlashGroup(
            QStringLiteral("off"), QStringLiteral("Off"), QStringLiteral("Switched off")));
        for (const QString &name : disabled.split(QLatin1Char(',')))
            group->addCommand(commandNamed(*configuration, name));
        group->setEnabled(false);
        configuration->attachGroup(group, false);
    }
    FMConst::COMMAND_DELAY = quint64(delay);

    const FlashDevicePtr device = makeDevice();
    std::shared_ptr<ProgressLog> reports;
    const QSharedPointer<FlashRunner> runner = recordingRunner(device, configuration, reports);
    LogCapture log;
    // Starts with a command that is not in the configuration. The rows in which nothing runs
    // expect no current command, so execute has to clear what the caller passed in.
    FlashCommandPtr currentCommand = ScriptedCommand::make(QStringLiteral("stale"));
    QCOMPARE(configuration->execute(runner, device, currentCommand), result);

    QCOMPARE(CommandJournal::take().join(QLatin1Char(',')), ran);
    QCOMPARE(currentCommand ? scripted(currentCommand)->name() : QString(), current);
    QStringList shown;
    // Read without the lock because execute ran on this thread, so every report was already
    // delivered when it returned.
    for (const auto &report : reports->reports)
        shown << QStringLiteral("%1/%2").arg(report.first).arg(report.second);
    QCOMPARE(shown.join(QLatin1Char(' ')), progress);

    // For rows without a delay this becomes "Sleep 0 ms", and the expected count of 0 shows that
    // such a pause is not even logged.
    const QString sleepLine =
        QStringLiteral("Port 192.168.0.2: Sleep %1 ms before executing next command").arg(delay);
    QCOMPARE(log.texts(LOGLEVEL::INFO).count(sleepLine), delayLines);
    if (!disabled.isEmpty()) {
        for (const QString &name : disabled.split(QLatin1Char(',')))
            QVERIFY(log.texts(LOGLEVEL::DEBUG)
                        .contains(QStringLiteral(
                                      "Port 192.168.0.2: Skipping disabled command:scripted ") +
                                  name));
    }
}

void TestFlashConfiguration::invalidOrMissingDevice()
{
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A"));
    const FlashDevicePtr device = makeDevice(FlashTypes::POS, {}, {}, invalidPort());
    std::shared_ptr<ProgressLog> reports;
    const QSharedPointer<FlashRunner> runner = recordingRunner(device, configuration, reports);
    LogCapture log;
    FlashCommandPtr currentCommand;
    // Both the unusable port and the null device end with 1 before anything starts. The checks
    // below confirm it: no current command, no progress report, no command run and no log line.
    QCOMPARE(configuration->execute(runner, device, currentCommand), 1);
    QCOMPARE(configuration->execute(runner, FlashDevicePtr(), currentCommand), 1);
    QVERIFY(currentCommand.isNull());
    QVERIFY(reports->reports.isEmpty());
    QVERIFY(CommandJournal::take().isEmpty());
    QVERIFY(log.lines().isEmpty());
}

void TestFlashConfiguration::virtualPortRunsNormally()
{
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A"));
    // The device is in state DNX_FW while the configuration starts from POS, and the run still
    // succeeds: execute does not compare the two, so that is left to its caller.
    const FlashDevicePtr device = makeDevice(FlashTypes::DNX_FW, {}, {}, FlashDevice::PortNumber());
    const QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));
    FlashCommandPtr currentCommand;
    QCOMPARE(configuration->execute(runner, device, currentCommand), 0);
    QCOMPARE(CommandJournal::take(), QStringList{"A"});
}

void TestFlashConfiguration::cancelWhileACommandRuns()
{
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A,B"));
    scripted(configuration->getCommand(0))->setWaitCancel(true);
    const FlashDevicePtr device = makeDevice();
    const QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));

    LogCapture log;
    FlashCommandPtr currentCommand;
    // Starts at -1, which execute does not return in these tests, so a flash that never finished
    // cannot pass for a result.
    std::atomic<int> result{-1};
    std::thread flash([&] { result = configuration->execute(runner, device, currentCommand); });
    // The cancel has to hit A while it runs. Waiting for this log line makes sure the flash has
    // got that far; a fixed pause would only make it likely.
    QTRY_VERIFY(log.mentions(QStringLiteral("Running `scripted A` command")));
    runner->cancel();
    flash.join();
    QCOMPARE(result.load(), 2);
    // The flash thread writes this variable without a lock, so it may be read only after the join.
    QCOMPARE(scripted(currentCommand)->name(), QStringLiteral("A"));
    QCOMPARE(CommandJournal::take(), QStringList{"A"});
    QVERIFY(
        log.texts(LOGLEVEL::WARNING)
            .contains(QStringLiteral("Port 192.168.0.2: Command `scripted A` cancelled by user")));

    // A cancel that comes between two commands ends the run before the next one.
    const FlashConfigurationPtr second = configurationWith(QStringLiteral("A,B"));
    // A cancels the runner but itself returns 0, so the result 2 can only come from the check made
    // before B. The current command is still A, as B was never taken up.
    scripted(second->getCommand(0))->setCancelAfter(true);
    const QSharedPointer<FlashRunner> secondRunner(new FlashRunner(device, second));
    QCOMPARE(second->execute(secondRunner, device, currentCommand), 2);
    QCOMPARE(scripted(currentCommand)->name(), QStringLiteral("A"));
    QCOMPARE(CommandJournal::take(), QStringList{"A"});
}

void TestFlashConfiguration::cancelDuringTheDelay()
{
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A,B"));
    FMConst::COMMAND_DELAY = 600000; // never ends by itself within the test
    const FlashDevicePtr device = makeDevice();
    const QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));

    LogCapture log;
    FlashCommandPtr currentCommand;
    std::atomic<int> result{-1};
    std::thread flash([&] { result = configuration->execute(runner, device, currentCommand); });
    // By the time this line appears A has finished and the flash is in the pause before B, so the
    // cancel has to end a sleep and not a command.
    QTRY_VERIFY(log.mentions(QStringLiteral("Sleep 600000 ms before executing next command")));
    runner->cancel();
    flash.join();
    QCOMPARE(result.load(), 2);
    // B is already the current command although it never ran: it is set before the pause begins.
    // The journal below, with A alone, shows the difference.
    QCOMPARE(scripted(currentCommand)->name(), QStringLiteral("B"));
    QCOMPARE(CommandJournal::take(), QStringList{"A"});
}

void TestFlashConfiguration::groupSwitchedDuringARunDoesNotApply()
{
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A,B"));
    const QSharedPointer<FlashGroup> group(
        new FlashGroup(QStringLiteral("g"), QStringLiteral("G"), QStringLiteral("d")));
    // B is the command in question: it is enabled when the flash starts and gets disabled while A
    // is still running.
    group->addCommand(configuration->getCommand(1));
    configuration->attachGroup(group, true);
    // Holds A at the gate, which gives the test a fixed moment to switch the group while the flash
    // is under way.
    scripted(configuration->getCommand(0))->setBlock(true);

    const FlashDevicePtr device = makeDevice();
    const QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));
    FlashCommandPtr currentCommand;
    std::atomic<int> result{-1};
    LogCapture log;
    std::thread flash([&] { result = configuration->execute(runner, device, currentCommand); });
    QTRY_VERIFY(log.mentions(QStringLiteral("Running `scripted A` command")));
    group->setEnabled(false); // too late for the running flash
    // The order of this release and A's arrival at the gate does not matter, since a permit given
    // early is kept until A takes it.
    CommandJournal::gate().release();
    flash.join();
    // B still runs and the result is 0: which commands are disabled is settled when the flash
    // starts and not asked again before each slot.
    QCOMPARE(result.load(), 0);
    QCOMPARE(CommandJournal::take(), (QStringList{"A", "B"}));
}

void TestFlashConfiguration::oneConfigurationServesManyFlashes()
{
    // The engine runs one configuration object on many devices at once, each
    // flash with its own runner; the one file value is prepared (copied to a
    // short path) once for all of them.
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("image.img"));
    {
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(256 * 1024, 'i'));
    }
    // The limit is shared by the whole process, so it is put back once the threads have been
    // joined; changing it earlier could affect a flash still preparing its file.
    const int savedLimit = FlashParameterFile::maxPathLength();
    // With a limit of 1 the image path is too long in every case, which forces the copy to a short
    // path.
    FlashParameterFile::setMaxPathLength(1);
    const FlashConfigurationPtr configuration = makeConfiguration();
    configuration->appendCommand(
        ScriptedCommand::make(QStringLiteral("A"), {0}, QStringLiteral("flash ${image}")));
    // The first try of B asks for another one and the second succeeds, so each flash resolves the
    // temporary file twice.
    configuration->appendCommand(ScriptedCommand::make(QStringLiteral("B"), {4, 0},
                                                       QStringLiteral("pull ${tmp} -s ${serial}")));
    configuration->setParameter(
        QStringLiteral("image"),
        QSharedPointer<FlashParameter>(new FlashParameterFile(QString(), image, QString())));
    configuration->setParameter(QStringLiteral("tmp"),
                                QSharedPointer<FlashParameter>(new FlashParameterTemporaryFile(
                                    QString(), QStringLiteral("scratch"), QString())));
    // A short pause keeps the delay step in play while the flashes run side by side.
    FMConst::COMMAND_DELAY = 1;

    constexpr int kDevices = 8;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<int> results(kDevices, -1);
    std::vector<std::thread> flashes;
    Gate start;
    LogCapture log;
    for (int i = 0; i < kDevices; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        flashes.emplace_back([&, i] {
            const FlashDevicePtr device = makeDevice(
                FlashTypes::POS, QStringLiteral("SOC%1").arg(i), QStringLiteral("AND%1").arg(i));
            const QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));
            FlashCommandPtr current;
            // Devices and runners are built before this point, so the eight flashes enter execute
            // as close together as possible, and races over the shared configuration are more
            // likely to show.
            start.acquire();
            results[i] = configuration->execute(runner, device, current);
        });
    }
    start.release(kDevices);
    for (std::thread &flash : flashes)
        flash.join();
    FlashParameterFile::setMaxPathLength(savedLimit);

    QCOMPARE(results, std::vector<int>(kDevices, 0));
    // Eight flashes with three tries each make 24 entries; only the number is checked, as the
    // order between threads is open.
    QCOMPARE(CommandJournal::take().size(), kDevices * 3); // A once, B twice (one retry)
    const QStringList arguments = CommandJournal::takeArguments();
    QSet<QString> copies, scratches, serials;
    for (const QString &text : arguments) {
        // Splits the prepared texts by command. The A texts leave the file path after the six
        // characters of "flash ", and the B texts give the temporary file and the serial.
        if (text.startsWith(QLatin1String("flash "))) {
            copies.insert(text.mid(6));
        } else {
            const QStringList parts = text.split(QLatin1Char(' '));
            QCOMPARE(parts.size(), 4); // pull <file> -s <serial>
            scratches.insert(parts.at(1));
            serials.insert(parts.at(3));
        }
    }
    // Eight flashes asked for the image at once and all got the same path, which is not the
    // original one. A single "moved to" line confirms that it was copied once.
    QCOMPARE(copies.size(), 1); // one short copy for all flashes
    QVERIFY(!copies.contains(image));
    QCOMPARE(log.texts(LOGLEVEL::INFO).filter(QStringLiteral(" moved to ")).size(), 1);
    // The sixteen B texts name only eight files, so both tries within a flash use the same
    // temporary file and no two flashes share one.
    QCOMPARE(scratches.size(), kDevices); // each flash its own temporary file
    QCOMPARE(serials.size(), kDevices);
}

// The test needs no windows, so it runs with a core application and works without a display.
QTEST_GUILESS_MAIN(TestFlashConfiguration)
#include "tst_flashconfiguration.moc"
