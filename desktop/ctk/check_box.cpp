/*
 * Builds a check box from a frame holding a canvas for the box and a label for the text. Clicks on
 * either one reach toggle, which flips the state, redraws and then runs the command. The check
 * mark is a single canvas line made in build and afterwards only moved, shown or hidden by draw.
 * Colours are resolved again at each draw, so refresh needs to configure only the windows before
 * drawing.
 */
#include "ctk/check_box.h"

#include "ctk/font.h"
#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkCheckBox> CTkCheckBox::create(const Parent& parent, const Options& o) {
    return make<CTkCheckBox>(o, parent);
}

CTkCheckBox::CTkCheckBox(const Parent& parent) : BoxWidget(parent, "checkbox", 100, 24) {
    const Theme& t = theme();
    fill_color_ = t.checkbox_fg;
    border_color_ = t.checkbox_border;
    hover_color_ = t.checkbox_hover;
    checkmark_color_ = t.checkbox_checkmark;
    text_color_ = t.checkbox_text;
    text_color_disabled_ = t.checkbox_text_disabled;
    corner_radius_ = t.checkbox_corner_radius;
    border_width_ = t.checkbox_border_width;
}

// "fg_color" is caught here and kept in fill_color_, as it colours only the checked box;
// BoxWidget's own fg_color_ is left alone. Names not listed go on to BoxWidget.
bool CTkCheckBox::set_option(const std::string& name, const Opt& v) {
    if (name == "text") text_ = opt_text(name, v);
    else if (name == "command") {
        if (auto* c = std::get_if<Command>(&v)) command_ = *c;
        else if (std::holds_alternative<std::monostate>(v)) command_ = nullptr;
        else throw OptionError("option \"command\" expects an action");
    } else if (name == "checkbox_width") box_w_ = opt_int(name, v);
    else if (name == "checkbox_height") box_h_ = opt_int(name, v);
    else if (name == "fg_color") fill_color_ = opt_color(name, v);
    else if (name == "hover_color") hover_color_ = opt_color(name, v);
    else if (name == "checkmark_color") checkmark_color_ = opt_color(name, v);
    else if (name == "text_color") text_color_ = opt_color(name, v);
    else if (name == "text_color_disabled") text_color_disabled_ = opt_color(name, v);
    else if (name == "font") font_ = v;
    else if (name == "state") state_ = opt_text(name, v);
    else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkCheckBox::get_option(const std::string& name) const {
    if (name == "text") return Opt(text_);
    if (name == "fg_color") return Opt(fill_color_);
    if (name == "hover_color") return Opt(hover_color_);
    if (name == "state") return Opt(state_);
    return BoxWidget::get_option(name);
}

void CTkCheckBox::build() {
    tk::call({"frame", path_, "-borderwidth", 0, "-highlightthickness", 0});
    tk::call({"canvas", canvas_path(), "-borderwidth", 0, "-highlightthickness", 0});
    tk::call({"label", text_path(), "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0});
    tk::call({"grid", canvas_path(), "-row", 0, "-column", 0});
    tk::call({"grid", text_path(), "-row", 0, "-column", 1, "-sticky", "w"});
    redraw_on_resize();
    // Three points, all at the origin until draw places them. The item's id is kept for the
    // widget's later draws.
    mark_item_ =
        tk::call({canvas_path(), "create", "line", 0, 0, 0, 0, 0, 0, "-capstyle", "round", "-joinstyle", "round"})
            .to_int();
    class_bind("PavoCtkCheckBox", "<Enter>", [](Widget& w, const tk::Event&) {
        auto& c = static_cast<CTkCheckBox&>(w);
        // A disabled box ignores the pointer's arrival, while leaving clears the hover state in
        // any case.
        c.hovered_ = c.state_ != "disabled";
        c.draw_box();
    });
    class_bind("PavoCtkCheckBox", "<Leave>", [](Widget& w, const tk::Event&) {
        auto& c = static_cast<CTkCheckBox&>(w);
        c.hovered_ = false;
        c.draw_box();
    });
    class_bind("PavoCtkCheckBox", "<Button-1>",
               [](Widget& w, const tk::Event&) { static_cast<CTkCheckBox&>(w).toggle(); });
    for (const auto& s : bind_surfaces()) add_bindtag(s, "PavoCtkCheckBox");
}

void CTkCheckBox::draw(int w, int h) {
    std::string behind = behind_color();
    BoxStyle st;
    st.radius = scaled(corner_radius_);
    // A checked box is a plain filled shape without a border. An unchecked one takes the colour
    // behind it, so only its outline shows.
    st.border_width = checked_ ? 0 : scaled(border_width_);
    st.fill = checked_ ? resolve(hovered_ ? hover_color_ : fill_color_) : behind;
    // Hovering recolours the part that is visible: the fill when checked, the border when not.
    st.border = resolve(hovered_ && !checked_ ? hover_color_ : border_color_);
    st.outside = {behind, behind, behind, behind};
    box_.draw(canvas_path(), 0, 0, w, h, st);
    if (checked_) {
        // The points are fractions of the canvas, so the mark scales with it. At 24 by 24 it runs
        // from (6.24, 12.48) down to (10.32, 16.32) and up to (17.76, 7.92).
        tk::call({canvas_path(), "coords", mark_item_, w * 0.26, h * 0.52, w * 0.43, h * 0.68, w * 0.74, h * 0.33});
        tk::call({canvas_path(), "itemconfigure", mark_item_, "-fill", resolve(checkmark_color_), "-width",
                  std::max(2, scaled(3)), "-state", "normal"});
        // Keeps the mark above the box shapes just drawn, which could otherwise cover it.
        tk::call({canvas_path(), "raise", mark_item_});
    } else {
        // Hidden rather than deleted, so mark_item_ stays valid for the next time the box is
        // checked.
        tk::call({canvas_path(), "itemconfigure", mark_item_, "-state", "hidden"});
    }
}

void CTkCheckBox::refresh() {
    std::string behind = behind_color();
    tk::call({path_, "configure", "-background", behind});
    tk::call({canvas_path(), "configure", "-background", behind, "-width", scaled(box_w_), "-height", scaled(box_h_)});
    tk::call({text_path(), "configure", "-text", text_, "-background", behind, "-foreground",
              resolve(state_ == "disabled" ? text_color_disabled_ : text_color_), "-font", tk_font(font_)});
    // A two-element list gives the left and right padding separately: a gap of 6, scaled, between
    // box and text and none after it.
    tk::call({"grid", text_path(), "-padx", tk::Arg(std::vector<tk::Arg>{scaled(6), 0})});
    // Until Tk reports a real size, the requested one stands in, so the first refresh can draw at
    // once. It also lets draw_box work from then on, since that skips sizes of 1 or less. The next
    // <Configure> replaces these values.
    canvas_w_ = canvas_w_ > 1 ? canvas_w_ : scaled(box_w_);
    canvas_h_ = canvas_h_ > 1 ? canvas_h_ : scaled(box_h_);
    draw(canvas_w_, canvas_h_);
}

// Unlike toggle, this runs no command and works on a disabled box too. Before the windows exist
// only the state is set, and the first refresh shows it.
void CTkCheckBox::select() {
    checked_ = true;
    if (exists()) draw_box();
}

void CTkCheckBox::toggle() {
    if (state_ == "disabled") return;
    // Flipped and drawn before the command runs, so a command that calls get() sees the new state.
    checked_ = !checked_;
    draw_box();
    if (command_) {
        // The command may destroy the check box or replace command_, so the widget and the running
        // command are both held until it returns.
        auto keep = shared_from_this();
        auto cmd = command_;
        cmd();
    }
}

} // namespace ctk
