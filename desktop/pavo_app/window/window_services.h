// What the main window hands each of its components at construction, besides
// the frame the component draws in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {
class AgentRuntimeManager;
}

namespace pavo_app::window {

// The state document is replaced as a whole at sign-in and sign-out, so a
// component asks for it each time it needs it; only the window thread reads or
// changes it.
struct WindowServices {
    // The current state document (a handle on the shared document).
    std::function<pavo_state::StateRef()> state;
    // The conversation the window shows (made when the document has none).
    std::function<pavo_state::ConversationRef()> session;
    // False while signed out: the in-memory document has no file and no list.
    std::function<bool()> has_state_file;
    // Persists the document (the state writer takes a snapshot).
    std::function<void()> save;
    // The window's agent runtime manager, which registers the managers of
    // conversations running in the background.
    std::function<std::shared_ptr<pavo_runtime::core::AgentRuntimeManager>()> agent_runtime;
    // A notice in a message box over the window.
    std::function<void(const std::string&)> toast;
    // The Tk path of the top-level window (parent of dialogs).
    std::function<std::string()> window_path;
    // Runs a step once the window is on the screen, when the UI thread is idle
    // (soon, when it is shown already): drawing nothing on screen waits for it
    // so that it never holds back the first paint. UI thread only.
    std::function<void(std::function<void()>)> when_shown;
};

// The names of the slots `s` leaves empty, in declaration order.
inline std::vector<std::string_view> unfilled_window_services(const WindowServices& s) {
    // Every slot is a std::function of one size: a new member changes the size
    // and stops the build until it is named here.
    static_assert(sizeof(WindowServices) == 8 * sizeof(std::function<void()>), "name every slot below");
    std::vector<std::string_view> out;
    auto check = [&](std::string_view name, const auto& f) {
        if (!f) out.push_back(name);
    };
    check("state", s.state);
    check("session", s.session);
    check("has_state_file", s.has_state_file);
    check("save", s.save);
    check("agent_runtime", s.agent_runtime);
    check("toast", s.toast);
    check("window_path", s.window_path);
    check("when_shown", s.when_shown);
    return out;
}

} // namespace pavo_app::window
