/*
 * Opens, places, hides and closes the frameless popups, one slot per PopupKind. A caller uses
 * open, fills the window, then calls position or position_full, shape_and_focus and bind_dismiss;
 * close takes the window and its bindings away again. Widths and heights go to geometry before
 * scaling but x and y are screen pixels, so the placing code keeps both forms. The two functions
 * at the end work on option menus and make their lists open upward.
 */
#include "pavo_app/media_selector/popups.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ctk/theme.h"
#include "pavo_base/text.h"
#include "pavo_ui/web_view/view.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "pavo_base/errors.h"
#include "tk/commands.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace pavo_app::media_selector {

namespace {

// A failed call and a value that is not an integer both give the fallback.
int as_int(const std::optional<tk::Value>& v, int fallback = 0) {
    if (!v) return fallback;
    return static_cast<int>(v->try_int().value_or(fallback));
}

// A failed query reads as 0, so the results are bounded before they are used for a size or a
// place.
int winfo(const char* what, const std::string& window) {
    return as_int(tk::try_call({"winfo", what, window}));
}

// Scaling below 1 counts as 1: a factor of 0.8 gives 1.0.
double popup_scale() {
    return std::max(1.0, ctk::window_scaling());
}

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int nearest(double v) {
    return static_cast<int>(std::nearbyint(v));
}

void apply_geometry(ctk::CTkToplevel& popup, int w, int h, int x, int y, const std::string& above) {
    popup.geometry(std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y));
    popup.update_idletasks();
    tk::try_call({"raise", popup.path(), above});
}

// Removes the one line of `command` from a window's binding script.
void remove_binding(const std::string& window, const std::string& sequence, const std::string& command) {
    // Tk keeps all the scripts of one event on a window as a single text, so the text is read,
    // filtered by line and written back; the lines of other handlers must survive.
    auto script = tk::try_call({"bind", window, sequence});
    if (!script) return;
    const std::string text = script->str();
    std::string kept;
    for (std::string_view line : pavo_base::splitlines(text))
        if (!line.empty() && line.find(command) == std::string_view::npos) kept += std::string(line) + "\n";
    // When no line is left, `kept` is empty, and binding an empty script removes the binding.
    tk::try_call({"bind", window, sequence, kept});
}

// The bound script for `command`: Tk takes the scripts of every tag of an
// event before it runs the first, so a press whose widget handler closes the
// pop-up (a sidebar entry that shows the chat) still runs the window's line
// after the command went with the pop-up.
std::string if_still_there(const std::string& command, const std::string& args) {
    // For a command c7 with " %X %Y" this gives: if {[info commands c7] ne {}} {c7 %X %Y}. Tk
    // fills in the press's screen coordinates.
    return "if {[info commands " + command + "] ne {}} {" + command + args + "}";
}

} // namespace

// A missing or withdrawn window contains no point. The right and bottom edges are excluded: with
// left 100 and width 50, 100 to 149 are inside and 150 is not.
bool point_inside(const std::string& window, int x_root, int y_root) {
    if (window.empty()) return false;
    auto exists = tk::try_call({"winfo", "exists", window});
    if (!exists || !exists->to_bool()) return false;
    auto mapped = tk::try_call({"winfo", "ismapped", window});
    if (!mapped || !mapped->to_bool()) return false;
    const int left = winfo("rootx", window), top = winfo("rooty", window);
    const int width = winfo("width", window), height = winfo("height", window);
    return left <= x_root && x_root < left + width && top <= y_root && y_root < top + height;
}

std::shared_ptr<ctk::CTkToplevel> PopupRegistry::open(PopupKind kind) {
    // At most one window per kind: an earlier one goes first, together with its bindings, before
    // the slot is filled again.
    close(kind);
    auto popup = ctk::CTkToplevel::create(ctk::Parent(main_), {{"fg_color", pavo_ui::palette::POPUP_TRANSPARENT}});
    slot(kind).window = popup;
    platform_window::return_keyboard_on_close(popup->path());
    // The window manager neither frames nor places such a window, so this class has to set its
    // position, stacking and keyboard focus itself.
    popup->overrideredirect(true);
    tk::try_call({"wm", "transient", popup->path(), main_});
    return popup;
}

// May be null, and may also be a window already destroyed from elsewhere, as only close empties
// the slot; is_open checks for both.
std::shared_ptr<ctk::CTkToplevel> PopupRegistry::popup(PopupKind kind) const {
    return slot(kind).window;
}

bool PopupRegistry::is_open(PopupKind kind) const {
    const auto& w = slot(kind).window;
    return w && w->exists();
}

// Narrower than is_open: a popup withdrawn by hide_for_dialog is open but not shown.
bool PopupRegistry::is_shown(PopupKind kind) const {
    if (!is_open(kind)) return false;
    const auto mapped = tk::try_call({"winfo", "ismapped", slot(kind).window->path()});
    return mapped && mapped->to_bool();
}

// Puts the popup above the selector with their right edges aligned, 8 pixels clear of the main
// window's sides. With a window from 0 to 1000, a selector from 600 to 700 and a popup 300 wide, x
// is 400.
void PopupRegistry::position(ctk::CTkToplevel& popup, ctk::Widget& selector, int minimum_width,
                             std::optional<int> maximum_width) {
    popup.update_idletasks();
    const double scale = popup_scale();
    const int app_left = winfo("rootx", main_), app_top = winfo("rooty", main_);
    const int app_right = app_left + winfo("width", main_);
    const int selector_top = selector.winfo_rooty();
    const int available_above = std::max(120, selector_top - app_top - 8);
    int width = std::max(minimum_width, winfo("reqwidth", popup.path()));
    if (maximum_width) width = std::min(width, *maximum_width);
    // The main window has the last word, even over minimum_width. With a minimum of 760, a window
    // 700 pixels wide and a scale of 2, the width becomes (700 - 16) / 2 = 342; it is never cut
    // below 220.
    width = std::min(width, std::max(220, static_cast<int>((app_right - app_left - 16) / scale)));
    // The height is cut to the room above the selector, converted to unscaled units: 600 pixels at
    // a scale of 1.5 allow 400.
    const int height =
        std::min(winfo("reqheight", popup.path()), std::max(120, static_cast<int>(available_above / scale)));
    const int width_px = nearest(width * scale), height_px = nearest(height * scale);
    const int x = std::max(
        app_left + 8, std::min(selector.winfo_rootx() + selector.winfo_width() - width_px, app_right - width_px - 8));
    const int y = std::max(app_top + 8, selector_top - height_px - 8);
    apply_geometry(popup, width, height, x, y, main_);
}

void PopupRegistry::position_full(ctk::CTkToplevel& popup, ctk::Widget& selector) {
    popup.update_idletasks();
    const double scale = popup_scale();
    const int width = std::min(470, std::max(430, winfo("reqwidth", popup.path())));
    const int height = std::max(1, winfo("reqheight", popup.path()));
    const int width_px = nearest(width * scale), height_px = nearest(height * scale);
    const int screen_w = popup.winfo_screenwidth(), screen_h = popup.winfo_screenheight();
    const int left = selector.winfo_rootx(), top = selector.winfo_rooty(), bottom = top + selector.winfo_height();
    const int x = std::max(8, std::min(left + selector.winfo_width() - width_px, screen_w - width_px - 8));
    // Above the selector if it fits, else below. With top 500 and height 300, y is 192. With top
    // 200, bottom 232 and a screen height of 1080 it is 240. A top only 10 pixels more than the
    // height gives 2, which the floor of 8 below corrects.
    const int y = top - height_px >= 8 ? top - height_px - 8 : std::min(bottom + 8, screen_h - height_px - 8);
    // Above the media popup that holds its selector.
    auto above = tk::try_call({"winfo", "toplevel", selector.path()});
    apply_geometry(popup, width, height, x, std::max(8, y), above ? above->str() : main_);
}

void PopupRegistry::shape_and_focus(ctk::CTkToplevel& popup, int radius) {
    // The rounded shape depends on the window's size, so pending geometry is applied first; call
    // this after the popup has been placed.
    popup.update_idletasks();
    platform_window::apply_round_shape(popup.path(), ctk::scaled(radius));
    // The X focus too: the page may hold the keyboard, under a window manager
    // as on a bare server.
    platform_window::take_keyboard(popup.path());
}

void PopupRegistry::bind_dismiss(PopupKind kind, const std::string& selector) {
    // A repeated call replaces the earlier bindings instead of adding to them.
    unbind(kind);
    const std::string popup_path = slot(kind).window ? slot(kind).window->path() : std::string();
    const std::string list_path = kind == PopupKind::media && is_open(PopupKind::media_model)
                                      ? slot(PopupKind::media_model).window->path()
                                      : std::string();
    (void)list_path;
    auto outside = tk::create_command([this, kind, popup_path, selector](const std::vector<tk::Value>& args) {
        // The page-press binding passes no coordinates, so both become -1, a point meant to lie in
        // none of the windows tested below.
        const int x = args.size() > 0 ? static_cast<int>(args[0].try_int().value_or(-1)) : -1;
        const int y = args.size() > 1 ? static_cast<int>(args[1].try_int().value_or(-1)) : -1;
        if (point_inside(popup_path, x, y)) return tk::Value();
        // The model list is a separate window, opened from the media popup; a press in it must not
        // close the popup it came from.
        if (kind == PopupKind::media && is_open(PopupKind::media_model) &&
            point_inside(slot(PopupKind::media_model).window->path(), x, y))
            return tk::Value();
        // A press on the selector is left to the selector's own handler, which may close or reopen
        // the popup.
        if (point_inside(selector, x, y)) return tk::Value();
        // Closing deletes this very command: do it once the binding has run.
        tk::after_idle([this, kind] { close(kind); });
        return tk::Value();
    });
    // The media popup is a toplevel of its own, so a press in it does not reach the main window's
    // binding. The model list therefore listens on both.
    std::vector<std::string> hosts{main_};
    if (kind == PopupKind::media_model && is_open(PopupKind::media))
        hosts.push_back(slot(PopupKind::media).window->path());
    for (const std::string& host : hosts)
        if (tk::try_call({"bind", host, "<Button-1>", "+" + if_still_there(outside, " %X %Y")}))
            slot(kind).bindings.push_back({host, "<Button-1>", outside});
    // A press in the conversation page never reaches Tk as a click: the page
    // says so with its own event, and that press is outside every pop-up.
    const std::string page_press(pavo_ui::web_view::kPagePressEvent);
    if (tk::try_call({"bind", main_, page_press, "+" + if_still_there(outside, "")}))
        slot(kind).bindings.push_back({main_, page_press, outside});
    auto escape = tk::create_command([this, kind](const std::vector<tk::Value>&) {
        tk::after_idle([this, kind] { close(kind); });
        return tk::Value();
    });
    // Bound on the popup itself, which gets the key because shape_and_focus gives it the keyboard.
    if (tk::try_call({"bind", popup_path, "<Escape>", "+" + escape}))
        slot(kind).bindings.push_back({popup_path, "<Escape>", escape});
}

void PopupRegistry::unbind(PopupKind kind) {
    std::vector<Binding> bindings = std::move(slot(kind).bindings);
    slot(kind).bindings.clear();
    for (const Binding& b : bindings) {
        // The script line goes before the command it calls, so no later event finds a line whose
        // command is missing.
        remove_binding(b.window, b.sequence, b.command);
        tk::delete_command(b.command);
    }
}

void PopupRegistry::close(PopupKind kind) {
    // The model list hangs on the media popup's selector and cannot stay without it.
    if (kind == PopupKind::media) close(PopupKind::media_model);
    // The slot is emptied before the window is destroyed, so anything that runs during the
    // destruction already sees this kind as closed.
    std::shared_ptr<ctk::CTkToplevel> window = std::move(slot(kind).window);
    slot(kind).window.reset();
    unbind(kind);
    if (window && window->exists()) {
        // The keyboard goes back where it was (return_keyboard_on_close at open).
        try {
            window->destroy();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
}

// The model list needs no call of its own, since closing media closes it as well.
void PopupRegistry::close_all() {
    close(PopupKind::model);
    close(PopupKind::media);
}

void PopupRegistry::hide_for_dialog() {
    for (PopupKind kind : {PopupKind::model, PopupKind::media, PopupKind::media_model}) {
        if (!is_shown(kind)) continue;
        const std::string path = slot(kind).window->path();
        // Withdrawing keeps the window, its slot and its bindings. The path is noted so that
        // show_after_dialog can tell this window from a later one of the same kind.
        if (tk::try_call({"wm", "withdraw", path})) hidden_.emplace_back(kind, path);
    }
}

void PopupRegistry::show_after_dialog() {
    // In the order they were opened: the media-model list comes back above the media popup.
    for (const auto& [kind, path] : std::exchange(hidden_, {})) {
        if (!is_open(kind) || slot(kind).window->path() != path) continue; // closed or replaced meanwhile
        tk::try_call({"wm", "deiconify", path});
        tk::try_call({"raise", path});
        platform_window::take_keyboard(path);
    }
}

void open_dropdown_upward(ctk::CTkOptionMenu& menu, const std::string& main_window) {
    // Throws where winfo above would give 0, so a missing window leads to the fallback below and
    // not to a place worked out from zeros.
    auto query = [](const char* what, const std::string& window) {
        return static_cast<int>(tk::call({"winfo", what, window}).to_int());
    };
    try {
        const auto& values = menu.values();
        const int item = ctk::scaled(28);
        // Estimated at 28 scaled units per entry plus 8. At scale 1, five values give 148, so a
        // button at 700 gets its list at 700 - 148 - 3 = 549, or lower if that is too near the
        // main window's top.
        const int dropdown_height = std::max(item + 8, static_cast<int>(values.size()) * item + 8);
        const int app_top = query("rooty", main_window), app_left = query("rootx", main_window);
        const int app_right = app_left + query("width", main_window);
        const int estimated_width = std::max(query("width", menu.path()), 160);
        const int left = query("rootx", menu.path()), top = query("rooty", menu.path());
        const int x = std::max(app_left + 8, std::min(left, app_right - estimated_width - 8));
        const int y = std::max(app_top + 8, top - dropdown_height - 3);
        tk::call({"tk_popup", menu.menu_path(), x, y});
    } catch (...) {
        // A window gone from under the query: the list opens at the button's
        // left, a little above it.
        pavo_base::drop_error(std::current_exception(), "the list opens at its fallback place instead");
        tk::try_call(
            {"tk_popup", menu.menu_path(), winfo("rootx", menu.path()), std::max(0, winfo("rooty", menu.path()) - 80)});
    }
}

void force_dropdown_upward(const std::shared_ptr<ctk::CTkOptionMenu>& menu, const std::string& main_window) {
    // The agent picker opens its catalog, not a list of values.
    if (!menu || !menu->exists() || menu->opens_own_list()) return;
    // The menu holds this handler, so a strong pointer in it would keep the menu alive.
    std::weak_ptr<ctk::CTkOptionMenu> weak = menu;
    menu->bind(
        "<Button-1>",
        [weak, main_window](const tk::Event&) {
            auto m = weak.lock();
            if (!m || !m->exists()) return tk::Flow::Continue;
            if (ctk::opt_text("state", m->cget("state")) != "disabled" && !m->values().empty())
                open_dropdown_upward(*m, main_window);
            // Also reached for a disabled or empty menu: the press ends here and later bindings do
            // not open the list.
            return tk::Flow::Break;
        },
        true);
}

} // namespace pavo_app::media_selector
