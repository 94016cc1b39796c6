// What a page of the terminal UI remembers is its own: another page's
// functions cannot name it, nor can another room's; and the open overlay is
// changed by its own keys, its opener and the answers of the room that
// declares its kind only. Each case compiles a
// real source of the terminal UI with a function added at its end, with the
// flags the build gives that source, and the build must refuse the reach
// into another page's part or another room's overlay while letting the
// page's and the room's own through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/compile_probe.h"
#include "testing/compiled_units.h"
#include "testing/macro_text.h"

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

namespace {

// Each part or overlay kind the text declares reachable ("PagePart<data::X>",
// "OverlayPart<Overlay::Kind::Y>"), spaces and line breaks as the compiler
// takes them.
std::vector<std::string> reaches_declared(const std::string& text) {
    static const std::regex declared(
        R"re(struct\s+((?:navigation\s*::\s*)?(?:PagePart|OverlayPart))\s*<\s*([^>]*?)\s*>\s*:)re");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declared); it != std::sregex_iterator(); ++it) {
        std::string what = (*it)[1].str() + "<" + (*it)[2].str() + ">";
        what.erase(std::remove_if(what.begin(), what.end(), [](unsigned char c) { return std::isspace(c); }),
                   what.end());
        if (what.starts_with("navigation::")) what.erase(0, 12);
        out.push_back(what);
    }
    return out;
}

} // namespace

// A page's part is declared reachable once, by the page's own files: a
// second declaration in another room would let that room through the wall
// (the compiler cannot tell one declaration from its copy).
TEST(PageWalls, EachPartAndOverlayKindIsDeclaredReachableInOneFile) {
    struct Probe {
        const char* what;
        const char* text;
        std::vector<std::string> found;
    };
    const std::vector<Probe> probes = {
        {"one line", "template <>\nstruct PagePart<data::A> : PageReach<data::A> {};", {"PagePart<data::A>"}},
        {"split over lines, qualified",
         "template <> struct navigation::PagePart<\n  data::A >\n : PageReach<data::A> {};",
         {"PagePart<data::A>"}},
        {"an overlay kind",
         "template <>\nstruct OverlayPart<Overlay::Kind::K> : OverlayReach<Overlay::Kind::K> {};",
         {"OverlayPart<Overlay::Kind::K>"}},
        {"the primary template declares none", "template <class Part>\nstruct PagePart;", {}},
    };
    for (const Probe& p : probes) EXPECT_EQ(reaches_declared(p.text), p.found) << p.what;

    std::map<std::string, std::set<std::string>> files_of;
    const fs::path root = tui_dir().parent_path().parent_path();
    const fs::path real = fs::weakly_canonical(root);
    int files = 0;
    for (const fs::path& path : testing_support::program_files_under(root)) {
        ++files;
        for (const std::string& what : reaches_declared(testing_support::program_text(path)))
            files_of[what].insert(path.lexically_relative(real).string());
    }
    EXPECT_GT(files, 300) << "the console's sources were not found";
    EXPECT_GT(files_of.size(), 15u) << "no declaration was found";
    for (const auto& [what, where] : files_of) {
        std::string list;
        for (const auto& f : where) list += "\n  " + f;
        EXPECT_EQ(where.size(), 1u) << what << " is declared reachable in more than one file:" << list;
    }
}
