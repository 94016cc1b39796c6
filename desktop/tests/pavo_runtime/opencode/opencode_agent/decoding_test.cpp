// How the OpenCode adapter reads the server's events: envelopes, ids, text
// pieces and their counts, tool calls in every shape, token figures and the
// event-stream framing.
#include <gtest/gtest.h>

#include "opencode_fixture.h"
#include "pavo_base/json.h"
#include "tests/support/json_text.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::opencode::OpenCodeAgentAdapter;
using pavo_runtime::opencode::SseFramer;

namespace {

struct Recorded {
    std::vector<std::pair<std::string, Value>> events;
    pavo_runtime::core::AgentEventCallback callback() {
        return [this](pavo_runtime::core::AgentEvent e) { events.emplace_back(e.type(), Value(e.row_payload())); };
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& [t, p] : events) out.push_back(t);
        return out;
    }
};

std::string nest(int depth, const std::string& inner) {
    std::string out = inner;
    for (int i = 0; i < depth; ++i) out = R"({"data":)" + out + "}";
    return out;
}

} // namespace

TEST(OpenCodeDecoding, EventTypeFollowsTheOutermostEnvelope) {
    struct Case {
        std::string event;
        std::string type;
    } cases[] = {
        {R"({"type":"  Message.Updated "})", "message.updated"},
        {R"({"type":5,"event":"  ","method":"session.idle"})", "session.idle"},
        {R"({"method":"outer.notify","params":{"type":"inner"}})", "outer.notify"},
        {R"({"data":{"type":"from.data"},"properties":{"type":"from.properties"}})", "from.data"},
        {nest(7, R"({"type":"deep"})"), "deep"},
        {nest(8, R"({"type":"too.deep"})"), ""},
        {R"([1,2])", ""},
        {R"("text")", ""},
        {"null", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenCodeAgentAdapter::event_type(json(c.event)), c.type) << c.event;
}

TEST(OpenCodeDecoding, PayloadAndSessionIdOfEveryShape) {
    const Value native = json(R"({"type":"message.part.updated","properties":{"sessionID":"s1","part":{"id":"p"}}})");
    EXPECT_TRUE(OpenCodeAgentAdapter::event_payload(native).same(native.get("properties").as_dict()));
    const Value own = json(R"({"type":"x","sessionID":"s2"})");
    EXPECT_TRUE(OpenCodeAgentAdapter::event_payload(own).same(own.as_dict()));
    const Value plain = json(R"({"type":"x","data":{"other":1}})");
    EXPECT_TRUE(OpenCodeAgentAdapter::event_payload(plain).same(plain.get("data").as_dict()));
    EXPECT_TRUE(OpenCodeAgentAdapter::event_payload(json("[1]")).empty());

    struct Case {
        std::string event;
        std::string session;
    } cases[] = {
        {R"({"properties":{"info":{"sessionID":"from-info"},"part":{"sessionID":"from-part"}}})", "from-info"},
        {R"({"properties":{"sessionID":"","sessionId":"second"}})", "second"},
        {R"({"properties":{"sessionID":42}})", "42"},
        {R"({"properties":{"sessionID":0}})", ""},
        {R"({"sessionID":"top","properties":{"sessionID":"inner"}})", "top"},
        {R"({"params":{"payload":{"part":{"session_id":"deep"}}}})", "deep"},
        {"[]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenCodeAgentAdapter::event_session_id(json(c.event)), c.session) << c.event;
}

TEST(OpenCodeDecoding, IdsAndTextPieces) {
    auto d = [](const std::string& t) { return json(t).as_dict(); };
    EXPECT_EQ(OpenCodeAgentAdapter::part_id(d(R"({"partID":"","part":{"id":"p9"}})")), "p9");
    EXPECT_EQ(OpenCodeAgentAdapter::part_id(d(R"({"part":{"partId":"x"}})")), "");
    EXPECT_EQ(OpenCodeAgentAdapter::message_id(d(R"({"part":{"messageId":"m3"}})")), "m3");
    EXPECT_EQ(OpenCodeAgentAdapter::message_id(d(R"({"messageID":7})")), "7");
    EXPECT_EQ(OpenCodeAgentAdapter::delta_text(d(R"({"delta":"","text":"t"})")), "");
    EXPECT_EQ(OpenCodeAgentAdapter::delta_text(d(R"({"delta":3,"text":" t "})")), " t ");
    EXPECT_EQ(OpenCodeAgentAdapter::part_full_text(d(R"({"text":5})")), "");
}

TEST(OpenCodeDecoding, PartPiecesAreCountedInCharactersAndEmittedByType) {
    opencode_test::Fixture f;
    Recorded r;
    EXPECT_EQ(f.adapter->emit_part_delta("p1", "text", "héllo", r.callback()), "héllo");
    EXPECT_EQ(f.adapter->part_emitted_lengths().at("p1"), 5);
    EXPECT_EQ(f.adapter->emit_part_delta("p2", "reasoning", "abc", r.callback()), "");
    EXPECT_EQ(f.adapter->emit_part_delta("p3", "tool", "ab", r.callback()), "");
    EXPECT_EQ(f.adapter->emit_part_delta("p4", "Text", "ab", r.callback()), "");
    EXPECT_EQ(f.adapter->emit_part_delta("", "text", "free", {}), "free");
    EXPECT_EQ(f.adapter->emit_part_delta("p5", "text", "", r.callback()), "");
    const auto lengths = f.adapter->part_emitted_lengths();
    EXPECT_EQ(lengths.at("p2"), 3);
    EXPECT_EQ(lengths.at("p3"), 2);
    EXPECT_FALSE(lengths.contains("p5"));
    EXPECT_EQ(r.types(), (std::vector<std::string>{"agent.message.delta", "agent.thinking"}));
    EXPECT_EQ(pavo_base::to_json(r.events[0].second), R"({"delta": "héllo", "final_answer_started": true})");
}

TEST(OpenCodeDecoding, DispatchPassesOnlyNewCharactersOfAPart) {
    opencode_test::Fixture f;
    Recorded r;
    auto dispatch = [&](const std::string& event) {
        return f.adapter->dispatch_event(json(event), "s1", r.callback());
    };
    // Pieces before the type is known wait; the update releases them and the tail.
    EXPECT_EQ(
        dispatch(R"({"type":"message.part.delta","properties":{"sessionID":"s1","partID":"p","delta":"He"}})").delta,
        "");
    EXPECT_EQ(
        dispatch(R"({"type":"message.part.delta","properties":{"sessionID":"s1","partID":"p","delta":"l"}})").delta,
        "");
    auto out = dispatch(
        R"({"type":"message.part.updated","properties":{"sessionID":"s1","part":{"id":"p","type":"text","text":"Hello"}}})");
    EXPECT_EQ(out.delta, "Hello");
    EXPECT_EQ(
        dispatch(R"({"type":"message.part.delta","properties":{"sessionID":"s1","partID":"p","delta":"!"}})").delta,
        "!");
    EXPECT_EQ(
        dispatch(
            R"({"type":"message.part.updated","properties":{"sessionID":"s1","part":{"id":"p","type":"text","text":"Hello!"}}})")
            .delta,
        "");
    // Another session's events change nothing; the user's own parts are never emitted.
    EXPECT_EQ(dispatch(R"({"type":"message.part.delta","properties":{"sessionID":"s2","delta":"x"}})").delta, "");
    dispatch(R"({"type":"message.updated","properties":{"sessionID":"s1","info":{"id":"u1","role":"user"}}})");
    EXPECT_EQ(dispatch(R"({"type":"message.part.delta","properties":{"messageID":"u1","delta":"mine"}})").delta, "");
    // Reasoning never reaches the answer.
    dispatch(R"({"type":"message.part.updated","properties":{"part":{"id":"r","type":"reasoning","text":""}}})");
    EXPECT_EQ(dispatch(R"({"type":"message.part.delta","properties":{"partID":"r","delta":"hmm"}})").delta, "");
    EXPECT_EQ(r.events.back().first, "agent.thinking");
}

TEST(OpenCodeDecoding, ADeltaWithoutAFieldIsTextAndPartTypesAreNotTrimmed) {
    struct Case {
        const char* field; // the delta's "field" member as JSON, "" for none
        const char* delta; // what the delta adds to the answer
    } cases[] = {
        {"", "a"},
        {R"("field":"",)", "a"},
        {R"("field":false,)", "a"},
        {R"("field":null,)", "a"},
        {R"("field":"TEXT",)", "a"},
        {R"("field":"reasoning",)", ""},
        {R"("field":" text",)", ""},
    };
    for (const auto& c : cases) {
        opencode_test::Fixture f;
        Recorded r;
        const auto out = f.adapter->dispatch_event(
            json(std::string(R"({"type":"message.part.delta","properties":{)") + c.field + R"("delta":"a"}})"), "s1",
            r.callback());
        EXPECT_EQ(out.delta, c.delta) << c.field;
    }
    // A part whose type has a blank around it is not a text part: its text is not the answer.
    opencode_test::Fixture f;
    Recorded r;
    auto dispatch = [&](const std::string& event) {
        return f.adapter->dispatch_event(json(event), "s1", r.callback());
    };
    EXPECT_EQ(dispatch(R"({"type":"message.part.delta","properties":{"partID":"p","delta":"held"}})").delta, "");
    EXPECT_EQ(
        dispatch(R"({"type":"message.part.updated","properties":{"part":{"id":"p","type":"text ","text":"held"}}})")
            .delta,
        "");
    EXPECT_EQ(
        dispatch(R"({"type":"message.part.updated","properties":{"part":{"id":"q","type":"Text","text":"shown"}}})")
            .delta,
        "shown");
    EXPECT_TRUE(r.events.size() == 1 && r.events[0].first == "agent.message.delta");
}

TEST(OpenCodeDecoding, TurnEndsOnFinishIdleOrError) {
    opencode_test::Fixture f;
    struct Case {
        std::string event;
        bool terminal;
        std::string error;
    } cases[] = {
        {R"({"type":"message.updated","properties":{"info":{"id":"a","role":"assistant","finish":"stop"}}})", true, ""},
        {R"({"type":"message.updated","properties":{"info":{"id":"a","role":"assistant","finish":"tool-calls"}}})",
         false, ""},
        {R"({"type":"session.idle","properties":{"sessionID":"s1"}})", true, ""},
        {R"({"type":"session.status","properties":{"status":{"type":"IDLE"}}})", true, ""},
        {R"({"type":"session.status","properties":{"status":{"type":"busy"}}})", false, ""},
        // An empty or false spelling gives way to the next one.
        {R"({"type":"message.updated","properties":{"info":{"id":"a","role":"assistant","finish":"","finish_reason":" Stop"}}})",
         true, ""},
        {R"({"type":"message.updated","properties":{"info":{"id":"a","role":"assistant","finish":false,"finishReason":"end_turn"}}})",
         true, ""},
        {R"({"type":"message.updated","properties":{"info":{"id":"a","role":"assistant","finish":null}}})", false, ""},
        {R"({"type":"message.updated","properties":{"info":{"id":"u","role":"user","finish":"stop"}}})", false, ""},
        // The status is compared untrimmed; its "type" wins only when set.
        {R"({"type":"session.status","properties":{"status":"idle"}})", true, ""},
        {R"({"type":"session.status","properties":{"status":" idle"}})", false, ""},
        {R"({"type":"session.status","properties":{"status":{"type":"","status":"IDLE"}}})", true, ""},
        {R"({"type":"session.status","properties":{"status":{"type":"idle "}}})", false, ""},
        {R"({"type":"session.error","properties":{"sessionID":"s1"}})", true, "OpenCode Session 执行失败。"},
        // The first set value of the two, whole: an object in its text form.
        {R"({"type":"session.error","properties":{"error":{"name":"APIError","data":{"message":"quota"}}}})", true,
         "{'name': 'APIError', 'data': {'message': 'quota'}}"},
        {R"({"type":"session.error","properties":{"error":"","message":"late"}})", true, "late"},
        {R"({"type":"session.error","properties":{"error":7}})", true, "7"},
        {R"({"type":"session.next.step.failed","properties":{"message":"boom"}})", true, "boom"},
        {R"({"type":"session.idle","properties":{"sessionID":"other"}})", false, ""},
    };
    for (const auto& c : cases) {
        const auto out = f.adapter->dispatch_event(json(c.event), "s1", {});
        EXPECT_EQ(out.terminal, c.terminal) << c.event;
        EXPECT_EQ(out.error, c.error) << c.event;
    }
}

TEST(OpenCodeTools, ATextPartsStatusIsComparedUntrimmedAndAFoundCallIdIsKept) {
    struct Case {
        const char* state; // the tool part's "state" as JSON
        std::vector<std::string> events;
    } cases[] = {
        {R"({"status":"RUNNING"})", {"tool.started"}},
        {R"({"status":" running"})", {}},
        {R"({"status":"completed "})", {}},
        {R"({"status":""})", {}},
        {R"({"status":"Failed"})", {"tool.started", "tool.finished"}},
    };
    for (const auto& c : cases) {
        opencode_test::Fixture f;
        Recorded r;
        f.adapter->dispatch_event(json(std::string(R"({"type":"message.part.updated","properties":{"part":)") +
                                       R"({"id":"p1","type":"tool","callID":"c1","tool":"bash","state":)" + c.state +
                                       "}}}"),
                                  "s", r.callback());
        EXPECT_EQ(r.types(), c.events) << c.state;
    }
    // A call id 0 is the call's own; the part's id stands in only for a missing one.
    opencode_test::Fixture f;
    Recorded r;
    f.adapter->dispatch_event(
        json(
            R"({"type":"message.part.updated","properties":{"part":{"id":"p9","type":"tool","callID":0,"state":{"status":"running"}}}})"),
        "s", r.callback());
    ASSERT_EQ(r.types(), std::vector<std::string>{"tool.started"});
    EXPECT_EQ(r.events[0].second.get("call_id"), Value("0"));
}

TEST(OpenCodeTools, EachCallStartsAndFinishesOnce) {
    opencode_test::Fixture f;
    Recorded r;
    const Dict part =
        json(R"({"part":{"callID":"c1","tool":"bash","state":{"status":"completed","input":{"command":"ls"}}}})")
            .as_dict();
    f.adapter->emit_tool_transition(part, "message.part.updated", "completed", r.callback());
    ASSERT_EQ(r.types(), (std::vector<std::string>{"tool.started", "tool.finished"}));
    EXPECT_EQ(r.events[0].second.get("call_id"), Value("c1"));
    EXPECT_EQ(r.events[1].second.get("ok"), Value(true));
    EXPECT_EQ(r.events[0].second.get("text"), Value("调用 bash"));
    for (const char* status : {"running", "completed", "error"})
        f.adapter->emit_tool_transition(part, "message.part.updated", status, r.callback());
    EXPECT_EQ(r.events.size(), 2u);
    EXPECT_EQ(f.adapter->tool_states().at("c1"), "completed");

    // Shell events without a tool name; failures carry ok false.
    Recorded shell;
    f.adapter->emit_tool_transition(json(R"({"callID":"sh","command":"  make  "})").as_dict(),
                                    "session.next.shell.ended", "completed", shell.callback());
    EXPECT_EQ(shell.events.back().second.get("tool"), Value("shell"));
    EXPECT_EQ(shell.events.back().second.get("text"), Value("运行命令：make"));
    const auto failed = f.adapter->dispatch_event(
        json(R"({"type":"session.next.tool.failed","properties":{"callID":"t2","tool":{"name":"grep","id":"x"}}})"),
        "s", shell.callback());
    EXPECT_FALSE(failed.terminal);
    EXPECT_EQ(shell.events.back().first, "tool.finished");
    EXPECT_EQ(shell.events.back().second.get("ok"), Value(false));
    EXPECT_EQ(shell.events.back().second.get("tool"), Value("grep"));

    // A replay of the snapshot repeats nothing that was passed on.
    Recorded replay;
    const List snapshot = json(R"([{"info":{"id":"a1","role":"assistant"},"parts":[
        {"id":"p1","type":"tool","callID":"c1","state":{"status":"completed"}},
        {"id":"p2","type":"tool","callID":"c9","state":{"status":"error"}}]}])")
                              .as_list();
    f.adapter->reconcile_snapshot_tools("s", replay.callback(), {}, snapshot);
    EXPECT_EQ(replay.types(), (std::vector<std::string>{"tool.started", "tool.finished"}));
    f.adapter->reconcile_snapshot_tools("s", replay.callback(), {}, snapshot);
    EXPECT_EQ(replay.events.size(), 2u);
    Recorded excluded;
    f.adapter->reconcile_snapshot_tools("s2", excluded.callback(), {"a1"},
                                        json(R"([{"info":{"id":"a1","role":"assistant"},"parts":[
        {"id":"p3","type":"tool","callID":"new","state":{"status":"completed"}}]}])")
                                            .as_list());
    EXPECT_TRUE(excluded.events.empty());
    // Types, roles and statuses are lower-cased, never trimmed: " tool" is no tool part,
    // " assistant" no answer, and "completed " no finish (a call seen running).
    Recorded blanks;
    f.adapter->reconcile_snapshot_tools("s3", blanks.callback(), {},
                                        json(R"([
        {"info":{"id":"b1","role":"ASSISTANT"},"parts":[
            {"id":"q1","type":" tool","callID":"k1","state":{"status":"completed"}},
            {"id":"q2","type":"TOOL","callID":"k2","state":{"status":"completed "}}]},
        {"info":{"id":"b2","role":" assistant"},"parts":[
            {"id":"q3","type":"tool","callID":"k3","state":{"status":"completed"}}]}])")
                                            .as_list());
    EXPECT_EQ(blanks.types(), std::vector<std::string>{"tool.started"});
    EXPECT_EQ(blanks.events[0].second.get("call_id"), Value("k2"));
}

TEST(OpenCodeSnapshot, LatestAnswerTakesExactTextPartsInTheirTextForm) {
    opencode_test::Fixture f;
    struct Case {
        const char* parts;
        const char* text;
    } cases[] = {
        {R"([{"type":"text","text":" a"},{"type":"text","text":"b "}])", "ab"},
        // Another spelling of the type is not an answer part.
        {R"([{"type":"Text","text":"x"},{"type":"TEXT","text":"y"},{"type":"text","text":"z"}])", "z"},
        // A number counts in its decimal form; lists, maps, false and empty texts add nothing.
        {R"([{"type":"text","text":42},{"type":"text","text":[1]},{"type":"text","text":{"a":1}},
            {"type":"text","text":false},{"type":"text","text":""},{"type":"text","text":"!"}])",
         "42!"},
        {R"([{"type":1,"text":"n"},{"text":"m"},"text"])", ""},
    };
    for (const Case& c : cases) {
        const List snapshot =
            json(std::string(R"([{"info":{"id":"a1","role":"assistant","tokens":{"total":7}},"parts":)") + c.parts +
                 "}]")
                .as_list();
        const auto [text, total] = f.adapter->latest_assistant_snapshot("s", snapshot);
        EXPECT_EQ(text, c.text) << c.parts;
        EXPECT_EQ(total, 7) << c.parts;
    }
    // The newest assistant message with a text or a total wins; a "Text" part alone does not qualify one.
    const List older_wins = json(R"([{"info":{"role":"assistant"},"parts":[{"type":"text","text":"old"}]},
        {"info":{"role":"assistant"},"parts":[{"type":"Text","text":"new"}]}])")
                                .as_list();
    EXPECT_EQ(f.adapter->latest_assistant_snapshot("s", older_wins).first, "old");
}

TEST(OpenCodeTools, FieldLookupPrefersSourceThenName) {
    const std::vector<Value> sources{Value("text"), json(R"({"output":""})"), json(R"({"output":0})")};
    EXPECT_EQ(OpenCodeAgentAdapter::tool_field(sources, {"output"}), Value(0));
    EXPECT_TRUE(OpenCodeAgentAdapter::tool_scalar_field({json(R"({"tool":{"id":1}})")}, {"tool"}).is_null());
    // A boolean names no call and no tool: the record falls back as for none.
    opencode_test::Fixture f;
    const Dict payload = f.adapter->normalized_tool_payload(json(R"({"part":{"callID":false,"tool":true}})").as_dict(),
                                                            "message.part.shell.updated", "part-1");
    EXPECT_EQ(payload.get("call_id"), Value("part-1"));
    EXPECT_EQ(payload.get("tool"), Value("shell"));
    EXPECT_EQ(OpenCodeAgentAdapter::tool_scalar_field({json(R"({"id":false})")}, {"id"}), Value());
}

TEST(OpenCodeTokens, TotalsAndInputSizes) {
    struct Case {
        std::string tokens;
        std::optional<std::int64_t> total;
    } cases[] = {
        {R"({"total":1200,"input":5})", 1200},
        {R"({"total":0,"input":10,"output":20,"reasoning":5,"cache":{"read":100,"write":1}})", 136},
        {R"({"total":"abc","totalTokens":"77"})", 77},
        {R"({"total_tokens":-3,"input":4})", 4},
        {R"({"input":-5,"output":10})", 10},
        {R"({"input":12.9})", 12},
        {R"({"cache":50,"input":1})", 1},
        {R"({"total":true})", 1},
        {"{}", std::nullopt},
        {R"({"input":0,"output":0})", std::nullopt},
        {"[]", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenCodeAgentAdapter::real_token_total(json(c.tokens)), c.total) << c.tokens;

    EXPECT_EQ(OpenCodeAgentAdapter::latest_input_token_count(json(R"([
        {"info":{"role":"assistant","tokens":{"input":5000}}},
        {"info":{"role":"Assistant","tokens":{"input":0}}},
        {"info":{"role":"user","tokens":{"input":9}}}])")),
              5000);
    EXPECT_EQ(OpenCodeAgentAdapter::latest_input_token_count(
                  json(R"([{"info":{"role":"assistant","tokens":{"input":"800"}}}])")),
              800);
    EXPECT_EQ(OpenCodeAgentAdapter::latest_input_token_count(
                  json(R"([{"info":{"role":"assistant","tokens":{"input":"8.5"}}}])")),
              std::nullopt);
    EXPECT_EQ(OpenCodeAgentAdapter::latest_input_token_count(json("{}")), std::nullopt);
}

TEST(OpenCodeStream, FramingOfServerSentEvents) {
    struct Case {
        std::string bytes;
        std::vector<std::string> events; // compact JSON of what is queued
    } cases[] = {
        {"data:{\"a\":1}\n\ndata: {\"a\":1}\n\ndata:\t  {\"a\":1}\n\n", {R"({"a": 1})", R"({"a": 1})", R"({"a": 1})"}},
        {"data: {\ndata: }\n\n", {"{}"}},
        {"data: {\"b\":2}\r\n\r\n", {R"({"b": 2})"}},
        {"event: x\nid: 1\n: comment\n\n\n\n", {}},
        {"data: not json\n\ndata: 3\n\ndata: [1]\n\n", {"3", "[1]"}},
        {"data: \"\xff\"\n\n", {"\"\xEF\xBF\xBD\""}},
        {"data: {\"lost\":true}\n", {}},
        {"data\n\n", {}},
    };
    for (const auto& c : cases) {
        SseFramer framer;
        std::vector<std::string> got;
        // Byte by byte, to cover lines split across reads.
        for (char ch : c.bytes)
            ASSERT_TRUE(framer.feed(std::string_view(&ch, 1), [&](Value v) { got.push_back(pavo_base::to_json(v)); }));
        EXPECT_EQ(got, c.events) << c.bytes;
    }
}

TEST(OpenCodeStream, AnOverlongLineOrEventFailsTheStream) {
    SseFramer line_limit(64);
    EXPECT_FALSE(line_limit.feed("data: " + std::string(100, 'x'), [](Value) {}));
    SseFramer event_limit(64);
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) ok = event_limit.feed("data: " + std::string(20, 'y') + "\n", [](Value) {});
    EXPECT_FALSE(ok);
}
