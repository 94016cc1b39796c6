// Loopback stand-ins for GitHub, its Copilot API, the OpenAI authorization
// server and the ChatGPT backend, and the environment that points the program
// at them. Tokens they issue are unsigned three-part tokens carrying the
// claims a test asks for.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace sign_in_fakes {

// Encodes with the URL alphabet and no "=" padding, turning three bytes into four characters. "{}"
// is the bytes 7B 7D, so v is 0x7B7D00 and the six-bit groups 30, 55 and 52 give "e30". Empty
// input gives an empty string.
inline std::string base64url(const std::string& in) {
    static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap to a huge number
    // for input shorter than two bytes. The loop leaves zero, one or two bytes over.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter for bytes of 0x80 and up. Where char is signed they would widen to
        // negative numbers and spoil the higher bits of v.
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One byte left over makes two characters and two bytes make three. Nothing left over adds
    // nothing.
    if (i + 1 == in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63]};
    } else if (i + 2 == in.size()) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63]};
    }
    return out;
}

// An unsigned token whose payload is `claims_json`.
inline std::string jwt(const std::string& claims_json) {
    // The last part is a fixed word, so the token suits a reader that takes the claims without
    // checking a signature. `claims_json` is encoded as given, which lets a test pass broken JSON
    // too.
    return base64url(R"({"alg":"none"})") + "." + base64url(claims_json) + ".sig";
}

// Wall-clock seconds since the epoch, the form in which `copilot_token` writes its expires_at.
inline long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One loopback server plays every outside service; the environment sends the
// program's requests there and keeps its files in a temporary home.
struct Services {
    // Members are destroyed in reverse order, so the server goes first, then the routes, then the
    // environment, and the home last. The constructor needs the home in place to work out
    // config_dir().
    testing_support::TempHome home;
    testing_support::ScopedEnv env;

    // Scripted answers by "METHOD path". Setting a route replaces its answers;
    // inside in_order() each one is queued after the earlier ones instead. The
    // last answer of a route stays for every later request.
    std::mutex routes_mutex;
    // The key has one space between method and path, as in "GET /github-api/user". The front of
    // the queue is the answer for the next request.
    std::map<std::string, std::deque<testing_support::RequestHandler>> routes;
    // Used only by the thread that scripts the routes. The server's handler never reads it, so it
    // is not under the mutex.
    bool appending = false;
    // After the routes, so it stops before they go: its threads read them.
    testing_support::HttpServer server;

    // Calls to route() made by `f` add to the queues without clearing them, so answers set before
    // in_order() stay at the front. With device_poll(403) and then approve() inside on a fresh
    // route, the first poll gets 403 and all later ones get the approval.
    template <class F>
    void in_order(F f) {
        appending = true;
        f();
        appending = false;
    }
    // May be called while the server is running: the lock keeps the change apart from a lookup on
    // a server thread.
    void route(const std::string& method, const std::string& path, testing_support::RequestHandler h) {
        std::lock_guard lock(routes_mutex);
        auto& q = routes[method + " " + path];
        if (!appending) q.clear();
        q.push_back(std::move(h));
    }
    // The response is captured by value, so it outlives the caller's argument, and each request
    // gets its own copy.
    void route(const std::string& method, const std::string& path, testing_support::ScriptedResponse r) {
        route(method, path, [r](const testing_support::RecordedRequest&) { return r; });
    }

    Services() {
        // This handler looks the route up at request time, so a test can script or change routes
        // after the server has started.
        server.enqueue([this](const testing_support::RecordedRequest& request) {
            testing_support::RequestHandler h;
            {
                // The lock covers the lookup only. The chosen handler runs after it is released,
                // so a slow handler holds up no other lookup and a handler may itself call route()
                // without a deadlock.
                std::lock_guard lock(routes_mutex);
                auto it = routes.find(request.method + " " + request.path());
                if (it == routes.end() || it->second.empty())
                    return testing_support::ScriptedResponse::json(404, R"({"error":"not scripted"})");
                // Copied before the pop, which would destroy the original. With answers A and B
                // queued, three requests get A, B and B, since a queue of one is not popped.
                h = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
            return h(request);
        });
        // The configuration folder is moved along with the addresses, so stores are read and
        // written under the temporary home.
        env.set("BRINDLE_CONFIG_DIR", config_dir().string());
        env.set("BRINDLE_GITHUB_API_URL", server.url("/github-api"));
        env.set("BRINDLE_COPILOT_API_URL", server.url("/copilot-api"));
        env.set("BRINDLE_OPENAI_AUTH_URL", server.url("/auth"));
        env.set("BRINDLE_CHATGPT_URL", server.url("/chatgpt"));
        // Values from the developer's own shell must not leak in. A proxy setting could send the
        // loopback requests elsewhere, and the other variables could change what the program asks
        // for.
        for (const char* v : {"BRINDLE_GITHUB_URL", "BRINDLE_CODEX_OAUTH_CLIENT_ID", "BRINDLE_OPENAI_AUTH_CLAIM",
                              "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            env.set(v, std::nullopt);
    }
    std::filesystem::path config_dir() const { return home.home() / ".brindle"; }
    std::filesystem::path copilot_store() const { return config_dir() / "copilot_auth.json"; }
    std::filesystem::path codex_store() const { return config_dir() / "codex_oauth_auth.json"; }

    // Compares the path alone, so requests of different methods to one path are counted together.
    // Each comparison adds 0 or 1.
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path() == path;
        return n;
    }

    // ---- GitHub and Copilot ----
    void github_user(int status, const std::string& body = R"({"login":"octo","id":42,"avatar_url":null})") {
        route("GET", "/github-api/user", testing_support::ScriptedResponse::json(status, body));
    }
    // The expiry is worked out when the request arrives, not when the route is set, so a late
    // request still gets the full lifetime. A negative `expires_in_seconds` gives a token that has
    // already expired.
    void copilot_token(long long expires_in_seconds, const std::string& token = "cop-token") {
        route("GET", "/github-api/copilot_internal/v2/token",
              [token, expires_in_seconds](const testing_support::RecordedRequest&) {
                  return testing_support::ScriptedResponse::json(
                      200, R"({"token":")" + token + R"(","expires_at":)" +
                               std::to_string(now_seconds() + expires_in_seconds) + R"(,"refresh_in":1500})");
              });
    }
    // Shares its route with `copilot_token`, so outside in_order() the later of the two calls
    // wins.
    void copilot_token_status(int status, const std::string& body) {
        route("GET", "/github-api/copilot_internal/v2/token", testing_support::ScriptedResponse::text(status, body));
    }
    // `endpoints` is pasted in after the quota object, so it must be empty or begin with a comma.
    // The premium numbers agree with each other: 120 of 300 remaining is 40 percent.
    static std::string usage_json(const std::string& endpoints) {
        return R"({"copilot_plan":"individual","quota_reset_date":"2026-01-01","quota_snapshots":{)"
               R"("chat":{"entitlement":0,"remaining":0,"percent_remaining":100.0,"unlimited":true},)"
               R"("completions":{"entitlement":0,"remaining":0,"percent_remaining":100.0,"unlimited":true},)"
               R"("premium_interactions":{"entitlement":300,"remaining":120,"percent_remaining":40.0,"unlimited":false}})" +
               endpoints + "}";
    }
    void copilot_user(int status, const std::string& body) {
        route("GET", "/github-api/copilot_internal/user", testing_support::ScriptedResponse::json(status, body));
    }
    // The Copilot user reply names `api` as the account's API address.
    void copilot_user_with_endpoint(const std::string& api) {
        copilot_user(200, usage_json(R"(,"endpoints":{"api":")" + api + R"(","telemetry":"t"})"));
    }
    // `data` is pasted in as raw JSON and has to be a complete value. Another `base_path` serves
    // the list under an address of the test's choosing, such as one named through
    // `copilot_user_with_endpoint`.
    void copilot_models(const std::string& data, const std::string& base_path = "/copilot-api") {
        route("GET", base_path + "/models", testing_support::ScriptedResponse::json(200, R"({"data":)" + data + "}"));
    }
    void write_copilot_accounts(const std::string& store) { testing_support::write_file(copilot_store(), store); }
    // A current-form store with one public-host account.
    void one_copilot_account(const std::string& id = "42", const std::string& token = "gh-token") {
        // `id` becomes both the account's key and the default account, while the user's own id
        // stays 42. Passing another `id` therefore makes a store in which the two differ.
        write_copilot_accounts(
            R"({"version":3,"accounts":{")" + id + R"(":{"github_token":")" + token +
            R"(","user":{"login":"octo","id":42,"avatar_url":null},"authenticated_at":100}},"default_account_id":")" +
            id + R"("})");
    }

    // ---- OpenAI authorization server ----
    void user_code(const std::string& body) {
        route("POST", "/auth/api/accounts/deviceauth/usercode", testing_support::ScriptedResponse::json(200, body));
    }
    // A poll reply without a code by default. approve() scripts this same route, so a wait
    // followed by an approval has to be queued inside in_order().
    void device_poll(int status, const std::string& body = "{}") {
        route("POST", "/auth/api/accounts/deviceauth/token", testing_support::ScriptedResponse::json(status, body));
    }
    void approve() { device_poll(200, R"({"authorization_code":"auth-code","code_verifier":"verifier"})"); }
    void token_endpoint(int status, const std::string& body) {
        route("POST", "/auth/oauth/token", testing_support::ScriptedResponse::json(status, body));
    }
    // A token reply for account `account` with `email`, its access token valid `expires_in` seconds.
    static std::string token_reply(const std::string& account, const std::string& email, long long expires_in,
                                   const std::string& refresh = "refresh-1", const std::string& access = "access-1") {
        // The email is a top-level claim, while the account id sits one level down under the claim
        // named by the URL. Only the id token is built as a three-part token; the access and
        // refresh tokens are plain words.
        std::string id_token = jwt(R"({"email":")" + email +
                                   R"(","https://api.openai.com/auth":{"chatgpt_account_id":")" + account + R"("}})");
        return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","id_token":")" + id_token +
               R"(","expires_in":)" + std::to_string(expires_in) + "}";
    }
    // Writes the text as it is, so a test can also plant a malformed or outdated store.
    void write_codex_accounts(const std::string& store) { testing_support::write_file(codex_store(), store); }
};

} // namespace sign_in_fakes
