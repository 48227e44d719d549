// The log table view: copies of the selected cells, the first web address,
// the copy keys, and the text viewer opened from the menu or a double click.

#include "gui/logviews/qtableviewextented.h"
#include "gui/logviews/tablelog.h"

#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QPoint>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>

namespace {

// Put on the clipboard by init(), so a test can tell "nothing was copied" from "an empty text was
// copied".
const QString kUntouched = QStringLiteral("clipboard before the test");

// Four rows of three cells; the user role holds "r<row>c<column>", the
// display text something else, so a copy of the display text shows.
void fillGrid(QStandardItemModel &model)
{
    model.setColumnCount(3);
    for (int row = 0; row < 4; ++row) {
        QList<QStandardItem *> cells;
        for (int column = 0; column < 3; ++column) {
            auto *cell = new QStandardItem(QStringLiteral("shown %1/%2").arg(row).arg(column));
            cell->setData(QStringLiteral("r%1c%2").arg(row).arg(column), Qt::UserRole);
            cells.append(cell);
        }
        // The model takes ownership of the cells, so nothing here deletes them.
        model.appendRow(cells);
    }
}

// One row per text, the text in column 0's user role.
void fillTexts(QStandardItemModel &model, const QStringList &texts)
{
    model.setColumnCount(1);
    for (const QString &text : texts) {
        // The display text holds no address, so a search through it in place of the user role
        // would find nothing.
        auto *cell = new QStandardItem(QStringLiteral("shown"));
        cell->setData(text, Qt::UserRole);
        model.appendRow(cell);
    }
}

// Cells given as QPoint(row, column), selected one after the other.
void selectCells(QAbstractItemView &view, const QList<QPoint> &cells)
{
    // x is the row and y the column, the reverse of screen use. Select without Clear keeps the
    // earlier cells, so the selection is built up in call order, which may differ from the order
    // in the grid.
    for (const QPoint &cell : cells)
        view.selectionModel()->select(view.model()->index(cell.x(), cell.y()),
                                      QItemSelectionModel::Select);
}

// Looks an entry up by its exact visible text and gives null when none matches. Callers trigger
// the result straight away, so a renamed entry has to be renamed in the tests too.
QAction *action(QWidget &view, const QString &text)
{
    for (QAction *candidate : view.actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QString clipboardText()
{
    return QApplication::clipboard()->text(QClipboard::Clipboard);
}

// A double click as the window system delivers it: a click, then the
// second press as a double click.
void doubleClickAt(QAbstractItemView &view, const QPoint &at)
{
    // Item views get mouse events on their viewport, so `at` is in viewport coordinates, as
    // visualRect() takes and gives them.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
}

// Answers the next viewer by reading its text and closing it.
void readViewer(ModalAnswerer &answerer, QString *text)
{
    // The function runs later, inside the dialog's event loop, so `text` must live until the
    // answerer is done. If the editor is not found, the string stays as it was, but the box still
    // closes, because the blocked caller could not go on otherwise.
    answerer.call([text](QWidget *box) {
        if (auto *edit = box->findChild<QTextEdit *>(QStringLiteral("textEditFlashFile")))
            *text = edit->toPlainText();
        box->close();
    });
}

} // namespace

// The tests drive the view through its own actions, keys and mouse events and read the outcome
// from the clipboard, the captured log lines or the dialog that opens. The clipboard belongs to
// the whole application and outlives a test, so init() resets it.
class TestLogTableView final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void menuOffersActionsInOrder();
    void copySelection_data();
    void copySelection();
    void copyKeys();
    void copiedLogRowReadsLikeSavedRow();
    void copyUrl_data();
    void copyUrl();
    void viewerShowsSelection_data();
    void viewerShowsSelection();
    void nothingSelectedDoesNothing();
};

void TestLogTableView::init()
{
    // Runs before each test function and each data row, so a copy made by one row cannot pass for
    // the result of the next.
    QApplication::clipboard()->setText(kUntouched, QClipboard::Clipboard);
}

void TestLogTableView::menuOffersActionsInOrder()
{
    QStandardItemModel model;
    fillGrid(model);
    QTableViewExtented view;
    view.setModel(&model);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // An inner cell, so that a mix-up of row and column would show: r2c1 is not r1c2.
    selectCells(view, {{2, 1}});

    ModalAnswerer answerer;
    // Armed before the event is sent, since an open menu may hold up sendEvent() in its own event
    // loop.
    answerer.triggerMenu(QStringLiteral("Copy"));
    const QPoint at = view.visualRect(model.index(2, 1)).center();
    // The event is built by hand and sent to the viewport, with the same point in viewport and in
    // screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().actions,
             QStringList({QStringLiteral("Copy"), QStringLiteral("Select All"),
                          QStringLiteral("Copy Url (first occurrence)"),
                          QStringLiteral("View plain text")}));
    // The user role text and not "shown 2/1", with a line end even after a single cell.
    QCOMPARE(clipboardText(), QStringLiteral("r2c1\n"));

    // "Select All" takes every cell.
    action(view, QStringLiteral("Select All"))->trigger();
    action(view, QStringLiteral("Copy"))->trigger();
    QCOMPARE(clipboardText(), QStringLiteral("r0c0\tr0c1\tr0c2\nr1c0\tr1c1\tr1c2\n"
                                             "r2c0\tr2c1\tr2c2\nr3c0\tr3c1\tr3c2\n"));
}

void TestLogTableView::copySelection_data()
{
    // A cell list type of its own is enough here; the expected column spells out tabs between
    // cells and a line end after each row.
    QTest::addColumn<QList<QPoint>>("cells"); // QPoint(row, column), in selection order
    QTest::addColumn<bool>("wholeRows");
    QTest::addColumn<QString>("expected");

    // An empty selection must leave the clipboard alone, not empty it.
    QTest::newRow("no selection") << QList<QPoint>{} << false << kUntouched;
    QTest::newRow("one cell") << QList<QPoint>{{1, 2}} << false << "r1c2\n";
    QTest::newRow("one row") << QList<QPoint>{{2, 0}} << true << "r2c0\tr2c1\tr2c2\n";
    // The copy follows the order of the rows in the table, not the order in which they were
    // selected.
    QTest::newRow("two rows selected in reverse order")
        << QList<QPoint>{{3, 0}, {0, 0}} << true << "r0c0\tr0c1\tr0c2\nr3c0\tr3c1\tr3c2\n";
    // Four corner cells picked crosswise. They come out grouped by row, and the unselected column
    // 1 and row 2 leave no empty field or line.
    QTest::newRow("rows 1 and 3, columns 0 and 2")
        << QList<QPoint>{{3, 2}, {1, 0}, {3, 0}, {1, 2}} << false << "r1c0\tr1c2\nr3c0\tr3c2\n";
}

void TestLogTableView::copySelection()
{
    QFETCH(QList<QPoint>, cells);
    QFETCH(bool, wholeRows);
    QFETCH(QString, expected);

    QStandardItemModel model;
    fillGrid(model);
    QTableViewExtented view;
    view.setModel(&model);
    if (wholeRows) {
        // The Rows flag widens one index to its whole row, so column 0 stands for all three cells.
        for (const QPoint &cell : cells)
            view.selectionModel()->select(model.index(cell.x(), 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else {
        selectCells(view, cells);
    }
    // Starts after the setup, so the check at the end covers just what the copy itself logs.
    LogCapture log;
    action(view, QStringLiteral("Copy"))->trigger();
    QCOMPARE(clipboardText(), expected);
    QCOMPARE(log.allTexts(), QStringList());
}

void TestLogTableView::copyKeys()
{
    QStandardItemModel model;
    fillGrid(model);
    QTableViewExtented view;
    view.setModel(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // On a view with the default selection behaviour this also selects the cell, which the next
    // check confirms, as the copy works on the selection and not on the current cell.
    view.setCurrentIndex(model.index(1, 1));
    QCOMPARE(view.selectionModel()->selectedIndexes(), QModelIndexList{model.index(1, 1)});

    // QKeySequence::Copy stands for the platform's own copy keys, so no key is spelled out here.
    QTest::keySequence(&view, QKeySequence(QKeySequence::Copy));
    QCOMPARE(clipboardText(), QStringLiteral("r1c1\n"));

    // Other keys still move the current cell.
    QTest::keyClick(&view, Qt::Key_Down);
    // A view that kept all keys for itself would still be at row 1.
    QCOMPARE(view.currentIndex(), model.index(2, 1));
    QTest::keySequence(&view, QKeySequence(QKeySequence::Copy));
    QCOMPARE(clipboardText(), QStringLiteral("r2c1\n"));
}

void TestLogTableView::copiedLogRowReadsLikeSavedRow()
{
    TableLog model;
    const QStringList messages = {
        QStringLiteral("Brimwell 5.2.3.0 started"),
        QStringLiteral("Port 1-1.2: flash failed"),
        QStringLiteral("Battery low: 12%"),
        QStringLiteral("Executing \"fastboot\" -s 0123456789ABCDEF getvar product"),
        QStringLiteral("fastboot return:\nproduct: dravo\nFinished. Total time: 0.000s"),
        QStringLiteral("Port 1-1.3: flash aborted"),
        QStringLiteral("see http://example.invalid/x"),
    };
    // One level for each message above, by position. Row 1, which is copied below, gets level 1,
    // shown as ERROR.
    const int levels[] = {3, 1, 2, 3, 5, 0, 4};
    for (int i = 0; i < messages.size(); ++i) {
        // The index is the last digit of the time, so row 1 carries .001 and can be told apart in
        // the copy.
        model.logMessage(LOGLEVEL(levels[i]), QStringLiteral("12/19/26 07:00:00.00%1").arg(i),
                         messages.at(i));
    }
    QTableViewExtented view;
    view.resize(640, 240);
    // The view is filled through TableLog, which attaches it to its rows, and not through
    // setModel().
    model.setTableView(&view);
    view.selectRow(1);
    action(view, QStringLiteral("Copy"))->trigger();
    // Column 0 paints an icon, yet its text is the date, and the date column's text is the level
    // name. Joined from left to right they read date, level, message.
    QCOMPARE(clipboardText(),
             QStringLiteral("12/19/26 07:00:00.001\tERROR\tPort 1-1.2: flash failed\n"));
    QVERIFY(saveScreenshot(&view, QStringLiteral("logviews-tableview")));
}

void TestLogTableView::copyUrl_data()
{
    QTest::addColumn<QStringList>("texts"); // one row each
    QTest::addColumn<QList<int>>("rows");    // selected, in this order
    QTest::addColumn<QString>("url");        // empty: none found

    // The address ends at the space before "and".
    QTest::newRow("two addresses, the first wins")
        << QStringList{QStringLiteral("see http://a.example/one and https://b.example/two")}
        << QList<int>{0} << "http://a.example/one";
    // Row 2 is selected before row 0, yet the address of row 0 is taken.
    QTest::newRow("first cell in row order")
        << QStringList{QStringLiteral("https://first.example/x"), QStringLiteral("none"),
                       QStringLiteral("http://third.example/y")}
        << QList<int>{2, 0} << "https://first.example/x";
    QTest::newRow("later cell when the first has none")
        << QStringList{QStringLiteral("no address"), QStringLiteral("go to http://x.example/z now")}
        << QList<int>{0, 1} << "http://x.example/z";
    // The scheme is matched in lower case alone, so neither spelling counts.
    QTest::newRow("capitals are not found")
        << QStringList{QStringLiteral("HTTP://upper.example/ and Https://mixed.example/")}
        << QList<int>{0} << "";
    QTest::newRow("closing parenthesis ends it")
        << QStringList{QStringLiteral("(docs: http://docs.example/page)")} << QList<int>{0}
        << "http://docs.example/page";
    // The brace ends the address but the quotation mark before it does not, so the mark stays in
    // the copied text.
    QTest::newRow("closing brace ends it")
        << QStringList{QStringLiteral("{\"url\":\"https://api.example/v1\"}")} << QList<int>{0}
        << "https://api.example/v1\"";
    // No word boundary is needed before the scheme; the "x" is left out.
    QTest::newRow("found right after a letter")
        << QStringList{QStringLiteral("xhttp://glued.example/a")} << QList<int>{0}
        << "http://glued.example/a";
    // The text runs on over the comma and the tab and stops at the space before "e".
    QTest::newRow("tab and comma do not end it")
        << QStringList{QStringLiteral("http://a.example/b,c\td e")} << QList<int>{0}
        << "http://a.example/b,c\td";
    // At least one more character has to follow the slashes, and a space does not count as one.
    QTest::newRow("scheme alone is no address")
        << QStringList{QStringLiteral("http:// nothing")} << QList<int>{0} << "";
    QTest::newRow("none") << QStringList{QStringLiteral("plain text"), QStringLiteral("ftp://x")}
                          << QList<int>{0, 1} << "";
}

void TestLogTableView::copyUrl()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, rows);
    QFETCH(QString, url);

    QStandardItemModel model;
    fillTexts(model, texts);
    QTableViewExtented view;
    view.setModel(&model);
    // Selected one by one in the order of the list, which is what the reversed case {2, 0} relies
    // on.
    for (int row : rows)
        selectCells(view, {{row, 0}});

    LogCapture log;
    action(view, QStringLiteral("Copy Url (first occurrence)"))->trigger();
    // An empty url stands for two results together: one notice in the log and a clipboard left as
    // it was.
    if (url.isEmpty()) {
        QCOMPARE(log.lines(),
                 QStringList(LogCapture::line(LOGLEVEL::INFO,
                                              QStringLiteral("No Url found in selected text"))));
        QCOMPARE(clipboardText(), kUntouched);
    } else {
        QCOMPARE(log.lines(),
                 QStringList(LogCapture::line(
                     LOGLEVEL::INFO, QStringLiteral("Url %1 copied to clipboard").arg(url))));
        QCOMPARE(clipboardText(), url);
    }
}

void TestLogTableView::viewerShowsSelection_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("menu entry") << false;
    QTest::newRow("double click") << true;
}

void TestLogTableView::viewerShowsSelection()
{
    QFETCH(bool, doubleClick);

    QStandardItemModel model;
    fillGrid(model);
    QTableViewExtented view;
    view.setModel(&model);
    // visualRect() needs a laid-out view, and the click on row 3 needs that row inside the
    // viewport, so the window gets a fixed size and is shown first.
    view.resize(500, 220);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    ModalAnswerer answerer;
    QString shown;
    // Armed before the viewer opens, because a modal dialog blocks the call that opens it.
    readViewer(answerer, &shown);
    QString expected;
    if (doubleClick) {
        const QPoint at = view.visualRect(model.index(3, 1)).center();
        doubleClickAt(view, at);
        // No cell was selected before, so the double click has to select the one it hits and show
        // that alone.
        expected = QStringLiteral("r3c1\n");
    } else {
        // Selected from the bottom up; the viewer shows them from the top down, like a copy.
        selectCells(view, {{2, 2}, {0, 1}});
        action(view, QStringLiteral("View plain text"))->trigger();
        expected = QStringLiteral("r0c1\nr2c2\n");
    }
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().className, QStringLiteral("DialogXml"));
    QVERIFY(answerer.last().modal);
    QCOMPARE(shown, expected);
}

void TestLogTableView::nothingSelectedDoesNothing()
{
    QStandardItemModel model;
    fillGrid(model);
    QTableViewExtented view;
    view.setModel(&model);
    // High enough to leave empty space under the four rows for the double click.
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // No answers armed: any viewer that opened would fail the test.
    ModalAnswerer answerer;
    LogCapture log;
    const QPoint belowRows(20, view.viewport()->height() - 10);
    // Makes sure the point really misses all rows; otherwise the double click would open a viewer
    // with good reason.
    QVERIFY(!view.indexAt(belowRows).isValid());
    doubleClickAt(view, belowRows);
    QVERIFY(view.selectionModel()->selectedIndexes().isEmpty());
    for (const QString &text : {QStringLiteral("Copy"), QStringLiteral("Copy Url (first occurrence)"),
                                QStringLiteral("View plain text")})
        action(view, text)->trigger();
    QTest::keySequence(&view, QKeySequence(QKeySequence::Copy));

    QVERIFY(answerer.seen().isEmpty());
    // With nothing selected even "Copy Url" stays silent, unlike a selection without an address,
    // which logs a notice.
    QCOMPARE(log.allTexts(), QStringList());
    QCOMPARE(clipboardText(), kUntouched);
}

QTEST_MAIN(TestLogTableView)
#include "tst_gui_logtableview.moc"
