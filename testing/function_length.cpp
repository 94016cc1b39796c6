#include "testing/function_length.h"

#include "testing/code_tokens.h"
#include "testing/source_tree.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <utility>

namespace testing_support {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

bool is_word(const std::string& s) {
    return !s.empty() && (std::isalnum(static_cast<unsigned char>(s[0])) || s[0] == '_');
}

bool one_of(const std::string& word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A macro spelled in capitals (PAVO_NOINLINE), which may stand after a
// function's parameters.
bool macro_name(const std::string& word) {
    return is_word(word) && std::none_of(word.begin(), word.end(), [](char c) { return std::islower(c); }) &&
           !std::isdigit(static_cast<unsigned char>(word[0]));
}

// The digraphs of braces, brackets and '#' read as those (the token reader
// gives one token per punctuation character).
std::vector<Token> without_digraphs(const std::vector<Token>& t) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> digraphs = {
        {{"<%", "{"}, {"%>", "}"}, {"<:", "["}, {":>", "]"}, {"%:", "#"}}};
    std::vector<Token> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::string pair = i + 1 < t.size() && t[i].line == t[i + 1].line ? t[i].text + t[i + 1].text : "";
        const auto* digraph =
            std::find_if(digraphs.begin(), digraphs.end(), [&](const auto& d) { return d.first == pair; });
        if (digraph == digraphs.end()) {
            out.push_back(t[i]);
            continue;
        }
        out.push_back({std::string(digraph->second), t[i].line});
        ++i;
    }
    return out;
}

// The code tokens (preprocessor lines left out) and the #if groups they
// stand in. Every branch of a group (its #if, #ifdef or #ifndef, each #elif,
// its #else, or the empty #else of one written without) may open or close the
// same function its own way, so the branches are read one reading at a time.
class Conditionals {
public:
    explicit Conditionals(const std::vector<Token>& t) {
        std::vector<std::pair<std::size_t, int>> open; // per open group: it and its branch now
        for (std::size_t i = 0; i < t.size();) {
            const bool directive = t[i].text == "#" && (i == 0 || t[i - 1].line != t[i].line);
            if (!directive) {
                code_.push_back(t[i]);
                where_.push_back(open.empty() ? Place{} : Place{open.back().first, open.back().second});
                ++i;
                continue;
            }
            const std::string name = i + 1 < t.size() && t[i + 1].line == t[i].line ? t[i + 1].text : "";
            // A directive runs to the end of its line, and past each line that
            // ends in a backslash.
            std::size_t end = i + 1;
            while (end < t.size() && (t[end].line == t[end - 1].line || t[end - 1].text == "\\")) ++end;
            if (name.starts_with("if")) {
                groups_.push_back(open.empty() ? Group{} : Group{open.back().first, open.back().second});
                open.emplace_back(groups_.size() - 1, 0);
            } else if (!open.empty() && (name.starts_with("elif") || name == "else")) {
                Group& g = groups_[open.back().first];
                g.has_else = g.has_else || name == "else";
                open.back().second = ++g.branches;
            } else if (name == "endif" && !open.empty()) {
                open.pop_back();
            }
            i = end;
        }
    }

    // The branch each group is read at.
    using Reading = std::vector<int>;

    // Every group at its first branch; every group at its last (the empty one
    // when it has no #else); and for each later branch of each group a
    // reading at that branch, the groups around it at the branches that hold
    // it and the rest at their first.
    std::vector<Reading> readings() const {
        std::vector<Reading> out{Reading(groups_.size(), 0), Reading(groups_.size(), 0)};
        for (std::size_t g = 0; g < groups_.size(); ++g) out[1][g] = last(g);
        for (std::size_t g = 0; g < groups_.size(); ++g)
            for (int b = 1; b <= last(g); ++b) {
                Reading r(groups_.size(), 0);
                r[g] = b;
                for (Place up{groups_[g].parent, groups_[g].parent_branch}; up.group != none;
                     up = {groups_[up.group].parent, groups_[up.group].parent_branch})
                    r[up.group] = up.branch;
                out.push_back(std::move(r));
            }
        return out;
    }

    // The code tokens a reading sees.
    std::vector<Token> read(const Reading& r) const {
        std::vector<Token> out;
        for (std::size_t i = 0; i < code_.size(); ++i) {
            bool seen = true;
            for (Place p = where_[i]; seen && p.group != none;
                 p = {groups_[p.group].parent, groups_[p.group].parent_branch})
                seen = r[p.group] == p.branch;
            if (seen) out.push_back(code_[i]);
        }
        return out;
    }

private:
    struct Place {
        std::size_t group = none; // none: outside every group
        int branch = 0;
    };
    struct Group {
        std::size_t parent = none; // the group whose branch holds this one
        int parent_branch = 0;
        int branches = 0; // after the first: one per #elif and #else
        bool has_else = false;
    };

    // The last branch of a group: its #else, or the empty one after its last.
    int last(std::size_t g) const { return groups_[g].has_else ? groups_[g].branches : groups_[g].branches + 1; }

    std::vector<Token> code_;
    std::vector<Place> where_; // per token of code_: the branch it stands in
    std::vector<Group> groups_;
};

// What follows a function's parameters up to its body.
struct Tail {
    bool function = false;     // qualifiers, a trailing return type, a requires clause or initialisers
    bool initialisers = false; // a constructor's ": a(x), b{y}"
    bool try_block = false;    // handlers follow the body
};

class BodyReader {
public:
    explicit BodyReader(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    std::vector<FunctionBody> read() {
        scope(0, t_.size(), "");
        return found_;
    }

private:
    const std::string& text(std::size_t i) const {
        static const std::string nothing;
        return i < t_.size() ? t_[i].text : nothing;
    }

    // The bracket that closes the one at `open` ("(", "[" or "{"); the end
    // when none does.
    std::size_t match(std::size_t open) const {
        const std::string& o = t_[open].text;
        const std::string_view closer = o == "(" ? ")" : o == "[" ? "]" : "}";
        int depth = 0;
        for (std::size_t k = open; k < t_.size(); ++k) {
            if (t_[k].text == o) ++depth;
            else if (t_[k].text == closer && --depth == 0) return k;
        }
        return t_.size();
    }

    void record(const std::string& name, std::size_t first, std::size_t close) {
        const int last = close < t_.size() ? t_[close].line : t_.back().line;
        found_.push_back({name, t_[first].line, last - t_[first].line + 1});
        starts_.push_back(first);
    }

    // A function's lambdas written before its body (in an initialiser list,
    // a default argument) count within it.
    void forget_lambdas_from(std::size_t first) {
        while (!starts_.empty() && starts_.back() >= first) {
            starts_.pop_back();
            found_.pop_back();
        }
    }

    // Whether the '[' at `i` may open a lambda: not an attribute's "[[", nor a
    // subscript or an array's bound after a name or a bracket.
    bool lambda_intro(std::size_t i) const {
        if (text(i) != "[" || text(i + 1) == "[") return false;
        if (i == 0) return true;
        const std::string& before = t_[i - 1].text;
        if (is_word(before)) return one_of(before, {"return", "co_return", "co_yield", "throw", "case", "else", "do"});
        return before != "]" && before != ")";
    }

    // The '{' of the lambda whose capture list opens at `open`, or none.
    std::size_t lambda_body(std::size_t open) const {
        std::size_t k = match(open) + 1;
        if (text(k) == "<") { // template parameters
            for (int depth = 0; k < t_.size(); ++k) {
                if (text(k) == "<") ++depth;
                else if (text(k) == ">" && --depth == 0) break;
            }
            ++k;
        }
        if (text(k) == "(") k = match(k) + 1;
        while (k < t_.size() && text(k) != "{") {
            const std::string& w = text(k);
            if ((w == "noexcept" || w == "__attribute__") && text(k + 1) == "(") k = match(k + 1) + 1;
            else if (w == "[" && text(k + 1) == "[") k = match(k) + 1;
            else if (one_of(w, {"mutable", "constexpr", "consteval", "static", "noexcept"})) ++k;
            else if ((w == "-" && text(k + 1) == ">") || w == "requires") k = end_of_type(k);
            else return none;
        }
        return text(k) == "{" ? k : none;
    }

    // Past a trailing return type or a requires clause, to the '{' (or what
    // ends the expression) that follows.
    std::size_t end_of_type(std::size_t k) const {
        while (k < t_.size() && !one_of(text(k), {"{", ";", ")", ",", "]", "}"}))
            k = text(k) == "(" ? match(k) + 1 : k + 1;
        return k;
    }

    // Past the group opened at `open`, recording the lambdas written in it
    // (a table's entries, a call's arguments) under `owner`. Returns its closer.
    std::size_t group(std::size_t open, const std::string& owner) {
        const std::size_t close = match(open);
        for (std::size_t k = open + 1; k < close; ++k) {
            const std::size_t body = lambda_intro(k) ? lambda_body(k) : none;
            if (body == none) continue;
            const std::size_t end = match(body);
            record("lambda in " + owner, k, end);
            k = end;
        }
        return close;
    }

    Tail tail(std::size_t k, std::size_t to) const {
        Tail out;
        while (k < to) {
            const std::string& w = text(k);
            if (w == "try") {
                out.try_block = true;
                ++k;
            } else if (w == ":") {
                out.initialisers = out.function = true;
                return out;
            } else if ((w == "-" && text(k + 1) == ">") || w == "requires") {
                out.function = true;
                return out;
            } else if (one_of(w, {"noexcept", "throw", "__attribute__"}) && text(k + 1) == "(") {
                k = match(k + 1) + 1;
            } else if (w == "[" && text(k + 1) == "[") {
                k = match(k) + 1;
            } else if (one_of(w, {"const", "volatile", "&", "override", "final", "noexcept", "mutable"}) ||
                       macro_name(w)) {
                ++k;
            } else {
                return out;
            }
        }
        out.function = true;
        return out;
    }

    // The word before the template arguments that close at `close` (a '>'),
    // none when they open before `head`.
    std::size_t before_angles(std::size_t close, std::size_t head) const {
        int depth = 0;
        for (std::size_t q = close; q > head; --q) {
            if (text(q) == ">") ++depth;
            else if (text(q) == "<" && --depth == 0) return q - 1;
        }
        return none;
    }

    // Where the qualified name whose last word is at `k` begins: "~Widget",
    // "Widget::Widget", "Box<T>::draw", "::main".
    std::size_t name_start(std::size_t k, std::size_t head) const {
        std::size_t b = k;
        if (b > head && text(b - 1) == "~") --b;
        while (b > head + 1 && text(b - 1) == "::") {
            std::size_t q = b - 2;
            if (text(q) == ">") q = before_angles(q, head); // template arguments of the class
            if (q == none || !is_word(text(q))) break;
            b = q;
        }
        return b;
    }

    std::string spelled(std::size_t from, std::size_t to) const {
        std::string out;
        for (std::size_t k = from; k < to; ++k) {
            if (!out.empty() && is_word(text(k)) && is_word(text(k - 1))) out += ' ';
            out += text(k);
        }
        return out;
    }

    struct Declarator {
        std::size_t name = none; // the first token of its name
        std::string spelled;
        Tail tail;
    };

    // The function the declaration [head, brace) defines, if it is one: a name
    // and its parameters, then only what may stand between them and a body.
    Declarator declarator(std::size_t head, std::size_t brace) const {
        std::size_t op = none; // where "operator" stands: "=", "<" ... are its name
        int angles = 0;        // an '=' in template arguments ("enable_if_t<N == 3>") is no initialiser
        for (std::size_t p = head; p < brace;) {
            const std::string& w = text(p);
            if (w == "operator") op = p;
            if (op == none && w == "<") ++angles;
            if (op == none && w == ">" && angles > 0) --angles;
            if (w == "=" && op == none && angles == 0) return {};
            if (w == "[") {
                p = match(p) + 1;
                continue;
            }
            if (w != "(") {
                ++p;
                continue;
            }
            std::size_t params = p;
            std::size_t name_end = p;
            if (op != none && p == op + 1 && text(p + 1) == ")" && text(p + 2) == "(") {
                params = p + 2; // operator()
                name_end = p + 2;
            }
            // The name's last word: before the parameters, or before the
            // template arguments of a specialisation ("show<int>(").
            const std::size_t last = p > head && text(p - 1) == ">" ? before_angles(p - 1, head) : p - 1;
            const std::string& before = text(last);
            const bool named =
                op != none || (p > head && last != none && is_word(before) &&
                               !one_of(before, {"decltype", "alignas", "__attribute__", "noexcept", "sizeof", "alignof",
                                                "throw", "requires", "static_assert", "typeid"}));
            const std::size_t close = match(params);
            if (named) {
                const Tail found = tail(close + 1, brace);
                if (found.function) {
                    const std::size_t first = name_start(op != none ? op : last, head);
                    return {first, spelled(first, name_end), found};
                }
            }
            if (op != none) return {};
            p = close + 1;
        }
        return {};
    }

    // The name a declaration at namespace or class scope gives what it
    // declares: the last word before its '=', or before `to`.
    std::string declared_name(std::size_t head, std::size_t to) const {
        std::string name;
        for (std::size_t k = head; k < to && text(k) != "="; ++k)
            if (is_word(text(k))) name = text(k);
        return name.empty() ? "a declaration" : name;
    }

    // Past `template <...>`, attributes, macros' uses and the words that may
    // stand before a class or a namespace.
    std::size_t past_prefix(std::size_t h, std::size_t to) const {
        while (h < to) {
            if (text(h) == "template" && text(h + 1) == "<") {
                int depth = 0;
                for (++h; h < to; ++h) {
                    if (text(h) == "(") h = match(h);
                    else if (text(h) == "<") ++depth;
                    else if (text(h) == ">" && --depth == 0) break;
                }
                ++h;
            } else if (text(h) == "[" && text(h + 1) == "[") {
                h = match(h) + 1;
            } else if (macro_name(text(h)) && text(h + 1) == "(" && match(h + 1) + 1 < to) {
                h = match(h + 1) + 1; // a macro's use without a semicolon before the declaration
            } else if (one_of(text(h), {"export", "inline", "typedef", "static", "extern"}) &&
                       !(text(h) == "extern" && h + 1 == to)) {
                ++h;
            } else {
                break;
            }
        }
        return h;
    }

    std::string class_name(std::size_t h, std::size_t to) const {
        std::string name;
        for (std::size_t k = h + 1; k < to && text(k) != ":"; ++k) {
            if (text(k) == "(" || text(k) == "[") k = match(k);
            else if (is_word(text(k)) && !one_of(text(k), {"final", "alignas", "__attribute__"})) name = text(k);
        }
        return name;
    }

    static std::string within(const std::string& owner, const std::string& name) {
        if (owner.empty() || name.empty()) return owner.empty() ? name : owner;
        return owner + "::" + name;
    }

    struct Step {
        std::size_t next;
        bool declaration_ends;
    };

    // What the '{' at `brace` opens at namespace or class scope, the
    // declaration it belongs to beginning at `head`: a namespace, a class, a
    // function's body, or data.
    Step brace(std::size_t head, std::size_t brace, const std::string& owner) {
        const std::size_t h = past_prefix(head, brace);
        const std::size_t close = match(brace);
        if (text(h) == "namespace" || (text(h) == "extern" && h + 1 == brace)) {
            scope(brace + 1, close, owner);
            return {close + 1, true};
        }
        // `struct tm to_tm(long t) {` defines a function all the same.
        if (one_of(text(h), {"class", "struct", "union"}) && declarator(h, brace).name == none) {
            scope(brace + 1, close, within(owner, class_name(h, brace)));
            return {close + 1, true};
        }
        const Declarator d = text(h) == "enum" ? Declarator{} : declarator(h, brace);
        if (d.name == none) return {group(brace, within(owner, declared_name(head, brace))) + 1, false};
        // A member initialised with braces, "a{x}", comes after a name.
        if (d.tail.initialisers && (is_word(text(brace - 1)) || text(brace - 1) == ">")) return {close + 1, false};
        std::size_t end = close;
        while (d.tail.try_block && text(end + 1) == "catch" && text(end + 2) == "(") {
            const std::size_t handler = match(end + 2) + 1;
            if (text(handler) != "{") break;
            end = match(handler);
        }
        forget_lambdas_from(d.name);
        record(d.spelled.find("::") == std::string::npos ? within(owner, d.spelled) : d.spelled, d.name, end);
        return {end + 1, true};
    }

    void scope(std::size_t from, std::size_t to, const std::string& owner) {
        std::size_t head = from;
        for (std::size_t i = from; i < to;) {
            const std::string& w = t_[i].text;
            if (w == ";" || w == "}" ||
                (w == ":" && i == head + 1 && one_of(text(head), {"public", "protected", "private"}))) {
                head = ++i;
            } else if (w == "[" && lambda_intro(i) && lambda_body(i) != none) {
                const std::size_t end = match(lambda_body(i));
                const std::string name = within(owner, declared_name(head, i));
                record(i > 0 && text(i - 1) == "=" ? name : "lambda in " + name, i, end);
                i = end + 1;
            } else if (w == "(" || w == "[") {
                i = group(i, within(owner, declared_name(head, i))) + 1;
            } else if (w == "{") {
                const Step step = brace(head, i, owner);
                i = step.next;
                if (step.declaration_ends) head = i;
            } else {
                ++i;
            }
        }
    }

    std::vector<Token> t_;
    std::vector<FunctionBody> found_;
    std::vector<std::size_t> starts_; // the first token of each of found_
};

} // namespace

std::vector<FunctionBody> function_bodies(std::string_view source) {
    const Conditionals conditionals(without_digraphs(code_tokens(source)));
    std::vector<FunctionBody> found;
    // A function that several readings see is one, at its longest.
    for (const Conditionals::Reading& reading : conditionals.readings())
        for (const FunctionBody& other : BodyReader(conditionals.read(reading)).read()) {
            auto same = std::find_if(found.begin(), found.end(), [&](const FunctionBody& f) {
                return f.line == other.line && f.name == other.name;
            });
            if (same == found.end()) found.push_back(other);
            else same->lines = std::max(same->lines, other.lines);
        }
    std::sort(found.begin(), found.end(), [](const FunctionBody& a, const FunctionBody& b) { return a.line < b.line; });
    return found;
}

std::vector<std::string> functions_longer_than(const std::filesystem::path& root,
                                               const std::vector<std::filesystem::path>& skipped,
                                               std::size_t max_lines) {
    std::vector<std::string> found;
    for (const std::filesystem::path& file : source_files_under(root, skipped)) {
        std::ifstream in(root / file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const FunctionBody& f : function_bodies(text))
            if (static_cast<std::size_t>(f.lines) > max_lines)
                found.push_back(file.generic_string() + ":" + std::to_string(f.line) + ": " + f.name + " is " +
                                std::to_string(f.lines) + " lines");
    }
    return found;
}

} // namespace testing_support
