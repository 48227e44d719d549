// The SPID database (format, look-ups, failure messages, the embedded file) and a
// device's SPID as the device manager reads it over adb.
#include "core/engine/qdevicemanager.h"
#include "core/engine/spiddatabase.h"
#include "core/engine/xqueryspid.h"
#include "core/runtime/fmconst.h"
#include "resources/resourcepaths.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/logcapture.h"

#include <QFile>
#include <QTest>

namespace {

// Joins adjacent string literals at compile time, so BRIMWELL_SOURCE_DIR must itself expand to a
// string literal. An empty name yields the spid folder, which the folder row of loadFailures uses.
QString fixture(const char *name)
{
    return QStringLiteral(BRIMWELL_SOURCE_DIR "/tests/core/engine/data/spid/") +
           QLatin1String(name);
}

// Sets the ids and leaves the names as constructed. A look-up writes the names into the same
// object; a name it leaves alone still matches the "" in the data tables, because a null QString
// compares equal to an empty one.
Spid idsOf(const QString &vendor, const QString &family, const QString &line,
           const QString &hardware)
{
    Spid spid;
    spid.vendor_id = vendor;
    spid.platform_family_id = family;
    spid.product_line_id = line;
    spid.hardware_id = hardware;
    return spid;
}

// The names columns are written in this order and deviceSpid pairs names with ids by position, so
// this list and idsList must change together.
QStringList namesOf(const Spid &spid)
{
    return {spid.vendor, spid.platform_family, spid.product_line, spid.hardware};
}

QStringList idsList(const Spid &spid)
{
    return {spid.vendor_id, spid.platform_family_id, spid.product_line_id, spid.hardware_id};
}

} // namespace

class TestSpid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void embeddedDatabase();
    void lookups_data();
    void lookups();
    void laterVendorReplacesEarlier();
    void loadFailures_data();
    void loadFailures();
    void failedLoadKeepsPrevious();
    void idText_data();
    void idText();
    void deviceSpid_data();
    void deviceSpid();

private:
    FakePhones m_world;
};

// Points the adb tool at the fake program, so that the manager's shell calls land in m_world,
// where they can be answered and counted. A failure here makes QtTest skip the test functions.
void TestSpid::initTestCase()
{
    QVERIFY(m_world.isValid());
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
}

// QtTest runs this after each data row as well as after plain tests. deviceSpid adds the same
// serial in each row and expects an exact number of adb calls, so a leftover phone, answer or call
// would upset the next row.
void TestSpid::cleanup()
{
    m_world.clearFaults(QString());
    m_world.clearCalls();
    for (const QString &serial : m_world.phones())
        m_world.removePhone(serial);
}

void TestSpid::embeddedDatabase()
{
    // Linked in as a resource of a static library: there without any set-up call.
    QVERIFY(QFile::exists(ResourcePaths::spidDatabase()));
    XQuerySpid query;
    LogCapture log;
    QVERIFY(query.setDatabaseFile(ResourcePaths::spidDatabase()));
    QVERIFY(log.matching(LOGLEVEL::WARNING, QString()).isEmpty());
    Spid spid = idsOf("0x0001", "0x0000", "0x0010", "0x0002");
    QVERIFY(query.getSpid(spid));
    QCOMPARE(namesOf(spid),
             (QStringList{"Larkspur Mobile", "Corvid", "Larkspur L5", "Larkspur L5 PVT"}));
}

// found is true where all four ids resolve. On a miss the names resolved so far stay filled and
// the rest stay empty: 0x00A1, 0x0001, 0x0099 gives Quillfeather Devices and Sparrow, then two
// blanks, and the result is false.
void TestSpid::lookups_data()
{
    QTest::addColumn<Spid>("ids");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("all-four") << idsOf("0x00A1", "0x0001", "0x0010", "0x1A2B") << true
                              << QStringList{"Quillfeather Devices", "Sparrow", "Sparrow Phone",
                                             "Sparrow Phone PR1"};
    QTest::newRow("family-below-other-element")
        << idsOf("0x00A1", "0x0002", "0x0020", "0x0001") << true
        << QStringList{"Quillfeather Devices", "Wren", "Wren Phone", "Wren Phone DVT"};
    QTest::newRow("unknown-product-line") << idsOf("0x00A1", "0x0001", "0x0099", "0x0000") << false
                                          << QStringList{"Quillfeather Devices", "Sparrow", "", ""};
    QTest::newRow("unknown-hardware")
        << idsOf("0x00A1", "0x0001", "0x0011", "0x1A2B") << false
        << QStringList{"Quillfeather Devices", "Sparrow", "Sparrow Tablet", ""};
    QTest::newRow("stray-hardware-never-read")
        << idsOf("0x00A1", "0x0001", "0x0010", "0x0BAD") << false
        << QStringList{"Quillfeather Devices", "Sparrow", "Sparrow Phone", ""};
    // Ids are compared as text, case included, so 0x00a1 misses although 0x00A1 is in the file.
    // Ids read from a device must therefore be in upper case, which spidIdFromText sees to.
    QTest::newRow("ids-are-exact-text")
        << idsOf("0x00a1", "0x0001", "0x0010", "0x0000") << false << QStringList{"", "", "", ""};
    QTest::newRow("not-read") << idsOf("N/A", "N/A", "N/A", "N/A") << false
                              << QStringList{"", "", "", ""};
}

void TestSpid::lookups()
{
    QFETCH(Spid, ids);
    QFETCH(bool, found);
    QFETCH(QStringList, names);
    XQuerySpid query;
    // getSpid writes names into its argument, so the look-up without a database works on a copy
    // and ids reaches the real look-up unchanged.
    Spid untouched = ids;
    QVERIFY(!query.getSpid(untouched)); // no database yet
    QCOMPARE(namesOf(untouched), (QStringList{"", "", "", ""}));

    QVERIFY(query.setDatabaseFile(fixture("one_vendor.xml")));
    QCOMPARE(query.getSpid(ids), found);
    QCOMPARE(namesOf(ids), names);
}

// A later vendor with the same id takes the place of the earlier one as a whole; the two are not
// merged. Family 0x0001 goes with the old vendor and 0x0002 comes with the new one.
void TestSpid::laterVendorReplacesEarlier()
{
    SpidDatabase database;
    QVERIFY(database.loadDatabase(fixture("duplicate_vendor.xml")));
    const SpidNode *vendor = database.getChild(QStringLiteral("0x00A1"));
    QVERIFY(vendor);
    QCOMPARE(vendor->getName(), QStringLiteral("New Name"));
    QVERIFY(!vendor->hasChild(QStringLiteral("0x0001")));
    QVERIFY(vendor->hasChild(QStringLiteral("0x0002")));
}

// A path that gives no readable file fails without a warning. A file with bad content fails with a
// warning that names the level at fault: root, vendor, platform, product or hardware.
void TestSpid::loadFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("warning"); // empty: none

    QTest::newRow("missing") << fixture("no_such_file.xml") << "";
    QTest::newRow("folder") << fixture("") << "";
    QTest::newRow("not-well-formed")
        << fixture("not_well_formed.xml") << "Fail to load SPID database : ";
    QTest::newRow("wrong-root") << fixture("wrong_root.xml")
                                << "Fail to load SPID database : Invalid file format";
    QTest::newRow("vendor-without-id")
        << fixture("vendor_without_id.xml") << "Fail to load SPID database : Invalid vendor format";
    QTest::newRow("platform-without-name")
        << fixture("platform_without_name.xml")
        << "Fail to load SPID database : Invalid platform format";
    QTest::newRow("product-without-id") << fixture("product_without_id.xml")
                                        << "Fail to load SPID database : Invalid product format";
    QTest::newRow("third-hardware-without-name")
        << fixture("third_hardware_without_name.xml")
        << "Fail to load SPID database : Invalid hardware format";
}

void TestSpid::loadFailures()
{
    QFETCH(QString, file);
    QFETCH(QString, warning);
    SpidDatabase database;
    LogCapture log;
    QVERIFY(!database.loadDatabase(file));
    const QStringList warnings = log.matching(LOGLEVEL::WARNING, QString());
    if (warning.isEmpty()) {
        QVERIFY(warnings.isEmpty());
        return;
    }
    QCOMPARE(warnings.size(), 1);
    // currentDataTag returns a char pointer; the QByteArray makes this a comparison of text, not
    // of addresses. Start and end are checked apart because the wording between them is the
    // parser's.
    if (QTest::currentDataTag() == QByteArray("not-well-formed")) {
        // The parser's own message, then "(line,column)".
        QVERIFY2(warnings.first().startsWith(LogCapture::line(LOGLEVEL::WARNING, warning)),
                 qPrintable(warnings.first()));
        QVERIFY2(warnings.first().endsWith(QStringLiteral(" (4,16)")),
                 qPrintable(warnings.first()));
    } else {
        QCOMPARE(warnings.first(), LogCapture::line(LOGLEVEL::WARNING, warning));
    }
}

// A load that fails must leave the earlier database in use, whether the file is faulty or absent.
// The faulty one breaks at hardware level, below a vendor, family and product line, so entries
// read before the error would leak in if they went straight into the live database.
void TestSpid::failedLoadKeepsPrevious()
{
    XQuerySpid query;
    QVERIFY(query.setDatabaseFile(fixture("one_vendor.xml")));
    QVERIFY(!query.setDatabaseFile(fixture("third_hardware_without_name.xml")));
    QVERIFY(!query.setDatabaseFile(fixture("no_such_file.xml")));
    Spid spid = idsOf("0x00A1", "0x0001", "0x0010", "0x0000");
    QVERIFY(query.getSpid(spid));
    QCOMPARE(spid.hardware, QStringLiteral("Sparrow Phone PR0"));
    // Nothing of the broken file got in.
    Spid broken = idsOf("0x0001", "0x0001", "0x0001", "0x0001");
    QVERIFY(!query.getSpid(broken));
}

// The text is trimmed, put in upper case and given the prefix 0x, which itself stays in lower
// case: 1a2b with blanks around it and a CRLF gives 0x1A2B.
void TestSpid::idText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id"); // empty: no id
    QTest::newRow("zeros") << "0000\n"
                           << "0x0000";
    QTest::newRow("lower-case") << "1a2b"
                                << "0x1A2B";
    QTest::newRow("crlf-and-blanks") << "  1a2b\r\n"
                                     << "0x1A2B";
    // A prefix already in the text is not recognised: 0x1a2b becomes 0X1A2B and then gets 0x in
    // front.
    QTest::newRow("prefix-twice") << "0x1a2b\n"
                                  << "0x0X1A2B";
    QTest::newRow("two-words") << "1a 2b\n"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    // An error message has blanks between its words, and the two-words row shows that an inner
    // blank is enough to refuse a text.
    QTest::newRow("adb-error") << "cat: /sys/spid/vendor_id: No such file or directory\n"
                               << "";
}

void TestSpid::idText()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    const std::optional<QString> read = QDeviceManager::spidIdFromText(text);
    QCOMPARE(read.value_or(QString()), id);
}

// Vendor and hardware names can fall back to the scan's texts, while family and product line stay
// empty. adbRuns is 4 in the mos rows, as each id is read even when the ones before it failed, and
// 0 in pos, where adb is not asked.
void TestSpid::deviceSpid_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("files"); // what the four /sys/spid files hold
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("adbRuns");

    const QStringList none{"N/A", "N/A", "N/A", "N/A"};
    QTest::newRow("mos-known") << "mos" << QStringList{"00a1\n", "0001\n", "0010\n", "1a2b\n"}
                               << QStringList{"0x00A1", "0x0001", "0x0010", "0x1A2B"}
                               << QStringList{"Quillfeather Devices", "Sparrow", "Sparrow Phone",
                                              "Sparrow Phone PR1"}
                               << 4;
    // The names after the first miss fall back to the scan's descriptor texts.
    QTest::newRow("mos-unknown-line")
        << "mos" << QStringList{"00a1", "0001", "0077", "0000"}
        << QStringList{"0x00A1", "0x0001", "0x0077", "0x0000"}
        << QStringList{"Quillfeather Devices", "Sparrow", "", "Scanned Product"} << 4;
    QTest::newRow("mos-unreadable")
        << "mos" << QStringList{"", "", "", ""} << none
        << QStringList{"Scanned Vendor", "", "", "Scanned Product"} << 4;
    QTest::newRow("pos") << "pos" << QStringList() << none
                         << QStringList{"Scanned Vendor", "", "", "Scanned Product"} << 0;
}

void TestSpid::deviceSpid()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, files);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, names);
    QFETCH(int, adbRuns);

    const QString serial = QStringLiteral("R1234567");
    QVERIFY(m_world.addPhone(serial, mode));
    // The order must match the files and ids columns, as the loop below pairs path and content by
    // index.
    const char *paths[] = {"/sys/spid/vendor_id", "/sys/spid/platform_family_id",
                           "/sys/spid/product_line_id", "/sys/spid/hardware_id"};
    for (int i = 0; i < files.size(); ++i) {
        const QString command = QStringLiteral("shell cat ") + QLatin1String(paths[i]);
        // An empty entry is played as a cat that reports an error and yields no text, not as an
        // empty but successful read. The pos row has no entries, so it sets up no answers.
        if (files.at(i).isEmpty())
            m_world.addFault(serial,
                             FakePhones::Fault::answer(command, QString(),
                                                       QStringLiteral("cat: no such file\n"), 1));
        else
            m_world.addFault(serial, FakePhones::Fault::answer(command, files.at(i)));
    }

    QDeviceManager manager(PlugNotifier::Backend::Null);
    QVERIFY(manager.setSpidDatabaseFile(fixture("one_vendor.xml")));
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.state = mode == QLatin1String("mos") ? FlashTypes::MOS : FlashTypes::POS;
    prop.port = FakeUsbPhones::portOf(QStringLiteral("1-2"));
    prop.vendorName = QStringLiteral("Scanned Vendor");
    prop.productName = QStringLiteral("Scanned Product");
    const auto device = FlashDevicePtr::create(&manager, prop, 0);
    device->setConnected(true);

    LogCapture log;
    manager.updateDeviceSpid(device);
    const Spid spid = device->getSpid();
    QCOMPARE(idsList(spid), ids);
    QCOMPARE(namesOf(spid), names);
    QCOMPARE(m_world.calls(QStringLiteral("adb")).size(), adbRuns);
    // The pos row records no adb call, so first() would have nothing to return there.
    if (adbRuns > 0)
        QCOMPARE(m_world.calls(QStringLiteral("adb")).first().args,
                 (QStringList{"-s", serial, "shell", "cat", "/sys/spid/vendor_id"}));
    // A single arg call fills all nine markers in one pass, so a percent sign inside a value is
    // not taken for a marker. Names go to %2 to %5 and ids to %6 to %9, which makes the first pair
    // vendor=Quillfeather Devices (0x00A1) in the mos-known row.
    const QString trace =
        QStringLiteral("Port 1/2: SPID device %1 \t vendor=%2 (%6) \t platform_family=%3 (%7) \t "
                       "product_line=%4 (%8) \t hardware=%5 (%9)")
            .arg(serial, names.at(0), names.at(1), names.at(2), names.at(3), ids.at(0), ids.at(1),
                 ids.at(2), ids.at(3));
    QCOMPARE(log.matching(LOGLEVEL::TRACE, QStringLiteral("SPID device")),
             QStringList{LogCapture::line(LOGLEVEL::TRACE, trace)});
}

QTEST_GUILESS_MAIN(TestSpid)
#include "tst_spid.moc"
