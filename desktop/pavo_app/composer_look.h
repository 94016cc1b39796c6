// The composer's own colours, shared by the files of the composer.
#pragma once

#include <string_view>

namespace pavo_app::look {
constexpr std::string_view CARD = "#2B2B2D";
constexpr std::string_view CARD2 = "#303034";
constexpr std::string_view CARD3 = "#37373A";
constexpr std::string_view CARD4 = "#44444A";
constexpr std::string_view BORDER = "#45454B";
constexpr std::string_view TEXT = "#EDEDEF";
constexpr std::string_view TEXT2 = "#D9D9DD";
constexpr std::string_view MUTED = "#A1A1AA";
constexpr std::string_view ORANGE = "#FF9900";
constexpr std::string_view SEND_TEXT = "#333438";
} // namespace pavo_app::look
