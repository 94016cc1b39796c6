// The desktop program reads as layers without back-edges:
//
//   app (process entry) → pavo_app (window and its components)
//     → pavo_runtime (conversations, agents) → services (billing_client,
//     pavo_artifacts) → foundation (pavo_data, pavo_security, catalogs)
//     → base and platform (pavo_base, pavo_version, pavo_process, platform)
//
// with the toolkit (tk, ctk, platform_window) beside the runtime, read only by
// the window. The table is the build's: each module's CMake DEPS (written to
// module_table.json), which is also all the compiler lets a module include.
// Every #include "<module>/..." in a module's sources must name the module
// itself or one it may read; a folder that builds no module of the table fails
// the test, and so does a cycle.
//
// Inside pavo_runtime the sub-folders read the same way: core at the bottom,
// the agents (codex, opencode, hermes), agent_tools and bridge above it, reading core and
// only the siblings their work needs (see desktop/pavo_runtime/README.md).
//
// The two programs share no code: no target built from desktop/ compiles a
// file of console/ or reads its headers (the build's compile_commands.json).
//
// What a module needs comes through its constructor, its options or the
// arguments of its functions, never through process-wide state a test swaps
// in: a product-code `set_*` free function (or static member) that nothing
// in the product calls exists only for tests and fails the test, and so does
// a mutable variable at namespace scope outside the short reviewed list below
// (locks and thread_local context values are not state of that kind).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/compile_probe.h"
#include "testing/readme_diagram.h"

namespace fs = std::filesystem;

namespace {

using Modules = std::set<std::string>;

fs::path desktop_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "desktop";
}

// The build's table of what each module declares (its CMake DEPS), by folder.
std::map<std::string, Modules> declared_modules(const std::string& program) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    std::ifstream in(fs::path(binary ? binary : ".") / "module_table.json");
    std::map<std::string, Modules> out;
    if (!in) return out;
    const nlohmann::json table = nlohmann::json::parse(in);
    for (const auto& [folder, reads] : table.at(program).items()) out[folder] = reads.get<std::set<std::string>>();
    return out;
}

// What each module may read: what it declares and, through those modules'
// interfaces, what they declare in turn (as the build gives it to the compiler).
const std::map<std::string, Modules>& may_read() {
    static const std::map<std::string, Modules> table = [] {
        const std::map<std::string, Modules> declared = declared_modules("desktop");
        std::map<std::string, Modules> closure;
        for (const auto& [module, direct] : declared) {
            Modules seen;
            std::vector<std::string> pending(direct.begin(), direct.end());
            while (!pending.empty()) {
                const std::string next = pending.back();
                pending.pop_back();
                if (!seen.insert(next).second) continue;
                if (auto it = declared.find(next); it != declared.end())
                    pending.insert(pending.end(), it->second.begin(), it->second.end());
            }
            closure[module] = seen;
        }
        return closure;
    }();
    return table;
}

// The module an #include of `path` names: the longest module folder the path
// starts with, or "" for a path in none.
std::string module_of_include(const std::string& path) {
    std::string best;
    for (const auto& [module, reads] : may_read())
        if (path.starts_with(module + "/") && module.size() > best.size()) best = module;
    return best;
}

// What each sub-folder of pavo_runtime may read besides itself.
const std::map<std::string, Modules>& runtime_parts_may_read() {
    static const std::map<std::string, Modules> table = {
        {"core", {}},
        // The Codex route starts the console program as its bridge with the
        // managed credentials, and hands the peer the media and flat MCP tools.
        {"codex", {"core", "agent_tools", "bridge"}},
        // OpenCode's configuration carries the media MCP server; its installed
        // manifest is the agent installs'.
        {"opencode", {"core", "agent_tools", "installs/agents"}},
        // Hermes carries the media and OfficeCLI servers in config.yaml; its
        // installed manifest is the agent installs'.
        {"hermes", {"core", "agent_tools", "installs/agents"}},
        {"agent_tools", {"core"}},
        // The installs module is read by its parts (installs/<part>): the
        // optional-agent installs (layout, manifests, downloads, npm) read
        // core alone; the tool installers read the data folder of the bridge,
        // the skill store's installer slots and the FFmpeg detector of the
        // media tools.
        {"installs/agents", {"core"}},
        {"installs/tools", {"core", "bridge", "skills", "media"}},
        {"bridge", {"core"}},
        // The media tools, the Seedance queue and music generation; the music
        // runtime reads the application state through core; the media MCP
        // side finds its files by the rules of the agents' launch
        // configuration in agent_tools.
        {"media", {"core", "agent_tools"}},
        // The skill catalog and store: files, git and downloads of their own;
        // installing the Blender MCP tools makes the next Codex turn rewrite
        // the Codex configuration.
        {"skills", {"core", "codex"}},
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
        {"web_chat", {"media_cards"}},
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
        {"core/turn_worker.h", {"agent_tools/office_task_router.h"}},
    };
    return table;
}

// The part of the runtime a path below pavo_runtime/ belongs to: its first
// folder, or for the installs module "installs/<part>"; "" for a file at the
// top.
std::string runtime_part(const std::string& path) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos) return {};
    std::string part = path.substr(0, slash);
    if (part != "installs") return part;
    const size_t next = path.find('/', slash + 1);
    return next == std::string::npos ? part : path.substr(0, next);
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
        {"window_parts.h", "defines the faces and the bundle of them all"},
        {"startup.h", "the extension list: each install is called with the whole window"},
        {"startup.cpp", "the extension list's entries, which pass on only the faces of their install"},
    };
    return files;
}

// The places in `code` (comments taken out) where a declaration takes every
// face of the window: the WindowParts bundle, or a WindowFaces naming all five
// faces. Gives the offset of each.
std::vector<size_t> whole_window_uses(const std::string& code) {
    static const std::vector<std::string> faces = {"WindowExtensions", "WindowPages", "OwnerWindow",
                                                   "ConversationAccess", "AccountAccess"};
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

bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string trimmed(const std::string& line) {
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

// Whether `line` declares or defines a function rather than calls one: it
// begins at the first column (namespace scope, as the tree's format lays
// them out) or is a static member's declaration.
bool declaring_line(const std::string& line) {
    if (line.empty()) return false;
    if (std::isalpha(static_cast<unsigned char>(line[0]))) return !line.starts_with("return ");
    return trimmed(line).starts_with("static ");
}

// The names `set_<...>` followed by "(" on `line`.
std::vector<std::string> setter_names(const std::string& line) {
    std::vector<std::string> names;
    for (size_t at = line.find("set_"); at != std::string::npos; at = line.find("set_", at + 1)) {
        if (at > 0 && identifier_char(line[at - 1])) continue;
        size_t end = at;
        while (end < line.size() && identifier_char(line[end])) ++end;
        size_t next = end;
        while (next < line.size() && line[next] == ' ') ++next;
        if (next < line.size() && line[next] == '(') names.push_back(line.substr(at, end - at));
    }
    return names;
}

// The product sources of the desktop program (everything but its tests).
std::vector<fs::path> product_sources() {
    std::vector<fs::path> files;
    const fs::path root = desktop_dir();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && it->path() == root / "tests") {
            it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (ext == ".h" || ext == ".cpp") files.push_back(it->path());
    }
    return files;
}

// Process-wide setters that stay, each with its reason.
const std::map<std::string, std::string>& allowed_setters() {
    static const std::map<std::string, std::string> table = {
        // The packaging flag is the packager's start-up code's to set.
        {"set_packaging_flag", "the packaged program's own start-up sets it"},
    };
    return table;
}

// The files that keep mutable state at namespace scope, each with its reason.
const std::map<std::string, std::string>& allowed_globals() {
    static const std::map<std::string, std::string> table = {
        // The toolkit binding mirrors the one Tcl interpreter of the window's
        // thread: its command, binding, timer, font and window registries
        // live as long as that interpreter does.
        {"tk/", "the interpreter's registries"},
        {"ctk/", "the themed layer's widget registry, theme and caches of the interpreter"},
        {"platform_window/", "the window manager's per-display records"},
        // The one re-entrant state lock of the application state.
        {"pavo_runtime/core/app_state_lock.cpp", "the process's state lock"},
        // Programs of their own: their entry's state is the process's.
        {"app/", "the program's entry"},
        {"pdf_worker/", "a program of its own"},
        {"webview_helper/", "a program of its own"},
        // The packaging flag of the process.
        {"pavo_version/pavo_version.cpp", "the process's packaging flag"},
        // The signed-in account's foundation record, shared by every reader.
        {"billing_client/local_data.cpp", "the account's cached foundation record"},
        // Counters and flags of windows that exist once on the screen.
        {"pavo_app/account/modal.cpp", "the modal dialogs' tag counter"},
        {"pavo_app/agent_picker/agent_popup.cpp", "whether the one picker window is open"},
        {"pavo_ui/web_view/view.cpp", "whether the one web page holds the keyboard"},
    };
    return table;
}

bool allowed_global(const std::string& file) {
    for (const auto& [prefix, reason] : allowed_globals())
        if (file.starts_with(prefix)) return true;
    return false;
}

// Whether `line` (at the first column) defines a mutable variable: a
// declaration ending in ";" whose declarator has no parameter list and that
// is neither constant, a type, an alias, a lock nor a thread's own value.
bool mutable_namespace_variable(const std::string& line) {
    if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0]))) return false;
    std::string text = line;
    if (const size_t comment = text.find("//"); comment != std::string::npos) text = text.substr(0, comment);
    text = trimmed(text);
    if (!text.ends_with(";")) return false;
    if (text.starts_with("static ")) text = text.substr(7);
    static const char* const not_state[] = {
        "const ",
        "constexpr ",
        "extern ",
        "using ",
        "typedef ",
        "namespace ",
        "class ",
        "struct ",
        "enum ",
        "template ",
        "inline constexpr",
        "friend ",
        "thread_local ",
        "return ",
        "static_assert",
        "std::mutex ",
        "std::recursive_mutex ",
        "std::shared_mutex ",
        "std::once_flag ",
        "inline const ",
    };
    for (const char* prefix : not_state)
        if (text.starts_with(prefix)) return false;
    const std::string declarator = text.substr(0, text.find_first_of("={"));
    if (declarator.find('(') != std::string::npos || declarator.find(' ') == std::string::npos) return false;
    return !trimmed(declarator).ends_with(")");
}

// The text of `line` with what stands inside <...> taken out, so that the
// parentheses of a template argument (std::function<void(int)>) do not read
// as a parameter list.
std::string without_template_arguments(const std::string& text) {
    std::string out;
    int depth = 0;
    for (char c : text) {
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (depth == 0) out.push_back(c);
    }
    return out;
}

// The name a `static` variable declared on an indented line (`code`, its
// comment taken out; a function's own static or a class's static data
// member) gives to mutable state, or "" when the line declares no such
// variable. Mutable is what can change after its first initialisation: a
// variable of a non-const type, and also a constant smart pointer to an
// object that is not constant. Constants of immutable data
// (`static const`, `static constexpr`) are not, nor are locks and once-flags
// (they order the work, they hold none) or a thread's own values. A
// parenthesised declarator is a function (a header's member declaration, a
// local class's member) unless it ends the line with ");" in a source file,
// where it is a variable built with arguments.
std::string mutable_static_name(const std::string& code, bool source_file) {
    if (code.empty() || !std::isspace(static_cast<unsigned char>(code[0]))) return {};
    std::string text = trimmed(code);
    if (!text.starts_with("static ")) return {};
    text = trimmed(text.substr(7));
    static const char* const not_state[] = {
        "constexpr ",         "inline constexpr ", "thread_local ", "std::mutex ", "std::recursive_mutex ",
        "std::shared_mutex ", "std::once_flag ",   "inline const ", "inline ",
    };
    for (const char* prefix : not_state)
        if (text.starts_with(prefix)) return {};
    const std::string flat = without_template_arguments(text);
    const size_t stop = flat.find_first_of("=;{(");
    if (stop == std::string::npos) return {};
    if (flat[stop] == '(' && !(source_file && flat.ends_with(");"))) return {};
    std::string declarator = trimmed(flat.substr(0, stop));
    if (const size_t bound = declarator.find('['); bound != std::string::npos) // an array
        declarator = trimmed(declarator.substr(0, bound));
    size_t name_start = declarator.size();
    while (name_start > 0 && identifier_char(declarator[name_start - 1])) --name_start;
    const std::string name = declarator.substr(name_start);
    std::string type = trimmed(declarator.substr(0, name_start));
    if (name.empty() || type.empty() || name == "operator") return {};
    while (type.ends_with("&")) type = trimmed(type.substr(0, type.size() - 1));
    if (type.starts_with("const ")) {
        // A constant smart pointer still reaches state when what it points at may change.
        const bool handle =
            (text.find("_ptr<") != std::string::npos && text.find("_ptr<const ") == std::string::npos) ||
            type.ends_with("Ptr");
        if (!handle) return {};
    }
    return name;
}

struct FunctionStatic {
    std::string where; // file:line
    std::string key;   // file|name, as the reviewed list names it
    std::string line;
};

// The mutable statics of `file` (shown relative to `root`). A declaration
// broken inside its template arguments is read up to its declarator.
std::vector<FunctionStatic> mutable_statics(const fs::path& file, const fs::path& root) {
    std::vector<FunctionStatic> out;
    const std::string relative = fs::relative(file, root).generic_string();
    const bool source_file = file.extension() == ".cpp";
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find("//")));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string code = lines[i];
        for (size_t next = i + 1; next < lines.size() && trimmed(code).starts_with("static ") &&
                                  std::count(code.begin(), code.end(), '<') > std::count(code.begin(), code.end(), '>');
             ++next)
            code += " " + trimmed(lines[next]);
        const std::string name = mutable_static_name(code, source_file);
        if (!name.empty())
            out.push_back({relative + ":" + std::to_string(i + 1), relative + "|" + name, trimmed(lines[i])});
    }
    return out;
}

// The statics that keep mutable state, each reviewed with its reason (by
// file and name). A program of its own and the toolkit binding are reviewed
// as a whole by the namespace-scope list above.
const std::map<std::string, std::string>& allowed_statics() {
    static const std::map<std::string, std::string> table = {
        // ---- the one Tk interpreter's: names, bind tags, fonts and widgets
        // of the window thread, unique or cached for as long as it lives ----
        {"pavo_app/account/modal.cpp|dialogs", "the open modal dialogs, each held until its window's <Destroy>"},
        {"pavo_app/account/modal.cpp|active", "the dialog most recently opened over each owner window"},
        {"pavo_app/account/recharge_dialog.cpp|serial", "QR image names unique in the interpreter"},
        {"pavo_app/account/recharge_dialog.cpp|open", "the open recharge dialogs, each held until its window goes"},
        {"pavo_app/agent_picker/agent_popup.cpp|s", "the one agent picker popup on the screen"},
        {"pavo_app/settings/price_card.cpp|fonts", "the named fonts of the price cards, per size and scaling"},
        {"pavo_app/settings/price_card.cpp|counter", "canvas names unique in the interpreter"},
        {"pavo_app/sidebar.cpp|lists", "bind tags unique in the interpreter"},
        {"pavo_app/skills/content_frame.cpp|m", "the pin commands of the skills page's canvases"},
        {"pavo_app/skills/labels.cpp|widths", "measured text widths per named font (bounded)"},
        {"pavo_app/skills/labels.cpp|states", "the fit state of each adaptive label, held weakly"},
        {"pavo_app/window_fixes/drag_font.cpp|installed", "the text widgets' class font hook, bound once"},
        {"pavo_app/attachment_side.cpp|reported", "drag-and-drop missing from the toolkit is said once"},
        {"ctk_markdown/ctk_markdown.cpp|names", "the shared Markdown fonts of the current interpreter"},
        {"ctk_markdown/ctk_markdown.cpp|generation", "the interpreter the shared fonts were made in"},
        {"pavo_ui/web_view/view.cpp|counter", "widget names unique in the interpreter"},
        {"pavo_ui/web_view/view.cpp|bound", "the click binding that takes the keyboard back, bound once"},
        // ---- process-wide by nature ----
        {"billing_client/auth.cpp|record", "the login kept for this process only (not remembered)"},
        {"billing_client/local_data.cpp|retired", "earlier foundation records callers may still read"},
        {"pavo_security/secret_store.cpp|store", "the secret store of this user's data folder"},
        {"pavo_runtime/core/conversation_state.cpp|process_wide", "the runtime state outside any conversation"},
        {"pavo_runtime/installs/agents/agent_update_checker.cpp|checker",
         "the one agent-update check, left running at exit"},
        {"pavo_app/agent_picker/install_dialog.cpp|controller", "agent downloads go on while their dialog is closed"},
        {"pavo_app/media_cards/audio_controller.cpp|coordinator", "one audio card plays at a time"},
        {"pavo_app/startup.cpp|installed", "each extension installs at most once per process"},
        {"pavo_app/agent_providers.cpp|r", "the agent providers the extensions register at start-up"},
        {"platform/lazy_library.cpp|handles", "the shared libraries opened on first use"},
        {"pavo_runtime/media/music_http.cpp|global", "libcurl's one initialisation"},
        {"pavo_runtime/core/agent_http.cpp|global", "libcurl's one initialisation"},
        {"pavo_runtime/media/media_queue.cpp|queue", "the one local Seedance queue and its worker"},
        {"pavo_runtime/media/mcp/context.cpp|turns", "the turns prepared for the media server of this process"},
        {"pavo_runtime/codex/codex_agent.cpp|s", "the route preparation of each conversation host"},
        {"pavo_runtime/codex/codex_agent_runner.cpp|p", "the redraws each conversation has pending"},
        {"pavo_runtime/codex/codex_live_log.cpp|l", "the live logs of the running turns"},
        {"pavo_runtime/core/codex_event_stream.cpp|index", "the item index of each event stream"},
        // Unique names of temporary files: with the process id, unique on the machine.
        {"pavo_base/atomic_file.cpp|counter", "temporary names unique in the process"},
        {"platform/secret_protection.cpp|counter", "temporary names unique in the process"},
        {"pavo_runtime/skills/tree_copy.cpp|counter", "temporary names unique in the process"},
        {"pavo_runtime/hermes/hermes_runtime_compat.cpp|counter", "temporary names unique in the process"},
        // ---- caches of files and answers, keyed by what they were read from ----
        {"pavo_ui/web_view/page_document.cpp|cache", "the assembled page of each asset folder"},
        {"pavo_runtime/skills/store_catalog.cpp|cache", "the parsed catalog and skill documents, by file stamp"},
        {"pavo_runtime/codex/codex_skills.cpp|c", "the skill catalogs read by folder; the catalog the window loaded"},
        {"pavo_runtime/codex/model_health.cpp|c", "the recent model probes, by gateway and model"},
        {"pavo_runtime/media/media_registry.cpp|cache", "the media registry snapshots, by file"},
        {"ctk_markdown/code_tables.cpp|cache", "one compiled pattern per keyword table"},
        // ---- start-up wiring: filled by the program's start-up (startup_wiring.cpp,
        // the tool installs) and listed by `pavo --describe-hooks` where it must be set ----
        {"billing_client/codex_home.cpp|s", "where the Codex home is read, set at start-up"},
        {"pavo_app/message_row.cpp|factory", "the Markdown body an extension installs"},
        {"pavo_app/message_row.cpp|view", "the media cards the start-up wiring installs"},
        {"ctk_markdown/ctk_markdown.cpp|fn", "the link opener the start-up wiring installs"},
        {"pavo_runtime/core/runtime_log.cpp|t", "the window's runtime log, set while it lives"},
        {"pavo_runtime/core/child_environment.cpp|s", "the tool installs' step for agent child processes"},
        {"pavo_runtime/skills/store_catalog.cpp|check", "the browser tool's readiness, set by the tool installs"},
        {"pavo_runtime/skills/store_install.cpp|tools", "the tool installers, set by the tool installs"},
        {"pavo_runtime/skills/store_install.cpp|confirm", "the skills page's high-risk confirmation"},
        {"pavo_runtime/skills/catalog_sources.cpp|base", "the GitHub base the catalog index command is given"},
        // ---- still a seam for tests: to move into the options of the agent
        // routes that read the account (Codex route, model health, Hermes) ----
        {"pavo_runtime/core/agent_http.cpp|access", "how the agent layer reaches the account; tests replace it"},
    };
    return table;
}

// The folders whose process-wide state is reviewed as a whole: the toolkit
// binding (the one interpreter's registries) and the programs of their own.
bool statics_reviewed_as_a_whole(const std::string& file) {
    for (const char* folder : {"tk/", "ctk/", "platform_window/", "app/", "pdf_worker/", "webview_helper/"})
        if (file.starts_with(folder)) return true;
    return false;
}

} // namespace

TEST(Layers, NoProductSetterExistsOnlyForTests) {
    const fs::path root = desktop_dir();
    const std::vector<fs::path> files = product_sources();
    ASSERT_GT(files.size(), 100u) << "the sources were not found";
    std::map<std::string, std::string> declared; // name -> where
    std::map<std::string, int> calls;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        const bool header = file.extension() == ".h";
        for (int number = 1; std::getline(in, line); ++number) {
            if (trimmed(line).starts_with("//")) continue;
            const std::vector<std::string> names = setter_names(line);
            if (names.empty()) continue;
            if (declaring_line(line)) {
                if (header)
                    for (const std::string& name : names)
                        declared.emplace(name, fs::relative(file, root).string() + ":" + std::to_string(number));
                continue;
            }
            for (const std::string& name : names) ++calls[name];
        }
    }
    EXPECT_GT(declared.size(), 20u) << "the setters were not found";
    for (const auto& [name, where] : declared) {
        if (calls[name] > 0 || allowed_setters().contains(name)) continue;
        ADD_FAILURE() << where << ": " << name
                      << " is called by nothing in the program: hand the value over through a constructor, "
                         "an options value or an argument instead";
    }
}

TEST(Layers, NoMutableStateAtNamespaceScopeOutsideTheReviewedList) {
    const fs::path root = desktop_dir();
    int files = 0;
    for (const fs::path& file : product_sources()) {
        ++files;
        const std::string relative = fs::relative(file, root).generic_string();
        if (allowed_global(relative)) continue;
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number)
            if (mutable_namespace_variable(line))
                ADD_FAILURE() << relative << ":" << number << ": process-wide mutable state: " << line;
    }
    EXPECT_GT(files, 100) << "the sources were not found";
}

// A function's own mutable static is process-wide state as surely as a
// namespace-scope variable: the same value for every window, conversation and
// test, swapped in from outside through the reference the function returns.
// It belongs to the object that owns the state, or in its options.
TEST(Layers, NoMutableStaticOutsideTheReviewedList) {
    const fs::path root = desktop_dir();
    std::set<std::string> seen;
    int files = 0;
    for (const fs::path& file : product_sources()) {
        ++files;
        const std::string relative = fs::relative(file, root).generic_string();
        if (statics_reviewed_as_a_whole(relative)) continue;
        for (const FunctionStatic& found : mutable_statics(file, root)) {
            seen.insert(found.key);
            if (!allowed_statics().contains(found.key))
                ADD_FAILURE() << found.where << ": process-wide mutable state: " << found.line
                              << "\n  move it into the object that owns it or the component's options, make it "
                                 "immutable, or review it onto the list with its reason";
        }
    }
    EXPECT_GT(files, 100) << "the sources were not found";
    for (const auto& [key, reason] : allowed_statics())
        EXPECT_TRUE(seen.contains(key)) << key << " (" << reason << ") is gone: take it off the list";
}

// A source with a new function-local mutable static is found; its constant
// and synchronising neighbours are not.
TEST(Layers, ANewMutableStaticInAFunctionIsFound) {
    const fs::path dir = fs::temp_directory_path() / ("pavo-layers-probe-" + std::to_string(::getpid()));
    fs::create_directories(dir / "pavo_app");
    const fs::path file = dir / "pavo_app" / "probe.cpp";
    std::ofstream(file) << "namespace pavo_app {\n"
                           "int& next_serial() {\n"
                           "    static const std::regex pattern(\"x\");\n"
                           "    static std::mutex lock;\n"
                           "    static int serial = 0; // a counter every window shares\n"
                           "    return serial;\n"
                           "}\n"
                           "}\n";
    const std::vector<FunctionStatic> found = mutable_statics(file, dir);
    fs::remove_all(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].where, "pavo_app/probe.cpp:5");
    EXPECT_EQ(found[0].key, "pavo_app/probe.cpp|serial");
    EXPECT_FALSE(allowed_statics().contains(found[0].key));
}

TEST(Layers, TheStaticsRuleTellsMutableStateFromConstantsAndFunctions) {
    struct Case {
        const char* line;
        bool source_file;
        const char* name;
    };
    const Case cases[] = {
        {"    static TransportHooks hooks;", true, "hooks"},
        {"    static std::map<std::string, std::weak_ptr<FitState>> states;", true, "states"},
        {"    static std::atomic<unsigned> counter{0};", true, "counter"},
        {"    static Atom kinds[4] = {};", true, "kinds"},
        {"    static auto* checker = new AgentUpdateChecker();", true, "checker"},
        {"    static RuntimeHooks h = [] {", true, "h"},
        {"    static std::function<void(const std::string&)> fn;", true, "fn"},
        {"    static Registry registry(default_entries());", true, "registry"},
        {"    static const RuntimeStatePtr process_wide = [] {", true, "process_wide"},
        {"    static const std::shared_ptr<Cache> cache = make();", true, "cache"},
        {"    static int serial = 0;", false, "serial"},
        {"    static const Pattern p(R\"(\\d+)\");", true, ""},
        {"    static const std::shared_ptr<const Table> table = build();", true, ""},
        {"    static constexpr int kLimit = 3;", true, ""},
        {"    static const char* const names[] = {\"a\"};", true, ""},
        {"    static std::mutex m;", true, ""},
        {"    static std::once_flag once;", true, ""},
        {"    static thread_local std::mt19937_64 rng{std::random_device{}()};", true, ""},
        {"    static void cancel_quietly(const std::string& order_id) {", true, ""},
        {"    static std::optional<Identity> identity_of(const fs::path& path);", false, ""},
        {"    static Options defaults();", false, ""},
        {"static int g_count = 0;", true, ""}, // namespace scope: the rule above
        {"    return static_cast<int>(x);", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mutable_static_name(c.line, c.source_file), c.name) << c.line;
}

TEST(Layers, TheStateRulesTellDeclarationsCallsAndVariablesApart) {
    struct Case {
        const char* line;
        bool declaring, variable;
    };
    const Case cases[] = {
        {"void set_store_folders(StoreFolders folders);", true, false},
        {"    static void set_ime_probe(ImeProbe probe);", true, false},
        {"    pavo_runtime::set_runtime_log_target({});", false, false},
        {"    return set_x(1);", false, false},
        {"std::atomic<bool> g_running{false};", true, true},
        {"static std::string g_path;", true, true},
        {"std::map<int, int> table = {}; // by id", true, true},
        {"std::mutex guard;", true, false},
        {"thread_local RuntimeStatePtr tl_current;", true, false},
        {"constexpr int kLimit = 3;", true, false},
        {"const char* const NAMES[] = {\"a\"};", true, false},
        {"Foo::Foo() = default;", true, false},
        {"int main(int argc, char** argv);", true, false},
        {"using Callback = std::function<void()>;", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(declaring_line(c.line), c.declaring) << c.line;
        EXPECT_EQ(mutable_namespace_variable(c.line), c.variable) << c.line;
    }
    EXPECT_EQ(setter_names("a.set_x (1); b::set_y(2); reset_z(3); set_w;"),
              (std::vector<std::string>{"set_x", "set_y"}));
}

// The build's table (each module's DEPS) is the one statement of the layers:
// every #include of a module names the module itself or one it may read, and
// every folder of the program that builds something is a module of the table.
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
        files += for_each_source_line(root / module, [&](const fs::path& file, int number, const std::string& line) {
            const std::string prefix = "#include \"";
            if (!line.starts_with(prefix)) return;
            const std::string path = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
            const std::string target = module_of_include(path);
            if (target.empty() || target == module) return;
            EXPECT_TRUE(reads.contains(target)) << fs::relative(file, root).string() << ":" << number << ": " << module
                                                << " reads " << target << ", which it does not declare";
        });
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

// The modules' declarations form no cycle: the layers read downwards only.
TEST(Layers, TheDeclaredModulesFormNoCycle) {
    for (const auto& [module, reads] : may_read())
        EXPECT_FALSE(reads.contains(module)) << module << " reads itself through what it declares";
}

// The compiler sees only the declared modules: a source of pavo_base that
// includes a header of the window does not compile, one that includes its own
// does (the module's real compile command from the build).
TEST(Layers, AnIncludeOfAnUndeclaredModuleFailsTheBuild) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path source = desktop_dir() / "pavo_base" / "json.cpp";
    const auto own = testing_support::compile_as(binary, source, "pavo_base/json.h");
    ASSERT_TRUE(own) << "no compile command for " << source;
    EXPECT_TRUE(own->compiled) << own->diagnostics;
    const auto upward = testing_support::compile_as(binary, source, "pavo_app/app.h");
    ASSERT_TRUE(upward);
    EXPECT_FALSE(upward->compiled);
    EXPECT_NE(upward->diagnostics.find("pavo_app/app.h"), std::string::npos) << upward->diagnostics;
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
        const std::string part = runtime_part(file);
        auto row = runtime_parts_may_read().find(part);
        ASSERT_NE(row, runtime_parts_may_read().end())
            << "pavo_runtime/" << file << " is in no sub-folder of the runtime's table";
        const auto up = core_reads_up().find(file);
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!line.starts_with(prefix)) continue;
            const std::string header = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
            const std::string target = runtime_part(header);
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
    const std::vector<fs::path> files = window_component_files();
    for (const fs::path& path : files) {
        const std::string file = fs::relative(path, desktop_dir() / "pavo_app").generic_string();
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string code = line.substr(0, line.find("//"));
            if (code.find("#include \"pavo_app/app.h\"") != std::string::npos)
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
        {"WindowFaces<WindowExtensions, WindowPages, OwnerWindow, ConversationAccess, AccountAccess> w;", 1},
        {"WindowFaces<WindowExtensions, WindowPages,\n    OwnerWindow, ConversationAccess, AccountAccess> w;", 1},
        {"WindowFaces<WindowExtensions, WindowPages, OwnerWindow, ConversationAccess> w;", 0},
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
