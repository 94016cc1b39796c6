// Skill documents: front matter without YAML, section lists, the description
// fallback, and the catalog item's names, labels, patterns and risk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/catalog_sources.h"
#include "pavo_runtime/skills/skill_document.h"
#include "skills_fixture.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

using skills_testing::texts;

// These sources differ in how their items are named: ids from BUNDLE carry the source id and a
// colon in front, ids from this one do not, and the fifth field of DETECTOR comes back as the
// item's kind.
const CatalogSource SCIENTIFIC{"scientific-agent-skills",
                               "Scientific Agent Skills",
                               "https://github.com/K-Dense-AI/scientific-agent-skills",
                               "academic",
                               "skill_collection",
                               "scientific-agent-skills"};
const CatalogSource BUNDLE{"taste-skill", "taste-skill",        "https://github.com/Leonxlnx/taste-skill",
                           "design",      "multi_skill_bundle", "taste-skill"};
const CatalogSource DETECTOR{"chatgpt-comparison-detection",
                             "chatgpt-comparison-detection",
                             "https://github.com/Hello-SimpleAI/chatgpt-comparison-detection",
                             "academic_tools",
                             "detector_tool",
                             "chatgpt-comparison-detection"};

// Has the same keys as a real scan result, but only the rating and the number of programs vary, as
// these are what the risk tests turn on.
Dict security(const std::string& rating, std::int64_t executables) {
    return Dict{{"rating", rating},        {"executable_file_count", executables},
                {"scanned_text_files", 0}, {"risks", List()},
                {"findings", List()},      {"truncated", false}};
}
// Given ready-made, so no test here needs a licence file in its folder.
const Dict LICENSE{{"status", "detected"}, {"spdx", "MIT"}, {"file", "LICENSE"}};

// Each test gets a folder of its own, but calls within one test share the "repo" tree, and a
// second call with the same path overwrites the first document.
struct ItemFixture : ::testing::Test {
    TempDir dir;
    Dict item(const std::string& relative, const std::string& text, const CatalogSource& source = SCIENTIFIC,
              const Dict& sec = security("medium", 0), bool prompt_only = false) {
        write_file(dir / "repo" / relative, text);
        // The document is passed by its full path; the item records it relative to the repository
        // folder.
        return build_catalog_item(source, dir / "repo", dir / "repo" / relative, "abc123", LICENSE, sec, prompt_only);
    }
};

} // namespace

// Keys are lower-cased and their dashes become underscores. Indented lines are joined to the value
// above with single blanks, so a nested "version: 1" is just text of "metadata" and a block mark
// "|" stays in the value. A line is split at its first colon, which keeps addresses whole. Quotes
// are removed but blanks inside them are kept, and the last of two equal keys wins.
TEST(SkillFrontMatter, ReadsKeysLinesAndContinuationsWithoutYaml) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The block must open at the very first character and has to be closed, otherwise there are no
    // fields at all. The closing dashes need no line of their own: "name: a---b" ends the block
    // after "a".
    const std::vector<Case> cases = {
        {"---\nName: Literature Review\nAllowed-Tools: Read\n---\nbody",
         {{"allowed_tools", "Read"}, {"name", "Literature Review"}}},
        {"---\nname: ' Mein Skill_v2 '\n---\n", {{"name", " Mein Skill_v2 "}}},
        {"---\nallowed-tools:\n  - Read\n  - Grep\n---\n", {{"allowed_tools", "- Read - Grep"}}},
        {"---\ndescription: |\n  first line\n\n  second line\n---\n", {{"description", "| first line second line"}}},
        {"---\nmetadata:\n  version: 1\nurl: https://x.example/a:b\n# comment\n- item\n---\n",
         {{"metadata", "version: 1"}, {"url", "https://x.example/a:b"}}},
        {"---\nname: a---b\n---\n", {{"name", "a"}}},
        {"---\nname: never closed\n", {}},
        {" ---\nname: x\n---\n", {}},
        {"\n---\nname: x\n---\n", {}},
        {"---\nname: first\nname: last\n---\n", {{"name", "last"}}},
    };
    for (const Case& c : cases) {
        const FrontMatter fm = frontmatter(c.text);
        // The fields iterate in key order, not in the order of the text, so the expected lists
        // have allowed_tools ahead of name.
        std::vector<std::pair<std::string, std::string>> got(fm.begin(), fm.end());
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(SkillSectionItems, GathersBulletsUnderMatchingHeadingsUpToTheLimit) {
    const std::string text = "# Tools\n- Read\n* Grep\n---\n1. numbered\n**Bold**: lead\n## Sub heading\n- not a tool\n"
                             "```\n# run the tools\n- fenced\n```\n# Inputs and outputs\n- a paper\n";
    // Numbered lines and rules are no bullets, but the first star of "**Bold**" is read as one and
    // the leading stars are dropped. Any heading that does not match ends the section, so "not a
    // tool" is left out. Code fences have no meaning here: the "#" line inside one opens a
    // section, which is why "fenced" is gathered.
    EXPECT_EQ(section_items(text, {"tools", "工具"}),
              (std::vector<std::string>{"Read", "Grep", "Bold**: lead", "fenced"}));
    // The word only needs to occur within the heading, here in "Inputs and outputs", and case does
    // not matter.
    EXPECT_EQ(section_items(text, {"input"}), (std::vector<std::string>{"a paper"}));
    EXPECT_EQ(section_items(text, {"OUTPUT"}), (std::vector<std::string>{"a paper"}));
    std::string many = "# 工具\n";
    for (int i = 0; i < 15; ++i) many += "- tool " + std::to_string(i) + "\n";
    // Of 15 bullets, the default limit keeps 12.
    EXPECT_EQ(section_items(many, {"工具"}).size(), 12u);
    // The first item is returned even with a limit of 0.
    EXPECT_EQ(section_items(many, {"工具"}, 0), (std::vector<std::string>{"tool 0"}));
    // Each item is cut to 300 characters on its own, apart from the limit on their number.
    EXPECT_EQ(section_items("# Tools\n- " + std::string(400, 'x') + "\n", {"tools"}).front().size(), 300u);
}

// A leading "|" is dropped and runs of blanks shrink to one, but ">- folded" stays as it is. A
// lone "-" counts as no description, so the text is used instead, without its front matter and
// heading marks. A paragraph must have more than 25 characters: the one with 25 is passed over,
// the one with 26 is taken. Stars, underscores, backticks and quote marks are removed from it,
// while a leading dash stays.
TEST(SkillDescription, FrontMatterFirstThenTheFirstLongEnoughParagraph) {
    struct Case {
        FrontMatter fm;
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{{"description", "| joined   lines"}}, "", "joined lines"},
        {{{"description", ">- folded"}}, "", ">- folded"},
        {{{"description", "-"}},
         "---\nx\n---\n\n# A heading that is long enough here\n",
         "A heading that is long enough here"},
        {{},
         "short\n\n"
         "1234567890123456789012345\n\n"
         "12345678901234567890123456\n",
         "12345678901234567890123456"},
        {{}, "*snake_case* `code` > quoted text that is long\n", "snakecase code quoted text that is long"},
        {{}, "- list dash stays in the text, long\n", "- list dash stays in the text, long"},
        {{}, "tiny\n \n\t\nalso tiny", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(read_description(c.fm, c.text), c.expected) << c.text;
    // The result is cut to 1,200 characters, even when it comes from the front matter.
    EXPECT_EQ(read_description({{"description", std::string(1500, 'a')}}, "").size(), 1200u);
}

TEST_F(ItemFixture, NamesAndIdsFollowTheFrontMatterFolderAndSource) {
    // Without a name in the front matter, the folder's name is lower-cased and its blank becomes a
    // dash. "No front matter." has 16 characters, too few for a description, so the next paragraph
    // serves.
    const Dict folder =
        item("skills/Deep Review/SKILL.md", "No front matter.\n\nThis paragraph describes the skill.\n");
    EXPECT_EQ(folder.get("id").as_string(), "deep-review");
    EXPECT_EQ(folder.get("name").as_string(), "deep-review");
    EXPECT_EQ(folder.get("name_en").as_string(), "deep-review");
    EXPECT_EQ(folder.get("description").as_string(), "This paragraph describes the skill.");
    EXPECT_EQ(folder.get("source_path").as_string(), "skills/Deep Review/SKILL.md");

    // The id is trimmed and lower-cased but keeps its underscore. The title becomes the shown
    // name, while name_en holds the quoted name untouched, outer blanks included.
    const Dict named = item("a/SKILL.md", "---\nname: ' Mein Skill_v2 '\ntitle: Mein Titel\n---\n");
    EXPECT_EQ(named.get("local_id").as_string(), "mein-skill_v2");
    EXPECT_EQ(named.get("name").as_string(), "Mein Titel");
    EXPECT_EQ(named.get("name_en").as_string(), " Mein Skill_v2 ");

    // None of these characters survive in an id, so the source's own id takes the place of the
    // empty result.
    EXPECT_EQ(item("b/SKILL.md", "---\nname: 文献综述\n---\n").get("id").as_string(), "scientific-agent-skills");
    EXPECT_EQ(item("c/SKILL.md", "---\nname: ..\n---\n").get("id").as_string(), "..");

    // A document at the root of a bundle stands for the whole bundle: its id is built from the
    // source id and "-bundle", not from its name, so it cannot clash with a member skill called
    // Taste.
    const Dict root = item("SKILL.md", "---\nname: Taste\n---\n", BUNDLE);
    EXPECT_EQ(root.get("id").as_string(), "taste-skill:taste-skill-bundle");
    EXPECT_EQ(root.get("name").as_string(), "Taste");
    EXPECT_EQ(item("ui/SKILL.md", "---\nname: Taste UI\n---\n", BUNDLE).get("id").as_string(), "taste-skill:taste-ui");

    // With prompt_only set, the README is the item: it takes the source's id without the "-bundle"
    // ending, and its kind no longer depends on the source.
    const Dict readme = item("README.md", "# Prompt\n", BUNDLE, security("low", 0), true);
    EXPECT_EQ(readme.get("id").as_string(), "taste-skill:taste-skill");
    EXPECT_EQ(readme.get("kind").as_string(), "prompt_skill");
    EXPECT_EQ(item("SKILL.md", "x", DETECTOR).get("kind").as_string(), "detector_tool");
    EXPECT_EQ(item("d/SKILL.md", "x").get("kind").as_string(), "skill");
}

TEST_F(ItemFixture, PatternsFindVariablesAddressesAndInstallArguments) {
    // A variable needs something in front of the ending, so a bare API_KEY or TOKEN is not one,
    // and it must be in capitals. Chinese characters count as part of a word, so a name glued to
    // them has no word limit before it.
    const Dict it = item("s/SKILL.md", "Set OPENAI_API_KEY and MY_TOKEN, not API_KEY or TOKEN or my_token_x.\n"
                                       "中文OPENAI_API_KEY is not separate.\n"
                                       "Run `pip install -r requirements.txt` then npm install left-pad;\n"
                                       "uv add rich.\npip install\n  numpy\npip install .\n");
    // Sorted by name, not by place in the text, where OPENAI_API_KEY comes first.
    EXPECT_EQ(texts(it.get("required_environment_variables")),
              (std::vector<std::string>{"MY_TOKEN", "OPENAI_API_KEY"}));
    EXPECT_TRUE(it.get("api_key_required").as_bool());
    // The text holds no web address, so other signs are enough to set this flag.
    EXPECT_TRUE(it.get("network_required").as_bool());
    // An argument ends at a backtick or semicolon, loses its full stop, and may follow on the next
    // line, as numpy does.
    EXPECT_EQ(texts(it.get("dependencies")),
              (std::vector<std::string>{"", "-r requirements.txt", "left-pad", "numpy", "rich"}));

    // The scheme is recognised in capitals too. With the network needed, the scan's rating is
    // passed on as the risk.
    const Dict web = item("w/SKILL.md", "See HTTPS://Example.org/docs for more.\n", SCIENTIFIC, security("high", 0));
    EXPECT_TRUE(web.get("network_required").as_bool());
    EXPECT_FALSE(web.get("api_key_required").as_bool());
    EXPECT_EQ(web.get("risk").as_string(), "high");
}

// With no network use, dependencies or programs the risk is low whatever the scan said, even
// "high". As soon as one of them is present, the scan's rating is taken over, which is why the
// last case is low despite its address.
TEST_F(ItemFixture, RiskIsLowOnlyWithoutNetworkDependenciesOrPrograms) {
    struct Case {
        const char* text;
        const char* rating;
        std::int64_t executables;
        const char* risk;
    };
    const std::vector<Case> cases = {
        {"plain text", "medium", 0, "low"},    {"plain text", "high", 0, "low"},
        {"plain text", "medium", 1, "medium"}, {"pip install x", "medium", 0, "medium"},
        {"http://a.example", "low", 0, "low"},
    };
    for (const Case& c : cases) {
        const Dict it = item("r/SKILL.md", c.text, SCIENTIFIC, security(c.rating, c.executables));
        EXPECT_EQ(it.get("risk").as_string(), c.risk) << c.text << " " << c.rating;
        // Depends on the number of programs alone, not on the rating or the risk.
        EXPECT_EQ(it.get("security_scan_required_before_install").as_bool(), c.executables > 0);
    }
}

TEST_F(ItemFixture, LabelsAreSubstringMatchesInTableOrderAndTagsAreSorted) {
    // The words are chosen to hold label keywords by accident: "doi" in "doing", "word" in
    // "keywords", "bio" in "biography".
    const Dict it = item("k/SKILL.md", "---\nname: keywords\nallowed-tools: Read, Grep\n---\n"
                                       "\nMentions a review of doing things and a biography.\n\n# Tools\n- Bash\n");
    EXPECT_EQ(texts(it.get("capabilities")),
              (std::vector<std::string>{"doi metadata verification", "office automation"}));
    // Labels keep the order of their table, which is not alphabetical; only the tags are sorted.
    EXPECT_EQ(texts(it.get("subject_area")), (std::vector<std::string>{"writing", "citation", "biology"}));
    // Tags merge the source's category and its fifth field with the capabilities and subject
    // areas.
    EXPECT_EQ(texts(it.get("tags")),
              (std::vector<std::string>{"academic", "biology", "citation", "doi metadata verification",
                                        "office automation", "skill_collection", "writing"}));
    // The front matter's list comes first and stays one string, commas included; bullets from the
    // Tools section follow as items of their own.
    EXPECT_EQ(texts(it.get("tools")), (std::vector<std::string>{"Read, Grep", "Bash"}));
    // Pins which parts are searchable and in what order; the tools, for one, are not among them.
    EXPECT_EQ(it.get("search_text").as_string(),
              "keywords keywords Mentions a review of doing things and a biography. Scientific Agent Skills "
              "https://github.com/K-Dense-AI/scientific-agent-skills doi metadata verification office automation "
              "writing citation biology");
    std::vector<std::string> keys;
    for (const auto& [k, v] : it) keys.push_back(k);
    // The record keeps its keys in the order they were set, so a new field has to be added here at
    // its exact place.
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "local_id",
                                              "name",
                                              "name_en",
                                              "name_zh",
                                              "description",
                                              "capabilities",
                                              "inputs",
                                              "outputs",
                                              "tools",
                                              "dependencies",
                                              "network_required",
                                              "api_key_required",
                                              "required_environment_variables",
                                              "risk",
                                              "subject_area",
                                              "tags",
                                              "license",
                                              "source_id",
                                              "source_name",
                                              "repository",
                                              "commit",
                                              "source_path",
                                              "kind",
                                              "category",
                                              "installed",
                                              "enabled",
                                              "install_by_default",
                                              "security_scan_required_before_install",
                                              "search_text"}));
}

TEST_F(ItemFixture, DocumentsAreDecodedLeniently) {
    // The byte order mark must go before the front matter is read, since that has to open at the
    // first character. Line ends are CR LF, and the stray byte becomes one U+FFFD instead of
    // failing the document.
    const Dict it =
        item("u/SKILL.md", "\xEF\xBB\xBF---\r\nname: bom\r\n---\r\n\r\nBroken \xFF byte in a paragraph here.\r\n");
    EXPECT_EQ(it.get("id").as_string(), "bom");
    EXPECT_EQ(it.get("description").as_string(), "Broken \xEF\xBF\xBD byte in a paragraph here.");
    // A document that cannot be opened is an error for the caller, not an item with empty fields.
    EXPECT_THROW(
        build_catalog_item(SCIENTIFIC, dir / "repo", dir / "repo" / "missing.md", "", LICENSE, security("low", 0)),
        fs::filesystem_error);
}
