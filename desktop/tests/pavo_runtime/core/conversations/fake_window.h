// A stand-in for the main window: its own application state, a session()
// that follows the active id, and drawing hooks that record their calls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_host.h"
#include "tests/support/quiet_conversation_app.h"

namespace test_support {

class FakeWindow : public QuietConversationApp {
public:
    std::vector<std::string> drawn; // hooks may be called from worker threads
    std::mutex drawn_mutex;
    void draw(const char* what) {
        std::lock_guard lock(drawn_mutex);
        drawn.push_back(what);
    }
    int saves = 0;
    bool session_fails = false;

    pavo_base::Dict session() override {
        if (session_fails) throw std::runtime_error("window has no session");
        return QuietConversationApp::session();
    }
    void save_state() override { ++saves; }

    void render_messages() override { draw("render_messages"); }
    void append_message_widget(const pavo_base::Dict&) override { draw("append"); }
    void render_user_message(const pavo_base::Dict&) override { draw("user"); }
    void render_ai_message(const pavo_base::Dict&) override { draw("ai"); }
    void refresh_ai_message(const pavo_base::Dict&) override { draw("refresh_ai"); }
    void refresh_event_stream(const pavo_base::Dict&) override { draw("events"); }
    void schedule_scroll_bottom() override { draw("scroll"); }
    void render_chat_attachments() override { draw("attachments"); }
    void render_composer_files() override { draw("composer_files"); }
    void set_send_running(bool) override { draw("send_running"); }
    void refresh_send_action() override { draw("send_action"); }
};

// A chat message map.
inline pavo_base::Dict message(std::string role, std::string content, std::string id = "", bool running = false) {
    pavo_base::Dict m{{"role", role}, {"content", content}};
    if (!id.empty()) m.set("message_id", id);
    if (running) m.set("_running", true);
    return m;
}

} // namespace test_support
