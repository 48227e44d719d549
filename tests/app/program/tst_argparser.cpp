// The console command line: the long-option table as an interface, the values
// each option stores (with getopt_long's "=" binding and the hand-coded
// next-argument rules of --auth and --status-server), the options that act at
// once and end the run, the checks after the last option, and the program
// entry's own "-l" switches and text requests.
#include "app/program/argparser.h"
#include "app/program/brimwell.h"
#include "app/program/programentry.h"
#include "app/settings/toolconst.h"
#include "app/program/wyxerrorcode.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "tests/support/logcapture.h"
#include "tests/fakes/fakephones.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A writable argument vector, as getopt_long wants one.
class Argv
{
public:
    // Owns the argument bytes and a pointer array into them, so the pointers are valid only as
    // long as this object lives. The storage is filled completely before the first pointer is
    // taken, so growth of the vector never comes between data() and the use of its result.
    explicit Argv(const QStringList &arguments)
    {
        // getopt_long starts scanning at index 1, so the program name has to fill slot 0. Without
        // it the first real argument would be skipped.
        m_storage.push_back(QByteArray("brimwellcli"));
        for (const QString &a : arguments)
            m_storage.push_back(a.toLocal8Bit());
        // The loop variable must be a reference: data() then detaches the stored array itself and
        // returns its writable buffer. With a copy the pointer would refer to a temporary that
        // dies at the end of the pass.
        for (QByteArray &b : m_storage)
            m_pointers.push_back(b.data());
        // C programs expect argv[argc] to be null. argc() counts m_storage, so this extra entry is
        // not counted.
        m_pointers.push_back(nullptr);
    }
    int argc() const { return int(m_storage.size()); }
    char **argv() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};

// Turns Options into a map from field name to value, so a data row can name just the fields it
// cares about and parse() can look them up by key. The casts fix the type each variant holds, and
// a new field has to be added here before a row can check it.
QVariantMap describe(const ArgParser::Options &o)
{
    // Copied entry by entry into a QVariantMap, so a row can give the expected groups as a nested
    // map and compare both with one QCOMPARE.
    QVariantMap groups;
    for (auto it = o.groups.cbegin(); it != o.groups.cend(); ++it)
        groups.insert(it.key(), it.value());
    // fruMode is derived, not stored: a null fruValue means the option was not given, while an
    // empty but non-null one means it was given as "". QString compares null and empty as equal,
    // so fruValue alone could not tell the two cases apart.
    return {
        {"flashFile", o.flashFile},
        {"flashFileName", o.flashFileName},
        {"osSerial", o.osSerial},
        {"socSerial", o.socSerial},
        {"reboot", o.reboot},
        {"configuration", o.configuration},
        {"fruValue", o.fruValue},
        {"fruMode", !o.fruValue.isNull()},
        {"timeout", o.timeout},
        {"groups", groups},
        {"user", o.user},
        {"password", o.password},
        {"uri", o.uri},
        {"artifact", bool(o.artifact)},
        {"auth", bool(o.auth)},
        {"search", bool(o.search)},
        {"downloadOnly", bool(o.downloadOnly)},
        {"interactive", bool(o.interactive)},
        {"alwaysUnzip", bool(o.alwaysUnzip)},
        {"statusServer", bool(o.statusServer)},
        {"statusServerAddress", o.statusServerAddress.toString()},
        {"statusServerPort", int(o.statusServerPort)},
        {"statusServerMaxClients", int(o.statusServerMaxClients)},
        {"waitClientTimeout", o.waitClientTimeout},
        {"startDownloadTimeout", o.startDownloadTimeout},
        {"downloadStuckTimeout", o.downloadStuckTimeout},
        {"properties", o.properties},
        {"buildInfoOutput", o.buildInfoOutput},
        {"debugLog", bool(o.debugLog)},
    };
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds each one the rows of its _data
// partner. The parser writes process-wide state (FMConst, ToolConst, the message handler), and
// init() resets just the log and its level, so a test that depends on some other global must set
// it up itself.
class TestArgParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void optionTable();
    void parse_data();
    void parse();
    void startValues();
    void passwordsAreNotLogged();
    void unknownOptionsWarnWithoutTheirValue();
    void toolPaths();
    void logLevelOption_data();
    void logLevelOption();
    void settingsEndTheRun();
    void refusedEthernetRanges_data();
    void refusedEthernetRanges();
    void optionsBeforeAFailureStayDone();
    void purgeCache();
    void soloDownloaderFollowsSocSerial();
    void isValid();

    void entryLogLevelSwitches_data();
    void entryLogLevelSwitches();
    void textRequests_data();
    void textRequests();

private:
    // Runs the parser once on the given arguments and returns its result code; the parsed values
    // come back through options.
    int run(const QStringList &arguments, ArgParser::Options &options);

    QTemporaryDir m_dir;
    // Shared by the whole run: created in initTestCase() and emptied by init(), so the line counts
    // in a test refer to that test or data row alone.
    std::unique_ptr<LogCapture> m_log;
};

// Prepares the two files the rows refer to: flash.json, which -f accepts, and notes.txt, which
// exists but is refused as a flash file. A failed check here makes Qt Test skip the test
// functions, so none of them runs without its files.
void TestArgParser::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    m_log = std::make_unique<LogCapture>();
    QFile json(m_dir.filePath(QStringLiteral("flash.json")));
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write("{\"flash\": {\"version\": \"2.1\"}}");
    // Closing flushes the content to disk; the parser opens the file by path and would otherwise
    // possibly find it empty.
    json.close();
    QFile text(m_dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a flash file");
    text.close();
}

// Runs before each data row as well as before each plain test. The level must go back to INFO
// because some tests change it, and the refused rows of logLevelOption() expect to find 3, the
// number of INFO, untouched.
void TestArgParser::init()
{
    m_log->clear();
    MessageHandler::instance()->setLogLevel(LOGLEVEL::INFO);
}

// Replaces %T by the temporary directory and calls the parser. Tests call this several times in
// one process although getopt keeps its scan position in globals, so they also depend on
// generateTask() beginning a new scan on every call.
int TestArgParser::run(const QStringList &arguments, ArgParser::Options &options)
{
    QStringList expanded;
    // Taken by value because replace() changes the string in place and the caller's list is const.
    for (QString a : arguments)
        expanded << a.replace(QStringLiteral("%T"), m_dir.path());
    // A named local, so the bytes and pointers stay alive until generateTask() has returned.
    Argv argv(expanded);
    return ArgParser::generateTask(argv.argc(), argv.argv(), options);
}

// Pins the option table row by row, including its order. Adding, removing or moving an option in
// the parser means changing the expected list at the same position.
void TestArgParser::optionTable()
{
    // hasArg follows getopt: 0 takes no argument, 1 requires one, 2 makes it optional. Several
    // names share one val, such as art-download-url and art-url with 'e', or enable-group and
    // disable-group with 'G', so val alone does not tell the handler which of the two was typed.
    struct Row
    {
        const char *name;
        int hasArg;
        int val;
    };
    // The command line's interface: names, argument kinds and values, in order.
    const Row expected[] = {
        {"cli", 0, 0}, {"debuglog", 0, '0'}, {"adb", 1, 'a'}, {"board", 1, 'b'},
        {"configuration", 1, 'c'}, {"flashfile-type", 1, 'd'}, {"art-download-url", 1, 'e'},
        {"art-url", 1, 'e'}, {"flash-file", 1, 'f'}, {"download-dir", 1, 'g'},
        {"help", 0, 'h'}, {"non-interactive", 0, 'i'}, {"no-auth", 0, 'j'},
        {"fru-value", 1, 'k'}, {"log-level", 1, 'l'}, {"enable-ethernet", 1, 'm'},
        {"set-ethernet-ip", 1, 'n'}, {"set-checksum-enabled", 1, 'o'}, {"property", 1, 'p'},
        {"use-latest-published", 0, 'q'}, {"real-time-download", 0, 'r'}, {"search", 0, 's'},
        {"fastboot", 1, 't'}, {"uri", 1, 'u'}, {"force-download", 0, 'w'},
        {"xml-filename", 1, 'x'}, {"flash-filename", 1, 'x'}, {"download-only", 0, 'y'},
        {"zip-file", 1, 'z'}, {"auth", 2, 'A'}, {"no-save-auth", 0, 'B'},
        {"clean-emmc", 0, 'C'}, {"fw-dnx", 1, 'D'}, {"fw-image", 1, 'E'},
        {"artifact", 0, 'F'}, {"enable-group", 1, 'G'}, {"disable-group", 1, 'G'},
        {"purge-cache", 1, 'H'}, {"status-server", 2, 'I'}, {"status-server-port", 1, 'J'},
        {"status-server-max-clients", 1, 'K'}, {"start-download-timeout", 1, 'L'},
        {"download-stuck-timeout", 1, 'M'}, {"wait-client-timeout", 1, 'N'},
        {"soc-sn", 1, 'O'}, {"build-info-output", 1, 'P'}, {"search-output", 1, 'Q'},
        {"reboot", 1, 'R'}, {"os-sn", 1, 'S'}, {"timeout", 1, 'T'}, {"buildvariant", 1, 'U'},
        {"get-latest-version", 2, 'V'}, {"always-unzip", 0, 'W'}, {"update", 2, 'X'},
        {"re-install", 2, 'Y'},
    };
    // Checked before the loop because QCOMPARE leaves the function on failure; with a longer table
    // the loop would read past the end of expected.
    QCOMPARE(int(sizeof(expected) / sizeof(expected[0])), ArgParser::kLongOptionCount);
    for (int i = 0; i < ArgParser::kLongOptionCount; ++i) {
        const option &row = ArgParser::long_options[i];
        // The null check comes first, since strcmp() on a null name would crash instead of
        // reporting a failure.
        QVERIFY2(row.name && std::strcmp(row.name, expected[i].name) == 0, expected[i].name);
        QCOMPARE(row.has_arg, expected[i].hasArg);
        QCOMPARE(row.val, expected[i].val);
        // A null flag makes getopt_long return val to the caller. With a non-null flag it would
        // store val there and return 0.
        QCOMPARE(row.flag, nullptr);
    }
    // getopt_long finds the end of the table by an entry without a name. kLongOptionCount leaves
    // that entry out, so it sits exactly at this index.
    QCOMPARE(ArgParser::long_options[ArgParser::kLongOptionCount].name, nullptr);
    // The leading colon makes getopt return ':' for a missing argument, apart from the '?' for an
    // unknown option, and keeps it from printing its own messages. Letters not listed here, such
    // as 'q', are values of long options only and are invalid as short ones.
    QCOMPARE(QByteArray(ArgParser::kShortOptions), QByteArray(":hz:f:l:x:c:"));
}

// A row gives the arguments, the expected result code and the fields to compare. Fields missing
// from the map are not checked, and the failing rows leave it empty because their result and log
// lines are what counts.
void TestArgParser::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVariantMap>("expected");

    // run() expands %T in the arguments but not in the expected values, so those spell out the
    // path with m_dir.filePath().
    const QString json = QStringLiteral("%T/flash.json");
    QTest::newRow("flash file") << QStringList{"-f", json} << 0
                                << QVariantMap{{"flashFile", m_dir.filePath("flash.json")}};
    QTest::newRow("short option glued") << QStringList{"-f" + json} << 0
                                        << QVariantMap{{"flashFile", m_dir.filePath("flash.json")}};
    QTest::newRow("long option with =") << QStringList{"--flash-file=" + json} << 0
                                        << QVariantMap{{"flashFile", m_dir.filePath("flash.json")}};
    // No a.zip exists, yet -f takes it because of its name. Many rows below end with it to give
    // the parser a flash file and get past the final checks.
    QTest::newRow("missing file named like an archive")
        << QStringList{"-f", "a.zip"} << 0 << QVariantMap{{"flashFile", "a.zip"}};
    QTest::newRow("file of no flash type") << QStringList{"-f", "%T/notes.txt"} << 11 << QVariantMap{};
    // Stores into the same flashFile field as -f. The file that -f refuses with 11 in the row
    // above passes here.
    QTest::newRow("zip-file is not checked") << QStringList{"-z", "%T/notes.txt"} << 0
                                             << QVariantMap{{"flashFile", m_dir.filePath("notes.txt")}};
    // -x and --flash-filename share one val and one field, so the later of the two overwrites the
    // earlier one.
    QTest::newRow("last -x wins") << QStringList{"-x", "a.xml", "--flash-filename", "b.json", "-f", "a.zip"}
                                  << 0 << QVariantMap{{"flashFileName", "b.json"}};
    QTest::newRow("configuration") << QStringList{"-c", "fw", "-f", "a.zip"} << 0
                                   << QVariantMap{{"configuration", "fw"}};
    QTest::newRow("timeout no number turns it off") << QStringList{"--timeout", "x", "-f", "a.zip"}
                                                    << 0 << QVariantMap{{"timeout", 0}};
    QTest::newRow("timeout") << QStringList{"--timeout", "5", "-f", "a.zip"} << 0
                             << QVariantMap{{"timeout", 5}};
    // 99999999999 does not fit an int; it becomes 2147483647, the largest one, rather than
    // wrapping to an unrelated number.
    QTest::newRow("timeout beyond int is capped")
        << QStringList{"--timeout", "99999999999", "-f", "a.zip"} << 0
        << QVariantMap{{"timeout", 2147483647}};
    // 0 differs from the start value -1 that startValues() checks, so an unreadable value is not
    // the same as leaving the option out.
    QTest::newRow("reboot no number") << QStringList{"--reboot", "x", "-f", "a.zip"} << 0
                                      << QVariantMap{{"reboot", 0}};
    QTest::newRow("port 0 gives 1") << QStringList{"--status-server-port", "0", "-f", "a.zip"} << 0
                                    << QVariantMap{{"statusServerPort", 1}};
    // A port has 16 bits and the rest is cut off: 70000 - 65536 = 4464.
    QTest::newRow("port 70000 keeps low bits")
        << QStringList{"--status-server-port", "70000", "-f", "a.zip"} << 0
        << QVariantMap{{"statusServerPort", 4464}};
    // The same cut applied to -1 leaves all 16 bits set, which is 65535. It is not raised to 1 as
    // 0 is.
    QTest::newRow("port -1") << QStringList{"--status-server-port", "-1", "-f", "a.zip"} << 0
                             << QVariantMap{{"statusServerPort", 65535}};
    QTest::newRow("max clients 0 gives 1")
        << QStringList{"--status-server-max-clients", "0", "-f", "a.zip"} << 0
        << QVariantMap{{"statusServerMaxClients", 1}};
    QTest::newRow("status server without address")
        << QStringList{"--status-server", "-f", "a.zip"} << 0
        << QVariantMap{{"statusServer", true}, {"statusServerAddress", "0.0.0.0"}, {"flashFile", "a.zip"}};
    // getopt_long binds an optional argument only with "=", so the parser takes the next argument
    // by itself. The flashFile check proves that it then steps over exactly that one argument.
    QTest::newRow("status server takes the next argument")
        << QStringList{"--status-server", "127.0.0.1", "-f", "a.zip"} << 0
        << QVariantMap{{"statusServer", true}, {"statusServerAddress", "127.0.0.1"}, {"flashFile", "a.zip"}};
    QTest::newRow("status server with =") << QStringList{"--status-server=127.0.0.2", "-f", "a.zip"}
                                          << 0 << QVariantMap{{"statusServerAddress", "127.0.0.2"}};
    // A next argument without a leading '-' counts as the address even when it does not parse as
    // one, so it ends the run with 18 instead of being passed over.
    QTest::newRow("status server bad address") << QStringList{"--status-server", "nowhere", "-f", "a.zip"}
                                               << 18 << QVariantMap{};
    QTest::newRow("status server bad address with =")
        << QStringList{"--status-server=1.2.3.400", "-f", "a.zip"} << 18 << QVariantMap{};
    QTest::newRow("auth next argument") << QStringList{"--auth", "me:pw", "-f", "a.zip"} << 0
                                        << QVariantMap{{"user", "me"}, {"password", "pw"}, {"flashFile", "a.zip"}};
    // Without a colon the whole value is the user name and the password stays empty.
    QTest::newRow("auth with =, no colon") << QStringList{"--auth=me", "-f", "a.zip"} << 0
                                           << QVariantMap{{"user", "me"}, {"password", ""}};
    QTest::newRow("auth before an option") << QStringList{"--auth", "-f", "a.zip"} << 0
                                           << QVariantMap{{"user", ""}, {"password", ""}, {"flashFile", "a.zip"}};
    // Only the first colon separates: me:p:w gives the user "me" and the password "p:w".
    QTest::newRow("auth password keeps colons") << QStringList{"--auth=me:p:w", "-f", "a.zip"} << 0
                                                << QVariantMap{{"user", "me"}, {"password", "p:w"}};
    // Both options write to one map under the group name, so the last one wins per name: "a" goes
    // from true to false, and "b" is added beside it.
    QTest::newRow("enable then disable a group")
        << QStringList{"--enable-group", "a", "--disable-group", "a", "--enable-group", "b", "-f", "a.zip"}
        << 0 << QVariantMap{{"groups", QVariantMap{{"a", false}, {"b", true}}}};
    QTest::newRow("empty fru value turns FRU mode on")
        << QStringList{"--fru-value", "", "-f", "a.zip"} << 0
        << QVariantMap{{"fruMode", true}, {"fruValue", ""}};
    QTest::newRow("no fru value") << QStringList{"-f", "a.zip"} << 0 << QVariantMap{{"fruMode", false}};
    // An http address given to -f moves to uri, leaves flashFile empty and sets artifact, as if a
    // repository request had been made.
    QTest::newRow("http flash file becomes a repository request")
        << QStringList{"-f", "http://builds/x.zip"} << 0
        << QVariantMap{{"uri", "http://builds/x.zip"}, {"flashFile", ""}, {"artifact", true}};
    // Two sources for the flash at once are refused with 11, although each would be accepted
    // alone.
    QTest::newRow("-f with --uri") << QStringList{"--uri", "u", "-f", "a.zip"} << 11 << QVariantMap{};
    // Repeated properties are appended in the order given. Without a flash file they are enough to
    // turn on both artifact and search.
    QTest::newRow("search") << QStringList{"--property", "a=b", "--property", "c=d"} << 0
                            << QVariantMap{{"properties", QStringList{"a=b", "c=d"}}, {"artifact", true}, {"search", true}};
    QTest::newRow("artifact alone") << QStringList{"--artifact"} << 0 << QVariantMap{{"artifact", true}};
    // This mode needs no flash file, so flashFile gets the word "none". The same JSON file serves
    // for both images, which shows that their content is not examined at this point.
    QTest::newRow("clean emmc") << QStringList{"--clean-emmc", "--soc-sn", "S", "--fw-dnx", json, "--fw-image", json}
                                << 0 << QVariantMap{{"flashFile", "none"}, {"socSerial", "S"}};
    QTest::newRow("clean emmc without soc serial")
        << QStringList{"--clean-emmc", "--fw-dnx", json, "--fw-image", json} << 13 << QVariantMap{};
    QTest::newRow("clean emmc with a missing file")
        << QStringList{"--clean-emmc", "--soc-sn", "S", "--fw-dnx", json, "--fw-image", "%T/none.bin"}
        << 13 << QVariantMap{};
    // Everything the mode needs is present, so the code is 11 for the conflicting source and not
    // 13 for a missing requirement.
    QTest::newRow("clean emmc with --uri")
        << QStringList{"--clean-emmc", "--soc-sn", "S", "--fw-dnx", json, "--fw-image", json, "--uri", "u"}
        << 11 << QVariantMap{};
    // Minutes on the command line are stored as milliseconds: 2 * 60 * 1000 = 120000. A 0 is
    // accepted and stays 0.
    QTest::newRow("download timeouts in minutes")
        << QStringList{"--start-download-timeout", "2", "--download-stuck-timeout", "0", "-f", "a.zip"} << 0
        << QVariantMap{{"startDownloadTimeout", quint64(120000)}, {"downloadStuckTimeout", quint64(0)}};
    // Unlike --timeout, which turns "x" into 0, the download timeouts refuse a value that is no
    // number.
    QTest::newRow("download timeout no number")
        << QStringList{"--start-download-timeout", "x", "-f", "a.zip"} << 18 << QVariantMap{};
    QTest::newRow("download timeout negative")
        << QStringList{"--download-stuck-timeout", "-1", "-f", "a.zip"} << 18 << QVariantMap{};
    // Stored as given, without the conversion from minutes that the download timeouts go through.
    QTest::newRow("wait client timeout") << QStringList{"--wait-client-timeout", "5000", "-f", "a.zip"}
                                         << 0 << QVariantMap{{"waitClientTimeout", quint64(5000)}};
    QTest::newRow("wait client timeout not a number")
        << QStringList{"--wait-client-timeout", "5s", "-f", "a.zip"} << 18 << QVariantMap{};
    // --non-interactive and --no-auth clear fields that start as true, while the other two checked
    // fields are switched on.
    QTest::newRow("flags") << QStringList{"--non-interactive", "--no-auth", "--always-unzip", "--debuglog", "--cli", "-f", "a.zip"}
                           << 0
                           << QVariantMap{{"interactive", false}, {"auth", false}, {"alwaysUnzip", true}, {"debugLog", true}};
    // The option is the last argument, so there is nothing left to bind; getopt reports this as
    // ':' and the run ends with 12.
    QTest::newRow("missing argument, short") << QStringList{"-f"} << 12 << QVariantMap{};
    QTest::newRow("missing argument, long") << QStringList{"-c", "x", "--flash-file"} << 12 << QVariantMap{};
    // --update is in the option table but ends up as a warning; parsing goes on and -f is still
    // stored.
    QTest::newRow("no handler only warns") << QStringList{"--update", "-f", "a.zip"} << 0
                                           << QVariantMap{{"flashFile", "a.zip"}};
    QTest::newRow("build info path") << QStringList{"--build-info-output", "out.json", "--download-only", "-f", "a.zip"}
                                     << 0 << QVariantMap{{"buildInfoOutput", "out.json"}, {"downloadOnly", true}};
    QTest::newRow("os serial") << QStringList{"--os-sn", "R1", "-f", "a.zip"} << 0
                               << QVariantMap{{"osSerial", "R1"}};
    // An unset $SERIAL in a script must not turn into "any phone".
    QTest::newRow("empty os serial") << QStringList{"--os-sn", "", "-f", "a.zip"} << 18 << QVariantMap{};
    // "=" with nothing after it is an empty argument, not a missing one, so the result is 18 and
    // not 12.
    QTest::newRow("empty os serial with =") << QStringList{"-f", "a.zip", "--os-sn="} << 18 << QVariantMap{};
    QTest::newRow("empty soc serial") << QStringList{"--soc-sn", "", "-f", "a.zip"} << 18 << QVariantMap{};
    // Blanks name no phone either: the run would only wait for one.
    QTest::newRow("empty os serial of blanks") << QStringList{"--os-sn", " ", "-f", "a.zip"} << 18 << QVariantMap{};
    // Row names beginning with "empty " are meaningful: parse() uses that prefix to decide whether
    // to check the serial number message. A renamed row would still pass but lose that check.
    QTest::newRow("empty soc serial of blanks") << QStringList{"-f", "a.zip", "--soc-sn", "\t  "} << 18 << QVariantMap{};
    QTest::newRow("no arguments") << QStringList{} << 1 << QVariantMap{};
    QTest::newRow("help") << QStringList{"--help", "-f", "a.zip"} << 1 << QVariantMap{};
}

// Runs one row: first the result code, then the fields the row names, then the log lines that a
// refusal must leave.
void TestArgParser::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(QVariantMap, expected);

    ArgParser::Options options;
    QCOMPARE(run(arguments, options), result);
    const QVariantMap actual = describe(options);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // A misspelt key would otherwise give an invalid variant and a confusing mismatch; this
        // names the key instead.
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(actual.value(it.key()), it.value());
    }
    // Ending with one of these codes must not be silent: at least one ERROR line has to tell the
    // user why.
    if (result == 11 || result == 12 || result == 13 || result == 18)
        QVERIFY(!m_log->matching(LOGLEVEL::ERROR, QString()).isEmpty());
    for (const char *option : {"--os-sn", "--soc-sn"}) {
        // Both conditions are needed. The row about the empty FRU value also begins with "empty "
        // but uses neither option, and a row about --os-sn must not be expected to complain about
        // --soc-sn.
        if (QString(QTest::currentDataTag()).startsWith(QLatin1String("empty ")) &&
            arguments.join(' ').contains(QLatin1String(option))) {
            QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Empty serial number for ") +
                                                          QLatin1String(option))
                         .size(),
                     1);
        }
    }
}

// Each range breaks a different rule: three bytes instead of four, a byte of 300, a first byte of
// 224 that lies beyond class C, and a range whose end 255 is the broadcast address.
void TestArgParser::refusedEthernetRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("reason"); // what the settings store says
    QTest::newRow("bad format") << "10.0.0" << "Invalid IP range 10.0.0 (bad format)";
    QTest::newRow("byte above 255") << "10.0.0.300" << "Invalid IP range 10.0.0.300 (bad digit format)";
    QTest::newRow("class D") << "224.0.0.1-5" << "Invalid IP range 224.0.0.1-5 (invalid A, B or C Class address)";
    QTest::newRow("broadcast end") << "192.168.1.1-255"
                                   << "Invalid IP range 192.168.1.1-255 (broadcast or network IP detected)";
}

void TestArgParser::refusedEthernetRanges()
{
    QFETCH(QString, range);
    QFETCH(QString, reason);
    ArgParser::Options options;
    // Stores a known good range first, so the last check can tell a kept value from a changed one.
    // The result 1 means the setting was saved and the run is over.
    QCOMPARE(run({"--set-ethernet-ip", "10.1.2.3-9"}, options), 1);
    m_log->clear();
    // The reason reaches the user at the default level, not only at DEBUG.
    QCOMPARE(run({"--set-ethernet-ip", range}, options), 18);
    // Compares the full list of ERROR lines, so the order counts and an additional line fails the
    // test: first the reason, then the general message.
    QCOMPARE(m_log->texts(LOGLEVEL::ERROR),
             (QStringList{QStringLiteral("Refused --set-ethernet-ip value \"%1\": %2").arg(range, reason),
                          QStringLiteral("Settings update failed (Ethernet IP)")}));
    // The refused range must not replace the stored one.
    QCOMPARE(FMConst::deviceEthernetIpRange(), QStringLiteral("10.1.2.3-9"));
}

// Fills some fields with stale values first, to prove that generateTask() resets the Options
// object it gets instead of building on it.
void TestArgParser::startValues()
{
    ArgParser::Options options;
    options.reboot = 7;
    options.timeout = 99;
    options.user = QStringLiteral("stale");
    QCOMPARE(run({"-f", "a.zip"}, options), 0);
    const QVariantMap actual = describe(options);
    QCOMPARE(actual.value("reboot").toInt(), -1);
    QCOMPARE(actual.value("timeout").toInt(), ToolConst::DEFAULT_CLI_TIMEOUT);
    QCOMPARE(actual.value("user").toString(), QString());
    QCOMPARE(actual.value("auth").toBool(), true);
    QCOMPARE(actual.value("interactive").toBool(), true);
    QCOMPARE(actual.value("statusServer").toBool(), false);
    QCOMPARE(actual.value("statusServerAddress").toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(actual.value("statusServerPort").toInt(), 54321);
    QCOMPARE(actual.value("statusServerMaxClients").toInt(), 1);
    // In milliseconds, as the parsed values are: 900000 is 15 minutes, and 180000 below is 3
    // minutes.
    QCOMPARE(actual.value("startDownloadTimeout").toULongLong(), quint64(900000));
    QCOMPARE(actual.value("downloadStuckTimeout").toULongLong(), quint64(180000));
    QCOMPARE(actual.value("fruMode").toBool(), false);
    // This flag is process-wide and not part of Options, so a value left over from an earlier run
    // would show up here.
    QVERIFY(!FMConst::DRAVO_WIPE_IFWI);
}

// Logs at TRACE so that even the most detailed lines are captured, and combines an unknown option
// with a refused file so that the warning and failure paths write their lines too.
void TestArgParser::passwordsAreNotLogged()
{
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    ArgParser::Options options;
    QCOMPARE(run({"--auth", "me:s3cr3t", "--bogus", "-f", "%T/notes.txt"}, options), 11);
    // Without any captured line the loop below would pass without having checked anything.
    QVERIFY(!m_log->lines().isEmpty());
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(QLatin1String("s3cr3t")), qPrintable(line));
}

void TestArgParser::unknownOptionsWarnWithoutTheirValue()
{
    ArgParser::Options options;
    // Covers three ways to reach the same warning: a name not in the table, a letter missing from
    // the short options, and a listed long option that is not acted on. For --authx the text must
    // stop before the "=", since the rest may be a password.
    QCOMPARE(run({"--authx=me:s3cr3t", "-q", "--update", "-f", "a.zip"}, options), 0);
    QCOMPARE(m_log->matching(LOGLEVEL::WARNING, QStringLiteral("Invalid option: --authx")).size(), 1);
    QCOMPARE(m_log->matching(LOGLEVEL::WARNING, QStringLiteral("Invalid option: -q")).size(), 1);
    QCOMPARE(m_log->matching(LOGLEVEL::WARNING, QStringLiteral("Invalid option: --update")).size(), 1);
    QVERIFY(m_log->matching(LOGLEVEL::WARNING, QStringLiteral("s3cr3t")).isEmpty());
    QCOMPARE(options.flashFile, QStringLiteral("a.zip"));
}

void TestArgParser::toolPaths()
{
    ArgParser::Options options;
    QCOMPARE(run({"--adb", "%T/missing-adb", "-f", "a.zip"}, options), 11);
    QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Invalid adb file %1/missing-adb: Does it exist or have executable permission?").arg(m_dir.path())).size(), 1);
    // The search text is the beginning of the message checked above, so the count of 2 includes
    // that line and one more about the same file.
    QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Invalid adb file")).size(), 2);

    m_log->clear();
    // A file that exists but cannot be run.
    QCOMPARE(run({"--fastboot", "%T/notes.txt", "-f", "a.zip"}, options), 11);
    QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Invalid fastboot file: ")).size(), 1);

    // The accepted paths are kept in FMConst, not in Options, and so stay in force after the run.
    QCOMPARE(run({"--adb", FakePhones::adbPath(), "--fastboot", FakePhones::fastbootPath(), "-f", "a.zip"}, options), 0);
    QCOMPARE(FMConst::getTool(QStringLiteral("adb")), FakePhones::adbPath());
    QCOMPARE(FMConst::getTool(QStringLiteral("fastboot")), FakePhones::fastbootPath());
}

// The level column is the one in force afterwards. For the refused values that is 3, the INFO set
// by init(). The prefix decides the base: "010" is octal 8 and is clamped to 5, while "0x3" is 3.
void TestArgParser::logLevelOption_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("warned");
    QTest::newRow("decimal") << "4" << 0 << 4 << false;
    QTest::newRow("octal 8 is clamped") << "010" << 0 << 5 << true;
    QTest::newRow("hexadecimal") << "0x3" << 0 << 3 << false;
    QTest::newRow("negative is clamped") << "-2" << 0 << 0 << true;
    QTest::newRow("no number") << "x" << 11 << 3 << false;
    QTest::newRow("trailing text") << "2x" << 11 << 3 << false;
}

void TestArgParser::logLevelOption()
{
    QFETCH(QString, value);
    QFETCH(int, result);
    QFETCH(int, level);
    QFETCH(bool, warned);
    ArgParser::Options options;
    // --log-level=-2: a value that begins with '-' binds only with "=".
    QCOMPARE(run({"--log-level=" + value, "-f", "a.zip"}, options), result);
    QCOMPARE(int(MessageHandler::instance()->getLogLevel()), level);
    // The warning belongs to clamping only: a value in range gives none, and a refused one gives
    // an error instead.
    QCOMPARE(m_log->matching(LOGLEVEL::WARNING, QStringLiteral("Log level must in [0, 5], convert ")).size(),
             warned ? 1 : 0);
    if (result == 11)
        QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Invalid option for log level")).size(), 1);
}

void TestArgParser::settingsEndTheRun()
{
    ArgParser::Options options;
    // Set to false first, so that finding it true afterwards can only come from this run.
    FMConst::scanEthernetDevices = false;
    // notes.txt would give 11 if -f were reached, so the result 1 already shows that the run
    // stopped at the setting.
    QCOMPARE(run({"--enable-ethernet", "1", "-f", "%T/notes.txt"}, options), 1);
    QVERIFY(FMConst::scanEthernetDevices);
    // The run ended before -f was read: its file was never looked at.
    QVERIFY(options.flashFile.isEmpty());
    QCOMPARE(m_log->matching(LOGLEVEL::INFO, QStringLiteral("Settings updated successfully (Ethernet scan mode)")).size(), 1);

    QCOMPARE(run({"--set-ethernet-ip", "10.1.2.3-9"}, options), 1);
    QCOMPARE(FMConst::deviceEthernetIpRange(), QStringLiteral("10.1.2.3-9"));
    // Fails after a good range was stored by the call before, and the file check at the end still
    // finds that good range.
    QCOMPARE(run({"--set-ethernet-ip", "no-range"}, options), 18);
    QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Settings update failed (Ethernet IP)")).size(), 1);

    // Switched off and on again, so the test sees both directions and leaves the check enabled for
    // the tests that follow.
    QCOMPARE(run({"--set-checksum-enabled", "0"}, options), 1);
    QVERIFY(!ToolConst::artifactoryIntegrityCheck_);
    QCOMPARE(run({"--set-checksum-enabled", "1"}, options), 1);
    QVERIFY(ToolConst::artifactoryIntegrityCheck_);

    // Stored in the option file, so the next run sees them.
    QFile file(ToolConst::defaultOptionName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("10.1.2.3-9"));
}

// Options take effect as they are met, with no rollback: the directory is already set when "-l x"
// ends the run with 11. It also stays set after this test.
void TestArgParser::optionsBeforeAFailureStayDone()
{
    ArgParser::Options options;
    const QString dir = m_dir.filePath(QStringLiteral("downloads"));
    QCOMPARE(run({"--download-dir", dir, "-l", "x"}, options), 11);
    QCOMPARE(QString(ToolConst::onUsingDownloadDirName), dir);
    QCOMPARE(m_log->matching(LOGLEVEL::INFO, QStringLiteral("Download directory set to ") + dir).size(), 1);
}

void TestArgParser::purgeCache()
{
    const QString cache = m_dir.filePath(QStringLiteral("cache"));
    // The file lies in a subfolder, so the purge has to go below the top of the download directory
    // to remove it.
    QVERIFY(QDir().mkpath(cache + QStringLiteral("/old")));
    QFile kept(cache + QStringLiteral("/old/file.bin"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    // The purge works on the current download directory. Without this call it would use whatever
    // directory an earlier test left behind.
    ToolConst::setDownloadDir(cache);

    ArgParser::Options options;
    QCOMPARE(run({"--purge-cache", "-1"}, options), 18);
    QCOMPARE(run({"--purge-cache", "x"}, options), 18);
    // The log is not cleared between the two runs, so the count of 2 is one error for "-1" and one
    // for "x".
    QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("Invalid expiration date")).size(), 2);
    QVERIFY(QFile::exists(kept.fileName()));

    // With 0 even a file created a moment ago counts as expired, so the test needs no old file
    // dates.
    QCOMPARE(run({"--purge-cache", "0"}, options), 1);
    QVERIFY(!QFile::exists(kept.fileName()));
    QCOMPARE(m_log->matching(LOGLEVEL::INFO, QStringLiteral("Purge done")).size(), 1);
}

void TestArgParser::soloDownloaderFollowsSocSerial()
{
    ArgParser::Options options;
    QCOMPARE(run({"--soc-sn", "S1", "-f", "a.zip"}, options), 0);
    QVERIFY(!FMConst::USE_DRAVO_SOLO);
    // The second run has no --soc-sn and must switch the global flag back, which shows that the
    // flag is decided anew per run and does not stick.
    QCOMPARE(run({"-f", "a.zip"}, options), 0);
    QVERIFY(FMConst::USE_DRAVO_SOLO);
}

// An empty flashFile is valid, and so is an existing file. A path to a missing file is not, even
// when its name ends in .zip, which the parser itself would accept.
void TestArgParser::isValid()
{
    ArgParser::Options options;
    QVERIFY(options.isValid());
    options.flashFile = m_dir.filePath(QStringLiteral("flash.json"));
    QVERIFY(options.isValid());
    options.flashFile = m_dir.filePath(QStringLiteral("gone.zip"));
    QVERIFY(!options.isValid());
    QCOMPARE(m_log->matching(LOGLEVEL::ERROR, QStringLiteral("flash file %1 don't exists\n").arg(options.flashFile)).size(), 1);
}

// The lists hold one level per switch found, in order and not yet limited, so "-l7" gives 7. A
// switch without a leading digit counts as 3. Reading is looser than for the --log-level option:
// "2x" gives 2 here but is refused there.
void TestArgParser::entryLogLevelSwitches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("levels");
    QTest::newRow("none") << QStringList{"brimwellcli", "-f", "a.zip"} << QList<int>{};
    QTest::newRow("separate") << QStringList{"brimwellcli", "-l", "4"} << QList<int>{4};
    QTest::newRow("last argument") << QStringList{"brimwellcli", "-f", "a.zip", "-l"} << QList<int>{3};
    QTest::newRow("glued") << QStringList{"brimwellcli", "-l7"} << QList<int>{7};
    QTest::newRow("leading digits") << QStringList{"brimwellcli", "-l", "2x"} << QList<int>{2};
    QTest::newRow("no digit") << QStringList{"brimwellcli", "-l", "x"} << QList<int>{3};
    QTest::newRow("glued no digit") << QStringList{"brimwellcli", "-lx"} << QList<int>{3};
    QTest::newRow("last wins") << QStringList{"brimwellcli", "-l", "2", "-l", "4"} << QList<int>{2, 4};
    // The argument after a lone -l is examined like any other.
    QTest::newRow("next begins with -l") << QStringList{"brimwellcli", "-l", "-l1"} << QList<int>{3, 1};
    QTest::newRow("long option is not -l") << QStringList{"brimwellcli", "--log-level", "4"} << QList<int>{};
}

void TestArgParser::entryLogLevelSwitches()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, levels);
    QList<QByteArray> raw;
    for (const QString &a : arguments)
        raw << a.toLocal8Bit();
    QCOMPARE(ProgramEntry::logLevelSwitches(raw), levels);

    // Starts from ERROR, which is 1, so a row without switches shows that the level was left
    // alone; from INFO it would look the same as the fallback 3.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::ERROR);
    ProgramEntry::applyLogLevelSwitches(raw);
    // The last switch decides, limited to 5: {2, 4} gives 4, {7} gives 5, and an empty list keeps
    // the 1 set above.
    const int expected = levels.isEmpty() ? 1 : qMin(levels.last(), 5);
    QCOMPARE(int(MessageHandler::instance()->getLogLevel()), expected);
}

// The rows also fix which request wins when several are given: version before help, and help
// before an error code. These lists hold the arguments without the program name, unlike those of
// entryLogLevelSwitches_data().
void TestArgParser::textRequests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    const QString help = Brimwell::help_message + "\n" + WyxErrorCode::getAllErrorCodeStr();
    QTest::newRow("nothing") << QStringList{"-f", "a.zip"} << int(ProgramEntry::TextRequest::None) << QString();
    QTest::newRow("help") << QStringList{"--help"} << int(ProgramEntry::TextRequest::Text) << help;
    QTest::newRow("-h") << QStringList{"-h"} << int(ProgramEntry::TextRequest::Text) << help;
    QTest::newRow("version wins over help")
        << QStringList{"--help", "--version"} << int(ProgramEntry::TextRequest::Text)
        << ProgramEntry::versionText();
    QTest::newRow("error code") << QStringList{"--get-error-code", "16"}
                                << int(ProgramEntry::TextRequest::Text) << "CLI: Timeout";
    // A number that is not in the table and a text that is no number give the same answer, and
    // both are ordinary text requests rather than failures.
    QTest::newRow("error code outside the table") << QStringList{"--get-error-code", "8"}
                                                  << int(ProgramEntry::TextRequest::Text)
                                                  << "Invalid error code";
    QTest::newRow("error code no number") << QStringList{"--get-error-code", "x"}
                                          << int(ProgramEntry::TextRequest::Text)
                                          << "Invalid error code";
    // Nothing follows the option, so the request has a kind of its own and no text, which lets the
    // caller tell it from an unknown code.
    QTest::newRow("error code missing") << QStringList{"-f", "a.zip", "--get-error-code"}
                                        << int(ProgramEntry::TextRequest::MissingErrorCode) << QString();
    // "-h" stands where the code should be but is still recognised as help and not read as an
    // invalid code.
    QTest::newRow("help wins over error code") << QStringList{"--get-error-code", "-h"}
                                               << int(ProgramEntry::TextRequest::Text) << help;
}

void TestArgParser::textRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const ProgramEntry::TextRequest request = ProgramEntry::textRequest(arguments);
    QCOMPARE(int(request.kind), kind);
    QCOMPARE(request.text, text);
}

// Creates a QCoreApplication without a GUI, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestArgParser)
#include "tst_argparser.moc"
