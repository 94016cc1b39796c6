// The drawing of the Usage, request details and request log pages (the
// pricing page: usage_pricing_view.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/pages_data.h"
#include "cli/tui/frame/layout.h"
#include "cli/tui/frame/widgets.h"
#include "text/text.h"
#include "cli/tui/pages/usage_page.h"

namespace brindle::cli::tui::pages::usage {

using terminal::Buffer, terminal::Color, terminal::Rect, terminal::Style, terminal::text_width;

using base::i18n::tr;

namespace {

std::string metric_label(data::TrendMetric m) {
    switch (m) {
        case data::TrendMetric::Cost: return tr("Cost", "费用");
        case data::TrendMetric::Tokens: return tr("Tokens", "Token");
        case data::TrendMetric::Requests: return tr("Requests", "请求");
        case data::TrendMetric::Errors: return tr("Errors", "错误");
    }
    // Reached only by a value outside the four listed, which gets an empty label.
    return {};
}

std::string range_name(const navigation::App& app) {
    const auto& s = page_part<data::UsagePageState>(app);
    return data::range_label(s.range, s.custom_start, s.custom_end);
}

// No requests gives "-" and not a percentage, which avoids dividing by zero and keeps an idle
// range apart from one where everything failed.
std::string success_text(std::uint64_t successes, std::uint64_t requests) {
    if (requests == 0) return "-";
    return format_optional_percent(static_cast<double>(successes) * 100.0 / static_cast<double>(requests));
}

// The table's form of the success rate, in whole percent so that it fits the seven-cell column: 2
// of 3 reads "67%". With no requests it is "-".
std::string format_success_rate(std::uint64_t successes, std::uint64_t requests) {
    if (requests == 0) return "-";
    return fmt("%.0f%%", static_cast<double>(successes) * 100.0 / static_cast<double>(requests));
}

// Any 2xx code reads "ok", 204 as well as 200. Everything else shows its number.
std::string status_text(std::uint16_t status) {
    return status >= 200 && status < 300 ? "ok" : std::to_string(status);
}

// Formats a point on the y axis. The middle label is half the peak and so may be a fraction even
// for counts: a peak of 5 requests gives 2.5, which is printed without decimals.
std::string axis_value(double v, data::TrendMetric m) {
    switch (m) {
        case data::TrendMetric::Cost: return format_cost(v);
        case data::TrendMetric::Tokens: {
            const double r = std::round(v);
            // The limits are tested on the double before the cast, because converting a double
            // outside the range of uint64 is undefined. The constant is 2^64, the first value that
            // no longer fits.
            const std::uint64_t n = r <= 0                       ? 0
                                    : r >= 1.8446744073709552e19 ? UINT64_MAX
                                                                 : static_cast<std::uint64_t>(r);
            return format_tokens(n);
        }
        default: return fmt("%.0f", v);
    }
}

// Puts the four metrics on one double scale so that the chart and the sparkline need no knowledge
// of their types.
double bucket_value(const data::TrendBucket& b, data::TrendMetric m) {
    switch (m) {
        case data::TrendMetric::Cost: return b.cost_usd;
        case data::TrendMetric::Tokens: return static_cast<double>(b.tokens);
        case data::TrendMetric::Requests: return static_cast<double>(b.requests);
        case data::TrendMetric::Errors: return static_cast<double>(b.errors);
    }
    return 0;
}

// One figure of the overview, with both texts already translated and formatted. The layout code
// only measures and cuts them.
struct Card {
    std::string label, value;
};

// The width of card `i` of `per_row` cards side by side in a row of `W`
// columns, and the gap between them; 0 when the row is too narrow for cards.
struct CardSlots {
    // `room` is what the cards share once the gaps are taken out. Zero means that no cards are to
    // be drawn, which callers test before using width().
    int gap = 0, room = 0;
    // The columns left over by the division go to the first cards, one each: a room of 74 for four
    // cards gives 19, 19, 18 and 18.
    int width(int i, int per_row) const { return room / per_row + (i < room % per_row ? 1 : 0); }
};

// Shared by the drawing and by the test for cut labels, so both see the same widths. At W = 80
// with four cards the gap is 2 and the room 80 - 3 * 2 = 74.
CardSlots card_slots(int W, int per_row) {
    CardSlots c;
    if (W < 20) return c;
    c.gap = W < 38 ? 1 : W < 84 ? 2 : 4;
    c.room = W - (per_row - 1) * c.gap;
    // A card needs eight columns on average. Four a row therefore start at W = 35, where gaps of
    // one leave 32; at 34 the room is 31 and becomes 0.
    if (c.room < 8 * per_row) c.room = 0;
    return c;
}

// Value and label columns of a card `cw` columns wide.
std::pair<int, int> card_columns(int cw, const Card& c) {
    // The value is served first and the label gets what remains after the separator, one column on
    // cards under 12 wide and two on the others. A card of 19 with a value of 6 leaves the label
    // 11. A value that fills its limit leaves the label a single column, and render_card_row then
    // drops the card.
    const int vw = std::max(1, std::min(cw < 12 ? cw - 2 : cw - 3, text_width(c.value)));
    return {vw, cw - vw - (cw < 12 ? 1 : 2)};
}

// Cards side by side, `per_row` (four, or two where four would cut their
// labels) of `cards` from `first`.
void render_card_row(Buffer& b, Rect r, const std::vector<Card>& cards, const Theme& t, int per_row = 4,
                     std::size_t first = 0) {
    if (r.h <= 0) return;
    const CardSlots slots = card_slots(r.w, per_row);
    if (slots.room == 0) return;
    int x = r.x;
    // Stops at the end of `cards` too, so a short last row is drawn with its empty slots left
    // blank.
    for (int i = 0; i < per_row && first + static_cast<std::size_t>(i) < cards.size(); ++i) {
        const int cw = slots.width(i, per_row);
        const auto& c = cards[first + static_cast<std::size_t>(i)];
        const int cx = x;
        // Moved on before the checks that may skip the card, so a skipped card leaves its slot
        // empty and the ones after it stay in place.
        x += cw + slots.gap;
        if (cw < 8) continue;
        const auto [vw, lw] = card_columns(cw, c);
        // Has to match the separator that card_columns took off the label, or the value would run
        // past the card's edge.
        const int s = cw < 12 ? 1 : 2;
        if (lw < 2) continue;
        const std::string label = fit(c.label, lw), value = fit(c.value, vw);
        if (label.empty() || value.empty()) continue;
        int px = b.put(cx, r.y, label, t.fg(t.dim), cx + cw);
        // The value follows the label directly and is not aligned to the right of the slot. The
        // std::max keeps it from starting left of the card.
        px = std::max(px, cx) + s;
        b.put(px, r.y, value, t.fg(t.accent, true), cx + cw);
    }
}

// True when four cards a row would cut one of the labels.
bool labels_cut_four_a_row(int W, const std::vector<std::vector<Card>>& sets) {
    // Measures with the same slots and columns as render_card_row. Where four cards do not fit at
    // all the answer is false, as there are no labels to cut.
    const CardSlots slots = card_slots(W, 4);
    if (slots.room == 0) return false;
    for (const auto& set : sets)
        for (int i = 0; i < 4 && i < static_cast<int>(set.size()); ++i) {
            const int cw = slots.width(i, 4);
            if (cw >= 8 && text_width(set[static_cast<std::size_t>(i)].label) >
                               card_columns(cw, set[static_cast<std::size_t>(i)]).second)
                return true;
        }
    return false;
}

// Draws the share of cache reads among the input side's tokens, meaning cache reads, plain input
// and cache writes; output is left out. With 600 read, 300 input and 100 written the rate is 60 %.
// It needs three rows, two of them for the border.
void render_cache_gauge(Buffer& b, Rect r, const data::UsageTotals& s, const Theme& t) {
    if (r.w < 20 || r.h < 3) return;
    const int inner_w = r.w - 2;
    const int gw = inner_w >= 3 ? inner_w - 2 : inner_w;
    if (gw <= 11) return;
    Rect in = frame::block(b, r, "", t.fg(t.dim));
    std::uint64_t total = s.cache_read_tokens;
    // Each addition stops at UINT64_MAX, so huge counts cannot wrap and shrink the divisor.
    for (auto v : {s.input_tokens, s.cache_creation_tokens}) total = total > UINT64_MAX - v ? UINT64_MAX : total + v;
    const double rate = total == 0 ? 0 : static_cast<double>(s.cache_read_tokens) * 100.0 / static_cast<double>(total);
    const double ratio = std::min(rate, 100.0) / 100.0;
    int x = in.x + 1;
    x = b.put(x, in.y, tr("Cache Hit ", "缓存命中率 "), t.fg(t.dim), in.x + 1 + gw);
    // With no tokens the rate above was set to 0 only to avoid the division. The text shows "-" so
    // that it does not read as a measured zero, and the bar stays unfilled.
    x = b.put(x, in.y, total == 0 ? "-" : format_optional_percent(rate), t.fg(t.accent, true), in.x + 1 + gw);
    x = b.put(x, in.y, " ·", t.fg(t.dim), in.x + 1 + gw);
    // The bar takes the columns that the label and percentage left, less one blank before it, so
    // it shrinks as the text grows.
    const int bar = in.x + 1 + gw - x - 1;
    if (bar <= 0) return;
    // Rounded to the nearest cell: 60 % of a bar of 20 fills 12.
    const int filled = static_cast<int>(std::round(ratio * bar));
    for (int i = 0; i < bar; ++i)
        b.put(x + 1 + i, in.y, i < filled ? "━" : "─", i < filled ? t.fg(t.accent) : t.fg(t.dim));
}

// Four cards in each of the three sets, because draw_overview_cards lays a set out as one row of
// four or as two rows of two starting at cards 0 and 2. A fifth card would not be drawn.
std::vector<Card> primary_cards(const data::UsageTotals& s) {
    return {{tr("Real Tokens", "真实 Token"), format_tokens(s.tokens())},
            {tr("Requests", "请求"), std::to_string(s.requests)},
            {tr("Cost", "费用"), format_cost(s.cost_usd)},
            {tr("Success", "成功率"), success_text(s.successes, s.requests)}};
}

std::vector<Card> token_cards(const data::UsageTotals& s) {
    return {{tr("Input", "输入"), format_tokens(s.input_tokens)},
            {tr("Output", "输出"), format_tokens(s.output_tokens)},
            {tr("Cache Read", "缓存读取"), format_tokens(s.cache_read_tokens)},
            {tr("Cache Write", "缓存写入"), format_tokens(s.cache_creation_tokens)}};
}

std::vector<Card> secondary_cards(const data::UsageTotals& s) {
    // Cache reads and writes together, held at UINT64_MAX in place of wrapping.
    const std::uint64_t cache = s.cache_read_tokens > UINT64_MAX - s.cache_creation_tokens
                                    ? UINT64_MAX
                                    : s.cache_read_tokens + s.cache_creation_tokens;
    // Errors are the requests that did not succeed. The comparison keeps the unsigned subtraction
    // from wrapping if successes should exceed requests.
    return {{tr("Errors", "错误"), std::to_string(s.requests > s.successes ? s.requests - s.successes : 0)},
            {tr("Avg Latency", "平均延迟"), format_latency(s.avg_latency_ms)},
            {tr("Cache Tokens", "缓存 Token"), format_tokens(cache)},
            {tr("Cost / Req", "单次费用"),
             s.requests == 0 ? "-" : format_cost(s.cost_usd / static_cast<double>(s.requests))}};
}

// Writes the four main figures on one line. Each piece starts where the one before ended and all
// share the limit r.right(), so on a narrow row the figures at the end are the first to be lost.
void compact_summary(Buffer& b, Rect r, const data::UsageTotals& s, const Theme& t) {
    if (r.w <= 0 || r.h <= 0) return;
    int x = r.x;
    const Style l = t.fg(t.dim), v = t.fg(t.accent, true);
    x = b.put(x, r.y, tr("Tokens ", "Token "), l, r.right());
    x = b.put(x, r.y, format_tokens(s.tokens()), v, r.right());
    x = b.put(x, r.y, "  " + tr("Req ", "请求 "), l, r.right());
    x = b.put(x, r.y, std::to_string(s.requests), v, r.right());
    x = b.put(x, r.y, "  " + tr("Cost ", "费用 "), l, r.right());
    x = b.put(x, r.y, format_cost(s.cost_usd), v, r.right());
    x = b.put(x, r.y, "  " + tr("Success ", "成功率 "), l, r.right());
    b.put(x, r.y, success_text(s.successes, s.requests), v, r.right());
}

// The line takes one row and the gauge three, and the gauge needs 20 columns. Anything smaller
// gets the line alone.
void render_compact_overview(Buffer& b, Rect r, const data::UsageTotals& s, const Theme& t) {
    if (r.h < 4 || r.w < 20) {
        compact_summary(b, r, s, t);
        return;
    }
    compact_summary(b, {r.x, r.y, r.w, 1}, s, t);
    render_cache_gauge(b, {r.x, r.y + 1, r.w, 3}, s, t);
}

// Stands in for the figures while they load; a failed load shows its error instead.
// "Loading...", or why the range has no figures: a failure, or (an empty
// failure) a range that could not be asked for and so was never read.
void render_loading(Buffer& b, Rect r, const Theme& t, const std::string* error = nullptr) {
    // Tested before the general error case, which would otherwise print "Failed to load" over a
    // blank reason. A null pointer falls through both tests and means that loading is still under
    // way.
    if (error && error->empty()) {
        draw_centered_lines(b, r, {{tr("Not loaded", "未加载"), t.fg(t.comment)}});
        return;
    }
    if (error) {
        draw_centered_lines(b, r,
                            {{tr("Failed to load usage data", "加载用量数据失败"), Style{t.warn, {}, true}},
                             {*error, t.fg(t.comment)}});
        return;
    }
    draw_centered_lines(b, r, {{tr("Loading...", "正在加载中..."), t.fg(t.comment)}});
}

// A line of Braille dots through the points, with both axes and their labels.
void line_chart(Buffer& b, Rect d, const std::vector<double>& values, const std::vector<std::string>& xlabels,
                data::TrendMetric metric, Style series, const Theme& t) {
    // `values` must not be empty, since the largest element is dereferenced below. draw_trend sees
    // to that by returning first when no bucket has a value.
    std::vector<double> ys = values;
    // A single bucket is doubled so that it gives a flat line across the plot, because lines are
    // drawn between pairs of points.
    if (ys.size() == 1) ys.push_back(ys[0]);
    // The scale goes at least up to 1, which also rules out a division by zero. A range whose
    // dearest bucket cost 0.5 is thus drawn against 1 and stays below half the height.
    const double peak = std::max(*std::max_element(ys.begin(), ys.end()), 1.0);
    // Five percent of headroom keeps the peak off the upper edge: it lies at 1 / 1.05, about 95 %
    // of the height.
    const double top = peak * 1.05;
    const std::vector<std::string> ylabels{axis_value(peak, metric), axis_value(peak / 2, metric), "0"};
    // The widest label fixes where the axis stands, so the plot narrows as the figures get longer.
    int lw = 0;
    for (const auto& l : ylabels) lw = std::max(lw, text_width(l));
    const int px = d.x + lw + 1; // plot area right of the y axis
    const int pw = d.right() - px;
    const int ph = d.h - 2; // x axis line and its labels below
    // Checked before anything is drawn, so a plot too small for a curve leaves the area empty and
    // not half an axis.
    if (pw < 4 || ph < 2) return;
    const Style axis = t.fg(t.dim), label = t.fg(t.comment);
    for (int y = d.y; y < d.y + ph; ++y) b.put(px - 1, y, "│", axis);
    b.put(px - 1, d.y + ph, "└", axis);
    for (int x = px; x < d.right(); ++x) b.put(x, d.y + ph, "─", axis);
    // The y labels are right-aligned against the axis. The peak stands on the top row, its half at
    // ph / 2 and 0 on the last plot row, one above the axis line.
    b.put(d.x + lw - text_width(ylabels[0]), d.y, ylabels[0], label);
    b.put(d.x + lw - text_width(ylabels[1]), d.y + ph / 2, ylabels[1], label);
    b.put(d.x + lw - text_width(ylabels[2]), d.y + ph - 1, ylabels[2], label);
    // x labels: first, middle (more than two buckets) and last.
    const int ly = d.y + ph + 1;
    if (!xlabels.empty()) {
        const std::string first = xlabels.front().empty() ? "-" : xlabels.front();
        const std::string last = xlabels.back().empty() ? "-" : xlabels.back();
        b.put(px, ly, first, label, d.right());
        // The middle label comes from the bucket at size / 2 and is centred in the plot, so it is
        // left out where two or fewer buckets give it no place of its own.
        if (xlabels.size() > 2 && !xlabels[xlabels.size() / 2].empty()) {
            const auto& mid = xlabels[xlabels.size() / 2];
            b.put(px + (pw - text_width(mid)) / 2, ly, mid, label, d.right());
        }
        // Drawn after the others, so the last label wins where they overlap on a narrow plot. It
        // ends at the right edge but does not start left of the axis.
        b.put(std::max(px, d.right() - text_width(last)), ly, last, label, d.right());
    }
    // Braille canvas: 2x4 dots per cell.
    const int dw = pw * 2, dh = ph * 4;
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(pw * ph), 0);
    auto plot = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= dw || y >= dh) return;
        static const std::uint8_t bits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
        // Dots are merged with OR, so several line segments can share a cell. Dot (5, 6) belongs
        // to cell column 2, row 1, and to the entry for row 2, column 1 inside that cell.
        dots[static_cast<std::size_t>((y / 4) * pw + x / 2)] |= bits[y % 4][x % 2];
    };
    const std::size_t n = ys.size();
    auto dot_of = [&](std::size_t i) {
        // Spreads the points over the full width, the first on dot 0 and the last on dw - 1. With
        // 100 dots and five points, point 1 lands on round(99 / 4) = 25.
        const int x = n <= 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(i) * (dw - 1) / (n - 1)));
        const double f = std::clamp(ys[i] / top, 0.0, 1.0);
        // Rows are counted downwards, so the fraction is turned over: a value of 0 lies on the
        // last dot row. With 20 dot rows the peak comes out at round(0.048 * 19) = 1.
        const int y = static_cast<int>(std::lround((1.0 - f) * (dh - 1)));
        return std::pair{x, y};
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        auto [x0, y0] = dot_of(i);
        auto [x1, y1] = dot_of(i + 1);
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        // Bresenham's line, with dy kept negative so that one error term serves every slope and
        // direction. From (0, 0) to (2, 1) it sets (0, 0), (1, 1) and (2, 1).
        int err = dx + dy;
        for (;;) {
            plot(x0, y0);
            // Tested after plotting, so both end points are set and a segment whose ends fall on
            // the same dot still leaves one.
            if (x0 == x1 && y0 == y1) break;
            // Both tests below use this copy, because the first one may change err before the
            // second is reached.
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    for (int cy = 0; cy < ph; ++cy)
        for (int cx = 0; cx < pw; ++cx) {
            const auto bitsv = dots[static_cast<std::size_t>(cy * pw + cx)];
            // Cells without a dot are not written, so the curve does not blank out what is already
            // in the buffer.
            if (!bitsv) continue;
            // The Braille block begins at U+2800 and the dot mask is added as the low byte.
            // Characters in that block take three bytes in UTF-8, built by hand here: mask 0x01 is
            // U+2801, written as E2 A0 81.
            const char32_t c = 0x2800 + bitsv;
            std::string s;
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
            b.put(px + cx, d.y + cy, s, series);
        }
}

void draw_usage_hints(Buffer& b, Rect in, const Theme& t) {
    draw_key_hints(b, {in.x, in.y, in.w, 1}, t,
                   {{"1", tr("Today", "今日")},
                    {"2", tr("7 days", "7天")},
                    {"3", tr("30 days", "30天")},
                    {"C", tr("custom range", "自定义区间")},
                    {"Tab", tr("switch panel", "切换面板")},
                    {"L", tr("details", "详情")},
                    {"P", tr("pricing", "模型定价")},
                    {"r", tr("refresh", "刷新")}});
}

// The range's figures, or that they are loading (or why they could not be read).
std::string usage_summary_text(const std::string& name, const data::UsageTotals& s, bool loading,
                               const std::string* failed) {
    // The failures come before `loading`, because render_usage also reports loading as true when a
    // failure left it without figures. Only past these three lines do the totals in `s` mean
    // anything.
    if (failed && failed->empty()) return name + tr(" · Not loaded", " · 未加载");
    if (failed) return name + tr(" · Load failed: ", " · 加载失败: ") + *failed;
    if (loading) return name + tr(" · Loading...", " · 正在加载中...");
    if (base::i18n::current_language() == base::i18n::Language::Chinese)
        return name + " · " + std::to_string(s.requests) + " 请求 · " + format_tokens(s.tokens()) + " tokens · " +
               format_cost(s.cost_usd) + " · 平均延迟 " + format_latency(s.avg_latency_ms);
    return name + " · " + std::to_string(s.requests) + " requests · " + format_tokens(s.tokens()) + " tokens · " +
           format_cost(s.cost_usd) + " · " + format_latency(s.avg_latency_ms) + " avg latency";
}

// The rows the cards two a row and the cache-hit gauge below them take.
constexpr int kTwoARowRows = 9;

// Whether the cards go two a row: where four would cut the labels (at 80
// columns "Co… $0.560" and "Co… $0.040") and the box holds them and the gauge.
bool two_cards_a_row(int w, int rows, const data::UsageTotals& s) {
    // Tested against all three sets, so one label that would be cut turns the whole overview to
    // two a row and the rows stay aligned with each other.
    const std::vector<std::vector<Card>> sets{primary_cards(s), token_cards(s), secondary_cards(s)};
    // Without nine rows (three sets of two rows and the gauge's three) the cards stay four a row,
    // cut labels or not, so that the gauge keeps its place.
    return rows >= kTwoARowRows && labels_cut_four_a_row(w, sets) && card_slots(w, 2).room > 0;
}

// The cards and the gauge, as many as the box holds; two cards a row where
// four would cut the labels and the box has the rows for them and the gauge.
void draw_overview_cards(Buffer& b, Rect c, int rows, const data::UsageTotals& s, const Theme& t) {
    // As rows run out below, the secondary cards go first and then the token cards. The main cards
    // and the gauge stay together down to four rows; under that, only the main cards or the
    // compact line remain.
    if (two_cards_a_row(c.w, rows, s)) {
        int y = c.y;
        for (const auto& set : {primary_cards(s), token_cards(s), secondary_cards(s)}) {
            render_card_row(b, {c.x, y, c.w, 1}, set, t, 2, 0);
            // The second half of the same set, cards 2 and 3, goes under the first half.
            render_card_row(b, {c.x, y + 1, c.w, 1}, set, t, 2, 2);
            y += 2;
        }
        render_cache_gauge(b, {c.x, y, c.w, 3}, s, t);
    } else if (rows >= 6) {
        render_card_row(b, {c.x, c.y, c.w, 1}, primary_cards(s), t);
        render_card_row(b, {c.x, c.y + 1, c.w, 1}, token_cards(s), t);
        render_card_row(b, {c.x, c.y + 2, c.w, 1}, secondary_cards(s), t);
        render_cache_gauge(b, {c.x, c.y + 3, c.w, 3}, s, t);
    } else if (rows == 5) {
        render_card_row(b, {c.x, c.y, c.w, 1}, primary_cards(s), t);
        render_card_row(b, {c.x, c.y + 1, c.w, 1}, token_cards(s), t);
        render_cache_gauge(b, {c.x, c.y + 2, c.w, 3}, s, t);
    } else if (rows == 4) {
        render_card_row(b, {c.x, c.y, c.w, 1}, primary_cards(s), t);
        render_cache_gauge(b, {c.x, c.y + 1, c.w, 3}, s, t);
    } else if (rows >= 2 && c.w > 39) render_card_row(b, {c.x, c.y, c.w, 1}, primary_cards(s), t);
    else compact_summary(b, c, s, t);
}

// The overview row: a box of cards where it is wide and high enough, else
// the compact line.
void draw_overview(Buffer& b, Rect ov, const data::UsageTotals& s, bool loading, const std::string* failed,
                   const Theme& t) {
    const int W = ov.w, H = ov.h;
    if (W <= 15 || H <= 0) return;
    const int iw = W - 2, ih = H - 2;
    // The columns inside the border less a margin cell on either side. overview_rows assumes this
    // same width of W - 4 when it decides how high the box must be.
    const int w = iw >= 3 ? iw - 2 : iw;
    if (W <= 35 || H < 4 || ih <= 0 || w < 20) {
        // `loading` stands for "no figures", so this also covers a failed range, and `failed`
        // tells render_loading which of the messages to show.
        if (loading) render_loading(b, ov, t, failed);
        else render_compact_overview(b, ov, s, t);
        return;
    }
    Rect box = frame::block(b, ov, " " + tr("Overview", "概览") + " ", t.fg(t.dim), Style{});
    Rect c{box.x + 1, box.y, w, box.h};
    if (loading) render_loading(b, c, t, failed);
    else draw_overview_cards(b, c, box.h, s, t);
}

// The overview box's rows on a page `W` cells wide with `room` rows below the
// summary: eight, or three more where the cards would go two a row and the
// trend keeps its three rows below; the gauge is never left out for them.
int overview_rows(int W, int room, const data::UsageTotals& s) {
    // Eight rows are the border and six inside, enough for three rows of cards and the gauge.
    constexpr int kRows = 8, kTrendRows = 3;
    const int grown = kTwoARowRows + 2;
    // The grown box has 9 + 2 = 11 rows. With a room of 14 the trend keeps its three and the box
    // may grow; with 13 it stays at eight.
    return room - grown >= kTrendRows && two_cards_a_row(W - 4, kTwoARowRows, s) ? grown : kRows;
}

// The trend of the chosen metric: a line chart, or block characters where
// the area is small.
void draw_trend(Buffer& b, const navigation::App& app, Rect area, const data::UsageData* u, const std::string& name,
                const std::string* failed, const Theme& t) {
    if (area.h < 3 || area.w < 4) return;
    const data::TrendMetric metric = page_part<data::UsagePageState>(app).trend_metric;
    Rect tin =
        frame::block(b, area, " " + tr("Usage Trend", "使用趋势") + " · " + name + " · " + metric_label(metric) + " ",
                     t.fg(t.dim), Style{});
    // Leaves one cell free on the left and four on the right of the frame's inside, where there is
    // width to spare.
    Rect d = tin.w >= 6 ? Rect{tin.x + 1, tin.y, tin.w - 5, tin.h} : tin;
    if (!u) {
        render_loading(b, d, t, failed);
        return;
    }
    std::vector<double> values;
    std::vector<std::string> labels;
    for (const auto& bk : u->trend) {
        values.push_back(bucket_value(bk, metric));
        labels.push_back(bk.label);
    }
    // True for an empty trend as well, so nothing below this block has to deal with zero buckets.
    if (std::all_of(values.begin(), values.end(), [](double v) { return v == 0; })) {
        // Requests with nothing of this metric (no known price, no error)
        // are usage all the same: the trend says so beside the overview.
        const bool any_request =
            std::any_of(u->trend.begin(), u->trend.end(), [](const data::TrendBucket& bk) { return bk.requests > 0; });
        if (any_request)
            draw_centered_lines(b, d,
                                {{tr("No " + metric_label(metric) + " recorded for this range",
                                     "当前范围内没有" + metric_label(metric) + "记录"),
                                  t.fg(t.comment)},
                                 {tr("Tab shows another metric", "按 Tab 查看其他指标"), t.fg(t.dim)}});
        else
            draw_centered_lines(
                b, d,
                {{tr("No usage recorded for this range", "当前范围暂无用量记录"), t.fg(t.comment)},
                 {tr("Proxy and synced session logs will appear here", "代理和已同步会话日志会显示在这里"),
                  t.fg(t.dim)}});
        return;
    }
    const int w = d.w;
    // The most buckets to draw, fewer than the area's width so that labels and axis have room: 48
    // at w = 60 and 36 at w = 40, but at least 6 on narrow areas.
    const std::size_t n = static_cast<std::size_t>(w > 43 ? w - 12 : std::max(6, w < 4 ? 0 : w - 4));
    if (values.size() > n) {
        // The front is dropped and the end of the trend kept. Values and labels are cut by the
        // same count, because line_chart pairs them by position.
        values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(n));
        labels.erase(labels.begin(), labels.end() - static_cast<std::ptrdiff_t>(n));
    }
    Color c = metric == data::TrendMetric::Cost     ? t.accent
              : metric == data::TrendMetric::Tokens ? t.ok
              : metric == data::TrendMetric::Errors ? t.err
                                                    : t.terminal_white;
    const Style series = t.fg(c, true);
    // Too narrow or too low for axes and labels, so the buckets are shown as bare blocks without a
    // scale.
    if (w < 44 || d.h < 7) {
        // One block character per bucket, wrapped.
        const std::string text = sparkline_text(values);
        int x = d.x, y = d.y;
        // Advances three bytes a step, so every character from sparkline_text has to be three
        // bytes long in UTF-8. Blocks that do not fit the height are dropped.
        for (std::size_t i = 0; i < text.size() && y < d.bottom(); i += 3) {
            b.put(x, y, text.substr(i, 3), series);
            if (++x >= d.right()) {
                x = d.x;
                ++y;
            }
        }
        return;
    }
    line_chart(b, d, values, labels, metric, series, t);
}

} // namespace

void render_usage(Buffer& b, const navigation::App& app, const data::UiData& data, Rect r, const Theme& t) {
    Rect in = page_block(b, r, tr("Usage Statistics", "使用统计"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus) draw_usage_hints(b, in, t);
    // A custom range that could not be asked for (no worker) shows no
    // figures, not zeros: it says it was never loaded.
    const std::string* failed = load_error(app);
    // An empty failure hides any figures usage_of might give. For a failure with text usage_of is
    // still asked.
    const data::UsageData* u = failed && failed->empty() ? nullptr : usage_of(app, data);
    const bool loading = u == nullptr;
    // Where there are figures they win over the error, so a failed refresh does not replace what
    // can still be shown.
    if (!loading) failed = nullptr;
    // Gives `s` something to refer to while there are no figures, so the layout below can be
    // worked out without testing for null each time.
    static const data::UsageTotals zero;
    const data::UsageTotals& s = u ? u->totals : zero;
    const std::string name = range_name(app);
    // The summary box grows by the rows its text needs on a narrow screen;
    // the overview and the trend start below it.
    const int top = 1 + (in.h >= 4 ? draw_summary_box(b, {in.x, in.y + 1, in.w, in.h - 1}, t,
                                                      usage_summary_text(name, s, loading, failed))
                                   : 3);
    // A short page gives the overview all that is left and the trend nothing. The lower bound of 0
    // matters where the summary box already reached past the page and in.h - top is negative.
    const int overview_h = std::clamp(in.h - top, 0, overview_rows(in.w, in.h - top, s));
    draw_overview(b, {in.x, in.y + top, in.w, overview_h}, s, loading, failed, t);
    draw_trend(b, app, {in.x, in.y + top + overview_h, in.w, in.h - top - overview_h}, u, name, failed, t);
}

namespace {

// A name that is missing or made only of spaces and tabs gives way to the id, so the cell is not
// blank. A usable name is returned as stored, with its outer spaces.
std::string provider_shown(const std::optional<std::string>& name, const std::string& id) {
    if (name) {
        auto b = name->find_first_not_of(" \t");
        if (b != std::string::npos) return *name;
    }
    return id;
}

// Counts each token once. For "codex" and "gemini" rows the cache reads are taken out of the input
// first and then added as their own part: input 1000, cache read 800 and output 50 give 200 + 50 +
// 800 = 1050. The difference stops at 0 and the sum at UINT64_MAX.
std::uint64_t row_tokens(const database::readers::RequestLogRow& r) {
    std::uint64_t input = r.input_tokens;
    if (r.app_type == "codex" || r.app_type == "gemini")
        input = input > r.cache_read_tokens ? input - r.cache_read_tokens : 0;
    std::uint64_t sum = input;
    for (auto v : {r.output_tokens, r.cache_read_tokens, r.cache_creation_tokens})
        sum = sum > UINT64_MAX - v ? UINT64_MAX : sum + v;
    return sum;
}

// The counts read "N rows" whatever N, as the log's own summary does.
std::string details_summary(int tab, const std::string& name, const data::UsageData* u) {
    const bool zh = base::i18n::current_language() == base::i18n::Language::Chinese;
    if (tab == 0)
        return name + (zh ? " · 模型统计 · " : " · model stats · ") +
               counted(u ? u->models.size() : 0, "rows", "rows", " 条");
    if (tab == 1)
        return name + (zh ? " · Provider 统计 · " : " · provider stats · ") +
               counted(u ? u->providers.size() : 0, "rows", "rows", " 条");
    // The log tab names no range. It sets the number of rows held in `recent` against the range's
    // full row count, since the list may hold only the latest of them.
    return zh ? "请求日志 · 显示最近 " + std::to_string(u ? u->recent.size() : 0) + " 条 · 共 " +
                    std::to_string(u ? u->row_count : 0) + " 条"
              : "request logs · latest " + std::to_string(u ? u->recent.size() : 0) + " rows shown · " +
                    std::to_string(u ? u->row_count : 0) + " total rows";
}

// The latest request logs, the failed ones coloured by their status.
void draw_request_logs(Buffer& b, const navigation::App& app, Rect area, const data::UsageData* u, const Theme& t) {
    // Needs a non-null `u` with at least one recent row, because the selection is clamped to
    // size() - 1. render_details returns before this call when the open section is empty.
    Table table;
    const int aw = area.w - (t.no_color ? 2 : 0);
    const bool wide = area.w > 95;
    if (wide) {
        table.header = {tr("Time", "时间"),    tr("Provider", "供应商"), tr("Model", "模型"),  tr("Status", "状态"),
                        tr("Tokens", "Token"), tr("Cost", "费用"),       tr("Latency", "延迟")};
        table.widths = {17, aw * 20 / 100, aw * 27 / 100, 8, 10, 10, 9};
    } else {
        table.header = {tr("Time", "时间"), tr("Model", "模型"), tr("Status", "状态"), tr("Cost", "费用")};
        // The model gives way first: the cost is read whole.
        table.widths = {17, std::max(8, aw - 17 - 8 - 10 - 3), 8, 10};
    }
    for (const auto& row : u->recent) {
        if (wide)
            table.rows.push_back({format_local_time(row.created_at), provider_shown(row.provider_name, row.provider_id),
                                  row.model, status_text(row.status_code), format_tokens(row_tokens(row)),
                                  format_cost(row.cost_usd), std::to_string(row.latency_ms) + "ms"});
        else
            table.rows.push_back({format_local_time(row.created_at), row.model, status_text(row.status_code),
                                  format_cost(row.cost_usd)});
    }
    const std::size_t log_selected = std::min(page_part<data::UsagePageState>(app).log_index, u->recent.size() - 1);
    table.selected = log_selected;
    draw_table(b, area, t, table);
    // Status colours over the shown rows.
    const int room = area.h - 1;
    const int sel = static_cast<int>(log_selected);
    // Works out again which row draw_table put at the top, with the selection on the last line
    // once the list scrolls. With room for 10 and row 12 selected the first row is 3. If the table
    // scrolled in another way, the colours would land on the wrong rows.
    const int first = sel >= room ? sel - room + 1 : 0;
    for (int i = first; i < static_cast<int>(u->recent.size()) && i - first < room; ++i) {
        // The selected row keeps the selection's own style.
        if (i == sel) continue;
        const auto code = u->recent[static_cast<std::size_t>(i)].status_code;
        if (code >= 200 && code < 300) continue;
        // Codes from 500 up take the error colour and every other code outside 2xx the warning
        // colour, 404 and 0 alike.
        Style s = t.fg(code >= 500 ? t.err : t.warn);
        // Recolours cells that are already written, so it must come after draw_table. The extra 1
        // skips the header row.
        b.set_style({area.x, area.y + 1 + (i - first), area.w, 1}, s);
    }
}

} // namespace

void render_details(Buffer& b, const navigation::App& app, const data::UiData& data, Rect r, const Theme& t) {
    Rect in = page_block(b, r, tr("Usage Details", "用量详情"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t,
                       {{"Tab", tr("switch panel", "切换面板")},
                        {"↑↓/Pg", tr("select", "选择")},
                        {"Enter", tr("details", "详情")},
                        {"r", tr("refresh", "刷新")},
                        {"Esc", tr("close", "关闭")}});
    // The stored panel number is capped at the last tab, as it is used to index `tabs`.
    const int tab = std::min(page_part<data::UsagePageState>(app).panel, 2);
    const std::string tabs[] = {tr("Model Stats", "模型统计"), tr("Provider Stats", "Provider 统计"),
                                tr("Request Logs", "请求日志")};
    if (in.h >= 2) {
        int x = in.x;
        for (int i = 0; i < 3; ++i) {
            x = b.put(x, in.y + 1, " " + tabs[i] + " ", i == tab ? t.selected() : t.fg(t.dim), in.right());
            x = b.put(x, in.y + 1, " ", Style{}, in.right());
        }
    }
    const data::UsageData* u = usage_of(app, data);
    const std::string name = range_name(app);
    // Two rows for the hints and the tabs, then the summary box. With under five rows the fixed 3
    // pushes the table box off the page and the function ends at the height check.
    const int top =
        2 + (in.h >= 5 ? draw_summary_box(b, {in.x, in.y + 2, in.w, in.h - 2}, t, details_summary(tab, name, u)) : 3);
    Rect box{in.x, in.y + top, in.w, in.h - top};
    if (box.h < 3) return;
    Rect tin = frame::block(b, box, " " + tabs[tab] + " ", t.fg(t.accent), Style{});
    Rect area = tin.w >= 2 ? Rect{tin.x + 1, tin.y, tin.w - 1, tin.h} : tin;
    // From here on `u` is dereferenced and size() - 1 taken, so section_len has to be 0 whenever
    // there are no figures or the open tab's list is empty.
    if (section_len(app, data) == 0) {
        draw_centered_lines(
            b, area,
            {{u ? tr("No data for the selected range", "当前范围暂无数据") : tr("Loading...", "正在加载中..."),
              t.fg(t.comment)}});
        return;
    }
    Table table;
    const int aw = area.w - (t.no_color ? 2 : 0);
    if (tab < 2) {
        table.header = {tab == 0 ? tr("Model", "模型") : tr("Provider", "供应商"),
                        tr("Req", "请求"),
                        tr("Success", "成功"),
                        tr("Tokens", "Token"),
                        tr("Cost", "费用"),
                        tr("Avg", "平均")};
        // The first column takes what the five figures and five gaps leave, at least 16 cells: at
        // aw = 80 it gets 80 - 35 - 5 = 40.
        table.widths = {std::max(16, aw - (5 + 7 + 8 + 8 + 7) - 5), 5, 7, 8, 8, 7};
        // Models and providers share one row type, so one loop serves both tabs. Only the first
        // cell differs: a model shows its key, a provider its name with the key as fallback.
        const auto& rows = tab == 0 ? u->models : u->providers;
        for (const auto& g : rows)
            table.rows.push_back({tab == 0 ? g.key : provider_shown(g.name, g.key), std::to_string(g.requests),
                                  format_success_rate(g.successes, g.requests), format_tokens(g.tokens),
                                  format_cost(g.cost_usd), format_latency(g.avg_latency_ms)});
        table.selected = std::min(page_part<data::UsagePageState>(app).summary_index, rows.size() - 1);
        draw_table(b, area, t, table);
        return;
    }
    draw_request_logs(b, app, area, u, t);
}

namespace {

// Finds the route's request among the recent rows of the range on show. Null means that the
// figures are absent or the row is no longer among them. The pointer leads into `data`, so it must
// not be kept past a reload.
const database::readers::RequestLogRow* log_of(const navigation::App& app, const data::UiData& data) {
    const data::UsageData* u = usage_of(app, data);
    if (u)
        for (const auto& x : u->recent)
            if (x.request_id == app.route.id) return &x;
    return nullptr;
}

// The detail's rows at `width` cells: each field's label padded to 14
// characters (not display columns) and its value, which wraps at spaces
// under the value column so that a long error reads whole.
std::vector<std::pair<std::string, std::string>> log_detail_rows(const database::readers::RequestLogRow& row,
                                                                 int width) {
    auto opt = [](const std::optional<std::string>& v, const char* none = "-") { return v ? *v : std::string(none); };
    const std::vector<std::pair<std::string, std::string>> fields{
        {tr("Request", "请求"), row.request_id},
        {tr("Time", "时间"), format_local_time(row.created_at)},
        {tr("App", "应用"), row.app_type},
        {tr("Provider", "供应商"), provider_shown(row.provider_name, row.provider_id)},
        {tr("Provider Type", "供应商类型"), opt(row.provider_type)},
        {tr("Model", "模型"), row.model},
        {tr("Request Model", "请求模型"), opt(row.request_model)},
        {tr("Status", "状态"), status_text(row.status_code)},
        {tr("Tokens", "Token"), std::to_string(row_tokens(row))},
        {tr("Input", "输入"), std::to_string(row.input_tokens)},
        {tr("Output", "输出"), std::to_string(row.output_tokens)},
        {tr("Cache Read", "缓存读取"), std::to_string(row.cache_read_tokens)},
        {tr("Cache Create", "缓存创建"), std::to_string(row.cache_creation_tokens)},
        {tr("Cost", "费用"), format_cost(row.cost_usd)},
        {tr("Latency", "延迟"), std::to_string(row.latency_ms) + "ms"},
        {tr("First Token", "首字"), format_latency(row.first_token_ms)},
        {tr("Duration", "耗时"), format_latency(row.duration_ms)},
        {tr("Streaming", "流式"), row.is_streaming ? tr("yes", "是") : tr("no", "否")},
        {tr("Session", "会话"), opt(row.session_id)},
        {tr("Source", "来源"), opt(row.data_source, "proxy")},
        {tr("Error", "错误"), opt(row.error_message)}};
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [label, value] : fields) {
        std::string padded = label;
        std::size_t chars = 0;
        for (unsigned char c : label)
            if ((c & 0xC0) != 0x80) ++chars;
        if (chars < 14) padded.append(14 - chars, ' ');
        // Measured in display columns, unlike the padding. At a width of 60 "Cost" is padded to 14
        // columns and leaves 45, while "费用" is padded to 16, as its two characters are double
        // width, and leaves 43.
        const int value_w = width - text_width(padded) - 1;
        std::vector<std::string> pieces;
        for (const auto& line : split_lines(value)) {
            // Below eight columns wrapping would only give scraps, so the line is left whole.
            auto wrapped = value_w >= 8 ? wrap_words(line, value_w) : std::vector<std::string>{line};
            pieces.insert(pieces.end(), wrapped.begin(), wrapped.end());
        }
        // An empty value still needs one piece, or its label would vanish from the page.
        if (pieces.empty()) pieces.emplace_back();
        // Only the first piece carries the label. The others get blanks of the same display width,
        // so they line up under the value.
        for (std::size_t i = 0; i < pieces.size(); ++i)
            rows.emplace_back(i == 0 ? padded : std::string(text_width(padded), ' '), pieces[i]);
    }
    return rows;
}

// The rows' area inside the page of `r`: under the hint row, a cell in.
Rect log_detail_area(Rect in) {
    // Used for drawing and for the scroll limit alike. The width decides how values wrap and so
    // how many rows there are, which is why both have to take it from here.
    Rect rest{in.x, in.y + 1, in.w, in.h - 1};
    if (rest.w >= 2) {
        rest.x += 1;
        rest.w -= 1;
    }
    return rest;
}

} // namespace

// The furthest first row that still fills the page, worked out without drawing: 30 rows with 20
// visible give 10. It is 0 when everything fits, when the log is gone or when there is no space.
std::size_t log_detail_last_top(const navigation::App& app, const data::UiData& data) {
    const auto* row = log_of(app, data);
    if (!row) return 0;
    const auto [w, h] = frame::content_size(app);
    // The page's block takes a cell on each side.
    const Rect rows = log_detail_area({1, 1, w - 2, h - 2});
    if (rows.w <= 0 || rows.h <= 0) return 0;
    // Builds the rows just as render_log_detail does, because wrapping makes their number depend
    // on the width as well as on the log.
    const std::size_t n = log_detail_rows(*row, rows.w).size();
    const auto shown = static_cast<std::size_t>(rows.h);
    return n > shown ? n - shown : 0;
}

void render_log_detail(Buffer& b, const navigation::App& app, const data::UiData& data, Rect r, const Theme& t) {
    Rect in = page_block(b, r, tr("Usage Log Detail", "用量日志详情"), app.content_focus, t);
    if (in.h <= 0) return;
    const Rect rest = log_detail_area(in);
    const auto* row = log_of(app, data);
    const auto rows = row ? log_detail_rows(*row, rest.w) : std::vector<std::pair<std::string, std::string>>{};
    const bool scrolls = rest.h > 0 && rows.size() > static_cast<std::size_t>(rest.h);
    if (app.content_focus) {
        std::vector<Hint> hints;
        // The scroll keys are offered only when there is something to scroll to.
        if (scrolls) hints.emplace_back("↑↓/Pg", tr("scroll", "滚动"));
        hints.emplace_back("r", tr("refresh", "刷新"));
        hints.emplace_back("Esc", tr("close", "关闭"));
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints);
    }
    if (!row) {
        draw_centered_lines(
            b, {in.x, in.y + 1, in.w, in.h - 1},
            {{tr("This log is no longer in the recent cache", "这条日志已不在最近缓存中"), t.fg(t.comment)}});
        return;
    }
    if (rest.h <= 0) return;
    const std::size_t last_top = scrolls ? rows.size() - static_cast<std::size_t>(rest.h) : 0;
    // The stored position is limited again on drawing, since a wider or higher window may leave
    // fewer rows to scroll than when it was set.
    const std::size_t top = std::min(page_part<data::UsagePageState>(app).log_detail_top, last_top);
    int y = rest.y;
    for (std::size_t i = top; i < rows.size() && y < rest.bottom(); ++i, ++y) {
        // The label, the blank and the value follow each other on one line, so the value starts
        // after the label's real width, whichever language it is in.
        int x = b.put(rest.x, y, rows[i].first, t.fg(t.dim), rest.right());
        x = b.put(x, y, " ", Style{}, rest.right());
        b.put(x, y, rows[i].second, t.fg(t.terminal_white), rest.right());
    }
}

} // namespace brindle::cli::tui::pages::usage
