/*
 * Fills the window's build_composer slot with a callback that captures the composer by reference,
 * so the composer must outlive the slot.
 */
#include "pavo_app/composer_install.h"

#include "pavo_app/composer.h"

namespace pavo_app {

void install_access_composer(WindowFaces<WindowExtensions, ComposerAccess> window) {
    Composer& composer = window.composer();
    window.extensions().slots.build_composer = [&composer](ctk::CTkFrame& page) { composer.build(page); };
}

} // namespace pavo_app
