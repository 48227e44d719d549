/*
 * Turns an operator password into a storable string and checks a typed entry against one. A stored
 * string is classified first by formOf, which relies on parse to split a prefixed value into
 * count, salt and key. For a new value, hash draws the salt and hashWithSalt derives the key and
 * writes the fields in the order parse reads them. A check derives the key again with the stored
 * salt and count, then compares. Failures come back as false or an empty value.
 */
#include "production/operatorpassword.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace OperatorPassword {

namespace {

struct Parsed
{
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

bool decode(const QString &text, QByteArray &out)
{
    if (text.isEmpty())
        return false;
    // Without the abort flag Qt skips characters outside the alphabet, and a damaged field would
    // decode to other bytes instead of being refused.
    const auto result =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.isEmpty())
        return false;
    out = result.decoded;
    return true;
}

// A value that carries the prefix: true when its three fields can be used.
bool parse(const QString &stored, Parsed &parsed)
{
    // The prefix ends in "$" and Base64 has no "$", so a well-formed rest such as
    // "600000$<salt>$<key>" splits into exactly three fields.
    const QStringList fields = stored.mid(int(qstrlen(kPrefix))).split(QLatin1Char('$'));
    if (fields.size() != 3)
        return false;
    bool number = false;
    const qlonglong iterations = fields.at(0).toLongLong(&number);
    if (!number || iterations < 1 || iterations > kMaxIterations)
        return false;
    // toLongLong takes "+5" and " 5"; a stored count is digits only.
    for (const QChar c : fields.at(0)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    parsed.iterations = int(iterations);
    // derive makes keys of kKeyBytes only, so a stored key of another length could never match.
    return decode(fields.at(1), parsed.salt) && decode(fields.at(2), parsed.key) &&
           parsed.key.size() == kKeyBytes;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray key(kKeyBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     int(salt.size()), iterations, EVP_sha256(), kKeyBytes,
                                     reinterpret_cast<unsigned char *>(key.data()));
    // The empty result on failure is refused by sameBytes, so a failed derivation matches nothing.
    return ok == 1 ? key : QByteArray();
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // The length of a clear value is all that may show in the timing.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

Form formOf(const QString &stored)
{
    if (stored.isEmpty())
        return Form::None;
    if (!stored.startsWith(QLatin1String(kPrefix)))
        return Form::Clear;
    Parsed parsed;
    return parse(stored, parsed) ? Form::Hashed : Form::Malformed;
}

QString hashWithSalt(const QString &password, const QByteArray &salt, int iterations)
{
    // The same limits as in parse, so that a value written here can be read back.
    if (salt.isEmpty() || iterations < 1 || iterations > kMaxIterations)
        return QString();
    const QByteArray key = derive(password, salt, iterations);
    if (key.isEmpty())
        return QString();
    return QLatin1String(kPrefix) + QString::number(iterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') +
           QString::fromLatin1(key.toBase64());
}

QString hash(const QString &password, int iterations)
{
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
        return QString();
    return hashWithSalt(password, salt, iterations);
}

bool matches(const QString &stored, const QString &entry)
{
    switch (formOf(stored)) {
    case Form::None:
    case Form::Malformed:
        return false;
    case Form::Clear:
        return sameBytes(stored.toUtf8(), entry.toUtf8());
    case Form::Hashed:
        break;
    }
    Parsed parsed;
    // The result needs no check: formOf has just parsed the same string with success.
    parse(stored, parsed);
    const QByteArray key = derive(entry, parsed.salt, parsed.iterations);
    return sameBytes(key, parsed.key);
}

} // namespace OperatorPassword
