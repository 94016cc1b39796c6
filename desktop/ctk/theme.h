// Appearance mode, colour theme and scaling of the themed widget layer.
#pragma once

#include <string>

#include "ctk/options.h"

namespace ctk {

// The mode in effect (appearance.h sets it): "Light" or "Dark".
std::string get_appearance_mode();
bool dark_mode();
// The desktop's preference: GTK_THEME ending in ":dark" or a "-dark" theme name, or
// the freedesktop colour-scheme setting when it can be read. Light otherwise.
bool system_prefers_dark();

// Only "blue" is built in; it is the default. Throws OptionError for other names.
void set_default_color_theme(const std::string& name);

// The scalings (appearance.h sets them): widget scaling multiplies widget
// sizes, radii, paddings and font sizes; window scaling multiplies window
// geometry sizes.
double widget_scaling();
double window_scaling();
int scaled(double value); // round(value * widget scaling)

// The default colour table (the "blue" theme).
struct Theme {
    Color window_fg;
    Color frame_fg, frame_top_fg, frame_border;
    int frame_corner_radius, frame_border_width;
    Color button_fg, button_hover, button_border, button_text, button_text_disabled;
    int button_corner_radius, button_border_width;
    Color label_fg, label_text;
    int label_corner_radius;
    Color entry_fg, entry_border, entry_text, entry_placeholder;
    int entry_corner_radius, entry_border_width;
    Color checkbox_fg, checkbox_border, checkbox_hover, checkbox_checkmark, checkbox_text, checkbox_text_disabled;
    int checkbox_corner_radius, checkbox_border_width;
    Color progress_fg, progress_bar, progress_border;
    int progress_corner_radius, progress_border_width;
    Color scrollbar_fg, scrollbar_button, scrollbar_hover;
    int scrollbar_corner_radius, scrollbar_border_spacing;
    Color option_fg, option_button, option_button_hover, option_text, option_text_disabled;
    int option_corner_radius;
    Color dropdown_fg, dropdown_hover, dropdown_text;
    Color textbox_fg, textbox_border, textbox_text, textbox_scrollbar_button, textbox_scrollbar_hover;
    int textbox_corner_radius, textbox_border_width;
    std::string font_family;
    int font_size;
};

Theme& theme();

// What the setters of appearance.h store before they redraw every widget;
// nothing else calls them.
namespace detail {
void store_dark(bool dark);
void store_widget_scaling(double factor);
void store_window_scaling(double factor);
} // namespace detail

} // namespace ctk
