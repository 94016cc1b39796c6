#include "pavo_app/composer/composer_install.h"

#include <utility>

#include "pavo_app/composer/composer.h"

namespace pavo_app::composer {

void install_access_composer(window::WindowFaces<window::WindowExtensions, window::ComposerAccess> window) {
    Composer& composer = window.composer();
    window.extensions().slots.build_composer = [&composer](ctk::CTkFrame& page) { composer.build(page); };
    // Installed after the web view: an agent's approval shows above this
    // composer, not in the page.
    window.extensions().slots.show_permission_banner =
        [&composer](const pavo_base::Dict& request, std::function<void()> on_yes, std::function<void()> on_no) {
            return composer.show_permission_banner(request, std::move(on_yes), std::move(on_no));
        };
}

} // namespace pavo_app::composer
