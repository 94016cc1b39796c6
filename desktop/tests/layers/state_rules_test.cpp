// The desktop program's process-wide state.
//
// What a module needs comes through its constructor, its options or the
// arguments of its functions, never through process-wide state a test swaps
// in: a product-code `set_*` free function (or static member) that nothing
// in the product calls exists only for tests and fails the test, and so does
// a mutable variable at namespace scope outside the short reviewed list below
// (locks and thread_local context values are not state of that kind).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/source_lines.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

using testing_support::declaring_line;
using testing_support::identifier_char;
using testing_support::setter_names;
using testing_support::trimmed;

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
        // Programs of their own: their entry's state is the process's.
        {"app/", "the program's entry"},
        {"pdf_worker/", "a program of its own"},
        {"officecli/", "a program of its own (its XML trees' byte count)"},
        {"webview_helper/", "a program of its own"},
        // The packaging flag of the process.
        {"pavo_version/pavo_version.cpp", "the process's packaging flag"},
        // The signed-in account's foundation record, shared by every reader.
        {"billing_client/local_data.cpp", "the account's cached foundation record"},
        // Counters and flags of windows that exist once on the screen.
        {"pavo_app/dialog/modal.cpp", "the modal dialogs' tag counter"},
        {"pavo_app/agent_picker/agent_popup.cpp", "whether the one picker window is open"},
        {"pavo_ui/web_view/view.cpp", "whether the one web page holds the keyboard"},
        // The program's close, which every transfer of the process obeys.
        {"pavo_download/download.cpp", "whether the program is closing (every transfer ends)"},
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
    if (text.starts_with("inline ")) text = trimmed(text.substr(7)); // an inline static data member
    static const char* const not_state[] = {
        "constexpr ", "thread_local ", "std::mutex ", "std::recursive_mutex ", "std::shared_mutex ", "std::once_flag ",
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
        const std::string head = text.substr(0, text.find_first_of("={;"));
        const bool handle =
            (head.find("_ptr<") != std::string::npos && head.find("_ptr<const ") == std::string::npos) ||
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
        // ---- the desktop's one worker pool, shared by every component and
        // never destroyed (a job may still wait on the network at exit) ----
        {"pavo_jobs/executor.cpp|pool", "the one bounded pool of worker jobs"},
        {"pavo_jobs/executor.cpp|background", "the background loops the program's end stops and joins"},
        {"pavo_process/child_reaper.cpp|reaper", "the one thread that reaps every child of the program as it ends"},
        {"pavo_app/dialog/modal.cpp|dialogs", "the open modal dialogs, each held until its window's <Destroy>"},
        {"pavo_app/dialog/modal.cpp|active", "the dialog most recently opened over each owner window"},
        {"pavo_app/account/recharge_dialog.cpp|open", "the open recharge dialogs, each held until its window goes"},
        {"pavo_app/agent_picker/agent_popup.cpp|s", "the one agent picker popup on the screen"},
        {"pavo_app/settings/price_card.cpp|fonts", "the named fonts of the price cards, per size and scaling"},
        {"pavo_app/settings/price_card.cpp|counter", "canvas names unique in the interpreter"},
        {"pavo_app/sidebar/sidebar.cpp|lists", "bind tags unique in the interpreter"},
        {"pavo_app/skills/content_frame.cpp|m", "the pin commands of the skills page's canvases"},
        {"pavo_app/skills/labels.cpp|states", "the fit state of each adaptive label, held weakly"},
        {"pavo_app/window_fixes/drag_font.cpp|installed", "the text widgets' class font hook, bound once"},
        {"ctk_markdown/ctk_markdown.cpp|names", "the shared Markdown fonts of the current interpreter"},
        {"ctk_markdown/ctk_markdown.cpp|generation", "the interpreter the shared fonts were made in"},
        {"pavo_ui/web_view/view.cpp|counter", "widget names unique in the interpreter"},
        {"pavo_ui/web_view/view.cpp|bound", "the click binding that takes the keyboard back, bound once"},
        // ---- process-wide by nature ----
        {"billing_client/auth.cpp|record", "the login kept for this process only (not remembered)"},
        {"pavo_runtime/media/mcp/turn_login.cpp|files",
         "the per-turn login files this process wrote, removed at the turn's end and at quit"},
        {"pavo_runtime/media/mcp/turn_login.cpp|adopted",
         "whether the media server holds a turn's handed login, let go when the file goes"},
        {"billing_client/local_data.cpp|retired", "earlier foundation records callers may still read"},
        {"pavo_security/secret_store.cpp|store", "the secret store of this user's data folder"},
        {"pavo_runtime/core/conversation_state.cpp|process_wide", "the runtime state outside any conversation"},
        {"pavo_runtime/codex/operator_gateway.cpp|s", "the operator's gateway, read once per process"},
        {"pavo_runtime/installs/agents/agent_update_checker.cpp|checker",
         "the one agent-update check, left running at exit"},
        {"pavo_app/agent_picker/install_dialog.cpp|controller", "agent downloads go on while their dialog is closed"},
        {"pavo_app/media_cards/audio_controller.cpp|coordinator", "one audio card plays at a time"},
        {"pavo_app/main_window/startup.cpp|installed", "each extension installs at most once per process"},
        {"pavo_app/window/agent_providers.cpp|r", "the agent providers the extensions register at start-up"},
        {"platform/lazy_library.cpp|handles", "the shared libraries opened on first use"},
        {"pavo_runtime/media/media_queue.cpp|queue", "the one local Seedance queue and its worker"},
        {"pavo_runtime/media/mcp/context.cpp|turns", "the turns prepared for the media server of this process"},
        {"pavo_runtime/codex/codex_live_log.cpp|l", "the live logs of the running turns"},
        {"pavo_runtime/core/codex_event_stream.cpp|index", "the item index of each event stream"},
        {"pavo_state/codec.cpp|stamps", "the records' change stamps: one order for the whole process"},
        // Unique names of temporary files: with the process id, unique on the machine.
        {"pavo_base/atomic_file.cpp|counter", "temporary names unique in the process"},
        {"platform/secret_protection.cpp|counter", "temporary names unique in the process"},
        {"pavo_runtime/skills/tree_copy.cpp|counter", "temporary names unique in the process"},
        {"pavo_runtime/hermes/hermes_runtime_compat.cpp|counter", "temporary names unique in the process"},
        // ---- caches of files and answers, keyed by what they were read from ----
        {"pavo_ui/web_view/page_document.cpp|cache", "the assembled page of each asset folder"},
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
        {"pavo_runtime/codex/codex_skills.cpp|loader", "the catalog the window loaded, set while it lives"},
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

// The folders whose process-wide state is reviewed as a whole by the
// namespace-scope list (the toolkit binding, the programs of their own).
bool statics_reviewed_as_a_whole(const std::string& file) {
    for (const auto& [prefix, reason] : allowed_globals())
        if (prefix.ends_with('/') && file.starts_with(prefix)) return true;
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
        {"    static inline std::vector<int> seen;", false, "seen"},
        {"    static inline constexpr int kMost = 4;", false, ""},
        {"    static const Table table = make(std::shared_ptr<Row>());", true, ""},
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
