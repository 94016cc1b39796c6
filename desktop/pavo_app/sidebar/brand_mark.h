// The sidebar's brand mark: the trademark picture turned into a light
// silhouette on a transparent ground (no display needed).
#pragma once

#include <cstdint>

#include "ctk/image.h"

namespace pavo_app::sidebar {

inline constexpr int BRAND_MARK_WIDTH = 62;
inline constexpr int BRAND_MARK_HEIGHT = 27;

// Faint pixels of the inverted picture become fully transparent.
constexpr std::uint8_t brand_mark_threshold(std::uint8_t v) {
    return v < 24 ? 0 : v;
}

// Grey (ITU-R 601-2 luma, the picture's own alpha ignored), inverted, mapped
// through brand_mark_threshold, cropped to the bounding box of what is left and
// used as the alpha of a (237, 237, 239) image. Throws std::runtime_error
// "empty trademark silhouette" when nothing is left.
ctk::Pixmap brand_mark(const ctk::Pixmap& picture);

} // namespace pavo_app::sidebar
