// CTkFrame: a rounded, optionally bordered container.
#pragma once

#include "ctk/box_widget.h"

namespace ctk {

class CTkFrame : public BoxWidget {
public:
    // Options: width (200), height (200), corner_radius, border_width, fg_color
    // (a colour, a pair or "transparent"), border_color, bg_color.
    static std::shared_ptr<CTkFrame> create(const Parent& parent, const Options& o = {});

protected:
    friend class Widget;
    CTkFrame(const Parent& parent, const char* kind = "frame");
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    bool fg_given_ = false;
};

} // namespace ctk
