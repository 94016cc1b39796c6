/*
 * Pins the exact texts a user or script can see from core errors, and the value lists and key
 * tables that decide which input is accepted. Most tests walk a table of cases, each pairing a
 * value built through a factory or reader with the string expected from it. The readers differ in
 * strictness: the command-line lists match exactly, the app id reader trims and lower-cases first,
 * and the JSON enumerations allow no variation in case or spacing. A second block covers the
 * records, where the position of a key in a field table matters as well as its spelling.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/cli_values.h"
#include "core/error.h"
#include "error/errors.h"
#include "json/reader.h"
#include "json/record.h"

namespace brindle::core {
namespace {

// Each factory puts its own Chinese prefix before the detail, except message(), io_context() and
// localized(), which add none. Changing a prefix or the separator fails here.
TEST(CoreError, EachVariantShowsItsFixedText) {
    // ENOENT is 2 on Linux, so the io cases end in "(os error 2)" after the system's own text for
    // that code.
    std::error_code not_found(ENOENT, std::generic_category());
    json::Error parse_error{"expected value", 1, 1};
    struct Case {
        CoreError error;
        std::string text;
    } cases[] = {
        {CoreError::config("x"), "配置错误: x"},
        {CoreError::missing_file("/c/config.json"), "配置错误: 文件不存在: /c/config.json"},
        {CoreError::database("locked"), "数据库错误: locked"},
        {CoreError::invalid_input("At least one app must remain visible"),
         "无效输入: At least one app must remain visible"},
        {CoreError::io("/x/y", not_found), "IO 错误: /x/y: No such file or directory (os error 2)"},
        {CoreError::io_context("原子替换失败: a -> b", not_found),
         "原子替换失败: a -> b: No such file or directory (os error 2)"},
        {CoreError::json("/c/settings.json", parse_error),
         "JSON 解析错误: /c/settings.json: expected value at line 1 column 1"},
        {CoreError::json_serialize("key must be a string"), "JSON 序列化失败: key must be a string"},
        {CoreError::toml("config.toml", "TOML parse error at line 1, column 3"),
         "TOML 解析错误: config.toml: TOML parse error at line 1, column 3"},
        {CoreError::poisoned_lock(), "锁获取失败: poisoned lock: another task failed inside"},
        {CoreError::mcp_validation("MCP 服务器 'x' 不是对象"), "MCP 校验失败: MCP 服务器 'x' 不是对象"},
        {CoreError::message(""), ""},
        {CoreError::localized("provider.delete.current", "不能删除当前正在使用的供应商",
                              "Cannot delete the provider currently in use"),
         "不能删除当前正在使用的供应商 (Cannot delete the provider currently in use)"},
        {CoreError::localized("x.y", "中文", ""), "中文 ()"},
    };
    // An empty message must stay an empty string, while an empty English text still leaves its
    // brackets, as in "中文 ()".
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
    // The key never appears in the shown text, so a caller that must tell localized errors apart
    // has to use key().
    EXPECT_EQ(CoreError::localized("provider.delete.current", "a", "b").key(), "provider.delete.current");
}

// No language is chosen at this level: the Chinese text comes first and the English follows in
// brackets, whatever the user's setting.
TEST(CoreError, ALocalizedErrorShowsBothTextsInEitherLanguage) {
    auto e = CoreError::localized("codex.live.missing", "Codex 配置文件不存在", "Codex configuration is missing");
    EXPECT_EQ(e.to_string(), "Codex 配置文件不存在 (Codex configuration is missing)");
}

// A skill error travels as one line of compact JSON in the order code, context, suggestion. An
// empty context is written as {} and an absent suggestion as null, so all three keys are present
// whenever JSON can be written at all.
TEST(SkillErrorText, CompactJsonWithCodeContextSuggestion) {
    struct Case {
        std::string code;
        // A list of pairs and not a map, because the order given is the order written and a name
        // may occur twice.
        std::vector<std::pair<std::string, std::string>> context;
        std::optional<std::string> suggestion;
        std::string text;
    } cases[] = {
        {"GET_HOME_DIR_FAILED",
         {},
         "checkPermission",
         R"({"code":"GET_HOME_DIR_FAILED","context":{},"suggestion":"checkPermission"})"},
        {"SKILL_DIR_NOT_FOUND",
         {{"directory", "pdf"}},
         std::nullopt,
         R"({"code":"SKILL_DIR_NOT_FOUND","context":{"directory":"pdf"},"suggestion":null})"},
        // A repeated name keeps its first place and takes the last value.
        {"SKILL_DIRECTORY_CONFLICT",
         {{"directory", "a"}, {"existing_repo", "o/x"}, {"new_repo", "o/y"}, {"directory", "b \"q\""}},
         "uninstallFirst",
         R"({"code":"SKILL_DIRECTORY_CONFLICT","context":{"directory":"b \"q\"","existing_repo":"o/x",)"
         R"("new_repo":"o/y"},"suggestion":"uninstallFirst"})"},
        // A text with no JSON form (not UTF-8) leaves only the code.
        {"DOWNLOAD_TIMEOUT", {{"url", "https://x/\xFF"}}, "checkNetwork", "ERROR:DOWNLOAD_TIMEOUT"},
        {"DOWNLOAD_FAILED", {}, std::string("\xC3"), "ERROR:DOWNLOAD_FAILED"},
    };
    // In the conflict case "directory" is given first as a and last as b "q". It is written once,
    // ahead of existing_repo, with the later value and its quotes escaped. The two ERROR: cases
    // show that a bad byte in either the context or the suggestion is enough to lose the JSON
    // form.
    for (const auto& c : cases) EXPECT_EQ(error::format_skill_error(c.code, c.context, c.suggestion), c.text);
}

// These lists do no trimming or case folding, so "Codex" and "EN" are refused. The app is spelled
// "open-code" here, whereas app_type_from_str takes "opencode".
TEST(CliValueLists, MatchExactlyAndKeepTheirOrder) {
    EXPECT_EQ(cli_values::parse_app("open-code"), AppType::OpenCode);
    EXPECT_EQ(cli_values::parse_app("opencode"), std::nullopt);
    EXPECT_EQ(cli_values::parse_app("Codex"), std::nullopt);
    EXPECT_EQ(cli_values::kLanguage.parse("EN"), std::nullopt);
    // parse() on a list gives the zero-based position of the match, so reordering the values
    // changes the result for the same word. "powershell" is the fourth completion shell, but the
    // managed list refuses it.
    EXPECT_EQ(cli_values::kCompletionShell.parse("powershell"), 3u);
    EXPECT_EQ(cli_values::kManagedCompletionShell.parse("powershell"), std::nullopt);
    EXPECT_EQ(cli_values::kSkillSyncMethod.values[0].help, "Auto choose: prefer symlink, fallback to copy");
    EXPECT_EQ(cli_values::kProviderTemplate.values.size(), 12u);
}

// Trimming and lower-casing are the only repairs made. " Open-Code " becomes "open-code", which is
// still not an id because the hyphen stays, and the error quotes the repaired text and not the
// typed one.
TEST(CliValueLists, AppIdsReadFromTextAreTrimmedAndLowerCasedOnly) {
    EXPECT_EQ(cli_values::app_type_from_str("  Hermes "), AppType::Hermes);
    EXPECT_EQ(cli_values::app_type_from_str("CODEX"), AppType::Codex);
    auto refused = cli_values::app_type_from_str(" Open-Code ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "unsupported_app");
    EXPECT_EQ(
        refused.error().to_string(),
        "不支持的应用标识: 'open-code'。可选值: claude, codex, gemini, opencode, hermes, openclaw。 (Unsupported app "
        "id: 'open-code'. Allowed: claude, codex, gemini, opencode, hermes, openclaw.)");
    // Lower case by Unicode's rules: letters beyond ASCII too, and no locale's own
    // rule (a Turkish dotted capital I stays "i̇", not "i").
    for (const auto& [typed, shown] : std::vector<std::pair<std::string, std::string>>{
             {"CLAUDÉ", "claudé"}, {"ΚΛΑΥΔΕ", "κλαυδε"}, {"GEMİNİ", "gemi\u0307ni\u0307"}}) {
        // None of these words is an app id, so each is refused, and the id quoted in the error
        // reveals how it was lower-cased. Only the English half is searched, since the message
        // holds both languages.
        auto other = cli_values::app_type_from_str(typed);
        ASSERT_FALSE(other) << typed;
        EXPECT_NE(other.error().to_string().find("Unsupported app id: '" + shown + "'"), std::string::npos)
            << other.error().to_string();
    }
}

// Unlike app ids, stored enumeration values are not repaired: a capital letter, a trailing space
// or a hyphen in place of an underscore makes the read fail. An error with two possible variants
// joins them with "or".
TEST(ValueSets, EnumerationTextsAreExact) {
    EXPECT_FALSE(json::from_text<SkillSyncMethod>("\"Auto\""));
    EXPECT_FALSE(json::from_text<VisibleAppsMode>("\"auto \""));
    EXPECT_EQ(json::from_text<AuthBindingSource>("\"managed-account\"").error().message,
              "unknown variant `managed-account`, expected `provider_config` or `managed_account`");
    EXPECT_EQ(*json::from_text<ProxyRuntimeKind>("\"managed_external\""), ProxyRuntimeKind::ManagedExternal);
    // A variant may also be written as an object with the variant as its key and null as its
    // value.
    EXPECT_EQ(*json::from_text<VisibleAppsMode>(R"({"auto":null})"), VisibleAppsMode::Auto);
}

} // namespace
} // namespace brindle::core

#include "core/records.h"

namespace brindle::core {
namespace {

// The indexes are part of what is tested: a field added, removed or moved in AppSettings shifts
// the positions after it, so the size and the numbers here must be changed together.
TEST(KeyVocabularies, MapKeysToFieldsOrSkip) {
    auto settings_keys = json::field_keys<AppSettings>();
    ASSERT_EQ(settings_keys.size(), 35u);
    EXPECT_EQ(settings_keys[18], "visibleApps");
    EXPECT_EQ(settings_keys[32], "customEndpointsCodex");
    // The self-update's release host and signing key are settings, not built-in values.
    EXPECT_EQ(settings_keys[33], "updateRepositoryUrl");
    EXPECT_EQ(settings_keys[34], "updatePublicKey");
    EXPECT_EQ(json::field_keys<LocalMigrations>(),
              (std::vector<std::string_view>{"codexThirdPartyHistoryProviderBucketV1", "codexProviderTemplateV1",
                                             "codexOfficialHistoryUnifyV1"}));
    EXPECT_EQ(json::field_keys<ProxyStatus>().size(), 19u);
    EXPECT_EQ(json::field_keys<Usage>()[2], "prompt_tokens_details");
    EXPECT_EQ(json::field_keys<CopilotModelsResponseItem>().back(), "model_picker_enabled");
    // A position is the same index that field_keys uses, so this key sits directly after
    // "visibleApps" at 18. A key the record does not know gives nullopt, and the snake_case
    // spelling counts as unknown.
    EXPECT_EQ(json::field_position<AppSettings>("visibleAppsSettings"), 19u);
    EXPECT_EQ(json::field_position<AppSettings>("show_in_tray"), std::nullopt);
    // An alternative key shares the position of its field. This one stands for
    // commonConfigEnabled, the first field of ProviderMeta.
    EXPECT_EQ(json::field_position<ProviderMeta>("applyCommonConfig"), 0u);
    // A settings file written by a later version: the unknown key is skipped.
    auto later = json::from_text<AppSettings>(R"({"futureKey":{"a":[1]},"visibleApps":{"gemini":true}})");
    ASSERT_TRUE(later);
    // claude is not in the text and is still true: an app left out of visibleApps keeps its
    // default and does not become hidden.
    EXPECT_TRUE(later->visible_apps.gemini && later->visible_apps.claude);
}

// The object form carries no data, so 1 in place of null is refused at its own column, 9. An empty
// object fails at column 2, where the closing brace stands in place of the variant name.
TEST(ValueSets, EnumObjectFormNeedsANullValue) {
    EXPECT_EQ(json::from_text<VisibleAppsMode>(R"({"auto":1})").error().to_string(),
              "invalid type: integer `1`, expected unit at line 1 column 9");
    EXPECT_EQ(json::from_text<VisibleAppsMode>("{}").error().to_string(), "expected value at line 1 column 2");
}

} // namespace
} // namespace brindle::core
