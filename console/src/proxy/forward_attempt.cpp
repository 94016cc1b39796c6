// One upstream attempt of a model request: the request shaped for the provider
// (model mapping, optimizers, format conversion), its credentials and sign-in
// session, the send, and the relay of the answer as it arrives (streamed piece
// by piece, or buffered and converted whole).
#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <mutex>

#include "proxy/forward_exchange.h"

namespace brindle::proxy::forwarder {

namespace {

// The placeholder credential the takeover writes into the tools' live files.
inline constexpr std::string_view kManagedPlaceholder = "PROXY_MANAGED";

// The provider's settings say it is reached through AWS Bedrock.
bool is_bedrock_provider(const core::Provider& p) {
    const json::Value* env = p.settings_config.is_object() ? p.settings_config.find("env") : nullptr;
    const json::Value* flag = env && env->is_object() ? env->find("CLAUDE_CODE_USE_BEDROCK") : nullptr;
    return flag && flag->is_string() && flag->as_string() == "1";
}

// The sign-in account a provider is bound to for `auth_provider`.
std::optional<std::string> bound_account(const core::Provider& p, std::string_view auth_provider) {
    if (!p.meta) return std::nullopt;
    if (const auto& b = p.meta->auth_binding; b && b->source == core::AuthBindingSource::ManagedAccount &&
                                              b->auth_provider && *b->auth_provider == auth_provider && b->account_id)
        return b->account_id;
    if (auth_provider == "github_copilot" && p.meta->github_account_id) return p.meta->github_account_id;
    return std::nullopt;
}

// Headers of an upstream answer that are not passed to the client: those of
// the hop (the standard ones and every name the answer's Connection header
// lists), the length (the relay frames the body itself) and the encoding (the
// client gets the decoded body).
HeaderList relayed_response_headers(HeaderList headers) {
    std::vector<std::string> named;
    for (const auto& [k, v] : headers) {
        if (!iequals(k, "connection")) continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            named.push_back(proxy_transform::text::ascii_lower(proxy_transform::text::trim(rest.substr(0, comma))));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    HeaderList out;
    for (auto& h : headers) {
        bool dropped = false;
        for (std::string_view d :
             {"content-length", "content-encoding", "connection", "keep-alive", "proxy-authenticate",
              "proxy-authorization", "proxy-connection", "te", "trailer", "trailers", "transfer-encoding", "upgrade"})
            dropped = dropped || iequals(h.first, d);
        for (const auto& n : named) dropped = dropped || (!n.empty() && iequals(h.first, n));
        if (!dropped) out.push_back(std::move(h));
    }
    return out;
}

// Every upstream exchange ends at the latest this long after it began (the
// body included), and a stream that falls silent this long is ended.
constexpr std::chrono::seconds kRequestLimit{600};

} // namespace

std::string Exchange::upstream_endpoint(const core::Provider& p) const {
    switch (route_) {
        case Route::Messages: return resolve_upstream_endpoint(app_type_, p, "/v1/messages" + query_suffix());
        case Route::ChatCompletions: return "/chat/completions" + query_suffix();
        case Route::Responses: return "/responses" + query_suffix();
        case Route::ResponsesCompact: return "/responses/compact" + query_suffix();
        case Route::Gemini: return "/v1beta/" + captured_ + query_suffix();
        default: return request_.path;
    }
}

// The client's query with its "?"; an empty query after "?" is kept as sent.
std::string Exchange::query_suffix() const {
    return request_.target.find('?') == std::string::npos ? "" : "?" + request_.query;
}

// The endpoint as the handlers name it, whatever prefix the route had.
std::string Exchange::client_endpoint() const {
    switch (route_) {
        case Route::Messages: return "/v1/messages" + query_suffix();
        case Route::ChatCompletions: return "/chat/completions" + query_suffix();
        case Route::Responses: return "/responses" + query_suffix();
        case Route::ResponsesCompact: return "/responses/compact" + query_suffix();
        case Route::Gemini: return "/v1beta/" + captured_ + query_suffix();
        default: return request_.path;
    }
}

bool Exchange::gemini_stream_requested() const {
    return captured_.find(":streamGenerateContent") != std::string::npos ||
           request_.query.find("alt=sse") != std::string::npos;
}

std::optional<std::chrono::milliseconds> Exchange::budget(std::int32_t seconds) const {
    if (!app_config_.auto_failover_enabled || seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::unexpected<ProxyError> Exchange::error(ProxyError::Kind kind, std::string text) {
    return std::unexpected(ProxyError::with_text(kind, std::move(text)));
}

const json::Value* Exchange::working_body() {
    return repaired_body_ ? &*repaired_body_ : client_body();
}

const json::Value* Exchange::client_body() {
    if (!client_body_ && client_body_taken_) {
        // A failover or a repair after the first attempt shaped the body in place: the
        // text as the client sent it parsed already, so it parses again the same.
        client_body_taken_ = false;
        if (auto parsed = json::parse_bytes(request_.body)) client_body_ = std::move(*parsed);
    }
    return client_body_ ? &*client_body_ : nullptr;
}

json::Value Exchange::take_working_body(bool keep_client) {
    if (repaired_body_ || keep_client || held_parsed_) return *working_body();
    json::Value body = std::move(*client_body_);
    client_body_.reset();
    client_body_taken_ = true;
    return body;
}

// A kept large body that this attempt only passes through (no conversion, Copilot or
// Bedrock shaping, nothing for the reasoning echo to mend): the filtered, sorted text
// is written from it as it stands, its model name as mapped, without copying it.
std::optional<std::string> Exchange::plain_passthrough_text(const core::Provider& p, bool claude, bool copilot) {
    if (!held_parsed_ || repaired_body_ || copilot || !client_body_ || !client_body_->is_object()) return std::nullopt;
    const auto& adapter = proxy_transform::adapter_for(app_type_);
    if (claude) {
        if (optimizer_.enabled && is_bedrock_provider(p)) return std::nullopt;
        if (proxy_transform::claude::api_format_needs_transform(proxy_transform::claude::claude_api_format(p)))
            return std::nullopt;
    } else if (adapter.needs_transform(p) || (app_type_ == core::AppType::Codex &&
                                              proxy_transform::codex::needs_responses_to_chat(p, client_endpoint()))) {
        return std::nullopt;
    }
    // The model name as the mapping and the suffix strip leave it, worked out on it alone.
    json::Value model_only{json::Object{}};
    if (const json::Value* m = client_body_->find("model")) model_only["model"] = *m;
    model_only =
        model_mapper::strip_context_window_suffix(model_mapper::apply_model_mapping(std::move(model_only), p).body);
    const json::Value* model = model_only.find("model");
    if (claude) {
        const bool echo = (model && model->is_string() &&
                           proxy_transform::claude::mentions_reasoning_echo_vendor(model->as_string())) ||
                          proxy_transform::claude::base_settings_mention_echo_vendor(p);
        if (echo) return std::nullopt; // its thinking blocks may need mending: shaped on a copy
    }
    return shaped_text_of(*client_body_, model);
}

// One upstream request for `p`, shaped from the provider's working body in a
// fixed order: model mapping, the Bedrock optimizers, Copilot model and
// request shaping (or the context-window suffix strip), format conversion,
// then the private-member filter and key sorting.
std::expected<OutboundRequest, ProxyError> Exchange::build(const core::Provider& p) {
    const auto& adapter = proxy_transform::adapter_for(app_type_);
    const bool claude = app_type_ == core::AppType::Claude;
    std::string client = client_endpoint();
    std::string endpoint = upstream_endpoint(p);
    auto base_url = adapter.extract_base_url(p);
    if (!base_url) return error(ProxyError::Kind::ConfigError, base_url.error().message);
    std::string base = *base_url;
    const bool full_url = p.meta && p.meta->is_full_url.value_or(false);
    const bool copilot = claude && proxy_transform::claude::is_copilot_provider(p);
    conversion_.clear();
    copilot_meta_.reset();

    OutboundRequest out;
    std::string format;
    bool codex_chat = false;
    bool identity = false;
    const json::Value* working = working_body();
    if (!working) {
        // Not JSON: nothing to shape; the bytes go as they came.
        out.body = request_.body;
        if (claude) format = proxy_transform::claude::claude_api_format(p);
    } else if (auto plain = plain_passthrough_text(p, claude, copilot)) {
        if (claude) format = proxy_transform::claude::claude_api_format(p);
        identity =
            forwarder::prefers_identity_encoding(endpoint, forwarder::asks_for_stream(*working), request_.headers);
        out.body = std::move(*plain);
    } else {
        const bool body_streams = forwarder::asks_for_stream(*working);
        // Copilot's shaping reads the client's body beside the shaped one.
        json::Value body = model_mapper::apply_model_mapping(take_working_body(copilot), p).body;
        working = nullptr;
        codex_chat = app_type_ == core::AppType::Codex && proxy_transform::codex::needs_responses_to_chat(p, client);
        if (claude && optimizer_.enabled && is_bedrock_provider(p)) {
            if (optimizer_.thinking_optimizer) thinking_optimizer::optimize_thinking(body, optimizer_);
            if (optimizer_.cache_injection) cache_injector::inject_cache_control(body, optimizer_);
        }
        const std::vector<copilot_model_map::CopilotModel>* copilot_models = nullptr;
        if (copilot) {
            body = copilot_model_map::normalize_request_model(std::move(body));
            if (copilot_session_ && copilot_session_->models) copilot_models = copilot_session_->models.get();
            if (const json::Value* m = body.find("model"); m && m->is_string() && copilot_models)
                if (auto resolved = copilot_model_map::resolve_available_model(m->as_string(), *copilot_models))
                    body["model"] = json::Value(std::move(*resolved));
            if (copilot_config_.enabled)
                copilot_meta_ =
                    copilot_optimizer::optimize(body, *client_body(), request_.header("anthropic-beta").has_value(),
                                                request_.header("x-session-id"), copilot_config_);
            if (!full_url)
                if (auto copilot_base = copilot_base_url(); copilot_base && *copilot_base != base) base = *copilot_base;
        } else {
            body = model_mapper::strip_context_window_suffix(std::move(body));
        }

        bool convert = false;
        if (claude) {
            format = copilot ? copilot_format(body, copilot_models) : proxy_transform::claude::claude_api_format(p);
            proxy_transform::claude::ensure_tool_use_thinking(body, p, format);
            convert = proxy_transform::claude::api_format_needs_transform(format) || copilot;
            if (convert) endpoint = forwarder::resolve_claude_endpoint(client, format, copilot, body);
        } else {
            convert = adapter.needs_transform(p);
        }

        if (codex_chat) {
            // A provider that only speaks Chat Completions: Responses in, Chat out, and back.
            if (!body.is_object()) return error(ProxyError::Kind::InvalidRequest, "body is not a JSON object");
            endpoint = forwarder::chat_completions_endpoint(client);
            state_->stores.codex_chat_history.apply_history(body, client_session_);
            tool_names_ = proxy_transform::transform_codex_chat::build_tool_context(body).names;
            (void)proxy_transform::codex::resolve_chat_model(p, body);
            auto reasoning = proxy_transform::codex::resolve_chat_reasoning(p, body);
            auto converted =
                proxy_transform::transform_codex_chat::responses_to_chat_request(std::move(body), reasoning);
            if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
            body = std::move(*converted);
            conversion_ = "codex_chat";
        } else if (convert && claude) {
            auto converted = proxy_transform::claude::transform_claude_request(std::move(body), p, format, session_id_,
                                                                               &state_->stores.gemini_shadow);
            if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
            body = std::move(*converted);
            conversion_ = format == "anthropic" ? "openai_chat" : format;
        } else if (convert) {
            auto converted = adapter.transform_request(std::move(body), p);
            if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
            body = std::move(*converted);
        }
        identity =
            convert || codex_chat || forwarder::prefers_identity_encoding(endpoint, body_streams, request_.headers);
        out.body = shaped_text(std::move(body), request_.body.size());
    }

    auto [endpoint_path, endpoint_query] = gemini_url::split_query(endpoint);
    if (claude && format == "gemini_native") out.url = gemini_url::build_generate_content_url(base, endpoint, full_url);
    else if (full_url)
        out.url = forwarder::join_full_url(proxy_transform::text::strip_trailing_slashes(base), endpoint_query);
    else if (proxy_transform::text::ascii_lower(base).ends_with("/chat/completions") &&
             proxy_transform::text::strip_leading_slashes(endpoint_path) == "chat/completions")
        out.url = forwarder::join_full_url(base, endpoint_query);
    else if (codex_chat) out.url = forwarder::join_base_and_path(base, endpoint);
    else out.url = adapter.build_url(base, endpoint);

    // Accept-Encoding is curl's to negotiate (it decodes what it asked for).
    for (const auto& [k, v] : request_.headers)
        if (!iequals(k, "accept-encoding") && !forwarder::is_dropped_client_header(k) &&
            !(copilot && forwarder::is_copilot_header_name(k)))
            out.headers.emplace_back(k, v);
    const bool native_anthropic = claude && format == "anthropic";
    if (native_anthropic) {
        auto beta = request_.header("anthropic-beta");
        std::string value = "claude-code-20250219";
        if (beta && forwarder::is_visible_ascii(*beta))
            value = beta->find("claude-code-20250219") != std::string::npos ? *beta : value + "," + *beta;
        out.headers.emplace_back("anthropic-beta", value);
    }
    for (const char* name : {"x-forwarded-for", "x-real-ip"})
        if (auto v = request_.header(name); v && forwarder::is_visible_ascii(*v)) out.headers.emplace_back(name, *v);
    if (identity) out.headers.emplace_back("accept-encoding", "identity");

    // A provider without a stored credential (a local model server) is asked without one.
    if (auto auth = adapter.extract_auth(p))
        if (auto st = add_auth(adapter, *auth, out.headers); !st) return std::unexpected(st.error());
    if (native_anthropic) {
        auto version = request_.header("anthropic-version");
        out.headers.emplace_back("anthropic-version",
                                 version && forwarder::is_visible_ascii(*version) ? *version : "2023-06-01");
    }
    if (auto refused = forwarder::check_managed_placeholder(out.url, out.headers)) return std::unexpected(*refused);
    if (!find_header(out.headers, "content-type")) out.headers.emplace_back("Content-Type", "application/json");

    out.proxy = outbound_proxy_for(p, state_->own_port.load());
    // Every exchange is bounded. A stream that keeps making progress is not cut;
    // one that does not answer, or falls silent, ends after its budget or the
    // request limit. A buffered answer has the request limit as a whole.
    const std::chrono::milliseconds limit = kRequestLimit;
    out.stream_expected = stream_;
    if (stream_) {
        out.first_byte_timeout = std::min(budget(app_config_.streaming_first_byte_timeout).value_or(limit), limit);
        out.idle_timeout = std::min(budget(app_config_.streaming_idle_timeout).value_or(limit), limit);
    } else {
        out.total_timeout = std::min(budget(app_config_.non_streaming_timeout).value_or(limit), limit);
    }
    out.share_body();
    return out;
}

std::expected<void, ProxyError> Exchange::add_auth(const proxy_transform::ProviderAdapter& adapter,
                                                   proxy_transform::AuthInfo auth, HeaderList& headers) {
    using proxy_transform::AuthStrategy;
    if (auth.strategy == AuthStrategy::GitHubCopilot) {
        auto token = copilot_token();
        if (!token) return error(ProxyError::Kind::AuthError, "GitHub Copilot 认证失败: " + token.error());
        forwarder::apply_copilot_headers(headers, *token, copilot_meta_);
        return {};
    }
    if (auth.strategy == AuthStrategy::CodexOAuth) {
        if (!chatgpt_session_ || !chatgpt_session_->account)
            return error(ProxyError::Kind::AuthError, "Codex OAuth 认证失败: 无可用的 ChatGPT 账号");
        if (!chatgpt_session_->token)
            return error(ProxyError::Kind::AuthError, "Codex OAuth 认证失败: " + chatgpt_session_->token.error());
        auth.api_key = *chatgpt_session_->token;
        adapter.add_auth_headers(headers, auth);
        headers.emplace_back("ChatGPT-Account-Id", *chatgpt_session_->account);
        for (auto& h : forwarder::codex_session_headers(session_id_)) headers.push_back(std::move(h));
        return {};
    }
    if (auth.api_key.empty()) return {};
    // The takeover's placeholder is not a credential; it must never reach a provider.
    if (auth.api_key == kManagedPlaceholder)
        return error(ProxyError::Kind::AuthError, "provider credential is the proxy placeholder");
    adapter.add_auth_headers(headers, auth);
    return {};
}

// The Copilot API address of the request: the account's own, the public
// one when no account is signed in, none without a sign-in manager.
std::optional<std::string> Exchange::copilot_base_url() const {
    if (!copilot_session_) return std::nullopt;
    if (!copilot_session_->account) return std::string(forwarder::kPublicCopilotApi);
    return copilot_session_->api_base;
}

// Loads the sign-in session `p` needs (Copilot or ChatGPT account) before its
// attempt. True when the session is being fetched off the lane: the request
// goes on from next() once it has arrived.
bool Exchange::awaiting_sign_in(const core::Provider& p) {
    signed_for_ = index_;
    copilot_session_.reset();
    chatgpt_session_.reset();
    const bool copilot = app_type_ == core::AppType::Claude && proxy_transform::claude::is_copilot_provider(p);
    if (copilot) {
        const auto& hooks = state_->options.copilot;
        if (!hooks || !hooks->acquire) {
            sign_in_hooks::note_missing_copilot();
            return false;
        }
        return acquire(*hooks, bound_account(p, "github_copilot"), copilot_session_);
    }
    auto auth = proxy_transform::adapter_for(app_type_).extract_auth(p);
    if (!auth || auth->strategy != proxy_transform::AuthStrategy::CodexOAuth) return false;
    const auto& hooks = state_->options.chatgpt;
    if (!hooks || !hooks->acquire) {
        sign_in_hooks::note_missing_chatgpt();
        return false;
    }
    return acquire(*hooks, bound_account(p, "codex_oauth"), chatgpt_session_);
}

template <class Hooks, class Session>
bool Exchange::acquire(const Hooks& hooks, const std::optional<std::string>& bound, std::optional<Session>& slot) {
    // The session arrives either before acquire returns (kept in `handoff`)
    // or later from the manager's thread (posted to this request's lane).
    struct Handoff {
        std::mutex mutex;
        bool returned = false;
        std::optional<Session> session;
    };
    auto handoff = std::make_shared<Handoff>();
    auto self = shared_from_this();
    const std::size_t index = index_;
    hooks.acquire(bound, [handoff, self, index, &slot](Session session) {
        {
            std::lock_guard lock(handoff->mutex);
            if (!handoff->returned) {
                handoff->session = std::move(session);
                return;
            }
        }
        auto resume = [self, index, &slot, session = std::move(session)]() mutable {
            if (self->index_ != index) return;
            slot = std::move(session);
            self->next();
        };
        // A proxy that stopped meanwhile has no lane left to resume on:
        // the request is dropped with it.
        if (self->lane_) EventLoop::Impl::post_to(self->lane_, std::move(resume));
        else resume();
    });
    std::lock_guard lock(handoff->mutex);
    handoff->returned = true;
    if (!handoff->session) return true;
    slot = std::move(handoff->session);
    return false;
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

std::expected<std::string, std::string> Exchange::copilot_token() const {
    if (!copilot_session_) return std::unexpected("GitHub Copilot sign-in is not available");
    if (!copilot_session_->account && copilot_session_->token) return std::unexpected("no signed-in GitHub account");
    return copilot_session_->token;
}

void Exchange::send(OutboundRequest req) { // a copy: the prepared request may be sent again
    auto self = shared_from_this();
    status_ = 0;
    body_.clear();
    relaying_ = false;
    TransferCallbacks cb;
    cb.on_head = [self](std::uint16_t status, HeaderList headers) { self->on_head(status, std::move(headers)); };
    cb.on_data = [self](std::string_view piece) { return self->on_data(piece); };
    cb.on_done = [self](TransferEnd end) { self->on_done(std::move(end)); };
    cb.hold = [self](std::function<void()> resume) { return self->relaying_ && self->sink_->hold(std::move(resume)); };
    state_->outbound->start(std::move(req), std::move(cb));
}

void Exchange::on_head(std::uint16_t status, HeaderList headers) {
    status_ = status;
    for (auto& h : relayed_response_headers(std::move(headers))) head_.push_back(std::move(h));
    if (status_ < 200 || status_ >= 300) return;
    const core::Provider& p = *providers_[index_];
    if (!bypass_breaker_) (void)state_->router.record_outcome(p.id, app_, permit_, true, std::nullopt);
    permit_ = false;
    // An event stream is relayed as one. A provider that ignored the stream
    // request and answered JSON is read whole and, when converted, converted as
    // a whole answer; Codex's Chat conversion and the ChatGPT backend always stream.
    auto ct = find_header(head_, "Content-Type");
    bool event_stream = ct && ct->find("text/event-stream") != std::string::npos;
    bool always_streams = conversion_.empty() || conversion_ == "codex_chat" ||
                          (conversion_ == "openai_responses" && is_chatgpt_account(p));
    // A ChatGPT-account answer to a buffered request is read whole and folded
    // into one Responses object (see on_done), although it comes as a stream.
    bool chatgpt_buffered = !stream_ && conversion_ == "openai_responses" && is_chatgpt_account(p);
    if (!chatgpt_buffered && (event_stream || (stream_ && always_streams))) {
        relaying_ = true;
        if (!conversion_.empty()) {
            if (conversion_ == "openai_chat") {
                converter_ = std::make_unique<proxy_transform::streaming::ChatToAnthropicStream>();
            } else if (conversion_ == "codex_chat") {
                converter_ =
                    std::make_unique<proxy_transform::streaming_codex_chat::ChatToResponsesStream>(tool_names_);
                recorder_.emplace(state_->stores.codex_chat_history, client_session_);
            } else if (conversion_ == "gemini_native") {
                converter_ = std::make_unique<proxy_transform::streaming_gemini::GeminiToAnthropicStream>(
                    &state_->stores.gemini_shadow, proxy_transform::streaming_gemini::ShadowKey{p.id, session_id_},
                    declared_.empty() ? std::nullopt : std::optional(declared_));
            } else {
                converter_ = std::make_unique<proxy_transform::streaming_responses::ResponsesToAnthropicStream>();
            }
            head_ = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
        }
        collector_.emplace(started_);
        sink_->begin_stream(status_, head_);
    }
}

bool Exchange::on_data(std::string_view piece) {
    if (client_gone_) return false;
    if (!relaying_) {
        body_.append(piece);
        return true;
    }
    if (converter_) {
        write_frames(converter_->feed(piece));
        return true;
    }
    if (collector_) collector_->push_chunk(piece);
    streamed_chars_ += char_count(piece);
    sink_->write(std::string(piece), [self = shared_from_this()](bool delivered) {
        if (!delivered) self->client_gone_ = true;
    });
    return true;
}

void Exchange::write_frames(const proxy_transform::streaming::Frames& frames) {
    std::string joined;
    for (const auto& f : frames) {
        if (recorder_) recorder_->observe(f);
        joined += f;
    }
    if (joined.empty()) return;
    if (collector_) collector_->push_chunk(joined);
    streamed_chars_ += char_count(joined);
    sink_->write(std::move(joined), [self = shared_from_this()](bool delivered) {
        if (!delivered) self->client_gone_ = true;
    });
}

proxy_transform::JsonResult Exchange::convert_buffered(const core::Provider& p, std::optional<json::Value> parsed) {
    if (!parsed) return proxy_transform::transform_error("upstream answer is not JSON");
    if (conversion_ == "codex_chat")
        return proxy_transform::transform_codex_chat::chat_to_responses_response(std::move(*parsed), tool_names_);
    if (conversion_ == "gemini_native")
        return proxy_transform::transform_gemini::gemini_to_anthropic(std::move(*parsed), &state_->stores.gemini_shadow,
                                                                      p.id, session_id_,
                                                                      declared_.empty() ? nullptr : &declared_);
    return proxy_transform::claude::upstream_response_to_anthropic(std::move(*parsed));
}

// A Claude request refused over its thinking blocks is repaired once per
// provider and sent again; true when that happened.
bool Exchange::try_rectify(const core::Provider& p) {
    if (rectified_ || !working_body() || app_type_ != core::AppType::Claude) return false;
    auto repaired = thinking_rectifier::rectify_request(app_type_, status_, body_, *working_body(), rectifier_);
    if (!repaired) return false;
    spdlog::info("[Rectifier] provider {} refused the request's thinking blocks (HTTP {}); sending it again repaired",
                 p.id, status_);
    repaired_body_ = std::move(*repaired);
    rectified_ = true;
    head_.clear();
    body_.clear();
    auto built = build(p);
    if (!built) {
        if (!fails_over(built.error())) {
            release_permit();
            fail_forwarding(built.error());
            return true;
        }
        report_failure(built.error().display());
        last_error_ = built.error();
        advance();
        return true;
    }
    // The repaired send gets what is left of this provider's budget, not a fresh one.
    auto& limit = stream_ ? built->first_byte_timeout : built->total_timeout;
    if (limit) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - attempt_started_);
        if (elapsed >= *limit) {
            ProxyError e = ProxyError::with_text(ProxyError::Kind::Timeout,
                                                 fmt::format("request timed out after {}s", limit->count() / 1000));
            report_failure(e.display());
            last_error_ = e;
            advance();
            return true;
        }
        *limit -= elapsed;
    }
    retries_ = 0;
    prepared_ = std::move(*built);
    send(prepared_);
    return true;
}

} // namespace brindle::proxy::forwarder
