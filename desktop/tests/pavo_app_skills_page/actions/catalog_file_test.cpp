// The local skill catalog as the action version reads and writes it: which
// file wins, what normalisation keeps and adds, the record accessors, and a
// whole-file write that a failure never leaves half done.
#include <gtest/gtest.h>

#include "pavo_app/skills_page/actions/catalog_file.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "testing/temp_env.h"
#include "file_size_limit.h"
#include "tests/support/json_text.h"

namespace fs = std::filesystem;
using namespace pavo_app::skills_page::actions;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
namespace store = pavo_runtime::skills;

namespace {

// Gives each test a program folder and an older installation's folder inside one temporary
// directory. Members initialise in declaration order, so dir has to stay above the paths and
// settings built from it.
class CatalogFile : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    fs::path program = dir / "program";
    fs::path old_app = dir / "old";
    store::StoreSettings settings{{program, dir / "user-skills"}, {}, ""};

    void SetUp() override {
        fs::create_directories(program);
        fs::create_directories(old_app);
        // Points the older installation at the temporary folder, so that loads do not fall back to
        // the default under /opt/pavo on the machine running the tests.
        env.set("OLD_PAVO_APP", old_app.string());
    }
};

} // namespace

// A file counts when it is valid UTF-8 JSON, without a byte-order mark, whose top level is an
// object. An array or broken text in the program folder hands over to the older file, while an
// empty object still wins. With neither file usable the result is an empty category list.
TEST_F(CatalogFile, TheProgramFoldersObjectWinsAndTheOlderInstallationsServesOtherwise) {
    struct Case {
        const char* name;
        std::optional<std::string> local, old;
        std::string expected;
    };
    // An ordinary literal, because a raw string would keep the backslashes as text instead of
    // producing the three bytes.
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"no file anywhere", std::nullopt, std::nullopt, R"({"categories": []})"},
        {"local object", R"({"categories": [{"id": "a"}]})", R"({"categories": [{"id": "b"}]})",
         R"({"categories": [{"id": "a"}]})"},
        {"local array", R"([1, 2])", R"({"categories": [{"id": "b"}]})", R"({"categories": [{"id": "b"}]})"},
        {"local {} still wins", R"({})", R"({"categories": [{"id": "b"}]})", R"({})"},
        {"local with a byte-order mark", bom + R"({"x": 1})", R"({"y": 2})", R"({"y": 2})"},
        {"local not JSON", "{broken", R"({"y": 2})", R"({"y": 2})"},
        {"local not UTF-8", "{\"a\": \"\xFF\"}", std::nullopt, R"({"categories": []})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's folders, so the files of the previous case go first.
        // Removing a file that is not there is no error, which covers the first case.
        fs::remove(program / "skill_catalog.json");
        fs::remove(old_app / "skill_catalog.json");
        if (c.local) testing_support::write_file(program / "skill_catalog.json", *c.local);
        if (c.old) testing_support::write_file(old_app / "skill_catalog.json", *c.old);
        EXPECT_EQ(pavo_app::skills_page::actions::load_raw_catalog(settings), json(c.expected));
    }
    // Two spaces count as no setting. Just the path is compared, so the folder need not exist.
    env.set("OLD_PAVO_APP", "  ");
    EXPECT_EQ(old_catalog(), fs::path("/opt/pavo/skill_catalog.json"))
        << "a blank setting leaves the older releases' own folder";
}

TEST_F(CatalogFile, ASaveAfterAReadFromTheOlderFileWritesTheProgramFoldersFileWhole) {
    testing_support::write_file(old_app / "skill_catalog.json", R"({"categories": [{"id": "old", "name": "旧"}]})");
    Dict doc = pavo_app::skills_page::actions::load_raw_catalog(settings).as_dict();
    // Added on top of what came from the older file, so the saved document has to hold both "old"
    // and "custom".
    doc.at("categories").as_list().push_back(Dict{{"id", "custom"}, {"name", "自定义"}});
    save_raw_catalog(settings, doc);
    const std::string written = testing_support::read_file(program / "skill_catalog.json");
    EXPECT_EQ(written, pavo_base::to_json(doc, pavo_base::kJsonIndent2)) << "indent 2, non-ASCII as is";
    EXPECT_NE(written.find("自定义"), std::string::npos);
    EXPECT_NE(written.back(), '\n');
    EXPECT_EQ(pavo_app::skills_page::actions::load_raw_catalog(settings), Value(doc))
        << "later reads take the program folder's file";
    // The save goes to the program folder alone; the older installation keeps its file byte for
    // byte.
    EXPECT_EQ(testing_support::read_file(old_app / "skill_catalog.json"),
              R"({"categories": [{"id": "old", "name": "旧"}]})");
    for (const auto& entry : fs::directory_iterator(program))
        EXPECT_EQ(entry.path().filename(), "skill_catalog.json") << "no temporary left";
}

TEST_F(CatalogFile, AWriteThatFailsLeavesThePreviousFileAndReachesTheCaller) {
    const std::string before = R"({"categories": [{"id": "keep"}]})";
    testing_support::write_file(program / "skill_catalog.json", before);
    // One id of 64 KiB makes the document far larger than the 4096 bytes allowed below, so the
    // write fails after it has begun.
    Dict big{{"categories", List{Dict{{"id", std::string(64 * 1024, 'x')}}}}};
    {
        // The limit holds for the whole process, so the block ends it before the checks that
        // follow.
        actions_testing::FileSizeLimit limit(4096);
        EXPECT_THROW(save_raw_catalog(settings, big), fs::filesystem_error);
    }
    EXPECT_EQ(testing_support::read_file(program / "skill_catalog.json"), before);
    for (const auto& entry : fs::directory_iterator(program))
        EXPECT_EQ(entry.path().filename(), "skill_catalog.json") << "the temporary is removed";
}

// Seven entries go in and six come out: the plain text is dropped, which shifts the later indexes,
// so cats[3] is "t" and cats[5] is "both".
TEST(CatalogRecords, NormalisationKeepsTheSkillsKeysAndAddsTheShownOnes) {
    const List cats = normalize_categories(json(R"({"categories": [
        {"title": "Only title", "description": "dropped"},
        {},
        {"id": 7, "skills": [], "items": [{"label": "L"}, {"id": "x", "description": "", "desc": "D"}, 3]},
        "not a category",
        {"id": "t", "skills": "text"},
        {"id": "n", "skills": 5},
        {"id": "both", "skills": [{"display_name": "Shown", "name": "Other"}, {"codex_skill": "cx"}]}
    ]})"));
    ASSERT_EQ(cats.size(), 6u);
    // With no id or name the title serves as both, and the category's own description is not
    // carried over.
    EXPECT_EQ(cats[0], json(R"({"id": "Only title", "name": "Only title", "skills": []})"));
    EXPECT_EQ(cats[1], json(R"({"id": "未分类", "name": "未分类", "skills": []})"));
    EXPECT_EQ(cats[2].get("id"), Value("7"));
    // The empty "skills" list gives way to "items", and the number 3 among them is dropped because
    // it is not an object.
    const List items = cats[2].get("skills").as_list();
    ASSERT_EQ(items.size(), 2u);
    // The numeric id 7 becomes the text "7" and also stands in for the missing category name; the
    // skill's label becomes its display name.
    EXPECT_EQ(items[0], json(R"({"label": "L", "category_name": "7", "category_id": "7", "display_name": "L",
                                 "description": ""})"));
    EXPECT_EQ(items[1].get("description"), Value("")) << "a present key keeps its value";
    // Normalisation leaves the empty description in place, but the accessor passes over empty
    // values and goes on to "desc".
    EXPECT_EQ(skill_desc(items[1].as_dict()), "D");
    EXPECT_TRUE(cats[3].get("skills").as_list().empty()) << "a text is no skill list";
    EXPECT_TRUE(cats[4].get("skills").as_list().empty()) << "nor is a number";
    const List both = cats[5].get("skills").as_list();
    EXPECT_EQ(skill_name(both[0].as_dict()), "Shown");
    EXPECT_EQ(skill_name(both[1].as_dict()), "Skill") << "the name does not read codex_skill";
    EXPECT_EQ(skill_key(both[1].as_dict()), "cx");
    EXPECT_EQ(skill_plugin(both[1].as_dict()), "cx");
    // Neither an object under "categories" nor an array at the top level yields categories, and
    // neither is an error.
    EXPECT_TRUE(normalize_categories(json(R"({"categories": {}})")).empty());
    EXPECT_TRUE(normalize_categories(json(R"([1])")).empty());
}

TEST(CatalogRecords, AccessorsShortTextsAndIcons) {
    const Dict bare;
    EXPECT_EQ(skill_name(bare), "Skill");
    EXPECT_EQ(skill_desc(bare), "");
    EXPECT_EQ(skill_key(bare), "Skill") << "the name stands in for the identity";
    EXPECT_EQ(skill_plugin(bare), "Plugin");
    EXPECT_EQ(skill_key(Dict{{"id", ""}, {"label", "lab"}}), "lab") << "an empty value is not usable";
    EXPECT_EQ(skill_plugin(Dict{{"category_name", "办公"}}), "办公");

    // The limit counts characters, not bytes: "汉字汉字" at 3 keeps three characters of three bytes
    // each. Outer spaces go before counting, a newline becomes a space while a carriage return and
    // a tab stay, and the dots come on top of the limit.
    struct Short {
        std::string in;
        std::size_t n;
        std::string out;
    };
    const Short shorts[] = {{"two\nwords", 10, "two words"},  {"abcdef", 3, "abc..."}, {"abc", 3, "abc"}, {"", 3, ""},
                            {"  汉字汉字  ", 3, "汉字汉..."}, {"a\r\tb", 4, "a\r\tb"}};
    for (const Short& s : shorts) EXPECT_EQ(short_text(s.in, s.n), s.out) << s.out;

    EXPECT_EQ(section_icon(Value("网站")), "↗");
    EXPECT_EQ(section_icon(Value("电商")), "◈");
    EXPECT_EQ(section_icon(Value("自定义")), "+");
    // An unlisted name gets the general icon instead of an empty one.
    EXPECT_EQ(section_icon(Value("elsewhere")), "✣");
}
