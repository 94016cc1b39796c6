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
    const auto found = layer_check::check(root, with_services(root));
    EXPECT_GT(found.files, 300) << "the sources were not found";
    EXPECT_TRUE(found.unplaced.empty()) << "modules with no place in the layer table:\n" << joined(found.unplaced);
    EXPECT_TRUE(found.upward.empty()) << joined(found.upward);
    EXPECT_TRUE(found.cycles.empty()) << joined(found.cycles);
    EXPECT_TRUE(found.unused_links.empty()) << joined(found.unused_links);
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
    layer_check::Findings check() {
        return layer_check::check(dir.path(), {{"core", 0}, {"store", 1}, {"services/a", 2}, {"services/b", 2}});
    }
    void SetUp() override {
        write("src/core/value.h", "#pragma once\n");
        write("src/store/state.h", "#pragma once\n#include <string>\n#include \"core/value.h\"\n");
        write("src/store/CMakeLists.txt", "brindle_module(brindle_store DEPS brindle_core fmt::fmt)\n");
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
        {"a link nothing justifies", "src/store/CMakeLists.txt",
         "brindle_module(brindle_store DEPS brindle_core brindle_services_a)\n", &layer_check::Findings::unused_links,
         "store links brindle_services_a but includes nothing of it"},
        {"a module the table lacks", "src/extra/x.cpp", "\n", &layer_check::Findings::unplaced, "extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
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
