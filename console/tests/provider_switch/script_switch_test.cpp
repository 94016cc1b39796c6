// `brindle provider switch` as a script runs it (standard input not a
// terminal): a hand edit of the live file goes back into the outgoing
// provider, the conflicts settled without asking are printed one per line, and
// afterwards every tool's current provider is the one its live file names.
#include <gtest/gtest.h>

#include "database/database.h"
#include "stores.h"

namespace {

using switch_test::AppType;

// Reads the row back through the database layer and returns a copy, since the provider list is
// gone when the function ends. An unknown id or a failed read gives a default value, which the
// caller's is_object check turns into a failure.
brindle::json::Value stored_settings(const switch_test::Stores& box, AppType app, const std::string& id) {
    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    EXPECT_TRUE(db);
    auto all = brindle::database::dao::providers::get_all_providers(**db, brindle::core::app_id(app));
    EXPECT_TRUE(all);
    const brindle::core::Provider* p = all ? all->find(id) : nullptr;
    return p ? p->settings_config : brindle::json::Value();
}

} // namespace

// The hand-edited file keeps the token of "a", changes its address and adds a model. The edit must
// then go two ways: into the stored settings of "a", while the live file takes the address of "b".
TEST(ScriptSwitch, BackFillsTheHandEditAndPrintsEachConflictItSettled) {
    switch_test::Stores box;
    // The user changed the address by hand and added a setting of their own.
    testing_support::write_file(
        box.home() / ".claude" / "settings.json",
        R"({"theme":"dark","model":"hand-model","env":{"ANTHROPIC_AUTH_TOKEN":"sk-claude-a","ANTHROPIC_BASE_URL":"https://hand.example"}})");
    auto run = box.run({"--app", "claude", "provider", "switch", "b"});
    ASSERT_EQ(run.status.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Switched to provider 'b'"), std::string::npos) << run.out;
    // The whole line is matched up to its line break, with both values in it, because a script has
    // no other way to learn that the local address was replaced.
    EXPECT_NE(run.out.find("Live conflict settled without asking: claude settings.json env.ANTHROPIC_BASE_URL kept "
                           "brindle value https://b.claude.example (local value: https://hand.example)\n"),
              std::string::npos)
        << run.out;
    // Only the address differed from what provider a had written.
    EXPECT_EQ(run.out.find("settled without asking: claude settings.json env.ANTHROPIC_AUTH_TOKEN"), std::string::npos)
        << run.out;

    // Both kinds of edit must reach the outgoing provider: a changed value, the address, and a
    // member that was added, the model. Otherwise switching back to "a" would lose them.
    const auto a = stored_settings(box, AppType::Claude, "a");
    ASSERT_TRUE(a.is_object());
    const auto* env = a.find("env");
    ASSERT_TRUE(env && env->find("ANTHROPIC_BASE_URL"));
    EXPECT_EQ(env->find("ANTHROPIC_BASE_URL")->as_string(), "https://hand.example");
    ASSERT_TRUE(a.find("model"));
    EXPECT_EQ(a.find("model")->as_string(), "hand-model");
    // The address of "b" in the file shows that the switch took effect and that the value reported
    // as kept was really written.
    const std::string live = testing_support::read_file(box.home() / ".claude" / "settings.json");
    EXPECT_NE(live.find("https://b.claude.example"), std::string::npos) << live;
}

// Three views have to agree after each switch: the stores compared by expect_consistent, the
// "current" command and the "list" command.
TEST(ScriptSwitch, EveryToolsCurrentProviderIsTheOneItsLiveFileNames) {
    switch_test::Stores box;
    for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini}) {
        SCOPED_TRACE(brindle::core::app_id(app));
        auto run = box.run({"--app", std::string(brindle::core::app_id(app)), "provider", "switch", "c"});
        ASSERT_EQ(run.status.code, 0) << run.out << run.err;
        box.expect_consistent(app, "after the switch to c");
        auto current = box.run({"--app", std::string(brindle::core::app_id(app)), "provider", "current"});
        // The match includes the line break, so a longer id that merely starts with "c" would not
        // pass.
        EXPECT_NE(current.out.find("ID:       c\n"), std::string::npos) << current.out << current.err;
        auto list = box.run({"--app", std::string(brindle::core::app_id(app)), "provider", "list"});
        EXPECT_NE(list.out.find("Current: c\n"), std::string::npos) << list.out;
    }

    // Hermes: the model section of config.yaml names the provider Hermes uses.
    std::filesystem::create_directories(box.home() / ".hermes");
    {
        // The block closes the database before the first Hermes command opens it.
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db);
        // Two providers are needed so that the second switch has to replace a name already in the
        // model section, not just fill in an empty one.
        for (const char* id : {"h1", "h2"}) {
            brindle::core::Provider p;
            p.id = id;
            p.name = id;
            p.settings_config =
                *brindle::json::parse(R"({"base_url":"https://)" + std::string(id) +
                                      R"(.hermes.example/v1","api_key":"k-)" + id + R"(","model":"m"})");
            ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "hermes", p));
        }
    }
    for (const char* id : {"h1", "h2"}) {
        SCOPED_TRACE(id);
        auto run = box.run({"--app", "hermes", "provider", "switch", id});
        ASSERT_EQ(run.status.code, 0) << run.out << run.err;
        // The file is read directly, apart from what brindle reports, so a switch that changed
        // only the database would fail here.
        const std::string yaml = testing_support::read_file(box.home() / ".hermes" / "config.yaml");
        EXPECT_NE(yaml.find("provider: " + std::string(id)), std::string::npos) << yaml;
        auto current = box.run({"--app", "hermes", "provider", "current"});
        EXPECT_EQ(current.status.code, 0) << current.err;
        EXPECT_NE(current.out.find("ID:       " + std::string(id) + "\n"), std::string::npos) << current.out;
        auto list = box.run({"--app", "hermes", "provider", "list"});
        EXPECT_NE(list.out.find("Current: " + std::string(id) + "\n"), std::string::npos) << list.out;
    }
}
