// The console program reads as layers without back-edges (console/README.md
// draws them):
//
//   9 app (process entry)
//   8 cli (commands and the terminal UI)
//   7 services/failover (failover and proxy settings, steering the running proxy)
//   6 proxy_service (the proxy as the program runs it)
//   5 services/* and self_update
//   4 proxy and proxy_transform (the local proxy and its wire formats)
//   3 app_state and mcp (the application state, MCP servers across tools)
//   2 the live configuration writers of each tool
//   1 database, live_common, config_dir, device_settings
//   0 json, json5, toml_edit, yaml_section, core, error, js_engine, text
//
// A module reads its own layer or lower ones, never a higher one; the reads
// form no cycle (inside a layer too); a module missing from the table fails the
// test, so a new module states its place here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "layer_check.h"
#include "testing/compile_probe.h"
#include "testing/empty_catch.h"
#include "testing/readme_diagram.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

namespace {

const layer_check::Layers& console_layers() {
    static const layer_check::Layers table = [] {
        layer_check::Layers t;
        for (const char* m : {"json", "json5", "toml_edit", "yaml_section", "core", "error", "js_engine", "text"})
            t[m] = 0;
        for (const char* m : {"config_dir", "device_settings", "database", "live_common"}) t[m] = 1;
        for (const char* m : {"claude_mcp", "gemini_mcp", "gemini_config", "hermes_config", "opencode_config",
                              "openclaw_config", "codex_config", "claude_plugin", "codex_history_migration"})
            t[m] = 2;
        for (const char* m : {"app_state", "mcp"}) t[m] = 3;
        for (const char* m : {"proxy_transform", "proxy"}) t[m] = 4;
        t["self_update"] = 5;
        t["proxy_service"] = 6;
        t["cli"] = 8;
        t["app"] = 9;
        return t;
    }();
    return table;
}

// Every sub-folder of services/ is a module of layer 5, but for the one that
// steers the proxy service.
layer_check::Layers with_services(const fs::path& console) {
    layer_check::Layers t = console_layers();
    for (const auto& entry : fs::directory_iterator(console / "src" / "services"))
        if (entry.is_directory()) t["services/" + entry.path().filename().string()] = 5;
    t["services/failover"] = 7;
    return t;
}

fs::path console_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console";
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
    const auto found = layer_check::check(root, with_services(root), declared);
    EXPECT_GT(found.files, 300) << "the sources were not found";
    EXPECT_TRUE(found.unplaced.empty()) << "modules with no place in the layer table:\n" << joined(found.unplaced);
    EXPECT_TRUE(found.upward.empty()) << joined(found.upward);
    EXPECT_TRUE(found.cycles.empty()) << joined(found.cycles);
    EXPECT_TRUE(found.unused_links.empty()) << joined(found.unused_links);
}

// The README's diagram names every module of the build's table.
// No handler of the product swallows an error unseen: it handles it, logs it
// with its context, or names the one error it expects and says why ignoring
// that one is right (testing/empty_catch.h).
TEST(Layers, NoProductCatchBlockIsEmpty) {
    const auto found = testing_support::empty_catches_under(console_dir(), {"tests"});
    EXPECT_TRUE(found.empty()) << found.size() << " empty catch blocks:\n" << ::testing::PrintToString(found);
}

TEST(Layers, TheReadmeDiagramNamesEveryModule) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    std::set<std::string> modules;
    for (const auto& [module, reads] : layer_check::declared_by_build(binary ? binary : ".")) modules.insert(module);
    ASSERT_FALSE(modules.empty());
    const auto missing = testing_support::modules_missing_from_diagram(console_dir() / "README.md", modules);
    EXPECT_TRUE(missing.empty()) << "console/README.md does not draw: " << ::testing::PrintToString(missing);
}

// The compiler sees only what a module declares: a source of the JSON module
// that includes the database does not compile, one that includes the text
// helpers it declares does (the module's real compile command from the build).
TEST(Layers, AnIncludeOfAnUndeclaredModuleFailsTheBuild) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const fs::path source = console_dir() / "src" / "json" / "codec.cpp";
    const auto declared = testing_support::compile_as(binary, source, "text/text.h");
    ASSERT_TRUE(declared) << "no compile command for " << source;
    EXPECT_TRUE(declared->compiled) << declared->diagnostics;
    const auto upward = testing_support::compile_as(binary, source, "database/backup.h");
    ASSERT_TRUE(upward);
    EXPECT_FALSE(upward->compiled);
    EXPECT_NE(upward->diagnostics.find("database/backup.h"), std::string::npos) << upward->diagnostics;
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
        return layer_check::check(dir.path(), {{"core", 0}, {"store", 1}, {"services/a", 2}, {"services/b", 2}},
                                  declared);
    }
    void SetUp() override {
        write("src/core/value.h", "#pragma once\n");
        write("src/store/state.h", "#pragma once\n#include <string>\n#include \"core/value.h\"\n");
        write("src/services/a/a.h", "#pragma once\n#include \"store/state.h\"\n");
        write("src/services/b/b.cpp", "#include \"services/a/a.h\"\n");
    }
};

TEST_F(SyntheticTree, ADownwardTreePasses) {
    const auto found = check();
    EXPECT_EQ(found.files, 4);
    EXPECT_TRUE(found.upward.empty()) << joined(found.upward);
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

} // namespace
