// The verdict of one attempt for each way an upstream answer can end: what the
// request does next (the answer goes out, the provider is asked again, the next
// provider is tried, the request ends) and what the client is told.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "proxy/server/attempt_verdict.h"

using namespace brindle::proxy::wire;
using namespace brindle::proxy::server;
using namespace std::chrono_literals;
using K = ProxyError::Kind;

namespace {

enum class Next { Done, Retry, FailOver, Fail };

struct Case {
    const char* name;
    AttemptEnd end;
    Next next;
    // For FailOver and Fail: the error's kind, its text (or the upstream status),
    // how a failed request is answered, and whether a failed-over answer is kept.
    K kind = K::Internal;
    std::string text;
    Reply reply = Reply::Error;
    bool keep_answer = false;
};

AttemptEnd answer(std::uint16_t status) {
    AttemptEnd a;
    a.status = status;
    a.first_byte_timeout = 5s;
    a.total_timeout = 30s;
    return a;
}

AttemptEnd failed(TransferFailure why, std::string message = "boom", std::uint16_t status = 0) {
    AttemptEnd a = answer(status);
    a.transfer = TransferEnd{why, std::move(message)};
    return a;
}

template <class F>
AttemptEnd with(AttemptEnd a, F change) {
    change(a);
    return a;
}

Next next_of(const Verdict& v) {
    return static_cast<Next>(v.index());
}

std::string text_of(const ProxyError& e) {
    return e.kind() == K::UpstreamError ? std::to_string(e.upstream_status()) : e.text();
}

std::vector<Case> cases() {
    const auto stream = [](AttemptEnd& a) { a.stream = true; };
    const auto claude = [](AttemptEnd& a) { a.claude = true; };
    return {
        {"a successful whole answer goes out", answer(200), Next::Done},
        {"a relayed stream has gone out, however it ended",
         with(failed(TransferFailure::IdleTimeout, "", 200), [](AttemptEnd& a) { a.relayed = true; }), Next::Done},
        {"a client that left is answered nothing", with(answer(200), [](AttemptEnd& a) { a.client_gone = true; }),
         Next::Fail, K::RequestFailed, "client disconnected", Reply::Nothing},
        {"a stream's client that left counts as a stream cut short",
         with(answer(0), [&](AttemptEnd& a) { a.client_gone = a.stream = true; }), Next::Fail, K::RequestFailed,
         "stream terminated before completion", Reply::Nothing},
        {"an answer past the answers' bound gets the proxy's 503",
         with(answer(200), [](AttemptEnd& a) { a.over_budget = true; }), Next::Fail, K::RequestFailed,
         "the proxy holds as many answers as it can; try again shortly", Reply::ProxyFull},
        {"a stopping proxy ends the request without failover", failed(TransferFailure::Stopped), Next::Fail,
         K::ForwardFailed, "the proxy is stopping", Reply::ForwardingError},
        // A whole answer begun but not come whole has not reached the client: the next provider is tried.
        {"a begun whole answer cut by the request limit tries the next provider",
         failed(TransferFailure::TotalTimeout, "", 200), Next::FailOver, K::Timeout, "request timed out after 30s"},
        {"a begun whole answer to a stream request read too late tries the next provider",
         with(failed(TransferFailure::FirstByteTimeout, "", 200), stream), Next::FailOver, K::Timeout,
         "stream timeout after 5s"},
        {"a begun whole answer cut off tries the next provider", failed(TransferFailure::Other, "reset by peer", 200),
         Next::FailOver, K::RequestFailed, "reset by peer"},
        {"a begun whole answer cut off is never asked again of the provider",
         with(failed(TransferFailure::Other, "reset by peer", 200), [](AttemptEnd& a) { a.retry_left = true; }),
         Next::FailOver, K::RequestFailed, "reset by peer"},
        {"a failed answer to a stream request read too late tries the next provider",
         with(failed(TransferFailure::FirstByteTimeout, "", 500), stream), Next::FailOver, K::Timeout,
         "stream timeout after 5s"},
        {"a failed answer whose body timed out is never asked again of the provider",
         with(failed(TransferFailure::TotalTimeout, "", 502), [](AttemptEnd& a) { a.retry_left = true; }),
         Next::FailOver, K::Timeout, "request timed out after 30s"},
        {"a connection failure with retries left asks the provider again",
         with(failed(TransferFailure::Connect), [](AttemptEnd& a) { a.retry_left = true; }), Next::Retry},
        {"a Claude client's connection failure is never retried on the provider",
         with(failed(TransferFailure::Connect), [&](AttemptEnd& a) { a.retry_left = a.claude = true; }), Next::FailOver,
         K::ForwardFailed, "connection failed: boom"},
        {"no head within the budget tries the next provider", failed(TransferFailure::TotalTimeout), Next::FailOver,
         K::Timeout, "request timed out after 30s"},
        {"a budget under a second is named as one second",
         with(failed(TransferFailure::FirstByteTimeout),
              [](AttemptEnd& a) {
                  a.stream = true;
                  a.first_byte_timeout = 200ms;
              }),
         Next::FailOver, K::Timeout, "request timed out after 1s"},
        {"an answer past the size bound tries the next provider", failed(TransferFailure::TooLarge), Next::FailOver,
         K::RequestFailed, "decoded answer exceeds the size limit"},
        {"an upstream that dropped the connection tries the next provider", failed(TransferFailure::Other),
         Next::FailOver, K::ForwardFailed, "boom"},
        {"a refusal keeps the provider's answer for the client", answer(503), Next::FailOver, K::UpstreamError, "503",
         Reply::Error, true},
        {"a Claude client of an unconverted provider gets a refusal inside the error", with(answer(429), claude),
         Next::FailOver, K::UpstreamError, "429"},
        {"a repaired Claude request refused again ends the request",
         with(answer(400), [](AttemptEnd& a) { a.claude = a.rectified = true; }), Next::Fail, K::UpstreamError, "400",
         Reply::ForwardingError},
        {"a repaired converted Claude request refused again sends the provider's answer",
         with(answer(422), [](AttemptEnd& a) { a.claude = a.rectified = a.converted = true; }), Next::Fail,
         K::UpstreamError, "422", Reply::UpstreamAnswer},
    };
}

} // namespace

TEST(AttemptVerdict, EachWayAnAttemptEndsHasItsVerdict) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Verdict v = judge(c.end);
        ASSERT_EQ(next_of(v), c.next);
        if (const auto* over = std::get_if<FailOver>(&v)) {
            EXPECT_EQ(over->error.kind(), c.kind);
            EXPECT_EQ(text_of(over->error), c.text);
            EXPECT_EQ(over->keep_answer, c.keep_answer);
        }
        if (const auto* fail = std::get_if<Fail>(&v)) {
            EXPECT_EQ(fail->error.kind(), c.kind);
            EXPECT_EQ(text_of(fail->error), c.text);
            EXPECT_EQ(fail->reply, c.reply);
        }
    }
}

TEST(AttemptVerdict, TheBreakerHearsWhyAProviderFailed) {
    auto over = std::get<FailOver>(judge(answer(502)));
    EXPECT_EQ(over.note, "upstream returned 502");
    auto connect = std::get<FailOver>(judge(failed(TransferFailure::Connect, "refused")));
    EXPECT_EQ(connect.note, connect.error.display());
}

TEST(AttemptVerdict, AClaudeRefusalCarriesTheProvidersBodyInItsError) {
    AttemptEnd a = with(answer(429), [](AttemptEnd& e) { e.claude = true; });
    const std::string body = R"({"error":{"message":"slow down"}})";
    a.body = body;
    auto over = std::get<FailOver>(judge(a));
    EXPECT_EQ(over.error.upstream_body(), body);
    // Any other client gets the provider's answer itself, kept beside the error.
    a.claude = false;
    over = std::get<FailOver>(judge(a));
    EXPECT_EQ(over.error.upstream_body(), std::nullopt);
    EXPECT_TRUE(over.keep_answer);
}

TEST(AttemptVerdict, ARelayedStreamsVerdictCarriesHowItEnded) {
    AttemptEnd a = failed(TransferFailure::IdleTimeout, "silent", 200);
    a.relayed = true;
    auto done = std::get<Done>(judge(a));
    EXPECT_EQ(done.stream_end.failure, TransferFailure::IdleTimeout);
    EXPECT_EQ(done.stream_end.message, "silent");
}

TEST(AttemptVerdict, OnlyACompleteFailedAnswerIsARefusalTheRectifierMayRepair) {
    EXPECT_TRUE(refused(answer(400)));
    EXPECT_FALSE(refused(answer(200)));
    EXPECT_FALSE(refused(failed(TransferFailure::Other, "boom", 400)));
    EXPECT_FALSE(refused(with(answer(400), [](AttemptEnd& a) { a.client_gone = true; })));
}

TEST(AttemptVerdict, AnUnreadableAnswerIsTheProvidersConcernUnlessTheProxyEndedIt) {
    EXPECT_TRUE(unreadable(failed(TransferFailure::Other)));
    EXPECT_TRUE(unreadable(failed(TransferFailure::TooLarge, "", 200)));
    EXPECT_FALSE(unreadable(answer(500)));
    EXPECT_FALSE(unreadable(failed(TransferFailure::Stopped)));
    EXPECT_FALSE(unreadable(with(failed(TransferFailure::Other), [](AttemptEnd& a) { a.client_gone = true; })));
}

TEST(AttemptVerdict, ARequestThatCannotBeBuiltFailsOverOnlyOnTheProvidersErrors) {
    struct Built {
        ProxyError error;
        Next next;
    };
    const std::vector<Built> table = {
        {ProxyError::with_text(K::AuthError, "no token"), Next::FailOver},
        {ProxyError::with_text(K::ConfigError, "no base URL"), Next::FailOver},
        {ProxyError::with_text(K::TransformError, "bad tool"), Next::FailOver},
        {ProxyError::upstream(500, std::nullopt), Next::FailOver},
        {ProxyError::with_text(K::InvalidRequest, "body is not a JSON object"), Next::Fail},
        {ProxyError::upstream(400, std::nullopt), Next::Fail},
        {ProxyError::upstream(422, std::nullopt), Next::Fail},
        {ProxyError::of(K::DatabaseError), Next::Fail},
    };
    for (const Built& b : table) {
        SCOPED_TRACE(b.error.display());
        const Verdict v = build_failed(b.error);
        ASSERT_EQ(next_of(v), b.next);
        if (const auto* fail = std::get_if<Fail>(&v)) {
            EXPECT_EQ(fail->reply, Reply::ForwardingError);
        }
        if (const auto* over = std::get_if<FailOver>(&v)) {
            EXPECT_EQ(over->note, b.error.display());
        }
    }
}
