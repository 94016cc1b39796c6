// The real brindle in tmux at 120×36 and 80×24: long notices wrap whole in
// boxes that grow to fit, the MCP, prompts and skills pages keep their
// columns and summaries, the proxy panel names the road that works, and a
// bad listen port is asked again with the text typed.
#include "console/tests/services_skill/zip_builder.h"
#include "console/tests/tui/pages_session.h"
#include "console/tests/tui/screen_text.h"
#include "testing/http_server.h"

using namespace pages_tmux;

namespace {

// The Claude add form of a session started at `size`, its first-time notice
// on top (questions are left for the test to answer).
void open_add_form(PagesSession& s, std::pair<int, int> size) {
    s.start(size.first, size.second);
    s.open_page(1, "PackyCode");
    s.settled();
    s.set_answer_questions(false);
    s.keys("a");
    s.wait_for("About Common Config");
}

} // namespace

// The first provider form's notice and the usage-query notice end in the
// instruction the user needs: it is there, whole, at every size.
TEST(BoxesInTmux, LongNoticesWrapWholeAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        open_add_form(s, size);
        s.wait_for("snippet.");
        expect_golden("notice_common_config_" + size_name(size), s.settled());
        s.keys("Enter");
        s.wait_gone("About Common Config");
        // The last field is the usage query; Enter on it explains what it needs.
        s.keys("Tab"); // from the templates, which take no Up or Down
        s.open_row(30);
        s.wait_for("Configure Usage Query");
        s.wait_for("documentation first.");
        expect_golden("notice_usage_query_" + size_name(size), s.settled());
    }
}

// The usage-query page at every size: labels, values and pane titles that do
// not fit end in "…", the extractor code and its instructions wrap with "↪";
// its preset template picker is the common picker box (hints on top, a ✓ on
// the template in use). An app without providers wraps its welcome text.
TEST(BoxesInTmux, UsagePageTemplatePickerAndWelcomeAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        open_add_form(s, size);
        s.keys("Enter");
        s.wait_gone("About Common Config");
        s.keys("Tab"); // from the templates, which take no Up or Down
        s.open_row(30);
        s.wait_for("Configure Usage Query");
        s.keys("Enter");
        // The notice gives way to the page, whose title starts with the same words.
        s.wait_gone("documentation first.");
        s.wait_for("enabled = false"); // the page's input row (its labels may be cut short)
        s.keys("Enter");
        s.wait_for("Script writing");
        const std::string page = s.settled();
        EXPECT_NE(page.find("↪"), std::string::npos) << page;
        expect_golden("form_usage_page_" + size_name(size), page);
        s.keys("Down Enter");
        s.wait_for("┌Preset template");
        const std::string picker = s.settled();
        EXPECT_NE(picker.find("✓  General"), std::string::npos) << picker;
        expect_golden("picker_usage_template_" + size_name(size), picker);
    }
    for (auto size : kSizes) {
        PagesSession s;
        s.start(size.first, size.second);
        s.keys("] ]");
        s.wait_for("Memory");
        s.open_page(1, "No providers have been added yet");
        const std::string welcome = s.settled();
        EXPECT_NE(welcome.find("default provider."), std::string::npos) << welcome;
        expect_golden("pages_providers_welcome_" + size_name(size), welcome);
    }
}

// The MCP page (summary of installed counts, a name and five app columns),
// the prompts page (its app in the title, the active prompt) and the skills
// page, with the content focused.
TEST(PagesInTmux, McpPromptsAndSkillsPagesAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        ASSERT_TRUE(import_files_server(s));
        s.start(size.first, size.second);
        s.open_page(2, "🔌 MCP Servers");
        s.keys("Right");
        s.wait_for("files");
        const std::string mcp = s.settled();
        // The name keeps its column at 80 columns: the app columns narrow
        // (8/8/8/10/8 would leave the name one cell).
        EXPECT_NE(row_holding(mcp, "files").find("files "), std::string::npos) << mcp;
        EXPECT_NE(row_holding(mcp, "Name")
                      .find(size.first >= 120 ? "claude   codex    gemini   opencode   hermes"
                                              : "claude codex gemini opencode hermes"),
                  std::string::npos)
            << mcp;
        // Every count of the summary is readable: the box grows by the row
        // the text needs where the page is too narrow for one.
        const auto counts_shown = [](const std::string& screen, const char* claude) {
            for (const std::string& count :
                 {std::string("Claude: ") + claude, std::string("Codex: 0"), std::string("Gemini: 0"),
                  std::string("OpenCode: 0"), std::string("Hermes: 0")})
                if (screen.find(count) == std::string::npos) return false;
            return true;
        };
        EXPECT_TRUE(counts_shown(mcp, "1")) << mcp;
        expect_golden("pages_mcp_" + size_name(size), mcp);
        s.open_page(5, "💬 Prompts · claude");
        s.keys("Right");
        s.wait_for("active:");
        expect_golden("pages_prompts_" + size_name(size), s.settled());
        s.open_page(3, "🧩 Skills");
        s.keys("Right");
        s.wait_for("Installed");
        const std::string skills = s.settled();
        EXPECT_TRUE(counts_shown(skills, "0")) << skills;
        EXPECT_EQ(skills.find("…"), std::string::npos) << skills;
        expect_golden("pages_skills_" + size_name(size), skills);
    }
}

// A port outside 1024-65535 is refused with the reason and asked again, the
// typed text still in the input; a good one is saved.
TEST(PagesInTmux, BadListenPortIsAskedAgainWithTheTypedText) {
    for (auto size : kSizes) {
        PagesSession s;
        s.start(size.first, size.second);
        s.open_local_proxy_page();
        s.keys("Down Enter");
        s.wait_for("Enter listen port");
        s.press("BSpace", 6);
        s.type("80");
        s.keys("Enter");
        // The toast's box stands over the question until it goes.
        s.toast("Invalid port. Enter a number");
        const std::string shown = s.capture();
        EXPECT_NE(shown.find("Enter listen port (1024-65535)"), std::string::npos) << shown;
        EXPECT_NE(shown.find("│80"), std::string::npos) << "the typed text is kept\n" << shown;
        s.keys("BSpace BSpace");
        s.type("16002");
        s.keys("Enter");
        s.wait_for("Local proxy settings saved.");
        EXPECT_NE(s.run({"proxy", "show"}).out.find("16002"), std::string::npos);
    }
}

// The OpenClaw workspace, daily memory and env pages and the Hermes memory
// page at every size: folders shortened from the front so their last folders
// show, previews ending in "…", the memory table's preview column kept.
TEST(PagesInTmux, WorkspaceMemoryAndEnvPagesAtEverySize) {
    for (auto size : kSizes) {
        auto session = session_in_tmp();
        PagesSession& s = *session;
        fs::create_directories(s.home() / ".openclaw" / "workspace" / "memory");
        std::ofstream(s.home() / ".openclaw" / "openclaw.json")
            << "{\n  env: { vars: { FOO_URL: 'https://x.example', OPENAI_API_KEY: 'sk-in-vars' }, API_TOKEN: 'sk-1' "
               "},\n}\n";
        std::ofstream(s.home() / ".openclaw" / "workspace" / "AGENTS.md") << "# Agents\nBe brief.\n";
        std::ofstream(s.home() / ".openclaw" / "workspace" / "memory" / "2025-06-01.md")
            << "Notes of the first of June: the build moved to the new runner, release on Friday.\n";
        fs::create_directories(s.home() / ".hermes" / "memories");
        std::ofstream(s.home() / ".hermes" / "config.yaml") << "model:\n  default: x\n";
        std::ofstream(s.home() / ".hermes" / "memories" / "MEMORY.md")
            << "The user works on brindle and prefers short answers with the commands to run.\n";
        s.start(size.first, size.second);
        s.keys("[");
        s.wait_for("Workspace Files");
        s.open_page(3, "AGENTS.md");
        expect_golden("pages_openclaw_workspace_" + size_name(size), same_folder(s.settled(), s));
        s.open_row(9);
        s.wait_for("a=create");
        expect_golden("pages_openclaw_daily_" + size_name(size), same_folder(s.settled(), s));
        s.open_page(4, "[redacted]");
        const std::string env = s.settled();
        EXPECT_EQ(env.find("sk-"), std::string::npos) << env;
        // The JSON value runs on over as many rows as it needs.
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(env, "", "\"OPENAI_API_KEY\"")) << env;
        expect_golden("pages_openclaw_env_" + size_name(size), env);
        // With no model to add, the fallback row says so, cut at the
        // panel's edge where the panel is narrower.
        s.open_page(6, "Runtime Parameters");
        const std::string agents = s.settled();
        const auto none = agents.find("No fallback");
        ASSERT_NE(none, std::string::npos) << agents;
        const std::string none_row = agents.substr(none, agents.find("│", none) - none);
        EXPECT_EQ(none_row.find("…"), std::string::npos) << none_row;
        std::string shown = none_row;
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        EXPECT_TRUE(std::string("No fallback models available to add").starts_with(shown)) << none_row;
        expect_golden("pages_openclaw_agents_no_fallback_" + size_name(size), agents);
        s.keys("[");
        s.wait_for("Memory");
        s.open_page(5, "Hermes Memory");
        s.keys("Right");
        s.wait_for("Space/x=toggle");
        const std::string memory = s.settled();
        // The File column is as wide as its widest label; the preview column
        // stays, shortened, where the others give up cells.
        for (const char* label : {"Agent Memory (MEMORY.md)", "User Memory (USER.md)"})
            EXPECT_NE(memory.find(label), std::string::npos) << label << "\n" << memory;
        EXPECT_NE(memory.find(size.first == 120 ? "Preview" : "Previ"), std::string::npos) << memory;
        EXPECT_NE(memory.find(size.first == 120 ? "The user" : "The u"), std::string::npos) << memory;
        expect_golden("pages_hermes_memory_" + size_name(size), same_folder(memory, s));
    }
}

// The skill discovery page with results from a loopback repository host, and
// the repositories page, at every size: names and repositories that do not
// fit end in "…", texts wider than the page wrap or shorten whole.
TEST(PagesInTmux, SkillDiscoverAndReposPagesAtEverySize) {
    testing_support::HttpServer server;
    server.on("GET", "/acme/tools/archive/refs/heads/main.zip",
              testing_support::ScriptedResponse::text(
                  200,
                  skill_test::make_zip(
                      {{"tools-main/pdf-tools/SKILL.md", skill_test::skill_md("pdf-tools", "PDF work")},
                       {"tools-main/spreadsheet-formula-assistant-for-large-workbooks/SKILL.md",
                        skill_test::skill_md("spreadsheet-formula-assistant-for-large-workbooks", "Formulas")}}),
                  "application/zip"));
    for (auto size : kSizes) {
        PagesSession s;
        s.extra_env = "BRINDLE_SKILL_REPO_HOST=" + tmux_test::quote(server.base_url()) + " ";
        ASSERT_EQ(s.run({"skills", "repos", "add", "acme/tools"}).status.code, 0);
        s.start(size.first, size.second);
        s.open_page(3, "🧩 Skills");
        s.keys("Right f");
        s.wait_for("Discover Skills — all");
        expect_golden("pages_skills_discover_empty_" + size_name(size), s.settled());
        s.keys("f");
        s.wait_for("Discover Skills");
        s.keys("Enter");
        s.wait_for("pdf-tools");
        s.wait_gone("Discover finished");
        expect_golden("pages_skills_discover_" + size_name(size), s.settled());
        s.keys("r");
        s.wait_for("Skill Repositories");
        const std::string repos = s.settled();
        // The note reads whole: at 80 columns it takes a second row and the
        // table starts below it.
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(
            repos, "Skill Repositories", "Skill discovery loads results from the repositories enabled here."))
            << repos;
        expect_golden("pages_skills_repos_" + size_name(size), repos);
    }
}

// Enter on the model field of a Codex, Gemini and OpenCode provider form
// asks the provider's endpoint for its models (with the key typed) and
// opens the list; the model picked there is the field's value.
TEST(ProviderFormsInTmux, EnterOnAModelFieldOpensTheFetchedModelList) {
    testing_support::HttpServer upstream;
    upstream.on("GET", "/v1/models",
                testing_support::ScriptedResponse::json(
                    200, R"({"object":"list","data":[{"id":"alpha-model"},{"id":"beta-model"}]})"));
    // Rows of each add form from Name (0); the apps follow each other in the header.
    struct Case {
        const char* app;
        int switches, key, base, model;
        const char* model_label;
    } cases[] = {{"codex", 1, 6, 3, 4, "  Model  "},
                 {"gemini", 2, 4, 5, 6, "  Model  "},
                 {"opencode", 3, 4, 5, 6, "  Main Model ID  "}};
    for (auto size : kSizes)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.app) + " " + size_name(size));
            PagesSession s;
            ASSERT_EQ(s.run({"settings", "visible-apps", "set", "claude", "codex", "gemini", "open-code"}).status.code,
                      0);
            s.start(size.first, size.second);
            const std::string key = std::string("sk-") + c.app + "-models";
            for (int i = 0; i < c.switches; ++i) s.keys("]");
            s.settled();
            open_custom_add_form(s);
            int at = 0;
            auto edit = [&](int row, const std::string& text) {
                for (; at < row; ++at) s.keys("Down");
                for (; at > row; --at) s.keys("Up");
                s.keys("Enter");
                s.wait_for("Editing");
                for (int i = 0; i < 6; ++i)
                    s.keys("BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace");
                s.type(text);
                s.keys("Enter");
                s.wait_gone("Editing");
            };
            edit(c.base, upstream.url("/v1"));
            edit(c.key, key);
            for (; at < c.model; ++at) s.keys("Down");
            for (; at > c.model; --at) s.keys("Up");
            s.settled();
            s.keys("Enter");
            s.wait_for("beta-model");
            const std::string picker = s.settled();
            EXPECT_TRUE(shows(picker, {"Select Model", "Model Search", "alpha-model"}));
            EXPECT_EQ(picker.find("Fetching"), std::string::npos) << picker;
            const auto asked = upstream.requests();
            ASSERT_FALSE(asked.empty());
            EXPECT_NE(asked.back().raw.find(key), std::string::npos) << "the key typed is sent";
            // The second model, picked, becomes the field's value.
            s.keys("Down Enter");
            s.wait_gone("Model Search");
            const std::string form = s.settled();
            // The field's row (its label whole at 120 columns) holds the model.
            std::string row;
            for (const auto& line : screen_rows(form))
                if (line.find(size.first == 120 ? c.model_label : "beta-model") != std::string::npos) row = line;
            EXPECT_NE(row.find("beta-model"), std::string::npos) << form;
        }
}

// The MCP apps picker lists the apps by their lower-case ids with their
// marks, and the transport picker its three transports, each under its hint
// row, at every size.
TEST(OverlayPickersInTmux, McpAppsAndTransportPickersAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        ASSERT_TRUE(import_files_server(s));
        s.open_mcp_apps_picker(size.first, size.second, "files");
        expect_golden("picker_mcp_apps_" + size_name(size), s.settled());
        s.keys("Escape");
        s.wait_gone("Select MCP Apps");
        s.keys("a");
        s.wait_for("Add MCP Server");
        s.keys("Enter");
        s.settled();
        s.keys("Down Down Enter");
        s.wait_for("Select MCP Transport");
        expect_golden("picker_mcp_transport_" + size_name(size), s.settled());
    }
}

// Home at both sizes: every box keeps its rows and its text. At 80×24 the
// banner gives way to the environment box (six tools, each with its line),
// the Connection Details box keeps its API URL row by leaving the Skills
// counter out, and the hint keeps its first sentence whole.
TEST(PagesInTmux, HomeKeepsItsBoxesWholeAtEverySize) {
    using brindle::cli::tui::testing::box_shows;
    for (auto size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.wait_for("Local environment check");
        const std::string home = s.settled();
        for (const char* tool : {">_ Claude", ">_ Codex", ">_ Gemini", ">_ OpenCode", ">_ Hermes", ">_ OpenClaw"})
            EXPECT_TRUE(box_shows(home, "Local environment check", tool)) << tool << "\n" << home;
        // The last tool's line is inside the box, above its bottom border.
        const auto rows = screen_rows(home);
        std::size_t openclaw = 0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].find(">_ OpenClaw") != std::string::npos) openclaw = i;
        ASSERT_GT(openclaw, 0u) << home;
        ASSERT_LT(openclaw + 2, rows.size()) << home;
        EXPECT_NE(rows[openclaw + 1].find("not installed"), std::string::npos) << home;
        EXPECT_NE(rows[openclaw + 2].find("└"), std::string::npos) << home;
        EXPECT_TRUE(box_shows(home, "Connection Details", "API URL")) << home;
        EXPECT_TRUE(box_shows(home, "Connection Details", "MCP: [")) << home;
        if (size.first >= 120) {
            EXPECT_TRUE(box_shows(home, "Connection Details", "Skills: [")) << home;
            EXPECT_NE(home.find("|____/  |_|  \\_\\ |___| |_| \\_| |____/  |_____| |_____|"), std::string::npos)
                << home;
            EXPECT_NE(home.find("Use the left menu (↑↓ + Enter). ←→ switches focus between menu and content."),
                      std::string::npos)
                << home;
        } else {
            EXPECT_NE(home.find("Use the left menu (↑↓ + Enter).  "), std::string::npos) << home;
            EXPECT_EQ(home.find("switches focus"), std::string::npos) << home;
        }
    }
}

// OpenClaw's env text must read as its section: an array is refused as
// invalid JSON, the editor keeps the text and the file stays as it was.
TEST(PagesInTmux, OpenClawEnvTextOfTheWrongShapeIsInvalidJson) {
    for (auto size : kSizes) {
        SCOPED_TRACE(size_name(size));
        auto session = session_in_tmp();
        PagesSession& s = *session;
        fs::create_directories(s.home() / ".openclaw");
        const std::string before = "{\n  env: { API_TOKEN: 'sk-1' },\n}\n";
        std::ofstream(s.home() / ".openclaw" / "openclaw.json") << before;
        s.start(size.first, size.second);
        s.keys("[");
        s.wait_for("Env Variables");
        s.open_page(4, "[redacted]");
        s.keys("Enter");
        s.wait_for("Edit Env Variables");
        // "[" before the object's first line and "]" after its last: an array.
        s.keys("Home");
        s.type("[");
        s.press("Down", 5);
        s.keys("End");
        s.type("]");
        s.keys("C-s");
        s.wait_for("Invalid JSON");
        const std::string screen = s.settled();
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", "Invalid JSON:")) << screen;
        EXPECT_EQ(screen.find("must be a JSON object"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Edit Env Variables"), std::string::npos) << screen;
        EXPECT_EQ(testing_support::read_file(s.home() / ".openclaw" / "openclaw.json"), before);
    }
}

namespace {

// Whether each word of `text` stands whole on some row of `screen`: a text
// broken inside a word at a row's end fails.
bool words_whole(const std::string& screen, const std::string& text) {
    std::stringstream in(text);
    for (std::string word; in >> word;)
        if (row_holding(screen, word).empty()) {
            ADD_FAILURE() << "\"" << word << "\" is not whole on any row\n" << screen;
            return false;
        }
    return true;
}

} // namespace

// All six apps shown: the header's tabs are drawn in app order up to the
// first that does not fit, and none after it. At 80 columns that one is
// opencode's, so hermes and openclaw, which come after it, are left out too.
TEST(PagesInTmux, TheHeaderDrawsNoTabAfterOneThatDoesNotFit) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        ASSERT_TRUE(s.setup(
            {"settings", "visible-apps", "set", "claude", "codex", "gemini", "open-code", "hermes", "open-claw"}));
        s.start(size.first, size.second);
        s.wait_for("Home");
        const auto header = screen_rows(s.settled()).at(1);
        for (const char* shown : {"claude", "codex", "gemini"})
            EXPECT_NE(header.find(shown), std::string::npos) << shown << "\n" << header;
        for (const char* later : {"opencode", "hermes", "openclaw"})
            EXPECT_EQ(header.find(later) != std::string::npos, size.first == 120) << later << "\n" << header;
    }
}

// The failover queue's hints are the key-hint row (whole hints, "? more"
// where the rest do not fit, listed by the help `?` opens) and its note
// wraps at spaces.
TEST(PagesInTmux, TheFailoverQueueHintsAndNoteKeepTheirWordsWhole) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.open_page(1, "PackyCode");
        s.keys("Right f");
        s.wait_for("Failover Queue");
        const auto screen = s.settled();
        // Without colours a hint reads "key=label".
        const auto hints = row_holding(screen, "↑↓=select");
        ASSERT_FALSE(hints.empty()) << screen;
        EXPECT_TRUE(hints.find("Esc=close") != std::string::npos || hints.find("?=more") != std::string::npos) << hints;
        EXPECT_EQ(hints.find("</>/u/") != std::string::npos, hints.find("</>/u/d=move") != std::string::npos) << hints;
        words_whole(screen, "Failover needs a background proxy session (not in this build): switch providers by hand.");
        // Where the row leaves keys out (at 80 columns) it ends in "? more":
        // `?` opens a help that lists each of them.
        if (size.first > 80 && hints.find("?=more") == std::string::npos) continue;
        ASSERT_NE(hints.find("?=more"), std::string::npos) << screen;
        s.keys("?");
        s.wait_for("Keys of this screen left out");
        const std::string help = s.settled();
        std::size_t left_out = 0;
        for (const std::string key : {"Space/Enter  toggle", "</>/u/d  move", "Esc  close"}) {
            if (hints.find(key.substr(0, key.find("  ")) + "=") != std::string::npos) continue;
            ++left_out;
            EXPECT_NE(help.find(key), std::string::npos) << key << "\n" << help;
        }
        EXPECT_GT(left_out, 0u) << hints;
        s.keys("?");
        s.wait_gone("Keys of this screen left out");
        s.wait_for("Failover Queue");
    }
}

// The usage summary's box grows by the row its text needs at 80 columns:
// the average latency stays on screen.
TEST(PagesInTmux, TheUsageSummaryShowsItsWholeTextAtEverySize) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.open_page(kUsage, "Usage Trend");
        s.keys("2");
        s.wait_for("14 requests");
        const auto screen = s.settled();
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", "avg latency")) << screen;
        words_whole(screen, "7d · 14 requests · avg latency");
        EXPECT_NE(screen.find("Cache Hit"), std::string::npos) << "the gauge is kept\n" << screen;
    }
}

// A provider row's proxy badge is shown whole or not at all: at 80 columns the
// seeded official provider's "[No Proxy Support]" has no room beside its name
// and is left out, never cut to "[No P".
TEST(PagesInTmux, TheProxyBadgeIsWholeOrLeftOutAtEverySize) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.open_page(1, "Claude Official");
        const auto row = row_holding(s.settled(), "Claude Official");
        if (size.first == 120) EXPECT_NE(row.find("Claude Official  [No Proxy Support]"), std::string::npos) << row;
        else EXPECT_EQ(row.find("[No"), std::string::npos) << row;
    }
}

// An OpenClaw section that does not parse is named on its page in the
// reader's own words: in the English interface no Chinese kind comes first.
TEST(PagesInTmux, AnOpenClawSectionThatDoesNotParseIsNamedInTheReadersWords) {
    for (auto size : kSizes) {
        SCOPED_TRACE(size_name(size));
        auto session = session_in_tmp();
        PagesSession& s = *session;
        fs::create_directories(s.home() / ".openclaw");
        std::ofstream(s.home() / ".openclaw" / "openclaw.json") << "{\n  env: [1, 2],\n}\n";
        s.start(size.first, size.second);
        s.keys("[");
        s.wait_for("Env Variables");
        s.open_page(4, "Failed to parse env");
        const std::string screen = s.settled();
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", "Failed to parse env config")) << screen;
        EXPECT_EQ(screen.find("配置错误"), std::string::npos) << screen;
    }
}
