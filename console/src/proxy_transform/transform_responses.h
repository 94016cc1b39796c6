#pragma once
// Anthropic Messages request -> OpenAI Responses request, and the pieces of the
// Responses -> Anthropic answer mapping shared by the buffered and streamed paths.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace brindle::proxy_transform::transform_responses {

// `chatgpt_account` shapes the body for the ChatGPT Codex backend; `fast_mode`
// asks it for the priority tier. Never fails.
json::Value anthropic_to_responses(json::Value body, const std::optional<std::string>& prompt_cache_key,
                                   bool chatgpt_account, bool fast_mode);
json::Value anthropic_tools_to_responses(const json::Array& tools);

// Anthropic stop reason of a Responses status; none without a status.
std::optional<std::string> map_stop_reason(const std::string* status, bool saw_tool_call,
                                           const std::string* incomplete_reason);
// Responses/Chat usage -> Anthropic usage (64-bit counts).
json::Value map_usage(const json::Value* usage);
// Drops an empty "pages" from the input of the "Read" tool.
json::Value normalize_tool_input(std::string_view name, json::Value input);
std::string normalize_tool_arguments(std::string_view name, const std::string& arguments);

} // namespace brindle::proxy_transform::transform_responses
