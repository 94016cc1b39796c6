// A stand-in for the main window: its own application state, a session()
// that follows the active id, and a view that records what it hears.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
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

    pavo_state::ConversationRef session() override {
        if (session_fails) throw std::runtime_error("window has no session");
        return QuietConversationApp::session();
    }
    void save_state() override { ++saves; }

    void message_added(const pavo_state::MessageRef&) override { draw("added"); }
    void message_changed(const pavo_state::MessageRef&, pavo_runtime::core::MessageChange change) override {
        draw(test_support::change_name(change));
    }
    void turn_state_changed(const pavo_runtime::core::TurnState& turn) override { draw(test_support::turn_name(turn)); }
};

// A chat message map.
inline pavo_base::Dict message(std::string role, std::string content, std::string id = "", bool running = false) {
    pavo_base::Dict m{{"role", role}, {"content", content}};
    if (!id.empty()) m.set("message_id", id);
    if (running) m.set("_running", true);
    return m;
}

} // namespace test_support
