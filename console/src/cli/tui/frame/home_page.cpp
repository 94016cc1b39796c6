/*
 * Draws the home page: boxes for the connection, WebDAV sync and local tools on top, and below
 * them a proxy dashboard or a banner over a hint line. `render_main_page` splits the area first,
 * then gathers the provider and quota values, because the height of the connection box depends on
 * whether there is a quota line. Text with mixed styles travels as a SpanLine, built by the value
 * helpers and put on screen by `put_spans`. The quota, elapsed time, count and wave helpers
 * outside the unnamed namespaces take their data as arguments and touch no buffer. Nothing here
 * changes the application data.
 */
#include "cli/tui/frame/home_page.h"

#include <algorithm>
#include <chrono>

#include "cli/commands/provider_quota.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/pages_shared.h"
#include "json/codec.h"
#include "services/subscription/format.h"
#include "text/text.h"

namespace brindle::cli::tui::frame {

using terminal::Buffer, terminal::Color, terminal::grapheme_clusters, terminal::Rect, terminal::Style,
    terminal::text_width, terminal::truncate_to_width;

using base::i18n::tr;

namespace {

using text::trimmed;

// With colours off both colours are dropped and just the bold flag survives, so emphasis still
// shows there.
Style colour(const Theme& t, Color c, bool bold = false) {
    return t.no_color ? Style{{}, {}, bold} : fg(c, bold);
}

// Display-width truncation ending in "…".
std::string cut(std::string_view text, int width) {
    if (width <= 0) return {};
    if (text_width(text) <= width) return std::string(text);
    // One cell is kept for the "…", so "abcdef" cut to 4 gives "abc…".
    return truncate_to_width(text, width - 1) + "…";
}

// Shows a single unit, rounded down: 5,400,000 ms is 5400 s and gives "1h ago".
std::string elapsed_short(std::int64_t ms) {
    const std::int64_t s = std::max<std::int64_t>(0, ms / 1000);
    std::string n;
    // Under a minute (a clock a little ahead too) it is at least one second.
    if (s < 60) n = std::to_string(std::max<std::int64_t>(1, s)) + "s";
    else if (s < 3600) n = std::to_string(s / 60) + "m";
    else if (s < 86400) n = std::to_string(s / 3600) + "h";
    else n = std::to_string(s / 86400) + "d";
    return tr(n + " ago", n + "前");
}

// Describes whichever of remaining, total and used are present. The tests run from the fullest
// combination to single figures, so a broader one must stay ahead of those it contains. With none
// of the three it returns nullopt, and the callers then print "ok" instead.
std::optional<std::string> usage_summary(const core::UsageData& d) {
    using services::subscription::format_quota_number;
    const std::string unit = d.unit.value_or("");
    std::string s;
    if (d.remaining && d.total && d.used)
        s = format_quota_number(*d.remaining) + " / " + format_quota_number(*d.total) + " " + unit + " left, " +
            format_quota_number(*d.used) + " used";
    else if (d.remaining && d.total)
        s = format_quota_number(*d.remaining) + " / " + format_quota_number(*d.total) + " " + unit + " left";
    else if (d.remaining) s = format_quota_number(*d.remaining) + " " + unit;
    else if (d.total && d.used)
        s = format_quota_number(*d.used) + " / " + format_quota_number(*d.total) + " " + unit + " used";
    else if (d.total) s = "total " + format_quota_number(*d.total) + " " + unit;
    else if (d.used) s = "used " + format_quota_number(*d.used) + " " + unit;
    else return std::nullopt;
    // When there is no unit, the forms that end with it would leave a trailing space.
    return trimmed(s);
}

std::string window_label(const std::string& name) {
    return commands::provider_quota::tier_label(name);
}

// Clamps to 0..100 and rounds half up, so 69.6 reads "70%". Callers choose the colour from the
// unrounded figure, so that same value is still coloured as below 70.
std::string percent(double v) {
    v = std::clamp(v, 0.0, 100.0);
    return std::to_string(static_cast<int>(v + 0.5)) + "%";
}

// Leaves one blank column at the left, unless the area is too narrow to spare it.
Rect centre_area(Rect r) {
    return r.w >= 2 ? Rect{r.x + 1, r.y, r.w - 1, r.h} : r;
}

// A bordered box whose title is drawn unstyled with a space on each side.
Rect titled_box(Buffer& b, Rect r, const std::string& title, Style border) {
    // A box too small for its border yields an empty inner area, so the height checks of the
    // callers skip their rows.
    if (r.w < 2 || r.h < 2) return {r.x, r.y, 0, 0};
    Rect in = block(b, r, "", border);
    // The title goes over the top border after `block` has drawn it, between the two corners.
    // Passing it to `block` would not leave it unstyled.
    if (!title.empty()) b.put(r.x + 1, r.y, title, Style{}, r.right() - 1);
    return in;
}

// Prints " label: value" with the label padded to `width` cells, so that the values of a box line
// up. The value starts 1 + width + 2 cells in, which is 17 for the width of 14 used on this page;
// `render_main_page` subtracts that 17 when it computes the room for values.
void detail_row(Buffer& b, const Theme& t, int x, int y, int max_x, const std::string& label, int width,
                const SpanLine& value) {
    std::string l = label;
    // A colon of either form at the end of the label is removed first, since the line adds its
    // own: "Provider:" and "API URL" come out alike.
    for (std::string_view suffix : {std::string_view(":"), std::string_view("：")})
        if (l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
            l.erase(l.size() - suffix.size());
    // Padding is counted in display cells, not bytes, because Chinese characters take two cells. A
    // label wider than the column gets no padding and pushes its value to the right.
    const int pad = std::max(0, width - text_width(l));
    SpanLine line{{" ", {}}, {l + std::string(static_cast<std::size_t>(pad), ' '), colour(t, t.dim, true)}, {": ", {}}};
    line.insert(line.end(), value.begin(), value.end());
    put_spans(b, x, y, line, max_x);
}

// The program's name in large letters.
const std::vector<std::string>& banner() {
    static const std::vector<std::string> lines = {
        R"( ____    _____    ___   _   _   ____    _       _____ )",
        R"(|  _ \  |  __ \  |_ _| | \ | | |  _ \  | |     |  ___|)",
        R"(| |_) | | |__) |  | |  |  \| | | | | | | |     | |_   )",
        R"(|  _ <  |  _  /   | |  | . ` | | | | | | |     |  _|  )",
        R"(| |_) | | | \ \   | |  | |\  | | |_| | | |___  | |___ )",
        R"(|____/  |_|  \_\ |___| |_| \_| |____/  |_____| |_____|)",
    };
    return lines;
}

// Appends one "label: value" pair to the styled line and the same text to `plain`. The two must
// stay in step, because `draw_dashboard` measures `plain` to decide how many rows the metrics get.
void push_metric(SpanLine& line, std::string& plain, Style label_style, const std::string& label,
                 const std::string& value, Style value_style) {
    if (!line.empty()) {
        line.push_back({"  ", {}});
        plain += "  ";
    }
    line.push_back({label + ": ", label_style});
    line.push_back({value, value_style});
    plain += label + ": " + value;
}

// Spans wrapped over the rows of `r` at spaces, as a paragraph is: a word
// goes whole to the next row (the spaces before it dropped there), and only
// a word wider than a row is broken at the edge.
void wrapped_spans(Buffer& b, Rect r, const SpanLine& line) {
    // A run of spaces and the text after it. The spaces are kept apart so that they can be dropped
    // when the text moves to a new row.
    struct Word {
        std::string spaces, text;
        Style style;
    };
    std::vector<Word> words;
    for (const auto& span : line) {
        std::string_view rest = span.text;
        while (!rest.empty()) {
            // Both searches may find nothing and are then capped at the end of the span. Each pass
            // consumes at least one character, so the loop ends: "ab  cd" gives "ab" without
            // spaces, then "cd" with two. Trailing spaces become a word with empty text.
            const std::size_t text_at = std::min(rest.find_first_not_of(' '), rest.size());
            const std::size_t end = std::min(rest.find(' ', text_at), rest.size());
            words.push_back(
                {std::string(rest.substr(0, text_at)), std::string(rest.substr(text_at, end - text_at)), span.style});
            rest.remove_prefix(end);
        }
    }
    int x = r.x, y = r.y;
    for (const auto& word : words) {
        if (y >= r.bottom()) return;
        const int need = text_width(word.spaces) + text_width(word.text);
        // The check on x keeps a word that already starts a row from being moved again, which
        // would leave an empty row above a word wider than the area.
        if (x > r.x && x + need > r.right()) {
            x = r.x;
            if (++y >= r.bottom()) return;
        } else x = b.put(x, y, word.spaces, word.style, r.right());
        // Goes cluster by cluster, so that a long word breaks between whole visible characters and
        // a wide one never straddles the edge.
        for (const auto& cluster : grapheme_clusters(word.text)) {
            const int cw = text_width(cluster);
            if (x + cw > r.right()) {
                x = r.x;
                if (++y >= r.bottom()) return;
            }
            x = b.put(x, y, cluster, word.style, r.right());
        }
    }
}

// Draws the proxy box: token counts in the title, then the wrapped metrics, then the two waves.
// The title is written over the finished border, and the row arithmetic below shares the inner
// height between metrics and waves.
void draw_dashboard(Buffer& b, const navigation::App& app, const data::UiData& data, const Theme& t, Rect r) {
    const auto& p = data.proxy;
    Rect in = block(b, r, "", colour(t, t.accent));
    if (r.w >= 2) {
        SpanLine title{{" " + tr("Proxy Dashboard", "代理仪表盘") + "   ", {}}};
        // With no tokens in either direction the counts are muted instead of coloured.
        const bool idle = p.output_tokens == 0 && p.input_tokens == 0;
        title.push_back(
            {"▲ " + compact_count(p.output_tokens), idle ? colour(t, t.surface) : colour(t, t.accent, true)});
        title.push_back({" / ", colour(t, t.dim)});
        title.push_back({"▼ " + compact_count(p.input_tokens), idle ? colour(t, t.surface) : colour(t, t.info, true)});
        title.push_back({" ", {}});
        put_spans(b, r.x + 1, r.y, title, r.right() - 1);
    }
    if (in.w <= 0 || in.h <= 0) return;
    SpanLine metrics;
    std::string plain;
    const Style label = colour(t, t.dim, true);
    // A running proxy may listen elsewhere than configured (a port given for
    // one run): show where it really listens.
    const std::string listen = p.running && !p.address.empty() ? p.address + ":" + std::to_string(p.port)
                                                               : p.listen_address + ":" + std::to_string(p.listen_port);
    push_metric(metrics, plain, label, tr("Listen", "监听"), listen, colour(t, t.info));
    push_metric(metrics, plain, label, tr("Uptime", "运行时长"),
                p.running ? uptime_text(p.uptime_seconds) : tr("--", "未运行"), colour(t, t.info));
    if (p.failover) {
        // Counts the providers in the failover queue; an empty queue is left out of the text
        // instead of being shown as 0.
        std::size_t q = 0;
        for (const auto& row : data.providers)
            if (row.provider.in_failover_queue) ++q;
        std::string v = tr("enabled", "开启");
        if (q > 0) v += " · " + tr("Queue", "队列") + " " + std::to_string(q);
        push_metric(metrics, plain, label, tr("Automatic failover", "自动故障转移"), v, colour(t, t.ok));
    }
    if (p.last_error)
        push_metric(metrics, plain, label, tr("Last proxy error", "最近一次代理错误"), *p.last_error,
                    colour(t, t.warn));
    const int h = in.h, w = in.w;
    // Rounds up: 100 cells of text at a width of 40 need (100 + 39) / 40 = 3 rows. The estimate
    // ignores cells lost when a word wraps, so `wrapped_spans` may still run out of rows and stop
    // early.
    const int needed = w == 0 ? 1 : (std::max(text_width(plain), 1) + w - 1) / w;
    // A dashboard kept small on a short screen gives the metrics a second
    // row before the wave, so that a metric is not lost in the middle.
    const int max_rows = h >= 3 ? std::min(std::max(h - 2, std::min(needed, h - 1)), 4) : 1;
    // For example, an inner height of 10 allows up to 4 metric rows. A height of 4 with 3 rows
    // needed gives all 3 to the metrics and leaves a single row for the wave.
    const int rows = std::min(max_rows, needed);
    // At least 2, so that each direction has a row to compute even when less space is left. `v`
    // below limits what is really drawn, and with one row free the upper wave takes it.
    const int wave_h = std::max(std::max(h - rows, 0), 2);
    wrapped_spans(b, {in.x, in.y, in.w, std::min(rows, in.h)}, metrics);
    const int wave_y = in.y + rows;
    const int avail = std::max(0, in.bottom() - wave_y);
    const int v = std::min(wave_h, avail);
    if (v <= 0) return;
    const int width = std::max(0, in.w - 1);
    // An odd height gives the extra row to the lower wave: 5 splits into 2 and 3.
    const int up_rows = wave_h / 2, down_rows = std::max(wave_h - wave_h / 2, 1);
    auto up = wave_lines(width, up_rows, page_part<data::HomeState>(app).wave_up, false);
    auto down = wave_lines(width, down_rows, page_part<data::HomeState>(app).wave_down, true);
    int y = wave_y;
    for (const auto& l : up)
        if (y < wave_y + v) b.put(in.x, y++, l, colour(t, t.accent), in.right());
    for (const auto& l : down)
        if (y < wave_y + v) b.put(in.x, y++, l, colour(t, t.info), in.right());
}

} // namespace

// Draws the spans one after another and returns the column after the last one, so that a caller
// can go on from there.
int put_spans(Buffer& b, int x, int y, const SpanLine& line, int max_x) {
    for (const auto& s : line) x = b.put(x, y, s.text, s.style, max_x);
    return x;
}

int put_spans_fit(Buffer& b, int x, int y, const SpanLine& line, int max_x) {
    int w = 0;
    for (const auto& s : line) w += text_width(s.text);
    // A line that fits is drawn as it is. So is one with fewer than two cells available, where a
    // "…" would leave no room for text.
    if (x + w <= max_x || max_x - x < 2) return put_spans(b, x, y, line, max_x);
    // Stops one cell early and puts "…" where the text ended, in the style of the last span.
    const int end = put_spans(b, x, y, line, max_x - 1);
    return b.put(end, y, "…", line.empty() ? Style{} : line.back().style, max_x);
}

// The spelled-out form of the age, in one unit rounded down: 90,000 ms is "1 minute ago". A time
// in the future counts as zero, and anything below a second reads as one second.
std::string elapsed_long(std::int64_t ms) {
    ms = std::max<std::int64_t>(0, ms);
    auto n = [](std::int64_t v, const char* one, const char* many, const char* zh) {
        // English has a fixed phrase for one and a plural for the rest, while the Chinese text
        // takes the number in both cases.
        return tr(v == 1 ? std::string(one) : std::to_string(v) + many, std::to_string(v) + zh);
    };
    if (ms < 60'000) return n(std::max<std::int64_t>(1, ms / 1000), "1 second ago", " seconds ago", " 秒前");
    if (ms < 3'600'000) return n(ms / 60'000, "1 minute ago", " minutes ago", " 分钟前");
    if (ms < 86'400'000) return n(ms / 3'600'000, "1 hour ago", " hours ago", " 小时前");
    return n(ms / 86'400'000, "1 day ago", " days ago", " 天前");
}

namespace {

// Shows minutes, then hours and minutes, then days and hours. The day form starts at 25 hours, not
// 24: 88,200 s reads "24h30m" and 90,000 s reads "1d1h". Under a minute it gives "0m".
std::string remaining_text(std::int64_t seconds) {
    const std::int64_t m = seconds / 60, h = seconds / 3600, d = seconds / 86400;
    if (seconds < 3600) return std::to_string(m) + "m";
    if (seconds < 25 * 3600) return std::to_string(h) + "h" + std::to_string(m % 60) + "m";
    return std::to_string(d) + "d" + std::to_string(h % 24) + "h";
}

} // namespace

namespace {

// The lines of a subscription's quota: its state, then each window's use
// and reset, then any extra usage.
std::vector<std::pair<std::string, SpanLine>>
subscription_quota_lines(const services::subscription::SubscriptionQuota& q, const Theme& t, std::int64_t now_ms) {
    namespace sub = services::subscription;
    const std::string label = tr("Quota", "额度");
    const Style surface = colour(t, t.surface), muted = colour(t, t.dim), info = colour(t, t.info);
    using Lines = std::vector<std::pair<std::string, SpanLine>>;
    auto age = [&](std::optional<std::int64_t> at) -> std::optional<std::string> {
        if (!at) return std::nullopt;
        return elapsed_long(now_ms - *at);
    };
    const std::string why = q.error.value_or(q.credential_message.value_or(""));
    // A missing or unreadable credential is reported before `success` is looked at. An expired one
    // is not handled here: it matters just when the query failed, so a successful result still
    // shows its windows.
    switch (q.credential_status) {
        case sub::CredentialStatus::NotFound: return Lines{{label, {{tr("not available", "不可用"), surface}}}};
        case sub::CredentialStatus::ParseError:
            return Lines{
                {label, {{tr("credential parse failed", "凭据解析失败"), colour(t, t.warn)}, {"  ", {}}, {why, {}}}}};
        default: break;
    }
    if (!q.success) {
        if (q.credential_status == sub::CredentialStatus::Expired)
            return Lines{{label, {{tr("login expired", "登录过期"), colour(t, t.warn)}, {"  ", {}}, {why, {}}}}};
        // Here the credential message comes before the error, the reverse of the order used for
        // `why`.
        return Lines{{label,
                      {{tr("query failed", "查询失败"), colour(t, t.err)},
                       {"  ", {}},
                       {q.credential_message.value_or(q.error.value_or("")), {}}}}};
    }
    Lines out;
    out.emplace_back(label, SpanLine{{tr("ok", "已获取"), colour(t, t.ok)},
                                     {"  ", {}},
                                     {tr("checked", "更新于"), muted},
                                     {" ", {}},
                                     {age(q.queried_at).value_or("N/A"), info}});
    for (const auto& tier : q.tiers) {
        const double u = tier.utilization;
        // Red from 90 percent, the warning colour from 70, and the normal colour below that.
        SpanLine l{{percent(u), colour(t, u >= 90 ? t.err : u >= 70 ? t.warn : t.ok)}};
        if (tier.resets_at)
            if (auto at = json::parse_rfc3339(*tier.resets_at)) {
                const std::int64_t at_ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(at->time.time_since_epoch()).count();
                // A reset time that is absent, cannot be parsed or has already passed adds
                // nothing, and the window then shows its percentage alone.
                if (at_ms > now_ms) {
                    const std::string left = remaining_text((at_ms - now_ms) / 1000);
                    l.insert(l.end(), {{"  ", {}}, {tr("resets in " + left, left + " 后重置"), muted}});
                }
            }
        out.emplace_back(window_label(tier.name), l);
    }
    if (q.extra_usage && q.extra_usage->is_enabled) {
        const auto& x = *q.extra_usage;
        // Used credits, limit, currency and percentage are joined with spaces in this order, and
        // missing ones are skipped. All four together look like "12 / 50 USD (24%)". With none
        // present the row is left out.
        std::vector<std::string> parts;
        using services::subscription::format_quota_number;
        if (x.used_credits) parts.push_back(format_quota_number(*x.used_credits));
        if (x.monthly_limit) parts.push_back("/ " + format_quota_number(*x.monthly_limit));
        if (x.currency) parts.push_back(*x.currency);
        if (x.utilization) parts.push_back("(" + percent(*x.utilization) + ")");
        if (!parts.empty()) {
            std::string v;
            for (const auto& p : parts) v += (v.empty() ? "" : " ") + p;
            out.emplace_back(tr("Extra usage", "额外用量"), SpanLine{{v, info}});
        }
    }
    return out;
}

} // namespace

// Turns a cache entry into label and value rows. A null entry means nothing was asked yet and
// gives a hint to press r. Without a result the entry's own state is shown; with one, the kind of
// quota it holds decides the layout. `provider_quota_line` is the counterpart that fits on one
// row.
std::vector<std::pair<std::string, SpanLine>> provider_quota_detail(const data::QuotaEntry* e, const Theme& t,
                                                                    std::int64_t now_ms) {
    namespace sub = services::subscription;
    const std::string label = tr("Quota", "额度");
    const Style surface = colour(t, t.surface), muted = colour(t, t.dim), info = colour(t, t.info);
    const std::string checking = tr("checking…", "查询中…");
    using Lines = std::vector<std::pair<std::string, SpanLine>>;
    if (!e)
        return Lines{
            {label,
             {{tr("not queried", "未查询"), surface}, {"  ", {}}, {tr("press r to refresh", "按 r 刷新"), surface}}}};
    auto age = [&](std::optional<std::int64_t> at) -> std::optional<std::string> {
        if (!at) return std::nullopt;
        return elapsed_long(now_ms - *at);
    };
    // A running query takes precedence over the error of an earlier one. Both are examined here
    // only while there is no result, so an `error` stored next to a result is not shown.
    if (!e->result) {
        if (e->querying) return Lines{{label, {{checking, surface}}}};
        if (e->error)
            return Lines{{label, {{tr("query failed", "查询失败"), colour(t, t.warn)}, {"  ", {}}, {*e->error, {}}}}};
        return Lines{{label, {{tr("not queried", "未查询"), surface}}}};
    }
    if (const auto* r = std::get_if<sub::UsageResult>(&e->result->quota)) {
        if (!r->success) {
            SpanLine l{{tr("query failed", "查询失败"), colour(t, t.err)}};
            if (r->error) l.insert(l.end(), {{"  ", {}}, {*r->error, {}}});
            return Lines{{label, l}};
        }
        if (!r->data || r->data->empty()) return Lines{{label, {{tr("not available", "不可用"), surface}}}};
        auto item = [&](const core::UsageData& d) {
            return SpanLine{{usage_summary(d).value_or(tr("ok", "已获取")), info}};
        };
        const auto& items = *r->data;
        // A single item without a plan name fits on the Quota row itself, followed by its age or
        // by the note that a query is running.
        if (items.size() == 1 && !commands::provider_quota::plan_name_label(items.front())) {
            SpanLine l = item(items.front());
            if (e->querying) l.insert(l.end(), {{" | ", muted}, {checking, surface}});
            else if (auto a = age(e->updated_ms)) l.insert(l.end(), {{" | ", muted}, {*a, info}});
            return Lines{{label, l}};
        }
        // Several items, or one with a plan name, get a header row with the state and then a row
        // each.
        Lines out;
        SpanLine header;
        if (e->querying) header = {{checking, surface}};
        else {
            header = {{tr("ok", "已获取"), colour(t, t.ok)}};
            if (auto a = age(e->updated_ms))
                header.insert(header.end(), {{"  ", {}}, {tr("checked", "更新于"), muted}, {" ", {}}, {*a, info}});
        }
        out.emplace_back(label, header);
        // An item without a plan name is numbered by its place in the list, so one in second
        // position is "Usage 2" even after a named first item.
        for (std::size_t i = 0; i < items.size(); ++i)
            out.emplace_back(commands::provider_quota::plan_name_label(items[i]).value_or(tr("Usage ", "用量 ") +
                                                                                          std::to_string(i + 1)),
                             item(items[i]));
        return out;
    }
    return subscription_quota_lines(std::get<sub::SubscriptionQuota>(e->result->quota), t, now_ms);
}

// Builds a bar graph from braille characters, one column per sample and eight steps per row. Bars
// are scaled to the largest visible sample and grow up or down from the shared edge. The result
// has `rows` strings of `width` characters, or none if either size is not positive.
std::vector<std::string> wave_lines(int width, int rows, const std::vector<std::uint64_t>& samples, bool downward) {
    // Both tables run from a full cell to a blank one, so the index is 8 minus the fill of the
    // cell.
    static const char* const kUp[9] = {"⣿", "⣷", "⣶", "⣦", "⣤", "⣄", "⣀", "⡀", " "};
    static const char* const kDown[9] = {"⣿", "⡿", "⠿", "⠟", "⠛", "⠋", "⠉", "⠁", " "};
    if (width <= 0 || rows <= 0) return {};
    const auto w = static_cast<std::size_t>(width);
    const std::size_t keep = std::min(samples.size(), w);
    // Keeps the last `width` samples and pads with zeros at the left, so a short history sits
    // against the right edge.
    std::vector<std::uint64_t> series(w - keep, 0);
    series.insert(series.end(), samples.end() - static_cast<std::ptrdiff_t>(keep), samples.end());
    const std::uint64_t m = series.empty() ? 0 : *std::max_element(series.begin(), series.end());
    std::vector<std::uint64_t> level(w);
    for (std::size_t i = 0; i < w; ++i) {
        // A zero sample still gets level 1, which draws a continuous base line, and any other gets
        // at least 2 so that it stands out from it. With 2 rows and a maximum of 100, a sample of
        // 50 becomes 50 * 2 * 8 / 100 = 8, one full cell, while a sample of 1 would round to 0 and
        // is raised to 2.
        if (m == 0 || series[i] == 0) level[i] = 1;
        else level[i] = std::max<std::uint64_t>(series[i] * static_cast<std::uint64_t>(rows) * 8 / m, 2);
    }
    std::vector<std::string> out(static_cast<std::size_t>(rows));
    // A braille character takes three bytes in UTF-8.
    for (auto& row : out) row.reserve(w * 3);
    const char* const* glyphs = downward ? kDown : kUp;
    for (int k = 0; k < rows; ++k) {
        // Starts at the row next to the base line, which is the last one for an upward graph and
        // the first for a downward one.
        auto& row = out[static_cast<std::size_t>(downward ? k : rows - 1 - k)];
        for (auto& l : level) {
            row += glyphs[8 - std::min<std::uint64_t>(l, 8)];
            // What does not fit in this cell is carried to the next row: level 11 fills one cell,
            // then draws a cell with 3 steps, then blanks.
            l = l > 8 ? l - 8 : 0;
        }
    }
    return out;
}

// Leaves out units that are zero, so 90,061 s gives "1d 1h 1m 1s" and 86,405 s gives "1d 5s". Zero
// itself gives "0s" because `parts` would otherwise stay empty.
std::string uptime_text(std::uint64_t s) {
    std::vector<std::string> parts;
    if (s >= 86400) parts.push_back(std::to_string(s / 86400) + "d");
    if (s % 86400 >= 3600) parts.push_back(std::to_string(s % 86400 / 3600) + "h");
    if (s % 3600 >= 60) parts.push_back(std::to_string(s % 3600 / 60) + "m");
    if (s % 60 != 0 || parts.empty()) parts.push_back(std::to_string(s % 60) + "s");
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// Marks every count with "~". One decimal is kept below ten thousand and below ten million; larger
// values are cut to whole units: 1234 is "~1.2k", 12,999 is "~12k" and 999,999 is "~999k".
std::string compact_count(std::uint64_t n) {
    char buf[32];
    if (n < 1000) return "~" + std::to_string(n);
    if (n < 10000) std::snprintf(buf, sizeof buf, "~%.1fk", static_cast<double>(n) / 1000.0);
    else if (n < 1000000) std::snprintf(buf, sizeof buf, "~%lluk", static_cast<unsigned long long>(n / 1000));
    else if (n < 10000000) std::snprintf(buf, sizeof buf, "~%.1fM", static_cast<double>(n) / 1000000.0);
    else std::snprintf(buf, sizeof buf, "~%lluM", static_cast<unsigned long long>(n / 1000000));
    return buf;
}

// The one-row summary for the home page. It returns nullopt when there is nothing worth a row, and
// `render_main_page` then makes the connection box one row shorter.
std::optional<SpanLine> provider_quota_line(const data::QuotaEntry* e, const Theme& t, std::int64_t now_ms) {
    namespace sub = services::subscription;
    if (!e) return std::nullopt;
    const Style sep = colour(t, t.dim), surface = colour(t, t.surface);
    const std::string checking = tr("checking…", "查询中…");
    if (!e->result) {
        if (e->querying) return SpanLine{{checking, surface}};
        if (e->error) return SpanLine{{tr("query failed", "查询失败"), colour(t, t.warn)}};
        return std::nullopt;
    }
    SpanLine line;
    if (const auto* r = std::get_if<sub::UsageResult>(&e->result->quota)) {
        if (!r->success) return SpanLine{{tr("query failed", "查询失败"), colour(t, t.err)}};
        if (!r->data || r->data->empty()) return std::nullopt;
        // Items share the row, two spaces apart, each with its plan name in front if it has one.
        for (const auto& d : *r->data) {
            if (!line.empty()) line.push_back({"  ", {}});
            if (auto plan = commands::provider_quota::plan_name_label(d)) line.push_back({*plan + " ", sep});
            line.push_back({usage_summary(d).value_or(tr("ok", "已获取")), colour(t, t.info)});
        }
        if (e->querying) {
            line.push_back({" | ", sep});
            line.push_back({checking, surface});
        } else if (e->updated_ms) {
            line.push_back({" | ", sep});
            line.push_back({elapsed_long(now_ms - *e->updated_ms), surface});
        }
        return line;
    }
    const auto& q = std::get<sub::SubscriptionQuota>(e->result->quota);
    if (q.credential_status == sub::CredentialStatus::NotFound) return std::nullopt;
    if (!q.success) {
        if (q.credential_status == sub::CredentialStatus::Expired)
            return SpanLine{{tr("login expired", "登录过期"), colour(t, t.warn)}};
        return SpanLine{{tr("query failed", "查询失败"), colour(t, t.err)}};
    }
    int shown = 0;
    for (const auto& tier : q.tiers) {
        // Shows at most two windows and passes over the one with this name, which does not use up
        // a place.
        if (tier.name == "seven_day_sonnet" || shown == 2) continue;
        ++shown;
        if (!line.empty()) line.push_back({"  ", {}});
        line.push_back({window_label(tier.name) + " ", sep});
        const double u = tier.utilization;
        line.push_back({percent(u), colour(t, u >= 90 ? t.err : u >= 70 ? t.warn : t.ok)});
    }
    // With no window shown there is no line at all, even while a query is running.
    if (line.empty()) return std::nullopt;
    // Uses the short age to save room. Unlike the usage branch above, age and "checking…" can both
    // appear here.
    if (e->updated_ms) {
        line.push_back({" | ", sep});
        line.push_back({elapsed_short(now_ms - *e->updated_ms), surface});
    }
    if (e->querying) {
        line.push_back({" | ", sep});
        line.push_back({checking, surface});
    }
    return line;
}

namespace {

// The WebDAV box: whether sync is set up, its last error and its last sync.
void draw_webdav_box(Buffer& b, const Theme& t, const data::UiData& data, Rect webdav) {
    Rect wi = titled_box(b, webdav, " " + tr("WebDAV Sync", "WebDAV 同步") + " ", colour(t, t.dim));
    const auto& w = data.config.webdav_sync;
    // Sync counts as set up when it is enabled and its URL, user name and password are all
    // non-blank.
    const bool configured = w && w->enabled && !trimmed(w->base_url).empty() && !trimmed(w->username).empty() &&
                            !trimmed(w->password).empty();
    SpanLine status, last;
    const std::string err = w && w->status.last_error ? trimmed(*w->status.last_error) : std::string();
    // The first case that applies wins: not set up, then the last error, then a completed sync,
    // then set up but never synced. The later branches read `w` without a test because
    // `configured` already implies that it is present.
    if (!configured) status = {{tr("Not configured", "未配置"), colour(t, t.surface)}};
    else if (!err.empty()) {
        std::string e = cut(err, 22);
        status = {{e.empty() ? tr("Error", "失败") : tr("Error (" + e + ")", "失败（" + e + "）"), colour(t, t.warn)}};
    } else if (w->status.last_sync_at) status = {{tr("OK", "正常"), colour(t, t.ok)}};
    else status = {{tr("Configured", "已配置"), colour(t, t.surface)}};
    // Looked up apart from the status, so the last sync still shows after sync has been switched
    // off. A time that cannot be formatted reads as never synced.
    if (w && w->status.last_sync_at)
        last = {{frame::local_datetime(*w->status.last_sync_at).value_or(tr("Never synced", "从未同步")),
                 colour(t, t.info)}};
    else last = {{tr("Never synced", "从未同步"), colour(t, t.surface)}};
    if (wi.h > 0) detail_row(b, t, wi.x, wi.y, wi.right(), tr("Status", "状态"), 14, status);
    if (wi.h > 1) detail_row(b, t, wi.x, wi.y + 1, wi.right(), tr("Last sync", "最近同步"), 14, last);
}

// The local tools: a mark and the version (or why there is none) for each app.
void draw_local_env_box(Buffer& b, const Theme& t, const navigation::App& app, Rect env) {
    Rect ei = titled_box(b, env, " " + tr("Local environment check", "本地环境检查") + " ", colour(t, t.dim));
    // The order matters: a result belongs to the name whose index equals the number of its app
    // enum value.
    static const char* const names[] = {"Claude", "Codex", "Gemini", "OpenCode", "Hermes", "OpenClaw"};
    // Two columns, the right one taking the odd cell: 41 cells split into 20 and 21.
    const int half = ei.w / 2;
    for (int i = 0; i < 6; ++i) {
        const int cx = ei.x + (i % 2 == 0 ? 0 : half);
        const int cw = i % 2 == 0 ? half : ei.w - half;
        // Each tool takes two rows, a name and a detail, so six tools fill the six inner rows of
        // the 8-row box. Index 3, for example, lands in the right column, two rows down.
        const int cy = ei.y + (i / 2) * 2;
        if (cy >= ei.bottom() || cw <= 0) continue;
        std::string mark = "!", detail;
        Style mark_style = colour(t, t.warn), detail_style = colour(t, t.surface);
        const base::local_env_check::LocalToolStatus* result = nullptr;
        for (const auto& r : page_part<data::HomeState>(app).local_env_results)
            if (static_cast<int>(r.app) == i) {
                result = &r;
                break;
            }
        // While a check runs, "…" replaces the mark and the detail stays empty, even if older
        // results are at hand. The "!" set above remains for errors and for tools with no usable
        // result.
        if (page_part<data::HomeState>(app).local_env_checking) {
            mark = "…";
            mark_style = colour(t, t.surface);
        } else if (result && result->status == base::local_env_check::LocalToolStatus::Status::Ok) {
            mark = "✓";
            mark_style = colour(t, t.ok);
            detail = result->text;
            detail_style = colour(t, t.info);
        } else if (result && result->status == base::local_env_check::LocalToolStatus::Status::Error) {
            detail = result->text;
        } else {
            detail = tr("not installed or not executable", "未安装或不可执行");
        }
        put_spans(b, cx, cy,
                  {{" ", {}},
                   {">_ ", colour(t, t.surface)},
                   {names[i], colour(t, t.terminal_white, true)},
                   {" ", {}},
                   {mark, mark_style}},
                  cx + cw);
        if (cy + 1 < ei.bottom()) b.put(cx + 1, cy + 1, cut(detail, cw - 1), detail_style, cx + cw);
    }
}

} // namespace

namespace {

// The Provider row's value: the provider (for OpenCode the providers in the
// live file) and then the MCP and Skills counts, each only when it fits
// whole in `value_room`; and the row whose URL the API URL row shows.
std::pair<SpanLine, const data::ProviderRow*> connection_value(const data::UiData& data, core::AppType at,
                                                               const data::ProviderRow* current, int value_room,
                                                               const Theme& t) {
    const data::ProviderRow* url_row = current;
    std::string summary;
    // OpenCode may have several providers in its live file, so it shows a count, and the URL comes
    // from the first of them. If there is none, `url_row` stays null and the page prints "N/A".
    if (at == core::AppType::OpenCode) {
        std::size_t in_config = 0;
        url_row = nullptr;
        for (const auto& p : data.providers)
            if (p.in_config) {
                ++in_config;
                if (!url_row) url_row = &p;
            }
        summary = base::i18n::texts::in_config_count(in_config, data.providers.size());
    } else {
        summary = current ? data::provider_display_name(at, *current) : std::string();
        if (trimmed(summary).empty()) summary = tr("None", "无");
    }
    // For OpenClaw the enabled counts are shown as 0, while the totals stay as they are.
    const bool openclaw = at == core::AppType::OpenClaw;
    const std::string active = tr("Active", "已启用");
    // The MCP and Skills counts follow the provider when each fits whole.
    SpanLine provider_value{{summary, colour(t, t.terminal_white, true)}};
    auto width_of = [](const SpanLine& line) {
        int w = 0;
        for (const auto& span : line) w += text_width(span.text);
        return w;
    };
    // Adds a group whole or not at all. Skills is tried only if MCP was added, so it never appears
    // without it.
    auto add_group = [&](SpanLine group) {
        if (width_of(provider_value) + width_of(group) > value_room) return false;
        provider_value.insert(provider_value.end(), group.begin(), group.end());
        return true;
    };
    if (add_group({{"   ", {}},
                   {"MCP: ", colour(t, t.dim, true)},
                   {"[" + std::to_string(openclaw ? 0 : data.mcp_enabled) + "/" +
                        std::to_string(data.mcp_servers.size()) + " " + active + "]",
                    colour(t, t.info)}}))
        add_group({{"   ", {}},
                   {tr("Skills:", "技能:") + " ", colour(t, t.dim, true)},
                   {"[" + std::to_string(openclaw ? 0 : data.skills_enabled) + "/" +
                        std::to_string(data.skills.installed.size()) + " " + active + "]",
                    colour(t, data.skills.installed.empty() ? t.surface : t.info)}});
    // If the width is still too large, no group was added, since a group goes in only when the
    // total fits. The summary is then the sole span and the one to shorten.
    if (width_of(provider_value) > value_room) provider_value.front().text = frame::fit(summary, value_room);
    return {provider_value, url_row};
}

// The hint line at the bottom, and above it the dashboard (routed) or the banner.
void draw_home_bottom(Buffer& b, const navigation::App& app, const data::UiData& data, Rect bottom, bool routed,
                      const Theme& t) {
    if (bottom.h <= 0) return;
    // The last row belongs to the hint, and the dashboard or banner gets what is above it.
    Rect upper{bottom.x, bottom.y, bottom.w, bottom.h - 1};
    std::string hint = tr("Use the left menu (↑↓ + Enter). ←→ switches focus between menu and content.",
                          "使用左侧菜单（↑↓ + Enter）。←→ 在菜单与内容间切换焦点。");
    // Too long for the row: the first sentence alone, else shortened with "…".
    if (text_width(hint) > bottom.w)
        hint = frame::fit(tr("Use the left menu (↑↓ + Enter).", "使用左侧菜单（↑↓ + Enter）。"), bottom.w);
    const int hw = text_width(hint);
    Style hint_style = colour(t, t.surface);
    hint_style.italic = true; // italic in every colour mode
    // Centred in the row; the lower bound of 0 keeps the start inside the area.
    b.put(bottom.x + std::max(0, (bottom.w - hw) / 2), bottom.bottom() - 1, hint, hint_style, bottom.right());
    if (upper.h <= 0) return;
    if (routed) {
        draw_dashboard(b, app, data, t, upper);
        return;
    }
    const auto& lines = banner();
    // With too few rows the banner loses its lower lines; with spare ones it is centred
    // vertically.
    const int n = std::min(upper.h, static_cast<int>(lines.size()));
    const int by = upper.y + (upper.h - n) / 2;
    for (int i = 0; i < n; ++i) {
        const int lw = text_width(lines[static_cast<std::size_t>(i)]);
        b.put(upper.x + std::max(0, (upper.w - lw) / 2), by + i, lines[static_cast<std::size_t>(i)],
              colour(t, t.surface), upper.right());
    }
}

} // namespace

// Lays out the page from the outer border inwards. The height of the bottom part is fixed first,
// and the boxes then fill the rest from the top, each taking what the ones before it left.
void render_main_page(Buffer& b, const navigation::App& app, const data::UiData& data, Rect area, const Theme& t) {
    const Style border = app.content_focus ? colour(t, t.accent, true) : colour(t, t.dim);
    Rect in = block(b, area, "", border);
    if (area.w >= 2)
        b.put(area.x + 1, area.y, tr("    🎯 Brindle Interactive Mode", "    🎯 Brindle 交互模式"), Style{},
              area.right() - 1);
    Rect c = centre_area(in);
    if (c.w <= 0 || c.h <= 0) return;
    const core::AppType at = app.app_type;
    const bool routed = data.proxy.app_route_state(at) == data::RouteState::Routed;
    // The boxes above keep their rows on a small screen: the banner below
    // gives way first (down to the hint line), the dashboard down to 6 rows.
    const bool has_quota = [&] {
        // Only the first provider marked as current counts, as in the lookup of `current` below.
        for (const auto& p : data.providers)
            if (p.is_current) return commands::provider_quota::resolve_quota_target(at, p.id, p.provider).has_value();
        return false;
    }();
    // A blank row, the connection box (two border rows and 2 or 3 lines), the WebDAV box and the
    // tools box. The quota row is reserved as soon as the provider has a quota target, so the
    // bottom part does not move when the figures arrive.
    const int boxes_h = 1 + (has_quota ? 5 : 4) + 4 + 8;
    // With 40 rows and a quota, the boxes need 18 and 22 remain, capped at 11 for the dashboard or
    // 7 for the banner's six lines and the hint. With 20 rows, 2 remain: the banner part gets
    // those 2, while the dashboard is raised to 6 at the expense of the boxes.
    const int bottom_h = std::min(c.h, std::clamp(c.h - boxes_h, routed ? 6 : 1, routed ? 11 : 7));
    Rect top{c.x, c.y, c.w, c.h - bottom_h};
    Rect bottom{c.x, c.y + top.h, c.w, bottom_h};

    const data::ProviderRow* current = nullptr;
    for (const auto& p : data.providers)
        if (p.is_current) {
            current = &p;
            break;
        }
    // Takes off the two border columns and the 17 cells that `detail_row` uses before a value.
    const int value_room = std::max(0, top.w - 2 - 17);
    const auto [provider_value, url_row] = connection_value(data, at, current, value_room, t);
    std::optional<SpanLine> quota;
    if (current && commands::provider_quota::resolve_quota_target(at, current->id, current->provider)) {
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        quota = provider_quota_line(data.quota_cache.get(current->id), t, now);
    }
    const int detail_rows = quota ? 3 : 2;
    int y = top.y + 1;
    // Hands out rows from the top down and moves `y` on. A box that no longer fits is shortened,
    // down to height 0, and the checks below skip it then. The calls must therefore follow the
    // order on screen.
    auto box = [&](int height) {
        Rect r{top.x, y, top.w, std::max(0, std::min(height, top.bottom() - y))};
        y += r.h;
        return r;
    };
    Rect conn = box(detail_rows + 2);
    Rect webdav = box(4);
    Rect env = box(8);
    if (conn.h > 0) {
        Rect ci = titled_box(b, conn, " " + tr("Connection Details", "连接信息") + " ", colour(t, t.dim));
        int ry = ci.y;
        auto row = [&](const std::string& label, const SpanLine& value) {
            // Rows beyond the inner area are dropped, so in a shortened box the provider comes
            // first, then the URL, then the quota.
            if (ry < ci.bottom()) detail_row(b, t, ci.x, ry++, ci.right(), label, 14, value);
        };
        row(tr("Provider:", "供应商："), provider_value);
        row("API URL", {{frame::fit(url_row && !url_row->base_url.empty() ? url_row->base_url : "N/A", value_room),
                         colour(t, t.info)}});
        if (quota) row(tr("Quota", "额度"), *quota);
    }
    if (webdav.h > 0) draw_webdav_box(b, t, data, webdav);
    if (env.h > 0) draw_local_env_box(b, t, app, env);

    draw_home_bottom(b, app, data, bottom, routed, t);
}

} // namespace brindle::cli::tui::frame
