// Private to the server library: one provider's try at a model request. The
// exchange's loop (forward_exchange.cpp) makes one for each admitted provider
// and is its host (AttemptHost, forward_context.h: all the try reaches of it);
// it owns everything its try holds (the prepared request, its retries, the
// breaker's permit, the answer as it comes in), sends its request again while
// its verdict says so (a transient failure with retries left, or a repaired
// request) and hands every other verdict back to the exchange once. A retry
// starts the answer afresh; the next provider gets an attempt of its own, so
// nothing of this one is reset by hand. forward_attempt.cpp holds its flow and
// its answer as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/server/attempt_verdict.h"
#include "proxy/server/forward_context.h"
#include "proxy/usage/logger.h"
#include "proxy/wire/body_decoder.h"
#include "proxy_transform/codex_chat_history.h"
#include "proxy_transform/streaming.h"

namespace brindle::proxy::server {

// A relayed stream's decoding (bodies come from the clients as sent).
struct StreamDecoding {
    wire::Decoder decoder;
    std::size_t decoded = 0;
    std::string encoding;
    std::string undecoded;                 // received, not yet decoded (the client is behind)
    bool paused = false;                   // decoding waits for the client; the upstream is held
    std::function<void()> resume_upstream; // set while the upstream is held for the decoding
    std::optional<std::string> failure;    // why the stream could not be decoded
    bool too_large = false;                // what the stream decoded to passed the bound
};

// One send's answer as it comes in, and what of it is written to the client.
struct AttemptReply {
    std::uint16_t status = 0;
    wire::HeaderList head;
    std::string body;
    bool relaying = false; // the answer goes to the client as a stream
    StreamDecoding decoding;
    std::uint64_t streamed_chars = 0; // characters given to the client in a relayed stream
    std::optional<usage::StreamUsageCollector> collector;
    std::unique_ptr<proxy_transform::streaming::SseStreamConverter> converter;
    std::optional<proxy_transform::codex_chat_history::CodexChatHistoryRecorder> recorder;
    bool over_budget = false; // the answer outgrew the room left in the answers' bound
};

class ProviderAttempt : public std::enable_shared_from_this<ProviderAttempt> {
public:
    // `permit`: a half-open trial the breaker gave the provider.
    ProviderAttempt(AttemptHost& request, const core::Provider& p, bool permit);

    // Builds the provider's request and sends it. A request that cannot be
    // built (or whose client has left) is judged at once: that verdict; none
    // while the try is under way (its verdict comes back through the context's
    // on_verdict, never before start returned: the clients post an end that
    // comes inside their start).
    std::optional<Verdict> start();

    const core::Provider& provider() const { return provider_; }
    const request::Prepared& prepared() const { return prepared_; }
    AttemptReply& reply() { return *reply_; }
    // The breaker hears how the try went; the half-open trial is given back unused.
    void report_success();
    void report_failure(const std::string& message);
    void release_permit();
    // The client closed its connection: the transfer in flight ends.
    void abort();
    // Converted events on their way to the client, as the stream's end writes them too.
    void write_frames(const proxy_transform::streaming::Frames& frames);

private:
    void send();
    void on_done(wire::TransferEnd end);
    // The facts of the send's end its verdict is judged from.
    AttemptEnd attempt_end(wire::TransferEnd end) const;
    // A Claude request refused over its thinking blocks is repaired once per
    // provider and sent again: the verdict, or none when it is not repaired.
    std::optional<Verdict> repair();

    // ---- the answer as it arrives ----
    void on_head(std::uint16_t status, wire::HeaderList headers);
    bool on_data(std::string_view piece);
    // One decoded piece of a relayed stream on its way to the client.
    void relay_piece(std::string_view piece);
    void write_to_client(std::string bytes);
    // A compressed stream's received bytes decoded while the client keeps up;
    // false when the stream must end (see StreamDecoding).
    bool decode_pending();
    void resume_decoding();
    // Asked by the upstream client after each piece: true pauses the upstream.
    bool hold_upstream(std::function<void()> resume);
    // Decodes a buffered answer whole as its head names it (see on_done).
    void decode_buffered(wire::TransferEnd& end);
    // Grows the request's share of the answer bound to `bytes`; false when there
    // is no room left.
    bool hold_answer(std::size_t bytes);
    void collect(std::string_view piece);

    AttemptHost& ex_; // the request this try serves, which owns it
    const core::Provider& provider_;
    bool permit_;
    std::uint32_t retries_ = 0;
    bool rectified_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    request::Prepared prepared_;
    std::optional<AttemptReply> reply_{std::in_place}; // made afresh for each send
    bool sent_ = false;                                // a send has used reply_
    std::optional<wire::TransferAbort> abort_;         // ends the send in flight
    // The request, kept while a send is under way (not longer: it owns this try).
    std::shared_ptr<AttemptHost> in_flight_;
};

} // namespace brindle::proxy::server
