#include "proxy_transform/anthropic_events.h"

#include "json/format.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/stream_converter.h"

namespace brindle::proxy_transform::anthropic_events {

using json::Object;
using json::Value;
using streaming::sse_frame;

namespace {

std::string block_start(std::uint32_t index, Value content_block) {
    Object o;
    o.push_back_unique("type", "content_block_start");
    o.push_back_unique("index", index);
    o.push_back_unique("content_block", std::move(content_block));
    return sse_frame("content_block_start", Value(std::move(o)));
}

std::string text_like_start(std::uint32_t index, std::string_view kind) {
    Object cb;
    cb.push_back_unique("type", std::string(kind));
    cb.push_back_unique(std::string(kind), "");
    return block_start(index, Value(std::move(cb)));
}

// The delta frames are the hottest path of every converter: written directly
// (same bytes as the compact writer gives for the equivalent object) to spare
// building a JSON tree per token.
std::string block_delta(std::uint32_t index, std::string_view delta_type, std::string_view field,
                        std::string_view text) {
    std::string out;
    out.reserve(96 + text.size());
    out.append("event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":");
    out.append(std::to_string(index));
    out.append(",\"delta\":{\"type\":\"").append(delta_type).append("\",\"").append(field).append("\":");
    json::append_quoted(out, text);
    out.append("}}\n\n");
    return out;
}

} // namespace

std::string message_start(std::string_view id, std::string_view model, Value usage) {
    Object msg;
    msg.push_back_unique("id", std::string(id));
    msg.push_back_unique("type", "message");
    msg.push_back_unique("role", "assistant");
    // The official SDK's stream accumulator appends blocks to "content" and
    // expects the message as the Messages API sends it, so the start event
    // carries the empty content list and the two null stop members.
    msg.push_back_unique("content", jx::make_array());
    msg.push_back_unique("model", std::string(model));
    msg.push_back_unique("stop_reason", Value());
    msg.push_back_unique("stop_sequence", Value());
    msg.push_back_unique("usage", std::move(usage));
    Object o;
    o.push_back_unique("type", "message_start");
    o.push_back_unique("message", Value(std::move(msg)));
    return sse_frame("message_start", Value(std::move(o)));
}

std::string text_block_start(std::uint32_t index) {
    return text_like_start(index, "text");
}
std::string thinking_block_start(std::uint32_t index) {
    return text_like_start(index, "thinking");
}

std::string tool_block_start(std::uint32_t index, std::string_view id, std::string_view name, bool with_input) {
    Object cb;
    cb.push_back_unique("type", "tool_use");
    cb.push_back_unique("id", std::string(id));
    cb.push_back_unique("name", std::string(name));
    if (with_input) cb.push_back_unique("input", jx::make_object());
    return block_start(index, Value(std::move(cb)));
}

std::string text_delta(std::uint32_t index, std::string_view text) {
    return block_delta(index, "text_delta", "text", text);
}
std::string thinking_delta(std::uint32_t index, std::string_view text) {
    return block_delta(index, "thinking_delta", "thinking", text);
}
std::string input_json_delta(std::uint32_t index, std::string_view partial_json) {
    return block_delta(index, "input_json_delta", "partial_json", partial_json);
}

std::string block_stop(std::uint32_t index) {
    return "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":" + std::to_string(index) +
           "}\n\n";
}

std::string message_delta(Value stop_reason, Value usage) {
    Object d;
    d.push_back_unique("stop_reason", std::move(stop_reason));
    d.push_back_unique("stop_sequence", Value());
    Object o;
    o.push_back_unique("type", "message_delta");
    o.push_back_unique("delta", Value(std::move(d)));
    o.push_back_unique("usage", std::move(usage));
    return sse_frame("message_delta", Value(std::move(o)));
}

std::string message_stop() {
    Object o;
    o.push_back_unique("type", "message_stop");
    return sse_frame("message_stop", Value(std::move(o)));
}

Value error_object(std::string_view type, std::string_view message) {
    Object err;
    err.push_back_unique("type", std::string(type));
    err.push_back_unique("message", std::string(message));
    Object o;
    o.push_back_unique("type", "error");
    o.push_back_unique("error", Value(std::move(err)));
    return Value(std::move(o));
}

std::string error(std::string_view type, std::string_view message) {
    return sse_frame("error", error_object(type, message));
}

} // namespace brindle::proxy_transform::anthropic_events
