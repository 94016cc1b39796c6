// The exchange of one model request with its providers. Its road is
// forward_exchange.cpp's, top-down: the entry, the request's context, the loop
// that gives each admitted provider one attempt and acts on the attempt's
// verdict (attempt_verdict.h), then the stages that build an attempt's request.
// The attempt's answer, relayed or buffered, and what goes back to the client
// at the end are forward_answer.cpp's. Its state comes in the same order: the
// request as received (`client_`, and `request_`, what run() learns from it),
// the attempt under way (`attempt_`), and the reply being received and
// written (`reply_`).
#pragma once

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <fmt/format.h>
#include <mutex>

#include "core/cli_values.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "json/reader.h"
#include "text/utf8.h"
#include "database/dao/settings.h"
#include "proxy/attempt_verdict.h"
#include "proxy/body_decoder.h"
#include "proxy/body_text.h"
#include "proxy/failover_hook.h"
#include "proxy/forward_client_request.h"
#include "proxy/forward_provider_facts.h"
#include "proxy/forward_sign_in.h"
#include "proxy/cache_injector.h"
#include "proxy/copilot_model_map.h"
#include "proxy/copilot_optimizer.h"
#include "proxy/event_loop_impl.h"
#include "proxy/gemini_url.h"
#include "proxy/handlers.h"
#include "proxy/network_proxy.h"
#include "proxy/model_mapper.h"
#include "proxy/outbound.h"
#include "proxy/responses_aggregate.h"
#include "proxy/request_builder.h"
#include "proxy/server.h"
#include "proxy/session_id.h"
#include "proxy/sign_in_hooks.h"
#include "proxy/thinking_optimizer.h"
#include "proxy/thinking_rectifier.h"
#include "proxy/usage/logger.h"
#include "json/writer.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/codex_chat_history.h"
#include "proxy_transform/provider_adapters.h"
#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "proxy_transform/streaming_responses.h"
#include "proxy_transform/text.h"
#include "proxy_transform/transform_codex_chat.h"
#include "proxy_transform/transform_gemini.h"
#include "device_settings/settings.h"

namespace brindle::proxy::forwarder {

namespace dao = database::dao;

bool is_chatgpt_account(const core::Provider& p);
// Characters (Unicode scalar values) of a UTF-8 text.
std::uint64_t char_count(std::string_view text);
std::uint64_t token_estimate(std::uint64_t chars);

class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(std::shared_ptr<ProxyServerState> st, Route route, std::string captured, HttpRequest req,
             std::shared_ptr<ResponseSink> sink)
        : state_(std::move(st)), client_(route, std::move(captured), std::move(req)), sink_(std::move(sink)),
          app_(route_app(route)) {}

    void run();

private:
    struct Answer {
        std::uint16_t status;
        HeaderList headers;
        std::string body;
        std::string conversion; // the wire format the answer came in, when converted
    };

    // ---- the request and the outcome of its attempts ----

    usage::UsageLogContext log_context(const core::Provider& p) const;
    void fail(const ProxyError& e);
    // A forwarding failure: Codex clients get their own error body.
    void fail_forwarding(const ProxyError& e);
    std::string forwarded_endpoint() const;
    // Tries the providers from index_ on until one attempt is under way.
    void next();
    // The facts of the attempt's end its verdict is judged from.
    AttemptEnd attempt_end(TransferEnd end) const;
    // Does what a verdict says; true when the next provider's turn has come.
    bool act(Verdict verdict);
    void end_with(const core::Provider& p, const Fail& failed);
    // A whole successful answer, converted when the provider speaks another format.
    void deliver(const core::Provider& p);
    void send_failed_answer(const core::Provider& p, Answer answer);
    // A failed answer of a converted provider in the client's own format: a
    // Responses error for Codex, an Anthropic error for Claude clients.
    std::optional<std::string> converted_error(const Answer& answer) const;
    void report_failure(const std::string& message);
    void report_success();
    void release_permit();
    void on_done(TransferEnd end);
    // The end of a relayed stream. Only a stream the upstream completed is a
    // complete answer; any other end (the upstream dropped or reset the
    // connection, fell silent, the client left, the proxy stopped) breaks the
    // client's body off and records a failed request.
    void finish_stream(const core::Provider& p, const TransferEnd& end);
    void succeed(const core::Provider& p);
    void switch_current(const core::Provider& p);

    // ---- one upstream attempt ----

    std::optional<std::chrono::milliseconds> budget(std::int32_t seconds) const;
    static std::unexpected<ProxyError> error(ProxyError::Kind kind, std::string text);
    // One upstream request for `p`, shaped from the provider's working body in a
    // fixed order: model mapping, the Bedrock optimizers, Copilot model and
    // request shaping (or the context-window suffix strip), format conversion,
    // then the private-member filter and key sorting; then its URL, headers
    // and bounds.
    std::expected<OutboundRequest, ProxyError> build(const core::Provider& p);
    // build()'s stages, in the order it runs them, each on the request so far.
    struct Draft;
    std::expected<Draft, ProxyError> begin_request(const core::Provider& p);
    std::expected<void, ProxyError> shape_body(Draft& d);
    json::Value mapped_body(Draft& d, const std::vector<copilot_model_map::CopilotModel>*& copilot_models);
    std::expected<json::Value, ProxyError>
    convert_body(Draft& d, json::Value body, const std::vector<copilot_model_map::CopilotModel>* copilot_models);
    void aim_request(Draft& d);
    std::expected<void, ProxyError> add_headers(Draft& d);
    void bound_request(Draft& d) const;
    std::expected<void, ProxyError> add_auth(const proxy_transform::ProviderAdapter& adapter,
                                             proxy_transform::AuthInfo auth, HeaderList& headers);
    // Copilot serves OpenAI's models through Responses, every other vendor through Chat.
    static std::string copilot_format(const json::Value& body,
                                      const std::vector<copilot_model_map::CopilotModel>* models);
    void send(OutboundRequest req); // a copy: the prepared request may be sent again
    void on_head(std::uint16_t status, HeaderList headers);
    bool on_data(std::string_view piece);
    // One decoded piece of a relayed stream on its way to the client.
    void relay_piece(std::string_view piece);
    // A compressed stream's received bytes decoded while the client keeps up;
    // false when the stream must end (see decoding_).
    bool decode_pending();
    void resume_decoding();
    // Asked by the upstream client after each piece: true pauses the upstream.
    bool hold_upstream(std::function<void()> resume);
    // Decodes a buffered answer whole as its head names it (see on_done).
    void decode_buffered(TransferEnd& end);
    // Grows the request's share of the answer bound to `bytes`; false when there
    // is no room left.
    bool hold_answer(std::size_t bytes);
    // The client closed its connection: the attempt in flight ends, no other starts.
    void client_left();
    void record_client_left(const core::Provider& p, const ProxyError& e);
    void write_frames(const proxy_transform::streaming::Frames& frames);
    void collect(std::string_view piece);
    proxy_transform::JsonResult convert_buffered(const core::Provider& p, json::Value parsed);
    // A Claude request refused over its thinking blocks is repaired once per
    // provider and sent again: the verdict, or none when it is not repaired.
    std::optional<Verdict> repair(const core::Provider& p);

    std::shared_ptr<ProxyServerState> state_;

    // ---- what a reader meets in order: the request as received, the attempt
    // under way, the reply being written ----

    // The request as received, and what run() learns from it and from the
    // routing snapshot; set once, never changed by an attempt.
    struct Request {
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
        dao::proxy::AppProxyConfig config;
        bool bypass_breaker = true;
        std::uint32_t max_retries = 0;
        std::optional<std::string> start_current;
        std::vector<SharedProvider> providers; // the snapshot's records; never changed once set
        core::OptimizerConfig optimizer;
        core::RectifierConfig rectifier;
        core::CopilotOptimizerConfig copilot_config;
        proxy_transform::transform_gemini::DeclaredToolParams declared;
    };

    // The attempts: whose turn it is, what its try holds, and what the tries so far left.
    struct Attempt {
        std::size_t index = 0; // the provider whose turn it is, in request_.providers
        bool permit = false;   // a half-open trial the breaker gave this provider
        bool attempted = false;
        std::optional<ProxyError> last_error;
        std::optional<Answer> last_answer;
        const core::Provider* last_provider = nullptr; // one of request_.providers
        std::uint32_t retries = 0;
        OutboundRequest prepared;
        bool rectified = false;
        std::chrono::steady_clock::time_point started; // first build for the current provider
        std::string
            conversion; // upstream format of a converted request ("codex_chat" for Codex); empty for passthrough
        proxy_transform::transform_codex_chat::ToolNameTable tool_names;
        std::optional<copilot_optimizer::CopilotRequestMeta> copilot_meta;
        // Ends the attempt in flight when the client leaves.
        std::shared_ptr<TransferAbort> abort;
    };

    // A relayed stream's decoding (bodies come from the clients as sent).
    struct StreamDecoding {
        Decoder decoder;
        std::size_t decoded = 0;
        std::string encoding;
        std::string undecoded;                 // received, not yet decoded (the client is behind)
        bool paused = false;                   // decoding waits for the client; the upstream is held
        std::function<void()> resume_upstream; // set while the upstream is held for the decoding
        std::optional<std::string> failure;    // why the stream could not be decoded
        bool too_large = false;                // what the stream decoded to passed the bound

        // A new answer's head: nothing decoded or held yet, no encoding until it names one.
        void restart() {
            decoder.begin(Decoder::Kind::Identity, false);
            undecoded.clear();
            paused = false;
            resume_upstream = nullptr;
            decoded = 0;
            failure.reset();
            too_large = false;
        }
    };

    // The reply: the attempt's answer as it comes in, and what is written to the client.
    struct ClientReply {
        std::uint16_t status = 0;
        HeaderList head;
        std::string body;
        bool relaying = false; // the answer goes to the client as a stream
        StreamDecoding decoding;
        std::uint64_t streamed_chars = 0; // characters given to the client in a relayed stream
        std::optional<usage::StreamUsageCollector> collector;
        std::unique_ptr<proxy_transform::streaming::SseStreamConverter> converter;
        std::optional<proxy_transform::codex_chat_history::CodexChatHistoryRecorder> recorder;
        // This request's share of the bound on what answers hold at once.
        BodyBudget::HoldPtr hold;
        bool over_budget = false; // the answer outgrew the room left in that bound

        // A send begins: no answer yet (the head of a failed one is dropped by drop_answer).
        void start_attempt() {
            status = 0;
            body.clear();
            relaying = false;
        }
        // The failed answer is let go: the next try's answer starts from nothing.
        void drop_answer() {
            head.clear();
            body.clear();
        }
    };

    ClientRequest client_;
    std::shared_ptr<ResponseSink> sink_;
    std::string app_;
    Request request_;
    Attempt attempt_;
    ClientReply reply_;
    std::atomic<bool> client_gone_{false};
    // The lane this request runs on, where a sign-in that finished elsewhere resumes it.
    std::shared_ptr<EventLoop::Impl::LaneRef> lane_;
    SignInSessions sign_in_;
    // How a sign-in that finished elsewhere resumes this request on its lane.
    SignInSessions::Resume resume_on_lane();
    // While the session is fetched the request is held by the server (which
    // ends it at a stop past its grace), under this id; 0 when not waiting.
    std::uint64_t sign_in_hold_ = 0;
    void wait_for_sign_in();
    void end_sign_in_wait();
};

} // namespace brindle::proxy::forwarder
