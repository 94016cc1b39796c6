// The bound on request bodies held by all requests in flight at once. Each
// request reserves what its body will hold before the body is read (the
// declared length, or piece by piece for a chunked body) and gives it back when
// the request is over; a request that does not fit waits its turn, in order of
// arrival, and is refused when the wait runs past its limit.
//
// Every lane reserves and gives back a few times a request, so that road is a
// step on an atomic count; the lock is taken only to queue a wait, to serve the
// waits queued, and when the budget empties.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace brindle::proxy::wire {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
public:
    // Bytes reserved by one request; given back when the last copy of it goes.
    class Hold {
    public:
        Hold(std::shared_ptr<BodyBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Reserves `more` beside what is held, when it fits now.
        bool grow(std::size_t more);
        std::size_t bytes() const { return bytes_; }

    private:
        std::shared_ptr<BodyBudget> budget_;
        std::size_t bytes_;
    };
    using HoldPtr = std::shared_ptr<Hold>;
    // Called once with the hold, or with null when the wait was given up.
    using Ready = std::function<void(HoldPtr)>;

    explicit BodyBudget(std::size_t limit) : limit_(limit) {}

    std::size_t limit() const { return limit_; }
    std::size_t used() const { return used_.load(std::memory_order_relaxed); }
    // `emptied` runs (on the thread that gave the last bytes back) each time
    // nothing is held any more after at least `after_peak` bytes were held at once.
    void on_emptied(std::size_t after_peak, std::function<void()> emptied);

    // A hold of `bytes` when they fit now (never when they exceed the whole bound).
    HoldPtr try_reserve(std::size_t bytes);
    // Makes `hold` (made when null) hold at least `bytes`, taken in steps of at least
    // `min_step`, then doubling, so what grows a piece at a time asks seldom; false
    // when they do not fit now.
    bool hold_at_least(HoldPtr& hold, std::size_t bytes, std::size_t min_step);
    // Queues a wait for `bytes`; `ready` is called from the thread that gave room
    // back. Returns a ticket for `cancel`.
    std::uint64_t wait(std::size_t bytes, Ready ready);
    // Ends a wait that has not been served; `ready` is not called. False when it
    // was served (or cancelled) already.
    bool cancel(std::uint64_t ticket);

private:
    // Adds `bytes` to what is held when they fit now.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);
    void serve_and_watch(); // under no lock; takes mutex_

    struct Waiter {
        std::uint64_t ticket;
        std::size_t bytes;
        Ready ready;
    };
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
    // The most held at once since the budget was last empty (a reservation racing
    // the emptying may be left out of it: it only says when to give memory back).
    std::atomic<std::size_t> peak_{0};
    std::atomic<std::size_t> queued_{0};     // waiting_.size(), read without the lock
    std::atomic<bool> watch_emptied_{false}; // emptied_ is set
    mutable std::mutex mutex_;
    std::size_t emptied_after_ = 0; // under mutex_
    std::function<void()> emptied_; // under mutex_
    std::uint64_t next_ticket_ = 1; // under mutex_
    std::deque<Waiter> waiting_;    // under mutex_
};

} // namespace brindle::proxy::wire
