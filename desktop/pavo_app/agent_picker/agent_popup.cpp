/*
 * Shows the agent catalog as a pop-up above the composer's agent menu and keeps its rows in step
 * with update checks. show_agent_popup works as a toggle: it closes a live pop-up, or else repairs
 * the selection, builds the rows, places the window and binds the handlers that dismiss it. One
 * process-wide PopupState holds the current pop-up, its selector callback and the handlers to
 * undo, and delayed callbacks compare their own pop-up with it before they act. A started update
 * check is followed by a timer, which rebuilds an open pop-up when the result changes a row's
 * update flag.
 */
#include "pavo_app/agent_picker/agent_popup.h"

#include <cmath>
#include <map>
#include <utility>

#include "pavo_app/agent_picker/agent_choice.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/agent_picker/picker_look.h"
#include "pavo_app/composer/composer.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stages.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/agent_update_checker.h"
#include "pavo_ui/web_view/view.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/commands.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::agent_picker {

namespace dm = pavo_runtime::installs::agents;
using ctk::Font;

namespace {

// One added handler: the widget, the sequence and the script piece it added,
// so that exactly that piece is taken out again.
struct Binding {
    std::string widget, sequence, script;
};

struct PopupState {
    std::shared_ptr<ctk::CTkToplevel> popup;
    SelectorRefresh refresh_selector; // the open pop-up's
    std::vector<Binding> bindings;
    int shaped_width = 0, shaped_height = 0; // the outline last applied
};

PopupState& popup_state() {
    static PopupState s;
    return s;
}

// A null pointer, a wrapper that reports its widget gone and a Tk query that fails or answers
// other than 1 all count as not alive.
bool window_alive(const std::shared_ptr<ctk::CTkToplevel>& w) {
    if (!w || !w->exists()) return false;
    auto v = tk::try_call({"winfo", "exists", w->path()});
    return v && v->to_int() == 1;
}

// Adds `fn` to the widget's handlers of `sequence` (after those there) and
// records the piece of script it added.
template <class F>
void add_binding(std::vector<Binding>& out, const std::string& widget, const std::string& sequence, F fn) {
    try {
        const std::string before = tk::call({"bind", widget, sequence}).str();
        tk::bind(widget, sequence, std::move(fn), true);
        const std::string after = tk::call({"bind", widget, sequence}).str();
        // A piece is recorded only when the new script is the old one with a tail added: "A"
        // growing to "A\nB" records "\nB", the separator included, so that taking it out restores
        // "A".
        if (after.size() > before.size() && after.starts_with(before))
            out.push_back({widget, sequence, after.substr(before.size())});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

void unbind_popup_handlers() {
    std::vector<Binding> records;
    // Swapping the list out first leaves the shared one empty, so a nested call finds nothing to
    // undo twice.
    records.swap(popup_state().bindings);
    for (const Binding& b : records) {
        try {
            // The script is read afresh because other code may have added handlers since; only the
            // recorded piece is cut out and the rest is written back. When nothing remains,
            // binding the empty script makes Tk remove the binding.
            std::string script = tk::call({"bind", b.widget, b.sequence}).str();
            const auto at = script.find(b.script);
            if (b.script.empty() || at == std::string::npos) continue;
            script.erase(at, b.script.size());
            tk::call({"bind", b.widget, b.sequence, script});
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
}

bool is_inside(const std::string& path, const std::string& ancestor) {
    // The added dot keeps siblings apart: ".a.b" lies inside ".a", but ".ab" does not.
    return path == ancestor || path.starts_with(ancestor + ".");
}

void bind_popup_dismiss(PickerWindow app, const std::shared_ptr<ctk::CTkToplevel>& popup,
                        const std::shared_ptr<ctk::CTkOptionMenu>& selector) {
    // Handlers of an earlier pop-up go first, since the list stored at the end replaces the
    // recorded one and their pieces could then no longer be found. The new handlers hold weak
    // pointers, so they keep neither the pop-up nor the selector alive.
    unbind_popup_handlers();
    std::vector<Binding> list;
    std::weak_ptr<ctk::CTkToplevel> weak_popup = popup;
    std::weak_ptr<ctk::CTkOptionMenu> weak_selector = selector;
    PickerWindow a = app;
    // Yields the pop-up only while it is still the one in the shared state, so a late event or
    // focus check of a closed pop-up cannot close its successor.
    auto current = [weak_popup] {
        auto p = weak_popup.lock();
        return p && popup_state().popup == p ? p : nullptr;
    };
    // Tk's default bindtags pass a click in a child widget to its toplevel as well, so this one
    // handler covers the Tk widgets of the main window. Screen coordinates are compared because
    // the event can come from any of them.
    add_binding(list, app.owner().root()->path(), "<Button-1>", [a, current, weak_selector](const tk::Event& e) {
        auto p = current();
        if (!p) return;
        if (point_inside_widget(*p, e.x_root, e.y_root)) return;
        // A press on the selector is left to the selector. Were the pop-up closed here first,
        // show_agent_popup would find none open and open it again instead of toggling it shut.
        if (auto s = weak_selector.lock(); s && point_inside_widget(*s, e.x_root, e.y_root)) return;
        close_agent_popup(a);
    });
    // A press in the conversation page never reaches Tk as a click: the page
    // says so with its own event, and that press is outside the pop-up.
    add_binding(list, app.owner().root()->path(), std::string(pavo_ui::web_view::kPagePressEvent),
                [a, current](const tk::Event&) {
                    if (current()) close_agent_popup(a);
                });
    add_binding(list, popup->path(), "<FocusOut>", [a, current](const tk::Event&) {
        // Focus moving between the pop-up's own widgets raises FocusOut too, so the decision waits
        // until Tk is idle and the new focus is known. An empty answer means that no window of
        // this application has the focus, and that closes the pop-up as well.
        auto check = [a, current] {
            auto p = current();
            if (!p) return;
            std::string focused;
            if (auto f = tk::try_call({"focus"})) focused = f->str();
            if (!focused.empty() && is_inside(focused, p->path())) return;
            close_agent_popup(a);
        };
        try {
            tk::after_idle(check);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "without its timer the focus is checked at once");
            check();
        }
    });
    add_binding(list, popup->path(), "<Escape>", [a](const tk::Event&) { close_agent_popup(a); });
    popup_state().bindings = std::move(list);
}

// The pop-up's rounded shell, rows and row buttons paint their whole canvas,
// the last column included: the widget layer's rounded shapes already do. A
// shape drawn two pixels past the right edge (as a toolkit that leaves that
// column unpainted needs) would take the shell's border off its right side
// and square the rows' right corners.
template <class W>
std::shared_ptr<W> use_full_ctk_canvas(std::shared_ptr<W> widget) {
    return widget;
}

// What one row shows and does. Without a command the row gets neither click nor hover handlers;
// the action button appears only when both its text and its command are set.
struct RowSpec {
    std::string name, right_text;
    std::function<void()> command;
    bool active = false;
    std::string action_text;
    std::function<void()> action_command;
};

std::shared_ptr<ctk::CTkFrame> popup_row(const std::shared_ptr<ctk::CTkFrame>& parent, const RowSpec& spec) {
    auto row = ctk::CTkFrame::create(
        parent, {{"fg_color", spec.active ? std::string(palette::CARD3) : std::string("transparent")},
                 {"corner_radius", 9},
                 {"height", 38}});
    use_full_ctk_canvas(row);
    row->pack({{"fill", "x"}, {"padx", 8}, {"pady", 2}});
    // Keeps the row at its own height of 38 instead of fitting it to its labels. With 2 above and
    // 2 below, a row takes 42, the figure estimated_popup_height counts with.
    row->pack_propagate(false);
    auto name = ctk::CTkLabel::create(row, {{"text", spec.name},
                                            {"font", palette::font(11, spec.active ? "bold" : "normal")},
                                            {"text_color", std::string(palette::TEXT2)},
                                            {"anchor", "w"}});
    name->pack({{"side", "left"}, {"padx", ctk::Pad{12, 8}}, {"fill", "x"}, {"expand", true}});
    auto right = ctk::CTkLabel::create(
        row, {{"text", spec.right_text},
              {"font", palette::font(9)},
              {"text_color", spec.active ? std::string(palette::ACCENT) : std::string(palette::MUTED)},
              {"anchor", "e"}});
    right->pack({{"side", "right"}, {"padx", ctk::Pad{8, 12}}});
    if (spec.command) {
        // The handlers are stored on the row and its labels, so a strong pointer to the row inside
        // them would keep it alive through itself.
        std::weak_ptr<ctk::CTkFrame> weak_row = row;
        const bool active = spec.active;
        // Tk does not hand a label's events on to the frame around it, so all three widgets need
        // the handlers for the whole row to react.
        for (const auto& w : {std::static_pointer_cast<ctk::Widget>(row), std::static_pointer_cast<ctk::Widget>(name),
                              std::static_pointer_cast<ctk::Widget>(right)}) {
            w->bind("<Button-1>", [cmd = spec.command](const tk::Event&) { cmd(); });
            w->bind("<Enter>", [weak_row](const tk::Event&) {
                if (auto r = weak_row.lock(); r && r->exists())
                    r->configure({{"fg_color", std::string(palette::CARD4)}});
            });
            // Returns to the colour the row was built with: the highlight for the active agent,
            // transparent for the others.
            w->bind("<Leave>", [weak_row, active](const tk::Event&) {
                if (auto r = weak_row.lock(); r && r->exists())
                    r->configure({{"fg_color", active ? std::string(palette::CARD3) : std::string("transparent")}});
            });
        }
    }
    if (!spec.action_text.empty() && spec.action_command) {
        // Widgets packed to the right line up from the edge inwards in packing order. The label is
        // taken out and packed again after the button, so the button gets the edge and the label
        // sits to its left. The button is not given the row's command, only its own.
        right->pack_forget();
        auto button = ctk::CTkButton::create(row, {{"text", spec.action_text},
                                                   {"width", 48},
                                                   {"height", 26},
                                                   {"corner_radius", 8},
                                                   {"fg_color", std::string(palette::CARD4)},
                                                   {"hover_color", std::string(palette::ACCENT)},
                                                   {"text_color", std::string(palette::TEXT2)},
                                                   {"font", palette::font(9, "bold")},
                                                   {"command", ctk::Command(spec.action_command)}});
        use_full_ctk_canvas(button);
        button->pack({{"side", "right"}, {"padx", ctk::Pad{4, 10}}});
        right->pack({{"side", "right"}, {"padx", ctk::Pad{8, 2}}});
    }
    return row;
}

std::shared_ptr<ctk::CTkLabel> add_label(const std::shared_ptr<ctk::CTkFrame>& shell, const std::string& text, Font f,
                                         const char* color, ctk::Pad pady) {
    auto label = ctk::CTkLabel::create(
        shell, {{"text", text}, {"font", std::move(f)}, {"text_color", std::string(color)}, {"anchor", "w"}});
    label->pack({{"fill", "x"}, {"padx", 18}, {"pady", pady}});
    return label;
}

void build_rows(PickerWindow app, const std::shared_ptr<ctk::CTkFrame>& shell,
                const std::vector<std::string>& installed, const std::vector<std::string>& available,
                const std::string& active, const SelectorRefresh& refresh_selector) {
    PickerWindow a = app;
    // Each call returns a closure with its own copy of the name, usable after the row list has
    // gone. The pop-up closes before the conversation learns of the choice.
    auto select_agent = [a](std::string name) {
        return [a, name] {
            close_agent_popup(a);
            a.conversation().agent_changed(name);
        };
    };
    // Codex comes first and needs no installed entry; it is the agent that fix_state falls back
    // to.
    popup_row(shell, {"Codex", active == "Codex" ? "当前使用" : "", select_agent("Codex"), active == "Codex"});
    for (const std::string& id : installed) {
        // The result is dereferenced unchecked, so every id passed in must be one that
        // find_agent_spec knows.
        const dm::AgentSpec& spec = *dm::find_agent_spec(id);
        const bool is_active = active == spec.display_name;
        std::string version;
        if (auto m = dm::read_installed_manifest(id))
            version = std::string(pavo_base::strip(dm::member_text(*m, "version")));
        // A version of 1.2 gives "已安装 · 1.2"; with no manifest or a blank version the status
        // stands alone.
        std::string right = is_active ? "当前使用" : "已安装";
        if (!version.empty()) right += " · " + version;
        RowSpec row{spec.display_name, right, select_agent(spec.display_name), is_active};
        if (dm::update_checker().get(id).available) {
            row.action_text = "更新";
            // The closure carries its own copy of refresh_selector because close_agent_popup
            // clears the one in the shared state before the dialog opens.
            row.action_command = [a, id, refresh_selector] {
                close_agent_popup(a);
                download_controller().open_install_dialog(
                    a, id,
                    [a, id, refresh_selector] {
                        // The entry is invalidated before the forced check, since
                        // check_agent_updates_async takes the flags it later compares against from
                        // the checker at its start.
                        dm::update_checker().invalidate(id);
                        if (refresh_selector) refresh_selector();
                        check_agent_updates_async(a, true);
                    },
                    "update");
            };
        }
        popup_row(shell, row);
    }
    if (available.empty()) return;
    auto separator = ctk::CTkFrame::create(shell, {{"height", 1}, {"fg_color", std::string(palette::BORDER_SOFT)}});
    separator->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{8, 6}}});
    add_label(shell, "可安装", palette::font(9, "bold"), palette::DIM, {0, 2});
    for (const std::string& id : available) {
        const dm::AgentSpec& spec = *dm::find_agent_spec(id);
        // Hermes installs through a PowerShell script: the row says so before
        // the click on a machine that has no interpreter for it.
        const bool needs_shell = id == "hermes" && !dm::hermes::hermes_stage_shell_available();
        // A click on an agent not yet installed opens its install dialog and does not call
        // agent_changed, so the selection stays as it is.
        popup_row(shell, {spec.display_name, needs_shell ? HERMES_NEEDS_SHELL : spec.size_label + "    ↓",
                          [a, id, refresh_selector] {
                              close_agent_popup(a);
                              download_controller().open_install_dialog(a, id, [refresh_selector] {
                                  if (refresh_selector) refresh_selector();
                              });
                          }});
    }
}

void place_and_show(PickerWindow app, const std::shared_ptr<ctk::CTkToplevel>& popup,
                    const std::shared_ptr<ctk::CTkOptionMenu>& selector, int estimated) {
    // Lets Tk finish the pending layout, as the requested width and height read below are only
    // right after that.
    popup->update_idletasks();
    const auto& root = app.owner().root();
    double scale = 1.0;
    try {
        scale = std::max(1.0, ctk::window_scaling());
    } catch (const tk::Error&) {
        // Without a window the scale stays 1.
    }
    const PopupPlace place = place_popup(root->winfo_rootx(), root->winfo_rooty(), root->winfo_width(),
                                         selector->winfo_rootx(), selector->winfo_rooty(), selector->winfo_width(),
                                         popup->winfo_reqwidth(), popup->winfo_reqheight(), estimated, scale);
    popup->geometry(std::to_string(place.width) + "x" + std::to_string(place.height) + "+" + std::to_string(place.x) +
                    "+" + std::to_string(place.y));
    popup->update_idletasks();
    tk::call({"raise", popup->path(), root->path()});
    tk::call({"focus", "-force", popup->path()});
    // The X focus too: the page may hold the keyboard (Tk's focus leaves the
    // X focus alone for an override-redirect window), and Escape must reach
    // the pop-up.
    platform_window::take_keyboard(popup->path());
    bind_popup_dismiss(app, popup, selector);
    // The rounded outline (the shell's radius, scaled); square corners without
    // X Shape. Applied again once the window is mapped at its final size.
    std::weak_ptr<ctk::CTkToplevel> weak = popup;
    // Does nothing for a pop-up that has closed or been replaced, or whose outer size already has
    // its outline. The size is noted only when the shape was applied, so a failed attempt is tried
    // again by the later timers.
    auto round = [weak] {
        auto p = weak.lock();
        if (!p || popup_state().popup != p || !p->exists()) return;
        const auto outer = platform_window::outer_window_size(p->path());
        if (!outer || (outer->width == popup_state().shaped_width && outer->height == popup_state().shaped_height))
            return;
        if (platform_window::apply_round_shape(p->path(), ctk::scaled(16))) {
            popup_state().shaped_width = outer->width;
            popup_state().shaped_height = outer->height;
        }
    };
    // The shared state outlives each pop-up: without this reset, a new one of the same size would
    // pass for already shaped and keep square corners.
    popup_state().shaped_width = popup_state().shaped_height = 0;
    round();
    for (int ms : {20, 80, 200}) popup->after(ms, round);
}

} // namespace

// Counts 42 for each installed row plus one for Codex, and a further 38 for the second section
// when it has rows. One installed and two available agents give 154 + 84 + 38 + 84 = 360; none of
// either gives 196, raised to 210; three and two give 444, cut to 390.
int estimated_popup_height(std::size_t installed, std::size_t available) {
    long h = 154 + 42 * static_cast<long>(installed + 1);
    if (available > 0) h += 38 + 42 * static_cast<long>(available);
    return static_cast<int>(std::clamp(h, 210L, 390L));
}

// Width and height stay unscaled, while x and y are screen pixels worked out from the scaled size.
// For a window at 100,50 that is 1200 wide, a selector at 900,700 that is 160 wide, a request of
// 300x280, an estimate of 360 and scale 1.5, the size is 350x360, or 525x540 pixels, so x = 1060 -
// 525 = 535 and y = 700 - 540 - 8 = 152.
PopupPlace place_popup(int app_left, int app_top, int app_width, int selector_left, int selector_top,
                       int selector_width, int req_width, int req_height, int estimated, double scale) {
    const int app_right = app_left + app_width;
    PopupPlace p;
    // The room in the window, less 8 pixels on either side, caps the width, but the floor of 240
    // wins in a very narrow window; the height has a floor of 150 in the same way.
    p.width = std::min(std::max(350, req_width), std::max(240, static_cast<int>((app_right - app_left - 16) / scale)));
    p.height = std::min(std::max(estimated, req_height),
                        std::max(150, static_cast<int>((selector_top - app_top - 8) / scale)));
    const auto wp = static_cast<int>(pavo_base::round_half_even(p.width * scale));
    const auto hp = static_cast<int>(pavo_base::round_half_even(p.height * scale));
    p.x = selector_left + selector_width - wp;
    // Right edges are aligned first, then the pop-up is kept 8 pixels inside the window. The left
    // limit is applied last, so it wins when both cannot be met.
    p.x = std::max(app_left + 8, std::min(p.x, app_right - wp - 8));
    p.y = std::max(app_top + 8, selector_top - hp - 8);
    return p;
}

bool point_inside_widget(const ctk::Widget& widget, int x_root, int y_root) {
    try {
        if (!widget.exists() || !widget.winfo_ismapped()) return false;
        const int left = widget.winfo_rootx(), top = widget.winfo_rooty();
        // The left and top edges belong to the widget, the right and bottom ones do not: at left
        // 100 and width 50, x from 100 to 149 is inside and 150 is not.
        return left <= x_root && x_root < left + widget.winfo_width() && top <= y_root &&
               y_root < top + widget.winfo_height();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a widget that cannot be measured holds no point");
        return false;
    }
}

// Null when no pop-up is held. A held one may already have lost its Tk window, which window_alive
// tests.
std::shared_ptr<ctk::CTkToplevel> open_agent_popup() {
    return popup_state().popup;
}

std::size_t popup_binding_count() {
    return popup_state().bindings.size();
}

void close_agent_popup(PickerWindow) {
    // The state is emptied and the handlers are removed before the window is destroyed, so events
    // raised by the destruction find no current pop-up. A second call finds nothing left to close.
    auto popup = std::exchange(popup_state().popup, nullptr);
    popup_state().refresh_selector = nullptr;
    unbind_popup_handlers();
    if (popup) {
        try {
            if (popup->exists()) popup->destroy();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
}

void show_agent_popup(PickerWindow app, SelectorRefresh refresh_selector) {
    try {
        if (window_alive(popup_state().popup)) {
            close_agent_popup(app);
            return;
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "an earlier pop-up that cannot be closed gives way to a new one");
    }
    // Runs before the active name is read, so that the name matches a row that will be built.
    fix_state(app);
    auto selector = app.composer().agent_menu();
    if (!selector) return;
    const std::vector<std::string> installed = dm::installed_optional_agents();
    std::vector<std::string> available;
    // Known agents that are not installed, kept in the order of agent_specs.
    for (const dm::AgentSpec& s : dm::agent_specs())
        if (std::find(installed.begin(), installed.end(), s.agent_id) == installed.end())
            available.push_back(s.agent_id);
    const std::string active = active_agent_name(app);
    const int estimated = estimated_popup_height(installed.size(), available.size());
    auto popup = ctk::CTkToplevel::create(app.owner().root(), {{"fg_color", std::string(palette::POPUP_TRANSPARENT)}});
    // Stored before the pop-up is placed, because the outline and dismiss handlers act only for
    // the pop-up held here, and so that close_agent_popup can remove it if placing fails.
    popup_state().popup = popup;
    popup_state().refresh_selector = refresh_selector;
    // Closed (an agent chosen, Escape, a click elsewhere), the pop-up gives
    // the keyboard back to where the user was typing.
    platform_window::return_keyboard_on_close(popup->path());
    popup->overrideredirect(true);
    tk::try_call({"wm", "transient", popup->path(), app.owner().root()->path()});
    popup->grid_columnconfigure(0, {{"weight", 1}});
    auto shell = ctk::CTkFrame::create(popup, {{"fg_color", std::string(palette::CARD)},
                                               {"corner_radius", 16},
                                               {"border_width", 1},
                                               {"border_color", std::string(palette::BORDER_SOFT)}});
    use_full_ctk_canvas(shell);
    shell->pack({{"fill", "both"}, {"expand", true}, {"padx", 1}, {"pady", 1}});
    add_label(shell, "选择 Agent", palette::font(13, "bold"), palette::TEXT, {15, 8});
    add_label(shell, "连续使用同一agent可以增加缓存命中率更省钱。", palette::font(9), palette::MUTED, {0, 5});
    add_label(shell, "已安装", palette::font(9, "bold"), palette::DIM, {4, 2});
    build_rows(app, shell, installed, available, active, refresh_selector);
    try {
        // Comes after the rows are built, since the placement depends on the size they request.
        place_and_show(app, popup, selector, estimated);
    } catch (...) {
        // A pop-up that cannot be placed closes, without a word.
        pavo_base::drop_error(std::current_exception(), "a pop-up that cannot be placed closes");
        close_agent_popup(app);
        return;
    }
    // The rows show the results known so far; if this check changes a flag, poll_updates rebuilds
    // the pop-up.
    check_agent_updates_async(app, false);
}

void refresh_open_agent_popup(PickerWindow app) {
    try {
        if (!window_alive(popup_state().popup)) return;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a pop-up that cannot be asked is not refreshed");
        return;
    }
    // Copied out before closing clears it. The close has to come first, because show_agent_popup
    // would only toggle a live pop-up shut.
    SelectorRefresh refresh_selector = popup_state().refresh_selector;
    close_agent_popup(app);
    show_agent_popup(app, std::move(refresh_selector));
}

namespace {
// Stays false until the picker component is built and is false again once it closes; timers test
// it before touching the window.
bool window_open_flag = false;
} // namespace

void set_picker_window_open(bool open) {
    window_open_flag = open;
}
bool picker_window_open() {
    return window_open_flag;
}

namespace {
using FlagMap = std::map<std::string, bool>;
FlagMap update_flags(const std::vector<std::string>& ids) {
    FlagMap m;
    for (const std::string& id : ids) m[id] = dm::update_checker().get(id).available;
    return m;
}

// Looks again every 200 ms while the check runs. Attempts 0 to 149 reschedule, so after about 30
// seconds the flags are compared even if the check has not ended.
void poll_updates(PickerWindow app, std::vector<std::string> ids, FlagMap before, int attempt) {
    if (!picker_window_open()) return;
    try {
        if (dm::update_checker().is_checking() && attempt < 150) {
            tk::after(200, [app, ids, before, attempt] { poll_updates(app, ids, before, attempt + 1); });
            return;
        }
        // Only a changed flag rebuilds the pop-up, for example hermes going from false to true;
        // equal maps leave it undisturbed.
        if (update_flags(ids) != before) refresh_open_agent_popup(app);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the update rows stay as shown until the next check");
    }
}
} // namespace

void check_agent_updates_async(PickerWindow app, bool force) {
    const std::vector<std::string> ids = dm::installed_optional_agents();
    if (ids.empty()) return;
    // Taken before the check starts, as a quick result could otherwise be part of the starting
    // flags and never show up as a change.
    FlagMap before = update_flags(ids);
    if (!dm::update_checker().check_async({}, force)) return;
    PickerWindow a = app;
    try {
        tk::after(200, [a, ids, before] { poll_updates(a, ids, before, 0); });
    } catch (const tk::Error&) {
        // The window went meanwhile: no check to follow.
    }
}

} // namespace pavo_app::agent_picker
