// Template insertion through the editor page, offscreen: templates with and
// without a form, dependencies, renamed parameters, "$(id)" values, the
// insertion point, the form's checks, and the refusals that leave the file
// as it was. Last, a template inserted, saved, loaded by the engine and run
// on a fake phone.
#include "app/settings/toolconst.h"
#include "core/engine/flashmanager.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"
#include "gui/widgets/filebrowserwidget.h"
#include "gui/editor/templateinsertion.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/gui/editor/pagehelpers.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace EditorPage;

namespace {

// `count` commands run by both configurations; "a" is the default. The
// members of the file's "parameters" object as JSON text.
QByteArray fileWith(int count, const QString &parameters = {})
{
    // Only "a" carries the "pos" state and the default flag; a count of 0 gives a file with no
    // commands, so that every command found afterwards came from the template.
    return EditorFixtures::flashFile({{QStringLiteral("a"), QStringLiteral("Alpha"),
                                       QStringLiteral("pos"), true},
                                      {QStringLiteral("b"), QStringLiteral("Beta")}},
                                     EditorFixtures::erases(count), parameters);
}

// The id also serves as the parameter's name, which lets a test recognise a parameter that was
// there before the insertion by checking that its name still equals its id.
QString stringParameter(const QString &id)
{
    return QStringLiteral("\"%1\": {\"type\": \"string\", \"name\": \"%1\", \"value\": \"old\", "
                          "\"description\": \"old\"}")
        .arg(id);
}

// Fills the template form's file fields and presses OK.
ModalAnswerer::Callback fillForm(const QMap<QString, QString> &files,
                                 const QString &picture = QString())
{
    // Captured by copy, because the callback runs later, when the form opens, and by then the
    // arguments of fillForm() are gone.
    return [=](QWidget *box) {
        // The map goes from the object name of a field, which is the template's parameter id, to
        // the path to enter. An empty map leaves the form's own values in place and only presses
        // OK.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            auto *field = box->findChild<FileBrowserWidget *>(it.key());
            QVERIFY2(field, qPrintable(it.key()));
            field->setFile(*it);
        }
        // The picture is taken before OK is pressed, while the form is still open with its fields
        // filled.
        if (!picture.isEmpty())
            QVERIFY(saveScreenshot(box, picture));
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    };
}

// Reads the arguments through the command's JSON form, the way they would be written to a file,
// and splits them so that tests compare argument by argument. References such as "${system_file}"
// show up here unresolved.
QStringList argsOf(const FlashCommandPtr &command)
{
    QString text;
    command->toJson().getString(QStringLiteral("args"), text);
    return Utils::splitArguments(text);
}

QString valueIn(const FlashConfigurationPtr &configuration, const QString &id)
{
    const FlashParameterMap &values = configuration->getParameters();
    const auto found = values.find(id);
    return found == values.end() ? QStringLiteral("<none>") : found->second->getValue();
}

} // namespace

// Most tests here follow one path: write a user template if needed, open a page on a small file,
// queue the answers to the boxes, insert, wait for the answerer, then look at the page's file. The
// answers have to be queued before the insertion, since the boxes open while it runs.
class TestTemplateInsertion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void referencePasses_data();
    void referencePasses();
    void numbersBecomeText();

    void rebootWithoutForm();
    void onlyMainOs();
    void renamedParameters_data();
    void renamedParameters();
    void valueFilledNotParameter();
    void twoReferencesInOneText();
    void afterHighestSelectedRow();
    void requiredFieldKeepsForm_data();
    void requiredFieldKeepsForm();
    void commandsNotAList();
    void refusedSecondCommand();

    void insertedTemplateFlashes();

private:
    // The page holding `json`, its user folder m_templates, advanced mode.
    void open(FlashEditorWidget &page, const QByteArray &json);
    // Chooses the template shown as `text` and presses "Add".
    void insert(FlashEditorWidget &page, const QString &text);
    // Called before open() by the tests that use it, so the template is already on disk when the
    // page is given the folder.
    void userTemplate(const QString &file, const QByteArray &json);
    // Replaced before each test; dropping the old object removes its directory, so files and
    // templates do not leak from one test into the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_templates;
};

void TestTemplateInsertion::initTestCase()
{
    // requiredFieldKeepsForm() expects this same name as the title of the message box, so the two
    // have to change together.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    ToolConst::Init();
    // commandsNotAList() compares TRACE lines, so the level has to let them through.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
}

void TestTemplateInsertion::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_templates = m_dir->filePath(QStringLiteral("templates"));
    // Created even for tests without a template of their own; the page is then given an existing
    // but empty folder.
    QVERIFY(QDir().mkpath(m_templates));
    ToolConst::setReloadFlashEditorContextEnabled(false);
}

void TestTemplateInsertion::cleanup()
{
    // Runs after a failed test as well. A failed check returns from the test at once and can leave
    // a form or message box open, which would otherwise disturb the next test.
    ModalAnswerer::closeEverything();
}

void TestTemplateInsertion::open(FlashEditorWidget &page, const QByteArray &json)
{
    // A failed check in a helper returns from the helper only; the test is marked as failed but
    // its body goes on after the call.
    QVERIFY(loadInto(page, m_dir->filePath(QStringLiteral("flash.json")), json));
    page.setUserTemplatesFolder(m_templates);
    // Fixes the starting point: when a test later finds the page modified, the insertion did it
    // and not the loading.
    QVERIFY(!page.isModified());
}

void TestTemplateInsertion::insert(FlashEditorWidget &page, const QString &text)
{
    auto *chooser = child<QComboBox>(&page, QStringLiteral("m_pkCommandTemplate"));
    // The match is on the whole text, so a user template has to be asked for with its prefix, as
    // in "[User] fill" for the name "fill". An absent text gives -1.
    const int row = chooser->findText(text);
    QVERIFY2(row >= 0, qPrintable(text));
    chooser->setCurrentIndex(row);
    auto *add = child<QAbstractButton>(&page, QStringLiteral("m_pkAddCommandTemplate"));
    // Clicking a disabled button does nothing and reports nothing, so without this check a refused
    // choice would show up only as a puzzling failure further on.
    QVERIFY(add->isEnabled());
    // The click handler runs inside this call.
    add->click();
}

void TestTemplateInsertion::userTemplate(const QString &file, const QByteArray &json)
{
    QVERIFY(writeFile(QDir(m_templates).filePath(file), json));
}

// --- The two passes over a command's texts ----------------------------------------------------

void TestTemplateInsertion::referencePasses_data()
{
    // The last column lists the ids whose value was written into the text, under their new names
    // and in the order they were filled.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("substituted");
    // Renamed: a -> a_1, b -> b_1; values: a_1 = "A", b_1 = "B", c = "C".
    QTest::newRow("one-parameter") << "x ${a} y" << "x ${a_1} y" << QStringList{};
    QTest::newRow("two-parameters") << "${a} ${b}" << "${a_1} ${b_1}" << QStringList{};
    // Renaming first gives "$(a_1) ${b_1}"; filling then replaces only the "$(...)" form, so "A
    // ${b_1}" remains and a_1 is the one id recorded.
    QTest::newRow("value-then-parameter") << "$(a) ${b}" << "A ${b_1}" << QStringList{"a_1"};
    QTest::newRow("two-values") << "$(a)$(b)" << "AB" << QStringList{"a_1", "b_1"};
    // There is no renaming for c, so it keeps its id; the value form is filled and the parameter
    // form stays.
    QTest::newRow("kept-id") << "$(c) ${c}" << "C ${c}" << QStringList{"c"};
    // An id found in neither map is left as written and is not recorded.
    QTest::newRow("unknown") << "$(z) ${z}" << "$(z) ${z}" << QStringList{};
    // The value of d is itself the text "$(c)", and c has a value. The result must stay "$(c)" and
    // not become "C": filled values are not searched again.
    QTest::newRow("value-not-rescanned") << "$(d)" << "$(c)" << QStringList{"d"};
}

void TestTemplateInsertion::referencePasses()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(QStringList, substituted);
    // Goes from the template's id to the new one. The values below are keyed by the new ids, so
    // the renaming has to run before the filling; in the other order "$(a)" would find no entry.
    const QMap<QString, QString> renamings{{"a", "a_1"}, {"b", "b_1"}};
    const QMap<QString, FlashTypes::FlashParameterOption> values{
        {"a_1", {"a", "A", ""}}, {"b_1", {"b", "B", ""}}, {"c", {"c", "C", ""}},
        {"d", {"d", "$(c)", ""}}};
    QStringList filled;
    QCOMPARE(TemplateInsertion::fillReferences(
                 TemplateInsertion::renameReferences(text, renamings), values, filled),
             expected);
    QCOMPARE(filled, substituted);
}

void TestTemplateInsertion::numbersBecomeText()
{
    JsonObject command;
    command.setValue(QStringLiteral("timeout"), 400000ull);
    command.setValue(QStringLiteral("mandatory"), true);
    command.setValue(QStringLiteral("dependencies"), QStringList{"x"});
    QStringList substituted;
    // The empty map means there is no reference to fill, so any change seen below comes from the
    // conversion to text alone.
    const QVariantMap prepared =
        TemplateInsertion::prepareCommand(command, {}, substituted).toQVariantMap();
    // The type is checked on its own because toString() would also turn a number into "400000" and
    // hide a missing conversion.
    QCOMPARE(prepared.value("timeout").typeId(), int(QMetaType::QString));
    QCOMPARE(prepared.value("timeout").toString(), QStringLiteral("400000"));
    QCOMPARE(prepared.value("mandatory").toString(), QStringLiteral("true"));
    // A list is not flattened into text; it comes out as a list with the same entry.
    QCOMPARE(prepared.value("dependencies").toStringList(), QStringList{"x"});
}

// --- Through the page -------------------------------------------------------------------------

void TestTemplateInsertion::rebootWithoutForm()
{
    FlashEditorWidget page;
    open(page, fileWith(3));
    // Keeps the original command objects so that order() can tell which are old: it gives the
    // former row of each command, and -1 for one that was not there before.
    const std::vector<FlashCommandPtr> before = page.flashFile()->getCommandList();
    selectRows(child<QTableView>(&page, QStringLiteral("m_pkCommandsList")), {0});
    ModalAnswerer none; // no form: any box fails the test
    insert(page, QStringLiteral("fastboot reboot"));
    const FlashFileManager &file = *page.flashFile();
    // Row 0 was selected, so the new command lands at row 1 and the former rows 1 and 2 move down
    // by one.
    QCOMPARE(order(file, before), (QList<int>{0, -1, 1, 2}));
    QCOMPARE(parallelFault(file), QString());
    const FlashCommandPtr added = file.getCommandList().at(1);
    QCOMPARE(argsOf(added), QStringList{"reboot"});
    QCOMPARE(added->getTimeout(), quint64(400000));
    // Only the current configuration "a" runs the new command. "b" has an empty place at the same
    // row, which keeps the rows of both configurations aligned with the command list.
    QCOMPARE(file.getConfiguration("a")->getCommand(1), added);
    QVERIFY(!file.getConfiguration("b")->getCommand(1));
    QVERIFY(file.getParametersList().empty());
    QVERIFY(page.isModified());
    QCOMPARE(page.getCurrentFlashFile()->getCommandsCount(), 4u);
}

void TestTemplateInsertion::onlyMainOs()
{
    const QString image = m_dir->filePath(QStringLiteral("system.img"));
    // The file has to exist, as the form refuses a path it cannot find; requiredFieldKeepsForm()
    // covers that case.
    QVERIFY(writeFile(image, "system"));
    FlashEditorWidget page;
    open(page, fileWith(0));
    ModalAnswerer answerer;
    // Only one of the four file fields is filled; the others stay empty.
    answerer.call(fillForm({{"system_file", image}}, QStringLiteral("template-form")));
    insert(page, QStringLiteral("Flash Android components with fastboot"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));

    const FlashFileManager &file = *page.flashFile();
    QList<QStringList> args;
    for (const FlashCommandPtr &command : file.getCommandList())
        args << argsOf(command);
    // With all four fields filled this template yields six commands, as insertedTemplateFlashes()
    // shows. Here the three flashes whose field is empty are left out. The path is not written
    // into the command: the reference stays and the value lives in the configuration.
    QCOMPARE(args, (QList<QStringList>{{"erase", "cache"},
                                       {"erase", "system"},
                                       {"flash", "system", "${system_file}"}}));
    QCOMPARE(parallelFault(file), QString());
    QCOMPARE(QStringList(file.getParameter("system_file").name), QStringList{"Main OS"});
    const FlashConfigurationPtr current = file.getConfiguration("a");
    QStringList ids;
    for (const auto &entry : file.getParametersList())
        ids << entry.first;
    // All four fields become parameters of the file, even the three that no inserted command uses;
    // those have an empty value in "a", not a missing one.
    QCOMPARE(ids, (QStringList{"fastboot_file", "kernel_file", "recovery_file", "system_file"}));
    QCOMPARE(valueIn(current, "system_file"), image);
    for (const char *empty : {"fastboot_file", "kernel_file", "recovery_file"})
        QCOMPARE(valueIn(current, QString::fromLatin1(empty)), QString());
    QCOMPARE(file.getParameter("system_file").type, FlashTypes::PARAM_FILE);
    // The other configuration gets the empty slots, and no values.
    QCOMPARE(valueIn(file.getConfiguration("b"), "system_file"), QStringLiteral("<none>"));
    QVERIFY(file.getConfiguration("b")->getFilledSlots().empty());
    // The page registers the result: the configuration is ready to flash.
    QVERIFY(page.getCurrentFlashFile());
    QCOMPARE(page.getCurrentFlashFile()->getCommandsCount(), 3u);
}

void TestTemplateInsertion::renamedParameters_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    // The template's own id is taken, so the first free number is appended: "ota_file_1", or
    // "ota_file_2" when that one is taken too.
    QTest::newRow("ota-file-taken") << QStringList{"ota_file"} << "ota_file_1";
    QTest::newRow("first-number-taken") << QStringList{"ota_file", "ota_file_1"} << "ota_file_2";
    // A taken "ota_file_1" does not matter while "ota_file" itself is free; no renaming takes
    // place.
    QTest::newRow("free") << QStringList{"ota_file_1"} << "ota_file";
}

void TestTemplateInsertion::renamedParameters()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    const QString package = m_dir->filePath(QStringLiteral("ota.zip"));
    QVERIFY(writeFile(package, "zip"));
    QStringList parameters;
    // Each entry is one member of the "parameters" object; they are joined with commas below to
    // form its text.
    for (const QString &id : std::as_const(existing))
        parameters << stringParameter(id);
    FlashEditorWidget page;
    open(page, fileWith(0, parameters.join(QLatin1Char(','))));
    ModalAnswerer answerer;
    // The form still names its field by the template's id, even when the parameter gets another id
    // in the file.
    answerer.call(fillForm({{"ota_file", package}}));
    insert(page, QStringLiteral("[L dessert] Update with OTA package with android service"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));

    const FlashFileManager &file = *page.flashFile();
    // The dependencies still name the field, and are met: all six commands.
    QCOMPARE(file.getCommandList().size(), size_t(6));
    // The fifth command pushes the package, and its reference must follow the renaming:
    // "${ota_file}" becomes "${ota_file_1}" in the first case.
    QCOMPARE(argsOf(file.getCommandList().at(4)),
             (QStringList{"push", QStringLiteral("${%1}").arg(expected),
                          "/data/local/tmp/update.zip"}));
    // The label of the form field becomes the parameter's name; only the id is renamed.
    QCOMPARE(file.getParameter(expected).name, QStringLiteral("OTA package"));
    QCOMPARE(valueIn(file.getConfiguration("a"), expected), package);
    // stringParameter() used the id as the name, so an existing parameter overwritten by the
    // template's would show "OTA package" here.
    for (const QString &id : std::as_const(existing))
        QCOMPARE(file.getParameter(id).name, id);
    QVERIFY(file.getConfiguration("a")->getError().isNull());
}

void TestTemplateInsertion::valueFilledNotParameter()
{
    const QString image = m_dir->filePath(QStringLiteral("b.img"));
    QVERIFY(writeFile(image, "b"));
    // The argument uses "$(img)", the form that is replaced by the value itself, and nothing
    // refers to "${img}".
    userTemplate(QStringLiteral("fill.json"),
                 "{\"name\": \"fill\", \"parameters\": [{\"id\": \"img\", \"label\": \"Image\", "
                 "\"type\": \"file\", \"value\": \"\", \"param_type\": \"file\"}], "
                 "\"commands\": [{\"tool\": \"fastboot\", \"args\": \"flash $(img)\", "
                 "\"timeout\": 1000, \"retry\": 1, \"description\": \"d\"}]}");
    FlashEditorWidget page;
    open(page, fileWith(0));
    ModalAnswerer answerer;
    // Typed with a separator the platform does not use: the value is written
    // with the platform's own.
    answerer.call([image](QWidget *box) {
        auto *field = box->findChild<FileBrowserWidget *>(QStringLiteral("img"));
        QVERIFY(field);
        field->setFile(image);
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    insert(page, QStringLiteral("[User] fill"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    const FlashFileManager &file = *page.flashFile();
    QCOMPARE(file.getCommandList().size(), size_t(1));
    QCOMPARE(argsOf(file.getCommandList().front()),
             (QStringList{"flash", QDir::toNativeSeparators(image)}));
    // Looking up an unknown id gives a result with valid unset. The value is already in the
    // command, so neither the file nor the configuration gets a parameter for it.
    QVERIFY(!file.getParameter(QStringLiteral("img")).valid);
    QVERIFY(file.getConfiguration("a")->getParameters().empty());
}

void TestTemplateInsertion::twoReferencesInOneText()
{
    // The text mixes both forms and uses a in each of them. Since the file already has a and b,
    // "oem $(a) ${b} ${a}" is renamed to "oem $(a_1) ${b_1} ${a_1}" and then filled to "oem va
    // ${b_1} ${a_1}".
    userTemplate(QStringLiteral("two.json"),
                 "{\"name\": \"two\", \"parameters\": ["
                 "{\"id\": \"a\", \"label\": \"A\", \"type\": \"text\", \"value\": \"va\"},"
                 "{\"id\": \"b\", \"label\": \"B\", \"type\": \"text\", \"value\": \"vb\"}],"
                 "\"commands\": [{\"tool\": \"fastboot\", \"args\": \"oem $(a) ${b} ${a}\", "
                 "\"timeout\": 1000, \"retry\": 1, \"description\": \"d ${b}\"}]}");
    FlashEditorWidget page;
    open(page, fileWith(0, stringParameter("a") + QLatin1Char(',') + stringParameter("b")));
    ModalAnswerer answerer;
    // Nothing is typed, so the template's own values "va" and "vb" are used.
    answerer.call(fillForm({}));
    insert(page, QStringLiteral("[User] two"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    const FlashFileManager &file = *page.flashFile();
    QCOMPARE(file.getCommandList().size(), size_t(1));
    // Both renamed, and the value filled under its new id.
    QCOMPARE(argsOf(file.getCommandList().front()), (QStringList{"oem", "va", "${b_1}", "${a_1}"}));
    // a_1 was written into the command as a value: no parameter for it.
    QVERIFY(!file.getParameter("a_1").valid);
    QCOMPARE(valueIn(file.getConfiguration("a"), "b_1"), QStringLiteral("vb"));
    // The command still holds "${a_1}" while no such parameter exists, and the configuration
    // reports this by naming the id.
    QVERIFY(file.getConfiguration("a")->getError().contains(QLatin1String("a_1")));
}

void TestTemplateInsertion::afterHighestSelectedRow()
{
    // The template has no parameters, so no form opens and the test needs no answerer. The
    // differing durations make the order of the three commands visible.
    userTemplate(QStringLiteral("three.json"),
                 "{\"name\": \"three\", \"commands\": ["
                 "{\"tool\": \"sleep\", \"duration\": 1},"
                 "{\"tool\": \"sleep\", \"duration\": 2},"
                 "{\"tool\": \"sleep\", \"duration\": 3}]}");
    FlashEditorWidget page;
    open(page, fileWith(10));
    const std::vector<FlashCommandPtr> before = page.flashFile()->getCommandList();
    selectRows(child<QTableView>(&page, QStringLiteral("m_pkCommandsList")), {2, 5});
    insert(page, QStringLiteral("[User] three"));
    const FlashFileManager &file = *page.flashFile();
    // Rows 2 and 5 are selected and the higher one counts: the new commands take rows 6 to 8, and
    // the former row 6 moves to 9.
    QCOMPARE(order(file, before), (QList<int>{0, 1, 2, 3, 4, 5, -1, -1, -1, 6, 7, 8, 9}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(file.getCommandList().at(6 + i)->toJson().toQVariantMap().value("duration").toInt(),
                 i + 1);
    QCOMPARE(parallelFault(file), QString());
    // "b" does not run the new commands, so rows 6 to 8 are missing from its list and its former
    // rows 6 to 9 are now 9 to 12.
    QCOMPARE(usedRows(file.getConfiguration("b")), (QList<int>{0, 1, 2, 3, 4, 5, 9, 10, 11, 12}));
}

void TestTemplateInsertion::requiredFieldKeepsForm_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Two separate checks of the form: a required field left empty, and a path that is set but
    // leads to no file. Each has its own message.
    QTest::newRow("empty-required") << "" << "Some required fields are not set, please fill them!";
    QTest::newRow("missing-file") << "/nonexistent/ota.zip" << "Some specified files are not found";
}

void TestTemplateInsertion::requiredFieldKeepsForm()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    FlashEditorWidget page;
    open(page, fileWith(2));
    // The whole file as JSON, compared again at the end, so that any trace of the refused
    // insertion would show.
    const QVariantMap before = page.flashFile()->toJson(m_dir->path()).toQVariantMap();
    // Becomes null by itself when the form is destroyed, which the last check of the test waits
    // for.
    QPointer<QWidget> form;
    ModalAnswerer answerer;
    answerer.call([&](QWidget *box) {
        // Remembered before OK is pressed, because the second callback receives the message box
        // and still needs to reach the form.
        form = box;
        fillForm({{"ota_file", path}})(box);
    });
    // The box is answered; the form is still open, and is cancelled then.
    answerer.call([&](QWidget *box) {
        QVERIFY(form && form->isVisible());
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // Queued so that the click does not run inside this callback but once control is back in
        // an event loop, after the message box has been answered.
        QMetaObject::invokeMethod(
            form->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), "click",
            Qt::QueuedConnection);
    });
    insert(page, QStringLiteral("[L dessert] Update with OTA package with pre-recovery"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // Entry 0 is the form and entry 1 the message box it raised.
    QCOMPARE(answerer.seen().at(1).text, message);
    QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Brimwell"));
    QCOMPARE(page.flashFile()->toJson(m_dir->path()).toQVariantMap(), before);
    QVERIFY(!page.isModified());
    // Waits instead of checking once, since the form may be deleted only after further events are
    // processed.
    QTRY_VERIFY(form.isNull());
}

void TestTemplateInsertion::commandsNotAList()
{
    // The value of "commands" is an object where a list is needed; the template can still be
    // chosen, and is refused when it is added.
    userTemplate(QStringLiteral("bad.json"), "{\"name\": \"bad\", \"commands\": {\"tool\": \"x\"}}");
    FlashEditorWidget page;
    open(page, fileWith(1));
    const QVariantMap before = page.flashFile()->toJson(m_dir->path()).toQVariantMap();
    // Started after the page is open, so the exact comparisons below concern the insertion alone.
    LogCapture log;
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    insert(page, QStringLiteral("[User] bad"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().text, QStringLiteral("Invalid template [User] bad"));
    QCOMPARE(answerer.last().icon, QMessageBox::Critical);
    // The user and the error log get the same short text; the cause and the path of the template
    // go to the TRACE level only.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{"Invalid template [User] bad"});
    QCOMPARE(log.texts(LOGLEVEL::TRACE),
             QStringList{"Invalid type for commands key in template " +
                         QDir(m_templates).filePath("bad.json")});
    QCOMPARE(page.flashFile()->toJson(m_dir->path()).toQVariantMap(), before);
    QVERIFY(!page.isModified());
}

void TestTemplateInsertion::refusedSecondCommand()
{
    // The first command is valid and uses a parameter, the second names an unknown tool. The
    // failure thus comes when part of the template has already been handled.
    userTemplate(QStringLiteral("half.json"),
                 "{\"name\": \"half\", \"parameters\": [{\"id\": \"v\", \"label\": \"V\", "
                 "\"type\": \"text\", \"value\": \"1\"}], \"commands\": ["
                 "{\"tool\": \"fastboot\", \"args\": \"oem ${v}\", \"timeout\": 10, "
                 "\"retry\": 1, \"description\": \"d\"},"
                 "{\"tool\": \"nosuchtool\", \"args\": \"x\"}]}");
    FlashEditorWidget page;
    open(page, fileWith(2));
    const QVariantMap before = page.flashFile()->toJson(m_dir->path()).toQVariantMap();
    LogCapture log;
    ModalAnswerer answerer;
    // The order matters: the form comes first, and the error box only after it was accepted.
    answerer.call(fillForm({})).press(QMessageBox::Ok);
    insert(page, QStringLiteral("[User] half"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Fail to create command 'nosuchtool'.\nCheck logs for more details."));
    QVERIFY(log.contains(LOGLEVEL::ERROR, QStringLiteral("Fail to create command 'nosuchtool'")));
    // Neither the first command nor the parameter reached the file.
    QCOMPARE(page.flashFile()->toJson(m_dir->path()).toQVariantMap(), before);
    QVERIFY(!page.flashFile()->getParameter("v").valid);
    // The configurations must still match the command list row by row after the refusal.
    QCOMPARE(parallelFault(*page.flashFile()), QString());
    QVERIFY(!page.isModified());
}

// --- End to end -------------------------------------------------------------------------------

void TestTemplateInsertion::insertedTemplateFlashes()
{
    QMap<QString, QString> images;
    // All four fields are filled here, so that no command of the template is dropped.
    for (const char *field : {"kernel_file", "fastboot_file", "recovery_file", "system_file"}) {
        const QString path = m_dir->filePath(QString::fromLatin1(field) + QStringLiteral(".img"));
        QVERIFY(writeFile(path, QByteArray(4096, 'i')));
        images.insert(QString::fromLatin1(field), path);
    }
    // The page's own default content: one configuration, no command.
    FlashEditorWidget page;
    QVERIFY(page.flashFile());
    ModalAnswerer answerer;
    answerer.call(fillForm(images));
    insert(page, QStringLiteral("Flash Android components with fastboot"));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    const QString saved = m_dir->filePath(QStringLiteral("components.json"));
    QVERIFY(page.saveFile(saved, true));

    const QSharedPointer<FlashFileManager> loaded = FlashFileManager::loadFromFile(saved);
    QVERIFY(loaded);
    // Taken from the file read back from disk, not from the page, so what runs is what was saved.
    const FlashConfigurationPtr configuration = loaded->getDefaultConfiguration();
    QVERIFY(configuration);
    // Four flashes and two erases.
    QCOMPARE(configuration->getCommandsCount(), 6u);
    QVERIFY(configuration->getError().isNull());

    // Both tools are pointed at the fake programs before the engine is created, so that the scan
    // and the flash run those.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // The engine with its device scan, over fake phones on a fake USB tree.
    FakePhones world;
    FakeSysfs sysfs;
    QVERIFY(world.isValid());
    QVERIFY(sysfs.isValid());
    // Redirected before the engine exists and starts scanning, so the scan looks at the fake USB
    // tree.
    sysfs.setRootForProcess();
    FakeUsbPhones phones(world, sysfs);
    phones.follow();
    LogCapture log;
    EngineHarness harness(100);
    harness.engine->getDeviceManager()->startScan();
    // The phone appears only after the scan was started, so the engine has to discover it.
    QVERIFY(phones.addPhone(QStringLiteral("R1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    const FlashDevice::PortNumber port = FakeUsbPhones::portOf(QStringLiteral("1-2"));
    FlashDevicePtr device;
    // Each poll fetches the device again and leaves the result in `device` for the steps below. It
    // can be null at first, hence the test before its state is read.
    QVERIFY(QTest::qWaitFor(
        [&] {
            device = harness.engine->getDevice(port);
            return device && device->getState() == FlashTypes::POS && device->isConnected();
        },
        20000));
    harness.startQueued(device, configuration);
    QVERIFY(harness.events->waitForCount(QStringLiteral("flashFinished"), 1, 60000, device));
    // A list without outcomes gives a default value here instead of an access out of range. On
    // failure the whole captured log is printed.
    QVERIFY2(harness.events->outcomes(device).value(0).first == int(FlashTypes::SUCCESS),
             qPrintable(log.lines().join(QLatin1Char('\n'))));

    QList<QStringList> calls;
    for (const FakePhones::Call &call : world.calls(QStringLiteral("fastboot"))) {
        // Takes out "-s" and the serial after it, so that the command name comes first and the
        // comparison does not depend on which phone was addressed.
        const qsizetype serial = call.args.indexOf(QStringLiteral("-s"));
        QStringList args = call.args;
        if (serial >= 0)
            args.remove(serial, 2);
        // Other fastboot calls are skipped; only those that write or erase are compared.
        if (args.value(0) == QLatin1String("flash") || args.value(0) == QLatin1String("erase"))
            calls << args;
    }
    // The order is the template's own, and each reference has been replaced by the path saved in
    // the configuration: "${system_file}" arrives as the path of system_file.img.
    QCOMPARE(calls, (QList<QStringList>{{"flash", "boot", images.value("kernel_file")},
                                        {"flash", "fastboot", images.value("fastboot_file")},
                                        {"flash", "recovery", images.value("recovery_file")},
                                        {"erase", "cache"},
                                        {"erase", "system"},
                                        {"flash", "system", images.value("system_file")}}));
}

// Creates the QApplication the widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTemplateInsertion)
#include "tst_gui_templateinsertion.moc"
