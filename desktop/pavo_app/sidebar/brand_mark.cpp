/*
 * Makes two passes over the picture: the first fills an alpha mask and finds its bounding box, the
 * second copies that box into a new image of one colour.
 */
#include "pavo_app/sidebar/brand_mark.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace pavo_app::sidebar {

ctk::Pixmap brand_mark(const ctk::Pixmap& picture) {
    const int w = picture.width, h = picture.height;
    std::vector<std::uint8_t> mask(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0));
    // The bounds start inverted, so the first kept pixel sets all four; right stays -1 if none is
    // kept, as with a picture of zero size.
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * w + x) * 4];
            // The integer luma of common image libraries, rounded.
            const unsigned grey = (p[0] * 19595u + p[1] * 38470u + p[2] * 7471u + 0x8000u) >> 16;
            // Dark pixels become opaque: grey 0 gives 255, grey 231 gives 24 and is kept, grey 232
            // gives 23 and becomes 0.
            const std::uint8_t v = brand_mark_threshold(static_cast<std::uint8_t>(255 - grey));
            mask[static_cast<size_t>(y) * w + x] = v;
            if (v) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) throw std::runtime_error("empty trademark silhouette");
    ctk::Pixmap out;
    out.width = right - left + 1;
    out.height = bottom - top + 1;
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            std::uint8_t* q = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
            q[0] = 237, q[1] = 237, q[2] = 239;
            q[3] = mask[static_cast<size_t>(y + top) * w + (x + left)];
        }
    }
    return out;
}

} // namespace pavo_app::sidebar
