// The window's code and the agent runtime reach the application state through
// the records' fields (pavo_state/refs.h), never by a key written by hand: a
// key of the state document (the key table, pavo_state/schema.h) spelled as a
// string literal in the covered folders fails the test.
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
const std::vector<std::string> kCovered = {"pavo_app",
                                           "pavo_ui",
                                           "pavo_runtime/core",
                                           "pavo_runtime/codex",
                                           "pavo_runtime/opencode",
                                           "pavo_runtime/hermes",
                                           "pavo_runtime/bridge",
                                           "pavo_runtime/installs",
                                           "pavo_runtime/skills",
                                           "pavo_runtime/agent_tools"};

// The state's keys that other documents of the window share.
const std::set<std::string> kSharedWords = {
    "command",
    "content",
    "duration",
    "end",
    "events",
    "height",
    "id",
    "kind",
    "media",
    "message",
    "name",
    "needs_ocr",
    "ok",
    "path",
    "reasoning",
    "role",
    "status",
    "summary",
    "text",
    "title",
    "tokens",
    "ts",
    "type",
    "url",
    "width",
    // The agents' and tools' JSON: JSON-RPC's "method", a tool call's "tool"
    // and "output", a model request's "model" and "thinking", a run's "turn_id".
    "method",
    "tool",
    "output",
    "model",
    "thinking",
    "turn_id",
    // The headers of the files the installs and the skill store write.
    "schema_version",
    "source",
    "created_at",
    "timestamp",
    "reused",
};

// file|key: a literal that is another document's member, with its reason.
const std::map<std::string, std::string> kReviewed = {
    {"pavo_ui/web_view/bridge.cpp|messages", "the web page's payload of message records"},
    {"pavo_app/agent_providers.cpp|agent_id", "an agent's status record for the agent picker"},
    {"pavo_runtime/core/agent_provider.cpp|agent_id", "an agent's runtime-info record"},
    {"pavo_runtime/codex/codex_agent.cpp|agent_id", "an agent's runtime-info record"},
    {"pavo_runtime/core/agent_runtime_manager.cpp|active_agent", "the runtime-info record of the manager"},
    {"pavo_runtime/core/agent_runtime_manager.cpp|active_mode", "the runtime-info record of the manager"},
    {"pavo_runtime/core/media_demo.cpp|artifacts", "a folder of the demo's files"},
    {"pavo_runtime/core/reasoning_policy.cpp|requested_reasoning_level", "the reasoning diagnostic's member"},
    {"pavo_runtime/core/reasoning_policy.cpp|effective_reasoning_level", "the reasoning diagnostic's member"},
    {"pavo_runtime/core/reasoning_policy.cpp|model_id", "the reasoning diagnostic's member"},
    {"pavo_runtime/codex/codex_agent_runner.cpp|requested_reasoning_level", "the reasoning diagnostic's member"},
    {"pavo_runtime/core/office_task_router.cpp|conversation_id", "the artifact registry's metadata of the file"},
    {"pavo_runtime/core/office_task_router.cpp|task_id", "the artifact registry's metadata of the file"},
    {"pavo_runtime/core/turn_worker.cpp|task_id", "the media tool's submission record"},
    {"pavo_runtime/codex/codex_session_logs.cpp|sessions", "Codex's own sessions folder"},
    {"pavo_runtime/opencode/opencode_adapter.cpp|sessions", "OpenCode's own sessions folder"},
    {"pavo_runtime/codex/codex_exec_output.cpp|tokens_used", "a token count's name in Codex's JSON output"},
    {"pavo_runtime/codex/codex_exec_output.cpp|messages", "the item list of Codex's JSON output"},
    {"pavo_runtime/codex/codex_exec_output.cpp|execution_log", "the one-shot Codex run's parsed result"},
    {"pavo_runtime/codex/codex_exec_output.cpp|raw_output", "the one-shot Codex run's parsed result"},
    {"pavo_runtime/codex/codex_agent_rollout.cpp|image_url", "an image item of a Codex session log"},
    {"pavo_runtime/opencode/opencode_events.cpp|message_id", "a member of OpenCode's event payload"},
    {"pavo_runtime/hermes/hermes_turn.cpp|run_id", "the Hermes Runs API's run id"},
    {"pavo_runtime/installs/agents/opencode_install.cpp|agent_id", "the agent's install manifest"},
    {"pavo_runtime/installs/agents/hermes_pipeline.cpp|agent_id", "the agent's install manifest"},
    {"pavo_runtime/installs/agents/hermes_pipeline_runtimes.cpp|metadata", "a downloaded runtime's release record"},
    {"pavo_runtime/installs/agents/node_runtime.cpp|files", "Node.js's release index entry"},
    {"pavo_runtime/skills/store_catalog.cpp|files", "a skill category id"},
    {"pavo_runtime/skills/store_catalog.cpp|local_path", "the skill store's item record"},
    {"pavo_runtime/skills/indexer.cpp|source_path", "a skill catalog item's member"},
    {"pavo_runtime/skills/catalog_installer.cpp|source_path", "a skill catalog item's member"},
    {"pavo_runtime/skills/skill_document.cpp|source_path", "a skill catalog item's member"},
    {"pavo_runtime/skills/skill_document.cpp|metadata", "a search keyword of the skill index"},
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
