#pragma once
// Anthropic Messages <-> OpenAI Chat Completions bodies, and the small pieces of
// that conversion the other converters share.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "proxy_transform/errors.h"

namespace brindle::proxy_transform::transform {

// Anthropic Messages request -> Chat Completions request. Never fails.
// `echo_reasoning` adds "reasoning_content" to assistant tool-call messages, as
// some vendors require their reasoning to be sent back.
json::Value anthropic_to_openai(json::Value body, const std::optional<std::string>& prompt_cache_key,
                                bool echo_reasoning);

// Whole Chat Completions answer -> Anthropic Messages answer.
JsonResult openai_to_anthropic(json::Value answer);

// One Anthropic tool -> {"type":"function","function":{name,description,parameters}};
// the tool is taken over (the conversion moves its schema out of the consumed body).
json::Value anthropic_tool_to_chat(json::Value&& tool);

// "low" | "medium" | "high" | "xhigh" from "output_config.effort" or "thinking".
std::optional<std::string> resolve_reasoning_effort(const json::Value& body);
// o<digit>... or gpt-<5..9>... (the latter case-insensitively).
bool supports_reasoning_effort(std::string_view model);
// Removes a leading "x-anthropic-billing-header:" line (and one blank line after it).
std::string strip_billing_header(std::string_view text);
// Removes "format": "uri" from the schema, its "properties" and "items".
json::Value strip_uri_format(json::Value schema);

// {"id","type":"message","role":"assistant","content","model","stop_reason",
// "stop_sequence":null,"usage"}: the whole Anthropic answer every converter builds.
json::Value anthropic_message(std::string id, json::Array content, std::string model, json::Value stop_reason,
                              json::Value usage);

// Anthropic stop reason of a Chat finish reason; an unknown one is warned of
// as met `where` (a whole answer, or a stream) and ends the turn.
std::string map_finish_reason(std::string_view finish_reason, std::string_view where = "non-streaming response");

} // namespace brindle::proxy_transform::transform
