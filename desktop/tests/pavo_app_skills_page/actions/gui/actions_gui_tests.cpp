// The skills page's action version in a real window on Xvfb, driven with
// xdotool: the add-skill dialog and the catalog it writes (and a write that
// fails), the download record panel, the usage section, the aligned
// category navigation, and the page the start-up list draws when the catalog
// page is not in it.
#include <gtest/gtest.h>

#include <functional>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/ctk.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_app/skills_page/actions/actions_page.h"
#include "pavo_app/skills_page/actions/install.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "file_size_limit.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_app::main_window::App, pavo_app::main_window::Extension, pavo_app::main_window::install_extensions,
    pavo_app::main_window::ui_patches;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using skills_page::actions::SkillActionsPage;
using namespace test_support::gui;
namespace store = pavo_runtime::skills;

namespace {

// The entries are uneven on purpose of coverage: "code" lists its skills under "items", "Odd" has
// just a label, and "shared" stands in two categories, so the counts are 3 + 2 + 1 = 6. The
// description "kept" is a key that normalisation drops, which shows whether a save preserves the
// file's own content.
const char* kCatalog = R"({
  "categories": [
    {"id": "office", "name": "办公", "description": "kept", "skills": [
      {"id": "docx", "name": "Word Helper", "description": "Writes documents"},
      {"id": "xlsx", "name": "Sheet Helper", "codex_skill": "sheets"},
      {"id": "shared", "name": "Shared Skill"}]},
    {"id": "code", "name": "代码", "items": [
      {"id": "lint", "name": "Lint"}, {"id": "shared", "name": "Shared Skill"}]},
    {"id": "misc", "name": "Misc Tools", "skills": [{"label": "Odd"}]}
  ]
})";

// Runs the page in a real window over a catalog file in the program folder. A test may overwrite
// that file before it builds the App; the checks then read the file back from disk instead of
// trusting what the page displays.
class SkillActionsGui : public test_support::PavoWindowTest {
protected:
    fs::path catalog = program / "skill_catalog.json";

    void SetUp() override {
        // The base fixture is set up first, before the sign-in and the catalog file that build on
        // it.
        PavoWindowTest::SetUp();
        sign_in(7);
        testing_support::write_file(catalog, kCatalog);
    }
    // The window's options with the store in the program folder.
    App::Options options() const {
        App::Options o = PavoWindowTest::options();
        // The program folder comes first, so the page reads and writes the same file that
        // `catalog` names.
        o.skill_store.folders = {program, home.home() / "user-skills"};
        return o;
    }
    // The window with this module's extensions (the alignment too when asked).
    static SkillActionsPage& start(App& app, bool aligned) {
        // The extensions go in before build(), and the wait for the revealed window plus settle()
        // comes after it, so that later clicks and measurements meet widgets that are already laid
        // out. The returned page belongs to the app's extensions and is used while the app lives.
        skills_page::actions::install(app.faces());
        if (aligned) skills_page::actions::install_nav_align(app.extensions());
        use_program_composer(app);
        app.build();
        EXPECT_TRUE(wait_until([&] { return app.chrome().revealed(); }));
        tk::settle();
        return *skills_page::actions::skill_actions_page(app.extensions());
    }
    // Clicks the button of `text` under `parent` until `done` holds: a click
    // that a busy window lost (the button redrawn between press and release)
    // is given again, one that took effect never twice.
    template <class F>
    static bool click_until(const std::string& parent, const std::string& text, F done) {
        // Checks `done` before each click, which matters for a toggle: one click too many would
        // undo the first. The button is looked up afresh each time because a redraw may have
        // replaced it. Four attempts of up to 8 seconds bound the wait at about 32 seconds.
        for (int attempt = 0; attempt < 4 && !done(); ++attempt) {
            if (auto b = find_text<ctk::CTkButton>(parent, text)) click(b->path());
            wait_until(done, std::chrono::seconds(8));
        }
        return done();
    }
    // Looks through label texts; buttons are found with find_text instead.
    static bool shows(const std::string& path, const std::string& text) { return contains(label_texts(path), text); }
    // An option may hold a colour pair or a plain string; a pair answers with its light half. Any
    // other type makes std::get throw, which fails the test.
    static std::string colour(ctk::Widget& w, const std::string& option) {
        const ctk::Opt v = w.cget(option);
        if (const auto* c = std::get_if<ctk::Color>(&v)) return c->light;
        return std::get<std::string>(v);
    }
    // Returns a null pointer when there is no "+" button, because a fatal gtest assertion cannot
    // be used in a function that returns a value. Callers therefore assert on the result before
    // using it.
    static std::shared_ptr<skills_page::actions::AddSkillDialog> open_add_dialog(SkillActionsPage& page) {
        auto plus = find_text<ctk::CTkButton>(page.skill_main->path(), "+");
        EXPECT_TRUE(plus) << "the category header's add tool";
        if (!plus) return nullptr;
        click(plus->path());
        // The pointer is tested before exists(), since the page may not have created its dialog
        // yet when the wait begins.
        EXPECT_TRUE(wait_until([&] { return page.add_skill_dialog() && page.add_skill_dialog()->dialog->exists(); }));
        return page.add_skill_dialog();
    }
};

} // namespace

TEST_F(SkillActionsGui, TheAddSkillDialogWritesTheCatalogWholeAndShowsTheCustomCategory) {
    // Declared before the App so that it outlives it: locals are destroyed in reverse order.
    tk::Interp interp;
    App app(options());
    SkillActionsPage& page = start(app, true);
    app.pages().show_skills();
    tk::settle();
    // The page opens on the first category of the file.
    ASSERT_EQ(page.skill_section, "office");
    auto d = open_add_dialog(page);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dialog->title_label->text(), "自主加技能");

    // Blank fields (spaces count as blank) write nothing.
    type_into(d->name, "   ");
    click(d->add->path());
    ASSERT_TRUE(wait_until([&] { return !d->status->text().empty(); }));
    EXPECT_EQ(d->status->text(), "名称、介绍和 URL 都必须填写。");
    EXPECT_EQ(colour(*d->status, "text_color"), "#FFBD2E");
    // Compared byte for byte, so even a rewrite of the same data in another layout would fail.
    EXPECT_EQ(testing_support::read_file(catalog), kCatalog);

    type_into(d->name, "My Tool");
    type_into(d->description, "Does useful things");
    type_into(d->url, "https://example.test/my-tool");
    click(d->add->path());
    // Waits for the exact success text, because the status already holds the warning from the
    // blank attempt and a test for non-empty text would pass at once.
    ASSERT_TRUE(wait_until([&] { return d->status->text() == "已添加到自定义分类。"; })) << d->status->text();
    EXPECT_EQ(colour(*d->status, "text_color"), "#28C840");
    // The whole screen: the dialogs are windows of their own.
    save_screenshot("skills_actions_add_dialog.png");

    const Value doc = *pavo_base::parse_json(testing_support::read_file(catalog));
    const List cats = doc.get("categories").as_list();
    ASSERT_EQ(cats.size(), 4u) << "the three categories stay, the custom one is appended";
    EXPECT_EQ(cats[0].get("description"), Value("kept")) << "the file is written back whole";
    EXPECT_EQ(cats[3].get("id"), Value("custom"));
    EXPECT_EQ(cats[3].get("name"), Value("自定义"));
    EXPECT_EQ(cats[3].get("description"), Value("用户自主添加的技能。"));
    // The list of keys is compared in order, so both the set of keys and their sequence in the
    // file are fixed here. The id is generated, so just its prefix is checked.
    const Dict skill = cats[3].get("skills").as_list()[0].as_dict();
    EXPECT_EQ(skill.keys(), (std::vector<std::string>{"id", "display_name", "label", "codex_skill", "repo_url",
                                                      "description", "source_type", "local", "installed"}));
    EXPECT_TRUE(skill.get("id").as_string().starts_with("custom_"));
    EXPECT_EQ(skill.get("display_name"), Value("My Tool"));
    EXPECT_EQ(skill.get("repo_url"), Value("https://example.test/my-tool"));
    EXPECT_EQ(skill.get("local"), Value(false));
    for (const auto& entry : fs::directory_iterator(program))
        EXPECT_EQ(entry.path().filename(), "skill_catalog.json") << "no temporary is left beside it";

    // Half a second later the dialog closes on the custom category.
    ASSERT_TRUE(wait_until([&] { return !d->dialog->exists(); }));
    // Read after the dialog has gone, since the switch of category belongs to its closing and not
    // to the click on the add button.
    EXPECT_EQ(page.skill_section, "custom");
    ASSERT_TRUE(wait_until([&] { return shows(page.skill_main->path(), "My Tool"); }));

    // The addition is a finished download record.
    click(find_text<ctk::CTkButton>(page.skill_main->path(), "⇩")->path());
    ASSERT_TRUE(wait_until([&] { return page.download_panel() && page.download_panel()->exists(); }));
    auto panel = page.download_panel();
    EXPECT_TRUE(shows(panel->path(), "My Tool"));
    EXPECT_TRUE(shows(panel->path(), "已添加"));
    // One addition makes one record and so one bar; 1.0 is a full bar.
    auto bars = widgets_in<ctk::CTkProgressBar>(panel->path());
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_DOUBLE_EQ(bars[0]->get(), 1.0);
    app.destroy();
}

// A catalog that has the custom category already: the new skill joins its
// skills in the file, after the one it held.
TEST_F(SkillActionsGui, ASkillAddedToTheCustomCategoryThatIsThereJoinsItsSkillsInTheFile) {
    // The custom category already holds one skill, so the test can tell appending from replacing
    // and from creating a second category with the same id.
    testing_support::write_file(catalog, R"({"categories": [{"id": "office", "name": "办公", "skills": []}, )"
                                         R"({"id": "custom", "name": "自定义", "skills": [{"id": "custom_first"}]}]})");
    tk::Interp interp;
    App app(options());
    SkillActionsPage& page = start(app, true);
    app.pages().show_skills();
    tk::settle();
    auto d = open_add_dialog(page);
    ASSERT_TRUE(d);
    type_into(d->name, "Second Tool");
    type_into(d->description, "Joins the others");
    type_into(d->url, "https://example.test/second-tool");
    click(d->add->path());
    ASSERT_TRUE(wait_until([&] { return d->status->text() == "已添加到自定义分类。"; })) << d->status->text();

    const Value doc = *pavo_base::parse_json(testing_support::read_file(catalog));
    const List cats = doc.get("categories").as_list();
    ASSERT_EQ(cats.size(), 2u) << "no second custom category";
    const List skills = cats[1].get("skills").as_list();
    // The earlier skill keeps index 0 and the new one takes index 1.
    ASSERT_EQ(skills.size(), 2u) << pavo_base::to_json(doc);
    EXPECT_EQ(skills[0].get("id"), Value("custom_first"));
    EXPECT_EQ(skills[1].get("display_name"), Value("Second Tool"));
    ASSERT_TRUE(wait_until([&] { return !d->dialog->exists(); }));
    app.destroy();
}

// A failed save has to leave four things alone: the file, its folder, the download records and the
// open dialog.
TEST_F(SkillActionsGui, AWriteThatFailsShowsTheErrorInRedAndLeavesTheOldCatalog) {
    tk::Interp interp;
    App app(options());
    SkillActionsPage& page = start(app, false);
    app.pages().show_skills();
    auto d = open_add_dialog(page);
    ASSERT_TRUE(d);
    type_into(d->name, "Broken");
    type_into(d->description, "Never saved");
    type_into(d->url, "https://example.test/broken");
    // A size limit below the new catalog's fails the write, as a full disk would.
    bool reported = false;
    {
        // 64 bytes is less than even the starting catalog. The limit stays until the status
        // appears, because the click is handled by the event loop and an earlier release could let
        // the write succeed. The outcome leaves the block in `reported`, so the assertion and the
        // screenshot run with the limit lifted.
        actions_testing::FileSizeLimit limit(64);
        click(d->add->path());
        reported = wait_until([&] { return !d->status->text().empty(); });
    }
    ASSERT_TRUE(reported);
    EXPECT_TRUE(d->status->text().starts_with("保存失败：")) << d->status->text();
    EXPECT_GT(d->status->text().size(), std::string("保存失败：").size()) << "the error follows";
    EXPECT_EQ(colour(*d->status, "text_color"), "#FF5F57");
    save_screenshot("skills_actions_save_failed.png");
    EXPECT_EQ(testing_support::read_file(catalog), kCatalog);
    for (const auto& entry : fs::directory_iterator(program))
        EXPECT_EQ(entry.path().filename(), "skill_catalog.json") << "the temporary is removed";
    // A record is made for an addition that was saved, so a failed one leaves the list empty.
    EXPECT_TRUE(page.download_records().empty()) << "nothing was added";
    // Runs the event loop past the half second after which a successful addition closes its
    // dialog, so a close that was wrongly scheduled would show.
    tk::pump(800);
    EXPECT_TRUE(d->dialog->exists()) << "the dialog stays open to try again";
    app.destroy();
}

// Uses the plain navigation without the alignment, where each row is one button whose text joins
// icon, name and count.
TEST_F(SkillActionsGui, TheCategoryViewSearchesItsSkillsAndTheRefreshReadsTheCatalogAgain) {
    tk::Interp interp;
    App app(options());
    SkillActionsPage& page = start(app, false);
    app.pages().show_skills();
    tk::settle();
    auto rows = widgets_in<ctk::CTkButton>(page.skill_outer->path());
    std::vector<std::string> texts;
    // Leaves out the buttons placed directly in the content area. Buttons nested deeper there can
    // remain, which is why the comparison below takes the first five texts alone.
    for (const auto& b : rows)
        if (b->master() && b->master()->path() != page.skill_main->path()) texts.push_back(b->text());
    EXPECT_EQ(
        std::vector<std::string>(texts.begin(), texts.begin() + 5),
        (std::vector<std::string>{"‹  返回工作区", "▱  办公  3", "⌘  代码  2", "✣  Misc Tools  1", "▥  使用统计"}));
    auto office = find_text<ctk::CTkButton>(page.skill_outer->path(), "▱  办公  3");
    // The open category is marked by both a fill and bold text in this navigation.
    EXPECT_EQ(colour(*office, "fg_color"), "#3A3A3E");
    EXPECT_EQ(std::get<ctk::Font>(office->cget("font")).weight, "bold");

    // The search covers names, descriptions and plugin texts, in any case.
    auto search = widgets_in<ctk::CTkEntry>(page.skill_main->path()).at(0);
    // The leading space and the capitals have to be ignored for a match. "Sheet Helper" does not
    // itself contain "sheets", so the hit can come from its codex_skill alone.
    type_into(search, " SHEETS");
    // Waits for a row to disappear, since "Sheet Helper" was visible before the search and would
    // prove nothing by itself.
    ASSERT_TRUE(wait_until([&] { return !shows(page.skill_main->path(), "Word Helper"); }));
    EXPECT_TRUE(shows(page.skill_main->path(), "Sheet Helper")) << "matched by its plugin text";
    type_into(search, "zzz");
    ASSERT_TRUE(wait_until([&] { return shows(page.skill_main->path(), "没有匹配的技能。"); }));
    EXPECT_TRUE(shows(page.skill_main->path(), "办公 Skill  3")) << "the count shows the whole category";

    // The refresh keeps the category while the file has it, with an empty search.
    click(find_text<ctk::CTkButton>(page.skill_main->path(), "↻")->path());
    // "Word Helper" can return only if the refresh has cleared the "zzz" search.
    ASSERT_TRUE(wait_until([&] { return shows(page.skill_main->path(), "Word Helper"); }));
    EXPECT_EQ(page.skill_section, "office");
    // The rewritten file no longer has "office", so the refresh has to move to the first category
    // that is left.
    testing_support::write_file(catalog,
                                R"({"categories": [{"id": "code", "name": "代码", "skills": [{"id": "lint"}]}]})");
    click(find_text<ctk::CTkButton>(page.skill_main->path(), "↻")->path());
    ASSERT_TRUE(wait_until([&] { return page.skill_section == "code"; }));
    // This skill has just an id, which then serves as its shown name; the lower case sets it apart
    // from the earlier "Lint".
    EXPECT_TRUE(shows(page.skill_main->path(), "lint"));
    app.destroy();
}

// The list holds at most 20 records: 17 old ones and 4 new ones make 21, so "old 0" drops out and
// "old 1" becomes the first.
TEST_F(SkillActionsGui, TheDownloadPanelListsTheLastTwentyRecordsNewestFirstWithTheirProgress) {
    tk::Interp interp;
    App app(options());
    SkillActionsPage& page = start(app, false);
    app.pages().show_skills();
    click(find_text<ctk::CTkButton>(page.skill_main->path(), "⇩")->path());
    ASSERT_TRUE(wait_until([&] { return page.download_panel() && page.download_panel()->exists(); }));
    EXPECT_EQ(page.download_panel()->title_label->text(), "下载进度");
    EXPECT_TRUE(shows(page.download_panel()->path(), "暂无下载任务。"));
    // The empty panel is closed before the records are added, so that the later click has to build
    // a new one.
    page.download_panel()->destroy();

    for (int i = 0; i < 17; ++i) page.ops.add_download_record("old " + std::to_string(i), 100.0, "已添加");
    // Each row gives the name, the progress in percent, the status and the expected bar, which
    // runs from 0 to 1: 25 percent is 0.25. An unknown progress draws an empty bar.
    const std::tuple<std::string, std::optional<double>, std::string, double> shown[] = {
        {"unknown", std::nullopt, "进度未知", 0.0},
        {"quarter", 25.0, "下载中", 0.25},
        {"half", 50.0, "下载中", 0.5},
        {"waiting", 0.0, "等待中", 0.0}};
    // "waiting" goes in by name alone to check the defaults, a progress of 0 and the status "等待中";
    // the others pass their values through.
    for (const auto& [name, progress, status, bar] : shown)
        if (name == "waiting") page.add_download_record(name); // no progress, no status
        else page.ops.add_download_record(name, progress, status);
    ASSERT_EQ(page.download_records().size(), 20u);
    EXPECT_EQ(page.download_records()[0].name, "old 1") << "the 21st pushed the first out";
    EXPECT_EQ(page.download_records()[19].name, "waiting");
    EXPECT_EQ(page.download_records()[19].status, "等待中");

    // Kept for comparison, so that the wait can tell the new panel from the one closed above.
    const auto first_panel = page.download_panel();
    click(find_text<ctk::CTkButton>(page.skill_main->path(), "⇩")->path());
    ASSERT_TRUE(wait_until([&] { return page.download_panel() != first_panel && page.download_panel()->exists(); }));
    auto panel = page.download_panel();
    auto bars = widgets_in<ctk::CTkProgressBar>(panel->path());
    ASSERT_EQ(bars.size(), 20u);
    const auto texts = label_texts(panel->path());
    // Gives the position of a text's first label, where a smaller number means higher in the
    // panel; a text that is missing gets the position past the end.
    auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    EXPECT_LT(at("waiting"), at("half"));
    EXPECT_LT(at("half"), at("unknown")) << "newest first";
    EXPECT_LT(at("等待中"), at("old 16"));
    // The panel runs newest first while `shown` is in order of addition, hence 3 - i: bars[0] is
    // "waiting" at 0.0, bars[1] is "half" at 0.5, bars[2] is "quarter" at 0.25 and bars[3] is
    // "unknown" at 0.0.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(bars[i]->get(), std::get<3>(shown[3 - i])) << i;
    // The last bar belongs to "old 1", added at 100 percent.
    EXPECT_DOUBLE_EQ(bars[19]->get(), 1.0);
    save_screenshot("skills_actions_download_panel.png");
    app.destroy();
}

TEST_F(SkillActionsGui, TheAlignedNavigationLinesNamesUpAndASwitchRedrawsOnlyTheContent) {
    tk::Interp interp;
    App app(options());
    SkillActionsPage& page = start(app, true);
    // Set before the page is shown. One of the two ids is absent from the catalog, which the count
    // of selected skills relies on further down.
    app.conversation().app_state().set(&pavo_state::AccountState::selected_skills,
                                       std::vector<std::string>{"docx", "no-longer-listed"});
    app.pages().show_skills();
    tk::settle();
    std::vector<std::string> keys;
    for (const auto& [key, row] : page.skill_nav_rows) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"__back__", "office", "code", "misc", "usage"}));
    // Finds a row by its key in the ordered list and returns an empty pointer when there is none.
    auto row = [&](const std::string& key) {
        for (const auto& [k, r] : page.skill_nav_rows)
            if (k == key) return r;
        return std::shared_ptr<ctk::CTkFrame>();
    };
    // Icon, name and count columns: every name starts at one edge, every count ends at one.
    std::set<long> name_left, count_right;
    for (const auto& [key, r] : page.skill_nav_rows) {
        auto labels = widgets_in<ctk::CTkLabel>(r->path());
        // The back and usage rows carry no count, so they have two labels where the categories
        // have three.
        const bool counted = key != "__back__" && key != "usage";
        ASSERT_EQ(labels.size(), counted ? 3u : 2u) << key;
        // Positions go into sets, so rows that line up collapse to a single value; a size above 1
        // means that some row is off.
        name_left.insert(labels[1]->winfo_rootx());
        // The right edge is the left edge plus the width, so counts of different widths can still
        // share it.
        if (counted) count_right.insert(labels[2]->winfo_rootx() + labels[2]->winfo_width());
    }
    EXPECT_EQ(tk::call({"winfo", "width", row("office")->parent_path()}).to_int(), 252)
        << "the sidebar keeps its width";
    EXPECT_EQ(name_left.size(), 1u);
    EXPECT_EQ(count_right.size(), 1u);
    EXPECT_EQ(label_texts(row("misc")->path()), (std::vector<std::string>{"✣", "Misc Tools", "1"}));
    EXPECT_EQ(label_texts(row("code")->path()), (std::vector<std::string>{"⌘", "代码", "2"}));
    EXPECT_EQ(colour(*row("office"), "fg_color"), "#3A3A3E");
    // Each row keeps its 40 on screen, its labels centred in it; category rows
    // stand 3 + 2 apart.
    for (const auto& [key, r] : page.skill_nav_rows) {
        EXPECT_EQ(height(r->path()), 40) << key;
        for (const auto& label : widgets_in<ctk::CTkLabel>(r->path())) {
            // The space above and below may differ by one pixel, as an odd remainder cannot be
            // halved: a label 21 high leaves 19, split into 9 and 10.
            const int above = root_y(label->path()) - root_y(r->path());
            const int below = root_y(r->path()) + 40 - root_y(label->path()) - height(label->path());
            EXPECT_LE(std::abs(above - below), 1) << key << " " << label->text();
        }
    }
    // Top to top, the row height plus the gaps: 40 + 3 + 2 = 45.
    EXPECT_EQ(root_y(row("code")->path()) - root_y(row("office")->path()), 45);
    save_screenshot("skills_actions_aligned_nav.png");

    // The usage section counts on the fast path: the page frame stays.
    const std::string outer = page.skill_outer->path();
    // Clicks the name label instead of the row frame, so the labels have to react to clicks as
    // well.
    click(widgets_in<ctk::CTkLabel>(row("usage")->path())[1]->path());
    ASSERT_TRUE(wait_until([&] { return page.skill_section == "usage"; }));
    EXPECT_EQ(page.skill_outer->path(), outer);
    const auto usage = label_texts(page.skill_main->path());
    // Reads the label that directly follows a title, as each figure stands right after its
    // caption; "?" marks a title that is missing or last.
    auto after = [&](const std::string& title) {
        auto it = std::find(usage.begin(), usage.end(), title);
        return it != usage.end() && it + 1 != usage.end() ? *(it + 1) : std::string("?");
    };
    EXPECT_EQ(after("分类数量"), "3");
    // 3 + 2 + 1 = 6, with "shared" counted under both of its categories.
    EXPECT_EQ(after("Skill 总数"), "6") << "a skill in two categories counts twice";
    EXPECT_EQ(after("已选择"), "2") << "an id no longer in the catalog still counts";
    EXPECT_EQ(colour(*row("usage"), "fg_color"), "#3A3A3E");
    // The previous row has to lose its highlight, since the rows stay and are recoloured instead
    // of being drawn anew.
    EXPECT_EQ(colour(*row("office"), "fg_color"), "transparent");
    save_screenshot("skills_actions_usage.png");

    // A click on a count switches too; only colours change on the fast path.
    click(widgets_in<ctk::CTkLabel>(row("code")->path())[2]->path());
    ASSERT_TRUE(wait_until([&] { return page.skill_section == "code"; }));
    EXPECT_EQ(page.skill_outer->path(), outer);
    EXPECT_TRUE(shows(page.skill_main->path(), "Lint"));
    EXPECT_TRUE(shows(page.skill_main->path(), "代码 Skill  2"));
    auto code_name = widgets_in<ctk::CTkLabel>(row("code")->path())[1];
    EXPECT_EQ(colour(*code_name, "text_color"), "#DEDEE3");
    // Here the open row is marked by its fill while its text stays normal, unlike the bold button
    // of the plain navigation.
    EXPECT_EQ(std::get<ctk::Font>(code_name->cget("font")).weight, "normal");

    // The back row shows the chat; the next visit builds the page again.
    click(row("__back__")->path());
    ASSERT_TRUE(wait_until([&] { return app.pages().page() == "chat"; }));
    app.pages().show_skills();
    tk::settle();
    // A new path shows that the page was rebuilt, and the section is back on the first category
    // although "code" was open before.
    EXPECT_NE(page.skill_outer->path(), outer);
    EXPECT_EQ(page.skill_section, "office");
    app.destroy();
}

// Installs the start-up list itself instead of calling start(), so the test also covers that the
// list brings this page and its alignment.
TEST_F(SkillActionsGui, WithoutTheCatalogPageTheStartUpListDrawsThisPageAndSelectsSkills) {
    tk::Interp interp;
    App app(options());
    std::vector<Extension> list;
    for (const Extension& e : ui_patches())
        if (e.name != "pavo_restore_skills_catalog_patch") list.push_back(e);
    install_extensions(app.faces(), list);
    use_program_composer(app);
    app.build();
    ASSERT_TRUE(wait_until([&] { return app.chrome().revealed(); }));
    tk::settle();
    ASSERT_FALSE(skills_page::store::skills_catalog_page(app.extensions()));
    SkillActionsPage* page = skills_page::actions::skill_actions_page(app.extensions());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->nav_align_installed);

    // The window's own "技能" entry opens this page on the first category.
    std::shared_ptr<ctk::CTkLabel> entry;
    for (const auto& l : widgets_in<ctk::CTkLabel>(app.chrome().sidebar_frame().path()))
        if (l->text() == "技能") entry = l;
    ASSERT_TRUE(entry);
    // Waited for because the font is adjusted some time after the window appears.
    EXPECT_TRUE(wait_until([&] { return std::get<ctk::Font>(entry->cget("font")).size == 13; }))
        << "the sidebar font adjustment ran";
    click(entry->path());
    ASSERT_TRUE(wait_until([&] { return app.pages().page() == "skills"; }));
    EXPECT_EQ(page->skill_section, "office");
    EXPECT_TRUE(shows(page->skill_main->path(), "Word Helper"));

    ASSERT_TRUE(find_text<ctk::CTkButton>(page->skill_main->path(), "选择"));
    // Reads the selection from the application state, not from the button, so it holds as soon as
    // the click has taken effect, even before the redraw.
    const auto docx_selected = [&] {
        return app.conversation().app_state().tree().get("selected_skills") == Value(List{Value("docx")});
    };
    // The button is a toggle, so the click is repeated only while the state does not yet hold
    // "docx".
    ASSERT_TRUE(click_until(page->skill_main->path(), "选择", docx_selected));
    ASSERT_TRUE(wait_until([&] { return find_text<ctk::CTkButton>(page->skill_main->path(), "已选") != nullptr; }));
    // Saves can still be pending, so they are flushed before the state file is read; otherwise the
    // file could show the earlier selection.
    ASSERT_TRUE(app.conversation().flush_saves());
    const Value saved = *pavo_base::parse_json(testing_support::read_file(*app.conversation().state_file()));
    EXPECT_EQ(saved.get("selected_skills"), Value(List{Value("docx")}));
    EXPECT_EQ(page->skill_section, "office") << "the page stays on its category";
    save_screenshot("skills_actions_without_catalog_page.png");
    click(find_text<ctk::CTkButton>(page->skill_main->path(), "已选")->path());
    // With a single skill selected, the absence of any "已选" button shows that the selection is
    // gone and the page redrawn.
    ASSERT_TRUE(wait_until([&] { return find_text<ctk::CTkButton>(page->skill_main->path(), "已选") == nullptr; }));
    ASSERT_TRUE(app.conversation().flush_saves());
    // Deselecting the last skill stores an empty list, not a missing key.
    EXPECT_EQ(
        pavo_base::parse_json(testing_support::read_file(*app.conversation().state_file()))->get("selected_skills"),
        Value(List()));
    app.destroy();
}
