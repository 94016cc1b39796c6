// The two window extensions of the skills page's action version, in their
// places of the extension list (startup.cpp): the page itself with the
// sidebar font adjustment, then the aligned category navigation.
#pragma once

#include "pavo_app/window/window_parts.h"

namespace pavo_app::skills_page::actions {

// Adds the page component (its slots, the window's "技能" entry and the
// sidebar font adjustment). A second install on one window does nothing.
void install(
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow, window::ConversationAccess>
        app);
// Replaces the page's section drawing with the aligned three-column sidebar
// and the content-only switch. Throws when the page is not installed; a
// second install does nothing.
void install_nav_align(window::WindowExtensions& window);

} // namespace pavo_app::skills_page::actions
