// Colours and font of the account panel and its dialogs.
#pragma once

#include <string>
#include <string_view>

#include "ctk/options.h"
#include "pavo_ui/palette.h"

namespace pavo_app::account {

inline constexpr std::string_view PANEL = "#202022";
inline constexpr std::string_view TOP = PANEL;
inline constexpr std::string_view CARD = pavo_ui::palette::ACCOUNT_CARD;
inline constexpr std::string_view CARD2 = pavo_ui::palette::BORDER_SOFT;
inline constexpr std::string_view CARD3 = pavo_ui::palette::RAISED_CARD3;
inline constexpr std::string_view CARD4 = pavo_ui::palette::RAISED_CARD4;
inline constexpr std::string_view BORDER = pavo_ui::palette::RAISED_BORDER;
inline constexpr std::string_view TEXT = pavo_ui::palette::DIALOG_TEXT;
inline constexpr std::string_view TEXT2 = pavo_ui::palette::ACCOUNT_TEXT2;
inline constexpr std::string_view MUTED = "#A7A7AF";
inline constexpr std::string_view ACCENT = pavo_ui::palette::DIALOG_ACCENT;
inline constexpr std::string_view ACCENT_HOVER = pavo_ui::palette::DIALOG_ACCENT_HOVER;
inline constexpr std::string_view RED = pavo_ui::palette::RED;
inline constexpr std::string_view GREEN = pavo_ui::palette::GREEN;
inline constexpr std::string_view YELLOW = pavo_ui::palette::YELLOW;
inline constexpr std::string_view SIDEBAR_CARD3 = pavo_ui::palette::CARD3;
inline constexpr std::string_view SIDEBAR_TEXT = pavo_ui::palette::TEXT;
inline constexpr std::string_view SIDEBAR_MUTED = pavo_ui::palette::MUTED;
// Text on a light button; the sign-out button; the dark modules of a QR code.
inline constexpr std::string_view INK = "#17171A";
// The text of the selected recharge amount.
inline constexpr std::string_view AMOUNT_INK = "#161619";
inline constexpr std::string_view DANGER = "#4A2A2D";
inline constexpr std::string_view DANGER_HOVER = "#5A3338";
inline constexpr std::string_view DANGER_TEXT = "#FFD7DA";
inline constexpr std::string_view QR_DARK = "#000000";
// The recharge dialog's hints and its pay button.
inline constexpr std::string_view DIM = "#7A7D84";
inline constexpr std::string_view PAY_GREEN = "#07C160";
inline constexpr std::string_view PAY_GREEN_HOVER = "#10AD58";
// The media wallet's balance.
inline constexpr std::string_view MEDIA_BLUE = "#74C0FC";
inline constexpr std::string_view FONT = "Microsoft YaHei UI";

inline std::string C(std::string_view colour) {
    return std::string(colour);
}
inline ctk::Font AF(int size, const char* weight = "normal") {
    return ctk::Font{std::string(FONT), size, weight};
}

} // namespace pavo_app::account
