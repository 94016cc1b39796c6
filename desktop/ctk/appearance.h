// Changes of the themed layer's appearance that redraw every widget and font:
// the appearance mode, the scalings and the theme's font family. What they
// set is read through theme.h.
#pragma once

#include <string>

namespace ctk {

// "light", "dark" or "system" (follow the desktop's setting, checked periodically).
void set_appearance_mode(const std::string& mode);

// Widget scaling multiplies widget sizes, radii, paddings and font sizes; window
// scaling multiplies window geometry sizes. Changing either redraws every widget.
void set_widget_scaling(double factor);
void set_window_scaling(double factor);

// The theme's font family ("CTkFont" entry): widgets without a font of their own use it.
void set_theme_font_family(const std::string& family);

} // namespace ctk
