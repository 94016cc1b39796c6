#include "tk/fonts.h"

#include <X11/Xft/Xft.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <tk.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>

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

namespace {

// The folders fontconfig finds fonts in (with the folders below them), each
// ending in '/'.
std::vector<std::string> font_folders() {
    std::vector<std::string> folders;
    FcStrList* dirs = FcConfigGetFontDirs(nullptr);
    if (!dirs) return folders;
    while (FcChar8* dir = FcStrListNext(dirs)) {
        std::string folder(reinterpret_cast<const char*>(dir));
        if (folder.empty()) continue;
        if (folder.back() != '/') folder += '/';
        folders.push_back(std::move(folder));
    }
    FcStrListDone(dirs);
    return folders;
}

} // namespace

void drop_font_file_pages() {
    static const std::vector<std::string> folders = font_folders();
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        // FreeType maps a face's file whole, read-only and private: its pages
        // are the file's own, never written, and come back from the file on
        // the next glyph that needs them. Faces open and close on this (the
        // UI) thread, so a range read here is still the file's below.
        if (perms != "r--p" || path.empty()) continue;
        const bool font_file = std::any_of(folders.begin(), folders.end(),
                                           [&path](const std::string& folder) { return path.starts_with(folder); });
        if (!font_file) continue;
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos) continue;
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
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
