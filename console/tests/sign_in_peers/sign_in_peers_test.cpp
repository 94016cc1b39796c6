// `claude -p` through `brindle proxy serve`: a Copilot provider whose account
// is converted from the single-account store, and a ChatGPT-account provider,
// each reaching a loopback upstream with the credentials of its account.
#include <gtest/gtest.h>

#include "../common/agent_peer.h"
#include "../common/request_headers.h"
#include "testing/ci_skip.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/http_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

std::string sse(const std::vector<std::string>& events) {
    std::string out;
    for (const auto& e : events) out += e + "\n\n";
    return out;
}

const std::string kChatStream = sse(
    {R"(data: {"id":"c1","object":"chat.completion.chunk","model":"claude-sonnet-4.5","choices":[{"index":0,"delta":{"role":"assistant","content":"Hello from Copilot"},"finish_reason":null}]})",
     R"(data: {"id":"c1","object":"chat.completion.chunk","model":"claude-sonnet-4.5","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":3}})",
     "data: [DONE]"});

const std::string kResponsesStream = sse({
    R"(event: response.created
data: {"type":"response.created","response":{"id":"r1","status":"in_progress","model":"gpt-5","output":[]}})",
    R"(event: response.output_item.added
data: {"type":"response.output_item.added","output_index":0,"item":{"type":"message","id":"m1","role":"assistant","content":[]}})",
    R"(event: response.content_part.added
data: {"type":"response.content_part.added","item_id":"m1","output_index":0,"content_index":0,"part":{"type":"output_text","text":""}})",
    R"(event: response.output_text.delta
data: {"type":"response.output_text.delta","item_id":"m1","output_index":0,"content_index":0,"delta":"Hello from ChatGPT"})",
    R"(event: response.output_text.done
data: {"type":"response.output_text.done","item_id":"m1","output_index":0,"content_index":0,"text":"Hello from ChatGPT"})",
    R"(event: response.output_item.done
data: {"type":"response.output_item.done","output_index":0,"item":{"type":"message","id":"m1","role":"assistant","content":[{"type":"output_text","text":"Hello from ChatGPT"}]}})",
    R"(event: response.completed
data: {"type":"response.completed","response":{"id":"r1","status":"completed","model":"gpt-5","output":[{"type":"message","id":"m1","role":"assistant","content":[{"type":"output_text","text":"Hello from ChatGPT"}]}],"usage":{"input_tokens":5,"output_tokens":3}}})",
});

class SignInPeer : public agent_peer::PeerHome {
protected:
    HttpServer services;
    fs::path config() const { return home() / ".brindle"; }

    agent_peer::Env env() const {
        auto out = quiet_env(config());
        out.insert(out.end(), {{"BRINDLE_GITHUB_API_URL", services.url("/github-api")},
                               {"BRINDLE_OPENAI_AUTH_URL", services.url("/auth")},
                               {"BRINDLE_CHATGPT_URL", services.url("/chatgpt")},
                               {"http_proxy", std::nullopt},
                               {"https_proxy", std::nullopt},
                               {"HTTP_PROXY", std::nullopt},
                               {"HTTPS_PROXY", std::nullopt}});
        return out;
    }
    void SetUp() override {
        PeerHome::SetUp();
        fs::create_directories(config());
    }
    void current_provider(const std::string& id, const std::string& type, const std::string& settings) {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        ASSERT_TRUE(db);
        brindle::core::Provider p;
        p.id = id;
        p.name = id;
        p.settings_config = *brindle::json::parse(settings);
        p.meta.emplace();
        p.meta->provider_type = type;
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "claude", p));
        ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(**db, "claude", id));
    }
    // Runs `claude -p` through a freshly started `brindle proxy serve`; its output.
    std::string ask_through_proxy() {
        agent_peer::ServedProxy proxy(env());
        EXPECT_TRUE(proxy.listening()) << proxy.stderr_text();
        testing_support::ChildOptions c;
        c.argv = {cli_.string(), "-p", "say hi"};
        c.env = env();
        c.env.push_back({"ANTHROPIC_BASE_URL", proxy.url()});
        c.env.push_back({"ANTHROPIC_API_KEY", "sk-local"});
        c.cwd = home();
        auto said = testing_support::run_process(std::move(c), {}, std::chrono::seconds(120));
        proxy.stop();
        EXPECT_EQ(said.status.code, 0) << said.err << "\nproxy: " << proxy.stderr_text();
        return said.out;
    }
};

TEST_F(SignInPeer, ClaudeReachesCopilotWithTheExchangedTokenOfTheConvertedAccount) {
    if (!require("claude")) SKIP_UNLESS_CI() << "claude CLI not installed";
    testing_support::write_file(config() / "copilot_auth.json", R"({"github_token":"gh-legacy","authenticated_at":5})");
    services.on("GET", "/github-api/user", ScriptedResponse::json(200, R"({"login":"octo","id":42})"));
    services.on("GET", "/github-api/copilot_internal/v2/token",
                ScriptedResponse::json(200, R"({"token":"cop-exchanged","expires_at":4102444800})"));
    services.on(
        "GET", "/github-api/copilot_internal/user",
        ScriptedResponse::json(
            200,
            R"({"copilot_plan":"p","quota_reset_date":"d","endpoints":{"api":")" + services.url("/copilot") +
                R"("},"quota_snapshots":{"chat":{"entitlement":0,"remaining":0,"percent_remaining":0,"unlimited":true},)"
                R"("completions":{"entitlement":0,"remaining":0,"percent_remaining":0,"unlimited":true},)"
                R"("premium_interactions":{"entitlement":0,"remaining":0,"percent_remaining":0,"unlimited":true}}})"));
    services.on(
        "GET", "/copilot/models",
        ScriptedResponse::json(
            200, R"({"data":[{"id":"claude-sonnet-4.5","name":"S","vendor":"Anthropic","model_picker_enabled":true},)"
                 R"({"id":"claude-haiku-4.5","name":"H","vendor":"Anthropic","model_picker_enabled":true}]})"));
    services.on("POST", "/copilot/chat/completions", ScriptedResponse::sse({{kChatStream}}));
    current_provider("cp", "github_copilot", R"({"env":{"ANTHROPIC_BASE_URL":"https://api.githubcopilot.com"}})");

    EXPECT_NE(ask_through_proxy().find("Hello from Copilot"), std::string::npos);
    test_common::expect_headers(services, "/copilot/chat/completions",
                                {{"Authorization", "Bearer cop-exchanged"},
                                 {"copilot-integration-id", "vscode-chat"},
                                 {"x-api-key", std::nullopt}});
    auto stored = *brindle::json::parse(testing_support::read_file(config() / "copilot_auth.json"));
    EXPECT_EQ(stored.find("default_account_id")->as_string(), "42");
}

TEST_F(SignInPeer, ClaudeReachesTheChatGptBackendWithTheAccountsAccessToken) {
    if (!require("claude")) SKIP_UNLESS_CI() << "claude CLI not installed";
    testing_support::write_file(
        config() / "codex_oauth_auth.json",
        R"({"version":1,"accounts":{"acct-1":{"account_id":"acct-1","refresh_token":"rt-1","authenticated_at":1}}})");
    services.on("POST", "/auth/oauth/token",
                ScriptedResponse::json(200, R"({"access_token":"at-1","expires_in":3600})"));
    services.on("POST", "/chatgpt/backend-api/codex/responses", ScriptedResponse::sse({{kResponsesStream}}));
    current_provider("gpt", "codex_oauth", R"({"env":{}})");

    EXPECT_NE(ask_through_proxy().find("Hello from ChatGPT"), std::string::npos);
    test_common::expect_headers(services, "/chatgpt/backend-api/codex/responses",
                                {{"Authorization", "Bearer at-1"}, {"ChatGPT-Account-Id", "acct-1"}});
}

} // namespace
