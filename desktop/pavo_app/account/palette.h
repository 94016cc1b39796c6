// Colours of the account panel and its dialogs (the shell's own are
// the general dialog's).
#pragma once

#include <string>
#include <string_view>

#include "pavo_app/dialog/palette.h"
#include "pavo_ui/palette.h"

namespace pavo_app::account {

inline constexpr std::string_view PANEL = dialog::PANEL;
inline constexpr std::string_view TOP = dialog::TOP;
inline constexpr std::string_view CARD = pavo_ui::palette::ACCOUNT_CARD;
inline constexpr std::string_view CARD2 = pavo_ui::palette::BORDER_SOFT;
inline constexpr std::string_view CARD3 = dialog::CARD3;
inline constexpr std::string_view CARD4 = dialog::CARD4;
inline constexpr std::string_view BORDER = dialog::BORDER;
inline constexpr std::string_view TEXT = dialog::TEXT;
inline constexpr std::string_view TEXT2 = dialog::TEXT2;
inline constexpr std::string_view MUTED = "#A7A7AF";
inline constexpr std::string_view ACCENT = dialog::ACCENT;
inline constexpr std::string_view ACCENT_HOVER = dialog::ACCENT_HOVER;
inline constexpr std::string_view RED = dialog::RED;
inline constexpr std::string_view GREEN = dialog::GREEN;
inline constexpr std::string_view YELLOW = dialog::YELLOW;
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
using dialog::C;

} // namespace pavo_app::account
