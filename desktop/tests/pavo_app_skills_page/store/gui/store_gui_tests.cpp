// The skills page in a real window on Xvfb, driven with xdotool: opened from
// the sidebar, categories switched from the page's own sidebar, a 23-skill
// category paged five at a time, search across categories and back, selection
// saved in the state file, the hover card beside an info button, the content
// area that the wheel never moves, and downloads and updates from a loopback
// git daemon.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/ctk.h"
#include "git_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/text.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/skills/tree_copy.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/store_update.h"
#include "testing/child_process.h"
#include "testing/quiet_stderr.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "tests/support/value_names.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::main_window::install_extensions;
using namespace test_support::gui;
namespace store = pavo_runtime::skills;

namespace {

std::string catalog_json(const std::string& repo_host) {
    List office;
    for (int i = 1; i <= 23; ++i)
        office.push_back(Dict{{"id", "office-" + std::to_string(i)},
                              {"name", "Office Skill " + std::to_string(i)},
                              {"description", "Office helper number " + std::to_string(i)}});
    List code{Dict{{"id", "humanizer"}, {"name", "Humanizer"}, {"repo_url", repo_host + "/acme/humanizer"}},
              Dict{{"id", "pdf-tools"}, {"name", "PDF Tools"}, {"description", "Reads and fills PDF forms."}},
              Dict{{"id", "local-one"},
                   {"name", "Local One"},
                   {"installed", true},
                   {"description", std::string(200, 'w') + " the full text of a long description"}}};
    Dict doc{{"categories",
              List{Dict{{"id", "office"}, {"name", "办公"}, {"description", std::string(90, 'd')}, {"skills", office}},
                   Dict{{"id", "code"}, {"name", "代码"}, {"skills", code}}}}};
    return pavo_base::to_json(Value(doc));
}

class SkillsGui : public test_support::PavoWindowTest {
protected:
    skills_testing::GitServer server;
    fs::path user_skills = home.home() / "user-skills";

    void SetUp() override {
        PavoWindowTest::SetUp();
        sign_in(7);
        testing_support::write_file(program / "skill_catalog.json", catalog_json("https://github.test"));
    }
    // The window's options with the store in the program folder, the user's
    // skills in `user_skills` and GitHub at the git daemon.
    App::Options options() {
        App::Options o = PavoWindowTest::options();
        o.skill_store = {{program, user_skills}, {"github.test", server.base_url() + "/"}, ""};
        return o;
    }
    static void start(App& app) {
        skills_page::store::install_skills_page(app.faces());
        skills_page::store::install_skills_page_transition(app.faces());
        use_program_composer(app);
        app.build();
        ASSERT_TRUE(wait_until([&] { return app.chrome().revealed(); }));
        tk::settle();
    }
    // The window as the program starts it, with every extension of its list
    // (each installs once in a process: one such test a process).
    static void start_with_the_program_list(App& app) {
        install_extensions(app.faces());
        use_program_composer(app);
        app.build();
        ASSERT_TRUE(wait_until([&] { return app.chrome().revealed(); }));
        tk::settle();
    }
    // The window started with the page open on `category`.
    static skills_page::store::SkillsCatalogPage& open_on(App& app, const std::string& category) {
        start(app);
        auto* page = skills_page::store::skills_catalog_page(app.extensions());
        app.pages().show_skills();
        click(page->nav_rows().at(category)->path());
        return *page;
    }
    // Every themed widget under `path` with its text, depth first.
    static void walk(const std::string& path, const std::function<void(ctk::Widget&, const std::string&)>& fn) {
        for (const auto& label : widgets_in<ctk::CTkLabel>(path)) fn(*label, label->text());
    }
    static std::vector<std::string> shown_texts(skills_page::store::SkillsCatalogPage& page) {
        std::vector<std::string> out;
        if (page.current_frame())
            walk(page.current_frame()->path(), [&](ctk::Widget&, const std::string& t) { out.push_back(t); });
        if (page.pager_host())
            walk(page.pager_host()->path(), [&](ctk::Widget&, const std::string& t) { out.push_back(t); });
        return out;
    }
    void button_stays_while_a_download_reports(bool with_manager);
    void a_failed_download_is_said_whole_on_the_card(bool with_manager);
    void no_scroll_bar_beside_the_content(bool with_manager);
    void every_card_of_a_page_stands_whole();
    void sidebar_rows_stand_forty_high();
    static int card_count(skills_page::store::SkillsCatalogPage& page) {
        int n = 0;
        walk(page.current_frame()->path(), [&](ctk::Widget&, const std::string& t) { n += t == "◇"; });
        return n;
    }
};

// The "技能" row of the window's own sidebar.
std::string sidebar_skills_row(App& app) {
    const auto row = find_text(app.chrome().root()->path(), "技能");
    return row ? row->path() : "";
}

} // namespace

TEST_F(SkillsGui, NavigatesPagesSearchesAndSelectsLikeAUser) {
    tk::Interp interp;
    App app(options());
    start(app);
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    ASSERT_TRUE(page);
    EXPECT_EQ(app.conversation().skills().size(), 26u) << "the window's flat catalog";
    const std::string entry = sidebar_skills_row(app);
    ASSERT_FALSE(entry.empty());
    click(entry);
    ASSERT_EQ(app.pages().page(), "skills");
    EXPECT_EQ(page->skill_section(), "selected");
    EXPECT_EQ(page->nav_order(), (std::vector<std::string>{"__back__", "selected", "office", "code"}));
    EXPECT_TRUE(contains(shown_texts(*page), "这个分类暂时没有 Skill。"));

    // A 23-skill category, five per page.
    click(page->nav_rows().at("office")->path());
    EXPECT_EQ(page->skill_section(), "office");
    auto texts = shown_texts(*page);
    EXPECT_TRUE(contains(texts, "办公  23"));
    EXPECT_TRUE(contains(texts, "第 1 / 5 页"));
    EXPECT_EQ(card_count(*page), 5);
    screenshot(app, "skills_office_page1.png");
    auto next = find_text<ctk::CTkButton>(page->pager_host()->path(), "下一页");
    ASSERT_TRUE(next);
    for (int i = 0; i < 4; ++i)
        click(next->exists() ? next->path() : find_text<ctk::CTkButton>(page->pager_host()->path(), "下一页")->path());
    texts = shown_texts(*page);
    EXPECT_TRUE(contains(texts, "第 5 / 5 页"));
    EXPECT_TRUE(contains(texts, "Office Skill 23"));
    EXPECT_EQ(card_count(*page), 3);
    EXPECT_EQ(ctk::opt_text("state", find_text<ctk::CTkButton>(page->pager_host()->path(), "下一页")->cget("state")),
              "disabled");
    EXPECT_EQ(ctk::opt_text("state", find_text<ctk::CTkButton>(page->pager_host()->path(), "上一页")->cget("state")),
              "normal");

    // Categories come back from the cache, at the page they were left on.
    const int renders = page->renders();
    click(page->nav_rows().at("code")->path());
    click(page->nav_rows().at("office")->path());
    EXPECT_EQ(page->renders(), renders + 1) << "only the first visit of 代码 draws";
    EXPECT_TRUE(contains(shown_texts(*page), "第 5 / 5 页"));

    // Search across categories, then back to the category.
    // Ctrl+A selects what was typed, so the next text replaces it.
    click(page->search_entry()->path());
    xdotool({"type", "--delay", "20", "zzz"});
    ASSERT_TRUE(wait_until([&] { return page->search_entry()->get() == "zzz"; }));
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", "pdf"});
    // The search of "zzz" is already active: wait for the page to show what "pdf" finds.
    ASSERT_TRUE(wait_until([&] {
        return page->search_entry()->get() == "pdf" && page->search_active() &&
               contains(shown_texts(*page), "PDF Tools");
    }));
    texts = shown_texts(*page);
    EXPECT_TRUE(contains(texts, "搜索结果  1"));
    EXPECT_TRUE(contains(texts, "PDF Tools"));
    screenshot(app, "skills_search.png");
    xdotool({"key", "BackSpace", "BackSpace", "BackSpace"});
    ASSERT_TRUE(wait_until([&] { return !page->search_active(); }));
    EXPECT_EQ(page->current_section(), std::optional<std::string>("office"));
    EXPECT_TRUE(contains(shown_texts(*page), "第 5 / 5 页"));

    // Select a present skill, see it saved, and deselect it on "已选择".
    click(page->nav_rows().at("code")->path());
    auto select = find_text<ctk::CTkButton>(page->current_frame()->path(), "选择");
    ASSERT_TRUE(select);
    click(select->path());
    EXPECT_EQ(select->text(), "✓ 已选择");
    ASSERT_TRUE(app.conversation().flush_saves());
    EXPECT_NE(testing_support::read_file(*app.conversation().state_file()).find("\"local-one\""), std::string::npos);
    click(page->nav_rows().at("selected")->path());
    EXPECT_TRUE(contains(shown_texts(*page), "Local One"));
    auto chosen = find_text<ctk::CTkButton>(page->current_frame()->path(), "✓ 已选择");
    ASSERT_TRUE(chosen);
    click(chosen->path());
    EXPECT_FALSE(contains(shown_texts(*page), "Local One")) << "the card leaves 已选择";
    ASSERT_TRUE(app.conversation().flush_saves());
    EXPECT_EQ(testing_support::read_file(*app.conversation().state_file()).find("\"local-one\""), std::string::npos);

    // The back row returns to the workspace; the page is kept and reused.
    click(page->nav_rows().at("__back__")->path());
    EXPECT_EQ(app.pages().page(), "chat");
    const std::string outer = page->outer()->path();
    app.pages().show_skills();
    EXPECT_EQ(page->outer()->path(), outer);
    tk::settle();
    EXPECT_EQ(tk::call({"winfo", "ismapped", outer}).to_int(), 1);
    app.destroy();
}

// The cards on screen are given the next page's or the next search's skills:
// their names, descriptions, hover texts and action buttons are those of the
// skills now shown, with nothing of the ones before left behind.
TEST_F(SkillsGui, APageChangeAndANewSearchShowOnlyTheNewSkills) {
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "office");
    auto texts = shown_texts(*page);
    EXPECT_TRUE(contains(texts, "Office Skill 1"));
    click(find_text<ctk::CTkButton>(page->pager_host()->path(), "下一页")->path());
    texts = shown_texts(*page);
    EXPECT_TRUE(contains(texts, "第 2 / 5 页"));
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(contains(texts, "Office Skill " + std::to_string(i)), i > 5) << i;
    EXPECT_TRUE(contains(texts, "Office helper number 6"));
    EXPECT_EQ(card_count(*page), 5);
    screenshot(app, "skills_office_page2.png");
    // The first card's info button (after the header's) tells of the sixth skill.
    std::vector<std::string> infos;
    walk(page->current_frame()->path(), [&](ctk::Widget& w, const std::string& t) {
        if (t == "i") infos.push_back(w.path());
    });
    ASSERT_EQ(infos.size(), 6u);
    move_to(infos[1]);
    ASSERT_TRUE(wait_until([&] { return !page->hover_card().window().empty(); }, std::chrono::seconds(10)));
    std::vector<std::string> tip_texts;
    std::function<void(const std::string&)> collect = [&](const std::string& p) {
        if (tk::call({"winfo", "class", p}).str() == "Label") tip_texts.push_back(tk::call({p, "cget", "-text"}).str());
        for (const std::string& c : tk::call({"winfo", "children", p}).str_list()) collect(c);
    };
    collect(page->hover_card().window());
    EXPECT_TRUE(contains(tip_texts, "Office Skill 6"));
    EXPECT_TRUE(contains(tip_texts, "Office helper number 6"));
    move_to(page->search_entry()->path());
    ASSERT_TRUE(wait_until([&] { return page->hover_card().window().empty(); }, std::chrono::seconds(10)));

    // A download card, then a present skill with a long description in its place.
    click(page->search_entry()->path());
    xdotool({"type", "--delay", "20", "humanizer"});
    ASSERT_TRUE(wait_until([&] { return contains(shown_texts(*page), "Humanizer"); }));
    EXPECT_TRUE(find_text<ctk::CTkButton>(page->current_frame()->path(), "下载"));
    EXPECT_FALSE(find_text<ctk::CTkButton>(page->current_frame()->path(), "i")) << "no description, no info button";
    page->search_entry()->delete_text(0, "end");
    page->search_entry()->insert(0, "local one");
    page->ops.apply_skill_search();
    tk::settle();
    texts = shown_texts(*page);
    EXPECT_TRUE(contains(texts, "Local One"));
    EXPECT_FALSE(contains(texts, "Humanizer"));
    EXPECT_FALSE(find_text<ctk::CTkButton>(page->current_frame()->path(), "下载"));
    EXPECT_TRUE(find_text<ctk::CTkButton>(page->current_frame()->path(), "选择"));
    EXPECT_TRUE(find_text<ctk::CTkButton>(page->current_frame()->path(), "i"));
    EXPECT_EQ(card_count(*page), 1);
    // The long description is cut to two lines with "…".
    bool clamped = false;
    walk(page->current_frame()->path(),
         [&](ctk::Widget&, const std::string& t) { clamped = clamped || (t.starts_with("wwww") && t.ends_with("…")); });
    EXPECT_TRUE(clamped);
    screenshot(app, "skills_search_reused_card.png");

    // A section of one page has no pager.
    click(page->nav_rows().at("code")->path());
    EXPECT_FALSE(contains(shown_texts(*page), "第 1 / 1 页"));
    EXPECT_FALSE(find_text<ctk::CTkButton>(page->pager_host()->path(), "下一页"));
    click(page->nav_rows().at("office")->path());
    EXPECT_TRUE(contains(shown_texts(*page), "第 2 / 5 页"));
    app.destroy();
}

TEST_F(SkillsGui, HoverCardOpensInsideTheScreenAndClosesWhenThePointerLeaves) {
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "code");
    auto info = find_text<ctk::CTkButton>(page->current_frame()->path(), "i");
    ASSERT_TRUE(info);
    move_to(info->path());
    ASSERT_TRUE(wait_until([&] { return !page->hover_card().window().empty(); }, std::chrono::seconds(10)));
    const std::string tip = page->hover_card().window();
    ASSERT_TRUE(wait_until(
        [&] {
            return tk::call({"winfo", "ismapped", tip}).to_int() == 1;
        },
        std::chrono::seconds(10)));
    const int x = static_cast<int>(tk::call({"winfo", "rootx", tip}).to_int());
    const int y = static_cast<int>(tk::call({"winfo", "rooty", tip}).to_int());
    const int w = static_cast<int>(tk::call({"winfo", "width", tip}).to_int());
    const int h = static_cast<int>(tk::call({"winfo", "height", tip}).to_int());
    const int sw = static_cast<int>(tk::call({"winfo", "screenwidth", "."}).to_int());
    const int sh = static_cast<int>(tk::call({"winfo", "screenheight", "."}).to_int());
    EXPECT_GE(x, 12);
    EXPECT_GE(y, 12);
    EXPECT_LE(x + w, sw - 12);
    EXPECT_LE(y + h, sh - 12);
    EXPECT_GE(w, 440);
    testing_support::take_screenshot(testing_support::screenshot_dir() / "skills_hover_card.png", "root");
    move_to(page->search_entry()->path());
    EXPECT_TRUE(wait_until([&] { return page->hover_card().window().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(tk::call({"winfo", "exists", tip}).to_int(), 0);
    app.destroy();
}

TEST_F(SkillsGui, TheWheelMovesNothingOverTheContentWhileOtherAreasScroll) {
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "office");
    auto main = page->skill_main();
    // A short window makes the five cards taller than the content area.
    tk::call({"wm", "geometry", app.chrome().root()->path(), "1100x520"});
    tk::settle();
    auto [x, y] = centre(main->path());
    for (int i = 0; i < 3; ++i) xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "5"});
    EXPECT_EQ(main->yview().first, 0.0);
    // Another scrollable area in the same window keeps scrolling.
    auto other =
        ctk::CTkScrollableFrame::create(ctk::Parent(app.chrome().root()->path()), {{"width", 200}, {"height", 120}});
    other->place({{"x", 400}, {"y", 40}});
    for (int i = 0; i < 40; ++i)
        ctk::CTkLabel::create(ctk::Parent(other->inner_path()), {{"text", "row " + std::to_string(i)}})->pack();
    tk::call({"raise", other->path()});
    tk::settle();
    auto [ox, oy] = centre(other->parent_canvas_path());
    for (int i = 0; i < 3; ++i) xdotool({"mousemove", std::to_string(ox), std::to_string(oy), "click", "5"});
    EXPECT_GT(other->yview().first, 0.0);
    app.destroy();
}

// The content area pages and never scrolls: no scroll bar stands beside it
// and the cards run to the search box's right edge, also in the window as the
// program starts it (its extensions redraw every widget once more).
void SkillsGui::no_scroll_bar_beside_the_content(bool with_manager) {
    std::optional<testing_support::WindowManager> wm;
    if (with_manager) wm.emplace();
    tk::Interp interp;
    App app(options());
    start_with_the_program_list(app);
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    ASSERT_TRUE(page);
    click(sidebar_skills_row(app));
    ASSERT_TRUE(wait_until([&] { return page->nav_rows().count("office") > 0; }));
    click(page->nav_rows().at("office")->path());
    tk::settle();
    auto main = page->skill_main();
    ASSERT_TRUE(main && main->scrollbar());
    EXPECT_TRUE(tk::call({"grid", "info", main->scrollbar()->path()}).str().empty())
        << "the content frame's scroll bar is not placed";
    const auto entry = page->search_entry();
    ASSERT_TRUE(entry);
    int cards = 0;
    walk(page->current_frame()->path(), [&](ctk::Widget& w, const std::string& t) {
        if (t != "◇") return;
        ++cards;
        const std::string card = tk::call({"winfo", "parent", w.path()}).str();
        const int card_right =
            static_cast<int>(tk::call({"winfo", "rootx", card}).to_int() + tk::call({"winfo", "width", card}).to_int());
        EXPECT_EQ(card_right, entry->winfo_rootx() + entry->winfo_width())
            << "a card ends where the search box ends: no room is kept for a scroll bar";
    });
    // The page holds as many cards as stand whole (five at most): at this
    // height, four or five for the office category.
    EXPECT_GE(cards, 4);
    EXPECT_LE(cards, 5);
    app.destroy();
}

TEST_F(SkillsGui, NoScrollBarBesideTheContentAndTheCardsReachTheSearchBoxEdge) {
    no_scroll_bar_beside_the_content(false);
}

TEST_F(SkillsGui, UnderAWindowManagerNoScrollBarBesideTheContent) {
    no_scroll_bar_beside_the_content(true);
}

TEST_F(SkillsGui, DownloadThenUpdateFromALoopbackGitDaemon) {
    server.commit("acme/humanizer", {{"SKILL.md", "---\nname: humanizer\n---\n# Humanizer\n"}});
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "code");
    auto download = find_text<ctk::CTkButton>(page->current_frame()->path(), "下载");
    ASSERT_TRUE(download);
    // The status label under the button names the step.
    std::vector<std::string> statuses;
    click(download->path());
    EXPECT_EQ(download->text(), "下载中");
    ASSERT_TRUE(wait_until([&] {
        walk(page->current_frame()->path(), [&](ctk::Widget&, const std::string& t) {
            if (!t.empty() && (statuses.empty() || statuses.back() != t)) statuses.push_back(t);
        });
        return download->text() == "选择";
    })) << ::testing::PrintToString(statuses);
    EXPECT_TRUE(contains(statuses, "下载完成，可选择 · 安全扫描：低风险")) << ::testing::PrintToString(statuses);
    EXPECT_TRUE(fs::exists(user_skills / "humanizer" / "SKILL.md"));
    screenshot(app, "skills_downloaded.png");

    // An upstream change offers "更新" on a fresh drawing of the card.
    server.commit("acme/humanizer", {{"SKILL.md", "---\nname: humanizer\n---\n# Humanizer 2\n"}});
    page->actions().check_update(Dict{{"id", "humanizer"}, {"repo_url", "https://github.test/acme/humanizer"}}, {},
                                 true);
    ASSERT_TRUE(wait_until([&] {
        auto c = page->actions().cached(store::skill_update_cache_key(
            Dict{{"id", "humanizer"}, {"repo_url", "https://github.test/acme/humanizer"}}));
        return c && c->get("available").is_bool();
    }));
    click(page->nav_rows().at("office")->path());
    for (const std::string& child : page->skill_main()->winfo_children()) tk::call({"destroy", child});
    click(page->nav_rows().at("code")->path());
    std::shared_ptr<ctk::CTkButton> update;
    ASSERT_TRUE(wait_until(
        [&] { return (update = find_text<ctk::CTkButton>(page->current_frame()->path(), "更新")) != nullptr; }));
    click(update->path());
    ASSERT_TRUE(wait_until([&] { return update->text() == "已更新"; }));
    EXPECT_NE(testing_support::read_file(user_skills / "humanizer" / "SKILL.md").find("Humanizer 2"),
              std::string::npos);
    app.destroy();
}

TEST_F(SkillsGui, TheStartUpListLeavesTheWidgetScalingAndTheSidebarFonts) {
    tk::Interp interp;
    App app(options());
    start_with_the_program_list(app);
    ASSERT_TRUE(skills_page::store::skills_catalog_page(app.extensions())) << "the page is in the list";
    auto probe = ctk::CTkFrame::create(ctk::Parent(app.chrome().root()->path()), {{"width", 100}, {"height", 100}});
    probe->place({{"x", 0}, {"y", 0}});
    tk::settle();
    EXPECT_EQ(probe->winfo_height(), 104);
    EXPECT_EQ(probe->winfo_width(), 104);
    probe->destroy();
    // The adjustment runs 20 ms after the sidebar stands.
    tk::pump(100);
    // The navigation and workspace texts stand for the rest: session rows
    // drawn again later keep their own fonts.
    const std::set<std::string> watched{"新建任务", "搜索", "技能", "Pavo", "工作区"};
    int labels = 0;
    walk(app.chrome().sidebar_frame().path(), [&](ctk::Widget& w, const std::string& text) {
        if (!watched.contains(std::string(pavo_base::strip(text)))) return;
        const ctk::Opt font = w.cget("font");
        const auto* f = std::get_if<ctk::Font>(&font);
        ASSERT_TRUE(f) << text;
        if (pavo_base::strip(text) == "Pavo") {
            EXPECT_EQ(f->size, 16);
            EXPECT_EQ(f->weight, "bold");
        } else {
            EXPECT_EQ(f->size, 13) << text;
            EXPECT_EQ(f->weight, "normal") << text;
        }
        ++labels;
    });
    EXPECT_GE(labels, 4);
    screenshot(app, "skills_scaled_window.png");
    app.destroy();
}

TEST_F(SkillsGui, APageThatTheDefaultClearDestroysIsBuiltAgainOnTheNextVisit) {
    test_support::ShownWindow on_screen(options(), [](App& a) { skills_page::store::install_skills_page(a.faces()); });
    App& app = on_screen.app;
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    for (int round = 0; round < 2; ++round) {
        app.pages().show_skills();
        tk::settle();
        const std::string outer = page->outer()->path();
        app.pages().show_chat();
        tk::settle();
        EXPECT_EQ(tk::call({"winfo", "exists", outer}).to_int(), 0);
    }
    app.pages().show_skills();
    tk::settle();
    EXPECT_EQ(page->skill_section(), "selected");
    EXPECT_EQ(tk::call({"winfo", "ismapped", page->outer()->path()}).to_int(), 1);
    app.destroy();
}

// A skill whose scan finds destructive commands is not installed before the
// user says so: the window asks, "no" leaves nothing installed and says why
// on the card, "yes" installs it and the card keeps the verdict in view.
TEST_F(SkillsGui, AHighRiskSkillAsksBeforeItIsInstalled) {
    server.commit("acme/humanizer", {{"SKILL.md", "# Humanizer\n"}, {"tools/clean.sh", "#!/bin/sh\nrm -rf /\n"}});
    test_support::ScopedDialogs dialogs;
    dialogs->answer = "no";
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "code");
    auto download = find_text<ctk::CTkButton>(page->current_frame()->path(), "下载");
    ASSERT_TRUE(download);
    click(download->path());
    ASSERT_TRUE(wait_until([&] { return download->text() == "下载" && !dialogs->boxes.empty(); }))
        << download->text() << " " << dialogs->boxes.size() << " " << ::testing::PrintToString(shown_texts(*page));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, "安全提示");
    EXPECT_NE(dialogs->boxes[0].text.find("高风险"), std::string::npos) << dialogs->boxes[0].text;
    EXPECT_NE(dialogs->boxes[0].text.find("destructive_command：tools/clean.sh"), std::string::npos)
        << dialogs->boxes[0].text;
    EXPECT_TRUE(contains(shown_texts(*page), store::HIGH_RISK_DECLINED));
    EXPECT_FALSE(fs::exists(user_skills / "humanizer"));

    dialogs->answer = "yes";
    click(download->path());
    ASSERT_TRUE(wait_until([&] { return download->text() == "选择"; }))
        << download->text() << " " << dialogs->boxes.size() << " " << ::testing::PrintToString(shown_texts(*page));
    EXPECT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_TRUE(fs::exists(user_skills / "humanizer" / "tools" / "clean.sh"));
    bool verdict = false;
    for (const std::string& t : shown_texts(*page))
        verdict = verdict || t.starts_with("下载完成，可选择 · 安全扫描：高风险（destructive_command");
    EXPECT_TRUE(verdict) << ::testing::PrintToString(shown_texts(*page));
    screenshot(app, "skills_high_risk_installed.png");
    app.destroy();
}

// A hostile repository behind a catalog skill: a file over the size setting
// is refused before it is downloaded, a tree of more entries than a skill
// copy takes while git checks it out; the card says why, offers "下载" again,
// and nothing is installed.
TEST_F(SkillsGui, AHostileRepositoryIsRefusedOnTheCard) {
    testing_support::write_file(pavo_data::PavoDataPaths::defaults().settings / "skill_store.json",
                                R"({"max_skill_size_mb": 1})");
    server.commit("acme/humanizer", {{"SKILL.md", "# Humanizer\n"}, {"weights.bin", "w"}});
    fs::resize_file(server.work("acme/humanizer") / "weights.bin", std::uintmax_t{16} << 20);
    server.commit("acme/humanizer", {{"README.md", "weights"}});
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "code");
    auto download = find_text<ctk::CTkButton>(page->current_frame()->path(), "下载");
    ASSERT_TRUE(download);
    const std::string too_big = "Skill 过大，未安装：仓库中有文件超过上限 1 MB（设置项 max_skill_size_mb）";
    click(download->path());
    ASSERT_TRUE(wait_until([&] { return download->text() == "下载" && contains(shown_texts(*page), too_big); }))
        << download->text() << " " << ::testing::PrintToString(shown_texts(*page));
    EXPECT_FALSE(fs::exists(user_skills / "humanizer"));
    screenshot(app, "skills_hostile_refused.png");

    std::map<std::string, std::string> many{{"weights.bin", ""}};
    for (int i = 0; i < 25000; ++i) many["d" + std::to_string(i % 50) + "/f" + std::to_string(i)] = "x";
    server.commit("acme/humanizer", many);
    click(download->path());
    const std::string too_many = pavo_runtime::skills::skill_tree_too_large_message();
    ASSERT_TRUE(wait_until([&] { return download->text() == "下载" && contains(shown_texts(*page), too_many); },
                           std::chrono::seconds(60)))
        << download->text() << " " << ::testing::PrintToString(shown_texts(*page));
    EXPECT_FALSE(fs::exists(user_skills / "humanizer"));
    app.destroy();
}

// The download button becomes "选择" where it stood: the status line and the
// progress bar that come with the download leave it in place, so the user's
// next click, aimed where the button was, selects the skill. On a bare X
// server and under openbox.
void SkillsGui::button_stays_while_a_download_reports(bool with_manager) {
    std::optional<testing_support::WindowManager> wm;
    if (with_manager) wm.emplace();
    server.commit("acme/humanizer", {{"SKILL.md", "---\nname: humanizer\n---\n# Humanizer\n"}});
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "code");
    auto button = find_text<ctk::CTkButton>(page->current_frame()->path(), "下载");
    ASSERT_TRUE(button);
    // Where the button's middle is: its "选择" look is 2 pixels taller, about the same middle.
    auto middle = [&button] {
        const Point c = centre(button->path());
        return std::make_pair(c.x, c.y);
    };
    const auto aimed = middle();
    click(button->path());
    std::set<std::pair<int, int>> places;
    ASSERT_TRUE(wait_until([&] {
        places.insert(middle());
        return button->text() == "选择";
    }));
    tk::settle();
    places.insert(middle());
    EXPECT_EQ(places, (std::set<std::pair<int, int>>{aimed})) << "the button never moved";
    EXPECT_TRUE(contains(shown_texts(*page), "下载完成，可选择 · 安全扫描：低风险"));
    screenshot(app, std::string("skills_downloaded_") + (with_manager ? "openbox" : "bare") + ".png");
    move_pointer({aimed.first, aimed.second});
    xdotool({"click", "1"});
    EXPECT_TRUE(wait_until([&] { return button->text() == "✓ 已选择"; })) << button->text();
    app.destroy();
}

// A download from a repository that is not there: the card says what git
// said last, wrapped onto lines inside the card
// (which grows for them), with nothing cut at its edges; "下载" is offered
// again. On a bare X server and under openbox.
void SkillsGui::a_failed_download_is_said_whole_on_the_card(bool with_manager) {
    std::optional<testing_support::WindowManager> wm;
    if (with_manager) wm.emplace();
    tk::Interp interp;
    App app(options());
    auto* page = &open_on(app, "code");
    auto button = find_text<ctk::CTkButton>(page->current_frame()->path(), "下载");
    ASSERT_TRUE(button);
    click(button->path());
    std::shared_ptr<ctk::CTkLabel> status;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& label : widgets_in<ctk::CTkLabel>(page->current_frame()->path()))
            if (label->text().starts_with("fatal: ")) status = label;
        return status && button->text() == "下载";
    })) << ::testing::PrintToString(shown_texts(*page));
    tk::settle();
    const std::string text = status->text();
    EXPECT_NE(text.find("acme/humanizer"), std::string::npos) << text;
    const std::string card = tk::call({"winfo", "parent", status->path()}).str();
    const int card_left = tk::call({"winfo", "rootx", card}).to_int();
    const int card_top = tk::call({"winfo", "rooty", card}).to_int();
    const int card_right = card_left + tk::call({"winfo", "width", card}).to_int();
    const int card_bottom = card_top + tk::call({"winfo", "height", card}).to_int();
    const int left = status->winfo_rootx(), top = status->winfo_rooty();
    // The whole text is drawn: the label has the room it asks for, inside the card.
    EXPECT_GE(status->winfo_width(), status->winfo_reqwidth());
    EXPECT_GE(status->winfo_height(), status->winfo_reqheight());
    EXPECT_GE(left, card_left);
    EXPECT_LE(left + status->winfo_width(), card_right);
    EXPECT_LE(top + status->winfo_height(), card_bottom);
    // No line is wider than the width it wraps at.
    const int wrap = tk::call({status->text_path(), "cget", "-wraplength"}).to_int();
    EXPECT_GT(wrap, 0);
    EXPECT_LE(tk::call({"winfo", "reqwidth", status->text_path()}).to_int(), wrap + 8) << text;
    screenshot(app, std::string("skills_download_failed_") + (with_manager ? "openbox" : "bare") + ".png");
    app.destroy();
}

TEST_F(SkillsGui, AFailedDownloadIsSaidWholeOnTheCard) {
    a_failed_download_is_said_whole_on_the_card(false);
}

TEST_F(SkillsGui, UnderAWindowManagerAFailedDownloadIsSaidWholeOnTheCard) {
    a_failed_download_is_said_whole_on_the_card(true);
}

TEST_F(SkillsGui, TheButtonStaysWhereItWasWhileADownloadReportsUnderIt) {
    button_stays_while_a_download_reports(false);
}

TEST_F(SkillsGui, UnderAWindowManagerTheButtonStaysWhereItWasWhileADownloadReportsUnderIt) {
    button_stays_while_a_download_reports(true);
}

// The catalog that ships with the program, as a new user first sees it: every
// category under a Chinese name (no id on the page) and every card with its
// description.
TEST_F(SkillsGui, TheShippedCatalogShowsNamesAndADescriptionOnEveryCard) {
    const fs::path shipped = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "skill_catalog.json";
    ASSERT_TRUE(fs::is_regular_file(shipped)) << shipped;
    fs::copy_file(shipped, program / "skill_catalog.json", fs::copy_options::overwrite_existing);
    const Value catalog = *pavo_base::parse_json(testing_support::read_file(shipped));
    tk::Interp interp;
    App app(options());
    start(app);
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    app.pages().show_skills();
    for (const Value& c : catalog.get("categories").as_list()) {
        const std::string id = c.get("id").as_string();
        ASSERT_TRUE(page->nav_rows().count(id)) << id;
        click(page->nav_rows().at(id)->path());
        const std::vector<std::string> texts = shown_texts(*page);
        const std::vector<std::string> nav = label_texts(page->nav_rows().at(id)->path());
        EXPECT_FALSE(contains(nav, id)) << "the category's row names it, not its id";
        EXPECT_TRUE(contains(nav, c.get("name").as_string())) << id;
        for (const std::string& t : texts) EXPECT_EQ(t.find(id), std::string::npos) << t;
        const List skills = c.get("skills").as_list();
        // Five, or the four that stand whole under a description of two lines.
        const int cards = card_count(*page);
        EXPECT_LE(cards, static_cast<int>(std::min<std::size_t>(skills.size(), 5))) << id;
        EXPECT_GE(cards, static_cast<int>(std::min<std::size_t>(skills.size(), 4))) << id;
        for (std::size_t i = 0; i < skills.size() && i < static_cast<std::size_t>(cards); ++i) {
            const std::string desc = skills[i].get("description").as_string();
            EXPECT_FALSE(desc.empty()) << id << " " << i;
            EXPECT_TRUE(contains(texts, desc)) << id << ": " << desc;
        }
        screenshot(app, "skills_shipped_" + id + ".png");
    }
    app.destroy();
}

// Every card of a page stands whole in the content area, above the pager:
// under a description of two lines at the screen's full height, a page holds
// the cards that fit (four), and a shorter window holds fewer; paging still
// reaches every skill once.
void SkillsGui::every_card_of_a_page_stands_whole() {
    List skills;
    for (int i = 1; i <= 12; ++i)
        skills.push_back(Dict{{"id", "w-" + std::to_string(i)},
                              {"name", "Writing Skill " + std::to_string(i)},
                              {"description", "Polishes drafts, number " + std::to_string(i)}});
    std::string two_lines;
    while (pavo_base::cp_length(two_lines) < 220) two_lines += "润色、改写与扩写中英文稿件，保持原意与语气。";
    const Dict doc{
        {"categories",
         List{Dict{{"id", "polish"}, {"name", "写作优化"}, {"description", two_lines}, {"skills", skills}}}}};
    testing_support::write_file(program / "skill_catalog.json", pavo_base::to_json(Value(doc)));
    tk::Interp interp;
    App app(options());
    auto& page = open_on(app, "polish");
    const std::string canvas = page.skill_main()->parent_canvas_path();
    // The cards on the screen: each whole inside the content area; their names.
    auto whole_cards = [&] {
        tk::settle();
        std::vector<std::string> names;
        const int top = root_y(canvas), bottom = top + height(canvas);
        for (const std::string& child : widget_paths(page.current_frame()->path())) {
            auto card = ctk::Widget::find(child);
            if (!card || tk::call({"winfo", "parent", child}).str() != page.current_frame()->path()) continue;
            const auto icon = find_text<ctk::CTkLabel>(child, "◇");
            if (!icon) continue;
            EXPECT_GE(root_y(child), top) << child;
            EXPECT_LE(root_y(child) + height(child), bottom) << "the card's lower edge shows";
            EXPECT_LE(root_y(child) + height(child), root_y(page.pager_host()->path()));
            for (const std::string& t : label_texts(child))
                if (t.starts_with("Writing Skill ")) names.push_back(t);
        }
        return names;
    };
    auto read_all_pages = [&](const std::string& shot) {
        std::vector<std::string> seen;
        auto first = whole_cards();
        const std::size_t per_page = first.size();
        EXPECT_GE(per_page, 1u);
        EXPECT_LT(per_page, 5u) << "five do not fit under two lines of description";
        const std::size_t pages = (12 + per_page - 1) / per_page;
        save_screenshot(shot);
        seen = first;
        for (std::size_t p = 2; p <= pages; ++p) {
            click(find_text<ctk::CTkButton>(page.pager_host()->path(), "下一页")->path());
            EXPECT_TRUE(contains(shown_texts(page), fmt::format("第 {} / {} 页", p, pages)));
            auto names = whole_cards();
            EXPECT_EQ(names.size(), p < pages ? per_page : 12 - per_page * (pages - 1));
            seen.insert(seen.end(), names.begin(), names.end());
        }
        std::set<std::string> once(seen.begin(), seen.end());
        EXPECT_EQ(seen.size(), 12u);
        EXPECT_EQ(once.size(), 12u) << "every skill on one page";
        for (std::size_t p = pages; p > 1; --p)
            click(find_text<ctk::CTkButton>(page.pager_host()->path(), "上一页")->path());
        return per_page;
    };
    const std::size_t full = read_all_pages("skills_whole_cards_800.png");
    // A shorter window (as on a screen 600 high, where the window's least
    // height is the screen's): fewer cards, each still whole.
    tk::call({"wm", "minsize", app.chrome().root()->path(), 1280, 600});
    tk::call({"wm", "geometry", app.chrome().root()->path(), "1280x600"});
    ASSERT_TRUE(wait_until([&] { return whole_cards().size() < full; }));
    read_all_pages("skills_whole_cards_600.png");
    app.destroy();
}

TEST_F(SkillsGui, EveryCardOfAPageStandsWholeAboveThePager) {
    every_card_of_a_page_stands_whole();
}

// The category rows as the user sees them: 40 high whatever their labels ask,
// the labels centred in them, 3 + 2 between two rows.
void SkillsGui::sidebar_rows_stand_forty_high() {
    tk::Interp interp;
    App app(options());
    auto& page = open_on(app, "office");
    tk::settle();
    const std::vector<std::string> order = page.nav_order();
    for (const std::string& key : order) {
        const std::string row = page.nav_rows().at(key)->path();
        EXPECT_EQ(height(row), 40) << key;
        for (const auto& label : widgets_in<ctk::CTkLabel>(row)) {
            const int above = root_y(label->path()) - root_y(row);
            const int below = root_y(row) + height(row) - root_y(label->path()) - height(label->path());
            EXPECT_GE(above, 0) << key << " " << label->text();
            EXPECT_LE(std::abs(above - below), 1) << key << " " << label->text();
        }
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(root_y(page.nav_rows().at(order[3])->path()) - root_y(page.nav_rows().at(order[2])->path()), 45);
    screenshot(app, "skills_sidebar_rows.png");
    app.destroy();
}

TEST_F(SkillsGui, TheSidebarRowsStandFortyHighWithTheirLabelsCentred) {
    sidebar_rows_stand_forty_high();
}

class SkillsGuiUnderOpenbox : public test_support::UnderOpenbox<SkillsGui> {};

TEST_F(SkillsGuiUnderOpenbox, TheSidebarRowsStandFortyHighWithTheirLabelsCentred) {
    sidebar_rows_stand_forty_high();
}

TEST_F(SkillsGuiUnderOpenbox, EveryCardOfAPageStandsWholeAboveThePager) {
    every_card_of_a_page_stands_whole();
}

// Ctrl+A in the search box selects the query under a window manager too, so
// the next text replaces it.
TEST_F(SkillsGuiUnderOpenbox, CtrlASelectsTheSearchQuery) {
    tk::Interp interp;
    App app(options());
    auto& page = open_on(app, "office");
    click(page.search_entry()->path());
    xdotool({"type", "--delay", "20", "zzz"});
    ASSERT_TRUE(wait_until([&] { return page.search_entry()->get() == "zzz"; }));
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", "pdf"});
    ASSERT_TRUE(wait_until([&] { return page.search_entry()->get().size() >= 3 && page.search_active(); }));
    EXPECT_EQ(page.search_entry()->get(), "pdf");
    EXPECT_TRUE(contains(shown_texts(page), "PDF Tools"));
    app.destroy();
}
