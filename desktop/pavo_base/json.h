// JSON text in the exact forms the desktop program writes and reads.
//
// Writing, byte for byte as the state files and the agents' documents have it:
//   * one line (indent < 0) with item separator ", " and key separator ": ",
//     or indented (indent >= 0) with "," at line ends, one member per line;
//   * strings escape ", \, \n \r \t \b \f and other control characters as
//     \u00xx (lower-case hex); non-ASCII is written as itself unless
//     `ensure_ascii` asks for \uXXXX escapes (surrogate pairs above U+FFFF);
//   * integers in full, doubles in float_repr's form ("1.0", "1e-05"), non-finite
//     doubles as NaN / Infinity / -Infinity;
//   * members in insertion order unless `sort_keys` (code-point order).
// Reading: standard JSON plus NaN, Infinity and -Infinity; dicts keep member
// order; a repeated key keeps its first place and takes the last value; an
// error says what was expected and where, lines from 1, columns and the
// offset in code points ("Expecting value: line 1 column 1 (char 0)").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_base {

struct JsonFormat {
    int indent = -1; // < 0: one line; >= 0: N spaces a level, one member a line
    // Default: ", " on one line, "," when indented (no space before a line end).
    std::optional<std::string_view> item_separator;
    std::string_view key_separator = ": ";
    bool ensure_ascii = false;
    bool sort_keys = false;
    std::string_view newline = "\n"; // line end inside indented output
    bool final_newline = false;      // append `newline` after the value
};

// The forms in use:
// one line, non-ASCII as itself
inline constexpr JsonFormat kJsonCompact{};
// indented by 2, non-ASCII as itself
inline constexpr JsonFormat kJsonIndent2{.indent = 2};
// Small state files of the foundation: indent 2, CR LF, no final line break.
inline constexpr JsonFormat kJsonIndent2Crlf{.indent = 2, .newline = "\r\n"};

std::string to_json(const Value& v, const JsonFormat& format = kJsonCompact);
// The same text appended to `out`, as the value nested `level` containers deep
// is written (its lines indented to that level); no final line break.
void append_json(std::string& out, const Value& v, const JsonFormat& format, int level);

struct JsonError {
    enum class Kind {
        ByteOrderMark, // the text starts with EF BB BF and the caller rejects it
        InvalidUtf8,   // the bytes are not valid UTF-8
        Syntax,        // not JSON
    };
    Kind kind;
    std::string message;
};

struct JsonParseOptions {
    // false: a leading byte-order mark is an error; true: it is skipped (a file
    // some Windows editors saved).
    bool skip_bom = false;
};

// Parses a whole document. Integers beyond the 64-bit range become the nearest
// double; a lone surrogate escape (\ud800) reads as U+FFFD.
std::expected<Value, JsonError> parse_json(std::string_view text, const JsonParseOptions& options = {});

} // namespace pavo_base
