// The real brindle in tmux at a wide and a small pane, carrying out what the
// pages' keys ask for: the session message search, the daily-memory search
// and its failure, the prompt saves and the row they select, the language and
// local proxy switches, and a provider switch with what follows it.
#include <csignal>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "../common/foreground_proxy.h"
#include "pages_session.h"
#include "screen_text.h"
#include "testing/child_process.h"
#include "text/clock.h"

using namespace pages_tmux;

namespace {

using RuntimeActions = PaneSizes;

// The screen's text with the box borders gone and the lines run together, so
// a text wrapped inside a box reads whole.
std::string flat(const std::string& screen) {
    std::string out;
    for (auto row : screen_rows(screen)) {
        for (const char* border : {"│", "┌", "┐", "└", "┘", "─"})
            for (auto at = row.find(border); at != std::string::npos; at = row.find(border))
                row.replace(at, std::strlen(border), " ");
        out += row + " ";
    }
    std::string collapsed;
    for (char c : out)
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += c;
    return collapsed;
}

// The year of a moment in the local time zone ("2027").
std::string local_year(std::int64_t seconds) {
    return brindle::text::format_time(seconds, "%Y", brindle::text::Zone::Local).value_or("");
}

} // namespace

// A role's name lists that role's messages alone; other text is looked for in
// the content and the date.
TEST_P(RuntimeActions, SessionSearchByRoleAndDate) {
    PagesSession s;
    s.start(w(), h());
    s.open_page(kSessions, "2 sessions");
    // The newest session: the user asks about the ai module, the assistant answers.
    s.keys("Enter");
    s.wait_for(" AI ");
    struct Case {
        std::string search;
        std::optional<bool> user_shown;      // none: the small pane may not reach its row
        std::optional<bool> assistant_shown; //
    } cases[] = {
        {"ai", false, true},     // the user's text holds "ai", the role keyword wins
        {"AI", false, true},     // the same in upper case
        {"user", true, false},   //
        {"助手", false, true},   // the Chinese names too
        {"answer", false, true}, // plain text: the content
        // The year of the answer (written an hour and a half before the
        // session was seeded, local time as the page shows it): the answer,
        // selected before and still shown, stays selected; it shows by its
        // date, its text holding no digit.
        {local_year(s.seeded_at() - 5400 + 5), std::nullopt, true},
    };
    for (const auto& c : cases) {
        s.keys("/");
        s.press("BSpace", 8);
        s.type(c.search);
        s.keys("Enter");
        const std::string screen = s.settled();
        // The role labels of the message rows.
        const bool user = screen.find("User ") != std::string::npos;
        const bool ai = screen.find(" AI ") != std::string::npos;
        if (c.user_shown) {
            EXPECT_EQ(user, *c.user_shown) << c.search << "\n" << screen;
        }
        if (c.assistant_shown) {
            EXPECT_EQ(ai, *c.assistant_shown) << c.search << "\n" << screen;
        }
    }
}

// The message search is the page's own: it narrows the open session's
// messages, leaves the session list whole, stays with the messages when the
// focus goes back to the list, and Esc while typing empties it.
TEST_P(RuntimeActions, MessageSearchIsApartFromTheListFilter) {
    PagesSession s;
    s.start(w(), h());
    s.open_page(kSessions, "2 sessions");
    s.keys("Enter");
    s.wait_for(" AI ");
    // The bar opened with "/", a text typed, then Enter (or Esc, to empty it).
    const auto bar = [&](const std::string& text, const std::string& end) {
        s.keys("/");
        s.wait_for("Type to filter");
        if (!text.empty()) s.type(text);
        s.keys(end);
        s.wait_gone("Type to filter");
    };
    bar("user", "Enter");
    std::string screen = s.settled();
    EXPECT_EQ(screen.find(" AI "), std::string::npos) << screen;
    EXPECT_NE(screen.find("User "), std::string::npos) << screen;
    // Both sessions stay listed: the list filter is empty.
    EXPECT_NE(screen.find("2 sessions"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("/ 2 sessions"), std::string::npos) << screen;

    // Back on the list the bar (the list filter, empty) is gone; the messages
    // shown again keep their search.
    s.keys("Left");
    s.wait_gone("Filter");
    s.keys("Right");
    s.wait_for("Filter");
    screen = s.settled();
    EXPECT_EQ(screen.find(" AI "), std::string::npos) << screen;
    EXPECT_NE(screen.find("user"), std::string::npos) << screen;

    // Esc while typing empties the search: every message shows again.
    bar("", "Escape");
    s.wait_for(" AI ");
    screen = s.settled();
    EXPECT_EQ(screen.find("Filter"), std::string::npos) << screen;
    EXPECT_NE(screen.find("User "), std::string::npos) << screen;

    // The list filter, typed on the list, narrows the sessions (a text with
    // a space: the sessions' files lie under a folder of random letters,
    // which the filter reads too).
    s.keys("Left");
    s.settled();
    bar("build script", "Enter");
    EXPECT_TRUE(s.wait_for("1 / 2 sessions"));
}

// A failed search says so and leaves the results it had.
TEST_P(RuntimeActions, DailyMemorySearchFailureKeepsTheResults) {
    PagesSession s;
    const fs::path ws = s.home() / ".openclaw" / "workspace";
    fs::create_directories(ws / "memory");
    std::ofstream(ws / "memory" / "2025-01-02.md") << "ai notes of the day\n";
    std::ofstream(ws / "memory" / "2025-01-03.md") << "other things\n";
    std::ofstream(s.home() / ".openclaw" / "openclaw.json") << "{}\n";
    s.start(w(), h());
    s.keys("[");
    s.wait_for("Workspace Files");
    s.open_page(3, "AGENTS.md");
    s.open_row(9);
    s.wait_for("2025-01-03.md");
    s.keys("/");
    s.type("notes");
    s.keys("Enter");
    s.wait_gone("2025-01-03.md");
    s.wait_for("2025-01-02.md");
    // The folder becomes a link, which the search refuses to follow.
    const fs::path elsewhere = s.work() / "elsewhere";
    fs::rename(ws / "memory", elsewhere);
    fs::create_directory_symlink(elsewhere, ws / "memory");
    s.keys("/");
    s.type(" ");
    s.keys("Enter");
    s.toast("Failed to search daily memory: ");
    const std::string screen = s.settled();
    EXPECT_NE(screen.find("2025-01-02.md"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Failed to load this page"), std::string::npos) << screen;
}

// Saving the prompt form says the edit finished and selects the prompt, also
// when the filter would hide it: the filter is cleared for it.
TEST_P(RuntimeActions, SavedPromptIsSelectedAndAFilterHidingItCleared) {
    PagesSession s;
    s.start(w(), h());
    s.open_page(5, "0 prompts");
    for (const char* id : {"alpha", "beta"}) {
        s.keys("a");
        s.wait_for("Create Prompt");
        s.keys("Enter C-u");
        s.type(id);
        s.keys("Enter C-s");
        s.toast("Prompt edit finished");
    }
    // The filter keeps alpha; its id becomes one the filter hides.
    s.keys("/");
    s.type("alpha");
    s.keys("Enter");
    s.wait_gone("beta");
    s.keys("e");
    s.wait_for("Edit Prompt");
    s.keys("Enter C-u");
    s.type("gamma");
    s.keys("Enter C-s");
    s.toast("Prompt edit finished");
    const std::string screen = s.settled();
    EXPECT_NE(screen.find("beta"), std::string::npos) << screen; // no filter any more
    EXPECT_NE(row_holding(screen, "gamma").find("➤"), std::string::npos) << screen;
    EXPECT_EQ(row_holding(screen, "beta").find("➤"), std::string::npos) << screen;
}

TEST_P(RuntimeActions, LanguageSwitchSaysSoInTheNewLanguage) {
    PagesSession s;
    s.start(w(), h());
    s.open_page(kSettings, "Visible Apps Mode");
    s.keys("Down Enter");
    s.wait_for("✓ 语言已更改");
    s.keys("Enter");
    s.wait_for("✓ Language changed");
}

namespace {

// The "Local Proxy" panel, opened with ? on the Local Proxy settings page.
void open_local_proxy_panel(const PagesSession& s) {
    s.open_page(kSettings, "Visible Apps Mode");
    s.open_row(7);
    s.wait_for("Listen Port");
    s.keys("?");
}

} // namespace

// P on Home with no managed route sends no route request at all: without
// the proxy worker too, no loading box opens and nothing fails.
TEST_P(RuntimeActions, ProxyRequestWithoutItsWorker) {
    PagesSession s;
    s.extra_env = "BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-proxy ";
    s.start(w(), h());
    s.wait_for("Home");
    s.keys("p");
    const std::string screen = s.settled();
    for (const char* never : {"Starting proxy", "Proxy request failed:", "✗"})
        EXPECT_EQ(screen.find(never), std::string::npos) << never << "\n" << screen;
}

// Without the skills worker a search fails at once with an Error toast; no
// box is left waiting for a worker that is not there.
TEST_P(RuntimeActions, SkillsDiscoverWithoutItsWorker) {
    PagesSession s;
    s.extra_env = "BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-skills ";
    s.start(w(), h());
    s.open_page(3, "Installed");
    s.keys("f");
    s.wait_for("Press f to search");
    s.keys("f");
    s.wait_for("Discover Skills");
    s.keys("Enter");
    ASSERT_TRUE(s.eventually([&] {
        return flat(s.capture()).find("✗ Skills worker unavailable.") != std::string::npos;
    })) << s.capture();
    const std::string screen = s.capture();
    EXPECT_EQ(screen.find("Working…"), std::string::npos) << screen;
}

// The "Local Proxy" panel reads the proxy as it is when it opens: its own
// hint sends the user to start the proxy in another terminal, and coming back
// to the panel (off the Home page, whose proxy state alone is read every
// second) shows it running and the app routed, not the state of the last load.
TEST(RuntimeActionsProxy, LocalProxyPanelShowsAProxyStartedMeanwhile) {
    PagesSession s;
    s.start(120, 36);
    open_local_proxy_panel(s);
    s.wait_for("Runtime: stopped");
    s.keys("Escape");
    s.wait_gone("Runtime: stopped");
    auto proxy = test_common::start_foreground_proxy(BRINDLE_BIN, s.home(), "claude");
    ASSERT_TRUE(proxy);
    s.keys("?");
    s.wait_for("Runtime: running");
    EXPECT_NE(s.capture().find("Current app route: enabled"), std::string::npos) << s.capture();
    proxy->kill(SIGINT);
    EXPECT_TRUE(proxy->wait(std::chrono::seconds(20)));
}

// The header's proxy state follows the proxy on every page: one started in
// another terminal while Configuration is shown turns "Proxy: Off" into
// "Proxy: On" there, and back once it ends.
TEST(RuntimeActionsProxy, TheHeaderFollowsAProxyStartedOffTheHomePage) {
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        PagesSession s;
        s.start(w, h);
        s.open_page(kConfig, "Show Config Path");
        auto header = [&] { return s.capture().substr(0, s.capture().find('\n', s.capture().find('\n') + 1)); };
        EXPECT_NE(header().find("Proxy: Off"), std::string::npos) << s.capture();
        auto proxy = test_common::start_foreground_proxy(BRINDLE_BIN, s.home(), "claude");
        ASSERT_TRUE(proxy);
        EXPECT_TRUE(s.eventually([&] { return header().find("Proxy: On") != std::string::npos; })) << s.capture();
        EXPECT_NE(s.capture().find("Show Config Path"), std::string::npos) << s.capture();
        proxy->kill(SIGINT);
        EXPECT_TRUE(proxy->wait(std::chrono::seconds(20)));
        EXPECT_TRUE(s.eventually([&] { return header().find("Proxy: Off") != std::string::npos; })) << s.capture();
    }
}

// A switch keeps the Claude Code for VSCode key in step, and a Claude
// provider that speaks another API than Anthropic's says it needs the proxy.
TEST_P(RuntimeActions, ProviderSwitchFollowsThePluginAndAsksForTheProxy) {
    PagesSession s;
    ASSERT_TRUE(s.setup({"settings", "claude-plugin", "enable"}));
    ASSERT_TRUE(s.run_sql("INSERT INTO providers (id, app_type, name, settings_config, category, meta, is_current) "
                          "VALUES ('relay', 'claude', 'Chat Relay', "
                          "'{\"env\":{\"ANTHROPIC_AUTH_TOKEN\":\"sk-relay-0123456789\",\"ANTHROPIC_BASE_URL\":"
                          "\"https://relay.example\"}}', 'custom', '{\"apiFormat\":\"openai_chat\"}', 0);\n"));
    s.start(w(), h());
    s.open_menu_entry(1);
    // At 80 columns the name gives way to its badge, which stays whole.
    s.wait_for("[Needs Proxy]");
    EXPECT_NE(row_holding(s.settled(), "[Needs Proxy]").find("Chat"), std::string::npos) << s.capture();
    const fs::path plugin = s.home() / ".claude" / "config.json";
    // Rows: Claude Official, PackyCode (current), Chat Relay.
    s.press("Up", 3);
    s.keys("Down Down Space");
    s.wait_for("Proxy Required");
    // The switch's toast stands over the notice for a moment.
    EXPECT_TRUE(s.eventually([&] { return flat(s.capture()).find("in another terminal") != std::string::npos; }));
    const std::string notice = flat(s.settled());
    // Beside the menu the box's first line may wrap among the menu's entries.
    EXPECT_NE(notice.find("Switched to OpenAI Chat Completions (Requires"), std::string::npos) << notice;
    // The notice names the command that routes Claude, not a key that cannot.
    EXPECT_NE(notice.find("This format requires the local proxy. Run `brindle proxy serve --takeover claude` in "
                          "another terminal to route Claude through it."),
              std::string::npos)
        << notice;
    EXPECT_NE(testing_support::read_file(plugin).find("primaryApiKey"), std::string::npos);
    s.keys("Enter");
    s.wait_gone("Proxy Required");
    // An official provider takes the key out again; no notice.
    s.keys("Up Up Space");
    ASSERT_TRUE(
        s.eventually([&] { return testing_support::read_file(plugin).find("primaryApiKey") == std::string::npos; }));
    const std::string after = s.settled();
    EXPECT_EQ(after.find("Proxy Required"), std::string::npos) << after;
}

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

} // namespace

// The full-screen editor lays a line out the way the cells draw it: a letter
// with its mark takes one column, a joined emoji stays whole on its row.
TEST_P(RuntimeActions, EditorRowsFollowTheDrawnClusters) {
    PagesSession s;
    fs::create_directories(s.home() / ".hermes" / "memories");
    std::ofstream(s.home() / ".hermes" / "config.yaml") << "model:\n  default: x\n";
    const std::string marked = "a\xCC\x81";
    const std::string family = "👩‍👩‍👧‍👦";
    // More marked letters than half the text area: counted per code point they would not fit one row.
    const int letters = (w() - 34) / 2 + 5;
    std::string first, second;
    for (int i = 0; i < letters; ++i) first += marked;
    for (int i = 0; i < 5; ++i) second += family;
    std::ofstream(s.home() / ".hermes" / "memories" / "MEMORY.md") << first << "END\n" << second << "XEND\n";
    s.start(w(), h());
    s.keys("[ ["); // claude -> openclaw -> hermes
    s.wait_for("Memory");
    s.open_page(5, "Hermes Memory");
    s.keys("Enter");
    s.wait_for("Edit Agent Memory");
    const std::string screen = s.settled();
    EXPECT_EQ(count_of(row_holding(screen, "END"), marked), static_cast<std::size_t>(letters)) << screen;
    // The five families and the text after them on one row (tmux keeps the
    // mothers of each family, two a family, whatever it makes of the rest).
    EXPECT_EQ(count_of(row_holding(screen, "XEND"), "👩"), 10u) << screen;
    std::size_t rows_with_families = 0;
    for (const auto& row : screen_rows(screen)) rows_with_families += row.find("👩") != std::string::npos;
    EXPECT_EQ(rows_with_families, 1u) << screen;
}

// The provider form and the app's common snippet: the preview shows the
// settings as the live files get them, and turning Attach Common Config off
// takes the snippet's keys out of the provider.
TEST_P(RuntimeActions, AttachCommonConfigOffTakesTheSnippetOut) {
    PagesSession s;
    ASSERT_TRUE(
        s.setup({"--app", "claude", "config", "common", "set", "--snippet", R"({"env":{"SHARED_FLAG":"on"}})"}));
    ASSERT_TRUE(s.setup({"--app", "codex", "config", "common", "set", "--snippet", "disable_response_storage = true"}));
    ASSERT_TRUE(s.run_sql(
        "INSERT INTO providers (id, app_type, name, settings_config, category, meta, is_current) VALUES "
        "('relay', 'claude', 'Relay', '{\"env\":{\"ANTHROPIC_AUTH_TOKEN\":\"sk-relay-0123456789\","
        "\"ANTHROPIC_BASE_URL\":\"https://relay.example\",\"SHARED_FLAG\":\"on\"}}', 'custom', "
        "'{\"commonConfigEnabled\":true}', 0), "
        "('crelay', 'codex', 'Codex Relay', '{\"auth\":{\"OPENAI_API_KEY\":\"sk-c-0123456789\"},\"config\":"
        "\"model_provider = \\\"crelay\\\"\\nmodel = \\\"gpt-5\\\"\\n\\n[model_providers.crelay]\\nbase_url = "
        "\\\"https://c.example/v1\\\"\\n\"}', 'custom', '{\"commonConfigEnabled\":true}', 0);\n"));
    s.start(w(), h());
    s.open_page(1, "Relay");
    // Rows: Claude Official, PackyCode, Relay.
    s.press("Up", 3);
    s.keys("Down Down e");
    s.wait_for("Edit Provider: Relay");
    s.wait_for("SHARED_FLAG");
    // Name is the first field, Attach Common Config the tenth.
    s.press("Down", 9);
    s.keys("Space");
    s.wait_gone("SHARED_FLAG");
    s.keys("C-s");
    s.toast("Provider edit flow finished.");
    EXPECT_EQ(tmux_test::sh("sqlite3 " + quote((s.config() / "brindle.db").string()) +
                            " \"select instr(settings_config, 'SHARED_FLAG') from providers where id='relay';\""),
              "0\n");
    // Codex: the config.toml preview is the provider's own file, as its
    // editor opens it; the snippet joins it when it goes live.
    s.keys("]");
    s.wait_for("Codex Relay");
    s.keys("/");
    s.type("Codex Relay");
    s.keys("Enter");
    s.settled();
    s.keys("e");
    s.wait_for("Edit Provider: Codex Relay");
    s.wait_for("crelay");
    const std::string codex = s.settled();
    EXPECT_EQ(codex.find("disable_response_"), std::string::npos) << codex; // a narrow pane wraps the key
}

// With opening folders turned off, o makes Hermes' memory folder and says
// nothing: nothing failed.
TEST_P(RuntimeActions, HermesMemoryFolderIsMadeWithoutAComplaint) {
    PagesSession s;
    fs::create_directories(s.home() / ".hermes");
    std::ofstream(s.home() / ".hermes" / "config.yaml") << "model:\n  default: x\n";
    s.start(w(), h());
    s.keys("[ [");
    s.wait_for("Memory");
    s.open_page(5, "Hermes Memory");
    s.keys("o");
    ASSERT_TRUE(s.wait_file(s.home() / ".hermes" / "memories"));
    const std::string screen = s.settled();
    EXPECT_EQ(screen.find("Failed to open"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Hermes Memory"), std::string::npos) << screen;
}

// Without the WebDAV worker a request says so and opens no waiting box.
TEST_P(RuntimeActions, WebDavRequestWithoutItsWorker) {
    PagesSession s;
    s.extra_env = "BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-webdav ";
    s.start(w(), h());
    s.open_page(kConfig, "Show Config Path");
    // WebDAV Sync follows the eight file entries and Local Proxy.
    s.open_row(9);
    s.wait_for("WebDAV Sync");
    s.keys("Down Enter"); // check the connection
    s.wait_for("WebDAV worker is disabled");
    const std::string screen = s.capture();
    EXPECT_EQ(screen.find("Processing WebDAV request"), std::string::npos) << screen;
}

// The WebDAV settings editor in Chinese: a text that is no JSON is refused
// with the editor kept, an emptied one clears the settings.
TEST_P(RuntimeActions, WebDavSettingsEditorRefusesBadJsonAndClearsWhenEmptied) {
    PagesSession s(true);
    s.start(w(), h());
    s.open_page(kConfig, "显示配置路径");
    // WebDAV Sync follows the eight file entries and Local Proxy.
    s.open_row(9);
    s.wait_for("WebDAV 同步");
    s.keys("Enter");
    s.wait_for("编辑 WebDAV 同步设置");
    // Whatever the editor starts with, a leading "x" makes it no JSON.
    s.keys("C-Home");
    s.type("x");
    s.keys("C-s");
    s.wait_for("JSON 无效：");
    EXPECT_NE(s.capture().find("编辑 WebDAV 同步设置"), std::string::npos) << s.capture();
    // Emptied: every line goes.
    for (int i = 0; i < 40; ++i) s.keys("C-k Delete");
    s.press("BSpace", 40);
    s.keys("C-s");
    s.wait_for("WebDAV 同步设置已清空。");
}

// F4 in the snippet editor opened from the provider form extracts from the
// settings as the live file gets them, the stored snippet included.
TEST_P(RuntimeActions, SnippetExtractedFromTheFormIncludesTheStoredSnippet) {
    PagesSession s;
    ASSERT_TRUE(
        s.setup({"--app", "claude", "config", "common", "set", "--snippet", R"({"env":{"SHARED_FLAG":"on"}})"}));
    ASSERT_TRUE(
        s.run_sql("INSERT INTO providers (id, app_type, name, settings_config, category, meta, is_current) "
                  "VALUES ('relay', 'claude', 'Relay', '{\"env\":{\"ANTHROPIC_AUTH_TOKEN\":\"sk-relay-0123456789\","
                  "\"ANTHROPIC_BASE_URL\":\"https://relay.example\"}}', 'custom', "
                  "'{\"commonConfigEnabled\":true}', 0);\n"));
    s.start(w(), h());
    s.open_page(1, "Relay");
    s.press("Up", 3);
    s.keys("Down Down e");
    s.wait_for("Edit Provider: Relay");
    s.settled();
    // The ninth field opens the app's snippet in the editor.
    s.open_row(8);
    s.wait_for("Common Snippet (Claude)");
    s.keys("F4");
    s.wait_for("Extracted common config snippet");
    EXPECT_NE(s.capture().find("SHARED_FLAG"), std::string::npos) << s.capture();
}

// A partner template fills in its address and keeps the key typed before it;
// the row takes one template per form, and Up and Down leave it alone.
TEST_P(RuntimeActions, PartnerTemplateKeepsTheTypedKeyAndAppliesOnce) {
    PagesSession s;
    s.start(w(), h());
    s.open_page(1, "PackyCode");
    s.keys("a");
    s.wait_for("Add Provider");
    s.keys("Tab");
    s.open_row(5);
    s.type("sk-test-123456789");
    s.keys("Enter");
    // The masked key; a narrow value column cuts it after "sk-test-.".
    s.wait_for("sk-test-.");
    // Back on the templates: Up and Down do nothing there, Right moves along.
    s.keys("Tab Tab Up Down");
    s.press("Right", 4);
    s.keys("Enter");
    s.wait_for("https://w"); // the template's address, in the Base URL row
    EXPECT_NE(s.settled().find("sk-test-."), std::string::npos) << s.capture();
    // A second template ("Codex" clears the key and the address) is not applied.
    s.keys("Tab Tab Left Left Enter");
    const std::string after = s.settled();
    EXPECT_TRUE(shows(after, {"sk-test-.", "https://w"}));
}

// In the prompt form's text pane Tab indents and Esc closes the form, as
// its hint row says.
TEST_P(RuntimeActions, PromptTextPaneTabIndentsAndEscCloses) {
    PagesSession s;
    s.start(w(), h());
    s.open_page(5, "0 prompts");
    s.keys("a");
    s.wait_for("Create Prompt");
    s.keys("Tab");
    s.wait_for("Shift+Tab=next pane");
    const auto before = screen_rows(s.settled());
    std::size_t row = 0, column = std::string::npos;
    for (; row < before.size() && column == std::string::npos; ++row)
        column = before[row].find("# Write your prompt here");
    ASSERT_NE(column, std::string::npos);
    --row;
    // The starting text is selected: the two spaces replace it, and what is
    // typed next stands after them where the text began.
    s.keys("Tab");
    s.wait_gone("Write your prompt here");
    s.type("x");
    s.wait_for("  x");
    const auto after = screen_rows(s.settled());
    ASSERT_LT(row, after.size());
    EXPECT_EQ(after[row].substr(0, column), before[row].substr(0, column)) << s.capture();
    EXPECT_EQ(after[row].substr(column, 4), "  x ") << s.capture();
    s.keys("Escape");
    s.wait_for("Unsaved Changes");
    s.keys("n");
    s.wait_gone("Create Prompt");
    s.wait_for("0 prompts");
}

// An app asked for on the command line but hidden gives way to the next app
// shown after it (Gemini: OpenCode is hidden too, so Hermes).
TEST_P(RuntimeActions, HiddenStartAppGivesWayToTheNextShown) {
    PagesSession s;
    s.program_args = " --app gemini";
    s.start(w(), h());
    s.wait_for("Memory"); // Hermes' menu entry, in place of Prompts
}

// The apps matrix changes every toggled tool at once: when Codex cannot take
// its file (a config.toml that does not read), Claude's file keeps the server
// and the stored apps stay as they were.
TEST_P(RuntimeActions, McpAppsMatrixRefusedByOneToolChangesNothing) {
    PagesSession s;
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const fs::path claude = s.home() / ".claude.json";
    const fs::path codex = s.home() / ".codex" / "config.toml";
    ASSERT_TRUE(import_files_server(s));
    fs::create_directories(codex.parent_path());
    {
        std::ofstream live(codex);
        live << "model = \"gpt-5\"\n[mcp_servers\nbroken = \n";
    }
    const std::string claude_before = read(claude);
    const std::string codex_before = read(codex);
    const std::string stored_before = s.run({"mcp", "list"}).out;
    ASSERT_NE(claude_before.find("files"), std::string::npos);

    s.open_mcp_apps_picker(w(), h(), "files");
    // The picker's mark before one app's id.
    const auto marked = [&](const std::string& app) {
        return s.capture().find("✓  " + app + " ") != std::string::npos;
    };
    ASSERT_TRUE(s.eventually([&] { return marked("claude"); })) << s.capture();
    // Claude off, Codex on.
    s.keys("Space");
    ASSERT_TRUE(s.eventually([&] { return !marked("claude"); }));
    s.keys("Down");
    ASSERT_TRUE(s.eventually([&] { return s.capture().find("➤    codex ") != std::string::npos; }));
    s.keys("Space");
    ASSERT_TRUE(s.eventually([&] { return marked("codex"); }));
    s.keys("Enter");
    ASSERT_TRUE(s.wait_gone("Select MCP Apps"));
    // The refusal names Codex's file, its path wrapped in the box as it must.
    ASSERT_TRUE(s.eventually([&] { return brindle::cli::tui::testing::box_shows(s.capture(), "", "config.toml"); }))
        << s.capture();
    const std::string shown = flat(s.settled());
    EXPECT_EQ(shown.find("MCP updated"), std::string::npos) << shown;

    EXPECT_EQ(read(claude), claude_before);
    EXPECT_EQ(read(codex), codex_before);
    EXPECT_EQ(s.run({"mcp", "list"}).out, stored_before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RuntimeActions, ::testing::ValuesIn(kSizes), pane_size_name);
