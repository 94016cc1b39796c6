// One breaker per (app, provider): closed -> open after consecutive failures or a
// high failure share, open -> half-open after the timeout (whole seconds), and
// half-open admits a single trial at a time until enough successes close it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace brindle::proxy::routing {

enum class BreakerState { Closed, Open, HalfOpen };

struct BreakerSettings {
    std::uint32_t failure_threshold = 4;
    std::uint32_t success_threshold = 2;
    std::uint64_t timeout_seconds = 60;
    double error_rate_threshold = 0.6;
    std::uint32_t min_requests = 10;
};

struct Admission {
    bool allowed = false;
    bool half_open_permit = false;
};

class CircuitBreaker {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit CircuitBreaker(BreakerSettings settings, Clock clock = {});

    bool is_available();
    Admission try_admit();
    void record_success(bool half_open_permit);
    void record_failure(bool half_open_permit);
    void release_permit();
    void trip_open();
    void close();

    BreakerState state() const;
    const BreakerSettings& settings() const { return settings_; }
    std::uint32_t half_open_trials() const { return half_open_trials_.load(); }

private:
    std::chrono::steady_clock::time_point now() const;
    bool timeout_passed();
    void move_to_half_open();
    bool take_trial();
    void lower_trials();

    const BreakerSettings settings_;
    Clock clock_;
    mutable std::mutex state_mutex_;
    BreakerState state_ = BreakerState::Closed;
    std::optional<std::chrono::steady_clock::time_point> last_opened_at_;
    std::atomic<std::uint32_t> consecutive_failures_{0};
    std::atomic<std::uint32_t> consecutive_successes_{0};
    std::atomic<std::uint32_t> total_requests_{0};
    std::atomic<std::uint32_t> failed_requests_{0};
    std::atomic<std::uint32_t> half_open_trials_{0};
};

} // namespace brindle::proxy::routing
