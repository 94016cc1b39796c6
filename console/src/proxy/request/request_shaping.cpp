#include "proxy/request/request_shaping.h"

#include <fmt/format.h>
#include <utility>

#include "proxy/outbound/network_proxy.h"
#include "proxy/request/cache_injector.h"
#include "proxy/request/chat_request_text.h"
#include "proxy/request/copilot_model_map.h"
#include "proxy/request/copilot_optimizer.h"
#include "proxy/request/model_mapper.h"
#include "proxy/request/provider_facts.h"
#include "proxy/request/request_builder.h"
#include "proxy/request/thinking_optimizer.h"
#include "proxy/wire/body_text.h"
#include "proxy/wire/gemini_url.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/provider_adapters.h"
#include "proxy_transform/text.h"

namespace brindle::proxy::request {

using outbound::outbound_proxy_for;
using wire::find_header_value;
using wire::HeaderList;
using wire::iends_with;
using wire::iequals;
using wire::OutboundRequest;
using wire::ProxyError;
using wire::shaped_text;

namespace {

// The stages over one attempt's request, each on the request so far.
class Shaper {
public:
    Shaper(const ShapingContext& context, ShapingParts parts) : request_(context), parts_(parts) {}

    std::expected<Prepared, ProxyError> build(const core::Provider& p) const;

private:
    std::optional<std::chrono::milliseconds> budget(std::int32_t seconds) const;
    static std::unexpected<ProxyError> error(ProxyError::Kind kind, std::string text);
    // build()'s stages, in the order it runs them, each on the request so far.
    struct Draft;
    std::expected<void, ProxyError> begin_request(Draft& d) const;
    std::expected<void, ProxyError> shape_body(Draft& d) const;
    std::optional<std::string> chat_text(Draft& d) const;
    json::Value mapped_body(Draft& d, json::Value&& source, const json::Value* client_body,
                            const std::vector<copilot_model_map::CopilotModel>*& copilot_models) const;
    std::expected<json::Value, ProxyError>
    convert_body(Draft& d, json::Value body, const std::vector<copilot_model_map::CopilotModel>* copilot_models) const;
    void aim_request(Draft& d) const;
    std::expected<void, ProxyError> add_headers(Draft& d) const;
    void bound_request(Draft& d) const;
    std::expected<void, ProxyError>
    add_auth(const proxy_transform::ProviderAdapter& adapter, const proxy_transform::AuthInfo& auth,
             HeaderList& headers, const std::optional<copilot_optimizer::CopilotRequestMeta>& copilot_meta) const;
    // Copilot serves OpenAI's models through Responses, every other vendor through Chat.
    static std::string copilot_format(const json::Value& body,
                                      const std::vector<copilot_model_map::CopilotModel>* models);

    const ShapingContext& request_;
    const ShapingParts parts_;
};

// The placeholder credential the takeover writes into the tools' live files.
inline constexpr std::string_view kManagedPlaceholder = "PROXY_MANAGED";

std::optional<std::chrono::milliseconds> Shaper::budget(std::int32_t seconds) const {
    if (!request_.budgets.auto_failover_enabled || seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::unexpected<ProxyError> Shaper::error(ProxyError::Kind kind, std::string text) {
    return std::unexpected(ProxyError::with_text(kind, std::move(text)));
}

// The upstream request as build()'s stages hand it on.
struct Shaper::Draft {
    const core::Provider& p;
    const proxy_transform::ProviderAdapter& adapter;
    bool claude = false;
    bool full_url = false;
    bool copilot = false;
    std::string client;   // the client's endpoint
    std::string endpoint; // the upstream endpoint, as the conversion changes it
    // The provider's base URL: its facts' own, read where it stands; else worked out
    // here, or Copilot's own for a Copilot account.
    std::optional<std::string> own_base;
    std::string_view base() const { return own_base ? std::string_view(*own_base) : *facts->base_url; }
    std::string format; // a Claude provider's wire format
    bool codex_chat = false;
    bool identity = false;                      // the answer is asked for uncompressed
    std::shared_ptr<const ProviderFacts> facts; // none: worked out from `p` as the stages go
    std::optional<copilot_optimizer::CopilotRequestMeta> copilot_meta;
    // The upstream format of a converted request, and a Codex chat request's tool names.
    std::string conversion;
    proxy_transform::transform_codex_chat::ToolNameTable tool_names;
    bool replays_gemini_session = false;
    OutboundRequest out;
};

// One upstream request for `p`, shaped from the client's body (or its repair)
// in a fixed order: model mapping, the Bedrock optimizers, Copilot model and
// request shaping (or the context-window suffix strip), format conversion,
// then the private-member filter and key sorting.
std::expected<Prepared, ProxyError> Shaper::build(const core::Provider& p) const {
    // The draft is made here and filled in place by the stages (never moved between them).
    Draft draft{.p = p,
                .adapter = proxy_transform::adapter_for(request_.app_type),
                .claude = request_.app_type == core::AppType::Claude};
    if (auto begun = begin_request(draft); !begun) return std::unexpected(begun.error());
    if (auto shaped = shape_body(draft); !shaped) return std::unexpected(shaped.error());
    aim_request(draft);
    if (auto headed = add_headers(draft); !headed) return std::unexpected(headed.error());
    bound_request(draft);
    draft.out.share_body();
    return Prepared{std::move(draft.out), std::move(draft.conversion), std::move(draft.tool_names),
                    draft.replays_gemini_session};
}

// The provider's adapter, endpoints and base URL.
std::expected<void, ProxyError> Shaper::begin_request(Draft& d) const {
    const core::Provider& p = d.p;
    const auto& adapter = d.adapter;
    d.facts = provider_facts(request_.app_type, request_.providers, p);
    d.client = parts_.client.client_endpoint();
    d.endpoint = parts_.client.upstream_endpoint(request_.app_type, p, d.facts.get());
    if (d.facts) {
        if (!d.facts->base_url) return error(ProxyError::Kind::ConfigError, d.facts->base_url.error().message);
    } else {
        auto base_url = adapter.extract_base_url(p);
        if (!base_url) return error(ProxyError::Kind::ConfigError, base_url.error().message);
        d.own_base = std::move(*base_url);
    }
    d.full_url = p.meta && p.meta->is_full_url.value_or(false);
    d.copilot = d.claude && (d.facts ? d.facts->copilot : proxy_transform::claude::is_copilot_provider(p));
    return {};
}

// The request's body: the client's bytes when they are no JSON or go through
// as they are, else a body of the stages' own (read from the client's, or the
// repair's copy) mapped, shaped and converted.
std::expected<void, ProxyError> Shaper::shape_body(Draft& d) const {
    const ClientRequest& client = parts_.client;
    if (!parts_.repaired)
        if (auto plain =
                client.plain_passthrough_text(request_.app_type, d.p, d.facts.get(), request_.optimizer, d.copilot)) {
            if (d.claude) d.format = d.facts ? d.facts->claude_format : proxy_transform::claude::claude_api_format(d.p);
            d.identity = prefers_identity_encoding(d.endpoint, asks_for_stream(*client.head()), client.http().headers);
            d.out.body = std::move(*plain);
            return {};
        }
    if (!parts_.repaired && d.claude && !d.copilot)
        if (auto chat = chat_text(d)) {
            d.out.body = std::move(*chat);
            return {};
        }
    // The stages' own body: the repair's copy, else the client's value (read from
    // its text, or a copy of the one the listener read). Copilot's shaping reads
    // the client's body beside it.
    std::optional<json::Value> read;
    const json::Value* client_body = d.copilot ? client.read_body(read) : nullptr;
    std::optional<json::Value> body = parts_.repaired ? std::optional<json::Value>(*parts_.repaired)
                                      : client_body   ? std::optional<json::Value>(*client_body)
                                      : d.copilot     ? std::nullopt
                                                      : client.body_value();
    if (!body) {
        // Not JSON: nothing to shape; the bytes go as they came.
        d.out.body = client.http().body;
        if (d.claude) d.format = proxy_transform::claude::claude_api_format(d.p);
        return {};
    }
    const bool body_streams = asks_for_stream(*body);
    const std::vector<copilot_model_map::CopilotModel>* copilot_models = nullptr;
    json::Value mapped = mapped_body(d, std::move(*body), client_body, copilot_models);
    auto converted = convert_body(d, std::move(mapped), copilot_models);
    if (!converted) return std::unexpected(converted.error());
    d.identity =
        d.identity || d.codex_chat || prefers_identity_encoding(d.endpoint, body_streams, client.http().headers);
    d.out.body = shaped_text(std::move(*converted), client.http().body.size());
    return {};
}

// A Claude request for a Chat Completions provider, written straight from the
// client's laid-out text when the conversion is all that shapes it (no Bedrock
// optimizer, no reasoning echo to mend); none otherwise, or for a shape the
// writer leaves to the value's road.
std::optional<std::string> Shaper::chat_text(Draft& d) const {
    const ClientRequest& client = parts_.client;
    const wire::BodyLayout* layout = client.layout();
    if (!layout || (request_.optimizer->enabled && is_bedrock_provider(d.p))) return std::nullopt;
    std::string format = d.facts ? d.facts->claude_format : proxy_transform::claude::claude_api_format(d.p);
    if (format != "openai_chat") return std::nullopt;
    // The model name as the mapping and the suffix strip leave it.
    const json::Value* model = client.head()->find("model");
    std::optional<json::Value> renamed;
    if (model && model->is_string())
        if (auto name = d.facts ? model_mapper::upstream_model_name(model->as_string(), d.facts->models)
                                : model_mapper::upstream_model_name(model->as_string(), d.p))
            model = &renamed.emplace(std::move(*name));
    const bool echo =
        (model && model->is_string() && proxy_transform::claude::mentions_reasoning_echo_vendor(model->as_string())) ||
        (d.facts ? d.facts->settings_echo : proxy_transform::claude::base_settings_mention_echo_vendor(d.p));
    if (echo) return std::nullopt;
    std::optional<std::string> cache_key;
    if (d.p.meta && d.p.meta->prompt_cache_key) cache_key = d.p.meta->prompt_cache_key;
    auto text = chat_request_text(*layout, client.http().body, {.model = model, .prompt_cache_key = &cache_key});
    if (!text) return std::nullopt;
    d.format = std::move(format);
    d.endpoint = resolve_claude_endpoint(d.client, d.format, false, *client.head());
    d.identity = true; // a converted answer is read, so asked for uncompressed
    d.conversion = d.format;
    return text;
}

// The body model-mapped, then the Bedrock optimizers, and Copilot's model and
// request shaping (its models named in `copilot_models`, its base URL taken,
// `client_body` read beside it) or the context-window suffix strip.
json::Value Shaper::mapped_body(Draft& d, json::Value&& source, const json::Value* client_body,
                                const std::vector<copilot_model_map::CopilotModel>*& copilot_models) const {
    json::Value body = model_mapper::apply_model_mapping(std::move(source), d.p).body;
    d.codex_chat =
        request_.app_type == core::AppType::Codex && proxy_transform::codex::needs_responses_to_chat(d.p, d.client);
    if (d.claude && request_.optimizer->enabled && is_bedrock_provider(d.p)) {
        if (request_.optimizer->thinking_optimizer) thinking_optimizer::optimize_thinking(body, request_.optimizer);
        if (request_.optimizer->cache_injection) cache_injector::inject_cache_control(body, request_.optimizer);
    }
    if (!d.copilot) return model_mapper::strip_context_window_suffix(std::move(body));
    body = copilot_model_map::normalize_request_model(std::move(body));
    const SignedIn& sign_in = parts_.sign_in;
    if (sign_in.copilot() && sign_in.copilot()->models) copilot_models = sign_in.copilot()->models.get();
    if (const json::Value* m = body.find("model"); m && m->is_string() && copilot_models)
        if (auto resolved = copilot_model_map::resolve_available_model(m->as_string(), *copilot_models))
            body["model"] = json::Value(std::move(*resolved));
    if (request_.copilot_config->enabled && client_body)
        d.copilot_meta =
            copilot_optimizer::optimize(body, *client_body, parts_.client.header("anthropic-beta").has_value(),
                                        parts_.client.header("x-session-id"), request_.copilot_config);
    if (!d.full_url)
        if (auto copilot_base = sign_in.copilot_base_url(); copilot_base && *copilot_base != d.base())
            d.own_base = std::move(*copilot_base);
    return body;
}

// The body in the provider's format: Responses to Chat for a Codex chat
// provider, the Claude conversions, or the adapter's own; unchanged when the
// provider speaks the client's format.
std::expected<json::Value, ProxyError>
Shaper::convert_body(Draft& d, json::Value body,
                     const std::vector<copilot_model_map::CopilotModel>* copilot_models) const {
    bool convert = false;
    if (d.claude) {
        d.format = d.copilot ? copilot_format(body, copilot_models)
                   : d.facts ? d.facts->claude_format
                             : proxy_transform::claude::claude_api_format(d.p);
        if (d.facts) proxy_transform::claude::ensure_tool_use_thinking(body, d.facts->settings_echo, d.format);
        else proxy_transform::claude::ensure_tool_use_thinking(body, d.p, d.format);
        convert = proxy_transform::claude::api_format_needs_transform(d.format) || d.copilot;
        if (convert) d.endpoint = resolve_claude_endpoint(d.client, d.format, d.copilot, body);
    } else {
        convert = d.adapter.needs_transform(d.p);
    }
    d.identity = convert;
    if (d.codex_chat) {
        // A provider that only speaks Chat Completions: Responses in, Chat out, and back.
        if (!body.is_object()) return error(ProxyError::Kind::InvalidRequest, "body is not a JSON object");
        d.endpoint = chat_completions_endpoint(d.client);
        parts_.codex_chat_history.apply_history(body, request_.chat_conversation);
        d.tool_names = proxy_transform::transform_codex_chat::build_tool_context(body).names;
        (void)proxy_transform::codex::resolve_chat_model(d.p, body);
        auto reasoning = proxy_transform::codex::resolve_chat_reasoning(d.p, body);
        auto converted = proxy_transform::transform_codex_chat::responses_to_chat_request(std::move(body), reasoning);
        if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
        d.conversion = "codex_chat";
        return std::move(*converted);
    }
    if (convert && d.claude) {
        auto converted = proxy_transform::claude::transform_claude_request(std::move(body), d.p, d.format,
                                                                           request_.session_id, &parts_.gemini_shadow);
        if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
        d.replays_gemini_session = d.format == "gemini_native";
        d.conversion = d.format == "anthropic" ? "openai_chat" : d.format;
        return std::move(*converted);
    }
    if (convert) {
        auto converted = d.adapter.transform_request(std::move(body), d.p);
        if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
        return std::move(*converted);
    }
    return body;
}

// Where the request goes: Gemini's generate-content URL, the provider's full
// URL, a base that already names the Chat endpoint, or base and endpoint joined.
void Shaper::aim_request(Draft& d) const {
    auto [endpoint_path, endpoint_query] = wire::gemini_url::split_query(d.endpoint);
    const std::string_view base = d.base();
    if (d.claude && d.format == "gemini_native")
        d.out.url = wire::gemini_url::build_generate_content_url(base, d.endpoint, d.full_url);
    else if (d.full_url) d.out.url = join_full_url(proxy_transform::text::strip_trailing_slashes(base), endpoint_query);
    else if (iends_with(base, "/chat/completions") &&
             proxy_transform::text::strip_leading_slashes(endpoint_path) == "chat/completions")
        d.out.url = join_full_url(base, endpoint_query);
    else if (d.codex_chat) d.out.url = join_base_and_path(base, d.endpoint);
    // A ChatGPT base is looked up afresh each time (where it points may change).
    else if (d.facts && !d.own_base && !base.ends_with("/backend-api/codex"))
        d.out.url = d.facts->adapter_url(d.adapter, d.endpoint);
    else d.out.url = d.adapter.build_url(base, d.endpoint);
}

// The client's headers that may travel, the Anthropic ones of a native
// Anthropic provider, the forwarding ones, the encoding asked for and the
// provider's credential; a managed placeholder credential refuses the request.
std::expected<void, ProxyError> Shaper::add_headers(Draft& d) const {
    HeaderList& headers = d.out.headers;
    const ClientRequest& client = parts_.client;
    const HeaderList& asked = client.http().headers;
    // Room for the client's headers and the few added here (a Copilot request's grows once more).
    headers.reserve(asked.size() + 8);
    // Accept-Encoding is curl's to negotiate (it decodes what it asked for).
    for (const auto& [k, v] : asked)
        if (!iequals(k, "accept-encoding") && !is_dropped_client_header(k) && !(d.copilot && is_copilot_header_name(k)))
            headers.emplace_back(k, v);
    const bool native_anthropic = d.claude && d.format == "anthropic";
    if (native_anthropic) {
        const std::string* beta = find_header_value(asked, "anthropic-beta");
        std::string value = "claude-code-20250219";
        if (beta && is_visible_ascii(*beta))
            value = beta->find("claude-code-20250219") != std::string::npos ? *beta : value + "," + *beta;
        headers.emplace_back("anthropic-beta", std::move(value));
    }
    for (const char* name : {"x-forwarded-for", "x-real-ip"})
        if (const std::string* v = find_header_value(asked, name); v && is_visible_ascii(*v))
            headers.emplace_back(name, *v);
    if (d.identity) headers.emplace_back("accept-encoding", "identity");

    // A provider without a stored credential (a local model server) is asked without one.
    // The provider's facts hold its credential; read here only without them.
    std::optional<proxy_transform::AuthInfo> read;
    if (!d.facts) read = d.adapter.extract_auth(d.p);
    if (const auto& auth = d.facts ? d.facts->auth : read)
        if (auto st = add_auth(d.adapter, *auth, headers, d.copilot_meta); !st) return std::unexpected(st.error());
    if (native_anthropic) {
        const std::string* version = find_header_value(asked, "anthropic-version");
        headers.emplace_back("anthropic-version", version && is_visible_ascii(*version) ? *version : "2023-06-01");
    }
    // Whether the URL is one the check looks at is kept for the last URL the lane
    // sent to: a provider's requests go to one URL, request after request.
    thread_local std::string checked_url;
    thread_local bool checked_guards = false;
    if (checked_url != d.out.url) {
        checked_guards = guards_managed_placeholder(d.out.url);
        checked_url = d.out.url;
    }
    if (checked_guards)
        if (auto refused = check_managed_placeholder(d.out.url, headers)) return std::unexpected(*refused);
    if (!find_header_value(headers, "content-type")) headers.emplace_back("Content-Type", "application/json");
    return {};
}

// The proxy the request goes through, and its time bounds.
void Shaper::bound_request(Draft& d) const {
    OutboundRequest& out = d.out;
    out.proxy = outbound_proxy_for(d.p, request_.own_port);
    // Every exchange is bounded. A stream that does not answer, or falls silent,
    // ends after its budget; one still streaming when the request limit has
    // passed since it began ends then. A buffered answer has its own budget
    // within the request limit as a whole.
    // (A stream that falls silent this long is ended too.)
    const std::chrono::milliseconds limit = request_.request_limit;
    out.stream_expected = request_.stream;
    if (request_.stream) {
        out.first_byte_timeout = std::min(budget(request_.budgets.streaming_first_byte_timeout).value_or(limit), limit);
        out.idle_timeout = std::min(budget(request_.budgets.streaming_idle_timeout).value_or(limit), limit);
        out.total_timeout = limit;
    } else {
        out.total_timeout = std::min(budget(request_.budgets.non_streaming_timeout).value_or(limit), limit);
    }
}

std::expected<void, ProxyError>
Shaper::add_auth(const proxy_transform::ProviderAdapter& adapter, const proxy_transform::AuthInfo& auth,
                 HeaderList& headers, const std::optional<copilot_optimizer::CopilotRequestMeta>& copilot_meta) const {
    using proxy_transform::AuthStrategy;
    const SignedIn& sign_in = parts_.sign_in;
    if (auth.strategy == AuthStrategy::GitHubCopilot) {
        auto token = sign_in.copilot_token();
        if (!token) return error(ProxyError::Kind::AuthError, "GitHub Copilot 认证失败: " + token.error());
        apply_copilot_headers(headers, *token, copilot_meta);
        return {};
    }
    if (auth.strategy == AuthStrategy::CodexOAuth) {
        if (!sign_in.chatgpt() || !sign_in.chatgpt()->account)
            return error(ProxyError::Kind::AuthError, "Codex OAuth 认证失败: 无可用的 ChatGPT 账号");
        if (!sign_in.chatgpt()->token)
            return error(ProxyError::Kind::AuthError, "Codex OAuth 认证失败: " + sign_in.chatgpt()->token.error());
        proxy_transform::AuthInfo signed_in = auth;
        signed_in.api_key = *sign_in.chatgpt()->token;
        adapter.add_auth_headers(headers, signed_in);
        headers.emplace_back("ChatGPT-Account-Id", *sign_in.chatgpt()->account);
        for (auto& h : codex_session_headers(request_.session_id.get())) headers.push_back(std::move(h));
        return {};
    }
    if (auth.api_key.empty()) return {};
    // The takeover's placeholder is not a credential; it must never reach a provider.
    if (auth.api_key == kManagedPlaceholder)
        return error(ProxyError::Kind::AuthError, "provider credential is the proxy placeholder");
    adapter.add_auth_headers(headers, auth);
    return {};
}

// Copilot serves OpenAI's models through Responses, every other vendor through Chat.
std::string Shaper::copilot_format(const json::Value& body,
                                   const std::vector<copilot_model_map::CopilotModel>* models) {
    const json::Value* m = body.find("model");
    if (!m || !m->is_string() || !models) return "openai_chat";
    for (const auto& entry : *models)
        if (entry.id == m->as_string()) return iequals(entry.vendor, "openai") ? "openai_responses" : "openai_chat";
    return "openai_chat";
}

} // namespace

std::expected<Prepared, ProxyError> build_request(const ShapingContext& context, ShapingParts parts,
                                                  const core::Provider& p) {
    return Shaper(context, parts).build(p);
}

} // namespace brindle::proxy::request
