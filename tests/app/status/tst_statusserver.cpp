// The status server against loopback clients: the message format (framing, key
// order, exact 64-bit ids, the devices object), accepting and refusing clients,
// waiting for a first client, closing, the engine's events of real flashes of
// fake phones, clients that flood the server or never read, the warning for a
// non-loopback address, and the server's thread.
#include "app/status/statusserver.h"
#include "core/engine/flashmanager.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/logcapture.h"
#include "json/jsonobject.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

using PortNumber = FlashDevice::PortNumber;

namespace {

// Upper bound for a single wait, not a fixed delay: the waits return as soon as their condition
// holds, so a passing test does not spend it. Only a wait that fails takes the full 20 seconds.
constexpr int kWaitMs = 20000;

// A client as a status display would write one: splits the stream at the zero
// bytes and keeps every message's text.
class StatusClient final
{
public:
    // Starts connecting and returns before the outcome is known. The connection completes and data
    // comes in only while this thread runs its event loop, which the waiting methods below do
    // through QTest::qWaitFor.
    explicit StatusClient(quint16 port)
    {
        // The socket is also the context object, so the handler goes away with it and cannot run
        // on a destroyed client.
        QObject::connect(&m_socket, &QIODevice::readyRead, &m_socket, [this] {
            m_buffer += m_socket.readAll();
            qsizetype end;
            // TCP keeps no message boundaries: one read may bring part of a message or several at
            // once. With "ab\0cd" in the buffer the loop files "ab", removes three bytes (text and
            // zero byte) and leaves "cd" for the next read.
            while ((end = m_buffer.indexOf('\0')) >= 0) {
                m_messages << m_buffer.left(end);
                m_buffer.remove(0, end + 1);
            }
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QTcpSocket &socket() { return m_socket; }

    // The next message's text (without its zero byte); empty after the time-out.
    QByteArray nextRaw(int timeoutMs = kWaitMs)
    {
        // The condition is tested before any waiting, so a message that is already queued is
        // handed out at once. Messages leave in the order they arrived.
        if (!QTest::qWaitFor([this] { return !m_messages.isEmpty(); }, timeoutMs))
            return QByteArray();
        return m_messages.takeFirst();
    }
    // A time-out and a message that is not valid JSON both come out as an empty map, so callers
    // test for emptiness to catch either.
    QVariantMap next(int timeoutMs = kWaitMs) { return parse(nextRaw(timeoutMs)); }
    // Skips messages until one with that event id; empty when none comes.
    QVariantMap nextWithId(const QString &id, int timeoutMs = kWaitMs)
    {
        // The time-out starts anew for each message, so a stream of other events can stretch the
        // whole call well beyond it. The skipped messages are consumed and no later call sees
        // them.
        for (;;) {
            const QVariantMap message = next(timeoutMs);
            if (message.isEmpty() || idOf(message) == id)
                return message;
        }
    }
    // Every message up to and including the first with that id.
    QList<QVariantMap> until(const QString &id, int timeoutMs = kWaitMs)
    {
        // After a time-out the list holds what had come until then, without the wanted id at its
        // end. Callers therefore have to check the content before they rely on last().
        QList<QVariantMap> messages;
        for (;;) {
            const QVariantMap message = next(timeoutMs);
            if (message.isEmpty())
                return messages;
            messages << message;
            if (idOf(message) == id)
                return messages;
        }
    }
    // Runs the event loop until the socket is unconnected. A connection that was never established
    // ends in the same state, so the tests first read a message to know that the client was
    // connected.
    bool waitForDisconnected(int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    int pending() const { return int(m_messages.size()); }
    // What arrived after the last zero byte: empty when the server has ended its message and sent
    // nothing further.
    QByteArray unterminated() const { return m_buffer; }

    static QVariantMap parse(const QByteArray &text)
    {
        // Goes through the project's own JSON reader, so tests that care about the exact bytes
        // look at nextRaw() instead of this result.
        JsonObject json;
        if (text.isEmpty() || !json.loadMemory(text))
            return QVariantMap();
        return json.toQVariantMap();
    }
    // A missing "event" or "id" gives an empty string instead of an error, so a message that timed
    // out simply fails the comparison with the expected id.
    static QString idOf(const QVariantMap &message)
    {
        return message.value(QStringLiteral("event"))
            .toMap()
            .value(QStringLiteral("id"))
            .toString();
    }
    static QVariantMap eventOf(const QVariantMap &message)
    {
        return message.value(QStringLiteral("event")).toMap();
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    QList<QByteArray> m_messages;
};

// Runs `call` in the server's thread and waits for it.
template<typename F>
void inServerThread(StatusServer &server, F call)
{
    // Since the call has finished on return, the lambdas can capture the caller's locals by
    // reference and the caller can read them right after without a lock.
    server.runInServerThread(call);
}

// The sockets the server holds (accepted, refused, closing), counted in its thread.
int serverSocketCount(StatusServer &server)
{
    int count = 0;
    // The search is recursive, so sockets that are children of the listening server object count
    // too. It must run in the server's thread, because that thread adds and removes children at
    // any moment.
    inServerThread(server, [&] { count = int(server.findChildren<QTcpSocket *>().size()); });
    return count;
}

// A plain socket of the operating system, for clients that misbehave on
// purpose (the toolkit's socket would read for them).
int rawConnect(quint16 port, int receiveBuffer = 0)
{
    // The caller owns the returned descriptor and has to close it; -1 means that no connection was
    // made and nothing is left open.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Has to be set before connecting, because the window that TCP offers the peer is settled from
    // it during the handshake. A value of 0 keeps the system's default.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence htons and htonl.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Resident memory of this whole process, test code and server together, as Linux reports it; -1
// when the file cannot be opened or has no such line.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   12345 kB" loses its six-character label, then the padding, and
        // the part before the next space, 12345, is the number.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Builds a device that belongs to no engine, for tests that call the server's slots directly. The
// serial is the same for all of them, so the port is what tells two such devices apart.
FlashDevicePtr makeDevice(const PortNumber &port, FlashTypes::State state = FlashTypes::POS)
{
    FlashDevice::DeviceProp prop;
    prop.port = port;
    prop.state = state;
    prop.serial = QStringLiteral("R0000001");
    return FlashDevicePtr::create(nullptr, prop, 0);
}

} // namespace

// Qt Test runs the private slots as tests: initTestCase once at the start, cleanup after each
// test, and a slot ending in _data to fill the rows for its namesake. Tests create their own
// server, on port 0 so that the system picks a free one; listenFailure instead asks for a port
// that is taken. The server works in a thread of its own, so the tests call its slots through
// inServerThread and poll for effects that show up later, such as log lines and socket counts.
class TestStatusServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void firstMessageFormat();
    void exactIdsAndKeyOrder();
    void devicesObject();
    void flashFinishedErrnoTable_data();
    void flashFinishedErrnoTable();
    void flashStartedType_data();
    void flashStartedType();
    void engineFlashEvents();
    void clientLimit();
    void noClientLimit();
    void maxPendingConnections_data();
    void maxPendingConnections();
    void waitForClient();
    void closeAllConnections();
    void floodingClientIsDrained();
    void nonReadingClientIsDropped();
    void listenAddressWarning_data();
    void listenAddressWarning();
    void listenFailure();
    void threadLifecycle();

private:
    // Set by engineFlashEvents alone. As a member it outlives that test's locals, so the fake
    // phones are still there while the engine and the server are being destroyed.
    std::unique_ptr<FakePhones> m_world;
};

void TestStatusServer::initTestCase()
{
    // The server puts the application's version into the "software" member, and firstMessageFormat
    // compares it with this text.
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    // Several tests compare captured INFO, WARNING and ERROR lines, so the log level has to let
    // all of these through.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
}

void TestStatusServer::cleanup()
{
    // Also runs after a test that failed and returned early, so the next test does not start with
    // an engine pointer left by the last one.
    FMConst::glob_flash_manager = nullptr;
    m_world.reset();
}

void TestStatusServer::firstMessageFormat()
{
    // The arguments are the address, the port (0 lets the system choose, serverPort() tells the
    // result) and the client limit, where 0 means no limit.
    StatusServer server(QHostAddress::LocalHost, 0, 1);
    QVERIFY(server.isListenning());
    StatusClient client(server.serverPort());
    const QByteArray raw = client.nextRaw();
    QVERIFY(!raw.isEmpty());
    // Compact text, members in key order, exactly one zero byte after it.
    QVERIFY(raw.startsWith("{\"devices\":{},\"event\":{\"id\":\"connectionSucceed\",\"time\":\""));
    QVERIFY(raw.endsWith("\"},\"software\":\"5.2.3.0\",\"version\":\"2.0\"}"));
    // Nothing may follow the zero byte: a second one would show up as an empty message, any other
    // byte would remain here.
    QVERIFY(client.unterminated().isEmpty());
    const QVariantMap message = StatusClient::parse(raw);
    QCOMPARE(message.keys(), (QStringList{"devices", "event", "software", "version"}));
    const QVariantMap event = StatusClient::eventOf(message);
    QCOMPARE(event.keys(), (QStringList{"id", "time"}));
    const QString time = event.value(QStringLiteral("time")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                 .match(time)
                 .hasMatch(),
             qPrintable(time));
    // The final Z makes the text parse as UTC, so it compares directly with the current UTC time.
    // secsTo() returns 0 for an invalid date, which is why the pattern is checked first; otherwise
    // text of the wrong shape would look like a perfect match.
    const QDateTime sent = QDateTime::fromString(time, Qt::ISODate);
    QVERIFY(qAbs(sent.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

void TestStatusServer::exactIdsAndKeyOrder()
{
    StatusServer server(QHostAddress::LocalHost, 0, 1);
    StatusClient client(server.serverPort());
    // Taking the greeting first does two things: it proves that the server has accepted the
    // client, so the events below will reach it, and it leaves those events next in the queue.
    QVERIFY(!client.next().isEmpty());

    // The blank-phone device: all 64 bits set, which a double would round.
    const FlashDevicePtr blank = makeDevice(PortNumber());
    const FlashDevicePtr ethernet = makeDevice(PortNumber(127, 0, 0, 5));
    // The three events are raised in one call, so they must arrive in this order, and the checks
    // below read them one after the other.
    inServerThread(server, [&] {
        server.addPhone(blank);
        server.flashProgress(ethernet, 7, std::numeric_limits<quint64>::max());
        server.flashMessage(ethernet, QStringLiteral("Z last, A first"));
    });
    const QByteArray detected = client.nextRaw();
    // Looks at the raw digits, so that a conversion in the parser cannot hide a rounding error.
    // Through a double, 18446744073709551615 would become 18446744073709551616.
    QVERIFY2(detected.contains("\"device\":18446744073709551615,\"id\":\"phoneDetected\""),
             detected.constData());
    QCOMPARE(StatusClient::eventOf(StatusClient::parse(detected)).value("device").toULongLong(),
             std::numeric_limits<quint64>::max());

    const QVariantMap progress = StatusClient::eventOf(client.next());
    QCOMPARE(progress.keys(), (QStringList{"device", "done", "id", "time", "total"}));
    QCOMPARE(progress.value("device").toULongLong(), PortNumber(127, 0, 0, 5).uniqueId());
    // The value sent is 7, yet it must parse as an unsigned 64-bit number like "total", so that
    // clients see the same type for small and large counts.
    QCOMPARE(progress.value("done").typeId(), QMetaType::ULongLong);
    QCOMPARE(progress.value("total").toULongLong(), std::numeric_limits<quint64>::max());
    QCOMPARE(StatusClient::eventOf(client.next()).value("message").toString(),
             QStringLiteral("Z last, A first"));
}

void TestStatusServer::devicesObject()
{
    // Created before the server, hence destroyed after it: the server is connected to this engine
    // and must go first.
    EngineHarness harness;
    StatusServer server(QHostAddress::LocalHost, 0, 0);
    server.connectToFlashManager(*harness.engine);
    // Feeds a port event to the engine as a phone appearing would, so the devices object is built
    // from the engine's own list and not from hand-made devices.
    const auto report = [&](const PortNumber &port, FlashTypes::State state,
                            const QString &serial) {
        FlashDevice::DeviceProp prop;
        prop.port = port;
        prop.state = state;
        prop.serial = serial;
        harness.report(prop);
    };
    // Ids 9 and 10 fit no connection type; the text order puts "10" first.
    report(PortNumber(9, PortNumber::Usb2_0), FlashTypes::MOS, QStringLiteral("NINE"));
    report(PortNumber(10, PortNumber::Usb2_0), FlashTypes::MOS, QStringLiteral("TEN"));
    const PortNumber usb = FakeUsbPhones::portOf(QStringLiteral("1-2.3"));
    report(usb, FlashTypes::DNX_FW, QStringLiteral("SOC0001"));
    const PortNumber ethernet(127, 0, 0, 5);
    report(ethernet, FlashTypes::POS, QStringLiteral("127.0.0.5"));
    // A device with a blank port is in the engine's list, as the count of five below shows, but
    // must not appear in the devices object.
    report(PortNumber(), FlashTypes::DNX_FW, QStringLiteral("VIRTUAL"));
    QCOMPARE(harness.engine->getDevices().size(), 5);
    Spid spid;
    spid.vendor = QStringLiteral("Vendor");
    spid.hardware_id = QStringLiteral("0x1F");
    // Set after the device was reported, which changes the engine's device in place. The client
    // connects only after this, because its greeting shows the devices as they are at that moment.
    harness.engine->getDevice(ethernet)->setSpid(spid);
    harness.engine->getDevice(ethernet)->setBatteryLevel(64);

    StatusClient client(server.serverPort());
    const QByteArray raw = client.nextRaw();
    QVERIFY(raw.indexOf("\"10\":{") >= 0);
    // Compares positions in the raw text, because a QVariantMap sorts its keys itself and would
    // hide the order the server wrote.
    QVERIFY(raw.indexOf("\"10\":{") < raw.indexOf("\"9\":{"));
    const QVariantMap devices = StatusClient::parse(raw).value("devices").toMap();
    // Four ids for five reported devices: the blank port is left out. They are sorted as text,
    // like the keys of the map, so "10" comes before "9".
    QStringList ids{"9", "10", QString::number(ethernet.uniqueId()),
                    QString::number(usb.uniqueId())};
    ids.sort();
    QCOMPARE(devices.keys(), ids);

    const QVariantMap ip = devices.value(QString::number(ethernet.uniqueId())).toMap();
    // All eight "spid" members are expected although the test set only two of them: fields without
    // a value are still sent. "usbPath" is missing because this port is an address.
    QCOMPARE(ip.keys(),
             (QStringList{"battery", "flashStatus", "flashing", "ip", "osSerial", "socSerial",
                          "spid.hardware", "spid.hardware_id", "spid.platform_family",
                          "spid.platform_family_id", "spid.product_line", "spid.product_line_id",
                          "spid.vendor", "spid.vendor_id", "state"}));
    QCOMPARE(ip.value("ip").toString(), QStringLiteral("127.0.0.5"));
    QCOMPARE(ip.value("state").toString(), QStringLiteral("pos"));
    // The one reported serial ends up in a different member depending on the state: in "osSerial"
    // for this POS device and for the MOS device below, in "socSerial" for the DNX_FW device.
    QCOMPARE(ip.value("osSerial").toString(), QStringLiteral("127.0.0.5"));
    QCOMPARE(ip.value("flashStatus").toString(), QStringLiteral("Idle"));
    // The type is checked separately, since toBool() would also turn the text "false" into false.
    QCOMPARE(ip.value("flashing").typeId(), QMetaType::Bool);
    QCOMPARE(ip.value("flashing").toBool(), false);
    QCOMPARE(ip.value("battery").toInt(), 64);
    QCOMPARE(ip.value("spid.vendor").toString(), QStringLiteral("Vendor"));
    QCOMPARE(ip.value("spid.hardware_id").toString(), QStringLiteral("0x1F"));

    const QVariantMap path = devices.value(QString::number(usb.uniqueId())).toMap();
    QCOMPARE(path.value("usbPath").toString(), usb.toString());
    QVERIFY(!path.contains("ip"));
    QCOMPARE(path.value("socSerial").toString(), QStringLiteral("SOC0001"));
    QCOMPARE(path.value("state").toString(), QStringLiteral("dnx_fw"));
    // No level was ever set for this device, so the message carries -1 instead of leaving the
    // member out.
    QCOMPARE(path.value("battery").toInt(), -1);
    // Port 9 is neither an address nor a USB path, so neither member is there, but the rest of the
    // device is still described.
    const QVariantMap neither = devices.value("9").toMap();
    QVERIFY(!neither.contains("ip") && !neither.contains("usbPath"));
    QCOMPARE(neither.value("osSerial").toString(), QStringLiteral("NINE"));
}

void TestStatusServer::flashFinishedErrnoTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("statusText"); // null: absent
    QTest::addColumn<QString>("errnoText");  // null: absent

    // Two rows with different command types show that a success gives "0" whatever the type is.
    QTest::newRow("success") << 0 << 1 << "SUCCESS"
                             << "0";
    QTest::newRow("success-internal") << 0 << 11 << "SUCCESS"
                                      << "0";
    // From here the status stays at 1 while the type runs from 0 to 11. Several types share "33",
    // so the number does not identify the command; the "error" member carries the type itself.
    QTest::newRow("ifwi") << 1 << 0 << "FAILED"
                          << "32";
    QTest::newRow("fastboot") << 1 << 1 << "FAILED"
                              << "33";
    QTest::newRow("adb") << 1 << 2 << "FAILED"
                         << "33";
    QTest::newRow("shell") << 1 << 3 << "FAILED"
                           << "33";
    QTest::newRow("modem") << 1 << 4 << "FAILED"
                           << "33";
    QTest::newRow("enumeration") << 1 << 5 << "FAILED"
                                 << "35";
    QTest::newRow("initial-state") << 1 << 6 << "FAILED"
                                   << "34";
    QTest::newRow("popup") << 1 << 7 << "FAILED"
                           << "33";
    QTest::newRow("sleep") << 1 << 8 << "FAILED"
                           << "33";
    QTest::newRow("token") << 1 << 9 << "FAILED"
                           << "37";
    QTest::newRow("fls") << 1 << 10 << "FAILED"
                         << "38";
    QTest::newRow("internal") << 1 << 11 << "FAILED"
                              << "7";
    // Type 12 is one past the last entry: the status text is still sent, but there is no "errno"
    // member at all.
    QTest::newRow("type-outside-table") << 1 << 12 << "FAILED" << QString();
    // Type 3 gives "33" when the flash failed but "36" when it was stopped, so the status decides
    // before the type is looked at.
    QTest::newRow("stopped") << 2 << 3 << "STOPPED"
                             << "36";
    // A status without a text still produces a message. It has neither "status" nor "errno", and
    // "error" still carries the type.
    QTest::newRow("status-outside-table") << 5 << 1 << QString() << QString();
}

void TestStatusServer::flashFinishedErrnoTable()
{
    QFETCH(int, status);
    QFETCH(int, type);
    QFETCH(QString, statusText);
    QFETCH(QString, errnoText);

    StatusServer server(QHostAddress::LocalHost, 0, 1);
    StatusClient client(server.serverPort());
    QVERIFY(!client.next().isEmpty());
    const FlashDevicePtr device = makeDevice(FakeUsbPhones::portOf(QStringLiteral("1-4")));
    inServerThread(server, [&] {
        // The casts let the table pass numbers that have no enumerator, which the two
        // "outside-table" rows need.
        server.flashFinished(device, FlashTypes::FlashStatus(status),
                             FlashTypes::CommandType(type));
    });
    const QByteArray raw = client.nextRaw();
    const QVariantMap event = StatusClient::eventOf(StatusClient::parse(raw));
    QCOMPARE(event.value("id").toString(), QStringLiteral("flashFinished"));
    // The type number arrives as an unsigned number, for successful flashes too.
    QCOMPARE(event.value("error").typeId(), QMetaType::ULongLong);
    QCOMPARE(event.value("error").toInt(), type);
    QCOMPARE(event.value("status").toString(), statusText);
    // Comparing the texts is not enough, because a missing member and an empty one both read as an
    // empty string. contains() tells them apart.
    QCOMPARE(event.contains("status"), !statusText.isNull());
    QCOMPARE(event.contains("errno"), !errnoText.isNull());
    // The quotes are part of the expected text: "errno" has to be sent as a string, not as a
    // number, which the parsed value would not reveal.
    if (!errnoText.isNull())
        QVERIFY(raw.contains("\"errno\":\"" + errnoText.toLatin1() + "\""));
}

void TestStatusServer::flashStartedType_data()
{
    QTest::addColumn<int>("startState"); // -1: no runner, -2: a runner without configuration
    QTest::addColumn<QString>("type");   // null: no message

    QTest::newRow("dnx_fw") << 0 << "DNX FW";
    QTest::newRow("dnx_os") << 1 << "DNX OS";
    QTest::newRow("pos") << 2 << "POS";
    QTest::newRow("mos") << 3 << "MOS";
    // States 4 and 6 have no type text, and the server then sends no flashStarted at all instead
    // of one with an empty type.
    QTest::newRow("ros") << 4 << QString();
    QTest::newRow("tos") << 6 << QString();
    QTest::newRow("no-runner") << -1 << QString();
    QTest::newRow("no-configuration") << -2 << QString();
}

void TestStatusServer::flashStartedType()
{
    QFETCH(int, startState);
    QFETCH(QString, type);

    StatusServer server(QHostAddress::LocalHost, 0, 1);
    StatusClient client(server.serverPort());
    QVERIFY(!client.next().isEmpty());
    const FlashDevicePtr device = makeDevice(FakeUsbPhones::portOf(QStringLiteral("2-1")));
    if (startState >= 0) {
        // The flash is never run. The configuration is there for its start state, which selects
        // the type text, and for its parameters, which become the components.
        const FlashConfigurationPtr configuration =
            makeConfiguration(FlashTypes::State(startState), {sleepCommand(1)});
        // The component's text is the parameter's second argument: ("v2", "b.img") set under
        // "zImage" must come out as "zImage": "b.img", and "v2" does not appear.
        configuration->setParameter(QStringLiteral("zImage"),
                                    QSharedPointer<FlashParameter>(new FlashParameterString(
                                        QStringLiteral("v2"), QStringLiteral("b.img"), QString())));
        configuration->setParameter(QStringLiteral("build"),
                                    QSharedPointer<FlashParameter>(new FlashParameterString(
                                        QStringLiteral("v1"), QStringLiteral("1.2.3"), QString())));
        // Device and runner now hold each other through shared pointers, so neither would be freed
        // on its own. The test has to break the ring itself.
        device->setFlashFile(QSharedPointer<FlashRunner>::create(device, configuration));
    } else if (startState == -2) {
        device->setFlashFile(QSharedPointer<FlashRunner>::create());
    }
    inServerThread(server, [&] {
        server.flashStarted(device);
        // A marker that always produces a message. If it is the first to arrive, flashStarted sent
        // nothing, and the test knows that without sitting out a time-out.
        server.flashStopped();
    });
    // Taken before any check, so that the ring can be broken first: a failing QCOMPARE returns
    // from the test and would skip it.
    const QVariantMap first = client.next();
    // The runner holds the device, the device its runner.
    device->setFlashFile({});
    if (type.isNull()) {
        // Nothing came before the marker.
        QCOMPARE(StatusClient::idOf(first), QStringLiteral("flashStopped"));
        QVERIFY(!StatusClient::eventOf(first).contains("device"));
        return;
    }
    const QVariantMap event = StatusClient::eventOf(first);
    QCOMPARE(event.value("id").toString(), QStringLiteral("flashStarted"));
    QCOMPARE(event.value("type").toString(), type);
    QCOMPARE(event.value("components").toMap(), (QVariantMap{{"build", QStringLiteral("1.2.3")},
                                                             {"zImage", QStringLiteral("b.img")}}));
    // The member must be present but empty here. An absent one would read the same in this
    // comparison.
    QCOMPARE(event.value("buildProperties").toMap(), QVariantMap());
    QVERIFY(first.contains("devices"));
}

// Real flashes of a fake phone through the engine: every engine signal reaches
// the client as its message, in order.
void TestStatusServer::engineFlashEvents()
{
    m_world = std::make_unique<FakePhones>();
    QVERIFY(m_world->addPhone(QStringLiteral("R7000001"), QStringLiteral("pos")));
    // Points both tools at the fake programs before the engine is created, so that the flash
    // commands reach the fake phone.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));

    EngineHarness harness;
    StatusServer server(QHostAddress::LocalHost, 0, 1);
    server.connectToFlashManager(*harness.engine);
    // The client joins before any phone is reported, so phoneDetected comes to it as an event and
    // not merely as an entry in the first devices object.
    StatusClient client(server.serverPort());
    QCOMPARE(StatusClient::idOf(client.next()), QStringLiteral("connectionSucceed"));

    FlashDevice::DeviceProp prop;
    prop.port = FakeUsbPhones::portOf(QStringLiteral("1-5"));
    prop.state = FlashTypes::DNX_FW;
    prop.serial = QStringLiteral("SOC7000001");
    harness.report(prop);
    const FlashDevicePtr device = harness.engine->getDevice(prop.port);
    QVERIFY(device);
    // The report carries only the SOC serial. The fake phone goes by this other one, and so does
    // the fault that is added further down.
    device->setAndroidSerial(QStringLiteral("R7000001"));
    const QString deviceId = QString::number(prop.port.uniqueId());

    const QVariantMap detected = client.nextWithId(QStringLiteral("phoneDetected"));
    QCOMPARE(StatusClient::eventOf(detected).value("device").toULongLong(), prop.port.uniqueId());
    QVERIFY(detected.value("devices").toMap().contains(deviceId));

    // Two commands, so the progress reports are expected to count to a total of 2.
    const FlashConfigurationPtr configuration = makeConfiguration(
        FlashTypes::DNX_FW, {fastbootCommand({QStringLiteral("erase"), QStringLiteral("cache")}),
                             fastbootCommand({QStringLiteral("erase"), QStringLiteral("misc")})});
    configuration->setParameter(QStringLiteral("build"),
                                QSharedPointer<FlashParameter>(new FlashParameterString(
                                    QStringLiteral("v1"), QStringLiteral("1.2.3"), QString())));
    harness.startQueued(device, configuration);
    // Keeps the whole sequence up to the end of the flash, because the checks below compare
    // positions within it.
    QList<QVariantMap> messages = client.until(QStringLiteral("flashFinished"));
    QStringList ids;
    for (const QVariantMap &message : messages)
        ids << StatusClient::idOf(message);
    // Besides ruling out duplicates, this makes the later lookup by index valid: had the wait
    // timed out early, indexOf() would return -1.
    QCOMPARE(ids.count(QStringLiteral("flashStarted")), 1);
    QVERIFY(ids.contains(QStringLiteral("flashProgress")));
    // Positions are those of the first occurrence: the start has to come before any progress, and
    // a phoneReset before the start.
    QVERIFY(ids.indexOf(QStringLiteral("flashStarted")) <
            ids.indexOf(QStringLiteral("flashProgress")));
    QVERIFY(ids.contains(QStringLiteral("phoneReset")));
    QVERIFY(ids.indexOf(QStringLiteral("phoneReset")) <
            ids.indexOf(QStringLiteral("flashStarted")));
    const QVariantMap started = StatusClient::eventOf(messages.at(ids.indexOf("flashStarted")));
    QCOMPARE(started.value("type").toString(), QStringLiteral("DNX FW"));
    QCOMPARE(started.value("components").toMap(),
             (QVariantMap{{"build", QStringLiteral("1.2.3")}}));
    // Each command's report, as unsigned numbers.
    QList<QPair<qulonglong, qulonglong>> progress;
    for (const QVariantMap &message : messages) {
        const QVariantMap event = StatusClient::eventOf(message);
        if (event.value("id") == QLatin1String("flashProgress"))
            progress << qMakePair(event.value("done").toULongLong(),
                                  event.value("total").toULongLong());
    }
    // Asks only that 1 of 2 and 2 of 2 were reported; further reports in between or before do not
    // matter.
    QVERIFY(progress.contains(qMakePair(1ULL, 2ULL)));
    QVERIFY(progress.contains(qMakePair(2ULL, 2ULL)));
    const QVariantMap finished = StatusClient::eventOf(messages.last());
    QCOMPARE(finished.value("status").toString(), QStringLiteral("SUCCESS"));
    QCOMPARE(finished.value("errno").toString(), QStringLiteral("0"));
    // On success too, "error" names the type of a command, here that of the fastboot commands.
    QCOMPARE(finished.value("error").toInt(), int(FlashTypes::CMD_FASTBOOT));
    QCOMPARE(finished.value("device").toULongLong(), prop.port.uniqueId());

    // A command that fails: "FAILED" and the Android error number.
    QVERIFY(harness.events->waitFor([&] { return !harness.engine->isDeviceFlashing(); }));
    // Only "erase misc" is made to fail, so the second run of the same configuration gets past its
    // first command and breaks at the second.
    m_world->addFault(QStringLiteral("R7000001"),
                      FakePhones::Fault::fail(QStringLiteral("erase misc"), 1,
                                              QStringLiteral("partition locked")));
    harness.startQueued(device, configuration);
    messages = client.until(QStringLiteral("flashFinished"));
    QVERIFY(!messages.isEmpty());
    const QVariantMap failed = StatusClient::eventOf(messages.last());
    QCOMPARE(failed.value("status").toString(), QStringLiteral("FAILED"));
    // The same number as in the "fastboot" row of flashFinishedErrnoTable, reached here through a
    // real failure.
    QCOMPARE(failed.value("errno").toString(), QStringLiteral("33"));
    QCOMPARE(failed.value("error").toInt(), int(FlashTypes::CMD_FASTBOOT));
}

void TestStatusServer::clientLimit()
{
    // Created before the server, so that the lines logged while it starts and accepts clients are
    // captured as well.
    LogCapture log;
    StatusServer server(QHostAddress::LocalHost, 0, 1);
    // Held by pointer so that it can be destroyed in the middle of the test, which frees the
    // single place.
    auto first = std::make_unique<StatusClient>(server.serverPort());
    QCOMPARE(StatusClient::idOf(first->next()), QStringLiteral("connectionSucceed"));
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Client connection successful")),
             QStringList{LogCapture::line(LOGLEVEL::INFO,
                                          QStringLiteral("Client connection successful (1 active "
                                                         "connections)"))});

    StatusClient second(server.serverPort());
    const QByteArray raw = second.nextRaw();
    const QVariantMap refusal = StatusClient::parse(raw);
    // A refused client is told the reason but gets no "devices" member, and then the connection is
    // closed.
    QCOMPARE(refusal.keys(), (QStringList{"event", "software", "version"}));
    const QVariantMap event = StatusClient::eventOf(refusal);
    QCOMPARE(event.value("id").toString(), QStringLiteral("connectionFailed"));
    QCOMPARE(event.value("message").toString(), QStringLiteral("Too many connections"));
    QVERIFY(second.waitForDisconnected());
    QCOMPARE(log.matching(LOGLEVEL::ERROR, QStringLiteral("refused")),
             QStringList{LogCapture::line(
                 LOGLEVEL::ERROR, QStringLiteral("Client connection to status server refused due "
                                                 "to connection limit."))});
    // The refused socket is gone from the server; the first client is served.
    QTRY_COMPARE(serverSocketCount(server), 1);
    inServerThread(server, [&] { server.flashStopped(); });
    QCOMPARE(StatusClient::idOf(first->next()), QStringLiteral("flashStopped"));
    // The refused client was never counted as connected, so its leaving must not be logged as a
    // disconnection.
    QVERIFY(log.matching(LOGLEVEL::INFO, QStringLiteral("Client disconnected (")).isEmpty());

    // Once the first one leaves, the next is accepted.
    first.reset();
    // The server notices the departure in its own thread, hence the polling. Waiting for the count
    // of 0 is needed before the third client connects, which would otherwise risk being refused.
    QTRY_COMPARE(
        log.matching(LOGLEVEL::INFO, QStringLiteral("Client disconnected (")),
        QStringList{LogCapture::line(
            LOGLEVEL::INFO, QStringLiteral("Client disconnected (0 active connections)"))});
    StatusClient third(server.serverPort());
    QCOMPARE(StatusClient::idOf(third.next()), QStringLiteral("connectionSucceed"));
    QTRY_COMPARE(serverSocketCount(server), 1);
}

void TestStatusServer::noClientLimit()
{
    StatusServer server(QHostAddress::LocalHost, 0, 0);
    std::vector<std::unique_ptr<StatusClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<StatusClient>(server.serverPort()));
        // Waits for each greeting before the next client connects, so all five are accepted when
        // the broadcast below is sent.
        QCOMPARE(StatusClient::idOf(clients.back()->next()), QStringLiteral("connectionSucceed"));
    }
    inServerThread(server, [&] { server.flashStopped(); });
    for (auto &client : clients)
        QCOMPARE(StatusClient::idOf(client->next()), QStringLiteral("flashStopped"));
}

void TestStatusServer::maxPendingConnections_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("pending");
    // The expected queue length is the larger of the limit and 256: a limit of 1 still gives 256,
    // so surplus clients can be accepted and told why they are refused, while 300 gives 300.
    QTest::newRow("no-limit") << 0 << 256;
    QTest::newRow("one") << 1 << 256;
    QTest::newRow("256") << 256 << 256;
    QTest::newRow("300") << 300 << 300;
}

void TestStatusServer::maxPendingConnections()
{
    QFETCH(int, limit);
    QFETCH(int, pending);
    StatusServer server(QHostAddress::LocalHost, 0, quint16(limit));
    int found = -1;
    // The listening socket is a child of the server and lives in its thread, so it is looked up
    // and read there.
    inServerThread(server,
                   [&] { found = server.findChild<QTcpServer *>()->maxPendingConnections(); });
    QCOMPARE(found, pending);
}

void TestStatusServer::waitForClient()
{
    StatusServer server(QHostAddress::LocalHost, 0, 1);
    // Without a client the call gives up after its time-out and returns false.
    QVERIFY(!server.waitForClient(50));

    // A client that connects while the caller waits (the caller's thread is
    // blocked, so the client is another thread's).
    std::atomic<int> fd{-1};
    const quint16 port = server.serverPort();
    // The delay makes it likely that the wait below has already begun when the client arrives,
    // instead of finding it connected.
    std::thread connector([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fd = rawConnect(port);
    });
    const bool arrived = server.waitForClient(20000);
    // Joined before the checks, because a failing QVERIFY returns from the test and destroying a
    // thread that is still joinable ends the program.
    connector.join();
    QVERIFY(arrived);
    QVERIFY(fd >= 0);
    // Connected already: at once, whatever the time-out.
    QVERIFY(server.waitForClient(0));
    ::close(fd);
}

void TestStatusServer::closeAllConnections()
{
    LogCapture log;
    StatusServer server(QHostAddress::LocalHost, 0, 0);
    // Kept for the late connection attempt below, since a server that has stopped listening no
    // longer reports its port.
    const quint16 port = server.serverPort();
    StatusClient a(server.serverPort());
    StatusClient b(server.serverPort());
    QVERIFY(!a.next().isEmpty());
    QVERIFY(!b.next().isEmpty());
    QTRY_COMPARE(serverSocketCount(server), 2);

    // As the desktop shut-down calls it.
    QVERIFY(
        QMetaObject::invokeMethod(&server, "closeAllConnections", Qt::BlockingQueuedConnection));
    for (StatusClient *client : {&a, &b}) {
        const QVariantMap closing = client->next();
        QCOMPARE(StatusClient::idOf(closing), QStringLiteral("connectionClosed"));
        // The farewell is as short as the refusal and leaves out the devices.
        QVERIFY(!closing.contains("devices"));
        QVERIFY(client->waitForDisconnected());
    }
    QVERIFY(!server.isListenning());
    QTRY_COMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Client disconnected")).size(), 2);
    // The shortened search text matches both "closing" and "connections closed" but not the start
    // message, so the list also proves the order of the two.
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Status server c")),
             (QStringList{LogCapture::line(LOGLEVEL::INFO, "Status server closing connections"),
                          LogCapture::line(LOGLEVEL::INFO, "Status server connections closed")}));
    QTRY_COMPARE(serverSocketCount(server), 0);

    // Nobody gets in any more; the slots still run.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(5000));
    // Being refused, instead of timing out, shows that the listening socket itself is closed.
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    inServerThread(server, [&] { server.flashStopped(); });

    // Again, without clients and from the server's own thread: no hang.
    inServerThread(server, [&] { server.closeAllConnectionsAndWait(); });
    server.closeAllConnectionsAndWait();
    // One line from the slot above and one from each of the two calls here: closing again without
    // clients still runs through to the end.
    QCOMPARE(
        log.matching(LOGLEVEL::INFO, QStringLiteral("Status server connections closed")).size(), 3);
}

void TestStatusServer::floodingClientIsDrained()
{
    StatusServer server(QHostAddress::LocalHost, 0, 1);
    const int fd = rawConnect(server.serverPort());
    QVERIFY(fd >= 0);
    // Makes sure that the socket has been accepted before memory is measured, so that the baseline
    // includes what one connection costs.
    QVERIFY(server.waitForClient(kWaitMs));
    const qint64 before = residentKiB();

    // 128 MiB the server must not keep.
    constexpr qint64 kFlood = 128LL * 1024 * 1024;
    std::atomic<qint64> written{0};
    std::atomic<bool> done{false};
    // A server that stops reading stalls the flood: it then ends short.
    timeval stall{5, 0};
    // When the server stops reading and the buffers are full, send() fails after five seconds, the
    // loop ends and the byte count below comes out short, so the test fails instead of hanging.
    QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall), 0);
    std::thread flooder([&] {
        const QByteArray chunk(64 * 1024, 'x');
        while (written < kFlood) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; without it the
            // SIGPIPE signal would end the whole test program.
            const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
        done = true;
    });
    qint64 largestBuffer = 0;
    qint64 largestBound = 0;
    // Samples the sockets while the flood is running, since a buffer that swells and empties again
    // would not show afterwards.
    while (!done) {
        inServerThread(server, [&] {
            for (QTcpSocket *socket : server.findChildren<QTcpSocket *>()) {
                largestBuffer = qMax(largestBuffer, socket->bytesAvailable());
                // What one read may take in, however much the system holds.
                largestBound = qMax(largestBound, socket->readBufferSize());
            }
        });
        QTest::qWait(5);
    }
    flooder.join();
    QCOMPARE(written.load(), kFlood);
    QVERIFY2(largestBuffer <= StatusServer::readBufferBytes,
             qPrintable(QString::number(largestBuffer)));
    // Qt takes a read buffer size of 0 to mean unlimited, so this check proves that a bound is
    // really set, even if the samples happened to find little data.
    QCOMPARE(largestBound, StatusServer::readBufferBytes);
    const qint64 growth = residentKiB() - before;
    // The allowance is 32 MiB, a quarter of the flood, which leaves room for the test's own
    // buffers but not for a server that stores what it reads.
    QVERIFY2(growth < 32 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(growth)));

    // Still served: the next message arrives.
    inServerThread(server, [&] { server.flashStopped(); });
    // The greeting was never read, so it comes first. The received bytes are collected until the
    // wanted event appears among them.
    QByteArray received;
    QVERIFY(QTest::qWaitFor(
        [&] {
            char buffer[4096];
            // MSG_DONTWAIT returns at once when nothing has arrived, so the waiting stays with
            // qWaitFor and its time-out.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received.append(buffer, n);
            return received.contains("flashStopped");
        },
        kWaitMs));
    ::close(fd);
}

void TestStatusServer::nonReadingClientIsDropped()
{
    LogCapture log;
    StatusServer server(QHostAddress::LocalHost, 0, 0);
    // The small receive buffer and a client that never reads make the system's buffers fill early,
    // so that the rest piles up on the server's side.
    const int stuck = rawConnect(server.serverPort(), 4096);
    QVERIFY(stuck >= 0);
    StatusClient reader(server.serverPort());
    // Both clients must be accepted before the first message, or the stuck one would miss part of
    // the load.
    QTRY_COMPARE(serverSocketCount(server), 2);

    // 64 MiB of messages: far more than the sockets' kernel buffers hold.
    const QString text(256 * 1024, QLatin1Char('m'));
    const FlashDevicePtr device = makeDevice(FakeUsbPhones::portOf(QStringLiteral("3-1")));
    constexpr int kMessages = 256;
    qint64 largestUnsent = 0;
    int received = 0;
    for (int i = 0; i < kMessages; ++i) {
        // The queues are measured in the same call that sends, before the server's event loop can
        // write anything more out.
        inServerThread(server, [&] {
            server.flashMessage(device, text);
            for (QTcpSocket *socket : server.findChildren<QTcpSocket *>())
                largestUnsent = qMax(largestUnsent, socket->bytesToWrite());
        });
        // The reading client keeps up.
        if (!reader.nextRaw().isEmpty())
            ++received;
    }
    QCOMPARE(received, kMessages);
    QTRY_VERIFY(!log.matching(LOGLEVEL::INFO, QStringLiteral("dropped")).isEmpty());
    const QStringList dropped = log.matching(LOGLEVEL::INFO, QStringLiteral("dropped"));
    QCOMPARE(dropped.size(), 1);
    QVERIFY2(dropped.first().contains(QStringLiteral("unread (limit 4194304)")),
             qPrintable(dropped.first()));
    // A queue may pass the limit by what a single message adds. With the logged limit of 4194304
    // and 2 * 262144 on top, up to 4718592 bytes are accepted.
    QVERIFY2(largestUnsent <= StatusServer::maxUnsentBytes + 2 * text.size(),
             qPrintable(QString::number(largestUnsent)));
    // One active connection remains, so dropping the stuck client did not touch the reading one.
    QTRY_COMPARE(
        log.matching(LOGLEVEL::INFO, QStringLiteral("Client disconnected (")),
        QStringList{LogCapture::line(
            LOGLEVEL::INFO, QStringLiteral("Client disconnected (1 active connections)"))});
    QTRY_COMPARE(serverSocketCount(server), 1);

    inServerThread(server, [&] { server.flashStopped(); });
    QCOMPARE(StatusClient::idOf(reader.nextWithId(QStringLiteral("flashStopped"))),
             QStringLiteral("flashStopped"));
    ::close(stuck);
}

void TestStatusServer::listenAddressWarning_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("warnings");
    // The number of warnings is what matters: none for an address only this machine can reach,
    // exactly one when listening on all interfaces.
    QTest::newRow("loopback") << "127.0.0.1" << 0;
    QTest::newRow("any") << "0.0.0.0" << 1;
}

void TestStatusServer::listenAddressWarning()
{
    QFETCH(QString, address);
    QFETCH(int, warnings);
    LogCapture log;
    StatusServer server{QHostAddress(address), 0, 1};
    QVERIFY(server.isListenning());
    // The line must name the port the system chose, not the 0 that was asked for.
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Status server started on ")),
             QStringList{
                 LogCapture::line(LOGLEVEL::INFO, QStringLiteral("Status server started on %1:%2")
                                                      .arg(address)
                                                      .arg(server.serverPort()))});
    QCOMPARE(log.matching(LOGLEVEL::WARNING, QStringLiteral("no authentication")).size(), warnings);
}

void TestStatusServer::listenFailure()
{
    // Holds a port for the length of the test, so the server's attempt to listen on the same one
    // has to fail.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    LogCapture log;
    StatusServer server(QHostAddress::LocalHost, taken.serverPort(), 1);
    QVERIFY(!server.isListenning());
    // A failed start leaves a usable object: it reports port 0 and an error text, waiting for a
    // client returns false, and its slots still run in its thread.
    QCOMPARE(server.serverPort(), quint16(0));
    QVERIFY(!server.getLastErrorMessage().isEmpty());
    QCOMPARE(
        log.matching(LOGLEVEL::ERROR, QStringLiteral("Status server failed")),
        QStringList{LogCapture::line(
            LOGLEVEL::ERROR, QStringLiteral("Status server failed to start on 127.0.0.1:%1 (%2)")
                                 .arg(taken.serverPort())
                                 .arg(server.getLastErrorMessage()))});
    QVERIFY(!server.waitForClient(10));
    inServerThread(server, [&] { server.flashStopped(); });
}

void TestStatusServer::threadLifecycle()
{
    auto server = std::make_unique<StatusServer>(QHostAddress::LocalHost, 0, 1);
    QThread *const thread = server->thread();
    QVERIFY(thread != QThread::currentThread());
    QVERIFY(thread->isRunning());
    std::atomic<bool> ended{false};
    // A direct connection runs the lambda in the ending thread itself. A queued one would depend
    // on an event loop that is no longer running, and the flag would stay false. The flag is
    // atomic because another thread sets it.
    QObject::connect(
        thread, &QThread::finished, thread, [&] { ended = true; }, Qt::DirectConnection);
    QThread *ranIn = nullptr;
    // Shows that inServerThread really changes threads, on which the other tests depend.
    inServerThread(*server, [&] { ranIn = QThread::currentThread(); });
    QCOMPARE(ranIn, thread);

    // Deleted with a client still connected and a close queued behind it.
    StatusClient client(server->serverPort());
    QVERIFY(!client.next().isEmpty());
    // Returns without waiting, so the close may still be in the queue when the server is deleted
    // on the next line.
    QMetaObject::invokeMethod(server.get(), "closeAllConnections", Qt::QueuedConnection);
    server.reset();
    // No event loop has run since the deletion, so the flag can only be set if the destructor
    // waited for the thread to end.
    QVERIFY(ended);
    QVERIFY(client.waitForDisconnected());
}

// Builds a main() with a core application and no graphical interface, so the test needs no
// display.
QTEST_GUILESS_MAIN(TestStatusServer)
#include "tst_statusserver.moc"
