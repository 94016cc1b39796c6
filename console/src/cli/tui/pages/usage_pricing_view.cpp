// The drawing of the Model Pricing page: the prices, filtered as typed, with
// the requests and cost each model had and what no price matched.
#include <algorithm>
#include <cstdio>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/pages_data.h"
#include "cli/tui/frame/layout.h"
#include "cli/tui/frame/widgets.h"
#include "text/text.h"
#include "cli/tui/pages/usage_page.h"

namespace brindle::cli::tui::pages::usage {

using terminal::Buffer;
using terminal::Rect;

using base::i18n::tr;

namespace {

// Turns a stored price string into a display string. Text that is not wholly a number comes back
// trimmed but otherwise as it stands, so "1.5 x" is shown and not lost. Numbers lose decimals as
// they grow, to keep the column narrow: "0.25" gives "$0.2500", "3" gives "$3.00", "12.34" gives
// "$12.3" and "150" gives "$150".
std::string format_price(const std::string& text) {
    const std::string s = text::trimmed(text, " \t");
    if (s.empty()) return "-";
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use. An end still at the start means no number
    // at all, and an end short of the terminator means trailing text.
    if (end == s.c_str() || *end != '\0') return s;
    if (v == 0) return "$0";
    const double a = v;
    if (a >= 100) return fmt("$%.0f", v);
    if (a >= 10) return fmt("$%.1f", v);
    if (a >= 1) return fmt("$%.2f", v);
    return fmt("$%.4f", v);
}

} // namespace

// Returns positions in data.pricing.rows, in their order, and not copies. They hold only as long
// as the rows stay unchanged, and the page's selected index counts within this list, not within
// the full rows.
std::vector<std::size_t> filtered_pricing(const navigation::App& app, const data::UiData& data) {
    std::vector<std::size_t> out;
    const std::string needle = navigation::normalized_filter(app.filter.text);
    for (std::size_t i = 0; i < data.pricing.rows.size(); ++i) {
        const auto& p = data.pricing.rows[i].price;
        if (navigation::row_matches(needle, {p.model_id, p.display_name})) out.push_back(i);
    }
    return out;
}

void render_pricing(Buffer& b, const navigation::App& app, const data::UiData& data, Rect r, const Theme& t) {
    Rect in = page_block(b, r, tr("Model Pricing", "模型定价"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t,
                       {{"↑↓/Pg", tr("select", "选择")},
                        {"Enter", tr("edit", "编辑")},
                        {"d", tr("delete", "删除")},
                        {"/", tr("Filter", "过滤")},
                        {"r", tr("refresh", "刷新")},
                        {"Esc", tr("close", "关闭")}});
    const auto& rows = data.pricing.rows;
    // The totals start from what no price matched and then add every catalog row, so the summary
    // covers the whole 30 days whatever the filter hides.
    std::uint64_t used = 0, tokens = data.pricing.unpriced_tokens;
    double cost = data.pricing.unpriced_cost_usd;
    // Taken before the loop adds the rows' costs to `cost`, since the summary names the unmatched
    // part on its own.
    const double unmatched_cost = cost;
    const std::uint64_t um = data.pricing.unpriced_models;
    for (const auto& p : rows) {
        if (p.requests > 0) ++used;
        // The sum stops at UINT64_MAX where plain addition would wrap round to a small number.
        tokens = tokens > UINT64_MAX - p.tokens ? UINT64_MAX : tokens + p.tokens;
        cost += p.cost_usd;
    }
    const bool zh = base::i18n::current_language() == base::i18n::Language::Chinese;
    std::string summary = zh ? std::to_string(rows.size()) + " 个目录模型 · 30天使用 " + std::to_string(used) +
                                   " 个 · 30天未匹配 " + std::to_string(um) + " 个模型 · " + format_tokens(tokens) +
                                   " tokens · " + format_cost(cost) + " total"
                             : std::to_string(rows.size()) + " catalog models · " + std::to_string(used) +
                                   " used 30d · " + std::to_string(um) + " unmatched models 30d · " +
                                   format_tokens(tokens) + " tokens · " + format_cost(cost) + " total";
    if (unmatched_cost > 0)
        summary += zh ? " · 未匹配 " + format_cost(unmatched_cost) : " · " + format_cost(unmatched_cost) + " unmatched";
    // The prices come with the fixed ranges' load: until it came, the page says they are coming.
    const bool loading = !data.usage.loaded && !load_error(app);
    const std::string loading_text = tr("Loading...", "正在加载中...");
    // One hint row plus the height the summary box reports. Under four rows no box is drawn and 3
    // stands in for it, which leaves no height below, so the function ends at the next check.
    const int top =
        1 +
        (in.h >= 4 ? draw_summary_box(b, {in.x, in.y + 1, in.w, in.h - 1}, t, loading ? loading_text : summary) : 3);
    Rect area{in.x, in.y + top, in.w, in.h - top};
    if (area.h <= 0) return;
    const auto shown = filtered_pricing(app, data);
    // Leaving here on an empty list also keeps shown.size() - 1 further down from wrapping round.
    if (shown.empty()) {
        draw_centered_lines(
            b, area, {{loading ? loading_text : tr("No model pricing rows found", "暂无模型定价"), t.fg(t.comment)}});
        return;
    }
    // Judged on the full width, before the left margin is taken off: an area of 104 cells still
    // gets the eight columns though only 103 remain for them.
    const bool wide = area.w >= 104;
    if (area.w >= 2) {
        area.x += 1;
        area.w -= 1;
    }
    const int aw = area.w - (t.no_color ? 2 : 0);
    Table table;
    if (wide) {
        table.header = {tr("Model", "模型"),       tr("Display", "显示名"),     tr("Input/M", "输入/M"),
                        tr("Output/M", "输出/M"),  tr("Cache R/M", "缓存读/M"), tr("Cache C/M", "缓存建/M"),
                        tr("Req 30d", "请求30天"), tr("Cost 30d", "费用30天")};
        // Model and Display take 24 % and 22 % of the row, but never the
        // cells the six figures need: on a row too narrow for both, they
        // share what the figures leave in the same proportion.
        int model_w = aw * 24 / 100, display_w = aw * 22 / 100;
        // The 7 is the gaps between eight columns. With aw = 103 the shares are 24 and 22, but the
        // figures leave only 103 - 61 - 7 = 35, so Model gets 35 * 24 / 46 = 18 and Display the
        // other 17.
        if (const int left = aw - (10 + 10 + 11 + 11 + 9 + 10) - 7; model_w + display_w > left) {
            model_w = std::max(1, left * 24 / 46);
            display_w = std::max(1, left - model_w);
        }
        table.widths = {model_w, display_w, 10, 10, 11, 11, 9, 10};
    } else {
        table.header = {tr("Model", "模型"), tr("Input/M", "输入/M"), tr("Output/M", "输出/M"),
                        tr("Req 30d", "请求30天"), tr("Cost 30d", "费用30天")};
        // Model takes what four figures and four gaps leave: 37 cells at aw = 80. It keeps at
        // least 22, even where the sum then exceeds the row.
        table.widths = {std::max(22, aw - 10 - 10 - 9 - 10 - 4), 10, 10, 9, 10};
    }
    // The cells are pushed in the order of the header chosen above, so a column added to one
    // branch has to be added to its header, widths and row alike.
    for (auto i : shown) {
        const auto& p = rows[i];
        if (wide)
            table.rows.push_back({p.price.model_id, p.price.display_name, format_price(p.price.input),
                                  format_price(p.price.output), format_price(p.price.cache_read),
                                  format_price(p.price.cache_creation), std::to_string(p.requests),
                                  format_cost(p.cost_usd)});
        else
            table.rows.push_back({p.price.model_id, format_price(p.price.input), format_price(p.price.output),
                                  std::to_string(p.requests), format_cost(p.cost_usd)});
    }
    // The stored index may lie past the end once a filter shortens the list: index 9 with five
    // rows shown selects row 4.
    table.selected = std::min(page_part<data::PricingPageState>(app).index, shown.size() - 1);
    draw_table(b, area, t, table);
}

} // namespace brindle::cli::tui::pages::usage
