#include "services/subscription/format.h"
#include "text/clock.h"

#include <date/date.h>
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace brindle::services::subscription {

std::string format_quota_number(double value) {
    if (std::isfinite(value) && std::fabs(value - std::trunc(value)) < 2.220446049250313e-16)
        return fmt::format("{:.0f}", value);
    // Not-a-number has no sign and one spelling; infinities print as "inf"/"-inf".
    if (std::isnan(value)) return "NaN";
    // printf's %.2f rounds the exact binary value, which ties to even as the
    // figures' display expects.
    return fmt::format("{:.2f}", value);
}

std::string window_label(std::int64_t seconds) {
    if (seconds == 18000) return "five_hour";
    if (seconds == 604800) return "seven_day";
    std::int64_t hours = seconds / 3600;
    if (seconds <= 86399) return std::to_string(hours) + "_hour";
    return std::to_string(hours / 24) + "_day";
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fff]" at the start; returns the position after it.
std::optional<std::size_t> parse_date_time(std::string_view s, std::int64_t& seconds) {
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                             date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    seconds =
        static_cast<std::int64_t>(date::sys_days{ymd}.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + se;
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
        if (pos == start) return std::nullopt;
    }
    return pos;
}

} // namespace

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
    std::int64_t seconds = 0;
    auto pos = parse_date_time(text, seconds);
    if (!pos || *pos >= text.size()) return std::nullopt;
    std::string_view zone = text.substr(*pos);
    if (zone == "Z" || zone == "z") return seconds;
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) || zone[3] != ':' ||
        !digits(zone, 4, 2, om))
        return std::nullopt;
    std::int64_t offset = oh * 3600 + om * 60;
    return zone[0] == '+' ? seconds - offset : seconds + offset;
}

std::optional<std::int64_t> parse_naive_utc_seconds(std::string_view text) {
    std::int64_t seconds = 0;
    auto pos = parse_date_time(text, seconds);
    if (!pos || *pos != text.size()) return std::nullopt;
    return seconds;
}

} // namespace brindle::services::subscription

namespace brindle::services::subscription::coding_plan {

std::int64_t now_millis() {
    return text::now_ms();
}

std::optional<std::string> millis_to_rfc3339(std::int64_t millis) {
    std::int64_t secs = millis / 1000;
    std::int64_t rem = millis % 1000;
    if (rem < 0) return std::nullopt;
    return text::rfc3339_utc(secs, rem * 1000000);
}

std::optional<std::string> reset_time_text(const json::Value& value) {
    if (const std::string* s = value.if_string()) return *s;
    if (!value.is_integer() || !value.is_i64()) return std::nullopt;
    std::int64_t v = value.as_i64();
    if (v < 1'000'000'000'000LL) {
        if (v > std::numeric_limits<std::int64_t>::max() / 1000 || v < std::numeric_limits<std::int64_t>::min() / 1000)
            return std::nullopt;
        v *= 1000;
    }
    return millis_to_rfc3339(v);
}

namespace {
bool parses_as_float(const std::string& s) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())) ||
        std::isspace(static_cast<unsigned char>(s.back())))
        return false;
    std::string lower;
    for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view body = lower;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (body == "inf" || body == "infinity" || body == "nan") return true;
    if (body.rfind("0x", 0) == 0) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return end && *end == '\0';
}
} // namespace

bool value_is_numeric(const json::Value& value) {
    if (value.is_number()) return true;
    if (const std::string* s = value.if_string()) return parses_as_float(*s);
    return false;
}

std::optional<double> json_number(const json::Value& value) {
    if (value.is_number()) return value.as_f64();
    if (const std::string* s = value.if_string(); s && parses_as_float(*s)) return std::strtod(s->c_str(), nullptr);
    return std::nullopt;
}

} // namespace brindle::services::subscription::coding_plan
