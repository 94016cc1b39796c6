#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "proxy/server/server.h"
#include "proxy/request/sign_in_hooks.h"
#include "services/codex_oauth/manager.h"
#include "services/copilot_auth/manager.h"
#include "services/sign_in_proxy/proxy_hooks.h"
#include "device_settings/settings.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

namespace hooks = brindle::proxy::request::sign_in_hooks;
using testing_support::ScriptedResponse;

// A home whose stores hold one Copilot and one ChatGPT account, with their
// tokens already fetched once from a loopback stand-in (so they are cached).
struct SignedIn {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer services;
    brindle::database::DatabasePtr db;
    std::unique_ptr<brindle::proxy::server::ProxyServer> proxy;
    int port = 0;

    SignedIn() {
        const auto config = home.home() / ".brindle";
        env.set("BRINDLE_CONFIG_DIR", config.string());
        env.set("BRINDLE_GITHUB_API_URL", services.url("/github-api"));
        env.set("BRINDLE_OPENAI_AUTH_URL", services.url("/auth"));
        env.set("BRINDLE_CHATGPT_URL", services.url("/chatgpt"));
        const long long later =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            86400;
        services.on("GET", "/github-api/copilot_internal/v2/token",
                    ScriptedResponse::json(200, R"({"token":"cop","expires_at":)" + std::to_string(later) + "}"));
        services.on(
            "GET", "/github-api/copilot_internal/user",
            ScriptedResponse::json(
                200,
                R"({"copilot_plan":"p","quota_reset_date":"d","endpoints":{"api":")" + services.url("/copilot") +
                    R"("},"quota_snapshots":{"chat":{"entitlement":0,"remaining":0,"percent_remaining":0,"unlimited":true},)"
                    R"("completions":{"entitlement":0,"remaining":0,"percent_remaining":0,"unlimited":true},)"
                    R"("premium_interactions":{"entitlement":0,"remaining":0,"percent_remaining":0,"unlimited":true}}})"));
        services.on("GET", "/copilot/models",
                    ScriptedResponse::json(
                        200, R"({"data":[{"id":"gpt-5","name":"g","vendor":"OpenAI","model_picker_enabled":true}]})"));
        services.on("POST", "/auth/oauth/token",
                    ScriptedResponse::json(200, R"({"access_token":"at","expires_in":86400})"));
        const std::string responses =
            "event: response.completed\ndata: "
            R"({"type":"response.completed","response":{"id":"r","status":"completed","model":"gpt-5","output":[{"type":"message","id":"m","role":"assistant","content":[{"type":"output_text","text":"hi"}]}],"usage":{"input_tokens":1,"output_tokens":1}}})"
            "\n\n";
        services.on("POST", "/chatgpt/backend-api/codex/responses", ScriptedResponse::sse({{responses}}));
        services.on("POST", "/plain/v1/responses", ScriptedResponse::sse({{responses}}));
        testing_support::write_file(
            config / "copilot_auth.json",
            R"({"version":3,"accounts":{"42":{"github_token":"gh","user":{"login":"o","id":42},"authenticated_at":1}}})");
        testing_support::write_file(
            config / "codex_oauth_auth.json",
            R"({"version":1,"accounts":{"a":{"account_id":"a","refresh_token":"rt","authenticated_at":1}}})");
        // Warm the caches once.
        acquire_copilot();
        acquire_chatgpt();

        brindle::device_settings::reset_for_tests();
        db = *brindle::database::Database::init_at(home.home() / "brindle.db");
        brindle::core::Provider gpt;
        gpt.id = "gpt";
        gpt.name = "ChatGPT account";
        gpt.settings_config = *brindle::json::parse(R"({"env":{}})");
        gpt.meta.emplace();
        gpt.meta->provider_type = "codex_oauth";
        (void)brindle::database::dao::providers::save_provider(*db, "claude", gpt);
        brindle::core::Provider plain;
        plain.id = "plain";
        plain.name = "Plain key";
        plain.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + services.url("/plain") +
                                                      R"(","ANTHROPIC_AUTH_TOKEN":"sk-plain"}})");
        plain.meta.emplace();
        plain.meta->api_format = "openai_responses";
        (void)brindle::database::dao::providers::save_provider(*db, "claude", plain);
        brindle::proxy::server::ProxyConfig cfg;
        cfg.listen_port = 0;
        proxy = std::make_unique<brindle::proxy::server::ProxyServer>(cfg, db, managers());
        port = proxy->start()->port;
    }

    // The sign-in managers as the program gives them to its proxy, and the
    // owner of their work, held for the whole run.
    static const brindle::proxy::server::ProxyServerOptions& managers() {
        static std::shared_ptr<brindle::services::sign_in_proxy::SignInFlights> sign_ins;
        static const brindle::proxy::server::ProxyServerOptions options = [] {
            brindle::proxy::server::ProxyServerOptions o;
            sign_ins = brindle::services::sign_in_proxy::add_sign_in_managers(o);
            return o;
        }();
        return options;
    }
    static void acquire_copilot() {
        const auto& h = managers().copilot;
        h->acquire(std::nullopt, [](hooks::CopilotSession s) { benchmark::DoNotOptimize(s.token); });
    }
    static void acquire_chatgpt() {
        const auto& h = managers().chatgpt;
        h->acquire(std::nullopt, [](hooks::ChatGptSession s) { benchmark::DoNotOptimize(s.token); });
    }

    // One non-streamed Claude request on a fresh connection; the status code.
    int post() const {
        const std::string body = R"({"model":"gpt-5","max_tokens":16,"messages":[{"role":"user","content":"hello"}]})";
        const std::string request = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return 0;
        }
        (void)::write(fd, request.data(), request.size());
        std::string answer;
        char buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
    }
};

SignedIn& signed_in() {
    static auto* s = new SignedIn;
    return *s;
}

void BM_CachedCopilotSessionHook(benchmark::State& state) {
    signed_in();
    for (auto _ : state) SignedIn::acquire_copilot();
}
BENCHMARK(BM_CachedCopilotSessionHook);

void BM_CachedChatGptSessionHook(benchmark::State& state) {
    signed_in();
    for (auto _ : state) SignedIn::acquire_chatgpt();
}
BENCHMARK(BM_CachedChatGptSessionHook);

void proxied(benchmark::State& state, const char* provider) {
    auto& s = signed_in();
    (void)brindle::database::dao::providers::set_current_provider(*s.db, "claude", provider);
    for (int i = 0; i < 20; ++i) s.post(); // settle the settings refresh and connections
    for (auto _ : state)
        if (s.post() != 200) state.SkipWithError("request failed");
}
void BM_ProxiedRequestPlainKey(benchmark::State& state) {
    proxied(state, "plain");
}
void BM_ProxiedRequestCachedChatGptToken(benchmark::State& state) {
    proxied(state, "gpt");
}
BENCHMARK(BM_ProxiedRequestPlainKey)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProxiedRequestCachedChatGptToken)->Unit(benchmark::kMicrosecond)->UseRealTime();

// `brindle auth status` with 20 signed-in accounts, launch to exit, beside
// `brindle --version` (launch alone).
struct TwentyAccounts {
    testing_support::TempDir dir;
    TwentyAccounts() {
        std::string accounts;
        for (int i = 0; i < 20; ++i) {
            if (i) accounts += ",";
            const std::string id = "acct-" + std::to_string(i);
            accounts += "\"" + id + R"(":{"account_id":")" + id + R"(","email":"u)" + std::to_string(i) +
                        R"(@example.com","refresh_token":"rt","authenticated_at":)" + std::to_string(1000 + i) + "}";
        }
        testing_support::write_file(dir.path() / ".brindle" / "codex_oauth_auth.json",
                                    R"({"version":1,"accounts":{)" + accounts + "}}");
    }
    testing_support::ProcessResult run(std::vector<std::string> args) const {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", dir.path().string()},
                 {"BRINDLE_CONFIG_DIR", (dir.path() / ".brindle").string()},
                 {"NO_COLOR", "1"}};
        return testing_support::run_process(std::move(o));
    }
};

const TwentyAccounts& twenty() {
    static auto* t = new TwentyAccounts;
    return *t;
}

void BM_VersionLaunchBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(twenty().run({"--version"}).status.code);
}
BENCHMARK(BM_VersionLaunchBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuthStatusTwentyAccounts(benchmark::State& state) {
    for (auto _ : state) {
        auto r = twenty().run({"auth", "status"});
        if (r.status.code != 0) state.SkipWithError("auth status failed");
    }
}
BENCHMARK(BM_AuthStatusTwentyAccounts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
