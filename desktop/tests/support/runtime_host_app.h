// Quiet conversation hosts (quiet_conversation_app.h) for the Codex tests: one
// whose conversation state, and the folder it keeps, are the test's `runtime`;
// and the same with a window the test pumps in place of the UI thread.
#pragma once

#include <filesystem>
#include <optional>

#include "pavo_runtime/core/conversation_state.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/quiet_conversation_app.h"

namespace test_support {

struct RuntimeHostApp : QuietConversationApp {
    pavo_runtime::RuntimeStatePtr runtime;
    pavo_runtime::RuntimeStatePtr conversation_runtime_state() const override { return runtime; }
    std::optional<std::filesystem::path> conversation_root() const override { return runtime->root(); }
};

struct WindowedRuntimeHostApp : RuntimeHostApp {
    FakeAgentWindow window;
    pavo_runtime::AgentWindow* agent_window() override { return &window; }
};

} // namespace test_support
