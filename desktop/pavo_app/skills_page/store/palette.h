// The skills page's colours (roles for the window's shared ones and its own),
// page size and button texts.
#pragma once

#include <string_view>

#include "pavo_ui/palette.h"

namespace pavo_app::skills_page::store {

inline constexpr std::string_view SIDEBAR = pavo_ui::palette::SIDEBAR;
inline constexpr std::string_view CARD = pavo_ui::palette::CARD;
// Takes the shared soft border colour, yet serves as a fill, for instance of the search box and
// the pager buttons. It is not tied to BORDER_SOFT below, which comes from RAISED_BORDER_SOFT.
inline constexpr std::string_view CARD2 = pavo_ui::palette::BORDER_SOFT;
inline constexpr std::string_view CARD3 = pavo_ui::palette::RAISED_CARD3;
inline constexpr std::string_view CARD4 = pavo_ui::palette::RAISED_CARD4;
inline constexpr std::string_view BORDER = pavo_ui::palette::RAISED_BORDER;
inline constexpr std::string_view BORDER_SOFT = pavo_ui::palette::RAISED_BORDER_SOFT;
inline constexpr std::string_view TEXT = pavo_ui::palette::RAISED_TEXT;
inline constexpr std::string_view TEXT2 = pavo_ui::palette::RAISED_TEXT2;
inline constexpr std::string_view MUTED = pavo_ui::palette::RAISED_MUTED;
inline constexpr std::string_view DIM = pavo_ui::palette::RAISED_DIM;
// From here on the colours are the page's own literals and do not follow the shared palette.
inline constexpr std::string_view AMBER = "#F2B84B";
// A chosen skill's select button.
inline constexpr std::string_view SELECTED = "#2F5F45";
inline constexpr std::string_view SELECTED_HOVER = "#376E50";
inline constexpr std::string_view SELECTED_BORDER = "#3E7C5B";
inline constexpr std::string_view SELECTED_TEXT = "#DDF8E9";
inline constexpr int PAGE_SIZE = 5;
inline constexpr std::string_view DOWNLOAD_TEXT = "下载";
inline constexpr std::string_view DOWNLOADING_TEXT = "下载中";

} // namespace pavo_app::skills_page::store
