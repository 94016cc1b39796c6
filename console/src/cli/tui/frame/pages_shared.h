// Drawing helpers that the configuration, settings, usage, sessions and
// OpenClaw pages share: the page frame (in the theme of widgets.h), key-hint lines, simple
// tables, centred lines, and the redaction of secrets in JSON shown on screen.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tui/frame/widgets.h"
#include "cli/tui/terminal/buffer.h"
#include "core/enums.h"
#include "json/value.h"

namespace brindle::cli::tui::frame {

using Hint = std::pair<std::string, std::string>;

// "Common Snippet (Claude)": the title of an app's common-snippet editor.
std::string common_snippet_title(core::AppType app);

// A bordered block (accent and bold while focused, else dim) titled `title`;
// returns the inner area.
terminal::Rect page_block(terminal::Buffer& b, terminal::Rect r, std::string_view title, bool focused, const Theme& t);
void draw_key_hints(terminal::Buffer& b, terminal::Rect r, const Theme& t, const std::vector<Hint>& hints,
                    bool centred = false);
void draw_placeholder(terminal::Buffer& b, terminal::Rect r, const Theme& t, std::string_view text);
// The rows a placeholder box `width` cells wide needs to show `text` whole:
// three (its border and one row of text) where the text fits one row, one
// more for each further row it wraps to.
int placeholder_height(int width, std::string_view text);
// A placeholder box at the top of `r`, as high as its text needs and no
// higher than `r`; the rows it takes.
int draw_summary_box(terminal::Buffer& b, terminal::Rect r, const Theme& t, std::string_view text);
// Lines centred across `r`, wrapped at spaces; down the area they are
// centred as wrapped, or start `lead` rows down where that is given.
void draw_centered_lines(terminal::Buffer& b, terminal::Rect r,
                         const std::vector<std::pair<std::string, terminal::Style>>& lines,
                         std::optional<int> lead = std::nullopt);

struct Table {
    std::vector<std::string> header; // empty: no header row
    std::vector<int> widths;         // the last column takes the rest
    // The last column's least width: where the row is too narrow for it, the
    // fixed columns give up cells in proportion (their texts end in "…")
    // instead of the last column being left out. 0: the last column is
    // left out whole, with any other that no longer fits.
    int last_min = 0;
    std::vector<std::vector<std::string>> rows;
    // Per row, a text drawn after the first cell's in the comment colour (a
    // session's folder after its title); may be shorter than `rows`.
    std::vector<std::string> first_cell_notes;
    std::optional<std::size_t> selected;
    // The columns whose texts are cut at their edge, with no "…" (an id or a
    // file name read from its start); the others end in "…" where cut.
    std::vector<bool> clipped;
    // The header's style; none: dim and bold.
    std::optional<terminal::Style> header_style;
};
// A text up to its first line feed (a carriage return before it dropped).
std::string_view first_line(std::string_view text);
// Draws the table into `r`, keeping the selected row in view. A row is one
// line high: a cell shows its text's first line.
void draw_table(terminal::Buffer& b, terminal::Rect r, const Theme& t, const Table& table);

// "Installed · Claude: n · Codex: n · Gemini: n · OpenCode: n · Hermes: n".
std::string installed_counts_by_app(const std::array<std::size_t, 5>& counts);
// The widths of a table of a name column and the five app columns (claude,
// codex, gemini, opencode, hermes) in `width` cells: the name half the row,
// the apps 8, 8, 8, 10 and 8; a narrow row gives the name what the app
// columns leave, and where that is too little the app columns shrink to
// their headers.
std::vector<int> app_column_widths(int width);

// "1 prompt", "2 prompts" (Chinese: the count and `zh`, which has one form).
std::string counted(std::size_t n, std::string_view one, std::string_view many, std::string_view zh);

// The text cut to `width` cells, ending in "…" when it did not fit.
std::string fit(std::string_view text, int width);
// The text cut to `width` cells after its last word that fits, ending in
// "…"; a first word wider than that is cut inside.
std::string fit_words(std::string_view text, int width);
// The text cut to `width` cells in the middle: its start, "…" and its end,
// so both ends of a long name show.
std::string fit_middle(std::string_view text, int width);
// A name or id as a question quotes it: shortened in its middle to 40 cells,
// so what follows it (an id, the question mark) still shows.
std::string question_text(std::string_view text);
// A path cut to `width` cells from the front: "…" and its last folders
// whole ("…/.openclaw/workspace"), or cut at the end where even the last
// folder does not fit.
std::string fit_path(std::string_view path, int width);
// A line broken at spaces into rows of at most `width` cells (spaces at a
// break dropped); only a word wider than a row is broken inside.
std::vector<std::string> wrap_words(const std::string& line, int width);
// Key hints ("a add  e edit  d delete") with whole hints dropped from the end
// until the line fits `width`.
std::string fit_hints(std::string_view line, int width, std::vector<std::string>* left_out = nullptr);
// Splits a text into its lines (without the line ends).
std::vector<std::string> split_lines(std::string_view text);

// A key as every page shows it: its first 8 characters and "...". A key
// of 8 characters or fewer would be shown whole that way, so it stays hidden
// ("***"); its last characters are never shown.
std::string masked_key(std::string_view key);

// JSON with the values of secret-looking keys replaced by "[redacted]".
bool is_sensitive_key(std::string_view key);
json::Value redact_json(const json::Value& v);
json::Value redact_all(const json::Value& v);

// "%Y/%m/%d %H:%M" in local time; "-" when it cannot be shown.
// A Unix time as local "%Y/%m/%d %H:%M"; none when it cannot be shown
// (outside what the local calendar holds). `format_local_time` shows "-" then.
std::optional<std::string> local_datetime(std::int64_t unix_seconds);
std::string format_local_time(std::int64_t unix_seconds);

} // namespace brindle::cli::tui::frame
