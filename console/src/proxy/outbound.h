// Outbound HTTP for the forwarder: libcurl's multi interface driven by the
// proxy's event loop. Bodies arrive piece by piece through callbacks (never
// buffered whole here), paused while the receiver is behind; bodies are handed
// on as they came (the relay decodes them) and cut off at a size limit; each
// transfer may use its own
// HTTP/HTTPS/SOCKS proxy. Idle upstream connections are kept up to 10 per host
// and dropped as soon as the upstream closes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proxy/event_loop.h"
#include "proxy/http_types.h"

namespace brindle::proxy {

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
    std::string message; // curl's text for failures (the proxy's own client gives the same texts)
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

// Which client carries upstream requests: the proxy's own (`Direct`, for what it
// covers, see `carried_directly`), or libcurl for every request.
enum class UpstreamClient { Direct, Curl };
// "BRINDLE_PROXY_UPSTREAM_CLIENT" set to "curl" selects libcurl for every request.
UpstreamClient upstream_client_from_environment();

// The rule that picks the client of one request when `Direct` is chosen: the
// proxy's own client carries an http:// or https:// URL without credentials in it
// that goes straight to its host, that is with no network proxy of its own
// (`proxy` absent, or "no proxy at all") and, when `proxy` is absent, no system
// proxy variable that curl would follow for its scheme (http_proxy; HTTPS_PROXY or
// https_proxy; ALL_PROXY or all_proxy). Everything else goes through libcurl (an
// HTTP/HTTPS/SOCKS proxy, another scheme, a URL a request line cannot carry as it
// is), and so does a TLS upstream that refused HTTP/1.1 (an HTTP/2-only server:
// curl asks it for HTTP/2), from that refusal on.
bool carried_directly(const OutboundRequest& request);

class OutboundClient {
public:
    // At most `idle_per_host` idle connections stay pooled per upstream origin, over
    // all lanes together. Sized from how many clients are served at once, a steady
    // load finds an idle connection for every request and never waits for a new
    // connection (a TLS handshake) to a provider.
    static constexpr std::size_t kMinIdlePerHost = 10;
    explicit OutboundClient(EventLoop& loop, std::size_t idle_per_host = kMinIdlePerHost,
                            UpstreamClient client = UpstreamClient::Direct);
    ~OutboundClient();
    OutboundClient(const OutboundClient&) = delete;
    OutboundClient& operator=(const OutboundClient&) = delete;

    // Starts a transfer; every callback runs on the event loop: on the calling
    // lane when called from one of the loop's threads, else on the first lane.
    void start(OutboundRequest request, TransferCallbacks callbacks);
    // Ends every transfer in progress with `TransferFailure::Stopped`, and every
    // later one as soon as it starts (the proxy is stopping). Returns at once.
    void stop_all();

    struct Impl;
    struct Http1Refusals; // TLS origins that refused HTTP/1.1

private:
    std::optional<struct DirectUrl> direct_for(const OutboundRequest& request) const;
    EventLoop::Impl* loop_;
    UpstreamClient client_;
    std::vector<std::shared_ptr<Impl>> impls_;              // one curl multi per lane
    std::vector<std::shared_ptr<class DirectLane>> direct_; // the proxy's own client, one per lane
    std::shared_ptr<Http1Refusals> refusals_;
};

} // namespace brindle::proxy
