/*
 * Checks how names in ${...} inside a command's text are replaced by flash file parameters or by
 * values of the device. Most cases are rows of a table that give a text, the parameters, a device
 * state and the expected result, all run through one test method. Further tests cover values that
 * depend on the runner, the collecting of names from a text, and the fixed set of names a device
 * can answer.
 */
#include "tests/core/flashfile/flashfiletesthelpers.h"

#include "core/commands/flashcommand.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashparameter.h"

#include <QTest>

namespace {

// Turns plain name and text pairs into the shared parameter objects that replaceParameters()
// takes. The value goes in as the second constructor argument, the others stay empty.
FlashParameterMap textParameters(const QVariantMap &values)
{
    FlashParameterMap parameters;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        parameters[it.key()] = QSharedPointer<FlashParameter>(
            new FlashParameterString(QString(), it.value().toString(), QString()));
    return parameters;
}

} // namespace

class TestPlaceholders : public QObject
{
    Q_OBJECT

private slots:
    void replace_data();
    void replace();
    void runnerPreparesValues();
    void listsNames();
    void deviceKeys_data();
    void deviceKeys();
};

void TestPlaceholders::replace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<int>("state"); // -1: no device
    QTest::addColumn<QString>("expected");

    // Shared by most rows; a row brings its own map when the value itself is what matters.
    const QVariantMap ab{{"a", "x"}, {"b", "y"}};
    QTest::newRow("adjacent") << "${a}${b}" << ab << -1 << "xy";
    QTest::newRow("in-text") << "flash boot ${a} -v ${b}!" << ab << -1 << "flash boot x -v y!";
    // Braces without a name, or without an end, are no placeholder and are copied as they stand.
    QTest::newRow("empty-braces") << "${}" << ab << -1 << "${}";
    QTest::newRow("unclosed") << "${a" << ab << -1 << "${a";
    QTest::newRow("dollar-alone") << "$a ${b}" << ab << -1 << "$a y";
    QTest::newRow("unknown-then-known") << "${nope} ${a}" << ab << -1 << "${nope} x";
    // The text put in for a is itself "${b}", and it stays although b is known: values are not
    // searched again.
    QTest::newRow("value-not-searched-again")
        << "${a}" << QVariantMap{{"a", "${b}"}, {"b", "y"}} << -1 << "${b}";
    // A name runs from its opening to the first closing brace, here "x ${a". That is unknown, so
    // the whole piece is kept and the a inside it is not replaced.
    QTest::newRow("name-holds-brace") << "${x ${a}" << ab << -1 << "${x ${a}";
    QTest::newRow("name-holds-blank") << "${my file}" << QVariantMap{{"my file", "f"}} << -1 << "f";
    QTest::newRow("no-device-keeps-device-keys")
        << "${serial} ${port} ${soc_sn} ${os_serial}" << ab << -1
        << "${serial} ${port} ${soc_sn} ${os_serial}";
    // The serial depends on the state: DNX_FW gives the SoC number, while DNX_OS, POS and MOS give
    // the one from the OS.
    QTest::newRow("serial-in-dnx-fw")
        << "-s ${serial}" << ab << int(FlashTypes::DNX_FW) << "-s SOC123";
    QTest::newRow("serial-in-dnx-os")
        << "-s ${serial}" << ab << int(FlashTypes::DNX_OS) << "-s AND456";
    QTest::newRow("serial-in-pos") << "-s ${serial}" << ab << int(FlashTypes::POS) << "-s AND456";
    QTest::newRow("serial-in-mos") << "-s ${serial}" << ab << int(FlashTypes::MOS) << "-s AND456";
    // 42 is not one of the states used above. The serial is then an empty text, not a kept
    // placeholder, which the dot makes visible.
    QTest::newRow("serial-in-unknown-state") << "-s ${serial}." << ab << 42 << "-s .";
    QTest::newRow("port") << "${port}" << ab << int(FlashTypes::POS) << "192.168.0.2";
    QTest::newRow("soc-sn") << "${soc_sn}" << ab << int(FlashTypes::MOS) << "SOC123";
    QTest::newRow("os-sn") << "${os_sn}" << ab << int(FlashTypes::DNX_FW) << "AND456";
    QTest::newRow("soc-serial") << "${soc_serial}" << ab << int(FlashTypes::MOS) << "SOC123";
    QTest::newRow("os-serial") << "${os_serial}" << ab << int(FlashTypes::DNX_FW) << "AND456";
    // A flash file parameter may reuse a device name, and its value then comes first.
    QTest::newRow("parameter-wins-over-device")
        << "${serial}" << QVariantMap{{"serial", "P"}} << int(FlashTypes::POS) << "P";
    QTest::newRow("plain-text") << "flash boot boot.img" << ab << int(FlashTypes::POS)
                                << "flash boot boot.img";
    QTest::newRow("dollar-before-placeholder") << "$${a}" << ab << -1 << "$x";
    QTest::newRow("dollar-at-end") << "${a}$" << ab << -1 << "x$";
    QTest::newRow("dollar-brace-at-end") << "${a} ${" << ab << -1 << "x ${";
    QTest::newRow("repeated") << "${a}/${a}" << ab << -1 << "x/x";
    // The value "$" followed by the literal "{b}" spells a placeholder in the result. It must
    // stay, which a second pass over the finished text would break.
    QTest::newRow("value-and-text-after-it-form-no-placeholder")
        << "${d}{b}" << QVariantMap{{"d", "$"}, {"b", "y"}} << -1 << "${b}";
    // The same for device names: replacing parameters first and device names in a later pass would
    // turn this into the serial.
    QTest::newRow("value-and-text-after-it-form-no-device-key")
        << "${d}{serial}" << QVariantMap{{"d", "$"}} << int(FlashTypes::POS) << "${serial}";
    QTest::newRow("unknown-then-device-key")
        << "${nope}${port}" << ab << int(FlashTypes::POS) << "${nope}192.168.0.2";
    // A known name with an empty value is removed from the text, unlike an unknown name, which is
    // kept.
    QTest::newRow("empty-value") << "<${e}>" << QVariantMap{{"e", ""}} << -1 << "<>";
}

void TestPlaceholders::replace()
{
    QFETCH(QString, text);
    QFETCH(QVariantMap, parameters);
    QFETCH(int, state);
    QFETCH(QString, expected);
    const FlashParameterMap map = textParameters(parameters);
    // A negative state selects a null device; other values are cast to the state as they are,
    // including the unknown 42.
    const FlashDevicePtr device =
        state < 0 ? FlashDevicePtr() : makeDevice(FlashTypes::State(state));
    QCOMPARE(FlashCommand::replaceParameters(device, text, map, {}), expected);
    // The overload without a device must agree with passing a null one.
    if (!device)
        QCOMPARE(FlashCommand::replaceParameters(text, map, {}), expected);
}

void TestPlaceholders::runnerPreparesValues()
{
    FlashParameterMap parameters;
    parameters[QStringLiteral("tmp")] = QSharedPointer<FlashParameter>(
        new FlashParameterTemporaryFile(QString(), QStringLiteral("scratch.bin"), QString()));
    const QString text = QStringLiteral("pull /data/x ${tmp}");
    // Without a runner (log and details texts) the plain value; with one, the
    // flash's own file.
    QCOMPARE(FlashCommand::replaceParameters(text, parameters, {}),
             QStringLiteral("pull /data/x scratch.bin"));
    const QSharedPointer<FlashRunner> runner(new FlashRunner);
    const QString prepared = FlashCommand::replaceParameters(text, parameters, runner);
    // The runner is asked again for the same name, so this also needs it to give the same path
    // both times.
    QCOMPARE(prepared, QStringLiteral("pull /data/x ") +
                           runner->getTemporaryFile(QStringLiteral("scratch.bin")));
    // Without this check the test would pass even if the runner handed back the plain name.
    QVERIFY(prepared != QStringLiteral("pull /data/x scratch.bin"));
}

void TestPlaceholders::listsNames()
{
    // Starts with an entry to show that names are added to the set and that earlier ones are not
    // cleared.
    std::set<QString> keys{QStringLiteral("kept")};
    FlashCommand::addParameterKeys(
        QStringLiteral("push ${image} /data/${serial} ${image} ${} ${open"), keys);
    // The repeated image counts once, while the empty and the unclosed placeholder add nothing.
    QCOMPARE(keys, (std::set<QString>{"image", "kept", "serial"}));
}

void TestPlaceholders::deviceKeys_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isKey");
    for (const char *name : {"serial", "port", "soc_sn", "os_sn", "soc_serial", "os_serial"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // Near misses: the match is case sensitive and takes whole names, so "soc" does not count for
    // "soc_sn".
    for (const char *name : {"SERIAL", "sn", "image", "soc"})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void TestPlaceholders::deviceKeys()
{
    QFETCH(QString, name);
    QFETCH(bool, isKey);
    QCOMPARE(FlashCommand::isDeviceKey(name), isKey);
    // The yes or no question and the list must agree, so a new device name has to show up in both.
    QCOMPARE(FlashCommand::deviceKeys().contains(name), isKey);
    // Every device key resolves for a device, so none is left as a placeholder.
    const QString resolved = FlashCommand::replaceParameters(
        makeDevice(), QStringLiteral("${") + name + QLatin1Char('}'), {}, {});
    // There are no parameters here, so a name that is no device key must come back as its
    // placeholder.
    QCOMPARE(resolved.startsWith(QLatin1String("${")), !isKey);
}

QTEST_GUILESS_MAIN(TestPlaceholders)
#include "tst_placeholders.moc"
