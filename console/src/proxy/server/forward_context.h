// Private to the server library: the context of one model request that each of
// its provider attempts reads (forward_attempt.h) and the exchange
// (forward_exchange.h) owns. It holds what the request brought and what run()
// learned from it and from the routing snapshot, set once; an attempt adds
// nothing to it but the client's leaving and its share of the answers' bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy_records.h"
#include "database/dao/proxy.h"
#include "proxy/routing/provider_router.h"
#include "proxy/server/attempt_verdict.h"
#include "proxy/request/client_request.h"
#include "proxy/request/request_shaping.h"
#include "proxy/server/server_state.h"
#include "proxy/wire/body_budget.h"
#include "proxy/wire/http_types.h"
#include "proxy_transform/transform_codex_chat.h"
#include "proxy_transform/transform_gemini.h"

namespace brindle::proxy::server {

namespace dao = database::dao;

bool is_chatgpt_account(const core::Provider& p);
// Characters (Unicode scalar values) of a UTF-8 text.
std::uint64_t char_count(std::string_view text);
std::uint64_t token_estimate(std::uint64_t chars);

// The request as received, and what the exchange's run() learns from it and
// from the routing snapshot; set once, never changed by an attempt.
struct RequestFacts {
    core::AppType app_type = core::AppType::Claude;
    bool stream = false;
    std::string model = "unknown";
    std::string session_id;
    std::optional<std::string> client_session; // the session id when the client named one
    // The conversation a Codex chat answer's tool calls are stored under and
    // the next request's calls are looked up under: one key for both, or a
    // client naming its session only by "prompt_cache_key" loses its calls.
    std::optional<std::string> chat_conversation;
    std::chrono::steady_clock::time_point started;
    bool logging = true;
    database::dao::proxy::AppProxyConfig config;
    bool bypass_breaker = true;
    std::uint32_t max_retries = 0;
    std::optional<std::string> start_current;        // as routing takes it: the device's choice first
    std::optional<std::string> start_stored_current; // the database's, as the request read it
    std::vector<routing::SharedProvider> providers;  // the snapshot's records; never changed once set
    core::OptimizerConfig optimizer;
    core::RectifierConfig rectifier;
    core::CopilotOptimizerConfig copilot_config;
    proxy_transform::transform_gemini::DeclaredToolParams declared;
};

// What one provider's attempt (forward_attempt.h) may reach of the request it
// serves: its facts, the client's request, the server's parts it sends and
// reports through, the client's sink, its share of the answers' bound, and
// the two ways back (a request built, a verdict handed over). The exchange is
// the one host; an attempt sees nothing else of it.
class AttemptHost {
public:
    // The request for provider `p`, built by the request's stages from the
    // client's body, or from `repaired` (the body as the provider's refusal
    // repaired it) when given.
    virtual std::expected<request::Prepared, wire::ProxyError> build(const core::Provider& p,
                                                                     const json::Value* repaired) = 0;
    // How the attempt under way ended, when it is not its own to act on (a retry is).
    virtual void on_verdict(Verdict verdict) = 0;

    virtual const RequestFacts& facts() const = 0;
    virtual const request::ClientRequest& client() const = 0;
    virtual ProxyServerState& server() = 0;
    virtual wire::ResponseSink& sink() = 0;
    virtual const std::string& app() const = 0; // the tool's id ("claude", ...)
    virtual bool client_gone() const = 0;
    // A write the client did not take: the client has left.
    virtual void note_client_gone() = 0;
    // Grows the request's share of the answers' bound to at least `bytes`, in
    // steps of `step`; false when there is no room left.
    virtual bool hold_answer(std::size_t bytes, std::size_t step) = 0;
    // The request, kept alive by the holder (a send under way, a write in flight).
    virtual std::shared_ptr<AttemptHost> hold() = 0;

    virtual ~AttemptHost() = default;
};

class ExchangeContext : public AttemptHost, public std::enable_shared_from_this<ExchangeContext> {
public:
    // The request is moved in once, from the connection's own, and not again on its way here.
    ExchangeContext(const std::shared_ptr<ProxyServerState>& st, wire::Route route, std::string&& captured,
                    wire::HttpRequest&& req, std::shared_ptr<wire::ResponseSink>&& sink)
        : state_(st), client_(route, std::move(captured), std::move(req)), sink_(std::move(sink)),
          app_(route_app(route)) {}
    ~ExchangeContext() override = default;

    using Request = RequestFacts;

    const RequestFacts& facts() const final { return request_; }
    const request::ClientRequest& client() const final { return client_; }
    ProxyServerState& server() final { return *state_; }
    wire::ResponseSink& sink() final { return *sink_; }
    const std::string& app() const final { return app_; }
    bool client_gone() const final { return client_gone_; }
    void note_client_gone() final { client_gone_ = true; }
    bool hold_answer(std::size_t bytes, std::size_t step) final {
        return state_->answers->hold_at_least(answer_hold_, bytes, step);
    }
    std::shared_ptr<AttemptHost> hold() final { return shared_from_this(); }

protected:
    std::shared_ptr<ProxyServerState> state_;
    request::ClientRequest client_;
    std::shared_ptr<wire::ResponseSink> sink_;
    std::string app_;
    Request request_;
    std::atomic<bool> client_gone_{false};
    // This request's share of the bound on what answers hold at once.
    wire::BodyBudget::HoldPtr answer_hold_;
};

} // namespace brindle::proxy::server
