// The one thread starter: a handle that joins, and a body that ends its own
// handle, whose thread the reaper joins once the body has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "threads/threads.h"

namespace threads = brindle::threads;
using namespace std::chrono_literals;

namespace {

// A worker that owns its thread, whose body holds the worker until it ends
// (the worker finishes its own job, and with it itself).
struct Worker {
    threads::Thread thread;
    std::atomic<bool>* destroyed = nullptr;
    ~Worker() { *destroyed = true; }
};

// Starts a worker whose body lets its worker go, on its own thread, once `go`
// is set, and then goes on until `finish` is set: `ended_owner` is set when
// the worker is gone, `finished` when the body returns.
void start_self_ending_worker(std::atomic<bool>& destroyed, std::shared_future<void> go,
                              std::shared_future<void> finish, std::promise<void>& ended_owner,
                              std::atomic<bool>& finished) {
    auto worker = std::make_shared<Worker>();
    worker->destroyed = &destroyed;
    worker->thread = threads::start("ends-itself", [self = worker, go, finish, &ended_owner, &finished]() mutable {
        go.wait();
        self.reset(); // the last hold: the worker's handle is ended on its own thread
        ended_owner.set_value();
        finish.wait(); // still running after its owner went, on what it captured
        finished = true;
    });
}

TEST(Threads, AHandleJoinsItsThreadWhenItGoes) {
    std::atomic<bool> ran{false};
    {
        auto t = threads::start("joined", [&] {
            std::this_thread::sleep_for(50ms);
            ran = true;
        });
        EXPECT_TRUE(t.joinable());
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(threads::reaper_holds(), 0u);
}

// Its thread is handed to the reaper, never let go: the program's end waits
// for the body, names one that outlives its limit and keeps it for a later
// end, which joins it once it returned.
TEST(Threads, ABodyThatEndsItsOwnHandleIsJoinedByTheReaperOnceItReturns) {
    std::atomic<bool> destroyed{false}, finished{false};
    std::promise<void> go, finish, ended_owner;
    start_self_ending_worker(destroyed, go.get_future().share(), finish.get_future().share(), ended_owner, finished);
    go.set_value();
    ended_owner.get_future().wait();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(threads::reaper_holds(), 1u);
    EXPECT_FALSE(threads::reap_for(50ms)); // the body still runs: kept, joinable
    EXPECT_EQ(threads::reaper_holds(), 1u);
    EXPECT_FALSE(finished);
    finish.set_value();
    EXPECT_TRUE(threads::reap_for(5s));
    EXPECT_TRUE(finished);
    EXPECT_EQ(threads::reaper_holds(), 0u);
}

// A thread whose body has returned is joined by the next start at the latest.
TEST(Threads, TheNextStartJoinsWhatTheReaperHoldsThatEnded) {
    std::atomic<bool> destroyed{false}, finished{false};
    std::promise<void> go, finish, ended_owner;
    finish.set_value();
    start_self_ending_worker(destroyed, go.get_future().share(), finish.get_future().share(), ended_owner, finished);
    go.set_value();
    ended_owner.get_future().wait();
    // Each start joins what ended by then; the body's last step comes right after `finished`.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (threads::reaper_holds() != 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
        auto next = threads::start("next", [] {});
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(threads::reaper_holds(), 0u);
}

} // namespace
