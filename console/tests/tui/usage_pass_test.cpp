// The Usage page's summary, trend, provider and model figures: on a generated
// log they match one SQL query per figure in every range and time zone; on a
// small hand-made log they are its known sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <map>
#include <ctime>
#include <random>

#include "cli/tui/pages/pages_data.h"
#include "core/provider.h"
#include "database/dao/providers.h"
#include "database/dao/usage.h"
#include "database/database.h"
#include "database/readers.h"
#include "database/sqlite.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "testing/temp_env.h"
#include "cli/startup/startup_services.h"

using namespace brindle;
using namespace brindle::cli::tui;
namespace readers = database::readers;

namespace {

const char* kProviderName =
    "COALESCE(NULLIF(TRIM(p.name), ''), CASE l.provider_id WHEN '_session' THEN 'Claude (Session)' WHEN "
    "'_codex_session' THEN 'Codex (Session)' WHEN '_gemini_session' THEN 'Gemini (Session)' WHEN "
    "'_opencode_session' THEN 'OpenCode (Session)' ELSE l.provider_id END)";

std::string tokens_sql() {
    return readers::effective_input_tokens_sql() + " + l.output_tokens";
}

// One SQL statement per figure, written out here apart from the program's (the
// provider and model groups are the database's own readers). Each failure
// fails the test and gives an empty result.
namespace sql {

enum class TrendRange { Today, Days, Custom };

struct Summary {
    std::uint64_t requests = 0, successes = 0, total_tokens = 0, input_tokens = 0, output_tokens = 0,
                  cache_read_tokens = 0, cache_creation_tokens = 0;
    double cost_usd = 0;
    std::optional<std::uint64_t> avg_latency_ms;
};

struct Bucket {
    std::int64_t requests = 0, tokens = 0;
    double cost_usd = 0;
    std::int64_t errors = 0;
};

std::uint64_t count(std::int64_t v) {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Absent for NULL, negative or not finite; halves away from zero.
std::optional<std::uint64_t> round_latency(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::round(*v));
}

template <class T>
T value(const database::sqlite::SqlResult<T>& r) {
    if (!r) {
        ADD_FAILURE() << "SQL: " << r.error().message;
        return T{};
    }
    return *r;
}

// Binds (app, start, end), then calls `row` on every result row.
template <class F>
void each_row(database::sqlite::Connection& conn, const std::string& sql, const std::string& app, std::int64_t start,
              std::int64_t end, F&& row) {
    auto st = conn.prepare(sql);
    if (!st) {
        ADD_FAILURE() << "SQL: " << st.error().message << "\n" << sql;
        return;
    }
    (void)st->bind_all(app, start, end);
    while (value(st->step())) row(*st);
}

const std::string kWindow = " FROM proxy_request_logs l WHERE l.app_type = ?1 AND l.created_at >= ?2 AND "
                            "l.created_at <= ?3 AND ";

Summary summary(database::sqlite::Connection& conn, const std::string& app, std::int64_t start, std::int64_t end) {
    const std::string eff = readers::effective_input_tokens_sql();
    const std::string total = eff + " + l.output_tokens + l.cache_read_tokens + l.cache_creation_tokens";
    Summary s;
    each_row(conn,
             "SELECT COUNT(*), COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 "
             "END), 0), COALESCE(SUM(" +
                 total + "), 0), COALESCE(SUM(" + eff +
                 "), 0), COALESCE(SUM(l.output_tokens), 0), COALESCE(SUM(l.cache_read_tokens), 0), "
                 "COALESCE(SUM(l.cache_creation_tokens), 0), COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0), "
                 "AVG(CASE WHEN l.latency_ms > 0 THEN l.latency_ms END)" +
                 kWindow + database::dao::usage::session_log_dedup_filter_sql(),
             app, start, end, [&](const database::sqlite::Statement& st) {
                 std::uint64_t* counts[] = {
                     &s.requests,      &s.successes,         &s.total_tokens,         &s.input_tokens,
                     &s.output_tokens, &s.cache_read_tokens, &s.cache_creation_tokens};
                 for (int i = 0; i < 7; ++i) *counts[i] = count(value(st.integer(i)));
                 s.cost_usd = value(st.real(7));
                 s.avg_latency_ms = round_latency(value(st.optional_real(8)));
             });
    return s;
}

// Hours for today, days for 7/30-day ranges and for custom ranges of 86401 s or
// more, else "YYYY-MM-DD HH".
std::string bucket_sql(TrendRange range, std::int64_t start, std::int64_t end) {
    if (range == TrendRange::Today) return "strftime('%H', l.created_at, 'unixepoch', 'localtime')";
    if (range == TrendRange::Days || end - start >= 86401) return "date(l.created_at, 'unixepoch', 'localtime')";
    return "strftime('%Y-%m-%d %H', l.created_at, 'unixepoch', 'localtime')";
}

std::map<std::string, Bucket> trend(database::sqlite::Connection& conn, const std::string& bucket_expr,
                                    const std::string& token_expr, const std::string& app, std::int64_t start,
                                    std::int64_t end) {
    std::map<std::string, Bucket> out;
    each_row(conn,
             "SELECT " + bucket_expr + " AS bucket, COUNT(*), COALESCE(SUM(" + token_expr +
                 "), 0), COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0), COALESCE(SUM(CASE WHEN l.status_code "
                 "< 200 OR l.status_code >= 300 THEN 1 ELSE 0 END), 0)" +
                 kWindow + database::dao::usage::session_log_dedup_filter_sql() + " GROUP BY bucket",
             app, start, end, [&](const database::sqlite::Statement& st) {
                 out[value(st.text(0))] = {value(st.integer(1)), value(st.integer(2)), value(st.real(3)),
                                           value(st.integer(4))};
             });
    return out;
}

} // namespace sql

bool near(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

class UsagePass : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        device_settings::reset_for_tests();
        auto state = brindle::cli::startup::open_state();
        ASSERT_TRUE(state);
        for (auto [id, name] : {std::pair{"p1", " One "}, {"p2", "   "}, {"p3", "Three"}}) {
            core::Provider p;
            p.id = id;
            p.name = name;
            for (const char* app : {"claude", "codex"})
                ASSERT_TRUE(database::dao::providers::save_provider(*(*state)->db, app, p));
        }
        state->reset();
        fill_log();
    }
    void TearDown() override {
        device_settings::reset_for_tests();
        env_.set("TZ", std::nullopt);
        tzset();
    }

    // 6,000 rows over 40 days for two apps: a dozen providers and models (more
    // than the 8 shown), blank and padded model names, failures, rows without
    // latency, cache reads that codex counts apart, and session-log rows that
    // repeat a proxy row and so do not count.
    void fill_log() {
        auto db = database::Database::init();
        ASSERT_TRUE(db);
        auto guard = (*db)->lock();
        auto& c = guard->conn();
        ASSERT_TRUE(c.exec("BEGIN"));
        auto st = c.prepare(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, status_code, created_at, "
            "data_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        ASSERT_TRUE(st);
        std::mt19937_64 rng(46);
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const char* providers[] = {"p1", "p2", "p3", "_session", "_codex_session", "gone", "a", "b",
                                   "c",  "d",  "e",  "f"};
        const char* models[] = {"", "  m-pad  ", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "unknown"};
        const int statuses[] = {200, 201, 299, 300, 404, 500, 200, 200};
        // Every tenth row falls on today in every zone the tests read, however
        // little of it has passed there, so "Today" has rows at any time the
        // test runs (just after a midnight in one of them too).
        const std::int64_t since_midnight = shortest_day_so_far(now);
        for (int i = 0; i < 6000; ++i) {
            const bool dup = i % 97 == 5; // repeats row i - 1 as a session-log row
            const std::int64_t in = 100 + static_cast<std::int64_t>(rng() % 5000);
            const std::int64_t cr = static_cast<std::int64_t>(rng() % 200);
            const std::uint64_t spread = i % 10 == 0 ? static_cast<std::uint64_t>(since_midnight) + 1 : 40 * 86400;
            const std::int64_t at = now - static_cast<std::int64_t>(rng() % spread);
            const std::string cost = std::to_string(static_cast<double>(rng() % 100000) / 1e5);
            ASSERT_TRUE(st->bind_all("r" + std::to_string(i), std::string(providers[rng() % 12]),
                                     std::string(i % 3 ? "claude" : "codex"), std::string(models[rng() % 12]), in,
                                     std::int64_t{50 + i % 400}, cr, std::int64_t{i % 7}, cost,
                                     std::int64_t{i % 11 ? 300 + i % 900 : 0}, std::int64_t{statuses[rng() % 8]}, at,
                                     std::string(dup ? "session_log" : "proxy")));
            ASSERT_TRUE(st->run());
            st->reset();
        }
        ASSERT_TRUE(c.exec("COMMIT"));
    }

    // The least time since local midnight at `now` over the zones the tests set.
    std::int64_t shortest_day_so_far(std::int64_t now) {
        const std::time_t now_t = static_cast<std::time_t>(now);
        const char* was = std::getenv("TZ");
        const std::optional<std::string> before = was ? std::optional<std::string>(was) : std::nullopt;
        std::int64_t least = 86400;
        for (const char* zone :
             {"", "UTC0", "IST-5:30", "NPT-5:45", "NST3:30NDT,M3.2.0,M11.1.0", "LHST-10:30LHDT-11,M10.1.0,M4.1.0"}) {
            if (*zone) env_.set("TZ", zone);
            tzset();
            std::tm local{};
            localtime_r(&now_t, &local);
            least = std::min<std::int64_t>(least, local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
        }
        env_.set("TZ", before);
        tzset();
        return least;
    }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
};

void expect_groups(const std::vector<readers::GroupUsage>& got, const std::vector<readers::GroupUsage>& want,
                   const std::string& label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].key, want[i].key) << label << " #" << i;
        EXPECT_EQ(got[i].name, want[i].name) << label << " #" << i;
        EXPECT_EQ(got[i].requests, want[i].requests) << label << " " << want[i].key;
        EXPECT_EQ(got[i].successes, want[i].successes) << label << " " << want[i].key;
        EXPECT_EQ(got[i].tokens, want[i].tokens) << label << " " << want[i].key;
        EXPECT_TRUE(near(got[i].cost_usd, want[i].cost_usd)) << label << " " << want[i].key;
        EXPECT_EQ(got[i].avg_latency_ms, want[i].avg_latency_ms) << label << " " << want[i].key;
    }
}

struct Case {
    core::AppType app;
    data::UsageRangeKind range;
    std::int64_t start = 0, end = 0;
    sql::TrendRange trend;
};

std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every range the page offers, and custom windows that start and end inside
// a quarter hour, an hour and a day.
std::vector<Case> every_range() {
    const std::int64_t now = now_s();
    return {
        {core::AppType::Claude, data::UsageRangeKind::Today, 0, 0, sql::TrendRange::Today},
        {core::AppType::Claude, data::UsageRangeKind::Last7Days, 0, 0, sql::TrendRange::Days},
        {core::AppType::Codex, data::UsageRangeKind::Last30Days, 0, 0, sql::TrendRange::Days},
        {core::AppType::Claude, data::UsageRangeKind::Last30Days, 0, 0, sql::TrendRange::Days},
        {core::AppType::Claude, data::UsageRangeKind::Custom, now - 50 * 86400, now, sql::TrendRange::Custom},
        {core::AppType::Codex, data::UsageRangeKind::Custom, now - 20 * 3600, now - 3600, sql::TrendRange::Custom},
        {core::AppType::Claude, data::UsageRangeKind::Custom, now - 17 * 86400 - 5 * 3600 - 37 * 60 - 11,
         now - 2 * 86400 - 3 * 3600 - 7 * 60 - 29, sql::TrendRange::Custom},
    };
}

// The page's figures for each case against one SQL query per figure over the log.
void expect_matches_sql(database::Database& db, const std::vector<Case>& cases, const std::string& where) {
    for (const auto& c : cases) {
        const std::string label = where + " " + std::string(core::app_id(c.app)) + " range " +
                                  std::to_string(static_cast<int>(c.range)) + " from " + std::to_string(c.start);
        auto u = data::load_usage(c.app, c.range, c.start, c.end);
        ASSERT_TRUE(u) << error::error_text(u.error());
        const std::string app(core::app_id(c.app));
        auto guard = db.lock();
        auto& conn = guard->conn();
        const auto sum = sql::summary(conn, app, u->start, u->end);
        ASSERT_GT(sum.requests, 0u) << label;
        EXPECT_EQ(u->totals.requests, sum.requests) << label;
        EXPECT_EQ(u->row_count, static_cast<std::int64_t>(sum.requests)) << label;
        EXPECT_EQ(u->totals.successes, sum.successes) << label;
        EXPECT_EQ(u->totals.total_tokens, sum.total_tokens) << label;
        EXPECT_EQ(u->totals.input_tokens, sum.input_tokens) << label;
        EXPECT_EQ(u->totals.output_tokens, sum.output_tokens) << label;
        EXPECT_EQ(u->totals.cache_read_tokens, sum.cache_read_tokens) << label;
        EXPECT_EQ(u->totals.cache_creation_tokens, sum.cache_creation_tokens) << label;
        EXPECT_TRUE(near(u->totals.cost_usd, sum.cost_usd)) << label;
        EXPECT_EQ(u->totals.avg_latency_ms, sum.avg_latency_ms) << label;

        const auto want =
            sql::trend(conn, sql::bucket_sql(c.trend, u->start, u->end), tokens_sql(), app, u->start, u->end);
        std::uint64_t shown = 0;
        for (const auto& b : u->trend) {
            const auto it = want.find(b.key);
            const sql::Bucket w = it == want.end() ? sql::Bucket{} : it->second;
            EXPECT_EQ(b.requests, static_cast<std::uint64_t>(w.requests)) << label << " " << b.key;
            EXPECT_EQ(b.tokens, static_cast<std::uint64_t>(w.tokens)) << label << " " << b.key;
            EXPECT_EQ(b.errors, static_cast<std::uint64_t>(w.errors)) << label << " " << b.key;
            EXPECT_TRUE(near(b.cost_usd, w.cost_usd)) << label << " " << b.key;
            shown += b.requests;
        }
        EXPECT_GT(shown, 0u) << label;

        auto providers = readers::provider_usage_summary(conn, kProviderName, tokens_sql(), app, u->start, u->end);
        auto models = readers::model_usage_summary(conn, tokens_sql(), app, u->start, u->end);
        ASSERT_TRUE(providers && models) << label;
        expect_groups(u->providers, *providers, label + " providers");
        expect_groups(u->models, *models, label + " models");
    }
}

} // namespace

TEST_F(UsagePass, FiguresMatchOneQueryPerFigureForEveryRange) {
    auto db = database::Database::init();
    ASSERT_TRUE(db);
    expect_matches_sql(**db, every_range(), "log only");
}

// Local days and hours in zones whose days begin on the half and quarter hour
// and shift by half an hour: the figures still match the log's.
TEST_F(UsagePass, FiguresMatchOneQueryPerFigureInZonesWhoseDaysBeginOffTheHour) {
    auto db = database::Database::init();
    ASSERT_TRUE(db);
    for (const char* zone :
         {"UTC0", "IST-5:30", "NPT-5:45", "NST3:30NDT,M3.2.0,M11.1.0", "LHST-10:30LHDT-11,M10.1.0,M4.1.0"}) {
        env_.set("TZ", zone);
        tzset();
        expect_matches_sql(**db, every_range(), std::string("in ") + zone);
    }
}

// Where each fixed range begins, worked out here from the C library's own
// local time: the local midnight of today, of six days ago and of 29 days
// ago, in zones whose midnight falls off the UTC hour. A day begun at UTC
// midnight, or a week counted as 7 × 86400 seconds back from now, fails.
TEST_F(UsagePass, FixedRangesBeginAtTheLocalMidnightOfTheirFirstDay) {
    auto db = database::Database::init();
    ASSERT_TRUE(db);
    const struct {
        data::UsageRangeKind range;
        int days_back;
    } ranges[] = {
        {data::UsageRangeKind::Today, 0}, {data::UsageRangeKind::Last7Days, 6}, {data::UsageRangeKind::Last30Days, 29}};
    for (const char* zone : {"UTC0", "IST-5:30", "NPT-5:45", "NST3:30NDT,M3.2.0,M11.1.0", "HST10"}) {
        env_.set("TZ", zone);
        tzset();
        for (const auto& r : ranges) {
            const std::int64_t before = now_s();
            auto u = data::load_usage(core::AppType::Claude, r.range, 0, 0);
            ASSERT_TRUE(u) << error::error_text(u.error());
            const std::int64_t after = now_s();
            // The midnight of the day `days_back` before today, as the clock read before and after the load
            // (a load across midnight may take either).
            auto midnight = [&](std::int64_t at) {
                const std::time_t t = static_cast<std::time_t>(at);
                std::tm local{};
                localtime_r(&t, &local);
                local.tm_mday -= r.days_back;
                local.tm_hour = local.tm_min = local.tm_sec = 0;
                local.tm_isdst = -1;
                return static_cast<std::int64_t>(std::mktime(&local));
            };
            const std::int64_t want = midnight(before), or_else = midnight(after);
            EXPECT_TRUE(u->start == want || u->start == or_else)
                << zone << " range " << static_cast<int>(r.range) << ": starts at " << u->start << ", not " << want;
            EXPECT_GE(u->end, before) << zone;
            EXPECT_LE(u->end, after) << zone;
        }
    }
}

// A small log whose sums are worked out by hand: the page's figures are those
// sums (a session-log copy of a proxy row, rows outside the window and of
// another app left out; codex-style input net of cache reads for gemini;
// padded and blank model names grouped as shown).
TEST_F(UsagePass, FiguresOfAHandMadeLogAreItsKnownSums) {
    env_.set("TZ", "UTC0");
    tzset();
    constexpr std::int64_t t0 = 1767225600; // 2026-01-01 00:00 UTC
    {
        auto db = database::Database::init();
        ASSERT_TRUE(db);
        auto guard = (*db)->lock();
        auto st = guard->conn().prepare(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, status_code, created_at, "
            "data_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        ASSERT_TRUE(st);
        struct Row {
            const char *id, *provider, *app, *model;
            std::int64_t in, out, cache_read, cache_creation;
            const char* cost;
            std::int64_t latency, status, at;
            const char* source;
        };
        const Row rows[] = {
            {"k1", "p1", "gemini", "g-pro", 1000, 200, 300, 10, "0.5", 100, 200, t0 + 3600, "proxy"},
            {"k2", "p1", "gemini", " g-pro ", 500, 100, 600, 0, "0.25", 0, 500, t0 + 86400 + 10, "proxy"},
            {"k3", "_gemini_session", "gemini", "", 100, 50, 0, 5, "0.125", 300, 201, t0 + 2 * 86400 + 5, "proxy"},
            {"copy", "_gemini_session", "gemini", "g-pro", 1000, 200, 300, 10, "0.5", 100, 200, t0 + 3700,
             "gemini_session"},
            {"before", "p1", "gemini", "g-pro", 7, 7, 0, 0, "9", 9, 200, t0 - 1, "proxy"},
            {"after", "p1", "gemini", "g-pro", 7, 7, 0, 0, "9", 9, 200, t0 + 3 * 86400, "proxy"},
            {"other", "p1", "claude", "g-pro", 7, 7, 0, 0, "9", 9, 200, t0 + 3600, "proxy"},
        };
        for (const auto& r : rows) {
            ASSERT_TRUE(st->bind_all(std::string(r.id), std::string(r.provider), std::string(r.app),
                                     std::string(r.model), r.in, r.out, r.cache_read, r.cache_creation,
                                     std::string(r.cost), r.latency, r.status, r.at, std::string(r.source)));
            ASSERT_TRUE(st->run());
            st->reset();
        }
    }
    auto u = data::load_usage(core::AppType::Gemini, data::UsageRangeKind::Custom, t0, t0 + 3 * 86400 - 1);
    ASSERT_TRUE(u) << error::error_text(u.error());
    // Effective input: 1000 - 300, 500 (fewer than its cache reads), 100.
    const auto& t = u->totals;
    EXPECT_EQ(t.requests, 3u);
    EXPECT_EQ(t.successes, 2u);
    EXPECT_EQ(t.input_tokens, 1300u);
    EXPECT_EQ(t.output_tokens, 350u);
    EXPECT_EQ(t.cache_read_tokens, 900u);
    EXPECT_EQ(t.cache_creation_tokens, 15u);
    EXPECT_EQ(t.total_tokens, 2565u);
    EXPECT_DOUBLE_EQ(t.cost_usd, 0.875);
    EXPECT_EQ(t.avg_latency_ms, std::optional<std::uint64_t>(200)); // the row without latency left out
    EXPECT_EQ(u->row_count, 3);

    struct Day {
        const char* key;
        std::uint64_t requests, tokens, errors;
        double cost;
    };
    const Day days[] = {
        {"2026-01-01", 1, 900, 0, 0.5}, {"2026-01-02", 1, 600, 1, 0.25}, {"2026-01-03", 1, 150, 0, 0.125}};
    ASSERT_EQ(u->trend.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(u->trend[i].key, days[i].key);
        EXPECT_EQ(u->trend[i].requests, days[i].requests) << days[i].key;
        EXPECT_EQ(u->trend[i].tokens, days[i].tokens) << days[i].key;
        EXPECT_EQ(u->trend[i].errors, days[i].errors) << days[i].key;
        EXPECT_DOUBLE_EQ(u->trend[i].cost_usd, days[i].cost) << days[i].key;
    }

    auto group = [](std::string key, std::optional<std::string> name, std::uint64_t requests, std::uint64_t ok,
                    std::uint64_t tokens, double cost, std::optional<std::uint64_t> latency) {
        readers::GroupUsage g;
        g.key = std::move(key);
        g.name = std::move(name);
        g.requests = requests;
        g.successes = ok;
        g.tokens = tokens;
        g.cost_usd = cost;
        g.avg_latency_ms = latency;
        return g;
    };
    expect_groups(
        u->providers,
        {group("p1", "p1", 2, 1, 1500, 0.75, 100), group("_gemini_session", "Gemini (Session)", 1, 1, 150, 0.125, 300)},
        "providers");
    expect_groups(
        u->models,
        {group("g-pro", std::nullopt, 2, 1, 1500, 0.75, 100), group("unknown", std::nullopt, 1, 1, 150, 0.125, 300)},
        "models");
    ASSERT_EQ(u->recent.size(), 3u);
    EXPECT_EQ(u->recent.front().request_id, "k3");
}
