// Whole request and answer bodies in every direction the proxy converts: any
// JSON value converts without a crash into a value the strict reader takes back.
#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/gemini_shadow.h"
#include "proxy_transform/transform.h"
#include "proxy_transform/transform_codex_chat.h"
#include "proxy_transform/transform_gemini.h"
#include "proxy_transform/transform_responses.h"

namespace json = brindle::json;
using namespace brindle::proxy_transform;

namespace {

// Checks only that the written text parses again; the reparsed value is not compared with the
// original, so a conversion that loses data still passes. The text itself is the failure message.
void reads_back(const json::Value& v) {
    std::string text = json::to_string(v);
    FUZZ_CHECK(json::parse(text), text);
}

// A conversion may refuse the body: an empty result passes unchecked, and only a produced value
// goes on to the overload above.
void reads_back(const JsonResult& r) {
    if (r) reads_back(*r);
}

} // namespace

FUZZ_TARGET(body_conversions) {
    auto body = json::parse(data);
    // Past this point the body is valid JSON but not necessarily an object, so each converter must
    // cope with a bare number, string or array.
    if (!body) return;
    reads_back(transform::anthropic_to_openai(*body, std::string("key"), true));
    reads_back(transform::anthropic_to_openai(*body, std::nullopt, false));
    reads_back(transform::openai_to_anthropic(*body));
    reads_back(transform_responses::anthropic_to_responses(*body, std::nullopt, true, true));
    reads_back(transform_responses::anthropic_to_responses(*body, std::string("k"), false, false));
    reads_back(claude::upstream_response_to_anthropic(*body));
    reads_back(transform_codex_chat::responses_to_chat_request(*body, std::nullopt));
    // The tool names come from the same body that is then read as the chat answer.
    auto ctx = transform_codex_chat::build_tool_context(*body);
    reads_back(transform_codex_chat::chat_to_responses_response(*body, ctx.names));
    reads_back(transform_codex_chat::upstream_error_to_responses_error(&*body));
    // Local to one input, so a failure reproduces from that input alone; the three Gemini calls
    // below share it, with the same "p" and "s", and their order matters.
    gemini_shadow::GeminiShadow store;
    auto declared = transform_gemini::declared_tool_params(*body);
    reads_back(transform_gemini::anthropic_to_gemini(*body, &store, std::string("p"), std::string("s")));
    reads_back(transform_gemini::gemini_to_anthropic(*body, &store, std::string("p"), std::string("s"), &declared));
    // A recorded turn is replayed into the next request.
    reads_back(transform_gemini::anthropic_to_gemini(*body, &store, std::string("p"), std::string("s")));
}
