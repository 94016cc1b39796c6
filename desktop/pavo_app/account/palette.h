// Colours and font of the account panel and its dialogs.
#pragma once

#include <string>
#include <string_view>

#include "ctk/options.h"

namespace pavo_app::account {

inline constexpr std::string_view PANEL = "#202022";
inline constexpr std::string_view TOP = "#202022";
inline constexpr std::string_view CARD = "#29292C";
inline constexpr std::string_view CARD2 = "#303034";
inline constexpr std::string_view CARD3 = "#3A3A3E";
inline constexpr std::string_view CARD4 = "#44444A";
inline constexpr std::string_view BORDER = "#45454B";
inline constexpr std::string_view TEXT = "#F0F0F2";
inline constexpr std::string_view TEXT2 = "#D8D8DC";
inline constexpr std::string_view MUTED = "#A7A7AF";
inline constexpr std::string_view ACCENT = "#9699B3";
inline constexpr std::string_view ACCENT_HOVER = "#A7AAC4";
inline constexpr std::string_view RED = "#FF5F57";
inline constexpr std::string_view GREEN = "#28C840";
inline constexpr std::string_view YELLOW = "#FFBD2E";
inline constexpr std::string_view SIDEBAR_CARD3 = "#37373A";
inline constexpr std::string_view SIDEBAR_TEXT = "#E6E6E8";
inline constexpr std::string_view SIDEBAR_MUTED = "#9B9BA1";
inline constexpr std::string_view FONT = "Microsoft YaHei UI";

inline std::string C(std::string_view colour) {
    return std::string(colour);
}
inline ctk::Font AF(int size, const char* weight = "normal") {
    return ctk::Font{std::string(FONT), size, weight};
}

} // namespace pavo_app::account
