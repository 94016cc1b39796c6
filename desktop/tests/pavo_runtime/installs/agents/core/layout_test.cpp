// The install layout, the agent manifest readers, the JSON writer, the
// version helpers and the start check, on real files and child processes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/agent_update_checker.h"
#include "pavo_runtime/installs/agents/start_check.h"
#include "testing/temp_env.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

class InstallLayout : public ::testing::Test {
protected:
    testing_support::ProgramHome home;
    // A complete install of `id` in its own folder, and its current.json.
    fs::path install(const std::string& id, const std::string& manifest_text = "") {
        const fs::path dir = dm::agents_root() / id / "versions" / "1.0.0";
        write_file(dir / "bin", "#!/bin/sh\necho 1.0.0\n");
        fs::permissions(dir / "bin", fs::perms::owner_all);
        write_file(dm::current_manifest_path(id),
                   manifest_text.empty() ? "{\"install_dir\": \"" + dir.string() + "\", \"executable\": \"" +
                                               (dir / "bin").string() + "\", \"version\": \"1.0.0\", \"extra\": 7}"
                                         : manifest_text);
        return dir;
    }
};

TEST_F(InstallLayout, RootsLieUnderTheLocalDataFolder) {
    EXPECT_EQ(dm::agents_root(), home.local_app_data() / "Pavo" / "agents");
    EXPECT_EQ(dm::node_runtime_root(), home.local_app_data() / "Pavo" / "tools" / "node");
    dm::ensure_agent_directories();
    for (const char* name : {"agents", "agent-data", "downloads", "tools"})
        EXPECT_TRUE(fs::is_directory(home.local_app_data() / "Pavo" / name)) << name;
    EXPECT_FALSE(fs::exists(dm::node_runtime_root()));
    EXPECT_FALSE(fs::exists(dm::agent_install_logs_root()));
}

TEST_F(InstallLayout, ManifestCountsOnlyWhenItsFolderAndExecutableExist) {
    const fs::path dir = install("opencode");
    auto m = dm::read_installed_manifest("opencode");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get("extra").as_int(), 7); // further keys come back unchanged
    EXPECT_EQ(dm::installed_optional_agents(), std::vector<std::string>{"opencode"});
    fs::remove(dir / "bin");
    EXPECT_FALSE(dm::is_agent_installed("opencode"));
}

TEST_F(InstallLayout, UnreadableManifestsMeanNotInstalled) {
    install("hermes");
    const std::string good = testing_support::read_file(dm::current_manifest_path("hermes"));
    const fs::path exe = dm::agents_root() / "hermes" / "versions" / "1.0.0" / "bin";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"empty", ""},
        {"not JSON", "{nope"},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"invalid UTF-8", "{\"a\": \"\xff\"}"},
        {"array", "[1, 2]"},
        {"string", "\"x\""},
        {"no install_dir", "{\"executable\": \"" + exe.string() + "\"}"},
        {"null install_dir", "{\"install_dir\": null, \"executable\": \"" + exe.string() + "\"}"},
    };
    for (const auto& [name, text] : cases) {
        write_file(dm::current_manifest_path("hermes"), text);
        EXPECT_FALSE(dm::read_installed_manifest("hermes")) << name;
    }
    write_file(dm::current_manifest_path("hermes"), good);
    EXPECT_TRUE(dm::read_installed_manifest("hermes"));
    install("opencode");
    EXPECT_EQ(dm::installed_optional_agents(), (std::vector<std::string>{"opencode", "hermes"}));
}

TEST_F(InstallLayout, JsonFilesAreWrittenWholeWithoutATmpLeft) {
    const fs::path file = home.home() / "x" / "current.json";
    dm::write_json_atomic(file, pavo_base::Dict{{"名称", "值"}, {"n", 1}});
    EXPECT_EQ(testing_support::read_file(file), "{\n  \"名称\": \"值\",\n  \"n\": 1\n}");
    dm::write_json_atomic(file, pavo_base::Dict{{"n", 2}});
    EXPECT_EQ(testing_support::read_file(file), "{\n  \"n\": 2\n}");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"current.json"});
}

TEST_F(InstallLayout, Sha256OfAFileAcrossChunks) {
    const fs::path file = home.home() / "blob";
    write_file(file, std::string(3 << 20, 'a'));
    EXPECT_EQ(dm::sha256_file(file), "6f850bc94ae6f7de14297c01616c36d712d22864497b28a63b81d776b035e656");
    EXPECT_THROW(dm::sha256_file(home.home() / "missing"), dm::InstallError);
}

TEST(InstallVersions, SafeFolderNames) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {" V1.2 (beta) ", "V1.2-beta"},     {"../x", "x"}, {"中文", "latest"}, {"", "latest"}, {"...", "latest"},
        {"1.4.0+build/7", "1.4.0-build-7"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dm::safe_version(in), out) << in;
}

TEST(InstallVersions, NumericComparison) {
    struct Case {
        const char *installed, *latest;
        bool newer;
    };
    for (const Case& c : {Case{"1.2", "1.2.0", false}, Case{"1.02", "1.2", false}, Case{"1.9.9", "2", true},
                          Case{"V1.9", "1.10", true}, Case{"1.3.0", "1.3.0-beta.2", true},
                          Case{"1.3.0-beta.2", "1.3.0", false}, Case{"latest", "1.0", false}, Case{"1.0", "", false}})
        EXPECT_EQ(dm::is_newer_version(c.installed, c.latest), c.newer) << c.installed << " vs " << c.latest;
    EXPECT_EQ(dm::version_numbers("V1.10.0-beta.3"), (std::vector<unsigned long long>{1, 10, 0, 3}));
    // Decimal digits of any script count, each by its value.
    EXPECT_EQ(dm::version_numbers("v١.٢٠ ３"), (std::vector<unsigned long long>{1, 20, 3}));
    EXPECT_EQ(dm::version_numbers("latest"), (std::vector<unsigned long long>{}));
    EXPECT_TRUE(dm::is_newer_version("1.2", "١.٣"));
}

TEST_F(InstallLayout, StartCheckRunsVersionAndReportsFailures) {
    auto script = [&](const std::string& name, const std::string& body) {
        const fs::path p = home.home() / name;
        write_file(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    };
    EXPECT_EQ(dm::validate_agent_binary("opencode", script("ok", "echo \" 1.2.3 \"\n")), "1.2.3");
    EXPECT_EQ(dm::validate_agent_binary("opencode", script("stderr", "echo v9 >&2\n")), "v9");
    EXPECT_EQ(dm::validate_agent_binary("opencode", script("silent", "exit 0\n")), "");
    auto message = [&](const fs::path& exe, double timeout = 25.0) {
        try {
            dm::validate_agent_binary("hermes", exe, timeout);
        } catch (const dm::InstallError& e) {
            return std::string(e.what());
        }
        return std::string("(passed)");
    };
    EXPECT_EQ(message(script("quiet-fail", "exit 1\n")), "Hermes 启动校验失败。");
    const std::string long_text(500, 'x');
    EXPECT_EQ(message(script("loud-fail", "echo " + long_text + "\nexit 1\n")),
              "Hermes 启动校验失败：" + long_text.substr(0, 240));
    EXPECT_TRUE(message(script("hang", "sleep 30\n"), 1.0).starts_with("Hermes 启动校验失败：超过"));
    EXPECT_EQ(message(home.home() / "absent"), "安装后的 Agent 主程序不存在。");
}

TEST_F(InstallLayout, UpdateCheckerWithNothingInstalled) {
    dm::AgentUpdateChecker checker;
    EXPECT_EQ(checker.get("hermes"), dm::AgentUpdateInfo{"hermes"});
    EXPECT_TRUE(checker.check_async());
    for (int i = 0; i < 500 && checker.is_checking(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(checker.is_checking());
    // Nothing installed: the cache stays empty, so the next call checks again.
    EXPECT_TRUE(checker.check_async());
    for (int i = 0; i < 500 && checker.is_checking(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The checker waits for its worker: a callback that runs after the records
// are stored still finds the checker there when the checker goes right away.
TEST_F(InstallLayout, UpdateCheckerOutlivesItsWorker) {
    std::atomic<bool> called{false};
    {
        auto checker = std::make_unique<dm::AgentUpdateChecker>();
        ASSERT_TRUE(checker->check_async([&, raw = checker.get()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(raw->is_checking());
            called = true;
        }));
    }
    EXPECT_TRUE(called);
}

} // namespace
