// The switch as a user meets it in a terminal and at the command line: the
// conflict question (asked only for a key edited by hand, Enter keeps the
// target's value, the edit going back into the outgoing provider), success
// printed only when the files hold the target, ids that cannot be made from a
// name, an unreadable database, the English texts of the folder check and the
// Gemini note.
#include <gtest/gtest.h>

#include "pty_driver.h"
#include "stores.h"

namespace {

using switch_test::AppType;
using namespace cli_test::keys;
namespace fs = std::filesystem;

std::unique_ptr<cli_test::PtyProcess> start(const switch_test::Stores& box, std::vector<std::string> args) {
    std::vector<std::string> argv = {BRINDLE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return switch_test::start_in_terminal(box, std::move(argv));
}

using LiveIdentityOf = brindle::services::provider::LiveIdentity;

// Claude's file holds provider "a" with its token replaced by hand.
const char* kHandEdited =
    R"({"theme":"dark","env":{"ANTHROPIC_AUTH_TOKEN":"sk-by-hand-0001","ANTHROPIC_BASE_URL":"https://a.claude.example"}})";

} // namespace

TEST(SwitchTerminal, UsingTheBrindleValueAtTheConflictQuestionWritesTheTargetsValues) {
    switch_test::Stores box;
    testing_support::write_file(box.home() / ".claude" / "settings.json", kHandEdited);
    auto p = start(box, {"provider", "switch", "b"});
    ASSERT_TRUE(p->expect("Field: env.ANTHROPIC_AUTH_TOKEN")) << p->screen();
    ASSERT_TRUE(p->expect("Choose value:")) << p->screen();
    p->key(kDown); // from "Keep local value" to "Use brindle value"
    p->key(kEnter);
    ASSERT_TRUE(p->expect("✓ Switched to provider 'b'")) << p->screen();
    EXPECT_EQ(p->wait(), 0);
    // Only the hand-edited key was asked about: the address was as "a" wrote it.
    EXPECT_EQ(p->screen().find("ANTHROPIC_BASE_URL"), std::string::npos) << p->screen();
    EXPECT_EQ(box.db_current(AppType::Claude), "b");
    EXPECT_EQ(box.device_current(AppType::Claude), "b");
    EXPECT_EQ(*brindle::services::provider::identity_of_live_files(AppType::Claude),
              switch_test::expected_identity(AppType::Claude, "b"));
    // The hand-edited key went back into the provider it was made for.
    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    ASSERT_TRUE(db);
    auto all = brindle::database::dao::providers::get_all_providers(**db, "claude");
    ASSERT_TRUE(all && all->find("a"));
    EXPECT_EQ((brindle::services::provider::identity_of(AppType::Claude, all->find("a")->settings_config)),
              (LiveIdentityOf{{"ANTHROPIC_AUTH_TOKEN", "sk-by-hand-0001"},
                              {"ANTHROPIC_BASE_URL", "https://a.claude.example"}}));
}

TEST(SwitchTerminal, KeepingTheLocalKeyStopsTheSwitchWithoutClaimingSuccess) {
    switch_test::Stores box;
    testing_support::write_file(box.home() / ".claude" / "settings.json", kHandEdited);
    auto p = start(box, {"provider", "switch", "b"});
    ASSERT_TRUE(p->expect("Choose value:")) << p->screen();
    p->key(kEnter); // the list opens on "Keep local value"
    ASSERT_TRUE(p->expect("Nothing was changed")) << p->screen();
    EXPECT_EQ(p->wait(), 1);
    EXPECT_EQ(p->screen().find("Switched to provider"), std::string::npos) << p->screen();
    EXPECT_EQ(testing_support::read_file(box.home() / ".claude" / "settings.json"), kHandEdited);
    EXPECT_EQ(box.db_current(AppType::Claude), "a");
    EXPECT_EQ(box.device_current(AppType::Claude), "a");
}

TEST(SwitchTerminal, ANameWithoutLettersOrDigitsIsRefusedAndAskedAgainBeforeTheSettingsForm) {
    switch_test::Stores box;
    auto p = start(box, {"provider", "add"});
    ASSERT_TRUE(p->expect("? Select provider type:")) << p->screen();
    p->key(kEnter);
    ASSERT_TRUE(p->expect("? Provider Name:")) << p->screen();
    p->send(std::string("!!!") + kEnter);
    // Refused at once, and the same question comes again with the answer typed.
    ASSERT_TRUE(p->expect("Cannot make a provider ID from the name '!!!'")) << p->screen();
    ASSERT_TRUE(p->expect("? Provider Name: !!!")) << p->screen();
    EXPECT_EQ(p->screen().find("Website URL"), std::string::npos) << p->screen();
    EXPECT_EQ(p->screen().find("API Key"), std::string::npos) << p->screen();
    p->key(kEscape);
    EXPECT_EQ(p->wait(), 1);
    auto list = box.run({"provider", "list"});
    EXPECT_EQ(list.out.find("!!!"), std::string::npos) << list.out;
}

// A provider with the empty id cannot be told apart from none: a switch to
// it is refused before anything is written, so the live file, the database
// and the device settings still agree on the provider before it.
TEST(SwitchCommandLine, ASwitchToTheEmptyIdIsRefusedWithNothingWritten) {
    switch_test::Stores box;
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db);
        brindle::core::Provider p;
        p.id = "";
        p.name = "!!!";
        p.settings_config = *brindle::json::parse(switch_test::claude_settings("e"));
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "claude", p));
    }
    const std::string live_before = testing_support::read_file(box.home() / ".claude" / "settings.json");
    const std::string device_before = box.device_current(AppType::Claude);
    for (const char* id : {"", "  "}) {
        SCOPED_TRACE(std::string("'") + id + "'");
        auto r = box.run({"provider", "switch", id});
        EXPECT_EQ(r.status.code, 1) << r.out;
        EXPECT_EQ(r.out.find("Switched"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("Provider ID cannot be empty"), std::string::npos) << r.err;
        EXPECT_EQ(testing_support::read_file(box.home() / ".claude" / "settings.json"), live_before);
        EXPECT_EQ(box.db_current(AppType::Claude), "a");
        EXPECT_EQ(box.device_current(AppType::Claude), device_before);
    }
}

TEST(SwitchCommandLine, AnUnreadableDatabaseNamesItsFileAndCanBeReplaced) {
    // An export of a sound configuration to restore from.
    switch_test::Stores box;
    const fs::path sql = box.dir.path() / "saved.sql";
    auto exported = box.run({"config", "export", sql.string()});
    ASSERT_EQ(exported.status.code, 0) << exported.err;

    for (const char* junk : {"this is not a database", "SQLite format 3"}) {
        SCOPED_TRACE(junk);
        fs::remove(box.config() / "brindle.db-wal");
        fs::remove(box.config() / "brindle.db-shm");
        testing_support::write_file(box.config() / "brindle.db", junk);
        auto list = box.run({"provider", "list"});
        EXPECT_EQ(list.status.code, 1);
        EXPECT_NE(list.err.find((box.config() / "brindle.db").string()), std::string::npos) << list.err;
        EXPECT_NE(list.err.find((box.config() / "backups").string()), std::string::npos) << list.err;

        auto path = box.run({"config", "path"});
        EXPECT_EQ(path.status.code, 0) << path.err;
        EXPECT_NE(path.out.find("Database cannot be opened"), std::string::npos) << path.out;

        auto imported = box.run({"config", "import", sql.string()}, "y\n");
        ASSERT_EQ(imported.status.code, 0) << imported.out << imported.err;
        auto again = box.run({"provider", "list"});
        ASSERT_EQ(again.status.code, 0) << again.err;
        EXPECT_NE(again.out.find("Provider b"), std::string::npos) << again.out;
    }
    // The unreadable files were kept aside, not deleted.
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(box.config()))
        aside += e.path().filename().string().starts_with("brindle.db.unreadable-");
    EXPECT_GE(aside, 1u);
}

TEST(SwitchCommandLine, TheSystemFolderIsRefusedInEnglish) {
    switch_test::Stores box;
    auto r = box.run({"provider", "list"}, {}, {{"BRINDLE_CONFIG_DIR", "/"}});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("BRINDLE_CONFIG_DIR must not be a system directory: /"), std::string::npos) << r.err;
}

// The note is about the API key in .env: a sign-in provider leaves none there.
TEST(SwitchCommandLine, GeminiSwitchSaysTheEnvFileNeedsATrustedFolderForAKeyInIt) {
    switch_test::Stores box;
    auto r = box.run({"--app", "gemini", "provider", "switch", "b"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("only in a trusted folder"), std::string::npos) << r.out;
    auto claude = box.run({"provider", "switch", "b"});
    EXPECT_EQ(claude.out.find("trusted folder"), std::string::npos);
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db);
        brindle::core::Provider p;
        p.id = "work";
        p.name = "Google Work";
        p.settings_config = *brindle::json::parse(R"({"env":{}})");
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "gemini", p));
    }
    auto sign_in = box.run({"--app", "gemini", "provider", "switch", "work"});
    ASSERT_EQ(sign_in.status.code, 0) << sign_in.err;
    EXPECT_NE(sign_in.out.find("✓ Switched to provider 'work'"), std::string::npos) << sign_in.out;
    EXPECT_EQ(testing_support::read_file(box.home() / ".gemini" / ".env").find("GEMINI_API_KEY"), std::string::npos);
    EXPECT_EQ(sign_in.out.find("GEMINI_API_KEY"), std::string::npos) << sign_in.out;

    // A GEMINI_API_KEY line with nothing after it holds no key either.
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db);
        brindle::core::Provider p;
        p.id = "blank";
        p.name = "Blank";
        p.settings_config = *brindle::json::parse(R"({"env":{"GEMINI_API_KEY":"","GEMINI_MODEL":"m"}})");
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "gemini", p));
    }
    auto blank = box.run({"--app", "gemini", "provider", "switch", "blank"});
    ASSERT_EQ(blank.status.code, 0) << blank.err;
    const fs::path env = box.home() / ".gemini" / ".env";
    ASSERT_NE(testing_support::read_file(env).find("GEMINI_API_KEY=\n"), std::string::npos)
        << testing_support::read_file(env);
    EXPECT_EQ(blank.out.find("trusted folder"), std::string::npos) << blank.out;
}
