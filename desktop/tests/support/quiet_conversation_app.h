// A ConversationApp without a window, for tests and benchmarks: its own state
// map, the active conversation (else the first), saves and drawing hooks that
// do nothing, and work for the UI thread run at once. Derive from it and
// override the hooks a test watches.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_host.h"

namespace test_support {

class QuietConversationApp : public pavo_runtime::ConversationApp {
public:
    pavo_base::Dict state;
    pavo_runtime::TurnMembers turn_members;
    pavo_base::Dict members;
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> manager;

    pavo_base::Dict app_state() override { return state; }
    pavo_base::Dict session() override {
        pavo_runtime::AppStateLock lock;
        const pavo_base::Value sessions = state.get("sessions");
        if (!sessions.is_list() || sessions.as_list().empty()) throw std::runtime_error("no conversation");
        const pavo_base::Value active = state.get("active_session_id");
        for (const pavo_base::Value& s : sessions.as_list())
            if (s.is_dict() && s.get("id") == active) return s.as_dict();
        return sessions.as_list()[0].as_dict();
    }
    void save_state() override {}
    pavo_runtime::TurnMembers& turn() override { return turn_members; }
    pavo_base::Dict conversation_members() override { return members; }
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> agent_runtime() override { return manager; }
    void set_agent_runtime(std::shared_ptr<pavo_runtime::AgentRuntimeManager> m) override { manager = std::move(m); }
    void post_to_ui(std::function<void()> fn) override { fn(); }

    void render_messages() override {}
    void append_message_widget(const pavo_base::Dict&) override {}
    void render_user_message(const pavo_base::Dict&) override {}
    void render_ai_message(const pavo_base::Dict&) override {}
    void refresh_ai_message(const pavo_base::Dict&) override {}
    void refresh_event_stream(const pavo_base::Dict&) override {}
    void schedule_scroll_bottom() override {}
    void render_chat_attachments() override {}
    void render_composer_files() override {}
    void set_send_running(bool) override {}
    void refresh_send_action() override {}
};

} // namespace test_support
