// Every recorded upstream stream converts to its golden client stream, and the
// frames are byte-identical however the upstream body is split into chunks.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "golden_support.h"
#include "json/writer.h"
#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "proxy_transform/streaming_responses.h"
#include "proxy_transform/transform_codex_chat.h"
#include "proxy_transform/transform_gemini.h"

namespace {

using namespace brindle::proxy_transform;
using streaming::Frames;
using streaming::SseStreamConverter;

// Each kind is both a directory of golden files and the key by which make() picks a converter. A
// new kind needs a branch there, or it is run through the Chat to Responses converter.
const char* const kKinds[] = {"stream_chat_to_anthropic", "stream_responses_to_anthropic", "stream_gemini_to_anthropic",
                              "stream_chat_to_responses"};

// Converters keep state between chunks, so each run gets a new one. The recorded request is
// optional and matters to two kinds: Gemini takes the declared tool parameters from it, Chat to
// Responses the tool names.
std::unique_ptr<SseStreamConverter> make(const std::string& kind, const std::string& name) {
    auto request_path = golden::dir(kind) / (name + ".request.json");
    std::optional<brindle::json::Value> request;
    if (golden::exists(request_path)) request = golden::parse(golden::read(request_path));
    if (kind == "stream_chat_to_anthropic") return std::make_unique<streaming::ChatToAnthropicStream>();
    if (kind == "stream_responses_to_anthropic")
        return std::make_unique<streaming_responses::ResponsesToAnthropicStream>();
    if (kind == "stream_gemini_to_anthropic") {
        std::optional<transform_gemini::DeclaredToolParams> declared;
        if (request) declared = transform_gemini::declared_tool_params(*request);
        // No store and no key are passed, so no recorded turn carries over from one run to the
        // next.
        return std::make_unique<streaming_gemini::GeminiToAnthropicStream>(nullptr, std::nullopt, declared);
    }
    transform_codex_chat::ToolNameTable names;
    if (request) names = transform_codex_chat::build_tool_context(*request).names;
    return std::make_unique<streaming_codex_chat::ChatToResponsesStream>(names);
}

// Feeds the pieces in order, closes the stream once, by error() or by end(), and joins the frames.
// Ids are normalized over the joined text, so that an id made up during a run does not set two
// equal runs apart.
std::string run(const std::string& kind, const std::string& name, const std::vector<std::string>& pieces) {
    auto conv = make(kind, name);
    Frames frames;
    for (const auto& p : pieces) conv->feed(p, frames);
    auto error_path = golden::dir(kind) / (name + ".error.txt");
    if (golden::exists(error_path)) conv->error(golden::read(error_path), frames);
    else conv->end(frames);
    std::string out;
    for (const auto& f : frames) out += f;
    return golden::normalize_ids(out);
}

// Cuts the input into pieces of 1 to 24 bytes, the last one clamped to what is left. Joined they
// give the input again; cuts may fall inside a line or a multi-byte character. Empty input gives
// no pieces.
std::vector<std::string> random_split(const std::string& input, std::mt19937& rng) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    std::uniform_int_distribution<std::size_t> len(1, 24);
    while (pos < input.size()) {
        std::size_t n = std::min(len(rng), input.size() - pos);
        pieces.push_back(input.substr(pos, n));
        pos += n;
    }
    return pieces;
}

struct Case {
    std::string kind, name;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.kind << "/" << c.name;
}

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const char* kind : kKinds)
        for (const auto& name : golden::cases(kind, ".in.sse")) out.push_back({kind, name});
    return out;
}

class StreamGolden : public ::testing::TestWithParam<Case> {};

TEST_P(StreamGolden, ConvertsToTheGoldenFrames) {
    const Case& c = GetParam();
    std::string input = golden::read(golden::dir(c.kind) / (c.name + ".in.sse"));
    std::string got = run(c.kind, c.name, {input});
    auto expected_path = golden::dir(c.kind) / (c.name + ".out.sse");
    // When updating, the file is written before it is read back, so a new case gets its golden and
    // passes. Otherwise a missing golden fails the test.
    if (golden::updating()) golden::write(expected_path, got);
    ASSERT_TRUE(golden::exists(expected_path)) << expected_path;
    EXPECT_EQ(got, golden::read(expected_path));
}

TEST_P(StreamGolden, OutputDoesNotDependOnHowTheUpstreamWasSplit) {
    const Case& c = GetParam();
    std::string input = golden::read(golden::dir(c.kind) / (c.name + ".in.sse"));
    // Gemini's "[DONE]" ends only its own upstream chunk: there the split counts.
    if (c.kind == "stream_gemini_to_anthropic" && input.find("[DONE]") != std::string::npos)
        GTEST_SKIP() << "the events after \"[DONE]\" depend on the chunks";
    // The yardstick is the unsplit run, not the golden file, so an outdated golden fails only the
    // test above.
    std::string whole = run(c.kind, c.name, {input});
    std::vector<std::string> bytes;
    for (char ch : input) bytes.emplace_back(1, ch);
    EXPECT_EQ(run(c.kind, c.name, bytes), whole) << "byte by byte";
    // The seeds are fixed, so a failing split can be made again from the seed in the message.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        EXPECT_EQ(run(c.kind, c.name, random_split(input, rng)), whole) << "seed " << seed;
    }
}

// The tool calls of a Gemini answer, as (name, input) pairs: from the whole
// answer converted at once, and from the same answer as one streamed event.
using Calls = std::vector<std::pair<std::string, std::string>>;

Calls buffered_calls(const std::string& body) {
    Calls calls;
    auto message =
        transform_gemini::gemini_to_anthropic(golden::parse(body), nullptr, std::nullopt, std::nullopt, nullptr);
    // A failed conversion becomes a pair that no case expects, so it cannot pass for an answer
    // without calls.
    if (!message) return {{"<error>", ""}};
    if (const auto* content = message->find("content"))
        for (const auto& block : content->as_array())
            if (block.find("type")->as_string() == "tool_use")
                calls.emplace_back(block.find("name")->as_string(), brindle::json::to_string(*block.find("input")));
    return calls;
}

Calls streamed_calls(const std::string& body) {
    streaming_gemini::GeminiToAnthropicStream conv(nullptr, std::nullopt, std::nullopt);
    Frames frames;
    conv.feed("data: " + body + "\n\n", frames);
    conv.end(frames);
    Calls calls;
    std::string input;
    // Set only between the start and the stop of a tool_use block, so that deltas and stops of
    // other blocks leave the last call alone.
    bool in_call = false;
    for (const auto& frame : frames) {
        const auto data = frame.find("data: ");
        if (data == std::string::npos) continue;
        const auto event = golden::parse(frame.substr(data + 6));
        const std::string type = event.find("type")->as_string();
        if (type == "content_block_start" && event.find("content_block")->find("type")->as_string() == "tool_use") {
            calls.emplace_back(event.find("content_block")->find("name")->as_string(), "");
            input.clear();
            in_call = true;
        } else if (type == "content_block_delta" && in_call) {
            if (const auto* part = event.find("delta")->find("partial_json")) input += part->as_string();
        } else if (type == "content_block_stop" && in_call) {
            // The pieces of partial_json need not be valid JSON on their own, so they are parsed
            // only here, once joined; none at all means an empty object. Writing the value out
            // again gives the same form as buffered_calls(), so the two can be compared as text.
            calls.back().second = brindle::json::to_string(golden::parse(input.empty() ? "{}" : input));
            in_call = false;
        }
    }
    return calls;
}

// A part with a "functionCall" member is a call whatever the member's value:
// streamed and whole, the answer gives the same name and arguments.
TEST(GeminiFunctionCalls, AnyFunctionCallMemberGivesTheSameCallStreamedAndWhole) {
    struct CallCase {
        const char* call;
        Calls want;
    };
    // Missing args become {}, while args that are no object are passed on, as with [1]. A
    // functionCall that is not an object still counts as a call, with an empty name and {}.
    const std::vector<CallCase> cases{
        {R"({"name":"get_weather","args":{"city":"Oslo"}})", {{"get_weather", R"({"city":"Oslo"})"}}},
        {R"({"name":"f"})", {{"f", "{}"}}},
        {R"({"name":"f","args":[1]})", {{"f", "[1]"}}},
        {R"({})", {{"", "{}"}}},
        {R"("get_weather")", {{"", "{}"}}},
        {R"(null)", {{"", "{}"}}},
        {R"(7)", {{"", "{}"}}},
        {R"(true)", {{"", "{}"}}},
        {R"([{"name":"f"}])", {{"", "{}"}}},
    };
    for (const auto& c : cases) {
        // The member's value is pasted in as raw JSON, which lets a case put null, 7 or an array
        // where an object is usual.
        const std::string body =
            std::string(
                R"({"responseId":"r1","modelVersion":"g1","candidates":[{"content":{"role":"model","parts":[{"functionCall":)") +
            c.call + R"(}]},"finishReason":"STOP"}]})";
        EXPECT_EQ(buffered_calls(body), c.want) << "whole: " << c.call;
        EXPECT_EQ(streamed_calls(body), c.want) << "streamed: " << c.call;
    }
}

// The cases come from the directories, so a new .in.sse file becomes two tests without a change
// here. The kind goes into the test name because two kinds may have a case of the same name, while
// GoogleTest needs unique names.
INSTANTIATE_TEST_SUITE_P(Recorded, StreamGolden, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& golden_case) {
                             return golden::test_name(golden_case.param.kind, golden_case.param.name);
                         });

} // namespace
