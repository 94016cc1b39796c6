// Colours and font of the skills page's action version and its dialogs.
#pragma once

#include <string>
#include <string_view>

#include "ctk/options.h"

namespace pavo_app::skills_actions {

// The values are near those of pavo_app::skills but not equal: CARD is #252527 here and #242426
// there. Qualify the name where both namespaces are in reach.
inline constexpr std::string_view SIDEBAR = "#2B2B2D";
inline constexpr std::string_view CARD = "#252527";
inline constexpr std::string_view CARD2 = "#303034";
inline constexpr std::string_view CARD3 = "#3A3A3E";
inline constexpr std::string_view CARD4 = "#44444A";
inline constexpr std::string_view BORDER = "#45454B";
inline constexpr std::string_view TEXT = "#F0F0F2";
inline constexpr std::string_view TEXT2 = "#DEDEE3";
inline constexpr std::string_view MUTED = "#A8A8B2";
inline constexpr std::string_view DIM = "#7D818B";
inline constexpr std::string_view ACCENT = "#9699B3";
inline constexpr std::string_view ACCENT_HOVER = "#A7AAC4";
inline constexpr std::string_view GREEN = "#28C840";
inline constexpr std::string_view YELLOW = "#FFBD2E";
// A failed save of the catalog (the dialogs' failure colour).
inline constexpr std::string_view RED = "#FF5F57";
inline constexpr std::string_view FONT = "Microsoft YaHei UI";

// Gives the widget options a std::string of their own in place of a view.
inline std::string col(std::string_view colour) {
    return std::string(colour);
}
// Fixes the family to FONT, so callers choose size and weight only: font(13) is normal, font(20,
// "bold") is bold.
inline ctk::Font font(int size, const char* weight = "normal") {
    return ctk::Font{std::string(FONT), size, weight};
}

} // namespace pavo_app::skills_actions
