// The desktop program reads as layers without back-edges:
//
//   app (process entry) → pavo_app (window and its components)
//     → pavo_runtime (conversations, agents) → services (billing_client,
//     pavo_artifacts) → foundation (pavo_data, pavo_security, catalogs)
//     → base and platform (pavo_base, pavo_version, pavo_process, platform)
//
// with the toolkit (tk, ctk, platform_window) beside the runtime, read only by
// the window. The table is the build's: each module's CMake DEPS and EXPOSES
// (written to module_table.json), which is also all the compiler lets a module
// include: what it declares and what the headers of those show.
// Every #include "<module>/..." in a module's sources must name the module
// itself or one it may read; a folder that builds no module of the table fails
// the test, and so does a cycle.
//
// Each sub-folder of pavo_runtime (and each part of its installs) is a module
// of the table too: core at the bottom, the agents (codex, opencode, hermes),
// agent_tools and bridge above it, reading core and only the siblings their
// work needs (desktop/pavo_runtime/README.md draws them). So is each component
// folder of pavo_app: above the window's shared parts at its top, below the
// window itself (main_window), reading only the components their work needs.
//
// The two programs share no code: no target built from desktop/ compiles a
// file of console/ or reads its headers (the build's compile_commands.json).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/code_tokens.h"
#include "testing/compile_probe.h"
#include "testing/empty_catch.h"
#include "testing/source_tree.h"
#include "testing/readme_diagram.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;
using pavo_layers_test::may_read;
using pavo_layers_test::module_files;
using pavo_layers_test::module_of_include;
using pavo_layers_test::module_table;
using pavo_layers_test::reached;

namespace {

using pavo_layers_test::Modules;

// The files of pavo_app that are the window itself (App: its class and its
// members, defined in app.cpp only) and the start-up wiring that hands the
// window to the process-wide hooks. Only these know the window class; every
// component gets the faces of window_parts.h (or a services struct) instead.
const std::set<std::string>& window_own_files() {
    static const std::set<std::string> files = {
        "main_window/app.h",
        "main_window/app.cpp",
        "main_window/startup_wiring.h",
        "main_window/startup_wiring.cpp",
    };
    return files;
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

// The C++ sources of pavo_app outside the window's own files: its components,
// extensions and shared parts.
std::vector<fs::path> window_component_files() {
    const fs::path window = desktop_dir() / "pavo_app";
    std::vector<fs::path> out;
    if (!fs::is_directory(window)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(window)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        if (!window_own_files().contains(fs::relative(entry.path(), window).generic_string()))
            out.push_back(entry.path());
    }
    return out;
}

// The files of pavo_app that may hold every face of the window at once (the
// WindowParts bundle), each for its reason. A component is handed only the
// faces it works with (one face, or a WindowFaces of several), so its header
// says what of the window it reaches.
const std::map<std::string, std::string>& whole_window_holders() {
    static const std::map<std::string, std::string> files = {
        {"window/window_parts.h", "defines the faces and the bundle of them all"},
        {"main_window/startup.h", "the extension list: each install is called with the whole window"},
        {"main_window/startup.cpp", "the extension list's entries, which pass on only the faces of their install"},
    };
    return files;
}

// The places in `code` (comments taken out) where a declaration takes every
// face of the window: the WindowParts bundle, or a WindowFaces naming all six
// faces. Gives the offset of each.
std::vector<size_t> whole_window_uses(const std::string& code) {
    static const std::vector<std::string> faces = {"WindowExtensions",   "WindowPages",   "OwnerWindow",
                                                   "ConversationAccess", "AccountAccess", "ComposerAccess"};
    std::vector<size_t> out;
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = code.find("WindowParts"); at != std::string::npos; at = code.find("WindowParts", at + 1))
        if ((at == 0 || !ident(code[at - 1])) && (at + 11 == code.size() || !ident(code[at + 11]))) out.push_back(at);
    const std::string open = "WindowFaces<";
    for (size_t at = code.find(open); at != std::string::npos; at = code.find(open, at + 1)) {
        if (at > 0 && ident(code[at - 1])) continue;
        const size_t end = code.find('>', at);
        const std::string listed =
            code.substr(at + open.size(), end == std::string::npos ? end : end - at - open.size());
        size_t named = 0;
        for (const std::string& face : faces) named += names_word(listed, face);
        if (named == faces.size()) out.push_back(at);
    }
    return out;
}

// Calls `fn` with every line of the C++ sources below `folder` (file, line
// number, text) but those of the module folders below it (`inner`, relative
// to `folder`); returns how many files it read.
int for_each_include(const fs::path& folder, const std::set<std::string>& inner,
                     const std::function<void(const fs::path&, const testing_support::IncludeLine&)>& fn) {
    int files = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto& entry = *it;
        if (entry.is_directory() && inner.contains(fs::relative(entry.path(), folder).generic_string())) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        for (const auto& include : testing_support::includes_of_file(entry.path())) fn(entry.path(), include);
    }
    return files;
}

} // namespace

TEST(Layers, EveryDesktopModuleIncludesOnlyTheModulesItDeclares) {
    const fs::path root = desktop_dir();
    ASSERT_TRUE(fs::is_directory(root)) << root;
    ASSERT_GT(may_read().size(), 20u) << "the build wrote no module table";
    for (const auto& folder : fs::directory_iterator(root)) {
        const std::string name = folder.path().filename().string();
        if (!folder.is_directory() || name == "tests" || !fs::exists(folder.path() / "CMakeLists.txt")) continue;
        const bool placed = std::any_of(may_read().begin(), may_read().end(), [&](const auto& row) {
            return row.first == name || row.first.starts_with(name + "/");
        });
        EXPECT_TRUE(placed) << "the folder " << name << " builds no module of the table";
    }
    int files = 0;
    for (const auto& [module, reads] : may_read()) {
        auto check_line = [&](const fs::path& file, const testing_support::IncludeLine& found) {
            const testing_support::Included& include = found.include;
            const int number = found.line;
            if (!include.quoted) return;
            const std::string& path = include.path;
            const std::string target = module_of_include(path);
            if (target.empty() || target == module) return;
            EXPECT_TRUE(reads.contains(target)) << fs::relative(file, root).string() << ":" << number << ": " << module
                                                << " reads " << target << ", which it does not declare";
        };
        if (auto own = module_files().find(module); own != module_files().end()) {
            for (const std::string& file : own->second) {
                ++files;
                for (const auto& include : testing_support::includes_of_file(root / file))
                    check_line(root / file, include);
            }
            continue;
        }
        std::set<std::string> inner;
        for (const auto& [other, other_reads] : may_read())
            if (other.starts_with(module + "/")) inner.insert(other.substr(module.size() + 1));
        files += for_each_include(root / module, inner, check_line);
    }
    EXPECT_GT(files, 100) << "the sources were not found";
}

// The README's diagram names every module of the build's table.
TEST(Layers, TheReadmeDiagramNamesEveryModule) {
    std::set<std::string> modules;
    for (const auto& [module, reads] : may_read()) modules.insert(module);
    const auto missing = testing_support::modules_missing_from_diagram(desktop_dir() / "README.md", modules);
    EXPECT_TRUE(missing.empty()) << "desktop/README.md does not draw: " << ::testing::PrintToString(missing);
}

// The reader's path holds: every module of the table has a README naming it
// and its role, docs/design.md links each of them, and no relative link of the
// map or of a README under desktop/ leads nowhere.
// A library that is one concern of a shared folder is named, with its files,
// in that folder's README.
TEST(Layers, EveryModuleHasAReadmeTheMapLinks) {
    std::set<std::string> modules;
    for (const auto& [module, reads] : may_read())
        if (!module_files().contains(module)) modules.insert(module);
    ASSERT_GT(modules.size(), 30u) << "the build wrote no module table";
    auto faults = testing_support::reader_path_faults(desktop_dir().parent_path() / "docs" / "design.md", desktop_dir(),
                                                      desktop_dir(), modules);
    std::set<std::string> parts;
    for (const auto& [module, files] : module_files()) parts.insert(module);
    for (const std::string& fault : testing_support::libraries_unnamed_in_readmes(desktop_dir(), parts))
        faults.push_back(fault);
    std::string listed;
    for (const std::string& fault : faults) listed += fault + "\n";
    EXPECT_TRUE(faults.empty()) << listed;
}

// The modules' declarations form no cycle: the layers read downwards only.
TEST(Layers, TheDeclaredModulesFormNoCycle) {
    const std::map<std::string, Modules> declared = module_table("desktop");
    ASSERT_FALSE(declared.empty()) << "the build wrote no module table";
    for (const auto& [module, direct] : declared)
        EXPECT_FALSE(reached(direct, declared).contains(module)) << module << " reads itself through what it declares";
}

// The compiler sees only what a module declares and what those modules'
// headers show (the module's real compile command from the build): a source of
// the Codex agent compiles with a header of the runtime's core, which it
// declares, but not with one of the window above it, of the media module
// beside it, or of the download step that only core's inside reads.
TEST(Layers, AnIncludeOfAnUndeclaredModuleFailsTheBuild) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path base = desktop_dir() / "pavo_base" / "json.cpp";
    const fs::path codex = desktop_dir() / "pavo_runtime" / "codex" / "codex_agent.cpp";
    const auto faults = testing_support::include_case_faults(
        binary, {
                    {"its own header", base, "pavo_base/json.h", true},
                    {"declared", codex, "pavo_runtime/core/agent_provider.h", true},
                    {"upwards", base, "pavo_app/main_window/app.h", false},
                    {"sideways", codex, "pavo_runtime/media/media_preferences.h", false},
                    {"past a declared module", codex, "pavo_download/download.h", false},
                });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Each component of the window is a module of its own: a source of the
// account component compiles with its own headers and the window's shared
// parts, but not with a header of the skills page beside it, nor with the
// window above it; the settings page, which declares the account component,
// reads its panel; the update panel opens the window's general dialog without
// reading the account; the general dialog reads no component; and the shared
// parts read no component at all. The shared parts are libraries by concern:
// the chat page reads the composer it declares, the sidebar reads neither the
// chat page nor the composer, and the window's faces read no page.
TEST(Layers, AnIncludeOfAnotherWindowComponentFailsTheBuild) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path window = desktop_dir() / "pavo_app";
    const fs::path account = window / "account" / "auth_panel.cpp";
    const fs::path settings = window / "settings" / "settings_page.cpp";
    const fs::path update_panel = window / "update_panel" / "update_panel.cpp";
    const fs::path dialog = window / "dialog" / "modal.cpp";
    const fs::path shared = window / "window" / "chrome.cpp";
    const fs::path chat_page = window / "chat_page" / "chat_page.cpp";
    const fs::path sidebar = window / "sidebar" / "sidebar.cpp";
    const auto faults = testing_support::include_case_faults(
        binary,
        {
            {"its own header", account, "pavo_app/account/auth_panel.h", true},
            {"the window's shared parts", account, "pavo_app/window/window_parts.h", true},
            {"a component it declares", settings, "pavo_app/account/auth_panel.h", true},
            {"the general dialog", update_panel, "pavo_app/dialog/modal.h", true},
            {"the account, which a dialog no longer needs", update_panel, "pavo_app/account/auth_panel.h", false},
            {"from the general dialog to a component", dialog, "pavo_app/account/palette.h", false},
            {"sideways", account, "pavo_app/skills_page/store/skills_page.h", false},
            {"sideways, to a component that declares it", account, "pavo_app/settings/settings_page.h", false},
            {"up to the window", account, "pavo_app/main_window/app.h", false},
            {"from the shared parts to a component", shared, "pavo_app/dialog/modal.h", false},
            {"the chat page's composer", chat_page, "pavo_app/composer/composer.h", true},
            {"the sidebar to the chat page", sidebar, "pavo_app/chat_page/chat_page.h", false},
            {"the sidebar to the composer", sidebar, "pavo_app/composer/composer.h", false},
            {"the frame to a page", shared, "pavo_app/sidebar/sidebar.h", false},
        });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The window is no hub: no component includes app.h or names the window class
// (a forward declaration and an App& would bring the cycle back as surely as
// the include). Comments may name it.
TEST(Layers, NoWindowComponentReachesTheWindowClass) {
    const std::vector<fs::path> files = window_component_files();
    for (const fs::path& path : files) {
        const std::string file = fs::relative(path, desktop_dir() / "pavo_app").generic_string();
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string code = line.substr(0, line.find("//"));
            if (code.find("#include \"pavo_app/main_window/app.h\"") != std::string::npos)
                ADD_FAILURE() << "pavo_app/" << file << ":" << number << ": a component includes app.h";
            else if (names_word(code, "App"))
                ADD_FAILURE() << "pavo_app/" << file << ":" << number << ": a component names the window class";
        }
    }
    EXPECT_GT(files.size(), 100U) << "the window's sources were not found";
}

// No component holds the whole window: each takes the faces it works with.
// Only the reviewed files above hold the bundle, and the window's own files.
TEST(Layers, NoWindowComponentHoldsEveryFaceOfTheWindow) {
    const fs::path window = desktop_dir() / "pavo_app";
    int files = 0;
    for (const fs::path& path : window_component_files()) {
        const std::string file = fs::relative(path, window).generic_string();
        if (whole_window_holders().contains(file)) continue;
        ++files;
        // The code without comments, its lines joined: a face list may be
        // broken over lines.
        std::ifstream in(path);
        std::string code, line;
        std::vector<size_t> line_starts;
        while (std::getline(in, line)) {
            line_starts.push_back(code.size());
            code += line.substr(0, line.find("//")) + "\n";
        }
        for (size_t at : whole_window_uses(code)) {
            const auto number = std::upper_bound(line_starts.begin(), line_starts.end(), at) - line_starts.begin();
            ADD_FAILURE() << "pavo_app/" << file << ":" << number
                          << ": a component holds every face of the window; take only the faces it works with";
        }
    }
    EXPECT_GT(files, 100) << "the window's sources were not found";
    for (const auto& [file, reason] : whole_window_holders())
        EXPECT_TRUE(fs::exists(window / file)) << file << " (" << reason << ") is gone: take it off the list";
}

TEST(Layers, TheWholeWindowIsToldApartFromSomeOfItsFaces) {
    struct Case {
        const char* code;
        size_t uses;
    };
    const Case cases[] = {
        {"void install(WindowParts app);", 1},
        {"    WindowParts app_;", 1},
        {"WindowFaces<WindowExtensions, WindowPages, OwnerWindow, ConversationAccess, AccountAccess, ComposerAccess> "
         "w;",
         1},
        {"WindowFaces<WindowExtensions, WindowPages,\n    OwnerWindow, ConversationAccess, AccountAccess, "
         "ComposerAccess> w;",
         1},
        {"WindowFaces<WindowExtensions, WindowPages, OwnerWindow, ConversationAccess, AccountAccess> w;", 0},
        {"using PickerWindow = WindowFaces<OwnerWindow, ConversationAccess>;", 0},
        {"void install(WindowExtensions& window);", 0},
        {"MyWindowParts x; WindowPartsList y;", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(whole_window_uses(c.code).size(), c.uses) << c.code;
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

// No handler of the product swallows an error unseen: it handles it, logs it
// with its context, or names the one error it expects and says why ignoring
// that one is right (testing/empty_catch.h).
//
// The reviewed places that drop everything in silence, with their reasons.
const std::map<std::string, std::string>& silent_by_design() {
    static const std::map<std::string, std::string> places = {
        {"pavo_runtime/media/music_events.cpp",
         "a music subscriber's failure is its own (it reports what matters to it) and an event fires many times a "
         "second: the others are told, nothing is logged"},
    };
    return places;
}

TEST(Layers, NoProductCatchBlockIsEmpty) {
    std::vector<std::string> found;
    for (const std::string& f : testing_support::empty_catches_under(desktop_dir(), {"tests"}))
        if (!silent_by_design().contains(f.substr(0, f.find(':')))) found.push_back(f);
    EXPECT_TRUE(found.empty()) << found.size() << " empty catch blocks:\n" << ::testing::PrintToString(found);
    // Each reviewed place still holds one: a list entry outlives no handler.
    for (const auto& [file, reason] : silent_by_design()) {
        const auto here = testing_support::empty_catches_under(desktop_dir() / fs::path(file).parent_path(), {});
        EXPECT_TRUE(
            std::any_of(here.begin(), here.end(),
                        [&](const std::string& f) { return f.starts_with(fs::path(file).filename().string()); }))
            << file << " (" << reason << ") no longer holds an empty handler: drop it from the list";
    }
}

// No handler of everything in the product goes on without a word: it names
// the error it expects, logs what it drops or hands it on (testing/empty_catch.h).
TEST(Layers, NoProductCatchAllActsUnseen) {
    const auto found = testing_support::silent_catches_under(desktop_dir(), {"tests"});
    std::string listed;
    for (const std::string& f : found) listed += f + "\n";
    EXPECT_TRUE(found.empty()) << found.size() << " silent catch-alls:\n" << listed;
}

// A program file holds one concern a reader can take in: past 800 lines it
// is split by what its parts do.
TEST(Layers, NoProgramFileIsLongerThan800Lines) {
    const auto found = testing_support::files_longer_than(desktop_dir(), {"tests"}, 800);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// A module reaches another only through the include folders its declared
// modules give it: an include spelled relative to the file would reach any
// module beside it, so no program file spells one.
TEST(Layers, NoProgramFileIncludesByARelativePath) {
    const auto found = testing_support::relative_includes(desktop_dir(), {"tests"});
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// The compiler looks for a quoted include in the including file's own folder
// before any include folder, so `#include "account/qr.h"` in a file at the top
// of pavo_app/ would reach the account module whatever pavo_app's include
// folders say: no program file reaches another module that way.
TEST(Layers, NoProgramFileReachesAnotherModuleThroughItsOwnFolder) {
    ASSERT_GT(may_read().size(), 20u) << "the build wrote no module table";
    const auto found = testing_support::same_folder_includes(desktop_dir(), {"tests"}, module_of_include);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    // The check knows the case it is for: a top-level window file's include of
    // a sibling module's header resolves to that module.
    EXPECT_EQ(module_of_include("pavo_app/account/qr.h"), "pavo_app/account");
    EXPECT_NE(module_of_include("pavo_app/chat_page/chat_page.cpp"), "pavo_app/account");
}

// Every thread the program starts comes from pavo_jobs (a pool job, a Thread
// handle that joins, or a background loop the program's end waits for): no
// other program file holds a std::thread or a std::jthread, hands work to
// std::async or a thread pool, or calls the C library's, GLib's or Tcl's
// thread starters, however it spells them (testing/code_tokens.h).
TEST(Layers, EveryThreadStartsThroughTheOneStarter) {
    const auto found = testing_support::thread_starts_under(desktop_dir(), {"tests", "pavo_jobs"});
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}
