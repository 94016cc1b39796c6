// Outside text (names, e-mails, file contents, messages) as a terminal may be
// given it: a control character never reaches the terminal, a byte that is
// not UTF-8 shows as U+FFFD, and widths are counted per grapheme cluster (a
// character with its marks, a flag, a joined emoji sequence) the way
// terminals draw them. The terminal UI's cells and the console's tables and
// lines share these rules.
#pragma once

#include <string>
#include <string_view>

namespace brindle::cli::ui {

// What a code point of outside text stands as: a tab, line feed, carriage
// return, vertical tab or form feed as one space, any other control
// character (C0, DEL, C1) and a bidirectional control
// (`text::is_bidi_control`) as 0 (nothing).
char32_t printable_codepoint(char32_t cp);
// The text as it is shown (see `printable_codepoint`; invalid bytes as
// U+FFFD); `ascii` tells whether every byte of the result is ASCII.
std::string printable_text(std::string_view text, bool* ascii = nullptr);
// The columns a terminal gives one grapheme cluster of printable text.
int cluster_width(std::string_view cluster);

// Calls `visit(context, cluster, width)` for each grapheme cluster of the
// printable form of `text`, until it returns false.
using ClusterVisitor = bool (*)(void* context, std::string_view cluster, int width);
void visit_clusters(std::string_view text, ClusterVisitor visit, void* context);
template <class F>
void for_each_cluster(std::string_view text, F&& f) {
    visit_clusters(
        text,
        [](void* context, std::string_view cluster, int width) {
            return static_cast<bool>((*static_cast<F*>(context))(cluster, width));
        },
        &f);
}

// Outside text for a console line or table cell: as `printable_text`, but a
// line feed stays a line break.
std::string clean_text(std::string_view text);
// The colour sequence of `sgr` ("31", "1;94", "0") as this program puts it into
// a line: tagged with a number drawn once per process, which no outside text
// can know, so that `clean_line` tells it from the same bytes in a name.
std::string own_colour(std::string_view sgr);

// The text with each byte sequence that is not UTF-8 replaced by U+FFFD, as
// a cell shows it; everything else is kept as it is.
std::string valid_utf8_text(std::string_view text);
// A whole console line: as `clean_text`, keeping only the colour sequences
// this program wrote itself (`own_colour`, given to the terminal without the
// tag); every other escape sequence of the text, a colour among them, is
// dropped whole.
std::string clean_line(std::string_view text);

// The columns `text` takes, colour sequences taking none.
std::size_t display_width(std::string_view text);
// One code point: 2 for East Asian wide and full-width, 0 for marks and
// control characters, else 1.
int codepoint_width(char32_t c);

} // namespace brindle::cli::ui
