// An exact decimal number for money: amounts are read, compared and rounded
// on their decimal digits, never through a binary double (2.675 is not a
// double; as one it rounds to 2.67).
//
// A value is a signed coefficient of at most 28 digits and a scale of 0 to 28
// fraction digits. Reading accepts what a user or a JSON reply writes: blanks
// around, an optional sign, digits with an optional fraction (".5" and "5."
// too) and an optional exponent ("1e3"). It refuses everything else: empty
// text, "nan", "inf", hexadecimal, digit-group separators, and numbers that do
// not fit (more than 28 significant digits, "1e400").
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_base {

class Decimal {
public:
    static constexpr int kMaxDigits = 28;

    Decimal() = default; // zero
    static Decimal from_int(long long v);
    static std::optional<Decimal> parse(std::string_view text);
    // A JSON value: an integer exactly, a double from its shortest round-trip
    // text (the digits the reply carried), a text parsed as above. Null, bools,
    // containers and non-finite doubles give nothing.
    static std::optional<Decimal> from_value(const Value& v);

    // The exact sum; nothing when it needs more than 28 digits.
    static std::optional<Decimal> add(const Decimal& a, const Decimal& b);

    // Rounded to `places` fraction digits, ties to the even digit.
    Decimal rounded(int places) const;
    // Fixed notation with exactly `places` fraction digits, rounded ties to
    // even; a result that rounds to zero carries no sign.
    std::string to_fixed(int places) const;
    // The plain text: no exponent, no trailing fraction zeros ("12.345", "10").
    std::string to_string() const;
    // The nearest double.
    double to_double() const;

    bool negative() const { return coefficient_ < 0; }
    int scale() const { return scale_; }

    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

private:
    Decimal(__int128 coefficient, int scale) : coefficient_(coefficient), scale_(scale) {}
    void normalise(); // drops trailing fraction zeros
    __int128 coefficient_ = 0;
    int scale_ = 0;
};

} // namespace pavo_base
