// What goes back to the client at the end of a request (Exchange,
// forward_exchange.h): a whole answer delivered, a relayed stream ended, a
// provider's failed answer or an error in the client's format; and what a
// success changes (the status board, the current provider after a failover).
#include <spdlog/spdlog.h>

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

} // namespace

// A whole successful answer: converted to the client's format when the
// provider speaks another, counted, logged and sent. One that cannot be read
// or converted fails the request.
void Exchange::deliver(const core::Provider& p) {
    if (conversion_.empty()) {
        state_->status.add_estimated_output_tokens(token_estimate(char_count(body_)));
        succeed(p);
        usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), body_, status_);
        return sink_->send(HttpResponse{status_, head_, std::move(body_)});
    }
    if (conversion_ == "openai_responses" && is_chatgpt_account(p)) {
        // The ChatGPT backend streams even when asked not to: the events are
        // folded into the one Responses object they describe.
        auto aggregated = handlers::aggregate_responses_body(body_);
        if (!aggregated) return fail(aggregated.error());
        body_ = std::move(*aggregated);
    }
    const char* what = conversion_ == "codex_chat" ? "upstream chat json" : "upstream json";
    auto parsed = json::parse(body_);
    if (!parsed)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("parse {} failed: {}", what, parsed.error().to_string())));
    auto converted = convert_buffered(p, std::move(*parsed));
    if (!converted)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("transform {} failed: {}", what, converted.error().message)));
    if (conversion_ == "codex_chat") state_->stores.codex_chat_history.record_response(*converted, chat_conversation_);
    std::string text = json::to_string(*converted);
    state_->status.add_estimated_output_tokens(token_estimate(char_count(text)));
    succeed(p);
    usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), *converted, text, status_);
    sink_->send(HttpResponse::json(200, std::move(text)));
}

// The end of a relayed stream. Only a stream the upstream completed is a
// complete answer; any other end (the upstream dropped or reset the
// connection, fell silent, the client left, the proxy stopped) breaks the
// client's body off and records a failed request.
void Exchange::finish_stream(const core::Provider& p, const TransferEnd& ended) {
    TransferEnd end = ended;
    // The relay itself stopped the transfer over what the stream decoded to.
    if (decoding_.too_large) end.failure = TransferFailure::TooLarge;
    const bool complete = end.failure == TransferFailure::None && !client_gone_ && !decoding_.failure;
    std::string failure;
    if (!complete) {
        failure = "stream terminated before completion";
        if (decoding_.failure) failure = *decoding_.failure;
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

// Nothing goes back (the connection is gone); the request counts as failed, a
// stream as one cut short.
void Exchange::record_client_left(const core::Provider& p, const ProxyError& e) {
    usage::log_failed_request(*state_->log_writer, logging_, log_context(p), e.status_code(), e.display());
    state_->status.record_error(e.text());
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
