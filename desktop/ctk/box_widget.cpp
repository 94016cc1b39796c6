#include "ctk/box_widget.h"

#include "ctk/theme.h"

#include <algorithm>
#include <utility>

namespace ctk {

bool BoxWidget::set_option(const std::string& name, const Opt& v) {
    if (name == "width" || name == "height") {
        (name == "width" ? width_ : height_) = opt_int(name, v);
        size_given_ = true;
    } else if (name == "corner_radius") corner_radius_ = opt_int(name, v);
    else if (name == "border_width") border_width_ = opt_int(name, v);
    else if (name == "fg_color") fg_color_ = opt_color(name, v);
    else if (name == "border_color") border_color_ = opt_color(name, v);
    else return Widget::set_option(name, v);
    return true;
}

std::optional<Opt> BoxWidget::get_option(const std::string& name) const {
    if (name == "width") return Opt(width_);
    if (name == "height") return Opt(height_);
    if (name == "corner_radius") return Opt(corner_radius_);
    if (name == "border_width") return Opt(border_width_);
    if (name == "fg_color") return Opt(fg_color_);
    if (name == "border_color") return Opt(border_color_);
    return Widget::get_option(name);
}

std::string BoxWidget::surface_color() const {
    if (fg_color_.transparent() || fg_color_.empty()) return behind_color();
    return resolve(fg_color_);
}

std::string BoxWidget::current_fill() const {
    return surface_color();
}

void BoxWidget::build_box(bool container) {
    placed_ = container;
    if (!container)
        tk::call({"frame", path_, "-borderwidth", 0, "-highlightthickness", 0, "-width", scaled(width_), "-height",
                  scaled(height_)});
    tk::call({"canvas", canvas_path(), "-borderwidth", 0, "-highlightthickness", 0, "-width", scaled(width_), "-height",
              scaled(height_)});
    if (!container) {
        tk::call({"grid", canvas_path(), "-row", 0, "-column", 0, "-sticky", "nsew"});
        tk::call({"grid", "rowconfigure", path_, 0, "-weight", 1});
        tk::call({"grid", "columnconfigure", path_, 0, "-weight", 1});
    }
    redraw_on_resize();
}

void BoxWidget::redraw_on_resize() {
    class_bind("PavoCtkBox", "<Configure>", [](Widget& w, const tk::Event& e) {
        auto& self = static_cast<BoxWidget&>(w);
        self.canvas_w_ = e.width;
        self.canvas_h_ = e.height;
        self.draw(e.width, e.height);
    });
    add_bindtag(canvas_path(), "PavoCtkBox");
}

void BoxWidget::draw_box() {
    // Until Tk has given the canvas its size, the first <Configure> draws.
    if (canvas_w_ <= 1 && canvas_h_ <= 1) return;
    draw(canvas_w_, canvas_h_);
}

void BoxWidget::draw(int w, int h) {
    std::string behind = behind_color();
    BoxStyle st;
    st.radius = scaled(corner_radius_);
    st.border_width = scaled(border_width_);
    st.fill = current_fill();
    st.border = border_width_ > 0 ? resolve(border_color_) : st.fill;
    if (st.border.empty()) st.border = st.fill;
    st.outside = {behind, behind, behind, behind};
    box_.draw(canvas_path(), 0, 0, w + overscan_w_, h + overscan_h_, st);
}

void BoxWidget::overscan_edges(int extra_w, int extra_h) {
    if (!overscanned_) {
        overscanned_ = true;
        overscan_w_ = std::max(0, extra_w);
        overscan_h_ = std::max(0, extra_h);
    }
    draw_box();
}

void BoxWidget::refresh() {
    // Only what changed is given to Tk. A frame given any option again asks
    // for its own -width and -height anew, over the size its children asked
    // for, until their next layout: a frame shown inside a text (a table in
    // a long answer) took that size for a moment at each refresh of the
    // widgets around it, and every line of the text below it moved.
    // A size given again is given to Tk again: a frame whose children all
    // left keeps the size they gave it until it is told its own.
    const int w = scaled(width_), h = scaled(height_);
    const bool resize = std::exchange(size_given_, false) || w != applied_w_ || h != applied_h_;
    applied_w_ = w;
    applied_h_ = h;
    auto give = [&](const std::string& window, const std::string& background) {
        tk::Args words{window, "configure"};
        if (tk::call({window, "cget", "-background"}).str() != background)
            words.insert(words.end(), {"-background", background});
        if (resize) words.insert(words.end(), {"-width", w, "-height", h});
        if (words.size() > 2) tk::call(words);
    };
    if (!placed_) give(path_, surface_color());
    give(canvas_path(), behind_color());
    draw_box();
}

} // namespace ctk
