// Official sign-ins read from the tools' own files, and the official and vendor
// quota services played by loopback servers.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "services/subscription/format.h"
#include "text/clock.h"
#include "services/subscription/official.h"
#include "services/subscription/vendors.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle::services;
using namespace brindle::services::subscription;
using subscription::CredentialStatus;
using testing_support::HttpServer;
using testing_support::ScopedEnv;
using testing_support::ScriptedResponse;
using testing_support::TempHome;
using testing_support::write_file;

struct Sandbox : testing::Test {
    TempHome home;
    ScopedEnv env;
    void SetUp() override {
        env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
        env.set("CODEX_HOME", std::nullopt);
        env.set("CLAUDE_CONFIG_DIR", std::nullopt);
    }
    std::string iso(long long seconds_from_now) {
        return *brindle::text::rfc3339_utc(coding_plan::now_millis() / 1000 + seconds_from_now, 0);
    }
};

TEST_F(Sandbox, CodexSignInIsReadOnlyInChatGptModeAndJudgedStaleAfterEightDays) {
    auto auth = home.home() / ".codex" / "auth.json";
    EXPECT_EQ(subscription::read_codex_credentials().status, CredentialStatus::NotFound);
    write_file(auth, R"({"auth_mode":"ChatGPT","tokens":{"access_token":"t"}})");
    EXPECT_EQ(subscription::read_codex_credentials().status, CredentialStatus::NotFound);
    write_file(auth, R"({"auth_mode":"chatgpt","tokens":{"access_token":""}})");
    EXPECT_EQ(subscription::read_codex_credentials().message, "access_token is empty or missing");
    write_file(auth, R"({"auth_mode":"chatgpt","tokens":{"access_token":"t","account_id":"acc"},"last_refresh":")" +
                         iso(-691200 + 5) + "\"}");
    auto fresh = subscription::read_codex_credentials();
    EXPECT_EQ(fresh.status, CredentialStatus::Valid);
    EXPECT_EQ(fresh.account_id, "acc");
    write_file(auth, R"({"auth_mode":"chatgpt","tokens":{"access_token":"t"},"last_refresh":")" + iso(-691202) + "\"}");
    auto stale = subscription::read_codex_credentials();
    EXPECT_EQ(stale.status, CredentialStatus::Expired);
    EXPECT_EQ(stale.access_token, "t");
    write_file(auth, "{not json");
    EXPECT_EQ(subscription::read_codex_credentials().status, CredentialStatus::ParseError);
}

TEST_F(Sandbox, ClaudeExpiryIsReadInSecondsMillisecondsOrText) {
    using brindle::json::parse;
    using subscription::is_claude_token_expired;
    EXPECT_FALSE(is_claude_token_expired(*parse("1000000000000"))); // seconds, far future
    EXPECT_TRUE(is_claude_token_expired(*parse("1000000000001")));  // milliseconds, 2001
    EXPECT_TRUE(is_claude_token_expired(*parse("1600000000")));
    EXPECT_FALSE(is_claude_token_expired(*parse("-5")));
    EXPECT_FALSE(is_claude_token_expired(*parse("1.5")));
    EXPECT_TRUE(is_claude_token_expired(*parse("\"2020-01-01T00:00:00\"")));
    EXPECT_FALSE(is_claude_token_expired(*parse("\"not a date\"")));
}

TEST_F(Sandbox, AnExpiredClaudeTokenIsTriedOnceAndReportedExpiredWhenRejected) {
    HttpServer api;
    env.set("BRINDLE_ANTHROPIC_API_URL", api.base_url());
    write_file(home.home() / ".claude" / ".credentials.json",
               R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1600000000}})");
    api.on("GET", "/api/oauth/usage", ScriptedResponse::json(401, "{}"));
    auto q = subscription::get_subscription_quota("claude");
    EXPECT_EQ(q.credential_status, CredentialStatus::Expired);
    EXPECT_EQ(q.error, "OAuth token has expired");
    EXPECT_EQ(api.requests().at(0).header("Authorization"), "Bearer tok");
    EXPECT_EQ(api.requests().at(0).header("anthropic-beta"), "oauth-2025-04-20");
}

TEST_F(Sandbox, ClaudeUsageListsKnownWindowsFirstThenNewOnesAndExtraUsage) {
    HttpServer api;
    env.set("BRINDLE_ANTHROPIC_API_URL", api.base_url());
    write_file(home.home() / ".claude" / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"tok"}})");
    api.on("GET", "/api/oauth/usage",
           ScriptedResponse::json(200, R"({"new_window":{"utilization":3},"seven_day":{"utilization":10},)"
                                       R"("five_hour":{"utilization":50,"resets_at":null},"bad":{"resets_at":"x"},)"
                                       R"("extra_usage":{"monthly_limit":20,"used_credits":3.5}})"));
    auto q = subscription::get_subscription_quota("claude");
    ASSERT_TRUE(q.success) << q.error.value_or("");
    ASSERT_EQ(q.tiers.size(), 3u);
    EXPECT_EQ(q.tiers[0].name, "five_hour");
    EXPECT_EQ(q.tiers[1].name, "seven_day");
    EXPECT_EQ(q.tiers[2].name, "new_window");
    ASSERT_TRUE(q.extra_usage.has_value());
    EXPECT_FALSE(q.extra_usage->is_enabled);
    EXPECT_EQ(q.extra_usage->used_credits, 3.5);
}

TEST_F(Sandbox, CodexUsageNamesWindowsAndSendsTheAccountHeader) {
    HttpServer api;
    env.set("BRINDLE_CHATGPT_URL", api.base_url());
    write_file(home.home() / ".codex" / "auth.json",
               R"({"auth_mode":"chatgpt","tokens":{"access_token":"t","account_id":"a1"}})");
    api.on("GET", "/backend-api/wham/usage",
           ScriptedResponse::json(
               200, R"({"rate_limit":{"primary_window":{"used_percent":42.5,"limit_window_seconds":18000,)"
                    R"("reset_at":1700000000},"secondary_window":{"limit_window_seconds":604800}}})"));
    auto q = subscription::get_subscription_quota("codex");
    ASSERT_TRUE(q.success);
    ASSERT_EQ(q.tiers.size(), 1u);
    EXPECT_EQ(q.tiers[0].name, "five_hour");
    EXPECT_EQ(q.tiers[0].utilization, 42.5);
    EXPECT_EQ(q.tiers[0].resets_at, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(api.requests().at(0).header("ChatGPT-Account-Id"), "a1");
    EXPECT_EQ(subscription::get_subscription_quota("opencode").credential_status, CredentialStatus::NotFound);
}

TEST_F(Sandbox, AnExpiredGeminiTokenIsRefreshedForThisQueryOnly) {
    HttpServer oauth, assist;
    env.set("BRINDLE_GOOGLE_OAUTH_URL", oauth.base_url());
    env.set("BRINDLE_GEMINI_CODE_ASSIST_URL", assist.base_url());
    const std::string creds =
        R"({"access_token":"old","refresh_token":"r","client_id":"cid","client_secret":"sec","expiry_date":1})";
    auto path = home.home() / ".gemini" / "oauth_creds.json";
    write_file(path, creds);
    oauth.on("POST", "/token", ScriptedResponse::json(200, R"({"access_token":"new"})"));
    assist.on("POST", "/v1internal:loadCodeAssist",
              ScriptedResponse::json(200, R"({"cloudaicompanionProject":{"id":"proj"}})"));
    assist.on(
        "POST", "/v1internal:retrieveUserQuota",
        ScriptedResponse::json(
            200,
            R"({"buckets":[{"modelId":"gemini-x-flash-lite","remainingFraction":0.5},)"
            R"({"modelId":"gemini-2.5-pro","remainingFraction":0.8,"resetTime":"a"},)"
            R"({"modelId":"gemini-2.5-pro","remainingFraction":0.3},{"modelId":"other","remainingFraction":1.7}]})"));
    auto q = subscription::get_subscription_quota("gemini");
    ASSERT_TRUE(q.success) << q.error.value_or("");
    EXPECT_EQ(oauth.requests().at(0).body, "client_id=cid&client_secret=sec&refresh_token=r&grant_type=refresh_token");
    EXPECT_EQ(assist.requests().at(0).header("Authorization"), "Bearer new");
    EXPECT_EQ(assist.requests().at(1).body, R"({"project":"proj"})");
    ASSERT_EQ(q.tiers.size(), 3u);
    EXPECT_EQ(q.tiers[0].name, "gemini_pro");
    EXPECT_NEAR(q.tiers[0].utilization, 70.0, 1e-9);
    EXPECT_EQ(q.tiers[0].resets_at, "a"); // the lower bucket had no reset time
    EXPECT_EQ(q.tiers[1].name, "gemini_flash_lite");
    EXPECT_EQ(q.tiers[2].utilization, 0.0);
    EXPECT_EQ(testing_support::read_file(path), creds); // never written back
}

TEST_F(Sandbox, CodingPlanVendorsAreRecognisedAndAskedWithTheProvidersKey) {
    HttpServer kimi, zai, minimax;
    env.set("BRINDLE_KIMI_API_URL", kimi.base_url());
    env.set("BRINDLE_ZAI_API_URL", zai.base_url());
    env.set("BRINDLE_MINIMAX_API_URL", minimax.base_url());
    kimi.on("GET", "/coding/v1/usages",
            ScriptedResponse::json(200,
                                   R"({"limits":[{"detail":{"limit":"100","remaining":25,"resetTime":1700000000}},)"
                                   R"({"detail":{"limit":10,"remaining":15}}],"usage":{"limit":0,"remaining":0}})"));
    auto k = coding_plan::query_coding_plan_quota(kimi.base_url() + "/coding/v1", " key ");
    ASSERT_TRUE(k.success);
    ASSERT_EQ(k.tiers.size(), 3u);
    EXPECT_EQ(k.tiers[0].utilization, 75.0);
    EXPECT_EQ(k.tiers[0].resets_at, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(k.tiers[1].utilization, 0.0);
    EXPECT_EQ(k.tiers[2].name, "weekly_limit");
    EXPECT_EQ(kimi.requests().at(0).header("Authorization"), "Bearer key");

    zai.on("GET", "/api/monitor/usage/quota/limit", ScriptedResponse::json(200, R"({"success":false})"));
    EXPECT_EQ(coding_plan::query_coding_plan_quota(zai.base_url() + "/api/anthropic", "k").error,
              "API error: Unknown error");
    EXPECT_EQ(zai.requests().at(0).header("Authorization"), "k");

    minimax.on("GET", "/v1/api/openplatform/coding_plan/remains", ScriptedResponse::json(401, "{}"));
    auto m = coding_plan::query_coding_plan_quota(minimax.base_url() + "/anthropic", "k");
    EXPECT_EQ(m.credential_status, CredentialStatus::Expired);
    EXPECT_EQ(m.credential_message, "Invalid API key");
    EXPECT_EQ(m.error, "Authentication failed (HTTP 401)");

    auto none = coding_plan::query_coding_plan_quota("https://unknown.example", "k");
    EXPECT_EQ(none.credential_status, CredentialStatus::NotFound);
    EXPECT_FALSE(none.queried_at.has_value());
    EXPECT_EQ(coding_plan::query_coding_plan_quota(kimi.base_url() + "/coding", "  ").credential_status,
              CredentialStatus::NotFound);
}

TEST(CodingPlanVendor, TheAddressIsComparedLowerCasedByUnicodesRules) {
    struct Case {
        const char* url;
        coding_plan::CodingPlanVendor vendor;
    } cases[] = {
        {"https://api.kimi.com/coding/v1", coding_plan::CodingPlanVendor::Kimi},
        {"HTTPS://API.KIMI.COM/CODING/v1", coding_plan::CodingPlanVendor::Kimi},
        // The Kelvin sign lower-cases to "k".
        {"https://api.\xE2\x84\xAAimi.com/coding", coding_plan::CodingPlanVendor::Kimi},
        {"https://api.kimi.com/v1", coding_plan::CodingPlanVendor::None},
    };
    for (const auto& c : cases) EXPECT_EQ(coding_plan::detect_coding_plan_vendor(c.url), c.vendor) << c.url;
}

TEST_F(Sandbox, MiniMaxRemainsBecomeFiveHourAndWeeklyTiers) {
    HttpServer minimax;
    env.set("BRINDLE_MINIMAX_CN_API_URL", minimax.base_url());
    minimax.on("GET", "/v1/api/openplatform/coding_plan/remains",
               ScriptedResponse::json(
                   200,
                   R"({"base_resp":{"status_code":0},"model_remains":[{"current_interval_total_count":100,)"
                   R"("current_interval_usage_count":30,"end_time":1700000000000,"current_weekly_total_count":0}]})"));
    auto q = coding_plan::query_minimax_quota("k", true);
    ASSERT_TRUE(q.success);
    ASSERT_EQ(q.tiers.size(), 1u);
    EXPECT_EQ(q.tiers[0].utilization, 70.0);
    EXPECT_EQ(q.tiers[0].resets_at, "2023-11-14T22:13:20+00:00");
    HttpServer broken;
    env.set("BRINDLE_MINIMAX_CN_API_URL", broken.base_url());
    broken.on("GET", "/v1/api/openplatform/coding_plan/remains", ScriptedResponse::json(200, R"({"base_resp":"x"})"));
    EXPECT_EQ(coding_plan::query_minimax_quota("k", true).error, "API error (code -1): Unknown error");
}

TEST_F(Sandbox, BalancesOfTheKnownVendors) {
    HttpServer deepseek, openrouter, novita;
    env.set("BRINDLE_DEEPSEEK_API_URL", deepseek.base_url());
    env.set("BRINDLE_OPENROUTER_API_URL", openrouter.base_url());
    env.set("BRINDLE_NOVITA_API_URL", novita.base_url());
    deepseek.on("GET", "/user/balance",
                ScriptedResponse::json(
                    200, R"({"is_available":false,"balance_infos":[{"currency":"USD","total_balance":"12.5"}]})"));
    auto d = balance::query_balance(deepseek.base_url() + "/v1", "k");
    ASSERT_TRUE(d.success);
    ASSERT_EQ(d.data->size(), 1u);
    EXPECT_EQ(d.data->at(0).plan_name, "USD");
    EXPECT_EQ(d.data->at(0).remaining, 12.5);
    EXPECT_EQ(d.data->at(0).is_valid, false);
    EXPECT_EQ(d.data->at(0).invalid_message, "Insufficient balance");

    openrouter.on("GET", "/api/v1/credits",
                  ScriptedResponse::json(200, R"({"data":{"total_credits":10,"total_usage":10}})"));
    auto o = balance::query_balance(openrouter.base_url() + "/api/v1", "k");
    EXPECT_EQ(o.data->at(0).remaining, 0.0);
    EXPECT_EQ(o.data->at(0).invalid_message, "No credits remaining");

    novita.on("GET", "/v3/user/balance", ScriptedResponse::json(401, "{}"));
    auto n = balance::query_balance(novita.base_url(), "k");
    EXPECT_FALSE(n.success);
    EXPECT_EQ(n.error, "Authentication failed (HTTP 401 Unauthorized)");
    ASSERT_TRUE(n.data.has_value());
    EXPECT_EQ(n.data->at(0).invalid_message, n.error);

    EXPECT_EQ(balance::query_balance(novita.base_url(), "  ").error, "API key is empty");
    EXPECT_EQ(balance::query_balance("https://unknown.example", "k").error, "Unknown balance provider");
    EXPECT_EQ(novita.request_count(), 1u);
}

} // namespace
