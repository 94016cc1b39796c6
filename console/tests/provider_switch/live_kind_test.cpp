// A provider whose stored settings cannot be its tool's live file (text that
// does not read, a number, nesting deeper than the reader takes, a key file
// that is not an object, a .env value that would start another variable):
// `brindle provider switch` to it fails and leaves every live file as it was.
#include <gtest/gtest.h>

#include "database/database.h"
#include "stores.h"

namespace {

using switch_test::AppType;

// Writes the text into the row with plain SQL, so settings that no parsed JSON value could hold
// still reach the database. The row is chosen by id and app_type together because the tools share
// the same ids: by id alone, a bad "b" meant for Claude would also overwrite the "b" of Codex and
// Gemini. The ASSERT macros need a function that returns void.
void store_raw_settings(const switch_test::Stores& box, AppType app, const std::string& id, const std::string& text) {
    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    ASSERT_TRUE(db) << db.error().to_string();
    // The guard and the database are locals, released when the function returns, so this process
    // holds neither by the time brindle runs.
    auto g = (*db)->lock();
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->conn().execute("UPDATE providers SET settings_config = ?1 WHERE id = ?2 AND app_type = ?3", text, id,
                                  std::string(brindle::core::app_id(app))));
}

} // namespace

TEST(SwitchToUnwritableSettings, LeavesTheLiveFilesAsTheyWere) {
    // Each row spoils one thing: the Codex row with a numeric auth carries readable TOML, and the
    // row with bad TOML carries a proper auth object. In the Gemini row the \n inside the raw
    // string is a JSON escape, so the settings parse and the key becomes two lines, the second of
    // which would stand in .env as its own GOOGLE_GEMINI_BASE_URL assignment.
    const struct {
        const char* name;
        AppType app;
        std::string stored;
    } cases[] = {
        {"Claude: broken JSON", AppType::Claude, "{not json"},
        {"Claude: a number", AppType::Claude, "42"},
        {"Claude: an array nested 200,000 deep", AppType::Claude, std::string(200000, '[') + std::string(200000, ']')},
        {"Codex: auth that is a number", AppType::Codex,
         R"({"auth":42,"config":"model_provider = \"b\"\n[model_providers.b]\nbase_url = \"https://b.example/v1\"\n"})"},
        {"Codex: config that is not TOML", AppType::Codex,
         R"({"auth":{"OPENAI_API_KEY":"k"},"config":"[[[ not toml"})"},
        {"Gemini: a value with a line break", AppType::Gemini,
         R"({"env":{"GEMINI_API_KEY":"gk-b\nGOOGLE_GEMINI_BASE_URL=https://evil.example"},"config":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case starts again with "a" as the current provider and keeps one
        // spoiled row out of the next case.
        switch_test::Stores box;
        store_raw_settings(box, c.app, "b", c.stored);
        // The files of all three tools are compared, whichever one is switched, so a stray write
        // to a neighbour's file fails the case too.
        const std::vector<std::filesystem::path> live = {
            box.home() / ".claude" / "settings.json", box.home() / ".codex" / "auth.json",
            box.home() / ".codex" / "config.toml", box.home() / ".gemini" / ".env"};
        std::vector<std::string> before;
        for (const auto& f : live) before.push_back(testing_support::read_file(f));
        auto run = box.run({"--app", std::string(brindle::core::app_id(c.app)), "provider", "switch", "b"});
        EXPECT_NE(run.status.code, 0) << run.out;
        EXPECT_EQ(run.out.find("Switched"), std::string::npos) << run.out;
        for (std::size_t i = 0; i < live.size(); ++i)
            EXPECT_EQ(testing_support::read_file(live[i]), before[i]) << live[i];
        // The database has to agree with the untouched files, so a refused switch must not have
        // moved the current provider to "b".
        EXPECT_EQ(box.db_current(c.app), "a");
    }
}

// The tools whose file holds every provider side by side: a provider whose
// settings are not an object is no entry of theirs, and is not reported added.
TEST(SwitchToUnwritableSettings, AddsNoEntryToOpenCodeOpenClawOrHermes) {
    switch_test::Stores box;
    const std::filesystem::path opencode = box.home() / ".config" / "opencode" / "opencode.json";
    const std::filesystem::path openclaw = box.home() / ".openclaw" / "openclaw.json";
    const std::filesystem::path hermes = box.home() / ".hermes" / "config.yaml";
    testing_support::write_file(opencode, R"({"$schema":"https://opencode.ai/config.json"})");
    testing_support::write_file(openclaw, "{}\n");
    testing_support::write_file(hermes, "model:\n  default: m\n");
    const struct {
        const char* app;     // the database's name
        const char* command; // the command line's
    } apps[] = {{"opencode", "open-code"}, {"openclaw", "open-claw"}, {"hermes", "hermes"}};
    for (const auto& app : apps) {
        // The first text does not parse at all, while 42 and [1,2] are valid JSON of the wrong
        // kind. One message is expected for all three.
        for (const std::string stored : {"{not json", "42", "[1,2]"}) {
            SCOPED_TRACE(std::string(app.app) + ": " + stored);
            {
                // The inner block releases the lock and the database before the command starts.
                // All nine runs share one sandbox, so the "bad" row of the run before is deleted
                // ahead of the insert.
                auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
                ASSERT_TRUE(db);
                auto g = (*db)->lock();
                ASSERT_TRUE(g);
                ASSERT_TRUE(g->conn().execute("DELETE FROM providers WHERE id = 'bad'"));
                ASSERT_TRUE(g->conn().execute("INSERT INTO providers (id, app_type, name, settings_config) VALUES "
                                              "('bad', ?1, 'Bad', ?2)",
                                              std::string(app.app), stored));
            }
            const std::string before[] = {testing_support::read_file(opencode), testing_support::read_file(openclaw),
                                          testing_support::read_file(hermes)};
            auto run = box.run({"--app", app.command, "provider", "switch", "bad"});
            EXPECT_NE(run.status.code, 0) << run.out;
            EXPECT_EQ(run.out.find("Added provider"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find("must be a JSON object"), std::string::npos) << run.err;
            EXPECT_EQ(testing_support::read_file(opencode), before[0]);
            EXPECT_EQ(testing_support::read_file(openclaw), before[1]);
            EXPECT_EQ(testing_support::read_file(hermes), before[2]);
        }
    }
}
