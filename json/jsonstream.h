#pragma once

#include "json/jsonobject.h"

#include <QBuffer>
#include <QDebug>

#include <ostream>

// Stream operators for diagnostics. They are written here, on top of
// saveToDevice, so that they are no part of libvelum's binary interface.
// An object that cannot be saved prints as an empty text.

namespace JsonStreamDetail {
inline QByteArray compactText(const JsonObject &object)
{
    QByteArray text;
    QBuffer buffer(&text);
    if (!object.saveToDevice(buffer))
        text.clear();
    return text;
}
} // namespace JsonStreamDetail

inline std::ostream &operator<<(std::ostream &stream, const JsonObject &object)
{
    const QByteArray text = JsonStreamDetail::compactText(object);
    return stream.write(text.constData(), std::streamsize(text.size()));
}

// The text between double quotes, unescaped, then a blank when the stream
// separates items with blanks.
inline QDebug operator<<(QDebug debug, const JsonObject &object)
{
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << '"' << QString::fromUtf8(JsonStreamDetail::compactText(object))
                              << '"';
    return debug;
}
