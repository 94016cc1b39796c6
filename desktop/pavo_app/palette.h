// Colours, sizes and fixed tables of the main window.
#pragma once

#include <string_view>

namespace pavo_app {

inline constexpr std::string_view SIDEBAR = "#2B2B2D";
inline constexpr std::string_view PANEL = "#181818";
inline constexpr std::string_view CARD = "#242426";
inline constexpr std::string_view CARD2 = "#2D2D30";
inline constexpr std::string_view CARD3 = "#37373A";
inline constexpr std::string_view CARD4 = "#414146";
inline constexpr std::string_view BORDER = "#3B3B40";
inline constexpr std::string_view BORDER_SOFT = "#303034";
inline constexpr std::string_view TEXT = "#E6E6E8";
inline constexpr std::string_view TEXT2 = "#D1D1D4";
inline constexpr std::string_view MUTED = "#9B9BA1";
inline constexpr std::string_view DIM = "#73767D";
inline constexpr std::string_view ORANGE = "#F5A524";
inline constexpr std::string_view ACCENT = "#878AA3";
inline constexpr std::string_view ACCENT_HOVER = "#9CA0BC";
inline constexpr std::string_view FONT = "Microsoft YaHei UI";
inline constexpr int DEFAULT_WINDOW_WIDTH = 1340;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 880;

} // namespace pavo_app
