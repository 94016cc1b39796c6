#include <gtest/gtest.h>

#include "claude_plugin/claude_plugin.h"
#include "console/tests/common/live_home.h"

namespace cp = brindle::claude_plugin;
using testing_support::read_file;
using testing_support::write_file;

class ClaudePlugin : public LiveHome {
protected:
    std::filesystem::path config_json() const { return home() / ".claude" / "config.json"; }
};

TEST_F(ClaudePlugin, KeyIsSetOnceAndClearedKeepingOtherMembers) {
    ASSERT_TRUE(*cp::write_primary_api_key());
    EXPECT_EQ(read_file(config_json()), "{\n  \"primaryApiKey\": \"any\"\n}\n");
    EXPECT_FALSE(*cp::write_primary_api_key());

    write_file(config_json(), R"({"a":1,"primaryApiKey":"","b":2})");
    ASSERT_TRUE(*cp::write_primary_api_key());
    // The user's file keeps its one-line form; only the key's value changes.
    EXPECT_EQ(read_file(config_json()), R"({"a":1,"primaryApiKey":"any","b":2})");
    ASSERT_TRUE(*cp::clear_primary_api_key());
    EXPECT_EQ(read_file(config_json()), R"({"a":1,"b":2})");
    EXPECT_FALSE(*cp::clear_primary_api_key());
}

TEST_F(ClaudePlugin, UnreadableDocumentsAreNeverReplaced) {
    write_file(config_json(), "{broken");
    EXPECT_FALSE(cp::write_primary_api_key());
    EXPECT_FALSE(*cp::clear_primary_api_key());
    EXPECT_EQ(read_file(config_json()), "{broken");
}

TEST_F(ClaudePlugin, PromptFilesLiveInEachToolsFolder) {
    EXPECT_EQ(*brindle::claude_plugin::app_prompt_file_path(brindle::core::AppType::Claude),
              home() / ".claude" / "CLAUDE.md");
    EXPECT_EQ(*brindle::claude_plugin::app_prompt_file_path(brindle::core::AppType::Codex),
              home() / ".codex" / "AGENTS.md");
    EXPECT_EQ(*brindle::claude_plugin::app_prompt_file_path(brindle::core::AppType::Gemini),
              home() / ".gemini" / "GEMINI.md");
    EXPECT_EQ(*brindle::claude_plugin::app_prompt_file_path(brindle::core::AppType::OpenCode),
              home() / ".config" / "opencode" / "AGENTS.md");
    EXPECT_EQ(*brindle::claude_plugin::app_prompt_file_path(brindle::core::AppType::Hermes),
              home() / ".hermes" / "AGENTS.md");
}
