// The help pages `?` opens: splitting by language, the general key help, and
// the page chosen for the focus — a provider form's field, its sub-pages and
// the overlays opened from it, which go back to their state when help closes.
#include <gtest/gtest.h>

#include "cli/tui/data/data.h"
#include "console/tests/tui/page_parts.h"
#include "cli/base/i18n.h"
#include "cli/tui/help/help.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/navigation/modules.h"
#include "testing/temp_env.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;
using core::AppType;
using provider_form::ProviderForm;
using Kind = navigation::Overlay::Kind;

namespace {

using brindle::cli::tui::terminal::KeyCode;
using brindle::cli::tui::terminal::KeyEvent;

// A printable key is a Char event carrying its code point; a named key such as Esc is sent by its
// KeyCode alone, as `{KeyCode::Esc}` further down.
KeyEvent ch(char32_t c) {
    return {KeyCode::Char, c, 0};
}

// The interface language is state shared by the whole program, not held by an App, so the fixture
// sets English on both sides of each test. The expected texts are English wherever a test does not
// switch.
class HelpPages : public ::testing::Test {
protected:
    void SetUp() override { (void)cli::base::i18n::set_language(cli::base::i18n::Language::English); }
    // Runs even when an ASSERT_ ends a test while Chinese is set, so the language does not leak
    // into the tests that follow.
    void TearDown() override { (void)cli::base::i18n::set_language(cli::base::i18n::Language::English); }

    // The form is taken by value and moved into the shared pointer, so a caller passing a form out
    // of a case table keeps its own copy unchanged.
    static navigation::App with_form(core::AppType app_type, ProviderForm f) {
        navigation::App a(app_type, brindle::cli::tui::testing::test_table());
        a.form = std::make_shared<ProviderForm>(std::move(f));
        return a;
    }
    // Only for an App whose form is a ProviderForm, such as one from with_form: the cast gives
    // null for any other type and the result is dereferenced at once.
    static ProviderForm& form_of(navigation::App& a) { return *dynamic_cast<ProviderForm*>(a.form.get()); }

    // gtest makes a new fixture object for each test, so this is built before SetUp and destroyed
    // after TearDown.
    testing_support::TempHome home_;
};

// Checks the line splitting alone, then the general page per app, then what a language switch does
// to a page that is already open.
TEST_F(HelpPages, LinesFollowTheLanguageAndKeepInnerEmptyLines) {
    // In English the second text is used. "a\r\n\nb\n" gives three lines: the "\r" is dropped from
    // "a", the empty line in the middle stays, and the final "\n" adds no fourth line.
    EXPECT_EQ(help::localized_lines("甲\r\n乙\n", "a\r\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    // An empty text gives no lines at all, not one empty line.
    EXPECT_EQ(help::localized_lines("", ""), std::vector<std::string>{});
    const auto general = help::general_help(core::AppType::Claude);
    EXPECT_EQ(general.title, "Help");
    EXPECT_EQ(general.subtitle, "Help follows the focused item");
    EXPECT_EQ(std::count(general.lines.begin(), general.lines.end(), ""), 2);
    EXPECT_EQ(general.lines.back(), "- Settings: Enter apply");
    const auto hermes = help::general_help(core::AppType::Hermes);
    // The general page depends on the app: Hermes has a Memory line, and the Config line checked
    // next must be absent from it.
    EXPECT_NE(
        std::find(hermes.lines.begin(), hermes.lines.end(), "- Memory: Enter edit, Space/x toggle, o open directory"),
        hermes.lines.end());
    EXPECT_EQ(std::find(hermes.lines.begin(), hermes.lines.end(), "- Config: Enter open/run, e edit snippet"),
              hermes.lines.end());

    // A page is built in the language of the moment it is opened.
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::Chinese);
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    a.handle_key(d, ch('?'));
    ASSERT_EQ(a.overlay().kind, Kind::Help);
    EXPECT_EQ(a.overlay().title, "帮助");
    EXPECT_EQ(a.overlay().subtitle, "点在哪，帮助就在哪");
    EXPECT_EQ(a.overlay().lines.front(), "[ ]  切换应用");
    // The result may be empty, for a field without a page, so it is tested before it is
    // dereferenced.
    const auto field = help::provider_field_help(core::AppType::Claude, provider_form::kClaudeModelConfig);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->title, "Claude 模型配置");
    EXPECT_EQ(field->lines, (std::vector<std::string>{
                                "配置 Claude 的模型分层。不同角色模型会写入对应的运行配置，供客户端按场景选择。"}));
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    // The page is still open when the language goes back to English, and its title stays Chinese:
    // the overlay holds the text it was built with and does not look it up again.
    EXPECT_EQ(a.overlay().title, "帮助");
}

// The overlay is put in place directly instead of being reached by keys, so each case depends on
// the app, the form and the overlay's kind. Two kinds may share a page, as the account picker and
// account actions do, and a kind without its own page gets the general help.
TEST_F(HelpPages, OverlaysOfAProviderFormExplainTheirField) {
    struct Case {
        const char* name;
        core::AppType app;
        Kind overlay;
        std::string title;
        std::string first_line; // its beginning
    } cases[] = {
        {"Claude model fields", core::AppType::Claude, Kind::ClaudeModelFields, "Claude Model Config",
         "Configures Claude model tiers."},
        {"API format picker", core::AppType::Claude, Kind::ApiFormatPicker, "API Format",
         "Selects the provider protocol."},
        {"ChatGPT account picker", core::AppType::Claude, Kind::AccountPicker, "ChatGPT Account",
         "Binds an official ChatGPT/Codex account."},
        {"account actions", core::AppType::Claude, Kind::AccountActions, "ChatGPT Account",
         "Binds an official ChatGPT/Codex account."},
        {"Hermes model table", core::AppType::Hermes, Kind::ModelTable, "Models",
         "Configures the Hermes provider model dictionary."},
        {"usage template picker", core::AppType::Claude, Kind::TemplatePicker, "Preset template",
         "The TUI exposes only custom, general, newapi, and balance."},
        {"any other overlay", core::AppType::Claude, Kind::ListPicker, "Help", "[ ]  switch app"},
    };
    for (const auto& c : cases) {
        auto a = with_form(c.app, provider_form::new_form(c.app, std::nullopt, {}));
        data::UiData d;
        test_overlay(a).kind = c.overlay;
        // Row 2 and a made-up title are marks to recognise the overlay by. After help closes both
        // must be back, which restoring the kind alone would not achieve.
        test_overlay(a).selected = 2;
        test_overlay(a).title = "the overlay";
        a.handle_key(d, ch('?'));
        ASSERT_EQ(a.overlay().kind, Kind::Help) << c.name;
        EXPECT_EQ(a.overlay().title, c.title) << c.name;
        // Guards the `lines[0]` read below; an ASSERT_ here ends the whole test, so the cases
        // after a failing one are not run.
        ASSERT_FALSE(a.overlay().lines.empty()) << c.name;
        // rfind with position 0 looks only at the start of the line, so this is a prefix test: it
        // gives 0 when the line begins with the expected text and npos otherwise.
        EXPECT_EQ(a.overlay().lines[0].rfind(c.first_line, 0), 0u) << c.name << ": " << a.overlay().lines[0];
        // `?` again closes the page and the overlay is back as it was.
        a.handle_key(d, ch('?'));
        EXPECT_EQ(a.overlay().kind, c.overlay) << c.name;
        EXPECT_EQ(a.overlay().row(), 2u) << c.name;
        EXPECT_EQ(a.overlay().title, "the overlay") << c.name;
    }

    // Without a provider form the same overlay shows the general help.
    navigation::App plain(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    // The same kind gave "API Format" in the table above; the only difference here is that the App
    // has no form.
    test_overlay(plain).kind = Kind::ApiFormatPicker;
    plain.handle_key(d, ch('?'));
    EXPECT_EQ(plain.overlay().title, "Help");

    // While a model name is being edited `?` is text.
    auto a = with_form(core::AppType::Claude, provider_form::new_form(core::AppType::Claude, std::nullopt, {}));
    provider_form::open_claude_model_fields(a, 0);
    // Space starts editing the model name, so the `?` after it goes into the text. The field then
    // reads exactly "?", which also shows that the Space was not typed into it.
    a.handle_key(d, ch(' '));
    a.handle_key(d, ch('?'));
    EXPECT_EQ(a.overlay().kind, Kind::ClaudeModelFields);
    EXPECT_EQ(form_of(a).text(provider_form::kClaudeModel), "?");
}

// The lambdas set a form's focus by writing its members, with no keys sent, and each case then
// presses `?` with no overlay open. The page must follow from the pane, the selected field or the
// sub-page's cursor.
TEST_F(HelpPages, TheFormsFocusedItemChoosesThePage) {
    using namespace provider_form;
    // The cursor's meaning depends on the template kind: the Base URL row is cursor 3 for the
    // general template (kind 1) but 2 for NewAPI (kind 2), and cursor 2 of the coding plan (kind
    // 4) has no page.
    auto usage = [](int kind, bool enabled, std::size_t cursor, int pane) {
        auto f = new_form(core::AppType::Claude, std::nullopt, {});
        f.pane = 1;
        f.usage.open = true;
        f.usage.enabled = enabled;
        f.usage.kind = kind;
        f.usage.cursor = cursor;
        f.usage.pane = pane;
        return f;
    };
    // Focuses a field by id, not by row number, so a reordered form does not break the cases. The
    // edit mark is set before visible_fields() is read, so the index belongs to the form as
    // returned.
    auto field = [](core::AppType app, int id, bool edit = false) {
        auto f = new_form(app, std::nullopt, {});
        if (edit) f.edited_id = "p1";
        f.pane = 1;
        const auto fields = f.visible_fields();
        f.selected = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), id) - fields.begin());
        // An id that is not visible makes find return the end, so `selected` equals the size and
        // this fails with the id. It is EXPECT_ because ASSERT_ cannot be used in a lambda that
        // returns a value.
        EXPECT_LT(f.selected, fields.size()) << id;
        return f;
    };
    // Section 1 is chosen by the routing cursor (row 0 enables routing, row 3 is the mapping),
    // section 2 by the column, so a case passes 0 for the one that does not matter to it.
    auto codex_routing = [](int section, std::size_t cursor, int column) {
        auto f = new_form(core::AppType::Codex, std::nullopt, {});
        f.api_format = 1;
        f.section = section;
        f.routing_cursor = cursor;
        f.catalog_column = column;
        return f;
    };
    // Pane 0 is the template row and pane 2 the preview. A filled `edited_id` makes the form one
    // of an existing provider, for which the template row has no page.
    auto pane = [](core::AppType app, int p, bool edit) {
        auto f = new_form(app, std::nullopt, {});
        if (edit) f.edited_id = "p1";
        f.pane = p;
        return f;
    };
    // The fallback line for a focus without a page; under a form it comes with the title "Help".
    const std::string none = "No help here";
    // The forms are built while the array is initialised, so a field id that is not visible is
    // reported before the first case runs.
    struct Case {
        const char* name;
        core::AppType app;
        ProviderForm form;
        std::string title;
        std::string first_line;
    } cases[] = {
        {"name field", core::AppType::Claude, field(core::AppType::Claude, kName), "Name",
         "Display name shown in the provider list."},
        {"Claude base URL", core::AppType::Claude, field(core::AppType::Claude, kClaudeBaseUrl), "Base URL",
         "Base URL for the provider API."},
        {"Codex base URL", core::AppType::Codex, field(core::AppType::Codex, kCodexBaseUrl), "Base URL",
         "Codex natively supports OpenAI Responses API and GPT-series models."},
        {"Codex model", core::AppType::Codex, field(core::AppType::Codex, kCodexModel), "Model",
         "Default Codex model."},
        {"Gemini key", core::AppType::Gemini, field(core::AppType::Gemini, kGeminiApiKey), "API Key",
         "Provider API key."},
        {"usage query entry", core::AppType::Claude, field(core::AppType::Claude, kUsageQuery), "Usage Query",
         "Opens the Usage Query secondary page."},
        {"template row, new", core::AppType::Claude, pane(core::AppType::Claude, 0, false), "Provider templates",
         "Choose a preset and press Enter to apply it."},
        {"template row, edited", core::AppType::Claude, pane(core::AppType::Claude, 0, true), "Help", none},
        {"preview", core::AppType::Claude, pane(core::AppType::Claude, 2, true), "JSON",
         "The right preview shows the saved config shape."},
        {"routing row 0", core::AppType::Codex, codex_routing(1, 0, 0), "Enable Local Routing",
         "Toggles local routing."},
        {"routing row 3", core::AppType::Codex, codex_routing(1, 3, 0), "Model Mapping",
         "Opens the model mapping list."},
        {"mapping column 2", core::AppType::Codex, codex_routing(2, 0, 2), "Context Window",
         "Tells Codex this model's context window."},
        {"usage enable row", core::AppType::Claude, usage(1, false, 0, kUsagePaneFields), "Enable usage query",
         "When enabled, brindle queries provider balance or quota"},
        {"general base URL row", core::AppType::Claude, usage(1, true, 3, kUsagePaneFields), "Credentials",
         "For the general template, Base URL can be left empty."},
        {"NewAPI base URL row", core::AppType::Claude, usage(2, true, 2, kUsagePaneFields), "Base URL",
         "NewAPI service URL."},
        {"general extractor row", core::AppType::Claude, usage(1, true, 6, kUsagePaneFields),
         "Extractor code | Return object should include remaining quota fields",
         "The general template queries `{{baseUrl}}/user/balance`"},
        {"coding plan row", core::AppType::Claude, usage(4, true, 2, kUsagePaneFields), "Help", none},
        {"script pane", core::AppType::Claude, usage(2, true, 0, kUsagePaneScript),
         "Extractor code | Return object should include remaining quota fields", "The NewAPI template queries"},
        {"help pane", core::AppType::Claude, usage(0, true, 0, kUsagePaneHelp),
         "Script writing instructions:", "Configuration format:"},
        {"help pane of a query that is off", core::AppType::Claude, usage(0, false, 0, kUsagePaneHelp), "Help", none},
    };
    for (auto& c : cases) {
        auto a = with_form(c.app, c.form);
        data::UiData d;
        a.handle_key(d, ch('?'));
        ASSERT_EQ(a.overlay().kind, Kind::Help) << c.name;
        EXPECT_EQ(a.overlay().title, c.title) << c.name;
        ASSERT_FALSE(a.overlay().lines.empty()) << c.name;
        EXPECT_EQ(a.overlay().lines[0].rfind(c.first_line, 0), 0u) << c.name << ": " << a.overlay().lines[0];
        // Closes with Esc where the overlay test used `?`. The key must end at the help page:
        // nothing was open beneath it, so the overlay becomes None, and the form stays.
        a.handle_key(d, {KeyCode::Esc});
        EXPECT_EQ(a.overlay().kind, Kind::None) << c.name;
        EXPECT_TRUE(a.form) << c.name << ": closing help leaves the form alone";
    }
    // Switches and separators have no page: the fallback is shown for them.
    for (int id : {14, 15, 16, 36, 38, 41}) EXPECT_FALSE(help::provider_field_help(core::AppType::Codex, id)) << id;
    // A template without a page of its own has the template title and the fallback line.
    const auto copilot = help::usage_template_help(3);
    // Asking for a template's page directly keeps the title the general and NewAPI templates have;
    // only the text falls back, unlike a focused row without a page, whose title is "Help".
    EXPECT_EQ(copilot.title, "Extractor code | Return object should include remaining quota fields");
    EXPECT_EQ(copilot.lines, std::vector<std::string>{none});
}

} // namespace
