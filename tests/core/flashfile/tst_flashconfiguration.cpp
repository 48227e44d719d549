#include "tests/core/flashfile/flashfiletesthelpers.h"

#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/fmconst.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

namespace {

ScriptedCommand *scripted(const FlashCommandPtr &command)
{
    return static_cast<ScriptedCommand *>(command.data());
}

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

FlashCommandPtr commandNamed(const FlashConfiguration &configuration, const QString &name)
{
    for (const auto &slot : configuration.getFilledSlots())
        if (scripted(slot.second)->name() == name)
            return slot.second;
    return {};
}

struct ProgressLog
{
    std::mutex mutex;
    QList<QPair<quint64, quint64>> reports;
};

// A runner whose configuration progress reports are recorded.
QSharedPointer<FlashRunner> recordingRunner(const FlashDevicePtr &device,
                                            const FlashConfigurationPtr &configuration,
                                            std::shared_ptr<ProgressLog> &progress)
{
    progress = std::make_shared<ProgressLog>();
    QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));
    std::shared_ptr<ProgressLog> log = progress;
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

} // namespace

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
    void detailsText();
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
    ScriptedCommand::registerKind();
}

void TestFlashConfiguration::init()
{
    FMConst::COMMAND_DELAY = 0;
    CommandJournal::take();
    CommandJournal::takeArguments();
}

void TestFlashConfiguration::cleanup()
{
    FMConst::COMMAND_DELAY = 0;
}

void TestFlashConfiguration::slotEditing()
{
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A,-,B"));
    const FlashCommandPtr a = configuration->getCommand(0);
    const FlashCommandPtr b = configuration->getCommand(2);
    QCOMPARE(configuration->getSlotCount(), 3u);
    QCOMPARE(configuration->getCommandsCount(), 2u);
    QVERIFY(configuration->getCommand(1).isNull());
    QVERIFY(configuration->getCommand(7).isNull());

    configuration->swapCommands(0, 5);
    configuration->swapCommands(1, 1);
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{a, {}, b}));

    configuration->swapCommands(0, 1);
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{{}, a, b}));
    configuration->swapCommands(2, 0);
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{b, a, {}}));

    QVERIFY(!configuration->setCommand(3, a));
    QVERIFY(configuration->setCommand(2, a));
    QVERIFY(configuration->setCommand(0, {}));
    QCOMPARE(configuration->getCommands(), (std::vector<FlashCommandPtr>{{}, a, a}));
    QCOMPARE(configuration->getCommandsCount(), 2u);

    QVERIFY(!configuration->removeCommand(3));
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
    QCOMPARE(other->getCommands(), (std::vector<FlashCommandPtr>{{}, b, {}, a}));
}

void TestFlashConfiguration::groupsAreShared()
{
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

    second->setGroupEnabled(QStringLiteral("radio"), false);
    QCOMPARE(log.texts(LOGLEVEL::WARNING),
             QStringList{"Group with ID radio not found in the flash configuration"});

    first->restoreGroupsStates();
    QVERIFY(modem->isEnabled());
    second->restoreGroupsStates();
    QVERIFY(!modem->isEnabled());

    // A disabled group hands out its commands; an enabled one none.
    const FlashCommandPtr command = ScriptedCommand::make(QStringLiteral("A"));
    modem->addCommand(command);
    modem->addCommand(command);
    QCOMPARE(modem->getCommands().size(), std::size_t(1));
    QCOMPARE(modem->getDisabledCommands(), std::set<FlashCommandPtr>{command});
    modem->setEnabled(true);
    QVERIFY(modem->getDisabledCommands().empty());

    const QSharedPointer<FlashGroup> copy = modem->cloneWithoutCommandSet();
    QCOMPARE(copy->getID(), QStringLiteral("modem"));
    QVERIFY(copy->isEnabled());
    QVERIFY(copy->getCommands().empty());
}

void TestFlashConfiguration::groupForms()
{
    const FlashConfigurationPtr configuration = makeConfiguration();
    JsonObjectList empty = configuration->getJsonGroupInterface();
    QCOMPARE(empty.size(), std::size_t(1));
    QCOMPARE(empty.front().toQVariantMap(),
             (QVariantMap{{"label", "Execute command groups:"}, {"type", "label"}}));

    const QSharedPointer<FlashGroup> modem(new FlashGroup(
        QStringLiteral("modem"), QStringLiteral("Modem"), QStringLiteral("Modem update")));
    const QSharedPointer<FlashGroup> radio(new FlashGroup(
        QStringLiteral("radio"), QStringLiteral("Radio"), QStringLiteral("Radio update")));
    configuration->attachGroup(radio, true);
    configuration->attachGroup(modem, false);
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
    QVERIFY(modem->isEnabled());
    QVERIFY(radio->isEnabled());
    configuration->setJsonGroupInterfaceResult(
        JsonObject::fromQVariantMap(QVariantMap{{"modem", "false"}}));
    QVERIFY(!modem->isEnabled());
}

void TestFlashConfiguration::parameterCheck_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("parameterPath"); // a file parameter "image" with this path, if any
    QTest::addColumn<QString>("expected");
    const QString missing = QDir::current().absoluteFilePath(QStringLiteral("no-such-image.img"));

    QTest::newRow("device-keys") << "-s ${serial} ${port}" << QString() << QString();
    QTest::newRow("short-serial-keys") << "${soc_sn} ${os_sn}" << QString() << QString();
    QTest::newRow("long-serial-keys") << "${soc_serial} ${os_serial}" << QString() << QString();
    QTest::newRow("missing-parameter")
        << "flash ${image}" << QString() << "Parameter key 'image' not found in configuration 'fw'";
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
    configuration->appendCommand(FlashCommandPtr());
    configuration->appendCommand(ScriptedCommand::make(QStringLiteral("A"), {0}, args));
    if (!parameterPath.isEmpty())
        configuration->setParameter(QStringLiteral("image"),
                                    QSharedPointer<FlashParameter>(new FlashParameterFile(
                                        QString(), parameterPath, QStringLiteral("Boot image"))));
    QCOMPARE(configuration->getError(), expected);
    QCOMPARE(configuration->getError().isNull(), expected.isNull());
}

void TestFlashConfiguration::detailsText()
{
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

    const FlashConfigurationPtr unnamed(new FlashConfiguration(
        FlashTypes::DNX_FW, QString(), QStringLiteral("n"), QString(), QString()));
    QVERIFY(!unnamed->getDetails().contains(QStringLiteral("id=")));
}

void TestFlashConfiguration::cloneCopiesEverything()
{
    const FlashConfigurationPtr source = configurationWith(QStringLiteral("A,-,B,C"));
    const QSharedPointer<FlashGroup> modem(new FlashGroup(
        QStringLiteral("modem"), QStringLiteral("Modem"), QStringLiteral("Modem update")));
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
    QCOMPARE(copy->getID(), QStringLiteral("copy"));
    QCOMPARE(copy->getName(), QStringLiteral("Copy"));
    QCOMPARE(copy->getBrief(), source->getBrief());
    QCOMPARE(copy->getStartState(), source->getStartState());
    QVERIFY(copy->getFlashFileManager().isNull());

    QCOMPARE(copy->getSlotCount(), 4u);
    QVERIFY(copy->getCommand(1).isNull());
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
    QCOMPARE(copiedGroup->getCommands(), std::set<FlashCommandPtr>{copy->getCommand(2)});
    QCOMPARE(modem->getCommands(), std::set<FlashCommandPtr>{source->getCommand(2)});

    QVERIFY(copy->getParameters().at(QStringLiteral("text")) !=
            source->getParameters().at(QStringLiteral("text")));
    QCOMPARE(copy->getParameters().at(QStringLiteral("text"))->getValueId(), QStringLiteral("k"));

    // The file-level copy takes the given commands and groups.
    std::vector<FlashCommandPtr> commands{ScriptedCommand::make(QStringLiteral("X")),
                                          {},
                                          ScriptedCommand::make(QStringLiteral("Y")),
                                          ScriptedCommand::make(QStringLiteral("Z"))};
    const QSharedPointer<FlashGroup> otherModem = modem->cloneWithoutCommandSet();
    const FlashConfigurationPtr fileCopy =
        source->clone(commands, {{QStringLiteral("modem"), otherModem}});
    QVERIFY(fileCopy);
    QCOMPARE(fileCopy->getCommands(), commands);
    QVERIFY(fileCopy->getGroups().at(QStringLiteral("modem")).group == otherModem);
    QVERIFY(source->clone(std::vector<FlashCommandPtr>(3), {}).isNull());
}

void TestFlashConfiguration::buildPropertiesFollowTheFile()
{
    QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/valid.json"));
    QVERIFY(file);
    const FlashConfigurationPtr configuration = file->getDefaultConfiguration();
    QCOMPARE(configuration->getBuildProperties().value(QStringLiteral("build")).toString(),
             QStringLiteral("1234"));
    QCOMPARE(configuration->getFlashFileManager(), file);
    file.reset();
    QVERIFY(configuration->getFlashFileManager().isNull());
    QVERIFY(configuration->getBuildProperties().isEmpty());
}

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
    QTest::newRow("non-stopping-failure") << "A,B,C"
                                          << "B=2"
                                          << "" << 0 << 0 << "A,B,C"
                                          << "C"
                                          << "0/3 1/3 2/3 3/3" << 0;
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
    QTest::newRow("retried-command") << "A,B"
                                     << "A=4,4,0"
                                     << "" << 0 << 0 << "A,A,A,B"
                                     << "B"
                                     << "0/2 0/2 0/2 1/2 2/2" << 0;
    QTest::newRow("disabled-group") << "A,B"
                                    << ""
                                    << "B" << 0 << 0 << "A"
                                    << "A"
                                    << "0/2 1/2" << 0;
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
    QTest::newRow("delay-before-later-slots") << "A,B,C"
                                              << ""
                                              << "" << 5 << 0 << "A,B,C"
                                              << "C"
                                              << "0/3 1/3 2/3 3/3" << 2;
    QTest::newRow("delay-when-slot-0-is-empty") << "-,A,B"
                                                << ""
                                                << "" << 5 << 0 << "A,B"
                                                << "B"
                                                << "0/2 1/2 2/2" << 2;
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
    FlashCommandPtr currentCommand = ScriptedCommand::make(QStringLiteral("stale"));
    QCOMPARE(configuration->execute(runner, device, currentCommand), result);

    QCOMPARE(CommandJournal::take().join(QLatin1Char(',')), ran);
    QCOMPARE(currentCommand ? scripted(currentCommand)->name() : QString(), current);
    QStringList shown;
    for (const auto &report : reports->reports)
        shown << QStringLiteral("%1/%2").arg(report.first).arg(report.second);
    QCOMPARE(shown.join(QLatin1Char(' ')), progress);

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
    std::atomic<int> result{-1};
    std::thread flash([&] { result = configuration->execute(runner, device, currentCommand); });
    QTRY_VERIFY(log.mentions(QStringLiteral("Running `scripted A` command")));
    runner->cancel();
    flash.join();
    QCOMPARE(result.load(), 2);
    QCOMPARE(scripted(currentCommand)->name(), QStringLiteral("A"));
    QCOMPARE(CommandJournal::take(), QStringList{"A"});
    QVERIFY(
        log.texts(LOGLEVEL::WARNING)
            .contains(QStringLiteral("Port 192.168.0.2: Command `scripted A` cancelled by user")));

    // A cancel that comes between two commands ends the run before the next one.
    const FlashConfigurationPtr second = configurationWith(QStringLiteral("A,B"));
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
    QTRY_VERIFY(log.mentions(QStringLiteral("Sleep 600000 ms before executing next command")));
    runner->cancel();
    flash.join();
    QCOMPARE(result.load(), 2);
    QCOMPARE(scripted(currentCommand)->name(), QStringLiteral("B"));
    QCOMPARE(CommandJournal::take(), QStringList{"A"});
}

void TestFlashConfiguration::groupSwitchedDuringARunDoesNotApply()
{
    const FlashConfigurationPtr configuration = configurationWith(QStringLiteral("A,B"));
    const QSharedPointer<FlashGroup> group(
        new FlashGroup(QStringLiteral("g"), QStringLiteral("G"), QStringLiteral("d")));
    group->addCommand(configuration->getCommand(1));
    configuration->attachGroup(group, true);
    scripted(configuration->getCommand(0))->setBlock(true);

    const FlashDevicePtr device = makeDevice();
    const QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));
    FlashCommandPtr currentCommand;
    std::atomic<int> result{-1};
    LogCapture log;
    std::thread flash([&] { result = configuration->execute(runner, device, currentCommand); });
    QTRY_VERIFY(log.mentions(QStringLiteral("Running `scripted A` command")));
    group->setEnabled(false); // too late for the running flash
    CommandJournal::gate().release();
    flash.join();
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
    const int savedLimit = FlashParameterFile::maxPathLength();
    FlashParameterFile::setMaxPathLength(1);
    const FlashConfigurationPtr configuration = makeConfiguration();
    configuration->appendCommand(
        ScriptedCommand::make(QStringLiteral("A"), {0}, QStringLiteral("flash ${image}")));
    configuration->appendCommand(ScriptedCommand::make(QStringLiteral("B"), {4, 0},
                                                       QStringLiteral("pull ${tmp} -s ${serial}")));
    configuration->setParameter(
        QStringLiteral("image"),
        QSharedPointer<FlashParameter>(new FlashParameterFile(QString(), image, QString())));
    configuration->setParameter(QStringLiteral("tmp"),
                                QSharedPointer<FlashParameter>(new FlashParameterTemporaryFile(
                                    QString(), QStringLiteral("scratch"), QString())));
    FMConst::COMMAND_DELAY = 1;

    constexpr int kDevices = 8;
    std::vector<int> results(kDevices, -1);
    std::vector<std::thread> flashes;
    Gate start;
    LogCapture log;
    for (int i = 0; i < kDevices; ++i) {
        flashes.emplace_back([&, i] {
            const FlashDevicePtr device = makeDevice(
                FlashTypes::POS, QStringLiteral("SOC%1").arg(i), QStringLiteral("AND%1").arg(i));
            const QSharedPointer<FlashRunner> runner(new FlashRunner(device, configuration));
            FlashCommandPtr current;
            start.acquire();
            results[i] = configuration->execute(runner, device, current);
        });
    }
    start.release(kDevices);
    for (std::thread &flash : flashes)
        flash.join();
    FlashParameterFile::setMaxPathLength(savedLimit);

    QCOMPARE(results, std::vector<int>(kDevices, 0));
    QCOMPARE(CommandJournal::take().size(), kDevices * 3); // A once, B twice (one retry)
    const QStringList arguments = CommandJournal::takeArguments();
    QSet<QString> copies, scratches, serials;
    for (const QString &text : arguments) {
        if (text.startsWith(QLatin1String("flash "))) {
            copies.insert(text.mid(6));
        } else {
            const QStringList parts = text.split(QLatin1Char(' '));
            QCOMPARE(parts.size(), 4); // pull <file> -s <serial>
            scratches.insert(parts.at(1));
            serials.insert(parts.at(3));
        }
    }
    QCOMPARE(copies.size(), 1); // one short copy for all flashes
    QVERIFY(!copies.contains(image));
    QCOMPARE(log.texts(LOGLEVEL::INFO).filter(QStringLiteral(" moved to ")).size(), 1);
    QCOMPARE(scratches.size(), kDevices); // each flash its own temporary file
    QCOMPARE(serials.size(), kDevices);
}

QTEST_GUILESS_MAIN(TestFlashConfiguration)
#include "tst_flashconfiguration.moc"
