// The shared texts of the command line and the terminal UI in both languages:
// counts without a singular form, titles that name a provider, the questions
// of the terminal UI.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cli/base/i18n.h"
#include "console/tests/cli/language_session.h"

namespace {

namespace i18n = brindle::cli::base::i18n;
namespace texts = brindle::cli::base::i18n::texts;

struct Case {
    std::string shown, english, chinese;
};

// The check takes a callable instead of a finished string: a text is worded in the language in
// force when it is built, so it must be built again after each switch. A string made by the caller
// would be the same in both comparisons.
class SharedTexts : public cli_test::LanguageSession {
protected:
    // Each text built once per language.
    template <class F>
    void expect(const char* what, F build, const std::string& english, const std::string& chinese) {
        // A failed ASSERT leaves only this helper, not the calling test, so the cases after it
        // still run. English is set explicitly because the call before this one ended in Chinese.
        ASSERT_TRUE(i18n::set_language(i18n::Language::English));
        EXPECT_EQ(build(), english) << what;
        ASSERT_TRUE(i18n::set_language(i18n::Language::Chinese));
        EXPECT_EQ(build(), chinese) << what;
    }
};

TEST_F(SharedTexts, EachTextInBothLanguages) {
    // Zero gets a sentence of its own, not "0 models configured".
    expect(
        "no models", [] { return texts::models_configured(0); }, "No models configured", "未配置模型");
    // The English noun stays plural for one: the expected text is "1 models", not "1 model".
    expect(
        "one model", [] { return texts::models_configured(1); }, "1 models configured", "已配置 1 个模型");
    // The argument is the total, primary included: 1 splits into 1 primary and 1 - 1 = 0
    // fallbacks, and the zero is still shown.
    expect(
        "one with fallbacks", [] { return texts::models_with_fallbacks(1); }, "1 models (1 primary + 0 fallbacks)",
        "1 个模型（1 主模型 + 0 回退）");
    expect(
        "two with fallbacks", [] { return texts::models_with_fallbacks(2); }, "2 models (1 primary + 1 fallbacks)",
        "2 个模型（1 主模型 + 1 回退）");
    // The percentage comes first, then the amount done and the total, both already in KB. Nothing
    // in this text is translated, so both languages expect the same string.
    expect(
        "download", [] { return texts::download_progress(42, 10, 24); }, "42%  (10 / 24 KB)", "42%  (10 / 24 KB)");
    expect(
        "duplicate", [] { return texts::confirm_duplicate_provider("Alpha", "a"); },
        "Duplicate(copy) provider 'Alpha' (a)?", "确定复制供应商 'Alpha' (a)？");
    // The quotation marks belong to the language: straight ones in English, curly ones in Chinese.
    expect(
        "delete session", [] { return texts::confirm_delete_session("fix it"); },
        "Delete local session \"fix it\"? This cannot be undone.", "确认删除本地会话“fix it”？此操作不可撤销。");
    expect(
        "delete", [] { return texts::confirm_delete("2026-01-01.md"); }, "Delete 2026-01-01.md?",
        "确认删除 2026-01-01.md？");
    // The flag picks both the question and the effect it announces: true writes the key to the
    // named file, while false, checked next, removes the key and does not set it to false.
    expect(
        "onboarding on", [] { return texts::confirm_claude_onboarding_skip(true, "/h/.claude.json"); },
        "Enable skipping Claude Code onboarding confirmation?\nWrites hasCompletedOnboarding=true to /h/.claude.json",
        "确认启用跳过 Claude Code 初次安装确认？\n将写入 /h/.claude.json: hasCompletedOnboarding=true");
    expect(
        "onboarding off", [] { return texts::confirm_claude_onboarding_skip(false, "/h/.claude.json"); },
        "Disable skipping Claude Code onboarding confirmation?\nRemoves hasCompletedOnboarding from /h/.claude.json",
        "确认恢复 Claude Code 初次安装确认？\n将从 /h/.claude.json 删除 hasCompletedOnboarding");
    expect(
        "routing notice", [] { return texts::switched_codex_format_needs_routing("X"); },
        "Switched to X.\nThis format requires local route mapping.\nKeep the local proxy enabled while using this "
        "provider.",
        "已切换为 X。\n该格式需要本地路由映射。\n使用此供应商时请保持本地代理开启。");
    // The leading line break is part of the text. The noun is inserted as passed, so an English
    // word stays English inside the Chinese question.
    expect(
        "create", [] { return texts::confirm_create("provider"); }, "\nConfirm create this provider?",
        "\n确认创建此provider？");
    expect(
        "update", [] { return texts::confirm_update("x"); }, "\nConfirm update this x?", "\n确认更新此x？");
    // This form carries the "⚠ " mark itself; live_sync_skipped, checked in the next test, gives
    // the same sentence without it.
    expect(
        "skipped", [] { return texts::live_sync_skipped_warning("codex"); },
        "⚠ Live sync skipped: codex client not initialized; run it once to initialize, then retry.",
        "⚠ 未检测到 codex 客户端本地配置，已跳过写入 live 文件；先运行一次 codex 初始化后再试。");
    expect(
        "prompts", [] { return texts::prompts_summary(1, "p"); }, "1 prompts · active: p", "1 个提示词 · 当前: p");
    expect(
        "remove from config", [] { return texts::confirm_remove_provider_from_config("A"); },
        "Are you sure you want to remove provider \"A\" from the configuration?\n\nAfter removal, this provider "
        "will no longer be active, but the configuration data will be retained in Brindle. You can re-add it at "
        "any time.",
        "确定要从配置中移除供应商 \"A\" 吗？\n\n移除后该供应商将不再生效，但配置数据会保留在 Brindle "
        "中，您可以随时重新添加。");
}

// The rest of the shared texts: result-line labels that line up in each
// language, counts, summaries, version and integration questions.
TEST_F(SharedTexts, LabelsCountsAndQuestionsInBothLanguages) {
    // The English label is wider than those below, so its value starts after 10 columns instead of
    // 9. In Chinese it lines up: three characters of two columns, a colon and one space make 8.
    expect(
        "provider", [] { return texts::provider_line("A"); }, "Provider: A", "供应商: A");
    // The padding depends on the language. In English "Status:" and two spaces fill 9 columns, as
    // "Retries:" and one space do. In Chinese two characters take 4 columns, and the colon and
    // three spaces bring that to 8.
    expect(
        "status", [] { return texts::status_line("ok"); }, "Status:  ok", "状态:   ok");
    expect(
        "time", [] { return texts::time_line("3s"); }, "Time:    3s", "耗时:   3s");
    // The label stays in Latin letters in Chinese, where its 4 columns equal two Chinese
    // characters, so it takes the same three spaces as its neighbours.
    expect(
        "http", [] { return texts::http_line("200"); }, "HTTP:    200", "HTTP:   200");
    expect(
        "model", [] { return texts::model_line("m"); }, "Model:   m", "模型:   m");
    expect(
        "retries", [] { return texts::retries_line("2"); }, "Retries: 2", "重试:   2");
    expect(
        "message", [] { return texts::message_line("hi"); }, "Message: hi", "信息:   hi");
    // Unlike the model and prompt counts, accounts have an English singular. Zero takes the plural
    // and has no sentence of its own.
    expect(
        "one account", [] { return texts::accounts_count(1); }, "1 account", "1 个账号");
    expect(
        "accounts", [] { return texts::accounts_count(3); }, "3 accounts", "3 个账号");
    expect(
        "no account", [] { return texts::accounts_count(0); }, "0 accounts", "0 个账号");
    expect(
        "chatgpt", [] { return texts::chatgpt_accounts_summary(1, "me"); }, "ChatGPT · 1 account · default: me",
        "ChatGPT · 1 个账号 · 默认: me");
    // The number in the configuration comes first, the total second.
    expect(
        "in config", [] { return texts::in_config_count(3, 5); }, "3/5 in config", "3/5 已添加");
    expect(
        "edit", [] { return texts::edit_provider_title("P"); }, "Edit Provider: P", "编辑供应商: P");
    // Only the current version gains a "v"; the latest is shown as passed.
    expect(
        "versions", [] { return texts::current_and_latest_version("1.2.0", "1.3.0"); },
        "Current: v1.2.0  →  Latest: 1.3.0", "当前: v1.2.0  →  最新: 1.3.0");
    expect(
        "vscode on", [] { return texts::confirm_vscode_integration(true, "/h/c.json"); },
        "Enable Claude Code for VSCode integration?\nWrites primaryApiKey=\"any\" to /h/c.json",
        "确认启用 Claude Code for VSCode 插件联动？\n将写入 /h/c.json: primaryApiKey=\"any\"");
    expect(
        "vscode off", [] { return texts::confirm_vscode_integration(false, "/h/c.json"); },
        "Disable Claude Code for VSCode integration?\nRemoves primaryApiKey from /h/c.json",
        "确认关闭 Claude Code for VSCode 插件联动？");
    expect(
        "skipped", [] { return texts::live_sync_skipped("gemini"); },
        "Live sync skipped: gemini client not initialized; run it once to initialize, then retry.",
        "未检测到 gemini 客户端本地配置，已跳过写入 live 文件；先运行一次 gemini 初始化后再试。");
    // The empty format gets the same label as openai_chat. The labels are product names, the same
    // in both languages, so each is passed as both expected texts. Capturing by reference works
    // because expect calls the lambda before the loop moves on.
    for (const auto& [format, label] :
         std::vector<std::pair<std::string, std::string>>{{"anthropic_messages", "Anthropic Messages"},
                                                          {"bedrock_converse", "AWS Bedrock Converse"},
                                                          {"codex_responses", "OpenAI Responses"},
                                                          {"openai_chat", "OpenAI Chat Completions"},
                                                          {"", "OpenAI Chat Completions"}})
        expect(
            "api format", [&] { return texts::api_format_label(format); }, label, label);
}

// A provider of blanks gives the bare title; otherwise " - " and the provider
// as given, or for the Hermes models ": " and the trimmed provider.
TEST_F(SharedTexts, TitlesNameAProviderThatIsNotBlank) {
    // The last blank is the ideographic space, three bytes in UTF-8, so a test for ASCII spaces
    // alone would take it for a name and add a separator.
    for (const char* blank : {"", "  ", "\u3000"}) {
        expect(
            "usage", [&] { return texts::configure_usage_query_title(blank); }, "Configure Usage Query",
            "配置用量查询");
        expect(
            "routing", [&] { return texts::local_routing_title(blank); }, "Local Routing", "本地路由");
        expect(
            "mapping", [&] { return texts::model_mapping_title(blank); }, "Model Mapping", "模型映射");
        expect(
            "hermes", [&] { return texts::hermes_models_title(blank); }, "Hermes Models", "Hermes 模型列表");
    }
    expect(
        "usage", [] { return texts::configure_usage_query_title("P"); }, "Configure Usage Query - P",
        "配置用量查询 - P");
    // The blanks around the name are kept: " - " followed by " X " gives two spaces before the X
    // and one after it.
    expect(
        "routing", [] { return texts::local_routing_title(" X "); }, "Local Routing -  X ", "本地路由 -  X ");
    expect(
        "mapping", [] { return texts::model_mapping_title("P"); }, "Model Mapping - P", "模型映射 - P");
    // The same " X " loses its blanks here, so exactly one space follows the colon.
    expect(
        "hermes", [] { return texts::hermes_models_title(" X "); }, "Hermes Models: X", "Hermes 模型列表: X");
}

} // namespace
