#pragma once
// Buffered answers of the Claude app's providers back into Anthropic Messages:
// the answer's own shape tells which wire format it is in.
#include "json/value.h"
#include "proxy_transform/errors.h"

namespace brindle::proxy_transform::claude {

// Upstream error -> Anthropic error object; Gemini, Responses and Chat
// Completions answers -> Anthropic message.
JsonResult upstream_response_to_anthropic(json::Value body);

} // namespace brindle::proxy_transform::claude
