// The skill store's catalog file, its records and accessors, and the
// installed skill folders it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/catalog_sources.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Covers how the store turns a catalog file and folders on disk into the records its page shows.
// Each test writes its input under a temporary app or user folder, calls the store's readers with
// the fixture's settings, and compares chosen fields of the returned records. The readers build on
// one another: normalised names decide duplicates and exclusions, the selected category draws on
// both installed folders and the catalog, and folder records take their texts from the skill's
// document. The browser readiness check is set outside the settings object, so the fixture clears
// it before and after each test. The last test reads the catalog made by the build.
struct StoreFixture : ::testing::Test {
    TempDir dir;
    fs::path app = dir / "app";
    fs::path user = dir / "data" / "skills";
    StoreSettings store{{app, user}, {}, ""};
    void SetUp() override {
        fs::create_directories(app);
        set_browser_ready_check({});
    }
    void TearDown() override { set_browser_ready_check({}); }
    void catalog(const std::string& json) { write_file(app / "skill_catalog.json", json); }
    // Collects one key over a list of records as text, so a whole column can be compared at once,
    // order included. A true value reads "True".
    static std::vector<std::string> field(const List& records, const char* key) {
        std::vector<std::string> out;
        for (const Value& r : records) out.push_back(pavo_base::text_form(r.get(key)));
        return out;
    }
};

// Dereferences the parse result at once, so the text must be valid JSON with an object at the top.
Dict parse_dict(const std::string& json) {
    return pavo_base::parse_json(json)->as_dict();
}

} // namespace

// norm lower-cases, turns each run of other characters into one hyphen and drops hyphens at the
// ends: "  OfficeCLI! " gives "officecli". Chinese characters are kept, while accented Latin
// letters are not, so "Ünïcode" gives "n-code". Falsy values give an empty text, which is why the
// number 0 vanishes and the text "0" stays.
TEST(SkillStoreText, NormAndShorten) {
    const struct {
        Value in;
        std::string out;
    } cases[] = {{Value("  OfficeCLI! "), "officecli"},
                 {Value("Agent Browser"), "agent-browser"},
                 {Value("agent_browser"), "agent-browser"},
                 {Value("+++"), ""},
                 {Value(), ""},
                 {Value(0), ""},
                 {Value(0.0), ""},
                 {Value(false), ""},
                 {Value(pavo_base::List{}), ""},
                 {Value(true), "true"},
                 {Value(7), "7"},
                 {Value("0"), "0"},
                 {Value("论文 写作"), "论文-写作"},
                 {Value("Ünïcode"), "n-code"}};
    for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << pavo_base::to_repr(c.in);
    // The limit does not count the dots: 131 characters become 130 plus "...", 133 in all, while
    // exactly 130 stay as they are.
    EXPECT_EQ(shorten(Value(std::string(131, 'x')), 130), std::string(130, 'x') + "...");
    EXPECT_EQ(shorten(Value(std::string(130, 'x')), 130), std::string(130, 'x'));
    EXPECT_EQ(shorten(Value(" a\nb "), 130), "a b");
}

// The built-in "selected" category is there without a catalog file, but holds no skills.
TEST_F(StoreFixture, MissingOrBrokenCatalogIsEmpty) {
    EXPECT_EQ(field(catalog_categories(store), "id"), std::vector<std::string>{"selected"});
    EXPECT_TRUE(flatten_skills(store).empty());
    // In turn: valid JSON behind a byte order mark, a list at the top, categories that are no
    // list, and cut-off JSON. Each reads as an empty catalog and none throws.
    for (const std::string bad : {"\xEF\xBB\xBF{\"categories\": [{\"id\": \"x\", \"skills\": [{\"id\": \"a\"}]}]}",
                                  "[1]", "{\"categories\": {}}", "{"}) {
        catalog(bad);
        EXPECT_TRUE(flatten_skills(store).empty()) << bad;
    }
}

TEST_F(StoreFixture, CategoriesAndSkillsAreNormalised) {
    // Each category here exercises one rule: a title standing in for the id, missing ids, items in
    // place of an empty skills list, ids that differ only in case, excluded or unusable ids, and
    // one skill listed in two categories.
    catalog(R"({"categories": [
        {"title": "Docs", "skills": [{"name": "Word Tool"}, {}, {"id": "OFFICECLI"}, "x"]},
        {"skills": [{"id": "u1"}]}, {"skills": [{"id": "u2"}]},
        {"id": "cat", "skills": [], "items": [{"label": "L", "repo_url": "   ", "url": "https://x"}]},
        {"id": "dev-tools", "skills": [{"id": "t1"}, {"id": "t2", "local": false}, {"id": "t3", "repo_url": "https://g"}]},
        {"id": "DEV-TOOLS", "skills": [{"id": "t4"}]},
        {"id": "web", "skills": [{"id": "w1"}]},
        {"id": "research", "skills": [{"id": "r1"}, {"id": "r2", "repo_url": "https://github.com/a/b"}]},
        {"id": "Selected", "skills": [{"id": "s"}]},
        {"id": "!!!", "skills": [{"id": "p"}]},
        {"id": "browser-skills", "skills": [{"id": "agent-browser", "installed": true}]},
        {"id": "again", "skills": [{"name": "Word Tool", "description": "later"}]}]})");
    const List categories = catalog_categories(store);
    // The two categories without an id share one fallback id and appear once. "DEV-TOOLS"
    // normalises to the id before it and is dropped, "Selected" clashes with the built-in
    // category, "!!!" normalises to nothing, and "web" is left out altogether.
    EXPECT_EQ(field(categories, "id"), (std::vector<std::string>{"selected", "Docs", "未分类", "cat", "dev-tools",
                                                                 "research", "browser-skills", "again"}));
    const Dict docs = categories[1].as_dict();
    // The key order is part of the expectation, with the description added last.
    EXPECT_EQ(docs.keys(), (std::vector<std::string>{"id", "name", "skills", "description"}));
    const List doc_skills = docs.get("skills").as_list();
    // Four entries went in. The bare text "x" is no record and OFFICECLI is excluded whatever its
    // case, which leaves Word Tool and the empty record, whose id falls back to "skill".
    ASSERT_EQ(doc_skills.size(), 2u);
    EXPECT_EQ(doc_skills[0].get("id"), Value("Word Tool"));
    EXPECT_EQ(doc_skills[0].get("display_name"), Value("Word Tool"));
    EXPECT_EQ(doc_skills[1].get("id"), Value("skill"));
    // The category's skills list is empty, so its items list was used. A repo_url of blanks still
    // counts as given: it is trimmed to nothing and url is not tried in its place.
    const Dict labelled = categories[3].get("skills").as_list()[0].as_dict();
    EXPECT_EQ(labelled.get("repo_url"), Value(""));
    EXPECT_EQ(skill_url(parse_dict(R"({"repo_url": "   ", "url": "https://x"})")), "");
    const List tools = categories[4].get("skills").as_list();
    // Without a repository address a skill counts as installed, even t2, which says it is not
    // local. t3 has an address and gets neither mark. There are three entries and no t4, so the
    // second dev-tools category was dropped, not merged.
    EXPECT_EQ(field(tools, "installed"), (std::vector<std::string>{"True", "True", ""}));
    EXPECT_EQ(field(tools, "local"), (std::vector<std::string>{"True", "", ""}));
    const Dict browser = categories[6].get("skills").as_list()[0].as_dict();
    // The listing claims "installed": true, but for the agent browser that claim does not count.
    // SetUp has cleared the readiness check, so it reads as neither installed nor local.
    EXPECT_FALSE(browser.get("installed").as_bool());
    EXPECT_FALSE(browser.get("local").as_bool());
    // A skill listed twice occurs once, at its first place, with its last listing's values.
    const List flat = flatten_skills(store);
    const std::vector<std::string> flat_ids = field(flat, "id");
    EXPECT_EQ(flat_ids.front(), "Word Tool");
    EXPECT_EQ(flat[0].get("category_name"), Value("again"));
    EXPECT_EQ(flat[0].get("description"), Value("later"));
    // The skills of a left-out category must not come back through the flattened list.
    EXPECT_EQ(std::count(flat_ids.begin(), flat_ids.end(), "w1"), 0);
}

TEST_F(StoreFixture, SelectedCategoryResolvesIdsAgainstInstalledAndCatalog) {
    catalog(
        R"({"categories": [{"id": "c", "name": "C", "skills": [{"id": "Docx Tools", "description": "from catalog"}]}]})");
    // The front matter key is matched without regard to case, and either kind of quote is removed
    // from the value.
    write_file(user / "mine" / "SKILL.md", "---\nName: \"My Skill\"\ndescription: 'does things'\n---\n");
    write_file(user / "Docx Tools" / "README.md", "# Local docx\n");
    // "docx-tools" reaches the folder and the catalog entry "Docx Tools" through their normalised
    // names. An id given twice yields two records, an unknown one yields a placeholder named after
    // the id, and OfficeCLI is dropped, so five ids give four records.
    const Dict selected = selected_category(store, {"mine", "docx-tools", "mine", "nothing", "OfficeCLI"});
    const List skills = selected.get("skills").as_list();
    EXPECT_EQ(field(skills, "name"), (std::vector<std::string>{"My Skill", "", "My Skill", "nothing"}));
    // Known in both places, the skill takes the catalog's record: the description is not the local
    // README's text, and the name is empty because the catalog entry has none.
    EXPECT_EQ(skills[1].get("description"), Value("from catalog"));
    EXPECT_EQ(skills[0].get("selected"), Value(true));
    // A placeholder lacks the key entirely, which sets it apart from a record that was found.
    EXPECT_FALSE(skills[3].as_dict().contains("selected"));
    EXPECT_EQ(skills[3].get("description"), Value("这个 Skill 已被选择，但当前目录中没有找到完整元数据。"));
}

TEST(SkillStoreAccessors, FallBackInOrder) {
    const Dict empty;
    EXPECT_EQ(skill_key(empty), "Skill");
    EXPECT_EQ(skill_name(empty), "Skill");
    EXPECT_EQ(skill_url(empty), "");
    EXPECT_EQ(skill_plugin(parse_dict(R"({"category_name": "Cat"})")), "Cat");
    // An empty id does not stop the search, and label is tried before display_name.
    EXPECT_EQ(skill_key(parse_dict(R"({"id": "", "label": "L", "display_name": "D"})")), "L");
    EXPECT_EQ(skill_desc(parse_dict(R"({"summary": "s\nt"})")), "s t");
}

// The roots come from the user folder when it has subfolders and from the app's skills folder
// otherwise. Neither folder exists at the first check, which gives an empty list and no error.
TEST_F(StoreFixture, InstalledRootsPreferTheUserFolder) {
    EXPECT_TRUE(installed_roots(store).empty());
    for (const char* name : {"c", "A", "b"}) fs::create_directories(app / "skills" / name);
    // This creates the user folder with only a plain file in it, which is not enough to take
    // precedence, so the app's three folders are still listed, sorted without regard to case.
    write_file(user / "file-only", "");
    std::vector<std::string> names;
    for (const auto& p : installed_roots(store)) names.push_back(p.filename());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
    // With real folders in place the user folder now wins, and A, b and c disappear. "pack" has
    // documents only further down: it remains one skill, and its description is the stock text.
    write_file(user / "pack" / "nested" / "one" / "SKILL.md", "# one");
    write_file(user / "pack" / "nested" / "two" / "SKILL.md", "# two");
    fs::create_directories(user / "OfficeCLI");
    fs::create_directories(user / "Agent Browser");
    // Normalises to an empty text, yet is still listed under its folder name.
    fs::create_directories(user / "+++");
    const List local = local_installed_skills(store);
    EXPECT_EQ(field(local, "id"), (std::vector<std::string>{"+++", "pack"}));
    EXPECT_EQ(local[0].as_dict().size(), 13u);
    EXPECT_EQ(local[1].get("description"), Value("本地已安装技能。"));
    // The browser folder is listed only while the check returns true, and then under the fixed id
    // "agent-browser", not its folder name "Agent Browser".
    set_browser_ready_check([] { return true; });
    EXPECT_EQ(field(local_installed_skills(store), "id"), (std::vector<std::string>{"+++", "agent-browser", "pack"}));
    set_browser_ready_check([] { return false; });
    // What an install that was cut short leaves (its half-copied staging
    // tree, an earlier copy moved aside) is no installed skill.
    write_file(user / ".pack.staging-4242" / "SKILL.md", "# half");
    write_file(user / ".pack.old-4242" / "SKILL.md", "# earlier");
    EXPECT_EQ(field(local_installed_skills(store), "id"), (std::vector<std::string>{"+++", "pack"}));
}

// Slashes, backslashes and NUL characters become hyphens, then blanks and dots are trimmed from
// the ends: "../x" turns into "..-x" and then "-x". If nothing is left the folder is "skill".
TEST_F(StoreFixture, SkillDestinationStaysOneFolderInTheUserFolder) {
    const struct {
        const char* record;
        const char* folder;
    } cases[] = {{R"({"codex_skill": " docx/tools. "})", "docx-tools"},
                 {R"({"id": "../x"})", "-x"},
                 {R"({"id": " .. "})", "skill"},
                 {R"({"codex_skill": "a/b\\c"})", "a-b-c"},
                 {R"({})", "skill"},
                 {R"({"id": "a\u0000b"})", "a-b"}};
    for (const auto& c : cases) {
        const fs::path dest = skill_dest(store, parse_dict(c.record));
        EXPECT_EQ(dest, user / c.folder) << c.record;
        // A separator surviving in the name would move the parent elsewhere, so this check holds
        // the result to a direct child of the user folder.
        EXPECT_EQ(dest.parent_path(), user);
    }
}

// An installed flag is enough, except for the agent-browser kind, which is compared in normalised
// form. Without the flag the destination decides, and existence alone counts: an empty plain file
// at that path makes the skill local.
TEST_F(StoreFixture, LocalSkillTest) {
    EXPECT_TRUE(is_local_skill(store, parse_dict(R"({"id": "x", "installed": true})")));
    EXPECT_FALSE(
        is_local_skill(store, parse_dict(R"({"id": "x", "installed": true, "install_kind": " Agent-Browser "})")));
    EXPECT_FALSE(is_local_skill(store, parse_dict(R"({"id": "x"})")));
    write_file(user / "x", "");
    EXPECT_TRUE(is_local_skill(store, parse_dict(R"({"id": "x"})")));
    // The companion tool's name is compared in normalised form; the same words under install_kind
    // do not count.
    EXPECT_TRUE(is_blender_mcp_skill(parse_dict(R"({"companion_tool": "Blender MCP"})")));
    EXPECT_FALSE(is_blender_mcp_skill(parse_dict(R"({"install_kind": "blender-mcp"})")));
}

TEST_F(StoreFixture, SkillFilesInLowerCasedPathOrderWithoutIgnoredOnes) {
    const fs::path root = dir / "skill";
    // The last three files are there to be ignored: one for a folder name in any case, one for a
    // cache folder and one for the store's own source record.
    for (const char* f : {"SKILL.md", "A.md", "a/B.txt", "a/c.txt", ".GitHub/workflows/x.yml",
                          "scripts/__pycache__/m.pyc", ".pavo-source.json"})
        write_file(root / f, f);
    // A link to a file counts wherever it leads; a dangling one and a link to
    // a folder's name are no files.
    write_file(dir / "outside.md", "outside");
    // A relative link target is resolved from the link's folder, so this one leads to root's A.md.
    fs::create_symlink("A.md", root / "link.md");
    fs::create_symlink(dir / "outside.md", root / "out.md");
    fs::create_symlink(dir / "nowhere.md", root / "dangling.md");
    // Points at a folder that contains root itself; a walk that followed it would enter the skill
    // again through its own link.
    fs::create_symlink(dir.path(), root / "up");
    std::vector<std::string> rels;
    for (const auto& [rel, full] : iter_skill_files(root)) rels.push_back(rel);
    // Sorted by the lower-cased path, which puts SKILL.md last; a plain byte order would place it
    // before "a/B.txt". "A.md" precedes "a/B.txt" because a dot sorts before a slash.
    EXPECT_EQ(rels, (std::vector<std::string>{"A.md", "a/B.txt", "a/c.txt", "link.md", "out.md", "SKILL.md"}));
    EXPECT_TRUE(iter_skill_files(dir / "missing").empty());
    // A name is matched in any part of the path and without regard to case, but .pyc must be the
    // ending, so "notes.pyc.txt" is kept, as is "git" without its dot.
    for (const char* p : {"x/.Git/HEAD", "README.PYC", ".DS_Store", "deep/.pavo-source.json"})
        EXPECT_TRUE(ignored_skill_relative_path(p)) << p;
    for (const char* p : {"notes.pyc.txt", "git/config"}) EXPECT_FALSE(ignored_skill_relative_path(p)) << p;
}

// Front matter wins over a heading and need not start on the first line, but its fields count only
// between rules, so a bare "name: outside" is ordinary text. Image lines are skipped for the
// description, which is cut at 160 characters. Missing texts fall back to the folder's name and a
// stock description. The heading behind 5,000 blanks is not found, as it lies past what is read of
// a document.
TEST_F(StoreFixture, SkillDocTitleAndDescription) {
    const struct {
        std::string text;
        std::string title, desc;
    } cases[] = {
        {"---\nNAME: \"Quoted\"\nDescription: 'single'\n---\n# Heading\n", "Quoted", "single"},
        {"# Title\n![img](x.png)\ntext line\n", "Title", "text line"},
        {std::string(200, 'y') + "\n", "folder", std::string(160, 'y')},
        {"", "folder", "本地已安装技能。"},
        {"intro\n---\nname: ruled\n---\n", "ruled", "intro"},
        {"name: outside\n", "folder", "name: outside"},
        {std::string(5000, ' ') + "\n# Late", "folder", "本地已安装技能。"},
    };
    for (const auto& c : cases) {
        TempDir d;
        const fs::path folder = d / "folder";
        // A folder named SKILL.md must be passed over in favour of the README, so every case also
        // checks that the document is a real file.
        fs::create_directories(folder / "SKILL.md");
        write_file(folder / "README.md", c.text);
        EXPECT_EQ(read_skill_doc_title(folder), std::make_pair(c.title, c.desc)) << c.text.substr(0, 40);
    }
    EXPECT_EQ(safe_read(dir / "missing"), "");
    // The invalid byte becomes the replacement character U+FFFD and the Windows line end a single
    // newline, so broken text still yields valid UTF-8.
    write_file(dir / "bad", "a\xff\r\nb");
    EXPECT_EQ(safe_read(dir / "bad"), "a\uFFFD\nb");
    write_file(dir / "long", std::string(6000, 'z'));
    EXPECT_EQ(safe_read(dir / "long").size(), 5000u);
}

// The page reads the catalog and the installed folders at every step; what is
// unchanged is parsed once, and every edit, however quick, shows at the next read.
TEST_F(StoreFixture, EveryEditOfTheCatalogOrAnInstalledSkillShowsAtTheNextRead) {
    // The ids passed in are all three letters long, so every version of the catalog has the same
    // size and a change cannot be noticed by size alone.
    const auto doc = [](const std::string& skill) {
        return R"({"categories":[{"id":"a","name":"A","skills":[{"id":")" + skill + R"("}]}]})";
    };
    const auto skills_of = [&](const List& cats, std::size_t i) {
        return field(cats[i].as_dict().get("skills").as_list(), "id");
    };
    // Index 0 is the selected category, so this reads the description through the installed
    // folder, while skills_of at index 1 reads the catalog's own category.
    const auto mine_desc = [&] {
        return field(catalog_categories(store, {"mine"})[0].as_dict().get("skills").as_list(), "description");
    };
    // Moves the modification time an hour back. A file written a moment ago could be written again
    // with the same size and an indistinguishable time; an old one can be taken as settled.
    const auto age = [](const fs::path& p) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    // Two writes of the same size in quick succession.
    catalog(doc("one"));
    EXPECT_EQ(skills_of(catalog_categories(store), 1), std::vector<std::string>{"one"});
    catalog(doc("two"));
    EXPECT_EQ(skills_of(catalog_categories(store), 1), std::vector<std::string>{"two"});
    write_file(user / "mine" / "SKILL.md", "# Mine\nfirst\n");
    EXPECT_EQ(mine_desc(), std::vector<std::string>{"first"});
    write_file(user / "mine" / "SKILL.md", "# Mine\nsecnd\n");
    EXPECT_EQ(mine_desc(), std::vector<std::string>{"secnd"});

    // Settled files: read once, and a caller's changes stay its own.
    for (const fs::path& p : {app / "skill_catalog.json", user / "mine" / "SKILL.md", user / "mine"}) age(p);
    // Both the finished list and the raw catalog are changed through what the calls returned. If
    // either shared its data with a cache, the next read would show the id "changed" or a third
    // category.
    List first = catalog_categories(store, {"mine"});
    first[1].as_dict().at("skills").as_list()[0].as_dict().set("id", "changed");
    load_raw_catalog(store).as_dict().at("categories").as_list().push_back(Dict{{"id", "extra"}});
    const List again = catalog_categories(store, {"mine"});
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(skills_of(again, 1), std::vector<std::string>{"two"});
    EXPECT_EQ(mine_desc(), std::vector<std::string>{"secnd"});

    // Edits after that: the catalog, the document, a new folder.
    catalog(doc("six"));
    // Again five letters, as "first" and "secnd" were, so the size stays the same and only the new
    // write time differs from the aged one.
    write_file(user / "mine" / "SKILL.md", "# Mine\nthird\n");
    write_file(user / "more" / "SKILL.md", "# More\n");
    const List edited = catalog_categories(store, {"mine", "more"});
    EXPECT_EQ(skills_of(edited, 1), std::vector<std::string>{"six"});
    EXPECT_EQ(field(edited[0].as_dict().get("skills").as_list(), "description"),
              (std::vector<std::string>{"third", "本地已安装技能。"}));
}

// A text a Chinese reader takes for a sentence: not empty, one line of at
// most `limit` characters, with Chinese characters in it.
static bool reads_as_chinese_line(const std::string& text, std::size_t limit) {
    // The limit counts characters, not bytes: a common Chinese character takes three bytes in
    // UTF-8. An empty text fails because it holds no Chinese character.
    const std::u32string cps = pavo_base::to_code_points(text);
    const bool chinese = std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
    return chinese && cps.size() <= limit && text.find('\n') == std::string::npos;
}

// The catalog the build puts beside the program: its categories in order,
// each skill of the catalog sources (OfficeCLI aside: the store never lists
// it) once, in its source's category with its source's repository and kind,
// every one with a GitHub address to download from. Every category and every
// skill reads as finished on the page: a Chinese name (never an id) and a
// one-line Chinese description that the card shows whole.
TEST_F(StoreFixture, TheShippedCatalogListsEverySourceWithADownloadAddress) {
    // The test environment must set PROJECT_BINARY_DIR, and the catalog must have been built. The
    // assertion stops the test at a missing file before anything is copied.
    const fs::path shipped = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "skill_catalog.json";
    ASSERT_TRUE(fs::is_regular_file(shipped)) << shipped;
    fs::copy_file(shipped, app / "skill_catalog.json");
    const List categories = catalog_categories(store);
    EXPECT_EQ(field(categories, "id"), (std::vector<std::string>{"selected", "academic", "writing_optimization",
                                                                 "design", "style_modeling", "academic_tools"}));
    EXPECT_EQ(field(categories, "name"),
              (std::vector<std::string>{"已选择", "学术", "写作优化", "设计", "风格建模", "学术工具"}));
    for (const Value& c : categories)
        EXPECT_TRUE(reads_as_chinese_line(pavo_base::text_form(c.get("description")), 200))
            << pavo_base::text_form(c.get("id"));
    // Keyed by id so that each listed skill can be compared with its source. The ASSERT in the
    // loop comes before at(), which would throw for an unknown id.
    std::map<std::string, pavo_runtime::skills::CatalogSource> sources;
    for (auto& source : pavo_runtime::skills::catalog_sources()) sources[source.id] = source;
    const List skills = flatten_skills(store);
    std::vector<std::string> ids;
    for (const Value& v : skills) {
        const Dict& s = v.as_dict();
        ids.push_back(skill_key(s));
        EXPECT_TRUE(skill_url(s).starts_with("https://github.com/")) << skill_key(s);
        ASSERT_TRUE(sources.contains(skill_key(s))) << skill_key(s);
        const auto& source = sources.at(skill_key(s));
        EXPECT_EQ(pavo_base::text_form(s.get("category_id")), source.category) << source.id;
        EXPECT_EQ(skill_url(s), source.repository) << source.id;
        EXPECT_EQ(pavo_base::text_form(s.get("kind")), source.kind) << source.id;
        // No user folder has been made in this test, so a true value here could only come from the
        // catalog.
        EXPECT_FALSE(pavo_base::truthy(s.get("installed"))) << skill_key(s);
        EXPECT_FALSE(skill_name(s).empty());
        EXPECT_TRUE(s.get("description").is_string());
        EXPECT_TRUE(reads_as_chinese_line(skill_desc(s), 130)) << skill_key(s) << ": " << skill_desc(s);
        // skill_desc shortens long texts and folds line breaks, so equality with the raw field
        // shows that nothing was cut or changed.
        EXPECT_EQ(skill_desc(s), pavo_base::text_form(s.get("description"))) << "shown whole: " << skill_key(s);
    }
    // Comparing the whole ordered list also catches a source that is missing, extra or out of
    // place, which the checks on single skills cannot see.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"scientific-agent-skills", "humanizer", "humanizer-zh", "stop-slop",
                                        "ai-flavor-remover", "shuorenhua", "writing-agent", "de-ai-prompt-enhancer",
                                        "taste-skill", "nuwa-skill", "chatgpt-comparison-detection"}));
}
