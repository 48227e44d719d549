/*
 * Checks an event loop that remembers how it was ended: a non-zero code given to exit() or quit()
 * is kept and makes later exec() calls return it at once, until resetErrorCode() clears it. The
 * tests end the loop from zero timers, queued calls and other threads, and record in flags whether
 * the loop really ran. They also cover nested exec() calls and an exit that arrives before the
 * loop has started.
 */
#include "core/runtime/customeventloop.h"

#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

class TestCustomEventLoop : public QObject
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void isRunningOnlyInsideExec();
    void processEventsWithoutExec();
    void nestedExecEndsInnermostFirst();
    void exitFromAnotherThreadIsNeverLost();
};

// `before`: what happens before the first exec() ("none", "exit-3", "quit").
// `during`: how the running loop is ended ("quit-2", "quit-0", "exit-0",
// "thread-exit-7"). The second exec() either returns the kept code at once or
// runs and is ended by quit(9).
void TestCustomEventLoop::states_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("during");
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>("firstRan");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("secondRan");

    QTest::newRow("exit-3-before-exec") << "exit-3" << "quit-2" << 3 << false << 3 << false;
    // quit() before exec() leaves no trace, so the loop runs and ends with 2. That 2 is then kept,
    // and the second exec() returns it without running.
    QTest::newRow("quit-before-exec-is-no-exit") << "quit" << "quit-2" << 2 << true << 2 << false;
    QTest::newRow("quit-2-while-running-arms") << "none" << "quit-2" << 2 << true << 2 << false;
    // Code 0 is not kept, so the second exec() runs and returns the 9 of its own timer.
    QTest::newRow("quit-0-while-running") << "none" << "quit-0" << 0 << true << 9 << true;
    QTest::newRow("exit-0-while-running") << "none" << "exit-0" << 0 << true << 9 << true;
    QTest::newRow("exit-from-other-thread") << "none" << "thread-exit-7" << 7 << true << 7 << false;
}

void TestCustomEventLoop::states()
{
    QFETCH(QString, before);
    QFETCH(QString, during);
    QFETCH(int, first);
    QFETCH(bool, firstRan);
    QFETCH(int, second);
    QFETCH(bool, secondRan);

    CustomEventLoop loop;
    if (before == QLatin1String("exit-3"))
        loop.exit(3);
    else if (before == QLatin1String("quit"))
        loop.quit();

    // Each step's timer dies with its step, so a step that did not run leaves
    // nothing behind for the next one.
    bool ran = false;
    // Filled only in the thread-exit-7 row, and joined as soon as exec() returns: destroying a
    // std::thread that is still joinable ends the program, and the thread uses loop.
    std::thread other;
    auto firstStep = std::make_unique<QObject>();
    QTimer::singleShot(0, firstStep.get(), [&] {
        ran = true;
        if (during == QLatin1String("quit-2"))
            loop.quit(2);
        else if (during == QLatin1String("quit-0"))
            loop.quit();
        else if (during == QLatin1String("exit-0"))
            loop.exit(0);
        else
            other = std::thread([&loop] { loop.exit(7); });
    });
    QCOMPARE(loop.exec(), first);
    if (other.joinable())
        other.join();
    firstStep.reset();
    QCOMPARE(ran, firstRan);

    bool ranAgain = false;
    auto secondStep = std::make_unique<QObject>();
    QTimer::singleShot(0, secondStep.get(), [&] {
        ranAgain = true;
        loop.quit(9);
    });
    QCOMPARE(loop.exec(), second);
    secondStep.reset();
    QCOMPARE(ranAgain, secondRan);

    // resetErrorCode() always gives a loop that runs again.
    loop.resetErrorCode();
    bool ranAfterReset = false;
    QTimer::singleShot(0, &loop, [&] {
        ranAfterReset = true;
        loop.quit();
    });
    QCOMPARE(loop.exec(), 0);
    QVERIFY(ranAfterReset);
}

void TestCustomEventLoop::isRunningOnlyInsideExec()
{
    CustomEventLoop loop;
    QVERIFY(!loop.isRunning());
    bool inside = false;
    QTimer::singleShot(0, &loop, [&] {
        inside = loop.isRunning();
        loop.quit();
    });
    QCOMPARE(loop.exec(), 0);
    QVERIFY(inside);
    QVERIFY(!loop.isRunning());
}

void TestCustomEventLoop::processEventsWithoutExec()
{
    CustomEventLoop loop;
    bool delivered = false;
    // A queued call waits in the event queue even within the same thread, so delivered turns true
    // only if processEvents() handles it.
    QMetaObject::invokeMethod(&loop, [&] { delivered = true; }, Qt::QueuedConnection);
    loop.processEvents();
    QVERIFY(delivered);

    delivered = false;
    QMetaObject::invokeMethod(&loop, [&] { delivered = true; }, Qt::QueuedConnection);
    loop.processEvents(QEventLoop::AllEvents, 100);
    QVERIFY(delivered);
}

void TestCustomEventLoop::nestedExecEndsInnermostFirst()
{
    CustomEventLoop loop;
    int inner = -1;
    bool outerStillRunning = false;
    QTimer::singleShot(0, &loop, [&] {
        // This timer can fire only inside the inner exec(), so its quit(4) ends that one. The
        // outer exec() is still running and returns the later 5, not the 4.
        QTimer::singleShot(0, &loop, [&] { loop.quit(4); });
        inner = loop.exec();
        outerStillRunning = loop.isRunning();
        loop.quit(5);
    });
    QCOMPARE(loop.exec(), 5);
    QCOMPARE(inner, 4);
    QVERIFY(outerStillRunning);
}

// Exits race the start of exec() on purpose: one that lands before the loop
// runs must still end it.
void TestCustomEventLoop::exitFromAnotherThreadIsNeverLost()
{
    CustomEventLoop loop;
    for (int i = 0; i < 300; ++i) {
        // The 1 of the previous round is kept, so without this reset exec() would return at once
        // and test nothing.
        loop.resetErrorCode();
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // If an exit were lost, exec() would never return; after five seconds this turns the hang
        // into a failed comparison with -99.
        connect(&watchdog, &QTimer::timeout, &loop, [&loop] { loop.exit(-99); });
        watchdog.start(5000);
        std::thread other([&loop, i] {
            // Every third round gives up the processor first, which varies the moment at which the
            // exit lands.
            if (i % 3 == 1)
                std::this_thread::yield();
            loop.exit(1);
        });
        const int result = loop.exec();
        // Joined before the next reset, so a late exit cannot spill into the following round.
        other.join();
        QCOMPARE(result, 1);
    }
}

QTEST_GUILESS_MAIN(TestCustomEventLoop)
#include "tst_customeventloop.moc"
