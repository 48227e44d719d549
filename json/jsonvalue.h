#pragma once

#include "json/velumglobal.h"

#include <QByteArray>
#include <QString>

namespace JsonLib {

// What a JSON text holds as a whole, under the rules JsonObject loads by
// (strict JSON, a byte order mark allowed, the same size and depth limits),
// but with any value at the top: an object, an array or a scalar. For checks
// of texts that need not be objects (the result-file templates).
struct ValueCheck
{
    enum Status {
        Value,  // valid JSON with a value other than null
        Null,   // valid JSON whose value is null: nothing came out
        Invalid // not valid JSON; errorLine and errorMessage say why
    };
    Status status = Invalid;
    int errorLine = 0; // 1-based line of the error offset
    QString errorMessage;

    // "<line> : <message>", the form JsonObject::loadDevice reports.
    QString error() const
    {
        return QString::number(errorLine) + QStringLiteral(" : ") + errorMessage;
    }
};

VELUM_EXPORT ValueCheck checkValue(const QByteArray &text);

} // namespace JsonLib
