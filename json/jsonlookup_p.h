#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantMap>

#include <algorithm>

class JsonObject;
class JsonObjectList;

namespace JsonLookup {

// Objects no larger than this are walked member by member; larger ones are
// searched in the tree.
constexpr qsizetype kLargestWalked = 12;

// QString's order of two keys (UTF-16 code units, then length) as -1, 0 or 1,
// written out so that sorts and walks over an object's members do not call
// into the string library for every comparison.
inline int compareKeys(QStringView a, QStringView b)
{
    const qsizetype size = std::min(a.size(), b.size());
    const char16_t *const p = a.utf16();
    const char16_t *const q = b.utf16();
    if (p != q) {
        for (qsizetype i = 0; i < size; ++i) {
            if (p[i] != q[i])
                return p[i] < q[i] ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The content's entry for `key`, or cend(). Objects of flash files, templates
// and forms have a handful of keys each and are read field by field: for those
// a walk through the entries in key order beats the tree's descent, whose
// every step calls into the string library. The walk compares lengths and
// first characters inline and stops at the first key that sorts after the
// wanted one by its first character. Larger objects are searched in the tree.
inline QVariantMap::const_iterator find(const QVariantMap &content, const QString &key)
{
    if (content.size() > kLargestWalked)
        return content.constFind(key);
    const auto end = content.cend();
    const qsizetype size = key.size();
    const QChar *const text = key.constData();
    if (size == 0) { // sorts before every other key
        const auto first = content.cbegin();
        return first != end && first.key().isEmpty() ? first : end;
    }
    const char16_t head = text[0].unicode();
    for (auto it = content.cbegin(); it != end; ++it) {
        const QString &candidate = it.key();
        if (candidate.isEmpty())
            continue;
        const char16_t candidateHead = candidate.constData()[0].unicode();
        if (candidateHead > head)
            break;
        if (candidateHead == head && candidate.size() == size &&
            std::equal(text + 1, text + size, candidate.constData() + 1))
            return it;
    }
    return end;
}

// The value stored for `key`, or null.
inline const QVariant *valueOf(const QVariantMap &content, const QString &key)
{
    const auto it = find(content, key);
    return it == content.cend() ? nullptr : &it.value();
}

// The answers of the typed look-ups (0 read, 1 another kind or out of range,
// 2 missing) for a value found already; null stands for a missing key. Both
// JsonObject and JsonFields answer through these, so the two agree.
constexpr int kFound = 0;
constexpr int kOtherKind = 1;
constexpr int kMissing = 2;

int hasKind(const QVariant *value, QMetaType::Type kind);
int hasInt32(const QVariant *value);
int hasUInt32(const QVariant *value);
int hasInt16(const QVariant *value);
int hasUInt16(const QVariant *value);
int hasByte(const QVariant *value);
int hasBoolean(const QVariant *value);
int hasNullValue(const QVariant *value);

int getObject(const QVariant *value, JsonObject &out);
int getMap(const QVariant *value, QVariantMap &out);
int getList(const QVariant *value, QVariantList &out);
int getObjectList(const QVariant *value, JsonObjectList &out);
int getString(const QVariant *value, QString &out);
int getStringList(const QVariant *value, QStringList &out);
int getInt64(const QVariant *value, long long &out);
int getUInt64(const QVariant *value, unsigned long long &out);
int getInt32(const QVariant *value, int &out);
int getUInt32(const QVariant *value, unsigned int &out);
int getInt16(const QVariant *value, short &out);
int getUInt16(const QVariant *value, unsigned short &out);
int getChar(const QVariant *value, char &out);
int getByte(const QVariant *value, unsigned char &out);
int getBoolean(const QVariant *value, bool &out);
int getValue(const QVariant *value, QVariant &out);

} // namespace JsonLookup
