// CTkProgressBar: a rounded track with a rounded bar showing a fraction.
#pragma once

#include "ctk/box_widget.h"

namespace ctk {

class CTkProgressBar : public BoxWidget {
public:
    // Options: width (200), height (8), corner_radius, border_width, fg_color (the
    // track), progress_color, border_color, orientation ("horizontal"), bg_color.
    static std::shared_ptr<CTkProgressBar> create(const Parent& parent, const Options& o = {});

    void set(double value); // clamped to 0..1
    double get() const { return value_; }

protected:
    friend class Widget;
    CTkProgressBar(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    void draw(int w, int h) override;

    Color progress_color_;
    std::string orientation_ = "horizontal";
    double value_ = 0.5;
    RoundedBox bar_;
};

} // namespace ctk
