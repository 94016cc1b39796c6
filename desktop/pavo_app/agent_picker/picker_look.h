// The agent picker's palette and font (the install dialog shares them).
#pragma once

namespace pavo_app::agent_picker {
inline constexpr const char* FONT = "Microsoft YaHei UI";
inline constexpr const char* CARD = "#242426";
inline constexpr const char* CARD2 = "#2D2D30";
inline constexpr const char* CARD3 = "#37373A";
inline constexpr const char* CARD4 = "#414146";
inline constexpr const char* BORDER_SOFT = "#303034";
inline constexpr const char* TEXT = "#E6E6E8";
inline constexpr const char* TEXT2 = "#D1D1D4";
inline constexpr const char* MUTED = "#9B9BA1";
inline constexpr const char* DIM = "#73767D";
inline constexpr const char* ACCENT = "#878AA3";
inline constexpr const char* POPUP_TRANSPARENT = "#010203";
} // namespace pavo_app::agent_picker
