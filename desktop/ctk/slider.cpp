/*
 * Keeps the slider's position as a fraction of its range and converts it to a value or to pixels
 * when asked. A press or drag step goes through press_at(), which finds the value under the
 * pointer, stores it with set() and then runs the callback. Stored positions pass through
 * snapped(), which keeps them in range and on a step. value_at() and draw() rely on the same
 * geometry, a travel of the width less the handle, so a change to one needs the same change in the
 * other.
 */
#include "ctk/slider.h"

#include <algorithm>
#include <cmath>

#include "ctk/theme.h"

namespace ctk {

namespace {

double opt_number(const std::string& name, const Opt& v) {
    // A double is taken as it is; other values go to opt_int, so a range end can also be given as
    // a whole number.
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return opt_int(name, v);
}

} // namespace

std::shared_ptr<CTkSlider> CTkSlider::create(const Parent& parent, const Options& o) {
    return make<CTkSlider>(o, parent);
}

CTkSlider::CTkSlider(const Parent& parent) : BoxWidget(parent, "slider", 200, 16) {
    const Theme& t = theme();
    fg_color_ = t.progress_fg;
    progress_color_ = t.progress_bar;
    button_color_ = t.progress_bar;
    button_hover_color_ = t.progress_bar;
    corner_radius_ = 8;
    border_width_ = 6;
}

bool CTkSlider::set_option(const std::string& name, const Opt& v) {
    if (name == "from_") from_ = opt_number(name, v);
    else if (name == "to") to_ = opt_number(name, v);
    else if (name == "number_of_steps") steps_ = std::max(0, opt_int(name, v));
    else if (name == "button_corner_radius") button_corner_radius_ = opt_int(name, v);
    else if (name == "button_length") button_length_ = opt_int(name, v);
    else if (name == "progress_color") progress_color_ = opt_color(name, v);
    else if (name == "button_color") button_color_ = opt_color(name, v);
    else if (name == "button_hover_color") button_hover_color_ = opt_color(name, v);
    else return BoxWidget::set_option(name, v);
    // A new step count moves the current position onto its grid: 0.5 with 5 steps becomes
    // round(2.5) / 5 = 0.6. Changing from_ or to leaves the fraction alone, so the handle stays
    // put and get() returns a different value.
    if (name == "number_of_steps") fraction_ = snapped(fraction_);
    return true;
}

std::optional<Opt> CTkSlider::get_option(const std::string& name) const {
    if (name == "from_") return Opt(from_);
    if (name == "to") return Opt(to_);
    if (name == "number_of_steps") return Opt(steps_);
    if (name == "button_corner_radius") return Opt(button_corner_radius_);
    if (name == "button_length") return Opt(button_length_);
    if (name == "progress_color") return Opt(progress_color_);
    if (name == "button_color") return Opt(button_color_);
    if (name == "button_hover_color") return Opt(button_hover_color_);
    return BoxWidget::get_option(name);
}

void CTkSlider::build() {
    build_box(false);
    // The casts are unchecked, so this tag may only be put on windows that belong to sliders. No
    // release binding is needed: each motion sets the position from the pointer alone, with no
    // drag state kept.
    class_bind("PavoCtkSlider", "<Button-1>",
               [](Widget& w, const tk::Event& e) { static_cast<CTkSlider&>(w).press_at(e.x); });
    class_bind("PavoCtkSlider", "<B1-Motion>",
               [](Widget& w, const tk::Event& e) { static_cast<CTkSlider&>(w).press_at(e.x); });
    class_bind("PavoCtkSlider", "<Enter>", [](Widget& w, const tk::Event&) {
        auto& s = static_cast<CTkSlider&>(w);
        s.hovered_ = true;
        s.draw_box();
    });
    class_bind("PavoCtkSlider", "<Leave>", [](Widget& w, const tk::Event&) {
        auto& s = static_cast<CTkSlider&>(w);
        s.hovered_ = false;
        s.draw_box();
    });
    add_bindtag(canvas_path(), "PavoCtkSlider");
}

double CTkSlider::snapped(double fraction) const {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Zero steps means a continuous slider, and the test also avoids a division by zero.
    if (steps_ > 0) fraction = std::round(fraction * steps_) / steps_;
    return fraction;
}

void CTkSlider::set(double value) {
    const double span = to_ - from_;
    // An empty range gives fraction 0, so get() returns from_ instead of dividing by zero. A
    // reversed range works too: from 10 to 0, the value 3 gives -7 / -10 = 0.7, and get() turns
    // that back into 3.
    fraction_ = snapped(span == 0 ? 0.0 : (value - from_) / span);
    if (exists()) draw_box();
}

double CTkSlider::get() const {
    return from_ + fraction_ * (to_ - from_);
}

int CTkSlider::handle_width() const {
    // Two rounded ends plus the straight part between them, scaled as one sum so that rounding
    // happens once. The defaults give 16 pixels at scaling 1.
    return scaled(button_length_ + 2 * button_corner_radius_);
}

double CTkSlider::value_at(int x) const {
    // The handle's centre follows the pointer; it never leaves the track.
    const int w = canvas_w_ > 1 ? canvas_w_ : scaled(width_);
    // At least 1, so a widget no wider than its handle does not divide by zero. For a width of 200
    // and a handle of 16 the travel is 184: x = 100 gives (100 - 8) / 184 = 0.5, and x = 0 gives a
    // negative fraction that snapped() raises to 0.
    const int travel = std::max(1, w - handle_width());
    const double fraction = snapped((x - handle_width() / 2.0) / travel);
    return from_ + fraction * (to_ - from_);
}

void CTkSlider::press_at(int x) {
    set(value_at(x));
    // Runs after each press or drag step, even when the value has not changed, and passes the
    // stored, snapped value.
    if (command_) command_(get());
}

void CTkSlider::draw(int w, int h) {
    const std::string behind = behind_color();
    const int handle_w = std::min(w, handle_width());
    // At width 200, handle 16 and fraction 0.5 the centre is 8 + 92 = 100. The track then runs
    // from 8 to 192, the filled part from 8 to 100 and the handle from 92 to 108.
    const int centre = handle_w / 2 + static_cast<int>(std::lround((w - handle_w) * fraction_));
    // Limited by the height so that a low widget still shows a track: a height of 6 cuts an inset
    // of 6 to 2 and leaves 2 pixels.
    const int inset = std::min(scaled(border_width_), std::max(0, h / 2 - 1));
    const int track_h = std::max(1, h - 2 * inset);
    BoxStyle track;
    track.radius = std::min(scaled(corner_radius_), track_h / 2);
    track.fill = resolve(fg_color_);
    track.border = track.fill;
    track.outside = {behind, behind, behind, behind};
    box_.draw(canvas_path(), handle_w / 2, inset, std::max(0, w - handle_w), track_h, track);
    BoxStyle filled = track;
    filled.fill = resolve(progress_color_);
    filled.border = filled.fill;
    progress_.draw(canvas_path(), handle_w / 2, inset, std::max(0, centre - handle_w / 2), track_h, filled);
    BoxStyle knob;
    knob.radius = std::min(scaled(button_corner_radius_), std::min(handle_w, h) / 2);
    knob.fill = resolve(hovered_ ? button_hover_color_ : button_color_);
    knob.border = knob.fill;
    knob.outside = {behind, behind, behind, behind};
    handle_.draw(canvas_path(), centre - handle_w / 2, 0, handle_w, h, knob);
}

} // namespace ctk
