#include "testing/outcome_records.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

#include "testing/code_tokens.h"
#include "testing/compiled_units.h"

namespace testing_support {

namespace {

bool identifier(const std::string& t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

// What a record of a source says of itself: whether it holds an outcome, its
// flags and the records it derives from.
struct Record {
    size_t source = 0;
    std::string name;
    bool outcome = false;
    std::vector<std::string> flags;
    std::vector<std::string> bases;
};

// Whether a type's words are a truth value: bool alone once qualifiers, the
// standard library's name and brackets are gone, or wrapped in an optional or
// an atomic, or an alias of one.
bool truth_type(const std::vector<std::string>& words, const std::set<std::string>& aliases) {
    static const std::set<std::string> dropped = {"mutable", "const", "volatile", "std", "::", "<", ">", "inline"};
    std::vector<std::string> left;
    for (const std::string& w : words)
        if (!dropped.contains(w)) left.push_back(w);
    if (left.size() == 1) return left[0] == "bool" || left[0] == "atomic_bool" || aliases.contains(left[0]);
    return left.size() == 2 && (left[0] == "optional" || left[0] == "atomic") &&
           (left[1] == "bool" || aliases.contains(left[1]));
}

// The names `source` gives a truth value (`using Flag = bool;`, `typedef
// std::optional<bool> Maybe;`), added to `aliases`.
void truth_aliases(const std::vector<Token>& t, std::set<std::string>& aliases) {
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i].text == "using" && identifier(t[i + 1].text) && t[i + 2].text == "=") {
            std::vector<std::string> words;
            for (size_t k = i + 3; k < t.size() && t[k].text != ";"; ++k) words.push_back(t[k].text);
            if (truth_type(words, aliases)) aliases.insert(t[i + 1].text);
        }
        if (t[i].text == "typedef") {
            std::vector<std::string> words;
            size_t k = i + 1;
            for (; k < t.size() && t[k].text != ";"; ++k) words.push_back(t[k].text);
            if (words.size() >= 2 && identifier(words.back())) {
                const std::string name = words.back();
                words.pop_back();
                if (truth_type(words, aliases)) aliases.insert(name);
            }
        }
    }
}

std::vector<Record> records_of(const std::vector<Token>& t, size_t source, const std::set<std::string>& outcomes,
                               const std::set<std::string>& aliases) {
    std::vector<Record> out;
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].text != "struct" && t[i].text != "class") continue;
        if (!identifier(t[i + 1].text)) continue;
        // Its name, the last of a qualified one (`struct Owner::Part {`).
        size_t open = i + 1;
        while (open + 2 < t.size() && t[open + 1].text == "::" && identifier(t[open + 2].text)) open += 2;
        Record record{source, t[open].text, false, {}, {}};
        ++open;
        // The body, unless the words are no class's head (a declaration, an
        // elaborated type in parameters, a template's parameter); the bases
        // after its colon.
        static const std::set<std::string> no_head = {";", "(", ")", ",", "=", "*", "&", "struct", "class"};
        static const std::set<std::string> not_bases = {"public", "private", "protected", "virtual", "final"};
        if (open < t.size() && t[open].text == "final") ++open;
        if (open < t.size() && t[open].text == ":") {
            int angles = 0;
            for (++open; open < t.size() && t[open].text != "{" && t[open].text != ";"; ++open) {
                if (t[open].text == "<") ++angles;
                if (t[open].text == ">" && angles > 0) --angles;
                // A base's own name: the last word before its arguments or the next base.
                if (angles == 0 && identifier(t[open].text) && !not_bases.contains(t[open].text) &&
                    open + 1 < t.size() &&
                    (t[open + 1].text == "{" || t[open + 1].text == "," || t[open + 1].text == "<"))
                    record.bases.push_back(t[open].text);
            }
        } else {
            while (open < t.size() && t[open].text != "{" && !no_head.contains(t[open].text)) ++open;
        }
        if (open >= t.size() || t[open].text != "{") continue;
        // The body's statements at its own depth.
        std::vector<std::vector<std::string>> statements(1);
        int depth = 0;
        size_t k = open + 1;
        for (; k < t.size(); ++k) {
            const std::string& w = t[k].text;
            if (w == "{" || w == "(" || w == "[") ++depth;
            if (w == "}" || w == ")" || w == "]") {
                if (depth == 0) break;
                --depth;
                // A member function's body ends its statement.
                if (w == "}" && depth == 0) statements.emplace_back();
                continue;
            }
            if (depth > 0) {
                statements.back().push_back(w == "(" ? "(" : "");
                continue;
            }
            if (w == ";" || (w == ":" && !statements.back().empty() &&
                             (statements.back().back() == "public" || statements.back().back() == "private" ||
                              statements.back().back() == "protected"))) {
                statements.emplace_back();
                continue;
            }
            statements.back().push_back(w);
        }
        for (const std::vector<std::string>& s : statements) {
            if (s.empty() || s.front() == "using" || s.front() == "friend" || s.front() == "static" ||
                s.front() == "enum" || s.front() == "struct" || s.front() == "class" || s.front() == "typedef")
                continue;
            // A function declares parameters right after its name.
            bool function = false;
            for (size_t w = 1; w < s.size(); ++w)
                if (s[w] == "(" && identifier(s[w - 1]) && (w < 2 || s[w - 2] != "=")) function = true;
            if (function) continue;
            // The type: its qualifiers, a qualified name and its template's
            // arguments; the member's name follows.
            static const std::set<std::string> qualifiers = {"mutable", "const", "volatile", "inline"};
            size_t at = 0;
            while (at < s.size() && qualifiers.contains(s[at])) ++at;
            if (at < s.size() && s[at] == "::") ++at;
            std::string head;
            while (at < s.size() && identifier(s[at])) {
                head = s[at++];
                if (at < s.size() && s[at] == "::") ++at;
                else break;
            }
            if (head.empty()) continue;
            if (at < s.size() && s[at] == "<")
                for (int inside = 0; at < s.size(); ++at) {
                    if (s[at] == "<") ++inside;
                    if (s[at] == ">" && --inside == 0) {
                        ++at;
                        break;
                    }
                }
            while (at < s.size() && (qualifiers.contains(s[at]) || s[at] == "*" || s[at] == "&")) ++at;
            const size_t type_end = at == 0 ? 0 : at - 1;
            const std::vector<std::string> type(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at));
            if (outcomes.contains(head)) record.outcome = true;
            if (!truth_type(type, aliases)) continue;
            // The names: the first after the type, and each after a comma at the top.
            for (size_t w = type_end + 1; w < s.size(); ++w)
                if (identifier(s[w]) && (w == type_end + 1 || s[w - 1] == ",")) record.flags.push_back(s[w]);
        }
        out.push_back(std::move(record));
        i = k;
    }
    return out;
}

} // namespace

void outcome_enums(std::string_view source, std::set<std::string>& out) {
    const std::vector<Token> t = code_tokens(source);
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].text != "enum") continue;
        size_t name = i + 1;
        if (t[name].text == "class" || t[name].text == "struct") ++name;
        if (t[name].text.ends_with("Outcome")) out.insert(t[name].text);
    }
}

std::vector<OutcomeFlag> flags_beside_an_outcome(const std::vector<std::string>& sources,
                                                 const std::set<std::string>& outcomes) {
    std::vector<std::vector<Token>> tokens;
    std::set<std::string> aliases;
    for (const std::string& source : sources) {
        tokens.push_back(code_tokens(source));
        truth_aliases(tokens.back(), aliases);
    }
    std::vector<Record> records;
    for (size_t s = 0; s < tokens.size(); ++s)
        for (Record& r : records_of(tokens[s], s, outcomes, aliases)) records.push_back(std::move(r));
    std::multimap<std::string, const Record*> by_name;
    for (const Record& r : records) by_name.emplace(r.name, &r);
    // The records each one derives from, itself among them.
    const auto lineage = [&](const Record& start) {
        std::vector<const Record*> out = {&start};
        std::set<const Record*> seen = {&start};
        for (size_t k = 0; k < out.size(); ++k)
            for (const std::string& base : out[k]->bases)
                for (auto [it, end] = by_name.equal_range(base); it != end; ++it)
                    if (seen.insert(it->second).second) out.push_back(it->second);
        return out;
    };
    // Each record whose lineage holds an outcome: every flag of that lineage.
    std::set<std::pair<size_t, std::string>> found;
    for (const Record& r : records) {
        const std::vector<const Record*> line = lineage(r);
        if (std::none_of(line.begin(), line.end(), [](const Record* x) { return x->outcome; })) continue;
        for (const Record* x : line)
            for (const std::string& flag : x->flags) found.emplace(x->source, x->name + "." + flag);
    }
    std::vector<OutcomeFlag> out;
    for (const auto& [source, flag] : found) out.push_back({source, flag});
    return out;
}

std::vector<std::string> unreviewed_outcome_flags(const std::filesystem::path& build, const std::filesystem::path& root,
                                                  const std::vector<std::filesystem::path>& skipped,
                                                  const std::map<std::string, std::string>& reviewed,
                                                  std::set<std::string>& outcomes) {
    const std::vector<std::filesystem::path> files = compiled_files(build, root, skipped);
    std::vector<std::string> texts;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        outcome_enums(texts.back(), outcomes);
    }
    const std::filesystem::path real_root = std::filesystem::weakly_canonical(root);
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const OutcomeFlag& f : flags_beside_an_outcome(texts, outcomes)) {
        seen.insert(f.flag);
        if (!reviewed.contains(f.flag))
            out.push_back(files[f.source].lexically_relative(real_root).generic_string() + ": " + f.flag +
                          " stands beside the record's outcome: say the ending in the outcome, or review the flag "
                          "onto the list with the fact it tells");
    }
    for (const auto& [flag, fact] : reviewed)
        if (!seen.contains(flag)) out.push_back(flag + " (" + fact + ") is gone: take it off the list");
    return out;
}

} // namespace testing_support
