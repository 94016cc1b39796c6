/*
 * Finds truth-value members that stand in the same record as an outcome enum, or in one of its
 * bases, and holds them against a reviewed list. It looks twice: once over the tokens of the
 * sources, and once over the compiler's debug information, where a member typed by a template
 * argument has its real type. Both readings collect records with their flags and bases, walk each
 * record's bases, and name a flag as "Record.flag", so their results can be merged. The set of
 * outcome enums has to be filled from all sources before either reading starts, because a member
 * counts as an outcome only by its type's name being in that set.
 */
#include "testing/outcome_records.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/temp_env.h"

namespace testing_support {

namespace {

// Only the first character is tested, as tokens are whole words already. An empty string is no
// identifier, and records_of relies on that for the blanks it leaves in place of nested text.
bool identifier(const std::string& t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

// What a record of a source says of itself: whether it holds an outcome, its
// flags and the records it derives from.
struct Record {
    // The index of the source in the list the caller passed, which leads a finding back to its
    // file.
    size_t source = 0;
    std::string name;
    bool outcome = false;
    std::vector<std::string> flags;
    // The last word of each base's name, without qualifiers or template arguments, to be matched
    // against the names of other records.
    std::vector<std::string> bases;
};

// Whether a type's words are a truth value: bool alone once qualifiers, the
// standard library's name and brackets are gone, or wrapped in an optional or
// an atomic, or an alias of one.
bool truth_type(const std::vector<std::string>& words, const std::set<std::string>& aliases) {
    // `const std::optional<bool>` is left with {optional, bool} and counts. `std::vector<bool>` is
    // left with {vector, bool} and `bool*` with {bool, *}, so neither does.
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
    // Each alias found is at once usable for the next: `using Flag = bool; using Ready = Flag;`
    // adds both names.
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
            // In a typedef the new name comes last, so it is taken off and the words before it are
            // tested as the type: `typedef bool Flag;` tests {bool} and adds Flag.
            if (words.size() >= 2 && identifier(words.back())) {
                const std::string name = words.back();
                words.pop_back();
                if (truth_type(words, aliases)) aliases.insert(name);
            }
        }
    }
}

// Works on tokens alone in three steps: find a head that leads to a body, cut the body into
// statements at its own depth, then read each statement as a type followed by member names. A head
// without a body gives no record.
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
            // Names inside a base's template arguments are no bases. `: public Base<int, Other>,
            // ns::Part {` gives Base and Part: Other stands within the angles, and `ns` is
            // followed by `::`.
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
        // The outer loop goes on from the next token here, not from where this scan stopped, so a
        // record that begins within the skipped words is still found.
        if (open >= t.size() || t[open].text != "{") continue;
        // The body's statements at its own depth.
        std::vector<std::vector<std::string>> statements(1);
        // The depth counts brackets inside the body, starting at 0 just after its opening brace,
        // so the first closing bracket met at depth 0 is the body's own end.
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
                // Nested text becomes blanks, so no word of an initializer or a parameter list can
                // pass for a type or a member. The parenthesis is kept because it tells a function
                // from a data member: `bool ok(int x);` becomes {bool, ok, (, blank, blank}.
                statements.back().push_back(w == "(" ? "(" : "");
                continue;
            }
            // An access label ends a statement, or `public:` would become the first word of the
            // next member's type. Any other colon stays, so the bit-field `bool ok : 1;` remains
            // one statement.
            if (w == ";" || (w == ":" && !statements.back().empty() &&
                             (statements.back().back() == "public" || statements.back().back() == "private" ||
                              statements.back().back() == "protected"))) {
                statements.emplace_back();
                continue;
            }
            statements.back().push_back(w);
        }
        for (const std::vector<std::string>& s : statements) {
            // These begin no plain data member of the record. The blanks and extra breaks left by
            // the cutting also show up here as empty statements.
            if (s.empty() || s.front() == "using" || s.front() == "friend" || s.front() == "static" ||
                s.front() == "enum" || s.front() == "struct" || s.front() == "class" || s.front() == "typedef")
                continue;
            // A function declares parameters right after its name.
            bool function = false;
            // In `bool ok() const` the parenthesis follows the name, which makes a function. In
            // `bool ok = ready(1)` the word before the parenthesis comes right after `=`, so it is
            // a call in an initializer and the member is kept.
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
                // Each further part of a qualified name replaces the one before, so
                // `ns::SaveOutcome` ends as SaveOutcome, the form in which the outcome enums are
                // stored.
                head = s[at++];
                if (at < s.size() && s[at] == "::") ++at;
                else break;
            }
            if (head.empty()) continue;
            // The template's arguments are stepped over with their nesting counted, so that the
            // word after them is the member's name.
            if (at < s.size() && s[at] == "<")
                for (int inside = 0; at < s.size(); ++at) {
                    if (s[at] == "<") ++inside;
                    if (s[at] == ">" && --inside == 0) {
                        ++at;
                        break;
                    }
                }
            while (at < s.size() && (qualifiers.contains(s[at]) || s[at] == "*" || s[at] == "&")) ++at;
            // The last word of the type, so the first name is expected right after it. In `bool ok
            // = false, done;` the type ends at 0, `ok` stands at 1, and `done` is taken because a
            // comma comes before it.
            const size_t type_end = at == 0 ? 0 : at - 1;
            const std::vector<std::string> type(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at));
            // This is tested before the truth value, since an outcome member is itself no flag and
            // the next line leaves the statement.
            if (outcomes.contains(head)) record.outcome = true;
            if (!truth_type(type, aliases)) continue;
            // The names: the first after the type, and each after a comma at the top.
            for (size_t w = type_end + 1; w < s.size(); ++w)
                if (identifier(s[w]) && (w == type_end + 1 || s[w - 1] == ",")) record.flags.push_back(s[w]);
        }
        out.push_back(std::move(record));
        // Reading resumes at the body's closing brace, so the tokens of a body are not gone
        // through a second time as heads.
        i = k;
    }
    return out;
}

} // namespace

// Adds to `out` without clearing it, so the caller can gather the enums of many sources in one
// set. Both `enum SaveOutcome` and `enum class SaveOutcome` give SaveOutcome; the loop's bound
// leaves room for the extra keyword.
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
    // All sources are tokenized and their aliases gathered before any record is read, because an
    // alias declared in one file may type a member in another.
    std::vector<std::vector<Token>> tokens;
    std::set<std::string> aliases;
    for (const std::string& source : sources) {
        tokens.push_back(code_tokens(source));
        truth_aliases(tokens.back(), aliases);
    }
    std::vector<Record> records;
    for (size_t s = 0; s < tokens.size(); ++s)
        for (Record& r : records_of(tokens[s], s, outcomes, aliases)) records.push_back(std::move(r));
    // The map holds pointers into `records`, so that vector must be complete by now and must not
    // grow afterwards. Several records may share a name, hence the multimap.
    std::multimap<std::string, const Record*> by_name;
    for (const Record& r : records) by_name.emplace(r.name, &r);
    // The records each one derives from, itself among them.
    const auto lineage = [&](const Record& start) {
        // The list grows while it is walked, which brings in bases of bases. The set lets each
        // record in once, so the walk ends even when names lead back to a record already met.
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
        // The flag is named after the record that declares it. With `struct Base { bool ok; };`
        // and `struct Saved : Base { SaveOutcome outcome; };` the finding is `Base.ok`, in Base's
        // source.
        for (const Record* x : line)
            for (const std::string& flag : x->flags) found.emplace(x->source, x->name + "." + flag);
    }
    std::vector<OutcomeFlag> out;
    for (const auto& [source, flag] : found) out.push_back({source, flag});
    return out;
}

namespace {

// One entry of a unit's debug information.
struct Entry {
    std::string tag;  // "structure_type", "member", "inheritance", "typedef"...
    std::string name; // as the compiler names it: "R<bool>"
    size_t type = 0;  // the entry of its type, 0 for none
    size_t parent = 0;
    bool declaration = false; // a record declared, not laid out here; a static member
};

// The entries of `llvm-dwarfdump --debug-info`, by their offsets.
std::map<size_t, Entry> debug_entries(std::string_view dump) {
    // Reads the dump in one pass: a line that starts with an offset opens an entry, and the
    // attribute lines after it fill that entry in. Nesting is taken from the indentation of the
    // tags.
    std::map<size_t, Entry> out;
    std::vector<std::pair<size_t, size_t>> open; // (depth, offset) of the entries that hold the next
    // The entry the attribute lines belong to. It may point into the map because inserting into a
    // std::map does not move its elements.
    Entry* last = nullptr;
    for (size_t at = 0; at < dump.size();) {
        const size_t eol = std::min(dump.size(), dump.find('\n', at));
        const std::string_view line = dump.substr(at, eol - at);
        at = eol + 1;
        // "0x0000002e:   DW_TAG_structure_type"
        if (line.starts_with("0x")) {
            const size_t colon = line.find(':');
            const size_t tag = line.find("DW_TAG_");
            if (colon == std::string_view::npos || tag == std::string_view::npos) {
                // An offset line without a tag, such as a NULL that closes a list of children,
                // ends the current entry, so what follows is not written into the one before.
                last = nullptr;
                continue;
            }
            const size_t offset = std::stoul(std::string(line.substr(2, colon - 2)), nullptr, 16);
            // The distance from the colon to the tag grows with nesting. Open entries at the same
            // depth or deeper are dropped, and whatever is left on top is the parent.
            const size_t depth = tag - colon;
            while (!open.empty() && open.back().first >= depth) open.pop_back();
            Entry& e = out[offset];
            e.tag = std::string(line.substr(tag + 7));
            e.parent = open.empty() ? 0 : open.back().second;
            open.emplace_back(depth, offset);
            last = &e;
            continue;
        }
        if (!last) continue;
        const size_t attribute = line.find("DW_AT_");
        if (attribute == std::string_view::npos) continue;
        const std::string_view rest = line.substr(attribute + 6);
        // The value stands in parentheses, as in `DW_AT_name ("ok")`. The last closing parenthesis
        // of the line ends it, so a name that holds parentheses itself stays whole.
        const size_t value = rest.find('(');
        if (value == std::string_view::npos) continue;
        const std::string_view what = rest.substr(0, rest.find_first_of(" \t"));
        const std::string_view inside = rest.substr(value + 1, rest.rfind(')') - value - 1);
        if (what == "name" && inside.size() >= 2 && inside.front() == '"')
            last->name = std::string(inside.substr(1, inside.size() - 2));
        else if (what == "type" && inside.starts_with("0x"))
            last->type = std::stoul(std::string(inside.substr(2, inside.find(' ') - 2)), nullptr, 16);
        else if ((what == "declaration" || what == "external") && inside == "true") last->declaration = true;
    }
    return out;
}

// A record's name without its template's arguments: "R<bool>" is "R".
std::string plain_name(const std::string& name) {
    // A name without `<` comes back unchanged, as substr with npos takes all of it.
    return name.substr(0, name.find('<'));
}

} // namespace

// Links members and bases to their records by entry offset, so two records of the same name stay
// apart while their bases are walked. Only the result goes by name, with the template's arguments
// cut off.
std::vector<std::string> laid_out_outcome_flags(std::string_view debug_info, const std::set<std::string>& outcomes) {
    const std::map<size_t, Entry> entries = debug_entries(debug_info);
    // A type past its aliases and qualifiers.
    const auto resolved_at = [&](size_t type) -> size_t {
        // Follows at most 16 links, so a chain of types that never ends still returns. An unknown
        // offset or a chain that runs out gives 0. Pointers are not followed, so a `bool*` member
        // is no truth value.
        for (int depth = 0; depth < 16 && type != 0; ++depth) {
            const auto it = entries.find(type);
            if (it == entries.end()) return 0;
            const std::string& tag = it->second.tag;
            if (tag != "typedef" && tag != "const_type" && tag != "volatile_type" && tag != "atomic_type") return type;
            type = it->second.type;
        }
        return 0;
    };
    const auto resolved = [&](size_t type) -> const Entry* {
        const size_t at = resolved_at(type);
        return at == 0 ? nullptr : &entries.at(at);
    };
    // A record that is only declared has no layout here, so it neither holds flags nor counts as
    // an optional or atomic.
    const auto record = [](const Entry* e) {
        return e && (e->tag == "structure_type" || e->tag == "class_type") && !e->declaration;
    };
    const auto truth = [&](const Entry* type) {
        if (!type) return false;
        if (type->tag == "base_type") return type->name == "bool";
        return record(type) && (type->name == "optional<bool>" || type->name == "atomic<bool>");
    };
    struct Laid {
        std::string name;
        bool outcome = false;
        std::vector<std::string> flags;
        std::vector<size_t> bases;
    };
    std::map<size_t, Laid> records;
    // Unnamed records are left out, and with them their members, whose parent is then not found
    // below. `R<bool>` is stored as R, the form in which the reading of the sources names it too.
    for (const auto& [offset, e] : entries)
        if (record(&e) && !e.name.empty()) records[offset].name = plain_name(e.name);
    // A member belongs to the record that is its direct parent; entries under anything else are
    // passed over.
    for (const auto& [offset, e] : entries) {
        const auto holder = records.find(e.parent);
        if (holder == records.end()) continue;
        const Entry* type = resolved(e.type);
        if (e.tag == "inheritance" && type) {
            // The offset is resolved past aliases, so a base named through a typedef leads to the
            // record itself.
            holder->second.bases.push_back(resolved_at(e.type));
        } else if (e.tag == "member" && !e.declaration) {
            // The same member is tested for both. In `R<bool>` a member declared as `T value`
            // resolves to bool here, so beside an outcome it is found as `R.value`, which the
            // tokens alone could not show.
            if (type && type->tag == "enumeration_type" && outcomes.contains(type->name)) holder->second.outcome = true;
            if (truth(type)) holder->second.flags.push_back(e.name);
        }
    }
    std::set<std::string> found;
    for (const auto& [offset, r] : records) {
        std::vector<size_t> line = {offset};
        // The walk adds bases to the list it is reading, each offset once, and expands at most 64
        // records.
        for (size_t k = 0; k < line.size() && k < 64; ++k)
            if (const auto it = records.find(line[k]); it != records.end())
                for (const size_t base : it->second.bases)
                    if (std::find(line.begin(), line.end(), base) == line.end()) line.push_back(base);
        const bool holds = std::any_of(line.begin(), line.end(), [&](size_t o) {
            const auto it = records.find(o);
            return it != records.end() && it->second.outcome;
        });
        if (!holds) continue;
        // Flags from different instances of one template fall together in the set, as all of them
        // carry the plain name.
        for (const size_t o : line)
            if (const auto it = records.find(o); it != records.end())
                for (const std::string& flag : it->second.flags) found.insert(it->second.name + "." + flag);
    }
    return {found.begin(), found.end()};
}

// Builds a one-file unit in a temporary directory and sends it through the same debug_info_of and
// laid_out_outcome_flags as the real units. No debug information gives nullopt, which keeps a
// failed compile apart from a text without flags.
std::optional<std::vector<std::string>> laid_out_outcome_flags_of(const std::string& text,
                                                                  const std::set<std::string>& outcomes) {
    const TempDir work;
    const std::filesystem::path source = work / "probe.cpp";
    write_file(source, text);
    const CompiledUnit unit{source, "probe.o", "c++ -std=c++23 -c " + source.string() + " -o probe.o", work.path()};
    const auto info = debug_info_of(unit);
    if (!info) return std::nullopt;
    return laid_out_outcome_flags(*info, outcomes);
}

std::vector<std::string> unreviewed_outcome_flags(const std::filesystem::path& build, const std::filesystem::path& root,
                                                  const std::vector<std::filesystem::path>& skipped,
                                                  const std::map<std::string, std::string>& reviewed,
                                                  std::set<std::string>& outcomes) {
    // `files` and `texts` run in parallel, so the source index of a finding picks its file. A file
    // that cannot be opened still adds an empty text, which keeps the two in step.
    const std::vector<std::filesystem::path> files = compiled_files(build, root, skipped);
    std::vector<std::string> texts;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        outcome_enums(texts.back(), outcomes);
    }
    // lexically_relative compares paths as text only, so links in the root are resolved first.
    const std::filesystem::path real_root = std::filesystem::weakly_canonical(root);
    std::vector<std::string> out;
    // Holds each flag found, reviewed or not, since the last step needs it to tell which list
    // entries still match something.
    std::set<std::string> seen;
    for (const OutcomeFlag& f : flags_beside_an_outcome(texts, outcomes)) {
        seen.insert(f.flag);
        if (!reviewed.contains(f.flag))
            out.push_back(files[f.source].lexically_relative(real_root).generic_string() + ": " + f.flag +
                          " stands beside the record's outcome: say the ending in the outcome, or review the flag "
                          "onto the list with the fact it tells");
    }
    // The records as the compiler laid them out, for the units that read an
    // outcome: a member whose type a template's argument gives is known there.
    const auto units = units_reaching(compiled_units(build, root, skipped), opened_files(build), root, "Outcome");
    // These are declared after `units`, so they are destroyed first. A future from std::async
    // waits for its task on destruction, so the workers never outlive the units they refer to,
    // even if get() throws.
    std::vector<std::future<std::vector<std::string>>> parts;
    constexpr size_t kWorkers = 3;
    for (size_t w = 0; w < kWorkers; ++w)
        parts.push_back(std::async(std::launch::async, [&units, &outcomes, w] {
            std::vector<std::string> found;
            // Each worker takes every third unit from its own start, so no two share one: of 7
            // units the first takes 0, 3 and 6, the second 1 and 4, the third 2 and 5.
            for (size_t i = w; i < units.size(); i += kWorkers) {
                const auto info = debug_info_of(units[i]);
                if (!info) {
                    found.push_back(units[i].object + ": the compiler gave no debug information");
                    continue;
                }
                // The tab separates object and flag and marks this as a finding; a message about
                // failed debug information has none, and the merge below tells them apart by that.
                for (const std::string& flag : laid_out_outcome_flags(*info, outcomes))
                    found.push_back(units[i].object + "\t" + flag);
            }
            return found;
        }));
    std::set<std::string> laid_out;
    for (auto& part : parts)
        for (const std::string& f : part.get()) {
            const size_t tab = f.find('\t');
            if (tab == std::string::npos) {
                out.push_back(f);
                continue;
            }
            const std::string flag = f.substr(tab + 1);
            // A flag already known from the sources is not reported again, and one laid out in
            // many units is reported only for the first unit met in the merge.
            if (seen.contains(flag) || !laid_out.insert(flag).second) continue;
            if (!reviewed.contains(flag))
                out.push_back(f.substr(0, tab) + ": " + flag +
                              " stands beside the record's outcome as the compiler laid the record out: say the "
                              "ending in the outcome, or review the flag onto the list with the fact it tells");
        }
    // Flags that only the layout shows have to be added before the next check, or their reviewed
    // entries would be called gone.
    seen.insert(laid_out.begin(), laid_out.end());
    for (const auto& [flag, fact] : reviewed)
        if (!seen.contains(flag)) out.push_back(flag + " (" + fact + ") is gone: take it off the list");
    return out;
}

} // namespace testing_support
