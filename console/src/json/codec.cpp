/*
 * Builds the texts for rejected enum values and converts between RFC 3339 text and a time in
 * nanoseconds since 1970. Parsing walks one cursor left to right through small helpers that return
 * null on success or a fixed error text, so the first failing step decides the message. Field
 * ranges and the calendar are judged after the whole text has been read, except the offset's,
 * which is judged as it is read. The parsed offset is folded into the time and not kept, so
 * formatting writes UTC with a `Z`.
 */
#include "json/codec.h"

#include <cstdio>

namespace brindle::json {

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`. `texts` is
// not read when `n` is 0.
std::string expected_variants(const std::string_view* texts, std::size_t n) {
    auto quoted = [](std::string_view t) {
        std::string out;
        out.reserve(t.size() + 2);
        out.append(1, '`').append(t).append(1, '`');
        return out;
    };
    if (n == 0) return "no variants";
    if (n == 1) return quoted(texts[0]);
    if (n == 2) return quoted(texts[0]) + " or " + quoted(texts[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += quoted(texts[i]);
    }
    return out;
}

std::string unknown_variant(std::string_view text, const std::string_view* texts, std::size_t n) {
    return "unknown variant `" + std::string(text) + "`, expected " + expected_variants(texts, n);
}

namespace {

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool at_end() const { return i >= s.size(); }
};

// Reads exactly n digits.
const char* digits(Cursor& c, int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
        if (c.at_end()) return kTooShort;
        char ch = c.s[c.i];
        if (ch < '0' || ch > '9') return kInvalid;
        out = out * 10 + (ch - '0');
        ++c.i;
    }
    return nullptr;
}

const char* expect(Cursor& c, char ch) {
    if (c.at_end()) return kTooShort;
    if (c.s[c.i] != ch) return kInvalid;
    ++c.i;
    return nullptr;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    Cursor c{text};
    int year, month, day, hour, minute, second;
    const char* err = nullptr;
    auto bail = [](const char* e) { return std::unexpected(Error{e, 0, 0}); };
    // The `||` chain stops at the first non-null error and leaves it in `err`; the fields after it
    // stay unset, so each failure must return before they are used.
    if ((err = digits(c, 4, year)) || (err = expect(c, '-')) || (err = digits(c, 2, month)) || (err = expect(c, '-')) ||
        (err = digits(c, 2, day)))
        return bail(err);
    if (c.at_end()) return bail(kTooShort);
    char sep = c.s[c.i];
    if (sep != 'T' && sep != 't' && sep != ' ') return bail(kInvalid);
    ++c.i;
    if ((err = digits(c, 2, hour)) || (err = expect(c, ':')) || (err = digits(c, 2, minute)) ||
        (err = expect(c, ':')) || (err = digits(c, 2, second)))
        return bail(err);
    long long nanos = 0;
    if (!c.at_end() && c.s[c.i] == '.') {
        ++c.i;
        int count = 0;
        while (!c.at_end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
            // Digits past the ninth are checked and skipped, which truncates the fraction and
            // keeps `nanos` below one second.
            if (count < 9) {
                nanos = nanos * 10 + (c.s[c.i] - '0');
                ++count;
            }
            ++c.i;
        }
        if (count == 0) return bail(c.at_end() ? kTooShort : kInvalid);
        // Scales to nanoseconds: ".5" reads as 5 with `count` 1, and eight multiplications make it
        // 500000000.
        for (int k = count; k < 9; ++k) nanos *= 10;
    }
    if (c.at_end()) return bail(kTooShort);
    int offset_minutes = 0;
    char z = c.s[c.i];
    if (z == 'Z' || z == 'z') {
        ++c.i;
    } else if (z == '+' || z == '-') {
        ++c.i;
        int oh, om;
        if ((err = digits(c, 2, oh)) || (err = expect(c, ':')) || (err = digits(c, 2, om))) return bail(err);
        if (oh > 23 || om > 59) return bail(kOutOfRange);
        offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
    } else {
        return bail(kInvalid);
    }
    if (!c.at_end()) return bail(kTooLong);
    // Must precede the `kDays` lookup, which relies on a month from 1 to 12. Day 32 fails here as
    // out of range, while February 29 in 2023 passes and fails below as an impossible date.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return bail(kOutOfRange);
    // A time is held in nanoseconds since 1970 (64 bits: about 292 years either
    // way); a year past that would overflow it.
    if (year < 1679 || year > 2261) return bail(kOutOfRange);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max_day = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day > max_day) return bail(kImpossible);
    // Any fraction is kept, so 23:59:60.5 becomes 23:59:59.5.
    if (second == 60) second = 59; // a leap second folds into the last second
    sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
    DateTime out;
    // Local time minus its offset gives UTC: 12:00+02:00 is stored as 10:00.
    out.time = sys_time<nanoseconds>(date) + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanos} -
               minutes{offset_minutes};
    return out;
}

std::string format_rfc3339(const DateTime& t) {
    using namespace std::chrono;
    // `floor` rounds towards the past, so the remainder is never negative, even for times before
    // 1970.
    sys_days date = floor<days>(t.time);
    year_month_day ymd{date};
    auto rest = t.time - date;
    long long ns = rest.count();
    long long secs = ns / 1000000000;
    long long frac = ns % 1000000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, (secs / 60) % 60,
                  secs % 60);
    std::string out = buf;
    if (frac != 0) {
        // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives ".500",
        // 120000 gives ".000120" and 1500 gives ".000001500".
        if (frac % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", frac / 1000000);
        else if (frac % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", frac / 1000);
        else std::snprintf(buf, sizeof buf, ".%09lld", frac);
        out += buf;
    }
    out += 'Z';
    return out;
}

} // namespace brindle::json
