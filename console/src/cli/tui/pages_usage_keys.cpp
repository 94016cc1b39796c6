// The keys of the Usage, request details and pricing pages, and the custom date range.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "cli/i18n.h"
#include "cli/tui/pages.h"
#include "cli/tui/pages_data.h"

namespace brindle::cli::tui::pages::usage {

using app::RouteKind;
using i18n::tr;

app::Action handle_usage_key(app::App& app, const KeyEvent& key) {
    auto& s = state(app);
    auto set_range = [&](UsageRangeKind r) {
        s.usage_range = r;
        mark_stale(app);
    };
    if (key.code == KeyCode::Tab) s.trend_metric = static_cast<TrendMetric>((static_cast<int>(s.trend_metric) + 1) % 4);
    else if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift)))
        s.trend_metric = static_cast<TrendMetric>((static_cast<int>(s.trend_metric) + 3) % 4);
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
        s.usage_panel = 0;
        s.details_index = 0;
        app.navigate({RouteKind::UsageDetails});
    } else if (key.is_char('p') || key.is_char('P') || key.is_char('P', kShift)) {
        s.pricing_index = 0;
        app.navigate({RouteKind::Pricing});
    } else if (key.is_char('r')) {
        mark_stale(app);
        return {app::ActionKind::Refresh};
    }
    return {};
}

app::Action handle_details_key(app::App& app, const KeyEvent& key) {
    auto& s = state(app);
    if (app.route.kind == RouteKind::UsageLogDetail) {
        if (key.is_char('r')) mark_stale(app);
        return {};
    }
    const std::size_t n = section_len(app);
    const std::size_t step = key.code == KeyCode::PageUp || key.code == KeyCode::PageDown ? 10 : 1;
    if (key.code == KeyCode::Tab) {
        s.usage_panel = (s.usage_panel + 1) % 3;
        s.details_index = 0;
    } else if (key.code == KeyCode::BackTab) {
        s.usage_panel = (s.usage_panel + 2) % 3;
        s.details_index = 0;
    } else if (key.code == KeyCode::Up || key.code == KeyCode::PageUp)
        s.details_index = s.details_index > step ? s.details_index - step : 0;
    else if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) {
        if (n > 0) s.details_index = std::min(s.details_index + step, n - 1);
    } else if (key.is_char('r')) mark_stale(app);
    else if (key.code == KeyCode::Enter && s.usage_panel == 2 && n > 0) {
        const UsageData* u = usage_of(app);
        app.navigate({RouteKind::UsageLogDetail, u->recent[std::min(s.details_index, n - 1)].request_id});
    }
    return {};
}

app::Action handle_pricing_key(app::App& app, const KeyEvent& key) {
    auto& s = state(app);
    const auto shown = filtered_pricing(app);
    const std::size_t step = key.code == KeyCode::PageUp || key.code == KeyCode::PageDown ? 10 : 1;
    if (key.code == KeyCode::Up || key.code == KeyCode::PageUp)
        s.pricing_index = s.pricing_index > step ? s.pricing_index - step : 0;
    else if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) {
        if (!shown.empty()) s.pricing_index = std::min(s.pricing_index + step, shown.size() - 1);
    } else if (key.is_char('r')) mark_stale(app);
    else if (!shown.empty() && (key.code == KeyCode::Enter || key.is_char('d'))) {
        const auto& row = s.data->pricing[shown[std::min(s.pricing_index, shown.size() - 1)]];
        return pricing_row_action(app, row.price.model_id, key.is_char('d'));
    }
    return {};
}

std::optional<std::string> set_custom_range(app::App& app, const std::string& text) {
    auto sep = text.find("..");
    auto parse = [](std::string d) -> std::optional<std::int64_t> {
        d.erase(0, d.find_first_not_of(" \t"));
        d.erase(d.find_last_not_of(" \t") + 1);
        std::tm tm{};
        int y, m, day;
        char extra;
        if (std::sscanf(d.c_str(), "%4d-%2d-%2d%c", &y, &m, &day, &extra) != 3) return std::nullopt;
        if (m < 1 || m > 12 || day < 1 || day > 31) return std::nullopt;
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = day;
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day) return std::nullopt;
        return static_cast<std::int64_t>(t);
    };
    if (sep == std::string::npos) return tr("Use date format YYYY-MM-DD", "日期格式应为 YYYY-MM-DD");
    auto start = parse(text.substr(0, sep));
    auto end = parse(text.substr(sep + 2));
    if (!start || !end) return tr("Use date format YYYY-MM-DD", "日期格式应为 YYYY-MM-DD");
    if (*end < *start) return tr("End date must not be before the start date", "结束日期不能早于开始日期");
    auto& s = state(app);
    s.usage_range = UsageRangeKind::Custom;
    s.custom_start = *start;
    // The end day is included whole.
    std::time_t e = static_cast<std::time_t>(*end);
    std::tm tm{};
    localtime_r(&e, &tm);
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    s.custom_end = static_cast<std::int64_t>(std::mktime(&tm));
    mark_stale(app);
    return std::nullopt;
}

} // namespace brindle::cli::tui::pages::usage
