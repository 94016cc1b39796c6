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
inline const char* change_name(pavo_runtime::MessageChange change) {
    switch (change) {
        case pavo_runtime::MessageChange::content: return "changed:content";
        case pavo_runtime::MessageChange::stream: return "changed:stream";
        case pavo_runtime::MessageChange::list: return "changed:list";
    }
    return "changed:?";
}
inline const char* turn_name(const pavo_runtime::TurnState& state) {
    switch (state.change) {
        case pavo_runtime::TurnChange::running: return state.running ? "turn:running" : "turn:idle";
        case pavo_runtime::TurnChange::send_action: return "turn:send_action";
        case pavo_runtime::TurnChange::composer_files: return "turn:composer_files";
        case pavo_runtime::TurnChange::scroll_to_end: return "turn:scroll_to_end";
    }
    return "turn:?";
}

class QuietConversationApp : public pavo_runtime::ConversationApp, public pavo_runtime::ConversationObserver {
public:
    pavo_base::Dict state;
    pavo_runtime::TurnMembers turn_members;
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> manager;

    pavo_state::StateRef app_state() override { return pavo_state::StateRef(state); }
    pavo_state::SessionRef session() override {
        const pavo_base::Value sessions = state.get("sessions");
        if (!sessions.is_list() || sessions.as_list().empty()) throw std::runtime_error("no conversation");
        const pavo_base::Value active = state.get("active_session_id");
        for (const pavo_base::Value& s : sessions.as_list())
            if (s.is_dict() && s.get("id") == active) return pavo_state::SessionRef(s.as_dict());
        return pavo_state::SessionRef(sessions.as_list()[0].as_dict());
    }
    void save_state() override {}
    pavo_runtime::TurnMembers& turn() override { return turn_members; }
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> agent_runtime() override { return manager; }
    void set_agent_runtime(std::shared_ptr<pavo_runtime::AgentRuntimeManager> m) override { manager = std::move(m); }
    void post_to_ui(std::function<void()> fn) override { fn(); }

    pavo_runtime::ConversationObserver& view() override { return *this; }
    void message_added(const pavo_state::MessageRef&) override {}
    void message_changed(const pavo_state::MessageRef&, pavo_runtime::MessageChange) override {}
    void turn_state_changed(const pavo_runtime::TurnState&) override {}
};

} // namespace test_support
