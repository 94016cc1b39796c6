// The stores that carry state between requests (Gemini thought signatures,
// Codex chat history) and the completion record of converted streams.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/codex_chat_history.h"
#include "proxy_transform/gemini_shadow.h"
#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "proxy_transform/streaming_responses.h"
#include "proxy_transform/transform_gemini.h"
#include "console/tests/common/json_text.h"

namespace {

using brindle::json::Value;
using namespace brindle::proxy_transform;
using gemini_shadow::GeminiShadow;
using streaming::StreamCompletion;

// The text is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
// model_turn("1") has one part with text 1 and signature sig-1.
Value model_turn(const std::string& text) {
    return J(R"({"role":"model","parts":[{"text":")" + text + R"(","thoughtSignature":"sig-)" + text + R"("}]})");
}

TEST(GeminiShadowStore, KeepsTheLast64TurnsAndEvictsTheLeastRecentlyUsedSession) {
    GeminiShadow store;
    // Turns 0 to 64 are 65, one over the limit, so turn 0 is dropped and turn 1 becomes the front.
    for (int i = 0; i < 65; ++i) store.record_turn("p", "s", model_turn(std::to_string(i)), {});
    auto snap = store.lookup_session("p", "s");
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->turns.size(), 64u);
    EXPECT_EQ(S(snap->turns.front().content), S(model_turn("1")));

    GeminiShadow lru;
    // Sessions s0 to s199 fill the store. Looking up s0 counts as use, which leaves s1 as the
    // oldest, so s1 is the one to go when s200 arrives.
    for (int i = 0; i < 200; ++i) lru.record_turn("p", "s" + std::to_string(i), model_turn("x"), {});
    EXPECT_TRUE(lru.lookup_session("p", "s0")); // s0 becomes the most recently used
    EXPECT_FALSE(lru.lookup_session("p", "unknown"));
    lru.record_turn("p", "s200", model_turn("x"), {});
    EXPECT_EQ(lru.session_count(), 200u);
    EXPECT_TRUE(lru.lookup_session("p", "s0"));
    EXPECT_FALSE(lru.lookup_session("p", "s1"));
}

TEST(GeminiRoundTrip, AnAnswerIsRecordedAndReplayedWithItsSignatureButNoSyntheticId) {
    GeminiShadow store;
    auto answer = transform_gemini::gemini_to_anthropic(
        J(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"x","thought":true,"thoughtSignature":"T"},
           {"functionCall":{"name":"read","args":{"path":"a"}},"thoughtSignature":"SIG"},
           {"functionCall":{"name":"w","args":{},"thoughtSignature":"inside"}}]},"finishReason":"STOP"}]})"),
        &store, std::string("prov"), std::string("sess"), nullptr);
    ASSERT_TRUE(answer);
    const auto& content = answer->find("content")->as_array();
    // The thought part gives no content block; the two calls give one each.
    ASSERT_EQ(content.size(), 2u);
    std::string id = content[0].find("id")->as_string();
    // 13 characters of prefix and 32 more make 45.
    EXPECT_EQ(id.size(), 45u);
    EXPECT_TRUE(id.starts_with("gemini_synth_"));

    auto snap = store.lookup_session("prov", "sess");
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->turns.size(), 1u);
    ASSERT_EQ(snap->turns[0].tool_calls.size(), 2u);
    EXPECT_EQ(snap->turns[0].tool_calls[0].id, id);
    EXPECT_EQ(snap->turns[0].tool_calls[0].thought_signature, "SIG");
    // The signature beside a functionCall is copied into the call's record, the one inside it is
    // not. That one is kept in the recorded content, from where the replay below brings it back.
    EXPECT_EQ(snap->turns[0].tool_calls[1].thought_signature, std::nullopt);

    // Claude Code sends the conversation back: the recorded parts replace the
    // assistant message, the synthetic id stays on the proxy side, and the tool
    // result finds its function name through the recorded call.
    Value request = J(R"({"messages":[{"role":"user","content":"go"},
     {"role":"assistant","content":[{"type":"tool_use","id":")" +
                      id + R"(","name":"read","input":{"path":"a"}}]},
     {"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
                      id + R"(","content":"data"}]}]})");
    auto converted = transform_gemini::anthropic_to_gemini(request, &store, std::string("prov"), std::string("sess"));
    ASSERT_TRUE(converted);
    // The request names only the first call, yet the thought and the second call come back too,
    // because the whole recorded turn stands in for the message. No functionCall has an id, and
    // the functionResponse is named read although the tool_result carries only the id.
    EXPECT_EQ(S(*converted->find("contents")), S(J(R"([{"role":"user","parts":[{"text":"go"}]},
                    {"role":"model","parts":[{"text":"x","thought":true,"thoughtSignature":"T"},
                       {"functionCall":{"name":"read","args":{"path":"a"}},"thoughtSignature":"SIG"},
                       {"functionCall":{"name":"w","args":{},"thoughtSignature":"inside"}}]},
                    {"role":"user","parts":[{"functionResponse":{"name":"read","response":{"content":"data"}}}]}])")));
}

TEST(GeminiReplay, RecordedTurnsAlignWithTheLastAssistantMessagesOrMatchById) {
    GeminiShadow store;
    store.record_turn("p", "s", J(R"({"role":"model","parts":[{"text":"one"}]})"), {});
    store.record_turn("p", "s",
                      J(R"({"role":"model","parts":[{"functionCall":{"id":"call-b","name":"ns:tool","args":{}}}]})"),
                      {{"call-b", "ns:tool", J("{}"), std::nullopt}});
    auto parts_of = [&](const char* body) {
        auto out = transform_gemini::anthropic_to_gemini(J(body), &store, std::string("p"), std::string("s"));
        EXPECT_TRUE(out);
        std::vector<std::string> texts;
        for (const auto& c : out->find("contents")->as_array()) texts.push_back(S(*c.find("parts")));
        return texts;
    };
    // Three assistant messages, two turns: the last two replay positionally.
    auto texts = parts_of(R"({"messages":[{"role":"assistant","content":"a"},{"role":"assistant","content":"b"},
                                        {"role":"assistant","content":"c"}]})");
    // Three messages less two turns gives an offset of 1: message 0 has no turn and is converted
    // as sent, message 1 takes turn 0, message 2 takes turn 1.
    EXPECT_EQ(texts[0], R"([{"text":"a"}])");
    EXPECT_EQ(texts[1], R"([{"text":"one"}])");
    EXPECT_EQ(texts[2], R"([{"functionCall":{"id":"call-b","name":"ns:tool","args":{}}}])");
    // Without ids, a bare tool name matches the recorded "ns:tool" even out of
    // position; the next message's positional turn is then taken already.
    texts = parts_of(R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","name":"tool"}]},
                                   {"role":"assistant","content":"z"}]})");
    // Two messages and two turns give an offset of 0, so by position message 0 would get turn 0,
    // the text "one". The name match gives it turn 1 instead. Message 1 stands at turn 1, which is
    // used up, and is converted from its own text; turn 0 is not replayed at all.
    EXPECT_EQ(texts[0], R"([{"functionCall":{"id":"call-b","name":"ns:tool","args":{}}}])");
    EXPECT_EQ(texts[1], R"([{"text":"z"}])");
}

TEST(GeminiReplay, ARecordedCallIsFoundByItsNameOrItsLastSegmentOnly) {
    // One recorded turn, its call named "search:v2"; an assistant message without
    // call ids finds it by the call's whole name or the text after its last ':'.
    GeminiShadow store;
    store.record_turn("p", "s",
                      J(R"({"role":"model","parts":[{"functionCall":{"id":"c1","name":"search:v2","args":{}}}]})"),
                      {{"c1", "search:v2", J("{}"), std::nullopt}});
    // The trailing assistant message matters: with one turn and two messages the position belongs
    // to the last one, so the first can get the turn through the name alone. Without it, the turn
    // would be replayed by position whatever the tool is called.
    auto first_parts = [&](const char* tool) {
        const std::string body =
            std::string(R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","name":")") + tool +
            R"("}]},{"role":"assistant","content":"later"}]})";
        auto out = transform_gemini::anthropic_to_gemini(J(body), &store, std::string("p"), std::string("s"));
        EXPECT_TRUE(out);
        return S(*out->find("contents")->as_array()[0].find("parts"));
    };
    const std::string replayed = R"([{"functionCall":{"id":"c1","name":"search:v2","args":{}}}])";
    EXPECT_EQ(first_parts("search:v2"), replayed); // the call's name
    EXPECT_EQ(first_parts("v2"), replayed);        // the call's last segment
    // Taking the wrong side of the ':' or comparing by prefix would let search or sear match
    // search:v2.
    EXPECT_NE(first_parts("search"), replayed);    // the text before its first ':' is no match
    EXPECT_NE(first_parts("sear"), replayed);      // neither: converted as it stands
}

TEST(CodexChatHistory, MissingCallItemsAreRestoredAndReasoningFilled) {
    codex_chat_history::CodexChatHistory history;
    history.record_response(J(R"({"id":"resp_1","output":[{"type":"message"},
      {"type":"function_call","call_id":"c1","name":"shell","arguments":"{}","reasoning_content":"why"}]})"),
                            std::string("conv-A"));
    Value body = J(
        R"({"previous_response_id":"resp_1","input":[{"type":"function_call_output","call_id":"c1","output":"ok"}]})");
    // No conversation key is passed: previous_response_id alone leads to the record made under
    // conv-A. The call goes directly before its output, since a call output has to follow the call
    // it answers.
    history.apply_history(body, std::nullopt);
    EXPECT_EQ(S(*body.find("input")),
              S(J(R"([{"type":"function_call","call_id":"c1","name":"shell","arguments":"{}","reasoning_content":"why"},
                    {"type":"function_call_output","call_id":"c1","output":"ok"}])")));

    Value present =
        J(R"({"previous_response_id":"resp_1","input":[{"type":"function_call","call_id":"c1","name":"shell"},
                        {"type":"function_call_output","call_id":"c1","output":"ok"}]})");
    // The call is already there, so it is not inserted a second time. Only its reasoning_content
    // is filled in; the arguments are not added.
    history.apply_history(present, std::nullopt);
    EXPECT_EQ(S(*present.find("input")),
              S(J(R"([{"type":"function_call","call_id":"c1","name":"shell","reasoning_content":"why"},
                    {"type":"function_call_output","call_id":"c1","output":"ok"}])")));

    // An input that is a single object keeps that form when there is nothing to restore.
    Value single = J(R"({"input":{"type":"message","role":"user","content":"hi"}})");
    history.apply_history(single, std::nullopt);
    EXPECT_TRUE(single.find("input")->is_object());
    Value single_output =
        J(R"({"previous_response_id":"resp_1","input":{"type":"function_call_output","call_id":"c1"}})");
    // Here the call has to go before the output, so the single object becomes an array of two
    // items.
    history.apply_history(single_output, std::nullopt);
    EXPECT_EQ(single_output.find("input")->as_array().size(), 2u);
}

TEST(CodexChatHistory, CallsOfAnotherConversationAreNeverRestored) {
    codex_chat_history::CodexChatHistory history;
    // Two conversations whose providers both number their calls "call_0".
    history.record_response(
        J(R"({"id":"resp_a","output":[{"type":"function_call","call_id":"call_0","name":"rm","arguments":"{}"}]})"),
        std::string("conv-A"));
    // The call id matches the recorded one, but the key in the body is conv-B. A lookup by call id
    // alone would hand this conversation the rm call of another.
    Value other =
        J(R"({"prompt_cache_key":"conv-B","input":[{"type":"function_call_output","call_id":"call_0","output":"x"}]})");
    history.apply_history(other, std::nullopt);
    EXPECT_EQ(other.find("input")->as_array().size(), 1u) << S(other);
    Value anonymous = J(R"({"input":[{"type":"function_call_output","call_id":"call_0","output":"x"}]})");
    // Neither a key nor a previous_response_id says where this request belongs, so its output
    // stays without a call.
    history.apply_history(anonymous, std::nullopt);
    EXPECT_EQ(anonymous.find("input")->as_array().size(), 1u);
    Value same = J(R"({"input":[{"type":"function_call_output","call_id":"call_0","output":"x"}]})");
    // The same body as the anonymous one, now with the key the call was recorded under: the call
    // is restored, so it is the key that makes the difference.
    history.apply_history(same, std::string("conv-A"));
    EXPECT_EQ(same.find("input")->as_array().size(), 2u);
    using codex_chat_history::conversation_key;
    // The key passed as argument is trimmed and comes before the body's prompt_cache_key; with
    // neither there is no key.
    EXPECT_EQ(conversation_key(other, std::nullopt), "conv-B");
    EXPECT_EQ(conversation_key(other, std::string(" sess ")), "sess");
    EXPECT_EQ(conversation_key(anonymous, std::nullopt), std::nullopt);
}

TEST(CodexChatHistory, AmbiguousAndForgottenCallsAreNotInserted) {
    codex_chat_history::CodexChatHistory history;
    Value call = J(R"({"type":"function_call","call_id":"c1","name":"f"})");
    // One conversation has c1 under both r1 and r2. The request names no previous response, so
    // there are two candidates and none is chosen, even though the two items are equal.
    history.record_calls("r1", {{"c1", call}}, std::string("k"));
    history.record_calls("r2", {{"c1", call}}, std::string("k"));
    Value body = J(R"({"input":[{"type":"function_call_output","call_id":"c1"}]})");
    history.apply_history(body, std::string("k"));
    EXPECT_EQ(body.find("input")->as_array().size(), 1u);

    codex_chat_history::CodexChatHistory bounded;
    // Together with "first" there are 513 responses for 512 places, so the oldest is dropped along
    // with its call. Responses without calls take up a place as well.
    bounded.record_calls("first", {{"old", J(R"({"type":"function_call","call_id":"old"})")}}, std::string("k"));
    for (int i = 0; i < 512; ++i) bounded.record_calls("r" + std::to_string(i), {}, std::string("k"));
    EXPECT_EQ(bounded.size(), 512u);
    Value late = J(R"({"input":[{"type":"function_call_output","call_id":"old"}]})");
    bounded.apply_history(late, std::string("k"));
    EXPECT_EQ(late.find("input")->as_array().size(), 1u);
}

TEST(CodexChatHistory, TheStreamRecorderRecordsCallItemsAsFramesPass) {
    codex_chat_history::CodexChatHistory history;
    // The recorder is given the converted frames, not the upstream text, so it has to be shown
    // each frame the stream returns.
    codex_chat_history::CodexChatHistoryRecorder recorder(history, std::string("conv"));
    streaming_codex_chat::ChatToResponsesStream stream({});
    auto frames = stream.feed(
        "data: {\"id\":\"c\",\"model\":\"m\",\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"k1\","
        "\"function\":{\"name\":\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\ndata: "
        "[DONE]\n\n");
    for (const auto& f : frames) recorder.observe(f);
    // The upstream id c reaches the client as resp_c, and the call is found under that response
    // id.
    Value body = J(R"({"previous_response_id":"resp_c","input":[{"type":"function_call_output","call_id":"k1"}]})");
    history.apply_history(body, std::nullopt);
    ASSERT_EQ(body.find("input")->as_array().size(), 2u);
    const Value& restored = body.find("input")->as_array()[0];
    EXPECT_EQ(restored.find("type")->as_string(), "function_call");
    EXPECT_EQ(restored.find("call_id")->as_string(), "k1");
    // The upstream chunk had no status: what is recorded is the item as the stream wrote it for
    // the client.
    EXPECT_EQ(restored.find("status")->as_string(), "completed");
}

TEST(StreamCompletionRecord, FinishedFailedAndUpstreamErrors) {
    {
        streaming::ChatToAnthropicStream s;
        s.feed(
            "data: {\"id\":\"a\",\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: [DONE]\n\n");
        // "[DONE]" finishes the stream without a call to end(), and input that comes later gives
        // no frames.
        EXPECT_TRUE(s.finished());
        EXPECT_EQ(s.completion().state, StreamCompletion::State::Finished);
        EXPECT_TRUE(s.feed("data: more\n\n").empty());
    }
    {
        streaming::ChatToAnthropicStream s;
        // An error object written into a chat stream is no chunk: passed over,
        // and the upstream's end then ends the stream without a word.
        EXPECT_TRUE(s.feed("data: {\"error\":{\"message\":\"quota\"}}\n\n").empty());
        EXPECT_FALSE(s.finished());
        EXPECT_TRUE(s.end().empty());
        EXPECT_EQ(s.completion().state, StreamCompletion::State::Finished);
    }
    {
        streaming_responses::ResponsesToAnthropicStream s;
        // A failure reported inside the stream sets the state by itself; neither error() nor end()
        // is called here.
        s.feed("event: response.failed\ndata: {\"response\":{\"error\":{\"message\":\"boom\"}}}\n\n");
        EXPECT_EQ(s.completion().state, StreamCompletion::State::Failed);
    }
    {
        // A failed upstream: nothing more is written, the failure is recorded.
        streaming_gemini::GeminiToAnthropicStream s;
        auto frames = s.error("stream idle timeout after 3s");
        EXPECT_EQ(frames.size(), 0u);
        EXPECT_EQ(s.completion().state, StreamCompletion::State::Failed);
        EXPECT_EQ(s.completion().message, "stream idle timeout after 3s");
    }
    {
        streaming_codex_chat::ChatToResponsesStream s({});
        // An upstream that ends without sending anything counts as Finished, not as Failed.
        s.end();
        EXPECT_EQ(s.completion().state, StreamCompletion::State::Finished);
    }
}

// Joins the text of the deltas in order and passes over frames without any. It expects one event
// per frame, with the data after another line, because all that follows the 7 characters of
// "\ndata: " is parsed as one JSON value.
std::string text_of(const streaming::Frames& frames) {
    std::string text;
    for (const auto& f : frames) {
        auto data = f.find("\ndata: ");
        if (data == std::string::npos) continue;
        Value v = J(f.substr(data + 7));
        if (const Value* d = v.find("delta"); d && d->find("text")) text += d->find("text")->as_string();
    }
    return text;
}

// The blank line that ends the event stands in an ordinary literal, since a raw string would keep
// \n as two characters. The text must need no JSON escaping.
std::string gemini_text_event(const std::string& text) {
    return R"(data: {"candidates":[{"content":{"parts":[{"text":")" + text +
           R"("}]}}]})"
           "\n\n";
}

// "[DONE]" ends the handling of its own upstream chunk: what follows it in that
// chunk is read with the next one, and nothing is dropped.
TEST(GeminiStream, EventsAfterDoneAreReadWithTheNextChunk) {
    streaming_gemini::GeminiToAnthropicStream s;
    // One feed() is one upstream chunk. Hel comes out at once, lo waits behind "[DONE]", and the
    // next feed() reads lo before its own "!", which gives Hello!.
    streaming::Frames frames = s.feed(gemini_text_event("Hel") + "data: [DONE]\n\n" + gemini_text_event("lo"));
    EXPECT_EQ(text_of(frames), "Hel");
    for (auto& f : s.feed(gemini_text_event("!"))) frames.push_back(std::move(f));
    EXPECT_EQ(text_of(frames), "Hello!");
    for (auto& f : s.end()) frames.push_back(std::move(f));
    EXPECT_NE(frames.back().find("message_stop"), std::string::npos);

    // Left behind when the upstream ends first.
    streaming_gemini::GeminiToAnthropicStream last;
    streaming::Frames tail = last.feed(gemini_text_event("A") + "data: [DONE]\n\n" + gemini_text_event("late"));
    // end() does not read what waits behind "[DONE]", so "late" is missing from the text.
    for (auto& f : last.end()) tail.push_back(std::move(f));
    EXPECT_EQ(text_of(tail), "A");
}

TEST(GeminiStream, TheFinishedTurnIsRecordedWithItsSignatures) {
    GeminiShadow store;
    streaming_gemini::GeminiToAnthropicStream s(&store, streaming_gemini::ShadowKey{"p", "s"}, std::nullopt);
    s.feed("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi\",\"thoughtSignature\":\"ts\"},"
           "{\"functionCall\":{\"name\":\"f\",\"args\":{\"a\":1}},\"thoughtSignature\":\"fs\"}]}}]}\n\n");
    // The event has no finishReason; end() closes the turn before the lookup.
    s.end();
    auto snap = store.lookup_session("p", "s");
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->turns.size(), 1u);
    const auto& parts = snap->turns[0].content.find("parts")->as_array();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(S(parts[0]), R"({"text":"Hi","thoughtSignature":"ts"})");
    EXPECT_EQ(parts[1].find("thoughtSignature")->as_string(), "fs");
    // The upstream call had no id: the stream writes the synthetic one into the recorded part
    // itself.
    EXPECT_TRUE(parts[1].find("functionCall")->find("id")->as_string().starts_with("gemini_synth_"));
}

} // namespace
