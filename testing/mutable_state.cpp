#include "testing/mutable_state.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "testing/code_tokens.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

bool identifier(const std::string& token) {
    return !token.empty() && (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_');
}

// Words before a name that make it no declared variable: an expression's,
// an alias's, a type's or a macro's name.
bool no_type_before(const std::string& word) {
    static const std::set<std::string> words = {
        "return", "co_return", "co_yield", "throw",  "case",     "else",      "do",       "goto",
        "new",    "delete",    "sizeof",   "using",  "typedef",  "namespace", "class",    "struct",
        "union",  "enum",      "concept",  "define", "ifdef",    "ifndef",    "undef",    "operator",
        "and",    "or",        "not",      "friend", "template", "typename",  "decltype",
    };
    return words.contains(word);
}

// Whether the tokens at [from, to) hold `word`.
bool holds(const std::vector<Token>& tokens, size_t from, size_t to, std::string_view word) {
    for (size_t k = from; k < to; ++k)
        if (tokens[k].text == word) return true;
    return false;
}

// The declaration's first token: past the previous statement's end, a block's
// opening or an access label.
size_t statement_start(const std::vector<Token>& tokens, size_t name) {
    int depth = 0;
    size_t k = name;
    while (k > 0) {
        const std::string& t = tokens[k - 1].text;
        if (t == ")" || t == "]") ++depth;
        if (t == "(" || t == "[") {
            if (depth == 0) break;
            --depth;
        }
        if (depth == 0 && (t == ";" || t == "{" || t == "}")) break;
        if (depth == 0 && t == ":" && k >= 2 &&
            (tokens[k - 2].text == "public" || tokens[k - 2].text == "private" || tokens[k - 2].text == "protected"))
            break;
        --k;
    }
    return k;
}

std::string line_of(std::string_view source, int number) {
    size_t at = 0;
    for (int n = 1; n < number && at != std::string_view::npos; ++n) {
        at = source.find('\n', at);
        if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) return "";
    std::string_view line = source.substr(at, source.find('\n', at) - at);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    return std::string(line);
}

// Whether the brackets at [open, close] hold parameters rather than
// arguments: a type's word first, or a name after a type (`const fs::path&
// path`, `int count`).
bool declares_parameters(const std::vector<Token>& tokens, size_t open, size_t close) {
    static const std::set<std::string> type_words = {"const", "volatile", "unsigned", "signed", "int",   "char",
                                                     "bool",  "double",   "float",    "long",   "short", "void"};
    if (type_words.contains(tokens[open + 1].text)) return true;
    int depth = 0;
    for (size_t k = open + 1; k + 1 < close; ++k) {
        const std::string& t = tokens[k].text;
        if (t == "(" || t == "<" || t == "[" || t == "{") ++depth;
        if ((t == ")" || t == ">" || t == "]" || t == "}") && depth > 0) --depth;
        const std::string& next = tokens[k + 1].text;
        const std::string& after = tokens[k + 2 <= close ? k + 2 : close].text;
        if (depth == 0 && (identifier(t) || t == "&" || t == "*" || t == ">") && identifier(next) &&
            (after == "," || after == ")" || after == "="))
            return true;
    }
    return false;
}

// Whether the "(" after a name at `open` opens a function's parameters: its
// closing bracket is followed by a body, a qualifier or a trailing type.
bool function_parameters(const std::vector<Token>& tokens, size_t open, std::string_view source) {
    int depth = 0;
    for (size_t k = open; k < tokens.size(); ++k) {
        if (tokens[k].text == "(") ++depth;
        if (tokens[k].text == ")" && --depth == 0) {
            if (k + 1 >= tokens.size()) return false;
            const std::string& after = tokens[k + 1].text;
            // "T name();" declares a function, unless what stood between the
            // brackets was a literal the tokens leave out (Pattern p("x");).
            if (k == open + 1 && after == ";") {
                for (int line = tokens[open].line; line <= tokens[k].line; ++line)
                    if (line_of(source, line).find('"') != std::string::npos) return false;
                return true;
            }
            if (after == ";") return declares_parameters(tokens, open, k);
            return after == "{" || after == "const" || after == "noexcept" || after == "override" || after == "-" ||
                   after == "&" || after == ":" || after == "final";
        }
    }
    return false;
}

// Where the statement of the declaration at `name` ends: its ";" outside
// brackets and braces (an initialiser's lambda holds its own).
size_t statement_end(const std::vector<Token>& tokens, size_t name) {
    int depth = 0;
    for (size_t k = name; k < tokens.size(); ++k) {
        const std::string& t = tokens[k].text;
        if (t == "(" || t == "[" || t == "{") ++depth;
        if ((t == ")" || t == "]" || t == "}") && --depth < 0) return k;
        if (depth == 0 && t == ";") return k;
    }
    return tokens.size();
}

// Whether the declaration of tokens [from, name), its initialiser running on
// to `end`, makes its variable constant: nothing in it can change after its
// first initialisation. A `mutable` anywhere in it (a member of the type, a
// lambda a std::function holds) changes under a constant object; a pointer
// is constant only when what it points at is too, at every level
// (`const char* const`, not `int* const`); a lock is the standard library's
// own (a class of the program named `mutex` may count anything).
bool constant_declaration(const std::vector<Token>& tokens, size_t from, size_t name, size_t end) {
    if (holds(tokens, from, name, "thread_local")) return true; // a thread's own, no process-wide state
    if (holds(tokens, from, end, "mutable")) return false;
    // The declaration with what stands inside <...> taken out, and whether a
    // smart pointer in it may change what it points at.
    std::vector<std::string> flat;
    bool handle = false;
    int depth = 0;
    for (size_t k = from; k < name; ++k) {
        const std::string& t = tokens[k].text;
        if ((t == "shared_ptr" || t == "unique_ptr") && k + 2 < name && tokens[k + 1].text == "<" &&
            tokens[k + 2].text != "const")
            handle = true;
        if (t == "<") {
            ++depth;
            continue;
        }
        if (t == ">" && depth > 0) {
            --depth;
            continue;
        }
        if (depth == 0) flat.push_back(t);
    }
    while (!flat.empty() && (flat.back() == "&" || flat.back() == "::")) flat.pop_back();
    if (!flat.empty() && flat.back().ends_with("Ptr")) handle = true;
    static const std::set<std::string> locks = {
        "mutex",     "recursive_mutex",    "shared_mutex",          "timed_mutex",
        "once_flag", "condition_variable", "condition_variable_any"};
    if (flat.size() >= 3 && locks.contains(flat.back()) && flat[flat.size() - 2] == "::" &&
        flat[flat.size() - 3] == "std")
        return true;
    if (std::find(flat.begin(), flat.end(), "constexpr") != flat.end()) return !handle;
    // Each level of indirection, from the variable itself inwards, stands
    // between two stars: every one must say const.
    size_t level_end = flat.size();
    for (;;) {
        const auto star =
            std::find(flat.rbegin() + static_cast<std::ptrdiff_t>(flat.size() - level_end), flat.rend(), "*");
        const size_t level_start = star == flat.rend() ? 0 : static_cast<size_t>(flat.rend() - star);
        if (std::find(flat.begin() + static_cast<std::ptrdiff_t>(level_start),
                      flat.begin() + static_cast<std::ptrdiff_t>(level_end),
                      "const") == flat.begin() + static_cast<std::ptrdiff_t>(level_end))
            return false;
        if (star == flat.rend()) break;
        level_end = level_start - 1;
    }
    return !handle;
}

// What a brace opens: a namespace's body (or a linkage block's), a class's,
// an enumeration's, or a block of code (a function's body, a lambda's, an
// initialiser's list).
enum class Scope { Namespace, Class, Enumeration, Block };

struct Opened {
    Scope kind = Scope::Block;
    std::string name; // a namespace's ("(anonymous namespace)" for none) or a class's; "" for the rest
};

// The kind of the brace at `open`, read from the words of its statement:
// a template's head left out, the first of "namespace", "extern", "enum",
// "class", "struct" or "union" names it, unless a bracket or "=" comes first
// (a function's parameters, an initialiser) or follows a class's name
// outside its bases' angle brackets (a function returning `struct tm`).
Opened brace_kind(const std::vector<Token>& tokens, size_t open) {
    size_t k = statement_start(tokens, open);
    if (k < open && tokens[k].text == "template" && k + 1 < open && tokens[k + 1].text == "<") {
        int angles = 0;
        for (++k; k < open; ++k) {
            if (tokens[k].text == "<") ++angles;
            if (tokens[k].text == ">" && --angles == 0) {
                ++k;
                break;
            }
        }
    }
    std::optional<Opened> named;
    int angles = 0;
    for (; k < open; ++k) {
        const std::string& t = tokens[k].text;
        if (t == "<") ++angles;
        if (t == ">" && angles > 0) --angles;
        if (angles > 0) continue;
        if (t == "(" || t == "=") return {};
        if (named) continue;
        if (t == "extern") return {Scope::Namespace, ""};
        if (t == "namespace") {
            std::string name;
            for (size_t n = k + 1; n < open; ++n)
                if (identifier(tokens[n].text) && tokens[n].text != "inline") name += tokens[n].text;
                else if (tokens[n].text == "::") name += "::";
            return {Scope::Namespace, name.empty() ? "(anonymous namespace)" : name};
        }
        if (t == "enum") return {Scope::Enumeration, ""};
        if (t == "class" || t == "struct" || t == "union") {
            named = Opened{Scope::Class, ""};
            for (size_t n = k + 1; n < open && named->name.empty(); ++n)
                if (identifier(tokens[n].text) && tokens[n].text != "alignas" && tokens[n].text != "final")
                    named->name = tokens[n].text;
        }
    }
    return named.value_or(Opened{});
}

// Where a token stands: the scope's kind and its qualified name
// ("pavo_base::(anonymous namespace)", "Probe"; "" at the file's top).
struct Place {
    Scope kind = Scope::Namespace;
    std::string path;
};

// The place of each token; everything inside a block is the block's.
std::vector<Place> places_of(const std::vector<Token>& tokens) {
    std::vector<Place> out(tokens.size());
    std::vector<Place> open = {Place{}};
    for (size_t k = 0; k < tokens.size(); ++k) {
        out[k] = open.back();
        if (tokens[k].text == "{") {
            if (open.back().kind == Scope::Block) {
                open.push_back(open.back());
                continue;
            }
            const Opened brace = brace_kind(tokens, k);
            Place inner{brace.kind, open.back().path};
            if (!brace.name.empty()) inner.path += (inner.path.empty() ? "" : "::") + brace.name;
            open.push_back(std::move(inner));
        } else if (tokens[k].text == "}" && open.size() > 1) {
            open.pop_back();
        }
    }
    return out;
}

// A symbol's qualifier without template arguments and ABI tags:
// "a::Probe<int>::count[abi:cxx11]" is "a::Probe".
std::string plain_qualifier(std::string_view symbol) {
    std::string plain;
    int angles = 0;
    for (size_t k = 0; k < symbol.size(); ++k) {
        if (symbol[k] == '<') ++angles;
        if (angles == 0 && symbol[k] == '[') {
            const size_t close = symbol.find(']', k);
            if (close == std::string_view::npos) break;
            k = close;
            continue;
        }
        if (angles == 0) plain += symbol[k];
        if (symbol[k] == '>' && angles > 0) --angles;
    }
    const size_t colons = plain.rfind("::");
    return colons == std::string::npos ? "" : plain.substr(0, colons);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The classes a file defines: for each name, whether a data member of its
// own is `mutable` (a lock excepted: it orders the work, it holds none) and
// the words of its bases and of its data members' types, where a member's
// class may hold one.
struct ClassBody {
    bool holds_mutable = false;
    std::vector<std::string> names;
};
using ClassIndex = std::map<std::string, std::vector<ClassBody>>;

bool std_lock(const std::vector<std::string>& words) {
    static const std::set<std::string> locks = {
        "mutex",     "recursive_mutex",    "shared_mutex",          "timed_mutex",
        "once_flag", "condition_variable", "condition_variable_any"};
    for (size_t k = 2; k < words.size(); ++k)
        if (locks.contains(words[k]) && words[k - 1] == "::" && words[k - 2] == "std") return true;
    return false;
}

// A data member's statement (the words at the class's own depth up to its
// ";"): its type's words when it is one, none for a function, an alias, an
// access label or a friend.
void read_member(const std::vector<std::string>& statement, ClassBody& body) {
    if (statement.empty()) return;
    static const std::set<std::string> not_data = {"using", "typedef", "friend", "static", "template",
                                                   "enum",  "struct",  "class",  "union",  "static_assert"};
    if (not_data.contains(statement.front())) return;
    std::vector<std::string> type;
    for (const std::string& word : statement) {
        if (word == "(") return; // a function's parameters come before any initialiser
        if (word == "=" || word == "{" || word == "[" || word == ":") break;
        type.push_back(word);
    }
    if (std::find(type.begin(), type.end(), "mutable") != type.end() && !std_lock(type)) body.holds_mutable = true;
    for (const std::string& word : type)
        if (identifier(word)) body.names.push_back(word);
}

ClassIndex classes_of(std::string_view text) {
    const std::vector<Token> tokens = code_tokens(text);
    ClassIndex out;
    for (size_t k = 0; k + 1 < tokens.size(); ++k) {
        const std::string& t = tokens[k].text;
        if (t != "struct" && t != "class" && t != "union") continue;
        // A definition names its class and goes on to its bases or its
        // body: a template's parameter (`class T>`) is none.
        if (!identifier(tokens[k + 1].text) || k + 2 >= tokens.size()) continue;
        if (const std::string& after = tokens[k + 2].text; after != "{" && after != ":" && after != "final") continue;
        // The head runs to the body's "{"; a ";", "(", "=" or ")" first is a
        // declaration, a parameter or a variable of the type, no definition.
        size_t open = k + 2;
        while (open < tokens.size() && tokens[open].text != "{" && tokens[open].text != ";" &&
               tokens[open].text != "(" && tokens[open].text != "=" && tokens[open].text != ")")
            ++open;
        if (open >= tokens.size() || tokens[open].text != "{") continue;
        ClassBody body;
        for (size_t h = k + 2; h < open; ++h)
            if (identifier(tokens[h].text)) body.names.push_back(tokens[h].text);
        // The members at the class's own depth: a statement ends at its ";"
        // or with a function's body; what nested braces hold is no member.
        std::vector<std::string> statement;
        int depth = 1;
        for (size_t b = open + 1; b < tokens.size(); ++b) {
            const std::string& w = tokens[b].text;
            if (w == "{" && ++depth > 1) {
                if (depth == 2) statement.push_back(w);
                continue;
            }
            if (w == "}") {
                if (--depth == 0) break;
                // A function's body ends its statement; an initialiser's braces do not.
                if (depth == 1 && (b + 1 >= tokens.size() || tokens[b + 1].text != ";") &&
                    std::find(statement.begin(), statement.end(), "(") != statement.end())
                    statement.clear();
                continue;
            }
            if (depth > 1) continue;
            if (w == ";") {
                read_member(statement, body);
                statement.clear();
                continue;
            }
            if (w == ":" && (statement.size() == 1 &&
                             (statement[0] == "public" || statement[0] == "private" || statement[0] == "protected"))) {
                statement.clear();
                continue;
            }
            statement.push_back(w);
        }
        out[tokens[k + 1].text].push_back(std::move(body));
    }
    return out;
}

// The index of one file's text, made once a text for all the workers.
std::shared_ptr<const ClassIndex> class_index(const std::string& text) {
    static std::mutex guard;
    static std::map<std::size_t, std::shared_ptr<const ClassIndex>> made;
    const std::size_t key = std::hash<std::string>{}(text);
    {
        const std::lock_guard lock(guard);
        if (const auto it = made.find(key); it != made.end()) return it->second;
    }
    auto index = std::make_shared<const ClassIndex>(classes_of(text));
    const std::lock_guard lock(guard);
    return made.emplace(key, std::move(index)).first->second;
}

// Whether one of `names` is a class of `indexes` that may change under a
// constant object: its body, a base's or a member's class holds `mutable`.
bool names_a_changing_class(const std::vector<std::string>& names,
                            const std::vector<std::shared_ptr<const ClassIndex>>& indexes) {
    std::set<std::string> seen;
    std::vector<std::string> pending(names.begin(), names.end());
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(name).second) continue;
        for (const auto& index : indexes) {
            const auto it = index->find(name);
            if (it == index->end()) continue;
            for (const ClassBody& body : it->second) {
                if (body.holds_mutable) return true;
                pending.insert(pending.end(), body.names.begin(), body.names.end());
            }
        }
    }
    return false;
}

} // namespace

Declaration declaration_of(std::string_view source, std::string_view name, bool own_static,
                           std::string_view qualifier) {
    // A macro's lines go on past their backslashes; a directive ends what
    // stood before it, and only a definition's words are code.
    std::vector<Token> tokens;
    int directive_line = 0;
    std::string directive;
    for (Token& t : code_tokens(source)) {
        if (t.text == "\\") continue;
        if (t.text == "#" || t.text == "%:") {
            directive_line = t.line;
            directive.clear();
            tokens.push_back({";", t.line});
            continue;
        }
        if (t.line == directive_line) {
            const bool first = directive.empty();
            if (first) directive = t.text;
            if (directive != "define" || first) continue;
        }
        tokens.push_back(std::move(t));
    }
    // Only a declaration that can put the variable in an object counts: a
    // function's own static inside a block, any other at a namespace's scope
    // or as a class's static member. A name may be declared more than once
    // (a constant in a function, a counter of the same name in an anonymous
    // namespace below it): those in the scope the symbol names are the
    // symbol's, and the variable is constant only when none of them changes.
    // Where no declaration stands in such a scope (a function's static the
    // symbol does not name as one: a static of an extern "C" function made
    // by a macro), the first of the name is taken, as written.
    const std::vector<Place> places = places_of(tokens);
    Declaration first, first_here, elsewhere;
    for (size_t i = 1; i + 1 < tokens.size(); ++i) {
        if (tokens[i].text != name) continue;
        const Scope scope = places[i].kind;
        const bool fits = own_static ? scope == Scope::Block : scope != Scope::Block && scope != Scope::Enumeration;
        const std::string& next = tokens[i + 1].text;
        if (next != "=" && next != "{" && next != "(" && next != "[" && next != ";") continue;
        if (next == "(" && function_parameters(tokens, i + 1, source)) continue;
        // Past a qualification (Type::member = ...).
        size_t before = i;
        while (before >= 2 && tokens[before - 1].text == "::" && identifier(tokens[before - 2].text)) before -= 2;
        if (before == 0) continue;
        const std::string& prev = tokens[before - 1].text;
        // A later declarator of a list ("int a = 0, b = 0;") has its type at the statement's start.
        // A "*" or "&" after a type declares; one after an operator or a
        // bracket takes an address or reads through a pointer.
        const bool pointer =
            (prev == "*" || prev == "&") && before >= 2 &&
            ((identifier(tokens[before - 2].text) && !no_type_before(tokens[before - 2].text)) ||
             tokens[before - 2].text == ">" || tokens[before - 2].text == "*" || tokens[before - 2].text == "const");
        const bool typed = (identifier(prev) && !no_type_before(prev)) || pointer || prev == ">" || prev == ",";
        if (!typed) continue;
        const size_t start = statement_start(tokens, before);
        // An elaborated type ("struct termios saved;") names its type first.
        const bool elaborated = (tokens[start].text == "struct" || tokens[start].text == "class" ||
                                 tokens[start].text == "union" || tokens[start].text == "enum") &&
                                before - start >= 2;
        if (start == before || (no_type_before(tokens[start].text) && !elaborated) || !identifier(tokens[start].text))
            continue;
        if (own_static && !holds(tokens, start, before, "static")) continue;
        const size_t end = statement_end(tokens, i);
        Declaration found{true,
                          tokens[i].line,
                          line_of(source, tokens[i].line),
                          constant_declaration(tokens, start, before, end),
                          {}};
        for (size_t k = start; k < before; ++k)
            if (identifier(tokens[k].text)) found.names.push_back(tokens[k].text);
        if (!fits) {
            if (!elsewhere.found) elsewhere = std::move(found);
            continue;
        }
        if (scope == Scope::Class && !holds(tokens, start, before, "static")) continue;
        // The scope the declaration puts its variable in: where it stands and
        // the qualification it is written with (int Probe::count = 0;).
        std::string path = places[i].path;
        for (size_t k = before; k < i; k += 2) path += (path.empty() ? "" : "::") + tokens[k].text;
        const bool here =
            !own_static && (path == qualifier || (qualifier.size() > path.size() + 2 && qualifier.ends_with(path) &&
                                                  qualifier.substr(qualifier.size() - path.size() - 2, 2) == "::"));
        Declaration& kept = here ? first_here : first;
        if (!kept.found || (kept.constant && !found.constant)) kept = std::move(found);
    }
    return first_here.found ? first_here : first.found ? first : elsewhere;
}

std::vector<MutableDatum> mutable_data(const std::vector<DataSymbol>& data,
                                       const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<MutableDatum> out;
    for (const DataSymbol& d : data) {
        const size_t colons = d.symbol.rfind("::");
        MutableDatum datum{files.empty() ? "" : files.front().first,
                           0,
                           colons == std::string::npos ? d.symbol : d.symbol.substr(colons + 2),
                           d.symbol,
                           d.local,
                           ""};
        if (const size_t tag = datum.name.find("[abi:"); tag != std::string::npos) datum.name.resize(tag);
        bool constant = false;
        for (const auto& [file, text] : files) {
            const Declaration found = declaration_of(text, datum.name, d.local, plain_qualifier(d.symbol));
            if (!found.found) continue;
            datum.file = file;
            datum.line = found.line;
            datum.text = found.text;
            constant = found.constant;
            if (constant) {
                std::vector<std::shared_ptr<const ClassIndex>> indexes;
                for (const auto& each : files) indexes.push_back(class_index(each.second));
                constant = !names_a_changing_class(found.names, indexes);
            }
            break;
        }
        if (!constant) out.push_back(std::move(datum));
    }
    return out;
}

std::vector<MutableDatum> mutable_data_of(const std::vector<CompiledUnit>& units, const fs::path& root,
                                          const std::map<std::string, std::vector<fs::path>>& opened,
                                          std::vector<std::string>& unread) {
    const fs::path base = fs::weakly_canonical(root);
    const std::string prefix = base.generic_string() + "/";
    struct Part {
        std::vector<MutableDatum> found;
        std::vector<std::string> unread;
    };
    const size_t workers = 4;
    std::vector<std::future<Part>> parts;
    for (size_t w = 0; w < workers; ++w)
        parts.push_back(std::async(std::launch::async, [&, w] {
            Part part;
            std::map<fs::path, std::string> texts;
            auto text_of = [&](const fs::path& file) -> const std::string& {
                auto it = texts.find(file);
                if (it == texts.end()) it = texts.emplace(file, read_text(file)).first;
                return it->second;
            };
            for (size_t i = w; i < units.size(); i += workers) {
                const CompiledUnit& unit = units[i];
                const auto data = writable_data(unit.directory / unit.object);
                if (!data) {
                    part.unread.push_back(unit.object + ": not built");
                    continue;
                }
                if (data->empty()) continue;
                std::vector<std::pair<std::string, std::string>> files;
                const fs::path source = fs::weakly_canonical(unit.source);
                files.emplace_back(source.lexically_relative(base).generic_string(), text_of(source));
                if (const auto it = opened.find(unit.object); it != opened.end())
                    for (const fs::path& file : it->second) {
                        const fs::path real = fs::weakly_canonical(file);
                        if (real == source || !real.generic_string().starts_with(prefix)) continue;
                        files.emplace_back(real.lexically_relative(base).generic_string(), text_of(real));
                    }
                for (MutableDatum& d : mutable_data(*data, files)) part.found.push_back(std::move(d));
            }
            return part;
        }));
    std::vector<MutableDatum> out;
    std::set<std::string> seen;
    for (auto& part : parts) {
        Part p = part.get();
        for (MutableDatum& d : p.found)
            if (seen.insert(d.file + "|" + d.name).second) out.push_back(std::move(d));
        unread.insert(unread.end(), p.unread.begin(), p.unread.end());
    }
    std::sort(out.begin(), out.end(), [](const MutableDatum& a, const MutableDatum& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
    return out;
}

const std::vector<StateProbe>& changing_constant_probes() {
    static const std::vector<StateProbe> probes = {
        {"a constant object with a mutable member",
         "struct Tally { mutable int seen = 0; int bump() const { return ++seen; } };\n"
         "const Tally g_tally;\nint f() { return g_tally.bump(); }\n",
         {"g_tally"}},
        {"a constant record whose base has a mutable member",
         "struct Count { mutable int n = 0; };\nstruct Shown : Count { int k = 1; };\n"
         "const Shown g_shown;\nint f() { return ++g_shown.n + g_shown.k; }\n",
         {"g_shown"}},
        {"a constant record whose member's class has a mutable member",
         "struct Count { mutable int n = 0; };\nstruct Holder { Count c; };\n"
         "const Holder g_holder;\nint f() { return ++g_holder.c.n; }\n",
         {"g_holder"}},
        {"a constant pointer to a counter on the heap",
         "int* const g_count = new int(0);\nint f() { return ++*g_count; }\n",
         {"g_count"}},
        {"a constant std::function over a mutable lambda",
         "#include <functional>\nconst std::function<int()> g_next = [n = 0]() mutable { return ++n; };\n"
         "int f() { return g_next(); }\n",
         {"g_next"}},
        {"a counter in a class of the program named mutex",
         "namespace probe {\nstruct mutex { int taken = 0; };\nmutex g_lock;\n}\n"
         "int f() { return ++probe::g_lock.taken; }\n",
         {"g_lock"}},
        {"constant records and functions",
         "#include <functional>\n#include <string>\nstruct Plain { std::string s; int bump() const { return 1; } };\n"
         "const Plain g_plain{std::to_string(1)};\n"
         "const std::function<int(int)> g_twice = [](int x) { return 2 * x; };\n"
         "const char* const* const g_rows = new const char* const[1]{\"a\"};\n"
         "int f() { return g_twice(int(g_plain.s.size())) + g_plain.bump() + (g_rows[0] != nullptr); }\n",
         {}},
        {"constants, a lock and a record whose only mutable member is a lock",
         "#include <functional>\n#include <mutex>\n#include <string>\n"
         "struct Guarded { mutable std::mutex m; std::string s; };\nconst Guarded g_guarded{{}, std::to_string(1)};\n"
         "const std::function<int(int)> g_twice = [](int x) { return 2 * x; };\n"
         "const char* const* const g_rows = new const char* const[1]{\"a\"};\nstd::mutex g_guard;\n"
         "int f() { std::lock_guard l(g_guarded.m); std::lock_guard k(g_guard); "
         "return g_twice(int(g_guarded.s.size())) + (g_rows[0] != nullptr); }\n",
         {}},
    };
    return probes;
}

std::string described(const MutableDatum& datum) {
    return datum.file + ":" + std::to_string(datum.line) + ": " + datum.name + " (" + datum.symbol + "): " + datum.text;
}

} // namespace testing_support
