// Typed look-ups, setters and sharing of JsonObject.

#include "json/jsonfields.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"

#include <QtTest>

#include <limits>

namespace {

// The typed tests store one value under this key and read it back through ask(), which packs a
// has/get pair into an Answer. The codes are 0 for success, 1 for a key that is present but does
// not fit the question, and 2 for a missing key. lookUps() holds JsonObject against the table in
// lookUps_data(); fieldsAnswerAsLookUps() then takes JsonObject's own answers as the yardstick for
// JsonFields.
const QString kKey = QStringLiteral("k");
// Must stay outside the codes 0, 1 and 2, so that a family without a has operation cannot pass for
// a result.
constexpr int kNoHasOperation = -1;

// Marks an out-parameter that the get operation left as it was.
struct Untouched
{
    // QVariant compares custom types through this operator. Without it two markers would compare
    // unequal, and the rows that expect an unwritten out-parameter would fail.
    bool operator==(const Untouched &) const { return true; }
};

} // namespace

// The macro specialises a Qt template and has to stand at global scope, so the unnamed namespace
// closes before it and opens again after it.
Q_DECLARE_METATYPE(Untouched)

namespace {

// The marker has a type of its own because an invalid QVariant is a real result: the "value: null"
// row expects getValue() to deliver one.
QVariant untouched()
{
    return QVariant::fromValue(Untouched{});
}

// The variant that loading gives a JSON value.
QVariant fromJson(const char *valueText)
{
    JsonObject object;
    // The text is spliced in as it stands, so JSON strings must bring their own quotes: R"("abc")"
    // becomes {"k":"abc"}. Text that does not load aborts the run instead of turning up later as a
    // wrong answer.
    if (!object.loadMemory(QByteArray("{\"k\":") + valueText + '}'))
        qFatal("test value is no JSON: %s", valueText);
    // Reads the map directly, past the typed getters under test, so the variant keeps the type
    // that loading gave it.
    return object.toQVariantMap().value(kKey);
}

QVariant map(const QVariantMap &content)
{
    return QVariant(content);
}

// Result of one question. The defaults describe a family without a has operation, so code that
// fills an Answer sets just what it has asked.
struct Answer
{
    int has = kNoHasOperation;
    int get = 0;
    QVariant out;
};

// Leaves a parameter out of template argument deduction.
template<typename T>
struct Given
{
    using type = T;
};

// Runs a has/get pair on the key (a name for JsonObject, a field number for
// JsonFields). The get runs twice, from two different out-parameter values:
// when both runs end with the same value it was written.
template<typename Object, typename Key, typename T, typename ToVariant>
Answer ask(const Object &object, typename Given<Key>::type key,
           typename Given<int (Object::*)(Key) const>::type has, int (Object::*get)(Key, T &) const,
           T first, T second, ToVariant toVariant)
{
    Answer answer;
    // A family without a has operation passes nullptr, which gives the compiler no type to work
    // with. Key is therefore deduced from get alone, and the default in answer.has stays.
    if (has)
        answer.has = (object.*has)(key);
    answer.get = (object.*get)(key, first);
    const int again = (object.*get)(key, second);
    // The return code must not depend on what the out-parameter held before, so two different
    // codes end the run.
    if (again != answer.get)
        qFatal("get answered %d, then %d", answer.get, again);
    const QVariant a = toVariant(first);
    const QVariant b = toVariant(second);
    // Example for getInt32 with start values 1111 and 2222: reading 42 leaves 42 in both, so 42 is
    // reported; a refusal leaves 1111 and 2222, which differ, so the marker is reported. The start
    // values must therefore differ from each other. A getter that fails but still writes is
    // reported with the value it wrote.
    answer.out = a == b ? a : untouched();
    return answer;
}

// Serves both as converter in ask() and to build the expected values, so both sides are made the
// same way. fromValue() keeps a short or a char as its own type.
template<typename T>
QVariant plain(const T &value)
{
    return QVariant::fromValue(value);
}

// Objects are compared by content, as maps, which lets the table state the expected object as a
// plain QVariantMap.
QVariant objectVariant(const JsonObject &value)
{
    return map(value.toQVariantMap());
}

// Gives the list the same form as a list loaded from JSON, which is what the objectlist rows
// expect.
QVariant listVariant(const JsonObjectList &value)
{
    return QVariant(value.toQVariantList());
}

// The number is what makes two start values differ, as the comparison in ask() needs.
JsonObject sentinel(int number)
{
    return JsonObject::fromQVariantMap({{"sentinel", number}});
}

// Translates a family name into member pointers and start values. T is deduced from the getter and
// from both start values, so their types must agree exactly: hence the LL and U suffixes and the
// casts to short, ushort and uchar. A new family needs a branch here and an entry in kFamilies.
Answer ask(const JsonObject &o, const QString &family)
{
    using J = JsonObject;
    const JsonObject sentinel1 = sentinel(1);
    const JsonObject sentinel2 = sentinel(2);

    if (family == "object")
        return ask(o, kKey, &J::hasObject, &J::getObject, sentinel1, sentinel2, objectVariant);
    if (family == "map")
        return ask(o, kKey, &J::hasMap, &J::getMap, sentinel1.toQVariantMap(),
                   sentinel2.toQVariantMap(), plain<QVariantMap>);
    if (family == "list")
        return ask(o, kKey, &J::hasList, &J::getList, QVariantList{1}, QVariantList{2},
                   plain<QVariantList>);
    // No has operation is passed for this family, so the table rows carry kNoHasOperation in their
    // has column.
    if (family == "objectlist")
        return ask(o, kKey, nullptr, &J::getObjectList, JsonObjectList{sentinel1},
                   JsonObjectList{sentinel2}, listVariant);
    if (family == "string")
        return ask(o, kKey, &J::hasString, &J::getString, QStringLiteral("s1"),
                   QStringLiteral("s2"), plain<QString>);
    if (family == "stringlist")
        return ask(o, kKey, &J::hasStringList, &J::getStringList, QStringList{"s1"},
                   QStringList{"s2"}, plain<QStringList>);
    if (family == "int64")
        return ask(o, kKey, &J::hasInt64, &J::getInt64, 1111LL, 2222LL, plain<qlonglong>);
    if (family == "uint64")
        return ask(o, kKey, &J::hasUInt64, &J::getUInt64, 1111ULL, 2222ULL, plain<qulonglong>);
    if (family == "int32")
        return ask(o, kKey, &J::hasInt32, &J::getInt32, 1111, 2222, plain<int>);
    if (family == "uint32")
        return ask(o, kKey, &J::hasUInt32, &J::getUInt32, 1111U, 2222U, plain<uint>);
    if (family == "int16")
        return ask(o, kKey, &J::hasInt16, &J::getInt16, short(1111), short(2222), plain<short>);
    if (family == "uint16")
        return ask(o, kKey, &J::hasUInt16, &J::getUInt16, ushort(1111), ushort(2222),
                   plain<ushort>);
    if (family == "char")
        return ask(o, kKey, &J::hasChar, &J::getChar, '!', '?', plain<char>);
    if (family == "byte")
        return ask(o, kKey, &J::hasByte, &J::getByte, uchar('!'), uchar('?'), plain<uchar>);
    // The two start values are the only ones a bool has. A written result makes both equal, an
    // unwritten one leaves them different.
    if (family == "boolean")
        return ask(o, kKey, &J::hasBoolean, &J::getBoolean, true, false, plain<bool>);
    if (family == "value")
        return ask(o, kKey, &J::hasValue, &J::getValue, QVariant("s1"), QVariant("s2"),
                   [](const QVariant &v) { return v; });
    // This question has no out-parameter. Its single code fills both has and get, and the rows
    // expect the marker as output.
    if (family == "null") {
        Answer answer;
        answer.has = o.hasNullValue(kKey);
        answer.get = answer.has;
        answer.out = untouched();
        return answer;
    }
    // qFatal() does not return, so a mistyped family name stops the run and no Answer is needed
    // after it.
    qFatal("unknown family %s", qPrintable(family));
}

// The same through JsonFields' field `field`; families that JsonFields has no
// reader for answer with get -1.
Answer ask(const JsonFields &f, int field, const QString &family)
{
    using F = JsonFields;
    const JsonObject sentinel1 = sentinel(1);
    const JsonObject sentinel2 = sentinel(2);

    // Where nullptr stands for the has operation, answer.has keeps kNoHasOperation and the caller
    // compares just the get code and the output.
    if (family == "object")
        return ask(f, field, nullptr, &F::getObject, sentinel1, sentinel2, objectVariant);
    if (family == "map")
        return ask(f, field, &F::hasMap, &F::getMap, sentinel1.toQVariantMap(),
                   sentinel2.toQVariantMap(), plain<QVariantMap>);
    if (family == "list")
        return ask(f, field, &F::hasList, &F::getList, QVariantList{1}, QVariantList{2},
                   plain<QVariantList>);
    if (family == "objectlist")
        return ask(f, field, nullptr, &F::getObjectList, JsonObjectList{sentinel1},
                   JsonObjectList{sentinel2}, listVariant);
    if (family == "string")
        return ask(f, field, &F::hasString, &F::getString, QStringLiteral("s1"),
                   QStringLiteral("s2"), plain<QString>);
    if (family == "stringlist")
        return ask(f, field, nullptr, &F::getStringList, QStringList{"s1"}, QStringList{"s2"},
                   plain<QStringList>);
    if (family == "int64")
        return ask(f, field, nullptr, &F::getInt64, 1111LL, 2222LL, plain<qlonglong>);
    if (family == "uint64")
        return ask(f, field, nullptr, &F::getUInt64, 1111ULL, 2222ULL, plain<qulonglong>);
    if (family == "int32")
        return ask(f, field, nullptr, &F::getInt32, 1111, 2222, plain<int>);
    if (family == "uint32")
        return ask(f, field, nullptr, &F::getUInt32, 1111U, 2222U, plain<uint>);
    if (family == "boolean")
        return ask(f, field, nullptr, &F::getBoolean, true, false, plain<bool>);
    if (family == "value")
        return ask(f, field, &F::hasValue, &F::getValue, QVariant("s1"), QVariant("s2"),
                   [](const QVariant &v) { return v; });
    if (family == "null") {
        Answer answer;
        answer.has = f.hasNullValue(field);
        answer.get = answer.has;
        answer.out = untouched();
        return answer;
    }
    // Reached by int16, uint16, char and byte. A misspelt name would end here too, but
    // fieldsAnswerAsLookUps() asks the JsonObject first, and that overload aborts on it.
    Answer none;
    none.get = -1;
    return none;
}

// The names must match the branches of ask() for JsonObject. emptyObjectHasNoKey() walks this
// list, so a family left out here is not checked on an empty object.
const QStringList kFamilies = {"object", "map",    "list",    "objectlist", "string", "stringlist",
                               "int64",  "uint64", "int32",   "uint32",     "int16",  "uint16",
                               "char",   "byte",   "boolean", "value",      "null"};

} // namespace

// Qt Test runs the private slots as tests, in the order of declaration. A slot ending in _data is
// not a test itself but supplies the rows for the slot of the same name without that ending.
class TestJsonObject : public QObject
{
    Q_OBJECT

private slots:
    void lookUps_data();
    void lookUps();
    // Forwarding gives JsonFields the same rows. The has, get and out columns go unused there, as
    // the expected answer comes from JsonObject.
    void fieldsAnswerAsLookUps_data() { lookUps_data(); }
    void fieldsAnswerAsLookUps();
    void fieldsOfMissingKeys();
    void emptyObjectHasNoKey();
    void keysFoundAmongNeighbours_data();
    void keysFoundAmongNeighbours();
    void setters_data();
    void setters();
    void keysInStringOrder();
    void setValueReplaces();
    void copiesShareUntilChanged();
    void changesThroughCopyIteratorsStayInCopy();
    void changesToOriginalStayOutOfCopy();
    void setContent();
    void derivable();
};

// Each row gives a family, the stored variant and the expected codes and output. The groups
// concentrate on the limits of each type, on conversions between types, and on whether a failed
// get leaves its out-parameter alone.
void TestJsonObject::lookUps_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("has");
    QTest::addColumn<int>("get");
    QTest::addColumn<QVariant>("out");

    // The family is part of the row name because texts such as "null" and "object" recur from one
    // family to the next.
    const auto row = [](const char *family, const char *what, const QVariant &value, int has,
                        int get, const QVariant &out) {
        QTest::addRow("%s: %s", family, what)
            << QString::fromLatin1(family) << value << has << get << out;
    };
    const int no = kNoHasOperation;
    const QVariant u = untouched();
    const QVariant nested = fromJson(R"({"a":1,"b":{"c":"d"}})");
    const QVariantMap nestedMap = nested.toMap();
    // A stored null is refused with 1 by the typed readers below, while the value and null
    // families accept it with 0.
    const QVariant null = fromJson("null");
    const QVariant mixedList = fromJson(R"([{"a":1},2,{"b":2}])");
    const QVariant objects = fromJson(R"([{"a":1},{"b":2}])");

    // 2147483647 is the largest int, so this value is one too many. The range is already checked
    // by has, and a refused get writes nothing.
    row("int32", "2147483648", fromJson("2147483648"), 1, 1, u);
    row("int32", "2147483647", fromJson("2147483647"), 0, 0, plain(2147483647));
    // In C++ the minus is applied to 2147483648, which does not fit an int, so the literal has a
    // wider type and must be cast back for plain().
    row("int32", "-2147483648", fromJson("-2147483648"), 0, 0, plain(int(-2147483648LL)));
    row("int32", "-2147483649", fromJson("-2147483649"), 1, 1, u);
    row("int32", "abc", fromJson(R"("abc")"), 1, 1, u);
    row("int32", "numeric text", fromJson(R"("42")"), 0, 0, plain(42));
    row("int32", "boolean counts as 1", fromJson("true"), 0, 0, plain(1));
    // Tells rounding from truncation and from rounding half to even, both of which would give 2.
    row("int32", "fraction rounds", fromJson("2.5"), 0, 0, plain(3));
    row("int32", "1e300", fromJson("1e300"), 1, 1, u);
    // This is 2^64 - 1, with all 64 bits set. Cast to a signed type it would become -1 and pass as
    // an int, so the range has to be checked before narrowing.
    row("int32", "18446744073709551615 is no -1", fromJson("18446744073709551615"), 1, 1, u);
    row("int32", "null", null, 1, 1, u);
    row("int32", "object", nested, 1, 1, u);
    row("int32", "list", objects, 1, 1, u);

    row("int64", "2147483648", fromJson("2147483648"), 0, 0, plain(2147483648LL));
    row("int64", "-1", fromJson("-1"), 0, 0, plain(-1LL));
    // Unlike int32, the 64-bit has does not look at the content of a text. It answers 0, then get
    // fails with 1 and still overwrites the out-parameter with 0, so a caller cannot count on its
    // old value here.
    row("int64", "abc passes has, fails get", fromJson(R"("abc")"), 0, 1, plain(0LL));
    row("int64", "\"true\"", fromJson(R"("true")"), 0, 1, plain(0LL));
    // The failed get leaves the largest signed value, 9223372036854775807, in the out-parameter.
    row("int64", "18446744073709551615 out of range", fromJson("18446744073709551615"), 0, 1,
        plain(std::numeric_limits<qlonglong>::max()));
    // Null, objects and lists are already refused by has, and then get leaves the out-parameter
    // alone.
    row("int64", "null", null, 1, 1, u);
    row("int64", "object", nested, 1, 1, u);
    row("int64", "list", objects, 1, 1, u);

    row("uint64", "18446744073709551615", fromJson("18446744073709551615"), 0, 0,
        plain(18446744073709551615ULL));
    row("uint64", "2147483648", fromJson("2147483648"), 0, 0, plain(2147483648ULL));
    // As with int64, has lets the number pass and the failing get writes 0.
    row("uint64", "-1 out of range", fromJson("-1"), 0, 1, plain(0ULL));
    row("uint64", "abc passes has, fails get", fromJson(R"("abc")"), 0, 1, plain(0ULL));
    row("uint64", "null", null, 1, 1, u);

    row("uint32", "2147483648", fromJson("2147483648"), 0, 0, plain(2147483648U));
    row("uint32", "4294967295", fromJson("4294967295"), 0, 0, plain(4294967295U));
    // 4294967296 is 2^32, one more than the largest value in the row above.
    row("uint32", "4294967296", fromJson("4294967296"), 1, 1, u);
    row("uint32", "-1", fromJson("-1"), 1, 1, u);
    row("uint32", "abc", fromJson(R"("abc")"), 1, 1, u);

    row("int16", "-32768", fromJson("-32768"), 0, 0, plain(short(-32768)));
    row("int16", "32767", fromJson("32767"), 0, 0, plain(short(32767)));
    row("int16", "-32769", fromJson("-32769"), 1, 1, u);
    row("int16", "32768", fromJson("32768"), 1, 1, u);
    // The lowest 32 bits of 2^32 are all zero, so cutting the number down before the range check
    // would yield a valid-looking 0.
    row("int16", "4294967296 is no 0", fromJson("4294967296"), 1, 1, u);
    row("int16", "abc", fromJson(R"("abc")"), 1, 1, u);

    row("uint16", "65535", fromJson("65535"), 0, 0, plain(ushort(65535)));
    row("uint16", "65536", fromJson("65536"), 1, 1, u);
    row("uint16", "-1", fromJson("-1"), 1, 1, u);
    row("uint16", "numeric text", fromJson(R"("80")"), 0, 0, plain(ushort(80)));

    row("char", "one character", fromJson(R"("x")"), 0, 0, plain('x'));
    row("char", "two characters", fromJson(R"("xy")"), 1, 1, u);
    row("char", "empty text", fromJson(R"("")"), 1, 1, u);
    // The number is read as its digit: the result is the character '7', not the character with
    // code 7.
    row("char", "one-digit number", fromJson("7"), 0, 0, plain('7'));
    // A boolean is refused here although int32 reads it as 1.
    row("char", "boolean", fromJson("true"), 1, 1, u);
    row("char", "null", null, 1, 1, u);
    row("char", "list", objects, 1, 1, u);
    row("byte", "one character", fromJson(R"("x")"), 0, 0, plain(uchar('x')));
    row("byte", "two characters", fromJson(R"("xy")"), 1, 1, u);

    row("boolean", "true", fromJson("true"), 0, 0, plain(true));
    row("boolean", "false", fromJson("false"), 0, 0, plain(false));
    row("boolean", "\"true\"", fromJson(R"("true")"), 0, 0, plain(true));
    row("boolean", "\"false\"", fromJson(R"("false")"), 0, 0, plain(false));
    // Besides real booleans, the lower-case texts true and false are accepted. Other spellings and
    // the number 1 are refused.
    row("boolean", "\"True\"", fromJson(R"("True")"), 1, 1, u);
    row("boolean", "\"1\"", fromJson(R"("1")"), 1, 1, u);
    row("boolean", "1", fromJson("1"), 1, 1, u);
    row("boolean", "null", null, 1, 1, u);

    row("string", "text", fromJson(R"("text")"), 0, 0, plain(QStringLiteral("text")));
    row("string", "number", fromJson("5"), 0, 0, plain(QStringLiteral("5")));
    row("string", "boolean", fromJson("true"), 0, 0, plain(QStringLiteral("true")));
    row("string", "null", null, 1, 1, u);
    row("string", "object", nested, 1, 1, u);
    row("string", "list", fromJson(R"(["a"])"), 1, 1, u);
    // The type of the list decides: the list ["a"] loaded from JSON is refused in the row above,
    // while a QStringList with one entry reads as that entry. With two entries it is refused as
    // well.
    row("string", "one-entry string list", QVariant(QStringList{"a"}), 0, 0,
        plain(QStringLiteral("a")));
    row("string", "two-entry string list", QVariant(QStringList{"a", "b"}), 1, 1, u);

    row("stringlist", "list of texts", fromJson(R"(["a","b"])"), 0, 0,
        plain(QStringList{"a", "b"}));
    row("stringlist", "text", fromJson(R"("a")"), 0, 0, plain(QStringList{"a"}));
    // An empty text gives a list with one empty entry, not an empty list.
    row("stringlist", "empty text", fromJson(R"("")"), 0, 0, plain(QStringList{""}));
    // Inside a list the number 5 becomes the text "5"; on its own, two rows further down, it is
    // refused.
    row("stringlist", "list of a text and a number", fromJson(R"(["a",5])"), 0, 0,
        plain(QStringList{"a", "5"}));
    row("stringlist", "number", fromJson("5"), 1, 1, u);
    row("stringlist", "null", null, 1, 1, u);
    row("stringlist", "object", nested, 1, 1, u);

    row("list", "list", fromJson(R"([1,"a"])"), 0, 0, plain(QVariantList{1ULL, "a"}));
    // A QStringList also passes as a list, its entries becoming variants. A single text does not,
    // though the stringlist family takes one.
    row("list", "string list", QVariant(QStringList{"a"}), 0, 0, plain(QVariantList{"a"}));
    row("list", "text is no list", fromJson(R"("abc")"), 1, 1, u);
    row("list", "object", nested, 1, 1, u);
    row("list", "null", null, 1, 1, u);

    row("map", "nested object", nested, 0, 0, plain(nestedMap));
    row("map", "list", objects, 1, 1, u);
    row("map", "text", fromJson(R"("abc")"), 1, 1, u);
    row("map", "null", null, 1, 1, u);
    row("object", "nested object", nested, 0, 0, map(nestedMap));
    // An empty object is a found object with code 0, not a missing or refused one.
    row("object", "empty object", fromJson("{}"), 0, 0, map({}));
    row("object", "list", objects, 1, 1, u);
    row("object", "null", null, 1, 1, u);

    row("objectlist", "objects", objects, no, 0, objects);
    row("objectlist", "empty list", fromJson("[]"), no, 0, QVariant(QVariantList()));
    // Fails at the number after a good first object. The out-parameter then holds an empty list:
    // neither the start value nor the object already read stays in it. A value that is no list at
    // all, as in the next row, leaves it untouched.
    row("objectlist", "second element a number", mixedList, no, 1, QVariant(QVariantList()));
    row("objectlist", "text", fromJson(R"("abc")"), no, 1, u);
    row("objectlist", "object", nested, no, 1, u);
    row("objectlist", "null", null, no, 1, u);

    row("value", "null", null, 0, 0, QVariant());
    row("value", "text", fromJson(R"("abc")"), 0, 0, plain(QStringLiteral("abc")));
    row("value", "object", nested, 0, 0, nested);

    // For this family 0 means that the value is null and 1 that the key holds something else. A
    // null QString counts as null too.
    row("null", "null", null, 0, 0, u);
    row("null", "null text", QVariant(QString()), 0, 0, u);
    row("null", "empty text", fromJson(R"("")"), 1, 1, u);
    row("null", "zero", fromJson("0"), 1, 1, u);
    row("null", "false", fromJson("false"), 1, 1, u);
    row("null", "empty object", fromJson("{}"), 1, 1, u);
    row("null", "empty list", fromJson("[]"), 1, 1, u);
}

void TestJsonObject::lookUps()
{
    QFETCH(QString, family);
    QFETCH(QVariant, value);
    QFETCH(int, has);
    QFETCH(int, get);
    QFETCH(QVariant, out);

    // The two other keys sort directly before and after the key asked for, so an answer taken from
    // a neighbour would show.
    JsonObject object;
    object.setValue(QStringLiteral("before"), 1);
    object.setValue(kKey, value);
    object.setValue(QStringLiteral("later"), 2);

    const Answer answer = ask(object, family);
    QCOMPARE(answer.has, has);
    QCOMPARE(answer.get, get);
    QCOMPARE(answer.out, out);
    // Asking must not add, drop or rename a key.
    QCOMPARE(object.getAttributeNames(), QStringList({"before", "k", "later"}));
}

// JsonFields reads a key found in one walk exactly as the look-up by name
// reads it, whatever order the keys are asked in and whatever the size of
// the object.
void TestJsonObject::fieldsAnswerAsLookUps()
{
    QFETCH(QString, family);
    QFETCH(QVariant, value);

    JsonObject small;
    small.setValue(QStringLiteral("before"), 1);
    small.setValue(kKey, value);
    small.setValue(QStringLiteral("later"), 2);
    // The copy grows to 23 keys, while small keeps its three. The added names start with m and so
    // sort after "later".
    JsonObject large = small;
    for (int i = 0; i < 20; ++i)
        large.setValue(QStringLiteral("m%1").arg(i), i);

    for (const JsonObject &object : {small, large}) {
        // Taken afresh for each object, so small and large are each compared with their own
        // look-up by name.
        const Answer expected = ask(object, family);
        const JsonFields ascending(object, {u"before", u"k", u"later"});
        // A field number is the position in the list of names given here, not in the object. This
        // list runs against the sort order, and the next one surrounds the key with names that are
        // missing before, right after and far behind it.
        const JsonFields descending(object, {u"later", u"k", u"before"});
        const JsonFields amongMissing(object, {u"a", u"k", u"kk", u"z"});
        const JsonFields single(object, {u"k"});
        const std::pair<const JsonFields *, int> asked[] = {
            {&ascending, 1}, {&descending, 1}, {&amongMissing, 1}, {&single, 0}};
        for (const auto &[fields, field] : asked) {
            // Compares addresses, not contents: a field must point at the variant inside the
            // object's own map. The object therefore has to outlive its JsonFields.
            QCOMPARE(fields->value(field), &object.toQVariantMap().find(kKey).value());
            const Answer answer = ask(*fields, field, family);
            if (answer.get == -1)
                continue; // a family JsonFields has no reader for
            // Where ask() passed no has operation there is nothing to compare, and just get and
            // the output count.
            if (answer.has != kNoHasOperation)
                QCOMPARE(answer.has, expected.has);
            QCOMPARE(answer.get, expected.get);
            QCOMPARE(answer.out, expected.out);
        }
    }
}

void TestJsonObject::fieldsOfMissingKeys()
{
    JsonObject object;
    object.setValue(QStringLiteral("b"), 1);
    object.setValue(QStringLiteral("d"), 2);
    const JsonFields fields(object, {u"a", u"b", u"c", u"d", u"e"});
    // Counts the names asked for, not the two keys that were found.
    QCOMPARE(fields.count(), 5);
    // Fields 0, 2 and 4 are missing names before, between and after the present keys; -1 and 5 lie
    // just outside the valid numbers 0 to 4. Both kinds answer 2, like a missing key.
    for (int field : {0, 2, 4, -1, 5}) {
        QVERIFY(!fields.value(field));
        QCOMPARE(fields.hasValue(field), 2);
        QString text = QStringLiteral("untouched");
        QCOMPARE(fields.getString(field, text), 2);
        QCOMPARE(text, QStringLiteral("untouched"));
    }
    int number = 0;
    // The misses around them must not shift the hits: field 1 still reads b and field 3 still
    // reads d.
    QCOMPARE(fields.getInt32(1, number), 0);
    QCOMPARE(number, 1);
    QCOMPARE(fields.getInt32(3, number), 0);
    QCOMPARE(number, 2);

    // Values found earlier and kept.
    const QVariant kept(QStringLiteral("x"));
    // Built from pointers to values instead of an object and names. A null pointer stands for a
    // missing key and answers 2.
    const JsonFields found({&kept, nullptr});
    QString text;
    QCOMPARE(found.getString(0, text), 0);
    QCOMPARE(text, QStringLiteral("x"));
    QCOMPARE(found.getString(1, text), 2);
}

void TestJsonObject::emptyObjectHasNoKey()
{
    const JsonObject object;
    QVERIFY(object.empty());
    QVERIFY(object.getAttributeNames().isEmpty());
    QVERIFY(object.begin() == object.end());
    for (const QString &family : kFamilies) {
        const Answer answer = ask(object, family);
        // Skips the has code of objectlist, which is asked without a has operation.
        if (answer.has != kNoHasOperation)
            QCOMPARE(answer.has, 2);
        // The null family answers 2 as well, so a missing key can be told from a null value, which
        // gives 0.
        QCOMPARE(answer.get, 2);
        QCOMPARE(answer.out, untouched());
    }
    QVERIFY(object.toQVariantMap().isEmpty());
}

// Every present key is found with its own value, every other one is missing,
// whatever keys stand next to it: keys sharing first characters, prefixes,
// the empty key, characters beyond latin, in objects small and large.
void TestJsonObject::keysFoundAmongNeighbours_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("absent");

    // The absent names are near misses: a prefix or an extension of a present key, a name that
    // falls between two keys, and one that differs in case.
    QTest::newRow("shared first characters") << QStringList{"a", "ab", "abc", "b", "ba", "bb"}
                                             << QStringList{"", "aa", "abd", "abcd", "c", "B", "0"};
    QTest::newRow("the empty key among others") << QStringList{"", "a", "b"} << QStringList{"c"};
    QTest::newRow("no empty key") << QStringList{"a", "b"} << QStringList{"", "A"};
    // The four-byte UTF-8 sequences become two UTF-16 units each in a QString. One absent key is a
    // lone high surrogate, as half a pair must not match a whole one.
    QTest::newRow("beyond latin") << QStringList{QString::fromUtf8("\xC3\xA9"), "e",
                                                 QString::fromUtf8("\xE4\xB8\xAD"),
                                                 QString::fromUtf8("\xF0\x9F\x98\x80"),
                                                 QString(QChar(0xFFFF))}
                                  << QStringList{QString::fromUtf8("\xC3\xAA"),
                                                 QString::fromUtf8("\xF0\x9F\x98\x81"),
                                                 QString(QChar(0xD83D)), QString(QChar(0xFFFE))};
    QStringList twelve;
    QStringList thirteen;
    for (int i = 0; i < 13; ++i) {
        const QString key = QStringLiteral("key%1").arg(i);
        // The twelve keys end at key11, so key12 is absent there and present among the thirteen.
        // In string order key10 to key12 stand between key1 and key2, and the absent key1x falls
        // right behind them.
        if (i < 12)
            twelve << key;
        thirteen << key;
    }
    QTest::newRow("twelve keys") << twelve << QStringList{"key12", "key", "key1x", "ke"};
    QTest::newRow("thirteen keys") << thirteen << QStringList{"key13", "key", "key1x", "ke"};
}

void TestJsonObject::keysFoundAmongNeighbours()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, absent);

    JsonObject object;
    // Each value is the key's place in the list, so a value taken from a neighbouring key is
    // recognised as wrong.
    for (qsizetype i = 0; i < keys.size(); ++i)
        object.setValue(keys.at(i), int(i));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QVariant value;
        QCOMPARE(object.getValue(keys.at(i), value), 0);
        QCOMPARE(value, QVariant(int(i)));
        int number = -1;
        QCOMPARE(object.getInt32(keys.at(i), number), 0);
        QCOMPARE(number, int(i));
        // The code 1 says present but not null, where a missing key would give 2.
        QCOMPARE(object.hasNullValue(keys.at(i)), 1);
    }
    for (const QString &key : absent) {
        QVariant value;
        QCOMPARE(object.getValue(key, value), 2);
        QCOMPARE(object.hasValue(key), 2);
        QCOMPARE(object.hasString(key), 2);
    }
}

void TestJsonObject::setters_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("expected");

    // Storing happens here, while the rows are built. The generic parameter keeps the argument's
    // exact type, so each row goes to the setter for that type.
    const auto stored = [](const auto &value) {
        JsonObject object;
        object.setValue(kKey, value);
        return object.toQVariantMap().value(kKey);
    };
    // Held as pointers, because a literal handed to the lambda directly would arrive as a char
    // array.
    const char *text = "text";
    const auto *bytes = reinterpret_cast<const unsigned char *>("bytes");
    const JsonObject inner = JsonObject::fromQVariantMap({{"a", 1}});

    QTest::newRow("QString") << stored(QStringLiteral("t")) << int(QMetaType::QString)
                             << QVariant(QStringLiteral("t"));
    QTest::newRow("char const*") << stored(text) << int(QMetaType::QString)
                                 << QVariant(QStringLiteral("text"));
    QTest::newRow("unsigned char const*")
        << stored(bytes) << int(QMetaType::QString) << QVariant(QStringLiteral("bytes"));
    QTest::newRow("bool") << stored(true) << int(QMetaType::Bool) << QVariant(true);
    // A char is stored as its number, not as a text of one character, so 'A' becomes 65.
    QTest::newRow("char") << stored('A') << int(QMetaType::Int) << QVariant(65);
    // -56 and 200 share the same eight bits, as 256 - 56 is 200. This row and the next check that
    // each setter keeps its own reading of them.
    QTest::newRow("char sign-extended")
        << stored(char(-56)) << int(QMetaType::Int) << QVariant(-56);
    QTest::newRow("unsigned char") << stored(uchar(200)) << int(QMetaType::Int) << QVariant(200);
    QTest::newRow("short") << stored(short(-5)) << int(QMetaType::Short)
                           << QVariant::fromValue(short(-5));
    QTest::newRow("unsigned short")
        << stored(ushort(5)) << int(QMetaType::UShort) << QVariant::fromValue(ushort(5));
    QTest::newRow("int") << stored(-7) << int(QMetaType::Int) << QVariant(-7);
    QTest::newRow("unsigned int") << stored(7U) << int(QMetaType::UInt) << QVariant(7U);
    QTest::newRow("long long") << stored(-8LL) << int(QMetaType::LongLong)
                               << QVariant(qlonglong(-8));
    QTest::newRow("unsigned long long")
        << stored(18446744073709551615ULL) << int(QMetaType::ULongLong)
        << QVariant(qulonglong(18446744073709551615ULL));
    QTest::newRow("QStringList") << stored(QStringList{"a", "b"}) << int(QMetaType::QStringList)
                                 << QVariant(QStringList{"a", "b"});
    QTest::newRow("QVariantList") << stored(QVariantList{1, "a"}) << int(QMetaType::QVariantList)
                                  << QVariant(QVariantList{1, "a"});
    QTest::newRow("QVariantMap") << stored(QVariantMap{{"a", 1}}) << int(QMetaType::QVariantMap)
                                 << QVariant(QVariantMap{{"a", 1}});
    // The object goes in as a plain QVariantMap, so it reads back like a nested object that was
    // loaded.
    QTest::newRow("JsonObject") << stored(inner) << int(QMetaType::QVariantMap)
                                << QVariant(QVariantMap{{"a", 1}});
    QTest::newRow("QVariant") << stored(QVariant(2.5)) << int(QMetaType::Double) << QVariant(2.5);
}

void TestJsonObject::setters()
{
    QFETCH(QVariant, stored);
    QFETCH(int, type);
    QFETCH(QVariant, expected);
    // Checked apart from the value because QVariant compares numbers across types: an int 5 and a
    // long long 5 count as equal.
    QCOMPARE(stored.typeId(), type);
    QCOMPARE(stored, expected);
}

void TestJsonObject::keysInStringOrder()
{
    JsonObject object;
    object.setValue(QStringLiteral("b"), 1);
    object.setValue(QStringLiteral("a"), 2);
    object.setValue(QStringLiteral("C"), 3);
    // Keys are sorted by character code, not by insertion or alphabet: 'C' is 67 and comes before
    // 'a' with 97.
    QCOMPARE(object.getAttributeNames(), QStringList({"C", "a", "b"}));

    QStringList iterated;
    for (auto it = object.begin(); it != object.end(); ++it)
        iterated << it.key();
    QCOMPARE(iterated, QStringList({"C", "a", "b"}));
}

void TestJsonObject::setValueReplaces()
{
    JsonObject object;
    object.setValue(QStringLiteral("a"), 1);
    // The new value also changes the type, from a number to a text, and the key must not appear
    // twice.
    object.setValue(QStringLiteral("a"), QStringLiteral("now text"));
    QCOMPARE(object.getAttributeNames(), QStringList{"a"});
    QString text;
    QCOMPARE(object.getString(QStringLiteral("a"), text), 0);
    QCOMPARE(text, QStringLiteral("now text"));
}

void TestJsonObject::copiesShareUntilChanged()
{
    JsonObject original;
    original.setValue(QStringLiteral("a"), 1);
    original.setValue(QStringLiteral("list"), QVariantList{QVariantMap{{"x", 1}}});

    JsonObject copy(original);
    // isSharedWith() tells whether two maps use the same data, so this proves that nothing was
    // copied, where comparing contents would not.
    QVERIFY(copy.toQVariantMap().isSharedWith(original.toQVariantMap()));
    JsonObject assigned;
    assigned = original;
    QVERIFY(assigned.toQVariantMap().isSharedWith(original.toQVariantMap()));
    // Assigning an object to itself must neither empty it nor end the sharing.
    assigned = assigned;
    QVERIFY(assigned.toQVariantMap().isSharedWith(original.toQVariantMap()));

    // Look-ups and read-only iteration never give the copy its own map.
    const JsonObject &readOnly = copy;
    int number = 0;
    JsonObjectList list;
    QString text;
    QCOMPARE(copy.getInt32(QStringLiteral("a"), number), 0);
    QCOMPARE(copy.getObjectList(QStringLiteral("list"), list), 0);
    QCOMPARE(copy.getString(QStringLiteral("missing"), text), 2);
    QCOMPARE(copy.hasNullValue(QStringLiteral("a")), 1);
    // The const reference selects the read-only begin() and end(). On copy itself the loop would
    // use the writable ones.
    for (auto it = readOnly.begin(); it != readOnly.end(); ++it)
        QVERIFY(!it.key().isEmpty());
    QVERIFY(copy.toQVariantMap().isSharedWith(original.toQVariantMap()));

    // The first change has to separate the maps before it writes; otherwise the original would
    // read 2 as well.
    copy.setValue(QStringLiteral("a"), 2);
    QVERIFY(!copy.toQVariantMap().isSharedWith(original.toQVariantMap()));
    QCOMPARE(original.toQVariantMap().value("a"), QVariant(1));
    QCOMPARE(copy.toQVariantMap().value("a"), QVariant(2));

    assigned.clear();
    QVERIFY(assigned.empty());
    QCOMPARE(original.getAttributeNames(), QStringList({"a", "list"}));

    // Loading replaces the whole content, which must again happen in this copy's own map.
    JsonObject loaded(original);
    QVERIFY(loaded.loadMemory(R"({"other":true})"));
    QCOMPARE(original.getAttributeNames(), QStringList({"a", "list"}));
}

void TestJsonObject::changesThroughCopyIteratorsStayInCopy()
{
    JsonObject original;
    original.setValue(QStringLiteral("a"), 1);
    original.setValue(QStringLiteral("z"), 26);

    JsonObject copy = original;
    // A writable iterator has to come from a map of its own: the later write through value() goes
    // straight to the element, when it is too late to separate the maps.
    JsonObject::iterator first = copy.begin();
    first.value() = QStringLiteral("changed");
    QCOMPARE(original.toQVariantMap().value("a"), QVariant(1));
    QCOMPARE(copy.toQVariantMap().value("a"), QVariant(QStringLiteral("changed")));

    JsonObject other = original;
    // end() needs the same care as begin(), since stepping back from it reaches the last element,
    // here z.
    JsonObject::iterator last = other.end();
    --last;
    last.value() = 0;
    QCOMPARE(original.toQVariantMap().value("z"), QVariant(26));
    QCOMPARE(other.toQVariantMap().value("z"), QVariant(0));
}

void TestJsonObject::changesToOriginalStayOutOfCopy()
{
    JsonObject original;
    original.setValue(QStringLiteral("a"), 1);
    const JsonObject copy = original;
    // The opposite direction: now the source of the copy changes, first by a setter and then
    // through an iterator, and the copy must keep its single key and its value.
    original.setValue(QStringLiteral("b"), 2);
    original.begin().value() = 100;
    QCOMPARE(copy.getAttributeNames(), QStringList{"a"});
    QCOMPARE(copy.toQVariantMap().value("a"), QVariant(1));
}

void TestJsonObject::setContent()
{
    JsonObject object;
    object.setValue(QStringLiteral("kept"), 1);
    // A variant that holds no map is refused with false, and the old content stays. Checked for a
    // list, a text and an invalid variant.
    QVERIFY(!object.setContent(QVariant(QVariantList{QVariantMap{{"a", 1}}})));
    QVERIFY(!object.setContent(QVariant(QStringLiteral("text"))));
    QVERIFY(!object.setContent(QVariant()));
    QCOMPARE(object.getAttributeNames(), QStringList{"kept"});

    // There is no success flag here, so a variant without a map simply gives an empty object.
    QVERIFY(JsonObject::fromQVariant(QVariant(QVariantList{1, 2})).empty());
    QCOMPARE(JsonObject::fromQVariant(QVariant(QVariantMap{{"m", 1}})).getAttributeNames(),
             QStringList{"m"});

    const QVariantMap content{{"x", 1}, {"y", 2}};
    QVERIFY(object.setContent(QVariant(content)));
    QCOMPARE(object.toQVariantMap(), content);
    // Accepted content replaces the old entirely instead of being merged into it: x and y are gone
    // afterwards.
    QVERIFY(object.setContent(QVariantMap{{"z", 3}}));
    QCOMPARE(object.getAttributeNames(), QStringList{"z"});
    const JsonObject fromMap = JsonObject::fromQVariantMap(content);
    // The object takes over the caller's map by sharing its data, without a deep copy.
    QVERIFY(fromMap.toQVariantMap().isSharedWith(content));
}

void TestJsonObject::derivable()
{
    // Other classes derive from JsonObject and are deleted through it.
    struct Command : JsonObject
    {
        explicit Command(bool *deleted)
            : m_deleted(deleted)
        {}
        // The override compiles only if JsonObject's destructor is virtual, which is also what
        // makes the delete through the base pointer below run this one.
        ~Command() override { *m_deleted = true; }
        // Points at the test's local flag and is not owned. The flag must outlive the object, as
        // the destructor writes to it.
        bool *m_deleted;
    };
    bool deleted = false;
    JsonObject *object = new Command(&deleted);
    QVERIFY(dynamic_cast<Command *>(object));
    delete object;
    QVERIFY(deleted);
}

// Starts the tests without a GUI application. The moc output has to be included below because the
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestJsonObject)
#include "tst_jsonobject.moc"
