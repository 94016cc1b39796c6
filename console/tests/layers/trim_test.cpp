// Blanks come off text one way: through the trims of console/src/text
// (text::trim, trim_start, trim_end, trimmed, is_blank with a set of blanks
// of the caller's choice, trimmed_or_none, and their Unicode forms). No other
// product file strips them by hand, a function or lambda whose name says it
// trims builds on those, and none is a second name for one of them (a
// function that only hands its arguments on to a shared trim, or trims and
// gives nothing when nothing is left), so two trims that drift apart cannot
// grow again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/source_tree.h"
#include "program_text.h"

namespace fs = std::filesystem;

namespace {

// The calls of the shared trims, spelled after "text::".
bool calls_shared_trim(const std::vector<testing_support::Token>& t, std::size_t from, std::size_t to) {
    static const std::set<std::string> shared = {"trim",
                                                 "trim_start",
                                                 "trim_end",
                                                 "trimmed",
                                                 "lower_trimmed",
                                                 "is_blank",
                                                 "unicode_trim",
                                                 "unicode_trim_start",
                                                 "unicode_trim_end",
                                                 "is_unicode_blank",
                                                 "trimmed_or_none",
                                                 "unicode_trimmed_or_none"};
    for (std::size_t i = from; i + 2 < to; ++i)
        if (t[i].text == "text" && t[i + 1].text == "::" && shared.contains(t[i + 2].text)) return true;
    return false;
}

// The index of the token that closes the bracket opened at `open`, or the end.
std::size_t closing(const std::vector<testing_support::Token>& t, std::size_t open) {
    const std::string o = t[open].text, c = o == "(" ? ")" : o == "[" ? "]" : "}";
    int depth = 0;
    for (std::size_t i = open; i < t.size(); ++i) {
        if (t[i].text == o) ++depth;
        if (t[i].text == c && --depth == 0) return i;
    }
    return t.size();
}

// Where `name(...)` at `at` is followed by a function's body (past const,
// noexcept and a trailing return type), the body's opening brace; else 0.
std::size_t body_after_parameters(const std::vector<testing_support::Token>& t, std::size_t at) {
    for (std::size_t i = closing(t, at) + 1; i < t.size(); ++i) {
        if (t[i].text == "{") return i;
        if (t[i].text == ";" || t[i].text == "(" || t[i].text == ")" || t[i].text == "." || t[i].text == "," ||
            t[i].text == "=" || t[i].text == "}")
            return 0;
    }
    return 0;
}

// "line: ..." for each function or lambda of `source` whose name says it
// trims and whose body calls none of the shared trims.
std::vector<std::string> own_named_trims(std::string_view source) {
    static const std::set<std::string> not_a_type = {"return", "co_return", "else", "case", "throw", "co_await",
                                                     "new",    "delete",    "not",  "and",  "or"};
    const auto t = testing_support::code_tokens(source);
    std::vector<std::string> out;
    for (std::size_t i = 1; i + 2 < t.size(); ++i) {
        const std::string& name = t[i].text;
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("trim") == std::string::npos) continue;
        std::size_t body = 0;
        if (t[i + 1].text == "=" && t[i + 2].text == "[") { // auto trim = [..](..) {..}
            for (std::size_t j = closing(t, i + 2) + 1; j < t.size() && !body; ++j) {
                if (t[j].text == "(") j = closing(t, j);
                else if (t[j].text == "{") body = j;
                else if (t[j].text == ";") break;
            }
        } else if (t[i + 1].text == "(") {
            const std::string& before = t[i - 1].text;
            const bool type_before =
                before == ">" || before == "*" || before == "&" || before == "::" ||
                (std::isalpha(static_cast<unsigned char>(before[0])) != 0 && !not_a_type.contains(before));
            if (type_before) body = body_after_parameters(t, i + 1);
        }
        if (body == 0) continue;
        const std::size_t end = closing(t, body);
        if (!calls_shared_trim(t, body, end))
            out.push_back(std::to_string(t[i].line) + ": " + name + " trims without the shared trim");
        i = body; // a lambda inside is read in turn
    }
    return out;
}

bool is_shared_trim_at(const std::vector<testing_support::Token>& t, std::size_t i) {
    return i + 2 < t.size() && t[i].text == "text" && t[i + 1].text == "::" && calls_shared_trim(t, i, i + 3);
}

bool is_name(const std::string& s) {
    return !s.empty() && (std::isalpha(static_cast<unsigned char>(s[0])) != 0 || s[0] == '_');
}

// Whether a shared trim's call starts at `i`, after an optional "std::string(",
// "::" and "brindle::".
bool shared_trim_follows(const std::vector<testing_support::Token>& t, std::size_t i) {
    if (i + 3 < t.size() && t[i].text == "std" && t[i + 2].text == "string" && t[i + 3].text == "(") i += 4;
    if (i < t.size() && t[i].text == "::") ++i;
    if (i + 1 < t.size() && t[i].text == "brindle" && t[i + 1].text == "::") i += 2;
    return is_shared_trim_at(t, i);
}

// Whether `name` is given a shared trim's result between `from` and `to`.
bool assigned_a_trim(const std::vector<testing_support::Token>& t, const std::string& name, std::size_t from,
                     std::size_t to) {
    for (std::size_t p = from; p + 2 < to; ++p)
        if (t[p].text == name && (t[p + 1].text == "=" || t[p + 1].text == "(" || t[p + 1].text == "{") &&
            shared_trim_follows(t, p + 2))
            return true;
    return false;
}

// "line: ..." for each function of `source`, whatever its name, that only
// hands its arguments to a shared trim (a second name for the same trim), or
// that trims and gives nothing when nothing is left (text::trimmed_or_none
// and text::unicode_trimmed_or_none are that).
std::vector<std::string> trim_wrappers(std::string_view source) {
    static const std::set<std::string> not_a_type = {"return",   "co_return", "else",   "case", "throw",
                                                     "co_await", "new",       "delete", "not",  "and",
                                                     "or",       "if",        "while",  "for",  "switch"};
    const auto t = testing_support::code_tokens(source);
    std::vector<std::string> out;
    for (std::size_t i = 1; i + 2 < t.size(); ++i) {
        if (t[i + 1].text != "(" || !is_name(t[i].text)) continue;
        const std::string& before = t[i - 1].text;
        const bool type_before = before == ">" || before == "*" || before == "&" || before == "::" ||
                                 (is_name(before) && !not_a_type.contains(before));
        if (!type_before) continue;
        const std::size_t body = body_after_parameters(t, i + 1);
        if (body == 0) continue;
        const std::size_t end = closing(t, body);
        // return [std::string(] [::][brindle::]text::trim...(names) [)] ;
        std::size_t j = body + 1;
        bool wrapper = j < end && t[j].text == "return";
        if (wrapper) {
            ++j;
            bool cast = false;
            if (j + 3 < end && t[j].text == "std" && t[j + 2].text == "string" && t[j + 3].text == "(") {
                cast = true;
                j += 4;
            }
            if (j < end && t[j].text == "::") ++j;
            if (j + 1 < end && t[j].text == "brindle" && t[j + 1].text == "::") j += 2;
            wrapper = is_shared_trim_at(t, j) && j + 3 < end && t[j + 3].text == "(";
            if (wrapper) {
                const std::size_t args_end = closing(t, j + 3);
                for (std::size_t k = j + 4; k < args_end && wrapper; ++k)
                    wrapper = is_name(t[k].text) || t[k].text == "::" || t[k].text == "*";
                std::size_t k = args_end + 1;
                if (cast && k < end && t[k].text == ")") ++k;
                wrapper = wrapper && k < end && t[k].text == ";" && k + 1 == end;
            }
        }
        // ... x = <a shared trim>; if (x.empty()) return std::nullopt; return x; } (or std::string(x))
        bool or_none = false;
        if (!wrapper && calls_shared_trim(t, body, end))
            for (std::size_t k = body + 2; k + 11 < end && !or_none; ++k) {
                if (!(t[k].text == "empty" && t[k + 1].text == "(" && t[k + 2].text == ")" && t[k + 3].text == ")" &&
                      t[k + 4].text == "return" && t[k + 5].text == "std" && t[k + 7].text == "nullopt" &&
                      t[k + 8].text == ";" && t[k + 9].text == "return" && t[k - 1].text == "."))
                    continue;
                const std::string& name = t[k - 2].text;
                const std::size_t m = k + 10;
                const bool returns_it =
                    (t[m].text == name && t[m + 1].text == ";" && m + 2 == end) ||
                    (m + 6 < t.size() && t[m].text == "std" && t[m + 2].text == "string" && t[m + 3].text == "(" &&
                     t[m + 4].text == name && t[m + 5].text == ")" && t[m + 6].text == ";" && m + 7 == end);
                or_none = returns_it && assigned_a_trim(t, name, body, k);
            }
        if (wrapper)
            out.push_back(std::to_string(t[i].line) + ": " + t[i].text + " is a second name for a shared trim");
        else if (or_none)
            out.push_back(std::to_string(t[i].line) + ": " + t[i].text +
                          " trims, else gives nothing: text::trimmed_or_none does");
        i = body;
    }
    return out;
}

// "line: ..." for each line of `source` that strips blanks by hand: an erase
// up to the first or from past the last character not in a set of blanks, a
// cut between the two, a loop that drops blanks one by one, or a test for
// nothing but blanks written out.
std::vector<std::string> hand_trims(std::string_view source) {
    // A set of blanks: a literal of blanks only, or a name that says it holds them.
    const std::string blanks = R"((?:"(?:[ ]|\\[tnrfv])+"|'(?: |\\[tnrfv])'|\w*(?:[Bb]lank|[Ss]pace)\w*))";
    static const std::vector<std::regex> rules = {
        std::regex(R"(\berase\s*\(\s*0\s*,\s*[\w.>*()-]*find_first_not_of\s*\(\s*)" + blanks),
        std::regex(R"(\berase\s*\(\s*[\w.>*()-]*find_last_not_of\s*\(\s*)" + blanks),
        std::regex(R"(\bsubstr\s*\(\s*\w+\s*,\s*[\w.>*()-]*find_last_not_of\s*\(\s*)" + blanks),
        std::regex(R"(\bwhile\s*\(.*(?:isspace|==\s*)" + blanks +
                   R"().*\)\s*[\w.>*()-]*(?:remove_prefix|remove_suffix|pop_back)\s*\()"),
        // Blank tests by hand: nothing but blanks, found or counted.
        std::regex(R"(\bfind_first_not_of\s*\(\s*)" + blanks + R"(\s*\)\s*==\s*(?:std::)?string(?:_view)?::npos)"),
        std::regex(R"(\ball_of\s*\(.*\bisspace\b)"),
    };
    std::vector<std::string> out;
    std::istringstream in{std::string(source)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        for (const std::regex& rule : rules)
            if (std::regex_search(line, rule)) {
                out.push_back(std::to_string(number) + ": strips blanks by hand: " + line);
                break;
            }
    return out;
}

std::vector<std::string> trims_of(std::string_view source) {
    std::vector<std::string> out = own_named_trims(source);
    for (std::string& found : hand_trims(source)) out.push_back(std::move(found));
    for (std::string& found : trim_wrappers(source)) out.push_back(std::move(found));
    return out;
}

} // namespace

TEST(Trims, AHandWrittenTrimIsToldFromOneThatBuildsOnTheSharedTrim) {
    struct Case {
        const char* code;
        size_t found;
    };
    const Case cases[] = {
        // Refused: trims of their own, named or not.
        {"std::string trim_end(std::string_view s) {\n"
         "    while (!s.empty() && (s.back() == ' ' || s.back() == '\\t')) s.remove_suffix(1);\n"
         "    return std::string(s);\n}\n",
         2},
        {"std::string trim_blanks(std::string s) {\n    s.erase(0, s.find_first_not_of(\" \\t\\r\\n\"));\n"
         "    s.erase(s.find_last_not_of(\" \\t\\r\\n\") + 1);\n    return s;\n}\n",
         3},
        {"static std::string_view Trim(std::string_view v) noexcept {\n    return v;\n}\n", 1},
        {"std::string_view strim(std::string_view v) {\n    return v.substr(1);\n}\n", 1},
        {"auto trim = [](std::string_view v) {\n    return v.substr(0, v.size() - 1);\n};\n", 1},
        {"auto b = id.find_first_not_of(\" \\t\\r\\n\");\n"
         "if (b != std::string::npos) value = id.substr(b, id.find_last_not_of(\" \\t\\r\\n\") - b + 1);\n",
         1},
        {"while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);\n", 1},
        {"while (!c.empty() && c.back() == ' ') c.pop_back();\n", 1},
        {"text.erase(0, text.find_first_not_of(blanks));\n", 1},
        {"    return s.find_first_not_of(\" \\t\\n\\r\\f\\v\") == std::string::npos;\n", 1},
        {"    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });\n", 1},
        // Refused: a second name for a shared trim, and a trim that gives nothing when nothing is left.
        {"std::optional<std::string> trim_optional(std::string_view s) {\n"
         "    const std::string_view t = text::trim(s, text::kLineSpace);\n"
         "    if (t.empty()) return std::nullopt;\n    return std::string(t);\n}\n",
         1},
        {"std::optional<std::string> present(const json::Value& env, std::string_view key) {\n"
         "    std::string t = text::trimmed(env.as_string());\n    if (t.empty()) return std::nullopt;\n"
         "    return t;\n}\n",
         1},
        {"inline std::string_view trim(std::string_view s) {\n    return ::brindle::text::unicode_trim(s);\n}\n", 1},
        {"std::string trim_text(std::string_view text) {\n    return "
         "std::string(::brindle::text::unicode_trim(text));\n"
         "}\n",
         1},
        {"inline bool is_blank(std::string_view s) {\n    return text::is_unicode_blank(s);\n}\n", 1},
        // Passing: the shared trim, helpers on top of it, calls, and what is not blanks.
        {"std::string_view header_value(std::string_view v) {\n    return text::trim(v, \" \\t\");\n}\n", 0},
        {"std::string name_of(std::string_view s) {\n    return std::string(text::trim(s.substr(1)));\n}\n", 0},
        {"std::optional<std::string> base(std::string_view s) {\n    auto t = text::unicode_trim(s);\n"
         "    if (t.empty()) return std::nullopt;\n    return std::string(t.substr(0, t.find('/')));\n}\n",
         0},
        {"std::string_view words(std::string_view s) {\n    return text::trim(s, text::kLineSpace);\n}\n", 0},
        {"std::string trim_end(std::string_view text);\n", 0},
        {"    return trim_blanks(name);\n    if (trim(x).empty()) {\n        y();\n    }\n", 0},
        {"    std::string trimmed(::brindle::text::unicode_trim(t));\n", 0},
        {"    for (char c : trim_blanks(text)) {\n        v += c;\n    }\n", 0},
        {"    s.erase(0, s.find_first_not_of('0'));\n    b = s.find_last_not_of('-');\n", 0},
        {"    return s.find_first_not_of(\"0123456789\") == std::string::npos;\n", 0},
        {"    const std::string sql = \"SELECT TRIM(name) FROM t\";\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(trims_of(c.code).size(), c.found) << c.code;
}

TEST(Trims, BlanksComeOffOnlyThroughTheSharedTrim) {
    int files = 0;
    const std::string found = program_text::findings({fs::path("src") / "text"}, trims_of, files);
    EXPECT_GT(files, 300) << "the console's sources were not found";
    EXPECT_TRUE(found.empty()) << "blanks come off through console/src/text (text::trim, trim_start, trim_end, "
                                  "trimmed with the blanks to strip, or their Unicode forms):"
                               << found;
}
