// Colours of the window's general dialog: its shell, title bar and
// dots, and what the dialogs' contents draw with on it.
#pragma once

#include <string>
#include <string_view>

#include "ctk/options.h"
#include "pavo_ui/palette.h"

namespace pavo_app::dialog {

inline constexpr std::string_view PANEL = "#202022";
inline constexpr std::string_view TOP = PANEL;
inline constexpr std::string_view BORDER = pavo_ui::palette::RAISED_BORDER;
inline constexpr std::string_view TEXT = pavo_ui::palette::DIALOG_TEXT;
inline constexpr std::string_view TEXT2 = pavo_ui::palette::ACCOUNT_TEXT2;
inline constexpr std::string_view ACCENT = pavo_ui::palette::DIALOG_ACCENT;
inline constexpr std::string_view ACCENT_HOVER = pavo_ui::palette::DIALOG_ACCENT_HOVER;
// A raised card, and a button other than the first one, with its hover.
inline constexpr std::string_view CARD3 = pavo_ui::palette::RAISED_CARD3;
inline constexpr std::string_view CARD4 = pavo_ui::palette::RAISED_CARD4;
// The title bar's dots (close, iconify, to the front); a message box's icons.
inline constexpr std::string_view RED = pavo_ui::palette::RED;
inline constexpr std::string_view GREEN = pavo_ui::palette::GREEN;
inline constexpr std::string_view YELLOW = pavo_ui::palette::YELLOW;

inline std::string C(std::string_view colour) {
    return std::string(colour);
}

} // namespace pavo_app::dialog
