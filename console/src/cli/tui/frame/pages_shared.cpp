/*
 * Fits text, key hints, boxes and tables into rectangles of terminal cells, and masks secrets
 * before they are shown. The drawing functions cut or wrap their texts with the fit and wrap
 * helpers, stop at the right edge of their rectangle and drop rows that fall below it. Widths are
 * counted in cells, not bytes, and the fit helpers return an empty text for a width of 0 or less.
 * Nothing is remembered between calls: a table's scroll position, for one, is worked out anew from
 * its selection. Both JSON redactions share one recursive walk, which asks is_sensitive_key about
 * object keys.
 */
#include "cli/tui/frame/pages_shared.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "cli/base/i18n.h"
#include "cli/tui/frame/text_rows.h"
#include "cli/tui/terminal/text_edit.h"
#include "cli/tui/frame/widgets.h"
#include "text/text.h"
#include "text/clock.h"

namespace brindle::cli::tui::frame {

using terminal::Buffer, terminal::grapheme_clusters, terminal::Rect, terminal::Style, terminal::text_width,
    terminal::truncate_to_width;

using base::i18n::tr;

std::string common_snippet_title(core::AppType app) {
    const std::string name(core::app_display_name(app));
    return tr("Common Snippet (" + name + ")", "通用片段 (" + name + ")");
}

Rect page_block(Buffer& b, Rect r, std::string_view title, bool focused, const Theme& t) {
    return frame::block(b, r, title, focused ? t.fg(t.accent, true) : t.fg(t.dim), Style{});
}

void draw_key_hints(Buffer& b, Rect r, const Theme& t, const std::vector<Hint>& all, bool centred) {
    if (r.w <= 0 || r.h <= 0 || all.empty()) return;
    // Hints that do not fit are left out whole, from the last one on.
    std::vector<Hint> hints = all;
    // The line's width: the hints two cells apart, in colour mode with a
    // space before them (the one after them is padding that may be cut).
    auto width_of = [&] {
        // The loop adds two cells after every hint, the last one too, so the start value takes
        // them back; colour mode keeps one for the leading space. "a add" and "e edit" in colour:
        // -1 + 7 + 8 = 14.
        int w = t.no_color ? -2 : -1;
        for (const auto& [k, l] : hints) w += text_width(k) + 1 + text_width(l) + 2;
        return w;
    };
    if (width_of() > r.w) {
        // What is left out is one key away: the help `?` opens lists it.
        const Hint more{"?", tr("more", "更多")};
        // "? more" goes in before the trimming so that its own width counts. The loop then erases
        // the entry just before it, and stops at the first hint plus "? more".
        hints.push_back(more);
        while (hints.size() > 2 && width_of() > r.w) hints.erase(hints.end() - 2);
        // Where even that pair is too wide, the first hint matters more than the pointer to the
        // help.
        if (width_of() > r.w) hints = {all.front()};
        // The kept hints are a prefix of `all`, so their number is the index of the first one
        // dropped: with 2 of 5 kept plus "? more", the loop reports 2, 3 and 4.
        for (std::size_t i = hints.size() - (hints.back() == more ? 1 : 0); i < all.size(); ++i)
            b.note_left_out(all[i].first, all[i].second);
    }
    if (width_of() > r.w) {
        // Not even the first hint fits: it is cut between its words.
        const auto& [k, l] = hints.front();
        const std::string line = t.no_color ? k + "=" + l : k + " " + l;
        const int pad = t.no_color ? 0 : 1;
        b.put(r.x + pad, r.y, fit_words(line, r.w - pad), t.no_color ? Style{} : Style{t.white, t.surface}, r.right());
        return;
    }
    // One style serves the whole line here, so it is built as a single string; in colour the keys
    // are bold and the line has to be put piece by piece.
    if (t.no_color) {
        std::string line;
        for (const auto& [k, l] : hints) line += (line.empty() ? "" : "  ") + k + "=" + l;
        int x = centred ? r.x + std::max(0, (r.w - text_width(line)) / 2) : r.x;
        b.put(x, r.y, line, Style{}, r.right());
        return;
    }
    // Centred as the line with a cell of margin on either side.
    const int width = width_of() + 3;
    int x = centred ? r.x + std::max(0, (r.w - width) / 2) : r.x;
    Style plain{t.white, t.surface};
    Style bold{t.white, t.surface, true};
    // `put` returns the column after what it wrote, and each piece starts there, so the order of
    // these calls is the order on screen.
    x = b.put(x, r.y, " ", plain, r.right());
    bool first = true;
    for (const auto& [k, l] : hints) {
        if (!first) x = b.put(x, r.y, "  ", plain, r.right());
        first = false;
        x = b.put(x, r.y, k, bold, r.right());
        x = b.put(x, r.y, " " + l, plain, r.right());
    }
    b.put(x, r.y, " ", plain, r.right());
}

void draw_placeholder(Buffer& b, Rect r, const Theme& t, std::string_view text) {
    Rect in = frame::block(b, r, "", t.fg(t.dim));
    if (in.w <= 0 || in.h <= 0) return;
    // Wrapped at spaces into the rows the box has, each indented as the
    // first; what does not fit below is left out.
    const int indent = in.w > 2 ? 2 : 0;
    int y = in.y;
    for (const auto& row : wrap_words(std::string(text), in.w - indent)) {
        if (y >= in.bottom()) break;
        b.put(in.x + indent, y++, row, t.fg(t.dim), in.right());
    }
}

// The 4 cells are the two sides of the border and the indent of 2 in `draw_placeholder`. Both
// functions must wrap at the same width, or the box gets too few or too many rows: 44 cells wrap
// at 40, and a text of two rows needs a height of 4. At 4 cells or fewer no width is left to wrap
// at.
int placeholder_height(int width, std::string_view text) {
    if (width <= 4) return 3;
    const auto rows = static_cast<int>(wrap_words(std::string(text), width - 4).size());
    return 2 + std::max(1, rows);
}

// The returned height lets the caller place what comes below; it is 0, with nothing drawn, where
// `r` has no rows.
int draw_summary_box(Buffer& b, Rect r, const Theme& t, std::string_view text) {
    const int h = std::min(placeholder_height(r.w, text), r.h);
    if (h <= 0) return 0;
    draw_placeholder(b, {r.x, r.y, r.w, h}, t, text);
    return h;
}

void draw_centered_lines(Buffer& b, Rect r, const std::vector<std::pair<std::string, Style>>& given,
                         std::optional<int> lead) {
    if (r.w <= 0 || r.h <= 0) return;
    // A line wider than the area is wrapped at spaces, never cut.
    std::vector<std::pair<std::string, Style>> lines;
    for (const auto& [text, style] : given)
        for (auto& row : wrap_words(text, r.w)) lines.emplace_back(std::move(row), style);
    const int n = static_cast<int>(lines.size());
    // A given lead replaces the centring, and a negative one counts as 0. Lines that fill the area
    // or exceed it start at the top, so the last ones are lost and not the first; 3 lines in 10
    // rows start 3 down.
    int y = r.y + (lead ? std::max(0, *lead) : n < r.h ? (r.h - n) / 2 : 0);
    for (const auto& [text, style] : lines) {
        if (y >= r.bottom()) break;
        const int w = text_width(text);
        b.put(r.x + std::max(0, (r.w - w) / 2), y++, text, style, r.right());
    }
}

namespace {

// The fixed columns' widths in a row of `room` cells (one cell between columns).
std::vector<int> column_widths(const Table& table, int room) {
    std::vector<int> widths = table.widths;
    if (table.last_min <= 0 || widths.empty()) return widths;
    int fixed = 0;
    for (int w : widths) fixed += w;
    const int gaps = static_cast<int>(widths.size());
    // One gap follows each fixed column. Widths 20, 10 and 10 with a `last_min` of 10 in 43 cells:
    // 43 - 3 - 10 leaves 30 for the 40 wanted, so they become 15, 7 and 7, and the cell lost to
    // rounding makes the first 16.
    const int spare = room - gaps - table.last_min;
    if (fixed <= spare) return widths;
    // Each fixed column keeps its share of what is left, at least one cell;
    // the cells lost to rounding go to the first columns.
    const int keep = std::max(spare, gaps);
    int given = 0;
    for (int& w : widths) {
        // The minimum of one cell can push the sum past `keep`; the loop below then adds nothing.
        w = std::max(1, w * keep / fixed);
        given += w;
    }
    // Rounding down loses less than one cell per column, so one pass over the columns is enough.
    for (std::size_t c = 0; given < keep && c < widths.size(); ++c, ++given) ++widths[c];
    return widths;
}

} // namespace

// Without a line feed `find` gives npos and the whole text is kept. The result is a view into the
// argument and must not outlive it.
std::string_view first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

void draw_table(Buffer& b, Rect r, const Theme& t, const Table& table) {
    if (r.w <= 0 || r.h <= 0) return;
    int y = r.y;
    // Without colour a selected row is marked by an arrow, so every row, the header included,
    // leaves two cells for it to keep the columns aligned.
    const int marker = t.no_color ? 2 : 0;
    const std::vector<int> widths = column_widths(table, r.w - marker);
    auto columns = [&](int row_y, const std::vector<std::string>& cells, Style s, const std::string* note) {
        int x = r.x + marker;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // A cell beyond the given widths is treated as the last column too, and takes all the
            // room up to the right edge.
            const bool last = c + 1 == cells.size() || c >= widths.size();
            const int w = last ? r.right() - x : widths[c];
            // A column that no longer fits is left out whole, with those after it.
            if (w <= 0 || (!last && x + w > r.right())) break;
            const int end = std::min(x + w, r.right());
            if (c == 0 && note && !note->empty()) {
                const std::string_view head = first_line(cells[c]);
                // The note is dropped only when the cell's own text already fills the column.
                // Otherwise the text is drawn whole and the note gets the rest: in 20 cells, a
                // text of 15 leaves 5 for a note of 10, shown as 4 cells and "…".
                if (text_width(std::string(head) + *note) > w && text_width(head) >= w) {
                    b.put(x, row_y, fit(head, w), s, end);
                } else {
                    const int used = b.put(x, row_y, std::string(head), s, end);
                    Style ns = s;
                    ns.fg = t.comment;
                    b.put(used, row_y, fit(*note, w - text_width(head)), ns, end);
                }
            } else if (c < table.clipped.size() && table.clipped[c]) {
                b.put(x, row_y, std::string(first_line(cells[c])), s, end);
            } else b.put(x, row_y, fit(first_line(cells[c]), w), s, end);
            x += w + 1;
            if (x >= r.right()) break;
        }
    };
    if (!table.header.empty()) {
        columns(y++, table.header, table.header_style.value_or(t.fg(t.dim, true)), nullptr);
    }
    const int room = r.bottom() - y;
    if (room <= 0) return;
    const int n = static_cast<int>(table.rows.size());
    const int sel = table.selected ? static_cast<int>(*table.selected) : -1;
    int first = 0;
    // The view scrolls just far enough to put the selection on the bottom row: with room for 10,
    // selecting row 14 makes row 5 the first one shown.
    if (sel >= room) first = sel - room + 1;
    for (int i = first; i < n && y < r.bottom(); ++i, ++y) {
        const bool is_sel = i == sel;
        Style s = is_sel ? t.selected() : Style{};
        if (is_sel) {
            // Filled before the cells are drawn, so that the gaps and the empty end of the row
            // carry the selection's style as well.
            b.fill({r.x, y, r.w, 1}, s);
            if (t.no_color) b.put(r.x, y, "➤ ", s, r.right());
        }
        const auto row = static_cast<std::size_t>(i);
        columns(y, table.rows[row], s, row < table.first_cell_notes.size() ? &table.first_cell_notes[row] : nullptr);
    }
}

std::string installed_counts_by_app(const std::array<std::size_t, 5>& counts) {
    auto c = [&](std::size_t k) { return std::to_string(counts[k]); };
    return tr("Installed · Claude: ", "已安装 · Claude: ") + c(0) + " · Codex: " + c(1) + " · Gemini: " + c(2) +
           " · OpenCode: " + c(3) + " · Hermes: " + c(4);
}

std::vector<int> app_column_widths(int width) {
    // With their gaps these take 47 cells, the narrow set below 36. At 100 cells the name gets 50;
    // at 80 it gets 80 - 47 = 33; at 50 only 3 would remain, so the narrow set is used and the
    // name gets 14.
    std::vector<int> apps{8, 8, 8, 10, 8};
    auto taken = [&] {
        int w = 0;
        for (int a : apps) w += a + 1; // each column and the gap before it
        return w;
    };
    int name = width / 2;
    if (name + taken() > width) name = width - taken();
    if (name < 12) {
        apps = {6, 5, 6, 8, 6};
        name = std::max(width / 2, 1);
        if (name + taken() > width) name = std::max(1, width - taken());
    }
    std::vector<int> widths{name};
    // `draw_table` gives the last cell whatever remains, so only the columns before it have a
    // width listed.
    widths.insert(widths.end(), apps.begin(), apps.end() - 1); // the last column takes the rest
    return widths;
}

// Zero takes the plural form in English: "0 prompts".
std::string counted(std::size_t n, std::string_view one, std::string_view many, std::string_view zh) {
    const std::string number = std::to_string(n);
    return tr(number + " " + std::string(n == 1 ? one : many), number + std::string(zh));
}

std::string fit(std::string_view text, int width) {
    if (width <= 0) return {};
    if (text_width(text) <= width) return std::string(text);
    if (width == 1) return "…";
    // One cell is held back for the "…", so the result stays within `width`.
    return truncate_to_width(text, width - 1) + "…";
}

// Tries the spaces from the last to the first: "Hello big world" in 10 cells is cut at the second
// space and gives "Hello big…", exactly 10 wide. The search ends at a space in column 0, as there
// is no word before it.
std::string fit_words(std::string_view text, int width) {
    if (width <= 0) return {};
    if (text_width(text) <= width) return std::string(text);
    // The longest run of whole words that leaves room for "…".
    for (std::size_t cut = text.rfind(' '); cut != std::string_view::npos && cut > 0; cut = text.rfind(' ', cut - 1)) {
        const std::string_view head = text::trim_end(text.substr(0, cut), " ");
        if (!head.empty() && text_width(head) + 1 <= width) return std::string(head) + "…";
    }
    return fit(text, width);
}

std::string question_text(std::string_view text) {
    return fit_middle(text, 40);
}

std::string fit_middle(std::string_view text, int width) {
    if (width <= 0) return {};
    if (text_width(text) <= width) return std::string(text);
    if (width == 1) return "…";
    const auto clusters = grapheme_clusters(text);
    // The "…" takes one cell and the start gets the odd one: a width of 10 gives 5 cells of start
    // and 4 of end. As the text is wider than `width`, the two parts cannot overlap.
    const int tail_room = (width - 1) / 2, head_room = width - 1 - tail_room;
    std::string head, tail;
    int w = 0;
    // Whole grapheme clusters are taken, so an accent or joined emoji is not torn apart. A
    // two-cell cluster that no longer fits ends its side, which can leave the result a cell short.
    for (const auto& c : clusters) {
        const int cw = text_width(c);
        if (w + cw > head_room) break;
        head += c;
        w += cw;
    }
    w = 0;
    for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
        const int cw = text_width(*it);
        if (w + cw > tail_room) break;
        tail.insert(0, *it);
        w += cw;
    }
    return head + "…" + tail;
}

std::string fit_path(std::string_view path, int width) {
    if (width <= 0) return {};
    if (text_width(path) <= width) return std::string(path);
    // Starts after the first character, since cutting at a leading slash would remove nothing. The
    // first slash whose tail fits keeps the most folders: "/home/user/.openclaw/workspace" in 22
    // cells gives "…/.openclaw/workspace", 21 wide.
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const std::string_view tail = path.substr(slash);
        if (text_width(tail) + 1 <= width) return "…" + std::string(tail);
    }
    return fit(path, width);
}

std::vector<std::string> wrap_words(const std::string& line, int width) {
    // A line that fits, or a width that allows no wrapping, comes back untouched, trailing spaces
    // included.
    if (width <= 0 || text_width(line) <= width) return {line};
    std::vector<std::string> out;
    std::string row;
    auto flush = [&] {
        row.erase(text::trim_end(row, " ").size());
        out.push_back(std::move(row));
        // A moved-from string has an unspecified content, so it is cleared before the next row is
        // collected in it.
        row.clear();
    };
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t space = line.find(' ', i);
        // A word carries the space after it, which keeps the spacing inside a row as it was.
        const std::size_t end = space == std::string::npos ? line.size() : space + 1;
        const std::string word = line.substr(i, end - i);
        i = end;
        // That space is not counted, because `flush` trims it at a break: "aaa bbb ccc" in 7 cells
        // gives "aaa bbb" and "ccc".
        const int word_w = text_width(word) - (word.back() == ' ' ? 1 : 0);
        if (!row.empty() && text_width(row) + word_w > width) flush();
        if (word_w <= width) {
            row += word;
            continue;
        }
        // Any row begun earlier has been flushed by now, as a word this wide never fits behind it.
        // The last piece stays open as the current row, so the following words continue after it.
        auto pieces = editor::wrap_display_rows(word, width);
        for (std::size_t p = 0; p + 1 < pieces.size(); ++p) out.push_back(pieces[p]);
        row = pieces.empty() ? std::string() : pieces.back();
    }
    if (!row.empty() || out.empty()) flush();
    return out;
}

// Hints are told apart by two spaces, so a single space may stand inside one. In 21 cells "a add
// e edit  d delete" becomes "a add  e edit  ? more", and "d delete" is appended to `left_out`.
// Where the whole line fits, `left_out` is not touched.
std::string fit_hints(std::string_view line, int width, std::vector<std::string>* left_out) {
    std::string s(line);
    if (text_width(s) <= width) return s;
    // Hints left out whole from the end; "? more" says the help `?` opens lists them.
    const std::string more = "  ? " + tr("more", "更多");
    while (text_width(s) + text_width(more) > width) {
        const auto cut = s.rfind("  ");
        // Only one hint is left and it still does not fit beside "? more": the line is cut between
        // words instead, and no hint is reported as left out.
        if (cut == std::string::npos) {
            if (left_out) left_out->clear();
            return fit_words(line, width);
        }
        s.resize(cut);
        s.erase(text::trim_end(s, " ").size());
    }
    if (left_out) {
        // The hints past the kept text, two spaces apart.
        std::string_view rest = line.substr(s.size());
        while (!rest.empty()) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = rest.find("  ");
            left_out->emplace_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
    }
    return s + more;
}

std::vector<std::string> split_lines(std::string_view text) {
    // The editor keeps one empty line for an empty text, where a text to show has none.
    if (text.empty()) return {};
    return editor::split_lines(text);
}

std::string masked_key(std::string_view key) {
    // Decoded first so that the 8 are characters and not bytes; a cut by bytes could split a
    // multi-byte character.
    const std::u32string chars = terminal::text_edit::decode_utf8(key);
    if (chars.size() <= 8) return "***";
    std::string head;
    for (std::size_t i = 0; i < 8; ++i) terminal::text_edit::append_utf8(head, chars[i]);
    return head + "...";
}

// Case and punctuation are dropped before the endings are compared, so "X-Api-Key" and "api_key"
// both match "apikey". Only the end counts: "max_tokens" is not sensitive.
bool is_sensitive_key(std::string_view key) {
    std::string k;
    // The unsigned type matters: `isalnum` and `tolower` are undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (unsigned char c : key)
        if (std::isalnum(c)) k += static_cast<char>(std::tolower(c));
    for (std::string_view end : {"authorization", "token", "apikey", "password", "secret", "awsaccesskeyid",
                                 "awssecretaccesskey", "secretkey"})
        if (k.ends_with(end)) return true;
    return false;
}

namespace {

// A copy of `v` with every value below a secret-looking key (or, with `all`, every value but null)
// shown as "[redacted]"; arrays and objects keep their shape.
json::Value redacted(const json::Value& v, bool all) {
    if (const auto* a = v.if_array()) {
        json::Array out;
        out.reserve(a->size());
        for (const auto& e : *a) out.push_back(redacted(e, all));
        return json::Value(std::move(out));
    }
    if (const auto* o = v.if_object()) {
        json::Object out;
        // Once a key is sensitive, `all` stays set for everything beneath it: {"token": {"id": 5,
        // "x": null}} becomes {"token": {"id": "[redacted]", "x": null}}. The keys themselves stay
        // readable.
        for (const auto& [k, e] : *o) out.insert_or_assign(k, redacted(e, all || is_sensitive_key(k)));
        return json::Value(std::move(out));
    }
    // Null is kept even then, so a value that is not set can be told from a hidden one. Numbers
    // and booleans are replaced by the string like any text.
    if (!all || v.is_null()) return v;
    return json::Value("[redacted]");
}

} // namespace

json::Value redact_all(const json::Value& v) {
    return redacted(v, true);
}

json::Value redact_json(const json::Value& v) {
    return redacted(v, false);
}

std::optional<std::string> local_datetime(std::int64_t unix_seconds) {
    return text::format_time(unix_seconds, "%Y/%m/%d %H:%M", text::Zone::Local);
}

std::string format_local_time(std::int64_t unix_seconds) {
    return local_datetime(unix_seconds).value_or("-");
}

} // namespace brindle::cli::tui::frame
