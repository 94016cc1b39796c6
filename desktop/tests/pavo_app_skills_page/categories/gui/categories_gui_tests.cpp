// The earlier skills pages in a real window on Xvfb, driven with xdotool.
// With the later skills-page extensions made to fail at install, the start-up
// list leaves the rounded-card page: opened from the sidebar, categories
// switched, a skill selected (state file), the search, the usage counts and
// the way back. Each version alone draws its own entries, and the real
// program reports the extensions that failed on standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/ctk.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_app/skills_page/categories/catalog.h"
#include "pavo_app/skills_page/categories/install.h"
#include "pavo_app/skills_page/categories/page_methods.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_app::main_window::App, pavo_app::main_window::install_extensions;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
namespace earlier = pavo_app::skills_page::categories;
using namespace test_support::gui;

namespace {

constexpr const char* kLaterSkillPages =
    "pavo_skill_ui_actions_patch,pavo_skill_nav_align_patch,pavo_restore_skills_catalog_patch";

std::string catalog_json() {
    Dict doc{{"categories",
              List{Dict{{"id", "office"},
                        {"name", "办公"},
                        {"skills", List{Dict{{"id", "docx"}, {"name", "Word Files"}, {"desc", "Writes reports."}},
                                        Dict{{"id", "xlsx"}, {"name", "Sheets"}, {"desc", "Fills tables."}},
                                        Dict{{"id", "pptx"}, {"name", "Slides"}, {"plugin", "office-kit"}}}}},
                   Dict{{"id", "code"},
                        {"name", "代码"},
                        {"skills", List{Dict{{"id", "pdf-tools"}, {"name", "PDF Tools"}, {"desc", "Reads PDF forms."}},
                                        Dict{{"id", "review"}, {"name", "Code Review"}}}}}}}};
    return pavo_base::to_json(Value(doc));
}

class EarlierSkillsGui : public test_support::PavoWindowTest {
protected:
    testing_support::ScopedEnv env;
    void SetUp() override {
        PavoWindowTest::SetUp();
        sign_in(7);
        testing_support::write_file(program / "skill_catalog.json", catalog_json());
        // The catalog beside the window's program folder; no older installation.
        env.set("OLD_PAVO_APP", (home.home() / "old-install").string());
    }
    static void start(App& app) { build_and_reveal(app); }
    static std::string main_area(App& app) { return earlier::skill_page_methods(app.faces()).skill_main->path(); }
    static std::string content(App& app) { return app.chrome().content().path(); }
    // The select button on the entry of the skill named `name`.
    static std::shared_ptr<ctk::CTkButton> select_button_of(App& app, const std::string& name) {
        auto label = find_text(main_area(app), name);
        if (!label) return nullptr;
        const std::string entry = tk::call({"winfo", "parent", label->path()}).str();
        for (const char* text : {"选择", "已选"})
            if (auto b = find_text<ctk::CTkButton>(entry, text)) return b;
        return nullptr;
    }
};

// The "技能" entry of the window's own sidebar.
std::string sidebar_skills_entry(App& app) {
    const auto entry = find_text(app.chrome().sidebar_frame().path(), "技能");
    return entry ? entry->path() : "";
}

} // namespace

TEST_F(EarlierSkillsGui, WithTheLaterSkillPagesFailingTheRoundCardPageServesTheUser) {
    ASSERT_EQ(setenv("PAVO_TEST_FAIL_EXTENSIONS", kLaterSkillPages, 1), 0);
    tk::Interp interp;
    App app(options());
    testing::internal::CaptureStdout();
    install_extensions(app.faces());
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* name : {"pavo_skill_ui_actions_patch", "pavo_restore_skills_catalog_patch"})
        EXPECT_NE(out.find(std::string("[") + name + "] install failed: made to fail by PAVO_TEST_FAIL_EXTENSIONS\n"),
                  std::string::npos)
            << out;
    ASSERT_FALSE(skills_page::store::skills_catalog_page(app.extensions())) << "the catalog page did not install";
    start(app);

    // The widget scaling of the rounded-card version holds for every widget.
    auto probe = ctk::CTkFrame::create(ctk::Parent(app.chrome().root()->path()), {{"width", 100}, {"height", 100}});
    probe->place({{"x", 0}, {"y", 0}});
    tk::settle();
    EXPECT_EQ(probe->winfo_height(), 104);
    probe->destroy();

    const std::string entry = sidebar_skills_entry(app);
    ASSERT_FALSE(entry.empty());
    click(entry);
    ASSERT_EQ(app.pages().page(), "skills");
    earlier::SkillPageMethods& m = earlier::skill_page_methods(app.faces());
    EXPECT_EQ(m.skill_section, "office") << "the first category opens";
    auto office = find_text<ctk::CTkButton>(content(app), "▱  办公  3");
    auto code = find_text<ctk::CTkButton>(content(app), "⌘  代码  2");
    ASSERT_TRUE(office && code) << ::testing::PrintToString(label_texts(content(app)));
    EXPECT_TRUE(find_text<ctk::CTkButton>(content(app), "▥  使用统计"));
    EXPECT_EQ(ctk::opt_color("fg_color", office->cget("fg_color")).light, "#3A3A3E") << "the active entry";
    EXPECT_TRUE(ctk::opt_color("fg_color", code->cget("fg_color")).transparent());
    auto shown = label_texts(main_area(app));
    for (const char* t : {"办公", "办公 Skill  3", "Word Files", "Writes reports.", "Slides", "office-kit"})
        EXPECT_TRUE(contains(shown, t)) << t << " in " << ::testing::PrintToString(shown);
    // Rounded cards of 102 units, at the scaling of 1.04.
    auto word = find_text(main_area(app), "Word Files");
    ASSERT_TRUE(word);
    EXPECT_EQ(tk::call({"winfo", "height", tk::call({"winfo", "parent", word->path()}).str()}).to_int(), 106);
    screenshot(app, "earlier_skills_office.png");

    // Another category from the page's own sidebar.
    click(code->path());
    EXPECT_EQ(m.skill_section, "code");
    shown = label_texts(main_area(app));
    EXPECT_TRUE(contains(shown, "代码 Skill  2"));
    EXPECT_TRUE(contains(shown, "PDF Tools"));
    EXPECT_FALSE(contains(shown, "Word Files"));
    code = find_text<ctk::CTkButton>(content(app), "⌘  代码  2");
    ASSERT_TRUE(code);
    EXPECT_EQ(ctk::opt_color("fg_color", code->cget("fg_color")).light, "#3A3A3E");

    // Selecting a skill saves it and the page, still on 代码, shows it selected.
    auto select = select_button_of(app, "PDF Tools");
    ASSERT_TRUE(select);
    EXPECT_EQ(select->text(), "选择");
    click(select->path());
    ASSERT_TRUE(app.conversation().flush_saves());
    EXPECT_NE(testing_support::read_file(*app.conversation().state_file()).find("\"pdf-tools\""), std::string::npos);
    EXPECT_EQ(m.skill_section, "code");
    select = select_button_of(app, "PDF Tools");
    ASSERT_TRUE(select);
    EXPECT_EQ(select->text(), "已选");
    EXPECT_EQ(ctk::opt_color("fg_color", select->cget("fg_color")).light, "#3A3A3E");
    screenshot(app, "earlier_skills_selected.png");

    // The search box filters the list at each key release; clearing it brings all back.
    auto search = std::dynamic_pointer_cast<ctk::CTkEntry>(
        ctk::Widget::find(tk::call({"grid", "slaves", m.skill_main->inner_path(), "-row", 2}).str_list().at(0)));
    ASSERT_TRUE(search);
    click(search->path());
    xdotool({"type", "--delay", "30", "REVIEW"});
    shown = label_texts(main_area(app));
    EXPECT_TRUE(contains(shown, "Code Review"));
    EXPECT_FALSE(contains(shown, "PDF Tools"));
    EXPECT_TRUE(contains(shown, "代码 Skill  2")) << "the count keeps the category's total";
    xdotool({"type", "--delay", "30", "zz"});
    EXPECT_TRUE(contains(label_texts(main_area(app)), "没有匹配的技能。"));
    std::vector<std::string> erase{"key", "--delay", "30"};
    erase.insert(erase.end(), 8, "BackSpace"); // "REVIEWzz"
    xdotool(erase);
    shown = label_texts(main_area(app));
    EXPECT_TRUE(contains(shown, "PDF Tools") && contains(shown, "Code Review")) << ::testing::PrintToString(shown);

    // The usage counts.
    click(find_text<ctk::CTkButton>(content(app), "▥  使用统计")->path());
    EXPECT_EQ(m.skill_section, "usage");
    std::vector<std::string> cards;
    for (const std::string& card : tk::call({"grid", "slaves", m.skill_main->inner_path()}).str_list())
        if (auto frame = std::dynamic_pointer_cast<ctk::CTkFrame>(ctk::Widget::find(card))) {
            std::vector<std::string> pair = label_texts(card);
            std::string line;
            for (const auto& t : pair) line += (line.empty() ? "" : "=") + t;
            cards.insert(cards.begin(), line); // grid lists the last row first
        }
    EXPECT_EQ(cards, (std::vector<std::string>{"分类数量=2", "Skill 总数=5", "已选择=1"}));
    screenshot(app, "earlier_skills_usage.png");

    // Back to the workspace.
    click(find_text<ctk::CTkButton>(content(app), "‹  返回工作区")->path());
    EXPECT_EQ(app.pages().page(), "chat");
    app.destroy();
    unsetenv("PAVO_TEST_FAIL_EXTENSIONS");
}

// In a normal start the catalog page, installed later, takes the "技能" entry
// over: no earlier version draws, and the widget scaling stays.
TEST_F(EarlierSkillsGui, InANormalStartTheCatalogPageDrawsAndTheScalingStays) {
    ASSERT_EQ(std::getenv("PAVO_TEST_FAIL_EXTENSIONS"), nullptr);
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    start(app);
    click(sidebar_skills_entry(app));
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->outer());
    EXPECT_EQ(tk::call({"winfo", "ismapped", page->outer()->path()}).to_int(), 1);
    EXPECT_FALSE(earlier::skill_page_methods(app.faces()).skill_main) << "no earlier page was built";
    EXPECT_DOUBLE_EQ(ctk::widget_scaling(), 1.04);
    app.destroy();
}

// Which sidebar entries are active and what the main area shows, for
// sections that name one category, none, or two categories at once.
TEST_F(EarlierSkillsGui, TheSidebarMarksEveryEntryOfTheSectionAndTheMainAreaFollows) {
    testing_support::write_file(
        program / "skill_catalog.json",
        R"({"categories":[{"id":"a","name":"办公","skills":[{"id":"s1","name":"First"}]},)"
        R"({"id":"usage","name":"U"},{"id":"a","name":"Dup","skills":[{"id":"s2","name":"Second"}]}]})");
    tk::Interp interp;
    App app(options());
    earlier::install_round_cards(app.faces());
    start(app);
    earlier::SkillPageMethods& m = earlier::skill_page_methods(app.faces());
    struct Case {
        const char* section;
        std::vector<std::string> active;
        const char* title;
    };
    const Case cases[] = {
        {"a", {"▱  办公  1", "✣  Dup  1"}, "Dup"},
        {"skills", {}, "办公"},
        {"usage", {"✣  U  0", "▥  使用统计"}, "使用统计"},
    };
    for (const Case& c : cases) {
        m.show_skill_section(c.section);
        tk::settle();
        EXPECT_EQ(m.skill_section, c.section);
        std::vector<std::string> active;
        const std::string side =
            tk::call({"winfo", "parent", find_text<ctk::CTkButton>(content(app), "‹  返回工作区")->path()}).str();
        for (const std::string& child : ctk::Widget::find(side)->winfo_children())
            if (auto b = std::dynamic_pointer_cast<ctk::CTkButton>(ctk::Widget::find(child));
                b && ctk::opt_color("fg_color", b->cget("fg_color")).light == "#3A3A3E")
                active.push_back(b->text());
        EXPECT_EQ(active, c.active) << c.section;
        const std::string title = tk::call({"grid", "slaves", m.skill_main->inner_path(), "-row", 0}).str_list().at(0);
        EXPECT_EQ(label_texts(title).at(0), c.title) << c.section;
    }
    app.destroy();
}

// Each version alone (the ones after it missing) draws the page with its own
// entries: compact rows with a line above all but the first, tall rows with a
// line under all but the last, or rounded cards; each in its own sizes.
TEST_F(EarlierSkillsGui, EachVersionAloneDrawsItsOwnEntries) {
    struct Case {
        const char* what;
        std::vector<void (*)(earlier::PageWindow)> installs;
        int entry_height, button_height, sidebar_width;
        std::vector<std::size_t> children; // of each entry's outer frame, in list order
        int icon_size;                     // the round box of the glyph, square
    };
    const Case cases[] = {
        {"compact rows", {earlier::install_compact_rows}, 58, 28, 230, {1, 2, 2}, 30},
        {"tall rows", {earlier::install_compact_rows, earlier::install_tall_rows}, 86, 32, 236, {2, 2, 1}, 42},
        {"round cards",
         {earlier::install_compact_rows, earlier::install_tall_rows, earlier::install_round_cards},
         102,
         36,
         252,
         {5, 5, 5},
         44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctk::set_widget_scaling(1.0);
        tk::Interp interp;
        App app(options());
        for (auto install : c.installs) install(app.faces());
        start(app);
        app.pages().show_skills();
        tk::settle();
        const double scale = ctk::widget_scaling();
        auto scaled = [&](int units) { return static_cast<long>(std::lround(units * scale)); };
        earlier::SkillPageMethods& m = earlier::skill_page_methods(app.faces());
        const std::string list = tk::call({"grid", "slaves", m.skill_main->inner_path(), "-row", 4}).str_list().at(0);
        const std::vector<std::string> entries = ctk::Widget::find(list)->winfo_children();
        ASSERT_EQ(entries.size(), c.children.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(tk::call({"winfo", "height", entries[i]}).to_int(), scaled(c.entry_height)) << i;
            EXPECT_EQ(ctk::Widget::find(entries[i])->winfo_children().size(), c.children[i]) << i;
            // The glyph's box keeps its round size, whatever the glyph asks for.
            const auto glyph = find_text(entries[i], "◇");
            ASSERT_TRUE(glyph) << i;
            const std::string box = tk::call({"winfo", "parent", glyph->path()}).str();
            EXPECT_EQ(tk::call({"winfo", "width", box}).to_int(), scaled(c.icon_size)) << i;
            EXPECT_EQ(tk::call({"winfo", "height", box}).to_int(), scaled(c.icon_size)) << i;
        }
        auto button = select_button_of(app, "Word Files");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->winfo_height(), scaled(c.button_height));
        auto back = find_text<ctk::CTkButton>(content(app), "‹  返回工作区");
        ASSERT_TRUE(back);
        const std::string side = tk::call({"winfo", "parent", back->path()}).str();
        EXPECT_EQ(tk::call({"winfo", "width", side}).to_int(), scaled(c.sidebar_width));
        screenshot(app, std::string("earlier_skills_") + c.what + ".png");
        app.destroy();
    }
    ctk::set_widget_scaling(1.0);
}

// The real program: the extensions named in PAVO_TEST_FAIL_EXTENSIONS fail at
// install with one line each on standard output, and the start goes on.
TEST_F(EarlierSkillsGui, TheProgramReportsEachExtensionMadeToFailAndStartsAnyway) {
    testing_support::ChildOptions o;
    o.argv = {(fs::path(PAVO_BIN_DIR) / "pavo").string()};
    o.env = {
        {"PAVO_GUI_SMOKE_TEST_MS", "300"}, {"DISPLAY", display()}, {"PAVO_TEST_FAIL_EXTENSIONS", kLaterSkillPages}};
    auto failing = testing_support::run_process(o, {}, std::chrono::seconds(120));
    EXPECT_EQ(failing.status.code, 0) << failing.err;
    for (const char* name : {"pavo_skill_ui_actions_patch", "pavo_restore_skills_catalog_patch"})
        EXPECT_NE(
            failing.out.find(std::string("[") + name + "] install failed: made to fail by PAVO_TEST_FAIL_EXTENSIONS\n"),
            std::string::npos)
            << failing.out;
    EXPECT_EQ(failing.out.find("[restore-old-pavo-skills] installed"), std::string::npos) << failing.out;

    o.env = {{"PAVO_GUI_SMOKE_TEST_MS", "300"}, {"DISPLAY", display()}, {"PAVO_TEST_FAIL_EXTENSIONS", std::nullopt}};
    auto normal = testing_support::run_process(o, {}, std::chrono::seconds(120));
    EXPECT_EQ(normal.status.code, 0) << normal.err;
    EXPECT_EQ(normal.out.find("install failed"), std::string::npos) << normal.out;
    EXPECT_NE(normal.out.find("[restore-old-pavo-skills] installed"), std::string::npos) << normal.out;
}
