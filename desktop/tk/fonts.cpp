#include "tk/fonts.h"

#include <X11/Xft/Xft.h>
#include <tk.h>

#include <algorithm>
#include <array>

#include "tk/internal.h"
#include "tk/tk.h"

namespace tk {

namespace {
std::vector<std::string> g_families;
unsigned long g_families_for = 0;

const std::array<const char*, 5> kWindowsUiFamilies = {"Microsoft YaHei UI", "Microsoft YaHei", "微软雅黑", "Segoe UI",
                                                       "Microsoft JhengHei UI"};
const std::array<const char*, 5> kCjkFallbacks = {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP",
                                                  "Noto Sans CJK KR", "Noto Sans CJK HK"};
} // namespace

const std::vector<std::string>& font_families() {
    interp();
    if (g_families_for != interp_generation()) {
        g_families = call({"font", "families"}).str_list();
        std::sort(g_families.begin(), g_families.end());
        g_families.erase(std::unique(g_families.begin(), g_families.end()), g_families.end());
        g_families_for = interp_generation();
    }
    return g_families;
}

bool has_font_family(const std::string& family) {
    const auto& f = font_families();
    return std::binary_search(f.begin(), f.end(), family);
}

std::string resolve_family(const std::string& family) {
    if (family.empty() || has_font_family(family)) return family;
    bool windows_ui =
        std::find(kWindowsUiFamilies.begin(), kWindowsUiFamilies.end(), family) != kWindowsUiFamilies.end();
    if (windows_ui) {
        for (const char* f : kCjkFallbacks)
            if (has_font_family(f)) return f;
    }
    // The Windows monospace family of code text.
    if (family == "Consolas" && has_font_family("DejaVu Sans Mono")) return "DejaVu Sans Mono";
    return family;
}

std::string font_description(const std::string& family, int size, const std::vector<std::string>& styles) {
    std::vector<Arg> words{Arg(resolve_family(family)), Arg(size)};
    for (const auto& s : styles) words.emplace_back(s);
    // A Tcl list, so that a family with blanks or braces stays one element.
    Arg list(words);
    return Value(list.obj()).str();
}

void font_create(const std::string& name, const std::string& family, int size, const std::string& weight,
                 const std::string& slant, bool underline, bool overstrike) {
    call({"font", "create", name, "-family", resolve_family(family), "-size", size, "-weight", weight, "-slant", slant,
          "-underline", underline, "-overstrike", overstrike});
}

void font_delete(const std::string& name) {
    try_call({"font", "delete", name});
}

int font_measure(const std::string& font, const std::string& text) {
    return static_cast<int>(call({"font", "measure", font, text}).to_int());
}

int font_linespace(const std::string& font) {
    return static_cast<int>(call({"font", "metrics", font, "-linespace"}).to_int());
}

void release_closed_fonts() {
    if (!has_interp() || !main_window_exists()) return;
    Display* display = Tk_Display(Tk_MainWindow(interp()));
    detail::limit_closed_fonts(display, 0);
    // Xft trims its closed fonts to the limit only as a font is closed: one of
    // its own, at a size no widget uses, opened and closed.
    if (XftFont* probe = XftFontOpen(display, DefaultScreen(display), FC_FAMILY, FcTypeString, "monospace",
                                     FC_PIXEL_SIZE, FcTypeDouble, 1.5, nullptr))
        XftFontClose(display, probe);
    detail::limit_closed_fonts(display, detail::kClosedFontsKept);
}

namespace detail {

// The display's other defaults (resolution, antialiasing, hinting) are
// carried over as they were read from its resources.
void limit_closed_fonts(Display* display, int kept) {
    FcPattern* defaults = FcPatternCreate();
    if (!defaults) return;
    XftDefaultSubstitute(display, DefaultScreen(display), defaults);
    FcPatternDel(defaults, FC_PIXEL_SIZE); // a font's own size, not a default
    FcPatternDel(defaults, XFT_MAX_UNREF_FONTS);
    if (!FcPatternAddInteger(defaults, XFT_MAX_UNREF_FONTS, kept) || !XftDefaultSet(display, defaults))
        FcPatternDestroy(defaults);
}

} // namespace detail

} // namespace tk
