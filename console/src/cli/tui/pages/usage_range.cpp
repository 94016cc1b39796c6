// The custom date range of the usage pages: typed as two dates, kept as
// local midnights.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <expected>
#include <string_view>
#include <vector>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/pages_data.h"
#include "text/text.h"
#include "cli/tui/pages/usage_page.h"

namespace brindle::cli::tui::pages::usage {

namespace {

// One "YYYY-MM-DD" date as the Unix time of its local midnight.
std::expected<std::int64_t, std::string> parse_range_date(const std::string& d) {
    int y = 0, m = 0, day = 0;
    char extra = 0;
    if (d.size() != 10 || std::sscanf(d.c_str(), "%4d-%2d-%2d%c", &y, &m, &day, &extra) != 3)
        return std::unexpected(base::i18n::tr("Use date format YYYY-MM-DD", "请使用日期格式 YYYY-MM-DD"));
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (m < 1 || m > 12 || day < 1 || t == static_cast<std::time_t>(-1) || tm.tm_mday != day)
        return std::unexpected(base::i18n::tr("Use date format YYYY-MM-DD", "请使用日期格式 YYYY-MM-DD"));
    return static_cast<std::int64_t>(t);
}

// The end day's 23:59:59 local time; 0 when that time does not exist there.
std::int64_t end_of_day(std::int64_t midnight) {
    std::time_t e = static_cast<std::time_t>(midnight);
    std::tm tm{};
    localtime_r(&e, &tm);
    const int day = tm.tm_mday;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day) return 0;
    return static_cast<std::int64_t>(t);
}

} // namespace

std::expected<std::pair<std::int64_t, std::int64_t>, std::string> parse_custom_range(const std::string& input) {
    const std::string text = text::trimmed(input, text::kLineSpace);
    const std::string usage = "Use YYYY-MM-DD..YYYY-MM-DD";
    if (text.empty()) return std::unexpected(usage);
    std::string first, second;
    bool split = false;
    for (const char* sep : {"..", " - ", " to ", " TO ", ",", "\uff0c", ";", "\uff1b"}) {
        const auto at = text.find(sep);
        if (at == std::string::npos) continue;
        first = text::trimmed(text.substr(0, at), text::kLineSpace);
        second = text::trimmed(text.substr(at + std::string_view(sep).size()), text::kLineSpace);
        split = true;
        break;
    }
    if (!split) {
        // Two dates apart by white space.
        std::vector<std::string> parts;
        std::size_t i = 0;
        while (i < text.size()) {
            const auto b = text.find_first_not_of(" \t", i);
            if (b == std::string::npos) break;
            const auto e = text.find_first_of(" \t", b);
            parts.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
            i = e == std::string::npos ? text.size() : e;
        }
        if (parts.size() != 2) return std::unexpected(usage);
        first = parts[0];
        second = parts[1];
    }
    auto start = parse_range_date(first);
    if (!start) return std::unexpected(start.error());
    auto end = parse_range_date(second);
    if (!end) return std::unexpected(end.error());
    if (*end < *start)
        return std::unexpected(base::i18n::tr("Start date must be before end date", "开始日期必须早于结束日期"));
    // Whole days between the two midnights; a DST change moves it by an hour at most.
    if ((*end - *start + 3600) / 86400 >= 3660)
        return std::unexpected(base::i18n::tr("Custom range cannot exceed 3660 days", "自定义范围不能超过 3660 天"));
    return std::pair{*start, end_of_day(*end)};
}

void set_custom_range(navigation::App& app, std::int64_t start, std::int64_t end) {
    auto& s = page_part<data::UsagePageState>(app);
    s.range = data::UsageRangeKind::Custom;
    s.custom_start = start;
    s.custom_end = end;
    // Asked for again even when these dates are shown; the fixed ranges stay.
    s.custom_again = true;
    s.failure.reset();
}

} // namespace brindle::cli::tui::pages::usage
