// One model request from context to answer: the provider order from the router,
// one attempt per admitted provider (failover on connection failures, time-outs,
// 429 and 5xx), the outcome of each attempt, and the current-provider switch
// after a failover. The attempt itself is forward_attempt.cpp's.
#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <mutex>

#include "proxy/char_count.h"
#include "proxy/codex_error_body.h"
#include "proxy/forward_exchange.h"

namespace brindle::proxy::forwarder {

bool is_chatgpt_account(const core::Provider& p) {
    return p.meta && p.meta->provider_type && *p.meta->provider_type == "codex_oauth";
}

std::uint64_t char_count(std::string_view text) {
    return utf8_char_count(text);
}

std::uint64_t token_estimate(std::uint64_t chars) {
    return (chars + 3) / 4;
}

namespace {

// The message of an upstream error body: its JSON error text, else its text,
// white space folded and cut to 180 characters.
std::optional<std::string> upstream_error_message(const std::string& body) {
    if (!text::is_valid_utf8(body)) return std::nullopt;
    std::string message;
    if (auto parsed = json::parse(body)) {
        bool found = false;
        for (const char* pointer : {"/error/message", "/message", "/detail", "/error"})
            if (const json::Value* v = proxy_transform::jx::pointer(*parsed, pointer); v && v->is_string()) {
                message = summarize_body_text(v->as_string());
                found = true;
                break;
            }
        if (!found) message = summarize_body_text(json::to_string(*parsed));
        if (message.empty() && !found) message = summarize_body_text(body);
    } else {
        message = summarize_body_text(body);
    }
    if (message.empty()) return std::nullopt;
    return message;
}

// A text cut to at most `limit` bytes on a character boundary, marked as cut.
std::string cut_to_bytes(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text + "...(truncated)";
}

// Switching the current provider after a failover is serialised process-wide and
// only happens when the provider current at the request's start is still current:
// two concurrent failovers cannot flip it back and forth.
std::mutex& switch_mutex() {
    static std::mutex m;
    return m;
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
    client_body_ = std::move(request_.json); // read by the listener
    if (client_body_ && request_.body.size() >= kHeldParsedFrom) {
        held_parsed_ = true;
        std::string().swap(request_.body);
    }
    const json::Value empty;
    const json::Value& body = client_body_ ? *client_body_ : empty;
    if (client_body_) state_->status.add_estimated_input_tokens(token_estimate(text_chars(body)));
    if (body.is_object()) {
        if (const json::Value* s = body.find("stream"); s && s->is_bool()) stream_ = s->as_bool();
        if (const json::Value* m = body.find("model"); m && m->is_string()) request_model_ = m->as_string();
    }
    auto session = handlers::extract_session_id(request_.headers, body, app_);
    session_id_ = session.id;
    if (session.provided_by_client()) client_session_ = session.id;
    if (route_ == Route::Gemini) stream_ = stream_ || gemini_stream_requested();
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
    next();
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
    switch (route_) {
        case Route::ChatCompletions: return "/chat/completions" + query_suffix();
        case Route::ResponsesCompact: return "/responses/compact" + query_suffix();
        default: return "/responses" + query_suffix();
    }
}

void Exchange::next() {
    while (index_ < providers_.size()) {
        const core::Provider& p = *providers_[index_];
        if (signed_for_ != index_ && awaiting_sign_in(p)) return; // resumed by the sign-in
        Admission admission = bypass_breaker_ ? Admission{true, false} : state_->router.admit(p.id, app_);
        if (!admission.allowed) {
            ++index_;
            continue;
        }
        attempted_ = true;
        last_answer_.reset();
        permit_ = admission.half_open_permit;
        repaired_body_.reset();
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
    if (relaying_) return finish_stream(p, end);
    if (end.failure == TransferFailure::Stopped) {
        // Not the provider's fault: no failover, no breaker report.
        release_permit();
        return fail_forwarding(ProxyError::with_text(ProxyError::Kind::ForwardFailed, "the proxy is stopping"));
    }
    if (end.failure == TransferFailure::None && status_ >= 200 && status_ < 300) {
        if (!conversion_.empty()) {
            if (conversion_ == "openai_responses" && is_chatgpt_account(p)) {
                // The ChatGPT backend streams even when asked not to: the events are
                // folded into the one Responses object they describe.
                auto aggregated = handlers::aggregate_responses_body(body_);
                if (!aggregated) return fail(aggregated.error());
                body_ = std::move(*aggregated);
            }
            std::optional<json::Value> parsed;
            if (auto v = json::parse(body_)) parsed = std::move(*v);
            auto converted = convert_buffered(p, std::move(parsed));
            if (!converted)
                return fail(ProxyError::with_text(ProxyError::Kind::TransformError, converted.error().message));
            if (conversion_ == "codex_chat")
                state_->stores.codex_chat_history.record_response(*converted, client_session_);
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
    if (status_ >= 200 && status_ < 300) {
        // The answer began (and was reported a success) but could not be completed.
        if (end.failure == TransferFailure::TotalTimeout && prepared_.total_timeout)
            return fail(
                ProxyError::with_text(ProxyError::Kind::Timeout, fmt::format("request timed out after {}s",
                                                                             seconds_of(*prepared_.total_timeout))));
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed, describe(end)));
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
void Exchange::finish_stream(const core::Provider& p, const TransferEnd& end) {
    const bool complete = end.failure == TransferFailure::None && !client_gone_;
    std::string failure;
    if (!complete) {
        failure = "stream terminated before completion";
        if (end.failure == TransferFailure::IdleTimeout && prepared_.idle_timeout)
            failure = fmt::format("stream idle timeout after {}s", seconds_of(*prepared_.idle_timeout));
        else if (end.failure == TransferFailure::TotalTimeout && prepared_.total_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*prepared_.total_timeout));
        spdlog::warn("stream from provider {} ended early: {}", p.id,
                     end.message.empty() ? describe(end) : end.message);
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

} // namespace brindle::proxy::forwarder

namespace brindle::proxy {

void handle_model_request(const std::shared_ptr<ProxyServerState>& state, Route route, std::string captured_path,
                          HttpRequest request, std::shared_ptr<ResponseSink> sink) {
    std::make_shared<forwarder::Exchange>(state, route, std::move(captured_path), std::move(request), std::move(sink))
        ->run();
}

} // namespace brindle::proxy
