// What a connection of the direct client holds while it rests in its lane's
// pool, read as the heap's bytes in use before and after the pool lets go of
// it. The upstream is a loopback peer that allocates nothing while it serves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "proxy/direct_client/direct_client.h"
#include "proxy/wire/transfer_text.h"

namespace {

using namespace brindle::proxy::wire;
using namespace brindle::proxy::direct_client;

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A socket listening on a port of the loopback address, which `port` is set to.
int loopback_listener(int backlog, int& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, backlog) == 0)
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// Answers one request on one connection with a keep-alive "200 ok", then
// waits for the client to close it; its reads go to a buffer of its own (and,
// when asked, the request's head to `head()`, which allocates).
class OneAnswerPeer {
public:
    explicit OneAnswerPeer(bool keep_head = false) : keep_head_(keep_head) {
        listener_ = loopback_listener(4, port_);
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
    // The request's head as it came, once the answer was sent.
    std::string head() const {
        std::lock_guard lock(mutex_);
        return head_;
    }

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
                if (keep_head_) {
                    std::lock_guard lock(mutex_);
                    head_.push_back(buf[static_cast<std::size_t>(i)]);
                }
            }
        }
        constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (head_done) (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        while (::recv(c, buf.data(), buf.size(), 0) > 0) {}
        closed_ = true;
        ::close(c);
    }

    const bool keep_head_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::string head_;
    std::thread thread_;
};

// Runs one request on `lane` (its loop `ioc`) to `base`; the body the answer brought.
std::string run_one(boost::asio::io_context& ioc, DirectLane& lane, const std::string& base, HeaderList headers) {
    auto url = parse_direct_url(base);
    if (!url) return "no URL";
    OutboundRequest request;
    request.method = "POST";
    request.url = base;
    request.headers = std::move(headers);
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
    lane.start(std::make_shared<const DirectUrl>(*url), TransferRequest(std::move(request)), std::move(callbacks));
    while (!done && ioc.run_one() > 0) {}
    if (!done) return "not done";
    if (end.failure != TransferFailure::None) return "failed: " + end.message;
    return body;
}

// Takes every connection and never answers, until it goes.
class SilentPeer {
public:
    SilentPeer() {
        listener_ = loopback_listener(64, port_);
        thread_ = std::thread([this] {
            for (int c; (c = ::accept(listener_, nullptr, nullptr)) >= 0;) {
                std::lock_guard lock(mutex_);
                taken_.push_back(c);
            }
        });
    }
    ~SilentPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        for (int c : taken_) ::close(c);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<int> taken_;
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
    ASSERT_EQ(run_one(ioc, *lane, base, {{"X-Padding", std::string(std::size_t{2} << 20, 'p')}}), "ok");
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

// A header whose name or value holds a CR, an LF or a NUL, wherever it stands in
// a text short or long, is left out of the request head; the others go as they are.
TEST(DirectPool, AHeaderThatCannotStandInAHeadIsLeftOut) {
    OneAnswerPeer peer(true);
    boost::asio::io_context ioc;
    auto lane = DirectLane::make(ioc, std::make_shared<IdleBudget>(8), make_tls_sessions(),
                                 [](const std::string&, TransferRequest, TransferCallbacks) {});
    HeaderList headers, refused, kept;
    // Each length up to a little over two steps of the check, each place in it, each byte.
    for (std::size_t length = 1; length <= 18; ++length) {
        std::string clean;
        for (std::size_t i = 0; i < length; ++i) clean.push_back(static_cast<char>('a' + i));
        kept.emplace_back("X-Kept-" + std::to_string(length), clean);
        for (std::size_t at = 0; at < length; ++at)
            for (const char bad : {'\r', '\n', '\0'}) {
                std::string value = clean;
                value[at] = bad;
                refused.emplace_back("X-Refused-" + std::to_string(length) + "-" + std::to_string(at) + "-" +
                                         std::to_string(static_cast<int>(bad)),
                                     value);
            }
    }
    refused.emplace_back("X-Cr-Lf", "a\r\nX-Injected: 1");
    refused.emplace_back("X-Name-With\r\nX-Injected: 2", "value");
    refused.emplace_back(std::string("X-Name-With-\0-Nul", 17), "value");
    refused.emplace_back("\n", "value");
    headers.insert(headers.end(), refused.begin(), refused.end());
    headers.insert(headers.end(), kept.begin(), kept.end());
    headers.emplace_back("X-Kept-Tabs", "a value of some length with\ttabs and spaces");
    ASSERT_EQ(run_one(ioc, *lane, "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/messages", headers), "ok");
    const std::string head = peer.head();
    for (const auto& [name, value] : kept)
        EXPECT_NE(head.find("\r\n" + name + ": " + value + "\r\n"), std::string::npos) << name << " is missing";
    EXPECT_NE(head.find("\r\nX-Kept-Tabs: a value of some length with\ttabs and spaces\r\n"), std::string::npos);
    EXPECT_EQ(head.find("X-Refused"), std::string::npos) << head;
    EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
    EXPECT_EQ(head.find("X-Name-With"), std::string::npos) << head;
    EXPECT_EQ(head.find('\0'), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\n\n"), std::string::npos) << head;
    lane->stop_all();
    ioc.poll();
}

// Requests to an upstream that never answers each end when their own total budget
// runs out, whatever the others' budgets (more lengths at once than the lane keeps
// lists for), those of one length in the order they began; one ended by its
// starter meanwhile leaves the others' budgets as they were.
TEST(DirectPool, EachRequestEndsAtItsOwnTotalBudget) {
    using namespace std::chrono_literals;
    SilentPeer peer;
    boost::asio::io_context ioc;
    auto lane = DirectLane::make(ioc, std::make_shared<IdleBudget>(8), make_tls_sessions(),
                                 [](const std::string&, TransferRequest, TransferCallbacks) {});
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/messages";
    auto url = std::make_shared<const DirectUrl>(*parse_direct_url(base));
    struct Ended {
        int job;
        TransferEnd end;
    };
    std::vector<Ended> ended;
    std::vector<std::chrono::milliseconds> budgets;
    // Three of one length, then eleven lengths more: three more than the lists a lane keeps.
    for (int i = 0; i < 3; ++i) budgets.push_back(300ms);
    for (int i = 0; i < 11; ++i) budgets.push_back(250ms + 50ms * i);
    auto aborts = std::make_shared<TransferAbort>();
    const auto start = [&](int job, std::chrono::milliseconds budget, std::shared_ptr<TransferAbort> abort) {
        OutboundRequest request;
        request.url = base;
        request.body = "{}";
        request.total_timeout = budget;
        TransferCallbacks callbacks;
        callbacks.on_done = [&ended, job](TransferEnd e) { ended.push_back({job, std::move(e)}); };
        callbacks.abort = std::move(abort);
        lane->start(url, TransferRequest(std::move(request)), std::move(callbacks));
    };
    const int cancelled = static_cast<int>(budgets.size());
    for (std::size_t i = 0; i < budgets.size(); ++i) {
        start(static_cast<int>(i), budgets[i], nullptr);
        if (i == 1) start(cancelled, 300ms, aborts); // between two of the same length
    }
    aborts->abort();
    while (ended.size() < budgets.size() + 1 && ioc.run_one_for(std::chrono::seconds(30)) > 0) {}
    ASSERT_EQ(ended.size(), budgets.size() + 1);
    std::vector<int> same_length;
    for (const Ended& e : ended) {
        if (e.job == cancelled) {
            EXPECT_EQ(e.end.failure, TransferFailure::Cancelled) << e.end.message;
            continue;
        }
        EXPECT_EQ(e.end.failure, TransferFailure::TotalTimeout) << "job " << e.job << ": " << e.end.message;
        EXPECT_EQ(e.end.message, transfer_failure_text(CURLE_OPERATION_TIMEDOUT));
        if (e.job < 3) same_length.push_back(e.job);
    }
    EXPECT_EQ(ended.front().job, cancelled);
    EXPECT_EQ(same_length, (std::vector<int>{0, 1, 2}));
    lane->stop_all();
    ioc.poll();
}
