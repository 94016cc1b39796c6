// The window's code and the agent runtime reach the application state through
// the records' fields (pavo_state/refs.h), never by a key written by hand: a
// key of the state document (the key table, pavo_state/schema.h) spelled as a
// string literal in the covered folders fails the test.
//
// Some of the state's keys are words other documents of the window use too:
// the toolkit's options ("text", "width", "command"), the skill catalog and
// the web page's records ("id", "name", "content"), the agents' JSON. Such a
// word fails the test only on a line that reaches the state's tree (its
// accessors), where it can only be a state key. A literal joined to a path
// ("root / \"artifacts\"") names a file or a folder, not a key. The few sites
// whose literal is another document's member that happens to be a state key
// are reviewed below, each with its reason. A file whose module may not
// include the records (the build's module table: the document service, the
// artifact registry, the MCP server, the account client) holds no handle on
// the state, so its literals are its own documents'. The files of the other
// modules that handle only a document of their own (a media provider's HTTP
// payload, the media task store, the media context file's codec) are listed
// with that document: such a file must not reach the state's tree, or its
// literals are looked at again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/compiled_units.h"
#include "testing/macro_text.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;
using pavo_layers_test::Modules;

namespace {

// The folders whose code goes through the records only.
const std::vector<std::string> kCovered = {
    "pavo_app",
    "pavo_ui",
    "app",
    "billing_client",
    "ctk",
    "ctk_markdown",
    "dev_tools",
    "file_chooser",
    "officecli",
    "pavo_artifacts",
    "pavo_base",
    "pavo_data",
    "pavo_documents",
    "pavo_download",
    "pavo_jobs",
    "pavo_mcp",
    "pavo_model_catalog",
    "pavo_pricing_catalog",
    "pavo_process",
    "pavo_runtime/agent_tools",
    "pavo_runtime/bridge",
    "pavo_runtime/codex",
    "pavo_runtime/codex_route",
    "pavo_runtime/core",
    "pavo_runtime/hermes",
    "pavo_runtime/installs",
    "pavo_runtime/local_server",
    "pavo_runtime/media",
    "pavo_runtime/opencode",
    "pavo_runtime/skills",
    "pavo_security",
    "pavo_update",
    "pavo_version",
    "pdf_worker",
    "platform",
    "platform_window",
    "tk",
    "updater",
    "webview_helper",
};

// The state's keys that other documents of the window share.
const std::set<std::string> kSharedWords = {
    "command",   "content",   "duration", "end",    "events",   "height", "id",        "kind",  "media",  "message",
    "name",      "needs_ocr", "ok",       "path",   "provider", "reason", "reasoning", "role",  "status", "summary",
    "supported", "text",      "title",    "tokens", "ts",       "type",   "url",       "width",
};

// file|key: a literal that is another document's member, with its reason.
const std::map<std::string, std::string> kReviewed = {
    {"pavo_ui/web_view/bridge.cpp|messages", "the web page's payload of message records"},
    {"pavo_runtime/codex/codex_agent_runner.cpp|method", "a JSON-RPC method of the Codex app-server"},
    {"pavo_runtime/codex/app_server/codex_app_server.cpp|method", "a JSON-RPC method of the Codex app-server"},
    {"pavo_runtime/codex/app_server/codex_app_server.cpp|model", "the app-server's thread request"},
    {"pavo_runtime/codex/app_server/codex_app_server.cpp|output", "an app-server item's output"},
    {"pavo_runtime/codex/exec/codex_exec_legacy.cpp|turn_id", "a turn id of Codex's session log"},
    {"pavo_runtime/codex_route/codex_route.cpp|model", "the Codex route's configuration"},
    {"pavo_runtime/codex/exec/codex_session_logs.cpp|thinking", "an event type of Codex's session log"},
    {"pavo_runtime/codex/exec/codex_session_logs.cpp|turn_id", "a turn id of Codex's session log"},
    {"pavo_runtime/codex/exec/codex_session_logs.cpp|session_id", "a session id of Codex's session log"},
    {"pavo_runtime/core/codex_event_stream.cpp|output", "a Codex item's output"},
    {"pavo_runtime/core/office_task_router.cpp|source", "the artifact registry's metadata of the file"},
    {"pavo_runtime/core/turn_worker.cpp|tool", "a tool event's payload"},
    {"pavo_app/composer/approval_banner.cpp|tool", "an OpenCode permission request's tool, naming its call"},
    {"pavo_runtime/core/office_task_router.cpp|conversation_id", "the artifact registry's metadata of the file"},
    {"pavo_runtime/core/office_task_router.cpp|task_id", "the artifact registry's metadata of the file"},
    {"pavo_runtime/core/turn_worker.cpp|task_id", "the media tool's submission record"},
    {"pavo_runtime/codex/codex_agent_rollout.cpp|image_url", "an image item of a Codex session log"},
    {"pavo_runtime/skills/store_catalog.cpp|files", "a skill category id"},
    {"pavo_app/skills_page/fallback/base_page.cpp|files", "a section id of the window's own skills page"},
    {"pavo_app/skills_page/fallback/base_page.cpp|model", "a section id of the window's own skills page"},
    {"pavo_runtime/skills/store_catalog.cpp|local_path", "the skill store's item record"},
};

// Whether the module of `file` (its folder in the build's table: what it
// declares, followed through what those modules' headers show) may include
// the records and their handles. One that may not holds no record or handle,
// so it reaches no state: every literal of it is a document's of its own. A
// file of no module in the table counts as one that may.
bool sees_the_records(const std::string& file, const std::map<std::string, Modules>& declares,
                      const std::map<std::string, Modules>& exposes) {
    std::string module;
    for (const auto& [folder, reads] : declares)
        if (file.starts_with(folder + "/") && folder.size() > module.size()) module = folder;
    if (module.empty()) return true;
    return module == "pavo_state" || pavo_layers_test::reached(declares.at(module), exposes).contains("pavo_state");
}

// file: the one document other than the state that the whole file reads or
// writes; its literals are that document's members.
const std::map<std::string, std::string> kOwnDocuments = {
    {"pavo_runtime/agent_tools/flat_mcp_tools.cpp", "the flat MCP tools' JSON-RPC messages"},
    {"pavo_runtime/bridge/brindle_db.cpp", "the brindle bridge's provider rows"},
    {"pavo_runtime/bridge/current_provider.cpp", "the brindle bridge's provider rows and their diagnostics"},
    {"pavo_runtime/bridge/provider_sync.cpp", "the brindle bridge's provider and credential records"},
    {"pavo_runtime/bridge/provider_toml.cpp", "the Codex configuration text of the bridge's provider rows"},
    {"pavo_runtime/media/mcp/turn_login.cpp", "the owner-only file that hands a turn's login to the media server"},
    {"pavo_runtime/codex/exec/codex_exec_output.cpp", "the one-shot Codex run's JSON output and its parsed result"},
    {"pavo_runtime/codex_route/model_health.cpp", "the gateway's model probe requests and answers"},
    {"pavo_runtime/hermes/hermes_config.cpp", "Hermes's config.yaml and .env"},
    {"pavo_runtime/hermes/hermes_events.cpp", "the Hermes run's event stream"},
    {"pavo_runtime/hermes/hermes_turn.cpp", "the Hermes Runs API and the payloads of the turn's agent events"},
    {"pavo_runtime/installs/agents/hermes/hermes_api_deps.cpp", "the API dependencies stage's diagnostic"},
    {"pavo_runtime/installs/agents/hermes/hermes_gateway.cpp", "the Hermes download gateway's requests and answers"},
    {"pavo_runtime/installs/agents/hermes/hermes_gateway_task.cpp", "the download gateway task's messages"},
    {"pavo_runtime/installs/agents/hermes/hermes_installer.cpp", "the Hermes installer's download records"},
    {"pavo_runtime/installs/agents/hermes/hermes_pipeline.cpp", "the Hermes install manifest and diagnostics"},
    {"pavo_runtime/installs/agents/hermes/hermes_pipeline_runtimes.cpp", "the install runtimes' release records"},
    {"pavo_runtime/installs/agents/hermes/hermes_stage_runner.cpp", "a Hermes install stage's diagnostics"},
    {"pavo_runtime/installs/agents/hermes/hermes_uv.cpp", "uv's release and probe records"},
    {"pavo_runtime/installs/agents/node_runtime.cpp", "Node.js's release index and probe records"},
    {"pavo_runtime/installs/agents/opencode_install.cpp", "the OpenCode install manifest"},
    {"pavo_runtime/installs/tools/blender_runtime.cpp", "the Blender tools' install record"},
    {"pavo_runtime/installs/tools/browser_install.cpp", "the agent browser's install record"},
    {"pavo_runtime/installs/tools/ffmpeg_install.cpp", "the FFmpeg install record"},
    {"pavo_runtime/opencode/opencode_config.cpp", "OpenCode's opencode.json"},
    {"pavo_runtime/opencode/opencode_events.cpp", "OpenCode's event stream"},
    {"pavo_runtime/opencode/opencode_session.cpp",
     "the OpenCode server's session API and the payloads of the turn's agent events"},
    {"pavo_runtime/skills/catalog.cpp", "the skill catalog's state file"},
    {"pavo_runtime/skills/catalog_installer.cpp", "a catalog skill's provenance record"},
    {"pavo_runtime/skills/indexer.cpp", "the catalog files the indexer writes"},
    {"pavo_runtime/skills/search.cpp", "the skill search index"},
    {"pavo_runtime/skills/skill_document.cpp", "a skill document read into a catalog item"},
    {"pavo_runtime/skills/store_install.cpp", "an installed skill's metadata file"},
    {"pavo_runtime/media/agnes_video.cpp", "the Agnes video service's requests and answers"},
    {"pavo_runtime/media/audio_metadata.cpp", "an audio file's metadata record"},
    {"pavo_runtime/media/channel_inspection.cpp", "the media gateway's model list"},
    {"pavo_runtime/media/image_generation.cpp", "the media gateway's image requests and answers"},
    {"pavo_runtime/media/media_gateway.cpp", "the media gateway's requests and answers"},
    {"pavo_runtime/media/media_registry.cpp", "the media gateway's model list"},
    {"pavo_runtime/media/media_marker.cpp", "the media result marker in an agent's answer"},
    {"pavo_runtime/media/music_fun/fun_music_config.cpp", "the Fun-Music settings record"},
    {"pavo_runtime/media/music_fun/fun_music_provider.cpp", "the Fun-Music service's requests and answers"},
    {"pavo_runtime/media/runtime_resolver.cpp", "the FFmpeg resolver's status record"},
    {"pavo_runtime/media/tencent_mps.cpp", "the Tencent MPS music task's requests and answers"},
    {"pavo_runtime/media/tencent_mps_gateway.cpp", "the Tencent MPS gateway's requests and answers"},
    {"pavo_runtime/media/video_body.cpp", "a video task's request body"},
    {"pavo_runtime/media/video_generation.cpp", "the media gateway's video requests and answers"},
    {"pavo_runtime/media/video_payload.cpp", "the media gateway's video task bodies"},
    {"pavo_runtime/media/video_task.cpp", "the media gateway's video task answers"},
    {"pavo_runtime/media/mcp/integration.cpp", "the media task store's tasks and assets"},
    {"pavo_runtime/media/mcp/server.cpp", "the media tools' results"},
    {"pavo_runtime/media/mcp/service_generate.cpp", "the media tools' arguments and the task's request"},
    {"pavo_runtime/media/mcp/service_listing.cpp", "the media tools' results"},
    {"pavo_runtime/media/mcp/service_status.cpp", "the media task store's tasks"},
    {"pavo_runtime/media/mcp/service_submit.cpp", "the task's request and record"},
    {"pavo_runtime/media/mcp/task_store.cpp", "the media task store's SQLite rows"},
    {"pavo_runtime/media/mcp/task_store_assets.cpp", "the media task store's SQLite rows"},
    {"pavo_runtime/media/mcp/tools.cpp", "the media tools' schemas"},
    {"pavo_runtime/core/media_turn_context.cpp",
     "the media context file: its media choice, capability entries and media references (its codec)"},
    {"pavo_runtime/media/mcp/turn_hooks.cpp", "the media tools' arguments and the task store's tasks"},
    {"pavo_runtime/media/mcp/worker_liveness.cpp", "the media task store's tasks"},
    {"pavo_runtime/media/mcp/worker_runs.cpp", "the task's request and the media task store's rows"},
};

// The keys of the key table, read from its source.
std::set<std::string> state_keys() {
    std::ifstream in(desktop_dir() / "pavo_state" / "schema.h");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::set<std::string> keys;
    // A field's own key and the other keys it is stored under, live state's included.
    const std::regex field(R"re(\b(?:field|also|older|live|live_flag)\("([A-Za-z_0-9]+)")re");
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

// Whether the literal that opens at `quote` is joined to a path ("dir / \"x\"").
bool joins_a_path(const std::string& code, std::size_t quote) {
    std::size_t i = quote;
    while (i > 0 && code[i - 1] == ' ') --i;
    return i > 0 && code[i - 1] == '/';
}

// The text with literals the compiler joins ("active_" "model", over lines
// too) written as the one literal they make, on the first one's line; the
// line breaks between them stay, after it, so every line keeps its number.
std::string joined_literals(std::string text) {
    static const std::regex pair(R"re("([A-Za-z_0-9]*)"(\s*)"([A-Za-z_0-9]*)")re");
    for (std::string before; before != text;) {
        before = text;
        text = std::regex_replace(before, pair, "\"$1$3\"$2");
    }
    return text;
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
        for (const fs::path& path : testing_support::program_files_under(root / folder)) {
            const std::string rel = fs::relative(path, root).generic_string();
            std::istringstream lines(joined_literals(testing_support::program_text(path)));
            std::string line;
            for (int number = 1; std::getline(lines, line); ++number) {
                const std::string code = code_of(line);
                for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator();
                     ++it) {
                    const std::string key = (*it)[2];
                    if (!keys.contains(key)) continue;
                    if (joins_a_path(code, static_cast<std::size_t>(it->position(2)) - 1)) continue;
                    if (kSharedWords.contains(key) && !reaches_state_tree(code)) continue;
                    found.push_back({rel + ":" + std::to_string(number), rel + "|" + key});
                }
            }
        }
    }
    return found;
}

// The numbers of the lines of `file` that reach the state's tree.
std::vector<std::string> lines_reaching_the_state(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        if (reaches_state_tree(code_of(line))) lines.push_back(std::to_string(number));
    return lines;
}

} // namespace

TEST(StateKeys, TheWindowReachesTheStateThroughTheRecordsFieldsOnly) {
    const std::set<std::string> keys = state_keys();
    ASSERT_GT(keys.size(), 100u) << "the key table was not read";
    const std::map<std::string, Modules> declares = pavo_layers_test::declared_modules();
    const std::map<std::string, Modules> exposes = pavo_layers_test::module_table("exposes");
    ASSERT_FALSE(declares.empty()) << "the build's module table was not read";
    std::set<std::string> reviewed_seen;
    std::set<std::string> own_seen;
    for (const Found& f : hand_written_keys(desktop_dir(), kCovered, keys)) {
        const std::string file = f.key.substr(0, f.key.find('|'));
        if (!sees_the_records(file, declares, exposes)) continue;
        if (kOwnDocuments.contains(file)) {
            own_seen.insert(file);
            continue;
        }
        if (kReviewed.contains(f.key)) {
            reviewed_seen.insert(f.key);
            continue;
        }
        ADD_FAILURE() << f.where << ": the state key \"" << f.key.substr(f.key.find('|') + 1)
                      << "\" written by hand; use the record's field (pavo_state/refs.h)";
    }
    for (const auto& [key, reason] : kReviewed)
        EXPECT_TRUE(reviewed_seen.contains(key)) << key << " (" << reason << ") is no longer there: drop it";
    for (const auto& [file, document] : kOwnDocuments) {
        EXPECT_TRUE(own_seen.contains(file)) << file << " (" << document << ") spells no state key: drop it";
        for (const std::string& where : lines_reaching_the_state(desktop_dir() / file))
            ADD_FAILURE() << file << ":" << where << " reaches the state's tree, so " << file << " handles more than "
                          << document << ": review its keys one by one";
    }
}

// The places where a handle on the state would be kept on a tree: the
// tree-backed handle's names, and a handle made from a tree that does not
// read it into records of its own through the codec (`from_tree`).
std::vector<std::string> tree_handles(const fs::path& root, const std::vector<std::string>& folders) {
    static const std::regex names(R"re(\bTreeRef\b|tree_ref\.h|refs_detail::Shared\b)re");
    static const std::regex from_a_tree(
        R"re(\b(Ref|RefList|RefMap)\((const )?pavo_base::(Dict|List|Value)(&&?| &&?))re");
    std::vector<std::string> found;
    for (const std::string& folder : folders) {
        if (!fs::is_directory(root / folder)) continue;
        for (const fs::path& path : testing_support::program_files_under(root / folder)) {
            const std::string rel = fs::relative(path, root).generic_string();
            std::istringstream in(testing_support::program_text(path));
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(code_of(line));
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (std::regex_search(lines[i], names)) found.push_back(rel + ":" + std::to_string(i + 1));
                if (!std::regex_search(lines[i], from_a_tree)) continue;
                // The constructor, to the end of its body: it reads the tree through the codec.
                std::string body;
                for (std::size_t j = i; j < lines.size(); ++j) {
                    body += lines[j] + "\n";
                    if (lines[j].ends_with("}") &&
                        std::count(body.begin(), body.end(), '{') == std::count(body.begin(), body.end(), '}'))
                        break;
                }
                if (body.find("from_tree") == std::string::npos) found.push_back(rel + ":" + std::to_string(i + 1));
            }
        }
    }
    return found;
}

// The state is records: no handle on it is kept on a tree of it. A handle
// made from a tree reads it into records of its own through the codec, and
// nothing names the tree-backed handle the agents' session records once had.
TEST(StateKeys, NoHandleOfTheStateIsKeptOnATree) {
    ASSERT_TRUE(fs::exists(desktop_dir() / "pavo_state" / "refs.h")) << "the desktop's sources were not found";
    std::vector<std::string> folders = kCovered;
    folders.push_back("pavo_state");
    for (const std::string& where : tree_handles(desktop_dir(), folders))
        ADD_FAILURE() << where
                      << " keeps a handle on a tree of the state; the state is records: use their handles "
                         "(pavo_state/refs.h), and read a tree through the codec";
    EXPECT_FALSE(fs::exists(desktop_dir() / "pavo_state" / "tree_ref.h"));

    // The scan finds both forms, and passes a constructor that reads through the codec.
    const fs::path root = fs::temp_directory_path() / ("pavo-tree-handles-" + std::to_string(::getpid()));
    fs::create_directories(root / "pavo_state");
    std::ofstream(root / "pavo_state" / "probe.h")
        << "// TreeRef in a comment is no use\n"
           "explicit Ref(const pavo_base::Dict& d) : rec_(read(d)) {}\n"
           "explicit RefMap(const pavo_base::Dict& m) : k_(from_tree(m)) {}\n"
           "explicit RefList(const pavo_base::List& list) {\n"
           "    for (auto& v : list) rows_.push_back(from_tree(v));\n"
           "}\n"
           "using AgentSessionRef = TreeRef<AgentSession>;\n";
    const std::vector<std::string> probed = tree_handles(root, {"pavo_state"});
    fs::remove_all(root);
    EXPECT_EQ(probed, (std::vector<std::string>{"pavo_state/probe.h:2", "pavo_state/probe.h:7"}));
}

TEST(StateKeys, AKeyOfTheStateIsFoundInCodeAndAnotherDocumentsWordOnlyOnTheStatesTree) {
    const fs::path root = fs::temp_directory_path() / ("pavo-state-keys-" + std::to_string(::getpid()));
    fs::create_directories(root / "pavo_app");
    std::ofstream(root / "pavo_app" / "probe.cpp") << "// \"selected_skills\" in a comment is no use\n"
                                                      "auto a = state.get(\"selected_skills\");\n"
                                                      "ctk::Options o{{\"text\", \"确定\"}};\n"
                                                      "auto b = app.app_state().get(\"id\");\n"
                                                      "auto c = R\"(x)\" \"workspace_path\";\n"
                                                      "auto d = root / \"workspace_path\" / \"x\";\n"
                                                      "auto e = a / b + \"workspace_path\";\n"
                                                      "auto f = state.tree().contains(\"selected_\" \"skills\");\n"
                                                      "auto g = state.get(\"selected\"\n"
                                                      "                   \"_skills\");\n"
                                                      "auto h = state.get(\"selected\" \"_\" \"skills\");\n"
                                                      "auto i = state.get(\"selected\" \"_skill\");\n"
                                                      "#include \"keys.h\"\n"
                                                      "auto j = state.get(PROBE_KEY);\n"
                                                      "auto k = state.get(PROBE_NAME(selected_skills));\n"
                                                      "auto l = state.get(PROBE_OTHER);\n";
    // A key a macro of another header holds is read where it is used.
    std::ofstream(root / "pavo_app" / "keys.h") << "#define PROBE_KEY \"selected_\" \"skills\"\n"
                                                   "#define PROBE_NAME(x) #x\n"
                                                   "#define PROBE_OTHER \"selected_skill\"\n";
    const std::vector<Found> found =
        hand_written_keys(root, {"pavo_app"}, {"selected_skills", "text", "id", "workspace_path"});
    fs::remove_all(root);
    std::vector<std::string> where;
    for (const Found& f : found) where.push_back(f.where + " " + f.key);
    EXPECT_EQ(where, (std::vector<std::string>{"pavo_app/keys.h:1 pavo_app/keys.h|selected_skills",
                                               "pavo_app/probe.cpp:2 pavo_app/probe.cpp|selected_skills",
                                               "pavo_app/probe.cpp:4 pavo_app/probe.cpp|id",
                                               "pavo_app/probe.cpp:5 pavo_app/probe.cpp|workspace_path",
                                               "pavo_app/probe.cpp:7 pavo_app/probe.cpp|workspace_path",
                                               "pavo_app/probe.cpp:8 pavo_app/probe.cpp|selected_skills",
                                               "pavo_app/probe.cpp:9 pavo_app/probe.cpp|selected_skills",
                                               "pavo_app/probe.cpp:11 pavo_app/probe.cpp|selected_skills",
                                               "pavo_app/probe.cpp:14 pavo_app/probe.cpp|selected_skills",
                                               "pavo_app/probe.cpp:15 pavo_app/probe.cpp|selected_skills"}));
    // A file that reaches the state's tree cannot be a document of its own.
    const fs::path own = fs::temp_directory_path() / ("pavo-own-document-" + std::to_string(::getpid()) + ".cpp");
    std::ofstream(own) << "Dict row{{\"task_id\", id}};\n"
                          "// app_state() in a comment\n"
                          "auto s = app.session().get(\"x\");\n";
    const std::vector<std::string> reaching = lines_reaching_the_state(own);
    fs::remove(own);
    EXPECT_EQ(reaching, (std::vector<std::string>{"3"}));

    // Only a module that may include the records can reach the state.
    const std::map<std::string, Modules> declares = {
        {"pavo_mcp", {"pavo_base"}},
        {"pavo_documents", {"pavo_data"}},
        {"pavo_data", {}},
        {"pavo_runtime/core", {"pavo_base"}},
        {"pavo_runtime/media", {"pavo_runtime/core"}},
    };
    const std::map<std::string, Modules> exposes = {{"pavo_runtime/core", {"pavo_state"}}};
    std::vector<std::string> seeing;
    for (const char* file : {"pavo_mcp/registry.cpp", "pavo_documents/models.cpp", "pavo_runtime/core/turn.cpp",
                             "pavo_runtime/media/mcp/context.cpp", "pavo_state/codec.cpp", "pavo_app/app.cpp"})
        if (sees_the_records(file, declares, exposes)) seeing.emplace_back(file);
    EXPECT_EQ(seeing, (std::vector<std::string>{"pavo_runtime/media/mcp/context.cpp", "pavo_state/codec.cpp",
                                                "pavo_app/app.cpp"}));
}
