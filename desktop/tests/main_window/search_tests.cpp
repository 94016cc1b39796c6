// The search page's query over conversations, picked files and skills, and a
// skill's search fields, without a window.
#include <gtest/gtest.h>

#include "pavo_app/search/search.h"
#include "pavo_base/json.h"

using namespace pavo_app;
using pavo_app::search::search_hint_rows, pavo_app::search::search_rows, pavo_app::search::SearchRow,
    pavo_app::search::skill_search_fields, pavo_app::search::SkillSearchFields;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace {

// Runs the search functions on small JSON fixtures and compares the complete rows they return. The
// fixtures mix usable records with malformed ones, which must be skipped without hiding their
// neighbours. Fixtures and query table depend on each other: a word added to a record can change
// what another query finds.
Value json(const char* text) {
    return *pavo_base::parse_json(text);
}

// Session b has two messages containing abc but is expected once for that query, so a conversation
// gives one row however many messages match. The number in d is searched as text.
const char* kState = R"({"sessions": [
    {"id": "a", "title": "Weekly", "messages": [{"content": "summary"}, "not a message", {"content": "Abc"}]},
    {"id": "b", "title": "", "messages": [{"content": "xabcx"}, {"content": "abc again"}]},
    {"id": "c", "title": "Chat notes", "messages": "not a list"},
    "not a session",
    {"id": "d", "title": "Straße", "messages": [{"content": null}, {"content": 42}]}],
    "files": ["docs/report.md", "C:\\work\\Plan.PDF"]})";

// The third entry has neither a name nor an id to stand in for one, so it stays unlisted even when
// its description matches.
const char* kSkills = R"([
    {"id": "web", "name": "网页抓取", "plugin": "Browser", "desc": "Scrape pages"},
    {"id": "x", "display_name": "Display", "name": "Hidden", "tags": ["Web", "Scraper"]},
    {"id": "", "name": "", "desc": "only a description"},
    {"id": "g", "name": "Grüße", "plugin": "  ", "desc": "Straße"},
    "not a skill"])";

SearchRow chat(std::string title, std::string id) {
    return {"对话", std::move(title), "Chat", std::move(id), true};
}
SearchRow file(std::string path) {
    return {"文件", std::move(path), "File", "", false};
}
SearchRow skill(std::string name, std::string tag) {
    return {"技能", std::move(name), std::move(tag), "", false};
}
// Expected when a query with text matches nothing; a blank query gives no rows at all.
const SearchRow kNothing{"无结果", "没有匹配内容", "Empty", "", false};

} // namespace

TEST(Search, RowsComeFromConversationsThenFilesThenSkillsByLowerCasedSubstring) {
    const Dict state = json(kState).as_dict();
    const List skills = json(kSkills).as_list();
    struct Case {
        std::string query;
        std::vector<SearchRow> rows;
    };
    // Straße tells the two comparisons apart: the query is only lower-cased, so straße misses the
    // skill, whose description is folded to strasse, while strasse misses the conversation.
    const std::vector<Case> cases{
        {"", {}},
        {"   ", {}},
        {"  ABC ", {chat("Weekly", "a"), chat("未命名对话", "b")}},
        {"weekly summary", {chat("Weekly", "a")}}, // across the title and the first message
        {"summary abc", {chat("Weekly", "a")}},    // across two messages, a non-record skipped
        {"未命名", {chat("未命名对话", "b")}},     // an untitled conversation
        {"chat", {chat("Chat notes", "c")}},       // messages that are no list: the title only
        {"42", {chat("Straße", "d")}},
        {"straße", {chat("Straße", "d")}}, // lower-cased, not folded, in conversations
        {"report", {file("docs/report.md")}},
        {"docs", {kNothing}}, // folders are not searched
        {".pdf", {file("C:\\work\\Plan.PDF")}},
        {"scrape pages", {skill("网页抓取", "Browser")}},
        {"scraper", {skill("Display", "Skill")}}, // tags count; the name shown is the display name
        {"hidden", {kNothing}},
        {"only a description", {kNothing}},     // no display name, never listed
        {"strasse", {skill("Grüße", "Skill")}}, // skills are case-folded; a blank tag shows "Skill"
        {"nothing-at-all", {kNothing}},
    };
    for (const Case& c : cases) EXPECT_EQ(search_rows(pavo_state::StateRef(state), skills, c.query), c.rows) << c.query;
    EXPECT_EQ(search_rows(pavo_state::StateRef(Dict()), List(), "x"), (std::vector<SearchRow>{kNothing}));
}

TEST(Search, SkillSearchFieldsJoinTheGivenValuesAndFoldThem) {
    EXPECT_EQ(skill_search_fields(Value("text")), (SkillSearchFields{"", "Skill", ""}));
    EXPECT_EQ(skill_search_fields(json(R"({"display_name": "D", "name": "N"})")),
              (SkillSearchFields{"D", "Skill", "d        "}));
    // The text is nine slots joined by single spaces, empty ones kept, then each listed tag. Here
    // the id fills slot one for the missing name, cx slot two, and the id again slot seven.
    EXPECT_EQ(skill_search_fields(json(R"({"codex_skill": "cx", "id": "I", "tags": ["Web", "Scraper"]})")),
              (SkillSearchFields{"I", "cx", "i cx     i   web scraper"}));
    // A tags value that is no list adds nothing: n and eight spaces are just the nine slots.
    EXPECT_EQ(skill_search_fields(json(R"({"name": "n", "tags": "solo"})")).text, "n        ");
}

TEST(Search, TheHintRowsNameTheThreeSources) {
    const auto rows = search_hint_rows();
    // A wrong count must stop the test here, because the checks below index up to rows[2].
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].desc, "搜索会话标题和消息内容");
    EXPECT_EQ(rows[1].tag, "File");
    EXPECT_EQ(rows[2].title, "技能");
    for (const SearchRow& r : rows) EXPECT_FALSE(r.opens);
}
