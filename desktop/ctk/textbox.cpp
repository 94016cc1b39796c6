/*
 * Wraps a Tk text widget in a rounded box and shows a scrollbar only while the text does not fit.
 * Options are just stored, and refresh() applies them to the inner widget. Scrolling runs in a
 * loop: the text reports its visible part to on_yscroll(), which updates the bar, and a drag on
 * the bar sends a yview command back to the text. The remaining methods pass straight through to
 * the inner widget.
 */
#include "ctk/textbox.h"

#include <algorithm>

#include "ctk/font.h"
#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkTextbox> CTkTextbox::create(const Parent& parent, const Options& o) {
    return make<CTkTextbox>(o, parent);
}

CTkTextbox::CTkTextbox(const Parent& parent) : BoxWidget(parent, "textbox", 200, 200) {
    const Theme& t = theme();
    fg_color_ = t.textbox_fg;
    border_color_ = t.textbox_border;
    corner_radius_ = t.textbox_corner_radius;
    border_width_ = t.textbox_border_width;
    text_color_ = t.textbox_text;
    sb_color_ = t.textbox_scrollbar_button;
    sb_hover_ = t.textbox_scrollbar_hover;
}

// Creation sets options before build(), when the inner text widget does not exist yet, so this may
// only store values and must not call Tk on it.
bool CTkTextbox::set_option(const std::string& name, const Opt& v) {
    if (name == "border_spacing") border_spacing_ = opt_int(name, v);
    else if (name == "text_color") text_color_ = opt_color(name, v);
    else if (name == "scrollbar_button_color") sb_color_ = opt_color(name, v);
    else if (name == "scrollbar_button_hover_color") sb_hover_ = opt_color(name, v);
    else if (name == "font") font_ = v;
    else if (name == "wrap") wrap_ = opt_text(name, v);
    else if (name == "activate_scrollbars") activate_scrollbars_ = opt_bool(name, v);
    else if (name == "state") state_ = opt_text(name, v);
    else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkTextbox::get_option(const std::string& name) const {
    if (name == "border_spacing") return Opt(border_spacing_);
    if (name == "text_color") return Opt(text_color_);
    if (name == "font") return font_;
    if (name == "wrap") return Opt(wrap_);
    if (name == "activate_scrollbars") return Opt(activate_scrollbars_);
    if (name == "state") return Opt(state_);
    return BoxWidget::get_option(name);
}

void CTkTextbox::build() {
    build_box(false);
    // The canvas lies behind both grid columns: the text sits in column 0 and the scrollbar, when
    // shown, in column 1.
    tk::call({"grid", "configure", canvas_path(), "-rowspan", 1, "-columnspan", 2});
    tk::call({"text", textbox_path(), "-borderwidth", 0, "-highlightthickness", 0, "-relief", "flat", "-width", 1,
              "-height", 1, "-undo", true});
    std::weak_ptr<Widget> weak = weak_from_this();
    // The text reports to this command and not directly to the bar's own scroll_command(), because
    // on_yscroll() must also show or hide the bar.
    yscroll_cmd_ = tk::create_command([weak, this](const std::vector<tk::Value>& a) -> tk::Value {
        auto keep = weak.lock();
        if (keep && a.size() >= 2) on_yscroll(a[0].to_double(), a[1].to_double());
        return tk::Value();
    });
    tk::call({textbox_path(), "configure", "-yscrollcommand", yscroll_cmd_});
    yscroll_ = CTkScrollbar::create(*this, {{"orientation", "vertical"}, {"width", 16}});
    // A weak pointer again, since the box owns the bar and the bar owns this callback: a shared
    // one would form a cycle that is never released.
    yscroll_->set_command([weak, this](double first) {
        if (weak.lock()) tk::call({textbox_path(), "yview", "moveto", first});
    });
    // The handler gets its own copy of the name, so it needs nothing from the box when the window
    // is destroyed.
    std::string cmd = yscroll_cmd_;
    tk::Handle::of(textbox_path()).on_destroy([cmd] { tk::delete_command(cmd); });
}

void CTkTextbox::on_yscroll(double first, double last) {
    yscroll_->set(first, last);
    bool need = activate_scrollbars_ && (first > 0.0 || last < 1.0);
    // Reports come with every scroll, so the grid is touched only when the need changes. A view
    // from 0 to 0.8 shows the bar, and one from 0 to 1 hides it.
    if (need == yscroll_shown_) return;
    yscroll_shown_ = need;
    // These paddings are unscaled because grid() scales them itself, whereas refresh() calls Tk
    // directly and must scale its own. The vertical padding keeps the bar clear of the rounded
    // corners.
    if (need)
        yscroll_->grid({{"row", 0},
                        {"column", 1},
                        {"sticky", "ns"},
                        {"pady", std::max(corner_radius_, border_width_)},
                        {"padx", Pad{0, border_width_}}});
    else tk::call({"grid", "forget", yscroll_->path()});
}

void CTkTextbox::refresh() {
    BoxWidget::refresh();
    std::string fill = surface_color();
    std::string fg = resolve(text_color_);
    // Each refresh writes all these settings again, so a font, wrap mode, state or colour set on
    // the inner widget through call() is lost at the next one. Use the options instead.
    tk::call({textbox_path(), "configure", "-background", fill, "-foreground", fg, "-insertbackground", fg, "-font",
              tk_font(font_), "-wrap", wrap_, "-state", state_});
    // Keeps the text inside both the corner curve and the border. Radius 6, height 200, border 0
    // and spacing 3 give 6 before scaling; a radius of 30 in a box 20 high counts as 10.
    int pad = scaled(std::max(std::min(corner_radius_, height_ / 2), border_width_ + border_spacing_));
    int padx_right = yscroll_shown_ ? 0 : pad;
    tk::call({"grid", textbox_path(), "-row", 0, "-column", 0, "-sticky", "nsew", "-padx",
              tk::Arg(std::vector<tk::Arg>{pad, padx_right}), "-pady", pad});
    if (yscroll_) yscroll_->configure({{"button_color", sb_color_}, {"button_hover_color", sb_hover_}});
}

tk::Value CTkTextbox::call(tk::Args words) const {
    words.insert(words.begin(), tk::Arg(textbox_path()));
    return tk::call(words);
}

void CTkTextbox::insert(const tk::Arg& index, const std::string& text) {
    // Tk ignores insert and delete on a text widget whose state is "disabled", without an error,
    // so the state must be "normal" while the program writes.
    tk::call({textbox_path(), "insert", index, text});
}

std::string CTkTextbox::get(const tk::Arg& first, const tk::Arg& last) const {
    // Tk ends the text with a newline of its own: a range up to "end" includes it, and "end-1c"
    // leaves it out.
    return tk::call({textbox_path(), "get", first, last}).str();
}

void CTkTextbox::delete_text(const tk::Arg& first, const tk::Arg& last) {
    tk::call({textbox_path(), "delete", first, last});
}

void CTkTextbox::see(const tk::Arg& index) {
    tk::call({textbox_path(), "see", index});
}

void CTkTextbox::focus_set() {
    // Focus goes to the inner text, not to the outer window as in the base class, because that is
    // where typed keys are handled.
    tk::call({"focus", textbox_path()});
}

} // namespace ctk
