// What the agent picker's GUI tests share: a message-box recorder, a stub agent, and a
// search by widget text; waits and clicks are the window tests' shared ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pavo_app/main_window/app.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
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

// The window's options for a test whose home is `home`: the program's folder
// there, no log, and `dialogs` answering the window's dialogs.
inline pavo_app::main_window::App::Options window_options(const std::filesystem::path& home, tk::Dialogs& dialogs) {
    pavo_app::main_window::App::Options o;
    o.app_dir = home / "program";
    o.log = [](const std::string&) {};
    o.dialogs = test_support::dialogs_of(dialogs);
    return o;
}

// An agent that starts at once, so that choosing it switches the manager;
// installed when it is Codex or its current.json says so.
class StubAgent : public test_support::StandInAgent {
public:
    StubAgent(pavo_runtime::core::ConversationApp& a, std::string id, std::string name)
        : StandInAgent(a), id_(std::move(id)), name_(std::move(name)) {}
    std::string_view agent_id() const override { return id_; }
    std::string_view display_name() const override { return name_; }
    bool is_installed() override { return id_ == "codex" || pavo_runtime::installs::agents::is_agent_installed(id_); }

private:
    std::string id_, name_;
};

// Pumps Tk until `done` or until `limit_ms` have passed; the last answer of `done`.
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 60000) {
    return test_support::gui::wait_until(done, std::chrono::milliseconds(limit_ms));
}

using test_support::gui::click;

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
