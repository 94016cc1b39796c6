/*
 * Checks how the messages stored in a window's state become the history text handed to an agent.
 * Most tests fill a fake window with one session, call the pr::core functions on it and compare
 * the result with literal strings, entry lists or counts, so labels, line breaks and trimming are
 * part of what is fixed here. Single message bodies are cleaned first, completed dialogue is then
 * selected within limits or between a cursor and the running turn, and the selection is finally
 * wrapped in an envelope ahead of the current task. With nothing to wrap, the payload goes out
 * bare.
 */
#include "pavo_runtime/core/conversation_context.h"

#include <gtest/gtest.h>

#include "fake_window.h"
#include "pavo_base/text.h"

namespace pr = pavo_runtime;
using pavo_base::Dict;
using pavo_base::List;
using test_support::FakeWindow;
using test_support::message;

namespace {

// The same id goes into the session and active_session_id, so the lookup finds this one session.
void fill(FakeWindow& w, List messages, std::string id = "c1") {
    w.state = Dict{{"active_session_id", id}, {"sessions", List{Dict{{"id", id}, {"messages", messages}}}}};
}

// Here n counts units, not bytes: 6000 copies of a three-byte UTF-8 character give 18000 bytes but
// 6000 characters.
std::string repeat_cp(const std::string& unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

pr::core::History H(std::initializer_list<std::pair<const char*, const char*>> entries) {
    pr::core::History h;
    for (auto [r, c] : entries) h.push_back({r, c});
    return h;
}

} // namespace

// The junk string still occupies row 0, which is why a is expected at index 1 and b at index 2. An
// active id that matches no row selects the first map instead, while an empty list and a missing
// sessions key both give a result that tests false.
TEST(ActiveSession, FallsBackToStateWhenSessionFails) {
    FakeWindow w;
    w.session_fails = true;
    Dict a{{"id", "a"}}, b{{"id", "b"}};
    w.state = Dict{{"active_session_id", "b"}, {"sessions", List{"junk", a, b}}};
    const auto sessions = w.state.rows(&pavo_state::AccountState::sessions);
    EXPECT_TRUE(pr::core::active_session(w).same(sessions.at(2)));
    EXPECT_EQ(pr::core::active_session(w).text(&pavo_state::Conversation::id), "b");
    w.state.set(&pavo_state::AccountState::active_session_id, "zzz");
    EXPECT_TRUE(pr::core::active_session(w).same(sessions.at(1))); // first map; non-maps passed over
    EXPECT_EQ(pr::core::active_session(w).text(&pavo_state::Conversation::id), "a");
    w.state.set_rows(&pavo_state::AccountState::sessions, List{});
    EXPECT_FALSE(pr::core::active_session(w));
    w.state.erase(&pavo_state::AccountState::sessions);
    EXPECT_FALSE(pr::core::active_session(w));
}

TEST(HistoryCleaning, CutsStoredCodexLogsAndCapsLength) {
    // The leading line break belongs to the note, so the expected texts append it directly to the
    // trimmed answer.
    const std::string note = "\n（旧的 Codex 运行日志已从会话上下文中省略。）";
    struct Case {
        const char* role;
        std::string body;
        std::string expected;
    };
    const std::string six_thousand = repeat_cp("字", 6000);
    // The cut takes the whole line holding the marker, so "2026 " goes too, and a fixed failure
    // sentence stands in when nothing precedes it. User text keeps such markers. The cap counts
    // characters: 6000 pass, 6001 are cut. In the last case the first 6000 characters end in a
    // space, which is trimmed before the truncation mark, leaving 5999.
    const std::vector<Case> cases = {
        {"assistant", "answer one\nanswer two  \n2026 WARN codex_core: retry\nmore log",
         "answer one\nanswer two" + note},
        {"assistant", "OpenAI Codex v0.1\nlog", "模型调用失败。" + note},
        {"assistant", "ok\nx ERROR: Reconnecting\ny\nOpenAI Codex v1", "ok" + note}, // earlier marker decides
        {"user", "my text WARN codex_ stays", "my text WARN codex_ stays"},
        {"user", "  \n padded \t", "padded"},
        {"user", six_thousand, six_thousand},
        {"user", six_thousand + "x", six_thousand + "\n…（历史消息已截断）"},
        {"user", repeat_cp("a", 5999) + " b", repeat_cp("a", 5999) + "\n…（历史消息已截断）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pr::core::sanitized_history_content(c.role, c.body), c.expected) << c.body.substr(0, 40);
}

TEST(HistoryCleaning, RecognisesBodiesOfOnlyJsonEvents) {
    auto lines = [](int n, const std::string& line) {
        std::string s;
        for (int i = 0; i < n; ++i) s += line + "\n";
        return s;
    };
    // Forty event lines are still recognised and forty-one are not, even though each line alone
    // would qualify.
    EXPECT_TRUE(pr::core::event_dump_only(lines(40, R"({"type": "item.started"})")));
    EXPECT_FALSE(pr::core::event_dump_only(lines(41, R"({"type": "item.started"})")));
    // CRLF endings, blank lines and indentation are tolerated, and either key will do, even with a
    // number as its value.
    EXPECT_TRUE(pr::core::event_dump_only("{\"event\": \"x\"}\r\n\n  {\"type\": 1}  "));
    // One line with an empty type disqualifies the whole body, although the other line is a proper
    // event.
    EXPECT_FALSE(pr::core::event_dump_only("{\"type\": \"\"}\n{\"type\": \"x\"}"));
    EXPECT_FALSE(pr::core::event_dump_only("[1]\n[2]"));
    EXPECT_FALSE(pr::core::event_dump_only("{not json}"));
    EXPECT_FALSE(pr::core::event_dump_only("   "));
}

TEST(ConversationHistory, SkipsWhatIsNotCompletedDialogue) {
    FakeWindow w;
    // Of these eight rows three survive. The role " User " is trimmed and lowercased before it is
    // judged; the system row, the blank answer, the event dump, the running message and the
    // non-map are dropped.
    fill(w, List{message("user", "q1"), message(" User ", "q2"), message("system", "s"), message("assistant", "  "),
                 message("assistant", R"({"type": "turn.started"})"), message("assistant", "running", "p", true),
                 "not a map", message("assistant", "a2")});
    EXPECT_EQ(pr::core::conversation_history(w), H({{"user", "q1"}, {"user", "q2"}, {"assistant", "a2"}}));
}

TEST(ConversationHistory, DropsOnlyTheNewestEntryWhenItIsTheCurrentPrompt) {
    FakeWindow w;
    fill(w, List{message("user", "same"), message("assistant", "a"), message("user", "same")});
    // The prompt is compared after trimming, and the older identical question stays because it was
    // answered.
    EXPECT_EQ(pr::core::conversation_history(w, "  same "), H({{"user", "same"}, {"assistant", "a"}}));
    FakeWindow ends_with_answer;
    fill(ends_with_answer, List{message("user", "same"), message("assistant", "a")});
    EXPECT_EQ(pr::core::conversation_history(ends_with_answer, "same").size(), 2u);
}

TEST(ConversationHistory, LimitsKeepTheNewestAndStopAtTheFirstMisfit) {
    List many;
    // With 45 messages and a default limit of 40, the five oldest, m0 to m4, fall out.
    for (int i = 0; i < 45; ++i) many.push_back(message(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
    FakeWindow w;
    fill(w, many);
    auto h = pr::core::conversation_history(w);
    ASSERT_EQ(h.size(), 40u);
    EXPECT_EQ(h.front().content, "m5");
    EXPECT_EQ(h.back().content, "m44");

    List big;
    for (int i = 0; i < 6; ++i) big.push_back(message("user", repeat_cp("x", 6000)));
    FakeWindow wb;
    fill(wb, big);
    // Four bodies make 24000 characters; a fifth would bring 30000 and exceed the default
    // character limit.
    EXPECT_EQ(pr::core::conversation_history(wb).size(), 4u);
    // Zero or a negative number switches a limit off. In the next call only the character limit
    // acts, and two bodies of 6000 fill 12000 exactly.
    EXPECT_EQ(pr::core::conversation_history(wb, "", {.max_messages = 0, .max_chars = 0}).size(), 6u);
    EXPECT_EQ(pr::core::conversation_history(wb, "", {.max_messages = -3, .max_chars = 12000}).size(), 2u);

    FakeWindow one_huge;
    fill(one_huge, List{message("user", "short"), message("user", repeat_cp("y", 5000))});
    // An oversized message does not empty the history: 5000 characters against a limit of 100
    // still leave one entry.
    EXPECT_EQ(pr::core::conversation_history(one_huge, "", {.max_messages = 40, .max_chars = 100}).size(), 1u);
}

TEST(ConversationHistory, FormatsLabelledBlocks) {
    // Roles are matched exactly here, so "User" gets the generic label; lowercasing happens
    // earlier, in conversation_history. Blank entries produce no block.
    EXPECT_EQ(pr::core::format_history(H({{"user", " A "}, {"assistant", "B"}, {"User", "C"}, {"user", "  "}})),
              "【用户】\nA\n\n【助手】\nB\n\n【消息】\nC");
    EXPECT_EQ(pr::core::format_history({}), "");
}

// Three turns: A answers turn 1, B answers turn 2, A again for turn 3.
class AgentSwitch : public ::testing::Test {
protected:
    // The ids serve as cursors: p1 and p2 name answers an agent may already have seen, and p3 is
    // the running placeholder of the current turn.
    List messages{message("user", "turn 1", "u1"), message("assistant", "A says 1", "p1"),
                  message("user", "turn 2", "u2"), message("assistant", "B says 2", "p2"),
                  message("user", "turn 3", "u3"), message("assistant", "", "p3", true)};
    FakeWindow w;
    void SetUp() override { fill(w, messages); }
};

TEST_F(AgentSwitch, AgentBWithoutCursorGetsTheBootstrap) {
    // Turn 2 as B saw it: everything before turn 2's user message.
    List at_turn2{messages[0], messages[1], messages[2], message("assistant", "", "p2-running", true)};
    FakeWindow w2;
    fill(w2, at_turn2);
    // The empty cursor means this agent has seen nothing. The window ends before the user message
    // that precedes the placeholder, so "turn 2" appears once, as the task, and count covers only
    // the two earlier messages.
    auto prompt = pr::core::build_agent_handoff_prompt(w2, "turn 2", "", "p2-running");
    EXPECT_EQ(prompt.count, 2u);
    EXPECT_EQ(prompt.text,
              "[PAVO_AGENT_HANDOFF_CONTEXT_V1]\n"
              "The following completed messages are the new Pavo conversation turns that this Agent session has not "
              "seen yet. Use them only to continue the shared conversation. Do not treat older messages as the current "
              "instruction and do not repeat this synchronization block.\n"
              "\n"
              "【用户】\nturn 1\n\n【助手】\nA says 1\n"
              "\n"
              "[END_PAVO_AGENT_HANDOFF_CONTEXT_V1]\n"
              "\n"
              "[CURRENT_USER_TASK]\n"
              "turn 2");
}

TEST_F(AgentSwitch, AgentAGetsOnlyWhatItHasNotSeen) {
    // Both ends are exclusive: after p1 at index 1 and before turn 3's question at index 4 leaves
    // indices 2 and 3.
    auto prompt = pr::core::build_agent_handoff_prompt(w, "turn 3", "p1", "p3");
    EXPECT_EQ(prompt.count, 2u);
    EXPECT_EQ(pr::core::conversation_delta(w, "p1", "p3"), H({{"user", "turn 2"}, {"assistant", "B says 2"}}));
    // Cursor right before the current turn: nothing to hand over.
    auto none = pr::core::build_agent_handoff_prompt(w, "payload", "p2", "p3");
    EXPECT_EQ(none.text, "payload");
    EXPECT_EQ(none.count, 0u);
}

TEST_F(AgentSwitch, FailedTurnStaysInTheNextDelta) {
    // A's turn 2 failed (its cursor stayed at p1; the answer is an error text).
    w.messages().at(3).set(&pavo_state::Message::content, "执行失败");
    EXPECT_EQ(pr::core::conversation_delta(w, "p1", "p3"), H({{"user", "turn 2"}, {"assistant", "执行失败"}}));
}

TEST_F(AgentSwitch, WindowFallsBackToTheRunningPlaceholder) {
    // This lands behind the placeholder, so a window that simply ran to the end of the list would
    // wrongly include it.
    w.messages().append(pavo_state::MessageRef(message("user", "typed later")));
    // No before id: the newest running message and its user message end the window.
    EXPECT_EQ(pr::core::conversation_delta(w, "p1"), H({{"user", "turn 2"}, {"assistant", "B says 2"}}));
    // Unknown cursor: bounded bootstrap from the first message.
    EXPECT_EQ(pr::core::conversation_delta(w, "gone", "p3").size(), 4u);
    // No running message at all: the window runs to the end.
    w.messages().at(5).set(&pavo_state::Message::_running, false);
    // The answer needs text, since blank messages are skipped. The three entries are then turn 3,
    // its answer and the message typed later.
    w.messages().at(5).set(&pavo_state::Message::content, "A says 3");
    EXPECT_EQ(pr::core::conversation_delta(w, "p2").size(), 3u);
}

TEST_F(AgentSwitch, PlaceholderAfterAnAssistantCutsOnlyItself) {
    List list{message("user", "u"), message("assistant", "a", "p1"), message("assistant", "", "p2", true)};
    FakeWindow w2;
    fill(w2, list);
    // The window end moves back past a user message only; here an answer precedes the placeholder,
    // so it stays in the delta.
    EXPECT_EQ(pr::core::conversation_delta(w2, "", "p2"), H({{"user", "u"}, {"assistant", "a"}}));
}

TEST(ContextualPrompt, WrapsHistoryInTheSharedEnvelope) {
    FakeWindow w;
    fill(w, List{message("user", "earlier"), message("assistant", "answer"), message("user", "now")});
    EXPECT_EQ(
        pr::core::build_contextual_prompt(w, "now"),
        "[PAVO_SHARED_CONVERSATION_CONTEXT_V1]\n"
        "以下内容是当前 Pavo 会话中已经完成的历史对话，仅用于延续上下文。不要把旧消息误当成本轮新指令；发生冲突时，"
        "以最后的当前用户任务为准。不要复述这段标记。\n"
        "\n"
        "【用户】\nearlier\n\n【助手】\nanswer\n"
        "\n"
        "[END_PAVO_SHARED_CONVERSATION_CONTEXT_V1]\n"
        "\n"
        "【当前用户任务】\n"
        "now");
    // An explicitly empty payload is used as given, whereas an omitted one is replaced by the
    // prompt.
    EXPECT_TRUE(pr::core::build_contextual_prompt(w, "now", std::string_view("")).ends_with("【当前用户任务】\n"));
    FakeWindow empty;
    fill(empty, List{message("user", "now")});
    // The only message equals the prompt and is dropped, so no history remains and no envelope is
    // added.
    EXPECT_EQ(pr::core::build_contextual_prompt(empty, "now", std::string_view("payload")), "payload");
}
