// The window extensions of the skills page, in their places of the extension
// list (startup.cpp).
#pragma once

#include <string>

#include "pavo_app/window/window_parts.h"

namespace pavo_app::skills_page::store {

// The skills page: its component, the window's "技能" entry and the flat
// catalog the agent turns read. A second install on one window does nothing.
void install_skills_page(
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow, window::ConversationAccess>
        app);
// The page-transition part that concerns the skills page: leaving it hides
// its frame instead of destroying it, and showing a section puts the frame
// back, so the built page survives visits to other pages.
void install_skills_page_transition(window::WindowFaces<window::WindowExtensions, window::WindowPages> app);

} // namespace pavo_app::skills_page::store

namespace pavo_app::skills_page::store {

// The left sidebar's font adjustment: every label and button under the Tk
// window `root` is set to the page font at size 13, the "Pavo" brand text to
// 16 bold (the skills page's action version runs it 20 ms after the window's
// sidebar is built).
void bump_left_sidebar_fonts(const std::string& root);

} // namespace pavo_app::skills_page::store
