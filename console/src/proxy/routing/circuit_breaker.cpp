/*
 * Counts the outcomes of calls and derives from them whether the next call may go out. A caller
 * asks for admission first and reports the outcome afterwards, handing back the permit flag it was
 * given; a permit with no outcome to report is released instead, since it occupies the only trial
 * slot. State and opening time are guarded by the mutex, the counters are atomics. No timer runs:
 * an open breaker turns half-open when someone asks after the timeout.
 */
#include "proxy/routing/circuit_breaker.h"

namespace brindle::proxy::routing {

CircuitBreaker::CircuitBreaker(BreakerSettings settings, Clock clock) : settings_(settings), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point CircuitBreaker::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

BreakerState CircuitBreaker::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

// Fractions of a second are cut off: with a timeout of 60, an age of 59.9 seconds counts as 59 and
// still waits.
bool CircuitBreaker::timeout_passed() {
    std::optional<std::chrono::steady_clock::time_point> opened;
    {
        std::lock_guard lock(state_mutex_);
        opened = last_opened_at_;
    }
    if (!opened) return false;
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(now() - *opened).count();
    return whole >= 0 && static_cast<std::uint64_t>(whole) >= settings_.timeout_seconds;
}

void CircuitBreaker::move_to_half_open() {
    std::lock_guard lock(state_mutex_);
    if (state_ != BreakerState::Open) return; // another request moved it first
    state_ = BreakerState::HalfOpen;
    consecutive_successes_ = 0;
    half_open_trials_ = 0;
}

// Takes no trial slot, so it suits listing candidates; try_admit must still be asked before the
// call.
bool CircuitBreaker::is_available() {
    BreakerState s = state();
    if (s != BreakerState::Open) return true;
    if (!timeout_passed()) return false;
    move_to_half_open();
    return true;
}

bool CircuitBreaker::take_trial() {
    // fetch_add returns the count before the addition, so only the caller that saw 0 wins; the
    // others take their increment back.
    if (half_open_trials_.fetch_add(1) == 0) return true;
    lower_trials();
    return false;
}

Admission CircuitBreaker::try_admit() {
    BreakerState s = state();
    if (s == BreakerState::Open) {
        if (!timeout_passed()) return {};
        move_to_half_open();
        // Read again, since another thread may have closed or reopened the breaker meanwhile.
        s = state();
    }
    if (s == BreakerState::Closed) return {true, false};
    if (s == BreakerState::HalfOpen && take_trial()) return {true, true};
    return {};
}

void CircuitBreaker::lower_trials() {
    std::uint32_t cur = half_open_trials_.load();
    // Stops at zero: a permit returned after move_to_half_open reset the count would otherwise
    // wrap it to the maximum and block further trials.
    while (cur > 0 && !half_open_trials_.compare_exchange_weak(cur, cur - 1)) {}
}

void CircuitBreaker::release_permit() {
    lower_trials();
}

void CircuitBreaker::record_success(bool permit) {
    BreakerState s = state();
    if (permit) lower_trials();
    consecutive_failures_ = 0;
    total_requests_.fetch_add(1);
    if (s == BreakerState::HalfOpen) {
        if (consecutive_successes_.fetch_add(1) + 1 >= settings_.success_threshold) close();
    }
}

void CircuitBreaker::record_failure(bool permit) {
    BreakerState s = state();
    if (permit) lower_trials();
    std::uint32_t failures = consecutive_failures_.fetch_add(1) + 1;
    std::uint32_t total = total_requests_.fetch_add(1) + 1;
    std::uint32_t failed = failed_requests_.fetch_add(1) + 1;
    consecutive_successes_ = 0;
    if (s == BreakerState::Closed) {
        // A streak opens at once; otherwise the share decides. With the default settings, 6
        // failures in 10 requests give 0.6 and open the breaker even without 4 in a row.
        if (failures >= settings_.failure_threshold) {
            trip_open();
        } else if (total >= settings_.min_requests &&
                   static_cast<double>(failed) / static_cast<double>(total) >= settings_.error_rate_threshold) {
            trip_open();
        }
    } else if (s == BreakerState::HalfOpen) {
        trip_open();
    }
}

void CircuitBreaker::trip_open() {
    std::lock_guard lock(state_mutex_);
    state_ = BreakerState::Open;
    last_opened_at_ = now();
    // The request totals stay as they are: they are weighed only while closed, and close() clears
    // them on the way there.
    consecutive_failures_ = 0;
    consecutive_successes_ = 0;
}

void CircuitBreaker::close() {
    std::lock_guard lock(state_mutex_);
    state_ = BreakerState::Closed;
    consecutive_failures_ = 0;
    consecutive_successes_ = 0;
    total_requests_ = 0;
    failed_requests_ = 0;
}

} // namespace brindle::proxy::routing
