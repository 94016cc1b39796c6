// The settings page's own dark palette and font. It does not follow the
// window's appearance setting; other modules keep palettes of their own.
#pragma once

#include <string_view>

namespace pavo_app::settings {

inline constexpr std::string_view SIDEBAR = "#2B2B2D";
inline constexpr std::string_view CARD = "#242426";
inline constexpr std::string_view CARD3 = "#37373A";
inline constexpr std::string_view BORDER = "#3B3B40";
inline constexpr std::string_view BORDER_SOFT = "#303034";
inline constexpr std::string_view TEXT = "#E6E6E8";
inline constexpr std::string_view TEXT2 = "#D1D1D4";
inline constexpr std::string_view MUTED = "#9B9BA1";
inline constexpr std::string_view DIM = "#73767D";
inline constexpr std::string_view ORANGE = "#F5A524";
inline constexpr std::string_view GREEN = "#38C98B";
inline constexpr std::string_view RED = "#E18484";
inline constexpr std::string_view FONT = "Microsoft YaHei UI";

} // namespace pavo_app::settings
