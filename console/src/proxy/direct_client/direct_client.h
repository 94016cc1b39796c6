// Private to the proxy module's sources: the proxy's own HTTP/1.1 client, run
// on a lane's io_context next to that lane's curl multi (outbound.cpp). It
// carries the common case (a direct connection, plain or TLS, keep-alive) at a
// fraction of curl's per-transfer cost; what it cannot carry goes to curl.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/wire/transfer.h"

namespace brindle::proxy::direct_client {

// The idle connections of every lane, counted per upstream origin: a lane keeps a
// connection that falls idle only while its host has fewer than `per_host` idle in
// all, however unevenly the work is spread over the lanes. Both clients share it.
// A lane holds on to its origin's count, so that a request's take and give back
// are one atomic step each and no lock the other lanes wait on.
struct IdleBudget {
    using Count = std::atomic<int>;
    explicit IdleBudget(std::size_t limit);
    // The count of `origin`, for as long as the budget lives (one for each origin
    // the proxy has ever kept a connection to: its providers' hosts).
    Count& count(const std::string& origin);
    bool take(Count& idle) const;
    static void give_back(Count& idle) { idle.fetch_sub(1, std::memory_order_relaxed); }
    bool take(const std::string& origin) { return take(count(origin)); }
    void give_back(const std::string& origin) { give_back(count(origin)); }
    const int per_host;

private:
    std::mutex mutex_;
    std::map<std::string, Count, std::less<>> idle_; // nodes stay where they are
};

// The parts of an http:// or https:// URL the direct client sends by; none for
// any other URL (another scheme, credentials in it, characters a request line
// cannot carry as they are).
struct DirectUrl {
    bool tls = false;
    std::string host; // without brackets
    std::uint16_t port = 0;
    std::string host_header; // "host" or "host:port", as curl sends it
    std::string target;      // path and query, "/" at least
    std::string origin;      // "scheme://host:port"
};
std::optional<DirectUrl> parse_direct_url(std::string_view url);

// The TLS sessions the lanes keep, shared by them (a new connection on any lane
// resumes the session of its origin).
struct TlsSessions;
std::shared_ptr<TlsSessions> make_tls_sessions();

// A transfer's end handed to its `on_done` through the lane's queue: for an end
// that comes while its client's `start` is still on the stack (a stopping
// client, a socket refused at once), so that no caller meets its transfer's
// end before its start returned.
void end_later(boost::asio::io_context& ioc, std::function<void(wire::TransferEnd)> done, wire::TransferEnd end);

// Where a transfer goes that the direct client found it cannot carry after all
// (a TLS upstream that speaks no HTTP/1.1): the lane's curl multi.
using CurlFallback = std::function<void(const std::string& origin, wire::TransferRequest, wire::TransferCallbacks)>;

class DirectLane {
public:
    static std::shared_ptr<DirectLane> make(boost::asio::io_context& ioc, std::shared_ptr<IdleBudget> budget,
                                            std::shared_ptr<TlsSessions> sessions, CurlFallback fallback);
    virtual ~DirectLane() = default;
    // On the lane's thread only; `url` is the request's own, parsed.
    virtual void start(std::shared_ptr<const DirectUrl> url, wire::TransferRequest&& request,
                       wire::TransferCallbacks&& callbacks) = 0;
    virtual void stop_all() = 0;
    // Closes the pooled connections (the client is going away).
    virtual void close_idle() = 0;
};

} // namespace brindle::proxy::direct_client
