/*
 * Drives PlugNotifier with made-up udev events and watches the signals it emits. A fake source
 * pairs each queued entry with a byte on a pipe; the notifier wakes on the pipe's read end, calls
 * readNext and turns plugs and unplugs of USB devices into devicePlugged and deviceUnplugged.
 * Signals come out of the event loop, so the tests wait with QTRY macros or QSignalSpy::wait
 * before they look. Other tests cover the null backend, the simulate hooks and whatever monitor
 * the machine offers.
 */
#include "platform/udev/plugnotifier.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(PlugEventKind)

namespace {

// A monitor stand-in: each queued event comes with one byte on a pipe, so the notifier's
// socket notifier wakes exactly as it does for the udev socket.
class FakeMonitorSource final : public PlugEventSource
{
public:
    FakeMonitorSource()
    {
        // Non-blocking, so a read on the empty pipe returns at once instead of hanging the event
        // loop. If the pipe cannot be made, fd() gives -1 and the notifier built on it is not
        // live.
        if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
            m_pipe[0] = m_pipe[1] = -1;
    }
    ~FakeMonitorSource() override
    {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    int fd() const override { return m_pipe[0]; }

    void push(const PlugEventRecord &event) { queue(event); }
    // A read that gives nothing although more waits behind it, as a monitor gives for a
    // message it drops.
    void pushEmptyRead() { queue(std::nullopt); }

    std::optional<PlugEventRecord> readNext() override
    {
        char byte;
        // The byte is taken before the list is looked at, so bytes and entries stay in step. An
        // empty entry also uses up its byte and returns the same std::nullopt as a drained pipe,
        // so the caller cannot tell from the result whether more is waiting.
        if (::read(m_pipe[0], &byte, 1) != 1 || m_entries.isEmpty())
            return std::nullopt;
        return m_entries.takeFirst();
    }

private:
    void queue(const std::optional<PlugEventRecord> &entry)
    {
        // The entry goes in before its byte, so whoever is woken by the byte finds it. The
        // function returns void because QCOMPARE_EQ leaves by a plain return on failure.
        m_entries.append(entry);
        QCOMPARE_EQ(::write(m_pipe[1], "x", 1), ssize_t(1));
    }

    int m_pipe[2];
    QList<std::optional<PlugEventRecord>> m_entries;
};

PlugEventRecord usbDevice(const QString &action, const QString &sysPath = QString())
{
    return {action, QStringLiteral("usb"), QStringLiteral("usb_device"), sysPath};
}

} // namespace

class TestPlugNotifier : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void burstAndEmptyWakeUps();
    void nullNotifierFiresOnlyThroughHook();
    void hookFromAnotherThreadEmitsInNotifierThread();
    void sourceWithoutDescriptorIsNull();
    void realMonitor();
};

// Only the exact lower-case add and remove for a usb_device in the usb subsystem count. The kernel
// also announces a device's interfaces and its driver binding, so accepting those would report one
// plug several times.
void TestPlugNotifier::events_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("subsystem");
    QTest::addColumn<QString>("devType");
    QTest::addColumn<PlugEventKind>("kind");
    const QString usb = QStringLiteral("usb");
    const QString device = QStringLiteral("usb_device");
    QTest::newRow("add") << "add" << usb << device << PlugEventKind::Plugged;
    QTest::newRow("remove") << "remove" << usb << device << PlugEventKind::Unplugged;
    QTest::newRow("bind") << "bind" << usb << device << PlugEventKind::Ignored;
    QTest::newRow("unbind") << "unbind" << usb << device << PlugEventKind::Ignored;
    QTest::newRow("change") << "change" << usb << device << PlugEventKind::Ignored;
    QTest::newRow("move") << "move" << usb << device << PlugEventKind::Ignored;
    QTest::newRow("upper-case-add") << "ADD" << usb << device << PlugEventKind::Ignored;
    QTest::newRow("empty-action") << "" << usb << device << PlugEventKind::Ignored;
    QTest::newRow("interface-add") << "add" << usb << "usb_interface" << PlugEventKind::Ignored;
    QTest::newRow("interface-remove")
        << "remove" << usb << "usb_interface" << PlugEventKind::Ignored;
    QTest::newRow("no-devtype") << "add" << usb << "" << PlugEventKind::Ignored;
    QTest::newRow("other-subsystem") << "add"
                                     << "block" << device << PlugEventKind::Ignored;
}

void TestPlugNotifier::events()
{
    QFETCH(QString, action);
    QFETCH(QString, subsystem);
    QFETCH(QString, devType);
    QFETCH(PlugEventKind, kind);
    const QString path = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    const PlugEventRecord event{action, subsystem, devType, path};
    QCOMPARE(classifyPlugEvent(event), kind);

    // The same event through a monitor, followed by a plug that marks the end of the batch.
    auto source = std::make_unique<FakeMonitorSource>();
    // The notifier takes the source over, so the raw pointer is fetched before the move; it may be
    // used only while the notifier lives.
    FakeMonitorSource *fake = source.get();
    PlugNotifier notifier(std::move(source));
    QVERIFY(notifier.isLive());
    QSignalSpy plugged(&notifier, &PlugNotifier::devicePlugged);
    QSignalSpy unplugged(&notifier, &PlugNotifier::deviceUnplugged);
    fake->push(event);
    fake->push(usbDevice(QStringLiteral("add"), QStringLiteral("end")));
    // An ignored event emits nothing to wait for, so the closing plug shows that it has been
    // handled: one signal in all for an ignored event, two otherwise. For a remove that is one
    // unplug plus the closing plug.
    QTRY_COMPARE(plugged.count() + unplugged.count(), kind == PlugEventKind::Ignored ? 1 : 2);
    QCOMPARE(plugged.last().at(0).toString(), QStringLiteral("end"));
    if (kind == PlugEventKind::Plugged)
        QCOMPARE(plugged.first().at(0).toString(), path);
    if (kind == PlugEventKind::Unplugged)
        QCOMPARE(unplugged.first().at(0).toString(), path);
    QCOMPARE(unplugged.count(), kind == PlugEventKind::Unplugged ? 1 : 0);
}

void TestPlugNotifier::burstAndEmptyWakeUps()
{
    // More events than one wake-up handles, with reads that give nothing in between: every
    // event still arrives, in order.
    auto source = std::make_unique<FakeMonitorSource>();
    FakeMonitorSource *fake = source.get();
    PlugNotifier notifier(std::move(source));
    QSignalSpy plugged(&notifier, &PlugNotifier::devicePlugged);
    QSignalSpy unplugged(&notifier, &PlugNotifier::deviceUnplugged);
    fake->pushEmptyRead();
    // Every third event is a remove: i = 2, 5, ... 299 makes 100 unplugs and leaves 200 plugs, the
    // last of them 298. With the empty reads, one up front and one after each i divisible by 50 (0
    // to 250), 307 bytes go through the pipe before the event loop runs.
    for (int i = 0; i < 300; ++i) {
        fake->push(usbDevice(i % 3 == 2 ? QStringLiteral("remove") : QStringLiteral("add"),
                             QString::number(i)));
        if (i % 50 == 0)
            fake->pushEmptyRead();
    }
    QTRY_COMPARE(plugged.count() + unplugged.count(), 300);
    QCOMPARE(unplugged.count(), 100);
    QCOMPARE(plugged.at(0).at(0).toString(), QStringLiteral("0"));
    QCOMPARE(plugged.at(199).at(0).toString(), QStringLiteral("298"));
    QCOMPARE(unplugged.at(99).at(0).toString(), QStringLiteral("299"));
}

void TestPlugNotifier::nullNotifierFiresOnlyThroughHook()
{
    PlugNotifier notifier(PlugNotifier::Backend::Null);
    QVERIFY(!notifier.isLive());
    QCOMPARE(notifier.socketDescriptor(), -1);
    QVERIFY(!notifier.unavailableReason().isEmpty());
    QSignalSpy plugged(&notifier, &PlugNotifier::devicePlugged);
    QSignalSpy unplugged(&notifier, &PlugNotifier::deviceUnplugged);

    notifier.simulatePlug(QStringLiteral("/sys/devices/x/1-4"));
    // Delivered later, as a monitor event would be, never inside the caller.
    QCOMPARE(plugged.count(), 0);
    QVERIFY(plugged.wait(5000));
    QCOMPARE(plugged.first().at(0).toString(), QStringLiteral("/sys/devices/x/1-4"));
    // Without an argument the hook sends an empty path.
    notifier.simulateUnplug();
    QVERIFY(unplugged.wait(5000));
    QCOMPARE(unplugged.first().at(0).toString(), QString());
    QCOMPARE(plugged.count(), 1);
}

void TestPlugNotifier::hookFromAnotherThreadEmitsInNotifierThread()
{
    PlugNotifier notifier(PlugNotifier::Backend::Null);
    QThread *emittedIn = nullptr;
    // A direct connection makes the lambda run in whatever thread emits. With the default type Qt
    // would queue a cross-thread emission to the notifier's own thread, and the check would pass
    // even for a wrong emission.
    connect(
        &notifier, &PlugNotifier::devicePlugged, &notifier,
        [&emittedIn] { emittedIn = QThread::currentThread(); }, Qt::DirectConnection);
    std::thread other([&notifier] { notifier.simulatePlug(); });
    other.join();
    QTRY_VERIFY(emittedIn != nullptr);
    QCOMPARE(emittedIn, QThread::currentThread());
}

void TestPlugNotifier::sourceWithoutDescriptorIsNull()
{
    class Closed final : public PlugEventSource
    {
    public:
        int fd() const override { return -1; }
        std::optional<PlugEventRecord> readNext() override { return std::nullopt; }
    };
    PlugNotifier notifier(std::make_unique<Closed>());
    QVERIFY(!notifier.isLive());
    QCOMPARE(notifier.socketDescriptor(), -1);
    QVERIFY(!notifier.unavailableReason().isEmpty());

    PlugNotifier none(std::unique_ptr<PlugEventSource>{});
    QVERIFY(!none.isLive());
}

void TestPlugNotifier::realMonitor()
{
    // Real plug events cannot be made here; only that a monitor comes up, or that its absence
    // is explained and leaves a working null notifier.
    PlugNotifier notifier;
    if (notifier.isLive()) {
        QVERIFY(notifier.unavailableReason().isEmpty());
        QVERIFY(notifier.socketDescriptor() >= 0);
        // fcntl fails with EBADF on a closed descriptor, so success shows the number belongs to an
        // open one.
        QVERIFY(::fcntl(notifier.socketDescriptor(), F_GETFD) != -1);
    } else {
        qInfo("no udev monitor: %s", qPrintable(notifier.unavailableReason()));
        QVERIFY(!notifier.unavailableReason().isEmpty());
        QCOMPARE(notifier.socketDescriptor(), -1);
#ifndef BRIMWELL_HAVE_UDEV
        QCOMPARE(notifier.unavailableReason(), QStringLiteral("libudev is not part of this build"));
#endif
    }
    // The hook has to work with either backend, so this part runs whether or not a monitor came
    // up.
    QSignalSpy plugged(&notifier, &PlugNotifier::devicePlugged);
    notifier.simulatePlug();
    QVERIFY(plugged.wait(5000));
}

QTEST_GUILESS_MAIN(TestPlugNotifier)
#include "tst_plugnotifier.moc"
