// A text label whose wrap length follows the real width of its container and
// whose height follows the wrapped text. Tk reports widths in physical pixels
// while wraplength and height are logical units the widget layer multiplies by
// its widget scaling, so every measure is divided by the scaling first; a
// fixed wrap would look complete at 100 % and clipped at 150 %.
#pragma once

#include <memory>

#include "ctk/ctk.h"

namespace pavo_app::settings {

struct AdaptiveLabelOptions {
    int horizontal_padding = 36; // logical width taken off for paddings around the label
    int reserved_width = 0;      // logical width of fixed columns beside the label
};

// The label's wrap length for a container `width_px` physical pixels wide, or
// nothing while the container is not laid out (a width of 2 or less).
std::optional<int> adaptive_wrap(int width_px, double scale, const AdaptiveLabelOptions& o);
// The label's height for an inner text `requested_px` physical pixels high.
int adaptive_height(int requested_px, double scale);

// A CTkLabel in `container` (anchor "w", justify "left" and wraplength 320
// unless `options` says otherwise). The caller places it.
std::shared_ptr<ctk::CTkLabel> adaptive_text_label(ctk::Widget& container, ctk::Options options,
                                                   AdaptiveLabelOptions o = {});

} // namespace pavo_app::settings
