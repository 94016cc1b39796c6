// provider speedtest / stream-check / fetch-models / quota / usage-query of the
// built program, with loopback servers standing in for the upstreams.
#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "json/reader.h"
#include "run_brindle.h"
#include "testing/http_server.h"

namespace {

using cli_test::Sandbox;
using testing_support::HttpServer;
using testing_support::RefusedPort;
using testing_support::ScriptedResponse;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Inspect : testing::Test {
    Sandbox box;
    brindle::database::DatabasePtr db;

    void SetUp() override {
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        auto opened = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(opened.has_value());
        db = *opened;
    }

    void add(const std::string& app, const std::string& id, const std::string& settings,
             std::optional<brindle::core::ProviderMeta> meta = std::nullopt,
             std::optional<std::string> category = std::nullopt) {
        brindle::core::Provider p;
        p.id = id;
        p.name = "Name " + id;
        p.settings_config = *brindle::json::parse(settings);
        p.meta = std::move(meta);
        p.category = std::move(category);
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, app, p).has_value());
    }

    std::string claude_settings(const std::string& base) {
        return R"({"env":{"ANTHROPIC_BASE_URL":")" + base + R"(/","ANTHROPIC_AUTH_TOKEN":"sk-live-secret-9999"}})";
    }

    long long stream_log_rows() {
        auto guard = db->lock();
        if (!guard) return -1;
        auto n = (*guard)->query_int("SELECT COUNT(*) FROM stream_check_logs");
        return n ? *n : -1;
    }
};

TEST_F(Inspect, SpeedtestShowsTheMeasurementAndReportsFailuresWithoutFailing) {
    HttpServer server;
    server.on("GET", "/api", ScriptedResponse::json(404, "{}"));
    RefusedPort refused;
    add("claude", "up", claude_settings(server.url("/api")));
    add("claude", "down", claude_settings(refused.base_url()));
    add("codex", "nourl", R"({"auth":{"OPENAI_API_KEY":"k"}})");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> expected;
    } cases[] = {
        {{"provider", "speedtest", "up"},
         0,
         {"Testing provider 'Name up'...", "Endpoint: " + server.url("/api"), " ms ", "404",
          "✓ Speedtest completed successfully"}},
        {{"provider", "speedtest", "down"}, 0, {"Failed", "N/A", "Error: 连接失败"}},
        {{"--app", "codex", "provider", "speedtest", "nourl"},
         1,
         {"Error: No API URL configured for provider 'nourl'"}},
        {{"provider", "speedtest", "ghost"}, 1, {"Error: Provider 'ghost' not found"}},
    };
    for (const auto& c : cases) {
        auto r = box.run(c.args);
        EXPECT_EQ(r.status.code, c.code) << r.out << r.err;
        for (const auto& part : c.expected) EXPECT_TRUE(has(r.out + r.err, part)) << part << "\n" << r.out << r.err;
    }
}

TEST_F(Inspect, StreamCheckRecordsEveryResultAndPrintsTheSevenLines) {
    HttpServer server;
    server.on("POST", "/v1/messages", ScriptedResponse::sse({{"data: {}\n\n"}}));
    HttpServer broken;
    broken.on("POST", "/v1/messages", ScriptedResponse::text(500, "upstream down"));
    HttpServer refusing;
    refusing.on("POST", "/v1/messages",
                ScriptedResponse::json(400, R"({"error":{"message":"model not allowed for this key"}})"));
    add("claude", "good", claude_settings(server.base_url()));
    add("claude", "bad", claude_settings(broken.base_url()));
    add("claude", "refused", claude_settings(refusing.base_url()));
    add("hermes", "h", R"({"apiKey":"k","base_url":"http://127.0.0.1:9"})");

    auto ok = box.run({"provider", "stream-check", "good"});
    ASSERT_EQ(ok.status.code, 0) << ok.err;
    for (const char* part : {"Running stream check for 'Name good'...", "Stream Check", "Provider: Name good",
                             "Status:  operational", "HTTP:    200", "Model:   claude-haiku-4-5-20251001", "Retries: 0",
                             "Message: Check succeeded", "✓ Stream check completed successfully"})
        EXPECT_TRUE(has(ok.out, part)) << part << "\n" << ok.out;

    // A failed check shows the upstream's status when there was one, and the
    // model it checked either way.
    RefusedPort refused;
    add("claude", "gone", claude_settings(refused.base_url()));
    struct Failed {
        const char* id;
        std::vector<std::string> expected;
    } failed[] = {
        // A failure's status is in its message; it names no status or model of its own.
        {"bad", {"HTTP:    N/A", "Model:   N/A", "Message: HTTP 500: upstream down"}},
        {"refused", {"HTTP:    N/A", "Model:   N/A", "Message: HTTP 400: "}},
        {"gone", {"HTTP:    N/A", "Model:   N/A", "Message: Connection failed"}},
    };
    for (const auto& f : failed) {
        auto r = box.run({"provider", "stream-check", f.id});
        EXPECT_EQ(r.status.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, "Status:  failed")) << r.out;
        EXPECT_TRUE(has(r.out, "Stream check finished with errors.")) << r.out;
        for (const auto& part : f.expected) EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
    }
    EXPECT_EQ(stream_log_rows(), 4);
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard.has_value());
        auto stored = (*guard)->query_int(
            "SELECT COUNT(*) FROM stream_check_logs WHERE provider_id = 'refused' AND http_status IS NULL AND "
            "model_used = ''");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, 1);
    }

    auto hermes = box.run({"--app", "hermes", "provider", "stream-check", "h"});
    EXPECT_EQ(hermes.status.code, 1);
    EXPECT_TRUE(has(hermes.err, "Error: hermes does not support stream checks yet"));
    EXPECT_EQ(stream_log_rows(), 4);
}

TEST_F(Inspect, FetchModelsDerivesEndpointKeyAndHeaderStyle) {
    HttpServer server;
    server.on("GET", "/models", ScriptedResponse::json(200, R"({"data":[{"id":"m-b"},{"id":"m-a"}]})"));
    server.on("GET", "/empty/models", ScriptedResponse::json(200, R"({"data":[]})"));
    server.on("GET", "/empty/v1/models", ScriptedResponse::json(200, R"([])"));
    add("gemini", "g",
        R"({"env":{"GOOGLE_GEMINI_BASE_URL":")" + server.base_url() +
            R"(","GEMINI_API_KEY":"{\"access_token\":\" tok \"}"}})");
    add("hermes", "h", R"({"apiKey":5,"api_key":"k","base_url":")" + server.base_url() + R"("})");

    auto stored = box.run({"--app", "gemini", "provider", "fetch-models", "g"});
    ASSERT_EQ(stored.status.code, 0) << stored.err;
    EXPECT_TRUE(has(stored.out, "Fetching models for 'Name g'..."));
    EXPECT_LT(stored.out.find("m-b"), stored.out.find("m-a")); // in the order received
    EXPECT_TRUE(has(stored.out, "✓ Fetched 2 model(s)"));
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer tok");

    auto hermes = box.run({"--app", "hermes", "provider", "fetch-models", "h"});
    EXPECT_EQ(hermes.status.code, 1);
    EXPECT_TRUE(has(hermes.err, "Error: Missing API key for provider 'h'"));

    auto oneoff = box.run({"--app", "gemini", "provider", "fetch-models", "--base-url",
                           "  " + server.base_url() + "// ", "--api-key", "gk"});
    ASSERT_EQ(oneoff.status.code, 0) << oneoff.err;
    EXPECT_TRUE(has(oneoff.out, "Fetching models from one-off config..."));
    EXPECT_TRUE(has(oneoff.out, "Endpoint: " + server.base_url() + "\n"));
    EXPECT_EQ(server.requests().back().header("x-goog-api-key"), "gk");

    auto bearer = box.run({"--app", "gemini", "provider", "fetch-models", "--base-url", server.base_url(), "--api-key",
                           "gk", "--auth", "bearer"});
    ASSERT_EQ(bearer.status.code, 0);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer gk");

    auto empty = box.run({"provider", "fetch-models", "--base-url", server.url("/empty")});
    EXPECT_EQ(empty.status.code, 1); // no ids anywhere: the last candidate's error
    EXPECT_TRUE(has(empty.err, "No model list found in response")) << empty.err;
}

TEST_F(Inspect, QuotaReportsEveryStateAndSucceeds) {
    HttpServer usage;
    usage.on("GET", "/usage", ScriptedResponse::json(200, R"({"left": 12.5, "all": 50})"));
    brindle::core::ProviderMeta meta;
    brindle::core::UsageScript script;
    script.enabled = true;
    script.language = "javascript";
    script.code = R"(({ request: { url: "{{baseUrl}}/usage", method: "GET" },
        extractor: function(r) { return [{ remaining: r.left, total: r.all, used: r.all - r.left }, { planName: "Pro", used: 3, unit: "req" }]; } }))";
    meta.usage_script = script;
    add("claude", "scripted", claude_settings(usage.base_url()), meta);
    add("claude", "plain", claude_settings("https://x.example"));
    HttpServer anthropic;
    anthropic.on(
        "GET", "/api/oauth/usage",
        ScriptedResponse::json(200, R"({"five_hour":{"utilization":12.4},"seven_day":{"utilization":130},)"
                                    R"("model_x_y":{"utilization":1},"extra_usage":{"is_enabled":true,)"
                                    R"("monthly_limit":20,"used_credits":3.5,"currency":"USD","utilization":17.6}})"));
    add("claude", "official", R"({"env":{}})", std::nullopt, std::string("official"));
    testing_support::write_file(box.home() / ".claude" / ".credentials.json",
                                R"({"claudeAiOauth":{"accessToken":"t"}})");

    auto none = box.run({"provider", "quota", "plain"});
    EXPECT_EQ(none.status.code, 0);
    EXPECT_EQ(none.out, "Provider: Name plain (plain)\nApplication: claude\nQuota: not available\n");

    auto json = box.run({"provider", "quota", "plain", "--json"});
    auto outcome = brindle::json::parse(json.out);
    ASSERT_TRUE(outcome.has_value()) << json.out;
    EXPECT_EQ(outcome->find("status")->as_string(), "not_available");
    EXPECT_TRUE(outcome->find("result")->is_null());
    EXPECT_TRUE(outcome->find("target")->is_null());
    std::size_t last = 0;
    for (const char* key : {"\"app\"", "\"providerId\"", "\"providerName\"", "\"target\"", "\"status\"",
                            "\"available\"", "\"queriedAt\"", "\"result\"", "\"error\""}) {
        auto at = json.out.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }

    auto scripted = box.run({"provider", "quota", "scripted"});
    ASSERT_EQ(scripted.status.code, 0) << scripted.err;
    EXPECT_TRUE(has(scripted.out, "Quota: ok\nUsage 1: 12.50 / 50  left, 37.50 used\nPro: used 3 req\n"))
        << scripted.out;

    auto scripted_json = brindle::json::parse(box.run({"provider", "quota", "scripted", "--json"}).out);
    ASSERT_TRUE(scripted_json.has_value());
    EXPECT_EQ(scripted_json->find("target")->find("kind")->find("kind")->as_string(), "usageScript");
    EXPECT_EQ(scripted_json->find("result")->find("type")->as_string(), "script");
    EXPECT_TRUE(scripted_json->find("available")->as_bool());

    auto official =
        box.run({"provider", "quota", "official"}, {}, {{"BRINDLE_ANTHROPIC_API_URL", anthropic.base_url()}});
    ASSERT_EQ(official.status.code, 0) << official.err;
    for (const char* part :
         {"Quota: ok\n", "5h: 12%\n", "7d: 100%\n", "model x y: 1%\n", "Extra usage: 3.50 / 20.00 USD (18%)\n"})
        EXPECT_TRUE(has(official.out, part)) << part << "\n" << official.out;

    auto failing =
        box.run({"provider", "quota", "official"}, {}, {{"BRINDLE_ANTHROPIC_API_URL", RefusedPort().base_url()}});
    EXPECT_EQ(failing.status.code, 0);
    EXPECT_TRUE(has(failing.out, "Quota: query failed\nError: Network error: ")) << failing.out;
}

TEST_F(Inspect, UsageQuerySetShowAndClear) {
    add("claude", "or",
        R"({"env":{"ANTHROPIC_BASE_URL":"https://openrouter.ai/api","ANTHROPIC_AUTH_TOKEN":"sk-or-123456789"}})");

    EXPECT_EQ(box.run({"provider", "usage-query", "show", "or", "--json"}).out, "null\n");
    EXPECT_TRUE(has(box.run({"provider", "usage-query", "show", "or"}).out, "Usage Query: not configured"));

    auto created = box.run({"provider", "usage-query", "set", "or", "--auto-query-interval", "5000"});
    ASSERT_EQ(created.status.code, 0) << created.err;
    EXPECT_TRUE(has(created.out, "✓ Usage Query configuration updated"));
    auto stored = brindle::json::parse(box.run({"provider", "usage-query", "show", "or", "--json"}).out);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->find("templateType")->as_string(), "balance");
    EXPECT_FALSE(stored->find("enabled")->as_bool());
    EXPECT_EQ(stored->find("code")->as_string(), "");
    EXPECT_EQ(stored->find("autoQueryInterval")->as_u64(), 1440u);

    EXPECT_EQ(box.run({"provider", "usage-query", "set", "or", "--enabled"}).status.code, 0);

    auto refused =
        box.run({"provider", "usage-query", "set", "or", "--enabled", "--template", "custom", "--code", "({})"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_TRUE(has(refused.err, "Usage Query script must contain a return statement when enabled")) << refused.err;

    auto general =
        box.run({"provider", "usage-query", "set", "or", "--template", "general", "--api-key", " sk-general-key-1 "});
    ASSERT_EQ(general.status.code, 0) << general.err;
    auto shown = box.run({"provider", "usage-query", "show", "or"});
    for (const char* part : {"Usage Query\n", "  Provider: or\n", "  Enabled: true\n", "  Template: general\n",
                             "  Timeout: 10\n", "  API Key: sk-g...ey-1\n", "  Code: set\n"})
        EXPECT_TRUE(has(shown.out, part)) << part << "\n" << shown.out;
    EXPECT_FALSE(has(shown.out, "sk-general-key-1"));
    auto shown_json = box.run({"provider", "usage-query", "show", "or", "--json"}).out;
    EXPECT_TRUE(has(shown_json, "\"apiKey\": \"sk-g...ey-1\"")) << shown_json;
    EXPECT_FALSE(has(shown_json, "sk-general-key-1"));

    auto custom = box.run({"provider", "usage-query", "set", "or", "--template", "custom"});
    ASSERT_EQ(custom.status.code, 0) << custom.err;
    auto code = brindle::json::parse(box.run({"provider", "usage-query", "show", "or", "--json"}).out)
                    ->find("code")
                    ->as_string();
    EXPECT_EQ(code.rfind("// 支持的变量\n// {{baseUrl}}\n// =\n// https://openrouter.ai/api\n// {{apiKey}}\n// =\n// "
                         "sk-o...6789\n\n({",
                         0),
              0u)
        << code;

    auto cleared = box.run({"provider", "usage-query", "clear", "or"});
    EXPECT_TRUE(has(cleared.out, "✓ Usage Query configuration cleared"));
    EXPECT_EQ(box.run({"provider", "usage-query", "show", "or", "--json"}).out, "null\n");
    auto missing = box.run({"provider", "usage-query", "show", "ghost"});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_TRUE(has(missing.err, "Provider not found: ghost")) << missing.err;
}

} // namespace

namespace {

// Signed-in accounts answer quota, model and usage questions through loopback
// stand-ins of the ChatGPT backend, the authorization server and GitHub.
TEST_F(Inspect, SignedInAccountsAnswerQuotaModelsAndCopilotUsage) {
    HttpServer services;
    services.on("POST", "/auth/oauth/token",
                ScriptedResponse::json(200, R"({"access_token":"at-1","expires_in":3600})"));
    services.on("GET", "/chatgpt/backend-api/wham/usage",
                ScriptedResponse::json(200, R"({"rate_limit":{"primary_window":{"used_percent":42.5,)"
                                            R"("limit_window_seconds":18000,"reset_at":2000000000}}})"));
    services.on("GET", "/chatgpt/backend-api/codex/models",
                ScriptedResponse::json(200, R"({"models":[{"slug":"gpt-b"},{"slug":"gpt-a","owned_by":"openai"}]})"));
    services.on(
        "GET", "/github-api/copilot_internal/user",
        ScriptedResponse::json(
            200,
            R"({"copilot_plan":"individual","quota_reset_date":"2026-01-01","quota_snapshots":{)"
            R"("chat":{"entitlement":0,"remaining":0,"percent_remaining":100.0,"unlimited":true},)"
            R"("completions":{"entitlement":0,"remaining":0,"percent_remaining":100.0,"unlimited":true},)"
            R"("premium_interactions":{"entitlement":300,"remaining":120,"percent_remaining":40.0,"unlimited":false}}})"));
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"BRINDLE_OPENAI_AUTH_URL", services.url("/auth")},
        {"BRINDLE_CHATGPT_URL", services.url("/chatgpt")},
        {"BRINDLE_GITHUB_API_URL", services.url("/github-api")}};
    testing_support::write_file(
        box.config() / "codex_oauth_auth.json",
        R"({"version":1,"accounts":{"acct-1":{"account_id":"acct-1","refresh_token":"rt-1","authenticated_at":1}}})");
    testing_support::write_file(
        box.config() / "copilot_auth.json",
        R"({"version":3,"accounts":{"42":{"github_token":"gh-1","user":{"login":"octo","id":42},"authenticated_at":1}}})");
    brindle::core::ProviderMeta chatgpt;
    chatgpt.provider_type = "codex_oauth";
    add("claude", "gpt", R"({"env":{}})", chatgpt);
    brindle::core::ProviderMeta copilot;
    brindle::core::UsageScript script;
    script.enabled = true;
    script.language = "javascript";
    script.code = "";
    script.template_type = "github_copilot";
    copilot.usage_script = script;
    add("claude", "cp", R"({"env":{"ANTHROPIC_BASE_URL":"https://api.githubcopilot.com"}})", copilot);

    auto quota = brindle::json::parse(box.run({"provider", "quota", "gpt", "--json"}, {}, env).out);
    ASSERT_TRUE(quota.has_value());
    EXPECT_EQ(quota->find("status")->as_string(), "ok");
    EXPECT_EQ(quota->find("result")->find("quota")->find("tool")->as_string(), "codex_oauth");
    auto usage_request = services.requests().back();
    EXPECT_EQ(usage_request.header("Authorization"), "Bearer at-1");
    EXPECT_EQ(usage_request.header("ChatGPT-Account-Id"), "acct-1");

    auto models = box.run({"provider", "fetch-models", "gpt"}, {}, env);
    ASSERT_EQ(models.status.code, 0) << models.err;
    EXPECT_TRUE(has(models.out, "gpt-a")) << models.out;
    EXPECT_LT(models.out.find("gpt-a"), models.out.find("gpt-b"));
    EXPECT_EQ(services.requests().back().header("chatgpt-account-id"), "acct-1");

    auto copilot_usage = box.run({"provider", "quota", "cp", "--json"}, {}, env);
    auto usage = brindle::json::parse(copilot_usage.out);
    ASSERT_TRUE(usage.has_value()) << copilot_usage.out << copilot_usage.err;
    const auto* row = usage->find("result")->find("quota")->find("data")->at(0);
    ASSERT_NE(row, nullptr) << copilot_usage.out;
    EXPECT_EQ(row->find("planName")->as_string(), "individual");
    EXPECT_EQ(row->find("extra")->as_string(), "Reset: 2026-01-01");
    EXPECT_EQ(row->find("total")->as_f64(), 300.0);
    EXPECT_EQ(row->find("used")->as_f64(), 180.0);
    EXPECT_EQ(row->find("remaining")->as_f64(), 120.0);
    EXPECT_EQ(row->find("unit")->as_string(), "requests");
    EXPECT_EQ(services.requests().back().header("Authorization"), "token gh-1");

    // No signed-in GitHub account: the usage query names the cause.
    std::filesystem::remove(box.config() / "copilot_auth.json");
    auto none = brindle::json::parse(box.run({"provider", "quota", "cp", "--json"}, {}, env).out);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->find("error")->as_string(),
              "Failed to fetch Copilot usage: The GitHub token is invalid or has expired");
}

} // namespace
