#include "json/jsontext_p.h"

#include "json/jsonlookup_p.h"
#include "json/jsonnumber_p.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace JsonText {

namespace {

// Strict JSON (no comments, trailing commas, NaN or raw control characters),
// strings decoded in place (in a copy of the text), numbers handed over as
// their text (jsonnumber_p.h converts them), and a parse whose call depth does
// not grow with the nesting of the text.
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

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

// QString::operator<, without a call into the library per comparison.
bool keyLess(const QString &a, const QString &b)
{
    return JsonLookup::compareKeys(a, b) < 0;
}

// Texts decoded earlier in this parse, found again by their UTF-8 bytes.
// Objects repeat the same keys, and flash files the same values (tool names,
// argument lines, descriptions, configuration ids): a repeat shares the one
// QString instead of allocating its own, so the content takes fewer blocks to
// build and to release. Each text has one slot, chosen by a hash of its bytes;
// a later text takes over the slot, so the table never outgrows its size and
// a text that repeats close by is found whatever came before it.
class TextCache final
{
public:
    explicit TextCache(std::size_t textSize)
    {
        // About one slot per 512 bytes of text, within 64 and 4096 slots.
        std::size_t count = 64;
        while (count < 4096 && count * 512 < textSize)
            count *= 2;
        m_slots.resize(count);
    }

    QString text(const char *bytes, rapidjson::SizeType length)
    {
        // Longer texts rarely repeat; they are decoded every time.
        if (length > kLongestShared || length == 0)
            return utf8Text(bytes, length);
        Slot &slot = m_slots[slotOf(bytes, length) & (m_slots.size() - 1)];
        if (slot.length == length && sameBytes(slot.bytes, bytes, length))
            return slot.text;
        slot.length = length;
        std::memcpy(slot.bytes, bytes, length);
        slot.text = utf8Text(bytes, length);
        return slot.text;
    }

private:
    static constexpr rapidjson::SizeType kLongestShared = 64;

    struct Slot
    {
        QString text;
        rapidjson::SizeType length = 0; // 0 while the slot is unused
        char bytes[kLongestShared];
    };

    // Up to eight bytes as one word, without a call to memcpy for a length
    // known only at run time: overlapping loads that together cover every byte.
    static std::uint64_t word(const char *bytes, std::size_t length)
    {
        if (length >= 4) {
            std::uint32_t head;
            std::uint32_t tail;
            std::memcpy(&head, bytes, 4);
            std::memcpy(&tail, bytes + length - 4, 4);
            return (std::uint64_t(head) << 32) | tail;
        }
        if (length == 0)
            return 0;
        const auto byte = [bytes](std::size_t i) { return std::uint64_t(std::uint8_t(bytes[i])); };
        return (byte(0) << 16) | (byte(length / 2) << 8) | byte(length - 1);
    }

    // Most texts are short: compared a word or two at a time, without a call.
    static bool sameBytes(const char *a, const char *b, std::size_t length)
    {
        if (length <= 8)
            return word(a, length) == word(b, length);
        if (length <= 16) {
            std::uint64_t a1, a2, b1, b2;
            std::memcpy(&a1, a, 8);
            std::memcpy(&b1, b, 8);
            std::memcpy(&a2, a + length - 8, 8);
            std::memcpy(&b2, b + length - 8, 8);
            return a1 == b1 && a2 == b2;
        }
        return std::memcmp(a, b, length) == 0;
    }

    // Each word mixed in by a multiplication; the high bits of the result,
    // which pick the slot, depend on every byte.
    static std::size_t slotOf(const char *bytes, rapidjson::SizeType length)
    {
        constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
        std::uint64_t hash = length;
        std::size_t left = length;
        for (; left > 8; bytes += 8, left -= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, bytes, 8);
            hash = (hash ^ eight) * kMultiplier;
            hash ^= hash >> 32;
        }
        hash = (hash ^ word(bytes, left)) * kMultiplier;
        return std::size_t((hash * kMultiplier) >> 40);
    }

    std::vector<Slot> m_slots;
};

// Builds the content straight from the parser's events, without an
// intermediate document. When the top-level value is no object, the rest of
// the text is only checked, not built.
//
// The keys and values of every open object and array wait on two stacks and
// become their map or list when it closes: a list is allocated once at its
// final size, and a map gets its members in key order, each one appended at
// the end of the tree instead of searched for its place.
class ContentBuilder final
{
public:
    explicit ContentBuilder(std::size_t textSize)
        : m_keyTexts(textSize)
        , m_valueTexts(textSize)
    {}

    bool Null() { return add(); }
    bool Bool(bool value) { return add(value); }
    // Numbers arrive as text only (kParseNumbersAsStringsFlag); a converted
    // one would mean RapidJSON's own conversion ran, so it ends the parse.
    bool Int(int) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint(unsigned) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        // Checked also where nothing is built: a number no double holds is
        // refused wherever it stands.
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
            return true;
        return take(m_valueTexts.text(text, length));
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (!m_skipping)
            m_keys.push_back(m_keyTexts.text(text, length));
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
        bool isObject;
        std::size_t keys;   // its first key on the key stack (objects)
        std::size_t values; // its first value on the value stack
    };

    // The next value, made in its place on the stack.
    template<typename... Arguments>
    bool add(Arguments &&...arguments)
    {
        if (m_skipping)
            return true;
        if (m_frames.empty()) { // a top-level scalar
            m_skipping = true;
            return true;
        }
        m_values.emplace_back(std::forward<Arguments>(arguments)...);
        return true;
    }

    // The same for a text, map or list, which the variant takes over: its
    // constructors copy, which costs two atomic changes of a reference count.
    template<typename T>
    bool take(T &&value)
    {
        if (!add(std::decay_t<T>()))
            return false;
        if (!m_skipping)
            m_values.back().setValue(std::forward<T>(value));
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
        if (!m_skipping)
            m_frames.push_back(Frame{isObject, m_keys.size(), m_values.size()});
        return true;
    }

    bool close()
    {
        --m_depth;
        if (m_skipping)
            return true;
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (frame.isObject) {
            QVariantMap map = takeMap(frame);
            if (m_frames.empty()) {
                m_content = std::move(map);
                return true;
            }
            return take(std::move(map));
        }
        return take(takeList(frame));
    }

    // The frame's members as a map; a later duplicate key replaces the
    // earlier value.
    QVariantMap takeMap(const Frame &frame)
    {
        const std::size_t count = m_values.size() - frame.values;
        QString *const keys = m_keys.data() + frame.keys;
        QVariant *const values = m_values.data() + frame.values;
        m_order.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            m_order[i] = std::uint32_t(i);
        // Stable, so that equal keys stay in text order. Saved text has its
        // keys in order already, where this is one comparison per member.
        const auto less = [keys](std::uint32_t a, std::uint32_t b) {
            return keyLess(keys[a], keys[b]);
        };
        if (count <= 32) {
            for (std::size_t i = 1; i < count; ++i) {
                const std::uint32_t moving = m_order[i];
                std::size_t j = i;
                for (; j > 0 && less(moving, m_order[j - 1]); --j)
                    m_order[j] = m_order[j - 1];
                m_order[j] = moving;
            }
        } else {
            std::stable_sort(m_order.begin(), m_order.end(), less);
        }

        std::map<QString, QVariant> map; // becomes the QVariantMap without a copy
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t at = m_order[i];
            // In order, a key not below the next one is equal to it.
            if (i + 1 < count && !less(at, m_order[i + 1]))
                continue;
            map.emplace_hint(map.end(), std::move(keys[at]), std::move(values[at]));
        }
        m_keys.resize(frame.keys);
        m_values.resize(frame.values);
        return QVariantMap(std::move(map));
    }

    QVariantList takeList(const Frame &frame)
    {
        QVariantList list;
        list.reserve(qsizetype(m_values.size() - frame.values));
        for (std::size_t i = frame.values; i < m_values.size(); ++i)
            list.append(std::move(m_values[i]));
        m_values.resize(frame.values);
        return list;
    }

    TextCache m_keyTexts;
    TextCache m_valueTexts;
    std::vector<QString> m_keys;
    std::vector<QVariant> m_values;
    std::vector<Frame> m_frames;
    std::vector<std::uint32_t> m_order;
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

    // Read in place: RapidJSON decodes each string where it stands in this
    // copy of the text, not through a buffer of its own.
    QByteArray buffer(text.constData() + start, text.size() - start);
    std::optional<ContentBuilder> builder;
    rapidjson::ParseResult parsed;
    qsizetype end = 0;
    const auto read = [&] {
        builder.emplace(std::size_t(text.size()));
        rapidjson::InsituStringStream stream(buffer.data());
        rapidjson::Reader reader;
        parsed = reader.Parse<kParseFlags>(stream, *builder);
        end = start + qsizetype(stream.Tell());
    };
    read();
    // Zeros with an exponent beyond a double's (jsonnumber_p.h): read again,
    // once, with all of them written as plain zeros.
    if (parsed.Code() == rapidjson::kParseErrorNumberTooBig &&
        isZeroWithExponent(text.constData() + start + qsizetype(parsed.Offset()), text.cend())) {
        buffer = QByteArray(text.constData() + start, text.size() - start);
        zeroExponentsOfZeros(buffer.data(), buffer.data() + buffer.size());
        read();
    }

    if (parsed.IsError()) {
        const qsizetype offset = start + qsizetype(parsed.Offset());
        if (builder->tooDeep())
            return invalid(
                text, offset,
                QStringLiteral("Objects and arrays nest deeper than %1 levels.").arg(kMaxDepth));
        if (builder->numberTooBig())
            return invalid(text, offset,
                           QString::fromLatin1(
                               rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig)));
        return invalid(text, offset,
                       QString::fromLatin1(rapidjson::GetParseError_En(parsed.Code())));
    }
    // The parser takes a NUL byte for the end of the text; what follows one is
    // still text after the value.
    if (end != text.size())
        return invalid(text, end,
                       QString::fromLatin1(rapidjson::GetParseError_En(
                           rapidjson::kParseErrorDocumentRootNotSingular)));

    ParseResult result;
    if (builder->isObject()) {
        result.status = ParseResult::Status::Object;
        result.content = builder->takeContent();
    } else {
        result.status = ParseResult::Status::NotObject;
    }
    return result;
}

} // namespace JsonText
