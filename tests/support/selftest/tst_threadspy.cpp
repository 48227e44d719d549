/*
 * Checks that a ThreadSpy keeps its records both when a signal is sent in the spy's own thread and
 * when eight threads send at once. Both tests use an Emitter, whose send() emits in the calling
 * thread. The second test gives each emission its own number, so a lost or repeated record can be
 * told apart.
 */
#include "tests/support/threadspy.h"

#include <QObject>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace {

class Emitter final : public QObject
{
    Q_OBJECT
public:
    void send(int value, const QString &text) { emit sent(value, text); }

signals:
    void sent(int value, const QString &text);
};

} // namespace

class TestThreadSpy final : public QObject
{
    Q_OBJECT

private slots:
    void recordsAtOnceInItsOwnThread();
    void keepsEverySignalOfManyThreads();
};

void TestThreadSpy::recordsAtOnceInItsOwnThread()
{
    Emitter emitter;
    ThreadSpy spy(&emitter, &Emitter::sent);
    emitter.send(7, QStringLiteral("seven"));
    // No event loop runs between send() and this line, so the record must be there as soon as the
    // emission returns.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first(), (QVariantList{7, QStringLiteral("seven")}));
    QVERIFY(!spy.wait(50));
}

// Threads that send at the same moment: a spy that appends in the sending
// thread loses records here.
void TestThreadSpy::keepsEverySignalOfManyThreads()
{
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    Emitter emitter;
    ThreadSpy spy(&emitter, &Emitter::sent);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([&emitter, t] {
            for (int i = 0; i < kEach; ++i)
                emitter.send(t * kEach + i, QString());
        }));
    }
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(30000));
    QTRY_COMPARE(spy.size(), kThreads * kEach);
    // The count alone would miss one value stored twice in place of another. Thread 3 sends 6000
    // to 7999, so each value has its own slot.
    std::vector<bool> seen(kThreads * kEach, false);
    for (qsizetype i = 0; i < spy.size(); ++i)
        seen[spy.at(i).first().toInt()] = true;
    QVERIFY(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
}

QTEST_GUILESS_MAIN(TestThreadSpy)
#include "tst_threadspy.moc"
