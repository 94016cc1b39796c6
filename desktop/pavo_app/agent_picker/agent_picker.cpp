#include "pavo_app/agent_picker/agent_picker.h"

#include <cstdio>

#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/agent_selector.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_runtime/installs/agents/agent_update_checker.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::agent_picker {

namespace {

class AgentPicker final : public window::WindowComponent {
public:
    explicit AgentPicker(PickerWindow window) : window_(window) {}
    void build() override {
        set_picker_window_open(true);
        refresh_agent_selector(window_);
        try {
            timer_ = tk::after(1500, [window = window_] {
                if (picker_window_open()) check_agent_updates_async(window, false);
            });
        } catch (const tk::Error&) {
            // The window went meanwhile: no update check to schedule.
        }
        built_ = true;
    }
    void close() override {
        set_picker_window_open(false);
        if (timer_) tk::after_cancel(timer_);
        timer_ = 0;
        if (built_) close_agent_popup(window_);
        // Quitting cancels a running install as "取消" does: its npm (or
        // other child) is stopped and its staging folder removed before the
        // program ends.
        download_controller().cancel_all(20.0);
        // An update check still asking the mirrors is given up, not left
        // running while the program ends.
        pavo_runtime::installs::agents::update_checker().stop();
    }
    // A window that goes without being closed (its owner unwinding) leaves
    // no timer behind that would reach it: the timers above and the one of
    // the chat page's wrapper only run while the picker's window is open.
    ~AgentPicker() override {
        set_picker_window_open(false);
        try {
            if (timer_ && tk::has_interp()) tk::after_cancel(timer_);
        } catch (const tk::Error&) {
            // The window went meanwhile: its timers went with it.
        }
    }

private:
    PickerWindow window_;
    tk::TimerId timer_ = 0;
    bool built_ = false;
};

} // namespace

void install(window::WindowFaces<window::WindowExtensions, window::OwnerWindow, window::ConversationAccess,
                                 window::ComposerAccess>
                 window) {
    // Once a window: a second install on the same window wraps nothing again.
    if (window.extensions().component("agent_picker")) return;
    window::WindowSlots& slots = window.extensions().slots;
    PickerWindow a = window;
    if (slots.show_chat) {
        slots.show_chat.wrap("agent_picker", [a](const std::function<void()>& inner) {
            close_agent_popup(a);
            inner();
            refresh_agent_selector(a);
            // Catches a plain agent menu that a later extension builds
            // afterwards: at once when the window goes idle, so the window's
            // first frame already shows the selector and its agent, and again
            // a little later for one built later still.
            try {
                tk::after_idle([a] {
                    if (picker_window_open()) refresh_agent_selector(a);
                });
                tk::after(120, [a] {
                    if (picker_window_open()) refresh_agent_selector(a);
                });
            } catch (const tk::Error&) {
                // The window went meanwhile: no refresh to schedule.
            }
        });
    }
    window.extensions().add_component("agent_picker", std::make_unique<AgentPicker>(a));
    std::fprintf(stdout, "[agent-catalog-download] installed\n");
    std::fflush(stdout);
}

} // namespace pavo_app::agent_picker
