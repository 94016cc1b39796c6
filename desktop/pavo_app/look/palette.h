// Colours, sizes and fixed tables of the main window (the colours themselves
// are named in pavo_ui/palette.h).
#pragma once

#include <string_view>

#include "pavo_ui/palette.h"

namespace pavo_app {

// The window's colours, by the names its shared parts use.
using pavo_ui::palette::ACCENT;
using pavo_ui::palette::ACCENT_HOVER;
using pavo_ui::palette::BORDER;
using pavo_ui::palette::BORDER_SOFT;
using pavo_ui::palette::CARD;
using pavo_ui::palette::CARD2;
using pavo_ui::palette::CARD3;
using pavo_ui::palette::CARD4;
using pavo_ui::palette::DIALOG_SCROLL;
using pavo_ui::palette::DIALOG_SCROLL_HOVER;
using pavo_ui::palette::DIM;
using pavo_ui::palette::FONT;
using pavo_ui::palette::font;
using pavo_ui::palette::MUTED;
using pavo_ui::palette::ORANGE;
using pavo_ui::palette::PANEL;
using pavo_ui::palette::SIDEBAR;
using pavo_ui::palette::TEXT;
using pavo_ui::palette::TEXT2;
inline constexpr int DEFAULT_WINDOW_WIDTH = 1340;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 880;

} // namespace pavo_app
