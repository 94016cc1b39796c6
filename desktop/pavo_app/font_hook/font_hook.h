// The font hook of the six text widgets, installed first of the window
// extensions: a font given as a (family, size, ...) tuple reaches each of them
// through it once per construction, by the widget's own kind.
#pragma once

#include <array>

#include "ctk/options.h"

namespace pavo_app::font_hook {

// Added to the size of a font given as a (family, size, ...) tuple to the six
// text widgets; at 0 sizes stay as given while the hook stays in place.
inline constexpr int FONT_BUMP = 0;
inline constexpr std::array<const char*, 6> FONT_BUMPED_KINDS = {"label",   "button",     "entry",
                                                                 "textbox", "optionmenu", "checkbox"};
// A tuple font with its size raised by `bump`; any other value unchanged.
ctk::Opt bump_font_value(const ctk::Opt& value, int bump = FONT_BUMP);
void install_drag_font();

} // namespace pavo_app::font_hook
