/*
 * Draws a thumb on a canvas and links it with a scrolled view in both directions. The view reports
 * its visible part through a Tcl command or set(), which stores the two fractions and redraws.
 * Mouse events arrive through class bindings at press() and motion(), which turn a pixel into a
 * new first fraction and hand it to the callback. A drag does not move the thumb by itself: the
 * view has to scroll and report back through set().
 */
#include "ctk/scrollbar.h"

#include <algorithm>

#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkScrollbar> CTkScrollbar::create(const Parent& parent, const Options& o) {
    return make<CTkScrollbar>(o, parent);
}

CTkScrollbar::CTkScrollbar(const Parent& parent) : BoxWidget(parent, "scrollbar", 16, 200) {
    // The theme's values are copied here, so a bar keeps them if the table is replaced later. The
    // colours are light and dark pairs, resolved only when drawn.
    const Theme& t = theme();
    fg_color_ = t.scrollbar_fg;
    corner_radius_ = t.scrollbar_corner_radius;
    border_spacing_ = t.scrollbar_border_spacing;
    button_color_ = t.scrollbar_button;
    button_hover_color_ = t.scrollbar_hover;
}

CTkScrollbar::~CTkScrollbar() {
    // The name is empty until build() has run, so a bar that was never built has no command to
    // delete.
    if (!set_cmd_.empty()) tk::delete_command(set_cmd_);
}

bool CTkScrollbar::set_option(const std::string& name, const Opt& v) {
    if (name == "orientation") {
        orientation_ = opt_text(name, v);
        // The default 16 by 200 becomes 200 by 16 for a horizontal bar. If either size already
        // differs from the default, both are kept as they are.
        if (orientation_ == "horizontal" && width_ == 16 && height_ == 200) std::swap(width_, height_);
    } else if (name == "border_spacing") border_spacing_ = opt_int(name, v);
    else if (name == "minimum_pixel_length") minimum_pixel_length_ = opt_int(name, v);
    else if (name == "button_color") button_color_ = opt_color(name, v);
    else if (name == "button_hover_color") button_hover_color_ = opt_color(name, v);
    else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkScrollbar::get_option(const std::string& name) const {
    if (name == "orientation") return Opt(orientation_);
    if (name == "border_spacing") return Opt(border_spacing_);
    if (name == "minimum_pixel_length") return Opt(minimum_pixel_length_);
    if (name == "button_color") return Opt(button_color_);
    if (name == "button_hover_color") return Opt(button_hover_color_);
    return BoxWidget::get_option(name);
}

void CTkScrollbar::build() {
    build_box(false);
    // The Tcl command must not own the bar. Its destructor is what deletes the command, so a
    // shared pointer held in the closure would keep both alive for good.
    std::weak_ptr<Widget> weak = weak_from_this();
    set_cmd_ = tk::create_command([weak, this](const std::vector<tk::Value>& a) -> tk::Value {
        auto keep = weak.lock();
        if (keep && a.size() >= 2) set(a[0].to_double(), a[1].to_double());
        return tk::Value();
    });
    // One class tag for every scrollbar, bound once: Tk keeps an entry for
    // each window binding it ever held at once for the program's life, and a
    // long answer's hundreds of table scrollbars bound one by one left
    // megabytes of them behind.
    add_bindtag(canvas_path(), "PavoCtkScrollbar");
    // The handlers capture nothing and get the bar from the event, because class_bind installs
    // each tag and sequence once per interpreter and ignores later calls.
    class_bind("PavoCtkScrollbar", "<Enter>", [](Widget& w, const tk::Event&) {
        if (auto* s = dynamic_cast<CTkScrollbar*>(&w)) {
            s->hovered_ = true;
            s->draw_box();
        }
    });
    class_bind("PavoCtkScrollbar", "<Leave>", [](Widget& w, const tk::Event&) {
        if (auto* s = dynamic_cast<CTkScrollbar*>(&w)) {
            s->hovered_ = false;
            s->draw_box();
        }
    });
    class_bind("PavoCtkScrollbar", "<Button-1>", [](Widget& w, const tk::Event& e) {
        if (auto* s = dynamic_cast<CTkScrollbar*>(&w)) s->press(e.x, e.y);
    });
    class_bind("PavoCtkScrollbar", "<B1-Motion>", [](Widget& w, const tk::Event& e) {
        if (auto* s = dynamic_cast<CTkScrollbar*>(&w)) s->motion(e.x, e.y);
    });
    // Back to -1, which motion() reads as "no grab point known".
    class_bind("PavoCtkScrollbar", "<ButtonRelease-1>", [](Widget& w, const tk::Event&) {
        if (auto* s = dynamic_cast<CTkScrollbar*>(&w)) s->drag_offset_ = -1;
    });
}

void CTkScrollbar::set(double first, double last) {
    first = std::clamp(first, 0.0, 1.0);
    // The lower bound is the clamped first, so last never falls below it and the thumb's length is
    // never negative.
    last = std::clamp(last, first, 1.0);
    // An unchanged report costs no redraw. The callback is not run from here either, so a view's
    // report cannot loop back to it as a scroll request.
    if (first == first_ && last == last_) return;
    first_ = first;
    last_ = last;
    if (exists()) draw_box();
}

void CTkScrollbar::draw(int w, int h) {
    BoxWidget::draw(w, h);
    const int sp = scaled(border_spacing_);
    const int track = (vertical() ? h : w) - 2 * sp;
    const int thick = (vertical() ? w : h) - 2 * sp;
    // With the whole content visible, or no room left inside the spacing, the thumb is drawn with
    // zero size.
    if (track <= 0 || thick <= 0 || (first_ <= 0.0 && last_ >= 1.0)) {
        thumb_.draw(canvas_path(), 0, 0, 0, 0, BoxStyle{});
        return;
    }
    // Holds the thumb at the minimum length but never longer than the track, which also keeps the
    // clamp of start below valid. With a track of 192, a minimum of 20 and a view from 0.95 to
    // 1.0, the share is 9 pixels, so len is 20; start is 182, pulled back to 172 so that the thumb
    // ends at 192.
    int len = std::max(static_cast<int>((last_ - first_) * track), std::min(scaled(minimum_pixel_length_), track));
    int start = static_cast<int>(first_ * track);
    start = std::clamp(start, 0, track - len);
    std::string behind = surface_color();
    BoxStyle st;
    st.radius = scaled(corner_radius_);
    st.fill = resolve(hovered_ ? button_hover_color_ : button_color_);
    st.outside = {behind, behind, behind, behind};
    if (vertical()) thumb_.draw(canvas_path(), sp, sp + start, thick, len, st);
    else thumb_.draw(canvas_path(), sp + start, sp, len, thick, st);
}

void CTkScrollbar::press(int x, int y) {
    const int sp = scaled(border_spacing_);
    int w = canvas_w_, h = canvas_h_;
    const int track = (vertical() ? h : w) - 2 * sp;
    if (track <= 0) return;
    double pos = (vertical() ? y : x) - sp;
    double thumb_start = first_ * track, thumb_end = last_ * track;
    if (pos >= thumb_start && pos <= thumb_end) {
        // Only the grab point is stored, and the view does not move yet. With a track of 192,
        // spacing 4 and a view from 0.25 to 0.5, the thumb runs from 48 to 96; a press at 64 gives
        // pos 60 and offset 12.
        drag_offset_ = pos - thumb_start;
        return;
    }
    // A click beside the thumb centres the thumb there.
    drag_offset_ = (thumb_end - thumb_start) / 2;
    // Scrolls at once, and the offset set above also serves the drag that may follow. In the same
    // example a press at 154 gives pos 150 and offset 24, so the callback gets 126 / 192 =
    // 0.65625.
    motion(x, y);
}

void CTkScrollbar::motion(int x, int y) {
    if (!command_) return;
    const int sp = scaled(border_spacing_);
    const int track = (vertical() ? canvas_h_ : canvas_w_) - 2 * sp;
    if (track <= 0) return;
    // A drag whose press this bar never saw (it went to another widget, or
    // the bar was mapped under a held button) still moves the thumb: its
    // centre follows the pointer.
    const double offset = drag_offset_ >= 0 ? drag_offset_ : (last_ - first_) * track / 2;
    double pos = (vertical() ? y : x) - sp - offset;
    // Called through a copy, so the function stays alive while it runs even if it replaces the
    // callback with set_command().
    auto cmd = command_;
    cmd(std::clamp(pos / track, 0.0, 1.0));
}

} // namespace ctk
