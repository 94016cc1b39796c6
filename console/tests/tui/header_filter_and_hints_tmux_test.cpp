// The real brindle in tmux at 120×36 and 80×24: the header always draws the
// current app's tab, a filter stays with the page it was typed on, an HTTP
// MCP server has no Env row and a service's refusal reads in English.
#include "console/tests/tui/pages_session.h"
#include "console/tests/tui/screen_text.h"

using namespace pages_tmux;

namespace {

std::string header_of(const std::string& screen) {
    const auto first = screen.find('\n') + 1;
    return screen.substr(first, screen.find('\n', first) - first);
}

} // namespace

// All six apps shown: whichever app is current, its tab is drawn; the tabs
// before it in app order are drawn while they fit, and once one does not
// fit none after it but the current one (a plain space between tabs, none
// after the last).
TEST(HeaderInTmux, TheCurrentAppsTabIsDrawnWithEveryAppCurrent) {
    const struct {
        const char* current;
        const char* at_80;
    } cases[] = {
        {"claude", "claude codex gemini"},
        {"codex", "claude codex gemini opencode"},
        {"gemini", "claude codex gemini opencode"},
        {"opencode", "claude codex opencode"},
        {"hermes", "claude codex gemini opencode hermes"},
        {"openclaw", "claude codex gemini openclaw"},
    };
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        ASSERT_TRUE(s.setup(
            {"settings", "visible-apps", "set", "claude", "codex", "gemini", "open-code", "hermes", "open-claw"}));
        s.start(size.first, size.second);
        s.wait_for("Home");
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].current);
            if (i > 0) s.keys("]");
            const std::string header = header_of(s.settled());
            if (size.first == 120)
                EXPECT_EQ(brindle::cli::tui::testing::header_tabs(header),
                          "claude codex gemini opencode hermes openclaw")
                    << header;
            else EXPECT_EQ(brindle::cli::tui::testing::header_tabs(header), cases[i].at_80) << header;
        }
    }
}

// A filter typed on one page is that page's: the next page shows every row
// and no filter, and coming back brings the filter back with its rows.
TEST(FilterInTmux, AFilterStaysWithThePageItWasTypedOn) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.open_menu_entry(2); // MCP Servers
        s.wait_for("MCP Servers");
        s.keys("Right /");
        s.wait_for("┌Filter");
        s.type("zzz");
        s.keys("Enter");
        s.settled();
        s.open_page(1, "PackyCode");
        const std::string providers = s.settled();
        EXPECT_TRUE(hides(providers, {"┌Filter", "zzz"}));
        EXPECT_NE(providers.find("Claude Official"), std::string::npos) << providers;
        s.open_page(2, "┌Filter");
        EXPECT_NE(s.settled().find("zzz"), std::string::npos) << s.capture();
    }
}

// An HTTP or SSE server lists Id, Name, Transport, URL and the five apps:
// no Env row (its stored headers are kept, not edited here).
TEST(McpFormInTmux, AnHttpServerHasNoEnvRow) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.open_page(2, "MCP Servers");
        s.keys("Right a");
        s.wait_for("Add MCP Server");
        s.keys("Enter"); // Custom: the fields
        s.settled();
        EXPECT_NE(row_holding(s.capture(), " Env ").size(), 0u) << "a stdio server has its Env row\n" << s.capture();
        // Id, Name, Transport: Enter opens the transport picker.
        s.keys("Down Down Enter");
        s.wait_for("sse");
        s.keys("Down Enter");
        s.wait_for("URL");
        const std::string http = s.settled();
        EXPECT_EQ(row_holding(http, " Env ").size(), 0u) << http;
        EXPECT_EQ(http.find("Command"), std::string::npos) << http;
    }
}

// A prompt id the prompt service refuses is told in the interface's
// language: in English every word English, the form kept open.
TEST(LanguageInTmux, APromptIdRefusalIsEnglish) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.open_menu_entry(5); // Prompts
        s.wait_for("prompts");
        s.keys("Right a");
        s.wait_for("Create Prompt");
        s.keys("Enter C-u");
        s.type("my id");
        s.keys("Enter C-s");
        s.wait_for("Prompt ID");
        const std::string screen = s.settled();
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(
            screen, "", "Invalid input: Prompt ID can only contain letters, numbers, dots, underscores and hyphens"))
            << screen;
        EXPECT_TRUE(hides(screen, {"无效输入", "提示词"}));
        EXPECT_NE(screen.find("Create Prompt"), std::string::npos) << screen;
    }
}

// A repository text of slashes alone is an empty one, and one without
// "owner/name" a bad format: both said in English.
TEST(LanguageInTmux, RepositoryTextRefusalsAreEnglish) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size_name(size));
        PagesSession s;
        s.start(size.first, size.second);
        s.open_page(3, "🧩 Skills");
        s.keys("Right f");
        s.wait_for("Discover Skills");
        s.keys("r");
        s.wait_for("Skill Repositories");
        for (const auto& [text, refusal] :
             {std::pair<std::string, std::string>{"/", "Invalid input: Repository cannot be empty."},
              {"no-slash", "Invalid input: Invalid repo format. Use owner/name or https://github.com/owner/name"}}) {
            s.keys("a");
            s.settled();
            s.type(text);
            s.keys("Enter");
            s.wait_for("Invalid input:");
            const std::string screen = s.settled();
            EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", refusal)) << screen;
            EXPECT_EQ(screen.find("无效输入"), std::string::npos) << screen;
            s.wait_gone("Invalid input:");
        }
    }
}
