#include <gtest/gtest.h>

#include <chrono>

#include "proxy/routing/circuit_breaker.h"

using namespace brindle::proxy::routing;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    CircuitBreaker::Clock fn() {
        return [this] { return now; };
    }
};

} // namespace

TEST(CircuitBreakerTest, OpensAtTheFailureThresholdOrTheFailureShare) {
    FakeClock clock;
    CircuitBreaker b(BreakerSettings{4, 2, 60, 0.6, 10}, clock.fn());
    for (int i = 0; i < 3; ++i) b.record_failure(false);
    EXPECT_EQ(b.state(), BreakerState::Closed);
    b.record_failure(false);
    EXPECT_EQ(b.state(), BreakerState::Open);

    // Seven failures in nine outcomes, never four in a row; the tenth decides.
    for (bool tenth_fails : {true, false}) {
        CircuitBreaker r(BreakerSettings{4, 2, 60, 0.6, 10}, clock.fn());
        const bool pattern[] = {false, false, false, true, false, false, false, true, false};
        for (bool ok : pattern) ok ? r.record_success(false) : r.record_failure(false);
        EXPECT_EQ(r.state(), BreakerState::Closed);
        tenth_fails ? r.record_failure(false) : r.record_success(false);
        EXPECT_EQ(r.state(), tenth_fails ? BreakerState::Open : BreakerState::Closed);
    }
}

TEST(CircuitBreakerTest, HalfOpenAdmitsOneTrialAfterWholeTimeoutAndClosesOnSuccesses) {
    FakeClock clock;
    CircuitBreaker b(BreakerSettings{1, 2, 60, 0.6, 10}, clock.fn());
    b.record_failure(false);
    clock.now += 59900ms;
    EXPECT_FALSE(b.try_admit().allowed);
    clock.now += 100ms;
    Admission first = b.try_admit();
    EXPECT_TRUE(first.allowed);
    EXPECT_TRUE(first.half_open_permit);
    EXPECT_FALSE(b.try_admit().allowed); // one trial at a time

    b.record_success(true);
    EXPECT_EQ(b.state(), BreakerState::HalfOpen);
    Admission second = b.try_admit();
    ASSERT_TRUE(second.half_open_permit);
    b.record_success(true);
    EXPECT_EQ(b.state(), BreakerState::Closed);
}

TEST(CircuitBreakerTest, FailureWhileHalfOpenReopensAndReleasedPermitsStopAtZero) {
    FakeClock clock;
    CircuitBreaker b(BreakerSettings{1, 2, 60, 0.6, 10}, clock.fn());
    b.record_failure(false);
    clock.now += 60s;
    EXPECT_TRUE(b.is_available());
    EXPECT_EQ(b.state(), BreakerState::HalfOpen);
    Admission a = b.try_admit();
    b.release_permit();
    b.release_permit();
    EXPECT_EQ(b.half_open_trials(), 0u);
    a = b.try_admit();
    b.record_failure(a.half_open_permit);
    EXPECT_EQ(b.state(), BreakerState::Open);
    clock.now += 30s;
    EXPECT_FALSE(b.is_available()); // the timeout restarted
}
