#pragma once

#include "json/velumglobal.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>
#include <QVariant>

#include <initializer_list>

class JsonObject;
class JsonObjectList;

// Several keys of one object, found in a single walk through its members and
// then read with exactly the answers and conversions of JsonObject's typed
// look-ups of the same names: 0 read, 1 another kind or out of range, 2 the
// key is missing.
//
// For readers that take several keys from each of many small objects (the
// command entries of a flash file): every JsonObject look-up searches the
// object anew, this reads its members once.
//
// Field i is the i-th key given to the constructor; a field number outside
// them answers as a missing key. The fields point into the object's content,
// like iterators: use them while that object lives and is not changed.
class VELUM_EXPORT JsonFields
{
public:
    JsonFields(const JsonObject &object, std::initializer_list<QStringView> keys);
    // The same for an object's content as JsonObject holds it.
    JsonFields(const QVariantMap &content, std::initializer_list<QStringView> keys);
    // Values found earlier (null for a missing key), for a reader that keeps
    // what it found in one walk and reads it later.
    explicit JsonFields(std::initializer_list<const QVariant *> values);

    int count() const { return int(m_values.size()); }
    // The stored value, or null when the key is missing.
    const QVariant *value(int field) const
    {
        return field >= 0 && field < m_values.size() ? m_values[field] : nullptr;
    }

    int hasValue(int field) const;
    int hasNullValue(int field) const;
    int hasString(int field) const;
    int hasList(int field) const;
    int hasMap(int field) const;

    int getValue(int field, QVariant &value) const;
    int getString(int field, QString &value) const;
    int getStringList(int field, QStringList &value) const;
    int getList(int field, QVariantList &value) const;
    int getMap(int field, QVariantMap &value) const;
    int getObject(int field, JsonObject &value) const;
    int getObjectList(int field, JsonObjectList &value) const;
    int getInt64(int field, long long &value) const;
    int getUInt64(int field, unsigned long long &value) const;
    int getInt32(int field, int &value) const;
    int getUInt32(int field, unsigned int &value) const;
    int getBoolean(int field, bool &value) const;

private:
    QVarLengthArray<const QVariant *, 16> m_values;
};
