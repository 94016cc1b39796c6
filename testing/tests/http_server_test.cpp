/*
 * Runs a scripted HTTP server on loopback and checks both sides of the exchange: the bytes a
 * client gets back and the requests the server recorded. Answers are scripted either by method and
 * path with on() or through the queue filled by enqueue(), and then a raw socket client sends
 * hand-written requests, so framing can be compared byte for byte. One test uses libcurl instead,
 * to cover what a full client does by itself. Each test builds its own server, so no scripted
 * answers or recorded requests pass between tests. A request with Connection: close lets a read
 * run to the server's close; the others need a stop text, a short receive limit or an answer that
 * ends the connection.
 */
#include "testing/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A bare client, so the tests see the exact bytes on the wire.
struct RawClient {
    int fd = -1;
    // Stays 0 when the connection was made. A failure is stored rather than asserted, because some
    // tests expect to be refused.
    int connect_errno = 0;

    explicit RawClient(int port, std::chrono::milliseconds receive_limit = 5s) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Splits the limit into whole seconds and the rest in microseconds: 300ms becomes 0 s and
        // 300000 us, 5s becomes 5 s and 0 us.
        timeval tv{static_cast<time_t>(receive_limit.count() / 1000),
                   static_cast<suseconds_t>((receive_limit.count() % 1000) * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) connect_errno = errno;
    }
    ~RawClient() { ::close(fd); }

    // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE
    // that ends the test program. ASSERT_EQ needs a function returning void and leaves only this
    // function, so the calling test goes on.
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // Reads until the peer closes, the receive limit passes or `until` has arrived.
    // `error` is the errno that ended reading (0 for an orderly close).
    std::string receive(int* error = nullptr, std::string_view until = {}) {
        std::string got;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                got.append(buf, size_t(n));
                // Searches everything received so far, since the stop text may be split over two
                // reads. Bytes that came after it in the same read are returned too.
                if (!until.empty() && got.find(until) != std::string::npos) {
                    if (error) *error = 0;
                    return got;
                }
                continue;
            }
            // Here the receive limit shows up as EAGAIN or EWOULDBLOCK and a reset as ECONNRESET,
            // which is how the stall and reset tests tell them apart.
            if (error) *error = n == 0 ? 0 : errno;
            return got;
        }
    }
};

// Write callback for libcurl, which passes the data in pieces. It must return the full byte count,
// as any other value makes curl abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

} // namespace

TEST(HttpServer, RecordsTheExactRequestBytesAndAnswersWithTheScriptedJson) {
    HttpServer server;
    server.on("POST", "/v1/items", ScriptedResponse::json(201, R"({"id": 7})").with_header("X-Trace", "abc"));
    const std::string request =
        "POST /v1/items?full=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 13\r\nConnection: close\r\n\r\n{\"name\": \"a\"}";
    RawClient client(server.port());
    client.send(request);
    // The request asks for close, so this reads to the end of the connection, and the comparison
    // also rules out stray bytes after the 9 byte body.
    EXPECT_EQ(client.receive(),
              "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Trace: abc\r\nContent-Length: 9\r\n"
              "Connection: close\r\n\r\n{\"id\": 7}");

    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, request);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/items?full=1");
    EXPECT_EQ(got[0].path(), "/v1/items");
    EXPECT_EQ(got[0].query(), "full=1");
    // Sent as Content-Type and looked up in lower case, so the lookup has to ignore case.
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].body, "{\"name\": \"a\"}");
}

TEST(HttpServer, UsesRouteAnswersInOrderKeepsTheLastAndAnswers404ElsewhereNamingTheRequest) {
    HttpServer server;
    server.on("GET", "/a", ScriptedResponse::text(200, "first"));
    server.on("GET", "/a", ScriptedResponse::text(503, "second"));
    // An empty method matches whatever the client sends, as the DELETE below shows, while the /a
    // routes answer GET only.
    server.on("", "/any", ScriptedResponse::text(200, "any method"));
    auto get = [&](std::string method, std::string target) {
        RawClient c(server.port());
        c.send(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        return c.receive();
    };
    EXPECT_NE(get("GET", "/a").find("200 OK"), std::string::npos);
    // The query takes no part in matching: this request uses up the second answer for /a, and the
    // next one gets that same answer again because the last one stays.
    EXPECT_NE(get("GET", "/a?x=1").find("503 Service Unavailable"), std::string::npos);
    EXPECT_NE(get("GET", "/a").find("second"), std::string::npos);
    EXPECT_NE(get("DELETE", "/any").find("any method"), std::string::npos);
    auto missing = get("POST", "/a");
    EXPECT_NE(missing.find("404 Not Found"), std::string::npos);
    EXPECT_NE(missing.find("no scripted answer for POST /a"), std::string::npos);
}

TEST(HttpServer, AnswersUnroutedRequestsFromTheQueueAndHandlersSeeTheRequest) {
    HttpServer server;
    server.enqueue(ScriptedResponse::text(200, "one"));
    server.enqueue([](const RecordedRequest& r) { return ScriptedResponse::text(200, "echo " + r.body); });
    auto post = [&](std::string body) {
        RawClient c(server.port());
        c.send("POST /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
        auto got = c.receive();
        // Keeps the body only; 4 is the length of the blank line sequence that ends the headers.
        return got.substr(got.find("\r\n\r\n") + 4);
    };
    EXPECT_EQ(post("a"), "one");
    EXPECT_EQ(post("b"), "echo b");
    // The queue held two answers, so the third request is served by the last one again, and the
    // handler runs anew with the new body.
    EXPECT_EQ(post("c"), "echo c");
}

TEST(HttpServer, DecodesAChunkedRequestBodyAndKeepsTheFramingInTheRawBytes) {
    HttpServer server;
    // Two chunks of 3 and 2 bytes make the body "abcde". The chunk extension and the trailer are
    // left out of the body but have to stay in the raw bytes.
    const std::string request = "PUT /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: t\r\n\r\n";
    RawClient c(server.port());
    c.send(request);
    c.receive();
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests()[0].body, "abcde");
    EXPECT_EQ(server.requests()[0].raw, request);
}

TEST(HttpServer, SendsSseEventsAsSeparateChunksAndEndsTheStream) {
    HttpServer server;
    // The event with empty text only adds a pause. It must not be sent as a chunk, since a chunk
    // of size 0 ends the body. The others are 9, 9 and 14 bytes, written in hex as 9, 9 and e.
    server.on(
        "GET", "/events",
        ScriptedResponse::sse({{"data: 1\n\n", 0ms}, {"data: 2\n\n", 30ms}, {"", 10ms}, {"data: [DONE]\n\n", 0ms}}));
    RawClient c(server.port());
    c.send("GET /events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.receive(), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                           "9\r\ndata: 1\n\n\r\n9\r\ndata: 2\n\n\r\ne\r\ndata: [DONE]\n\n\r\n0\r\n\r\n");
}

TEST(HttpServer, KeepsAConnectionAliveForSeveralRequests) {
    HttpServer server;
    server.enqueue(ScriptedResponse::json(200, "{}"));
    RawClient c(server.port());
    c.send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
    int err = -1;
    // The connection stays open here, so the read stops at the body "{}"; without that text it
    // would wait for the 5 s limit.
    EXPECT_NE(c.receive(&err, "{}").find("200 OK"), std::string::npos);
    c.send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c.receive(&err, "{}").find("200 OK"), std::string::npos);
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(server.connection_count(), 1);
    // Connections are numbered from 0, so the second request carries the same number as the first.
    EXPECT_EQ(server.requests()[1].connection, 0);
    EXPECT_EQ(server.requests()[1].target, "/2");
}

TEST(HttpServer, ServesARealClientThatWaitsForContinueAndReusesItsConnection) {
    HttpServer server;
    server.on("POST", "/big", ScriptedResponse::json(200, R"({"ok": true})"));
    std::string big(100000, 'x');
    CURL* curl = curl_easy_init();
    std::string out;
    curl_easy_setopt(curl, CURLOPT_URL, server.url("/big").c_str());
    // libcurl keeps only the pointer to the post data, unlike the URL, which it copies. The string
    // must stay alive and unchanged through both transfers.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, big.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(big.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    // Makes curl hold the body back until the server sends an interim 100 answer or curl's own
    // wait runs out.
    curl_slist* expect = curl_slist_append(nullptr, "Expect: 100-continue");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, expect);
    // Both transfers use one handle, which keeps its connection open between them; the count of 1
    // below depends on that.
    for (int i = 0; i < 2; ++i) {
        out.clear();
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        EXPECT_EQ(out, R"({"ok": true})");
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(expect);
    auto got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body, big);
    EXPECT_EQ(got[0].header("Expect"), "100-continue");
    EXPECT_EQ(server.connection_count(), 1);
}

TEST(HttpServer, StalledAnswerSendsNothingAndStopEndsIt) {
    HttpServer server;
    server.enqueue(ScriptedResponse::stall());
    // The short limit ends the read, since a stalled answer neither sends bytes nor closes the
    // connection.
    RawClient c(server.port(), 300ms);
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    int err = 0;
    EXPECT_EQ(c.receive(&err), "");
    EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << err;
    server.stop();
    // port() still gives the old number after stop(), and with the listener gone the kernel
    // refuses the connection.
    RawClient after(server.port());
    EXPECT_EQ(after.connect_errno, ECONNREFUSED);
}

TEST(HttpServer, StopsMidBodyWhenTheAnnouncedLengthIsNeverSent) {
    HttpServer server;
    auto r = ScriptedResponse::text(200, "partial");
    // Announces 100 bytes while the body has 7, so a client is left waiting for the other 93.
    r.declared_length = 100;
    server.enqueue(r.then(ScriptedResponse::Ending::stall));
    RawClient c(server.port(), 300ms);
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    int err = 0;
    auto got = c.receive(&err);
    EXPECT_NE(got.find("Content-Length: 100\r\n\r\npartial"), std::string::npos);
    EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << err;
}

TEST(HttpServer, ResetsTheConnectionBeforeOrDuringTheAnswer) {
    HttpServer server;
    server.enqueue(ScriptedResponse::reset());
    // The first answer resets before a byte is sent, the second after one chunk. The client has to
    // see ECONNRESET both times, not an orderly close.
    server.enqueue(ScriptedResponse::chunked(200, {{"half", 0ms}}).then(ScriptedResponse::Ending::reset));
    for (int i = 0; i < 2; ++i) {
        RawClient c(server.port());
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        int err = 0;
        c.receive(&err);
        EXPECT_EQ(err, ECONNRESET) << "request " << i;
    }
}

TEST(HttpServer, SendsRawBytesVerbatim) {
    HttpServer server;
    server.enqueue(ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.receive(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
}

TEST(HttpServer, RecordsEveryRequestFromManyThreads) {
    HttpServer server;
    server.enqueue(ScriptedResponse::json(200, "{}"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                RawClient c(server.port());
                c.send("GET /" + std::to_string(t) + "/" + std::to_string(i) +
                       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
                c.receive();
            }
        });
    // 8 threads with 10 requests each make 80, all answered by the single queued answer.
    EXPECT_TRUE(server.wait_for_requests(80));
    for (auto& t : threads) t.join();
    EXPECT_EQ(server.request_count(), 80u);
    // Waits briefly for one request more than was sent, to show that none was recorded twice.
    EXPECT_FALSE(server.wait_for_requests(81, 10ms));
}

TEST(RefusedPort, RefusesConnections) {
    RefusedPort port;
    RawClient c(port.port());
    EXPECT_EQ(c.connect_errno, ECONNREFUSED);
    EXPECT_EQ(port.base_url(), "http://127.0.0.1:" + std::to_string(port.port()));
}
