#include "core/engine/flashdevice.h"

#include <QTest>

using PortNumber = FlashDevice::PortNumber;

class TestFlashDevice : public QObject
{
    Q_OBJECT

private slots:
    void portText_data();
    void portText();
    void deviceGetters();
};

void TestFlashDevice::portText_data()
{
    QTest::addColumn<quint64>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");

    // Bytes 0 to 7 of the id are written least significant first in comments.
    QTest::newRow("usb-1/2/3") << Q_UINT64_C(0x0200000000002011) << 1 << "1/2/3"; // 11 20 .. 02
    QTest::newRow("usb-2/1") << Q_UINT64_C(0x0100000000000020) << 1 << "2/1";     // 20 00 .. 01
    QTest::newRow("ipv4-192.168.42.1") << Q_UINT64_C(0x012AA8C0) << 2 << "192.168.42.1";
    QTest::newRow("ipv4-zero-middle") << Q_UINT64_C(0x0500000A) << 2 << "10.0.0.5";
    QTest::newRow("virtual") << ~Q_UINT64_C(0) << 3 << "-1";
    QTest::newRow("id-0-usb") << Q_UINT64_C(0) << 1 << "0";
    // The bytes of 10.0.0.0: byte 3 is zero, so the USB form prints p0 only.
    QTest::newRow("id-10-invalid") << Q_UINT64_C(10) << 0 << "0";
    // p15 = 15: sixteen elements, the last one p15 itself plus one.
    QTest::newRow("usb-p15-15") << Q_UINT64_C(0x0F00000000000000) << 1
                                << "0/1/1/1/1/1/1/1/1/1/1/1/1/1/1/16";
    // n = 1 but p5 is set: nibbles beyond the path must be zero.
    QTest::newRow("usb-garbage-beyond-path") << Q_UINT64_C(0x0100000000050010) << 0 << "1/1";
    // Ethernet-looking, but bytes 4 to 7 are not zero.
    QTest::newRow("high-bytes-invalid") << Q_UINT64_C(0x00000010012AA8C0) << 0 << "192.168.42.1";
}

void TestFlashDevice::portText()
{
    QFETCH(quint64, id);
    QFETCH(int, type);
    QFETCH(QString, text);
    const PortNumber port(id, PortNumber::Usb2_0);
    QCOMPARE(int(port.getConnectionType()), type);
    QCOMPARE(port.toString(), text);
    QCOMPARE(port.uniqueId(), id);
}

void TestFlashDevice::deviceGetters()
{
    QCOMPARE(PortNumber().toString(), QStringLiteral("-1"));
    QVERIFY(PortNumber().isVirtualPort());
    const PortNumber ethernet(192, 168, 42, 1);
    QCOMPARE(ethernet.uniqueId(), Q_UINT64_C(0x012AA8C0));
    QCOMPARE(ethernet.getConnectionType(), PortNumber::EthernetConnection);

    FlashDevice::DeviceProp prop;
    prop.port = ethernet;
    prop.state = FlashTypes::MOS;
    const FlashDevicePtr device = FlashDevicePtr::create(nullptr, prop, 4);
    QCOMPARE(device->getPort().uniqueId(), ethernet.uniqueId());
    QCOMPARE(device->getVirtualPort(), 4);
}

QTEST_GUILESS_MAIN(TestFlashDevice)
#include "tst_flashdevice.moc"
