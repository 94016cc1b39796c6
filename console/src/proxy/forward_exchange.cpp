// One model request from context to answer: the provider order from the router,
// one attempt per admitted provider (failover on connection failures, time-outs,
// 429 and 5xx), the outcome of each attempt and the current-provider switch after
// a failover; and each attempt: the request shaped for the provider (model mapping,
// optimizers, format conversion), its credentials, the send, and the relay of the
// answer as it arrives (streamed piece by piece, or buffered and converted whole:
// forward_answer.cpp). The client's request and body are forward_client_request.h's,
// the sign-in session of a provider forward_sign_in.h's.
#include <spdlog/spdlog.h>

#include <array>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "proxy/codex_error_body.h"
#include "proxy/forward_exchange.h"
#include "proxy/http_wire.h"

namespace brindle::proxy::forwarder {

namespace {

// Switching the current provider after a failover is serialised process-wide and
// only happens when the provider current at the request's start is still current:
// two concurrent failovers cannot flip it back and forth.
std::mutex& switch_mutex() {
    static std::mutex m;
    return m;
}

// The placeholder credential the takeover writes into the tools' live files.
inline constexpr std::string_view kManagedPlaceholder = "PROXY_MANAGED";

// A request the stop ends (its upstream transfer cut, or its sign-in no longer
// waited for): not the provider's fault, so no failover and no breaker report.
ProxyError stopping_error() {
    return ProxyError::with_text(ProxyError::Kind::ForwardFailed, "the proxy is stopping");
}

} // namespace

void Exchange::run() {
    if (state_->loop) {
        auto& loop = state_->loop->impl();
        auto lane = loop.current_lane();
        lane_ = lane ? loop.lanes[*lane]->ref : loop.lanes.front()->ref;
    }
    state_->status.begin_request();
    app_type_ = *core::app_from_id(app_);
    started_ = std::chrono::steady_clock::now();
    client_.take_parsed_body();
    const json::Value empty;
    const json::Value* parsed = client_.client_body();
    const json::Value& body = parsed ? *parsed : empty;
    if (parsed) state_->status.add_estimated_input_tokens(token_estimate(text_chars(body)));
    if (body.is_object()) {
        if (const json::Value* s = body.find("stream"); s && s->is_bool()) stream_ = s->as_bool();
        if (const json::Value* m = body.find("model"); m && m->is_string()) request_model_ = m->as_string();
    }
    auto session = handlers::extract_session_id(client_.http().headers, body, app_);
    session_id_ = session.id;
    if (session.provided_by_client()) client_session_ = session.id;
    chat_conversation_ = proxy_transform::codex_chat_history::conversation_key(body, client_session_);
    if (client_.route() == Route::Gemini) stream_ = stream_ || client_.gemini_stream_requested();
    auto snap = state_->router.snapshot(app_);
    // The request log switch as the database holds it now, like every other setting.
    logging_ = snap->proxy ? snap->proxy->enable_logging : state_->config().enable_logging;
    if (snap->config) app_config_ = *snap->config;
    // Unreadable shaping settings mean their defaults.
    if (snap->optimizer) optimizer_ = *snap->optimizer;
    if (snap->rectifier) rectifier_ = *snap->rectifier;
    if (snap->copilot) copilot_config_ = *snap->copilot;
    if (app_type_ == core::AppType::Claude) declared_ = proxy_transform::transform_gemini::declared_tool_params(body);
    bypass_breaker_ = !app_config_.auto_failover_enabled;
    max_retries_ = app_config_.max_retries < 0 ? 0u : static_cast<std::uint32_t>(app_config_.max_retries);
    start_current_ = snap->current_id;
    auto list = state_->router.ordered_providers(*snap, app_);
    if (!list) return fail(list.error());
    providers_ = std::move(*list);
    sink_->on_client_gone([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->client_left();
    });
    next();
}

// Nothing goes back (the connection is gone); the request counts as failed, a
// stream as one cut short.
void Exchange::record_client_left(const core::Provider& p) {
    const std::string text = stream_ ? "stream terminated before completion" : "client disconnected";
    ProxyError e = ProxyError::with_text(ProxyError::Kind::RequestFailed, text);
    usage::log_failed_request(*state_->log_writer, logging_, log_context(p), e.status_code(), e.display());
    state_->status.record_error(text);
}

void Exchange::client_left() {
    client_gone_ = true;
    if (abort_) abort_->abort();
}

bool Exchange::hold_answer(std::size_t bytes) {
    // Small steps: a stream holds a few kilobytes, fifty of them at once.
    return state_->answers->hold_at_least(answer_hold_, bytes, std::size_t(64) << 10);
}

SignInSessions::Resume Exchange::resume_on_lane() {
    // Without a lane (no event loop, nothing stops it) the session resumes the
    // request where it arrives.
    if (!lane_)
        return [self = shared_from_this()](std::size_t index, std::function<void()> apply) {
            if (self->index_ != index) return;
            apply();
            self->next();
        };
    // On a lane only the server's hold keeps the request alive while it waits,
    // and the session's thread never does: the request is let go on its lane,
    // and one the server has ended (or a proxy that stopped) is left alone.
    return [weak = weak_from_this(), lane = lane_](std::size_t index, std::function<void()> apply) {
        EventLoop::Impl::post_to(lane, [weak, index, apply = std::move(apply)] {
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
        [self = shared_from_this()] { EventLoop::Impl::post_to(self->lane_, [self] { self->end_sign_in_wait(); }); });
    if (!sign_in_hold_) fail_forwarding(stopping_error()); // the server is ending its requests already
}

void Exchange::end_sign_in_wait() {
    if (std::exchange(sign_in_hold_, 0) == 0) return; // resumed meanwhile
    fail_forwarding(stopping_error());
}

usage::UsageLogContext Exchange::log_context(const core::Provider& p) const {
    return usage::UsageLogContext{&p, request_model_, session_id_, started_, app_, relaying_};
}

void Exchange::fail(const ProxyError& e) {
    if (last_provider_)
        usage::log_failed_request(*state_->log_writer, logging_, log_context(*last_provider_), e.status_code(),
                                  e.display());
    state_->status.record_proxy_error(e);
    sink_->send(HttpResponse::json(e.status_code(), e.response_body()));
}

// A forwarding failure: Codex clients get their own error body.
void Exchange::fail_forwarding(const ProxyError& e) {
    if (app_type_ != core::AppType::Codex) return fail(e);
    const core::Provider* concerned =
        last_provider_ ? last_provider_ : (providers_.empty() ? nullptr : providers_.front().get());
    if (concerned)
        usage::log_failed_request(*state_->log_writer, logging_, log_context(*concerned), e.status_code(), e.display());
    state_->status.record_proxy_error(e);
    std::optional<std::string> name;
    if (concerned) name = concerned->name;
    sink_->send(codex_error_response(e, name, request_model_, forwarded_endpoint()));
}

std::string Exchange::forwarded_endpoint() const {
    switch (client_.route()) {
        case Route::ChatCompletions: return "/chat/completions" + client_.query_suffix();
        case Route::ResponsesCompact: return "/responses/compact" + client_.query_suffix();
        default: return "/responses" + client_.query_suffix();
    }
}

void Exchange::next() {
    while (index_ < providers_.size()) {
        const core::Provider& p = *providers_[index_];
        if (!sign_in_.loaded_for(index_) && sign_in_.awaiting(*state_, app_type_, p, index_, resume_on_lane()))
            return wait_for_sign_in(); // resumed by the sign-in
        Admission admission = bypass_breaker_ ? Admission{true, false} : state_->router.admit(p.id, app_);
        if (!admission.allowed) {
            ++index_;
            continue;
        }
        attempted_ = true;
        last_answer_.reset();
        permit_ = admission.half_open_permit;
        client_.drop_repair();
        rectified_ = false;
        attempt_started_ = std::chrono::steady_clock::now();
        auto built = build(p);
        if (!built) {
            if (!fails_over(built.error())) {
                last_provider_ = &p;
                release_permit();
                return fail_forwarding(built.error());
            }
            report_failure(built.error().display());
            last_error_ = built.error();
            last_provider_ = &p;
            ++index_;
            continue;
        }
        retries_ = 0;
        last_provider_ = &p;
        prepared_ = std::move(*built);
        return send(prepared_);
    }
    if (last_answer_) {
        // Every provider failed; the last one's own answer goes back to the client.
        return send_failed_answer(*last_provider_, std::move(*last_answer_));
    }
    fail_forwarding(last_error_ && attempted_ ? *last_error_ : ProxyError::of(ProxyError::Kind::NoAvailableProvider));
}

void Exchange::send_failed_answer(const core::Provider& p, Answer answer) {
    usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), answer.body, answer.status);
    auto message = upstream_error_message(answer.body);
    HttpResponse response;
    if (auto converted = converted_error(answer)) {
        response = HttpResponse::json(answer.status, std::move(*converted));
    } else {
        HeaderList h;
        if (auto ct = find_header(answer.headers, "Content-Type")) h.emplace_back("Content-Type", *ct);
        // A body the relay could not decode goes out as it came, still encoded.
        if (auto ce = find_header(answer.headers, "Content-Encoding")) h.emplace_back("Content-Encoding", *ce);
        response = HttpResponse{answer.status, std::move(h), std::move(answer.body)};
    }
    state_->status.add_estimated_output_tokens(token_estimate(char_count(response.body)));
    state_->status.record_upstream_failure(answer.status, message);
    sink_->send(std::move(response));
}

// A failed answer of a converted provider in the client's own format: a
// Responses error for Codex, an Anthropic error for Claude clients.
std::optional<std::string> Exchange::converted_error(const Answer& answer) const {
    if (answer.conversion.empty()) return std::nullopt;
    auto parsed = json::parse(answer.body);
    if (answer.conversion == "codex_chat") {
        // A body that is not JSON (an HTML error page) is carried as text, cut short.
        json::Value v = parsed ? std::move(*parsed) : json::Value(cut_to_bytes(answer.body, 1024));
        return json::to_string(proxy_transform::transform_codex_chat::upstream_error_to_responses_error(
            answer.body.empty() ? nullptr : &v));
    }
    if (!parsed) return std::nullopt;
    auto converted = proxy_transform::claude::upstream_response_to_anthropic(std::move(*parsed));
    if (!converted) return std::nullopt;
    return json::to_string(*converted);
}

// Errors that say something about this provider move on to the next one; the
// others (bad request, database, internal) end the request at once.
bool Exchange::fails_over(const ProxyError& e) {
    using K = ProxyError::Kind;
    switch (e.kind()) {
        case K::ForwardFailed:
        case K::ProviderUnhealthy:
        case K::MaxRetriesExceeded:
        case K::ConfigError:
        case K::AuthError:
        case K::RequestFailed:
        case K::TransformError:
        case K::Timeout:
        case K::StreamIdleTimeout: return true;
        case K::UpstreamError: return e.upstream_status() != 400 && e.upstream_status() != 422;
        default: return false;
    }
}

void Exchange::report_failure(const std::string& message) {
    if (!bypass_breaker_) (void)state_->router.record_outcome(providers_[index_]->id, app_, permit_, false, message);
    permit_ = false;
}

void Exchange::release_permit() {
    if (!bypass_breaker_) state_->router.release_half_open_permit(providers_[index_]->id, app_, permit_);
    permit_ = false;
}

void Exchange::on_done(TransferEnd end) {
    const core::Provider& p = *providers_[index_];
    // Bookkeeping comes before the last byte goes out, so a client that reads
    // /status right after its answer sees it counted.
    abort_.reset();
    if (relaying_) return finish_stream(p, end);
    decode_buffered(end);
    if (client_gone_ || over_budget_) {
        // Not the provider's fault: no failover, no breaker report.
        release_permit();
        body_ = std::string();
        answer_hold_.reset();
        if (client_gone_) return record_client_left(p);
        constexpr std::string_view kFull = "the proxy holds as many answers as it can; try again shortly";
        usage::log_failed_request(*state_->log_writer, logging_, log_context(p), 503, std::string(kFull));
        state_->status.record_error(std::string(kFull));
        return sink_->send(HttpResponse::json(503, error_object_json(kFull, "proxy_error")));
    }
    if (end.failure == TransferFailure::Stopped) {
        // Not the provider's fault: no failover, no breaker report.
        release_permit();
        return fail_forwarding(stopping_error());
    }
    if (end.failure != TransferFailure::None)
        spdlog::warn("[Proxy] {} {}: the answer of provider {} could not be read: {}", client_.http().method,
                     client_.http().path, p.id, end.message.empty() ? describe(end) : end.message);
    if (end.failure == TransferFailure::None && status_ >= 200 && status_ < 300) {
        if (!conversion_.empty()) {
            if (conversion_ == "openai_responses" && is_chatgpt_account(p)) {
                // The ChatGPT backend streams even when asked not to: the events are
                // folded into the one Responses object they describe.
                auto aggregated = handlers::aggregate_responses_body(body_);
                if (!aggregated) return fail(aggregated.error());
                body_ = std::move(*aggregated);
            }
            // A successful answer that cannot be read or converted is a failed request.
            const char* what = conversion_ == "codex_chat" ? "upstream chat json" : "upstream json";
            auto parsed = json::parse(body_);
            if (!parsed)
                return fail(
                    ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("parse {} failed: {}", what, parsed.error().to_string())));
            auto converted = convert_buffered(p, std::move(*parsed));
            if (!converted)
                return fail(
                    ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("transform {} failed: {}", what, converted.error().message)));
            if (conversion_ == "codex_chat")
                state_->stores.codex_chat_history.record_response(*converted, chat_conversation_);
            std::string text = json::to_string(*converted);
            state_->status.add_estimated_output_tokens(token_estimate(char_count(text)));
            succeed(p);
            usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), *converted, text, status_);
            return sink_->send(HttpResponse::json(200, std::move(text)));
        }
        state_->status.add_estimated_output_tokens(token_estimate(char_count(body_)));
        succeed(p);
        usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), body_, status_);
        return sink_->send(HttpResponse{status_, head_, std::move(body_)});
    }
    // A streamed request whose answer came as a whole body: its body is read
    // under the first-byte budget, whose end is the stream's time-out.
    const bool body_late = status_ != 0 && stream_ && end.failure == TransferFailure::FirstByteTimeout &&
                           prepared_.first_byte_timeout.has_value();
    const auto body_timeout = [&] {
        return ProxyError::with_text(ProxyError::Kind::Timeout, fmt::format("stream timeout after {}s",
                                                                            seconds_of(*prepared_.first_byte_timeout)));
    };
    if (status_ >= 200 && status_ < 300) {
        // The answer began (and was reported a success) but could not be completed.
        if (body_late) return fail(body_timeout());
        if (end.failure == TransferFailure::TotalTimeout && prepared_.total_timeout)
            return fail(
                ProxyError::with_text(ProxyError::Kind::Timeout, fmt::format("request timed out after {}s",
                                                                             seconds_of(*prepared_.total_timeout))));
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed, describe(end)));
    }
    if (body_late) {
        ProxyError e = body_timeout();
        report_failure(e.display());
        last_error_ = e;
        return advance();
    }
    if (end.failure != TransferFailure::None) {
        bool timed_out =
            end.failure == TransferFailure::FirstByteTimeout || end.failure == TransferFailure::TotalTimeout;
        bool transient = timed_out || end.failure == TransferFailure::Connect;
        if (transient && app_type_ != core::AppType::Claude && retries_ < max_retries_) {
            ++retries_;
            return send(prepared_);
        }
        ProxyError e = ProxyError::with_text(ProxyError::Kind::ForwardFailed, end.message);
        if (timed_out) {
            auto limit = stream_ ? prepared_.first_byte_timeout : prepared_.total_timeout;
            e = ProxyError::with_text(ProxyError::Kind::Timeout,
                                      limit ? fmt::format("request timed out after {}s", seconds_of(*limit))
                                            : end.message);
        } else if (end.failure == TransferFailure::Connect)
            e = ProxyError::with_text(ProxyError::Kind::ForwardFailed, "connection failed: " + end.message);
        else if (end.failure == TransferFailure::TooLarge)
            e = ProxyError::with_text(ProxyError::Kind::RequestFailed, describe(end));
        report_failure(e.display());
        last_error_ = e;
        return advance();
    }
    if (try_rectify(p)) return;
    if (rectified_ && app_type_ == core::AppType::Claude && (status_ == 400 || status_ == 422)) {
        // The repaired request was refused as well: the client gets this answer,
        // and no further provider is tried.
        release_permit();
        if (conversion_.empty())
            return fail_forwarding(ProxyError::upstream(status_, body_.empty() ? std::nullopt : std::optional(body_)));
        return send_failed_answer(p, Answer{status_, std::move(head_), std::move(body_), conversion_});
    }
    // A complete failed answer: reported, kept, and the next provider is tried.
    report_failure(fmt::format("upstream returned {}", status_));
    if (app_type_ == core::AppType::Claude && conversion_.empty()) {
        last_error_ = ProxyError::upstream(status_, body_.empty() ? std::nullopt : std::optional<std::string>(body_));
    } else {
        last_answer_ = Answer{status_, std::move(head_), std::move(body_), conversion_};
        last_error_ = ProxyError::upstream(status_, std::nullopt);
    }
    advance();
}

// The end of a relayed stream. Only a stream the upstream completed is a
// complete answer; any other end (the upstream dropped or reset the
// connection, fell silent, the client left, the proxy stopped) breaks the
// client's body off and records a failed request.
void Exchange::finish_stream(const core::Provider& p, const TransferEnd& ended) {
    TransferEnd end = ended;
    // The relay itself stopped the transfer over what the stream decoded to.
    if (decoded_too_large_) end.failure = TransferFailure::TooLarge;
    const bool complete = end.failure == TransferFailure::None && !client_gone_ && !decode_failure_;
    std::string failure;
    if (!complete) {
        failure = "stream terminated before completion";
        if (decode_failure_) failure = *decode_failure_;
        else if (end.failure == TransferFailure::FirstByteTimeout && prepared_.first_byte_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*prepared_.first_byte_timeout));
        else if (end.failure == TransferFailure::IdleTimeout && prepared_.idle_timeout)
            failure = fmt::format("stream idle timeout after {}s", seconds_of(*prepared_.idle_timeout));
        else if (end.failure == TransferFailure::TotalTimeout && prepared_.total_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*prepared_.total_timeout));
        else if (end.failure == TransferFailure::TooLarge)
            failure = fmt::format("upstream answer larger than {} MiB", prepared_.max_decoded_body >> 20);
        spdlog::warn("[Proxy] {} {}: the stream of provider {} ended early: {}", client_.http().method,
                     client_.http().path, p.id, end.message.empty() ? describe(end) : end.message);
    }
    if (converter_) {
        if (!client_gone_) write_frames(complete ? converter_->end() : converter_->error(failure));
        converter_.reset();
    }
    state_->status.add_estimated_output_tokens(token_estimate(streamed_chars_));
    if (complete) {
        usage::log_stream_response(*state_->log_writer, logging_, log_context(p), collector_->events(),
                                   collector_->first_token_ms(), status_);
        succeed(p);
        return sink_->end_stream();
    }
    ProxyError e = ProxyError::with_text(ProxyError::Kind::RequestFailed, failure);
    usage::log_failed_request(*state_->log_writer, logging_, log_context(p), e.status_code(), e.display());
    state_->status.record_error(failure);
    sink_->abort_stream();
}

void Exchange::advance() {
    permit_ = false;
    head_.clear();
    body_.clear();
    ++index_;
    next();
}

// Whole seconds of a budget, and 1 for a budget shorter than a second.
long long Exchange::seconds_of(std::chrono::milliseconds d) {
    auto n = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return n == 0 && d.count() > 0 ? 1 : n;
}

std::string Exchange::describe(const TransferEnd& end) {
    switch (end.failure) {
        case TransferFailure::FirstByteTimeout: return "no answer within the first-byte time-out";
        case TransferFailure::IdleTimeout: return "stream idle time-out";
        case TransferFailure::TotalTimeout: return "request time-out";
        case TransferFailure::TooLarge: return "decoded answer exceeds the size limit";
        case TransferFailure::Cancelled: return "client disconnected";
        default: return end.message.empty() ? "upstream connection failed" : end.message;
    }
}

void Exchange::succeed(const core::Provider& p) {
    state_->status.set_active_target(app_, p.id, p.name);
    state_->status.set_current_provider(p.id, p.name);
    if (!start_current_ || *start_current_ != p.id) switch_current(p);
    state_->status.record_success();
}

void Exchange::switch_current(const core::Provider& p) {
    {
        std::lock_guard lock(switch_mutex());
        auto now_current = dao::providers::get_current_provider(*state_->db, app_);
        if (now_current && *now_current != start_current_) return; // someone else switched meanwhile
        (void)dao::providers::set_current_provider(*state_->db, app_, p.id);
        (void)device_settings::set_current_provider(app_type_, p.id);
        // Reported under the switch lock, so listeners see the switches in the order they happened.
        if (dao::proxy::get_proxy_flags(*state_->db, app_).first) {
            if (state_->options.on_failover_switch) state_->options.on_failover_switch(state_->db, app_type_, p.id);
            else
                spdlog::error("[Failover] {} is taken over but nothing follows failovers in its live files; they stay "
                              "on the previous provider",
                              app_);
        }
    }
    state_->status.count_failover();
}

std::optional<std::chrono::milliseconds> Exchange::budget(std::int32_t seconds) const {
    if (!app_config_.auto_failover_enabled || seconds <= 0) return std::nullopt;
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
    bool identity = false; // the answer is asked for uncompressed
    OutboundRequest out;
};

// One upstream request for `p`, shaped from the provider's working body in a
// fixed order: model mapping, the Bedrock optimizers, Copilot model and
// request shaping (or the context-window suffix strip), format conversion,
// then the private-member filter and key sorting.
std::expected<OutboundRequest, ProxyError> Exchange::build(const core::Provider& p) {
    auto draft = begin_request(p);
    if (!draft) return std::unexpected(draft.error());
    if (auto shaped = shape_body(*draft); !shaped) return std::unexpected(shaped.error());
    aim_request(*draft);
    if (auto headed = add_headers(*draft); !headed) return std::unexpected(headed.error());
    bound_request(*draft);
    draft->out.share_body();
    return std::move(draft->out);
}

// The provider's adapter, endpoints and base URL; the conversion and Copilot
// facts of an earlier attempt forgotten.
std::expected<Exchange::Draft, ProxyError> Exchange::begin_request(const core::Provider& p) {
    const auto& adapter = proxy_transform::adapter_for(app_type_);
    const bool claude = app_type_ == core::AppType::Claude;
    Draft d{.p = p, .adapter = adapter, .claude = claude};
    d.client = client_.client_endpoint();
    d.endpoint = client_.upstream_endpoint(app_type_, p);
    auto base_url = adapter.extract_base_url(p);
    if (!base_url) return error(ProxyError::Kind::ConfigError, base_url.error().message);
    d.base = *base_url;
    d.full_url = p.meta && p.meta->is_full_url.value_or(false);
    d.copilot = claude && proxy_transform::claude::is_copilot_provider(p);
    conversion_.clear();
    copilot_meta_.reset();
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
    if (auto plain = client_.plain_passthrough_text(app_type_, d.p, optimizer_, d.copilot)) {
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
    d.codex_chat = app_type_ == core::AppType::Codex && proxy_transform::codex::needs_responses_to_chat(d.p, d.client);
    if (d.claude && optimizer_.enabled && is_bedrock_provider(d.p)) {
        if (optimizer_.thinking_optimizer) thinking_optimizer::optimize_thinking(body, optimizer_);
        if (optimizer_.cache_injection) cache_injector::inject_cache_control(body, optimizer_);
    }
    if (!d.copilot) return model_mapper::strip_context_window_suffix(std::move(body));
    body = copilot_model_map::normalize_request_model(std::move(body));
    if (sign_in_.copilot() && sign_in_.copilot()->models) copilot_models = sign_in_.copilot()->models.get();
    if (const json::Value* m = body.find("model"); m && m->is_string() && copilot_models)
        if (auto resolved = copilot_model_map::resolve_available_model(m->as_string(), *copilot_models))
            body["model"] = json::Value(std::move(*resolved));
    if (copilot_config_.enabled)
        copilot_meta_ =
            copilot_optimizer::optimize(body, *client_.client_body(), client_.header("anthropic-beta").has_value(),
                                        client_.header("x-session-id"), copilot_config_);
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
        d.format = d.copilot ? copilot_format(body, copilot_models) : proxy_transform::claude::claude_api_format(d.p);
        proxy_transform::claude::ensure_tool_use_thinking(body, d.p, d.format);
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
        state_->stores.codex_chat_history.apply_history(body, chat_conversation_);
        tool_names_ = proxy_transform::transform_codex_chat::build_tool_context(body).names;
        (void)proxy_transform::codex::resolve_chat_model(d.p, body);
        auto reasoning = proxy_transform::codex::resolve_chat_reasoning(d.p, body);
        auto converted = proxy_transform::transform_codex_chat::responses_to_chat_request(std::move(body), reasoning);
        if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
        conversion_ = "codex_chat";
        return std::move(*converted);
    }
    if (convert && d.claude) {
        auto converted = proxy_transform::claude::transform_claude_request(std::move(body), d.p, d.format, session_id_,
                                                                           &state_->stores.gemini_shadow);
        if (!converted) return error(ProxyError::Kind::TransformError, converted.error().message);
        conversion_ = d.format == "anthropic" ? "openai_chat" : d.format;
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
    if (auto auth = d.adapter.extract_auth(d.p))
        if (auto st = add_auth(d.adapter, *auth, headers); !st) return std::unexpected(st.error());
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
    out.stream_expected = stream_;
    if (stream_) {
        out.first_byte_timeout = std::min(budget(app_config_.streaming_first_byte_timeout).value_or(limit), limit);
        out.idle_timeout = std::min(budget(app_config_.streaming_idle_timeout).value_or(limit), limit);
        out.total_timeout = limit;
    } else {
        out.total_timeout = std::min(budget(app_config_.non_streaming_timeout).value_or(limit), limit);
    }
}

std::expected<void, ProxyError> Exchange::add_auth(const proxy_transform::ProviderAdapter& adapter,
                                                   proxy_transform::AuthInfo auth, HeaderList& headers) {
    using proxy_transform::AuthStrategy;
    if (auth.strategy == AuthStrategy::GitHubCopilot) {
        auto token = sign_in_.copilot_token();
        if (!token) return error(ProxyError::Kind::AuthError, "GitHub Copilot 认证失败: " + token.error());
        forwarder::apply_copilot_headers(headers, *token, copilot_meta_);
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

// Copilot serves OpenAI's models through Responses, every other vendor through Chat.
std::string Exchange::copilot_format(const json::Value& body,
                                     const std::vector<copilot_model_map::CopilotModel>* models) {
    const json::Value* m = body.find("model");
    if (!m || !m->is_string() || !models) return "openai_chat";
    for (const auto& entry : *models)
        if (entry.id == m->as_string()) return iequals(entry.vendor, "openai") ? "openai_responses" : "openai_chat";
    return "openai_chat";
}

void Exchange::send(OutboundRequest req) { // a copy: the prepared request may be sent again
    auto self = shared_from_this();
    status_ = 0;
    body_.clear();
    relaying_ = false;
    if (client_gone_) {
        release_permit();
        return record_client_left(*providers_[index_]);
    }
    TransferCallbacks cb;
    abort_ = std::make_shared<TransferAbort>();
    cb.abort = abort_;
    cb.on_head = [self](std::uint16_t status, HeaderList headers) { self->on_head(status, std::move(headers)); };
    cb.on_data = [self](std::string_view piece) { return self->on_data(piece); };
    cb.on_done = [self](TransferEnd end) { self->on_done(std::move(end)); };
    cb.hold = [self](std::function<void()> resume) { return self->hold_upstream(std::move(resume)); };
    state_->outbound->start(std::move(req), std::move(cb));
}

} // namespace brindle::proxy::forwarder
