// The catalog's search index: normalisation and tokens, scoring and order,
// incremental upkeep of the postings, and the index file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/errors.h"
#include "pavo_runtime/skills/search.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Keeps the order of the results, so comparing its output checks the ranking as well as the
// selection.
std::vector<std::string> ids(const std::vector<Dict>& records) {
    std::vector<std::string> out;
    for (const Dict& r : records) out.push_back(r.get("id").as_string());
    return out;
}

// Serialises whole records, so two result lists are equal only if order, keys and values all
// agree.
std::string dump(const std::vector<Dict>& records) {
    List list;
    for (const Dict& r : records) list.push_back(r);
    return pavo_base::to_json(list);
}

// Does no sorting of its own: it relies on the token set iterating in ascending order, which the
// test below matches by sorting its expected lists.
std::vector<std::string> sorted_tokens(const std::string& text) {
    const auto set = tokens(Value(text));
    return {set.begin(), set.end()};
}

} // namespace

// Null, false and the number 0 give an empty text, while the string "0" is kept. Width forms and
// signs such as ① fold to plain characters, ß folds to "ss", and a run of mixed white space,
// control character 0x1F included, shrinks to one space. A list is normalised through its printed
// form, so brackets and quotes stay in the text.
TEST(SkillSearchText, NormalizeFoldsWidthCaseAndWhiteSpace) {
    const struct {
        Value in;
        std::string out;
    } cases[] = {
        {Value(), ""},
        {Value(false), ""},
        {Value(0), ""},
        {Value("0"), "0"},
        {Value(" \t "), ""},
        {Value("ＧＰＴ－４\u3000Ｔｏｏｌ"), "gpt-4 tool"},
        {Value("Straße"), "strasse"},
        {Value("a\t\n\u1680\u2028\x1f b"), "a b"},
        {Value("①"), "1"},
        {Value(List{"pdf", "office"}), "['pdf', 'office']"},
        {Value(true), "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << pavo_base::to_repr(c.in);
}

// A Latin word starts with a letter or digit and may then hold dots, plus signs, dashes and
// underscores, so "-x" gives "x" but "world." keeps its dot. A run of Chinese characters gives the
// whole run and each neighbouring pair: four characters yield three pairs and the run, two yield a
// single token, one yields itself. Kana, Cyrillic and Hangul give nothing.
TEST(SkillSearchText, TokensCutLatinWordsAndCjkRunsWithPairs) {
    const struct {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {"Hello, world.", {"hello", "world."}},
        {"gpt-4o_mini", {"gpt-4o_mini"}},
        {"-x _y", {"x", "y"}},
        {"A+B / Node.js", {"a+b", "node.js"}},
        {"ＧＰＴ－４", {"gpt-4"}},
        {"数据分析", {"分析", "据分", "数据", "数据分析"}},
        {"图", {"图"}},
        {"abc中文", {"abc", "中文"}},
        {"Excel 助手：表格数据分析", {"excel", "分析", "助手", "据分", "数据", "表格", "表格数据分析", "格数"}},
        {"すし, данные, 한국어", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = c.out;
        // Sorting here lets the table list tokens in any order while the comparison stays exact.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted_tokens(c.in), expected) << c.in;
    }
}

// The ratio is twice the matched characters over the sum of both lengths. "pdf" against "pdf
// tools" matches 3, so 2 * 3 / (3 + 9) = 0.5; "abcd" against "bcda" shares the block "bcd", so 2 *
// 3 / 8 = 0.75.
TEST(SkillSearchText, SimilarityRatioCountsMatchingBlocks) {
    EXPECT_DOUBLE_EQ(similarity_ratio("pdf", "pdf tools"), 0.5);
    EXPECT_DOUBLE_EQ(similarity_ratio("abcd", "bcda"), 0.75);
    EXPECT_DOUBLE_EQ(similarity_ratio("xyz", "abc"), 0.0);
    EXPECT_DOUBLE_EQ(similarity_ratio("数据", "数据分析"), 2.0 * 2 / 6);
    // A long name's popular characters only join a block by extension.
    const std::string long_name = std::string(250, 'a') + "pdf";
    // The block is found through "pdf" and then grows left over one "a", which makes 4 matched
    // characters out of 4 + 253.
    EXPECT_DOUBLE_EQ(similarity_ratio("apdf", long_name), 2.0 * 4 / (4 + 253));
}

TEST(SkillSearchIndex, ScoresTokensSubstringPrefixAndSimilarity) {
    SkillSearchIndex index;
    index.build({Dict{{"id", "pdf-tools"}, {"name", "PDF Tools"}, {"tags", List{"pdf", "office"}}},
                 Dict{{"id", "pdfs"}, {"name", "Reader"}, {"description", "reads pdfs"}},
                 Dict{{"id", "sheet"}, {"name", "Excel 助手"}, {"description", "表格数据分析"}}});
    // Only records holding a query token are candidates: "pdfs" holds none.
    EXPECT_EQ(ids(index.search("pdf")), std::vector<std::string>{"pdf-tools"});
    // The description is one unbroken run of six characters; the query hits it because the run was
    // also indexed in pairs.
    EXPECT_EQ(ids(index.search("数据")), std::vector<std::string>{"sheet"});
    // No record holds a token of the query: every record is scored on substring and name.
    const auto loose = ids(index.search("ools"));
    // ASSERT rather than EXPECT, because front() on an empty vector is undefined.
    ASSERT_FALSE(loose.empty());
    EXPECT_EQ(loose.front(), "pdf-tools");
    // The id "pdfs" and its description share an "s" with the query, but the similarity is taken
    // on the name, and "Reader" has no character in common with "ools". "Excel 助手" shares an "l",
    // so the test leaves open whether "sheet" is returned.
    EXPECT_EQ(std::count(loose.begin(), loose.end(), "pdfs"), 0);
    // A query of kana holds no tokens; records without a shared character drop out.
    EXPECT_TRUE(index.search("すし").empty());
}

TEST(SkillSearchIndex, EmptyQueryListsByNameThenIdAfterFilters) {
    SkillSearchIndex index;
    index.build({Dict{{"id", "b"}, {"name", "Beta"}, {"category", "office"}, {"installed", true}},
                 Dict{{"id", "a"}, {"name", "beta"}, {"category", "office"}},
                 Dict{{"id", "c"}, {"name_en", "Zeta"}, {"category", "Office"}, {"installed", 0}},
                 Dict{{"id", "d"}, {"name", "Alpha"}, {"enabled", true}}});
    // "c" has only name_en, which does not serve as the sort name, so it sorts as nameless and
    // comes first. "Beta" and "beta" are equal once case is folded, and the id then puts "a"
    // before "b".
    EXPECT_EQ(ids(index.search("")), (std::vector<std::string>{"c", "d", "a", "b"}));
    // A query of blanks counts as empty. The category is compared exactly, so "Office" on record
    // "c" does not match.
    EXPECT_EQ(ids(index.search("  ", {.category = "office"})), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(index.search("", {.category = ""})).size(), 4u);
    // A record without the key counts as not installed, as does one holding 0; only "b" is left
    // out.
    EXPECT_EQ(ids(index.search("", {.installed = false})), (std::vector<std::string>{"c", "d", "a"}));
    EXPECT_EQ(ids(index.search("", {.enabled = true})), std::vector<std::string>{"d"});
    // A limit below one is raised to one, so neither zero nor a negative number gives an empty or
    // unbounded list.
    EXPECT_EQ(index.search("", {.limit = 0}).size(), 1u);
    EXPECT_EQ(index.search("", {.limit = -3}).size(), 1u);
    EXPECT_EQ(index.search("", {.limit = 2}).size(), 2u);
}

TEST(SkillSearchIndex, UpsertAndRemoveKeepPostingsExact) {
    SkillSearchIndex index;
    index.upsert(Dict{{"id", "  one "}, {"name", "alpha"}});
    // The record keeps its id as it was given, blanks included; only the key it is filed under is
    // trimmed.
    EXPECT_EQ(ids(index.search("alpha")), std::vector<std::string>{"  one "});
    // This id equals the trimmed key of the record above, so it replaces that record instead of
    // adding a second.
    index.upsert(Dict{{"id", "one"}, {"name", "beta"}});
    EXPECT_EQ(index.size(), 1u);
    // The old version's tokens are gone from the postings: "alpha" falls back to all records.
    EXPECT_EQ(index.token_count(), 2u); // "one", "beta"
    // Removing an unknown id does nothing and does not throw.
    index.remove("missing");
    index.remove("one");
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.token_count(), 0u);
    for (const Value& bad : {Value(), Value(""), Value("   "), Value(0), Value(false)}) {
        Dict item{{"name", "x"}};
        // For the null case the key is left out altogether, so the loop covers a missing id as
        // well as blank and false ones.
        if (!bad.is_null()) item.set("id", bad);
        EXPECT_THROW(index.upsert(item), pavo_base::ArgumentError);
    }
    // The id is checked before anything is stored, so a refused record leaves no trace in the
    // index.
    EXPECT_EQ(index.size(), 0u);
}

TEST(SkillSearchIndex, BuildKeepsLaterDuplicateAndEmptiesOnEmptyInput) {
    SkillSearchIndex index;
    index.build({Dict{{"id", "x"}, {"name", "first"}}, Dict{{"id", "y"}, {"name", "other"}},
                 Dict{{"id", "x"}, {"name", "second"}}});
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.search("second").front().get("name").as_string(), "second");
    // A record without an id raises NotFoundError from build, but ArgumentError from upsert;
    // callers have to tell the two apart.
    EXPECT_THROW(index.build({Dict{{"name", "no id"}}}), pavo_base::NotFoundError);
    // The failed build left the former contents whole. Filling the live index record by record
    // would break this.
    EXPECT_EQ(index.size(), 2u);
    index.build({});
    EXPECT_EQ(index.size(), 0u);
}

TEST(SkillSearchIndex, ReturnedRecordsAreCopiesWithoutPrivateKeys) {
    SkillSearchIndex index;
    Dict item{{"id", "x"}, {"name", "Name"}, {"_mine", 1}, {"tags", List{"a"}}};
    index.upsert(item);
    // Changing the caller's record after the upsert must not reach the index.
    item.set("name", "changed");
    auto found = index.search("name");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].contains("_mine"));
    EXPECT_FALSE(found[0].contains("_normalized_search"));
    EXPECT_EQ(found[0].get("name").as_string(), "Name");
    // Appending to the nested list, and not just setting a key, shows that the copy is deep: a
    // shallow one would let this change the stored tags.
    found[0].at("tags").as_list().push_back("b");
    found[0].set("name", "other");
    EXPECT_EQ(index.search("name")[0].get("tags").as_list().size(), 1u);
}

TEST(SkillSearchIndex, SavedAndLoadedIndexAnswersTheSame) {
    TempDir dir;
    SkillSearchIndex index;
    std::vector<Dict> items;
    // The remainders mix the fields so that each filter splits the set differently: record 12 is a
    // PDF tool, academic and installed, record 13 is Chinese, office and not installed.
    for (int i = 0; i < 40; ++i)
        items.push_back(Dict{{"id", "skill-" + std::to_string(i)},
                             {"name", i % 2 ? "数据分析 " + std::to_string(i) : "PDF tool " + std::to_string(i)},
                             {"category", i % 3 ? "office" : "academic"},
                             {"installed", i % 4 == 0}});
    index.build(items);
    const auto path = dir / "nested" / "index.json";
    index.save(path);
    const std::string text = testing_support::read_file(path);
    EXPECT_EQ(text.find("_normalized_search"), std::string::npos);
    EXPECT_NE(text.find("数据分析"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"items\": ["));
    const SkillSearchIndex loaded = SkillSearchIndex::load(path);
    // The queries take different ways through the search: a Latin token, a Chinese pair, two
    // words, the plain listing, and "zzz", which matches no token and falls back to scoring all
    // records.
    for (const std::string q : {"pdf", "数据", "tool 3", "", "zzz"})
        for (const auto& filters :
             {SearchFilters{}, SearchFilters{.limit = 5, .category = "office"}, SearchFilters{.installed = true}})
            EXPECT_EQ(dump(index.search(q, filters)), dump(loaded.search(q, filters))) << q;
    // Nothing but the index file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "nested"), {}), 1);
}

TEST(SkillSearchIndex, LoadRefusesBrokenFilesAndToleratesMissingOnes) {
    TempDir dir;
    EXPECT_EQ(SkillSearchIndex::load(dir / "none.json").size(), 0u);
    // An unfamiliar schema number is no reason to refuse the file, and an absent item list reads
    // as an empty one.
    testing_support::write_file(dir / "no-items.json", R"({"schema_version": 7})");
    EXPECT_EQ(SkillSearchIndex::load(dir / "no-items.json").size(), 0u);
    // A byte order mark, cut-off JSON, a top level that is no object, an item that is no object,
    // and a byte that is not UTF-8. All of them must surface as CatalogFileError, so callers need
    // to catch just one type.
    for (const std::string bad : {"\xEF\xBB\xBF{}", "{", "[]", "{\"items\": [1]}", "{\"items\": \"\xff\"}"}) {
        testing_support::write_file(dir / "bad.json", bad);
        EXPECT_THROW(SkillSearchIndex::load(dir / "bad.json"), CatalogFileError) << bad;
    }
}
