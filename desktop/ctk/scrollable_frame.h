// CTkScrollableFrame: a frame whose content scrolls vertically. Children are made
// in an inner frame shown as one window item (`_create_window_id`) on the canvas
// `_parent_canvas`; `_scrollbar` is the bar beside it. Geometry managers place the
// outer frame. The mouse wheel scrolls the innermost scrollable frame under the pointer.
#pragma once

#include "ctk/box_widget.h"
#include "ctk/scrollbar.h"

namespace ctk {

class CTkScrollableFrame : public BoxWidget {
public:
    // Options: width (200), height (200), corner_radius, border_width, fg_color,
    // border_color, scrollbar_fg_color, scrollbar_button_color,
    // scrollbar_button_hover_color, bg_color.
    static std::shared_ptr<CTkScrollableFrame> create(const Parent& parent, const Options& o = {});

    const std::string& inner_path() const override { return inner_; }
    std::string parent_canvas_path() const { return path_ + "._parent_canvas"; }
    std::shared_ptr<CTkScrollbar> scrollbar() const { return scrollbar_; }

    // Scrolls by `units` wheel steps (negative: up). Does nothing when everything fits.
    void scroll_units(int units);
    void yview_moveto(double fraction);
    std::pair<double, double> yview() const;
    std::string surface_color() const override;
    // Sets the scroll region to the content's requested size. The content's own
    // <Configure> does this, but the canvas resizes its window only while some
    // of it is in view: content that shrank below the view needs this call.
    void update_scrollregion();

protected:
    friend class Widget;
    CTkScrollableFrame(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    void refresh() override;

    std::string inner_;
    Color sb_fg_, sb_color_, sb_hover_;
    std::shared_ptr<CTkScrollbar> scrollbar_;
    long long window_id_ = 0;
};

} // namespace ctk
