// The earlier skills-page versions without a display: the catalog file's
// shapes and the fallbacks between the program folder, the older
// installation's folder and the window's own skills; the texts of a skill
// record; the install marks and which builders stay set.
#include <gtest/gtest.h>

#include "pavo_app/main_window/app.h"
#include "pavo_app/skills_page/categories/catalog.h"
#include "pavo_app/skills_page/categories/install.h"
#include "pavo_app/skills_page/categories/page_methods.h"
#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/json_text.h"

namespace fs = std::filesystem;
using namespace pavo_app::skills_page::categories;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// Both sides are compared as parsed values rather than as text, so the spacing of the JSON in a
// case has no effect on the result.
TEST(EarlierSkillsCatalog, NormalisesEachShapeOfTheFile) {
    struct Case {
        const char* what;
        const char* file;
        // Selects the accepted top-level shapes: categories_only reads just an object with
        // "categories", while single_category_too also wraps a bare array or a "skills" object
        // into one category with the id "skills".
        CatalogForms forms;
        const char* expected;
    };
    const auto both = CatalogForms::single_category_too;
    const auto strict = CatalogForms::categories_only;
    // A category's id and name stand in for each other, and an id of 7 becomes the text "7" in
    // both. In a skill, a member that is present stays even when null or empty: category_name null
    // is not replaced by "N". The description takes the first filled text, so desc "" and summary
    // "S" give "S". Entries that are not objects (3, "x", [1]) are dropped under "categories", but
    // a bare array keeps its 5.
    const Case cases[] = {
        {"a name only", R"({"categories":[{"name":"办公"}]})", strict, R"([{"id":"办公","name":"办公","skills":[]}])"},
        {"title, number id, no members", R"({"categories":[{"title":"设计"},{"id":7},{}]})", strict,
         R"([{"id":"设计","name":"设计","skills":[]},{"id":"7","name":"7","skills":[]},)"
         R"({"id":"未分类","name":"未分类","skills":[]}])"},
        {"blanks kept, empty skills give way to items",
         R"({"categories":[{"id":"c","name":" 办公 ","skills":[],"items":[{"id":"a","label":"A"}]}]})", strict,
         R"([{"id":"c","name":" 办公 ","skills":[{"id":"a","label":"A","category_name":" 办公 ",)"
         R"("category_id":"c","display_name":"A","description":""}]}])"},
        {"present members stay, summary and a number name",
         R"({"categories":[{"id":"c","name":"N","skills":[{"display_name":"","category_name":null,"desc":"",)"
         R"("summary":"S"},{"name":5}, 3, "x", [1]]}]})",
         strict,
         R"([{"id":"c","name":"N","skills":[{"display_name":"","category_name":null,"desc":"","summary":"S",)"
         R"("category_id":"c","description":"S"},{"name":5,"category_name":"N","category_id":"c",)"
         R"("display_name":5,"description":""}]}])"},
        {"skill entries as text or an object give none",
         R"({"categories":[{"id":"a","skills":"abc"},{"id":"b","skills":{"k":1}}, 4]})", strict,
         R"([{"id":"a","name":"a","skills":[]},{"id":"b","name":"b","skills":[]}])"},
        {"a bare array is no catalog for the later versions", R"([{"id":"x"}])", strict, "[]"},
        {"a bare array is one category for the first", R"([{"id":"x"}, 5])", both,
         R"([{"id":"skills","name":"技能","skills":[{"id":"x"}, 5]}])"},
        {"a skills object for the first", R"({"skills":[]})", both, R"([{"id":"skills","name":"技能","skills":[]}])"},
        {"categories win over skills", R"({"categories":[],"skills":[{"id":"x"}]})", both, "[]"},
        {"other values", R"("text")", both, "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(normalize_categories(json(c.file), c.forms)), json(c.expected)) << c.what;
    // Unlike text or an object, which count as no skills, a number throws and discards the whole
    // file, including its other categories. read_catalog has to turn such a failure into a step to
    // the next folder, which the "a bad skills value" case below relies on.
    EXPECT_THROW(normalize_categories(json(R"({"categories":[{"id":"a","skills":3}]})"), strict), std::invalid_argument)
        << "a number of skills spoils the file";
}

TEST(EarlierSkillsCatalog, TakesTheFirstFolderThatYieldsCategoriesElseTheWindowsSkills) {
    testing_support::TempHome home;
    const fs::path app = home.home() / "program";
    const fs::path old_app = home.home() / "old";
    // The order is the precedence: the program folder is tried first, the older installation
    // second.
    const CatalogFolders folders{app, old_app};
    const std::string good = R"({"categories":[{"id":"old","name":"旧版"}]})";
    testing_support::write_file(old_app / "skill_catalog.json", good);
    struct Case {
        const char* what;
        std::string beside_program;
    };
    // The first entry is valid JSON that merely yields no categories; that alone is enough to move
    // on to the next folder.
    const Case passed_over[] = {
        {"empty categories", R"({"categories":[]})"},
        {"malformed", R"({"categories":[)"},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"not UTF-8", "{\"categories\":[{\"name\":\"\xFF\"}]}"},
        {"a bad skills value", R"({"categories":[{"id":"a","skills":true}]})"},
    };
    for (const Case& c : passed_over) {
        testing_support::write_file(app / "skill_catalog.json", c.beside_program);
        EXPECT_EQ(Value(read_catalog(CatalogForms::categories_only, folders)),
                  json(R"([{"id":"old","name":"旧版","skills":[]}])"))
            << c.what;
    }
    // The older folder still holds its good file here, so getting "new" shows that the first
    // usable folder wins and that the two lists are not merged.
    testing_support::write_file(app / "skill_catalog.json", R"({"categories":[{"id":"new"}]})");
    EXPECT_EQ(text_of(read_catalog(CatalogForms::categories_only, folders)[0].get("id")), "new");

    fs::remove(app / "skill_catalog.json");
    fs::remove(old_app / "skill_catalog.json");
    // The file has to be removed before this, because a directory can't be created over an
    // existing file. A path that exists but can't be read as a file must lead to the fallback, not
    // to an error.
    fs::create_directories(app / "skill_catalog.json"); // a folder in its place
    const List window_skills{Dict{{"id", "own"}}};
    const List fallback = catalog_or_fallback(CatalogForms::categories_only, window_skills, folders);
    // Stops the test on a wrong size, since the lines below index the first element.
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(text_of(fallback[0].get("id")), "skills");
    EXPECT_EQ(text_of(fallback[0].get("name")), "技能");
    // An equality check would also pass for a copy; same() tests for the shared list itself.
    EXPECT_TRUE(fallback[0].get("skills").as_list().same(window_skills)) << "the window's own records, not copies";
}

TEST(EarlierSkillsTexts, NamesKeysPluginsAndCuts) {
    struct Case {
        const char* record;
        const char *name, *desc, *plugin, *key;
    };
    // Empty text and an id of 0 count as missing, but blanks count as filled, so "  " is kept as a
    // name. The name and the key follow different orders: with label "L" and name "N" the name is
    // "N" and the key "L". For the plugin, codex_skill goes before plugin, and category_name is
    // used ahead of the default "Plugin".
    const Case cases[] = {
        {R"({"display_name":"","name":"N"})", "N", "", "Plugin", "N"},
        {R"({"display_name":"  "})", "  ", "", "Plugin", "  "},
        {R"({})", "Skill", "", "Plugin", "Skill"},
        {R"({"id":0,"codex_skill":"cx","plugin":"pl"})", "Skill", "", "cx", "cx"},
        {R"({"id":42,"summary":"S"})", "42", "S", "Plugin", "42"},
        {R"({"label":"L","name":"N","category_name":"办公"})", "N", "", "办公", "L"},
    };
    for (const Case& c : cases) {
        const Dict record = json(c.record).as_dict();
        EXPECT_EQ(skill_name(record), c.name) << c.record;
        EXPECT_EQ(skill_desc(record), c.desc) << c.record;
        EXPECT_EQ(skill_plugin(record), c.plugin) << c.record;
        EXPECT_EQ(skill_key(record), c.key) << c.record;
    }
    EXPECT_EQ(short_text("", 5), "");
    EXPECT_EQ(short_text(" \n ", 5), "");
    EXPECT_EQ(short_text("ab\ncd", 10), "ab cd");
    // Trimming comes before counting: the ten letters left just fit the limit of 10 and get no
    // dots.
    EXPECT_EQ(short_text("\n  abcdefghij \n", 10), "abcdefghij");
    // The dots are added on top of the limit, so 11 characters become 10 plus 3.
    EXPECT_EQ(short_text("abcdefghijk", 10), "abcdefghij...");
    EXPECT_EQ(short_text("技能技能技能", 4), "技能技能...") << "characters, not bytes";
    EXPECT_EQ(cut_text(std::string(68, 'a'), 68), std::string(68, 'a'));
    EXPECT_EQ(cut_text(std::string(69, 'a'), 68), std::string(68, 'a') + "...");
    EXPECT_EQ(cut_text(" a\nb ", 10), " a\nb ") << "the first version keeps the text as it is";
    EXPECT_EQ(section_icon("办公"), "▱");
    EXPECT_EQ(section_icon("使用统计"), "▥");
    // The icon is found by the exact name: "办公 " with a trailing blank already gets the default.
    for (const char* other : {"办公 ", "技能", "未分类", ""}) EXPECT_EQ(section_icon(other), "✣") << other;
}

TEST(EarlierSkillsInstall, EachVersionReplacesTheOneBeforeOnceAndLeavesItsBuildersSet) {
    testing_support::TempHome home;
    pavo_app::main_window::App::Options o;
    o.paths = pavo_data::PavoDataPaths::defaults();
    o.app_dir = home.home() / "program";
    o.log = [](const std::string&) {};
    pavo_app::main_window::App app(o);
    install_compact_rows(app.faces());
    install_tall_rows(app.faces());
    SkillPageMethods& m = skill_page_methods(app.faces());
    EXPECT_TRUE(m.marked("skill_categories_patch"));
    EXPECT_TRUE(m.marked("skill_layout_patch"));
    // A repeated install of a marked version puts nothing back.
    std::vector<std::string> asked;
    // Puts a recorder in place of the installed builder. Had the repeated installs below assigned
    // the member again, the call would go past the recorder and the list would stay empty.
    m.show_skill_section = [&](const std::string& s) { asked.push_back(s); };
    install_compact_rows(app.faces());
    install_tall_rows(app.faces());
    m.show_skill_section("code");
    EXPECT_EQ(asked, std::vector<std::string>{"code"});
    install_round_cards(app.faces());
    // The row builders of the two earlier versions are still set after the third install, which
    // adds its own beside them.
    EXPECT_TRUE(m.compact_skill_row && m.tall_skill_row && m.round_skill_card);
    EXPECT_TRUE(m.render_usage_stats && m.render_category_skills && m.catalog_categories && m.show_skills);
    EXPECT_TRUE(app.extensions().slots.show_skills) << "the window's 技能 entry opens the page";
    // The reference m was taken before the last install; the same address shows that installing
    // fills the existing table and does not replace it.
    EXPECT_EQ(&skill_page_methods(app.faces()), &m) << "one table per window";
}
