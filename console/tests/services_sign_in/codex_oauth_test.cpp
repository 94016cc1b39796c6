// The ChatGPT account store, device sign-in, access tokens, the sign-in
// service records and the backend model list, against a loopback
// authorization server and ChatGPT backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "fake_sign_in.h"
#include "json/reader.h"
#include "json/writer.h"
#include "language/language.h"
#include "services/codex_oauth/auth.h"
#include "services/codex_oauth/manager.h"
#include "services/codex_oauth/models.h"
#include "services/sign_in/token_claims.h"
#include "testing/temp_env.h"

namespace {

// An answer of the sign-in service (its status and body) and the error it gives.
struct ReplyCase {
    int status;
    std::string body;
    std::string error;
};

using namespace brindle::services;
using brindle::core::OAuthTokenResponse;
using codex_oauth::CodexOAuthManager;
using sign_in_fakes::jwt;
using sign_in_fakes::Services;
using testing_support::read_file;

struct CodexOAuth : testing::Test {
    Services fake;
    std::unique_ptr<CodexOAuthManager> manager() { return std::make_unique<CodexOAuthManager>(fake.config_dir()); }
    brindle::json::Value stored() { return *brindle::json::parse(read_file(fake.codex_store())); }
    static std::string account(const char* id, int at, const char* email = nullptr) {
        std::string a = std::string("\"") + id + R"(":{"account_id":")" + id + R"(","refresh_token":"r-)" + id +
                        R"(","authenticated_at":)" + std::to_string(at);
        if (email) a += R"(,"email":")" + std::string(email) + "\"";
        return a + "}";
    }
    // Signs `account` in through the whole device flow.
    codex_oauth::Result<codex_oauth::CodexAccountSummary>
    sign_in(CodexOAuthManager& m, const std::string& account, const std::string& email, long long expires_in = 3600) {
        fake.user_code(R"({"device_auth_id":"dev-)" + account + R"(","user_code":"CODE-1","interval":"0"})");
        fake.approve();
        fake.token_endpoint(200, Services::token_reply(account, email, expires_in, "refresh-" + account));
        auto code = m.start_device_flow();
        if (!code) return std::unexpected(code.error());
        return m.poll_device_flow(code->device_code);
    }
};

TEST_F(CodexOAuth, LoadingListingAndDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> order;
        std::optional<std::string> default_id;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {}, std::nullopt},
        {"not JSON", "{x", {}, std::nullopt},
        {"account without refresh token",
         R"({"accounts":{"a":{"account_id":"a","authenticated_at":1}}})",
         {},
         std::nullopt},
        {"version 7, no default",
         R"({"version":7,"accounts":{)" + account("x", 100) + "," + account("y", 200) + "}}",
         {"y", "x"},
         "y"},
        {"tie on time", R"({"accounts":{)" + account("b", 100) + "," + account("a", 100) + "}}", {"a", "b"}, "a"},
        {"stored default gone",
         R"({"version":0,"default_account_id":"z","accounts":{)" + account("x", 100) + "," + account("y", 200) + "}}",
         {"y", "x"},
         "y"},
        {"stored default first",
         R"({"default_account_id":"x","accounts":{)" + account("x", 100) + "," + account("y", 200) + "}}",
         {"x", "y"},
         "x"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fake.codex_store());
        if (c.file) fake.write_codex_accounts(*c.file);
        auto o = manager()->overview();
        std::vector<std::string> ids;
        for (const auto& a : o.accounts) ids.push_back(a.id);
        EXPECT_EQ(ids, c.order) << c.name;
        EXPECT_EQ(o.default_account_id, c.default_id) << c.name;
        EXPECT_EQ(o.signed_in, !c.order.empty()) << c.name;
        // Each account says whether it is the effective default.
        for (const auto& a : o.accounts) EXPECT_EQ(a.is_default, a.id == c.default_id) << c.name << " " << a.id;
    }
    fake.write_codex_accounts(R"({"accounts":{)" + account("x", 100) + "," + account("y", 200, "y@example.com") + "}}");
    auto o = manager()->overview();
    EXPECT_EQ(o.accounts[0].login, "y@example.com");
    EXPECT_EQ(o.accounts[1].login, "ChatGPT (x)");
}

TEST_F(CodexOAuth, ChangingAccountsRewritesTheStore) {
    fake.write_codex_accounts(R"({"accounts":{)" + account("x", 100) + "," + account("y", 200) + "}}");
    auto m = manager();
    EXPECT_EQ(m->set_default_account("nobody").error().display(), "Account not found: nobody");
    EXPECT_EQ(m->remove_account("nobody").error().display(), "Account not found: nobody");
    EXPECT_EQ(stored().find("default_account_id"), nullptr); // not written by a refused change
    ASSERT_TRUE(m->set_default_account("x"));
    EXPECT_EQ(stored().find("default_account_id")->as_string(), "x");
    ASSERT_TRUE(m->remove_account("x"));
    EXPECT_EQ(stored().find("default_account_id")->as_string(), "y");
    ASSERT_TRUE(m->remove_account("y"));
    auto last = stored();
    EXPECT_EQ(brindle::json::to_string(*last.find("accounts")), "{}");
    EXPECT_EQ(last.find("default_account_id"), nullptr);
    EXPECT_EQ(last.find("version")->as_u64(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(fake.codex_store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(m->clear_all());
    EXPECT_FALSE(std::filesystem::exists(fake.codex_store()));
    ASSERT_TRUE(m->clear_all()); // no file: no error
}

TEST_F(CodexOAuth, DeviceCodeIntervalAndLifetime) {
    struct Case {
        std::string reply_tail;
        std::uint64_t interval;
        std::uint64_t expires_in;
    };
    const std::vector<Case> cases = {
        {R"(,"interval":"5")", 8, 900},
        {R"(,"interval":5,"expires_in":60)", 8, 60},
        {R"(,"interval":"0")", 4, 900},
        {R"(,"interval":"-1")", 8, 900},
        {R"(,"interval":2.5)", 8, 900},
        {R"(,"interval":"5s")", 8, 900},
        {"", 8, 900},
    };
    auto m = manager();
    fake.in_order([&] {
        for (const auto& c : cases) fake.user_code(R"({"device_auth_id":"d","user_code":"U")" + c.reply_tail + "}");
    });
    for (const auto& c : cases) {
        auto code = m->start_device_flow();
        ASSERT_TRUE(code) << code.error().display();
        EXPECT_EQ(code->interval, c.interval) << c.reply_tail;
        EXPECT_EQ(code->expires_in, c.expires_in) << c.reply_tail;
        EXPECT_EQ(code->verification_uri, fake.server.url("/auth/codex/device"));
    }
    auto sent = fake.server.requests().front();
    EXPECT_EQ(sent.header("User-Agent"), "brindle-codex-oauth");
    EXPECT_EQ(sent.body, R"({"client_id":"Hq7TzW2mLx9PbV4nRc6KsY1dJe8u"})");
}

TEST_F(CodexOAuth, PollOutcomes) {
    auto m = manager();
    EXPECT_EQ(m->poll_device_flow("never").error().display(),
              "Failed to get the OAuth token: No login with this user_code was found; start the login again");
    // A Chinese session reads the label and the reason in Chinese.
    brindle::language::note_settings_language(false);
    EXPECT_EQ(m->poll_device_flow("never").error().display(),
              "OAuth Token 获取失败: 未找到对应的 user_code，请重新启动登录流程");
    brindle::language::note_settings_language(true);

    const std::vector<ReplyCase> cases = {
        {404, "{}", "Waiting for the user to authorize"},
        {403, "{}", "Waiting for the user to authorize"},
        {410, "{}", "The device code has expired"},
        {500, "x", "Failed to get the OAuth token: 500 Internal Server Error - x"},
    };
    fake.user_code(R"({"device_auth_id":"d1","user_code":"U1"})");
    auto code = m->start_device_flow();
    ASSERT_TRUE(code);
    for (const auto& c : cases) {
        fake.route("POST", "/auth/api/accounts/deviceauth/token",
                   testing_support::ScriptedResponse::text(c.status, c.body));
        auto polled = m->poll_device_flow("d1");
        ASSERT_FALSE(polled);
        EXPECT_EQ(polled.error().display(), c.error);
    }
    auto poll = fake.server.requests().back();
    EXPECT_EQ(poll.body, R"({"device_auth_id":"d1","user_code":"U1"})");

    // A code already expired: the flow is dropped without asking the server.
    fake.user_code(R"({"device_auth_id":"d2","user_code":"U2","expires_in":0})");
    ASSERT_TRUE(m->start_device_flow());
    const auto before = fake.server.request_count();
    EXPECT_EQ(m->poll_device_flow("d2").error().display(), "The device code has expired");
    EXPECT_EQ(m->poll_device_flow("d2").error().display(),
              "Failed to get the OAuth token: No login with this user_code was found; start the login again");
    EXPECT_EQ(fake.server.request_count(), before);
}

TEST_F(CodexOAuth, SignInStoresTheAccountFromTheTokensClaims) {
    struct Case {
        const char* name;
        std::string token_reply;
        std::optional<std::string> account; // none: the sign-in fails with `error`
        std::optional<std::string> email;
        std::string error;
    };
    const std::string access_org = jwt(R"({"organizations":[{"id":"org-1"}],"email":"a@x"})");
    const std::vector<Case> cases = {
        {"auth claim", Services::token_reply("acc-1", "one@x", 3600), "acc-1", "one@x", ""},
        {"top-level claim",
         R"({"access_token":"a","refresh_token":"r","id_token":")" +
             jwt(R"({"chatgpt_account_id":"top","email":"t@x"})") + "\"}",
         "top", "t@x", ""},
        {"organizations of the access token", R"({"access_token":")" + access_org + R"(","refresh_token":"r"})",
         "org-1", "a@x", ""},
        {"id token not three parts", R"({"access_token":")" + access_org + R"(","refresh_token":"r","id_token":"a.b"})",
         "org-1", "a@x", ""},
        {"padded id token",
         R"({"access_token":")" + access_org + R"(","refresh_token":"r","id_token":"e30.eyJlbWFpbCI6ImlkQHgifQ==.s"})",
         "org-1", "a@x", ""},
        {"no refresh token", R"({"access_token":"a"})", std::nullopt, std::nullopt,
         "Failed to get the OAuth token: The response has no refresh_token"},
        {"no account", R"({"access_token":"a","refresh_token":"r"})", std::nullopt, std::nullopt,
         "Parse error: Cannot read the account_id from the token"},
    };
    for (const auto& c : cases) {
        Services f;
        CodexOAuthManager m(f.config_dir());
        f.user_code(R"({"device_auth_id":"d","user_code":"U"})");
        f.approve();
        f.token_endpoint(200, c.token_reply);
        auto code = m.start_device_flow();
        ASSERT_TRUE(code);
        auto summary = m.poll_device_flow("d");
        if (!c.account) {
            ASSERT_FALSE(summary) << c.name;
            EXPECT_EQ(summary.error().display(), c.error) << c.name;
            EXPECT_EQ(m.poll_device_flow("d").error().kind, codex_oauth::CodexOAuthError::Kind::TokenFetchFailed);
            continue;
        }
        ASSERT_TRUE(summary) << c.name << ": " << summary.error().display();
        EXPECT_EQ(summary->id, *c.account) << c.name;
        EXPECT_EQ(summary->login, c.email.value_or("ChatGPT (" + *c.account + ")")) << c.name;
        auto exchange = f.server.requests().back();
        EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(exchange.body, "grant_type=authorization_code&code=auth-code&redirect_uri=" +
                                     std::string("http%3A%2F%2F127.0.0.1%3A") + std::to_string(f.server.port()) +
                                     "%2Fauth%2Fdeviceauth%2Fcallback&client_id=Hq7TzW2mLx9PbV4nRc6KsY1dJe8u"
                                     "&code_verifier=verifier");
        auto saved = *brindle::json::parse(read_file(f.codex_store()));
        EXPECT_EQ(saved.find("default_account_id")->as_string(), *c.account);
        const auto* stored = saved.find("accounts")->find(*c.account);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->find("access_token"), nullptr);
        EXPECT_EQ(m.cached_token(*c.account).has_value(), true);
    }
}

TEST_F(CodexOAuth, SigningInAgainReplacesTheAccountAndASecondOneIsNotDefault) {
    auto m = manager();
    ASSERT_TRUE(sign_in(*m, "first", "f@x"));
    ASSERT_TRUE(sign_in(*m, "second", "s@x"));
    EXPECT_EQ(m->get_default_account_id(), "first");
    ASSERT_TRUE(sign_in(*m, "first", "new@x"));
    auto saved = stored();
    EXPECT_EQ(saved.find("accounts")->find("first")->find("email")->as_string(), "new@x");
    EXPECT_EQ(saved.find("accounts")->find("first")->find("refresh_token")->as_string(), "refresh-first");
    EXPECT_EQ(saved.find("default_account_id")->as_string(), "first");
}

TEST_F(CodexOAuth, AccessTokensAreRefreshedOnceAndRotationIsSaved) {
    fake.write_codex_accounts(R"({"accounts":{)" + account("x", 100) + "}}");
    auto m = manager();
    // Refresh answers: a short-lived token, then a long one with a rotated refresh token.
    fake.in_order([&] {
        fake.token_endpoint(200, R"({"access_token":"short","refresh_token":"r-x","expires_in":30})");
        fake.token_endpoint(200, R"({"access_token":"long","refresh_token":"r-rotated","expires_in":3600})");
    });
    EXPECT_EQ(m->get_valid_token_for_account("x"), "short");
    auto first = fake.server.requests().back();
    EXPECT_EQ(first.body, "grant_type=refresh_token&refresh_token=r-x&client_id=Hq7TzW2mLx9PbV4nRc6KsY1dJe8u"
                          "&scope=openid+profile+email");
    struct stat before {};
    ASSERT_EQ(::stat(fake.codex_store().c_str(), &before), 0);
    EXPECT_EQ(read_file(fake.codex_store()).find("r-rotated"), std::string::npos); // same refresh token: not written
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&] { good += m->get_valid_token_for_account("x").value_or("") == "long"; });
    for (auto& t : callers) t.join();
    EXPECT_EQ(good.load(), 16);
    EXPECT_EQ(fake.count("/auth/oauth/token"), 2u);
    EXPECT_EQ(stored().find("accounts")->find("x")->find("refresh_token")->as_string(), "r-rotated");

    for (auto [left, soon] : {std::pair{59'000, true}, {60'000, false}, {61'000, false}})
        EXPECT_EQ(brindle::services::sign_in::access_token_expires_soon(1'000'000 + left, 1'000'000), soon);
    EXPECT_EQ(codex_oauth::access_token_expiry(OAuthTokenResponse{"a", {}, {}, std::nullopt}, 5), 3'600'005);
}

TEST_F(CodexOAuth, RefreshFailures) {
    const std::vector<ReplyCase> cases = {
        {401, "{}", "The refresh token is invalid or has expired"},
        {403, "{}", "The refresh token is invalid or has expired"},
        {400, "bad", "Failed to get the OAuth token: Refresh failed: 400 Bad Request - bad"},
    };
    fake.write_codex_accounts(R"({"accounts":{)" + account("x", 100) + "}}");
    for (const auto& c : cases) {
        fake.route("POST", "/auth/oauth/token", testing_support::ScriptedResponse::text(c.status, c.body));
        auto token = manager()->get_valid_token_for_account("x");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().display(), c.error);
    }
    EXPECT_EQ(manager()->get_valid_token_for_account("nobody").error().display(), "Account not found: nobody");
}

TEST_F(CodexOAuth, SignInServiceRecords) {
    EXPECT_EQ(codex_oauth::auth::get_auth_status("github_copilot").error(),
              "Unsupported auth provider: github_copilot");
    EXPECT_EQ(codex_oauth::auth::get_auth_status("Codex_OAuth").error(), "Unsupported auth provider: Codex_OAuth");
    EXPECT_EQ(
        brindle::json::to_string(codex_oauth::auth::get_auth_status("codex_oauth")->to_json()),
        R"({"provider":"codex_oauth","authenticated":false,"default_account_id":null,"migration_error":null,"accounts":[]})");
    EXPECT_TRUE(codex_oauth::auth::logout("codex_oauth"));
    fake.user_code(R"({"device_auth_id":"d","user_code":"U"})");
    fake.in_order([&] {
        fake.device_poll(404);
        fake.approve();
        fake.token_endpoint(200, Services::token_reply("one", "one@x", 3600));
        fake.token_endpoint(200, Services::token_reply("two", "two@x", 3600));
    });
    auto code = codex_oauth::auth::start_login("codex_oauth");
    ASSERT_TRUE(code);
    EXPECT_EQ(codex_oauth::auth::poll_login("codex_oauth", code->device_code).value(), std::nullopt);
    auto one = codex_oauth::auth::poll_login("codex_oauth", code->device_code);
    ASSERT_TRUE(one && *one);
    EXPECT_TRUE((*one)->is_default);
    ASSERT_TRUE(codex_oauth::auth::start_login("codex_oauth"));
    auto two = codex_oauth::auth::poll_login("codex_oauth", "d");
    ASSERT_TRUE(two && *two);
    EXPECT_EQ((*two)->id, "two");
    EXPECT_FALSE((*two)->is_default);
    ASSERT_TRUE(codex_oauth::auth::set_default_account("codex_oauth", "two"));
    auto status = codex_oauth::auth::get_auth_status("codex_oauth");
    EXPECT_EQ(status->accounts.front().id, "two");
    EXPECT_TRUE(status->accounts.front().is_default);
    EXPECT_EQ(codex_oauth::auth::remove_account("codex_oauth", "zz").error(), "Account not found: zz");
    ASSERT_TRUE(codex_oauth::auth::logout("codex_oauth"));
    EXPECT_FALSE(codex_oauth::auth::get_auth_status("codex_oauth")->authenticated);
}

TEST_F(CodexOAuth, BackendModelList) {
    using codex_oauth::fetch_codex_models;
    {
        Services empty; // its own configuration folder: a manager without accounts
        EXPECT_EQ(fetch_codex_models(std::string("  ")).error(), "No ChatGPT account available");
    }
    fake.write_codex_accounts(R"({"accounts":{)" + account("x", 100) + "}}");
    fake.token_endpoint(401, "{}");
    EXPECT_EQ(fetch_codex_models(std::nullopt).error(),
              "Codex OAuth token unavailable: The refresh token is invalid or has expired");
    fake.token_endpoint(200, R"({"access_token":"acc","expires_in":3600})");
    const std::string long_body(600, 'e');
    fake.in_order([&] {
        fake.route("GET", "/chatgpt/backend-api/codex/models", testing_support::ScriptedResponse::text(500, long_body));
        fake.route("GET", "/chatgpt/backend-api/codex/models",
                   testing_support::ScriptedResponse::json(
                       200, R"({"models":[{"slug":" gpt-x "},"gpt-y",{"name":""}],"data":"no"})"));
    });
    EXPECT_EQ(fetch_codex_models(std::string(" x ")).error(),
              "HTTP 500 Internal Server Error: " + std::string(512, 'e') + "...");
    auto list = fetch_codex_models(std::nullopt);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "gpt-x");
    EXPECT_EQ((*list)[0].owner, "Codex");
    EXPECT_EQ((*list)[1].id, "gpt-y");
    auto request = fake.server.requests().back();
    EXPECT_EQ(request.query(), "client_version=5.8.4");
    EXPECT_EQ(request.header("Authorization"), "Bearer acc");
    EXPECT_EQ(request.header("originator"), "brindle");
    EXPECT_EQ(request.header("chatgpt-account-id"), "x");
}

TEST_F(CodexOAuth, TokensGoOnlyToHttpsOrLoopback) {
    fake.env.set("BRINDLE_OPENAI_AUTH_URL", "http://auth.example.invalid");
    fake.write_codex_accounts(R"({"accounts":{)" + account("x", 100) + "}}");
    auto token = manager()->get_valid_token_for_account("x");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind, codex_oauth::CodexOAuthError::Kind::Network);
    EXPECT_EQ(token.error().display().find("r-x"), std::string::npos);
}

} // namespace
