// Private to the server library: the time limit of the phase a connection is in
// (its head, its body, the rest between requests, the last moment before a
// close), one timer a connection (session.h's Session holds one).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brindle::proxy::server {

class PhaseDeadline {
public:
    // `due` runs on the connection's executor when a limit passes.
    PhaseDeadline(const boost::asio::any_io_executor& executor, std::function<void()> due)
        : timer_(executor), due_(std::move(due)) {}

    // A limit `after` from now, in place of the one before; `life` is the owner,
    // which the timer's wait does not keep alive.
    void arm(std::chrono::milliseconds after, std::weak_ptr<void> life) { arm(Clock::now(), after, std::move(life)); }
    // The same, from `now` as the caller read it.
    void arm(std::chrono::steady_clock::time_point now, std::chrono::milliseconds after, std::weak_ptr<void> life);
    void disarm() { at_ = Clock::time_point::max(); }
    // No limit any more, and the timer's wait ends (the connection closes).
    void stop();

private:
    using Clock = boost::asio::steady_timer::clock_type;
    void wait_until_due(std::weak_ptr<void> life);

    boost::asio::steady_timer timer_;
    std::function<void()> due_;
    std::uint64_t generation_ = 0;
    Clock::time_point at_ = Clock::time_point::max(); // the phase's limit
    Clock::time_point timer_at_{};                    // what the timer waits for
    bool waiting_ = false;
};

} // namespace brindle::proxy::server
