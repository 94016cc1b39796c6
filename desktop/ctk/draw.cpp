/*
 * Builds each rounded box from six canvas items: four corner photos and two cross-shaped polygons.
 * A draw clamps the requested style to the box size, then either creates the items or compares
 * style and geometry with the last drawing and sends Tk the differences. Corner photos come from a
 * cache shared between boxes; a miss computes the pixels here, with colours resolved through a
 * second cache. Both caches hold for one interpreter only, so each lookup first checks the
 * interpreter's generation.
 */
#include "ctk/draw.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "tk/tk.h"

namespace ctk {

namespace {

// Generation of the interpreter for which the two maps below were filled.
unsigned long g_cache_for = 0;
std::unordered_map<std::string, std::array<int, 3>> g_rgb;
std::unordered_map<std::string, std::string> g_corners;
unsigned long long g_next_image = 0;

// Must run before either map is read: a cached image name from an earlier interpreter would name
// nothing in the new one. g_next_image keeps counting, so image names do not repeat.
void check_cache() {
    tk::interp();
    if (tk::interp_generation() != g_cache_for) { // a new interpreter: earlier images are gone
        g_rgb.clear();
        g_corners.clear();
        g_cache_for = tk::interp_generation();
    }
}

// With a and b in 0..255 and t in 0..1 the rounded result fits a byte. Nothing here clamps it, so
// callers must keep to those ranges.
unsigned char mix(double a, double b, double t) {
    return static_cast<unsigned char>(std::lround(a * t + b * (1.0 - t)));
}

} // namespace

std::array<int, 3> color_rgb(const std::string& color) {
    check_cache();
    auto it = g_rgb.find(color);
    if (it != g_rgb.end()) return it->second;
    auto parts = tk::call({"winfo", "rgb", ".", color}).list();
    // `winfo rgb` answers with 16 bits per channel and the high byte is kept: for "#102030" red
    // comes back as 0x1010, and 0x1010 >> 8 is 0x10.
    std::array<int, 3> rgb{static_cast<int>(parts.at(0).to_int() >> 8), static_cast<int>(parts.at(1).to_int() >> 8),
                           static_cast<int>(parts.at(2).to_int() >> 8)};
    g_rgb.emplace(color, rgb);
    return rgb;
}

std::string corner_image(int quadrant, int radius, int border_width, const std::string& fill, const std::string& border,
                         const std::string& outside) {
    check_cache();
    // The outside colour belongs in the key because it is blended into fully opaque pixels: the
    // same box on another background needs another image.
    std::string key = std::to_string(quadrant) + '|' + std::to_string(radius) + '|' + std::to_string(border_width) +
                      '|' + fill + '|' + border + '|' + outside;
    auto it = g_corners.find(key);
    if (it != g_corners.end()) return it->second;

    auto f = color_rgb(fill);
    auto b = color_rgb(border.empty() ? fill : border);
    auto o = color_rgb(outside);
    const int r = radius;
    std::vector<unsigned char> px(static_cast<size_t>(r) * r * 4);
    for (int j = 0; j < r; ++j) {
        for (int i = 0; i < r; ++i) {
            // Pixel centre relative to the circle centre, which sits at the inner
            // corner of the quadrant.
            double cx = (quadrant == 0 || quadrant == 2) ? r : 0;
            double cy = (quadrant == 0 || quadrant == 1) ? r : 0;
            double d = std::hypot(i + 0.5 - cx, j + 0.5 - cy);
            // Both values are coverages with a ramp one pixel wide across the curve. With r = 8
            // and border_width = 2, a pixel at d = 5 has inner 1 and is pure fill; at d = 7 inner
            // is 0 and outer 1, pure border; at d = 8 outer is 0.5, half border and half outside.
            double outer = std::clamp(r - d + 0.5, 0.0, 1.0);
            // A border at least as wide as the radius leaves no fill in the corner square;
            // box_coords insets the fill cross to match.
            double inner = border_width >= r ? 0.0 : std::clamp((r - border_width) - d + 0.5, 0.0, 1.0);
            if (border_width == 0) inner = outer;
            unsigned char* p = &px[(static_cast<size_t>(j) * r + i) * 4];
            for (int c = 0; c < 3; ++c) {
                double shape = f[c] * inner + b[c] * (1.0 - inner);
                p[c] = mix(shape, o[c], outer);
            }
            p[3] = 255;
        }
    }

    std::string name = "::pavo_ctk_corner" + std::to_string(++g_next_image);
    tk::call({"image", "create", "photo", name, "-width", r, "-height", r});
    Tcl_Interp* ip = tk::interp();
    Tk_PhotoHandle photo = Tk_FindPhoto(ip, name.c_str());
    Tk_PhotoImageBlock block;
    block.pixelPtr = px.data();
    block.width = r;
    block.height = r;
    block.pitch = r * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // Tk copies the block into the photo, so px can go when this function returns.
    Tk_PhotoPutBlock(ip, photo, &block, 0, 0, r, r, TK_PHOTO_COMPOSITE_SET);
    g_corners.emplace(std::move(key), name);
    return name;
}

// Starts afresh on a canvas. Empty items_ sends draw down its creation path, so ids from a
// previous canvas are not used on this one.
void RoundedBox::create(const std::string& canvas) {
    canvas_ = canvas;
    canvas_obj_ = tk::Value(tk::Arg(canvas).obj());
    items_.clear();
    last_style_ = BoxStyle{};
    last_geometry_ = {-1, -1, -1, -1};
    hidden_ = false;
}

namespace {

// Corner positions and the two crosses of rectangles (border, then fill inset by it).
// Corner positions, and the two crosses (border, then fill inset by it) as
// 12-point polygons: a tall rectangle and a wide one joined, one item each.
struct BoxCoords {
    // Same order as the quadrants of corner_image, so one index serves both.
    std::array<std::array<int, 2>, 4> corner;
    std::array<std::array<int, 24>, 2> cross;
};

std::array<int, 24> cross(int tx0, int ty0, int tx1, int ty1, int wx0, int wy0, int wx1, int wy1) {
    // Tall rectangle (tx0, ty0)-(tx1, ty1) joined with the wide one (wx0, wy0)-(wx1, wy1), clockwise.
    return {tx0, ty0, tx1, ty0, tx1, wy0, wx1, wy0, wx1, wy1, tx1, wy1,
            tx1, ty1, tx0, ty1, tx0, wy1, wx0, wy1, wx0, wy0, tx0, wy0};
}

// Words used on every redraw, made once so that Tcl keeps their parsed forms.
const tk::Value& coords_word() {
    static const tk::Value v(tk::Arg("coords").obj());
    return v;
}
const tk::Value& itemconfigure_word() {
    static const tk::Value v(tk::Arg("itemconfigure").obj());
    return v;
}

// For a 100 x 40 box at (0, 0) with r = 8 and bw = 2, the border cross joins (8, 0)-(92, 40) with
// (0, 8)-(100, 32), and the fill cross joins (8, 2)-(92, 38) with (2, 8)-(98, 32). Neither enters
// the 8 x 8 corner squares, which matters because the polygons lie above the images.
BoxCoords box_coords(int x, int y, int w, int h, int r, int bw) {
    const int x1 = x + w, y1 = y + h, m = std::max(r, bw);
    return {{{{x, y}, {x1 - r, y}, {x, y1 - r}, {x1 - r, y1 - r}}},
            {{cross(x + r, y, x1 - r, y1, x, y + r, x1, y1 - r),
              cross(x + m, y + bw, x1 - m, y1 - bw, x + bw, y + m, x1 - bw, y1 - m)}}};
}

tk::Args coords_call(const tk::Value& canvas, long long item, const std::array<int, 24>& pts) {
    tk::Args a{canvas, coords_word(), item};
    a.reserve(27);
    for (int v : pts) a.emplace_back(v);
    return a;
}

} // namespace

void RoundedBox::hide() {
    if (items_.empty() || hidden_) return;
    for (auto id : items_) tk::call({canvas_, "itemconfigure", id, "-state", "hidden"});
    hidden_ = true;
}

void RoundedBox::draw(const std::string& canvas, int x, int y, int w, int h, const BoxStyle& style_in) {
    if (items_.empty() || canvas != canvas_) create(canvas);
    if (w <= 0 || h <= 0) {
        hide();
        return;
    }
    BoxStyle style = style_in;
    // Keeps opposite corners from overlapping: radius 20 in a 100 x 28 box becomes 14. A resize
    // can therefore change the effective radius and call for other corner images.
    style.radius = std::clamp(style.radius, 0, std::min(w, h) / 2);
    style.border_width = std::clamp(style.border_width, 0, std::min(w, h) / 2);
    // With no visible border its colour is set to the fill, so boxes that differ only in an unused
    // border colour share corner images.
    if (style.border.empty() || style.border_width == 0) style.border = style.fill;
    const int r = style.radius, bw = style.border_width;

    const BoxCoords c = box_coords(x, y, w, h, r, bw);
    std::array<int, 4> geo{x, y, w, h};
    // Without a border the border cross would lie exactly under the fill cross:
    // it stays hidden and is not moved, which saves drawing on every resize.
    const bool border = bw > 0;
    if (items_.empty()) {
        // First drawing: every item made with its final options, one call each.
        for (int q = 0; q < 4; ++q) {
            // A square box gets its four image items too, hidden, because items_ is read by
            // position: 0 to 3 are the corners, 4 the border cross, 5 the fill cross.
            if (r > 0)
                items_.push_back(
                    tk::call({canvas_, "create", "image", c.corner[q][0], c.corner[q][1], "-anchor", "nw", "-image",
                              corner_image(q, r, bw, style.fill, style.border, style.outside[q])})
                        .to_int());
            else
                items_.push_back(
                    tk::call({canvas_, "create", "image", 0, 0, "-anchor", "nw", "-state", "hidden"}).to_int());
        }
        // The canvas stacks later items higher, so the border cross has to be made before the fill
        // cross that covers its middle.
        for (int k = 0; k < 2; ++k) {
            tk::Args a{canvas_, "create", "polygon"};
            for (int v : c.cross[k]) a.emplace_back(v);
            a.insert(a.end(), {"-width", 0, "-outline", "", "-fill", k == 0 ? style.border : style.fill, "-state",
                               (k == 0 && !border) ? "hidden" : "normal"});
            items_.push_back(tk::call(a).to_int());
        }
        last_style_ = style;
        last_geometry_ = geo;
        last_corners_ = c.corner;
        return;
    }
    if (hidden_) {
        for (auto id : items_) tk::call({canvas_obj_, itemconfigure_word(), id, "-state", "normal"});
        hidden_ = false;
        last_style_ = BoxStyle{}; // hidden corners (radius 0) must be re-decided
    }
    // last_style_ holds clamped values, so two requested radii that clamp to the same number count
    // as no change.
    bool style_changed = !(style == last_style_);
    if (style_changed) {
        for (int q = 0; q < 4; ++q) {
            if (r > 0)
                tk::call({canvas_obj_, itemconfigure_word(), items_[q], "-image",
                          corner_image(q, r, bw, style.fill, style.border, style.outside[q]), "-state", "normal"});
            else tk::call({canvas_obj_, itemconfigure_word(), items_[q], "-state", "hidden"});
        }
        // Also runs after the box was hidden, since the reset style has an empty border colour.
        // That hides the border cross again when there is no border.
        if (style.border != last_style_.border || border != (last_style_.border_width > 0))
            tk::call({canvas_obj_, itemconfigure_word(), items_[4], "-fill", style.border, "-state",
                      border ? "normal" : "hidden"});
        if (style.fill != last_style_.fill)
            tk::call({canvas_obj_, itemconfigure_word(), items_[5], "-fill", style.fill});
    }
    // A change of radius or border width moves everything, even at equal geometry. Items that were
    // hidden meanwhile skipped earlier moves, and this brings them to the right place when they
    // reappear.
    const bool shape_changed = style.radius != last_style_.radius || style.border_width != last_style_.border_width;
    if (geo != last_geometry_ || shape_changed) {
        // Only the corners that moved (a box growing to the right keeps its left ones).
        if (r > 0)
            for (int q = 0; q < 4; ++q)
                if (shape_changed || c.corner[q] != last_corners_[q])
                    tk::call({canvas_obj_, coords_word(), items_[q], c.corner[q][0], c.corner[q][1]});
        if (border) tk::call(coords_call(canvas_obj_, items_[4], c.cross[0]));
        tk::call(coords_call(canvas_obj_, items_[5], c.cross[1]));
    }
    last_corners_ = c.corner;
    last_style_ = style;
    last_geometry_ = geo;
}

} // namespace ctk
