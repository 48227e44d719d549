/*
 * Answers typed look-ups on a value that was already searched for, with a null pointer standing
 * for a missing key. A reader first checks that the kind is convertible, then converts, then tests
 * the converted value where the kind alone does not settle it. The integer, byte and boolean
 * checks run the same helpers as their getters, only without an output, so a check and its getter
 * agree.
 */
#include "json/jsonlookup_p.h"

#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"
#include "json/variantrules_p.h"

#include <limits>

namespace JsonLookup {

namespace {

// Converts to 64 bits first and narrows to T only after the range test, leaving the output
// untouched on failure. For a short, 40000 is above 32767 and answers kOtherKind, where a bare
// cast could give -25536.
template<typename T>
int signedOf(const QVariant *value, QMetaType::Type kind, T *out)
{
    const int result = hasKind(value, kind);
    if (result != kFound)
        return result;
    const auto number = VariantRules::toInt64(*value);
    if (!number.ok || number.value < std::numeric_limits<T>::min() ||
        number.value > std::numeric_limits<T>::max())
        return kOtherKind;
    if (out)
        *out = T(number.value);
    return kFound;
}

template<typename T>
int unsignedOf(const QVariant *value, QMetaType::Type kind, T *out)
{
    const int result = hasKind(value, kind);
    if (result != kFound)
        return result;
    const auto number = VariantRules::toUInt64(*value);
    // An upper limit is enough for an unsigned number. For an unsigned short, 70000 exceeds 65535
    // and is refused instead of wrapping to 4464.
    if (!number.ok || number.value > std::numeric_limits<T>::max())
        return kOtherKind;
    if (out)
        *out = T(number.value);
    return kFound;
}

// A value whose text form is exactly one byte.
int byteOf(const QVariant *value, char *out)
{
    const int result = hasKind(value, QMetaType::QByteArray);
    if (result != kFound)
        return result;
    const QByteArray bytes = value->toByteArray();
    // The size counts bytes, not characters: empty text is refused, and so is "é", which takes two
    // bytes in UTF-8. The byte is the character itself, so the text "7" gives 55, not 7.
    if (bytes.size() != 1)
        return kOtherKind;
    if (out)
        *out = bytes.at(0);
    return kFound;
}

int booleanOf(const QVariant *value, bool *out)
{
    // A boolean's text is "true" or "false": no need to write it out.
    if (value && value->typeId() == QMetaType::Bool) {
        if (out)
            *out = *static_cast<const bool *>(value->constData());
        return kFound;
    }
    const int result = hasKind(value, QMetaType::QString);
    if (result != kFound)
        return result;
    const QString text = value->toString();
    // The match is exact and case-sensitive, so "True" and "1" answer kOtherKind.
    if (text != QLatin1String("true") && text != QLatin1String("false"))
        return kOtherKind;
    if (out)
        *out = text == QLatin1String("true");
    return kFound;
}

} // namespace

int hasKind(const QVariant *value, QMetaType::Type kind)
{
    if (!value)
        return kMissing;
    // This settles the kind only. Text may be convertible to a number in kind and still hold no
    // number, which is why the number readers also test the conversion's own result.
    return VariantRules::canConvert(*value, kind) ? kFound : kOtherKind;
}

int hasInt32(const QVariant *value)
{
    return signedOf<int>(value, QMetaType::LongLong, nullptr);
}

int hasUInt32(const QVariant *value)
{
    return unsignedOf<unsigned int>(value, QMetaType::ULongLong, nullptr);
}

int hasInt16(const QVariant *value)
{
    // The kind asked for is Int, wider than the result; the limits of short are applied afterwards
    // in signedOf.
    return signedOf<short>(value, QMetaType::Int, nullptr);
}

int hasUInt16(const QVariant *value)
{
    return unsignedOf<unsigned short>(value, QMetaType::UInt, nullptr);
}

int hasByte(const QVariant *value)
{
    return byteOf(value, nullptr);
}

int hasBoolean(const QVariant *value)
{
    return booleanOf(value, nullptr);
}

int hasNullValue(const QVariant *value)
{
    if (!value)
        return kMissing;
    // Keeps a stored null apart from an absent key: the first is kFound, the second kMissing, and
    // a value that is not null is kOtherKind.
    return VariantRules::isNull(*value) ? kFound : kOtherKind;
}

int getObject(const QVariant *value, JsonObject &out)
{
    const int result = hasKind(value, QMetaType::QVariantMap);
    if (result == kFound)
        out.setContent(value->toMap());
    return result;
}

int getMap(const QVariant *value, QVariantMap &out)
{
    const int result = hasKind(value, QMetaType::QVariantMap);
    if (result == kFound)
        out = value->toMap();
    return result;
}

int getList(const QVariant *value, QVariantList &out)
{
    const int result = hasKind(value, QMetaType::QVariantList);
    if (result == kFound)
        out = value->toList();
    return result;
}

int getObjectList(const QVariant *value, JsonObjectList &out)
{
    const int result = hasKind(value, QMetaType::QVariantList);
    if (result != kFound)
        return result;
    bool ok = false;
    // The output is replaced before ok is looked at, so its former content is gone even when the
    // answer is kOtherKind.
    out = JsonObjectList::fromQVariantList(value->toList(), &ok);
    return ok ? kFound : kOtherKind;
}

int getString(const QVariant *value, QString &out)
{
    // A text is taken as it is; other kinds are converted.
    if (value && value->typeId() == QMetaType::QString) {
        // Reading the storage directly is valid only because the type id matched exactly.
        out = *static_cast<const QString *>(value->constData());
        return kFound;
    }
    const int result = hasKind(value, QMetaType::QString);
    if (result == kFound)
        out = value->toString();
    return result;
}

int getStringList(const QVariant *value, QStringList &out)
{
    const int result = hasKind(value, QMetaType::QStringList);
    if (result == kFound)
        out = VariantRules::toStringList(*value);
    return result;
}

int getInt64(const QVariant *value, long long &out)
{
    const int result = hasKind(value, QMetaType::LongLong);
    if (result != kFound)
        return result;
    const auto number = VariantRules::toInt64(*value);
    // Unlike the narrower integers, the output is written even when the conversion failed, so
    // callers may use it only after kFound.
    out = number.value;
    return number.ok ? kFound : kOtherKind;
}

int getUInt64(const QVariant *value, unsigned long long &out)
{
    // What JSON text gives a non-negative integer.
    if (value && value->typeId() == QMetaType::ULongLong) {
        // The stored type already has the full range of the result, so no conversion or limit test
        // is needed.
        out = *static_cast<const qulonglong *>(value->constData());
        return kFound;
    }
    const int result = hasKind(value, QMetaType::ULongLong);
    if (result != kFound)
        return result;
    const auto number = VariantRules::toUInt64(*value);
    out = number.value;
    return number.ok ? kFound : kOtherKind;
}

int getInt32(const QVariant *value, int &out)
{
    return signedOf<int>(value, QMetaType::LongLong, &out);
}

int getUInt32(const QVariant *value, unsigned int &out)
{
    return unsignedOf<unsigned int>(value, QMetaType::ULongLong, &out);
}

int getInt16(const QVariant *value, short &out)
{
    return signedOf<short>(value, QMetaType::Int, &out);
}

int getUInt16(const QVariant *value, unsigned short &out)
{
    return unsignedOf<unsigned short>(value, QMetaType::UInt, &out);
}

int getChar(const QVariant *value, char &out)
{
    return byteOf(value, &out);
}

int getByte(const QVariant *value, unsigned char &out)
{
    // Reading into a local first leaves the output alone on failure. The cast keeps high bytes
    // positive: 0xE9 becomes 233, also where char is signed.
    char byte = 0;
    const int result = byteOf(value, &byte);
    if (result == kFound)
        out = static_cast<unsigned char>(byte);
    return result;
}

int getBoolean(const QVariant *value, bool &out)
{
    return booleanOf(value, &out);
}

int getValue(const QVariant *value, QVariant &out)
{
    if (!value)
        return kMissing;
    // No kind is checked, so a stored null is copied out and reported as found.
    out = *value;
    return kFound;
}

} // namespace JsonLookup
