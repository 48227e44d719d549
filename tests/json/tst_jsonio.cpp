// Loading and saving JSON text, JsonObjectList and the library version.

#include "tests/support/testfiles.h"
#include "json/jsonlib.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"
#include "json/jsonstream.h"

#include <QtTest>

#include <QBuffer>
#include <QDateTime>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

// Serialises through an unopened QBuffer, so saveToDevice opens and closes it itself. A failure
// ends the whole run with qFatal, because QVERIFY returns without a value and cannot be used in a
// function that has a result.
QByteArray save(const JsonObject &object)
{
    QByteArray text;
    QBuffer buffer(&text);
    QString error;
    if (!object.saveToDevice(buffer, &error))
        qFatal("save failed: %s", qPrintable(error));
    return text;
}

// Counterpart of save() for text that must be accepted; a refusal aborts the run. Tests that
// expect a refusal call loadMemory or loadFromDevice directly. The message prints the text only up
// to its first NUL.
JsonObject load(const QByteArray &text)
{
    JsonObject object;
    if (!object.loadMemory(text))
        qFatal("load failed: %s", text.constData());
    return object;
}

// Gives an object with one known member. Tests of refused input load into it and then check that
// the names are still just "kept"; an empty object could not show whether a failed load had
// cleared the content.
JsonObject withKept()
{
    JsonObject object;
    object.setValue(QStringLiteral("kept"), 1);
    return object;
}

// Loads through loadDevice with an error text preset to "untouched".
bool loadFromDevice(JsonObject &object, const QByteArray &text, QString *error)
{
    // The buffer is passed on unopened, so loadDevice has to open it. setData must come first,
    // since QBuffer ignores it while it is open.
    QBuffer buffer;
    buffer.setData(text);
    *error = QStringLiteral("untouched");
    return object.loadDevice(buffer, error);
}

// Copies the bytes of a double into an integer for exact comparison. QCOMPARE on doubles is fuzzy
// and == treats -0.0 and 0.0 as equal, while their bits differ in the sign: 0x8000000000000000
// against 0. memcpy avoids the undefined behaviour of a pointer cast.
quint64 bitsOf(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Repeats the opening and closing parts depth times around the middle: nested(2, "[", "]", "1")
// gives [[1]]. The parts are not checked, so the caller must pass pairs that match.
QByteArray nested(int depth, const char *open, const char *close, const char *middle = "")
{
    return QByteArray(open).repeated(depth) + middle + QByteArray(close).repeated(depth);
}

// A user type for which the writer knows no JSON form. unwritableValuesFail_data wraps it in a
// QVariant to provoke the refusal.
struct NoJsonForm
{
    bool operator==(const NoJsonForm &) const { return true; }
};

} // namespace

// The macro specialises a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(NoJsonForm)

namespace {

// A JSON string of any text, its characters written as UTF-8.
QByteArray jsonString(const QString &text)
{
    // Deliberately independent of the library's writer, so that the loading tests do not rest on
    // the code that saves.
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        // A quote or backslash gets its backslash here and is then appended itself by the else
        // branch below, so both steps are needed.
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            out += "\\u00" + QByteArray::number(int(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out + '"';
}

// An object of the given keys, in this order, each holding its position.
QByteArray objectText(const QStringList &keys)
{
    // Neither sorts nor drops duplicates: the keys b, a, b give {"b":0,"a":1,"b":2}. The positions
    // as values show which of several equal keys survived a load.
    QByteArrayList members;
    for (qsizetype i = 0; i < keys.size(); ++i)
        members << jsonString(keys.at(i)) + ':' + QByteArray::number(i);
    return '{' + members.join(',') + '}';
}

} // namespace

// Qt Test calls the private slots in the order of their declaration. A slot ending in _data fills
// a table, and the slot of the same name without that ending then runs once per row, reading the
// columns with QFETCH. The class has no fields, so a test cannot depend on what an earlier one
// left behind, and a new one needs only a declaration here and its definition.
class TestJsonIo : public QObject
{
    Q_OBJECT

private slots:
    void numbersKeepTheirKind();
    void valueKinds_data();
    void valueKinds();
    void numberTable_data();
    void numberTable();
    void tooLargeNumbersAreRefused_data();
    void tooLargeNumbersAreRefused();
    void zerosWithLargeExponentsLeaveTheRestAlone();
    void invalidTextIsRefused_data();
    void invalidTextIsRefused();
    void errorLineCountsFromOffset_data();
    void errorLineCountsFromOffset();
    void topLevelMustBeObject_data();
    void topLevelMustBeObject();
    void loadReplacesContent();
    void duplicateKeysLaterWins();
    void keysInAnyOrderComeSorted_data();
    void keysInAnyOrderComeSorted();
    void repeatedTextsReadBackExactly();
    void byteOrderMarkIsSkipped();
    void deepNestingIsRefused_data();
    void deepNestingIsRefused();
    void moderateNestingRoundTrips();
    void stringsRoundTrip_data();
    void stringsRoundTrip();
    void doublesRoundTrip_data();
    void doublesRoundTrip();
    void randomDoublesRoundTrip();
    void integersRoundTrip();
    void savedKeysAscend();
    void setterKindsAreWritten_data();
    void setterKindsAreWritten();
    void unwritableValuesFail_data();
    void unwritableValuesFail();
    void saveToDeviceOpensAndReports();
    void saveToDeviceReportsFullDisk();
    void saveToFile();
    void saveToFileUnderMissingFolderFails();
    void failedSaveKeepsOldFile();
    void loadDeviceAndFile();
    void objectListFromVariants_data();
    void objectListFromVariants();
    void objectListToVariants();
    void findFromField();
    void streamOperators();
    void version();
    void indentedText_data();
    void indentedText();
    void indentedTextRefusesNaN();
};

// Integers from zero upwards load as ULongLong, negative ones as LongLong and numbers with a
// fraction as Double. Keeping these apart is what lets 18446744073709551615 survive, since a
// double has only 53 bits of precision.
void TestJsonIo::numbersKeepTheirKind()
{
    const QByteArray text = R"({"t":18446744073709551615,"n":-1,"d":2.5,"z":null})";
    JsonObject object;
    QVERIFY(object.loadMemory(text));
    const QVariantMap &content = object.toQVariantMap();
    QCOMPARE(content.value("t").typeId(), int(QMetaType::ULongLong));
    QCOMPARE(content.value("t").toULongLong(), 18446744073709551615ULL);
    QCOMPARE(content.value("n").typeId(), int(QMetaType::LongLong));
    QCOMPARE(content.value("n").toLongLong(), -1LL);
    QCOMPARE(content.value("d").typeId(), int(QMetaType::Double));
    QCOMPARE(content.value("d").toDouble(), 2.5);
    // A null member is present with an invalid QVariant. value() also gives an invalid QVariant
    // for a missing key, so contains() is needed to tell the two apart.
    QVERIFY(content.contains("z"));
    QVERIFY(!content.value("z").isValid());

    // The text comes back in key order, d, n, t, z, and not in the order it was loaded in.
    QCOMPARE(save(object), QByteArray(R"({"d":2.5,"n":-1,"t":18446744073709551615,"z":null})"));
}

void TestJsonIo::valueKinds_data()
{
    QTest::addColumn<QByteArray>("valueText");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("zero") << QByteArray("0") << int(QMetaType::ULongLong) << QVariant(0ULL);
    // As an integer, minus zero loses its sign and becomes an unsigned 0. Written as -0.0 it is a
    // double and keeps the sign; numberTable covers that form.
    QTest::newRow("minus zero") << QByteArray("-0") << int(QMetaType::ULongLong) << QVariant(0ULL);
    // This value would fit a signed 64-bit integer too; the unsigned kind is chosen by the missing
    // minus sign, not by size.
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << int(QMetaType::ULongLong)
                               << QVariant(9223372036854775807ULL);
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << int(QMetaType::LongLong)
                               << QVariant(std::numeric_limits<qlonglong>::min());
    // This is 2^64, one more than the largest unsigned integer. Integers outside the 64-bit ranges
    // fall back to double instead of being refused.
    QTest::newRow("beyond uint64") << QByteArray("18446744073709551616") << int(QMetaType::Double)
                                   << QVariant(18446744073709551616.0);
    QTest::newRow("integral fraction")
        << QByteArray("1.0") << int(QMetaType::Double) << QVariant(1.0);
    QTest::newRow("exponent") << QByteArray("1e2") << int(QMetaType::Double) << QVariant(100.0);
    QTest::newRow("negative exponent")
        << QByteArray("-1.5E-3") << int(QMetaType::Double) << QVariant(-0.0015);
    QTest::newRow("true") << QByteArray("true") << int(QMetaType::Bool) << QVariant(true);
    QTest::newRow("false") << QByteArray("false") << int(QMetaType::Bool) << QVariant(false);
    QTest::newRow("text") << QByteArray(R"("t")") << int(QMetaType::QString)
                          << QVariant(QStringLiteral("t"));
    QTest::newRow("array") << QByteArray(R"([1,"a",null])") << int(QMetaType::QVariantList)
                           << QVariant(QVariantList{1ULL, "a", QVariant()});
    QTest::newRow("object") << QByteArray(R"({"b":{"c":[]}})") << int(QMetaType::QVariantMap)
                            << QVariant(QVariantMap{{"b", QVariantMap{{"c", QVariantList()}}}});
    QTest::newRow("null") << QByteArray("null") << int(QMetaType::UnknownType) << QVariant();
}

// The value is wrapped as {"v":...} because a text whose top level is not an object is refused.
void TestJsonIo::valueKinds()
{
    QFETCH(QByteArray, valueText);
    QFETCH(int, type);
    QFETCH(QVariant, expected);
    const QVariant value = load("{\"v\":" + valueText + "}").toQVariantMap().value("v");
    // The type is checked on its own because QVariant compares numbers of different types by
    // value: a double 1.0 equals an integer 1, so the comparison below would not notice a wrong
    // kind.
    QCOMPARE(value.typeId(), type);
    QCOMPARE(value, expected);
}

// Numbers that break, or come back wrong from, a conversion with a fixed table
// of powers of ten, and the edges of each kind. Doubles compare bit for bit, so
// -0.0 is told from 0.0; the expected doubles are the compiler's own reading of
// the same literal.
void TestJsonIo::numberTable_data()
{
    QTest::addColumn<QByteArray>("valueText");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("expected");

    const int u64 = int(QMetaType::ULongLong);
    const int i64 = int(QMetaType::LongLong);
    const int dbl = int(QMetaType::Double);
    // The 350 digits after the point scale the value by 10^-350, far below the smallest double,
    // yet the result is an exact zero and not an error.
    QTest::newRow("350 zeros after the point")
        << "0." + QByteArray(350, '0') << dbl << QVariant(0.0);
    // The digits without the point make 10^20 + 1, more than 64 bits hold, and the exponent lies
    // below the smallest subnormal of about 4.94e-324. Neither may stop the number from being read
    // as zero.
    QTest::newRow("21 digits below the subnormals")
        << QByteArray("1.00000000000000000001e-340") << dbl << QVariant(0.0);
    QTest::newRow("zero with a large exponent") << QByteArray("0e305") << dbl << QVariant(0.0);
    // The exponent does not fit a 32-bit integer, so a reader that adds it up in an int would
    // overflow.
    QTest::newRow("zero fraction with a huge negative exponent")
        << QByteArray("0.0e-99999999999") << dbl << QVariant(0.0);
    // 5e-325 is about a tenth of the smallest subnormal, 4.94e-324, and so rounds to zero. Too
    // small is accepted this way, while too large is refused. The next row shows that the sign
    // survives.
    QTest::newRow("underflow") << QByteArray("5e-325") << dbl << QVariant(0.0);
    QTest::newRow("negative underflow") << QByteArray("-5e-325") << dbl << QVariant(-0.0);
    QTest::newRow("underflow with a huge exponent")
        << QByteArray("7e-4000000000") << dbl << QVariant(0.0);
    QTest::newRow("smallest subnormal") << QByteArray("4.9e-324") << dbl << QVariant(5e-324);
    // Half the smallest subnormal is about 2.47e-324. 2.5e-324 lies just above that and rounds up;
    // slightly less would give zero.
    QTest::newRow("half the smallest subnormal rounds up")
        << QByteArray("2.5e-324") << dbl << QVariant(5e-324);
    QTest::newRow("subnormal") << QByteArray("1e-310") << dbl << QVariant(1e-310);
    QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << dbl
                                    << QVariant(std::numeric_limits<double>::max());
    // The halfway point between the largest double and 2^1024 is about 1.79769313486231581e308.
    // This text lies just below it and still rounds down, while the one ending in 159 in
    // tooLargeNumbersAreRefused_data lies above it and is refused.
    QTest::newRow("rounds down to the largest double")
        << QByteArray("1.7976931348623158e308") << dbl
        << QVariant(std::numeric_limits<double>::max());
    QTest::newRow("17 significant digits") << QByteArray("0.10000000000000001") << dbl
                                           << QVariant(0.1);
    QTest::newRow("17 digits, last one decides") << QByteArray("1.2345678901234567e-10") << dbl
                                                 << QVariant(1.2345678901234567e-10);
    // This is 2^53 + 1, exactly between the doubles 2^53 and 2^53 + 2, and the tie goes to the
    // even significand, 2^53. The .0 is needed: without it the text would be read as an exact
    // integer.
    QTest::newRow("tie rounds to even") << QByteArray("9007199254740993.0") << dbl
                                        << QVariant(9007199254740992.0);
    // With 800 digits the significand fits no integer type; the result must still be the double
    // nearest to ten thirds.
    QTest::newRow("many digits") << "3." + QByteArray(800, '3') << dbl << QVariant(10.0 / 3);
    QTest::newRow("capital exponent with plus") << QByteArray("1E+2") << dbl << QVariant(100.0);
    QTest::newRow("minus zero fraction") << QByteArray("-0.0") << dbl << QVariant(-0.0);
    QTest::newRow("minus zero exponent") << QByteArray("-0e0") << dbl << QVariant(-0.0);
    QTest::newRow("minus zero integer") << QByteArray("-0") << u64 << QVariant(0ULL);
    // From here the digits are all zero while the exponent passes 308. The value is zero whatever
    // the exponent, so these rows must be accepted although 1e309 is refused.
    QTest::newRow("zero with an exponent past the doubles")
        << QByteArray("0e309") << dbl << QVariant(0.0);
    QTest::newRow("zero fraction with an exponent past the doubles")
        << QByteArray("0.0e311") << dbl << QVariant(0.0);
    // Two digits after the point lower the effective exponent from 310 to 308, within the range of
    // a double. In the row above, one digit leaves 311 - 1 = 310, which is still past it.
    QTest::newRow("zero fraction whose digits let the exponent pass")
        << QByteArray("0.00e310") << dbl << QVariant(0.0);
    QTest::newRow("minus zero with an exponent past the doubles")
        << QByteArray("-0e400") << dbl << QVariant(-0.0);
    // The exponent is larger than the largest unsigned 64-bit integer, so it cannot be held even
    // in a qulonglong.
    QTest::newRow("zeros with a huge exponent")
        << QByteArray("0.000E+99999999999999999999") << dbl << QVariant(0.0);
    QTest::newRow("uint64 max") << QByteArray("18446744073709551615") << u64
                                << QVariant(std::numeric_limits<qulonglong>::max());
    QTest::newRow("uint64 max + 1") << QByteArray("18446744073709551616") << dbl
                                    << QVariant(18446744073709551616.0);
    QTest::newRow("int64 max + 1") << QByteArray("9223372036854775808") << u64
                                   << QVariant(9223372036854775808ULL);
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << i64
                               << QVariant(std::numeric_limits<qlonglong>::min());
    // One below the smallest signed integer cannot be kept exactly. The nearest double is -2^63,
    // so the value read differs by one from the text.
    QTest::newRow("int64 min - 1") << QByteArray("-9223372036854775809") << dbl
                                   << QVariant(-9223372036854775808.0);
    QTest::newRow("minus one") << QByteArray("-1") << i64 << QVariant(-1LL);
    QTest::newRow("300-digit integer") << "1" + QByteArray(300, '0') << dbl << QVariant(1e300);
}

void TestJsonIo::numberTable()
{
    QFETCH(QByteArray, valueText);
    QFETCH(int, type);
    QFETCH(QVariant, expected);

    // Each number is tried as a member's value and as an array element, {"v":N} and {"v":[N]}, so
    // that both places a number can stand in are covered.
    for (const QByteArray &text : {"{\"v\":" + valueText + "}", "{\"v\":[" + valueText + "]}"}) {
        JsonObject object;
        QString error;
        QVERIFY2(loadFromDevice(object, text, &error), qPrintable(error));
        QVariant value = object.toQVariantMap().value("v");
        // Takes the single element out of the array form, so the checks below serve both forms.
        if (value.typeId() == QMetaType::QVariantList)
            value = value.toList().value(0);
        QCOMPARE(value.typeId(), type);
        // Bits are compared here because the table expects both 0.0 and -0.0, and because
        // neighbouring doubles would pass a fuzzy comparison.
        if (type == QMetaType::Double)
            QCOMPARE(bitsOf(value.toDouble()), bitsOf(expected.toDouble()));
        else
            QCOMPARE(value, expected);
        // What was read is written again, and reads back the same.
        const QVariant again = load(save(object)).toQVariantMap().value("v");
        QCOMPARE(again, object.toQVariantMap().value("v"));
    }
}

void TestJsonIo::tooLargeNumbersAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    // The message is compared in full, together with the line number before it, so rewording it in
    // the library means changing it here as well.
    const QString tooBig = QStringLiteral("Number too big to be stored in double.");
    QTest::newRow("1.8e308") << QByteArray(R"({"v":1.8e308})") << "1 : " + tooBig;
    QTest::newRow("negative") << QByteArray(R"({"v":-1.8e308})") << "1 : " + tooBig;
    QTest::newRow("1e309") << QByteArray(R"({"v":1e309})") << "1 : " + tooBig;
    QTest::newRow("just above the largest double")
        << QByteArray(R"({"v":1.7976931348623159e308})") << "1 : " + tooBig;
    QTest::newRow("400-digit integer")
        << "{\"v\":1" + QByteArray(400, '0') + "}" << "1 : " + tooBig;
    QTest::newRow("in an array on line 3")
        << QByteArray("{\"a\":1,\n\"b\":[2,\n3e999]}") << "3 : " + tooBig;
    // The number is reported although an array at the top level is refused anyway. A plain [1,2]
    // is turned down without a message, see topLevelMustBeObject, so the fault in the number takes
    // precedence.
    QTest::newRow("inside a top-level array") << QByteArray("[1e999]") << "1 : " + tooBig;
    QTest::newRow("after zeros with large exponents")
        << QByteArray("{\"a\":[0e999,\"1e999\"],\n\"b\":-1e999}") << "2 : " + tooBig;
}

// A number that no double holds is refused like a syntax error, never read as
// infinity or NaN that the writer would then refuse.
void TestJsonIo::tooLargeNumbersAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    // One object goes through both loads, so the check of its names at the end covers both
    // refusals.
    JsonObject object = withKept();
    QVERIFY(!object.loadMemory(text));
    QString reported;
    QVERIFY(!loadFromDevice(object, text, &reported));
    QCOMPARE(reported, error);
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});
}

// A zero whose exponent no double reaches is read as zero wherever it stands;
// texts that look alike stay as they were, and a refusal after it is told on
// its own line.
void TestJsonIo::zerosWithLargeExponentsLeaveTheRestAlone()
{
    // The text mixes zeros to be accepted with strings that merely look like them. In "t" the
    // quote after x is escaped, so 0e5 is still inside the string; the two backslashes at the end
    // are one escaped backslash, so the quote after them does close it. Misjudging either would
    // take string content for a number.
    const QByteArray text = "{\"s\":\"0e999\",\"v\":[0e999,-0.0E+400,1e3,0.0e-999],"
                            "\"t\":\"x\\\"0e5\\\\\",\"0e400\":\"-0e400\"}";
    JsonObject object;
    QString error;
    QVERIFY2(loadFromDevice(object, text, &error), qPrintable(error));
    const QVariantMap content = object.toQVariantMap();
    QCOMPARE(content.value("s"), QVariant(QStringLiteral("0e999")));
    QCOMPARE(content.value("t"), QVariant(QStringLiteral("x\"0e5\\")));
    QCOMPARE(content.value("0e400"), QVariant(QStringLiteral("-0e400")));
    const QVariantList numbers = content.value("v").toList();
    QCOMPARE(numbers.size(), 4);
    // Compared by bits because the second zero is negative: -0.0E+400 has to keep its sign.
    QCOMPARE(bitsOf(numbers.at(0).toDouble()), bitsOf(0.0));
    QCOMPARE(bitsOf(numbers.at(1).toDouble()), bitsOf(-0.0));
    QCOMPARE(numbers.at(2), QVariant(1000.0));
    QCOMPARE(bitsOf(numbers.at(3).toDouble()), bitsOf(0.0));

    // Later faults are found where they are.
    QVERIFY(!loadFromDevice(object, "{\"v\":0e999,\n\"w\":[1,]}", &error));
    QVERIFY2(error.startsWith(QStringLiteral("2 : ")), qPrintable(error));
}

void TestJsonIo::invalidTextIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks only") << QByteArray(" \n\t");
    QTest::newRow("unterminated") << QByteArray(R"({"a":1)");
    QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})");
    QTest::newRow("single quotes") << QByteArray("{'a':1}");
    QTest::newRow("unquoted key") << QByteArray("{a:1}");
    QTest::newRow("comment") << QByteArray("{/* c */\"a\":1}");
    QTest::newRow("NaN") << QByteArray(R"({"a":NaN})");
    QTest::newRow("Infinity") << QByteArray(R"({"a":Infinity})");
    QTest::newRow("leading zero") << QByteArray(R"({"a":01})");
    QTest::newRow("plus sign") << QByteArray(R"({"a":+1})");
    QTest::newRow("bare fraction") << QByteArray(R"({"a":.5})");
    QTest::newRow("raw control character") << QByteArray("{\"a\":\"x\ty\"}");
    QTest::newRow("raw line break") << QByteArray("{\"a\":\"x\ny\"}");
    // The raw string literal hands the backslash and x41 to the parser as they stand. JSON knows
    // no \x escape, so this is a fault and not the letter A.
    QTest::newRow("bad escape") << QByteArray(R"({"a":"\x41"})");
    QTest::newRow("lone surrogate") << QByteArray(R"({"a":"\ud800"})");
    QTest::newRow("second value") << QByteArray(R"({"a":1}{"b":2})");
    // QByteArrayLiteral keeps the bytes behind the NUL. A QByteArray built from a plain C string
    // would end there, leaving the valid text {"a":1} and nothing to refuse.
    QTest::newRow("text after NUL") << QByteArrayLiteral("{\"a\":1}\0garbage");
    QTest::newRow("NUL in string") << QByteArrayLiteral("{\"a\":\"x\0y\"}");
    QTest::newRow("capitalised literal") << QByteArray(R"({"a":True})");
}

// Sends each faulty text through loadMemory, loadDevice and loadFile, which must agree on refusing
// it and must leave the earlier content alone.
void TestJsonIo::invalidTextIsRefused()
{
    QFETCH(QByteArray, text);

    JsonObject object = withKept();
    QVERIFY(!object.loadMemory(text));
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});

    QString error;
    QVERIFY(!loadFromDevice(object, text, &error));
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});
    // The error has the form "line : message", and the message must not be empty. That holds for
    // empty input too, where there is no line to point at.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ : \\S")).match(error).hasMatch(),
             qPrintable(error));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QVERIFY(writeFile(path, text));
    QVERIFY(!object.loadFile(path));
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});
}

void TestJsonIo::errorLineCountsFromOffset_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("line 1") << QByteArray(R"({"a" 1})") << QStringLiteral("1 : ");
    QTest::newRow("line 3") << QByteArray("{\n  \"a\": 1,\n  \"b\" 2\n}") << QStringLiteral("3 : ");
    // A CRLF counts as one line break. Counting both characters would give 1 + 4 = 5 instead of 3.
    QTest::newRow("line 3, CRLF") << QByteArray("{\r\n  \"a\": 1,\r\n  \"b\" 2\r\n}")
                                  << QStringLiteral("3 : ");
    // Nothing in the text itself is wrong; it just stops. The fault is therefore reported where
    // the text ends, behind three line breaks.
    QTest::newRow("unterminated, line 4")
        << QByteArray("{\n\"a\":\n[1,\n2") << QStringLiteral("4 : ");
}

void TestJsonIo::errorLineCountsFromOffset()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, prefix);
    JsonObject object;
    QString error;
    QVERIFY(!loadFromDevice(object, text, &error));
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    // A prefix alone is not enough: some message has to follow it.
    QVERIFY(error.size() > prefix.size());
}

// These texts are valid JSON, unlike those in invalidTextIsRefused_data; only the kind of the
// outermost value is wrong.
void TestJsonIo::topLevelMustBeObject_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("array of two numbers") << QByteArray("[1,2]");
    QTest::newRow("array of objects") << QByteArray(R"([{"a":1}])");
    QTest::newRow("text") << QByteArray(R"("text")");
    QTest::newRow("number") << QByteArray("5");
    QTest::newRow("true") << QByteArray("true");
    QTest::newRow("null") << QByteArray("null");
}

void TestJsonIo::topLevelMustBeObject()
{
    QFETCH(QByteArray, text);
    JsonObject object = withKept();
    QVERIFY(!object.loadMemory(text));
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});

    QString error;
    QVERIFY(!loadFromDevice(object, text, &error));
    // Valid JSON of the wrong kind is refused without setting the error text, unlike a syntax
    // error. A caller has to go by the returned bool, not by whether an error text appeared.
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});
}

// A successful load replaces the content and does not merge into it: "kept" is gone after the
// first load, and {} leaves the object empty.
void TestJsonIo::loadReplacesContent()
{
    JsonObject object = withKept();
    QVERIFY(object.loadMemory(R"({"new":1})"));
    QCOMPARE(object.getAttributeNames(), QStringList{"new"});
    QVERIFY(object.loadMemory("{}"));
    QVERIFY(object.empty());

    QString error = QStringLiteral("untouched");
    QVERIFY(loadFromDevice(object, R"( {"x" : [ 1 , 2 ] } )", &error));
    // Success leaves the caller's error text as it was. saveToDevice differs here, as it clears
    // the text when it succeeds.
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(object.toQVariantMap().value("x"), QVariant(QVariantList{1ULL, 2ULL}));
}

// The later value wins even when its type differs, here a string over a number, and the same holds
// in nested objects. The name appears once in the result.
void TestJsonIo::duplicateKeysLaterWins()
{
    const JsonObject object = load(R"({"a":1,"b":0,"a":"second","c":{"d":1,"d":2}})");
    QCOMPARE(object.toQVariantMap().value("a"), QVariant(QStringLiteral("second")));
    QCOMPARE(object.toQVariantMap().value("c").toMap().value("d"), QVariant(2ULL));
    QCOMPARE(object.getAttributeNames(), QStringList({"a", "b", "c"}));
}

// Members come in text order; the content holds them in key order, the later
// of two equal keys winning, as QMap's own insertions would leave them.
void TestJsonIo::keysInAnyOrderComeSorted_data()
{
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("unsorted") << QStringList{"tool",        "args",      "timeout", "retry",
                                             "description", "mandatory", "restrict"};
    QTest::newRow("sorted") << QStringList{"a", "b", "c", "d"};
    // Keys sort by character code and not by number or language, giving - 10 9 A B _ a b: "10"
    // comes before "9", and capitals before small letters.
    QTest::newRow("case, digits, punctuation")
        << QStringList{"b", "B", "a", "A", "10", "9", "_", "-"};
    QTest::newRow("prefixes and the empty key") << QStringList{"abc", "ab", "a", "abcd", ""};
    // UTF-16 order: a character beyond U+FFFF (a surrogate pair) sorts before
    // U+FFFF, unlike in code point order.
    QTest::newRow("beyond latin") << QStringList{QString::fromUtf8("\xC3\xA9"),
                                                 "e",
                                                 QString::fromUtf8("\xE4\xB8\xAD"),
                                                 QString::fromUtf8("\xF0\x9F\x98\x80"),
                                                 QString(QChar(0xFFFF)),
                                                 QString(QChar(0xFF))};
    // With positions as values the later ones win, which leaves a = 4, b = 5 and c = 3.
    QTest::newRow("duplicates") << QStringList{"b", "a", "b", "c", "a", "b"};
    QStringList reversed;
    for (int i = 39; i >= 0; --i)
        reversed << QStringLiteral("key%1").arg(i, 2, 10, QLatin1Char('0'));
    QTest::newRow("forty keys reversed") << reversed;
    QStringList shuffled;
    // The factor 37 scatters the keys: the first are k0, k14, k5 and k19. As 37 and 23 share no
    // factor, all 23 keys occur, and 60 members make each appear two or three times, far apart.
    for (int i = 0; i < 60; ++i)
        shuffled << QStringLiteral("k%1").arg((i * 37) % 23);
    QTest::newRow("sixty members, duplicates scattered") << shuffled;
}

void TestJsonIo::keysInAnyOrderComeSorted()
{
    QFETCH(QStringList, keys);
    // QMap serves as the reference: insert() overwrites an equal key and keeps the order. The
    // values are qulonglong because that is the kind the loader gives to integers without a minus
    // sign.
    QVariantMap expected;
    for (qsizetype i = 0; i < keys.size(); ++i)
        expected.insert(keys.at(i), qulonglong(i));

    const QByteArray object = objectText(keys);
    // The same object is loaded as a member, as an array element and, below, as the whole text, so
    // that sorting is checked wherever an object can stand.
    const JsonObject loaded = load(R"({"top":)" + object + R"(,"nested":[)" + object + "]}");
    QCOMPARE(loaded.toQVariantMap().value("top").toMap(), expected);
    QCOMPARE(loaded.toQVariantMap().value("nested").toList().value(0).toMap(), expected);
    QCOMPARE(load(object).toQVariantMap(), expected);
}

// Texts that repeat are shared between the values that hold them; texts that
// differ only in the middle or at the end, are as long as the sharing allows or
// longer, hold characters beyond ASCII, repeat far apart or are more than the
// places kept for them must all read back as they were written, as keys and
// as values.
void TestJsonIo::repeatedTextsReadBackExactly()
{
    QStringList texts;
    for (int i = 0; i < 6000; ++i) {
        switch (i % 6) {
        case 0: // same length, differing in the middle
            texts << QStringLiteral("flash partition_%1_${variant} ${image}").arg(i % 97, 3);
            break;
        case 1: // around the longest shared length
            // Since i % 6 is 1 here, i % 9 can only be 1, 4 or 7, which gives lengths of 61, 64
            // and 67. The replaced character at position 30 makes texts of equal length differ in
            // the middle.
            texts << QString(60 + i % 9, QLatin1Char('x')).replace(30, 1, QChar(0x61 + i % 26));
            break;
        case 2: // beyond ASCII, and a byte order mark first
            texts << QString(QChar(0xFEFF)) + QString::fromUtf8("\xC3\xA9t\xC3\xA9 ") +
                         QString::number(i % 11);
            break;
        case 3: // a repeat from far back
            // i / 2 is smaller than i, so the entry exists already. The distance grows with i:
            // entry 3 repeats entry 1, and entry 5997 repeats entry 2998.
            texts << texts.at(i / 2);
            break;
        case 4: // empty, or a few digits
            // Alternates between the two forms: i = 4 gives an empty text, 10 gives "10", and 16
            // is empty again.
            texts << (i % 4 == 0 ? QString() : QString::number(i % 1000));
            break;
        default: // distinct, of one length, alike but for the last bytes
            texts << QStringLiteral("shared-p%1").arg(i, 6, 10, QLatin1Char('0'));
            break;
        }
    }

    QVariantList expected;
    QByteArrayList elements;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // 7 and 6000 share no factor, so each text serves once as a key and once as a value,
        // mostly in different elements: element 1 pairs the key at position 7 with the value at
        // position 1.
        const QString &key = texts.at((i * 7) % texts.size());
        expected << QVariantMap{{key, texts.at(i)}};
        elements << '{' + jsonString(key) + ':' + jsonString(texts.at(i)) + '}';
    }
    const JsonObject loaded = load("{\"list\":[" + elements.join(',') + "]}");
    const QVariantList list = loaded.toQVariantMap().value("list").toList();
    QCOMPARE(list.size(), expected.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(list.at(i), expected.at(i));
}

void TestJsonIo::byteOrderMarkIsSkipped()
{
    // The three bytes are the UTF-8 byte order mark. They are dropped only at the start of a whole
    // text; stringsRoundTrip checks that the same character inside a string stays.
    const JsonObject object = load("\xEF\xBB\xBF{\"a\":1}");
    QCOMPARE(object.getAttributeNames(), QStringList{"a"});
}

// The texts come both broken off and properly closed, with arrays and with objects, so the refusal
// must come from the depth and not just from a missing bracket.
void TestJsonIo::deepNestingIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("100000 open brackets") << QByteArray(100000, '[');
    QTest::newRow("100000 balanced brackets") << nested(100000, "[", "]");
    QTest::newRow("100000 objects") << "{\"a\":" + nested(100000, "{\"a\":", "}", "1") + "}";
    QTest::newRow("arrays in an object") << "{\"a\":" + nested(100000, "[", "]") + "}";
}

// A parser that calls itself for each level could run out of stack here and crash. What is wanted
// is an ordinary refusal with a message; the line is 1 because the texts hold no line break.
void TestJsonIo::deepNestingIsRefused()
{
    QFETCH(QByteArray, text);
    JsonObject object = withKept();
    QVERIFY(!object.loadMemory(text));
    QString error;
    QVERIFY(!loadFromDevice(object, text, &error));
    QVERIFY2(QRegularExpression(QStringLiteral("^1 : \\S")).match(error).hasMatch(),
             qPrintable(error));
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});
}

void TestJsonIo::moderateNestingRoundTrips()
{
    // Each of the 200 repeats opens an array and an object, so with the outer object the text is
    // 401 levels deep and must still be accepted and written back unchanged.
    const QByteArray text = "{\"a\":" + nested(200, "[{\"b\":", "}]", "1") + "}";
    const JsonObject object = load(text);
    QCOMPARE(save(object), text);

    // Content built in code is held to the same depth when it is saved.
    QVariant deep = QVariantList();
    // Each pass wraps the list in another one, ending at 1001 lists inside each other, more than
    // the writer accepts.
    for (int i = 0; i < 1000; ++i)
        deep = QVariant(QVariantList{deep});
    JsonObject tooDeep;
    tooDeep.setValue(QStringLiteral("deep"), deep);
    // Opening a QBuffer just for writing empties it. That "old" is still there at the end shows
    // that the depth is checked before the device is touched.
    QByteArray untouched("old");
    QBuffer buffer(&untouched);
    QString error;
    QVERIFY(!tooDeep.saveToDevice(buffer, &error));
    // The message names the place of the fault as a path that starts at the member and goes down
    // through the list indexes.
    QVERIFY2(error.contains(QStringLiteral("deep[0]")), qPrintable(error));
    QCOMPARE(untouched, QByteArray("old"));
}

void TestJsonIo::stringsRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QStringLiteral("plain text");
    QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b\\c/d");
    QTest::newRow("control characters") << QString::fromUtf8("\b\f\n\r\t\x01\x1f");
    QTest::newRow("NUL") << QString(QChar(0)) + QStringLiteral("after");
    QTest::newRow("latin") << QString::fromUtf8("caf\xC3\xA9");
    QTest::newRow("cjk") << QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC");
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9F\x98\x80 smile");
    QTest::newRow("line separator") << QString(QChar(0x2028));
    // A byte order mark inside a string is a character: it must not be taken
    // for the mark that may start a whole text.
    QTest::newRow("byte order mark first") << QString(QChar(0xFEFF)) + QStringLiteral("a");
    QTest::newRow("two byte order marks first")
        << QString(2, QChar(0xFEFF)) + QStringLiteral("owner_property");
    QTest::newRow("byte order mark alone") << QString(QChar(0xFEFF));
    QTest::newRow("empty") << QString();
}

void TestJsonIo::stringsRoundTrip()
{
    QFETCH(QString, text);
    JsonObject object;
    object.setValue(text, text); // as key and as value
    const QByteArray saved = save(object);
    // Control characters have to be written as escapes, so no byte below 0x20 may appear in the
    // text. The cast keeps the bytes of UTF-8 characters, 0x80 and up, from counting as negative
    // where char is signed.
    for (char c : saved)
        QVERIFY2(uchar(c) >= 0x20, saved.toHex().constData());
    const JsonObject reloaded = load(saved);
    QCOMPARE(reloaded.getAttributeNames(), QStringList{text});
    QCOMPARE(reloaded.toQVariantMap().value(text).toString(), text);
}

void TestJsonIo::doublesRoundTrip_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("0.1") << 0.1 << QByteArray("0.1");
    QTest::newRow("2.5") << 2.5 << QByteArray("2.5");
    QTest::newRow("1e300") << 1e300 << QByteArray("1e+300");
    QTest::newRow("5e-324") << 5e-324 << QByteArray("5e-324");
    QTest::newRow("1.0 stays a double") << 1.0 << QByteArray("1.0");
    QTest::newRow("minus zero") << -0.0 << QByteArray("-0.0");
    QTest::newRow("one third") << 1.0 / 3 << QByteArray("0.3333333333333333");
    // The sum is not the double nearest to 0.3 but its neighbour, so it needs 17 digits; rounding
    // to fewer would change the value.
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
    QTest::newRow("max") << std::numeric_limits<double>::max()
                         << QByteArray("1.7976931348623157e+308");
    QTest::newRow("min normal") << std::numeric_limits<double>::min()
                                << QByteArray("2.2250738585072014e-308");
    QTest::newRow("2^53 + 2") << 9007199254740994.0 << QByteArray("9007199254740994.0");
    QTest::newRow("negative") << -123.456 << QByteArray("-123.456");
}

void TestJsonIo::doublesRoundTrip()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    JsonObject object;
    object.setValue(QStringLiteral("d"), QVariant(value));
    const QByteArray saved = save(object);
    QCOMPARE(saved, "{\"d\":" + text + "}");
    const QVariant reloaded = load(saved).toQVariantMap().value("d");
    QCOMPARE(reloaded.typeId(), int(QMetaType::Double));
    QCOMPARE(bitsOf(reloaded.toDouble()), bitsOf(value));
}

void TestJsonIo::randomDoublesRoundTrip()
{
    // The fixed seed produces the same numbers on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    QVariantList values;
    while (values.size() < 20000) {
        // Random bits instead of random values spread the numbers over the whole range of
        // exponents, subnormals included. About one pattern in 2048 is an infinity or NaN; these
        // are skipped because the writer refuses them.
        const quint64 bits = random.generate64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            values.append(value);
    }
    JsonObject object;
    object.setValue(QStringLiteral("values"), values);
    const QVariantList reloaded = load(save(object)).toQVariantMap().value("values").toList();
    QCOMPARE(reloaded.size(), values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Compared by bits and reported by hand, since a fuzzy comparison would let small errors
        // pass. The message shows 17 digits, enough to tell any two doubles apart.
        if (bitsOf(reloaded.at(i).toDouble()) != bitsOf(values.at(i).toDouble()))
            QFAIL(qPrintable(QStringLiteral("%1 read back as %2")
                                 .arg(values.at(i).toDouble(), 0, 'g', 17)
                                 .arg(reloaded.at(i).toDouble(), 0, 'g', 17)));
    }
}

void TestJsonIo::integersRoundTrip()
{
    const QByteArray text =
        R"({"max":18446744073709551615,"min":-9223372036854775808,"zero":0,"minus":-1})";
    const JsonObject object = load(text);
    unsigned long long max = 0;
    long long min = 0;
    // The getters return 0 on success and deliver the value through the second argument.
    QCOMPARE(object.getUInt64(QStringLiteral("max"), max), 0);
    QCOMPARE(max, 18446744073709551615ULL);
    QCOMPARE(object.getInt64(QStringLiteral("min"), min), 0);
    QCOMPARE(min, std::numeric_limits<long long>::min());
    // The extremes must be written digit for digit. A detour through double would turn
    // 18446744073709551615 into 18446744073709551616.
    QCOMPARE(save(object),
             QByteArray(
                 R"({"max":18446744073709551615,"min":-9223372036854775808,"minus":-1,"zero":0})"));
}

void TestJsonIo::savedKeysAscend()
{
    JsonObject object;
    object.setValue(QStringLiteral("b"), 1);
    object.setValue(QStringLiteral("a"), 2);
    object.setValue(QString::fromUtf8("\xC3\xA9"), 3);
    object.setValue(QStringLiteral("C"), 4);
    // The order follows the character codes, C (0x43), a (0x61), b (0x62), é (0xE9), and not the
    // order of the setValue calls. The é is written as plain UTF-8, not as an escape.
    QCOMPARE(save(object), QByteArray("{\"C\":4,\"a\":2,\"b\":1,\"\xC3\xA9\":3}"));
}

void TestJsonIo::setterKindsAreWritten_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("bool") << QVariant(false) << QByteArray("false");
    QTest::newRow("int") << QVariant(-5) << QByteArray("-5");
    QTest::newRow("unsigned int") << QVariant(4294967295U) << QByteArray("4294967295");
    QTest::newRow("short") << QVariant::fromValue(short(-3)) << QByteArray("-3");
    QTest::newRow("unsigned short") << QVariant::fromValue(ushort(3)) << QByteArray("3");
    // A null QString is still a text and is written as "", not as null; null is kept for an
    // invalid QVariant.
    QTest::newRow("null text") << QVariant(QString()) << QByteArray(R"("")");
    QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << QByteArray(R"(["a","b"])");
    QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[]");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{}");
    // A hash has no order of its own, so its keys are sorted on writing; otherwise the same
    // content could give different texts.
    QTest::newRow("hash, keys sorted") << QVariant(QVariantHash{{"z", 1}, {"a", 2}, {"m", 3}})
                                       << QByteArray(R"({"a":2,"m":3,"z":1})");
    QTest::newRow("byte array as UTF-8 text")
        << QVariant(QByteArray("caf\xC3\xA9")) << QByteArray("\"caf\xC3\xA9\"");
    QTest::newRow("character as its code") << QVariant(QChar('A')) << QByteArray("65");
    QTest::newRow("date and time in ISO form")
        << QVariant(QDateTime(QDate(2024, 6, 11), QTime(13, 14, 15)))
        << QByteArray(R"("2024-06-11T13:14:15")");
    // 0.5 is exact in binary, so widening the float to a double adds no digits; 0.1f would show
    // its rounding error.
    QTest::newRow("float") << QVariant(0.5f) << QByteArray("0.5");
}

// The values are set from code because the loader does not produce kinds such as a hash, a QChar
// or a date.
void TestJsonIo::setterKindsAreWritten()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, text);
    JsonObject object;
    object.setValue(QStringLiteral("v"), value);
    QCOMPARE(save(object), "{\"v\":" + text + "}");
}

void TestJsonIo::unwritableValuesFail_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("where");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("NaN") << QVariant(nan) << QStringLiteral("bad");
    QTest::newRow("infinity") << QVariant(inf) << QStringLiteral("bad");
    // List elements appear in the path by their index from 0, so the second element of "bad" is
    // bad[1].
    QTest::newRow("minus infinity in a list")
        << QVariant(QVariantList{1, -inf}) << QStringLiteral("bad[1]");
    // The path is built going down: the member bad, its member inner, the first list element [0],
    // then x, with a dot before each member name below the top.
    QTest::newRow("NaN in a nested object")
        << QVariant(QVariantMap{{"inner", QVariantList{QVariantMap{{"x", nan}}}}})
        << QStringLiteral("bad.inner[0].x");
    QTest::newRow("type without JSON form")
        << QVariant::fromValue(NoJsonForm{}) << QStringLiteral("bad");
}

void TestJsonIo::unwritableValuesFail()
{
    QFETCH(QVariant, value);
    QFETCH(QString, where);
    JsonObject object;
    object.setValue(QStringLiteral("a"), 1);
    object.setValue(QStringLiteral("bad"), value);

    QBuffer unopened;
    QString error;
    QVERIFY(!object.saveToDevice(unopened, &error));
    // The colon marks the end of the path. Without it, "bad" would also be found in a message
    // about bad[1].
    QVERIFY2(error.contains(where + QLatin1Char(':')), qPrintable(error));
    // The object has a writable member, "a", ahead of "bad" in key order. That the buffer is
    // neither opened nor filled shows that the whole text is ready before the device is used.
    QVERIFY(!unopened.isOpen());
    QVERIFY(unopened.data().isEmpty());
    QVERIFY(!object.saveToDevice(unopened)); // no error text wanted
}

void TestJsonIo::saveToDeviceOpensAndReports()
{
    const JsonObject object = load(R"({"a":1})");

    QBuffer buffer;
    QString error = QStringLiteral("stale");
    QVERIFY(object.saveToDevice(buffer, &error));
    // Success resets the error text to null, so an old message cannot be taken for a new failure.
    // A device that saveToDevice opened itself is also closed again.
    QVERIFY(error.isNull());
    QVERIFY(!buffer.isOpen());
    QCOMPARE(buffer.data(), QByteArray(R"({"a":1})"));

    // An open device is written where it stands and left open.
    QVERIFY(buffer.open(QIODevice::WriteOnly | QIODevice::Append));
    QVERIFY(object.saveToDevice(buffer, &error));
    QVERIFY(buffer.isOpen());
    QCOMPARE(buffer.data(), QByteArray(R"({"a":1}{"a":1})"));
    buffer.close();

    // A device that is already open but cannot be written must lead to a failure with a message;
    // it is not reopened in another mode.
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(!object.saveToDevice(buffer, &error));
    QVERIFY(!error.isEmpty());
}

// /dev/full can be opened, but writing to it fails for want of space. QFile buffers small writes,
// so the failure shows only on flushing; a save that looked at the result of write() alone would
// report success. Systems without this device skip the test.
void TestJsonIo::saveToDeviceReportsFullDisk()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    QFile full(QStringLiteral("/dev/full"));
    QString error;
    QVERIFY(!load(R"({"a":1})").saveToDevice(full, &error));
    QVERIFY(!error.isEmpty());
}

void TestJsonIo::saveToFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.json"));
    JsonObject object;
    object.setValue(QStringLiteral("name"), QStringLiteral("value"));
    object.setValue(QStringLiteral("list"), QVariantList{1, 2.5, QVariant()});
    QString error = QStringLiteral("stale");
    QVERIFY2(object.saveToFile(path, &error), qPrintable(error));
    QVERIFY(error.isNull());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes are compared exactly: compact, in key order and with no line break at the end.
    QCOMPARE(file.readAll(), QByteArray(R"({"list":[1,2.5,null],"name":"value"})"));
    file.close();

    JsonObject reloaded;
    QVERIFY(reloaded.loadFile(path));
    QCOMPARE(reloaded.getAttributeNames(), object.getAttributeNames());
}

// saveToFile does not create missing folders. A caller that needs one has to make it first.
void TestJsonIo::saveToFileUnderMissingFolderFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/out.json"));
    QString error;
    QVERIFY(!load(R"({"a":1})").saveToFile(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void TestJsonIo::failedSaveKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flash.json"));
    const QByteArray old = "{\"old\": \"content\"}\n";
    QVERIFY(writeFile(path, old));

    JsonObject object;
    object.setValue(QStringLiteral("first"), 1);
    object.setValue(QStringLiteral("broken"), QVariant(std::nan("")));
    QString error;
    QVERIFY(!object.saveToFile(path, &error));
    QVERIFY(!error.isEmpty());

    // Repeats the failure through saveToDevice. Opening the file for writing would already empty
    // it, so the fault has to be found before the file is opened.
    QFile unopened(path);
    QVERIFY(!object.saveToDevice(unopened, &error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    // The file must be the only one in the folder, so a failed save may not leave a temporary file
    // beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"flash.json"});
}

void TestJsonIo::loadDeviceAndFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.json"));
    QVERIFY(writeFile(path, "{\n  \"a\": [1, 2],\n  \"b\": \"x\"\n}\n"));

    JsonObject object;
    QFile unopened(path);
    QString error = QStringLiteral("untouched");
    QVERIFY(object.loadDevice(unopened, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(object.getAttributeNames(), QStringList({"a", "b"}));

    QVERIFY(object.loadFile(path));
    // A missing file is refused like a faulty text, and the names from the load before it remain.
    QVERIFY(!object.loadFile(dir.filePath(QStringLiteral("missing.json"))));
    QCOMPARE(object.getAttributeNames(), QStringList({"a", "b"}));

    QFile missing(dir.filePath(QStringLiteral("missing.json")));
    QVERIFY(!object.loadDevice(missing, &error));
    QVERIFY2(error.startsWith(QStringLiteral("0 : ")), qPrintable(error));

    QBuffer writeOnly;
    QVERIFY(writeOnly.open(QIODevice::WriteOnly));
    QVERIFY(!object.loadDevice(writeOnly, &error));
    QVERIFY2(error.startsWith(QStringLiteral("0 : ")), qPrintable(error));
    QCOMPARE(object.getAttributeNames(), QStringList({"a", "b"}));
}

void TestJsonIo::objectListFromVariants_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("firstKeys");
    QTest::addColumn<int>("size");

    const QVariant a = QVariantMap{{"a", 1}};
    const QVariant b = QVariantMap{{"b", 2}};
    QTest::newRow("two maps") << QVariant(QVariantList{a, b}) << true << QStringList{"a"} << 2;
    // One element that is not a map spoils the whole list: the result is empty and does not hold
    // the maps found before it.
    QTest::newRow("map, number, map")
        << QVariant(QVariantList{a, 5, b}) << false << QStringList() << 0;
    QTest::newRow("empty list") << QVariant(QVariantList()) << true << QStringList() << 0;
    QTest::newRow("a map is no list") << a << false << QStringList() << 0;
    // A text is not parsed, even if it looks like a JSON list; the variant itself must hold a
    // list.
    QTest::newRow("a text is no list")
        << QVariant(QStringLiteral("[]")) << false << QStringList() << 0;
}

void TestJsonIo::objectListFromVariants()
{
    QFETCH(QVariant, input);
    QFETCH(bool, ok);
    QFETCH(QStringList, firstKeys);
    QFETCH(int, size);

    // Starts with the opposite of the expected result, so a conversion that never sets the flag
    // fails the test in both directions.
    bool reported = !ok;
    const JsonObjectList list = JsonObjectList::fromQVariant(input, &reported);
    QCOMPARE(reported, ok);
    QCOMPARE(int(list.size()), size);
    // front() on an empty list is undefined, hence the check of the size.
    if (size > 0)
        QCOMPARE(list.front().getAttributeNames(), firstKeys);
    QCOMPARE(int(JsonObjectList::fromQVariant(input).size()), size); // no ok flag wanted

    // fromQVariantList takes a list. toList() would turn the map and the text into an empty list,
    // which converts successfully and would contradict the expected false.
    if (input.typeId() == QMetaType::QVariantList) {
        reported = !ok;
        QCOMPARE(int(JsonObjectList::fromQVariantList(input.toList(), &reported).size()), size);
        QCOMPARE(reported, ok);
    }
}

void TestJsonIo::objectListToVariants()
{
    JsonObjectList list;
    list.push_back(load(R"({"n":1})"));
    list.push_back(load(R"({"n":2})"));
    // An empty object becomes an empty map in the result; it is neither left out nor turned into
    // an invalid variant.
    list.push_back(JsonObject());
    const QVariantList variants = list.toQVariantList();
    QCOMPARE(variants,
             QVariantList({QVariantMap{{"n", 1ULL}}, QVariantMap{{"n", 2ULL}}, QVariantMap()}));
    QCOMPARE(variants.first().typeId(), int(QMetaType::QVariantMap));
}

void TestJsonIo::findFromField()
{
    JsonObjectList list = JsonObjectList::fromQVariantList(
        load(R"({"l":[{"id":"y","n":1},{"id":"x","n":2},{"id":"x","n":3},{"other":4}]})")
            .toQVariantMap()
            .value("l")
            .toList());
    QCOMPARE(int(list.size()), 4);

    // Two objects have the id "x". The search returns the first of them, the one with n = 2.
    const auto found = list.findFromField(QStringLiteral("id"), QStringLiteral("x"));
    QVERIFY(found != list.end());
    QCOMPARE(found->toQVariantMap().value("n"), QVariant(2ULL));
    QVERIFY(list.findFromField(QStringLiteral("id"), QStringLiteral("z")) == list.end());
    // Searching for an invalid value finds nothing, although the last object has no "id" and
    // QVariantMap::value() would give an invalid QVariant for it. A missing field must therefore
    // not count as a match.
    QVERIFY(list.findFromField(QStringLiteral("id"), QVariant()) == list.end());

    // The const reference selects the overload that returns a const iterator.
    const JsonObjectList &readOnly = list;
    const auto constFound = readOnly.findFromField(QStringLiteral("n"), QVariant(3ULL));
    QVERIFY(constFound != readOnly.end());
    QCOMPARE(constFound->toQVariantMap().value("id"), QVariant(QStringLiteral("x")));

    const JsonObjectList empty;
    QVERIFY(empty.findFromField(QStringLiteral("id"), QStringLiteral("x")) == empty.end());
}

void TestJsonIo::streamOperators()
{
    const JsonObject object = load(R"({"b":[1,"t"],"a":null})");
    std::ostringstream stream;
    stream << object;
    QCOMPARE(QByteArray::fromStdString(stream.str()), QByteArray(R"({"a":null,"b":[1,"t"]})"));

    QString logged;
    QDebug(&logged) << object << 5;
    // Debug output puts the text in quotes without escaping the quotes inside it. The blanks after
    // the object and after 5 come from QDebug's automatic spacing, which the operator has to
    // respect; with nospace() below they must be absent.
    QCOMPARE(logged, QStringLiteral(R"("{"a":null,"b":[1,"t"]}" 5 )"));
    logged.clear();
    QDebug(&logged).nospace() << object << 5;
    QCOMPARE(logged, QStringLiteral(R"("{"a":null,"b":[1,"t"]}"5)"));
}

void TestJsonIo::version()
{
    // The version is fixed here as text, so a new version of the library needs the same change in
    // this line.
    QCOMPARE(QByteArray(JsonLib::getVersion()), QByteArray("1.0.0.0"));
}

void TestJsonIo::indentedText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");

    // Unlike loading, toIndentedText accepts any value at the top level: this row passes an
    // invalid variant and the last one a plain text.
    QTest::newRow("invalid-is-null") << QVariant() << QByteArray("null");
    QTest::newRow("empty-object") << QVariant(QVariantMap()) << QByteArray("{}");
    // Each level adds four blanks, so the elements of "b", two levels down, stand behind eight.
    // Empty containers stay on one line, as the row above shows.
    QTest::newRow("nested-four-blanks")
        << QVariant(QVariantMap{{"b", QVariantList{1, "x"}}, {"a", QVariantMap{{"k", true}}}})
        << QByteArray("{\n    \"a\": {\n        \"k\": true\n    },\n    \"b\": [\n"
                      "        1,\n        \"x\"\n    ]\n}");
    QTest::newRow("numbers-keep-kind")
        << QVariant(QVariantMap{{"u", QVariant::fromValue(18446744073709551615ULL)},
                                {"d", 2.0}})
        << QByteArray("{\n    \"d\": 2.0,\n    \"u\": 18446744073709551615\n}");
    QTest::newRow("plain-text") << QVariant(QStringLiteral("a\"b")) << QByteArray("\"a\\\"b\"");
}

void TestJsonIo::indentedText()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);
    QByteArray text;
    QString error = QStringLiteral("stale");
    // The 4 is the number of blanks per level. The call must also clear the stale error, as
    // saveToDevice does.
    QVERIFY(JsonObject::toIndentedText(value, text, 4, &error));
    QCOMPARE(text, expected);
    QVERIFY(error.isEmpty());
}

void TestJsonIo::indentedTextRefusesNaN()
{
    QByteArray text("unchanged");
    QString error;
    QVERIFY(!JsonObject::toIndentedText(QVariantMap{{"x", std::nan("")}}, text, 4, &error));
    // On failure the output argument keeps what it held, so a caller never sees half a text.
    QCOMPARE(text, QByteArray("unchanged"));
    QVERIFY2(error.contains(QStringLiteral("NaN")), qPrintable(error));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file must be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJsonIo)
#include "tst_jsonio.moc"
