#include "text/clock.h"

#include <ctime>
#include <cstdio>

namespace brindle::text {

std::optional<std::string> format_time(std::int64_t seconds, const char* format, Zone zone) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!(zone == Zone::Local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm))) return std::nullopt;
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    if (n == 0) return std::nullopt;
    return std::string(buf, n);
}

std::optional<std::string> rfc3339_utc(std::int64_t seconds, std::int64_t nanos) {
    // -262143-01-01 to 262142-12-31, the range of the usual date-time types.
    if (seconds > 8'210'266'876'799LL || seconds < -8'334'601'228'800LL) return std::nullopt;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date of a day count (Howard Hinnant's algorithm, in 64 bits).
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[48];
    std::snprintf(text, sizeof text, "%s%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y < 0 ? "-" : "",
                  static_cast<long long>(y < 0 ? -y : y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60),
                  static_cast<long long>(rest % 60));
    std::string out = text;
    if (nanos != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(nanos));
        std::string frac = digits;
        while (frac.size() > 3 && frac.ends_with("000")) frac.resize(frac.size() - 3);
        out += "." + frac;
    }
    return out + "+00:00";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const std::int64_t nanos = ((ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000;
    return rfc3339_utc((ns - nanos) / 1'000'000'000, nanos).value_or(std::string());
}

std::string format_now(const char* format, Zone zone) {
    return format_time(now_s(), format, zone).value_or(std::string());
}

} // namespace brindle::text
