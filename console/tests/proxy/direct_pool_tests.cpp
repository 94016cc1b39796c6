// What a connection of the direct client holds while it rests in its lane's
// pool, read as the heap's bytes in use before and after the pool lets go of
// it. The upstream is a loopback peer that allocates nothing while it serves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "proxy/direct_client/direct_client.h"

namespace {

using namespace brindle::proxy::wire;
using namespace brindle::proxy::direct_client;

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Answers one request on one connection with a keep-alive "200 ok", then
// waits for the client to close it; its reads go to a buffer of its own.
class OneAnswerPeer {
public:
    OneAnswerPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 4) == 0)
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneAnswerPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    OneAnswerPeer(const OneAnswerPeer&) = delete;
    OneAnswerPeer& operator=(const OneAnswerPeer&) = delete;

    int port() const { return port_; }
    bool closed_by_client() const { return closed_; }

private:
    void serve() {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        // The head ends at the first empty line; the request has no body.
        std::array<char, 65536> buf{};
        std::uint32_t last = 0;
        bool head_done = false;
        while (!head_done) {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n && !head_done; ++i) {
                last = (last << 8) | static_cast<unsigned char>(buf[static_cast<std::size_t>(i)]);
                head_done = last == 0x0d0a0d0a;
            }
        }
        constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (head_done) (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        while (::recv(c, buf.data(), buf.size(), 0) > 0) {}
        closed_ = true;
        ::close(c);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

} // namespace

// A request whose head is large (2 MiB of one header) leaves no copy of its
// text in the connection that rests for the next request.
TEST(DirectPool, ARestingConnectionKeepsNoLargeRequestText) {
    OneAnswerPeer peer;
    boost::asio::io_context ioc;
    auto lane = DirectLane::make(ioc, std::make_shared<IdleBudget>(8), make_tls_sessions(),
                                 [](const std::string&, TransferRequest, TransferCallbacks) {});
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/messages";
    auto url = parse_direct_url(base);
    ASSERT_TRUE(url);
    {
        OutboundRequest request;
        request.method = "POST";
        request.url = base;
        request.headers.emplace_back("X-Padding", std::string(std::size_t{2} << 20, 'p'));
        bool done = false;
        TransferEnd end;
        std::string body;
        TransferCallbacks callbacks;
        callbacks.on_head = [](std::uint16_t, HeaderList) {};
        callbacks.on_data = [&body](std::string_view piece) {
            body.append(piece);
            return true;
        };
        callbacks.on_done = [&](TransferEnd e) {
            end = std::move(e);
            done = true;
        };
        lane->start(std::make_shared<const DirectUrl>(*url), TransferRequest(std::move(request)), std::move(callbacks));
        while (!done && ioc.run_one() > 0) {}
        ASSERT_TRUE(done);
        ASSERT_EQ(end.failure, TransferFailure::None) << end.message;
        EXPECT_EQ(body, "ok");
    }
    ioc.poll();
    EXPECT_FALSE(peer.closed_by_client()) << "the connection was not kept";
    const std::size_t resting = heap_in_use();
    lane->close_idle();
    ioc.poll();
    const std::size_t after = heap_in_use();
    EXPECT_LT(resting > after ? resting - after : 0, std::size_t{1} << 20)
        << "the resting connection held " << (resting - after) << " bytes";
    lane->stop_all();
    ioc.poll();
}
