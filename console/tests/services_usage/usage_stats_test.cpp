/*
 * Checks how logged requests get a price and how imported rows are matched with proxy rows. A
 * model name is turned into candidate names, these are looked up in model_pricing, and the
 * backfill writes the resulting costs into rows of proxy_request_logs that have none. The database
 * fixtures clear the tables they use, then add prices with price() and requests with log(), so
 * each expected cost can be worked out from the numbers in the test. Helpers that borrow conn()
 * call release() before the next query. The last cases cover the duplicate rules, the SQL
 * fragments and the day buckets.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

#include "../common/log_capture.h"
#include "fixture.h"
#include "services/usage_stats/usage_stats.h"

namespace {

namespace us = brindle::services::usage_stats;
using usage_test::UsageDb;
using Names = std::vector<std::string>;

// The order of the list matters as much as its content, because the lookup prefers earlier names.
// Anything up to a slash, a ":" ending and a "[1m]" ending are dropped, "@" becomes "-", and
// shorter forms follow the full one. An empty list means there is nothing to look up, as for
// "Unknown", "NULL" or a blank name.
TEST(ModelCandidates, FollowPrefixSuffixAndVersionRulesInOrder) {
    struct Case {
        const char* model;
        Names candidates;
    };
    const Case cases[] = {
        {"anthropic/claude-sonnet-4-5-20250929", {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5"}},
        {"claude-sonnet-4.5[1m]", {"claude-sonnet-4.5", "claude-sonnet-4-5"}},
        {"us.anthropic.claude-sonnet-4-20250514-v1:0",
         {"us.anthropic.claude-sonnet-4-20250514-v1", "us.anthropic.claude-sonnet-4-20250514",
          "us.anthropic.claude-sonnet-4", "claude-sonnet-4", "claude-sonnet-4-20250514",
          "claude-sonnet-4-20250514-v1"}},
        {"openai.gpt-5-codex-high",
         {"openai.gpt-5-codex-high", "openai.gpt-5-codex", "gpt-5-codex", "gpt-5-codex-high"}},
        {"claude-3-5-sonnet-20241022", {"claude-3-5-sonnet-20241022", "claude-3-5-sonnet"}},
        {"claude-deepseek-v3", {"claude-deepseek-v3", "claude-deepseek", "deepseek", "deepseek-v3"}},
        {"gpt-4o-2024-08-06", {"gpt-4o-2024-08-06", "gpt-4o"}},
        {"o3-mini-high", {"o3-mini-high", "o3-mini"}},
        {"qwen/qwen3-coder:free", {"qwen3-coder"}},
        {"  GPT@4o  ", {"gpt-4o"}},
        {"Unknown", {}},
        {"NULL", {}},
        {"   ", {}},
        {"[1m]", {}},
    };
    // The model name goes into the failure message, since one loop runs all the cases.
    for (const auto& c : cases) EXPECT_EQ(us::candidate_model_names(c.model), c.candidates) << c.model;
}

// How specific a name must be depends on its family: in this table Claude names pass with three
// dashes, gpt and glm names with two, and o-series names with one. A short name such as "gpt-4o"
// would otherwise pick up the price of any longer relative.
TEST(ModelCandidates, OnlySpecificNamesTakePartInThePrefixPass) {
    struct Case {
        const char* name;
        bool prefix;
    };
    const Case cases[] = {{"claude-sonnet-4-5", true},
                          {"claude-sonnet-4.5", false},
                          {"claude-deepseek-v3", false},
                          {"deepseek-v3", false},
                          {"gpt-4o-2024-08-06", true},
                          {"gpt-4o", false},
                          {"o3-mini-high", true},
                          {"o3-mini", true},
                          {"o3", false},
                          {"qwen3-coder", false},
                          {"glm-4-6", true}};
    for (const auto& c : cases) EXPECT_EQ(us::qualifies_for_prefix_match(c.name), c.prefix) << c.name;
}

TEST(CostText, HasSixDigitsCutTowardZero) {
    using D = us::Decimal;
    // Digits after the sixth are dropped, not rounded: 0.0000015 gives 0.000001, where rounding up
    // would give 0.000002.
    EXPECT_EQ(us::cost_text(*D::parse("0.0000015")), "0.000001");
    EXPECT_EQ(us::cost_text(D::from_int(3)), "3.000000");
    EXPECT_EQ(us::cost_text(*D::parse("0.002469")), "0.002469");
    // A negative amount that is cut down to zero loses its minus sign as well.
    EXPECT_EQ(us::cost_text(*D::parse("-0.0000001")), "0.000000");
    EXPECT_EQ(us::cost_text(*D::parse("12.3456789")), "12.345678");
}

// Fixture with an empty price table, so a lookup can only find what the test itself has added.
class Pricing : public UsageDb {
protected:
    void SetUp() override {
        UsageDb::SetUp();
        exec("DELETE FROM model_pricing");
    }
    // Returns the id of the price row that was chosen. A failed query is reported as a test
    // failure, while a lookup without a match gives nullopt quietly. The row is a copy, so it can
    // be read after release().
    std::optional<std::string> matched(const std::string& model) {
        auto row = us::lookup_model_pricing_row(conn(), model);
        EXPECT_TRUE(row);
        release();
        if (!row || !*row) return std::nullopt;
        return (*row)->model_id;
    }
};

// The candidates are the dated name, then "claude-sonnet-4-5". The first has only a prefix match
// and the second an exact one, so every candidate must be tried exactly before any prefix is
// tried.
TEST_F(Pricing, ExactMatchOfALaterCandidateWinsOverAPrefixMatch) {
    price("claude-sonnet-4-5-20250929-extended", "9", "9");
    price("claude-sonnet-4-5", "3", "15");
    EXPECT_EQ(matched("anthropic/claude-sonnet-4-5-20250929"), "claude-sonnet-4-5");
}

TEST_F(Pricing, PrefixPassTakesTheShortestExtension) {
    // The longer name is added first, so the result cannot come from insertion order.
    price("claude-opus-4-1-20250805-long", "1", "1");
    price("claude-opus-4-1-20250805", "15", "75");
    price("gpt-5-codex-mini-preview", "1", "1");
    EXPECT_EQ(matched("claude-opus-4-1"), "claude-opus-4-1-20250805");
    EXPECT_EQ(matched("gpt-5"), std::nullopt) << "two dashes are needed for a gpt prefix match";
    // "gpt-5-codex" has the two dashes that "gpt-5" lacks, so it may match a longer stored name.
    EXPECT_EQ(matched("gpt-5-codex"), "gpt-5-codex-mini-preview");
}

TEST_F(Pricing, WildcardCharactersInANameMatchOnlyThemselves) {
    price("gpt-4o-mini-x", "1", "1");
    price("gpt-4o-mini-x-1", "1", "1");
    // Both names qualify for the prefix pass, where "_" would match any one
    // character and "%" any run: a stored name that extends the looked-for
    // one with a dash is what an unescaped pattern would find.
    EXPECT_TRUE(us::qualifies_for_prefix_match("gpt-4o_mini-x"));
    EXPECT_TRUE(us::qualifies_for_prefix_match("gpt-4o-mi%"));
    // Unescaped, a pattern like "gpt-4o_mini-x-%" would match the stored "gpt-4o-mini-x-1" and
    // charge for another model.
    EXPECT_EQ(matched("gpt-4o_mini-x"), std::nullopt);
    EXPECT_EQ(matched("gpt-4o-mi%"), std::nullopt);
    // A stored name that is equal wins over the longer one that also begins with it.
    EXPECT_EQ(matched("gpt-4o-mini-x"), "gpt-4o-mini-x");
}

TEST_F(Pricing, NamesWithoutAPriceAndBadPriceTexts) {
    // The row exists but its output price is no number. That must come back as an error and not as
    // a missing price, so the caller can tell bad data from an unknown model.
    price("claude-haiku-4-5", "1", "abc");
    EXPECT_EQ(matched("unknown"), std::nullopt);
    auto p = us::get_model_pricing(conn(), "claude-haiku-4-5");
    ASSERT_FALSE(p);
    EXPECT_NE(brindle::error::error_text(p.error()).find("解析模型定价失败: "), std::string::npos);
    us::PricingCache cache;
    // The cached lookup names the very field that failed, here the output price.
    auto c = us::cached_model_pricing(conn(), cache, "claude-haiku-4-5");
    ASSERT_FALSE(c);
    EXPECT_NE(brindle::error::error_text(c.error()).find("解析输出价格失败: "), std::string::npos);
    // This variant gives no price for the bad row.
    EXPECT_FALSE(us::find_model_pricing(conn(), "claude-haiku-4-5"));
}

// Fixture with an empty log and two known prices per million tokens, in the order input, output,
// cache read and cache creation.
class Backfill : public UsageDb {
protected:
    void SetUp() override {
        UsageDb::SetUp();
        exec("DELETE FROM model_pricing");
        exec("DELETE FROM proxy_request_logs");
        price("gpt-5", "1.25", "10", "0.125");
        price("claude-sonnet-4-5", "3", "15", "0.3", "3.75");
    }
    std::string cost(const std::string& id, const char* column = "total_cost_usd") {
        return text(std::string("SELECT ") + column + " FROM proxy_request_logs WHERE request_id = '" + id + "'")
            .value_or("<none>");
    }
};

// Four rows are priced: codex, claude, mult and bad-mult. no-tokens has nothing to charge, priced
// has a cost already, and no price is known for the model of no-price.
TEST_F(Backfill, PricesMissingCostsWithNetInputForCodexAndTheMultiplierOnTheTotal) {
    log({.id = "codex", .app = "codex", .model = "gpt-5", .input = 100, .output = 0, .cache_read = 150});
    log({.id = "claude", .app = "claude", .model = "claude-sonnet-4-5", .input = 100, .cache_read = 150});
    // "unpriced" has no price of its own, so the model that was asked for is used instead.
    log({.id = "mult",
         .app = "claude",
         .model = "unpriced",
         .input = 411,
         .multiplier = "2",
         .request_model = "claude-sonnet-4-5"});
    log({.id = "bad-mult", .app = "claude", .model = "claude-sonnet-4-5", .output = 1000, .multiplier = "x"});
    log({.id = "no-tokens", .model = "claude-sonnet-4-5"});
    log({.id = "priced", .model = "claude-sonnet-4-5", .input = 1000, .total = "0.5"});
    log({.id = "no-price", .model = "mystery", .input = 1000});

    // From here on, log is the capture and hides the fixture's log(), so all rows must be added
    // above this line.
    testsupport::LogCapture log;
    auto n = us::backfill_missing_costs(*db_);
    ASSERT_TRUE(n) << brindle::error::error_text(n.error());
    // A multiplier that cannot be parsed does not stop the row from being priced; the problem is
    // logged once for that request.
    EXPECT_EQ(*n, 4);
    EXPECT_EQ(log.count("[brindle_lib::services::usage_stats] 历史用量倍率解析失败 request_id=bad-mult"), 1u)
        << log.text();
    EXPECT_EQ(log.count("[brindle_lib::services::usage_stats] 已回填 4 条缺失的用量成本"), 1u);
    // 150 cache reads over 100 input: nothing billable as input for codex.
    EXPECT_EQ(cost("codex", "input_cost_usd"), "0.000000");
    EXPECT_EQ(cost("codex"), "0.000018"); // 150 * 0.125 / 1e6 = 0.00001875, cut
    // For Claude the input is charged in full, 100 * 3 / 1e6, because cache reads are not taken
    // out of it as they are for codex.
    EXPECT_EQ(cost("claude", "input_cost_usd"), "0.000300");
    // 411 * 3 / 1e6 = 0.001233 per part, doubled on the total only.
    EXPECT_EQ(cost("mult", "input_cost_usd"), "0.001233");
    EXPECT_EQ(cost("mult"), "0.002466");
    // 1000 * 15 / 1e6 = 0.015. The multiplier "x" counts as 1.
    EXPECT_EQ(cost("bad-mult"), "0.015000");
    // A cost written by the backfill has six decimals. A plain "0" therefore shows that the row
    // was left alone, not that it was priced at nothing.
    EXPECT_EQ(cost("no-tokens"), "0");
    EXPECT_EQ(cost("priced"), "0.5");
    EXPECT_EQ(cost("no-price"), "0");

    // Nothing left to price: no transaction, nothing counted.
    auto again = us::backfill_missing_costs(*db_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0);
}

TEST_F(Backfill, OnlyTheGivenModelWhenOneIsNamed) {
    log({.id = "a", .model = "claude-sonnet-4-5", .input = 10});
    log({.id = "b", .model = "gpt-5", .input = 10});
    // Both rows could be priced, but only the named model is. 10 * 1.25 / 1e6 = 0.0000125, which
    // is cut to 0.000012.
    auto n = us::backfill_missing_costs_with_conn(conn(), std::string("gpt-5"));
    release();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(cost("a"), "0");
    EXPECT_EQ(cost("b"), "0.000012");
}

TEST_F(Backfill, AFailingUpdateLeavesEveryRowOfTheRunUnchanged) {
    log({.id = "first", .model = "claude-sonnet-4-5", .input = 10});
    log({.id = "second", .model = "claude-sonnet-4-5", .input = 20});
    // The trigger refuses the update of "second" only. "first" could be priced without trouble, so
    // its cost of "0" shows that the whole run is undone when one update fails.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON proxy_request_logs WHEN OLD.request_id = 'second' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto n = us::backfill_missing_costs(*db_);
    ASSERT_FALSE(n);
    EXPECT_NE(brindle::error::error_text(n.error()).find("更新请求成本失败: "), std::string::npos);
    EXPECT_EQ(cost("first"), "0");
    EXPECT_EQ(cost("second"), "0");
}

TEST_F(Backfill, RunsAsPartOfTheDatabaseMaintenance) {
    // A recent row: older ones are rolled up by the same maintenance.
    log({.id = "later", .model = "claude-sonnet-4-5", .input = 1000, .created_at = std::time(nullptr)});
    // Goes through the database's own maintenance and not the backfill function, so it checks that
    // the two are connected.
    db_->run_usage_maintenance("test");
    EXPECT_EQ(cost("later"), "0.003000");
}

// A running proxy passes over its log every minute: each pass after the first reads only the rows
// logged since, and every row still gets its price when it can have one.
TEST_F(Backfill, LaterPassesPriceNewRowsAndEveryRowAgainOnceThePricesChange) {
    // "mystery" has no price yet, so this row is tried and passed over. It has to be found again
    // once a price appears.
    log({.id = "waiting", .model = "mystery", .input = 1000});
    log({.id = "known", .model = "gpt-5", .input = 1000});
    auto first = us::backfill_missing_costs(*db_);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1);
    // One step is a change to the data, the number of rows the next pass must price, and the costs
    // expected afterwards. The steps build on each other, so their order cannot be changed.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::int64_t priced;
        std::vector<std::pair<std::string, std::string>> costs;
    };
    const std::vector<Step> steps = {
        {"nothing new", [] {}, 0, {{"waiting", "0"}, {"known", "0.001250"}}},
        {"a row logged since, by its model and by its request's",
         [&] {
             // 1000 * 10 / 1e6 = 0.010000 by its own model, and 2000 * 1.25 / 1e6 = 0.002500 for
             // "alias" through the requested model.
             log({.id = "new", .model = "gpt-5", .output = 1000});
             log({.id = "new-asked", .model = "alias", .input = 2000, .request_model = "gpt-5"});
             log({.id = "new-none", .model = "mystery", .input = 1});
         },
         2,
         {{"new", "0.010000"}, {"new-asked", "0.002500"}, {"new-none", "0"}, {"waiting", "0"}}},
        {"a price for the rows tried before",
         [&] { price("mystery", "2", "2"); },
         2,
         {{"waiting", "0.002000"}, {"new-none", "0.000002"}}},
        {"a changed price (the priced rows stay as they are)",
         [&] {
             // The new price holds for after-change, 1000 * 4 / 1e6 = 0.004000. "waiting" keeps
             // 0.002000, since a row that has a cost is not priced again.
             exec("UPDATE model_pricing SET input_cost_per_million = '4' WHERE model_id = 'mystery'");
             log({.id = "after-change", .model = "mystery", .input = 1000});
         },
         1,
         {{"waiting", "0.002000"}, {"after-change", "0.004000"}}},
        {"the log replaced by another (a restore) as long as it was",
         [&] {
             // Six rows are replaced by seven, with the one to be priced first. Progress
             // remembered only as a position or a row count would pass over it. The fillers set no
             // tokens and are not counted.
             exec("DELETE FROM proxy_request_logs");
             log({.id = "restored", .model = "gpt-5", .input = 1000});
             for (int i = 0; i < 6; ++i) log({.id = "filler-" + std::to_string(i)});
         },
         1,
         {{"restored", "0.001250"}}},
    };
    for (const auto& step : steps) {
        // The change must come before the pass, and each step gets exactly one pass.
        step.change();
        auto n = us::backfill_missing_costs(*db_);
        ASSERT_TRUE(n) << step.what;
        EXPECT_EQ(*n, step.priced) << step.what;
        for (const auto& [id, expected] : step.costs) EXPECT_EQ(cost(id), expected) << step.what << ": " << id;
    }
}

// A long log of rows no price is known for (a model without one, answered for a day) is read once,
// not again by every later pass: the proxy's pass each minute holds the database only briefly.
TEST_F(Backfill, ALongLogWithoutPricesIsReadOnceNotEveryPass) {
    const auto now = std::time(nullptr);
    // One recursive statement inserts 300000 rows, far quicker than as many calls to log(). Each
    // row has tokens and a model without a price, so it remains a candidate that cannot be
    // settled.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
         "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, input_tokens, "
         "output_tokens, latency_ms, status_code, created_at) SELECT 'r' || i, 'p', 'claude', 'mystery', 'mystery', "
         "1, 1, 5, 200, " +
         std::to_string(now) + " FROM n");
    // Runs one pass, checks how many rows it priced and returns the time it took. The steady clock
    // is used because it is not affected by changes to the system time.
    auto timed = [&](std::int64_t priced) {
        const auto start = std::chrono::steady_clock::now();
        auto n = us::backfill_missing_costs(*db_);
        EXPECT_TRUE(n && *n == priced);
        return std::chrono::steady_clock::now() - start;
    };
    const auto first = timed(0);
    log({.id = "new", .model = "gpt-5", .input = 1000, .created_at = now});
    const auto later = timed(1);
    EXPECT_EQ(cost("new"), "0.001250");
    // Every pass reading the whole log took as long as the first.
    EXPECT_LT(later * 3, first) << std::chrono::duration<double, std::milli>(first).count() << " ms, then "
                                << std::chrono::duration<double, std::milli>(later).count() << " ms";
}

// Fixture for the duplicate rules, with an empty log.
class Duplicates : public UsageDb {
protected:
    void SetUp() override {
        UsageDb::SetUp();
        exec("DELETE FROM proxy_request_logs");
    }
    // The default id is not in the log, so a match must come from the entry's app, model, time and
    // counts. Passing the id of a logged row tests the other way to match.
    bool logged(const us::ImportedUsage& e, const std::string& id = "session:new") {
        auto r = us::session_entry_already_logged(conn(), id, e);
        release();
        EXPECT_TRUE(r);
        return r.value_or(false);
    }
};

TEST_F(Duplicates, ImportedEntriesMatchSuccessfulProxyRowsWithinTheWindow) {
    const std::int64_t t = 1'700'000'000;
    log({.id = "proxy-ok",
         .app = "codex",
         .model = "GPT-5",
         .input = 100,
         .output = 10,
         .cache_read = 5,
         .cache_creation = 7,
         .created_at = t});
    // The status of 500 is the point of this row: a failed request must not hide an imported one
    // with the same counts.
    log({.id = "proxy-500", .app = "claude", .model = "m", .input = 1, .output = 1, .created_at = t, .status = 500});
    log({.id = "proxy-unknown", .app = "gemini", .model = "unknown", .input = 3, .output = 3, .created_at = t});
    struct Case {
        const char* what;
        us::ImportedUsage entry;
        bool skipped;
    };
    // An entry lists app, model, time, input, output, cache reads and cache creation. A codex
    // entry with 0 cache creation matches the proxy's 7, because 0 there means not recorded, while
    // 9 is a real difference. The time window includes 600 seconds and ends before 601, and
    // "gpt-5" matches "GPT-5".
    const Case cases[] = {
        {"codex without cache-creation count", {"codex", "gpt-5", t, 100, 10, 5, 0}, true},
        {"codex with another cache-creation count", {"codex", "gpt-5", t, 100, 10, 5, 9}, false},
        {"exactly 600 s later", {"codex", "gpt-5", t + 600, 100, 10, 5, 7}, true},
        {"601 s later", {"codex", "gpt-5", t + 601, 100, 10, 5, 7}, false},
        {"failed proxy row", {"claude", "m", t, 1, 1, 0, 0}, false},
        {"proxy model unknown", {"gemini", "gemini-2.5-pro", t, 3, 3, 0, 0}, true},
        {"other app", {"claude", "gpt-5", t, 100, 10, 5, 7}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(logged(c.entry), c.skipped) << c.what;

    // A Claude row without cache creation does not match a proxy row that had some.
    log({.id = "proxy-claude",
         .app = "claude",
         .model = "c",
         .input = 9,
         .output = 9,
         .cache_creation = 4,
         .created_at = t});
    // For codex a 0 here would have matched; for Claude it counts as a real value and differs from
    // 4.
    EXPECT_FALSE(logged({"claude", "c", t, 9, 9, 0, 0}));
    // The request id alone is enough.
    EXPECT_TRUE(logged({"claude", "zzz", t, 1, 2, 3, 4}, "proxy-ok"));
}

TEST_F(Duplicates, FilterLeavesOutImportedCopiesInQueries) {
    const std::int64_t t = 1'700'000'000;
    log({.id = "p", .app = "codex", .model = "gpt-5", .input = 10, .output = 1, .cache_creation = 2, .created_at = t});
    log({.id = "s",
         .app = "codex",
         .model = "GPT-5",
         .source = "codex_session",
         .input = 10,
         .output = 1,
         .created_at = t + 30});
    log({.id = "c", .app = "claude", .model = "x", .source = "session_log", .input = 10, .output = 1, .created_at = t});
    // The filter refers to the table as l, so any query that uses it must give proxy_request_logs
    // that alias. "s" is left out as a copy of "p", 30 seconds apart; "c" is imported too but has
    // no proxy row to double, so it stays.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM proxy_request_logs l WHERE " + us::session_log_dedup_filter_sql()), 2);
    // With 10 input and 4 cached tokens, codex and gemini count 6. When more is cached than was
    // sent in, the input is left as it is, so the result never goes below zero.
    EXPECT_EQ(us::effective_input_tokens_sql(),
              "CASE WHEN l.app_type IN ('codex', 'gemini') AND l.input_tokens >= l.cache_read_tokens THEN "
              "(l.input_tokens - l.cache_read_tokens) ELSE l.input_tokens END");
}

TEST(DayBuckets, OneEmptyBucketPerDayAcrossMonthEnds) {
    using namespace std::chrono;
    std::vector<us::DayBucket> buckets;
    // The numbers are day offsets from the first date, and the end is not included: 1 to 4 from 27
    // February gives offsets 1, 2 and 3, through the leap day into March.
    us::push_empty_day_buckets(2024y / February / 27d, 1, 4, buckets);
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[0].key, "2024-02-28");
    EXPECT_EQ(buckets[1].key, "2024-02-29");
    EXPECT_EQ(buckets[2].key, "2024-03-01");
    EXPECT_EQ(buckets[2].label, "03/01");
    EXPECT_EQ(buckets[2].requests, 0);
    // Buckets are added to the vector, so it is emptied to let the size check see only the second
    // call.
    buckets.clear();
    // An offset of five thousand million days is beyond any date the calendar types can hold. The
    // bucket is still made, with the start date as its key.
    us::push_empty_day_buckets(2024y / January / 1d, 5'000'000'000LL, 5'000'000'001LL, buckets);
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(buckets[0].key, "2024-01-01");
}

} // namespace
