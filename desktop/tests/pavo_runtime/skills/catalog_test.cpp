// The skill catalog: which catalog file is read, OfficeCLI left out, the state
// file laid over the items, status updates and their round trips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/catalog.h"
#include "pavo_runtime/skills/catalog_paths.h"
#include "pavo_runtime/skills/catalog_sources.h"
#include "pavo_runtime/skills/errors.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Runs SkillCatalog against catalog and state files that the tests write under a temporary folder.
// The catalog loads them when it is built and again on refresh(), so a test writes first and then
// builds or refreshes. update_status() reads the state file from disk again, writes the changed
// state back, and the result shows in get() without a refresh. The tests outside the fixture cover
// the default paths, the creation of the user folders and the table of sources.
struct CatalogFixture : ::testing::Test {
    TempDir dir;
    CatalogPaths paths{dir / "program" / "runtime" / "catalogs", dir / "data" / "skill-repos", dir / "data" / "skills",
                       dir / "data" / "skill-catalog-state.json"};

    void write_audit(const std::string& json) { write_file(paths.program_catalogs / "skill_source_audit.json", json); }
    void write_scientific(const std::string& json) {
        write_file(paths.program_catalogs / "scientific_skill_index.json", json);
    }
    void write_state(const std::string& json) { write_file(paths.state_file, json); }
    // Keeps the order of the items, so comparisons against it check order as well as content.
    std::vector<std::string> ids(const std::vector<Dict>& items) const {
        std::vector<std::string> out;
        for (const Dict& d : items) out.push_back(d.get("id").as_string());
        return out;
    }
};

} // namespace

TEST(CatalogPaths, DefaultsFollowLocalAppData) {
    testing_support::ScopedEnv env;
    // The blanks around the value must be trimmed, or they would end up in every path below.
    env.set("LOCALAPPDATA", "  /tmp/pavo-local  ");
    const CatalogPaths paths = CatalogPaths::defaults();
    EXPECT_EQ(paths.repo_cache, fs::path("/tmp/pavo-local/Pavo/skill-repos"));
    EXPECT_EQ(paths.installed_skills, fs::path("/tmp/pavo-local/Pavo/skills"));
    EXPECT_EQ(paths.state_file, fs::path("/tmp/pavo-local/Pavo/skill-catalog-state.json"));
    EXPECT_EQ(paths.program_catalogs.filename(), "catalogs");
    EXPECT_EQ(paths, CatalogPaths::defaults());
    // A value of blanks only counts as unset. The base used instead depends on the machine, so
    // only the tail of the path is checked.
    env.set("LOCALAPPDATA", " \t");
    EXPECT_NE(CatalogPaths::defaults().repo_cache.string().find("/Pavo/skill-repos"), std::string::npos);
}

TEST(CatalogPaths, EnsureUserRootsCreatesTheDataFoldersOnly) {
    TempDir dir;
    const CatalogPaths paths{dir / "prog", dir / "Pavo" / "skill-repos", dir / "Pavo" / "skills",
                             dir / "Pavo" / "skill-catalog-state.json"};
    paths.ensure_user_roots();
    // The second call shows that folders which already exist are no error.
    paths.ensure_user_roots();
    EXPECT_TRUE(fs::is_directory(paths.repo_cache));
    EXPECT_TRUE(fs::is_directory(paths.installed_skills));
    EXPECT_FALSE(fs::exists(paths.program_catalogs));
    EXPECT_FALSE(fs::exists(paths.state_file));
    // A plain file where a parent folder is needed makes the creation fail whatever rights the
    // test runs with.
    write_file(dir / "blocked", "");
    const CatalogPaths blocked{dir / "prog", dir / "blocked" / "repos", dir / "x", dir / "y.json"};
    EXPECT_THROW(blocked.ensure_user_roots(), fs::filesystem_error);
}

TEST(CatalogSources, TwelveRowsInOrderWithAddressesOnTheBase) {
    const auto sources = catalog_sources();
    ASSERT_EQ(sources.size(), 12u);
    EXPECT_EQ(sources.front().id, "scientific-agent-skills");
    EXPECT_EQ(sources.back().id, "de-ai-prompt-enhancer");
    std::set<std::string> seen;
    for (const auto& s : sources) {
        EXPECT_EQ(s.cache_name, s.id);
        // insert() reports false for an id already seen, so this fails on a duplicate.
        EXPECT_TRUE(seen.insert(s.id).second);
        EXPECT_TRUE(s.repository.starts_with("https://github.com/")) << s.repository;
        // The text after the last slash, that is the repository's own name. It equals the row's
        // name, except in the one row where it equals the id.
        const std::string last = s.repository.substr(s.repository.rfind('/') + 1);
        EXPECT_EQ(last, s.id == "scientific-agent-skills" ? s.id : s.name);
    }
    // The base is shared by the whole process and outlives this test, so it has to be set back at
    // the end or later tests would see loopback addresses.
    set_catalog_source_base("git://127.0.0.1:9/");
    EXPECT_TRUE(catalog_sources()[2].repository.starts_with("git://127.0.0.1:9/"));
    set_catalog_source_base("https://github.com");
}

TEST_F(CatalogFixture, NoFilesGiveAnEmptyCatalog) {
    SkillCatalog catalog(paths);
    EXPECT_TRUE(catalog.all().empty());
    EXPECT_TRUE(catalog.search("").empty());
    // Caught by hand because the message is checked too; FAIL() is reached only when nothing was
    // thrown.
    try {
        catalog.get("x");
        FAIL();
    } catch (const pavo_base::NotFoundError& e) {
        EXPECT_STREQ(e.what(), "catalog skill not found: x");
    }
}

TEST_F(CatalogFixture, AuditFileWinsAndLeavesOutOfficeCli) {
    write_scientific(R"({"skills": [{"id": "sci"}]})");
    // One item is dropped by its source and one by its id, whose capitals show that case does not
    // matter there. The repository without an id is kept, which makes two.
    write_audit(R"({"repositories": [{"id": "OfficeCLI"}, {"id": "humanizer"}, {"name": "no id"}],
        "catalog_items": [
          {"id": "a", "name": "A", "source_id": "humanizer"},
          {"id": "officecli:x", "source_id": "OfficeCLI"},
          {"id": "OFFICECLI", "source_id": "other"},
          {"id": "b", "name": "B1"},
          {"id": "a", "name": "A2"}]})");
    SkillCatalog catalog(paths);
    // A repeated id keeps its first place but takes the later content: "a" still comes before "b",
    // and its name is now "A2".
    EXPECT_EQ(ids(catalog.all()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(catalog.get("a").get("name").as_string(), "A2");
    ASSERT_EQ(catalog.repositories.size(), 2u);
    EXPECT_EQ(catalog.repositories[0].get("id").as_string(), "humanizer");
    // With no catalog_items in the audit, the scientific index is still not read.
    write_audit(R"({"repositories": []})");
    catalog.refresh();
    EXPECT_TRUE(catalog.all().empty());
    // Only the absence of the audit file makes the catalog turn to the scientific index.
    fs::remove(paths.program_catalogs / "skill_source_audit.json");
    catalog.refresh();
    EXPECT_EQ(ids(catalog.all()), std::vector<std::string>{"sci"});
    EXPECT_TRUE(catalog.repositories.empty());
}

TEST_F(CatalogFixture, BrokenCatalogFilesFailTheRefreshAndKeepTheItems) {
    write_scientific(R"({"skills": [{"id": "one"}]})");
    SkillCatalog catalog(paths);
    // In order: a byte order mark, a top level that is no object, a skill that is no object, a
    // skill without an id, and bytes that are not UTF-8.
    for (const std::string bad : {"\xEF\xBB\xBF{}", "[1]", "{\"skills\": [1]}", "{\"skills\": [{\"name\": \"x\"}]}",
                                  "{\"skills\": \"\xff\"}"}) {
        write_scientific(bad);
        EXPECT_ANY_THROW(catalog.refresh()) << bad;
        // The items of the last good load stay, so a refresh must not drop them before the new
        // file has been read and checked in full.
        EXPECT_EQ(ids(catalog.all()), std::vector<std::string>{"one"});
    }
}

TEST_F(CatalogFixture, StateEntriesOverlayTheItems) {
    write_scientific(R"({"skills": [
        {"id": "s1", "installed": false, "enabled": false},
        {"id": "s2", "installed": true},
        {"id": "s3"},
        {"id": "s4", "installed": true, "enabled": true}]})");
    // The version is the text "1" and is accepted like the number. A flag present in an entry
    // beats the catalog file even when it is null, which counts as false: s2 is installed in the
    // catalog file but comes out as not installed. The 0 turns off s4 in the same way, while its
    // installed flag, absent here, stays true.
    write_state(R"({"schema_version": "1", "keep": "me", "items": {
        "s1": {"installed": true}, "s2": {"installed": null}, "s4": {"enabled": 0}, "gone": {"x": 1}}})");
    SkillCatalog catalog(paths);
    const struct {
        const char* id;
        bool installed, enabled;
    } cases[] = {{"s1", true, false}, {"s2", false, false}, {"s3", false, false}, {"s4", true, false}};
    for (const auto& c : cases) {
        const Dict item = catalog.get(c.id);
        EXPECT_EQ(item.get("installed"), Value(c.installed)) << c.id;
        EXPECT_EQ(item.get("enabled"), Value(c.enabled)) << c.id;
        // Nulls and numbers from the state file must come out as real booleans.
        EXPECT_TRUE(item.get("installed").is_bool());
    }
    // Flags an item lacked are added at its end.
    EXPECT_EQ(catalog.get("s3").keys(), (std::vector<std::string>{"id", "installed", "enabled"}));
    // A status update keeps unknown members and entries of ids no longer listed.
    catalog.update_status("s3", true);
    const Value written = *pavo_base::parse_json(read_file(paths.state_file));
    EXPECT_EQ(written.get("keep"), Value("me"));
    EXPECT_EQ(written.get("items").get("gone").get("x"), Value(1));
    EXPECT_EQ(written.get("items").get("s3").get("installed"), Value(true));
}

TEST_F(CatalogFixture, UnusableStateFilesGiveTheDefaultState) {
    write_scientific(R"({"skills": [{"id": "s", "installed": true}]})");
    // Cut-off JSON, a byte order mark, another version, no version, and items that are a list. The
    // catalog file says installed and two of these say the opposite, so a true flag proves that
    // the state was ignored.
    for (const std::string state :
         {"{", "\xEF\xBB\xBF{}", R"({"schema_version": 2, "items": {"s": {"installed": false}}})",
          R"({"items": {"s": {"installed": false}}})", R"({"schema_version": 1, "items": []})"}) {
        write_state(state);
        SkillCatalog catalog(paths);
        EXPECT_TRUE(catalog.get("s").get("installed").as_bool()) << state;
    }
    write_state(R"({"schema_version": 2, "items": {"other": {}}})");
    SkillCatalog catalog(paths);
    catalog.update_status("s", false);
    const Value written = *pavo_base::parse_json(read_file(paths.state_file));
    EXPECT_EQ(written.get("schema_version"), Value(1));
    // The update started from the default state, so the entry "other" of the version 2 file is not
    // carried over.
    EXPECT_EQ(written.get("items").as_dict().keys(), std::vector<std::string>{"s"});
}

TEST_F(CatalogFixture, StateFilesOfAnotherShapeFailTheRefresh) {
    write_scientific(R"({"skills": [{"id": "s", "installed": true}]})");
    // These do not fall back to the default state, they raise an error. The text "one" fails as a
    // version where "1" is accepted, and a version of null or a list fails where an absent one
    // gives the default.
    for (const std::string state :
         {"[1]", "\"text\"", "{\"schema_version\": 1, \"items\": {\"s\": {\"installed\": \"\xff\"}}}",
          R"({"schema_version": null, "items": {}})", R"({"schema_version": [1], "items": {}})",
          R"({"schema_version": "one", "items": {}})", R"({"schema_version": 1, "items": {"s": 3}})"}) {
        write_state(state);
        // Building the catalog loads the state, so the constructor itself throws.
        EXPECT_ANY_THROW(SkillCatalog{paths}) << state;
    }
}

// Whatever the state file holds, a status update never loses the user's bytes:
// a file the update cannot read fails it untouched, and one that gives way to
// the default state is first kept beside the new one.
TEST_F(CatalogFixture, AStatusUpdateKeepsTheBytesOfAnUnreadableStateFile) {
    write_scientific(R"({"skills": [{"id": "s"}, {"id": "t"}]})");
    const fs::path folder = paths.state_file.parent_path();
    struct Case {
        std::string bytes;
        // True where the file makes the update throw, false where the default state takes its
        // place.
        bool update_fails;
    };
    const std::vector<Case> cases = {
        {"{\"schema_version\": 1, \"items\": {\"t\": {\"installed\": \"\xff\xfe\"}}}", true},
        {"[{\"schema_version\": 1}]", true},
        {R"({"schema_version": null, "items": {"t": {"installed": true}}})", true},
        {R"({"schema_version": 1, "items": {"s": "installed"}})", true},
        {R"({"schema_version": 1, "items": {"t": {"installed": true})", false},
        {"\xEF\xBB\xBF{\"schema_version\": 1, \"items\": {}}", false},
        {R"({"schema_version": 2, "items": {"t": {"installed": true}}})", false},
        {R"({"schema_version": 1, "items": [["t", true]]})", false},
    };
    for (const Case& c : cases) {
        // Clears the copies set aside by the row before, so the numbering starts afresh. The
        // catalog file lies in another folder and survives.
        fs::remove_all(folder);
        // Built before the broken file is written, because several of these states would make the
        // constructor throw. The update meets the bytes only because it reads the file again.
        SkillCatalog catalog(paths);
        write_state(c.bytes);
        if (c.update_fails) {
            EXPECT_ANY_THROW(catalog.update_status("s", true)) << c.bytes;
            EXPECT_EQ(read_file(paths.state_file), c.bytes);
            continue;
        }
        catalog.update_status("s", true);
        EXPECT_TRUE(catalog.get("s").get("installed").as_bool()) << c.bytes;
        EXPECT_EQ(read_file(fs::path(paths.state_file.string() + ".unreadable")), c.bytes);
        // A second broken file goes to the next free name; the first stays.
        write_state(c.bytes + " ");
        catalog.update_status("t", false);
        EXPECT_EQ(read_file(fs::path(paths.state_file.string() + ".unreadable")), c.bytes);
        EXPECT_EQ(read_file(fs::path(paths.state_file.string() + ".unreadable-1")), c.bytes + " ");
    }
    // A readable state is replaced in place, with nothing set aside.
    fs::remove_all(folder);
    SkillCatalog catalog(paths);
    catalog.update_status("s", true);
    catalog.update_status("t", true);
    EXPECT_FALSE(fs::exists(fs::path(paths.state_file.string() + ".unreadable")));
}

TEST_F(CatalogFixture, StatusUpdatesFollowTheInstalledRule) {
    write_scientific(R"({"skills": [{"id": "a"}, {"id": "b", "installed": true}]})");
    SkillCatalog catalog(paths);
    // With neither flag given, the update still writes an entry, and that entry is empty.
    catalog.update_status("a");
    EXPECT_EQ(pavo_base::parse_json(read_file(paths.state_file))->get("items").get("a"), Value(Dict()));
    catalog.update_status("a", true, true);
    EXPECT_TRUE(catalog.get("a").get("enabled").as_bool());
    // Taking away the installed flag takes the enabled flag with it, though the call does not
    // mention it.
    catalog.update_status("a", false);
    EXPECT_FALSE(catalog.get("a").get("installed").as_bool());
    EXPECT_FALSE(catalog.get("a").get("enabled").as_bool());
    const std::string before = read_file(paths.state_file);
    try {
        catalog.update_status("a", false, true);
        FAIL();
    } catch (const pavo_base::ArgumentError& e) {
        EXPECT_STREQ(e.what(), "a skill must be installed before it can be enabled");
    }
    // The refusal must come before any write, so the file is compared byte for byte.
    EXPECT_EQ(read_file(paths.state_file), before);
    // With no installed argument the current flag decides, and "a" was just marked as not
    // installed.
    EXPECT_THROW(catalog.update_status("a", std::nullopt, true), pavo_base::ArgumentError);
    catalog.update_status("a", std::nullopt, false);
    // The catalog file's own flag counts when the entry has none.
    catalog.update_status("b", std::nullopt, true);
    EXPECT_TRUE(catalog.get("b").get("enabled").as_bool());
    EXPECT_THROW(catalog.update_status("zzz", true), pavo_base::NotFoundError);
    // No temporary file may remain beside the state file, after either the successful or the
    // refused updates.
    EXPECT_EQ(testing_support::temporaries_in(paths.state_file.parent_path()), std::vector<std::string>{});
    const std::string text = read_file(paths.state_file);
    EXPECT_TRUE(text.starts_with("{\r\n  \"schema_version\": 1,\r\n  \"items\": {"));
    EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(CatalogFixture, SearchAndCapabilitySearchUseTheIndex) {
    write_scientific(R"({"skills": [
        {"id": "lit", "name": "Literature search", "description": "文献检索与去重 deduplication", "category": "academic"},
        {"id": "pdf", "name": "PDF tools", "category": "office"}]})");
    SkillCatalog catalog(paths);
    // The first term matches the name despite its capital letter, the second only the description.
    // The item matches both and is returned once.
    EXPECT_EQ(ids(catalog.capability_search({Value("literature search"), Value("deduplication")})),
              std::vector<std::string>{"lit"});
    EXPECT_EQ(ids(catalog.search("文献")), std::vector<std::string>{"lit"});
    // A limit of 0 is raised to 1; it means neither "none" nor "no limit".
    EXPECT_EQ(catalog.search("", {.limit = 0}).size(), 1u);
    // No terms at all returns the whole catalog, not an empty list.
    EXPECT_EQ(catalog.capability_search({}).size(), 2u);
    Dict copy = catalog.get("pdf");
    // Changing the returned item must not reach into the catalog's own data.
    copy.set("name", "changed");
    EXPECT_EQ(catalog.get("pdf").get("name").as_string(), "PDF tools");
}
