// Private to the server library: the exchange of one model request with its
// providers. Its road is forward_exchange.cpp's, top-down: the entry, the
// request's context (forward_context.h), the loop that gives each admitted
// provider an attempt of its own (forward_attempt.h) and acts on the verdict
// the attempt hands back (attempt_verdict.h); an attempt's request is built by
// the stages of request_shaping.h. What goes back to the client at the end is
// forward_answer.cpp's.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "proxy/outbound/event_loop.h"
#include "proxy/request/copilot_model_map.h"
#include "proxy/request/copilot_optimizer.h"
#include "proxy/server/attempt_verdict.h"
#include "proxy/server/forward_attempt.h"
#include "proxy/server/forward_context.h"
#include "proxy/server/forward_sign_in.h"
#include "proxy/usage/logger.h"
#include "proxy_transform/provider_adapters.h"

namespace brindle::proxy::server {

class Exchange final : public ExchangeContext, public wire::ClientGoneListener {
public:
    using ExchangeContext::ExchangeContext;

    void run();

    // One upstream request for `p`, built by the request's stages (request_shaping.h);
    // the Gemini session it replays is marked as used.
    std::expected<request::Prepared, wire::ProxyError> build(const core::Provider& p,
                                                             const json::Value* repaired) override;
    void on_verdict(Verdict verdict) override;

private:
    struct Answer {
        std::uint16_t status;
        wire::HeaderList headers;
        std::string body;
        std::string conversion; // the wire format the answer came in, when converted
    };

    std::shared_ptr<Exchange> self() { return std::static_pointer_cast<Exchange>(shared_from_this()); }
    std::weak_ptr<Exchange> weak_self() { return self(); }

    // ---- the loop over the providers and what each attempt's verdict does ----

    // Gives the providers from index_ on an attempt each until one is under way.
    void next();
    // Does what a verdict says; true when the next provider's turn has come.
    bool act(Verdict verdict);
    void end_with(const core::Provider& p, const Fail& failed);
    // The client closed its connection: the attempt in flight ends, no other starts.
    void client_left() override;

    // ---- what goes back to the client (forward_answer.cpp) ----

    usage::UsageLogContext log_context(const core::Provider& p) const;
    void fail(const wire::ProxyError& e);
    // A forwarding failure: Codex clients get their own error body.
    void fail_forwarding(const wire::ProxyError& e);
    std::string forwarded_endpoint() const;
    // A whole successful answer, converted when the provider speaks another format.
    void deliver(const core::Provider& p);
    proxy_transform::JsonResult convert_buffered(const core::Provider& p, json::Value parsed);
    void send_failed_answer(const core::Provider& p, Answer answer);
    // A failed answer of a converted provider in the client's own format: a
    // Responses error for Codex, an Anthropic error for Claude clients.
    std::optional<std::string> converted_error(const Answer& answer) const;
    // The end of a relayed stream. Only a stream the upstream completed is a
    // complete answer; any other end (the upstream dropped or reset the
    // connection, fell silent, the client left, the proxy stopped) breaks the
    // client's body off and records a failed request.
    void finish_stream(const core::Provider& p, const wire::TransferEnd& end);
    void record_client_left(const core::Provider& p, const wire::ProxyError& e);
    void succeed(const core::Provider& p, std::uint64_t estimated_output_tokens);
    void switch_current(const core::Provider& p);

    // ---- the sign-in a provider's attempt waits for ----

    // How a sign-in that finished elsewhere resumes this request on its lane.
    SignInSessions::Resume resume_on_lane();
    void wait_for_sign_in();
    void end_sign_in_wait();

    // The loop: whose turn it is, the attempt under way, and what the tries so far left.
    std::size_t index_ = 0; // the provider whose turn it is, in request_.providers
    std::shared_ptr<ProviderAttempt> attempt_;
    bool attempted_ = false;
    const core::Provider* last_provider_ = nullptr; // one of request_.providers
    std::optional<wire::ProxyError> last_error_;
    std::optional<Answer> last_answer_;

    // The lane this request runs on, where a sign-in that finished elsewhere resumes it.
    std::shared_ptr<outbound::LaneRef> lane_;
    SignInSessions sign_in_;
    // While the session is fetched the request is held by the server (which
    // ends it at a stop past its grace), under this id; 0 when not waiting.
    std::uint64_t sign_in_hold_ = 0;
};

} // namespace brindle::proxy::server
