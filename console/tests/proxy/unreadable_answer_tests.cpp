// Upstream answers the proxy cannot read — heads and bodies malformed in every
// way a server gets them wrong, sent whole or cut into pieces — end their
// attempt at once: the client gets an error in its own format, the next
// provider is tried where failover applies, and the log names the request.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "../common/log_capture.h"
#include "fixture.h"
#include "json/reader.h"
#include "proxy/server/server.h"
#include "raw_client.h"
#include "testing/http_server.h"

using namespace std::chrono_literals;
using proxytest::RawAnswer;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// An upstream that answers every request with the same bytes, written whole or
// in pieces (each piece sent once the proxy has read the one before, so that
// its reads see the answer cut there), and then closes the connection, or,
// holding it open, waits for the proxy to close it.
class ScriptedBytesUpstream {
public:
    ScriptedBytesUpstream(std::string answer, bool in_pieces, bool hold_open = false)
        : answer_(std::move(answer)), in_pieces_(in_pieces), hold_open_(hold_open) {
        listener_ = proxytest::listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedBytesUpstream() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval tv{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (proxytest::read_one_request(fd)) {
                ++requests_;
                answer(fd);
            }
            if (!hold_open_) ::shutdown(fd, SHUT_WR);
            char sink[4096];
            while (::recv(fd, sink, sizeof sink, 0) > 0) {}
            ::close(fd);
        }
    }
    void answer(int fd) {
        // Pieces of a few bytes around the answer's start, then larger ones: the
        // status line, a field and the head's end each fall across reads.
        std::vector<std::size_t> cuts;
        if (in_pieces_)
            for (std::size_t at = 5; at < answer_.size(); at += at < 64 ? 7 : 4093) cuts.push_back(at);
        cuts.push_back(answer_.size());
        std::size_t from = 0;
        for (std::size_t to : cuts) {
            if (!send_all(fd, std::string_view(answer_).substr(from, to - from))) return;
            from = to;
            if (in_pieces_) wait_until_read(fd);
        }
    }
    // Until the proxy has read everything sent so far (or has closed its end).
    static void wait_until_read(int fd) {
        proxytest::eventually(
            [fd] {
                auto unread = proxytest::unread_by_peer(fd);
                return !unread || *unread == 0;
            },
            10s);
    }
    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::string answer_;
    bool in_pieces_;
    bool hold_open_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
const std::string kStreamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n";

struct Unreadable {
    const char* name;
    std::string answer;
    bool curl_reads_it = false;   // a head curl takes (its own field limit is larger)
    bool curl_takes_head = false; // curl hands the head on and fails in the body: the answer has begun
    bool needs_the_end = false;   // only the connection's end shows what is wrong
};

// Heads that cannot be read: nothing of the answer reaches the client.
std::vector<Unreadable> unreadable_heads() {
    return {
        {"a field value over 64 KiB",
         kJsonHead + "X-Big: " + std::string(70'000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}", true},
        {"a field name over 64 KiB", kJsonHead + std::string(70'000, 'X') + ": 1\r\nContent-Length: 2\r\n\r\n{}", true},
        {"no HTTP at all", "SSH-2.0-OpenSSH_9.2p1\r\n\r\n"},
        {"a status that is no number", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\n{}"},
        {"a field line without a colon", kJsonHead + "Broken field line\r\nContent-Length: 2\r\n\r\n{}"},
        {"a length that is no number", kJsonHead + "Content-Length: abc\r\n\r\n{}"},
        {"two different lengths", kJsonHead + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false, true},
        {"a head cut off", kJsonHead + "Content-Le", false, false, true},
    };
}

// Bodies that cannot be read after a successful head.
std::vector<Unreadable> unreadable_bodies() {
    return {
        {"a chunk size that is no number", kJsonHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},
        {"a body shorter than its length", kJsonHead + "Content-Length: 100\r\n\r\n{\"id\":"},
        {"a chunked body cut off", kJsonHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n"},
        {"a trailer field over 64 KiB",
         kJsonHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-Big: " + std::string(70'000, 'a') +
             "\r\n\r\n",
         true},
    };
}

class UnreadableAnswerTest : public proxytest::RunningProxyTest {
protected:
    bool curl() const { return GetParam() == brindle::proxy::outbound::UpstreamClient::Curl; }
    // The answer the client gets to `body` when the current Claude provider
    // answers with `upstream_answer` (holding its connection open, when asked,
    // until the proxy closes it). The raw client gives up after `wait` of
    // silence: an answer that does not come by then fails the case.
    RawAnswer through(const std::string& upstream_answer, bool pieces, const std::string& body, int* asked = nullptr,
                      bool hold_open = false, std::chrono::milliseconds wait = 10s) {
        ScriptedBytesUpstream upstream(upstream_answer, pieces, hold_open);
        add_current("claude", "bad", upstream.base_url());
        start_proxy();
        const std::string head =
            "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        auto answer = proxytest::request(port, head + body, wait);
        server->stop();
        if (asked) *asked = upstream.requests();
        return answer;
    }
    static std::string error_message(const RawAnswer& a) {
        auto v = brindle::json::parse(a.body);
        if (!v || !v->is_object()) return "<no JSON: " + a.body.substr(0, 200) + ">";
        const auto* e = v->find("error");
        if (!e || !e->is_object()) return "<no error object: " + a.body.substr(0, 200) + ">";
        const auto* m = e->find("message");
        return m && m->is_string() ? m->as_string() : "<no message>";
    }
};

TEST_P(UnreadableAnswerTest, AnUnreadableHeadIsAnsweredAtOnceWithAnErrorInTheClientsFormat) {
    for (bool pieces : {false, true})
        for (const auto& c : unreadable_heads()) {
            SCOPED_TRACE(std::string(c.name) + (pieces ? ", in pieces" : ", whole"));
            if (curl() && c.curl_reads_it) continue;
            testsupport::LogCapture log;
            int asked = 0;
            // What the bytes already show is answered at once: the upstream
            // keeps its connection open, and the client waits 2 s at the most.
            const bool hold_open = !c.needs_the_end && !(curl() && c.curl_takes_head);
            auto answer = through(c.answer, pieces, R"({"model":"m","messages":[]})", &asked, hold_open, 2s);
            EXPECT_EQ(answer.status, 502) << answer.body;
            EXPECT_TRUE(answer.complete);
            EXPECT_NE(error_message(answer), "") << answer.body;
            EXPECT_EQ(asked, 1);
            EXPECT_NE(log.text().find("[Proxy] POST /v1/messages: the answer of provider bad could not be read"),
                      std::string::npos)
                << log.text().substr(0, 2000);
            // The request log holds the upstream's failure, never a client that left.
            const std::string row = last_row_error();
            // (A head curl took begins the answer: what fails after it fails the request.)
            EXPECT_EQ(row.find(curl() && c.curl_takes_head ? "proxy request failed: " : "proxy forward failed: "), 0u)
                << row;
            EXPECT_EQ(row.find("client"), std::string::npos) << row;
        }
}

TEST_P(UnreadableAnswerTest, AnUnreadableBodyFailsTheRequestWhetherBufferedOrStreamed) {
    for (bool pieces : {false, true})
        for (const auto& c : unreadable_bodies()) {
            SCOPED_TRACE(std::string(c.name) + (pieces ? ", in pieces" : ", whole"));
            if (curl() && c.curl_reads_it) continue;
            auto answer = through(c.answer, pieces, R"({"model":"m","messages":[]})");
            EXPECT_EQ(answer.status, 502) << answer.body;
            EXPECT_TRUE(answer.complete);
            // The transfer's own failure, never the client's.
            const std::string message = error_message(answer);
            EXPECT_FALSE(message.empty() || message.starts_with("<")) << answer.body;
            EXPECT_EQ(message.find("client"), std::string::npos) << answer.body;
            // A stream's head has gone to the client already: its body is broken off,
            // never ended as if whole.
            if (c.answer.find("Transfer-Encoding: chunked") == std::string::npos) continue;
            std::string stream_answer = c.answer;
            stream_answer.replace(0, kJsonHead.size() + std::string("Transfer-Encoding: chunked\r\n").size(),
                                  kStreamHead);
            auto streamed = through(stream_answer, pieces, R"({"model":"m","stream":true,"messages":[]})");
            EXPECT_EQ(streamed.status, 200) << streamed.body;
            EXPECT_FALSE(streamed.complete) << streamed.body;
        }
}

// A transfer's failure reaches the client and the log in the proxy's own words,
// alike from both clients, with nothing of the HTTP library's wording.
TEST_P(UnreadableAnswerTest, TransferFailuresAreToldInTheProxysOwnWords) {
    struct Told {
        const char* name;
        bool refuse; // the port refuses connections, or answers with `answer` and closes
        std::string answer;
        std::string message;
    };
    const std::vector<Told> cases = {
        {"a refused connection", true, "", "connection failed: the provider's server cannot be reached"},
        {"a connection closed without an answer", false, "", "the provider closed the connection without an answer"},
        {"a head cut off", false, kJsonHead + "Content-Le", "the provider's answer is not readable HTTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        RawAnswer answer;
        if (c.refuse) {
            testing_support::RefusedPort refused;
            add_current("claude", "bad", refused.base_url());
            start_proxy();
            answer = post("/v1/messages", R"({"model":"m","messages":[]})");
            server->stop();
        } else {
            answer = through(c.answer, false, R"({"model":"m","messages":[]})");
        }
        EXPECT_EQ(answer.status, 502) << answer.body;
        EXPECT_EQ(error_message(answer), c.message) << answer.body;
        EXPECT_EQ(last_row_error(), "proxy forward failed: " + c.message);
        for (const char* libcurl :
             {"Couldn't", "Timeout was reached", "Weird server", "Server returned nothing", "Failure when receiving"})
            EXPECT_EQ(log.text().find(libcurl), std::string::npos) << log.text().substr(0, 2000);
    }
}

// The Responses route answers in the Codex clients' own error form.
TEST_P(UnreadableAnswerTest, CodexClientsGetTheirOwnErrorBody) {
    if (curl()) GTEST_SKIP() << "the field limit is the proxy's own client's";
    ScriptedBytesUpstream upstream(unreadable_heads().front().answer, false);
    add_current("codex", "bad", upstream.base_url());
    start_proxy();
    auto answer = post("/v1/responses", R"({"model":"m","input":"hi"})");
    EXPECT_EQ(answer.status, 502) << answer.body;
    EXPECT_TRUE(answer.complete);
    EXPECT_NE(answer.body.find("\"error\""), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("Provider bad"), std::string::npos) << answer.body;
}

// An answer that cannot be read — its head, or a whole answer's body broken off
// after a successful head — has not reached the client: the provider failed, its
// breaker hears so, it is not asked again, and the next provider answers.
TEST_P(UnreadableAnswerTest, AnUnreadableAnswerFailsOverToTheNextProvider) {
    std::vector<std::pair<Unreadable, bool>> answers; // each with whether it comes in pieces
    for (const auto& c : unreadable_heads()) answers.emplace_back(c, true);
    for (bool pieces : {false, true})
        for (const auto& c : unreadable_bodies()) answers.emplace_back(c, pieces);
    for (const auto& [c, pieces] : answers) {
        SCOPED_TRACE(std::string(c.name) + (pieces ? ", in pieces" : ", whole"));
        if (curl() && c.curl_reads_it) continue;
        ScriptedBytesUpstream bad(c.answer, pieces);
        HttpServer good;
        good.enqueue(ScriptedResponse::json(200, R"({"id":"ok","type":"message"})"));
        add_provider("claude", "first", bad.base_url(), 0, true);
        add_provider("claude", "second", good.base_url(), 1, true);
        make_current("claude", "first");
        set_failover("claude", true);
        start_proxy();
        auto answer = post("/v1/messages", R"({"model":"m","messages":[]})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, R"({"id":"ok","type":"message"})");
        EXPECT_EQ(bad.requests(), 1);
        flush_logs();
        {
            auto guard = db->lock();
            auto q = guard->conn().prepare("SELECT consecutive_failures, COALESCE(last_error, '') FROM "
                                           "provider_health WHERE provider_id = 'first' AND app_type = 'claude'");
            ASSERT_TRUE(q->step().value_or(false)) << "no health row for the provider that failed";
            EXPECT_EQ(*q->integer(0), 1);
            EXPECT_EQ(q->text(1)->find("proxy "), 0u) << *q->text(1);
            ASSERT_TRUE(guard->conn().exec("DELETE FROM provider_health"));
        }
        server->stop();
        set_failover("claude", false); // the queue may be emptied for the next case
        for (const char* id : {"first", "second"}) {
            ASSERT_TRUE(brindle::database::dao::failover::remove_from_failover_queue(*db, "claude", id));
            ASSERT_TRUE(brindle::database::dao::providers::delete_provider(*db, "claude", id));
        }
    }
}

// A client that leaves while its upstream is still answering is logged with the
// request it left: its method and path.
TEST_P(UnreadableAnswerTest, AClientLeavingDuringTheExchangeIsLoggedWithItsRequest) {
    HttpServer upstream;
    upstream.enqueue(ScriptedResponse::stall());
    add_current("claude", "slow", upstream.base_url());
    start_proxy();
    testsupport::LogCapture log;
    {
        proxytest::RawClient client(port);
        const std::string body = R"({"model":"m","messages":[]})";
        ASSERT_TRUE(client.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body));
        ASSERT_TRUE(proxytest::eventually([&] { return upstream.requests().size() == 1; }));
    } // the client closes its connection here
    const std::string line = "[Proxy] client left before its answer to POST /v1/messages was complete";
    EXPECT_TRUE(proxytest::eventually([&] { return log.count(line) == 1; })) << log.text().substr(0, 2000);
    server->stop();
}

} // namespace

BOTH_UPSTREAM_CLIENTS(UnreadableAnswerTest);
