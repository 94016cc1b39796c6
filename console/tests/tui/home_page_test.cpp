// Home: the wave, the dashboard's figures, the proxy route, traffic samples
// and the quota line.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/terminal/effect.h"
#include "cli/tui/frame/home_page.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/frame/views.h"
#include "console/tests/tui/screen_text.h"
#include "json/reader.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::Color;
using brindle::cli::tui::testing::screen_text;

namespace {

// Each row is followed by a bar, including the last, so blank rows and trailing spaces show in a
// failed comparison. Two rows of three spaces give "   |   |", while an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "|";
    return out;
}

// Joins the span texts in order and drops their styles, so callers compare wording and spacing
// only. Colours need a look at the single spans, as the utilization test does.
std::string text_of(const frame::SpanLine& line) {
    std::string out;
    for (const auto& s : line) out += s.text;
    return out;
}

// A usage-script answer with its rows (and error text).
services::subscription::ProviderUsageQuota script(bool ok, std::vector<core::UsageData> rows,
                                                  std::optional<std::string> error = {}) {
    // The quota type is built from a usage-script result, as here, or from a subscription quota,
    // as the tests below do. The rendered text differs between the two, down to how an age is
    // written.
    services::subscription::UsageResult r;
    r.success = ok;
    r.data = std::move(rows);
    r.error = std::move(error);
    return services::subscription::ProviderUsageQuota{r};
}

// Only what is left and its unit are set, with no plan name, total or used amount. The line then
// shows the bare amount with two decimals, "42.50 USD", and the detail view has to find a label
// for it by itself.
core::UsageData balance_row() {
    core::UsageData balance;
    balance.remaining = 42.5;
    balance.unit = "USD";
    return balance;
}

// The opposite shape to the balance: a name, a total and a used amount, with nothing set as
// remaining. It reads "Pro 25 / 100 req used", so a test holding both rows covers both ways of
// writing an item.
core::UsageData plan_row() {
    core::UsageData plan;
    plan.plan_name = "Pro";
    plan.total = 100;
    plan.used = 25;
    plan.unit = "req";
    return plan;
}

} // namespace

// A column's height is its sample's share of the largest one, counted in eighths of a row. With 3
// rows there are 24 eighths, so 4 beside 8 gets 12: one full row and one half row. Upward waves
// fill from the last row, downward ones from the first. A zero or absent sample still draws one
// dot at the base line.
TEST(Wave, RowsFollowTheSamplesNewestOnTheRight) {
    struct Case {
        const char* name;
        int width, rows;
        std::vector<std::uint64_t> samples;
        bool downward;
        std::string want;
    } cases[] = {
        {"no width", 0, 3, {5}, false, ""},
        {"no rows", 4, 0, {5}, false, ""},
        {"idle upper", 3, 2, {}, false, "   |⡀⡀⡀|"},
        {"idle lower", 3, 2, {0, 0}, true, "⠁⠁⠁|   |"},
        {"largest fills all rows", 1, 3, {7}, false, "⣿|⣿|⣿|"},
        {"half of the largest, upper", 2, 3, {8, 4}, false, "⣿ |⣿⣤|⣿⣿|"},
        {"half of the largest, lower", 2, 3, {8, 4}, true, "⣿⣿|⣿⠛|⣿ |"},
        {"short history is right-aligned", 3, 1, {4}, false, "⡀⡀⣿|"},
        {"only the newest fit", 2, 1, {9, 9, 0, 9}, false, "⡀⣿|"},
        {"a small sample shows two eighths", 2, 4, {1, 1000}, false, " ⣿| ⣿| ⣿|⣀⣿|"},
        {"a small sample hangs two eighths", 2, 4, {1, 1000}, true, "⠉⣿| ⣿| ⣿| ⣿|"},
    };
    // The rows are compared as one string, so a missing row, an extra row or a wrong padding space
    // fails the case just as a wrong glyph does.
    for (const auto& c : cases)
        EXPECT_EQ(joined(frame::wave_lines(c.width, c.rows, c.samples, c.downward)), c.want) << c.name;
}

// Uptime leaves out zero parts: 86401 is one day and one second, so hours and minutes vanish, and
// only a plain 0 prints "0s". Counts keep one decimal below ten of a unit and none from ten on.
// 999999 stays "~999k" because whole units are cut, while 9999999 becomes "~10.0M" because the
// one-decimal form rounds up.
TEST(Dashboard, UptimeAndCompactCounts) {
    const std::pair<std::uint64_t, const char*> uptimes[] = {
        {0, "0s"}, {59, "59s"}, {60, "1m"}, {3600, "1h"}, {3661, "1h 1m 1s"}, {86401, "1d 1s"}, {90061, "1d 1h 1m 1s"}};
    for (auto [s, want] : uptimes) EXPECT_EQ(frame::uptime_text(s), want) << s;
    const std::pair<std::uint64_t, const char*> counts[] = {
        {0, "~0"},       {532, "~532"},     {999, "~999"},      {1000, "~1.0k"},     {1234, "~1.2k"},
        {12345, "~12k"}, {999999, "~999k"}, {3400000, "~3.4M"}, {9999999, "~10.0M"}, {15000000, "~15M"}};
    for (auto [n, want] : counts) EXPECT_EQ(frame::compact_count(n), want) << n;
    // A time no local calendar holds has no text; the pages say what stands for it.
    EXPECT_FALSE(brindle::cli::tui::frame::local_datetime(std::numeric_limits<std::int64_t>::max()));
    EXPECT_TRUE(brindle::cli::tui::frame::local_datetime(1'700'000'000));
}

// Routed only while a proxy runs with the app's takeover on; a managed
// session that names the apps it serves routes only those. The global switch
// alone routes nothing.
TEST(ProxyRoute, StateFollowsTheSwitchTheTakeoverAndTheActiveRoutes) {
    using data::RouteState;
    // The switch, the running state, the takeover and the managed route list vary separately, so
    // each row shows which one decides. An empty route list in a managed session restricts
    // nothing; a list naming another app does.
    struct Case {
        const char* name;
        core::AppType app;
        bool enabled, running, takeover, managed;
        std::set<std::string> routes;
        RouteState want;
    } cases[] = {
        {"stopped, switch and takeover on", core::AppType::Claude, true, false, true, false, {}, RouteState::NotRouted},
        {"running, the switch off", core::AppType::Claude, false, true, true, false, {}, RouteState::Routed},
        {"running without takeover", core::AppType::Claude, true, true, false, false, {}, RouteState::NotRouted},
        {"foreground takeover", core::AppType::Claude, true, true, true, false, {}, RouteState::Routed},
        {"managed without workers", core::AppType::Claude, true, true, true, true, {}, RouteState::Routed},
        {"another app's route", core::AppType::Claude, true, true, true, true, {"codex"}, RouteState::NotRouted},
        {"own route", core::AppType::Codex, true, true, true, true, {"codex"}, RouteState::Routed},
        {"stopped, a stale route list",
         core::AppType::Claude,
         true,
         false,
         true,
         true,
         {"claude"},
         RouteState::NotRouted},
        {"OpenCode", core::AppType::OpenCode, true, true, true, false, {}, RouteState::NotSupported},
        {"OpenClaw", core::AppType::OpenClaw, true, true, true, true, {"openclaw"}, RouteState::NotSupported},
    };
    for (const auto& c : cases) {
        data::ProxySnapshot p;
        p.enabled = c.enabled;
        p.running = c.running;
        p.managed = c.managed;
        p.active_routes = c.routes;
        // The takeover flags are indexed by the app's number, and only the first three numbers are
        // written. The guard keeps a higher number from writing outside them, so such a row's
        // takeover value never reaches the snapshot.
        if (static_cast<int>(c.app) < 3) p.takeover[static_cast<std::size_t>(c.app)] = c.takeover;
        EXPECT_EQ(p.app_route_state(c.app), c.want) << c.name;
    }
}

// The wave series hold differences between successive snapshots, not the token counters
// themselves. The steps below share one HomeState, so each expectation depends on the base and
// samples left by the calls before it.
TEST(Traffic, SamplesAreCounterIncreasesAndARestartStartsAgain) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // Output tokens feed the upper series and input tokens the lower one. Both are running totals,
    // so a test writes the counter's new value and not the increase.
    auto snap = [](std::uint64_t up, std::uint64_t down) {
        data::ProxySnapshot p;
        p.output_tokens = up;
        p.input_tokens = down;
        return p;
    };
    data::add_traffic_sample(test_part<data::HomeState>(a), snap(100, 50)); // no base yet: nothing
    EXPECT_TRUE(test_part<data::HomeState>(a).wave_up.empty());
    // The first step is 130 - 100 = 30 up and 60 - 50 = 10 down. Repeating the same snapshot adds
    // a 0, so idle time also moves the wave along.
    data::add_traffic_sample(test_part<data::HomeState>(a), snap(130, 60));
    data::add_traffic_sample(test_part<data::HomeState>(a), snap(130, 60));
    EXPECT_EQ(test_part<data::HomeState>(a).wave_up, (std::vector<std::uint64_t>{30, 0}));
    EXPECT_EQ(test_part<data::HomeState>(a).wave_down, (std::vector<std::uint64_t>{10, 0}));
    // The output counter falls from 130 to 5 while input still rises from 60 to 70. One falling
    // counter is enough: both series are emptied and begin again with a single 0, which keeps them
    // equally long and avoids an unsigned subtraction below zero.
    data::add_traffic_sample(test_part<data::HomeState>(a), snap(5, 70)); // restarted
    EXPECT_EQ(test_part<data::HomeState>(a).wave_up, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(test_part<data::HomeState>(a).wave_down, (std::vector<std::uint64_t>{0}));
    // Each turn raises output by 1 and input by 2. With the 0 left by the restart that makes 61
    // samples, of which the newest 48 are kept.
    for (std::uint64_t i = 1; i <= 60; ++i)
        data::add_traffic_sample(test_part<data::HomeState>(a), snap(5 + i, 70 + 2 * i));
    ASSERT_EQ(test_part<data::HomeState>(a).wave_up.size(), 48u);
    EXPECT_EQ(test_part<data::HomeState>(a).wave_down.back(), 2u);
    // A reset empties the series but takes the given snapshot as the new base. The next sample
    // therefore counts at once, 1003 - 1000 = 3, unlike the very first call above, which had no
    // base to subtract.
    data::reset_traffic(test_part<data::HomeState>(a), snap(1000, 1000));
    EXPECT_TRUE(test_part<data::HomeState>(a).wave_up.empty());
    data::add_traffic_sample(test_part<data::HomeState>(a), snap(1001, 1003));
    EXPECT_EQ(test_part<data::HomeState>(a).wave_down, (std::vector<std::uint64_t>{3}));
}

// Covers the one-line summary first and then the cache that supplies its entries. All times are in
// milliseconds, and the clock is passed in as a fixed value, so the ages in the wanted texts are
// exact.
TEST(QuotaLine, ShowsTheQueryStateAndTheResult) {
    namespace sub = services::subscription;
    frame::Theme t;
    t.no_color = true;
    const std::int64_t now = 1'000'000'000;
    const core::UsageData balance = balance_row(), plan = plan_row();
    // Clearing the name and the unit leaves just the two amounts, which shows how the line is
    // spaced when optional fields are absent.
    core::UsageData unitless = plan_row();
    unitless.plan_name.reset();
    unitless.unit.reset();
    // Four windows go in, but the line shows only the five-hour and seven-day ones. The 99% Sonnet
    // window and the unknown name are left out, and 12.4 is written as 12%.
    sub::SubscriptionQuota windows;
    windows.success = true;
    windows.tiers = {{"five_hour", 12.4, {}}, {"seven_day_sonnet", 99, {}}, {"seven_day", 75, {}}, {"x", 1, {}}};
    sub::SubscriptionQuota expired;
    expired.credential_status = sub::CredentialStatus::Expired;
    sub::SubscriptionQuota absent;
    absent.credential_status = sub::CredentialStatus::NotFound;
    // An entry lists its query key, whether a query is running, the time, the result and the
    // error. A want of nullopt means no line at all, which differs from a line with empty text.
    struct Case {
        const char* name;
        data::QuotaEntry entry;
        std::optional<std::string> want;
    } cases[] = {
        {"querying, nothing yet", {"s", true, {}, {}, {}}, "checking…"},
        {"failed before any result", {"s", false, {}, {}, std::string("boom")}, "query failed"},
        {"nothing at all", {"s", false, {}, {}, {}}, std::nullopt},
        {"balance", {"s", false, now - 5000, script(true, {balance}), {}}, "42.50 USD | 5 seconds ago"},
        {"two entries while querying again",
         {"s", true, now, script(true, {balance, plan}), {}},
         "42.50 USD  Pro 25 / 100 req used | checking…"},
        // No unit: the two spaces around the missing unit stay as they are.
        {"no unit", {"s", true, now, script(true, {unitless}), {}}, "25 / 100  used | checking…"},
        {"script failed", {"s", false, now, script(false, {}), {}}, "query failed"},
        {"script without data", {"s", false, now, script(true, {}), {}}, std::nullopt},
        {"subscription windows",
         {"s", false, now - 120000, sub::ProviderUsageQuota{windows}, {}},
         "5h 12%  7d 75% | 2m ago"},
        // A result stamped a little ahead of this clock is a second old, never 0s.
        {"subscription checked just now",
         {"s", false, now + 30, sub::ProviderUsageQuota{windows}, {}},
         "5h 12%  7d 75% | 1s ago"},
        {"login expired", {"s", false, now, sub::ProviderUsageQuota{expired}, {}}, "login expired"},
        {"not applicable", {"s", false, now, sub::ProviderUsageQuota{absent}, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto line = frame::provider_quota_line(&c.entry, t, now);
        // Presence is checked first and ends the test on a mismatch. Without that, a line where
        // none is wanted would go on to read an empty optional below.
        ASSERT_EQ(line.has_value(), c.want.has_value()) << c.name;
        if (line) {
            EXPECT_EQ(text_of(*line), *c.want) << c.name;
        }
    }
    EXPECT_FALSE(frame::provider_quota_line(nullptr, t, now).has_value());

    // A new entry is querying since now; the same query again refreshes the
    // time only while it is still querying, and an entry holding an answer
    // stays as it is (its line keeps saying how old the answer is).
    data::ProviderQuotaCache cache;
    // The cache holds one entry per provider id, and the second argument identifies the query. The
    // steps to the end of the test act on the same entry, so their order matters.
    cache.upsert_request("p", "claude:p:usage_script", now);
    EXPECT_TRUE(cache.get("p")->querying);
    EXPECT_EQ(cache.get("p")->updated_ms, now);
    cache.upsert_request("p", "claude:p:usage_script", now + 10);
    EXPECT_EQ(cache.get("p")->updated_ms, now + 10);
    // Puts an answer in by hand, the state after a finished query, and leaves the time at now +
    // 10. The next request with the same key must then change neither the flag, the result nor the
    // time.
    cache.entries["p"].result = script(true, {balance});
    cache.entries["p"].querying = false;
    cache.upsert_request("p", "claude:p:usage_script", now + 5000);
    EXPECT_FALSE(cache.get("p")->querying);
    EXPECT_TRUE(cache.get("p")->result.has_value());
    EXPECT_EQ(cache.get("p")->updated_ms, now + 10);
    // The age counts from the stored time: now + 5010 less now + 10 is 5000 ms, hence five
    // seconds. Had the repeated request moved the time to now + 5000, the line would claim a
    // fresher answer.
    EXPECT_EQ(text_of(*frame::provider_quota_line(cache.get("p"), t, now + 5010)), "42.50 USD | 5 seconds ago");
    // A different query key means the old answer belongs to another question, so the result is
    // dropped and the entry starts querying with a new time.
    cache.upsert_request("p", "claude:p:subscription:claude", now + 6000);
    EXPECT_FALSE(cache.get("p")->result.has_value());
    EXPECT_TRUE(cache.get("p")->querying);
    EXPECT_EQ(cache.get("p")->updated_ms, now + 6000);
    // Looking up an unknown provider gives a null pointer, which the quota line accepts and turns
    // into no line.
    EXPECT_EQ(cache.get("q"), nullptr);
}

TEST(ProxyOnFade, EasesFromTheSurfaceToTheCellsOwnColours) {
    // Progress outside 0 to 1 is held at the ends: -1 gives 0 and 2 gives 1. A late or early frame
    // thus cannot push a colour beyond either end of the fade.
    const std::pair<double, double> eased[] = {{0, 0}, {0.5, 0.5}, {1, 1}, {-1, 0}, {2, 1}};
    for (auto [t, want] : eased) EXPECT_NEAR(brindle::cli::tui::terminal::effect::ease_sine_in_out(t), want, 1e-9) << t;
    EXPECT_LT(brindle::cli::tui::terminal::effect::ease_sine_in_out(0.25), 0.25); // slow start
    const Color surface = Color::rgb(0x44, 0x47, 0x5A), accent = Color::rgb(0x8B, 0xE9, 0xFD);
    // Half way, each channel is the mean of the surface and the cell: 0x44 and 0x64 give 0x54. The
    // terminal default and palette indexes have no channels to mix, so they stay as they are even
    // at amount 0.
    struct Case {
        const char* name;
        Color cell;
        double amount;
        Color want;
    } cases[] = {
        {"start", accent, 0, surface},
        {"end", accent, 1, accent},
        {"half way", Color::rgb(0x64, 0x67, 0x7A), 0.5, Color::rgb(0x54, 0x57, 0x6A)},
        {"terminal default stays", Color{}, 0, Color{}},
        {"palette index stays", Color::indexed(117), 0, Color::indexed(117)},
    };
    for (const auto& c : cases) {
        Buffer b(1, 1);
        b.at(0, 0).style.fg = c.cell;
        brindle::cli::tui::terminal::effect::fade_from(b, surface, c.amount);
        EXPECT_EQ(b.at(0, 0).style.fg, c.want) << c.name;
    }
}

// A routed proxy's dashboard at sizes from a wide terminal down to one cell:
// every frame stays closed on both sides, the current provider and the
// listening address are read where they fit, and the hint row never runs past
// the screen.
TEST(HomeFrame, RoutedDashboardKeepsItsFramesAndFiguresAtEverySize) {
    // Twenty providers with only the eighth one current let the test tell the chosen name, "Relay
    // 7", from one taken off the top of the list.
    data::UiData d;
    for (int i = 0; i < 20; ++i) {
        data::ProviderRow r;
        r.id = "p" + std::to_string(i);
        r.name = "Relay " + std::to_string(i);
        r.is_current = i == 7;
        d.providers.push_back(r);
    }
    // A takeover turns the global switch on as well.
    d.proxy.enabled = true;
    d.proxy.running = true;
    // With the proxy running, a takeover flag set and no managed session, this is the foreground
    // takeover that the route test expects to be routed. The dashboard is drawn from this state.
    d.proxy.takeover = {true, false, false};
    d.proxy.address = "127.0.0.1";
    d.proxy.port = 15721;
    d.proxy.failover = true;
    d.proxy.last_error = "upstream timed out";
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.visible_apps = {core::AppType::Claude, core::AppType::Codex};
    // Sets the base from the counters as they stand, so the loop's first turn already yields a
    // sample.
    data::reset_traffic(test_part<data::HomeState>(a), d.proxy);
    // The counters must grow, since samples are differences. Adding i * 37 gives output samples of
    // 37, 74, 111 and so on, a rising wave rather than a flat one.
    for (std::uint64_t i = 1; i <= 60; ++i) {
        d.proxy.output_tokens += i * 37;
        d.proxy.input_tokens += i * 11;
        data::add_traffic_sample(test_part<data::HomeState>(a), d.proxy);
    }
    // Frame characters take several bytes in UTF-8, so rows are tested against whole strings and
    // not against one char.
    auto starts_with_any = [](const std::string& row, std::initializer_list<const char*> marks) {
        return std::any_of(marks.begin(), marks.end(), [&](const char* m) { return row.starts_with(m); });
    };
    auto ends_with_any = [](const std::string& row, std::initializer_list<const char*> marks) {
        return std::any_of(marks.begin(), marks.end(), [&](const char* m) { return row.ends_with(m); });
    };
    for (auto [w, h] : {std::pair{120, 40}, {80, 24}, {200, 60}, {40, 12}, {10, 4}, {1, 1}, {60, 100}}) {
        Buffer b(w, h);
        frame::draw(b, a, d);
        const std::string text = screen_text(b);
        std::vector<std::string> rows;
        // A row counts only when a newline closes it; text after the last newline would be
        // dropped. The screen text must therefore end every row, the last included, for the count
        // to match the height.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            rows.push_back(text.substr(at, end - at));
        // Ends the test on a mismatch, because the checks below index rows by screen position and
        // read the last one.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(h));
        if (w < 10) continue; // too narrow for a frame: drawing must only stay inside the buffer
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Every row above the hint row belongs to a frame closed on both sides.
        for (int y = 0; y + 1 < h; ++y) {
            EXPECT_TRUE(starts_with_any(rows[y], {"┌", "│", "└"})) << size << " row " << y << ": " << rows[y];
            EXPECT_TRUE(ends_with_any(rows[y], {"┐", "│", "┘"})) << size << " row " << y << ": " << rows[y];
        }
        // The hints that fit whole; a row too narrow for the first has none.
        if (w >= 20) {
            EXPECT_TRUE(rows.back().starts_with(" ←→ ")) << size << ": " << rows.back();
        }
        if (w >= 40) {
            // At 40 columns the badge leaves the info text its label alone.
            EXPECT_NE(rows[1].find(w >= 80 ? "Provider: Relay 7" : "  Proxy: O"), std::string::npos)
                << size << ": " << rows[1];
            // At this width only the label is sure to fit. The full address and port are looked
            // for from 80 columns and 24 rows up.
            EXPECT_NE(text.find("Listen:"), std::string::npos) << size;
        }
        if (w >= 80 && h >= 24) {
            EXPECT_NE(text.find("Listen: 127.0.0.1:15721"), std::string::npos) << size;
            // The metrics wrap at spaces: no word is cut at the row's edge.
            EXPECT_TRUE(brindle::cli::tui::testing::box_shows(text, "Proxy Dashboard", "Automatic failover: enabled"))
                << size << "\n"
                << text;
            EXPECT_EQ(text.find("Automatic fa│"), std::string::npos) << size << "\n" << text;
            EXPECT_NE(text.find("Proxy Dashboard"), std::string::npos) << size;
            EXPECT_NE(text.find("claude   codex"), std::string::npos) << size << ": the visible apps in the header";
        }
    }
}

// The colour steps include their lower bound: 70 already warns and 90 is already an error, while
// 69.9 and 89.9 keep the milder colour. Each theme colour is distinct, so a mix-up between them
// shows.
TEST(QuotaLine, UtilizationColoursByPercentage) {
    namespace sub = services::subscription;
    frame::Theme t;
    t.ok = Color::rgb(0, 200, 0);
    t.warn = Color::rgb(200, 200, 0);
    t.err = Color::rgb(200, 0, 0);
    t.dim = Color::rgb(90, 90, 90);
    struct Case {
        double used;
        Color want;
    } cases[] = {{0, t.ok}, {69.9, t.ok}, {70, t.warn}, {89.9, t.warn}, {90, t.err}, {100, t.err}};
    for (const auto& c : cases) {
        sub::SubscriptionQuota q;
        q.success = true;
        q.tiers = {{"five_hour", c.used, {}}};
        // The entry carries no time, so the line has no age part and consists of exactly two
        // spans, the window label and its percentage.
        const data::QuotaEntry e{"s", false, {}, sub::ProviderUsageQuota{q}, {}};
        const auto line = frame::provider_quota_line(&e, t, 0);
        // The size is checked before the spans are indexed, and a failure names the percentage
        // that caused it.
        ASSERT_TRUE(line && line->size() == 2) << c.used;
        EXPECT_EQ((*line)[0].style.fg, t.dim) << "the window label is dim";
        EXPECT_EQ((*line)[1].style.fg, c.want) << c.used;
    }
}

TEST(ProvidersPage, HintsFollowTheListAndAnEmptyAppShowsHowToStart) {
    // Each row lists texts that must appear and texts that must not. In the filtered case the two
    // "Relay" names do not match "zzz": the table header stays and the empty-app message is
    // absent, because providers exist, but the hint for opening details goes since no row can be
    // opened.
    struct Case {
        const char* name;
        core::AppType app;
        int providers;
        std::string filter;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"no provider",
         core::AppType::Gemini,
         0,
         "",
         {"No providers have been added yet", "Enter import current config", "a add provider"},
         {"Name"}},
        {"filter hides all",
         core::AppType::Claude,
         2,
         "zzz",
         {"a add", "Name"},
         {"Enter details", "No providers have been added"}},
        {"switching app",
         core::AppType::Codex,
         2,
         "",
         {"Enter details", "Space switch", "f manage failover"},
         {"add/remove"}},
        {"additive app", core::AppType::OpenCode, 2, "", {"Space add/remove"}, {"f manage failover"}},
    };
    for (const auto& c : cases) {
        data::UiData d;
        // The app is given both to the data and to the App object, so the list and the page's
        // hints speak of the same one.
        d.app = c.app;
        for (int i = 0; i < c.providers; ++i) {
            data::ProviderRow r;
            r.id = "p" + std::to_string(i);
            r.name = "Relay " + std::to_string(i);
            d.providers.push_back(r);
        }
        navigation::App a(c.app, brindle::cli::tui::testing::test_table());
        a.navigate({navigation::RouteKind::Providers});
        a.filter = c.filter;
        Buffer b(160, 30);
        frame::draw(b, a, d);
        // The bar reads "key=label" without colours and "key label" with them.
        auto text = screen_text(b);
        std::replace(text.begin(), text.end(), '=', ' ');
        for (const auto& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s << "\n" << text;
        for (const auto& s : c.hidden) EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << s;
    }
}

TEST(QuotaDetail, LinesFollowTheQueryAndTheResult) {
    namespace sub = services::subscription;
    frame::Theme t;
    t.no_color = true;
    // 2026-01-01T00:00:00Z.
    const std::int64_t now = 1'767'225'600'000;
    const core::UsageData balance = balance_row(), plan = plan_row();
    // Both the error and the credential message are filled in for every status, so the wanted text
    // shows which one is used: the error for unreadable or expired credentials, the message for a
    // failed query with valid ones.
    auto subscription = [&](sub::CredentialStatus status, bool ok) {
        sub::SubscriptionQuota q;
        q.credential_status = status;
        q.success = ok;
        q.error = "bad token";
        q.credential_message = "sign in again";
        q.queried_at = now - 3 * 3'600'000;
        return sub::ProviderUsageQuota{q};
    };
    // Percentages are held to 0 and 100, so 150 and -5 read as the ends. The first reset is 3 h 5
    // min 30 s away and shows as "3h5m". A reset in the past or one that cannot be read as a time
    // adds no text, yet its window is still listed. Unlike the one-line summary, Opus and Sonnet
    // windows appear here.
    sub::SubscriptionQuota windows;
    windows.success = true;
    // The detail takes "checked 1 minute ago" from this time, 90 seconds back with the half minute
    // cut, although the entry itself is stamped now.
    windows.queried_at = now - 90'000;
    windows.tiers = {{"five_hour", 150, std::string("2026-01-01T03:05:30Z")},
                     {"seven_day", -5, std::string("2025-12-31T00:00:00Z")},
                     {"seven_day_opus", 72, std::string("2026-01-03T04:00:00Z")},
                     {"seven_day_sonnet", 10, std::string("not a time")}};
    windows.extra_usage = sub::QuotaExtraUsage{true, 50, 12.5, 25, std::string("USD")};
    // A copy with no windows and the extra usage disabled but its amounts kept. Only the heading
    // line may remain, which shows that the flag decides and not the presence of figures.
    sub::SubscriptionQuota extra_off = windows;
    extra_off.tiers.clear();
    extra_off.extra_usage->is_enabled = false;
    struct Case {
        const char* name;
        std::optional<data::QuotaEntry> entry;
        std::vector<std::string> want; // "label: value" per line
    } cases[] = {
        {"never asked", std::nullopt, {"Quota: not queried  press r to refresh"}},
        {"first query running", data::QuotaEntry{"s", true, {}, {}, {}}, {"Quota: checking…"}},
        {"first query failed",
         data::QuotaEntry{"s", false, {}, {}, std::string("boom")},
         {"Quota: query failed  boom"}},
        {"one unnamed item",
         data::QuotaEntry{"s", false, now - 5000, script(true, {balance}), {}},
         {"Quota: 42.50 USD | 5 seconds ago"}},
        {"one unnamed item, asked again",
         data::QuotaEntry{"s", true, now, script(true, {balance}), {}},
         {"Quota: 42.50 USD | checking…"}},
        {"several items",
         data::QuotaEntry{"s", false, now - 60'000, script(true, {balance, plan}), {}},
         {"Quota: ok  checked 1 minute ago", "Usage 1: 42.50 USD", "Pro: 25 / 100 req used"}},
        {"script failed",
         data::QuotaEntry{"s", false, now, script(false, {}, std::string("HTTP 500")), {}},
         {"Quota: query failed  HTTP 500"}},
        {"script without items", data::QuotaEntry{"s", false, now, script(true, {}), {}}, {"Quota: not available"}},
        {"no credentials",
         data::QuotaEntry{"s", false, now, subscription(sub::CredentialStatus::NotFound, false), {}},
         {"Quota: not available"}},
        {"unreadable credentials",
         data::QuotaEntry{"s", false, now, subscription(sub::CredentialStatus::ParseError, false), {}},
         {"Quota: credential parse failed  bad token"}},
        {"login expired",
         data::QuotaEntry{"s", false, now, subscription(sub::CredentialStatus::Expired, false), {}},
         {"Quota: login expired  bad token"}},
        {"subscription failed",
         data::QuotaEntry{"s", false, now, subscription(sub::CredentialStatus::Valid, false), {}},
         {"Quota: query failed  sign in again"}},
        {"windows, resets and extra usage",
         data::QuotaEntry{"s", false, now, sub::ProviderUsageQuota{windows}, {}},
         {"Quota: ok  checked 1 minute ago", "5h: 100%  resets in 3h5m", "7d: 0%", "7d Opus: 72%  resets in 2d4h",
          "7d Sonnet: 10%", "Extra usage: 12.50 / 50 USD (25%)"}},
        {"extra usage switched off",
         data::QuotaEntry{"s", false, now, sub::ProviderUsageQuota{extra_off}, {}},
         {"Quota: ok  checked 1 minute ago"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // An entry that was never asked for is passed as a null pointer, the same as a failed
        // lookup in the cache.
        for (const auto& [label, value] : frame::provider_quota_detail(c.entry ? &*c.entry : nullptr, t, now))
            got.push_back(label + ": " + text_of(value));
        // Compares the whole list, so the order of the lines and any surplus line count too.
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// Draws the detail page from raw settings JSON. Without an env object the address, format and key
// lines are absent altogether; with an empty one they appear, the key as "N/A". The attribution
// tick needs both the commit and pr entries, so commit alone leaves it off.
TEST(ProviderDetail, ClaudeLinesFollowTheSettings) {
    struct Case {
        const char* name;
        const char* settings;
        // The hidden texts include the full keys and, for the long one, its tail. A long key shows
        // its first eight characters and dots; one of just eight characters is replaced by stars,
        // since that prefix would reveal all of it.
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"no env object",
         R"({"model":"x"})",
         {"Hide AI Attribution:", "Failover queue: Not in queue"},
         {"Base URL", "API Format", "API Key"}},
        {"attribution off, token key, native format",
         R"({"attribution":{"commit":"","pr":""},"env":{"ANTHROPIC_AUTH_TOKEN":"sk-123456789abc",
             "ANTHROPIC_BASE_URL":"https://relay.example"}})",
         {"Hide AI Attribution: ✓", "Base URL: https://relay.example", "API Format: Anthropic Messages (Native)",
          "API Key: sk-12345..."},
         {"sk-123456789abc", "9abc"}},
        {"short API key, chat format",
         R"({"api_format":"openai_chat","env":{"ANTHROPIC_API_KEY":"sk-short"}})",
         {"Base URL: N/A", "API Format: OpenAI Chat Completions (Requires proxy)", "API Key: ***",
          "Proxy: Needs Proxy"},
         {"sk-short", "Hide AI Attribution: ✓"}},
        {"commit attribution only", R"({"attribution":{"commit":""},"env":{}})", {"API Key: N/A"}, {"✓"}},
    };
    for (const auto& c : cases) {
        data::UiData d;
        d.app = core::AppType::Claude;
        data::ProviderRow r;
        r.id = "relay";
        r.name = "Relay";
        auto settings = json::parse(c.settings);
        // Malformed JSON in a case ends the test here, before the parsed value is read.
        ASSERT_TRUE(settings) << c.name;
        r.provider.settings_config = *settings;
        d.providers.push_back(r);
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        // The route names the provider by id, which has to match the row's id set above for the
        // page to find it.
        a.navigate({navigation::RouteKind::ProviderDetail, "relay"});
        Buffer b(140, 40);
        frame::draw(b, a, d);
        const auto text = screen_text(b);
        for (const auto& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s << "\n" << text;
        for (const auto& s : c.hidden) EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << s;
    }
}

namespace {

using brindle::cli::tui::terminal::Buffer;

// With automatic failover on, the marker column shows each provider's place
// in the failover queue, which orders providers without a sort index by id
// rather than in the list's own order; one outside the queue has no marker.
TEST(ProviderList, FailoverMarkersFollowTheQueueOrder) {
    data::UiData d;
    // The list order puts zz before aa, the reverse of the order by id, so numbering by list
    // position would swap the two markers.
    for (const char* id : {"zz-relay", "aa-relay", "off-queue"}) {
        data::ProviderRow r;
        r.id = id;
        r.name = std::string(id) + " name";
        r.provider.id = id;
        r.provider.in_failover_queue = std::string(id) != "off-queue";
        // The provider outside the queue is also the current one, so its empty marker shows that
        // being current adds none while failover is on.
        r.is_current = std::string(id) == "off-queue";
        d.providers.push_back(r);
    }
    d.proxy.failover = true;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.route = navigation::Route{navigation::RouteKind::Providers};
    for (auto [w, h] : {std::pair{120, 36}, {80, 24}}) {
        Buffer b(w, h);
        frame::draw(b, a, d);
        const std::string text = screen_text(b);
        // Finds the name with two spaces before it, goes back to the nearest frame bar and returns
        // what lies between, less the spaces. The bar is several bytes long, so its full size is
        // added to start behind it; adding 1 would leave part of the character in the marker.
        auto marker = [&](const std::string& name) {
            const auto at = text.find("  " + name);
            const auto start = text.rfind("│", at) + std::string("│").size();
            std::string out;
            for (char c : text.substr(start, at - start))
                if (c != ' ') out += c;
            return out;
        };
        EXPECT_EQ(marker("aa-relay name"), "1") << text;
        EXPECT_EQ(marker("zz-relay name"), "2") << text;
        EXPECT_EQ(marker("off-queue name"), "") << text;
    }
}

} // namespace
