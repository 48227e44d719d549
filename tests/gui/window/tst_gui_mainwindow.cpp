// The main window without an engine: its form as the window shows it, page
// switching, drags over the tool buttons, F11, the engine's popup boxes, the
// level box, the menus and what the documentation and licence links open.
#include "app/program/programentry.h"
#include "app/settings/inifilesnapshot.h"
#include "app/settings/toolconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/common/aboutlinks.h"
#include "gui/common/filechooser.h"
#include "gui/pages/flashbasicwidget.h"
#include "gui/window/mainwindow.h"
#include "gui/pages/provisionwidget.h"
#include "gui/device/qphonewidget.h"
#include "gui/widgets/startstoppushbutton.h"
#include "tests/gui/support/activewindow.h"
#include "tests/gui/support/devicebuilder.h"
#include "tests/gui/support/dragdrop.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Records what the window asks the desktop to open.
class UrlRecorder final : public QObject
{
    Q_OBJECT

public:
    // In the order of the requests. Tests look entries up by index, so a URL opened unexpectedly
    // shifts the later ones and fails the size checks.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this slot by its name, given as the string "open" in init(); renaming
    // it breaks the recording without a compile error.
    void open(const QUrl &url) { urls << url; }
};

// Looks through all descendants, hidden ones included. With T as QWidget any widget class matches,
// so a page can be found by its object name alone. When nothing matches, the warning names the
// missing object and the result is null.
template <typename T>
T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

// Separators become "-" and texts keep their "&" mnemonic marks, so one string list pins order,
// grouping and access keys together.
QStringList menuEntries(QMenu *menu)
{
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return entries;
}

// The width a combo box gives the text of its current item.
int textRoom(const QComboBox *box)
{
    // QComboBox keeps its own initStyleOption() protected, so the fields that shape the edit field
    // are filled in by hand. The style then takes off the frame and the arrow, which the plain
    // width of the box would include.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.currentText = box->currentText();
    return box->style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
        .width();
}

// Measured in pixels with the box's own font, over all entries and not just the current one. An
// empty box gives 0.
int longestEntry(const QComboBox *box)
{
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = qMax(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    return widest;
}

// Every entry of the box fits the room its text gets, and no container
// that holds the box cuts it off.
void verifyEntriesWhole(const QComboBox *box)
{
    // A failed check returns from this helper and not from the test that called it; the test is
    // still marked as failed.
    QVERIFY2(textRoom(box) >= longestEntry(box),
             qPrintable(QStringLiteral("%1: %2 px for entries of up to %3 px")
                            .arg(box->objectName())
                            .arg(textRoom(box))
                            .arg(longestEntry(box))));
    for (const QWidget *container = box->parentWidget(); container;
         container = container->parentWidget()) {
        // The box's rectangle is moved into the container's coordinates before the comparison. In
        // a container 300 wide, a box 200 wide at x = 150 would end at 350 and be reported. The
        // walk goes up through every parent, as any of them can clip.
        const QRect area(box->mapTo(container, QPoint()), box->size());
        QVERIFY2(container->rect().contains(area),
                 qPrintable(QStringLiteral("%1 reaches out of %2")
                                .arg(box->objectName(), container->objectName())));
    }
}

} // namespace

class TestMainWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAsTheWindowShowsIt();
    void bySlotNamesEveryConnectionPairs();
    void menusAndUnplacedActions();
    void pageSwitches_data();
    void pageSwitches();
    void dragHoverSwitchesPages_data();
    void dragHoverSwitchesPages();
    void leavingCancelsThePendingSwitch();
    void dropOnProvisionAddsTheFile();
    void f11TogglesFullScreen_data();
    void f11TogglesFullScreen();
    void popupBoxes_data();
    void popupBoxes();
    void levelBoxSetsStoresAndFilters();
    void clearDuringLevelChangeEmptiesForGood();
    void longTextsShownWhole_data();
    void longTextsShownWhole();
    void advancedEditorShowsTheParameterHeaders();
    void documentationAndLicenceOpenThroughTheDesktop();
    void closeWithoutEngineAsksNothing();
    void updateActionsOnlyWarn();
    void pendingLogsQuestion_data();
    void pendingLogsQuestion();
    void batteryWarning();

private:
    // A new window that starts at TRACE, once its first turn has shown the
    // flash page; null when it does not get that far.
    MainWindow *windowAtTrace();

    // Made anew by init() for each test function and data row, and replaced inside a test by
    // windowAtTrace(); take the pointer again after that call.
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<UrlRecorder> m_urls;
    // One folder for the whole class, unlike the window. Files stay until the end of the run, so
    // tests should use file names of their own.
    QTemporaryDir m_files;
};

void TestMainWindow::initTestCase()
{
    ProgramEntry::setApplicationIdentity();
    ToolConst::Init();
    QVERIFY(m_files.isValid());
}

void TestMainWindow::init()
{
    // Set before the window is built, because the by-name connections are made, and would warn,
    // during its construction. The rule ends with each test function, so init() has to repeat it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
    // The recorder takes over "file" URLs before the window exists, so nothing in these tests
    // opens a real viewer for them.
    m_urls = std::make_unique<UrlRecorder>();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), m_urls.get(), "open");
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // Later tests ask isVisible() and send keys and drags, which need a window that is really on
    // the screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The first turn of the event loop shows the flash page.
    QTRY_VERIFY(child<QWidget>(m_window.get(), "widgetFlashBasic")->isVisible());
}

void TestMainWindow::cleanup()
{
    // The window goes first, while its URL requests would still be recorded. Then the handler is
    // unset, before the recorder it points to is deleted.
    m_window.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    m_urls.reset();
}

// Pins the state right after the start with no device, no file and no engine, as the other tests
// take it for granted.
void TestMainWindow::formAsTheWindowShowsIt()
{
    MainWindow *w = m_window.get();
    QCOMPARE(w->windowTitle(), QStringLiteral("Brimwell 5.2.3.0"));
    QCOMPARE(w->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w->minimumSize(), QSize(800, 600));

    // Eight tiles, all hidden until a device arrives; nothing flashes.
    QCOMPARE(w->tiles().size(), 8);
    for (QWidget *tile : w->tiles())
        QVERIFY(!tile->isVisible());
    auto *start = child<StartStopPushButton>(w, "startFlashingMain");
    QCOMPARE(start->text(), QStringLiteral("Start to flash"));
    // Nothing is loaded, so there is nothing to flash yet and the button must not be usable.
    QVERIFY(!start->isEnabled());
    QVERIFY(child<QLabel>(w, "labelFlashFileLoaded")->text().isEmpty());

    // The level box names the six levels, the hub's current one chosen.
    auto *levels = child<QComboBox>(w, "comboBox_loggerLevel");
    QStringList names;
    for (int i = 0; i < levels->count(); ++i)
        names << levels->itemText(i);
    QCOMPARE(names, QStringList({"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"}));
    // The index in the box is used as the numeric level: FATAL is 0 and TRACE is 5. Adding or
    // sorting entries would therefore choose wrong levels.
    QCOMPARE(levels->currentIndex(), int(MessageHandler::instance()->getLogLevel()));

    QVERIFY(!child<QToolButton>(w, "toolButtonFlasherArtifactory")->isVisible());
    QVERIFY(!child<QWidget>(w, "tableViewLogger")->isVisible());
    QVERIFY(!child<QWidget>(w, "widgetArtifactory")->isVisible());
    QVERIFY(!child<QAction>(w, "actionRebootPhones")->isEnabled());
    QVERIFY(!child<QAction>(w, "actionCheckForUpdate")->isVisible());

    // The log pane shows the hub's lines.
    LogCapture capture;
    // The pane gets its lines through the event loop and not inside the logMessage() call, hence
    // the waiting check that follows.
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, QStringLiteral("window-log-line"));
    QTRY_VERIFY(child<QTextEdit>(w, "textEditLog")->toPlainText().contains("window-log-line"));
    QVERIFY(saveScreenshot(w, QStringLiteral("mainwindow-empty")));
}

void TestMainWindow::bySlotNamesEveryConnectionPairs()
{
    // init() failed on any "No matching signal" warning while the window was
    // built; here every by-name slot is shown to be reached by its object.
    MainWindow *w = m_window.get();
    auto *provision = child<QToolButton>(w, "toolButtonProvision");
    // init() ends on the flash page, so each of the three clicks leads to a page that is hidden at
    // that moment. The flash button comes last for that reason; clicked first, its check would
    // pass without any slot.
    provision->click();
    QVERIFY(child<QWidget>(w, "widgetProvision")->isVisible());
    child<QToolButton>(w, "toolButtonFlasherEditor")->click();
    QVERIFY(child<QWidget>(w, "widgetFlashEditor")->isVisible());
    child<QToolButton>(w, "toolButtonFlasher")->click();
    QVERIFY(child<QWidget>(w, "widgetFlashBasic")->isVisible());

    LogCapture capture;
    // Hidden and disabled: only its slot can be reached.
    QVERIFY(!child<QAction>(w, "actionCheckForUpdate")->isEnabled());
    // trigger() does nothing on a disabled action, so the slot is called by its name. If it were
    // renamed the call would fail and the expected warning would not appear.
    QMetaObject::invokeMethod(w, "on_actionCheckForUpdate_triggered");
    QVERIFY(capture.contains(LOGLEVEL::WARNING, QStringLiteral("AutoUpdate is deactivated")));

    auto *clear = child<QToolButton>(w, "pushButton_editLogClear");
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, QStringLiteral("to be cleared"));
    // The line must have reached the pane before the click; otherwise the pane would be empty
    // anyway and the last check would prove nothing.
    QTRY_VERIFY(!child<QTextEdit>(w, "textEditLog")->toPlainText().isEmpty());
    clear->click();
    // Checked without waiting: the pane has to be empty when click() returns.
    QVERIFY(child<QTextEdit>(w, "textEditLog")->toPlainText().isEmpty());
}

void TestMainWindow::menusAndUnplacedActions()
{
    MainWindow *w = m_window.get();
    auto *file = child<QMenu>(w, "menuFile");
    auto *help = child<QMenu>(w, "menuHelp");
    auto *configuration = child<QMenu>(w, "menuConfiguration_file");
    // Texts are compared with their order and separators, so moving an entry in the form shows up
    // here.
    QCOMPARE(menuEntries(file), QStringList({"Configuration", "&Options", "-", "Exit"}));
    QCOMPARE(menuEntries(configuration), QStringList({"Import from file", "Export to file"}));
    QCOMPARE(menuEntries(help), QStringList({"&Documentation", "-", "&Check for update", "-",
                                             "&About"}));
    QCOMPARE(child<QAction>(w, "actionDocumentation")->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(child<QAction>(w, "actionAbout")->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_F1));

    for (const char *name : {"actionSaveLogs", "actionCheck_for_Beta_update", "loadJson",
                             "actionRebootPhones", "actionImportSavedFileToolbar",
                             "actionExportToFileToolbar", "actionOptionsToolbar",
                             "actionDocumentationToolbar"}) {
        // associatedObjects() lists the widgets and menus an action was added to. Empty means that
        // the action exists in the form but the user can reach it in no menu or toolbar.
        auto *action = child<QAction>(w, name);
        QVERIFY2(action && action->associatedObjects().isEmpty(), name);
    }

    // Exit asks the window to close; without an engine nothing refuses.
    QSignalSpy closing(w, &MainWindow::closing);
    // trigger() runs the whole close before it returns, so the signal count and the hidden window
    // can be checked directly.
    child<QAction>(w, "actionExit")->trigger();
    QCOMPARE(closing.size(), 1);
    QCOMPARE(closing.at(0).at(0).toInt(), 0);
    QVERIFY(!w->isVisible());
}

void TestMainWindow::pageSwitches_data()
{
    QTest::addColumn<QString>("button");
    // "shown" and "hidden" need not cover every widget: the artifactory row leaves groupProgress
    // out, so its state there is not pinned.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<bool>("listsMenu");

    const QStringList pages{"widgetFlashBasic", "widgetFlashEditor", "widgetArtifactory"};
    QTest::newRow("flash") << "toolButtonFlasher"
                           << QStringList{"widgetFlasher", "widgetFlashBasic", "groupProgress"}
                           << QStringList{"widgetProvision", "widgetFlashEditor",
                                          "widgetArtifactory"}
                           << false;
    QTest::newRow("editor") << "toolButtonFlasherEditor"
                            << QStringList{"widgetFlasher", "widgetFlashEditor", "groupProgress"}
                            << QStringList{"widgetProvision", "widgetFlashBasic",
                                           "widgetArtifactory"}
                            << false;
    // The one page with the import and export actions enabled; it also hides the whole flasher
    // area, progress group included.
    QTest::newRow("provision") << "toolButtonProvision" << QStringList{"widgetProvision"}
                               << QStringList{"widgetFlasher", "groupProgress", "widgetFlashBasic"}
                               << true;
    QTest::newRow("artifactory") << "toolButtonFlasherArtifactory"
                                 << QStringList{"widgetFlasher", "widgetArtifactory"}
                                 << QStringList{"widgetProvision", "widgetFlashBasic",
                                                "widgetFlashEditor"}
                                 << false;
}

// Each row gets a new window that starts on the flash page. For the "flash" row the test therefore
// goes to the provisioning page first, and for the others it clicks away just the same.
void TestMainWindow::pageSwitches()
{
    QFETCH(QString, button);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    QFETCH(bool, listsMenu);
    MainWindow *w = m_window.get();

    // Start from another page, so the switch is seen.
    child<QToolButton>(w, button == "toolButtonProvision" ? "toolButtonFlasher"
                                                          : "toolButtonProvision")
        ->click();
    // The build browser's button is hidden: its click slot is the only way in.
    if (button == "toolButtonFlasherArtifactory")
        QMetaObject::invokeMethod(w, "on_toolButtonFlasherArtifactory_clicked");
    else
        child<QToolButton>(w, qPrintable(button))->click();

    for (const QString &name : shown) {
        QWidget *widget = child<QWidget>(w, qPrintable(name));
        QString chain;
        // isVisible() is false as soon as one ancestor is hidden. The chain lists the widget and
        // its parents and marks those hidden themselves, so a failure message names the one to
        // blame.
        for (QWidget *p = widget; p; p = p->parentWidget())
            chain += p->objectName() + (p->isHidden() ? QStringLiteral("(hidden) ") : QStringLiteral(" "));
        QVERIFY2(widget->isVisible(), qPrintable(name + QStringLiteral(": ") + chain));
    }
    for (const QString &name : hidden)
        QVERIFY2(!child<QWidget>(w, qPrintable(name))->isVisible(), qPrintable(name));
    // The submenu and its two actions are checked apart: an enabled action inside a disabled menu,
    // or the reverse, would be a mismatch.
    QCOMPARE(child<QMenu>(w, "menuConfiguration_file")->isEnabled(), listsMenu);
    QCOMPARE(child<QAction>(w, "actionExportToFile")->isEnabled(), listsMenu);
    QCOMPARE(child<QAction>(w, "actionImportSavedFile")->isEnabled(), listsMenu);

    // Exactly the chosen button is highlighted.
    for (const char *name : {"toolButtonFlasher", "toolButtonFlasherEditor",
                             "toolButtonFlasherArtifactory", "toolButtonProvision"}) {
        // The highlight is recognised by its colour in the button's style sheet, so a changed
        // colour or spacing in that text has to be changed here too.
        const bool highlighted = child<QToolButton>(w, name)->styleSheet().contains(
            QStringLiteral("rgb(0, 174, 239)"));
        // Compares both ways: the chosen button must have the highlight and the other three must
        // have lost it.
        QCOMPARE(highlighted, button == QLatin1String(name));
    }
    // No page offers a configuration: nothing can start.
    QVERIFY(!child<QWidget>(w, "startFlashingMain")->isEnabled());
}

void TestMainWindow::dragHoverSwitchesPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("page");
    // Says whether the drag is offered as a drop. It does not say whether the page switches, which
    // happens in both rows.
    QTest::addColumn<bool>("accepted");
    QTest::newRow("apk-on-provision") << "toolButtonProvision" << "app.apk" << "widgetProvision"
                                      << true;
    // The editor takes no file, yet a drag resting on its button shows it.
    QTest::newRow("file-on-editor") << "toolButtonFlasherEditor" << "flash.json"
                                    << "widgetFlashEditor" << false;
}

void TestMainWindow::dragHoverSwitchesPages()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, page);
    QFETCH(bool, accepted);
    MainWindow *w = m_window.get();
    const QString path = m_files.filePath(file);
    // The file is really written, so the window may look at it when it decides on the drop.
    QVERIFY(writeFile(path, "x"));
    auto *target = child<QToolButton>(w, qPrintable(button));
    auto *timer = w->findChild<QTimer *>(QStringLiteral("hoverTimer"));
    QVERIFY(timer);

    // The event keeps a bare pointer to the mime data, so this owner has to outlive the event.
    const std::unique_ptr<QMimeData> data = urlMimeData(fileUrls({path}));
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    // Sent straight to the button, with no real drag by the window system; the handler has
    // finished when sendEvent() returns.
    QApplication::sendEvent(target, &enter);
    // The event is accepted even where no drop is wanted, because Qt sends further move and leave
    // events only to a widget that accepted the enter. The refusal shows in the drop action, which
    // is then IgnoreAction.
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction() != Qt::IgnoreAction, accepted);
    // Entering alone must not switch the page: a drag passing over the button on its way elsewhere
    // should change nothing.
    QVERIFY(!child<QWidget>(w, qPrintable(page))->isVisible());

    // The switch removes every connection of the timer, so its end is seen
    // on the page itself.
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 500);
    // The timer fires after 500 ms; the limit of 3000 ms leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(w, qPrintable(page))->isVisible(), 3000);
    // The timer must not start over after the switch, or it would go on firing with no drag above
    // the button.
    QVERIFY(!timer->isActive());
}

void TestMainWindow::leavingCancelsThePendingSwitch()
{
    MainWindow *w = m_window.get();
    auto *target = child<QToolButton>(w, "toolButtonProvision");
    auto *timer = w->findChild<QTimer *>(QStringLiteral("hoverTimer"));
    // a.apk is not written: resting on the button starts the timer whether or not the file exists.
    const std::unique_ptr<QMimeData> data = urlMimeData(fileUrls({m_files.filePath("a.apk")}));
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(timer->isActive());
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    // With the timer stopped no switch can follow, so the test need not wait out the 500 ms to
    // know that the page stays hidden.
    QVERIFY(!timer->isActive());
    QVERIFY(!child<QWidget>(w, "widgetProvision")->isVisible());
}

// A drop ahead of the hover delay must do the switch itself, stop the pending timer and add the
// file to the list, all checked without waiting for events.
void TestMainWindow::dropOnProvisionAddsTheFile()
{
    MainWindow *w = m_window.get();
    const QString apk = m_files.filePath(QStringLiteral("dropped.apk"));
    QVERIFY(writeFile(apk, "apk"));
    const DropResult result = dropUrls(child<QToolButton>(w, "toolButtonProvision"),
                                       fileUrls({apk}));
    QVERIFY(result.dropped);
    QVERIFY(child<QWidget>(w, "widgetProvision")->isVisible());
    QVERIFY(!w->findChild<QTimer *>(QStringLiteral("hoverTimer"))->isActive());
    QCOMPARE(w->saveCurrentConf().apks, QStringList{apk});
}

void TestMainWindow::f11TogglesFullScreen_data()
{
    QTest::addColumn<int>("before"); // 0 normal, 2 maximised
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("toggles");
    // "toggles" also tells the test whether to press F11 a second time and check the way back.
    QTest::newRow("normal") << 0 << int(Qt::NoModifier) << true;
    QTest::newRow("maximised") << 2 << int(Qt::NoModifier) << true;
    QTest::newRow("with-shift") << 0 << int(Qt::ShiftModifier) << false;
}

void TestMainWindow::f11TogglesFullScreen()
{
    QFETCH(int, before);
    QFETCH(int, modifiers);
    QFETCH(bool, toggles);
    MainWindow *w = m_window.get();
    if (before == 2)
        w->showMaximized();
    // The window system changes window states in its own time, so every state here is waited for
    // and not read at once.
    QTRY_COMPARE(w->isMaximized(), before == 2);

    QTest::keyClick(w, Qt::Key_F11, Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(w->isFullScreen(), toggles);
    // With Shift the key must do nothing, so there is no full screen to leave.
    if (!toggles)
        return;
    QTest::keyClick(w, Qt::Key_F11);
    QTRY_VERIFY(!w->isFullScreen());
    // Leaving full screen has to bring back the earlier state: the "maximised" row must end
    // maximised and not at its normal size.
    QCOMPARE(w->isMaximized(), before == 2);
}

void TestMainWindow::popupBoxes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("answer"); // a button text, "escape" or "" (no box)
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("buttons");
    // In the rows that show a box, "initial" is the opposite of "cancelled": "question-continue"
    // starts true and must end false. A box that forgot to write its answer would fail.
    QTest::addColumn<bool>("initial");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("info") << "info" << "OK" << int(QMessageBox::Information)
                          << QStringList{"OK"} << true << false;
    QTest::newRow("warn") << "warn" << "OK" << int(QMessageBox::Warning) << QStringList{"OK"}
                          << true << false;
    QTest::newRow("question-continue") << "question" << "Continue" << int(QMessageBox::Question)
                                       << QStringList{"Continue", "Cancel Flash"} << true << false;
    QTest::newRow("question-cancel") << "question" << "Cancel Flash" << int(QMessageBox::Question)
                                     << QStringList{"Continue", "Cancel Flash"} << false << true;
    QTest::newRow("question-escape") << "question" << "escape" << int(QMessageBox::Question)
                                     << QStringList{"Continue", "Cancel Flash"} << false << true;
    // An unknown type shows no box and must leave the flag as it was, hence one row for each
    // value. "Info" with a capital is unknown too, since the type is compared by case.
    QTest::newRow("unknown-keeps-true") << "other" << "" << 0 << QStringList{} << true << true;
    QTest::newRow("unknown-keeps-false") << "Info" << "" << 0 << QStringList{} << false << false;
}

void TestMainWindow::popupBoxes()
{
    QFETCH(QString, type);
    QFETCH(QString, answer);
    QFETCH(int, icon);
    QFETCH(QStringList, buttons);
    QFETCH(bool, initial);
    QFETCH(bool, cancelled);

    // The answer is arranged before the call, because displayMessageBox() returns only once the
    // box is closed.
    ModalAnswerer answerer;
    if (answer == QLatin1String("escape"))
        answerer.dismiss();
    else if (!answer.isEmpty())
        answerer.pressText(answer);
    bool flag = initial;
    m_window->displayMessageBox(type, QStringLiteral("Message <b>text</b>"), &flag);
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(flag, cancelled);
    // An unknown type must open nothing; the others must open exactly one box.
    QCOMPARE(answerer.seen().size(), answer.isEmpty() ? 0 : 1);
    if (answer.isEmpty())
        return;
    const ModalAnswerer::Seen box = answerer.last();
    QCOMPARE(box.title, QStringLiteral("Brimwell"));
    // The text reaches the box unchanged, markup included.
    QCOMPARE(box.text, QStringLiteral("Message <b>text</b>"));
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.buttons, buttons);

    // Without a flag to write the box still shows and nothing breaks.
    ModalAnswerer again;
    // Dismissing is the answer that would set the flag for a question, so this also covers the
    // write that must be left out when no pointer was given.
    again.dismiss();
    m_window->displayMessageBox(type, QStringLiteral("again"));
    QVERIFY2(again.done(), qPrintable(again.error()));
}

MainWindow *TestMainWindow::windowAtTrace()
{
    // Made after the level is set: the window's own replay of the log runs
    // at its construction (a change of the box replays later, queued, and
    // would race the lines).
    m_window.reset();
    // The hub is shared by all tests and keeps this level; callers remember the old one first and
    // set it back through the level box at their end.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QWidget *page = child<QWidget>(m_window.get(), "widgetFlashBasic");
    // The QTRY and QVERIFY macros leave the function with a plain return and so cannot be used in
    // one that returns a pointer. The timeout becomes a null result, which each caller checks.
    return QTest::qWaitFor([page] { return page->isVisible(); }, 5000) ? m_window.get() : nullptr;
}

void TestMainWindow::levelBoxSetsStoresAndFilters()
{
    MessageHandler *hub = MessageHandler::instance();
    const LOGLEVEL before = hub->getLogLevel();
    MainWindow *w = windowAtTrace();
    QVERIFY(w);
    auto *levels = child<QComboBox>(w, "comboBox_loggerLevel");
    auto *log = child<QTextEdit>(w, "textEditLog");
    QCOMPARE(levels->currentText(), QStringLiteral("TRACE"));

    // One line on each side of the coming limit: DEBUG is level 4 and stays, TRACE is level 5 and
    // must vanish. Both have to be in the pane before the change, or their absence would mean
    // nothing.
    hub->logMessage(LOGLEVEL::DEBUG, QStringLiteral("debug-line-kept"));
    hub->logMessage(LOGLEVEL::TRACE, QStringLiteral("trace-line-filtered"));
    QTRY_VERIFY2(log->toPlainText().contains(QStringLiteral("trace-line-filtered")),
                 qPrintable(log->toPlainText()));

    // DEBUG: the hub's level, the stored default, and the log pane replayed
    // from the log model at level 4.
    levels->setCurrentIndex(levels->findText(QStringLiteral("DEBUG")));
    // The hub follows at once, inside setCurrentIndex(); only the pane's refill comes later.
    QCOMPARE(hub->getLogLevel(), LOGLEVEL::DEBUG);
    {
        // Read from the option file itself, so a level that was changed in memory but not saved
        // would be noticed.
        IniFileSnapshot options(QDir::homePath() + QStringLiteral("/.flasher/.brimwell.opt"));
        QCOMPARE(options.settings().value(ToolConst::KEY_DEFAULT_LOGLEVEL).toInt(), 4);
    }
    // The pane may be empty for a moment while it is refilled, which satisfies this check as well.
    // The next one then waits for the kept line, so together they show a finished, filtered
    // refill.
    QTRY_VERIFY(!log->toPlainText().contains(QStringLiteral("trace-line-filtered")));
    QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("debug-line-kept")));

    // Goes through the box and not the hub, so the stored default is set back along with the
    // level.
    levels->setCurrentIndex(int(before));
    QCOMPARE(hub->getLogLevel(), before);
}

// "Clear Log" pressed while a level change still refills the pane from a
// long session, with a worker still logging: the pane and the saved log lose
// every line logged before the click for good, and show every later one once,
// in order.
void TestMainWindow::clearDuringLevelChangeEmptiesForGood()
{
    MessageHandler *hub = MessageHandler::instance();
    const LOGLEVEL before = hub->getLogLevel();
    MainWindow *w = windowAtTrace();
    QVERIFY(w);
    auto *levels = child<QComboBox>(w, "comboBox_loggerLevel");
    auto *log = child<QTextEdit>(w, "textEditLog");
    auto *clear = child<QToolButton>(w, "pushButton_editLogClear");
    // The tests below look at the last block of the document, which stays cheap with 100000 lines
    // where toPlainText() would copy them all.
    QTextDocument *pane = log->document();

    // The hub's own order of the lines: it emits them under its lock.
    QMutex mutex;
    QStringList logged;
    // The direct connection runs the lambda in the thread that logs, so the worker's lines are
    // noted in the order the hub emits them. A queued one could run them later, after the test has
    // gone on.
    const auto recorder = connect(
        hub, &MessageHandler::newLog, hub,
        [&](LOGLEVEL, const QString &, const QString &text) {
            // The main thread and the worker both log, and so both append here.
            QMutexLocker locker(&mutex);
            logged.append(text);
        },
        Qt::DirectConnection);

    // A long session; its last line is a TRACE one.
    constexpr int kLines = 100000;
    // The levels repeat as TRACE, DEBUG, INFO: i % 3 of 0, 1, 2 gives 5, 4, 3. For 99999 the
    // remainder is 0, a TRACE line; for 99998 it is 2, an INFO line. At DEBUG the pane therefore
    // ends with 99998, and its last line tells which of the two fillings it holds.
    for (int i = 0; i < kLines; ++i)
        hub->logMessage(LOGLEVEL(5 - i % 3), QStringLiteral("old line %1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(pane->lastBlock().text().endsWith(QStringLiteral(": old line 99999")),
                             60000);

    // How long a level change refills the pane when nothing interrupts it.
    QElapsedTimer clock;
    clock.start();
    levels->setCurrentIndex(levels->findText(QStringLiteral("DEBUG")));
    QTRY_VERIFY_WITH_TIMEOUT(pane->lastBlock().text().endsWith(QStringLiteral(": old line 99998")),
                             60000);
    // Taken with 66666 of the 100000 lines shown; it later sets how long the test waits for
    // leftovers of an interrupted refill.
    const qint64 replayMs = clock.elapsed();

    // Written by the main thread and read by the worker, so it has to be atomic.
    std::atomic<bool> stop{false};
    QScopedPointer<QThread> worker(QThread::create([hub, &stop] {
        for (int i = 0; !stop.load(); ++i) {
            hub->logMessage(LOGLEVEL::INFO, QStringLiteral("worker line %1").arg(i));
            // A short pause between lines keeps the log busy during the click without flooding the
            // event loop.
            QThread::usleep(100);
        }
    }));
    worker->start();
    // A failed check must not leave the worker logging while it is destroyed.
    const auto stopping = qScopeGuard([&] {
        stop = true;
        worker->wait();
    });

    levels->setCurrentIndex(levels->findText(QStringLiteral("TRACE")));
    // A few milliseconds in: the pane is being refilled from the start.
    QDeadlineTimer started(30000);
    // Leaves the loop once the pane has text again and no longer ends with the last line of the
    // DEBUG filling. Each pass handles events for about 5 ms, so the start is noticed while most
    // of the lines are still to come.
    while (!started.hasExpired() &&
           (pane->isEmpty() || pane->lastBlock().text().endsWith(QStringLiteral(": old line 99998"))))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY(!started.hasExpired());

    bool emptyAtOnce = false;
    bool clicked = false;
    // Queued so that the click arrives through the event loop, between two steps of the refill, as
    // a user's click would.
    QMetaObject::invokeMethod(
        w,
        [&] {
            hub->logMessage(LOGLEVEL::INFO, QStringLiteral("before the click"));
            clear->click();
            // Read inside the same call, before any further event can add lines: it shows that
            // clearing works at once and not after the refill.
            emptyAtOnce = pane->isEmpty();
            hub->logMessage(LOGLEVEL::INFO, QStringLiteral("after the click"));
            // The worker may still log a line or two between the two marker lines and after them;
            // the comparison further down allows for that.
            stop = true;
            clicked = true;
        },
        Qt::QueuedConnection);
    // The queued lambda refers to locals of this function, so the test must not go past this point
    // before it has run.
    QTRY_VERIFY(clicked);
    QVERIFY(emptyAtOnce);
    // Once the worker has ended nobody else logs, so "last line" really is the final one and its
    // arrival means that the pane is complete.
    QVERIFY(worker->wait(QDeadlineTimer(30000)));
    hub->logMessage(LOGLEVEL::INFO, QStringLiteral("last line"));
    QTRY_VERIFY_WITH_TIMEOUT(pane->lastBlock().text().endsWith(QStringLiteral(": last line")),
                             30000);
    // Until well after the interrupted replay would have ended.
    QTest::qWait(int(std::max<qint64>(1000, 2 * replayMs)));
    // The lambda refers to the local list and mutex while its context, the hub, lives on; from
    // here on the list can also be read without the lock.
    disconnect(recorder);

    QStringList shown;
    // Every pane line starts with 32 characters in front of the message; cutting them leaves the
    // text as the recorder saw it.
    for (QTextBlock block = pane->begin(); block.isValid(); block = block.next())
        shown.append(block.text().mid(32));
    // The pane begins somewhere after the last line logged before the click
    // and at latest with the first one after it, and then holds every line.
    const qsizetype beforeClick = logged.indexOf(QStringLiteral("before the click"));
    const qsizetype afterClick = logged.indexOf(QStringLiteral("after the click"));
    // Guards the index arithmetic: indexOf() gives -1 for a missing marker, and a position above 0
    // shows that there were lines to clear.
    QVERIFY(beforeClick > 0 && afterClick > beforeClick);
    // Worker lines logged between the first marker and the click may be gone or not. With the
    // markers at 500 and 503, a pane that starts at 501, 502 or 503 is right. An empty pane finds
    // no match, gives -1 and fails the check.
    const qsizetype from = logged.indexOf(shown.value(0), beforeClick);
    QVERIFY2(from > beforeClick && from <= afterClick,
             qPrintable(QStringLiteral("pane starts with \"%1\"").arg(shown.value(0))));
    // Equality with the rest of the recorded list covers missing, repeated and reordered lines in
    // one step.
    QCOMPARE(shown, logged.mid(from));

    // The saved log holds the same lines.
    const QString path = m_files.filePath(QStringLiteral("cleared.log"));
    // The save button asks for a file name through the chooser; the handler answers with the path
    // and is removed right after the click, as it refers to a local.
    FileChooser::setHandler([&](const FileChooserRequest &) { return QStringList{path}; });
    child<QToolButton>(w, "pushButton_editLogSave")->click();
    FileChooser::setHandler({});
    QStringList saved = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
    // Splitting the file gives three rows ahead of the log lines and one piece after them, hence
    // the 4 here and the start at 3 below.
    QCOMPARE(saved.size(), shown.size() + 4);
    QStringList savedTexts;
    // Fields are separated by tabs and the message is everything from the third field on, so a
    // message with a tab in it would stay whole.
    for (const QString &row : saved.mid(3, shown.size()))
        savedTexts.append(row.section(QLatin1Char('\t'), 2));
    QCOMPARE(savedTexts, shown);
    QVERIFY(saveScreenshot(w, QStringLiteral("mainwindow-log-cleared")));

    levels->setCurrentIndex(int(before));
}

void TestMainWindow::longTextsShownWhole_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("configuration");
    // False means that the names cannot fit at this size. That row leaves out the check for whole
    // texts and pins just that the layout holds.
    QTest::addColumn<bool>("room"); // the window has room for both names
    QTest::newRow("short names") << "flash16-optgetvar.json" << "Flash all" << true;
    QTest::newRow("long names") << "flash16-optgetvar-blankphone-full.json"
                                << "Blank phone with user data" << true;
    QTest::newRow("names wider than the window")
        << "flash16-optgetvar-blankphone-provisioning-with-user-data-and-modem.json"
        << "Blank phone provisioning with user data and modem NVM" << false;
}

void TestMainWindow::longTextsShownWhole()
{
    QFETCH(QString, fileName);
    QFETCH(QString, configuration);
    QFETCH(bool, room);
    MainWindow *w = m_window.get();
    // The widths checked below depend on the window's size, so a changed default must show up here
    // and not as a puzzling failure later.
    QCOMPARE(w->size(), QSize(1024, 768));
    auto *levels = child<QComboBox>(w, "comboBox_loggerLevel");
    const int before = levels->currentIndex();
    levels->setCurrentIndex(levels->findText(QStringLiteral("WARNING")));

    const QString path = m_files.filePath(fileName);
    // The file has two configurations and marks the second as default. Finding the long name
    // chosen later shows that the default was taken; the first one would show "A".
    QVERIFY(writeFile(
        path, QStringLiteral("{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\","
                             " \"configurations\": {\"a\": {\"name\": \"A\", \"startState\":"
                             " \"mos\"}, \"b\": {\"name\": \"%1\", \"startState\": \"mos\","
                             " \"default\": true}}, \"commands\": [{\"tool\": \"sleep\","
                             " \"duration\": 10, \"description\": \"wait\"}]}}")
                  .arg(configuration)
                  .toUtf8()));
    auto *page = child<FlashBasicWidget>(w, "widgetFlashBasic");
    page->loadLocalFile(path);
    // Loading finishes after loadLocalFile() has returned, so the boxes can be read only once the
    // page has a current file.
    QTRY_VERIFY(page->getCurrentFlashFile());
    auto *files = child<QComboBox>(w, "comboXmlFlashFile");
    auto *configurations = child<QComboBox>(w, "comboBoxCfgs");
    QCOMPARE(files->currentText(), fileName);
    QCOMPARE(configurations->currentText(), configuration);
    verifyEntriesWhole(levels);
    if (room) {
        // The layout settles after the boxes got their entries.
        QTRY_VERIFY(textRoom(files) >= longestEntry(files));
        verifyEntriesWhole(files);
        verifyEntriesWhole(configurations);
    }
    // Whatever the names, the boxes stay in their columns: at least as wide
    // as the form has them, over no neighbour, the window as it was.
    for (const QComboBox *box : {files, configurations}) {
        // 150 is the least width the boxes may shrink to in this layout, however short the names
        // are.
        QVERIFY(box->width() >= 150);
        for (const QObject *object : box->parentWidget()->children()) {
            // children() also holds layouts and other objects that are no widgets; the cast gives
            // null for those and they are passed over.
            const auto *neighbour = qobject_cast<const QWidget *>(object);
            // Hidden neighbours may keep an old geometry under the box, so they do not count. Both
            // rectangles are in the parent's coordinates and can be compared as they are.
            if (neighbour && neighbour != box && neighbour->isVisible())
                QVERIFY2(!neighbour->geometry().intersects(box->geometry()),
                         qPrintable(box->objectName() + QStringLiteral(" covers ") +
                                    neighbour->objectName()));
        }
    }
    // Checked again after loading: long entries could raise the minimum width of the layout and
    // push the window wider.
    QCOMPARE(w->size(), QSize(1024, 768));
    // The row's tag becomes part of the file name with its blanks replaced, so "long names" is
    // saved as "...-flash-long-names" and the rows do not overwrite each other.
    QVERIFY(saveScreenshot(w, QStringLiteral("mainwindow-whole-texts-flash-%1")
                                  .arg(QString::fromLatin1(QTest::currentDataTag())
                                           .replace(QLatin1Char(' '), QLatin1Char('-')))));
    levels->setCurrentIndex(before);
}

void TestMainWindow::advancedEditorShowsTheParameterHeaders()
{
    MainWindow *w = m_window.get();
    auto *levels = child<QComboBox>(w, "comboBox_loggerLevel");
    const int before = levels->currentIndex();
    levels->setCurrentIndex(levels->findText(QStringLiteral("WARNING")));
    // The pane opens wide enough for the table's headers, with no scroll bar
    // across it.
    child<QToolButton>(w, "toolButtonFlasherEditor")->click();
    auto *advanced = child<QCheckBox>(w, "m_pkAdvancedMode");
    // The box must start unchecked, since the click below toggles it; started checked, it would
    // hide the table.
    QVERIFY(!advanced->isChecked());
    advanced->click();
    auto *parameters = child<QTableView>(w, "m_pkParametersList");
    QVERIFY(parameters->isVisible());
    QHeaderView *header = parameters->horizontalHeader();
    // The pane opens and lays itself out over several events, so this is waited for; the checks
    // after it rely on the final widths.
    QTRY_VERIFY(header->length() <= parameters->viewport()->width());
    QCOMPARE(header->count(), 3);
    // Fitting columns alone would not do, as they could fit by being squeezed. Each must also be
    // as wide as its title asks for, and a failure names the title.
    for (int section = 0; section < header->count(); ++section)
        QVERIFY2(header->sectionSize(section) >= header->sectionSizeHint(section),
                 qPrintable(header->model()->headerData(section, Qt::Horizontal).toString()));
    QVERIFY(!parameters->horizontalScrollBar()->isVisible());
    verifyEntriesWhole(levels);
    QVERIFY(saveScreenshot(w, QStringLiteral("mainwindow-whole-texts-editor")));
    levels->setCurrentIndex(before);
}

void TestMainWindow::documentationAndLicenceOpenThroughTheDesktop()
{
    MainWindow *w = m_window.get();
    // Keyboard shortcuts work only in the active window, so F1 would have no effect without this.
    QVERIFY(GuiTest::showActive(w));
    QTest::keyClick(w, Qt::Key_F1);
    QTRY_COMPARE(m_urls->urls.size(), 1);
    QCOMPARE(m_urls->urls.at(0).toLocalFile(),
             QDir::current().absoluteFilePath(QStringLiteral("Brimwell_User_Guide.pdf")));

    // Ctrl+F1 opens the about box; its licence link opens the agreement.
    const QString licence = AboutLinks::licenseAgreementPath();
    // The link needs an agreement to open, so one is written at the expected path and removed
    // again further down.
    QVERIFY(writeFile(licence, "licence"));
    ModalAnswerer answerer;
    // The callback runs while the box is open. Emitting linkActivated stands in for a click on the
    // link, and reject() then closes the box, which would otherwise wait for a user.
    answerer.call([](QWidget *box) {
        auto *label = box->findChild<QLabel *>(QStringLiteral("label_license"));
        QVERIFY(label);
        emit label->linkActivated(QLatin1String(AboutLinks::kViewAgreementLink));
        static_cast<QDialog *>(box)->reject();
    });
    QTest::keyClick(w, Qt::Key_F1, Qt::ControlModifier);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().className, QStringLiteral("AboutDialog"));
    QTRY_COMPARE(m_urls->urls.size(), 2);
    // Both sides are cleaned so that two spellings of the same path, for example with "..",
    // compare as equal.
    QCOMPARE(QDir::cleanPath(m_urls->urls.at(1).toLocalFile()), QDir::cleanPath(licence));
    QFile::remove(licence);

    // The options dialog's documentation link opens the guide as well.
    ModalAnswerer options;
    options.call([](QWidget *box) {
        auto *link = box->findChild<QLabel *>(QStringLiteral("labelLogSeeDocumentation"));
        if (link)
            emit link->linkActivated(QStringLiteral("documentation"));
        // The dialog is closed before the link is checked: a failed QVERIFY leaves the callback at
        // once and would leave the dialog open.
        static_cast<QDialog *>(box)->reject();
        QVERIFY(link);
    });
    child<QAction>(w, "actionOptions")->trigger();
    QVERIFY2(options.wait(), qPrintable(options.error()));
    QTRY_COMPARE(m_urls->urls.size(), 3);
}

void TestMainWindow::closeWithoutEngineAsksNothing()
{
    MainWindow *w = m_window.get();
    QSignalSpy closing(w, &MainWindow::closing);
    ModalAnswerer answerer; // a box would fail the test
    // close() returns false when the window refuses, so this shows that it agreed, and the spy
    // that it announced the closing exactly once.
    QVERIFY(w->close());
    QCOMPARE(closing.size(), 1);
    QVERIFY(answerer.seen().isEmpty());
}

void TestMainWindow::updateActionsOnlyWarn()
{
    LogCapture capture;
    // Called by its name, as a slot; a call that finds no such slot leaves the count at 0 and
    // fails below.
    QMetaObject::invokeMethod(m_window.get(), "checkForUpdateInBackground");
    QCOMPARE(capture.count(LOGLEVEL::WARNING, QStringLiteral("AutoUpdate is deactivated")), 1);
}

void TestMainWindow::pendingLogsQuestion_data()
{
    // "remembered" is the answer stored before the call and "stored" the one expected after it.
    // With Yes or No no choice is offered, just a notice with OK, and the stored answer stays.
    QTest::addColumn<int>("remembered"); // DefaultResponse
    QTest::addColumn<QString>("answer");  // button text, or "escape"
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("stored");
    QTest::newRow("remembered-yes") << int(DefaultResponse::Yes) << "OK" << false << false
                                    << int(DefaultResponse::Yes);
    QTest::newRow("remembered-no") << int(DefaultResponse::No) << "OK" << false << true
                                   << int(DefaultResponse::No);
    QTest::newRow("ask-flash-anyway") << int(DefaultResponse::Ask) << "Flash anyway" << false
                                      << false << int(DefaultResponse::Ask);
    QTest::newRow("ask-escape-cancels") << int(DefaultResponse::Ask) << "escape" << false << true
                                        << int(DefaultResponse::Ask);
    // Ticking the check box turns the choice into the stored answer: "Cancel flash" becomes No and
    // "Flash anyway" becomes Yes. Without the tick it remains Ask, as the two rows above show.
    QTest::newRow("ask-cancel-remembered") << int(DefaultResponse::Ask) << "Cancel flash" << true
                                           << true << int(DefaultResponse::No);
    QTest::newRow("ask-yes-remembered") << int(DefaultResponse::Ask) << "Flash anyway" << true
                                        << false << int(DefaultResponse::Yes);
}

void TestMainWindow::pendingLogsQuestion()
{
    QFETCH(int, remembered);
    QFETCH(QString, answer);
    QFETCH(bool, remember);
    QFETCH(bool, cancel);
    QFETCH(int, stored);
    // Set before the window is called, because this answer decides between the question and the
    // plain notice.
    ToolConst::setPendingLogsResponse(DefaultResponse(remembered));
    // A serial is the device's text: it must show as text, not as markup.
    const FlashDevicePtr device =
        DeviceBuilder().androidSerial(QStringLiteral("<b>R1</b>")).build();

    ModalAnswerer answerer;
    answerer.call([answer, remember](QWidget *box) {
        auto *message = static_cast<QMessageBox *>(box);
        // The notices need not have a check box, so a null pointer is passed over and "remember"
        // then has no effect.
        if (QCheckBox *check = message->checkBox())
            check->setChecked(remember);
        if (answer == QLatin1String("escape")) {
            // Sent as a key, so the box's own choice of an escape button is tested as well.
            QTest::keyClick(message, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton *button : message->buttons()) {
            if (button->text() == answer) {
                button->click();
                return;
            }
        }
        // Reached when no button has the expected text. The box is closed first, as the test would
        // otherwise hang in it and not report the failure.
        message->reject();
        QFAIL("no such button");
    });
    // Starts as the opposite of the expected value, so the window has to write it in every row.
    bool cancelled = !cancel;
    m_window->onPendingLogsDetected(device, cancelled);
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(cancelled, cancel);
    QCOMPARE(int(ToolConst::pendingLogsResponse()), stored);

    const QString text = answerer.last().text;
    if (remembered == int(DefaultResponse::Yes)) {
        QCOMPARE(text, QStringLiteral("Pending events detected on <b>R1</b> but ignored due to "
                                      "user settings."));
    } else if (remembered == int(DefaultResponse::No)) {
        QCOMPARE(text, QStringLiteral("Flash of <b>R1</b> cancelled due to events not sent."));
    } else {
        QCOMPARE(answerer.last().buttons, QStringList({"Flash anyway", "Cancel flash"}));
        // In the question the serial must arrive escaped, quotes included; the check after it
        // makes sure that the raw tag is not there as well.
        QVERIFY2(text.contains(QStringLiteral("&quot;&lt;b&gt;R1&lt;/b&gt;&quot; has pending "
                                              "log events.")),
                 qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("<b>R1")));
    }
    // The stored answer outlives this test, so it goes back to Ask for the ones that follow.
    ToolConst::setPendingLogsResponse(DefaultResponse::Ask);
}

void TestMainWindow::batteryWarning()
{
    // The port numbers {1, 2} appear in the message as "1/2", and the device is named by the one
    // serial it was given.
    const FlashDevicePtr device =
        DeviceBuilder().usbPort({1, 2}).socSerial(QStringLiteral("SOC9")).build();
    ModalAnswerer answerer;
    // No is given to close the box; the test pins the texts and does not look at what the answer
    // leads to.
    answerer.press(QMessageBox::No);
    m_window->do_batteryTooLowWhenFlashFW(device);
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().title, QStringLiteral("Brimwell - Battery Warning"));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Battery too low for device SOC9 connected on port 1/2"));
    QCOMPARE(answerer.last().informativeText, QStringLiteral("Do you want to stop the flash ?"));
}

// Widgets need a QApplication, which this macro creates before it runs the tests; the .moc include
// belongs to the Q_OBJECT classes declared above.
QTEST_MAIN(TestMainWindow)
#include "tst_gui_mainwindow.moc"
