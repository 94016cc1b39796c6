// Each shared colour and the font helper have one name: pavo_ui::palette's.
// No header of the program hands one of them on into another namespace
// under the same name (a using-declaration, a using-directive, a reference
// or an `auto` copy of it at namespace scope), however it is spelled: through
// a namespace alias, a macro of another header, or a second namespace that
// re-exported it. A part's palette may still give a shared colour a role of
// its own (a constant of its own type that holds the shared value), a source
// file may keep an alias or a using-declaration for itself, and a function
// may take one in inside its body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_sources.h"
#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/macro_text.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

constexpr std::string_view kShared = "pavo_ui::palette";

// The names the shared palette declares: its colours, FONT and font.
std::set<std::string> shared_names(std::string_view palette_text) {
    static const std::regex declared(R"re(\binline\s+(?:constexpr\s+const\s+char\s*\*|ctk::Font)\s+(\w+))re");
    std::set<std::string> out;
    const std::string text(palette_text);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declared); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

// A name re-exported into `into` from `from` (both namespaces spelled in
// full), found at `where`.
struct Reexport {
    std::string into;
    std::string from;
    std::string name; // "*" for a whole namespace
    std::string where;
};

// The lines of `text` that hold a preprocessor directive (with the lines a
// backslash continues it on): what a macro stands for is read where it is
// used, as the compiler reads it.
std::set<int> directive_lines(std::string_view text) {
    std::set<int> out;
    std::istringstream in{std::string(text)};
    bool continued = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto first = line.find_first_not_of(" \t");
        const bool directive = continued || (first != std::string::npos && line[first] == '#');
        if (directive) out.insert(number);
        continued = directive && !line.empty() && line.back() == '\\';
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "::") + p;
    return out;
}

// Every re-export at namespace scope of `text` of a name of some namespace
// under its own name: a using-declaration (each of a list), a using-directive,
// and `auto`/reference declarations whose value is exactly another
// namespace's entity of the same name. Namespace aliases the text declares
// are followed, and a name qualified relative to the namespace it stands in
// is read from there outwards, as lookup reads it.
std::vector<Reexport> reexports(std::string_view text, const std::string& file) {
    std::vector<testing_support::Token> tokens;
    const std::set<int> skipped = directive_lines(text);
    for (testing_support::Token& t : testing_support::code_tokens(text))
        if (!skipped.contains(t.line)) tokens.push_back(std::move(t));
    std::map<std::string, std::string> aliases;
    std::vector<std::string> scope; // the namespaces around, "" for any other brace
    std::vector<std::string> pending_namespace;
    std::vector<Reexport> out;
    const auto at_namespace_scope = [&] {
        for (const std::string& s : scope)
            if (s.empty()) return false;
        return true;
    };
    const auto current = [&] {
        std::string ns;
        for (const std::string& s : scope) ns += (ns.empty() ? "" : "::") + s;
        return ns;
    };
    // A qualified name read from tokens[i]: its parts and the index after it.
    const auto qualified = [&](size_t i, std::vector<std::string>& parts) {
        parts.clear();
        if (i < tokens.size() && tokens[i].text == "::") ++i;
        while (i < tokens.size() &&
               (std::isalpha(static_cast<unsigned char>(tokens[i].text[0])) || tokens[i].text[0] == '_')) {
            parts.push_back(tokens[i].text);
            if (i + 1 < tokens.size() && tokens[i + 1].text == "::") i += 2;
            else return i + 1;
        }
        return i;
    };
    // The namespace a qualifier names, an alias followed (a relative name is
    // read against the namespaces around it later, once all are known).
    const auto resolved = [&](std::vector<std::string> parts) {
        if (parts.empty()) return std::string();
        if (auto a = aliases.find(parts.front()); a != aliases.end()) {
            std::vector<std::string> head;
            std::istringstream in(a->second);
            for (std::string p; std::getline(in, p, ':');)
                if (!p.empty()) head.push_back(p);
            parts.erase(parts.begin());
            parts.insert(parts.begin(), head.begin(), head.end());
            return joined(parts);
        }
        return joined(parts);
    };
    const auto where = [&](size_t i) { return file + ":" + std::to_string(tokens[i].line); };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (t == "{") {
            scope.push_back(pending_namespace.empty() ? "" : joined(pending_namespace));
            pending_namespace.clear();
            continue;
        }
        if (t == "}") {
            if (!scope.empty()) scope.pop_back();
            continue;
        }
        if (t == ";") pending_namespace.clear();
        if (t == "namespace" && (i == 0 || tokens[i - 1].text != "using")) {
            std::vector<std::string> parts;
            size_t next = qualified(i + 1, parts);
            if (next < tokens.size() && tokens[next].text == "=") {
                std::vector<std::string> target;
                const size_t end = qualified(next + 1, target);
                if (!parts.empty()) aliases[parts.front()] = resolved(target);
                i = end - 1;
            } else {
                pending_namespace = parts.empty() ? std::vector<std::string>{"(anonymous)"} : parts;
                i = next - 1;
            }
            continue;
        }
        if (!at_namespace_scope()) continue;
        if (t == "using") {
            if (i + 1 < tokens.size() && tokens[i + 1].text == "namespace") {
                std::vector<std::string> parts;
                i = qualified(i + 2, parts) - 1;
                out.push_back({current(), resolved(parts), "*", where(i)});
                continue;
            }
            // using a::b, c::d;  (an alias-declaration `using X = ...` brings no name in)
            for (size_t k = i + 1; k < tokens.size();) {
                if (tokens[k].text == "typename") ++k;
                std::vector<std::string> parts;
                const size_t next = qualified(k, parts);
                if (next < tokens.size() && tokens[next].text == "=") break;
                if (parts.size() >= 2) {
                    const std::string name = parts.back();
                    parts.pop_back();
                    out.push_back({current(), resolved(parts), name, where(k)});
                }
                if (next >= tokens.size() || tokens[next].text != ",") {
                    i = next;
                    break;
                }
                k = next + 1;
            }
            continue;
        }
        // [inline] [constexpr] <auto or a type> [const] [&] NAME = Q::NAME ;
        if (t == "=" && i >= 1 && i + 1 < tokens.size()) {
            const std::string& declared = tokens[i - 1].text;
            std::vector<std::string> parts;
            const size_t next = qualified(i + 1, parts);
            if (parts.size() < 2 || parts.back() != declared || next >= tokens.size() || tokens[next].text != ";")
                continue;
            bool by_reference_or_auto = false;
            for (size_t k = i - 1; k > 0; --k) {
                const std::string& before = tokens[k - 1].text;
                if (before == ";" || before == "{" || before == "}") break;
                if (before == "&" || before == "auto" || before == "decltype") by_reference_or_auto = true;
            }
            if (!by_reference_or_auto) continue;
            parts.pop_back();
            out.push_back({current(), resolved(parts), declared, where(i)});
        }
    }
    return out;
}

// Whether `from`, as written in namespace `into`, names namespace `ns`:
// spelled in full, or relative to one of the namespaces around it.
bool names_namespace(const std::string& from, const std::string& into, const std::string& ns) {
    if (from == ns) return true;
    for (std::string around = into; !around.empty();) {
        if (around + "::" + from == ns) return true;
        const auto cut = around.rfind("::");
        around = cut == std::string::npos ? "" : around.substr(0, cut);
    }
    return false;
}

// What of `found` hands on a shared palette name: from the palette itself, or
// from a namespace that another re-export handed that name to, to any depth.
std::vector<Reexport> refused(const std::vector<Reexport>& found, const std::set<std::string>& names) {
    std::set<std::pair<std::string, std::string>> holds; // namespace, name: a shared name by another name
    const auto hands_on = [&](const Reexport& r, const std::string& name) {
        if (names_namespace(r.from, r.into, std::string(kShared))) return names.contains(name);
        for (const auto& [ns, held] : holds)
            if (held == name && names_namespace(r.from, r.into, ns)) return true;
        return false;
    };
    const auto taken = [&](const Reexport& r) {
        std::vector<std::string> out;
        if (r.name != "*") {
            if (hands_on(r, r.name)) out.push_back(r.name);
        } else {
            for (const std::string& n : names)
                if (hands_on(r, n)) out.push_back(n);
        }
        return out;
    };
    for (bool grew = true; grew;) {
        grew = false;
        for (const Reexport& r : found)
            for (const std::string& n : taken(r)) grew |= holds.insert({r.into, n}).second;
    }
    std::vector<Reexport> out;
    for (const Reexport& r : found)
        if (!taken(r).empty()) out.push_back(r);
    return out;
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> refused_in(const std::map<std::string, std::string>& headers,
                                    const std::string& extra_macros) {
    const std::set<std::string> names = shared_names(read(desktop_dir() / "pavo_ui/palette.h"));
    testing_support::Macros macros;
    testing_support::read_macros(extra_macros, macros);
    std::vector<Reexport> found;
    for (const auto& [file, text] : headers)
        for (Reexport& r : reexports(testing_support::expanded(text, macros), file)) found.push_back(std::move(r));
    std::vector<std::string> out;
    for (const Reexport& r : refused(found, names)) out.push_back(r.where + " " + r.from + "::" + r.name);
    return out;
}

} // namespace

TEST(PaletteNames, EveryWayOfHandingOnASharedNameIsRefusedAndNothingElse) {
    const std::string probe_macros = "#define PROBE_TAKE(name) using pavo_ui::palette::name;\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        std::vector<std::string> refused;
    };
    const std::vector<Case> cases = {
        {"a plain using-declaration",
         {{"a.h", "namespace pavo_app::dialog {\nusing pavo_ui::palette::FONT;\n}\n"}},
         {"a.h:2 pavo_ui::palette::FONT"}},
        {"the helper, spelled over lines, from the global namespace",
         {{"a.h", "namespace pavo_app::dialog {\nusing ::pavo_ui ::\n  palette::font;\n}\n"}},
         {"a.h:2 pavo_ui::palette::font"}},
        {"a list of them",
         {{"a.h", "namespace x {\nusing pavo_ui::palette::CARD, pavo_ui::palette::TEXT;\n}\n"}},
         {"a.h:2 pavo_ui::palette::CARD", "a.h:2 pavo_ui::palette::TEXT"}},
        {"through a macro of another header",
         {{"a.h", "namespace pavo_app::settings {\nPROBE_TAKE(CARD)\n}\n"}},
         {"a.h:2 pavo_ui::palette::CARD"}},
        {"a using-directive",
         {{"a.h", "namespace x {\nusing namespace pavo_ui::palette;\n}\n"}},
         {"a.h:2 pavo_ui::palette::*"}},
        {"through a namespace alias",
         {{"a.h", "namespace shared = pavo_ui::palette;\nnamespace x {\nusing shared::DIM;\n}\n"}},
         {"a.h:3 pavo_ui::palette::DIM"}},
        {"relative to pavo_ui",
         {{"a.h", "namespace pavo_ui::markdown_message {\nusing palette::font;\n}\n"}},
         {"a.h:2 palette::font"}},
        {"handed on again from a namespace that took it in",
         {{"a.h", "namespace pavo_app::dialog {\nusing pavo_ui::palette::FONT;\n}\n"},
          {"b.h", "namespace pavo_app::account {\nusing dialog::FONT;\nusing pavo_app::dialog::FONT;\n}\n"}},
         {"a.h:2 pavo_ui::palette::FONT", "b.h:2 dialog::FONT", "b.h:3 pavo_app::dialog::FONT"}},
        {"a constexpr reference and an auto copy of the helper",
         {{"a.h", "namespace x {\ninline constexpr const auto& CARD = pavo_ui::palette::CARD;\n"
                  "inline constexpr auto font = pavo_ui::palette::font;\n}\n"}},
         {"a.h:2 pavo_ui::palette::CARD", "a.h:3 pavo_ui::palette::font"}},
        {"a part's own role for a shared colour, and its own names",
         {{"a.h", "namespace pavo_app::dialog {\ninline constexpr std::string_view RED = pavo_ui::palette::RED;\n"
                  "inline constexpr std::string_view BG = pavo_ui::palette::PANEL;\nusing dialog::C;\n"
                  "using Rows = std::vector<int>;\n}\n"}},
         {}},
        {"inside a function, or a name of another namespace",
         {{"a.h", "namespace x {\ninline ctk::Font f() {\n  using pavo_ui::palette::font;\n  using namespace "
                  "pavo_ui::palette;\n  return font(12);\n}\nusing ctk::Font;\nusing pavo_base::Dict;\n}\n"}},
         {}},
        {"in a comment, a text or a macro's definition alone",
         {{"a.h", "// using pavo_ui::palette::FONT;\nconst char* t = \"using pavo_ui::palette::FONT;\";\n"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused_in(c.headers, probe_macros), c.refused);
    }
}

// Every header of the program the compiler opened for one of its units, and
// every one below desktop/ besides, read with the macros its readers saw.
TEST(PaletteNames, NoHeaderHandsOnASharedPaletteName) {
    const std::set<std::string> names = shared_names(read(desktop_dir() / "pavo_ui/palette.h"));
    ASSERT_TRUE(names.contains("FONT") && names.contains("font") && names.contains("CARD")) << "the palette was read";
    std::vector<Reexport> found;
    int headers = 0;
    for (const fs::path& path : testing_support::program_files_under(desktop_dir(), {"tests"})) {
        if (path.extension() == ".cpp") continue;
        ++headers;
        const std::string file = path.lexically_relative(desktop_dir()).string();
        for (Reexport& r : reexports(testing_support::program_text(path), file)) found.push_back(std::move(r));
    }
    EXPECT_GT(headers, 400) << "the desktop's headers were read";
    for (const Reexport& r : refused(found, names))
        ADD_FAILURE() << r.where << " hands on " << r.from << "::" << r.name << " into " << r.into
                      << "; name it pavo_ui::palette::" << r.name << " where it is used";
}
