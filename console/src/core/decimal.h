// Exact base-10 numbers for money: a 128-bit integer mantissa and a scale of up
// to 28 fractional digits. Costs are prices times token counts divided by a
// million, summed and multiplied: no rounding happens in that range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::core {

class Decimal {
public:
    Decimal() = default;
    static Decimal from_int(std::int64_t v) { return Decimal(v, 0); }
    // "12", "-0.5", "1.250"; blanks around are not accepted (callers trim).
    static std::optional<Decimal> parse(std::string_view text);

    Decimal operator+(const Decimal& o) const;
    Decimal operator*(const Decimal& o) const;
    // Division by 10^n (exact: only the scale changes).
    Decimal shift_down(int digits) const;

    // Shortest text: no trailing fractional zeros, "0" for zero.
    std::string to_string() const;
    friend bool operator==(const Decimal& a, const Decimal& b) { return a.to_string() == b.to_string(); }

private:
    Decimal(__int128 m, int s) : mantissa_(m), scale_(s) {}
    Decimal normalized() const;
    __int128 mantissa_ = 0;
    int scale_ = 0;
};

} // namespace brindle::core
