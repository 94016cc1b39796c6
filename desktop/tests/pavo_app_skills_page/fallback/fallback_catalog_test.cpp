// The window's own skill list without a display: every shape of the catalog
// file, the entries left out, the file that fails as a whole, and the places
// the file is looked for before the built-in skills.
#include <gtest/gtest.h>

#include "pavo_app/skills_page/fallback/catalog.h"
#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/json_text.h"

namespace fs = std::filesystem;
using namespace pavo_app::skills_page::fallback;
using pavo_base::Value;

namespace {

// Lists are compared as JSON text, so one comparison covers every field of every entry and a
// mismatch prints readably.
std::string records(const pavo_base::List& list) {
    return pavo_base::to_json(Value(list));
}

} // namespace

// The whole result of normalize_skill_catalog is compared for each row, so an entry kept by
// mistake fails a row just as a wrong field does.
TEST(BaseSkillCatalog, NormalisesEachShapeOfTheFile) {
    struct Case {
        const char* what;
        const char* file;
        const char* expected;
    };
    // Three results are easy to misread. With both "summary" and "description" present the
    // description wins, and "category" wins over "category_name", hence "d" and "k". A category
    // named "  " gives its entries the group "", while a category with no name gives "Plugin". In
    // the keyed object, "blank" holds an empty id: that is enough to keep the key out, so the id
    // comes from the name, "Blank"; "n":3 is no object and is dropped.
    const Case cases[] = {
        {"a list: entries that are no object or name nothing are left out",
         R"([{"id":"a"},"x",{"desc":"only a description"},{"title":"T"}])",
         R"([{"id":"a","name":"a","desc":"","plugin":"Plugin"},{"id":"T","name":"T","desc":"","plugin":"Plugin"}])"},
        {"a blank id gives way to the name, an empty name to the title",
         R"([{"id":"  ","name":"Alpha"},{"name":"","title":"T"}])",
         R"([{"id":"Alpha","name":"Alpha","desc":"","plugin":"Plugin"},{"id":"T","name":"T","desc":"","plugin":"Plugin"}])"},
        {"texts trimmed, numbers in decimal, the description and group keys in their order",
         R"({"skills":[{"id":7,"name":" N ","summary":"s","description":" d ","category_name":"c","category":"k"}]})",
         R"([{"id":"7","name":"N","desc":"d","plugin":"k"}])"},
        {"categories: an entry's own group wins, blank and missing category names",
         R"({"categories":[{"name":"办公","skills":[{"id":"a","plugin":"own"},{"id":"b"}]},)"
         R"({"name":"  ","skills":[{"id":"c"}]},{"skills":[{"id":"d"}]},"no category",{"title":"T","id":"x","items":[{"id":"e"}]}]})",
         R"([{"id":"a","name":"a","desc":"","plugin":"own"},{"id":"b","name":"b","desc":"","plugin":"办公"},)"
         R"({"id":"c","name":"c","desc":"","plugin":""},{"id":"d","name":"d","desc":"","plugin":"Plugin"},)"
         R"({"id":"e","name":"e","desc":"","plugin":"T"}])"},
        {"an empty skills list of a category gives way to its items; a text holds nothing",
         R"({"categories":[{"name":"N","skills":[],"items":[{"id":"e"}]},{"name":"M","skills":"text","items":[{"id":"f"}]}]})",
         R"([{"id":"e","name":"e","desc":"","plugin":"N"}])"},
        {"an empty skills list of the document decides", R"({"skills":[],"categories":[{"skills":[{"id":"a"}]}]})",
         "[]"},
        {"a skills value that is no list gives way to the items", R"({"skills":"text","items":[{"id":"i"}]})",
         R"([{"id":"i","name":"i","desc":"","plugin":"Plugin"}])"},
        {"any other object: the keys name their entries unless an id is there",
         R"({"web":{"name":"Web"},"blank":{"name":"Blank","id":""},"n":3})",
         R"([{"id":"web","name":"Web","desc":"","plugin":"Plugin"},{"id":"Blank","name":"Blank","desc":"","plugin":"Plugin"}])"},
        {"two entries with one id both stay", R"([{"id":"a"},{"id":"a","name":"A"}])",
         R"([{"id":"a","name":"a","desc":"","plugin":"Plugin"},{"id":"a","name":"A","desc":"","plugin":"Plugin"}])"},
        {"a text", R"("skills")", "[]"},
        {"a number", "5", "[]"},
        {"null", "null", "[]"},
    };
    // The expected text is parsed and written again by the same writer, so its spacing cannot
    // cause a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(records(normalize_skill_catalog(json(c.file))), pavo_base::to_json(json(c.expected))) << c.what;
}

// Null, a number and a boolean throw here, whereas a text in the same place just holds no entries
// (see the table above). In the third file the empty "skills" gives way to "items", so it is the
// true there that throws.
TEST(BaseSkillCatalog, ACategoryWhoseEntriesAreNoListFailsTheWholeFile) {
    for (const char* file : {R"({"categories":[{"name":"N","items":null}]})", R"({"categories":[{"skills":5}]})",
                             R"({"categories":[{"skills":[],"items":true}]})"})
        EXPECT_THROW(normalize_skill_catalog(json(file)), std::invalid_argument) << file;
}

TEST(BaseSkillCatalog, TheFirstUsableFileGivesTheSkillsElseTheBuiltInOnes) {
    testing_support::TempDir dir;
    const fs::path first = dir.path() / "program", second = dir.path() / "older";
    const std::string good = R"({"skills":[{"id":"older-skill","name":"Older"}]})";
    // Written once, before the loop: the rows change only the first folder, so this fallback stays
    // in place for all of them.
    testing_support::write_file(second / "skill_catalog.json", good);
    struct Case {
        const char* what;
        // No value means that no file is written at all.
        std::optional<std::string> first_file;
        const char* first_id;
    };
    const Case cases[] = {
        {"no file in the program folder", std::nullopt, "older-skill"},
        {"not JSON", std::string("{"), "older-skill"},
        {"a byte-order mark", "\xEF\xBB\xBF" + good, "older-skill"},
        {"not UTF-8", std::string("[{\"id\":\"\xFF\"}]"), "older-skill"},
        {"no skills in it", std::string(R"({"skills":[]})"), "older-skill"},
        {"a category that fails", std::string(R"({"categories":[{"skills":5}]})"), "older-skill"},
        {"a usable file", std::string(R"([{"id":"own","name":"Own"}])"), "own"},
    };
    for (const Case& c : cases) {
        // Each row starts without the folder, so nothing from the row before is left; remove_all
        // accepts a path that does not exist.
        fs::remove_all(first);
        if (c.first_file) testing_support::write_file(first / "skill_catalog.json", *c.first_file);
        // The capture spans the load alone and covers stdout, not stderr.
        testing::internal::CaptureStdout();
        const pavo_base::List skills = load_skill_catalog({first, second});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what << ": a passed-over file is not logged";
        // Fatal, because the next line reads the first entry.
        ASSERT_FALSE(skills.empty()) << c.what;
        EXPECT_EQ(skills[0].get("id"), Value(c.first_id)) << c.what;
    }
    fs::remove_all(second);
    // The last row left a usable file in the first folder, so a subfolder that was never created
    // is named instead; with the second folder removed, neither place has a file.
    const pavo_base::List built_in = load_skill_catalog({first / "missing", second});
    EXPECT_EQ(records(built_in), records(default_skills()));
    // The count and ids are pinned as well, since the comparison above would still hold if
    // default_skills itself changed. The count is fatal because index 3 is read below.
    ASSERT_EQ(built_in.size(), 4u);
    EXPECT_EQ(built_in[0].get("id"), Value("docx"));
    EXPECT_EQ(built_in[3].get("plugin"), Value("superpowers"));
}

TEST(BaseSkillCatalog, TheOlderInstallationIsLookedInOnlyWhenNamed) {
    testing_support::ScopedEnv env;
    // Cleared first, so a value inherited from the environment cannot add a folder to the first
    // result.
    env.set("OLD_PAVO_APP", std::nullopt);
    EXPECT_EQ(catalog_folders("/app"), (std::vector<fs::path>{"/app"}));
    // The variable is read at each call: the same argument now gives two folders, the program's
    // own still ahead of the older one.
    env.set("OLD_PAVO_APP", "/old");
    EXPECT_EQ(catalog_folders("/app"), (std::vector<fs::path>{"/app", "/old"}));
}
