// `brindle provider switch` killed with SIGKILL at a random system call (a
// rename, a write of a file or of the database, an fsync, an unlink), injected
// by strace into the real process; then the next command runs. Whatever the
// point, every provider keeps its own key and address, the database, the
// device settings and the live files name the same provider, and no
// temporary file is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "testing/ci_skip.h"
#include "stores.h"

namespace {

using switch_test::AppType;

bool have_strace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

struct Point {
    const char* syscall;
    int most; // calls of that kind a switch makes, at most (later counts let it finish)
};

const Point kPoints[] = {{"rename", 10}, {"write", 16}, {"pwrite64", 24}, {"fsync", 12}, {"unlink", 6}};

} // namespace

// Every rename, write, database write and fsync of one Codex switch (two live
// files, the database and the device settings), in turn, until the switch
// runs through without reaching the chosen call.
TEST(SwitchKilled, EachRenameAndWriteOfACodexSwitchInTurn) {
    if (!have_strace()) SKIP_UNLESS_CI() << "strace is not installed";
    switch_test::Stores box;
    for (const char* syscall : {"rename", "write", "pwrite64", "fsync"}) {
        int kills = 0;
        bool finished = false;
        for (int when = 1; when <= 80 && !finished; ++when) {
            const std::string target = box.db_current(AppType::Codex) == "b" ? "c" : "b";
            const std::string context = std::string("SIGKILL at ") + syscall + " #" + std::to_string(when);
            auto run =
                box.run_argv({"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + syscall, "-e",
                              std::string("inject=") + syscall + ":signal=SIGKILL:when=" + std::to_string(when),
                              BRINDLE_BIN, "--app", "codex", "provider", "switch", target});
            auto next = box.run({"--app", "codex", "provider", "list"});
            ASSERT_EQ(next.status.code, 0) << context << "\n" << next.err;
            box.expect_consistent(AppType::Codex, context);
            EXPECT_EQ(box.temp_files(), std::vector<std::string>{}) << context;
            if (::testing::Test::HasFailure()) return;
            finished = run.status.code == 0; // the switch no longer reaches call #when
            kills += finished ? 0 : 1;
        }
        std::cout << syscall << ": killed at each of " << kills << " calls\n";
        EXPECT_TRUE(finished) << syscall;
        EXPECT_GE(kills, 1) << syscall;
    }
    box.expect_user_settings_kept();
}

TEST(SwitchKilled, StoresAgreeAndKeysStayWithTheirProvidersAfterAKillAtAnyPoint) {
    if (!have_strace()) SKIP_UNLESS_CI() << "strace is not installed";
    switch_test::Stores box;
    std::mt19937 rng(20261218);
    const AppType apps[] = {AppType::Claude, AppType::Codex, AppType::Gemini};
    int killed = 0;
    for (int round = 0; round < 50; ++round) {
        const AppType app = apps[round % 3];
        const std::string app_name(brindle::core::app_id(app));
        const std::string current = box.db_current(app);
        std::vector<std::string> others;
        for (const auto& id : switch_test::kIds)
            if (id != current) others.push_back(id);
        const std::string target = others[rng() % others.size()];
        const Point& point = kPoints[rng() % std::size(kPoints)];
        const int when = 1 + static_cast<int>(rng() % point.most);
        const std::string context = "round " + std::to_string(round) + ": " + app_name + " " + current + " -> " +
                                    target + ", SIGKILL at " + point.syscall + " #" + std::to_string(when);

        auto run =
            box.run_argv({"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + point.syscall, "-e",
                          std::string("inject=") + point.syscall + ":signal=SIGKILL:when=" + std::to_string(when),
                          BRINDLE_BIN, "--app", app_name, "provider", "switch", target});
        if (run.status.code != 0) ++killed;

        // The next command: a listing, or another switch.
        if (rng() % 2 == 0) {
            auto next = box.run({"--app", app_name, "provider", "list"});
            ASSERT_EQ(next.status.code, 0) << context << "\n" << next.err;
        } else {
            const std::string& again = switch_test::kIds[rng() % switch_test::kIds.size()];
            auto next = box.run({"--app", app_name, "provider", "switch", again});
            ASSERT_EQ(next.status.code, 0) << context << " then switch " << again << "\n" << next.out << next.err;
        }
        for (AppType each : apps) box.expect_consistent(each, context);
        EXPECT_EQ(box.temp_files(), std::vector<std::string>{}) << context;
        if (::testing::Test::HasFailure()) break;
    }
    box.expect_user_settings_kept();
    // The random points did interrupt switches (else the test proves little).
    EXPECT_GT(killed, 10);
}
