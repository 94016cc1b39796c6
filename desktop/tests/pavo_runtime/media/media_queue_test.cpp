/*
 * Exercises the local queue that limits how many Seedance jobs run at once, with one lane for 4K
 * and one for other resolutions. Jobs call acquire, which blocks until the lane has a free slot
 * and returns a lease; releasing or destroying the lease lets the next waiter in. The tests start
 * real threads and use snapshot counts to know when a thread is really waiting before they take
 * the next step. Results written by a thread are read after joining it, or through a mutex or
 * atomic while it still runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_runtime/media/media_queue.h"

namespace mq = pavo_runtime::media::queue;
using namespace std::chrono_literals;

namespace {

// Waits (bounded) until `done` holds; the queue's threads run meanwhile.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return done();
}

std::int64_t waiting(mq::LocalSeedanceQueue& q, std::string_view id) {
    return q.snapshot().get(std::string(id)).as_dict().get("waiting").as_int();
}
std::int64_t active(mq::LocalSeedanceQueue& q, std::string_view id) {
    return q.snapshot().get(std::string(id)).as_dict().get("active").as_int();
}

} // namespace

TEST(SeedanceQueue, ResolutionsChooseTheirLane) {
    // The lane is chosen by what the text contains, ignoring case and surrounding blanks. "1440P
    // 4k" goes to the 4K lane because "4k" appears in it, while 1440p alone is standard, as is an
    // empty resolution.
    for (const char* r : {"4K", "2160p", "  3840x2160 ", "1440P 4k"})
        EXPECT_EQ(mq::queue_id_for_resolution(r), "seedance_4k") << r;
    for (const char* r : {"1080p", "720p", "1440p", ""})
        EXPECT_EQ(mq::queue_id_for_resolution(r), "seedance_standard") << r;
    EXPECT_EQ(mq::policy_for_resolution("2160p"), (mq::MediaQueuePolicy{.queue_id = "seedance_4k",
                                                                        .display_name = "Seedance 4K 队列",
                                                                        .concurrency_limit = 1,
                                                                        .overflow_action = "queue"}));
    EXPECT_EQ(mq::policy_for_resolution("720p"), (mq::MediaQueuePolicy{.queue_id = "seedance_standard",
                                                                       .display_name = "Seedance 非 4K 队列",
                                                                       .concurrency_limit = 10,
                                                                       .overflow_action = "queue"}));
    EXPECT_EQ(pavo_base::to_json(mq::policy_for_resolution("4k").as_dict()),
              R"({"queue_id": "seedance_4k", "display_name": "Seedance 4K 队列", "concurrency_limit": 1, )"
              R"("overflow_action": "queue"})");
    // A queue that has not been used yet already lists both lanes, so waiting() and active() can
    // read a lane before its first job.
    mq::LocalSeedanceQueue q;
    EXPECT_EQ(pavo_base::to_json(q.snapshot()), R"({"seedance_standard": {"active": 0, "waiting": 0, "limit": 10}, )"
                                                R"("seedance_4k": {"active": 0, "waiting": 0, "limit": 1}})");
}

TEST(SeedanceQueue, TheEleventhJobWaitsAndSeesTheSnapshotFromItsCallback) {
    mq::LocalSeedanceQueue q;
    std::vector<mq::SeedanceQueueLease> leases;
    int idle_calls = 0;
    // Ten is the standard lane's limit, so these calls return without blocking. The leases are
    // kept in the vector because a discarded one would free its slot at once.
    for (int i = 0; i < 10; ++i)
        leases.push_back(q.acquire("720p", {}, [&](const mq::MediaQueuePolicy&, int, int) { ++idle_calls; }));
    EXPECT_EQ(idle_calls, 0) << "a job that starts at once is never told to wait";
    // The waiter thread fills these two without a lock. That is sound only because the test reads
    // them after join, which orders the accesses.
    std::vector<std::tuple<std::string, int, int>> calls;
    pavo_base::Dict seen_from_callback;
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        auto lease = q.acquire("1080p", {}, [&](const mq::MediaQueuePolicy& p, int position, int count) {
            calls.emplace_back(p.display_name, position, count);
            seen_from_callback = q.snapshot(); // the lock is re-entrant
        });
        started = true;
    });
    ASSERT_TRUE(eventually([&] { return waiting(q, "seedance_standard") == 1; }));
    // Being counted as waiting does not prove that the job stays blocked, so the test gives a
    // wrong early start some time to show.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(started);
    // Destroying one lease takes the lane from 10 active to 9. The waiter fills the slot, making
    // 10 again, and its own lease ends with the thread, which leaves the 9 checked at the end.
    leases.pop_back();
    waiter.join();
    EXPECT_TRUE(started);
    ASSERT_EQ(calls.size(), 1u) << "the position is reported on change only";
    EXPECT_EQ(calls[0], std::make_tuple(std::string("Seedance 非 4K 队列"), 1, 10));
    EXPECT_EQ(pavo_base::to_json(seen_from_callback),
              R"({"seedance_standard": {"active": 10, "waiting": 1, "limit": 10}, )"
              R"("seedance_4k": {"active": 0, "waiting": 0, "limit": 1}})");
    EXPECT_EQ(active(q, "seedance_standard"), 9) << "the waiter's lease ended with its thread";
}

TEST(SeedanceQueue, TheFourKLaneIsIndependent) {
    mq::LocalSeedanceQueue q;
    auto first = q.acquire("4k");
    std::atomic<bool> second_started{false};
    std::thread second([&] {
        auto lease = q.acquire("2160p");
        second_started = true;
    });
    ASSERT_TRUE(eventually([&] { return waiting(q, "seedance_4k") == 1; }));
    auto standard = q.acquire("720p"); // starts at once beside the waiting 4K job
    EXPECT_EQ(active(q, "seedance_standard"), 1);
    EXPECT_FALSE(second_started);
    first.release();
    second.join();
    EXPECT_TRUE(second_started);
}

TEST(SeedanceQueue, WaitersStartInTheOrderTheyAsked) {
    mq::LocalSeedanceQueue q;
    // The optional lets the test end the lease at a chosen moment with reset(), which exercises
    // release by destruction instead of an explicit release().
    auto holder = std::make_optional(q.acquire("4k"));
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value, since the loop changes it while the thread is still
        // blocked.
        threads.emplace_back([&, i] {
            auto lease = q.acquire("4k");
            // Declared after the lease, so the lock is dropped before the slot is freed. The lane
            // has one slot, and each thread appends while holding it, so the recorded order is the
            // order in which the jobs started.
            std::lock_guard lock(m);
            order.push_back(i);
        });
        // The next thread starts only once this one is counted as waiting. Without this step the
        // scheduler would decide who asks first, and the expected 0, 1, 2 would mean nothing.
        ASSERT_TRUE(eventually([&] { return waiting(q, "seedance_4k") == i + 1; }));
    }
    holder.reset();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(pavo_base::to_json(q.snapshot().get("seedance_4k")), R"({"active": 0, "waiting": 0, "limit": 1})");
}

TEST(SeedanceQueue, ACancelledWaiterLeavesAndTheOneBehindMovesUp) {
    mq::LocalSeedanceQueue q;
    // Set before any job waits. A cancelled job is noticed only at a re-check, so this interval
    // decides how long the join after the cancel takes.
    q.recheck_interval = 50ms; // the production re-check is 0.5 s
    auto holder = q.acquire("4k");
    std::atomic<bool> cancel{false};
    std::atomic<bool> cancelled{false};
    std::thread first([&] {
        try {
            auto lease = q.acquire("4k", [&] { return cancel.load(); });
        } catch (const mq::LocalQueueCancelled& e) {
            cancelled = std::string(e.what()) == "已取消等待 Seedance 本地队列。";
        }
    });
    ASSERT_TRUE(eventually([&] { return waiting(q, "seedance_4k") == 1; }));
    // Guards positions, which the main thread polls while the second waiter may still be adding to
    // it.
    std::mutex m;
    std::vector<int> positions;
    std::thread second([&] {
        auto lease = q.acquire("4k", {}, [&](const mq::MediaQueuePolicy&, int position, int) {
            std::lock_guard lock(m);
            positions.push_back(position);
        });
    });
    ASSERT_TRUE(eventually([&] { return waiting(q, "seedance_4k") == 2; }));
    cancel = true; // nothing wakes the waiter: its own re-check notices
    first.join();
    EXPECT_TRUE(cancelled);
    // The second waiter is told 2 when it queues and 1 once the cancelled job has left. The holder
    // still has the slot here, so the second report comes from the cancellation and not from a
    // release.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return positions.size() == 2;
    }));
    EXPECT_EQ(waiting(q, "seedance_4k"), 1);
    holder.release();
    second.join();
    EXPECT_EQ(positions, (std::vector<int>{2, 1}));
}

TEST(SeedanceQueue, AFailingCallbackDoesNotEndTheWait) {
    mq::LocalSeedanceQueue q;
    auto holder = std::make_optional(q.acquire("4k"));
    std::atomic<int> calls = 0;
    std::atomic<bool> started{false};
    ::testing::internal::CaptureStderr();
    std::thread waiter([&] {
        auto lease = q.acquire("4k", {}, [&](const mq::MediaQueuePolicy&, int, int) {
            // Counted before the throw, so the main thread can see that the callback ran although
            // it never returns normally.
            ++calls;
            throw std::runtime_error("callback broke");
        });
        started = true;
    });
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    holder.reset();
    waiter.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the failure is swallowed unseen";
    EXPECT_TRUE(started);
    // Still one call: the position did not change, and a report whose callback threw is not
    // repeated.
    EXPECT_EQ(calls, 1);
}

TEST(SeedanceQueue, ALeaseFreesItsSlotOnceAndUnknownReleasesChangeNothing) {
    mq::LocalSeedanceQueue q;
    // This second lease makes a double release visible. With it the count must stay at 1; if the
    // repeated release() or the destructor freed another slot, it would fall to 0.
    auto keep = q.acquire("720p");
    {
        auto lease = q.acquire("720p");
        EXPECT_EQ(active(q, "seedance_standard"), 2);
        lease.release();
        lease.release();
        EXPECT_EQ(active(q, "seedance_standard"), 1);
    }
    EXPECT_EQ(active(q, "seedance_standard"), 1) << "leaving the scope after release frees nothing more";
    // A release must match both lane and ticket. The first call pairs a real ticket with an
    // unknown lane, the second a real lane with an unknown ticket; neither throws or touches the
    // slot that keep holds.
    q.release("seedance_8k", keep.ticket_id());
    q.release("seedance_standard", "not-a-ticket");
    EXPECT_EQ(active(q, "seedance_standard"), 1);
    // The accessor has to return the same object on each call, as separate queues would each count
    // their own jobs and the limits would not be shared.
    EXPECT_EQ(&mq::LOCAL_SEEDANCE_QUEUE(), &mq::LOCAL_SEEDANCE_QUEUE());
}
