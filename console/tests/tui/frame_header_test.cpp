// The frame header's right-hand group: the proxy badge and the info item
// naming what the app uses, fitted into what the title leaves.
#include <gtest/gtest.h>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/frame/views.h"
#include "console/tests/tui/screen_text.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::text_width;
using brindle::cli::tui::testing::screen_text;
using brindle::cli::tui::testing::shows;

namespace {

using brindle::cli::tui::terminal::Buffer;

data::ProviderRow row(std::string id, std::string name, bool current, bool in_config = true) {
    data::ProviderRow r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.is_current = current;
    r.in_config = in_config;
    return r;
}

// The header's inner row as drawn at the given width (no app tabs).
std::string header_row(core::AppType at, const data::UiData& d, int width) {
    navigation::App a(at, brindle::cli::tui::testing::test_table());
    a.visible_apps.clear();
    Buffer b(width, 24);
    frame::draw(b, a, d);
    const std::string text = screen_text(b);
    const auto first = text.find('\n') + 1;
    return text.substr(first, text.find('\n', first) - first);
}

data::UiData openclaw_with(std::optional<std::string> primary, std::vector<openclaw_config::OpenClawWarning> warnings) {
    data::UiData d;
    d.app = core::AppType::OpenClaw;
    d.providers = {row("anthropic", "Anthropic", true)};
    data::OpenClawSections s;
    if (primary) {
        core::OpenClawAgentsDefaults defaults;
        defaults.model = core::OpenClawDefaultModel{*primary, {}, {}};
        s.agents_defaults = defaults;
    }
    s.warnings = std::move(warnings);
    d.config.openclaw = std::move(s);
    d.config.openclaw_config_path = "/home/u/.openclaw/openclaw.json";
    return d;
}

class FrameHeader : public ::testing::Test {
protected:
    void SetUp() override { (void)cli::base::i18n::set_language(cli::base::i18n::Language::English); }
    void TearDown() override { (void)cli::base::i18n::set_language(cli::base::i18n::Language::English); }
};

} // namespace

TEST_F(FrameHeader, InfoItemNamesWhatEachAppUses) {
    data::UiData claude;
    claude.providers = {row("a", "Relay A", false), row("b", "Relay B", true), row("c", "Relay C", true)};
    data::UiData none;
    none.providers = {row("a", "Relay A", false)};
    data::UiData opencode;
    opencode.providers = {row("a", "A", false, true), row("b", "B", false, false), row("c", "C", false, true)};
    const openclaw_config::OpenClawWarning parse_failed{"config_parse_failed", "bad agents", "agents.defaults"};
    const openclaw_config::OpenClawWarning whole_file{"config_parse_failed", "bad file",
                                                      "/home/u/.openclaw/openclaw.json"};
    const openclaw_config::OpenClawWarning other{"invalid_tools_profile", "odd profile", "tools.profile"};
    struct Case {
        const char* name;
        core::AppType app;
        data::UiData data;
        cli::base::i18n::Language language;
        std::string want; // the end of the header row
    } cases[] = {
        {"first current provider", core::AppType::Claude, claude, cli::base::i18n::Language::English,
         "Proxy: Off     Provider: Relay B  │"},
        {"no current provider", core::AppType::Codex, none, cli::base::i18n::Language::English,
         "Proxy: Off     Provider: None  │"},
        {"no badge without proxy support", core::AppType::Hermes, claude, cli::base::i18n::Language::English,
         "│  brindle" + std::string(68, ' ') + "  Provider: Relay B  │"},
        {"Chinese label loses its colon", core::AppType::Gemini, none, cli::base::i18n::Language::Chinese,
         "代理: 关     供应商: 无  │"},
        {"OpenCode counts providers in config", core::AppType::OpenCode, opencode, cli::base::i18n::Language::English,
         "  OpenCode Config: 2/3 in config  │"},
        {"OpenCode in Chinese", core::AppType::OpenCode, opencode, cli::base::i18n::Language::Chinese,
         "  OpenCode 配置: 2/3 已添加  │"},
        {"OpenClaw primary model", core::AppType::OpenClaw, openclaw_with("anthropic/claude-opus", {other}),
         cli::base::i18n::Language::English, "  Default Model: anthropic/claude-opus  │"},
        {"OpenClaw blank primary", core::AppType::OpenClaw, openclaw_with("  ", {}), cli::base::i18n::Language::English,
         "  Default Model: None  │"},
        {"OpenClaw without agents defaults", core::AppType::OpenClaw, openclaw_with(std::nullopt, {}),
         cli::base::i18n::Language::Chinese, "  默认模型: 无  │"},
        {"OpenClaw agents section did not parse", core::AppType::OpenClaw, openclaw_with(std::nullopt, {parse_failed}),
         cli::base::i18n::Language::English, "  Default Model: Config Error  │"},
        {"OpenClaw file did not parse", core::AppType::OpenClaw, openclaw_with("a/b", {whole_file}),
         cli::base::i18n::Language::Chinese, "  默认模型: 配置错误  │"},
    };
    for (const auto& c : cases) {
        (void)cli::base::i18n::set_language(c.language);
        const std::string got = header_row(c.app, c.data, 100);
        EXPECT_TRUE(got.ends_with(c.want)) << c.name << "\n" << got;
    }
}

namespace {

using brindle::cli::tui::terminal::Buffer;

constexpr core::AppType kAllApps[] = {core::AppType::Claude,   core::AppType::Codex,  core::AppType::Gemini,
                                      core::AppType::OpenCode, core::AppType::Hermes, core::AppType::OpenClaw};

// The header's inner row, from its first inner cell on, with every app
// shown (or none), `current` the app in use.
std::string inner_header_row(core::AppType current, int width, bool tabs) {
    navigation::App a(current, brindle::cli::tui::testing::test_table());
    if (tabs) a.visible_apps.assign(std::begin(kAllApps), std::end(kAllApps));
    else a.visible_apps.clear();
    data::UiData d;
    d.app = current;
    Buffer b(width, 24);
    frame::draw(b, a, d);
    const std::string text = screen_text(b);
    const auto first = text.find('\n') + 1;
    return text.substr(first + std::string("│").size(), text.find('\n', first) - first - std::string("│").size());
}

// The cells between the title and the right group at `width`: where the
// first cell after the title that is not blank stands, less the group's two
// cells of padding, with no tab drawn.
int room_at(core::AppType current, int width) {
    const std::string row = inner_header_row(current, width, false);
    const std::size_t title_end = std::string("  brindle").size();
    return static_cast<int>(row.find_first_not_of(' ', title_end)) - 2 - static_cast<int>(title_end);
}

} // namespace

// The tabs in app order, a plain space between two and none after the last;
// the current app's claimed first, so it is always drawn (the info text
// gives way to it); once a tab does not fit, none after it but the current
// one, even one that would.
TEST_F(FrameHeader, TabsStopAtTheFirstThatDoesNotFitAndTheCurrentOneIsAlwaysDrawn) {
    const struct {
        core::AppType current;
        int room; // cells between the title and the right group
        const char* tabs;
    } cases[] = {
        // claude 8, codex 7, gemini 8, opencode 10, hermes 8, openclaw 10 cells, a cell between two.
        {core::AppType::Claude, 36, "claude codex gemini opencode"},
        // opencode needs 11 more, hermes only 9: hermes comes after it, so it is left out.
        {core::AppType::Claude, 35, "claude codex gemini"},
        {core::AppType::Claude, 34, "claude codex gemini"},
        {core::AppType::OpenCode, 10, "opencode"},
        // Too narrow for the current tab beside the whole info text: the
        // info text gives way, the current tab is drawn.
        {core::AppType::OpenCode, 9, "opencode"},
        {core::AppType::OpenCode, 7, "opencode"},
        {core::AppType::OpenCode, 19, "claude opencode"},
        {core::AppType::Gemini, 8, "gemini"},
        {core::AppType::Codex, 7, "codex"},
        {core::AppType::Hermes, 17, "claude hermes"},
        {core::AppType::OpenClaw, 36, "claude codex gemini openclaw"},
        {core::AppType::OpenClaw, 57, "claude codex gemini opencode hermes openclaw"},
    };
    for (const auto& c : cases) {
        int width = 0;
        for (int w = 20; w < 200 && !width; ++w)
            if (room_at(c.current, w) == c.room) width = w;
        ASSERT_GT(width, 0) << core::app_id(c.current) << " " << c.room;
        const std::string row = inner_header_row(c.current, width, true);
        EXPECT_EQ(brindle::cli::tui::testing::header_tabs(row), c.tabs)
            << core::app_id(c.current) << " in " << c.room << " cells\n"
            << row;
    }
}

TEST_F(FrameHeader, OnlyTheInfoTextGivesWay) {
    data::UiData claude;
    claude.providers = {row("a", "Acme", true)};
    data::UiData opencode;
    opencode.providers = {row("a", "A", false, true), row("b", "B", false, false)};
    // The title takes 9 cells of the inner row (width - 2); the Claude badge
    // "  Proxy: Off  " takes 14 and a space, the padded info 18 (OpenCode 34).
    // A narrower row shortens the info text to what the badge leaves less its
    // four cells of padding, and leaves it out below five; the badge stays.
    struct Case {
        const char* name;
        core::AppType app;
        const data::UiData& data;
        int width;
        std::string want; // the whole header row
    } cases[] = {
        {"badge and info fit", core::AppType::Claude, claude, 44, "│  brindle  Proxy: Off     Provider: Acme  │"},
        {"one cell short: the info is shortened", core::AppType::Claude, claude, 43,
         "│  brindle  Proxy: Off     Provider: Ac…  │"},
        {"five cells after the badge: one of text", core::AppType::Claude, claude, 31,
         "│  brindle  Proxy: Off     …  │"},
        {"four: the info is left out", core::AppType::Claude, claude, 30,
         "│  brindle" + std::string(5, ' ') + "  Proxy: Off  │"},
        {"the badge clipped at the edge", core::AppType::Claude, claude, 18, "│  brindle  Proxy│"},
        {"no badge, fits", core::AppType::OpenCode, opencode, 45, "│  brindle  OpenCode Config: 1/2 in config  │"},
        {"no badge, shortened", core::AppType::OpenCode, opencode, 30, "│  brindle  OpenCode Confi…  │"},
        {"no badge, four cells: dropped", core::AppType::OpenCode, opencode, 15, "│  brindle    │"},
    };
    for (const auto& c : cases) EXPECT_EQ(header_row(c.app, c.data, c.width), c.want) << c.name;
}

// With app tabs, a long name takes what the badge and the current app's tab
// leave: the other tabs get the cells between the current tab and the right
// group, and a name that fills the row leaves them none; the badge and the
// current tab always stay.
TEST_F(FrameHeader, ALongNameFillsWhatTheBadgeLeaves) {
    data::UiData claude;
    claude.providers = {row("a", "Head" + std::string(200, 'N') + "Tail", true)};
    data::UiData fits;
    fits.providers = {row("a", "Acme", true)};
    auto header = [&](const data::UiData& d, int width) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        a.visible_apps = {core::AppType::Claude, core::AppType::Codex};
        Buffer b(width, 24);
        frame::draw(b, a, d);
        const std::string text = screen_text(b);
        const auto first = text.find('\n') + 1;
        return text.substr(first, text.find('\n', first) - first);
    };
    for (int width : {80, 100, 120}) {
        const std::string row = header(claude, width);
        EXPECT_TRUE(row.starts_with("│  brindle claude   Proxy: Off     Provider: HeadNNN")) << row;
        EXPECT_TRUE(row.ends_with("N…  │")) << row;
        EXPECT_EQ(brindle::cli::tui::terminal::text_width(row), width) << row;
    }
    // A name that fits leaves the tabs their room; they begin right after the title.
    const std::string row = header(fits, 80);
    EXPECT_TRUE(row.starts_with("│  brindle claude   codex ")) << row;
    EXPECT_TRUE(row.ends_with("  Proxy: Off     Provider: Acme  │")) << row;
}

// The header's badge and the Home footer's P read one rule for the app's
// route: routed only while a proxy runs with the app's takeover on (and, for
// a managed session naming its apps, naming this one). P is named only where
// it works: giving back a managed route; a foreground proxy stops in its own
// terminal and no key starts one.
TEST_F(FrameHeader, TheBadgeAndTheFooterReadOneRuleForTheRoute) {
    struct Case {
        core::AppType app;
        bool enabled, running, takeover, managed;
        std::vector<std::string> routes;
        std::string badge; // empty: no badge
        bool p_offered;
    } cases[] = {
        {core::AppType::Claude, false, false, false, false, {}, "Proxy: Off", false},
        // The switch and the takeover on, but no proxy runs: nothing routes the app.
        {core::AppType::Claude, true, false, true, false, {}, "Proxy: Off", false},
        // A foreground `proxy serve --takeover`.
        {core::AppType::Codex, true, true, true, false, {}, "Proxy: On", false},
        {core::AppType::Gemini, true, true, true, true, {"gemini"}, "Proxy: On", true},
        {core::AppType::Claude, true, true, true, true, {"codex"}, "Proxy: Off", false},
        {core::AppType::OpenCode, true, true, false, true, {"opencode"}, "", false},
    };
    for (const auto& c : cases) {
        navigation::App a(c.app, brindle::cli::tui::testing::test_table());
        data::UiData d;
        d.app = c.app;
        d.proxy.enabled = c.enabled;
        d.proxy.running = c.running;
        d.proxy.managed = c.managed;
        d.proxy.routed = c.takeover;
        if (c.app != core::AppType::OpenCode) d.proxy.takeover[static_cast<std::size_t>(c.app)] = c.takeover;
        for (const auto& r : c.routes) d.proxy.active_routes.insert(r);
        Buffer b(120, 36);
        frame::draw(b, a, d);
        const std::string text = screen_text(b);
        const std::string header = text.substr(0, text.find('\n', text.find('\n') + 1));
        const std::string footer = text.substr(text.rfind('\n', text.size() - 2) + 1);
        SCOPED_TRACE(std::string(core::app_id(c.app)) + " running=" + std::to_string(c.running));
        if (c.badge.empty()) EXPECT_EQ(header.find("Proxy:"), std::string::npos) << header;
        else EXPECT_NE(header.find(c.badge), std::string::npos) << header;
        // Each hint is a chip: " key " and " label".
        const std::string proxy = c.p_offered ? " P  proxy off  " : "";
        EXPECT_NE(footer.find(" ↑↓  move  " + proxy + " [ ]  switch app"), std::string::npos) << footer;
    }
}

// A toast is a box in the content area that starts with its kind's mark,
// drawn over whatever overlay is open; the footer row keeps its hints.
TEST_F(FrameHeader, AToastShowsItsKindAndStaysInFrontOfAnOverlay) {
    const std::pair<navigation::ToastLevel, std::string> kinds[] = {{navigation::ToastLevel::Info, " ℹ  Saved"},
                                                                    {navigation::ToastLevel::Success, " ✓  Saved"},
                                                                    {navigation::ToastLevel::Warning, " !  Saved"},
                                                                    {navigation::ToastLevel::Error, " ✗  Saved"}};
    for (const auto& [level, want] : kinds) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        a.push_toast("Saved", level);
        Buffer b(80, 24);
        frame::draw(b, a, data::UiData{});
        const std::string text = screen_text(b);
        const auto at = text.find(want);
        ASSERT_NE(at, std::string::npos) << text;
        // Inside a box right of the menu (26 cells), centred in the content area.
        const auto row_start = text.rfind('\n', at) + 1;
        const int column = text_width(text.substr(row_start, at - row_start));
        EXPECT_GT(column, 26 + 4) << text;
        const std::string row = text.substr(row_start, text.find('\n', at) - row_start);
        EXPECT_NE(row.find("│"), std::string::npos) << row;
        EXPECT_TRUE(text.substr(text.rfind('\n', text.size() - 2) + 1).starts_with(" ←→  menu/content")) << text;
    }
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    frame::dialogs::open_text_view(a, navigation::Overlay::Kind::TextView, "Resume Command",
                                   std::vector<std::string>(20, "claude --resume x"));
    a.push_toast("Could not open a terminal; showing the resume command instead: No graphical session to open a "
                 "terminal in",
                 navigation::ToastLevel::Warning);
    Buffer b(80, 24);
    frame::draw(b, a, data::UiData{});
    const std::string text = screen_text(b);
    EXPECT_TRUE(shows(text, {"Resume Command", "!  Could not open a terminal"}));
}

// The snippet editor's hint row keeps the external editor, save and close;
// the keys it leaves out at 80 columns stand on the text box's lower border
// (`?` types into the editor, so "? more" could not show them).
TEST(EditorHints, KeysLeftOutOfTheRowStandOnTheBoxBorder) {
    for (const auto& [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        SCOPED_TRACE(w);
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        frame::editor::EditorSubmit s;
        s.kind = frame::editor::SubmitKind::CommonConfig;
        s.app = core::AppType::Claude;
        s.extract_offered = true;
        frame::editor::open_editor(a, "Common Snippet (Claude)", frame::editor::EditorKind::Json, "{}", s);
        Buffer b(w, h);
        frame::draw(b, a, data::UiData{});
        const std::string text = screen_text(b);
        std::vector<std::string> rows;
        for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
            next = text.find('\n', at);
            if (next == std::string::npos) next = text.size();
            rows.push_back(text.substr(at, next - at));
        }
        std::string hint_row, border_row;
        for (const auto& r : rows) {
            if (r.find("Ctrl+O") != std::string::npos) hint_row = r;
            if (r.find("└") != std::string::npos && r.find("format") != std::string::npos) border_row = r;
        }
        ASSERT_FALSE(hint_row.empty()) << text;
        for (const char* kept : {"external editor", "Ctrl+S", "Esc"})
            EXPECT_NE(hint_row.find(kept), std::string::npos) << kept << "\n" << text;
        // Every key of the editor is named on the screen, on the row or the border.
        for (const char* key : {"↑↓←→", "F2", "F4"})
            EXPECT_TRUE(hint_row.find(key) != std::string::npos || border_row.find(key) != std::string::npos)
                << key << "\n"
                << text;
        if (w == 80) {
            EXPECT_FALSE(border_row.empty()) << text;
        }
    }
}
