/*
 * Checks how provider settings are accepted, refused and filled in, on providers built in memory
 * from JSON text. Refusals are recognised by a part of their error text, so the wording around
 * that part may change. The normalising and usage-script functions edit the provider they are
 * handed, and their tests therefore inspect the same object after the call. Tests share no state,
 * but several change one provider step by step, and there the order of the steps matters.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/validate.h"
#include "console/tests/common/json_text.h"

namespace sp = brindle::services::provider;
using brindle::core::AppType;
using brindle::core::Provider;

namespace {

// The tool argument is ignored and kept only for the reader: the provider does not record it, so
// the same AppType has to be passed again to the function under test. The id doubles as the name.
Provider make(AppType, const char* id, const char* settings) {
    Provider p;
    p.id = id;
    p.name = id;
    p.settings_config = J(settings);
    return p;
}

// Success gives an empty string, in which no expected text can be found. A check for an error text
// therefore also fails when validation wrongly passes, even without an ASSERT_FALSE before it.
std::string key_of(const brindle::error::Status& st) {
    return st ? "" : st.error().to_string();
}

// Keeps the member order, so callers can compare order as well as content. The result of
// find("env") is dereferenced unchecked: the settings must hold an `env` object.
std::vector<std::string> env_keys(const Provider& p) {
    std::vector<std::string> keys;
    for (const auto& m : p.settings_config.find("env")->as_object().members()) keys.push_back(m.first);
    return keys;
}

} // namespace

// The rows show the order of the checks. `{"config":5}` has no auth and a config of the wrong
// type, yet the auth error is the one expected, so auth is looked at before config.
TEST(ProviderValidation, CodexSettingsAreCheckedInOrder) {
    // An empty config is refused without a category but passes as `OFFICIAL` or `official`, so
    // case is ignored. A blank top-level base_url falls through to the table that model_provider
    // names. That name is not trimmed: `" x"` does not reach `[model_providers.x]`, and the row
    // fails for want of a base_url.
    struct Case {
        const char* settings;
        const char* category;
        // A third value, "?", asks for a failure of whatever wording; the broken TOML row uses it.
        const char* expect; // part of the error text, or "" for success
    } cases[] = {
        {R"("x")", nullptr, "Codex configuration must be a JSON object"},
        {R"({"config":5})", nullptr, "is missing auth configuration"},
        {R"({"auth":[]})", nullptr, "auth configuration must be a JSON object"},
        {R"({"auth":{},"config":5})", nullptr, "Codex config field must be a string"},
        {R"({"auth":{},"config":""})", nullptr, "missing a valid Codex base_url"},
        {R"({"auth":{},"config":""})", "OFFICIAL", ""},
        {R"({"auth":{},"config":null})", "official", ""},
        {R"({"auth":{},"config":"base_url = \"https://x\""})", nullptr, ""},
        {R"({"auth":{},"config":"base_url = \"  \"\nmodel_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://x\""})",
         nullptr, ""},
        {R"({"auth":{},"config":"model_provider = \" x\"\n[model_providers.x]\nbase_url = \"https://x\""})", nullptr,
         "missing a valid Codex base_url"},
        {R"({"auth":{},"config":"[[broken"})", nullptr, "?"},
    };
    for (const auto& c : cases) {
        Provider p = make(AppType::Codex, "p1", c.settings);
        if (c.category) p.category = c.category;
        auto st = sp::validate_settings(AppType::Codex, p);
        if (std::string(c.expect).empty()) {
            EXPECT_TRUE(st) << c.settings << ": " << key_of(st);
        } else {
            ASSERT_FALSE(st) << c.settings;
            if (std::string(c.expect) != "?") {
                EXPECT_NE(key_of(st).find(c.expect), std::string::npos) << key_of(st);
            }
        }
    }
}

// The limit is inclusive: 1440 passes and 1441 is refused, with the offending value quoted in the
// error.
TEST(ProviderValidation, UsageIntervalIsBoundedAfterThePerToolCheck) {
    Provider p = make(AppType::Claude, "c", R"({"env":{}})");
    p.meta.emplace();
    p.meta->usage_script.emplace();
    p.meta->usage_script->auto_query_interval = 1440;
    EXPECT_TRUE(sp::validate_settings(AppType::Claude, p));
    p.meta->usage_script->auto_query_interval = 1441;
    auto st = sp::validate_settings(AppType::Claude, p);
    ASSERT_FALSE(st);
    EXPECT_NE(key_of(st).find("current: 1441"), std::string::npos) << key_of(st);
    // The interval is still 1441 here, so two things are wrong at once. The error about the JSON
    // object shows that the per-tool check comes first.
    p.settings_config = J("[]");
    EXPECT_NE(key_of(sp::validate_settings(AppType::Claude, p)).find("must be a JSON object"), std::string::npos);
}

// Both old spellings appear in one message, the nested one with its path `models[0]`, so the check
// gathers them instead of stopping at the first. The second half drops the old keys, and then the
// empty model list is what fails.
TEST(ProviderValidation, OpenClawLegacyKeysAndMissingModelsFail) {
    Provider p = make(AppType::OpenClaw, "oc", R"({"api_key":"k","models":[{"id":"m","context_window":1}]})");
    auto st = sp::validate_settings(AppType::OpenClaw, p);
    ASSERT_FALSE(st);
    EXPECT_NE(key_of(st).find("api_key, models[0].context_window"), std::string::npos) << key_of(st);
    p.settings_config = J(R"({"baseUrl":"https://x","models":[]})");
    st = sp::validate_settings(AppType::OpenClaw, p);
    ASSERT_FALSE(st);
    EXPECT_NE(key_of(st).find("must define at least one model"), std::string::npos) << key_of(st);
}

TEST(ProviderValidation, HermesAndOpenClawKeysAreLowerCaseWithSingleInnerHyphens) {
    for (const char* good : {"a", "a-b", "0-9"}) {
        EXPECT_TRUE(sp::validate_provider_key(AppType::Hermes, good)) << good;
        EXPECT_TRUE(sp::validate_provider_key(AppType::OpenClaw, good)) << good;
    }
    for (const char* bad : {"", "-a", "a-", "a--b", "A", "a_b", "caf\xc3\xa9"}) {
        EXPECT_FALSE(sp::validate_provider_key(AppType::Hermes, bad)) << bad;
        EXPECT_FALSE(sp::validate_provider_key(AppType::OpenClaw, bad)) << bad;
    }
    // Upper case and an underscore pass here, so the strict key rule is not applied to OpenCode.
    EXPECT_TRUE(sp::validate_provider_key(AppType::OpenCode, "Bad_Key"));
}

// With nothing set there is no category, and a stored one is returned as it stands. The
// codex_official flag then outranks the stored `custom`.
TEST(ProviderValidation, EffectiveCategoryReportsOfficialProviders) {
    Provider p = make(AppType::Codex, "p", "{}");
    EXPECT_FALSE(sp::effective_category(p));
    p.category = "custom";
    EXPECT_EQ(sp::effective_category(p), "custom");
    p.meta.emplace();
    p.meta->codex_official = true;
    EXPECT_EQ(sp::effective_category(p), "official");
}

TEST(ClaudeModelNormalisation, FillsTheThreeModelsAndDropsTheSmallFastModel) {
    Provider p = make(AppType::Claude, "c", R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_SMALL_FAST_MODEL":"s"}})");
    sp::normalize_claude_provider_models(AppType::Claude, p);
    // The comparison covers order too: the Opus key stands second, where the dropped small fast
    // key was, ahead of Haiku and Sonnet.
    EXPECT_EQ(env_keys(p),
              (std::vector<std::string>{"ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                        "ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL"}));
    const auto& env = *p.settings_config.find("env");
    // Haiku takes the small fast model `s` before that key is dropped; Sonnet and Opus fall back
    // to ANTHROPIC_MODEL, `m`.
    EXPECT_EQ(env.find("ANTHROPIC_DEFAULT_HAIKU_MODEL")->as_string(), "s");
    EXPECT_EQ(env.find("ANTHROPIC_DEFAULT_SONNET_MODEL")->as_string(), "m");
    EXPECT_EQ(env.find("ANTHROPIC_DEFAULT_OPUS_MODEL")->as_string(), "m");
}

TEST(ClaudeModelNormalisation, ExistingKeysAreNeverOverwrittenAndOtherToolsUntouched) {
    // A null value counts as present, so Haiku stays null although `m` could fill it. The call
    // still returns true, as Sonnet and Opus are missing and have a source.
    auto settings = J(R"({"env":{"ANTHROPIC_DEFAULT_HAIKU_MODEL":null,"ANTHROPIC_MODEL":"m"}})");
    EXPECT_TRUE(sp::normalize_claude_model_env(settings));
    EXPECT_TRUE(settings.find("env")->find("ANTHROPIC_DEFAULT_HAIKU_MODEL")->is_null());
    // An Opus model alone is no source for the other two, so nothing is filled and the result is
    // false.
    auto only_opus = J(R"({"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"o"}})");
    EXPECT_FALSE(sp::normalize_claude_model_env(only_opus));
    Provider codex = make(AppType::Codex, "x", R"({"env":{"ANTHROPIC_MODEL":"m"}})");
    sp::normalize_claude_provider_models(AppType::Codex, codex);
    EXPECT_EQ(env_keys(codex).size(), 1u);
}

// The rows show that letter case in the URL is ignored and that the host alone is not enough for
// Kimi: `/coding/` matches while `/v1` on the same host does not.
TEST(CodingPlanUsage, KnownEndpointsGetATokenPlanQuery) {
    struct Case {
        const char* url;
        const char* vendor;
    } cases[] = {{"HTTPS://API.KIMI.COM/CODING/", "kimi"},
                 {"https://open.bigmodel.cn/api/anthropic", "zhipu"},
                 {"https://api.z.ai/api/anthropic", "zhipu"},
                 {"https://api.minimaxi.com/anthropic", "minimax"},
                 {"https://api.minimax.io/anthropic", "minimax"},
                 {"https://api.kimi.com/v1", nullptr},
                 {"https://example.com", nullptr}};
    for (const auto& c : cases) {
        Provider p = make(AppType::Claude, "c", "{}");
        p.settings_config = J(R"({"env":{}})");
        p.settings_config["env"]["ANTHROPIC_BASE_URL"] = brindle::json::Value(c.url);
        sp::attach_coding_plan_usage_script(AppType::Claude, p);
        if (!c.vendor) {
            // An endpoint that is not recognised must leave meta unset, not create an empty one.
            EXPECT_FALSE(p.meta) << c.url;
            continue;
        }
        ASSERT_TRUE(p.meta && p.meta->usage_script) << c.url;
        const auto& s = *p.meta->usage_script;
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.coding_plan_provider, c.vendor);
        EXPECT_EQ(s.template_type, "token_plan");
        EXPECT_EQ(s.auto_query_interval, 5u);
        EXPECT_EQ(s.timeout, 10u);
    }
    // This endpoint would be recognised, but a usage script already there wins as a whole: its
    // code stays and no vendor is added to it.
    Provider kept = make(AppType::Claude, "c", R"({"env":{"ANTHROPIC_BASE_URL":"https://api.z.ai"}})");
    kept.meta.emplace();
    kept.meta->usage_script.emplace();
    kept.meta->usage_script->code = "mine";
    sp::attach_coding_plan_usage_script(AppType::Claude, kept);
    EXPECT_EQ(kept.meta->usage_script->code, "mine");
    EXPECT_FALSE(kept.meta->usage_script->coding_plan_provider);
}

// Runs of spaces become one hyphen, outer spaces go and letters are lowered. Text that leaves
// nothing usable becomes `provider`. A key already in the given set gets the first free number:
// with `k` and `k-1` taken, the result is `k-2`.
TEST(ProviderKeys, DerivedKeysAreValidAndUnique) {
    EXPECT_EQ(sp::derive_provider_key("  My API  Provider ", {}), "my-api-provider");
    EXPECT_EQ(sp::derive_provider_key("\xe4\xb8\xad\xe6\x96\x87", {}), "provider");
    EXPECT_EQ(sp::derive_provider_key("k", {"k"}), "k-1");
    EXPECT_EQ(sp::derive_provider_key("k", {"k", "k-1"}), "k-2");
    EXPECT_TRUE(sp::is_valid_provider_key("a-b-1"));
    for (const char* bad : {"", "-a", "a-", "a--b", "A"}) EXPECT_FALSE(sp::is_valid_provider_key(bad)) << bad;
}
