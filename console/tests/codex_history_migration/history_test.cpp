/*
 * Checks the move of Codex conversations from the openai provider to the shared custom one, and
 * the way back. Each conversation's provider is recorded in a session_meta line of a JSONL file,
 * in a row of the state database, or in both, so the tests prepare and compare the two stores.
 * Migration runs when the settings ask for it and the live config already uses the shared
 * provider, and it leaves a backup behind. Restore requires the unify setting to be off and relies
 * on that backup to tell moved conversations from ones begun later.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "codex_history_migration/codex_history_migration.h"
#include "console/tests/common/live_home.h"
#include "database/sqlite.h"
#include "device_settings/settings.h"

namespace hm = brindle::codex_history_migration;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Id and provider are pasted in unescaped, so they must hold no quotes or backslashes. The closing
// newline lets a test append further JSONL lines.
std::string meta_line(const char* id, const char* provider) {
    return std::string("{\"type\":\"session_meta\",\"payload\":{\"id\":\"") + id + "\",\"model_provider\":\"" +
           provider + "\"}}\n";
}

class Unify : public LiveHome {
protected:
    fs::path codex() const { return home() / ".codex"; }

    // An empty migrate means the user was never asked, which differs from a stored no. A failed
    // ASSERT here ends this helper only, not the test that called it.
    void toggles(bool unify, std::optional<bool> migrate) {
        ASSERT_TRUE(brindle::device_settings::locked_update([&](brindle::core::AppSettings& s) {
            s.unify_codex_session_history = unify;
            s.unify_codex_migrate_existing = migrate;
        }));
    }

    // A state database with one row per (id, provider).
    void make_state_db(std::vector<std::pair<std::string, std::string>> rows) {
        // SQLite can create the database file but not its parent folder.
        fs::create_directories(codex());
        auto conn = brindle::database::sqlite::Connection::open((codex() / "state_5.sqlite").string(),
                                                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec("CREATE TABLE threads (id TEXT PRIMARY KEY, model_provider TEXT)"));
        for (const auto& [id, provider] : rows)
            ASSERT_TRUE(conn->execute("INSERT INTO threads VALUES (?1, ?2)", id, provider));
    }

    // Needs make_state_db first, as results are dereferenced unchecked. The map sorts by id, so
    // comparisons do not depend on row order.
    std::map<std::string, std::string> state_rows() {
        auto conn =
            brindle::database::sqlite::Connection::open((codex() / "state_5.sqlite").string(), SQLITE_OPEN_READONLY);
        std::map<std::string, std::string> out;
        auto st = conn->prepare("SELECT id, model_provider FROM threads");
        while (*st->step()) out[*st->text(0)] = *st->text(1);
        return out;
    }
};

} // namespace

TEST_F(Unify, SkipsUntilAskedAndConfigUsesTheSharedBucket) {
    write_file(codex() / "sessions" / "a.jsonl", meta_line("t1", "openai"));
    // The unify switch is checked first: with it off, a stored yes to migration has no effect.
    toggles(false, true);
    EXPECT_EQ(hm::unify_official_history()->status, "unify_toggle_off");
    toggles(true, std::nullopt);
    EXPECT_EQ(hm::unify_official_history()->status, "stock_migration_not_requested");
    toggles(true, true);
    write_file(codex() / "config.toml", "model_provider = \"openai\"\n");
    EXPECT_EQ(hm::unify_official_history()->status, "live_not_unified");
    // A config that does not parse counts as not unified, so history is not moved towards a
    // provider that Codex may not be using.
    write_file(codex() / "config.toml", "model_provider = [broken\n");
    EXPECT_EQ(hm::unify_official_history()->status, "live_not_unified");
    // None of the early exits may touch a session file or leave a backup folder.
    EXPECT_EQ(read_file(codex() / "sessions" / "a.jsonl"), meta_line("t1", "openai"));
    EXPECT_FALSE(fs::exists(backups("codex-official-history-unify-v1")));
}

TEST_F(Unify, OfficialHistoryMovesOnceAndRestoreBringsBackExactlyThoseConversations) {
    // The blanks around the provider name are ignored when the live config is checked.
    write_file(codex() / "config.toml", "model_provider = \" custom \"\n");
    write_file(codex() / "sessions" / "2026" / "a.jsonl", meta_line("t1", "openai") + "{\"type\":\"message\"}\n");
    write_file(codex() / "archived_sessions" / "b.jsonl", meta_line("t2", "OpenAI"));
    // t1 is in both stores and t3 in the database alone, so the two rows moved are counted apart
    // from the one file.
    make_state_db({{"t1", "openai"}, {"t3", "openai"}, {"t4", "other"}});
    toggles(true, true);

    auto out = hm::unify_official_history();
    ASSERT_TRUE(out) << out.error().to_string();
    // No status means the work was done; a status names the reason for skipping.
    EXPECT_EQ(out->status, std::nullopt);
    EXPECT_EQ(out->jsonl_files, 1u);
    EXPECT_EQ(out->state_rows, 2u);
    EXPECT_EQ(read_file(codex() / "sessions" / "2026" / "a.jsonl"),
              meta_line("t1", "custom") + "{\"type\":\"message\"}\n");
    EXPECT_EQ(read_file(codex() / "archived_sessions" / "b.jsonl"), meta_line("t2", "OpenAI")); // exact match only
    EXPECT_EQ(state_rows(), (std::map<std::string, std::string>{{"t1", "custom"}, {"t3", "custom"}, {"t4", "other"}}));
    EXPECT_TRUE(hm::has_matching_unify_backup());
    EXPECT_EQ(hm::unify_official_history()->status, "already_migrated");

    // Restore while unify is still on does nothing.
    EXPECT_EQ(hm::restore_official_history()->status, "unify_toggle_on");
    // A conversation that moved on to another bucket since is left alone.
    write_file(codex() / "sessions" / "new.jsonl", meta_line("t9", "custom"));
    {
        // The inner block ends this connection's lifetime before restore opens the same database.
        auto conn =
            brindle::database::sqlite::Connection::open((codex() / "state_5.sqlite").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(conn->exec("UPDATE threads SET model_provider = 'elsewhere' WHERE id = 't3'"));
    }
    toggles(false, true);
    auto restored = hm::restore_official_history();
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_EQ(restored->status, std::nullopt);
    // Only a.jsonl and the t1 row go back. t3 has left the shared provider since, and t9 was begun
    // there after the move, so it is in no backup and must not be handed to openai.
    EXPECT_EQ(restored->jsonl_files, 1u);
    EXPECT_EQ(restored->state_rows, 1u);
    EXPECT_EQ(read_file(codex() / "sessions" / "2026" / "a.jsonl"),
              meta_line("t1", "openai") + "{\"type\":\"message\"}\n");
    EXPECT_EQ(read_file(codex() / "sessions" / "new.jsonl"), meta_line("t9", "custom"));
    EXPECT_EQ(state_rows(),
              (std::map<std::string, std::string>{{"t1", "openai"}, {"t3", "elsewhere"}, {"t4", "other"}}));
    // The backup still exists, but nothing it lists is left under custom, so a second restore has
    // no work.
    EXPECT_EQ(hm::restore_official_history()->status, "nothing_to_restore");
}

TEST_F(Unify, BackupsOfAnotherCodexFolderAreNotUsed) {
    toggles(false, false);
    EXPECT_EQ(hm::restore_official_history()->status, "no_backup_ledger");
    auto other = hm::unify_backup_root() / "20260101_000000";
    // The recorded folder differs from this test's, so the backup is passed over even though its
    // session file looks usable.
    write_file(other / "meta.json", "{\n  \"codexConfigDir\": \"/somewhere/else\"\n}");
    write_file(other / "jsonl" / "sessions" / "a.jsonl", meta_line("t1", "openai"));
    EXPECT_FALSE(hm::has_matching_unify_backup());
    EXPECT_EQ(hm::restore_official_history()->status, "no_backup_ledger");
    // Without meta.json a backup counts as this folder's.
    fs::remove(other / "meta.json");
    EXPECT_TRUE(hm::has_matching_unify_backup());
}

TEST(CodexConfigProviderIds, OnlyKnownThirdPartyIdsWithTheirOwnTableAreCollected) {
    // The id is trimmed but keeps its spelling, so OpenRouter is matched and returned as written.
    // It needs a [model_providers.<id>] table of its own; an inline entry does not count. A
    // provider named inside a profile is collected too, while openai is left out even with a
    // table.
    struct Case {
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {"model_provider = \" openrouter \"\n[model_providers.openrouter]\nname = \"x\"\n", {"openrouter"}},
        {"model_provider = \"openrouter\"\n", {}},
        {"model_provider = \"openai\"\n[model_providers.openai]\n", {}},
        {"model_provider = \"OpenRouter\"\n[model_providers.OpenRouter]\n", {"OpenRouter"}},
        {"[profiles.x]\nmodel_provider = \"kimi\"\n[model_providers.kimi]\n", {"kimi"}},
        {"model_provider = \"kimi\"\n[model_providers]\nkimi = { name = \"inline\" }\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = brindle::toml_edit::Document::parse(c.text);
        ASSERT_TRUE(doc);
        EXPECT_EQ(hm::collect_config_provider_ids(*doc), c.ids);
    }
}
