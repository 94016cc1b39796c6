/*
 * Tests the prompt service, which stores prompt presets per app and writes the enabled one to that
 * app's live file. Most tests add presets for Claude, put text into CLAUDE.md by hand, call the
 * service and then compare the stored presets with the file. The central rule is that enabling a
 * preset must not lose hand-written text: it is saved to the enabled preset or to a new backup
 * before the file is replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "services/prompt/prompt_service.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"
#include "console/tests/common/no_proxy.h"

namespace svc = brindle::services::prompt;
namespace fs = std::filesystem;
using brindle::core::AppType;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class PromptService : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment comes first, because the settings reset and the state creation after it
        // should already see the test's folders. CODEX_HOME is cleared so that a value from the
        // developer's machine cannot redirect Codex away from the test home.
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        env_.set("CODEX_HOME", std::nullopt);
        brindle::device_settings::reset_for_tests();
        auto s = brindle::app_state::AppState::create(no_proxy_here());
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
        // state_.
        ASSERT_TRUE(s) << s.error().to_string();
        state_ = *s;
    }
    // Settings are reset on the way out as well as on the way in, so that nothing from this home
    // reaches the next test.
    void TearDown() override { brindle::device_settings::reset_for_tests(); }

    fs::path claude_md() const { return home_.home() / ".claude" / "CLAUDE.md"; }

    // Adds a Claude preset whose name equals its id. ASSERT macros cannot be used in a function
    // that returns a value, so a failure is recorded with EXPECT and an empty prompt is returned.
    brindle::core::Prompt add(const char* id, const char* content) {
        auto p = svc::add_prompt(*state_, AppType::Claude, std::string(id), id, std::nullopt, content);
        EXPECT_TRUE(p) << p.error().to_string();
        return p.value_or(brindle::core::Prompt{});
    }
    using json_map_t = brindle::json::OrderedMap<brindle::core::Prompt>;
    // Returns the map by value. A pointer from find() is valid only as long as that map, so keep
    // it in a variable when the pointer is needed beyond one expression.
    json_map_t prompts() {
        auto all = svc::get_prompts(*state_, AppType::Claude);
        EXPECT_TRUE(all);
        return all.value_or(json_map_t{});
    }

    // Members are destroyed in reverse order, so the fixture lets go of the state before the
    // environment is restored and the home is removed.
    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    brindle::app_state::AppStatePtr state_;
};

} // namespace

// Names are lower-cased, each space becomes its own dash ("A  B" gives "a--b"), outer blanks and
// the exclamation marks vanish, and a name with nothing left becomes "prompt". Letters of other
// scripts stay. Taken ids are numbered from 2, so with "my-prompt" and "my-prompt-2" in use the
// next is "my-prompt-3".
TEST(PromptIds, DerivedFromNamesAndUniqueAmongTaken) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        const char* id;
    } cases[] = {
        {"My Prompt!", {}, "my-prompt"}, {"My Prompt!", {"my-prompt", "my-prompt-2"}, "my-prompt-3"},
        {"!!!", {}, "prompt"},           {"A  B", {}, "a--b"},
        {"中文 提示", {}, "中文-提示"},  {"  snake_case  ", {}, "snake_case"},
    };
    for (const auto& c : cases) EXPECT_EQ(svc::unique_prompt_id(c.name, c.taken), c.id) << c.name;

    for (const char* ok : {"release.1_final-x", "中文标识"}) EXPECT_TRUE(svc::validate_prompt_id(ok)) << ok;
    for (const char* bad : {"has space", "a/b", "   "}) EXPECT_FALSE(svc::validate_prompt_id(bad)) << bad;
}

TEST_F(PromptService, AddTrimsAndRefusesDuplicates) {
    // A blank id counts as none given, so it is derived from the trimmed name; a blank description
    // is likewise stored as none.
    auto derived =
        svc::add_prompt(*state_, AppType::Claude, std::string("  "), " Daily Notes ", std::string("  "), "body \n\n");
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->id, "daily-notes");
    EXPECT_EQ(derived->name, "Daily Notes");
    EXPECT_EQ(derived->content, "body");
    EXPECT_FALSE(derived->description);
    EXPECT_FALSE(derived->enabled);
    auto trimmed = svc::add_prompt(*state_, AppType::Claude, std::string(" spaced "), "x", std::nullopt, "");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->id, "spaced");
    // An id given explicitly is trimmed but not numbered to make it unique, so this one collides
    // with " spaced " from above and is refused.
    auto dup = svc::add_prompt(*state_, AppType::Claude, std::string("spaced"), "x", std::nullopt, "");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "无效输入: 提示词 ID spaced 已存在");
    EXPECT_FALSE(fs::exists(claude_md())) << "adding never touches the live file";
}

TEST_F(PromptService, EnablingKeepsHandWrittenLiveText) {
    add("one", "first");
    add("two", "second");
    // No preset enabled: the hand-written text becomes a disabled backup preset.
    write_file(claude_md(), "my notes\n");
    ASSERT_TRUE(svc::enable_prompt(*state_, AppType::Claude, "one"));
    EXPECT_EQ(read_file(claude_md()), "first");
    auto all = prompts();
    ASSERT_EQ(all.size(), 3u);
    const brindle::core::Prompt* backup = nullptr;
    for (const auto& [id, p] : all)
        if (id.rfind("backup-", 0) == 0) backup = &p;
    ASSERT_TRUE(backup);
    // The backup keeps the final newline, whereas add_prompt trims its content.
    EXPECT_EQ(backup->content, "my notes\n");
    EXPECT_FALSE(backup->enabled);

    // An enabled preset takes back what was edited in the live file.
    write_file(claude_md(), "first, edited\n");
    // The edit must be copied into "one" before the file is overwritten with "second", or it would
    // be lost.
    ASSERT_TRUE(svc::enable_prompt(*state_, AppType::Claude, "two"));
    // Replacing the map ends the life of the prompt that backup points to, so checks through that
    // pointer have to come before this line.
    all = prompts();
    EXPECT_EQ(all.find("one")->content, "first, edited\n");
    EXPECT_FALSE(all.find("one")->enabled);
    EXPECT_TRUE(all.find("two")->enabled);
    EXPECT_EQ(read_file(claude_md()), "second");

    // Unknown id: fails, the back-fill stays, flags untouched.
    write_file(claude_md(), "second, edited");
    auto unknown = svc::enable_prompt(*state_, AppType::Claude, "three");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "无效输入: 提示词 three 不存在");
    all = prompts();
    EXPECT_EQ(all.find("two")->content, "second, edited");
    EXPECT_TRUE(all.find("two")->enabled);
}

TEST_F(PromptService, NoBackupWhenTheLiveTextMatchesAPreset) {
    add("one", "same text");
    add("two", "other");
    // The outer blanks and the newline are ignored in the comparison, so this text counts as
    // already saved in "one".
    write_file(claude_md(), "  same text \n");
    ASSERT_TRUE(svc::enable_prompt(*state_, AppType::Claude, "two"));
    EXPECT_EQ(prompts().size(), 2u);
}

TEST_F(PromptService, DeleteImportAndRead) {
    add("one", "x");
    ASSERT_TRUE(svc::enable_prompt(*state_, AppType::Claude, "one"));
    auto refused = svc::delete_prompt(*state_, AppType::Claude, "one");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "无效输入: 无法删除已启用的提示词");
    // Deleting an unknown id succeeds; only an enabled preset is refused.
    EXPECT_TRUE(svc::delete_prompt(*state_, AppType::Claude, "missing"));

    auto none = svc::read_live_prompt_file(AppType::Gemini);
    ASSERT_TRUE(none);
    // Reading a missing file is a success with an empty optional, while importing the same missing
    // file is an error.
    EXPECT_FALSE(*none);
    auto missing = svc::import_from_live_file(*state_, AppType::Gemini);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "提示词文件不存在");

    // An empty file still exists, so the import succeeds and stores a preset with empty content.
    write_file(claude_md(), "");
    auto id = svc::import_from_live_file(*state_, AppType::Claude);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->rfind("imported-", 0), 0u);
    auto all = prompts();
    const brindle::core::Prompt* p = all.find(*id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->content, "");
    EXPECT_EQ(p->description.value_or(""), "从现有配置文件导入");
    EXPECT_FALSE(p->enabled);
}

// A live file whose bytes are no UTF-8 is refused whole: nothing is stored from it.
TEST_F(PromptService, ALiveFileThatIsNoTextIsNeitherImportedNorOverwritten) {
    // The literal is split because a hex escape takes every hex digit that follows; without the
    // break, the "a" would become part of \xe7.
    const std::string latin1 = "R\xe9ponds en fran\xe7"
                               "ais.\n";
    write_file(claude_md(), latin1);
    auto imported = svc::import_from_live_file(*state_, AppType::Claude);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().to_string(),
              "IO 错误: " + claude_md().string() + ": stream did not contain valid UTF-8");
    EXPECT_TRUE(prompts().empty());
    auto read = svc::read_live_prompt_file(AppType::Claude);
    ASSERT_FALSE(read);
    // Enabling a preset would overwrite a file it can keep no backup of: refused, the file left as it was.
    add("one", "text");
    auto enabled = svc::enable_prompt(*state_, AppType::Claude, "one");
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().to_string(), imported.error().to_string());
    // One preset means that no backup was stored before the refusal.
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_FALSE(prompts().find("one")->enabled);
    EXPECT_EQ(read_file(claude_md()), latin1);
}

TEST_F(PromptService, SyncAllWritesOnlyPresentAppsWithAnEnabledPreset) {
    add("one", "claude text");
    ASSERT_TRUE(svc::enable_prompt(*state_, AppType::Claude, "one"));
    // With the file gone, finding it again after the sync proves that the sync wrote it. The
    // .claude folder stays, so Claude still counts as present.
    fs::remove(claude_md());
    // Codex is present (its folder exists) but has no enabled preset.
    fs::create_directories(home_.home() / ".codex");
    ASSERT_TRUE(svc::sync_all_to_live(*state_));
    EXPECT_EQ(read_file(claude_md()), "claude text");
    EXPECT_FALSE(fs::exists(home_.home() / ".codex" / "AGENTS.md"));
    EXPECT_FALSE(fs::exists(home_.home() / ".gemini" / "GEMINI.md"));
}
