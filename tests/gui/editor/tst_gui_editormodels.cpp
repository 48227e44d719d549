// The editor's item models over flash files: the model tester through every
// refill, what a refill announces when the command list shrinks or grows, the
// labels of the configuration chooser, the check marks and row numbers of the
// command table, and the values the parameter table shows per configuration.
#include "core/flashfile/flashfilemanager.h"
#include "gui/editor/flashcommanditemmodel.h"
#include "gui/editor/flashconfigurationitemmodel.h"
#include "gui/editor/flashparameteritemmodel.h"
#include "tests/gui/editor/editorfixtures.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFont>
#include <QSignalSpy>
#include <QTest>

using namespace EditorFixtures;

namespace {

// Parses the text without touching the disk; the path is just a name for the result. Callers check
// the pointer first, so a mistake in the JSON shows up there and not as a crash later.
QSharedPointer<FlashFileManager> load(const QByteArray &json)
{
    return FlashFileManager::loadFromMemory(QStringLiteral("/nonexistent"), json);
}

// "p-single" has one value; "p-multi" two options, of which "c1" chooses
// "b" and "c2" none.
QByteArray parameterFile()
{
    // "c1" is the default configuration, by the true in its entry. Its last field is raw JSON that
    // picks option "b", so "p-multi" shows "Beta" under "c1".
    return flashFile(
        {{QStringLiteral("c1"), QStringLiteral("One"), QStringLiteral("pos"), true,
          QStringLiteral("\"p-multi\": \"b\"")},
         {QStringLiteral("c2"), QStringLiteral("Two")}},
        erases(1),
        QStringLiteral("\"p-single\": {\"type\": \"string\", \"name\": \"Single\", "
                       "\"value\": \"only\", \"description\": \"d\"}, "
                       "\"p-multi\": {\"type\": \"string\", \"name\": \"Multi\", "
                       "\"options\": {\"a\": {\"value\": \"Alpha\", \"description\": "
                       "\"A\"}, \"b\": {\"value\": \"Beta\", \"description\": \"B\"}}}"));
}

// Three configurations running none, one and both of two commands.
QByteArray countedFile()
{
    // The second field of a command lists the configurations that run it. "a" is in neither list,
    // "b" in the first and "c" in both, which gives 0, 1 and 2 commands. "b" is the default.
    return flashFile({{QStringLiteral("a"), QStringLiteral("None")},
                      {QStringLiteral("b"), QStringLiteral("Single"), QStringLiteral("pos"), true},
                      {QStringLiteral("c"), QStringLiteral("Pair")}},
                     {{QStringLiteral("erase x"), {QStringLiteral("b"), QStringLiteral("c")}, {}},
                      {QStringLiteral("erase y"), {QStringLiteral("c")}, {}}});
}

// Records the four signals from its construction on. Create it after the set-up and right before
// the call under test, or the signals of the set-up are counted too.
struct Announcements
{
    explicit Announcements(QAbstractItemModel *model)
        : removed(model, &QAbstractItemModel::rowsRemoved)
        , inserted(model, &QAbstractItemModel::rowsInserted)
        , changed(model, &QAbstractItemModel::dataChanged)
        , reset(model, &QAbstractItemModel::modelReset)
    {}
    QSignalSpy removed, inserted, changed, reset;
};

// "first-last" of a rows signal; "r0c0-r2c2" of a data change.
QString rows(const QList<QVariant> &signal)
{
    // Argument 0 of rowsRemoved and rowsInserted is the parent index, so the first and last row
    // are arguments 1 and 2.
    return QStringLiteral("%1-%2").arg(signal.at(1).toInt()).arg(signal.at(2).toInt());
}
QString area(const QList<QVariant> &signal)
{
    // dataChanged carries the top left and the bottom right index, both inclusive: three rows of
    // three columns read "r0c0-r2c2".
    const auto from = signal.at(0).value<QModelIndex>();
    const auto to = signal.at(1).value<QModelIndex>();
    return QStringLiteral("r%1c%2-r%3c%4")
        .arg(from.row())
        .arg(from.column())
        .arg(to.row())
        .arg(to.column());
}

} // namespace

// The models do not notice edits of a flash file by themselves. The tests edit the file first and
// then call onDataChanged(), which brings the rows up to date.
class TestEditorModels : public QObject
{
    Q_OBJECT

private slots:
    void tester_data();
    void tester();
    void refillAnnouncements_data();
    void refillAnnouncements();
    void sourceChangeIsOneReset();
    void configurationLabels();
    void commandMarksAndNumbers();
    void sourceKeepsOrDropsConfiguration();
    void commandLookups();
    void parameterValues_data();
    void parameterValues();
};

// The files cover a command table that starts empty, one where configurations run different
// commands, and a parameter table with rows.
void TestEditorModels::tester_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no-commands") << flashFile({{QStringLiteral("d"), QStringLiteral("D")}}, {});
    QTest::newRow("restricted-commands") << countedFile();
    QTest::newRow("parameters") << parameterFile();
}

// Every model through the page's whole cycle: a file, each configuration,
// an edit that shrinks the file, another file, no file.
void TestEditorModels::tester()
{
    QFETCH(QByteArray, json);
    const auto file = load(json);
    QVERIFY(file);
    FlashCommandItemModel commands;
    FlashConfigurationItemModel configurations;
    FlashParameterItemModel parameters;
    // The testers are attached while the models are still empty, so they check the first fill as
    // well. Being declared after the models, they are destroyed before them.
    QAbstractItemModelTester commandTester(&commands,
                                           QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester configurationTester(
        &configurations, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester parameterTester(
        &parameters, QAbstractItemModelTester::FailureReportingMode::QtTest);

    commands.setSource(file);
    configurations.setSource(file);
    parameters.setSource(file);
    // The table has a row for each command of the file, whether or not the current configuration
    // runs it.
    QCOMPARE(commands.rowCount(), int(file->getCommandList().size()));
    QCOMPARE(configurations.rowCount(), int(file->getConfigurationsList().size()));
    QCOMPARE(parameters.rowCount(), int(file->getParametersList().size()));
    for (const auto &entry : file->getConfigurationsList()) {
        commands.setConfiguration(entry.second);
        parameters.setConfiguration(entry.second);
    }
    // Empties the file while the model still holds its old rows; the refill after the loop then
    // has to remove them all in one go. For "no-commands" the loop does not run.
    while (!file->getCommandList().empty())
        QVERIFY(file->removeCommand(0));
    commands.onDataChanged();
    QCOMPARE(commands.rowCount(), 0);
    // A refill from no rows to no rows must not announce an empty range, which the tester would
    // report.
    commands.onDataChanged();

    const auto other = load(countedFile());
    commands.setSource(other);
    configurations.setSource(other);
    parameters.setSource(other);
    QCOMPARE(commands.rowCount(), 2);
    // A null source is valid input and leaves the models without rows.
    commands.setSource({});
    configurations.setSource({});
    parameters.setSource({});
    QCOMPARE(commands.rowCount(), 0);
    QCOMPARE(configurations.rowCount(), 0);
    QCOMPARE(parameters.rowCount(), 0);
    QVERIFY(!commands.hasChildren());
}

// A refill compares counts, not contents. Rows are added or removed at the end, and then one
// change covers all rows that exist afterwards in columns 0 to 2.
void TestEditorModels::refillAnnouncements_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QStringList>("changed");
    // Going from 5 to 3 removes rows 3 and 4, and the change covers the remaining rows 0 to 2.
    QTest::newRow("five-to-three") << 5 << 3 << QStringList{QStringLiteral("3-4")} << QStringList()
                                   << QStringList{QStringLiteral("r0c0-r2c2")};
    // The change reaches row 4, so it includes the two rows that were just inserted.
    QTest::newRow("three-to-five") << 3 << 5 << QStringList() << QStringList{QStringLiteral("3-4")}
                                   << QStringList{QStringLiteral("r0c0-r4c2")};
    // With equal counts the contents may still differ, so all four rows are announced as changed.
    QTest::newRow("same-count") << 4 << 4 << QStringList() << QStringList()
                                << QStringList{QStringLiteral("r0c0-r3c2")};
    // Nothing is left to change: no change over zero rows.
    QTest::newRow("two-to-none") << 2 << 0 << QStringList{QStringLiteral("0-1")} << QStringList()
                                 << QStringList();
}

// Edits the file behind the model's back until it has the wanted number of commands, then checks
// what one refill announces.
void TestEditorModels::refillAnnouncements()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, inserted);
    QFETCH(QStringList, changed);
    const auto file = load(flashFile({{QStringLiteral("d"), QStringLiteral("D")}}, erases(before)));
    QVERIFY(file);
    FlashCommandItemModel model;
    model.setSource(file);
    // Supplies the commands to append. Its five entries are enough for the largest "after" in the
    // table.
    const auto spare = load(flashFile({{QStringLiteral("d"), QStringLiteral("D")}}, erases(5)));
    while (int(file->getCommandList().size()) > after)
        QVERIFY(file->removeCommand(unsigned(file->getCommandList().size() - 1)));
    // The current size is the index of the next command to take: from 3 to 5 this appends spare
    // commands 3 and 4. With equal counts neither loop runs.
    while (int(file->getCommandList().size()) < after)
        file->appendCommand(spare->getCommandList()[file->getCommandList().size()]);

    // Created after setSource() and the edits, so that the reset of the new source is not counted.
    Announcements seen(&model);
    model.onDataChanged();
    QStringList removedRows, insertedRows, changedAreas;
    for (const auto &signal : seen.removed)
        removedRows << rows(signal);
    for (const auto &signal : seen.inserted)
        insertedRows << rows(signal);
    for (const auto &signal : seen.changed)
        changedAreas << area(signal);
    QCOMPARE(removedRows, removed);
    QCOMPARE(insertedRows, inserted);
    QCOMPARE(changedAreas, changed);
    // A reset would make views drop their selection and current row, so a refill has to manage
    // with row and change signals.
    QCOMPARE(seen.reset.count(), 0);
    QCOMPARE(model.rowCount(), after);
}

// A new file is announced by the reset alone: views re-read everything, and
// row or change notifications inside a reset are not allowed.
void TestEditorModels::sourceChangeIsOneReset()
{
    const auto file = load(countedFile());
    const auto other = load(parameterFile());
    QVERIFY(file && other);
    FlashCommandItemModel commands;
    FlashConfigurationItemModel configurations;
    FlashParameterItemModel parameters;
    const QList<QAbstractItemModel *> models{&commands, &configurations, &parameters};
    // Covers the first file, a switch to another, a switch to none and the way back from none.
    // Setting a null source is one reset as well.
    for (const auto &source : {file, other, QSharedPointer<FlashFileManager>(), file}) {
        for (QAbstractItemModel *model : models) {
            // A fresh set of spies for each model and step keeps the counts from adding up over
            // the loop.
            Announcements seen(model);
            // setSource() belongs to the concrete models and not to QAbstractItemModel, hence the
            // choice by address.
            if (model == &commands)
                commands.setSource(source);
            else if (model == &configurations)
                configurations.setSource(source);
            else
                parameters.setSource(source);
            QCOMPARE(seen.reset.count(), 1);
            QCOMPARE(seen.removed.count() + seen.inserted.count() + seen.changed.count(), 0);
        }
    }
}

// A row gives the label as display text, the configuration's id under Qt::UserRole and a font that
// is bold for the default one.
void TestEditorModels::configurationLabels()
{
    FlashConfigurationItemModel model;
    const auto file = load(countedFile());
    QVERIFY(file);
    model.setSource(file);
    QStringList labels, ids;
    QList<bool> bold;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        labels << index.data().toString();
        ids << index.data(Qt::UserRole).toString();
        bold << index.data(Qt::FontRole).value<QFont>().bold();
    }
    // The plural starts at two, so no commands reads "[0 command]". The default mark comes after
    // the count.
    QCOMPARE(labels, (QStringList{QStringLiteral("None [0 command]"),
                                  QStringLiteral("Single [1 command] [Default]"),
                                  QStringLiteral("Pair [2 commands]")}));
    QCOMPARE(ids, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(bold, (QList<bool>{false, true, false}));

    // The mark follows the default after a refill.
    file->setDefaultConfiguration(file->getConfiguration(QStringLiteral("c")));
    // Changing the default affects two rows, the old one and the new one, and neither label is
    // checked before this refill.
    model.onDataChanged();
    QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("Pair [2 commands] [Default]"));
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("Single [1 command]"));

    // The page's own default flash file.
    const auto fresh = QSharedPointer<FlashFileManager>::create();
    const auto configuration =
        FlashConfigurationPtr::create(FlashTypes::POS, QStringLiteral("default"),
                                      QStringLiteral("Default"), QString(), QString());
    configuration->setFlashFileManager(fresh);
    // No call marks this configuration as the default, yet the label below ends in "[Default]":
    // the first one added to an empty file takes that role.
    QVERIFY(fresh->addConfiguration(configuration));
    model.setSource(fresh);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Default [0 command] [Default]"));
    // The model has column 0 alone, so asking for column 1 gives an invalid index. So does a
    // configuration that belongs to another file, and row -1 gives a null pointer.
    QCOMPARE(model.getIndexFromConfiguration(configuration, 0), model.index(0, 0));
    QVERIFY(!model.getIndexFromConfiguration(configuration, 1).isValid());
    QVERIFY(
        !model.getIndexFromConfiguration(file->getConfiguration(QStringLiteral("a")), 0).isValid());
    QVERIFY(model.getConfigurationFromIndex(-1).isNull());
}

void TestEditorModels::commandMarksAndNumbers()
{
    const auto file = load(countedFile());
    QVERIFY(file);
    FlashCommandItemModel model;
    model.setSource(file);
    // Reads the marks from column 0 as plain numbers, one per row, so a whole column can be
    // compared with one list.
    auto marks = [&model] {
        QList<int> checked;
        for (int row = 0; row < model.rowCount(); ++row)
            checked << model.index(row, 0).data(Qt::CheckStateRole).toInt();
        return checked;
    };
    // The default "b" runs the first command only; the rest are rows anyway.
    QCOMPARE(marks(), (QList<int>{Qt::Checked, Qt::Unchecked}));
    // The numbers shown count from 1, so row 1 reads 2.
    QCOMPARE(model.index(1, 0).data().toInt(), 2);
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("fastboot"));
    QVERIFY(model.index(0, 2).data().toString().contains(QStringLiteral("erase")));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Tool"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Parameters"));
    // Column 0 with the marks and numbers has no title, and there is no vertical header, as the
    // row numbers are already in that column.
    QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(1, Qt::Vertical).isValid());

    // Choosing another configuration updates the marks at once, without a refill.
    model.setConfiguration(file->getConfiguration(QStringLiteral("c")));
    QCOMPARE(marks(), (QList<int>{Qt::Checked, Qt::Checked}));
    model.setConfiguration(file->getConfiguration(QStringLiteral("a")));
    QCOMPARE(marks(), (QList<int>{Qt::Unchecked, Qt::Unchecked}));
    // An edit of the configuration shows after the refill.
    QVERIFY(file->getConfiguration(QStringLiteral("a"))->setCommand(1, file->getCommandList()[1]));
    model.onDataChanged();
    QCOMPARE(marks(), (QList<int>{Qt::Unchecked, Qt::Checked}));
}

void TestEditorModels::sourceKeepsOrDropsConfiguration()
{
    const auto file = load(countedFile());
    const auto other = load(parameterFile());
    QVERIFY(file && other);
    FlashCommandItemModel commands;
    FlashParameterItemModel parameters;
    // "c" is chosen because it is not the default: if the model fell back to "b", the comparison
    // below would notice.
    const FlashConfigurationPtr chosen = file->getConfiguration(QStringLiteral("c"));
    commands.setSource(file);
    parameters.setSource(file);
    commands.setConfiguration(chosen);
    parameters.setConfiguration(chosen);

    // Setting the same file again must not lose the user's choice.
    commands.setSource(file);
    parameters.setSource(file);
    QCOMPARE(commands.configuration(), chosen);
    QCOMPARE(parameters.configuration(), chosen);

    // The chosen configuration does not belong to this file, so both models have to move to the
    // new file's default, here "c1".
    commands.setSource(other);
    parameters.setSource(other);
    QCOMPARE(commands.configuration(), other->getDefaultConfiguration());
    QCOMPARE(parameters.configuration(), other->getDefaultConfiguration());
}

// Lookups work both ways, from command to index and from index or row number to command. Whatever
// is out of range or unknown gives an invalid index or a null pointer.
void TestEditorModels::commandLookups()
{
    const auto file = load(countedFile());
    // Loaded from the same text, so its commands look the same but are other objects. The lookup
    // goes by object, and a command of this file must not be found.
    const auto other = load(countedFile());
    QVERIFY(file && other);
    FlashCommandItemModel model;
    model.setSource(file);
    const FlashCommandPtr second = file->getCommandList()[1];
    QCOMPARE(model.getIndexFromCommand(second, 2), model.index(1, 2));
    QCOMPARE(model.getCommandFromIndex(model.index(1, 1)), second);
    QCOMPARE(model.getCommandFromIndex(1), second);
    QVERIFY(!model.getIndexFromCommand(other->getCommandList()[1], 0).isValid());
    // Columns run from 0 to 2, so 3 is the first one out of range.
    QVERIFY(!model.getIndexFromCommand(second, 3).isValid());
    QVERIFY(!model.getIndexFromCommand({}, 0).isValid());
    QVERIFY(model.getCommandFromIndex(2).isNull());
    QVERIFY(model.getCommandFromIndex(QModelIndex()).isNull());
    QVERIFY(!model.index(2, 0).isValid());

    // Rows keep naming the commands they named until the refill.
    QVERIFY(file->removeCommand(0));
    QCOMPARE(model.getCommandFromIndex(1), second);
    model.onDataChanged();
    QCOMPARE(model.getCommandFromIndex(0), second);
}

// A parameter with options has a value just when the configuration chooses one; otherwise
// "Undefined" is shown. A parameter with a single value shows it under any configuration.
void TestEditorModels::parameterValues_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QStringList>("values");
    // Rows in key order: "p-multi", then "p-single".
    QTest::newRow("chosen-option")
        << QStringLiteral("c1") << QStringList{QStringLiteral("Beta"), QStringLiteral("only")};
    QTest::newRow("option-not-chosen")
        << QStringLiteral("c2") << QStringList{QStringLiteral("Undefined"), QStringLiteral("only")};
    QTest::newRow("no-configuration")
        << QString() << QStringList{QStringLiteral("Undefined"), QStringLiteral("only")};
}

void TestEditorModels::parameterValues()
{
    QFETCH(QString, configuration);
    QFETCH(QStringList, values);
    QSharedPointer<FlashFileManager> file = load(parameterFile());
    QVERIFY(file);
    // An empty id stands for the case without a configuration. It needs a file that has the same
    // parameters but no configurations, which is put together here.
    if (configuration.isEmpty()) {
        // A file without configurations has no default to fall back on.
        auto bare = QSharedPointer<FlashFileManager>::create();
        for (const auto &entry : file->getParametersList())
            bare->setParameter(entry.second);
        file = bare;
    }
    FlashParameterItemModel model;
    // The source comes first, because setting a new file also resets the choice of configuration.
    model.setSource(file);
    model.setConfiguration(file->getConfiguration(configuration));
    QStringList shown;
    // Column 2 holds the value, while column 0 has the key and column 1 the name.
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, 2).data().toString();
    QCOMPARE(shown, values);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("p-multi"));
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("Single"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Value"));
    // Any column of a row leads to the same parameter, here the value column of "p-multi". A row
    // past the end gives data with valid unset instead of failing.
    QCOMPARE(model.getParameterDataFromIndex(model.index(0, 2)).name, QStringLiteral("Multi"));
    QVERIFY(!model.getParameterDataFromIndex(5).valid);
}

// Supplies main(). The include after it is needed because the test class with Q_OBJECT is defined
// in this source file.
QTEST_MAIN(TestEditorModels)
#include "tst_gui_editormodels.moc"
