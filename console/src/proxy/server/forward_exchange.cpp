// The road of one model request, from the route to the answer. The connection
// (connection.cpp) reads the request and its route (routes.cpp) names it a
// model request; here an Exchange takes the provider order from the router and
// gives each admitted provider an attempt of its own (forward_attempt.cpp): the
// request built for it by a chain of stages (request_shaping.cpp: model mapping,
// optimizers, format conversion, credentials, URL and budgets) and sent, its
// answer relayed or buffered as it comes, and its end judged into a verdict
// (attempt_verdict.h). The attempt sends again while the verdict says so and
// hands back any other verdict once; the loop acts on it: the answer goes to
// the client (forward_answer.cpp), the next provider is tried, or the request
// ends with an error.
#include <spdlog/spdlog.h>

#include <utility>

#include "proxy/server/forward_exchange.h"

#include "json/writer.h"
#include "proxy/server/handlers.h"
#include "proxy/wire/session_id.h"
#include "proxy_transform/codex_chat_history.h"

namespace brindle::proxy::server {

using outbound::post_to_lane;
using request::build_request;
using request::Prepared;
using request::provider_facts;
using request::ShapingContext;
using request::ShapingParts;
using routing::Admission;
using wire::ClientGoneListener;
using wire::error_object_json;
using wire::HttpRequest;
using wire::HttpResponse;
using wire::ProxyError;
using wire::ResponseSink;
using wire::Route;

void handle_model_request(const std::shared_ptr<ProxyServerState>& state, Route route, std::string&& captured_path,
                          HttpRequest&& request, std::shared_ptr<ResponseSink>&& sink) {
    std::make_shared<Exchange>(state, route, std::move(captured_path), std::move(request), std::move(sink))->run();
}

} // namespace brindle::proxy::server

namespace brindle::proxy::server {

// The request's context: its body's facts, the settings of the routing
// snapshot and the provider order; then the first attempt.
void Exchange::run() {
    if (state_->loop) lane_ = state_->loop->lane_here();
    request_.app_type = *core::app_from_id(app_);
    request_.started = std::chrono::steady_clock::now();
    client_.take_parsed_body();
    const json::Value empty;
    const json::Value* parsed = client_.head();
    const json::Value& body = parsed ? *parsed : empty;
    state_->status.begin_request(parsed ? token_estimate(client_.body_chars()) : 0);
    if (body.is_object()) {
        if (const json::Value* s = body.find("stream"); s && s->is_bool()) request_.stream = s->as_bool();
        if (const json::Value* m = body.find("model"); m && m->is_string()) request_.model = m->as_string();
    }
    auto session = wire::extract_session_id(client_.http().headers, body, app_);
    if (session.provided_by_client()) request_.client_session = session.id;
    request_.session_id = std::move(session.id);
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
    const auto current = state_->router.current_provider(*snap, app_);
    if (current && *current) request_.start_current = (*current)->id;
    else request_.start_current = snap->current_id;
    request_.start_stored_current = snap->current_id;
    auto list = state_->router.ordered_providers(*snap, app_, &current);
    if (!list) return fail(list.error());
    request_.providers = std::move(*list);
    sink_->on_client_gone(std::weak_ptr<ClientGoneListener>(self()));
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
                              provider_facts(request_.app_type, request_.providers, p).get(), index_,
                              [this] { return resume_on_lane(); }))
            return wait_for_sign_in(); // resumed by the sign-in
        Admission admission = request_.bypass_breaker ? Admission{true, false} : state_->router.admit(p.id, app_);
        if (!admission.allowed) {
            ++index_;
            continue;
        }
        attempted_ = true;
        last_answer_.reset();
        last_provider_ = &p;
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

// One upstream request for `p`, shaped by the request's stages (request_shaping.h)
// from the context and the provider's facts; they change nothing, so the store of
// Gemini turns hears here that the session the request replays was used.
std::expected<Prepared, ProxyError> Exchange::build(const core::Provider& p, const json::Value* repaired) {
    const ShapingContext context{
        .app_type = request_.app_type,
        .stream = request_.stream,
        .session_id = request_.session_id,
        .chat_conversation = request_.chat_conversation,
        .optimizer = request_.optimizer,
        .copilot_config = request_.copilot_config,
        .providers = request_.providers,
        .budgets = {.auto_failover_enabled = request_.config.auto_failover_enabled,
                    .streaming_first_byte_timeout = request_.config.streaming_first_byte_timeout,
                    .streaming_idle_timeout = request_.config.streaming_idle_timeout,
                    .non_streaming_timeout = request_.config.non_streaming_timeout},
        .request_limit = state_->options.request_limit,
        .own_port = state_->own_port.load()};
    auto built = build_request(context,
                               ShapingParts{.client = client_,
                                            .repaired = repaired,
                                            .sign_in = sign_in_,
                                            .gemini_shadow = state_->stores.gemini_shadow,
                                            .codex_chat_history = state_->stores.codex_chat_history},
                               p);
    if (built && built->replays_gemini_session) state_->stores.gemini_shadow.mark_used(p.id, request_.session_id);
    return built;
}

} // namespace brindle::proxy::server
