// A record that says how something ended in an outcome (a member whose type
// is an enumeration named `...Outcome`) says it there alone: no flag beside it may
// tell a second ending (`bool timed_out`, `bool cancelled`), which could then
// disagree with the outcome and leave each caller to pick one. A flag that
// tells a fact of another kind stands on the reviewed list with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_sources.h"
#include "testing/code_tokens.h"
#include "testing/source_tree.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

// "Record.member" of the flags reviewed as facts beside an outcome, not a
// second ending.
const std::map<std::string, std::string>& reviewed_flags() {
    static const std::map<std::string, std::string> flags = {
        {"TransferResult.request_sent",
         "the request's head and body went out: whether a failed paid request may have reached the service, "
         "whatever way the transfer ended"},
    };
    return flags;
}

bool identifier(const std::string& t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

// "Record.member" for each bool data member of a class whose members hold an
// outcome, in `source`. A member is a statement at the class body's own depth
// that declares no function: its type's words, then its names (several in
// "bool a = false, b = false;", a bit-field's too).
std::vector<std::string> flags_beside_an_outcome(std::string_view source, const std::set<std::string>& outcomes) {
    const std::vector<testing_support::Token> t = testing_support::code_tokens(source);
    std::vector<std::string> out;
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].text != "struct" && t[i].text != "class") continue;
        if (!identifier(t[i + 1].text)) continue;
        const std::string record = t[i + 1].text;
        size_t open = i + 2;
        // The body, unless the words are no class's head (a declaration, an
        // elaborated type in parameters, a template's parameter).
        static const std::set<std::string> no_head = {";", "(", ")", ",", "=", "*", "&", "struct", "class"};
        while (open < t.size() && t[open].text != "{" && !no_head.contains(t[open].text)) ++open;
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
        bool outcome = false;
        std::vector<std::string> flags;
        for (const std::vector<std::string>& s : statements) {
            if (s.empty() || s.front() == "using" || s.front() == "friend" || s.front() == "static" ||
                s.front() == "enum" || s.front() == "struct" || s.front() == "class")
                continue;
            // A function declares parameters right after its name.
            bool function = false;
            for (size_t w = 1; w < s.size(); ++w)
                if (s[w] == "(" && identifier(s[w - 1]) && (w < 2 || s[w - 2] != "=")) function = true;
            if (function) continue;
            size_t type_end = 0;
            while (type_end + 1 < s.size() && (s[type_end + 1] == "::" || s[type_end] == "::")) ++type_end;
            const std::string& type = s[type_end];
            if (outcomes.contains(type)) outcome = true;
            if (type != "bool") continue;
            // The names: the first after the type, and each after a comma at the top.
            for (size_t w = type_end + 1; w < s.size(); ++w)
                if (identifier(s[w]) && (w == type_end + 1 || s[w - 1] == ",")) flags.push_back(record + "." + s[w]);
        }
        if (outcome) out.insert(out.end(), flags.begin(), flags.end());
        i = k;
    }
    return out;
}

// The enumerations `source` declares whose names say an outcome ("enum class
// Outcome", "enum ReadOutcome : int").
void outcome_enums(std::string_view source, std::set<std::string>& out) {
    const std::vector<testing_support::Token> t = testing_support::code_tokens(source);
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].text != "enum") continue;
        size_t name = i + 1;
        if (t[name].text == "class" || t[name].text == "struct") ++name;
        if (t[name].text.ends_with("Outcome")) out.insert(t[name].text);
    }
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(OutcomeRecords, ARecordOfAnOutcomeHoldsNoFlagThatTellsASecondEnding) {
    const std::vector<fs::path> sources = testing_support::source_files_under(desktop_dir(), {"tests"});
    std::set<std::string> outcomes;
    for (const fs::path& file : sources) outcome_enums(read(desktop_dir() / file), outcomes);
    EXPECT_TRUE(outcomes.contains("Outcome")) << "the transfer's outcome was not found";
    std::set<std::string> seen;
    int files = 0;
    for (const fs::path& file : sources) {
        ++files;
        for (const std::string& flag : flags_beside_an_outcome(read(desktop_dir() / file), outcomes)) {
            seen.insert(flag);
            if (!reviewed_flags().contains(flag))
                ADD_FAILURE() << file.generic_string() << ": " << flag
                              << " stands beside the record's outcome: say the ending in the outcome, or review "
                                 "the flag onto the list with the fact it tells";
        }
    }
    EXPECT_GT(files, 100) << "the sources were not found";
    for (const auto& [flag, reason] : reviewed_flags())
        EXPECT_TRUE(seen.contains(flag)) << flag << " (" << reason << ") is gone: take it off the list";
}

TEST(OutcomeRecords, TheRuleFindsAFlagBesideAnOutcomeHoweverItIsWritten) {
    const struct {
        const char* code;
        std::vector<std::string> found;
    } cases[] = {
        {"struct R { Outcome outcome = Outcome::failed; bool timed_out = false; };", {"R.timed_out"}},
        {"struct R {\n  pavo_download::Outcome outcome;\n  bool a = false, b{true};\n  bool c : 1;\n};",
         {"R.a", "R.b", "R.c"}},
        {"class R {\npublic:\n  bool ok() const { return outcome_ == TurnOutcome::done; }\nprivate:\n"
         "  TurnOutcome outcome_;\n  bool cancelled_ = false;\n};",
         {"R.cancelled_"}},
        {"struct R { Outcome outcome; bool ok() const; static bool enabled; int code = 0; };", {}},
        {"struct R { bool running = false; std::string text; };", {}},
        {"struct R { Outcome outcome; struct Inner { bool x; }; std::vector<bool> bits; };", {}},
        {"void f(struct tm t) { bool done = false; Outcome o; }\ntemplate <class T> struct X { Outcome o; };", {}},
    };
    const std::set<std::string> outcomes = {"Outcome", "TurnOutcome"};
    for (const auto& c : cases) EXPECT_EQ(flags_beside_an_outcome(c.code, outcomes), c.found) << c.code;
    std::set<std::string> found;
    outcome_enums("enum class Outcome { done };\nenum ReadOutcome : int { a };\nstruct TurnOutcome { bool x; };",
                  found);
    EXPECT_EQ(found, (std::set<std::string>{"Outcome", "ReadOutcome"}));
}
