/*
 * Keeps one JSON object in a single QVariantMap and moves it to and from JSON text. The has and
 * get calls first find the key's entry with JsonLookup::valueOf, then let a JsonLookup function
 * judge or convert it. The setters write into the map directly. Loading runs from device to bytes
 * to JsonText::parse and replaces the map as the last step, so a failure on the way leaves the old
 * content. Saving goes the other way: the complete text is made first, then written to a device or
 * through a QSaveFile.
 */
#include "json/jsonobject.h"

#include "json/jsonlookup_p.h"
#include "json/jsonobjectlist.h"
#include "json/jsontext_p.h"
#include "json/variantrules_p.h"

#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QSaveFile>

namespace {

bool openForReading(QIODevice &device, QString *error)
{
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("0 : Cannot open for reading: %1").arg(device.errorString());
        return false;
    }
    // Reached also by a device the caller had opened already, perhaps for writing only, which the
    // test above lets through.
    if (!device.isReadable()) {
        if (error)
            *error = QStringLiteral("0 : The device is not open for reading");
        return false;
    }
    return true;
}

// Reads what the device has, up to the size a JSON text may have, so that a
// device without end (a character device, a stalled pipe) cannot exhaust memory.
bool readAll(QIODevice &device, QByteArray &text, QString *error)
{
    constexpr qint64 kChunk = 1024 * 1024;
    // Only a random-access device can tell its length beforehand. Counting from pos() makes a
    // device that was partly read answer for its remaining bytes alone.
    if (!device.isSequential()) {
        const qint64 left = device.size() - device.pos();
        if (left > JsonText::kMaxSize) {
            if (error)
                *error =
                    QStringLiteral("0 : The text is larger than %1 bytes.").arg(JsonText::kMaxSize);
            return false;
        }
        // This only saves reallocations. The loop below counts for itself, so a file that reports
        // size 0 and still delivers data, or one that grows meanwhile, is held to the same limit.
        text.reserve(qsizetype(left));
    }
    for (;;) {
        const QByteArray chunk = device.read(kChunk);
        if (chunk.isEmpty())
            break;
        // Tested before the append, so `text` never grows past the limit; exactly kMaxSize bytes
        // still pass.
        if (text.size() + chunk.size() > JsonText::kMaxSize) {
            if (error)
                *error =
                    QStringLiteral("0 : The text is larger than %1 bytes.").arg(JsonText::kMaxSize);
            return false;
        }
        text.append(chunk);
    }
    return true;
}

} // namespace

JsonObject::JsonObject() = default;

// With the copy operations and destructor declared, the class has no implicit moves: std::move on
// an object copies it, which costs little because the map is shared.
JsonObject::JsonObject(const JsonObject &other) = default;

JsonObject::~JsonObject() = default;

JsonObject &JsonObject::operator=(const JsonObject &other) = default;

// Assigning a fresh map only drops this object's hold on the content; copies that share it keep
// theirs.
void JsonObject::clear()
{
    m_content = QVariantMap();
}

bool JsonObject::empty() const
{
    return m_content.isEmpty();
}

// The reference points into this object: it shows later changes and must not outlive the object.
const QVariantMap &JsonObject::toQVariantMap() const
{
    return m_content;
}

// Any map is acceptable, so the answer is true in every case.
bool JsonObject::setContent(const QVariantMap &content)
{
    m_content = content;
    return true;
}

bool JsonObject::setContent(const QVariant &content)
{
    // The test has to come first: toMap() answers an empty map for a variant it cannot convert,
    // which would wipe the content instead of leaving it.
    if (!VariantRules::canConvert(content, QMetaType::QVariantMap))
        return false;
    m_content = content.toMap();
    return true;
}

JsonObject JsonObject::fromQVariantMap(const QVariantMap &content)
{
    JsonObject object;
    object.setContent(content);
    return object;
}

// The result of setContent is dropped, so a variant without a map gives an empty object, just as
// an empty map does.
JsonObject JsonObject::fromQVariant(const QVariant &content)
{
    JsonObject object;
    object.setContent(content);
    return object;
}

QStringList JsonObject::getAttributeNames() const
{
    return m_content.keys();
}

// Take begin() and end() with no copy of the object made in between. Such a copy shares the
// content again, end() would then detach to a new map, and the two iterators would belong to
// different maps.
JsonObject::iterator JsonObject::begin()
{
    return m_content.begin();
}

JsonObject::iterator JsonObject::end()
{
    return m_content.end();
}

// Never detaches. A range-for over a non-const object picks the changeable overload instead;
// std::as_const selects this one.
JsonObject::const_iterator JsonObject::begin() const
{
    return m_content.cbegin();
}

JsonObject::const_iterator JsonObject::end() const
{
    return m_content.cend();
}

// Nested objects are stored as plain maps, so both questions have the same answer.
int JsonObject::hasObject(const QString &key) const
{
    return hasMap(key);
}

int JsonObject::hasMap(const QString &key) const
{
    return JsonLookup::hasKind(JsonLookup::valueOf(m_content, key), QMetaType::QVariantMap);
}

int JsonObject::hasList(const QString &key) const
{
    return JsonLookup::hasKind(JsonLookup::valueOf(m_content, key), QMetaType::QVariantList);
}

int JsonObject::hasString(const QString &key) const
{
    return JsonLookup::hasKind(JsonLookup::valueOf(m_content, key), QMetaType::QString);
}

int JsonObject::hasStringList(const QString &key) const
{
    return JsonLookup::hasKind(JsonLookup::valueOf(m_content, key), QMetaType::QStringList);
}

int JsonObject::hasInt64(const QString &key) const
{
    return JsonLookup::hasKind(JsonLookup::valueOf(m_content, key), QMetaType::LongLong);
}

int JsonObject::hasUInt64(const QString &key) const
{
    return JsonLookup::hasKind(JsonLookup::valueOf(m_content, key), QMetaType::ULongLong);
}

int JsonObject::hasInt32(const QString &key) const
{
    return JsonLookup::hasInt32(JsonLookup::valueOf(m_content, key));
}

int JsonObject::hasUInt32(const QString &key) const
{
    return JsonLookup::hasUInt32(JsonLookup::valueOf(m_content, key));
}

int JsonObject::hasInt16(const QString &key) const
{
    return JsonLookup::hasInt16(JsonLookup::valueOf(m_content, key));
}

int JsonObject::hasUInt16(const QString &key) const
{
    return JsonLookup::hasUInt16(JsonLookup::valueOf(m_content, key));
}

// Shares its test with hasByte, so the two answer alike for every key.
int JsonObject::hasChar(const QString &key) const
{
    return JsonLookup::hasByte(JsonLookup::valueOf(m_content, key));
}

int JsonObject::hasByte(const QString &key) const
{
    return JsonLookup::hasByte(JsonLookup::valueOf(m_content, key));
}

int JsonObject::hasBoolean(const QString &key) const
{
    return JsonLookup::hasBoolean(JsonLookup::valueOf(m_content, key));
}

// Asks only whether an entry exists. JSON null is an entry too: after loading {"a":null}, "a"
// gives 0 and "b" gives 2.
int JsonObject::hasValue(const QString &key) const
{
    return JsonLookup::valueOf(m_content, key) ? JsonLookup::kFound : JsonLookup::kMissing;
}

int JsonObject::hasNullValue(const QString &key) const
{
    return JsonLookup::hasNullValue(JsonLookup::valueOf(m_content, key));
}

int JsonObject::getObject(const QString &key, JsonObject &value) const
{
    return JsonLookup::getObject(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getMap(const QString &key, QVariantMap &value) const
{
    return JsonLookup::getMap(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getList(const QString &key, QVariantList &value) const
{
    return JsonLookup::getList(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getObjectList(const QString &key, JsonObjectList &value) const
{
    return JsonLookup::getObjectList(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getString(const QString &key, QString &value) const
{
    return JsonLookup::getString(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getStringList(const QString &key, QStringList &value) const
{
    return JsonLookup::getStringList(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getInt64(const QString &key, long long &value) const
{
    return JsonLookup::getInt64(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getUInt64(const QString &key, unsigned long long &value) const
{
    return JsonLookup::getUInt64(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getInt32(const QString &key, int &value) const
{
    return JsonLookup::getInt32(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getUInt32(const QString &key, unsigned int &value) const
{
    return JsonLookup::getUInt32(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getInt16(const QString &key, short &value) const
{
    return JsonLookup::getInt16(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getUInt16(const QString &key, unsigned short &value) const
{
    return JsonLookup::getUInt16(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getChar(const QString &key, char &value) const
{
    return JsonLookup::getChar(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getByte(const QString &key, unsigned char &value) const
{
    return JsonLookup::getByte(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getBoolean(const QString &key, bool &value) const
{
    return JsonLookup::getBoolean(JsonLookup::valueOf(m_content, key), value);
}

int JsonObject::getValue(const QString &key, QVariant &value) const
{
    return JsonLookup::getValue(JsonLookup::valueOf(m_content, key), value);
}

// As in the other setters, operator[] detaches a shared map, adds a missing key and replaces an
// existing value whatever its kind was.
void JsonObject::setValue(const QString &key, const QString &value)
{
    m_content[key] = QVariant(value);
}

// Without this overload a string literal would be stored as true: the built-in conversion from
// pointer to bool ranks above the class conversion to QString.
void JsonObject::setValue(const QString &key, const char *value)
{
    m_content[key] = QVariant(QString::fromLocal8Bit(value));
}

void JsonObject::setValue(const QString &key, const unsigned char *value)
{
    setValue(key, reinterpret_cast<const char *>(value));
}

void JsonObject::setValue(const QString &key, const bool &value)
{
    m_content[key] = QVariant(value);
}

// Whether plain char is signed depends on the platform. The cast fixes the stored number: byte
// 0xE9 becomes -23 everywhere, while the unsigned char overload stores 233.
void JsonObject::setValue(const QString &key, const char &value)
{
    m_content[key] = QVariant(int(static_cast<signed char>(value)));
}

void JsonObject::setValue(const QString &key, const unsigned char &value)
{
    m_content[key] = QVariant(int(value));
}

// fromValue keeps the variant's type short; QVariant(value) would promote it to int.
void JsonObject::setValue(const QString &key, const short &value)
{
    m_content[key] = QVariant::fromValue(value);
}

void JsonObject::setValue(const QString &key, const unsigned short &value)
{
    m_content[key] = QVariant::fromValue(value);
}

void JsonObject::setValue(const QString &key, const int &value)
{
    m_content[key] = QVariant(value);
}

void JsonObject::setValue(const QString &key, const unsigned int &value)
{
    m_content[key] = QVariant(value);
}

void JsonObject::setValue(const QString &key, const long long &value)
{
    m_content[key] = QVariant(qlonglong(value));
}

void JsonObject::setValue(const QString &key, const unsigned long long &value)
{
    m_content[key] = QVariant(qulonglong(value));
}

void JsonObject::setValue(const QString &key, const QStringList &value)
{
    m_content[key] = QVariant(value);
}

void JsonObject::setValue(const QString &key, const QVariantList &value)
{
    m_content[key] = QVariant(value);
}

void JsonObject::setValue(const QString &key, const QVariantMap &value)
{
    m_content[key] = QVariant(value);
}

// Stores the inner map rather than a JsonObject, the same form that nested objects from JSON text
// have. Later changes to `value` do not reach the stored map.
void JsonObject::setValue(const QString &key, const JsonObject &value)
{
    m_content[key] = QVariant(value.m_content);
}

// An invalid variant is stored as JSON null; it does not remove the key.
void JsonObject::setValue(const QString &key, const QVariant &value)
{
    m_content[key] = value;
}

// Gives no reason for a refusal: broken text and a top level that is no object both return false.
bool JsonObject::loadMemory(const QByteArray &text)
{
    JsonText::ParseResult parsed = JsonText::parse(text);
    if (parsed.status != JsonText::ParseResult::Status::Object)
        return false;
    m_content = std::move(parsed.content);
    return true;
}

// Reads from the device's current position to its end; nothing rewinds it first.
bool JsonObject::loadDevice(QIODevice &device, QString *error)
{
    QByteArray text;
    if (!openForReading(device, error) || !readAll(device, text, error))
        return false;
    JsonText::ParseResult parsed = JsonText::parse(text);
    switch (parsed.status) {
    case JsonText::ParseResult::Status::Object:
        m_content = std::move(parsed.content);
        return true;
    // Returns before the error is written, so a caller who passes an empty string can tell this
    // case from broken text, which fills it.
    case JsonText::ParseResult::Status::NotObject:
        return false;
    case JsonText::ParseResult::Status::Invalid:
        break;
    }
    if (error)
        *error = QStringLiteral("%1 : %2").arg(parsed.errorLine).arg(parsed.errorText);
    return false;
}

// The file that loadDevice leaves open is closed by QFile's destructor on return. No error string
// is passed, so the reason for a failure is lost.
bool JsonObject::loadFile(const QString &path)
{
    QFile file(path);
    return loadDevice(file);
}

bool JsonObject::toIndentedText(const QVariant &value, QByteArray &text, int indent, QString *error)
{
    QString reason;
    if (!JsonText::writeIndented(value, indent, text, reason)) {
        if (error)
            *error = reason;
        return false;
    }
    if (error)
        *error = QString();
    return true;
}

bool JsonObject::saveToDevice(QIODevice &device, QString *error) const
{
    // The whole text is made before the device is touched, so a value that
    // cannot be written leaves the device as it was.
    QByteArray text;
    QString reason;
    if (!JsonText::write(m_content, text, reason)) {
        if (error)
            *error = reason;
        return false;
    }

    // Remembered before opening, because afterwards both cases look alike and only a device opened
    // here may be closed here.
    const bool openedHere = !device.isOpen();
    // For a QFile, WriteOnly truncates, so from here on the old text is gone even if the write
    // fails; saveToFile avoids this.
    if (openedHere && !device.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open for writing: %1").arg(device.errorString());
        return false;
    }
    if (!device.isWritable()) {
        if (error)
            *error = QStringLiteral("The device is not open for writing");
        return false;
    }
    // A short count is a failure as well as -1, since part of a JSON text is of no use.
    bool written = device.write(text) == text.size();
    // A file buffers what it is given: only the flush tells whether it reached
    // the disk (a full disk fails there, not in write()).
    if (written) {
        // The cast gives null for devices that are no files, such as a QBuffer; for them the count
        // from write() decides alone.
        if (auto *file = qobject_cast<QFileDevice *>(&device))
            written = file->flush();
    }
    if (!written) {
        // The message is taken before close(), which clears the device's error string.
        if (error)
            *error = QStringLiteral("Cannot write: %1").arg(device.errorString());
        if (openedHere)
            device.close();
        return false;
    }
    if (openedHere)
        device.close();
    if (error)
        *error = QString();
    return true;
}

// Does not pass its file to saveToDevice, which closes a device it has opened: a QSaveFile must be
// finished with commit(), not close().
bool JsonObject::saveToFile(const QString &path, QString *error) const
{
    QByteArray text;
    QString reason;
    if (!JsonText::write(m_content, text, reason)) {
        if (error)
            *error = reason;
        return false;
    }

    // The text goes to a temporary file that replaces `path` only at commit(). Returning without a
    // commit discards it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open %1 for writing: %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(text) != text.size()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    // Buffered data is flushed and the file renamed here, so a save can still fail after every
    // write() succeeded.
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (error)
        *error = QString();
    return true;
}
