// The pieces of one upstream request that do not depend on the attempt loop:
// endpoints and URL joins, which client headers go upstream, the Copilot and
// ChatGPT session headers, the final body form, and the guard that keeps the
// takeover's placeholder credential away from sign-in backends.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/provider.h"
#include "json/value.h"
#include "proxy/request/copilot_optimizer.h"
#include "proxy/wire/error.h"
#include "proxy/wire/http_types.h"

namespace brindle::proxy::request {

inline constexpr std::string_view kChatGptHost = "chatgpt.com";
inline constexpr std::string_view kPublicCopilotApi = "https://api.githubcopilot.com";
// A Copilot token expiring (Unix seconds) less than a minute from `now` (or already expired).
bool token_expires_soon(std::int64_t expires_at, std::int64_t now);

// Client endpoint "/v1/messages?..." of a converted Claude request -> the path
// of the provider's wire format ("beta=" pieces dropped; Gemini gets alt=sse).
std::string resolve_claude_endpoint(std::string_view client_endpoint, std::string_view format, bool copilot,
                                    const json::Value& body);
std::string chat_completions_endpoint(std::string_view client_endpoint);
std::string join_full_url(std::string_view base, std::optional<std::string_view> query);
std::string join_base_and_path(std::string_view base, std::string_view endpoint);
// A body whose "stream" member is true.
bool asks_for_stream(const json::Value& body);
bool prefers_identity_encoding(std::string_view endpoint, bool body_streams, const wire::HeaderList& client_headers);

// Client headers that never go upstream: credentials, framing, hop-by-hop,
// client addresses and tracing.
bool is_dropped_client_header(std::string_view name);
bool is_copilot_header_name(std::string_view name);
bool is_visible_ascii(std::string_view value);

void apply_copilot_headers(wire::HeaderList& headers, std::string_view token,
                           const std::optional<copilot_optimizer::CopilotRequestMeta>& meta);
wire::HeaderList codex_session_headers(std::string_view session_id);
// Fails when a header bound for the Copilot API or the ChatGPT Codex backend
// still carries the placeholder credential.
std::optional<wire::ProxyError> check_managed_placeholder(std::string_view url, const wire::HeaderList& headers);
// The URL goes to the Copilot API or the ChatGPT Codex backend, whose requests
// check_managed_placeholder looks at.
bool guards_managed_placeholder(std::string_view url);

// Private members filtered, keys sorted at every depth.
json::Value finalize_body(json::Value body);

} // namespace brindle::proxy::request

namespace brindle::proxy::request {

// Claude requests to "/v1/messages" go to the path of the provider's wire format
// (`format` when the caller knows it already, else read from the provider).
std::string resolve_upstream_endpoint(core::AppType app, const core::Provider& provider, std::string_view endpoint,
                                      const std::string* format = nullptr);

} // namespace brindle::proxy::request
