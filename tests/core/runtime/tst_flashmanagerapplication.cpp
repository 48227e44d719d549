/*
 * Checks how the application object hands native window-system events to its registered listeners,
 * without a display. The tests put listeners on the stack that write to a shared log, register
 * them, push an event through the event dispatcher's native filters and compare the log. One
 * application, built in main, serves all the slots, so a slot must leave no listener registered
 * behind it. After the slots, main also tries the case where a listener outlives the application.
 */
#include "core/runtime/brimwelllib.h"
#include "core/runtime/flashmanagerapplication.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTest>

#include <memory>
#include <vector>

namespace {

using Listener = FlashManagerApplication::FlashManagerEventListener;
using NativeMessage = FlashManagerApplication::NativeMessage;

// Records what it receives into a log shared by all listeners of a test.
class RecordingListener final : public Listener
{
public:
    RecordingListener(QStringList *log, QString name)
        : m_log(log)
        , m_name(std::move(name))
    {
    }

    // Logs "name:type", for example "first:xcb_generic_event_t", so that one list shows both who
    // was called and in what order.
    bool nativeEventReceived(NativeMessage *message) override
    {
        m_log->append(m_name + QLatin1Char(':') + QString::fromLatin1(message->eventType));
        lastMessage = message->message;
        lastTime = message->time;
        return true; // ignored by the application
    }

    void *lastMessage = nullptr;
    qint64 lastTime = 0;

private:
    QStringList *m_log;
    QString m_name;
};

// The downcast holds because main builds a FlashManagerApplication before any slot runs; a main
// that made a plain QGuiApplication would break it.
FlashManagerApplication *application()
{
    return static_cast<FlashManagerApplication *>(QCoreApplication::instance());
}

// What the toolkit does with a native event: ask the filters.
bool dispatchNative(const QByteArray &type, void *message)
{
    qintptr result = 0;
    // Takes the dispatcher of the calling thread, so it has to run in the thread that made the
    // application. True would mean that a filter consumed the event.
    return QAbstractEventDispatcher::instance()->filterNativeEvent(type, message, &result);
}

} // namespace

class TestFlashManagerApplication : public QObject
{
    Q_OBJECT

private slots:
    void runsHeadless();
    void registersOnce();
    void forwardsInOrderWithTime();
    void destroyedListenerIsDropped();
    void unregisterStopsDelivery();
};

void TestFlashManagerApplication::runsHeadless()
{
    // main has removed QT_QPA_PLATFORM, so this name does not come from the environment.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QCOMPARE(QByteArray(BrimwellLib::getVersion()), QByteArray("5.2.3.0"));
}

void TestFlashManagerApplication::registersOnce()
{
    QStringList log;
    RecordingListener listener(&log, QStringLiteral("a"));
    application()->registerEventListener(&listener);
    // The same pointer again: the log must still hold one entry after the dispatch, not two.
    application()->registerEventListener(&listener);
    int message = 0;
    QCOMPARE(dispatchNative("once", &message), false);
    QCOMPARE(log, QStringList{"a:once"});
    application()->unregisterEventListener(&listener);
}

void TestFlashManagerApplication::forwardsInOrderWithTime()
{
    QStringList log;
    RecordingListener first(&log, QStringLiteral("first"));
    RecordingListener second(&log, QStringLiteral("second"));
    // Registered against the order of construction and of the names, so the expected log can only
    // match the order of registration.
    application()->registerEventListener(&second);
    application()->registerEventListener(&first);
    int message = 42;
    // The two readings enclose the dispatch. They are milliseconds of the monotonic clock, so the
    // time given to a listener has to come from that clock to fall between them.
    const qint64 before = QDeadlineTimer::current().deadline();
    // Listeners never consume an event, whatever they answer.
    QCOMPARE(dispatchNative("xcb_generic_event_t", &message), false);
    const qint64 after = QDeadlineTimer::current().deadline();
    QCOMPARE(log, (QStringList{"second:xcb_generic_event_t", "first:xcb_generic_event_t"}));
    QCOMPARE(first.lastMessage, static_cast<void *>(&message));
    QCOMPARE(message, 42);
    QVERIFY(first.lastTime >= before && first.lastTime <= after);
    application()->unregisterEventListener(&first);
    application()->unregisterEventListener(&second);
}

void TestFlashManagerApplication::destroyedListenerIsDropped()
{
    QStringList log;
    RecordingListener staying(&log, QStringLiteral("staying"));
    {
        RecordingListener leaving(&log, QStringLiteral("leaving"));
        // Never unregistered by hand: its destruction at the closing brace has to take it out, or
        // the dispatch below would call a dead object.
        application()->registerEventListener(&leaving);
        application()->registerEventListener(&staying);
    }
    int message = 0;
    dispatchNative("after", &message);
    QCOMPARE(log, QStringList{"staying:after"});
    application()->unregisterEventListener(&staying);
}

void TestFlashManagerApplication::unregisterStopsDelivery()
{
    QStringList log;
    RecordingListener listener(&log, QStringLiteral("a"));
    application()->registerEventListener(&listener);
    application()->unregisterEventListener(&listener);
    int message = 0;
    dispatchNative("gone", &message);
    QVERIFY(log.isEmpty());
}

// The application object is made here, as the console program makes it: no
// platform chosen and no display, with the window system off.
int main(int argc, char **argv)
{
    // The platform is picked while the application is constructed, so the variables have to go
    // first.
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    auto app = std::make_unique<FlashManagerApplication>(argc, argv, false);
    TestFlashManagerApplication test;
    int status = QTest::qExec(&test, argc, argv);

    // Whichever of the pair dies first unregisters it: a listener that
    // outlives the application must not reach back into it.
    QStringList log;
    auto survivor = std::make_unique<RecordingListener>(&log, QStringLiteral("survivor"));
    app->registerEventListener(survivor.get());
    // The application goes first and the listener second, the reverse of
    // destroyedListenerIsDropped.
    app.reset();
    survivor.reset();
    return status;
}

#include "tst_flashmanagerapplication.moc"
