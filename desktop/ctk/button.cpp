/*
 * Turns a label into a button by adding a hover state, a command and its own theme defaults.
 * Pointer events on any of its surfaces reach set_hover or invoke through one shared binding tag.
 * The box is painted with whatever current_fill returns, so hover and disabled looks are decided
 * there.
 */
#include "ctk/button.h"

#include <algorithm>

#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkButton> CTkButton::create(const Parent& parent, const Options& o) {
    return make<CTkButton>(o, parent);
}

CTkButton::CTkButton(const Parent& parent) : CTkLabel(parent, "button") {
    const Theme& t = theme();
    width_ = 140;
    height_ = 28;
    fg_color_ = t.button_fg;
    hover_color_ = t.button_hover;
    border_color_ = t.button_border;
    corner_radius_ = t.button_corner_radius;
    border_width_ = t.button_border_width;
    text_color_ = t.button_text;
    text_color_disabled_ = t.button_text_disabled;
    text_ = "CTkButton";
    compound_ = "left";
}

bool CTkButton::set_option(const std::string& name, const Opt& v) {
    if (name == "command") {
        // An empty option removes the command, and any other kind of value is an error. get_option
        // returns the same empty option when no command is set.
        if (auto* c = std::get_if<Command>(&v)) command_ = *c;
        else if (std::holds_alternative<std::monostate>(v)) command_ = nullptr;
        else throw OptionError("option \"command\" expects an action");
    } else if (name == "hover_color") hover_color_ = opt_color(name, v);
    else if (name == "hover") hover_ = opt_bool(name, v);
    else if (name == "border_spacing") border_spacing_ = opt_int(name, v);
    else return CTkLabel::set_option(name, v);
    return true;
}

std::optional<Opt> CTkButton::get_option(const std::string& name) const {
    if (name == "command") return command_ ? Opt(command_) : Opt();
    if (name == "hover_color") return Opt(hover_color_);
    if (name == "hover") return Opt(hover_);
    if (name == "border_spacing") return Opt(border_spacing_);
    return CTkLabel::get_option(name);
}

void CTkButton::build() {
    // The label's build comes first because the surfaces tagged below must already exist.
    CTkLabel::build();
    class_bind("PavoCtkButton", "<Enter>",
               [](Widget& w, const tk::Event&) { static_cast<CTkButton&>(w).set_hover(true); });
    class_bind("PavoCtkButton", "<Leave>",
               [](Widget& w, const tk::Event&) { static_cast<CTkButton&>(w).set_hover(false); });
    class_bind("PavoCtkButton", "<Button-1>", [](Widget& w, const tk::Event&) { static_cast<CTkButton&>(w).invoke(); });
    // The handlers cast to CTkButton without a check, so only buttons may carry this tag.
    for (const auto& s : bind_surfaces()) add_bindtag(s, "PavoCtkButton");
}

void CTkButton::set_hover(bool on) {
    // A disabled button, or one with `hover` off, never enters the hover state, but leaving always
    // clears it.
    bool effective = on && hover_ && state_ != "disabled";
    if (effective == hovered_) return;
    hovered_ = effective;
    if (!exists()) return;
    draw_box();
    // The text is a window of its own above the canvas, so its background has to follow the box's
    // fill separately.
    tk::call({text_path(), "configure", "-background", current_fill()});
}

void CTkButton::invoke() {
    if (state_ == "disabled" || !command_) return;
    // The command may destroy this button or give it another command. The extra reference and the
    // copy keep both alive until the call returns.
    auto keep = shared_from_this();
    auto cmd = command_;
    cmd();
}

std::string CTkButton::current_fill() const {
    // A button disabled under the pointer (pressed, then waiting) shows its
    // disabled look, not the hover colour it had when the pointer came.
    if (hovered_ && state_ != "disabled" && !hover_color_.empty() && !hover_color_.transparent())
        return resolve(hover_color_);
    // Also reached under the pointer when the hover colour is empty or transparent.
    return surface_color();
}

int CTkButton::text_padx() const {
    // Keeps the text clear of the rounded corners and the border. With height 28, radius 20,
    // border 0 and spacing 2 this is max(min(20, 14), 2) = 14, plus padx_, before scaling.
    return scaled(std::max(std::min(corner_radius_, height_ / 2), border_width_ + border_spacing_) + padx_);
}

} // namespace ctk
