// Requests of Copilot and ChatGPT-account providers through the running proxy:
// the credentials come from the account stores, exchanged or refreshed off the
// event loop once per account however many requests wait for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../common/request_headers.h"
#include "../proxy/fixture.h"
#include "../services_sign_in/fake_sign_in.h"
#include "proxy/request/sign_in_hooks.h"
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
    // A refresh answer held back until answer_refresh (declared before the
    // fake services, which may still be answering when they go).
    std::mutex held_mutex;
    std::condition_variable held_changed;
    bool held_released = false;
    Services fake;
    std::shared_ptr<brindle::services::sign_in_proxy::SignInFlights> sign_ins;
    void SetUp() override {
        proxytest::RunningProxyTest::SetUp();
        sign_ins = brindle::services::sign_in_proxy::add_sign_in_managers(options);
    }
    void TearDown() override {
        answer_refresh();
        server.reset();
        sign_ins.reset();
        proxytest::RunningProxyTest::TearDown();
    }
    std::filesystem::path config() const { return home.home() / ".brindle"; }
    // The one ChatGPT account's refresh, which answers `answer` only once
    // answer_refresh is called.
    void hold_refresh(std::string answer) {
        write_file(
            config() / "codex_oauth_auth.json",
            R"({"version":1,"accounts":{"acct-1":{"account_id":"acct-1","refresh_token":"rt-1","authenticated_at":1}}})");
        fake.route("POST", "/auth/oauth/token", [this, answer](const testing_support::RecordedRequest&) {
            std::unique_lock lock(held_mutex);
            held_changed.wait(lock, [&] { return held_released; });
            return ScriptedResponse::json(200, answer);
        });
    }
    void answer_refresh() {
        std::lock_guard lock(held_mutex);
        held_released = true;
        held_changed.notify_all();
    }
    bool refresh_answered() {
        std::lock_guard lock(held_mutex);
        return held_released;
    }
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
    test_common::expect_headers(fake.server, "/copilot-upstream/chat/completions",
                                {{"Authorization", "Bearer cop-exchanged"},
                                 {"editor-version", "vscode/1.110.1"},
                                 {"copilot-integration-id", "vscode-chat"},
                                 {"x-api-key", std::nullopt}},
                                1);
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

// A stop with a grace does not wait for a sign-in that never answers: the
// request held on it gets the same error as an upstream transfer the stop cuts,
// and the stop returns while the sign-in is still unanswered.
TEST_P(SignInProxy, AStopPastItsGraceEndsARequestHeldOnASignInThatNeverAnswers) {
    hold_refresh(R"({"access_token":"at-late","expires_in":3600})");
    save_provider("gpt", "codex_oauth", R"({"env":{}})");
    start_proxy();

    proxytest::RawAnswer got;
    std::thread client([&] { got = post("/v1/messages", kRequest); });
    if (!proxytest::eventually([&] { return fake.count("/auth/oauth/token") == 1; })) {
        answer_refresh();
        client.join();
        FAIL() << "the refresh did not start";
    }
    const auto stopped = server->stop(200ms);
    const bool answered_before_stop_returned = refresh_answered();
    client.join();
    answer_refresh();
    sign_ins.reset(); // waits for the refresh, which now answers

    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(answered_before_stop_returned);
    EXPECT_EQ(got.status, 502) << got.head << got.body;
    EXPECT_NE(got.body.find("the proxy is stopping"), std::string::npos) << got.body;
    EXPECT_EQ(fake.count("/chatgpt/backend-api/codex/responses"), 0u);
    // The refresh that ended later was still kept for the account.
    auto stored = *brindle::json::parse(testing_support::read_file(config() / "codex_oauth_auth.json"));
    EXPECT_NE(stored.find("accounts")->find("acct-1"), nullptr);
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
    test_common::expect_headers(fake.server, "/chatgpt/backend-api/codex/responses",
                                {{"Authorization", "Bearer at-fresh"}, {"ChatGPT-Account-Id", "acct-1"}}, 1);
}

// The names of this process's threads.
std::vector<std::string> own_thread_names() {
    std::vector<std::string> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = testing_support::read_file(task.path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        out.push_back(std::move(name));
    }
    return out;
}

// The sign-ins' owner going while a refresh runs waits for it: by the time it
// is gone the refresh has handed its token on, the rotated refresh token is
// stored and no sign-in thread is left; a request that asks later is told that
// sign-in has stopped.
TEST_P(SignInProxy, TheSignInsOwnerWaitsForARunningRefreshAndLeavesNoThread) {
    hold_refresh(R"({"access_token":"at-fresh","refresh_token":"rt-2","expires_in":3600})");
    using brindle::proxy::request::sign_in_hooks::ChatGptSession;
    const auto hooks = options.chatgpt;
    std::optional<std::string> handed; // written by the refresh's thread, read once its owner is gone
    hooks->acquire(std::nullopt, [&](ChatGptSession s) { handed = s.token ? *s.token : s.token.error(); });
    ASSERT_TRUE(proxytest::eventually([&] { return fake.count("/auth/oauth/token") == 1; }));
    // The answer comes while the owner is let go.
    std::thread answer([&] { answer_refresh(); });
    sign_ins.reset();
    answer.join();
    EXPECT_EQ(handed, "at-fresh");
    EXPECT_EQ(std::ranges::count(own_thread_names(), "brindle-sign-in"), 0);
    auto stored = *brindle::json::parse(testing_support::read_file(config() / "codex_oauth_auth.json"));
    EXPECT_EQ(stored.find("accounts")->find("acct-1")->find("refresh_token")->as_string(), "rt-2");

    std::optional<std::string> told;
    hooks->acquire(std::nullopt, [&](ChatGptSession s) { told = s.token ? *s.token : s.token.error(); });
    EXPECT_EQ(told, "sign-in has stopped with the proxy");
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
