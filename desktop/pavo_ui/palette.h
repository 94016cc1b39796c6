// The colours and the font of the desktop window that more than one of its
// parts uses, each named once. A part gives them roles in a palette of its own
// that refers to these names; a colour only one part uses is named in that part's
// palette instead, and no value here is written out anywhere else.
#pragma once

#include <string>
#include <utility>

#include "ctk/options.h"

namespace pavo_ui::palette {

// The family every text of the window is set in.
inline constexpr const char* FONT = "Microsoft YaHei UI";

// A text of the window at `size` (points; a negative size is in pixels), in
// the window's family unless a part is handed another one to draw in.
inline ctk::Font font(int size, const char* weight = "normal", std::string family = FONT) {
    return ctk::Font{std::move(family), size, weight};
}

// The window's own tones: the page, the sidebar, cards from the darkest to
// the lightest, their borders, the texts and the accent.
inline constexpr const char* PANEL = "#181818";
inline constexpr const char* SIDEBAR = "#2B2B2D";
inline constexpr const char* TOPBAR = "#1D1D1F";
inline constexpr const char* CARD = "#242426";
inline constexpr const char* CARD2 = "#2D2D30";
inline constexpr const char* CARD3 = "#37373A";
inline constexpr const char* CARD4 = "#414146";
inline constexpr const char* BORDER = "#3B3B40";
inline constexpr const char* BORDER_SOFT = "#303034";
inline constexpr const char* TEXT = "#E6E6E8";
inline constexpr const char* TEXT2 = "#D1D1D4";
inline constexpr const char* MUTED = "#9B9BA1";
inline constexpr const char* DIM = "#73767D";
inline constexpr const char* ORANGE = "#F5A524";
inline constexpr const char* ACCENT = "#878AA3";
inline constexpr const char* ACCENT_HOVER = "#9CA0BC";

// The lighter tones of the composer and the skills pages.
inline constexpr const char* RAISED_CARD3 = "#3A3A3E";
inline constexpr const char* RAISED_CARD4 = "#44444A";
inline constexpr const char* RAISED_BORDER = "#45454B";
inline constexpr const char* RAISED_BORDER_SOFT = "#35353A";
inline constexpr const char* RAISED_TEXT = "#EDEDEF";
inline constexpr const char* RAISED_TEXT2 = "#D9D9DD";
inline constexpr const char* RAISED_MUTED = "#A1A1AA";
inline constexpr const char* RAISED_DIM = "#757982";

// The brightest tones, of the dialogs and the skills page's action version.
inline constexpr const char* DIALOG_CARD = "#252527";
inline constexpr const char* DIALOG_FIELD = "#2B2B2E";
inline constexpr const char* DIALOG_TEXT = "#F0F0F2";
inline constexpr const char* DIALOG_TEXT2 = "#DEDEE3";
inline constexpr const char* DIALOG_MUTED = "#A8A8B2";
inline constexpr const char* DIALOG_DIM = "#7D818B";
inline constexpr const char* DIALOG_ACCENT = "#9699B3";
inline constexpr const char* DIALOG_ACCENT_HOVER = "#A7AAC4";
inline constexpr const char* DIALOG_SCROLL = "#6D6E76";
inline constexpr const char* DIALOG_SCROLL_HOVER = "#8E909A";

// The conversation's texts, a shade lighter than the window's: a user's
// words and an answer's Markdown, and an answer's plain text.
inline constexpr const char* CHAT_TEXT = "#E8E8EA";
inline constexpr const char* CHAT_TEXT2 = "#D8D8DC";

// The account panel's tones, which the update panel and the media cards share.
inline constexpr const char* ACCOUNT_CARD = "#29292C";
inline constexpr const char* ACCOUNT_TEXT2 = CHAT_TEXT2;

// The frame's three dots; beside them, the failure, success and waiting
// colours of the dialogs.
inline constexpr const char* RED = "#FF5F57";
inline constexpr const char* GREEN = "#28C840";
inline constexpr const char* YELLOW = "#FFBD2E";

inline constexpr const char* WHITE = "#FFFFFF";
// The 打开全文 button beside a long answer's cut in the widget view.
inline constexpr const char* WHOLE_TEXT_BUTTON = "#2F6FEB";
inline constexpr const char* WHOLE_TEXT_BUTTON_HOVER = "#3B7BF5";
// The ground of code blocks and of the skills page's hover card.
inline constexpr const char* INSET = "#202024";
// Inline code, and the line above an answer to the user.
inline constexpr const char* HAIRLINE = "#29292E";
// The texts of a turn's events and of a media card's details.
inline constexpr const char* EVENT_TEXT = "#D9DCE2";
// The colour a rounded pop-up's outside is keyed with: no pixel of the window
// has it.
inline constexpr const char* POPUP_TRANSPARENT = "#010203";

} // namespace pavo_ui::palette
