/*
 * Stores money as a 128-bit coefficient and a count of fraction digits, so parsing, adding,
 * rounding and comparing stay in integers or decimal text. Input enters through parse, which
 * bounds the digits before it builds a coefficient; from_value sends doubles and strings the same
 * way. Results of add and rounded pass through normalise, which gives them their shortest scale.
 * Output and comparison share split, which cuts a magnitude into whole and fraction digits.
 */
#include "pavo_base/decimal.h"

#include <cstdlib>

namespace pavo_base {

namespace {

// Fits in 128 bits up to n = 38; zero or a negative n gives 1.
__int128 pow10(int n) {
    __int128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Takes a magnitude, not a signed value: a negative one would skip the loop and give empty text.
std::string digits_of(__int128 magnitude) {
    if (magnitude == 0) return "0";
    std::string out;
    while (magnitude > 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return out;
}

// Integer digits and fraction digits of a non-negative magnitude at `scale`.
std::pair<std::string, std::string> split(__int128 magnitude, int scale) {
    std::string d = digits_of(magnitude);
    // Pads so that at least one whole digit remains: 5 at scale 2 becomes "005", split into "0"
    // and "05".
    if (static_cast<int>(d.size()) <= scale) d.insert(0, static_cast<std::size_t>(scale) + 1 - d.size(), '0');
    return {d.substr(0, d.size() - static_cast<std::size_t>(scale)),
            d.substr(d.size() - static_cast<std::size_t>(scale))};
}

} // namespace

// A long long has at most 19 digits, so the 28-digit bound needs no check.
Decimal Decimal::from_int(long long v) {
    return Decimal(v, 0);
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    std::string digits;
    int fraction = 0, seen = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            // Counts zeros too, which tells "0" from a lone "." once leading zeros are left out of
            // digits.
            ++seen;
            if (point) ++fraction;
            if (!digits.empty() || c != '0') digits += c;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (seen == 0) return std::nullopt;
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
        std::size_t start = i;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
            if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
        if (i == start) return std::nullopt;
        if (eneg) exponent = -exponent;
    }
    if (i != t.size()) return std::nullopt;
    // "12.5e1" has one fraction digit and exponent 1, so scale 0 and 125; "1e3" gives scale -3.
    long long scale = fraction - exponent;
    // Zeros below the point carry no value: trim them before the range checks.
    while (scale > 0 && !digits.empty() && digits.back() == '0') {
        digits.pop_back();
        --scale;
    }
    // Zero leaves before the range checks, so "0e999" is accepted and "-0" loses its sign.
    if (digits.empty()) return Decimal();
    if (scale < 0) {
        // Checked before the zeros are appended, so a huge exponent never builds a huge string:
        // "1e400" would need 401 digits.
        if (static_cast<long long>(digits.size()) - scale > kMaxDigits) return std::nullopt;
        digits.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    // Scale needs its own bound: "1e-29" has one digit but 29 fraction places.
    if (static_cast<int>(digits.size()) > kMaxDigits || scale > kMaxDigits) return std::nullopt;
    __int128 c = 0;
    for (char d : digits) c = c * 10 + (d - '0');
    return Decimal(neg ? -c : c, static_cast<int>(scale));
}

std::optional<Decimal> Decimal::from_value(const Value& v) {
    switch (v.type()) {
        case Value::Type::Int: return from_int(v.as_int());
        case Value::Type::Double:
            // to_str gives the shortest text that reads back as this double:
            // the digits the sender wrote, for any amount of up to 15 digits.
            return parse(to_str(v));
        case Value::Type::String: return parse(v.as_string());
        default: return std::nullopt;
    }
}

std::optional<Decimal> Decimal::add(const Decimal& a, const Decimal& b) {
    const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    const __int128 limit = pow10(kMaxDigits);
    // Brings a coefficient to the larger scale and gives up once it reaches 10^28. Testing after
    // each step keeps the product far inside 128 bits.
    auto widen = [&](const Decimal& d) -> std::optional<__int128> {
        __int128 c = d.coefficient_;
        for (int i = d.scale_; i < scale; ++i) {
            c *= 10;
            if (c >= limit || c <= -limit) return std::nullopt;
        }
        return c;
    };
    auto ca = widen(a), cb = widen(b);
    if (!ca || !cb) return std::nullopt;
    // 1.5 + 2.25 becomes 150 + 225 = 375 at scale 2, which is 3.75.
    const __int128 sum = *ca + *cb;
    if (sum >= limit || sum <= -limit) return std::nullopt;
    Decimal out(sum, scale);
    out.normalise();
    return out;
}

void Decimal::normalise() {
    // Stops at scale 0, so the zeros of a whole number stay: 1500 at scale 2 becomes 15, while 10
    // at scale 0 is untouched.
    while (scale_ > 0 && coefficient_ % 10 == 0) {
        coefficient_ /= 10;
        --scale_;
    }
    if (coefficient_ == 0) scale_ = 0;
}

Decimal Decimal::rounded(int places) const {
    if (places < 0) places = 0;
    if (scale_ <= places) return *this;
    const __int128 unit = pow10(scale_ - places);
    const bool neg = coefficient_ < 0;
    // Rounding the magnitude makes negative amounts mirror positive ones.
    const __int128 magnitude = neg ? -coefficient_ : coefficient_;
    __int128 q = magnitude / unit;
    const __int128 r = magnitude % unit;
    // Ties go to the even digit: 2.675 to two places gives q = 267 and r = 5 of 10, so 268; 2.665
    // stays at 266.
    if (r * 2 > unit || (r * 2 == unit && q % 2 == 1)) ++q;
    Decimal out(neg ? -q : q, places);
    out.normalise();
    return out;
}

std::string Decimal::to_fixed(int places) const {
    if (places < 0) places = 0;
    Decimal r = rounded(places);
    // The sign is read after rounding, so -0.004 at two places prints "0.00".
    const bool neg = r.coefficient_ < 0;
    __int128 magnitude = neg ? -r.coefficient_ : r.coefficient_;
    // rounded leaves a scale of at most places; this restores the zeros it dropped, so 12.3 at two
    // places becomes 1230 and prints "12.30".
    magnitude *= pow10(places - r.scale_);
    auto [whole, frac] = split(magnitude, places);
    std::string out = (neg && magnitude != 0) ? "-" : "";
    out += whole;
    if (places > 0) out += "." + frac;
    return out;
}

std::string Decimal::to_string() const {
    Decimal n = *this;
    n.normalise();
    const bool neg = n.coefficient_ < 0;
    auto [whole, frac] = split(neg ? -n.coefficient_ : n.coefficient_, n.scale_);
    return (neg ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
}

double Decimal::to_double() const {
    // Going through the exact text leaves a single rounding, the one strtod makes.
    return std::strtod(to_string().c_str(), nullptr);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int sa = a.coefficient_ < 0 ? -1 : a.coefficient_ > 0 ? 1 : 0;
    const int sb = b.coefficient_ < 0 ? -1 : b.coefficient_ > 0 ? 1 : 0;
    if (sa != sb) return sa <=> sb;
    if (sa == 0) return std::strong_ordering::equal;
    // Same sign: compare the magnitudes digit by digit at a common scale (the
    // coefficients scaled up could leave the 128-bit range).
    const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    auto [wa, fa] = split(a.coefficient_ < 0 ? -a.coefficient_ : a.coefficient_, a.scale_);
    auto [wb, fb] = split(b.coefficient_ < 0 ? -b.coefficient_ : b.coefficient_, b.scale_);
    fa.append(static_cast<std::size_t>(scale - a.scale_), '0');
    fb.append(static_cast<std::size_t>(scale - b.scale_), '0');
    // Whole parts have no leading zeros, so the longer one is larger. At equal length text order
    // is numeric order: 1.5 against 1.25 compares "150" with "125".
    std::strong_ordering m = wa.size() != wb.size() ? wa.size() <=> wb.size() : (wa + fa).compare(wb + fb) <=> 0;
    // For two negatives the larger magnitude is the smaller number, so the order is reversed.
    return sa > 0 ? m : 0 <=> m;
}

} // namespace pavo_base
