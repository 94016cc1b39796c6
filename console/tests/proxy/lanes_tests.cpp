// Many clients at once: each connection lives on one of the event loop's lanes,
// with that lane's own upstream transfers; answers must never cross between
// connections, and upstream connections are kept and reused.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fixture.h"
#include "json/reader.h"
#include "proxy/outbound/event_loop_impl.h"
#include "proxy/outbound/outbound.h"
#include "raw_client.h"
#include "testing/http_server.h"

using brindle::proxy::outbound::EventLoop;
using brindle::proxy::outbound::OutboundClient;
using brindle::proxy::wire::OutboundRequest;
using brindle::proxy::wire::TransferCallbacks;
using brindle::proxy::wire::TransferEnd;
using brindle::proxy::wire::TransferFailure;
using proxytest::connections_to;
using proxytest::eventually;
using proxytest::RawClient;
using testing_support::BodyChunk;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

// A request with an empty JSON body to `url`, given `timeout` in all.
OutboundRequest empty_post(const std::string& url, std::chrono::seconds timeout) {
    OutboundRequest r;
    r.url = url;
    r.body = "{}";
    r.total_timeout = timeout;
    return r;
}

// The upstream answers with the model it was asked for, so each answer names its request.
ScriptedResponse echo_model(const RecordedRequest& r) {
    auto body = brindle::json::parse(r.body);
    std::string model = body && body->is_object() && body->find("model") ? body->find("model")->as_string() : "?";
    bool stream = r.body.find("\"stream\":true") != std::string::npos;
    if (stream)
        return ScriptedResponse::sse({BodyChunk{"event: ping\ndata: {\"model\":\"" + model + "\"}\n\n", {}},
                                      BodyChunk{"event: done\ndata: {}\n\n", std::chrono::milliseconds(1)}});
    return ScriptedResponse::json(200, R"({"model":")" + model + R"("})");
}

class LanesTest : public proxytest::RunningProxyTest {
protected:
    // A proxy whose current provider is `upstream`, answering with `echo_model`.
    void proxy_to_echo(HttpServer& upstream) {
        upstream.on("POST", "/v1/messages", echo_model);
        add_current("claude", "c", upstream.base_url());
        start_proxy();
    }
    std::string request(const std::string& body) {
        return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
};

TEST_P(LanesTest, ConcurrentKeepAliveClientsEachGetTheirOwnAnswersOverReusedUpstreamConnections) {
    HttpServer upstream;
    proxy_to_echo(upstream);

    constexpr int kClients = 8, kRequests = 20;
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            RawClient client(port); // one keep-alive connection per client
            for (int i = 0; i < kRequests; ++i) {
                std::string model = "m-" + std::to_string(c) + "-" + std::to_string(i);
                bool stream = i % 4 == 3;
                std::string body = R"({"model":")" + model + R"(","stream":)" + (stream ? "true" : "false") + "}";
                if (!client.send(request(body))) return;
                auto a = client.read_answer();
                if (a.status != 200 || a.body.find("\"model\":\"" + model + "\"") == std::string::npos) ++wrong;
                else ++answered;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), kClients * kRequests);
    // Kept upstream connections: at most one per concurrent transfer, not one per request.
    EXPECT_LE(upstream.connection_count(), kClients);
    auto st = server->get_status();
    EXPECT_EQ(st.total_requests, static_cast<std::uint64_t>(kClients * kRequests));
    EXPECT_EQ(st.success_requests, static_cast<std::uint64_t>(kClients * kRequests));
    EXPECT_TRUE(server->stop());
}

// Sixteen clients (more than a fixed pool of ten would keep) in lock-step rounds: after
// each round every upstream connection rests at once, and the next round must find
// them all still open (over TLS each new one would be a handshake).
TEST_P(LanesTest, AllConnectionsOfSixteenClientsStayPooledBetweenRounds) {
    HttpServer upstream;
    proxy_to_echo(upstream);

    constexpr int kClients = 16, kRounds = 6;
    std::mutex mutex;
    std::condition_variable turn;
    int round_done = 0, round = 0;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            RawClient client(port);
            for (int r = 0; r < kRounds; ++r) {
                std::string model = "m-" + std::to_string(c) + "-" + std::to_string(r);
                if (!client.send(request(R"({"model":")" + model + R"("})"))) ++wrong;
                else if (client.read_answer().body.find(model) == std::string::npos) ++wrong;
                std::unique_lock lock(mutex);
                if (++round_done == kClients) {
                    round_done = 0;
                    ++round;
                    turn.notify_all();
                } else {
                    turn.wait(lock, [&] { return round > r; });
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(upstream.request_count(), static_cast<std::size_t>(kClients * kRounds));
    // Every transfer after the first round found a pooled connection.
    EXPECT_LE(upstream.connection_count(), kClients);
    EXPECT_TRUE(server->stop());
}

// Transfers started on chosen lanes of a loop with more lanes than the proxy's
// default, so that work lands on them as unevenly as a real mix of clients can.
class OutboundLanes {
public:
    OutboundLanes(unsigned lanes, brindle::proxy::outbound::UpstreamClient client)
        : loop_(lanes), client_(loop_, OutboundClient::kMinIdlePerHost, client) {}
    ~OutboundLanes() { client_.stop_all(); }

    // `chains` chains of `length` transfers each on `lane`; a chain starts its next
    // transfer when the last one ended, as a keep-alive client does.
    void run_chains(std::size_t lane, int chains, int length, const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            pending_ += chains;
        }
        for (int c = 0; c < chains; ++c)
            boost::asio::post(loop_.impl().lanes.at(lane)->ioc, [this, url, length] { chain(url, length); });
    }
    EventLoop& loop() { return loop_; }
    // Waits until every chain has ended; the number of transfers that failed.
    int wait() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(done_.wait_for(lock, std::chrono::seconds(60), [&] { return pending_ == 0; }));
        return failed_;
    }

private:
    void chain(const std::string& url, int left) {
        OutboundRequest r = empty_post(url, std::chrono::seconds(30));
        TransferCallbacks cb;
        cb.on_data = [](std::string_view) { return true; };
        cb.on_done = [this, url, left](TransferEnd end) {
            if (end.failure != TransferFailure::None) {
                std::lock_guard lock(mutex_);
                ++failed_;
            }
            if (left > 1) return chain(url, left - 1);
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) done_.notify_all();
        };
        client_.start(std::move(r), std::move(cb));
    }

    EventLoop loop_;
    OutboundClient client_;
    std::mutex mutex_;
    std::condition_variable done_;
    int pending_ = 0, failed_ = 0;
};

class OutboundPoolTest : public ::testing::TestWithParam<brindle::proxy::outbound::UpstreamClient> {};

TEST_P(OutboundPoolTest, EightConcurrentTransfersOnOneOfManyLanesKeepReusingTheirConnections) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"ok":true})"));
    OutboundLanes lanes(6, GetParam());
    lanes.run_chains(0, 8, 15, upstream.url("/v1/messages"));
    EXPECT_EQ(lanes.wait(), 0);
    EXPECT_EQ(upstream.request_count(), 8u * 15u);
    // One lane may keep all of its host's idle connections when the other lanes keep none.
    EXPECT_LE(upstream.connection_count(), 8);
}

TEST_P(OutboundPoolTest, ABurstSpreadUnevenlyOverTheLanesLeavesTenIdleConnectionsToItsHost) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages",
                ScriptedResponse::json(200, R"({"ok":true})").after(std::chrono::milliseconds(300)));
    OutboundLanes lanes(12, GetParam()); // more lanes than idle places: no per-lane share could hold
    lanes.run_chains(0, 14, 1, upstream.url("/v1/messages"));
    for (std::size_t lane = 1; lane < 12; ++lane) lanes.run_chains(lane, 2, 1, upstream.url("/v1/messages"));
    EXPECT_EQ(lanes.wait(), 0);
    EXPECT_GT(upstream.connection_count(), 10); // the burst did need more than the budget
    // Exactly the host's budget stays open; the others are shut at once.
    EXPECT_TRUE(eventually([&] { return connections_to(upstream.port(), "01") == 10; }))
        << connections_to(upstream.port(), "01");
}

// The CPU time the thread of `lane` has used so far.
std::chrono::nanoseconds lane_cpu(EventLoop& loop, std::size_t lane) {
    std::promise<std::chrono::nanoseconds> used;
    boost::asio::post(loop.impl().lanes.at(lane)->ioc, [&used] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        used.set_value(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    });
    return used.get_future().get();
}

TEST_P(OutboundPoolTest, LanesThatRanOutOfWorkSleepInsteadOfLookingForMore) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"ok":true})"));
    OutboundLanes lanes(2, GetParam());
    lanes.run_chains(0, 2, 20, upstream.url("/v1/messages"));
    lanes.run_chains(1, 2, 20, upstream.url("/v1/messages"));
    ASSERT_EQ(lanes.wait(), 0);
    // Idle, with pooled connections and curl's timers: a lane that kept looking
    // would use the whole half second.
    std::chrono::nanoseconds before[2] = {lane_cpu(lanes.loop(), 0), lane_cpu(lanes.loop(), 1)};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t lane = 0; lane < 2; ++lane)
        EXPECT_LT(lane_cpu(lanes.loop(), lane) - before[lane], std::chrono::milliseconds(100)) << "lane " << lane;
}

// Work that comes back soon keeps a lane awake; work in long gaps must not cost
// a spin after each piece, which at a light load would be most of the lane's CPU.
TEST(LaneWaitTest, WorkInLongGapsIsTakenBySleepingLanesNotSpinningOnes) {
    EventLoop loop(1);
    constexpr int kPieces = 200;
    constexpr auto kGap = std::chrono::milliseconds(2);
    // A first piece of work, so that the lane's wait starts from it.
    lane_cpu(loop, 0);
    const std::chrono::nanoseconds before = lane_cpu(loop, 0);
    std::atomic<int> done{0};
    for (int i = 0; i < kPieces; ++i) {
        std::this_thread::sleep_for(kGap);
        boost::asio::post(loop.impl().lanes.front()->ioc, [&done] { ++done; });
    }
    ASSERT_TRUE(eventually([&] { return done.load() == kPieces; }));
    const std::chrono::nanoseconds used = lane_cpu(loop, 0) - before;
    // Staying awake 100 µs after each piece would use 20 ms.
    EXPECT_LT(used, std::chrono::milliseconds(8))
        << std::chrono::duration_cast<std::chrono::microseconds>(used).count() << " µs";
}

// How a transfer started on the loop's first lane ended, and whether its end
// came while the client's start was still on the stack.
struct StartedEnd {
    TransferEnd end;
    bool inside_start = true;
};
StartedEnd start_on_lane(EventLoop& loop, OutboundClient& client, const std::string& url) {
    auto ended = std::make_shared<std::promise<StartedEnd>>();
    auto future = ended->get_future();
    boost::asio::post(loop.impl().lanes.front()->ioc, [&client, url, ended] {
        auto inside = std::make_shared<bool>(true);
        OutboundRequest r = empty_post(url, std::chrono::seconds(10));
        TransferCallbacks cb;
        cb.on_data = [](std::string_view) { return true; };
        cb.on_done = [ended, inside](TransferEnd end) { ended->set_value({std::move(end), *inside}); };
        client.start(std::move(r), std::move(cb));
        *inside = false;
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return {{TransferFailure::Other, "the transfer never ended"}, true};
    return future.get();
}

// A transfer that cannot begin (no descriptor for its socket, a client that is
// stopping) ends through the lane's queue: its starter still runs its start
// (an attempt not yet held as the one under way) when the end would come.
TEST_P(OutboundPoolTest, ATransferThatEndsAtOnceEndsOnlyAfterItsStartReturned) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", ScriptedResponse::json(200, R"({"ok":true})"));
    EventLoop loop(1);
    OutboundClient client(loop, OutboundClient::kMinIdlePerHost, GetParam());
    {
        proxytest::DescriptorsExhausted none;
        ASSERT_TRUE(none.held());
        StartedEnd e = start_on_lane(loop, client, upstream.url("/v1/messages"));
        EXPECT_FALSE(e.inside_start);
        EXPECT_NE(e.end.failure, TransferFailure::None) << e.end.message;
    }
    StartedEnd fine = start_on_lane(loop, client, upstream.url("/v1/messages"));
    EXPECT_EQ(fine.end.failure, TransferFailure::None) << fine.end.message;
    EXPECT_EQ(upstream.request_count(), 1u);
    client.stop_all();
    StartedEnd stopped = start_on_lane(loop, client, upstream.url("/v1/messages"));
    EXPECT_FALSE(stopped.inside_start);
    EXPECT_EQ(stopped.end.failure, TransferFailure::Stopped) << stopped.end.message;
}

} // namespace

BOTH_UPSTREAM_CLIENTS(LanesTest);
BOTH_UPSTREAM_CLIENTS(OutboundPoolTest);
