// Drawing helpers shared by every view: the palette of the current app and
// colour mode, bordered blocks, centred dialog boxes and one-line inputs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/terminal/buffer.h"
#include "cli/tui/terminal/text_edit.h"
#include "core/enums.h"

namespace brindle::cli::tui::frame {

// The palette of one app in the terminal's colour mode.
struct Theme {
    bool no_color = false;
    // `comment` is the dim colour under the name the JSON previews give it.
    terminal::Color accent, ok, warn, err, dim, comment, info, surface, white, black;
    // The terminal's own white (palette 7), where the theme's #FFFFFF is not meant.
    terminal::Color terminal_white;
    terminal::Style selected() const;
    terminal::Style fg(terminal::Color c, bool bold = false) const;
};

// A selected row: reversed without colours, else bold black on the accent.
terminal::Style selection_style(bool no_color, terminal::Color accent, terminal::Color black);
// The 24-bit accent colour of each tool.
std::uint32_t app_accent(core::AppType app);
Theme make_theme(core::AppType app);
terminal::Style fg(terminal::Color c, bool bold = false);
// A bordered block with an optional title, drawn in `title_style` (else in the
// border's style); returns the inner area.
terminal::Rect block(terminal::Buffer& b, terminal::Rect r, std::string_view title, terminal::Style border,
                     std::optional<terminal::Style> title_style = std::nullopt);
terminal::Rect centered(terminal::Rect area, int w, int h);
// A dialog box: cleared, bordered in the accent colour, titled; returns the inner area.
terminal::Rect dialog_box(terminal::Buffer& b, const Theme& t, int w, int h, std::string_view title);
// One line of `input` from x to max_x, scrolled just far enough that the
// cursor's column stays in it; while `focused` (being edited) the terminal's
// cursor stands there. `masked` shows "•" per character.
void draw_input(terminal::Buffer& b, int x, int y, int max_x, const terminal::text_edit::TextInput& input, bool focused,
                bool masked = false, terminal::Style style = {});
// The rows one line of a JSON or TOML preview takes at `width` cells: the
// line itself when it fits; else it is cut by display width, and each
// continuation row starts under the line's indentation with "↪"; a row
// ends after a space rather than inside a word that fits the next row.
std::vector<std::string> code_rows(std::string_view line, int width);
// A JSON or TOML preview in `r` (one column in from its left edge): the lines
// of `text` from line `first` on, long ones wrapped by `code_rows`. `first`
// is clamped to the line from which the rest of the text fills the area, so
// scrolling past the end still shows the last line on the last row.
// The lines whose index is in `marked` have their text (not their
// indentation) drawn in `mark_style`.
void draw_code_preview(terminal::Buffer& b, terminal::Rect r, std::string_view text, int first,
                       terminal::Style style = {}, const std::set<std::size_t>* marked = nullptr,
                       terminal::Style mark_style = {});
// A style with only a background colour.
terminal::Style bg(terminal::Color c);
// A list of rows with the selected one highlighted, scrolled to keep it shown.
// With colours the highlight alone marks it; without, every row starts with a
// two-cell marker column ("➤ " on the selected one).
void draw_rows(terminal::Buffer& b, const Theme& t, terminal::Rect r, const std::vector<std::string>& rows,
               std::optional<std::size_t> selected, bool focused = true);
// The cells draw_rows puts before each row's text, for headers drawn above it.
inline int row_mark_width(const Theme& t) {
    return t.no_color ? 2 : 0;
}

} // namespace brindle::cli::tui::frame
