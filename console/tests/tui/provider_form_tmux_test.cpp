// The real brindle in tmux, at 120×36 and 80×24 with fresh HOMEs: the
// provider form as the user meets it — the Codex rows of the wire API, the
// auth mode and the key's variable, the local-routing notice, the Templates
// pane once a template is applied, Attach Common Config of a stored
// provider, and the OpenClaw key. What is checked is the pane.
#include <algorithm>
#include <map>

#include "console/tests/tui/pages_session.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/writer.h"

using namespace pages_tmux;

namespace {

// Cells a code point takes in the pane (wide East Asian and emoji two).
int cells_of(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                   (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                   (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || c >= 0x20000
               ? 2
               : 1;
}

// Whether `text` stands on the screen as a user reads it: inside one box
// (the runs between vertical borders that start in the same column, row
// after row), however its lines wrap. Runs of white space count as one.
bool shows(const std::string& screen, const std::string& text) {
    auto squeeze = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == ' ' || c == '\n') {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else out += c;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    };
    const std::string want = squeeze(text);
    std::map<int, std::string> by_column;
    for (const auto& row : screen_rows(screen)) {
        int col = 0, start = 0;
        std::string run;
        for (std::size_t i = 0; i < row.size();) {
            const unsigned char b = static_cast<unsigned char>(row[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n && i + k < row.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(row[i + k]) & 0x3F);
            const std::string ch = row.substr(i, n);
            if (ch == "│") {
                by_column[start] += " " + run;
                run.clear();
                start = col + 1;
            } else run += ch;
            col += cells_of(c);
            i += n;
        }
        by_column[start] += " " + run;
    }
    return std::any_of(by_column.begin(), by_column.end(),
                       [&](const auto& entry) { return has(squeeze(entry.second), want); });
}

// The key-hint row of the open form (the row holding "Tab=next pane").
std::string hint_row(const std::string& screen) {
    return row_holding(screen, "Tab=next pane");
}

// The add form of the app shown, from the Providers page.
void open_add_form(PagesSession& s) {
    s.open_page(1, "🔑 Providers");
    s.keys("Right");
    s.keys("a");
    s.wait_for("┌Add Provider");
    s.settled();
}

// Leaves the add form without saving: Esc asks, "n" discards.
void discard_add_form(PagesSession& s) {
    s.keys("Escape");
    s.wait_for("Unsaved Changes");
    s.keys("n");
    s.wait_gone("┌Add Provider");
}

} // namespace

using CodexFormInTmux = PaneSizes;

// A new Codex provider lists Local Routing and then the key: the wire API,
// the auth mode and the key's environment variable are not fields (the
// preview's TOML holds them). Turning local routing on names the route's
// format as the API-format picker does.
TEST_P(CodexFormInTmux, NoWireApiAuthModeOrEnvKeyRowsAndTheRoutingNotice) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.keys("]");
    s.wait_for("Provider: None");
    open_add_form(s);
    s.keys("Tab");
    // Name, Website, Notes, Base URL, Model, Local Routing, API Key.
    s.press("Down", 5);
    s.wait_for("local_routing = false");
    s.keys("Down");
    std::string screen = s.settled();
    EXPECT_TRUE(has(screen, "➤  API Key")) << screen;
    for (const char* unlisted : {"API Format", "Auth Mode", "Environmen"})
        EXPECT_FALSE(has(screen, unlisted)) << unlisted << "\n" << screen;
    // The preview still writes what the stored TOML holds.
    if (w >= 120) {
        EXPECT_TRUE(has(screen, "wire_api")) << screen;
    }

    s.keys("Up");
    s.wait_for("local_routing = false");
    s.keys("Enter");
    s.wait_for("Enable Loc"); // the label is cut on the narrow pane
    s.keys("Enter");
    s.wait_for("Proxy Required");
    screen = s.settled();
    EXPECT_TRUE(shows(screen, "Switched to OpenAI Chat Completions (Local routing).")) << screen;
    s.keys("Enter");
    s.wait_gone("Proxy Required");
    s.keys("Escape");
    s.wait_for("local_routing = true");
    discard_add_form(s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CodexFormInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

using TemplatesPaneInTmux = PaneSizes;

// Before a template is applied the Templates pane offers ←→ and Enter (on
// the narrow pane behind "?=more"); once one is, the keys do nothing there
// and the hint row offers only Tab, Ctrl+S and Esc.
TEST_P(TemplatesPaneInTmux, KeysOfferedOnlyUntilATemplateIsApplied) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    open_add_form(s);
    std::string screen = s.settled();
    if (w >= 120) {
        EXPECT_TRUE(has(hint_row(screen), "←→=select")) << screen;
        EXPECT_TRUE(has(hint_row(screen), "Enter=apply")) << screen;
    } else {
        EXPECT_TRUE(has(hint_row(screen), "?=more")) << screen;
    }
    s.keys("Right Enter");
    // Applied: the fields pane has the focus, its Name row the template's name.
    ASSERT_TRUE(s.eventually([&] { return has(row_holding(s.capture(), "  Name  "), "Claude O"); })) << s.capture();
    // Fields, Preview, then the Templates row again: the one state whose hint
    // row names no Enter key and needs no "?=more".
    s.keys("Tab Tab");
    ASSERT_TRUE(s.eventually([&] {
        const std::string row = hint_row(s.capture());
        return !has(row, "Enter=") && !has(row, "?=more");
    })) << s.capture();
    screen = s.settled();
    const std::string hints = hint_row(screen);
    EXPECT_TRUE(has(hints, "Tab=next pane")) << screen;
    EXPECT_TRUE(has(hints, "Esc=close")) << screen;
    for (const char* gone : {"←→", "Enter=", "↑↓", "?=more"}) EXPECT_FALSE(has(hints, gone)) << gone << "\n" << screen;
    discard_add_form(s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TemplatesPaneInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

using StoredProviderInTmux = PaneSizes;

// A provider stored before the switch existed (no commonConfigEnabled) whose
// settings already hold the app's snippet opens with Attach Common Config
// on; one without the snippet's keys opens with it off.
TEST_P(StoredProviderInTmux, AttachCommonConfigFollowsWhatTheSettingsHold) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_exec(s, "INSERT OR REPLACE INTO settings (key, value) VALUES ('common_config_claude', ?1)",
            std::string(R"({"env":{"SHARED_FLAG":"1"}})"));
    db_exec(s, "UPDATE providers SET settings_config = ?1 WHERE id = 'packy'",
            std::string(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-packy-secret-0123456789",)"
                        R"("ANTHROPIC_BASE_URL":"https://api.packycode.com","SHARED_FLAG":"1"}})"));
    db_exec(s,
            "INSERT INTO providers (id, app_type, name, settings_config, meta, is_current, sort_index) "
            "VALUES ('plain', 'claude', 'Plain', ?1, '{}', 0, 2)",
            std::string(R"({"env":{"ANTHROPIC_BASE_URL":"https://plain.example"}})"));
    s.start(w, h);
    s.open_page(1, "PackyCode");
    s.keys("Right");
    // The strip reads "apply_common_config = …" where it is wide enough;
    // the row's checkbox is read at every size.
    const struct {
        const char* name;
        const char* shown;
        const char* mark;
    } rows[] = {{"PackyCode", "apply_common_config = true", "[✓]"}, {"Plain", "apply_common_config = false", "[ ]"}};
    for (const auto& row : rows) {
        // The list narrowed to the one provider.
        s.keys("/");
        s.wait_for("┌Filter");
        s.keys("C-u");
        s.type(row.name);
        s.keys("Enter");
        s.wait_gone("Claude Official");
        s.settled();
        s.keys("e");
        s.wait_for(std::string("Edit Provider: ") + row.name);
        // Name, Website, Notes, Base URL, API Format, API Key, Claude Model
        // Config, Hide AI Attribution, (dotted row), Common Config Snippet, Attach.
        s.press("Down", 9);
        ASSERT_TRUE(s.eventually([&] { return has(s.capture(), "➤  Attach Com"); })) << s.capture();
        EXPECT_TRUE(has(row_holding(s.settled(), "Attach Com"), row.mark)) << s.capture();
        if (w >= 120) {
            EXPECT_TRUE(has(s.capture(), row.shown)) << s.capture();
            EXPECT_TRUE(has(hint_row(s.capture()), "Enter=edit")) << s.capture();
        }
        s.keys("Escape");
        s.wait_gone("Edit Provider");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredProviderInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

using OpenClawKeyInTmux = PaneSizes;

// The OpenClaw key reads "[redacted]" in the table and the input strip, and
// shows as typed only while it is edited.
TEST_P(OpenClawKeyInTmux, KeyRedactedUntilEdited) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    for (int i = 0; i < 3; ++i) s.keys("]");
    s.wait_for("Default Model");
    open_add_form(s);
    s.keys("Tab");
    // ID, Name, Website, Notes, API Mode, API Key.
    s.open_row(5);
    s.wait_for("Editing");
    s.type("sk-claw-0123456789");
    s.wait_for("sk-claw-0123456789");
    s.keys("Enter");
    s.wait_gone("Editing");
    const std::string screen = s.settled();
    EXPECT_FALSE(has(screen, "sk-claw")) << screen;
    EXPECT_TRUE(has(row_holding(screen, "API Key"), "[redacted]")) << screen;
    // The strip under the table: the row after the Input box's top border.
    const auto rows = screen_rows(screen);
    const auto top = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return has(r, "┌Input"); });
    ASSERT_TRUE(top != rows.end() && top + 1 != rows.end()) << screen;
    EXPECT_TRUE(has(*(top + 1), "[redacted]")) << screen;
    discard_add_form(s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpenClawKeyInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

using TemplateRowInTmux = PaneSizes;

// The template chosen stays in view: on the narrow pane the row gives up
// the first chips ("… ") rather than the chosen one, which the user would
// otherwise apply unseen.
TEST_P(TemplateRowInTmux, ChosenTemplateStaysInView) {
    const auto [w, h] = GetParam();
    PagesSession s;
    s.start(w, h);
    s.keys("]");
    s.wait_for("Provider: None");
    open_add_form(s);
    s.press("Right", 7);
    const std::string screen = s.settled();
    const auto rows = screen_rows(screen);
    const auto top = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return has(r, "┌Templates"); });
    ASSERT_TRUE(top != rows.end() && top + 1 != rows.end()) << screen;
    EXPECT_TRUE(has(*(top + 1), " DeepSeek ")) << screen;
    s.keys("Escape");
    s.wait_gone("┌Add Provider");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TemplateRowInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

namespace {

// A stored provider's settings, as the database holds them now.
brindle::json::Value stored_settings(PagesSession& s, const char* app, const char* id) {
    auto db = brindle::database::Database::init_at(s.config() / "brindle.db");
    if (!db) return {};
    auto all = brindle::database::dao::providers::get_all_providers(**db, app);
    const brindle::core::Provider* p = all ? all->find(id) : nullptr;
    return p ? p->settings_config : brindle::json::Value();
}

} // namespace

using StoredSizeInTmux = PaneSizes;

// A context size stored as text ("128k") stands in the form as that text,
// and a save with nothing changed leaves the record and the tool's file as
// they were (one that held another size too): OpenCode's limit.context,
// OpenClaw's contextWindow.
TEST_P(StoredSizeInTmux, AStoredTextSizeIsShownAndAnUnchangedSaveKeepsIt) {
    const auto [w, h] = GetParam();
    const struct {
        const char* app;      // the database's name
        const char* argument; // the command line's
        const char* settings;
        const char* live_file; // under HOME
        const char* live;
    } cases[] = {
        {"opencode", "open-code",
         R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://oc.example/v1"},)"
         R"("models":{"m1":{"name":"m1","limit":{"context":"128k","output":4096}}}})",
         ".config/opencode/opencode.json",
         R"({"provider":{"sized":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://oc.example/v1"},)"
         R"("models":{"m1":{"name":"m1","limit":{"context":"128k","output":4096}}}}}})"},
        // The file holding another size than the record keeps it too.
        {"opencode", "open-code",
         R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://oc.example/v1"},)"
         R"("models":{"m1":{"name":"m1","limit":{"context":"128k","output":4096}}}})",
         ".config/opencode/opencode.json",
         R"({"provider":{"sized":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://oc.example/v1"},)"
         R"("models":{"m1":{"name":"m1","limit":{"context":1000,"output":4096}}}}}})"},
        {"openclaw", "open-claw",
         R"({"baseUrl":"https://claw.example/v1","api":"openai-completions","models":[{"id":"m1","contextWindow":"128k"}]})",
         ".openclaw/openclaw.json", "{\n  models: { mode: 'merge', providers: {} },\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        PagesSession s;
        ASSERT_TRUE(
            s.setup({"settings", "visible-apps", "set", "claude", "codex", "hermes", "open-claw", "open-code"}));
        db_exec(s,
                "INSERT INTO providers (id, app_type, name, settings_config, meta, is_current, sort_index) "
                "VALUES ('sized', ?1, 'Sized', ?2, '{\"liveConfigManaged\":true}', 0, 1)",
                std::string(c.app), std::string(c.settings));
        testing_support::write_file(s.home() / c.live_file, c.live);
        s.program_args = std::string(" --app ") + c.argument;
        s.start(w, h);
        s.open_page(1, "🔑 Providers");
        s.wait_for("Sized");
        s.keys("Right");
        s.keys("/");
        s.wait_for("┌Filter");
        s.keys("C-u");
        s.type("Sized");
        s.keys("Enter");
        s.settled();
        s.keys("e");
        ASSERT_TRUE(s.wait_for("Edit Provider: Sized")) << s.capture();
        const std::string stored_before = brindle::json::to_string(stored_settings(s, c.app, "sized"));
        const std::string live_before = testing_support::read_file(s.home() / c.live_file);
        EXPECT_NE(stored_before.find("\"128k\""), std::string::npos) << stored_before;
        if (std::string_view(c.app) == "opencode") {
            // Down to the row (the narrow pane scrolls to it).
            for (int i = 0; i < 12 && !has(s.settled(), "➤  Context"); ++i) s.keys("Down");
            ASSERT_TRUE(s.eventually([&] { return has(row_holding(s.capture(), "➤  Context"), "128k"); }))
                << s.capture();
        } else {
            // ID, Name, Website, Notes, API Mode, API Key, Base URL, Send
            // User-Agent, Models: the models' editor shows the entry as stored.
            s.press("Down", 8);
            s.settled();
            s.keys("Enter");
            ASSERT_TRUE(s.wait_for("OpenClaw Models")) << s.capture();
            ASSERT_TRUE(s.eventually([&] { return has(s.capture(), "\"128k\""); })) << s.capture();
            s.keys("Escape");
            s.wait_gone("OpenClaw Models");
            s.settled();
        }
        s.keys("C-s");
        s.toast("Provider edit flow finished.");
        EXPECT_EQ(brindle::json::to_string(stored_settings(s, c.app, "sized")), stored_before);
        EXPECT_EQ(testing_support::read_file(s.home() / c.live_file), live_before);
        s.keys("C-c");
        s.wait_for("EXITED rc=0");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredSizeInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

namespace {

std::size_t count_of(const std::string& screen, const std::string& text) {
    std::size_t n = 0;
    for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
}

} // namespace

using OpenClawLegacyKeyInTmux = PaneSizes;

// `context_window` is an older spelling that no OpenClaw save takes: the
// Models JSON question of `provider add` refuses it as soon as it is
// answered and asks again with the answer kept, so every answer before it
// still counts and the provider is added.
TEST_P(OpenClawLegacyKeyInTmux, TheModelsQuestionRefusesTheOldKeyAndAsksAgain) {
    const auto [w, h] = GetParam();
    PagesSession s;
    std::filesystem::create_directories(s.home() / ".openclaw");
    s.open_pane("env HOME=" + tmux_test::quote(s.home().string()) + " BRINDLE_CONFIG_DIR=" +
                    tmux_test::quote(s.config().string()) + " NO_COLOR=1 TERM=xterm-256color " +
                    tmux_test::quote(BRINDLE_BIN) + " --app open-claw provider add; echo EXITED rc=$?; sleep 600",
                w, h, s.work().string());
    auto answer = [&](const std::string& question, const std::string& text) {
        ASSERT_TRUE(s.wait_for("? " + question)) << s.capture();
        if (!text.empty()) s.type(text);
        s.keys("Enter");
    };
    answer("Select provider type:", "");
    answer("Provider Name:", "Claw Relay");
    answer("Website URL (opt.):", "");
    answer("ID", "");
    answer("API Protocol:", "");
    answer("API Key:", "sk-claw-0123456789");
    answer("Base URL:", "https://claw.example/v1");
    answer("Send the default User-Agent?", "");
    answer("Models JSON:", R"([{"id":"m1","context_window":128000}])");
    // The refusal (its line wraps on the narrow pane).
    const auto joined = [&] {
        std::string out;
        for (char ch : s.capture())
            if (ch != '\n') out += ch;
        return out;
    };
    ASSERT_TRUE(s.eventually([&] {
        return has(joined(), "OpenClaw config uses unsupported legacy alias keys: models[0].context_window.");
    })) << s.capture();
    // Asked again, the answer on the line to be mended.
    ASSERT_TRUE(s.eventually([&] { return count_of(s.capture(), "Models JSON:") >= 2; })) << s.capture();
    ASSERT_TRUE(s.eventually([&] { return has(s.capture(), "\"context_window\":128000}]"); })) << s.capture();
    s.keys("C-u");
    s.type(R"([{"id":"m1","contextWindow":128000}])");
    s.keys("Enter");
    ASSERT_TRUE(s.wait_for("? ")) << s.capture();
    // The optional fields and the confirmation, whichever the form asks.
    for (int i = 0; i < 4 && !has(s.capture(), "Successfully added provider"); ++i) {
        ASSERT_TRUE(s.eventually([&] {
            const std::string shown = s.capture();
            return has(shown, "Configure optional fields") || has(shown, "Confirm create this provider?") ||
                   has(shown, "Successfully added provider");
        })) << s.capture();
        if (has(s.capture(), "Successfully added provider")) break;
        if (has(row_holding(s.capture(), "Confirm create this provider?"), "?")) s.type("y");
        s.keys("Enter");
        s.settled_by_time();
    }
    ASSERT_TRUE(s.wait_for("✓ Successfully added provider 'claw-relay'")) << s.capture();
    ASSERT_TRUE(s.wait_for("EXITED rc=0")) << s.capture();
    const brindle::json::Value stored = stored_settings(s, "openclaw", "claw-relay");
    const std::string text = brindle::json::to_string(stored);
    for (const char* part : {R"("apiKey":"sk-claw-0123456789")", R"("baseUrl":"https://claw.example/v1")",
                             R"("models":[{"id":"m1","contextWindow":128000}])"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpenClawLegacyKeyInTmux, ::testing::ValuesIn(kSizes), pane_size_name);

using OpenClawLegacyRowInTmux = PaneSizes;

// A stored OpenClaw provider whose entry in openclaw.json still uses
// `context_window` stays in the list, and a warning names the key.
TEST_P(OpenClawLegacyRowInTmux, TheProviderStaysListedWithAWarningThatNamesTheKey) {
    const auto [w, h] = GetParam();
    PagesSession s;
    db_exec(s,
            "INSERT INTO providers (id, app_type, name, settings_config, meta, is_current, sort_index) "
            "VALUES ('legacy', 'openclaw', 'Legacy Claw', ?1, '{}', 0, 1)",
            std::string(R"({"baseUrl":"https://claw.example/v1","api":"openai-completions","models":[{"id":"m1"}]})"));
    const std::string live = "{\n  models: {\n    mode: 'merge',\n    providers: {\n      legacy: { baseUrl: "
                             "'https://claw.example/v1', api: 'openai-completions', models: [{ id: 'm1', "
                             "context_window: 128000 }] },\n    },\n  },\n}\n";
    testing_support::write_file(s.home() / ".openclaw" / "openclaw.json", live);
    s.program_args = " --app open-claw";
    s.start(w, h);
    s.open_menu_entry(1);
    ASSERT_TRUE(s.wait_for("🔑 Providers")) << s.capture();
    ASSERT_TRUE(s.wait_for("Legacy Claw")) << s.capture();
    ASSERT_TRUE(s.eventually([&] { return shows(s.capture(), "models[0].context_window"); })) << s.capture();
    EXPECT_FALSE(has(s.capture(), "Enter import current config")) << s.capture();
    EXPECT_EQ(testing_support::read_file(s.home() / ".openclaw" / "openclaw.json"), live);
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpenClawLegacyRowInTmux, ::testing::ValuesIn(kSizes), pane_size_name);
