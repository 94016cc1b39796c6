// The window's frame: the frameless top-level placed in the work area, the
// sidebar column and the rounded main panel with its top bar of three dots
// (close, maximise, minimise), dragging by the bar, and the reveal once the
// layout has settled (the window is mapped but invisible until then). It is
// the window as the owner of dialogs, pop-ups and timers (OwnerWindow): the
// steps that wait for the window to be on the screen, the close begun, the
// notices in a message box over it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window/layout_rules.h"
#include "pavo_app/window/window_parts.h"

namespace pavo_app::window {

class WindowChrome final : public OwnerWindow {
public:
    struct Actions {
        std::function<void()> close;
        std::function<void()> minimize;
    };
    explicit WindowChrome(Actions actions);
    ~WindowChrome();
    WindowChrome(const WindowChrome&) = delete;
    WindowChrome& operator=(const WindowChrome&) = delete;

    // Makes the top-level window.
    void create();
    // Keeps it mapped but transparent and off-screen until the reveal.
    void conceal();
    // Title, size and place in the work area, minimum size, frameless.
    void place();
    // Lays out the sidebar column, the main panel, its top bar and the content
    // frame: build_panels() and then build_bar().
    void build();
    // The sidebar column and the main panel with its content frame: what the
    // reveal's checks measure. No font is opened for them.
    void build_panels();
    // The main panel's top bar: the notice and the three dots.
    void build_bar();

    // ---- OwnerWindow ----
    std::shared_ptr<ctk::CTk> root() const override { return root_; }
    const WindowChrome& chrome() const override { return *this; }
    // True once hide() began the close.
    bool destroy_started() const override { return closing_; }
    bool toast(const std::string& text) override;
    void when_shown(std::function<void()> step) override;

    ctk::CTkFrame& sidebar_frame() const { return *sidebar_; }
    // The bar the window is dragged by.
    std::shared_ptr<ctk::CTkFrame> topbar() const { return topbar_; }
    ctk::CTkFrame& content() const { return *content_; }
    bool built() const { return content_ != nullptr; }

    void toggle_maximize();
    // The red, green and yellow dots.
    std::shared_ptr<ctk::CTkButton> dot(std::string_view colour) const;

    // Checks the layout every 24 ms and shows the window, centred in the work
    // area the first time, once it stayed the same; `page_signature` adds the
    // shown page's own measure to the check, and while `chat_layout_pending`
    // says the conversation's layout is still to be refreshed the check waits
    // for it (at most until the last check).
    void reveal_when_layout_stable(std::function<std::optional<std::string>()> page_signature,
                                   std::function<bool()> chat_layout_pending);
    bool revealed() const { return reveal_.revealed; }
    // The layout checks made so far.
    int reveal_checks() const { return reveal_.pass; }
    // Called once, right after the window has been shown (before the steps
    // that wait for it).
    void set_on_revealed(std::function<void()> fn) { on_revealed_ = std::move(fn); }

    // A notice in the top bar, left of the dots; "" removes it. A long one
    // wraps at the room the bar leaves it, again whenever the window's width
    // changes. Clicking it calls `on_click` (when given).
    void set_notice(const std::string& text, std::function<void()> on_click = {});
    const std::string& notice() const { return notice_text_; }

    // Makes the window vanish at once (closing runs unseen behind it): the
    // close has begun, and the steps still waiting for the window are dropped.
    void hide();

private:
    void schedule_shown_steps();
    std::optional<std::string> layout_signature();
    void start_move(const tk::Event& e);
    void do_move(const tk::Event& e);
    void wrap_notice(int bar_width = 0);
    // The bar's height: 34, or what the wrapped notice needs when that is more.
    void fit_bar_to_notice();

    Actions actions_;
    std::shared_ptr<ctk::CTk> root_;
    std::shared_ptr<ctk::CTkFrame> sidebar_, main_, topbar_, content_, dots_frame_;
    std::map<std::string, std::shared_ptr<ctk::CTkButton>, std::less<>> dots_;
    std::shared_ptr<ctk::CTkLabel> notice_;
    std::string notice_text_;
    std::function<void()> notice_click_;
    std::function<std::optional<std::string>()> page_signature_;
    std::function<bool()> chat_layout_pending_;
    RevealState reveal_;
    bool recheck_pending_ = false; // a reveal check is scheduled
    std::function<void()> on_revealed_;
    std::vector<std::function<void()>> shown_steps_;
    bool shown_steps_scheduled_ = false;
    bool centered_ = false;
    bool maximized_ = false;
    bool closing_ = false;
    std::string restore_geometry_;
    int drag_x_ = 0, drag_y_ = 0;
    // False once this object is gone (timers check it).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The outer frame of a page built in the content area `content` beside a
// section list: it fills the area, and its column 1 and row 0 take the space
// left over.
std::shared_ptr<ctk::CTkFrame> page_outer_frame(ctk::CTkFrame& content);

} // namespace pavo_app::window
