// Real shells under tmux complete `brindle pro<TAB>` from the installed files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/ci_skip.h"
#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

// Runs one tmux command and returns what it printed. The -L name selects a separate tmux server,
// so kill-server at the end of a pass leaves other sessions alone.
std::string tmux(const std::string& socket, std::vector<std::string> args) {
    testing_support::ChildOptions o;
    o.argv = {"tmux", "-L", socket};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return testing_support::run_process(std::move(o)).out;
}

// command -v is built into the shell, so it has to go through sh and cannot be started directly.
bool have(const char* program) {
    testing_support::ChildOptions o;
    o.argv = {"sh", "-c", std::string("command -v ") + program};
    return testing_support::run_process(std::move(o)).status.code == 0;
}

TEST(ShellCompletion, BashAndZshCompleteCommandWordsUnderTmux) {
    if (!have("tmux") || !have("zsh") || !have("bash")) SKIP_UNLESS_CI() << "tmux, bash and zsh are needed";
    const std::string bin_dir = std::filesystem::path(BRINDLE_BIN).parent_path().string();
    for (std::string shell : {"bash", "zsh"}) {
        Sandbox box;
        auto installed = box.run({"completions", "install", "--shell", shell, "--activate"});
        ASSERT_EQ(installed.status.code, 0) << installed.err;
        // The process id and the shell name keep parallel runs, and the two passes of this loop,
        // on different servers.
        const std::string socket = "brindle-cli-test-" + std::to_string(getpid()) + "-" + shell;
        std::string command =
            "env -i HOME=" + box.home().string() + " PATH=" + bin_dir + ":/usr/bin:/bin TERM=xterm " + shell + " -i";
        tmux(socket, {"new-session", "-d", "-x", "200", "-y", "40", command});
        // Wait for the prompt before typing.
        std::string screen;
        // Polls for up to 100 × 100 ms, about 10 seconds, while the pane holds nothing but blanks.
        for (int i = 0; i < 100 && screen.find_first_not_of(" \n") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            screen = tmux(socket, {"capture-pane", "-p"});
        }
        tmux(socket, {"send-keys", "brindle pro", "Tab"});
        // Both words start with "pro", so bash has nothing to add on the first Tab and lists the
        // choices on the second.
        if (shell == "bash") tmux(socket, {"send-keys", "Tab"});
        bool found = false;
        for (int i = 0; i < 100 && !found; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            screen = tmux(socket, {"capture-pane", "-p"});
            found = screen.find("provider") != std::string::npos && screen.find("proxy") != std::string::npos;
        }
        // The server is stopped before the result is checked, so a failed match leaves no session
        // behind.
        tmux(socket, {"kill-server"});
        EXPECT_TRUE(found) << shell << " screen:\n" << screen;
    }
}

} // namespace
