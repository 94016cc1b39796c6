#include "cli/tui/terminal/writer.h"

#include <fmt/format.h>

namespace brindle::cli::tui::terminal {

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

// True when a cell holds more than one code point: a cluster that terminals
// may draw wider or narrower than its cells (one without joined emoji draws
// each part, an older one leaves out a skin tone's join).
bool composed(const Cell& c) {
    std::size_t n = 0;
    for (char ch : c.symbol)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80 && ++n > 1) return true;
    return false;
}

} // namespace

void diff_frames(const Buffer& shown, const Buffer& next, std::string& out) {
    const bool full = shown.width() != next.width() || shown.height() != next.height();
    const std::size_t before = out.size();
    if (full) out += "\x1b[0m\x1b[2J";
    int cx = -1, cy = -1;
    bool styled = false;
    Style current;
    auto move_to = [&](int x, int y) {
        if (cx != x || cy != y) fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
    };
    auto set_style = [&](const Style& s) {
        if (!styled || !(current == s)) {
            append_style(out, s);
            current = s;
            styled = true;
        }
    };
    for (int y = 0; y < next.height(); ++y) {
        // Once a composed cluster is written, the rest of its row is written
        // too: what the terminal drew past the cluster's cells is overwritten.
        bool rest = false;
        for (int x = 0; x < next.width(); ++x) {
            const Cell& c = next.at(x, y);
            if (c.width == 0) continue;
            bool same = !full && !rest && shown.at(x, y) == c;
            for (int k = 1; same && k < c.width && x + k < next.width(); ++k)
                same = shown.at(x + k, y) == next.at(x + k, y);
            if (same) continue;
            move_to(x, y);
            set_style(c.style);
            if (composed(c)) {
                // Blank its cells first, so a terminal that draws it narrower
                // leaves nothing of the previous screen beside it.
                out.append(static_cast<std::size_t>(c.width), ' ');
                fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
                rest = true;
            }
            out += c.symbol.empty() ? std::string(" ") : c.symbol;
            cy = y;
            cx = c.width == 1 && !composed(c) ? x + 1 : -1; // after a wide cluster, place the cursor again
        }
    }
    const bool wrote = out.size() != before;
    if (wrote) out += "\x1b[0m";
    // DECTCEM (every terminal the UI runs in knows it): the cursor shows only
    // where a text is being edited, so an input method's pre-edit and a
    // screen reader follow the text, and nowhere else.
    const auto& was = shown.cursor();
    const auto& now = next.cursor();
    if (now) {
        if (wrote || full || was != now) fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", now->y + 1, now->x + 1);
        if (!was) out += "\x1b[?25h";
    } else if (was) {
        out += "\x1b[?25l";
    }
}

} // namespace brindle::cli::tui::terminal
