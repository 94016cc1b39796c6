// What goes back to the client at the end of a model request (Exchange,
// forward_exchange.h), from the answer its attempt received
// (forward_attempt.cpp): a whole answer delivered, a relayed stream ended, a
// provider's failed answer or an error in the client's format; and what a
// success changes (the status board, the current provider after a failover).
#include <spdlog/spdlog.h>

#include <array>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "database/dao/providers.h"
#include "database/dao/provider_store.h"
#include "device_settings/settings.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy/request/responses_aggregate.h"
#include "proxy/server/forward_exchange.h"
#include "proxy/server/switch_recorder.h"
#include "proxy/wire/codex_error_body.h"
#include "proxy/server/handlers.h"
#include "proxy/wire/http_wire.h"
#include "proxy_transform/claude.h"
#include "text/utf8.h"

namespace brindle::proxy::server {

using wire::codex_error_response;
using wire::cut_to_bytes;
using wire::find_header_value;
using wire::HeaderList;
using wire::HttpResponse;
using wire::OutboundRequest;
using wire::ProxyError;
using wire::Route;
using wire::TransferEnd;
using wire::TransferFailure;
using wire::upstream_error_message;

proxy_transform::JsonResult Exchange::convert_buffered(const core::Provider& p, json::Value parsed) {
    if (attempt_->prepared().conversion == "codex_chat")
        return proxy_transform::transform_codex_chat::chat_to_responses_response(std::move(parsed),
                                                                                 attempt_->prepared().tool_names);
    if (attempt_->prepared().conversion == "gemini_native")
        return proxy_transform::transform_gemini::gemini_to_anthropic(
            std::move(parsed), &state_->stores.gemini_shadow, p.id, request_.session_id,
            request_.declared.empty() ? nullptr : &request_.declared);
    return proxy_transform::claude::upstream_response_to_anthropic(std::move(parsed));
}

// ---- what goes back to the client at the end ----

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
    AttemptReply& reply = attempt_->reply();
    const std::string& conversion = attempt_->prepared().conversion;
    if (conversion.empty()) {
        succeed(p, token_estimate(char_count(reply.body)));
        if (!request_.logging)
            return sink_->send(HttpResponse{reply.status, std::move(reply.head), std::move(reply.body)});
        // The client's answer and the log row read one text.
        auto body = std::make_shared<const std::string>(std::move(reply.body));
        usage::log_buffered_response(*state_->log_writer, true, log_context(p), body, reply.status);
        return sink_->send(
            HttpResponse{.status = reply.status, .headers = std::move(reply.head), .shared_body = std::move(body)});
    }
    if (conversion == "openai_responses" && is_chatgpt_account(p)) {
        // The ChatGPT backend streams even when asked not to: the events are
        // folded into the one Responses object they describe.
        auto aggregated = request::aggregate_responses_body(reply.body);
        if (!aggregated) return fail(aggregated.error());
        reply.body = std::move(*aggregated);
    }
    const char* what = conversion == "codex_chat" ? "upstream chat json" : "upstream json";
    // An answer converted for a Claude client: a plain one is converted as it is read,
    // and the client's answer and its log row read the one text that gives; any
    // other is read for what its conversion takes (unless its format needs more); an
    // answer that cannot be so read is read whole, which names what is wrong with it.
    const bool for_claude = conversion != "codex_chat" && conversion != "gemini_native";
    if (for_claude)
        if (auto text = proxy_transform::claude::plain_chat_answer_to_anthropic(reply.body)) {
            succeed(p, token_estimate(char_count(*text)));
            auto body = std::make_shared<const std::string>(std::move(*text));
            usage::log_buffered_response(*state_->log_writer, request_.logging, log_context(p), body, reply.status);
            return sink_->send(HttpResponse{
                .status = 200, .headers = {{"Content-Type", "application/json"}}, .shared_body = std::move(body)});
        }
    std::optional<json::Value> members;
    if (for_claude) members = proxy_transform::claude::read_upstream_answer(reply.body);
    auto parsed = members ? json::Result<json::Value>(std::move(*members)) : json::parse(reply.body);
    if (!parsed)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("parse {} failed: {}", what, parsed.error().to_string())));
    auto converted = convert_buffered(p, std::move(*parsed));
    if (!converted)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("transform {} failed: {}", what, converted.error().message)));
    if (conversion == "codex_chat")
        state_->stores.codex_chat_history.record_response(*converted, request_.chat_conversation);
    std::string text = json::to_string(*converted);
    succeed(p, token_estimate(char_count(text)));
    usage::log_buffered_response(*state_->log_writer, request_.logging, log_context(p), *converted, text, reply.status);
    sink_->send(HttpResponse::json(200, std::move(text)));
}

// The end of a relayed stream. Only a stream the upstream completed is a
// complete answer; any other end (the upstream dropped or reset the
// connection, fell silent, the client left, the proxy stopped) breaks the
// client's body off and records a failed request.
void Exchange::finish_stream(const core::Provider& p, const TransferEnd& ended) {
    AttemptReply& reply = attempt_->reply();
    const OutboundRequest& sent = attempt_->prepared().request;
    TransferEnd end = ended;
    // The relay itself stopped the transfer over what the stream decoded to.
    if (reply.decoding.too_large) end.failure = TransferFailure::TooLarge;
    const bool complete = end.failure == TransferFailure::None && !client_gone_ && !reply.decoding.failure;
    std::string failure;
    if (!complete) {
        failure = "stream terminated before completion";
        if (reply.decoding.failure) failure = *reply.decoding.failure;
        else if (end.failure == TransferFailure::FirstByteTimeout && sent.first_byte_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*sent.first_byte_timeout));
        else if (end.failure == TransferFailure::IdleTimeout && sent.idle_timeout)
            failure = fmt::format("stream idle timeout after {}s", seconds_of(*sent.idle_timeout));
        else if (end.failure == TransferFailure::TotalTimeout && sent.total_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*sent.total_timeout));
        else if (end.failure == TransferFailure::TooLarge)
            failure = fmt::format("upstream answer larger than {} MiB", sent.max_decoded_body >> 20);
        spdlog::warn("[Proxy] {} {}: the stream of provider {} ended early: {}", client_.http().method,
                     client_.http().path, p.id, end.message.empty() ? describe(end) : end.message);
    }
    if (reply.converter) {
        if (!client_gone_) attempt_->write_frames(complete ? reply.converter->end() : reply.converter->error(failure));
        reply.converter.reset();
    }
    if (complete) {
        usage::log_stream_response(*state_->log_writer, request_.logging, log_context(p), reply.collector->events(),
                                   reply.collector->first_token_ms(), reply.status);
        succeed(p, token_estimate(reply.streamed_chars));
        return sink_->end_stream();
    }
    state_->status.add_estimated_output_tokens(token_estimate(reply.streamed_chars));
    ProxyError e = ProxyError::with_text(ProxyError::Kind::RequestFailed, failure);
    usage::log_failed_request(*state_->log_writer, request_.logging, log_context(p), e.status_code(), e.display());
    state_->status.record_error(failure);
    sink_->abort_stream();
}

void Exchange::send_failed_answer(const core::Provider& p, Answer answer) {
    usage::log_buffered_response(*state_->log_writer, request_.logging, log_context(p), answer.body, answer.status);
    auto message = upstream_error_message(answer.body);
    HttpResponse response;
    if (auto converted = converted_error(answer)) {
        response = HttpResponse::json(answer.status, std::move(*converted));
    } else {
        HeaderList h;
        if (const std::string* ct = find_header_value(answer.headers, "Content-Type"))
            h.emplace_back("Content-Type", *ct);
        // A body the relay could not decode goes out as it came, still encoded.
        if (const std::string* ce = find_header_value(answer.headers, "Content-Encoding"))
            h.emplace_back("Content-Encoding", *ce);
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
        usage::log_failed_request(*state_->log_writer, request_.logging, log_context(*last_provider_), e.status_code(),
                                  e.display());
    state_->status.record_proxy_error(e);
    sink_->send(HttpResponse::json(e.status_code(), e.response_body()));
}

// A forwarding failure: Codex clients get their own error body.
void Exchange::fail_forwarding(const ProxyError& e) {
    if (request_.app_type != core::AppType::Codex) return fail(e);
    const core::Provider* concerned =
        last_provider_ ? last_provider_ : (request_.providers.empty() ? nullptr : request_.providers.front().get());
    if (concerned)
        usage::log_failed_request(*state_->log_writer, request_.logging, log_context(*concerned), e.status_code(),
                                  e.display());
    state_->status.record_proxy_error(e);
    std::optional<std::string> name;
    if (concerned) name = concerned->name;
    sink_->send(codex_error_response(e, name, request_.model, forwarded_endpoint()));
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
    usage::log_failed_request(*state_->log_writer, request_.logging, log_context(p), e.status_code(), e.display());
    state_->status.record_error(e.text());
}

void Exchange::succeed(const core::Provider& p, std::uint64_t estimated_output_tokens) {
    if (!request_.start_current || *request_.start_current != p.id) switch_current(p);
    state_->status.record_success(app_, p.id, p.name, estimated_output_tokens);
}

// Recorded off the lane: the database may be held by another for seconds.
void Exchange::switch_current(const core::Provider& p) {
    state_->switches->record([db = state_->db, status = &state_->status, listener = state_->options.on_failover_switch,
                              app = app_, app_type = request_.app_type, started_on = request_.start_stored_current,
                              id = p.id] {
        {
            std::lock_guard lock(switch_mutex());
            // Someone else switched meanwhile (this process or another): theirs stands.
            auto switched = dao::provider_store::set_current_if(*db, app_type, started_on, id);
            if (switched && !*switched) return;
            (void)device_settings::set_current_provider(app_type, id);
            // Reported under the switch lock, so listeners see the switches in the order they happened.
            if (dao::proxy::get_proxy_flags(*db, app).first) {
                if (listener) listener(db, app_type, id);
                else
                    spdlog::error("[Failover] {} is taken over but nothing follows failovers in its live files; they "
                                  "stay on the previous provider",
                                  app);
            }
        }
        status->count_failover();
    });
}

} // namespace brindle::proxy::server
