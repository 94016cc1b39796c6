// The user's choices in the account's state each have one writer: the chosen
// model, the chosen agent and the reasoning level (stored under two keys that
// hold one fact) are written only by pavo_state/choices.cpp, which settles
// what a file stored and keeps the two keys equal. Every other file reads
// them: the field's address is taken only for a state handle's read, so no
// write (set, set_or_erase, erase, copy_from), and no handle kept for one in
// a variable, a constant or a macro, stands anywhere else, however the field
// and its record are spelled. The state's field table (pavo_state/schema.h)
// names every field for the codec.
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
#include "testing/compiled_units.h"
#include "testing/source_tree.h"
#include "testing/macro_text.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

constexpr std::string_view kWriter = "pavo_state/choices.cpp";
constexpr std::string_view kFieldTable = "pavo_state/schema.h";

const std::set<std::string>& choice_fields() {
    static const std::set<std::string> fields = {"active_model", "active_agent", "requested_reasoning_level",
                                                 "thinking_depth"};
    return fields;
}

// The names `source` gives the account's state record: its own, and each
// alias a using-declaration or typedef makes of it.
std::set<std::string> state_names(const std::vector<testing_support::Token>& t) {
    std::set<std::string> names = {"AccountState"};
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i].text == "using" && t[i + 2].text == "=") {
            size_t k = i + 3;
            while (k + 1 < t.size() && t[k + 1].text == "::") k += 2;
            if (k < t.size() && names.contains(t[k].text) && k + 1 < t.size() && t[k + 1].text == ";")
                names.insert(t[i + 1].text);
        }
        if (t[i].text == "typedef") {
            size_t k = i + 1;
            while (k + 1 < t.size() && t[k + 1].text == "::") k += 2;
            if (k + 2 < t.size() && names.contains(t[k].text) && t[k + 2].text == ";") names.insert(t[k + 1].text);
        }
    }
    return names;
}

// "line: field" for each handle on a choice field in `source` that is not a
// read: the field's address (&AccountState::active_model, however the record
// is qualified or aliased) is taken only as the argument a state handle's
// reading call is given; kept in a variable, a constant or a macro, or handed
// to a writing call, it is a way to write the choice and is refused.
std::vector<std::string> choice_writes(std::string_view source) {
    static const std::set<std::string> reads = {"has",    "get",  "raw",   "stored_kind", "text",
                                                "string", "flag", "texts", "shown_texts", "other_kind"};
    const std::vector<testing_support::Token> t = testing_support::code_tokens(source);
    const std::set<std::string> names = state_names(t);
    // The parameters of the function-like macro each line's tokens stand in
    // (a definition goes on past the backslashes that end its lines).
    std::map<int, std::set<std::string>> macro_parameters;
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if ((t[i].text != "#" && t[i].text != "%:") || t[i + 1].text != "define" || t[i + 3].text != "(") continue;
        std::set<std::string> parameters;
        size_t k = i + 4;
        for (; k < t.size() && t[k].text != ")"; ++k)
            if (t[k].text != ",") parameters.insert(t[k].text);
        int line = t[i].line;
        for (; k < t.size(); ++k) {
            if (t[k].line != line) {
                if (t[k - 1].text != "\\") break;
                line = t[k].line;
            }
            macro_parameters[line] = parameters;
        }
        macro_parameters[t[i].line] = parameters;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i].text != "&") continue;
        size_t k = i + 1;
        if (t[k].text == "::") ++k;
        // Past the qualification (pavo_state::AccountState::).
        while (k + 2 < t.size() && t[k + 1].text == "::" && !names.contains(t[k].text)) k += 2;
        if (k + 2 >= t.size() || !names.contains(t[k].text) || t[k + 1].text != "::") continue;
        const std::string& field = t[k + 2].text;
        // A field a macro names by its argument, or pastes together, may be any choice.
        const auto parameters = macro_parameters.find(t[k + 2].line);
        if ((parameters != macro_parameters.end() && parameters->second.contains(field)) ||
            (k + 3 < t.size() && (t[k + 3].text == "#" || t[k + 3].text == "##"))) {
            out.push_back(std::to_string(t[i].line) + ": a field a macro is given");
            continue;
        }
        if (!choice_fields().contains(field)) continue;
        const bool read =
            i >= 2 && t[i - 1].text == "(" && reads.contains(t[i - 2].text) && k + 3 < t.size() && t[k + 3].text == ")";
        if (!read) out.push_back(std::to_string(t[i].line) + ": " + field);
    }
    return out;
}

} // namespace

TEST(ChoiceWriters, OnlyTheChoicesWriteTheUsersChoices) {
    int files = 0;
    std::set<std::string> written;
    const fs::path real = fs::weakly_canonical(desktop_dir());
    for (const fs::path& path : testing_support::program_files_under(desktop_dir(), {"tests"})) {
        const fs::path file = path.lexically_relative(real);
        ++files;
        const std::string name = file.generic_string();
        if (name == kFieldTable) continue;
        for (const std::string& write : choice_writes(testing_support::program_text(desktop_dir() / file))) {
            if (name == kWriter) {
                written.insert(write.substr(write.find(": ") + 2));
                continue;
            }
            ADD_FAILURE() << name << ":" << write << " writes the user's choice; go through pavo_state/choices.h";
        }
    }
    EXPECT_GT(files, 100) << "the sources were not found";
    EXPECT_EQ(written, choice_fields()) << kWriter << " should write every choice";
}

TEST(ChoiceWriters, TheRuleFindsEveryWriteOfAChoice) {
    const struct {
        const char* code;
        std::vector<std::string> found;
    } cases[] = {
        {"state.set(&AccountState::active_agent, agent);", {"1: active_agent"}},
        {"StateRef(app.app_state()).set(&pavo_state::AccountState::active_model, m);", {"1: active_model"}},
        {"state.set( & ::pavo_state::AccountState::thinking_depth,\n level);", {"1: thinking_depth"}},
        {"state.set_or_erase(&AccountState::requested_reasoning_level, level);", {"1: requested_reasoning_level"}},
        {"state.erase(&AccountState::active_agent);", {"1: active_agent"}},
        {"state.copy_from(&AccountState::thinking_depth, &AccountState::requested_reasoning_level);",
         {"1: thinking_depth", "1: requested_reasoning_level"}},
        {"auto field = &AccountState::active_model;\nstate.set(field, m);", {"1: active_model"}},
        {"constexpr auto kAgentField = &pavo_state::AccountState::active_agent;", {"1: active_agent"}},
        {"using S = pavo_state::AccountState;\nstate.set(&S::active_agent, a);", {"2: active_agent"}},
        {"typedef pavo_state::AccountState Account;\nstate.erase(&Account::thinking_depth);", {"2: thinking_depth"}},
        {"#define CHOICE &AccountState::active_model\n", {"1: active_model"}},
        {"#define PROBE_FIELD(f) &AccountState::f\nstate.set(PROBE_FIELD(active_model), m);",
         {"1: a field a macro is given"}},
        {"#define PROBE_SET(s, f, v) \\\n    (s).set(&pavo_state::AccountState::f, v)\n",
         {"2: a field a macro is given"}},
        {"#define PROBE_ACTIVE(x) &AccountState::active_##x\n", {"1: a field a macro is given"}},
        {"#define PROBE_READ(s) (s).text(&AccountState::access_mode)\n", {}},
        {"const auto f = x ? &AccountState::thinking_depth : &AccountState::requested_reasoning_level;",
         {"1: thinking_depth", "1: requested_reasoning_level"}},
        {"agent = state.text(&AccountState::active_agent);", {}},
        {"if (state.has(&pavo_state::AccountState::active_model)) return;", {}},
        {"model = state.get(&AccountState::active_model).value_or(\"\");", {}},
        {"state.set(&AccountState::access_mode, mode);", {}},
        {"message.set(&Message::requested_reasoning_level, level);", {}},
        {"// state.set(&AccountState::active_model, x);", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(choice_writes(c.code), c.found) << c.code;
}
