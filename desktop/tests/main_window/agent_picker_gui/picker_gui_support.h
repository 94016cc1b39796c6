// What the agent picker's GUI tests share: a message-box recorder, a stub agent, clock-based
// waits that keep Tk running, xdotool clicks and a search by widget text.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/installs/install_layout.h"
#include "testing/child_process.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace picker_gui {

class RecordingDialogs : public tk::TkDialogs {
public:
    std::vector<std::string> boxes;
    std::string message_box(const std::string&, const std::string& message, tk::MessageIcon, tk::MessageButtons,
                            const std::string&) override {
        boxes.push_back(message);
        return "ok";
    }
};

// An agent that starts at once, so that choosing it switches the manager;
// installed when it is Codex or its current.json says so.
class StubAgent : public pavo_runtime::AgentProvider {
public:
    StubAgent(pavo_runtime::ConversationApp& a, std::string id, std::string name)
        : AgentProvider(a), id_(std::move(id)), name_(std::move(name)) {}
    std::string_view agent_id() const override { return id_; }
    std::string_view display_name() const override { return name_; }
    bool is_installed() override { return id_ == "codex" || pavo_agent_download_manager::is_agent_installed(id_); }
    std::pair<bool, std::string> start() override { return {true, ""}; }
    void stop() override {}
    std::string create_or_restore_session(const std::string&) override { return "native"; }
    pavo_runtime::AgentResult send_message(const std::string&, const std::string&, const pavo_base::Value&,
                                           pavo_runtime::AgentEventCallback) override {
        return {true, "", ""};
    }
    bool abort(const std::string&) override { return true; }
    bool health_check() override { return true; }
    pavo_base::Dict get_runtime_info() override { return pavo_base::Dict(); }

private:
    std::string id_, name_;
};

// Pumps Tk until `done` or until `limit_ms` have passed; the last answer of `done`.
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 60000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done() && std::chrono::steady_clock::now() < limit) tk::pump(10);
    return done();
}

// A real click in the middle of the widget at `path`.
inline void click(const std::string& path) {
    tk::settle();
    const auto x = tk::call({"winfo", "rootx", path}).to_int() + tk::call({"winfo", "width", path}).to_int() / 2;
    const auto y = tk::call({"winfo", "rooty", path}).to_int() + tk::call({"winfo", "height", path}).to_int() / 2;
    // A --sync move waits for the pointer to move: never ask it for the spot it is on.
    testing_support::run_process({.argv = {"xdotool", "mousemove", std::to_string(x + 3), std::to_string(y + 3)}});
    testing_support::run_process(
        {.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}});
}

// Every Tk window below `root` whose -text is `text`.
inline std::vector<std::string> with_text(const std::string& root, const std::string& text) {
    std::vector<std::string> out, stack{root};
    while (!stack.empty()) {
        const std::string w = stack.back();
        stack.pop_back();
        if (auto t = tk::try_call({w, "cget", "-text"}); t && t->str() == text) out.push_back(w);
        if (auto kids = tk::try_call({"winfo", "children", w}))
            for (std::string& k : kids->str_list()) stack.push_back(std::move(k));
    }
    return out;
}

} // namespace picker_gui
