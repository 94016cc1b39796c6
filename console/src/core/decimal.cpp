#include "core/decimal.h"

#include <algorithm>

namespace brindle::core {

namespace {
constexpr int kMaxScale = 28;
__int128 pow10(int n) {
    __int128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}
} // namespace

std::optional<Decimal> Decimal::parse(std::string_view t) {
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    __int128 m = 0;
    int scale = 0, digits = 0;
    bool dot = false;
    for (char c : t) {
        if (c == '.') {
            if (dot) return std::nullopt;
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (++digits > 30) return std::nullopt;
        m = m * 10 + (c - '0');
        if (dot) ++scale;
    }
    if (digits == 0 || scale > kMaxScale) return std::nullopt;
    return Decimal(negative ? -m : m, scale).normalized();
}

Decimal Decimal::normalized() const {
    Decimal d = *this;
    while (d.scale_ > 0 && d.mantissa_ % 10 == 0) {
        d.mantissa_ /= 10;
        --d.scale_;
    }
    if (d.mantissa_ == 0) d.scale_ = 0;
    return d;
}

Decimal Decimal::operator+(const Decimal& o) const {
    int s = std::max(scale_, o.scale_);
    return Decimal(mantissa_ * pow10(s - scale_) + o.mantissa_ * pow10(s - o.scale_), s).normalized();
}

Decimal Decimal::operator*(const Decimal& o) const {
    Decimal d(mantissa_ * o.mantissa_, scale_ + o.scale_);
    d = d.normalized();
    while (d.scale_ > kMaxScale) { // beyond 28 digits: round half to even
        __int128 q = d.mantissa_ / 10, r = d.mantissa_ % 10;
        if (r > 5 || r < -5 || ((r == 5 || r == -5) && (q % 2 != 0))) q += d.mantissa_ < 0 ? -1 : 1;
        d.mantissa_ = q;
        --d.scale_;
    }
    return d.normalized();
}

Decimal Decimal::shift_down(int digits) const {
    return Decimal(mantissa_, scale_ + digits).normalized();
}

std::string Decimal::to_string() const {
    Decimal d = normalized();
    bool negative = d.mantissa_ < 0;
    unsigned __int128 m =
        negative ? static_cast<unsigned __int128>(-d.mantissa_) : static_cast<unsigned __int128>(d.mantissa_);
    std::string reversed; // least significant digit first
    do {
        reversed.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    const std::size_t scale = d.scale_ > 0 ? static_cast<std::size_t>(d.scale_) : 0;
    while (scale > 0 && reversed.size() <= scale) reversed.push_back('0'); // at least "0." before the fraction
    std::string out;
    out.reserve(reversed.size() + 2);
    if (negative) out.push_back('-');
    for (std::size_t i = reversed.size(); i-- > 0;) {
        out.push_back(reversed[i]);
        if (scale > 0 && i == scale) out.push_back('.');
    }
    return out;
}

} // namespace brindle::core
