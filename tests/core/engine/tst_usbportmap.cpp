/*
 * Tests the table that translates one USB port id into another, loaded from the USB_MAP group of
 * an ini file. A look-up that finds no entry returns the id it was given, so an unchanged id is
 * how these tests recognise an empty or replaced map. The map is a singleton: init creates it and
 * cleanup deletes it around each test, and a second one can't be built while the first lives. Most
 * tests load the fixture first, then load, clear or save again and look ids up, with the log
 * captured where its lines matter. The last test runs look-ups on a second thread during reloads.
 */
#include "core/engine/flashdevice.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/messagehandler.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using PortNumber = FlashDevice::PortNumber;

namespace {

const QString kFixture = QStringLiteral(BRIMWELL_SOURCE_DIR "/tests/core/engine/data/usbportmap.ini");

} // namespace

class TestUsbPortMap : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fixture_data();
    void fixture();
    void portKeepsItsUsbVersion();
    void logLines();
    void secondLoadReplacesFirst();
    void missingFileEmptiesMap();
    void emptyGroupAndNonIni_data();
    void emptyGroupAndNonIni();
    void saveAndReload();
    void saveFailureIsReported();
    void oneInstance();
    void lookupsDuringReloadSeeWholeMaps();

private:
    // Owned by the test object between init and cleanup. A test that deletes it early must set it
    // to null, so that the delete in cleanup does nothing.
    UsbPortMap *m_map = nullptr;
};

void TestUsbPortMap::init()
{
    m_map = new UsbPortMap;
}

void TestUsbPortMap::cleanup()
{
    delete m_map;
    m_map = nullptr;
}

void TestUsbPortMap::fixture_data()
{
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("reported");
    QTest::newRow("mapped") << "1120000000000002" << "2000000000000001";
    // The fixture maps 1120000000000002 to this id, and this id on to 1130000000000002. The row
    // above still expects 2000000000000001, so a look-up takes one step and doesn't follow the
    // chain.
    QTest::newRow("one-step-only") << "2000000000000001" << "1130000000000002";
    QTest::newRow("id-zero-mapped") << "0000000000000000" << "1100000000000001";
    // The scan writes lower case; a key in upper case never matches it.
    QTest::newRow("key-case-differs") << "c0a82a0100000000" << "c0a82a0100000000";
    QTest::newRow("other-group-ignored") << "1230000000000002" << "1230000000000002";
    QTest::newRow("no-key") << "1140000000000002" << "1140000000000002";
}

// Loads through m_map but asks through the singleton, which shows that both reach the same object.
void TestUsbPortMap::fixture()
{
    QFETCH(QString, found);
    QFETCH(QString, reported);
    QVERIFY(m_map->loadConfigFile(kFixture));
    QCOMPARE(Singleton<UsbPortMap>::instance()->getUsb2Port(found), reported);
}

// The map translates the id text alone, so the caller has to carry the USB version over to the new
// port. Here 1/2/3 becomes 2/1 and stays Usb3_0.
void TestUsbPortMap::portKeepsItsUsbVersion()
{
    QVERIFY(m_map->loadConfigFile(kFixture));
    const PortNumber found(QStringLiteral("1120000000000002"), PortNumber::Usb3_0);
    QCOMPARE(found.toString(), QStringLiteral("1/2/3"));
    const PortNumber reported(m_map->getUsb2Port(found.uniqueIdToString()), found.getUSBVersion());
    QCOMPARE(reported.toString(), QStringLiteral("2/1"));
    QCOMPARE(reported.getUSBVersion(), PortNumber::Usb3_0);
}

void TestUsbPortMap::logLines()
{
    LogCapture log;
    QVERIFY(m_map->loadConfigFile(kFixture));
    const QStringList lines = log.lines();
    QCOMPARE(lines.first(),
             LogCapture::line(LOGLEVEL::INFO, "Loading USB Map from " + kFixture + " ..."));
    QCOMPARE(lines.last(), LogCapture::line(LOGLEVEL::INFO, "USB Map loaded from " + kFixture));
    QVERIFY(lines.contains(
        LogCapture::line(LOGLEVEL::DEBUG, "USB_MAP[1120000000000002]=2000000000000001")));
    QVERIFY(lines.contains(
        LogCapture::line(LOGLEVEL::DEBUG, "USB_MAP[C0A82A0100000000]=1120000000000002")));
    // An opening and a closing INFO line, plus one DEBUG line for each of the four entries in the
    // group. Adding an entry to the fixture changes this count.
    QCOMPARE(lines.size(), 2 + 4);
}

// The second file has no entry for 1120000000000002, so getting that id back unchanged proves that
// the loads are not merged.
void TestUsbPortMap::secondLoadReplacesFirst()
{
    QTemporaryDir dir;
    const QString second = dir.filePath(QStringLiteral("second.ini"));
    QVERIFY(writeFile(second, "[USB_MAP]\n1140000000000002=1150000000000002\n"));
    QVERIFY(m_map->loadConfigFile(kFixture));
    QVERIFY(m_map->loadConfigFile(second));
    QCOMPARE(m_map->getUsb2Port(QStringLiteral("1120000000000002")),
             QStringLiteral("1120000000000002"));
    QCOMPARE(m_map->getUsb2Port(QStringLiteral("1140000000000002")),
             QStringLiteral("1150000000000002"));
}

// A failed load drops the old entries instead of keeping them, and logs a single ERROR line
// without the usual INFO pair. clear() must leave the same empty state.
void TestUsbPortMap::missingFileEmptiesMap()
{
    QVERIFY(m_map->loadConfigFile(kFixture));
    LogCapture log;
    const QString missing = QStringLiteral("/nonexistent/usbmap.ini");
    QVERIFY(!m_map->loadConfigFile(missing));
    QCOMPARE(log.lines(), QStringList{LogCapture::line(LOGLEVEL::ERROR, "Cannot load " + missing)});
    QCOMPARE(m_map->getUsb2Port(QStringLiteral("1120000000000002")),
             QStringLiteral("1120000000000002"));

    QVERIFY(m_map->loadConfigFile(kFixture));
    m_map->clear();
    QCOMPARE(m_map->getUsb2Port(QStringLiteral("1120000000000002")),
             QStringLiteral("1120000000000002"));
}

void TestUsbPortMap::emptyGroupAndNonIni_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty-group") << QByteArray("[USB_MAP]\n");
    QTest::newRow("other-group-only") << QByteArray("[OTHER]\na=b\n");
    QTest::newRow("not-ini") << QByteArray("\x01\x02 this is = [not an ini\n\xff");
    QTest::newRow("empty-file") << QByteArray();
}

// A file that exists counts as loaded even if it holds no usable entry: the result is true, both
// INFO lines appear and the map ends up empty. The fixture goes in first so that there are old
// entries to lose.
void TestUsbPortMap::emptyGroupAndNonIni()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map.ini"));
    QVERIFY(writeFile(path, content));
    QVERIFY(m_map->loadConfigFile(kFixture));
    LogCapture log;
    QVERIFY(m_map->loadConfigFile(path));
    QCOMPARE(log.lines(),
             (QStringList{LogCapture::line(LOGLEVEL::INFO, "Loading USB Map from " + path + " ..."),
                          LogCapture::line(LOGLEVEL::INFO, "USB Map loaded from " + path)}));
    QCOMPARE(m_map->getUsb2Port(QStringLiteral("1120000000000002")),
             QStringLiteral("1120000000000002"));
}

void TestUsbPortMap::saveAndReload()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.ini"));
    QVERIFY(m_map->loadConfigFile(kFixture));
    QVERIFY(m_map->saveConfigFile(path));
    // Without this, entries still in memory could hide a save that wrote nothing.
    m_map->clear();
    QVERIFY(m_map->loadConfigFile(path));
    QCOMPARE(m_map->getUsb2Port(QStringLiteral("1120000000000002")),
             QStringLiteral("2000000000000001"));
    QCOMPARE(m_map->getUsb2Port(QStringLiteral("C0A82A0100000000")),
             QStringLiteral("1120000000000002"));
}

void TestUsbPortMap::saveFailureIsReported()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QVERIFY(writeFile(blocker, "x"));
    QVERIFY(m_map->loadConfigFile(kFixture));
    // The parent of the target is a regular file, so no folder can be made there and the write has
    // to fail.
    QVERIFY(!m_map->saveConfigFile(blocker + QStringLiteral("/below/map.ini")));
}

void TestUsbPortMap::oneInstance()
{
    // The texts name the class by its mangled type name, as main() reports them.
    const auto thrown = [](auto &&misuse) {
        // Turns the exception into its text, so that a misuse that throws nothing fails the
        // comparison with a readable marker.
        try {
            misuse();
        } catch (const SingletonException &e) {
            return QString::fromLatin1(e.what());
        }
        return QStringLiteral("<nothing thrown>");
    };
    QCOMPARE(Singleton<UsbPortMap>::instance(), m_map);
    QCOMPARE(thrown([] { UsbPortMap second; }),
             QStringLiteral("Double instanciation of 10UsbPortMap singleton"));
    // The refused second object must not have displaced the registered one.
    QCOMPARE(Singleton<UsbPortMap>::instance(), m_map);
    // Destroying the object frees the singleton's place: access then throws until a new one is
    // built, as again shows below. again is local and is gone before the next init builds its own.
    delete m_map;
    m_map = nullptr;
    QCOMPARE(thrown([] { Singleton<UsbPortMap>::instance(); }),
             QStringLiteral("Try to access to a not initialized 10UsbPortMap singleton"));
    UsbPortMap again;
    QCOMPARE(Singleton<UsbPortMap>::instance(), &again);
}

// The scan thread looks ports up while the dialog reloads and clears: every
// answer is either the mapping or the port itself, never anything else.
void TestUsbPortMap::lookupsDuringReloadSeeWholeMaps()
{
    std::atomic<bool> stop{false};
    // Wrong answers are counted here and checked after the join, since a failing QCOMPARE inside
    // the lambda would merely return from the lambda, not from the test.
    std::atomic<int> wrong{0};
    std::thread scan([&] {
        while (!stop) {
            const QString port = m_map->getUsb2Port(QStringLiteral("1120000000000002"));
            if (port != QLatin1String("1120000000000002") &&
                port != QLatin1String("2000000000000001"))
                ++wrong;
        }
    });
    for (int i = 0; i < 50; ++i) {
        QVERIFY(m_map->loadConfigFile(kFixture));
        m_map->clear();
    }
    // The thread uses m_map, so it must have ended before cleanup deletes the map, and before
    // wrong is read for the final check.
    stop = true;
    scan.join();
    QCOMPARE(wrong.load(), 0);
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestUsbPortMap)
#include "tst_usbportmap.moc"
