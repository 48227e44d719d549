/*
 * Turns variant content into JSON text by walking it recursively and feeding a RapidJSON writer.
 * write and writeIndented each use a fresh ContentWriter and copy its text out only after the
 * whole walk succeeded, so a half-written buffer never reaches the caller. writeValue picks the
 * JSON form by the variant's type and goes back through writeObject, writeArray or writeHash for
 * nested content. A false return ends the walk, and each level it passes adds its step to the path
 * that error() reports.
 */
#include "json/jsontext_p.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QUrl>
#include <QUuid>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace JsonText {

namespace {

// Compact text for stored files; the indented form only for people to read.
template<typename Writer>
class ContentWriter final
{
public:
    ContentWriter()
        : m_writer(m_buffer)
    {}

    Writer &writer() { return m_writer; }

    // depth is this object's own level, 1 at the top: level 512 is written, 513 refused. Members
    // are passed the same depth, since writeValue adds one when a member is itself a container.
    bool writeObject(const QVariantMap &map, int depth)
    {
        if (depth > kMaxDepth)
            return fail(
                QStringLiteral("objects and arrays nest deeper than %1 levels").arg(kMaxDepth));
        m_writer.StartObject();
        for (auto it = map.cbegin(), end = map.cend(); it != end; ++it) {
            writeKey(it.key());
            if (!writeValue(it.value(), depth))
                return failedAt(QLatin1Char('.') + it.key());
        }
        m_writer.EndObject();
        return true;
    }

    QByteArray text() const
    {
        return QByteArray(m_buffer.GetString(), qsizetype(m_buffer.GetSize()));
    }

    // "Cannot write .commands[2].timeout: NaN or infinity has no JSON form"
    QString error() const
    {
        // The dot before a top-level key separates nothing and is dropped: ".a[2].b" is shown as
        // "a[2].b", while a path that starts with an index stays whole.
        QString where = m_where;
        if (where.startsWith(QLatin1Char('.')))
            where.remove(0, 1);
        // No step was recorded when the top-level value itself failed, such as a bare NaN given to
        // writeIndented.
        if (where.isEmpty())
            return QStringLiteral("Cannot write the object: %1").arg(m_reason);
        return QStringLiteral("Cannot write %1: %2").arg(where, m_reason);
    }

private:
    bool fail(const QString &reason)
    {
        m_reason = reason;
        return false;
    }

    // Called on the way back out of a failed value, innermost first.
    bool failedAt(const QString &step)
    {
        // The innermost step comes first, so each later one goes in front: ".b", then "[2].b",
        // then ".a[2].b".
        m_where.prepend(step);
        return false;
    }

    void writeKey(const QString &key)
    {
        const QByteArray utf8 = key.toUtf8();
        m_writer.Key(utf8.constData(), rapidjson::SizeType(utf8.size()), true);
    }

    void writeString(const QString &text)
    {
        // The size is passed along with the bytes, so a NUL character inside the text is escaped
        // and does not end it.
        const QByteArray utf8 = text.toUtf8();
        m_writer.String(utf8.constData(), rapidjson::SizeType(utf8.size()), true);
    }

    bool writeDouble(double value)
    {
        // This must come before the conversion: std::to_chars would give "nan" or "inf", and
        // RawValue writes what it gets unchecked.
        if (!std::isfinite(value))
            return fail(QStringLiteral("NaN or infinity has no JSON form"));
        // The shortest text that reads back to the same double; a fraction
        // mark keeps integral values doubles when they are read again.
        char text[40];
        // Two bytes stay free for the mark: 3.0 comes out as "3" and becomes "3.0", while "0.5"
        // and "1e+30" already have one.
        char *end = std::to_chars(text, text + sizeof text - 2, value).ptr;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
            *end++ = '.';
            *end++ = '0';
        }
        m_writer.RawValue(text, size_t(end - text), rapidjson::kNumberType);
        return true;
    }

    // Numbers are written by the standard library in both directions, as they
    // are read (jsonnumber.cpp).
    template<typename Integer>
    void writeInteger(Integer value)
    {
        // Enough for 64 bits: the longest values, such as -9223372036854775808, take 20
        // characters.
        char text[24];
        const char *end = std::to_chars(text, text + sizeof text, value).ptr;
        m_writer.RawValue(text, size_t(end - text), rapidjson::kNumberType);
    }

    template<typename List>
    bool writeArray(const List &list, int depth)
    {
        if (depth > kMaxDepth)
            return fail(
                QStringLiteral("objects and arrays nest deeper than %1 levels").arg(kMaxDepth));
        m_writer.StartArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            // A QString from a QStringList is wrapped in a variant here; an element of a
            // QVariantList is merely copied, not nested in a second variant.
            if (!writeValue(QVariant(list.at(i)), depth))
                return failedAt(QStringLiteral("[%1]").arg(i));
        }
        m_writer.EndArray();
        return true;
    }

    bool writeHash(const QVariantHash &hash, int depth)
    {
        // Hashes have no order of their own; keys are written sorted as maps are.
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        // writeValue has already counted the hash as a level, so depth goes on unchanged.
        return writeObject(map, depth);
    }

    // The variant kinds a JSON object can hold, and those that older code
    // stored as numbers or texts (QChar as its code, dates in ISO form).
public:
    bool writeValue(const QVariant &value, int depth)
    {
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            m_writer.Null();
            return true;
        case QMetaType::Bool:
            m_writer.Bool(value.toBool());
            return true;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::QChar:
            writeInteger(value.toLongLong());
            return true;
        // Kept apart from the signed types: through toLongLong, 18446744073709551615 would be
        // written as -1.
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::UChar:
            writeInteger(value.toULongLong());
            return true;
        case QMetaType::Double:
        case QMetaType::Float:
            // A float is widened first, so 0.1f is written with the digits of its double value,
            // 0.10000000149011612.
            return writeDouble(value.toDouble());
        case QMetaType::QString:
            writeString(value.toString());
            return true;
        case QMetaType::QByteArray:
            // Invalid UTF-8 sequences become U+FFFD, so the output stays valid text, but arbitrary
            // binary data does not read back the same.
            writeString(QString::fromUtf8(value.toByteArray()));
            return true;
        case QMetaType::QDate:
            writeString(value.toDate().toString(Qt::ISODate));
            return true;
        case QMetaType::QTime:
            // Qt::ISODate leaves out milliseconds: 12:30:15.250 is written as "12:30:15". An
            // invalid time gives an empty text.
            writeString(value.toTime().toString(Qt::ISODate));
            return true;
        case QMetaType::QDateTime:
            writeString(value.toDateTime().toString(Qt::ISODate));
            return true;
        case QMetaType::QUrl:
        case QMetaType::QUuid:
            writeString(value.toString());
            return true;
        case QMetaType::QStringList: {
            const QStringList list = value.toStringList();
            return writeArray(list, depth + 1);
        }
        case QMetaType::QVariantList:
            // The type id matched exactly, so constData() points to a QVariantList, which is read
            // in place without a copy.
            return writeArray(*static_cast<const QVariantList *>(value.constData()), depth + 1);
        case QMetaType::QVariantMap:
            return writeObject(*static_cast<const QVariantMap *>(value.constData()), depth + 1);
        case QMetaType::QVariantHash:
            return writeHash(*static_cast<const QVariantHash *>(value.constData()), depth + 1);
        default:
            return fail(QStringLiteral("a value of type %1 has no JSON form")
                            .arg(QString::fromLatin1(value.typeName())));
        }
    }

private:
    // Declared before m_writer, because members are constructed in this order and the writer is
    // given the buffer.
    rapidjson::StringBuffer m_buffer;
    Writer m_writer;
    QString m_reason;
    QString m_where;
};

} // namespace

bool write(const QVariantMap &content, QByteArray &text, QString &error)
{
    ContentWriter<rapidjson::Writer<rapidjson::StringBuffer>> writer;
    if (!writer.writeObject(content, 1)) {
        error = writer.error();
        return false;
    }
    text = writer.text();
    return true;
}

bool writeIndented(const QVariant &value, int indent, QByteArray &text, QString &error)
{
    ContentWriter<rapidjson::PrettyWriter<rapidjson::StringBuffer>> writer;
    // Clamped before the cast, since a negative indent would turn into a huge unsigned count.
    writer.writer().SetIndent(' ', unsigned(std::clamp(indent, 0, 32)));
    // Starts at 0, because writeValue adds the level of a top-level container; write calls
    // writeObject directly and so starts at 1. Both allow the same nesting.
    if (!writer.writeValue(value, 0)) {
        error = writer.error();
        return false;
    }
    text = writer.text();
    return true;
}

} // namespace JsonText
