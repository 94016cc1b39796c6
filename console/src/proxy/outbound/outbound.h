// Outbound HTTP for the forwarder: libcurl's multi interface driven by the
// proxy's event loop. Bodies arrive piece by piece through callbacks (never
// buffered whole here), paused while the receiver is behind; bodies are handed
// on as they came (the relay decodes them) and cut off at a size limit; each
// transfer may use its own
// HTTP/HTTPS/SOCKS proxy. Idle upstream connections are kept up to 10 per host
// and dropped as soon as the upstream closes them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "proxy/outbound/event_loop.h"
#include "proxy/wire/transfer.h"

namespace brindle::proxy::direct_client {
struct DirectUrl;
class DirectLane;
} // namespace brindle::proxy::direct_client

namespace brindle::proxy::outbound {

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
bool carried_directly(const wire::OutboundRequest& request);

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
    void start(wire::OutboundRequest request, wire::TransferCallbacks callbacks);
    // The same for a request the caller keeps alive and unchanged until the
    // transfer's on_done has run (see TransferRequest): it is sent without a copy.
    void start_kept(const wire::OutboundRequest& request, wire::TransferCallbacks callbacks);
    // Ends every transfer in progress with `TransferFailure::Stopped`, and every
    // later one as soon as it starts (the proxy is stopping). Returns at once.
    void stop_all();

    struct Impl;
    struct Http1Refusals; // TLS origins that refused HTTP/1.1

private:
    void start_transfer(wire::TransferRequest&& request, wire::TransferCallbacks&& callbacks);
    std::shared_ptr<const direct_client::DirectUrl> direct_for(const wire::OutboundRequest& request) const;
    EventLoop::Impl* loop_;
    UpstreamClient client_;
    std::vector<std::shared_ptr<Impl>> impls_;                       // one curl multi per lane
    std::vector<std::shared_ptr<direct_client::DirectLane>> direct_; // the proxy's own client, one per lane
    std::shared_ptr<Http1Refusals> refusals_;
};

} // namespace brindle::proxy::outbound
