#include "pavo_runtime/core/conversation_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "testing/temp_env.h"

namespace pr = pavo_runtime;

namespace {

pr::RuntimeStatePtr state_on_new_thread() {
    pr::RuntimeStatePtr seen;
    std::thread([&] { seen = pr::state(); }).join();
    return seen;
}

} // namespace

TEST(ConversationState, FreshThreadSeesProcessWideSetOnDefaultPort) {
    auto seen = state_on_new_thread();
    EXPECT_EQ(seen, pr::process_wide_state());
    EXPECT_EQ(seen->values().BRINDLE_PORT, 15721);
    EXPECT_EQ(seen->values().BRINDLE_LOCAL_BASE, "http://127.0.0.1:15721");
    EXPECT_EQ(pr::current(), nullptr);
}

TEST(ConversationState, MakeStateDerivesPathsAndPortAndCreatesNothing) {
    testing_support::TempDir dir;
    const auto root = dir / "missing" / "conv";
    auto s = pr::make_state(root);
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

TEST(ConversationState, ScopeBindsAndRestoresOnReturnAndOnError) {
    testing_support::TempDir dir;
    auto a = pr::make_state(dir / "a");
    auto b = pr::make_state(dir / "b");
    {
        pr::ConversationScope outer(a);
        EXPECT_EQ(pr::state(), a);
        {
            pr::ConversationScope inner(b);
            EXPECT_EQ(pr::state(), b);
        }
        EXPECT_EQ(pr::state(), a);
        try {
            pr::ConversationScope failing(b);
            throw std::runtime_error("turn failed");
        } catch (const std::runtime_error&) {}
        EXPECT_EQ(pr::state(), a);
        {
            // A call for an object without a conversation of its own hides the
            // outer conversation instead of inheriting it.
            pr::ConversationScope none(nullptr);
            EXPECT_EQ(pr::current(), nullptr);
            EXPECT_EQ(pr::state(), pr::process_wide_state());
        }
        EXPECT_EQ(pr::current(), a);
    }
    EXPECT_EQ(pr::current(), nullptr);
}

TEST(ConversationState, WrappedWorkerKeepsConversationAfterScopeEnds) {
    testing_support::TempDir dir;
    auto a = pr::make_state(dir / "a");
    std::promise<void> scope_closed;
    pavo_jobs::Thread worker;
    std::thread plain;
    pr::RuntimeStatePtr seen_by_worker, seen_by_plain;
    {
        pr::ConversationScope scope(a);
        worker = pr::start_worker([&, closed = scope_closed.get_future().share()] {
            closed.wait();
            seen_by_worker = pr::state();
        });
        plain = std::thread([&] { seen_by_plain = pr::state(); });
    }
    scope_closed.set_value();
    worker.join();
    plain.join();
    EXPECT_EQ(seen_by_worker, a);
    EXPECT_EQ(seen_by_plain, pr::process_wide_state());
}

TEST(ConversationState, WrappedTargetPassesArgumentsAndResult) {
    testing_support::TempDir dir;
    auto a = pr::make_state(dir / "a");
    std::function<int(int)> target;
    {
        pr::ConversationScope scope(a);
        target = pr::context_target([a](int x) { return pr::state() == a ? x * 2 : -1; });
    }
    EXPECT_EQ(target(21), 42);
    EXPECT_EQ(pr::current(), nullptr);
}

TEST(ConversationState, SecondConcurrentRunOfOneTargetIsRefused) {
    bool inner_called = false;
    std::function<void()> self;
    auto target = pr::context_target([&] { EXPECT_THROW(self(), std::runtime_error); });
    self = [&] {
        target();
        inner_called = true;
    };
    target();
    EXPECT_FALSE(inner_called);
}

TEST(ConversationState, WritesReachOnlyTheSetWrittenTo) {
    testing_support::TempDir dir;
    auto a = pr::make_state(dir / "a");
    const auto before = pr::process_wide_state()->values().ACTIVE_ROUTE_SIGNATURE;
    a->update([](pr::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "sig-a"; });
    EXPECT_EQ(pr::process_wide_state()->values().ACTIVE_ROUTE_SIGNATURE, before);
    pr::state()->update([](pr::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "sig-default"; });
    EXPECT_EQ(state_on_new_thread()->values().ACTIVE_ROUTE_SIGNATURE, "sig-default");
    EXPECT_EQ(a->values().ACTIVE_ROUTE_SIGNATURE, "sig-a");
    pr::process_wide_state()->update([&](pr::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = before; });
}
