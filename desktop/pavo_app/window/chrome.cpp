#include "pavo_app/window/chrome.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/dialogs.h"
#include "tk/timers.h"
#include "pavo_base/errors.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::window {
using look::S;

namespace {
constexpr int TOPBAR_HEIGHT = 34;
} // namespace

WindowChrome::WindowChrome(Actions actions) : actions_(std::move(actions)) {}

WindowChrome::~WindowChrome() {
    *alive_ = false;
}

void WindowChrome::create() {
    root_ = ctk::CTk::create();
}

void WindowChrome::conceal() {
    // Invisible until the reveal step: mapped (so the layout can be measured)
    // but transparent and off-screen.
    try {
        root_->attributes("-alpha", 0.0);
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    platform_window::conceal_window(root_->path());
}

void WindowChrome::place() {
    root_->title("Pavo");
    int sw = root_->winfo_screenwidth(), sh = root_->winfo_screenheight();
    Placement place = initial_placement(platform_window::work_area(), sw, sh);
    restore_geometry_ = geometry_text(place);
    // A concealed window keeps its place off the screen (plain X11 ignores the
    // transparency): only its size is set now; the reveal centres it.
    if (platform_window::window_concealed(root_->path()))
        root_->geometry(fmt::format("{}x{}", place.width, place.height));
    else root_->geometry(restore_geometry_);
    root_->minsize(std::min(1180, place.width), std::min(720, place.height));
    root_->configure({{"fg_color", S(palette::SIDEBAR)}});
    platform_window::set_frameless(root_->path(), true);
    // The web view's surface lies inside the window: keys typed with the
    // pointer over it still reach the composer.
    platform_window::keep_keyboard_off_embedded_windows(root_->path());
    platform_window::take_keyboard_on_click();
}

void WindowChrome::build() {
    build_panels();
    build_bar();
}

void WindowChrome::build_panels() {
    // The sidebar's column keeps its width; the main panel takes the rest.
    tk::call({"grid", "columnconfigure", root_->path(), 0, "-minsize", 255, "-weight", 0});
    tk::call({"grid", "columnconfigure", root_->path(), 1, "-weight", 1});
    tk::call({"grid", "rowconfigure", root_->path(), 0, "-weight", 1});
    sidebar_ = ctk::CTkFrame::create(*root_, {{"width", 255}, {"corner_radius", 0}, {"fg_color", S(palette::SIDEBAR)}});
    sidebar_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    sidebar_->pack_propagate(false);
    sidebar_->grid_propagate(false);
    main_ = ctk::CTkFrame::create(*root_, {{"corner_radius", 24},
                                           {"fg_color", S(palette::PANEL)},
                                           {"border_width", 1},
                                           {"border_color", S(palette::BORDER_SOFT)}});
    main_->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}});
    main_->grid_columnconfigure(0, {{"weight", 1}});
    main_->grid_rowconfigure(1, {{"weight", 1}});
    content_ = ctk::CTkFrame::create(*main_, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    content_->grid({{"row", 1}, {"column", 0}, {"sticky", "nsew"}});
    content_->grid_columnconfigure(0, {{"weight", 1}});
    content_->grid_rowconfigure(0, {{"weight", 1}});
}

void WindowChrome::build_bar() {
    topbar_ = ctk::CTkFrame::create(
        *main_, {{"height", TOPBAR_HEIGHT}, {"corner_radius", 22}, {"fg_color", S(palette::PANEL)}});
    topbar_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    // The bar keeps its height whatever it holds.
    topbar_->grid_propagate(false);
    topbar_->grid_columnconfigure(0, {{"weight", 1}});
    auto dots = ctk::CTkFrame::create(*topbar_, {{"fg_color", "transparent"}});
    dots->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", 18}, {"pady", 8}});
    dots_frame_ = dots;
    struct DotSpec {
        std::string_view colour;
        std::function<void()> cmd;
    };
    for (auto& [colour, cmd] : std::vector<DotSpec>{{palette::RED, [this] { actions_.close(); }},
                                                    {palette::GREEN, [this] { toggle_maximize(); }},
                                                    {palette::YELLOW, [this] { actions_.minimize(); }}}) {
        auto b = ctk::CTkButton::create(*dots, {{"text", ""},
                                                {"width", 13},
                                                {"height", 13},
                                                {"corner_radius", 7},
                                                {"fg_color", S(colour)},
                                                {"hover_color", S(colour)},
                                                {"command", ctk::Command(cmd)}});
        b->pack({{"side", "right"}, {"padx", 4}});
        dots_[S(colour)] = b;
    }
    // Only the bar's own surface drags and toggles, never a dot.
    topbar_->bind("<ButtonPress-1>", [this](const tk::Event& e) { start_move(e); });
    topbar_->bind("<B1-Motion>", [this](const tk::Event& e) { do_move(e); });
    topbar_->bind("<Double-Button-1>", [this](const tk::Event&) { toggle_maximize(); });
    // The notice follows the bar's width: a path or a name in it stays whole
    // on screen however narrow the window gets.
    topbar_->bind(
        "<Configure>", [this](const tk::Event& e) { wrap_notice(e.width); }, true);

    if (!notice_text_.empty()) set_notice(notice_text_, notice_click_);
}

void WindowChrome::set_notice(const std::string& text, std::function<void()> on_click) {
    notice_text_ = text;
    notice_click_ = std::move(on_click);
    if (!topbar_) return; // shown when the bar is built
    if (text.empty()) {
        if (notice_) notice_->grid_forget();
        fit_bar_to_notice();
        return;
    }
    if (!notice_) {
        notice_ = ctk::CTkLabel::create(*topbar_, {{"text", ""},
                                                   {"font", palette::font(12)},
                                                   {"text_color", S(palette::ORANGE)},
                                                   {"anchor", "w"},
                                                   {"justify", "left"}});
        notice_->bind("<Button-1>", [this](const tk::Event&) {
            if (notice_click_) notice_click_();
        });
    }
    notice_->configure({{"text", text}});
    // Kept clear of the bar's rounded corner.
    notice_->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", ctk::Pad{24, 0}}, {"pady", 4}});
    wrap_notice();
}

void WindowChrome::wrap_notice(int bar_width) {
    if (!notice_ || !dots_frame_ || closing_) return;
    try {
        const int bar = bar_width > 0 ? bar_width : topbar_->winfo_width();
        // The dots keep their place and their margins; the notice, past its
        // own margin from the corner, has the rest.
        const int room = bar - dots_frame_->winfo_reqwidth() - ctk::scaled(18 + 18 + 24);
        if (bar <= 1 || room <= 0) return;
        const double scale = ctk::widget_scaling() > 0 ? ctk::widget_scaling() : 1.0;
        const int wrap = std::max(1, static_cast<int>(room / scale));
        if (ctk::opt_int("wraplength", notice_->cget("wraplength")) != wrap) notice_->configure({{"wraplength", wrap}});
        fit_bar_to_notice();
    } catch (const tk::Error&) {
        // The bar went meanwhile (the window is closing): nothing is left to wrap.
    }
}

void WindowChrome::fit_bar_to_notice() {
    if (!topbar_ || closing_) return;
    try {
        // The bar is 34 high; a notice that wraps to more lines than fit
        // there makes it taller, so that no line of it (nor a dot) is cut.
        const double scale = ctk::widget_scaling() > 0 ? ctk::widget_scaling() : 1.0;
        int height = TOPBAR_HEIGHT;
        if (notice_ && !notice_text_.empty()) {
            const auto text_px = tk::call({"winfo", "reqheight", notice_->text_path()}).to_int();
            const int text = static_cast<int>(std::ceil(static_cast<double>(text_px) / scale));
            height = std::max(height, std::max(28, text) + 2 * 4);
        }
        if (ctk::opt_int("height", topbar_->cget("height")) != height) topbar_->configure({{"height", height}});
    } catch (const tk::Error&) {
        // The bar went meanwhile (the window is closing): nothing is left to fit.
    }
}

std::shared_ptr<ctk::CTkButton> WindowChrome::dot(std::string_view colour) const {
    auto it = dots_.find(colour);
    return it == dots_.end() ? nullptr : it->second;
}

// The pointer keeps its offset from the window's top-left corner for the
// whole drag: the offset is taken against the window's place on the screen,
// not against the widget that was pressed.
void WindowChrome::start_move(const tk::Event& e) {
    try {
        const int x = e.x_root - root_->winfo_x(), y = e.y_root - root_->winfo_y();
        drag_x_ = x;
        drag_y_ = y;
    } catch (const std::exception& caught) {
        // The window is going away: the pressed widget's offset will do.
        pavo_base::drop_error(caught, "the pressed widget's offset stands in");
        drag_x_ = e.x;
        drag_y_ = e.y;
    }
}

// Every motion places the window itself, so the grabbed point stays under
// the pointer; a window manager asked to take a drag over starts from where
// it last saw the window, which lags behind the first move.
void WindowChrome::do_move(const tk::Event& e) {
    if (maximized_) return;
    try {
        // "+-120+40" is a left edge left of the screen origin for Tk.
        root_->geometry(fmt::format("+{}+{}", e.x_root - drag_x_, e.y_root - drag_y_));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a motion the window cannot follow is simply not followed");
    }
}

void WindowChrome::toggle_maximize() {
    if (maximized_) {
        root_->geometry(restore_geometry_);
        maximized_ = false;
        return;
    }
    restore_geometry_ = root_->geometry();
    platform_window::Rect w = platform_window::work_area();
    if (w.width <= 0 || w.height <= 0) w = {0, 0, root_->winfo_screenwidth(), root_->winfo_screenheight()};
    root_->geometry(fmt::format("{}x{}+{}+{}", w.width, w.height, w.left, w.top));
    maximized_ = true;
}

void WindowChrome::hide() {
    closing_ = true;
    try {
        root_->attributes("-alpha", 0.0);
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    try {
        root_->withdraw();
        tk::update_idletasks();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

std::optional<std::string> WindowChrome::layout_signature() {
    try {
        std::string sig = fmt::format("{}/{}/{}", root_->winfo_width(), sidebar_->winfo_width(), main_->winfo_width());
        if (page_signature_) {
            auto page = page_signature_();
            if (!page) return std::nullopt;
            sig += *page;
        }
        return sig;
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(),
                              "a layout that cannot be measured has no signature and never counts as stable");
        return std::nullopt;
    }
}

void WindowChrome::reveal_when_layout_stable(std::function<std::optional<std::string>()> page_signature,
                                             std::function<bool()> chat_layout_pending) {
    page_signature_ = std::move(page_signature);
    chat_layout_pending_ = std::move(chat_layout_pending);
    // A call while a re-check waits changes nothing: that re-check goes on.
    if (reveal_.revealed || closing_ || recheck_pending_) return;
    try {
        tk::update_idletasks();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    const std::optional<std::string> signature = layout_signature();
    // Read after the signature: measuring brings the layout up to date, and
    // a refresh still scheduled then would move it again.
    const bool layout_pending = chat_layout_pending_ && chat_layout_pending_();
    if (reveal_check(reveal_, signature, layout_pending) == RevealDecision::CheckAgain) {
        recheck_pending_ = true;
        tk::after(24, [this, alive = alive_] {
            if (!*alive) return;
            recheck_pending_ = false;
            reveal_when_layout_stable(page_signature_, chat_layout_pending_);
        });
        return;
    }
    // Centred while still hidden, then shown there drawn: the first frame on
    // the screen is the laid-out window at its place with everything in it.
    const bool first = !centered_;
    platform_window::show_drawn(
        root_->path(),
        [this, first] {
            if (first) platform_window::center_native_window(root_->path());
            platform_window::reveal_window(root_->path());
            try {
                root_->attributes("-alpha", 1.0);
            } catch (const tk::Error&) {
                // The widget went meanwhile (closed or redrawn): nothing is left to change.
            }
        },
        // What the user types from the first frame on goes to the window (to the composer).
        [this] { platform_window::take_keyboard(root_->path()); });
    if (first) {
        centered_ = true;
        try {
            restore_geometry_ = root_->geometry();
        } catch (const tk::Error&) {
            // Not mapped or gone: no place to restore later.
        }
    }
    if (auto fn = std::move(on_revealed_)) fn();
    schedule_shown_steps();
}

bool WindowChrome::toast(const std::string& text) {
    if (!root_ || closing_) return false;
    tk::dialogs().message_box("Pavo", text, tk::MessageIcon::Info, tk::MessageButtons::Ok, root_->path());
    return true;
}

void WindowChrome::when_shown(std::function<void()> step) {
    if (closing_) return;
    shown_steps_.push_back(std::move(step));
    if (reveal_.revealed) schedule_shown_steps();
}

void WindowChrome::schedule_shown_steps() {
    if (shown_steps_scheduled_ || shown_steps_.empty()) return;
    shown_steps_scheduled_ = true;
    // A timer first: the display has been flushed (the shown window is on its
    // way to the screen) before the idle work begins.
    tk::after(0, [this, alive = alive_] {
        if (!*alive) return;
        tk::after_idle([this, alive] {
            if (!*alive) return;
            shown_steps_scheduled_ = false;
            auto steps = std::move(shown_steps_);
            shown_steps_.clear();
            for (auto& step : steps)
                if (!closing_) step();
        });
    });
}

std::shared_ptr<ctk::CTkFrame> page_outer_frame(ctk::CTkFrame& content) {
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 1}});
    auto outer = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    outer->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    outer->grid_columnconfigure(1, {{"weight", 1}});
    outer->grid_rowconfigure(0, {{"weight", 1}});
    return outer;
}

} // namespace pavo_app::window
