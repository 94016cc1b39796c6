// Smooth rounded rectangles on a Tk canvas.
//
// The X11 canvas draws no anti-aliased arcs, so each rounded box is made of four
// corner images rendered here with anti-aliased edges (cached by radius, border
// width and colours, shared by every widget that looks the same) and two
// cross-shaped polygons (border, fill) with only straight, axis-aligned edges. Resizing only moves items: no image is made
// again unless a colour or the radius changes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace ctk {

struct BoxStyle {
    int radius = 0;       // physical pixels, clamped to half the smaller side
    int border_width = 0; // physical pixels
    std::string fill;     // colours as Tk names them ("#RRGGBB", "gray20", ...)
    std::string border;
    // The colour around each corner (top-left, top-right, bottom-left, bottom-right):
    // what shows outside the curve.
    std::array<std::string, 4> outside;
    bool operator==(const BoxStyle&) const = default;
};

class RoundedBox {
public:
    // Draws (or moves and recolours) the box on `canvas` at (x, y) with size w x h.
    void draw(const std::string& canvas, int x, int y, int w, int h, const BoxStyle& style);
    // Hides the box's items (a zero-sized box is hidden too).
    void hide();
    const std::vector<long long>& items() const { return items_; }

private:
    void create(const std::string& canvas);
    std::string canvas_;
    tk::Value canvas_obj_;         // the canvas path as one Tcl object: Tcl caches the command lookup in it
    std::vector<long long> items_; // 4 corner images, the border cross, the fill cross
    std::array<std::array<int, 2>, 4> last_corners_{};
    BoxStyle last_style_;
    std::array<int, 4> last_geometry_{-1, -1, -1, -1};
    bool hidden_ = false;
};

// The RGB of a Tk colour name (cached).
std::array<int, 3> color_rgb(const std::string& color);
// The corner image (a Tk photo name) for one quadrant: 0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right.
std::string corner_image(int quadrant, int radius, int border_width, const std::string& fill, const std::string& border,
                         const std::string& outside);

} // namespace ctk
