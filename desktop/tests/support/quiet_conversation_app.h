// A ConversationApp without a window, for tests and benchmarks: its own state
// map, the active conversation (else the first), saves that do nothing, work
// for the UI thread run at once, and a view that hears nothing (the object is
// its own view). Derive from it and override the view's calls a test watches.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include "pavo_runtime/core/conversation_host.h"

namespace test_support {

// What a recording view writes down for each call.
inline const char* change_name(pavo_runtime::core::MessageChange change) {
    switch (change) {
        case pavo_runtime::core::MessageChange::content: return "changed:content";
        case pavo_runtime::core::MessageChange::stream: return "changed:stream";
        case pavo_runtime::core::MessageChange::list: return "changed:list";
    }
    return "changed:?";
}
inline const char* turn_name(const pavo_runtime::core::TurnState& state) {
    switch (state.change) {
        case pavo_runtime::core::TurnChange::running: return state.running ? "turn:running" : "turn:idle";
        case pavo_runtime::core::TurnChange::send_action: return "turn:send_action";
        case pavo_runtime::core::TurnChange::composer_files: return "turn:composer_files";
        case pavo_runtime::core::TurnChange::scroll_to_end: return "turn:scroll_to_end";
    }
    return "turn:?";
}

// A test's application state: a record of its own, seeded from a tree
// (`app.state = Dict{...}`: the tree is taken, not shared with the test).
struct TestState : pavo_state::StateRef {
    using StateRef = pavo_state::StateRef;
    TestState() : StateRef(StateRef::make()) {}
    TestState& operator=(pavo_base::Dict tree) {
        StateRef::operator=(StateRef::adopt(std::move(tree)));
        return *this;
    }
    TestState& operator=(const StateRef& other) {
        StateRef::operator=(other);
        return *this;
    }
};

class QuietConversationApp : public pavo_runtime::core::ConversationApp,
                             public pavo_runtime::core::ConversationObserver {
public:
    TestState state;
    pavo_runtime::core::TurnMembers turn_members;
    std::shared_ptr<pavo_runtime::core::AgentRuntimeManager> manager;

    pavo_state::StateRef app_state() override { return state; }
    pavo_state::ConversationRef session() override {
        const auto sessions = state.rows(&pavo_state::AccountState::sessions);
        if (sessions.empty()) throw std::runtime_error("no conversation");
        if (auto shown =
                sessions.find(&pavo_state::Conversation::id, state.text(&pavo_state::AccountState::active_session_id)))
            return shown;
        return sessions.at(0);
    }
    // The shown conversation's messages, made a list when there is none.
    pavo_state::RefList<pavo_state::Message> messages() {
        return session().ensure_rows(&pavo_state::Conversation::messages);
    }
    void save_state() override {}
    // A stand-in for the window: the window's program-wide set.
    pavo_runtime::core::RuntimeStatePtr conversation_runtime_state() const override {
        return pavo_runtime::core::process_wide_state();
    }
    pavo_runtime::core::TurnMembers& turn() override { return turn_members; }
    std::shared_ptr<pavo_runtime::core::AgentRuntimeManager> agent_runtime() override { return manager; }
    void set_agent_runtime(std::shared_ptr<pavo_runtime::core::AgentRuntimeManager> m) override {
        manager = std::move(m);
    }
    void post_to_ui(std::function<void()> fn) override { fn(); }

    pavo_runtime::core::ConversationObserver& view() override { return *this; }
    void message_added(const pavo_state::MessageRef&) override {}
    void message_changed(const pavo_state::MessageRef&, pavo_runtime::core::MessageChange) override {}
    void turn_state_changed(const pavo_runtime::core::TurnState&) override {}
};

} // namespace test_support
