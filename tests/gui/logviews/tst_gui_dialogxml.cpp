// The text viewer: highlights of the find text, stepping through them with
// F3, Return and "Next (F3)", a new text, and a window that Escape does not
// close.

#include "gui/logviews/dialogxml.h"

#include "tests/gui/support/activewindow.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

namespace {

// Sixty lines; "needle" in three spellings on lines 5, 30 and 55.
QString longText()
{
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines.append(QStringLiteral("line %1 of the flash log").arg(i));
    lines[5] += QStringLiteral(" Needle");
    lines[30] += QStringLiteral(" needle");
    lines[55] = QStringLiteral("NEEDLE at the start of ") + lines[55];
    return lines.join(QLatin1Char('\n'));
}

// Where each case-insensitive occurrence of `needle` starts.
QList<int> occurrences(const QString &text, const QString &needle)
{
    QList<int> starts;
    // The search goes on behind the whole match, so hits do not overlap: "aa" in "aaa" gives just
    // 0. The needle must not be empty, because an empty one matches without moving `at` and the
    // loop would not end. The offsets can be compared with text cursor positions, as a line break
    // takes one character in both.
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        starts.append(int(at));
    return starts;
}

// The dialog under test with the three widgets the tests drive, found by object name. The widgets
// belong to the dialog and go with it. A lookup that finds nothing leaves a null pointer, so a
// test checks ready() before it uses them.
struct Viewer
{
    DialogXml dialog;
    QTextEdit *text = nullptr;
    QLineEdit *find = nullptr;
    QPushButton *next = nullptr;

    Viewer()
    {
        text = dialog.findChild<QTextEdit *>(QStringLiteral("textEditFlashFile"));
        find = dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
        next = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_find"));
    }
    bool ready() const { return text && find && next; }

    // Where the selected text starts; -1 without a selection.
    int selectionStart() const
    {
        // selectionStart() is the lower end whichever way the selection was made. Position 0 is a
        // real start, hence -1 for no selection.
        const QTextCursor cursor = text->textCursor();
        return cursor.hasSelection() ? cursor.selectionStart() : -1;
    }
    QList<int> highlightStarts() const
    {
        QList<int> starts;
        // Extra selections are painted over the text and leave the text cursor alone, so
        // highlights and the current match can be checked apart. The starts come in the order the
        // dialog added them, and the tests expect that to be ascending.
        for (const QTextEdit::ExtraSelection &selection : text->extraSelections()) {
            if (selection.format.background().color() == QColor(Qt::yellow)
                && selection.format.background().style() == Qt::SolidPattern)
                starts.append(selection.cursor.selectionStart());
        }
        return starts;
    }
    bool selectionVisible() const
    {
        // cursorRect() is in viewport coordinates, so it is held against the viewport and not the
        // whole editor, which also has a frame and scroll bars. It covers the cursor's own
        // position, not the full width of the match.
        return text->viewport()->rect().contains(text->cursorRect());
    }
    // A key as the user types it: to whatever holds the focus.
    void press(Qt::Key key)
    {
        // Without an active window there is no focus widget, and the key goes to the dialog
        // itself.
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &dialog, key);
    }
};


} // namespace

// Each test builds its own Viewer, so no find text, highlight or focus carries over to the next
// one.
class TestDialogXml final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void highlightsAndStepsThroughMatches();
    void missingFindTextClearsHighlights_data();
    void missingFindTextClearsHighlights();
    void returnSelectsFirstMatchNextSteps();
    void setTextHighlightsCurrentFindText_data();
    void setTextHighlightsCurrentFindText();
    void escapeLeavesViewerOpen();
};

void TestDialogXml::init()
{
    // A by-name slot of the form that pairs with no signal.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
}

void TestDialogXml::highlightsAndStepsThroughMatches()
{
    Viewer viewer;
    QVERIFY(viewer.ready());
    const QString text = longText();
    viewer.dialog.setText(text);
    // Too small for sixty lines, so that stepping to a later match has to scroll.
    viewer.dialog.resize(480, 220);
    QVERIFY(GuiTest::showActive(&viewer.dialog));
    viewer.find->setFocus();

    const QList<int> starts = occurrences(text, QStringLiteral("needle"));
    // Guards the at(0) to at(2) calls below.
    QCOMPARE(starts.size(), 3);
    // The keys arrive one by one, so the search runs on "n", "ne" and so on. "n" alone matches in
    // every "line"; a highlight left from such a step would show up in the next comparison.
    QTest::keyClicks(viewer.find, QStringLiteral("needle"));
    QCOMPARE(viewer.highlightStarts(), starts);
    // Typing selects the first occurrence; F3 goes on from there.
    QCOMPARE(viewer.selectionStart(), starts.at(0));
    QCOMPARE(viewer.text->textCursor().selectedText().toLower(), QStringLiteral("needle"));

    // The start is match 0, so F3 goes to 1, then 2, then wraps to 0. The fourth press shows that
    // stepping goes on after the wrap.
    const QList<int> afterEachF3 = {starts.at(1), starts.at(2), starts.at(0), starts.at(1)};
    for (int press = 0; press < afterEachF3.size(); ++press) {
        viewer.press(Qt::Key_F3);
        QCOMPARE(viewer.selectionStart(), afterEachF3.at(press));
        QVERIFY2(viewer.selectionVisible(), qPrintable(QString::number(press)));
        if (press == 1)
            QVERIFY(viewer.text->verticalScrollBar()->value() > 0);
    }
    QCOMPARE(viewer.highlightStarts(), starts);

    // A picture: lines of a flash log with every "fastboot" in yellow, the
    // second one selected.
    const QString log = QStringLiteral(
        "12/19/26 07:00:00.001\tINFO\tExecuting \"fastboot\" -s 0123456789ABCDEF getvar product\n"
        "12/19/26 07:00:00.002\tTRACE\tFastboot return:\nproduct: dravo\n"
        "Finished. Total time: 0.000s\n"
        "12/19/26 07:00:00.003\tINFO\tExecuting \"fastboot\" -s 0123456789ABCDEF flash boot "
        "boot.img\n"
        "12/19/26 07:00:00.004\tERROR\tPort 1-1.2: FASTBOOT flash failed\n");
    // The find text is set before the new log here, so setText() has to apply the text that is
    // already in the field.
    viewer.find->setText(QStringLiteral("fastboot"));
    viewer.dialog.setText(log);
    QCOMPARE(viewer.highlightStarts(), occurrences(log, QStringLiteral("fastboot")));
    viewer.press(Qt::Key_F3);
    // The log has four matches. A new text selects match 0, so a single F3 gives match 1, the
    // "Fastboot" of the trace line.
    QCOMPARE(viewer.selectionStart(), occurrences(log, QStringLiteral("fastboot")).at(1));
    QVERIFY(saveScreenshot(&viewer.dialog, QStringLiteral("logviews-dialogxml")));
}

void TestDialogXml::missingFindTextClearsHighlights_data()
{
    QTest::addColumn<QString>("findText");
    // Starts with a word that does occur, so a search that stopped at a matching prefix would be
    // noticed.
    QTest::newRow("text that does not occur") << "needle in a haystack";
    QTest::newRow("empty find text") << "";
}

void TestDialogXml::missingFindTextClearsHighlights()
{
    QFETCH(QString, findText);
    Viewer viewer;
    QVERIFY(viewer.ready());
    const QString text = longText();
    viewer.dialog.setText(text);
    viewer.dialog.resize(480, 220);
    QVERIFY(GuiTest::showActive(&viewer.dialog));

    // Scrolled down to the last occurrence first.
    viewer.find->setText(QStringLiteral("needle"));
    viewer.press(Qt::Key_F3);
    viewer.press(Qt::Key_F3);
    QCOMPARE(viewer.selectionStart(), occurrences(text, QStringLiteral("needle")).at(2));
    QVERIFY(viewer.text->verticalScrollBar()->value() > 0);

    viewer.find->setText(findText);
    QCOMPARE(viewer.highlightStarts(), QList<int>());
    QCOMPARE(viewer.selectionStart(), -1);
    QCOMPARE(viewer.text->textCursor().position(), 0);
    // At the top: the first line shows (the document margin may stay above).
    QVERIFY(viewer.selectionVisible());
    QVERIFY(viewer.text->verticalScrollBar()->value() < viewer.text->fontMetrics().height());
}

void TestDialogXml::returnSelectsFirstMatchNextSteps()
{
    Viewer viewer;
    QVERIFY(viewer.ready());
    const QString text = longText();
    const QList<int> starts = occurrences(text, QStringLiteral("needle"));
    viewer.dialog.setText(text);
    QVERIFY(GuiTest::showActive(&viewer.dialog));
    viewer.find->setFocus();
    QTest::keyClicks(viewer.find, QStringLiteral("NeEdLe"));
    // Moves off the first match, so that the return to it below proves a fresh search.
    viewer.press(Qt::Key_F3);
    QCOMPARE(viewer.selectionStart(), starts.at(1));

    // Return searches again from the top, and does not press "Next (F3)".
    viewer.find->setFocus();
    QTest::keyClick(viewer.find, Qt::Key_Return);
    // From match 1 a plain step would give match 2, and a search followed by a step would give
    // match 1 again. Match 0 means one search and nothing more.
    QCOMPARE(viewer.selectionStart(), starts.at(0));
    QVERIFY(viewer.text->hasFocus());
    // In a QDialog, Return can set off a default button, so the dialog must be seen to stay open.
    QVERIFY(viewer.dialog.isVisible());

    QTest::mouseClick(viewer.next, Qt::LeftButton);
    QCOMPARE(viewer.selectionStart(), starts.at(1));
    QVERIFY(viewer.text->hasFocus());
    viewer.press(Qt::Key_F3);
    QCOMPARE(viewer.selectionStart(), starts.at(2));
    QCOMPARE(viewer.highlightStarts(), starts);
}

void TestDialogXml::setTextHighlightsCurrentFindText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain"); // as the viewer shows it
    QTest::addColumn<int>("matches");

    QTest::newRow("plain text") << "Beta first\nno match\nsecond beta" << "Beta first\nno match\nsecond beta"
                                << 2;
    // Highlights count in the rendered text, not in the markup: the matches start at 0 and 14
    // there, while the first "beta" of the source is at 15.
    QTest::newRow("rich text") << "<html><body><b>beta</b> in bold, BETA plain</body></html>"
                               << "beta in bold, BETA plain" << 2;
    QTest::newRow("text without it") << "alpha only" << "alpha only" << 0;
}

void TestDialogXml::setTextHighlightsCurrentFindText()
{
    QFETCH(QString, text);
    QFETCH(QString, plain);
    QFETCH(int, matches);

    Viewer viewer;
    QVERIFY(viewer.ready());
    // Gives the dialog an old highlight first, which the new text has to replace.
    viewer.dialog.setText(QStringLiteral("an old text with beta once"));
    viewer.find->setText(QStringLiteral("beta"));
    QCOMPARE(viewer.highlightStarts().size(), 1);

    viewer.dialog.setText(text);
    QCOMPARE(viewer.text->toPlainText(), plain);
    const QList<int> starts = occurrences(plain, QStringLiteral("beta"));
    // Checks the helper against the count in the table, so that an empty list on both sides cannot
    // pass unnoticed.
    QCOMPARE(starts.size(), matches);
    QCOMPARE(viewer.highlightStarts(), starts);
    QCOMPARE(viewer.selectionStart(), matches > 0 ? starts.at(0) : -1);
}

void TestDialogXml::escapeLeavesViewerOpen()
{
    Viewer viewer;
    QVERIFY(viewer.ready());
    QSignalSpy closed(&viewer.dialog, &DialogXml::closed);
    viewer.dialog.setText(QStringLiteral("some text"));

    bool openAfterEscape = false;
    ModalAnswerer answerer;
    // Handed over before exec(), which blocks until the dialog closes; the function runs inside
    // that event loop.
    answerer.call([&](QWidget *box) {
        // QDialog rejects itself on Escape by default. The key is tried on both child widgets and
        // on the dialog, as it may be handled in any of them.
        for (QWidget *target : {static_cast<QWidget *>(viewer.find), static_cast<QWidget *>(viewer.text),
                                box}) {
            QTest::keyClick(target, Qt::Key_Escape);
        }
        // Stored here and checked after exec(): a failing QVERIFY would merely leave this
        // function, with the dialog still open and exec() still blocked.
        openAfterEscape = box->isVisible() && closed.isEmpty();
        box->close();
    });
    const int result = viewer.dialog.exec();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QVERIFY(openAfterEscape);
    // close() on a running QDialog ends exec() with Rejected.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(closed.count(), 1);

    // Each close says so again.
    viewer.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer.dialog));
    viewer.dialog.close();
    QCOMPARE(closed.count(), 2);
    QVERIFY(!viewer.dialog.isVisible());
}

QTEST_MAIN(TestDialogXml)
#include "tst_gui_dialogxml.moc"
