#pragma once

#include "json/jsonobject.h"
#include "json/velumglobal.h"

#include <QVariant>

#include <list>

// An ordered list of objects (form descriptions, command lists). It is a
// std::list, so the standard list operations are used on it directly.
class VELUM_EXPORT JsonObjectList final : public std::list<JsonObject>
{
public:
    using std::list<JsonObject>::list;

    // Each element's content as a map variant, in list order.
    QVariantList toQVariantList() const;

    // One object per element. When an element is no map the result is an
    // empty list (not the objects built so far) and *ok, when given, false.
    static JsonObjectList fromQVariantList(const QVariantList &list, bool *ok = nullptr);
    // As fromQVariantList; a variant that is no list gives an empty list and
    // *ok false.
    static JsonObjectList fromQVariant(const QVariant &list, bool *ok = nullptr);

    // The first element that has key and whose value there equals value
    // (QVariant::operator==), or end(). Elements without the key never match.
    iterator findFromField(const QString &key, const QVariant &value);
    const_iterator findFromField(const QString &key, const QVariant &value) const;
};
