// The agent picker's palette and font (the install dialog shares them).
#pragma once

#include "pavo_ui/palette.h"

namespace pavo_app::agent_picker {
using pavo_ui::palette::ACCENT;
using pavo_ui::palette::BORDER_SOFT;
using pavo_ui::palette::CARD;
using pavo_ui::palette::CARD2;
using pavo_ui::palette::CARD3;
using pavo_ui::palette::CARD4;
using pavo_ui::palette::DIM;
using pavo_ui::palette::FONT;
using pavo_ui::palette::font;
using pavo_ui::palette::MUTED;
using pavo_ui::palette::TEXT;
using pavo_ui::palette::TEXT2;
// The install dialog's ground, border and button hover.
using pavo_ui::palette::ACCENT_HOVER;
using pavo_ui::palette::BORDER;
using pavo_ui::palette::PANEL;
// A failed install's message.
inline constexpr const char* FAILED = "#FF8A80";
using pavo_ui::palette::POPUP_TRANSPARENT;
} // namespace pavo_app::agent_picker
