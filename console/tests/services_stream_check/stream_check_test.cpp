// The stream check against loopback upstreams, and where it finds a
// provider's base URL, key and test model.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "services/stream_check/service.h"
#include "testing/http_server.h"

namespace {

using namespace brindle;
using namespace brindle::services::stream_check;
using provider_extract::AuthStrategy;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

core::Provider provider(const std::string& settings) {
    core::Provider p;
    p.id = "p1";
    p.name = "P1";
    p.settings_config = *json::parse(settings);
    return p;
}

core::StreamCheckConfig quick(unsigned retries = 0) {
    core::StreamCheckConfig c;
    c.timeout_secs = 2;
    c.max_retries = retries;
    return c;
}

ScriptedResponse first_event() {
    return ScriptedResponse::sse({{"data: {\"type\":\"message_start\"}\n\n"}});
}

TEST(ProviderExtract, BaseUrlsPerTool) {
    struct Case {
        core::AppType app;
        std::string settings;
        std::string expected;
    } cases[] = {
        {core::AppType::Claude, R"({"env":{"ANTHROPIC_BASE_URL":"https://a/v1/"}})", "https://a/v1"},
        {core::AppType::Claude, R"({"env":{"ANTHROPIC_BASE_URL":5},"base_url":"https://b"})", "https://b"},
        {core::AppType::Codex,
         "{\"config\":\"[x]\\nbase_url=\\\"https://no\\\"\\n[y]\\nbase_url = \\\"https://yes/\\\"\"}", "https://yes"},
        {core::AppType::Gemini, R"({"env":{"GEMINI_BASE_URL":"https://g/"}})", "https://g"},
        {core::AppType::Gemini, R"({"env":{}})", std::string(provider_extract::kDefaultGeminiBaseUrl)},
        {core::AppType::Hermes, R"({"base_url":null,"baseUrl":"https://h"})", ""},
        {core::AppType::OpenCode, R"({"options":{"baseURL":"https://o//"}})", "https://o"},
    };
    for (const auto& c : cases) {
        auto url = provider_extract::extract_base_url(provider(c.settings), c.app);
        ASSERT_TRUE(url.has_value()) << c.settings;
        EXPECT_EQ(*url, c.expected) << c.settings;
    }
    auto missing = provider_extract::extract_base_url(provider("{}"), core::AppType::Codex);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "config.toml 中缺少 base_url 配置 (base_url is missing from config.toml)");
}

TEST(ProviderExtract, CredentialsAndStrategies) {
    auto claude = provider_extract::extract_credential(
        provider(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"  sk-a  "},"auth_mode":"Bearer_Only"})"), core::AppType::Claude,
        "https://x");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->api_key, "sk-a");
    EXPECT_EQ(claude->strategy, AuthStrategy::Anthropic);
    auto bearer = provider_extract::extract_credential(
        provider(R"({"env":{"ANTHROPIC_API_KEY":"k","AUTH_MODE":"bearer_only"}})"), core::AppType::Claude, "https://x");
    EXPECT_EQ(bearer->strategy, AuthStrategy::BearerOnly);
    auto openrouter = provider_extract::extract_credential(provider(R"({"env":{"OPENAI_API_KEY":"k"}})"),
                                                           core::AppType::Claude, "https://openrouter.ai/api");
    EXPECT_EQ(openrouter->strategy, AuthStrategy::Bearer);

    auto codex = provider_extract::extract_credential(
        provider(R"({"env":{"OPENAI_API_KEY":"  "},"auth":{"OPENAI_API_KEY":" k "}})"), core::AppType::Codex, "");
    EXPECT_EQ(codex->api_key, " k "); // as stored

    auto gemini = provider_extract::extract_credential(
        provider(R"({"env":{"GEMINI_ACCESS_TOKEN":" ","GEMINI_API_KEY":"ya29.token"}})"), core::AppType::Gemini, "");
    EXPECT_EQ(gemini->strategy, AuthStrategy::GoogleOAuth);
    EXPECT_EQ(gemini->access_token, "ya29.token");
    auto skipped = provider_extract::extract_credential(
        provider(R"({"env":{"GOOGLE_ACCESS_TOKEN":"","GEMINI_ACCESS_TOKEN":"t"}})"), core::AppType::Gemini, "");
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().to_string(), "缺少 GEMINI_API_KEY (Missing GEMINI_API_KEY)");
    auto json_key = provider_extract::extract_credential(provider(R"({"env":{"GEMINI_API_KEY":"{\"x\":1}"}})"),
                                                         core::AppType::Gemini, "");
    EXPECT_EQ(json_key->strategy, AuthStrategy::GoogleApiKey);

    auto none = provider_extract::extract_credential(provider(R"({"env":{}})"), core::AppType::Claude, "https://x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "缺少 API Key (API key is missing)");
}

TEST(ProviderExtract, TestModelsFallBackToTheConfiguration) {
    core::StreamCheckConfig c;
    EXPECT_EQ(provider_extract::extract_test_model(
                  core::AppType::Codex, provider(R"({"config":"model_provider = \"x\"\nmodel = 'gpt-9'"})"), c),
              "gpt-9");
    EXPECT_EQ(provider_extract::extract_test_model(core::AppType::Codex, provider(R"({"config":" "})"), c),
              c.codex_model);
    EXPECT_EQ(
        provider_extract::extract_test_model(core::AppType::OpenCode, provider(R"({"models":{"m2":{},"m1":{}}})"), c),
        "m2");
    EXPECT_EQ(
        provider_extract::extract_test_model(core::AppType::Claude, provider(R"({"env":{"ANTHROPIC_MODEL":" "}})"), c),
        c.claude_model);
}

TEST(RequestBuilders, ClaudeUrlsAndModelEffort) {
    using request_builders::build_claude_url;
    EXPECT_EQ(build_claude_url("https://h/v1/", "openai_chat", false, "m"), "https://h/v1/chat/completions");
    EXPECT_EQ(build_claude_url("https://h/api", "openai_chat", false, "m"), "https://h/api/v1/chat/completions");
    EXPECT_EQ(build_claude_url("https://h", "openai_responses", false, "m"), "https://h/v1/responses");
    EXPECT_EQ(build_claude_url("https://h", "anthropic", false, "m"), "https://h/v1/messages?beta=true");
    EXPECT_EQ(build_claude_url("https://h/full", "anthropic", true, "m"), "https://h/full");
    using request_builders::split_model_effort;
    EXPECT_EQ(split_model_effort("gpt-5.1-codex@low"),
              (std::pair<std::string, std::optional<std::string>>{"gpt-5.1-codex", "low"}));
    EXPECT_EQ(split_model_effort("m@"), (std::pair<std::string, std::optional<std::string>>{"m@", std::nullopt}));
    EXPECT_EQ(split_model_effort("m#high"), (std::pair<std::string, std::optional<std::string>>{"m", "high"}));
}

TEST(StreamCheck, ClaudeAnthropicCheckSucceedsOnTheFirstEventWithBothKeyHeaders) {
    HttpServer server;
    server.on("POST", "/v1/messages", first_event());
    auto p = provider(R"({"env":{"ANTHROPIC_BASE_URL":")" + server.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"sk-1"}})");
    auto r = service::check_with_retry(core::AppType::Claude, p, quick());
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->message, "Check succeeded");
    EXPECT_EQ(r->http_status, 200);
    EXPECT_EQ(r->model_used, "claude-haiku-4-5-20251001");
    EXPECT_EQ(r->status, HealthStatus::Operational);
    auto req = server.requests().at(0);
    EXPECT_EQ(req.target, "/v1/messages?beta=true");
    EXPECT_EQ(req.header("x-api-key"), "sk-1");
    EXPECT_EQ(req.header("authorization"), "Bearer sk-1");
    auto body = json::parse(req.body);
    EXPECT_EQ(body->find("max_tokens")->as_u64(), 1u);
    EXPECT_EQ(body->find("stream")->as_bool(), true);
}

TEST(StreamCheck, CodexTriesTheVersionedResponsesPathAfterA404AndSendsTheEffort) {
    HttpServer server;
    server.on("POST", "/responses", ScriptedResponse::json(404, "{}"));
    server.on("POST", "/v1/responses", first_event());
    auto p = provider(R"({"auth":{"OPENAI_API_KEY":"k"},"config":"base_url = \")" + server.base_url() + R"(\""})");
    auto r = service::check_with_retry(core::AppType::Codex, p, quick());
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_TRUE(r->success) << r->message;
    EXPECT_EQ(r->model_used, "gpt-5.1-codex");
    auto body = json::parse(server.requests().at(1).body);
    EXPECT_EQ(body->find("reasoning")->find("effort")->as_string(), "low");
}

TEST(StreamCheck, RetriesOnlyFailuresThatLookLikeTimeouts) {
    HttpServer plain;
    plain.on("POST", "/v1/messages", ScriptedResponse::text(500, "boom"));
    auto p = provider(R"({"env":{"ANTHROPIC_BASE_URL":")" + plain.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
    auto r = service::check_with_retry(core::AppType::Claude, p, quick(2));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->message, "HTTP 500: boom");
    EXPECT_EQ(r->status, HealthStatus::Failed);
    // The status is in the message; a failed result names neither status nor model.
    EXPECT_EQ(r->model_used, "");
    EXPECT_FALSE(r->http_status.has_value());
    EXPECT_TRUE(r->response_time_ms.has_value());
    EXPECT_EQ(plain.request_count(), 1u);

    HttpServer gateway;
    gateway.on("POST", "/v1/messages", ScriptedResponse::text(504, "Gateway Timeout"));
    gateway.on("POST", "/v1/messages", ScriptedResponse::text(504, "Gateway Timeout"));
    gateway.on("POST", "/v1/messages", first_event());
    auto g = provider(R"({"env":{"ANTHROPIC_BASE_URL":")" + gateway.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
    auto ok = service::check_with_retry(core::AppType::Claude, g, quick(2));
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->success);
    EXPECT_EQ(ok->retry_count, 2u);
}

TEST(StreamCheck, ATimeoutWithoutRetriesIsOneFailedAttempt) {
    HttpServer server;
    server.on("POST", "/v1/messages", ScriptedResponse::stall());
    auto p = provider(R"({"env":{"ANTHROPIC_BASE_URL":")" + server.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
    auto c = quick(0);
    c.timeout_secs = 1;
    auto r = service::check_with_retry(core::AppType::Claude, p, c);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->message, "Request timeout");
    EXPECT_EQ(r->retry_count, 0u);
    EXPECT_FALSE(r->http_status.has_value());
    EXPECT_EQ(r->model_used, "");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(StreamCheck, AnEmptyStreamAndASlowAnswerAreJudged) {
    HttpServer server;
    server.on("POST", "/v1beta/models/gemini-3-pro-preview:streamGenerateContent", ScriptedResponse::sse({}));
    auto p = provider(R"({"env":{"GEMINI_BASE_URL":")" + server.base_url() + R"(","GEMINI_API_KEY":"gk"}})");
    auto r = service::check_with_retry(core::AppType::Gemini, p, quick());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->message, "No response data received");
    EXPECT_EQ(server.requests().at(0).header("x-goog-api-key"), "gk");
    EXPECT_FALSE(server.requests().at(0).header("accept-encoding").has_value());

    HttpServer slow;
    slow.on("POST", "/v1/messages", first_event().after(std::chrono::milliseconds(50)));
    auto s = provider(R"({"env":{"ANTHROPIC_BASE_URL":")" + slow.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
    auto c = quick();
    c.degraded_threshold_ms = 0;
    auto d = service::check_with_retry(core::AppType::Claude, s, c);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->success);
    EXPECT_EQ(d->status, HealthStatus::Degraded);
}

TEST(StreamCheck, AStreamIsJudgedByItsFirstPieceAndAFailedAnswerByItsWholeBody) {
    using Ending = ScriptedResponse::Ending;
    struct Case {
        const char* what;
        ScriptedResponse answer;
        bool success;
        std::string message;
    } cases[] = {
        {"a stream that stays open after its first event", first_event().then(Ending::stall), true, "Check succeeded"},
        {"a stream whose head comes but no event", ScriptedResponse::sse({}).then(Ending::stall), false,
         "Request timeout"},
        {"an error answer sent in pieces",
         ScriptedResponse::chunked(503, {{"busy"}, {" for now", std::chrono::milliseconds(20)}}), false,
         "HTTP 503: busy for now"},
    };
    for (auto& c : cases) {
        HttpServer server;
        server.on("POST", "/v1/messages", c.answer);
        auto p =
            provider(R"({"env":{"ANTHROPIC_BASE_URL":")" + server.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        auto config = quick();
        config.timeout_secs = 1;
        auto r = service::check_with_retry(core::AppType::Claude, p, config);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->success, c.success) << c.what;
        EXPECT_EQ(r->message, c.message) << c.what;
    }
}

TEST(StreamCheck, SetUpProblemsAreErrorsNotResults) {
    auto hermes = service::check_with_retry(core::AppType::Hermes, provider(R"({"apiKey":"k"})"), quick());
    ASSERT_FALSE(hermes.has_value());
    EXPECT_EQ(hermes.error().to_string(), "hermes 暂不支持流式检查");
    auto no_key = service::check_with_retry(
        core::AppType::Claude, provider(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:9"}})"), quick());
    ASSERT_FALSE(no_key.has_value());
    EXPECT_EQ(no_key.error().to_string(), "缺少 API Key (API key is missing)");
    auto socks = provider(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:9","ANTHROPIC_AUTH_TOKEN":"k"}})");
    socks.meta = core::ProviderMeta{};
    socks.meta->proxy_config = core::ProviderProxyConfig{true,         std::string("SOCKS5"), std::string("h"),
                                                         std::nullopt, std::nullopt,          std::nullopt};
    auto refused = service::check_with_retry(core::AppType::Claude, socks, quick());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "stream check 暂不支持 socks5 代理");
}

TEST(StreamCheck, AnEnabledProviderTestConfigOverridesTheGlobalOne) {
    core::Provider p = provider("{}");
    core::StreamCheckConfig global;
    p.meta = core::ProviderMeta{};
    p.meta->test_config =
        core::ProviderTestConfig{false, std::string("x"), 3, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(service::merge_provider_config(p, global), global);
    p.meta->test_config->enabled = true;
    auto merged = service::merge_provider_config(p, global);
    EXPECT_EQ(merged.claude_model, "x");
    EXPECT_EQ(merged.gemini_model, "x");
    EXPECT_EQ(merged.timeout_secs, 3u);
    EXPECT_EQ(merged.max_retries, global.max_retries);
}

} // namespace

namespace {

TEST(StreamCheck, ARedirectIsReportedAndTheKeyNeverFollowsIt) {
    HttpServer elsewhere, server;
    elsewhere.on("POST", "/v1/messages", first_event());
    server.on("POST", "/v1/messages",
              ScriptedResponse::text(307, "").with_header("Location", elsewhere.url("/v1/messages?beta=true")));
    auto p = provider(R"({"env":{"ANTHROPIC_BASE_URL":")" + server.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"sk-1"}})");
    auto r = service::check_with_retry(core::AppType::Claude, p, quick());
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->message, "HTTP 307: ");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

} // namespace
