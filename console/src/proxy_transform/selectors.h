#pragma once
// Small selectors and predicates over content blocks, parts and tools that the
// converters and the proxy core apply element by element.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.h"

namespace brindle::proxy_transform {

// "text" of an object when it is a string (an empty one counts).
const std::string* block_text(const json::Value& element);
// "text" of an object whose "type" is "text".
const std::string* text_block_text(const json::Value& element);
// False only for an object whose "type" is exactly "BatchTool".
bool is_not_batch_tool(const json::Value& tool);
// An object whose "type" is "thinking" or "redacted_thinking".
bool is_thinking_block(const json::Value& block);

namespace transform_responses {
// "text" of an object whose "type" is "summary_text".
const std::string* summary_text(const json::Value& element);
} // namespace transform_responses

namespace transform_codex_chat {
// Per element: an object's "text" string, else its "content" string, else the
// element itself when a string; empty texts dropped.
std::vector<std::string> collect_item_texts(const json::Array& items);
// Per element: an object's "text" string, else the element when a string;
// empty texts dropped.
std::vector<const std::string*> collect_texts(const json::Array& items);
} // namespace transform_codex_chat

namespace transform_gemini {
// text_block_text of each element; empty texts kept.
std::vector<const std::string*> collect_text_block_texts(const json::Array& items);
// Non-empty "text" of each object element, type not looked at.
std::vector<std::string> collect_nonempty_texts(const json::Array& items);
// True when the declared parameter names lack the name (none declared: every name).
bool is_undeclared_arg(std::string_view name, const std::vector<std::string>& declared);
} // namespace transform_gemini

} // namespace brindle::proxy_transform
