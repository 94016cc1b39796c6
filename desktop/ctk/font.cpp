/*
 * Turns font specs into Tk fonts, either as a named font that can be changed in place or as a
 * one-off description. Gaps in a spec are filled from the theme at each use, and sizes follow the
 * widget scaling.
 */
#include "ctk/font.h"

#include <cmath>
#include <vector>

#include "ctk/theme.h"
#include "tk/fonts.h"
#include "tk/tk.h"

namespace ctk {

namespace {
// Weak, so that the list keeps no font alive; apply_all drops the expired ones.
std::vector<std::weak_ptr<CTkFont>> g_fonts;
unsigned long long g_next = 0;

Font complete(Font f) {
    if (f.family.empty()) f.family = theme().font_family;
    if (f.size == 0) f.size = theme().font_size;
    return f;
}

// Size 13 at scaling 1.5 is 19.5, rounded to 20 and returned as -20. The minimum of 1 avoids 0,
// which Tk reads as its default size.
int pixel_size(int size) {
    // Negative Tk sizes are pixels: the layer's sizes are pixels at scaling 1.
    int px = static_cast<int>(std::lround(std::abs(size) * widget_scaling()));
    return -(px < 1 ? 1 : px);
}
} // namespace

std::shared_ptr<CTkFont> CTkFont::create(Font spec) {
    std::shared_ptr<CTkFont> f(new CTkFont());
    f->name_ = "ctkfont" + std::to_string(++g_next);
    f->spec_ = spec;
    Font c = complete(spec);
    tk::font_create(f->name_, c.family, pixel_size(c.size), c.weight == "bold" ? "bold" : "normal",
                    c.slant == "italic" ? "italic" : "roman");
    g_fonts.push_back(f);
    return f;
}

CTkFont::~CTkFont() {
    if (tk::on_ui_thread()) tk::font_delete(name_);
}

// Widgets using the named font follow this change by themselves. A description from tk_font has
// its size fixed and must be fetched again.
void CTkFont::apply() {
    Font c = complete(spec_);
    tk::call({"font", "configure", name_, "-family", tk::resolve_family(c.family), "-size", pixel_size(c.size),
              "-weight", c.weight == "bold" ? "bold" : "normal", "-slant", c.slant == "italic" ? "italic" : "roman"});
}

void CTkFont::apply_all() {
    std::vector<std::weak_ptr<CTkFont>> live;
    for (auto& w : g_fonts) {
        if (auto f = w.lock()) {
            f->apply();
            live.push_back(w);
        }
    }
    g_fonts = std::move(live);
}

std::string tk_font(const Font& spec) {
    Font c = complete(spec);
    std::vector<std::string> styles;
    if (c.weight == "bold") styles.push_back("bold");
    if (c.slant == "italic") styles.push_back("italic");
    return tk::font_description(c.family, pixel_size(c.size), styles);
}

std::string tk_font(const Opt& font) {
    if (auto* f = std::get_if<std::shared_ptr<CTkFont>>(&font); f && *f) return (*f)->name();
    if (auto* t = std::get_if<Font>(&font)) return tk_font(*t);
    return tk_font(Font{"", 0});
}

} // namespace ctk
