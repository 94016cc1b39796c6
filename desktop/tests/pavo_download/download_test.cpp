// The one transfer against scripted loopback servers: which addresses and
// redirects it takes, its deadlines and caps, and that the caller's handlers
// bound and stop it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pavo_base/public_address.h"
#include "pavo_download/download.h"
#include "pavo_jobs/executor.h"
#include "testing/http_server.h"
#include "testing/tls_front.h"

using pavo_download::download_address_allowed;
using pavo_download::Outcome;
using pavo_download::transfer;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;
using namespace std::chrono_literals;

TEST(DownloadStep, TakesHttpsAndPlainHttpOnlyOnThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://github.com/x.tar.gz", true},
        {"HTTPS://Mirror.example/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.4.5.6/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:9/x", true},
        {"http://user@127.0.0.1/x", true},
        {"http://example.com/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://127.0.0.1@example.com/x", false},
        {"http://10.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"https://", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(download_address_allowed(url), allowed) << url;
    // The transfer applies the same rule itself, so a caller that skips the check above is refused
    // too, with a result and not an exception.
    const auto refused = transfer({.url = "http://example.com/x"}, {});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error.find("only https"), std::string::npos) << refused.error;
}

TEST(DownloadStep, FollowsRedirectsOnThisMachineButNotToPlainHttpElsewhere) {
    HttpServer origin, other;
    other.enqueue(ScriptedResponse::text(200, "moved body"));
    origin.on("GET", "/here", ScriptedResponse::text(302, "").with_header("Location", other.url("/there")));
    origin.on("GET", "/away", ScriptedResponse::text(302, "").with_header("Location", "http://pavo-test.invalid/x"));
    // An address without a scheme takes that of the page that sent it, here http, so this is plain
    // http to another host just like /away.
    origin.on("GET", "/scheme-relative",
              ScriptedResponse::text(302, "").with_header("Location", "//pavo-test.invalid/x"));
    origin.on("GET", "/relative", ScriptedResponse::text(302, "").with_header("Location", "/final"));
    origin.on("GET", "/final", ScriptedResponse::text(200, "final body"));
    // The handler gathers the body piece by piece, and returning true lets the transfer go on. The
    // result's own body is not looked at here.
    auto fetch = [](const std::string& url) {
        std::string body;
        auto r = transfer({.url = url}, {{},
                                         [&](std::string_view p) {
                                             body.append(p);
                                             return true;
                                         },
                                         {}});
        return std::make_pair(r, body);
    };
    auto [moved, moved_body] = fetch(origin.url("/here"));
    EXPECT_TRUE(moved.ok()) << moved.error;
    EXPECT_EQ(moved_body, "moved body");
    auto [relative, relative_body] = fetch(origin.url("/relative"));
    EXPECT_TRUE(relative.ok()) << relative.error;
    EXPECT_EQ(relative_body, "final body");
    for (const char* path : {"/away", "/scheme-relative"}) {
        auto [r, body] = fetch(origin.url(path));
        EXPECT_FALSE(r.ok()) << path;
        // The reserved .invalid domain never resolves, so a transfer that did follow the redirect
        // would fail as well. The text is checked to tell a refusal from a failed lookup.
        EXPECT_NE(r.error.find("pavo-test.invalid/x refused"), std::string::npos) << path << ": " << r.error;
        EXPECT_EQ(body, "") << path;
    }
}

TEST(DownloadStep, TheCallerBoundsAnEndlessBodyAndStopsAStalledOne) {
    HttpServer server;
    // The server repeats one 64 KiB chunk without a pause and never finishes, so only the client
    // can end this exchange.
    ScriptedResponse endless = ScriptedResponse::chunked(200, {{std::string(65536, 'x'), 0ms}});
    endless.ending = ScriptedResponse::Ending::repeat;
    server.on("GET", "/endless", endless);
    std::size_t got = 0;
    auto r = transfer({.url = server.url("/endless")}, {{},
                                                        [&](std::string_view p) {
                                                            got += p.size();
                                                            // Returning false ends the transfer. That happens
                                                            // once 8 MiB have come, or 128 chunks of 65536
                                                            // bytes. The check below allows up to 9 MiB because
                                                            // the last piece may overshoot.
                                                            return got < (8u << 20);
                                                        },
                                                        {}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.outcome, Outcome::stopped);
    EXPECT_LT(got, 9u << 20);

    server.on("GET", "/stall", ScriptedResponse::stall());
    // The handler says go on twice and stop on its third call. No body arrives on this path, so
    // the calls cannot depend on incoming data, and they end the transfer well before its
    // 60-second stall deadline.
    std::atomic<int> polls{0};
    auto stalled = transfer({.url = server.url("/stall"), .stall_seconds = 60}, {{}, {}, [&] { return ++polls < 3; }});
    EXPECT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.outcome, Outcome::stopped);

    server.on("GET", "/missing", ScriptedResponse::text(404, "no"));
    auto missing = transfer({.url = server.url("/missing")}, {});
    // An error status is an outcome of its own, with the status number kept for the caller.
    EXPECT_EQ(missing.outcome, Outcome::http_error);
    EXPECT_EQ(missing.status, 404);
}

TEST(Transfer, AnAddressOutsideTheRulesIsRefusedBeforeAnythingIsSent) {
    HttpServer server;
    server.enqueue(ScriptedResponse::text(200, "secret"));
    // Tells apart the two places of refusal: the address as text, judged up front, and the socket
    // address, judged when a connection is about to be made.
    struct Case {
        const char* name;
        pavo_download::TransferRequest request;
        bool by_socket; // refused when the connection was about to be made
    };
    // The first request would pass the default rules, since the server is on loopback, but
    // https_only is stricter. The second passes as text because any_host_http is set, and then
    // fails is_public_address for 127.0.0.1. The third shows that any_host_http admits other
    // hosts, not other schemes.
    const std::vector<Case> cases = {
        {"plain http where https is required", {.url = server.url("/x"), .https_only = true}, false},
        {"a private address where the guard applies",
         {.url = server.url("/x"),
          .any_host_http = true,
          .may_connect = [](const sockaddr* a) { return pavo_base::is_public_address(a); }},
         true},
        {"another scheme", {.url = "file:///etc/passwd", .any_host_http = true}, false},
    };
    for (const Case& c : cases) {
        const auto r = transfer(c.request, {});
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.outcome, c.by_socket ? Outcome::connection_refused : Outcome::address_refused) << c.name;
        EXPECT_EQ(r.body, "") << c.name;
    }
    // The answer queued at the top is still waiting: the server received no request, even from the
    // case refused at the socket.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(Transfer, RedirectsAreFollowedOnlyAsTheRequestAllows) {
    HttpServer backend, plain;
    // One answer is queued for two transfers below. The first must not reach this server, so the
    // answer is left for the second.
    plain.enqueue(ScriptedResponse::text(200, "plain body"));
    // The front speaks TLS and passes requests on to the backend's port, so one scripted server
    // can be reached over https. The transfers name its CA file because its certificate is not one
    // the system knows.
    testing_support::TlsFront tls(backend.port());
    backend.on("GET", "/down", ScriptedResponse::text(302, "").with_header("Location", plain.url("/x")));
    backend.on("GET", "/moved", ScriptedResponse::text(301, "moved").with_header("Location", "/final"));
    backend.on("GET", "/final", ScriptedResponse::text(200, "final body"));
    const std::string ca = tls.ca_file().string();

    // https never leads down to plain http, not even on this machine...
    const auto down = transfer({.url = tls.base_url() + "/down", .ca_file = ca}, {});
    EXPECT_FALSE(down.ok());
    // A failed result alone could also come from a hop that was made and went wrong; the zero
    // count shows it was not made.
    EXPECT_EQ(plain.request_count(), 0u);
    // ...unless the caller says so (its socket guard judges each hop).
    const auto allowed = transfer(
        {.url = tls.base_url() + "/down", .ca_file = ca, .any_host_http = true, .downgrade_redirects = true}, {});
    EXPECT_TRUE(allowed.ok()) << allowed.error;
    EXPECT_EQ(allowed.body, "plain body");
    // The effective address is that of the last hop, not the one asked for.
    EXPECT_EQ(allowed.effective_url, plain.url("/x"));

    // Not followed at all: the answer is the redirect, and where it points.
    const auto kept = transfer({.url = tls.base_url() + "/moved", .ca_file = ca, .max_redirects = 0}, {});
    // With max_redirects at 0 a 301 is a finished answer and not an error, and its own body is
    // kept.
    EXPECT_TRUE(kept.ok()) << kept.error;
    EXPECT_EQ(kept.status, 301);
    EXPECT_EQ(kept.body, "moved");
    // The Location was only /final. It is completed against the address the client used, the TLS
    // front, and not against the backend behind it.
    EXPECT_EQ(kept.redirect_url, tls.base_url() + "/final");
    // Two requests for /down and one for /moved. A followed redirect would have added /final as
    // the fourth.
    ASSERT_EQ(backend.request_count(), 3u);
    EXPECT_EQ(backend.requests().back().path(), "/moved");
}

TEST(Transfer, ABodyFromItsPiecesIsSentAgainWhenARedirectKeepsTheMethod) {
    HttpServer server;
    // Status 307 obliges the client to repeat the method and the body, so the body is needed a
    // second time after it was already sent.
    server.on("PUT", "/a", ScriptedResponse::text(307, "").with_header("Location", "/b"));
    server.on("PUT", "/b",
              [](const testing_support::RecordedRequest& r) { return ScriptedResponse::text(200, r.body); });
    // The two pieces go out as one body, and the second request must start again from the first
    // piece. The pieces are views, so their text has to outlive the transfer; string literals do.
    // The Expect header is given empty, and the server sees none on either request.
    const auto r = transfer({.url = server.url("/a"),
                             .headers = {{"Content-Type", "application/json"}, {"Expect", ""}},
                             .method = "PUT",
                             .body = std::vector<std::string_view>{"{\"a\": ", "1}"}},
                            {});
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, R"({"a": 1})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both hops are checked, since a body sent only partly the second time would show in the last
    // request alone.
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.body, R"({"a": 1})");
        EXPECT_EQ(request.header("Expect"), std::nullopt);
    }
}

TEST(Transfer, ABodyPastTheCapEndsTheTransfer) {
    HttpServer server;
    ScriptedResponse endless = ScriptedResponse::chunked(200, {{std::string(65536, 'x'), 0ms}});
    endless.ending = ScriptedResponse::Ending::repeat;
    server.on("GET", "/endless", endless);
    // Only four bytes are sent while the header promises 1 GiB. Four bytes cannot reach the cap,
    // so it is the announced length that gives too_large here, whereas /endless announces none and
    // is caught by counting.
    ScriptedResponse announced = ScriptedResponse::text(200, "tiny");
    announced.declared_length = std::size_t{1} << 30;
    server.on("GET", "/announced", announced);
    for (const char* path : {"/endless", "/announced"}) {
        const auto r = transfer({.url = server.url(path), .max_body = 1U << 20}, {});
        EXPECT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.outcome, Outcome::too_large) << path;
        // What is kept never goes past the cap, even though the transfer ended because more was on
        // offer.
        EXPECT_LE(r.body.size(), 1U << 20) << path;
    }
    // Kept without a cap of the caller's, a body still has one.
    const auto kept = transfer({.url = server.url("/endless")}, {});
    EXPECT_EQ(kept.outcome, Outcome::too_large);
    // The built-in bound on a kept body is 64 MiB; it applies because no body handler takes the
    // pieces and the request sets no max_body.
    EXPECT_LE(kept.body.size(), 64U << 20);
}

TEST(Transfer, AServerThatStallsOrDripsRunsIntoItsDeadline) {
    HttpServer server;
    // One byte every 100 ms: slow, but never silent for long.
    ScriptedResponse drip = ScriptedResponse::chunked(200, {{"x", 100ms}});
    drip.ending = ScriptedResponse::Ending::repeat;
    server.on("GET", "/drip", drip);
    // Sends a first piece and then nothing, with the connection left open.
    ScriptedResponse half = ScriptedResponse::chunked(200, {{"begun", 0ms}});
    half.ending = ScriptedResponse::Ending::stall;
    server.on("GET", "/half", half);
    // A total of 0 sets no deadline for the whole transfer; taken as a real limit it would end
    // /half as total_timeout.
    struct Case {
        const char* path;
        double stall_seconds, total_seconds;
        Outcome expected;
    };
    // Each case can trip only one deadline. The drip sends a byte every 0.1 s, so a stall limit of
    // 5 s never fires and the total of 0.5 s does. The other path falls silent, and its stall
    // limit of 0.3 s fires.
    for (const Case& c :
         {Case{"/half", 0.3, 0, Outcome::stall_timeout}, Case{"/drip", 5, 0.5, Outcome::total_timeout}}) {
        const auto r = transfer(
            {.url = server.url(c.path), .stall_seconds = c.stall_seconds, .total_seconds = c.total_seconds}, {});
        EXPECT_FALSE(r.ok()) << c.path;
        EXPECT_TRUE(r.timed_out()) << c.path;
        EXPECT_EQ(r.outcome, c.expected) << c.path;
        // Both deadlines share this short text, so callers who need to know which one passed must
        // look at the outcome.
        EXPECT_EQ(r.error_kind, "Timeout was reached") << c.path;
    }
}

TEST(Transfer, ACancellationEndsATransferMidWay) {
    HttpServer server;
    ScriptedResponse half = ScriptedResponse::chunked(200, {{"begun", 0ms}});
    half.ending = ScriptedResponse::Ending::stall;
    server.on("GET", "/half", half);
    // Atomic because the canceller thread writes it while the transfer's thread reads it.
    std::atomic<bool> cancelled{false};
    std::string got;
    // Waits until the server has the request before it sets the flag, so the stop falls inside a
    // running exchange and not before the connection.
    std::thread canceller([&] {
        server.wait_for_requests(1);
        cancelled = true;
    });
    // The stall limit of 60 s is far off, so the end comes from the third handler, which returns
    // false once the flag is set.
    const auto r = transfer({.url = server.url("/half"), .stall_seconds = 60}, {{},
                                                                                [&](std::string_view piece) {
                                                                                    got.append(piece);
                                                                                    return true;
                                                                                },
                                                                                [&] { return !cancelled.load(); }});
    // A joinable thread must be joined before its object is destroyed, or the program terminates.
    canceller.join();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.outcome, Outcome::stopped);
    // A stop by the caller does not count as a timeout, though the server was silent when it came.
    EXPECT_FALSE(r.timed_out());
}

// Closing the program ends the shared pool's work: a job held in a stalled
// exchange returns as stopped, the pool goes idle, and a transfer asked for
// afterwards ends before it connects. In a process of its own, since the
// close is for good.
TEST(TransferDeathTest, ClosingTheProgramEndsTheSharedPoolsTransfers) {
    // In this style the child starts the test binary anew instead of continuing from a fork, which
    // matters in a process that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The steps depend on their order. The request must have arrived before the close, or the job
    // would end before connecting and the count of one request would fail. The pool must be idle
    // before stopped is read. The late transfer comes last and must add no request. The findings
    // leave the child as its exit code, and _Exit skips the destructors of static objects.
    EXPECT_EXIT(
        {
            HttpServer server;
            server.on("GET", "/stall", ScriptedResponse::stall());
            std::atomic<bool> stopped{false};
            pavo_jobs::run([&] {
                stopped = transfer({.url = server.url("/stall"), .stall_seconds = 600}, {}).outcome == Outcome::stopped;
            });
            const bool asked = server.wait_for_requests(1);
            pavo_download::end_all_transfers();
            const bool idle = pavo_jobs::Executor::shared().wait_idle_for(std::chrono::seconds(60));
            const auto late = transfer({.url = server.url("/stall")}, {});
            const bool held =
                asked && idle && stopped && late.outcome == Outcome::stopped && server.requests().size() == 1;
            std::_Exit(held ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// A port that takes no connection: bound, listened on with its queue full and
// never accepted, so a new connection's handshake waits unanswered. The
// queue's own connections close with it.
class SilentPort {
public:
    SilentPort() {
        // A blocking socket is enough here, since this end never calls accept.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, which asks the system for a free one.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // The last call writes the chosen port back into at, which then serves as the target of
        // the connections below. A backlog of 0 asks for the shortest queue, but the system may
        // still complete a connection or two, so the queue has to be filled.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::runtime_error("no silent port");
        port_ = ntohs(at.sin_port);
        // Connections until one no longer completes: the queue is then full.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so connect returns at once even when the handshake gets no answer; a
            // blocking call would hang at the very state this loop is looking for.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // Kept open for the life of the object: these connections occupy the queue, and the
            // destructor closes them.
            fillers_.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
            pollfd p{fd, POLLOUT, 0};
            // A finished connection makes the socket writable, so poll returns 1. A return of 0
            // means 200 ms went by without an answer: the queue is full and later callers will
            // wait too.
            if (::poll(&p, 1, 200) == 0) break;
        }
    }
    ~SilentPort() {
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    // A copy would hold the same descriptors, and both destructors would close them.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A loopback port nothing listens on.
int closed_port() {
    // Binding to port 0 makes the system pick a free port. The socket never listens, and after the
    // close a connection to that port is refused at once, unlike SilentPort, where it waits.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    ::close(fd);
    // The address was filled in before the close, so the number is still at hand; it is in network
    // order and has to be converted.
    return ntohs(at.sin_port);
}

bool is_loopback(const sockaddr* a) {
    return a->sa_family == AF_INET &&
           ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == INADDR_LOOPBACK;
}

} // namespace

// Each way a transfer can end is one outcome, told by the result with the
// texts the callers show; where two could be said, the order of Outcome
// picks one.
TEST(Transfer, EachEndingIsOneOutcomeWithItsText) {
    HttpServer server;
    server.on("GET", "/ok", ScriptedResponse::text(200, "body"));
    server.on("GET", "/missing", ScriptedResponse::text(404, "no"));
    server.on("GET", "/stall", ScriptedResponse::stall());
    ScriptedResponse drip = ScriptedResponse::chunked(200, {{"x", 100ms}});
    drip.ending = ScriptedResponse::Ending::repeat;
    server.on("GET", "/drip", drip);
    // The body of 4096 bytes is four times the cap of 1024 that its case sets.
    server.on("GET", "/big", ScriptedResponse::text(200, std::string(4096, 'x')));
    server.on("GET", "/away", ScriptedResponse::text(302, "").with_header("Location", "http://pavo-test.invalid/x"));
    server.on("GET", "/reset", ScriptedResponse::reset());
    // Must outlive the loop below: its port stays silent only while the object holds the queue
    // full.
    const SilentPort silent;
    const std::string two_addresses = fmt::format("pavo-two.test:{}:10.1.2.3,127.0.0.1", server.port());
    using R = pavo_download::TransferRequest;
    struct Case {
        const char* name;
        R request;
        bool stop; // the progress handler ends the transfer
        Outcome outcome;
        // Searched for within the full error. An empty string is found in any text, so such cases
        // require only that the error is not empty.
        const char* error; // a part of the error text ("" for none)
        // An empty text on a failed case leaves the short text unchecked.
        const char* kind;  // the short text exactly
    };
    // Several endings share a short text, and only the outcome separates them: a refused guard and
    // a closed port both say they couldn't connect, and the three deadlines all say a timeout was
    // reached. The two refusals by address carry a text of the transfer's own that names the
    // address. Each deadline case keeps its other limits away, so that just one can pass.
    const Case cases[] = {
        {"the whole answer", {.url = server.url("/ok")}, false, Outcome::done, "", ""},
        {"a refused address, another one served",
         {.url = fmt::format("http://pavo-two.test:{}/ok", server.port()),
          .any_host_http = true,
          .may_connect = is_loopback,
          .resolve = {two_addresses}},
         false,
         Outcome::done,
         "",
         ""},
        {"an address outside the rules",
         {.url = "http://example.com/x"},
         false,
         Outcome::address_refused,
         "only https",
         "address refused: only https, or http on this machine: http://example.com/x"},
        {"a redirect outside the rules",
         {.url = server.url("/away")},
         false,
         Outcome::address_refused,
         "pavo-test.invalid/x refused",
         "redirect to http://pavo-test.invalid/x refused: only https, or http on this machine"},
        {"a connection the guard refused",
         {.url = server.url("/ok"), .any_host_http = true, .may_connect = [](const sockaddr*) { return false; }},
         false,
         Outcome::connection_refused,
         "connection to an address that is not public refused",
         "Couldn't connect to server"},
        {"the caller's stop",
         {.url = server.url("/stall"), .stall_seconds = 60},
         true,
         Outcome::stopped,
         "",
         "Operation was aborted by an application callback"},
        {"no connection in time",
         {.url = fmt::format("http://127.0.0.1:{}/x", silent.port()), .connect_seconds = 0.3},
         false,
         Outcome::connect_timeout,
         "",
         "Timeout was reached"},
        {"a silent server",
         {.url = server.url("/stall"), .stall_seconds = 0.3},
         false,
         Outcome::stall_timeout,
         "Operation too slow",
         "Timeout was reached"},
        {"a drip past the whole deadline",
         {.url = server.url("/drip"), .stall_seconds = 5, .total_seconds = 0.5},
         false,
         Outcome::total_timeout,
         "Operation timed out after 500 milliseconds",
         "Timeout was reached"},
        {"a body past its cap",
         {.url = server.url("/big"), .max_body = 1024},
         false,
         Outcome::too_large,
         "the answer is larger than 1024 bytes",
         "Maximum file size exceeded"},
        {"an error status",
         {.url = server.url("/missing")},
         false,
         Outcome::http_error,
         "404",
         "HTTP response code said error"},
        {"nothing listening",
         {.url = fmt::format("http://127.0.0.1:{}/x", closed_port())},
         false,
         Outcome::failed,
         "",
         "Couldn't connect to server"},
        {"a connection reset", {.url = server.url("/reset")}, false, Outcome::failed, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pavo_download::TransferHandlers handlers;
        // Declared inside the loop, so each case counts from zero, and outside the handler that
        // refers to it, so it lives until the transfer returns.
        int polls = 0;
        // Cases without stop leave the handler empty, which a transfer accepts.
        if (c.stop) handlers.on_progress = [&] { return ++polls < 3; };
        const auto r = transfer(c.request, handlers);
        EXPECT_EQ(r.outcome, c.outcome) << r.error;
        // Only done is a success; an error status fails too, although the server gave a complete
        // answer.
        EXPECT_EQ(r.ok(), c.outcome == Outcome::done);
        EXPECT_EQ(r.timed_out(), c.outcome == Outcome::connect_timeout || c.outcome == Outcome::stall_timeout ||
                                     c.outcome == Outcome::total_timeout);
        if (c.outcome == Outcome::done) {
            // Both successful cases ask for /ok, and with no body handler set the text is kept in
            // the result.
            EXPECT_EQ(r.body, "body");
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.error_kind, "");
        } else {
            EXPECT_NE(r.error, "");
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
            // Skips the cases with no fixed text, such as the connection reset.
            if (*c.kind) {
                EXPECT_EQ(r.error_kind, c.kind);
            }
        }
    }
}
