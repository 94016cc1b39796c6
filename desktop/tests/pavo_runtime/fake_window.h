// A stand-in for the main window: its own application state, a session()
// that follows the active id, and drawing hooks that record their calls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_runtime/app_state_lock.h"
#include "pavo_runtime/conversation_host.h"

namespace test_support {

// Lets conversation code run against a ConversationApp without a real window. A test fills state,
// members and turn_members, hands the object over, then reads drawn and saves to see what
// happened. The drawing hooks drop their arguments and append a fixed tag through draw(), so drawn
// shows which hooks ran and in what order, but not with which message. post_to_ui() runs its
// function at once on the calling thread, so no event loop is needed.
class FakeWindow : public pavo_runtime::ConversationApp {
public:
    pavo_base::Dict state;
    std::vector<std::string> drawn; // hooks may be called from worker threads
    std::mutex drawn_mutex;
    void draw(const char* what) {
        std::lock_guard lock(drawn_mutex);
        drawn.push_back(what);
    }
    int saves = 0;
    bool session_fails = false;
    pavo_runtime::TurnMembers turn_members;
    pavo_base::Dict members;
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> manager;

    pavo_base::Dict app_state() override { return state; }
    pavo_base::Dict session() override {
        // Held across the whole lookup, so the active id and the session list are read under one
        // lock; a throw releases it too.
        pavo_runtime::AppStateLock lock;
        if (session_fails) throw std::runtime_error("window has no session");
        const auto active = state.get("active_session_id");
        auto sessions = state.at("sessions").as_list();
        for (auto& s : sessions)
            if (s.get("id") == active) return s.as_dict();
        // An unknown or missing active id falls back to the first session, so state must hold at
        // least one.
        return sessions[0].as_dict();
    }
    void save_state() override { ++saves; }
    pavo_runtime::TurnMembers& turn() override { return turn_members; }
    pavo_base::Dict conversation_members() override { return members; }
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> agent_runtime() override { return manager; }
    void set_agent_runtime(std::shared_ptr<pavo_runtime::AgentRuntimeManager> m) override { manager = std::move(m); }
    void post_to_ui(std::function<void()> fn) override { fn(); }

    void render_messages() override { draw("render_messages"); }
    void _pavo_append_message_widget(const pavo_base::Dict&) override { draw("append"); }
    void _pavo_render_user_message(const pavo_base::Dict&) override { draw("user"); }
    void _pavo_render_ai_message(const pavo_base::Dict&) override { draw("ai"); }
    void _pavo_refresh_ai_message(const pavo_base::Dict&) override { draw("refresh_ai"); }
    void _pavo_refresh_event_stream(const pavo_base::Dict&) override { draw("events"); }
    void _pavo_schedule_scroll_bottom() override { draw("scroll"); }
    void _pavo_render_chat_attachments() override { draw("attachments"); }
    void _pavo_render_composer_files() override { draw("composer_files"); }
    void _pavo_set_send_running(bool) override { draw("send_running"); }
    void _pavo_refresh_send_action() override { draw("send_action"); }
};

// A chat message map.
inline pavo_base::Dict message(std::string role, std::string content, std::string id = "", bool running = false) {
    pavo_base::Dict m{{"role", role}, {"content", content}};
    // Optional keys are left out rather than stored empty or false: message("user", "hi") has just
    // role and content.
    if (!id.empty()) m.set("message_id", id);
    if (running) m.set("_running", true);
    return m;
}

} // namespace test_support
