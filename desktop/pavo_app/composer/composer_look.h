// The composer's colours (roles for the window's shared ones and its own),
// shared by the files of the composer.
#pragma once

#include <string_view>

#include "pavo_ui/palette.h"

namespace pavo_app::composer::look {
constexpr std::string_view CARD = pavo_ui::palette::SIDEBAR;
constexpr std::string_view CARD2 = pavo_ui::palette::BORDER_SOFT;
constexpr std::string_view CARD3 = pavo_ui::palette::CARD3;
constexpr std::string_view CARD4 = pavo_ui::palette::RAISED_CARD4;
constexpr std::string_view BORDER = pavo_ui::palette::RAISED_BORDER;
constexpr std::string_view TEXT = pavo_ui::palette::RAISED_TEXT;
constexpr std::string_view TEXT2 = pavo_ui::palette::RAISED_TEXT2;
constexpr std::string_view MUTED = pavo_ui::palette::RAISED_MUTED;
constexpr std::string_view ORANGE = "#FF9900";
constexpr std::string_view SEND_TEXT = "#333438";
// The plain composer's send button.
inline constexpr std::string_view PLAIN_SEND = "#B0B2B8";
inline constexpr std::string_view PLAIN_SEND_HOVER = "#C4C6CC";
inline constexpr std::string_view PLAIN_SEND_TEXT = "#242424";
} // namespace pavo_app::composer::look
