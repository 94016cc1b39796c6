#include "platform_window/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <unistd.h>

#include "tk/commands.h"
#include "tk/handle.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "platform_window/internal.h"
#include "pavo_base/errors.h"

namespace platform_window {

namespace {

using detail::DisplayRef;

Rect intersect(const Rect& a, const Rect& b) {
    int l = std::max(a.left, b.left), t = std::max(a.top, b.top);
    int r = std::min(a.left + a.width, b.left + b.width), btm = std::min(a.top + a.height, b.top + b.height);
    if (r <= l || btm <= t) return {};
    return {l, t, r - l, btm - t};
}

// The desktop's work area (_NET_WORKAREA of the current desktop), if published.
bool net_workarea(Display* d, Rect& out) {
    Atom prop = XInternAtom(d, "_NET_WORKAREA", True);
    if (prop == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data) {
        return false;
    }
    bool ok = format == 32 && count >= 4;
    if (ok) {
        auto* v = reinterpret_cast<long*>(data);
        out = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
        ok = out.width > 0 && out.height > 0;
    }
    XFree(data);
    return ok;
}

std::vector<Monitor> read_monitors(Display* d) {
    std::vector<Monitor> out;
    Window root = DefaultRootWindow(d);
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        int n = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &n);
        for (int i = 0; info && i < n; ++i) {
            Monitor m;
            if (char* name = XGetAtomName(d, info[i].name)) {
                m.name = name;
                XFree(name);
            }
            m.area = {info[i].x, info[i].y, info[i].width, info[i].height};
            m.primary = info[i].primary != 0;
            out.push_back(m);
        }
        if (info) XRRFreeMonitors(info);
    }
    if (out.empty()) {
        int screen = DefaultScreen(d);
        out.push_back({"screen", {0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)}, {}, true});
    }
    if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) out.front().primary = true;
    std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
    Rect desk;
    bool has_desk = net_workarea(d, desk);
    for (auto& m : out) {
        m.work = has_desk ? intersect(m.area, desk) : m.area;
        if (m.work.width <= 0 || m.work.height <= 0) m.work = m.area;
    }
    return out;
}

// The outermost X window of a Tk top-level: the window manager's frame when it
// reparented the window, else Tk's wrapper.
Window frame_window(const std::string& toplevel) {
    auto v = tk::try_call({"wm", "frame", toplevel});
    if (!v) return 0;
    std::string id = v->str();
    try {
        return static_cast<Window>(std::stoul(id, nullptr, 0));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "window placement and controls report nothing");
        return 0;
    }
}

std::map<std::string, std::pair<int, int>> g_concealed_windows; // path -> position before hiding
unsigned long g_concealed_for = 0;

// The concealed windows of the current interpreter (an earlier one's are gone).
std::map<std::string, std::pair<int, int>>& concealed() {
    if (g_concealed_for != tk::interp_generation()) {
        g_concealed_windows.clear();
        g_concealed_for = tk::interp_generation();
    }
    return g_concealed_windows;
}
constexpr int kOffscreen = -32000;

std::set<std::string> g_unmanaged_while_concealed;
unsigned long g_unmanaged_for = 0;

// The concealed windows that conceal_window made override-redirect (a window
// manager keeps a window it manages at least partly on the screen, so an
// off-screen place alone does not hide it there).
std::set<std::string>& unmanaged_while_concealed() {
    if (g_unmanaged_for != tk::interp_generation()) {
        g_unmanaged_while_concealed.clear();
        g_unmanaged_for = tk::interp_generation();
    }
    return g_unmanaged_while_concealed;
}

} // namespace

std::vector<Monitor> monitors() {
    DisplayRef d;
    if (!d.get()) return {};
    return read_monitors(d.get());
}

Rect work_area() {
    DisplayRef d;
    if (!d.get()) return {};
    auto ms = read_monitors(d.get());
    return ms.empty() ? Rect{} : ms.front().work;
}

std::pair<int, int> centred_position(const Rect& work, int w, int h) {
    int width = std::max(1, w), height = std::max(1, h);
    int ww = std::max(1, work.width), wh = std::max(1, work.height);
    int x = work.left + std::max(0, (ww - width) / 2);
    int y = work.top + std::max(0, (wh - height) / 2);
    return {x, y};
}

bool native_window_rect(const std::string& toplevel, Rect& out) {
    try {
        DisplayRef d;
        if (!d.get()) return false;
        Window w = frame_window(toplevel);
        if (!w) return false;
        Window root = 0, child = 0;
        int x = 0, y = 0, rx = 0, ry = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(d.get(), w, &root, &x, &y, &width, &height, &border, &depth)) return false;
        if (!XTranslateCoordinates(d.get(), w, root, 0, 0, &rx, &ry, &child)) return false;
        out = {rx, ry, static_cast<int>(width), static_cast<int>(height)};
        return true;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "window placement and controls report nothing");
        return false;
    }
}

bool center_native_window(const std::string& toplevel) {
    try {
        tk::update_idletasks();
        Rect win;
        if (!native_window_rect(toplevel, win)) return false;
        auto ms = monitors();
        if (ms.empty()) return false;
        // A concealed window sits off every monitor: its monitor is the one where
        // it was before it was hidden.
        if (auto it = concealed().find(toplevel); it != concealed().end()) {
            win.left = it->second.first;
            win.top = it->second.second;
        }
        // The monitor the window overlaps most; when it overlaps none, the nearest.
        const Monitor* best = nullptr;
        long long best_area = -1, best_dist = LLONG_MAX;
        int cx = win.left + win.width / 2, cy = win.top + win.height / 2;
        for (const auto& m : ms) {
            Rect i = intersect(m.area, win);
            long long area = static_cast<long long>(i.width) * i.height;
            int dx = std::max({m.area.left - cx, 0, cx - (m.area.left + m.area.width)});
            int dy = std::max({m.area.top - cy, 0, cy - (m.area.top + m.area.height)});
            long long dist = static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
            if (area > best_area || (area == best_area && area == 0 && dist < best_dist)) {
                best = &m;
                best_area = area;
                best_dist = dist;
            }
        }
        auto [x, y] = centred_position(best->work, win.width, win.height);
        // Through Tk, so that Tk's idea of the position stays right; "+-280" is a
        // position left of the origin for Tk.
        tk::call({"wm", "geometry", toplevel, "+" + std::to_string(x) + "+" + std::to_string(y)});
        concealed().erase(toplevel); // placed on purpose: reveal keeps this position
        return true;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "window placement and controls report nothing");
        return false;
    }
}

namespace {

// The decorations word of _MOTIF_WM_HINTS: flags, functions, decorations,
// input mode, status; flag bit 2 says the decorations word counts.
constexpr long kMotifDecorationsFlag = 2;

Atom motif_hints(Display* d) {
    return XInternAtom(d, "_MOTIF_WM_HINTS", False);
}

} // namespace

bool ensure_wrapper(const std::string& toplevel) {
    if (!tk::on_ui_thread()) return false;
    Tcl_Interp* interp = tk::interp();
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Window win = main ? Tk_NameToWindow(interp, toplevel.c_str(), main) : nullptr;
    if (!win) return false;
    Tk_MakeWindowExist(win);
    const Window inner = Tk_WindowId(win);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(Tk_Display(win), inner, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent != root) return true;
    // Tk makes the wrapper when it first maps the window, and maps it at once
    // after: a window withdrawn meanwhile gets its wrapper without being shown,
    // so that what the manager reads at the map is there before it.
    auto state = tk::try_call({"wm", "state", toplevel});
    const std::string was = state ? state->str() : std::string("normal");
    if (was != "withdrawn") tk::try_call({"wm", "withdraw", toplevel});
    tk::try_call({"update", "idletasks"});
    if (was == "normal") tk::try_call({"wm", "deiconify", toplevel});
    else if (was == "iconic") tk::try_call({"wm", "iconify", toplevel});
    return managed_window(toplevel) != inner;
}

void set_frameless(const std::string& toplevel, bool on) {
    // An override-redirect window is one the window manager never sees: no
    // keyboard from it, no place among other programs' windows. A concealed
    // window is handed to the manager when it is revealed.
    if (auto v = tk::try_call({"wm", "overrideredirect", toplevel});
        v && v->to_bool() && !unmanaged_while_concealed().count(toplevel)) {
        const bool mapped = tk::call({"winfo", "ismapped", toplevel}).to_bool();
        if (mapped) tk::update_idletasks();
        if (mapped) tk::call({"wm", "withdraw", toplevel});
        tk::call({"wm", "overrideredirect", toplevel, false});
        if (mapped) tk::call({"wm", "deiconify", toplevel});
    }
    ensure_wrapper(toplevel);
    DisplayRef d;
    const Window w = managed_window(toplevel);
    if (!d.get() || !w) return;
    long hints[5] = {kMotifDecorationsFlag, 0, on ? 0 : 1, 0, 0};
    XChangeProperty(d.get(), w, motif_hints(d.get()), motif_hints(d.get()), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(d.get());
}

unsigned long managed_window(const std::string& toplevel) {
    try {
        DisplayRef d;
        auto id = tk::try_call({"winfo", "id", toplevel});
        if (!d.get() || !id) return 0;
        Window inner = static_cast<Window>(std::stoul(id->str(), nullptr, 0));
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d.get(), inner, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        // A top-level's own window sits in Tk's wrapper; the wrapper is what
        // the window manager reparents and marks.
        return parent && parent != root ? parent : inner;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "window placement and controls report nothing");
        return 0;
    }
}

void request_iconify(const std::string& toplevel) {
    DisplayRef d;
    Window w = managed_window(toplevel);
    if (!d.get() || !w) return;
    XIconifyWindow(d.get(), w, DefaultScreen(d.get()));
    XFlush(d.get());
}

bool is_iconic(const std::string& toplevel) {
    try {
        DisplayRef d;
        Window w = managed_window(toplevel);
        if (d.get() && w) {
            Atom wm_state = XInternAtom(d.get(), "WM_STATE", True);
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (wm_state != None &&
                XGetWindowProperty(d.get(), w, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after,
                                   &data) == Success &&
                data) {
                long state = format == 32 && count >= 1 ? reinterpret_cast<long*>(data)[0] : -1;
                XFree(data);
                if (state == IconicState) return true;
            }
        }
        auto state = tk::try_call({"wm", "state", toplevel});
        return state && state->str() == "iconic";
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "window placement and controls report nothing");
        return false;
    }
}

bool frameless(const std::string& toplevel) {
    try {
        DisplayRef d;
        const Window w = managed_window(toplevel);
        if (!d.get() || !w) return true;
        if (auto v = tk::try_call({"wm", "overrideredirect", toplevel}); v && v->to_bool()) return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d.get(), w, motif_hints(d.get()), 0, 5, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success ||
            !data)
            return false;
        const auto* v = reinterpret_cast<long*>(data);
        const bool off = format == 32 && count >= 3 && (v[0] & kMotifDecorationsFlag) && v[2] == 0;
        XFree(data);
        return off;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "window placement and controls report nothing");
        return true;
    }
}

namespace {

void set_program_class(Display* d, Window w) {
    std::string name = TASKBAR_RES_NAME, cls = TASKBAR_RES_CLASS;
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(d, w, &hint);
}

} // namespace

void apply_program_class(const std::string& toplevel) {
    try {
        DisplayRef d;
        const Window w = managed_window(toplevel);
        if (!d.get() || !w) return;
        set_program_class(d.get(), w);
        XFlush(d.get());
    } catch (const tk::Error&) {
        // The toplevel went before it was mapped: there is no window to name.
    }
}

void apply_taskbar_identity(const std::string& toplevel) {
    try {
        DisplayRef d;
        Window w = managed_window(toplevel);
        if (!d.get() || !w) return;
        set_program_class(d.get(), w);
        Atom type = XInternAtom(d.get(), "_NET_WM_WINDOW_TYPE", False);
        Atom normal = XInternAtom(d.get(), "_NET_WM_WINDOW_TYPE_NORMAL", False);
        XChangeProperty(d.get(), w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&normal), 1);
        Atom pid_atom = XInternAtom(d.get(), "_NET_WM_PID", False);
        long pid = static_cast<long>(::getpid());
        XChangeProperty(d.get(), w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid),
                        1);
        XFlush(d.get());
    } catch (const tk::Error&) {
        // The toplevel went before it was mapped: there is no window to name.
    }
}

void flush_redraw(const std::string& toplevel) {
    tk::try_call({"update", "idletasks"});
    DisplayRef d;
    if (d.get()) XSync(d.get(), False);
    (void)toplevel;
}

namespace {

// While the server is held only the events that paint pass (counted); the
// others wait. A NoExpose says a copy needed no repair: nothing to do.
int painting_events = 0;
Tk_RestrictAction paint_events_only(ClientData, XEvent* e) {
    switch (e->type) {
        case NoExpose: return TK_DISCARD_EVENT;
        case Expose:
        case GraphicsExpose:
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case VisibilityNotify: ++painting_events; return TK_PROCESS_EVENT;
        default: return TK_DEFER_EVENT;
    }
}

} // namespace

void uncover_and_repaint(const std::function<void()>& uncover, int limit_ms, bool layout_first) {
    // Tk's own connection only: a grab held by another connection would stop
    // the very drawing it waits for.
    Tk_Window main = tk::on_ui_thread() ? Tk_MainWindow(tk::interp()) : nullptr;
    Display* x = main ? Tk_Display(main) : nullptr;
    if (!x) {
        uncover();
        return;
    }
    if (layout_first) tk::try_call({"update", "idletasks"});
    XGrabServer(x);
    ClientData previous = nullptr;
    Tk_RestrictProc* previous_proc = Tk_RestrictEvents(paint_events_only, nullptr, &previous);
    struct Release {
        Display* x;
        Tk_RestrictProc* proc;
        ClientData arg;
        ~Release() {
            ClientData ignored = nullptr;
            Tk_RestrictEvents(proc, arg, &ignored);
            XUngrabServer(x);
            XFlush(x);
        }
    } release{x, previous_proc, previous};
    uncover();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // The exposures come back in answer to what was drawn: a few rounds, each
    // after the server has sent everything so far.
    for (int round = 0; round < 4 && std::chrono::steady_clock::now() < deadline; ++round) {
        XSync(x, False);
        const int before = painting_events;
        while (std::chrono::steady_clock::now() < deadline &&
               Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT) != 0) {}
        if (painting_events == before) break;
    }
    // The server carries out what was drawn before it lets the grab go.
}

void redraw_held(int limit_ms) {
    Tk_Window main = tk::on_ui_thread() && tk::has_interp() ? Tk_MainWindow(tk::interp()) : nullptr;
    Display* x = main ? Tk_Display(main) : nullptr;
    if (!x) {
        tk::try_call({"update", "idletasks"});
        return;
    }
    uncover_and_repaint([] { tk::try_call({"update", "idletasks"}); }, limit_ms, false);
}

namespace {

// The X windows of `path` and of the widgets inside it, other top-levels left out.
void windows_within(Tcl_Interp* interp, Tk_Window main, const std::string& path, std::vector<Tk_Window>& out) {
    Tk_Window win = Tk_NameToWindow(interp, path.c_str(), main);
    if (!win || Tk_WindowId(win) == 0) return;
    out.push_back(win);
    auto children = tk::try_call({"winfo", "children", path});
    if (!children) return;
    for (const std::string& child : children->str_list()) {
        Tk_Window c = Tk_NameToWindow(interp, child.c_str(), main);
        if (c && !Tk_IsTopLevel(c)) windows_within(interp, main, child, out);
    }
}

// The background Tk gave a window: a pixmap (ParentRelative too), else its
// pixel; a window given neither keeps none.
void give_background_back(Display* x, Tk_Window win) {
    const XSetWindowAttributes* atts = Tk_Attributes(win);
    if (atts->background_pixmap != None) XSetWindowBackgroundPixmap(x, Tk_WindowId(win), atts->background_pixmap);
    else if (atts->background_pixel != 0) XSetWindowBackground(x, Tk_WindowId(win), atts->background_pixel);
}

bool viewable(Display* x, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
}

// Handles the events that paint until none come; those given in the last
// round count.
void paint_rounds(Display* x, std::chrono::steady_clock::time_point deadline) {
    for (int round = 0; round < 4 && std::chrono::steady_clock::now() < deadline; ++round) {
        XSync(x, False);
        const int before = painting_events;
        while (std::chrono::steady_clock::now() < deadline &&
               Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT) != 0) {}
        if (painting_events == before && round > 0) break;
    }
}

} // namespace

void show_drawn(const std::string& toplevel, const std::function<void()>& show, const std::function<void()>& drawn,
                int limit_ms) {
    Tcl_Interp* interp = tk::on_ui_thread() ? tk::interp() : nullptr;
    Tk_Window main = interp ? Tk_MainWindow(interp) : nullptr;
    Display* x = main ? Tk_Display(main) : nullptr;
    Tk_Window top = x ? Tk_NameToWindow(interp, toplevel.c_str(), main) : nullptr;
    if (!top) {
        show();
        if (drawn) drawn();
        return;
    }
    tk::try_call({"update", "idletasks"});
    std::vector<Tk_Window> windows;
    windows_within(interp, main, toplevel, windows);
    for (Tk_Window w : windows) XSetWindowBackgroundPixmap(x, Tk_WindowId(w), None);
    // Tk's wrapper lies under the top-level whole: it never shows a background.
    if (const Window wrapper = managed_window(toplevel)) XSetWindowBackgroundPixmap(x, wrapper, None);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    struct Restore {
        Display* x;
        const std::vector<Tk_Window>& windows;
        bool grabbed = false;
        ClientData previous_arg = nullptr;
        Tk_RestrictProc* previous = nullptr;
        ~Restore() {
            for (Tk_Window w : windows) give_background_back(x, w);
            ClientData ignored = nullptr;
            Tk_RestrictEvents(previous, previous_arg, &ignored);
            if (grabbed) XUngrabServer(x);
            XFlush(x);
        }
    } restore{x, windows};
    show();
    restore.previous = Tk_RestrictEvents(paint_events_only, nullptr, &restore.previous_arg);
    // Mapped now (Tk waits for that); viewable once a window manager has
    // shown its frame too. Until then nothing is drawn on the screen.
    const Window id = Tk_WindowId(top);
    while (std::chrono::steady_clock::now() < deadline && !viewable(x, id)) {
        while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT) != 0) {}
        ::usleep(1000);
    }
    XGrabServer(x);
    restore.grabbed = true;
    paint_rounds(x, deadline);
    if (drawn) drawn();
}

void conceal_window(const std::string& toplevel) {
    tk::try_call({"wm", "attributes", toplevel, "-alpha", 0.0});
    if (concealed().count(toplevel)) return;
    // No idle pass here: a window not yet mapped would be mapped by it at its
    // default place, on the screen, before the move below. Unmapped, its
    // place reads (0,0), as it would be shown.
    int x = static_cast<int>(tk::call({"winfo", "x", toplevel}).to_int());
    int y = static_cast<int>(tk::call({"winfo", "y", toplevel}).to_int());
    concealed()[toplevel] = {x, y};
    // A window manager would pull a window it manages back onto the screen
    // as it maps it (openbox leaves a corner of it there): until the reveal
    // the manager does not see it. Only a window not yet mapped: one that is
    // would have to be unmapped and mapped again.
    if (!tk::call({"winfo", "ismapped", toplevel}).to_bool() &&
        !tk::call({"wm", "overrideredirect", toplevel}).to_bool()) {
        tk::call({"wm", "overrideredirect", toplevel, true});
        unmanaged_while_concealed().insert(toplevel);
    }
    tk::call({"wm", "geometry", toplevel, "+" + std::to_string(kOffscreen) + "+" + std::to_string(kOffscreen)});
}

void reveal_window(const std::string& toplevel) {
    auto& hidden = concealed();
    auto it = hidden.find(toplevel);
    if (it != hidden.end()) {
        auto [x, y] = it->second;
        hidden.erase(it);
        tk::call({"wm", "geometry", toplevel, "+" + std::to_string(x) + "+" + std::to_string(y)});
    }
    if (unmanaged_while_concealed().erase(toplevel)) {
        // Handed to the window manager at its final place: unmapped off the
        // screen and moved there while still its own (a manager would get
        // the move of a window of its to approve, and might not), then
        // mapped as the manager's; the first frame it shows is the laid-out
        // window where it belongs.
        const bool mapped = tk::call({"winfo", "ismapped", toplevel}).to_bool();
        if (mapped) tk::call({"wm", "withdraw", toplevel});
        // Tk moves no withdrawn window: its wrapper goes to the place Tk
        // holds for it here.
        int w = 0, h = 0, x = 0, y = 0;
        DisplayRef d;
        if (const Window wrapper = managed_window(toplevel);
            d.get() && wrapper &&
            std::sscanf(tk::call({"wm", "geometry", toplevel}).str().c_str(), "%dx%d%d%d", &w, &h, &x, &y) == 4) {
            XMoveWindow(d.get(), wrapper, x, y);
            XSync(d.get(), False);
        }
        tk::call({"wm", "overrideredirect", toplevel, false});
        if (mapped) tk::call({"wm", "deiconify", toplevel});
    }
    tk::try_call({"wm", "attributes", toplevel, "-alpha", 1.0});
}

bool window_concealed(const std::string& toplevel) {
    return concealed().count(toplevel) != 0;
}

std::vector<ShapeRun> rounded_runs(int width, int height, int radius) {
    std::vector<ShapeRun> runs;
    if (width <= 0 || height <= 0) return runs;
    const int r = std::clamp(radius, 1, std::max(1, std::min(width, height) / 2));
    // Row y of a corner is inset by where the circle of radius r crosses the
    // row's middle; a pixel counts as inside when its centre is.
    for (int y = 0; y < r; ++y) {
        const double dy = r - (y + 0.5);
        const int inset = static_cast<int>(std::ceil(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy)) - 0.5));
        const int w = std::max(0, width - 2 * inset);
        runs.push_back({inset, y, w, 1});
        runs.push_back({inset, height - 1 - y, w, 1});
    }
    if (height > 2 * r) runs.push_back({0, r, width, height - 2 * r});
    return runs;
}

std::optional<ShapedWindow> outer_window_size(const std::string& toplevel) {
    try {
        DisplayRef d;
        if (!d.get()) return std::nullopt;
        // Tk's wrapper: a window manager shapes its frame after the window it
        // manages, and without one the wrapper is the outermost window.
        tk::try_call({"wm", "frame", toplevel});
        Window w = managed_window(toplevel);
        if (!w) return std::nullopt;
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(d.get(), w, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
        return ShapedWindow{w, std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height))};
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a window that cannot be measured keeps its outline");
        return std::nullopt;
    }
}

bool apply_round_shape(const std::string& toplevel, int radius) {
    try {
        DisplayRef d;
        auto size = outer_window_size(toplevel);
        if (!d.get() || !size) return false;
        int event_base = 0, error_base = 0;
        if (!XShapeQueryExtension(d.get(), &event_base, &error_base)) return false;
        std::vector<XRectangle> rects;
        for (const ShapeRun& run : rounded_runs(size->width, size->height, radius))
            rects.push_back({static_cast<short>(run.x), static_cast<short>(run.y),
                             static_cast<unsigned short>(run.width), static_cast<unsigned short>(run.rows)});
        XShapeCombineRectangles(d.get(), size->window, ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, Unsorted);
        XFlush(d.get());
        return true;
    } catch (...) {
        // Without effect: the window keeps its square outline.
        pavo_base::drop_error(std::current_exception(), "a failed rounding leaves the outline square");
        return false;
    }
}

} // namespace platform_window
