// The runtime counters a running proxy reports in /status. Every update is one
// short critical section; a snapshot copies the record and releases the lock. A
// request takes the lock twice on its way (begin_request, then its end): both
// lanes take it, and each hold moves the lock between their cores. What a
// request's two holds write (the lock itself and its counters) is kept on two
// cache lines of their own, so each hold moves those two and no more; what a
// request only reads (the provider shown, its active target) is written only
// when it changes, and stays with both cores.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/proxy_records.h"
#include "proxy/wire/error.h"

namespace brindle::proxy::routing {

class StatusBoard {
public:
    explicit StatusBoard(std::optional<std::string> managed_session_token);

    core::ProxyStatus snapshot() const;

    void mark_started(std::string address, std::uint16_t port);
    void mark_stopped();

    // A request came in; the tokens its body is estimated at are added to the total.
    void begin_request(std::uint64_t estimated_input_tokens = 0);
    void add_estimated_output_tokens(std::uint64_t n);
    // A request the provider `id` answered: it is the app's active target and the
    // current provider shown, the request counts as a success and the tokens its
    // answer is estimated at are added to the total.
    void record_success(std::string_view app, std::string_view id, std::string_view name,
                        std::uint64_t estimated_output_tokens = 0);
    void record_upstream_failure(std::uint16_t status, const std::optional<std::string>& message);
    void record_error(std::string message);
    void record_proxy_error(const wire::ProxyError& e) { record_error(e.display()); }

    void set_active_target(std::string_view app, std::string_view provider_id, std::string_view provider_name);
    // The token a managed run answers on /status; held back while the run is
    // still taking over its tools, so the peer that started it waits for that.
    void set_managed_session_token(std::optional<std::string> token);
    // The failover count is raised by the caller's decision (the provider that
    // answered differs from the one current at the request's start).
    void count_failover();

private:
    void finish_locked();
    void set_active_target_locked(std::string_view app, std::string_view id, std::string_view name);

    // The lock and what every request writes under it, beside it; status_'s own
    // fields of these are not used (snapshot fills them in).
    struct alignas(64) Counters {
        mutable std::mutex mutex; // over the counters and status_, targets_
        std::uint64_t requests_under_way = 0, total_requests = 0, success_requests = 0;
        std::uint64_t failed_requests = 0, estimated_input_tokens_total = 0, estimated_output_tokens_total = 0;
        float success_rate = 0;
        std::optional<std::chrono::system_clock::time_point> last_request_time;
    };
    Counters counters_;
    core::ProxyStatus status_;                                                        // under counters_.mutex
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> targets_; // app -> (id, name); ditto
    mutable std::mutex start_mutex_;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

// BRINDLE_PROXY_SESSION_TOKEN when set and not blank (kept untrimmed).
std::optional<std::string> managed_session_token_from_env();

// Current UTC time, RFC 3339 with "+00:00" and 0/3/6/9 fractional digits.
std::string rfc3339_now();

} // namespace brindle::proxy::routing
