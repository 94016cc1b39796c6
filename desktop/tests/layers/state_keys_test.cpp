// The window's code reaches the application state through the records'
// fields (pavo_state/refs.h), never by a key written by hand: a key of the
// state document (the key table, pavo_state/schema.h) spelled as a string
// literal in the window's folders fails the test.
//
// Some of the state's keys are words other documents of the window use too:
// the toolkit's options ("text", "width", "command"), the skill catalog and
// the web page's records ("id", "name", "content"), the agents' JSON. Such a
// word fails the test only on a line that reaches the state's tree (its
// accessors), where it can only be a state key. The few sites whose literal
// is another document's member that happens to be a state key are reviewed
// below, each with its reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "desktop_sources.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

// The folders whose code goes through the records only.
const std::vector<std::string> kCovered = {"pavo_app", "pavo_ui"};

// The state's keys that other documents of the window share.
const std::set<std::string> kSharedWords = {
    "command", "content", "duration",  "end", "events", "height",    "id",    "kind",   "media",
    "message", "name",    "needs_ocr", "ok",  "path",   "reasoning", "role",  "status", "summary",
    "text",    "title",   "tokens",    "ts",  "type",   "url",       "width",
};

// file|key: a literal that is another document's member, with its reason.
const std::map<std::string, std::string> kReviewed = {
    {"pavo_ui/web_view/bridge.cpp|messages", "the web page's payload of message records"},
    {"pavo_app/agent_providers.cpp|agent_id", "an agent's status record for the agent picker"},
};

// The keys of the key table, read from its source.
std::set<std::string> state_keys() {
    std::ifstream in(desktop_dir() / "pavo_state" / "schema.h");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::set<std::string> keys;
    const std::regex field(R"re(field\("([A-Za-z_0-9]+)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    return keys;
}

// The line without its comment (a "//" inside a string literal stays).
std::string code_of(const std::string& line) {
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            return line.substr(0, i);
        }
    }
    return line;
}

// Whether the line reaches the state's tree through its accessors.
bool reaches_state_tree(const std::string& code) {
    static const std::regex accessor(R"re(\b(app_state|session|state)\(\))re");
    return std::regex_search(code, accessor);
}

struct Found {
    std::string where; // file:line
    std::string key;   // file|key
};

std::vector<Found> hand_written_keys(const fs::path& root, const std::vector<std::string>& folders,
                                     const std::set<std::string>& keys) {
    std::vector<Found> found;
    const std::regex literal(R"re((^|[^A-Za-z0-9_R])"([A-Za-z_0-9]+)")re");
    for (const std::string& folder : folders) {
        if (!fs::is_directory(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string rel = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string code = code_of(line);
                for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator();
                     ++it) {
                    const std::string key = (*it)[2];
                    if (!keys.contains(key)) continue;
                    if (kSharedWords.contains(key) && !reaches_state_tree(code)) continue;
                    found.push_back({rel + ":" + std::to_string(number), rel + "|" + key});
                }
            }
        }
    }
    return found;
}

} // namespace

TEST(StateKeys, TheWindowReachesTheStateThroughTheRecordsFieldsOnly) {
    const std::set<std::string> keys = state_keys();
    ASSERT_GT(keys.size(), 100u) << "the key table was not read";
    std::set<std::string> reviewed_seen;
    for (const Found& f : hand_written_keys(desktop_dir(), kCovered, keys)) {
        if (kReviewed.contains(f.key)) {
            reviewed_seen.insert(f.key);
            continue;
        }
        ADD_FAILURE() << f.where << ": the state key \"" << f.key.substr(f.key.find('|') + 1)
                      << "\" written by hand; use the record's field (pavo_state/refs.h)";
    }
    for (const auto& [key, reason] : kReviewed)
        EXPECT_TRUE(reviewed_seen.contains(key)) << key << " (" << reason << ") is no longer there: drop it";
}

TEST(StateKeys, AKeyOfTheStateIsFoundInCodeAndAnotherDocumentsWordOnlyOnTheStatesTree) {
    const fs::path root = fs::temp_directory_path() / ("pavo-state-keys-" + std::to_string(::getpid()));
    fs::create_directories(root / "pavo_app");
    std::ofstream(root / "pavo_app" / "probe.cpp") << "// \"selected_skills\" in a comment is no use\n"
                                                      "auto a = state.get(\"selected_skills\");\n"
                                                      "ctk::Options o{{\"text\", \"确定\"}};\n"
                                                      "auto b = app.app_state().get(\"id\");\n"
                                                      "auto c = R\"(x)\" \"workspace_path\";\n";
    const std::vector<Found> found =
        hand_written_keys(root, {"pavo_app"}, {"selected_skills", "text", "id", "workspace_path"});
    fs::remove_all(root);
    std::vector<std::string> where;
    for (const Found& f : found) where.push_back(f.where + " " + f.key);
    EXPECT_EQ(where, (std::vector<std::string>{"pavo_app/probe.cpp:2 pavo_app/probe.cpp|selected_skills",
                                               "pavo_app/probe.cpp:4 pavo_app/probe.cpp|id",
                                               "pavo_app/probe.cpp:5 pavo_app/probe.cpp|workspace_path"}));
}
