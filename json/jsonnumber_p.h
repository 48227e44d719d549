#pragma once

#include <QVariant>

#include <cstddef>

namespace JsonText {

// The value of one JSON number, given as the text the parser checked against
// the JSON grammar. Integers keep their kind: non-negative ones (also "-0")
// become qulonglong, negative ones qlonglong; integers beyond 64 bits,
// fractions and exponents become the nearest double, and a magnitude too small
// for a double reads as zero. False, with `value` untouched, for a magnitude
// too large for a double.
//
// Locale-independent and without shared state, so any thread may call it.
bool numberValue(const char *text, std::size_t length, QVariant &value);

} // namespace JsonText
