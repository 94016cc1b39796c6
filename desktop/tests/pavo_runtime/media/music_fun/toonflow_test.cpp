#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "../media_fixtures.h"
#include "pavo_base/errors.h"
#include "pavo_base/loopback.h"
#include "pavo_runtime/media/toonflow/toonflow_provider.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
namespace toonflow = pavo_runtime::media::toonflow;
using media_fixtures::failure_text;
using pavo_base::Dict;

namespace {

pavo_security::SecretStore::Functions plain() {
    return {[](auto s) { return std::string(s); }, [](auto s) { return std::string(s); }};
}

struct Install {
    testing_support::TempDir dir;
    fs::path root = dir / "toonflow";
    std::shared_ptr<pavo_security::SecretStore> secrets =
        std::make_shared<pavo_security::SecretStore>(dir / "secrets", plain());
    Install() {
        fs::create_directories(root);
        fs::copy_file(FAKE_TOONFLOW_ADAPTER, root / "toonflow-adapter");
        secrets->save_secret("toonflow.token", "tf-token-123456");
    }
    toonflow::ToonflowOptions options(std::int64_t port) { return {"toonflow.token", secrets, port}; }
};

bool alive(int pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false; // gone, or going while it was read
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool eventually(const std::function<bool()>& check) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

} // namespace

TEST(ToonflowProvider, DetectsInstallationsAndReadsTheVersion) {
    testing_support::TempDir dir;
    toonflow::ToonflowProvider missing(dir / "none");
    const auto none = missing.detect_installation();
    EXPECT_EQ(none.state, toonflow::ToonflowInstallationState::NOT_INSTALLED);
    EXPECT_EQ(none.message, "Toonflow runtime 尚未安装。");
    EXPECT_EQ(missing.start_service(), std::make_pair(false, std::string("Toonflow runtime 尚未安装。")));

    fs::create_directories(dir / "tf");
    testing_support::write_file(dir / "tf" / "manifest.json", R"({"version": " 2.0 "})");
    toonflow::ToonflowProvider partial(dir / "tf");
    const auto invalid = partial.detect_installation();
    EXPECT_EQ(invalid.state, toonflow::ToonflowInstallationState::INVALID_INSTALLATION);
    EXPECT_EQ(invalid.version, "2.0");
    EXPECT_EQ(invalid.message, "目录存在，但缺少 Pavo Toonflow 薄 Adapter。");
    for (const std::string manifest : {"{bad", R"({"version": ""})"}) {
        testing_support::write_file(dir / "tf" / "manifest.json", manifest);
        testing_support::write_file(dir / "tf" / "package.json", R"({"version": "1.0.0"})");
        EXPECT_EQ(partial.get_version(), "1.0.0");
    }
    fs::remove(dir / "tf" / "package.json");
    EXPECT_EQ(partial.get_version(), "");

    Install install;
    toonflow::ToonflowProvider ready(install.root);
    const Dict shown = ready.detect_installation().as_dict();
    EXPECT_EQ(shown.keys(), (std::vector<std::string>{"state", "root", "version", "adapter_executable", "message"}));
    EXPECT_EQ(shown.get("state"), pavo_base::Value("AVAILABLE"));
    EXPECT_EQ(shown.get("message"), pavo_base::Value("检测到 Toonflow 薄 Adapter。"));
}

TEST(ToonflowProvider, RefusesToStartWithoutPortOrTokenAndCapabilitiesAreUnavailable) {
    Install install;
    struct Case {
        toonflow::ToonflowOptions options;
        std::string message;
    };
    for (const Case& c : {Case{{"toonflow.token", install.secrets, 0}, "尚未配置 Toonflow Adapter 端口。"},
                          Case{{"", install.secrets, 9}, "尚未配置 Toonflow Adapter 的 Secret Store 令牌引用。"},
                          Case{{"other.ref", install.secrets, 9}, "Toonflow Adapter 认证令牌尚未保存。"}}) {
        toonflow::ToonflowProvider p(install.root, c.options);
        EXPECT_EQ(p.start_service(), std::make_pair(false, c.message));
        EXPECT_FALSE(p.health_check());
    }
    toonflow::ToonflowProvider blank(install.root, {"   ", install.secrets, 9});
    EXPECT_EQ(failure_text([&] { blank.start_service(); }), "secret reference id is invalid");
    toonflow::ToonflowProvider p(install.root);
    EXPECT_EQ(failure_text([&] { p.get_task(1, "x"); }),
              "Toonflow get_task 需要尚未提供的、经过验证的本地 Adapter 接口。");
    EXPECT_THROW(p.create_project(), toonflow::ToonflowCapabilityUnavailable);
    EXPECT_THROW(p.cancel_task("id"), toonflow::ToonflowCapabilityUnavailable);
    EXPECT_EQ(failure_text([&] { p.subscribe_events({}); }), "event callback must be callable");
    EXPECT_THROW(p.subscribe_events({}), pavo_base::ArgumentError);
    EXPECT_EQ(toonflow::ToonflowProvider::recorded_upstream_capabilities().get("version"), pavo_base::Value("1.1.8"));
}

TEST(ToonflowProvider, StartsOnceAnswersHealthAndStopsAnAdapterThatIgnoresTerm) {
    Install install;
    testing_support::ScopedEnv env;
    env.set("IGNORE_TERM", "1");
    env.set("PAVO_TOONFLOW_ADAPTER_TOKEN", "inherited-value");
    const int port = pavo_base::free_loopback_port();
    toonflow::ToonflowProvider p(install.root, install.options(port));
    std::vector<std::string> events;
    auto unsubscribe = p.subscribe_events([&](const std::string& name, const Dict& payload) {
        events.push_back(name + " " + pavo_base::text_form(payload.get("host")));
    });
    EXPECT_EQ(p.start_service(), std::make_pair(true, std::string()));
    const int pid = p.process_id();
    ASSERT_TRUE(eventually([&] { return p.health_check(); }));
    EXPECT_EQ(p.start_service(), std::make_pair(true, std::string()));
    EXPECT_EQ(p.process_id(), pid) << "no second adapter";
    EXPECT_EQ(events, std::vector<std::string>{"toonflow.service.started 127.0.0.1"});
    const std::string log = testing_support::read_file(install.root / "adapter.log");
    EXPECT_NE(log.find("argv_ok=1 token=tf-token-123456"), std::string::npos) << log;
    EXPECT_EQ(log.find("inherited-value"), std::string::npos);
    p.stop_service();
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
    EXPECT_FALSE(p.health_check());
    p.stop_service();
    unsubscribe();
    unsubscribe();
}

// Stopping ends the adapter's own process, not what it started: its helper
// lives on (the test ends it). A subscriber that fails, whatever it throws,
// is passed over without a word, and the later one gets the event.
TEST(ToonflowProvider, StopEndsTheAdapterItselfAndAFailingSubscriberIsSkippedSilently) {
    Install install;
    testing_support::ScopedEnv env;
    env.set("HELPER", "1");
    toonflow::ToonflowProvider p(install.root, install.options(pavo_base::free_loopback_port()));
    p.subscribe_events([](const std::string&, const Dict&) { throw std::runtime_error("subscriber broke"); });
    p.subscribe_events([](const std::string&, const Dict&) { throw 7; });
    std::vector<std::string> events;
    p.subscribe_events([&](const std::string& name, const Dict&) { events.push_back(name); });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto started = p.start_service();
    const std::string written = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(started, std::make_pair(true, std::string()));
    EXPECT_EQ(events, std::vector<std::string>{"toonflow.service.started"});
    EXPECT_EQ(written.find("subscriber"), std::string::npos) << written;
    const int adapter = p.process_id();
    ASSERT_TRUE(eventually([&] { return fs::exists(install.root / "helper.pid"); }));
    const int helper = std::stoi(testing_support::read_file(install.root / "helper.pid"));
    ASSERT_TRUE(alive(helper));
    p.stop_service();
    EXPECT_TRUE(eventually([&] { return !alive(adapter); }));
    EXPECT_TRUE(alive(helper)) << "the adapter's helper is the adapter's to end";
    ::kill(helper, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !alive(helper); }));
}
