// Quiet conversation hosts (quiet_conversation_app.h) for the Codex tests: one
// whose conversation state, and the folder it keeps, are the test's `runtime`;
// and the same with a window the test pumps in place of the UI thread.
#pragma once

#include <filesystem>
#include <optional>

#include "pavo_base/value.h"
#include "pavo_runtime/codex/app_server/codex_app_server.h"

#include "pavo_runtime/core/conversation_state.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/quiet_conversation_app.h"

namespace test_support {

struct RuntimeHostApp : QuietConversationApp {
    pavo_runtime::core::RuntimeStatePtr runtime;
    // The conversation folder home/conv, the workspace home/work, and one
    // empty conversation "c1".
    void open_in(const std::filesystem::path& home) {
        runtime = pavo_runtime::core::make_state(home / "conv");
        std::filesystem::create_directories(home / "work");
        state = pavo_base::Dict{
            {"workspace_path", (home / "work").string()},
            {"sessions", pavo_base::List{pavo_base::Dict{{"id", "c1"}, {"messages", pavo_base::List()}}}}};
    }
    pavo_runtime::core::RuntimeStatePtr conversation_runtime_state() const override { return runtime; }
    std::optional<std::filesystem::path> conversation_root() const override { return runtime->root(); }
};

struct WindowedRuntimeHostApp : RuntimeHostApp {
    FakeAgentWindow window;
    pavo_runtime::core::AgentWindow* agent_window() override { return &window; }
    // What is meant for the window thread waits for the test's pump.
    void post_to_ui(std::function<void()> fn) override { window.post(std::move(fn)); }
    // The running Codex turn is under way: its app-server client knows the
    // turn's id (from the answer to turn/start); only now can it be stopped
    // or steered.
    bool codex_turn_under_way() {
        const auto client = turn().current_app_server();
        return client && !client->turn_id().empty();
    }
};

} // namespace test_support
