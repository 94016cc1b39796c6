// The road of one model request, from the route to the answer. The connection
// (connection.cpp) reads the request and its route (routes.cpp) names it a
// model request; here an Exchange takes the provider order from the router and
// gives each admitted provider an attempt of its own (forward_attempt.cpp): the
// request built for it by a chain of stages (below the loop: model mapping,
// optimizers, format conversion, credentials, URL and budgets) and sent, its
// answer relayed or buffered as it comes, and its end judged into a verdict
// (attempt_verdict.h). The attempt sends again while the verdict says so and
// hands back any other verdict once; the loop acts on it: the answer goes to
// the client (forward_answer.cpp), the next provider is tried, or the request
// ends with an error.
#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <utility>

#include "proxy/server/forward_exchange.h"

#include "json/writer.h"
#include "proxy/outbound/network_proxy.h"
#include "proxy/request/cache_injector.h"
#include "proxy/request/model_mapper.h"
#include "proxy/request/request_builder.h"
#include "proxy/request/thinking_optimizer.h"
#include "proxy/wire/body_text.h"
#include "proxy/wire/gemini_url.h"
#include "proxy/wire/handlers.h"
#include "proxy/wire/session_id.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/codex_chat_history.h"
#include "proxy_transform/text.h"

namespace brindle::proxy {

void handle_model_request(const std::shared_ptr<ProxyServerState>& state, Route route, std::string captured_path,
                          HttpRequest request, std::shared_ptr<ResponseSink> sink) {
    std::make_shared<forwarder::Exchange>(state, route, std::move(captured_path), std::move(request), std::move(sink))
        ->run();
}

} // namespace brindle::proxy

namespace brindle::proxy::forwarder {

// The request's context: its body's facts, the settings of the routing
// snapshot and the provider order; then the first attempt.
void Exchange::run() {
    if (state_->loop) lane_ = state_->loop->lane_here();
    state_->status.begin_request();
    request_.app_type = *core::app_from_id(app_);
    request_.started = std::chrono::steady_clock::now();
    client_.take_parsed_body();
    const json::Value empty;
    const json::Value* parsed = client_.client_body();
    const json::Value& body = parsed ? *parsed : empty;
    if (parsed) state_->status.add_estimated_input_tokens(token_estimate(text_chars(body)));
    if (body.is_object()) {
        if (const json::Value* s = body.find("stream"); s && s->is_bool()) request_.stream = s->as_bool();
        if (const json::Value* m = body.find("model"); m && m->is_string()) request_.model = m->as_string();
    }
    auto session = handlers::extract_session_id(client_.http().headers, body, app_);
    request_.session_id = session.id;
    if (session.provided_by_client()) request_.client_session = session.id;
    request_.chat_conversation = proxy_transform::codex_chat_history::conversation_key(body, request_.client_session);
    if (client_.route() == Route::Gemini) request_.stream = request_.stream || client_.gemini_stream_requested();
    auto snap = state_->router.snapshot(app_);
    // The request log switch as the database holds it now, like every other setting.
    request_.logging = snap->proxy ? snap->proxy->enable_logging : state_->config().enable_logging;
    if (snap->config) request_.config = *snap->config;
    // Unreadable shaping settings mean their defaults.
    if (snap->optimizer) request_.optimizer = *snap->optimizer;
    if (snap->rectifier) request_.rectifier = *snap->rectifier;
    if (snap->copilot) request_.copilot_config = *snap->copilot;
    if (request_.app_type == core::AppType::Claude)
        request_.declared = proxy_transform::transform_gemini::declared_tool_params(body);
    request_.bypass_breaker = !request_.config.auto_failover_enabled;
    request_.max_retries =
        request_.config.max_retries < 0 ? 0u : static_cast<std::uint32_t>(request_.config.max_retries);
    // The provider current at the request's start is the one routing takes
    // (the device's choice first, else the database's): an answer from it is no
    // failover, even when the database's choice read for the request is older
    // (another program switched while long work held the database).
    if (auto current = state_->router.current_provider(*snap, app_); current && *current)
        request_.start_current = (*current)->id;
    else request_.start_current = snap->current_id;
    request_.start_stored_current = snap->current_id;
    auto list = state_->router.ordered_providers(*snap, app_);
    if (!list) return fail(list.error());
    request_.providers = std::move(*list);
    sink_->on_client_gone([weak = weak_self()] {
        if (auto self = weak.lock()) self->client_left();
    });
    next();
}

// The loop: each provider in turn, as long as its breaker admits it, gets an
// attempt of its own; one that cannot even be built is judged at once. An
// attempt under way hands its verdict back through on_verdict.
void Exchange::next() {
    while (index_ < request_.providers.size()) {
        const core::Provider& p = *request_.providers[index_];
        if (!sign_in_.loaded_for(index_) &&
            sign_in_.awaiting(*state_, request_.app_type, p,
                              provider_facts(request_.app_type, request_.providers, p).get(), index_, resume_on_lane()))
            return wait_for_sign_in(); // resumed by the sign-in
        Admission admission = request_.bypass_breaker ? Admission{true, false} : state_->router.admit(p.id, app_);
        if (!admission.allowed) {
            ++index_;
            continue;
        }
        attempted_ = true;
        last_answer_.reset();
        last_provider_ = &p;
        client_.drop_repair();
        attempt_ = std::make_shared<ProviderAttempt>(*this, p, admission.half_open_permit);
        auto verdict = attempt_->start();
        if (!verdict) return;
        if (!act(std::move(*verdict))) return;
    }
    if (last_answer_) {
        // Every provider failed; the last one's own answer goes back to the client.
        return send_failed_answer(*last_provider_, std::move(*last_answer_));
    }
    fail_forwarding(last_error_ && attempted_ ? *last_error_ : ProxyError::of(ProxyError::Kind::NoAvailableProvider));
}

void Exchange::on_verdict(Verdict verdict) {
    if (act(std::move(verdict))) next();
}

// Does what a verdict says; true when the next provider's turn has come. A
// retry is the attempt's own and never comes here.
bool Exchange::act(Verdict verdict) {
    const core::Provider& p = attempt_->provider();
    AttemptReply& reply = attempt_->reply();
    if (auto* done = std::get_if<Done>(&verdict)) {
        if (reply.relaying) {
            finish_stream(p, done->stream_end);
            return false;
        }
        attempt_->report_success();
        deliver(p);
        return false;
    }
    if (auto* over = std::get_if<FailOver>(&verdict)) {
        attempt_->report_failure(over->note);
        if (over->keep_answer)
            last_answer_ =
                Answer{reply.status, std::move(reply.head), std::move(reply.body), attempt_->prepared().conversion};
        last_error_ = std::move(over->error);
        ++index_;
        return true;
    }
    if (auto* failed = std::get_if<Fail>(&verdict)) end_with(p, *failed);
    return false;
}

// A request that ends with an error; the half-open trial it held is given back.
void Exchange::end_with(const core::Provider& p, const Fail& failed) {
    attempt_->release_permit();
    AttemptReply& reply = attempt_->reply();
    switch (failed.reply) {
        case Reply::Error: return fail(failed.error);
        case Reply::ForwardingError: return fail_forwarding(failed.error);
        case Reply::UpstreamAnswer:
            return send_failed_answer(
                p, Answer{reply.status, std::move(reply.head), std::move(reply.body), attempt_->prepared().conversion});
        case Reply::Nothing:
        case Reply::ProxyFull: break;
    }
    reply.body = std::string();
    answer_hold_.reset();
    if (failed.reply == Reply::Nothing) return record_client_left(p, failed.error);
    const std::string& text = failed.error.text();
    usage::log_failed_request(*state_->log_writer, request_.logging, log_context(p), 503, text);
    state_->status.record_error(text);
    sink_->send(HttpResponse::json(503, error_object_json(text, "proxy_error")));
}

// ---- the request's context shared by its attempts, and one attempt: its
// request built by the stages in their order, and sent ----

namespace {

// The placeholder credential the takeover writes into the tools' live files.
inline constexpr std::string_view kManagedPlaceholder = "PROXY_MANAGED";

} // namespace

void Exchange::client_left() {
    client_gone_ = true;
    if (attempt_) attempt_->abort();
}

SignInSessions::Resume Exchange::resume_on_lane() {
    // Without a lane (no event loop, nothing stops it) the session resumes the
    // request where it arrives.
    if (!lane_)
        return [self = self()](std::size_t index, std::function<void()> apply) {
            if (self->index_ != index) return;
            apply();
            self->next();
        };
    // On a lane only the server's hold keeps the request alive while it waits,
    // and the session's thread never does: the request is let go on its lane,
    // and one the server has ended (or a proxy that stopped) is left alone.
    return [weak = weak_self(), lane = lane_](std::size_t index, std::function<void()> apply) {
        post_to_lane(lane, [weak, index, apply = std::move(apply)] {
            auto self = weak.lock();
            if (!self || self->index_ != index || !self->sign_in_hold_) return;
            self->state_->held_for_sign_in.release(std::exchange(self->sign_in_hold_, 0));
            apply();
            self->next();
        });
    };
}

void Exchange::wait_for_sign_in() {
    if (!lane_) return;
    // Posted to the lane before the resume can be (this runs on the lane): the hold is kept by then.
    sign_in_hold_ = state_->held_for_sign_in.hold(
        [self = self()] { post_to_lane(self->lane_, [self] { self->end_sign_in_wait(); }); });
    if (!sign_in_hold_) fail_forwarding(stopping_error()); // the server is ending its requests already
}

void Exchange::end_sign_in_wait() {
    if (std::exchange(sign_in_hold_, 0) == 0) return; // resumed meanwhile
    fail_forwarding(stopping_error());
}

usage::UsageLogContext Exchange::log_context(const core::Provider& p) const {
    return usage::UsageLogContext{
        &p, request_.model, request_.session_id, request_.started, app_, attempt_ && attempt_->reply().relaying};
}

std::optional<std::chrono::milliseconds> Exchange::budget(std::int32_t seconds) const {
    if (!request_.config.auto_failover_enabled || seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::unexpected<ProxyError> Exchange::error(ProxyError::Kind kind, std::string text) {
    return std::unexpected(ProxyError::with_text(kind, std::move(text)));
}

// The upstream request as build()'s stages hand it on.
struct Exchange::Draft {
    const core::Provider& p;
    const proxy_transform::ProviderAdapter& adapter;
    bool claude = false;
    bool full_url = false;
    bool copilot = false;
    std::string client;   // the client's endpoint
    std::string endpoint; // the upstream endpoint, as the conversion changes it
    std::string base;     // the provider's base URL (Copilot's own for a Copilot account)
    std::string format;   // a Claude provider's wire format
    bool codex_chat = false;
    bool identity = false;                      // the answer is asked for uncompressed
    std::shared_ptr<const ProviderFacts> facts; // none: worked out from `p` as the stages go
    std::optional<copilot_optimizer::CopilotRequestMeta> copilot_meta;
    // The upstream format of a converted request, and a Codex chat request's tool names.
    std::string conversion;
    proxy_transform::transform_codex_chat::ToolNameTable tool_names;
    OutboundRequest out;
};

// One upstream request for `p`, shaped from the provider's working body in a
// fixed order: model mapping, the Bedrock optimizers, Copilot model and
// request shaping (or the context-window suffix strip), format conversion,
// then the private-member filter and key sorting.
std::expected<Prepared, ProxyError> Exchange::build(const core::Provider& p) {
    auto draft = begin_request(p);
    if (!draft) return std::unexpected(draft.error());
    if (auto shaped = shape_body(*draft); !shaped) return std::unexpected(shaped.error());
    aim_request(*draft);
    if (auto headed = add_headers(*draft); !headed) return std::unexpected(headed.error());
    bound_request(*draft);
    draft->out.share_body();
    return Prepared{std::move(draft->out), std::move(draft->conversion), std::move(draft->tool_names)};
}

// The provider's adapter, endpoints and base URL.
std::expected<Exchange::Draft, ProxyError> Exchange::begin_request(const core::Provider& p) {
    const auto& adapter = proxy_transform::adapter_for(request_.app_type);
    const bool claude = request_.app_type == core::AppType::Claude;
    Draft d{.p = p, .adapter = adapter, .claude = claude};
    d.facts = provider_facts(request_.app_type, request_.providers, p);
    d.client = client_.client_endpoint();
    d.endpoint = client_.upstream_endpoint(request_.app_type, p);
    auto base_url = d.facts ? d.facts->base_url : adapter.extract_base_url(p);
    if (!base_url) return error(ProxyError::Kind::ConfigError, base_url.error().message);
    d.base = std::move(*base_url);
    d.full_url = p.meta && p.meta->is_full_url.value_or(false);
    d.copilot = claude && (d.facts ? d.facts->copilot : proxy_transform::claude::is_copilot_provider(p));
    return d;
}

// The request's body: the client's bytes when they are no JSON or go through
// as they are, else the working body mapped, shaped and converted.
std::expected<void, ProxyError> Exchange::shape_body(Draft& d) {
    const json::Value* working = client_.working_body();
    if (!working) {
        // Not JSON: nothing to shape; the bytes go as they came.
        d.out.body = client_.http().body;
        if (d.claude) d.format = proxy_transform::claude::claude_api_format(d.p);
        return {};
    }
    if (auto plain = client_.plain_passthrough_text(request_.app_type, d.p, request_.optimizer, d.copilot)) {
        if (d.claude) d.format = proxy_transform::claude::claude_api_format(d.p);
        d.identity = forwarder::prefers_identity_encoding(d.endpoint, forwarder::asks_for_stream(*working),
                                                          client_.http().headers);
        d.out.body = std::move(*plain);
        return {};
    }
    const bool body_streams = forwarder::asks_for_stream(*working);
    const std::vector<copilot_model_map::CopilotModel>* copilot_models = nullptr;
    json::Value body = mapped_body(d, copilot_models);
    auto converted = convert_body(d, std::move(body), copilot_models);
    if (!converted) return std::unexpected(converted.error());
    d.identity = d.identity || d.codex_chat ||
                 forwarder::prefers_identity_encoding(d.endpoint, body_streams, client_.http().headers);
    d.out.body = shaped_text(std::move(*converted), client_.http().body.size());
    return {};
}

// The working body taken and model-mapped, then the Bedrock optimizers, and
// Copilot's model and request shaping (its models named in
// `copilot_models`, its base URL taken) or the context-window suffix strip.
json::Value Exchange::mapped_body(Draft& d, const std::vector<copilot_model_map::CopilotModel>*& copilot_models) {
    // Copilot's shaping reads the client's body beside the shaped one.
    json::Value body = model_mapper::apply_model_mapping(client_.take_working_body(d.copilot), d.p).body;
    d.codex_chat =
        request_.app_type == core::AppType::Codex && proxy_transform::codex::needs_responses_to_chat(d.p, d.client);
    if (d.claude && request_.optimizer.enabled && is_bedrock_provider(d.p)) {
        if (request_.optimizer.thinking_optimizer) thinking_optimizer::optimize_thinking(body, request_.optimizer);
        if (request_.optimizer.cache_injection) cache_injector::inject_cache_control(body, request_.optimizer);
    }
    if (!d.copilot) return model_mapper::strip_context_window_suffix(std::move(body));
    body = copilot_model_map::normalize_request_model(std::move(body));
    if (sign_in_.copilot() && sign_in_.copilot()->models) copilot_models = sign_in_.copilot()->models.get();
    if (const json::Value* m = body.find("model"); m && m->is_string() && copilot_models)
        if (auto resolved = copilot_model_map::resolve_available_model(m->as_string(), *copilot_models))
            body["model"] = json::Value(std::move(*resolved));
    if (request_.copilot_config.enabled)
        d.copilot_meta =
            copilot_optimizer::optimize(body, *client_.client_body(), client_.header("anthropic-beta").has_value(),
                                        client_.header("x-session-id"), request_.copilot_config);
    if (!d.full_url)
        if (auto copilot_base = sign_in_.copilot_base_url(); copilot_base && *copilot_base != d.base)
            d.base = *copilot_base;
    return body;
}

// The body in the provider's format: Responses to Chat for a Codex chat
// provider, the Claude conversions, or the adapter's own; unchanged when the
// provider speaks the client's format.
std::expected<json::Value, ProxyError>
Exchange::convert_body(Draft& d, json::Value body, const std::vector<copilot_model_map::CopilotModel>* copilot_models) {
    bool convert = false;
    if (d.claude) {
        d.format = d.copilot ? copilot_format(body, copilot_models)
                   : d.facts ? d.facts->claude_format
                             : proxy_transform::claude::claude_api_format(d.p);
        if (d.facts) proxy_transform::claude::ensure_tool_use_thinking(body, d.facts->settings_echo, d.format);
        else proxy_transform::claude::ensure_tool_use_thinking(body, d.p, d.format);
        convert = proxy_transform::claude::api_format_needs_transform(d.format) || d.copilot;
        if (convert) d.endpoint = forwarder::resolve_claude_endpoint(d.client, d.format, d.copilot, body);
    } else {
        convert = d.adapter.needs_transform(d.p);
    }
    d.identity = convert;
    if (d.codex_chat) {
        // A provider that only speaks Chat Completions: Responses in, Chat out, and back.
        if (!body.is_object()) return error(ProxyError::Kind::InvalidRequest, "body is not a JSON object");
        d.endpoint = forwarder::chat_completions_endpoint(d.client);
        state_->stores.codex_chat_history.apply_history(body, request_.chat_conversation);
        d.tool_names = proxy_transform::transform_codex_chat::build_tool_context(body).names;
        (void)proxy_transform::codex::resolve_chat_model(d.p, body);
        auto reasoning = proxy_transform::codex::resolve_chat_reasoning(d.p, body);
        auto converted = proxy_transform::transform_codex_chat::responses_to_chat_request(std::move(body), reasoning);
        if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
        d.conversion = "codex_chat";
        return std::move(*converted);
    }
    if (convert && d.claude) {
        auto converted = proxy_transform::claude::transform_claude_request(
            std::move(body), d.p, d.format, request_.session_id, &state_->stores.gemini_shadow);
        if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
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
void Exchange::aim_request(Draft& d) {
    auto [endpoint_path, endpoint_query] = gemini_url::split_query(d.endpoint);
    if (d.claude && d.format == "gemini_native")
        d.out.url = gemini_url::build_generate_content_url(d.base, d.endpoint, d.full_url);
    else if (d.full_url)
        d.out.url = forwarder::join_full_url(proxy_transform::text::strip_trailing_slashes(d.base), endpoint_query);
    else if (proxy_transform::text::ascii_lower(d.base).ends_with("/chat/completions") &&
             proxy_transform::text::strip_leading_slashes(endpoint_path) == "chat/completions")
        d.out.url = forwarder::join_full_url(d.base, endpoint_query);
    else if (d.codex_chat) d.out.url = forwarder::join_base_and_path(d.base, d.endpoint);
    else d.out.url = d.adapter.build_url(d.base, d.endpoint);
}

// The client's headers that may travel, the Anthropic ones of a native
// Anthropic provider, the forwarding ones, the encoding asked for and the
// provider's credential; a managed placeholder credential refuses the request.
std::expected<void, ProxyError> Exchange::add_headers(Draft& d) {
    HeaderList& headers = d.out.headers;
    // Accept-Encoding is curl's to negotiate (it decodes what it asked for).
    for (const auto& [k, v] : client_.http().headers)
        if (!iequals(k, "accept-encoding") && !forwarder::is_dropped_client_header(k) &&
            !(d.copilot && forwarder::is_copilot_header_name(k)))
            headers.emplace_back(k, v);
    const bool native_anthropic = d.claude && d.format == "anthropic";
    if (native_anthropic) {
        auto beta = client_.header("anthropic-beta");
        std::string value = "claude-code-20250219";
        if (beta && forwarder::is_visible_ascii(*beta))
            value = beta->find("claude-code-20250219") != std::string::npos ? *beta : value + "," + *beta;
        headers.emplace_back("anthropic-beta", value);
    }
    for (const char* name : {"x-forwarded-for", "x-real-ip"})
        if (auto v = client_.header(name); v && forwarder::is_visible_ascii(*v)) headers.emplace_back(name, *v);
    if (d.identity) headers.emplace_back("accept-encoding", "identity");

    // A provider without a stored credential (a local model server) is asked without one.
    if (auto auth = d.facts ? d.facts->auth : d.adapter.extract_auth(d.p))
        if (auto st = add_auth(d.adapter, *auth, headers, d.copilot_meta); !st) return std::unexpected(st.error());
    if (native_anthropic) {
        auto version = client_.header("anthropic-version");
        headers.emplace_back("anthropic-version",
                             version && forwarder::is_visible_ascii(*version) ? *version : "2023-06-01");
    }
    if (auto refused = forwarder::check_managed_placeholder(d.out.url, headers)) return std::unexpected(*refused);
    if (!find_header(headers, "content-type")) headers.emplace_back("Content-Type", "application/json");
    return {};
}

// The proxy the request goes through, and its time bounds.
void Exchange::bound_request(Draft& d) const {
    OutboundRequest& out = d.out;
    out.proxy = outbound_proxy_for(d.p, state_->own_port.load());
    // Every exchange is bounded. A stream that does not answer, or falls silent,
    // ends after its budget; one still streaming when the request limit has
    // passed since it began ends then. A buffered answer has its own budget
    // within the request limit as a whole.
    // (A stream that falls silent this long is ended too.)
    const std::chrono::milliseconds limit = state_->options.request_limit;
    out.stream_expected = request_.stream;
    if (request_.stream) {
        out.first_byte_timeout = std::min(budget(request_.config.streaming_first_byte_timeout).value_or(limit), limit);
        out.idle_timeout = std::min(budget(request_.config.streaming_idle_timeout).value_or(limit), limit);
        out.total_timeout = limit;
    } else {
        out.total_timeout = std::min(budget(request_.config.non_streaming_timeout).value_or(limit), limit);
    }
}

std::expected<void, ProxyError>
Exchange::add_auth(const proxy_transform::ProviderAdapter& adapter, proxy_transform::AuthInfo auth, HeaderList& headers,
                   const std::optional<copilot_optimizer::CopilotRequestMeta>& copilot_meta) {
    using proxy_transform::AuthStrategy;
    if (auth.strategy == AuthStrategy::GitHubCopilot) {
        auto token = sign_in_.copilot_token();
        if (!token) return error(ProxyError::Kind::AuthError, "GitHub Copilot 认证失败: " + token.error());
        forwarder::apply_copilot_headers(headers, *token, copilot_meta);
        return {};
    }
    if (auth.strategy == AuthStrategy::CodexOAuth) {
        if (!sign_in_.chatgpt() || !sign_in_.chatgpt()->account)
            return error(ProxyError::Kind::AuthError, "Codex OAuth 认证失败: 无可用的 ChatGPT 账号");
        if (!sign_in_.chatgpt()->token)
            return error(ProxyError::Kind::AuthError, "Codex OAuth 认证失败: " + sign_in_.chatgpt()->token.error());
        auth.api_key = *sign_in_.chatgpt()->token;
        adapter.add_auth_headers(headers, auth);
        headers.emplace_back("ChatGPT-Account-Id", *sign_in_.chatgpt()->account);
        for (auto& h : forwarder::codex_session_headers(request_.session_id)) headers.push_back(std::move(h));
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
std::string Exchange::copilot_format(const json::Value& body,
                                     const std::vector<copilot_model_map::CopilotModel>* models) {
    const json::Value* m = body.find("model");
    if (!m || !m->is_string() || !models) return "openai_chat";
    for (const auto& entry : *models)
        if (entry.id == m->as_string()) return iequals(entry.vendor, "openai") ? "openai_responses" : "openai_chat";
    return "openai_chat";
}

} // namespace brindle::proxy::forwarder
