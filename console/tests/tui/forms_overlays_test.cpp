// The provider form's overlays (API format, Claude model fields, Hermes
// model table), its usage-query section, the ChatGPT account binding, the
// Codex local routing and previews, the input strip, the submit checks and
// compact token counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/tui/frame/editor.h"
#include "cli/tui/help/help.h"
#include "cli/tui/mcp_prompt/mcp_prompt.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/views.h"
#include "cli/tui/frame/widgets.h"
#include "console/tests/tui/provider_json.h"
#include "console/tests/tui/screen_text.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::kControl, brindle::cli::tui::terminal::KeyCode,
    brindle::cli::tui::terminal::KeyEvent;
using brindle::cli::tui::testing::provider_from;
using json::Value;
using provider_form::ProviderForm;

namespace {

using brindle::cli::tui::terminal::KeyEvent;

// An App with a provider form of `app` open and one overlay of it opened by Enter on `field`.
navigation::App form_app(core::AppType app) {
    navigation::App a(app, brindle::cli::tui::testing::test_table());
    a.form = std::make_shared<ProviderForm>(provider_form::new_form(app, std::nullopt, {}));
    return a;
}

void press(navigation::App& a, const data::UiData& d, std::initializer_list<KeyEvent> keys) {
    for (const auto& k : keys) (void)a.handle_key(d, k);
}

} // namespace

TEST(ProviderFormOverlays, ApiFormatPickerStoresTheChoiceAndWarnsOnlyWhenUnrouted) {
    const KeyEvent down{KeyCode::Down}, up{KeyCode::Up}, enter{KeyCode::Enter}, esc{KeyCode::Esc};
    struct Case {
        core::AppType app;
        bool routed;
        std::vector<KeyEvent> keys;
        int format;
        bool notice;
        std::string text; // part of the notice
    } cases[] = {
        {core::AppType::Claude, false, {down, enter}, 1, true, "This format requires the local proxy."},
        {core::AppType::Claude, true, {down, down, enter}, 2, false, ""},
        {core::AppType::Claude, false, {down, down, down, down, enter}, 3, true, "Gemini Native"},
        {core::AppType::Claude, false, {down, up, enter}, 0, false, ""},
        {core::AppType::Claude, false, {down, esc}, 0, false, ""},
        // Codex: responses first, then chat, which needs the local route.
        {core::AppType::Codex, false, {down, enter}, 1, true, "This format requires local route mapping."},
        {core::AppType::Codex, false, {down, up, enter}, 2, false, ""},
    };
    for (const auto& c : cases) {
        auto a = form_app(c.app);
        data::UiData d;
        // Routed: a proxy runs with the app's takeover on.
        d.proxy.running = c.routed;
        d.proxy.takeover[static_cast<std::size_t>(c.app)] = c.routed;
        auto* f = dynamic_cast<ProviderForm*>(a.form.get());
        provider_form::open_api_format_picker(a, *f);
        for (const auto& k : c.keys) (void)a.handle_key(d, k);
        EXPECT_EQ(f->api_format, c.format) << core::app_id(c.app) << " " << c.keys.size();
        EXPECT_EQ(a.overlay().kind == navigation::Overlay::Kind::Confirm, c.notice)
            << core::app_id(c.app) << " " << c.keys.size();
        if (c.notice) {
            EXPECT_NE(a.overlay().lines.at(0).find(c.text), std::string::npos) << a.overlay().lines.at(0);
        }
    }
}

TEST(ProviderFormOverlays, ClaudeModelFieldsEditFillAllAndFetch) {
    auto a = form_app(core::AppType::Claude);
    data::UiData d;
    auto* f = dynamic_cast<ProviderForm*>(a.form.get());
    provider_form::open_claude_model_fields(a, 0);
    // Fill all from an empty row is refused.
    press(a, d, {{KeyCode::Char, 'a'}});
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "Selected field is empty, nothing to fill");
    // Space edits the row: letters (even 'a') are text until Enter.
    press(a, d, {{KeyCode::Down}, {KeyCode::Char, ' '}, {KeyCode::Char, 'm'}, {KeyCode::Char, 'a'}, {KeyCode::Enter}});
    EXPECT_EQ(f->text(provider_form::kClaudeReasoningModel), "ma");
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::ClaudeModelFields);
    EXPECT_EQ(a.overlay().sub, 0);
    press(a, d, {{KeyCode::Char, 'a'}});
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::Confirm);
    EXPECT_EQ(a.overlay().title, "Fill All Models");
    press(a, d, {{KeyCode::Char, 'y'}});
    for (int i = provider_form::kClaudeModel; i <= provider_form::kClaudeOpusModel; ++i)
        EXPECT_EQ(f->text(i), "ma") << i;
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::ClaudeModelFields);
    EXPECT_EQ(a.overlay().row(), 1u);
    // Declining keeps the values and returns to the same row.
    press(a, d,
          {{KeyCode::Down},
           {KeyCode::Char, ' '},
           {KeyCode::Backspace},
           {KeyCode::Esc},
           {KeyCode::Char, 'a'},
           {KeyCode::Char, 'n'}});
    EXPECT_EQ(f->text(provider_form::kClaudeHaikuModel), "m");
    EXPECT_EQ(f->text(provider_form::kClaudeModel), "ma");
    EXPECT_EQ(a.overlay().row(), 2u);
    // Enter asks for the model list of the row (the endpoint first; the key
    // goes along when there is one).
    EXPECT_EQ(a.handle_key(d, {KeyCode::Enter}).kind, navigation::ActionKind::None);
    EXPECT_EQ(a.toast->message, "Please fill in API endpoint first");
    f->input(provider_form::kClaudeBaseUrl).set_text("https://api.example");
    f->input(provider_form::kClaudeApiKey).set_text("sk-1");
    auto fetch = a.handle_key(d, {KeyCode::Enter});
    EXPECT_EQ(fetch.kind, navigation::ActionKind::FetchModels);
    EXPECT_EQ(fetch.number, provider_form::kClaudeHaikuModel);
    // Without a Claude form any key closes it.
    a.form.reset();
    press(a, d, {{KeyCode::Down}});
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
}

TEST(UsageSection, FieldsTemplatesAndNumbers) {
    using namespace provider_form;
    struct {
        int kind;
        std::vector<int> fields;
    } lists[] = {
        {0, {0, 1, 6, 7, 9}}, {1, {0, 1, 2, 3, 6, 7, 9}}, {2, {0, 1, 3, 4, 5, 6, 7, 9}},
        {3, {0, 1, 6, 7}},    {4, {0, 1, 8, 6, 7}},       {5, {0, 1, 6, 7, 9}},
    };
    for (const auto& c : lists) {
        UsageSection s;
        EXPECT_EQ(usage_fields(s), std::vector<int>{0});
        s.enabled = true;
        s.kind = c.kind;
        EXPECT_EQ(usage_fields(s), c.fields) << c.kind;
    }

    struct {
        const char* text;
        std::uint64_t fallback;
        bool clamp;
        std::uint64_t want;
    } numbers[] = {{"", 10, false, 10},  {" 7.9 ", 10, false, 7},       {"-3", 10, false, 0},
                   {"abc", 5, true, 5},  {"5000", 0, true, 1440},       {"5000", 0, false, 5000},
                   {"inf", 3, false, 3}, {"1e30", 0, false, UINT64_MAX}};
    for (const auto& n : numbers) EXPECT_EQ(parse_usage_query_number(n.text, n.fallback, n.clamp), n.want) << n.text;

    // Switching templates clears what the new one does not use; the custom
    // script names the base URL but never the key.
    UsageSection s;
    s.api_key.set_text("sk-secret");
    s.base_url.set_text("https://b");
    s.access_token.set_text("tok");
    apply_usage_template(s, 2, "https://api.example\n");
    EXPECT_EQ(s.api_key.text, "");
    EXPECT_EQ(s.base_url.text, "https://b");
    EXPECT_EQ(s.access_token.text, "tok");
    EXPECT_NE(s.script.find("/api/user/self"), std::string::npos);
    s.api_key.set_text("sk-secret");
    apply_usage_template(s, 0, "https://api.example\n");
    EXPECT_EQ(s.script.rfind(
                  "// 支持的变量\n// {{baseUrl}}\n// =\n// https://api.example\n// {{apiKey}}\n// =\n// \n\n({", 0),
              0u)
        << s.script;
    EXPECT_EQ(s.script.find("sk-secret"), std::string::npos);
    EXPECT_EQ(s.base_url.text, "");
    apply_usage_template(s, 4, "");
    EXPECT_EQ(s.script, "");
    EXPECT_EQ(s.coding_plan, "kimi");

    // The automatic choice: GitHub Copilot by type, balance by host, else general.
    UsageSection copilot, balance, general, touched;
    auto_select_usage_template(copilot, false, std::string("github_copilot"), "");
    auto_select_usage_template(balance, false, std::nullopt, "https://api.deepseek.com");
    auto_select_usage_template(general, false, std::nullopt, "https://api.moonshot.cn/coding/v1");
    touched.touched = true;
    touched.kind = 0;
    auto_select_usage_template(touched, false, std::nullopt, "https://api.deepseek.com");
    EXPECT_EQ(copilot.kind, 3);
    EXPECT_EQ(balance.kind, 5);
    EXPECT_EQ(general.kind, 1);
    EXPECT_EQ(touched.kind, 0);
}

TEST(UsageSection, TabReachesTheScriptAndInstructionsPanesWhileTheyExist) {
    using namespace provider_form;
    auto open = [](int kind, bool enabled) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        auto f = new_form(core::AppType::Claude, std::nullopt, {});
        f.usage.open = true;
        f.usage.enabled = enabled;
        apply_usage_template(f.usage, kind, "");
        a.form = std::make_shared<ProviderForm>(f);
        return a;
    };
    auto usage = [](navigation::App& a) -> UsageSection& { return dynamic_cast<ProviderForm*>(a.form.get())->usage; };
    const KeyEvent tab{KeyCode::Tab}, enter{KeyCode::Enter};
    data::UiData d;
    struct {
        const char* name;
        int kind;
        bool enabled;
        std::vector<int> panes; // after each Tab
    } cycles[] = {
        {"general", 1, true, {kUsagePaneScript, kUsagePaneHelp, kUsagePaneFields, kUsagePaneScript}},
        {"custom", 0, true, {kUsagePaneScript, kUsagePaneHelp, kUsagePaneFields}},
        {"official", 5, true, {kUsagePaneScript}},
        {"query off", 1, false, {kUsagePaneFields, kUsagePaneFields}},
        {"GitHub Copilot", 3, true, {kUsagePaneFields}},
        {"Token Plan", 4, true, {kUsagePaneFields}},
    };
    for (const auto& c : cycles) {
        auto a = open(c.kind, c.enabled);
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.panes.size(); ++i) {
            (void)a.handle_key(d, tab);
            seen.push_back(usage(a).pane);
        }
        EXPECT_EQ(seen, c.panes) << c.name;
        EXPECT_TRUE(usage(a).open) << c.name;
    }

    // Enter opens the extractor code in the editor, or the instructions.
    auto a = open(1, true);
    press(a, d, {tab, {KeyCode::Char, 'x'}});
    EXPECT_FALSE(a.editor);
    EXPECT_EQ(usage(a).pane, kUsagePaneScript) << "other keys do nothing there";
    press(a, d, {enter});
    ASSERT_TRUE(a.editor);
    EXPECT_EQ(a.editor->title, "Extractor Code");
    EXPECT_EQ(a.editor->text(), usage(a).script);
    a.editor.reset();
    press(a, d, {tab, enter});
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::TextView);
    EXPECT_EQ(a.overlay().title, "Script writing instructions:");
    EXPECT_EQ(a.overlay().lines.size(), 33u);
    press(a, d, {{KeyCode::Esc}});
    // q there goes back to the form's field list.
    press(a, d, {{KeyCode::Char, 'q'}});
    EXPECT_FALSE(usage(a).open);
    EXPECT_EQ(usage(a).pane, kUsagePaneFields);
    EXPECT_TRUE(a.form);

    // With the query switched off meanwhile, any key in a side pane returns to the fields.
    auto b = open(1, true);
    press(b, d, {tab});
    usage(b).enabled = false;
    press(b, d, {enter});
    EXPECT_EQ(usage(b).pane, kUsagePaneFields);
    EXPECT_FALSE(b.editor);

    // Tab ends a number edit with the number as stored; while a field is
    // edited, letters and ? are text.
    auto c = open(1, true);
    auto& u = usage(c);
    u.cursor = 2; // API Key
    press(c, d, {enter, {KeyCode::Char, 'j'}, {KeyCode::Char, 'k'}, {KeyCode::Char, '?'}, enter});
    EXPECT_EQ(u.api_key.text, "jk?");
    EXPECT_EQ(c.overlay().kind, navigation::Overlay::Kind::None);
    u.cursor = 5; // Auto query interval
    u.interval.set_text("");
    press(c, d, {enter, {KeyCode::Char, '2'}, {KeyCode::Char, '0'}, {KeyCode::Char, '0'}, {KeyCode::Char, '0'}, tab});
    EXPECT_FALSE(u.editing);
    EXPECT_EQ(u.interval.text, "1440");
    EXPECT_EQ(u.pane, kUsagePaneScript);
    // A timeout typed as no number is taken as typed, then read as the
    // default when the edit ends.
    press(c, d, {tab, tab});
    ASSERT_EQ(u.pane, kUsagePaneFields);
    u.cursor = 4; // Timeout
    u.timeout.set_text("");
    press(c, d, {enter, {KeyCode::Char, 's'}, {KeyCode::Char, 'o'}});
    EXPECT_EQ(u.timeout.text, "so");
    press(c, d, {enter});
    EXPECT_EQ(u.timeout.text, "10");
}

TEST(UsageSection, StoredScriptsAndTheJsonWritten) {
    using namespace provider_form;
    struct {
        const char* stored;
        int kind;
    } kinds[] = {
        {R"({"enabled":true,"language":"javascript","code":"x","templateType":"custom"})", 0},
        {R"({"enabled":true,"language":"javascript","code":"x","templateType":"token_plan"})", 4},
        {R"({"enabled":true,"language":"javascript","code":"x","templateType":"weird","userId":"7"})", 2},
        {R"({"enabled":true,"language":"javascript","code":"x","apiKey":"k"})", 1},
        {R"({"enabled":true,"language":"javascript","code":"x"})", 5}, // the form's URL is a balance host
    };
    for (const auto& c : kinds) {
        auto script = json::from_value<core::UsageScript>(*json::parse(c.stored));
        ASSERT_TRUE(script) << c.stored;
        UsageSection s;
        fill_usage_section(s, *script, "https://api.deepseek.com");
        EXPECT_EQ(s.kind, c.kind) << c.stored;
    }

    const core::Provider p = provider_from(
        R"({"id":"p","name":"P","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://a.example","ANTHROPIC_AUTH_TOKEN":"t"}},
            "meta":{"usage_script":{"enabled":true,"language":"javascript","code":"return 1","timeout":30,"extra":"dropped",
                                    "templateType":"general","apiKey":" k ","autoQueryInterval":9}}})");
    auto f = provider_form::form_from_provider(core::AppType::Claude, p, std::nullopt);
    EXPECT_FALSE(f.changed());
    f.usage.interval.set_text("99999");
    f.usage.base_url.set_text("  ");
    EXPECT_EQ(
        json::to_string(*f.to_provider_json().find("meta")->find("usage_script")),
        R"({"enabled":true,"language":"javascript","code":"return 1","timeout":30,"templateType":"general","autoQueryInterval":1440,"apiKey":"k"})");

    // Nothing is written for a provider that never had a script until the section is used.
    auto plain = provider_form::form_from_provider(
        core::AppType::Claude, provider_from(R"({"id":"q","name":"Q","settingsConfig":{}})"), std::nullopt);
    EXPECT_FALSE(plain.to_provider_json().find("meta") && plain.to_provider_json().find("meta")->find("usage_script"));
    plain.usage.enabled = true;
    plain.usage.kind = 0;
    plain.usage.script = "({})";
    EXPECT_EQ(provider_form::check(plain), "Script must contain return statement");
    plain.usage.kind = 5;
    EXPECT_EQ(provider_form::check(plain), std::nullopt);
    plain.usage.kind = 1;
    plain.usage.script = " ";
    EXPECT_EQ(provider_form::check(plain), "Script configuration cannot be empty");
}

TEST(ProviderFormJson, ClaudeChatGptAccountBindingAndFastMode) {
    const core::Provider p = provider_from(
        R"({"id":"gpt","name":"GPT","settingsConfig":{"env":{}},
            "meta":{"providerType":"codex_oauth","codexFastMode":true,"custom":1,
                    "authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"acc-1"}}})");
    auto f = provider_form::form_from_provider(core::AppType::Claude, p, std::nullopt);
    EXPECT_TRUE(f.is_claude_codex_oauth());
    EXPECT_EQ(f.visible_fields(),
              (std::vector<int>{
                  provider_form::kName, provider_form::kWebsite, provider_form::kNotes, provider_form::kChatGptAccount,
                  provider_form::kFastMode, provider_form::kClaudeModelConfig, provider_form::kHideAttribution,
                  provider_form::kCommonConfigSeparator, provider_form::kCommonConfigSnippet,
                  provider_form::kAttachCommonConfig, provider_form::kUsageSeparator, provider_form::kUsageQuery}));
    EXPECT_EQ(f.bound_account, "acc-1");
    EXPECT_TRUE(f.fast_mode);
    EXPECT_FALSE(f.changed());
    EXPECT_EQ(f.base_url_text(), "https://chatgpt.com/backend-api/codex");

    // FAST mode flips with Enter; the account picker's first row follows the default account.
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.form = std::make_shared<ProviderForm>(f);
    auto* open = dynamic_cast<ProviderForm*>(a.form.get());
    open->selected = 4; // FAST mode
    data::UiData d;
    (void)a.handle_key(d, {KeyCode::Enter});
    EXPECT_FALSE(open->fast_mode);
    open->selected = 3; // ChatGPT account
    (void)a.handle_key(d, {KeyCode::Enter});
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::AccountPicker);
    (void)a.handle_key(d, {KeyCode::Up});
    (void)a.handle_key(d, {KeyCode::Enter});
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
    EXPECT_FALSE(open->bound_account);
    const Value meta = *open->to_provider_json().find("meta");
    EXPECT_EQ(json::to_string(*meta.find("authBinding")),
              R"({"source":"managed_account","authProvider":"codex_oauth"})");
    EXPECT_EQ(json::to_string(*meta.find("codexFastMode")), "false");
    EXPECT_EQ(json::to_string(*meta.find("custom")), "1");

    // The model fields fetch the models of the account, not of an endpoint.
    open->bound_account = "acc-2";
    provider_form::open_claude_model_fields(a, 0);
    auto fetch = a.handle_key(d, {KeyCode::Enter});
    EXPECT_EQ(fetch.kind, navigation::ActionKind::FetchModels);
    EXPECT_TRUE(fetch.flag);
    EXPECT_EQ(fetch.args, (std::vector<std::string>{"", "acc-2"}));
}

// A catalogue entry's name falls back to "display_name" only where
// "displayName" is missing and is a string or nothing; a context window is a
// trimmed string or an integer, anything else (a fraction, a boolean) reads
// as empty.
TEST(ProviderFormJson, CatalogueEntriesReadTheirNameAndContextAsStored) {
    struct Case {
        const char* entry;
        ProviderForm::CatalogEntry want;
    } cases[] = {
        {R"({"model":" m ","display_name":" Old ","contextWindow":400000})", {"m", "Old", "400000"}},
        {R"({"model":"m","displayName":"New","display_name":"Old"})", {"m", "New", ""}},
        {R"({"model":"m","displayName":"","display_name":"Old"})", {"m", "", ""}},
        // A name that is no string is no name, a number among them.
        {R"({"model":"m","displayName":42,"display_name":"Old"})", {"m", "", ""}},
        {R"({"model":"m","display_name":7})", {"m", "", ""}},
        {R"({"model":"m","contextWindow":" 128k "})", {"m", "", "128k"}},
        {R"({"model":"m","contextWindow":1.5})", {"m", "", ""}},
        {R"({"model":"m","contextWindow":-5})", {"m", "", "-5"}},
        {R"({"model":"m","contextWindow":true,"context_window":9})", {"m", "", ""}},
        {R"({"model":"m","context_window":"64000"})", {"m", "", "64000"}},
    };
    for (const auto& c : cases) {
        const core::Provider p = provider_from(std::string(R"({"id":"cx","name":"Cx","settingsConfig":{"config":"",)") +
                                               R"("modelCatalog":{"models":[)" + c.entry + "]}}}");
        auto f = provider_form::form_from_provider(core::AppType::Codex, p, std::nullopt);
        ASSERT_EQ(f.catalog.size(), 1u) << c.entry;
        EXPECT_EQ(f.catalog[0], c.want) << c.entry;
    }
}

TEST(ProviderFormJson, CodexLocalRoutingCatalogAndReasoning) {
    const core::Provider p = provider_from(
        R"({"id":"cx","name":"Cx","settingsConfig":{"config":"","auth":{"OPENAI_API_KEY":"sk-c"},
            "modelCatalog":{"models":[{"model":" m1 ","displayName":"One","contextWindow":128000},{"model":" "},
                                      {"model":"m2","display_name":"Two","context_window":"64000"}]}},
            "meta":{"apiFormat":"openai_chat","codexChatReasoning":{"supportsThinking":true,"supportsEffort":false}}})");
    auto f = provider_form::form_from_provider(core::AppType::Codex, p, std::nullopt);
    ASSERT_EQ(f.catalog.size(), 2u);
    // Sizes read back as stored; the mapping table shows them short.
    EXPECT_EQ(f.catalog[0], (ProviderForm::CatalogEntry{"m1", "One", "128000"}));
    EXPECT_EQ(f.catalog[1], (ProviderForm::CatalogEntry{"m2", "Two", "64000"}));
    EXPECT_EQ(f.routing_entries(), (std::vector<int>{0, 1, 2, 3}));
    Value out = f.to_provider_json();
    EXPECT_EQ(
        json::to_string(*out.find("settingsConfig")->find("modelCatalog")),
        R"({"models":[{"model":"m1","displayName":"One","contextWindow":128000},{"model":"m2","displayName":"Two","contextWindow":64000}]})");
    // The first catalogue model is the provider's model on the chat route.
    EXPECT_NE(out.find("settingsConfig")->find("config")->as_string().find("model = \"m1\""), std::string::npos);
    EXPECT_EQ(
        json::to_string(*out.find("meta")->find("codexChatReasoning")),
        R"({"supportsThinking":true,"supportsEffort":false,"thinkingParam":"thinking","effortParam":"none","outputFormat":"auto"})");

    // Keys: effort on, a new catalogue row through the mapping dialog, delete, back to Responses.
    navigation::App a(core::AppType::Codex, brindle::cli::tui::testing::test_table());
    a.form = std::make_shared<ProviderForm>(f);
    auto* open = dynamic_cast<ProviderForm*>(a.form.get());
    data::UiData d;
    d.proxy.running = true;
    d.proxy.takeover[static_cast<std::size_t>(core::AppType::Codex)] = true;
    open->section = 1;
    press(a, d, {{KeyCode::Down}, {KeyCode::Down}, {KeyCode::Enter}});
    EXPECT_TRUE(open->supports_effort.value_or(false));
    EXPECT_EQ(open->effort_param, "reasoning_effort");
    press(a, d, {{KeyCode::Down}, {KeyCode::Enter}, {KeyCode::Char, 'a'}});
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::TextInput);
    EXPECT_EQ(a.overlay().prompt, "Model ID");
    press(a, d, {{KeyCode::Char, 'm'}, {KeyCode::Char, '3'}, {KeyCode::Enter}});
    ASSERT_EQ(open->catalog.size(), 3u);
    EXPECT_EQ(open->catalog[2].id, "m3");
    press(a, d, {{KeyCode::Right}, {KeyCode::Enter}, {KeyCode::Char, 'X'}, {KeyCode::Enter}});
    EXPECT_EQ(open->catalog[2].name, "X");
    press(a, d, {{KeyCode::Up}, {KeyCode::Delete}});
    EXPECT_EQ(open->catalog.size(), 2u);
    EXPECT_EQ(open->catalog[1].id, "m3");
    EXPECT_EQ(open->select_or_add_model_entry("m1"), 0u);
    press(a, d, {{KeyCode::Esc}, {KeyCode::Up}, {KeyCode::Up}, {KeyCode::Up}, {KeyCode::Enter}});
    EXPECT_EQ(open->api_format, 2);
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None); // routed: no notice
    out = open->to_provider_json();
    EXPECT_FALSE(out.find("settingsConfig")->find("modelCatalog"));
    EXPECT_FALSE(out.find("meta")->find("codexChatReasoning"));
}

TEST(ProviderFormOverlays, HermesModelTableCellsRowsAndPickedModels) {
    auto a = form_app(core::AppType::Hermes);
    data::UiData d;
    auto* f = dynamic_cast<ProviderForm*>(a.form.get());
    provider_form::open_model_table(a, *f);
    ASSERT_EQ(a.overlay().kind, navigation::Overlay::Kind::ModelTable);
    EXPECT_EQ(f->model_cell_count(), 0u);
    // A picked model lands in a new row's id; typing edits the cell under the cursor.
    f->set_selected_model_cell("  ");
    EXPECT_EQ(f->model_cell_count(), 0u);
    f->set_selected_model_cell("m-one");
    press(a, d, {{KeyCode::Down}, {KeyCode::Enter}, {KeyCode::Char, 'O'}, {KeyCode::Enter}});
    press(a, d, {{KeyCode::Down}, {KeyCode::Enter}, {KeyCode::Char, '+'}, {KeyCode::Char, '9'}, {KeyCode::Enter}});
    press(a, d, {{KeyCode::Char, 'a'}, {KeyCode::Enter}, {KeyCode::Char, 'm'}, {KeyCode::Char, '2'}, {KeyCode::Esc}});
    press(a, d, {{KeyCode::Down}, {KeyCode::Down}, {KeyCode::Enter}, {KeyCode::Char, 'x'}, {KeyCode::Enter}});
    EXPECT_EQ(json::to_string(f->hermes_models),
              R"([{"id":"m-one","name":"O","context_length":9},{"id":"m2","name":"","context_length":"x"}])");
    // Blank context removes the key; d removes the row of the cell.
    f->set_model_cell(2, 1, " ");
    EXPECT_EQ(json::to_string(f->hermes_models.as_array()[1]), R"({"id":"m2","name":""})");
    press(a, d, {{KeyCode::Up}, {KeyCode::Up}, {KeyCode::Up}, {KeyCode::Up}, {KeyCode::Up}, {KeyCode::Char, 'd'}});
    EXPECT_EQ(json::to_string(f->hermes_models), R"([{"id":"m2","name":""}])");
    EXPECT_EQ(f->model_cell_input.text, "m2");
    // The model fetch needs the endpoint and key first.
    EXPECT_EQ(a.handle_key(d, {KeyCode::Char, 'f'}).kind, navigation::ActionKind::None);
    EXPECT_EQ(a.toast->message, "Please fill in API endpoint and API Key first");
    press(a, d, {{KeyCode::Esc}});
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
}

namespace {

using brindle::cli::tui::terminal::Buffer;

std::string drawn(const navigation::App& a, const data::UiData& d, int w = 120, int h = 40) {
    Buffer b(w, h);
    frame::draw(b, a, d);
    return brindle::cli::tui::testing::screen_text(b);
}

// The line inside the input strip, found under its titled top border.
std::string strip_line(const std::string& screen, const std::string& title) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : screen) {
        if (c == '\n') lines.push_back(std::exchange(line, {}));
        else line += c;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].find("┌" + title) != std::string::npos) return lines[i + 1];
    return "<no strip titled " + title + ">";
}

} // namespace

// A JSON or TOML preview keeps every character of a long line on screen:
// continuation rows under the line's indentation, marked "↪"; wide
// characters are never split; scrolling stops where the end fills the box.
TEST(CodePreview, LongLinesWrapMarkedAndTheEndStaysReachable) {
    struct Case {
        std::string line;
        int width;
        std::vector<std::string> rows;
    } cases[] = {
        {R"(  "id": "x")", 20, {R"(  "id": "x")"}},
        {R"(    "url": "https://api.example.com/v1")",
         20,
         {R"(    "url": )", R"(    ↪"https://api.ex)", R"(    ↪ample.com/v1")"}},
        // A key wider than any row breaks after one of its "_", not inside a word.
        {R"(    "ANTHROPIC_DEFAULT_HAIKU_MODEL": "m")",
         24,
         {R"(    "ANTHROPIC_DEFAULT_)", R"(    ↪HAIKU_MODEL": "m")"}},
        // Deep indentation takes half the row at most.
        {"      abcdefghijkl", 10, {"      abcd", "     ↪efgh", "     ↪ijkl"}},
        {"你好世界你好", 7, {"你好世", "↪界你好"}},
    };
    for (const auto& c : cases) EXPECT_EQ(frame::code_rows(c.line, c.width), c.rows) << c.line;
    // A row ends after a space where the next word fits the next row (the
    // usage script's instructions are prose); a longer word is still cut.
    const Case prose[] = {
        {"Configuration format:", 16, {"Configuration ", "↪format:"}},
        {"  • isValid: Boolean, whether", 16, {"  • isValid: ", "  ↪Boolean, ", "  ↪whether"}},
        {"abcdefghij klm", 6, {"abcdef", "↪ghij ", "↪klm"}},
        {"      abcdefghijkl", 10, {"      abcd", "     ↪efgh", "     ↪ijkl"}},
    };
    for (const auto& c : prose) EXPECT_EQ(frame::code_rows(c.line, c.width), c.rows) << c.line;

    auto shown = [](const std::string& text, int first, int h) {
        Buffer b(12, h);
        frame::draw_code_preview(b, {0, 0, 12, h}, text, first);
        return brindle::cli::tui::testing::screen_text(b);
    };
    // Three short lines in a taller box: all of them whatever the scroll.
    EXPECT_EQ(shown("a\nb\nc", 100, 4), " a          \n b          \n c          \n            \n");
    // Past the end, the last line (wrapped over two rows) ends on the last row.
    EXPECT_EQ(shown("l0\nl1\nl2\nl3\n0123456789abc", 100, 3), " l3         \n 0123456789a\n ↪bc        \n");
    EXPECT_EQ(shown("l0\nl1\nl2\nl3\n0123456789abc", 1, 3), " l1         \n l2         \n l3         \n");
}

TEST(CodexPreview, FocusVisitsAuthThenConfigAndEachScrollsAlone) {
    using provider_form::ProviderForm;
    data::UiData d;
    const KeyEvent tab{KeyCode::Tab}, back{KeyCode::BackTab};
    using Stop = std::pair<int, bool>; // pane, config.toml focused
    struct {
        const char* name;
        core::AppType app;
        bool edited;
        KeyEvent key;
        std::vector<Stop> stops; // after each key, starting on the fields
    } cycles[] = {
        {"new Codex", core::AppType::Codex, false, tab, {{2, false}, {2, true}, {0, false}, {1, false}}},
        {"edited Codex", core::AppType::Codex, true, tab, {{2, false}, {2, true}, {1, false}}},
        // Shift+Tab is no focus key in the provider form.
        {"new Codex backward", core::AppType::Codex, false, back, {{1, false}, {1, false}}},
        {"new Claude", core::AppType::Claude, false, tab, {{2, false}, {0, false}, {1, false}}},
        {"edited Gemini", core::AppType::Gemini, true, tab, {{2, false}, {1, false}}},
    };
    for (const auto& c : cycles) {
        auto a = form_app(c.app);
        auto* f = dynamic_cast<ProviderForm*>(a.form.get());
        if (c.edited) f->edited_id = "p1";
        f->pane = 1;
        std::vector<Stop> seen;
        for (std::size_t i = 0; i < c.stops.size(); ++i) {
            (void)a.handle_key(d, c.key);
            seen.emplace_back(f->pane, f->codex_config_focused);
        }
        EXPECT_EQ(seen, c.stops) << c.name;
    }

    auto a = form_app(core::AppType::Codex);
    auto* f = dynamic_cast<ProviderForm*>(a.form.get());
    f->input(provider_form::kCodexApiKey).set_text("sk-secret-1");
    f->input(provider_form::kCodexBaseUrl).set_text("https://cx.example/v1");
    f->pane = 1;
    const Value settings = *f->to_provider_json().find("settingsConfig");
    const std::string config = settings.find("config")->as_string();
    const auto config_lines = frame::editor::split_lines(config);
    ASSERT_GT(config_lines.size(), 2u);

    // Both halves are drawn with the key redacted; the auth half holds the focus first.
    press(a, d, {tab});
    std::string screen = drawn(a, d);
    EXPECT_NE(screen.find("auth.json (JSON) *"), std::string::npos);
    EXPECT_NE(screen.find("config.toml (TOML)"), std::string::npos);
    EXPECT_NE(screen.find("\"OPENAI_API_KEY\": \"[redacted]\""), std::string::npos);
    EXPECT_EQ(screen.find("sk-secret-1"), std::string::npos);
    EXPECT_NE(screen.find(config_lines[0]), std::string::npos);
    EXPECT_EQ(help::page_for(a).title, "auth.json (JSON) *");

    // Scrolling moves only the focused half and stops at its last line.
    press(a, d, {tab});
    EXPECT_EQ(help::page_for(a).title, "config.toml (TOML)");
    for (int i = 0; i < 50; ++i) press(a, d, {{KeyCode::Down}});
    EXPECT_EQ(f->config_scroll, static_cast<int>(config_lines.size()) - 1);
    EXPECT_EQ(f->auth_scroll, 0);
    // Where the half holds the whole text it stays shown whole; where it
    // does not, the end comes up to the last row.
    screen = drawn(a, d);
    EXPECT_NE(screen.find(config_lines.back()), std::string::npos);
    EXPECT_NE(screen.find(config_lines[0]), std::string::npos) << screen;
    screen = drawn(a, d, 80, 24);
    EXPECT_NE(screen.find(config_lines.back().substr(0, 10)), std::string::npos) << screen;
    EXPECT_EQ(screen.find(config_lines[0].substr(0, 10)), std::string::npos) << "scrolled past the first line\n"
                                                                             << screen;
    press(a, d, {{KeyCode::PageUp}, {KeyCode::PageUp}});
    EXPECT_EQ(f->config_scroll, std::max(0, static_cast<int>(config_lines.size()) - 21));
    press(a, d, {tab, tab, tab, {KeyCode::Down}});
    EXPECT_EQ(f->auth_scroll, 1);

    // Enter edits the focused half; what is saved there reaches the form.
    press(a, d, {{KeyCode::Enter}});
    ASSERT_TRUE(a.editor);
    EXPECT_EQ(a.editor->title, "auth.json (JSON)");
    EXPECT_NE(a.editor->text().find("sk-secret-1"), std::string::npos) << "the editor shows what it edits";
    ActionContext ctx{a, d};
    const auto auth_submit = a.editor->submit;
    a.editor.reset();
    // Not an object: said in a toast, the form unchanged.
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(auth_submit, "[1]")));
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "JSON must be an object (e.g. {\"env\":{...}})");
    a.editor.reset();
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(auth_submit, R"({"OPENAI_API_KEY":"sk-new"})")));
    f = dynamic_cast<ProviderForm*>(a.form.get());
    EXPECT_EQ(f->text(provider_form::kCodexApiKey), "sk-new");
    EXPECT_EQ(f->pane, 2);

    press(a, d, {tab, {KeyCode::Enter}});
    ASSERT_TRUE(a.editor);
    EXPECT_EQ(a.editor->title, "config.toml (TOML)");
    EXPECT_EQ(a.editor->text(), config);
    std::string edited = config;
    edited.replace(edited.find("https://cx.example/v1"), 21, "https://other.example/v1");
    const auto config_submit = a.editor->submit;
    a.editor.reset();
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(config_submit, edited)));
    f = dynamic_cast<ProviderForm*>(a.form.get());
    EXPECT_EQ(f->text(provider_form::kCodexBaseUrl), "https://other.example/v1");
    EXPECT_TRUE(f->codex_config_focused);
}

TEST(InputStrip, ShowsTheSelectedRowOfTheRoutingAndUsagePages) {
    using namespace provider_form;
    data::UiData d;
    struct {
        const char* name;
        bool enabled;
        std::size_t cursor; // into the general template's rows
        bool editing;
        const char* title;
        std::string want, hidden;
    } usage_cases[] = {
        {"switch", true, 0, false, "Input", "enabled = true", ""},
        {"switch off", false, 0, false, "Input", "enabled = false", ""},
        {"template", true, 1, false, "Input", "templateType = General", ""},
        {"key at rest", true, 2, false, "Input", "[redacted]", "sk-usage-9"},
        {"key edited", true, 2, true, "Editing", "sk-usage-9", ""},
        {"base URL", true, 3, false, "Input", "https://u.example", ""},
        {"extractor code", true, 6, false, "Input", "open (general)", ""},
    };
    for (const auto& c : usage_cases) {
        auto a = form_app(core::AppType::Claude);
        auto* f = dynamic_cast<ProviderForm*>(a.form.get());
        f->usage.open = true;
        apply_usage_template(f->usage, 1, "");
        f->usage.enabled = c.enabled;
        f->usage.api_key.set_text("sk-usage-9");
        f->usage.base_url.set_text("https://u.example");
        f->usage.cursor = c.cursor;
        f->usage.editing = c.editing;
        const std::string screen = drawn(a, d);
        const std::string line = strip_line(screen, c.title);
        EXPECT_NE(line.find(c.want), std::string::npos) << c.name << ": " << line;
        if (!c.hidden.empty()) {
            EXPECT_EQ(screen.find(c.hidden), std::string::npos) << c.name;
        }
    }

    struct {
        std::size_t cursor;
        bool effort;
        std::string want;
    } routing_cases[] = {
        {0, false, "local_routing = true"},   {1, false, "supportsThinking = false"},
        {1, true, "supportsThinking = true"}, {2, true, "supportsEffort = true"},
        {3, false, "Model Mapping"},          {9, false, "Model Mapping"},
    };
    for (const auto& c : routing_cases) {
        auto a = form_app(core::AppType::Codex);
        auto* f = dynamic_cast<ProviderForm*>(a.form.get());
        f->api_format = 1;
        f->section = 1;
        f->routing_cursor = c.cursor;
        f->supports_effort = c.effort;
        EXPECT_NE(strip_line(drawn(a, d), "Input").find(c.want), std::string::npos) << c.want;
    }
    // The model-mapping page has no strip.
    auto a = form_app(core::AppType::Codex);
    dynamic_cast<ProviderForm*>(a.form.get())->section = 2;
    EXPECT_EQ(drawn(a, d).find("┌Input"), std::string::npos);
}

// What the JSON editor refuses to save, per app: a blank name everywhere, a
// Codex provider without an API URL unless it is the official one.
TEST(ProviderFormJson, SubmitRefusesABlankNameAndACodexProviderWithoutAnApiUrl) {
    struct Case {
        core::AppType app;
        const char* json;
        std::optional<std::string> refusal;
    };
    const std::string no_name = "Please fill in name. id will be generated automatically.";
    const std::string no_url = "API URL cannot be empty";
    const Case cases[] = {
        {core::AppType::Claude, R"({"id":"a","name":"  ","settingsConfig":{}})", no_name},
        {core::AppType::Claude, R"({"id":"a","name":"A","settingsConfig":{}})", std::nullopt},
        {core::AppType::Codex, R"({"id":"c","name":"C","settingsConfig":{"config":""}})", no_url},
        {core::AppType::Codex,
         R"({"id":"c","name":"C","settingsConfig":{"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \"  \"\n"}})",
         no_url},
        {core::AppType::Codex,
         R"({"id":"c","name":"C","settingsConfig":{"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://api.example/v1\"\n"}})",
         std::nullopt},
        {core::AppType::Codex, R"({"id":"o","name":"OpenAI Official","category":"official","settingsConfig":{}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        ASSERT_TRUE(v.has_value()) << c.json;
        auto p = json::from_value<core::Provider>(*v);
        ASSERT_TRUE(p.has_value()) << c.json;
        EXPECT_EQ(provider_form::provider_submit_error(c.app, *p), c.refusal) << c.json;
    }
}

// Context-window sizes typed compactly, and written back that way.
TEST(ProviderFormJson, TokenCountsReadAndWriteCompactly) {
    const std::pair<const char*, std::optional<std::uint64_t>> parsed[] = {
        {"200k", 200000},
        {"200 K", 200000},
        {"200_000", 200000},
        {"200,000", 200000},
        {"1.5m", 1500000},
        {"0.0004", std::nullopt},
        {"k", std::nullopt},
        {"", std::nullopt},
        // A text that is not wholly a size is none, never its first digits.
        {"12abc", std::nullopt},
        {"12x", std::nullopt},
        {"1e5", std::nullopt},
        {"200 tokens", std::nullopt},
        {"8k8", std::nullopt},
        {"1.2.3k", std::nullopt},
        {"128kk", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        // Any white space goes, not only the ASCII kind: no-break, ideographic, thin.
        {"200\u00a0k", 200000},
        {"1\u30000\u3000k", 10000},
        {"64\u2009000", 64000},
    };
    for (const auto& [text, want] : parsed) EXPECT_EQ(provider_form::parse_token_count(text), want) << text;
    const std::pair<const char*, const char*> compact[] = {
        {"1000000", "1m"}, {"128000", "128k"}, {"1500", "1500"}, {" 2.5k ", "2500"}, {"abc ", "abc"}};
    for (const auto& [text, want] : compact) EXPECT_EQ(provider_form::compact_token_count(text), want) << text;
}

// The catalogue's sizes are saved as the numbers the form reads them as, a
// stored text ("128k") and a typed one ("200k", "1.5m") alike; a text that
// reads as no size is kept as it stands, never dropped.
TEST(ProviderFormJson, CatalogueSizesAreSavedAsTheirValueAndNoneIsDropped) {
    const core::Provider p = provider_from(
        R"({"id":"cx","name":"Cx","settingsConfig":{"config":"","auth":{"OPENAI_API_KEY":"sk-c"},
            "modelCatalog":{"models":[{"model":"m1","contextWindow":"128k"},{"model":"m2","contextWindow":"huge"},
                                      {"model":"m3","contextWindow":400000}]}},
            "meta":{"apiFormat":"openai_chat"}})");
    auto f = provider_form::form_from_provider(core::AppType::Codex, p, std::nullopt);
    ASSERT_EQ(f.catalog.size(), 3u);
    EXPECT_EQ(f.catalog[0].context, "128k");
    f.catalog.push_back({"m4", "", "200k"});
    f.catalog.push_back({"m5", "", " 1.5m "});
    Value out = f.to_provider_json();
    EXPECT_EQ(json::to_string(*out.find("settingsConfig")->find("modelCatalog")),
              R"({"models":[{"model":"m1","contextWindow":128000},{"model":"m2","contextWindow":"huge"},)"
              R"({"model":"m3","contextWindow":400000},{"model":"m4","contextWindow":200000},)"
              R"({"model":"m5","contextWindow":1500000}]})");
}

// Enter on a model field asks for the provider's model list, for that field;
// it does not edit the text (the picker takes a name typed into it).
TEST(ProviderFormKeys, EnterOnAModelFieldFetchesTheModelList) {
    struct Case {
        core::AppType app;
        int model, base, key;
    } cases[] = {
        {core::AppType::Codex, provider_form::kCodexModel, provider_form::kCodexBaseUrl, provider_form::kCodexApiKey},
        {core::AppType::Gemini, provider_form::kGeminiModel, provider_form::kGeminiBaseUrl,
         provider_form::kGeminiApiKey},
        {core::AppType::OpenCode, provider_form::kMainModelId, provider_form::kBaseUrl, provider_form::kApiKey},
    };
    for (const auto& c : cases) {
        auto a = form_app(c.app);
        data::UiData d;
        auto* f = dynamic_cast<ProviderForm*>(a.form.get());
        const auto fields = f->visible_fields();
        const auto at = std::find(fields.begin(), fields.end(), c.model);
        ASSERT_NE(at, fields.end()) << core::app_id(c.app);
        f->pane = 1;
        f->selected = static_cast<std::size_t>(at - fields.begin());
        // Space and the old hidden "f" do nothing here.
        EXPECT_EQ(a.handle_key(d, {KeyCode::Char, ' '}).kind, navigation::ActionKind::None);
        EXPECT_EQ(a.handle_key(d, {KeyCode::Char, 'f'}).kind, navigation::ActionKind::None);
        EXPECT_FALSE(f->editing);
        // Without the endpoint the fetch is asked all the same: the picker
        // says what is missing and takes a model name typed there.
        f->input(c.base).set_text("");
        f->input(c.key).set_text("");
        const auto blank = a.handle_key(d, {KeyCode::Enter});
        EXPECT_EQ(blank.kind, navigation::ActionKind::FetchModels) << core::app_id(c.app);
        EXPECT_EQ(blank.args, (std::vector<std::string>{"", ""}));
        EXPECT_FALSE(a.toast) << a.toast->message;
        // An endpoint that needs no key lists its models too.
        f->input(c.base).set_text(" http://127.0.0.1:11434/v1 ");
        const auto keyless = a.handle_key(d, {KeyCode::Enter});
        EXPECT_EQ(keyless.kind, navigation::ActionKind::FetchModels) << core::app_id(c.app);
        EXPECT_EQ(keyless.args, (std::vector<std::string>{"http://127.0.0.1:11434/v1", ""}));
        a.dismiss_overlay();
        f->input(c.base).set_text(" https://api.example/v1 ");
        f->input(c.key).set_text("sk-1");
        const auto fetch = a.handle_key(d, {KeyCode::Enter});
        EXPECT_EQ(fetch.kind, navigation::ActionKind::FetchModels) << core::app_id(c.app);
        EXPECT_EQ(fetch.number, c.model);
        EXPECT_EQ(fetch.args, (std::vector<std::string>{"https://api.example/v1", "sk-1"}));
        EXPECT_FALSE(f->editing);
        // The form's hint line names what Enter does there.
        Buffer b(120, 36);
        a.content_focus = true;
        frame::draw(b, a, d);
        EXPECT_NE(cli::tui::testing::screen_text(b).find("Enter fetch model"), std::string::npos)
            << cli::tui::testing::screen_text(b);
    }
}

// The MCP and prompt forms' hint rows leave out whole hints where the row is
// narrower than they are, and a long field value is cut at the pane's edge
// with no "…".
TEST(FormHints, WholeHintsAndShortenedValuesAtEveryWidth) {
    auto mcp = std::make_shared<mcp_prompt::McpForm>(mcp_prompt::mcp_form_new(core::AppType::Claude));
    mcp->focus = 1;
    mcp->field_index = 1;
    mcp->name.set_text("my-very-long-server-name-for-testing-the-row");
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.form = mcp;
    const data::UiData d;
    for (int w = 70; w <= 100; ++w) {
        const std::string shown = drawn(a, d, w, 24);
        const auto at = shown.find("Tab next pane");
        ASSERT_NE(at, std::string::npos) << shown;
        std::string hints = shown.substr(at, shown.find("│", at) - at);
        while (!hints.empty() && hints.back() == ' ') hints.pop_back();
        EXPECT_TRUE(hints.ends_with("close") || hints.ends_with("select") || hints.ends_with("edit") ||
                    hints.ends_with("? more"))
            << w << ": " << hints;
        const auto name = shown.find(" Name ");
        ASSERT_NE(name, std::string::npos) << shown;
        const std::string row = shown.substr(name, shown.find("│", name) - name);
        EXPECT_TRUE(row.find(" my") != std::string::npos) << row;
        EXPECT_EQ(row.find("…"), std::string::npos) << w << ": " << row;
        EXPECT_FALSE(row.ends_with(" ")) << w << ": the value runs to the edge: " << row;
    }
}

// The main page's hint row: Tab, Ctrl+S and Esc first, then the keys of the
// focused pane, Enter named by what it does on the selected row; the Hermes
// and OpenClaw model rows count the models configured.
TEST(FormHints, MainPageKeysFollowTheFocusedPaneAndTheSelectedRow) {
    navigation::App a = form_app(core::AppType::Hermes);
    auto* f = static_cast<ProviderForm*>(a.form.get());
    const data::UiData d;
    const auto fields = f->visible_fields();
    struct Case {
        int pane;
        bool editing;
        int field;
        const char* hints;
    } cases[] = {
        {0, false, provider_form::kName, "Tab next pane  Ctrl+S save  Esc close  ←→ select  Enter apply"},
        {1, false, provider_form::kName, "Tab next pane  Ctrl+S save  Esc close  ↑↓ select  Enter edit  Space toggle"},
        {1, false, provider_form::kHermesModels,
         "Tab next pane  Ctrl+S save  Esc close  ↑↓ select  Enter open  Space toggle"},
        {1, false, provider_form::kHermesApiMode,
         "Tab next pane  Ctrl+S save  Esc close  ↑↓ select  Enter toggle  Space toggle"},
        {1, true, provider_form::kName, "Tab next pane  Ctrl+S save  Esc close  ←→ move  Enter exit edit"},
        {2, false, provider_form::kName, "Tab next pane  Ctrl+S save  Esc close  Enter edit  ↑↓ scroll"},
    };
    for (const auto& c : cases) {
        f->pane = c.pane;
        f->editing = c.editing;
        f->selected = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), c.field) - fields.begin());
        if (c.editing) (void)f->input(c.field); // as Enter on the row does
        const std::string shown = drawn(a, d, 160, 40);
        EXPECT_NE(shown.find(c.hints), std::string::npos) << c.hints << "\n" << shown;
    }
    EXPECT_NE(drawn(a, d, 160, 40).find("No models configured"), std::string::npos);
    f->hermes_models = Value::array({Value::object({{"id", Value("m1")}})});
    EXPECT_NE(drawn(a, d, 160, 40).find("1 models configured"), std::string::npos);

    navigation::App claw = form_app(core::AppType::OpenClaw);
    EXPECT_NE(drawn(claw, d, 160, 40).find("No models configured"), std::string::npos);
    static_cast<ProviderForm*>(claw.form.get())->openclaw_models =
        Value::array({Value::object({{"id", Value("a")}}), Value::object({{"id", Value("b")}}),
                      Value::object({{"id", Value("c")}})});
    EXPECT_NE(drawn(claw, d, 160, 40).find("3 models (1 primary + 2 fallbacks)"), std::string::npos);
}

// OpenCode's RunAPI as the user sees it applied: the Main Model rows on
// Claude Sonnet, and the JSON preview leading with the package, then the
// name, the options (the endpoint first) and the models, Sonnet's entry last.
TEST(ProviderTemplates, OpenCodeRunApiPreviewAndMainModel) {
    auto a = form_app(core::AppType::OpenCode);
    auto* f = dynamic_cast<ProviderForm*>(a.form.get());
    f->pane = 0;
    const data::UiData d;
    press(a, d, {{KeyCode::Right}, {KeyCode::Right}, {KeyCode::Enter}});
    const std::string shown = drawn(a, d, 160, 40);
    auto row_of = [](const std::string& screen, const std::string& label) {
        std::stringstream in(screen);
        for (std::string row; std::getline(in, row);)
            if (row.find(label) != std::string::npos) return row;
        return std::string();
    };
    EXPECT_NE(row_of(shown, "Main Model ID").find("claude-sonnet-4-6"), std::string::npos) << shown;
    EXPECT_NE(row_of(shown, "Main Model Name").find("Claude Sonnet 4.6"), std::string::npos) << shown;
    std::vector<std::size_t> at;
    for (const char* line : {"\"npm\": \"@ai-sdk/anthropic\"", "\"name\": \"RunAPI\"", "\"options\": {",
                             "\"baseURL\":", "\"setCacheKey\": true", "\"models\": {", "\"claude-opus-4-8\": {",
                             "\"claude-haiku-4-5\": {", "\"claude-sonnet-4-6\": {"}) {
        at.push_back(shown.find(line));
        EXPECT_NE(at.back(), std::string::npos) << line << "\n" << shown;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << shown;
}

// The mapping question wants a model id; one that another row has (whatever
// its case) selects that row instead of adding a second.
TEST(ProviderFormOverlays, ModelMappingNeedsAnIdAndMergesCaseVariants) {
    auto a = form_app(core::AppType::Codex);
    auto* f = dynamic_cast<ProviderForm*>(a.form.get());
    f->section = 2;
    const data::UiData d;
    auto type = [&](const std::string& text) {
        for (char c : text) press(a, d, {{KeyCode::Char, static_cast<char32_t>(c)}});
    };
    press(a, d, {{KeyCode::Char, U'+'}, {KeyCode::Enter}});
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "Please fill in name. id will be generated automatically.");
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::TextInput) << "the question comes back";
    type("m1");
    press(a, d, {{KeyCode::Enter}, {KeyCode::Char, U'+'}});
    type("M1");
    press(a, d, {{KeyCode::Enter}});
    ASSERT_EQ(f->catalog.size(), 1u);
    EXPECT_EQ(f->catalog[0].id, "m1");
    // Emptied while editing: asked again, the row keeps its id.
    press(a, d, {{KeyCode::Enter}, {KeyCode::Char, U'u', kControl}, {KeyCode::Enter}});
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::TextInput);
    press(a, d, {{KeyCode::Esc}});
    ASSERT_EQ(f->catalog.size(), 1u);
    EXPECT_EQ(f->catalog[0].id, "m1");
}

// A custom usage script's header names the address the form holds: typing
// into an address or key row rewrites it; other rows leave it, and so does a
// script the user rewrote without the header.
TEST(ProviderFormUsage, TypedAddressesReachTheCustomScriptHeader) {
    auto a = form_app(core::AppType::Codex);
    auto* f = dynamic_cast<ProviderForm*>(a.form.get());
    f->pane = 1;
    provider_form::apply_usage_template(f->usage, 0, f->base_url_text());
    f->usage.touched = false;
    const data::UiData d;
    auto type = [&](const std::string& text) {
        for (char c : text) press(a, d, {{KeyCode::Char, static_cast<char32_t>(c)}});
    };
    const auto fields = f->visible_fields();
    auto select = [&](int field) {
        f->selected = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), field) - fields.begin());
    };
    select(provider_form::kNotes);
    press(a, d, {{KeyCode::Enter}});
    type("note");
    press(a, d, {{KeyCode::Enter}});
    EXPECT_FALSE(f->usage.touched);
    select(provider_form::kCodexBaseUrl);
    press(a, d, {{KeyCode::Enter}});
    type("https://relay.example");
    press(a, d, {{KeyCode::Enter}});
    EXPECT_TRUE(f->usage.script.starts_with("// 支持的变量\n// {{baseUrl}}\n// =\n// https://relay.example\n"))
        << f->usage.script;
    EXPECT_TRUE(f->usage.touched);
    f->usage.script = "({ request: {} })";
    select(provider_form::kCodexApiKey);
    press(a, d, {{KeyCode::Enter}});
    type("sk-1");
    press(a, d, {{KeyCode::Enter}});
    EXPECT_EQ(f->usage.script, "({ request: {} })");
}

// The JSON editor edits the settings object itself: a key named
// "settingsConfig" inside it is one more setting, not a whole record.
TEST(ProviderFormJson, SettingsEditorTextIsTheSettingsObject) {
    auto a = form_app(core::AppType::Claude);
    auto* f = dynamic_cast<ProviderForm*>(a.form.get());
    f->input(provider_form::kName).set_text("Relay");
    f->pane = 2;
    data::UiData d;
    press(a, d, {{KeyCode::Enter}});
    ASSERT_TRUE(a.editor);
    EXPECT_EQ(a.editor->title, "JSON");
    const auto submit = a.editor->submit;
    a.editor.reset();
    ActionContext ctx{a, d};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(
                 submit, R"({"env":{"ANTHROPIC_BASE_URL":"https://r.example"},"settingsConfig":{"x":1}})")));
    f = dynamic_cast<ProviderForm*>(a.form.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text(provider_form::kClaudeBaseUrl), "https://r.example");
    EXPECT_EQ(f->text(provider_form::kName), "Relay");
    const Value out = f->to_provider_json();
    EXPECT_EQ(json::to_string(*out.find("settingsConfig")->find("settingsConfig")), R"({"x":1})");
}
