// The real brindle in tmux at 120×36 and 80×24: long notices wrap whole in
// boxes that grow to fit, the MCP, prompts and skills pages keep their
// columns and summaries, the proxy panel names the road that works, and a
// bad listen port is asked again with the text typed.
#include "console/tests/tui/pages_session.h"

using namespace pages_tmux;

namespace {

constexpr std::pair<int, int> kSizes[] = {{120, 36}, {80, 24}};

std::string size_name(std::pair<int, int> s) {
    return std::to_string(s.first) + "x" + std::to_string(s.second);
}

} // namespace

// The first provider form's notice and the usage-query notice end in the
// instruction the user needs: it is there, whole, at every size.
TEST(BoxesInTmux, LongNoticesWrapWholeAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        s.start(size.first, size.second);
        s.open_menu_entry(1);
        s.wait_for("PackyCode");
        s.settled();
        s.set_answer_questions(false);
        s.keys("a");
        s.wait_for("About Common Config");
        s.wait_for("snippet.");
        expect_golden("notice_common_config_" + size_name(size), s.settled());
        s.keys("Enter");
        s.wait_gone("About Common Config");
        // The last field is the usage query; Enter on it explains what it needs.
        for (int i = 0; i < 30; ++i) s.keys("Down");
        s.keys("Enter");
        s.wait_for("Configure Usage Query");
        s.wait_for("documentation first.");
        expect_golden("notice_usage_query_" + size_name(size), s.settled());
    }
}

// The MCP page (summary of installed counts, a name and five app columns),
// the prompts page (its app in the title, the active prompt) and the skills
// page, with the content focused.
TEST(PagesInTmux, McpPromptsAndSkillsPagesAtEverySize) {
    for (auto size : kSizes) {
        PagesSession s;
        {
            std::ofstream live(s.home() / ".claude.json");
            live << R"({"mcpServers":{"files":{"type":"stdio","command":"npx","args":["fs"]}}})";
        }
        ASSERT_EQ(s.run({"mcp", "import"}).status.code, 0);
        s.start(size.first, size.second);
        s.open_menu_entry(2);
        s.wait_for("🔌 MCP Servers");
        s.keys("Right");
        s.wait_for("files");
        expect_golden("pages_mcp_" + size_name(size), s.settled());
        s.open_menu_entry(5);
        s.wait_for("💬 Prompts · claude");
        s.keys("Right");
        s.wait_for("active:");
        expect_golden("pages_prompts_" + size_name(size), s.settled());
        s.open_menu_entry(3);
        s.wait_for("🧩 Skills");
        s.keys("Right");
        s.wait_for("Installed");
        expect_golden("pages_skills_" + size_name(size), s.settled());
    }
}

// A port outside 1024-65535 is refused with the reason and asked again, the
// typed text still in the input; a good one is saved.
TEST(PagesInTmux, BadListenPortIsAskedAgainWithTheTypedText) {
    for (auto size : kSizes) {
        PagesSession s;
        s.start(size.first, size.second);
        s.open_menu_entry(kSettings);
        s.wait_for("Visible Apps Mode");
        s.keys("Right");
        for (int i = 0; i < 7; ++i) s.keys("Down");
        s.keys("Enter");
        s.wait_for("Listen Port");
        s.keys("Down Enter");
        s.wait_for("Enter listen port");
        for (int i = 0; i < 6; ++i) s.keys("BSpace");
        s.type("80");
        s.keys("Enter");
        s.wait_for("Invalid port. Enter a number between 1024 and 65535");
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
