// The watch on a client's side while its answer is under way (client_watch.h).
#include "proxy/server/client_watch.h"

#include <boost/asio/bind_cancellation_slot.hpp>

namespace brindle::proxy {

namespace asio = boost::asio;

void ClientWatch::start(asio::ip::tcp::socket& socket, std::shared_ptr<void> keep, std::function<void()> left) {
    if (watching_) return;
    watching_ = true;
    socket.async_receive(
        asio::buffer(&byte_, 1), asio::ip::tcp::socket::message_peek,
        asio::bind_cancellation_slot(cancel_.slot(),
                                     [this, keep = std::move(keep), left = std::move(left),
                                      generation = ++generation_](boost::system::error_code ec, std::size_t peeked) {
                                         if (generation != generation_) return;
                                         watching_ = false;
                                         if (ec == asio::error::operation_aborted) return;
                                         if (!ec && peeked > 0)
                                             return; // the client sends on (its next request): it is still there
                                         left();
                                     }));
}

void ClientWatch::stop() {
    if (!watching_) return;
    watching_ = false;
    ++generation_;
    cancel_.emit(asio::cancellation_type::terminal);
}

} // namespace brindle::proxy
