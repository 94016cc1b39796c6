// What one upstream transfer is made of, whichever client carries it: the
// request, the callbacks its answer comes through, how it ended and how its
// starter ends it early. Both clients (outbound.h, direct_client.h) read it;
// it knows neither.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "proxy/wire/http_types.h"

namespace brindle::proxy::wire {

struct OutboundProxy {
    std::string url; // "http://host:port", "socks5h://host:port"; no credentials in it; empty: no proxy at all
    std::optional<std::string> username, password;
};

struct OutboundRequest {
    std::string method = "POST";
    std::string url;
    HeaderList headers;
    std::string body;
    // When set, sent instead of `body`: copies of the request (retries) share one body.
    std::shared_ptr<const std::string> shared_body;
    std::optional<OutboundProxy> proxy;
    // Time budgets; absent means no limit.
    std::optional<std::chrono::milliseconds> first_byte_timeout; // until the answer's head
    std::optional<std::chrono::milliseconds> idle_timeout;       // between body pieces
    std::optional<std::chrono::milliseconds> total_timeout;      // whole exchange, the body included
    // Body bytes accepted as they come, streams too; the relay holds what they decode to to the same bound.
    std::size_t max_decoded_body = 64u << 20;
    // The client asked for a stream: its answer is read in small pieces (see outbound.cpp).
    bool stream_expected = false;

    // Moves `body` into `shared_body`.
    void share_body() {
        if (!shared_body) shared_body = std::make_shared<const std::string>(std::move(body));
        body.clear();
    }
    const std::string& payload() const { return shared_body ? *shared_body : body; }
};

// The request a transfer sends: its own, or one its starter keeps. A kept
// request stays alive and unchanged until the transfer's on_done has run (the
// transfer reads nothing of it after that), so a try that may send its
// request again hands it over without a copy.
class TransferRequest {
public:
    explicit TransferRequest(OutboundRequest own) : own_(std::move(own)) {}
    static TransferRequest kept(const OutboundRequest& request) { return TransferRequest(&request); }
    const OutboundRequest& operator*() const { return kept_ ? *kept_ : *own_; }
    const OutboundRequest* operator->() const { return &**this; }

private:
    explicit TransferRequest(const OutboundRequest* kept) : kept_(kept) {}
    // None for a kept request: handing one on moves a pointer, not an empty request.
    std::optional<OutboundRequest> own_;
    const OutboundRequest* kept_ = nullptr;
};

enum class TransferFailure {
    None,
    Connect,
    FirstByteTimeout,
    IdleTimeout,
    TotalTimeout,
    TooLarge,
    Cancelled,
    Other,
    Stopped, // the proxy is stopping
};

// Every transfer gives up connecting after this long.
inline constexpr std::chrono::seconds kConnectTimeout{30};

struct TransferEnd {
    TransferFailure failure = TransferFailure::None;
    std::string message; // the failure in the proxy's words (transfer_text.h), whichever client carried it
};

// Lets the one who started a transfer end it from its side (its client left):
// the transfer ends as `TransferFailure::Cancelled` and its connection is closed.
// Used on the transfer's lane only.
class TransferAbort {
public:
    // Called by the client that carries the transfer, once it runs.
    void bind(std::function<void()> end) {
        if (aborted_) return end();
        end_ = std::move(end);
    }
    // Called by that client when its transfer has ended or been handed on: an
    // abort after that reaches nothing.
    void unbind() { end_ = nullptr; }
    void abort() {
        aborted_ = true;
        if (auto end = std::exchange(end_, nullptr)) end();
    }
    bool aborted() const { return aborted_; }

private:
    std::function<void()> end_;
    bool aborted_ = false;
};

struct TransferCallbacks {
    std::function<void(std::uint16_t status, HeaderList headers)> on_head;
    // Returns false to stop the transfer (the client went away).
    std::function<bool(std::string_view piece)> on_data;
    std::function<void(TransferEnd end)> on_done; // exactly once
    // Asked after each piece: true pauses reading from the upstream until
    // `resume` is called (the client is behind); optional.
    std::function<bool(std::function<void()> resume)> hold;
    std::shared_ptr<TransferAbort> abort; // optional
};

} // namespace brindle::proxy::wire
