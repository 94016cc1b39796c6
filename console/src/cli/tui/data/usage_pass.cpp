/*
 * Builds the SQL fragments for provider names and token sums, and uses them to fill one window's
 * summary, trend and groups through separate queries. The steps share the window bounds in `out`
 * and stop at the first error, which can leave `out` partly filled.
 */
#include "cli/tui/data/usage_pass.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "database/readers.h"

namespace brindle::cli::tui::data {

namespace readers = database::readers;

// A stored name that is blank after trimming becomes NULL and falls through to the CASE, as does a
// log row with no provider.
std::string provider_name_sql() {
    return "COALESCE(NULLIF(TRIM(p.name), ''), CASE l.provider_id WHEN '_session' THEN 'Claude (Session)' WHEN "
           "'_codex_session' THEN 'Codex (Session)' WHEN '_gemini_session' THEN 'Gemini (Session)' WHEN "
           "'_opencode_session' THEN 'OpenCode (Session)' ELSE l.provider_id END)";
}

std::string total_tokens_sql() {
    return readers::effective_input_tokens_sql() + " + l.output_tokens";
}

std::string total_tokens_with_cache_sql() {
    return total_tokens_sql() + " + l.cache_read_tokens + l.cache_creation_tokens";
}

namespace {

// A summed cost shown on the page: never below zero, and zero for a NaN.
double shown_cost(double v) {
    // NaN needs its own test, because comparing it with zero is false.
    return std::isnan(v) || v <= 0 ? 0.0 : v;
}

std::uint64_t shown_count(std::int64_t v) {
    return v < 1 ? 0 : static_cast<std::uint64_t>(v);
}

// The 7-day and 30-day ranges share one kind of bucket, since both are cut by day.
readers::TrendRange trend_range(UsageRangeKind range) {
    switch (range) {
        case UsageRangeKind::Today: return readers::TrendRange::Today;
        case UsageRangeKind::Custom: return readers::TrendRange::Custom;
        default: return readers::TrendRange::LastDays;
    }
}

// Sets each bucket whose key the query's bucket value names; values without a
// bucket are left out and buckets without a value stay zero.
error::Status fill_trend(database::sqlite::Connection& conn, std::string_view app, UsageRangeKind range,
                         UsageData& out) {
    auto rows = readers::usage_trend(conn, readers::trend_bucket_sql(trend_range(range), out.start, out.end),
                                     total_tokens_sql(), app, out.start, out.end);
    if (!rows) return std::unexpected(rows.error());
    // Views and pointers lead into `out.trend`, which must not be resized while the map is in use.
    // If two buckets share a key, as when a local hour repeats, emplace keeps the first.
    std::unordered_map<std::string_view, TrendBucket*> by_key;
    for (auto& b : out.trend) by_key.emplace(b.key, &b);
    for (const auto& r : *rows) {
        const auto it = by_key.find(r.bucket);
        if (it == by_key.end()) continue;
        TrendBucket& b = *it->second;
        b.requests = shown_count(r.requests);
        b.tokens = shown_count(r.tokens);
        b.errors = shown_count(r.errors);
        b.cost_usd = shown_cost(r.cost_usd);
    }
    return {};
}

} // namespace

error::Status fill_usage_figures(database::sqlite::Connection& conn, std::string_view app, UsageRangeKind range,
                                 UsageData& out) {
    // Cache tokens count in this summary but not in the trend or groups, so their token sums can
    // be lower than the total.
    auto summary = readers::usage_summary(conn, total_tokens_with_cache_sql(), app, out.start, out.end);
    if (!summary) return std::unexpected(summary.error());
    const auto& s = *summary;
    // Filled by position, so the values must keep the field order of UsageTotals.
    out.totals = {s.requests,      s.successes,         s.total_tokens,          s.input_tokens,
                  s.output_tokens, s.cache_read_tokens, s.cache_creation_tokens, shown_cost(s.cost_usd),
                  s.avg_latency_ms};
    if (auto st = fill_trend(conn, app, range, out); !st) return st;
    auto providers =
        readers::provider_usage_summary(conn, provider_name_sql(), total_tokens_sql(), app, out.start, out.end);
    if (!providers) return std::unexpected(providers.error());
    out.providers = std::move(*providers);
    auto models = readers::model_usage_summary(conn, total_tokens_sql(), app, out.start, out.end);
    if (!models) return std::unexpected(models.error());
    out.models = std::move(*models);
    return {};
}

} // namespace brindle::cli::tui::data
