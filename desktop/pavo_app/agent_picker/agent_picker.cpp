#include "pavo_app/agent_picker/agent_picker.h"

#include <cstdio>

#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/agent_selector.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/app.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::agent_picker {

namespace {

class AgentPicker final : public WindowComponent {
public:
    void build(App& app) override {
        set_picker_window_open(true);
        refresh_agent_selector(app);
        App* a = &app;
        try {
            timer_ = tk::after(1500, [a] {
                if (picker_window_open()) check_agent_updates_async(*a, false);
            });
        } catch (...) {}
        app_ = &app;
    }
    void close() override {
        set_picker_window_open(false);
        if (timer_) tk::after_cancel(timer_);
        timer_ = 0;
        if (app_) close_agent_popup(*app_);
        // Quitting cancels a running install as "取消" does: its npm (or
        // other child) is stopped and its staging folder removed before the
        // program ends.
        download_controller().cancel_all(20.0);
    }
    // A window that goes without being closed (its owner unwinding) leaves
    // no timer behind that would reach it: the timers above and the one of
    // the chat page's wrapper only run while the picker's window is open.
    ~AgentPicker() override {
        set_picker_window_open(false);
        try {
            if (timer_ && tk::has_interp()) tk::after_cancel(timer_);
        } catch (...) {}
    }

private:
    tk::TimerId timer_ = 0;
    App* app_ = nullptr;
};

} // namespace

void install(App& app) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto old_show_chat = app.slots.show_chat;
    App* a = &app;
    if (old_show_chat) {
        app.slots.show_chat = [a, old_show_chat] {
            close_agent_popup(*a);
            old_show_chat();
            refresh_agent_selector(*a);
            // Catches a plain agent menu that a later extension builds afterwards.
            try {
                tk::after(120, [a] {
                    if (picker_window_open()) refresh_agent_selector(*a);
                });
            } catch (...) {}
        };
    }
    app.add_component("agent_picker", std::make_unique<AgentPicker>());
    std::fprintf(stdout, "[agent-catalog-download] installed\n");
    std::fflush(stdout);
}

} // namespace pavo_app::agent_picker
