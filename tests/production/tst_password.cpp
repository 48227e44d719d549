// The operator password as stored in the option file: its forms, the
// derivation and the check, on a table of stored values and entries.
#include "production/operatorpassword.h"
#include "tests/production/testentries.h"

#include <QTest>

using namespace OperatorPassword;

namespace {

// Small counts keep the table fast; the form does not depend on the count.
const QByteArray kSalt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// The fixed salt makes the result repeatable: the same password and count give the same stored
// text on each run, unlike hash(), which salts afresh.
QString fixture(const QString &password, int iterations = 3)
{
    return hashWithSalt(password, kSalt, iterations);
}

} // namespace

// Qt Test pairs slots by name: forms_data() fills the table, then forms() runs once per row. A
// renamed slot needs its _data partner renamed too.
class TestOperatorPassword : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void matching_data();
    void matching();
    void knownDerivation();
    void freshHashes();
    void unusableCounts_data();
    void unusableCounts();
};

void TestOperatorPassword::forms_data()
{
    // Column names and types must agree with the QFETCH lines in forms(), since a mismatch only
    // shows at run time.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("form");
    // These 32 bytes were derived from no password. That is enough here because formOf() gets only
    // the stored text and judges its shape.
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    const QString salt = QString::fromLatin1(kSalt.toBase64());
    // Joins the fields with dollars, so value("3", salt, key) gives pbkdf2-sha256$3$ followed by
    // the salt, a dollar and the key. Rows can then spoil one field at a time.
    auto value = [](const QString &count, const QString &s, const QString &k) {
        return QStringLiteral("pbkdf2-sha256$%1$%2$%3").arg(count, s, k);
    };
    QTest::newRow("nothing") << QString() << int(Form::None);
    QTest::newRow("clear text") << "secret" << int(Form::Clear);
    QTest::newRow("clear text with dollars") << "a$b$c" << int(Form::Clear);
    // Only the exact prefix marks a hash. Text under another prefix counts as a clear password,
    // not as a malformed hash.
    QTest::newRow("other prefix") << "pbkdf2-sha1$3$abc$def" << int(Form::Clear);
    QTest::newRow("well formed") << value("600000", salt, key) << int(Form::Hashed);
    // The limit is inclusive: 10000000 is accepted here and 10000001 is malformed below.
    QTest::newRow("highest count") << value("10000000", salt, key) << int(Form::Hashed);
    QTest::newRow("prefix alone") << "pbkdf2-sha256$" << int(Form::Malformed);
    // Sections 0 to 2 are the prefix, count and salt, so the key is cut off together with its
    // dollar.
    QTest::newRow("field missing")
        << value("3", salt, key).section('$', 0, 2) << int(Form::Malformed);
    QTest::newRow("field too many") << value("3", salt, key) + "$x" << int(Form::Malformed);
    QTest::newRow("count zero") << value("0", salt, key) << int(Form::Malformed);
    QTest::newRow("count negative") << value("-5", salt, key) << int(Form::Malformed);
    QTest::newRow("count above the limit") << value("10000001", salt, key) << int(Form::Malformed);
    // Twenty digits overflow even a 64-bit integer, so a failed conversion has to end as
    // malformed.
    QTest::newRow("count huge") << value("99999999999999999999", salt, key) << int(Form::Malformed);
    QTest::newRow("count with sign") << value("+5", salt, key) << int(Form::Malformed);
    QTest::newRow("count not a number") << value("many", salt, key) << int(Form::Malformed);
    QTest::newRow("salt bad base64") << value("3", "*not base64*", key) << int(Form::Malformed);
    QTest::newRow("salt empty") << value("3", "", key) << int(Form::Malformed);
    QTest::newRow("key bad base64") << value("3", salt, "@@@@") << int(Form::Malformed);
    // Keys of 31, 32 and 33 bytes all encode to 44 base64 characters, so only the decoded size
    // tells them apart.
    QTest::newRow("key 31 bytes") << value("3", salt, QByteArray(31, 'k').toBase64())
                                  << int(Form::Malformed);
    QTest::newRow("key 33 bytes") << value("3", salt, QByteArray(33, 'k').toBase64())
                                  << int(Form::Malformed);
}

void TestOperatorPassword::forms()
{
    QFETCH(QString, stored);
    QFETCH(int, form);
    QCOMPARE(int(formOf(stored)), form);
}

void TestOperatorPassword::matching_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("opens");
    const QString hashed = fixture(QStringLiteral("Op3rator!"));
    QTest::newRow("hash, right") << hashed << "Op3rator!" << true;
    QTest::newRow("hash, wrong") << hashed << "op3rator!" << false;
    QTest::newRow("hash, prefix of it") << hashed << "Op3rator" << false;
    QTest::newRow("hash, empty entry") << hashed << "" << false;
    // Someone who has read the option file must not get in by typing the stored hash as the
    // password.
    QTest::newRow("hash, the stored text itself") << hashed << hashed << false;
    QTest::newRow("hash of non-latin, right")
        << fixture(QStringLiteral("密码Ü")) << "密码Ü" << true;
    QTest::newRow("clear, right") << "secret"
                                  << "secret" << true;
    QTest::newRow("clear, other case") << "secret"
                                       << "Secret" << false;
    QTest::newRow("clear, longer") << "secret"
                                   << "secret1" << false;
    QTest::newRow("clear, empty entry") << "secret"
                                        << "" << false;
    // Stored value and entry are equal here, yet nothing opens: an unset password is not an empty
    // password that matches an empty entry.
    QTest::newRow("none, empty entry") << ""
                                       << "" << false;
    // The zero count makes this value malformed. Falling back to a clear text comparison would
    // find both sides equal and open.
    QTest::newRow("malformed, its own text") << "pbkdf2-sha256$0$AA==$AA=="
                                             << "pbkdf2-sha256$0$AA==$AA==" << false;
}

void TestOperatorPassword::matching()
{
    QFETCH(QString, stored);
    QFETCH(QString, entry);
    QFETCH(bool, opens);
    QCOMPARE(matches(stored, entry), opens);
}

void TestOperatorPassword::knownDerivation()
{
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first
    // 32 bytes.
    const QString stored = hashWithSalt(QStringLiteral("passwd"), QByteArrayLiteral("salt"), 1);
    const QByteArray expected =
        QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    // Comparing the whole text pins the prefix, count, field order and base64 encoding as well as
    // the key. The salt field reads c2FsdA== here.
    QCOMPARE(stored, QStringLiteral("pbkdf2-sha256$1$") + QByteArrayLiteral("salt").toBase64() +
                         QLatin1Char('$') + QString::fromLatin1(expected.toBase64()));
}

void TestOperatorPassword::freshHashes()
{
    const QString first = hash(QStringLiteral("secret"), 5);
    const QString second = hash(QStringLiteral("secret"), 5);
    QCOMPARE(int(formOf(first)), int(Form::Hashed));
    QVERIFY2(first != second, "every hash takes a fresh salt");
    QVERIFY(!first.contains(QStringLiteral("secret")));
    // Sections count from zero, so 2 is the salt, after the prefix and the count. The size is
    // checked on the decoded bytes.
    QCOMPARE(QByteArray::fromBase64(first.section('$', 2, 2).toLatin1()).size(), kSaltBytes);
    QVERIFY(matches(first, QStringLiteral("secret")));
    // Both values open with the same password although their texts differ, so the check must use
    // the salt kept in each stored value.
    QVERIFY(matches(second, QStringLiteral("secret")));
    // The count new values get.
    QCOMPARE(hash(QStringLiteral("x")).section('$', 1, 1), QString::number(kIterations));
}

void TestOperatorPassword::unusableCounts_data()
{
    QTest::addColumn<int>("iterations");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    // The sum must still fit an int, so the limit has to stay below the largest int.
    QTest::newRow("above the limit") << kMaxIterations + 1;
}

void TestOperatorPassword::unusableCounts()
{
    QFETCH(int, iterations);
    // An empty result is how hashWithSalt() reports refusal. Callers must check for it before
    // storing, because formOf() reads an empty value as no password set.
    QVERIFY(hashWithSalt(QStringLiteral("x"), kSalt, iterations).isEmpty());
    // The count of 3 is usable, so the empty salt alone causes this refusal.
    QVERIFY(hashWithSalt(QStringLiteral("x"), QByteArray(), 3).isEmpty());
}

// Returns 0 when all tests pass and nonzero otherwise, so a caller running several test classes
// can combine the results.
int runPasswordTests(int argc, char **argv)
{
    TestOperatorPassword test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_password.moc"
