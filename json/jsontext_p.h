#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// JSON text to content and back, through RapidJSON, which stays inside these
// two functions' source files.
namespace JsonText {

// Objects and arrays nest at most this deep, in text that is read and in
// content that is written: the variants are built and destroyed recursively,
// so deeper input could exhaust a thread's stack.
constexpr int kMaxDepth = 512;

// Text larger than this is refused before it is parsed.
constexpr qint64 kMaxSize = qint64(256) * 1024 * 1024;

struct ParseResult
{
    enum class Status { Object, NotObject, Invalid };
    Status status = Status::Invalid;
    QVariantMap content; // for Object
    int errorLine = 0;   // for Invalid: 1-based line of the error offset
    QString errorText;   // for Invalid
};

ParseResult parse(const QByteArray &text);

// False, with the reason in error and text unchanged, when the content holds
// NaN, infinity, nesting deeper than kMaxDepth or a variant without a JSON form.
bool write(const QVariantMap &content, QByteArray &text, QString &error);

// Any value (an invalid variant is null), indented by `indent` blanks per
// level, for display; the same refusals as write().
bool writeIndented(const QVariant &value, int indent, QByteArray &text, QString &error);

} // namespace JsonText
