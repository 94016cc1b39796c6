// The walls held on what the compiler saw, not on how a line is spelled: the
// symbols each of the program's objects links (no thread of its own outside
// src/threads), the files the compiler opened for each unit (no other
// module's file reached past the include folders), and the preprocessed text
// of every handler of everything (macros and other headers' helpers expanded).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layer_check.h"
#include "testing/compiled_units.h"
#include "testing/empty_catch.h"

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

// The console hands errors on as values; a handler of everything ends in a
// throw, the error handed back (returned, stored where it outlives the
// handler) or a line of spdlog's, its one log. It names no reporter or drop
// of its own, so no file may declare one by the desktop's names either.
const testing_support::HandlerEnds& console_ends() {
    static const testing_support::HandlerEnds ends = {{"report_error"}, {"drop_error"}, {}};
    return ends;
}

// Every handler of everything in the program, read as the compiler reads it
// (its unit preprocessed), ends in a throw, the error handed back or a line
// of spdlog's: handing the error to any other call is none.
TEST(CompiledWalls, NoCatchAllActsUnseenOnceItsMacrosAreExpanded) {
    std::set<std::string> found;
    int read = 0;
    for (const auto& unit : product_units({"tests"})) {
        std::ifstream in(unit.source, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text.find("catch") == std::string::npos) continue;
        ++read;
        const auto expanded = testing_support::preprocessed(unit);
        if (!expanded) {
            found.insert(unit.object + ": the preprocessor failed");
            continue;
        }
        for (const std::string& f :
             testing_support::silent_catches_preprocessed(*expanded, console_dir(), console_ends()))
            found.insert(f);
    }
    EXPECT_GT(read, 3);
    EXPECT_TRUE(found.empty()) << joined(std::vector<std::string>(found.begin(), found.end()));
}
