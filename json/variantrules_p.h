#pragma once

#include <QMetaType>
#include <QStringList>
#include <QVariant>

// The answers the typed look-ups give about a variant, kept apart from the
// look-ups themselves.
//
// Stored flash files and their readers were written against Qt 4's QVariant,
// whose kind tests are narrower than Qt 6's: a text is not a list there, a
// list of two texts is not a text, and a null text counts as null. For the
// types Qt 4 knew, canConvert() and isNull() answer as Qt 4 did; for types it
// did not know (short, float, ...) they defer to Qt 6.
//
// The integer conversions read numbers exactly instead of wrapping around as
// QVariant does (18446744073709551615 is no -1, 1e300 no INT64_MIN); texts are
// read by QVariant's own conversion.
namespace VariantRules {

bool canConvert(const QVariant &value, QMetaType::Type target);
bool isNull(const QVariant &value);
QStringList toStringList(const QVariant &value);

template<typename T>
struct Converted
{
    T value;
    bool ok;
};

// On failure value is the nearest representable number, or QVariant's own
// result for texts.
Converted<qlonglong> toInt64(const QVariant &value);
Converted<qulonglong> toUInt64(const QVariant &value);

} // namespace VariantRules
