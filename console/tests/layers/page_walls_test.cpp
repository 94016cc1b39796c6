// What a page of the terminal UI remembers is its own: another page's
// functions cannot name it, nor can another room's; and the open overlay is
// changed by its own keys, its opener and the answers of the room that
// declares its kind only. Each case compiles a
// real source of the terminal UI with a function added at its end, with the
// flags the build gives that source, and the build must refuse the reach
// into another page's part or another room's overlay while letting the
// page's and the room's own through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/compile_probe.h"

namespace fs = std::filesystem;

namespace {

fs::path tui_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console" / "src" / "cli" / "tui";
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    const char* what;
    const char* source; // under cli/tui
    const char* body;   // of a function taking `navigation::App& app`
    bool compiles;
    const char* refused_for; // a text the compiler's refusal names
};

TEST(PageWalls, APageReachesItsOwnPartAndNoOtherPagesOrOverlays) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const Case cases[] = {
        {"the Usage page moves its own cursor", "pages/usage_view.cpp",
         "page_part<data::UsagePageState>(app).summary_index = 7;", true, ""},
        {"the Skills page moves its own cursor", "pages/skills_pages.cpp",
         "page_part<data::SkillsPageState>(app).index = 7;", true, ""},
        {"the Usage page writes the Skills page's cursor", "pages/usage_view.cpp",
         "page_part<data::SkillsPageState>(app).index = 7;", false,
         "PagePart<brindle::cli::tui::data::SkillsPageState>"},
        {"the Usage page reads the Sessions page's list", "pages/usage_view.cpp",
         "(void)page_part<data::SessionsState>(app).sessions.size();", false,
         "PagePart<brindle::cli::tui::data::SessionsState>"},
        {"the Skills page writes the Usage page's range", "pages/skills_pages.cpp",
         "page_part<data::UsagePageState>(app).stale = true;", false,
         "PagePart<brindle::cli::tui::data::UsagePageState>"},
        {"the MCP page writes the Prompts page's cursor", "mcp_prompt/mcp.cpp",
         "page_part<data::PromptsPageState>(app).index = 7;", false,
         "PagePart<brindle::cli::tui::data::PromptsPageState>"},
        {"a frame writes the Settings page's cursor", "frame/views.cpp",
         "page_part<data::SettingsPageState>(app).index = 7;", false,
         "PagePart<brindle::cli::tui::data::SettingsPageState>"},
        {"a page goes around its part to the App's", "pages/usage_view.cpp",
         "app.part<data::SkillsPageState>().index = 7;", false, "private"},
        {"a page goes around its part to the reach", "pages/usage_view.cpp",
         "navigation::PageReach<data::SkillsPageState>::of(app).index = 7;", false, "private"},
        {"any page marks the shared provider list", "pages/usage_view.cpp", "app.provider_list().selected = 7;", true,
         ""},
        {"a page fills in the question it opens", "pages/usage_view.cpp",
         "app.open_confirm(navigation::ConfirmAction::Notice, \"t\", \"m\").flag = true;", true, ""},
        {"a page writes the open overlay's cursor", "pages/usage_view.cpp", "app.edit_overlay().selected = 7;", false,
         "edit_overlay"},
        {"a page writes the open overlay through its view", "pages/usage_view.cpp", "app.overlay().selected = 7;",
         false, "discards qualifiers"},
        // An answer finds the overlay it waits for only in the room that declares its kind.
        {"the provider form fills in its own model picker", "provider_form/model_picker.cpp",
         "if (auto* o = navigation::overlay_of<navigation::Overlay::Kind::ModelPicker>(app)) o->selected = 7;", true,
         ""},
        {"the provider actions fill in their own speed test's box", "pages/provider_actions.cpp",
         "if (auto* o = navigation::overlay_of<navigation::Overlay::Kind::SpeedtestRunning>(app)) o->lines = {};", true,
         ""},
        {"the provider actions write a box they do not declare", "pages/provider_actions.cpp",
         "if (auto* o = navigation::overlay_of<navigation::Overlay::Kind::StreamCheckRunning>(app)) o->lines = {};",
         false, "OverlayPart<brindle::cli::tui::navigation::Overlay::Kind::StreamCheckRunning>"},
        {"the MCP page writes the provider form's model picker", "mcp_prompt/mcp.cpp",
         "if (auto* o = navigation::overlay_of<navigation::Overlay::Kind::ModelPicker>(app)) o->selected = 7;", false,
         "OverlayPart<brindle::cli::tui::navigation::Overlay::Kind::ModelPicker>"},
        {"the provider form writes the skills' import picker", "provider_form/model_picker.cpp",
         "if (auto* o = navigation::overlay_of<navigation::Overlay::Kind::SkillImportPicker>(app)) o->selected = 7;",
         false, "OverlayPart<brindle::cli::tui::navigation::Overlay::Kind::SkillImportPicker>"},
        {"the Usage page writes the provider actions' failover queue", "pages/usage_view.cpp",
         "if (auto* o = navigation::overlay_of<navigation::Overlay::Kind::FailoverQueue>(app)) o->selected = 7;", false,
         "OverlayPart<brindle::cli::tui::navigation::Overlay::Kind::FailoverQueue>"},
        {"a frame writes the speed test's box", "frame/views.cpp",
         "if (auto* o = navigation::overlay_of<navigation::Overlay::Kind::SpeedtestRunning>(app)) o->lines = {};",
         false, "OverlayPart<brindle::cli::tui::navigation::Overlay::Kind::SpeedtestRunning>"},
        {"a page finds an overlay by a kind known when it runs", "pages/usage_view.cpp",
         "if (auto* o = app.overlay_of(navigation::Overlay::Kind::ModelPicker)) o->selected = 7;", false, "overlay_of"},
        {"a page goes around the wall to the App's", "pages/usage_view.cpp",
         "if (auto* o = app.open_overlay_of(navigation::Overlay::Kind::ModelPicker)) o->selected = 7;", false,
         "private"},
        {"a page goes around the wall to the reach", "mcp_prompt/mcp.cpp",
         "if (auto* o = navigation::OverlayReach<navigation::Overlay::Kind::ModelPicker>::of(app)) o->selected = 7;",
         false, "private"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = tui_dir() / c.source;
        const std::string text = read(source) +
                                 "\nnamespace brindle::cli::tui {\nvoid probe_reach(navigation::App& app) {\n    " +
                                 c.body + "\n}\n} // namespace brindle::cli::tui\n";
        const auto probe = testing_support::compile_text_as(binary, source, text);
        ASSERT_TRUE(probe) << "no compile command for " << source;
        EXPECT_EQ(probe->compiled, c.compiles) << probe->diagnostics;
        if (!c.compiles) {
            EXPECT_NE(probe->diagnostics.find(c.refused_for), std::string::npos) << probe->diagnostics;
        }
    }
}

} // namespace
