// Stream converters fed what a broken or hostile upstream may send: events
// without end, thousands of index-less tool calls, white space in tiny pieces,
// transport errors with bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "proxy_transform/streaming_responses.h"

namespace {

using brindle::json::Value;
using namespace brindle::proxy_transform;
namespace sse = brindle::proxy_transform::sse;
using streaming::Frames;
using streaming::SseStreamConverter;
using streaming::StreamCompletion;

struct Frame {
    std::string event;
    Value data;
};

// Client frames as (event, data), every data checked to be JSON.
std::vector<Frame> decode(const Frames& frames) {
    std::vector<Frame> out;
    for (const std::string& f : frames) {
        std::size_t start = 0;
        while (auto ev = sse::next_sse_event(f, start)) {
            sse::ParsedEvent p = sse::parse_event(*ev);
            auto data = brindle::json::parse(p.joined_data());
            EXPECT_TRUE(data) << f;
            out.push_back(Frame{p.name.value_or(""), data ? *data : Value()});
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::function<std::unique_ptr<SseStreamConverter>()>>> all_converters() {
    return {
        {"chat->anthropic", [] { return std::make_unique<streaming::ChatToAnthropicStream>(); }},
        {"responses->anthropic", [] { return std::make_unique<streaming_responses::ResponsesToAnthropicStream>(); }},
        {"gemini->anthropic", [] { return std::make_unique<streaming_gemini::GeminiToAnthropicStream>(); }},
        {"chat->responses",
         [] {
             return std::make_unique<streaming_codex_chat::ChatToResponsesStream>(
                 transform_codex_chat::ToolNameTable{});
         }},
    };
}

std::string chat_chunk(const std::string& delta, const char* finish = nullptr) {
    std::string s = R"({"id":"c1","model":"m","choices":[{"delta":)" + delta;
    if (finish) s += std::string(R"(,"finish_reason":")") + finish + "\"";
    return "data: " + s + "}]}\n\n";
}

Frames feed_all(SseStreamConverter& s, const std::vector<std::string>& pieces) {
    Frames out;
    for (const auto& p : pieces) s.feed(p, out);
    s.end(out);
    return out;
}

TEST(HostileStreams, DelimitersSplitAcrossReadsAreFoundOnce) {
    // Every split of a body whose events end in both delimiter kinds gives the
    // same frames as the body in one piece.
    const std::string body = chat_chunk(R"({"content":"a"})") +
                             "data: " + R"({"id":"c1","model":"m","choices":[{"delta":{"content":"b"}}]})" +
                             "\r\n\r\n" + chat_chunk(R"({"content":"c"})", "stop") + "data: [DONE]\r\n\r\n";
    streaming::ChatToAnthropicStream whole;
    Frames expected = feed_all(whole, {body});
    ASSERT_FALSE(expected.empty());
    for (std::size_t a = 0; a <= body.size(); a += 3)
        for (std::size_t b = a; b <= body.size(); b += 7) {
            streaming::ChatToAnthropicStream s;
            Frames got = feed_all(s, {body.substr(0, a), body.substr(a, b - a), body.substr(b)});
            ASSERT_EQ(got, expected) << "split at " << a << ", " << b;
        }
    std::string bytewise_body = body;
    streaming::ChatToAnthropicStream s;
    Frames got;
    for (char c : bytewise_body) s.feed(std::string_view(&c, 1), got);
    s.end(got);
    EXPECT_EQ(got, expected);
}

TEST(HostileStreams, AnEventBeyondTheSizeCapEndsTheStreamWithAnError) {
    const std::string piece(64 * 1024, 'x');
    for (const auto& [name, make] : all_converters()) {
        // Without a blank line, in many reads.
        auto s = make();
        Frames out;
        s->feed("data: ", out);
        for (std::size_t sent = 0; sent <= SseStreamConverter::kMaxEventBytes && !s->finished(); sent += piece.size())
            s->feed(piece, out);
        EXPECT_TRUE(s->finished()) << name;
        EXPECT_EQ(s->completion().state, StreamCompletion::State::Failed) << name;
        EXPECT_NE(s->completion().message.find("larger than 64 MiB"), std::string::npos)
            << name << s->completion().message;
        auto frames = decode(out);
        // A failed Gemini stream is broken off with nothing more written.
        if (name == "gemini->anthropic") {
            EXPECT_EQ(frames.size(), 0u) << name;
        } else {
            ASSERT_FALSE(frames.empty()) << name;
            EXPECT_TRUE(frames.back().event == "error" || frames.back().event == "response.failed") << name;
        }
        EXPECT_TRUE(s->feed("data: more\n\n").empty()) << name;

        // A whole event over the cap in one read.
        auto t = make();
        std::string big = "data: \"" + std::string(SseStreamConverter::kMaxEventBytes, 'y') + "\"\n\n";
        t->feed(big);
        EXPECT_EQ(t->completion().state, StreamCompletion::State::Failed) << name;
    }
}

TEST(HostileStreams, TransportErrorTextBecomesValidUtf8) {
    for (const auto& [name, make] : all_converters()) {
        auto s = make();
        Frames out = s->error("connection reset by \xFF\xFE peer \xE4\xBD");
        auto frames = decode(out);
        if (name == "gemini->anthropic") {
            EXPECT_TRUE(frames.empty()) << name;
        } else {
            ASSERT_FALSE(frames.empty()) << name;
            std::string text = brindle::json::to_string(frames.back().data);
            EXPECT_NE(text.find("connection reset by \xEF\xBF\xBD\xEF\xBF\xBD peer \xEF\xBF\xBD"), std::string::npos)
                << name << ": " << text;
        }
        EXPECT_EQ(s->completion().message, "connection reset by \xEF\xBF\xBD\xEF\xBF\xBD peer \xEF\xBF\xBD") << name;
    }
}

// Index-less fragments: a new id starts a new call, a known id continues it,
// no id continues the call named last.
std::vector<std::string> indexless_calls(int calls) {
    std::vector<std::string> body;
    for (int i = 0; i < calls; ++i) {
        std::string id = "call_" + std::to_string(i);
        body.push_back(chat_chunk(R"({"tool_calls":[{"id":")" + id + R"(","function":{"name":"f)" + std::to_string(i) +
                                  R"(","arguments":"{\"n\":"}}]})"));
        body.push_back(chat_chunk(R"({"tool_calls":[{"function":{"arguments":")" + std::to_string(i) + R"("}}]})"));
    }
    // Back to the first call by its id.
    body.push_back(chat_chunk(R"({"tool_calls":[{"id":"call_0","function":{"arguments":"}"}}]})"));
    for (int i = 1; i < calls; ++i)
        body.push_back(
            chat_chunk(R"({"tool_calls":[{"id":"call_)" + std::to_string(i) + R"(","function":{"arguments":"}"}}]})"));
    body.push_back(chat_chunk("{}", "tool_calls"));
    body.push_back("data: [DONE]\n\n");
    return body;
}

TEST(HostileStreams, IndexlessToolCallsAreMatchedById) {
    const int calls = 3000;
    streaming::ChatToAnthropicStream s;
    auto frames = decode(feed_all(s, indexless_calls(calls)));
    std::map<std::uint64_t, std::string> name_of, args_of;
    for (const Frame& f : frames) {
        if (f.event == "content_block_start") {
            const Value& block = *f.data.find("content_block");
            name_of[f.data.find("index")->as_u64()] = block.find("name")->as_string();
        } else if (f.event == "content_block_delta") {
            args_of[f.data.find("index")->as_u64()] += f.data.find("delta")->find("partial_json")->as_string();
        }
    }
    ASSERT_EQ(name_of.size(), static_cast<std::size_t>(calls));
    for (const auto& [index, name] : name_of) EXPECT_EQ(args_of[index], "{\"n\":" + name.substr(1) + "}") << name;

    streaming_codex_chat::ChatToResponsesStream r(transform_codex_chat::ToolNameTable{});
    auto rframes = decode(feed_all(r, indexless_calls(calls)));
    int done = 0;
    for (const Frame& f : rframes) {
        if (f.event != "response.output_item.done") continue;
        const Value& item = *f.data.find("item");
        std::string name = item.find("name")->as_string();
        EXPECT_EQ(item.find("call_id")->as_string(), "call_" + name.substr(1));
        EXPECT_EQ(item.find("arguments")->as_string(), "{\"n\":" + name.substr(1) + "}");
        ++done;
    }
    EXPECT_EQ(done, calls);
}

TEST(HostileStreams, GeminiCallsMergeByIdAcrossChunks) {
    streaming_gemini::GeminiToAnthropicStream s;
    std::vector<std::string> body;
    const int calls = 2000;
    for (int i = 0; i < calls; ++i)
        body.push_back(R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"id":"g)" + std::to_string(i) +
                       R"(","name":"f","args":{"v":0}}}]}}]})"
                       "\n\n");
    // A later chunk with a known id replaces that call.
    body.push_back(
        R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"id":"g7","name":"f","args":{"v":7}}}]}}]})"
        "\n\n");
    auto frames = decode(feed_all(s, body));
    int starts = 0;
    std::string args_of_g7;
    std::optional<std::uint64_t> g7;
    for (const Frame& f : frames) {
        if (f.event == "content_block_start" && f.data.find("content_block")->find("type")->as_string() == "tool_use") {
            ++starts;
            if (f.data.find("content_block")->find("id")->as_string() == "g7") g7 = f.data.find("index")->as_u64();
        }
        if (f.event == "content_block_delta" && g7 && f.data.find("index")->as_u64() == *g7)
            args_of_g7 += f.data.find("delta")->find("partial_json")->as_string();
    }
    EXPECT_EQ(starts, calls);
    EXPECT_EQ(args_of_g7, R"({"v":7})");
}

TEST(HostileStreams, ThinkTagsAreFoundInTinyPieces) {
    // White space in single characters, then the tags cut anywhere.
    std::vector<std::string> body;
    for (int i = 0; i < 2000; ++i) body.push_back(chat_chunk(i % 2 ? R"({"content":" "})" : R"({"content":"\n"})"));
    for (const char* piece : {"<thi", "nk>", "deep ", "thought", "</th", "ink>", "answer"})
        body.push_back(chat_chunk(std::string(R"({"content":")") + piece + "\"}"));
    body.push_back(chat_chunk("{}", "stop"));
    streaming_codex_chat::ChatToResponsesStream s(transform_codex_chat::ToolNameTable{});
    auto frames = decode(feed_all(s, body));
    std::string reasoning, text;
    for (const Frame& f : frames) {
        if (f.event == "response.reasoning_summary_text.done") reasoning = f.data.find("text")->as_string();
        if (f.event == "response.output_text.done") text = f.data.find("text")->as_string();
    }
    EXPECT_EQ(reasoning, "deep thought");
    EXPECT_EQ(text, "answer");

    // Only white space, then plain text: the text keeps what came before it.
    streaming_codex_chat::ChatToResponsesStream plain(transform_codex_chat::ToolNameTable{});
    auto pframes = decode(feed_all(plain, {chat_chunk(R"({"content":" "})"), chat_chunk(R"({"content":"\n"})"),
                                           chat_chunk(R"({"content":"hi"})", "stop")}));
    std::string ptext;
    for (const Frame& f : pframes)
        if (f.event == "response.output_text.done") ptext = f.data.find("text")->as_string();
    EXPECT_EQ(ptext, " \nhi");
}

} // namespace
