#pragma once
// Buffered answers of the Claude app's providers back into Anthropic Messages:
// the answer's own shape tells which wire format it is in.
#include <optional>
#include <string_view>

#include "json/value.h"
#include "proxy_transform/errors.h"

namespace brindle::proxy_transform::claude {

// Upstream error -> Anthropic error object; Gemini, Responses and Chat
// Completions answers -> Anthropic message.
JsonResult upstream_response_to_anthropic(json::Value body);

// A whole upstream answer read for upstream_response_to_anthropic with only the
// top-level members a Chat Completions answer or an error is converted from
// ("id", "model", "choices", "usage", "error"): the others (an answer's padding,
// "object", "created", "system_fingerprint" ...) are checked as a whole read checks
// them and passed over, never built. None when the text is not one JSON object
// a whole read takes, or when it names a member of another format (Gemini,
// Responses), whose converters read more: the caller then reads it whole.
std::optional<json::Value> read_upstream_answer(std::string_view text);

// The Anthropic message text of a plain Chat Completions answer (one text reply,
// its finish reason and its two token counts), written as it is read, with no
// tree between: exactly the text upstream_response_to_anthropic's message
// gives when written. None for any other answer (tool calls, reasoning, refusals,
// content parts, cache counts, an error, another format, a repeated member, a
// text a whole read refuses): the caller converts those through their tree.
std::optional<std::string> plain_chat_answer_to_anthropic(std::string_view text);

} // namespace brindle::proxy_transform::claude
