// The search page's query over a state document, without a window.
#include <gtest/gtest.h>

#include "pavo_app/search.h"
#include "pavo_base/json.h"

using namespace pavo_app;

namespace {

pavo_base::Dict state_of(const char* json) {
    return pavo_base::parse_json(json)->as_dict();
}

const char* kState = R"({"sessions": [
    {"id": "a", "title": "Deploy Notes", "messages": [{"role": "user", "content": "nothing here"}]},
    {"id": "b", "title": "动物", "messages": [
        {"role": "user", "content": "今天在动物园看到一只紫色的长颈鹿，它很高。"},
        {"role": "assistant", "content": "长颈鹿真好"}]},
    {"id": "c", "title": "Straße", "messages": []},
    {"id": "d", "title": "long", "messages": [
        {"role": "user", "content": "0123456789012345678901234567890123456789 needle\tafter 0123456789012345678901234567890123456789012345678901234567890123456789"}]},
    "not a session",
    {"id": 7, "title": null, "messages": [{"content": 42}, {"content": "the number 7 appears"}]}]})";

} // namespace

TEST(SearchSessions, MatchesTitlesFirstThenOneMessagePerConversation) {
    const pavo_base::Dict state = state_of(kState);
    struct Case {
        const char* query;
        std::vector<SearchHit> hits;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"deploy", {{"a", "Deploy Notes", "Deploy Notes"}}},
        {"NOTES deploy", {{"a", "Deploy Notes", "Deploy Notes"}}}, // every word, any order, case-folded
        {"deploy missing", {}},
        {"STRASSE", {{"c", "Straße", "Straße"}}},                                  // full case folding
        {"长颈鹿", {{"b", "动物", "今天在动物园看到一只紫色的长颈鹿，它很高。"}}}, // the first matching message only
        {"number", {{"7", "", "the number 7 appears"}}},
        {"needle",
         {{"d", "long", "…1234567890123456789 needle after 01234567890123456789012345678901234567890123456…"}}},
        {"nothing-matches-this", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(search_sessions(state, c.query), c.hits) << c.query;
}

TEST(SearchSessions, ADocumentWithoutASessionListFindsNothing) {
    EXPECT_TRUE(search_sessions(state_of(R"({"sessions": {}})"), "x").empty());
    EXPECT_TRUE(search_sessions(pavo_base::Dict(), "x").empty());
}
