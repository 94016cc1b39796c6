#include "ctk/progress_bar.h"

#include <algorithm>
#include <cmath>

#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkProgressBar> CTkProgressBar::create(const Parent& parent, const Options& o) {
    return make<CTkProgressBar>(o, parent);
}

CTkProgressBar::CTkProgressBar(const Parent& parent) : BoxWidget(parent, "progressbar", 200, 8) {
    const Theme& t = theme();
    fg_color_ = t.progress_fg;
    progress_color_ = t.progress_bar;
    border_color_ = t.progress_border;
    corner_radius_ = t.progress_corner_radius;
    border_width_ = t.progress_border_width;
}

bool CTkProgressBar::set_option(const std::string& name, const Opt& v) {
    if (name == "progress_color") progress_color_ = opt_color(name, v);
    else if (name == "orientation") {
        orientation_ = opt_text(name, v);
        if (orientation_ == "vertical" && width_ == 200 && height_ == 8) std::swap(width_, height_);
    } else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkProgressBar::get_option(const std::string& name) const {
    if (name == "progress_color") return Opt(progress_color_);
    if (name == "orientation") return Opt(orientation_);
    return BoxWidget::get_option(name);
}

void CTkProgressBar::build() {
    build_box(false);
}

void CTkProgressBar::set(double value) {
    value_ = std::clamp(value, 0.0, 1.0);
    if (exists()) draw_box();
}

void CTkProgressBar::draw(int w, int h) {
    BoxWidget::draw(w, h);
    std::string behind = behind_color(), track = surface_color();
    int bw = scaled(border_width_);
    int iw = w - 2 * bw, ih = h - 2 * bw;
    BoxStyle st;
    st.radius = std::max(0, scaled(corner_radius_) - bw);
    st.fill = resolve(progress_color_);
    bool horizontal = orientation_ != "vertical";
    int len = static_cast<int>(std::lround((horizontal ? iw : ih) * value_));
    // The bar starts at the track's rounded end, so its outer corners there sit on
    // the colour behind the widget and its leading corners on the track.
    if (horizontal) {
        st.outside = {behind, track, behind, track};
        bar_.draw(canvas_path(), bw, bw, len, ih, st);
    } else {
        st.outside = {track, track, behind, behind};
        bar_.draw(canvas_path(), bw, bw + ih - len, iw, len, st);
    }
}

} // namespace ctk
