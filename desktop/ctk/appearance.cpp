/*
 * Changes the stored appearance settings and then redraws fonts and widgets to match. Each setter
 * stores its value first and calls refresh_everything afterwards, because the redraw reads the
 * stored values. In "system" mode a one-second timer keeps comparing the desktop's setting with
 * the stored one.
 */
#include "ctk/appearance.h"

#include <cctype>

#include "ctk/font.h"
#include "ctk/theme.h"
#include "ctk/widget.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace ctk {

namespace {

std::string g_mode = "dark"; // the requested mode: light, dark or system
// 0 means that no poll is pending.
tk::TimerId g_system_poll = 0;

// Does nothing without an interpreter or off the UI thread; the setting stays stored. Fonts go
// first so that widgets are redrawn with updated ones.
void refresh_everything() {
    if (!tk::has_interp() || !tk::on_ui_thread()) return;
    CTkFont::apply_all();
    Widget::refresh_all();
}

void poll_system() {
    // This timer has fired, so its id must no longer be cancelled.
    g_system_poll = 0;
    if (g_mode != "system" || !tk::has_interp()) return;
    bool dark = system_prefers_dark();
    if (dark != dark_mode()) {
        detail::store_dark(dark);
        refresh_everything();
    }
    g_system_poll = tk::after(1000, poll_system);
}

} // namespace

void set_appearance_mode(const std::string& mode) {
    std::string m;
    for (char c : mode) m += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m != "light" && m != "dark" && m != "system") throw OptionError("unknown appearance mode: " + mode);
    g_mode = m;
    bool dark = m == "system" ? system_prefers_dark() : m == "dark";
    // Compared before the new value is stored. Going from "system" to "dark" on a dark desktop
    // changes the mode but redraws nothing.
    bool changed = dark != dark_mode();
    detail::store_dark(dark);
    if (tk::has_interp() && tk::on_ui_thread()) {
        // Cancelling first keeps a single poll running when "system" is set repeatedly.
        if (g_system_poll) {
            tk::after_cancel(g_system_poll);
            g_system_poll = 0;
        }
        if (m == "system") g_system_poll = tk::after(1000, poll_system);
        if (changed) refresh_everything();
    }
}

void set_widget_scaling(double factor) {
    // Written as a negation so that NaN is refused too.
    if (!(factor > 0)) throw OptionError("widget scaling must be positive");
    if (factor == widget_scaling()) return;
    detail::store_widget_scaling(factor);
    refresh_everything();
}

void set_window_scaling(double factor) {
    if (!(factor > 0)) throw OptionError("window scaling must be positive");
    if (factor == window_scaling()) return;
    detail::store_window_scaling(factor);
    refresh_everything();
}

void set_theme_font_family(const std::string& family) {
    theme().font_family = family;
    refresh_everything();
}

} // namespace ctk
