#include "pavo_app/dialog/modal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "pavo_app/dialog/palette.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/commands.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::dialog {

namespace {

// Dialogs live as long as their window: the registry holds them until their
// own <Destroy> runs.
std::map<std::string, std::shared_ptr<ModalDialog>>& open_dialogs() {
    static std::map<std::string, std::shared_ptr<ModalDialog>> dialogs;
    return dialogs;
}
std::map<std::string, std::weak_ptr<ModalDialog>>& active_by_owner() {
    static std::map<std::string, std::weak_ptr<ModalDialog>> active;
    return active;
}
unsigned long next_tag = 0;

std::vector<std::string> words(const tk::Value& list) {
    return list.str_list();
}

} // namespace

bool ModalDialog::exists() const {
    if (!window || !window->exists()) return false;
    auto v = tk::try_call({"winfo", "exists", window->path()});
    return v && v->to_int() == 1;
}

void ModalDialog::destroy() {
    if (exists()) window->destroy();
}

void ModalDialog::bring_to_front() {
    if (!exists()) return;
    try {
        if (window->state() == "iconic") window->deiconify();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    // The window manager keeps the dialog above its owner; raising it and
    // giving it the keyboard is what brings it back after the user went away.
    tk::try_call({"raise", path()});
    auto focus = tk::try_call({"focus"});
    const std::string inside = focus ? focus->str() : std::string();
    const bool tk_inside = inside == path() || inside.starts_with(path() + ".");
    if (window->winfo_ismapped() && !platform_window::holds_keyboard(path())) {
        // Tk may count the dialog as focused while the X keyboard is
        // elsewhere (the window was built anew behind it and took it back):
        // the keyboard comes here, to the field last focused in the dialog.
        platform_window::take_keyboard(path());
    } else if (!tk_inside) {
        // Back to the field the user was typing in, not to the dialog itself
        // (keys would go nowhere).
        auto last = tk::try_call({"focus", "-lastfor", path()});
        tk::try_call({"focus", "-force", last && !last->str().empty() ? last->str() : path()});
    }
    if (modal_) {
        auto grabbed = tk::try_call({"grab", "current", path()});
        if (!grabbed || grabbed->str().empty()) tk::try_call({"grab", "set", path()});
    }
}

void ModalDialog::owner_activated(const std::string& widget) {
    if (!exists()) return;
    // Only the owner's own focus or map counts, not that of a widget inside it.
    if (!widget.empty() && widget != owner_) return;
    bring_to_front();
}

void ModalDialog::activate() {
    if (!exists()) return;
    if (modal_) tk::try_call({"grab", "set", path()});
    bring_to_front();
}

void ModalDialog::drag_start(int pointer_x, int pointer_y) {
    // Both in screen coordinates, whichever widget took the press: the point
    // pressed stays under the pointer for the whole drag.
    drag_x_ = pointer_x - window->winfo_rootx();
    drag_y_ = pointer_y - window->winfo_rooty();
}

void ModalDialog::drag_move(int pointer_x, int pointer_y) {
    if (!exists()) return;
    const int x = pointer_x - drag_x_, y = pointer_y - drag_y_;
    tk::try_call({"wm", "geometry", path(), "+" + std::to_string(x) + "+" + std::to_string(y)});
}

void ModalDialog::apply_region() {
    if (!exists() || !window->winfo_ismapped()) return;
    // Keyed by the outer window and its size: until the window is mapped its
    // wrapper does not exist yet, and shaping anything else shows nothing.
    auto outer = platform_window::outer_window_size(path());
    if (!outer || outer == last_region_) return;
    if (platform_window::apply_round_shape(path(), DIALOG_RADIUS)) last_region_ = outer;
}

void ModalDialog::cleanup() {
    if (cleaned_) return;
    cleaned_ = true;
    auto& active = active_by_owner();
    if (auto it = active.find(owner_); it != active.end() && it->second.lock().get() == this) active.erase(it);
    tk::try_call({"grab", "release", path()});
    if (!owner_tag_.empty()) {
        if (auto tags = tk::try_call({"bindtags", owner_})) {
            std::vector<std::string> kept;
            for (auto& t : words(*tags))
                if (t != owner_tag_) kept.push_back(t);
            tk::try_call({"bindtags", owner_, tk::Arg(kept)});
        }
        tk::unbind(owner_tag_, "<FocusIn>");
        tk::unbind(owner_tag_, "<Map>");
    }
}

std::shared_ptr<ModalDialog> active_modal(const std::string& owner) {
    auto it = active_by_owner().find(owner);
    return it == active_by_owner().end() ? nullptr : it->second.lock();
}

// make_modal's stages, in the order it runs them.
struct ModalDialog::Stages {
    // The toplevel over `owner`: its title, fixed size, and place (centred
    // over the owner when `size` is "WxH", inside the work area). True when
    // the size was cut to the work area's.
    static bool place(ModalDialog& dialog, const std::string& owner, const std::string& title,
                      const std::string& size) {
        ModalDialog* d = &dialog;
        d->window = ctk::CTkToplevel::create(ctk::Parent(owner), {{"fg_color", C(PANEL)}});
        // Closed, the dialog gives the keyboard back to where the user was.
        platform_window::return_keyboard_on_close(d->path());
        // What the window list, the taskbar and the manager's menus name it by.
        d->window->title(title);
        d->window->resizable(false, false);
        int w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2) {
            d->window->geometry(size);
            return false;
        }
        const double s = ctk::window_scaling();
        int pw = static_cast<int>(std::lround(w * s)), ph = static_cast<int>(std::lround(h * s));
        // Centred over the owner: a dialog at the screen's corner would be far
        // from the window that opened it.
        const int ox = static_cast<int>(tk::call({"winfo", "rootx", owner}).to_int());
        const int oy = static_cast<int>(tk::call({"winfo", "rooty", owner}).to_int());
        const int ow = static_cast<int>(tk::call({"winfo", "width", owner}).to_int());
        const int oh = static_cast<int>(tk::call({"winfo", "height", owner}).to_int());
        int x = std::max(0, ox + (ow - pw) / 2), y = std::max(0, oy + (oh - ph) / 2);
        bool cut = false;
        const platform_window::Rect work = platform_window::work_area();
        if (work.width > 2 * WORK_AREA_MARGIN && work.height > 2 * WORK_AREA_MARGIN) {
            // A dialog taller than a small screen would open with its last
            // rows (its buttons) below the bottom edge, out of reach.
            const platform_window::Rect room{work.left + WORK_AREA_MARGIN, work.top + WORK_AREA_MARGIN,
                                             work.width - 2 * WORK_AREA_MARGIN, work.height - 2 * WORK_AREA_MARGIN};
            if (ph > room.height || pw > room.width) {
                cut = true;
                w = std::min(w, static_cast<int>(std::floor(room.width / s)));
                h = std::min(h, static_cast<int>(std::floor(room.height / s)));
                pw = std::min(pw, room.width);
                ph = std::min(ph, room.height);
                x = std::max(0, ox + (ow - pw) / 2);
                y = std::max(0, oy + (oh - ph) / 2);
            }
            x = std::clamp(x, room.left, std::max(room.left, room.left + room.width - pw));
            y = std::clamp(y, room.top, std::max(room.top, room.top + room.height - ph));
        }
        d->window->geometry(fmt::format("{}x{}+{}+{}", w, h, x, y));
        return cut;
    }

    // The rounded shell: the title bar (its title and the three dots) and
    // the body the caller fills.
    static void build_frame(ModalDialog& dialog, const std::string& title, const std::function<void()>& on_close,
                            const std::weak_ptr<ModalDialog>& weak, bool scrolls) {
        ModalDialog* d = &dialog;
        // No outline: the title bar and the body cover the frame's sides and
        // top, and the window's rounder outline cuts its corners away, so a
        // border would show only as a grey line along the dialog's bottom edge.
        auto shell = ctk::CTkFrame::create(
            *d->window, {{"fg_color", C(PANEL)}, {"corner_radius", FRAME_RADIUS}, {"border_width", 0}});
        shell->pack({{"fill", "both"}, {"expand", true}});
        shell->grid_columnconfigure(0, {{"weight", 1}});
        shell->grid_rowconfigure(1, {{"weight", 1}});
        d->title_bar =
            ctk::CTkFrame::create(*shell, {{"fg_color", C(TOP)}, {"height", 38}, {"corner_radius", FRAME_RADIUS}});
        d->title_bar->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
        d->title_bar->grid_propagate(false);
        d->title_bar->grid_columnconfigure(0, {{"weight", 1}});
        d->title_label = ctk::CTkLabel::create(
            *d->title_bar, {{"text", title}, {"font", palette::font(13, "bold")}, {"text_color", C(TEXT2)}});
        d->title_label->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", 18}, {"pady", 8}});
        auto dots = ctk::CTkFrame::create(*d->title_bar, {{"fg_color", "transparent"}});
        dots->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", 14}, {"pady", 10}});
        auto dot = [&](std::string_view colour, std::function<void()> fn) {
            ctk::CTkButton::create(*dots, {{"text", ""},
                                           {"width", 13},
                                           {"height", 13},
                                           {"corner_radius", 7},
                                           {"border_width", 0},
                                           {"fg_color", C(colour)},
                                           {"hover_color", C(colour)},
                                           {"command", ctk::Command(std::move(fn))}})
                ->pack({{"side", "right"}, {"padx", 4}});
        };
        auto close = [weak, on_close] {
            if (on_close) return on_close();
            if (auto self = weak.lock()) self->destroy();
        };
        dot(RED, close);
        dot(GREEN, [weak] {
            if (auto self = weak.lock()) self->bring_to_front();
        });
        dot(YELLOW, [weak] {
            if (auto self = weak.lock(); self && self->exists()) tk::try_call({"wm", "iconify", self->path()});
        });
        if (scrolls) {
            // The body in a frame that scrolls: every row, the buttons at the
            // bottom too, stays reachable on a screen shorter than the dialog.
            d->scroller = ctk::CTkScrollableFrame::create(
                *shell, {{"fg_color", C(PANEL)}, {"corner_radius", 0}, {"border_width", 0}, {"height", 1}});
            d->scroller->grid({{"row", 1}, {"column", 0}, {"sticky", "nsew"}, {"pady", ctk::Pad{0, 12}}});
            d->body = ctk::CTkFrame::create(*d->scroller, {{"fg_color", C(PANEL)}, {"corner_radius", 0}});
            d->body->pack({{"fill", "both"}, {"expand", true}});
        } else {
            d->body = ctk::CTkFrame::create(*shell, {{"fg_color", C(PANEL)}, {"corner_radius", 0}});
            d->body->grid({{"row", 1}, {"column", 0}, {"sticky", "nsew"}, {"pady", ctk::Pad{0, 12}}});
        }
        d->body->grid_columnconfigure(0, {{"weight", 1}});
    }

    // Dragged by its title bar; its rounded outline drawn shortly after it is
    // made and again after each change of its size.
    static void bind_drag_and_outline(ModalDialog& dialog, const std::weak_ptr<ModalDialog>& weak,
                                      ModalTimings timings) {
        ModalDialog* d = &dialog;
        for (auto* grip :
             {static_cast<ctk::Widget*>(d->title_bar.get()), static_cast<ctk::Widget*>(d->title_label.get())}) {
            grip->bind("<ButtonPress-1>", [weak](const tk::Event& e) {
                if (auto self = weak.lock()) self->drag_start(e.x_root, e.y_root);
            });
            grip->bind("<B1-Motion>", [weak](const tk::Event& e) {
                if (auto self = weak.lock()) self->drag_move(e.x_root, e.y_root);
            });
        }
        tk::after(timings.first_outline_ms, [weak] {
            if (auto self = weak.lock()) self->apply_region();
        });
        tk::bind(
            d->path(), "<Configure>",
            [weak](const tk::Event&) {
                tk::after_idle([weak] {
                    if (auto self = weak.lock()) self->apply_region();
                });
            },
            true);
    }

    // Held above its owner (and, modal, keeping the keyboard from it), raised
    // when mapped, forgotten when it ends, and activated once idle.
    static void attach_to_owner(const std::shared_ptr<ModalDialog>& d, const std::string& owner, bool modal,
                                const std::weak_ptr<ModalDialog>& weak) {
        try {
            // Above its owner, without a frame, and (modal) keeping the owner from
            // the keyboard while it is open.
            platform_window::make_dialog(d->path(), owner, modal);
            if (modal) {
                // A tag of its own on the owner's own bindtags: the owner's
                // focus-in and map reach it (not those of widgets inside the
                // owner), and removing the tag removes exactly this dialog's part.
                d->owner_tag_ = "PavoModal" + std::to_string(++next_tag);
                auto tags = words(tk::call({"bindtags", owner}));
                tags.insert(tags.begin() + 1, d->owner_tag_);
                tk::call({"bindtags", owner, tk::Arg(tags)});
                for (const char* sequence : {"<FocusIn>", "<Map>"})
                    tk::bind(d->owner_tag_, sequence, [weak](const tk::Event& e) {
                        if (auto self = weak.lock()) self->owner_activated(e.widget);
                    });
            }
            tk::bind(
                d->path(), "<Map>",
                [weak](const tk::Event& e) {
                    auto self = weak.lock();
                    if (!self || e.widget != self->path()) return;
                    self->bring_to_front();
                    tk::after_idle([weak] {
                        if (auto again = weak.lock()) again->apply_region();
                    });
                },
                true);
            // The window's own end (not that of a widget inside it): a <Destroy>
            // binding's command is gone by the time the toplevel's event comes.
            d->window->handle().on_destroy([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->cleanup();
                // The registry's hold ends after this handler has returned.
                tk::after_idle([path = self->path()] { open_dialogs().erase(path); });
            });
            tk::after_idle([weak] {
                if (auto self = weak.lock()) self->activate();
            });
        } catch (...) {
            // Not reported: the dialog stands, brought to the front.
            pavo_base::drop_error(std::current_exception(), "a dialog's set-up that fails still shows it");
            d->bring_to_front();
        }
    }
};

std::shared_ptr<ModalDialog> make_modal(const std::string& owner, const std::string& title, const std::string& size,
                                        std::function<void()> on_close, bool modal, ModalTimings timings,
                                        Overflow overflow) {
    auto d = std::make_shared<ModalDialog>();
    d->owner_ = owner;
    d->modal_ = modal;
    const bool cut = ModalDialog::Stages::place(*d, owner, title, size);
    open_dialogs()[d->path()] = d;
    active_by_owner()[owner] = d;
    std::weak_ptr<ModalDialog> weak = d;
    ModalDialog::Stages::build_frame(*d, title, on_close, weak, cut && overflow == Overflow::scroll);
    ModalDialog::Stages::bind_drag_and_outline(*d, weak, timings);
    ModalDialog::Stages::attach_to_owner(d, owner, modal, weak);
    return d;
}

void grow_to_content(const std::string& toplevel) {
    if (!tk::call({"winfo", "exists", toplevel}).to_bool()) return;
    tk::update_idletasks();
    int w = 0, h = 0, x = 0, y = 0;
    if (std::sscanf(tk::call({"wm", "geometry", toplevel}).str().c_str(), "%dx%d%d%d", &w, &h, &x, &y) != 4) return;
    const int wanted = static_cast<int>(tk::call({"winfo", "reqheight", toplevel}).to_int());
    if (wanted <= h) return;
    const platform_window::Rect work = platform_window::work_area();
    const int target = work.height > 0 ? std::min(wanted, work.height) : wanted;
    int top = y - (target - h) / 2;
    if (work.height > 0) top = std::clamp(top, work.top, std::max(work.top, work.top + work.height - target));
    if (target != h || top != y) tk::call({"wm", "geometry", toplevel, fmt::format("{}x{}+{}+{}", w, target, x, top)});
}

} // namespace pavo_app::dialog
