// What the failover queue, the live-configuration conflicts, the
// confirmations and the skills pages show, drawn from an App whose records
// are given directly.
#include <gtest/gtest.h>

#include "cli/i18n.h"
#include "cli/tui/app.h"
#include "cli/tui/dialogs.h"
#include "cli/tui/entity_data.h"
#include "cli/tui/views.h"
#include "console/tests/tui/screen_text.h"

using namespace brindle;
using namespace brindle::cli::tui;
using brindle::cli::tui::testing::screen_text;
using Kind = app::Overlay::Kind;

namespace {

class OverlayTexts : public ::testing::Test {
protected:
    void SetUp() override {
        (void)cli::i18n::set_language(cli::i18n::Language::English);
        auto ent = std::make_shared<app::EntityData>();
        ent->app = core::AppType::Claude;
        app_.entities = ent;
    }
    app::EntityData& ent() { return *app_.entities; }
    std::string screen() {
        Buffer b(120, 36);
        ui::draw(b, app_, data_);
        return screen_text(b);
    }
    app::App app_{core::AppType::Claude};
    data::UiData data_;
};

core::Provider provider(std::string id, std::string name, bool queued, std::optional<std::size_t> sort) {
    core::Provider p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.in_failover_queue = queued;
    p.sort_index = sort;
    return p;
}

} // namespace

TEST_F(OverlayTexts, TheFailoverQueueShowsItsStateTheQueueAndWhatItMeans) {
    app_.overlay.kind = Kind::FailoverQueue;
    app_.overlay.title = "Failover Queue";
    auto shown = screen();
    EXPECT_NE(shown.find("No providers configured."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Automatic failover: disabled"), std::string::npos) << shown;

    ent().providers = {provider("a", "Alpha", true, 0), provider("b", "Beta", false, 1),
                       provider("c", "Gamma", true, 2)};
    data_.proxy.failover = true;
    shown = screen();
    EXPECT_NE(shown.find("Automatic failover: enabled"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Auto failover uses only checked providers, in queue order."), std::string::npos) << shown;
    for (const char* cell : {"Queue", "API URL", "#1", "#2", "Alpha", "Gamma"})
        EXPECT_NE(shown.find(cell), std::string::npos) << cell << "\n" << shown;
}

TEST_F(OverlayTexts, ConflictsListWhatFitsAndCountTheRest) {
    app_.overlay.kind = Kind::LiveConfigConflict;
    app_.overlay.title = "Live configuration conflicts";
    for (int i = 0; i < 6; ++i) {
        app_.overlay.lines.push_back("claude env KEY_" + std::to_string(i));
        app_.overlay.lines.push_back("local: l" + std::to_string(i));
        app_.overlay.lines.push_back("brindle: b" + std::to_string(i));
    }
    const auto shown = screen();
    EXPECT_NE(shown.find("Choose which values should be written before brindle"), std::string::npos) << shown;
    EXPECT_NE(shown.find("claude env KEY_0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("local: l1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("KEY_2"), std::string::npos) << "a 20-row box lists two";
    EXPECT_NE(shown.find("... and 4 more conflict(s)"), std::string::npos) << shown;
}

TEST(ConfirmHints, EachKindOfQuestionOffersItsKeys) {
    (void)cli::i18n::set_language(cli::i18n::Language::English);
    using A = app::ConfirmAction;
    const std::pair<A, std::string> cases[] = {
        {A::VisibleAppsDetected, "Enter use auto  N keep current  Esc keep current"},
        {A::VisibleAppsManual, "Enter switch to manual  Esc cancel"},
        {A::Notice, "Enter close  Esc close"},
        {A::CommonConfigNotice, "Enter close"},
        {A::UsageQueryNotice, "Enter close"},
        {A::CancelChatGptLogin, "Enter cancel login  Esc keep waiting"},
        {A::UnsavedForm, "Enter save & exit  N exit w/o save  Esc cancel"},
        {A::DeleteProvider, "Enter confirm  Esc cancel"},
    };
    for (const auto& [action, hint] : cases) EXPECT_EQ(dialogs::confirm_hint(action), hint);
}

TEST_F(OverlayTexts, SkillsPagesCountAppsAndNameTheirColumns) {
    core::InstalledSkill pdf;
    pdf.id = "pdf";
    pdf.name = "  ";
    pdf.directory = "pdf-tools";
    pdf.apps.claude = true;
    pdf.apps.codex = true;
    pdf.description = "Reads PDFs";
    pdf.repo_owner = "acme";
    pdf.repo_name = "tools";
    core::InstalledSkill notes;
    notes.id = "notes";
    notes.name = "Notes";
    notes.directory = "notes";
    notes.apps.claude = true;
    ent().skills = {pdf, notes};
    app_.navigate({app::RouteKind::Skills});
    auto shown = screen();
    EXPECT_NE(shown.find("Installed · Claude: 2 · Codex: 1 · Gemini: 0 · OpenCode: 0 · Hermes: 0"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("pdf-tools"), std::string::npos) << "a blank name shows the directory\n" << shown;
    for (const char* col : {"claude", "codex", "gemini", "opencode", "hermes"})
        EXPECT_NE(shown.find(col), std::string::npos) << col;

    app_.navigate({app::RouteKind::SkillDetail, "PDF-TOOLS"});
    shown = screen();
    for (const char* line : {"Directory: pdf-tools", "Enabled: Claude, Codex", "Repo: acme/tools", "Reads PDFs"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    app_.navigate({app::RouteKind::SkillDetail, "gone"});
    EXPECT_NE(screen().find("Skill not found."), std::string::npos);

    app_.navigate({app::RouteKind::SkillsRepos});
    shown = screen();
    EXPECT_NE(shown.find("No skill repositories configured. Press a to add."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Skill discovery loads results from the repositories enabled here."), std::string::npos);
    app_.navigate({app::RouteKind::SkillsDiscover});
    shown = screen();
    EXPECT_NE(shown.find("Discover Skills — all"), std::string::npos) << shown;
}

TEST_F(OverlayTexts, TheUpdateBoxShowsBothVersionsAndItsTwoButtons) {
    auto open = [&] {
        app_.overlay = {};
        app_.overlay.kind = Kind::UpdateAvailable;
        app_.overlay.title = "Update Available";
        app_.overlay.lines = {"5.1.0", "v5.9.0"};
        app_.overlay.args = {"v5.9.0"};
        app_.overlay.selected = 0;
    };
    open();
    const auto shown = screen();
    for (const char* part : {"Current: v5.1.0 → Latest: v5.9.0", "[ Update ]", "[ Cancel ]", "←→ select"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    auto a = app_.handle_key(data_, {KeyCode::Enter});
    EXPECT_EQ(a.kind, app::ActionKind::StartUpdateDownload);
    EXPECT_EQ(a.args, std::vector<std::string>{"v5.9.0"});
    open();
    (void)app_.handle_key(data_, {KeyCode::Right});
    a = app_.handle_key(data_, {KeyCode::Enter});
    EXPECT_EQ(a.kind, app::ActionKind::None) << "Cancel downloads nothing";
    EXPECT_EQ(app_.overlay.kind, Kind::None);
}

TEST_F(OverlayTexts, ASpeedTestOrStreamCheckResultFitsACompactBoxOrScrollsUnderTheProvidersName) {
    struct Case {
        Kind kind;
        std::string short_title, long_title;
        std::size_t lines;
        bool compact;
    };
    const Case cases[] = {
        {Kind::SpeedtestResult, "Speedtest", "Speedtest: Alpha", 3, true},
        {Kind::StreamCheckResult, "Stream Check", "Stream Check: Alpha", 7, true},
        {Kind::StreamCheckResult, "Stream Check", "Stream Check: Alpha", 9, false},
        {Kind::SpeedtestResult, "Speedtest", "Speedtest: Alpha", 0, false},
    };
    for (const auto& c : cases) {
        app_.overlay = {};
        app_.overlay.kind = c.kind;
        app_.overlay.title = c.short_title;
        app_.overlay.subtitle = c.long_title;
        for (std::size_t i = 0; i < c.lines; ++i) app_.overlay.lines.push_back("result line " + std::to_string(i));
        const auto shown = screen();
        const std::string what = c.long_title + " with " + std::to_string(c.lines) + " lines";
        EXPECT_EQ(shown.find(" " + c.long_title + " ") != std::string::npos, !c.compact) << what << "\n" << shown;
        EXPECT_EQ(shown.find("scroll") != std::string::npos, !c.compact) << what << "\n" << shown;
        EXPECT_NE(shown.find("Esc close"), std::string::npos) << what << "\n" << shown;
        if (c.compact) {
            EXPECT_NE(shown.find(" " + c.short_title + " "), std::string::npos) << what << "\n" << shown;
        }
        for (std::size_t i = 0; i < c.lines; ++i)
            EXPECT_NE(shown.find("result line " + std::to_string(i)), std::string::npos) << what << "\n" << shown;
    }

    // The running box names the provider under the short title.
    app_.overlay = {};
    app_.overlay.kind = Kind::SpeedtestRunning;
    app_.overlay.title = "Speedtest";
    app_.overlay.lines = {"Running: Alpha"};
    const auto running = screen();
    EXPECT_NE(running.find(" Speedtest "), std::string::npos) << running;
    EXPECT_NE(running.find("Running: Alpha"), std::string::npos) << running;
    EXPECT_EQ(running.find("scroll"), std::string::npos) << running;
}
