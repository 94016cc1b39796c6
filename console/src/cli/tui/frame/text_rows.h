// A text laid out in screen rows: long lines wrapped by display width, and
// a line's rows in the editor, where JSON and TOML continue under their
// indentation. The editor, the dialogs and the drawing helpers share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::cli::tui::frame::editor {

enum class EditorKind { Text = 0, Json = 1, Toml = 2 };

// One unit of a line's layout: a grapheme cluster as the cells draw it (a
// letter with its marks, a joined emoji), or a character the cells drop (a
// control character, no cell). `cps` counts its code points, the cursor's unit.
struct Unit {
    std::size_t byte, len, cps;
    int cells;
};

// The units of a line in order.
std::vector<Unit> layout_units(std::string_view line);

// The rows of a line are laid out by grapheme clusters with the widths the
// cells draw them at (a letter with its marks is one column, a joined emoji
// sequence one glyph never split; a dropped control character takes none).
std::vector<std::string> wrap_display_rows(std::string_view text, int width);
std::size_t wrapped_row_count(std::string_view text, int width);
// One screen row of a line: its characters from `first` (`count` of them,
// `bytes` bytes from byte `byte`) after `lead` cells; a continuation row of
// a JSON or TOML line leads with its indentation and "↪".
struct LineRow {
    std::size_t first = 0, count = 0, byte = 0, bytes = 0;
    int lead = 0;
};
// The rows of a line at `width` cells (at least 1): cut by display width; a
// JSON or TOML line wider than that continues under its indentation (at most
// half the width) after "↪", the way code is read, a row ending after a
// space rather than inside a word that fits the next row.
std::vector<LineRow> line_rows(std::string_view line, int width, EditorKind kind);
// A row's text as drawn, its lead included.
std::string row_text(std::string_view line, const LineRow& row);
// Lines of a text: "\n" or "\r\n" end a line; a final line end adds no line.
std::vector<std::string> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);
} // namespace brindle::cli::tui::frame::editor
