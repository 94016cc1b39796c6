// What the agent runtime reaches of the window (pavo_runtime::core::AgentWindow):
// posts to the UI thread while the window lives, notices, the composer's
// agent and model controls, its approval banner, the install dialog of an
// optional agent, and a composer turn's end (the turn controller's).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pavo_runtime/core/agent_window.h"

namespace pavo_app::composer {

class Composer;

class AgentControls final : public pavo_runtime::core::AgentWindow {
public:
    struct Needs {
        Composer& composer;
        // A notice in a message box over the window; false when none could show.
        std::function<bool(const std::string&)> toast;
        // The turn controller's: a message that waited for the start goes now, or stays.
        std::function<void(bool ok)> start_ended;
        // The turn controller's: a composer turn's end completes the turn.
        std::function<void(const pavo_runtime::core::TurnEnded& end)> turn_ended;
        std::function<void(const std::string& agent_id, std::function<void()> on_installed)> install_dialog;
        // Where an agent's approval request shows (the window's slot); unset:
        // the composer's banner.
        std::function<Presented(const pavo_base::Dict& request, std::function<void()> on_yes,
                                std::function<void()> on_no)>
            permission_banner;
        // False once the window object is gone (read on the UI thread only).
        std::shared_ptr<bool> alive;
    };
    explicit AgentControls(Needs needs) : needs_(std::move(needs)) {}

    bool post(std::function<void()> fn) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    bool toast(const std::string& text) override { return needs_.toast(text); }
    void set_switch_controls(bool switching) override;
    void agent_start_ended(bool ok) override { needs_.start_ended(ok); }
    void turn_ended(const pavo_runtime::core::TurnEnded& end) override { needs_.turn_ended(end); }
    void refresh_agent_controls(const std::string& display_name, const std::string& model_id) override;
    void open_install_dialog(const std::string& agent_id, std::function<void()> on_installed) override {
        needs_.install_dialog(agent_id, std::move(on_installed));
    }
    Presented show_permission_banner(const pavo_base::Dict& request, std::function<void()> on_yes,
                                     std::function<void()> on_no) override;

private:
    Needs needs_;
};

} // namespace pavo_app::composer
