/*
 * Checks how a TOML snippet of common settings is found in, stripped from and applied to the
 * config text of a Codex provider, and how such a snippet is extracted from a full config. The
 * helpers wrap TOML text in the JSON shape that the calls take and unwrap the result, so most
 * checks compare plain TOML, layout included. Everything happens in memory. The last test joins
 * the steps: a snippet is taken from the live text, stored, and then stripped from the provider
 * that carried it.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/codex.h"
#include "services/provider/codex_seed.h"
#include "services/provider/common_config.h"

namespace sp = brindle::services::provider;
namespace cc = brindle::services::provider::common_config;
using brindle::core::AppType;
using brindle::core::Provider;

namespace {

// The TOML stays one string inside the JSON object, which is why comments and blank lines in it
// can survive and be checked.
brindle::json::Value codex_settings(const std::string& config) {
    brindle::json::Object o;
    o.insert_or_assign("auth", brindle::json::Value(brindle::json::Object{}));
    o.insert_or_assign("config", brindle::json::Value(config));
    return brindle::json::Value(std::move(o));
}

// The pointer from find is used without a test, so the settings passed in must have a `config`
// string.
std::string config_of(const brindle::json::Value& settings) {
    return settings.find("config")->as_string();
}

// Without a value for `enabled` the provider has no meta at all. That is the undecided state,
// which differs from an explicit false.
Provider codex_provider(const std::string& config, std::optional<bool> enabled) {
    Provider p;
    p.id = "p";
    p.name = "p";
    p.settings_config = codex_settings(config);
    if (enabled) {
        p.meta.emplace();
        p.meta->common_config_enabled = enabled;
    }
    return p;
}

} // namespace

TEST(CodexCommonConfig, TomlSnippetsAreContainedStrippedAndAppliedKeepingTheLayout) {
    // The shared table sits between the provider's own lines, so stripping has to cut it from the
    // middle.
    const std::string config = "# mine\nmodel = \"gpt-5\" # pinned\n\n[features]\nweb = "
                               "true\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n";
    const std::string snippet = "[features]\nweb = true";
    EXPECT_TRUE(cc::snippet_is_applied(AppType::Codex, codex_settings(config), snippet));
    // The key is there but with another value, which does not count as applied.
    EXPECT_FALSE(cc::snippet_is_applied(AppType::Codex, codex_settings(config), "[features]\nweb = false"));
    EXPECT_FALSE(cc::snippet_is_applied(AppType::Codex, codex_settings(""), snippet));

    auto stripped = cc::remove_common_config(AppType::Codex, codex_settings(config), snippet);
    ASSERT_TRUE(stripped) << stripped.error().to_string();
    // `web` was the only key of the table, so the header goes too, along with one of the blank
    // lines around it.
    EXPECT_EQ(config_of(*stripped),
              "# mine\nmodel = \"gpt-5\" # pinned\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n");

    // Applying puts the table back after the document's own content; the
    // comments and the untouched lines stay as they were.
    auto applied = cc::apply_common_config(AppType::Codex, codex_provider(config_of(*stripped), true), snippet, true);
    const std::string back = config_of(applied);
    EXPECT_NE(back.find("# mine\nmodel = \"gpt-5\" # pinned\n"), std::string::npos) << back;
    EXPECT_NE(back.find("[features]\nweb = true"), std::string::npos) << back;
    EXPECT_TRUE(cc::snippet_is_applied(AppType::Codex, applied, snippet));

    // A blank config becomes the snippet's table.
    auto from_blank = cc::apply_common_config(AppType::Codex, codex_provider("  \n", true), snippet, true);
    // The whitespace of the old text is not kept in front, and no newline is added behind the
    // snippet.
    EXPECT_EQ(config_of(from_blank), "[features]\nweb = true");
}

TEST(CodexCommonConfig, ValueRulesOfTheTomlComparison) {
    // `contained` says whether the whole snippet is found in the config, and `stripped` is the
    // config text after removing it.
    struct Case {
        const char* config;
        const char* snippet;
        bool contained;
        const char* stripped;
    } cases[] = {
        // strings compare by content whatever the quoting
        {"a = 'x'\n", "a = \"x\"", true, ""},
        // arrays ignore order and keep what the snippet does not name
        {"a = [1, 2, 3]\n", "a = [3, 1]", true, "a = [2]\n"},
        // duplicates count
        {"a = [1]\n", "a = [1, 1]", false, ""},
        // integers and floats differ
        {"n = 1\n", "n = 1.0", false, "n = 1\n"},
        // inline tables compare key by key
        {"t = { a = 1, b = 2 }\n", "t = { a = 1 }", true, "t = { b = 2 }\n"},
        // a table and an inline table compare with each other
        {"[t]\na = 1\n", "t = { a = 1 }", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(cc::snippet_is_applied(AppType::Codex, codex_settings(c.config), c.snippet), c.contained);
        // Removal runs even where the snippet is not contained, since it goes value by value. For
        // `a = [1]` against `[1, 1]` the single 1 is still taken out, the array is then empty, and
        // the key disappears.
        auto stripped = cc::remove_common_config(AppType::Codex, codex_settings(c.config), c.snippet);
        ASSERT_TRUE(stripped) << stripped.error().to_string();
        EXPECT_EQ(config_of(*stripped), c.stripped);
    }
}

TEST(CodexCommonConfig, BrokenTextIsReportedOrLeftAlone) {
    // An object without `config` gets one when a snippet is stripped.
    auto no_config = cc::remove_common_config(AppType::Codex, *brindle::json::parse(R"({"auth":{}})"), "a = 1");
    ASSERT_TRUE(no_config);
    EXPECT_EQ(brindle::json::to_string(*no_config), R"({"auth":{},"config":""})");

    // An unclosed table header, so the text is not TOML and cannot be edited piece by piece.
    auto broken = codex_settings("[[oops");
    auto removed = cc::remove_common_config(AppType::Codex, broken, "a = 1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().to_string().rfind("配置错误: 无效的 Codex config.toml（移除通用配置时）: ", 0), 0u)
        << removed.error().to_string();
    // Applying never fails: the settings are used as they are.
    auto applied = cc::apply_common_config(AppType::Codex, codex_provider("[[oops", true), std::string("a = 1"), true);
    // The same text and snippet made the removal fail above. Applying has no error to return, so
    // broken text passes through unchanged.
    EXPECT_EQ(config_of(applied), "[[oops");

    auto bad_snippet = sp::validate_common_config_snippet(AppType::Codex, std::string("a ="));
    ASSERT_FALSE(bad_snippet);
    EXPECT_EQ(bad_snippet.error().to_string().rfind("配置错误: 通用配置 TOML 解析错误: ", 0), 0u);
}

TEST(CodexCommonConfig, ExtractionDropsProviderKeysAndFoldsBlankLines) {
    // `common` is what remains of `text` without the provider's keys. In the fourth case profile a
    // holds nothing but a model and vanishes with its header, while b keeps `approval`. In the
    // last one three blank lines shrink to one and the leading ones go.
    struct Case {
        const char* text;
        const char* common;
    } cases[] = {
        {"model = \"gpt-5\"\n\n[features]\nweb = true\n", "[features]\nweb = true"},
        {"model = \"m\"\nmodel_provider = \"p\"\n[model_providers.p]\nname = \"p\"\n", ""},
        {"   \n", ""},
        {"[profiles.a]\nmodel = \"m\"\n[profiles.b]\nmodel = \"m\"\napproval = \"never\"\n",
         "[profiles.b]\napproval = \"never\""},
        {"\n\nx = 1\n\n\n\ny = 2\n", "x = 1\n\ny = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto common = sp::codex::extract_codex_common_config(c.text);
        ASSERT_TRUE(common) << common.error().to_string();
        EXPECT_EQ(*common, c.common);
    }
    auto bad = sp::codex::extract_codex_common_config("a =");
    ASSERT_FALSE(bad);
    // The message starts with the TOML error itself, without the config error prefix that
    // strip_codex_mcp_tables puts before it.
    EXPECT_EQ(bad.error().to_string().rfind("TOML 解析错误: ", 0), 0u);
    // The extraction for a provider's settings goes the same way.
    auto from_settings = sp::extract_common_config_snippet(AppType::Codex, codex_settings("model = \"m\"\nz = 1\n"));
    ASSERT_TRUE(from_settings);
    // The newline at the end is trimmed, as in the direct calls.
    EXPECT_EQ(*from_settings, "z = 1");
}

TEST(CodexCommonConfig, McpTablesLeaveTheProviderCopy) {
    // Covers both places for servers, `mcp_servers` and `mcp.servers`. With its servers gone the
    // `[mcp]` table is empty and is dropped as well, so the name may not occur anywhere in the
    // result.
    auto none = sp::codex::strip_codex_mcp_tables(
        "a = 1\n[mcp_servers.x]\ncommand = \"c\"\n[mcp]\n[mcp.servers.y]\ncommand = \"d\"\n");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->find("mcp"), std::string::npos) << *none;
    EXPECT_NE(none->find("a = 1"), std::string::npos);
    auto kept = sp::codex::strip_codex_mcp_tables("[mcp]\nkeep = true\n[mcp.servers.y]\ncommand = \"d\"\n");
    ASSERT_TRUE(kept);
    // A key of its own keeps the `[mcp]` table alive; just the servers below it leave.
    EXPECT_EQ(*kept, "[mcp]\nkeep = true\n");
    auto bad = sp::codex::strip_codex_mcp_tables("a =");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string().rfind("配置错误: TOML 解析错误: ", 0), 0u);
}

TEST(CodexCommonConfig, SeedingTakesTheLiveCommonPartOnlyWithoutAStoredSnippet) {
    brindle::core::MultiAppConfig config;
    // A reference into `config`, so the provider read through it after the backfill shows what the
    // backfill changed.
    auto& m = config.ensure_manager(AppType::Codex);
    m.providers.insert_or_assign("a", codex_provider("model = \"a\"\n[features]\nweb = true\n", std::nullopt));
    // Only whitespace, which counts as no stored snippet and lets the first backfill go ahead.
    config.common_config_snippets.codex = "  ";
    // The live `model` belongs to the provider and is left out, so the features table alone
    // becomes the snippet.
    ASSERT_TRUE(sp::codex::backfill_codex_common_config(config, "model = \"x\"\n[features]\nweb = true\n"));
    EXPECT_EQ(config.common_config_snippets.codex, "[features]\nweb = true");
    // The provider that carried the common part now uses it and stores only its own.
    const Provider& a = *m.providers.find("a");
    ASSERT_TRUE(a.meta);
    // The provider came without meta. Its config contains the new snippet, so the flag is inferred
    // as true.
    EXPECT_EQ(a.meta->common_config_enabled, true);
    EXPECT_EQ(config_of(a.settings_config), "model = \"a\"\n");

    // A snippet is stored by now, so the different live text is ignored and the call still
    // succeeds.
    ASSERT_TRUE(sp::codex::backfill_codex_common_config(config, "other = 1\n"));
    EXPECT_EQ(config.common_config_snippets.codex, "[features]\nweb = true");
}
