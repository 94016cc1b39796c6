// Thread items of a message and the optional-agent event adapter.
#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "tests/support/message_names.h"

using namespace pavo_runtime::core::codex_event_stream;
using pavo_state::ActivityRow;
using pavo_state::ActivityRowRef;

namespace {
// Returns the row as a Dict by value, so the tests call it again with a new events(m) after a
// change and check the list's size first where a wrong count would make the index meaningless.
Dict item(const pavo_state::RefList<ActivityRow>& rows, std::size_t i) {
    return rows.list()[i].as_dict();
}
// Strings pass through unchanged and other kinds go through to_str, so size() and starts_with()
// can be used on an id whatever kind of value it is.
std::string s(const Value& v) {
    return v.is_string() ? v.as_string() : pavo_base::to_str(v);
}
} // namespace

TEST(ThreadItems, UpsertMakesMergesAndKeepsPlace) {
    MessageRef m = MessageRef::make();
    // Without an id to match, each upsert makes a row with an id of its own; an empty Value is
    // treated the same way as a Dict that lacks the key.
    upsert(m, Dict{{"type", "activity"}});
    upsert(m, Value());
    const auto list = events(m);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(s(item(list, 0).get("id")).size(), 36u);
    EXPECT_NE(item(list, 0).get("id"), item(list, 1).get("id"));

    const ActivityRowRef a = upsert(m, Dict{{"id", "7"}, {"type", "commandExecution"}, {"command", "ls"}});
    // Taken before the merge, so that the check below can tell a kept start time from a newly
    // written one.
    const Value started = a.tree().get("startedAt");
    const ActivityRowRef b = upsert(m, Dict{{"id", 7}, {"output", "x"}}); // number 7 merges into "7"
    EXPECT_TRUE(a.same(b));
    EXPECT_TRUE(b.same(events(m).at(2)));
    EXPECT_EQ(events(m).size(), 3u);
    // The merge overwrites the keys it brings and keeps the rest, so command survives beside the
    // new output. The type is the exception: an update that omits it turns commandExecution into
    // activity, so a caller has to send the type each time to keep it. The id stays the string "7"
    // although the update carried a number.
    const Dict merged = b.tree();
    EXPECT_EQ(merged.get("id"), Value("7"));
    EXPECT_EQ(merged.get("type"), Value("activity")); // no type given: activity
    EXPECT_EQ(merged.get("command"), Value("ls"));
    EXPECT_EQ(merged.get("output"), Value("x"));
    EXPECT_EQ(merged.get("startedAt"), started);
    EXPECT_EQ(merged.get("status"), Value("inProgress"));

    // A status passed as the argument replaces inProgress; the next upsert passes none and must
    // not reopen the row.
    upsert(m, Dict{{"id", "7"}}, "completed");
    EXPECT_EQ(upsert(m, Dict{{"id", "7"}}).tree().get("status"), Value("completed")); // kept without a status
}

// A stored list that holds an id twice: the first entry of it takes the
// update, in a short list and in a long one alike.
TEST(ThreadItems, AnIdHeldTwiceUpdatesItsFirstEntry) {
    for (std::size_t others : {0u, 600u}) {
        SCOPED_TRACE(others);
        List rows;
        rows.push_back(Value(Dict{{"id", "d"}, {"type", "activity"}, {"text", "first"}}));
        for (std::size_t i = 0; i < others; ++i) rows.push_back(Value(Dict{{"id", std::to_string(i)}}));
        rows.push_back(Value(Dict{{"id", "d"}, {"type", "activity"}, {"text", "second"}}));
        // The list goes in through the constructor because upserts would merge the second "d" into
        // the first and never produce the duplicate. With 600 others the two rows stand at 0 and
        // 601, and the lookup must still settle on 0.
        MessageRef m(Dict{{"codex_events", rows}});
        upsert(m, Dict{{"id", "d"}, {"text", "updated"}});
        const auto list = events(m);
        ASSERT_EQ(list.size(), others + 2);
        EXPECT_EQ(item(list, 0).get("text"), Value("updated"));
        EXPECT_EQ(item(list, others + 1).get("text"), Value("second"));
    }
}

TEST(ThreadItems, AppendDeltaReopensAndGrowsOneField) {
    MessageRef m = MessageRef::make();
    // The row starts out completed, so the inProgress seen below can only come from the delta.
    upsert(m, Dict{{"id", "c"}, {"type", "commandExecution"}}, "completed");
    // The last argument names the field that grows. The ref returned here stays bound to the row:
    // after the second delta it reads "out1" + "out2" = "out1out2".
    const ActivityRowRef c = append_delta(m, "c", "commandExecution", "out1", "aggregatedOutput");
    append_delta(m, "c", "commandExecution", "out2", "aggregatedOutput");
    EXPECT_EQ(events(m).size(), 1u);
    EXPECT_EQ(c.tree().get("status"), Value("inProgress"));
    EXPECT_EQ(c.tree().get("aggregatedOutput"), Value("out1out2"));
    // The output went to the named field alone; text is not merely empty but absent.
    EXPECT_FALSE(c.has(&ActivityRow::text));
    // An unknown id makes the row, and with no field named the delta goes to text. Even an empty
    // delta leaves text present as "".
    Dict n = append_delta(m, "n", "agentMessage", "").tree();
    EXPECT_EQ(n.get("text"), Value(""));
}

TEST(ThreadItems, CompleteRunningTouchesOnlyRunningItems) {
    MessageRef m = MessageRef::make();
    const char* statuses[] = {"inProgress", "", "weird", "declined", "canceled", "cancelled", "completed", "failed"};
    for (int i = 0; i < 8; ++i) {
        Dict it{{"id", std::to_string(i)}};
        upsert(m, it);
        // Written straight into the row, so that the empty and the unknown word really stand there
        // when complete_running reads them.
        events(m).at(static_cast<std::size_t>(i)).set(&ActivityRow::status, statuses[i]);
    }
    complete_running(m, "failed");
    // Anything that is not a known final word counts as running, so "" and "weird" close along
    // with inProgress. The finished ones keep their own word, both spellings of cancelled
    // included.
    const char* expect[] = {"failed", "failed", "failed", "declined", "canceled", "cancelled", "completed", "failed"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(item(events(m), i).get("status"), Value(expect[i])) << i;
    // A null in place of the list reads as no rows, and the message writes it out again as a list,
    // not as null.
    MessageRef bad(Dict{{"codex_events", nullptr}});
    EXPECT_TRUE(events(bad).empty());
    EXPECT_TRUE(bad.tree().get("codex_events").is_list());
}

TEST(ThreadItems, TextOfFollowsTheKeyOrder) {
    // Empty entries are dropped before joining, which gives "a\nb" and not "a\n\nb".
    EXPECT_EQ(display_text(List{"a", "", "b"}), "a\nb");
    // A key whose text is empty does not end the search; the next key gets its turn.
    EXPECT_EQ(display_text(Dict{{"text", ""}, {"content", "c"}}), "c");
    EXPECT_EQ(display_text(Dict{{"text", List{"x", "y"}}}), "x\ny");
    EXPECT_EQ(display_text(5), "");
    // Outer spaces survive here; it is public_events that trims them.
    EXPECT_EQ(display_text(" keep "), " keep ");
}

TEST(ThreadItems, PublicEventsShowsTheDisplayView) {
    // With the run over and event_collapsed set, the view is empty although the message holds a
    // row. Clearing the flag below brings that same row back, so collapsing hides rows and does
    // not delete them.
    MessageRef m(Dict{{"_running", false}, {"_preserve_run_segment", true}, {"event_collapsed", true}});
    upsert(m, Dict{{"id", "r"}, {"type", "reasoning"}});
    EXPECT_TRUE(public_events(m).empty());
    m.set(&Message::event_collapsed, false);
    upsert(m, Dict{{"id", "r2"}, {"type", "reasoning"}});
    upsert(m, Dict{{"id", "u"}, {"type", "userMessage"}});
    upsert(m, Dict{{"id", "blank"}, {"type", "agentMessage"}, {"text", "  "}});
    upsert(
        m,
        Dict{{"id", "x"}, {"type", "commandExecution"}, {"_sourceEvent", "e"}, {"raw", 1}, {"encrypted_content", "z"}});
    upsert(m, Dict{{"id", "act"}, {"type", "activity"}, {"text", " "}});
    // This goes around upsert, which would give the row without an id one of its own.
    List rows = events(m).list();
    rows.push_back(Dict{{"type", "agentMessage"}, {"text", " hi "}}); // no id
    rows.push_back("not an item");
    m.set_rows(&Message::codex_events, rows);
    List shown = public_events(m);
    // Of the eight entries, four show: "r", "x", "act" and the message without an id. The second
    // reasoning row, the user message, the blank agent message and the plain string are left out.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(pavo_base::to_json(shown[0]),
              R"({"id": "r", "type": "reasoning", "text": "正在思考", "status": "inProgress"})");
    Dict cmd = shown[1].as_dict();
    EXPECT_FALSE(cmd.contains("_sourceEvent") || cmd.contains("raw") || cmd.contains("encrypted_content"));
    EXPECT_EQ(shown[2].get("text"), Value("正在处理"));
    // The made-up id ends in 3, the row's place among the shown ones; in the stored list it stands
    // at 6.
    EXPECT_EQ(shown[3].get("id"), Value("agent-message:3"));
    EXPECT_EQ(shown[3].get("text"), Value("hi"));

    MessageRef big(Dict{{"_running", true}});
    // The view is capped at 500 rows and keeps the newest: of 0 to 599 the first hundred fall
    // away, so it starts at "100".
    for (int i = 0; i < 600; ++i) upsert(big, Dict{{"id", std::to_string(i)}, {"type", "mcpToolCall"}});
    List last = public_events(big);
    ASSERT_EQ(last.size(), 500u);
    EXPECT_EQ(last[0].get("id"), Value("100"));
}

// The completed item brings a streamed answer's whole text again: the row
// holds it whole and once, with the agent's own keys, and the page's view
// of it is that text; an item the caller keeps is left as it was, one
// handed over (upsert_own) gives its texts up to the row.
TEST(ThreadItems, AFinishedItemsTextReplacesTheStreamedOneWhole) {
    // Grows to just over 512 KiB and ends in two line breaks, which matters for the trimmed view
    // further down.
    std::string whole;
    for (int n = 0; whole.size() < (512u << 10); ++n) whole += "第 " + std::to_string(n) + " 段 **粗体**\n\n";
    MessageRef m(Dict{{"_running", true}});
    append_delta(m, "a", "agentMessage", whole.substr(0, 1000));
    // The cuts count bytes, not characters. Byte 2000 falls inside the three-byte 段 of segment 87,
    // so the streamed text ends in a broken character until the completed item replaces it.
    append_delta(m, "a", "agentMessage", whole.substr(1000, 1000));
    const Dict agents{{"id", "a"}, {"type", "agentMessage"}, {"text", whole}, {"phase", "final_answer"}};
    upsert(m, Value(agents), "completed", "item/completed");
    EXPECT_TRUE(agents.get("text") == Value(whole)) << "the caller's item changed";
    ASSERT_EQ(events(m).size(), 1u);
    // Replaced, not appended: the 2000 streamed bytes must not stand in front of the whole text.
    EXPECT_TRUE(item(events(m), 0).get("text") == Value(whole));
    EXPECT_EQ(item(events(m), 0).get("phase"), Value("final_answer"));
    EXPECT_EQ(item(events(m), 0).get("status"), Value("completed"));

    // The added "!" tells this text from the last one and also keeps the closing line breaks away
    // from the end, where the view's trimming would remove them and the comparison with shown[0]
    // would fail.
    upsert_own(m, Dict{{"id", "a"}, {"type", "agentMessage"}, {"text", whole + "!"}}, "completed");
    // An itemId serves as the id when there is no id key.
    upsert_own(m, Dict{{"itemId", "b"}, {"type", "agentMessage"}, {"text", " tail "}});
    ASSERT_EQ(events(m).size(), 2u);
    EXPECT_TRUE(item(events(m), 0).get("text") == Value(whole + "!"));
    EXPECT_EQ(item(events(m), 1).get("id"), Value("b"));

    const List shown = public_events(m);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].get("text") == Value(whole + "!"));
    EXPECT_EQ(pavo_base::to_json(shown[1]),
              R"({"id": "b", "type": "agentMessage", "text": "tail", "status": "inProgress"})");

    // The run's end brings the last answer again: that row, closed, is the
    // end's, and the answer shows once; another text ends in a row of its own.
    adapt_optional_event(m, "agent.completed", Dict{{"message", "tail"}});
    // The end's "tail" matches the row's " tail " in spite of the outer spaces, so row "b" is
    // closed and no third row appears.
    ASSERT_EQ(events(m).size(), 2u);
    EXPECT_EQ(item(events(m), 1).get("status"), Value("completed"));
    EXPECT_EQ(public_events(m).size(), 2u);
    adapt_optional_event(m, "agent.completed", Dict{{"message", "something else"}});
    ASSERT_EQ(events(m).size(), 3u);
    EXPECT_EQ(item(events(m), 2).get("text"), Value("something else"));
}

TEST(OptionalEvents, StreamingEventsGrowOneItemUntilSomethingElseComes) {
    MessageRef m = MessageRef::make();
    adapt_optional_event(m, "agent.message.delta", Dict{{"delta", "Hel"}});
    // While the same streaming event goes on, the open row takes the delta whatever itemId comes
    // with it.
    adapt_optional_event(m, "agent.message.delta", Dict{{"delta", "lo"}, {"itemId", "other"}});
    ASSERT_EQ(events(m).size(), 1u);
    Dict first = item(events(m), 0);
    EXPECT_EQ(first.get("text"), Value("Hello"));
    // The id is built from the event's name and a suffix, not from the payload.
    EXPECT_TRUE(s(first.get("id")).starts_with("agent.message.delta:"));
    EXPECT_EQ(first.get("status"), Value("inProgress"));
    EXPECT_EQ(first.get("type"), Value("agentMessage"));
    adapt_optional_event(m, "agent.thinking", Dict{{"delta", "hmm"}});
    adapt_optional_event(m, "agent.message.delta", Dict{{"delta", "!"}});
    // The thinking event ended the first message row, so "!" starts a third one and does not turn
    // "Hello" into "Hello!".
    EXPECT_EQ(events(m).size(), 3u);
    EXPECT_EQ(item(events(m), 1).get("type"), Value("reasoning"));
}

TEST(OptionalEvents, KeyedItemsMergeFromStartToEnd) {
    MessageRef m = MessageRef::make();
    // Here the payload's call_id is the row's id, and further down requestID is; that is how the
    // start and the end of one call meet in one row.
    adapt_optional_event(m, "tool.started", Dict{{"call_id", "c1"}, {"tool", "grep"}});
    adapt_optional_event(m, "tool.finished", Dict{{"call_id", "c1"}, {"output", "done"}});
    adapt_optional_event(m, "permission.requested", Dict{{"requestID", "p"}, {"reason", "rm"}});
    adapt_optional_event(m, "permission.resolved", Dict{{"requestID", "p"}, {"approved", true}});
    ASSERT_EQ(events(m).size(), 2u);
    Dict tool = item(events(m), 0);
    EXPECT_EQ(tool.get("id"), Value("c1"));
    EXPECT_EQ(tool.get("type"), Value("mcpToolCall"));
    EXPECT_EQ(tool.get("status"), Value("completed"));
    EXPECT_EQ(tool.get("tool"), Value("grep"));
    EXPECT_EQ(tool.get("output"), Value("done"));
    // The key names the last event that touched the row, not the one that made it.
    EXPECT_EQ(tool.get("_sourceEvent"), Value("tool.finished"));
    EXPECT_EQ(item(events(m), 1).get("type"), Value("approval"));
    EXPECT_EQ(item(events(m), 1).get("status"), Value("completed"));
}

TEST(OptionalEvents, RunEndingEventsCloseTheRun) {
    MessageRef m = MessageRef::make();
    adapt_optional_event(m, "tool.started", Dict{{"id", "t"}});
    adapt_optional_event(m, "agent.aborted", Dict{{"message", "任务已停止"}});
    // An abort closes the open tool row as completed; only the run's own error row says cancelled.
    // A failure, below, marks the open row failed instead.
    EXPECT_EQ(item(events(m), 0).get("status"), Value("completed"));
    Dict err = item(events(m), 1);
    EXPECT_EQ(err.get("type"), Value("error"));
    EXPECT_EQ(err.get("status"), Value("cancelled"));
    EXPECT_EQ(err.get("text"), Value("任务已停止"));

    MessageRef f = MessageRef::make();
    adapt_optional_event(f, "file.changed", Dict{{"id", "f"}});
    // A bare string is accepted as the payload and fills both text and message of the error row.
    adapt_optional_event(f, "agent.failed", Value("boom"));
    EXPECT_EQ(item(events(f), 0).get("status"), Value("failed"));
    EXPECT_EQ(item(events(f), 1).get("text"), Value("boom"));
    EXPECT_EQ(item(events(f), 1).get("message"), Value("boom"));

    MessageRef c = MessageRef::make();
    // Even an empty payload leaves a closed answer row, with text present as "".
    adapt_optional_event(c, "agent.completed", Dict());
    EXPECT_EQ(item(events(c), 0).get("type"), Value("agentMessage"));
    EXPECT_EQ(item(events(c), 0).get("text"), Value(""));
    EXPECT_EQ(item(events(c), 0).get("status"), Value("completed"));

    MessageRef u = MessageRef::make();
    // An event name the adapter does not know becomes an open activity. The payload's own type and
    // status are overruled, while its text is taken over.
    adapt_optional_event(u, "custom.thing", Dict{{"type", "x"}, {"status", "failed"}, {"text", "t"}});
    Dict act = item(events(u), 0);
    EXPECT_TRUE(s(act.get("id")).starts_with("custom.thing:"));
    EXPECT_EQ(act.get("type"), Value("activity"));
    EXPECT_EQ(act.get("status"), Value("inProgress"));
    EXPECT_EQ(act.get("text"), Value("t"));
}

TEST(ThreadItems, LongRunsStillMergeByIdentifier) {
    MessageRef m = MessageRef::make();
    for (int i = 0; i < 200; ++i) upsert(m, Dict{{"id", std::to_string(i)}, {"type", "mcpToolCall"}});
    // In a list of 200, the number 5 still has to find the row stored under "5", at index 5.
    upsert(m, Dict{{"id", 5}, {"output", "five"}}, "completed");
    EXPECT_EQ(events(m).size(), 200u);
    EXPECT_EQ(item(events(m), 5).get("output"), Value("five"));
    adapt_optional_event(m, "tool.finished", Dict{{"call_id", "150"}});
    EXPECT_EQ(item(events(m), 150).get("status"), Value("completed"));
    // A new list in the message's place is looked up afresh.
    List fresh;
    for (int i = 0; i < 100; ++i) fresh.push_back(Dict{{"id", "n" + std::to_string(i)}});
    m.set_rows(&Message::codex_events, fresh);
    // The old list had a "5" but the new one does not, so a row is added: 100 + 1. A position
    // remembered from the old list would have put this update into "n5".
    upsert(m, Dict{{"id", "5"}});
    EXPECT_EQ(events(m).size(), 101u);
    upsert(m, Dict{{"id", "n7"}, {"x", 1}});
    EXPECT_EQ(item(events(m), 7).get("x"), Value(1));
    EXPECT_EQ(events(m).size(), 101u);
}
