/*
 * Finds request-log rows that used tokens but whose total cost is zero or less, computes their
 * costs from the price table and writes them back. A pass first fixes a rowid range, collects the
 * distinct name pairs in it, looks up a price per pair, and loads rows just for the pairs that
 * have one. The updates of a pass share one transaction, so they are kept or undone together. A
 * mark remembers the last row tried and the prices it was tried against, which lets the next pass
 * skip what it already saw. The mark moves after a successful end and at no other point, so a
 * failed pass is repeated.
 */
#include <spdlog/spdlog.h>

#include <unordered_set>
#include <utility>

#include "database/database.h"
#include "database/model_pricing.h"
#include "text/text.h"

namespace brindle::database::model_pricing {

namespace {

// The cost and multiplier stay text as stored; price_rows parses them as decimals, so no
// floating-point rounding enters the result.
struct Candidate {
    std::string request_id, app_type, model;
    std::optional<std::string> request_model;
    std::string cost_multiplier, total_cost;
    std::int64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
};

// Decides by the printed form: a leading minus, or exactly "0". It relies on to_string printing a
// zero without decimals.
bool at_most_zero(const Decimal& d) {
    std::string t = d.to_string();
    return t == "0" || t.front() == '-';
}

std::uint32_t tokens(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

// CAST reads text that is no number as 0, so such a row counts as unpriced, while a NULL total
// fails the comparison and is left out. The parentheses around the OR terms let callers append
// further AND conditions.
const char* const kUnpriced = "CAST(total_cost_usd AS REAL) <= 0 AND (input_tokens > 0 OR output_tokens > 0 OR "
                              "cache_read_tokens > 0 OR cache_creation_tokens > 0)";

// Which rows a pass reads: those of the log's rowids (after, upto], of one model when one is named.
struct Pass {
    std::optional<std::string> model;
    std::int64_t after = 0, upto = 0;
};

// The model names of the rows waiting for a price, each pair once (the rows themselves stay in the
// file: a long log of rows no price is known for is read once a pass, not copied).
struct Names {
    std::string model;
    std::optional<std::string> request_model;
};

// Fills ?1 to ?3 of pass_filter, so the two must change together; a query's own parameters start
// at ?4.
Status bind_pass(sqlite::Statement& st, const Pass& pass) {
    for (auto b :
         {pass.model ? st.bind(1, *pass.model) : st.bind(1, nullptr), st.bind(2, pass.after), st.bind(3, pass.upto)})
        if (!b) return std::unexpected(error::db_error(b.error().message));
    return {};
}

// With ?1 NULL the model condition is true for all rows; otherwise a match in either name column
// is enough. With after 100 and upto 250, rows 101 to 250 are read.
std::string pass_filter() {
    return std::string(" WHERE ") + kUnpriced +
           " AND (?1 IS NULL OR model = ?1 OR request_model = ?1) AND rowid > ?2 " + "AND rowid <= ?3";
}

Result<std::vector<Names>> read_names(sqlite::Connection& conn, const Pass& pass) {
    auto st = conn.prepare("SELECT model, request_model FROM proxy_request_logs" + pass_filter() +
                           " GROUP BY model, request_model");
    if (!st) return std::unexpected(error::db_error(st.error().message));
    if (auto b = bind_pass(*st, pass); !b) return std::unexpected(b.error());
    std::vector<Names> names;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(error::db_error(has.error().message));
        if (!*has) break;
        Names n{std::string(st->text_view(0)), std::nullopt};
        // NULL and an empty string stay two different pairs here, as they do in GROUP BY and in
        // the lookup by IS in read_candidates.
        if (!st->is_null(1)) n.request_model = std::string(st->text_view(1));
        names.push_back(std::move(n));
    }
    return names;
}

// Copies the pair's rows out and finishes the SELECT before price_rows updates the same table.
// Memory is thus bounded by the rows of one pair rather than by the whole log.
Result<std::vector<Candidate>> read_candidates(sqlite::Connection& conn, const Pass& pass, const Names& names) {
    auto st = conn.prepare("SELECT request_id, app_type, model, request_model, cost_multiplier, input_tokens, "
                           "output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd FROM "
                           "proxy_request_logs" +
                           pass_filter() + " AND model = ?4 AND request_model IS ?5");
    if (!st) return std::unexpected(error::db_error(st.error().message));
    if (auto b = bind_pass(*st, pass); !b) return std::unexpected(b.error());
    // An absent request model is bound as NULL; the query compares with IS because = would never
    // match a NULL.
    for (auto b :
         {st->bind(4, names.model), names.request_model ? st->bind(5, *names.request_model) : st->bind(5, nullptr)})
        if (!b) return std::unexpected(error::db_error(b.error().message));
    std::vector<Candidate> rows;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(error::db_error(has.error().message));
        if (!*has) break;
        Candidate c;
        c.request_id = std::string(st->text_view(0));
        c.app_type = std::string(st->text_view(1));
        c.model = std::string(st->text_view(2));
        if (!st->is_null(3)) c.request_model = std::string(st->text_view(3));
        c.cost_multiplier = std::string(st->text_view(4));
        c.input = st->int_or_zero(5);
        c.output = st->int_or_zero(6);
        c.cache_read = st->int_or_zero(7);
        c.cache_creation = st->int_or_zero(8);
        c.total_cost = std::string(st->text_view(9));
        rows.push_back(std::move(c));
    }
    return rows;
}

// Prices found, and names found to have none, during one pass.
struct Prices {
    PricingCache found;
    std::unordered_set<std::string> missing;
};

Result<std::optional<ModelPricing>> price_of(sqlite::Connection& conn, Prices& prices, const std::string& model) {
    if (prices.missing.contains(model)) return std::optional<ModelPricing>{};
    // Just a lookup that succeeded and found nothing is remembered as missing; an error goes back
    // to the caller and is not recorded.
    auto price = cached_model_pricing(conn, prices.found, model);
    if (price && !*price) prices.missing.insert(model);
    return price;
}

// A row's price: its model's, else its request model's where that differs.
Result<std::optional<ModelPricing>> price_of(sqlite::Connection& conn, Prices& prices, const Names& names) {
    // The second name is tried after a plain "no price"; an error on the first ends the lookup.
    auto price = price_of(conn, prices, names.model);
    if (price && !*price && names.request_model && *names.request_model != names.model)
        return price_of(conn, prices, *names.request_model);
    return price;
}

Result<std::int64_t> price_rows(sqlite::Connection& conn, const std::vector<Candidate>& rows,
                                const ModelPricing& price) {
    std::int64_t updated = 0;
    for (const auto& row : rows) {
        // The query compared the total as a floating-point number; this checks the decimal itself
        // before anything is overwritten.
        Decimal total = Decimal::parse(text::trim(row.total_cost, text::kLineSpace)).value_or(Decimal());
        const bool has_tokens = row.input > 0 || row.output > 0 || row.cache_read > 0 || row.cache_creation > 0;
        if (!at_most_zero(total) || !has_tokens) continue;
        // A multiplier that does not parse counts as 1: the row is still priced, with a warning.
        Decimal multiplier = Decimal::from_int(1);
        if (auto m = Decimal::parse(text::trim(row.cost_multiplier, text::kLineSpace))) multiplier = *m;
        else
            spdlog::warn(
                "[brindle_lib::services::usage_stats] 历史用量倍率解析失败 request_id={}: {} - invalid decimal",
                row.request_id, row.cost_multiplier);
        ::brindle::core::TokenUsage usage;
        usage.input_tokens = tokens(row.input);
        usage.output_tokens = tokens(row.output);
        usage.cache_read_tokens = tokens(row.cache_read);
        usage.cache_creation_tokens = tokens(row.cache_creation);
        const bool net = row.app_type == "codex" || row.app_type == "gemini";
        auto cost = ::brindle::core::compute_cost_breakdown(usage, price.prices(), multiplier, net);
        // A row whose new total is above zero no longer matches kUnpriced. One priced at zero
        // still does, and is written and counted again by any later pass whose range covers it.
        auto r = conn.execute_cached(
            "UPDATE proxy_request_logs SET input_cost_usd = ?1, output_cost_usd = ?2, cache_read_cost_usd = ?3, "
            "cache_creation_cost_usd = ?4, total_cost_usd = ?5 WHERE request_id = ?6",
            cost_text(cost.input), cost_text(cost.output), cost_text(cost.cache_read), cost_text(cost.cache_creation),
            cost_text(cost.total), row.request_id);
        if (!r)
            return std::unexpected(error::db_error("更新请求成本失败: " + r.error().message)
                                       .in_english("Updating the request cost failed: " + r.error().message));
        ++updated;
    }
    return updated;
}

// The rows of each pair of names a price is known for, priced.
Result<std::int64_t> price_pass(sqlite::Connection& conn, const Pass& pass, const std::vector<Names>& names,
                                Prices& prices) {
    std::int64_t updated = 0;
    for (const auto& n : names) {
        auto price = price_of(conn, prices, n);
        if (!price) return std::unexpected(price.error());
        // Pairs without a price stop here, before any of their rows are loaded.
        if (!*price) continue;
        auto rows = read_candidates(conn, pass, n);
        if (!rows) return std::unexpected(rows.error());
        auto done = price_rows(conn, *rows, **price);
        // Updates already made for earlier pairs are undone by the caller's ROLLBACK.
        if (!done) return done;
        updated += *done;
    }
    return updated;
}

// The prices as the back-fill reads them, written out: a mark holds while they are the same.
Result<std::string> prices_text(sqlite::Connection& conn) {
    // The fixed order makes equal price tables give equal text, whatever order their rows are
    // stored in.
    auto st = conn.prepare("SELECT model_id, input_cost_per_million, output_cost_per_million, "
                           "cache_read_cost_per_million, cache_creation_cost_per_million FROM model_pricing ORDER BY "
                           "model_id");
    if (!st) return std::unexpected(error::db_error(st.error().message));
    std::string out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(error::db_error(has.error().message));
        if (!*has) break;
        for (int i = 0; i < 5; ++i) {
            const auto t = st->text_view(i);
            // The length prefix keeps field borders apart: "1" and "23" give "1:12:23", while "12"
            // and "3" give "2:121:3". Without it both would read "123".
            out += std::to_string(t.size());
            out += ':';
            out += t;
        }
    }
    return out;
}

// The log's last row: its rowid and id (0 and "" for an empty log).
Result<std::pair<std::int64_t, std::string>> last_row(sqlite::Connection& conn) {
    auto st = conn.prepare("SELECT rowid, request_id FROM proxy_request_logs ORDER BY rowid DESC LIMIT 1");
    if (!st) return std::unexpected(error::db_error(st.error().message));
    auto has = st->step();
    if (!has) return std::unexpected(error::db_error(has.error().message));
    if (!*has) return std::pair<std::int64_t, std::string>{0, ""};
    return std::pair<std::int64_t, std::string>{st->int_or_zero(0), std::string(st->text_view(1))};
}

// Whether the row a mark ends at is still the one it was (a log replaced, by a restore here or
// in another program, or cut back, is tried whole again).
Result<bool> still_there(sqlite::Connection& conn, const Database::BackfillMark& mark) {
    // A mark at 0 names no row to compare, and a pass from 0 covers the log from its start anyway.
    if (mark.last_row == 0) return true;
    auto st = conn.prepare("SELECT request_id FROM proxy_request_logs WHERE rowid = ?1");
    if (!st) return std::unexpected(error::db_error(st.error().message));
    if (auto b = st->bind(1, mark.last_row); !b) return std::unexpected(error::db_error(b.error().message));
    auto has = st->step();
    if (!has) return std::unexpected(error::db_error(has.error().message));
    // The rowid alone proves little, since a replaced log can hold another request under the same
    // number.
    return *has && st->text_view(0) == mark.last_id;
}

// A pass over the rows after `mark` (every row without one), which moves the mark on when it ends well.
Result<std::int64_t> backfill(sqlite::Connection& conn, const std::optional<std::string>& model,
                              Database::BackfillMark* mark) {
    Pass pass{model, 0, 0};
    auto last = last_row(conn);
    if (!last) return std::unexpected(last.error());
    // The upper end is fixed before any row is read, so rows appended meanwhile fall to the next
    // pass instead of being marked as tried.
    pass.upto = last->first;
    std::string prices_now;
    if (mark) {
        // Read before the pricing: if another program changes prices during the pass, the mark
        // keeps the older text and the next pass starts over.
        auto text = prices_text(conn);
        if (!text) return std::unexpected(text.error());
        prices_now = std::move(*text);
        auto there = still_there(conn, *mark);
        if (!there) return std::unexpected(there.error());
        // Rows tried against other prices are tried again; so is a log replaced or cut back.
        if (prices_now == mark->prices && *there && mark->last_row <= pass.upto) pass.after = mark->last_row;
    }
    auto names = read_names(conn, pass);
    if (!names) return std::unexpected(names.error());
    std::int64_t updated = 0;
    if (!names->empty()) {
        // DEFERRED takes the write lock at the first UPDATE, so a pass that finds no price for its
        // names never asks for it.
        if (auto r = conn.exec("BEGIN DEFERRED"); !r)
            return std::unexpected(
                error::db_error("启动用量成本回填事务失败: " + r.error().message)
                    .in_english("Starting the usage cost backfill transaction failed: " + r.error().message));
        Prices prices;
        auto done = price_pass(conn, pass, *names, prices);
        if (!done) {
            (void)conn.exec("ROLLBACK");
            return done;
        }
        // A COMMIT refused because the database is busy leaves the transaction open; the ROLLBACK
        // closes it so the connection can begin another.
        if (auto r = conn.exec("COMMIT"); !r) {
            (void)conn.exec("ROLLBACK");
            return std::unexpected(
                error::db_error("提交用量成本回填事务失败: " + r.error().message)
                    .in_english("Committing the usage cost backfill transaction failed: " + r.error().message));
        }
        updated = *done;
    }
    // Reached after the commit, or when nothing needed a price. Rows without a known price count
    // as tried too; they come up again once the price text differs.
    if (mark) *mark = {pass.upto, std::move(last->second), std::move(prices_now)};
    if (updated > 0) spdlog::info("[brindle_lib::services::usage_stats] 已回填 {} 条缺失的用量成本", updated);
    return updated;
}

} // namespace

// Works without a mark, so it reads the log from the start and leaves the database's own mark
// alone. The connection must not be inside a transaction, because SQLite refuses a nested BEGIN.
Result<std::int64_t> backfill_missing_costs_with_conn(sqlite::Connection& conn,
                                                      const std::optional<std::string>& model) {
    return backfill(conn, model, nullptr);
}

Result<std::int64_t> backfill_missing_costs(Database& db) {
    // Held until the pass returns, as both the connection and the mark are reached through this
    // guard.
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    // Request-log rows are kept by no reader that watches the change stamp.
    return db.write_unwatched(*guard, [&] { return backfill(guard->conn(), std::nullopt, &db.backfill_mark(*guard)); });
}

} // namespace brindle::database::model_pricing
