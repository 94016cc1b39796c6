#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "json/reader.h"
#include "language/language.h"
#include "json/record.h"
#include "proxy/server/server.h"
#include "proxy_service/codex_takeover.h"
#include "proxy_service/failover_live.h"
#include "proxy_service/hot_switch.h"
#include "proxy_service/live_backup.h"
#include "proxy_service/restore_guard.h"
#include "proxy_service/runtime_sessions.h"
#include "proxy_service/serve.h"
#include "proxy_service/service.h"
#include "proxy_service/state_lock.h"
#include "proxy_service/takeover.h"
#include "device_settings/settings.h"
#include "services/provider/live_merge.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

using namespace brindle::proxy_service;
using brindle::core::AppType;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace dao = brindle::database::dao;

namespace {

const char* kConfigToml = "# my codex settings\nmodel_provider = \"custom\"\nmodel = "
                          "\"gpt-x\"\n\n[model_providers.custom]\nname = \"custom\"\n"
                          "base_url = \"https://api.example.com/v1\"   # remote\nwire_api = \"responses\"\n";
const char* kAuthJson = "{\n    \"OPENAI_API_KEY\": \"sk-real\"\n}";
// Not in the writer's own layout (four-space indent, keys unsorted), so a
// rewrite through the JSON writer would show.
const char* kClaudeSettings =
    "{\n    \"env\": {\"ANTHROPIC_BASE_URL\": \"https://api.example.com\", \"ANTHROPIC_AUTH_TOKEN\": \"sk-claude\",\n"
    "      \"ANTHROPIC_MODEL\": \"vendor-large [1m]\", \"OTHER\": \"x\"},\n    \"permissions\": {\"allow\": []}\n}\n";
// Unsorted, with a comment: the .env writer sorts and drops comments.
const char* kGeminiEnv =
    "# mine\nGOOGLE_GEMINI_BASE_URL=https://gemini.example.com\nGEMINI_API_KEY=g-real\nGEMINI_MODEL=gm\n";

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_dir = home.home() / ".brindle";
        env.set("BRINDLE_CONFIG_DIR", config_dir.string());
        for (const char* v :
             {"BRINDLE_PROXY_SESSION_TOKEN", "BRINDLE_PROXY_RUNTIME_KIND", "CODEX_HOME", "CLAUDE_CONFIG_DIR"})
            env.set(v, std::nullopt);
        brindle::device_settings::reset_for_tests();
        fs::create_directories(codex_dir());
        fs::create_directories(claude_dir());
        fs::create_directories(gemini_dir());
        testing_support::write_file(codex_dir() / "config.toml", kConfigToml);
        testing_support::write_file(codex_dir() / "auth.json", kAuthJson);
        testing_support::write_file(claude_dir() / "settings.json", kClaudeSettings);
        testing_support::write_file(gemini_dir() / ".env", kGeminiEnv);
        auto d = brindle::database::Database::init();
        ASSERT_TRUE(d) << brindle::error::error_text(d.error());
        db = *d;
    }
    void TearDown() override {
        FailoverLiveSync::instance().detach();
        brindle::device_settings::reset_for_tests();
    }
    fs::path codex_dir() const { return home.home() / ".codex"; }
    fs::path claude_dir() const { return home.home() / ".claude"; }
    fs::path gemini_dir() const { return home.home() / ".gemini"; }
    std::string config() const { return testing_support::read_file(codex_dir() / "config.toml"); }
    std::string auth() const { return testing_support::read_file(codex_dir() / "auth.json"); }
    std::string claude() const { return testing_support::read_file(claude_dir() / "settings.json"); }
    std::string gemini() const { return testing_support::read_file(gemini_dir() / ".env"); }
    void expect_original_files() const {
        EXPECT_EQ(config(), kConfigToml);
        EXPECT_EQ(auth(), kAuthJson);
        EXPECT_EQ(claude(), kClaudeSettings);
        EXPECT_EQ(gemini(), kGeminiEnv);
        EXPECT_FALSE(fs::exists(codex_dir() / "brindle-model-catalog.json"));
    }
    brindle::json::Value claude_env() const {
        auto v = brindle::json::parse(claude());
        return v && v->find("env") ? *v->find("env") : brindle::json::Value();
    }
    std::string claude_env_text(std::string_view key) const {
        auto e = claude_env();
        const auto* v = e.find(key);
        return v && v->is_string() ? v->as_string() : std::string("<none>");
    }
    void add_provider(AppType app, const std::string& id, const std::string& settings_json) {
        brindle::core::Provider p;
        p.id = id;
        p.name = id + " name";
        p.settings_config = *brindle::json::parse(settings_json);
        ASSERT_TRUE(dao::providers::save_provider(*db, brindle::core::app_id(app), p));
    }
    // Gemini providers "a" (current) and "b", told apart by their model.
    void add_gemini_providers_a_and_b() {
        add_provider(AppType::Gemini, "a", R"({"env":{"GEMINI_API_KEY":"ka","GEMINI_MODEL":"ma"}})");
        add_provider(AppType::Gemini, "b", R"({"env":{"GEMINI_API_KEY":"kb","GEMINI_MODEL":"mb"}})");
        ASSERT_TRUE(dao::providers::set_current_provider(*db, "gemini", "a"));
    }
    int free_port() {
        brindle::proxy::server::ProxyConfig cfg;
        cfg.listen_port = 0;
        brindle::proxy::server::ProxyServer probe(cfg, db);
        int port = probe.start()->port;
        EXPECT_TRUE(probe.stop());
        return port;
    }

    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    fs::path config_dir;
    brindle::database::DatabasePtr db;
};

} // namespace

TEST_F(ServiceTest, RuntimeSessionsRoundTripAndUnreadableRecordsAreCleaned) {
    env.set("BRINDLE_PROXY_SESSION_TOKEN", " tok ");
    env.set("BRINDLE_PROXY_RUNTIME_KIND", "Managed_external");
    ASSERT_TRUE(record_runtime_session(*db, ServerStartRecord{"127.0.0.1", 1234, "2026-01-01T00:00:00+00:00"}));
    auto sessions = load_runtime_sessions(*db, true);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].session_token, " tok ");
    EXPECT_EQ(sessions[0].kind, brindle::core::ProxyRuntimeKind::Foreground);
    EXPECT_EQ(sessions[0].pid, static_cast<unsigned>(::getpid()));
    // A single record serves every app.
    EXPECT_EQ(runtime_session_for_app(*db, AppType::Gemini)->port, 1234);

    ASSERT_TRUE(dao::settings::set_setting(*db, kRuntimeSessionKey,
                                           R"({"pid":1,"address":"a","port":1,"started_at":"x","kind":"other"})"));
    EXPECT_TRUE(load_runtime_sessions(*db, true).empty());
    EXPECT_FALSE(read_runtime_session_setting(*db).has_value());
}

TEST_F(ServiceTest, LivenessIsARealCheckNotThePidOfTheAsker) {
    env.set("BRINDLE_PROXY_SESSION_TOKEN", "tok-1");
    brindle::proxy::server::ProxyConfig cfg;
    cfg.listen_port = 0;
    brindle::proxy::server::ProxyServer server(cfg, db);
    auto info = server.start();
    ASSERT_TRUE(info);
    brindle::core::PersistedProxyRuntimeSession live{
        static_cast<unsigned>(::getpid()),           "127.0.0.1", info->port,  info->started_at,
        brindle::core::ProxyRuntimeKind::Foreground, "tok-1",     std::nullopt};
    EXPECT_TRUE(runtime_session_alive(live));
    auto wrong_token = live;
    wrong_token.session_token = "other";
    EXPECT_FALSE(runtime_session_alive(wrong_token));
    ASSERT_TRUE(server.stop());
    EXPECT_FALSE(runtime_session_alive(live));
}

TEST_F(ServiceTest, EachAppIsTakenOverAndGivenBackByteForByte) {
    ProxyService service(db);
    const ProxyEndpoint endpoint = proxy_endpoint("0.0.0.0", 4321);
    for (AppType app : kTakeoverApps) {
        SCOPED_TRACE(std::string(brindle::core::app_id(app)));
        ASSERT_TRUE(takeover_app(service, app, endpoint));
        EXPECT_TRUE(live_config_taken_over(app));
        EXPECT_TRUE(dao::proxy::get_proxy_flags(*db, brindle::core::app_id(app)).first);
        // A second takeover keeps the first backup.
        ASSERT_TRUE(takeover_app(service, app, endpoint));
    }
    EXPECT_NE(config().find("base_url = \"http://127.0.0.1:4321/v1\""), std::string::npos) << config();
    EXPECT_NE(config().find("# my codex settings"), std::string::npos);
    EXPECT_NE(auth().find("PROXY_MANAGED"), std::string::npos);
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), "http://127.0.0.1:4321");
    EXPECT_EQ(claude_env_text("ANTHROPIC_AUTH_TOKEN"), "PROXY_MANAGED");
    EXPECT_EQ(claude_env_text("ANTHROPIC_DEFAULT_SONNET_MODEL"), "claude-sonnet-4-6[1M]");
    EXPECT_EQ(claude_env_text("ANTHROPIC_DEFAULT_HAIKU_MODEL"), "claude-haiku-4-5");
    EXPECT_EQ(claude_env_text("ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"), "vendor-large");
    EXPECT_EQ(claude_env_text("ANTHROPIC_MODEL"), "<none>");
    EXPECT_EQ(claude_env_text("OTHER"), "x");
    // The user's comment and the order of the lines stay; the values change in place.
    EXPECT_EQ(gemini(),
              "# mine\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:4321\nGEMINI_API_KEY=PROXY_MANAGED\nGEMINI_MODEL=gm\n");

    ASSERT_TRUE(stop_and_restore_all(service));
    expect_original_files();
    for (AppType app : kTakeoverApps) {
        EXPECT_FALSE(live_config_taken_over(app));
        EXPECT_FALSE(dao::proxy::get_proxy_flags(*db, brindle::core::app_id(app)).first);
        EXPECT_FALSE(*dao::proxy::get_live_backup(*db, brindle::core::app_id(app)));
    }
}

// The live file's key fills a current provider that has none; a provider's own
// key is kept through the takeover and after the release.
TEST_F(ServiceTest, TakeoverFillsAMissingKeyAndKeepsAStoredOne) {
    add_provider(AppType::Claude, "c1", R"({"env":{"ANTHROPIC_API_KEY":"old","ANTHROPIC_AUTH_TOKEN":"old"}})");
    add_provider(AppType::Gemini, "g1", R"({"env":{}})");
    add_provider(AppType::Codex, "k1", R"({"auth":{"OPENAI_API_KEY":"k1-own"},"config":""})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "claude", "c1"));
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "gemini", "g1"));
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "codex", "k1"));
    ProxyService service(db);
    auto stored_keys = [&] {
        auto c1 = *dao::providers::get_provider_by_id(*db, "c1", "claude");
        auto g1 = *dao::providers::get_provider_by_id(*db, "g1", "gemini");
        auto k1 = *dao::providers::get_provider_by_id(*db, "k1", "codex");
        EXPECT_EQ(c1->settings_config.find("env")->find("ANTHROPIC_AUTH_TOKEN")->as_string(), "old");
        EXPECT_EQ(c1->settings_config.find("env")->find("ANTHROPIC_API_KEY")->as_string(), "old");
        EXPECT_EQ(g1->settings_config.find("env")->find("GEMINI_API_KEY")->as_string(), "g-real");
        EXPECT_EQ(k1->settings_config.find("auth")->find("OPENAI_API_KEY")->as_string(), "k1-own");
    };
    for (AppType app : {AppType::Claude, AppType::Gemini, AppType::Codex})
        ASSERT_TRUE(takeover_app(service, app, proxy_endpoint("127.0.0.1", 1)));
    stored_keys();
    ASSERT_TRUE(stop_and_restore_all(service));
    stored_keys();

    // A Gemini provider with a key of its own keeps it, though .env holds another.
    ASSERT_NE(testing_support::read_file(gemini_dir() / ".env").find("GEMINI_API_KEY=g-real"), std::string::npos);
    add_provider(AppType::Gemini, "g2", R"({"env":{"GEMINI_API_KEY":"g2-own"}})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "gemini", "g2"));
    auto g2_key = [&] {
        auto g2 = *dao::providers::get_provider_by_id(*db, "g2", "gemini");
        return g2->settings_config.find("env")->find("GEMINI_API_KEY")->as_string();
    };
    ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 1)));
    EXPECT_EQ(g2_key(), "g2-own");
    ASSERT_TRUE(stop_and_restore_all(service));
    EXPECT_EQ(g2_key(), "g2-own");
}

TEST_F(ServiceTest, ReleaseWithoutBackupRemovesOnlyThisProxysAddress) {
    testing_support::write_file(codex_dir() / "auth.json", R"({"OPENAI_API_KEY":"PROXY_MANAGED"})");
    testing_support::write_file(codex_dir() / "config.toml",
                                "model_provider = \"local\"\nbase_url = \"http://127.0.0.1:15721/v1\"\n\n"
                                "[model_providers.local]\nbase_url = \"http://localhost:11434/v1\"\n");
    testing_support::write_file(
        claude_dir() / "settings.json",
        R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:15721","ANTHROPIC_AUTH_TOKEN":"PROXY_MANAGED"}})");
    testing_support::write_file(gemini_dir() / ".env",
                                "GEMINI_API_KEY=PROXY_MANAGED\nGOOGLE_GEMINI_BASE_URL=http://localhost:8080\n");
    ProxyService service(db);
    ASSERT_TRUE(stop_and_restore_all(service));
    EXPECT_EQ(config().find("15721"), std::string::npos) << config();
    EXPECT_NE(config().find("http://localhost:11434/v1"), std::string::npos); // the user's own model server
    EXPECT_FALSE(fs::exists(codex_dir() / "auth.json"));                      // nothing but the placeholder was in it
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), "<none>");
    EXPECT_EQ(claude_env_text("ANTHROPIC_AUTH_TOKEN"), "<none>");
    EXPECT_EQ(gemini(), "GOOGLE_GEMINI_BASE_URL=http://localhost:8080\n");
}

TEST_F(ServiceTest, ChangedBackupIsWrittenThroughTheToolsWriter) {
    ProxyService service(db);
    ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 1)));
    // The provider service refreshed the backup while the proxy held the files:
    // the saved bytes no longer describe it.
    ASSERT_TRUE(save_live_backup_value(
        *db, AppType::Gemini, *brindle::json::parse(R"({"env":{"GEMINI_API_KEY":"new","GEMINI_MODEL":"gm2"}})")));
    ASSERT_TRUE(release_app_takeover(service, AppType::Gemini, false));
    EXPECT_EQ(gemini(), "# mine\nGEMINI_API_KEY=new\nGEMINI_MODEL=gm2\n");
}

TEST_F(ServiceTest, FailoverUpdateWritesTheCurrentProvidersSnapshotWhileTakenOver) {
    add_provider(AppType::Claude, "a",
                 R"({"env":{"ANTHROPIC_BASE_URL":"https://a.example","ANTHROPIC_AUTH_TOKEN":"ka"}})");
    add_provider(
        AppType::Claude, "b",
        R"({"env":{"ANTHROPIC_BASE_URL":"https://b.example","ANTHROPIC_AUTH_TOKEN":"kb","ANTHROPIC_MODEL":"b-model"}})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "claude", "a"));
    ProxyService service(db);
    ASSERT_TRUE(takeover_app(service, AppType::Claude, proxy_endpoint("127.0.0.1", 5555)));

    ASSERT_TRUE(dao::providers::set_current_provider(*db, "claude", "b"));
    ASSERT_TRUE(FailoverLiveSync::apply(*db, AppType::Claude));
    EXPECT_EQ(claude_env_text("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"), "b-model");
    EXPECT_EQ(claude_env_text("ANTHROPIC_AUTH_TOKEN"), "PROXY_MANAGED");
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), "http://127.0.0.1:15721"); // the endpoint of the app's port
    auto snapshot = dao::proxy::get_failover_live_snapshot(*db, "claude", "b");
    ASSERT_TRUE(snapshot && *snapshot);
    EXPECT_NE((*snapshot)->config_json.find("https://b.example"), std::string::npos);
    EXPECT_EQ((*snapshot)->config_json.find('\n'), std::string::npos);

    // Released: Claude keeps the provider failed over to with the user's own
    // settings; a late update writes nothing and the snapshots are gone.
    ASSERT_TRUE(release_app_takeover(service, AppType::Claude, false));
    ASSERT_TRUE(FailoverLiveSync::apply(*db, AppType::Claude));
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), "https://b.example");
    EXPECT_EQ(claude_env_text("ANTHROPIC_AUTH_TOKEN"), "kb");
    EXPECT_EQ(claude_env_text("ANTHROPIC_MODEL"), "b-model");
    EXPECT_EQ(claude_env_text("OTHER"), "x");
    EXPECT_NE(claude().find("permissions"), std::string::npos);
    EXPECT_FALSE(*dao::proxy::get_failover_live_snapshot(*db, "claude", "b"));
}

TEST_F(ServiceTest, HotSwitchMovesTheCurrentProviderAndTheTakenOverFiles) {
    add_gemini_providers_a_and_b();
    ProxyService service(db);
    ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 15721)));
    auto changed = hot_switch_provider(service, AppType::Gemini, "b");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(**dao::providers::get_current_provider(*db, "gemini"), "b");
    EXPECT_NE(gemini().find("GEMINI_MODEL=mb"), std::string::npos) << gemini();
    EXPECT_NE(gemini().find("GEMINI_API_KEY=PROXY_MANAGED"), std::string::npos);
    EXPECT_FALSE(*hot_switch_provider(service, AppType::Gemini, "b"));
    EXPECT_EQ(hot_switch_provider(service, AppType::OpenCode, "b").error(),
              "proxy takeover not supported for app: opencode");
}

TEST_F(ServiceTest, ServeRunRestoresEveryAppOnSigintAndReconciliationRepairsAKill) {
    const int port = free_port();
    auto run = [&](std::string token) {
        testing_support::ChildOptions o;
        o.argv = {SERVE_HELPER,        "--takeover", "claude",           "--takeover", "codex",
                  "--takeover",        "gemini",     "--listen-address", "127.0.0.1",  "--listen-port",
                  std::to_string(port)};
        o.env = {{"BRINDLE_PROXY_SESSION_TOKEN", token}};
        return std::make_unique<testing_support::ChildProcess>(o);
    };
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    auto child = run("tok-a");
    ASSERT_TRUE(child->wait_for_stdout("Press Ctrl-C", 20s)) << child->stderr_text();
    EXPECT_NE(config().find(origin + "/v1"), std::string::npos);
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), origin);
    EXPECT_NE(gemini().find("GOOGLE_GEMINI_BASE_URL=" + origin), std::string::npos);
    // Another process asking for the status with clean-up keeps the live run's record.
    auto status = recorded_proxy_status(*db, true);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->running);
    EXPECT_TRUE(read_runtime_session_setting(*db).has_value());
    // The start-up repair of another process leaves a live run's takeovers alone,
    // and a stop asked from there does not take its record away.
    ASSERT_TRUE(reconcile_takeovers(db));
    for (AppType app : kTakeoverApps) EXPECT_TRUE(live_config_taken_over(app));
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), origin);
    EXPECT_EQ(ProxyService(db).stop().error(), "proxy server is not running");
    EXPECT_TRUE(read_runtime_session_setting(*db).has_value());
    EXPECT_TRUE(dao::proxy::get_global_proxy_config(*db)->proxy_enabled);

    child->kill(SIGINT);
    auto exit = child->wait(20s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited_normally()) << child->stderr_text();
    expect_original_files();
    EXPECT_FALSE(read_runtime_session_setting(*db).has_value());

    auto killed = run("tok-b");
    ASSERT_TRUE(killed->wait_for_stdout("Press Ctrl-C", 20s)) << killed->stderr_text();
    killed->kill(SIGKILL);
    killed->wait(20s);
    for (AppType app : kTakeoverApps) EXPECT_TRUE(live_config_taken_over(app));
    ASSERT_TRUE(reconcile_takeovers(db));
    expect_original_files();
    EXPECT_FALSE(read_runtime_session_setting(*db).has_value());
}

TEST_F(ServiceTest, CtrlCWithAStuckUpstreamStopsInSecondsAndRestoresTheFiles) {
    testing_support::HttpServer upstream;
    upstream.enqueue(testing_support::ScriptedResponse::stall());
    add_provider(AppType::Claude, "stuck",
                 R"({"env":{"ANTHROPIC_BASE_URL":")" + upstream.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "claude", "stuck"));
    const int port = free_port();
    testing_support::ChildOptions o;
    o.argv = {SERVE_HELPER,    "--takeover",        "claude", "--listen-address", "127.0.0.1",
              "--listen-port", std::to_string(port)};
    testing_support::ChildProcess child(o);
    ASSERT_TRUE(child.wait_for_stdout("Press Ctrl-C", 20s)) << child.stderr_text();
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), "http://127.0.0.1:" + std::to_string(port));

    // A client whose request waits on a provider that accepted it and never answers.
    std::string answer;
    std::thread client([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            std::string body = R"({"model":"m","messages":[]})";
            std::string req = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
            (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    ASSERT_TRUE(upstream.wait_for_requests(1, 20s));

    child.kill(SIGINT);
    // The stuck request would hold the proxy for ten minutes if the stop waited for it.
    auto exit = child.wait(30s);
    if (!exit) child.kill_and_wait();
    client.join();
    ASSERT_TRUE(exit) << "proxy serve still running after Ctrl-C";
    EXPECT_TRUE(exit->exited_normally()) << child.stderr_text();
    EXPECT_NE(child.stdout_text().find("Proxy stopped"), std::string::npos);
    EXPECT_NE(answer.find("the proxy is stopping"), std::string::npos) << answer;
    expect_original_files();
}

TEST_F(ServiceTest, ServeRefusesAnAppThatCannotBeTakenOverBeforeStarting) {
    testing_support::ChildOptions o;
    o.argv = {SERVE_HELPER, "--takeover", "opencode", "--listen-port", std::to_string(free_port())};
    testing_support::ChildProcess child(o);
    auto exit = child.wait(20s);
    ASSERT_TRUE(exit);
    EXPECT_NE(child.stderr_text().find("proxy takeover is not supported for opencode"), std::string::npos);
    expect_original_files();
}

TEST(LiveRules, LoopbackTestIsAPlainSubstringCheck) {
    EXPECT_TRUE(mentions_loopback_host("http://localhost:11434"));
    EXPECT_TRUE(mentions_loopback_host("http://[::1]"));
    EXPECT_FALSE(mentions_loopback_host("http://LOCALHOST"));
    EXPECT_FALSE(mentions_loopback_host("http://127.0.0.2"));
    OwnAddresses own{{"http://127.0.0.1:15721"}};
    EXPECT_TRUE(own.matches("http://127.0.0.1:15721/v1/"));
    EXPECT_FALSE(own.matches("http://127.0.0.1:15722"));
}

TEST(LiveRules, ClaudeManagedAccountKeepsOnlyTheApiKeyPlaceholder) {
    auto value = *brindle::json::parse(
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t","OPENAI_API_KEY":"o","ANTHROPIC_DEFAULT_OPUS_MODEL_NAME":"  Big  "}})");
    apply_claude_takeover(value, "http://127.0.0.1:1", true, claude_model_entries(value));
    const auto& env = *value.find("env");
    EXPECT_EQ(env.find("ANTHROPIC_API_KEY")->as_string(), "PROXY_MANAGED");
    EXPECT_EQ(env.find("ANTHROPIC_AUTH_TOKEN"), nullptr);
    EXPECT_EQ(env.find("OPENAI_API_KEY"), nullptr);
    // Without a source model the slot gets nothing, and the stale display name goes.
    EXPECT_EQ(env.find("ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"), nullptr);
}

TEST_F(ServiceTest, RestoreGuardRefusesWhileATakeoverIsActive) {
    EXPECT_TRUE(ensure_restore_allowed(db));
    // A placeholder in the files without any row counts.
    testing_support::write_file(gemini_dir() / ".env", "GEMINI_API_KEY=PROXY_MANAGED\n");
    auto refused = ensure_restore_allowed(db);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "webdav.sync.restore_takeover_active");
}

namespace {

// One HTTP/1.1 request with "Connection: close"; the whole answer as text.
std::string post_to_proxy(int port, const std::string& path, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    std::string req = "POST " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "x-api-key: PROXY_MANAGED\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, req.data(), req.size(), 0);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

} // namespace

TEST_F(ServiceTest, AFailoverOfTheRunningProxyMovesTheTakenOverFilesToTheAnsweringProvider) {
    testing_support::RefusedPort dead;
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/messages", testing_support::ScriptedResponse::json(200, R"({"type":"message"})"));
    add_provider(AppType::Claude, "a",
                 R"({"env":{"ANTHROPIC_BASE_URL":")" + dead.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"ka"}})");
    add_provider(AppType::Claude, "b",
                 R"({"env":{"ANTHROPIC_BASE_URL":")" + upstream.base_url() +
                     R"(","ANTHROPIC_AUTH_TOKEN":"kb","ANTHROPIC_MODEL":"b-model"}})");
    ASSERT_TRUE(dao::failover::add_to_failover_queue(*db, "claude", "a"));
    ASSERT_TRUE(dao::failover::add_to_failover_queue(*db, "claude", "b"));
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "claude", "a"));
    auto cfg = *dao::proxy::get_app_proxy_config(*db, "claude");
    cfg.enabled = true; // failover is stored only for an app the proxy routes
    cfg.auto_failover_enabled = true;
    ASSERT_TRUE(dao::proxy::update_app_proxy_config(*db, cfg));

    ProxyService service(db);
    auto proxy_cfg = *dao::proxy::get_proxy_config(*db);
    proxy_cfg.listen_port = 0;
    auto start = service.start(proxy_cfg);
    ASSERT_TRUE(start) << start.error();
    FailoverLiveSync::instance().attach(db);
    const ProxyEndpoint endpoint = proxy_endpoint(start->address, start->port);
    ASSERT_TRUE(takeover_app(service, AppType::Claude, endpoint));

    std::string answer = post_to_proxy(start->port, "/v1/messages", R"({"model":"m","messages":[]})");
    EXPECT_NE(answer.find("200"), std::string::npos) << answer;
    // The switch is recorded off the proxy's lanes, soon after the answer.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        FailoverLiveSync::instance().drain();
        if (claude_env_text("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME") == "b-model") break;
    }
    EXPECT_EQ(**dao::providers::get_current_provider(*db, "claude"), "b");
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), endpoint.origin);
    EXPECT_EQ(claude_env_text("ANTHROPIC_AUTH_TOKEN"), "PROXY_MANAGED");
    EXPECT_EQ(claude_env_text("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"), "b-model");

    ASSERT_TRUE(stop_and_restore_all(service));
    FailoverLiveSync::instance().detach();
    // Given back with the provider that answered, the user's own settings kept.
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), upstream.base_url());
    EXPECT_EQ(claude_env_text("ANTHROPIC_AUTH_TOKEN"), "kb");
    EXPECT_EQ(claude_env_text("OTHER"), "x");
}

TEST_F(ServiceTest, ConcurrentFailoverReportsLeaveTheFilesOnTheCurrentProvider) {
    add_gemini_providers_a_and_b();
    ProxyService service(db);
    ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 15721)));
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "gemini", "b"));
    FailoverLiveSync::instance().attach(db);
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) FailoverLiveSync::instance().report(AppType::Gemini);
        });
    for (auto& r : reporters) r.join();
    FailoverLiveSync::instance().report(AppType::Gemini); // reported after "b" became current
    FailoverLiveSync::instance().drain();
    FailoverLiveSync::instance().detach();
    EXPECT_NE(gemini().find("GEMINI_MODEL=mb"), std::string::npos) << gemini();
    EXPECT_NE(gemini().find("GEMINI_API_KEY=PROXY_MANAGED"), std::string::npos);
}

TEST_F(ServiceTest, ASecondTakeoverPointsAtTheNewListenerAndKeepsTheFirstBackup) {
    ProxyService service(db);
    for (AppType app : kTakeoverApps) ASSERT_TRUE(takeover_app(service, app, proxy_endpoint("127.0.0.1", 1111)));
    for (AppType app : kTakeoverApps) ASSERT_TRUE(takeover_app(service, app, proxy_endpoint("127.0.0.1", 2222)));
    EXPECT_NE(config().find("http://127.0.0.1:2222/v1"), std::string::npos);
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), "http://127.0.0.1:2222");
    EXPECT_EQ(claude_env_text("ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"), "vendor-large");
    EXPECT_NE(gemini().find("http://127.0.0.1:2222"), std::string::npos);
    ASSERT_TRUE(stop_and_restore_all(service));
    expect_original_files();
}

TEST_F(ServiceTest, CodexWithACurrentProviderIsTakenOverAndGivenBack) {
    // The desktop program's road: a current third-party provider speaking Chat Completions.
    add_provider(
        AppType::Codex, "chat",
        R"({"auth":{"OPENAI_API_KEY":"sk-old"},"config":"model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"https://api.example.com/v1\"\nwire_api = \"chat\"\n"})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "codex", "chat"));
    ProxyService service(db);
    auto r = takeover_app(service, AppType::Codex, proxy_endpoint("127.0.0.1", 4321));
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(config().find("base_url = \"http://127.0.0.1:4321/v1\""), std::string::npos) << config();
    EXPECT_NE(auth().find("PROXY_MANAGED"), std::string::npos) << auth();
    // The provider keeps its own key; the live file gets its own back.
    auto provider = *dao::providers::get_provider_by_id(*db, "chat", "codex");
    EXPECT_EQ(provider->settings_config.find("auth")->find("OPENAI_API_KEY")->as_string(), "sk-old");
    ASSERT_TRUE(release_app_takeover(service, AppType::Codex, true));
    expect_original_files();
}

TEST_F(ServiceTest, FilesThatDidNotExistAreGoneAgainAfterTheRelease) {
    fs::remove(gemini_dir() / ".env");
    add_provider(AppType::Gemini, "g", R"({"env":{"GEMINI_API_KEY":"kg"}})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "gemini", "g"));
    ProxyService service(db);
    ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 4321)));
    EXPECT_EQ(gemini(), "GEMINI_API_KEY=PROXY_MANAGED\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:4321");
    ASSERT_TRUE(release_app_takeover(service, AppType::Gemini, false));
    EXPECT_FALSE(fs::exists(gemini_dir() / ".env"));
}

// The last release stops an idle proxy, and "not running" is no failure of
// it in either language: the service says that text in the session's language.
TEST_F(ServiceTest, TheLastReleaseSucceedsWithNoProxyRunningInEitherLanguage) {
    add_provider(AppType::Gemini, "g", R"({"env":{"GEMINI_API_KEY":"kg"}})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "gemini", "g"));
    for (const auto& [english, not_running] :
         {std::pair{true, "proxy server is not running"}, std::pair{false, "代理服务器未运行"}}) {
        SCOPED_TRACE(not_running);
        brindle::language::note_settings_language(english);
        ProxyService service(db);
        EXPECT_EQ(service.stop().error(), not_running);
        ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 4321)));
        auto released = release_app_takeover(service, AppType::Gemini, true);
        EXPECT_TRUE(released) << released.error();
        EXPECT_FALSE(live_config_taken_over(AppType::Gemini));
    }
    brindle::language::note_settings_language(true);
}

TEST_F(ServiceTest, AHolderOfTheStateLockCanRunAnOperationThatTakesIt) {

    add_provider(AppType::Gemini, "a", R"({"env":{"GEMINI_API_KEY":"ka"}})");
    add_provider(AppType::Gemini, "b", R"({"env":{"GEMINI_API_KEY":"kb","GEMINI_MODEL":"mb"}})");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "gemini", "a"));
    ProxyService service(db);
    auto outer = brindle::proxy_service::state_coordination::acquire_state_lock();
    ASSERT_TRUE(outer);
    ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 1)));
    ASSERT_TRUE(switch_running_proxy_target(service, AppType::Gemini, "b")); // takes the lock itself
    EXPECT_NE(gemini().find("GEMINI_MODEL=mb"), std::string::npos);
}

TEST_F(ServiceTest, SwitchesFromAStateLockHolderAndFromAnotherThreadAllFinish) {
    // One thread switches while holding the state lock, another switches without it:
    // both must get through, whichever lock each one reaches first.
    add_gemini_providers_a_and_b();
    ProxyService service(db);
    ASSERT_TRUE(takeover_app(service, AppType::Gemini, proxy_endpoint("127.0.0.1", 1)));
    std::atomic<int> failures = 0;
    auto switcher = [&](bool hold_state_lock) {
        for (int i = 0; i < 25; ++i) {
            std::optional<brindle::proxy_service::state_coordination::StateLock> outer;
            if (hold_state_lock) {
                auto l = brindle::proxy_service::state_coordination::acquire_state_lock();
                if (!l) ++failures;
                else outer.emplace(std::move(*l));
            }
            if (!hot_switch_provider(service, AppType::Gemini, i % 2 ? "a" : "b")) ++failures;
        }
    };
    std::thread holder(switcher, true);
    std::thread plain(switcher, false);
    holder.join();
    plain.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(hot_switch_provider(service, AppType::Gemini, "b"));
    EXPECT_NE(gemini().find("GEMINI_MODEL=mb"), std::string::npos) << gemini();
    ASSERT_TRUE(release_app_takeover(service, AppType::Gemini, false));
    // The last switch's provider, with no address of another provider beside its key.
    EXPECT_EQ(gemini(), "# mine\nGEMINI_API_KEY=kb\nGEMINI_MODEL=mb\n");
}

TEST_F(ServiceTest, ALeftoverTakeoverWithoutBackupIsNotGivenBackOnRelease) {
    testing_support::write_file(
        claude_dir() / "settings.json",
        R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:15721","ANTHROPIC_AUTH_TOKEN":"PROXY_MANAGED","KEEP":"1"}})");
    ProxyService service(db);
    ASSERT_TRUE(takeover_app(service, AppType::Claude, proxy_endpoint("127.0.0.1", 15721)));
    ASSERT_TRUE(release_app_takeover(service, AppType::Claude, false));
    EXPECT_FALSE(live_config_taken_over(AppType::Claude));
    EXPECT_EQ(claude_env_text("ANTHROPIC_BASE_URL"), "<none>");
    EXPECT_EQ(claude_env_text("KEEP"), "1");
}

namespace {

using brindle::core::PersistedProxyRuntimeSession;
using brindle::core::ProxyRuntimeKind;

// A recorded managed process of this test (its pid exists) listening on `port`.
PersistedProxyRuntimeSession managed(int port, std::optional<std::string> token, std::optional<std::string> app,
                                     std::string started_at = "2020-01-01T00:00:00+00:00") {
    return {static_cast<unsigned>(::getpid()),
            "127.0.0.1",
            static_cast<std::uint16_t>(port),
            std::move(started_at),
            ProxyRuntimeKind::ManagedExternal,
            std::move(token),
            std::move(app)};
}

// What a proxy answers on /status: its address, port and managed session token.
testing_support::ScriptedResponse status_answer(const std::string& address, int port, const std::string& token) {
    return testing_support::ScriptedResponse::json(
        200, R"({"running":false,"address":")" + address + R"(","port":)" + std::to_string(port) +
                 R"(,"active_connections":0,"total_requests":0,"success_requests":0,"failed_requests":0,)"
                 R"("success_rate":0,"uptime_seconds":0,"failover_count":0,"managed_session_token":")" +
                 token + R"("})");
}

// Whether another open of the lock file can take its exclusive lock now (what
// another process asking for the state lock would get).
bool lock_file_free(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

TEST_F(ServiceTest, ManagedRecordsAnswerAsWorkersAndOnlyTheStaleOnesAreRemoved) {
    testing_support::HttpServer claude_proxy, codex_proxy, unasked;
    testing_support::RefusedPort gone;
    // A verified status that names no address and port 0 takes both from its record.
    claude_proxy.on("GET", "/status", status_answer("", 0, "t-claude"));
    codex_proxy.on("GET", "/status", status_answer("127.0.0.1", codex_proxy.port(), "someone-else"));
    brindle::json::OrderedMap<PersistedProxyRuntimeSession> workers;
    workers.insert_or_assign("claude", managed(claude_proxy.port(), "t-claude", std::nullopt));
    workers.insert_or_assign("codex", managed(codex_proxy.port(), "t-codex", "codex"));
    workers.insert_or_assign("gemini", managed(gone.port(), "t-gemini", "gemini"));
    ASSERT_TRUE(save_runtime_session_map(*db, workers));

    ProxyService service(db);
    // Without clean-up nothing is removed.
    auto looked = service.status(false, AppType::Claude);
    EXPECT_TRUE(looked.running);
    EXPECT_EQ(load_runtime_session_map(*db)->workers.size(), 3u);

    auto status = service.status(true);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.address, "127.0.0.1");
    EXPECT_EQ(status.port, claude_proxy.port());
    // The status names no uptime: the largest of the workers', counted from their start.
    EXPECT_GT(status.uptime_seconds, 0u);
    ASSERT_EQ(status.active_workers.size(), 1u);
    // A worker recorded without its app serves every app.
    EXPECT_EQ(status.active_workers[0].app_type, "proxy");
    EXPECT_EQ(status.active_workers[0].pid, static_cast<unsigned>(::getpid()));
    // Another token and no answer are both stale: those two records went, one by one.
    auto left = load_runtime_session_map(*db);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->workers.size(), 1u);
    EXPECT_TRUE(left->workers.contains("claude"));

    // A worker recorded without its app answers for any app; taking the last
    // worker out deletes the value.
    EXPECT_EQ(service.status(false, AppType::Gemini).port, claude_proxy.port());
    ASSERT_TRUE(remove_runtime_session_for_app(*db, AppType::Claude));
    EXPECT_FALSE(read_runtime_session_setting(*db).has_value());

    // A record without a token is not asked at all.
    ASSERT_TRUE(record_runtime_session(
        *db, ServerStartRecord{"127.0.0.1", static_cast<std::uint16_t>(unasked.port()), "2020-01-01T00:00:00+00:00"}));
    EXPECT_EQ(probe_runtime_session(managed(unasked.port(), std::nullopt, std::nullopt)).outcome,
              ProbeOutcome::Unreachable);
    EXPECT_EQ(unasked.request_count(), 0u);
}

TEST_F(ServiceTest, AStaleRecordWithoutItsAppClearsTheWholeValue) {
    testing_support::RefusedPort gone;
    testing_support::HttpServer alive;
    alive.on("GET", "/status", status_answer("127.0.0.1", alive.port(), "t-codex"));
    brindle::json::OrderedMap<PersistedProxyRuntimeSession> workers;
    workers.insert_or_assign("codex", managed(alive.port(), "t-codex", "codex"));
    ASSERT_TRUE(save_runtime_session_map(*db, workers));
    // Per app: only the listed apps go; a keyless stale record takes everything.
    ASSERT_TRUE(remove_stale_runtime_sessions(*db, {std::string("gemini")}));
    EXPECT_EQ(load_runtime_session_map(*db)->workers.size(), 1u);
    ASSERT_TRUE(remove_stale_runtime_sessions(*db, {std::string("gemini"), std::nullopt}));
    EXPECT_FALSE(read_runtime_session_setting(*db).has_value());

    // The single form of a managed process that no longer answers.
    auto single = managed(gone.port(), "t", std::nullopt);
    ASSERT_TRUE(dao::settings::set_setting(*db, kRuntimeSessionKey, brindle::json::to_text(single)));
    EXPECT_TRUE(load_single_runtime_session(*db).has_value());
    EXPECT_FALSE(load_runtime_session_map(*db).has_value());
    EXPECT_FALSE(ProxyService(db).status(true).running);
    EXPECT_FALSE(read_runtime_session_setting(*db).has_value());
}

TEST_F(ServiceTest, RouteFlagsAreReadForTheThreeRoutableApps) {
    auto row = dao::proxy::get_app_proxy_config(*db, "codex");
    ASSERT_TRUE(row);
    row->enabled = true;
    ASSERT_TRUE(dao::proxy::update_app_proxy_config(*db, *row));
    auto flags = load_app_route_flags(*db);
    ASSERT_TRUE(flags) << flags.error();
    EXPECT_FALSE(flags->claude);
    EXPECT_TRUE(flags->codex);
    EXPECT_FALSE(flags->gemini);
    EXPECT_TRUE(flags->of(AppType::Codex));
    EXPECT_FALSE(flags->of(AppType::OpenCode));
}

TEST_F(ServiceTest, BlockingCallsRunOnTheHelperThreadAndReportWhatWentWrong) {
    auto named = run_blocking<std::string>([]() -> Expected<std::string> {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
    });
    ASSERT_TRUE(named) << named.error();
    // The system keeps the first 15 bytes of "brindle-proxy-blocking".
    EXPECT_EQ(*named, "brindle-proxy-b");

    auto thrown = run_blocking([]() -> Expected<> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "boom");

    auto failed = run_blocking([]() -> Expected<> { return std::unexpected(std::string("its own text")); });
    EXPECT_EQ(failed.error(), "its own text");

    // A caller that holds the state lock may run an operation that takes it.
    auto lock = state_coordination::acquire_state_lock();
    ASSERT_TRUE(lock) << lock.error();
    auto nested = run_blocking([]() -> Expected<> {
        auto again = state_coordination::acquire_state_lock();
        if (!again) return std::unexpected(again.error());
        return {};
    });
    EXPECT_TRUE(nested) << nested.error();

    ASSERT_TRUE(dao::settings::set_setting(*db, kRuntimeSessionKey, "{not json"));
    ASSERT_TRUE(cleanup_runtime_sessions_blocking(*db));
    EXPECT_FALSE(read_runtime_session_setting(*db).has_value());
}

TEST_F(ServiceTest, ALiveBackupIsBuiltFromAProviderUnderTheCallersConflictPolicy) {
    add_provider(AppType::Gemini, "b", R"({"env":{"GEMINI_API_KEY":"kb","GEMINI_MODEL":"mb"}})");
    auto provider = dao::providers::get_provider_by_id(*db, "b", "gemini");
    ASSERT_TRUE(provider && *provider);
    ASSERT_TRUE(save_live_backup_value(*db, AppType::Gemini,
                                       *brindle::json::parse(R"({"env":{"GEMINI_API_KEY":"old","KEEP":"1"}})")));
    using brindle::services::provider::LiveConflictPolicy;
    auto refused = build_live_backup_from_provider(*db, AppType::Gemini, **provider, LiveConflictPolicy::fail());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("GEMINI_API_KEY"), std::string::npos) << refused.error();

    auto kept = build_live_backup_from_provider(*db, AppType::Gemini, **provider, LiveConflictPolicy::keep_local());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(brindle::json::to_text(*kept), R"({"env":{"GEMINI_API_KEY":"old","KEEP":"1","GEMINI_MODEL":"mb"}})");
    // Building stores nothing; the refresh stores the provider's values.
    EXPECT_EQ(dao::proxy::get_live_backup(*db, "gemini").value()->original_config,
              R"({"env":{"GEMINI_API_KEY":"old","KEEP":"1"}})");
    ASSERT_TRUE(refresh_live_backup_from_provider(*db, AppType::Gemini, **provider));
    auto stored = brindle::json::parse(dao::proxy::get_live_backup(*db, "gemini").value()->original_config);
    EXPECT_EQ(stored->find("env")->find("GEMINI_API_KEY")->as_string(), "kb");
}

TEST(StateLock, CreatesTheMissingFolderAndExcludesOthersUnlessBypassed) {
    struct Case {
        std::optional<std::string> bypass;
        bool others_excluded;
    };
    for (const Case& c : {Case{std::nullopt, true}, Case{"", false}}) {
        testing_support::TempHome home;
        testing_support::ScopedEnv env;
        const fs::path dir = home.home() / "not-yet" / ".brindle";
        env.set("BRINDLE_CONFIG_DIR", dir.string());
        env.set("BRINDLE_RESTORE_GUARD_BYPASS", c.bypass);
        const fs::path file = dir / "state-mutation.lock";
        {
            auto held = state_coordination::acquire_state_lock();
            ASSERT_TRUE(held) << held.error();
            ASSERT_TRUE(fs::is_regular_file(file));
            EXPECT_EQ(lock_file_free(file), !c.others_excluded) << "bypass " << c.bypass.has_value();
        }
        // Released: the next holder gets it, and the file stays.
        EXPECT_TRUE(lock_file_free(file));
        EXPECT_TRUE(fs::exists(file));
    }
}
