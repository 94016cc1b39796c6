// The listener with its table of live connections: the cap, the kept-alive
// connections resting between requests, the drain at stop. Its socket and
// timer are Asio's and stay in listener.cpp (`Io`), so the server reads this
// header without Asio; a connection's session, Asio through and through, is
// in session.h. Private to this folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "proxy/outbound/event_loop.h"
#include "proxy/wire/body_budget.h"
#include "proxy/wire/routes.h"
#include "proxy/server/server_state.h"

namespace brindle::proxy::server {

class Session; // a connection, in session.h

// Shared bookkeeping of live connections, so that stop can close idle ones and
// wait for busy ones.
struct Listener : std::enable_shared_from_this<Listener> {
    // The listening socket and the accept back-off's timer: one for the
    // listener's whole life, never touched by a request.
    struct Io;

    Listener(outbound::EventLoop::Impl& l, std::shared_ptr<ProxyServerState> st, wire::ListenIdentity id,
             ConnectionLimits lim);
    ~Listener();

    // Binds `address` (an address literal, IPv6 in brackets) and `port` and
    // listens there: the port it got, or what went wrong.
    std::expected<std::uint16_t, std::string> listen(const std::string& address, std::uint16_t port);
    // Starts taking connections on the lanes.
    void start_accepting();

    void accept();
    void accept_batch();
    void admit(int fd, std::size_t lane);
    void rest(Session* s, std::chrono::steady_clock::time_point now);
    void stop_resting(Session* s);
    void start_heading(Session* s);
    void shed_one();
    void back_off();
    void accept_ended();
    void begin_stop();
    void session_ended(Session* s, bool counted);
    void wait_drained();
    // Read by every request without the lock; set under it.
    bool is_stopping() const { return stopping.load(std::memory_order_acquire); }
    bool wait_drained_for(std::chrono::milliseconds limit);
    void close_all();

    outbound::EventLoop::Impl& loop;
    std::unique_ptr<Io> io;
    std::shared_ptr<ProxyServerState> state;
    wire::ListenIdentity identity;
    ConnectionLimits limits;
    int spare_fd = -1; // kept open to accept-and-refuse when out of descriptors
    std::chrono::steady_clock::time_point last_exhaustion_log{};

    std::mutex mutex;
    std::condition_variable drained;
    std::atomic<bool> stopping{false};
    bool accepting = false;
    std::set<Session*> sessions;
    std::size_t served = 0; // sessions counted against the cap
    // Kept-alive connections waiting for their next request, a list for each
    // lane, longest waiting first: at the cap the one that has waited longest
    // makes room for a newcomer, so idle clients cannot keep the proxy from
    // serving new ones. A lane's list is its own (its lock is taken by another
    // thread only at the cap, under `mutex`), so the lanes' requests do not
    // take turns on one lock. Each on a cache line of its own, so that one
    // lane's hold does not move the other's list between their cores.
    struct alignas(64) Resting {
        std::mutex mutex;
        std::list<Session*> sessions;
    };
    std::vector<Resting> resting;
    // New connections still sending their first head, oldest first: at the cap the
    // first of them gives way once it has taken longer than a real client does, so
    // a flood of connections trickling their heads cannot lock others out.
    std::list<Session*> heading;
    std::shared_ptr<wire::BodyBudget> bodies; // request bodies held by all requests at once
};

} // namespace brindle::proxy::server
