#include "cli/tui/writer.h"

#include <fmt/format.h>

namespace brindle::cli::tui {

namespace {

void append_color(std::string& out, const Color& c, bool foreground) {
    switch (c.kind) {
        case Color::Kind::Default: out += foreground ? ";39" : ";49"; break;
        case Color::Kind::Rgb:
            fmt::format_to(std::back_inserter(out), ";{};2;{};{};{}", foreground ? 38 : 48, c.r, c.g, c.b);
            break;
        case Color::Kind::Indexed:
            fmt::format_to(std::back_inserter(out), ";{};5;{}", foreground ? 38 : 48, c.r);
            break;
    }
}

void append_style(std::string& out, const Style& s) {
    out += "\x1b[0";
    if (s.bold) out += ";1";
    if (s.italic) out += ";3";
    if (s.reverse) out += ";7";
    append_color(out, s.fg, true);
    append_color(out, s.bg, false);
    out += 'm';
}

} // namespace

void diff_frames(const Buffer& shown, const Buffer& next, std::string& out) {
    const bool full = shown.width() != next.width() || shown.height() != next.height();
    const std::size_t before = out.size();
    if (full) out += "\x1b[0m\x1b[2J";
    int cx = -1, cy = -1;
    bool styled = false;
    Style current;
    for (int y = 0; y < next.height(); ++y) {
        for (int x = 0; x < next.width(); ++x) {
            const Cell& c = next.at(x, y);
            if (c.width == 0) continue;
            bool same = !full && shown.at(x, y) == c;
            if (same && c.width == 2 && x + 1 < next.width()) same = shown.at(x + 1, y) == next.at(x + 1, y);
            if (same) continue;
            if (cx != x || cy != y) fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
            if (!styled || !(current == c.style)) {
                append_style(out, c.style);
                current = c.style;
                styled = true;
            }
            out += c.symbol.empty() ? std::string(" ") : c.symbol;
            cy = y;
            cx = c.width == 1 ? x + 1 : -1; // after a wide character, place the cursor again
        }
    }
    if (out.size() != before) out += "\x1b[0m";
}

} // namespace brindle::cli::tui
