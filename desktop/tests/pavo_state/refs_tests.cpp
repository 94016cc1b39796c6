// The typed handles on the live tree: each field reaches its stored key, a
// change made through a handle is seen by every holder of the tree, values of
// another kind read through the forgiving forms and survive until set, and a
// list's records skip its other elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_state/refs.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::ActivityRow;
using pavo_state::ActivityRowRef;
using pavo_state::Message;
using pavo_state::MessageRef;
using pavo_state::Session;
using pavo_state::SessionRef;

namespace {

Dict parse(const std::string& text) {
    return pavo_base::parse_json(text)->as_dict();
}

} // namespace

TEST(StateRefs, EachFieldReachesItsStoredKey) {
    static_assert(pavo_state::key_of(&Message::_running) == "_running");
    static_assert(pavo_state::key_of(&Message::codex_events) == "codex_events");
    static_assert(pavo_state::key_of(&ActivityRow::startedAt) == "startedAt");
    static_assert(pavo_state::key_of(&Session::messages) == "messages");
    EXPECT_EQ(pavo_state::key_of(&pavo_state::AccountState::active_session_id), "active_session_id");
}

TEST(StateRefs, AChangeThroughAHandleIsSeenByEveryHolderOfTheTree) {
    Dict state = parse(R"({"sessions":[{"id":"s1","title":"旧","messages":[{"role":"user","content":"hi"}]}]})");
    const SessionRef session = pavo_state::StateRef(state).rows(&pavo_state::AccountState::sessions).at(0);
    MessageRef message = session.rows(&Session::messages).last();
    message.set(&Message::content, std::string("changed"));
    message.set(&Message::_running, true);
    message.set(&Message::ts, 1.5);
    SessionRef(session.tree()).set(&Session::title, "新");
    EXPECT_EQ(pavo_base::to_json(state),
              R"({"sessions": [{"id": "s1", "title": "新", "messages": [{"role": "user", "content": "changed", )"
              R"("_running": true, "ts": 1.5}]}]})");
    message.erase(&Message::_running);
    EXPECT_FALSE(state.at("sessions").as_list()[0].get("messages").as_list()[0].as_dict().contains("_running"));
}

TEST(StateRefs, ValuesOfAnotherKindReadForgivinglyAndStayUntilSet) {
    struct Case {
        const char* stored;
        std::string text;
        bool flag;
        bool is_string;
        bool is_number;
    };
    const std::vector<Case> cases = {
        {R"("x")", "x", true, true, false}, {R"("")", "", false, true, false},  {"7", "7", true, false, true},
        {"1.0", "1.0", true, false, true},  {"false", "", false, false, false}, {"null", "", false, false, false},
        {"[1]", "[1]", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Dict tree = parse(std::string(R"({"content":)") + c.stored + R"(,"ts":)" + c.stored + "}");
        const MessageRef message(tree);
        EXPECT_EQ(message.text(&Message::content), c.text);
        EXPECT_EQ(message.flag(&Message::content), c.flag);
        EXPECT_EQ(message.string(&Message::content) != nullptr, c.is_string);
        EXPECT_EQ(message.number(&Message::ts).has_value(), c.is_number);
        EXPECT_EQ(pavo_base::to_json(tree), pavo_base::to_json(parse(pavo_base::to_json(tree))));
    }
    const MessageRef missing;
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.text(&Message::content), "");
    EXPECT_FALSE(missing.rows(&Message::codex_events).present());
}

TEST(StateRefs, AListsRecordsSkipItsOtherElementsAndKeepThemInPlace) {
    Dict tree = parse(R"({"codex_events":[{"id":"a"},"not a row",7,{"id":"b"}],"media":{"kind":"map"}})");
    MessageRef message(tree);
    std::vector<std::string> ids;
    for (const ActivityRowRef row : message.rows(&Message::codex_events)) ids.push_back(row.text(&ActivityRow::id));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(message.rows(&Message::codex_events).size(), 4u);
    EXPECT_EQ(message.rows(&Message::codex_events).last().text(&ActivityRow::id), "b");
    EXPECT_FALSE(message.rows(&Message::media).present()); // a map where a list belongs is no list
    ActivityRowRef added = message.ensure_rows(&Message::codex_events).append(ActivityRowRef::make());
    added.set(&ActivityRow::id, "c");
    EXPECT_EQ(pavo_base::to_json(tree.at("codex_events")),
              R"([{"id": "a"}, "not a row", 7, {"id": "b"}, {"id": "c"}])");
    EXPECT_TRUE(message.ensure_rows(&Message::media).empty()); // setting the list replaces what was no list
}
