// The program-wide forms of the folders and of the runtime state answer for
// the window's conversation, whatever conversation the calling thread works
// for. A caller that serves one conversation reads that conversation's runtime
// state instead (brindle_config_dir(runtime), media_context_file(runtime), the
// CODEX_HOME of its values), so only the places that work for no conversation,
// or for the window's own, call these forms: the table below names each, with
// its reason, and a call anywhere else fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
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
#include "testing/temp_env.h"
#include "testing/macro_text.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

// The forms the rule is about. Each is the one without arguments: the forms
// that take a conversation's runtime state are what the others call.
const std::set<std::string>& program_wide_forms() {
    static const std::set<std::string> forms = {"media_context_file", "get_pavo_brindle_config_dir",
                                                "get_pavo_codex_home", "process_wide_state"};
    return forms;
}

struct Caller {
    std::string file; // relative to desktop/
    std::set<std::string> forms;
    std::string reason;
};

const std::vector<Caller>& named_callers() {
    static const std::vector<Caller> callers = {
        {"billing_client/codex_home.cpp",
         {"get_pavo_codex_home"},
         "the lookup's own module: the managed Codex homes a sign-out wipes start with the program-wide one"},
        {"pavo_runtime/core/conversation_state.cpp",
         {"process_wide_state"},
         "the set's own module: is_window_state tells the window's set from a background conversation's"},
        {"pavo_runtime/agent_tools/media_mcp_config.cpp",
         {"media_context_file"},
         "the form's own module: the window's conversation has the program-wide context file"},
        {"pavo_runtime/media/mcp/paths.cpp",
         {"media_context_file"},
         "the media server's own paths: the server the window starts serves the window's conversation"},
        {"pavo_runtime/bridge/brindle_folders.cpp",
         {"get_pavo_codex_home", "get_pavo_brindle_config_dir", "process_wide_state"},
         "the bridge's program-wide folders: its own forms, and the window's folder once its conversation fixed it"},
        {"pavo_runtime/bridge/sign_out.cpp",
         {"get_pavo_brindle_config_dir", "process_wide_state"},
         "signing out works for no conversation: every bridge database is cleared, and the account client learns "
         "the window conversation's Codex home"},
        {"pavo_runtime/codex/codex_agent.cpp",
         {"get_pavo_brindle_config_dir", "process_wide_state"},
         "ensure_window_codex_paths fixes the window conversation's folders in the program-wide set, once"},
        {"pavo_app/window/window_conversation.h",
         {"process_wide_state"},
         "the window's conversation is the one served with the program-wide set"},
        {"pavo_app/account/switcher.cpp",
         {"process_wide_state"},
         "signing out works for no conversation: the window conversation's route is forgotten and the key of its "
         "Codex home cleared"},
    };
    return callers;
}

struct Call {
    int line = 0;
    std::string form;
};

bool identifier(const std::string& token) {
    return !token.empty() && (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_');
}

// The calls of a program-wide form in `source`: its name (qualified or not)
// with an empty argument list, where what stands before the name is no type.
// A declaration or definition ("fs::path get_pavo_codex_home() {") names a
// type first; a call follows an operator, a bracket, a keyword like return,
// or starts a statement.
std::vector<Call> program_wide_calls(std::string_view source) {
    static const std::set<std::string> keywords = {"return", "co_return", "throw", "case", "else", "do"};
    const std::vector<testing_support::Token> tokens = testing_support::code_tokens(source);
    std::vector<Call> out;
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (!program_wide_forms().contains(tokens[i].text)) continue;
        if (tokens[i + 1].text != "(" || tokens[i + 2].text != ")") continue;
        // Past the qualification (pavo_runtime::bridge::).
        std::size_t before = i;
        while (before >= 2 && tokens[before - 1].text == "::" && identifier(tokens[before - 2].text)) before -= 2;
        if (before >= 1 && tokens[before - 1].text == "::") --before; // ::name()
        const std::string prev = before > 0 ? tokens[before - 1].text : "";
        const std::string prev2 = before > 1 ? tokens[before - 2].text : "";
        const bool typed =
            (identifier(prev) && !keywords.contains(prev)) || prev == ">" ||
            ((prev == "*" || prev == "&") && (prev2 == ">" || (identifier(prev2) && !keywords.contains(prev2))));
        if (!typed) out.push_back({tokens[i].line, tokens[i].text});
    }
    return out;
}

// "file:line: form" for each call in the product sources that the table does
// not name (`allowed`: file to forms).
std::vector<std::string> unnamed_calls(const fs::path& root,
                                       const std::map<std::string, std::set<std::string>>& allowed) {
    std::vector<std::string> found;
    const fs::path real = fs::weakly_canonical(root);
    for (const fs::path& path : testing_support::program_files_under(root, {"tests"})) {
        const fs::path file = path.lexically_relative(real);
        const std::string text = testing_support::program_text(path);
        const std::string name = file.generic_string();
        const auto listed = allowed.find(name);
        for (const Call& call : program_wide_calls(text))
            if (listed == allowed.end() || !listed->second.contains(call.form))
                found.push_back(name + ":" + std::to_string(call.line) + ": " + call.form);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::map<std::string, std::set<std::string>> allowed_calls() {
    std::map<std::string, std::set<std::string>> out;
    for (const Caller& c : named_callers()) out[c.file].insert(c.forms.begin(), c.forms.end());
    return out;
}

fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

// The forms an object links (its undefined symbols, by their C++ names): a
// call, its address taken or handed on, however the source spelled it.
std::set<std::string> forms_linked(const std::vector<std::string>& undefined) {
    std::set<std::string> out;
    for (const std::string& symbol : undefined) {
        const std::string name = testing_support::demangled(symbol);
        for (const std::string& form : program_wide_forms())
            if (name == form + "()" || name.ends_with("::" + form + "()")) out.insert(form);
    }
    return out;
}

} // namespace

// What the objects link: a unit reaches a form only where its own file, or a
// program header it opened, is named for it.
TEST(ProgramWideForms, NoObjectOutsideTheNamedCallersLinksThem) {
    const auto units = testing_support::compiled_units(build_dir(), desktop_dir(), {"tests"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    const auto opened = testing_support::opened_files(build_dir());
    const auto allowed = allowed_calls();
    const fs::path root = fs::weakly_canonical(desktop_dir());
    int linking = 0;
    for (const auto& unit : units) {
        const auto undefined = testing_support::undefined_symbols(unit.directory / unit.object);
        ASSERT_TRUE(undefined) << unit.object << ": not built";
        const std::set<std::string> forms = forms_linked(*undefined);
        if (forms.empty()) continue;
        ++linking;
        std::set<std::string> named;
        std::vector<fs::path> files = {unit.source};
        if (const auto it = opened.find(unit.object); it != opened.end())
            files.insert(files.end(), it->second.begin(), it->second.end());
        for (const fs::path& file : files)
            if (const auto it = allowed.find(fs::weakly_canonical(file).lexically_relative(root).generic_string());
                it != allowed.end())
                named.insert(it->second.begin(), it->second.end());
        for (const std::string& form : forms)
            EXPECT_TRUE(named.contains(form)) << unit.object << " links " << form
                                              << " outside its named callers (a conversation's work reads its own "
                                                 "runtime state)";
    }
    EXPECT_GT(linking, 3) << "no object links a program-wide form";
}

// The address of a form taken (or the form handed on) is no call the tokens
// see; the object links it all the same.
TEST(ProgramWideForms, AFormsAddressTakenIsFoundInTheObject) {
    const fs::path source = desktop_dir() / "pavo_runtime" / "hermes" / "hermes_config.cpp";
    const struct {
        const char* what;
        std::string text;
        bool found;
    } cases[] = {
        {"its address taken",
         "#include \"pavo_runtime/core/conversation_state.h\"\n"
         "auto probe_state = &pavo_runtime::core::process_wide_state;\n",
         true},
        {"handed on as a function",
         "#include <functional>\n#include \"pavo_runtime/core/conversation_state.h\"\n"
         "std::function<pavo_runtime::core::RuntimeStatePtr()> probe_state() { return "
         "pavo_runtime::core::process_wide_state; }\n",
         true},
        {"a call",
         "#include \"pavo_runtime/core/conversation_state.h\"\nauto probe_state() { return "
         "pavo_runtime::core::process_wide_state(); }\n",
         true},
        {"only declared", "#include \"pavo_runtime/core/conversation_state.h\"\nint probe() { return 1; }\n", false},
    };
    for (const auto& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), source, c.text);
        ASSERT_TRUE(probe) << "no compile command for " << source;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        EXPECT_EQ(forms_linked(probe->undefined).contains("process_wide_state"), c.found) << c.what;
    }
    // The first two pass the tokens' rule, which sees no call.
    EXPECT_TRUE(program_wide_calls(cases[0].text).empty());
}

TEST(ProgramWideForms, OnlyTheNamedCallersCallThem) {
    ASSERT_TRUE(fs::is_directory(desktop_dir() / "pavo_runtime")) << desktop_dir();
    const auto found = unnamed_calls(desktop_dir(), allowed_calls());
    EXPECT_TRUE(found.empty()) << "calls of a program-wide form outside its named callers (a conversation's work "
                                  "reads its own runtime state):\n"
                               << ::testing::PrintToString(found);
}

// Every named caller still calls what it is named for: a place that stopped
// leaves the table.
TEST(ProgramWideForms, TheTableNamesOnlyCallsThatAreThere) {
    const auto found = unnamed_calls(desktop_dir(), {});
    for (const Caller& c : named_callers())
        for (const std::string& form : c.forms) {
            const bool there = std::any_of(found.begin(), found.end(), [&](const std::string& f) {
                return f.starts_with(c.file + ":") && f.ends_with(": " + form);
            });
            EXPECT_TRUE(there) << c.file << " (" << c.reason << ") no longer calls " << form
                               << ": take it off the table";
        }
}

// What the rule counts as a call, and what not.
TEST(ProgramWideForms, TheRuleTellsCallsFromDeclarations) {
    const struct {
        const char* code;
        std::vector<std::string> calls;
    } cases[] = {
        {"auto home = bridge::get_pavo_codex_home();", {"get_pavo_codex_home"}},
        {"    return get_pavo_brindle_config_dir() / \"brindle.db\";", {"get_pavo_brindle_config_dir"}},
        {"invalidate(*pavo_runtime::core::process_wide_state());", {"process_wide_state"}},
        {"if (!process_wide_state()->values().CODEX_HOME.empty()) return;", {"process_wide_state"}},
        {"[] { return ::pavo_runtime::core::process_wide_state(); }", {"process_wide_state"}},
        {"f(media_context_file(),\n  other);", {"media_context_file"}},
        {"process_wide_state ( ) -> update(fn);", {"process_wide_state"}},
        {"std::filesystem::path get_pavo_codex_home();", {}},
        {"fs::path pavo_runtime::bridge::get_pavo_codex_home() {", {}},
        {"RuntimeStatePtr process_wide_state();", {}},
        {"std::shared_ptr<State> process_wide_state() {", {}},
        {"const fs::path& media_context_file();", {}},
        {"auto file = media_context_file(*runtime);", {}},
        {"// get_pavo_codex_home() is the program-wide lookup", {}},
        {"log(\"process_wide_state() was read\");", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        for (const Call& call : program_wide_calls(c.code)) calls.push_back(call.form);
        EXPECT_EQ(calls, c.calls) << c.code;
    }
}

// A probe source of a conversation's work (a copy of the tree with one file
// added) that reaches the window's folders fails the rule, naming the file, the
// line and the form; the same file named in the table passes.
TEST(ProgramWideForms, ACallOutsideTheNamedCallersIsFound) {
    testing_support::TempDir dir;
    const fs::path probe = dir.path() / "pavo_runtime" / "hermes" / "probe.cpp";
    fs::create_directories(probe.parent_path());
    std::ofstream(probe) << "#include \"pavo_runtime/bridge/brindle_folders.h\"\n\n"
                            "fs::path probe_folder(const ConversationRuntimeState& runtime) {\n"
                            "    (void)runtime;\n"
                            "    return pavo_runtime::bridge::get_pavo_brindle_config_dir();\n"
                            "}\n";
    EXPECT_EQ(unnamed_calls(dir.path(), allowed_calls()),
              (std::vector<std::string>{"pavo_runtime/hermes/probe.cpp:5: get_pavo_brindle_config_dir"}));
    EXPECT_TRUE(
        unnamed_calls(dir.path(), {{"pavo_runtime/hermes/probe.cpp", {"get_pavo_brindle_config_dir"}}}).empty());
}
