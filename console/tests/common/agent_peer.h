// What the agent-CLI peer tests share: where the pinned CLIs are installed, a
// temporary HOME with its own brindle configuration folder, the environment
// that keeps the CLIs quiet and offline, and a `brindle proxy serve` started
// on a free loopback port and stopped when the test is done with it.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "free_port.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace agent_peer {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The CLI `name` as scripts/install-deps installs it (BRINDLE_PEER_NPM_DIR, else
// ~/.cache/pavo-brindle/npm).
inline fs::path peer_bin(const char* name) {
    const char* dir = std::getenv("BRINDLE_PEER_NPM_DIR");
    const passwd* pw = getpwuid(getuid());
    fs::path base = dir && *dir ? fs::path(dir) : fs::path(pw ? pw->pw_dir : "") / ".cache" / "pavo-brindle" / "npm";
    return base / "node_modules" / ".bin" / name;
}

// A temporary HOME whose Claude Code has finished its first-run questions.
class PeerHome : public testing::Test {
protected:
    fs::path home() const { return dir_.path() / "home"; }
    // The CLI `name` into `cli_` when it is installed; otherwise a note why the
    // test cannot run.
    bool require(const char* name) {
        cli_ = peer_bin(name);
        if (fs::exists(cli_)) return true;
        std::cout << "[ SKIP ] " << name << " CLI not installed at " << cli_ << " (run scripts/install-deps)\n";
        return false;
    }
    // HOME and the brindle folder `config`, with the CLIs' telemetry and colour off.
    Env quiet_env(const fs::path& config) const {
        return {{"HOME", home().string()},           {"BRINDLE_CONFIG_DIR", config.string()},
                {"CLAUDE_CONFIG_DIR", std::nullopt}, {"NO_COLOR", "1"},
                {"DISABLE_TELEMETRY", "1"},          {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    }
    void SetUp() override {
        fs::create_directories(home());
        testing_support::write_file(home() / ".claude.json", R"({"numStartups":1,"hasCompletedOnboarding":true})");
    }

    testing_support::TempDir dir_;
    fs::path cli_;
};

// `brindle proxy serve` on a free port with `env`, stopped by `stop()` or at the
// end of its scope.
class ServedProxy {
public:
    explicit ServedProxy(Env env) : port_(std::to_string(test_common::free_port())) {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN, "proxy", "serve", "--listen-port", port_};
        o.env = std::move(env);
        child_.emplace(o);
        listening_ = child_->wait_for_stdout("Listening on " + url(), std::chrono::seconds(30));
    }
    ~ServedProxy() { stop(); }
    ServedProxy(const ServedProxy&) = delete;
    ServedProxy& operator=(const ServedProxy&) = delete;

    bool listening() const { return listening_; }
    std::string url() const { return "http://127.0.0.1:" + port_; }
    std::string stderr_text() const { return child_->stderr_text(); }
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        child_->kill(SIGTERM);
        child_->wait(std::chrono::seconds(20));
    }

private:
    std::string port_;
    std::optional<testing_support::ChildProcess> child_;
    bool listening_ = false;
    bool stopped_ = false;
};

} // namespace agent_peer
