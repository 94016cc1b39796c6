// The console program reads as layers without back-edges (console/README.md
// draws them). The layers are the build's: each module's CMake DEPS, written
// to module_table.json, gives what it reads, and a module's layer is one above
// the highest module it reads (the modules that read none are layer 0; the
// process entry, app/, stands above them all).
//
// A module reads its own layer or lower ones, never a higher one; the reads
// form no cycle (inside a layer too); a module missing from the table fails the
// test, so a new module declares what it reads. A folder of modules (services/)
// is one level of the diagram: no chain of reads leaves it and comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>

#include "layer_check.h"
#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/compile_probe.h"
#include "testing/empty_catch.h"
#include "testing/source_tree.h"
#include "testing/readme_diagram.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

namespace {

// The layers the build's table gives, and the process entry above them all.
layer_check::Layers build_layers(const fs::path& binary) {
    layer_check::Declared reads = layer_check::declared_by_build(binary);
    for (const auto& [module, gathered] : layer_check::gathered_by_build(binary))
        reads[module].insert(gathered.begin(), gathered.end());
    layer_check::Layers layers = layer_check::ranks_of(reads);
    int top = 0;
    for (const auto& [module, layer] : layers) top = std::max(top, layer);
    layers["app"] = top + 1;
    return layers;
}

// Which module each source belongs to, by the build's table.
const layer_check::ModuleMap& build_map() {
    static const layer_check::ModuleMap map = [] {
        const char* binary = std::getenv("PROJECT_BINARY_DIR");
        return layer_check::module_map_by_build(binary ? binary : ".");
    }();
    return map;
}

fs::path console_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console";
}

fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(Layers, EveryConsoleModuleReadsOnlyItsLayerOrLowerWithoutACycle) {
    const fs::path root = console_dir();
    ASSERT_TRUE(fs::is_directory(root / "src")) << root;
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const auto declared = layer_check::declared_by_build(binary ? binary : ".");
    ASSERT_GT(declared.size(), 30u) << "the build wrote no module table";
    const layer_check::Layers layers = build_layers(binary ? binary : ".");
    EXPECT_GT(layers.at("cli/commands"), layers.at("services/provider"));
    EXPECT_GT(layers.at("failover"), layers.at("proxy_service"));
    // The command line's modules stand in that order: the entry over the
    // terminal UI over the commands over the printers and questions.
    EXPECT_GT(layers.at("cli/entry"), layers.at("cli/tui/loop"));
    EXPECT_GT(layers.at("cli/tui/loop"), layers.at("cli/commands"));
    EXPECT_GT(layers.at("cli/commands"), layers.at("cli/ui"));
    EXPECT_GT(layers.at("cli/commands"), layers.at("cli/grammar"));
    EXPECT_GT(layers.at("cli/ui"), layers.at("cli/base"));
    const auto found = layer_check::check(root, layers, declared, build_map());
    EXPECT_GT(found.files, 300) << "the sources were not found";
    EXPECT_TRUE(found.unplaced.empty()) << "modules with no place in the layer table:\n" << joined(found.unplaced);
    EXPECT_TRUE(found.upward.empty()) << joined(found.upward);
    EXPECT_TRUE(found.cycles.empty()) << joined(found.cycles);
    EXPECT_TRUE(found.unused_links.empty()) << joined(found.unused_links);
    EXPECT_TRUE(found.split_folders.empty()) << "a folder of modules holds modules above and below these:\n"
                                             << joined(found.split_folders);
}

// The README's diagram names every module of the build's table.
// No handler of the product swallows an error unseen: it handles it, logs it
// with its context, or names the one error it expects and says why ignoring
// that one is right (testing/empty_catch.h).
TEST(Layers, NoProductCatchBlockIsEmpty) {
    const auto found = testing_support::empty_catches_under(console_dir(), {"tests"});
    EXPECT_TRUE(found.empty()) << found.size() << " empty catch blocks:\n" << ::testing::PrintToString(found);
}

// No handler of everything goes on without a word: it names the error it
// expects, logs what it drops or hands it on (testing/empty_catch.h).
TEST(Layers, NoProductCatchAllActsUnseen) {
    const auto found = testing_support::silent_catches_under(console_dir(), {"tests"});
    std::string listed;
    for (const std::string& f : found) listed += f + "\n";
    EXPECT_TRUE(found.empty()) << found.size() << " silent catch-alls:\n" << listed;
}

// A program file holds one concern a reader can take in: past 800 lines it
// is split by what its parts do.
TEST(Layers, NoProgramFileIsLongerThan800Lines) {
    const auto found = testing_support::files_longer_than(console_dir(), {"tests"}, 800);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// Every thread the program starts comes from threads::start, whose handle
// joins it and cannot let it go: no other program file holds a std::thread or
// a std::jthread, hands work to std::async or a thread pool or calls the C
// library's thread starters (testing/code_tokens.h reads the tokens, so
// neither a blank after "::", a line break, an alias of std nor `using
// namespace std;` hides one).
TEST(Layers, EveryThreadStartsThroughTheOneStarter) {
    const auto found = testing_support::thread_starts_under(console_dir(), {"tests", "src/threads"});
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// A module reaches another only through the include folders its declared
// modules give it: an include spelled relative to the file would reach any
// module beside it, so no program file spells one.
TEST(Layers, NoProgramFileIncludesByARelativePath) {
    const auto found = testing_support::relative_includes(console_dir(), {"tests"});
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// The compiler looks for a quoted include in the including file's own folder
// before src/, so an include spelled from a file's folder would reach a module
// below it whatever the module's include folders say: no program file reaches
// another module that way.
TEST(Layers, NoProgramFileReachesAnotherModuleThroughItsOwnFolder) {
    ASSERT_FALSE(build_map().folders.empty()) << "the build wrote no module table";
    const auto found = testing_support::same_folder_includes(console_dir(), {"tests"}, [](const std::string& path) {
        return layer_check::module_of_source(path, build_map());
    });
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    // The check knows the modules of the command line: a file below a module's
    // folder belongs to it.
    const struct {
        const char* file;
        const char* module;
    } cases[] = {
        {"src/services/provider/live.h", "services/provider"},
        {"src/cli/entry/entry.cpp", "cli/entry"},
        {"src/cli/base/i18n.h", "cli/base"},
        {"src/cli/tui/loop/run.h", "cli/tui/loop"},
        {"src/cli/tui/navigation/app.h", "cli/tui/navigation"},
        {"src/cli/tui/provider_form/form.h", "cli/tui/provider_form"},
        {"src/cli/tui/provider_form/internal.h", "cli/tui/provider_form"},
        {"src/cli/commands/commands.h", "cli/commands"},
        {"app/main.cpp", "app"},
    };
    for (const auto& c : cases) EXPECT_EQ(layer_check::module_of_source(c.file, build_map()), c.module) << c.file;
}

TEST(Layers, TheReadmeDiagramNamesEveryModule) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    std::set<std::string> modules;
    for (const auto& [module, reads] : layer_check::declared_by_build(binary ? binary : ".")) modules.insert(module);
    ASSERT_FALSE(modules.empty());
    const auto missing = testing_support::modules_missing_from_diagram(console_dir() / "README.md", modules);
    EXPECT_TRUE(missing.empty()) << "console/README.md does not draw: " << ::testing::PrintToString(missing);
}

// The reader's path holds: every module of the table has a README naming it
// and its role, docs/design.md links each of them, and no relative link of the
// map or of a README under console/ leads nowhere.
TEST(Layers, EveryModuleHasAReadmeTheMapLinks) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    std::set<std::string> modules;
    for (const auto& [module, reads] : layer_check::declared_by_build(binary ? binary : ".")) modules.insert(module);
    ASSERT_GT(modules.size(), 30u) << "the build wrote no module table";
    // A library that is one concern of a folder of several is named in that
    // folder's README instead.
    for (const auto& [file, part] : build_map().files) modules.erase(part);
    auto faults = testing_support::reader_path_faults(console_dir().parent_path() / "docs" / "design.md", console_dir(),
                                                      console_dir() / "src", modules);
    std::set<std::string> parts;
    for (const auto& [file, part] : build_map().files) parts.insert(part);
    for (const std::string& fault : testing_support::libraries_unnamed_in_readmes(console_dir() / "src", parts))
        faults.push_back(fault);
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

// The compiler sees only what a module declares and what those modules'
// headers show (the module's real compile command from the build): the usage
// statistics compile with the database they declare, not with the
// configuration folder the database reads inside, nor with a service beside
// them; the JSON module compiles with the text helpers it declares and not
// with the database above it.
TEST(Layers, AnIncludeOfAnUndeclaredModuleFailsTheBuild) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path json = console_dir() / "src" / "json" / "codec.cpp";
    const fs::path usage = console_dir() / "src" / "services" / "usage_stats" / "buckets.cpp";
    struct Case {
        const char* what;
        fs::path source;
        const char* include;
        bool compiles;
    };
    const Case cases[] = {
        {"declared", json, "text/text.h", true},
        {"declared by a service", usage, "database/backup.h", true},
        {"upwards", json, "database/backup.h", false},
        {"sideways", usage, "services/webdav/webdav.h", false},
        {"past a declared module", usage, "config_dir/config.h", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto probe = testing_support::compile_as(binary, c.source, c.include);
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        EXPECT_EQ(probe->compiled, c.compiles) << probe->diagnostics;
        if (!c.compiles) {
            EXPECT_NE(probe->diagnostics.find(c.include), std::string::npos) << probe->diagnostics;
        }
    }
}

// The command line's modules are walled as the others (the real compile
// command of one of each module's files): the grammar reads no printer, the
// printers and questions neither the commands nor the terminal UI, the
// commands not the terminal UI above them, and the shared set-up at cli/'s top
// not the entry beside it; the terminal UI reads the commands and the
// printers it declares, the entry every module of the command line.
TEST(Layers, AnIncludeOfAnUndeclaredCliModuleFailsTheBuild) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path cli = console_dir() / "src" / "cli";
    const fs::path grammar = cli / "grammar" / "parser.cpp";
    const fs::path ui = cli / "ui" / "table.cpp";
    const fs::path commands = cli / "commands" / "common.cpp";
    const fs::path tui = cli / "tui" / "frame" / "views.cpp";
    const fs::path form = cli / "tui" / "provider_form" / "provider_form.cpp";
    const fs::path base = cli / "base" / "i18n.cpp";
    const fs::path entry = cli / "entry" / "entry.cpp";
    const auto faults = testing_support::include_case_faults(
        binary, {
                    {"the entry reads the terminal UI", entry, "cli/tui/loop/run.h", true},
                    {"the entry reads the commands", entry, "cli/commands/commands.h", true},
                    {"the terminal UI reads the commands", tui, "cli/commands/provider_input.h", true},
                    {"the terminal UI reads the printers", tui, "cli/ui/text.h", true},
                    {"the provider form reads its terminal UI", form, "cli/tui/navigation/modules.h", true},
                    {"the commands read the grammar", commands, "cli/grammar/parser.h", true},
                    {"the printers read the shared set-up", ui, "cli/base/i18n.h", true},
                    {"the commands up to the terminal UI", commands, "cli/tui/loop/run.h", false},
                    {"the printers up to the commands", ui, "cli/commands/console_io.h", false},
                    {"the printers up to the terminal UI", ui, "cli/tui/terminal/buffer.h", false},
                    {"the grammar sideways to the printers", grammar, "cli/ui/text.h", false},
                    {"the grammar up to the commands", grammar, "cli/commands/commands.h", false},
                    {"the shared set-up up to the entry", base, "cli/entry/entry.h", false},
                    {"the shared set-up to the services' start-up", base, "cli/startup/startup_services.h", false},
                    {"the terminal UI up to the entry", tui, "cli/entry/entry.h", false},
                });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The terminal UI's rooms are walled as the modules are, and a room with
// private parts shows others only the headers it offers: the help reads the
// provider form's form.h but not its internal.h, the MCP and prompt pages
// neither that nor the pages' own headers, the entry no room but the loop's;
// a room below reads no room above it; the frame and the App get the
// snapshot's records, never the database or a service behind them.
TEST(Layers, ATerminalUiRoomReadsOnlyWhatTheRoomsItDeclaresOffer) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path cli = console_dir() / "src" / "cli";
    const fs::path tui = cli / "tui";
    const fs::path entry = cli / "entry" / "entry.cpp";
    const fs::path help = tui / "help" / "help.cpp";
    const fs::path mcp = tui / "mcp_prompt" / "mcp.cpp";
    const fs::path form = tui / "provider_form" / "provider_form.cpp";
    const fs::path app = tui / "navigation" / "app.cpp";
    const fs::path views = tui / "frame" / "views.cpp";
    const fs::path table = tui / "loop" / "table.cpp";
    const fs::path data = tui / "data" / "data.cpp";
    const auto faults = testing_support::include_case_faults(
        binary,
        {
            {"a room reads what a room it declares offers", help, "cli/tui/provider_form/form.h", true},
            {"a room reads its own private header", form, "cli/tui/provider_form/internal.h", true},
            {"the pages offer their settings actions", form, "cli/tui/pages/settings_actions.h", true},
            {"the loop's room reads the rooms' offers", table, "cli/tui/mcp_prompt/mcp_prompt.h", true},
            {"the help into the form's internal.h", help, "cli/tui/provider_form/internal.h", false},
            {"the MCP pages into the form's internal.h", mcp, "cli/tui/provider_form/internal.h", false},
            {"the form into the MCP pages' internal.h", form, "cli/tui/mcp_prompt/internal.h", false},
            {"the form into a header the pages keep", form, "cli/tui/pages/config.h", false},
            {"the loop's room into the form's internal.h", table, "cli/tui/provider_form/internal.h", false},
            {"the entry into the form's internal.h", entry, "cli/tui/provider_form/internal.h", false},
            {"the entry into a room", entry, "cli/tui/navigation/app.h", false},
            {"the entry past run.h into the loop's table", entry, "cli/tui/loop/table.h", false},
            {"the loop's room into the form's internal.h by its own folder", table, "provider_form/internal.h", false},
            {"the App up to the pages", app, "cli/tui/pages/pages.h", false},
            {"the App up to the help", app, "cli/tui/help/help.h", false},
            {"the App reads the snapshot inside", app, "cli/tui/data/data.h", true},
            {"a room that reads the App into the provider DAO", help, "database/dao/providers.h", false},
            {"a room that reads the App into the backup service", help, "services/backup/config_backup.h", false},
            {"the frame up to the provider form", views, "cli/tui/provider_form/form.h", false},
            {"the frame into the provider DAO", views, "database/dao/providers.h", false},
            {"the frame into the backup service", views, "services/backup/config_backup.h", false},
            {"the frame into the usage figures' readers", views, "database/readers.h", false},
            {"the frame into the ChatGPT sign-in manager", views, "services/codex_oauth/manager.h", false},
            {"the frame reads the records the snapshot carries", views, "core/backup_records.h", true},
            {"the App into the provider DAO", app, "database/dao/providers.h", false},
            {"the App into the backup service", app, "services/backup/config_backup.h", false},
            {"the snapshot's room reads the backup service", data, "services/backup/config_backup.h", true},
            {"a room reads what the commands offer", views, "cli/commands/provider_input.h", true},
            {"a room into the commands' own console output", views, "cli/commands/console_io.h", false},
            {"the form into a command's own questions", form, "cli/commands/provider_input_steps.h", false},
        });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The proxy's libraries read one way: the upstream hop reads the direct
// client's face, never its lane, and offers its lanes, the hop and the network
// proxy, never curl's sockets or the system proxy's variables; the client
// reads neither the hop nor the server; the request's stages read the hop but
// neither the server nor the router; the wire forms read nothing of the proxy
// above them; the server's users read its face, never a model request's road
// behind it.
TEST(Layers, TheProxysLibrariesReadOneWay) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path proxy = console_dir() / "src" / "proxy";
    const fs::path outbound = proxy / "outbound" / "outbound.cpp";
    const fs::path lane = proxy / "direct_client" / "direct_lane.cpp";
    const fs::path wire = proxy / "wire" / "http_wire.cpp";
    const fs::path router = proxy / "routing" / "provider_router.cpp";
    const fs::path exchange = proxy / "server" / "forward_exchange.cpp";
    const fs::path stages = proxy / "request" / "request_shaping.cpp";
    const fs::path service = console_dir() / "src" / "proxy_service" / "service.cpp";
    const auto faults = testing_support::include_case_faults(
        binary,
        {
            {"the hop reads the client's face", outbound, "proxy/direct_client/direct_client.h", true},
            {"the lane reads its own header", lane, "proxy/direct_client/direct_lane.h", true},
            {"the server reads the router", exchange, "proxy/routing/provider_router.h", true},
            {"the hop past the face to the lane", outbound, "proxy/direct_client/direct_lane.h", false},
            {"the server reads what the hop offers", exchange, "proxy/outbound/outbound.h", true},
            {"the router reads the lanes the hop offers", router, "proxy/outbound/event_loop.h", true},
            {"the server past the hop's offer to curl's sockets", exchange, "proxy/outbound/curl_sockets.h", false},
            {"the router past the hop's offer to the system proxy", router, "proxy/outbound/system_proxy.h", false},
            {"the server past the face to the lane", exchange, "proxy/direct_client/direct_lane.h", false},
            {"the client up to the hop", lane, "proxy/outbound/outbound.h", false},
            {"the wire up to the hop", wire, "proxy/outbound/outbound.h", false},
            {"the router up to the server", router, "proxy/server/forward_exchange.h", false},
            {"the stages read the network proxy the hop offers", stages, "proxy/outbound/network_proxy.h", true},
            {"the stages up to the server's context", stages, "proxy/server/forward_context.h", false},
            {"the stages sideways to the router", stages, "proxy/routing/provider_router.h", false},
            {"a user reads the server's face", service, "proxy/server/server.h", true},
            {"a user past the face to the exchange", service, "proxy/server/forward_exchange.h", false},
            {"a user past the face to the verdict", service, "proxy/server/attempt_verdict.h", false},
        });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A small tree of its own shows what the check catches.
class SyntheticTree : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    void write(const std::string& relative, const std::string& text) {
        const fs::path file = dir.path() / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    layer_check::Declared declared{{"store", {"core"}}};
    layer_check::Findings check() {
        return layer_check::check(
            dir.path(), {{"core", 0}, {"store", 1}, {"services/a", 2}, {"services/b", 2}, {"proxy", 3}}, declared);
    }
    void SetUp() override {
        write("src/core/value.h", "#pragma once\n");
        write("src/store/state.h", "#pragma once\n#include <string>\n#include \"core/value.h\"\n");
        write("src/services/a/a.h", "#pragma once\n#include \"store/state.h\"\n");
        write("src/services/b/b.cpp", "#include \"services/a/a.h\"\n");
        write("src/proxy/proxy.h", "#pragma once\n#include \"services/a/a.h\"\n");
    }
};

TEST_F(SyntheticTree, ADownwardTreePasses) {
    const auto found = check();
    EXPECT_EQ(found.files, 5);
    EXPECT_TRUE(found.upward.empty()) << joined(found.upward);
    EXPECT_TRUE(found.split_folders.empty()) << joined(found.split_folders);
    EXPECT_TRUE(found.cycles.empty()) << joined(found.cycles);
    EXPECT_TRUE(found.unused_links.empty()) << joined(found.unused_links);
    EXPECT_TRUE(found.unplaced.empty());
}

TEST_F(SyntheticTree, FindsEachKindOfFault) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        std::vector<std::string> layer_check::Findings::*list;
        const char* expected;
    };
    const Case cases[] = {
        {"a back-edge", "src/core/uses_store.cpp", "#include \"store/state.h\"\n", &layer_check::Findings::upward,
         "src/core/uses_store.cpp:1: core reads store, which is above it"},
        {"a cycle inside one layer", "src/services/a/uses_b.cpp", "#include \"services/b/b.h\"\n",
         &layer_check::Findings::cycles, "services/a → services/b → services/a"},
        {"a declaration nothing justifies", "src/store/extra.h", "#pragma once\n", &layer_check::Findings::unused_links,
         "store declares services/a but includes nothing of it"},
        {"a module the table lacks", "src/extra/x.cpp", "\n", &layer_check::Findings::unplaced, "extra"},
        {"a folder of modules on both sides of another module", "src/services/b/steers.cpp",
         "#include \"proxy/proxy.h\"\n", &layer_check::Findings::split_folders, "services/b → proxy → services/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        declared = {{"store", {"core"}}};
        if (c.list == &layer_check::Findings::unused_links) declared["store"].insert("services/a");
        write("src/services/b/b.h", "#pragma once\n");
        write(c.file, c.text);
        const auto found = check();
        const auto& list = found.*(c.list);
        ASSERT_EQ(list.size(), 1u) << joined(list);
        EXPECT_EQ(list.front(), c.expected);
        fs::remove(dir.path() / c.file);
    }
}

// Modules below a folder and libraries that share one are modules of the
// check as the table names them: a read from the printers up to the terminal
// UI beside them, or from the shared set-up to the entry at its side, is a
// back-edge, where by first folders all of cli/ would be one module.
TEST_F(SyntheticTree, TheTableNamesModulesBelowAFolderAndLibrariesSharingOne) {
    write("src/cli/tui/app.h", "#pragma once\n#include \"cli/ui/table.h\"\n");
    write("src/cli/ui/table.h", "#pragma once\n#include \"cli/i18n.h\"\n");
    write("src/cli/i18n.h", "#pragma once\n");
    write("src/cli/entry.cpp", "#include \"cli/tui/app.h\"\n");
    layer_check::ModuleMap map;
    map.folders = {"core", "store", "services/a", "services/b", "proxy", "cli/ui", "cli/tui"};
    map.files = {{"cli/i18n.h", "cli/base"}, {"cli/entry.cpp", "cli/entry"}};
    const layer_check::Layers layers{{"core", 0},     {"store", 1},  {"services/a", 2}, {"services/b", 2}, {"proxy", 3},
                                     {"cli/base", 0}, {"cli/ui", 1}, {"cli/tui", 2},    {"cli/entry", 3}};
    EXPECT_TRUE(layer_check::check(dir.path(), layers, {}, map).upward.empty());
    write("src/cli/ui/peek.cpp", "#include \"cli/tui/app.h\"\n");
    write("src/cli/terminal.cpp", "#include \"cli/entry.h\"\n");
    write("src/cli/entry.h", "#pragma once\n");
    map.files["cli/terminal.cpp"] = "cli/base";
    map.files["cli/entry.h"] = "cli/entry";
    auto upward = layer_check::check(dir.path(), layers, {}, map).upward;
    std::sort(upward.begin(), upward.end());
    EXPECT_EQ(upward, (std::vector<std::string>{"src/cli/terminal.cpp:1: cli/base reads cli/entry, which is above it",
                                                "src/cli/ui/peek.cpp:1: cli/ui reads cli/tui, which is above it"}))
        << joined(upward);
    EXPECT_EQ(map.of("cli/tui/provider_form/form.h"), "cli/tui");
    EXPECT_EQ(map.of("extra/x.cpp"), "extra") << "a folder the table lacks stays a module of its own";
}

// The reader's path check on a small tree: a tree whose map links a module's
// README that names its role passes; each fault on its own is found.
TEST_F(SyntheticTree, TheReaderPathCheckFindsEachKindOfFault) {
    const std::string good_readme =
        "# services/a — reads the store for the commands\n\nSee [core](../../core/README.md).\n";
    const std::string good_map = "# Map\n\n[a](src/services/a/README.md#role) and [b](src/core/README.md), "
                                 "[the web](https://example.invalid/x), `[not a link](nowhere)`.\n";
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing wrong", nullptr, "", nullptr},
        {"a module without a README", "src/services/a/README.md", "", "services/a: no README.md"},
        {"a README that names no role", "src/services/a/README.md", "# services/a\n\nText.\n",
         "services/a: the README opens with \"# services/a\", not \"# services/a — <its role>\""},
        {"a link to nothing", "src/services/a/README.md", "# services/a — a role\n\n[gone](gone.md)\n", "gone.md"},
        {"a module the map leaves out", "map.md", "# Map\n\n[b](src/core/README.md)\n",
         "map.md does not link services/a/README.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("map.md", good_map);
        write("src/core/README.md", "# core — the values\n");
        write("src/services/a/README.md", good_readme);
        if (c.file && c.text.empty()) fs::remove(dir.path() / c.file);
        else if (c.file) write(c.file, c.text);
        const auto faults = testing_support::reader_path_faults(dir.path() / "map.md", dir.path(), dir.path() / "src",
                                                                {"core", "services/a"});
        if (!c.expected) {
            EXPECT_TRUE(faults.empty()) << joined(faults);
            continue;
        }
        const bool found = std::ranges::any_of(
            faults, [&](const std::string& fault) { return fault.find(c.expected) != std::string::npos; });
        EXPECT_TRUE(found) << joined(faults);
    }
}

// A layer is one above the highest module read; a cycle leaves its modules
// without one.
TEST(Layers, TheLayersFollowTheReads) {
    const layer_check::Layers chain =
        layer_check::ranks_of({{"core", {}}, {"store", {"core"}}, {"cli", {"store", "core"}}, {"text", {}}});
    EXPECT_EQ(chain, (layer_check::Layers{{"core", 0}, {"store", 1}, {"cli", 2}, {"text", 0}}));
    const layer_check::Layers cycle = layer_check::ranks_of({{"a", {"b"}}, {"b", {"a"}}, {"c", {"core"}}});
    EXPECT_EQ(cycle, (layer_check::Layers{{"core", 0}, {"c", 1}}));
}

} // namespace

namespace {

// Process-wide setters that stay, each with its reason.
const std::vector<layer_check::Reviewed>& allowed_setters() {
    static const std::vector<layer_check::Reviewed> table = {
        {"live_common/live_common.h", "set_write_failure_for_tests",
         "the crash-consistency tests of live files need one chosen write among several to fail; the tests run as "
         "root, so no permission makes a real one fail, and every live writer is a free function with no object "
         "to hand a writer to"},
    };
    return table;
}

// Mutable state outside an object that stays, each with its reason.
const std::vector<layer_check::Reviewed>& allowed_state() {
    static const std::vector<layer_check::Reviewed> table = {
        // Read by signal handlers and the terminate handler, which get no object.
        {"cli/tui/terminal/session.cpp", "g_controls",
         "the terminal's restore strings, written before a handler can run"},
        {"cli/tui/terminal/session.cpp", "ready", "whether g_controls is built"},
        {"cli/tui/terminal/session.cpp", "g_saved", "the terminal modes a signal handler restores"},
        {"cli/tui/terminal/session.cpp", "g_saved_valid", "a signal handler restores the saved terminal modes"},
        {"cli/tui/terminal/session.cpp", "g_old_actions",
         "the fatal signals' earlier handlers, which the handler chains to"},
        {"cli/tui/terminal/session.cpp", "g_raw", "a signal handler restores the saved terminal modes"},
        {"cli/tui/terminal/session.cpp", "g_termination", "the signal a handler saw"},
        {"cli/tui/terminal/session.cpp", "g_pipe", "the self-pipe a signal handler wakes the loop with"},
        {"cli/tui/terminal/session.cpp", "g_previous_terminate", "the terminate handler chains to the one before it"},
        // Facts of the process itself.
        {"app/lazy_library.cpp", "opened", "the libraries this process has loaded"},
        {"cli/base/i18n.cpp", "s", "the language of the command line's messages, one per process"},
        {"language/language.cpp", "g_settings_english", "the language of the console's messages"},
        {"config_dir/config.cpp", "said", "the folders still to be made that the debug log named already"},
        {"device_settings/settings.cpp", "g_settings", "the one settings file of the process, cached under its lock"},
        {"device_settings/settings.cpp", "t",
         "the unreadable file the user was told of: told once, and shown by the terminal UI"},
        {"database/opening.cpp", "g_checked_schema", "which database files this process checked, by file identity"},
        {"database/backup_files.cpp", "g_backup_sequence", "unique names of this process's temporary backups"},
        {"database/batch_writer.cpp", "g_batches", "numbers the batches of every writer, so a thread knows its own"},
        {"proxy/server/server.cpp", "port_recorded",
         "whether this process has recorded its proxy port (Initialized, then Updated)"},
        {"http_client/http_client.cpp", "g_own_proxy_port",
         "the port the proxy bound: the program's requests never go back into it"},
        {"services/skill/skill_discovery.cpp", "skipped_files",
         "the SKILL.md files over the size limit that the reads skipped, which the skills command names once"},
        {"proxy/routing/settings_refresh.cpp", "w", "the one watch of the settings file the process reads"},
        {"proxy/routing/settings_refresh.cpp", "id", "the settings file's identity as last read"},
        {"proxy/routing/settings_refresh.cpp", "env", "the settings path follows the process's environment"},
        {"proxy/routing/settings_refresh.cpp", "path", "as above"},
        // One per process and configuration folder, by their nature (console/README.md).
        {"proxy_service/failover_live.cpp", "sync", "the one worker that applies failover switches to live files"},
        {"proxy_service/service.cpp", "registry", "one proxy-service slot per database file"},
        {"services/sign_in/accounts.h", "slot", "one account manager per configuration folder"},
        {"services/sign_in_proxy/proxy_hooks.cpp", "cache", "converted model lists, dropped with the manager's list"},
        // The handle of a thread whose body ended it is gone: one reaper per process joins it.
        {"threads/threads.cpp", "reaper", "the threads whose bodies ended their own handles, until joined"},
        // A compiled pattern behind a constant handle: matched, never changed.
        {"services/session_manager/providers/codex.cpp", "code", "the session id's compiled pattern, read only"},
        // Empty constants whose maps keep a lookup index built on first use
        // (a mutable member): built only once a map holds many keys, so an
        // empty one never changes.
        {"cli/tui/pages/pages.cpp", "empty", "the empty page data shown before a page's data is loaded"},
        {"database/dao/provider_store.cpp", "kNone", "the empty configuration a new or removed app is compared with"},
        // The documents of the large TOML texts read last, kept for the rest
        // of the process behind their mutex (a command reads one file at many steps).
        {"toml_edit/kept.cpp", "kept", "the large texts' documents kept for the process, under kept_mutex"},
        // The failure injection of the setter above.
        {"live_common/live_common.cpp", "fail", "see set_write_failure_for_tests"},
    };
    return table;
}

TEST(Layers, NoProductSetterExistsOnlyForTests) {
    const auto found = layer_check::setters_only_tests_call(console_dir(), allowed_setters());
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(Layers, NoMutableStateOutsideAnObjectButTheReviewedList) {
    const auto found = layer_check::mutable_state(build_dir(), console_dir(), allowed_state());
    EXPECT_TRUE(found.empty()) << joined(found);
}

// Every reviewed entry still names something: a fixed one leaves the list.
TEST(Layers, TheReviewedListsNameOnlyWhatIsThere) {
    const auto found = layer_check::mutable_state(build_dir(), console_dir(), {});
    for (const auto& r : allowed_state()) {
        const bool there = std::any_of(found.begin(), found.end(), [&](const std::string& f) {
            return f.starts_with(r.file + ":") && f.find("`" + r.name + "`") != std::string::npos;
        });
        EXPECT_TRUE(there) << r.file << ": " << r.name << " is no longer there: take it off the list";
    }
    const auto setters = layer_check::setters_only_tests_call(console_dir(), {});
    for (const auto& r : allowed_setters())
        EXPECT_TRUE(std::any_of(setters.begin(), setters.end(),
                                [&](const std::string& f) { return f.find(" " + r.name + " ") != std::string::npos; }))
            << r.name << " is no longer there: take it off the list";
}

TEST(Layers, TheStateRulesTellDeclarationsCallsAndVariablesApart) {
    struct Case {
        const char* line;
        bool declaring;
        const char* variable;
    };
    const Case cases[] = {
        {"void set_store_folders(StoreFolders folders);", true, ""},
        {"    static void set_probe(Probe probe);", true, ""},
        {"    workers::set_answer_notifier(wake_loop);", false, ""},
        {"    return set_x(1);", false, ""},
        {"std::atomic<bool> g_running{false};", true, "g_running"},
        {"static std::string g_path;", true, "g_path"},
        {"std::map<int, int> table = {}; // by id", true, "table"},
        {"std::function<void()> g_notify;", true, "g_notify"},
        {"int g_pipe[2] = {-1, -1};", true, "g_pipe"},
        {"    static std::set<std::string> offered;", true, "offered"},
        {"    static Lane lane{\"brindle-usage-custom\"};", true, "lane"},
        {"    static Jobs j;", true, "j"},
        {"    static std::unique_ptr<WorkerQueue> queues[std::size(kWorkers)];", true, "queues"},
        {"std::set<PageLoadTicket*> g_loads;", true, "g_loads"},
        {"std::vector<std::promise<void>> g_released;", true, "g_released"},
        {"    static LanguageState* s = [] {", true, "s"},
        {"    static pcre2_code* const re = [] {", true, "re"},
        {"    static const pcre2_code* const re = [] {", true, ""},
        {"    static const std::vector<Tool> t{", true, ""},
        {"    static std::mutex mutex;", true, ""},
        {"    static std::once_flag once;", true, ""},
        {"    static_assert(sizeof(int) == 4);", false, ""},
        {"    static constexpr std::string_view kPrefixes[] = {\"a\"};", true, ""},
        {"std::mutex guard;", true, ""},
        {"thread_local std::uint64_t t_batch = 0;", true, ""},
        {"constexpr int kLimit = 3;", true, ""},
        {"const char* const NAMES[] = {\"a\"};", true, ""},
        {"Value& Value::operator=(Value&& other) noexcept {", true, ""},
        {"concept Record = requires {", true, ""},
        {"int main(int argc, char** argv);", true, ""},
        {"using Callback = std::function<void()>;", true, ""},
        {"    int local = 0;", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layer_check::declaring_line(c.line), c.declaring) << c.line;
        const bool state = *c.variable && !testing_support::declaration_of(c.line, c.variable).constant &&
                           testing_support::declaration_of(c.line, c.variable).found;
        EXPECT_EQ(state, *c.variable != '\0') << c.line;
    }
    // A constant the old line rule read at the line's start, and a member the
    // objects show: each is told by its declaration.
    const struct {
        const char* line;
        const char* name;
        bool state;
    } more[] = {
        {"const Modules* g_probe_table = nullptr;", "g_probe_table", true},
        {"    static inline std::vector<int> seen;", "seen", true},
        {"inline std::atomic<int> g_count{0};", "g_count", true},
        {"    static pcre2_code* const re = [] {", "re", true},
        {"    static const pcre2_code* const re = [] {", "re", false},
        {"int* const g_count = new int(0);", "g_count", true},
        {"const std::function<int()> next = [n = 0]() mutable { return ++n; };", "next", true},
        {"const std::function<int(int)> twice = [](int x) { return 2 * x; };", "twice", false},
        {"Lock::mutex guard;", "guard", true},
        {"    static const std::vector<Tool> t{", "t", false},
        {"const char* const NAMES[] = {\"a\"};", "NAMES", false},
        {"std::mutex guard;", "guard", false},
        {"thread_local std::uint64_t t_batch = 0;", "t_batch", false},
    };
    for (const auto& c : more) {
        const auto d = testing_support::declaration_of(c.line, c.name);
        EXPECT_EQ(d.found && !d.constant, c.state) << c.line;
    }
    EXPECT_EQ(layer_check::setter_names("a.set_x (1); b::set_y(2); reset_z(3); set_w;"),
              (std::vector<std::string>{"set_x", "set_y"}));
}

// A constant that can change is state, read from what the compiler made of
// it: the object keeps it writable, and its type says why.
TEST(Layers, AConstantThatCanChangeIsState) {
    const fs::path plain = console_dir() / "src" / "text" / "text.cpp";
    for (const auto& c : testing_support::changing_constant_probes()) {
        const auto probe = testing_support::compile_object_as(build_dir(), plain, c.text);
        ASSERT_TRUE(probe && probe->compiled) << c.what << ": " << (probe ? probe->diagnostics : "no compile command");
        std::vector<std::string> names;
        for (const auto& d : testing_support::mutable_data(probe->data, {{"src/text/text.cpp", c.text}}))
            names.push_back(d.name);
        EXPECT_EQ(names, c.found) << c.what;
    }
}

// A setter that only a test calls is found; one the program calls, or hands
// on by name, is not.
TEST_F(SyntheticTree, FindsASetterOnlyTestsCallAndStateOutsideObjects) {
    write("src/store/store.h", "#pragma once\nvoid set_clock_for_tests(int now);\nvoid set_mode(int mode);\n"
                               "void set_handler(int h);\n");
    write("src/store/store.cpp", "namespace {\nint g_mode = 0;\nint& count() {\n    static int n = 0;\n"
                                 "    return n;\n}\n}\nvoid set_mode(int m) { g_mode = m; }\n"
                                 "void run() {\n    set_mode(1);\n    register_handler(&set_handler);\n}\n");
    write("tests/store_test.cpp", "void t() { set_clock_for_tests(1); }\n");
    const auto setters = layer_check::setters_only_tests_call(dir.path(), {});
    ASSERT_EQ(setters.size(), 1u) << joined(setters);
    EXPECT_TRUE(setters.front().starts_with("store/store.h:2: set_clock_for_tests is called by nothing"));
    EXPECT_TRUE(
        layer_check::setters_only_tests_call(dir.path(), {{"store/store.h", "set_clock_for_tests", "why"}}).empty());
    // The state is read from what the compiler made of the file, compiled as
    // a program file is.
    const std::string store =
        "namespace {\nint g_mode = 0;\nint& count() {\n    static int n = 0;\n"
        "    return n;\n}\n}\nvoid set_mode(int m) { g_mode = m; }\n"
        "int run() {\n    set_mode(1);\n    return ++count();\n}\nint mode() { return g_mode; }\n";
    const auto probe =
        testing_support::compile_object_as(build_dir(), console_dir() / "src" / "database" / "maintenance.cpp", store);
    ASSERT_TRUE(probe && probe->compiled) << (probe ? probe->diagnostics : "no compile command");
    const auto data = testing_support::mutable_data(probe->data, {{"src/store/store.cpp", store}});
    const auto state = layer_check::unreviewed_state(data, {{"store/store.cpp", "n", "a reviewed counter"}});
    ASSERT_EQ(state.size(), 1u) << joined(state);
    EXPECT_EQ(state.front(), "store/store.cpp:2: mutable state `g_mode` outside an object: int g_mode = 0;");
    EXPECT_EQ(layer_check::unreviewed_state(data, {}).size(), 2u);
    // A variable is judged by its own declaration, not by the first of its
    // name: a counter below a constant of the same name is state, named at
    // its own line, and the constant beside them is none.
    const std::string text =
        "#include <string>\nnamespace brindle::text {\nstd::size_t trimmed(const std::string& s) {\n"
        "    const auto b = s.find_first_not_of(' ');\n    return b;\n}\nnamespace { int b = 0; }\n"
        "const std::string label = std::to_string(4);\nint bump() { int count = 1; return ++b + count + "
        "int(label.size()); }\n}\n";
    const auto named =
        testing_support::compile_object_as(build_dir(), console_dir() / "src" / "text" / "text.cpp", text);
    ASSERT_TRUE(named && named->compiled) << (named ? named->diagnostics : "no compile command");
    const auto found =
        layer_check::unreviewed_state(testing_support::mutable_data(named->data, {{"src/text/text.cpp", text}}), {});
    ASSERT_EQ(found.size(), 1u) << joined(found);
    EXPECT_EQ(found.front(), "text/text.cpp:7: mutable state `b` outside an object: namespace { int b = 0; }");
}

} // namespace
