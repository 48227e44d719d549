#include "json/jsontext_p.h"

#include "json/jsonnumber_p.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace JsonText {

namespace {

// Strict JSON (no comments, trailing commas, NaN or raw control characters),
// numbers handed over as their text (jsonnumber_p.h converts them), and a
// parse whose call depth does not grow with the nesting of the text.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// The text of a JSON string. QString::fromUtf8 drops one byte order mark at
// the start of what it decodes, which inside a string is a character like any
// other: those at the start are put back, so "\uFEFFa" stays two characters.
QString utf8Text(const char *text, rapidjson::SizeType length)
{
    QString result;
    rapidjson::SizeType start = 0;
    while (length - start >= 3 && std::memcmp(text + start, "\xEF\xBB\xBF", 3) == 0) {
        result.append(QChar(0xFEFF));
        start += 3;
    }
    if (start == 0)
        return QString::fromUtf8(text, qsizetype(length));
    result.append(QString::fromUtf8(text + start, qsizetype(length - start)));
    return result;
}

// Builds the content straight from the parser's events, without an
// intermediate document. When the top-level value is no object, the rest of
// the text is only checked, not built.
class ContentBuilder final
{
public:
    bool Null() { return add(QVariant()); }
    bool Bool(bool value) { return add(QVariant(value)); }
    // Numbers arrive as text only (kParseNumbersAsStringsFlag); a converted
    // one would mean RapidJSON's own conversion ran, so it ends the parse.
    bool Int(int) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint(unsigned) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        QVariant value;
        if (!numberValue(text, length, value)) {
            m_numberTooBig = true;
            return false;
        }
        return add(std::move(value));
    }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        if (m_skipping)
            return add(QVariant());
        return add(QVariant(utf8Text(text, length)));
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (!m_skipping)
            m_frames.back().key = keyText(text, length);
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool tooDeep() const { return m_tooDeep; }
    bool numberTooBig() const { return m_numberTooBig; }
    bool isObject() const { return !m_skipping; }
    QVariantMap takeContent() { return std::move(m_content); }

private:
    struct Frame
    {
        bool isObject = false;
        std::map<QString, QVariant> map; // becomes the QVariantMap without a copy
        QVariantList list;
        QString key;
    };

    // Objects in one text mostly repeat the same few keys: one shared QString
    // per key saves an allocation per member, and as much again when the
    // content is destroyed.
    QString keyText(const char *text, rapidjson::SizeType length)
    {
        constexpr rapidjson::SizeType kLongestShared = 64;
        constexpr size_t kMostShared = 4096;
        if (length > kLongestShared)
            return utf8Text(text, length);
        std::string bytes(text, length);
        const auto found = m_keys.find(bytes);
        if (found != m_keys.end())
            return found->second;
        QString key = utf8Text(text, length);
        if (m_keys.size() < kMostShared)
            m_keys.emplace(std::move(bytes), key);
        return key;
    }

    bool add(QVariant &&value)
    {
        if (m_skipping)
            return true;
        if (m_frames.empty()) { // a top-level scalar
            m_skipping = true;
            return true;
        }
        Frame &frame = m_frames.back();
        if (frame.isObject) {
            // Saved text has its keys in order, so the end is the right hint
            // almost always; a later duplicate key replaces the earlier value.
            frame.map.insert_or_assign(frame.map.end(), std::move(frame.key), std::move(value));
        } else {
            frame.list.append(std::move(value));
        }
        return true;
    }

    bool open(bool isObject)
    {
        if (++m_depth > kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        if (m_depth == 1 && !isObject)
            m_skipping = true;
        if (!m_skipping) {
            m_frames.emplace_back();
            m_frames.back().isObject = isObject;
        }
        return true;
    }

    bool close()
    {
        --m_depth;
        if (m_skipping)
            return true;
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        if (frame.isObject) {
            QVariantMap map(std::move(frame.map));
            if (m_frames.empty()) {
                m_content = std::move(map);
                return true;
            }
            return add(QVariant(map));
        }
        return add(QVariant(frame.list));
    }

    std::vector<Frame> m_frames;
    std::unordered_map<std::string, QString> m_keys;
    QVariantMap m_content;
    int m_depth = 0;
    bool m_skipping = false;
    bool m_tooDeep = false;
    bool m_numberTooBig = false;
};

int lineAt(const QByteArray &text, qsizetype offset)
{
    const char *begin = text.constData();
    return 1 + int(std::count(begin, begin + std::min(offset, text.size()), '\n'));
}

ParseResult invalid(const QByteArray &text, qsizetype offset, const QString &message)
{
    ParseResult result;
    result.status = ParseResult::Status::Invalid;
    result.errorLine = lineAt(text, offset);
    result.errorText = message;
    return result;
}

} // namespace

ParseResult parse(const QByteArray &text)
{
    if (text.size() > kMaxSize)
        return invalid(text, 0, QStringLiteral("The text is larger than %1 bytes.").arg(kMaxSize));

    // A byte order mark is no part of the JSON value; editors on Windows add one.
    qsizetype start = 0;
    if (text.startsWith("\xEF\xBB\xBF"))
        start = 3;

    rapidjson::MemoryStream stream(text.constData() + start, size_t(text.size() - start));
    rapidjson::Reader reader;
    ContentBuilder builder;
    const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, builder);
    if (parsed.IsError()) {
        const qsizetype offset = start + qsizetype(parsed.Offset());
        if (builder.tooDeep())
            return invalid(
                text, offset,
                QStringLiteral("Objects and arrays nest deeper than %1 levels.").arg(kMaxDepth));
        if (builder.numberTooBig())
            return invalid(text, offset,
                           QString::fromLatin1(
                               rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig)));
        return invalid(text, offset,
                       QString::fromLatin1(rapidjson::GetParseError_En(parsed.Code())));
    }
    // The parser takes a NUL byte for the end of the text; what follows one is
    // still text after the value.
    const qsizetype end = start + qsizetype(stream.Tell());
    if (end != text.size())
        return invalid(text, end,
                       QString::fromLatin1(rapidjson::GetParseError_En(
                           rapidjson::kParseErrorDocumentRootNotSingular)));

    ParseResult result;
    if (builder.isObject()) {
        result.status = ParseResult::Status::Object;
        result.content = builder.takeContent();
    } else {
        result.status = ParseResult::Status::NotObject;
    }
    return result;
}

} // namespace JsonText
