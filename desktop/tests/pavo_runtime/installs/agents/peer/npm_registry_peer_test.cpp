// The real npm registry: the latest release resolves on it, and npm installs
// the pinned opencode-ai into a staging folder whose executable passes the
// start check; nothing npm started is left running.
#include <gtest/gtest.h>

#include <algorithm>

#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "pavo_runtime/installs/agents/node_runtime.h"
#include "pavo_runtime/installs/agents/opencode_install.h"
#include "pavo_runtime/installs/agents/start_check.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"

namespace dm = pavo_runtime::installs::agents;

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
    dm::OpenCodeRelease pinned = dm::read_opencode_release(
        release.registry, dm::request_json(release.registry + "/opencode-ai/" + kPinned, 30.0));
    // The public registry gives no "size": the tarballs' own lengths make the
    // figure, the package and its two x86-64 glibc builds some 150 MB.
    const long long bytes = dm::opencode_download_bytes(pinned);
    if (dm::node_arch() == "x64") {
        EXPECT_GT(bytes, 100LL << 20);
    }
    std::vector<double> fractions;
    dm::InstallJob watched("opencode", [&](double f, const std::string&, const std::string& d) {
        fractions.push_back(f);
        lines.push_back(d);
    });
    const auto exe = dm::install_opencode_from_npm(watched, pinned, staging, bytes);
    EXPECT_EQ(exe, staging / "node_modules" / "opencode-ai" / "bin" / "opencode.exe");
    EXPECT_NE(dm::validate_agent_binary("opencode", exe, 60).find(kPinned), std::string::npos);
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) { return f > 0.05 && f < 0.98; }))
        << "the bar stood still during the download";
    // npm and the start check leave the user's home as it was.
    for (const char* left : {".npm", ".cache", ".config", ".local"})
        EXPECT_FALSE(std::filesystem::exists(home.home() / left)) << left;
    const auto left = processes.survivors();
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
}

} // namespace
