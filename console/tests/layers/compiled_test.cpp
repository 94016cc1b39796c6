// The walls held on what the compiler saw, not on how a line is spelled: the
// symbols each of the program's objects links (no thread of its own outside
// src/threads), the files the compiler opened for each unit (no other
// module's file reached past the include folders), and the preprocessed text
// of every handler of everything (macros and other headers' helpers expanded).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layer_check.h"
#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/empty_catch.h"
#include "testing/file_write_probes.h"
#include "testing/macro_text.h"
#include "testing/name_lookups.h"
#include "testing/outcome_records.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

namespace {

fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

fs::path console_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string module_of(const std::string& relative) {
    static const layer_check::ModuleMap map = layer_check::module_map_by_build(build_dir());
    return layer_check::module_of_source(relative, map);
}

std::vector<testing_support::CompiledUnit> product_units(const std::vector<fs::path>& skipped) {
    return testing_support::compiled_units(build_dir(), console_dir(), skipped);
}

} // namespace

// No object of the program but the threads module's links a way to start a
// thread, however its source spelled it: the proxy's io_context runs on
// threads::start's threads, and asio starts none of its own behind it.
TEST(CompiledWalls, NoObjectButTheStartersLinksAThreadStart) {
    const auto units = product_units({"tests", "src/threads"});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    // asio's scheduler has a thread of its own only when made as the service
    // of a context that is no io_context; an io_context (all the proxy runs)
    // makes its own without one, so the branch is compiled in but never runs.
    // The proxy's own client looks names up on a thread of threads::start
    // (direct_client/name_lookup.h), never through asio's resolver, whose
    // async_resolve starts a work thread of its own.
    const std::vector<testing_support::ReviewedCaller> reviewed = {
        {"boost::asio::execution_context::service* "
         "boost::asio::detail::service_registry::create<boost::asio::detail::scheduler,",
         "an io_context's scheduler is its own, made without a thread"},
        {"boost::asio::detail::scheduler::scheduler(", "the same scheduler, its constructor compiled in whole"},
    };
    const auto found = testing_support::thread_starts_linked(units, reviewed);
    EXPECT_TRUE(found.empty()) << joined(found);
}

// No object of the program lets a thread go unjoined, the starter's own
// included: a body that ends its own handle hands its thread to the reaper.
TEST(CompiledWalls, NoObjectOfTheProgramDetachesAThread) {
    const auto units = product_units({"tests"});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    // asio's scheduler lets its own thread go when it ends; an io_context's
    // scheduler has none (see the rule above), so the branch never runs.
    const std::vector<testing_support::ReviewedCaller> reviewed = {
        {"boost::asio::detail::scheduler::shutdown()", "an io_context's scheduler has no thread to let go"},
        {"boost::asio::detail::scheduler::~scheduler()", "the same scheduler's end"},
    };
    const auto found = testing_support::thread_detaches_linked(units, reviewed);
    EXPECT_TRUE(found.empty()) << joined(found);
}

// A starter looked up by name links no starter: outside the program's entry
// (its lazy libraries), every lookup by name (dlsym, dlvsym) is handed a name
// the compiler sees as a constant, and none of those names a thread start. A
// name made at run time could be any.
TEST(CompiledWalls, NoObjectOutsideTheEntryLooksUpAThreadStartByName) {
    const auto units = product_units({"tests", "app"});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    const auto found = testing_support::lookups_by_name(units, console_dir(), {});
    EXPECT_TRUE(found.empty()) << joined(found);
    const fs::path plain = console_dir() / "src" / "database" / "maintenance.cpp";
    const struct {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        {"pthread_create through dlsym",
         "#include <dlfcn.h>\nvoid* f() { return dlsym(RTLD_DEFAULT, \"pthread_create\"); }\n", true},
        {"a name built from two strings",
         "#include <dlfcn.h>\n#include <string>\nvoid* f(void* lib) {\n"
         "    const std::string name = std::string(\"brindle_js_\") + \"abi\";\n"
         "    return dlsym(lib, name.c_str());\n}\n",
         true},
        {"a name handed in",
         "#include <dlfcn.h>\nvoid* f(void* lib, const char* name) { return dlvsym(lib, name, \"V1\"); }\n", true},
        {"a script engine's entry through dlsym",
         "#include <dlfcn.h>\nvoid* f(void* lib) { return dlsym(lib, \"brindle_js_abi\"); }\n", false},
    };
    for (const auto& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), plain, c.text);
        ASSERT_TRUE(probe && probe->compiled) << c.what;
        const auto looked_up = testing_support::lookups_by_name(probe->gimple, "src/database/maintenance.cpp", {});
        EXPECT_EQ(!looked_up.empty(), c.refused) << c.what << ": " << joined(looked_up);
    }
}

// Every file of the program a unit opened came through the include folders
// the build gave its module, or is its own module's.
TEST(CompiledWalls, NoUnitOpensAnotherModulesFilePastTheIncludeFolders) {
    const auto units = product_units({"tests"});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    const auto opened = testing_support::opened_files(build_dir());
    ASSERT_GT(opened.size(), 200u) << "ninja's log names no file a unit opened";
    const auto found = testing_support::side_doors_of(opened, units, console_dir(), module_of);
    EXPECT_TRUE(found.empty()) << joined(found);
}

// An include written through a macro passes every rule that reads the
// written line; the files the compiler opened show where it went: a room's
// private header reached from the room beside it, or a module's header found
// from the file's own folder instead of through the include folders.
TEST(CompiledWalls, TheIncludeRuleReadsTheFilesTheCompilerOpened) {
    const fs::path entry = console_dir() / "src" / "cli" / "entry" / "entry.cpp";
    const fs::path room = console_dir() / "src" / "cli" / "tui" / "mcp_prompt" / "mcp.cpp";
    struct Case {
        const char* what;
        fs::path source;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"a room's private header through a macro", room,
         "#define ROOM \"../provider_form/internal.h\"\n#include ROOM\n", true},
        {"a room's private header from another room, through its folder's link in the include folders", room,
         "#include \"cli/tui/mcp_prompt/../provider_form/internal.h\"\n", true},
        {"a room's private header from another room, by a relative path", room,
         "#include \"../provider_form/internal.h\"\n", true},
        {"a declared module's header by a path from the file's folder, through a macro", entry,
         "#define UI \"../ui/text.h\"\n#include UI\n", true},
        {"its own header", entry, "#include \"cli/entry/entry.h\"\n", false},
        {"a module it declares, through its include folders", entry, "#include \"cli/ui/text.h\"\n", false},
        {"a room's offered header", room, "#include \"cli/tui/provider_form/form.h\"\n", false},
    };
    for (const Case& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), c.source, c.text);
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        const auto doors = testing_support::side_door_opens(c.source, probe->opened, console_dir(), module_of);
        EXPECT_EQ(!doors.empty(), c.refused) << c.what << ": " << joined(doors);
    }
}

// A link in the tree is read as the file it leads to: a header of one module
// linked into another's folder is that module's, however it is included.
TEST(CompiledWalls, TheIncludeRuleFollowsALinkToWhereItLeads) {
    const testing_support::TempDir root;
    for (const char* name : {"src/room/view.cpp", "src/room/own.h", "src/store/internal.h"}) {
        fs::create_directories((root.path() / name).parent_path());
        testing_support::write_file(root.path() / name, "\n");
    }
    fs::create_symlink(root.path() / "src" / "store" / "internal.h", root.path() / "src" / "room" / "door.h");
    fs::create_symlink(root.path() / "src" / "room" / "own.h", root.path() / "src" / "room" / "again.h");
    const auto module = [](const std::string& relative) {
        return relative.starts_with("src/") ? relative.substr(4, relative.find('/', 4) - 4) : std::string();
    };
    const fs::path source = root.path() / "src" / "room" / "view.cpp";
    const struct {
        const char* opened;
        std::vector<std::string> doors;
    } cases[] = {
        {"src/room/door.h", {"src/room/door.h, a link to src/store/internal.h (store)"}},
        {"src/room/again.h", {}},
        {"src/room/own.h", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing_support::side_door_opens(source, {root.path() / c.opened}, root.path(), module), c.doors)
            << c.opened;
}

// The console hands errors on as values; a handler of everything ends in a
// throw, the error handed back (returned, stored where it outlives the
// handler), a line of spdlog's at a level the program writes (its default
// level is `err`: a warning, an info line, a debug or trace line is read by
// nobody, so a handler whose only act is one is silent) or, where the failure
// is meant to go unseen, the named drop `brindle::core::drop_error`. It names
// no reporter of its own, so no file may declare one by the desktop's name.
const testing_support::HandlerEnds& console_ends() {
    static const testing_support::HandlerEnds ends = {{"report_error"},
                                                      {"drop_error"},
                                                      {"src/core/drop.h", "src/core/drop.cpp"},
                                                      {},
                                                      {"trace", "debug", "info", "warn"}};
    return ends;
}

// The handlers whose one act is the warning their task is asked to leave (a
// periodic task that failed once goes on at its next tick; a request-log row
// that failed leaves the batch's other rows written): the warning is read
// only when the log filter lets warnings through, as the program's notes say.
const std::vector<std::pair<std::string, std::string>>& reviewed_warnings() {
    static const std::vector<std::pair<std::string, std::string>> reviewed = {
        {"src/database/maintenance.cpp:", "the periodic usage maintenance's failed run"},
        {"src/services/session_usage/import.cpp:", "the periodic session usage sync's failed run"},
        {"src/database/batch_writer.cpp:", "a request-log row or batch end that failed"},
    };
    return reviewed;
}

bool reviewed_warning(const std::string& finding) {
    return std::ranges::any_of(reviewed_warnings(),
                               [&](const auto& r) { return finding.find(r.first) != std::string::npos; });
}

// Every handler of everything in the program, read as the compiler reads it
// (its unit preprocessed), ends in a throw, the error handed back or a line
// of spdlog's: handing the error to any other call is none.
TEST(CompiledWalls, NoCatchAllActsUnseenOnceItsMacrosAreExpanded) {
    std::set<std::string> warned;
    std::set<std::string> found;
    int read = 0;
    // A unit is read for its own handlers and for those of every header it
    // opened (any extension), each header through one unit.
    for (const auto& unit : testing_support::units_reaching(
             product_units({"tests"}), testing_support::opened_files(build_dir()), console_dir(), "catch")) {
        ++read;
        const auto expanded = testing_support::preprocessed(unit);
        if (!expanded) {
            found.insert(unit.object + ": the preprocessor failed");
            continue;
        }
        for (const std::string& f : testing_support::silent_catches_preprocessed(
                 *expanded, console_dir(), console_ends(), [&] { return testing_support::gimple_of(unit, true); }))
            (reviewed_warning(f) ? warned : found).insert(f);
    }
    EXPECT_GT(read, 3);
    EXPECT_TRUE(found.empty()) << joined(std::vector<std::string>(found.begin(), found.end()));
    // Each reviewed handler is still there: a mended one leaves the list.
    for (const auto& [file, why] : reviewed_warnings())
        EXPECT_TRUE(
            std::ranges::any_of(warned, [&](const std::string& f) { return f.find(file) != std::string::npos; }))
            << file << " (" << why << ") no longer warns alone";
}

// What ends a handler of everything in the console and what does not, read
// as the compiler reads the handler: a line below the default level is none.
TEST(CompiledWalls, TheCatchAllRuleCountsALineBelowTheDefaultLevelAsSilent) {
    const fs::path plain = console_dir() / "src" / "database" / "maintenance.cpp";
    const std::string head =
        "#include <spdlog/spdlog.h>\n#include <stdexcept>\n#include \"core/drop.h\"\nvoid work();\n";
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    };
    const auto handler = [&](const std::string& body, const std::string& before = "") {
        return head + before + "void f() { try { work(); } catch (const std::exception& e) { " + body + " } }\n";
    };
    const std::string warn_level = "constexpr auto kLevel = spdlog::level::warn;\n";
    const Case cases[] = {
        {"a warning", handler("spdlog::warn(\"work failed: {}\", e.what());"), true},
        {"an info line", handler("spdlog::info(\"work failed: {}\", e.what());"), true},
        {"a debug line", handler("spdlog::debug(\"work failed: {}\", e.what());"), true},
        {"a trace line", handler("spdlog::trace(\"work failed: {}\", e.what());"), true},
        {"a line at a level given below the default",
         handler("spdlog::log(spdlog::level::warn, \"work failed: {}\", e.what());"), true},
        {"a warning through spdlog's macro", handler("SPDLOG_WARN(\"work failed: {}\", e.what());"), true},
        {"a line at a level held in a constant below the default",
         handler("spdlog::log(kLevel, \"work failed: {}\", e.what());", warn_level), true},
        {"a line at a level given as a number below the default",
         handler("spdlog::log(static_cast<spdlog::level::level_enum>(3), \"work failed: {}\", e.what());"), true},
        {"a line at a level made from a number below the default",
         handler("spdlog::log(spdlog::level::level_enum{2}, \"work failed: {}\", e.what());"), true},
        {"a line at a level the handler is handed",
         head + "void f(spdlog::level::level_enum shown) { try { work(); } catch (const std::exception& e) { "
                "spdlog::log(shown, \"work failed: {}\", e.what()); } }\n",
         true},
        {"a line at a constant that is given two levels",
         handler("spdlog::log(kLevel, \"work failed: {}\", e.what());",
                 "namespace a { constexpr auto kLevel = spdlog::level::err; }\n" + warn_level),
         true},
        {"a logger's line at a level below the default",
         handler("spdlog::default_logger()->log(spdlog::level::info, \"work failed: {}\", e.what());"), true},
        {"a logger's warning", handler("spdlog::default_logger()->warn(\"work failed: {}\", e.what());"), true},
        {"a logger's line at a level held in a constant below the default",
         handler("spdlog::default_logger()->log(kLevel, \"work failed: {}\", e.what());", warn_level), true},
        {"a line at a level computed below the default",
         handler("spdlog::log(static_cast<spdlog::level::level_enum>(kBase + 1), \"work failed: {}\", e.what());",
                 "constexpr int kBase = 2;\n"),
         true},
        {"a line at a level chosen when it runs",
         handler("spdlog::log(pick(), \"work failed: {}\", e.what());", "spdlog::level::level_enum pick();\n"), true},
        {"a method named log of another object",
         handler("sink.log(spdlog::level::err, \"work failed\");",
                 "struct Sink { void log(spdlog::level::level_enum, const char*); };\nextern Sink sink;\n"),
         true},
        {"an error line of a logger that is no spdlog logger",
         handler("sink->error(\"work failed\");", "struct Sink { void error(const char*); };\nextern Sink* sink;\n"),
         true},
        {"the drop without a reason", handler("brindle::core::drop_error(e, \"\");"), true},
        {"an error line", handler("spdlog::error(\"work failed: {}\", e.what());"), false},
        {"a critical line", handler("spdlog::critical(\"work failed: {}\", e.what());"), false},
        {"a line at the error level given", handler("spdlog::log(spdlog::level::err, \"work failed: {}\", e.what());"),
         false},
        {"a line at the error level held in a constant",
         handler("spdlog::log(kShown, \"work failed: {}\", e.what());",
                 "constexpr auto kShown = spdlog::level::err;\n"),
         false},
        {"a line at the error level given as a number",
         handler("spdlog::log(static_cast<spdlog::level::level_enum>(4), \"work failed: {}\", e.what());"), false},
        {"a logger's line at the error level",
         handler("spdlog::default_logger()->log(spdlog::level::err, \"work failed: {}\", e.what());"), false},
        {"a logger's error line", handler("spdlog::default_logger()->error(\"work failed: {}\", e.what());"), false},
        {"a named logger's critical line",
         handler("logger.critical(\"work failed: {}\", e.what());", "extern spdlog::logger& logger;\n"), false},
        {"an error through spdlog's macro", handler("SPDLOG_ERROR(\"work failed: {}\", e.what());"), false},
        {"an error through spdlog's logger macro",
         handler("SPDLOG_LOGGER_ERROR(spdlog::default_logger(), \"work failed: {}\", e.what());"), false},
        {"a logger's line at the error level held in a constant",
         handler("spdlog::default_logger()->log(kShown, \"work failed: {}\", e.what());",
                 "constexpr auto kShown = spdlog::level::err;\n"),
         false},
        {"a line at a level computed to the error level",
         handler("spdlog::log(static_cast<spdlog::level::level_enum>(kBase + 1), \"work failed: {}\", e.what());",
                 "constexpr int kBase = 3;\n"),
         false},
        {"the named drop with its reason", handler("brindle::core::drop_error(e, \"the next pass tries again\");"),
         false},
        {"a rethrow", handler("throw;"), false},
    };
    for (const Case& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), plain, c.text);
        ASSERT_TRUE(probe) << "no compile command for " << plain;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        const auto found =
            testing_support::silent_catches_preprocessed(probe->preprocessed, probe->folder, console_ends(), [&] {
                return std::optional<std::string>(probe->gimple_places);
            });
        EXPECT_EQ(!found.empty(), c.refused) << c.what << ": " << joined(found);
    }
}

namespace {

// The files of the list (under console/src), each with its reason.
std::map<std::string, std::string> listed() {
    std::map<std::string, std::string> out;
    std::ifstream in(console_dir() / "src" / "file_layer" / "writers_outside.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

} // namespace

// No object of the console writes, renames, links or removes a file past the
// file layer (file_layer) but the places its list names with why
// (file_layer/writers_outside.txt): read from the symbols each object links
// and the flags of each open it makes, so an alias, a macro or a helper's
// header hides none. The list names no place that writes nothing.
TEST(FileWriters, NoObjectWritesAFilePastTheLayerButTheListedPlaces) {
    const auto list = listed();
    ASSERT_FALSE(list.empty());
    const auto units = testing_support::compiled_units(build_dir(), console_dir(), {"tests", "src/file_layer"});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    std::set<std::string> used;
    const auto found =
        testing_support::file_writes_linked(units, [&](const testing_support::CompiledUnit& unit, const std::string&) {
            const std::string source = unit.source.lexically_relative(console_dir() / "src").generic_string();
            if (!list.contains(source)) return false;
            used.insert(source);
            return true;
        });
    EXPECT_TRUE(found.empty()) << "written past the file layer and not in file_layer/writers_outside.txt:\n"
                               << joined(found);
    for (const auto& [file, why] : list) {
        EXPECT_TRUE(used.contains(file)) << file << " is listed but writes nothing past the layer any more";
        EXPECT_FALSE(why.empty()) << file;
    }
}

TEST(FileWriters, TheWriteRuleRefusesEverySpellingOfAWrite) {
    const fs::path backup = console_dir() / "src" / "services" / "backup" / "config_backup.cpp";
    for (const auto& c : testing_support::file_write_probes()) {
        const auto probe = testing_support::compile_object_as(build_dir(), backup, c.text);
        ASSERT_TRUE(probe) << "no compile command for " << backup;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        auto writes = testing_support::file_writing_symbols(probe->undefined);
        for (const std::string& call : testing_support::file_writing_opens(probe->gimple)) writes.push_back(call);
        EXPECT_EQ(!writes.empty(), c.refused) << c.what << ": " << joined(writes);
    }
}

namespace {

// The one module that writes rows of the providers table: the provider store.
const fs::path kProviderStore = "src/database/dao";

// The whole-database jobs that write provider rows beside the store, each with why.
const std::map<std::string, std::string> kProviderRowsBesideTheStore = {
    {"src/database/migrations.cpp", "a schema migration rewrites the rows' meta inside the migration's transaction"},
    {"src/database/legacy_import.cpp", "the one-time import of an older program's configuration into an empty table"},
    {"src/database/backup_import.cpp", "an imported backup's settings rewritten to this version's form inside the "
                                       "import's transaction"},
};

// The row writers of the providers table below the store, which only the
// store (and the whole-database jobs above) may call.
const std::vector<std::string> kProviderRowWriters = {
    "save_provider(",          "set_current_provider(",    "delete_provider(",
    "update_settings_config(", "seed_official_providers(",
};

// The provider row writers an object calls, read from the symbols it links.
std::vector<std::string> provider_row_calls(const fs::path& object) {
    std::vector<std::string> out;
    const auto symbols = testing_support::undefined_symbols(object);
    if (!symbols) return {"<" + object.string() + " unreadable>"};
    for (const std::string& symbol : *symbols) {
        const std::string name = testing_support::demangled(symbol);
        constexpr std::string_view kDao = "brindle::database::dao::providers::";
        if (!name.starts_with(kDao)) continue;
        const std::string_view rest = std::string_view(name).substr(kDao.size());
        for (const std::string& writer : kProviderRowWriters)
            if (rest.starts_with(writer)) out.push_back(name);
    }
    return out;
}

} // namespace

// Provider rows are written by one module: no object of the console outside
// the provider store and the named whole-database jobs holds SQL that
// inserts, updates or deletes rows of `providers`, read from the literals as
// the compiler joined them (a macro, a split literal or a raw string hides
// none), nor calls the row writers below the store.
TEST(CompiledWalls, NoObjectButTheProviderStoreWritesProviderRows) {
    const auto units = product_units({"tests", kProviderStore});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    std::set<std::string> used;
    std::vector<std::string> found;
    for (const auto& unit : units) {
        auto writes = testing_support::table_writes_in(unit.directory / unit.object, "providers");
        for (std::string& call : provider_row_calls(unit.directory / unit.object)) writes.push_back(std::move(call));
        if (writes.empty()) continue;
        const std::string source = unit.source.lexically_relative(console_dir()).generic_string();
        if (kProviderRowsBesideTheStore.contains(source)) {
            used.insert(source);
            continue;
        }
        for (const std::string& sql : writes) found.push_back(source + ": " + sql);
    }
    EXPECT_TRUE(found.empty()) << "provider rows written outside " << kProviderStore << ":\n" << joined(found);
    for (const auto& [file, why] : kProviderRowsBesideTheStore)
        EXPECT_TRUE(used.contains(file)) << file << " is named but writes no provider row any more";
}

TEST(CompiledWalls, TheProviderRowRuleReadsTheCompiledLiterals) {
    const fs::path plain = console_dir() / "src" / "services" / "backup" / "config_backup.cpp";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"const char* f() { return \"INSERT INTO providers (id) VALUES (?1)\"; }", true},
        {"const char* f() { return \"insert or replace into providers (id) values (?1)\"; }", true},
        {"const char* f() { return \"UPDATE \" \"providers SET name = ?1\"; }", true},
        {"#define TABLE \"providers\"\nconst char* f() { return \"DELETE FROM \" TABLE \" WHERE id = ?1\"; }", true},
        {"const char* f() { return R\"(UPDATE\n   \"providers\"\n   SET x = 1)\"; }", true},
        {"const char* f() { return \"SELECT id FROM providers WHERE app_type = ?1\"; }", false},
        {"const char* f() { return \"UPDATE provider_health SET failures = 0\"; }", false},
        {"const char* f() { return \"DELETE FROM providers_trash\"; }", false},
    };
    for (const auto& [text, refused] : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), plain, text);
        ASSERT_TRUE(probe) << "no compile command for " << plain;
        ASSERT_TRUE(probe->compiled) << text << ": " << probe->diagnostics;
        const auto writes = testing_support::table_writes_in(std::string_view(probe->object), "providers");
        EXPECT_EQ(!writes.empty(), refused) << text << ": " << joined(writes);
    }
}

// No object of the console outside the process module sends a signal by a
// process's number, by the C library, a system call or a spawned kill: what
// stops a child goes through its handle (process::Child), which signals only
// the group it made.
TEST(CompiledWalls, NoObjectOutsideTheProcessModuleSignalsAProcessByItsNumber) {
    const auto units = product_units({"tests", "src/process"});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    const std::vector<testing_support::ReviewedCaller> reviewed = {
        {"brindle::database::backup::(anonymous namespace)::process_gone(",
         "signal 0 asks whether a backup's writer is still alive and sends nothing"},
        {"brindle::file_layer::(anonymous namespace)::sweep_folder(",
         "signal 0 asks whether a temporary file's writer is still alive and sends nothing"},
        {"brindle::proxy_service::runtime_session_alive(",
         "signal 0 asks whether a proxy session's process is still alive and sends nothing"},
        {"brindle::proxy_service::recorded_proxy_status(",
         "the same signal 0 of runtime_session_alive, folded into its caller by the compiler"},
    };
    const auto found = testing_support::signals_sent_linked(units, reviewed);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(CompiledWalls, TheSignalAndDetachRulesRefuseEverySpelling) {
    const fs::path plain = console_dir() / "src" / "services" / "backup" / "config_backup.cpp";
    struct Case {
        const char* what;
        std::string text;
        bool signals = false;
        bool detaches = false;
    };
    const std::vector<Case> cases = {
        {"kill of a group", "#include <signal.h>\nint f(pid_t p) { return ::kill(-p, SIGKILL); }\n", true},
        {"kill through a macro",
         "#include <signal.h>\n#define STOP(p) kill(p, SIGKILL)\nint f(pid_t p) { return STOP(p); }\n", true},
        {"the system call by its number",
         "#include <sys/syscall.h>\n#include <unistd.h>\nlong f(long p) { return syscall(SYS_kill, p, 9); }\n", true},
        {"kill spawned",
         "#include <unistd.h>\nint f(char* pid) { char* argv[] = {const_cast<char*>(\"kill\"), pid, nullptr}; "
         "return execvp(argv[0], argv); }\n",
         true},
        {"a signal to this process", "#include <signal.h>\nint f() { return raise(SIGTERM); }\n"},
        {"a thread let go", "#include <thread>\nvoid f() { std::thread([] {}).detach(); }\n", false, true},
        {"a thread born detached",
         "#include <pthread.h>\nint f(pthread_attr_t* a) { return pthread_attr_setdetachstate(a, "
         "PTHREAD_CREATE_DETACHED); }\n",
         false, true},
        {"a thread joined", "#include <thread>\nvoid f() { std::thread t([] {}); t.join(); }\n"},
    };
    for (const Case& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), plain, c.text);
        ASSERT_TRUE(probe) << "no compile command for " << plain;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        auto sends = testing_support::signal_sending_symbols(probe->undefined);
        for (const std::string& call : testing_support::signal_syscalls(probe->gimple)) sends.push_back(call);
        for (const std::string& program : testing_support::signal_programs_in(probe->object)) sends.push_back(program);
        EXPECT_EQ(!sends.empty(), c.signals) << c.what << ": " << joined(sends);
        const auto lets_go = testing_support::thread_detaching_symbols(probe->undefined);
        EXPECT_EQ(!lets_go.empty(), c.detaches) << c.what << ": " << joined(lets_go);
    }
}

// A header's names are what it declares: no file the compiler opened for a
// unit of the console beside the unit's own source (a header by any
// extension, an .inc too, however its #include was spelled) opens another
// namespace to its readers with a using-directive, at namespace scope or
// inside a function. A source file may keep one for itself.
TEST(CompiledWalls, NoConsoleHeaderHoldsAUsingDirective) {
    const auto units = product_units({"tests"});
    ASSERT_GT(units.size(), 200u) << "the build's compile commands were not found";
    const auto headers =
        testing_support::included_files(testing_support::opened_files(build_dir()), units, console_dir(), {"tests"});
    for (const fs::path& file : headers)
        for (const std::string& directive : testing_support::using_directives(testing_support::read_file(file)))
            ADD_FAILURE() << file.lexically_relative(console_dir()).string() << " " << directive;
    EXPECT_GT(headers.size(), 300u) << "the console's headers were read";
}

// What the compiler opened beside a unit's source is what the header rules
// read: a file of any extension, a link resolved to what it leads to (once),
// and nothing outside the program or inside a skipped folder.
TEST(CompiledWalls, TheIncludedFilesAreWhatTheCompilerOpenedBesideTheSource) {
    const testing_support::TempDir root;
    for (const char* name : {"a.cpp", "part.inc", "tests/aid.h"}) {
        fs::create_directories((root.path() / name).parent_path());
        testing_support::write_file(root.path() / name, "using namespace std;\n");
    }
    fs::create_symlink(root.path() / "part.inc", root.path() / "link.h");
    const std::vector<testing_support::CompiledUnit> units = {{root.path() / "a.cpp", "a.o", "", root.path()}};
    const std::map<std::string, std::vector<fs::path>> opened = {
        {"a.o",
         {root.path() / "a.cpp", root.path() / "part.inc", root.path() / "link.h", root.path() / "tests" / "aid.h",
          "/usr/include/stdio.h"}}};
    const auto files = testing_support::included_files(opened, units, root.path(), {"tests"});
    ASSERT_EQ(files.size(), 1u) << joined([&] {
        std::vector<std::string> names;
        for (const fs::path& f : files) names.push_back(f.string());
        return names;
    }());
    EXPECT_EQ(files[0], fs::weakly_canonical(root.path() / "part.inc"));
    EXPECT_EQ(testing_support::using_directives(testing_support::read_file(files[0])),
              std::vector<std::string>{"line 1: using namespace std"});
}

// The catch-all rule reads a unit for the handlers of the files it opened: a
// unit whose own source holds none is read when a header or an .inc it
// opened does, each such file through one unit only.
TEST(CompiledWalls, AUnitIsReadForTheHandlersOfTheFilesItOpened) {
    const testing_support::TempDir root;
    testing_support::write_file(root.path() / "plain.cpp", "#include \"part.inc\"\n");
    testing_support::write_file(root.path() / "again.cpp", "#include \"part.inc\"\n");
    testing_support::write_file(root.path() / "none.cpp", "int f();\n");
    testing_support::write_file(root.path() / "part.inc", "inline void g() { try { } catch (...) { } }\n");
    const std::vector<testing_support::CompiledUnit> units = {{root.path() / "plain.cpp", "plain.o", "", root.path()},
                                                              {root.path() / "again.cpp", "again.o", "", root.path()},
                                                              {root.path() / "none.cpp", "none.o", "", root.path()}};
    const std::map<std::string, std::vector<fs::path>> opened = {
        {"plain.o", {root.path() / "plain.cpp", root.path() / "part.inc"}},
        {"again.o", {root.path() / "again.cpp", root.path() / "part.inc"}},
        {"none.o", {root.path() / "none.cpp"}}};
    const auto read = testing_support::units_reaching(units, opened, root.path(), "catch");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].object, "plain.o");
}

namespace {

// "Record.member" of the flags reviewed as facts beside an outcome, not a
// second ending.
const std::map<std::string, std::string> kReviewedOutcomeFlags = {};

} // namespace

// A record that says how something ended in an outcome (a member whose type
// is an enumeration named `...Outcome`: a read of the sign-in store, a probe
// of a proxy session) says it there alone: no flag beside it may tell a
// second ending, which could disagree with the outcome. Read over every file
// the compiler read for the program's units, whatever its extension.
TEST(OutcomeRecords, ARecordOfAnOutcomeHoldsNoFlagThatTellsASecondEnding) {
    std::set<std::string> outcomes;
    const auto found = testing_support::unreviewed_outcome_flags(build_dir(), console_dir(), {"tests"},
                                                                 kReviewedOutcomeFlags, outcomes);
    EXPECT_TRUE(outcomes.contains("ReadOutcome") && outcomes.contains("ProbeOutcome"))
        << "the sign-in store's and the proxy session's outcomes were not found";
    EXPECT_TRUE(found.empty()) << joined(found);
}

// The console's outcomes as the rule meets them: a flag beside one, however
// written, and what is no flag.
TEST(OutcomeRecords, TheRuleFindsAFlagBesideTheConsolesOutcomes) {
    const std::set<std::string> outcomes = {"ReadOutcome", "ProbeOutcome"};
    const struct {
        std::vector<std::string> sources;
        std::vector<std::string> found;
    } cases[] = {
        {{"struct Read { sign_in::ReadOutcome outcome; std::string text; bool damaged = false; };"}, {"Read.damaged"}},
        {{"struct Probe { ProbeOutcome outcome{}; std::optional<bool> timed_out; };"}, {"Probe.timed_out"}},
        {{"struct Probe { ProbeOutcome outcome; };", "struct Seen : Probe { mutable bool refused = false; };"},
         {"Seen.refused"}},
        {{"struct Read { ReadOutcome outcome; std::string text; int pid = 0; bool ok() const; };"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> flags;
        for (const auto& f : testing_support::flags_beside_an_outcome(c.sources, outcomes)) flags.push_back(f.flag);
        EXPECT_EQ(flags, c.found) << c.sources.back();
    }
    // A template's instance, as the compiler laid it out.
    const std::string head = "#include <optional>\nenum class ReadOutcome { read, damaged };\n";
    const struct {
        std::string text;
        std::vector<std::string> found;
    } laid_out[] = {
        {"template <class T> struct Read { ReadOutcome outcome; T damaged; };\nRead<bool> r;\n", {"Read.damaged"}},
        {"template <class T> struct Read { ReadOutcome outcome; std::optional<T> late; };\nRead<bool> r;\n",
         {"Read.late"}},
        {"template <class T> struct Read { ReadOutcome outcome; T text; };\nRead<int> r;\n", {}},
    };
    for (const auto& c : laid_out) {
        const auto found = testing_support::laid_out_outcome_flags_of(head + c.text, outcomes);
        ASSERT_TRUE(found) << c.text;
        EXPECT_EQ(*found, c.found) << c.text;
    }
}

// The rules that read the program's lines read a macro where it is used,
// with the macros a unit reading the file saw from the headers it opened:
// app/lazy_library.h's forwarder stands expanded in the library's source.
TEST(CompiledWalls, TheLineRulesReadAMacroOfAnotherHeaderWhereItIsUsed) {
    const fs::path file = console_dir() / "app" / "lazy_crypto.cpp";
    ASSERT_TRUE(testing_support::macros_seen_by(file).contains("BRINDLE_LAZY_FORWARD"));
    const std::string written = testing_support::read_file(file);
    const std::string read = testing_support::program_text(file);
    EXPECT_EQ(std::ranges::count(read, '\n'), std::ranges::count(written, '\n'));
    EXPECT_EQ(read.find("BRINDLE_LAZY_FORWARD(\""), std::string::npos);
    EXPECT_NE(read.find("lazy_symbol(\"libcrypto.so.3\", \"EVP_sha256\")"), std::string::npos);
}
