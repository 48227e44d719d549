#include "json/jsonvalue.h"

#include "json/jsontext_p.h"

namespace JsonLib {

namespace {

// The value of a text that parsed as valid JSON without an object at the top
// is null exactly when, apart from the byte order mark and the whitespace
// JSON allows around a value, the text is the literal "null".
bool isNullLiteral(const QByteArray &text)
{
    qsizetype begin = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype end = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin) == "null";
}

} // namespace

ValueCheck checkValue(const QByteArray &text)
{
    // The library's one parser, so this check and JsonObject's loading always
    // agree on what valid JSON is and report errors alike.
    const JsonText::ParseResult parsed = JsonText::parse(text);
    ValueCheck result;
    switch (parsed.status) {
    case JsonText::ParseResult::Status::Object:
        result.status = ValueCheck::Value;
        break;
    case JsonText::ParseResult::Status::NotObject:
        result.status = isNullLiteral(text) ? ValueCheck::Null : ValueCheck::Value;
        break;
    case JsonText::ParseResult::Status::Invalid:
        result.status = ValueCheck::Invalid;
        result.errorLine = parsed.errorLine;
        result.errorMessage = parsed.errorText;
        break;
    }
    return result;
}

} // namespace JsonLib
