// The keys of the Usage, request details and pricing pages, and the rows
// their lists hold.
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

using terminal::KeyCode, terminal::KeyEvent, terminal::kShift;

using base::i18n::tr;
using navigation::RouteKind;

const data::UsageData* usage_of(const navigation::App& app, const data::UiData& data) {
    return usage_known(app, data, page_part<data::UsagePageState>(app).range);
}

std::size_t section_len(const navigation::App& app, const data::UiData& data) {
    return section_len(page_part<data::UsagePageState>(app).panel, usage_of(app, data));
}

// Usage that is not there counts as an empty list, so callers that find a length above 0 also know
// `u` is not null.
std::size_t section_len(int section, const data::UsageData* u) {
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
std::size_t& section_selection(data::UsagePageState& s) {
    // Returned by reference, so writing to it moves the selection in the page state. Call it again
    // after `panel` changes, since the other index may then apply.
    return s.panel >= 2 ? s.log_index : s.summary_index;
}

} // namespace

navigation::Action handle_usage_key(navigation::App& app, const data::UiData& data, const KeyEvent& key) {
    auto& s = page_part<data::UsagePageState>(app);
    // The fixed ranges come in one load: switching between them reads nothing.
    auto set_range = [&](data::UsageRangeKind r) {
        s.range = r;
        // The new range may list fewer rows: index 9 becomes 3 in a list of four, and 0 when the
        // range has no usage.
        s.summary_index = clamped(s.summary_index, section_len(s.panel, usage_known(app, data, r)));
    };
    // Tested before the plain Tab branch, which would otherwise take Shift+Tab too. Adding 3
    // modulo 4 steps back without going negative (0 to 3, 2 to 1), which relies on the metrics
    // being numbered 0 to 3.
    if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift)))
        s.trend_metric = static_cast<data::TrendMetric>((static_cast<int>(s.trend_metric) + 3) % 4);
    else if (key.code == KeyCode::Tab)
        s.trend_metric = static_cast<data::TrendMetric>((static_cast<int>(s.trend_metric) + 1) % 4);
    else if (key.is_char('1')) set_range(data::UsageRangeKind::Today);
    else if (key.is_char('2')) set_range(data::UsageRangeKind::Last7Days);
    else if (key.is_char('3')) set_range(data::UsageRangeKind::Last30Days);
    else if (key.is_char('c') || key.is_char('C') || key.is_char('C', kShift)) {
        // The prompt starts from the custom range in force, or else from a suggested one.
        // `s.range` is left alone while the text is being asked for.
        std::string initial;
        if (s.range == data::UsageRangeKind::Custom)
            initial = data::range_label(data::UsageRangeKind::Custom, s.custom_start, s.custom_end);
        else
            initial = data::range_label(data::UsageRangeKind::Custom, data::local_midnight(6), data::local_midnight(0));
        return ask_text(app, text_kind::UsageRange, tr("Custom Range", "自定义时间区间"),
                        tr("Format: YYYY-MM-DD..YYYY-MM-DD", "格式：YYYY-MM-DD..YYYY-MM-DD"), initial);
    } else if (key.is_char('L') || key.is_char('L', kShift)) {
        const data::UsageData* u = usage_known(app, data, s.range);
        // Details open on the first section, and both selections are fitted to the current lists
        // before the page is shown.
        s.panel = 0;
        s.summary_index = clamped(s.summary_index, section_len(0, u));
        s.log_index = clamped(s.log_index, section_len(2, u));
        app.navigate({RouteKind::UsageDetails});
    } else if (key.is_char('p') || key.is_char('P') || key.is_char('P', kShift)) {
        // The index counts rows of the filtered list, which may have become shorter since the page
        // was last open.
        auto& pricing = page_part<data::PricingPageState>(app).index;
        pricing = clamped(pricing, filtered_pricing(app, data).size());
        app.navigate({RouteKind::Pricing});
    } else if (key.is_char('r')) {
        mark_stale(app);
        return {navigation::ActionKind::Refresh};
    }
    return {};
}

navigation::Action handle_details_key(navigation::App& app, const data::UiData& data, const KeyEvent& key) {
    auto& s = page_part<data::UsagePageState>(app);
    // Handled before the route is looked at, so reloading works alike in the lists and in the log
    // detail.
    if (key.is_char('r')) {
        mark_stale(app);
        return {navigation::ActionKind::ReloadData};
    }
    if (app.route.kind == RouteKind::UsageLogDetail) {
        const std::size_t last = log_detail_last_top(app, data);
        // A page is the height less 8 rows: 22 at height 30. The subtraction is held at 1 while
        // still signed, as a negative value would turn into a huge size_t.
        const std::size_t page = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(1, app.height - 8)));
        std::size_t& top = s.log_detail_top;
        // The text may have become shorter since the last key. With top at 40 and last at 12, Up
        // then goes to 11 instead of 39.
        top = std::min(top, last);
        if (key.code == KeyCode::Up) top = top > 0 ? top - 1 : 0;
        else if (key.code == KeyCode::Down) top = std::min(top + 1, last);
        else if (key.code == KeyCode::PageUp) top = top > page ? top - page : 0;
        else if (key.code == KeyCode::PageDown) top = std::min(top + page, last);
        else if (key.code == KeyCode::Home) top = 0;
        else if (key.code == KeyCode::End) top = last;
        return {};
    }
    const std::size_t n = section_len(app, data);
    const std::size_t step = key.code == KeyCode::PageUp || key.code == KeyCode::PageDown ? 10 : 1;
    auto& selected = section_selection(s);
    // Shift+Tab may come as Tab with Shift held: it goes back, as BackTab does.
    if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift))) {
        // Adding 2 modulo 3 goes back one section: 0 to 2, 2 to 1.
        s.panel = (s.panel + 2) % 3;
        // `selected` still refers to the index of the section just left, so the selection is
        // looked up anew.
        section_selection(s) = 0;
    } else if (key.code == KeyCode::Tab) {
        s.panel = (s.panel + 1) % 3;
        section_selection(s) = 0;
    } else if (key.code == KeyCode::Up || key.code == KeyCode::PageUp)
        selected = clamped(selected > step ? selected - step : 0, n);
    else if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) {
        // In a list of 25, PageDown from 20 reaches 30 and is pulled back to 24.
        selected = clamped(selected + step, n);
    } else if (key.code == KeyCode::Enter && s.panel == 2 && n > 0) {
        // `u` can be used without a null test because n above 0 means the usage is there.
        const data::UsageData* u = usage_of(app, data);
        s.log_detail_top = 0;
        // The route carries the request's id, not its row. The index is clamped again since the
        // log may have shrunk under it.
        app.navigate({RouteKind::UsageLogDetail, u->recent[clamped(s.log_index, n)].request_id});
    }
    return {};
}

navigation::Action handle_pricing_key(navigation::App& app, const data::UiData& data, const KeyEvent& key) {
    auto& s = page_part<data::PricingPageState>(app);
    // `shown` holds positions in `data.pricing.rows`, while `s.index` is a position in `shown`; a
    // row is reached through both.
    const auto shown = filtered_pricing(app, data);
    const std::size_t step = key.code == KeyCode::PageUp || key.code == KeyCode::PageDown ? 10 : 1;
    if (key.code == KeyCode::Up || key.code == KeyCode::PageUp) s.index = s.index > step ? s.index - step : 0;
    else if (key.code == KeyCode::Down || key.code == KeyCode::PageDown) {
        // The test for an empty list comes first because size() - 1 would wrap around to a huge
        // index.
        if (!shown.empty()) s.index = std::min(s.index + step, shown.size() - 1);
    } else if (key.is_char('r')) {
        mark_stale(app);
        return {navigation::ActionKind::ReloadData};
    } else if (!shown.empty() && (key.code == KeyCode::Enter || key.is_char('d'))) {
        const auto& row = data.pricing.rows[shown[std::min(s.index, shown.size() - 1)]];
        // Enter and d share this path; the last argument is true for d alone.
        return pricing_row_action(app, data, row.price.model_id, key.is_char('d'));
    }
    return {};
}

} // namespace brindle::cli::tui::pages::usage
