// What one attempt at a provider comes to. An attempt ends in a verdict and
// the request's loop (forward_exchange.cpp) acts on it: the answer goes to the
// client, the same provider is asked again, the next provider is tried, or the
// request ends with an error. The judgement here is pure (facts in, verdict
// out); the exchange gathers the facts and does what the verdict says.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "proxy/wire/error.h"
#include "proxy/wire/transfer.h"

namespace brindle::proxy::server {

// The provider answered: the answer goes to the client. A relayed stream has
// gone out already and ends as it ended; a whole successful answer is
// converted (when the provider speaks another format) and sent, and one that
// cannot be read or converted fails the request. `stream_end` is how the
// relayed stream ended.
struct Done {
    wire::TransferEnd stream_end;
};

// The same provider once more: the prepared request again (a transient failure
// with retries left), or the request repaired after a refusal (`repaired`).
struct Retry {
    std::optional<wire::OutboundRequest> repaired;
};

// This provider failed: its breaker hears `note`, `error` is what the client
// gets should no later provider answer, and with `keep_answer` the provider's
// own failed answer is kept to be sent instead.
struct FailOver {
    wire::ProxyError error;
    std::string note;
    bool keep_answer = false;
};

// How a request that ends with an error is answered.
enum class Reply {
    Error,           // the error's own JSON answer
    ForwardingError, // the same, but Codex clients get their own error body
    UpstreamAnswer,  // the provider's failed answer, in the client's format
    ProxyFull,       // 503: the proxy holds as many answers as it can
    Nothing,         // the client left: nothing goes back
};

// The request ends here, answered as `reply` says; no other provider is tried.
struct Fail {
    wire::ProxyError error;
    Reply reply = Reply::Error;
};

using Verdict = std::variant<Done, Retry, FailOver, Fail>;

// The facts of an attempt's end that its verdict depends on.
struct AttemptEnd {
    std::uint16_t status = 0; // the answer's status; 0 when no head came
    wire::TransferEnd transfer;
    bool relayed = false;     // the answer went to the client as a stream
    bool stream = false;      // the client asked for a stream
    bool claude = false;      // a Claude client
    bool converted = false;   // the request was converted to the provider's format
    bool rectified = false;   // this provider's request was repaired once already
    bool retry_left = false;  // transient failures may be retried on this provider
    bool client_gone = false; // the client closed its connection
    bool over_budget = false; // the answer outgrew the room left in the answers' bound
    std::string_view body;    // the answer's body as received (decoded when it could be)
    std::optional<std::chrono::milliseconds> first_byte_timeout, total_timeout;
};

Verdict judge(const AttemptEnd& end);

// A complete failed answer (no transfer failure, a status outside 2xx), which
// the rectifier may repair before it is judged.
bool refused(const AttemptEnd& end);

// An answer that could not be read (head or body, whole or cut) and that is the
// provider's concern: logged before the verdict is acted on.
bool unreadable(const AttemptEnd& end);

// A request that could not be built for a provider: errors that say something
// about the provider move on to the next one; the others (bad request,
// database, internal) end the request at once.
Verdict build_failed(const wire::ProxyError& e);
bool fails_over(const wire::ProxyError& e);

// A request the stop ends (its upstream transfer cut, or its sign-in no longer
// waited for): not the provider's fault, so no failover and no breaker report.
wire::ProxyError stopping_error();
// A client that left: nothing goes back, and the request counts as failed (a
// stream as one cut short).
wire::ProxyError client_left_error(bool stream);

// Whole seconds of a budget, and 1 for a budget shorter than a second.
long long seconds_of(std::chrono::milliseconds d);
// The failure text of a transfer's end.
std::string describe(const wire::TransferEnd& end);

} // namespace brindle::proxy::server
