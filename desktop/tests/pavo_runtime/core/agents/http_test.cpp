// JSON requests, the direct model route and the Agnes key, against loopback
// servers.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/model_route.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agnes_provider.h"
#include "pavo_security/secret_store.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::HttpServer;
using testing_support::ScopedEnv;
using testing_support::ScriptedResponse;

namespace {

// Replaces the account access for one test.
struct Account {
    // Member initialisers run before the constructor's body, so this copy holds the hooks as they
    // were before they are replaced.
    AccountAccess saved = account_access();
    Dict auth;
    Dict credentials;
    bool service_fails = false;
    Account() {
        // The hooks capture this and read the fields at call time, so a test can change auth or
        // credentials midway and the next call sees it. The object therefore has to stay where it
        // is for as long as the hooks are in place.
        account_access().load_auth = [this] { return auth; };
        account_access().get_model_credentials = [this] {
            if (service_fails) throw std::runtime_error("账户服务不可用");
            return credentials;
        };
    }
    // Runs on an early return from a failed ASSERT too, so the next test finds the former hooks.
    ~Account() { account_access() = saved; }
    // Sets the login only; the credentials stay empty until the test fills them.
    void sign_in() { auth = Dict{{"access_token", "tok"}}; }
};

// Success comes back as a text of its own, so a table of cases can list it beside the error
// messages.
std::string message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The text of the failure attached as the cause of what `fn` throws ("" when none).
std::string cause_of(const std::function<void()>& fn) {
    // Gives "" both when nothing is thrown and when the exception has no cause attached, so it is
    // used together with message_of, which tells the two apart.
    try {
        fn();
    } catch (const std::exception& e) {
        try {
            std::rethrow_if_nested(e);
        } catch (const std::exception& cause) {
            return cause.what();
        }
    }
    return "";
}

} // namespace

TEST(JsonRequest, ErrorStatusesAreResults) {
    HttpServer server;
    server.on("GET", "/missing", ScriptedResponse::json(404, R"({"error": "无"})").with_header("X-Id", "1"));
    server.on("GET", "/empty", ScriptedResponse::text(204, ""));
    server.on("GET", "/plain", ScriptedResponse::text(200, "ok"));
    server.on("POST", "/echo", ScriptedResponse::json(200, "{}"));
    JsonReply r = json_request(server.url("/missing"));
    // A 404 is returned like any other reply, with its body parsed and its headers readable; only
    // a request that gets no reply throws, as at the end of this test.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.data.get("error"), Value("无"));
    EXPECT_EQ(r.headers.get("X-Id"), Value("1"));
    // An empty body becomes null, and below, one that is not JSON comes back as a plain string.
    EXPECT_TRUE(json_request(server.url("/empty")).data.is_null());
    EXPECT_EQ(json_request(server.url("/plain")).data, Value("ok"));

    JsonRequestOptions post;
    post.method = "POST";
    post.body = Dict{{"text", "中文"}};
    // The two headers fare differently: a Dict body is sent as JSON, so the caller's Content-Type
    // is overruled, but the caller's Accept stands.
    post.headers = {{"Content-Type", "text/plain"}, {"Accept", "text/x-custom"}};
    json_request(server.url("/echo"), post);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "text/x-custom");
    EXPECT_EQ(sent.body, R"({"text": "中文"})");

    // Nothing listens on the reserved port, so the connection itself fails and there is no status
    // to return.
    const int closed = reserve_loopback_port();
    EXPECT_THROW(json_request("http://127.0.0.1:" + std::to_string(closed) + "/"), HttpTransportError);
}

// A transport failure says whether a deadline ended it: callers decide by that,
// not by the transfer's words.
TEST(JsonRequest, TransportFailuresSayWhetherTheyTimedOut) {
    // Three outcomes: timed out, failed for another reason, or nullopt when nothing was thrown.
    // The last equals neither true nor false, so a request that wrongly succeeds fails both
    // checks.
    auto timed_out = [](const std::string& url, double timeout) -> std::optional<bool> {
        try {
            json_request(url, {.timeout = timeout});
        } catch (const HttpTransportError& e) {
            return e.timed_out();
        }
        return std::nullopt;
    };
    HttpServer server;
    server.on("GET", "/slow", ScriptedResponse::stall());
    // The server takes the request and never answers, so the one-second deadline ends it. The port
    // in the next check has no listener and fails by itself, which must not be reported as a
    // timeout.
    EXPECT_EQ(timed_out(server.url("/slow"), 1), true);
    EXPECT_EQ(timed_out("http://127.0.0.1:" + std::to_string(reserve_loopback_port()) + "/", 5), false);
}

TEST(JsonRequest, KeysNeverFollowARedirectToAnotherHost) {
    HttpServer server;
    HttpServer elsewhere;
    server.on("GET", "/here", ScriptedResponse::text(302, "").with_header("Location", server.url("/there")));
    server.on("GET", "/there", ScriptedResponse::json(200, R"({"ok": true})"));
    server.on("GET", "/away", ScriptedResponse::text(302, "").with_header("Location", elsewhere.url("/steal")));
    JsonRequestOptions options;
    options.headers = {{"Authorization", "Bearer secret"}};
    // Within the same server the redirect is followed and the key goes along; the last recorded
    // request is the one for /there.
    EXPECT_EQ(json_request(server.url("/here"), options).data.get("ok"), Value(true));
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");
    // Towards the other server the redirect is not followed at all, not even without the key: the
    // 302 itself is the result.
    EXPECT_EQ(json_request(server.url("/away"), options).status, 302);
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(DirectModelRoute, SourcesInOrder) {
    Account account;
    ScopedEnv env;
    // Clears all six names first, so that the settings of the machine running the test cannot
    // decide the outcome.
    for (const char* name : {"PAVO_API_KEY", "CUSTOM_API_KEY", "OPENAI_API_KEY", "PAVO_MODEL_BASE_URL",
                             "CUSTOM_BASE_URL", "OPENAI_BASE_URL"})
        env.set(name, std::nullopt);
    // Stays set while the account is signed in: the account comes first, and when it lacks a key
    // or its service fails, that error is reported and this key is not used instead.
    env.set("PAVO_API_KEY", "env-key");

    account.sign_in();
    account.credentials = Dict{{"api_key", ""}, {"base_url", "https://gw/v1/"}};
    EXPECT_EQ(message_of([] { direct_model_credentials("kimi-k3"); }), "当前登录用户没有可用的模型 API Key。");
    // The key is checked before the address, and a value of spaces counts as missing.
    account.credentials = Dict{{"api_key", " k "}, {"base_url", " "}};
    EXPECT_EQ(message_of([] { direct_model_credentials("kimi-k3"); }), "账户服务没有返回模型 API 地址。");
    // The result is cleaned: " k " becomes "k" and the address loses its closing slash.
    account.credentials = Dict{{"api_key", " k "}, {"base_url", "https://gw/v1/"}};
    EXPECT_EQ(direct_model_credentials("kimi-k3"),
              (ModelCredentials{.api_key = "k", .base_url = "https://gw/v1", .model = "kimi-k3"}));
    account.service_fails = true;
    EXPECT_EQ(message_of([] { direct_model_credentials("kimi-k3"); }),
              "无法读取 Pavo 登录账号的模型凭据：账户服务不可用");

    account.auth = Dict{{"access_token", "  "}}; // blank: signed out
    EXPECT_EQ(message_of([] { direct_model_credentials("m"); }),
              "未登录时，OpenCode/Hermes 需要 PAVO_API_KEY 与 PAVO_MODEL_BASE_URL（或对应的 OPENAI_* 环境变量）。");
    // Blank entries are passed over one by one: the spaces give way to CUSTOM_API_KEY, and "///"
    // has nothing left without its slashes, so the search goes on to OPENAI_BASE_URL. Key and
    // address may thus come from differently named pairs.
    env.set("PAVO_API_KEY", "   ");
    env.set("CUSTOM_API_KEY", "custom");
    env.set("PAVO_MODEL_BASE_URL", "///");
    env.set("OPENAI_BASE_URL", "https://api/v1/");
    EXPECT_EQ(direct_model_credentials("m"),
              (ModelCredentials{.api_key = "custom", .base_url = "https://api/v1", .model = "m"}));

    // The Agnes chat model takes the Agnes route, whose login gate applies.
    EXPECT_EQ(message_of([] { direct_model_credentials(" agnes-3.0-flash "); }), "请先登录 Pavo，再使用 Agnes 模型。");
    // The environment still holds the key and address that served "m" just above, yet they do not
    // help this model when signed out.
    EXPECT_THROW(direct_model_credentials("agnes-3.0-flash"), AgentRuntimeError);
}

TEST(Agnes, KeyIsCheckedStoredAndGatedByTheLogin) {
    testing_support::TempHome home;
    Account account;
    HttpServer server;
    HttpServer elsewhere;
    ScopedEnv env;
    // Both addresses below are built on this host, so no request of the test leaves the machine.
    env.set("PAVO_AGNES_HOST", server.base_url());
    EXPECT_EQ(agnes_base_url(), server.base_url() + "/v1");
    EXPECT_EQ(agnes_video_poll_url(), server.base_url() + "/agnesapi");

    // Each failure carries the reply's own as its cause: the HTTP error, or
    // what the JSON reader said of the body ("*": any text).
    const struct {
        ScriptedResponse reply;
        // Only 401 and 403 condemn the key. 404 and 405 pass, as does a 200 whose JSON body
        // reports an error; other statuses blame the service, and a 200 that is not JSON has a
        // message of its own.
        const char* outcome;
        // Left out for the cases that succeed, where cause_of gives "" as well.
        const char* cause = "";
    } cases[] = {
        {ScriptedResponse::json(200, ""), "(no error)"},
        {ScriptedResponse::json(200, "null"), "(no error)"},
        {ScriptedResponse::json(200, R"({"error": "x"})"), "(no error)"},
        {ScriptedResponse::text(200, "<html></html>", "text/html"), "Agnes 返回了无法识别的验证结果。", "*"},
        {ScriptedResponse::json(401, "{}"), "Agnes API Key 验证失败，请检查后重试。", "HTTP Error 401"},
        {ScriptedResponse::json(403, "{}"), "Agnes API Key 验证失败，请检查后重试。", "HTTP Error 403"},
        {ScriptedResponse::json(404, "{}"), "(no error)"},
        {ScriptedResponse::json(405, "{}"), "(no error)"},
        {ScriptedResponse::json(429, "{}"), "Agnes 服务暂时不可用（HTTP 429）。", "HTTP Error 429"},
        {ScriptedResponse::json(500, "{}"), "Agnes 服务暂时不可用（HTTP 500）。", "HTTP Error 500"},
        {ScriptedResponse::text(302, "").with_header("Location", elsewhere.url("/v1/models")),
         "Agnes 服务暂时不可用（HTTP 302）。", "HTTP Error 302"},
    };
    // The route's handler reads the current reply while the test swaps it between cases, so both
    // sides take this lock.
    std::mutex reply_mutex;
    ScriptedResponse current = ScriptedResponse::json(200, "{}");
    server.on("GET", "/v1/models", [&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(reply_mutex);
        return current;
    });
    for (const auto& c : cases) {
        {
            std::lock_guard lock(reply_mutex);
            current = c.reply;
        }
        // Each case asks the server twice, once for the message and once for the cause. The spaces
        // and the line break around the key are trimmed, as the Authorization header checked below
        // shows.
        EXPECT_EQ(message_of([] { validate_agnes_api_key(" key-1\n"); }), c.outcome);
        const std::string cause = cause_of([] { validate_agnes_api_key(" key-1\n"); });
        if (std::string_view(c.cause) == "*") EXPECT_FALSE(cause.empty()) << c.outcome;
        else EXPECT_EQ(cause, c.cause) << c.outcome;
    }
    EXPECT_EQ(elsewhere.request_count(), 0u); // the key stayed at home
    auto sent = server.requests().back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer key-1");
    EXPECT_EQ(sent.header("User-Agent"), "Pavo-Desktop/1.0");
    const auto before = server.request_count();
    // A blank key is refused before anything is sent; the unchanged request count proves it.
    EXPECT_EQ(message_of([] { validate_agnes_api_key(" \n"); }), "请输入 Agnes API Key。");
    EXPECT_EQ(server.request_count(), before);

    {
        std::lock_guard lock(reply_mutex);
        // The last case left a 302 in place. With a good reply restored, the refusal that follows
        // can only come from the missing login.
        current = ScriptedResponse::json(200, "{}");
    }
    EXPECT_EQ(message_of([] { save_agnes_api_key("k"); }), "请先登录 Pavo，再使用 Agnes 模型。");
    // The login is checked before the key is tried, so the server hears nothing, and nothing is
    // stored either.
    EXPECT_EQ(server.request_count(), before);
    EXPECT_FALSE(has_agnes_api_key());
    account.sign_in();
    // Once signed in, the next gate shows: no key has been stored yet.
    EXPECT_EQ(message_of([] { agnes_credentials("agnes-3.0-flash"); }), "尚未配置 Agnes API Key。");
    save_agnes_api_key("  agnes-key \n");
    EXPECT_TRUE(has_agnes_api_key());
    EXPECT_EQ(agnes_credentials(" agnes-image-2.5-flash "),
              (ModelCredentials{
                  .api_key = "agnes-key", .base_url = server.base_url() + "/v1", .model = "agnes-image-2.5-flash"}));
    // The general route hands this model over to the Agnes one and so uses the stored key, not the
    // account's credentials.
    EXPECT_EQ(direct_model_credentials("agnes-3.0-flash").api_key, "agnes-key");
    EXPECT_THROW(save_agnes_api_key("   ", false), pavo_base::ArgumentError); // the store refuses
    // The refused save left the earlier key in place.
    EXPECT_EQ(get_agnes_api_key(), "agnes-key");

    account.auth = Dict();
    // With false the stored key can be read while signed out; agnes_credentials keeps to the login
    // all the same.
    EXPECT_EQ(get_agnes_api_key(false), "agnes-key");
    EXPECT_EQ(message_of([] { agnes_credentials("x"); }), "请先登录 Pavo，再使用 Agnes 模型。");
    // Put into the store directly, a blank secret counts as present for has_agnes_api_key, but
    // reading it finds no usable key. A true from the first is therefore no promise that the
    // second succeeds.
    pavo_security::save_secret(AGNES_API_KEY_REFERENCE, "   ");
    EXPECT_TRUE(has_agnes_api_key());
    EXPECT_EQ(message_of([] { get_agnes_api_key(false); }), "尚未配置 Agnes API Key。");
}
