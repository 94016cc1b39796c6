// The Chat Completions request of a laid-out Anthropic Messages body, written
// straight from the client's text: no value read of it, no Chat value built and
// written again. Each member's text is copied from the client's where the
// conversion keeps it, so the text is byte for byte what the value's road (read,
// convert, then filter, sort and write) gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "proxy/wire/body_layout.h"

namespace brindle::proxy::request {

struct ChatRequestAsk {
    const json::Value* model = nullptr;                           // the name as mapped; none: the body's own
    const std::optional<std::string>* prompt_cache_key = nullptr; // the provider's, when it has one
};

// The upstream Chat text of `text` (the body `layout` was made of); none for a
// body whose shape this writer leaves to the value's road: a system message among
// the messages, a tool that is not an object, a model name with an escape (when
// `ask` names none).
std::optional<std::string> chat_request_text(const wire::BodyLayout& layout, std::string_view text,
                                             const ChatRequestAsk& ask);

} // namespace brindle::proxy::request
