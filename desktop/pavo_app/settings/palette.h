// The settings page's roles for the window's colours, and its own colours.
// It does not follow the window's appearance setting.
#pragma once

#include <string_view>

#include "pavo_ui/palette.h"

namespace pavo_app::settings {

inline constexpr std::string_view SIDEBAR = pavo_ui::palette::SIDEBAR;
inline constexpr std::string_view CARD = pavo_ui::palette::CARD;
inline constexpr std::string_view CARD3 = pavo_ui::palette::CARD3;
inline constexpr std::string_view BORDER = pavo_ui::palette::BORDER;
inline constexpr std::string_view BORDER_SOFT = pavo_ui::palette::BORDER_SOFT;
inline constexpr std::string_view TEXT = pavo_ui::palette::TEXT;
inline constexpr std::string_view TEXT2 = pavo_ui::palette::TEXT2;
inline constexpr std::string_view MUTED = pavo_ui::palette::MUTED;
inline constexpr std::string_view DIM = pavo_ui::palette::DIM;
inline constexpr std::string_view ORANGE = pavo_ui::palette::ORANGE;
inline constexpr std::string_view GREEN = "#38C98B";
inline constexpr std::string_view RED = "#E18484";
// The price notice's card; the media balance.
inline constexpr std::string_view NOTICE = "#282620";
inline constexpr std::string_view NOTICE_BORDER = "#4B4331";
inline constexpr std::string_view MEDIA_BLUE = "#63B8FF";

} // namespace pavo_app::settings
