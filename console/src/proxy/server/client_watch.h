// Private to the server library: while a model request is answered, its
// client's side is watched (listener.h's Session holds one), so a client that
// closes its connection ends the request's upstream exchange at once. The watch
// is a receive that only peeks: the socket's registration with the reactor
// stands as it is (a readiness wait would change it, a system call a request,
// and under edge triggering wake the lane for a writable socket it re-armed).
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace brindle::proxy {

class ClientWatch {
public:
    // Watches `socket`; `left` runs once the client closed its side (or its
    // socket failed). A client that sends on (its next request) is still there.
    // `keep` lives while the watch waits (the session, whose socket it reads).
    void start(boost::asio::ip::tcp::socket& socket, std::shared_ptr<void> keep, std::function<void()> left);
    void stop();

private:
    boost::asio::cancellation_signal cancel_;
    std::uint64_t generation_ = 0;
    bool watching_ = false;
    char byte_ = 0; // where the watch peeks into
};

} // namespace brindle::proxy
