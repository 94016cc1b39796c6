// A lane's host names looked up on a thread of its own (name_lookup.h).
#include "proxy/direct_client/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cstring>
#include <spdlog/spdlog.h>
#include <system_error>

namespace brindle::proxy::direct_client::direct {
namespace {

using boost::asio::ip::tcp;

// As asio's resolver asks: TCP addresses of the families this machine has configured.
std::vector<tcp::endpoint> addresses_of(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::vector<tcp::endpoint> out;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        tcp::endpoint endpoint;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        endpoint.resize(a->ai_addrlen);
        out.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    return out;
}

} // namespace

NameLookup::~NameLookup() {
    std::deque<Query> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queries_);
    }
    wake_.notify_all();
    thread_.join();
}

void NameLookup::resolve(std::string host, std::uint16_t port, Done done) {
    {
        std::lock_guard lock(mutex_);
        queries_.push_back(Query{std::move(host), port, std::move(done)});
    }
    wake_.notify_one();
    if (thread_.joinable()) return;
    try {
        thread_ = threads::start("brindle-lookup", [this] { serve(); });
    } catch (const std::system_error& e) {
        // No thread to give: the names waiting fail as unresolved, on the lane.
        spdlog::warn("[Proxy] no thread to look up host names on: {}", e.what());
        std::deque<Query> failed;
        {
            std::lock_guard lock(mutex_);
            failed.swap(queries_);
        }
        for (Query& q : failed) boost::asio::post(ioc_, [done = std::move(q.done)] { done({}); });
    }
}

void NameLookup::serve() {
    for (;;) {
        Query query;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queries_.empty(); });
            if (stopping_) return;
            query = std::move(queries_.front());
            queries_.pop_front();
        }
        auto found = addresses_of(query.host, query.port);
        std::lock_guard lock(mutex_);
        // A lane going away takes no more jobs.
        if (stopping_) return;
        boost::asio::post(
            ioc_, [done = std::move(query.done), found = std::move(found)]() mutable { done(std::move(found)); });
    }
}

} // namespace brindle::proxy::direct_client::direct
