/*
 * Admits video jobs into two lanes, each with a first-come waiting line and a set of active
 * tickets. The resolution picks the lane, and acquire queues a fresh ticket there and blocks until
 * that ticket is at the head and the lane has room. The ticket then moves to the active set and
 * travels in a lease, whose release or destruction takes it out again. Both lanes share one mutex
 * and one condition variable, so each admission, release or abandoned wait wakes waiters of either
 * lane, and each re-tests its own condition.
 */
#include "pavo_runtime/media/media_queue.h"

#include <algorithm>
#include <exception>

#include "pavo_artifacts/random_id.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace pavo_runtime::media::queue {

LocalQueueCancelled::LocalQueueCancelled() : pavo_base::RuntimeError("已取消等待 Seedance 本地队列。") {}

std::string queue_id_for_resolution(std::string_view resolution) {
    const std::string text = pavo_base::lower(pavo_base::strip(resolution));
    // Substring tests on lowered text: "4K" and "3840x2160" both go to the 4K lane, while "1080p"
    // or an empty text goes to the standard one.
    if (text.find("4k") != std::string::npos || text.find("2160") != std::string::npos)
        return std::string(FOUR_K_QUEUE_ID);
    return std::string(STANDARD_QUEUE_ID);
}

MediaQueuePolicy policy_for_resolution(std::string_view resolution) {
    if (queue_id_for_resolution(resolution) == FOUR_K_QUEUE_ID)
        return {std::string(FOUR_K_QUEUE_ID), "Seedance 4K 队列", FOUR_K_CONCURRENCY};
    return {std::string(STANDARD_QUEUE_ID), "Seedance 非 4K 队列", STANDARD_CONCURRENCY};
}

pavo_base::Dict MediaQueuePolicy::as_dict() const {
    return pavo_base::Dict{{"queue_id", queue_id},
                           {"display_name", display_name},
                           {"concurrency_limit", concurrency_limit},
                           {"overflow_action", overflow_action}};
}

// Keeps a plain pointer to the queue, which must therefore outlive the lease.
SeedanceQueueLease::SeedanceQueueLease(LocalSeedanceQueue& manager, std::string queue_id, std::string ticket_id)
    : manager_(&manager), queue_id_(std::move(queue_id)), ticket_id_(std::move(ticket_id)) {}

SeedanceQueueLease::SeedanceQueueLease(SeedanceQueueLease&& other) noexcept
    : manager_(other.manager_), queue_id_(std::move(other.queue_id_)), ticket_id_(std::move(other.ticket_id_)),
      released_(other.released_) {
    // Marks the source as released so that its destructor does not free the slot the new lease now
    // holds.
    other.released_ = true;
}

SeedanceQueueLease::~SeedanceQueueLease() {
    release();
}

void SeedanceQueueLease::release() {
    if (released_) return;
    released_ = true;
    manager_->release(queue_id_, ticket_id_);
}

LocalSeedanceQueue::LocalSeedanceQueue() = default;

int LocalSeedanceQueue::limit(std::string_view queue_id) {
    return queue_id == FOUR_K_QUEUE_ID ? FOUR_K_CONCURRENCY : STANDARD_CONCURRENCY;
}

LocalSeedanceQueue::Lane* LocalSeedanceQueue::lane(std::string_view queue_id) {
    if (queue_id == STANDARD_QUEUE_ID) return &standard_;
    if (queue_id == FOUR_K_QUEUE_ID) return &four_k_;
    return nullptr;
}

SeedanceQueueLease LocalSeedanceQueue::acquire(std::string_view resolution, const CancelFlag& cancel_event,
                                               const WaitCallback& on_wait) {
    const MediaQueuePolicy policy = policy_for_resolution(resolution);
    const std::string ticket = pavo_artifacts::random_uuid_hex();
    int notified_position = 0;
    std::unique_lock lock(mutex_);
    // The lane pointer needs no null check here, because a policy carries only the two ids that
    // lane() knows.
    Lane& own = *lane(policy.queue_id);
    own.waiting.push_back(ticket);
    try {
        for (;;) {
            const auto at = std::find(own.waiting.begin(), own.waiting.end(), ticket);
            const int position = static_cast<int>(at - own.waiting.begin()) + 1;
            const int active = static_cast<int>(own.active.size());
            // Admission is tested before the cancel flag, so a job that can start at once gets its
            // lease even if the flag is already set. With 10 standard jobs active, an eleventh
            // sits at position 1 but 10 < 10 fails; one release makes it 9 < 10 and it starts.
            if (!own.waiting.empty() && own.waiting.front() == ticket && active < limit(policy.queue_id)) {
                own.waiting.pop_front();
                own.active.insert(ticket);
                // The next ticket is now the head and may start too if slots remain, so it must
                // not sleep until the next release.
                condition_.notify_all();
                return SeedanceQueueLease(*this, policy.queue_id, ticket);
            }
            if (cancel_event && cancel_event()) throw LocalQueueCancelled();
            // Positions start at 1 and notified_position at 0, so the first wait is always
            // reported; later rounds report only a changed position.
            if (on_wait && position != notified_position) {
                notified_position = position;
                try {
                    on_wait(policy, position, active);
                } catch (...) {
                    // A failing callback only loses its notice; the job keeps its place.
                    pavo_base::drop_error(std::current_exception(), "a lost queue notice keeps the place");
                }
            }
            // Gives up the mutex while sleeping, which lets other jobs queue, release or cancel.
            condition_.wait_for(lock, recheck_interval);
        }
    } catch (...) {
        // A ticket left behind by a cancelled wait would reach the head and block its lane for
        // good.
        if (auto at = std::find(own.waiting.begin(), own.waiting.end(), ticket); at != own.waiting.end())
            own.waiting.erase(at);
        condition_.notify_all();
        throw;
    }
}

void LocalSeedanceQueue::release(std::string_view queue_id, std::string_view ticket_id) {
    std::lock_guard lock(mutex_);
    if (Lane* l = lane(queue_id)) {
        if (auto at = l->active.find(std::string(ticket_id)); at != l->active.end()) l->active.erase(at);
    }
    condition_.notify_all();
}

pavo_base::Dict LocalSeedanceQueue::snapshot() {
    // One hold of the lock covers both lanes, so a ticket moving from waiting to active is counted
    // once.
    std::lock_guard lock(mutex_);
    pavo_base::Dict result;
    for (std::string_view id : {STANDARD_QUEUE_ID, FOUR_K_QUEUE_ID}) {
        const Lane& l = *lane(id);
        result.set(std::string(id), pavo_base::Dict{{"active", static_cast<std::int64_t>(l.active.size())},
                                                    {"waiting", static_cast<std::int64_t>(l.waiting.size())},
                                                    {"limit", limit(id)}});
    }
    return result;
}

LocalSeedanceQueue& LOCAL_SEEDANCE_QUEUE() {
    static LocalSeedanceQueue queue;
    return queue;
}

} // namespace pavo_runtime::media::queue
