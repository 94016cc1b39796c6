#include "cli/tui/terminal/buffer.h"

#include "cli/ui/table.h"
#include "cli/ui/text.h"

namespace brindle::cli::tui::terminal {

int codepoint_width(char32_t c) {
    return ui::codepoint_width(c);
}

// Widths are of the text as a cell shows it, so what is measured is what is
// drawn. Text reaches a cell only through `put`, which makes it printable
// (cli/ui/text.h): a cell never holds a byte the terminal would act on rather
// than show, since the writer sends cells as they are and the frame differ
// trusts what it sent.
int text_width(std::string_view utf8) {
    int w = 0;
    ui::for_each_cluster(utf8, [&](std::string_view, int cw) {
        w += cw;
        return true;
    });
    return w;
}

std::string truncate_to_width(std::string_view text, int width) {
    std::string out;
    int w = 0;
    ui::for_each_cluster(text, [&](std::string_view cluster, int cw) {
        if (w + cw > width) return false;
        w += cw;
        out += cluster;
        return true;
    });
    return out;
}

std::vector<std::string> grapheme_clusters(std::string_view text) {
    std::vector<std::string> out;
    ui::for_each_cluster(text, [&](std::string_view cluster, int) {
        out.emplace_back(cluster);
        return true;
    });
    return out;
}

void Buffer::resize(int width, int height) {
    w_ = std::max(0, width);
    h_ = std::max(0, height);
    overlay_area_ = {};
    cursor_.reset();
    left_out_.clear();
    cells_.assign(static_cast<std::size_t>(w_ * h_), Cell{});
}

void Buffer::clear() {
    cursor_.reset();
    left_out_.clear();
    std::fill(cells_.begin(), cells_.end(), Cell{});
}

void Buffer::clear_cell(int x, int y) {
    // Overwriting any cell of a wide cluster blanks the rest of it.
    int head = x;
    while (head > 0 && at(head, y).width == 0) --head;
    const int width = at(head, y).width;
    if (width <= 1 || head + width <= x) return;
    const Style style = at(head, y).style;
    for (int i = head; i < std::min(w_, head + width); ++i) at(i, y) = Cell{" ", style, 1};
}

int Buffer::put(int x, int y, std::string_view text, const Style& style, int max_x) {
    if (y < 0 || y >= h_) return x;
    max_x = std::min(max_x, w_);
    int last = -1; // the cell that a cluster of no width joins
    ui::for_each_cluster(text, [&](std::string_view cluster, int cw) {
        if (cw == 0) {
            if (last >= 0) at(last, y).symbol += cluster;
            return true;
        }
        if (x + cw > max_x) return false;
        if (x >= 0) {
            for (int i = 0; i < cw; ++i) clear_cell(x + i, y);
            at(x, y) = Cell{std::string(cluster), style, static_cast<std::uint8_t>(std::min(cw, 255))};
            for (int i = 1; i < cw; ++i) at(x + i, y) = Cell{"", style, 0};
            last = x;
        }
        x += cw;
        return true;
    });
    return x;
}

void Buffer::fill(const Rect& r, const Style& style) {
    for (int y = std::max(0, r.y); y < std::min(h_, r.bottom()); ++y)
        for (int x = std::max(0, r.x); x < std::min(w_, r.right()); ++x) {
            clear_cell(x, y);
            at(x, y) = Cell{" ", style, 1};
        }
}

void Buffer::set_style(const Rect& r, const Style& style) {
    for (int y = std::max(0, r.y); y < std::min(h_, r.bottom()); ++y)
        for (int x = std::max(0, r.x); x < std::min(w_, r.right()); ++x) at(x, y).style = style;
}

} // namespace brindle::cli::tui::terminal
