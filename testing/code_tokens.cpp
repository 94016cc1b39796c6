#include "testing/code_tokens.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

#include "testing/macro_text.h"
#include "testing/source_tree.h"

namespace testing_support {

namespace {

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Past the blanks and block comments from `i` on one line.
std::size_t past_blanks(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
        } else if (s.substr(i, 2) == "/*") {
            const std::size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

} // namespace

std::vector<Token> code_tokens(std::string_view s) {
    std::vector<Token> tokens;
    int line = 1;
    const std::size_t n = s.size();
    auto skip_to = [&](std::size_t from, std::size_t to) {
        line +=
            static_cast<int>(std::count(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), '\n'));
        return to;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (s.substr(i, 2) == "//") {
            i = std::min(n, s.find('\n', i));
        } else if (s.substr(i, 2) == "/*") {
            const std::size_t end = s.find("*/", i + 2);
            i = skip_to(i, end == std::string_view::npos ? n : end + 2);
        } else if (c == 'R' && i + 1 < n && s[i + 1] == '"') {
            const std::size_t open = s.find('(', i + 2);
            const std::string closing =
                open == std::string_view::npos ? "" : ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t end = open == std::string_view::npos ? n : s.find(closing, open);
            i = skip_to(i, end == std::string_view::npos ? n : end + closing.size());
        } else if (c == '"' || c == '\'') {
            std::size_t k = i + 1;
            for (; k < n && s[k] != c && s[k] != '\n'; ++k)
                if (s[k] == '\\') ++k;
            i = std::min(n, k + 1);
        } else if (word_char(c)) {
            std::size_t k = i;
            // A digit separator (1'000) belongs to its number.
            while (k < n && (word_char(s[k]) || (s[k] == '\'' && std::isdigit(static_cast<unsigned char>(s[i]))))) ++k;
            // u8"", L'', R"()" prefixes: the literal that follows is read next.
            if (k < n && (s[k] == '"' || s[k] == '\'') && k - i <= 2 &&
                std::string_view("u8 u U L").find(s.substr(i, k - i)) != std::string_view::npos) {
                i = k;
                continue;
            }
            const std::string_view word = s.substr(i, k - i);
            if (k < n && s[k] == '"' && (word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
                i = k - 1; // the raw string from its 'R'
                continue;
            }
            tokens.push_back({std::string(word), line});
            i = k;
        } else if (s.substr(i, 2) == "::") {
            tokens.push_back({"::", line});
            i += 2;
        } else {
            tokens.push_back({std::string(1, c), line});
            ++i;
        }
    }
    return tokens;
}

namespace {

// The C libraries' and toolkits' calls that start a thread (GLib's task runs
// in GLib's own pool), and the flags that have the kernel or the C library
// start one (a timer or a message queue that notifies on a thread of its own,
// a clone that shares the address space).
bool starter_name(std::string_view word) {
    static constexpr std::string_view names[] = {"pthread_create",       "thrd_create",
                                                 "g_thread_new",         "g_thread_try_new",
                                                 "g_thread_create",      "g_thread_create_full",
                                                 "g_thread_pool_new",    "g_thread_pool_new_full",
                                                 "g_task_run_in_thread", "g_task_run_in_thread_sync",
                                                 "Tcl_CreateThread",     "SIGEV_THREAD",
                                                 "CLONE_THREAD",         "thread_pool",
                                                 "thread_group"};
    return std::find(std::begin(names), std::end(names), word) != std::end(names);
}

// Whether `word` is how one of those names begins, as far as a word of its own
// ("pthread_", "g_thread_", "Tcl_Create").
bool starter_prefix(std::string_view word) {
    static constexpr std::string_view names[] = {"pthread_create",   "thrd_create",       "g_thread_new",
                                                 "g_thread_try_new", "g_thread_pool_new", "g_task_run_in_thread",
                                                 "Tcl_CreateThread"};
    return word.size() >= 4 && std::any_of(std::begin(names), std::end(names), [&](std::string_view name) {
               return name.size() > word.size() && name.starts_with(word);
           });
}

} // namespace

std::vector<int> thread_starts(std::string_view source) {
    const std::vector<Token> t = code_tokens(source);
    std::vector<int> lines;
    auto found = [&](int line) {
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    };
    auto text = [&](std::size_t i) -> std::string_view { return i < t.size() ? t[i].text : std::string_view(); };
    // The names std and boost go by in this file: themselves, the aliases
    // declared for them (`namespace s = std;`), and no name at all after
    // `using namespace std;`.
    std::vector<std::string> standard = {"std"};
    std::vector<std::string> boost = {"boost"};
    bool unqualified = false;
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i].text == "namespace" && text(i + 2) == "=") {
            const std::size_t target = text(i + 3) == "::" ? i + 4 : i + 3;
            if (text(target + 1) != "::" && text(target) == "std") standard.push_back(t[i + 1].text);
            if (text(target + 1) != "::" && text(target) == "boost") boost.push_back(t[i + 1].text);
        }
        if (t[i].text == "using" && text(i + 1) == "namespace") {
            const std::size_t target = text(i + 2) == "::" ? i + 3 : i + 2;
            if (text(target) == "std" && text(target + 1) == ";") unqualified = true;
        }
    }
    auto among = [](const std::vector<std::string>& names, std::string_view word) {
        return std::find(names.begin(), names.end(), word) != names.end();
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::string& word = t[i].text;
        // A name pasted together in a macro (pthread_ ## create, or the start of
        // one pasted to a macro's argument) is the name.
        const bool pasted = text(i + 1) == "#" && text(i + 2) == "#" &&
                            (starter_name(word + std::string(text(i + 3))) || starter_prefix(word));
        if (starter_name(word) || pasted) {
            found(t[i].line);
            continue;
        }
        // #pragma omp parallel: OpenMP's threads.
        if (word == "pragma" && text(i + 1) == "omp") found(t[i].line);
        const bool after_scope = i > 0 && t[i - 1].text == "::";
        const bool member = i > 0 && (t[i - 1].text == "." || (t[i - 1].text == ">" && i > 1 && t[i - 2].text == "-"));
        // The name of what starts a thread, qualified by std (or boost) however
        // it is spelled, or unqualified where the file uses namespace std.
        std::string_view name;
        if (i + 2 < t.size() && t[i + 1].text == "::" && (!after_scope || word == "std") &&
            (among(standard, word) || among(boost, word)))
            name = t[i + 2].text;
        else if (unqualified && !after_scope && !member && (word == "thread" || word == "jthread" || word == "async"))
            name = word;
        else if (word == "execution" && text(i + 1) == "::" && (text(i + 2) == "par" || text(i + 2) == "par_unseq"))
            name = "par"; // a parallel algorithm runs on threads of its own
        if (name.empty()) continue;
        const std::size_t after = name == word ? i + 1 : i + 3;
        if (name == "jthread" || name == "async" || name == "par") found(t[i].line);
        if (name != "thread") continue;
        const bool thread_member =
            text(after) == "::" && (text(after + 1) == "id" || text(after + 1) == "hardware_concurrency");
        if (!thread_member) found(t[i].line);
    }
    // A starter looked up by its name at run time (dlsym(RTLD_DEFAULT,
    // "pthread_create")) is one all the same.
    for (std::size_t at = source.find('"'); at != std::string_view::npos; at = source.find('"', at + 1)) {
        const std::size_t end = source.find('"', at + 1);
        if (end == std::string_view::npos) break;
        if (starter_name(source.substr(at + 1, end - at - 1)))
            found(1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<long>(at), '\n')));
        at = end;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> thread_starts_under(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& skipped) {
    std::vector<std::string> found;
    for (const std::filesystem::path& file : source_files_under(root, skipped)) {
        std::ifstream in(root / file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const int line : thread_starts(text)) found.push_back(file.generic_string() + ":" + std::to_string(line));
    }
    return found;
}

Included included(std::string_view line) {
    Included out;
    std::size_t at = past_blanks(line, 0);
    // The '#' may be spelled as its digraph "%:".
    if (line.substr(at, 1) == "#") at += 1;
    else if (line.substr(at, 2) == "%:") at += 2;
    else return out;
    at = past_blanks(line, at);
    // GCC's #include_next and #import read a file as #include does.
    std::size_t directive = 0;
    for (const std::string_view name : {"include_next", "include", "import"})
        if (line.substr(at, name.size()) == name) {
            directive = name.size();
            break;
        }
    if (directive == 0 || (at + directive < line.size() && word_char(line[at + directive]))) return out;
    at = past_blanks(line, at + directive);
    if (at >= line.size() || (line[at] != '"' && line[at] != '<')) return out;
    out.quoted = line[at] == '"';
    const std::size_t close = line.find(out.quoted ? '"' : '>', at + 1);
    if (close == std::string_view::npos) return out;
    out.path = std::string(line.substr(at + 1, close - at - 1));
    return out;
}

namespace {

// A directive's operand: the rest of its line without a comment after it or
// the blanks around it.
std::string operand(const std::string& line, std::size_t from) {
    std::string value = line.substr(past_blanks(line, from));
    value = value.substr(0, std::min(value.find("//"), value.find("/*")));
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    return value;
}

} // namespace

std::vector<IncludeLine> includes_of(std::string_view text, const Macros& seen) {
    std::vector<IncludeLine> out;
    Macros macros = seen;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // One logical line: physical lines joined where a backslash ends one.
        const int first = number + 1;
        std::string line;
        for (;;) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            std::string_view piece = text.substr(at, end - at);
            ++number;
            at = end + 1;
            if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
            if (!piece.empty() && piece.back() == '\\' && at < text.size()) {
                line += piece.substr(0, piece.size() - 1);
                continue;
            }
            line += piece;
            break;
        }
        std::size_t k = past_blanks(line, 0);
        if (line.compare(k, 1, "#") == 0) k += 1;
        else if (line.compare(k, 2, "%:") == 0) k += 2;
        else continue;
        k = past_blanks(line, k);
        std::size_t directive = k;
        while (directive < line.size() && word_char(line[directive])) ++directive;
        const std::string word = line.substr(k, directive - k);
        // A macro defined or taken out here counts from the next line on.
        if (word == "define" || word == "undef") {
            read_macros(line, macros);
            continue;
        }
        Included include = included(line);
        if (include.path.empty()) {
            // `#include NAME` or `#include NAME(args)`: what the macro
            // expands to, as the preprocessor reads it.
            if (word != "include" && word != "include_next" && word != "import") continue;
            include = included("#include " + expanded(operand(line, directive), macros));
            if (include.path.empty()) continue;
        }
        out.push_back({first, line, std::move(include)});
    }
    return out;
}

std::vector<IncludeLine> includes_of_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return includes_of(std::string(std::istreambuf_iterator<char>(in), {}), macros_seen_by(file));
}

std::optional<std::filesystem::path> reached_below(const std::filesystem::path& folder, const std::string& spelled,
                                                   const std::filesystem::path& from, const Included& include) {
    namespace fs = std::filesystem;
    if (include.path.empty()) return std::nullopt;
    if (const fs::path beside = from.parent_path() / include.path; include.quoted && fs::is_regular_file(beside)) {
        const fs::path inside = fs::weakly_canonical(beside).lexically_relative(fs::weakly_canonical(folder));
        if (inside.empty() || *inside.begin() == "..") return std::nullopt;
        return inside;
    }
    const std::string prefix = spelled + "/";
    if (!include.path.starts_with(prefix)) return std::nullopt;
    return fs::path(include.path.substr(prefix.size()));
}

std::vector<std::string> using_directives(std::string_view source) {
    const std::vector<Token> t = code_tokens(source);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].text != "using" || t[i + 1].text != "namespace") continue;
        std::string name;
        for (std::size_t k = i + 2; k < t.size() && t[k].text != ";"; ++k) name += t[k].text;
        out.push_back("line " + std::to_string(t[i].line) + ": using namespace " + name);
    }
    return out;
}

} // namespace testing_support
