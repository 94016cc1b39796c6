// The agent picker's palette and font (the install dialog shares them).
#pragma once
#include "pavo_ui/palette.h"

namespace pavo_app::agent_picker {
inline constexpr const char* FONT = "Microsoft YaHei UI";
inline constexpr const char* CARD = pavo_ui::palette::CARD;
inline constexpr const char* CARD2 = pavo_ui::palette::CARD2;
inline constexpr const char* CARD3 = pavo_ui::palette::CARD3;
inline constexpr const char* CARD4 = pavo_ui::palette::CARD4;
inline constexpr const char* BORDER_SOFT = pavo_ui::palette::BORDER_SOFT;
inline constexpr const char* TEXT = pavo_ui::palette::TEXT;
inline constexpr const char* TEXT2 = pavo_ui::palette::TEXT2;
inline constexpr const char* MUTED = pavo_ui::palette::MUTED;
inline constexpr const char* DIM = pavo_ui::palette::DIM;
inline constexpr const char* ACCENT = pavo_ui::palette::ACCENT;
// The install dialog's ground, border and button hover.
inline constexpr const char* PANEL = pavo_ui::palette::PANEL;
inline constexpr const char* BORDER = pavo_ui::palette::BORDER;
inline constexpr const char* ACCENT_HOVER = pavo_ui::palette::ACCENT_HOVER;
// A failed install's message.
inline constexpr const char* FAILED = "#FF8A80";
inline constexpr const char* POPUP_TRANSPARENT = pavo_ui::palette::POPUP_TRANSPARENT;
} // namespace pavo_app::agent_picker
