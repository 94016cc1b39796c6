#include "platform_window/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform_window/internal.h"
#include "platform_window/window.h"
#include "tk/commands.h"
#include "tk/handle.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace platform_window {

namespace {

using detail::DisplayRef;

Atom atom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// The first window a WINDOW property of `w` names, 0 when it has none.
Window window_property(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window out = 0;
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1) out = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
        XFree(data);
    }
    return out;
}

std::vector<Atom> atom_list(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> out;
    if (XGetWindowProperty(d, w, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32)
            for (unsigned long i = 0; i < count; ++i) out.push_back(reinterpret_cast<Atom*>(data)[i]);
        XFree(data);
    }
    return out;
}

bool manager_running(Display* d) {
    const Atom check = atom(d, "_NET_SUPPORTING_WM_CHECK");
    const Window w = window_property(d, DefaultRootWindow(d), check);
    // A manager that went leaves its property behind: its window is gone then.
    return w != 0 && window_property(d, w, check) == w;
}

// ---- the keyboard ----

// One top-level that keeps the X focus on a focus window of its own.
struct Keeper {
    std::string toplevel;
    Window wrapper = 0; // Tk's wrapper, the window the manager manages
    Window inner = 0;   // the top-level's own window, where Tk takes its keys
    Window proxy = 0;   // the 1x1 focus window, a child of the wrapper outside the visible area
    // The focus was moved on to the focus window from the top-level itself:
    // Tk knows it has the keyboard already.
    bool moved_on = false;
};

std::map<Window, Keeper> g_keepers; // by proxy
unsigned long g_keepers_for = 0;
unsigned long g_handler_installed_for = 0;

std::map<Window, Keeper>& keepers() {
    if (g_keepers_for != tk::interp_generation()) {
        g_keepers.clear();
        g_keepers_for = tk::interp_generation();
    }
    return g_keepers;
}

Keeper* keeper_by_proxy(Window w) {
    auto& all = keepers();
    auto it = all.find(w);
    return it == all.end() ? nullptr : &it->second;
}

Keeper* keeper_by_own_window(Window w) {
    for (auto& [proxy, k] : keepers())
        if (k.wrapper == w || k.inner == w) return &k;
    return nullptr;
}

const Keeper* keeper_of(const std::string& toplevel) {
    for (auto& [proxy, k] : keepers())
        if (k.toplevel == toplevel) return &k;
    return nullptr;
}

// The window an event of the structure kinds tells about (not the one it was
// reported on), 0 for the other kinds.
Window subject_of(const XEvent* e) {
    switch (e->type) {
        case CreateNotify: return e->xcreatewindow.window;
        case DestroyNotify: return e->xdestroywindow.window;
        case UnmapNotify: return e->xunmap.window;
        case MapNotify: return e->xmap.window;
        case ConfigureNotify: return e->xconfigure.window;
        case ReparentNotify: return e->xreparent.window;
        case GravityNotify: return e->xgravity.window;
        case CirculateNotify: return e->xcirculate.window;
        default: return 0;
    }
}

void focus_proxy(Display* d, Window proxy) {
    Tk_ErrorHandler trap = Tk_CreateErrorHandler(d, -1, -1, -1, detail::ignore_x_error, nullptr);
    XSetInputFocus(d, proxy, RevertToParent, CurrentTime);
    Tk_DeleteErrorHandler(trap);
}

bool is_drag_message(const XEvent* e) {
    static Display* for_display = nullptr;
    static Atom kinds[4] = {};
    if (for_display != e->xany.display) {
        for_display = e->xany.display;
        const char* names[4] = {"XdndEnter", "XdndPosition", "XdndLeave", "XdndDrop"};
        for (int i = 0; i < 4; ++i) kinds[i] = XInternAtom(for_display, names[i], False);
    }
    for (Atom a : kinds)
        if (e->xclient.message_type == a) return true;
    return false;
}

// Sees every X event before Tk does. Keys and focus changes of a focus window
// become the top-level's own; the focus landing on the top-level itself (Tk's
// `focus`, the window manager giving it the keyboard) moves on to the focus
// window; the focus window's own comings and goings stay out of Tk's way.
int keyboard_events(ClientData, XEvent* e) {
    if (keepers().empty()) return 0;
    const Window window = e->xany.window;
    if (Keeper* k = keeper_by_proxy(window)) {
        switch (e->type) {
            case KeyPress:
            case KeyRelease:
                e->xkey.window = k->inner;
                e->xkey.subwindow = None;
                return 0;
            case FocusIn:
                // Moved on from the top-level: nothing new for Tk (told
                // again, it would take the keyboard back from a pop-up that
                // took it meanwhile).
                if (std::exchange(k->moved_on, false) && e->xfocus.detail == NotifyAncestor) return 1;
                // From elsewhere: Tk counts a real focus-in on a top-level and
                // gives the keyboard to the widget that last had it there.
                e->xfocus.window = k->inner;
                return 0;
            default:
                // Leaving: the top-level's own windows are told as well when
                // the focus leaves them all (Tk follows those).
                return 1;
        }
    }
    if (Window subject = subject_of(e); subject && subject != window && keeper_by_proxy(subject)) return 1;
    if (e->type == ClientMessage) {
        // A file dragged in from another program: the wrapper carries the
        // window's XdndAware (Tk made it before the drop target was
        // registered), and the drop code finds its widget from the top-level.
        if (Keeper* k = keeper_by_own_window(window); k && window == k->wrapper && is_drag_message(e)) {
            e->xclient.window = k->inner;
        }
        return 0;
    }
    if (e->type == FocusIn) {
        const int detail = e->xfocus.detail;
        const bool landed = detail == NotifyAncestor || detail == NotifyInferior || detail == NotifyNonlinear;
        // Only when the focus is still there: an event can come after the
        // program moved the focus on (to a dialog, say).
        if (Keeper* k = landed ? keeper_by_own_window(window) : nullptr) {
            Window now = 0;
            int revert = 0;
            XGetInputFocus(e->xany.display, &now, &revert);
            if (now == k->wrapper || now == k->inner) {
                k->moved_on = true;
                focus_proxy(e->xany.display, k->proxy);
            }
        }
    }
    return 0;
}

// The X window of the widget at `path`, 0 when it has none yet.
Window window_of(const std::string& path) {
    auto id = tk::try_call({"winfo", "id", path});
    if (!id) return 0;
    try {
        return static_cast<Window>(std::stoul(id->str(), nullptr, 0));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "window placement and controls report nothing");
        return 0;
    }
}

bool viewable(Display* d, Window w) {
    XWindowAttributes a;
    return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The X focus window and whether it lies inside `top` (`top` itself included).
bool focus_inside(Display* d, Window top, Window& focus) {
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    for (Window w = focus; w && w != PointerRoot;) {
        if (w == top) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        w = parent;
    }
    return false;
}

} // namespace

bool window_manager_running() {
    DisplayRef d;
    return d.get() && manager_running(d.get());
}

bool iconify_frameless(const std::string& toplevel) {
    // Only a window manager can give the window back: without one the window
    // stays (an iconified window could never be restored).
    if (!window_manager_running()) return false;
    request_iconify(toplevel);
    return true;
}

void minimize_frameless(const std::string& toplevel) {
    iconify_frameless(toplevel);
}

namespace {

// The first CARDINAL of a property of `w`.
std::optional<long> cardinal_property(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> out;
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && count == 1) out = reinterpret_cast<long*>(data)[0];
        XFree(data);
    }
    return out;
}

// A request about `w` to the window manager, as a pager sends it (source 2).
void ask_manager(Display* d, Window w, Atom message, long first, long second) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = message;
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    e.xclient.data.l[1] = second;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// The keyboard to the window once it is shown again (a manager maps a
// minimised window in its own time): checked every 15 ms, at most a second.
void take_keyboard_once_viewable(const std::string& toplevel, int attempt) {
    bool shown = false;
    {
        DisplayRef d;
        const Window w = d.get() ? managed_window(toplevel) : 0;
        shown = w && viewable(d.get(), w);
    }
    if (shown) return take_keyboard(toplevel);
    if (attempt < 66)
        tk::after(15, [toplevel, attempt] {
            if (auto exists = tk::try_call({"winfo", "exists", toplevel}); exists && exists->to_bool())
                take_keyboard_once_viewable(toplevel, attempt + 1);
        });
}

} // namespace

void bring_forward(const std::string& toplevel) {
    tk::try_call({"wm", "deiconify", toplevel});
    {
        DisplayRef d;
        const Window w = d.get() ? managed_window(toplevel) : 0;
        if (w && manager_running(d.get())) {
            // Onto the desktop the user is on (a window on every desktop stays so).
            const std::optional<long> current =
                cardinal_property(d.get(), DefaultRootWindow(d.get()), atom(d.get(), "_NET_CURRENT_DESKTOP"));
            const std::optional<long> on = cardinal_property(d.get(), w, atom(d.get(), "_NET_WM_DESKTOP"));
            if (current && on && *on != *current && static_cast<unsigned long>(*on) != 0xFFFFFFFFUL)
                ask_manager(d.get(), w, atom(d.get(), "_NET_WM_DESKTOP"), *current, 2);
            // Shown, raised and focused by the manager.
            ask_manager(d.get(), w, atom(d.get(), "_NET_ACTIVE_WINDOW"), 2, CurrentTime);
            XFlush(d.get());
        } else {
            tk::try_call({"raise", toplevel});
        }
    }
    take_keyboard_once_viewable(toplevel, 0);
}

void make_dialog(const std::string& dialog, const std::string& owner, bool modal) {
    ensure_wrapper(dialog);
    apply_program_class(dialog);
    tk::try_call({"wm", "transient", dialog, owner});
    tk::try_call({"wm", "attributes", dialog, "-type", "dialog"});
    set_frameless(dialog, true);
    DisplayRef d;
    const Window w = managed_window(dialog);
    if (!d.get() || !w) return;
    const Atom state = atom(d.get(), "_NET_WM_STATE"), modal_atom = atom(d.get(), "_NET_WM_STATE_MODAL");
    std::vector<Atom> states = atom_list(d.get(), w, state);
    std::erase(states, modal_atom);
    if (modal) states.push_back(modal_atom);
    // Read by the manager when the window is mapped.
    XChangeProperty(d.get(), w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
    if (viewable(d.get(), w)) {
        // A mapped window's state changes through the manager.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = modal ? 1 : 0; // add / remove
        e.xclient.data.l[1] = static_cast<long>(modal_atom);
        e.xclient.data.l[3] = 1;
        XSendEvent(d.get(), DefaultRootWindow(d.get()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XFlush(d.get());
}

bool dialog_modal(const std::string& dialog) {
    DisplayRef d;
    const Window w = managed_window(dialog);
    if (!d.get() || !w) return false;
    const Atom modal_atom = atom(d.get(), "_NET_WM_STATE_MODAL");
    for (Atom a : atom_list(d.get(), w, atom(d.get(), "_NET_WM_STATE")))
        if (a == modal_atom) return true;
    return false;
}

namespace {
// Tries again every 20 ms until Tk has made the window's wrapper (for a
// minute at the most); `tries` counts the tries made so far.
void keep_keyboard_off(const std::string& toplevel, int tries);
} // namespace

void keep_keyboard_off_embedded_windows(const std::string& toplevel) {
    keep_keyboard_off(toplevel, 0);
}

namespace {
void keep_keyboard_off(const std::string& toplevel, int tries) {
    if (keeper_of(toplevel)) return;
    DisplayRef d;
    if (!d.get() || !tk::on_ui_thread()) return;
    ensure_wrapper(toplevel);
    const Window wrapper = managed_window(toplevel), inner = window_of(toplevel);
    if (!wrapper || !inner || wrapper == inner) {
        // Tk makes the wrapper when it first maps the window: until then, try again.
        if (auto window = tk::Handle::find(toplevel); window && window.alive() && tries < 3000) {
            tk::after(20, [window, tries] {
                if (window.alive()) keep_keyboard_off(window.path(), tries + 1);
            });
        }
        return;
    }
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask;
    a.override_redirect = True;
    const Window proxy = XCreateWindow(d.get(), wrapper, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                       CWEventMask | CWOverrideRedirect, &a);
    if (!proxy) return;
    XMapWindow(d.get(), proxy);
    keepers()[proxy] = {toplevel, wrapper, inner, proxy};
    // Once for each interpreter: Tk may have dropped the handler with the
    // last one (a window made anew in the same process), and never holds it twice.
    if (g_handler_installed_for != tk::interp_generation()) {
        Tk_DeleteGenericHandler(keyboard_events, nullptr);
        Tk_CreateGenericHandler(keyboard_events, nullptr);
        g_handler_installed_for = tk::interp_generation();
    }
    tk::Handle::of(toplevel).on_destroy([proxy] { keepers().erase(proxy); });
    // A top-level that has the keyboard already hands it over now.
    Window focus = 0;
    if (focus_inside(d.get(), wrapper, focus) && (focus == wrapper || focus == inner)) focus_proxy(d.get(), proxy);
    XFlush(d.get());
}
} // namespace

void take_keyboard(const std::string& toplevel) {
    DisplayRef d(-1);
    if (!d.get()) return;
    const Keeper* k = keeper_of(toplevel);
    if (k && viewable(d.get(), k->proxy)) {
        XSetInputFocus(d.get(), k->proxy, RevertToParent, CurrentTime);
        XSync(d.get(), False);
    } else if (const Window w = k ? 0 : managed_window(toplevel); w && viewable(d.get(), w)) {
        // Tk's `focus -force` leaves the X focus alone for a pop-up (an
        // override-redirect window), wherever it is: in another program's
        // window embedded in ours (the page), keys would never reach it.
        Tk_ErrorHandler trap = Tk_CreateErrorHandler(d.get(), -1, -1, -1, detail::ignore_x_error, nullptr);
        XSetInputFocus(d.get(), w, RevertToParent, CurrentTime);
        XSync(d.get(), False);
        Tk_DeleteErrorHandler(trap);
    }
    // Tk gives the keyboard to the widget that last had it in there (with
    // `-force` Tk also moves the X focus there when it was elsewhere).
    auto last = tk::try_call({"focus", "-lastfor", toplevel});
    const std::string widget = last && !last->str().empty() ? last->str() : toplevel;
    tk::try_call({"focus", "-force", widget});
}

void take_keyboard_for(const std::string& toplevel, const std::string& widget) {
    // Tk's focus is remembered for the top-level and given when the keyboard
    // arrives: without -force Tk leaves the X focus where it is.
    tk::try_call({"focus", widget});
    DisplayRef d(-1);
    const Keeper* k = d.get() ? keeper_of(toplevel) : nullptr;
    if (!k || !viewable(d.get(), k->proxy)) return take_keyboard(toplevel);
    XSetInputFocus(d.get(), k->proxy, RevertToParent, CurrentTime);
    XSync(d.get(), False);
}

bool holds_keyboard(const std::string& toplevel) {
    DisplayRef d;
    if (!d.get()) return false;
    const Window wrapper = managed_window(toplevel);
    Window focus = 0;
    if (!wrapper || !focus_inside(d.get(), wrapper, focus)) return false;
    const Keeper* k = keeper_of(toplevel);
    // Inside the window, a focus that is not on one of its own windows is on
    // one embedded in it.
    return focus == wrapper || focus == window_of(toplevel) || (k && focus == k->proxy) || !k;
}

namespace {

// A pop-up or dialog that gives the keyboard back when it closes: `place` is
// the widget that had it when the window opened, `fallback` where that
// widget's own window gives it back (when the place went with it).
struct KeyboardReturn {
    std::string window, place, fallback;
    unsigned long order = 0;
};
std::vector<KeyboardReturn>& keyboard_returns() {
    static std::vector<KeyboardReturn> returns;
    return returns;
}
unsigned long keyboard_return_order = 0;

bool widget_exists(const std::string& widget) {
    auto v = tk::try_call({"winfo", "exists", widget});
    return v && v->to_bool();
}

bool inside(const std::string& widget, const std::string& window) {
    return !widget.empty() && (widget == window || widget.starts_with(window == "." ? window : window + "."));
}

// Keys typed now would go nowhere: the X focus is on no window (it fell back
// to the root when a pop-up went), or on `toplevel` while Tk has no widget to
// give them to (Tk drops the focus of a pop-up that is destroyed).
bool keyboard_lost(const std::string& toplevel) {
    DisplayRef d(-1);
    if (!d.get()) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d.get(), &focus, &revert);
    if (focus == 0 || focus == PointerRoot || focus == DefaultRootWindow(d.get())) return true;
    auto tk_focus = tk::try_call({"focus"});
    const std::string widget = tk_focus ? tk_focus->str() : std::string();
    return (widget.empty() || !widget_exists(widget)) && holds_keyboard(toplevel);
}

// The widget of `closed` that still exists: its place, else its fallback,
// else the main window (built anew meanwhile).
const std::string& return_target(const KeyboardReturn& closed) {
    static const std::string main_window = ".";
    if (widget_exists(closed.place)) return closed.place;
    if (widget_exists(closed.fallback)) return closed.fallback;
    return main_window;
}

void give_keyboard_back(const KeyboardReturn& closed) {
    const std::string& target = return_target(closed);
    auto top = tk::try_call({"winfo", "toplevel", target});
    if (!top) return;
    const std::string toplevel = top->str();
    if (!keyboard_lost(toplevel)) return; // the keyboard went on by itself (a click into a field, the page)
    if (target == toplevel) return take_keyboard(toplevel);
    take_keyboard_for(toplevel, target);
    // With the X focus already where it goes no focus event comes, and Tk,
    // which dropped its focus with the dead window, would only remember
    // the widget: it is told outright.
    if (auto now = tk::try_call({"focus"}); !now || now->str() != target) tk::try_call({"focus", "-force", target});
}

} // namespace

void return_keyboard_on_close(const std::string& window) {
    auto& returns = keyboard_returns();
    std::erase_if(returns, [](const KeyboardReturn& r) { return !widget_exists(r.window); });
    std::string place;
    if (auto focus = tk::try_call({"focus"})) place = focus->str();
    if (place.empty() || inside(place, window))
        if (auto last = tk::try_call({"focus", "-lastfor", "."})) place = last->str();
    // Opened from another pop-up: that one's own return place stands behind.
    std::string fallback = ".";
    for (const auto& r : returns)
        if (inside(place, r.window)) fallback = widget_exists(r.place) ? r.place : r.fallback;
    returns.push_back({window, place, fallback, ++keyboard_return_order});
    tk::Handle::of(window).on_destroy([window] {
        auto& all = keyboard_returns();
        auto it = std::find_if(all.begin(), all.end(), [&](const KeyboardReturn& r) { return r.window == window; });
        if (it == all.end()) return;
        KeyboardReturn closed = std::move(*it);
        all.erase(it);
        // After the window's end has been handled: Tk's own focus bookkeeping
        // for the dead window runs first, and what the closing handler opened
        // is registered by then.
        tk::after_idle([closed = std::move(closed)] {
            for (const auto& r : keyboard_returns())
                if (r.order > closed.order && widget_exists(r.window)) return; // a later window has the keyboard
            give_keyboard_back(closed);
        });
    });
}

std::string keyboard_return_place(const std::string& window) {
    for (const auto& r : keyboard_returns())
        if (r.window == window && widget_exists(window)) return r.place;
    return "";
}

void take_keyboard_on_click() {
    static unsigned long bound_for = 0;
    if (bound_for == tk::interp_generation()) return;
    bound_for = tk::interp_generation();
    tk::bind(
        "all", "<ButtonPress>",
        [](const tk::Event& e) {
            auto top = tk::try_call({"winfo", "toplevel", e.widget});
            if (!top) return;
            const std::string path = top->str();
            // A window held by a running chooser or a modal dialog keeps its hands off.
            if (auto busy = tk::try_call({"tk", "busy", "status", path}); busy && busy->to_bool()) return;
            // Tk holding the keyboard (a pop-up the click just opened has it,
            // say) keeps it; a window embedded here that took it gives it back
            // on a click of its own host.
            if (auto focus = tk::try_call({"focus"}); focus && !focus->str().empty()) return;
            if (holds_keyboard(path)) return;
            DisplayRef d;
            Window focus = 0;
            const Window wrapper = managed_window(path);
            // With a manager the click itself brings the keyboard from other
            // programs; back from a window embedded here, it comes from us.
            if (window_manager_running() && !(wrapper && focus_inside(d.get(), wrapper, focus))) return;
            take_keyboard(path);
        },
        true);
}

} // namespace platform_window
