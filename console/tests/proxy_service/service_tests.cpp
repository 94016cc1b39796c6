#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "codex_config/codex_config.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "json/record.h"
#include "proxy/server.h"
#include "proxy_service/codex_takeover.h"
#include "proxy_service/runtime_sessions.h"
#include "proxy_service/serve.h"
#include "settings/settings.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

using namespace brindle::services::proxy;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* kConfigToml =
    "# my codex settings\nmodel_provider = \"custom\"\nmodel = \"gpt-x\"\n\n[model_providers.custom]\nname = \"custom\"\n"
    "base_url = \"https://api.example.com/v1\"   # remote\nwire_api = \"responses\"\n";
const char* kAuthJson = "{\n    \"OPENAI_API_KEY\": \"sk-real\"\n}";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_dir = home.home() / ".brindle";
    env.set("BRINDLE_CONFIG_DIR", config_dir.string());
    env.set("BRINDLE_PROXY_SESSION_TOKEN", std::nullopt);
    env.set("BRINDLE_PROXY_RUNTIME_KIND", std::nullopt);
    env.set("CODEX_HOME", std::nullopt);
    brindle::settings::reset_for_tests();
    fs::create_directories(codex_dir());
    testing_support::write_file(codex_dir() / "config.toml", kConfigToml);
    testing_support::write_file(codex_dir() / "auth.json", kAuthJson);
    auto d = brindle::database::Database::init();
    ASSERT_TRUE(d) << brindle::error::error_text(d.error());
    db = *d;
  }
  void TearDown() override { brindle::settings::reset_for_tests(); }
  fs::path codex_dir() const { return home.home() / ".codex"; }
  std::string config() const { return testing_support::read_file(codex_dir() / "config.toml"); }
  std::string auth() const { return testing_support::read_file(codex_dir() / "auth.json"); }

  testing_support::TempHome home;
  testing_support::ScopedEnv env;
  fs::path config_dir;
  brindle::database::DatabasePtr db;
};

}  // namespace

TEST_F(ServiceTest, RuntimeSessionsRoundTripAndUnreadableRecordsAreCleaned) {
  env.set("BRINDLE_PROXY_SESSION_TOKEN", " tok ");
  env.set("BRINDLE_PROXY_RUNTIME_KIND", "Managed_external");
  ASSERT_TRUE(record_runtime_session(*db, ServerStartRecord{"127.0.0.1", 1234, "2026-01-01T00:00:00+00:00"}));
  auto sessions = load_runtime_sessions(*db, true);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].session_token, " tok ");
  EXPECT_EQ(sessions[0].kind, brindle::ProxyRuntimeKind::Foreground);
  EXPECT_EQ(sessions[0].pid, static_cast<unsigned>(::getpid()));

  ASSERT_TRUE(brindle::database::dao::settings::set_setting(
      *db, kRuntimeSessionKey, R"({"pid":1,"address":"a","port":1,"started_at":"x","kind":"other"})"));
  EXPECT_TRUE(load_runtime_sessions(*db, true).empty());
  EXPECT_FALSE(read_runtime_session_setting(*db).has_value());
}

TEST_F(ServiceTest, LivenessIsARealCheckNotThePidOfTheAsker) {
  env.set("BRINDLE_PROXY_SESSION_TOKEN", "tok-1");
  brindle::proxy::ProxyConfig cfg;
  cfg.listen_port = 0;
  brindle::proxy::ProxyServer server(cfg, db);
  auto info = server.start();
  ASSERT_TRUE(info);
  brindle::PersistedProxyRuntimeSession live{static_cast<unsigned>(::getpid()), "127.0.0.1", info->port, info->started_at,
                                             brindle::ProxyRuntimeKind::Foreground, "tok-1", std::nullopt};
  EXPECT_TRUE(runtime_session_alive(live));
  auto wrong_token = live;
  wrong_token.session_token = "other";
  EXPECT_FALSE(runtime_session_alive(wrong_token));
  ASSERT_TRUE(server.stop());
  EXPECT_FALSE(runtime_session_alive(live));
}

TEST_F(ServiceTest, CodexTakeoverPointsTheProviderTableAtTheProxyAndReleaseRestoresBytes) {
  ASSERT_TRUE(takeover_codex(*db, proxy_endpoint("0.0.0.0", 4321)));
  EXPECT_TRUE(codex_taken_over());
  EXPECT_NE(config().find("base_url = \"http://127.0.0.1:4321/v1\""), std::string::npos) << config();
  EXPECT_NE(config().find("# my codex settings"), std::string::npos);
  EXPECT_EQ(config().find("api.example.com"), std::string::npos);
  EXPECT_NE(auth().find("PROXY_MANAGED"), std::string::npos);

  // A second takeover keeps the first backup.
  ASSERT_TRUE(takeover_codex(*db, proxy_endpoint("127.0.0.1", 4321)));
  ASSERT_TRUE(release_codex(*db, {}));
  EXPECT_EQ(config(), kConfigToml);
  EXPECT_EQ(auth(), kAuthJson);
  EXPECT_FALSE(codex_taken_over());
}

TEST_F(ServiceTest, ClearingWithoutBackupRemovesOnlyThisProxysAddress) {
  testing_support::write_file(codex_dir() / "auth.json", R"({"OPENAI_API_KEY":"PROXY_MANAGED"})");
  testing_support::write_file(codex_dir() / "config.toml",
                              "model_provider = \"local\"\nbase_url = \"http://127.0.0.1:15721/v1\"\n\n"
                              "[model_providers.local]\nbase_url = \"http://localhost:11434/v1\"\n");
  ASSERT_TRUE(release_codex(*db, {"http://127.0.0.1:15721/v1"}));
  EXPECT_EQ(config().find("15721"), std::string::npos) << config();
  EXPECT_NE(config().find("http://localhost:11434/v1"), std::string::npos);  // the user's own model server
  EXPECT_EQ(auth().find("PROXY_MANAGED"), std::string::npos);
}

TEST_F(ServiceTest, ReconciliationRewritesAnEarlierPortOrReleasesWithoutAProxy) {
  ASSERT_TRUE(takeover_codex(*db, proxy_endpoint("127.0.0.1", 1111)));
  ASSERT_TRUE(reconcile_codex(*db, proxy_endpoint("127.0.0.1", 2222), {}));
  EXPECT_NE(config().find("http://127.0.0.1:2222/v1"), std::string::npos);
  EXPECT_TRUE(codex_taken_over());
  ASSERT_TRUE(reconcile_codex(*db, std::nullopt, {}));
  EXPECT_EQ(config(), kConfigToml);
  EXPECT_EQ(auth(), kAuthJson);
}

TEST_F(ServiceTest, ServeRunRestoresCodexOnSigintAndReconciliationRepairsAKill) {
  int port = 0;
  {
    // A free port for the run.
    brindle::proxy::ProxyConfig probe_cfg;
    probe_cfg.listen_port = 0;
    brindle::proxy::ProxyServer probe(probe_cfg, db);
    port = probe.start()->port;
    ASSERT_TRUE(probe.stop());
  }
  auto run = [&](std::string token) {
    testing_support::ChildOptions o;
    o.argv = {SERVE_HELPER, "--takeover", "codex", "--listen-address", "127.0.0.1", "--listen-port", std::to_string(port)};
    o.env = {{"BRINDLE_PROXY_SESSION_TOKEN", token}};
    return std::make_unique<testing_support::ChildProcess>(o);
  };

  auto child = run("tok-a");
  ASSERT_TRUE(child->wait_for_stdout("Press Ctrl-C", 10s)) << child->stderr_text();
  EXPECT_NE(config().find("http://127.0.0.1:" + std::to_string(port) + "/v1"), std::string::npos);
  // Another process asking for the status with clean-up keeps the live run's record.
  auto status = recorded_proxy_status(*db, true);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->running);
  EXPECT_TRUE(read_runtime_session_setting(*db).has_value());

  child->kill(SIGINT);
  auto exit = child->wait(10s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited_normally()) << child->stderr_text();
  EXPECT_EQ(config(), kConfigToml);
  EXPECT_EQ(auth(), kAuthJson);
  EXPECT_FALSE(read_runtime_session_setting(*db).has_value());

  auto killed = run("tok-b");
  ASSERT_TRUE(killed->wait_for_stdout("Press Ctrl-C", 10s));
  killed->kill(SIGKILL);
  killed->wait(10s);
  EXPECT_TRUE(codex_taken_over());
  ASSERT_TRUE(reconcile_takeovers(*db));
  EXPECT_EQ(config(), kConfigToml);
  EXPECT_EQ(auth(), kAuthJson);
  EXPECT_FALSE(read_runtime_session_setting(*db).has_value());
}
