/*
 * Converts between a list of JsonObject and a QVariantList, and finds an object by the value of
 * one field. fromQVariant checks the outer variant and leaves the elements to fromQVariantList;
 * both findFromField overloads test with hasField, so the const and the non-const search match
 * alike.
 */
#include "json/jsonobjectlist.h"

#include "json/jsonlookup_p.h"
#include "json/variantrules_p.h"

#include <algorithm>

namespace {

bool hasField(const JsonObject &object, const QString &key, const QVariant &value)
{
    // The iterator points into this map, so the map keeps a name here until the comparison is
    // done.
    const QVariantMap &content = object.toQVariantMap();
    const auto it = JsonLookup::find(content, key);
    return it != content.cend() && it.value() == value;
}

} // namespace

QVariantList JsonObjectList::toQVariantList() const
{
    QVariantList list;
    list.reserve(qsizetype(size()));
    for (const JsonObject &object : *this)
        list.append(QVariant(object.toQVariantMap()));
    return list;
}

JsonObjectList JsonObjectList::fromQVariantList(const QVariantList &list, bool *ok)
{
    JsonObjectList objects;
    for (const QVariant &element : list) {
        // Elements are checked as they are converted: with a refused second element of three, the
        // object already built is dropped and the third is not looked at.
        if (!VariantRules::canConvert(element, QMetaType::QVariantMap)) {
            if (ok)
                *ok = false;
            return JsonObjectList();
        }
        objects.push_back(JsonObject::fromQVariant(element));
    }
    if (ok)
        *ok = true;
    return objects;
}

JsonObjectList JsonObjectList::fromQVariant(const QVariant &list, bool *ok)
{
    if (!VariantRules::canConvert(list, QMetaType::QVariantList)) {
        if (ok)
            *ok = false;
        return JsonObjectList();
    }
    return fromQVariantList(list.toList(), ok);
}

JsonObjectList::iterator JsonObjectList::findFromField(const QString &key, const QVariant &value)
{
    return std::find_if(begin(), end(),
                        [&](const JsonObject &object) { return hasField(object, key, value); });
}

JsonObjectList::const_iterator JsonObjectList::findFromField(const QString &key,
                                                             const QVariant &value) const
{
    return std::find_if(begin(), end(),
                        [&](const JsonObject &object) { return hasField(object, key, value); });
}
