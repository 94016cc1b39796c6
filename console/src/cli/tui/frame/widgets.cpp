/*
 * Builds the palette and paints the small shared pieces into the cell buffer. `make_theme` detects
 * the colour mode once and fits the 24-bit values to it; the drawing functions then take ready
 * styles or the Theme. Boxes hand back the area left inside their border, for the content to go
 * into. The input, list and code preview functions keep no scroll state: each call works out its
 * first visible column, row or line from the cursor, selection or start line it is given.
 */
#include "cli/tui/frame/widgets.h"

#include <algorithm>

#include "cli/tui/frame/text_rows.h"

namespace brindle::cli::tui::frame {

using terminal::Buffer, terminal::codepoint_width, terminal::Color, terminal::color_for_mode, terminal::ColorMode,
    terminal::detect_color_mode, terminal::Rect, terminal::Style, terminal::text_width;

Style selection_style(bool no_color, Color accent, Color black) {
    Style s;
    if (no_color) {
        s.reverse = true;
        return s;
    }
    s.fg = black;
    s.bg = accent;
    s.bold = true;
    return s;
}

Style Theme::selected() const {
    return selection_style(no_color, accent, black);
}

std::uint32_t app_accent(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return 0x8BE9FD;
        case core::AppType::Codex: return 0x50FA7B;
        case core::AppType::Gemini: return 0xFF79C6;
        case core::AppType::OpenCode: return 0xFFB86C;
        case core::AppType::Hermes: return 0xF1FA8C;
        case core::AppType::OpenClaw: return 0xFF4F40;
    }
    // Reached by a value that no case names; it gets the same accent as Claude.
    return 0x8BE9FD;
}

Theme make_theme(core::AppType app) {
    const ColorMode mode = detect_color_mode();
    Theme t;
    t.no_color = mode == ColorMode::None;
    t.accent = color_for_mode(mode, app_accent(app));
    t.ok = color_for_mode(mode, 0x50FA7B);
    t.warn = color_for_mode(mode, 0xF1FA8C);
    t.err = color_for_mode(mode, 0xFF5555);
    t.dim = color_for_mode(mode, 0x6272A4);
    t.comment = t.dim;
    t.info = color_for_mode(mode, 0x8BE9FD);
    t.surface = color_for_mode(mode, 0x44475A);
    t.white = color_for_mode(mode, 0xFFFFFF);
    // Palette entries 0 and 7 follow the terminal's own scheme, so they bypass `color_for_mode`
    // and need their own check for the mode without colours.
    t.black = t.no_color ? Color{} : Color::indexed(0);
    t.terminal_white = t.no_color ? Color{} : Color::indexed(7);
    return t;
}

Style Theme::fg(Color c, bool bold) const {
    // The qualifier is needed: a plain `fg` would find this member again and recurse without end.
    return frame::fg(c, bold);
}

Style fg(Color c, bool bold) {
    Style s;
    s.fg = c;
    s.bold = bold;
    return s;
}

Rect block(Buffer& b, Rect r, std::string_view title, Style border, std::optional<Style> title_style) {
    // Below two cells either way the border has no room; `draw_rows` and `draw_code_preview` draw
    // nothing in the empty area returned.
    if (r.w < 2 || r.h < 2) return {r.x, r.y, 0, 0};
    for (int x = r.x + 1; x < r.right() - 1; ++x) {
        b.put(x, r.y, "─", border);
        b.put(x, r.bottom() - 1, "─", border);
    }
    for (int y = r.y + 1; y < r.bottom() - 1; ++y) {
        b.put(r.x, y, "│", border);
        b.put(r.right() - 1, y, "│", border);
    }
    b.put(r.x, r.y, "┌", border);
    b.put(r.right() - 1, r.y, "┐", border);
    b.put(r.x, r.bottom() - 1, "└", border);
    b.put(r.right() - 1, r.bottom() - 1, "┘", border);
    // Comes after the top line, which it overwrites, and is cut before the last column so that the
    // right corner survives.
    if (!title.empty()) b.put(r.x + 1, r.y, title, title_style.value_or(border), r.right() - 1);
    return r.inner();
}

Rect centered(Rect area, int w, int h) {
    w = std::min(w, area.w);
    h = std::min(h, area.h);
    // An odd remainder goes to the right and bottom: a width of 51 in 80 leaves 14 columns before
    // and 15 after.
    return {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
}

Rect dialog_box(Buffer& b, const Theme& t, int w, int h, std::string_view title) {
    Rect r = centered(b.overlay_area(), w, h);
    // `block` paints only border and title, so without this fill the page's old cells would show
    // inside the dialog.
    b.fill(r, Style{});
    return block(b, r, std::string(title), fg(t.accent, true));
}

namespace {

// One cell's worth of an input: a character with what terminals draw into
// it (marks, a joined emoji, a skin tone, the second half of a flag), and
// the first character it holds, since the cursor counts characters.
struct InputPiece {
    std::string text;
    std::size_t first = 0;
};

// Splits the characters so that a cluster is never cut or drawn in parts. Each character either
// joins the last piece or opens a new one at its own index.
std::vector<InputPiece> input_pieces(const std::u32string& chars) {
    std::vector<InputPiece> out;
    // Starting as if after a control character makes the first character open a piece, so
    // `out.back()` always has one to return.
    bool control_before = true, zwj_before = false, flag_open = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        const bool flag = c >= 0x1F1E6 && c <= 0x1F1FF;
        const bool joins = !control_before && !control &&
                           (codepoint_width(c) == 0 || (zwj_before && codepoint_width(c) == 2) ||
                            (c >= 0x1F3FB && c <= 0x1F3FF) || (flag && flag_open));
        if (joins) {
            terminal::text_edit::append_utf8(out.back().text, c);
        } else {
            out.push_back({{}, i});
            terminal::text_edit::append_utf8(out.back().text, c);
        }
        // Flags pair up: of four regional indicators in a row the second joins the first, which
        // closes the flag, and the third opens a new piece.
        flag_open = flag && !(joins && flag_open);
        zwj_before = c == 0x200D;
        control_before = control;
    }
    return out;
}

} // namespace

void draw_input(Buffer& b, int x, int y, int max_x, const terminal::text_edit::TextInput& input, bool focused,
                bool masked, Style style) {
    const int width = max_x - x;
    if (width <= 0) return;
    std::u32string chars = terminal::text_edit::decode_utf8(input.text);
    // Replaced one for one before the split, so the cursor's character index still fits the masked
    // text.
    if (masked) chars.assign(chars.size(), U'•');
    const std::vector<InputPiece> pieces = input_pieces(chars);
    // Columns before each piece; the cursor stands before the first piece it
    // has not passed (inside a cluster: after it).
    std::vector<int> before(pieces.size() + 1, 0);
    // The extra last entry is the full width, the column of a cursor that stands after the last
    // piece.
    for (std::size_t p = 0; p < pieces.size(); ++p) before[p + 1] = before[p] + text_width(pieces[p].text);
    const std::size_t cur = std::min(input.cursor, chars.size());
    std::size_t at = 0;
    while (at < pieces.size() && pieces[at].first < cur) ++at;
    // The window starts only as far right as keeps the cursor's column in
    // it; a wide character cut by its start is left out whole.
    const int column = before[at];
    // One column is kept for a cursor at the end: with width 10 and 14 columns of text, the start
    // is 14 - 9 = 5.
    const int start = std::max(0, column - (width - 1));
    std::size_t first = 0;
    while (first < pieces.size() && before[first] < start) ++first;
    int cx = x;
    for (std::size_t p = first; p < pieces.size() && before[p + 1] - before[first] <= width; ++p)
        cx = b.put(cx, y, pieces[p].text, style, max_x);
    if (focused) b.set_cursor(x + std::min(column - before[first], width - 1), y);
}

void draw_rows(Buffer& b, const Theme& t, Rect r, const std::vector<std::string>& rows,
               std::optional<std::size_t> selected, bool focused) {
    if (r.h <= 0 || r.w <= 0) return;
    // Without a selection, -1 matches no row and leaves the list at its top.
    const int sel = selected ? static_cast<int>(*selected) : -1;
    // Scrolls only once the selection passes the last row: height 10 and selection 12 give first
    // row 3, with the selection at the bottom. This also holds while the list is unfocused and
    // shows no highlight.
    const int first = std::max(0, sel - r.h + 1);
    for (int i = 0; i < r.h && first + i < static_cast<int>(rows.size()); ++i) {
        const int y = r.y + i;
        const bool is_sel = focused && first + i == sel;
        Style s = is_sel ? t.selected() : Style{};
        // Fills the whole width first, so the highlight runs on past the end of the text.
        if (is_sel) b.fill({r.x, y, r.w, 1}, s);
        // Colour marks the selected row by itself; only without colours does
        // the row need the symbol (and the others its width, to stay aligned).
        const std::string mark = t.no_color ? (is_sel ? "➤ " : "  ") : "";
        b.put(r.x, y, mark + rows[static_cast<std::size_t>(first + i)], s, r.right());
    }
}

std::vector<std::string> code_rows(std::string_view line, int width) {
    std::vector<std::string> rows;
    for (const auto& row : editor::line_rows(line, width, editor::EditorKind::Json))
        rows.push_back(editor::row_text(line, row));
    return rows;
}

Style bg(Color c) {
    Style s;
    s.bg = c;
    return s;
}

void draw_code_preview(Buffer& b, Rect r, std::string_view text, int first, Style style,
                       const std::set<std::size_t>* marked, Style mark_style) {
    const Rect in{r.x + 1, r.y, r.w - 1, r.h};
    if (in.w <= 0 || in.h <= 0) return;
    const auto lines = editor::split_lines(text);
    // Also protects `lines.size() - 1` and `heights.back()` below, which need at least one line.
    if (lines.empty()) return;
    std::vector<int> heights;
    heights.reserve(lines.size());
    for (const auto& l : lines) heights.push_back(static_cast<int>(code_rows(l, in.w).size()));
    // The last start that still fills the area from the end of the text.
    std::size_t last_start = lines.size() - 1;
    for (int rows = heights.back(); last_start > 0 && rows + heights[last_start - 1] <= in.h; --last_start)
        rows += heights[last_start - 1];
    // A negative `first` is raised to 0 before the cast; as an unsigned number it would be huge
    // and jump to the end.
    std::size_t start = std::min(static_cast<std::size_t>(std::max(first, 0)), last_start);
    int y = in.y;
    for (std::size_t i = start; i < lines.size() && y < in.bottom(); ++i)
        for (const auto& row : code_rows(lines[i], in.w)) {
            if (y >= in.bottom()) break;
            if (marked && marked->contains(i)) {
                // A row of spaces only gives npos, which `min` turns into the row's length: all of
                // it counts as indentation.
                const std::size_t indent = std::min(row.find_first_not_of(' '), row.size());
                const int x = b.put(in.x, y, row.substr(0, indent), style, in.right());
                b.put(x, y++, row.substr(indent), mark_style, in.right());
                continue;
            }
            b.put(in.x, y++, row, style, in.right());
        }
}

} // namespace brindle::cli::tui::frame
