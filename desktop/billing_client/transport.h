// The one blocking request function of the billing client.
//
// request_json reads the billing address afresh, sends one JSON request on a
// connection of its own (libcurl, TLS verified) and returns the reply object.
// The time-out bounds each blocking step (connecting, sending, every wait for
// data); the whole exchange ends after DEADLINE_STEPS time-outs, and a reply
// larger than MAX_REPLY_BYTES is not read further. Failures:
//   * an error reply -> the ClientAPIError its `code` or `error_code` names
//     (else "SERVICE_ERROR"), with the HTTP status; a 2xx reply that is no
//     JSON object -> ClientAPIError "SERVICE_ERROR";
//   * a time-out at any step or past the deadline -> ClientAPIError
//     "NETWORK_TIMEOUT"; any other failure before the request is sent
//     (refused, name lookup, TLS, sending) -> "NETWORK_UNAVAILABLE"; the
//     connection failure nested as its cause;
//   * a reply larger than MAX_REPLY_BYTES -> ClientAPIError "SERVICE_ERROR";
//   * a reset or close while the reply is awaited or read, a reply cut short,
//     an address the client cannot use -> ConnectionError, unchanged;
//   * a plain-http address of another machine -> InsecureAddressError (the login
//     token would travel in clear).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "pavo_base/value.h"

namespace billing_client {

inline constexpr std::string_view USER_AGENT = "Pavo-Desktop/1.0.0";
// Far above any real answer of the service; a larger reply is refused.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{4} << 20;
// A whole exchange may take this many step time-outs, no more.
inline constexpr int DEADLINE_STEPS = 2;

// How a client's exchanges wait. Empty members: the nominal time-out of each
// operation and real pauses, as the program runs; a test passes its own to
// shorten them and see which the client asked for.
struct TransportOptions {
    // The step time-out actually used for an operation's nominal one (seconds).
    std::function<std::chrono::milliseconds(double seconds)> step_timeout;
    // Sleeps between wallet attempts (seconds).
    std::function<void(double seconds)> pause;

    std::chrono::milliseconds step_limit(double seconds) const;
    void wait(double seconds) const;
};

// The request with the standard transport (what a Client of client.h with
// its own transport calls is the overload below).
// `body`: sent as compact JSON when given. `token`: sent as a bearer token when
// not empty. `timeout`: seconds per blocking step. `cancelled`: when given and
// set (by another thread), the exchange stops within some 50 ms and fails as a
// connection failure.
pavo_base::Dict request_json(std::string_view method, std::string_view path,
                             const std::optional<pavo_base::Value>& body = std::nullopt, std::string_view token = {},
                             double timeout = 15, const std::atomic<bool>* cancelled = nullptr);
// The same request, waiting as `transport` says.
pavo_base::Dict request_json(const TransportOptions& transport, std::string_view method, std::string_view path,
                             const std::optional<pavo_base::Value>& body, std::string_view token, double timeout,
                             const std::atomic<bool>* cancelled);

// While it lives, every request this thread makes without a `cancelled` of
// its own stops as that one would once `flag` is set: for a caller that
// reaches the requests through functions that take no flag (a preparation
// that asks the account service deep in its calls). Scopes nest.
class CancelRequestsOnThisThread {
public:
    explicit CancelRequestsOnThisThread(const std::atomic<bool>* flag);
    ~CancelRequestsOnThisThread();
    CancelRequestsOnThisThread(const CancelRequestsOnThisThread&) = delete;
    CancelRequestsOnThisThread& operator=(const CancelRequestsOnThisThread&) = delete;

private:
    const std::atomic<bool>* before_;
};

// A complete reply of the service read as request_json reads it: a 2xx body
// is its JSON object (an empty body an empty object, anything else
// ClientAPIError "SERVICE_ERROR"); any other status is the ClientAPIError its
// error envelope names, with the status, "HTTP Error <status>" nested.
pavo_base::Dict read_reply(long status, std::string_view body);

// Throws InsecureAddressError when `url` is plain http to a machine other than
// this one (https, and http to a loopback host, pass).
void require_secure_address(std::string_view url, std::string_view what);

} // namespace billing_client
