/*
 * Keeps components in registration order for lookup, building and reversed closing; two flags
 * decide whether a late arrival is built on joining.
 */
#include "pavo_app/window/window_registry.h"

namespace pavo_app::window {

bool WindowRegistry::add_component(std::string name, std::unique_ptr<WindowComponent> component) {
    if (!component || this->component(name)) return false;
    components_.emplace_back(std::move(name), std::move(component));
    // After stop() a newcomer is still stored and found by name, but not built.
    if (built_ && open_) components_.back().second->build();
    return true;
}

WindowComponent* WindowRegistry::component(std::string_view name) const {
    for (const auto& [n, c] : components_)
        if (n == name) return c.get();
    return nullptr;
}

bool WindowRegistry::mark_installed(std::string_view name) {
    return installed_.emplace(name).second;
}

void WindowRegistry::build_all() {
    built_ = true;
    // A component added by another's build is built as it joins.
    const size_t registered = components_.size();
    // Indexes stay valid when a build adds a component and the vector reallocates; iterators would
    // not.
    for (size_t i = 0; i < registered; ++i) components_[i].second->build();
}

void WindowRegistry::close_all() {
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) it->second->close();
}

} // namespace pavo_app::window
