// What the desktop program reads of its environment, as the compiler saw it.
//
// A variable the test suites set to change what the program does (a test
// aid) is read through pavo_base::test_switch, which a packaged build compiles
// to nothing; a variable a user or the system sets is read with getenv where
// it is used. Each PAVO_ name the program reads with getenv is on the
// reviewed list below, with what it is, so a reader can tell a test aid from
// a setting: a new one either goes through the gate or onto the list. Read
// from each unit's dump of its functions (GIMPLE: macros expanded, joined
// literals joined, each call with its arguments), following the helpers that
// hand their own parameter to getenv, however many there are between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/compiled_units.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

// The PAVO_ variables read with getenv, each a setting of a user or the
// system, or what the program hands to a process of its own.
const std::map<std::string, std::string>& reviewed_settings() {
    static const std::map<std::string, std::string> table = {
        // ---- the user's folders and programs ----
        {"PAVO_DATA_DIR", "the per-user data folder"},
        {"PAVO_CODEX_HOME", "the managed Codex home"},
        {"PAVO_BRINDLE_CONFIG_DIR", "the bridge's configuration folder"},
        {"PAVO_GIT_EXE", "the skill store's Git program"},
        {"PAVO_FFMPEG_PATH", "the FFmpeg program"},
        {"PAVO_FFPROBE_PATH", "the ffprobe program"},
        {"PAVO_MEDIA_MCP_ROOT", "the media server's runtime folder"},
        {"PAVO_MEDIA_TASK_DB", "the media server's task database"},
        {"PAVO_HERMES_STAGE_SHELL", "the interpreter of the Hermes installer's stages"},
        // ---- a model service of the user's own ----
        {"PAVO_API_KEY", "the signed-out window's model key"},
        {"PAVO_MODEL_BASE_URL", "the signed-out window's model service"},
        {"PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "a model service on this machine, taken by the bridge"},
        {"PAVO_CODEX_RESPONSES_PROBE_URL", "where the model probes go"},
        {"PAVO_BRINDLE_SUB2API_BASE_URL", "the bridge's upstream"},
        {"PAVO_SUB2API_SWITCH_URL", "the gateway's group-switch address"},
        // ---- the agents' runs ----
        {"PAVO_AGENT_TIMEOUT", "how long an agent's turn may take"},
        {"PAVO_HERMES_API_MODE", "Hermes's transport"},
        {"PAVO_OPENCODE_API_MODE", "OpenCode's transport"},
        {"PAVO_OPENCODE_PROVIDER_NPM", "OpenCode's provider package"},
        {"PAVO_GUI_SMOKE_TEST_MS", "a window that closes itself (the packaged program's too)"},
        // ---- the installers' sources (mirrors, extra roots of trust) ----
        {"PAVO_NPM_MIRROR_REGISTRY", "the npm mirror"},
        {"PAVO_NODE_MIRROR_BASE", "the Node.js mirror"},
        {"PAVO_HERMES_INSTALLER_URL", "the Hermes community installer"},
        {"PAVO_HERMES_PYPI_MIRROR", "the PyPI mirror"},
        {"PAVO_HERMES_PYTHON_MIRROR", "the Python builds' mirror"},
        {"PAVO_HERMES_MIRROR_BASE", "the Hermes community mirror"},
        {"PAVO_HERMES_GIT_MIRROR_REPOSITORY", "the Hermes sources' mirror"},
        {"PAVO_HERMES_UPSTREAM_REPOSITORY", "the Hermes sources"},
        {"PAVO_HERMES_NODE_OFFICIAL_BASE", "the official Node.js downloads"},
        {"PAVO_UV_OFFICIAL_INSTALLER_URL", "the official uv installer"},
        {"PAVO_UV_RELEASE_BASE", "the uv releases"},
        {"PAVO_UV_GITHUB_RELEASE_BASE", "the uv releases on GitHub"},
        {"PAVO_INSTALLER_CA_FILE", "extra roots of trust for the downloads"},
        // ---- media ----
        {"PAVO_MEDIA_DOWNLOAD_LIMIT", "the largest media download"},
        {"PAVO_FUN_MUSIC_HOST_SUFFIX", "the Fun-Music workspace host (always https)"},
        {"PAVO_AGNES_WEBSITE", "the Agnes service's website"},
        // ---- what the program hands to a process of its own ----
        {"PAVO_DOWNLOAD_URLS_JSON", "the download task's job"},
        {"PAVO_DOWNLOAD_TARGET", "the download task's job"},
        {"PAVO_DOWNLOAD_VALIDATION", "the download task's job"},
        {"PAVO_DOWNLOAD_SHA256", "the download task's job"},
        {"PAVO_DOWNLOAD_MIN_BYTES", "the download task's job"},
        {"PAVO_DOWNLOAD_CONNECT_TIMEOUT", "the download task's job"},
        {"PAVO_DOWNLOAD_READ_TIMEOUT", "the download task's job"},
        {"PAVO_DOWNLOAD_TOTAL_TIMEOUT", "the download task's job"},
        {"PAVO_MEDIA_CONTEXT_FILE", "the media server's turn"},
        {"PAVO_MEDIA_SESSION_TOKEN", "the media worker's login, taken and removed at its start"},
    };
    return table;
}

// The functions that read variables named in a table of their own (the
// compiler sees a name that is no literal), each with the names it reads;
// every PAVO_ one is on the list above.
const std::map<std::string, std::string>& reviewed_table_readers() {
    static const std::map<std::string, std::string> table = {
        {"pavo_runtime::codex_route::read_api_key",
         "the key variables: SUB2API_KEY, PAVO_API_KEY, CUSTOM_API_KEY, OPENAI_API_KEY, ANTHROPIC_*"},
        {"pavo_runtime::codex_route::resolve_route_request",
         "the base addresses: PAVO_MODEL_BASE_URL, SUB2API_BASE_URL, OPENAI_BASE_URL"},
        {"pavo_runtime::core::direct_model_credentials",
         "PAVO_API_KEY, CUSTOM_API_KEY, OPENAI_API_KEY; PAVO_MODEL_BASE_URL, CUSTOM_BASE_URL, OPENAI_BASE_URL"},
        {"pavo_runtime::codex_route::write_codex_config", "LOCALAPPDATA and XDG_DATA_HOME"},
        {"pavo_runtime::media::mcp::adopt_worker_login", "PAVO_MEDIA_SESSION_TOKEN"},
        {"pavo_runtime::installs::agents::hermes::{anonymous}::system_proxy", "http_proxy, HTTPS_PROXY and the like"},
        {"{anonymous}::keep_gl_out", "__EGL_VENDOR_LIBRARY_FILENAMES (the web view helper's)"},
    };
    return table;
}

constexpr std::string_view kGate = "pavo_base::test_switch";
// Stands for a unit whose dump the compiler did not write.
constexpr std::string_view kUnread = "(unread)";

bool identifier(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '}' || c == '{';
}

// The arguments of the call whose "(" ends just before `from`, without the
// blanks around them.
std::vector<std::string> arguments_at(const std::string& line, size_t from) {
    std::vector<std::string> out = testing_support::call_arguments(line, from);
    for (std::string& a : out) {
        a.erase(0, a.find_first_not_of(' '));
        a.erase(a.find_last_not_of(' ') + 1);
    }
    if (out.size() == 1 && out[0].empty()) out.clear();
    return out;
}

struct Call {
    std::string callee;
    std::vector<std::string> arguments;
};

struct Function {
    std::string object;
    std::string name;
    std::vector<std::string> parameters;
    std::vector<Call> calls;
};

// The function's name that ends just before `at` in a line of a dump: a
// qualified name, a template's arguments ("h<const char*>") and a lambda's
// or call operator's brackets ("f()::<lambda(const char*)>::operator()")
// included.
std::string name_before(const std::string& line, size_t at) {
    size_t begin = at;
    // An operator's own symbol ("operator==", "operator<<").
    while (begin > 0 && std::string_view("=!<>+-*/%^&|~[]").find(line[begin - 1]) != std::string_view::npos) --begin;
    if (begin == at || begin < 8 || line.compare(begin - 8, 8, "operator") != 0) begin = at;
    int depth = 0;
    while (begin > 0) {
        const char c = line[begin - 1];
        if (c == ')' || c == '>') ++depth;
        else if (c == '(' || c == '<') {
            if (depth == 0) break;
            --depth;
        } else if (depth == 0 && !identifier(c)) break;
        --begin;
    }
    return line.substr(begin, at - begin);
}

// The functions of a unit's dump, each with its parameters' names and calls.
std::vector<Function> functions_of(const std::string& object, const std::string& gimple) {
    std::vector<Function> out;
    std::istringstream lines(gimple);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const size_t paren = line.find(" (");
        if (line[0] != ' ' && line[0] != '{' && line[0] != '}' && line[0] != ';' && paren != std::string::npos) {
            Function f{object, name_before(line, paren), {}, {}};
            for (const std::string& p : arguments_at(line, paren + 2)) {
                size_t end = p.size();
                while (end > 0 && !identifier(p[end - 1])) --end;
                size_t begin = end;
                while (begin > 0 && identifier(p[begin - 1])) --begin;
                f.parameters.push_back(p.substr(begin, end - begin));
            }
            out.push_back(std::move(f));
            continue;
        }
        if (out.empty()) continue;
        for (size_t at = line.find(" ("); at != std::string::npos; at = line.find(" (", at + 2))
            if (std::string callee = name_before(line, at); !callee.empty())
                out.back().calls.push_back({std::move(callee), arguments_at(line, at + 2)});
    }
    return out;
}

// A reader of the environment by name: the function and which of its
// parameters holds the name.
using Readers = std::map<std::string, size_t>;

// A function of an unnamed namespace and a lambda are their unit's own.
std::string reader_key(const Function& f, const std::string& name) {
    const bool own = name.find("{anonymous}") != std::string::npos || name.find("<lambda") != std::string::npos;
    return own ? f.object + "|" + name : name;
}

std::string reader_key(const Function& f) {
    return reader_key(f, f.name);
}

bool literal(const std::string& argument) {
    return argument.size() >= 2 && argument.front() == '"' && argument.back() == '"';
}

// The C library's and GLib's readers, then every function that hands its own
// parameter to one, until no more are found.
Readers readers_of(const std::vector<Function>& functions) {
    Readers readers = {{"getenv", 0}, {"secure_getenv", 0}, {"g_getenv", 0}};
    for (bool grew = true; grew;) {
        grew = false;
        for (const Function& f : functions) {
            if (f.name == kGate || readers.contains(reader_key(f))) continue;
            for (const Call& call : f.calls) {
                const auto it = readers.find(reader_key(f, call.callee));
                if (it == readers.end() || it->second >= call.arguments.size()) continue;
                const auto p = std::find(f.parameters.begin(), f.parameters.end(), call.arguments[it->second]);
                if (p == f.parameters.end()) continue;
                readers.emplace(reader_key(f), static_cast<size_t>(p - f.parameters.begin()));
                grew = true;
                break;
            }
        }
    }
    return readers;
}

bool table_reader(const std::string& function) {
    return reviewed_table_readers().contains(function);
}

// Each read of the environment the rule refuses, as "<object>: <function>:
// <what>": a PAVO_ name read with getenv (directly or through helpers) that
// the reviewed list does not hold, a setting of that list read through the
// gate, and a name the compiler cannot tell outside the gate, the helpers
// and the reviewed table readers.
std::vector<std::string> refused_reads(const std::vector<Function>& functions) {
    const Readers readers = readers_of(functions);
    std::vector<std::string> out;
    for (const Function& f : functions) {
        if (f.name == kGate) continue;
        for (const Call& call : f.calls) {
            const std::string where = f.object + ": " + f.name + ": " + call.callee;
            if (call.callee == kGate) {
                const std::string name = call.arguments.empty() ? "" : call.arguments[0];
                if (literal(name) && reviewed_settings().contains(name.substr(1, name.size() - 2)))
                    out.push_back(where + " (" + name + ", a setting, read through the test gate)");
                continue;
            }
            const auto it = readers.find(reader_key(f, call.callee));
            if (it == readers.end()) continue;
            if (it->second >= call.arguments.size()) {
                out.push_back(where + " (its arguments cannot be read)");
                continue;
            }
            const std::string& name = call.arguments[it->second];
            if (literal(name)) {
                const std::string text = name.substr(1, name.size() - 2);
                if (text.starts_with("PAVO_") && !reviewed_settings().contains(text))
                    out.push_back(where + " (" + name + ": a test aid goes through " + std::string(kGate) +
                                  ", a setting onto the reviewed list)");
                continue;
            }
            const bool own_parameter = std::find(f.parameters.begin(), f.parameters.end(), name) != f.parameters.end();
            if (own_parameter && readers.contains(reader_key(f))) continue;
            if (!table_reader(f.name)) out.push_back(where + " (" + name + ": a name the compiler cannot tell)");
        }
    }
    return out;
}

// Every PAVO_ literal of the dumps: a setting of the list that none holds is
// read no more.
std::set<std::string> pavo_literals(const std::vector<Function>& functions) {
    std::set<std::string> out;
    for (const Function& f : functions)
        for (const Call& call : f.calls)
            for (const std::string& a : call.arguments)
                if (literal(a) && a.starts_with("\"PAVO_")) out.insert(a.substr(1, a.size() - 2));
    return out;
}

std::vector<testing_support::CompiledUnit> product_units() {
    return testing_support::compiled_units(build_dir(), desktop_dir(), {"tests", "dev_tools"});
}

// The C++ name of a linked symbol as the dumps name its function.
std::string function_name(const std::string& symbol) {
    std::string name = testing_support::demangled(symbol);
    name = name.substr(0, name.find('('));
    for (size_t at = name.find("[abi:cxx11]"); at != std::string::npos; at = name.find("[abi:cxx11]"))
        name.erase(at, 11);
    return name;
}

// The functions of every unit that reads the environment: those that link a
// reader of the C library or GLib, then those that link a helper found to
// hand its parameter to one, until no more are found.
std::vector<Function> reading_functions(const std::vector<testing_support::CompiledUnit>& units, size_t& dumped,
                                        std::vector<std::string>& unread) {
    std::vector<std::vector<std::string>> linked(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const auto symbols = testing_support::undefined_symbols(units[i].directory / units[i].object);
        if (!symbols) unread.push_back(units[i].object + ": not built");
        else
            for (const std::string& s : *symbols) linked[i].push_back(function_name(s));
    }
    std::vector<Function> functions;
    std::vector<bool> done(units.size());
    for (;;) {
        const Readers readers = readers_of(functions);
        std::vector<size_t> wanted;
        for (size_t i = 0; i < units.size(); ++i)
            if (!done[i] && std::any_of(linked[i].begin(), linked[i].end(),
                                        [&](const std::string& name) { return readers.contains(name); }))
                wanted.push_back(i);
        if (wanted.empty()) return functions;
        constexpr size_t workers = 3;
        std::vector<std::future<std::vector<Function>>> parts;
        for (size_t w = 0; w < workers; ++w)
            parts.push_back(std::async(std::launch::async, [&, w] {
                std::vector<Function> found;
                for (size_t k = w; k < wanted.size(); k += workers) {
                    const auto& unit = units[wanted[k]];
                    const auto dump = testing_support::gimple_of(unit);
                    if (!dump) {
                        found.push_back({unit.object, std::string(kUnread), {}, {}});
                        continue;
                    }
                    for (Function& f : functions_of(unit.object, *dump)) found.push_back(std::move(f));
                }
                return found;
            }));
        for (auto& part : parts)
            for (Function& f : part.get()) {
                if (f.name == kUnread) unread.push_back(f.object + ": its calls cannot be read");
                else functions.push_back(std::move(f));
            }
        for (size_t i : wanted) done[i] = true;
        dumped += wanted.size();
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

} // namespace

TEST(EnvironmentReads, EveryPavoVariableIsATestSwitchOrAReviewedSetting) {
    size_t dumped = 0;
    std::vector<std::string> unread;
    const std::vector<Function> functions = reading_functions(product_units(), dumped, unread);
    EXPECT_GT(dumped, 40u) << "the units that read the environment were not found";
    EXPECT_TRUE(unread.empty()) << joined(unread);
    const std::vector<std::string> refused = refused_reads(functions);
    EXPECT_TRUE(refused.empty()) << refused.size() << " reads of the environment:\n" << joined(refused);
    // A setting of the list that no call names and no table reader reads is read no more.
    const std::set<std::string> named = pavo_literals(functions);
    std::set<std::string> defined;
    for (const Function& f : functions) defined.insert(f.name);
    for (const auto& [name, reason] : reviewed_settings())
        EXPECT_TRUE(named.contains(name) ||
                    std::any_of(reviewed_table_readers().begin(), reviewed_table_readers().end(),
                                [&](const auto& reader) { return reader.second.find(name) != std::string::npos; }))
            << name << " (" << reason << ") is read no more: take it off the list";
    for (const auto& [function, reads] : reviewed_table_readers())
        EXPECT_TRUE(defined.contains(function)) << function << " (" << reads << ") is gone: take it off the list";
}

// Probes compiled with a program file's own command: a PAVO_ name read past
// the gate is refused however it is written; the gate, a system's variable
// and a setting of the list pass.
TEST(EnvironmentReads, TheRuleRefusesAReadPastTheGateHoweverItIsWritten) {
    const fs::path plain = desktop_dir() / "pavo_base" / "environment.cpp";
    const std::string head = "#include <cstdlib>\n#include <string>\n#include \"pavo_base/test_switch.h\"\n";
    struct Case {
        const char* what;
        std::string text;
        bool refused;
        std::map<std::string, std::string> beside = {};
    };
    const Case cases[] = {
        {"a direct call", head + "const char* f() { return std::getenv(\"PAVO_PROBE_AID\"); }\n", true},
        {"a macro of another header",
         head + "#include \"aid.h\"\nconst char* f() { return READ_AID; }\n",
         true,
         {{"aid.h", "#include <cstdlib>\n#define READ_AID std::getenv(\"PAVO_PROBE_AID\")\n"}}},
        {"a name of joined literals", head + "const char* f() { return std::getenv(\"PAVO_\" \"PROBE_AID\"); }\n",
         true},
        {"a name joined in a macro",
         head + "#define AID(n) std::getenv(\"PAVO_\" #n)\nconst char* f() { return AID(PROBE_AID); }\n", true},
        {"two helpers that hand the name on",
         head + "static const char* raw(const char* n) { return std::getenv(n); }\n"
                "static std::string text(const char* fallback, const char* n) { const char* v = raw(n); "
                "return v ? v : fallback; }\nstd::string f() { return text(\"\", \"PAVO_PROBE_AID\"); }\n",
         true},
        {"a lambda that takes the name",
         head + "const char* f() { auto read = [](const char* n) { return std::getenv(n); }; "
                "return read(\"PAVO_PROBE_AID\"); }\n",
         true},
        {"a class's call operator",
         head + "struct Read { const char* operator()(const char* n) const { return std::getenv(n); } };\n"
                "const char* f() { return Read{}(\"PAVO_PROBE_AID\"); }\n",
         true},
        {"a template",
         head + "template <class T> const char* read(T n) { return std::getenv(n); }\n"
                "const char* f() { return read(\"PAVO_PROBE_AID\"); }\n",
         true},
        {"the C library's other reader", head + "const char* f() { return secure_getenv(\"PAVO_PROBE_AID\"); }\n",
         true},
        {"a name built at run time",
         head + "const char* f(const std::string& tail) { return std::getenv((\"PAVO_\" + tail).c_str()); }\n", true},
        {"a setting of the list read through the gate",
         head + "const char* f() { return pavo_base::test_switch(\"PAVO_DATA_DIR\"); }\n", true},
        {"the gate", head + "const char* f() { return pavo_base::test_switch(\"PAVO_PROBE_AID\"); }\n", false},
        {"the gate's address form",
         head + "bool f() { return pavo_base::test_service_address(\"PAVO_PROBE_HOST\").has_value(); }\n", false},
        {"a variable of the system", head + "const char* f() { return std::getenv(\"XDG_CONFIG_HOME\"); }\n", false},
        {"a setting of the list", head + "const char* f() { return std::getenv(\"PAVO_DATA_DIR\"); }\n", false},
        {"a helper given a setting of the list",
         head + "static const char* raw(const char* n) { return std::getenv(n); }\n"
                "const char* f() { return raw(\"PAVO_AGENT_TIMEOUT\"); }\n",
         false},
    };
    for (const Case& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), plain, c.text, c.beside);
        ASSERT_TRUE(probe) << "no compile command for " << plain;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        const std::vector<std::string> refused = refused_reads(functions_of("probe.o", probe->gimple));
        EXPECT_EQ(!refused.empty(), c.refused) << c.what << ":\n" << joined(refused);
    }
}
