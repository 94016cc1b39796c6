// What the terminal UI's actions and lists decide on their own: the session
// message search, the terminal a session resumes in, which usage ranges count
// as loading, the editor's layout of clusters, the prompt saves of the editor
// and the row they select, the provider form with the common snippet, and the
// provider views a deletion or a queue move leaves.
#include <gtest/gtest.h>

#include "cli/base/i18n.h"
#include "cli/tui/frame/editor.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/terminal/text_edit.h"
#include "cli/tui/provider_form/internal.h"
#include "console/tests/tui/provider_json.h"
#include "console/tests/tui/screen_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/prompt/prompt_service.h"
#include "services/provider/edit.h"
#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "testing/temp_env.h"
#include "cli/startup/startup_services.h"
#include "device_settings/settings.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::grapheme_clusters, brindle::cli::tui::terminal::text_width;
using brindle::cli::tui::testing::shows;
using services::session_manager::SessionMessage;

TEST(SessionMessageSearch, RoleNamesListTheirRoleOtherTextIsSearched) {
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    // 2025-01-02 12:00 UTC: the same local day wherever the test runs but the date line.
    const SessionMessage user{"user", "Explain the ai module", 1735819200000};
    const SessionMessage assistant{"Assistant", "Sure.", std::nullopt};
    const SessionMessage tool{"tool", "exit 0", std::nullopt};
    const SessionMessage developer{"developer", "rules", std::nullopt};
    struct Case {
        std::string needle;
        bool user, assistant, tool, developer;
    } cases[] = {
        {"", true, true, true, true},
        {"ai", false, true, false, false}, // a role word, though the user's text holds it
        {"assistant", false, true, false, false},
        {"助手", false, true, false, false},
        {"user", true, false, false, false},
        {"用户", true, false, false, false},
        {"工具", false, false, true, false},
        {"开发者", false, false, false, true},
        {"  tool  ", false, false, true, false},
        {"assist", false, true, false, false}, // no role word: the role's text holds it
        {"module", true, false, false, false}, // the content
        {"exit", false, false, true, false},
        {"2025", true, false, false, false}, // the local date; messages without a time never match by date
        {"zzz", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pages::sessions::message_matches(c.needle, user), c.user) << c.needle;
        EXPECT_EQ(pages::sessions::message_matches(c.needle, assistant), c.assistant) << c.needle;
        EXPECT_EQ(pages::sessions::message_matches(c.needle, tool), c.tool) << c.needle;
        EXPECT_EQ(pages::sessions::message_matches(c.needle, developer), c.developer) << c.needle;
    }
}

TEST(SessionResume, TerminalNameFromTheSetting) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "terminal"}, {"   ", "terminal"},  {"iterm2", "iterm"},
        {"iTerm2", "iTerm2"},       {" kitty ", "kitty"}, {"Alacritty", "Alacritty"},
    };
    for (const auto& [setting, name] : cases)
        EXPECT_EQ(pages::sessions::resume_terminal_name(setting), name) << setting.value_or("<none>");
}

TEST(UsageRanges, FixedRangesLoadTogetherCustomOnesByTheirDates) {
    using data::UsageRangeKind;
    data::UsagePageState s;
    const int claude = 0, codex = 1;
    EXPECT_FALSE(s.is_range_loading(claude, UsageRangeKind::Last7Days, 0, 0));
    s.in_flight.insert({claude, UsageRangeKind::Last7Days, 0, 0});
    EXPECT_TRUE(s.is_range_loading(claude, UsageRangeKind::Last30Days, 0, 0));
    EXPECT_TRUE(s.is_range_loading(claude, UsageRangeKind::Today, 0, 0));
    EXPECT_FALSE(s.is_range_loading(codex, UsageRangeKind::Last7Days, 0, 0));
    EXPECT_FALSE(s.is_range_loading(claude, UsageRangeKind::Custom, 10, 20));
    s.in_flight.insert({claude, UsageRangeKind::Custom, 10, 20});
    EXPECT_TRUE(s.is_range_loading(claude, UsageRangeKind::Custom, 10, 20));
    EXPECT_FALSE(s.is_range_loading(claude, UsageRangeKind::Custom, 10, 21));
    s.in_flight.clear(); // answered
    EXPECT_FALSE(s.is_range_loading(claude, UsageRangeKind::Last30Days, 0, 0));
}

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

// Rows break by the columns the cells draw: a letter with its mark is one
// column, a dropped control character none, and a joined emoji is never split.
TEST(EditorLayout, RowsFollowTheCellsClusters) {
    const std::string marked = "a\xCC\x81";                 // a + combining acute
    const std::string family = "👩‍👩‍👧‍👦"; // one cluster
    const std::string wide = "界";
    struct Case {
        std::string line;
        int width;
        std::size_t rows;
    } cases[] = {
        {repeat(marked, 40), 40, 1},  {repeat(marked, 41), 40, 2},
        {repeat("a\x01", 40), 40, 1}, // the control characters take no column
        {repeat(wide, 5), 9, 2},      {repeat(family, 14), 20, 2},
    };
    for (const auto& c : cases) {
        const auto rows = frame::editor::line_rows(c.line, c.width, frame::editor::EditorKind::Text);
        EXPECT_EQ(rows.size(), c.rows) << c.line;
        std::size_t cps = 0;
        std::vector<std::string> clusters;
        for (const auto& r : rows) {
            EXPECT_EQ(r.first, cps) << c.line;
            cps += r.count;
            const std::string text = c.line.substr(r.byte, r.bytes);
            EXPECT_LE(text_width(text), c.width) << c.line;
            for (auto& k : grapheme_clusters(text)) clusters.push_back(std::move(k));
        }
        // Rows hold whole clusters: none starts in one row and ends in the next.
        EXPECT_EQ(clusters, grapheme_clusters(c.line)) << c.line;
        EXPECT_EQ(cps, brindle::cli::tui::terminal::text_edit::utf8_length(c.line)) << c.line;
    }
    // The families split into rows of whole families.
    const auto rows = frame::editor::line_rows(repeat(family, 14), 20, frame::editor::EditorKind::Text);
    for (const auto& r : rows) EXPECT_EQ(r.bytes % family.size(), 0u);

    // The cursor after 40 marked letters stands in column 40, not 80.
    frame::editor::EditorState ed("t", frame::editor::EditorKind::Text, {}, repeat(marked, 40));
    ed.cursor_col = 80; // code points
    EXPECT_EQ(ed.cursor_screen_position(60), (frame::editor::Position{0, 40}));
    ed.cursor_col = 1; // inside the first cluster: shown after it
    EXPECT_EQ(ed.cursor_screen_position(60), (frame::editor::Position{0, 1}));
}

namespace {

class PromptSaves : public ::testing::Test {
protected:
    void SetUp() override { (void)cli::base::i18n::set_language(cli::base::i18n::Language::English); }
    testing_support::TempHome home_;
};

const core::Prompt* stored(navigation::App& a, const std::string& id) {
    for (const auto& p : work::entities::of(a).prompts)
        if (p.id == id) return &p;
    return nullptr;
}

} // namespace

TEST_F(PromptSaves, EditorSavesCreateAndEditAndSelectThePrompt) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    ActionContext ctx{a, d};
    frame::editor::EditorSubmit create{frame::editor::SubmitKind::PromptCreate, "", "House Rules", ""};
    frame::editor::open_editor(a, "New", frame::editor::EditorKind::Text, "", create);
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(create, "be brief")));
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "Prompt created.");
    EXPECT_FALSE(a.editor);
    ASSERT_EQ(work::entities::of(a).prompts.size(), 1u);
    const std::string id = work::entities::of(a).prompts[0].id;
    EXPECT_EQ(stored(a, id)->content, "be brief");

    frame::editor::EditorSubmit edit{frame::editor::SubmitKind::PromptEdit, id};
    frame::editor::open_editor(a, "Edit", frame::editor::EditorKind::Text, "be brief", edit);
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(edit, "be briefer")));
    EXPECT_EQ(a.toast->message, "Prompt edit finished");
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Success);
    EXPECT_FALSE(a.editor);
    EXPECT_EQ(stored(a, id)->content, "be briefer");

    // A prompt gone meanwhile is not brought back; the editor keeps the text.
    frame::editor::EditorSubmit gone{frame::editor::SubmitKind::PromptEdit, "no-such-prompt"};
    frame::editor::open_editor(a, "Edit", frame::editor::EditorKind::Text, "x", gone);
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, frame::editor::save_action(gone, "y")));
    EXPECT_EQ(a.toast->message, "Prompt not found: no-such-prompt");
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Error);
    EXPECT_TRUE(a.editor);
    EXPECT_EQ(stored(a, "no-such-prompt"), nullptr);
}

TEST_F(PromptSaves, SelectingAPromptClearsAFilterThatHidesIt) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    {
        auto state = cli::startup::open_state();
        ASSERT_TRUE(state);
        for (const char* id : {"alpha", "beta", "gamma"})
            ASSERT_TRUE(services::prompt::add_prompt(**state, core::AppType::Claude, std::string(id), id, std::nullopt,
                                                     "text"));
    }
    work::entities::reload(a);
    struct Case {
        std::string filter;
        bool editing;
        std::string id;
        std::size_t row;
        std::string filter_after;
    } cases[] = {
        {"", false, "gamma", 2, ""},   {"a", false, "gamma", 2, "a"}, // shown: the filter stays
        {"alp", true, "beta", 1, ""},                                 // hidden: the filter goes, editing ends
        {"alp", false, "nope", 0, ""}, // unknown: the first row, with the filter gone as for a hidden one
        {"", false, "nope", 0, ""},
    };
    for (const auto& c : cases) {
        a.filter = c.filter;
        a.filter_editing = c.editing;
        work::entities::select_prompt_by_id(a, test_part<data::PromptsPageState>(a).index, c.id);
        EXPECT_EQ(test_part<data::PromptsPageState>(a).index, c.row) << c.filter << " " << c.id;
        EXPECT_EQ(a.filter.text, c.filter_after) << c.filter << " " << c.id;
        EXPECT_FALSE(a.filter_editing);
    }
}

// The snippet as the live files get it: in the form's preview record, and
// taken out of the form's settings when Attach Common Config goes off.
TEST(ProviderFormSnippet, AppliedForClaudeCodexAndGeminiTakenOutWhenDetached) {
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    using provider_form::ProviderForm;
    const core::Provider codex = brindle::cli::tui::testing::provider_from(
        R"({"id":"relay","name":"Relay","settingsConfig":{"auth":{"OPENAI_API_KEY":"sk-x"},
            "config":"model_provider = \"relay\"\nmodel = \"gpt-5\"\n\n[model_providers.relay]\nbase_url = \"https://r.example/v1\"\n"},
            "meta":{"commonConfigEnabled":true}})");
    const std::optional<std::string> toml = "disable_response_storage = true\n";
    ProviderForm f = provider_form::form_from_provider(core::AppType::Codex, codex, toml);
    auto merged = provider_form::to_provider_json_with_common_config(f, toml);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_NE(json::to_string(*merged).find("disable_response_storage"), std::string::npos) << json::to_string(*merged);
    EXPECT_EQ(json::to_string(f.to_provider_json()).find("disable_response_storage"), std::string::npos);

    const core::Provider claude = brindle::cli::tui::testing::provider_from(
        R"({"id":"c","name":"C","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://c.example","SHARED":"1"}},
            "meta":{"commonConfigEnabled":true}})");
    const std::optional<std::string> snippet = R"({"env":{"SHARED":"1"}})";
    ProviderForm c = provider_form::form_from_provider(core::AppType::Claude, claude, snippet);
    ASSERT_TRUE(c.attach_common);
    EXPECT_EQ(provider_form::detach_common_config(c, snippet), std::nullopt);
    EXPECT_FALSE(c.attach_common);
    const std::string after = json::to_string(c.to_provider_json());
    EXPECT_EQ(after.find("SHARED"), std::string::npos) << after;
    EXPECT_TRUE(shows(after, {"https://c.example", "\"commonConfigEnabled\":false"}));

    // A snippet that does not read keeps the switch on.
    ProviderForm bad = provider_form::form_from_provider(core::AppType::Claude, claude, snippet);
    EXPECT_NE(provider_form::detach_common_config(bad, std::optional<std::string>("{not json")), std::nullopt);
    EXPECT_TRUE(bad.attach_common);
}

// The settings' local proxy switch runs on the proxy worker behind its
// loading box and ends by naming the local proxy, not the app's route.
TEST(LocalProxySwitch, EndsSayingTheLocalProxyIsOff) {
    testing_support::TempHome home;
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    work::Jobs jobs;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    data::UiData d;
    ActionContext ctx{a, d};
    navigation::Action off{navigation::ActionKind::SetLocalProxy};
    off.flag = false;
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, off));
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::Loading);
    EXPECT_EQ(a.overlay().title, "Stopping proxy");
    jobs.wait();
    jobs.drain(a);
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "Local proxy disabled.");
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Success);
}

// The Jianguoyun quick setup's preset is stored by the WebDAV worker, behind
// the loading box: a store that fails is told as the quick setup's failure
// (nothing was saved, no connection was tried).
TEST(WebDavRequests, JianguoyunPresetIsStoredByTheWorker) {
    testing_support::TempHome home;
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    // A folder where the settings file goes: nothing can be stored.
    std::filesystem::remove(device_settings::settings_path());
    std::filesystem::create_directories(device_settings::settings_path());
    work::Jobs jobs;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    data::UiData d;
    ActionContext ctx{a, d};
    navigation::Action quick_setup{navigation::ActionKind::JianguoyunQuickSetup};
    quick_setup.args = {"me@example.com", "app-password"};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, quick_setup));
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::Loading);
    EXPECT_EQ(a.overlay().title, "Jianguoyun Quick Setup");
    jobs.wait();
    jobs.drain(a);
    EXPECT_EQ(a.overlay().kind, navigation::Overlay::Kind::None);
    ASSERT_TRUE(a.toast);
    EXPECT_TRUE(a.toast->message.starts_with("Jianguoyun Quick Setup failed: ")) << a.toast->message;
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Error);
}

// The WebDAV settings editor: an emptied text clears the settings, a text
// that is no settings object is refused as JSON and stores nothing.
TEST(WebDavSettingsEditor, EmptyTextClearsBadJsonIsRefused) {
    testing_support::TempHome home;
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    ASSERT_TRUE(device_settings::set_webdav_sync_settings(device_settings::webdav_preset_settings("me", "pw")));
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    ActionContext ctx{a, d};
    const frame::editor::EditorSubmit submit{frame::editor::SubmitKind::WebDavSettings};
    for (const char* bad : {"{\"enabled\": ", "[1]"}) {
        frame::editor::open_editor(a, "WebDAV", frame::editor::EditorKind::Json, bad, submit);
        auto st =
            brindle::cli::tui::navigation::runtime_actions::run_action(ctx, frame::editor::save_action(submit, bad));
        ASSERT_FALSE(st) << bad;
        EXPECT_TRUE(cli::base::i18n::error_for_ui(st.error()).starts_with("Invalid JSON: "))
            << cli::base::i18n::error_for_ui(st.error());
        EXPECT_TRUE(a.editor);
        EXPECT_TRUE(device_settings::get_webdav_sync_settings());
    }
    ASSERT_TRUE(
        brindle::cli::tui::navigation::runtime_actions::run_action(ctx, frame::editor::save_action(submit, "  \n")));
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "WebDAV sync settings cleared.");
    EXPECT_FALSE(a.editor);
    EXPECT_FALSE(device_settings::get_webdav_sync_settings());
}

// Three Claude providers, a (the current one), b and c, all in the failover
// queue in that order.
class ProviderViews : public ::testing::Test {
protected:
    void SetUp() override {
        (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
        auto state = cli::startup::open_state();
        ASSERT_TRUE(state) << error::error_text(state.error());
        for (const char* id : {"a", "b", "c"}) {
            core::Provider p;
            p.id = id;
            p.name = std::string("Provider ") + id;
            p.settings_config = *json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://relay.example"}})");
            auto added = services::provider::add_provider(**state, core::AppType::Claude, std::move(p),
                                                          services::provider::LiveConflictPolicy::use_incoming());
            ASSERT_TRUE(added) << error::error_text(added.error());
            ASSERT_TRUE(database::dao::failover::add_to_failover_queue(*(*state)->db, "claude", id));
        }
    }
    std::vector<std::string> queue_ids(navigation::App& a) {
        std::vector<std::string> out;
        for (const core::Provider* p : work::entities::of(a).providers_in_queue_order())
            if (p->in_failover_queue) out.push_back(p->id);
        return out;
    }
    testing_support::TempHome home_;
};

// Deleting the provider whose detail page is open goes back a page: the
// page would otherwise go on showing a provider that is gone.
TEST_F(ProviderViews, DeletingTheProviderShownOnItsDetailPageGoesBack) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    ActionContext ctx{a, d};
    a.navigate({navigation::RouteKind::Providers});
    a.navigate({navigation::RouteKind::ProviderDetail, "c"});
    navigation::Action del;
    del.kind = navigation::ActionKind::DeleteProvider;
    del.args = {"c"};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, del));
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "Provider deleted.");
    EXPECT_EQ(a.route.kind, navigation::RouteKind::Providers);
}

// A move in the failover queue keeps the queue's mark on the provider moved,
// not on the place it left (which now holds its neighbour).
TEST_F(ProviderViews, AMoveInTheFailoverQueueKeepsTheMarkOnTheMovedProvider) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    ActionContext ctx{a, d};
    ASSERT_EQ(queue_ids(a), (std::vector<std::string>{"a", "b", "c"}));
    test_overlay(a).kind = navigation::Overlay::Kind::FailoverQueue;
    test_overlay(a).selected = 1;
    navigation::Action up;
    up.kind = navigation::ActionKind::MoveInFailoverQueue;
    up.args = {"b"};
    up.flag = false;
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, up));
    ASSERT_EQ(queue_ids(a), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(a.overlay().selected, std::optional<std::size_t>(0));
}

// A new provider given an id already in use: the form lets the save refuse
// it, which names the id, writes nothing over the stored provider, and
// leaves the form open with what was typed.
TEST(ProviderFormSave, AnIdInUseIsRefusedByTheSaveAndTheStoredProviderStays) {
    testing_support::TempHome home;
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    {
        auto state = cli::startup::open_state();
        ASSERT_TRUE(state) << error::error_text(state.error());
        core::Provider p;
        p.id = "relay";
        p.name = "First";
        p.settings_config = *json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://first.example"}})");
        ASSERT_TRUE(services::provider::add_provider(**state, core::AppType::Claude, std::move(p),
                                                     services::provider::LiveConflictPolicy::keep_local()));
    }
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    ActionContext ctx{a, d};
    provider_form::ProviderForm f = provider_form::new_form(core::AppType::Claude, std::nullopt, {"relay"});
    f.input(provider_form::kId).set_text("relay");
    f.input(provider_form::kName).set_text("Second");
    EXPECT_EQ(provider_form::check(f), std::nullopt);
    frame::editor::EditorSubmit submit{frame::editor::SubmitKind::ProviderAdd};
    a.form = std::make_shared<provider_form::ProviderForm>(f);
    auto st = brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(submit, json::to_pretty_string(f.to_provider_json())));
    ASSERT_FALSE(st);
    // The save's own error, in the form every error of a save is shown.
    EXPECT_EQ(cli::base::i18n::error_for_ui(st.error()), "Provider ID already exists: relay");
    EXPECT_TRUE(a.form) << "the form stays open";
    auto state = cli::startup::open_state();
    ASSERT_TRUE(state);
    auto stored = database::dao::providers::get_provider_by_id(*(*state)->db, "relay", "claude");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->name, "First");
}
