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
#include "testing/compiled_units.h"
#include "testing/mutable_state.h"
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

// The program's objects, as the build made them.
fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

// The variables of the program's objects that hold state (every object of
// the build but the tests'), each where it is declared.
const std::vector<testing_support::MutableDatum>& program_state() {
    static const std::vector<testing_support::MutableDatum> found = [] {
        const auto units = testing_support::compiled_units(build_dir(), desktop_dir(), {"tests"});
        EXPECT_GT(units.size(), 300u) << "the build's compile commands were not found";
        std::vector<std::string> unread;
        auto data =
            testing_support::mutable_data_of(units, desktop_dir(), testing_support::opened_files(build_dir()), unread);
        EXPECT_TRUE(unread.empty()) << ::testing::PrintToString(unread);
        return data;
    }();
    return found;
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
        {"pavo_app/composer/approval_banner.cpp|rows",
         "the activity rows the banners on show wait on, read on the window thread by the row texts of both views"},
        {"pavo_app/agent_picker/agent_popup.cpp|s", "the one agent picker popup on the screen"},
        {"pavo_app/settings/price_card.cpp|fonts", "the named fonts of the price cards, per size and scaling"},
        {"pavo_app/settings/price_card.cpp|counter", "canvas names unique in the interpreter"},
        {"pavo_app/sidebar/sidebar.cpp|lists", "bind tags unique in the interpreter"},
        {"pavo_app/skills_page/store/content_frame.cpp|m", "the pin commands of the skills page's canvases"},
        {"pavo_app/skills_page/store/labels.cpp|states", "the fit state of each adaptive label, held weakly"},
        {"pavo_app/font_hook/font_hook.cpp|installed", "the text widgets' class font hook, bound once"},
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
        {"pavo_runtime/core/conversation_state.cpp|states",
         "every conversation's runtime set alive, held weakly, for work that concerns every route"},
        {"pavo_runtime/codex_route/operator_gateway.cpp|s", "the operator's gateway, read once per process"},
        {"pavo_runtime/installs/agents/agent_update_checker.cpp|checker",
         "the one agent-update check, left running at exit"},
        {"pavo_app/agent_picker/install_dialog.cpp|controller", "agent downloads go on while their dialog is closed"},
        {"pavo_app/media_cards/audio_controller.cpp|coordinator", "one audio card plays at a time"},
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
        {"pavo_runtime/codex_route/model_health.cpp|c", "the recent model probes, by gateway and model"},
        {"pavo_runtime/media/media_registry.cpp|cache", "the media registry snapshots, by file"},
        {"ctk_markdown/code_tables.cpp|cache", "one compiled pattern per keyword table"},
        // ---- start-up wiring: filled by the program's start-up (startup_wiring.cpp,
        // the tool installs) and listed by `pavo --describe-hooks` where it must be set ----
        {"billing_client/codex_home.cpp|s", "where the Codex home is read, set at start-up"},
        {"pavo_app/chat_page/message_row.cpp|factory", "the Markdown body an extension installs"},
        {"pavo_app/chat_page/message_row.cpp|view", "the media cards the start-up wiring installs"},
        {"pavo_app/chat_page/conversation_paging.cpp|count", "the media count of those cards, for the render key"},
        {"ctk_markdown/ctk_markdown.cpp|fn", "the link opener the start-up wiring installs"},
        {"pavo_runtime/core/runtime_log.cpp|t", "the window's runtime log, set while it lives"},
        {"pavo_runtime/codex/codex_skills.cpp|loader", "the catalog the window loaded, set while it lives"},
        {"pavo_runtime/core/child_environment.cpp|s", "the tool installs' step for agent child processes"},
        {"pavo_runtime/skills/store_catalog.cpp|check", "the browser tool's readiness, set by the tool installs"},
        {"pavo_runtime/codex_route/blender_server.cpp|lookup",
         "the Blender MCP server's lookup, set by the tool installs"},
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

// Read from the objects: every variable an object keeps in writable storage
// (at namespace scope, a class's static member, an inline variable), however
// its line was spelled, unless its declaration makes it constant.
TEST(Layers, NoMutableStateAtNamespaceScopeOutsideTheReviewedList) {
    int globals = 0;
    for (const testing_support::MutableDatum& d : program_state()) {
        if (d.local) continue;
        ++globals;
        if (!allowed_global(d.file)) ADD_FAILURE() << "process-wide mutable state: " << testing_support::described(d);
    }
    EXPECT_GT(globals, 10) << "the objects' variables were not read";
}

// A function's own mutable static is process-wide state as surely as a
// namespace-scope variable: the same value for every window, conversation and
// test, swapped in from outside through the reference the function returns.
// It belongs to the object that owns the state, or in its options.
TEST(Layers, NoMutableStaticOutsideTheReviewedList) {
    std::set<std::string> seen;
    for (const testing_support::MutableDatum& d : program_state()) {
        if (!d.local || statics_reviewed_as_a_whole(d.file)) continue;
        const std::string key = d.file + "|" + d.name;
        seen.insert(key);
        if (!allowed_statics().contains(key))
            ADD_FAILURE() << "process-wide mutable state: " << testing_support::described(d)
                          << "\n  move it into the object that owns it or the component's options, make it "
                             "immutable, or review it onto the list with its reason";
    }
    EXPECT_GT(seen.size(), 20u) << "the objects' variables were not read";
    for (const auto& [key, reason] : allowed_statics())
        EXPECT_TRUE(seen.contains(key)) << key << " (" << reason << ") is gone: take it off the list";
}

// Probes compiled with a program file's own command: what the objects show
// as state is found, whatever the line it was written on begins with; what
// its declaration makes constant, a lock and a thread's own value are not.
TEST(Layers, ANewMutableStaticInAFunctionIsFound) {
    const fs::path plain = desktop_dir() / "pavo_base" / "json.cpp";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> found; // the names found as state
        std::map<std::string, std::string> beside = {};
    };
    const Case cases[] = {
        {"a pointer to a constant table at namespace scope",
         "#include <set>\n#include <string>\nusing Modules = std::set<std::string>;\n"
         "namespace { const Modules* g_probe_table = nullptr; }\n"
         "void install(const Modules& m) { g_probe_table = &m; }\nbool installed() { return g_probe_table; }\n",
         {"g_probe_table"}},
        {"a class's static inline member",
         "struct Probe { static inline int count = 0; };\nint bump() { return ++Probe::count; }\n",
         {"count"}},
        {"an inline variable", "inline int g_seen = 0;\nint seen() { return ++g_seen; }\n", {"g_seen"}},
        {"a function's own counter",
         "#include <regex>\n#include <mutex>\nint& next_serial() {\n    static const std::regex pattern(\"x\");\n"
         "    static std::mutex lock;\n    static int serial = 0; // a counter every window shares\n"
         "    return serial;\n}\n",
         {"serial"}},
        {"a constant handle on a table that may change",
         "#include <memory>\n#include <vector>\nstd::vector<int>& table() {\n"
         "    static const std::shared_ptr<std::vector<int>> t = std::make_shared<std::vector<int>>();\n"
         "    return *t;\n}\n",
         {"t"}},
        {"a variable a macro of another header defines",
         "#include \"state.h\"\nKEEP(int, g_kept)\nint kept() { return ++g_kept; }\n",
         {"g_kept"},
         {{"state.h", "#define KEEP(type, name) type name = 0;\n"}}},
        {"a counter named like a constant of a function above it",
         "#include <cstddef>\nnamespace pavo_base {\nstd::size_t twice(std::size_t x) {\n"
         "    const std::size_t n = x * 2;\n    return n;\n}\nnamespace { int n = 0; }\nint bump() { return ++n; "
         "}\n}\n",
         {"n"}},
        {"a class's static inline member named like a constant at namespace scope",
         "#include <string>\nconst std::string n = std::to_string(3);\nstruct Probe { static inline int n = 0; };\n"
         "int bump() { return ++Probe::n + int(::n.size()); }\n",
         {"n"}},
        {"a constant named like a variable of a function",
         "#include <string>\nnamespace a { const std::string label = std::to_string(4); }\n"
         "int f() { int label = 1; return label + int(a::label.size()); }\n",
         {}},
        {"constants, a lock and a thread's own value",
         "#include <mutex>\n#include <string>\n#include <memory>\n"
         "const std::string kName = std::to_string(42);\nconstexpr int kLimit = 3;\n"
         "const char* const NAMES[] = {\"a\", \"b\"};\nstatic const std::shared_ptr<const std::string> shown = "
         "std::make_shared<const std::string>(\"x\");\nstd::mutex guard;\nthread_local int t_depth = 0;\n"
         "int use() { std::lock_guard l(guard); return int(kName.size()) + kLimit + ++t_depth + "
         "int(shown->size()) + (NAMES[0] != nullptr); }\n",
         {}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const auto& p : testing_support::changing_constant_probes()) all.push_back({p.what, p.text, p.found});
    for (const Case& c : all) {
        const auto probe = testing_support::compile_object_as(build_dir(), plain, c.text, c.beside);
        ASSERT_TRUE(probe) << "no compile command for " << plain;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        std::vector<std::pair<std::string, std::string>> files = {{"pavo_app/probe.cpp", c.text}};
        for (const auto& [name, text] : c.beside) files.emplace_back(name, text);
        std::vector<std::string> names;
        for (const auto& d : testing_support::mutable_data(probe->data, files)) names.push_back(d.name);
        EXPECT_EQ(names, c.found) << c.what;
    }
}

TEST(Layers, TheStaticsRuleTellsMutableStateFromConstantsAndFunctions) {
    struct Case {
        const char* line;
        const char* name;
        bool variable, constant;
    };
    const Case cases[] = {
        {"    static TransportHooks hooks;", "hooks", true, false},
        {"    static std::map<std::string, std::weak_ptr<FitState>> states;", "states", true, false},
        {"    static std::atomic<unsigned> counter{0};", "counter", true, false},
        {"    static Atom kinds[4] = {};", "kinds", true, false},
        {"    static auto* checker = new AgentUpdateChecker();", "checker", true, false},
        {"    static RuntimeHooks h = [] {", "h", true, false},
        {"    static std::function<void(const std::string&)> fn;", "fn", true, false},
        {"    static Registry registry(default_entries());", "registry", true, false},
        {"    static const RuntimeStatePtr process_wide = [] {", "process_wide", true, false},
        {"    static const std::shared_ptr<Cache> cache = make();", "cache", true, false},
        {"    static int serial = 0;", "serial", true, false},
        {"    static inline std::vector<int> seen;", "seen", true, false},
        {"const Modules* g_probe_table = nullptr;", "g_probe_table", true, false},
        {"inline const char* g_name = \"x\";", "g_name", true, false},
        {"    static const char* frames[] = {\"a\"};", "frames", true, false},
        {"    static Options& options = *new Options;", "options", true, false},
        {"    static inline constexpr int kMost = 4;", "kMost", true, true},
        {"    static const Table table = make(std::shared_ptr<Row>());", "table", true, true},
        {"    static const Pattern p(R\"(\\d+)\");", "p", true, true},
        {"    static const std::shared_ptr<const Table> table = build();", "table", true, true},
        {"    static constexpr int kLimit = 3;", "kLimit", true, true},
        {"    static const char* const names[] = {\"a\"};", "names", true, true},
        {"    static pcre2_code* const re = [] {", "re", true, false},
        {"    static const pcre2_code* const re = [] {", "re", true, true},
        {"int* const g_count = new int(0);", "g_count", true, false},
        {"const std::function<int()> next = [n = 0]() mutable { return ++n; };", "next", true, false},
        {"const std::function<int(int)> twice = [](int x) { return 2 * x; };", "twice", true, true},
        {"mutex guard;", "guard", true, false},
        {"    static std::mutex m;", "m", true, true},
        {"    static std::once_flag once;", "once", true, true},
        {"    static thread_local std::mt19937_64 rng{std::random_device{}()};", "rng", true, true},
        {"    static void cancel_quietly(const std::string& order_id) {", "cancel_quietly", false, false},
        {"    static std::optional<Identity> identity_of(const fs::path& path);", "identity_of", false, false},
        {"    static Options defaults();", "defaults", false, false},
        {"    return static_cast<int>(x);", "x", false, false},
        {"    serial = 0;", "serial", false, false},
        {"using Callback = std::function<void()>;", "Callback", false, false},
    };
    for (const Case& c : cases) {
        const testing_support::Declaration d = testing_support::declaration_of(c.line, c.name);
        EXPECT_EQ(d.found, c.variable) << c.line;
        if (d.found) {
            EXPECT_EQ(d.constant, c.constant) << c.line;
        }
    }
}

TEST(Layers, TheStateRulesTellDeclarationsCallsAndVariablesApart) {
    struct Case {
        const char* line;
        bool declaring, variable;
    };
    const Case cases[] = {
        {"void set_store_folders(StoreFolders folders);", true, false},
        {"    static void set_ime_probe(ImeProbe probe);", true, false},
        {"    pavo_runtime::core::set_runtime_log_target({});", false, false},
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
        // The variable's own name: the last word before its initialiser.
        const std::string text = c.line;
        const size_t stop = text.find_first_of("=;{[");
        std::string head = text.substr(0, stop);
        while (!head.empty() && !identifier_char(head.back())) head.pop_back();
        size_t from = head.size();
        while (from > 0 && identifier_char(head[from - 1])) --from;
        const testing_support::Declaration d = testing_support::declaration_of(text, head.substr(from));
        EXPECT_EQ(d.found && !d.constant, c.variable) << c.line;
    }
    EXPECT_EQ(setter_names("a.set_x (1); b::set_y(2); reset_z(3); set_w;"),
              (std::vector<std::string>{"set_x", "set_y"}));
}

// The build's table (each module's DEPS) is the one statement of the layers:
// every #include of a module names the module itself or one it may read, and
// every folder of the program that builds something is a module of the table.
