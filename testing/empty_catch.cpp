#include "testing/empty_catch.h"

#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/source_tree.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace testing_support {

namespace {

bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The text with the contents of string and character literals blanked (raw
// strings too), so that a brace or a "catch" inside one is not code, and the
// digraphs of braces and '#' spelled as those. Comments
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
        } else if (s.substr(i, 2) == "<%" || s.substr(i, 2) == "%>" || s.substr(i, 2) == "%:") {
            // The digraphs of '{', '}' and '#' read as those.
            out.replace(i, 2, s[i + 1] == '%' ? " {" : s[i + 1] == '>' ? "} " : "# ");
            i += 2;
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

// The names a source gives std (itself, `namespace s = std;`) and the
// broad bases (`using Error = std::exception;`, a typedef of one).
struct BroadNames {
    std::vector<std::string> standard = {"std"};
    std::vector<std::string> aliases;
};

// `...` or a base that stands for every error of a kind: a handler of these
// cannot say which one error it expects.
bool broad(const std::string& caught, const BroadNames& names = {}) {
    if (caught == "...") return true;
    std::string type;
    for (char c : caught)
        if (identifier_char(c) || c == ':') type += c;
        else type += ' ';
    std::istringstream words(type);
    static constexpr std::array bases = {"exception", "runtime_error", "logic_error"};
    for (std::string word; words >> word;) {
        if (word.starts_with("::")) word.erase(0, 2);
        if (std::find(names.aliases.begin(), names.aliases.end(), word) != names.aliases.end()) return true;
        const size_t colons = word.rfind("::");
        const std::string qualifier = colons == std::string::npos ? "" : word.substr(0, colons);
        const std::string last = colons == std::string::npos ? word : word.substr(colons + 2);
        if (std::find(bases.begin(), bases.end(), last) == bases.end()) continue;
        if (qualifier.empty() ||
            std::find(names.standard.begin(), names.standard.end(), qualifier) != names.standard.end())
            return true;
    }
    return false;
}

BroadNames broad_names(std::string_view source) {
    BroadNames names;
    const std::vector<Token> t = code_tokens(source);
    auto text = [&](size_t i) -> std::string_view { return i < t.size() ? t[i].text : std::string_view(); };
    // The tokens from `from` up to `to` (the next ';' when none), as one type's text.
    auto spelled = [&](size_t from, size_t to = std::string::npos) {
        std::string out;
        for (size_t k = from; k < std::min(to, t.size()) && t[k].text != ";"; ++k)
            out += t[k].text == "::" ? "::" : t[k].text + " ";
        return out;
    };
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i].text == "namespace" && text(i + 2) == "=") {
            const size_t target = text(i + 3) == "::" ? i + 4 : i + 3;
            if (text(target) == "std" && text(target + 1) == ";") names.standard.push_back(t[i + 1].text);
        } else if (t[i].text == "using" && text(i + 2) == "=" && broad(spelled(i + 3), names)) {
            names.aliases.push_back(t[i + 1].text);
        } else if (t[i].text == "typedef") {
            size_t end = i + 1;
            while (end < t.size() && t[end].text != ";") ++end;
            // typedef <type> <name>;
            if (end > i + 2 && broad(spelled(i + 1, end - 1), names)) names.aliases.push_back(t[end - 1].text);
        }
    }
    return names;
}

} // namespace

std::vector<EmptyCatch> empty_catches(std::string_view source) {
    const std::string s = without_literals(source);
    const BroadNames names = broad_names(source);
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
        if (!statement && (broad(caught, names) || !comment))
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

} // namespace

namespace {

constexpr size_t npos = std::string::npos;

void blank(std::string& s, size_t from, size_t to) {
    for (size_t i = from; i < to && i < s.size(); ++i)
        if (s[i] != '\n') s[i] = ' ';
}

bool word_at(std::string_view s, size_t at, std::string_view word) {
    return s.compare(at, word.size(), word) == 0 && (at == 0 || !identifier_char(s[at - 1])) &&
           (at + word.size() >= s.size() || !identifier_char(s[at + word.size()]));
}

size_t past_spaces(const std::string& s, size_t i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// The position just past the last non-blank before `i`.
size_t before_spaces(const std::string& s, size_t i) {
    while (i > 0 && std::isspace(static_cast<unsigned char>(s[i - 1]))) --i;
    return i;
}

// The word that ends just before `i` (blanks skipped), empty when none.
std::string word_before(const std::string& s, size_t i) {
    const size_t end = before_spaces(s, i);
    size_t begin = end;
    while (begin > 0 && identifier_char(s[begin - 1])) --begin;
    return s.substr(begin, end - begin);
}

// The bracket that opens the one closing at `close`, npos when none.
size_t opening(const std::string& s, size_t close) {
    const char c = s[close];
    const char o = c == ')' ? '(' : c == ']' ? '[' : '{';
    int depth = 0;
    for (size_t k = close + 1; k-- > 0;) {
        if (s[k] == c) ++depth;
        if (s[k] == o && --depth == 0) return k;
    }
    return npos;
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
            const size_t end = close == npos ? out.size() : close + 2;
            blank(out, i, end);
            i = end - 1;
        }
    }
    return out;
}

// Where the expression that starts at `at` ends: its ';', a ',' or an
// unmatched closing bracket.
size_t expression_end(const std::string& s, size_t at) {
    int depth = 0;
    for (size_t k = at; k < s.size(); ++k) {
        const char c = s[k];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == ']' || c == '}') && depth-- == 0) return k;
        if ((c == ';' || c == ',') && depth == 0) return k;
    }
    return s.size();
}

// Where the statement that starts at `at` ends: past its block or its ';'.
size_t statement_end(const std::string& s, size_t at) {
    at = past_spaces(s, at);
    if (at < s.size() && s[at] == '{') {
        const size_t close = closing(s, at);
        return close == npos ? s.size() : close + 1;
    }
    int depth = 0;
    for (size_t k = at; k < s.size(); ++k) {
        const char c = s[k];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == ']' || c == '}') && depth-- == 0) return k;
        if (c == ';' && depth == 0) return k + 1;
    }
    return s.size();
}

// What a source says of itself beyond one handler: the macros it defines
// (a macro may stand for anything, a silencer as much as a logger) and the
// functions it defines with an empty body (handing an error to one is
// handing it to nobody).
struct FileFacts {
    std::vector<std::string> macros;
    std::vector<std::string> empty_functions;
};

FileFacts facts_of(const std::string& s) {
    FileFacts facts;
    for (size_t at = 0; at < s.size(); at = s.find('\n', at) == npos ? s.size() : s.find('\n', at) + 1) {
        size_t k = past_spaces(s, at);
        if (s.compare(k, 1, "#") == 0) k += 1;
        else if (s.compare(k, 2, "%:") == 0) k += 2;
        else continue;
        k = past_spaces(s, k);
        if (!word_at(s, k, "define")) continue;
        k = past_spaces(s, k + 6);
        size_t end = k;
        while (end < s.size() && identifier_char(s[end])) ++end;
        if (end > k) facts.macros.push_back(s.substr(k, end - k));
    }
    for (size_t open = s.find('{'); open != npos; open = s.find('{', open + 1)) {
        if (s[past_spaces(s, open + 1)] != '}') continue;
        size_t k = before_spaces(s, open);
        for (std::string w = word_before(s, k); w == "const" || w == "noexcept" || w == "override" || w == "final";
             w = word_before(s, k))
            k = before_spaces(s, before_spaces(s, k) - w.size());
        if (k == 0 || s[k - 1] != ')') continue;
        const size_t paren = opening(s, k - 1);
        if (paren == npos) continue;
        const std::string name = word_before(s, paren);
        // A member's initializer before an empty constructor body
        // (": log_(std::move(log)) {}") is no function of that name, nor is a
        // type's empty constructor (`Value() {}`): a value made of the error
        // keeps it.
        if (!name.empty() && std::isupper(static_cast<unsigned char>(name[0]))) continue;
        const size_t before_name = before_spaces(s, before_spaces(s, paren) - name.size());
        if (before_name > 0 && (s[before_name - 1] == ',' ||
                                (s[before_name - 1] == ':' && (before_name < 2 || s[before_name - 2] != ':'))))
            continue;
        static constexpr std::string_view keywords[] = {"if", "while", "for", "switch", "catch", "return"};
        if (!name.empty() && std::find(std::begin(keywords), std::end(keywords), name) == std::end(keywords))
            facts.empty_functions.push_back(name);
    }
    return facts;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool all_caps(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }) &&
           std::none_of(name.begin(), name.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
}

// spdlog's calls that write a line; its set-up (set_level, flush_on,
// shutdown...) writes none.
bool spdlog_writer(std::string_view name) {
    static constexpr std::string_view levels[] = {"trace", "debug", "info", "warn", "error", "critical", "log"};
    if (name.starts_with("spdlog::"))
        return std::find(std::begin(levels), std::end(levels), name.substr(8)) != std::end(levels);
    static constexpr std::string_view macros[] = {"SPDLOG_TRACE", "SPDLOG_DEBUG", "SPDLOG_INFO",
                                                  "SPDLOG_WARN",  "SPDLOG_ERROR", "SPDLOG_CRITICAL"};
    return name.starts_with("SPDLOG_LOGGER_") ||
           std::find(std::begin(macros), std::end(macros), name) != std::end(macros);
}

// Blanks what a handler's text holds that looks like code but does nothing
// with the error: preprocessor lines (and what `#if 0` leaves out), the
// operands the compiler never evaluates, casts to void and assignments to
// std::ignore, calls of macros and of empty functions, branches under a
// condition that is always false, and whatever follows an unconditional
// return.
void blank_directives(std::string& s) {
    int skipping = 0; // depth of the `#if 0` being left out, 0 when none
    int depth = 0;
    for (size_t at = 0; at < s.size();) {
        const size_t eol = std::min(s.size(), s.find('\n', at));
        size_t k = past_spaces(s, at);
        const bool directive = k < eol && (s[k] == '#' || s.compare(k, 2, "%:") == 0);
        if (directive) {
            k = past_spaces(s, k + (s[k] == '#' ? 1 : 2));
            std::string rest;
            for (size_t i = k; i < eol; ++i)
                if (s[i] != ' ' && s[i] != '\t') rest += s[i];
            if (rest.starts_with("if")) {
                ++depth;
                if (!skipping && (rest == "if0" || rest == "iffalse")) skipping = depth;
            } else if (rest.starts_with("endif")) {
                if (skipping == depth) skipping = 0;
                --depth;
            } else if ((rest.starts_with("else") || rest.starts_with("elif")) && skipping == depth) {
                skipping = 0;
            }
            size_t end = eol;
            while (end < s.size() && end > at && s[end - 1] == '\\') end = std::min(s.size(), s.find('\n', end + 1));
            blank(s, at, end);
            at = end + 1;
            continue;
        }
        if (skipping) blank(s, at, eol);
        at = eol + 1;
    }
}

void blank_quiet_operands(std::string& s, const FileFacts& file) {
    for (size_t at = 0; at < s.size(); ++at) {
        if (!identifier_char(s[at]) || (at > 0 && identifier_char(s[at - 1]))) continue;
        size_t end = at;
        while (end < s.size() && identifier_char(s[end])) ++end;
        const std::string word = s.substr(at, end - at);
        const size_t next = past_spaces(s, end);
        const bool call = next < s.size() && s[next] == '(';
        if (word == "static_cast") {
            // static_cast<void>(x)
            size_t k = past_spaces(s, end);
            if (k < s.size() && s[k] == '<') {
                k = past_spaces(s, k + 1);
                if (word_at(s, k, "void")) {
                    k = past_spaces(s, k + 4);
                    if (k < s.size() && s[k] == '>') {
                        k = past_spaces(s, k + 1);
                        if (k < s.size() && s[k] == '(') {
                            const size_t close = closing(s, k);
                            blank(s, at, close == npos ? s.size() : close + 1);
                        }
                    }
                }
            }
        } else if (word == "void" && at > 0 && s[before_spaces(s, at) - (before_spaces(s, at) > 0)] == '(' &&
                   s[past_spaces(s, end)] == ')') {
            // (void)x
            const size_t open = before_spaces(s, at) - 1;
            blank(s, open, expression_end(s, past_spaces(s, end) + 1));
        } else if (call && (word == "void" || word == "sizeof" || word == "decltype" || word == "alignof" ||
                            word == "noexcept" || word == "typeid" || all_caps(word) || listed(file.macros, word) ||
                            listed(file.empty_functions, word))) {
            // void(x), what the compiler never evaluates, a macro or an empty function
            if (spdlog_writer(word)) continue;
            const size_t close = closing(s, next);
            blank(s, at, close == npos ? s.size() : close + 1);
        } else if (word == "sizeof") {
            blank(s, at, expression_end(s, end));
        } else if (word == "ignore" && s[past_spaces(s, end)] == '=' && s[past_spaces(s, end) + 1] != '=') {
            // std::ignore = x
            size_t begin = at;
            if (begin >= 2 && s.compare(before_spaces(s, begin) - 2, 2, "::") == 0)
                begin = before_spaces(s, before_spaces(s, begin) - 2) - 3;
            blank(s, begin, expression_end(s, past_spaces(s, end) + 1));
        }
        at = end - 1;
    }
}

bool never_true(const std::string& condition) {
    std::string c;
    for (char ch : condition)
        if (!std::isspace(static_cast<unsigned char>(ch))) c += ch;
    static constexpr std::string_view falsy[] = {"false", "0", "!true", "!1", "nullptr", "NULL"};
    if (std::find(std::begin(falsy), std::end(falsy), c) != std::end(falsy)) return true;
    return c.starts_with("false&&") || c.starts_with("0&&") || c.ends_with("&&false") || c.ends_with("&&0");
}

void blank_dead_code(std::string& s) {
    for (size_t at = 0; at < s.size(); ++at) {
        if (!word_at(s, at, "if") && !word_at(s, at, "while")) continue;
        size_t k = past_spaces(s, at + (s[at] == 'i' ? 2 : 5));
        if (word_at(s, k, "constexpr")) k = past_spaces(s, k + 9);
        if (k >= s.size() || s[k] != '(') continue;
        const size_t close = closing(s, k);
        if (close == npos) break;
        if (never_true(s.substr(k + 1, close - k - 1))) blank(s, at, statement_end(s, close + 1));
    }
    for (size_t at = 0; at < s.size(); ++at) {
        if (!word_at(s, at, "for")) continue;
        const size_t k = past_spaces(s, at + 3);
        if (k >= s.size() || s[k] != '(') continue;
        const size_t close = closing(s, k);
        if (close == npos) break;
        const size_t first = s.find(';', k);
        const size_t second = first == npos ? npos : s.find(';', first + 1);
        if (second != npos && second < close && never_true(s.substr(first + 1, second - first - 1)))
            blank(s, at, statement_end(s, close + 1));
    }
    // An unconditional return, or a call that never returns (a statement of
    // its own at the top), ends the handler.
    static constexpr std::string_view enders[] = {"return", "co_return", "exit",  "_exit",    "_Exit", "quick_exit",
                                                  "abort",  "terminate", "break", "continue", "goto"};
    int depth = 0;
    for (size_t at = 0; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth != 0 ||
            std::none_of(std::begin(enders), std::end(enders), [&](std::string_view w) { return word_at(s, at, w); }))
            continue;
        size_t before = before_spaces(s, at);
        if (before >= 2 && s.compare(before - 2, 2, "::") == 0) { // std::exit, ::_exit
            before = before_spaces(s, before - 2);
            if (word_before(s, before) == "std") before = before_spaces(s, before - 3);
        }
        if (before > 0 && s[before - 1] != ';' && s[before - 1] != '}') continue;
        blank(s, statement_end(s, at), s.size());
        return;
    }
}

// A handler's own code as it runs: comments, nested handlers and what does
// nothing blanked.
std::string running_code(const std::string& own, const FileFacts& file) {
    std::string s = without_comments(own);
    blank_directives(s);
    blank_quiet_operands(s, file);
    blank_dead_code(s);
    return s;
}

// `code` with the bodies of its lambdas and local classes blanked: what is
// written there runs only if it is called, maybe never.
std::string without_deferred_bodies(const std::string& code) {
    std::string out = code;
    for (size_t open = out.find('{'); open != npos; open = out.find('{', open + 1)) {
        size_t k = open;
        while (k > 0 && out[k - 1] == ' ') --k;
        // Specifiers and a trailing return type: "mutable", "noexcept", "-> T".
        while (k > 0 && (identifier_char(out[k - 1]) || out[k - 1] == ':' || out[k - 1] == '>' || out[k - 1] == '<' ||
                         out[k - 1] == '-' || out[k - 1] == ' ' || out[k - 1] == '&'))
            --k;
        if (k > 0 && out[k - 1] == ')') {
            k = opening(out, k - 1);
            if (k == npos) continue;
            while (k > 0 && out[k - 1] == ' ') --k;
        }
        const bool lambda = k > 0 && out[k - 1] == ']';
        const std::string head = out.substr(k, open - k);
        const bool local_class =
            head.find("struct") != npos || head.find("class") != npos || head.find("union") != npos;
        if (!lambda && !local_class) continue;
        const size_t close = closing(out, open);
        if (close == npos) break;
        blank(out, open + 1, close);
    }
    return out;
}

// `code` with the blocks of its nested try statements blanked: what is
// thrown there is caught by their own handlers.
std::string without_nested_try_blocks(const std::string& code) {
    std::string out = code;
    for (size_t at = out.find("try"); at != npos; at = out.find("try", at + 1)) {
        if (!word_at(out, at, "try")) continue;
        const size_t open = past_spaces(out, at + 3);
        if (open >= out.size() || out[open] != '{') continue;
        const size_t close = closing(out, open);
        if (close == npos) break;
        blank(out, at, close + 1);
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

struct Call {
    std::string name; // qualified as written, blanks dropped
    size_t open = 0;  // its '('
    size_t close = 0; // its ')'
};

bool keyword(std::string_view word) {
    static constexpr std::string_view words[] = {"return", "co_return", "co_await", "co_yield", "else",  "do",
                                                 "case",   "throw",     "new",      "delete",   "and",   "or",
                                                 "not",    "if",        "while",    "for",      "switch"};
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// Whether what ends at `end` can end a type: a template's '>' (not an
// arrow's) or a reference's '&' (not a conjunction's).
bool type_closes(const std::string& code, size_t end) {
    if (end == 0) return false;
    const char c = code[end - 1];
    if (c == '>') return end < 2 || code[end - 2] != '-';
    return c == '&' && (end < 2 || code[end - 2] != '&');
}

// The names `code` declares: a word after a type ("auto log", "int n",
// "std::function<void()> log") followed by what starts a declarator's end.
std::vector<std::string> declared_names(const std::string& code) {
    std::vector<std::string> names;
    for (size_t at = 0; at < code.size(); ++at) {
        if (!identifier_char(code[at]) || (at > 0 && identifier_char(code[at - 1]))) continue;
        size_t end = at;
        while (end < code.size() && identifier_char(code[end])) ++end;
        const size_t next = past_spaces(code, end);
        const size_t before = before_spaces(code, at);
        const std::string type = word_before(code, at);
        const bool after_type = (!type.empty() && !keyword(type) && before > 0 && identifier_char(code[before - 1]) &&
                                 !std::isdigit(static_cast<unsigned char>(type[0]))) ||
                                (before > 0 && type_closes(code, before));
        const bool declarator_end =
            next < code.size() && (code[next] == '=' || code[next] == '{' || code[next] == ';' || code[next] == '(');
        if (after_type && declarator_end && !(code[next] == '=' && code[next + 1] == '='))
            names.push_back(code.substr(at, end - at));
        at = end - 1;
    }
    return names;
}

// The free calls of `code` (no member calls: `x.log(`, `p->log(` are the
// object's own business), leaving out declarations of functions and calls of
// names the code declares itself (a lambda named `log` is no logger).
std::vector<Call> free_calls(const std::string& code) {
    const std::vector<std::string> own = declared_names(code);
    std::vector<Call> calls;
    for (size_t at = 0; at < code.size(); ++at) {
        if (!identifier_char(code[at]) || (at > 0 && (identifier_char(code[at - 1]) || code[at - 1] == ':'))) continue;
        size_t end = at;
        std::string name;
        for (;;) {
            while (end < code.size() && identifier_char(code[end])) name += code[end++];
            const size_t colons = past_spaces(code, end);
            if (code.compare(colons, 2, "::") != 0) break;
            name += "::";
            end = past_spaces(code, colons + 2);
        }
        const size_t before = before_spaces(code, at);
        const bool member =
            before > 0 && (code[before - 1] == '.' || (before > 1 && code.compare(before - 2, 2, "->") == 0));
        const std::string type = word_before(code, at);
        const bool declaration = !type.empty() && !keyword(type) && before > 0 && identifier_char(code[before - 1]);
        size_t open = past_spaces(code, end);
        if (open < code.size() && code[open] == '<') { // template arguments
            int depth = 0;
            for (; open < code.size(); ++open) {
                if (code[open] == '<') ++depth;
                if (code[open] == '>' && --depth == 0) break;
            }
            open = past_spaces(code, open + 1);
        }
        const std::string last = name.substr(name.rfind("::") == npos ? 0 : name.rfind("::") + 2);
        if (!member && !declaration && open < code.size() && code[open] == '(' && !listed(own, last)) {
            const size_t close = closing(code, open);
            if (close != npos) calls.push_back({name, open, close});
        }
        at = end > at ? end - 1 : at;
    }
    return calls;
}

// Whether a literal (its quotes at `open` and `close` of the blanked text)
// holds a word: a letter or a digit that no escape spells, or text beyond
// ASCII. "", " " and "\n" hold none.
bool literal_says(std::string_view raw, size_t open, size_t close) {
    for (size_t k = open + 1; k < close && k < raw.size(); ++k) {
        if (raw[k] == '\\') {
            ++k;
            continue;
        }
        if (raw[k] == '%') {
            // A conversion of a format ("%s", "%-8.3lf") says nothing itself.
            size_t c = k + 1;
            if (c < close && raw[c] == '%') {
                k = c;
                continue;
            }
            while (c < close && std::string_view("-+ #0123456789.*hlLqjzt").find(raw[c]) != std::string_view::npos) ++c;
            if (c < close && std::isalpha(static_cast<unsigned char>(raw[c]))) {
                k = c;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(raw[k]);
        if (std::isalnum(c) || c >= 0x80) return true;
    }
    return false;
}

// Whether the code between `from` and `to` says anything: a literal that
// holds a word, or an expression that is no bare number.
bool says_something(const std::string& code, std::string_view raw, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
        const char c = code[k];
        if (c == '"' || c == '\'') {
            const size_t close = code.find(c, k + 1);
            if (close == npos || close >= to) return false;
            if (literal_says(raw, k, close)) return true;
            k = close;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (k < to && identifier_char(code[k])) ++k;
        } else if (identifier_char(c)) {
            size_t end = k;
            while (end < to && identifier_char(code[end])) ++end;
            const std::string word = code.substr(k, end - k);
            // A prefix of the literal that follows (u8"...") says nothing itself.
            const bool prefix = (word == "u8" || word == "u" || word == "U" || word == "L") && end < to &&
                                (code[end] == '"' || code[end] == '\'');
            if (!prefix) return true;
            k = end - 1;
        }
    }
    return false;
}

// The arguments of a call, split at the commas outside brackets: [begin, end) each.
std::vector<std::pair<size_t, size_t>> arguments(const std::string& code, const Call& call) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t begin = call.open + 1;
    int depth = 0;
    for (size_t k = begin; k < call.close; ++k) {
        const char c = code[k];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            out.emplace_back(begin, k);
            begin = k + 1;
        }
    }
    if (!folded(code.substr(begin, call.close - begin)).empty() || !out.empty()) out.emplace_back(begin, call.close);
    return out;
}

std::string last_name(const std::string& name) {
    const size_t colons = name.rfind("::");
    return colons == npos ? name : name.substr(colons + 2);
}

// A call that writes a line of its own: the programs' loggers and spdlog's,
// with something to say (pavo_base::log_dropped() says what is being
// handled). A name that only holds "log" (show_dialog, do_login,
// read_catalog) is no logging, nor is the standard library's logarithm.
bool logging_call(const std::string& code, std::string_view raw, const Call& call) {
    const std::string name = last_name(call.name);
    const bool logger =
        spdlog_writer(call.name) ||
        (!call.name.starts_with("std::") && !call.name.starts_with("spdlog::") &&
         (name == "log" || name == "log_dropped" || name == "runtime_log" || name == "runtime_log_failure"));
    if (!logger) return false;
    if (name == "log_dropped") return true;
    return says_something(code, raw, call.open + 1, call.close);
}

// The arguments of the call whose brackets stand at [open, close], split at
// their commas outside brackets, blanks dropped.
std::vector<std::string> arguments_of(const std::string& code, size_t open, size_t close) {
    std::vector<std::string> out(1);
    int depth = 0;
    for (size_t k = open + 1; k < close; ++k) {
        const char c = code[k];
        if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
        if ((c == ')' || c == ']' || c == '}' || c == '>') && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            out.emplace_back();
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) out.back() += c;
    }
    return out;
}

// Which argument of a call of spdlog's `log` gives the level: the first, or
// the second after a source location (as spdlog's macros give it).
size_t level_argument(const std::string& statement, const Call& call) {
    const std::vector<std::string> args = arguments_of(statement, call.open, call.close);
    return args.size() > 1 && args[0].find("source_loc") != npos ? 1 : 0;
}

// The methods of spdlog's logger that write a line.
bool spdlog_method(std::string_view name) {
    static constexpr std::string_view methods[] = {"trace", "debug", "info", "warn", "error", "critical", "log"};
    return std::find(std::begin(methods), std::end(methods), name) != std::end(methods);
}

// Whether a line of spdlog's whose brackets open at `open` in the unit's
// text is written at a level the program's default lets through, as the
// compiler made the call: `callee` the function it calls there
// ("spdlog::log", "spdlog::logger::warn"), whose level is its own name or,
// for a `log`, the value it gives the argument `level`. A call the compiler
// does not make there, or a level it gives no value, is none.
bool written_at_default_level(const HandlerEnds& ends, size_t open, const std::string& callee, size_t level) {
    const std::string method = last_name(callee);
    if (method != "log") {
        if (!callee.starts_with("spdlog::logger::")) return !listed(ends.unseen_levels, method);
        if (!ends.level_at || !ends.level_at(open, callee, npos)) return false;
        return !listed(ends.unseen_levels, method);
    }
    if (!ends.level_at) return false;
    const auto given = ends.level_at(open, callee, level);
    return given && !given->empty() && *given != "off" && !listed(ends.unseen_levels, *given);
}

// A statement that is one call of an object's method (`<object>->name(...)`
// or `<object>.name(...)`, what follows it no more than a `;`): the method's
// name and its brackets.
std::optional<Call> method_call(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (std::isspace(static_cast<unsigned char>(text[end - 1])) || text[end - 1] == ';')) --end;
    if (end == 0 || text[end - 1] != ')') return std::nullopt;
    int depth = 0;
    size_t open = end;
    while (open-- > 0) {
        if (text[open] == ')') ++depth;
        if (text[open] == '(' && --depth == 0) break;
    }
    if (open == npos || open == 0) return std::nullopt;
    const size_t name_end = before_spaces(text, open);
    size_t name_start = name_end;
    while (name_start > 0 && identifier_char(text[name_start - 1])) --name_start;
    if (name_start == name_end) return std::nullopt;
    const size_t before = before_spaces(text, name_start);
    const bool member =
        before > 0 && (text[before - 1] == '.' || (before > 1 && text.compare(before - 2, 2, "->") == 0));
    if (!member) return std::nullopt;
    return Call{text.substr(name_start, name_end - name_start), open, end - 1};
}

// A line written on standard error or output (the program's console lines):
// the stream handed to a function that writes, with something beside it to
// write (flushing it or setting its buffer writes nothing), printf or puts
// given something that says a word (a format's conversions say none), or
// std::cerr given such a thing.
bool writes_stderr(const std::string& code, std::string_view raw, const std::vector<Call>& calls) {
    static constexpr std::string_view writers[] = {"fprintf", "vfprintf", "fputs",   "fputc", "putc",
                                                   "fwrite",  "print",    "println", "vprint"};
    for (const Call& call : calls) {
        if (std::find(std::begin(writers), std::end(writers), last_name(call.name)) == std::end(writers)) continue;
        std::string args = code.substr(0, call.close);
        bool to_stderr = false;
        for (const std::string_view stream : {"stderr", "stdout"})
            for (size_t at = args.find(stream, call.open); at != npos; at = args.find(stream, at + 1))
                if (word_at(args, at, stream)) {
                    to_stderr = true;
                    blank(args, at, at + stream.size());
                }
        if (to_stderr && says_something(args, raw, call.open + 1, call.close)) return true;
        // The program's console lines: printf and puts write standard output.
        const std::string name = last_name(call.name);
        if ((name == "printf" || name == "puts") && says_something(code, raw, call.open + 1, call.close)) return true;
    }
    for (size_t at = code.find("cerr"); at != npos; at = code.find("cerr", at + 1)) {
        if (!word_at(code, at, "cerr")) continue;
        const size_t colons = before_spaces(code, at);
        if (colons < 2 || code.compare(colons - 2, 2, "::") != 0 || word_before(code, colons - 2) != "std") continue;
        const size_t end = expression_end(code, at);
        size_t k = past_spaces(code, at + 4);
        while (code.compare(k, 2, "<<") == 0) {
            const size_t from = k + 2;
            size_t to = from;
            int depth = 0;
            for (; to < end; ++to) {
                if (code[to] == '(' || code[to] == '[' || code[to] == '{') ++depth;
                if (code[to] == ')' || code[to] == ']' || code[to] == '}') --depth;
                if (depth == 0 && code.compare(to, 2, "<<") == 0) break;
            }
            const std::string operand = folded(code.substr(from, to - from));
            const bool manipulator = operand == "std::flush" || operand == "std::endl" || operand == "flush" ||
                                     operand == "endl" || operand == "std::ends";
            if (!manipulator && says_something(code, raw, from, to)) return true;
            k = to;
        }
    }
    return false;
}

bool logs(const std::string& code, std::string_view raw) {
    const std::vector<Call> calls = free_calls(code);
    return std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return logging_call(code, raw, c); }) ||
           writes_stderr(code, raw, calls);
}

bool is_current_exception(const std::string& argument) {
    std::string bare;
    for (char c : argument)
        if (!std::isspace(static_cast<unsigned char>(c))) bare += c;
    return bare == "std::current_exception()" || bare == "current_exception()";
}

bool is_drop(const Call& call) {
    return last_name(call.name) == "drop_error";
}

// The named drop: drop_error(<what was caught>, "<why it may go unseen>"),
// the caught error by its name or as std::current_exception(), the reason a
// text literal that holds a word.
bool drops_by_name(const std::string& code, std::string_view raw, const std::string& caught) {
    for (const Call& call : free_calls(code)) {
        if (!is_drop(call)) continue;
        const auto args = arguments(code, call);
        if (args.size() != 2) continue;
        const std::string first = folded(code.substr(args[0].first, args[0].second - args[0].first));
        if (!(is_current_exception(first) || (!caught.empty() && first == caught))) continue;
        const auto [from, to] = args[1];
        std::string reason = code.substr(from, to - from);
        bool only_literals = true;
        for (size_t k = 0; k < reason.size(); ++k) {
            if (reason[k] == '"') {
                k = reason.find('"', k + 1);
                if (k == npos) break;
            } else if (!std::isspace(static_cast<unsigned char>(reason[k])) &&
                       !((reason.compare(k, 2, "u8") == 0 || reason[k] == 'L') &&
                         reason.find('"', k) == k + 1 + (reason[k] == 'u'))) {
                only_literals = false;
            }
        }
        if (only_literals && says_something(code, raw, from, to)) return true;
    }
    return false;
}

// A rethrow or a throw of another error: the keyword, the standard library's
// nesting and rethrowing calls, or a helper of the program's whose name says
// it rethrows. A name that only holds "throw" (nothrow_copy) is none, nor is
// std::rethrow_if_nested, which does nothing for an error that holds no
// other.
size_t statement_start(const std::string& s, size_t at);

bool rethrows(const std::string& running) {
    // What a lambda or a local class holds runs only if called, maybe never;
    // what a nested try block throws its own handlers catch.
    // A throw under a condition, a loop or a branch leaves the other way
    // unseen: only a statement of the handler's own block counts.
    const std::string code = without_nested_try_blocks(without_deferred_bodies(running));
    auto own_statement = [&](size_t at) {
        int depth = 0;
        for (size_t k = 0; k < at; ++k) {
            if (code[k] == '(' || code[k] == '[' || code[k] == '{') ++depth;
            if (code[k] == ')' || code[k] == ']' || code[k] == '}') --depth;
        }
        return depth == 0 && past_spaces(code, statement_start(code, at)) == at;
    };
    for (size_t at = code.find("throw"); at != npos; at = code.find("throw", at + 1))
        if (word_at(code, at, "throw") && own_statement(at)) return true;
    for (const Call& call : free_calls(code)) {
        const std::string name = last_name(call.name);
        const size_t start = call.open - call.name.size();
        if (((name.starts_with("rethrow") && name != "rethrow_if_nested") || name == "throw_with_nested") &&
            own_statement(past_spaces(code, statement_start(code, start))))
            return true;
    }
    return false;
}

// Whether a call's name says it lets what it gets go, or is
// std::rethrow_if_nested, which lets go an error that holds no other.
bool ignoring_name(const std::string& name) {
    if (name == "rethrow_if_nested") return true;
    static constexpr std::string_view marks[] = {"unused", "ignore", "discard", "silence", "suppress", "swallow"};
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(std::begin(marks), std::end(marks), [&](std::string_view m) { return lower.find(m) != npos; });
}

// Whether the block brace at `open` is one (a body, a lambda's) rather than
// an initializer's.
bool block_brace(const std::string& s, size_t open) {
    const size_t before = before_spaces(s, open);
    if (before == 0) return true;
    const char c = s[before - 1];
    const std::string word = word_before(s, open);
    return c == ')' || c == ';' || c == '{' || c == '}' || c == ']' || word == "else" || word == "do" ||
           word == "try" || word == "mutable" || word == "noexcept";
}

// Where the statement holding position `at` starts.
size_t statement_start(const std::string& s, size_t at) {
    for (size_t k = at; k-- > 0;) {
        const char c = s[k];
        if (c == ')' || c == ']' || (c == '}' && !block_brace(s, opening(s, k) == npos ? 0 : opening(s, k)))) {
            const size_t open = opening(s, k);
            if (open == npos) return 0;
            k = open;
        } else if (c == ';' || c == '}' || (c == '{' && block_brace(s, k))) {
            return k + 1;
        }
    }
    return 0;
}

// Whether `code` does something with `name` (the caught error's name, or a
// name the code gave what it took from it): hands it to a call, returns it,
// assigns it to what outlives the handler, or writes it to a stream. A cast
// to void, std::ignore, a macro, an unevaluated operand, an empty function,
// a bare expression and a local nobody reads are none.
bool acts_on(const std::string& code, const std::string& name, int depth = 0) {
    if (depth > 4 || name.empty()) return false;
    for (size_t at = code.find(name); at != npos; at = code.find(name, at + 1)) {
        if (!word_at(code, at, name)) continue;
        const size_t before = before_spaces(code, at);
        if (before > 0 && (code[before - 1] == '.' || code[before - 1] == ':' ||
                           (before > 1 && code.compare(before - 2, 2, "->") == 0)))
            continue; // a member or a qualified name that only shares the spelling
        const size_t start = statement_start(code, at);
        const size_t end = statement_end(code, start);
        const size_t head = past_spaces(code, start);
        if (word_at(code, head, "return") || word_at(code, head, "co_return") || word_at(code, head, "co_yield"))
            return true;
        // Handed to a call.
        for (size_t k = at, d = 0; k-- > start;) {
            const char c = code[k];
            if (c == ')' || c == ']' || (c == '}' && !block_brace(code, opening(code, k)))) {
                ++d;
            } else if ((c == '(' || c == '[' || c == '{') && d > 0) {
                --d;
            } else if (c == '(' || c == '{') {
                const std::string callee = word_before(code, k);
                if (callee.empty() || keyword(callee) || ignoring_name(callee)) continue;
                // The C library's measures and comparisons (std::strlen)
                // keep nothing and tell no one: what the handler does with
                // their result counts, not the call.
                static constexpr std::string_view measures[] = {"strlen", "strnlen", "strcmp", "strncmp",
                                                                "memcmp", "strchr",  "strstr", "size"};
                if (std::find(std::begin(measures), std::end(measures), callee) != std::end(measures)) continue;
                // A local built from it: what the code does with that local counts.
                const size_t callee_at = before_spaces(code, k) - callee.size();
                const std::string type = word_before(code, callee_at);
                const size_t type_end = before_spaces(code, callee_at);
                const bool declares = (!type.empty() && !keyword(type) && identifier_char(code[type_end - 1])) ||
                                      type_closes(code, type_end);
                if (!declares) return true;
                if (acts_on(code.substr(end), callee, depth + 1)) return true;
                break;
            }
        }
        // Assigned, or written to a stream.
        int d = 0;
        for (size_t k = start; k < at; ++k) {
            const char c = code[k];
            if (c == '(' || c == '[' || c == '{') ++d;
            if (c == ')' || c == ']' || c == '}') --d;
            if (d != 0) continue;
            if (code.compare(k, 2, "<<") == 0) return true;
            if (c != '=' || (k + 1 < code.size() && code[k + 1] == '=') ||
                (k > 0 && std::string_view("=!<>").find(code[k - 1]) != std::string_view::npos))
                continue;
            const std::string left = folded(code.substr(start, k - start));
            const std::vector<std::string> names = declared_names(code.substr(start, k - start + 1));
            if (names.empty()) return !left.empty();
            if (acts_on(code.substr(end), names.back(), depth + 1)) return true;
            break;
        }
    }
    return false;
}

// `code` with its calls of the named drop blanked: the drop is judged by its
// own rule, and handing the error to it is no other use of it.
std::string without_drops(const std::string& code) {
    std::string out = code;
    for (const Call& call : free_calls(code))
        if (is_drop(call)) blank(out, call.open - call.name.size(), call.close + 1);
    return out;
}

// Whether the error is kept to be handed on: std::current_exception() given
// to what outlives the handler (a bare call of it keeps nothing).
bool keeps_current_exception(const std::string& code) {
    std::string marked = code;
    static constexpr std::string_view spellings[] = {"std::current_exception()", "current_exception()"};
    bool any = false;
    for (std::string_view spelling : spellings)
        for (size_t at = marked.find(spelling); at != npos; at = marked.find(spelling, at + 1)) {
            if (at > 0 && (identifier_char(marked[at - 1]) || marked[at - 1] == ':')) continue;
            marked.replace(at, spelling.size(), "caught__" + std::string(spelling.size() - 8, ' '));
            any = true;
        }
    return any && acts_on(marked, "caught__");
}

// The strict reading of a handler of everything, for what the compiler saw:
// its own block ends in a throw, the program's named reporter or its named
// drop, or hands the error back as a value (returned, stored, given to a
// promise); a plain exit (a fallback returned, a break) may follow. Any other
// call, however its name reads or whatever it does in another file, is none.

// The statements of `code` between `from` and `to`, as [begin, end) each: a
// block, an if with its else, a try with its handlers, a loop with its body,
// a label and an expression or declaration up to its ';'.
std::vector<std::pair<size_t, size_t>> own_statements(const std::string& code, size_t from, size_t to);

size_t statement_after(const std::string& code, size_t at, size_t to) {
    at = past_spaces(code, at);
    if (at >= to) return to;
    auto past_parens = [&](size_t k) {
        k = past_spaces(code, k);
        if (k < to && code[k] == '(') {
            const size_t close = closing(code, k);
            return close == npos ? to : close + 1;
        }
        return k;
    };
    if (code[at] == '{') {
        const size_t close = closing(code, at);
        return close == npos ? to : close + 1;
    }
    if (word_at(code, at, "if")) {
        size_t k = past_spaces(code, at + 2);
        if (word_at(code, k, "constexpr")) k += 9;
        size_t end = statement_after(code, past_parens(k), to);
        const size_t next = past_spaces(code, end);
        if (word_at(code, next, "else")) end = statement_after(code, next + 4, to);
        return end;
    }
    if (word_at(code, at, "for") || word_at(code, at, "while") || word_at(code, at, "switch"))
        return statement_after(code, past_parens(at + (code[at] == 'f' ? 3 : code[at] == 'w' ? 5 : 6)), to);
    if (word_at(code, at, "do")) {
        const size_t body = statement_after(code, at + 2, to);
        return statement_end(code, body);
    }
    if (word_at(code, at, "try")) {
        size_t end = statement_after(code, at + 3, to);
        // Its handlers, when they were not blanked as nested ones.
        for (size_t next = past_spaces(code, end); word_at(code, next, "catch"); next = past_spaces(code, end))
            end = statement_after(code, past_parens(next + 5), to);
        return end;
    }
    // A label ("past:"), not a qualified name.
    size_t word = at;
    while (word < to && identifier_char(code[word])) ++word;
    const size_t colon = past_spaces(code, word);
    if (word > at && colon < to && code[colon] == ':' && code.compare(colon, 2, "::") != 0) return colon + 1;
    return std::min(to, statement_end(code, at));
}

std::vector<std::pair<size_t, size_t>> own_statements(const std::string& code, size_t from, size_t to) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t at = past_spaces(code, from); at < to; at = past_spaces(code, at)) {
        if (code[at] == ';') { // an empty statement
            ++at;
            continue;
        }
        const size_t end = statement_after(code, at, to);
        if (end <= at) break;
        out.emplace_back(at, end);
        at = end;
    }
    return out;
}

// Whether `text` names the caught error: by its name (not a member or a
// qualified name that shares the spelling) or as std::current_exception().
bool names_error(const std::string& text, const std::string& name) {
    for (size_t at = text.find("current_exception"); at != npos; at = text.find("current_exception", at + 1))
        if (word_at(text, at, "current_exception") && past_spaces(text, at + 17) < text.size() &&
            text[past_spaces(text, at + 17)] == '(')
            return true;
    if (name.empty()) return false;
    for (size_t at = text.find(name); at != npos; at = text.find(name, at + 1)) {
        if (!word_at(text, at, name)) continue;
        const size_t before = before_spaces(text, at);
        if (before > 0 && (text[before - 1] == '.' || text[before - 1] == ':' ||
                           (before > 1 && text.compare(before - 2, 2, "->") == 0)))
            continue;
        return true;
    }
    return false;
}

enum class Ending { none, exit, thrown, named };

// Whether a sink handed to the reporter shows what it is given: a lambda
// whose body names its parameter. A sink that is no lambda (a function the
// handler holds) is read where it is made.
bool sink_shows(const std::string& code, size_t from, size_t to) {
    const size_t bracket = past_spaces(code, from);
    if (bracket >= to || code[bracket] != '[') return true;
    const size_t params = code.find('(', bracket);
    const size_t params_end = params == npos ? npos : closing(code, params);
    const size_t body = params_end == npos ? npos : code.find('{', params_end);
    const size_t body_end = body == npos ? npos : closing(code, body);
    if (body_end == npos || body_end > to) return false;
    // Its parameter's name: "(const std::exception& error)" gives "error",
    // "(const std::exception&)" none.
    const std::string parameter = word_before(code, params_end);
    const size_t type_end = before_spaces(code, before_spaces(code, params_end) - parameter.size());
    if (parameter.empty() || type_end == 0 ||
        !(identifier_char(code[type_end - 1]) || code[type_end - 1] == '&' || code[type_end - 1] == '*' ||
          code[type_end - 1] == '>'))
        return false;
    return names_error(code.substr(body + 1, body_end - body - 1), parameter);
}

// What ends the statement [from, to) of a handler that caught `name`.
Ending ending_of(const std::string& code, std::string_view raw, const std::string& name, const HandlerEnds& ends,
                 size_t from, size_t to);

// What ends the block [from, to): its last statement, or the one before
// plain exits.
Ending block_ending(const std::string& code, std::string_view raw, const std::string& name, const HandlerEnds& ends,
                    size_t from, size_t to) {
    const auto list = own_statements(code, from, to);
    Ending last = Ending::none;
    for (size_t k = list.size(); k-- > 0;) {
        last = ending_of(code, raw, name, ends, list[k].first, list[k].second);
        if (last != Ending::exit) break;
    }
    if (last != Ending::none) return last;
    // A reporter or a drop that every way through the block reaches before
    // anything may leave it: a fallback after it changes nothing of what it
    // did with the error.
    const std::string now = without_deferred_bodies(code);
    for (const auto& [begin, end] : list) {
        if (ending_of(code, raw, name, ends, begin, end) == Ending::named) return Ending::named;
        // A throw before it ends its own way in a throw.
        static constexpr std::string_view leaving[] = {"return", "co_return", "break", "continue", "goto"};
        for (size_t k = begin; k < end; ++k)
            if (std::any_of(std::begin(leaving), std::end(leaving),
                            [&](std::string_view w) { return word_at(now, k, w); }))
                return Ending::none;
    }
    return Ending::none;
}

Ending ending_of(const std::string& code, std::string_view raw, const std::string& name, const HandlerEnds& ends,
                 size_t from, size_t to) {
    const size_t at = past_spaces(code, from);
    const std::string text = code.substr(at, to - at);
    if (code[at] == '{') return block_ending(code, raw, name, ends, at + 1, closing(code, at));
    if (word_at(code, at, "if")) {
        // Every way through it ends so: the branch taken and the other.
        size_t k = past_spaces(code, at + 2);
        if (word_at(code, k, "constexpr")) k = past_spaces(code, k + 9);
        const size_t close = k < to && code[k] == '(' ? closing(code, k) : npos;
        if (close == npos) return Ending::none;
        const size_t then_end = statement_after(code, close + 1, to);
        const size_t next = past_spaces(code, then_end);
        if (!word_at(code, next, "else")) return Ending::none;
        const Ending taken = ending_of(code, raw, name, ends, close + 1, then_end);
        const Ending other = ending_of(code, raw, name, ends, next + 4, to);
        if (taken == Ending::none || other == Ending::none) return Ending::none;
        if (taken == Ending::exit && other == Ending::exit) return Ending::exit;
        // One way leaves at once: only what the other does counts.
        return taken == Ending::exit ? other : other == Ending::exit ? taken : Ending::named;
    }
    if (word_at(code, at, "try")) {
        // What its block throws its own handlers catch (read as handlers of
        // their own); a reporter or a drop at its end ends it.
        const size_t open = past_spaces(code, at + 3);
        if (open >= to || code[open] != '{') return Ending::none;
        const Ending e = block_ending(code, raw, name, ends, open + 1, closing(code, open));
        return e == Ending::named ? e : Ending::none;
    }
    if (word_at(code, at, "throw")) return Ending::thrown;
    if (word_at(code, at, "return") || word_at(code, at, "co_return")) {
        // The error handed back as the answer, or a fallback answered.
        return names_error(text, name) ? Ending::named : Ending::exit;
    }
    if (word_at(code, at, "break") || word_at(code, at, "continue")) return Ending::exit;
    // A logger's method: spdlog's own when the compiler calls spdlog::logger's.
    if (const auto method = method_call(text); method && spdlog_method(method->name)) {
        const bool written =
            says_something(text, raw.substr(at, to - at), method->open + 1, method->close) &&
            written_at_default_level(ends, ends.body + at + method->open, "spdlog::logger::" + method->name,
                                     level_argument(text, *method) + 1);
        if (written) return Ending::named;
    }
    // One call of its own, nothing before or after it.
    const std::vector<Call> calls = free_calls(text);
    if (!calls.empty() && text.starts_with(calls.front().name.substr(0, calls.front().name.find(':'))) &&
        (folded(text.substr(calls.front().close + 1)).empty() || folded(text.substr(calls.front().close + 1)) == ";")) {
        const Call& call = calls.front();
        const std::string last = last_name(call.name);
        if (call.name == "std::rethrow_exception" || call.name == "std::throw_with_nested" ||
            call.name == "rethrow_exception" || call.name == "throw_with_nested" || listed(ends.noreturn, last))
            return Ending::thrown;
        const std::string_view raw_text = raw.substr(at, to - at);
        if (listed(ends.drops, last)) return drops_by_name(text, raw_text, name) ? Ending::named : Ending::none;
        if (listed(ends.reporters, last)) {
            const auto args = arguments(text, call);
            if (last == "log_dropped") return args.empty() ? Ending::named : Ending::none;
            // The error first (for a log, its context may stand before it),
            // and a sink, when one is given, that shows what it gets.
            const bool handed = std::any_of(args.begin(), args.end(), [&](const auto& a) {
                return names_error(text.substr(a.first, a.second - a.first), name);
            });
            const bool shown = std::all_of(args.begin(), args.end(),
                                           [&](const auto& a) { return sink_shows(text, a.first, a.second); });
            return handed && shown ? Ending::named : Ending::none;
        }
        if (spdlog_writer(call.name) && logging_call(text, raw_text, call)) {
            const bool log = last == "log";
            const std::string callee = log ? std::string("spdlog::log") : call.name;
            return written_at_default_level(ends, ends.body + at + call.open, callee, level_argument(text, call))
                       ? Ending::named
                       : Ending::none;
        }
        if (call.name.starts_with("std::") || call.name.find("::") == npos) {
            if (writes_stderr(text, raw_text, {call})) return Ending::named;
            // The program's console lines: printf and puts write standard output.
            if ((last == "printf" || last == "puts") && says_something(text, raw_text, call.open + 1, call.close))
                return Ending::named;
        }
        return Ending::none;
    }
    if (word_at(code, at, "std") && text.find("cerr") != npos)
        return writes_stderr(text, raw.substr(at, to - at), {}) ? Ending::named : Ending::none;
    // The error stored as a value where it outlives the handler: assigned
    // to what is no new local, given to a promise, added to a list.
    if (!names_error(text, name)) return Ending::none;
    int depth = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth != 0 || c != '=' || (k + 1 < text.size() && text[k + 1] == '=') ||
            (k > 0 && std::string_view("=!<>+-*/%&|^").find(text[k - 1]) != std::string_view::npos))
            continue;
        return declared_names(text.substr(0, k + 1)).empty() ? Ending::named : Ending::none;
    }
    static constexpr std::string_view keepers[] = {"set_exception", "push_back", "emplace_back", "append"};
    for (std::string_view keeper : keepers) {
        const size_t k = text.find(keeper);
        if (k != npos && word_at(text, k, keeper) && k > 0 &&
            (text[before_spaces(text, k) - 1] == '.' || text.compare(before_spaces(text, k) - 2, 2, "->") == 0))
            return Ending::named;
    }
    return Ending::none;
}

// The reporters' and drops' names that a program file other than their own
// declares: a function, a lambda or a variable of that name, which a call of
// the name would reach instead of the named one.
std::vector<std::string> impostors(const std::string& code, const HandlerEnds& ends) {
    std::vector<std::string> out;
    std::vector<std::string> names = ends.reporters;
    names.insert(names.end(), ends.drops.begin(), ends.drops.end());
    for (const std::string& n : names)
        for (size_t at = code.find(n); at != npos; at = code.find(n, at + 1)) {
            if (!word_at(code, at, n)) continue;
            // Past its qualifiers: "void pavo_base::report_error(".
            size_t head = before_spaces(code, at);
            while (head >= 2 && code.compare(head - 2, 2, "::") == 0) {
                head = before_spaces(code, head - 2);
                while (head > 0 && identifier_char(code[head - 1])) --head;
                head = before_spaces(code, head);
            }
            const std::string type = word_before(code, head);
            const bool after_type = (!type.empty() && !keyword(type) && type != "using" && type != "friend") ||
                                    type_closes(code, head) || (head > 0 && code[head - 1] == '*');
            const size_t next = past_spaces(code, at + n.size());
            const bool declarator = next < code.size() && std::string_view("(={;,)").find(code[next]) != npos;
            if (after_type && declarator && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
        }
    return out;
}
} // namespace

namespace {

std::vector<EmptyCatch> silent_catches_of(std::string_view source, bool empty_is_silent,
                                          const HandlerEnds* strict = nullptr) {
    const std::string s = without_literals(source);
    const FileFacts file = facts_of(without_comments(s));
    std::optional<HandlerEnds> with_unit;
    if (strict) {
        with_unit = *strict;
        with_unit->unit = s;
        strict = &*with_unit;
    }
    const BroadNames names = broad_names(source);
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
        // What the handler itself does, not what a handler nested in it does;
        // the source beside it at the same places, for what its literals say.
        const std::string own = without_nested_handlers(s.substr(body + 1, end - body - 1));
        const std::string_view raw = source.substr(body + 1, end - body - 1);
        const std::string code = running_code(own, file);
        const std::string name = caught == "..." ? std::string() : caught_name(caught);
        const std::string used = without_drops(code);
        const bool named = acts_on(without_deferred_bodies(used), name);
        // Handed on: rethrown, thrown as another error, or kept to rethrow elsewhere.
        const bool handed_on = rethrows(code) || keeps_current_exception(without_deferred_bodies(used));
        // A log or a drop in a lambda's body happens only if it is called.
        const std::string now = without_deferred_bodies(code);
        // A goto may leave the handler past whatever it does.
        bool leaves = false;
        for (size_t at = now.find("goto"); at != npos && !leaves; at = now.find("goto", at + 1))
            leaves = word_at(now, at, "goto");
        const bool empty = said.empty();
        if (strict) {
            with_unit->body = body + 1;
            const Ending e = block_ending(code, raw, name, *strict, 0, code.size());
            if (broad(caught, names) && (leaves || e == Ending::none || e == Ending::exit))
                found.push_back(
                    {static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(i), '\n')) + 1, caught});
        } else if (broad(caught, names) &&
                   (leaves || (empty ? empty_is_silent
                                     : !named && !handed_on && !logs(now, raw) && !drops_by_name(now, raw, name))))
            found.push_back(
                {static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(i), '\n')) + 1, caught});
        i = body + 1;
    }
    return found;
}

} // namespace

std::vector<EmptyCatch> silent_catches(std::string_view source) {
    return silent_catches_of(source, false);
}

namespace {

// A call the compiler makes at a line of the source: the function (its
// template arguments left out) and its arguments, each as the dump gives it.
struct MadeCall {
    std::string callee;
    std::vector<std::string> arguments;
};

// The calls of spdlog's log and of its logger's methods in a dump with
// places, by the file (as `file_of` names it) and line each was made from.
std::map<std::pair<std::string, int>, std::vector<MadeCall>>
spdlog_calls_made(std::string_view dump, const std::function<std::string(const std::string&)>& file_of) {
    std::map<std::pair<std::string, int>, std::vector<MadeCall>> out;
    for (size_t at = 0; at < dump.size();) {
        const size_t eol = std::min(dump.size(), dump.find('\n', at));
        const std::string_view line = dump.substr(at, eol - at);
        at = eol + 1;
        if (line.find("spdlog::") == std::string_view::npos) continue;
        // "  [file:line:column] ..."
        const size_t open = line.find_first_not_of(' ');
        if (open == std::string_view::npos || line[open] != '[') continue;
        const size_t close = line.find("] ", open);
        if (close == std::string_view::npos) continue;
        const std::string_view place = line.substr(open + 1, close - open - 1);
        const size_t column = place.rfind(':');
        const size_t row = column == std::string_view::npos ? column : place.rfind(':', column - 1);
        if (row == std::string_view::npos) continue;
        const std::string file = file_of(std::string(place.substr(0, row)));
        const int number = std::atoi(std::string(place.substr(row + 1, column - row - 1)).c_str());
        const std::string code = without_places(line.substr(close + 2));
        for (size_t k = code.find("spdlog::"); k != npos; k = code.find("spdlog::", k + 1)) {
            if (k > 0 && (identifier_char(code[k - 1]) || code[k - 1] == ':')) continue;
            size_t end = k;
            while (end < code.size() && (identifier_char(code[end]) || code[end] == ':')) ++end;
            const std::string callee = code.substr(k, end - k);
            if (callee != "spdlog::log" &&
                !(callee.starts_with("spdlog::logger::") && spdlog_method(callee.substr(16))))
                continue;
            if (end < code.size() && code[end] == '<') {
                int depth = 0;
                for (; end < code.size(); ++end) {
                    if (code[end] == '<') ++depth;
                    if (code[end] == '>' && --depth == 0) break;
                }
                ++end;
            }
            if (code.compare(end, 2, " (") != 0) continue;
            const size_t brackets = closing(code, end + 1);
            if (brackets == npos) continue;
            out[{file, number}].push_back({callee, arguments_of(code, end + 1, brackets)});
        }
    }
    return out;
}

} // namespace

std::vector<std::string> silent_catches_preprocessed(std::string_view preprocessed, const std::filesystem::path& root,
                                                     const HandlerEnds& ends, const DumpOf& dump) {
    // The lines of the program's own files in the unit's order, and where
    // each came from; the outside headers' lines and the line markers are
    // left out (a unit is mostly those).
    struct Origin {
        std::string file;
        int line = 0;
    };
    std::vector<Origin> origins;
    std::string own;
    std::string file;
    int line = 0;
    bool ours = false;
    const std::string base = root.lexically_normal().generic_string() + "/";
    for (size_t at = 0; at < preprocessed.size();) {
        const size_t eol = std::min(preprocessed.size(), preprocessed.find('\n', at));
        const std::string_view text = preprocessed.substr(at, eol - at);
        at = eol + 1;
        if (text.starts_with("# ") && text.size() > 2 && std::isdigit(static_cast<unsigned char>(text[2]))) {
            line = std::atoi(std::string(text.substr(2)).c_str());
            const size_t open = text.find('"');
            const size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
            if (close != std::string_view::npos) {
                // A header read through the build's include folders (links
                // into the tree) is the tree's own file.
                static thread_local std::map<std::string, std::string> real;
                const std::string named(text.substr(open + 1, close - open - 1));
                auto it = real.find(named);
                if (it == real.end()) {
                    std::error_code error;
                    const std::filesystem::path path = std::filesystem::weakly_canonical(named, error);
                    it = real.emplace(named,
                                      (error ? std::filesystem::path(named) : path).lexically_normal().generic_string())
                             .first;
                }
                file = it->second;
                ours = file.starts_with(base);
            }
            continue;
        }
        if (ours) {
            origins.push_back({file.substr(base.size()), line});
            own += std::string(text) + "\n";
        }
        ++line;
    }
    // The functions the unit's own files declare [[noreturn]]: a call of
    // one ends its way as a throw does.
    HandlerEnds with_noreturn = ends;
    {
        const std::string code = without_comments(without_literals(own));
        for (size_t at = code.find("[[noreturn]]"); at != npos; at = code.find("[[noreturn]]", at + 1)) {
            const size_t open = code.find('(', at);
            if (open == npos) break;
            const std::string name = word_before(code, open);
            if (!name.empty()) with_noreturn.noreturn.push_back(name);
        }
    }
    // What the compiler made of a call of spdlog's at a place of the text:
    // read from the unit's dump the first time a handler asks.
    const auto file_of = [&base](const std::string& named) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::weakly_canonical(named, error);
        const std::string real = (error ? std::filesystem::path(named) : path).lexically_normal().generic_string();
        return real.starts_with(base) ? real.substr(base.size()) : std::string();
    };
    std::optional<std::map<std::pair<std::string, int>, std::vector<MadeCall>>> made;
    std::vector<size_t> line_starts = {0};
    for (size_t k = 0; k < own.size(); ++k)
        if (own[k] == '\n') line_starts.push_back(k + 1);
    with_noreturn.level_at = [&](size_t at, std::string_view callee, size_t argument) -> std::optional<std::string> {
        const size_t index =
            static_cast<size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), at) - line_starts.begin()) - 1;
        if (index >= origins.size() || origins[index].file.empty() || !dump) return std::nullopt;
        if (!made) {
            const auto text = dump();
            made = text ? spdlog_calls_made(*text, file_of) : decltype(made)::value_type{};
        }
        const auto it = made->find({origins[index].file, origins[index].line});
        if (it == made->end()) return std::nullopt;
        std::set<std::string> levels;
        bool called = false;
        for (const MadeCall& call : it->second) {
            if (call.callee != callee) continue;
            called = true;
            if (argument == npos) continue;
            static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "err", "critical", "off"};
            const std::string& given = argument < call.arguments.size() ? call.arguments[argument] : std::string();
            const bool number = !given.empty() && given.size() < 3 &&
                                std::all_of(given.begin(), given.end(),
                                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
            levels.insert(number && std::stoul(given) < std::size(names) ? std::string(names[std::stoul(given)]) : "");
        }
        if (!called) return std::nullopt;
        // Calls made there at two levels (a template made twice) give none.
        return levels.size() == 1 ? *levels.begin() : std::string();
    };
    std::vector<std::string> found;
    for (const EmptyCatch& c : silent_catches_of(own, true, &with_noreturn)) {
        const size_t index = static_cast<size_t>(c.line - 1);
        if (index >= origins.size() || origins[index].file.empty()) continue;
        found.push_back(origins[index].file + ":" + std::to_string(origins[index].line) + ": catch (" + c.caught +
                        ") ends in no throw, reporter, drop or error handed back");
    }
    // The reporters and drops a file other than their homes declares, read
    // file by file (literals and comments blanked).
    std::map<std::string, std::string> others;
    {
        size_t at = 0;
        for (const Origin& origin : origins) {
            const size_t eol = std::min(own.size(), own.find('\n', at));
            if (!listed(ends.homes, origin.file)) others[origin.file] += own.substr(at, eol - at) + "\n";
            at = eol + 1;
        }
    }
    for (const auto& [path, text] : others)
        for (const std::string& n : impostors(without_comments(without_literals(text)), ends))
            found.push_back(path + ": declares " + n + ", which a handler's call of the name may reach");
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
