/*
 * Checks the lookup tables and small value types used for flashing: states, command types,
 * platforms, meta-type names and parameter data. The table-driven slots take their rows from the
 * matching _data function, and enum values travel as int so that numbers without a name can be
 * tried too. State names are also followed in both directions, from state to text and back. The
 * slots share no state, so their order does not matter.
 */
#include "core/runtime/flashtypes.h"

#include <QDir>
#include <QMetaType>
#include <QTest>

using namespace FlashTypes;

class TestFlashTypes : public QObject
{
    Q_OBJECT

private slots:
    void stateName_data();
    void stateName();
    void stateMap_data();
    void stateMap();
    void stateNamesReadBack();
    void commandTypeName_data();
    void commandTypeName();
    void platformMap();
    void metaTypesRegisteredByName_data();
    void metaTypesRegisteredByName();
    void applyDirectoryName();
    void defaultParameterDataIsInvalid();
};

void TestFlashTypes::stateName_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "dnx_fw";
    QTest::newRow("1") << 1 << "dnx_os";
    QTest::newRow("2") << 2 << "pos";
    QTest::newRow("3") << 3 << "mos";
    QTest::newRow("4") << 4 << "ros";
    QTest::newRow("5") << 5 << "cos";
    QTest::newRow("6") << 6 << "tos";
    // One above the last named state and one below the first: both must give the fixed text.
    QTest::newRow("7-invalid") << 7 << "Invalid state";
    QTest::newRow("minus-1-invalid") << -1 << "Invalid state";
}

void TestFlashTypes::stateName()
{
    QFETCH(int, state);
    QFETCH(QString, name);
    // The cast lets 7 and -1 reach the function, although neither has a state name.
    QCOMPARE(getStateName(static_cast<State>(state)), name);
}

void TestFlashTypes::stateMap_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state"); // -1: not in the map
    // dnx and dnx_fw both give 0, dnx_pos and dnx_os both give 1. These aliases are why the map
    // has nine keys for seven states.
    QTest::newRow("dnx") << "dnx" << 0;
    QTest::newRow("dnx_fw") << "dnx_fw" << 0;
    QTest::newRow("dnx_pos") << "dnx_pos" << 1;
    QTest::newRow("dnx_os") << "dnx_os" << 1;
    QTest::newRow("pos") << "pos" << 2;
    QTest::newRow("mos") << "mos" << 3;
    QTest::newRow("ros") << "ros" << 4;
    QTest::newRow("cos") << "cos" << 5;
    QTest::newRow("tos") << "tos" << 6;
    // The lookup is exact, with no case folding and no trimming, so text in another form has to be
    // normalised before it is looked up.
    QTest::newRow("upper-case") << "DNX_FW" << -1;
    QTest::newRow("leading-blank") << " pos" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestFlashTypes::stateMap()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    const auto &map = getStateMap();
    // With nine rows that must be found, a size of nine shows that the map has no further key
    // without a row. A new key needs a new row and a new size.
    QCOMPARE(map.size(), std::size_t(9));
    const auto it = map.find(text);
    if (state < 0) {
        QVERIFY(it == map.end());
    } else {
        QVERIFY(it != map.end());
        QCOMPARE(int(it->second), state);
    }
}

void TestFlashTypes::stateNamesReadBack()
{
    const auto &names = getStateNameMap();
    QCOMPARE(names.size(), std::size_t(7));
    // Goes from state to name and back: 1 gives dnx_os, and dnx_os gives 1. The aliases dnx and
    // dnx_pos are not among these names. A name absent from the text map makes at() throw.
    for (const auto &[state, name] : names) {
        QCOMPARE(getStateName(state), name);
        QCOMPARE(getStateMap().at(name), state);
    }
}

void TestFlashTypes::commandTypeName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    // The position in this array is the number of the command type: 2 is ADB, 11 is Internal. A
    // new type needs its name at the right place, a higher loop bound, and a higher number in the
    // "12-unknown" row.
    const char *names[] = {"Ifwi",  "Fastboot", "ADB",   "Shell", "Modem", "Device enumeration",
                           "Initial device state", "Popup", "Sleep", "Token", "FLS", "Internal"};
    for (int i = 0; i < 12; ++i)
        QTest::addRow("%d", i) << i << QString::fromLatin1(names[i]);
    QTest::newRow("12-unknown") << 12 << "Unknown";
    QTest::newRow("minus-1-unknown") << -1 << "Unknown";
}

void TestFlashTypes::commandTypeName()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(getCommandTypeName(static_cast<CommandType>(type)), name);
}

void TestFlashTypes::platformMap()
{
    const auto &map = getPlatformMap();
    QCOMPARE(map.size(), std::size_t(3));
    QCOMPARE(map.at(QStringLiteral("windows")), PLATFORM_WINDOWS);
    QCOMPARE(map.at(QStringLiteral("android")), PLATFORM_ANDROID);
    QCOMPARE(map.at(QStringLiteral("samsung")), PLATFORM_SAMSUNG);
    // Keys are lower case and matched exactly, as in the state map.
    QVERIFY(map.find(QStringLiteral("Android")) == map.end());
}

void TestFlashTypes::metaTypesRegisteredByName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("id");
    // The id comes from the C++ type and the text from the row; the slot looks the text up and
    // both must lead to the same type.
    QTest::newRow("FlashStatus") << QByteArray("FlashTypes::FlashStatus") << qMetaTypeId<FlashStatus>();
    QTest::newRow("State") << QByteArray("FlashTypes::State") << qMetaTypeId<State>();
    QTest::newRow("TargetPlatform")
        << QByteArray("FlashTypes::TargetPlatform") << qMetaTypeId<TargetPlatform>();
    QTest::newRow("CommandType") << QByteArray("FlashTypes::CommandType") << qMetaTypeId<CommandType>();
}

// Queued signals name the types by these texts.
void TestFlashTypes::metaTypesRegisteredByName()
{
    QFETCH(QByteArray, name);
    QFETCH(int, id);
    const QMetaType type = QMetaType::fromName(name);
    // fromName gives an invalid type for a text that nobody registered, so that case fails here,
    // before the ids are compared.
    QVERIFY(type.isValid());
    QCOMPARE(type.id(), id);
}

void TestFlashTypes::applyDirectoryName()
{
    QMap<QString, FlashParameterOption> options;
    // One relative and one absolute value, since the directory applies to the first kind only:
    // img/boot.bin under /build becomes /build/img/boot.bin, while /other/x.bin stays as it is.
    options.insert(QString(), {QString(), QStringLiteral("img/boot.bin"), QStringLiteral("boot")});
    options.insert(QStringLiteral("abs"),
                   {QStringLiteral("abs"), QStringLiteral("/other/x.bin"), QStringLiteral("x")});
    const FlashParameterData source(PARAM_FILE, QStringLiteral("image"), QStringLiteral("Image"),
                                    options);
    QVERIFY(source.valid);

    const FlashParameterData applied = source.applyDirectoryName(QStringLiteral("/build"));

    QVERIFY(applied.valid);
    // Apart from the relative path everything must come over unchanged, including the keys under
    // which the options are stored.
    QCOMPARE(applied.id, QStringLiteral("image"));
    QCOMPARE(applied.name, QStringLiteral("Image"));
    QCOMPARE(applied.type, PARAM_FILE);
    QCOMPARE(applied.options.size(), 2);
    QCOMPARE(applied.options.value(QString()).value, QStringLiteral("/build/img/boot.bin"));
    QCOMPARE(applied.options.value(QString()).description, QStringLiteral("boot"));
    QCOMPARE(applied.options.value(QStringLiteral("abs")).value, QStringLiteral("/other/x.bin"));
    QCOMPARE(applied.options.value(QStringLiteral("abs")).id, QStringLiteral("abs"));
    // The source is untouched.
    QCOMPARE(source.options.value(QString()).value, QStringLiteral("img/boot.bin"));
}

void TestFlashTypes::defaultParameterDataIsInvalid()
{
    const FlashParameterData data;
    // valid tells a filled object from a default one; the constructor with arguments, used in
    // applyDirectoryName, sets it.
    QVERIFY(!data.valid);
    QVERIFY(data.id.isEmpty());
    QVERIFY(data.name.isEmpty());
    QVERIFY(data.options.isEmpty());
}

// Nothing here needs a window, so a QCoreApplication is enough and no display is required.
QTEST_GUILESS_MAIN(TestFlashTypes)
#include "tst_flashtypes.moc"
