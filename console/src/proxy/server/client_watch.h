// Private to the server library: while a model request is answered, its
// client's side is watched (session.h's Session holds one), so a client that
// closes its connection ends the request's upstream exchange. The watch is a
// receive that only peeks: the socket's registration with the reactor stands as
// it is (a readiness wait would change it, a system call a request, and under
// edge triggering wake the lane for a writable socket it re-armed).
//
// The peek begins once the answer has been under way for kSettle: most answers
// of a busy proxy are done long before, and a peek begun at once would find
// nothing to read but cost a receive each. The timer that tells is set only when
// it is not already waiting; one that fires early sets itself again for the
// request then under way, so a kept-alive connection's requests cost no timer
// system call each either.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brindle::proxy::server {

class ClientWatch {
public:
    // How long an answer is under way before its client's side is watched.
    static constexpr std::chrono::milliseconds kSettle{10};

    explicit ClientWatch(const boost::asio::any_io_executor& executor) : timer_(executor) {}

    // Watches `socket`; `left` runs once the client closed its side (or its
    // socket failed). A client that sends on (its next request) is still there.
    // `owner` (the session, whose socket it reads and which holds this watch)
    // lives while the peek waits; the timer's wait does not keep it alive.
    void start(boost::asio::ip::tcp::socket& socket, const std::shared_ptr<void>& owner, std::function<void()> left);
    void stop();

private:
    using Clock = boost::asio::steady_timer::clock_type;
    void wait_until_settled(std::weak_ptr<void> life);
    void peek(std::shared_ptr<void> owner);

    boost::asio::steady_timer timer_;
    boost::asio::cancellation_signal cancel_;
    boost::asio::ip::tcp::socket* socket_ = nullptr;
    std::function<void()> left_;
    std::weak_ptr<void> life_;
    Clock::time_point since_{}; // when the watched answer got under way
    std::uint64_t generation_ = 0;
    bool watching_ = false; // a request is watched (started, not stopped)
    bool peeking_ = false;  // the peek waits
    bool timing_ = false;   // the timer waits
    char byte_ = 0;         // where the watch peeks into
};

} // namespace brindle::proxy::server
