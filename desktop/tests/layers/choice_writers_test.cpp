// The user's choices in the account's state each have one writer: the chosen
// model, the chosen agent and the reasoning level (stored under two keys that
// hold one fact) are written only by pavo_state/choices.cpp, which settles
// what a file stored and keeps the two keys equal. Every other file reads
// them; a write through a state handle (set, set_or_erase, erase, copy_from
// into the field) anywhere else fails, however the field is qualified.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr std::string_view kWriter = "pavo_state/choices.cpp";

const std::set<std::string>& choice_fields() {
    static const std::set<std::string> fields = {"active_model", "active_agent", "requested_reasoning_level",
                                                 "thinking_depth"};
    return fields;
}

// "line: field" for each write of a choice field in `source`: a state
// handle's writing call whose first argument is the field's address.
std::vector<std::string> choice_writes(std::string_view source) {
    static const std::set<std::string> writes = {"set", "set_or_erase", "erase", "copy_from"};
    const std::vector<testing_support::Token> t = testing_support::code_tokens(source);
    std::vector<std::string> out;
    for (size_t i = 0; i + 4 < t.size(); ++i) {
        if (!writes.contains(t[i].text) || t[i + 1].text != "(" || t[i + 2].text != "&") continue;
        size_t k = i + 3;
        if (t[k].text == "::") ++k;
        // Past the qualification (pavo_state::AccountState::).
        while (k + 2 < t.size() && t[k + 1].text == "::" && t[k].text != "AccountState") k += 2;
        if (k + 2 >= t.size() || t[k].text != "AccountState" || t[k + 1].text != "::") continue;
        if (choice_fields().contains(t[k + 2].text)) out.push_back(std::to_string(t[i].line) + ": " + t[k + 2].text);
    }
    return out;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(ChoiceWriters, OnlyTheChoicesWriteTheUsersChoices) {
    int files = 0;
    std::set<std::string> written;
    for (const fs::path& file : testing_support::source_files_under(desktop_dir(), {"tests"})) {
        ++files;
        const std::string name = file.generic_string();
        for (const std::string& write : choice_writes(read(desktop_dir() / file))) {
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
         {"1: thinking_depth"}},
        {"agent = state.text(&AccountState::active_agent);", {}},
        {"state.set(&AccountState::access_mode, mode);", {}},
        {"message.set(&Message::requested_reasoning_level, level);", {}},
        {"// state.set(&AccountState::active_model, x);", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(choice_writes(c.code), c.found) << c.code;
}
