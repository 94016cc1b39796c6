// Private to the direct client: the host names of one lane's exchanges looked
// up off the lane. getaddrinfo blocks, so it runs on a thread of the lane's
// own, started through threads::start at the first name the lane meets (asio's
// async_resolve would start a thread of its own behind the io_context), and
// each answer is handed back to the lane as a job of its io_context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "threads/threads.h"

namespace brindle::proxy::direct_client::direct {

class NameLookup {
public:
    // Runs on the lane: the addresses, in the order the system gives them, or
    // none when the name did not resolve.
    using Done = std::function<void(std::vector<boost::asio::ip::tcp::endpoint>)>;

    explicit NameLookup(boost::asio::io_context& ioc) : ioc_(ioc) {}
    // Waits for the lookup under way, if any; the ones still waiting are dropped.
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    void resolve(std::string host, std::uint16_t port, Done done);

private:
    struct Query {
        std::string host;
        std::uint16_t port = 0;
        Done done;
    };
    void serve();

    boost::asio::io_context& ioc_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Query> queries_;
    bool stopping_ = false;
    threads::Thread thread_; // started with the first query
};

} // namespace brindle::proxy::direct_client::direct
