#include "pavo_app/font_hook/font_hook.h"

#include "ctk/widget.h"

namespace pavo_app::font_hook {

ctk::Opt bump_font_value(const ctk::Opt& value, int bump) {
    if (const auto* font = std::get_if<ctk::Font>(&value)) {
        ctk::Font bumped = *font;
        bumped.size += bump;
        return bumped;
    }
    return value;
}

// The drag itself keeps the pointer's offset in the window's chrome; this
// extension adds the font hook of the six text widgets, once per process.
void install_drag_font() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const char* kind : FONT_BUMPED_KINDS) {
        ctk::add_option_hook(kind, [](ctk::Options& options) {
            for (auto& [name, value] : options)
                if (name == "font") value = bump_font_value(value);
        });
    }
}

} // namespace pavo_app::font_hook
