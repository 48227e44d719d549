#include "json/jsonnumber_p.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

// RapidJSON's own conversion (1.1.0, as Debian ships it) reads past a table on
// some valid numbers ("1.00000000000000000001e-340", "0." and 350 zeros) and
// gets others wrong ("0e305", "5e-325"), so the parser hands numbers over as
// text and they are converted here. std::from_chars rounds to nearest, as the
// writer's std::to_chars expects for its shortest round-trip texts.

namespace JsonText {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The power of ten of the number's first non-zero digit, "1e5" 5, "0.01" -2,
// with the exponent saturated far beyond any double's range. Only its sign is
// used, to tell an overflow from an underflow; a number without a non-zero
// digit never reaches it.
long long leadingPowerOfTen(const char *digits, const char *end)
{
    constexpr long long kSaturated = 1000000000LL;
    const char *p = digits;
    long long power = 0;
    bool seen = false;
    for (; p != end && isDigit(*p); ++p) {
        if (seen)
            ++power;
        else if (*p != '0')
            seen = true;
    }
    if (p != end && *p == '.') {
        for (++p; p != end && isDigit(*p); ++p) {
            if (!seen) {
                --power;
                if (*p != '0')
                    seen = true;
            }
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-'))
            negative = *p++ == '-';
        long long exponent = 0;
        for (; p != end && isDigit(*p); ++p)
            exponent = std::min(kSaturated, exponent * 10 + (*p - '0'));
        power += negative ? -exponent : exponent;
    }
    return power;
}

// The exponent digits of the number at `text` when it is a zero with an
// exponent; an empty range otherwise.
template<typename Char>
std::pair<Char *, Char *> zeroExponentDigits(Char *text, Char *end)
{
    Char *p = text;
    if (p != end && *p == '-')
        ++p;
    bool digits = false;
    for (; p != end && (isDigit(*p) || *p == '.'); ++p) {
        if (*p != '0' && *p != '.')
            return {};
        digits = digits || *p == '0';
    }
    if (!digits || p == end || (*p != 'e' && *p != 'E'))
        return {};
    ++p;
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    Char *const first = p;
    while (p != end && isDigit(*p))
        ++p;
    return {first, p};
}

bool isNumberCharacter(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

} // namespace

bool isZeroWithExponent(const char *text, const char *end)
{
    const auto digits = zeroExponentDigits(text, end);
    return digits.first != digits.second;
}

void zeroExponentsOfZeros(char *text, char *end)
{
    bool inString = false;
    for (char *p = text; p < end;) {
        if (inString) {
            // An escaped character, a quote included, is skipped with its backslash.
            if (*p == '\\')
                p += std::min<std::ptrdiff_t>(2, end - p);
            else
                inString = *p++ != '"';
            continue;
        }
        if (*p == '"') {
            inString = true;
            ++p;
            continue;
        }
        if (*p != '-' && !isDigit(*p)) {
            ++p;
            continue;
        }
        char *const start = p;
        while (p != end && isNumberCharacter(*p))
            ++p;
        const auto digits = zeroExponentDigits(start, p);
        std::fill(digits.first, digits.second, '0');
    }
}

bool numberValue(const char *text, std::size_t length, QVariant &value)
{
    const char *const end = text + length;
    const bool negative = length > 0 && text[0] == '-';
    const char *const digits = negative ? text + 1 : text;
    const bool integral =
        std::none_of(digits, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });

    if (integral) {
        unsigned long long magnitude = 0;
        const std::from_chars_result read = std::from_chars(digits, end, magnitude);
        if (read.ec == std::errc() && read.ptr == end) {
            if (!negative || magnitude == 0) {
                value = QVariant(qulonglong(magnitude));
                return true;
            }
            constexpr unsigned long long kMostNegative =
                static_cast<unsigned long long>(std::numeric_limits<qlonglong>::max()) + 1;
            if (magnitude <= kMostNegative) {
                // -(2^63) has no positive twin to negate.
                value = QVariant(magnitude == kMostNegative ? std::numeric_limits<qlonglong>::min()
                                                            : -qlonglong(magnitude));
                return true;
            }
        }
        // Beyond 64 bits: a double like any other number.
    }

    double number = 0;
    const std::from_chars_result read = std::from_chars(text, end, number);
    if (read.ptr != end)
        return false;
    if (read.ec == std::errc()) {
        value = QVariant(number);
        return true;
    }
    if (read.ec == std::errc::result_out_of_range && leadingPowerOfTen(digits, end) < 0) {
        value = QVariant(negative ? -0.0 : 0.0);
        return true;
    }
    return false;
}

} // namespace JsonText
