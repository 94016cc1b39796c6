// The real brindle in tmux, at 120×36 and 80×24: the add/edit forms' rows and
// panes, the pickers and pages they open, and the list and page layouts whose
// columns must stay readable on a narrow pane. What is checked is the pane.
#include <algorithm>

#include "console/tests/tui/pages_session.h"

using namespace pages_tmux;

namespace {

// The pane's rows from the one holding `from` on, as far as the one holding `to`.
std::vector<std::string> rows_between(const std::string& screen, const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& row : screen_rows(screen)) {
        if (has(row, from)) in = true;
        if (in) out.push_back(row);
        if (in && has(row, to)) break;
    }
    return out;
}

// The index of the first row holding `text`, or -1.
int row_index(const std::string& screen, const std::string& text) {
    const auto rows = screen_rows(screen);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (has(rows[i], text)) return static_cast<int>(i);
    return -1;
}

// Every row above the footer ends on a border: nothing pushed it out.
void expect_frame_whole(const std::string& screen, int h) {
    const auto rows = screen_rows(screen);
    ASSERT_EQ(static_cast<int>(rows.size()), h) << screen;
    for (int y = 0; y + 1 < h; ++y) {
        const std::string& r = rows[static_cast<std::size_t>(y)];
        EXPECT_TRUE(r.ends_with("│") || r.ends_with("┐") || r.ends_with("┘") || r.ends_with("┤"))
            << "row " << y << ":\n"
            << screen;
    }
}

// Opens the add form of the app shown, from the Providers page; the first
// form of a fresh home (`first`) comes with the Common Config notice over it.
std::string open_add_form(PagesSession& s, bool first = false) {
    s.open_page(1, "🔑 Providers");
    // The list, not the menu, takes the key.
    s.keys("Right");
    s.keys("a");
    s.wait_for("┌Add Provider");
    if (first) {
        // The driver acknowledges the notice; the form is what stays.
        s.wait_for("About Common Config");
        s.answer_question_shown();
        s.wait_gone("About Common Config");
    }
    return s.settled();
}

} // namespace

using ProviderFormRows = PaneSizes;

// A Claude form: no ID row (its id is made from the name), the dotted rows
// before the common-config and usage groups, labels whole at both sizes; q
// leaves an unchanged form. Hermes and OpenClaw forms start with their key;
// OpenClaw lists its five own rows.
TEST_P(ProviderFormRows, RowsLabelsAndClosingByApp) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    const std::string claude = open_add_form(s, true);
    const auto rows = rows_between(claude, "Value", "Hide AI Attribution");
    ASSERT_FALSE(rows.empty()) << claude;
    EXPECT_FALSE(std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return has(r, "  ID  "); }))
        << claude;
    if (w >= 120) {
        // Every row in view: labels whole, the dotted rows before the groups.
        const auto all = rows_between(claude, "Value", "Usage Query");
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& r) { return has(r, "┄┄┄┄"); }), 2)
            << claude;
        EXPECT_TRUE(has(row_holding(claude, "Claude Model Config"), "Configured 0/5")) << claude;
    } else {
        // A 25-cell pane: the value column keeps its 10 cells, the label gives way.
        EXPECT_TRUE(has(row_holding(claude, "Claude Mod"), "Configure")) << claude;
    }
    expect_frame_whole(claude, h);
    expect_golden("form_rows_claude_" + size(), claude);
    // Down from Notes on, the dotted row is stepped over.
    s.keys("Tab");
    s.press("Down", 12);
    const std::string last = s.settled();
    EXPECT_NE(row_holding(last, "Usage Query").find("open"), std::string::npos) << last;
    s.keys("q");
    s.wait_gone("┌Add Provider");
    EXPECT_FALSE(has(s.settled(), "Unsaved Changes"));

    s.keys("]");
    s.wait_for("Provider: None");
    const std::string codex = open_add_form(s);
    EXPECT_FALSE(has(codex, "  ID  ")) << codex;
    s.keys("Escape");
    s.wait_gone("┌Add Provider");

    s.keys("]");
    // The tab bar always names Hermes: its menu's Memory entry says it is shown.
    s.wait_for("Memory");
    const std::string hermes = open_add_form(s);
    const auto hermes_rows = rows_between(hermes, "Value", "Notes");
    ASSERT_GE(hermes_rows.size(), 3u) << hermes;
    EXPECT_TRUE(has(hermes_rows[1], "Provider K")) << hermes;
    if (w >= 120) {
        const auto all = rows_between(hermes, "Value", "Usage Query");
        EXPECT_TRUE(has(hermes, "Rate limit delay (seconds)")) << hermes;
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& r) { return has(r, "┄┄┄┄"); }), 2)
            << hermes;
    }
    s.keys("Escape");
    s.wait_gone("┌Add Provider");

    s.keys("]");
    s.wait_for("Default Model");
    const std::string openclaw = open_add_form(s);
    if (w >= 120) {
        const auto oc = rows_between(openclaw, "Value", "Usage Query");
        const std::vector<std::string> want{"ID",      "Name",     "Website URL (opt.)", "Notes", "API Mode",
                                            "API Key", "Base URL", "Send User-Agent",    "Models"};
        ASSERT_GE(oc.size(), want.size() + 1) << openclaw;
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(has(oc[i + 1], "  " + want[i] + "  ")) << want[i] << "\n" << openclaw;
    }
    EXPECT_FALSE(has(openclaw, "Main Model")) << openclaw;
    expect_golden("form_rows_openclaw_" + size(), openclaw);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProviderFormRows, ::testing::ValuesIn(kSizes), pane_size_name);

using McpAndPromptForms = PaneSizes;

// The MCP form: app rows named as the apps are, the Field/Value table over
// its input box, fields beside the JSON at 55 %; its Env list shows all five
// keys where they fit. The prompt form: fields beside the text. q leaves an
// unchanged form.
TEST_P(McpAndPromptForms, TablesInputBoxesAndPanes) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(2, "MCP Servers");
    s.settled();
    s.keys("a");
    s.wait_for("Add MCP Server");
    s.keys("Tab");
    s.keys("Down Down");
    const std::string form = s.settled();
    for (const char* label : {"App: Claude", "App: Codex", "Press Enter to choose"})
        EXPECT_TRUE(has(form, label)) << label << "\n" << form;
    if (w >= 120) {
        EXPECT_TRUE(has(form, "Press Enter to choose transport")) << form;
    }
    EXPECT_FALSE(has(form, "App: claude")) << form;
    const int fields_row = row_index(form, "┌Fields");
    ASSERT_GE(fields_row, 0) << form;
    const std::string panes = screen_rows(form)[static_cast<std::size_t>(fields_row)];
    EXPECT_TRUE(has(panes, "┌JSON")) << form;
    EXPECT_TRUE(has(form, "┌Input")) << form;
    expect_frame_whole(form, h);
    expect_golden("mcp_form_" + size(), form);

    s.keys("Down Down Down Enter");
    s.wait_for("MCP Env");
    const std::string env = s.settled();
    if (w >= 120) {
        EXPECT_TRUE(has(env, "↑↓=select  a=add  Enter=edit  Del/Backspace=delete  Esc=close")) << env;
        EXPECT_FALSE(has(env, "?=more")) << env;
    }
    EXPECT_TRUE(has(env, "No env entries yet. Press a to add one.")) << env;
    s.keys("Escape");
    s.wait_gone("MCP Env");
    s.keys("q");
    s.wait_gone("Add MCP Server");
    EXPECT_FALSE(has(s.settled(), "Unsaved Changes"));

    s.open_page(5, "Prompts");
    s.settled();
    s.keys("a");
    s.wait_for("Create Prompt");
    const std::string prompt = s.settled();
    const int row = row_index(prompt, "┌Fields");
    ASSERT_GE(row, 0) << prompt;
    EXPECT_TRUE(has(screen_rows(prompt)[static_cast<std::size_t>(row)], "┌Text")) << prompt;
    if (w >= 120) {
        EXPECT_TRUE(has(prompt, "Description")) << prompt;
    }
    expect_frame_whole(prompt, h);
    expect_golden("prompt_form_" + size(), prompt);
}

INSTANTIATE_TEST_SUITE_P(Sizes, McpAndPromptForms, ::testing::ValuesIn(kSizes), pane_size_name);

using NarrowColumns = PaneSizes;

// A message row keeps its text readable at 80 columns; the Configuration page
// lists the Local Proxy entry, and with OpenClaw its four own pages, which
// Enter opens.
TEST_P(NarrowColumns, SessionMessagesAndConfigEntries) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.open_page(kSessions, "1 hr ago");
    s.keys("Enter");
    s.wait_for("Sure, here");
    const std::string sessions = s.settled();
    EXPECT_TRUE(has(row_holding(sessions, "User "), "Explain the")) << sessions;
    EXPECT_TRUE(has(row_holding(sessions, " AI "), "Sure, here")) << sessions;
    expect_frame_whole(sessions, h);
    expect_golden("sessions_messages_" + size(), sessions);

    s.open_page(kConfig, "Show Config Path");
    const std::string config = s.settled();
    EXPECT_TRUE(has(config, "Local Proxy")) << config;
    EXPECT_FALSE(has(config, "Workspace Files")) << config;
    EXPECT_LT(row_index(config, "Common Config Snippet"), row_index(config, "Local Proxy")) << config;
    EXPECT_LT(row_index(config, "Local Proxy"), row_index(config, "WebDAV Sync")) << config;

    s.keys("[");
    s.wait_for("Default Model");
    // OpenClaw's menu: Configuration is the ninth entry.
    s.open_page(8, "Show Config Path");
    const std::string oc = s.settled();
    // The page's rows, not the menu's (whose entries carry an icon).
    int last = row_index(oc, "   Local Proxy");
    for (const char* entry : {"Workspace Files", "Env Variables", "Tool Permissions", "Agents Config", "WebDAV Sync"}) {
        const int at = row_index(oc, std::string("   ") + entry);
        EXPECT_GT(at, last) << entry << "\n" << oc;
        last = at;
    }
    expect_golden("config_openclaw_" + size(), oc);
    s.open_row(9);
    s.wait_for("AGENTS.md");
}

INSTANTIATE_TEST_SUITE_P(Sizes, NarrowColumns, ::testing::ValuesIn(kSizes), pane_size_name);

// The wide pricing table keeps its last column at every width where it is
// drawn (Model and Display give up cells first).
TEST(PricingInTmux, WideTableKeepsItsLastColumn) {
    PagesSession s;
    s.start(134, 36);
    s.open_page(kUsage, "Usage Statistics");
    s.keys("P");
    s.wait_for("Model Pricing");
    for (int w : {134, 140, 149, 160}) {
        s.resize(w, 36);
        const std::string screen = s.settled();
        EXPECT_TRUE(has(screen, "Cache C/M")) << w << "\n" << screen;
        EXPECT_TRUE(has(screen, "Cost 30d")) << w << "\n" << screen;
    }
}

using PickersAndLists = PaneSizes;

// M on the Skills page picks the sync method: three rows, the method in use
// marked; a new choice is stored and marked when the picker opens again. The
// Hermes model table: a header, a dotted row between models, "N/A" for an
// empty cell. The provider list: a marker column, the "API URL" header in
// both languages, no e/d for a provider kept in Hermes' own dictionary.
TEST_P(PickersAndLists, SyncMethodModelTableAndProviderList) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_exec(s,
            "INSERT INTO providers (id, app_type, name, settings_config, category, created_at, sort_index, meta, "
            "is_current, in_failover_queue) VALUES ('dict-one', 'hermes', 'Dict One', "
            "'{\"_br_source\":\"providers_dict\",\"base_url\":\"https://dict.example\"}', 'custom', 1, 1, '{}', 0, 0)");
    s.start(w, h);
    s.open_page(3, "Skills");
    s.settled();
    s.keys("M");
    s.wait_for("Select Sync Method");
    const std::string picker = s.settled();
    EXPECT_TRUE(has(picker, "✓  Automatic (prefer links, fall back to copy)")) << picker;
    EXPECT_TRUE(has(picker, "   Links only")) << picker;
    EXPECT_TRUE(has(picker, "   Copy only")) << picker;
    // The hint names the keys that move in it.
    EXPECT_TRUE(has(picker, "↑↓=select  Enter=apply  Esc=cancel")) << picker;
    expect_golden("sync_method_picker_" + size(), picker);
    s.keys("Down Down Enter");
    s.toast("Sync method set to: Copy only"); // its box stands over the page until it goes
    EXPECT_TRUE(s.eventually([&] {
        const auto json = testing_support::read_file(s.config() / "settings.json");
        return json.find("\"skillSyncMethod\": \"copy\"") != std::string::npos ||
               json.find("\"skillSyncMethod\":\"copy\"") != std::string::npos;
    })) << testing_support::read_file(s.config() / "settings.json");
    s.keys("M");
    s.wait_for("Select Sync Method");
    EXPECT_TRUE(has(s.settled(), "✓  Copy only"));
    s.keys("Escape");
    s.wait_gone("Select Sync Method");

    // Claude's list: the marker column before the names.
    s.open_page(1, "PackyCode");
    const std::string list = s.settled();
    const std::string header = row_holding(list, "Name");
    EXPECT_TRUE(has(header, "API URL")) << list;
    EXPECT_TRUE(has(row_holding(list, "https://api"), "   ✓   PackyCode")) << list;

    // Hermes: the dictionary provider offers neither e nor d.
    s.keys("] ]");
    s.wait_for("Memory");
    s.open_page(1, "Dict One");
    s.keys("Right");
    s.wait_for("Enter=details");
    const std::string hermes = s.settled();
    EXPECT_TRUE(has(hermes, "Enter=details")) << hermes;
    EXPECT_FALSE(has(hermes, "e=edit")) << hermes;
    EXPECT_FALSE(has(hermes, "d=delete")) << hermes;

    // The Hermes model table of a new form.
    s.keys("a");
    s.wait_gone("About Common Config");
    s.wait_for("┌Add Provider");
    s.keys("Tab");
    s.press("Down", 7);
    s.wait_for("Enter to edit models");
    s.keys("Enter");
    s.wait_for("Hermes Models");
    s.keys("a");
    s.wait_for("Model 1 ID (Default)");
    s.keys("a");
    s.wait_for("Model 2 ID (Alternate)");
    const std::string table = s.settled();
    EXPECT_TRUE(has(table, "Field")) << table;
    EXPECT_TRUE(has(table, "Model 1 ID (Default)")) << table;
    EXPECT_TRUE(has(table, "Model 2 ID (Alternate)")) << table;
    EXPECT_TRUE(has(row_holding(table, "Model 1 Display Name"), "N/A")) << table;
    const int first_model = row_index(table, "Model 1 Context Length");
    ASSERT_GE(first_model, 0) << table;
    EXPECT_TRUE(has(screen_rows(table)[static_cast<std::size_t>(first_model + 1)], "┄┄┄┄")) << table;
    expect_golden("hermes_models_" + size(), table);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PickersAndLists, ::testing::ValuesIn(kSizes), pane_size_name);

// The provider list's URL header stays "API URL" in Chinese.
TEST(ProviderListInTmux, ChineseHeaderKeepsApiUrl) {
    PagesSession s(true);
    s.start(100, 30);
    s.open_page(1, "PackyCode");
    const std::string list = s.settled();
    EXPECT_TRUE(has(row_holding(list, "名称"), "API URL")) << list;
    EXPECT_FALSE(has(list, "API 地址")) << list;
}
