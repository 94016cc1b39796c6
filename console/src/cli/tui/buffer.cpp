#include "cli/tui/buffer.h"

#include <unicode/utf8.h>

#include "cli/ui/table.h"

namespace brindle::cli::tui {

namespace {

// Decodes one code point at `i`; an invalid byte reads as U+FFFD.
char32_t next_codepoint(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(p, pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

} // namespace

int codepoint_width(char32_t c) {
    return ui::codepoint_width(c);
}

int text_width(std::string_view utf8) {
    int w = 0;
    for (std::size_t i = 0; i < utf8.size();) w += codepoint_width(next_codepoint(utf8, i));
    return w;
}

std::string truncate_to_width(std::string_view text, int width) {
    int w = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        int cw = codepoint_width(next_codepoint(text, i));
        if (w + cw > width) return std::string(text.substr(0, start));
        w += cw;
    }
    return std::string(text);
}

void Buffer::resize(int width, int height) {
    w_ = std::max(0, width);
    h_ = std::max(0, height);
    overlay_area_ = {};
    cells_.assign(static_cast<std::size_t>(w_ * h_), Cell{});
}

void Buffer::clear() {
    std::fill(cells_.begin(), cells_.end(), Cell{});
}

void Buffer::clear_cell(int x, int y) {
    // Overwriting half of a wide character blanks its other half.
    Cell& c = at(x, y);
    if (c.width == 0 && x > 0 && at(x - 1, y).width == 2) at(x - 1, y) = Cell{" ", at(x - 1, y).style, 1};
    if (c.width == 2 && x + 1 < w_) at(x + 1, y) = Cell{" ", at(x + 1, y).style, 1};
}

int Buffer::put(int x, int y, std::string_view text, const Style& style, int max_x) {
    if (y < 0 || y >= h_) return x;
    max_x = std::min(max_x, w_);
    std::size_t i = 0;
    int last = -1; // the cell that zero-width marks join
    while (i < text.size()) {
        std::size_t start = i;
        char32_t cp = next_codepoint(text, i);
        if (cp == '\n' || cp == '\r' || cp == '\t') cp = ' ';
        int cw = codepoint_width(cp);
        if (cw == 0) {
            if (last >= 0 && cp >= 0x20) at(last, y).symbol.append(text.substr(start, i - start));
            continue;
        }
        if (x + cw > max_x) break;
        if (x >= 0) {
            clear_cell(x, y);
            if (cw == 2) clear_cell(x + 1, y);
            at(x, y) = Cell{std::string(text.substr(start, i - start)), style, static_cast<std::uint8_t>(cw)};
            if (cw == 2) at(x + 1, y) = Cell{"", style, 0};
            last = x;
        }
        x += cw;
    }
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

} // namespace brindle::cli::tui
