// The real npm registry: the latest release resolves on it, and npm installs
// the pinned opencode-ai into a staging folder whose executable passes the
// start check; nothing npm started is left running.
#include <gtest/gtest.h>

#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/node_runtime.h"
#include "pavo_runtime/installs/agents/opencode_install.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"

namespace dm = pavo_agent_download_manager;

namespace {

constexpr const char* kPinned = "1.19.5";

class NpmRegistryPeer : public ::testing::Test {
protected:
    NpmRegistryPeer() {
        env.set("PAVO_NPM_MIRROR_REGISTRY", "https://registry.npmjs.org");
        env.set("npm_config_update_notifier", "false");
    }
    testing_support::TempHome home;
    testing_support::StartedProcesses processes;
    testing_support::ScopedEnv env;
};

TEST_F(NpmRegistryPeer, PinnedOpenCodeInstallsAndAnswersItsVersion) {
    if (!dm::find_npm_command()) GTEST_SKIP() << "no npm on this machine";
    const auto release = dm::resolve_opencode_release();
    EXPECT_FALSE(release.version.empty());
    EXPECT_TRUE(release.tarball_url.starts_with("https://registry.npmjs.org/"));
    std::vector<std::string> lines;
    dm::InstallJob job("opencode", [&](double, const std::string&, const std::string& d) { lines.push_back(d); });
    const auto staging = home.home() / "staging";
    std::filesystem::create_directories(staging);
    dm::OpenCodeRelease pinned = release;
    pinned.version = kPinned;
    const auto exe = dm::install_opencode_from_npm(job, pinned, staging);
    EXPECT_EQ(exe, staging / "node_modules" / "opencode-ai" / "bin" / "opencode.exe");
    EXPECT_NE(dm::validate_agent_binary("opencode", exe, 60).find(kPinned), std::string::npos);
    const auto left = processes.survivors();
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
}

} // namespace
