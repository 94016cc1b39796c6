// Provider format resolution, credentials, URLs and the Codex Chat decisions.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/provider_adapters.h"
#include "console/tests/common/json_text.h"

namespace {

using brindle::core::Provider;
using brindle::core::ProviderMeta;
using brindle::json::Value;
using namespace brindle::proxy_transform;

Provider provider(std::string_view settings, std::optional<ProviderMeta> meta = std::nullopt, std::string name = "p") {
    Provider p;
    p.id = "prov-1";
    p.name = std::move(name);
    p.settings_config = J(settings);
    p.meta = std::move(meta);
    return p;
}

ProviderMeta meta_with(std::optional<std::string> api_format, std::optional<std::string> type = std::nullopt) {
    ProviderMeta m;
    m.api_format = std::move(api_format);
    m.provider_type = std::move(type);
    return m;
}

TEST(ClaudeApiFormat, MetaWinsThenLegacyKeyThenOpenRouterCompat) {
    EXPECT_EQ(claude::claude_api_format(provider(R"({"api_format":"openai_chat"})", meta_with("weird"))), "anthropic");
    EXPECT_EQ(claude::claude_api_format(provider(R"({})", meta_with(std::nullopt, "codex_oauth"))), "openai_responses");
    EXPECT_EQ(claude::claude_api_format(provider(R"({"api_format":"gemini_native"})")), "gemini_native");
    for (const char* on : {R"(" TRUE ")", R"("1")", "1", "true", "-2"})
        EXPECT_EQ(claude::claude_api_format(provider(std::string(R"({"openrouter_compat_mode":)") + on + "}")),
                  "openai_chat")
            << on;
    for (const char* off : {R"("yes")", "0", "1.0", "false"})
        EXPECT_EQ(claude::claude_api_format(provider(std::string(R"({"openrouter_compat_mode":)") + off + "}")),
                  "anthropic")
            << off;
}

TEST(ClaudeAdapterRules, ChatGptAccountBaseUrlAndUrlJoining) {
    ClaudeAdapter a;
    auto chatgpt = provider(R"({"base_url":"https://elsewhere"})", meta_with(std::nullopt, "codex_oauth"));
    EXPECT_EQ(*a.extract_base_url(chatgpt), kChatGptCodexBaseUrl);
    EXPECT_EQ(a.build_url(kChatGptCodexBaseUrl, "/v1/messages"), std::string(kChatGptCodexBaseUrl) + "/responses");
    EXPECT_EQ(a.build_url("https://h/v1/", "/v1/messages"), "https://h/v1/messages?beta=true");
    EXPECT_EQ(a.build_url("https://h/v1/", "/v1/messages?x=1"), "https://h/v1/messages?x=1");
    EXPECT_EQ(a.build_url("https://h", "/v1/chat/completions"), "https://h/v1/chat/completions");
    EXPECT_EQ(a.extract_base_url(provider(R"({})")).error().message, "Claude Provider 缺少 base_url 配置");
    EXPECT_TRUE(claude::needs_conversion(chatgpt));
}

TEST(ClaudeAdapterRules, CredentialsAndHeaders) {
    ClaudeAdapter a;
    auto p = provider(
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"  ","ANTHROPIC_API_KEY":" sk-1 ","ANTHROPIC_BASE_URL":"https://api.x"}})");
    auto auth = a.extract_auth(p);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->api_key, "sk-1");
    EXPECT_EQ(auth->strategy, AuthStrategy::Anthropic);
    HeaderList h;
    a.add_auth_headers(h, *auth);
    EXPECT_EQ(h, (HeaderList{{"Authorization", "Bearer sk-1"}, {"x-api-key", "sk-1"}}));

    auto router = a.extract_auth(provider(R"({"base_url":"https://openrouter.ai/api","apiKey":"k"})"));
    EXPECT_EQ(router->strategy, AuthStrategy::Bearer);
    EXPECT_FALSE(a.extract_auth(provider(R"({"base_url":"https://x"})")));

    AuthInfo copilot{"copilot_placeholder", std::nullopt, AuthStrategy::GitHubCopilot};
    HeaderList first, second;
    a.add_auth_headers(first, copilot);
    a.add_auth_headers(second, copilot);
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first[10].first, "x-request-id");
    EXPECT_EQ(first[10].second, first[11].second);
    EXPECT_EQ(first[10].second.size(), 36u);
    EXPECT_NE(first[10].second, second[10].second);
}

TEST(GeminiCredentials, TokenPrefixJsonCredsAndPlainKeys) {
    GeminiAdapter g;
    EXPECT_EQ(g.extract_auth(provider(R"({"apiKey":"ya29"})"))->strategy, AuthStrategy::Google);
    auto oauth = g.extract_auth(provider(R"({"apiKey":"ya29.token"})"));
    EXPECT_EQ(oauth->strategy, AuthStrategy::GoogleOAuth);
    EXPECT_EQ(oauth->access_token, "ya29.token");
    auto creds = parse_gemini_oauth_credentials(R"({"access_token":"","refresh_token":"r"})");
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->refresh_token, "r");
    EXPECT_FALSE(parse_gemini_oauth_credentials(R"({"access_token":""})"));
    EXPECT_EQ(g.build_url("https://g/v1beta/", "/v1beta/models/x:generateContent"),
              "https://g/v1beta/models/x:generateContent");
}

TEST(CodexAdapterRules, UrlsBaseUrlFromConfigTextAndBearerToken) {
    CodexAdapter c;
    EXPECT_EQ(c.build_url("https://h", "responses"), "https://h/v1/responses");
    EXPECT_EQ(c.build_url("https://h/api", "responses"), "https://h/api/responses");
    EXPECT_EQ(c.build_url("https://h/v1", "/v1/responses"), "https://h/v1/responses");
    auto p = provider(
        R"({"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = 'https://c/v1/'\nexperimental_bearer_token = \" tok \"\n"})");
    EXPECT_EQ(*c.extract_base_url(p), "https://c/v1");
    EXPECT_EQ(c.extract_auth(p)->api_key, "tok");
    EXPECT_EQ(c.extract_base_url(provider("{}")).error().message, "Codex Provider 缺少 base_url 配置");
}

TEST(CodexChatDecisions, ChatProvidersEndpointsModelsAndReasoningProfiles) {
    auto chat_url = provider(R"({"base_url":"https://api.x/v1/chat/completions/"})");
    EXPECT_TRUE(codex::provider_uses_chat_completions(chat_url));
    EXPECT_TRUE(codex::needs_responses_to_chat(chat_url, "/v1/responses?stream=1"));
    EXPECT_FALSE(codex::needs_responses_to_chat(chat_url, "/v1/responses/extra"));
    auto wire = provider(
        R"({"config":"model = \" m1 \"\nmodel_provider = \"x\"\n[model_providers.x]\nwire_api = \"chat\"\n"})");
    EXPECT_TRUE(codex::provider_uses_chat_completions(wire));
    EXPECT_FALSE(codex::provider_uses_chat_completions(provider(R"({"config":"not [toml"})")));
    Value body = J(R"({"model":"gpt-5"})");
    EXPECT_EQ(codex::resolve_chat_model(wire, body), "m1");
    EXPECT_EQ(body.find("model")->as_string(), "m1");

    auto deepseek = codex::resolve_chat_reasoning(provider(R"({"base_url":"https://api.deepseek.com"})"), J("{}"));
    ASSERT_TRUE(deepseek);
    EXPECT_EQ(deepseek->effort_value_mode, "deepseek");
    auto step = codex::resolve_chat_reasoning(provider(R"({})", std::nullopt, "StepFun"),
                                              J(R"({"model":"step-3.5-flash-2603"})"));
    ASSERT_TRUE(step);
    EXPECT_EQ(step->supports_effort, true);
    EXPECT_FALSE(codex::resolve_chat_reasoning(provider(R"({})", std::nullopt, "plain"), J(R"({"model":"x"})")));
    ProviderMeta stored;
    stored.codex_chat_reasoning = brindle::core::CodexChatReasoningConfig{};
    stored.codex_chat_reasoning->supports_effort = true;
    EXPECT_EQ(codex::resolve_chat_reasoning(provider("{}", stored), J("{}"))->supports_thinking, true);
}

TEST(ToolUseThinking, ReasoningVendorsGetAThinkingBlockOnToolCallTurns) {
    auto kimi = provider(R"({"base_url":"https://api.moonshot.cn/anthropic"})");
    Value body = J(R"({"messages":[{"role":"assistant","content":[{"type":"text","text":"a"}]},
      {"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":{}}]},
      {"role":"assistant","content":[{"type":"thinking","thinking":"x","signature":"s"},{"type":"tool_use"}]}]})");
    EXPECT_TRUE(claude::ensure_tool_use_thinking(body, kimi, "anthropic"));
    EXPECT_EQ(
        brindle::json::to_string(*body.find("messages")),
        R"([{"role":"assistant","content":[{"type":"text","text":"a"}]},)"
        R"({"role":"assistant","content":[{"type":"thinking","thinking":"tool call"},{"type":"tool_use","id":"t","name":"n","input":{}}]},)"
        R"({"role":"assistant","content":[{"type":"thinking","thinking":"x"},{"type":"tool_use"}]}])");
    EXPECT_FALSE(claude::ensure_tool_use_thinking(body, kimi, "anthropic"));
    EXPECT_FALSE(claude::ensure_tool_use_thinking(body, kimi, "openai_chat"));
}

} // namespace
