// CTkScrollbar: a thin scrollbar with a rounded thumb.
#pragma once

#include <functional>

#include "ctk/box_widget.h"

namespace ctk {

class CTkScrollbar : public BoxWidget {
public:
    // Options: orientation ("vertical" / "horizontal"), width, height, corner_radius,
    // border_spacing, fg_color ("transparent"), button_color, button_hover_color,
    // minimum_pixel_length, bg_color.
    static std::shared_ptr<CTkScrollbar> create(const Parent& parent, const Options& o = {});
    ~CTkScrollbar() override;

    // The scrolled view's report: the visible part runs from `first` to `last` (0..1).
    void set(double first, double last);
    std::pair<double, double> get() const { return {first_, last_}; }
    // Called with the new first fraction when the user drags or clicks the bar.
    void set_command(std::function<void(double first)> fn) { command_ = std::move(fn); }
    // A Tcl command name that a scrolled widget can use as its -yscrollcommand /
    // -xscrollcommand (it receives "first last").
    const std::string& scroll_command() const { return set_cmd_; }
    bool vertical() const { return orientation_ == "vertical"; }

protected:
    friend class Widget;
    CTkScrollbar(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    void draw(int w, int h) override;
    void press(int x, int y);
    void motion(int x, int y);

    std::string orientation_ = "vertical";
    int border_spacing_;
    int minimum_pixel_length_ = 20;
    Color button_color_, button_hover_color_;
    RoundedBox thumb_;
    double first_ = 0.0, last_ = 1.0;
    bool hovered_ = false;
    double drag_offset_ = -1; // pointer offset into the thumb during a drag, in pixels
    std::function<void(double)> command_;
    std::string set_cmd_;
};

} // namespace ctk
