// The watch on a client's side while its answer is under way (client_watch.h).
#include "proxy/server/client_watch.h"

#include <boost/asio/bind_cancellation_slot.hpp>

namespace brindle::proxy::server {

namespace asio = boost::asio;

void ClientWatch::start(asio::ip::tcp::socket& socket, const std::shared_ptr<void>& owner, std::function<void()> left) {
    if (watching_) return;
    watching_ = true;
    ++generation_;
    socket_ = &socket;
    left_ = std::move(left);
    life_ = owner;
    since_ = Clock::now();
    // A peek of an earlier request still on its way back (cancelled) starts this
    // one's when it is back; a timer already waiting tells in time.
    if (!peeking_ && !timing_) wait_until_settled(life_);
}

void ClientWatch::stop() {
    if (!watching_) return;
    watching_ = false;
    ++generation_;
    if (peeking_) cancel_.emit(asio::cancellation_type::terminal);
}

void ClientWatch::wait_until_settled(std::weak_ptr<void> life) {
    timing_ = true;
    timer_.expires_at(since_ + kSettle);
    timer_.async_wait([this, life = std::move(life)](boost::system::error_code ec) mutable {
        auto owner = life.lock();
        if (!owner) return;
        timing_ = false;
        // Nothing under way, or its peek already waits: the next start sets the timer.
        if (ec || !watching_ || peeking_) return;
        if (Clock::now() >= since_ + kSettle) return peek(std::move(owner));
        wait_until_settled(std::move(life));
    });
}

void ClientWatch::peek(std::shared_ptr<void> owner) {
    peeking_ = true;
    socket_->async_receive(
        asio::buffer(&byte_, 1), asio::ip::tcp::socket::message_peek,
        asio::bind_cancellation_slot(cancel_.slot(), [this, owner = std::move(owner), generation = generation_](
                                                         boost::system::error_code ec, std::size_t peeked) mutable {
            peeking_ = false;
            if (generation != generation_) {
                // Stopped meanwhile; a request watched since goes on with its own wait.
                if (watching_ && !timing_) wait_until_settled(life_);
                return;
            }
            watching_ = false;
            if (ec == asio::error::operation_aborted) return;
            if (!ec && peeked > 0) return; // the client sends on (its next request): it is still there
            left_();
        }));
}

} // namespace brindle::proxy::server
