// Colours of the skills page's action version and its dialogs.
#pragma once

#include <string>
#include <string_view>

#include "ctk/options.h"
#include "pavo_ui/palette.h"

namespace pavo_app::skills_page::actions {

// These names are aliases of the shared palette: point one at another shade here to change only
// the code that uses this header, or edit pavo_ui to change each user of that shade.
inline constexpr std::string_view SIDEBAR = pavo_ui::palette::SIDEBAR;
inline constexpr std::string_view CARD = pavo_ui::palette::DIALOG_CARD;
// Bound to a border shade, so a change to BORDER_SOFT also recolours whatever is filled with
// CARD2.
inline constexpr std::string_view CARD2 = pavo_ui::palette::BORDER_SOFT;
inline constexpr std::string_view CARD3 = pavo_ui::palette::RAISED_CARD3;
inline constexpr std::string_view CARD4 = pavo_ui::palette::RAISED_CARD4;
inline constexpr std::string_view BORDER = pavo_ui::palette::RAISED_BORDER;
inline constexpr std::string_view TEXT = pavo_ui::palette::DIALOG_TEXT;
inline constexpr std::string_view TEXT2 = pavo_ui::palette::DIALOG_TEXT2;
inline constexpr std::string_view MUTED = pavo_ui::palette::DIALOG_MUTED;
inline constexpr std::string_view DIM = pavo_ui::palette::DIALOG_DIM;
inline constexpr std::string_view ACCENT = pavo_ui::palette::DIALOG_ACCENT;
inline constexpr std::string_view ACCENT_HOVER = pavo_ui::palette::DIALOG_ACCENT_HOVER;
inline constexpr std::string_view GREEN = pavo_ui::palette::GREEN;
inline constexpr std::string_view YELLOW = pavo_ui::palette::YELLOW;
// A failed save of the catalog (the dialogs' failure colour).
inline constexpr std::string_view RED = pavo_ui::palette::RED;

// Makes an owning string from the view, the form in which the widget option lists here take a
// colour.
inline std::string col(std::string_view colour) {
    return std::string(colour);
}

} // namespace pavo_app::skills_page::actions
