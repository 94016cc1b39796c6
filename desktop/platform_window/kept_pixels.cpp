#include "platform_window/kept_pixels.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "tk/handle.h"
#include "tk/tk.h"

// Tk gives a window its background through these three Xlib calls (a
// configure of a frame, canvas or text: XSetWindowBackground; a window made
// after its background was set: XCreateWindow with the attributes Tk keeps).
// The program's own definitions stand in for Xlib's (the dynamic linker binds
// Tk's calls to the program first) and take the background away from the
// windows of the kept trees; every other call goes to Xlib unchanged.

namespace platform_window {
namespace {

// The kept trees' top windows, by Tk path (few: a column or two).
std::vector<std::string>& kept_roots() {
    static auto* roots = new std::vector<std::string>;
    return *roots;
}
Display* g_display = nullptr;

bool kept_path(std::string_view path) {
    for (const std::string& root : kept_roots())
        if (path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
            (path.size() == root.size() || path[root.size()] == '.'))
            return true;
    return false;
}

// The window `w` of Tk's display lies in a kept tree. Only Tk's own thread
// asks Tk (its window table is that thread's); other callers are never kept.
bool kept_window(Display* d, Window w) {
    if (!tk::on_ui_thread() || kept_roots().empty() || d != g_display || w == None) return false;
    Tk_Window t = Tk_IdToWindow(d, w);
    return t && kept_path(Tk_PathName(t));
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void drop_background(Tk_Window t) {
    Tk_MakeWindowExist(t);
    Tk_SetWindowBackgroundPixmap(t, None);
}

// `tk_path` and every window below it that exists now.
void drop_backgrounds_below(Tcl_Interp* interp, Tk_Window main, const std::string& tk_path) {
    if (Tk_Window t = Tk_NameToWindow(interp, tk_path.c_str(), main)) drop_background(t);
    else return;
    auto children = tk::try_call({"winfo", "children", tk_path});
    if (!children) return;
    for (const std::string& child : children->str_list()) drop_backgrounds_below(interp, main, child);
}

} // namespace

void keep_pixels_until_drawn(const std::string& tk_path) {
    if (!tk::has_interp() || !tk::on_ui_thread()) return;
    Tcl_Interp* interp = tk::interp();
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Window top = main ? Tk_NameToWindow(interp, tk_path.c_str(), main) : nullptr;
    if (!top) return;
    g_display = Tk_Display(top);
    auto& roots = kept_roots();
    if (std::find(roots.begin(), roots.end(), tk_path) != roots.end()) return;
    roots.push_back(tk_path);
    tk::Handle::of(tk_path).on_destroy([tk_path] {
        auto& kept = kept_roots();
        kept.erase(std::remove(kept.begin(), kept.end(), tk_path), kept.end());
    });
    drop_backgrounds_below(interp, main, tk_path);
}

} // namespace platform_window

extern "C" {

int XSetWindowBackground(Display* d, Window w, unsigned long pixel) {
    using Fn = int (*)(Display*, Window, unsigned long);
    static const Fn xlib = platform_window::real<Fn>("XSetWindowBackground");
    if (platform_window::kept_window(d, w)) return XSetWindowBackgroundPixmap(d, w, None);
    return xlib(d, w, pixel);
}

int XChangeWindowAttributes(Display* d, Window w, unsigned long mask, XSetWindowAttributes* a) {
    using Fn = int (*)(Display*, Window, unsigned long, XSetWindowAttributes*);
    static const Fn xlib = platform_window::real<Fn>("XChangeWindowAttributes");
    if ((mask & (CWBackPixel | CWBackPixmap)) && a && platform_window::kept_window(d, w)) {
        XSetWindowAttributes none = *a;
        none.background_pixmap = None;
        return xlib(d, w, (mask & ~CWBackPixel) | CWBackPixmap, &none);
    }
    return xlib(d, w, mask, a);
}

Window XCreateWindow(Display* d, Window parent, int x, int y, unsigned width, unsigned height, unsigned border,
                     int depth, unsigned window_class, Visual* visual, unsigned long mask, XSetWindowAttributes* a) {
    using Fn = Window (*)(Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned, Visual*,
                          unsigned long, XSetWindowAttributes*);
    static const Fn xlib = platform_window::real<Fn>("XCreateWindow");
    // A window made inside a kept tree belongs to it.
    if (window_class != InputOnly && a && platform_window::kept_window(d, parent)) {
        XSetWindowAttributes none = *a;
        none.background_pixmap = None;
        return xlib(d, parent, x, y, width, height, border, depth, window_class, visual,
                    (mask & ~CWBackPixel) | CWBackPixmap, &none);
    }
    return xlib(d, parent, x, y, width, height, border, depth, window_class, visual, mask, a);
}

} // extern "C"
