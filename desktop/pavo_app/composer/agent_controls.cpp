#include "pavo_app/composer/agent_controls.h"

#include "pavo_app/composer/composer.h"
#include "tk/timers.h"
#include "tk/ui.h"

namespace pavo_app::composer {

bool AgentControls::post(std::function<void()> fn) {
    return tk::post([alive = needs_.alive, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

void AgentControls::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    tk::after(static_cast<int>(delay.count()), [alive = needs_.alive, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

void AgentControls::set_switch_controls(bool switching) {
    needs_.composer.set_switch_controls(switching);
}

void AgentControls::refresh_agent_controls(const std::string& display_name, const std::string& model_id) {
    needs_.composer.refresh_agent_controls(display_name, model_id);
}

AgentControls::Presented AgentControls::show_permission_banner(const pavo_base::Dict& request,
                                                               std::function<void()> on_yes,
                                                               std::function<void()> on_no) {
    if (needs_.permission_banner) return needs_.permission_banner(request, std::move(on_yes), std::move(on_no));
    return needs_.composer.show_permission_banner(request, std::move(on_yes), std::move(on_no));
}

} // namespace pavo_app::composer
