#include "proxy/wire/body_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace brindle::proxy::wire {

BodyBudget::Hold::~Hold() {
    if (budget_ && bytes_) budget_->give_back(bytes_);
}

bool BodyBudget::Hold::grow(std::size_t more) {
    if (!budget_->take(more)) return false;
    bytes_ += more;
    return true;
}

bool BodyBudget::take(std::size_t bytes) {
    std::size_t held = used_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ - held) return false;
    } while (!used_.compare_exchange_weak(held, held + bytes, std::memory_order_seq_cst, std::memory_order_relaxed));
    held += bytes;
    for (std::size_t peak = peak_.load(std::memory_order_relaxed);
         held > peak && !peak_.compare_exchange_weak(peak, held, std::memory_order_relaxed);)
        ;
    return true;
}

void BodyBudget::on_emptied(std::size_t after_peak, std::function<void()> emptied) {
    std::lock_guard lock(mutex_);
    emptied_after_ = after_peak;
    emptied_ = std::move(emptied);
    watch_emptied_.store(static_cast<bool>(emptied_), std::memory_order_relaxed);
}

BodyBudget::HoldPtr BodyBudget::try_reserve(std::size_t bytes) {
    if (!take(bytes)) return nullptr;
    return std::make_shared<Hold>(shared_from_this(), bytes);
}

bool BodyBudget::hold_at_least(HoldPtr& hold, std::size_t bytes, std::size_t min_step) {
    std::size_t held = hold ? hold->bytes() : 0;
    if (bytes <= held) return true;
    std::size_t step = std::max({bytes - held, held, min_step});
    if (hold) return hold->grow(step) || hold->grow(bytes - held);
    hold = try_reserve(step);
    if (!hold) hold = try_reserve(bytes);
    return hold != nullptr;
}

std::uint64_t BodyBudget::wait(std::size_t bytes, Ready ready) {
    if (bytes > limit_) {
        ready(nullptr); // would never fit
        return 0;
    }
    // Room may have come back since the caller's try: served at once then.
    if (auto hold = try_reserve(bytes)) {
        ready(std::move(hold));
        return 0;
    }
    std::unique_lock lock(mutex_);
    // Counted before the last try: a give back that this try misses sees the
    // wait counted and serves the queue (give_back).
    queued_.fetch_add(1, std::memory_order_seq_cst);
    if (take(bytes)) {
        queued_.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        ready(std::make_shared<Hold>(shared_from_this(), bytes));
        return 0;
    }
    std::uint64_t ticket = next_ticket_++;
    waiting_.push_back({ticket, bytes, std::move(ready)});
    return ticket;
}

bool BodyBudget::cancel(std::uint64_t ticket) {
    Ready dropped; // let go outside the lock: it may hold the last reference to its waiter
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->ticket != ticket) continue;
        dropped = std::move(it->ready);
        waiting_.erase(it);
        queued_.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void BodyBudget::give_back(std::size_t bytes) {
    std::size_t left = used_.fetch_sub(bytes, std::memory_order_seq_cst) - bytes;
    if (queued_.load(std::memory_order_seq_cst) == 0 && (left != 0 || !watch_emptied_.load(std::memory_order_relaxed)))
        return;
    serve_and_watch();
}

// Waiters are served in order of arrival: a large body waiting first is not
// passed by later large ones (smaller requests that fit go at once meanwhile).
void BodyBudget::serve_and_watch() {
    std::vector<std::pair<Ready, std::size_t>> served;
    std::function<void()> emptied;
    {
        std::lock_guard lock(mutex_);
        while (!waiting_.empty() && take(waiting_.front().bytes)) {
            served.emplace_back(std::move(waiting_.front().ready), waiting_.front().bytes);
            waiting_.pop_front();
            queued_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (used_.load(std::memory_order_seq_cst) == 0) {
            if (std::size_t peak = peak_.exchange(0, std::memory_order_relaxed); emptied_ && peak >= emptied_after_)
                emptied = emptied_;
        }
    }
    for (auto& [ready, size] : served) ready(std::make_shared<Hold>(shared_from_this(), size));
    if (emptied) emptied();
}

} // namespace brindle::proxy::wire
