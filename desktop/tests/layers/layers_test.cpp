// The desktop program reads as layers without back-edges:
//
//   app (process entry) → pavo_app (window and its components)
//     → pavo_runtime (conversations, agents) → services (billing_client,
//     pavo_artifacts) → foundation (pavo_data, pavo_security, catalogs)
//     → base and platform (pavo_base, pavo_version, platform)
//
// with the toolkit (tk, ctk, platform_window) beside the runtime, read only by
// the window. Every #include "<module>/..." in a module's sources must name the
// module itself or one it may read; a module missing from the table fails the
// test, so a new module states its place here.
//
// Inside pavo_runtime the sub-folders read the same way: core at the bottom,
// the agents (codex, opencode, hermes), tools and bridge above it, reading core and
// only the siblings their work needs (see desktop/pavo_runtime/README.md).
//
// The two programs share no code: no target built from desktop/ compiles a
// file of console/ or reads its headers (the build's compile_commands.json).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using Modules = std::set<std::string>;

const std::map<std::string, Modules>& may_read() {
    static const std::map<std::string, Modules> table = [] {
        std::map<std::string, Modules> t;
        t["pavo_base"] = {};
        t["pavo_version"] = {};
        t["platform"] = {};
        t["tk"] = {};
        t["ctk"] = {"tk"};
        t["ctk_markdown"] = {"tk", "ctk", "pavo_base"};
        t["pavo_ui"] = {"tk", "ctk", "ctk_markdown", "pavo_base", "platform", "platform_window"};
        t["platform_window"] = {"tk"};
        t["pavo_data"] = {"pavo_base", "platform"};
        t["pavo_security"] = {"pavo_base", "pavo_data", "platform"};
        t["pavo_model_catalog"] = {"pavo_base"};
        t["pavo_pricing_catalog"] = {"pavo_base"};
        // The one archive extractor (and download step) of the installs, the
        // tool installers, the update system and the updater.
        t["pavo_download"] = {"pavo_base"};
        const Modules foundation = {"pavo_base",           "pavo_version",  "platform",
                                    "pavo_data",           "pavo_security", "pavo_model_catalog",
                                    "pavo_pricing_catalog"};
        t["billing_client"] = foundation;
        t["pavo_artifacts"] = foundation;
        Modules update = foundation;
        update.insert("pavo_download");
        // Release manifests, verified downloads and the update hand-over.
        t["pavo_update"] = update;
        Modules documents = foundation;
        documents.insert("pavo_artifacts");
        t["pavo_documents"] = documents;
        // The update system: manifest, download, staging, guard.
        t["pavo_update"] = update;
        // The updater program: the update system's records and its progress window.
        t["updater"] = {"pavo_base", "pavo_data", "pavo_update", "pavo_download", "tk"};
        Modules runtime = foundation;
        runtime.insert({"billing_client", "pavo_artifacts", "pavo_documents", "pavo_update", "pavo_download"});
        t["pavo_runtime"] = runtime;
        Modules window = runtime;
        window.insert({"pavo_runtime", "tk", "ctk", "platform_window", "ctk_markdown", "pavo_ui"});
        t["pavo_app"] = window;
        window.insert("pavo_app");
        t["app"] = window;
        t["tools"] = {"tk", "ctk"};
        // The document tools: programs of their own that the document service
        // starts; they hold what they decompress to the service's document limits.
        t["officecli"] = {"pavo_base", "pavo_documents"};
        t["pdf_worker"] = {"pavo_base", "pavo_documents"};
        // The installer the window hands a staged update to, with its own progress window.
        t["updater"] = {"pavo_base", "pavo_version", "pavo_data", "pavo_update", "pavo_download", "tk"};
        // The web conversation view's browser surface: a program on GTK and
        // WebKitGTK alone, spoken to only through its standard input and output.
        t["webview_helper"] = {};
        // The desktop's file chooser: a program on GTK alone, spoken to
        // through its arguments and standard output.
        t["file_chooser"] = {};
        return t;
    }();
    return table;
}

fs::path desktop_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "desktop";
}

// What each sub-folder of pavo_runtime may read besides itself.
const std::map<std::string, Modules>& runtime_parts_may_read() {
    static const std::map<std::string, Modules> table = {
        {"core", {}},
        // The Codex route starts the console program as its bridge with the
        // managed credentials, and hands the peer the media and flat MCP tools.
        {"codex", {"core", "tools", "bridge"}},
        // OpenCode's configuration carries the media MCP server; its installed
        // manifest is the installer's.
        {"opencode", {"core", "tools", "installs"}},
        // Hermes carries the media and OfficeCLI servers in config.yaml; its
        // installed manifest is the installer's.
        {"hermes", {"core", "tools", "installs"}},
        {"tools", {"core"}},
        // The optional-agent installs: layout, manifests, downloads, npm.
        {"installs", {"core"}},
        {"bridge", {"core"}},
        // The media tools, the Seedance queue and music generation; the music
        // runtime reads the application state through core; the media MCP
        // side finds its files by the rules of the agents' launch
        // configuration in tools.
        {"media", {"core", "tools"}},
        // The skill catalog and store: files, git and downloads of their own;
        // installing the Blender MCP tools makes the next Codex turn rewrite
        // the Codex configuration.
        {"skills", {"core", "codex"}},
        // The tool installers: the data folder of the bridge, the skill
        // store's installer slots and the FFmpeg detector of the media tools.
        {"tool_installers", {"core", "bridge", "skills", "media"}},
    };
    return table;
}

// The files of pavo_app that are the window itself (App, its member functions
// split by concern) and the start-up wiring that hands the window to the
// process-wide hooks. Only these know the window class; every component gets
// the faces of window_parts.h (or a services struct) instead.
const std::set<std::string>& window_own_files() {
    static const std::set<std::string> files = {
        "app.h", "app.cpp", "agent_side.cpp", "attachment_side.cpp", "startup_wiring.h", "startup_wiring.cpp",
    };
    return files;
}

// The top-level files of pavo_app that build the window or install its
// extensions, and so read every component folder.
bool builds_the_window(const std::string& file) {
    return window_own_files().contains(file) || file == "startup.h" || file == "startup.cpp";
}

// What each component folder of pavo_app may read of the other component
// folders; "" is the window's shared parts at the top of pavo_app (the
// sidebar, chat page, composer, ...), whose headers every folder may read.
const std::map<std::string, Modules>& window_parts_may_read() {
    static const std::map<std::string, Modules> table = {
        // The window's message boxes are the account's modal dialog.
        {"", {"account"}},
        // The sign-in, the account panel and the modal dialog they share.
        {"account", {}},
        {"agent_picker", {}},
        // The web view opens and reveals media with the card gallery's rules.
        {"marked_chat", {"media_cards"}},
        {"media_cards", {}},
        {"media_selector", {"account"}},
        // The settings page opens the account panel, and is built in the page
        // cover's colour and made opaque as the page switch asks.
        {"settings", {"account", "window_fixes"}},
        {"skills", {}},
        // The skills page's action version: its add-skill dialog is the account's
        // modal dialog, and it schedules the sidebar fonts the catalog page keeps.
        {"skills_actions", {"account", "skills"}},
        // The earlier skills-page versions stand alone beside the catalog page
        // that replaces them.
        {"skills_earlier", {}},
        {"update_panel", {"account"}},
        {"window_fixes", {}},
    };
    return table;
}

// The few single reads from core upwards, each with its reason.
const std::map<std::string, Modules>& core_reads_up() {
    static const std::map<std::string, Modules> table = {
        // A composer turn may be an Office file task: the turn carries its route.
        {"core/turn_worker.h", {"tools/office_task_router.h"}},
    };
    return table;
}

// The module named by a line `#include "<module>/..."`, or "".
std::string included_module(const std::string& line) {
    const std::string prefix = "#include \"";
    if (!line.starts_with(prefix)) return {};
    const size_t slash = line.find('/', prefix.size());
    const size_t quote = line.find('"', prefix.size());
    if (slash == std::string::npos || slash > quote) return {};
    return line.substr(prefix.size(), slash - prefix.size());
}

// Whether `word` stands in `code` as a whole identifier.
bool names_word(const std::string& code, const std::string& word) {
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1)) {
        const bool starts = at == 0 || !ident(code[at - 1]);
        const bool ends = at + word.size() == code.size() || !ident(code[at + word.size()]);
        if (starts && ends) return true;
    }
    return false;
}

// Calls `fn` with every line of the C++ sources below `folder` (file, line
// number, text); returns how many files it read.
int for_each_source_line(const fs::path& folder,
                         const std::function<void(const fs::path&, int, const std::string&)>& fn) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) fn(entry.path(), number, line);
    }
    return files;
}

} // namespace

TEST(Layers, EveryDesktopModuleIncludesOnlyTheModulesBelowIt) {
    const fs::path root = desktop_dir();
    ASSERT_TRUE(fs::is_directory(root)) << root;
    std::set<std::string> known;
    for (const auto& [module, reads] : may_read()) known.insert(module);
    int files = 0;
    for (const auto& folder : fs::directory_iterator(root)) {
        const std::string module = folder.path().filename().string();
        if (!folder.is_directory() || module == "tests" || !fs::exists(folder.path() / "CMakeLists.txt")) continue;
        auto row = may_read().find(module);
        ASSERT_NE(row, may_read().end()) << "the module " << module << " has no place in the layer table";
        files += for_each_source_line(folder.path(), [&](const fs::path& file, int number, const std::string& line) {
            const std::string target = included_module(line);
            if (target.empty() || target == module || !known.contains(target)) return;
            EXPECT_TRUE(row->second.contains(target)) << fs::relative(file, root).string() << ":" << number << ": "
                                                      << module << " reads " << target << ", which is not below it";
        });
    }
    EXPECT_GT(files, 100) << "the sources were not found";
}

TEST(Layers, RuntimeSubFoldersReadCoreAndOnlyTheSiblingsTheirWorkNeeds) {
    const fs::path runtime = desktop_dir() / "pavo_runtime";
    ASSERT_TRUE(fs::is_directory(runtime)) << runtime;
    const std::string prefix = "#include \"pavo_runtime/";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        const std::string file = fs::relative(entry.path(), runtime).generic_string();
        const size_t slash = file.find('/');
        const std::string part = slash == std::string::npos ? std::string() : file.substr(0, slash);
        auto row = runtime_parts_may_read().find(part);
        ASSERT_NE(row, runtime_parts_may_read().end())
            << "pavo_runtime/" << file << " is in no sub-folder of the runtime's table";
        const auto up = core_reads_up().find(file);
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!line.starts_with(prefix)) continue;
            const std::string header = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
            const std::string target = header.substr(0, header.find('/'));
            if (target == part || row->second.contains(target)) continue;
            if (up != core_reads_up().end() && up->second.contains(header)) continue;
            ADD_FAILURE() << "pavo_runtime/" << file << ":" << number << ": " << part << " reads " << target
                          << ", which it may not";
        }
    }
    EXPECT_GT(files, 40) << "the runtime's sources were not found";
}

TEST(Layers, WindowComponentFoldersReadOnlyTheComponentsTheirWorkNeeds) {
    const fs::path window = desktop_dir() / "pavo_app";
    ASSERT_TRUE(fs::is_directory(window)) << window;
    const std::string prefix = "#include \"pavo_app/";
    int files = 0;
    int top_level = 0;
    for (const auto& entry : fs::recursive_directory_iterator(window)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string file = fs::relative(entry.path(), window).generic_string();
        const size_t first_slash = file.find('/');
        const std::string part = first_slash == std::string::npos ? std::string() : file.substr(0, first_slash);
        if (part.empty() && builds_the_window(file)) continue;
        auto row = window_parts_may_read().find(part);
        ASSERT_NE(row, window_parts_may_read().end()) << "pavo_app/" << part << " has no row in the window's table";
        ++files;
        if (part.empty()) ++top_level;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!line.starts_with(prefix)) continue;
            const std::string header = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
            const size_t slash = header.find('/');
            if (slash == std::string::npos) continue; // the window's shared parts
            const std::string target = header.substr(0, slash);
            if (target == part || row->second.contains(target)) continue;
            ADD_FAILURE() << "pavo_app/" << file << ":" << number << ": "
                          << (part.empty() ? std::string("the window's shared parts") : part) << " read " << target
                          << ", which they may not";
        }
    }
    EXPECT_GT(files, 20) << "the window's sources were not found";
    EXPECT_GT(top_level, 10) << "the window's top-level sources were not found";
}

// The window is no hub: no component includes app.h or names the window class
// (a forward declaration and an App& would bring the cycle back as surely as
// the include). Comments may name it.
TEST(Layers, NoWindowComponentReachesTheWindowClass) {
    const fs::path window = desktop_dir() / "pavo_app";
    ASSERT_TRUE(fs::is_directory(window)) << window;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(window)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string file = fs::relative(entry.path(), window).generic_string();
        if (window_own_files().contains(file)) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string code = line.substr(0, line.find("//"));
            if (code.find("#include \"pavo_app/app.h\"") != std::string::npos)
                ADD_FAILURE() << "pavo_app/" << file << ":" << number << ": a component includes app.h";
            else if (names_word(code, "App"))
                ADD_FAILURE() << "pavo_app/" << file << ":" << number << ": a component names the window class";
        }
    }
    EXPECT_GT(files, 100) << "the window's sources were not found";
}

TEST(Layers, NoDesktopTargetCompilesOrReadsAConsoleFile) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    std::ifstream in(fs::path(binary) / "compile_commands.json");
    ASSERT_TRUE(in) << "the build writes no compile_commands.json";
    const nlohmann::json commands = nlohmann::json::parse(in);
    const std::string console = (desktop_dir().parent_path() / "console").lexically_normal().string() + "/";
    int desktop_compiles = 0;
    for (const auto& entry : commands) {
        const std::string command = entry.value("command", "");
        const size_t out = command.find(" -o ");
        if (out == std::string::npos) continue;
        const std::string output = command.substr(out + 4, command.find(' ', out + 4) - out - 4);
        if (!output.starts_with("desktop/")) continue;
        ++desktop_compiles;
        const std::string file = entry.value("file", "");
        EXPECT_FALSE(file.starts_with(console)) << output << " is compiled from " << file;
        EXPECT_EQ(command.find("-I" + console), std::string::npos) << output << " reads headers from " << console;
    }
    EXPECT_GT(desktop_compiles, 100) << "the desktop's compile commands were not found";
}
