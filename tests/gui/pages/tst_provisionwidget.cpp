// The provisioning page, offscreen: the device table as scan reports change
// it, the enable rules, editing the two lists (chooser, drops, moves), the
// stored lists, and the three actions against the fake adb and fastboot.
#include "app/settings/toolconst.h"
#include "core/commands/qapkthread.h"
#include "core/runtime/fmconst.h"
#include "gui/common/filechooser.h"
#include "gui/pages/provisionwidget.h"
#include "tests/fakes/fakephones.h"
#include "tests/gui/support/dragdrop.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// These two texts are compared word for word with DeviceInfo::status, so rewording the status in
// the page makes the device table tests fail.
const QString kAndroid = QStringLiteral("In Android System");
const QString kFastboot = QStringLiteral("In Fastboot State");
const QString kShutdownIntent = QStringLiteral("android.intent.action.ACTION_REQUEST_SHUTDOWN");

// Rows of the device table as "id|status", top to bottom.
QStringList deviceRows(const ProvisionWidget &page)
{
    QStringList rows;
    for (const DeviceInfo &device : page.getDevices())
        rows << device.id + QLatin1Char('|') + device.status;
    return rows;
}

// Reads the APK list through saveConf, top to bottom. saveConf appends to the lists it is given,
// so they must start empty here.
QStringList apkTexts(const ProvisionWidget &page)
{
    QStringList apks, datas, dests;
    page.saveConf(apks, datas, dests);
    return apks;
}

// Data rows as "path>destination", top to bottom.
QStringList dataRows(const ProvisionWidget &page)
{
    QStringList apks, datas, dests;
    page.saveConf(apks, datas, dests);
    QStringList rows;
    // value() gives an empty string when there are fewer destinations than paths. A missing
    // destination then shows as "path>" in the comparison instead of stopping the run on a bad
    // index.
    for (qsizetype i = 0; i < datas.size(); ++i)
        rows << datas.at(i) + QLatin1Char('>') + dests.value(i);
    return rows;
}

// Leaves out the pid and time of each call, which differ from run to run, so a whole sequence of
// command lines can be compared at once.
QList<QStringList> argsOf(const QList<FakePhones::Call> &calls)
{
    QList<QStringList> args;
    for (const FakePhones::Call &call : calls)
        args << call.args;
    return args;
}

// Relies on the Linux /proc tree. A process that was killed but not yet waited for still has its
// entry there, so true means it has ended and has also been reaped.
bool processGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

// Qt Test runs the private slots as tests, one call per row where a matching _data slot exists.
// The fake phones and the temporary files are shared by all of them, while each test builds its
// own page. What a test leaves behind in the shared members is cleared by init() before the next
// one.
class TestProvisionWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceTable_data();
    void deviceTable();
    void deviceButtons_data();
    void deviceButtons();
    void vanishedSelectedDevice();

    void moveRows_data();
    void moveRows();
    void removeRows_data();
    void removeRows();
    void destinationEditedInPlace();

    void addThroughChooser_data();
    void addThroughChooser();
    void cancelledChooserChangesNothing();

    void dropsOntoLists_data();
    void dropsOntoLists();
    void dropsThroughMainWindow_data();
    void dropsThroughMainWindow();

    void storedListsRoundTrip();
    void loadDropsMissingFiles();
    void unequalStoredListsWarn();
    void saveAppends();

    void installStartsWorkerForAndroidOnly();
    void installRunsTheLists_data();
    void installRunsTheLists();
    void emptyListsStartNothing();
    void buttonsWhileWorkerRuns();
    void rebootByMode();
    void shutDownByMode();
    void quitKillsHangingWorker();
    void destroyedPageWaitsForWorker();
    void secondInstallReplacesWorker();

    void screenshot();

private:
    // Finds a widget by its object name in the page. A wrong name or type stops the whole run with
    // that name in the message, so callers can use the result without a null check.
    template<typename T>
    static T *child(const ProvisionWidget &page, const char *name)
    {
        T *widget = page.findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    // Returns the path of a file in the temporary folder and creates the file if needed. Asking
    // for the same name again gives the same path, so tests use it both to set up and to state
    // what they expect.
    QString file(const QString &name);
    // Fills the data table with `count` existing files d0.. and destinations /dest/0..
    QStringList fillData(ProvisionWidget &page, int count);
    QStringList fillApks(ProvisionWidget &page, int count);
    // Each id must already be in the table, as findDevice answers -1 for an unknown one. Rows are
    // looked up at the time of the call, so call this after updateDevices.
    static void selectDevices(ProvisionWidget &page, const QStringList &ids);
    static void selectRows(QAbstractItemView *view, const QList<int> &rows);

    FakePhones m_world;
    QTemporaryDir m_files;
    QString m_downloads;
    // Every request that reached the file chooser since init(), in order; tests read the start
    // folder, filter and caption from it.
    QList<FileChooserRequest> m_requests;
    // The replies for the coming dialogs, used from the front, one per dialog. Once the queue is
    // empty, each further dialog counts as cancelled.
    QList<QStringList> m_answers;
};

void TestProvisionWidget::initTestCase()
{
    // A failed check here makes Qt Test skip all test functions, so none runs without the fake
    // tools in place.
    QVERIFY(m_world.isValid());
    QVERIFY(m_files.isValid());
    // From here on the page's actions start the fake programs, which record their arguments, and
    // not an adb or fastboot installed on the machine.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // Set before any page exists, because addThroughChooser expects the first dialog of a fresh
    // page to open in this folder.
    m_downloads = m_files.filePath(QStringLiteral("downloads"));
    ToolConst::onUsingDownloadDirName = m_downloads;
}

// Runs before each test function and each data row. failOnWarning belongs here and not in
// initTestCase, since Qt Test forgets the pattern at the end of every test function.
void TestProvisionWidget::init()
{
    // A by-name slot that pairs with nothing, or twice, says so here.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
    // Calls, faults and phones go together: a leftover call would upset the exact call counts, and
    // a leftover fault could hang a later install.
    m_world.clearCalls();
    m_world.clearFaults(QString());
    for (const QString &serial : m_world.phones())
        m_world.removePhone(serial);
    m_requests.clear();
    m_answers.clear();
    // Stands in for the file dialog, which would otherwise block the test. It notes the request,
    // then hands out the next prepared answer; an empty list is what a cancelled dialog returns.
    FileChooser::setHandler([this](const FileChooserRequest &request) {
        m_requests << request;
        return m_answers.isEmpty() ? QStringList() : m_answers.takeFirst();
    });
}

void TestProvisionWidget::cleanup()
{
    // The handler captures this object, so it is taken out after each test, also after a failed
    // one.
    FileChooser::setHandler({});
}

QString TestProvisionWidget::file(const QString &name)
{
    const QString path = m_files.filePath(name);
    if (!QFileInfo::exists(path))
        writeFile(path, "content of " + name.toUtf8());
    return path;
}

// Goes through loadConf because that sets the destinations as well. loadConf replaces both lists,
// so the present APK texts are passed back in to keep them. With count 2 the result ends in
// "d0>/dest/0" and "d1>/dest/1", in table order.
QStringList TestProvisionWidget::fillData(ProvisionWidget &page, int count)
{
    QStringList datas, dests, rows;
    for (int i = 0; i < count; ++i) {
        datas << file(QStringLiteral("d%1").arg(i));
        dests << QStringLiteral("/dest/%1").arg(i);
        rows << datas.last() + QLatin1Char('>') + dests.last();
    }
    page.loadConf(apkTexts(page), datas, dests);
    return rows;
}

// Adds a0.apk, a1.apk and so on below whatever the APK list already holds, and returns only the
// added paths, top to bottom.
QStringList TestProvisionWidget::fillApks(ProvisionWidget &page, int count)
{
    QStringList apks;
    for (int i = 0; i < count; ++i) {
        apks << file(QStringLiteral("a%1.apk").arg(i));
        page.loadApk(apks.last());
    }
    return apks;
}

void TestProvisionWidget::selectDevices(ProvisionWidget &page, const QStringList &ids)
{
    QList<int> rows;
    for (const QString &id : ids)
        rows << page.findDevice(id);
    selectRows(child<QTableWidget>(page, "deviceList"), rows);
}

// Clears once and then adds row by row, so that gaps such as {0, 2} are possible. The Rows flag
// widens the index in column 0 to the whole row, destination cell included. The change goes
// through the selection model, so the page hears of it as it would of a click.
void TestProvisionWidget::selectRows(QAbstractItemView *view, const QList<int> &rows)
{
    view->clearSelection();
    for (int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// --- Device table --------------------------------------------------------------

void TestProvisionWidget::deviceTable_data()
{
    // The first two columns are an earlier scan report, the next two the report under test, and
    // "rows" is the table expected after both.
    QTest::addColumn<QStringList>("firstFastboot");
    QTest::addColumn<QStringList>("firstAdb");
    QTest::addColumn<QStringList>("fastboot");
    QTest::addColumn<QStringList>("adb");
    QTest::addColumn<QStringList>("rows");

    // The first report gives A1, F1, with the adb device on top. The second names the new ids
    // first, yet the known rows keep their places and the new ones follow below, again adb before
    // fastboot: A1, F1, A2, F2.
    QTest::newRow("new-ids-at-the-bottom")
        << QStringList{"F1"} << QStringList{"A1"} << QStringList{"F2", "F1"}
        << QStringList{"A2", "A1"}
        << QStringList{"A1|" + kAndroid, "F1|" + kFastboot, "A2|" + kAndroid, "F2|" + kFastboot};
    // An id reported by both tools gets a single row, and the fastboot state wins.
    QTest::newRow("id-in-both-lists") << QStringList{} << QStringList{} << QStringList{"X"}
                                      << QStringList{"X"} << QStringList{"X|" + kFastboot};
    // A1 changes its status in place: it stays in row 0 above A2 and is not removed and added
    // again at the bottom.
    QTest::newRow("android-reboots-to-fastboot")
        << QStringList{} << QStringList{"A1", "A2"} << QStringList{"A1"} << QStringList{"A2"}
        << QStringList{"A1|" + kFastboot, "A2|" + kAndroid};
    QTest::newRow("vanished-ids-go")
        << QStringList{"F1"} << QStringList{"A1", "A2"} << QStringList{} << QStringList{"A2"}
        << QStringList{"A2|" + kAndroid};
    // "abc" vanishes and "ABC" is a new device, since adb and fastboot serials are compared
    // exactly.
    QTest::newRow("ids-are-case-sensitive") << QStringList{} << QStringList{"abc"} << QStringList{}
                                            << QStringList{"ABC"} << QStringList{"ABC|" + kAndroid};
    QTest::newRow("empty-id-ignored") << QStringList{} << QStringList{} << QStringList{""}
                                      << QStringList{"", "A"} << QStringList{"A|" + kAndroid};
}

void TestProvisionWidget::deviceTable()
{
    QFETCH(QStringList, firstFastboot);
    QFETCH(QStringList, firstAdb);
    QFETCH(QStringList, fastboot);
    QFETCH(QStringList, adb);
    QFETCH(QStringList, rows);
    ProvisionWidget page;
    page.updateDevices(firstFastboot, firstAdb);
    // This second report works on the table filled by the first, which is what shows kept rows,
    // changed states and removals.
    page.updateDevices(fastboot, adb);
    QCOMPARE(deviceRows(page), rows);
    // Ties the lookup to the display: findDevice must return the very row in which the id stands,
    // and -1 for an id that is not there.
    for (const DeviceInfo &device : page.getDevices())
        QCOMPARE(page.findDevice(device.id), int(rows.indexOf(device.id + '|' + device.status)));
    QCOMPARE(page.findDevice(QStringLiteral("nosuch")), -1);
}

void TestProvisionWidget::deviceButtons_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<bool>("shutDown"); // and install

    // Reboot needs any selected device, while shutdown and install need at least one in Android. A
    // fastboot device in the selection does not block them, as the last row shows.
    QTest::newRow("nothing-selected") << QStringList{} << false << false;
    QTest::newRow("fastboot-only") << QStringList{"F1", "F2"} << true << false;
    QTest::newRow("android") << QStringList{"A1"} << true << true;
    QTest::newRow("android-and-fastboot") << QStringList{"F1", "A1"} << true << true;
}

void TestProvisionWidget::deviceButtons()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, reboot);
    QFETCH(bool, shutDown);
    ProvisionWidget page;
    page.updateDevices({"F1", "F2"}, {"A1"});
    selectDevices(page, selected);

    QStringList ids;
    for (const DeviceInfo &device : page.getSelectedDevices())
        ids << device.id;
    // The order in which getSelectedDevices lists the devices is not part of this test, so both
    // sides are sorted before they are compared.
    std::sort(selected.begin(), selected.end());
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, selected);
    QCOMPARE(child<QPushButton>(page, "pushButtonReboot")->isEnabled(), reboot);
    QCOMPARE(child<QPushButton>(page, "pushButtonShutDown")->isEnabled(), shutDown);
    QCOMPARE(child<QPushButton>(page, "installData")->isEnabled(), shutDown);
    // Adding to the lists does not depend on the devices, so these two stay enabled even with
    // nothing selected.
    QVERIFY(child<QPushButton>(page, "addAPK")->isEnabled());
    QVERIFY(child<QPushButton>(page, "addData")->isEnabled());
}

void TestProvisionWidget::vanishedSelectedDevice()
{
    ProvisionWidget page;
    page.updateDevices({"F1"}, {"A1"});
    selectDevices(page, {"A1"});
    QVERIFY(child<QPushButton>(page, "installData")->isEnabled());

    // The selected row goes away without any click. The selection must not slide over to F1, which
    // takes its place, and the buttons must go off from the report alone.
    page.updateDevices({"F1"}, {});
    QCOMPARE(deviceRows(page), QStringList{"F1|" + kFastboot});
    QVERIFY(page.getSelectedDevices().isEmpty());
    QVERIFY(!child<QPushButton>(page, "pushButtonReboot")->isEnabled());
    QVERIFY(!child<QPushButton>(page, "pushButtonShutDown")->isEnabled());
    QVERIFY(!child<QPushButton>(page, "installData")->isEnabled());
}

// --- Editing the lists ------------------------------------------------------------

void TestProvisionWidget::moveRows_data()
{
    QTest::addColumn<bool>("data"); // the data table, else the APK list
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("step"); // -1 up, +1 down
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QList<int>>("order"); // original rows, top to bottom, after the move
    QTest::addColumn<QList<int>>("selectedAfter");

    // The same six cases run for both widgets, because the APK list and the data table must move
    // rows by the same rules. The row names come out as "apk-up-block" or "data-up-block".
    for (bool data : {false, true}) {
        const char *kind = data ? "data" : "apk";
        // Row 0 cannot go up, so the whole move is refused. Row 2 stays put as well, although it
        // would have room.
        QTest::addRow("%s-up-touching-top", kind) << data << QList<int>{0, 2} << -1 << false
                                                  << QList<int>{0, 1, 2, 3} << QList<int>{0, 2};
        // Rows 1 and 2 both pass row 0 and keep their own order, giving 1, 2, 0, 3.
        QTest::addRow("%s-up-block", kind)
            << data << QList<int>{1, 2} << -1 << true << QList<int>{1, 2, 0, 3} << QList<int>{0, 1};
        // Each selected row moves by one and the gap stays: 1 passes 0 and 3 passes 2, giving 1,
        // 0, 3, 2 with rows 0 and 2 selected.
        QTest::addRow("%s-up-with-gap", kind)
            << data << QList<int>{1, 3} << -1 << true << QList<int>{1, 0, 3, 2} << QList<int>{0, 2};
        QTest::addRow("%s-down-touching-bottom", kind)
            << data << QList<int>{1, 3} << 1 << false << QList<int>{0, 1, 2, 3} << QList<int>{1, 3};
        // Row 3 ends up above the block: 0, 3, 1, 2. Moving row 1 down first would only swap it
        // with row 2, so the order in which the page handles the rows matters.
        QTest::addRow("%s-down-block", kind)
            << data << QList<int>{1, 2} << 1 << true << QList<int>{0, 3, 1, 2} << QList<int>{2, 3};
        QTest::addRow("%s-nothing-selected", kind)
            << data << QList<int>{} << 1 << false << QList<int>{0, 1, 2, 3} << QList<int>{};
    }
}

void TestProvisionWidget::moveRows()
{
    QFETCH(bool, data);
    QFETCH(QList<int>, selected);
    QFETCH(int, step);
    QFETCH(bool, enabled);
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, selectedAfter);

    ProvisionWidget page;
    const QStringList before = data ? fillData(page, 4) : fillApks(page, 4);
    // The cast is needed because the two pointer types have no common type of their own; with one
    // side cast, the other converts to the base class.
    QAbstractItemView *view =
        data ? static_cast<QAbstractItemView *>(child<QTableWidget>(page, "tableData"))
             : child<QListWidget>(page, "listAPK");
    selectRows(view, selected);
    // The name serves twice: it finds the button and it forms the slot name, so "upData" also
    // leads to on_upData_clicked. Renaming a button in the page therefore breaks both uses.
    const char *name = data ? (step < 0 ? "upData" : "downData") : (step < 0 ? "upAPK" : "downAPK");
    auto *button = child<QPushButton>(page, name);
    QCOMPARE(button->isEnabled(), enabled);
    // Pressed even when disabled: the move itself refuses an edge.
    QVERIFY(QMetaObject::invokeMethod(&page, (QByteArray("on_") + name + "_clicked").constData()));

    // The expected texts are built from the original rows: an order of {1, 0, 3, 2} asks for
    // before[1], before[0], before[3], before[2].
    QStringList expected;
    for (int row : order)
        expected << before.at(row);
    QCOMPARE(data ? dataRows(page) : apkTexts(page), expected);

    // The rows are compared unsorted, so the calls with false must list the selection from top to
    // bottom. The data table must also give one item per row, although both cells of a row are
    // selected.
    QList<int> rowsAfter;
    if (data) {
        for (QTableWidgetItem *item : page.SelectedData(false))
            rowsAfter << item->row();
    } else {
        for (QListWidgetItem *item : page.SelectedAPK(false))
            rowsAfter << child<QListWidget>(page, "listAPK")->row(item);
    }
    QCOMPARE(rowsAfter, selectedAfter);
    if (data) {
        // The whole row moved and is selected, destination included.
        for (int row : selectedAfter)
            QVERIFY(child<QTableWidget>(page, "tableData")->item(row, 1)->isSelected());
    }
}

void TestProvisionWidget::removeRows_data()
{
    QTest::addColumn<bool>("data");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QList<int>>("left");

    // The gap catches removal by stale row numbers: taking out row 0 and then row 2 of the
    // shrunken list would remove the original row 3 and leave 1 and 2, not 1 and 3.
    QTest::newRow("apk-with-gap") << false << QList<int>{0, 2} << QList<int>{1, 3};
    QTest::newRow("apk-all") << false << QList<int>{0, 1, 2, 3} << QList<int>{};
    QTest::newRow("data-with-gap") << true << QList<int>{1, 3} << QList<int>{0, 2};
    QTest::newRow("data-block") << true << QList<int>{0, 1} << QList<int>{2, 3};
}

void TestProvisionWidget::removeRows()
{
    QFETCH(bool, data);
    QFETCH(QList<int>, selected);
    QFETCH(QList<int>, left);
    ProvisionWidget page;
    const QStringList before = data ? fillData(page, 4) : fillApks(page, 4);
    QAbstractItemView *view =
        data ? static_cast<QAbstractItemView *>(child<QTableWidget>(page, "tableData"))
             : child<QListWidget>(page, "listAPK");
    selectRows(view, selected);
    auto *remove = child<QPushButton>(page, data ? "removeData" : "removeAPK");
    // The selection alone enables the button. After the click the removed rows take their
    // selection with them, so the check at the end expects it to be disabled again.
    QVERIFY(remove->isEnabled());
    remove->click();

    QStringList expected;
    for (int row : left)
        expected << before.at(row);
    QCOMPARE(data ? dataRows(page) : apkTexts(page), expected);
    QVERIFY(!remove->isEnabled());
}

void TestProvisionWidget::destinationEditedInPlace()
{
    ProvisionWidget page;
    const QString path = file(QStringLiteral("edited"));
    page.loadData(path);
    // The page has to be on screen and the table focused before keys are sent, otherwise the key
    // press may not open an editor.
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *table = child<QTableWidget>(page, "tableData");
    table->setFocus();
    // Column 1 holds the destination; column 0 is the path, which this test leaves alone.
    table->setCurrentCell(0, 1);
    // Typing over the current cell opens its editor with the typed text.
    QTest::keyClick(table, '/');
    // The editor exists only while the cell is being edited, as a child of the table's viewport,
    // so it can be looked up only after the first key.
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    // The "/" that opened the editor is already in it and has replaced the old destination, so
    // only the rest is typed to reach "/data/local/tmp/".
    QTest::keyClicks(editor, QStringLiteral("data/local/tmp/"));
    QTest::keyClick(editor, Qt::Key_Return); // committed from the event loop
    QTRY_COMPARE(dataRows(page), QStringList{path + ">/data/local/tmp/"});
}

void TestProvisionWidget::addThroughChooser_data()
{
    QTest::addColumn<bool>("data");
    QTest::addColumn<QString>("filter");

    QTest::newRow("apks") << false << QStringLiteral("Binary file(*.apk)");
    QTest::newRow("data") << true << QStringLiteral("Binary file(*.*)");
}

void TestProvisionWidget::addThroughChooser()
{
    QFETCH(bool, data);
    QFETCH(QString, filter);
    ProvisionWidget page;
    const QStringList old = data ? fillData(page, 1) : fillApks(page, 1);
    // Three files in three folders, so the folder check at the end can tell the first chosen file
    // from the last.
    const QString a = file(QStringLiteral("one/A.apk"));
    const QString b = file(QStringLiteral("two/B.apk"));
    const QString c = file(QStringLiteral("C.apk"));
    // One answer for each of the two clicks. The second only keeps the queue filled; what is
    // checked afterwards is where that dialog opened.
    m_answers << QStringList{a, b, c} << QStringList{c};
    auto *add = child<QPushButton>(page, data ? "addData" : "addAPK");
    add->click();

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests.at(0).kind, FileChooserRequest::OpenFiles);
    QCOMPARE(m_requests.at(0).caption, QStringLiteral("Open File"));
    QCOMPARE(m_requests.at(0).filter, filter);
    QCOMPARE(m_requests.at(0).dir, m_downloads);
    QCOMPARE(m_requests.at(0).parent, &page);
    // Data files go in one at a time at the top, so choosing a, b, c shows c, b, a above the old
    // row. APKs are appended and keep the order in which they were chosen.
    if (data)
        QCOMPARE(dataRows(page),
                 QStringList({c + ">/sdcard/", b + ">/sdcard/", a + ">/sdcard/"}) + old);
    else
        QCOMPARE(apkTexts(page), old + QStringList({a, b, c}));

    // The next dialog opens where the first chosen file lies.
    add->click();
    QCOMPARE(m_requests.size(), 2);
    QCOMPARE(m_requests.at(1).dir, QFileInfo(a).absolutePath());
}

void TestProvisionWidget::cancelledChooserChangesNothing()
{
    ProvisionWidget page;
    const QStringList apks = fillApks(page, 2);
    const QStringList rows = fillData(page, 2);
    const QString chosen = file(QStringLiteral("elsewhere/x.apk"));
    // One real choice, then three cancelled dialogs.
    m_answers << QStringList{chosen} << QStringList{} << QStringList{} << QStringList{};
    child<QPushButton>(page, "addAPK")->click();  // moves the folder to "elsewhere"
    child<QPushButton>(page, "addAPK")->click();  // cancelled
    child<QPushButton>(page, "addData")->click(); // cancelled
    child<QPushButton>(page, "addAPK")->click();
    QCOMPARE(m_requests.size(), 4);
    // Only the first click may have added anything; the three cancelled ones leave both lists as
    // they were.
    QCOMPARE(apkTexts(page), apks + QStringList{chosen});
    QCOMPARE(dataRows(page), rows);
    const QString folder = QFileInfo(chosen).absolutePath();
    // Request 2 came from the data button, so both buttons share one remembered folder. It also
    // came after a cancelled dialog, so an empty answer must not reset that folder.
    QCOMPARE(m_requests.at(2).dir, folder);
    QCOMPARE(m_requests.at(3).dir, folder);
}

void TestProvisionWidget::dropsOntoLists_data()
{
    QTest::addColumn<bool>("data");        // onto the data table, else the APK list
    QTest::addColumn<QStringList>("urls"); // "@NAME": a file made here; else the URL itself
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("apks");  // "@NAME" as above
    QTest::addColumn<QStringList>("datas"); // paths of the data rows, top to bottom

    // Files without the .apk suffix are skipped one by one; the drop as a whole is still accepted
    // and the two APKs keep their order.
    QTest::newRow("apk-onto-apk-list") << false << QStringList{"@x.apk", "@readme.txt", "@y.apk"}
                                       << true << QStringList{"@x.apk", "@y.apk"} << QStringList{};
    // The suffix check is case-sensitive. The drag is accepted because it carries a local file,
    // but no row is added.
    QTest::newRow("upper-case-APK-refused")
        << false << QStringList{"@SHOUT.APK"} << true << QStringList{} << QStringList{};
    // Each file is put on top of the previous one, so the rows come out reversed. On this table an
    // .apk counts as data like any other file, and a name without a suffix is fine too.
    QTest::newRow("files-onto-data-table")
        << true << QStringList{"@first.bin", "@second dir", "@z.apk"} << true << QStringList{}
        << QStringList{"@z.apk", "@second dir", "@first.bin"};
    // A URL that is not a local file is turned away already when the drag enters, so no drop
    // follows.
    QTest::newRow("remote-url-refused") << false << QStringList{"https://example.invalid/x.apk"}
                                        << false << QStringList{} << QStringList{};
    QTest::newRow("remote-url-onto-data-table-refused")
        << true << QStringList{"https://example.invalid/x.bin"} << false << QStringList{}
        << QStringList{};
}

void TestProvisionWidget::dropsOntoLists()
{
    QFETCH(bool, data);
    QFETCH(QStringList, urls);
    QFETCH(bool, accepted);
    QFETCH(QStringList, apks);
    QFETCH(QStringList, datas);
    // Turns "@x.apk" into the path of a real file, creating it on the way; an entry without the
    // mark passes through unchanged.
    auto resolve = [this](const QString &entry) {
        return entry.startsWith('@') ? file(entry.mid(1)) : entry;
    };
    QList<QUrl> list;
    for (const QString &entry : urls)
        list << (entry.startsWith('@') ? QUrl::fromLocalFile(resolve(entry)) : QUrl(entry));
    QStringList expectedApks, expectedDatas;
    for (const QString &entry : apks)
        expectedApks << resolve(entry);
    for (const QString &entry : datas)
        expectedDatas << resolve(entry) + ">/sdcard/";

    ProvisionWidget page;
    QAbstractItemView *view =
        data ? static_cast<QAbstractItemView *>(child<QTableWidget>(page, "tableData"))
             : child<QListWidget>(page, "listAPK");
    // Item views receive drag events on their viewport, so the drop is aimed there and not at the
    // widget itself.
    const DropResult result = dropUrls(view->viewport(), list);
    QCOMPARE(result.enterAccepted, accepted);
    QCOMPARE(result.dropped, accepted);
    QCOMPARE(apkTexts(page), expectedApks);
    QCOMPARE(dataRows(page), expectedDatas);
}

void TestProvisionWidget::dropsThroughMainWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("apk");

    // Here the suffix alone decides: a lower-case ".apk" goes to the APK list and everything else,
    // "APP.APK" included, to the data table.
    QTest::newRow("apk") << "app.apk" << true;
    QTest::newRow("upper-case-APK-is-data") << "APP.APK" << false;
    QTest::newRow("other-file") << "image.img" << false;
    QTest::newRow("blank-and-quote") << "my \"odd\" app.apk" << true;
}

void TestProvisionWidget::dropsThroughMainWindow()
{
    QFETCH(QString, name);
    QFETCH(bool, apk);
    ProvisionWidget page;
    const QStringList oldRows = fillData(page, 1);
    const QString path = file(name);
    // The main window's path into the page: allowFileDrop answers whether a path is welcome and
    // fileDropped then sorts it into a list. An empty path is refused.
    QVERIFY(page.allowFileDrop(path));
    QVERIFY(!page.allowFileDrop(QString()));
    page.fileDropped(path);
    QCOMPARE(apkTexts(page), apk ? QStringList{path} : QStringList{});
    QCOMPARE(dataRows(page), apk ? oldRows : QStringList{path + ">/sdcard/"} + oldRows);

    // A drag of text, without URLs, is refused by both lists.
    QMimeData text;
    // The text is the path of an existing file, so the refusal rests on the missing URLs and not
    // on a bad path.
    text.setText(path);
    QVERIFY(!dragAndDrop(child<QListWidget>(page, "listAPK")->viewport(), &text).dropped);
    QVERIFY(!dragAndDrop(child<QTableWidget>(page, "tableData")->viewport(), &text).dropped);
    QCOMPARE(apkTexts(page), apk ? QStringList{path} : QStringList{});
}

// --- Stored lists -------------------------------------------------------------------

void TestProvisionWidget::storedListsRoundTrip()
{
    const QStringList apks{file("r1.apk"), file("r 2.apk")};
    const QStringList datas{file("X"), file("Y"), file("Z")};
    // Three different destinations, so a path paired with the wrong one would show.
    const QStringList dests{"/sdcard/x", "/sdcard/", "/data/z"};
    ProvisionWidget first;
    // Data added by hand goes in at the top. Loading the same way would turn X, Y, Z into Z, Y, X
    // at every start, hence the check of both order and pairing here.
    first.loadConf(apks, datas, dests);
    QStringList savedApks, savedDatas, savedDests;
    first.saveConf(savedApks, savedDatas, savedDests);
    QCOMPARE(savedApks, apks);
    QCOMPARE(savedDatas, datas);
    QCOMPARE(savedDests, dests);

    // Another start: the same order again, not flipped.
    ProvisionWidget second;
    second.loadConf(savedApks, savedDatas, savedDests);
    QStringList againApks, againDatas, againDests;
    second.saveConf(againApks, againDatas, againDests);
    QCOMPARE(againApks, apks);
    QCOMPARE(againDatas, datas);
    QCOMPARE(againDests, dests);
}

void TestProvisionWidget::loadDropsMissingFiles()
{
    ProvisionWidget page;
    // This entry must be gone after loadConf, which replaces the list and does not add to it.
    fillApks(page, 1);
    const QString gone = m_files.filePath(QStringLiteral("gone"));
    // An existing folder passes as an existing path, so it stays in the APK list even though it is
    // no APK file.
    const QString folder = m_files.filePath(QStringLiteral("a folder"));
    QVERIFY(QDir().mkpath(folder));
    LogCapture log;
    // The missing data file takes its destination along: "q" goes with it and R keeps "r".
    // Dropping only the path would shift "r" away from R.
    page.loadConf({file("p.apk"), gone + ".apk", folder}, {file("P"), gone, file("R")},
                  {"p", "q", "r"});
    QCOMPARE(apkTexts(page), QStringList({file("p.apk"), folder}));
    QCOMPARE(dataRows(page), QStringList({file("P") + ">p", file("R") + ">r"}));
    QVERIFY(log.texts(LOGLEVEL::WARNING).isEmpty());
}

void TestProvisionWidget::unequalStoredListsWarn()
{
    ProvisionWidget page;
    // These two rows show that a refused data list leaves the table empty and does not keep the
    // old contents.
    fillData(page, 2);
    LogCapture log;
    // With three paths and two destinations the pairing is unknown, so no data row is loaded at
    // all. The APK list has no partner list and is loaded as usual.
    page.loadConf({file("kept.apk")}, {file("P"), file("Q"), file("R")}, {"p", "q"});
    QCOMPARE(apkTexts(page), QStringList{file("kept.apk")});
    QVERIFY(dataRows(page).isEmpty());
    const QStringList warnings = log.texts(LOGLEVEL::WARNING);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("3 data files but 2 destinations")),
             qPrintable(warnings.first()));
}

void TestProvisionWidget::saveAppends()
{
    ProvisionWidget page;
    const QStringList apks = fillApks(page, 1);
    const QStringList rows = fillData(page, 1);
    QStringList savedApks{"before"}, savedDatas{"before"}, savedDests{"before"};
    page.saveConf(savedApks, savedDatas, savedDests);
    QCOMPARE(savedApks, QStringList{"before"} + apks);
    // The sizes come first: a failed QCOMPARE leaves the function, so at(1) below cannot run past
    // the end.
    QCOMPARE(savedDatas.size(), 2);
    QCOMPARE(savedDests.size(), 2);
    QCOMPARE(savedDatas.first(), QStringLiteral("before"));
    QCOMPARE(savedDatas.at(1) + '>' + savedDests.at(1), rows.first());
}

// --- Actions against the fake tools ------------------------------------------------

void TestProvisionWidget::installStartsWorkerForAndroidOnly()
{
    // The page learns its devices only from updateDevices, so the fake phones have to be set up to
    // match by hand: "mos" for those reported through adb, "pos" for those reported through
    // fastboot.
    QVERIFY(m_world.addPhone("A1", "mos"));
    QVERIFY(m_world.addPhone("F1", "pos"));
    ProvisionWidget page;
    page.updateDevices({"F1"}, {"A1"});
    const QStringList apks = fillApks(page, 1);
    selectDevices(page, {"A1", "F1"});
    auto *install = child<QPushButton>(page, "installData");
    QVERIFY(install->isEnabled());
    install->click();
    // The button goes off within the click itself, which keeps a second click from starting
    // another install at once.
    QVERIFY(!install->isEnabled());
    // F1 is selected too, but it is in fastboot and gets no worker.
    QCOMPARE(page.workers().keys(), QStringList{"A1"});
    // Waits for the thread to end so that the call list is complete before it is read; the time
    // limit turns a stuck worker into a failure.
    QVERIFY(page.workers().value("A1")->wait(30000));
    QCOMPARE(argsOf(m_world.calls("adb")),
             (QList<QStringList>{{"-s", "A1", "install", apks.first()}}));
    QVERIFY(m_world.calls("fastboot").isEmpty());

    // The buttons come back with the next scan report.
    page.updateDevices({"F1"}, {"A1"});
    QVERIFY(install->isEnabled());
}

void TestProvisionWidget::installRunsTheLists_data()
{
    QTest::addColumn<QString>("apk");  // empty: none
    QTest::addColumn<QString>("data"); // empty: none
    QTest::addColumn<QString>("verb");

    QTest::newRow("apk-only") << "plain.apk"
                              << ""
                              << "install";
    QTest::newRow("apk-with-blank-and-quote") << "my \"odd\" app.apk"
                                              << ""
                                              << "install";
    QTest::newRow("data-only") << ""
                               << "some data.bin"
                               << "push";
    QTest::newRow("data-with-quote") << ""
                                     << "it's \"here\""
                                     << "push";
}

void TestProvisionWidget::installRunsTheLists()
{
    QFETCH(QString, apk);
    QFETCH(QString, data);
    QFETCH(QString, verb);
    // The blank and the quote would break a command line that is glued together and split again.
    // The fake must receive the serial as one argument.
    const QString serial = QStringLiteral("R 1\"x");
    QVERIFY(m_world.addPhone(serial, "mos"));
    ProvisionWidget page;
    page.updateDevices({}, {serial});
    if (!apk.isEmpty())
        page.fileDropped(file(apk));
    if (!data.isEmpty())
        page.fileDropped(file(data));
    selectDevices(page, {serial});
    // Created before the click so that it also catches what is logged as the worker starts.
    LogCapture log;
    child<QPushButton>(page, "installData")->click();
    QVERIFY(page.workers().value(serial));
    QVERIFY(page.workers().value(serial)->wait(30000));

    const QString path = file(apk.isEmpty() ? data : apk);
    QStringList expected{"-s", serial, verb, path};
    // Only a push has a target argument, and a dropped file gets "/sdcard/" as its destination.
    if (verb == QLatin1String("push"))
        expected << QStringLiteral("/sdcard/");
    QCOMPARE(argsOf(m_world.calls("adb")), QList<QStringList>{expected});
    // The log shows the path in quotes, as it always did.
    QCOMPARE(log.countContaining(LOGLEVEL::INFO, " " + verb + " \"" + path + "\""), 2);
}

void TestProvisionWidget::emptyListsStartNothing()
{
    QVERIFY(m_world.addPhone("A1", "mos"));
    ProvisionWidget page;
    page.updateDevices({}, {"A1"});
    selectDevices(page, {"A1"});
    auto *install = child<QPushButton>(page, "installData");
    // The button is enabled because of the selected device, not because of the lists, so the click
    // handler itself has to notice that there is nothing to do. It then leaves the button enabled.
    install->click();
    QVERIFY(page.workers().isEmpty());
    QVERIFY(install->isEnabled());
    QVERIFY(m_world.calls().isEmpty());
}

void TestProvisionWidget::buttonsWhileWorkerRuns()
{
    QVERIFY(m_world.addPhone("A1", "mos"));
    QVERIFY(m_world.addPhone("F1", "pos"));
    // Any install on A1 now hangs, which keeps the worker running for as long as the checks need
    // it.
    m_world.addFault("A1", FakePhones::Fault::hang("install*"));
    ProvisionWidget page;
    page.updateDevices({"F1"}, {"A1"});
    fillApks(page, 1);
    selectDevices(page, {"A1"});
    child<QPushButton>(page, "installData")->click();
    // Waits until the fake has recorded its call, so the checks below really run with an install
    // under way.
    QTRY_COMPARE_WITH_TIMEOUT(m_world.calls("adb").size(), 1, 10000);

    // Any running worker blocks the actions, for every device.
    selectDevices(page, {"F1", "A1"});
    QVERIFY(!child<QPushButton>(page, "pushButtonReboot")->isEnabled());
    QVERIFY(!child<QPushButton>(page, "pushButtonShutDown")->isEnabled());
    QVERIFY(!child<QPushButton>(page, "installData")->isEnabled());
    // A scan report brings the buttons back after a finished worker, but it must not do so while
    // one is still running.
    page.updateDevices({"F1"}, {"A1"});
    QVERIFY(!child<QPushButton>(page, "pushButtonReboot")->isEnabled());

    // Ends the hanging worker; after that the next report enables the buttons again.
    page.mainWindowQuit();
    page.updateDevices({"F1"}, {"A1"});
    QVERIFY(child<QPushButton>(page, "pushButtonReboot")->isEnabled());
    QVERIFY(child<QPushButton>(page, "installData")->isEnabled());
}

void TestProvisionWidget::rebootByMode()
{
    QVERIFY(m_world.addPhone("A1", "mos"));
    QVERIFY(m_world.addPhone("F1", "pos"));
    ProvisionWidget page;
    page.updateDevices({"F1"}, {"A1"});
    selectDevices(page, {"A1", "F1"});
    child<QPushButton>(page, "pushButtonReboot")->click();

    // The calls are read straight after the click without waiting, so the page must have run both
    // commands before the click returns.
    const QList<FakePhones::Call> adb = m_world.calls("adb");
    const QList<FakePhones::Call> fastboot = m_world.calls("fastboot");
    QCOMPARE(argsOf(adb), (QList<QStringList>{{"-s", "A1", "reboot"}}));
    QCOMPARE(argsOf(fastboot), (QList<QStringList>{{"-s", "F1", "reboot"}}));
    // The adb phone is handled no later than the fastboot one; the two calls may share the same
    // millisecond.
    QVERIFY(adb.first().timeMs <= fastboot.first().timeMs);
    QCOMPARE(m_world.mode("A1"), QStringLiteral("mos"));
    // The fake really restarted F1: it began in "pos" and is now in "mos".
    QCOMPARE(m_world.mode("F1"), QStringLiteral("mos"));
}

void TestProvisionWidget::shutDownByMode()
{
    QVERIFY(m_world.addPhone("A1", "mos"));
    QVERIFY(m_world.addPhone("F1", "pos"));
    ProvisionWidget page;
    page.updateDevices({"F1"}, {"A1"});
    selectDevices(page, {"A1", "F1"});
    child<QPushButton>(page, "pushButtonShutDown")->click();

    // The sequence runs device by device. A1 gets "root" before the shutdown intent; for F1 the
    // commands stop after "root", so it stays in "pos" as checked below.
    const QList<QStringList> expected{
        {"-s", "A1", "root"},
        {"-s", "A1", "shell", "am", "start", "-a", kShutdownIntent},
        {"-s", "F1", "root"},
    };
    QCOMPARE(argsOf(m_world.calls("adb")), expected);
    QVERIFY(m_world.calls("fastboot").isEmpty());
    QCOMPARE(m_world.mode("A1"), QStringLiteral("off"));
    QCOMPARE(m_world.mode("F1"), QStringLiteral("pos"));
}

void TestProvisionWidget::quitKillsHangingWorker()
{
    QVERIFY(m_world.addPhone("A1", "mos"));
    // Only the install of first.apk hangs. second.apk and the pushed file would go through at
    // once, so a worker that carried on after quitting would show up as extra calls.
    m_world.addFault("A1", FakePhones::Fault::hang("install*first.apk"));
    ProvisionWidget page;
    page.updateDevices({}, {"A1"});
    page.fileDropped(file("first.apk"));
    page.fileDropped(file("second.apk"));
    page.fileDropped(file("pushed"));
    selectDevices(page, {"A1"});
    child<QPushButton>(page, "installData")->click();
    // A QPointer becomes null when its object is deleted, which lets the test tell a deleted
    // worker from one that is merely no longer listed.
    const QPointer<QAPKThread> worker = page.workers().value("A1");
    QVERIFY(worker);
    QTRY_COMPARE_WITH_TIMEOUT(m_world.calls("adb").size(), 1, 10000);
    const qint64 pid = m_world.calls("adb").first().pid;
    // Proves that the process is alive beforehand; otherwise the later check could pass for a
    // process that had ended by itself.
    QVERIFY(!processGone(pid));

    page.mainWindowQuit();
    QVERIFY(worker.isNull());
    QVERIFY(page.workers().isEmpty());
    QVERIFY(processGone(pid));
    // Still one call: the rest of the list was given up and not worked off during the quit.
    QCOMPARE(m_world.calls("adb").size(), 1);
}

void TestProvisionWidget::destroyedPageWaitsForWorker()
{
    QVERIFY(m_world.addPhone("A1", "mos"));
    m_world.addFault("A1", FakePhones::Fault::hang("install*"));
    // Held by pointer so that the page can be destroyed in the middle of the test. Here
    // mainWindowQuit is never called, so the destructor alone has to end the worker.
    auto page = std::make_unique<ProvisionWidget>();
    page->updateDevices({}, {"A1"});
    fillApks(*page, 2);
    selectDevices(*page, {"A1"});
    child<QPushButton>(*page, "installData")->click();
    const QPointer<QAPKThread> worker = page->workers().value("A1");
    QTRY_COMPARE_WITH_TIMEOUT(m_world.calls("adb").size(), 1, 10000);
    const qint64 pid = m_world.calls("adb").first().pid;

    // When this returns, the worker must be deleted and its adb process gone, with the second APK
    // never started. A thread that outlived the page could still reach into it.
    page.reset();
    QVERIFY(worker.isNull());
    QVERIFY(processGone(pid));
    QCOMPARE(m_world.calls("adb").size(), 1);
}

void TestProvisionWidget::secondInstallReplacesWorker()
{
    QVERIFY(m_world.addPhone("A1", "mos"));
    ProvisionWidget page;
    page.updateDevices({}, {"A1"});
    fillApks(page, 1);
    selectDevices(page, {"A1"});
    auto *install = child<QPushButton>(page, "installData");
    install->click();
    const QPointer<QAPKThread> first = page.workers().value("A1");
    QVERIFY(first);
    // The first worker has to be finished before the second click, as a running one keeps the
    // button disabled.
    QVERIFY(first->wait(30000));
    // This report is what enables the button again after the finished install.
    page.updateDevices({}, {"A1"});
    QVERIFY(install->isEnabled());

    install->click();
    // The finished worker is deleted, not just forgotten.
    QVERIFY(first.isNull());
    QCOMPARE(page.workers().size(), 1);
    QVERIFY(page.workers().value("A1")->wait(30000));
    // One call from each worker: the second click repeats the install for the same list.
    QCOMPARE(m_world.calls("adb").size(), 2);
}

void TestProvisionWidget::screenshot()
{
    ProvisionWidget page;
    page.resize(804, 468);
    page.updateDevices({"FB0042"}, {"R58M12ABCDE", "emulator-5554", "192.168.42.1:5555"});
    // loadApk adds the text without looking for the file, so made-up paths will do; loadConf would
    // drop them as missing.
    page.loadApk(QStringLiteral("/home/user/apks/Camera.apk"));
    page.loadApk(QStringLiteral("/home/user/apks/Field Test Tool.apk"));
    page.loadData(QStringLiteral("/home/user/data/ringtones"));
    page.loadData(QStringLiteral("/home/user/data/calibration.bin"));
    selectDevices(page, {"R58M12ABCDE", "FB0042"});
    // Row 1 is chosen because it has a row above it; with row 0 selected the up button would be
    // disabled.
    child<QListWidget>(page, "listAPK")->item(1)->setSelected(true);
    QVERIFY(child<QPushButton>(page, "upAPK")->isEnabled());
    QVERIFY(saveScreenshot(&page, QStringLiteral("provisionwidget")));
}

// Creates the application object that widgets need and runs the slots. The moc file included after
// it is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestProvisionWidget)
#include "tst_provisionwidget.moc"
