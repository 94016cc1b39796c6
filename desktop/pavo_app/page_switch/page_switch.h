// Page switching, a window extension: a change to the chat, search or skills
// page is built behind an opaque cover of the panel colour, and the page is
// raised above it once laid out.
#pragma once

#include <string>

#include "pavo_app/window/window_parts.h"
#include "pavo_ui/palette.h"

namespace pavo_app::page_switch {

inline constexpr const char* PAGE_COVER_COLOR = pavo_ui::palette::PANEL;
struct PageSwitchTimings {
    int uncover_ms = 18; // the cover stays this long after the new page is laid out
};
void install_page_switch(window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow> window,
                         PageSwitchTimings timings = {});
// True while a page change's cover is over the content area.
bool page_switch_covered(const window::WindowExtensions& window);
// Paints a page or the content area in the panel colour with square corners
// (only the colour for a widget without corners); a page already painted so,
// or gone, is left alone. A recolour redraws every widget inside, so it is
// done while the widget is covered or before it is filled.
void make_opaque(const std::string& path);

} // namespace pavo_app::page_switch
