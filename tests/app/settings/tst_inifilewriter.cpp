/*
 * Checks that IniFileWriter produces the same bytes for a value as QSettings does, and that
 * QSettings reads the result back unchanged. qsettingsLine() supplies the reference line and
 * readBack() parses finished content, so the value tests need no hand-written expectations. The
 * layout tests do spell out every byte, because kept comments, key order and line ends would not
 * show in a read-back. The remaining tests go through save() on real files and look at the
 * content, the folder and the error text it leaves.
 */
#include "app/settings/inifilewriter.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The option file is read by QSettings (ours and other programs'), so what the
// writer produces must read back as QSettings would have written it.
using Entries = QList<QPair<QString, QVariant>>;
// Lets a list of key and value pairs travel through a test data column, which holds its cells as
// QVariant.
Q_DECLARE_METATYPE(Entries)

namespace {

// Reads a file's general section and groups through a path QSettings has
// never seen, so nothing comes from its in-process cache.
QVariantMap readBack(const QByteArray &content)
{
    // Numbers the files so that a path stays new even if a temporary folder name came round again.
    static int serial = 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read-%1.ini").arg(++serial));
    QFile file(path);
    // A short write counts as a failure too. The empty map returned then makes the callers'
    // comparisons fail.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    // QFile buffers what it is given, so the bytes must be flushed before QSettings opens the same
    // path.
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

// The line QSettings itself writes for a key of the general section.
QByteArray qsettingsLine(const QString &key, const QVariant &value)
{
    static int serial = 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("write-%1.ini").arg(++serial));
    {
        // The inner block is needed: QSettings writes pending values in its destructor at the
        // latest, so the object has to be gone before the file is read.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Splitting at line ends is enough because QSettings escapes control characters, so an entry
    // stays on one line even if its text has line breaks.
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The '=' keeps a longer key with the same start from matching. The key is compared as
        // given, so it must be one that QSettings writes without escapes, such as KEY; otherwise
        // the result is empty.
        if (line.startsWith(key.toUtf8() + '='))
            return line;
    }
    return {};
}

} // namespace

// Qt Test calls a test slot once for each row of the slot with the same name and the suffix _data.
// A failed check leaves the current row only, and the next row still runs.
class TestIniFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void valuesAsQSettingsWritesThem_data();
    void valuesAsQSettingsWritesThem();
    void stringListsAsQSettingsWritesThem_data();
    void stringListsAsQSettingsWritesThem();
    void layout_data();
    void layout();
    void replaceWholeFile_data();
    void replaceWholeFile();
    void saveCreatesTheFolder();
    void saveWithoutChangeKeepsTheFile();
    void saveFailsWithoutFolder();
};

void TestIniFileWriter::valuesAsQSettingsWritesThem_data()
{
    QTest::addColumn<QVariant>("value");
    auto text = [](const char *name, const QString &value) { QTest::newRow(name) << QVariant(value); };
    text("empty", QString(""));
    text("plain", QStringLiteral("0x80000045"));
    text("path", QStringLiteral("/home/u/.flasher/.download"));
    text("pattern", QStringLiteral("${year}-${month}/${day}/${serial}_${24h}.xml"));
    text("leading-blank", QStringLiteral(" lead"));
    text("trailing-blank", QStringLiteral("trail "));
    text("comma", QStringLiteral("a, b"));
    text("semicolon", QStringLiteral("a;b"));
    text("equals", QStringLiteral("k=v"));
    text("quotes", QStringLiteral("say \"hi\""));
    text("backslashes", QStringLiteral("C:\\path\\"));
    // The literals are split after \x01 and \x1f because a C++ hex escape takes every hex digit
    // that follows. The 2 and the f matter: an ini hex escape has no fixed length either, so a hex
    // digit after it must be escaped as well.
    text("controls", QStringLiteral("tab\tnl\nret\rbell\a\x01" "2\x1f" "f"));
    // The length is explicit because the text would otherwise end at the NUL. The four units are
    // a, NUL, 1 and b.
    text("nul", QString::fromUtf16(u"a\u0000" "1b", 4));
    // QSettings marks typed values with a leading @, so a plain string that starts with one must
    // be written with the @ doubled, or it would read back as another type.
    text("at-sign", QStringLiteral("@ByteArray(x)"));
    text("at-signs", QStringLiteral("@@"));
    text("hash", QStringLiteral("#not a comment"));
    text("brackets", QStringLiteral("[General]"));
    text("unicode", QString::fromUtf8("\xc3\xbc\xe2\x82\xac \xf0\x9f\x98\x80"));
    text("xml", QStringLiteral("<?xml version=\"1.0\"?>\n<LOG>\n<R>${status}</R>\n</LOG>"));
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("false") << QVariant(false);
    QTest::newRow("int") << QVariant(-5);
    QTest::newRow("uint") << QVariant(54321u);
    // The largest 64-bit value, 2^64 - 1, which a detour through a signed integer or a double
    // would change.
    QTest::newRow("uint64") << QVariant::fromValue<quint64>(18446744073709551615ULL);
}

void TestIniFileWriter::valuesAsQSettingsWritesThem()
{
    QFETCH(QVariant, value);
    const QByteArray entry = IniFileWriter::entryText(QStringLiteral("KEY"), value);
    QCOMPARE(entry, qsettingsLine(QStringLiteral("KEY"), value));

    // The second half starts from empty content, so the header that apply() adds is parsed along
    // with the entry.
    const QVariantMap values = readBack(IniFileWriter::apply(QByteArray(), {{"KEY", value}}));
    // The whole key list is compared, so a value that spilled over into a second entry would show.
    QCOMPARE(values.keys(), QStringList{QStringLiteral("KEY")});
    // An ini file keeps no type for these values: true comes back as the string "true" and -5 as
    // "-5". Hence the comparison as text.
    QCOMPARE(values.value(QStringLiteral("KEY")).toString(), value.toString());
}

void TestIniFileWriter::stringListsAsQSettingsWritesThem_data()
{
    QTest::addColumn<QStringList>("list");
    // Written like a plain string, so QSettings returns a string here; toStringList() in the test
    // turns it into a list of one again.
    QTest::newRow("one-element") << QStringList{QStringLiteral("/data/app.apk")};
    QTest::newRow("two-elements") << QStringList{QStringLiteral("/a.apk"), QStringLiteral("/b.apk")};
    QTest::newRow("windows-paths")
        << QStringList{QStringLiteral("C:\\apks\\a.apk"), QStringLiteral("D:\\b.apk")};
    // Commas separate elements, so the first one needs quotes; bare, the list would read back with
    // three elements instead of two.
    QTest::newRow("comma-in-element")
        << QStringList{QStringLiteral("a, b"), QStringLiteral("c")};
    QTest::newRow("blanks") << QStringList{QStringLiteral(" lead"), QStringLiteral("trail "),
                                           QStringLiteral("in side")};
    // The null string reads back as an empty one, and QString treats the two as equal.
    QTest::newRow("empty-element") << QStringList{QString(), QStringLiteral("x")};
    QTest::newRow("quotes-and-at")
        << QStringList{QStringLiteral("say \"hi\""), QStringLiteral("@x")};
    QTest::newRow("equals-semicolon") << QStringList{QStringLiteral("k=v"), QStringLiteral("a;b")};
}

void TestIniFileWriter::stringListsAsQSettingsWritesThem()
{
    QFETCH(QStringList, list);
    const QVariant value(list);
    QCOMPARE(IniFileWriter::entryText(QStringLiteral("KEY"), value),
             qsettingsLine(QStringLiteral("KEY"), value));
    const QVariantMap values = readBack(IniFileWriter::apply(QByteArray(), {{"KEY", value}}));
    QCOMPARE(values.value(QStringLiteral("KEY")).toStringList(), list);
}

void TestIniFileWriter::layout_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<Entries>("values");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty-file") << QByteArray() << Entries{{"A", 1}, {"B", true}}
                                << QByteArray("[General]\nA=1\nB=true\n");
    QTest::newRow("replace-in-place") << QByteArray("[General]\nA=1\nB=2\nC=3\n")
                                      << Entries{{"B", 9}}
                                      << QByteArray("[General]\nA=1\nB=9\nC=3\n");
    // The new key goes after the last entry of the section, ahead of the blank line that sets off
    // [Other].
    QTest::newRow("new-key-ends-general")
        << QByteArray("[General]\nA=1\n\n[Other]\nB=2\n") << Entries{{"C", 3}}
        << QByteArray("[General]\nA=1\nC=3\n\n[Other]\nB=2\n");
    // Keys above the first header belong to the general section, so A is replaced there, C joins
    // it and no [General] header is added.
    QTest::newRow("keys-before-headers")
        << QByteArray("A=1\n[Other]\nB=2\n") << Entries{{"A", 3}, {"C", 4}}
        << QByteArray("A=3\nC=4\n[Other]\nB=2\n");
    // The A in [Other] is a different key, Other/A, and must not be taken for the one being set.
    QTest::newRow("other-section-untouched")
        << QByteArray("[Other]\nA=1\n\n[General]\nB=2\n") << Entries{{"A", 5}}
        << QByteArray("[Other]\nA=1\n\n[General]\nB=2\nA=5\n");
    // Without a general section one is put at the top, with a blank line before the section that
    // follows.
    QTest::newRow("general-made-first")
        << QByteArray("[Other]\nA=1\n") << Entries{{"A", 5}}
        << QByteArray("[General]\nA=5\n\n[Other]\nA=1\n");
    // QSettings accepts the general header in either case, so a second header must not appear.
    QTest::newRow("lower-case-header") << QByteArray("[general]\nA=1\n") << Entries{{"A", 2}}
                                       << QByteArray("[general]\nA=2\n");
    QTest::newRow("comments-kept")
        << QByteArray("; A=1\n# A=0\n[General]\n; about A\nA=2\n") << Entries{{"A", 3}}
        << QByteArray("; A=1\n# A=0\n[General]\n; about A\nA=3\n");
    QTest::newRow("blanks-around-equals") << QByteArray("[General]\n  A = 1 \n")
                                          << Entries{{"A", 2}} << QByteArray("[General]\nA=2\n");
    // The new value takes the first place and the later A=3 goes, so no old value can compete with
    // 9.
    QTest::newRow("duplicates-merged") << QByteArray("[General]\nA=1\nB=2\nA=3\n")
                                       << Entries{{"A", 9}}
                                       << QByteArray("[General]\nA=9\nB=2\n");
    // A backslash at the line end continues the value, so "second" has to go together with the
    // line above it.
    QTest::newRow("continued-value")
        << QByteArray("[General]\nA=first\\\nsecond\nB=2\n") << Entries{{"A", QString("x")}}
        << QByteArray("[General]\nA=x\nB=2\n");
    // The added C=4 takes over the \r\n of the existing lines.
    QTest::newRow("crlf-kept")
        << QByteArray("[General]\r\nA=1\r\nB=2\r\n") << Entries{{"A", 3}, {"C", 4}}
        << QByteArray("[General]\r\nA=3\r\nB=2\r\nC=4\r\n");
    // The last line has to be ended first, or the result would be A=1B=2.
    QTest::newRow("no-final-line-end") << QByteArray("[General]\nA=1") << Entries{{"B", 2}}
                                       << QByteArray("[General]\nA=1\nB=2\n");
    QTest::newRow("last-value-wins") << QByteArray() << Entries{{"A", 1}, {"A", 2}}
                                     << QByteArray("[General]\nA=2\n");
}

void TestIniFileWriter::layout()
{
    QFETCH(QByteArray, original);
    QFETCH(Entries, values);
    QFETCH(QByteArray, expected);
    QCOMPARE(IniFileWriter::apply(original, values), expected);

    // Whatever the layout, QSettings reads the new values.
    QMap<QString, QString> last;
    // insert() overwrites, so for a key given twice the map keeps the later value, as apply()
    // must.
    for (const auto &value : values)
        last.insert(value.first, value.second.toString());
    const QVariantMap read = readBack(expected);
    for (auto it = last.constBegin(); it != last.constEnd(); ++it)
        QCOMPARE(read.value(it.key()).toString(), it.value());
}

void TestIniFileWriter::replaceWholeFile_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("other-keys-and-sections-go")
        << QByteArray("; note\n[General]\nold=1\nA=2\n\n[Other]\nx=y\n")
        << Entries{{"A", 3}} << QByteArray("[General]\nA=3\n");
    // With no entries the file ends up at zero bytes, without even a [General] header.
    QTest::newRow("nothing-set-empties-the-file")
        << QByteArray("[General]\nA=1\n") << Entries{} << QByteArray();
    // The test creates no file for an empty original, yet it opens the path after save(), so
    // save() must make the file even when there is nothing to write.
    QTest::newRow("missing-file-made-empty") << QByteArray() << Entries{} << QByteArray();
}

void TestIniFileWriter::replaceWholeFile()
{
    QFETCH(QByteArray, original);
    QFETCH(Entries, entries);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lists.ini"));
    if (!original.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(original), original.size());
    }
    IniFileWriter writer(path);
    writer.replaceWholeFile();
    for (const auto &entry : entries)
        writer.setValue(entry.first, entry.second);
    QString error;
    QVERIFY2(writer.save(&error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void TestIniFileWriter::saveCreatesTheFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/options.opt"));
    // Neither a nor a/b exists yet, so save() has to make both levels.
    IniFileWriter writer(path);
    writer.setValue(QStringLiteral("LOGLEVEL"), 3);
    QString error;
    QVERIFY2(writer.save(&error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[General]\nLOGLEVEL=3\n"));
    // The lock is gone again, and no temporary file stays behind.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("options.opt")});
}

void TestIniFileWriter::saveWithoutChangeKeepsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.opt"));
    IniFileWriter first(path);
    first.setValue(QStringLiteral("A"), QStringLiteral("x"));
    QVERIFY(first.save());
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

    IniFileWriter again(path);
    again.setValue(QStringLiteral("A"), QStringLiteral("x"));
    QVERIFY(again.save());
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    // A save that puts a new file in place of the old one gives the path another inode, so an
    // equal number shows that the old file stayed.
    QCOMPARE(after.st_ino, before.st_ino);
}

void TestIniFileWriter::saveFailsWithoutFolder()
{
    QTemporaryDir dir;
    // A file where the folder should be.
    QFile blocker(dir.filePath(QStringLiteral("folder")));
    // Opening for writing is what creates the blocking file; it needs no content.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    IniFileWriter writer(dir.filePath(QStringLiteral("folder/options.opt")));
    writer.setValue(QStringLiteral("A"), 1);
    QString error;
    QVERIFY(!writer.save(&error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot create the folder")), qPrintable(error));
}

// Supplies a main() with a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestIniFileWriter)
#include "tst_inifilewriter.moc"
