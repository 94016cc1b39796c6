/*
 * Keeps the proxy's runtime figures and turns them into one status record on demand. Figures that
 * move with each request sit in counters_, the rarer ones in status_ and targets_, all guarded by
 * counters_.mutex; the start time has its own start_mutex_. A request passes begin_request, then
 * one of record_success, record_upstream_failure or record_error, which close it through
 * finish_locked. Methods ending in _locked need counters_.mutex already held and must not take it
 * again, as it is not recursive.
 */
#include "proxy/routing/status_board.h"
#include "text/text.h"
#include "text/clock.h"

#include <cstdlib>
#include <fmt/format.h>
#include <limits>

namespace brindle::proxy::routing {

namespace {
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Testing against max - b cannot wrap, while a + b could: with a = max - 1 and b = 3, a
    // exceeds max - 3 and the result is max. A full counter thus stays at its top instead of
    // restarting near zero.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
} // namespace

std::optional<std::string> managed_session_token_from_env() {
    const char* raw = std::getenv("BRINDLE_PROXY_SESSION_TOKEN");
    if (!raw) return std::nullopt;
    // Copied at once, since a later setenv may change the text getenv points to.
    std::string value(raw);
    if (::brindle::text::is_blank(value)) return std::nullopt;
    return value;
}

std::string rfc3339_now() {
    return text::rfc3339_utc(std::chrono::system_clock::now());
}

StatusBoard::StatusBoard(std::optional<std::string> token) {
    status_.managed_session_token = std::move(token);
}

void StatusBoard::set_managed_session_token(std::optional<std::string> token) {
    std::lock_guard lock(counters_.mutex);
    status_.managed_session_token = std::move(token);
}

// The two mutexes are taken one after the other, never nested, so no lock order exists to keep. A
// snapshot that falls between the two steps of mark_started can show running without an uptime
// yet.
core::ProxyStatus StatusBoard::snapshot() const {
    core::ProxyStatus copy;
    {
        std::lock_guard lock(counters_.mutex);
        // The whole copy must come first: made later, it would overwrite the live counters with
        // status_'s unused fields.
        copy = status_;
        const Counters& c = counters_;
        copy.requests_under_way = c.requests_under_way;
        copy.total_requests = c.total_requests;
        copy.success_requests = c.success_requests;
        copy.failed_requests = c.failed_requests;
        copy.estimated_input_tokens_total = c.estimated_input_tokens_total;
        copy.estimated_output_tokens_total = c.estimated_output_tokens_total;
        copy.success_rate = c.success_rate;
        if (c.last_request_time) copy.last_request_at = text::rfc3339_utc(*c.last_request_time);
        copy.active_targets.clear();
        // The map holds (id, name) but ActiveTarget is built name first. Both are strings, so a
        // swap here would still compile.
        for (const auto& [app, target] : targets_) // std::map: byte order of the app id
            copy.active_targets.push_back(core::ActiveTarget{app, target.second, target.first});
    }
    std::lock_guard lock(start_mutex_);
    // The steady clock keeps uptime free of changes to the system time; the cast drops fractions,
    // so 59.9 s reads as 59.
    if (started_)
        copy.uptime_seconds = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *started_).count());
    return copy;
}

void StatusBoard::mark_started(std::string address, std::uint16_t port) {
    {
        std::lock_guard lock(counters_.mutex);
        status_.running = true;
        status_.address = std::move(address);
        status_.port = port;
    }
    std::lock_guard lock(start_mutex_);
    started_ = std::chrono::steady_clock::now();
}

// Address, port and counters stay as they were; only the running flag and the start time are
// cleared.
void StatusBoard::mark_stopped() {
    {
        std::lock_guard lock(counters_.mutex);
        status_.running = false;
    }
    std::lock_guard lock(start_mutex_);
    started_.reset();
}

void StatusBoard::begin_request(std::uint64_t estimated_input_tokens) {
    // The time is written out when /status is read, not on every request.
    auto now = std::chrono::system_clock::now();
    std::lock_guard lock(counters_.mutex);
    Counters& c = counters_;
    c.total_requests = saturating_add(c.total_requests, 1);
    c.requests_under_way += 1; // whatever connection it came on
    c.estimated_input_tokens_total = saturating_add(c.estimated_input_tokens_total, estimated_input_tokens);
    // The clock was read before the lock, so of two racing requests the slightly earlier time may
    // be the one that stays.
    c.last_request_time = now;
}

void StatusBoard::add_estimated_output_tokens(std::uint64_t n) {
    if (n == 0) return;
    std::lock_guard lock(counters_.mutex);
    counters_.estimated_output_tokens_total = saturating_add(counters_.estimated_output_tokens_total, n);
}

void StatusBoard::finish_locked() {
    Counters& c = counters_;
    // The count is unsigned: an end without a matching begin would otherwise wrap it from 0 to its
    // maximum.
    if (c.requests_under_way > 0) c.requests_under_way -= 1;
    // Runs after the caller has raised its own counter, so the rate includes the request just
    // ended. The total also holds requests still under way: 4 begun, 2 succeeded and 1 failed
    // gives rate(2, 4).
    c.success_rate = core::ProxyStatus::rate(c.success_requests, c.total_requests);
}

// One hold covers the target, the provider and the counters, so a snapshot sees this success
// entirely or not at all.
void StatusBoard::record_success(std::string_view app, std::string_view id, std::string_view name,
                                 std::uint64_t estimated_output_tokens) {
    std::lock_guard lock(counters_.mutex);
    Counters& c = counters_;
    c.estimated_output_tokens_total = saturating_add(c.estimated_output_tokens_total, estimated_output_tokens);
    set_active_target_locked(app, id, name);
    // The current provider shown, assigned only when another answered last.
    if (!status_.current_provider || *status_.current_provider != name) status_.current_provider = std::string(name);
    if (!status_.current_provider_id || *status_.current_provider_id != id)
        status_.current_provider_id = std::string(id);
    c.success_requests = saturating_add(c.success_requests, 1);
    // A success wipes the previous failure's text, so last_error describes the latest outcome
    // only.
    status_.last_error.reset();
    finish_locked();
}

void StatusBoard::record_upstream_failure(std::uint16_t status, const std::optional<std::string>& message) {
    std::lock_guard lock(counters_.mutex);
    counters_.failed_requests = saturating_add(counters_.failed_requests, 1);
    // An absent and an empty message read the same: 502 with "timeout" gives "upstream returned
    // 502: timeout", without text just "upstream returned 502".
    status_.last_error = message && !message->empty() ? fmt::format("upstream returned {}: {}", status, *message)
                                                      : fmt::format("upstream returned {}", status);
    finish_locked();
}

void StatusBoard::record_error(std::string message) {
    std::lock_guard lock(counters_.mutex);
    counters_.failed_requests = saturating_add(counters_.failed_requests, 1);
    status_.last_error = std::move(message);
    finish_locked();
}

// Changes only the app's target; the current provider shown and the request counters stay
// untouched.
void StatusBoard::set_active_target(std::string_view app, std::string_view id, std::string_view name) {
    std::lock_guard lock(counters_.mutex);
    set_active_target_locked(app, id, name);
}

// Assigned in place, and only when it changed: the same provider answers
// request after request, and its texts are then only read.
void StatusBoard::set_active_target_locked(std::string_view app, std::string_view id, std::string_view name) {
    // std::less<> lets the lookup compare the string_view directly; a key string is built only for
    // an app's first entry.
    auto it = targets_.find(app);
    if (it == targets_.end()) it = targets_.emplace(std::string(app), std::pair<std::string, std::string>{}).first;
    if (it->second.first != id) it->second.first.assign(id);
    if (it->second.second != name) it->second.second.assign(name);
}

// Counts apart from success and failure, and lives in status_, so snapshot's copy carries it
// unaided.
void StatusBoard::count_failover() {
    std::lock_guard lock(counters_.mutex);
    status_.failover_count = saturating_add(status_.failover_count, 1);
}

} // namespace brindle::proxy::routing
