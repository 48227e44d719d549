// The two-state start/stop button: what a click emits in each state, which
// text it shows, and that only its owner changes its state.

#include "gui/widgets/startstoppushbutton.h"

#include <QTest>

namespace {

// The owner's slots, bound by init() the way the tile and the main window
// bind theirs.
class Owner final : public QObject
{
    Q_OBJECT

public:
    int starts = 0;
    int stops = 0;
    // What the button reported as its state while the slot ran: the click
    // must not have changed it yet.
    QList<bool> startedDuringSlot;
    StartStopPushButton *button = nullptr;

public slots:
    void onStart()
    {
        ++starts;
        startedDuringSlot << button->isStarted();
    }
    void onStop()
    {
        ++stops;
        startedDuringSlot << button->isStarted();
    }
};

} // namespace

class TestStartStopButton : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void clickRunsSlotsInsideTheClick();
    void disabledButtonEmitsNothing();
};

// Steps: "init" (empty start text), "init:Go" (start text "Go"), "click",
// "on" / "off" (setStarted), "flip".
void TestStartStopButton::steps_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("stops");

    const QString form = QStringLiteral("Start to flash");
    QTest::newRow("fresh-shows-form-text") << QStringList{} << form << false << 0 << 0;
    QTest::newRow("init-changes-nothing-shown") << QStringList{"init"} << form << false << 0 << 0;
    QTest::newRow("click-emits-start-keeps-state")
        << QStringList{"init", "click"} << form << false << 1 << 0;
    QTest::newRow("two-clicks-two-starts")
        << QStringList{"init", "click", "click"} << form << false << 2 << 0;
    QTest::newRow("started-shows-stop") << QStringList{"init", "on"} << "Stop" << true << 0 << 0;
    QTest::newRow("started-click-emits-stop")
        << QStringList{"init", "on", "click"} << "Stop" << true << 0 << 1;
    QTest::newRow("stopped-again-shows-form-text")
        << QStringList{"init", "on", "off"} << form << false << 0 << 0;
    QTest::newRow("stopped-again-click-emits-start")
        << QStringList{"init", "on", "off", "click"} << form << false << 1 << 0;
    QTest::newRow("off-when-off-sets-text")
        << QStringList{"init", "off"} << form << false << 0 << 0;
    QTest::newRow("flip-starts") << QStringList{"init", "flip"} << "Stop" << true << 0 << 0;
    QTest::newRow("flip-twice-stops")
        << QStringList{"init", "flip", "flip"} << form << false << 0 << 0;
    QTest::newRow("flip-then-click-emits-stop")
        << QStringList{"init", "flip", "click"} << "Stop" << true << 0 << 1;
    QTest::newRow("on-twice-stays-started")
        << QStringList{"init", "on", "on"} << "Stop" << true << 0 << 0;
    QTest::newRow("own-start-text")
        << QStringList{"init:Go", "on", "off"} << "Go" << false << 0 << 0;
    // Without init both texts are empty: the form's text is replaced.
    QTest::newRow("off-before-init-empties-text")
        << QStringList{"off"} << QString() << false << 0 << 0;
    QTest::newRow("on-before-init-empties-text")
        << QStringList{"on"} << QString() << true << 0 << 0;
    // A second init connects all three again: the click runs the button's
    // slot twice and each start signal reaches the owner twice.
    QTest::newRow("second-init-doubles-connections")
        << QStringList{"init", "init", "click"} << form << false << 4 << 0;
}

void TestStartStopButton::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    QFETCH(bool, started);
    QFETCH(int, starts);
    QFETCH(int, stops);

    StartStopPushButton button;
    button.setText(QStringLiteral("Start to flash")); // as the form leaves it
    Owner owner;
    owner.button = &button;

    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("init"))) {
            const QString startText = step.section(QLatin1Char(':'), 1);
            button.init(&owner, SLOT(onStart()), &owner, SLOT(onStop()), QStringLiteral("Stop"),
                        startText);
        } else if (step == QLatin1String("click")) {
            QTest::mouseClick(&button, Qt::LeftButton);
        } else if (step == QLatin1String("on")) {
            button.setStarted(true);
        } else if (step == QLatin1String("off")) {
            button.setStarted(false);
        } else if (step == QLatin1String("flip")) {
            button.flipStatus();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    QCOMPARE(button.text(), text);
    QCOMPARE(button.isStarted(), started);
    QCOMPARE(owner.starts, starts);
    QCOMPARE(owner.stops, stops);
}

void TestStartStopButton::clickRunsSlotsInsideTheClick()
{
    StartStopPushButton button;
    button.setText(QStringLiteral("Start"));
    Owner owner;
    owner.button = &button;
    button.init(&owner, SLOT(onStart()), &owner, SLOT(onStop()), QStringLiteral("Stop"), {});

    // The owner's slot has run when the click returns (no queued hop), and it
    // saw the state from before the click.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(owner.starts, 1);
    button.setStarted(true);
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(owner.stops, 1);
    QCOMPARE(owner.startedDuringSlot, (QList<bool>{false, true}));
    QVERIFY(button.isStarted());
}

void TestStartStopButton::disabledButtonEmitsNothing()
{
    StartStopPushButton button;
    Owner owner;
    owner.button = &button;
    button.init(&owner, SLOT(onStart()), &owner, SLOT(onStop()), QStringLiteral("Stop"), {});
    button.setEnabled(false);
    button.setStarted(true);
    // The state changes the text only: enabling stays with the owner.
    QVERIFY(!button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(owner.stops, 0);
}

QTEST_MAIN(TestStartStopButton)
#include "tst_gui_startstopbutton.moc"
