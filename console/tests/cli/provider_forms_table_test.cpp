// Checks of the provider input helpers, builders, templates and summary that
// need no terminal, and of the forms driven over a pseudo-terminal.
#include <gtest/gtest.h>

#include "cli/base/i18n.h"

#include "cli/commands/provider_forms.h"
#include "cli/commands/provider_input.h"
#include "cli/commands/provider_input_steps.h"
#include "cli/commands/provider_templates.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pty_inprocess.h"
#include "console/tests/common/json_text.h"

namespace input = brindle::cli::commands::provider_input;
namespace steps = brindle::cli::commands::provider;
using brindle::core::AppType;
using brindle::core::Provider;
namespace json = brindle::json;

namespace {

// What the command line shows (the tests run in an English session).
std::string err(const brindle::core::CoreError& e) {
    return brindle::cli::base::i18n::error_for_ui(e);
}

using namespace cli_test::keys;

} // namespace

TEST(ProviderInputHelpers, MaskSecretHidesShortKeysAndShowsOnlyEndsOfLongOnes) {
    EXPECT_EQ(input::mask_secret(""), "***");
    EXPECT_EQ(input::mask_secret("12345678"), "***");
    EXPECT_EQ(input::mask_secret("123456789"), "1234...6789");
    EXPECT_EQ(input::mask_secret("sk-abcdefghijklmnop"), "sk-a...mnop");
}

TEST(ProviderInputHelpers, SlugIdsAreLowerCaseDashedAndUnique) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string id;
    };
    std::vector<Case> cases = {
        {"My Provider!", {}, "my-provider"},
        {"My Provider", {"my-provider", "my-provider-1"}, "my-provider-2"},
        {"snake_case name", {}, "snake_case-name"},
        {"two  spaces", {}, "two--spaces"},
        {"Über Relay", {}, "über-relay"},
        {"!!!", {}, ""},
        {"!!!", {""}, "-1"},
    };
    for (auto& c : cases) EXPECT_EQ(input::generate_slug_id(c.name, c.taken), c.id) << c.name;
}

TEST(ProviderInputHelpers, SortIndexAcceptsUnsignedDecimalsOnly) {
    EXPECT_EQ(*input::parse_sort_index(""), std::nullopt);
    EXPECT_EQ(*input::parse_sort_index(" 7 "), 7u);
    EXPECT_EQ(*input::parse_sort_index("+7"), 7u);
    EXPECT_EQ(*input::parse_sort_index("18446744073709551615"), 18446744073709551615ull);
    for (auto bad : {"-1", "1.5", "+", "abc", "18446744073709551616"}) {
        auto r = input::parse_sort_index(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_NE(err(r.error()).find("Sort index must be a number"), std::string::npos);
    }
}

TEST(ProviderInputHelpers, SetOrRemoveStringTrimsAndRemovesEmptyValues) {
    json::Value o = J(R"({"a":"x","b":"y"})");
    input::set_or_remove_string(o, "a", "  word  ");
    EXPECT_EQ(S(o), R"({"a":"word","b":"y"})");
    input::set_or_remove_string(o, "a", "   ");
    EXPECT_EQ(S(o), R"({"b":"y"})");
    input::set_or_remove_string(o, "missing", "");
    EXPECT_EQ(S(o), R"({"b":"y"})");
}

TEST(ProviderInputHelpers, NewProviderIdsFollowTheToolsKeyRules) {
    EXPECT_EQ(input::generate_provider_id(AppType::Hermes, "My Relay!!", {}), "my-relay");
    EXPECT_EQ(input::generate_provider_id(AppType::OpenClaw, "中文", {"provider"}), "provider-1");
    EXPECT_EQ(input::generate_provider_id(AppType::Claude, "two  words", {}), "two--words");
    EXPECT_TRUE(input::validate_new_provider_id(AppType::Hermes, " new-key ", {}).has_value());
    auto upper = input::validate_new_provider_id(AppType::Hermes, "Bad_Key", {});
    ASSERT_FALSE(upper.has_value());
    EXPECT_EQ(upper.error().key(), "provider.key.invalid");
    auto taken = input::validate_new_provider_id(AppType::Hermes, "used", {"used"});
    ASSERT_FALSE(taken.has_value());
    EXPECT_NE(err(taken.error()).find("Provider ID already exists: used"), std::string::npos);
    EXPECT_FALSE(input::validate_new_provider_id(AppType::Claude, "  ", {}).has_value());
}

TEST(ProviderInputHelpers, SnippetAndAttributionTests) {
    EXPECT_FALSE(input::common_config_snippet_usable(AppType::Claude, "{}"));
    EXPECT_TRUE(input::common_config_snippet_usable(AppType::Claude, R"({"a":1})"));
    EXPECT_FALSE(input::common_config_snippet_usable(AppType::Gemini, "[1]"));
    EXPECT_FALSE(input::common_config_snippet_usable(AppType::Codex, "# only a comment\n"));
    EXPECT_TRUE(input::common_config_snippet_usable(AppType::Codex, "model = \"x\"\n"));
    EXPECT_FALSE(input::common_config_snippet_usable(AppType::Hermes, R"({"a":1})"));
    EXPECT_FALSE(input::common_config_snippet_usable(AppType::Claude, std::nullopt));
    json::Value half = J(R"({"attribution":{"commit":""}})");
    json::Value hidden = J(R"({"attribution":{"commit":"","pr":""}})");
    EXPECT_FALSE(input::claude_attribution_hidden(&half));
    EXPECT_TRUE(input::claude_attribution_hidden(&hidden));
}

TEST(ProviderInputHelpers, OfficialCodexSettingsKeepSignInAndDropProviderKeys) {
    json::Value s = J(
        R"({"auth":{"tokens":{"id":"t"}},"config":"model = \"gpt\"\nmodel_reasoning_effort = \"high\"\n","extra":1})");
    auto r = input::codex_official_settings(&s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(S(*r->find("auth")), R"({"tokens":{"id":"t"}})");
    EXPECT_EQ(r->find("config")->as_string().find("model ="), std::string::npos);
    EXPECT_NE(r->find("config")->as_string().find("model_reasoning_effort"), std::string::npos);
    EXPECT_EQ(r->find("extra"), nullptr);
    json::Value str_auth = J(R"({"auth":"x"})");
    EXPECT_EQ(S(*input::codex_official_settings(&str_auth)), R"({"auth":{},"config":""})");

    json::Value official = J(R"({"auth":{},"config":"base_url = \"https://api.openai.com/v1\"\n"})");
    json::Value own_key = J(R"({"auth":{"OPENAI_API_KEY":"k"},"config":"base_url = \"https://api.openai.com/v1\"\n"})");
    EXPECT_TRUE(input::codex_settings_look_official(&official));
    EXPECT_FALSE(input::codex_settings_look_official(&own_key));
}

TEST(ProviderBuilders, HermesNormalisesKeysAndChecksModels) {
    json::Value cur = J(R"({"name":"n","apiKey":"old","endpoint":"e","models":[{"id":"a"}]})");
    auto r = input::build_hermes_settings(&cur, "Chat_Completions", "  https://h.example/v1///  ", "k", J("[]"), "2");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->find("api_mode")->as_string(), "chat_completions");
    EXPECT_EQ(r->find("base_url")->as_string(), "https://h.example/v1");
    EXPECT_EQ(r->find("api_key")->as_string(), "k");
    EXPECT_EQ(r->find("apiKey"), nullptr);
    EXPECT_EQ(r->find("endpoint"), nullptr);
    EXPECT_EQ(r->find("models"), nullptr);
    EXPECT_EQ(r->find("name")->as_string(), "n");
    EXPECT_TRUE(r->find("rate_limit_delay")->is_f64());
    auto bad = input::build_hermes_settings(&cur, "x", "", "", J(R"({"a":1})"), "");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().key(), "provider.hermes.models.invalid");
}

TEST(ProviderBuilders, RateLimitDelayKeepsOnlyFiniteNonNegativeNumbers) {
    struct Case {
        const char* text;
        std::optional<double> stored;
    };
    for (Case c : {Case{"0.5", 0.5}, Case{"2", 2.0}, Case{"-0", -0.0}, Case{"-1", std::nullopt},
                   Case{"word", std::nullopt}, Case{"inf", std::nullopt}, Case{"", std::nullopt}}) {
        json::Value o = J(R"({"rate_limit_delay":9.0})");
        input::set_rate_limit_delay(o, c.text);
        const json::Value* v = o.find("rate_limit_delay");
        if (!c.stored) {
            EXPECT_EQ(v, nullptr) << c.text;
        } else {
            ASSERT_NE(v, nullptr) << c.text;
            EXPECT_TRUE(v->is_f64());
            EXPECT_EQ(v->as_f64(), *c.stored);
        }
    }
}

TEST(ProviderBuilders, OpenCodeMainModelRenameAndOptionCleanup) {
    json::Value cur =
        J(R"({"npm":"x","options":{"apiKey":"k","setCacheKey":true},"models":{"a":{"name":"A"},"z":{"name":"Z"}}})");
    auto out = input::build_opencode_settings(&cur, {.package = "",
                                                     .api_key = "",
                                                     .base_url = "",
                                                     .model_id = "b",
                                                     .model_name = "",
                                                     .context_limit = "128000",
                                                     .output_limit = "12k",
                                                     .previous_model_id = "a"});
    EXPECT_EQ(
        S(out),
        R"({"npm":"@ai-sdk/openai-compatible","options":{"setCacheKey":true},"models":{"z":{"name":"Z"},"b":{"name":"b","limit":{"context":128000}}}})");
    auto none = input::build_opencode_settings(nullptr, {.package = "p", .api_key = " ", .base_url = ""});
    EXPECT_EQ(S(none), R"({"npm":"p"})");
    EXPECT_EQ(input::pick_default_model(J(R"({"b":{"limit":{"context":1}},"a":{"limit":{"output":2}},"c":{}})")), "a");
}

TEST(ProviderBuilders, OpenClawHeadersAndModels) {
    json::Value cur = J(R"({"api":"x","headers":{"User-Agent":"mine"},"npm":"n","models":[{"id":"m"}]})");
    auto kept = input::build_openclaw_settings(&cur, "", "k", "https://c.example", true, nullptr);
    ASSERT_TRUE(kept.has_value()) << err(kept.error());
    EXPECT_EQ(kept->find("api")->as_string(), "openai-completions");
    EXPECT_EQ(kept->find("headers")->find("User-Agent")->as_string(), "mine");
    EXPECT_EQ(kept->find("npm"), nullptr);
    EXPECT_EQ(kept->find("models"), nullptr);
    auto dropped = input::build_openclaw_settings(&cur, "a", "", "", false, nullptr);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->find("headers"), nullptr);
    auto fresh = input::build_openclaw_settings(nullptr, "a", "", "", true, nullptr);
    EXPECT_EQ(fresh->find("headers")->find("User-Agent")->as_string(), input::kDefaultUserAgent);
    json::Value empty = J("[]");
    auto missing = input::build_openclaw_settings(nullptr, "a", "", "", false, &empty);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().key(), "provider.openclaw.models.missing");
    // What the user typed stays, "context_window" too (the save then names it
    // as a key OpenClaw does not read, instead of dropping it without a word).
    json::Value typed = J(R"([{"id":"m","context_window":200000,"contextWindow":8192,"x":1}])");
    auto models = input::build_openclaw_settings(nullptr, "a", "", "", false, &typed);
    ASSERT_TRUE(models.has_value()) << err(models.error());
    EXPECT_EQ(S(*models->find("models")), R"([{"id":"m","contextWindow":8192,"context_window":200000,"x":1}])");
}

TEST(ProviderTemplates, OffersAndChecksPerApp) {
    auto dds = input::ensure_template_supported(AppType::Gemini, input::ProviderTemplate::Dds);
    ASSERT_FALSE(dds.has_value());
    EXPECT_NE(err(dds.error())
                  .find("Provider template 'dds' is not supported for gemini. Supported templates: custom, "
                        "google-oauth, packycode, cubence, aicodemirror"),
              std::string::npos);
    EXPECT_EQ(input::supported_template_keys(AppType::Hermes), "custom, cubence, runapi");

    auto official = input::build_provider_from_template(AppType::Claude, input::ProviderTemplate::ClaudeOfficial, {});
    ASSERT_TRUE(official.has_value());
    EXPECT_FALSE(official->meta.has_value());
    EXPECT_EQ(official->category, "official");
    EXPECT_EQ(S(official->settings_config), R"({"env":{}})");

    auto packy = input::build_provider_from_template(AppType::Codex, input::ProviderTemplate::PackyCode, {"packycode"});
    ASSERT_TRUE(packy.has_value());
    EXPECT_EQ(packy->id, "packycode-1");
    EXPECT_EQ(packy->settings_config.as_object().members().size(), 1u);
    const std::string& toml = packy->settings_config.find("config")->as_string();
    EXPECT_NE(toml.back(), '\n');
    EXPECT_TRUE(packy->meta->is_partner.value_or(false));
    EXPECT_EQ(packy->meta->api_format, "openai_responses");

    // DeepSeek's Codex text as the Codex CLI reads it, without a final line feed.
    auto deepseek = input::build_provider_from_template(AppType::Codex, input::ProviderTemplate::DeepSeek, {});
    ASSERT_TRUE(deepseek.has_value()) << err(deepseek.error());
    EXPECT_EQ(deepseek->settings_config.find("config")->as_string(),
              "model_provider = \"custom\"\nmodel = \"deepseek-v4-flash\"\nmodel_reasoning_effort = \"high\"\n"
              "disable_response_storage = true\n\n[model_providers.custom]\nname = \"deepseek\"\n"
              "base_url = \"https://api.deepseek.com\"\nwire_api = \"responses\"\nrequires_openai_auth = true");

    auto cubence = input::build_provider_from_template(AppType::OpenClaw, input::ProviderTemplate::Cubence, {});
    ASSERT_TRUE(cubence.has_value()) << err(cubence.error());
    EXPECT_EQ(cubence->settings_config.find("api")->as_string(), "openai-completions");
    EXPECT_NE(cubence->settings_config.find("baseUrl"), nullptr);
    EXPECT_EQ(cubence->settings_config.find("models"), nullptr);

    auto runapi = input::build_provider_from_template(AppType::Hermes, input::ProviderTemplate::RunApi, {});
    ASSERT_TRUE(runapi.has_value());
    EXPECT_EQ(runapi->settings_config.find("name")->as_string(), "runapi");
    EXPECT_EQ(runapi->settings_config.find("api_key"), nullptr);
    EXPECT_EQ(runapi->settings_config.find("rate_limit_delay"), nullptr);
    EXPECT_EQ(runapi->settings_config.find("models")->as_array().size(), 3u);
}

TEST(ProviderSummary, ShowsKeysMaskedAndOnlyTheLinesThatApply) {
    Provider claude;
    claude.id = "c";
    claude.name = "C";
    claude.category = "OFFICIAL";
    claude.settings_config = J(
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-ant-123456789","ANTHROPIC_BASE_URL":"https://b","ANTHROPIC_MODEL":"m"}})");
    std::string s = input::provider_summary(claude, AppType::Claude);
    EXPECT_EQ(s.find("API Format"), std::string::npos);
    EXPECT_NE(s.find("  API Key: sk-a...6789"), std::string::npos);
    EXPECT_EQ(s.find("sk-ant-123456789"), std::string::npos);
    EXPECT_NE(s.find("  Base URL: https://b"), std::string::npos);
    EXPECT_EQ(s.find("Optional Fields:"), std::string::npos);
    EXPECT_NE(s.find("\n======================\n"), std::string::npos);

    Provider codex;
    codex.id = "x";
    codex.name = "X";
    codex.settings_config = J(R"({"auth":{"OPENAI_API_KEY":"short"},"config":"a = 1\nb = 2\nc = 3\n"})");
    codex.notes = "n";
    s = input::provider_summary(codex, AppType::Codex);
    EXPECT_NE(s.find("  API Key: ***"), std::string::npos);
    EXPECT_NE(s.find("  Config (TOML): 3 lines"), std::string::npos);
    EXPECT_NE(s.find("API Format: OpenAI Responses API (Native)"), std::string::npos);
    EXPECT_NE(s.find("Optional Fields:"), std::string::npos);

    Provider hermes;
    hermes.id = "h";
    hermes.name = "H";
    hermes.settings_config = J(R"({"apiKey":5,"api_key":"string-key-xyz","models":[1,2]})");
    s = input::provider_summary(hermes, AppType::Hermes);
    EXPECT_EQ(s.find("API Key"), std::string::npos);
    EXPECT_NE(s.find("  Models: 2"), std::string::npos);
    EXPECT_EQ(s.find("  Model: "), std::string::npos);

    // A count of models is labelled as one for each tool that lists them.
    struct CountCase {
        AppType app;
        const char* settings;
    };
    for (const CountCase& c : {CountCase{AppType::OpenCode, R"({"models":{"m-one":{}}})"},
                               CountCase{AppType::OpenClaw, R"({"models":[{"id":"m-one"}]})"},
                               CountCase{AppType::Hermes, R"({"models":{"m-one":{}}})"}}) {
        Provider p;
        p.id = "c";
        p.name = "C";
        p.settings_config = J(c.settings);
        s = input::provider_summary(p, c.app);
        EXPECT_NE(s.find("  Models: 1\n"), std::string::npos) << s;
        EXPECT_EQ(s.find("  Model: "), std::string::npos) << s;
    }
    hermes.settings_config = J(R"({"model":"m-named","models":[1,2]})");
    EXPECT_NE(input::provider_summary(hermes, AppType::Hermes).find("  Model: m-named\n"), std::string::npos);
}

TEST(ProviderApiFormat, NormalisingAndCurrentFormats) {
    EXPECT_EQ(steps::normalize_claude_api_format(" openai_chat "), "openai_chat");
    EXPECT_EQ(steps::normalize_claude_api_format("OPENAI_CHAT"), "anthropic");
    EXPECT_EQ(steps::normalize_codex_api_format(" Chat-Completions "), "openai_chat");
    EXPECT_EQ(steps::normalize_codex_api_format(""), "openai_responses");
    Provider p;
    p.settings_config = J(R"({"openrouter_compat_mode":"1"})");
    EXPECT_EQ(steps::current_claude_api_format(p), "openai_chat");
    steps::set_claude_api_format(p, "anthropic");
    EXPECT_FALSE(p.meta.has_value());
    EXPECT_EQ(S(p.settings_config), "{}");
}

// ---- forms over a pseudo-terminal ----------------------------------------------------------

TEST(ProviderForms, ClaudeFormWithEnterEverywhereGivesAnEmptyEnv) {
    auto r = cli_test::drive({kEnter, kEnter, kEnter, kEnter, kEnter},
                             [] { return input::prompt_claude_settings(nullptr, nullptr); });
    ASSERT_TRUE(r.has_value()) << err(r.error());
    EXPECT_EQ(S(r->settings), R"({"env":{}})");
    EXPECT_EQ(r->auth_field, input::ClaudeAuthField::AuthToken);
}

TEST(ProviderForms, ClaudeFormMovesTheKeyToTheChosenVariable) {
    json::Value cur =
        J(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-old-token-1234","OTHER":"x"},"attribution":{"commit":"c","pr":"p"}})");
    // Auth field: down to ANTHROPIC_API_KEY; key and base kept; no models; hide attribution.
    auto r = cli_test::drive({kDown, kEnter, kEnter, kEnter, kEnter, "y", kEnter},
                             [&] { return input::prompt_claude_settings(&cur, nullptr); });
    ASSERT_TRUE(r.has_value()) << err(r.error());
    EXPECT_EQ(S(r->settings),
              R"({"env":{"ANTHROPIC_API_KEY":"sk-old-token-1234","OTHER":"x"},"attribution":{"commit":"","pr":""}})");
    EXPECT_EQ(r->auth_field, input::ClaudeAuthField::ApiKey);
}

TEST(ProviderForms, GeminiOAuthClearsKeyVariablesAndKeepsOthers) {
    json::Value cur = J(R"({"env":{"GEMINI_API_KEY":"k","GEMINI_BASE_URL":"b","KEEP":"1"}})");
    // The cursor starts on the key entry; Up chooses Google OAuth.
    auto r = cli_test::drive({kUp, kEnter}, [&] { return input::prompt_gemini_settings(&cur); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(S(r->settings), R"({"env":{"KEEP":"1"}})");
}

// An empty base URL or name is refused and asked again; Esc ends the form.
TEST(ProviderForms, CodexFormAsksAgainForAnEmptyBaseUrlAndEscapeEndsWithInputFailed) {
    std::string drawn;
    auto empty = cli_test::drive(
        {"sk-x", kEnter, kEnter, "https://c.example/v1/", kEnter, kEnter},
        [] { return input::prompt_codex_settings(nullptr); }, &drawn);
    ASSERT_TRUE(empty.has_value()) << err(empty.error());
    EXPECT_NE(S(empty->settings).find("https://c.example/v1"), std::string::npos) << S(empty->settings);
    EXPECT_NE(drawn.find("? Base URL:"), drawn.rfind("? Base URL:")) << drawn;
    auto esc = cli_test::drive({kEscape}, [] { return input::prompt_basic_fields(nullptr); });
    ASSERT_FALSE(esc.has_value());
    EXPECT_EQ(err(esc.error()).find("Input failed: "), 0u);
    auto blank = cli_test::drive(
        {"   ", kEnter, kEscape}, [] { return input::prompt_basic_fields(nullptr); }, &drawn);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(err(blank.error()).find("Input failed: "), 0u);
    EXPECT_NE(drawn.find("? Provider Name:"), drawn.rfind("? Provider Name:")) << drawn;
}

TEST(ProviderForms, HermesFormReadsAliasKeysAndWritesSnakeCase) {
    json::Value cur = J(R"({"baseURL":"https://h.example/v1","apiKey":"sk-hermes-key-1"})");
    auto r =
        cli_test::drive({kEnter, kEnter, kEnter, kEnter, kEnter}, [&] { return input::prompt_hermes_settings(&cur); });
    ASSERT_TRUE(r.has_value()) << err(r.error());
    EXPECT_EQ(S(r->settings),
              R"({"api_mode":"chat_completions","base_url":"https://h.example/v1","api_key":"sk-hermes-key-1"})");
}

TEST(ProviderForms, OpenCodeAndOpenClawFormsOnANewProvider) {
    // Package, key, base URL, model id, name and both limits left as offered.
    auto opencode = cli_test::drive({kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, kEnter},
                                    [] { return input::prompt_opencode_settings(nullptr); });
    ASSERT_TRUE(opencode.has_value()) << err(opencode.error());
    EXPECT_EQ(S(opencode->settings), R"({"npm":"@ai-sdk/openai-compatible"})");

    // Protocol, key, base URL, User-Agent (default yes), then no models:
    // asked again, and Esc ends the form.
    std::string drawn;
    auto openclaw = cli_test::drive(
        {kEnter, kEnter, kEnter, kEnter, kEnter, kEscape}, [] { return input::prompt_openclaw_settings(nullptr); },
        &drawn);
    ASSERT_FALSE(openclaw.has_value());
    EXPECT_EQ(err(openclaw.error()).find("Input failed: "), 0u);
    EXPECT_NE(drawn.find("? Models JSON:"), drawn.rfind("? Models JSON:")) << drawn;

    json::Value cur = J(R"({"api":"custom-proto","models":[{"id":"m"}]})");
    auto kept = cli_test::drive({kEnter, kEnter, kEnter, kEnter, kEnter},
                                [&] { return input::prompt_openclaw_settings(&cur); });
    ASSERT_TRUE(kept.has_value()) << err(kept.error());
    EXPECT_EQ(kept->settings.find("api")->as_string(), "custom-proto");
    EXPECT_EQ(kept->settings.find("headers"), nullptr); // no headers before: the question defaulted to no
    EXPECT_EQ(kept->settings.find("models")->as_array().size(), 1u);
}
