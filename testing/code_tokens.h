// C++ source read as tokens for the rules both programs' layers tests hold
// their product sources to: a rule that reads text is fooled by a blank after
// "::", a comment before "#include" or a name split over two lines; one that
// reads tokens is not.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/macro_text.h"

namespace testing_support {

struct Token {
    std::string text; // an identifier, a number, "::" or one punctuation character
    int line = 0;
};

// The tokens of `source` outside comments, string and character literals
// (raw strings too); a macro's body is code like any other.
std::vector<Token> code_tokens(std::string_view source);

// "line N: using namespace X" for each using-directive of `source`, however
// it is spelled (over lines, around a comment, in a macro's body).
std::vector<std::string> using_directives(std::string_view source);

// The lines of `source` where a thread of its own is started or held,
// however the name is spelled (through a namespace alias, after `using
// namespace std;`, in a macro's body): std::thread (but std::thread::id and
// std::thread::hardware_concurrency), std::jthread, std::async (whose launch
// policy may start one), the parallel algorithms' std::execution::par,
// boost::thread and the thread pools and groups (boost::asio::thread_pool),
// the C library's pthread_create and thrd_create, GLib's, Tcl's and OpenMP's
// threads, and the flags that have a timer, a message queue or a clone run
// on a thread of its own (SIGEV_THREAD, CLONE_THREAD).
std::vector<int> thread_starts(std::string_view source);
// "file:line" for each of those in the C++ sources under `root` (relative
// paths), skipping the folders of `skipped` (relative to `root`).
std::vector<std::string> thread_starts_under(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& skipped);

// The path an #include line names and whether it is quoted ("..."); an
// empty path for any other line. Blanks and block comments may stand before
// and after the '#' (or its digraph "%:"), as the preprocessor allows;
// #include_next and #import are read as #include.
struct Included {
    std::string path;
    bool quoted = false;
};
Included included(std::string_view line);

// Each #include of a file's text as the preprocessor reads its lines: a
// directive split over lines by backslashes is one (numbered by its first
// line, `text` its lines joined), and an include through a macro the text
// defines before it (`#define PART "x.h"` ... `#include PART`, a chain of
// them, a function-like one such as `#define HEADER(x) #x` ...
// `#include HEADER(x.h)`), or one of `seen`, names what the macro expands to.
struct IncludeLine {
    int line = 0;
    std::string text;
    Included include;
};
std::vector<IncludeLine> includes_of(std::string_view text, const Macros& seen = {});
// The same for a file's text (none when it cannot be read), `seen` the
// macros a unit reading it saw from the program's other files
// (macros_seen_by).
std::vector<IncludeLine> includes_of_file(const std::filesystem::path& file);

// Where below `folder` the include `include` of the file `from` leads, as the
// compiler finds it: a quoted one first in `from`'s own folder ("x.h",
// "../x.h"), then (quoted or in angle brackets) through the include folders,
// where the module's path `spelled` + "/" names `folder`. Relative to
// `folder`; nullopt when it leads elsewhere.
std::optional<std::filesystem::path> reached_below(const std::filesystem::path& folder, const std::string& spelled,
                                                   const std::filesystem::path& from, const Included& include);

} // namespace testing_support
