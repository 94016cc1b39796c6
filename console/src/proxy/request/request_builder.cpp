#include "proxy/request/request_builder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "proxy/wire/body_filter.h"
#include "proxy/wire/gemini_url.h"
#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/ids.h"
#include "proxy_transform/json_canonical.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/provider_adapters.h"
#include "proxy_transform/text.h"
#include "text/text.h"

namespace brindle::proxy::request {

using wire::find_header_value;
using wire::HeaderList;
using wire::HeaderNames;
using wire::iends_with;
using wire::iequals;
using wire::ProxyError;

namespace {

using ::brindle::text::split;

constexpr std::array<std::string_view, 36> kDroppedClientHeaders = {"authorization",     "x-api-key",
                                                                    "x-goog-api-key",    "host",
                                                                    "content-length",    "transfer-encoding",
                                                                    "accept-encoding",   "anthropic-beta",
                                                                    "anthropic-version", "x-forwarded-for",
                                                                    "x-real-ip",         "x-forwarded-host",
                                                                    "x-forwarded-port",  "x-forwarded-proto",
                                                                    "forwarded",         "cf-connecting-ip",
                                                                    "cf-ipcountry",      "cf-ray",
                                                                    "cf-visitor",        "true-client-ip",
                                                                    "fastly-client-ip",  "x-azure-clientip",
                                                                    "x-azure-fdid",      "x-azure-ref",
                                                                    "akamai-origin-hop", "x-akamai-config-log-detail",
                                                                    "x-request-id",      "x-correlation-id",
                                                                    "x-trace-id",        "x-amzn-trace-id",
                                                                    "x-b3-traceid",      "x-b3-spanid",
                                                                    "x-b3-parentspanid", "x-b3-sampled",
                                                                    "traceparent",       "tracestate"};

// Hop-by-hop and browser-only headers that a proxy must not pass on either.
constexpr std::array<std::string_view, 8> kHopByHop = {"connection", "keep-alive",          "expect", "te",
                                                       "upgrade",    "proxy-authorization", "origin", "cookie"};

constexpr std::array<std::string_view, 12> kCopilotHeaderNames = {"user-agent",
                                                                  "editor-version",
                                                                  "editor-plugin-version",
                                                                  "copilot-integration-id",
                                                                  "x-github-api-version",
                                                                  "openai-intent",
                                                                  "x-initiator",
                                                                  "x-interaction-type",
                                                                  "x-interaction-id",
                                                                  "x-vscode-user-agent-library-version",
                                                                  "x-request-id",
                                                                  "x-agent-task-id"};

// A query parameter of that exact name is present among the &-separated parts.
bool has_query_param(std::string_view query, std::string_view name) {
    if (query.empty()) return false;
    for (auto part : split(query, '&')) {
        if (part.empty()) continue;
        if (part.substr(0, part.find('=')) == name) return true;
    }
    return false;
}

bool valid_header_value(std::string_view v) {
    for (unsigned char c : v)
        if (c < 0x20 && c != '\t') return false;
    return true;
}

} // namespace

bool is_visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string resolve_claude_endpoint(std::string_view client_endpoint, std::string_view format, bool copilot,
                                    const json::Value& body) {
    auto [path, query] = wire::gemini_url::split_query(client_endpoint);
    if (path != "/v1/messages" && path != "/claude/v1/messages") return std::string(client_endpoint);
    std::vector<std::string_view> kept;
    if (query)
        for (auto piece : split(*query, '&'))
            if (!piece.empty() && !piece.starts_with("beta=")) kept.push_back(piece);
    std::string joined;
    for (auto piece : kept) {
        if (!joined.empty()) joined += '&';
        joined += piece;
    }
    if (format == "gemini_native") {
        const json::Value* model = body.is_object() ? body.find("model") : nullptr;
        std::string name =
            model && model->is_string() ? wire::gemini_url::normalize_model_name(model->as_string()) : "unknown";
        const json::Value* stream = body.is_object() ? body.find("stream") : nullptr;
        bool streaming = stream && stream->is_bool() && stream->as_bool();
        std::string target = "/v1beta/models/" + name + (streaming ? ":streamGenerateContent" : ":generateContent");
        std::string q(text::unicode_trim(joined));
        if (streaming && !has_query_param(q, "alt")) q += q.empty() ? "alt=sse" : "&alt=sse";
        return q.empty() ? target : target + "?" + q;
    }
    std::string target = format == "openai_responses" ? "/v1/responses"
                         : copilot                    ? "/chat/completions"
                                                      : "/v1/chat/completions";
    return joined.empty() ? target : target + "?" + joined;
}

std::string chat_completions_endpoint(std::string_view client_endpoint) {
    auto query = wire::gemini_url::split_query(client_endpoint).second;
    if (query && !query->empty()) return "/chat/completions?" + std::string(*query);
    return "/chat/completions";
}

std::string join_full_url(std::string_view base, std::optional<std::string_view> query) {
    std::string out(base);
    if (!query || query->empty()) return out;
    if (out.ends_with('&') || out.ends_with('?')) return out + std::string(*query);
    if (out.find('?') != std::string::npos) return out + "&" + std::string(*query);
    return out + "?" + std::string(*query);
}

std::string join_base_and_path(std::string_view base, std::string_view endpoint) {
    return std::string(proxy_transform::text::strip_trailing_slashes(base)) + "/" +
           std::string(proxy_transform::text::strip_leading_slashes(endpoint));
}

bool asks_for_stream(const json::Value& body) {
    const json::Value* stream = body.is_object() ? body.find("stream") : nullptr;
    return stream && stream->is_bool() && stream->as_bool();
}

bool prefers_identity_encoding(std::string_view endpoint, bool body_streams, const HeaderList& client_headers) {
    if (body_streams) return true;
    if (endpoint.find("streamGenerateContent") != std::string_view::npos ||
        endpoint.find("alt=sse") != std::string_view::npos)
        return true;
    const std::string* accept = find_header_value(client_headers, "accept");
    return accept && is_visible_ascii(*accept) && accept->find("text/event-stream") != std::string::npos;
}

bool is_dropped_client_header(std::string_view name) {
    static constexpr HeaderNames kDropped(kDroppedClientHeaders);
    static constexpr HeaderNames kHop(kHopByHop);
    return kDropped.contains(name) || kHop.contains(name);
}

bool is_copilot_header_name(std::string_view name) {
    static constexpr HeaderNames kCopilot(kCopilotHeaderNames);
    return kCopilot.contains(name);
}

void apply_copilot_headers(HeaderList& h, std::string_view token,
                           const std::optional<copilot_optimizer::CopilotRequestMeta>& meta) {
    proxy_transform::CopilotHeaderValues values;
    values.request_id = meta && meta->request_id ? *meta->request_id : proxy_transform::ids::uuid_v4_hyphenated();
    if (meta && meta->use_classification) values.initiator = meta->initiator;
    if (meta && meta->is_subagent) values.interaction_type = "conversation-subagent";
    if (meta) values.interaction_id = meta->interaction_id;
    proxy_transform::append_copilot_headers(h, token, values);
}

HeaderList codex_session_headers(std::string_view session_id) {
    HeaderList h;
    std::string id(text::unicode_trim(session_id));
    if (id.empty()) return h;
    if (valid_header_value(id)) {
        h.emplace_back("session_id", id);
        h.emplace_back("x-client-request-id", id);
    }
    if (valid_header_value(id + ":0")) h.emplace_back("x-codex-window-id", id + ":0");
    return h;
}

std::optional<ProxyError> check_managed_placeholder(std::string_view url, const HeaderList& headers) {
    if (!guards_managed_placeholder(url)) return std::nullopt;
    for (const auto& [name, value] : headers)
        if (is_visible_ascii(value) && value.find("PROXY_MANAGED") != std::string::npos)
            return ProxyError::with_text(
                ProxyError::Kind::AuthError,
                "Managed account proxy auth was not resolved; PROXY_MANAGED must not be sent upstream");
    return std::nullopt;
}

bool guards_managed_placeholder(std::string_view url) {
    auto [origin, path] = wire::gemini_url::split_origin_and_path(wire::gemini_url::split_query(url).first);
    std::string_view host = origin;
    if (auto p = host.find("://"); p != std::string_view::npos) host.remove_prefix(p + 3);
    if (auto p = host.rfind('@'); p != std::string_view::npos) host.remove_prefix(p + 1);
    if (host.starts_with('[')) host = host.substr(0, host.find(']') + 1);
    else if (auto p = host.find(':'); p != std::string_view::npos) host = host.substr(0, p);
    // The names are lower case: a host in any case is held against them as they are.
    const std::string_view domain = proxy_transform::kCopilotApiDomain;
    const bool under_domain =
        host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' && iends_with(host, domain);
    return iequals(host, domain) || under_domain ||
           (iequals(host, kChatGptHost) && path.starts_with("/backend-api/codex"));
}

json::Value finalize_body(json::Value body) {
    return proxy_transform::json_canonical::sort_keys_recursively(
        wire::body_filter::filter_private_params(std::move(body)));
}

bool token_expires_soon(std::int64_t expires_at, std::int64_t now) {
    return expires_at < now + 60;
}

} // namespace brindle::proxy::request

namespace brindle::proxy::request {

std::string resolve_upstream_endpoint(core::AppType app, const core::Provider& provider, std::string_view endpoint,
                                      const std::string* format) {
    if (app != core::AppType::Claude || endpoint != "/v1/messages") return std::string(endpoint);
    const std::string read = format ? std::string() : proxy_transform::claude::claude_api_format(provider);
    const std::string& wire_format = format ? *format : read;
    if (wire_format == "openai_chat") return "/v1/chat/completions";
    if (wire_format == "openai_responses") return "/v1/responses";
    return std::string(endpoint);
}

} // namespace brindle::proxy::request
