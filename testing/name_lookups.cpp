/*
 * Reads a compiler's dump of functions as text, line by line, and reports the calls that look up a
 * symbol by a name that is not a plain constant or that is a thread start. The small scanners at
 * the top cut a line into names, brackets, literals and arguments, and Finder uses them while it
 * keeps the function being read as its state. A header line has to reach Finder before the body
 * lines under it, since the header decides which parameter a helper may pass on. The overload over
 * units decides from each object's undefined symbols whether its dump is worth making, then hands
 * the dump to the overload over text.
 */
#include "testing/name_lookups.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string_view>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The libraries' lookups by name (the C library's, Tcl's, GLib's, libtool's),
// with the place of the name among their arguments.
const std::vector<NameLookup>& library_lookups() {
    // The source is empty because no file of the program defines these, so Finder::start never
    // takes one for a helper of the file being read. The index counts from 0: in `dlsym (handle,
    // "x")` the name is argument 1, while Tcl_FindSymbol takes an interpreter first and so has it
    // at 2.
    static const std::vector<NameLookup> lookups = {
        {"", "dlsym", 1, ""},           {"", "dlvsym", 1, ""},   {"", "Tcl_FindSymbol", 2, ""},
        {"", "g_module_symbol", 1, ""}, {"", "lt_dlsym", 1, ""},
    };
    return lookups;
}

// The colon counts as part of a name, so a search for `find` does not stop inside `app::find`; a
// helper in a namespace has to be listed with its full qualified name.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

// The end of the string literal that opens at `at`, past its closing quote.
size_t past_literal(std::string_view line, size_t at) {
    // A backslash skips the character after it, so an escaped quote does not end the literal: for
    // `"a\"b"` opening at 0 the result is 6. A literal that is never closed runs to the end of the
    // line.
    for (size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] == '\\') ++i;
        else if (line[i] == '"') return i + 1;
    }
    return line.size();
}

// Past the bracket that closes the one at `at` (`<` or `(`), string literals
// skipped.
size_t past_closing(std::string_view line, size_t at) {
    // Only the kind of bracket that opened is counted, so a `(` inside `<...>` does not change the
    // depth. Without a closing bracket the result is the line's length, which callers can still
    // use as a bound.
    const char open = line[at];
    const char close = open == '<' ? '>' : ')';
    int depth = 0;
    for (size_t i = at; i < line.size(); ++i) {
        if (line[i] == '"') {
            // The step back by one makes up for the loop's own increment, so reading goes on right
            // after the closing quote.
            i = past_literal(line, i) - 1;
            continue;
        }
        if (line[i] == open) ++depth;
        if (line[i] == close && --depth == 0) return i + 1;
    }
    return line.size();
}

std::string trimmed(std::string_view text) {
    const size_t from = text.find_first_not_of(' ');
    if (from == std::string_view::npos) return "";
    return std::string(text.substr(from, text.find_last_not_of(' ') - from + 1));
}

// The arguments between the parentheses that open at `at`, split at their
// own commas.
std::vector<std::string> arguments(std::string_view line, size_t at) {
    // For `(h, f (a, b), "x,y")` this gives `h`, `f (a, b)` and `"x,y"`: a comma counts only at
    // depth 0 and outside a literal. The depth never falls below 0, so a lone `>` cannot hide the
    // commas after it.
    std::vector<std::string> out;
    const size_t end = past_closing(line, at) - 1;
    int depth = 0;
    size_t from = at + 1;
    for (size_t i = at + 1; i < end; ++i) {
        const char c = line[i];
        if (c == '"') i = past_literal(line, i) - 1;
        else if (c == '(' || c == '<' || c == '[') ++depth;
        else if ((c == ')' || c == '>' || c == ']') && depth > 0) --depth;
        else if (c == ',' && depth == 0) {
            out.push_back(trimmed(line.substr(from, i - from)));
            from = i + 1;
        }
    }
    // An empty last piece is dropped, so `()` has no arguments. An empty piece before a comma is
    // kept, because callers pick arguments by position.
    if (const std::string last = trimmed(line.substr(from, end - from)); !last.empty()) out.push_back(last);
    return out;
}

// A literal's text, or nullopt for any other argument.
std::optional<std::string> constant(const std::string& argument) {
    // The literal has to span the whole argument. With `"ab" + 1` the literal ends at 4 while the
    // argument is 8 long, so it is no constant.
    if (argument.size() < 2 || argument.front() != '"' || past_literal(argument, 0) != argument.size())
        return std::nullopt;
    std::string out;
    for (size_t i = 1; i + 1 < argument.size(); ++i) {
        if (argument[i] == '\\' && i + 2 < argument.size()) ++i;
        out += argument[i];
    }
    return out;
}

// Where `name` stands in `line` as a whole name (string literals skipped),
// from `from` on: npos for none.
size_t find_name(std::string_view line, const std::string& name, size_t from) {
    // A match needs a boundary on both sides, so `dlsym` is found neither in `my_dlsym` nor in
    // `dlsym2`. A name that ends in `<` needs none on its right, because the template arguments
    // start there.
    for (size_t i = from; i < line.size(); ++i) {
        if (line[i] == '"') {
            i = past_literal(line, i) - 1;
            continue;
        }
        if (line.compare(i, name.size(), name) != 0 || (i > 0 && name_char(line[i - 1]))) continue;
        const size_t after = i + name.size();
        if (name.ends_with('<') || after >= line.size() || !name_char(line[after])) return i;
    }
    return std::string_view::npos;
}

// Past the name at `at` and its template arguments, where its template
// arguments are part of the name looked for.
size_t past_name(std::string_view line, size_t at, const std::string& name) {
    // For the name `find<` in `find<int> (h)` the bracket stands at 4 and the result is 9, just
    // past the `>`.
    return name.ends_with('<') ? past_closing(line, at + name.size() - 1) : at + name.size();
}

// The parameter a helper's header names at `index` (its last word), "" when
// `header` is not the helper's own.
std::string parameter_of(std::string_view header, const NameLookup& helper) {
    // In `void * find (void * lib, const char * name)` with the name at index 1 this gives `name`.
    // The header must show a space and a parenthesis right after the function's name, and an
    // unnamed parameter such as `const char *` gives "", which start() reads as no match.
    const size_t at = find_name(header, helper.function, 0);
    if (at == std::string_view::npos) return "";
    const size_t open = past_name(header, at, helper.function) + 1;
    if (open >= header.size() || header[open - 1] != ' ' || header[open] != '(') return "";
    const auto params = arguments(header, open);
    if (helper.name_at >= params.size()) return "";
    const std::string& param = params[helper.name_at];
    size_t from = param.size();
    while (from > 0 && name_char(param[from - 1])) --from;
    return param.substr(from);
}

// `source` and `helpers` are references and `handed` points into `helpers`, so the caller's
// arguments have to outlive the Finder and the helper list must not change meanwhile.
struct Finder {
    const std::string& source;
    const std::vector<NameLookup>& helpers;
    std::vector<NameLookup> lookups;
    std::vector<std::string> out;
    std::set<std::string> defined;                                 // the helpers of `source` found
    std::string header;                                            // the function being read
    std::vector<std::pair<const NameLookup*, std::string>> handed; // this function's helper and its name parameter

    void start(const std::string& line) {
        header = line;
        // The parameters of the function before must not carry over: a variable of the same name
        // in the next function is no name handed in by a caller.
        handed.clear();
        for (const NameLookup& helper : helpers) {
            if (helper.source != source) continue;
            const std::string param = parameter_of(line, helper);
            if (param.empty()) continue;
            defined.insert(helper.function);
            handed.emplace_back(&helper, param);
        }
    }

    // The comparison is by text against the parameter's name. start() stores no empty parameter,
    // so a call that lacks its name argument is never excused here.
    bool handed_on(const std::string& argument) const {
        return std::any_of(handed.begin(), handed.end(), [&](const auto& h) { return h.second == argument; });
    }

    void read(std::string_view line) {
        for (const NameLookup& lookup : lookups) {
            // The search resumes after each hit, so several lookups on one line are each judged,
            // also one nested in another's arguments.
            for (size_t at = 0; (at = find_name(line, lookup.function, at)) != std::string_view::npos;) {
                const size_t end = past_name(line, at, lookup.function);
                const std::string shown = lookup.function.ends_with('<') ? lookup.function + ">" : lookup.function;
                at = end;
                // A call is written as the name, one space and a parenthesis. The name followed by
                // anything else is a use of the function as a value, and the names later asked
                // through that pointer could not be followed.
                if (line.compare(end, 2, " (") != 0) {
                    out.push_back(header + ": takes " + shown + "'s address");
                    continue;
                }
                const auto args = arguments(line, end + 1);
                // A call with too few arguments yields "", which is no literal, so it is reported
                // instead of passed over.
                const std::string name = lookup.name_at < args.size() ? args[lookup.name_at] : "";
                const auto text = constant(name);
                if (!text) {
                    if (!handed_on(name))
                        out.push_back(header + ": " + shown + " gets a name made at run time (" + name + ")");
                    continue;
                }
                for (const std::string& start : thread_starting_symbols({*text}))
                    out.push_back(header + ": " + shown + " looks up " + start + " by name");
            }
        }
    }
};

} // namespace

std::vector<std::string> lookups_by_name(const std::string& gimple, const std::string& source,
                                         const std::vector<NameLookup>& helpers) {
    Finder finder{source, helpers, library_lookups(), {}, {}, {}, {}};
    finder.lookups.insert(finder.lookups.end(), helpers.begin(), helpers.end());
    std::istringstream lines(gimple);
    for (std::string line; std::getline(lines, line);) {
        // Braces at the start of a line and the dump's `;` comment lines carry no calls. Of the
        // rest, a line that starts in the first column is taken for a function's header and an
        // indented one for part of its body.
        if (line.empty() || line[0] == '{' || line[0] == '}' || line[0] == ';') continue;
        if (line[0] != ' ') finder.start(line);
        else finder.read(line);
    }
    // A helper that was renamed or removed would otherwise leave a stale entry that excuses
    // nothing.
    for (const NameLookup& helper : helpers)
        if (helper.source == source && !finder.defined.contains(helper.function))
            finder.out.push_back(source + ": no " + helper.function + " is there");
    return finder.out;
}

std::vector<std::string> lookups_by_name(const std::vector<CompiledUnit>& units, const fs::path& root,
                                         const std::vector<NameLookup>& helpers) {
    std::vector<std::string> out;
    std::set<std::string> sources;
    for (const CompiledUnit& unit : units) {
        const std::string source = unit.source.lexically_relative(root).generic_string();
        // The source counts as seen before its object is looked at, so an object that is not built
        // gives one message and not a second one about its helpers.
        sources.insert(source);
        const auto linked = undefined_symbols(unit.directory / unit.object);
        if (!linked) {
            out.push_back(unit.object + ": not built");
            continue;
        }
        // A file that defines a helper is read even when it links no listed lookup, since only its
        // dump can show that the helper is still there.
        const bool defines =
            std::any_of(helpers.begin(), helpers.end(), [&](const NameLookup& h) { return h.source == source; });
        // Library symbols are compared as they stand, helpers by their demangled form up to the
        // parenthesis, so `app::find` matches `app::find(char const*)` but not `app::find_all(char
        // const*)`.
        const bool links = std::any_of(linked->begin(), linked->end(), [&](const std::string& symbol) {
            if (std::any_of(library_lookups().begin(), library_lookups().end(),
                            [&](const NameLookup& l) { return symbol == l.function; }))
                return true;
            const std::string name = demangled(symbol);
            return std::any_of(helpers.begin(), helpers.end(),
                               [&](const NameLookup& h) { return name.starts_with(h.function + "("); });
        });
        if (!defines && !links) continue;
        const auto gimple = gimple_of(unit);
        if (!gimple) {
            out.push_back(unit.object + ": the compiler's dump of it failed");
            continue;
        }
        for (const std::string& found : lookups_by_name(*gimple, source, helpers))
            out.push_back(unit.object + ": " + found);
    }
    // Only helpers whose file is in no unit are named here; for a file that was dumped, the
    // overload over text has already made that check.
    for (const NameLookup& helper : helpers)
        if (!sources.contains(helper.source)) out.push_back(helper.source + ": no " + helper.function + " is there");
    return out;
}

} // namespace testing_support
