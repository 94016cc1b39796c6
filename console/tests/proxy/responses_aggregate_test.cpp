/*
 * Feeds whole server-sent-event bodies to aggregate_responses_body and compares the outcome with a
 * table of expectations. A row expects either the exact JSON text of the folded response or an
 * error kind with its exact text, and the loop at the end picks the side by whether the row's
 * error text is empty. Most rows depend on the order of events in the body: items gathered earlier
 * go into the completed payload, a later completed payload displaces an earlier one, and a failure
 * ends the fold even when a completed event follows.
 */
#include <gtest/gtest.h>

#include <string>

#include "proxy/request/responses_aggregate.h"

namespace {

using brindle::proxy::request::aggregate_responses_body;
using brindle::proxy::wire::ProxyError;

// Closes with the blank line that ends an event, so calls can be concatenated into a stream. The
// data must be one line, because text after a newline would lack its own data prefix; rows about
// line ends or missing terminators spell out their bytes instead.
std::string ev(std::string_view name, std::string_view data) {
    return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

// A success row stops after answer and leaves error empty. A failure row has to give a non-empty
// error, or the loop would treat it as a success.
struct Case {
    const char* what;
    std::string body;
    // Compared as text, so member order and spacing count: in the first row output must stay
    // between id and usage.
    std::string answer; // compact JSON of the aggregated response, or empty on error
    ProxyError::Kind kind = ProxyError::Kind::TransformError;
    std::string error;
};

TEST(ResponsesAggregateTest, FoldsAnEventStreamIntoOneResponse) {
    // In the first row, the done events holding {"other":1} and [1] have no item and add nothing,
    // which leaves m1 and fc2. In the unparsable row, the column 9 of the message is the length of
    // the cut-off text {"delta": itself.
    const Case cases[] = {
        {"items of output_item.done replace the completed output in place",
         ev("response.created", R"({"response":{"id":"r1","status":"in_progress"}})") +
             ev("response.output_item.added", R"({"item":{"id":"m0"}})") +
             ev("response.output_text.delta", R"({"delta":"Hel"})") +
             ev("response.output_item.done", R"({"item":{"id":"m1","type":"message"}})") +
             ev("response.output_item.done", R"({"other":1})") + ev("response.output_item.done", "[1]") +
             ev("response.output_item.done", R"({"item":{"id":"fc2","type":"function_call"}})") +
             ev("response.completed", R"({"response":{"id":"r1","output":[],"usage":{"input_tokens":3}}})") +
             "data: [DONE]\n\n",
         R"({"id":"r1","output":[{"id":"m1","type":"message"},{"id":"fc2","type":"function_call"}],"usage":{"input_tokens":3}})"},
        {"without items the completed response stays as sent; [DONE] in any spacing is skipped",
         "data:  [DONE] \n\n" + ev("response.completed", R"({"response":{"output":[{"id":"x"}]}})") +
             "data: [DONE]\n\n",
         R"({"output":[{"id":"x"}]})"},
        {"a later completed event wins; one without a response member is taken whole",
         ev("response.completed", R"({"response":{"id":"first"}})") + ev("response.completed", R"({"id":"second"})"),
         R"({"id":"second"})"},
        {"items go into a completed payload that had no output",
         ev("response.output_item.done", R"({"item":"i"})") + ev("response.completed", R"({"response":{"id":"r"}})"),
         R"({"id":"r","output":["i"]})"},
        {"CRLF lines, a name without blank, trimmed names, multi-line data joined by newline",
         "event:response.completed  \r\ndata: {\"response\":\r\ndata:   {\"text\":\"a\"}}\r\n\r\n"
         ": comment\r\nid: 7\r\n\r\n",
         R"({"text":"a"})"},
        {"invalid UTF-8 becomes U+FFFD, also a sequence cut off at the end",
         ev("response.completed", "{\"response\":{\"t\":\"a\xFF\xC3(\xE2\x82\"}}") + "data: [DONE]\xE2\x82",
         "{\"t\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\"}"},

        {"response.failed gives the upstream message",
         ev("response.output_item.done", R"({"item":1})") +
             ev("response.failed", R"({"response":{"error":{"message":"quota exceeded"}}})") +
             ev("response.completed", R"({"response":{}})"),
         "", ProxyError::Kind::TransformError, "quota exceeded"},
        {"response.failed without a text message", ev("response.failed", R"({"response":{"error":{"message":42}}})"),
         "", ProxyError::Kind::TransformError, "response.failed event received"},
        {"an unparsable event stops the aggregation even under an ignored name",
         ev("response.completed", R"({"response":{}})") + ev("response.output_text.delta", "{\"delta\":"), "",
         ProxyError::Kind::TransformError,
         "Failed to parse upstream SSE event: EOF while parsing a value at line 1 column 9"},
        {"no completed event: an unnamed event with its type inside and an unterminated last event do not count",
         "data: {\"type\":\"response.completed\",\"response\":{}}\n\nevent: response.completed\n\n" +
             std::string("event: response.completed\ndata: {\"response\":{}}\n"),
         "", ProxyError::Kind::TransformError, "No response.completed event in upstream SSE"},
        {"an empty body", "", "", ProxyError::Kind::TransformError, "No response.completed event in upstream SSE"},
        {"items cannot go into a completed payload that is not an object",
         ev("response.output_item.done", R"({"item":{}})") + ev("response.completed", R"({"response":[1]})"), "",
         ProxyError::Kind::TransformError, "response.completed payload is not an object"},
        {"a completed payload that is not an object is no answer, items or not",
         ev("response.completed", R"({"response":1})") + "event: response.completed\ndata: 1\n\n", "",
         ProxyError::Kind::TransformError, "response.completed payload is not an object"},
    };
    for (const Case& c : cases) {
        // Names the row in failure output; a failed ASSERT below leaves the test, so later rows do
        // not run then.
        SCOPED_TRACE(c.what);
        auto result = aggregate_responses_body(c.body);
        if (c.error.empty()) {
            // Has to be an ASSERT, since the next line dereferences the result. The streamed
            // error() is evaluated only on failure, when there is an error to read.
            ASSERT_TRUE(result.has_value()) << result.error().display();
            EXPECT_EQ(*result, c.answer);
        } else {
            ASSERT_FALSE(result.has_value()) << *result;
            EXPECT_EQ(result.error().kind(), c.kind);
            EXPECT_EQ(result.error().text(), c.error);
        }
    }
}

} // namespace
