/*
 * Runs the internal command that takes a Codex home folder's config.toml and auth.json into a
 * stored provider's settings. The fixture stores a provider with old values and makes an empty
 * temporary home; each test puts files there, runs the command and compares the settings read back
 * from the database. The starting values differ from the captured ones, so a value that was kept
 * can be told from one that was replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::write_file;
namespace dao = brindle::database::dao::providers;

struct CaptureFixture : testing::Test {
    Sandbox box;
    fs::path temp_home() const { return box.dir.path() / "codex-temp"; }
    void SetUp() override {
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        ASSERT_TRUE(box.save_provider(
            "codex",
            cli_test::provider("work", "Work",
                               R"({"auth":{"OPENAI_API_KEY":"old"},"config":"model = \"old\"\n","extra":true})")));
        fs::create_directories(temp_home());
    }
    // Opens the sandbox's database directly, so it sees what the command left on disk. An absent
    // provider gives a marker text, which fails a comparison instead of dereferencing null.
    std::string stored_settings() {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        auto all = dao::get_all_providers(**db, "codex");
        const brindle::core::Provider* p = all->find("work");
        return p ? brindle::json::to_string(p->settings_config) : std::string("<missing>");
    }
    testing_support::ProcessResult capture(const std::string& id) {
        return box.run({"internal", "capture-codex-temp", id, temp_home().string()});
    }
};

TEST_F(CaptureFixture, CapturedFilesReplaceTheProviderSettingsWithoutMcpTables) {
    write_file(temp_home() / "config.toml",
               "# mine\nmodel = \"new\"\n\n[mcp_servers.x]\ncommand = \"npx\"\n\n[mcp.servers.y]\ncommand = \"a\"\n");
    write_file(temp_home() / "auth.json", R"({"OPENAI_API_KEY":"sk-new"})");
    auto r = capture("work");
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The settings are replaced, not merged: "extra" is gone. Both spellings of the MCP tables are
    // cut, while the comment and the model stay.
    EXPECT_EQ(stored_settings(), R"({"auth":{"OPENAI_API_KEY":"sk-new"},"config":"# mine\nmodel = \"new\"\n"})");
}

TEST_F(CaptureFixture, AConfigOfOnlyMcpTablesIsStoredEmpty) {
    write_file(temp_home() / "config.toml", "[mcp_servers.x]\ncommand = \"npx\"\n\n[mcp_servers.y]\ncommand = \"b\"\n");
    ASSERT_EQ(capture("work").status.code, 0);
    // A file that is present but empty after the cut replaces the old config; only a missing file
    // keeps it.
    EXPECT_EQ(stored_settings(), R"({"auth":{},"config":""})");
}

TEST_F(CaptureFixture, MissingFilesKeepTheStoredConfigAndGiveAnEmptyAuth) {
    ASSERT_EQ(capture("work").status.code, 0);
    EXPECT_EQ(stored_settings(), R"({"auth":{},"config":"model = \"old\"\n"})");
}

TEST_F(CaptureFixture, FailuresChangeNothing) {
    const std::string before = stored_settings();
    auto unknown = capture("ghost");
    EXPECT_EQ(unknown.status.code, 1);
    EXPECT_EQ(unknown.err, "Error: Provider not found: ghost\n");

    write_file(temp_home() / "auth.json", "{broken");
    EXPECT_EQ(capture("work").status.code, 1);
    EXPECT_EQ(stored_settings(), before);

    // With the broken auth.json gone, the next failure can only come from config.toml.
    fs::remove(temp_home() / "auth.json");
    write_file(temp_home() / "config.toml", "model = ");
    EXPECT_EQ(capture("work").status.code, 1);
    EXPECT_EQ(stored_settings(), before);
}

} // namespace
