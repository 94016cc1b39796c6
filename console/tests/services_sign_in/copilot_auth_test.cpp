// The Copilot account store and manager against a loopback GitHub and Copilot API.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "../common/log_capture.h"
#include "fake_sign_in.h"
#include "json/reader.h"
#include "language/language.h"
#include "services/copilot_auth/manager.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle::services::copilot_auth;
using sign_in_fakes::Services;
using testing_support::read_file;

struct CopilotAuth : testing::Test {
    Services fake;
    std::unique_ptr<CopilotAuthManager> manager() { return std::make_unique<CopilotAuthManager>(fake.config_dir()); }
    brindle::json::Value stored() { return *brindle::json::parse(read_file(fake.copilot_store())); }
};

TEST_F(CopilotAuth, LoadingTakesTheCurrentFormAndRemembersTheOlderOnesToken) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> accounts;
        bool pending;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {}, false},
        {"not JSON", "{nope", {}, false},
        {"account without user",
         R"({"version":3,"accounts":{"1":{"github_token":"t","authenticated_at":1}}})",
         {},
         false},
        {"current form",
         R"({"version":3,"accounts":{"7":{"github_token":"t","user":{"login":"a","id":7},"authenticated_at":1}}})",
         {"7"},
         false},
        {"older form beside accounts",
         R"({"github_token":"old","authenticated_at":5,"accounts":{"7":{"github_token":"t","user":{"login":"a","id":7},"authenticated_at":1}}})",
         {},
         true},
        {"version 1 without token", R"({"version":1})", {}, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fake.copilot_store());
        if (c.file) fake.write_copilot_accounts(*c.file);
        auto m = manager();
        EXPECT_EQ(m->account_ids(), c.accounts) << c.name;
        EXPECT_EQ(m->has_pending_legacy_token(), c.pending) << c.name;
    }
    fake.write_copilot_accounts(
        R"({"version":3,"accounts":{"7":{"github_token":"t","user":{"login":"a","id":7},"authenticated_at":1}}})");
    EXPECT_EQ(manager()->get_account_domain("7"), "github.com");
    EXPECT_EQ(fake.server.request_count(), 0u);
}

TEST_F(CopilotAuth, DefaultIsTheStoredOneOrTheNewestSignInAndASaveWritesIt) {
    auto account = [](const char* id, int at) {
        return std::string("\"") + id + R"(":{"github_token":"t","user":{"login":")" + id +
               R"(","id":1},"authenticated_at":)" + std::to_string(at) + "}";
    };
    struct Case {
        std::string accounts;
        std::optional<std::string> stored_default;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {account("x", 100) + "," + account("y", 200), std::nullopt, "y"},
        {account("b", 100) + "," + account("a", 100), std::nullopt, "a"},
        {account("x", 100) + "," + account("y", 200), "x", "x"},
        {account("x", 100) + "," + account("y", 200), "gone", "y"},
    };
    for (const auto& c : cases) {
        std::string file = R"({"version":3,"accounts":{)" + c.accounts + "}";
        if (c.stored_default) file += R"(,"default_account_id":")" + *c.stored_default + "\"";
        fake.write_copilot_accounts(file + "}");
        auto m = manager();
        EXPECT_EQ(m->get_default_account_id(), c.expected) << file;
        ASSERT_TRUE(m->save_store());
        auto saved = stored();
        EXPECT_EQ(saved.find("default_account_id")->as_string(), c.expected);
        EXPECT_EQ(saved.find("version")->as_u64(), 3u);
        EXPECT_EQ(saved.find("github_token"), nullptr);
        // Owner-only, and no temporary file left beside it.
        struct stat st {};
        ASSERT_EQ(::stat(fake.copilot_store().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fake.config_dir()), {}), 1);
    }
    // An account without avatar is written with an explicit null.
    EXPECT_NE(read_file(fake.copilot_store()).find(R"("avatar_url": null)"), std::string::npos);
}

TEST_F(CopilotAuth, AccountIdsAndAddresses) {
    EXPECT_EQ(github_account_id("github.com", 42), "42");
    EXPECT_EQ(github_account_id("ghe.example.com", 42), "ghe.example.com:42");
    EXPECT_EQ(github_api_base_url("ghe.example.com"), "https://ghe.example.com/api/v3");
    EXPECT_EQ(copilot_api_base_url("ghe.example.com"), "https://copilot-api.ghe.example.com");
    EXPECT_EQ(github_user_url("ghe.example.com"), "https://ghe.example.com/api/v3/user");
    EXPECT_EQ(copilot_token_url("github.com"), fake.server.url("/github-api/copilot_internal/v2/token"));
    EXPECT_EQ(copilot_user_url("github.com"), fake.server.url("/github-api/copilot_internal/user"));
    for (auto [left, refresh] : {std::pair{59, true}, {60, false}, {61, false}, {-5, true}})
        EXPECT_EQ(needs_refresh(CopilotToken{"t", 1000 + left}, 1000), refresh) << left;
}

TEST_F(CopilotAuth, TokenExchangeOutcomes) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {403, "no", "The user has no Copilot subscription"},
        {401, "no", "The GitHub token is invalid or has expired"},
        {500, "x", "Failed to get the Copilot token: 500 Internal Server Error: x"},
    };
    fake.one_copilot_account();
    for (const auto& c : cases) {
        fake.copilot_token_status(c.status, c.body);
        auto token = manager()->get_valid_token_for_account("42");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().display(), c.error);
        EXPECT_EQ(token.error().display().find("gh-token"), std::string::npos);
    }
    auto missing = manager()->get_valid_token_for_account("nobody");
    EXPECT_EQ(missing.error().display(), "Account not found: nobody");
}

// The twelve errors in order, each with its text in the English session and
// in the Chinese one; a detail is written after its label with nothing added.
TEST(CopilotAuthErrors, EveryVariantShowsItsTextInTheSessionsLanguage) {
    using K = CopilotAuthError::Kind;
    struct Case {
        CopilotAuthError error;
        std::string english, chinese;
    };
    const std::vector<Case> cases = {
        {{K::DeviceFlowNotStarted, "x"}, "The device code flow has not started", "设备码流程未启动"},
        {{K::AuthorizationPending, "x"}, "Waiting for the user to authorize", "等待用户授权中"},
        {{K::AccessDenied, "x"}, "The user denied the authorization", "用户拒绝授权"},
        {{K::ExpiredToken, "x"}, "The device code has expired", "设备码已过期"},
        {{K::InvalidGitHubToken, "x"}, "The GitHub token is invalid or has expired", "GitHub 令牌无效或已过期"},
        {{K::TokenFetchFailed, "d"}, "Failed to get the Copilot token: d", "Copilot 令牌获取失败: d"},
        {{K::Network, "d"}, "Network error: d", "网络错误: d"},
        {{K::Parse, "d"}, "Parse error: d", "解析错误: d"},
        {{K::Io, "d"}, "IO error: d", "IO 错误: d"},
        {{K::NoSubscription, "x"}, "The user has no Copilot subscription", "用户未订阅 Copilot"},
        {{K::AccountNotFound, "gh:7"}, "Account not found: gh:7", "账号不存在: gh:7"},
        {{K::InvalidGitHubDomain, "bad host"}, "Invalid GitHub domain: bad host", "无效的 GitHub 域名: bad host"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind), i);
        EXPECT_EQ(cases[i].error.display(), cases[i].english);
        brindle::language::note_settings_language(false);
        EXPECT_EQ(cases[i].error.display(), cases[i].chinese);
        brindle::language::note_settings_language(true);
    }
}

TEST_F(CopilotAuth, ATokenIsReusedWhileAMinuteRemainsAndConcurrentCallersShareOneExchange) {
    fake.one_copilot_account();
    auto m = manager();
    fake.in_order([&] {
        fake.copilot_token(30, "short");
        fake.copilot_token(3600, "long");
    });
    auto first = m->get_valid_token_for_account("42");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "short");
    auto exchange = fake.server.requests().back();
    EXPECT_EQ(exchange.header("Authorization"), "token gh-token");
    EXPECT_EQ(exchange.header("User-Agent"), "GitHubCopilotChat/0.38.2");
    EXPECT_EQ(exchange.header("Editor-Version"), "vscode/1.110.1");
    EXPECT_EQ(exchange.header("Editor-Plugin-Version"), "copilot-chat/0.38.2");
    // 30 s left: refreshed. Then many callers at once find one fresh token.
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&] { good += m->get_valid_token_for_account("42").value_or("") == "long"; });
    for (auto& t : callers) t.join();
    EXPECT_EQ(good.load(), 16);
    EXPECT_EQ(fake.count("/github-api/copilot_internal/v2/token"), 2u);
}

TEST_F(CopilotAuth, EnterpriseAccountsUseTheirGitHubTokenDirectly) {
    fake.write_copilot_accounts(
        R"({"version":3,"accounts":{"ghe.example.com:9":{"github_token":"ent-token","user":{"login":"e","id":9},"authenticated_at":1,"github_domain":"ghe.example.com"}}})");
    EXPECT_EQ(manager()->get_valid_token_for_account("ghe.example.com:9"), "ent-token");
    EXPECT_EQ(fake.server.request_count(), 0u);
}

TEST_F(CopilotAuth, ApiEndpointIsLookedUpOnceAndFallsBackUncached) {
    fake.one_copilot_account();
    auto m = manager();
    EXPECT_EQ(m->get_api_endpoint("nobody"), fake.server.url("/copilot-api"));
    fake.in_order([&] {
        fake.copilot_user(401, "{}");
        fake.copilot_user_with_endpoint("https://api.individual.example");
    });
    EXPECT_EQ(m->get_api_endpoint("42"), fake.server.url("/copilot-api")); // 401: default, not cached
    EXPECT_EQ(m->get_api_endpoint("42"), "https://api.individual.example");
    EXPECT_EQ(m->get_api_endpoint("42"), "https://api.individual.example");
    EXPECT_EQ(fake.count("/github-api/copilot_internal/user"), 2u);
    auto lookup = fake.server.requests().back();
    EXPECT_EQ(lookup.header("x-github-api-version"), "2025-10-01");
    EXPECT_EQ(lookup.header("Authorization"), "token gh-token");

    // A reply without endpoints caches the host's own Copilot address.
    auto other = manager();
    fake.copilot_user(200, Services::usage_json(""));
    EXPECT_EQ(other->get_api_endpoint("42"), fake.server.url("/copilot-api"));
    EXPECT_EQ(other->get_api_endpoint("42"), fake.server.url("/copilot-api"));
    EXPECT_EQ(fake.count("/github-api/copilot_internal/user"), 3u);
}

TEST_F(CopilotAuth, ModelListKeepsPickerModelsAndIsCached) {
    fake.one_copilot_account();
    fake.copilot_token(3600);
    fake.copilot_user_with_endpoint(fake.server.url("/copilot-api"));
    fake.copilot_models(R"([{"id":"gpt-5","name":"GPT","vendor":"OpenAI","model_picker_enabled":true},)"
                        R"({"id":"hidden","name":"H","vendor":"X","model_picker_enabled":false}])");
    auto m = manager();
    auto list = m->fetch_models("42");
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(m->get_model_vendor("42", "gpt-5").value(), "OpenAI");
    EXPECT_EQ(m->get_model_vendor("42", "hidden").value(), std::nullopt);
    EXPECT_EQ(fake.count("/copilot-api/models"), 1u);
    auto request = fake.server.requests().back();
    EXPECT_EQ(request.header("Authorization"), "Bearer cop-token");
    EXPECT_EQ(request.header("copilot-integration-id"), "vscode-chat");
    auto cached = m->cached_for(std::nullopt);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->account, "42");
    EXPECT_EQ(cached->token, "cop-token");
    EXPECT_EQ(cached->models->size(), 1u);

    auto usage = m->fetch_usage("nobody");
    EXPECT_EQ(usage.error().display(), "Account not found: nobody");
}

TEST_F(CopilotAuth, OlderSingleAccountFileIsConvertedOnFirstUse) {
    struct Case {
        const char* name;
        int user_status;
        int token_status;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"accepted", 200, 200, true},
        {"no subscription", 200, 403, true},
        {"refused token", 401, 200, false},
    };
    for (const auto& c : cases) {
        Services f;
        const std::string older = R"({"github_token":"legacy","authenticated_at":5})";
        f.write_copilot_accounts(older);
        f.github_user(c.user_status);
        if (c.token_status == 200) f.copilot_token(3600);
        else f.copilot_token_status(c.token_status, "{}");
        CopilotAuthManager m(f.config_dir());
        testsupport::LogCapture log;
        (void)m.get_valid_token_for_account("42");
        (void)m.get_valid_token_for_account("42");
        EXPECT_EQ(f.count("/github-api/user"), 1u) << c.name;
        // The conversion's lines name the Copilot store's target.
        const std::string target = "[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] ";
        EXPECT_EQ(log.count(target + "执行旧格式迁移"), 1u) << c.name << "\n" << log.text();
        EXPECT_EQ(log.count(target + (c.stored ? "旧格式迁移完成" : "迁移失败，旧 token 可能已失效: ")), 1u)
            << c.name << "\n"
            << log.text();
        EXPECT_FALSE(m.has_pending_legacy_token()) << c.name;
        if (c.stored) {
            auto saved = *brindle::json::parse(read_file(f.copilot_store()));
            EXPECT_EQ(saved.find("default_account_id")->as_string(), "42") << c.name;
            const auto* account = saved.find("accounts")->find("42");
            ASSERT_NE(account, nullptr) << c.name;
            EXPECT_EQ(account->find("github_domain")->as_string(), "github.com");
            EXPECT_EQ(saved.find("github_token"), nullptr);
        } else {
            EXPECT_EQ(read_file(f.copilot_store()), older) << c.name;
            EXPECT_TRUE(m.account_ids().empty());
        }
    }
}

TEST_F(CopilotAuth, AnUnreadableStoreIsKeptAsideBeforeASaveReplacesIt) {
    fake.write_copilot_accounts("{broken");
    auto m = manager();
    ASSERT_TRUE(m->save_store());
    EXPECT_EQ(read_file(fake.config_dir() / "copilot_auth.json.corrupt"), "{broken");
    EXPECT_EQ(stored().find("version")->as_u64(), 3u);
}

} // namespace
