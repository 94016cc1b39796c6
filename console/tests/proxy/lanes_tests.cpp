// Many clients at once: each connection lives on one of the event loop's lanes,
// with that lane's own upstream transfers; answers must never cross between
// connections, and upstream connections are kept and reused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixture.h"
#include "json/reader.h"
#include "raw_client.h"
#include "testing/http_server.h"

using proxytest::RawClient;
using testing_support::BodyChunk;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

class LanesTest : public proxytest::RunningProxyTest {
protected:
    std::string request(const std::string& body) {
        return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
};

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

TEST_F(LanesTest, ConcurrentKeepAliveClientsEachGetTheirOwnAnswersOverReusedUpstreamConnections) {
    HttpServer upstream;
    upstream.on("POST", "/v1/messages", echo_model);
    add_provider("claude", "c", upstream.base_url());
    make_current("claude", "c");
    start_proxy();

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

} // namespace
