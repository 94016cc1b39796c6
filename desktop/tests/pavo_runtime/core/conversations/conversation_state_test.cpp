/*
 * Checks that runtime values live in separate sets: one shared by the whole program, and one made
 * for each folder handed to make_state. Reads go through values() and writes through update(), and
 * the tests compare sets to show that a write stays in the set it was made on. The program-wide
 * set is shared by the tests here too, so the one that changes it puts the old value back at the
 * end.
 */
#include "pavo_runtime/core/conversation_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/temp_env.h"

namespace pr = pavo_runtime;

TEST(ConversationState, TheWindowsSetIsProgramWideOnTheDefaultPort) {
    const pr::core::RuntimeStatePtr window = pr::core::process_wide_state();
    EXPECT_EQ(window, pr::core::process_wide_state()) << "one set for the whole program";
    EXPECT_EQ(window->values().BRINDLE_PORT, 15721);
    EXPECT_EQ(window->values().BRINDLE_LOCAL_BASE, "http://127.0.0.1:15721");
    EXPECT_TRUE(pr::core::is_window_state(*window));
    testing_support::TempDir dir;
    EXPECT_FALSE(pr::core::is_window_state(*pr::core::make_state(dir / "conv")));
}

TEST(ConversationState, MakeStateDerivesPathsAndPortAndCreatesNothing) {
    testing_support::TempDir dir;
    // Neither "missing" nor "conv" exists, so the final check on "missing" would notice a folder
    // made at either level.
    const auto root = dir / "missing" / "conv";
    auto s = pr::core::make_state(root);
    auto v = s->values();
    EXPECT_EQ(v.CODEX_HOME, root / "codex-home");
    EXPECT_EQ(v.CODEX_CONFIG, root / "codex-home" / "config.toml");
    EXPECT_EQ(v.CODEX_AUTH, root / "codex-home" / "auth.json");
    EXPECT_EQ(v.CODEX_CATALOG, root / "codex-home" / "brindle-model-catalog.json");
    EXPECT_EQ(v.BRINDLE_CONFIG_DIR, root / "brindle");
    EXPECT_GT(v.BRINDLE_PORT, 0);
    EXPECT_EQ(v.BRINDLE_LOCAL_BASE, "http://127.0.0.1:" + std::to_string(v.BRINDLE_PORT));
    EXPECT_TRUE(v.ACTIVE_ROUTE_SIGNATURE.empty());
    EXPECT_TRUE(v.ACTIVE_CODEX_API_KEY.empty());
    EXPECT_EQ(v.BRINDLE_PROCESS, nullptr);
    EXPECT_EQ(s->root(), root);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(ConversationState, WritesReachOnlyTheSetWrittenTo) {
    testing_support::TempDir dir;
    auto a = pr::core::make_state(dir / "a");
    // Serves twice: to show that writing to a leaves the shared set alone, and to restore that set
    // at the end.
    const auto before = pr::core::process_wide_state()->values().ACTIVE_ROUTE_SIGNATURE;
    a->update([](pr::core::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "sig-a"; });
    EXPECT_EQ(pr::core::process_wide_state()->values().ACTIVE_ROUTE_SIGNATURE, before);
    pr::core::process_wide_state()->update(
        [](pr::core::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "sig-default"; });
    std::string seen;
    // Reading from a second thread shows the value is not kept per thread; join() must come before
    // seen is read.
    std::thread([&, window = pr::core::process_wide_state()] {
        seen = window->values().ACTIVE_ROUTE_SIGNATURE;
    }).join();
    EXPECT_EQ(seen, "sig-default");
    EXPECT_EQ(a->values().ACTIVE_ROUTE_SIGNATURE, "sig-a");
    pr::core::process_wide_state()->update([&](pr::core::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = before; });
}
