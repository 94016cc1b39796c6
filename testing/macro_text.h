// A source file's text as the preprocessor hands it on, macro by macro: the
// rules that read the program's lines (its fonts, colours, keys, includes)
// read what a macro stands for where it is used, whichever header defines it,
// so `#define F font(12)` in a header and `F` in a source read as `font(12)`.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct Macro {
    bool function_like = false;
    std::vector<std::string> parameters; // "__VA_ARGS__" last for `...`
    std::string body;                    // its lines joined, blanks at its ends dropped
};
using Macros = std::map<std::string, Macro>;

// The macros `text` defines, in its order, added to `into` (a later #define
// of a name replaces it, an #undef takes it out).
void read_macros(std::string_view text, Macros& into);

// `text` with each use of a macro of `seen`, or of one the text defines
// before the use, replaced by what it expands to, as the preprocessor does:
// a function-like one's arguments put in (`#x` made a literal, `a ## b`
// pasted), the result read again for macros but its own. Comments, literals
// and directives stay as they are, and so do the lines: an expansion stands
// on the line of the macro's name, and the lines a use spans follow it
// empty. Expansions nest at most 64 deep and grow a use to at most 64 KiB.
std::string expanded(std::string_view text, const Macros& seen);

// A file of the program with the macros expanded that a unit reading it saw:
// those that the program's own files define (below its folder: desktop/,
// console/) and that one unit which read the file opened, read from the build
// the tests run beside (PROJECT_BINARY_DIR, ninja's log of what each unit
// opened), and the file's own where it defines them; for a file no unit
// read, those of the headers it opens beside itself (quoted includes in its
// own folder, and theirs). "" when it cannot be read.
std::string program_text(const std::filesystem::path& file);

// The macros program_text expands in `file`.
const Macros& macros_seen_by(const std::filesystem::path& file);

} // namespace testing_support
