// Legacy XML flash files (versions "1" and "1.0"): the fixtures in three
// encodings, what the reader puts in front of a firmware-download file, FRU
// configurations, the conversion of commands, and every refusal.
#include "tests/core/flashfile/flashfiletesthelpers.h"
#include "tests/support/growth.h"

#include "core/commands/dravoflashcommand.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/commands/shellflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/commands/waitfordeviceflashcommand.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/flashfile/legacyplaceholders.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"

#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kFixtures = QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/xml");

QString fixture(const char *name)
{
    return kFixtures + QLatin1Char('/') + QLatin1String(name);
}

QString image(const char *name)
{
    return QDir(kFixtures).absoluteFilePath(QStringLiteral("img/") + QLatin1String(name));
}

// A document whose files resolve against the fixtures' folder.
QSharedPointer<FlashFileManager> load(const QByteArray &xml)
{
    return FlashFileManager::loadFromMemory(kFixtures, xml);
}

// <flashfile> with the given body.
QByteArray flashFile(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\">\n" + body + "\n</flashfile>\n";
}

const QByteArray kFirmwareFiles = "<file TYPE=\"IFWI\"><name>img/ifwi.bin</name></file>"
                                  "<file TYPE=\"FW_DNX\"><name>img/fw_dnx.bin</name></file>";

template<typename T>
T *as(const FlashCommandPtr &command)
{
    return dynamic_cast<T *>(command.data());
}

QString parameterValue(const FlashConfigurationPtr &configuration, const QString &id)
{
    const auto found = configuration->getParameters().find(id);
    return found == configuration->getParameters().end() ? QString() : found->second->getValue();
}

} // namespace

class TestLoaderV1p0 : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void blankphoneUtf8();
    void fruIso88591();
    void adbWindows1252();
    void documentTypeDeclarations();

    void minimalFirmwareFile();
    void waitBeforeCommands();
    void kinds_data();
    void kinds();
    void files();
    void fruConfigurations();
    void commandConversion_data();
    void commandConversion();
    void buildProperties();
    void savedJsonLoadsBack_data();
    void savedJsonLoadsBack();
    void placeholderRewrite_data();
    void placeholderRewrite();
    void placeholderRewriteTimeGrowsLinearly();

    void refusals_data();
    void refusals();
    void rootMustBeFlashfile();
};

void TestLoaderV1p0::init()
{
    FMConst::OS_NO_ENUM = 180;
}

void TestLoaderV1p0::blankphoneUtf8()
{
    LogCapture log;
    const QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(fixture("blankphone-utf8.xml"));
    QVERIFY2(file, qPrintable(log.allTexts().join(QLatin1Char('\n'))));
    QVERIFY(log.texts(LOGLEVEL::WARNING).isEmpty()); // kboot and os_dnx are there
    QVERIFY(log.texts(LOGLEVEL::DEBUG)
                .contains(QStringLiteral("XML Flash file parsed (%1)").arg(kFixtures)));

    const FlashConfigurationPtr configuration = file->getDefaultConfiguration();
    QVERIFY(configuration);
    QCOMPARE(file->getConfigurationsList().size(), std::size_t(1));
    QCOMPARE(configuration->getID(), QString(""));
    QCOMPARE(configuration->getName(), QStringLiteral("Default"));
    QCOMPARE(configuration->getStartState(), FlashTypes::DNX_FW);
    QCOMPARE(configuration->getFlashFileManager(), file);
    QCOMPARE(parameterValue(configuration, "system_file"), image("system.img"));
    QCOMPARE(file->getParameter("softfuse_file").options.value(QString()).value,
             image("softfuse.bin"));

    const std::vector<FlashCommandPtr> &commands = file->getCommandList();
    QCOMPARE(commands.size(), std::size_t(4));
    QCOMPARE(configuration->getCommands(), commands);
    auto *download = as<DravoFlashCommand>(commands[0]);
    QVERIFY(download);
    QCOMPARE(download->getArguments(),
             QStringList({"${fw_dnx_file}", "${ifwi_file}", "${os_dnx_file}", "${kboot_file}",
                          "0x80000045", "${xxr_dnx_file}", "${softfuse_file}"}));
    QVERIFY(as<WaitForDeviceFlashCommand>(commands[1]));
    auto *flash = as<FastbootFlashCommand>(commands[2]);
    QVERIFY(flash);
    QCOMPARE(flash->getArguments(), QStringList({"flash", "system", "${system_file}"}));
    QCOMPARE(flash->getTimeout(), quint64(600000));
    QCOMPARE(flash->getRetry(), quint64(2));
    QCOMPARE(flash->getDescription(),
             QString::fromUtf8(
                 "Flashen des Systems \xe2\x80\x93 \xc2\xabsyst\xc3\xa8me\xc2\xbb \xe2\x9c\x93"));
    auto *resume = as<FastbootFlashCommand>(commands[3]);
    QVERIFY(resume);
    QVERIFY(!resume->isMandatory());
    QCOMPARE(file->getBuildProperties().value("ro.build.id").toString(), QStringLiteral("BRW.5.2"));
    QVERIFY(configuration->getError().isNull());
}

void TestLoaderV1p0::fruIso88591()
{
    const QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(fixture("fru-iso-8859-1.xml"));
    QVERIFY(file);
    QCOMPARE(file->getConfigurationsList().size(), std::size_t(2));
    const FlashConfigurationPtr first = file->getConfiguration("FRU_A1");
    QVERIFY(first);
    QCOMPARE(file->getDefaultConfiguration(), first);
    QCOMPARE(first->getName(), QString::fromUtf8("Syst\xc3\xa8me A"));
    QCOMPARE(first->getStartState(), FlashTypes::POS);
    QCOMPARE(first->getParameters().at("fru_value")->getDescription(),
             QString::fromUtf8("Premi\xc3\xa8re variante"));
    // No firmware download in a fastboot file: the commands are the file's own.
    QCOMPARE(file->getCommandList().size(), std::size_t(2));
    auto *fru = as<FastbootFlashCommand>(file->getCommandList()[0]);
    QVERIFY(fru);
    QCOMPARE(fru->getArguments(), QStringList({"oem", "fru", "set", "${fru_value}"}));
    QCOMPARE(fru->getDescription(), QString::fromUtf8("\xc3\x89"
                                                      "criture du FRU"));
    QCOMPARE(file->getCommandList()[1]->getTimeout(), quint64(120000));
}

void TestLoaderV1p0::adbWindows1252()
{
    const QSharedPointer<FlashFileManager> file =
        FlashFileManager::loadFromFile(fixture("adb-windows-1252.xml"));
    QVERIFY(file);
    QCOMPARE(file->getDefaultConfiguration()->getStartState(), FlashTypes::MOS);
    const std::vector<FlashCommandPtr> &commands = file->getCommandList();
    QCOMPARE(commands.size(), std::size_t(2));
    QCOMPARE(as<ShellFlashCommand>(commands[0])->getDescription(),
             QString::fromUtf8("Red\xc3\xa9marrage \xe2\x80\x93 \xe2\x80\x9c"
                               "bootloader"
                               "\xe2\x80\x9d \xe2\x82\xac"));
    auto *pause = as<SleepFlashCommand>(commands[1]);
    QVERIFY(pause);
    QCOMPARE(pause->getDuration(), quint64(5000));
}

// The reader takes a document type declaration as the parser gives it, and
// the file never reaches beyond itself: an external entity reads as empty (the
// file it names is not opened), and internal entities that expand past the
// parser's limit refuse the file with an ERROR. Typing calls each of them a
// flash file; reading loads it or says why not.
void TestLoaderV1p0::documentTypeDeclarations()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto write = [&dir](const char *name, const QByteArray &content) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return path;
    };
    const QByteArray head = "<?xml version=\"1.0\"?>\n<!DOCTYPE flashfile [\n";
    const QByteArray body = "]>\n<flashfile version=\"1.0\"><id>&kind;</id></flashfile>\n";

    const QString internal = write("internal.xml", head + "<!ENTITY kind \"adb\">\n" + body);
    QCOMPARE(FileManager2::getFileType(internal), FileManager2::FILE_TYPE_FLASH_FILE);
    const QSharedPointer<FlashFileManager> small = FlashFileManager::loadFromFile(internal);
    QVERIFY(small);
    QCOMPARE(small->getDefaultConfiguration()->getStartState(), FlashTypes::MOS);

    QVERIFY(!write("kind.txt", "adb").isEmpty());
    const QString external =
        write("external.xml", head + "<!ENTITY kind SYSTEM \"kind.txt\">\n" + body);
    QCOMPARE(FileManager2::getFileType(external), FileManager2::FILE_TYPE_FLASH_FILE);
    {
        LogCapture log;
        QVERIFY(!FlashFileManager::loadFromFile(external));
        QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{QStringLiteral("Invalid 'id' value")});
    }

    // Ten levels of ten references each: 10^10 characters if it were expanded.
    QByteArray bomb = head + "<!ENTITY e0 \"0123456789\">\n";
    for (int level = 1; level < 10; ++level) {
        bomb += "<!ENTITY e" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&e" + QByteArray::number(level - 1) + ';';
        bomb += "\">\n";
    }
    bomb += "<!ENTITY kind \"&e9;\">\n" + body;
    const QString expanding = write("bomb.xml", bomb);
    QCOMPARE(FileManager2::getFileType(expanding), FileManager2::FILE_TYPE_FLASH_FILE);
    LogCapture log;
    QVERIFY(!FlashFileManager::loadFromFile(expanding));
    QCOMPARE(
        log.texts(LOGLEVEL::ERROR),
        QStringList{QStringLiteral("Flash file XML cannot be read (line 15): Entity expands to "
                                   "more characters than the entity expansion limit.")});
    QVERIFY(!log.mentions(QStringLiteral("Flash file format not recognized")));
}

void TestLoaderV1p0::minimalFirmwareFile()
{
    LogCapture log;
    const auto file = load(flashFile("<id>system</id>" + kFirmwareFiles));
    QVERIFY(file);
    QCOMPARE(log.texts(LOGLEVEL::WARNING),
             QStringList({"Bootloader file not specified in flash file (\"kboot\" key)",
                          "Bootloader DnX file not specified in flash file (\"os_dnx\" key)"}));
    const FlashConfigurationPtr configuration = file->getDefaultConfiguration();
    QCOMPARE(configuration->getID(), QString(""));
    QCOMPARE(configuration->getName(), QStringLiteral("Default"));
    QCOMPARE(configuration->getDescription(), QStringLiteral("Default configuration"));
    QCOMPARE(configuration->getBrief(), QStringLiteral("Default configuration"));
    QCOMPARE(configuration->getStartState(), FlashTypes::DNX_FW);
    QCOMPARE(configuration->getSlotCount(), 1u);
    QCOMPARE(parameterValue(configuration, "ifwi_file"), image("ifwi.bin"));
    QCOMPARE(parameterValue(configuration, "fw_dnx_file"), image("fw_dnx.bin"));
    QCOMPARE(configuration->getParameters().size(), std::size_t(2));

    const FlashTypes::FlashParameterData definition = file->getParameter("ifwi_file");
    QVERIFY(definition.valid);
    QCOMPARE(definition.name, QStringLiteral("img/ifwi.bin"));
    QCOMPARE(definition.type, FlashTypes::PARAM_FILE);
    QCOMPARE(definition.options.keys(), QStringList{QString()});
    QCOMPARE(definition.options.value(QString()).value, image("ifwi.bin"));

    QCOMPARE(file->getCommandList().size(), std::size_t(1));
    auto *download = as<DravoFlashCommand>(file->getCommandList()[0]);
    QVERIFY(download);
    QCOMPARE(download->getArguments(),
             QStringList({"${fw_dnx_file}", "${ifwi_file}", "", "", "", "none", "none"}));
}

void TestLoaderV1p0::waitBeforeCommands()
{
    FMConst::OS_NO_ENUM = 240;
    const auto file = load(flashFile(
        "<id>blankphone</id>" + kFirmwareFiles +
        "<file TYPE=\"KBOOT\"><name>img/kboot.img</name></file>"
        "<command><string>fastboot flash boot $kboot_file</string><description>Boot</description>"
        "</command>"));
    QVERIFY(file);
    const std::vector<FlashCommandPtr> &commands = file->getCommandList();
    QCOMPARE(commands.size(), std::size_t(3));
    QVERIFY(as<DravoFlashCommand>(commands[0]));
    QCOMPARE(as<DravoFlashCommand>(commands[0])->os(), QStringLiteral("${kboot_file}"));
    auto *wait = as<WaitForDeviceFlashCommand>(commands[1]);
    QVERIFY(wait);
    QCOMPARE(wait->getState(), FlashTypes::POS);
    QCOMPARE(wait->getTimeout(), quint64(240000));
    QCOMPARE(wait->getDescription(), QStringLiteral("Rebooting in Provisionning OS ..."));
    QVERIFY(as<FastbootFlashCommand>(commands[2]));
    QCOMPARE(file->getDefaultConfiguration()->getCommands(), commands);
}

void TestLoaderV1p0::kinds_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<int>("state");
    QTest::newRow("fastboot_dnx") << QByteArray("fastboot_dnx") << int(FlashTypes::DNX_OS);
    QTest::newRow("fastboot") << QByteArray("fastboot") << int(FlashTypes::POS);
    QTest::newRow("ota") << QByteArray("ota") << int(FlashTypes::MOS);
    QTest::newRow("adb") << QByteArray("adb") << int(FlashTypes::MOS);
}

// Outside dnx_fw neither the firmware files nor the GP flag are looked at: two
// "gpflag" elements pass.
void TestLoaderV1p0::kinds()
{
    QFETCH(QByteArray, id);
    QFETCH(int, state);
    const auto file = load(flashFile("<id>" + id + "</id><gpflag/><gpflag/>"));
    QVERIFY(file);
    QCOMPARE(int(file->getDefaultConfiguration()->getStartState()), state);
    QVERIFY(file->getCommandList().empty());
}

void TestLoaderV1p0::files()
{
    const auto file = load(flashFile(
        "<id>fastboot</id>"
        "<file TYPE=\"Ifwi\"><name>img/ifwi.bin</name></file>"
        "<file TYPE=\"IFWI\"><name>img/fw_dnx.bin</name></file>"
        "<code_group><file TYPE=\"System\"><name>img/system.img</name></file></code_group>"
        "<other><file TYPE=\"OTHER\"><name>img/kboot.img</name></file></other>"
        "<file TYPE=\"ABS\"><name>" +
        image("kboot.img").toUtf8() + "</name></file>"));
    QVERIFY(file);
    const FlashConfigurationPtr configuration = file->getDefaultConfiguration();
    QCOMPARE(parameterValue(configuration, "ifwi_file"), image("ifwi.bin")); // the first wins
    QCOMPARE(parameterValue(configuration, "system_file"), image("system.img"));
    QCOMPARE(parameterValue(configuration, "abs_file"), image("kboot.img"));
    QCOMPARE(configuration->getParameters().count("other_file"), std::size_t(0));
    QCOMPARE(file->getParameter("ifwi_file").name, QStringLiteral("img/ifwi.bin"));
}

void TestLoaderV1p0::fruConfigurations()
{
    const auto file = load(flashFile("<id>fastboot</id>"
                                     "<fru_configs>"
                                     "<fru_config><name>First</name><value>A</value>"
                                     "<description>One</description></fru_config>"
                                     "<fru_config><name>Second</name><value>B</value></fru_config>"
                                     "<fru_config><name>Again</name><value>A</value></fru_config>"
                                     "</fru_configs>"));
    QVERIFY(file);
    QCOMPARE(file->getConfigurationsList().size(), std::size_t(2));
    const FlashConfigurationPtr a = file->getConfiguration("FRU_A");
    const FlashConfigurationPtr b = file->getConfiguration("FRU_B");
    QVERIFY(a && b);
    QCOMPARE(file->getDefaultConfiguration(), a);
    QCOMPARE(a->getName(), QStringLiteral("First"));
    QCOMPARE(a->getDescription(), QStringLiteral("First"));
    QCOMPARE(a->getBrief(), QStringLiteral("First"));
    QCOMPARE(parameterValue(a, "fru_value"), QStringLiteral("A"));
    QCOMPARE(a->getParameters().at("fru_value")->getValueId(), QStringLiteral("A"));
    QCOMPARE(a->getParameters().at("fru_value")->getDescription(), QStringLiteral("One"));
    QCOMPARE(parameterValue(b, "fru_value"), QStringLiteral("B"));

    const FlashTypes::FlashParameterData fru = file->getParameter("fru_value");
    QVERIFY(fru.valid);
    QCOMPARE(fru.name, QStringLiteral("FRU"));
    QCOMPARE(fru.type, FlashTypes::PARAM_STRING);
    QCOMPARE(fru.options.keys(), QStringList({"FRU_A", "FRU_B"}));
    // A later fru_config of the same value adds no configuration but renames the option.
    QCOMPARE(fru.options.value("FRU_A").description, QStringLiteral("Again"));
    QCOMPARE(fru.options.value("FRU_B").value, QStringLiteral("B"));

    const auto empty = load(flashFile("<id>fastboot</id><fru_configs/>"));
    QVERIFY(empty);
    QVERIFY(empty->getConfigurationsList().empty());
    QVERIFY(!empty->getDefaultConfiguration());
}

void TestLoaderV1p0::commandConversion_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<qulonglong>("timeout");
    QTest::addColumn<qulonglong>("retry");
    QTest::addColumn<bool>("mandatory");

    QTest::newRow("defaults")
        << QByteArray(
               "<string>fastboot flash boot $kboot_file</string><description>d</description>")
        << "fastboot" << QStringList({"flash", "boot", "${kboot_file}"}) << 200000ULL << 1ULL
        << true;
    QTest::newRow("mandatory-2")
        << QByteArray("<string>adb shell ls</string><mandatory>2</mandatory><timeout>7</timeout>"
                      "<retry>3</retry><description>d</description>")
        << "adb" << QStringList({"shell", "ls"}) << 7ULL << 3ULL << true;
    QTest::newRow("mandatory-0")
        << QByteArray(
               "<string>adb reboot</string><mandatory>0</mandatory><description>d</description>")
        << "adb" << QStringList{"reboot"} << 200000ULL << 1ULL << false;
    // "." spans line breaks and the end is the very end: the arguments keep
    // everything after the tool, across lines.
    QTest::newRow("multi-line")
        << QByteArray("<string>\n  fastboot  "
                      "flash\nboot\t$kboot_file\n</string><description>d</description>")
        << "fastboot" << QStringList({"flash", "boot", "${kboot_file}"}) << 200000ULL << 1ULL
        << true;
    QTest::newRow("placeholder-with-brace")
        << QByteArray(
               "<string>fastboot flash boot ${kboot_file}</string><description>d</description>")
        << "fastboot" << QStringList({"flash", "boot", "${kboot_file}"}) << 200000ULL << 1ULL
        << true;
    QTest::newRow("fru-value-without-fru")
        << QByteArray("<string>fastboot oem $serial_x</string><description>d</description>")
        << "fastboot" << QStringList({"oem", "$serial_x"}) << 200000ULL << 1ULL << true;
}

void TestLoaderV1p0::commandConversion()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(qulonglong, timeout);
    QFETCH(qulonglong, retry);
    QFETCH(bool, mandatory);
    LogCapture log;
    const auto file = load(flashFile("<id>fastboot</id>"
                                     "<file TYPE=\"KBOOT\"><name>img/kboot.img</name></file>"
                                     "<command>" +
                                     command + "</command>"));
    QVERIFY2(file, qPrintable(log.texts(LOGLEVEL::ERROR).join(QLatin1Char('\n'))));
    QCOMPARE(file->getCommandList().size(), std::size_t(1));
    auto *shell = as<ShellFlashCommand>(file->getCommandList()[0]);
    QVERIFY(shell);
    QCOMPARE(shell->getToolId(), tool);
    QCOMPARE(shell->getArguments(), args);
    QCOMPARE(shell->getTimeout(), quint64(timeout));
    QCOMPARE(shell->getRetry(), quint64(retry));
    QCOMPARE(shell->isMandatory(), mandatory);
}

void TestLoaderV1p0::buildProperties()
{
    const auto file = load(flashFile("<id>adb</id>"
                                     "<buildproperties><property name=\"a\" value=\"1\"/>"
                                     "<property name=\"b\"/></buildproperties>"
                                     "<buildproperties><property name=\"a\" value=\"2\"/>"
                                     "</buildproperties>"));
    QVERIFY(file);
    QCOMPARE(file->getBuildProperties(), (QMap<QString, QVariant>{{"a", QStringLiteral("2")}}));
}

// A legacy file is saved as JSON: what is written loads back as the same
// configurations, each with the same values. A firmware-download file without
// a GP flag is the exception: the JSON form requires the flag, and no value
// stands for "none", so its saved form is refused.
void TestLoaderV1p0::savedJsonLoadsBack_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("loadsBack");

    auto read = [](const char *name) {
        QFile file(fixture(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return file.readAll();
    };
    QTest::newRow("fru-configurations") << read("fru-iso-8859-1.xml") << true;
    QTest::newRow("fru-value-renamed-by-a-later-entry")
        << flashFile("<id>fastboot</id><fru_configs>"
                     "<fru_config><name>First</name><value>A</value>"
                     "<description>One</description></fru_config>"
                     "<fru_config><name>Again</name><value>A</value></fru_config>"
                     "<fru_config><name>Second</name><value>B</value></fru_config>"
                     "</fru_configs>"
                     "<command><string>fastboot oem fru set $fru_value</string>"
                     "<description>d</description></command>")
        << true;
    QTest::newRow("adb") << read("adb-windows-1252.xml") << true;
    QTest::newRow("blankphone") << read("blankphone-utf8.xml") << true;
    QTest::newRow("blankphone-without-gp-flag")
        << flashFile("<id>blankphone</id>" + kFirmwareFiles) << false;
}

void TestLoaderV1p0::savedJsonLoadsBack()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, loadsBack);

    const auto legacy = load(xml);
    QVERIFY(legacy);
    QByteArray json;
    {
        QBuffer buffer(&json);
        QVERIFY(legacy->toJson(kFixtures, buffer));
    }
    LogCapture log;
    const auto again = FlashFileManager::loadFromMemory(kFixtures, json);
    if (!loadsBack) {
        QVERIFY(!again);
        QCOMPARE(log.texts(LOGLEVEL::ERROR).value(0),
                 QStringLiteral("Empty gpflag value, the gpflag is mandatory for Dravo command"));
        return;
    }
    QVERIFY2(again, qPrintable(log.texts(LOGLEVEL::ERROR).join(QLatin1Char('\n'))));
    QCOMPARE(again->getConfigurationsList().size(), legacy->getConfigurationsList().size());
    QCOMPARE(again->getCommandList().size(), legacy->getCommandList().size());
    for (const auto &entry : legacy->getConfigurationsList()) {
        const FlashConfigurationPtr reread = again->getConfiguration(entry.first);
        QVERIFY2(reread, qPrintable(entry.first));
        QCOMPARE(reread->getName(), entry.second->getName());
        QCOMPARE(reread->getCommandsCount(), entry.second->getCommandsCount());
        QCOMPARE(reread->getParameters().size(), entry.second->getParameters().size());
        for (const auto &value : entry.second->getParameters())
            QCOMPARE(parameterValue(reread, value.first), value.second->getValue());
    }
    // The second save writes the same text: nothing was lost on the way.
    QByteArray second;
    {
        QBuffer buffer(&second);
        QVERIFY(again->toJson(kFixtures, buffer));
    }
    QCOMPARE(second, json);
}

void TestLoaderV1p0::placeholderRewrite_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rewritten");

    QTest::newRow("file") << "flash boot $kboot_file" << "flash boot ${kboot_file}";
    QTest::newRow("suffix-any-case") << "$KBOOT_File" << "${KBOOT_File}";
    QTest::newRow("fru-value") << "oem fru set $fru_value" << "oem fru set ${fru_value}";
    QTest::newRow("fru-value-any-case") << "$FRU_VALUE" << "${FRU_VALUE}";
    QTest::newRow("fru-value-then-more") << "$fru_valueX" << "${fru_value}X";
    QTest::newRow("fru-value-before-brace") << "$fru_value}" << "${fru_value}}";
    QTest::newRow("already-braced") << "${kboot_file}" << "${kboot_file}";
    QTest::newRow("brace-after-name") << "$a_file{x}" << "$a_file{x}";
    QTest::newRow("brace-before-dollar") << "{x}$a_file" << "{x}${a_file}";
    QTest::newRow("longest-name") << "$a_file$b_file" << "${a_file$b_file}";
    QTest::newRow("dollar-in-name") << "$$a_file" << "${$a_file}";
    QTest::newRow("blank-ends-name") << "$a_file $b_file" << "${a_file} ${b_file}";
    QTest::newRow("suffix-inside-word") << "$a_file.img" << "${a_file}.img";
    QTest::newRow("nothing-before-suffix") << "$_file" << "$_file";
    QTest::newRow("no-suffix") << "$serial_x" << "$serial_x";
    QTest::newRow("no-break-space-ends-name") << u"$a_file\u00a0x_file"_qs
                                              << u"${a_file}\u00a0x_file"_qs;
    QTest::newRow("mongolian-separator-ends-name") << u"$a_file\u180ex_file"_qs
                                                   << u"${a_file}\u180ex_file"_qs;
    QTest::newRow("dotless-i-is-no-i") << u"$x_f\u0131le"_qs << u"$x_f\u0131le"_qs;
    QTest::newRow("line-breaks-and-tabs") << "a\n$b_file\tc" << "a\n${b_file}\tc";
    QTest::newRow("lone-dollar") << "$" << "$";
    QTest::newRow("empty") << "" << "";
}

void TestLoaderV1p0::placeholderRewrite()
{
    QFETCH(QString, text);
    QFETCH(QString, rewritten);
    QCOMPARE(legacyPlaceholdersToBraces(text), rewritten);
}

// "$e" repeated made the old expression scan the rest of the text at every "$"
// (4 s at 40 KB, 17 s at 80 KB). The cost per character must stay the same
// when the text grows eightfold; quadratic work would make it eight times as
// large.
void TestLoaderV1p0::placeholderRewriteTimeGrowsLinearly()
{
    for (const QString &unit : {QStringLiteral("$e"), QStringLiteral("$e_file"),
                                QStringLiteral("$e_file}"), QStringLiteral("$ ")}) {
        const QString smallText = unit.repeated(2500);
        const QString largeText = unit.repeated(20000);
        QString out;
        const Growth::PairTimings times =
            Growth::bestNsPerCallPair([&] { out = legacyPlaceholdersToBraces(smallText); },
                                      [&] { out = legacyPlaceholdersToBraces(largeText); });
        const double small = times.first / double(smallText.size());
        const double large = times.second / double(largeText.size());
        qInfo("%s: %.2f ns per character at 5 KB, %.2f at 40 KB", qPrintable(unit), small, large);
        QVERIFY2(large < 3 * small, qPrintable(QStringLiteral("%1: %2 ns/char at 5 KB, %3 at 40 KB")
                                                   .arg(unit)
                                                   .arg(small)
                                                   .arg(large)));
    }
    // A whole command of that kind loads.
    const auto file = load(flashFile("<id>fastboot</id><command><string>fastboot " +
                                     QByteArray("$e").repeated(40000) +
                                     "</string><description>d</description></command>"));
    QVERIFY(file);
    QCOMPARE(file->getCommandList().size(), std::size_t(1));
}

void TestLoaderV1p0::refusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("context"); // the element's tag in the first context line

    const QByteArray fastboot = "<id>fastboot</id>";
    const QByteArray withKboot =
        fastboot + "<file TYPE=\"KBOOT\"><name>img/kboot.img</name></file>";
    auto fru = [&](const QByteArray &config) {
        return fastboot + "<fru_configs><fru_config>" + config + "</fru_config></fru_configs>";
    };
    auto command = [&](const QByteArray &inner) {
        return withKboot + "<command>" + inner + "</command>";
    };
    const QByteArray ok = "<string>fastboot reboot</string><description>d</description>";

    QTest::newRow("no-id") << QByteArray() << "No 'id' tag"
                           << "flashfile";
    QTest::newRow("two-ids") << QByteArray("<id>fastboot</id><id>nonsense</id>")
                             << "Multiple 'id' tags detected"
                             << "flashfile";
    QTest::newRow("id-case") << QByteArray("<id>System</id>") << "Invalid 'id' value"
                             << "flashfile";
    QTest::newRow("no-type") << fastboot + "<file><name>img/kboot.img</name></file>"
                             << "No value for TYPE attribute of a file tag"
                             << "file";
    QTest::newRow("empty-type") << fastboot + "<file TYPE=\"\"><name>img/kboot.img</name></file>"
                                << "No value for TYPE attribute of a file tag"
                                << "file";
    QTest::newRow("two-names")
        << fastboot + "<file TYPE=\"A\"><name>img/kboot.img</name><name>x</name></file>"
        << "Multiple name tags detected in file tag"
        << "file";
    QTest::newRow("no-name") << fastboot + "<file TYPE=\"A\"/>"
                             << "Empty name tag detected in file tag"
                             << "file";
    QTest::newRow("missing-file")
        << fastboot +
               "<code_group><file TYPE=\"Modem\"><name>img/none.bin</name></file></code_group>"
        << "Invalid parameter modem_file : " + image("none.bin") + " not found"
        << "file";
    QTest::newRow("two-fru-lists") << fastboot + "<fru_configs/><fru_configs/>"
                                   << "Multiple fru_configs tags detected"
                                   << "fru_configs";
    QTest::newRow("fru-two-names") << fru("<name>a</name><name>b</name><value>v</value>")
                                   << "Multiple name tags detected in fru_config tag"
                                   << "fru_config";
    QTest::newRow("fru-no-name") << fru("<value>v</value>")
                                 << "Empty name tags detected in fru_config tag"
                                 << "fru_config";
    QTest::newRow("fru-two-values") << fru("<name>a</name><value>v</value><value>w</value>")
                                    << "Multiple value tags detected in fru_config tag"
                                    << "fru_config";
    QTest::newRow("fru-empty-value")
        << fru("<name>a</name><value></value>") << "Empty value tags detected in fru_config tag"
        << "fru_config";
    QTest::newRow("fru-two-descriptions")
        << fru("<name>a</name><value>v</value><description/><description/>")
        << "Multiple description tags detected in fru_config tag"
        << "fru_config";
    QTest::newRow("no-ifwi") << QByteArray(
                                    "<id>system</id>"
                                    "<file TYPE=\"FW_DNX\"><name>img/fw_dnx.bin</name></file>")
                             << "Missing IFWI file in blankphone/system flash file"
                             << "flashfile";
    QTest::newRow("no-fw-dnx") << QByteArray("<id>blankphone</id>"
                                             "<file TYPE=\"IFWI\"><name>img/ifwi.bin</name></file>")
                               << "Missing FW_DNX file in blankphone/system flash file"
                               << "flashfile";
    QTest::newRow("two-gpflags") << "<id>system</id>" + kFirmwareFiles + "<gpflag/><gpflag/>"
                                 << "Multiple gpflag tags detected"
                                 << "flashfile";
    QTest::newRow("two-gpflag-values")
        << "<id>system</id>" + kFirmwareFiles + "<gpflag><value>1</value><value>2</value></gpflag>"
        << "Multiple value tags detected in gpflag tag"
        << "flashfile";
    QTest::newRow("no-string") << command("<description>d</description>")
                               << "No `string` tags in command tag"
                               << "command";
    QTest::newRow("two-strings") << command("<string>a</string><string>b</string>")
                                 << "Multiple `string` tags detected in command tag"
                                 << "command";
    QTest::newRow("two-timeouts") << command(ok + "<timeout>1</timeout><timeout>2</timeout>")
                                  << "Multiple timeout tags detected in command tag"
                                  << "command";
    QTest::newRow("bad-timeout") << command(ok + "<timeout>-5</timeout>")
                                 << "Invalid timeout value (not an unsigned number)"
                                 << "command";
    QTest::newRow("two-retries") << command(ok + "<retry>1</retry><retry>2</retry>")
                                 << "Multiple retry tags detected in command tag"
                                 << "command";
    QTest::newRow("bad-retry") << command(ok + "<retry>many</retry>")
                               << "Invalid retry value (not an unsigned number)"
                               << "command";
    QTest::newRow("two-mandatory")
        << command(ok + "<mandatory>1</mandatory><mandatory>1</mandatory>")
        << "Multiple mandatory tags detected in command tag"
        << "command";
    QTest::newRow("mandatory-yes")
        << command(ok + "<mandatory>yes</mandatory>") << "Invalid mandatory value (0 or 1 expected)"
        << "command";
    QTest::newRow("two-descriptions") << command(ok + "<description>e</description>")
                                      << "Multiple description tags detected in command tag"
                                      << "command";
    QTest::newRow("unknown-tool") << command("<string>flashtool go</string>")
                                  << "Tool flashtool not found or invalid tool configuration"
                                  << "command";
    QTest::newRow("popup-without-description")
        << command("<string>popup Unplug the phone</string>")
        << "Tool popup not found or invalid tool configuration"
        << "command";
    QTest::newRow("blank-string") << command("<string>   </string>")
                                  << "Tool  not found or invalid tool configuration"
                                  << "command";
    QTest::newRow("capitalised-placeholder")
        << command("<string>fastboot flash boot $KBOOT_FILE</string><description>d</description>")
        << "Parameter key 'KBOOT_FILE' not found"
        << "command";
    QTest::newRow("fru-value-without-fru")
        << command("<string>fastboot oem $fru_value</string><description>d</description>")
        << "Parameter key 'fru_value' not found"
        << "command";
}

void TestLoaderV1p0::refusals()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(QString, context);
    LogCapture log;
    QVERIFY(!load(flashFile(body)));
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.last(), message);
    // The element concerned follows at DEBUG.
    const QStringList debug = log.texts(LOGLEVEL::DEBUG);
    const qsizetype at = debug.indexOf(QStringLiteral("In context:"));
    QVERIFY(at >= 0 && at + 1 < debug.size());
    QVERIFY2(debug.at(at + 1).trimmed().startsWith(QLatin1Char('<') + context),
             qPrintable(debug.at(at + 1)));
    QVERIFY(!log.mentions(QStringLiteral("XML Flash file parsed")));
}

void TestLoaderV1p0::rootMustBeFlashfile()
{
    QDomDocument document;
    QVERIFY(document.setContent(QByteArray("<flashfiles><id>adb</id></flashfiles>")));
    LogCapture log;
    QVERIFY(!FlashFileManager::loaderV1p0(kFixtures, document, QStringLiteral("1.0")));
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{QStringLiteral("No flashfile tag")});
    // The dispatch reaches the reader for both versions.
    QVERIFY(FlashFileManager::getXmlReader(QStringLiteral("1")) == &FlashFileManager::loaderV1p0);
    QVERIFY(FlashFileManager::getXmlReader(QStringLiteral("1.0")) == &FlashFileManager::loaderV1p0);
}

QTEST_GUILESS_MAIN(TestLoaderV1p0)
#include "tst_loaderv1p0.moc"
