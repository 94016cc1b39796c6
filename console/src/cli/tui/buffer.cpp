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

// What a code point of outside text puts in a cell: a tab or a line break
// stands as one space, any other control character (C0, DEL, C1) as
// nothing, and a byte that is not UTF-8 as U+FFFD. A cell never holds a
// byte the terminal would act on rather than show: the writer sends cells
// as they are, and the frame differ trusts what it sent.
char32_t printable(char32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f') return ' ';
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return 0;
    return cp;
}

int shown_width(char32_t cp) {
    cp = printable(cp);
    return cp == 0 ? 0 : codepoint_width(cp);
}

std::string encode(char32_t cp) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool failed = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, static_cast<UChar32>(cp), failed);
    return failed ? std::string("\xEF\xBF\xBD") : std::string(buf, static_cast<std::size_t>(n));
}

} // namespace

int codepoint_width(char32_t c) {
    return ui::codepoint_width(c);
}

// Widths are of the text as a cell shows it, so what is measured is what is drawn.
int text_width(std::string_view utf8) {
    int w = 0;
    for (std::size_t i = 0; i < utf8.size();) w += shown_width(next_codepoint(utf8, i));
    return w;
}

std::string truncate_to_width(std::string_view text, int width) {
    int w = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        int cw = shown_width(next_codepoint(text, i));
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
        const char32_t cp = printable(next_codepoint(text, i));
        if (cp == 0) continue;
        const std::string symbol = encode(cp);
        int cw = codepoint_width(cp);
        if (cw == 0) {
            if (last >= 0) at(last, y).symbol += symbol;
            continue;
        }
        if (x + cw > max_x) break;
        if (x >= 0) {
            clear_cell(x, y);
            if (cw == 2) clear_cell(x + 1, y);
            at(x, y) = Cell{symbol, style, static_cast<std::uint8_t>(cw)};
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
