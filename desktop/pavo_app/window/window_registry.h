// The window's extension points: the slots extensions wrap and the named
// components they add, built once the window's own parts stand and closed in
// the reverse order of their registration.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_app/window/window_extensions.h"

namespace pavo_app::window {

class WindowRegistry final : public WindowExtensions {
public:
    bool add_component(std::string name, std::unique_ptr<WindowComponent> component) override;
    WindowComponent* component(std::string_view name) const override;
    bool mark_installed(std::string_view name) override;

    // Builds every component registered so far; later ones are built as they come.
    void build_all();
    // Tells every component, the last registered first, that the window closes.
    void close_all();
    // No component is built after this (the window began to close).
    void stop() { open_ = false; }

private:
    std::vector<std::pair<std::string, std::unique_ptr<WindowComponent>>> components_;
    std::set<std::string, std::less<>> installed_;
    bool built_ = false;
    bool open_ = true;
};

} // namespace pavo_app::window
