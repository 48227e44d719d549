/*
 * Turns a set of wanted keys into pointers to the values in an object's map, then answers typed
 * reads from those pointers. The constructor picks one of three searches by the size of the map
 * and the order of the keys. A key that is not found leaves its pointer null, and the readers pass
 * that null on to JsonLookup, which reports it as missing.
 */
#include "json/jsonfields.h"

#include "json/jsonlookup_p.h"
#include "json/jsonobject.h"

using JsonLookup::compareKeys;

JsonFields::JsonFields(const JsonObject &object, std::initializer_list<QStringView> keys)
    : JsonFields(object.toQVariantMap(), keys)
{}

JsonFields::JsonFields(const QVariantMap &content, std::initializer_list<QStringView> keys)
    : m_values(qsizetype(keys.size()), nullptr)
{
    const QStringView *const wanted = keys.begin();
    const qsizetype count = m_values.size();
    // As in JsonLookup::find: small objects are walked, larger ones searched
    // in the tree for each key.
    if (content.size() > JsonLookup::kLargestWalked) {
        for (qsizetype i = 0; i < count; ++i) {
            // The raw string borrows the key's characters without copying them, which is enough
            // because it lives only for this one search.
            const auto it =
                content.constFind(QString::fromRawData(wanted[i].data(), wanted[i].size()));
            if (it != content.cend())
                m_values[i] = &it.value();
        }
        return;
    }

    // Keys given in ascending order (as the callers of this system give them)
    // are found in one walk through both lists, each member compared with the
    // next wanted key only. Any other order is searched member by member.
    bool ascending = true;
    // The comparison is strict, so a repeated key also counts as unordered. The single walk gives
    // each member to one field only: with the keys "a", "a" the second field would stay missing.
    for (qsizetype i = 1; i < count && ascending; ++i)
        ascending = compareKeys(wanted[i - 1], wanted[i]) < 0;
    if (!ascending) {
        for (auto it = content.cbegin(), end = content.cend(); it != end; ++it) {
            // The loop goes on after a match, so that every field naming the same key gets the
            // value.
            for (qsizetype i = 0; i < count; ++i) {
                if (!m_values[i] && compareKeys(wanted[i], it.key()) == 0)
                    m_values[i] = &it.value();
            }
        }
        return;
    }
    qsizetype next = 0;
    for (auto it = content.cbegin(), end = content.cend(); it != end && next < count; ++it) {
        const QStringView key(it.key());
        int answer = compareKeys(wanted[next], key);
        // Wanted keys below the current member can no longer turn up and are passed over. With a,
        // c, d wanted and members b, c, d: at b, a is skipped and c waits; c and d then match, and
        // field 0 stays null. If the keys run out here, answer is still negative, so nothing is
        // written past the end.
        while (answer < 0 && ++next < count) // no such member
            answer = compareKeys(wanted[next], key);
        if (answer == 0)
            m_values[next++] = &it.value();
    }
}

// The position in the list is the field number, so a missing value must be given as null and not
// left out.
JsonFields::JsonFields(std::initializer_list<const QVariant *> values)
    : m_values(values)
{}

int JsonFields::hasValue(int field) const
{
    // Only presence counts here: a stored null value is still found.
    return value(field) ? JsonLookup::kFound : JsonLookup::kMissing;
}

int JsonFields::hasNullValue(int field) const
{
    return JsonLookup::hasNullValue(value(field));
}

int JsonFields::hasString(int field) const
{
    // Asks whether the value can be read as text, not whether it is stored as text.
    return JsonLookup::hasKind(value(field), QMetaType::QString);
}

int JsonFields::hasList(int field) const
{
    return JsonLookup::hasKind(value(field), QMetaType::QVariantList);
}

int JsonFields::hasMap(int field) const
{
    return JsonLookup::hasKind(value(field), QMetaType::QVariantMap);
}

int JsonFields::getValue(int field, QVariant &out) const
{
    return JsonLookup::getValue(value(field), out);
}

int JsonFields::getString(int field, QString &out) const
{
    return JsonLookup::getString(value(field), out);
}

int JsonFields::getStringList(int field, QStringList &out) const
{
    return JsonLookup::getStringList(value(field), out);
}

int JsonFields::getList(int field, QVariantList &out) const
{
    return JsonLookup::getList(value(field), out);
}

int JsonFields::getMap(int field, QVariantMap &out) const
{
    return JsonLookup::getMap(value(field), out);
}

int JsonFields::getObject(int field, JsonObject &out) const
{
    return JsonLookup::getObject(value(field), out);
}

int JsonFields::getObjectList(int field, JsonObjectList &out) const
{
    return JsonLookup::getObjectList(value(field), out);
}

int JsonFields::getInt64(int field, long long &out) const
{
    return JsonLookup::getInt64(value(field), out);
}

int JsonFields::getUInt64(int field, unsigned long long &out) const
{
    return JsonLookup::getUInt64(value(field), out);
}

int JsonFields::getInt32(int field, int &out) const
{
    return JsonLookup::getInt32(value(field), out);
}

int JsonFields::getUInt32(int field, unsigned int &out) const
{
    return JsonLookup::getUInt32(value(field), out);
}

int JsonFields::getBoolean(int field, bool &out) const
{
    return JsonLookup::getBoolean(value(field), out);
}
