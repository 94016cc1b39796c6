// The provider form's JSON mapping per app (keys it does not own survive),
// copies, checks and templates; the MCP form's server JSON; redaction of the
// previews.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/tui/frame/editor.h"
#include "cli/tui/help/help.h"
#include "cli/tui/mcp_prompt/mcp_prompt.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/views.h"
#include "console/tests/tui/provider_json.h"
#include "console/tests/tui/screen_text.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/text.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::KeyCode;
using brindle::cli::tui::testing::provider_from;
using brindle::cli::tui::testing::shows;
using json::Value;
using provider_form::ProviderForm;

namespace {

// Returns the "settingsConfig" member of the record the form would write, as JSON text. Callers
// compare that text whole, so an extra key, a lost key or a changed key order fails the test. A
// record without the member gives an empty string, which shows up as a plain mismatch instead of a
// null dereference.
std::string settings_of(const ProviderForm& f) {
    const Value out = f.to_provider_json();
    const Value* s = out.find("settingsConfig");
    return s ? json::to_string(*s) : std::string();
}

} // namespace

TEST(ProviderFormJson, EditingKeepsKeysItDoesNotOwn) {
    // The record mixes keys the form has inputs for (the token and the base URL) with keys that no
    // input here stands for: EXTRA, "permissions", "sortIndex" and "custom" under "meta". Both
    // writes below have to carry the second group through untouched.
    const core::Provider p = provider_from(
        R"({"id":"p1","name":"One","category":"custom","sortIndex":3,
            "settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"sk-a","ANTHROPIC_BASE_URL":"https://a.example","EXTRA":"x"},
                              "permissions":{"allow":["Bash"]}},
            "meta":{"custom":"kept"}})");
    auto f = provider_form::form_from_provider(core::AppType::Claude, p, std::nullopt);
    EXPECT_EQ(f.text(provider_form::kClaudeApiKey), "sk-a");
    EXPECT_EQ(f.text(provider_form::kClaudeBaseUrl), "https://a.example");
    // Loading a record must not count as an edit. This has to be asked before the first set_text,
    // because the same call answers true once the key has been blanked below.
    EXPECT_FALSE(f.changed());
    const Value out = f.to_provider_json();
    // to_string keeps the JSON type visible: a string comes back with its quotes, while 3 has
    // none. A number that turned into the string "3" on the way through the form would therefore
    // fail.
    EXPECT_EQ(json::to_string(*out.find("category")), "\"custom\"");
    EXPECT_EQ(json::to_string(*out.find("sortIndex")), "3");
    EXPECT_EQ(json::to_string(*out.find("meta")->find("custom")), "\"kept\"");
    EXPECT_EQ(
        settings_of(f),
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-a","ANTHROPIC_BASE_URL":"https://a.example","EXTRA":"x"},"permissions":{"allow":["Bash"]}})");

    // A blank key removes both token keys.
    f.input(provider_form::kClaudeApiKey).set_text("  ");
    // Two spaces count as blank, so the key is removed rather than written as an empty or padded
    // string. Its neighbours in "env" stay, in the order they had.
    EXPECT_EQ(settings_of(f),
              R"({"env":{"ANTHROPIC_BASE_URL":"https://a.example","EXTRA":"x"},"permissions":{"allow":["Bash"]}})");
    EXPECT_TRUE(f.changed());
}

TEST(ProviderFormJson, EachAppWritesItsOwnKeys) {
    struct Case {
        core::AppType app;
        std::vector<std::pair<int, std::string>> inputs;
        // The two OpenClaw rows mark the upper bound of a context limit: 4294967295, the largest
        // unsigned 32-bit value, is written as "contextWindow", while 4294967296 is left out and
        // the model keeps only its id. OpenCode also fills a model's missing name from its id,
        // which OpenClaw does not do.
        std::string want_settings;
    } cases[] = {
        {core::AppType::Gemini,
         {{provider_form::kGeminiApiKey, "g-key"},
          {provider_form::kGeminiBaseUrl, "https://g.example"},
          {provider_form::kGeminiModel, "gemini-x"}},
         R"({"env":{"GEMINI_API_KEY":"g-key","GOOGLE_GEMINI_BASE_URL":"https://g.example","GEMINI_MODEL":"gemini-x"}})"},
        {core::AppType::OpenCode,
         {{provider_form::kApiKey, "k"},
          {provider_form::kBaseUrl, "https://o.example/v1"},
          {provider_form::kMainModelId, "m1"},
          {provider_form::kContextLimit, "+128000"},
          {provider_form::kOutputLimit, "12k"}},
         R"({"npm":"@ai-sdk/openai-compatible","options":{"apiKey":"k","baseURL":"https://o.example/v1"},"models":{"m1":{"name":"m1","limit":{"context":128000}}}})"},
        {core::AppType::OpenCode, {}, R"({"npm":"@ai-sdk/openai-compatible"})"},
        {core::AppType::Hermes,
         {{provider_form::kHermesBaseUrl, "https://h.example//"},
          {provider_form::kHermesApiKey, "hk"},
          {provider_form::kRateLimitDelay, "0.5"}},
         R"({"api_mode":"chat_completions","base_url":"https://h.example","api_key":"hk","rate_limit_delay":0.5})"},
        {core::AppType::Hermes,
         {{provider_form::kRateLimitDelay, "-1"}, {provider_form::kHermesApiMode, " anthropic_messages "}},
         R"({"api_mode":"anthropic_messages"})"},
        {core::AppType::OpenClaw,
         {{provider_form::kApiKey, "ck"},
          {provider_form::kMainModelId, "m"},
          {provider_form::kContextLimit, "4294967295"}},
         R"({"apiKey":"ck","api":"openai-completions","models":[{"id":"m","contextWindow":4294967295}]})"},
        {core::AppType::OpenClaw,
         {{provider_form::kMainModelId, "m"}, {provider_form::kContextLimit, "4294967296"}},
         R"({"api":"openai-completions","models":[{"id":"m"}]})"},
    };
    for (const auto& c : cases) {
        // A fresh form for each row keeps the texts of one case out of the next. No common snippet
        // and no existing ids are passed, so the settings come from the app's defaults and the
        // listed inputs alone.
        auto f = provider_form::new_form(c.app, std::nullopt, {});
        for (const auto& [field, text] : c.inputs) f.input(field).set_text(text);
        // The app id is printed on failure, but OpenCode, Hermes and OpenClaw have two rows each,
        // so the compared text is what tells those rows apart.
        EXPECT_EQ(settings_of(f), c.want_settings) << core::app_id(c.app);
    }
}

TEST(ProviderFormJson, NewCodexProviderRendersItsConfigText) {
    // A Codex provider stores TOML text under "config" and its key apart from that, under "auth".
    // The test fills the form, checks both parts, then builds a second form from the written
    // record to show that nothing is lost between writing and reading.
    auto f = provider_form::new_form(core::AppType::Codex, std::nullopt, {});
    f.input(provider_form::kId).set_text("my-relay");
    f.input(provider_form::kName).set_text("My Relay");
    f.input(provider_form::kCodexBaseUrl).set_text("https://relay.example/v1/");
    // Clearing the model does not leave it out: the written config names "gpt-5.4", the default
    // that the blank input falls back to.
    f.input(provider_form::kCodexModel).set_text("");
    f.input(provider_form::kCodexApiKey).set_text("sk-codex");
    const Value out = f.to_provider_json();
    const std::string config = out.find("settingsConfig")->find("config")->as_string();
    // The provider's name in the TOML uses an underscore, my_relay, although the id was typed with
    // a hyphen. The slash at the end of the typed address is gone as well.
    EXPECT_TRUE(shows(config, {"model_provider = \"my_relay\"", "model = \"gpt-5.4\"",
                               "base_url = \"https://relay.example/v1\"", "wire_api = \"responses\"",
                               "requires_openai_auth = true"}));
    // With OpenAI auth required there must be no env_key line. The key itself goes into the "auth"
    // object as OPENAI_API_KEY and not into the config text.
    EXPECT_EQ(config.find("env_key"), std::string::npos) << config;
    EXPECT_EQ(json::to_string(*out.find("settingsConfig")->find("auth")), R"({"OPENAI_API_KEY":"sk-codex"})");

    // Read back, the form shows the same values.
    auto again =
        provider_form::form_from_provider(core::AppType::Codex, *json::from_value<core::Provider>(out), std::nullopt);
    EXPECT_EQ(again.text(provider_form::kCodexBaseUrl), "https://relay.example/v1");
    EXPECT_EQ(again.text(provider_form::kCodexApiKey), "sk-codex");
    // The first form had an empty model, yet this one shows "gpt-5.4": the fallback became part of
    // the stored text, so from here on it is an ordinary value.
    EXPECT_EQ(again.text(provider_form::kCodexModel), "gpt-5.4");
}

TEST(ProviderFormJson, CopiesTakeTheNextFreeIdAndDropTheirIdentity) {
    // "createdAt" and "inFailoverQueue" belong to this one stored record, not to its settings.
    // They are here so that the checks below can show that a copy leaves them behind.
    const core::Provider p = provider_from(
        R"({"id":"demo","name":"Demo","createdAt":5,"inFailoverQueue":true,"settingsConfig":{"env":{}}})");
    // The last argument lists the ids already in use. The search starts at the bare "demo-copy"
    // and then counts from 2; as "demo-copy" and "demo-copy-2" are both taken, the copy becomes
    // "demo-copy-3".
    auto f = provider_form::copy_form(core::AppType::Claude, p, std::nullopt, {"demo", "demo-copy", "demo-copy-2"});
    EXPECT_EQ(f.text(provider_form::kId), "demo-copy-3");
    // The name gets the plain suffix with no number, even though the id had to count up to 3. Only
    // the id avoids the entries in the list.
    EXPECT_EQ(f.text(provider_form::kName), "Demo copy");
    // edited_id is set for a form that edits a stored record. A copy has to leave it empty, or it
    // would pass for an edit of its source.
    EXPECT_FALSE(f.edited_id);
    const Value out = f.to_provider_json();
    EXPECT_FALSE(out.find("createdAt"));
    EXPECT_FALSE(out.find("inFailoverQueue"));
    EXPECT_EQ(out.find("id")->as_string(), "demo-copy-3");
}

TEST(ProviderFormJson, VisibleFieldsFollowTheApp) {
    // An official provider has no key, address or model row: what remains is the descriptive
    // fields, the attribution switch, the common snippet and the usage query. The lists in this
    // test are compared as whole vectors, so the order of the rows is checked along with their
    // presence.
    const core::Provider official =
        provider_from(R"({"id":"o","name":"Claude Official","category":"official","settingsConfig":{}})");
    auto f = provider_form::form_from_provider(core::AppType::Claude, official, std::nullopt);
    EXPECT_EQ(f.visible_fields(),
              (std::vector<int>{provider_form::kName, provider_form::kWebsite, provider_form::kNotes,
                                provider_form::kHideAttribution, provider_form::kCommonConfigSeparator,
                                provider_form::kCommonConfigSnippet, provider_form::kAttachCommonConfig,
                                provider_form::kUsageSeparator, provider_form::kUsageQuery}));
    // OpenClaw and Hermes name their providers by a key typed first; a copy's
    // key is made from its name.
    auto claw = provider_form::new_form(core::AppType::OpenClaw, std::nullopt, {});
    // There are no common-config rows here, nor for Hermes below, while the Claude and Gemini
    // lists have them. The model limits do not appear as rows of their own either; kOpenClawModels
    // stands for the whole list.
    EXPECT_EQ(
        claw.visible_fields(),
        (std::vector<int>{provider_form::kId, provider_form::kName, provider_form::kWebsite, provider_form::kNotes,
                          provider_form::kOpenClawApiMode, provider_form::kApiKey, provider_form::kBaseUrl,
                          provider_form::kOpenClawSendUserAgent, provider_form::kOpenClawModels,
                          provider_form::kUsageSeparator, provider_form::kUsageQuery}));
    auto hermes = provider_form::new_form(core::AppType::Hermes, std::nullopt, {});
    EXPECT_EQ(
        hermes.visible_fields(),
        (std::vector<int>{provider_form::kId, provider_form::kName, provider_form::kWebsite, provider_form::kNotes,
                          provider_form::kHermesApiMode, provider_form::kHermesBaseUrl, provider_form::kHermesApiKey,
                          provider_form::kHermesModels, provider_form::kHermesSeparator, provider_form::kRateLimitDelay,
                          provider_form::kUsageSeparator, provider_form::kUsageQuery}));
    // Setting copy_source is enough to change the layout: visible_fields looks at the form's
    // present state on each call, so the same form that began with kId a moment ago now begins
    // with another row.
    hermes.copy_source = "h";
    EXPECT_NE(hermes.visible_fields().front(), provider_form::kId);
    auto gemini = provider_form::new_form(core::AppType::Gemini, std::nullopt, {});
    // With the API key mode off, the auth type is the one sign-in row left. The key, base URL and
    // model rows are all absent from the list.
    gemini.gemini_api_key = false;
    EXPECT_EQ(gemini.visible_fields(),
              (std::vector<int>{provider_form::kName, provider_form::kWebsite, provider_form::kNotes,
                                provider_form::kGeminiAuthType, provider_form::kCommonConfigSeparator,
                                provider_form::kCommonConfigSnippet, provider_form::kAttachCommonConfig,
                                provider_form::kUsageSeparator, provider_form::kUsageQuery}));
}

// A taken id passes the form: the save refuses it (see ProviderFormSave).
TEST(ProviderFormChecks, RefuseMissingNamesAndLeaveTakenIdsAndUrlsToTheSave) {
    // ok means that check() returns no refusal. The name is the one thing required here: an empty
    // name fails even with an id present, while an empty id passes as long as there is a name.
    struct Case {
        std::string name, id, url;
        bool ok;
    } cases[] = {
        {"", "x", "", false},
        {"Relay", "", "", true},
        {"Relay", "taken", "", true},
        // An address is the provider's to judge: its scheme is not checked here.
        {"Relay", "new", "ftp://x", true},
        {"Relay", "new", "https://x", true},
    };
    for (const auto& c : cases) {
        // "taken" is handed over as an id already in use, which makes the row that types the same
        // id a real collision and not just an odd word.
        auto f = provider_form::new_form(core::AppType::Claude, std::nullopt, {"taken"});
        f.input(provider_form::kName).set_text(c.name);
        f.input(provider_form::kId).set_text(c.id);
        f.input(provider_form::kClaudeBaseUrl).set_text(c.url);
        // check() returns the refusal text, or nothing when the form may go on to the save, hence
        // the negation. The wording of the refusal is not compared in this test.
        EXPECT_EQ(!provider_form::check(f).has_value(), c.ok) << c.name << "/" << c.id << "/" << c.url;
    }
}

TEST(ProviderFormTemplates, ApplyingFillsNameAndIdAndCustomResets) {
    auto f = provider_form::new_form(core::AppType::Claude, std::nullopt, {});
    const auto labels = provider_form::template_labels(core::AppType::Claude);
    // The test indexes entry 0 and applies entry 1, so it stops here if the list is too short.
    ASSERT_GT(labels.size(), 2u);
    EXPECT_EQ(labels[0], "Custom");
    f.apply_template(1); // Claude Official
    EXPECT_EQ(f.text(provider_form::kName), "Claude Official");
    // The id is filled along with the name. Its exact text is left open, so that only an empty id
    // fails.
    EXPECT_FALSE(f.text(provider_form::kId).empty());
    EXPECT_TRUE(f.is_claude_official());
    // Entry 0 undoes a template: the name it filled in is emptied again, and the form no longer
    // counts as the official provider.
    f.apply_template(0);
    EXPECT_EQ(f.text(provider_form::kName), "");
    EXPECT_FALSE(f.is_claude_official());
    f.apply_template(999); // clamped to the last entry
    EXPECT_EQ(f.template_index, labels.size() - 1);
}

TEST(Redaction, SecretLookingKeysShowRedacted) {
    // Redaction goes by the key's name at any depth, here at the top level and one object down.
    // The base URL and the number stay readable, and an empty string stays empty instead of
    // suggesting that a secret is stored there.
    auto v = json::parse(
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-1","ANTHROPIC_BASE_URL":"https://x"},"auth":{"OPENAI_API_KEY":"k"},"apiKey":"a","n":1,"empty_key":""})");
    EXPECT_EQ(
        json::to_string(provider_form::redact_json(*v)),
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"[redacted]","ANTHROPIC_BASE_URL":"https://x"},"auth":{"OPENAI_API_KEY":"[redacted]"},"apiKey":"[redacted]","n":1,"empty_key":""})");
}

TEST(Redaction, CodexConfigTextHidesQuotedSecrets) {
    // The TOML sits inside a JSON string, so a key name in it is no JSON key and has to be found
    // in the text itself. Inside the raw literal the backslashes are JSON escapes, which the
    // parser turns into real quotes and line breaks.
    auto v = json::parse(
        R"({"config":"model = \"m\"\nexperimental_bearer_token = \"tok\"\nrequires_openai_auth = true\n"})");
    // Only the text between the quotes of the token line changes. requires_openai_auth looks like
    // a credential by name, but its value is an unquoted boolean and stays readable, as do the
    // model and the line breaks.
    EXPECT_EQ(provider_form::redact_json(*v).find("config")->as_string(),
              "model = \"m\"\nexperimental_bearer_token = \"[redacted]\"\nrequires_openai_auth = true\n");
}

TEST(McpFormJson, TransportsAndKeptKeys) {
    // A new server starts on stdio with an empty command and an empty "args" array, while "env" is
    // left out until a pair exists. "apps" lists five apps, all off, and OpenClaw is not one of
    // them, even though the form was opened for it.
    auto blank = mcp_prompt::mcp_form_new(core::AppType::OpenClaw);
    EXPECT_EQ(
        json::to_string(blank.to_server_json()),
        R"({"id":"","name":"","server":{"type":"stdio","command":"","args":[]},"apps":{"claude":false,"codex":false,"gemini":false,"opencode":false,"hermes":false}})");
    auto f = mcp_prompt::mcp_form_new(core::AppType::Codex);
    // Arguments are split at runs of spaces and tabs, and the ends are trimmed. This text gives
    // exactly "-y", "pkg" and "/", with no empty argument in between.
    f.args.set_text("  -y\t pkg   /  ");
    f.upsert_pair(false, 0, "Z", "1");
    f.upsert_pair(true, 9, "A", "2"); // an index past the end appends
    // "env" comes out ordered by key: A stands before Z although Z was entered first.
    EXPECT_EQ(json::to_string(*f.to_server_json().find("server")),
              R"({"type":"stdio","command":"","args":["-y","pkg","/"],"env":{"A":"2","Z":"1"}})");
    // Eleven rows on stdio: Command, Args and Env take the place of the single URL row in the
    // nine-row layout checked further down.
    EXPECT_EQ(f.visible_fields().size(), 11u);

    // This stored server has members the stdio rows do not cover: "cwd", "headers", a number
    // inside "env" and a description. Taking it through the transports shows which of them survive
    // each switch.
    core::McpServer stored;
    stored.id = "s";
    stored.name = "S";
    stored.server =
        *json::parse(R"({"type":"stdio","command":"c","cwd":"/w","env":{"K":"v","N":1},"headers":{"H":"h"}})");
    stored.description = "kept";
    auto e = mcp_prompt::mcp_form_from(stored);
    EXPECT_EQ(e.env.size(), 1u); // the number is not a text pair
    // Switched to HTTP there is no Env row (nine rows, the URL in place of
    // Command, Args and Env): the stored headers stay as they are, the
    // process's variables are never sent as headers, and "cwd" goes.
    e.set_transport(1);
    e.url.set_text(" https://m.example ");
    const Value out = e.to_server_json();
    // The stored "headers" come first and the form's own "type" and "url" after them. The spaces
    // around the typed address are trimmed.
    EXPECT_EQ(json::to_string(*out.find("server")), R"({"headers":{"H":"h"},"type":"http","url":"https://m.example"})");
    EXPECT_EQ(out.find("description")->as_string(), "kept");
    EXPECT_EQ(e.visible_fields(),
              (std::vector<int>{mcp_prompt::kMcpId, mcp_prompt::kMcpName, mcp_prompt::kMcpTransport,
                                mcp_prompt::kMcpUrl, mcp_prompt::kMcpClaude, mcp_prompt::kMcpClaude + 1,
                                mcp_prompt::kMcpClaude + 2, mcp_prompt::kMcpClaude + 3, mcp_prompt::kMcpClaude + 4}));
    e.set_transport(2);
    EXPECT_EQ(e.visible_fields().size(), 9u);
    // Back on stdio the variables come back; no header stays.
    e.set_transport(0);
    // The pair K outlived two transport switches because the form holds it apart from the JSON it
    // writes. The number N never became a pair, so the rebuilt "env" does not have it. find()
    // points into the temporary record, which lives until the end of this statement; the pointer
    // must not be stored for later.
    EXPECT_EQ(json::to_string(*e.to_server_json().find("server")->find("env")), R"({"K":"v"})");
    EXPECT_FALSE(e.to_server_json().find("server")->find("headers"));

    // An SSE server read back keeps its headers through an unchanged save.
    core::McpServer sse;
    sse.id = "w";
    // The number among the headers matters: if headers were rebuilt from text pairs, as "env" is,
    // N would vanish. The expected text below still has it, so "headers" is carried over as a
    // whole.
    sse.server = *json::parse(R"({"type":"sse","url":"https://s","headers":{"X-Team":"blue","N":1}})");
    auto w = mcp_prompt::mcp_form_from(sse);
    EXPECT_EQ(w.visible_fields().size(), 9u);
    EXPECT_EQ(json::to_string(*w.to_server_json().find("server")),
              R"({"headers":{"X-Team":"blue","N":1},"type":"sse","url":"https://s"})");

    core::McpServer by_url;
    // No "type" is given, so the transport has to be inferred: a "url" selects index 1, HTTP. The
    // number in "args" is skipped and the string next to it is kept.
    by_url.server = *json::parse(R"({"url":"https://x","args":[1,"only"]})");
    auto u = mcp_prompt::mcp_form_from(by_url);
    EXPECT_EQ(u.transport, 1);
    EXPECT_EQ(u.args.text, "only");
}

// Hermes and OpenClaw keys, Hermes' rate-limit delay and API endpoint, in the
// order the save checks them.
TEST(ProviderFormChecks, HermesAndOpenClawKeysDelaysAndEndpoints) {
    // The messages are compared word for word, so these constants have to change together with the
    // form's texts.
    const std::string key_rule = "Provider key can only contain lowercase letters, numbers, and hyphens";
    const std::string delay_rule = "Rate limit delay must be a number greater than or equal to 0";
    const std::string not_url = "API endpoint is not a valid URL";
    const std::string not_http = "Use an http:// or https:// address";
    // Each row has at most one broken rule that decides its result, and an empty refusal means the
    // form passes. The key rule is stricter than its message says: a hyphen at either end is
    // refused too, as "-relay" and "relay-" show. An OpenClaw key is judged by the same rule.
    struct Case {
        core::AppType app;
        // An empty delay is fine, as the field is optional. "-0" passes because negative zero is
        // not less than zero, "2.5e1" is read as 25, and "inf" and "nan" are refused although many
        // number parsers accept them. An endpoint, by contrast, is required for Hermes.
        std::string id, delay, endpoint;
        std::optional<std::string> refusal;
    } cases[] = {
        {core::AppType::Hermes, "relay", "", "https://api.example/v1", std::nullopt},
        {core::AppType::Hermes, "", "", "https://api.example/v1",
         "Please fill in name. id will be generated automatically."},
        {core::AppType::Hermes, "Relay", "", "https://api.example/v1", key_rule},
        {core::AppType::Hermes, "-relay", "", "https://api.example/v1", key_rule},
        {core::AppType::OpenClaw, "relay-", "", "", key_rule},
        {core::AppType::Hermes, "relay", "0", "https://api.example", std::nullopt},
        {core::AppType::Hermes, "relay", "1.5", "https://api.example", std::nullopt},
        {core::AppType::Hermes, "relay", "-0", "https://api.example", std::nullopt},
        {core::AppType::Hermes, "relay", "-1", "https://api.example", delay_rule},
        {core::AppType::Hermes, "relay", "inf", "https://api.example", delay_rule},
        {core::AppType::Hermes, "relay", "nan", "https://api.example", delay_rule},
        {core::AppType::Hermes, "relay", "soon", "https://api.example", delay_rule},
        // A decimal number only: no hexadecimal form.
        {core::AppType::Hermes, "relay", "0x10", "https://api.example", delay_rule},
        {core::AppType::Hermes, "relay", "0x1p3", "https://api.example", delay_rule},
        {core::AppType::Hermes, "relay", "2.5e1", "https://api.example", std::nullopt},
        {core::AppType::Hermes, "relay", "+3", "https://api.example", std::nullopt},
        {core::AppType::Hermes, "relay", "", "", "API endpoint is required"},
        {core::AppType::Hermes, "relay", "", "localhost:8080", not_http},
        {core::AppType::Hermes, "relay", "", "ftp://files.example", not_http},
        {core::AppType::Hermes, "relay", "", "https://", not_url},
        {core::AppType::Hermes, "relay", "", "api.example/v1", not_url},
        {core::AppType::Hermes, "relay", "", "http://${HOST}:8080/v1", std::nullopt},
        // Read as a browser reads an address.
        {core::AppType::Hermes, "relay", "", "https:api.example/v1", std::nullopt},
        {core::AppType::Hermes, "relay", "", "HTTPS://API.EXAMPLE", std::nullopt},
        {core::AppType::Hermes, "relay", "", "http://user:pw@api.example:8080/v1", std::nullopt},
        {core::AppType::Hermes, "relay", "", "http://[::1]:8080/v1", std::nullopt},
        {core::AppType::Hermes, "relay", "", "http://10.0.0.1/v1", std::nullopt},
        {core::AppType::Hermes, "relay", "", "http://例え.jp/v1", std::nullopt},
        {core::AppType::Hermes, "relay", "", "http://[::1/v1", not_url},
        {core::AppType::Hermes, "relay", "", "http://api example/v1", not_url},
        {core::AppType::Hermes, "relay", "", "http://api.example:99999", not_url},
        {core::AppType::Hermes, "relay", "", "http://1.2.3.256/v1", not_url},
        {core::AppType::Hermes, "relay", "", "http://user@", not_url},
        {core::AppType::Hermes, "relay", "", "mailto:me@api.example", not_http},
    };
    for (const auto& c : cases) {
        auto f = provider_form::new_form(c.app, std::nullopt, {});
        // The name is the same valid one in all rows, so a refusal can only come from the key, the
        // delay or the endpoint.
        f.input(provider_form::kName).set_text("Relay");
        f.input(provider_form::kId).set_text(c.id);
        f.input(provider_form::kRateLimitDelay).set_text(c.delay);
        f.input(provider_form::kHermesBaseUrl).set_text(c.endpoint);
        EXPECT_EQ(provider_form::check(f), c.refusal) << c.id << " / " << c.delay << " / " << c.endpoint;
    }
}

TEST(ProviderFormKeys, OpenClawApiModeStepsThroughTheProtocols) {
    // The five protocols form a ring: the last one leads back to "openai-completions". A value
    // outside the ring also goes there, so an unknown stored mode still has a way back to a known
    // one.
    const std::pair<std::string, std::string> steps[] = {
        {"openai-completions", "openai-responses"},        {"openai-responses", "anthropic-messages"},
        {"anthropic-messages", "google-generative-ai"},    {"google-generative-ai", "bedrock-converse-stream"},
        {"bedrock-converse-stream", "openai-completions"}, {" something-else ", "openai-completions"},
    };
    for (const auto& [from, to] : steps) EXPECT_EQ(provider_form::next_openclaw_api_protocol(from), to) << from;
    // Enter on the row shows and stores the next one.
    navigation::App a(core::AppType::OpenClaw, brindle::cli::tui::testing::test_table());
    a.form = std::make_shared<ProviderForm>(provider_form::new_form(core::AppType::OpenClaw, std::nullopt, {}));
    // f refers to the very object that a.form owns, so whatever the key handler changes in the
    // form can be read through f afterwards.
    auto& f = *dynamic_cast<ProviderForm*>(a.form.get());
    const auto fields = f.visible_fields();
    f.pane = 1;
    // The row number is looked up rather than written out, because the position follows from the
    // app's list of visible fields. A fixed index would quietly select another row once a field is
    // added above it.
    f.selected = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), provider_form::kOpenClawApiMode) -
                                          fields.begin());
    // The row is called kOpenClawApiMode, but its value is held in the kPackageOrApi input. That
    // input is the one to read before and after the key press.
    const std::string before = f.text(provider_form::kPackageOrApi);
    data::UiData d;
    (void)a.handle_key(d, {KeyCode::Enter});
    EXPECT_EQ(f.text(provider_form::kPackageOrApi), provider_form::next_openclaw_api_protocol(before));
}

// OpenClaw's model list is its main model's one source: a model taken out of
// the list stays out when the record is written.
TEST(ProviderFormJson, OpenClawModelsEditedAsAListAreWrittenAsEdited) {
    // The first entry has a context window and the second has neither a name nor a window. If the
    // old main model's values leaked into the new one, the 200000 would turn up on "second".
    const core::Provider p = provider_from(R"({"id":"oc","name":"OC","settingsConfig":{"api":"openai-completions",
        "models":[{"id":"main","name":"Main","contextWindow":200000},{"id":"second"}]}})");
    auto f = provider_form::form_from_provider(core::AppType::OpenClaw, p, std::nullopt);
    EXPECT_FALSE(f.changed());
    f.openclaw_models = *json::parse(R"([{"id":"second","name":"Second"}])");
    // Assigning the list does not touch the main-model inputs, so they have to be reloaded from
    // its first entry before the form is written. Left out, the inputs would go on holding what
    // was loaded from the old list.
    provider_form::load_openclaw_main_model(f);
    EXPECT_EQ(json::to_string(*f.to_provider_json().find("settingsConfig")->find("models")),
              R"([{"id":"second","name":"Second"}])");
    // The first entry is the main model the form now writes.
    EXPECT_EQ(f.text(provider_form::kMainModelId), "second");
    EXPECT_EQ(f.text(provider_form::kMainModelName), "Second");
}

// A limit typed as no whole number is refused with a warning naming the
// field. Saved as the record's writer reads it, the typed limit would be gone
// without a word: the record holds no limit at all.
TEST(ProviderFormChecks, ALimitThatIsNoWholeNumberIsRefusedNotDropped) {
    for (auto app : {core::AppType::OpenCode, core::AppType::OpenClaw})
        for (int field : {provider_form::kContextLimit, provider_form::kOutputLimit}) {
            if (app == core::AppType::OpenClaw && field == provider_form::kOutputLimit) continue; // no such field there
            auto f = provider_form::new_form(app, std::nullopt, {});
            f.input(provider_form::kName).set_text("T1");
            f.input(provider_form::kId).set_text("t1");
            f.input(provider_form::kMainModelId).set_text("m1");
            // The main model id is set above because a limit is written inside a model entry.
            // Without an id, the whole number tried further down would have no entry to land in.
            f.input(field).set_text("abc");
            const std::string label = field == provider_form::kContextLimit ? "Context Limit" : "Output Limit";
            EXPECT_EQ(provider_form::check(f), label + " must be a whole number.") << core::app_id(app);
            const std::string written = json::to_string(f.to_provider_json());
            // The writer drops text it cannot read as a number, without reporting it. That is why
            // check() has to run before a save: the written record alone gives no hint that a
            // limit was typed.
            EXPECT_EQ(written.find("abc"), std::string::npos) << written;
            // A whole number goes through and is written.
            f.input(field).set_text("64000");
            // The same form is used again with only the limit replaced, which shows that the limit
            // was the sole reason for the refusal above.
            EXPECT_EQ(provider_form::check(f), std::nullopt) << core::app_id(app) << " " << label;
            EXPECT_NE(json::to_string(f.to_provider_json()).find("64000"), std::string::npos) << label;
        }
}

TEST(ProviderFormChecks, HermesSkipsTheUsageScriptAndOthersCheckItBeforeTheirId) {
    // A custom usage script without a return statement.
    auto custom_script = [](ProviderForm& f) {
        f.usage.enabled = true;
        f.usage.kind = 0;
        f.usage.script = "({ request: {} })";
    };
    auto hermes = provider_form::new_form(core::AppType::Hermes, std::nullopt, {});
    hermes.input(provider_form::kName).set_text("Relay");
    hermes.input(provider_form::kId).set_text("relay");
    hermes.input(provider_form::kHermesBaseUrl).set_text("https://api.example/v1");
    custom_script(hermes);
    // Hermes passes with the faulty script in place, so its check does not look at the usage
    // script at all.
    EXPECT_EQ(provider_form::check(hermes), std::nullopt);

    // The id typed here is also in the list of existing ids. The answer is still the script's
    // message, since a taken id is left for the save to refuse.
    auto claude = provider_form::new_form(core::AppType::Claude, std::nullopt, {"relay"});
    claude.input(provider_form::kName).set_text("Relay");
    claude.input(provider_form::kId).set_text("relay");
    custom_script(claude);
    EXPECT_EQ(provider_form::check(claude), std::optional<std::string>("Script must contain return statement"));
}

// The wire API, auth mode and key variable are not listed; what the stored
// TOML holds of them is kept through the form.
TEST(ProviderFormJson, CodexFormKeepsWireApiAuthModeAndEnvKeyWithoutListingThem) {
    auto f = provider_form::new_form(core::AppType::Codex, std::nullopt, {});
    EXPECT_EQ(f.visible_fields(),
              (std::vector<int>{
                  provider_form::kName, provider_form::kWebsite, provider_form::kNotes, provider_form::kCodexBaseUrl,
                  provider_form::kCodexModel, provider_form::kCodexLocalRouting, provider_form::kCodexApiKey,
                  provider_form::kCommonConfigSeparator, provider_form::kCommonConfigSnippet,
                  provider_form::kAttachCommonConfig, provider_form::kUsageSeparator, provider_form::kUsageQuery}));
    // A field that is not listed still has its label and its text, so code that reads or names one
    // of these three does not depend on the visible rows.
    EXPECT_EQ(provider_form::field_label(core::AppType::Codex, provider_form::kCodexWireApi), "API Format");
    EXPECT_EQ(provider_form::field_label(core::AppType::Codex, provider_form::kCodexRequiresAuth), "Auth Mode");
    EXPECT_EQ(provider_form::field_label(core::AppType::Codex, provider_form::kCodexEnvKey),
              "Environment Variable Name");
    EXPECT_EQ(f.text(provider_form::kCodexEnvKey), "OPENAI_API_KEY");
    f.input(provider_form::kName).set_text("Relay");
    f.input(provider_form::kCodexBaseUrl).set_text("https://relay.example/v1");
    // Turning this off is what brings env_key into the config; while OpenAI auth is required, that
    // line is not written. The variable's name is trimmed first, so " RELAY_KEY " is stored as
    // RELAY_KEY.
    f.codex_requires_auth = false;
    f.input(provider_form::kCodexEnvKey).set_text(" RELAY_KEY ");
    f.codex_wire_responses = false;
    const Value out = f.to_provider_json();
    const std::string config = out.find("settingsConfig")->find("config")->as_string();
    EXPECT_TRUE(shows(config, {"env_key = \"RELAY_KEY\"", "requires_openai_auth = false", "wire_api = \"chat\""}));

    // Read back, the three rows hold what was stored, and an unchanged save
    // keeps the chat wire API instead of turning it into responses.
    auto again =
        provider_form::form_from_provider(core::AppType::Codex, *json::from_value<core::Provider>(out), std::nullopt);
    EXPECT_EQ(again.text(provider_form::kCodexEnvKey), "RELAY_KEY");
    EXPECT_FALSE(again.codex_requires_auth);
    EXPECT_FALSE(again.codex_wire_responses);
    // Only whitespace at the two ends is forgiven. Everything in between has to match character
    // for character, so a reordered or dropped TOML line fails.
    EXPECT_EQ(text::trimmed(again.to_provider_json().find("settingsConfig")->find("config")->as_string()),
              text::trimmed(config));
}

TEST(ProviderFormJson, StoredProvidersAttachTheSnippetTheirSettingsHold) {
    const std::string snippet = R"({"env":{"SHARED":"1"}})";
    // "meta" is a raw fragment with its own leading comma, pasted into the record below, and empty
    // when the record has none. A stated switch beats what the settings suggest: false wins
    // although "env" holds SHARED, and true wins although "env" is empty. Without a statement, the
    // switch is on just when the snippet is found in the settings.
    struct Case {
        std::string meta;
        std::string env;
        bool attach;
    } cases[] = {
        {"", R"({"SHARED":"1","ANTHROPIC_AUTH_TOKEN":"sk"})", true},
        {"", R"({"ANTHROPIC_AUTH_TOKEN":"sk"})", false},
        {R"(,"meta":{"commonConfigEnabled":false})", R"({"SHARED":"1"})", false},
        {R"(,"meta":{"commonConfigEnabled":true})", R"({})", true},
    };
    for (const auto& c : cases) {
        const auto p = provider_from(R"({"id":"p","name":"P","settingsConfig":{"env":)" + c.env + "}" + c.meta + "}");
        auto f = provider_form::form_from_provider(core::AppType::Claude, p, snippet);
        EXPECT_EQ(f.attach_common, c.attach) << c.env << c.meta;
        // common_explicit tells a stated switch from a guessed one, so it follows the presence of
        // "meta" in these rows and not the switch's value.
        EXPECT_EQ(f.common_explicit, !c.meta.empty()) << c.env << c.meta;
    }
}

TEST(ProviderFormJson, ChatGptAccountProvidersWriteNoTokenAndTheCodexBackend) {
    // The record holds values under both token keys and an outdated address, and its "meta" names
    // the key field. All of these have to give way once "providerType" is "codex_oauth".
    const auto p = provider_from(
        R"({"id":"sub","name":"Sub","settingsConfig":{"env":{"ANTHROPIC_AUTH_TOKEN":"old","ANTHROPIC_API_KEY":"old2",
            "ANTHROPIC_BASE_URL":"https://old.example"}},"meta":{"providerType":"codex_oauth","apiKeyField":"ANTHROPIC_API_KEY"}})");
    auto f = provider_form::form_from_provider(core::AppType::Claude, p, std::nullopt);
    const Value out = f.to_provider_json();
    // Neither token survives, and the stored address is replaced by the fixed backend address
    // instead of being kept.
    EXPECT_EQ(json::to_string(*out.find("settingsConfig")->find("env")),
              R"({"ANTHROPIC_BASE_URL":"https://chatgpt.com/backend-api/codex"})");
    const Value* meta = out.find("meta");
    // The members of "meta" are read through this pointer, so the test stops here if it is null,
    // and prints the whole record.
    ASSERT_TRUE(meta) << json::to_string(out);
    EXPECT_FALSE(meta->find("apiKeyField")) << json::to_string(out);
    ASSERT_TRUE(meta->find("apiFormat")) << json::to_string(out);
    EXPECT_EQ(meta->find("apiFormat")->as_string(), "openai_responses");
}

TEST(ProviderFormJson, TheJsonEditorsSwitchStatementWins) {
    const std::string snippet = R"({"env":{"SHARED":"1"}})";
    auto f = provider_form::new_form(core::AppType::Claude, snippet, {});
    // A new form with a snippet starts attached. The test needs that start, or the false written
    // into the JSON below would change nothing.
    ASSERT_TRUE(f.attach_common);
    Value edited = f.to_provider_json();
    edited["meta"]["commonConfigEnabled"] = Value(false);
    // reload_from_json returns a message when it refuses the edited JSON and nothing when it takes
    // it over. The form's fields are worth checking only in the second case.
    ASSERT_EQ(provider_form::reload_from_json(f, edited), std::nullopt);
    EXPECT_FALSE(f.attach_common);
    EXPECT_TRUE(f.common_explicit);
    // Without a statement the form's own switch stays: a stored provider
    // whose settings hold the snippet and that has no meta.
    auto stored = provider_form::form_from_provider(
        core::AppType::Claude, provider_from(R"({"id":"p","name":"P","settingsConfig":{"env":{"SHARED":"1"}}})"),
        snippet);
    ASSERT_TRUE(stored.attach_common);
    Value plain = stored.to_provider_json();
    // The switch was inferred from the settings, and writing the record must not turn that guess
    // into a statement. This also secures the premise of the reload below: the JSON really says
    // nothing about the switch.
    ASSERT_FALSE(plain.find("meta"));
    // An unrelated variable makes this a real edit, while SHARED stays in the settings.
    plain["settingsConfig"]["env"]["X"] = Value("y");
    ASSERT_EQ(provider_form::reload_from_json(stored, plain), std::nullopt);
    EXPECT_TRUE(stored.attach_common);
    EXPECT_EQ(stored.text(provider_form::kId), "p");
}

TEST(ProviderFormUsage, CustomScriptHeaderFollowsTheBaseUrl) {
    auto f = provider_form::new_form(core::AppType::Claude, std::nullopt, {});
    f.input(provider_form::kClaudeBaseUrl).set_text("https://one.example");
    provider_form::apply_usage_template(f.usage, 0, f.base_url_text());
    // The variables header contains "{{" but no "({", so the first match is the start of the
    // script proper. The rest is kept to prove that a refresh replaces the header alone.
    const std::string body = f.usage.script.substr(f.usage.script.find("({"));
    // Cleared by hand, so that the flag checked at the end can only have been set by the refresh.
    f.usage.touched = false;
    // The line break pasted along with the address must not reach the script: inside the header it
    // would end the comment line early.
    f.input(provider_form::kClaudeBaseUrl).set_text("https://two.example\r\n");
    provider_form::refresh_variables_header(f.usage, f.base_url_text());
    // The new address stands in its own comment line, and the empty API key still keeps its line,
    // "// " with the space. One blank line separates the header from the unchanged body.
    EXPECT_EQ(f.usage.script,
              "// 支持的变量\n// {{baseUrl}}\n// =\n// https://two.example\n// {{apiKey}}\n// =\n// \n\n" + body);
    EXPECT_TRUE(f.usage.touched);
    // A script the user rewrote without the header is left alone.
    f.usage.script = "({ request: {} })";
    f.usage.touched = false;
    // With no header to find, the refresh neither adds one nor sets the touched flag, so the
    // user's own script does not count as changed just because the address did.
    provider_form::refresh_variables_header(f.usage, "https://three.example");
    EXPECT_EQ(f.usage.script, "({ request: {} })");
    EXPECT_FALSE(f.usage.touched);
}
