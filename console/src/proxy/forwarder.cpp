// The road of one model request, from the route to the answer. The connection
// (connection.cpp) reads the request and its route (routes.cpp) names it a
// model request; here an Exchange takes the provider order from the router and
// gives each admitted provider one attempt: the request built for it by a chain
// of stages (forward_exchange.cpp: model mapping, optimizers, format conversion,
// credentials, URL and budgets) and sent; its answer relayed or buffered as it
// comes (forward_answer.cpp). How the attempt ended is judged into a verdict
// (attempt_verdict.h), and the loop below acts on it: the answer goes to the
// client (forward_reply.cpp), the same provider is asked again, the next one is
// tried, or the request ends with an error.
#include <spdlog/spdlog.h>

#include <utility>

#include "proxy/attempt_verdict.h"
#include "proxy/char_count.h"
#include "proxy/forward_exchange.h"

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

// The loop: each provider in turn, as long as its breaker admits it, gets an
// attempt; one that cannot even be built is judged at once. The attempt's end
// comes back through on_done.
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
        last_provider_ = &p;
        auto built = build(p);
        if (!built) {
            if (act(build_failed(built.error()))) continue;
            return;
        }
        retries_ = 0;
        prepared_ = std::move(*built);
        return send(prepared_);
    }
    if (last_answer_) {
        // Every provider failed; the last one's own answer goes back to the client.
        return send_failed_answer(*last_provider_, std::move(*last_answer_));
    }
    fail_forwarding(last_error_ && attempted_ ? *last_error_ : ProxyError::of(ProxyError::Kind::NoAvailableProvider));
}

// An attempt's end, judged. A refusal the rectifier can repair is sent again
// repaired instead.
void Exchange::on_done(TransferEnd end) {
    // Bookkeeping comes before the last byte goes out, so a client that reads
    // /status right after its answer sees it counted.
    abort_.reset();
    if (!relaying_) decode_buffered(end);
    const AttemptEnd ended = attempt_end(std::move(end));
    const core::Provider& p = *providers_[index_];
    if (unreadable(ended))
        spdlog::warn("[Proxy] {} {}: the answer of provider {} could not be read: {}", client_.http().method,
                     client_.http().path, p.id,
                     ended.transfer.message.empty() ? describe(ended.transfer) : ended.transfer.message);
    std::optional<Verdict> repaired;
    if (refused(ended)) repaired = repair(p);
    if (act(repaired ? std::move(*repaired) : judge(ended))) next();
}

AttemptEnd Exchange::attempt_end(TransferEnd end) const {
    return AttemptEnd{.status = status_,
                      .transfer = std::move(end),
                      .relayed = relaying_,
                      .stream = stream_,
                      .claude = app_type_ == core::AppType::Claude,
                      .converted = !conversion_.empty(),
                      .rectified = rectified_,
                      .retry_left = retries_ < max_retries_,
                      .client_gone = client_gone_,
                      .over_budget = over_budget_,
                      .body = body_,
                      .first_byte_timeout = prepared_.first_byte_timeout,
                      .total_timeout = prepared_.total_timeout};
}

// Does what a verdict says; true when the next provider's turn has come.
bool Exchange::act(Verdict verdict) {
    const core::Provider& p = *providers_[index_];
    if (auto* done = std::get_if<Done>(&verdict)) {
        if (relaying_) finish_stream(p, done->stream_end);
        else deliver(p);
        return false;
    }
    if (auto* retry = std::get_if<Retry>(&verdict)) {
        if (retry->repaired) {
            retries_ = 0;
            prepared_ = std::move(*retry->repaired);
        } else {
            ++retries_;
        }
        send(prepared_);
        return false;
    }
    if (auto* over = std::get_if<FailOver>(&verdict)) {
        report_failure(over->note);
        if (over->keep_answer) last_answer_ = Answer{status_, std::move(head_), std::move(body_), conversion_};
        last_error_ = std::move(over->error);
        head_.clear();
        body_.clear();
        ++index_;
        return true;
    }
    end_with(p, std::get<Fail>(verdict));
    return false;
}

// A request that ends with an error; the half-open trial it held is given back.
void Exchange::end_with(const core::Provider& p, const Fail& failed) {
    release_permit();
    switch (failed.reply) {
        case Reply::Error: return fail(failed.error);
        case Reply::ForwardingError: return fail_forwarding(failed.error);
        case Reply::UpstreamAnswer:
            return send_failed_answer(p, Answer{status_, std::move(head_), std::move(body_), conversion_});
        case Reply::Nothing:
        case Reply::ProxyFull: break;
    }
    body_ = std::string();
    answer_hold_.reset();
    if (failed.reply == Reply::Nothing) return record_client_left(p, failed.error);
    const std::string& text = failed.error.text();
    usage::log_failed_request(*state_->log_writer, logging_, log_context(p), 503, text);
    state_->status.record_error(text);
    sink_->send(HttpResponse::json(503, error_object_json(text, "proxy_error")));
}

// Small facts of providers and texts the exchange and its callers share.

bool is_chatgpt_account(const core::Provider& p) {
    return p.meta && p.meta->provider_type && *p.meta->provider_type == "codex_oauth";
}

std::uint64_t char_count(std::string_view text) {
    return utf8_char_count(text);
}

std::uint64_t token_estimate(std::uint64_t chars) {
    return (chars + 3) / 4;
}

} // namespace brindle::proxy::forwarder
