#include <gtest/gtest.h>

#include "codex_history_migration/codex_history_migration.h"
#include "console/tests/common/live_home.h"

namespace hm = brindle::codex_history_migration;
using testing_support::read_file;
using testing_support::write_file;

class History : public LiveHome {};

TEST_F(History, SessionMetaLinesMoveToCustomWithBackups) {
    auto codex = home() / ".codex";
    const std::string original =
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t1\",\"model_provider\":\"openai\",\"cwd\":\"/w\"}}\r\n"
        "{\"type\":\"message\",\"payload\":{\"model_provider\":\"openai\",\"text\":\"session_meta\"}}\n"
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t2\",\"model_provider\":\"other\"}}";
    write_file(codex / "sessions" / "2026" / "01" / "a.jsonl", original);
    write_file(codex / "sessions" / "b.jsonl", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"zz\"}}\n");
    write_file(codex / "archived_sessions" / "c.txt",
               "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"openai\"}}\n");
    auto backup = hm::create_backup_copy("codex-official-history-unify-v1");
    auto n = hm::migrate_session_files(codex, {"openai"}, backup);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(read_file(codex / "sessions" / "2026" / "01" / "a.jsonl"),
              "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t1\",\"model_provider\":\"custom\",\"cwd\":\"/w\"}}\n"
              "{\"type\":\"message\",\"payload\":{\"model_provider\":\"openai\",\"text\":\"session_meta\"}}\n"
              "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t2\",\"model_provider\":\"other\"}}");
    EXPECT_EQ(read_file(backup / "jsonl" / "sessions" / "2026" / "01" / "a.jsonl"), original);
    EXPECT_FALSE(std::filesystem::exists(backup / "jsonl" / "sessions" / "b.jsonl"));
}

TEST_F(History, SymbolicLinksOutOfTheCodexFolderAreNotFollowed) {
    auto codex = home() / ".codex";
    auto outside = home() / "elsewhere";
    const std::string foreign = "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"openai\"}}\n";
    write_file(outside / "x.jsonl", foreign);
    write_file(outside / "dir" / "y.jsonl", foreign);
    std::filesystem::create_directories(codex / "sessions");
    std::filesystem::create_symlink(outside / "x.jsonl", codex / "sessions" / "x.jsonl");
    std::filesystem::create_directory_symlink(outside / "dir", codex / "sessions" / "dir");
    auto n = hm::migrate_session_files(codex, {"openai"}, hm::create_backup_copy("run"));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(read_file(outside / "x.jsonl"), foreign);
    EXPECT_EQ(read_file(outside / "dir" / "y.jsonl"), foreign);
    EXPECT_TRUE(std::filesystem::is_symlink(codex / "sessions" / "x.jsonl"));
}

TEST(HistoryHelpers, KnownProvidersPlaceholdersAndBackupPaths) {
    EXPECT_TRUE(hm::is_known_third_party_provider(" OpenRouter "));
    EXPECT_FALSE(hm::is_known_third_party_provider("openai"));
    EXPECT_EQ(hm::sql_placeholders(3), "?, ?, ?");
    EXPECT_EQ(hm::backup_relative_path("/c/sessions/a.jsonl", "/c"), std::filesystem::path("sessions/a.jsonl"));
    auto ext = hm::backup_relative_path("/other/state_5.sqlite", "/c").string();
    EXPECT_EQ(ext.rfind("external/", 0), 0u);
    EXPECT_TRUE(ext.ends_with("-state_5.sqlite"));
    EXPECT_EQ(ext.size(), std::string("external/").size() + 16 + 1 + std::string("state_5.sqlite").size());
}
