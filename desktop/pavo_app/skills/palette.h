// The skills page's own colours, font, page size and button texts.
#pragma once

#include <string_view>

namespace pavo_app::skills {

// FONT and the other texts are views on literals. sidebar_fonts.cpp wraps FONT in std::string
// before it builds a ctk::Font from it.
inline constexpr std::string_view FONT = "Microsoft YaHei UI";
inline constexpr std::string_view SIDEBAR = "#2B2B2D";
// CARD to CARD4 climb from dark to light, #242426 up to #44444A.
inline constexpr std::string_view CARD = "#242426";
inline constexpr std::string_view CARD2 = "#303034";
inline constexpr std::string_view CARD3 = "#3A3A3E";
inline constexpr std::string_view CARD4 = "#44444A";
inline constexpr std::string_view BORDER = "#45454B";
inline constexpr std::string_view BORDER_SOFT = "#35353A";
inline constexpr std::string_view TEXT = "#EDEDEF";
inline constexpr std::string_view TEXT2 = "#D9D9DD";
inline constexpr std::string_view MUTED = "#A1A1AA";
inline constexpr std::string_view DIM = "#757982";
inline constexpr std::string_view AMBER = "#F2B84B";
inline constexpr int PAGE_SIZE = 5;
inline constexpr std::string_view DOWNLOAD_TEXT = "下载";
// Begins with the whole of DOWNLOAD_TEXT, so a prefix test matches both; compare complete texts.
inline constexpr std::string_view DOWNLOADING_TEXT = "下载中";

} // namespace pavo_app::skills
