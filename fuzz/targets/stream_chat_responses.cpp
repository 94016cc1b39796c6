// Chat Completions stream -> Responses events (what Codex reads), fed whole and
// split, with a custom tool and a tool-search tool declared.
#include "json/reader.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "stream_check.h"

FUZZ_TARGET(stream_chat_responses) {
    using namespace brindle::proxy_transform;
    static const auto tools = [] {
        auto body = brindle::json::parse(
            R"({"tools":[{"type":"function","name":"f","parameters":{}},{"type":"custom","name":"apply_patch"},)"
            R"({"type":"namespace","name":"ns","tools":[{"type":"function","name":"g"}]}]})");
        return transform_codex_chat::build_tool_context(*body).names;
    }();
    fuzz::check_stream(data, [&] { return std::make_unique<streaming_codex_chat::ChatToResponsesStream>(tools); });
}
