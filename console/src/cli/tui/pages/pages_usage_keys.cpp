// The keys of the Usage, request details and pricing pages, the custom date
// range, and how their figures are written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <expected>
#include <string_view>
#include <vector>

#include "cli/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/pages_data.h"
#include "text/text.h"

namespace brindle::cli::tui::pages::usage {

using app::RouteKind;
using i18n::tr;

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string format_cost(double usd) {
    if (usd >= 100) return fmt("$%.0f", usd);
    if (usd >= 10) return fmt("$%.1f", usd);
    return fmt("$%.3f", usd);
}

std::string format_tokens(std::uint64_t n) {
    if (n < 1000) return std::to_string(n);
    if (n <= 999999) return fmt("%.1fk", static_cast<double>(n) / 1000.0);
    return fmt("%.1fM", static_cast<double>(n) / 1000000.0);
}

std::string format_latency(std::optional<std::uint64_t> ms) {
    return ms ? std::to_string(*ms) + "ms" : "-";
}

std::string format_optional_percent(std::optional<double> v) {
    if (!v) return "-";
    return fmt("%.0f%%", std::clamp(*v, 0.0, 100.0));
}

std::string sparkline_text(const std::vector<double>& values) {
    static const char* levels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    double max = 0;
    for (double v : values) max = std::max(max, v);
    std::string out;
    for (double v : values) {
        int level = 0;
        if (max > 2.220446049250313e-16) level = std::clamp(static_cast<int>(std::lround(v / max * 7)), 0, 7);
        out += levels[level];
    }
    return out;
}

const UsageData* usage_of(const app::App& app, const data::UiData& data) {
    return usage_known(app, data, state(app).usage_range);
}

std::size_t section_len(const app::App& app, const data::UiData& data) {
    return section_len(state(app).usage_panel, usage_of(app, data));
}

std::size_t section_len(int section, const UsageData* u) {
    if (!u) return 0;
    switch (section) {
        case 0: return u->models.size();
        case 1: return u->providers.size();
        default: return u->recent.size();
    }
}

namespace {

// An index kept within a list of n rows: 0 for an empty one.
std::size_t clamped(std::size_t index, std::size_t n) {
    return n == 0 ? 0 : std::min(index, n - 1);
}

// The selection of the details section shown: the summary's for the two
// stats lists, the log's for the request logs.
std::size_t& section_selection(PageState& s) {
    return s.usage_panel >= 2 ? s.log_index : s.summary_index;
}

} // namespace

app::Action handle_usage_key(app::App& app, const data::UiData& data, const KeyEvent& key) {
    auto& s = state(app);
    // The fixed ranges come in one load: switching between them reads nothing.
    auto set_range = [&](UsageRangeKind r) {
        s.usage_range = r;
        s.summary_index = clamped(s.summary_index, section_len(s.usage_panel, usage_known(app, data, r)));
    };
    if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift)))
        s.trend_metric = static_cast<TrendMetric>((static_cast<int>(s.trend_metric) + 3) % 4);
    else if (key.code == KeyCode::Tab)
        s.trend_metric = static_cast<TrendMetric>((static_cast<int>(s.trend_metric) + 1) % 4);
    else if (key.is_char('1')) set_range(UsageRangeKind::Today);
    else if (key.is_char('2')) set_range(UsageRangeKind::Last7Days);
    else if (key.is_char('3')) set_range(UsageRangeKind::Last30Days);
    else if (key.is_char('c') || key.is_char('C') || key.is_char('C', kShift)) {
        std::string initial;
        if (s.usage_range == UsageRangeKind::Custom)
            initial = range_label(UsageRangeKind::Custom, s.custom_start, s.custom_end);
        else initial = range_label(UsageRangeKind::Custom, local_midnight(6), local_midnight(0));
        return ask_text(app, text_kind::UsageRange, tr("Custom Range", "自定义时间区间"),
                        tr("Format: YYYY-MM-DD..YYYY-MM-DD", "格式：YYYY-MM-DD..YYYY-MM-DD"), initial);
    } else if (key.is_char('L') || key.is_char('L', kShift)) {
        const UsageData* u = usage_known(app, data, s.usage_range);
        s.usage_panel = 0;
        s.summary_index = clamped(s.summary_index, section_len(0, u));
        s.log_index = clamped(s.log_index, section_len(2, u));
        app.navigate({RouteKind::UsageDetails});
    } else if (key.is_char('p') || key.is_char('P') || key.is_char('P', kShift)) {
        s.pricing_index = clamped(s.pricing_index, filtered_pricing(app, data).size());
        app.navigate({RouteKind::Pricing});
    } else if (key.is_char('r')) {
        mark_stale(app);
        return {app::ActionKind::Refresh};
    }
    return {};
}

app::Action handle_details_key(app::App& app, const data::UiData& data, const KeyEvent& key) {
    auto& s = state(app);
    if (key.is_char('r')) {
        mark_stale(app);
        return {app::ActionKind::ReloadData};
    }
    if (app.route.kind == RouteKind::UsageLogDetail) return {};
    const std::size_t n = section_len(app, data);
    const std::size_t step = key.code == KeyCode::PageUp || key.code == KeyCode::PageDown ? 10 : 1;
    auto& selected = section_selection(s);
    // Shift+Tab may come as Tab with Shift held: it goes back, as BackTab does.
    if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift))) {
        s.usage_panel = (s.usage_panel + 2) % 3;
        section_selection(s) = 0;
    } else if (key.code == KeyCode::Tab) {
        s.usage_panel = (s.usage_panel + 1) % 3;
        section_selection(s) = 0;
    } else if (key.code == KeyCode::Up || key.code == KeyCode::PageUp)
        selected = clamped(selected > step ? selected - step : 0, n);
    else if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) {
        selected = clamped(selected + step, n);
    } else if (key.code == KeyCode::Enter && s.usage_panel == 2 && n > 0) {
        const UsageData* u = usage_of(app, data);
        app.navigate({RouteKind::UsageLogDetail, u->recent[clamped(s.log_index, n)].request_id});
    }
    return {};
}

app::Action handle_pricing_key(app::App& app, const data::UiData& data, const KeyEvent& key) {
    auto& s = state(app);
    const auto shown = filtered_pricing(app, data);
    const std::size_t step = key.code == KeyCode::PageUp || key.code == KeyCode::PageDown ? 10 : 1;
    if (key.code == KeyCode::Up || key.code == KeyCode::PageUp)
        s.pricing_index = s.pricing_index > step ? s.pricing_index - step : 0;
    else if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) {
        if (!shown.empty()) s.pricing_index = std::min(s.pricing_index + step, shown.size() - 1);
    } else if (key.is_char('r')) {
        mark_stale(app);
        return {app::ActionKind::ReloadData};
    } else if (!shown.empty() && (key.code == KeyCode::Enter || key.is_char('d'))) {
        const auto& row = data.pricing.rows[shown[std::min(s.pricing_index, shown.size() - 1)]];
        return pricing_row_action(app, data, row.price.model_id, key.is_char('d'));
    }
    return {};
}

namespace {

// One "YYYY-MM-DD" date as the Unix time of its local midnight.
std::expected<std::int64_t, std::string> parse_range_date(const std::string& d) {
    int y = 0, m = 0, day = 0;
    char extra = 0;
    if (d.size() != 10 || std::sscanf(d.c_str(), "%4d-%2d-%2d%c", &y, &m, &day, &extra) != 3)
        return std::unexpected(std::string("Use date format YYYY-MM-DD"));
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (m < 1 || m > 12 || day < 1 || t == static_cast<std::time_t>(-1) || tm.tm_mday != day)
        return std::unexpected(std::string("Use date format YYYY-MM-DD"));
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
    if (*end < *start) return std::unexpected(std::string("Start date must be before end date"));
    // Whole days between the two midnights; a DST change moves it by an hour at most.
    if ((*end - *start + 3600) / 86400 >= 3660)
        return std::unexpected(std::string("Custom range cannot exceed 3660 days"));
    return std::pair{*start, end_of_day(*end)};
}

void set_custom_range(app::App& app, std::int64_t start, std::int64_t end) {
    auto& s = state(app);
    s.usage_range = UsageRangeKind::Custom;
    s.custom_start = start;
    s.custom_end = end;
    // Asked for again even when these dates are shown; the fixed ranges stay.
    s.custom_again = true;
    s.usage_failure.reset();
}

} // namespace brindle::cli::tui::pages::usage
