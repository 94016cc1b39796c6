#pragma once
// Pieces shared by both directions of the Responses <-> Chat Completions
// conversion: call ids of items, reasoning text extraction and the "<think>"
// tag split.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"

namespace brindle::proxy_transform::codex_chat_common {

// "call_id" (else "id") of an item: must be a string, trimmed, non-empty.
std::optional<std::string> item_call_id(const json::Value& item);

// "function_call", "custom_tool_call", "tool_search_call" (exact text).
bool is_tool_call_type(std::string_view type);
// Their outputs: "function_call_output", "custom_tool_call_output", "tool_search_output".
bool is_tool_output_type(std::string_view type);
// (call id, copy of the item) of a tool-call item.
std::optional<std::pair<std::string, json::Value>> tool_call_entry(const json::Value& item);

// Appends trimmed `text` to the message's "reasoning_content" ("\n\n" between).
void append_reasoning_content(json::Value& message, std::string_view text);
// Sets "reasoning_content" to the trimmed text when not blank.
void attach_reasoning_content(json::Value& item, const std::optional<std::string>& reasoning);

// "<think>R</think>rest" (after leading white space) -> (trimmed R, rest).
std::optional<std::pair<std::string, std::string>> split_think_tags(std::string_view text);
inline std::optional<std::pair<std::string, std::string>> split_think_block(std::string_view text) {
    return split_think_tags(text);
}

// Reasoning text of an item, a Chat message or a Chat delta.
std::optional<std::string> reasoning_text(const json::Value& item);
inline std::optional<std::string> reasoning_text_of(const json::Value& item) {
    return reasoning_text(item);
}
std::optional<std::string> reasoning_text_of_value(const json::Value& v);

json::Value function_call_item(std::string id, std::string status, std::string call_id, std::string name,
                               std::string arguments, const std::optional<std::string>& reasoning);

} // namespace brindle::proxy_transform::codex_chat_common
