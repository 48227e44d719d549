/*
 * Builds fake sysfs trees with FakeSysfs and checks what UsbScan reads back from them. A scan
 * turns each device node into a record, passes over root hubs and interfaces without a word, and
 * drops a node whose bus, path or id is unreadable, with one line to the log callback; a missing
 * or odd text attribute leaves the device in the list. The conversions of speed and location are
 * also tested on their own from tables. Trees are local to a test function, so no nodes carry over
 * to the next.
 */
#include "platform/usbscan/usbscan.h"
#include "tests/platform/fakesysfs/fakesysfs.h"

#include <QDir>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(std::optional<quint64>)

namespace {

// Keeps the order of the scan, so comparing the names also checks the order of the records.
QStringList namesOf(const QList<UsbDeviceRecord> &records)
{
    QStringList names;
    for (const UsbDeviceRecord &record : records)
        names.append(record.sysName);
    return names;
}

} // namespace

class TestUsbScan : public QObject
{
    Q_OBJECT

private slots:
    void recordFromDevice();
    void interfacesAndRootHubsSkipped();
    void missingSerialIsNone();
    void speedTable_data();
    void speedTable();
    void packLocation_data();
    void packLocation();
    void unpackableLocationListedWithoutId();
    void removedNodeIsGone();
    void replacedNodeReadsNewValues();
    void brokenNodes_data();
    void brokenNodes();
    void brokenTextsKeepTheDevice();
    void missingRootGivesEmptyList();
    void rootFromEnvironment();
};

void TestUsbScan::recordFromDevice()
{
    FakeSysfs sysfs;
    QVERIFY(sysfs.isValid());
    FakeUsbDevice phone;
    phone.bus = 1;
    phone.ports = {2, 3};
    phone.vendorId = 0x04e8;
    phone.productId = 0x685d;
    phone.serial = QStringLiteral("R58M 12 ");
    phone.manufacturer = QStringLiteral("SAMSUNG");
    phone.product = QStringLiteral("Galaxy ünïcode");
    phone.speed = QStringLiteral("5000");
    QCOMPARE(sysfs.addDevice(phone), QStringLiteral("1-2.3"));
    QVERIFY(!sysfs.addDevice(2, {1}, 0x18d1, 0x4ee0, QStringLiteral("B")).isEmpty());

    QStringList logged;
    const QList<UsbDeviceRecord> records =
        UsbScan::scanUsbDevices(sysfs.root(), [&](const QString &t) { logged.append(t); });
    QCOMPARE(namesOf(records), QStringList({"1-2.3", "2-1"}));
    QVERIFY2(logged.isEmpty(), qPrintable(logged.join(u'\n')));

    const UsbDeviceRecord &r = records.first();
    QCOMPARE(r.locationPath, QList<int>({1, 2, 3}));
    // The path 1, 2, 3 packs into half-bytes, the high half of each byte first: bus 1 and port 2
    // less one give 0x11, port 3 less one gives 0x20 in the next byte. The low half of the top
    // byte counts the ports, here 2.
    QCOMPARE(r.locationId, std::optional<quint64>(0x0200000000002011ULL));
    QCOMPARE(r.versionIndex, 2);
    // Only the kernel's line feed goes; the device's own blanks are kept.
    QCOMPARE(r.serial, std::optional<QString>(QStringLiteral("R58M 12 ")));
    QCOMPARE(r.vendorId, quint16(0x04e8));
    QCOMPARE(r.productId, quint16(0x685d));
    QCOMPARE(r.manufacturer, QStringLiteral("SAMSUNG"));
    QCOMPARE(r.product, QStringLiteral("Galaxy ünïcode"));
    QCOMPARE(records.at(1).locationId, std::optional<quint64>(0x0100000000000020ULL));
}

void TestUsbScan::interfacesAndRootHubsSkipped()
{
    FakeSysfs sysfs;
    QVERIFY(sysfs.addRootHub(1));
    QVERIFY(sysfs.addRootHub(2));
    const QString phone = sysfs.addDevice(1, {4}, 0x18d1, 0x4ee7, QStringLiteral("S1"));
    // These become 1-4:1.0 and 1-4:1.1, names that a scan has to tell from 1-4 itself.
    QVERIFY(sysfs.addInterface(phone, 1, 0));
    QVERIFY(sysfs.addInterface(phone, 1, 1));
    // A root hub that the kernel shows under a device-like name still has devpath "0".
    QVERIFY(sysfs.addRawNode(
        QStringLiteral("3-0"),
        {{"busnum", "3\n"}, {"devpath", "0\n"}, {"idVendor", "1d6b\n"}, {"idProduct", "0003\n"}}));
    QStringList logged;
    const QList<UsbDeviceRecord> records =
        UsbScan::scanUsbDevices(sysfs.root(), [&](const QString &t) { logged.append(t); });
    QCOMPARE(namesOf(records), QStringList({"1-4"}));
    QVERIFY2(logged.isEmpty(), qPrintable(logged.join(u'\n')));
}

void TestUsbScan::missingSerialIsNone()
{
    FakeSysfs sysfs;
    // No serial argument means no serial file, while QString() makes a file holding just the line
    // feed; the record keeps the two apart as no value and an empty value.
    sysfs.addDevice(1, {1}, 0x8087, 0x0a65);
    sysfs.addDevice(1, {2}, 0x18d1, 0x4ee0, QString());
    const QList<UsbDeviceRecord> records = UsbScan::scanUsbDevices(sysfs.root());
    QCOMPARE(records.size(), 2);
    QVERIFY(!records.at(0).serial.has_value());
    QVERIFY(records.at(0).manufacturer.isEmpty());
    QVERIFY(records.at(0).product.isEmpty());
    // An empty serial file is a serial the device reported as empty.
    QCOMPARE(records.at(1).serial, std::optional<QString>(QString()));
}

// Speeds of 1.5 and 12 give index 0, 480 gives 1, and 5000, 10000 and 20000 give 2. Surrounding
// blanks are tolerated, but a range, a word, zero, a negative number or a value between the known
// speeds such as 1000 gives kUnknownVersionIndex.
void TestUsbScan::speedTable_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<int>("index");
    QTest::newRow("low-1.5") << "1.5" << 0;
    QTest::newRow("full-12") << "12" << 0;
    QTest::newRow("high-480") << "480" << 1;
    QTest::newRow("super-5000") << "5000" << 2;
    QTest::newRow("super-plus-10000") << "10000" << 2;
    QTest::newRow("super-plus-x2-20000") << "20000" << 2;
    QTest::newRow("with-blanks") << " 480 " << 1;
    QTest::newRow("wireless-range") << "53.3-480" << UsbScan::kUnknownVersionIndex;
    QTest::newRow("between-480-and-5000") << "1000" << UsbScan::kUnknownVersionIndex;
    QTest::newRow("unknown-word") << "unknown" << UsbScan::kUnknownVersionIndex;
    QTest::newRow("zero") << "0" << UsbScan::kUnknownVersionIndex;
    QTest::newRow("negative") << "-480" << UsbScan::kUnknownVersionIndex;
    QTest::newRow("empty") << "" << UsbScan::kUnknownVersionIndex;
}

void TestUsbScan::speedTable()
{
    QFETCH(QString, speed);
    QFETCH(int, index);
    QCOMPARE(UsbScan::versionIndexFromSpeed(speed), index);

    // The same text read from a device node.
    FakeSysfs sysfs;
    FakeUsbDevice device;
    // A device needs at least one port for a node name; with the default bus this one is 1-1.
    device.ports = {1};
    device.vendorId = 0x18d1;
    device.productId = 0x4ee0;
    device.speed = speed;
    sysfs.addDevice(device);
    const QList<UsbDeviceRecord> records = UsbScan::scanUsbDevices(sysfs.root());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().versionIndex, index);
}

void TestUsbScan::packLocation_data()
{
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<std::optional<quint64>>("id");
    // Bytes 11 20 00 00 00 00 00 02, byte 0 the least significant.
    QTest::newRow("1-2.3") << QList<int>{1, 2, 3} << std::optional<quint64>(0x0200000000002011ULL);
    QTest::newRow("2-1") << QList<int>{2, 1} << std::optional<quint64>(0x0100000000000020ULL);
    QTest::newRow("bus-only") << QList<int>{0} << std::optional<quint64>(0);
    // The largest values that fit a half-byte: bus 15 as F and port 16 less one as F. Bus 16, port
    // 17 and port 0, which would become -1, give no id.
    QTest::newRow("bus-15-port-16")
        << QList<int>{15, 16} << std::optional<quint64>(0x01000000000000FFULL);
    // Bytes 0 to 6 hold the bus and thirteen ports, and the fourteenth port takes the high half of
    // the top byte (1) next to the count 14 (E), hence 0x1E.
    QTest::newRow("fourteen-hops") << QList<int>{1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}
                                   << std::optional<quint64>(0x1E11111111111111ULL);
    // The fifteenth port has no half-byte left, so the path is refused, not cut short.
    QTest::newRow("fifteen-hops") << QList<int>{1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}
                                  << std::optional<quint64>();
    QTest::newRow("bus-16") << QList<int>{16, 1} << std::optional<quint64>();
    QTest::newRow("port-17") << QList<int>{1, 17} << std::optional<quint64>();
    QTest::newRow("port-0") << QList<int>{1, 0} << std::optional<quint64>();
    QTest::newRow("empty") << QList<int>{} << std::optional<quint64>();
}

void TestUsbScan::packLocation()
{
    QFETCH(QList<int>, path);
    QFETCH(std::optional<quint64>, id);
    QCOMPARE(UsbScan::packLocation(path), id);
}

void TestUsbScan::unpackableLocationListedWithoutId()
{
    // Machines with many controllers number buses past 15: the device is still listed, so
    // the caller can say why it cannot use it.
    FakeSysfs sysfs;
    sysfs.addDevice(17, {2}, 0x18d1, 0x4ee0, QStringLiteral("FAR"));
    QStringList logged;
    const QList<UsbDeviceRecord> records =
        UsbScan::scanUsbDevices(sysfs.root(), [&](const QString &t) { logged.append(t); });
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().locationPath, QList<int>({17, 2}));
    QVERIFY(!records.first().locationId.has_value());
    // The reason is logged although the record stays in the list; bus 17 does not fit a half-byte.
    QCOMPARE(logged, QStringList({"17-2: location does not fit a port number"}));
}

void TestUsbScan::removedNodeIsGone()
{
    FakeSysfs sysfs;
    const QString a = sysfs.addDevice(1, {1}, 0x18d1, 0x4ee0, QStringLiteral("A"));
    const QString b = sysfs.addDevice(1, {2}, 0x18d1, 0x4ee0, QStringLiteral("B"));
    QCOMPARE(UsbScan::scanUsbDevices(sysfs.root()).size(), 2);
    QVERIFY(sysfs.removeNode(a));
    const QList<UsbDeviceRecord> records = UsbScan::scanUsbDevices(sysfs.root());
    QCOMPARE(namesOf(records), QStringList({b}));
    QVERIFY(!sysfs.removeNode(a));
}

void TestUsbScan::replacedNodeReadsNewValues()
{
    // A phone that re-enumerates on the same port in another mode.
    FakeSysfs sysfs;
    sysfs.addDevice(1, {5}, 0x18d1, 0x4ee7, QStringLiteral("ADB1"));
    // Same bus and ports, so this replaces 1-5 as a whole. It has no serial, and the old ADB1 must
    // not survive from the first node.
    sysfs.addDevice(1, {5}, 0x18d1, 0x4ee0);
    QList<UsbDeviceRecord> records = UsbScan::scanUsbDevices(sysfs.root());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().productId, quint16(0x4ee0));
    QVERIFY(!records.first().serial.has_value());

    // The replaced node has no serial file, so this call creates one; the next scan reads it
    // afresh, which rules out cached values.
    QVERIFY(sysfs.setAttribute(QStringLiteral("1-5"), QStringLiteral("serial"), "NEW\n"));
    records = UsbScan::scanUsbDevices(sysfs.root());
    QCOMPARE(records.first().serial, std::optional<QString>(QStringLiteral("NEW")));
    QCOMPARE(sysfs.nodes(), QStringList({"1-5"}));
}

void TestUsbScan::brokenNodes_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("logLine");
    const QString bus = QStringLiteral("1-7: no readable bus number, skipped");
    const QString path = QStringLiteral("1-7: no readable device path, skipped");
    const QString ids = QStringLiteral("1-7: no readable vendor or product id, skipped");
    QTest::newRow("busnum-garbage") << "busnum" << QByteArray("one\n") << bus;
    QTest::newRow("busnum-negative") << "busnum" << QByteArray("-1\n") << bus;
    // A null QByteArray stands for a missing file, as opposed to one with empty or unusable
    // content; brokenNodes removes the attribute for it.
    QTest::newRow("busnum-missing") << "busnum" << QByteArray() << bus;
    QTest::newRow("devpath-garbage") << "devpath" << QByteArray("7.x\n") << path;
    QTest::newRow("devpath-empty-hop") << "devpath" << QByteArray("7..1\n") << path;
    QTest::newRow("devpath-port-0") << "devpath" << QByteArray("0.7\n") << path;
    QTest::newRow("devpath-missing") << "devpath" << QByteArray() << path;
    QTest::newRow("idVendor-garbage") << "idVendor" << QByteArray("zzzz\n") << ids;
    // Five digits are refused, not cut to 16 bits: 0x104e8 would otherwise turn into 0x04e8, a
    // valid-looking id.
    QTest::newRow("idVendor-too-long") << "idVendor" << QByteArray("104e8\n") << ids;
    QTest::newRow("idVendor-empty") << "idVendor" << QByteArray("\n") << ids;
    QTest::newRow("idProduct-missing") << "idProduct" << QByteArray() << ids;
    // The length is given because the content holds a NUL, at which the plain constructor would
    // stop.
    QTest::newRow("idProduct-binary") << "idProduct" << QByteArray("\xff\xfe\x00\x01", 4) << ids;
}

void TestUsbScan::brokenNodes()
{
    QFETCH(QString, attribute);
    QFETCH(QByteArray, content);
    QFETCH(QString, logLine);
    FakeSysfs sysfs;
    // A sound neighbour shows that one broken node neither ends the scan nor adds further lines to
    // the log.
    const QString good = sysfs.addDevice(1, {1}, 0x18d1, 0x4ee0, QStringLiteral("GOOD"));
    const QString bad = sysfs.addDevice(1, {7}, 0x18d1, 0x4ee0, QStringLiteral("BAD"));
    if (content.isNull())
        QVERIFY(sysfs.removeAttribute(bad, attribute));
    else
        QVERIFY(sysfs.setAttribute(bad, attribute, content));

    QStringList logged;
    const QList<UsbDeviceRecord> records =
        UsbScan::scanUsbDevices(sysfs.root(), [&](const QString &t) { logged.append(t); });
    QCOMPARE(namesOf(records), QStringList({good}));
    QCOMPARE(logged, QStringList({logLine}));
}

void TestUsbScan::brokenTextsKeepTheDevice()
{
    FakeSysfs sysfs;
    const QString node = sysfs.addDevice(1, {3}, 0x18d1, 0x4ee0, QStringLiteral("X"));
    const QString dir = sysfs.root() + u'/' + node;
    // A folder where a file belongs, a FIFO that would block a plain read, and a file far
    // larger than any attribute with a NUL inside.
    QVERIFY(sysfs.removeAttribute(node, QStringLiteral("serial")));
    QVERIFY(QDir(dir).mkdir(QStringLiteral("serial")));
    QVERIFY(sysfs.removeAttribute(node, QStringLiteral("speed")));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so a scan that did so would hang this test. The speed ends up unknown instead.
    QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/speed")).constData(), 0600), 0);
    // 1 MiB of m with a NUL at index 10; the text ends at the NUL, leaving the ten characters
    // before it.
    QByteArray huge(1 << 20, 'm');
    huge[10] = '\0';
    QVERIFY(sysfs.setAttribute(node, QStringLiteral("manufacturer"), huge));

    const QList<UsbDeviceRecord> records = UsbScan::scanUsbDevices(sysfs.root());
    QCOMPARE(records.size(), 1);
    QVERIFY(!records.first().serial.has_value());
    QCOMPARE(records.first().versionIndex, UsbScan::kUnknownVersionIndex);
    QCOMPARE(records.first().manufacturer, QString(10, u'm'));
}

void TestUsbScan::missingRootGivesEmptyList()
{
    QStringList logged;
    const QString root = QStringLiteral("/nonexistent/brimwell/usb");
    QVERIFY(UsbScan::scanUsbDevices(root, [&](const QString &t) { logged.append(t); }).isEmpty());
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(QStringLiteral("cannot list ") + root),
             qPrintable(logged.first()));
}

void TestUsbScan::rootFromEnvironment()
{
    FakeSysfs sysfs;
    sysfs.addDevice(1, {9}, 0x18d1, 0x4ee0, QStringLiteral("ENV"));
    // Clears a value inherited from the caller's environment, which would hide the built-in
    // default checked next.
    qunsetenv(UsbScan::kRootEnvironmentVariable);
    QCOMPARE(UsbScan::effectiveRoot(), QStringLiteral("/sys/bus/usb/devices"));
    sysfs.setRootForProcess();
    QCOMPARE(UsbScan::effectiveRoot(), sysfs.root());
    QCOMPARE(UsbScan::effectiveRoot(QStringLiteral("/given")), QStringLiteral("/given"));
    QCOMPARE(namesOf(UsbScan::scanUsbDevices()), QStringList({"1-9"}));
    // The variable belongs to the whole process, and its folder vanishes with sysfs at the end of
    // this function, so it must not outlive the test.
    qunsetenv(UsbScan::kRootEnvironmentVariable);
}

QTEST_GUILESS_MAIN(TestUsbScan)
#include "tst_usbscan.moc"
