/*
 * Drives the billing client's request_json against a scripted HTTP server and checks both ends:
 * the exact bytes that leave and the value or error that comes back. A test scripts replies with
 * on or enqueue, makes the call, then reads the server's request list or the caught error.
 * Failures come in two families: ClientAPIError holds a code, perhaps an HTTP status and a text
 * for the user, while ConnectionError holds the kind of broken connection. The fixture's
 * step_timeout and the address given to point_at must be set before the request that relies on
 * them.
 */
#include "billing_fixture.h"

#include "billing_client/errors.h"
#include "tests/support/hostile_replies.h"

#include <cstring>
#include <fstream>

using namespace billing_client;
using namespace billing_test;
using namespace std::chrono_literals;

namespace {

class Transport : public BillingTest {};

// Runs `fn`, which must throw E; returns the error.
template <class E, class F>
E expect_throw(F&& fn) {
    try {
        fn();
    } catch (const E& e) {
        // Returned by value, so the caller can examine the error after the handler has ended. An
        // exception that is not an E passes through and fails the test by itself.
        return e;
    }
    ADD_FAILURE() << "expected an exception";
    // There may be no default E to return, so a throw ends the calling test once the failure is
    // recorded. It stands outside the try block, so the handler above cannot catch it, whatever E
    // is.
    throw std::logic_error("no exception");
}

} // namespace

TEST_F(Transport, SendsTheFixedHeadersTheBearerTokenAndCompactUtf8Json) {
    server.on("POST", "/x", ScriptedResponse::json(200, R"({"ok": true})"));
    server.on("GET", "/y", ScriptedResponse::json(200, "{}"));
    auto reply =
        billing.request_json("POST", "/x", Value(Dict{{"名字", "小明"}, {"n", List{1, 2.5}}, {"e", Dict()}}), "t o k");
    EXPECT_EQ(pavo_base::to_json(Value(reply)), R"({"ok": true})");
    billing.request_json("GET", "/y");
    // An assertion, not an expectation: the checks below index both requests and would read past
    // the list if one were missing.
    ASSERT_EQ(server.request_count(), 2u);
    // Keys keep the order in which they were inserted (n stands before e, so nothing is sorted), a
    // space follows each colon and comma, and Chinese text travels as raw UTF-8, not as escapes.
    const std::string body = "{\"名字\": \"小明\", \"n\": [1, 2.5], \"e\": {}}";
    // The whole request is compared as text, so the order and spelling of the headers are fixed
    // too. body.size() counts bytes, as Content-Length requires: each Chinese character adds
    // three.
    EXPECT_EQ(request_text(0), "POST /x HTTP/1.1\r\nHost: " + host() +
                                   "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                                   "User-Agent: Pavo-Desktop/1.0.0\r\nAuthorization: Bearer t o k\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    // With no body argument there is no Content-Length line, and with no token there is no
    // Authorization line.
    EXPECT_EQ(request_text(1), "GET /y HTTP/1.1\r\nHost: " + host() +
                                   "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                                   "User-Agent: Pavo-Desktop/1.0.0\r\n\r\n");
    // One connection per request.
    EXPECT_EQ(server.connection_count(), 2);
}

TEST_F(Transport, SendsAnEmptyMapAsBracesAndStripsEveryTrailingSlashOfTheBase) {
    // Two slashes are added, because cutting just one would still leave a doubled slash in front
    // of auth.
    point_at(server.base_url() + "//");
    server.enqueue(ScriptedResponse::json(200, ""));
    billing.request_json("POST", "/auth/login", Value(Dict()));
    auto r = server.requests().at(0);
    EXPECT_EQ(r.target, "/auth/login");
    // An empty map is still a body and goes out as two bytes, unlike a call that passes no body.
    EXPECT_EQ(r.body, "{}");
}

TEST_F(Transport, MapsRepliesToResultsOrCodedErrors) {
    // A 200 with an empty or blank body reads as {}, and a stray byte 0xFF inside a string becomes
    // U+FFFD. A 200 that holds anything but an object is SERVICE_ERROR. For an error status the
    // code comes from "code", or from "error_code" when "code" is empty, in upper case:
    // ip_rate_limited gives IP_RATE_LIMITED, and the number 401 gives "401".
    struct Case {
        int status;
        std::string body;
        std::string result; // compact JSON of the result, or "" when an error is expected
        std::string code;
        // Empty for a 200 whose body cannot be used, since the status itself reported no failure.
        std::optional<int> error_status;
    } cases[] = {
        {200, "", "{}", "", {}},
        {200, " \r\n\t ", "{}", "", {}},
        {200, R"({"data": {"a": 1}})", R"({"data": {"a": 1}})", "", {}},
        {200, "{\"s\": \"a\xff\"}", "{\"s\": \"a\xef\xbf\xbd\"}", "", {}},
        {200, "[1]", "", "SERVICE_ERROR", {}},
        {200, "null", "", "SERVICE_ERROR", {}},
        {200, "not json", "", "SERVICE_ERROR", {}},
        {400, R"({"code": "invalid_email", "message": "nope"})", "", "INVALID_EMAIL", 400},
        {429, R"({"code": "", "error_code": "ip_rate_limited"})", "", "IP_RATE_LIMITED", 429},
        {401, R"({"code": 401})", "", "401", 401},
        {502, "<html>bad gateway</html>", "", "SERVICE_ERROR", 502},
        {500, "[1, 2]", "", "SERVICE_ERROR", 500},
        {503, "", "", "SERVICE_ERROR", 503},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // A path of its own for each case, /r0, /r1 and so on, keeps one case's scripted reply
        // from answering another.
        std::string path = "/r" + std::to_string(n++);
        server.on("GET", path, ScriptedResponse::json(c.status, c.body));
        // An empty string can mark the error rows because a successful result is at least {}.
        if (!c.result.empty()) {
            EXPECT_EQ(pavo_base::to_json(Value(billing.request_json("GET", path))), c.result);
        } else {
            auto e = expect_throw<ClientAPIError>([&] { billing.request_json("GET", path); });
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.status(), c.error_status);
            // The user reads the client's text for the code, or the general one when the code has
            // none. The server's own message, "nope" in the 400 row, is not shown.
            EXPECT_EQ(e.user_message(),
                      std::string(error_message_for(c.code).value_or("服务暂时不可用，请稍后重试。")));
        }
    }
}

TEST_F(Transport, KeepsTimeoutRefusedAndResetApart) {
    // Shortens the real wait, so the stalled replies below end after a fraction of a second and
    // not after the operation's nominal timeout.
    step_timeout = std::chrono::milliseconds(300);
    // Accepted but never answered: a time-out while waiting.
    server.on("GET", "/stall", ScriptedResponse::stall());
    auto timeout = expect_throw<ClientAPIError>([&] { billing.request_json("GET", "/stall"); });
    EXPECT_EQ(timeout.code(), "NETWORK_TIMEOUT");
    // No reply came, so there is no HTTP status to report.
    EXPECT_EQ(timeout.status(), std::nullopt);

    // A body that stops half-way also times out (each wait for data is bounded).
    auto half = ScriptedResponse::text(200, "{\"a\":");
    // Announces 50 bytes where 5 are sent, so the client goes on waiting for the rest.
    half.declared_length = 50;
    server.on("GET", "/half", half.then(ScriptedResponse::Ending::stall));
    EXPECT_EQ(expect_throw<ClientAPIError>([&] { billing.request_json("GET", "/half"); }).code(), "NETWORK_TIMEOUT");

    // A reset while the reply is awaited reaches the caller as the connection failure.
    server.on("GET", "/reset", ScriptedResponse::reset());
    auto reset = expect_throw<ConnectionError>([&] { billing.request_json("GET", "/reset"); });
    EXPECT_EQ(reset.kind(), ConnectionFailure::reset);
    // Lower-cased first, so the check does not depend on how libcurl capitalises its reason.
    EXPECT_NE(pavo_base::lower(reset.reason()).find("connection reset"), std::string::npos) << reset.reason();

    // Closed without an answer, and a reply cut short.
    server.on("GET", "/close", ScriptedResponse::close());
    EXPECT_EQ(expect_throw<ConnectionError>([&] { billing.request_json("GET", "/close"); }).kind(),
              ConnectionFailure::closed);
    auto cut = ScriptedResponse::text(200, "{}");
    // Ten bytes are promised and two arrive. Those two are valid JSON, yet the reply must still
    // count as incomplete.
    cut.declared_length = 10;
    server.on("GET", "/cut", cut.then(ScriptedResponse::Ending::close));
    EXPECT_EQ(expect_throw<ConnectionError>([&] { billing.request_json("GET", "/cut"); }).kind(),
              ConnectionFailure::closed);

    // Nothing listening: refused, the cause kept.
    testing_support::RefusedPort refused;
    point_at(refused.base_url());
    // Caught by reference here: the copy made by expect_throw can be cut down to a plain
    // ClientAPIError and lose a cause that was nested in it.
    try {
        billing.request_json("GET", "/x");
        ADD_FAILURE() << "no error";
    } catch (const ClientAPIError& unavailable) {
        EXPECT_EQ(unavailable.code(), "NETWORK_UNAVAILABLE");
        try {
            // Throws the stored cause if there is one; otherwise it returns quietly and the next
            // line records the failure.
            std::rethrow_if_nested(unavailable);
            ADD_FAILURE() << "no cause";
        } catch (const ConnectionError& cause) {
            EXPECT_EQ(cause.kind(), ConnectionFailure::refused);
        }
    }
}

TEST_F(Transport, PassesTheOperationsTimeoutPerStep) {
    // One queued reply answers both requests, as the last one stays in force.
    server.enqueue(ScriptedResponse::json(200, "{}"));
    billing.request_json("GET", "/a");
    // The empty braces mean no token, and 45 is the operation's timeout in seconds. The call
    // before it leaves the timeout out and gets 15.
    billing.request_json("GET", "/b", std::nullopt, {}, 45);
    EXPECT_EQ(nominal_timeouts, (std::vector<double>{15, 45}));
}

TEST_F(Transport, RefusesPlainHttpToAnotherMachineBeforeSending) {
    // A host name and a private-network address: being on the local network does not make a host
    // this machine.
    for (const char* base : {"http://account.example.com", "http://10.1.2.3:8080"}) {
        point_at(base);
        // The call carries a token, which plain HTTP would send readable to the other machine.
        EXPECT_THROW(billing.request_json("GET", "/me", std::nullopt, "secret"), InsecureAddressError) << base;
    }
    // The host is this machine, so the rule on plain HTTP does not apply and the scheme alone
    // makes the address unusable.
    point_at("ftp://127.0.0.1/");
    EXPECT_EQ(expect_throw<ConnectionError>([&] { billing.request_json("GET", "/x"); }).kind(),
              ConnectionFailure::bad_address);
}

// A failed connection reads in the client's own words; an address that cannot
// be used is named after them: one of another scheme, a redirect to a file.
TEST_F(Transport, ConnectionFailuresSpeakTheClientsOwnWords) {
    // The client follows redirects, so the scheme of the target matters as much as that of the
    // first address.
    server.enqueue(ScriptedResponse::json(302, "").with_header("Location", "file:///etc/passwd"));
    const auto file = expect_throw<ConnectionError>([&] { billing.request_json("GET", "/me"); });
    EXPECT_EQ(file.kind(), ConnectionFailure::bad_address);
    EXPECT_TRUE(std::string_view(file.what()).starts_with("账户服务地址不可用（只支持 http 和 https 地址）："))
        << file.what();
    // The message ends in fixed words and does not quote the redirect's target, unlike the ftp
    // case at the end of this test.
    EXPECT_EQ(std::string(file.what()),
              "账户服务地址不可用（只支持 http 和 https 地址）：账户服务把请求转到了这样的地址");

    // The other kinds are said in those words alone; libcurl's English reason
    // is kept beside them, not shown.
    server.on("GET", "/reset", ScriptedResponse::reset());
    const auto reset = expect_throw<ConnectionError>([&] { billing.request_json("GET", "/reset"); });
    EXPECT_EQ(std::string(reset.what()), "与账户服务的连接被重置。");
    EXPECT_FALSE(reset.reason().empty());
    server.on("GET", "/close", ScriptedResponse::close());
    EXPECT_EQ(std::string(expect_throw<ConnectionError>([&] { billing.request_json("GET", "/close"); }).what()),
              "账户服务没有返回完整的应答。");
    // A reply that is not HTTP is no complete reply, whatever libcurl calls it:
    // the address itself was fine.
    server.on("GET", "/garbage", ScriptedResponse::raw_bytes("NOT HTTP AT ALL\r\n"));
    const auto garbage = expect_throw<ConnectionError>([&] { billing.request_json("GET", "/garbage"); });
    EXPECT_EQ(garbage.kind(), ConnectionFailure::closed);
    EXPECT_EQ(std::string(garbage.what()), "账户服务没有返回完整的应答。");
    testing_support::RefusedPort refused;
    point_at(refused.base_url());
    try {
        billing.request_json("GET", "/me");
        ADD_FAILURE() << "no error";
    } catch (const ClientAPIError& unavailable) {
        try {
            std::rethrow_if_nested(unavailable);
            ADD_FAILURE() << "no cause";
        } catch (const ConnectionError& cause) {
            EXPECT_EQ(std::string(cause.what()), "无法连接账户服务。");
        }
    }

    const std::string ftp = "ftp://account.example.com/api/v1";
    // Here the message names the whole address that was asked for, the configured base with /me
    // joined to it.
    point_at(ftp);
    EXPECT_EQ(std::string(expect_throw<ConnectionError>([&] { billing.request_json("GET", "/me"); }).what()),
              "账户服务地址不可用（只支持 http 和 https 地址）：" + ftp + "/me");
}

TEST_F(Transport, DoesNotCarryTheTokenAcrossARedirectToAnotherHost) {
    HttpServer other;
    other.enqueue(ScriptedResponse::json(200, R"({"moved": true})"));
    server.enqueue(ScriptedResponse::json(302, "").with_header("Location", other.url("/landing")));
    auto reply = billing.request_json("GET", "/me", std::nullopt, "secret-token");
    EXPECT_EQ(pavo_base::to_json(Value(reply)), R"({"moved": true})");
    ASSERT_EQ(other.request_count(), 1u);
    // nullopt means that the header was not sent at all, not that it was sent empty.
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
    // Shows that the first server did get the token, so its absence above is the effect of the
    // redirect.
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer secret-token");
}

namespace {

// The process's resident set now and its peak since the last reset, in KiB.
long proc_status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // A line reads like "VmRSS:    5120 kB". stol skips the blanks and stops at the unit, giving
    // 5120, so the field must be passed with its colon.
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    // Reached when no line starts with the field, or when the file cannot be opened and getline
    // fails at once.
    return -1;
}
void reset_peak_rss() {
    // Writing 5 sets the kernel's peak, VmHWM, back to the present resident size; without it one
    // case's peak would carry over into the next. The temporary stream is flushed and closed at
    // the end of the statement, before the caller goes on.
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

TEST_F(Transport, RefusesHostileRepliesWithinBoundedMemoryAndTime) {
    // Longer than the 400 ms given to the dripping reply, so the wait for a single byte does not
    // run out there. Its NETWORK_TIMEOUT needs a limit that spans more than one wait.
    step_timeout = std::chrono::milliseconds(1000);
    using Framing = ScriptedResponse::Framing;
    struct Case {
        const char* name;
        ScriptedResponse reply;
        std::string code;
    } cases[] = {
        {"a body of 1 GiB", test_support::gigabyte_reply(), "SERVICE_ERROR"},
        {"an endless chunked body", test_support::endless_reply(Framing::chunked), "SERVICE_ERROR"},
        {"an endless body ended by close", test_support::endless_reply(Framing::until_close), "SERVICE_ERROR"},
        {"an endless error reply", test_support::endless_reply(Framing::chunked, "", 500), "SERVICE_ERROR"},
        {"a reply dripping a byte at a time", test_support::dripping_reply(400ms), "NETWORK_TIMEOUT"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/hostile" + std::to_string(n++);
        server.on("GET", path, c.reply);
        const long before = proc_status_kib("VmRSS:");
        reset_peak_rss();
        auto e = expect_throw<ClientAPIError>([&] { billing.request_json("GET", path, std::nullopt, "tok"); });
        const long peak = proc_status_kib("VmHWM:");
        EXPECT_EQ(e.code(), c.code);
        // Dereferenced without a check, so a code used in this table must have a message of its
        // own.
        EXPECT_EQ(e.user_message(), std::string(*error_message_for(c.code)));
        // Even the endless reply with status 500 leaves this empty: it is given up while being
        // read, and its status is not reported.
        EXPECT_EQ(e.status(), std::nullopt);
        // A few MiB of reply at most, far from the gigabyte offered.
        EXPECT_LT(peak - before, 32 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
    }
    // A reply just under the cap is still read.
    std::string big = "{\"s\": \"" + std::string(MAX_REPLY_BYTES - 16, 'a') + "\"}";
    // The wrapper around the letters adds 9 bytes, 7 before and 2 after, so the body is
    // MAX_REPLY_BYTES - 7 bytes long.
    server.on("GET", "/big", ScriptedResponse::json(200, big));
    EXPECT_EQ(pavo_base::to_str(*billing.request_json("GET", "/big").find("s")).size(), MAX_REPLY_BYTES - 16);
}
