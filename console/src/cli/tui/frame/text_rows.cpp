/*
 * Text is cut into rows by first turning a line into units that carry their byte span, code point
 * count and cell width, then filling rows with those units until the next one would pass the
 * width. The rows hold only offsets into the line, so the text is cut out afterwards from the same
 * line they were computed from. Splitting a text at line ends and joining it again are separate
 * steps that the row layout does not call.
 */
#include "cli/tui/frame/text_rows.h"

#include <algorithm>

#include "cli/tui/terminal/text_edit.h"
#include "cli/ui/text.h"

namespace brindle::cli::tui::frame::editor {

using terminal::text_edit::decode_utf8, terminal::text_edit::utf8_length, terminal::text_edit::utf8_offset;

namespace {

// The length comes from the lead byte alone: 0xE2 gives 3. A stray continuation byte or an invalid
// lead counts as 1, so a scan always advances, and a sequence cut off by the end is clamped to the
// bytes left. `i` must be below `s.size()`.
std::size_t utf8_step(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    return std::min(n, s.size() - i);
}

} // namespace

std::vector<Unit> layout_units(std::string_view line) {
    std::vector<Unit> units;
    units.reserve(line.size());
    const bool ascii =
        std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // In pure ASCII each byte is its own unit, so the cluster mapping below is skipped.
    if (ascii) {
        for (std::size_t i = 0; i < line.size(); ++i)
            units.push_back({i, 1, 1, cli::ui::printable_codepoint(static_cast<unsigned char>(line[i])) ? 1 : 0});
        return units;
    }
    // The printable form's bytes, each with the code point of the line it
    // stands for; the clusters of that form are mapped back onto the line.
    std::string shown;
    std::vector<std::size_t> origin; // per byte of `shown`: the index of its code point in `cps`
    struct Cp {
        std::size_t byte, len;
        bool shown;
    };
    std::vector<Cp> cps;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t n = utf8_step(line, i);
        const std::string one = cli::ui::printable_text(line.substr(i, n));
        // A code point with no printable form is still recorded, so its bytes and its cursor
        // position are not lost from the layout.
        cps.push_back({i, n, !one.empty()});
        shown += one;
        origin.insert(origin.end(), one.size(), cps.size() - 1);
        i += n;
    }
    std::size_t at = 0, next_cp = 0;
    // Emits the code points not yet covered before `cp` as units of zero cells, which keeps the
    // units in line order without gaps.
    auto dropped_until = [&](std::size_t cp) {
        for (; next_cp < cp; ++next_cp) units.push_back({cps[next_cp].byte, cps[next_cp].len, 1, 0});
    };
    cli::ui::for_each_cluster(shown, [&](std::string_view cluster, int cells) {
        // The cluster's first and last bytes lead back to code points of the line. An "e" followed
        // by U+0301 gives code points 0 and 1, so one unit of 3 bytes and 2 code points.
        const std::size_t first = origin[at], last = origin[at + cluster.size() - 1];
        at += cluster.size();
        dropped_until(first);
        // Characters dropped inside a cluster's span go with it.
        units.push_back({cps[first].byte, cps[last].byte + cps[last].len - cps[first].byte, last - first + 1, cells});
        next_cp = last + 1;
        return true;
    });
    dropped_until(cps.size());
    return units;
}

// A newline does not end a row here; only the width does.
std::vector<std::string> wrap_display_rows(std::string_view text, int width) {
    std::vector<std::string> rows;
    for (const auto& row : line_rows(text, width, EditorKind::Text))
        rows.emplace_back(text.substr(row.byte, row.bytes));
    return rows;
}

std::size_t wrapped_row_count(std::string_view text, int width) {
    return line_rows(text, width, EditorKind::Text).size();
}

std::vector<LineRow> line_rows(std::string_view line, int width, EditorKind kind) {
    width = std::max(width, 1);
    const std::vector<Unit> chars = layout_units(line);
    int total = 0;
    for (const auto& c : chars) total += c.cells;
    int lead = 0;
    if (kind != EditorKind::Text && total > width) {
        int indent = 0;
        while (static_cast<std::size_t>(indent) < line.size() && line[static_cast<std::size_t>(indent)] == ' ')
            ++indent;
        // With width 10 and 8 leading spaces the indent is capped at 5, so `lead` becomes 6 and 4
        // cells remain for text.
        indent = std::min(indent, width / 2);
        // No room for text after the mark: cut like plain text.
        if (width - indent - 1 >= 1) lead = indent + 1;
    }
    // Spaces of the line's indentation are no place to break it.
    std::size_t text_start = 0;
    while (text_start < line.size() && line[text_start] == ' ') ++text_start;
    // An empty line still yields one empty row.
    std::vector<LineRow> rows(1);
    std::size_t row_unit = 0; // the unit the last row starts with
    int used = 0;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        // A row without characters takes the next unit even if it is too wide; otherwise a
        // two-cell glyph at width 1 would never be placed.
        if (rows.back().count > 0 && used + chars[k].cells > width) {
            LineRow& row = rows.back();
            std::size_t from = k;
            int moved = 0;
            // Where the next character starts a word, that word moves down
            // whole when it fits the next row and something stays behind. A
            // word too long for that (a long key such as
            // ANTHROPIC_DEFAULT_HAIKU_MODEL) breaks after one of its own
            // separators ("_", "-"), not inside a name.
            if (lead > 0 && line[chars[k].byte] != ' ') {
                std::optional<std::pair<std::size_t, int>> inside;
                bool found = false;
                for (std::size_t j = k, cells = 0; j > row_unit + 2; --j) {
                    cells += static_cast<std::size_t>(chars[j - 1].cells);
                    if (lead + static_cast<int>(cells) + chars[k].cells > width) break;
                    const char before = line[chars[j - 2].byte];
                    if (chars[j - 2].byte < text_start) continue;
                    if (before == ' ') {
                        from = j - 1;
                        moved = static_cast<int>(cells);
                        found = true;
                        break;
                    }
                    if (!inside && (before == '_' || before == '-')) inside = std::pair{j - 1, static_cast<int>(cells)};
                }
                if (!found && inside) std::tie(from, moved) = *inside;
            }
            // The row has already counted every unit up to `k`, so its size is recomputed to end
            // at `from`. The units from there to `k` open the next row.
            row.bytes = chars[from].byte - row.byte;
            row.count = 0;
            for (std::size_t j = row_unit; j < from; ++j) row.count += chars[j].cps;
            std::size_t moved_cps = 0;
            for (std::size_t j = from; j < k; ++j) moved_cps += chars[j].cps;
            // `row` may dangle once the vector grows, so its values are read in the argument and
            // not used afterwards.
            rows.push_back(
                {row.first + row.count, moved_cps, chars[from].byte, chars[k].byte - chars[from].byte, lead});
            row_unit = from;
            // The lead counts as used cells, so later width checks include it.
            used = lead + moved;
        }
        rows.back().count += chars[k].cps;
        rows.back().bytes += chars[k].len;
        used += chars[k].cells;
    }
    return rows;
}

// The mark takes the last cell of the lead: a lead of 5 is four spaces and "↪".
std::string row_text(std::string_view line, const LineRow& row) {
    std::string out;
    if (row.lead > 0) out.assign(static_cast<std::size_t>(row.lead - 1), ' ') += "↪";
    // Clamping the start keeps `substr` from throwing when the row begins past the end of the
    // line.
    out += line.substr(std::min(row.byte, line.size()), row.bytes);
    return out;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, nl - start);
        // Only a "\r" directly before "\n" is removed; one at the end of an unterminated last line
        // stays.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        start = nl + 1;
    }
    // An empty text becomes one empty line, so the result is never empty.
    if (out.empty()) out.emplace_back();
    return out;
}

// Puts "\n" between lines and none at the end, so splitting "a\r\nb\n" and joining it again gives
// "a\nb".
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + 1;
    out.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace brindle::cli::tui::frame::editor
