/*
 * Collects macros from #define and #undef lines and writes source text out again with their uses
 * expanded. Both passes step over whole comments and literals, so quoted text is not taken for
 * code. `expanded` cuts the text at its directives and hands each piece between them to an
 * `Expander`, whose `expand` and `substituted` call each other to work off nested uses.
 * `macros_seen_by` supplies the starting map: it finds which files were read together with the
 * given one, merges their macros and keeps the result in process-wide maps under locks.
 * `program_text` joins the two halves.
 */
#include "testing/macro_text.h"

#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/temp_env.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr size_t npos = std::string::npos;
// A macro that names itself is stopped by the `off` set; this bound is for long chains and nested
// arguments, where each level costs a stack frame.
constexpr int kDeepest = 64;
constexpr size_t kLongest = 64 * 1024;

bool word_char(char c) {
    // The cast matters: isalnum is undefined for a negative char, which a byte of UTF-8 text can
    // be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Where the comment or literal that starts at `at` ends (one past it), or
// `at` when none starts there.
size_t past_comment_or_literal(std::string_view s, size_t at) {
    // The position returned is the newline itself, so the line break is left for the caller to
    // copy: for a comment of four characters at 0 it is 4.
    if (s.compare(at, 2, "//") == 0) {
        size_t end = at;
        // A backslash at a line's end carries the comment on.
        for (;;) {
            end = s.find('\n', end);
            if (end == npos) return s.size();
            if (end > 0 && s[end - 1] == '\\') {
                // Without this step the search would find the same newline again and never get on.
                ++end;
                continue;
            }
            return end;
        }
    }
    if (s.compare(at, 2, "/*") == 0) {
        const size_t end = s.find("*/", at + 2);
        return end == npos ? s.size() : end + 2;
    }
    // A raw string: R"delim( ... )delim", with its prefix.
    size_t k = at;
    while (k < s.size() && (s[k] == 'u' || s[k] == 'U' || s[k] == 'L' || s[k] == '8')) ++k;
    // A prefix counts only where no word runs into it: `FOUR"(a)"` is a name followed by an
    // ordinary literal, although its last letter is an R.
    if (k < s.size() && s[k] == 'R' && k + 1 < s.size() && s[k + 1] == '"' && (at == 0 || !word_char(s[at - 1]))) {
        const size_t open = s.find('(', k + 2);
        if (open == npos) return s.size();
        // For R"x(a)x" this is `)x"`, so a quote or a plain `)"` inside the body does not end the
        // literal.
        const std::string close = ")" + std::string(s.substr(k + 2, open - k - 2)) + "\"";
        const size_t end = s.find(close, open + 1);
        return end == npos ? s.size() : end + close.size();
    }
    if (k < s.size() && (s[k] == '"' || s[k] == '\'') && (k == at || at == 0 || !word_char(s[at - 1]))) {
        // A digit separator (1'000) is no literal.
        if (s[k] == '\'' && k == at && at > 0 && std::isalnum(static_cast<unsigned char>(s[at - 1]))) return at;
        const char quote = s[k];
        for (size_t i = k + 1; i < s.size(); ++i) {
            // The character after a backslash is stepped over, so an escaped quote does not close
            // the literal. An unescaped newline does, which keeps a stray quote from swallowing
            // the rest of the text.
            if (s[i] == '\\') ++i;
            else if (s[i] == quote || s[i] == '\n') return i + 1;
        }
        return s.size();
    }
    return at;
}

// The comment or literal at `at` copied to `out`, `at` moved past it; false
// when none starts there.
bool copied_past(std::string_view s, size_t& at, std::string& out) {
    const size_t end = past_comment_or_literal(s, at);
    // An unchanged position means that nothing starts here. Whatever is found is at least one
    // character long, so a loop that continues on true moves forward.
    if (end == at) return false;
    out.append(s.substr(at, end - at));
    at = end;
    return true;
}

size_t past_blanks(std::string_view s, size_t at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return at;
}

// The logical line at `at` (backslash-newlines joined) and where it ends.
std::pair<std::string, size_t> logical_line(std::string_view s, size_t at) {
    std::string line;
    for (;;) {
        // The position returned in the end is the newline after the last joined line, or the
        // text's end, so callers step one further. `#define A 1 \` with `+ 2` below it comes back
        // as `#define A 1 + 2`.
        const size_t end = std::min(s.find('\n', at), s.size());
        std::string_view piece = s.substr(at, end - at);
        // Dropped before the backslash is looked for; otherwise a line ending in backslash, CR, LF
        // would not be joined to the next.
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (!piece.empty() && piece.back() == '\\' && end < s.size()) {
            line += piece.substr(0, piece.size() - 1);
            at = end + 1;
            continue;
        }
        line += piece;
        return {line, end};
    }
}

std::string trimmed(std::string_view s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// A comment in a directive's line is a blank.
std::string without_comments(std::string_view s) {
    std::string out;
    for (size_t at = 0; at < s.size();) {
        const size_t end = past_comment_or_literal(s, at);
        if (end == at) {
            out += s[at++];
            continue;
        }
        // Of the things found here, comments alone start with a slash. Literals are copied whole,
        // so the slashes in "a//b" survive.
        if (s[at] == '/') out += ' ';
        else out.append(s.substr(at, end - at));
        at = end;
    }
    return out;
}

// A #define or #undef line read into `into`; any other line changes nothing.
void read_directive(const std::string& line, Macros& into) {
    size_t k = past_blanks(line, 0);
    // Both spellings of the hash are taken: `#` and the digraph `%:`.
    if (line.compare(k, 1, "#") == 0) k += 1;
    else if (line.compare(k, 2, "%:") == 0) k += 2;
    else return;
    k = past_blanks(line, k);
    size_t word_end = k;
    while (word_end < line.size() && word_char(line[word_end])) ++word_end;
    const std::string directive = line.substr(k, word_end - k);
    if (directive != "define" && directive != "undef") return;
    const size_t name = past_blanks(line, word_end);
    size_t name_end = name;
    while (name_end < line.size() && word_char(line[name_end])) ++name_end;
    if (name_end == name) return;
    const std::string named = line.substr(name, name_end - name);
    if (directive == "undef") {
        into.erase(named);
        return;
    }
    Macro macro;
    size_t body = name_end;
    // The bracket must touch the name: `#define F(x) x` takes a parameter, while `#define F (x)`
    // is a plain macro whose body is `(x)`.
    if (name_end < line.size() && line[name_end] == '(') {
        macro.function_like = true;
        const size_t close = line.find(')', name_end);
        // The map is still untouched here, so an unclosed parameter list leaves an earlier
        // definition of the name in force.
        if (close == npos) return;
        std::string parameter;
        // Runs up to and including the closing bracket, so the last parameter is stored by the
        // same branch as those before a comma. `(a, ...)` gives `a` and `__VA_ARGS__`; `()` gives
        // none.
        for (size_t i = name_end + 1; i <= close; ++i) {
            if (i == close || line[i] == ',') {
                parameter = trimmed(parameter);
                if (parameter.ends_with("...")) {
                    parameter.resize(parameter.size() - 3);
                    parameter = trimmed(parameter);
                    // A named pack (`args...`) is its own name.
                    macro.parameters.push_back(parameter.empty() ? "__VA_ARGS__" : parameter);
                } else if (!parameter.empty()) {
                    macro.parameters.push_back(parameter);
                }
                parameter.clear();
                continue;
            }
            parameter += line[i];
        }
        body = close + 1;
    }
    // Comments go first, because a trailing one turns into a blank that the trimming then removes:
    // `#define A 1 // one` has the body `1`.
    macro.body = trimmed(without_comments(line.substr(body)));
    into[named] = std::move(macro);
}

// Borrows the macro map, which has to outlive it. `expand` and `substituted` pass along `off`, the
// names whose expansion is under way; each insertion is undone after use, so the caller gets the
// set back as it was.
struct Expander {
    const Macros& macros;

    // The arguments of a use whose '(' stands at `open`, and one past its ')'
    // (npos when it never closes).
    std::pair<std::vector<std::string>, size_t> arguments(std::string_view s, size_t open) const {
        // Starts with one empty argument, so `F()` yields a single empty string rather than no
        // argument.
        std::vector<std::string> out(1);
        int depth = 0;
        for (size_t at = open + 1; at < s.size();) {
            const size_t end = past_comment_or_literal(s, at);
            if (end != at) {
                if (s[at] == '/') out.back() += ' ';
                else out.back().append(s.substr(at, end - at));
                at = end;
                continue;
            }
            const char c = s[at];
            if (c == '(') ++depth;
            // `depth` counts the brackets opened inside the arguments, so the use's own `)` is the
            // one that meets it at 0. In `F(a, g(b, c))` the comma after `b` stands at depth 1 and
            // stays, which leaves two arguments.
            if (c == ')' && depth-- == 0) return {out, at + 1};
            // Round brackets alone shield a comma, as in the preprocessor: `F({1, 2})` has two
            // arguments. A newline becomes a blank because `expand` puts back the line breaks of
            // the use itself.
            if (c == ',' && depth == 0) out.emplace_back();
            else out.back() += c == '\n' ? ' ' : c;
            ++at;
        }
        return {out, npos};
    }

    static std::string stringified(const std::string& argument) {
        std::string out = "\"";
        for (const char c : trimmed(argument)) {
            // Escaped so that the result stays one literal: the argument `"a"` becomes `"\"a\""`.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

    // A function-like macro's body with its arguments put in.
    std::string substituted(const Macro& macro, std::vector<std::string> args, std::set<std::string>& off,
                            int depth) const {
        // `...` takes the rest of the arguments, commas and all.
        if (!macro.parameters.empty() && macro.parameters.back() == "__VA_ARGS__" &&
            args.size() > macro.parameters.size()) {
            // With the parameters `f, ...` and the use `F(x, y, z)`, three arguments meet two
            // parameters: the third is joined to the second, giving ` y, z`, and the list shrinks
            // to two.
            for (size_t i = macro.parameters.size(); i < args.size(); ++i)
                args[macro.parameters.size() - 1] += "," + args[i];
            args.resize(macro.parameters.size());
        }
        const auto index = [&](const std::string& word) -> size_t {
            for (size_t i = 0; i < macro.parameters.size(); ++i)
                if (macro.parameters[i] == word) return i;
            return npos;
        };
        const std::string& body = macro.body;
        // The argument of the parameter named at `from` (`end` set past the
        // name); nullopt for a name that is none.
        const auto argument_at = [&](size_t from, size_t& end) -> std::optional<std::string> {
            // `end` is set even when the name is no parameter; the plain-word case below then uses
            // it to copy the word as it stands.
            end = from;
            while (end < body.size() && word_char(body[end])) ++end;
            const size_t i = index(body.substr(from, end - from));
            if (i == npos) return std::nullopt;
            // A parameter the use gives no argument for counts as empty: with `F(a, b)` used as
            // `F(1)`, `b` vanishes.
            return i < args.size() ? args[i] : std::string();
        };
        std::string out;
        for (size_t at = 0; at < body.size();) {
            // Tried first, so a parameter's name inside one of the body's literals is not
            // replaced.
            if (copied_past(body, at, out)) continue;
            size_t end = at;
            // When no parameter follows the `#`, nothing here applies and the sign is copied like
            // any other character at the loop's end.
            if (body[at] == '#' && body.compare(at, 2, "##") != 0) {
                if (const auto arg = argument_at(past_blanks(body, at + 1), end)) {
                    out += stringified(*arg);
                    at = end;
                    continue;
                }
            }
            if (body.compare(at, 2, "##") == 0) {
                // Pasted: the blanks around it go.
                while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
                // With the body `k ## n` and the argument `7`, `out` shrinks from `k ` to `k` and
                // becomes `k7`. If no parameter follows, the next round copies the word directly
                // behind what is already there.
                at = past_blanks(body, at + 2);
                if (const auto arg = argument_at(at, end)) {
                    out += trimmed(*arg);
                    at = end;
                }
                continue;
            }
            if (word_char(body[at]) && (at == 0 || !word_char(body[at - 1]))) {
                if (const auto arg = argument_at(at, end)) {
                    // An argument pasted after it is put in as written.
                    const size_t next = past_blanks(body, end);
                    out += body.compare(next, 2, "##") == 0 ? trimmed(*arg) : expand(*arg, off, depth + 1);
                } else {
                    out.append(body.substr(at, end - at));
                }
                at = end;
                continue;
            }
            out += body[at++];
        }
        return out;
    }

    std::string expand(std::string_view s, std::set<std::string>& off, int depth) const {
        // Past the limit the text comes back unexpanded instead of raising an error.
        if (depth > kDeepest) return std::string(s);
        std::string out;
        for (size_t at = 0; at < s.size();) {
            if (copied_past(s, at, out)) continue;
            if (!word_char(s[at]) || (at > 0 && word_char(s[at - 1])) ||
                std::isdigit(static_cast<unsigned char>(s[at]))) {
                // A number's letters (1e5, 0x1F) are no names.
                if (std::isdigit(static_cast<unsigned char>(s[at])) && (at == 0 || !word_char(s[at - 1]))) {
                    size_t e = at;
                    while (e < s.size() && (word_char(s[e]) || s[e] == '.' || s[e] == '\'')) ++e;
                    out.append(s.substr(at, e - at));
                    at = e;
                    continue;
                }
                out += s[at++];
                continue;
            }
            size_t word_end = at;
            while (word_end < s.size() && word_char(s[word_end])) ++word_end;
            const std::string word(s.substr(at, word_end - at));
            const auto it = macros.find(word);
            // With `#define A A + 1`, a use of `A` becomes `A + 1`; the inner `A` is in `off` by
            // then and stays, or the text would grow without end.
            if (it == macros.end() || off.contains(word)) {
                out += word;
                at = word_end;
                continue;
            }
            const Macro& macro = it->second;
            std::string replacement;
            size_t resume = word_end;
            if (macro.function_like) {
                // The bracket may stand after blanks or on a later line. Without one, as in `&F`,
                // the name of a function-like macro is left alone.
                size_t open = word_end;
                while (open < s.size() && std::isspace(static_cast<unsigned char>(s[open]))) ++open;
                if (open >= s.size() || s[open] != '(') {
                    out += word;
                    at = word_end;
                    continue;
                }
                auto [args, close] = arguments(s, open);
                // The name alone is copied, so scanning resumes right behind it and the text after
                // the open bracket is still expanded.
                if (close == npos) {
                    out += word;
                    at = word_end;
                    continue;
                }
                off.insert(word);
                replacement = substituted(macro, std::move(args), off, depth);
                off.erase(word);
                resume = close;
            } else {
                replacement = macro.body;
            }
            // The name was not in `off` when this use was found, so erasing it afterwards takes
            // away nothing that an outer call relies on.
            off.insert(word);
            std::string again = expand(replacement, off, depth + 1);
            off.erase(word);
            // Guards against macros that each use the next one twice: one character doubled 17
            // times is 131072, over the limit of 65536. The result is then dropped in favour of
            // the use's own text.
            if (again.size() > kLongest) again = std::string(s.substr(at, resume - at));
            // The lines the use spans stay, after what it stands for.
            for (size_t k = at; k < resume; ++k)
                if (s[k] == '\n') again += '\n';
            out += again;
            at = resume;
        }
        return out;
    }
};

} // namespace

void read_macros(std::string_view text, Macros& into) {
    for (size_t at = 0; at < text.size();) {
        const size_t k = past_blanks(text, at);
        const size_t eol = std::min(text.find('\n', at), text.size());
        if (k < eol && (text[k] == '#' || text.compare(k, 2, "%:") == 0)) {
            // The whole logical line is consumed at once, so the continued lines of a macro's body
            // are not looked at as lines of their own.
            const auto [line, end] = logical_line(text, at);
            read_directive(line, into);
            at = end + 1;
            continue;
        }
        // A comment or literal may hold what looks like a directive.
        size_t i = at;
        while (i < eol) {
            const size_t past = past_comment_or_literal(text, i);
            if (past == i) {
                ++i;
                continue;
            }
            i = past;
        }
        // A block comment that closes at the end of a later line leaves `i` on that line's
        // newline, beyond `eol`; the lines inside it are thereby skipped, and the 1 steps past the
        // newline.
        at = std::max(i, eol) + 1;
    }
}

std::string expanded(std::string_view text, const Macros& seen) {
    // A working copy: the text's own directives change it on the way down, while `program_text`
    // passes in a map that is kept for later calls.
    Macros macros = seen;
    std::string out;
    out.reserve(text.size());
    std::set<std::string> off;
    // Line by line: a directive stays as written and changes the macros
    // known below it; the code between two directives expands as one piece
    // (a use may span its lines).
    size_t piece = 0;
    const auto flush = [&](size_t to) {
        // `piece` is read at the time of the call. Two directives in a row leave `to` equal to it,
        // and nothing is added.
        if (to > piece) out += Expander{macros}.expand(text.substr(piece, to - piece), off, 0);
    };
    for (size_t at = 0; at < text.size();) {
        const size_t k = past_blanks(text, at);
        const size_t eol = std::min(text.find('\n', at), text.size());
        if (k < eol && (text[k] == '#' || text.compare(k, 2, "%:") == 0)) {
            // Must come before the directive is read, since the code above it knows the older
            // macros: in `int a = N;`, `#undef N`, `int b = N;` the first `N` is expanded and the
            // second is not.
            flush(at);
            const auto [line, end] = logical_line(text, at);
            read_directive(line, macros);
            out.append(text.substr(at, std::min(end + 1, text.size()) - at));
            // Capped because a last directive may have no newline; `piece` must not pass the
            // text's end, where substr would throw.
            at = piece = std::min(end + 1, text.size());
            continue;
        }
        size_t i = at;
        while (i < eol) {
            const size_t past = past_comment_or_literal(text, i);
            i = past == i ? i + 1 : past;
        }
        at = std::max(i, eol) + 1;
    }
    flush(text.size());
    return out;
}

namespace {

// The macros of the headers a file no unit read opens beside itself (its
// quoted includes found in its own folder), and of those they open, each
// file once.
Macros macros_beside(const fs::path& file) {
    Macros out;
    std::set<fs::path> read;
    std::vector<fs::path> next = {file};
    // The list is a stack, so the include named last is read first. The cap of 256 files bounds
    // the walk through a large tree of headers.
    while (!next.empty() && read.size() < 256) {
        const fs::path at = next.back();
        next.pop_back();
        // Also ends circles of headers that include one another.
        if (!read.insert(at).second) continue;
        const std::string text = read_file(at);
        // The file's own macros are left out, because `expanded` learns them at the lines where
        // they stand.
        if (at != file) {
            Macros own;
            read_macros(text, own);
            // emplace keeps what is there, so the file read first wins: if a.h and then b.h are
            // included and both define `N`, b.h is popped first and its `N` counts.
            for (auto& [name, macro] : own) out.emplace(name, std::move(macro));
        }
        for (const IncludeLine& include : includes_of(text))
            if (include.include.quoted && fs::is_regular_file(at.parent_path() / include.include.path))
                next.push_back((at.parent_path() / include.include.path).lexically_normal());
    }
    return out;
}

} // namespace

// The reference points into a static map from which nothing is erased, so it stays valid through
// later calls. It also means that a file changed after its first lookup is not read again.
const Macros& macros_seen_by(const fs::path& file) {
    static std::mutex alone_guard;
    static std::map<fs::path, Macros> alone;
    // A file of no program the tests' build reads: what it opens beside it.
    const auto unread = [&](const fs::path& real) -> const Macros& {
        // May be taken while `guard` below is held. The reverse order does not occur, as nothing
        // under this lock asks for `guard`.
        const std::lock_guard lock(alone_guard);
        auto it = alone.find(real);
        if (it == alone.end()) it = alone.emplace(real, macros_beside(real)).first;
        return it->second;
    };
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(file, ec);
    if (!binary || !source) return unread(real);
    const fs::path tree = fs::weakly_canonical(source, ec);
    const fs::path relative = real.lexically_relative(tree);
    // Sends away files outside the source tree, and the tree's own folder, which have no program
    // folder to look in.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return unread(real);
    const fs::path program = tree / *relative.begin();
    // For the tree /p and the file /p/desktop/ui/a.cpp the program is /p/desktop. The closing
    // slash keeps a neighbour such as /p/desktop2 from matching the prefix.
    const std::string below = program.generic_string() + "/";

    struct Program {
        // For each file a unit read, the files (below the program) that one
        // unit which read it opened, its own unit first when it has one.
        std::map<fs::path, std::shared_ptr<const std::vector<fs::path>>> read_with;
        std::map<fs::path, Macros> defined; // each file's own, read once
        std::map<fs::path, Macros> seen;
    };
    static std::mutex guard;
    static std::map<fs::path, Program> programs;
    // Held to the end of the function, so the first caller builds a program's table while others
    // wait, and the table is built once.
    const std::lock_guard lock(guard);
    auto it = programs.find(program);
    if (it == programs.end()) {
        Program made;
        const auto opened = opened_files(binary);
        // Remembers resolved paths, since many units open the same headers and each resolution
        // asks the file system.
        std::map<fs::path, fs::path> canonical;
        const auto real_of = [&](const fs::path& f) {
            auto c = canonical.find(f);
            if (c == canonical.end()) c = canonical.emplace(f, fs::weakly_canonical(f, ec)).first;
            return c->second;
        };
        for (const CompiledUnit& unit : compiled_units(binary, program, {"tests"})) {
            const auto list = opened.find(unit.object);
            auto files = std::make_shared<std::vector<fs::path>>();
            std::set<fs::path> once;
            const fs::path own = fs::weakly_canonical(unit.source, ec);
            if (list != opened.end())
                for (const fs::path& f : list->second) {
                    const fs::path r = real_of(f);
                    if (r.generic_string().starts_with(below) && r != own && once.insert(r).second) files->push_back(r);
                }
            // The unit's source goes last, so in the merge below a header's definition of a name
            // comes before the source's. A unit with no list of opened files still gets an entry,
            // holding itself alone.
            files->push_back(own);
            made.read_with[own] = files;
            // Otherwise the first unit to read a file keeps it: w.h first met through main.cpp
            // gets that unit's list, then changes to that of w.cpp in the same folder once its
            // turn comes.
            for (const fs::path& f : *files)
                // A header's own source's unit is the one it is read with.
                if (auto& with = made.read_with[f];
                    !with || (f.stem() == own.stem() && f.parent_path() == own.parent_path()))
                    with = files;
        }
        it = programs.emplace(program, std::move(made)).first;
    }
    Program& p = it->second;
    if (const auto seen = p.seen.find(real); seen != p.seen.end()) return seen->second;
    // Reads a file's macros on first need and keeps them for the whole program, as one header
    // turns up in the lists of many files.
    const auto defined = [&](const fs::path& f) -> const Macros& {
        auto d = p.defined.find(f);
        if (d == p.defined.end()) {
            Macros m;
            read_macros(read_file(f), m);
            d = p.defined.emplace(f, std::move(m)).first;
        }
        return d->second;
    };
    const auto with = p.read_with.find(real);
    if (with == p.read_with.end()) return unread(real);
    // The first file in the list to define a name wins. Names the file itself defines are then
    // erased, so a use above its own #define does not take on another file's meaning.
    Macros seen;
    for (const fs::path& f : *with->second)
        if (f != real)
            for (const auto& [name, macro] : defined(f)) seen.emplace(name, macro);
    // The file's own definitions are read where they stand (expanded).
    for (const auto& [name, macro] : defined(real)) seen.erase(name);
    return p.seen.emplace(real, std::move(seen)).first->second;
}

// The halves complement each other: the map leaves out what the file defines itself, and
// `expanded` adds those macros as it passes their directives.
std::string program_text(const fs::path& file) {
    return expanded(read_file(file), macros_seen_by(file));
}

} // namespace testing_support
