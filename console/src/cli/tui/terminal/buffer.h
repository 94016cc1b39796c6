// The immediate-mode cell buffer every frame is drawn into. A cell holds one
// grapheme cluster (a character with its marks, a flag, a joined emoji
// sequence) and its style; a cluster n columns wide takes its cell and n - 1
// continuation cells of width 0 to its right.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tui/terminal/colour.h"

namespace brindle::cli::tui::terminal {

struct Style {
    Color fg, bg;
    bool bold = false;
    bool reverse = false;
    bool italic = false;
    bool operator==(const Style&) const = default;
};

struct Cell {
    std::string symbol = " ";
    Style style;
    std::uint8_t width = 1; // 0: covered by the wide cluster before it
    bool operator==(const Cell&) const = default;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    Rect inner(int margin = 1) const {
        return {x + margin, y + margin, std::max(0, w - 2 * margin), std::max(0, h - 2 * margin)};
    }
    bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
};

// Display width of one code point on screen: 2 for wide, 0 for marks, else 1.
int codepoint_width(char32_t c);
// Display width of a text as cells show it, cluster by cluster.
int text_width(std::string_view utf8);
// The longest prefix of whole clusters of `text` that fits in `width` cells,
// in the printable form cells show.
std::string truncate_to_width(std::string_view text, int width);
// The grapheme clusters of a text as cells show them, in order.
std::vector<std::string> grapheme_clusters(std::string_view text);

class Buffer {
public:
    Buffer(int width = 0, int height = 0) { resize(width, height); }
    void resize(int width, int height);
    void clear();
    int width() const { return w_; }
    int height() const { return h_; }
    Rect area() const { return {0, 0, w_, h_}; }
    // Where overlay boxes are centred: the content area right of the menu
    // once the frame has laid it out, the whole buffer until then.
    Rect overlay_area() const { return overlay_area_.w > 0 && overlay_area_.h > 0 ? overlay_area_ : area(); }
    void set_overlay_area(Rect r) { overlay_area_ = r; }
    const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * w_ + x)]; }
    Cell& at(int x, int y) { return cells_[static_cast<std::size_t>(y * w_ + x)]; }

    // Writes `text` from (x, y), never past `max_x` (exclusive) nor the
    // buffer's edge; a wide cluster that would not fit whole is left out.
    // Returns the column after the last cell written.
    int put(int x, int y, std::string_view text, const Style& style, int max_x = 1 << 30);
    void fill(const Rect& r, const Style& style);
    // Where the terminal's own cursor stands in this frame: set by whatever
    // edits a text (an input, the editor), hidden when nothing does. A cell
    // off the buffer hides it.
    void set_cursor(int x, int y) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_) cursor_ = Point{x, y};
        else cursor_.reset();
    }
    void hide_cursor() { cursor_.reset(); }
    const std::optional<Point>& cursor() const { return cursor_; }
    void set_style(const Rect& r, const Style& style);
    // The key hints this frame's hint rows left out for want of room (key,
    // label), in the order drawn: `?` lists them on the help it opens.
    void note_left_out(std::string key, std::string label) { left_out_.emplace_back(std::move(key), std::move(label)); }
    const std::vector<std::pair<std::string, std::string>>& left_out() const { return left_out_; }

private:
    void clear_cell(int x, int y);
    int w_ = 0, h_ = 0;
    Rect overlay_area_;
    std::optional<Point> cursor_;
    std::vector<Cell> cells_;
    std::vector<std::pair<std::string, std::string>> left_out_;
};

} // namespace brindle::cli::tui::terminal
