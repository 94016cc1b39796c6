// The real brindle in tmux, at 120×36 and 80×24: what the keys of the Usage
// Details, Sessions and Local proxy settings pages leave on screen — the row
// each stats list keeps marked, the ranges one usage load shows, the sessions
// each filter text finds, and the question or warning the failover row gives.
#include <ctime>

#include "console/tests/tui/pages_session.h"
#include "console/tests/tui/screen_text.h"
#include "text/clock.h"

using namespace pages_tmux;

namespace {

// The row of the screen that holds `text` and is marked as selected.
bool marked(const std::string& screen, const std::string& text) {
    return row_holding(screen, text).find("➤") != std::string::npos;
}

std::string local_date(std::int64_t seconds) {
    return brindle::text::format_time(seconds, "%Y-%m-%d", brindle::text::Zone::Local).value_or("");
}

class UsageSessionsProxyKeys : public PaneSizes {};

} // namespace

// The model stats keep their marked row when the page is left and L comes
// back to it; a range with fewer models keeps it within the list.
TEST_P(UsageSessionsProxyKeys, ModelStatsKeepTheirRowAcrossLAndTheRangeKeys) {
    const auto [w, h] = GetParam();
    PagesSession s;
    // Three more models, ten days old: the 30-day range lists four, the
    // 7-day range only the seeded one. The dearest comes first.
    const auto old = now_seconds() - 10 * 86400;
    for (auto [id, model, cost] : {std::tuple{"old-1", "m-high", "9.0"}, std::tuple{"old-2", "m-mid", "5.0"},
                                   std::tuple{"old-3", "m-low", "1.0"}})
        db_exec(s,
                std::string("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                            "output_tokens, total_cost_usd, latency_ms, status_code, created_at) VALUES ('") +
                    id + "', 'packy', 'claude', '" + model + "', 10, 10, '" + cost + "', 100, 200, " +
                    std::to_string(old) + ")");
    s.start(w, h);
    s.open_page(kUsage, "Usage Statistics");
    s.keys("3");
    s.wait_for("30d ·");
    s.keys("L");
    s.wait_for("m-low");
    s.keys("Down Down");
    ASSERT_TRUE(s.eventually([&] { return marked(s.capture(), "m-low"); })) << s.capture();
    s.keys("Escape");
    s.wait_for("Usage Statistics");
    s.keys("L");
    s.wait_for("m-low");
    EXPECT_TRUE(marked(s.settled(), "m-low")) << s.capture();
    // Seven days hold one model: the row kept is that one.
    s.keys("Escape");
    s.wait_for("Usage Statistics");
    s.keys("2");
    s.wait_for("7d ·");
    s.keys("L");
    s.wait_for("claude-sonnet-4");
    const std::string week = s.settled();
    EXPECT_EQ(week.find("m-low"), std::string::npos) << week;
    EXPECT_TRUE(marked(week, "claude-sonnet-4")) << week;
}

// The figures the Usage page shows are the sums of the log: a padded model
// name counts with its model, a session-log copy of a proxy answer and
// another app's rows do not count, a row of 20 days ago only in 30 days.
TEST_P(UsageSessionsProxyKeys, OverviewAndModelStatsShowTheLogsSums) {
    const auto [w, h] = GetParam();
    PagesSession s;
    const std::int64_t at = s.seeded_at();
    const std::string cols = "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                             "output_tokens, total_cost_usd, latency_ms, status_code, created_at, data_source) VALUES ";
    db_exec(s, cols + "('pad', 'packy', 'claude', '  claude-sonnet-4  ', 500, 100, '0.2', 800, 200, " +
                   std::to_string(at - 2 * 86400) + ", 'proxy'), ('copy', '_session', 'claude', 'claude-sonnet-4', " +
                   "2000, 400, '5', 0, 200, " + std::to_string(at - 86400 + 60) +
                   ", 'session_log'), ('old', 'packy', 'claude', 'claude-sonnet-4', 3000, 600, '0.3', 900, 200, " +
                   std::to_string(at - 20 * 86400) + ", 'proxy'), ('cx', 'packy', 'codex', 'gpt-5', 9000, 900, '7', " +
                   "100, 200, " + std::to_string(at - 3600) + ", 'proxy')");
    s.start(w, h);
    s.open_page(kUsage, "Usage Statistics");
    // 14 seeded rows (56.0k in, 11.2k out, $0.560) and the padded one.
    s.keys("2");
    s.wait_for("7d · 15 requests");
    const std::string week = s.settled();
    EXPECT_NE(week.find("7d · 15 requests · 67.8k tokens"), std::string::npos) << week;
    // At 80 columns the cards are four a row above the cache-hit gauge, and a
    // label that does not fit its card ends in "…".
    const bool narrow = w < 100;
    for (const auto& [whole, cut] : {std::pair{"Requests  15", "Reques… 15"}, std::pair{"Cost  $0.760", "Co… $0.760"},
                                     std::pair{"Input  56.5k", "Inp… 56.5k"}, std::pair{"Output  11.3k", "Out… 11.3k"}})
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(week, "Overview", narrow ? cut : whole)) << week;
    s.keys("3");
    s.wait_for("30d · 16 requests");
    const std::string month = s.settled();
    EXPECT_NE(month.find("30d · 16 requests · 71.4k tokens"), std::string::npos) << month;
    s.keys("L");
    s.wait_for("1 rows");
    const std::string models = s.settled();
    EXPECT_NE(row_holding(models, "claude-sonnet-4").find("16"), std::string::npos) << models;
    EXPECT_EQ(models.find("gpt-5"), std::string::npos) << models;
}

// Requests with no known price are usage all the same: beside an overview
// that counts them, the cost trend says no cost was recorded (and how to see
// another metric), not that no usage was.
TEST_P(UsageSessionsProxyKeys, TheTrendOfUnpricedRequestsAgreesWithTheOverview) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_exec(s, "UPDATE proxy_request_logs SET total_cost_usd = '0'");
    s.start(w, h);
    s.open_page(kUsage, "Usage Statistics");
    s.keys("2");
    s.wait_for("7d · 14 requests");
    std::string screen = s.settled();
    EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", "No Cost recorded for this range")) << screen;
    EXPECT_EQ(screen.find("No usage recorded"), std::string::npos) << screen;
    s.keys("Tab");
    s.wait_gone("No Cost recorded");
    screen = s.settled();
    EXPECT_EQ(screen.find("recorded for this range"), std::string::npos) << screen;
}

// One load brings the three fixed ranges and the app's newest requests of
// all time: the range keys show that load's figures (rows written after it
// count only once r reloads), and Today's request logs list the rows of
// every day.
TEST_P(UsageSessionsProxyKeys, TheRangeKeysShowOneLoadAndRReadsTheLogAgain) {
    const auto [w, h] = GetParam();
    PagesSession s;
    // A transcript with one answer's usage, imported by the program once its
    // first data are shown: the reload after that import brings a 15th row,
    // so the figures seen after it are the ones the rows below come after.
    const fs::path transcript = s.home() / ".claude" / "projects" / "-work-usage" / "usage.jsonl";
    fs::create_directories(transcript.parent_path());
    std::ofstream(transcript)
        << "{\"type\":\"assistant\",\"sessionId\":\"dddd4444-0000-0000-0000-000000000004\","
           "\"timestamp\":\""
        << iso_utc(s.seeded_at() - 120)
        << "\",\"message\":{\"id\":\"msg-usage-1\",\"model\":\"claude-sonnet-4\","
           "\"stop_reason\":\"end_turn\",\"usage\":{\"input_tokens\":100,\"output_tokens\":50}}}\n";
    s.start(w, h);
    s.open_page(kUsage, "Usage Statistics");
    s.keys("3");
    s.wait_for("30d · 15 requests");
    std::string rows;
    for (int i = 0; i < 5; ++i)
        rows += std::string(rows.empty() ? "" : ", ") + "('late-" + std::to_string(i) +
                "', 'packy', 'claude', 'claude-sonnet-4', 10, 10, '0.01', 100, 200, " +
                std::to_string(s.seeded_at() - 60) + ")";
    db_exec(s, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
               "total_cost_usd, latency_ms, status_code, created_at) VALUES " +
                   rows);
    // The ranges switched to come with the load already shown.
    s.keys("2");
    s.wait_for("7d · 15 requests");
    s.keys("1");
    s.wait_for("Today ·");
    EXPECT_EQ(s.settled().find("Loading"), std::string::npos) << s.capture();
    s.keys("L");
    s.wait_for("Model Stats");
    s.keys("Tab Tab");
    s.wait_for("request logs · latest 15 rows shown · 15 total");
    s.keys("Escape");
    s.wait_for("Usage Statistics");
    s.keys("3");
    s.wait_for("30d · 15 requests");
    EXPECT_NE(s.settled().find("30d · 15 requests"), std::string::npos) << s.capture();
    // r reads the log again: the five rows written meanwhile count.
    s.keys("r");
    s.wait_for("30d · 20 requests");
}

// The sessions filter finds a session by what its row does not show: its
// resume command, its file's name and the day it was last active.
TEST_P(UsageSessionsProxyKeys, SessionsFilterFindsResumeCommandsFilesAndDays) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(kSessions, "2 sessions");
    struct Case {
        std::string filter;
        std::string count; // what the page's count line reads
    } cases[] = {
        // Each count differs from the one before, so each is this filter's.
        {"no-such-session", "0 / 2 sessions"},
        {"--resume", "2 sessions"},
        // The newer session is an hour and a half old, the older one 28 hours:
        // more than a day apart, their days differ at any hour.
        {local_date(s.seeded_at() - 5400), "1 / 2 sessions"},
        {".jsonl", "2 sessions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        s.keys("/");
        s.press("BSpace", 20);
        s.type(c.filter);
        s.keys("Enter");
        // "2 sessions" alone is the whole list, not "N / 2 sessions".
        EXPECT_TRUE(s.eventually([&] {
            const std::string shown = s.capture();
            return shown.find(c.count) != std::string::npos &&
                   (c.count.find('/') != std::string::npos || shown.find(" / 2 sessions") == std::string::npos);
        })) << s.capture();
    }
}

// Without a managed proxy session (this build runs none) automatic failover
// cannot start: the row says so and what to do instead, in the UI's
// language, and Enter on it fails nothing and stores nothing, queue or not.
TEST_P(UsageSessionsProxyKeys, FailoverRowSaysItIsNotAvailableAndFailsNothing) {
    const auto [w, h] = GetParam();
    struct Case {
        bool queued, chinese;
        std::string label, value;
    } cases[] = {
        {true, false, "Automatic failover", "Unavailable: switch by hand"},
        {false, false, "Automatic failover", "Unavailable: switch by hand"},
        {true, true, "自动故障转移", "不可用：请手动切换"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + (c.queued ? " queued" : " empty queue"));
        PagesSession s(c.chinese);
        if (c.queued) db_exec(s, "UPDATE providers SET in_failover_queue = 1 WHERE id = 'packy'");
        s.start(w, h);
        s.open_page(kSettings, c.chinese ? "可见应用" : "Visible Apps Mode");
        s.open_row(7);
        s.wait_for(c.chinese ? "监听地址" : "Listen Address");
        s.keys("Down Down");
        std::string screen = s.settled();
        EXPECT_TRUE(has(row_holding(screen, c.label), c.value)) << screen;
        s.keys("Enter");
        screen = s.settled();
        for (const char* failed : {"✗", "Confirm", "确认", "managed proxy", "daemon"})
            EXPECT_EQ(screen.find(failed), std::string::npos) << failed << "\n" << screen;
        const std::string stored =
            tmux_test::sh("sqlite3 -cmd '.timeout 60000' " + quote((s.config() / "brindle.db").string()) +
                          " 'select auto_failover_enabled from proxy_config where app_type=\"claude\";' 2>&1");
        EXPECT_EQ(stored, "0\n");
    }
}

// Without the usage/pricing worker the fixed ranges come with the data and
// no message; a custom range says it cannot be loaded, and that nothing of
// it is loaded.
TEST_P(UsageSessionsProxyKeys, UsageWithoutItsWorker) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.extra_env = "BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-usage-pricing ";
    s.start(w, h);
    s.open_page(kUsage, "Usage Statistics");
    s.keys("3");
    s.wait_for("30d ·");
    ASSERT_TRUE(s.eventually([&] { return s.capture().find("Loading") == std::string::npos; })) << s.capture();
    EXPECT_EQ(s.capture().find("refresh failed"), std::string::npos) << s.capture();
    s.keys("c");
    s.wait_for("Custom Range");
    s.keys("Enter");
    ASSERT_TRUE(s.eventually([&] {
        return brindle::cli::tui::testing::box_shows(
            s.capture(), "", "Usage/pricing worker is not running; custom range cannot be loaded.");
    })) << s.capture();
    // The range was never read: the summary says so and claims no figures.
    s.wait_for(" · Not loaded");
    const std::string shown = s.capture();
    EXPECT_TRUE(hides(shown, {"0 requests", "$0.000"}));
    const std::string summary = " · Not loaded";
    EXPECT_NE(shown.find("Not loaded", shown.find(summary) + summary.size()), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Sizes, UsageSessionsProxyKeys, ::testing::ValuesIn(kSizes), pane_size_name);
