// The local fair queue of Seedance video jobs in this process.
//
// Two independent lanes: the standard lane (non-4K, 10 jobs at once) and the
// 4K lane (1 job). A job takes a lease before it submits its task and gives it
// back when the job is over (by leaving the lease's scope). A job that finds no
// free slot waits at the tail of its lane; within a lane only the head may
// start, so jobs start in the order they asked. One re-entrant lock with one
// condition variable guards both lanes; every change wakes all waiters, and a
// waiter re-checks its cancel flag at least every 0.5 s. The waiting callback
// runs on the waiting thread with the lock held: it may call snapshot().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace pavo_runtime::media::queue {

inline constexpr std::string_view STANDARD_QUEUE_ID = "seedance_standard";
inline constexpr std::string_view FOUR_K_QUEUE_ID = "seedance_4k";
inline constexpr int STANDARD_CONCURRENCY = 10;
inline constexpr int FOUR_K_CONCURRENCY = 1;

struct MediaQueuePolicy {
    std::string queue_id;
    std::string display_name;
    int concurrency_limit = 0;
    std::string overflow_action = "queue";

    // {"queue_id", "display_name", "concurrency_limit", "overflow_action"}, in this order.
    pavo_base::Dict as_dict() const;

    friend bool operator==(const MediaQueuePolicy&, const MediaQueuePolicy&) = default;
};

// Raised with "已取消等待 Seedance 本地队列。" when a waiting job is cancelled.
class LocalQueueCancelled : public pavo_base::RuntimeError {
public:
    LocalQueueCancelled();
};

// "seedance_4k" for a resolution holding "4k" (any case) or "2160", else
// "seedance_standard".
std::string queue_id_for_resolution(std::string_view resolution);
MediaQueuePolicy policy_for_resolution(std::string_view resolution);

class LocalSeedanceQueue;

// One held slot. Moving hands it over; destruction releases it once.
class SeedanceQueueLease {
public:
    SeedanceQueueLease(LocalSeedanceQueue& manager, std::string queue_id, std::string ticket_id);
    SeedanceQueueLease(SeedanceQueueLease&& other) noexcept;
    SeedanceQueueLease& operator=(SeedanceQueueLease&&) = delete;
    SeedanceQueueLease(const SeedanceQueueLease&) = delete;
    ~SeedanceQueueLease();

    const std::string& queue_id() const { return queue_id_; }
    const std::string& ticket_id() const { return ticket_id_; }
    // Gives the slot back; later calls do nothing.
    void release();

private:
    LocalSeedanceQueue* manager_;
    std::string queue_id_;
    std::string ticket_id_;
    bool released_ = false;
};

// Asked by a waiting job whether it was cancelled (any thread may set it).
using CancelFlag = std::function<bool()>;
// Told (policy, 1-based position, active count of the lane) when the position changes.
using WaitCallback = std::function<void(const MediaQueuePolicy&, int position, int active)>;

class LocalSeedanceQueue {
public:
    LocalSeedanceQueue();

    // Blocks until the job holds a slot of its lane; throws LocalQueueCancelled
    // when `cancel_event` reports set while it waits. An error of `on_wait` is
    // ignored.
    SeedanceQueueLease acquire(std::string_view resolution, const CancelFlag& cancel_event = {},
                               const WaitCallback& on_wait = {});
    // Removes an active ticket and wakes every waiter; unknown ids change nothing.
    void release(std::string_view queue_id, std::string_view ticket_id);
    // Both lanes, "seedance_standard" then "seedance_4k", each
    // {"active": n, "waiting": n, "limit": n}.
    pavo_base::Dict snapshot();

    static int limit(std::string_view queue_id);

    // How often a waiter re-checks its cancel flag without a wake-up.
    std::chrono::milliseconds recheck_interval{500};

private:
    struct Lane {
        std::deque<std::string> waiting;
        std::set<std::string> active;
    };
    Lane* lane(std::string_view queue_id);

    std::recursive_mutex mutex_;
    std::condition_variable_any condition_;
    Lane standard_;
    Lane four_k_;
};

// The process-wide queue.
LocalSeedanceQueue& LOCAL_SEEDANCE_QUEUE();

} // namespace pavo_runtime::media::queue
