#include "testing/empty_catch.h"

#include "testing/source_tree.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The text with the contents of string and character literals blanked (raw
// strings too), so that a brace or a "catch" inside one is not code. Comments
// stay: an empty handler's comment is what tells a reasoned one apart.
std::string without_literals(std::string_view s) {
    std::string out(s);
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        if (s.substr(i, 2) == "//") {
            i = std::min(n, s.find('\n', i));
        } else if (s.substr(i, 2) == "/*") {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (s[i] == 'R' && i + 1 < n && s[i + 1] == '"' &&
                   (i == 0 || !identifier_char(s[i - 1]) || s[i - 1] == 'u' || s[i - 1] == 'U' || s[i - 1] == 'L' ||
                    s[i - 1] == '8')) {
            const size_t open = s.find('(', i + 2);
            if (open == std::string_view::npos) break;
            const std::string closing = ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
            const size_t end = s.find(closing, open);
            const size_t stop = end == std::string_view::npos ? n : end + closing.size();
            for (size_t k = i + 2; k + 1 < stop; ++k)
                if (out[k] != '\n') out[k] = ' ';
            i = stop;
        } else if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
            // A quote after a digit is a digit separator (1'000), not a literal.
            const char quote = s[i];
            size_t k = i + 1;
            for (; k < n && s[k] != quote && s[k] != '\n'; ++k) {
                if (s[k] == '\\') ++k;
                if (k < n && s[k] != '\n') out[k] = ' ';
            }
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// Past the comments and blanks from `i`.
size_t skip_blank(const std::string& s, size_t i) {
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            i = std::min(s.size(), s.find('\n', i));
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

// The position of the bracket that closes the one at `open`, npos when none.
size_t closing(const std::string& s, size_t open) {
    const char o = s[open];
    const char c = o == '(' ? ')' : '}';
    int depth = 0;
    for (size_t i = open; i < s.size();) {
        if (s.compare(i, 2, "//") == 0 || s.compare(i, 2, "/*") == 0) {
            i = skip_blank(s, i);
            continue;
        }
        if (s[i] == o) ++depth;
        if (s[i] == c && --depth == 0) return i;
        ++i;
    }
    return std::string::npos;
}

std::string folded(std::string_view text) {
    std::string out;
    std::istringstream words{std::string(text)};
    for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

// `...` or a base that stands for every error of a kind: a handler of these
// cannot say which one error it expects.
bool broad(const std::string& caught) {
    if (caught == "...") return true;
    std::string type;
    for (char c : caught)
        if (identifier_char(c) || c == ':') type += c;
        else type += ' ';
    std::istringstream words(type);
    static constexpr std::array bases = {"std::exception", "exception",        "std::runtime_error",
                                         "runtime_error",  "std::logic_error", "logic_error"};
    for (std::string word; words >> word;)
        if (std::find(bases.begin(), bases.end(), word) != bases.end()) return true;
    return false;
}

} // namespace

std::vector<EmptyCatch> empty_catches(std::string_view source) {
    const std::string s = without_literals(source);
    std::vector<EmptyCatch> found;
    for (size_t i = 0; i < s.size();) {
        const size_t next = skip_blank(s, i);
        if (next != i) {
            i = next;
            continue;
        }
        const bool word = s.compare(i, 5, "catch") == 0 && (i == 0 || !identifier_char(s[i - 1])) &&
                          (i + 5 >= s.size() || !identifier_char(s[i + 5]));
        if (!word) {
            ++i;
            continue;
        }
        const size_t open = skip_blank(s, i + 5);
        const size_t close = open < s.size() && s[open] == '(' ? closing(s, open) : std::string::npos;
        const size_t body = close == std::string::npos ? close : skip_blank(s, close + 1);
        if (body >= s.size() || s[body] != '{') {
            i += 5;
            continue;
        }
        const size_t end = closing(s, body);
        if (end == std::string::npos) break;
        bool statement = false;
        bool comment = false;
        for (size_t k = body + 1; k < end;) {
            const size_t past = skip_blank(s, k);
            if (past != k) {
                comment = comment || s.find_first_of("/", k) < past;
                k = past;
                continue;
            }
            if (s[k] != ';') statement = true;
            ++k;
        }
        const std::string caught = folded(std::string_view(s).substr(open + 1, close - open - 1));
        if (!statement && (broad(caught) || !comment))
            found.push_back(
                {static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(i), '\n')) + 1, caught});
        i = body + 1;
    }
    return found;
}

namespace {

// The statements of a handler's body (literals blanked, comments dropped),
// split at the semicolons outside brackets.
std::vector<std::string> statements(const std::string& s, size_t begin, size_t end) {
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    for (size_t k = begin; k < end;) {
        const size_t past = skip_blank(s, k);
        if (past != k) {
            current += ' ';
            k = past;
            continue;
        }
        const char c = s[k++];
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') --depth;
        if (c == ';' && depth == 0) {
            if (const std::string f = folded(current); !f.empty()) out.push_back(f);
            current.clear();
        } else {
            current += c;
        }
    }
    if (const std::string f = folded(current); !f.empty()) out.push_back(f + " {");
    return out;
}

// The name a handler gives what it caught ("e" of "const std::exception& e"),
// empty when it gives none.
std::string caught_name(const std::string& caught) {
    const size_t mark = caught.find_last_of("&* ");
    if (mark == std::string::npos) return "";
    std::string name = caught.substr(mark + 1);
    if (name.empty() || !std::all_of(name.begin(), name.end(), identifier_char)) return "";
    if (caught.find_first_of("&*") == std::string::npos && caught.find(' ') == mark &&
        caught.compare(0, 6, "const ") == 0)
        return "";
    return name;
}

bool uses(const std::string& body, const std::string& name) {
    for (size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + 1))
        if ((at == 0 || !identifier_char(body[at - 1])) &&
            (at + name.size() >= body.size() || !identifier_char(body[at + name.size()])))
            return true;
    return false;
}

} // namespace

namespace {

// The functions that log what a handler dropped: the programs' own loggers
// and spdlog's. A name that only holds "log" (show_dialog, do_login,
// read_catalog) is no logging, nor is the standard library's logarithm.
bool logging_function(std::string_view name) {
    if (name.starts_with("spdlog::") || name.starts_with("SPDLOG_")) return true;
    if (name.starts_with("std::")) return false;
    if (const std::size_t colons = name.rfind("::"); colons != std::string_view::npos) name.remove_prefix(colons + 2);
    static constexpr std::string_view named[] = {"log", "log_dropped", "runtime_log", "runtime_log_failure"};
    return std::find(std::begin(named), std::end(named), name) != std::end(named);
}

// `code` with its comments blanked (lines kept): what a comment says is done
// is not done.
std::string without_comments(const std::string& code) {
    std::string out = code;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out.compare(i, 2, "//") == 0) {
            for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            const size_t close = out.find("*/", i + 2);
            const size_t end = close == std::string::npos ? out.size() : close + 2;
            for (; i < end; ++i)
                if (out[i] != '\n') out[i] = ' ';
        }
    }
    return out;
}

// Whether `code` calls a function whose qualified name `fn` accepts, leaving
// out member calls (`x.log(`, `p->log(` are the object's own business).
bool any_free_call(const std::string& code, bool (*fn)(std::string_view)) {
    for (size_t at = 0; at < code.size(); ++at) {
        if (!identifier_char(code[at]) || (at > 0 && (identifier_char(code[at - 1]) || code[at - 1] == ':'))) continue;
        size_t end = at;
        while (end < code.size() && (identifier_char(code[end]) || code[end] == ':')) ++end;
        const std::string_view name = std::string_view(code).substr(at, end - at);
        size_t before = at;
        while (before > 0 && code[before - 1] == ' ') --before;
        const bool member =
            before > 0 && (code[before - 1] == '.' || (before > 1 && code.compare(before - 2, 2, "->") == 0));
        while (end < code.size() && code[end] == ' ') ++end;
        if (!member && end < code.size() && (code[end] == '(' || code[end] == '<') && fn(name)) return true;
        at = end > at ? end - 1 : at;
    }
    return false;
}

// The name of the call whose argument list holds position `at` ("fprintf"
// of "std::fprintf(stderr, ...)"), empty when `at` is in none.
std::string enclosing_call(const std::string& code, size_t at) {
    int depth = 0;
    for (size_t k = at; k-- > 0;) {
        if (code[k] == ')') ++depth;
        if (code[k] != '(') continue;
        if (depth-- > 0) continue;
        size_t end = k;
        while (end > 0 && code[end - 1] == ' ') --end;
        size_t begin = end;
        while (begin > 0 && (identifier_char(code[begin - 1]) || code[begin - 1] == ':')) --begin;
        return code.substr(begin, end - begin);
    }
    return {};
}

// Whether standard error is written to: the stream handed to a function
// that writes (flushing it or setting its buffer writes nothing), or
// std::cerr. A name that only holds "stderr" is not the stream.
bool writes_stderr(const std::string& code) {
    static constexpr std::string_view writers[] = {"fprintf", "vfprintf", "fputs",   "fputc", "putc",
                                                   "fwrite",  "print",    "println", "vprint"};
    for (size_t at = code.find("stderr"); at != std::string::npos; at = code.find("stderr", at + 1)) {
        if ((at > 0 && identifier_char(code[at - 1])) || (at + 6 < code.size() && identifier_char(code[at + 6])))
            continue;
        std::string name = enclosing_call(code, at);
        if (const size_t colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
        if (std::find(std::begin(writers), std::end(writers), name) != std::end(writers)) return true;
    }
    return code.find("std::cerr") != std::string::npos;
}

// A call of a logging function, or a line written on standard error.
bool logs(const std::string& code) {
    return any_free_call(code, logging_function) || writes_stderr(code);
}

// The named drop: a free call of drop_error (any namespace) whose arguments
// hold a text literal with something in it, the reason the error may go
// unseen. `code` has its literals blanked, their quotes kept, so `""` is an
// empty reason and `"   "` a reason of three characters.
bool drops_by_name(const std::string& code) {
    for (size_t at = code.find("drop_error"); at != std::string::npos; at = code.find("drop_error", at + 1)) {
        if (at > 0 && identifier_char(code[at - 1])) continue;
        size_t before = at;
        while (before > 0 && code[before - 1] == ':') --before;
        while (before > 0 && identifier_char(code[before - 1])) --before;
        while (before > 0 && code[before - 1] == ' ') --before;
        if (before > 0 && (code[before - 1] == '.' || (before > 1 && code.compare(before - 2, 2, "->") == 0))) continue;
        size_t open = at + 10;
        while (open < code.size() && code[open] == ' ') ++open;
        if (open >= code.size() || code[open] != '(') continue;
        const size_t close = closing(code, open);
        if (close == std::string::npos) continue;
        const std::string_view args = std::string_view(code).substr(open + 1, close - open - 1);
        for (size_t q = args.find('"'); q != std::string_view::npos && q + 1 < args.size(); q = args.find('"', q + 1)) {
            const size_t end = args.find('"', q + 1);
            if (end == std::string_view::npos) break;
            if (end > q + 1) return true;
            q = end;
        }
    }
    return false;
}

// `code` with the bodies of its lambdas blanked: a '{' whose introducer is a
// capture list "[...]", maybe followed by parameters and specifiers.
std::string without_lambda_bodies(const std::string& code) {
    std::string out = code;
    for (size_t open = out.find('{'); open != std::string::npos; open = out.find('{', open + 1)) {
        size_t k = open;
        while (k > 0 && out[k - 1] == ' ') --k;
        // Specifiers and a trailing return type: "mutable", "noexcept", "-> T".
        while (k > 0 && (identifier_char(out[k - 1]) || out[k - 1] == ':' || out[k - 1] == '>' || out[k - 1] == '<' ||
                         out[k - 1] == '-' || out[k - 1] == ' ' || out[k - 1] == '&'))
            --k;
        if (k > 0 && out[k - 1] == ')') {
            int depth = 0;
            for (; k-- > 0;) {
                if (out[k] == ')') ++depth;
                if (out[k] == '(' && --depth == 0) break;
            }
            if (k == std::string::npos) continue;
            while (k > 0 && out[k - 1] == ' ') --k;
        }
        if (k == 0 || out[k - 1] != ']') continue;
        const size_t close = closing(out, open);
        if (close == std::string::npos) break;
        for (size_t i = open + 1; i < close; ++i)
            if (out[i] != '\n') out[i] = ' ';
    }
    return out;
}

// `code` with the handlers nested in it blanked: what an inner handler logs
// or rethrows says nothing of what the outer one caught.
std::string without_nested_handlers(const std::string& code) {
    std::string out = code;
    for (size_t at = out.find("catch"); at != std::string::npos; at = out.find("catch", at + 1)) {
        if ((at > 0 && identifier_char(out[at - 1])) || (at + 5 < out.size() && identifier_char(out[at + 5]))) continue;
        const size_t open = skip_blank(out, at + 5);
        const size_t close = open < out.size() && out[open] == '(' ? closing(out, open) : std::string::npos;
        const size_t body = close == std::string::npos ? close : skip_blank(out, close + 1);
        if (body >= out.size() || out[body] != '{') continue;
        const size_t end = closing(out, body);
        if (end == std::string::npos) break;
        for (size_t i = at; i <= end; ++i)
            if (out[i] != '\n') out[i] = ' ';
    }
    return out;
}

// A rethrow or a throw of another error: the keyword, the standard library's
// nesting and rethrowing calls, or a helper of the program's whose name says
// it rethrows. A name that only holds "throw" (nothrow_copy) is none.
bool rethrow_function(std::string_view name) {
    if (const std::size_t colons = name.rfind("::"); colons != std::string_view::npos) name.remove_prefix(colons + 2);
    return name.starts_with("rethrow") || name == "throw_with_nested";
}

bool rethrows(const std::string& code_with_lambdas) {
    // A throw in a lambda's body runs only if the lambda is called, maybe never.
    const std::string code = without_lambda_bodies(code_with_lambdas);
    for (size_t at = code.find("throw"); at != std::string::npos; at = code.find("throw", at + 1))
        if ((at == 0 || !identifier_char(code[at - 1])) && (at + 5 >= code.size() || !identifier_char(code[at + 5])))
            return true; // the keyword
    return any_free_call(code, rethrow_function);
}

// Whether `code` uses `name` for more than silencing the compiler's warning
// about it: a cast to void ("(void)e", "(void)(e)", "static_cast<void>(e)")
// or an assignment to std::ignore.
bool acts_on(const std::string& code, const std::string& name) {
    // Blanks go where they part no two words, so each silencing form has one spelling.
    std::string rest;
    for (size_t i = 0; i < code.size(); ++i) {
        const bool between_words =
            i > 0 && i + 1 < code.size() && identifier_char(code[i - 1]) && identifier_char(code[i + 1]);
        if (code[i] != ' ' || between_words) rest += code[i];
    }
    for (const std::string& silenced :
         {"(void)(" + name + ")", "static_cast<void>(" + name + ")", "std::ignore=" + name, "(void)" + name})
        for (size_t at = rest.find(silenced); at != std::string::npos; at = rest.find(silenced, at + 1)) {
            const size_t end = at + silenced.size();
            if (end >= rest.size() || !identifier_char(rest[end]))
                rest.replace(at, end - at, std::string(end - at, ' '));
        }
    return uses(rest, name);
}

// Whether the error is kept to be handed on: std::current_exception() whose
// result goes somewhere but to the named drop (a bare call of it keeps nothing).
bool keeps_current_exception(const std::vector<std::string>& said) {
    for (const std::string& statement : said) {
        if (statement.find("current_exception") == std::string::npos) continue;
        // Handed to the named drop it is not kept: the drop is judged by its reason.
        if (statement.find("drop_error") != std::string::npos) continue;
        std::string bare;
        for (char c : statement)
            if (c != ' ') bare += c;
        if (bare != "std::current_exception()" && bare != "current_exception()") return true;
    }
    return false;
}

} // namespace

std::vector<EmptyCatch> silent_catches(std::string_view source) {
    const std::string s = without_literals(source);
    std::vector<EmptyCatch> found;
    for (size_t i = 0; i < s.size();) {
        const size_t next = skip_blank(s, i);
        if (next != i) {
            i = next;
            continue;
        }
        const bool word = s.compare(i, 5, "catch") == 0 && (i == 0 || !identifier_char(s[i - 1])) &&
                          (i + 5 >= s.size() || !identifier_char(s[i + 5]));
        if (!word) {
            ++i;
            continue;
        }
        const size_t open = skip_blank(s, i + 5);
        const size_t close = open < s.size() && s[open] == '(' ? closing(s, open) : std::string::npos;
        const size_t body = close == std::string::npos ? close : skip_blank(s, close + 1);
        if (body >= s.size() || s[body] != '{') {
            i += 5;
            continue;
        }
        const size_t end = closing(s, body);
        if (end == std::string::npos) break;
        const std::string caught = folded(std::string_view(s).substr(open + 1, close - open - 1));
        const std::vector<std::string> said = statements(s, body + 1, end);
        // What the handler itself does, not what a handler nested in it does.
        const std::string own = without_nested_handlers(s.substr(body + 1, end - body - 1));
        const std::string text = without_comments(own);
        const std::string name = caught_name(caught);
        const bool named = !name.empty() && caught != "..." && acts_on(text, name);
        // Handed on: rethrown, thrown as another error, or kept to rethrow elsewhere.
        const bool handed_on = rethrows(text) || keeps_current_exception(statements(own, 0, own.size()));
        if (broad(caught) && !named && !said.empty() && !handed_on && !logs(text) && !drops_by_name(text))
            found.push_back(
                {static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(i), '\n')) + 1, caught});
        i = body + 1;
    }
    return found;
}

namespace {

// "path:line: catch (decl) <what>" for every handler that `find` reports in a
// C++ source under `root`, skipping the folders of `skipped`.
std::vector<std::string> findings_under(const std::filesystem::path& root,
                                        const std::vector<std::filesystem::path>& skipped,
                                        std::vector<EmptyCatch> (*find)(std::string_view), const std::string& what) {
    namespace fs = std::filesystem;
    std::vector<std::string> findings;
    const std::vector<fs::path> files = source_files_under(root, skipped);
    for (const fs::path& file : files) {
        std::ifstream in(root / file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        for (const EmptyCatch& c : find(text.str()))
            findings.push_back(file.generic_string() + ":" + std::to_string(c.line) + ": catch (" + c.caught + ") " +
                               what);
    }
    return findings;
}

} // namespace

std::vector<std::string> empty_catches_under(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& skipped) {
    return findings_under(root, skipped, empty_catches, "swallows what it catches");
}

std::vector<std::string> silent_catches_under(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& skipped) {
    return findings_under(root, skipped, silent_catches,
                          "acts on what it caught without naming, logging or rethrowing it");
}

} // namespace testing_support
