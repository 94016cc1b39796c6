// The run event stream's framing and the event model: normalisation, text
// extraction, dispatch without a gateway, tool transitions, reasoning text and
// the stored transcript.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "pavo_base/json.h"
#include "testing/http_server.h"
#include "tests/pavo_runtime/hermes/hermes_fixture.h"
#include "testing/quiet_stderr.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::hermes::HermesAgentAdapter;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// A text that does not parse is a recorded failure but does not stop the test: the caller goes on
// with a default Value, so its own checks may fail as well.
Value json(const char* text) {
    auto v = pavo_base::parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// Keeps each event as its type and payload, in the order the adapter emits them. The callback
// holds a pointer to this object, so a Recorder has to stay in place and outlive each callback it
// gave out.
struct Recorder {
    std::vector<std::pair<std::string, Value>> list;
    pavo_runtime::core::AgentEventCallback callback() {
        return [this](pavo_runtime::core::AgentEvent e) { list.emplace_back(e.type(), Value(e.row_payload())); };
    }
};

// The items one stream gives, read through a scripted server.
std::vector<Value> read_stream(hermes_test::Fixture& f, std::vector<testing_support::BodyChunk> chunks) {
    // Each call has a server of its own, so a test may call this again on the same fixture;
    // adopting the new port replaces the gateway taken before. The run id "run/1" is scripted as
    // "run%2F1", so the stream is found only if the adapter percent-encodes the id in the path.
    HttpServer server;
    server.on("GET", "/v1/runs/run%2F1/events", ScriptedResponse::sse(std::move(chunks)));
    f.adapter->adopt_gateway_for_tests(server.port(), "k");
    pavo_runtime::core::EventQueue queue;
    // The read runs on this thread and returns when the stream is over. All items are therefore
    // queued by then, and the loop below can drain them with a zero wait.
    f.adapter->read_run_events("conv-1", "run/1", queue, std::make_shared<pavo_runtime::core::OneShotFlag>());
    std::vector<Value> items;
    while (auto item = queue.get(0.0)) items.push_back(*item);
    // A reader has to take its stream off the adapter's list however the stream ended.
    EXPECT_EQ(f.adapter->open_streams(), 0u);
    return items;
}

} // namespace

// One reader sees all the chunks in turn, so this also checks that nothing of one event, such as
// its name, leaks into the next.
TEST(HermesStream, EventsAreFramedAsTheServerSentThem) {
    hermes_test::Fixture f;
    // Eight chunks give eight items, though not one each: "event: lonely" has no data and gives
    // none, the seventh chunk holds three events, and the last event gives none because no blank
    // line closes it. The comment line inside the fifth is dropped and its two data lines are
    // joined, which makes {"x": 2}. LF and CRLF both end a line, even when mixed within one event.
    const auto items = read_stream(f, {{"event: run.completed\ndata: {\"a\": 1}\n\n"},
                                       {"data: two words\ndata: of text\n\n"},
                                       {"data:     {\"spaced\": true}\r\n\r\n"},
                                       {"data:\n\n"},
                                       {"data: {\"x\":\n: a comment line\ndata: 2}\n\n"},
                                       {"event: lonely\n\n"},
                                       {"data: [1, 2]\n\ndata: 7\n\ndata: null\n\r\n"},
                                       {"data: {\"left\": \"open\"}\n"}});
    // Data that parses as JSON is passed on as it is, whether object, list, number or null. Other
    // data, the empty string included, is wrapped as {"text": ...}, with several data lines joined
    // by a line break. An event without a name line gets "".
    const std::vector<std::string> expected = {
        R"({"event": "run.completed", "data": {"a": 1}})",
        R"({"event": "", "data": {"text": "two words\nof text"}})",
        R"({"event": "", "data": {"spaced": true}})",
        R"({"event": "", "data": {"text": ""}})",
        R"({"event": "", "data": {"x": 2}})",
        R"({"event": "", "data": [1, 2]})",
        R"({"event": "", "data": 7})",
        R"({"event": "", "data": null})",
    };
    // The sizes must agree before the loop, which indexes both lists with one counter.
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(pavo_base::to_json(items[i]), expected[i]) << i;
}

TEST(HermesStream, ARefusedOrOversizedStreamEndsWithOneStreamError) {
    hermes_test::Fixture f;
    // Nothing answers on this port, so the read fails before any event. The failure arrives as an
    // item of the queue and not as an exception, which lets a consumer handle it like any other
    // event.
    testing_support::RefusedPort refused;
    f.adapter->adopt_gateway_for_tests(refused.port(), "k");
    pavo_runtime::core::EventQueue queue;
    f.adapter->read_run_events("conv-1", "r", queue, std::make_shared<pavo_runtime::core::OneShotFlag>());
    auto item = queue.get(0.0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->get("event"), Value("__stream_error__"));
    // Exactly one error: a second item would make a consumer end the same stream twice.
    EXPECT_FALSE(queue.get(0.0));

    // One event of more than HERMES_SSE_LIMIT bytes. The small event sent before it must still
    // come through, so the result is the item for 1 followed by the error, and no part of the long
    // data.
    const std::string huge = "data: \"" + std::string(pavo_runtime::hermes::HERMES_SSE_LIMIT + 10, 'x') + "\"\n\n";
    const auto items = read_stream(f, {{"data: 1\n\n"}, {huge}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].get("event"), Value("__stream_error__"));
}

TEST(HermesEvents, NestedEnvelopesNormaliseToTheInnermostDottedName) {
    // The keys list is compared with its order: the wrapper's keys come first and those of each
    // opened envelope follow, so the merged dictionary shows how deep the search went.
    struct Case {
        const char* wrapper;
        const char* type;
        std::vector<std::string> keys;
    } cases[] = {
        {R"({"event": "", "data": {"jsonrpc": "2.0", "method": "event", "params": {"type": "message.delta",
            "properties": {"delta": "d"}}}})",
         "message.delta",
         {"event", "data", "jsonrpc", "method", "params", "type", "properties", "delta"}},
        {R"({"event": "message.delta", "data": {"delta": "d"}})", "message.delta", {"event", "data", "delta"}},
        {R"({"event": "Run.Completed", "data": {"type": "done"}})", "run.completed", {"event", "data", "type"}},
        {R"({"event": "a.b", "data": {"type": "c.d"}})", "c.d", {"event", "data", "type"}},
        {R"({"event": "", "data": {"payload": {"type": "inner.x"}}})", "", {"event", "data", "payload"}},
    };
    // The first case goes from data through params to properties; "event" as the method has no dot
    // and does not count as a name. "done" has no dot either, so the wrapper's "Run.Completed"
    // stays and is put in lower case, while the dotted "c.d" replaces "a.b". A payload object is
    // not opened, so "inner.x" is not found and the type stays empty.
    for (const Case& c : cases) {
        const auto [type, merged] = HermesAgentAdapter::normalize_stream_event(json(c.wrapper));
        EXPECT_EQ(type, c.type) << c.wrapper;
        EXPECT_EQ(merged.keys(), c.keys) << c.wrapper;
    }
    // A delta that is a string decides the text even when it is empty; "text" is not tried after
    // it.
    EXPECT_EQ(HermesAgentAdapter::event_text(json(R"({"delta": "", "text": "t"})").as_dict()), "");
    // An object without usable text is passed over, and the next key is tried, here down to the
    // text nested in content.
    EXPECT_EQ(HermesAgentAdapter::event_text(json(R"({"delta": {"x": 1}, "content": {"text": "in"}})").as_dict()),
              "in");
    // A number is not turned into text.
    EXPECT_EQ(HermesAgentAdapter::event_text(json(R"({"output": 5})").as_dict()), "");
}

TEST(HermesEvents, DispatchGivesDeltasThinkingAndTheRunsEnd) {
    hermes_test::Fixture f;
    // The expected emission is written as the type, a space and the payload's JSON. The returned
    // delta and error are for the code that runs the turn, while the emitted event is for the
    // callback, so a case may have one without the other: thinking is emitted but never returned
    // as answer text.
    struct Case {
        const char* wrapper;
        std::string delta, error;
        bool terminal;
        const char* emitted; // "" for nothing
    } cases[] = {
        {R"({"event": "assistant.delta", "data": {"delta": ""}})", "", "", false, ""},
        {R"({"event": "assistant.delta", "data": {"delta": " hi "}})", " hi ", "", false,
         R"(agent.message.delta {"delta": " hi "})"},
        {R"({"event": "response.output_text.delta", "data": {"delta": "t"}})", "t", "", false,
         R"(agent.message.delta {"delta": "t"})"},
        {R"({"event": "reasoning.available", "data": {"text": "r"}})", "", "", false, ""},
        {R"({"event": "agent.thinking.delta", "data": {"delta": "th"}})", "", "", false,
         R"(agent.thinking {"delta": "th"})"},
        {R"({"event": "status.update", "data": {"state": "Completed"}})", "", "", true, ""},
        {R"({"event": "status.update", "data": {"status": "running"}})", "", "", false, ""},
        {R"({"event": "status.update", "data": {"phase": "cancelled"}})", "", "Hermes 执行失败。", true, ""},
        {R"({"event": "run.cancelled", "data": {}})", "", "已停止生成。", true, ""},
        {R"({"event": "message.complete", "data": {}})", "", "", true, ""},
        {R"({"event": "run.failed", "data": {"error": "quota"}})", "", "quota", true, ""},
        {R"({"event": "tool.call", "data": {"tool": "x"}})", "", "", false, ""},
    };
    // The state may stand under state, status or phase, in any letter case: "Completed" ends the
    // run and "running" does not. A cancelled status gives the general failure text, whereas
    // run.cancelled gives the text for a stopped answer. An empty delta emits nothing, and " hi "
    // keeps its spaces because they belong to the answer.
    for (const Case& c : cases) {
        Recorder r;
        const auto d = f.adapter->dispatch_event(json(c.wrapper), r.callback(), "run-1");
        EXPECT_EQ(d.delta, c.delta) << c.wrapper;
        EXPECT_EQ(d.error, c.error) << c.wrapper;
        EXPECT_EQ(d.terminal, c.terminal) << c.wrapper;
        std::string emitted;
        // All emitted events are joined, so a second, unexpected event makes the comparison fail
        // too.
        for (const auto& [t, p] : r.list) emitted += t + " " + pavo_base::to_json(p);
        EXPECT_EQ(emitted, c.emitted) << c.wrapper;
    }
}

TEST(HermesEvents, ToolCallsStartOnceAndFinishAtMostOnce) {
    hermes_test::Fixture f;
    Recorder r;
    // All calls share the adapter and the run id "run-9", because the adapter has to remember
    // between events which tool calls of a run are open or finished.
    auto dispatch = [&](const char* wrapper) { f.adapter->dispatch_event(json(wrapper), r.callback(), "run-9"); };
    dispatch(R"({"event": "tool.started", "data": {"tool_call_id": 7, "tool": "bash"}})");
    dispatch(R"({"event": "tool.started", "data": {"tool_call_id": 7, "tool": "bash"}})");
    dispatch(R"({"event": "tool.completed", "data": {"tool_call_id": 7, "tool": "bash"}})");
    dispatch(R"({"event": "tool.failed", "data": {"tool_call_id": "x9", "tool": "bash"}})");
    dispatch(R"({"event": "tool.completed", "data": {"tool_call_id": 7, "tool": "bash"}})");
    // Five events in, four out: start and finish of 7, then a start and a finish for x9. The
    // second start of 7 and its second completion are swallowed.
    ASSERT_EQ(r.list.size(), 4u);
    EXPECT_EQ(r.list[0].first, "tool.started");
    // The id came as the number 7 and leaves as text, so both kinds of id can be matched in one
    // way.
    EXPECT_EQ(r.list[0].second.get("call_id"), Value("7"));
    EXPECT_EQ(r.list[0].second.get("text"), Value("运行命令"));
    EXPECT_EQ(r.list[1].first, "tool.finished");
    EXPECT_EQ(r.list[1].second.get("ok"), Value(true));
    // x9 failed without ever being started. A start is emitted ahead of its finish, so whoever
    // shows the calls never gets an end without a beginning.
    EXPECT_EQ(r.list[2].first, "tool.started");
    EXPECT_EQ(r.list[3].first, "tool.finished");
    EXPECT_EQ(r.list[3].second.get("ok"), Value(false));

    // Starts and finishes without ids pair up oldest first per tool.
    r.list.clear();
    dispatch(R"({"event": "tool-call", "data": {"tool": "search"}})");
    dispatch(R"({"event": "tool-call", "data": {"tool": "search"}})");
    dispatch(R"({"event": "tool_result", "data": {"tool": "search"}})");
    dispatch(R"({"event": "tool_result", "data": {"tool": "search"}})");
    ASSERT_EQ(r.list.size(), 4u);
    const std::string first = r.list[0].second.get("call_id").as_string();
    // A generated id names the run and the tool, and the part after that keeps two open calls of
    // one tool apart.
    EXPECT_TRUE(first.starts_with("hermes:run-9:search:")) << first;
    EXPECT_NE(first, r.list[1].second.get("call_id").as_string());
    // The first result closes the first start, and the next line checks that the second result
    // closes the second one.
    EXPECT_EQ(r.list[2].second.get("call_id").as_string(), first);
    EXPECT_EQ(r.list[3].second.get("call_id"), r.list[1].second.get("call_id"));

    r.list.clear();
    // An index of 0 counts as given and ends the generated id, as in ":web:0".
    dispatch(R"({"event": "tool.started", "data": {"index": 0, "tool_name": "web"}})");
    // Names inside objects are not read here, neither tool.name nor function.name, so the name
    // falls back to "tool". A blank preview is passed on unchanged but is not used as the label.
    dispatch(
        R"({"event": "tool.started", "data": {"tool": {"name": "x"}, "function": {"name": "f"}, "preview": "   "}})");
    ASSERT_EQ(r.list.size(), 2u);
    EXPECT_TRUE(r.list[0].second.get("call_id").as_string().ends_with(":web:0"));
    EXPECT_EQ(r.list[0].second.get("text"), Value("调用 web"));
    EXPECT_EQ(r.list[1].second.get("tool"), Value("tool"));
    EXPECT_EQ(r.list[1].second.get("text"), Value("调用 tool"));
    EXPECT_EQ(r.list[1].second.get("preview"), Value("   "));

    // A boolean id or name is none: the call gets a generated id and the name "tool".
    r.list.clear();
    dispatch(R"({"event": "tool.started", "data": {"tool_call_id": true, "tool_name": false}})");
    ASSERT_EQ(r.list.size(), 1u);
    EXPECT_TRUE(r.list[0].second.get("call_id").as_string().starts_with("hermes:run-9:tool:"))
        << pavo_base::to_json(r.list[0].second);
    EXPECT_EQ(r.list[0].second.get("tool"), Value("tool"));
}

TEST(HermesReasoning, ValuesFlattenAndRepeatsOfTheAnswerAreFound) {
    // Lists are flattened part by part: strings are trimmed, empty ones and the number 3 are
    // dropped, an object gives its text, and the rest is joined with line breaks.
    EXPECT_EQ(HermesAgentAdapter::coerce_reasoning(json(R"([" a ", "", {"text": "b"}, 3])")), "a\nb");
    // In an object an empty value does not end the search, so "reasoning" is used after the empty
    // "summary". Where both hold text, "text" goes before "reasoning".
    EXPECT_EQ(HermesAgentAdapter::coerce_reasoning(json(R"({"summary": "", "reasoning": "r"})")), "r");
    EXPECT_EQ(HermesAgentAdapter::coerce_reasoning(json(R"({"text": "t", "reasoning": "r"})")), "t");
    EXPECT_EQ(HermesAgentAdapter::coerce_reasoning(json(R"({"content": [{"text": "x"}, {"text": "y"}]})")), "x\ny");
    struct Case {
        // The first pair differs only in markup, a dash and letter case and counts as a repeat.
        // Reasoning made of nothing but markup and spaces is no repeat of any answer, and a short
        // text found inside the answer is one.
        const char* reasoning;
        const char* answer;
        bool repeat;
    } cases[] = {
        {"**The Answer** is - 42", "# the answer IS 42", true},
        {"  --- ** ", "anything", false},
        {"short", "a long answer with short inside", true},
        {"completely different words here", "nothing alike at all, truly", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HermesAgentAdapter::reasoning_duplicates_answer(c.reasoning, c.answer), c.repeat) << c.reasoning;
}

TEST(HermesReasoning, TheSimilarityRatioIsDifflibs) {
    // Python's difflib, run on the same pairs, is the reference (popular
    // characters of texts of 200 or more characters included).
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"abcd", "bcde"},
        {"the reasoning text", "the reasoned text!"},
        {std::string(150, 'a') + "xyz" + std::string(100, 'b'), std::string(120, 'a') + "xy" + std::string(130, 'b')},
        {"qwertyuiop asdfghjkl zxcvbnm", "zxcvbnm qwertyuiop"},
    };
    // The third pair has 253 and 252 characters, so difflib ignores the frequent "a" and "b" as
    // starting points. The match grows from "xy" to 122 characters and the ratio is 2 * 122 / 505,
    // about 0.483. Without that rule the 100 "b" would match as well and give about 0.879.
    for (const auto& [a, b] : pairs) {
        // The texts stand in single quotes on a shell command line, so a new pair must not contain
        // a single quote.
        const std::string command = "python3 -c \"import difflib,sys; print('%.12f' % difflib.SequenceMatcher(None, "
                                    "sys.argv[1], sys.argv[2]).ratio())\" '" +
                                    a + "' '" + b + "'";
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_TRUE(p);
        char buffer[64] = {};
        // Without a python3 on the path there is no line to read, and the test fails here instead
        // of passing unchecked.
        ASSERT_TRUE(std::fgets(buffer, sizeof buffer, p));
        ::pclose(p);
        const double expected = std::stod(buffer);
        // Widening char by char gives the right code points only for ASCII texts. A pair with
        // other characters would need real decoding to agree with Python, which compares code
        // points.
        const std::u32string ua(a.begin(), a.end()), ub(b.begin(), b.end());
        EXPECT_NEAR(HermesAgentAdapter::similarity_ratio(ua, ub), expected, 1e-9) << a << " / " << b;
    }
}

TEST(HermesTranscript, HistoryIsFilteredOnReadAndCutFrom200To160) {
    hermes_test::Fixture f;
    // A conversation that was never written to gives an empty history and no error.
    EXPECT_TRUE(f.adapter->conversation_history(*pavo_runtime::core::turn_context_of(*f.app, "conv-1"), "s1").empty());
    {
        AgentSessionRef record = pavo_runtime::core::session_record(*f.app, "conv-1", "hermes");
        // A read of a conversation without a transcript leaves its record an empty one.
        ASSERT_TRUE(record.has(&AgentSession::native_history_by_session));
        EXPECT_EQ(pavo_base::to_json(record.raw(&AgentSession::native_history_by_session)), "{}");
        // Four entries of which one may survive: the role is trimmed and put in lower case, a
        // system message and a blank message are dropped, and so is the 5, which is no message at
        // all.
        record.ensure_open(&AgentSession::native_history_by_session)
            .set("s1", List{Dict{{"role", " Assistant "}, {"content", "  kept  "}},
                            Dict{{"role", "system"}, {"content", "x"}}, Dict{{"role", "user"}, {"content", "   "}},
                            Value(5)});
    }
    const List read = f.adapter->conversation_history(*pavo_runtime::core::turn_context_of(*f.app, "conv-1"), "s1");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(pavo_base::to_json(read[0]), R"({"role": "assistant", "content": "kept"})");

    // Each turn stores two messages, so 98 turns make 196.
    for (int i = 0; i < 98; ++i) f.adapter->record_conversation_turn("conv-1", "s2", "u" + std::to_string(i), "a");
    // Looks at the stored list itself, since conversation_history filters what it returns and
    // would hide entries such as an empty answer.
    auto stored = [&] {
        return pavo_runtime::core::session_record(*f.app, "conv-1", "hermes")
            .raw(&AgentSession::native_history_by_session)
            .get("s2")
            .as_list();
    };
    f.adapter->record_conversation_turn("conv-1", "s2", "u98", "a");
    f.adapter->record_conversation_turn("conv-1", "s2", "u99", "a");
    // 100 turns are exactly 200 messages, which is still allowed; the cut comes with the first
    // message beyond that.
    EXPECT_EQ(stored().size(), 200u);
    f.adapter->record_conversation_turn("conv-1", "s2", "u100", "");
    const List cut = stored();
    // The 101st turn makes 202, and the newest 160 stay. The 42 dropped messages are the 21 turns
    // u0 to u20, so the list begins with the question u21 and not in the middle of an exchange.
    ASSERT_EQ(cut.size(), 160u);
    EXPECT_EQ(cut[0].get("role"), Value("user"));
    EXPECT_EQ(cut[0].get("content"), Value("u21"));
    // The empty answer was stored too; blank messages are left out on reading, not on writing.
    EXPECT_EQ(cut[159].get("content"), Value(""));
    EXPECT_EQ(f.adapter->conversation_history(*pavo_runtime::core::turn_context_of(*f.app, "conv-1"), "s1").size(), 1u)
        << "another session's list is untouched";

    // A transcript map of another kind (a hand-edited file) reads as none and becomes an empty map.
    pavo_runtime::core::session_record(*f.app, "conv-2", "hermes")
        .assign_from(AgentSessionRef::of(Value(Dict{{"native_history_by_session", List{Value(1)}}})));
    EXPECT_TRUE(f.adapter->conversation_history(*pavo_runtime::core::turn_context_of(*f.app, "conv-2"), "s1").empty());
    EXPECT_EQ(pavo_base::to_json(pavo_runtime::core::session_record(*f.app, "conv-2", "hermes")
                                     .raw(&AgentSession::native_history_by_session)),
              "{}");
}

// The adapter owns its readers: when it goes it closes every reader's stream,
// one still waiting for the server's answer among them, and waits for the
// reader to end, so no reader outlives the adapter it reads for.
TEST(HermesStream, AGoingAdapterEndsAndJoinsAReaderStillWaitingForTheServer) {
    // The server is declared outside the inner block and so outlives the adapter. The stream
    // therefore ends because the adapter closes it, not because the server went away.
    HttpServer server;
    server.on("GET", "/v1/runs/r/events", ScriptedResponse::stall());
    // Queue and flag are shared with the reader and live outside the fixture, so they can still be
    // looked at when the adapter is gone.
    auto queue = std::make_shared<pavo_runtime::core::EventQueue>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        hermes_test::Fixture f;
        f.adapter->adopt_gateway_for_tests(server.port(), "k");
        // A plain pointer, because an owning one held by the reader would keep the adapter alive
        // past the reset below, and its destructor would not run there.
        HermesAgentAdapter* adapter = f.adapter.get();
        adapter->start_reader(
            [adapter, queue, ended](const std::shared_ptr<pavo_runtime::core::SseResponse>& response) {
                adapter->read_run_events("conv-1", "r", *queue, std::make_shared<pavo_runtime::core::OneShotFlag>(),
                                         response);
                ended->store(true);
            });
        // Waits up to ten seconds for the request to arrive. Without this the adapter could go
        // before the reader had connected, and the case of a reader waiting for its answer would
        // not be tested.
        for (int i = 0; i < 1000 && server.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(server.requests().size(), 1u) << "the reader asked for the stream";
        f.adapter.reset();
        // Checked right after the reset with no wait, so it holds reliably only if the destructor
        // joined the reader.
        EXPECT_TRUE(ended->load()) << "the reader ended before the adapter was gone";
    }
    auto item = queue->get(0.0);
    ASSERT_TRUE(item);
    // A stream closed from the adapter's own side ends with the same error item, so a consumer of
    // the queue is not left waiting for an end.
    EXPECT_EQ(item->get("event"), Value("__stream_error__"));
}
