// `proxy serve` started the way the desktop program starts it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/http_server.h"
#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

// `curl` goes to the loopback address directly, the answer's body appended to `sink`.
void read_body_into(CURL* curl, std::string& sink) {
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, n);
            return n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
}

std::string status_body(const std::string& port) {
    std::string body;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + port + "/status";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
    read_body_into(curl, body);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return ok ? body : std::string();
}

// `proxy serve` taking `app` over on a loopback port, in the box's HOME.
testing_support::ChildOptions serve_options(const Sandbox& box, const char* app, const std::string& port) {
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN, "proxy", "serve", "--takeover", app, "--listen-address", "127.0.0.1", "--listen-port", port};
    o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    return o;
}

TEST(ProxyServe, RunsInTheForegroundWithCodexTakeoverAndStopsOnInterrupt) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0); // creates the database
    // Codex has been run once: its live files exist and come back unchanged.
    std::filesystem::create_directories(box.home() / ".codex");
    const std::string config = "model = \"gpt-5\"\n";
    testing_support::write_file(box.home() / ".codex/config.toml", config);
    testing_support::write_file(box.home() / ".codex/auth.json", "{\"OPENAI_API_KEY\": \"sk-test\"}\n");
    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildProcess child(serve_options(box, "codex", port));
    ASSERT_TRUE(child.wait_for_stdout("Listening on http://127.0.0.1:" + port, std::chrono::seconds(20)))
        << child.stdout_text() << child.stderr_text();
    EXPECT_TRUE(child.wait_for_stdout("Manual takeover enabled for: codex", std::chrono::seconds(5)));
    child.kill(SIGINT);
    auto status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << child.stderr_text();
    EXPECT_NE(child.stdout_text().find("✓ Proxy stopped."), std::string::npos);
    EXPECT_EQ(testing_support::read_file(box.home() / ".codex/config.toml"), config);
}

// Ending the run by `kill` or by closing its terminal gives the apps their own
// files back as Ctrl-C does.
TEST(ProxyServe, StopsAndGivesClaudeItsSettingsBackOnTerminateAndHangUp) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        std::filesystem::create_directories(box.home() / ".claude");
        const std::string settings = "{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://own.example\"\n  }\n}\n";
        testing_support::write_file(box.home() / ".claude/settings.json", settings);
        const std::string port = std::to_string(cli_test::free_port());
        testing_support::ChildProcess child(serve_options(box, "claude", port));
        ASSERT_TRUE(child.wait_for_stdout("Manual takeover enabled for: claude", std::chrono::seconds(20)))
            << child.stdout_text() << child.stderr_text();
        const std::string taken = testing_support::read_file(box.home() / ".claude/settings.json");
        EXPECT_NE(taken.find("127.0.0.1:" + port), std::string::npos) << taken;
        child.kill(sig);
        auto status = child.wait(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code, 0) << child.stderr_text();
        EXPECT_NE(child.stdout_text().find("✓ Proxy stopped."), std::string::npos) << child.stdout_text();
        const std::string back = testing_support::read_file(box.home() / ".claude/settings.json");
        EXPECT_NE(back.find("https://own.example"), std::string::npos) << back;
        EXPECT_EQ(back.find("127.0.0.1:" + port), std::string::npos) << back;
    }
}

struct Reply {
    long status = 0; // 0 when none came back
    std::string body;
};

// A Messages request through the proxy.
Reply post_messages(const std::string& port, const std::string& body) {
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + port + "/v1/messages";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    read_body_into(curl, reply.body);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

long post_message(const std::string& port) {
    return post_messages(port, R"({"model":"m","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})").status;
}

// A Claude provider `id` of the box's database that points at `base`, made
// current through the command line; `tweak` adjusts it first.
void save_current_claude(const Sandbox& box, const char* id, const std::string& base,
                         const std::function<void(brindle::core::Provider&)>& tweak = {}) {
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        brindle::core::Provider p;
        p.id = id;
        p.name = id;
        p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + base +
                                                  R"(","ANTHROPIC_AUTH_TOKEN":"sk-loop"}})");
        if (tweak) tweak(p);
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "claude", p).has_value());
    }
    std::filesystem::create_directories(box.home() / ".claude");
    ASSERT_EQ(box.run({"provider", "switch", id}).status.code, 0);
}

// A port another program listens on is said in both languages.
TEST(ProxyServe, APortInUseIsSaidInBothLanguages) {
    testing_support::HttpServer other;
    Sandbox box;
    const std::string port = std::to_string(other.port());
    for (const char* language : {"en", "zh"}) {
        ASSERT_EQ(box.run({"settings", "language", language}).status.code, 0);
        auto r = box.run({"proxy", "serve", "--listen-address", "127.0.0.1", "--listen-port", port});
        EXPECT_EQ(r.status.code, 1) << language;
        EXPECT_EQ(r.err, language == std::string("en")
                             ? "Error: bind proxy listener failed: Address already in use\n"
                             : "Error: 代理监听失败: Address already in use (bind proxy listener failed: Address "
                               "already in use)\n")
            << language;
    }
}

// Gemini reports a failure met while answering (quota, overload) as an error
// object inside its stream. Read as the Gemini stream's other chunks are, it
// would end the answer normally with nothing in it ("end_turn" after the
// partial text); the client is told the failure instead, by an "error" event,
// and the answer is not closed as a finished one.
TEST(ProxyServe, AnErrorInsideAGeminiStreamReachesTheClientAsAnErrorEvent) {
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1beta/models/gemini-2.5-pro:streamGenerateContent",
                testing_support::ScriptedResponse::sse(
                    {{R"(data: {"candidates":[{"content":{"role":"model","parts":[{"text":"partial"}]}}]})"
                      "\n\n"},
                     {R"(data: {"error":{"code":429,"message":"Quota exceeded for this project.","status":)"
                      R"("RESOURCE_EXHAUSTED"}})"
                      "\n\n"}}));
    Sandbox box;
    save_current_claude(box, "gem", upstream.base_url(), [](brindle::core::Provider& p) {
        p.meta = brindle::core::ProviderMeta{};
        p.meta->api_format = "gemini_native";
    });
    cli_test::ServeChild serve(box);
    ASSERT_TRUE(serve.ready) << serve.output();

    const std::string body = post_messages(serve.port, R"({"model":"gemini-2.5-pro","max_tokens":8,"stream":true,)"
                                                       R"("messages":[{"role":"user","content":"hi"}]})")
                                 .body;
    ASSERT_TRUE(upstream.wait_for_requests(1)) << serve.output();
    EXPECT_NE(body.find(R"("text":"partial")"), std::string::npos) << body;
    EXPECT_NE(
        body.find(
            "event: error\ndata: "
            R"({"type":"error","error":{"type":"RESOURCE_EXHAUSTED","message":"Quota exceeded for this project."}})"),
        std::string::npos)
        << body;
    EXPECT_EQ(body.find("end_turn"), std::string::npos) << body;
    EXPECT_EQ(body.find("message_stop"), std::string::npos) << body;
    serve.child.kill(SIGINT);
    EXPECT_TRUE(serve.child.wait(std::chrono::seconds(20)).has_value());
}

// A run whose output is no longer read (the `| tee` it wrote to has ended)
// keeps answering, and Ctrl-C still gives Claude its own settings back.
TEST(ProxyServe, KeepsServingWhenItsOutputIsNoLongerRead) {
    testing_support::HttpServer upstream;
    upstream.enqueue(testing_support::ScriptedResponse::json(
        200, R"({"id":"m1","type":"message","role":"assistant","model":"m","content":[{"type":"text","text":"hi"}],)"
             R"("stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})"));
    Sandbox box;
    save_current_claude(box, "loop", upstream.base_url());
    const auto settings = box.home() / ".claude/settings.json";

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0); // the run must not hold the reading end itself
    const std::string port = std::to_string(cli_test::free_port());
    auto o = serve_options(box, "claude", port);
    o.argv.insert(o.argv.begin() + 1, "--verbose");
    o.pass_fds = {{out[1], 1}, {out[1], 2}};
    testing_support::ChildProcess child(std::move(o));
    ::close(out[1]);
    bool taken = false;
    for (int i = 0; i < 2000 && !taken && child.running(); ++i) {
        taken = testing_support::read_file(settings).find("PROXY_MANAGED") != std::string::npos &&
                !status_body(port).empty();
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(taken) << testing_support::read_file(settings);
    ::close(out[0]); // from here on nobody reads what the run writes

    EXPECT_EQ(post_message(port), 200);
    EXPECT_EQ(post_message(port), 200);
    EXPECT_TRUE(child.running());
    child.kill(SIGINT);
    auto status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->code, 0);
    const std::string back = testing_support::read_file(settings);
    EXPECT_NE(back.find("sk-loop"), std::string::npos) << back;
    EXPECT_EQ(back.find("PROXY_MANAGED"), std::string::npos) << back;
}

// The program that started the run learns from /status that the run is its own
// (the session token) only once the run has taken Codex over: writing its own
// Codex settings after that can no longer be overwritten by the takeover.
TEST(ProxyServe, AnswersItsSessionTokenOnlyOnceTheTakeoverIsWritten) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    std::filesystem::create_directories(box.home() / ".codex");
    testing_support::write_file(box.home() / ".codex/config.toml", "model = \"gpt-5\"\n");
    testing_support::write_file(box.home() / ".codex/auth.json", "{\"OPENAI_API_KEY\": \"sk-test\"}\n");
    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN,        "proxy",     "serve",         "--takeover", "codex",
              "--listen-address", "127.0.0.1", "--listen-port", port};
    o.env = {{"HOME", box.home().string()},
             {"BRINDLE_CONFIG_DIR", box.config().string()},
             {"NO_COLOR", "1"},
             {"BRINDLE_PROXY_SESSION_TOKEN", "run-token-1"}};
    testing_support::ChildProcess child(std::move(o));
    bool seen_token = false;
    for (int i = 0; i < 4000 && !seen_token && child.running(); ++i) {
        if (status_body(port).find("run-token-1") != std::string::npos) {
            seen_token = true;
            const std::string live = testing_support::read_file(box.home() / ".codex/config.toml");
            EXPECT_NE(live.find("127.0.0.1:" + port), std::string::npos) << live;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(seen_token) << child.stdout_text() << child.stderr_text();
    child.kill(SIGINT);
    auto status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << child.stderr_text();
}

// A provider chosen while the proxy holds Claude's settings is the one Claude
// keeps when the proxy lets go of them.
TEST(ProxyServe, ReleaseAfterASwitchGivesClaudeTheProviderSwitchedTo) {
    namespace dao = brindle::database::dao;
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        int sort = 0;
        for (const char* id : {"first", "second"}) {
            brindle::core::Provider p;
            p.id = id;
            p.name = std::string("Provider ") + id;
            // The second one is stored in the older form with the small-fast model key.
            const std::string models = std::string(id) == "second" ? R"(,"ANTHROPIC_SMALL_FAST_MODEL":"fast-m")" : "";
            p.settings_config =
                *brindle::json::parse(std::string(R"({"env":{"ANTHROPIC_BASE_URL":"https://)") + id +
                                      R"(.example","ANTHROPIC_AUTH_TOKEN":"sk-)" + id + R"(")" + models + "}}");
            p.sort_index = static_cast<std::size_t>(sort += 10);
            ASSERT_TRUE(dao::providers::save_provider(**db, "claude", p).has_value());
        }
    }
    std::filesystem::create_directories(box.home() / ".claude"); // Claude has been run once
    ASSERT_EQ(box.run({"provider", "switch", "first"}).status.code, 0);
    const auto settings = box.home() / ".claude/settings.json";
    ASSERT_NE(testing_support::read_file(settings).find("sk-first"), std::string::npos);

    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildProcess child(serve_options(box, "claude", port));
    ASSERT_TRUE(child.wait_for_stdout("Manual takeover enabled for: claude", std::chrono::seconds(20)))
        << child.stdout_text() << child.stderr_text();
    EXPECT_NE(testing_support::read_file(settings).find("PROXY_MANAGED"), std::string::npos);

    auto switched = box.run({"provider", "switch", "second"});
    EXPECT_EQ(switched.status.code, 0) << switched.err;
    EXPECT_NE(switched.out.find("Switched to provider 'second'"), std::string::npos) << switched.out;
    // Still held by the proxy while it runs.
    EXPECT_NE(testing_support::read_file(settings).find("PROXY_MANAGED"), std::string::npos);

    child.kill(SIGINT);
    auto status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << child.stderr_text();
    const std::string released = testing_support::read_file(settings);
    EXPECT_NE(released.find("https://second.example"), std::string::npos) << released;
    EXPECT_NE(released.find("sk-second"), std::string::npos) << released;
    EXPECT_EQ(released.find("first"), std::string::npos) << released;
    EXPECT_EQ(released.find("PROXY_MANAGED"), std::string::npos) << released;
    // Released in the form a plain switch writes: the three default-model keys.
    for (const char* key :
         {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL"})
        EXPECT_NE(released.find(std::string("\"") + key + "\": \"fast-m\""), std::string::npos) << key << released;
    EXPECT_EQ(released.find("ANTHROPIC_SMALL_FAST_MODEL"), std::string::npos) << released;
    EXPECT_NE(box.run({"provider", "current"}).out.find("second"), std::string::npos);
}

} // namespace
