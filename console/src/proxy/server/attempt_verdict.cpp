#include "proxy/server/attempt_verdict.h"

#include <fmt/format.h>

namespace brindle::proxy::server {

using wire::ProxyError;
using wire::TransferEnd;
using wire::TransferFailure;

namespace {

bool success(std::uint16_t status) {
    return status >= 200 && status < 300;
}

std::optional<std::string> body_of(std::string_view body) {
    if (body.empty()) return std::nullopt;
    return std::string(body);
}

// A successful head whose body did not come whole. Nothing of a buffered
// answer has gone to the client yet, so the attempt is this provider's failure
// like any other: the next provider is tried (never this one again: the answer
// was under way).
Verdict broken_success(const AttemptEnd& a, bool body_late) {
    using K = ProxyError::Kind;
    const TransferEnd& end = a.transfer;
    ProxyError e = ProxyError::with_text(K::RequestFailed, describe(end));
    if (body_late)
        e = ProxyError::with_text(K::Timeout,
                                  fmt::format("stream timeout after {}s", seconds_of(*a.first_byte_timeout)));
    else if (end.failure == TransferFailure::TotalTimeout && a.total_timeout)
        e = ProxyError::with_text(K::Timeout, fmt::format("request timed out after {}s", seconds_of(*a.total_timeout)));
    std::string note = e.display();
    return FailOver{std::move(e), std::move(note)};
}

// No answer, or one cut short: retried on this provider when transient and
// allowed, else the next provider is tried. Only a send that got no head is
// sent again: once an answer has begun, the provider has taken the request.
Verdict transfer_failed(const AttemptEnd& a) {
    using K = ProxyError::Kind;
    const TransferEnd& end = a.transfer;
    const bool timed_out =
        end.failure == TransferFailure::FirstByteTimeout || end.failure == TransferFailure::TotalTimeout;
    const bool transient = timed_out || end.failure == TransferFailure::Connect;
    if (transient && a.status == 0 && !a.claude && a.retry_left) return Retry{};
    ProxyError e = ProxyError::with_text(K::ForwardFailed, end.message);
    if (timed_out) {
        auto limit = a.stream ? a.first_byte_timeout : a.total_timeout;
        e = ProxyError::with_text(K::Timeout,
                                  limit ? fmt::format("request timed out after {}s", seconds_of(*limit)) : end.message);
    } else if (end.failure == TransferFailure::Connect) {
        e = ProxyError::with_text(K::ForwardFailed, "connection failed: " + end.message);
    } else if (end.failure == TransferFailure::TooLarge) {
        e = ProxyError::with_text(K::RequestFailed, describe(end));
    }
    std::string note = e.display();
    return FailOver{std::move(e), std::move(note)};
}

// A complete failed answer: the next provider is tried, with the answer kept
// for the client (a Claude client of an unconverted provider gets it inside
// the error). A repaired request refused again ends the request with it.
Verdict refusal(const AttemptEnd& a) {
    if (a.rectified && a.claude && (a.status == 400 || a.status == 422)) {
        if (!a.converted) return Fail{ProxyError::upstream(a.status, body_of(a.body)), Reply::ForwardingError};
        return Fail{ProxyError::upstream(a.status, std::nullopt), Reply::UpstreamAnswer};
    }
    std::string note = fmt::format("upstream returned {}", a.status);
    if (a.claude && !a.converted) return FailOver{ProxyError::upstream(a.status, body_of(a.body)), std::move(note)};
    return FailOver{ProxyError::upstream(a.status, std::nullopt), std::move(note), true};
}

} // namespace

ProxyError client_left_error(bool stream) {
    return ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                 stream ? "stream terminated before completion" : "client disconnected");
}

Verdict judge(const AttemptEnd& a) {
    const TransferEnd& end = a.transfer;
    if (a.relayed) return Done{a.transfer};
    // Not the provider's fault: no failover, no breaker report.
    if (a.client_gone) return Fail{client_left_error(a.stream), Reply::Nothing};
    if (a.over_budget)
        return Fail{ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          "the proxy holds as many answers as it can; try again shortly"),
                    Reply::ProxyFull};
    if (end.failure == TransferFailure::Stopped) return Fail{stopping_error(), Reply::ForwardingError};
    if (end.failure == TransferFailure::None && success(a.status)) return Done{};
    // A streamed request whose answer came as a whole body: its body is read
    // under the first-byte budget, whose end is the stream's time-out.
    const bool body_late = a.status != 0 && a.stream && end.failure == TransferFailure::FirstByteTimeout &&
                           a.first_byte_timeout.has_value();
    if (success(a.status)) return broken_success(a, body_late);
    if (body_late) {
        ProxyError e = ProxyError::with_text(
            ProxyError::Kind::Timeout, fmt::format("stream timeout after {}s", seconds_of(*a.first_byte_timeout)));
        std::string note = e.display();
        return FailOver{std::move(e), std::move(note)};
    }
    if (end.failure != TransferFailure::None) return transfer_failed(a);
    return refusal(a);
}

bool refused(const AttemptEnd& a) {
    return !a.relayed && !a.client_gone && !a.over_budget && a.transfer.failure == TransferFailure::None &&
           !success(a.status);
}

bool unreadable(const AttemptEnd& a) {
    return !a.relayed && !a.client_gone && !a.over_budget && a.transfer.failure != TransferFailure::Stopped &&
           a.transfer.failure != TransferFailure::None;
}

Verdict build_failed(const ProxyError& e) {
    if (!fails_over(e)) return Fail{e, Reply::ForwardingError};
    return FailOver{e, e.display()};
}

bool fails_over(const ProxyError& e) {
    using K = ProxyError::Kind;
    switch (e.kind()) {
        case K::ForwardFailed:
        case K::ProviderUnhealthy:
        case K::MaxRetriesExceeded:
        case K::ConfigError:
        case K::AuthError:
        case K::RequestFailed:
        case K::TransformError:
        case K::Timeout:
        case K::StreamIdleTimeout: return true;
        case K::UpstreamError: return e.upstream_status() != 400 && e.upstream_status() != 422;
        default: return false;
    }
}

ProxyError stopping_error() {
    return ProxyError::with_text(ProxyError::Kind::ForwardFailed, "the proxy is stopping");
}

long long seconds_of(std::chrono::milliseconds d) {
    auto n = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return n == 0 && d.count() > 0 ? 1 : n;
}

std::string describe(const TransferEnd& end) {
    switch (end.failure) {
        case TransferFailure::FirstByteTimeout: return "no answer within the first-byte time-out";
        case TransferFailure::IdleTimeout: return "stream idle time-out";
        case TransferFailure::TotalTimeout: return "request time-out";
        case TransferFailure::TooLarge: return "decoded answer exceeds the size limit";
        case TransferFailure::Cancelled: return "client disconnected";
        default: return end.message.empty() ? "upstream connection failed" : end.message;
    }
}

} // namespace brindle::proxy::server
