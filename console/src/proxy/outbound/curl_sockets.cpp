// One lane's curl sockets, watched, and its idle pooled connections (curl_sockets.h).
#include "proxy/outbound/curl_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

namespace brindle::proxy::outbound {

namespace asio = boost::asio;

std::shared_ptr<SocketWatch> SocketWatch::of(asio::io_context& ioc, curl_socket_t s) {
    int copy = ::dup(s);
    if (copy < 0) return nullptr; // out of descriptors
    try {
        return std::make_shared<SocketWatch>(ioc, copy);
    } catch (const std::exception& e) {
        spdlog::error("[Proxy] an upstream socket is not watched: {}", e.what());
        ::close(copy);
        return nullptr;
    }
}

void SocketWatch::quiet() {
    ++epoch;
    what = 0;
    reading = writing = false;
    boost::system::error_code ignored;
    desc.cancel(ignored);
}

bool CurlSockets::needs_origin(curl_socket_t s) const {
    auto c = connections_.find(s);
    return c != connections_.end() && c->second.empty();
}

void CurlSockets::set_origin(curl_socket_t s, std::string origin) {
    connections_[s] = std::move(origin);
}

void CurlSockets::closed(curl_socket_t s) {
    connections_.erase(s);
    stop_resting(s);
    parked_.erase(s);
    auto it = sockets_.find(s);
    if (it == sockets_.end()) return;
    it->second->quiet();
    boost::system::error_code ignored;
    it->second->desc.close(ignored);
    sockets_.erase(it);
}

void CurlSockets::in_use(curl_socket_t s) {
    stop_resting(s);
    parked_.erase(s);
}

std::shared_ptr<SocketWatch> CurlSockets::watch(curl_socket_t s) {
    auto& watch = sockets_[s];
    if (!watch) watch = SocketWatch::of(ioc_, s);
    std::shared_ptr<SocketWatch> found = watch;
    if (!found) sockets_.erase(s);
    return found;
}

void CurlSockets::unwatched(curl_socket_t s, CURL* easy) {
    in_use(s);
    auto it = sockets_.find(s);
    if (it == sockets_.end()) return;
    it->second->quiet();
    // Only a connection's watch is kept (until curl closes it): other sockets
    // (the resolver's) are closed by curl without telling us.
    if (!connections_.count(s)) {
        boost::system::error_code ignored;
        it->second->desc.close(ignored);
        sockets_.erase(it);
    }
    // Unwatched while its transfer is paused, or back in the pool once it ended.
    parked_[s] = easy;
    check_parked_soon();
}

void CurlSockets::check_parked_soon() {
    if (parked_check_due_ || parked_.empty()) return;
    parked_check_due_ = true;
    asio::post(ioc_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->parked_check_due_ = false;
        for (auto it = self->parked_.begin(); it != self->parked_.end();) {
            if (self->in_transfer_(it->second)) {
                ++it;
                continue;
            }
            // Only connections curl opened and has not closed (not, say, its resolver's sockets).
            if (auto c = self->connections_.find(it->first); c != self->connections_.end())
                self->rest(it->first, c->second);
            it = self->parked_.erase(it);
        }
    });
}

// A socket curl stopped watching after its transfer ended is a pooled idle
// connection. Beyond its host's share of the idle budget (or when no descriptor
// is left to watch it with) it is shut at once; curl then finds it closed and
// drops it instead of reusing it. A kept one is shut as soon as the upstream
// closes it (or sends anything unasked), so it does not linger half-closed
// until curl next looks at its pool.
void CurlSockets::rest(curl_socket_t s, const std::string& origin) {
    if (resting_.count(s)) return;
    if (!budget_->take(origin)) {
        ::shutdown(s, SHUT_RDWR);
        return;
    }
    auto watch = this->watch(s);
    if (!watch) {
        budget_->give_back(origin);
        ::shutdown(s, SHUT_RDWR);
        return;
    }
    resting_[s] = origin;
    // Registering the wait asks the kernel afresh, so a close that came before
    // it is seen too.
    watch->desc.async_wait(asio::posix::descriptor_base::wait_read,
                           asio::bind_executor(ioc_, [weak = weak_from_this(), s, w = watch,
                                                      epoch = watch->epoch](boost::system::error_code ec) {
                               if (ec || w->epoch != epoch) return;
                               // Through our duplicate: the number `s` may meanwhile name another socket.
                               ::shutdown(w->desc.native_handle(), SHUT_RDWR);
                               if (auto self = weak.lock()) self->stop_resting(s);
                           }));
}

void CurlSockets::stop_resting(curl_socket_t s) {
    auto it = resting_.find(s);
    if (it == resting_.end()) return;
    if (auto w = sockets_.find(s); w != sockets_.end()) w->second->quiet();
    budget_->give_back(it->second);
    resting_.erase(it);
}

void CurlSockets::clear() {
    sockets_.clear();
    while (!resting_.empty()) stop_resting(resting_.begin()->first);
}

} // namespace brindle::proxy::outbound
