// Drawing helpers that the configuration, settings, usage, sessions and
// OpenClaw pages share: their theme, the page frame, key-hint lines, simple
// tables, centred lines, and the redaction of secrets in JSON shown on screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tui/buffer.h"
#include "core/enums.h"
#include "json/value.h"

namespace brindle::cli::tui::pages {

struct Theme {
    bool no_color = false;
    Color accent, ok, warn, err, dim, comment, info, surface, white, black;
    Style selected() const;
    Style fg(Color c, bool bold = false) const;
};

Theme theme_for(core::AppType app);

using Hint = std::pair<std::string, std::string>;

// A bordered block (accent and bold while focused, else dim) titled `title`;
// returns the inner area.
Rect page_block(Buffer& b, Rect r, std::string_view title, bool focused, const Theme& t);
Rect plain_block(Buffer& b, Rect r, std::string_view title, Style border);
void draw_key_hints(Buffer& b, Rect r, const Theme& t, const std::vector<Hint>& hints, bool centred = false);
void draw_placeholder(Buffer& b, Rect r, const Theme& t, std::string_view text);
void draw_centered_lines(Buffer& b, Rect r, const std::vector<std::pair<std::string, Style>>& lines);

struct Table {
    std::vector<std::string> header; // empty: no header row
    std::vector<int> widths;         // the last column takes the rest
    std::vector<std::vector<std::string>> rows;
    std::optional<std::size_t> selected;
};
// Draws the table into `r`, keeping the selected row in view.
void draw_table(Buffer& b, Rect r, const Theme& t, const Table& table);

// The text cut to `width` cells, ending in "…" when it did not fit.
std::string fit(std::string_view text, int width);
// Splits a text into its lines (without the line ends).
std::vector<std::string> split_lines(std::string_view text);

// JSON with the values of secret-looking keys replaced by "[redacted]".
bool is_sensitive_key(std::string_view key);
json::Value redact_json(const json::Value& v);
json::Value redact_all(const json::Value& v);

// "%Y/%m/%d %H:%M" in local time; "-" when it cannot be shown.
std::string format_local_time(std::int64_t unix_seconds);

} // namespace brindle::cli::tui::pages
