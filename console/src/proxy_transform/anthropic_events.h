#pragma once
// Frames of the Anthropic Messages stream, shared by the three converters that
// produce it. Members are written in the order the wire format lists them.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace brindle::proxy_transform::anthropic_events {

std::string message_start(std::string_view id, std::string_view model, json::Value usage);
// {"type":"text","text":""} or {"type":"thinking","thinking":""}
std::string text_block_start(std::uint32_t index);
std::string thinking_block_start(std::uint32_t index);
// tool_use block; `with_input` adds an empty "input" object.
std::string tool_block_start(std::uint32_t index, std::string_view id, std::string_view name, bool with_input);
std::string text_delta(std::uint32_t index, std::string_view text);
std::string thinking_delta(std::uint32_t index, std::string_view text);
std::string input_json_delta(std::uint32_t index, std::string_view partial_json);
std::string block_stop(std::uint32_t index);
std::string message_delta(json::Value stop_reason, json::Value usage);
std::string message_stop();
// {"type":"error","error":{"type","message"}}: the body of an error answer and
// the data of the stream's error event.
json::Value error_object(std::string_view type, std::string_view message);
std::string error(std::string_view type, std::string_view message);

} // namespace brindle::proxy_transform::anthropic_events
