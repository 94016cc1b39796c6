/*
 * Holds the state the widgets draw from: the colour table, the light or dark mode and the two
 * scaling factors. Widgets read it through theme(), dark_mode() and scaled(), while the functions
 * in detail only store new values. Nothing here redraws, so a caller that changes a value must
 * refresh the widgets afterwards. The file also works out the desktop's light or dark preference,
 * which it returns without storing.
 */
#include "ctk/theme.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tk/tk.h"

namespace ctk {

namespace {

bool g_dark = true; // the mode in effect
// Applied only when scaled() is called. The sizes in the theme table stay unscaled, so they must
// be scaled exactly once on the way to Tk.
double g_widget_scaling = 1.0;
double g_window_scaling = 1.0;

// The "blue" theme. Every widget colour is a (light, dark) pair.
Theme make_blue() {
    // Theme gives its int fields no defaults, so a field added to the struct must also be set here
    // or its value is indeterminate.
    Theme t;
    t.window_fg = {"#EBEBEB", "#242424"};
    t.frame_fg = {"#DBDBDB", "#2B2B2B"};
    t.frame_top_fg = {"#CFCFCF", "#333333"};
    t.frame_border = {"#979DA2", "#565B5E"};
    t.frame_corner_radius = 6;
    t.frame_border_width = 0;
    t.button_fg = {"#3B8ED0", "#1F6AA5"};
    t.button_hover = {"#36719F", "#144870"};
    t.button_border = {"#3E454A", "#949A9F"};
    t.button_text = {"#DCE4EE", "#DCE4EE"};
    t.button_text_disabled = {"#BDBDBD", "#999999"};
    t.button_corner_radius = 6;
    t.button_border_width = 0;
    // "transparent" is not a colour Tk can draw: Widget::resolve() turns it into an empty string.
    t.label_fg = Color("transparent");
    t.label_text = {"#1A1A1A", "#DCE4EE"};
    t.label_corner_radius = 0;
    t.entry_fg = {"#F9F9FA", "#343638"};
    t.entry_border = {"#979DA2", "#565B5E"};
    t.entry_text = {"#1A1A1A", "#DCE4EE"};
    t.entry_placeholder = {"#858585", "#9E9E9E"};
    t.entry_corner_radius = 6;
    t.entry_border_width = 2;
    t.checkbox_fg = {"#3B8ED0", "#1F6AA5"};
    t.checkbox_border = {"#3E454A", "#949A9F"};
    t.checkbox_hover = {"#325882", "#14375E"};
    t.checkbox_checkmark = {"#DCE4EE", "#E5E5E5"};
    t.checkbox_text = {"#1A1A1A", "#DCE4EE"};
    t.checkbox_text_disabled = {"#999999", "#737373"};
    t.checkbox_corner_radius = 6;
    t.checkbox_border_width = 3;
    t.progress_fg = {"#939BA2", "#4A4D50"};
    // The slider uses this colour too, for its filled part and its handle, so a change here shows
    // in both widgets.
    t.progress_bar = {"#3B8ED0", "#1F6AA5"};
    t.progress_border = {"#808080", "#808080"};
    t.progress_corner_radius = 1000;
    t.progress_border_width = 0;
    t.scrollbar_fg = Color("transparent");
    t.scrollbar_button = {"#8C8C8C", "#696969"};
    t.scrollbar_hover = {"#666666", "#878787"};
    t.scrollbar_corner_radius = 1000;
    t.scrollbar_border_spacing = 4;
    t.option_fg = {"#3B8ED0", "#1F6AA5"};
    t.option_button = {"#36719F", "#144870"};
    t.option_button_hover = {"#27577D", "#203A4F"};
    t.option_text = {"#DCE4EE", "#DCE4EE"};
    t.option_text_disabled = {"#BDBDBD", "#999999"};
    t.option_corner_radius = 6;
    t.dropdown_fg = {"#E5E5E5", "#333333"};
    t.dropdown_hover = {"#BFBFBF", "#474747"};
    t.dropdown_text = {"#1A1A1A", "#E5E5E5"};
    t.textbox_fg = {"#FFFFFF", "#1D1E1E"};
    t.textbox_border = {"#979DA2", "#565B5E"};
    t.textbox_text = {"#1A1A1A", "#DCE4EE"};
    t.textbox_scrollbar_button = {"#8C8C8C", "#696969"};
    t.textbox_scrollbar_hover = {"#666666", "#878787"};
    t.textbox_corner_radius = 6;
    t.textbox_border_width = 0;
    t.font_family = "DejaVu Sans";
    t.font_size = 13;
    return t;
}

bool ends_with(const std::string& s, const std::string& tail) {
    // The size test comes first because the subtraction is unsigned and would wrap for a short
    // string. For "adwaita:dark" and ":dark" the comparison starts at 12 - 5 = 7.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

Theme& theme() {
    // Built on first use. Callers hold references to this one object, and
    // set_default_color_theme() assigns into it, so those references stay valid.
    static Theme t = make_blue();
    return t;
}

bool system_prefers_dark() {
    // A GTK_THEME that is set and not empty decides alone; the settings file is then not read.
    if (const char* gtk = std::getenv("GTK_THEME"); gtk && *gtk) {
        std::string v = gtk;
        // The cast matters because tolower() is undefined for negative values, which a plain char
        // can hold for bytes outside ASCII.
        for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Matches "dark" anywhere in the lower-cased name, so "Materia-Dark-compact" counts as
        // dark.
        return ends_with(v, ":dark") || ends_with(v, "-dark") || v.find("dark") != std::string::npos;
    }
    // GTK's settings file, as written by desktop settings panels.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : home + "/.config";
    // A missing or unreadable file gives no lines, and the answer is then light.
    std::ifstream in(xdg + "/gtk-3.0/settings.ini");
    std::string line;
    while (std::getline(in, line)) {
        // The first line that decides wins. A preference line ends the search either way: "=0"
        // returns false even if a theme name with "dark" follows, while such a name above it
        // returns true first. The key itself contains neither "true" nor "1", so the whole line
        // can be searched.
        if (line.find("gtk-application-prefer-dark-theme") != std::string::npos)
            return line.find("true") != std::string::npos || line.find('1') != std::string::npos;
        if (line.find("gtk-theme-name") != std::string::npos && line.find("dark") != std::string::npos) return true;
    }
    return false;
}

std::string get_appearance_mode() {
    return g_dark ? "Dark" : "Light";
}
bool dark_mode() {
    return g_dark;
}

void set_default_color_theme(const std::string& name) {
    // Throws before anything is assigned, so an unknown name leaves the current table unchanged.
    if (name != "blue") throw OptionError("unknown colour theme: " + name);
    theme() = make_blue();
}

double widget_scaling() {
    return g_widget_scaling;
}
double window_scaling() {
    return g_window_scaling;
}
int scaled(double value) {
    // Halves round away from zero: at a factor of 1.5, 3 becomes 4.5 and then 5. Scaling parts
    // separately can therefore differ from scaling their sum: 3 and 3 give 10, but 6 gives 9.
    return static_cast<int>(std::lround(value * g_widget_scaling));
}

namespace detail {

void store_dark(bool dark) {
    g_dark = dark;
}
void store_widget_scaling(double factor) {
    g_widget_scaling = factor;
}
void store_window_scaling(double factor) {
    g_window_scaling = factor;
}

} // namespace detail

} // namespace ctk
