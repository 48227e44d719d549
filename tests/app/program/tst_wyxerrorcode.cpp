/*
 * Pins the numbers and texts of the exit codes, their printed listing, the command-line help and
 * the build time to literals typed into the tests. The code map is static and therefore shared by
 * the test functions; those that read it refill it first, except the listing test, which empties
 * it to prove that the listing call does the filling. Most help and build-time checks pass
 * explicit values to BrimwellTexts, so their expected texts stay the same from build to build. One
 * further test covers the variant that takes its values from the running build.
 */
#include "app/program/brimwelltexts.h"
#include "app/program/wyxerrorcode.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

// The exit-code table, its listing and the usage text are read by scripts and
// by people; they are compared here word for word.
class TestWyxErrorCode : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by name: a slot ending in _data runs first and supplies the
    // rows, then the slot without the suffix runs once for each row. Renaming one of a pair breaks
    // the link.
    void table_data();
    void table();
    void tableHoldsExactlyTheCodes();
    void unknownCodesHaveNoText_data();
    void unknownCodesHaveNoText();
    void listing();
    void usageText();
    void usageTextOfThisBuild();
    void buildTimeText_data();
    void buildTimeText();
};

// A row states the number twice, as a literal and through the enumerator. Renumbering an
// enumerator therefore fails here even when the map is built from the enumerators and moves along
// with them.
void TestWyxErrorCode::table_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("enumerator");
    QTest::addColumn<QString>("text");
    // The streamed values must follow the order and types of the columns added above. The text is
    // turned into a QString because QFETCH later asks for exactly that type.
    auto row = [](const char *name, int code, int enumerator, const char *text) {
        QTest::newRow(name) << code << enumerator << QString::fromLatin1(text);
    };
    row("NoError", 0, WyxErrorCode::NoError, "No Error");
    // The numbers have gaps on purpose of this table: nothing stands between 7 and 11, 19 and 30,
    // or 38 and 50.
    row("InternalError", 7, WyxErrorCode::InternalError, "Internal Error");
    row("CliInvalidOptions", 11, WyxErrorCode::CliInvalidOptions, "CLI: Invalid Options");
    row("CliMissingArguments", 12, WyxErrorCode::CliMissingArguments, "CLI: Missing Arguments");
    row("CliMissingOptions", 13, WyxErrorCode::CliMissingOptions, "CLI: Missing Options");
    row("CliInvalidFlashFile", 14, WyxErrorCode::CliInvalidFlashFile, "CLI: Invalid Flash File");
    row("CliUpdateFailed", 15, WyxErrorCode::CliUpdateFailed,
        "CLI: Cannot get or install the new version");
    row("CliTimeout", 16, WyxErrorCode::CliTimeout, "CLI: Timeout");
    row("CliMemoryAllocFailure", 17, WyxErrorCode::CliMemoryAllocFailure,
        "CLI: Internal Error, Memory Alloc Failure");
    row("CliInvalidArgument", 18, WyxErrorCode::CliInvalidArgument, "CLI: Invalid Argument");
    row("CliUnzipFailed", 19, WyxErrorCode::CliUnzipFailed, "CLI: Unzip failed");
    row("FlashErrorUnknown", 30, WyxErrorCode::FlashErrorUnknown, "Flash Error: Unknown");
    row("FlashErrorIfwiStartTimeout", 31, WyxErrorCode::FlashErrorIfwiStartTimeout,
        "Flash Error: Timeout to start IFWI flash");
    row("FlashErrorIfwiFailed", 32, WyxErrorCode::FlashErrorIfwiFailed,
        "Flash Error: IFWI flash failed");
    row("FlashErrorAndroidFailed", 33, WyxErrorCode::FlashErrorAndroidFailed,
        "Flash Error: Android (fastboot or adb command) flash failed");
    row("FlashErrorInvalidDeviceState", 34, WyxErrorCode::FlashErrorInvalidDeviceState,
        "Flash Error: Invalid device state");
    row("FlashErrorPosEnumerationTimeout", 35, WyxErrorCode::FlashErrorPosEnumerationTimeout,
        "Flash Error: Timeout to enumerate device in POS");
    // Unlike its neighbours from 30 to 38, this text has no "Flash Error:" prefix, so a script
    // cannot recognise the group by prefix alone.
    row("FlashCancelled", 36, WyxErrorCode::FlashCancelled, "Flash Cancelled");
    row("FlashErrorTokenFailed", 37, WyxErrorCode::FlashErrorTokenFailed,
        "Flash Error: Failed to provision a token");
    row("FlashErrorFlsFailed", 38, WyxErrorCode::FlashErrorFlsFailed,
        "Flash Error: Failed to flash FLS file");
    row("StatusServerInitFailed", 50, WyxErrorCode::StatusServerInitFailed,
        "Status server Error: Server initialisation failed");
    row("StatusServerNoClient", 51, WyxErrorCode::StatusServerNoClient,
        "Status server Error: No client connected");
}

void TestWyxErrorCode::table()
{
    QFETCH(int, code);
    QFETCH(int, enumerator);
    QFETCH(QString, text);
    // Runs again for each row, so the map is refilled over its own earlier content many times in
    // one run.
    WyxErrorCode::initMapStr();
    // Compares the enumerator with the literal and leaves the map out of it; a failure here means
    // the number itself moved.
    QCOMPARE(enumerator, code);
    // A code without an entry yields an empty string from value(), which differs from the expected
    // text because no row expects an empty one.
    QCOMPARE(WyxErrorCode::error_str_map.value(code), text);
}

void TestWyxErrorCode::tableHoldsExactlyTheCodes()
{
    // Plants a foreign key, so the test fails if initMapStr() merely inserts its entries and keeps
    // what was there before.
    WyxErrorCode::error_str_map.insert(99, QStringLiteral("left over"));
    WyxErrorCode::initMapStr();
    // The second call works on a map that is already full and has to leave the same keys behind.
    WyxErrorCode::initMapStr();
    // The list is compared in order as well as in content, so keys() must return the 22 codes
    // ascending. A new exit code needs an entry here, a row in table_data() and a line in
    // listing().
    const QList<int> codes = {0,  7,  11, 12, 13, 14, 15, 16, 17, 18, 19,
                              30, 31, 32, 33, 34, 35, 36, 37, 38, 50, 51};
    QCOMPARE(WyxErrorCode::error_str_map.keys(), codes);
}

void TestWyxErrorCode::unknownCodesHaveNoText_data()
{
    QTest::addColumn<int>("code");
    // The three numbers probe different places: below the first code, in the gap after 7, and
    // above the last code, 51.
    QTest::newRow("negative") << -1;
    QTest::newRow("gap") << 8;
    // The repository client's tests expect 60 as the error for a download status that has no
    // number of its own; this map has no text for it.
    QTest::newRow("repository-own") << 60;
}

void TestWyxErrorCode::unknownCodesHaveNoText()
{
    QFETCH(int, code);
    WyxErrorCode::initMapStr();
    // Qt treats a null and an empty QString as equal, so this line alone cannot tell a missing key
    // from a key with an empty text.
    QCOMPARE(WyxErrorCode::error_str_map.value(code), QString());
    // The fallback is returned only when the key is absent, which settles the question the
    // previous check leaves open.
    QCOMPARE(WyxErrorCode::error_str_map.value(code, QStringLiteral("Invalid error code")),
             QStringLiteral("Invalid error code"));
}

void TestWyxErrorCode::listing()
{
    // Needs no preparation: it fills the map itself.
    WyxErrorCode::error_str_map.clear();
    // An entry is a tab, the code padded to two digits, " : ", the text, and a space before the
    // newline. Code 7 thus becomes "\t07 : Internal Error \n"; scripts that split lines see the
    // trailing space too.
    const QString expected = QStringLiteral(
        "Error codes:\n"
        "\t00 : No Error \n"
        "\t07 : Internal Error \n"
        "\t11 : CLI: Invalid Options \n"
        "\t12 : CLI: Missing Arguments \n"
        "\t13 : CLI: Missing Options \n"
        "\t14 : CLI: Invalid Flash File \n"
        "\t15 : CLI: Cannot get or install the new version \n"
        "\t16 : CLI: Timeout \n"
        "\t17 : CLI: Internal Error, Memory Alloc Failure \n"
        "\t18 : CLI: Invalid Argument \n"
        "\t19 : CLI: Unzip failed \n"
        "\t30 : Flash Error: Unknown \n"
        "\t31 : Flash Error: Timeout to start IFWI flash \n"
        "\t32 : Flash Error: IFWI flash failed \n"
        "\t33 : Flash Error: Android (fastboot or adb command) flash failed \n"
        "\t34 : Flash Error: Invalid device state \n"
        "\t35 : Flash Error: Timeout to enumerate device in POS \n"
        "\t36 : Flash Cancelled \n"
        "\t37 : Flash Error: Failed to provision a token \n"
        "\t38 : Flash Error: Failed to flash FLS file \n"
        "\t50 : Status server Error: Server initialisation failed \n"
        "\t51 : Status server Error: No client connected \n");
    QCOMPARE(WyxErrorCode::getAllErrorCodeStr(), expected);
    // The map was empty before the call, so its 22 entries show that producing the listing leaves
    // the map filled for later readers.
    QCOMPARE(WyxErrorCode::error_str_map.size(), 22);
}

void TestWyxErrorCode::usageText()
{
    // The markers: version, build time, the INFO level and the TRACE level.
    const QString format = QStringLiteral(
        "Brimwell V %1 External (build on %2)\n"
        "\n"
        "Usage of the UI tool: \n"
        "      brimwell [option]\n"
        "Options:\n"
        "  -h\n"
        "  --help\n"
        "\tDisplay this information\n"
        "  --version\n"
        "\tDisplay the Brimwell version\n"
        "\n"
        "\n"
        "Usage of the CLI tool: \n"
        "      brimwellcli [options]\n"
        "\n"
        "General options:\n"
        "  -h\n"
        "  --help\n"
        "\tDisplay the CLI information\n"
        "  --version\n"
        "\tDisplay the Brimwell version\n"
        "  -l <level>\n"
        "  --log-level\n"
        "\tSet log level, [0-%4]\n"
        "\t0: no log, %3: including dravo log, %4: including all debug info\n"
        "  --timeout <timeout_value>\n"
        "\tSet the timeout value in minutes for CLI, if not specified the default value\n"
        "\tis 30min.\n"
        "\tAfter <timeout_value> minutes elapsed, all ongoing flashes are stopped and \n"
        "\tthe tool exits with code 16\n"
        "\tIf <timeout_value> <= 0, the timeout is deactivated\n"
        "  --non-interactive\n"
        "\tPrevent Brimwell to prompt user\n"
        "Flash options:\n"
        "  -f <file>\n"
        "  --flash-file <file>\n"
        "\tFlash phone by .zip/.tgz/.xml/.json file\n"
        "  -x <file>\n"
        "  --flash-filename <file>\n"
        "\t(Optional)specify the flash file in archive, default is flash.json\n"
        "  -c <configuration-id>\n"
        "  --configuration <configuration-id>\n"
        "\t(Optional)specify the flash configuration ID to be selected in the flash file\n"
        "  --enable-group <group-id>\n"
        "\t(Optional)Activate the flash group ID (Group of commands are only supported in Json flash file)\n"
        "  --disable-group <group-id>\n"
        "\t(Optional)Deactivate the flash group ID (Group of commands are only supported in Json flash file)\n"
        "  --soc-sn <serial>\n"
        "\tSoc serial number for flashing specific SOC devices (blankphone only)\n"
        "  --os-sn <serial>\n"
        "\tOS serial number for flashing specific Android devices\n"
        "  --adb <path> \n"
        "\tSet adb.exe file path\n"
        "  --fastboot <path> \n"
        "\tSet fastboot.exe file path\n"
        "  --always-unzip \n"
        "\tAlways extract archives\n"
        "  --clean-emmc --fw-dnx <fw_dnx> --fw-image <fw_image>\n"
        "\tClean the eMMC of the specified soc device in --soc-sn (Dravo wipe out ifwi\n"
        "\toption)\n"
        "  --fru-value <hex_value>\n"
        "\tSet the FRU hexadecimal value (mandatory for FRU flash files)\n"
        "  --reboot <value>\n"
        "\tSet the reboot behavior before starting the flash procedure (blankphone only):\n"
        "\t\t 1 : reboot command is executed only if a device is connected, the reboot command is selected using the device state\n"
        "\t\t 0 : no reboot: even if a device is connected, the reboot cmd is not \n"
        "\t\t\texecuted\n"
        "\n"
        "Board status server options:\n"
        "  --status-server [<server-address>]\n"
        "\tStarts the board status server\n"
        "\tIf <server-address> is not provided, the server will listen on all active IPv4 interfaces\n"
        "  --status-server-port <server-port>\n"
        "\tSet the server port\n"
        "\tIf this option is not provided, the server will use the default port 54321\n"
        "\t*** WARNING: Port numbers up to 1024 require elevated privileges. Use port number between 1025 and 65535 to prevent it. ***\n"
        "  --wait-client-timeout <value>\n"
        "\tOptional, when used the tool will wait for a client during <value> ms to be connected to the status server.\n"
        "\tIf the timeout is reached without client connection, an error is raised and the tool exits.\n"
        "  --status-server-max-clients <clients-number>\n"
        "\tSet the number of allowed clients\n"
        "\tIf this option is not provided, the server will use the default value 1\n"
        "\n"
        "Single-action options:\n"
        "*** The options in this section immediately exit. You have to use them one by one without any other options. ***\n"
        "*** It must *NOT* be used with flash commands otherwise they will be ignored. ***\n"
        "  --enable-ethernet <value>\n"
        "\tEnable ethernet device support if <value>=1 or disable it if <value>=0\n"
        "\tThis setting is persistent.\n"
        "  --set-ethernet-ip <value>\n"
        "\tSet the ethernet ip used during the ethernet device scan to <value>\n"
        "\tThis setting is persistent.\n"
        "  --purge-cache <age>\n"
        "\tDelete all downloaded flash files not used in the last <age> days.\n"
        "\t  -If <age> is positive, only the archive files and their extracted folder will be deleted if\n"
        "\t   any xml flash files have been accessed since the requested age\n"
        "\t  -If <age> is zero, the whole download directory will be cleaned including any non-downloaded files\n"
        "\t  -If <age> is negative, an invalid argument error will be raised\n"
        "  --get-error-code <value>\n"
        "\tReturn the error code description\n");
    // Works on a copy, since replace() changes the string in place, and swaps every occurrence: %4
    // stands in the text twice. A later replace() also scans values already inserted, which does
    // no harm here because neither the version nor the time contains a percent sign.
    const QString expected = QString(format)
                                 .replace(QLatin1String("%1"), QLatin1String("5.2.3.0"))
                                 .replace(QLatin1String("%2"),
                                          QLatin1String("Wednesday March 04th 2015, 15:15:36 UTC"))
                                 .replace(QLatin1String("%3"), QLatin1String("3"))
                                 .replace(QLatin1String("%4"), QLatin1String("5"));
    // Version and time are handed in, so the comparison does not depend on when or from what the
    // program was built.
    const QString text = BrimwellTexts::usageText(
        QStringLiteral("5.2.3.0"), QStringLiteral("Wednesday March 04th 2015, 15:15:36 UTC"));
    QCOMPARE(text, expected);
    // After the full comparison, these checks guard the literal itself: a line dropped from both
    // the program and the expected text would still compare equal, but would change the count of
    // 100.
    QCOMPARE(text.count(QLatin1Char('\n')), 100);
    QVERIFY(text.endsWith(QLatin1String("\tReturn the error code description\n")));
    // Spells out the two log-level lines with 3 and 5 already filled in, so they are checked
    // without going through the marker replacement above.
    QVERIFY(text.contains(QLatin1String(
        "\tSet log level, [0-5]\n\t0: no log, 3: including dravo log, 5: including all debug info\n")));
}

// Covers the call without arguments, which has to supply the version and its own build time. Only
// the beginning is compared, because the remaining text is already covered by usageText().
void TestWyxErrorCode::usageTextOfThisBuild()
{
    const QString text = BrimwellTexts::usageText();
    // The version is a literal here, so raising the program's version means changing this line;
    // the time is asked from the program, as it differs between builds.
    QVERIFY(text.startsWith(QStringLiteral("Brimwell V 5.2.3.0 External (build on %1)\n\n")
                                .arg(BrimwellTexts::buildTimeText())));
    // A marker inside a value is not expanded a second time.
    QVERIFY(BrimwellTexts::usageText(QStringLiteral("9.%4"), QStringLiteral("x"))
                .startsWith(QLatin1String("Brimwell V 9.%4 External (build on x)\n")));
    // Seconds since the epoch do not depend on a time zone, so this compares the moment itself.
    // The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(BrimwellTexts::buildTime().toSecsSinceEpoch(),
             qint64(BrimwellTexts::buildTimestamp()));
    QVERIFY(BrimwellTexts::buildTime().isValid());
}

// The day rows are chosen for the ordinal ending: 1, 2 and 3 take st, nd and rd, while 11, 12 and
// 13 take th although they end in the same digits. From 21 to 23 the short endings return, and 31
// takes st again.
void TestWyxErrorCode::buildTimeText_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("text");
    const QTimeZone utc = QTimeZone::utc();
    // Minute 5 and second 9 are fixed single digits, so every row built here also checks the zero
    // padding, as in 00:05:09.
    auto day = [&](int d, int hour = 0) { return QDateTime(QDate(2024, 3, d), QTime(hour, 5, 9), utc); };
    // 1425482136 is 54936 seconds past midnight UTC on 4 March 2015, which is 15 hours, 15 minutes
    // and 36 seconds. It is the time shown in the expected help text as well.
    QTest::newRow("example") << QDateTime::fromSecsSinceEpoch(1425482136, utc)
                             << "Wednesday March 04th 2015, 15:15:36 UTC";
    QTest::newRow("1st") << day(1) << "Friday March 01st 2024, 00:05:09 UTC";
    QTest::newRow("2nd") << day(2) << "Saturday March 02nd 2024, 00:05:09 UTC";
    QTest::newRow("3rd") << day(3) << "Sunday March 03rd 2024, 00:05:09 UTC";
    QTest::newRow("11th") << day(11) << "Monday March 11th 2024, 00:05:09 UTC";
    QTest::newRow("12th") << day(12) << "Tuesday March 12th 2024, 00:05:09 UTC";
    QTest::newRow("13th") << day(13) << "Wednesday March 13th 2024, 00:05:09 UTC";
    // The only day row with another hour: 23 shows that the clock counts to 24 and has no morning
    // or afternoon mark.
    QTest::newRow("21st") << day(21, 23) << "Thursday March 21st 2024, 23:05:09 UTC";
    QTest::newRow("22nd") << day(22) << "Friday March 22nd 2024, 00:05:09 UTC";
    QTest::newRow("23rd") << day(23) << "Saturday March 23rd 2024, 00:05:09 UTC";
    QTest::newRow("31st") << day(31) << "Sunday March 31st 2024, 00:05:09 UTC";
    // Another zone is shown in UTC: 01:30 at +02:00 is 23:30 of the day before.
    QTest::newRow("offset") << QDateTime(QDate(2024, 1, 1), QTime(1, 30), QTimeZone(7200))
                            << "Sunday December 31st 2023, 23:30:00 UTC";
}

void TestWyxErrorCode::buildTimeText()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, text);
    // The expected weekday and month names are English literals, so the result must not follow the
    // language of the machine running the test.
    QCOMPARE(BrimwellTexts::formatBuildTime(moment), text);
}

// Creates a main() with a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWyxErrorCode)
#include "tst_wyxerrorcode.moc"
