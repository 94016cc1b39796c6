// The media cards' own colours (the window's shared ones are in pavo_ui/palette.h).
#pragma once

namespace pavo_app::media_cards {

// The dark stage a picture or a player sits on, and the card around a gallery.
inline constexpr const char* STAGE = "#15161A";
inline constexpr const char* GALLERY_CARD = "#202125";
inline constexpr const char* GALLERY_BORDER = "#363840";
// The buttons over and under a picture; a button that cannot be used.
inline constexpr const char* BUTTON = "#32343A";
inline constexpr const char* BUTTON_QUIET = "#34363C";
inline constexpr const char* BUTTON_HOVER = "#454850";
// The seek bar's track.
inline constexpr const char* TRACK = "#2A2B31";

} // namespace pavo_app::media_cards
