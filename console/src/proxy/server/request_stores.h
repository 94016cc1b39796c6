// Conversation state the proxy keeps between requests of one running server:
// the Gemini thought-signature shadow (Claude clients routed to Gemini) and
// the Codex chat history (Codex clients routed to Chat Completions providers).
#pragma once

#include "proxy_transform/codex_chat_history.h"
#include "proxy_transform/gemini_shadow.h"

namespace brindle::proxy::server {

struct RequestStores {
    proxy_transform::gemini_shadow::GeminiShadow gemini_shadow;
    proxy_transform::codex_chat_history::CodexChatHistory codex_chat_history;
};

} // namespace brindle::proxy::server
