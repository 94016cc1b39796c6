#include "ctk/frame.h"

#include "ctk/theme.h"

namespace ctk {

std::shared_ptr<CTkFrame> CTkFrame::create(const Parent& parent, const Options& o) {
    return make<CTkFrame>(o, parent);
}

CTkFrame::CTkFrame(const Parent& parent, const char* kind) : BoxWidget(parent, kind, 200, 200) {
    const Theme& t = theme();
    corner_radius_ = t.frame_corner_radius;
    border_width_ = t.frame_border_width;
    border_color_ = t.frame_border;
    // A frame inside a frame of the default colour takes the next shade, so that
    // nested panels stay distinguishable.
    auto* m = parent.widget ? dynamic_cast<BoxWidget*>(parent.widget) : nullptr;
    bool nested = m && (std::string(m->kind()) == "frame" || std::string(m->kind()) == "scrollableframe");
    fg_color_ = (nested && m->fg_color() == t.frame_fg) ? t.frame_top_fg : t.frame_fg;
}

bool CTkFrame::set_option(const std::string& name, const Opt& value) {
    if (name == "fg_color") fg_given_ = true;
    return BoxWidget::set_option(name, value);
}

void CTkFrame::build() {
    build_box(true);
}

} // namespace ctk
