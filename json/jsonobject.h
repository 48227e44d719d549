#pragma once

#include "json/velumglobal.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class QIODevice;
class JsonObjectList;

// One JSON object: a map from text keys to variants, kept in ascending key
// order (QString::operator<), which is also the order of saved text.
//
// Nested objects are held as QVariantMap values, arrays as QVariantList and
// strings as QString. Numbers read from JSON text are qulonglong when
// non-negative integers, qlonglong when negative integers and double
// otherwise; JSON null is an invalid QVariant.
//
// The content is implicitly shared: copies are cheap and a change made through
// one copy (setters, changeable iterators, loads) never reaches another.
// Copies may live in different threads; one object must not be read in one
// thread while another changes it.
//
// Typed look-ups return
//   0  the key holds a value of the asked kind (and range); a get operation
//      has written it to its out-parameter,
//   1  the key holds a value of another kind or out of range,
//   2  the key is missing.
// They never insert the key and never copy the content.
class VELUM_EXPORT JsonObject
{
public:
    using iterator = QVariantMap::iterator;
    using const_iterator = QVariantMap::const_iterator;

    JsonObject();
    JsonObject(const JsonObject &other);
    virtual ~JsonObject();
    JsonObject &operator=(const JsonObject &other);

    void clear();
    bool empty() const;
    const QVariantMap &toQVariantMap() const;
    bool setContent(const QVariantMap &content);
    // False, with the content unchanged, when the variant holds no map.
    bool setContent(const QVariant &content);
    static JsonObject fromQVariantMap(const QVariantMap &content);
    static JsonObject fromQVariant(const QVariant &content);
    // Any value as JSON text indented by `indent` blanks per level, for
    // showing to people (stored files stay compact). An invalid variant reads
    // "null". False, with `text` unchanged, for a value without a JSON form.
    static bool toIndentedText(const QVariant &value, QByteArray &text, int indent = 4,
                               QString *error = nullptr);
    QStringList getAttributeNames() const;

    // The changeable iterators first give this object its own copy of a
    // shared content.
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    int hasObject(const QString &key) const;
    int hasMap(const QString &key) const;
    int hasList(const QString &key) const;
    int hasString(const QString &key) const;
    int hasStringList(const QString &key) const;
    // The 64-bit has operations test the kind only: "abc" passes hasInt64 and
    // fails getInt64.
    int hasInt64(const QString &key) const;
    int hasUInt64(const QString &key) const;
    int hasInt32(const QString &key) const;
    int hasUInt32(const QString &key) const;
    int hasInt16(const QString &key) const;
    int hasUInt16(const QString &key) const;
    int hasChar(const QString &key) const;
    int hasByte(const QString &key) const;
    // Only the boolean values and the exact texts "true" and "false" pass.
    int hasBoolean(const QString &key) const;
    // 0 or 2.
    int hasValue(const QString &key) const;
    // 0 for JSON null and for null texts, 1 for any other value.
    int hasNullValue(const QString &key) const;

    int getObject(const QString &key, JsonObject &value) const;
    int getMap(const QString &key, QVariantMap &value) const;
    int getList(const QString &key, QVariantList &value) const;
    // When the key holds a list with an element that is no object, the
    // result is 1 and value becomes an empty list.
    int getObjectList(const QString &key, JsonObjectList &value) const;
    int getString(const QString &key, QString &value) const;
    int getStringList(const QString &key, QStringList &value) const;
    // The 64-bit get operations write the conversion's result whenever the
    // kind matches, also when they return 1; the others write only on 0.
    int getInt64(const QString &key, long long &value) const;
    int getUInt64(const QString &key, unsigned long long &value) const;
    int getInt32(const QString &key, int &value) const;
    int getUInt32(const QString &key, unsigned int &value) const;
    int getInt16(const QString &key, short &value) const;
    int getUInt16(const QString &key, unsigned short &value) const;
    // A value whose text form is exactly one byte ("x", or the number 7).
    int getChar(const QString &key, char &value) const;
    int getByte(const QString &key, unsigned char &value) const;
    int getBoolean(const QString &key, bool &value) const;
    int getValue(const QString &key, QVariant &value) const;

    void setValue(const QString &key, const QString &value);
    // Local 8-bit text, NUL-terminated.
    void setValue(const QString &key, const char *value);
    void setValue(const QString &key, const unsigned char *value);
    void setValue(const QString &key, const bool &value);
    // Characters are stored as their numeric code (an int).
    void setValue(const QString &key, const char &value);
    void setValue(const QString &key, const unsigned char &value);
    void setValue(const QString &key, const short &value);
    void setValue(const QString &key, const unsigned short &value);
    void setValue(const QString &key, const int &value);
    void setValue(const QString &key, const unsigned int &value);
    void setValue(const QString &key, const long long &value);
    void setValue(const QString &key, const unsigned long long &value);
    void setValue(const QString &key, const QStringList &value);
    void setValue(const QString &key, const QVariantList &value);
    void setValue(const QString &key, const QVariantMap &value);
    void setValue(const QString &key, const JsonObject &value);
    void setValue(const QString &key, const QVariant &value);

    // Loading replaces the whole content, and only when the text is valid
    // JSON whose top-level value is an object; otherwise the content stays as
    // it was. Text that is no valid JSON (strictly: no comments, trailing
    // commas, NaN, raw control characters or bad escapes) is refused.
    bool loadMemory(const QByteArray &text);
    // A device that is not open is opened for reading (and left open). On a
    // parse failure *error, when given, becomes "<line> : <message>"; it is
    // left untouched when the text is valid but its top level is no object.
    bool loadDevice(QIODevice &device, QString *error = nullptr);
    bool loadFile(const QString &path);

    // Compact text, keys in ascending order, doubles in the shortest form that
    // reads back exactly. NaN, infinity and variant types without a JSON form
    // are refused before anything is written. *error, when given, becomes a
    // null string on success and the reason on failure. A device that is not
    // open is opened for writing and closed again afterwards.
    bool saveToDevice(QIODevice &device, QString *error = nullptr) const;
    // Writes through QSaveFile: a failed save leaves an existing file whole.
    bool saveToFile(const QString &path, QString *error = nullptr) const;

private:
    QVariantMap m_content;
};
