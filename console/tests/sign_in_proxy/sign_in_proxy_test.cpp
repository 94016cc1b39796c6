// Requests of Copilot and ChatGPT-account providers through the running proxy:
// the credentials come from the account stores, exchanged or refreshed off the
// event loop once per account however many requests wait for them.
#include <gtest/gtest.h>

#include <thread>

#include "../proxy/fixture.h"
#include "../services_sign_in/fake_sign_in.h"
#include "proxy/sign_in_hooks.h"
#include "services/sign_in_proxy/proxy_hooks.h"

namespace {

using namespace std::chrono_literals;
using sign_in_fakes::Services;
using testing_support::ScriptedResponse;
using testing_support::write_file;

const char* kChatAnswer =
    R"({"id":"c1","model":"claude-sonnet-4.5","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})";
const char* kRequest =
    R"({"model":"claude-sonnet-4-5-20250929","max_tokens":64,"messages":[{"role":"user","content":"hello"}]})";

std::string responses_stream() {
    auto ev = [](const char* type, const std::string& data) {
        return std::string("event: ") + type + "\ndata: " + data + "\n\n";
    };
    return ev("response.created",
              R"({"type":"response.created","response":{"id":"r1","status":"in_progress","output":[]}})") +
           ev("response.output_text.delta", R"({"type":"response.output_text.delta","delta":"hi"})") +
           ev("response.completed",
              R"({"type":"response.completed","response":{"id":"r1","status":"completed","model":"gpt-5","output":[{"type":"message","id":"m1","role":"assistant","content":[{"type":"output_text","text":"hi"}]}],"usage":{"input_tokens":1,"output_tokens":1}}})");
}

class SignInProxy : public proxytest::RunningProxyTest {
protected:
    Services fake;
    void SetUp() override {
        proxytest::RunningProxyTest::SetUp();
        brindle::services::sign_in_proxy::add_sign_in_managers(options);
    }
    void TearDown() override {
        server.reset();
        proxytest::RunningProxyTest::TearDown();
    }
    std::filesystem::path config() const { return home.home() / ".brindle"; }
    void save_provider(const std::string& id, const std::string& type, const std::string& settings) {
        brindle::core::Provider p;
        p.id = id;
        p.name = "Provider " + id;
        p.settings_config = *brindle::json::parse(settings);
        p.meta.emplace();
        p.meta->provider_type = type;
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, "claude", p));
        make_current("claude", id);
    }
    // The current Claude provider is a Copilot one whose account is still in the
    // single-account store; GitHub answers the user lookup after `lookup_delay`,
    // and the Copilot services answer everything else.
    void current_copilot_from_legacy_store(std::chrono::milliseconds lookup_delay) {
        write_file(config() / "copilot_auth.json", R"({"github_token":"gh-legacy","authenticated_at":5})");
        fake.route("GET", "/github-api/user",
                   ScriptedResponse::json(200, R"({"login":"octo","id":42,"avatar_url":null})").after(lookup_delay));
        fake.copilot_token(3600, "cop-exchanged");
        fake.copilot_user_with_endpoint(fake.server.url("/copilot-upstream"));
        fake.copilot_models(
            R"([{"id":"claude-sonnet-4.5","name":"Sonnet","vendor":"Anthropic","model_picker_enabled":true}])",
            "/copilot-upstream");
        fake.route("POST", "/copilot-upstream/chat/completions", ScriptedResponse::json(200, kChatAnswer));
        save_provider("cp", "github_copilot", R"({"env":{"ANTHROPIC_BASE_URL":"https://api.githubcopilot.com"}})");
    }
    // `n` requests at once; the number answered 200.
    int post_concurrently(int n) {
        std::vector<std::thread> clients;
        std::atomic<int> ok{0};
        for (int i = 0; i < n; ++i) clients.emplace_back([&] { ok += post("/v1/messages", kRequest).status == 200; });
        for (auto& c : clients) c.join();
        return ok.load();
    }
};

TEST_P(SignInProxy, CopilotRequestsCarryTheExchangedTokenOfTheConvertedAccountAndShareOneExchange) {
    // The GitHub user lookup answers slowly, so every request arrives while the first exchange runs.
    current_copilot_from_legacy_store(500ms);
    start_proxy();

    EXPECT_EQ(post_concurrently(100), 100);
    EXPECT_EQ(fake.count("/github-api/user"), 1u);
    EXPECT_EQ(fake.count("/github-api/copilot_internal/v2/token"), 1u);
    EXPECT_EQ(fake.count("/copilot-upstream/models"), 1u);
    EXPECT_EQ(fake.count("/copilot-upstream/chat/completions"), 100u);
    for (const auto& r : fake.server.requests()) {
        if (r.path() != "/copilot-upstream/chat/completions") continue;
        EXPECT_EQ(r.header("Authorization"), "Bearer cop-exchanged");
        EXPECT_EQ(r.header("editor-version"), "vscode/1.110.1");
        EXPECT_EQ(r.header("copilot-integration-id"), "vscode-chat");
        EXPECT_EQ(r.header("x-api-key"), std::nullopt);
        break;
    }
    auto stored = *brindle::json::parse(testing_support::read_file(config() / "copilot_auth.json"));
    EXPECT_EQ(stored.find("default_account_id")->as_string(), "42");
}

TEST_P(SignInProxy, AnExchangeThatEndsAfterTheProxyStoppedLeavesItAlone) {
    // The exchange is still running when the proxy is stopped with a short grace.
    current_copilot_from_legacy_store(1500ms);
    start_proxy();
    std::thread client([&] { (void)post("/v1/messages", kRequest); });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(server->stop(50ms));
    server.reset(); // its lanes are gone before the exchange ends
    client.join();
    // The exchange ends now and must not resume the request on a lane that is gone.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(fake.count("/copilot-upstream/chat/completions"), 0u);
}

TEST_P(SignInProxy, ChatGptAccountRequestsCarryTheRefreshedTokenAndAccountAndShareOneRefresh) {
    write_file(
        config() / "codex_oauth_auth.json",
        R"({"version":1,"accounts":{"acct-1":{"account_id":"acct-1","refresh_token":"rt-1","authenticated_at":1}}})");
    fake.route("POST", "/auth/oauth/token",
               ScriptedResponse::json(200, R"({"access_token":"at-fresh","expires_in":3600})").after(500ms));
    fake.route("POST", "/chatgpt/backend-api/codex/responses", [](const testing_support::RecordedRequest&) {
        ScriptedResponse r = ScriptedResponse::sse({{responses_stream()}});
        return r;
    });
    save_provider("gpt", "codex_oauth", R"({"env":{}})");
    start_proxy();

    EXPECT_EQ(post_concurrently(100), 100);
    EXPECT_EQ(fake.count("/auth/oauth/token"), 1u);
    EXPECT_EQ(fake.count("/chatgpt/backend-api/codex/responses"), 100u);
    for (const auto& r : fake.server.requests()) {
        if (r.path() != "/chatgpt/backend-api/codex/responses") continue;
        EXPECT_EQ(r.header("Authorization"), "Bearer at-fresh");
        EXPECT_EQ(r.header("ChatGPT-Account-Id"), "acct-1");
        break;
    }
}

TEST_P(SignInProxy, AProviderWithoutAnAccountFailsBeforeSending) {
    save_provider("gpt", "codex_oauth", R"({"env":{}})");
    start_proxy();
    auto answer = post("/v1/messages", kRequest);
    EXPECT_NE(answer.status, 200);
    EXPECT_NE(answer.body.find("无可用的 ChatGPT 账号"), std::string::npos) << answer.body;
    EXPECT_EQ(fake.server.request_count(), 0u);
}

} // namespace

BOTH_UPSTREAM_CLIENTS(SignInProxy);
