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

// RapidJSON refuses a number whose exponent lies beyond a double's range
// before it looks at the digits, also when they are all zeros ("0e309",
// "-0.0e400"), which make the number zero whatever the exponent.
//
// Whether the number that starts at `text` is such a zero: no non-zero digit
// before its exponent.
bool isZeroWithExponent(const char *text, const char *end);
// Turns the exponent digits of every such zero in a JSON text to zeros, in
// place ("0e309" becomes "0e000"): values, length and the place of
// everything else stay. Strings are skipped, whatever they hold.
void zeroExponentsOfZeros(char *text, char *end);

} // namespace JsonText
