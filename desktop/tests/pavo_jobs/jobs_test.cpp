// The pool, dedicated threads and owners: jobs run off the calling thread
// within the bound, completions reach the window queue only while their owner
// lives, and nothing that escapes a job ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_jobs/stop.h"
#include "pavo_jobs/owner.h"
#include "tests/support/program_end.h"

namespace {

// A stand-in for the window thread: posted steps wait here until the test runs
// them on its own thread, as the Tk event loop would.
struct WindowQueue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<pavo_jobs::Job> steps;

    pavo_jobs::Post post() {
        return [this](pavo_jobs::Job fn) {
            std::lock_guard lock(mutex);
            steps.push_back(std::move(fn));
            posted.notify_all();
        };
    }
    // Waits for `count` steps and runs them here.
    void run(std::size_t count) {
        std::unique_lock lock(mutex);
        posted.wait(lock, [&] { return steps.size() >= count; });
        std::deque<pavo_jobs::Job> now;
        now.swap(steps);
        lock.unlock();
        for (auto& step : now) step();
    }
};

} // namespace

TEST(Executor, RunsEveryJobOffTheCallerWithinItsBound) {
    pavo_jobs::Executor pool(3);
    std::atomic<int> ran{0};
    std::atomic<int> on_caller{0};
    std::atomic<int> at_once{0};
    std::atomic<int> most{0};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 40; ++i)
        pool.run([&] {
            const int now = ++at_once;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            if (std::this_thread::get_id() == caller) ++on_caller;
            std::this_thread::yield();
            --at_once;
            ++ran;
        });
    pool.wait_idle();
    EXPECT_EQ(ran.load(), 40);
    EXPECT_EQ(on_caller.load(), 0);
    EXPECT_LE(pool.threads(), 3U);
    EXPECT_LE(most.load(), 3);
}

TEST(Executor, AJobThatWaitsForALaterOneGetsAThreadOfItsOwn) {
    // Two jobs queued at once, the first waiting for the second: one waiting
    // thread must not take both in turn.
    pavo_jobs::Executor pool(2);
    std::latch both(2);
    pool.run([&] { both.arrive_and_wait(); });
    pool.run([&] { both.arrive_and_wait(); });
    pool.wait_idle();
    EXPECT_EQ(pool.threads(), 2U);
}

TEST(Executor, AJobThatThrowsLeavesThePoolWorking) {
    pavo_jobs::Executor pool(1);
    std::atomic<bool> later{false};
    pool.run([] { throw std::runtime_error("broken job"); });
    pool.run([] { throw 42; });
    pool.run([&] { later = true; });
    pool.wait_idle();
    EXPECT_TRUE(later.load());
}

TEST(Executor, DestroyingAPoolRunsWhatWasQueued) {
    std::atomic<int> ran{0};
    {
        pavo_jobs::Executor pool(1);
        for (int i = 0; i < 10; ++i) pool.run([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(Thread, AHandleJoinsItsLoopAndSurvivesWhatTheLoopThrows) {
    std::atomic<bool> done{false};
    {
        pavo_jobs::Thread loop = pavo_jobs::start_thread([&] {
            done = true;
            throw std::runtime_error("reader ended badly");
        });
        EXPECT_TRUE(loop.joinable());
    }
    EXPECT_TRUE(done.load());

    // Assigning over a running handle joins the old thread first.
    std::atomic<int> ended{0};
    pavo_jobs::Thread slot = pavo_jobs::start_thread([&] { ++ended; });
    slot = pavo_jobs::start_thread([&] { ++ended; });
    slot.join();
    EXPECT_FALSE(slot.joinable());
    EXPECT_EQ(ended.load(), 2);
}

// A loop whose last step drops the last owner of its own handle cannot wait
// for itself: the handle goes to the background list, and the next loop's
// start joins the thread (its thread-local objects are gone by then), as the
// program's end would; it is never let go.
std::atomic<bool> g_thread_left{false};
struct LeavingMark {
    ~LeavingMark() { g_thread_left = true; }
};

TEST(Thread, ALoopThatEndsItsOwnOwnerIsJoinedByTheProgramsEnd) {
    struct Holder {
        pavo_jobs::Thread thread;
    };
    auto holder = std::make_shared<Holder>();
    std::latch released(1);
    std::atomic<bool> handle_gone{false};
    holder->thread = pavo_jobs::start_thread([&, holder]() mutable {
        thread_local LeavingMark mark;
        (void)mark;
        released.wait();
        holder.reset(); // the last owner: its Thread is destroyed on this very thread
        handle_gone = true;
    });
    holder.reset();
    released.count_down();
    while (!handle_gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pavo_jobs::start_background(
        "next loop", [] {}, [] {});
    EXPECT_TRUE(g_thread_left.load()) << "the thread was let go instead of joined";
    // The next loop is joined as the program's end joins it.
    test_support::expect_background_loops_joined_at_the_end();
}

// A background loop is tracked until it returns: the program's end runs its
// stop and joins it; an ended loop is joined when the next one starts, and
// one that ignores its stop is named and left once the limit has passed.
TEST(Background, TheProgramsEndStopsAndJoinsEveryLoop) {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop_asked = false;
    std::atomic<bool> returned{false};
    pavo_jobs::start_background(
        "waiting loop",
        [&] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop_asked; });
            returned = true;
        },
        [&] {
            std::lock_guard lock(mutex);
            // The program's end is announced before any loop's own stop runs.
            EXPECT_TRUE(pavo_jobs::program_ending().asked());
            stop_asked = true;
            changed.notify_all();
        });
    // A wait deep in a loop's calls, on the program's end itself.
    std::atomic<bool> ending_seen{false};
    pavo_jobs::start_background(
        "loop waiting on the end",
        [&] { ending_seen = pavo_jobs::program_ending().wait_for(std::chrono::minutes(10)); }, [] {});
    std::latch short_done(1);
    pavo_jobs::start_background(
        "short loop", [&] { short_done.count_down(); }, [] {}); // nothing to stop
    short_done.wait();
    EXPECT_GE(pavo_jobs::background_running(), 1u);

    EXPECT_FALSE(pavo_jobs::program_ending().asked());
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(30)));
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(ending_seen.load());
    EXPECT_EQ(pavo_jobs::background_running(), 0u);

    // A loop with no way to stop it keeps the end from waiting longer than asked.
    std::atomic<bool> release{false};
    pavo_jobs::start_background(
        "stubborn loop",
        [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        [] {}); // a stop that does not reach the loop's wait
    // A loop without a stop is refused: it could not be ended with the program.
    EXPECT_THROW(pavo_jobs::start_background("loop without a stop", [] {}, {}), std::invalid_argument);
    EXPECT_FALSE(pavo_jobs::end_background_for(std::chrono::milliseconds(20)));
    release = true;
    // Released, it returns: a later end waits for it (with a bound, so a loop
    // that kept running fails here instead of hanging the suite).
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(30))) << "the released loop did not return";
    EXPECT_EQ(pavo_jobs::background_running(), 0u);
}

// A loop that, told to stop, starts another before it returns (a route
// preparation that starts a child, whose watcher is a loop of its own): the
// end stops the late loop too and joins both, instead of waiting its whole
// limit for a loop nobody asked to stop. After that end a loop runs as ever.
TEST(Background, ALoopStartedWhileTheEndRunsIsStoppedByIt) {
    auto late_stopped = std::make_shared<pavo_jobs::Stop>();
    auto first_stopped = std::make_shared<pavo_jobs::Stop>();
    pavo_jobs::start_background(
        "loop that starts another as it stops",
        [first_stopped, late_stopped] {
            first_stopped->wait_for(std::chrono::minutes(10));
            pavo_jobs::start_background(
                "late loop", [late_stopped] { late_stopped->wait_for(std::chrono::minutes(10)); },
                [late_stopped] { late_stopped->ask(); });
        },
        [first_stopped] { first_stopped->ask(); });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(20))) << "the late loop was not stopped";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_TRUE(late_stopped->asked());
    EXPECT_EQ(pavo_jobs::background_running(), 0u);

    // A loop stopped as it starts has its stop run before the start returns.
    auto after = std::make_shared<pavo_jobs::Stop>();
    pavo_jobs::start_background(
        "loop after the end", [after] { after->wait_for(std::chrono::minutes(10)); }, [after] { after->ask(); });
    EXPECT_FALSE(after->asked()) << "a loop started after an end was stopped as it started";
    EXPECT_EQ(pavo_jobs::background_running(), 1u);
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(20)));
    EXPECT_TRUE(after->asked());
}

TEST(Owner, CompletionsRunOnTheWindowOnlyWhileTheirOwnerLives) {
    pavo_jobs::Executor pool(2);
    WindowQueue window;
    std::vector<std::string> heard;
    const std::thread::id window_thread = std::this_thread::get_id();
    {
        pavo_jobs::Owner owner(window.post(), pool);
        owner.run_for([] { return std::string("answer"); },
                      [&](std::string text) {
                          EXPECT_EQ(std::this_thread::get_id(), window_thread);
                          heard.push_back(text);
                      });
        window.run(1);
        EXPECT_EQ(heard, std::vector<std::string>{"answer"});

        // A job finished while the owner lived, its completion queued; the
        // owner goes before the window runs it.
        owner.run([] {}, [&] { heard.emplace_back("too late"); });
        owner.wait_jobs();
        pavo_jobs::Post keep = owner.poster();
        owner.revoke();
        keep([&] { heard.emplace_back("revoked"); });
        EXPECT_FALSE(owner.alive());
    }
    window.run(2);
    EXPECT_EQ(heard, std::vector<std::string>{"answer"});
}

TEST(Owner, APosterKeptByAThreadOutlivesItsOwnerSafely) {
    WindowQueue window;
    std::vector<int> heard;
    pavo_jobs::Post kept;
    pavo_jobs::Thread reader;
    {
        auto owner = std::make_unique<pavo_jobs::Owner>(window.post());
        kept = owner->poster();
        kept([&] { heard.push_back(1); });
        window.run(1);
        owner.reset();
        // The loop posts after its owner is gone: queued, never run.
        reader = pavo_jobs::start_thread([kept, &heard] { kept([&heard] { heard.push_back(2); }); });
        reader.join();
    }
    window.run(1);
    EXPECT_EQ(heard, std::vector<int>{1});
}

TEST(Owner, ACompletionMayDestroyItsOwnOwner) {
    WindowQueue window;
    auto owner = std::make_unique<pavo_jobs::Owner>(window.post());
    bool ran = false;
    owner->post([&] {
        ran = true;
        owner.reset();
    });
    window.run(1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(owner, nullptr);
}
