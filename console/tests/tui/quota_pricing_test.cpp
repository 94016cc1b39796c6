// The provider quota line and `r` on the provider pages (a usage script
// answered by a loopback server), and the model-pricing save and delete with
// the cost back-fill, on a real brindle.db in a temporary configuration folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/tui/app.h"
#include "cli/tui/editor.h"
#include "cli/tui/editor_pricing.h"
#include "cli/tui/entity_data.h"
#include "cli/tui/pages_providers_quota.h"
#include "cli/tui/registry.h"
#include "database/dao/providers.h"
#include "database/dao/usage.h"
#include "database/database.h"
#include "json/reader.h"
#include "settings/settings.h"
#include "store/app_state.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

using namespace brindle;
using namespace brindle::cli::tui;
namespace sub = services::subscription;
using app::QuotaEntry;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// The result holds the script kind of answer. The time and the querying flag keep their defaults,
// so a case that needs an age passes the entry through `at` in the test below.
QuotaEntry script_entry(bool success, std::optional<std::vector<UsageData>> data) {
    QuotaEntry e;
    sub::UsageResult r;
    r.success = success;
    r.data = std::move(data);
    e.result = sub::ProviderUsageQuota{r};
    return e;
}

// The counterpart for a login's own quota. The status and `success` are set apart because they
// lead to different lines: an expired login gives "login expired", while a valid login whose query
// failed gives "query failed".
QuotaEntry subscription_entry(sub::CredentialStatus status, bool success, std::vector<sub::QuotaTier> tiers) {
    QuotaEntry e;
    sub::SubscriptionQuota q;
    q.tool = "claude";
    q.credential_status = status;
    q.success = success;
    q.tiers = std::move(tiers);
    e.result = sub::ProviderUsageQuota{q};
    return e;
}

} // namespace

// The expected lines are checked against a fixed clock, so the ages come out the same on every
// run. An absent line means there is nothing to show, which differs from a failed query.
TEST(QuotaLine, EveryStateOfTheEntry) {
    const std::int64_t now = 1'000'000'000;
    // Takes the entry by value and returns the changed copy. The age is given backwards from
    // `now`: 120'000 ms gives "2 minutes ago", and 3 * 3600'000 ms gives "3h ago".
    auto at = [&](QuotaEntry e, std::int64_t ago_ms, bool querying = false) {
        e.at_ms = now - ago_ms;
        e.querying = querying;
        return e;
    };
    QuotaEntry querying;
    querying.querying = true;
    QuotaEntry failed_to_start;
    // An error with no result at all: the line says only that the query failed, not the error's
    // text.
    failed_to_start.error = "no store";
    UsageData balance;
    balance.remaining = 12.5;
    balance.unit = "USD";
    UsageData plan;
    plan.plan_name = "Pro";
    plan.used = 3;
    plan.unit = "req";
    // No field is set, so a successful answer has nothing to print and the line falls back to
    // "ok".
    UsageData bare;
    using CS = sub::CredentialStatus;
    // 12.4 is shown as 12% and 130 is capped at 100%. The fourth window is there to go past the
    // limit of two: with the Sonnet one skipped, "premium" would be the third.
    const std::vector<sub::QuotaTier> tiers{
        {"five_hour", 12.4, {}}, {"seven_day_sonnet", 50, {}}, {"seven_day", 130, {}}, {"premium", 1, {}}};
    struct Case {
        QuotaEntry entry;
        std::optional<std::string> line;
    } cases[] = {
        {QuotaEntry{}, std::nullopt},
        {querying, "checking…"},
        {failed_to_start, "query failed"},
        {script_entry(false, std::nullopt), "query failed"},
        {script_entry(true, std::nullopt), std::nullopt},
        {script_entry(true, std::vector<UsageData>{}), std::nullopt},
        {at(script_entry(true, std::vector{balance}), 5'000), "12.50 USD | 5 seconds ago"},
        {at(script_entry(true, std::vector{balance, plan}), 120'000), "12.50 USD  Pro used 3 req | 2 minutes ago"},
        {at(script_entry(true, std::vector{bare}), 0, true), "ok | checking…"},
        {subscription_entry(CS::NotFound, false, {}), std::nullopt},
        {subscription_entry(CS::Expired, false, {}), "login expired"},
        {subscription_entry(CS::Valid, false, {}), "query failed"},
        {subscription_entry(CS::Valid, true, {}), std::nullopt},
        // The Sonnet window is left out and at most two windows are shown.
        {at(subscription_entry(CS::Valid, true, tiers), 3 * 3600'000), "5h 12%  7d 100% | 3h ago"},
        {at(subscription_entry(CS::Valid, true, tiers), 2 * 86400'000, true), "5h 12%  7d 100% | 2d ago | checking…"},
    };
    int i = 0;
    for (const auto& c : cases) EXPECT_EQ(provider_quota_ui::quota_line(c.entry, now), c.line) << "case " << i++;
}

// Two Claude providers in a temporary configuration folder: "scripted" has a usage script that
// asks the loopback server, "plain" has none. Members are destroyed in reverse order, so `env_`
// goes before the folder it points into.
class ProviderQuota : public ::testing::Test {
protected:
    // The folder is set first, then the settings are reset, and only then is a store opened by
    // `add`. In another order the providers could be written outside the temporary folder.
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        settings::reset_for_tests();
        // The field names are deliberately not those of the usage data. Only the script's
        // extractor can turn 7 and 10 into the "7 / 10 USD left" expected later.
        server_.on("GET", "/usage", ScriptedResponse::json(200, R"({"left": 7, "all": 10})"));
        add("scripted", server_.base_url(), true);
        add("plain", "https://plain.example", false);
    }

    // Opens its own state and releases it on return. `base` is spliced into the JSON text as it
    // stands, so it must hold no quote or backslash.
    void add(const std::string& id, const std::string& base, bool script) {
        auto state = store::AppState::create();
        ASSERT_TRUE(state) << state.error().to_string();
        Provider p;
        p.id = id;
        p.name = "Name " + id;
        auto settings =
            json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + base + R"(","ANTHROPIC_AUTH_TOKEN":"sk-1"}})");
        p.settings_config = *settings;
        if (script) {
            ProviderMeta meta;
            UsageScript s;
            s.enabled = true;
            s.language = "javascript";
            // The `{{baseUrl}}` placeholder has to come out as the address stored in
            // ANTHROPIC_BASE_URL, since the test counts the requests that reach the loopback
            // server.
            s.code = R"(({ request: { url: "{{baseUrl}}/usage", method: "GET" },
                extractor: function(r) { return { remaining: r.left, total: r.all, unit: "USD" }; } }))";
            meta.usage_script = s;
            p.meta = meta;
        }
        ASSERT_TRUE(database::dao::providers::save_provider(*(*state)->db, "claude", p));
    }

    app::Action key(app::App& a, char32_t c) { return a.handle_key(data_, {KeyCode::Char, c}); }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    HttpServer server_;
    data::UiData data_;
};

// Follows one refresh from the key press through the action and the job to the detail line.
// Without a script the key ends in a toast and yields no action.
TEST_F(ProviderQuota, RefreshRunsOffTheUiThreadAndLandsInTheDetailLine) {
    app::App a(AppType::Claude);
    a.route = {app::RouteKind::ProviderDetail, "plain"};
    a.content_focus = true;
    EXPECT_EQ(key(a, 'r').kind, app::ActionKind::None);
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "This provider has no official quota query.");

    a.route = {app::RouteKind::ProviderDetail, "scripted"};
    auto action = key(a, 'r');
    ASSERT_EQ(action.kind, app::ActionKind::RefreshQuota);
    data::UiData d;
    ActionContext ctx{a, d};
    ASSERT_TRUE(runtime_actions::run_action(ctx, action));
    EXPECT_FALSE(ctx.reload);
    EXPECT_EQ(a.toast->message, "Refreshing quota: Name scripted");
    // Read before the jobs are drained, so the entry is still the one marked as querying, with no
    // earlier answer to show beside it.
    EXPECT_EQ(provider_quota_ui::quota_line(a, "scripted"), "checking…");
    wait_jobs();
    // Waiting only lets the work finish; draining hands the answer to the app. The finished toast
    // and the new line are expected only after both.
    drain_jobs(a);
    EXPECT_EQ(a.toast->message, "Quota refreshed: Name scripted");
    auto line = provider_quota_ui::quota_line(a, "scripted");
    ASSERT_TRUE(line);
    // `rfind` from position 0 is a prefix test. What follows the bar depends on the clock, so it
    // is left out of the comparison.
    EXPECT_EQ(line->rfind("7 / 10 USD left | ", 0), 0u) << *line;
    EXPECT_EQ(server_.requests().size(), 1u);

    // A second query replaces the first: the older answer is dropped.
    ASSERT_TRUE(runtime_actions::run_action(ctx, action));
    // Started with no drain in between, so the first query is still unanswered as far as the app
    // knows.
    ASSERT_TRUE(runtime_actions::run_action(ctx, action));
    wait_jobs();
    drain_jobs(a);
    EXPECT_EQ(entities::of(a).quota.size(), 1u);
    // The flag goes off only if the newer query's answer was accepted; dropping both would leave
    // the entry checking.
    EXPECT_FALSE(entities::of(a).quota.begin()->second.querying);
}

// One logged request for a model with no price of its own, in a fresh database. The pricing
// functions take no database argument, so they must find the same one through the configuration
// folder.
class Pricing : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        settings::reset_for_tests();
        auto db = database::Database::init();
        ASSERT_TRUE(db);
        db_ = *db;
        // One million input tokens and no output make the cost equal to the input price per
        // million: a price of 3 gives 3.000000.
        exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
             "output_tokens, latency_ms, status_code, created_at) VALUES "
             "('r1', 'p', 'claude', 'house-model-1', 1000000, 0, 5, 200, strftime('%s','now'))");
    }
    // The lock is held for this one statement and released on return, before the action under test
    // needs the database.
    void exec(const std::string& sql) {
        auto guard = db_->lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->conn().exec(sql));
    }
    std::string text(const std::string& sql) {
        auto guard = db_->lock();
        auto st = guard->conn().prepare(sql);
        if (!st || !st->step().value_or(false)) return "<none>";
        return st->text(0).value_or("<null>");
    }
    std::set<std::string> deleted() {
        auto guard = db_->lock();
        return database::dao::usage::get_deleted_pricing_ids(guard->conn()).value_or(std::set<std::string>{});
    }
    // Prices travel as JSON strings, which lets a case pass an empty, non-numeric or padded one.
    // Only the id and the input price vary.
    static std::string payload(const std::string& id, const std::string& input) {
        return R"({"model_id":")" + id + R"(","display_name":"House","input_cost_per_million":")" + input +
               R"(","output_cost_per_million":"2","cache_read_cost_per_million":"0",)"
               R"("cache_creation_cost_per_million":"0"})";
    }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    database::DatabasePtr db_;
};

TEST_F(Pricing, SaveChecksTheTextStoresTheRowAndPricesEarlierRequests) {
    // The first four texts each break one rule. The last also lacks the prices, yet the blank name
    // is what gets reported; a name of spaces counts as missing.
    struct Refused {
        std::string text;
        std::string error;
    } refused[] = {
        {payload("other-model", "1"), "Model id cannot be changed from this editor."},
        {payload("house-model-1", ""), "input_cost_per_million is required."},
        {payload("house-model-1", "abc"), "input_cost_per_million must be a number."},
        {payload("house-model-1", "-1"), "input_cost_per_million must be non-negative."},
        {R"({"model_id":"house-model-1","display_name":"  "})", "display_name is required."},
    };
    for (const auto& r : refused) {
        // Starts at the opposite of the expected value, so the check shows that the call set it;
        // the successful save below starts from true for the same reason.
        bool warning = false;
        auto n = pricing_actions::save_pricing_text("house-model-1", r.text, warning);
        ASSERT_FALSE(n) << r.text;
        EXPECT_TRUE(warning);
        EXPECT_NE(error::error_text(n.error()).find(r.error), std::string::npos) << error::error_text(n.error());
    }
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM model_pricing WHERE model_id = 'house-model-1'"), "0");

    // A deleted id comes off the deleted list when it is saved again.
    exec("INSERT INTO model_pricing VALUES ('house-model-1','x','0','0','0','0')");
    ASSERT_TRUE(pricing_actions::delete_pricing("house-model-1").value_or(false));
    EXPECT_EQ(deleted().count("house-model-1"), 1u);

    bool warning = true;
    // The spaces around the price are trimmed: " 3 " is stored as "3". The returned number counts
    // the requests priced, here r1 alone.
    auto n = pricing_actions::save_pricing_text("house-model-1", payload("house-model-1", " 3 "), warning);
    ASSERT_TRUE(n) << error::error_text(n.error());
    EXPECT_FALSE(warning);
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(text("SELECT input_cost_per_million FROM model_pricing WHERE model_id = 'house-model-1'"), "3");
    EXPECT_EQ(text("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'r1'"), "3.000000");
    EXPECT_EQ(deleted().count("house-model-1"), 0u);

    // Saved again: nothing left to price.
    n = pricing_actions::save_pricing_text("house-model-1", payload("house-model-1", "3"), warning);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0);
}

TEST_F(Pricing, DeleteTwiceAndThroughTheEditorAndConfirmation) {
    exec("INSERT INTO model_pricing VALUES ('house-model-1','x','1','1','0','0')");
    app::App a(AppType::Claude);
    data::UiData d;
    ActionContext ctx{a, d};
    app::Action del;
    del.kind = app::ActionKind::DeleteModelPricing;
    del.args = {"house-model-1"};
    ASSERT_TRUE(runtime_actions::run_action(ctx, del));
    EXPECT_EQ(a.toast->message, "Model pricing deleted.");
    EXPECT_EQ(a.toast->level, app::ToastLevel::Success);
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM model_pricing WHERE model_id = 'house-model-1'"), "0");
    // A missing row is not a failed action: the run still succeeds, and only the warning toast
    // tells it from the first delete.
    ASSERT_TRUE(runtime_actions::run_action(ctx, del));
    EXPECT_EQ(a.toast->message, "Model pricing not found.");
    EXPECT_EQ(a.toast->level, app::ToastLevel::Warning);
    EXPECT_EQ(deleted(), std::set<std::string>{"house-model-1"});

    // The editor: a refused text keeps it open with a warning, a good one saves and closes it.
    editor::EditorSubmit submit{editor::SubmitKind::ModelPricing, "house-model-1"};
    editor::open_editor(a, "Edit", editor::EditorKind::Json, payload("house-model-1", "1"), submit);
    // "renamed" does not match the id the editor was opened with, so the save is refused. The
    // action itself still succeeds, with the refusal told by the toast.
    ASSERT_TRUE(runtime_actions::run_action(ctx, editor::save_action(submit, payload("renamed", "1"))));
    EXPECT_TRUE(a.editor);
    EXPECT_EQ(a.toast->level, app::ToastLevel::Warning);
    // The row was deleted above, so this save puts it back. r1 has not been priced in this test
    // yet, hence the 1 in the toast.
    ASSERT_TRUE(runtime_actions::run_action(ctx, editor::save_action(submit, payload("house-model-1", "1"))));
    EXPECT_FALSE(a.editor);
    EXPECT_EQ(a.toast->message, "Model pricing updated. Usage costs backfilled: 1");
    EXPECT_TRUE(ctx.reload);
}
