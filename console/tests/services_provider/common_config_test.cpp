/*
 * Checks the JSON side of the common config: the structural rules for containing, stripping and
 * merging values, and the snippet calls built on them for the different apps. The tests parse
 * short JSON texts, run one operation and compare the printed result, so the order of keys counts
 * as well as their values. The snippet tests follow a provider's path: its flag is inferred, the
 * shared part is stripped before saving, and the snippet is merged back in when the settings are
 * used.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/common_config.h"
#include "console/tests/common/json_text.h"

namespace sp = brindle::services::provider;
namespace cc = brindle::services::provider::common_config;
using brindle::core::AppType;
using brindle::core::Provider;

namespace {

// No value for `enabled` means no meta, so the provider counts as undecided and not as switched
// off.
Provider with(const char* settings, std::optional<bool> enabled) {
    Provider p;
    p.id = "p";
    p.name = "p";
    p.settings_config = J(settings);
    if (enabled) {
        p.meta.emplace();
        p.meta->common_config_enabled = enabled;
    }
    return p;
}

} // namespace

TEST(CommonConfigJson, ContainmentStripAndMergeFollowTheStructuralRules) {
    // Duplicates count: a list with one "a" does not contain ["a","a"], yet stripping removes that
    // "a" and then the empty list, which leaves {}. An empty list in the snippet is contained in
    // any list, but stripping takes away only a list that is itself empty, so `f` keeps its 1.
    struct Case {
        const char* settings;
        const char* snippet;
        bool contained;
        const char* stripped;
    } cases[] = {
        {R"({"env":{"A":"1","B":"2"},"model":"x"})", R"({"env":{"A":"1"}})", true, R"({"env":{"B":"2"},"model":"x"})"},
        {R"({"env":{"A":"2"}})", R"({"env":{"A":"1"}})", false, R"({"env":{"A":"2"}})"},
        {R"({"permissions":{"allow":["a","b","c"]}})", R"({"permissions":{"allow":["c","a"]}})", true,
         R"({"permissions":{"allow":["b"]}})"},
        {R"({"permissions":{"allow":["a","b","c"]},"k":1})", R"({"permissions":{"allow":["a","b","c"]}})", true,
         R"({"k":1})"},
        {R"({"l":["a"]})", R"({"l":["a","a"]})", false, R"({})"},
        {R"({"n":1.0})", R"({"n":1})", false, R"({"n":1.0})"},
        {R"({"e":[],"f":[1]})", R"({"e":[],"f":[]})", true, R"({"f":[1]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cc::json_contains(J(c.settings), J(c.snippet)), c.contained) << c.settings << " / " << c.snippet;
        auto settings = J(c.settings);
        // Works in place, so the settings are parsed afresh for it.
        cc::strip_json(settings, J(c.snippet));
        // The expected text is parsed and printed too, so its spacing in the table does not
        // matter.
        EXPECT_EQ(S(settings), S(J(c.stripped))) << c.settings << " / " << c.snippet;
    }
    auto target = J(R"({"env":{"B":"2","A":"2"},"model":"x","arr":[1,2]})");
    cc::merge_json(target, J(R"({"env":{"A":"1","C":null},"arr":[3]})"));
    // An overwritten key keeps its place, so A stays behind B. A null is stored as a value and
    // does not delete the key, and lists are replaced as a whole: [1,2] becomes [3].
    EXPECT_EQ(S(target), S(J(R"({"env":{"B":"2","A":"1","C":null},"model":"x","arr":[3]})")));
}

TEST(CommonConfigSnippet, ClaudeApplyAndRemoveRoundTrip) {
    const std::string snippet = R"({"env":{"A":"1"}})";
    Provider p = with(R"({"env":{"A":"1","B":"2"},"model":"x"})", true);
    EXPECT_TRUE(cc::snippet_is_applied(AppType::Claude, p.settings_config, snippet));
    // Takes the snippet's part out of the provider itself, so the stored settings hold only its
    // own values.
    cc::normalize_provider_before_save(AppType::Claude, p, snippet);
    EXPECT_EQ(S(p.settings_config), R"({"env":{"B":"2"},"model":"x"})");
    // The merge adds A at the end, so the content comes back but not the first order of the keys.
    // The provider is not changed by it.
    EXPECT_EQ(S(cc::apply_common_config(AppType::Claude, p, snippet, true)),
              R"({"env":{"B":"2","A":"1"},"model":"x"})");
    // With false as the last argument the snippet is not merged, even though the provider's own
    // flag is true.
    EXPECT_EQ(S(cc::apply_common_config(AppType::Claude, p, snippet, false)), S(p.settings_config));
}

TEST(CommonConfigSnippet, BlankSnippetsCountAsNoneAndBrokenOnesAreReported) {
    const std::string blank = " \n\t ";
    Provider p = with(R"({"env":{"A":"1"}})", true);
    EXPECT_TRUE(sp::validate_common_config_snippet(AppType::Claude, blank));
    // Blank text passes validation but is not treated as an empty object, which every settings
    // object would contain.
    EXPECT_FALSE(cc::snippet_is_applied(AppType::Claude, p.settings_config, blank));
    EXPECT_EQ(S(cc::apply_common_config(AppType::Claude, p, blank, true)), S(p.settings_config));
    EXPECT_EQ(S(*cc::remove_common_config(AppType::Claude, p.settings_config, blank)), S(p.settings_config));

    auto bad = sp::validate_common_config_snippet(AppType::Hermes, std::string("{nope"));
    ASSERT_FALSE(bad);
    // Hermes snippets are reported under the opencode key, so the key alone does not tell which
    // app was meant.
    EXPECT_EQ(bad.error().key(), "common_config.opencode.invalid_json");
    auto arr = sp::validate_common_config_snippet(AppType::Claude, std::string("[1]"));
    ASSERT_FALSE(arr);
    // The text is valid JSON, but a snippet has to be an object at the top. This has a key apart
    // from the one for syntax errors.
    EXPECT_EQ(arr.error().key(), "common_config.claude.not_object");
    // For Codex the same call expects TOML; the app type picks the format.
    EXPECT_FALSE(sp::validate_common_config_snippet(AppType::Codex, std::string("[[broken")));
    EXPECT_TRUE(sp::validate_common_config_snippet(AppType::Codex, std::string("[features]\nweb = true\n")));
    // A broken snippet leaves the settings as they were.
    EXPECT_EQ(S(cc::apply_common_config(AppType::Claude, p, std::string("{nope"), true)), S(p.settings_config));
}

TEST(CommonConfigSnippet, GeminiSnippetsWorkOnTheEnvVariables) {
    Provider p = with(R"({"config":{}})", true);
    // A Gemini snippet lists the variables directly, without an `env` around them. Applying it
    // creates `env` when the settings have none.
    EXPECT_EQ(S(cc::apply_common_config(AppType::Gemini, p, std::string(R"({"X":"1"})"), true)),
              R"({"config":{},"env":{"X":"1"}})");
    // Removing does not create one: without `env` there is nothing to strip.
    EXPECT_EQ(S(*cc::remove_common_config(AppType::Gemini, p.settings_config, R"({"X":"1"})")), R"({"config":{}})");
    auto env = J(R"({"env":{"X":"1","GEMINI_API_KEY":"k"}})");
    EXPECT_TRUE(cc::snippet_is_applied(AppType::Gemini, env, R"({"X":"1"})"));
    EXPECT_EQ(S(*cc::remove_common_config(AppType::Gemini, env, R"({"X":"1"})")), R"({"env":{"GEMINI_API_KEY":"k"}})");
}

TEST(CommonConfigSnippet, InferenceSetsOnlyAnUndecidedFlag) {
    const std::string snippet = R"({"env":{"A":"1"}})";
    Provider undecided = with(R"({"env":{"A":"1","B":"2"}})", std::nullopt);
    // The settings contain the snippet, so the flag becomes true, and the shared A is then
    // stripped in the same call.
    cc::infer_and_normalize_provider(AppType::Claude, undecided, snippet);
    ASSERT_TRUE(undecided.meta);
    EXPECT_EQ(undecided.meta->common_config_enabled, true);
    EXPECT_EQ(S(undecided.settings_config), R"({"env":{"B":"2"}})");

    Provider off = with(R"({"env":{"A":"1","B":"2"}})", false);
    cc::infer_and_normalize_provider(AppType::Claude, off, snippet);
    // An explicit false is a decision. The settings contain the snippet here as well, but neither
    // the flag nor the values change.
    EXPECT_EQ(off.meta->common_config_enabled, false);
    EXPECT_EQ(S(off.settings_config), R"({"env":{"A":"1","B":"2"}})");
}

TEST(CommonConfigSnippet, ExtractionDropsWhatBelongsToTheProvider) {
    // ANTHROPIC_MODEL is removed by moving the last key into its place, which is why C comes
    // before B in the result.
    EXPECT_EQ(
        *sp::extract_common_config_snippet(AppType::Claude, J(R"({"env":{"A":1,"ANTHROPIC_MODEL":"m","B":2,"C":3}})")),
        "{\n  \"env\": {\n    \"A\": 1,\n    \"C\": 3,\n    \"B\": 2\n  }\n}");
    // Both variables belong to the provider, and the `env` left empty goes with them.
    EXPECT_EQ(*sp::extract_common_config_snippet(AppType::Claude,
                                                 J(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t","ANTHROPIC_BASE_URL":"u"}})")),
              "{}");
    // The key, the number and the empty string are dropped and the model name is trimmed. The
    // result has no `env` around it, the form in which Gemini snippets are applied.
    EXPECT_EQ(*sp::extract_common_config_snippet(
                  AppType::Gemini, J(R"({"env":{"GEMINI_API_KEY":"k","GEMINI_MODEL":" m ","N":1,"E":""}})")),
              "{\n  \"GEMINI_MODEL\": \"m\"\n}");
    EXPECT_EQ(*sp::extract_common_config_snippet(AppType::OpenClaw, J(R"({"apiKey":"k","baseUrl":"u"})")), "{}");
    // The API key is found inside `options` too, and what else is there stays.
    EXPECT_EQ(*sp::extract_common_config_snippet(AppType::OpenCode, J(R"({"options":{"apiKey":"k","x":1}})")),
              "{\n  \"options\": {\n    \"x\": 1\n  }\n}");
}
