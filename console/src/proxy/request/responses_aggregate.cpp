#include "proxy/request/responses_aggregate.h"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/text.h"

namespace brindle::proxy::request {

using wire::ProxyError;
namespace {

ProxyError transform_error(std::string text) {
    return ProxyError::with_text(ProxyError::Kind::TransformError, std::move(text));
}

// The upstream's own explanation of a failed response, when it gave one.
const std::string* failure_message(const json::Value& data) {
    const json::Value* response = data.find("response");
    const json::Value* error = response ? response->find("error") : nullptr;
    const json::Value* message = error ? error->find("message") : nullptr;
    return message ? message->if_string() : nullptr;
}

// Text with every invalid UTF-8 sequence replaced by U+FFFD, one per maximal
// invalid subpart; a sequence cut off at the very end is one more U+FFFD.
std::string decode_lossy(std::string_view bytes) {
    std::string text;
    std::string pending;
    text.reserve(bytes.size());
    proxy_transform::sse::push_utf8_chunk(text, pending, bytes);
    if (!pending.empty()) text.append("\xEF\xBF\xBD");
    return text;
}

} // namespace

std::expected<json::Value, ProxyError> aggregate_responses_events(std::string_view body) {
    std::optional<json::Value> completed;
    json::Array items;

    // Walk the text with an offset instead of erasing each event from the front:
    // same events, without copying the rest of a large body per event.
    std::size_t offset = 0;
    while (auto event_text = proxy_transform::sse::next_sse_event(body, offset)) {
        proxy_transform::sse::ParsedEvent event = proxy_transform::sse::parse_event(*event_text);
        if (event.data_lines.empty()) continue;
        std::string data_text = event.joined_data();
        if (text::unicode_trim(data_text) == "[DONE]") continue;

        auto data = json::parse(data_text);
        if (!data)
            return std::unexpected(transform_error("Failed to parse upstream SSE event: " + data.error().to_string()));

        const std::string name = event.name.value_or(std::string());
        if (name == "response.failed") {
            const std::string* message = failure_message(*data);
            return std::unexpected(transform_error(message ? *message : "response.failed event received"));
        }
        if (name == "response.completed") {
            json::Value* response = data->find("response");
            completed = response ? std::move(*response) : std::move(*data);
        } else if (name == "response.output_item.done") {
            if (json::Value* item = data->find("item")) items.push_back(std::move(*item));
        }
    }

    if (!completed) return std::unexpected(transform_error("No response.completed event in upstream SSE"));
    // The client gets this as its Responses object: a completed payload that is
    // not one (a number, say) is the upstream's failure, never a 200.
    json::Object* object = completed->if_object();
    if (!object) return std::unexpected(transform_error("response.completed payload is not an object"));
    if (!items.empty()) object->insert_or_assign("output", json::Value(std::move(items)));
    return std::move(*completed);
}

std::expected<std::string, ProxyError> aggregate_responses_body(std::string_view body_bytes) {
    auto aggregated = aggregate_responses_events(decode_lossy(body_bytes));
    if (!aggregated) return std::unexpected(std::move(aggregated.error()));
    // Writing a value cannot fail on its content; only running out of memory on a
    // huge answer can stop it, and that must become an answer, not a crash.
    try {
        return json::to_string(*aggregated);
    } catch (const std::exception& e) {
        return std::unexpected(ProxyError::with_text(
            ProxyError::Kind::RequestFailed, fmt::format("serialize aggregated upstream SSE failed: {}", e.what())));
    }
}

} // namespace brindle::proxy::request
