// The bound on bodies in flight, taken and given back by several lanes at once:
// what is held never passes the bound, everything comes back, and every wait is
// served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "proxy/wire/body_budget.h"

using brindle::proxy::wire::BodyBudget;
using namespace std::chrono_literals;

TEST(BodyBudget, ManyThreadsReservingAndWaitingStayWithinTheBoundAndEveryWaitIsServed) {
    constexpr std::size_t kLimit = 1000;
    constexpr int kThreads = 4, kRounds = 20000;
    auto budget = std::make_shared<BodyBudget>(kLimit);
    std::atomic<int> emptied{0};
    budget->on_emptied(1, [&] { emptied.fetch_add(1); });
    std::atomic<bool> over{false};
    std::atomic<int> waited{0}, served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::minstd_rand rng(static_cast<unsigned>(t) + 1);
            for (int i = 0; i < kRounds; ++i) {
                const std::size_t bytes = 1 + rng() % 400;
                if (auto hold = budget->try_reserve(bytes)) {
                    if (budget->used() > kLimit) over = true;
                    if (rng() % 2) (void)budget->hold_at_least(hold, bytes + rng() % 300, 64);
                    if (budget->used() > kLimit) over = true;
                    continue; // given back here
                }
                // Full: wait for room; the hold is let go on whichever thread served it.
                waited.fetch_add(1);
                budget->wait(bytes, [&](BodyBudget::HoldPtr hold) {
                    if (hold && budget->used() > kLimit) over = true;
                    served.fetch_add(1);
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (served.load() != waited.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(over.load()) << "more than the bound was held at once";
    EXPECT_EQ(served.load(), waited.load()) << "a wait was never served";
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_GT(emptied.load(), 0);
}
