/*
 * Builds and runs the main window: sidebar with the conversation list, chat page, composer, and
 * the start-up and shutdown around them. Widgets are drawn from app_state_, which turn threads
 * share, so it is read and changed under AppStateLock; the usual path of a command is to change
 * the state, call save_state(), then redraw through render_sessions() and slots.show_chat().
 * build() has to run before anything that touches root_. Timers and the detached delete thread
 * hold a copy of alive_ and test it before using the window, and destroy() ends the visible window
 * while the destructor waits for the workers.
 */
#include "pavo_app/app.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/brand_mark.h"
#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_app/update_check.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_base/text.h"
#include "pavo_data/legacy_migration.h"
#include "pavo_runtime/agent_runtime_manager.h"
#include "pavo_runtime/app_state_lock.h"
#include "pavo_runtime/event_stream_demo.h"
#include "pavo_runtime/media_demo.h"
#include "platform/window.h"
#include "tk/dialogs.h"
#include "tk/timers.h"
#include "tk/ui.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;
namespace {

// Anything that is not a number counts as 0, so in the newest-first sorts a conversation without a
// usable "updated_at" comes after those with a positive one.
double number_of(const Value& v) {
    return v.is_number() ? v.as_double() : 0.0;
}

} // namespace

// Only stores settings and callbacks. The lambdas use root_ when they are called, not here, so the
// constructor can run before build() has created the window.
App::App(Options options) : options_(std::move(options)) {
    const auto& p = options_.paths;
    state_paths_ = StatePaths{p.data, p.settings, options_.app_dir, p.projects / "Pavo"};
    // The sink holds its own copy of the log function rather than this, so reporting a failed save
    // does not depend on the window's members.
    writer_.set_error_sink([log = options_.log](const std::string& e) { log("[pavo-state] save failed: " + e); });
    slots.minimize = [this] { platform::minimize_frameless(root_->path()); };
    // The methods below go to the chat page through slots.show_chat() instead of calling
    // show_chat() directly, so a replacement put into the slot takes effect for them too.
    slots.show_chat = [this] { show_chat(); };
    slots.ingest_chat_paths = [this](const std::vector<std::string>& paths) { default_ingest_chat_paths(paths); };
    update_check_ = std::make_unique<UpdateCheck>();
}

// Clearing the shared flag comes first: closures that captured alive_ then return without touching
// members. The flush comes last because workers may still submit saves while wait_turns() waits
// for them; flushing earlier could miss those.
App::~App() {
    *alive_ = false;
    // Turn workers and manager workers save through this window: they end
    // before it goes (the managers were shut down by destroy()).
    if (agent_runtime_ && !agent_runtime_->shutting_down()) agent_runtime_->shutdown();
    wait_turns();
    writer_.flush();
}

// The order follows what each step reads: the window first, then the saved state, then the agent
// manager made on that state, and the widgets last, because the sidebar draws app_state_ and the
// composer asks agent_runtime_ whether the shown conversation is running.
void App::build() {
    root_ = ctk::CTk::create();
    options_.paths.ensure();
    // A failed migration is logged and start-up goes on with whatever data the new folders hold.
    try {
        pavo_data::migrate_legacy_user_data(options_.app_dir, options_.paths);
    } catch (const std::exception& e) {
        options_.log(std::string("[pavo-migration] ") + e.what());
    }
    pavo_data::get_or_create_device_id(options_.paths);

    // Invisible until the reveal step: mapped (so the layout can be measured)
    // but transparent and off-screen.
    try {
        root_->attributes("-alpha", 0.0);
    } catch (const std::exception&) {}
    platform::conceal_window(root_->path());

    ctk::set_appearance_mode("dark");
    ctk::set_default_color_theme("blue");
    ctk::set_theme_font_family(S(FONT));
    // These are Tk's own named fonts. Plain Tk widgets and dialogs that refer to them pick up the
    // app's family without being configured one by one.
    for (const char* name : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont", "TkCaptionFont",
                             "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"})
        tk::try_call({"font", "configure", name, "-family", S(FONT)});
    root_->title("Pavo");

    int sw = root_->winfo_screenwidth(), sh = root_->winfo_screenheight();
    Placement place = initial_placement(platform::work_area(), sw, sh);
    restore_geometry_ = geometry_text(place);
    root_->geometry(restore_geometry_);
    // The minimum never exceeds the first size. On a small screen where the placement is 1000
    // wide, min(1180, 1000) gives a minimum width of 1000, so the window is not forced wider than
    // it was placed.
    root_->minsize(std::min(1180, place.width), std::min(720, place.height));
    root_->configure({{"fg_color", S(SIDEBAR)}});
    platform::set_frameless(root_->path(), true);

    // The sign-in decides the key, the key decides the file and the file decides the state. An
    // empty state_file_ means there is nowhere to save: save_state() then does nothing and
    // render_sessions() shows no rows.
    account_key_ = account_key(Value(billing_client::load_auth()));
    state_file_ = account_state_file(state_paths_, account_key_);
    app_state_ = load_state(state_paths_, state_file_, account_key_);
    clean_selected_skills(app_state_);

    // The demo conversations are added only when there is a file to keep them in, and before the
    // manager and the widgets exist, so both see them from the start. The two steps share one try,
    // so an error in the first also skips the second.
    if (state_file_) {
        try {
            if (pavo_runtime::media_demo::ensure_media_demo_session(Value(app_state_))) save_state();
            if (pavo_runtime::event_stream_demo::ensure_event_stream_demo_session(Value(app_state_))) save_state();
        } catch (const std::exception& e) {
            options_.log(std::string("[pavo-media-demo] setup failed: ") + e.what());
        }
    }
    // Normalises the chosen model and agent, resets the turn flags and saves;
    // no agent starts before the bootstrap.
    agent_runtime_ = pavo_runtime::create_agent_runtime_manager(*this, *this, make_agent_providers(*this));

    skills_ = load_skill_catalog();
    page_ = "chat";
    build_shell();
    slots.show_chat();

    tk::bind(root_->path(), "<Control-n>", [this](const tk::Event&) { new_task(); });
    tk::bind(root_->path(), "<Control-k>", [this](const tk::Event&) { show_search(); });
    // Ctrl+N inside the composer must make a task, not insert a line (the text
    // widget's own binding runs before the window's).
    if (composer_input_) {
        tk::bind_flow(composer_input_->textbox_path(), "<Control-n>", [this](const tk::Event&) {
            new_task();
            return tk::Flow::Break;
        });
    }
    // Work that waits for the main loop, in this order of queueing.
    // Each runs only while this window lives and is not closing (a test or a
    // quick close may end the window before the main loop reaches them).
    auto later = [this](int ms, std::function<void()> step) {
        // alive is captured by value and outlives the window, so it can be read after the App is
        // gone; destroyed_ is a member and may be read only once *alive has proved true. The order
        // of the two tests matters.
        tk::after(ms, [this, step = std::move(step), alive = alive_] {
            if (*alive && !destroyed_) step();
        });
    };
    // The delays, not the order of these lines, decide what runs first: the two 0 ms steps in the
    // order they were queued, then the profile refresh at 160 ms and the update check at 500 ms.
    later(160, [this] { refresh_me_silent(); });
    later(500, [this] { check_updates_once(); });
    later(0, [this] { bootstrap_agent_if_authenticated(); });
    later(0, [this] { reveal_when_layout_stable(); });
}

// ---- state ----

Dict App::app_state() {
    // The lock covers only the making of the return value. Code that goes on to read nested values
    // while turns are running takes the lock again, as render_messages() does.
    pavo_runtime::AppStateLock lock;
    return app_state_;
}

// Looks for the active conversation, then falls back to the first in the list, then to a new one.
// With the active id "b" and conversations a and c, it returns a and leaves the active id as it
// was. Only the last case changes the state: it repairs a missing list, puts the new conversation
// in front and makes it active, without saving.
Dict App::session() {
    pavo_runtime::AppStateLock lock;
    std::string active = text_of(app_state_.get("active_session_id"));
    Value sessions = app_state_.get("sessions");
    if (sessions.is_list()) {
        for (const Value& s : sessions.as_list())
            if (s.is_dict() && text_of(s.get("id")) == active) return s.as_dict();
        if (!sessions.as_list().empty() && sessions.as_list()[0].is_dict()) return sessions.as_list()[0].as_dict();
    }
    Dict fresh = new_session();
    if (!sessions.is_list()) app_state_.set("sessions", List());
    app_state_.at("sessions").as_list().insert(0, fresh);
    app_state_.set("active_session_id", fresh.at("id"));
    return fresh;
}

// Safe to call from worker threads as far as the state is concerned, since it is read under the
// lock. Without a state file the call is a no-op.
void App::save_state() {
    if (!state_file_) return;
    Dict snapshot;
    {
        pavo_runtime::AppStateLock lock;
        // A deep copy gives the writer a tree of its own, so later edits of the state cannot
        // change a save that is still queued. Submitting after the scope keeps the lock from being
        // held for it.
        snapshot = app_state_.deep_copy();
    }
    writer_.submit(*state_file_, std::move(snapshot));
}

// On the UI thread fn has finished when this returns. From another thread it is only queued, so
// the caller must not rely on its effect yet, and whatever fn refers to has to live until it runs.
void App::post_to_ui(std::function<void()> fn) {
    if (ui::on_ui_thread()) {
        fn();
        return;
    }
    ui::post(std::move(fn));
}

// ---- shell ----

void App::build_shell() {
    // Column 1 alone has a weight, so extra width goes to the main panel while the sidebar keeps
    // its own.
    tk::call({"grid", "columnconfigure", root_->path(), 1, "-weight", 1});
    tk::call({"grid", "rowconfigure", root_->path(), 0, "-weight", 1});
    sidebar_ = ctk::CTkFrame::create(*root_, {{"width", 264}, {"corner_radius", 0}, {"fg_color", S(SIDEBAR)}});
    sidebar_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}});
    // Without these two calls the frame would shrink or grow to fit its children, and the fixed
    // width of 264 would be lost.
    sidebar_->pack_propagate(false);
    sidebar_->grid_propagate(false);
    main_ = ctk::CTkFrame::create(
        *root_, {{"corner_radius", 24}, {"fg_color", S(PANEL)}, {"border_width", 1}, {"border_color", S(BORDER_SOFT)}});
    main_->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", ctk::Pad{0, 10}}, {"pady", 10}});
    main_->grid_columnconfigure(0, {{"weight", 1}});
    main_->grid_rowconfigure(1, {{"weight", 1}});
    build_window_controls();
    content_ = ctk::CTkFrame::create(*main_, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    content_->grid({{"row", 1}, {"column", 0}, {"sticky", "nsew"}, {"padx", 18}, {"pady", ctk::Pad{0, 16}}});
    build_sidebar();
}

// A radius of 7 on a 13 by 13 button makes it a disc. The hover colour equals the fill, so
// pointing at a dot does not change how it looks.
std::shared_ptr<ctk::CTkButton> App::dot(ctk::Parent parent, std::string_view colour, std::function<void()> cmd) {
    return ctk::CTkButton::create(parent, {{"text", ""},
                                           {"width", 13},
                                           {"height", 13},
                                           {"corner_radius", 7},
                                           {"fg_color", S(colour)},
                                           {"hover_color", S(colour)},
                                           {"command", ctk::Command(std::move(cmd))}});
}

void App::build_window_controls() {
    topbar_ = ctk::CTkFrame::create(*main_, {{"height", 34}, {"corner_radius", 22}, {"fg_color", "transparent"}});
    // Kept inside the panel's rounded corners so that they stay visible.
    topbar_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 24}, {"pady", ctk::Pad{2, 0}}});
    topbar_->grid_columnconfigure(0, {{"weight", 1}});
    auto dots = ctk::CTkFrame::create(*topbar_, {{"fg_color", "transparent"}});
    dots->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", ctk::Pad{18, 0}}, {"pady", 8}});
    struct DotSpec {
        std::string_view colour;
        std::function<void()> cmd;
    };
    // Packing to the right puts the first entry outermost, so the dots read from left to right as
    // "#FFBD2E", "#28C840", "#FF5F57", the reverse of this list.
    for (auto& [colour, cmd] : std::vector<DotSpec>{{"#FF5F57", [this] { destroy(); }},
                                                    {"#28C840", [this] { toggle_maximize(); }},
                                                    {"#FFBD2E", [this] { minimize(); }}}) {
        auto b = dot(*dots, colour, cmd);
        b->pack({{"side", "right"}, {"padx", 4}});
        // The colour is the key by which dot_widget() finds a button again, so two dots must not
        // share one.
        dots_[S(colour)] = b;
    }
    // Only the bar's own surface drags and toggles, never a dot.
    topbar_->bind("<ButtonPress-1>", [this](const tk::Event& e) { start_move(e); });
    topbar_->bind("<B1-Motion>", [this](const tk::Event& e) { do_move(e); });
    topbar_->bind("<Double-Button-1>", [this](const tk::Event&) { toggle_maximize(); });
}

// Returns null for a colour that has no dot, and for every colour before build_window_controls()
// has run.
std::shared_ptr<ctk::CTkButton> App::dot_widget(std::string_view colour) const {
    auto it = dots_.find(colour);
    return it == dots_.end() ? nullptr : it->second;
}

// Remembers where inside the window the pointer took hold. With the pointer at x 500 and the
// window at 420 the offset is 80; when the pointer reaches 530, do_move() puts the window at 450.
void App::start_move(const tk::Event& e) {
    drag_x_ = e.x_root - root_->winfo_x();
    drag_y_ = e.y_root - root_->winfo_y();
}

void App::do_move(const tk::Event& e) {
    // A maximized window stays where it is. Moving it would leave maximized_ set on a window that
    // no longer fills the work area.
    if (maximized_) return;
    root_->geometry(fmt::format("+{}+{}", e.x_root - drag_x_, e.y_root - drag_y_));
}

void App::minimize() {
    slots.minimize();
}

// Maximizing is a plain resize tracked by maximized_, since the frameless window has no system
// button for it. The window's geometry goes into restore_geometry_ before the resize; taken
// afterwards, it would hold the maximized size and the second toggle would restore nothing.
void App::toggle_maximize() {
    if (maximized_) {
        root_->geometry(restore_geometry_);
        maximized_ = false;
        return;
    }
    restore_geometry_ = root_->geometry();
    platform::Rect w = platform::work_area();
    // An empty work area means that none could be found out, so the whole screen is used instead.
    if (w.width <= 0 || w.height <= 0) w = {0, 0, root_->winfo_screenwidth(), root_->winfo_screenheight()};
    root_->geometry(fmt::format("{}x{}+{}+{}", w.width, w.height, w.left, w.top));
    maximized_ = true;
}

// May be called more than once; the later calls return at once. The flag is set before anything
// else so that start-up steps and the reveal loop, which test it, do no more work on a window that
// is closing.
void App::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // The window vanishes first; the clean-up runs unseen.
    try {
        root_->attributes("-alpha", 0.0);
    } catch (const std::exception&) {}
    try {
        root_->withdraw();
        tk::update_idletasks();
    } catch (const std::exception&) {}
    // Ends the main loop, but the rest of this function still runs.
    tk::quit();
    // The manager stops before the flush so that saves made while it shuts down are written as
    // well. Workers that finish later are covered by the wait and the second flush in the
    // destructor.
    if (agent_runtime_) agent_runtime_->shutdown();
    // A staged update would be handed to the installer here; this build stages none.
    writer_.flush();
    // animate_spinners() tests only alive_, which stays true until the destructor, so its timer
    // has to be cancelled before the canvases go.
    if (spinner_after_) tk::after_cancel(spinner_after_);
    root_->destroy();
}

// ---- reveal ----

std::optional<std::string> App::layout_signature() {
    // Gives the measured widths as text, such as "1280/264/1006", with the message area added as
    // "|970x560" while the chat page is shown. Text makes one layout easy to compare with the
    // next. When a widget cannot be measured the result is nullopt instead of an exception.
    try {
        std::string sig = fmt::format("{}/{}/{}", root_->winfo_width(), sidebar_->winfo_width(), main_->winfo_width());
        if (messages_frame_ && page_ == "chat" && messages_frame_->exists())
            sig += fmt::format("|{}x{}", messages_frame_->winfo_width(), messages_frame_->winfo_height());
        return sig;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Polls every 24 ms until reveal_check() no longer asks for another look, then shows the window.
// It returns at once when the window was already revealed or is closing, which also ends a chain
// of timers still under way.
void App::reveal_when_layout_stable() {
    if (reveal_.revealed || destroyed_) return;
    try {
        // Lets Tk carry out pending geometry work first; otherwise the signature would describe
        // sizes that are about to change.
        tk::update_idletasks();
    } catch (const std::exception&) {}
    if (reveal_check(reveal_, layout_signature(), false) == RevealDecision::CheckAgain) {
        tk::after(24, [this, alive = alive_] {
            if (*alive) reveal_when_layout_stable();
        });
        return;
    }
    // Centring is done once. The geometry read back afterwards replaces the one set in build(), so
    // restoring returns to the place where the window really appeared.
    if (!centered_) {
        platform::reveal_window(root_->path());
        platform::center_native_window(root_->path());
        centered_ = true;
        try {
            restore_geometry_ = root_->geometry();
        } catch (const std::exception&) {}
    } else {
        platform::reveal_window(root_->path());
    }
    try {
        // Opacity comes back last, after the window has been placed, so the jump from off-screen
        // to the centre is not seen.
        root_->attributes("-alpha", 1.0);
    } catch (const std::exception&) {}
}

// ---- sidebar ----

void App::build_sidebar() {
    // The parts are packed from top to bottom, and the conversation list comes last with expand
    // set, so it takes the height that the others leave.
    auto brand = ctk::CTkFrame::create(*sidebar_, {{"fg_color", "transparent"}});
    brand->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{14, 16}}});
    build_brand(*brand);
    nav_parent_ = ctk::CTkFrame::create(*sidebar_, {{"fg_color", "transparent"}});
    nav_parent_->pack({{"fill", "x"}, {"padx", 8}, {"pady", ctk::Pad{4, 12}}});
    nav_button("新建任务", "⊕", "Ctrl+N", "chat", [this] { new_task(); });
    nav_button("搜索", "⌕", "Ctrl+K", "search", [this] { show_search(); });
    nav_button("技能", "✣", "", "skills", [this] { show_skills(); });

    auto header = ctk::CTkFrame::create(*sidebar_, {{"fg_color", "transparent"}});
    header->pack({{"fill", "x"}, {"padx", 16}, {"pady", ctk::Pad{14, 6}}});
    ctk::CTkLabel::create(*header, {{"text", "工作区  ⌁"}, {"font", F(13)}, {"text_color", S(DIM)}})
        ->pack({{"side", "left"}});
    ctk::CTkButton::create(*header, {{"text", "＋"},
                                     {"width", 24},
                                     {"height", 24},
                                     {"fg_color", "transparent"},
                                     {"hover_color", S(CARD3)},
                                     {"text_color", S(DIM)},
                                     {"command", ctk::Command([this] { pick_workspace(); })}})
        ->pack({{"side", "right"}});
    std::string workspace;
    {
        pavo_runtime::AppStateLock lock;
        workspace = text_of(app_state_.get("workspace_name"));
    }
    if (workspace.empty()) workspace = "Pavo"; // a state without the key shows the default name
    workspace_btn_ = ctk::CTkButton::create(*sidebar_, {{"text", "▱  " + workspace},
                                                        {"anchor", "w"},
                                                        {"height", 36},
                                                        {"corner_radius", 8},
                                                        {"fg_color", "transparent"},
                                                        {"hover_color", S(CARD3)},
                                                        {"text_color", S(MUTED)},
                                                        {"font", F(14, "bold")},
                                                        {"command", ctk::Command([this] { pick_workspace(); })}});
    workspace_btn_->pack({{"fill", "x"}, {"padx", 8}});
    session_list_ = ctk::CTkScrollableFrame::create(*sidebar_, {{"fg_color", "transparent"},
                                                                {"corner_radius", 0},
                                                                {"scrollbar_button_color", S(BORDER)},
                                                                {"scrollbar_button_hover_color", S(CARD3)}});
    session_list_->pack({{"fill", "both"}, {"expand", true}, {"padx", 8}, {"pady", ctk::Pad{4, 8}}});
    // The counter is shared by all windows of the process. Binding tags are global in Tk, so a tag
    // of its own keeps one window's row clicks from reaching another window's handlers.
    static unsigned long lists = 0;
    row_tag_ = fmt::format("PavoSessionRow{}", ++lists);
    // Looks the clicked widget up in the map that render_sessions() refills. A widget without an
    // entry gives an empty id, which the handlers below ignore.
    auto row_of = [this](const tk::Event& e) {
        auto it = row_ids_.find(e.widget);
        return it == row_ids_.end() ? std::string() : it->second;
    };
    tk::bind(row_tag_, "<Button-1>", [this, row_of](const tk::Event& e) {
        if (auto id = row_of(e); !id.empty()) select_session(id);
    });
    // The "×" label carries this tag and not the plain row tag, so a click on it deletes without
    // also selecting the conversation. Break keeps the tags after it from seeing the click.
    tk::bind_flow(row_tag_ + "Delete", "<Button-1>", [this, row_of](const tk::Event& e) {
        if (auto id = row_of(e); !id.empty()) delete_session(id);
        return tk::Flow::Break;
    });
    tk::bind(row_tag_ + "Delete", "<Enter>", [](const tk::Event& e) {
        tk::try_call({e.widget, "configure", "-background", S(CARD4)});
    });
    tk::bind(row_tag_ + "Delete", "<Leave>", [this](const tk::Event& e) {
        tk::try_call({e.widget, "configure", "-background", session_list_->surface_color()});
    });
    render_sessions();
}

// Shows the picture, or the name as text when any step throws. The failure may come after a label
// was made, so the parent is emptied before the text goes in.
void App::build_brand(ctk::Widget& parent) {
    try {
        ctk::Pixmap mark = brand_mark(ctk::Pixmap::load((options_.app_dir / "assets" / "pavo-trademark.png").string()));
        auto image = ctk::CTkImage::create(mark, {}, BRAND_MARK_WIDTH, BRAND_MARK_HEIGHT);
        ctk::CTkLabel::create(
            parent, {{"text", ""}, {"image", image}, {"width", BRAND_MARK_WIDTH}, {"height", BRAND_MARK_HEIGHT}})
            ->pack({{"side", "left"}, {"padx", ctk::Pad{1, 0}}});
        brand_image_ = image; // kept alive while the label shows it
    } catch (const std::exception&) {
        // No picture (missing, unreadable, empty): the name instead, silently.
        for (const std::string& child : parent.winfo_children()) tk::try_call({"destroy", child});
        ctk::CTkLabel::create(parent, {{"text", "Pavo"}, {"font", F(13, "bold")}, {"text_color", S(TEXT)}})
            ->pack({{"side", "left"}, {"padx", 9}});
    }
}

void App::nav_button(const std::string& text, const std::string& icon, const std::string& shortcut,
                     const std::string& page, std::function<void()> cmd) {
    auto row = ctk::CTkFrame::create(*nav_parent_, {{"fg_color", "transparent"}, {"corner_radius", 8}, {"height", 40}});
    row->pack({{"fill", "x"}, {"pady", 1}});
    row->pack_propagate(false);
    auto icon_label =
        ctk::CTkLabel::create(*row, {{"text", icon}, {"width", 26}, {"font", F(14)}, {"text_color", S(MUTED)}});
    icon_label->pack({{"side", "left"}, {"padx", ctk::Pad{8, 0}}});
    auto text_label =
        ctk::CTkLabel::create(*row, {{"text", text}, {"anchor", "w"}, {"font", F(14)}, {"text_color", S(MUTED)}});
    text_label->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", 4}});
    std::vector<std::shared_ptr<ctk::Widget>> parts{row, icon_label, text_label};
    if (!shortcut.empty()) {
        auto key = ctk::CTkLabel::create(*row, {{"text", shortcut}, {"font", F(13)}, {"text_color", S(DIM)}});
        key->pack({{"side", "right"}, {"padx", 10}});
        parts.push_back(key);
    }
    // Tk delivers a click to the widget under the pointer and not to its parent, so the row and
    // each label in it need the binding for the whole row to act as one button.
    for (auto& w : parts) w->bind("<Button-1>", [cmd](const tk::Event&) { cmd(); });
    // The page name is what set_nav() compares with, so it has to match the name a page passes
    // there.
    nav_rows_.emplace_back(page, row);
}

// Highlights the rows registered under this page and resets the others; a name without a row
// leaves nothing highlighted. Children that are not themed widgets are skipped, and one that has
// no text colour to set is tolerated.
void App::set_nav(const std::string& page) {
    for (auto& [name, row] : nav_rows_) {
        bool active = name == page;
        row->configure({{"fg_color", active ? S(CARD3) : S("transparent")}});
        for (const std::string& child : row->winfo_children()) {
            auto w = ctk::Widget::find(child);
            if (!w) continue;
            try {
                w->configure({{"text_color", active ? S(TEXT2) : S(MUTED)}});
            } catch (const std::exception&) {}
        }
    }
}

void App::render_sessions() {
    // The canvases that the timer draws on are destroyed below. Cancelling also keeps a second
    // animation chain from starting beside the old one when this function starts it again at the
    // end.
    if (spinner_after_) {
        tk::after_cancel(spinner_after_);
        spinner_after_ = {};
    }
    // Plain rows are kept and refilled (creating and destroying hundreds of X
    // windows dominates a rebuild); spinners and the themed active row are made anew.
    std::vector<tk::Arg> doomed{tk::Arg("destroy")};
    for (const std::string& c : spinner_canvases_) doomed.emplace_back(c);
    if (active_row_ && active_row_->exists()) doomed.emplace_back(active_row_->path());
    active_row_.reset();
    spinner_canvases_.clear();
    // The vector already holds the command word, so a size of 1 means there is nothing to destroy.
    // The "pack forget" call below begins with two words and is therefore tested against 2. Each
    // is one Tk call for all its widgets.
    if (doomed.size() > 1) tk::call(doomed);
    std::vector<tk::Arg> unpack{tk::Arg("pack"), tk::Arg("forget")};
    for (const std::string& r : row_pool_) unpack.emplace_back(r);
    if (unpack.size() > 2) tk::call(unpack);
    size_t pool_used = 0;
    // Pooled rows are handed to other conversations on each rebuild, so an old path-to-id entry
    // would make a click act on the wrong one.
    row_ids_.clear();
    session_rows_ = 0;
    // Without a state file there is no list to show, and the pooled rows are destroyed as well.
    if (!state_file_) return trim_row_pool(0);

    // Holds copies of the few fields a row needs, so the lock can be released before any widget is
    // made.
    struct Row {
        std::string id;
        Value title;
        double updated;
    };
    std::vector<Row> rows;
    std::string active;
    {
        pavo_runtime::AppStateLock lock;
        active = text_of(app_state_.get("active_session_id"));
        Value sessions = app_state_.get("sessions");
        if (sessions.is_list())
            for (const Value& s : sessions.as_list())
                if (s.is_dict())
                    rows.push_back({pavo_base::truthy(s.get("id")) ? text_of(s.get("id")) : std::string(),
                                    s.get("title"), number_of(s.get("updated_at"))});
    }
    // Newest first. The sort is stable, so equal times keep the list's order: with times 30, 10
    // and 30, the first and third come before the second, in that order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.updated > b.updated; });
    std::string behind = session_list_->surface_color();
    std::string title_font = ctk::tk_font(ctk::Font{"Microsoft YaHei UI", 13});
    std::string button_font = ctk::tk_font(F(13));
    for (const Row& r : rows) {
        // The two sets are kept apart from the state: they are not saved, and a conversation can
        // be in both.
        bool is_active = r.id == active, deleting = deleting_ids_.contains(r.id), running = running_ids_.contains(r.id);
        std::string id = r.id;
        auto select = [this, id](const tk::Event&) { select_session(id); };
        std::string row_path, title_path;
        if (is_active) {
            // The one highlighted row gets the rounded themed frame and button.
            auto frame =
                ctk::CTkFrame::create(*session_list_, {{"fg_color", S(CARD3)}, {"corner_radius", 8}, {"height", 40}});
            frame->pack({{"fill", "x"}, {"pady", 2}});
            frame->pack_propagate(false);
            auto label = ctk::CTkLabel::create(*frame, {{"text", session_row_title(r.title)},
                                                        {"anchor", "w"},
                                                        {"font", ctk::Font{"Microsoft YaHei UI", 13}},
                                                        {"text_color", S(TEXT2)}});
            label->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{12, 4}}});
            auto del = ctk::CTkButton::create(*frame, {{"text", deleting ? "…" : "×"},
                                                       {"width", 24},
                                                       {"height", 24},
                                                       {"corner_radius", 7},
                                                       {"fg_color", "transparent"},
                                                       {"hover_color", S(CARD4)},
                                                       {"text_color", S(DIM)},
                                                       {"font", F(13)},
                                                       {"state", deleting ? "disabled" : "normal"},
                                                       {"command", ctk::Command([this, id] { delete_session(id); })}});
            del->pack({{"side", "right"}, {"padx", ctk::Pad{0, 4}}});
            frame->bind("<Button-1>", select);
            label->bind("<Button-1>", select);
            row_path = frame->path();
            active_row_ = frame;
        } else {
            // The other rows are plain Tk windows on the list's colour: a long
            // list is rebuilt often (every selection, start and end of a turn)
            // and themed widgets cost a canvas and images each.
            if (pool_used == row_pool_.size()) {
                // The serial number only goes up, so a new row never takes the path of one that
                // trim_row_pool() destroyed.
                row_path = fmt::format("{}.row{}", session_list_->inner_path(), ++row_serial_);
                tk::call({"frame", row_path, "-background", behind, "-height", 40, "-borderwidth", 0,
                          "-highlightthickness", 0});
                // Keeps the row 40 high; otherwise the frame would shrink to the height of its
                // labels.
                tk::call({"pack", "propagate", row_path, 0});
                tk::call({"label", row_path + ".title", "-anchor", "w", "-font", title_font, "-foreground", S(TEXT2),
                          "-background", behind, "-borderwidth", 0});
                tk::call({"label", row_path + ".delete", "-width", 2, "-font", button_font, "-foreground", S(DIM),
                          "-background", behind, "-borderwidth", 0});
                // Packed before the title so that a long title is cut short instead of pushing the
                // "×" out of the row.
                tk::call({"pack", row_path + ".delete", "-side", "right", "-padx", std::vector<std::string>{"0", "4"}});
                tk::call({"pack", row_path + ".title", "-side", "left", "-fill", "x", "-expand", 1, "-padx",
                          std::vector<std::string>{"12", "4"}});
                row_pool_.push_back(row_path);
            }
            // Takes the next pooled row, which may be the one just made. pool_used is both the
            // cursor and, after the loop, the number of rows to keep.
            row_path = row_pool_[pool_used++];
            // All pooled rows were unpacked above, so packing them again one by one makes the
            // order on screen follow the sort, with the themed active row in its place among them.
            tk::call({"pack", row_path, "-in", session_list_->inner_path(), "-fill", "x", "-pady", 2});
            title_path = row_path + ".title";
            std::string del = row_path + ".delete";
            tk::call({title_path, "configure", "-text", session_row_title(r.title)});
            // The background is set again because a reused label may still have the hover colour,
            // for example when the list was rebuilt under the pointer.
            tk::call({del, "configure", "-text", deleting ? "…" : "×", "-background", behind});
            // One shared binding per list (see build_sidebar) finds the row's
            // conversation by window path: far cheaper than commands per row.
            row_ids_[row_path] = id;
            row_ids_[title_path] = id;
            // Slot 0 is filled with each widget's own path below. The class and window tags that
            // Tk gives by default are left out, so a click here runs only the row's shared binding
            // and those on "all".
            std::vector<std::string> row_tags{"", row_tag_, "all"};
            for (const std::string& w : {row_path, title_path}) {
                row_tags[0] = w;
                tk::call({"bindtags", w, row_tags});
            }
            row_ids_[del] = id;
            // While a deletion is under way the label loses its tag, so it neither reacts to the
            // pointer nor starts a second deletion.
            tk::call({"bindtags", del,
                      deleting ? std::vector<std::string>{del, "all"}
                               : std::vector<std::string>{del, row_tag_ + "Delete", "all"}});
        }
        // The canvas is a child of the row and is destroyed at the start of the next rebuild,
        // which frees its fixed name for reuse. It needs its own click binding because it covers
        // part of the row.
        if (running) {
            std::string canvas = row_path + ".spinner";
            tk::call({"canvas", canvas, "-width", 18, "-height", 18, "-background", S(spinner_background(is_active)),
                      "-borderwidth", 0, "-highlightthickness", 0});
            tk::call({"pack", canvas, "-side", "right", "-padx", std::vector<std::string>{"0", "5"}});
            tk::bind(canvas, "<Button-1>", select);
            spinner_canvases_.push_back(canvas);
        }
        ++session_rows_;
    }
    // After deletions or a switch to a shorter list, the pool holds more rows than were used; the
    // surplus goes here.
    trim_row_pool(pool_used);
    if (!spinner_canvases_.empty()) animate_spinners();
}

// Reads the titles back from the packed widgets rather than from the state, so it tells what is on
// screen and in which order. The active row is marked with a leading "*", as in "*Report" for a
// row titled "Report".
std::vector<std::string> App::shown_session_titles() const {
    std::vector<std::string> titles;
    if (!session_list_) return titles;
    for (const std::string& row : tk::call({"pack", "slaves", session_list_->inner_path()}).str_list()) {
        if (active_row_ && row == active_row_->path()) {
            for (const std::string& child : active_row_->winfo_children())
                if (auto w = ctk::Widget::find(child); w && std::string_view(w->kind()) == "label")
                    titles.push_back("*" + ctk::opt_text("text", w->cget("text")));
        } else {
            titles.push_back(tk::call({row + ".title", "cget", "-text"}).str());
        }
    }
    return titles;
}

// Destroys rows from index keep to the end: with 10 rows and keep 7, those at 7, 8 and 9 go.
// Destroying a row's frame takes its labels with it. The early return means that the command
// always has at least one path.
void App::trim_row_pool(size_t keep) {
    if (row_pool_.size() <= keep) return;
    std::vector<tk::Arg> doomed{tk::Arg("destroy")};
    for (size_t i = keep; i < row_pool_.size(); ++i) doomed.emplace_back(row_pool_[i]);
    tk::call(doomed);
    row_pool_.resize(keep);
}

// Called by render_sessions() and then by its own timer. The stored timer id is cleared first
// because that timer has fired and must not be cancelled later.
void App::animate_spinners() {
    spinner_after_ = {};
    // Twelve phases of 30 degrees make a full circle, so at 80 ms a step one turn takes about 960
    // ms. After phase 11 comes 0.
    spinner_phase_ = (spinner_phase_ + 1) % 12;
    for (const std::string& c : spinner_canvases_) {
        // A canvas may be gone by the time the timer fires. A failed query gives an empty value,
        // which counts as not existing, and the canvas is skipped.
        if (!tk::try_call({"winfo", "exists", c}).value_or(tk::Value()).to_bool()) continue;
        tk::try_call({c, "delete", "all"});
        tk::try_call({c, "create", "arc", 3, 3, 15, 15, "-start", spinner_phase_ * 30, "-extent", 270, "-style", "arc",
                      "-outline", S(ORANGE), "-width", 2});
    }
    spinner_after_ = tk::after(80, [this, alive = alive_] {
        if (*alive) animate_spinners();
    });
}

// May be called from a turn's thread. The set is changed inside the closure and not here, so
// running_ids_ is touched on the UI thread only and needs no lock.
void App::set_conversation_running(const std::string& id, bool running) {
    auto apply = [this, id, running] {
        if (running) running_ids_.insert(id);
        else running_ids_.erase(id);
        if (session_list_) render_sessions();
    };
    if (ui::on_ui_thread()) apply();
    else ui::post(apply);
}

// ---- sessions ----

void App::new_task() {
    Dict s = new_session();
    {
        pavo_runtime::AppStateLock lock;
        // A missing "sessions" entry, or one of another type, is replaced by an empty list so that
        // the insert below has something to work on.
        Value* sessions = app_state_.find("sessions");
        if (!sessions || !sessions->is_list()) app_state_.set("sessions", List());
        app_state_.at("sessions").as_list().insert(0, s);
        app_state_.set("active_session_id", s.at("id"));
    }
    // Called after the scope has released the lock, since save_state() takes it itself.
    save_state();
    render_sessions();
    slots.show_chat();
}

// The id is stored without a check. If no conversation has it, session() falls back to the first
// one in the list.
void App::select_session(const std::string& id) {
    {
        pavo_runtime::AppStateLock lock;
        app_state_.set("active_session_id", id);
    }
    save_state();
    render_sessions();
    slots.show_chat();
}

void App::delete_session(const std::string& raw_id) {
    // The id is trimmed before use, so the comparison, the deleting set and the cloud request all
    // work with the same text.
    std::string id(pavo_base::strip(raw_id));
    std::string title;
    {
        pavo_runtime::AppStateLock lock;
        Value sessions = app_state_.get("sessions");
        if (!sessions.is_list()) return;
        const Value* found = nullptr;
        for (const Value& s : sessions.as_list())
            if (s.is_dict() && text_of(s.get("id")) == id) {
                found = &s;
                break;
            }
        if (!found) return;
        // An empty title is the signal for "this is the last conversation". An untitled one
        // therefore gets the default title here, so that it is not mistaken for the last.
        if (sessions.as_list().size() < 2) {
            title.clear();
        } else {
            title = pavo_base::truthy(found->get("title")) ? text_of(found->get("title")) : std::string(kNewTaskTitle);
        }
    }
    // The dialogs are opened after the lock is released; held across a question, it would stall
    // running turns until the user answers.
    if (title.empty()) {
        tk::dialogs().message_box("Pavo", "至少保留一个会话。", tk::MessageIcon::Info, tk::MessageButtons::Ok,
                                  root_->path());
        return;
    }
    std::string answer =
        tk::dialogs().message_box("删除会话", "确定删除“" + title + "”吗？\n\n该会话对应的云端记忆也会一并删除。",
                                  tk::MessageIcon::Question, tk::MessageButtons::YesNo, root_->path());
    // The set is looked at after the answer, so a deletion that began while the question was open
    // is noticed and not started twice.
    if (answer != "yes" || deleting_ids_.contains(id)) return;
    Value auth = Value(billing_client::load_auth());
    // Without an access token the cloud cannot be asked, so only the local record is removed.
    if (pavo_base::strip(auth.is_dict() ? text_of(auth.get("access_token")) : std::string()).empty()) {
        remove_session_local(id);
        return;
    }
    // Marked and redrawn before the thread starts, so the row shows "…" and its button is inactive
    // for as long as the request runs.
    deleting_ids_.insert(id);
    render_sessions();
    // The account's cloud memory of the conversation goes first; the local
    // record is removed only once that succeeded, so nothing is left behind
    // on the server for a conversation the user no longer sees.
    // Detached: closing the window must not wait for a slow service (the
    // request may take up to 45 s); a result arriving after the window is gone
    // is dropped.
    std::thread([this, id, alive = alive_] {
        // An empty string means success from here on, which is why an exception with an empty
        // message is turned into "error".
        std::string error;
        try {
            billing_client::delete_conversation_memories(id);
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "error";
        }
        // The thread itself touches no member; this is only passed along. The closure runs on the
        // UI thread, the thread that also destroys the window, so the alive test cannot become
        // stale halfway.
        ui::post([this, id, error, alive] {
            if (*alive) finish_session_delete(id, error);
        });
    }).detach();
}

// Returns false and changes nothing when the id is unknown or the conversation is the only one
// left. It checks this itself because the list may have changed while the cloud request was
// running.
bool App::remove_session_local(const std::string& raw_id) {
    std::string id(pavo_base::strip(raw_id));
    {
        pavo_runtime::AppStateLock lock;
        Value sessions = app_state_.get("sessions");
        if (!sessions.is_list()) return false;
        List remaining;
        for (const Value& s : sessions.as_list())
            if (!(s.is_dict() && text_of(s.get("id")) == id)) remaining.push_back(s);
        // An unchanged count means that nothing matched: 3 before and 3 after gives false. One
        // conversation that matches leaves 0, which is refused too.
        if (remaining.size() == sessions.as_list().size() || remaining.empty()) return false;
        app_state_.set("sessions", remaining);
        // The agents' own session records are filed under the same conversation id and would
        // otherwise stay behind in the saved state.
        if (Value* agent_sessions = app_state_.find("agent_sessions"); agent_sessions && agent_sessions->is_dict())
            agent_sessions->as_dict().erase(id);
        // Only when the active conversation was the one removed does another take over, namely the
        // most recently updated of those left.
        if (text_of(app_state_.get("active_session_id")) == id) {
            std::stable_sort(remaining.begin(), remaining.end(), [](const Value& a, const Value& b) {
                return number_of(a.get("updated_at")) > number_of(b.get("updated_at"));
            });
            app_state_.set("active_session_id", remaining[0].get("id"));
        }
    }
    save_state();
    render_sessions();
    // The chat is redrawn only when it is the page in view, so a deletion that finishes late does
    // not pull the user away from another page.
    if (page_ == "chat") slots.show_chat();
    return true;
}

void App::finish_session_delete(const std::string& id, const std::string& error) {
    // Unmarked on success and on failure alike; after a failure the row gets its "×" back and the
    // user can try again.
    deleting_ids_.erase(id);
    if (!error.empty()) {
        render_sessions();
        tk::dialogs().message_box("删除失败", "云端记忆没有删除成功，因此本地会话已保留。\n\n" + error,
                                  tk::MessageIcon::Error, tk::MessageButtons::Ok, root_->path());
        return;
    }
    remove_session_local(id);
}

void App::pick_workspace() {
    std::string current;
    {
        pavo_runtime::AppStateLock lock;
        current = text_of(app_state_.get("workspace_path"));
    }
    tk::FileDialogOptions o;
    o.title = "选择工作区";
    o.initial_dir = current;
    auto folder = tk::dialogs().choose_folder(o);
    // A cancelled dialog leaves the state and the button as they were.
    if (!folder || folder->empty()) return;
    fs::path chosen(*folder);
    // A path that ends in a slash has an empty last part, so the parent is asked: "/home/work/"
    // gives "work". For "/" both are empty and the next line supplies a name.
    std::string name =
        chosen.filename().empty() ? chosen.parent_path().filename().string() : chosen.filename().string();
    if (name.empty()) name = "Workspace"; // a root folder has no name of its own
    {
        pavo_runtime::AppStateLock lock;
        app_state_.set("workspace_path", *folder);
        app_state_.set("workspace_name", name);
    }
    save_state();
    if (workspace_btn_ && workspace_btn_->exists()) workspace_btn_->configure({{"text", "▱  " + name}});
}

// ---- chat page ----

void App::clear_content() {
    // The widgets are destroyed through Tk and then the pointers to them are dropped. Other
    // methods test these pointers to learn whether the page is there, so a new page member that is
    // kept as a pointer has to be reset here too.
    for (const std::string& child : content_->winfo_children()) tk::try_call({"destroy", child});
    messages_frame_.reset();
    results_frame_.reset();
    composer_input_.reset();
    send_btn_.reset();
    model_menu_.reset();
    agent_menu_.reset();
    skill_search_.reset();
}

void App::show_chat() {
    // Builds the whole page anew on each call; nothing of the former page is reused.
    // clear_content() must come before the new widgets, since it empties content_ and resets the
    // members that are filled below.
    page_ = "chat";
    set_nav("chat");
    clear_content();
    content_->grid_columnconfigure(0, {{"weight", 1}});
    content_->grid_rowconfigure(0, {{"weight", 1}});
    content_->grid_rowconfigure(1, {{"weight", 0}});
    messages_frame_ = ctk::CTkScrollableFrame::create(*content_, {{"fg_color", "transparent"},
                                                                  {"corner_radius", 0},
                                                                  {"scrollbar_button_color", S(BORDER)},
                                                                  {"scrollbar_button_hover_color", S(CARD3)}});
    messages_frame_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    build_composer();
    // A renderer placed in the slot replaces the built-in one entirely.
    if (slots.render_messages) slots.render_messages();
    else render_messages();
}

void App::render_messages() {
    if (!messages_frame_ || !messages_frame_->exists()) return;
    for (const std::string& child : messages_frame_->winfo_children()) tk::try_call({"destroy", child});
    std::vector<Dict> messages;
    {
        // session() is called before the lock below because it takes the lock itself, and it may
        // add a conversation if there is none.
        Dict s = session();
        pavo_runtime::AppStateLock lock;
        Value list = s.get("messages");
        if (list.is_list())
            for (const Value& m : list.as_list())
                if (m.is_dict()) messages.push_back(m.as_dict());
    }
    if (messages.empty()) {
        ctk::CTkLabel::create(*messages_frame_,
                              {{"text", "开始一个新任务"}, {"font", F(24, "bold")}, {"text_color", S(TEXT)}})
            ->pack({{"pady", ctk::Pad{120, 14}}});
        auto prompts = ctk::CTkFrame::create(*messages_frame_, {{"fg_color", "transparent"}});
        prompts->pack();
        for (std::string_view p : PROMPTS) {
            std::string text(p);
            ctk::CTkButton::create(*prompts, {{"text", text},
                                              {"height", 34},
                                              {"corner_radius", 17},
                                              {"fg_color", S(CARD2)},
                                              {"hover_color", S(CARD3)},
                                              {"text_color", S(TEXT2)},
                                              {"font", F(13)},
                                              {"command", ctk::Command([this, text] {
                                                   // A prompt button only replaces the composer's text;
                                                   // sending is left to the user. The pointer test
                                                   // covers a page on which the composer is gone. "1.0"
                                                   // is Tk's index for the first character of the first
                                                   // line.
                                                   if (!composer_input_) return;
                                                   composer_input_->delete_text("1.0", "end");
                                                   composer_input_->insert("1.0", text);
                                               })}})
                ->pack({{"side", "left"}, {"padx", 6}});
        }
        return;
    }
    for (const Dict& m : messages) bubble(m);
    _pavo_schedule_scroll_bottom();
}

void App::_pavo_append_message_widget(const Dict& message) {
    // Adds one message below the others without rebuilding the page. It does nothing when the chat
    // is not shown, because show_chat() draws the messages from the state anyway.
    if (messages_frame_ && messages_frame_->exists()) bubble(message);
}

void App::bubble(const Dict& message) {
    bool user;
    std::string content;
    {
        // A running reply is written by its turn's threads meanwhile.
        pavo_runtime::AppStateLock lock;
        // Both fields are copied under the lock, and the widgets are made from the copies after it
        // is released. A role other than "user" is shown on the left.
        user = text_of(message.get("role")) == "user";
        content = text_of(message.get("content"));
    }
    auto row = ctk::CTkFrame::create(*messages_frame_, {{"fg_color", "transparent"}});
    row->pack({{"fill", "x"}, {"pady", 6}, {"padx", 8}});
    auto box = ctk::CTkFrame::create(*row, {{"fg_color", user ? S(CARD3) : S(CARD)}, {"corner_radius", 14}});
    box->pack({{"side", user ? "right" : "left"}, {"padx", 6}});
    ctk::CTkLabel::create(*box, {{"text", content},
                                 {"font", F(14)},
                                 {"text_color", S(TEXT)},
                                 {"wraplength", 640},
                                 {"justify", "left"},
                                 {"anchor", "w"}})
        ->pack({{"padx", 14}, {"pady", 10}});
}

void App::_pavo_schedule_scroll_bottom() {
    if (!messages_frame_) return;
    // The closure shares ownership of the frame, so the object is there when it runs even if the
    // page was cleared meanwhile; exists() then tells whether its Tk widget is still there.
    auto frame = messages_frame_;
    // Waits for idle time because new bubbles have no size until Tk has laid them out, and
    // scrolling before that would stop short of the real end.
    tk::after_idle([frame] {
        if (frame->exists()) frame->yview_moveto(1.0);
    });
}

void App::build_composer() {
    auto holder = ctk::CTkFrame::create(*content_, {{"fg_color", "transparent"}});
    holder->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{10, 0}}});
    holder->grid_columnconfigure(0, {{"weight", 1}});
    // Chips of the conversation's attachments go above the input card.
    auto attachment_host = ctk::CTkFrame::create(*holder, {{"fg_color", "transparent"}});
    attachment_host->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{0, 4}}});
    auto card = ctk::CTkFrame::create(
        *holder, {{"fg_color", S(CARD2)}, {"corner_radius", 16}, {"border_width", 1}, {"border_color", S(BORDER)}});
    card->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}});
    // Column 2 holds only the empty label made below and takes all the slack, which pushes the two
    // menus and the send button to the right edge.
    card->grid_columnconfigure(2, {{"weight", 1}});
    composer_input_ = ctk::CTkTextbox::create(*card, {{"height", 72},
                                                      {"fg_color", S(CARD2)},
                                                      {"text_color", S(TEXT)},
                                                      {"border_width", 0},
                                                      {"corner_radius", 0},
                                                      {"font", F(12)},
                                                      {"wrap", "word"}});
    composer_input_->grid(
        {{"row", 0}, {"column", 0}, {"columnspan", 8}, {"sticky", "ew"}, {"padx", 14}, {"pady", ctk::Pad{12, 4}}});
    ctk::CTkButton::create(*card, {{"text", "＋"},
                                   {"width", 32},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", "transparent"},
                                   {"hover_color", S(CARD3)},
                                   {"text_color", S(TEXT2)},
                                   {"command", ctk::Command([this] { add_file(); })}})
        ->grid({{"row", 1}, {"column", 0}, {"padx", ctk::Pad{12, 4}}, {"pady", ctk::Pad{0, 12}}, {"sticky", "w"}});
    ctk::CTkButton::create(*card, {{"text", "🛡  请求批准⌄"},
                                   {"width", 118},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", "transparent"},
                                   {"hover_color", S(CARD3)},
                                   {"text_color", S(ORANGE)},
                                   {"command", ctk::Command([this] { toast("权限设置将在菜单中打开"); })}})
        ->grid({{"row", 1}, {"column", 1}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "w"}});
    ctk::CTkLabel::create(*card, {{"text", ""}, {"width", 1}})->grid({{"row", 1}, {"column", 2}, {"sticky", "ew"}});
    std::string model, agent;
    {
        pavo_runtime::AppStateLock lock;
        // A state without a choice shows the defaults a new state would have.
        model = text_of(app_state_.get("active_model", std::string(pavo_model_catalog::DEFAULT_MODEL)));
        agent = text_of(app_state_.get("active_agent", "Codex"));
    }
    std::vector<std::string> models(pavo_model_catalog::MODEL_OPTIONS.begin(), pavo_model_catalog::MODEL_OPTIONS.end());
    std::vector<std::string> agents;
    for (const auto& [id, display] : pavo_runtime::AGENT_DISPLAY) agents.emplace_back(display);
    auto menu_options = [&](std::vector<std::string> values, int width, ctk::ValueCommand command) {
        return ctk::Options{
            {"values", std::move(values)},   {"width", width},           {"height", 30},
            {"fg_color", S(CARD3)},          {"button_color", S(CARD3)}, {"button_hover_color", S(CARD4)},
            {"dropdown_fg_color", S(CARD2)}, {"text_color", S(TEXT2)},   {"command", std::move(command)}};
    };
    model_menu_ = ctk::CTkOptionMenu::create(
        *card, menu_options(models, 150, ctk::ValueCommand([this](const std::string& v) { model_changed(v); })));
    model_menu_->set(model);
    model_menu_->grid({{"row", 1}, {"column", 3}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    agent_menu_ = ctk::CTkOptionMenu::create(
        *card, menu_options(agents, 120, ctk::ValueCommand([this](const std::string& v) { agent_changed(v); })));
    agent_menu_->set(agent);
    agent_menu_->grid({{"row", 1}, {"column", 4}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    send_btn_ = ctk::CTkButton::create(*card, {{"text", "↑"},
                                               {"width", 34},
                                               {"height", 32},
                                               {"corner_radius", 10},
                                               {"fg_color", "#B0B2B8"},
                                               {"hover_color", "#C4C6CC"},
                                               {"text_color", "#242424"},
                                               {"command", ctk::Command([this] {
                                                    // While the shown conversation runs, the button stops it.
                                                    if (send_running_) stop_current_task();
                                                    else send();
                                                })}});
    send_btn_->grid({{"row", 1}, {"column", 5}, {"padx", ctk::Pad{4, 12}}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    // The send button is new on each rebuild, so its state is asked from the manager. Otherwise,
    // returning to a conversation in mid-turn would show "↑" instead of the stop sign.
    bool running = false;
    if (agent_runtime_) {
        std::string id;
        {
            pavo_runtime::AppStateLock lock;
            id = text_of(app_state_.get("active_session_id"));
        }
        running = agent_runtime_->is_conversation_running(id);
    }
    send_running_ = false;
    _pavo_set_send_running(running);
    // A switch of agent may be under way while the page is rebuilt; the new controls then have to
    // be put into the switching state as well.
    if (agent_switching.load()) set_switch_controls(true);
    tk::bind_flow(composer_input_->textbox_path(), "<Return>", [this](const tk::Event& e) {
        // Bit 1 of the event state is Shift. Continue lets the text widget insert its line break;
        // for a plain Return, Break below prevents that, so no stray line is left in the composer.
        if (e.state & 1) return tk::Flow::Continue; // Shift+Return: a new line
        send();
        return tk::Flow::Break;
    });
    // Bound again here because build() binds only the text box that exists at start-up, and each
    // show_chat() makes a new one.
    tk::bind_flow(composer_input_->textbox_path(), "<Control-n>", [this](const tk::Event&) {
        new_task();
        return tk::Flow::Break;
    });
}

void App::send() {
    submit_from_composer();
}

void App::_pavo_set_send_running(bool running) {
    // The flag is kept even when there is no button to update, because the button's command reads
    // it on each click to choose between stopping and sending.
    send_running_ = running;
    if (send_btn_ && send_btn_->exists()) send_btn_->configure({{"text", running ? "■" : "↑"}, {"state", "normal"}});
}

} // namespace pavo_app
