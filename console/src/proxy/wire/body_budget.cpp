#include "proxy/wire/body_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace brindle::proxy {

BodyBudget::Hold::~Hold() {
    if (budget_ && bytes_) budget_->give_back(bytes_);
}

bool BodyBudget::Hold::grow(std::size_t more) {
    std::lock_guard lock(budget_->mutex_);
    if (more > budget_->limit_ - budget_->used_) return false;
    budget_->used_ += more;
    budget_->peak_ = std::max(budget_->peak_, budget_->used_);
    bytes_ += more;
    return true;
}

void BodyBudget::on_emptied(std::size_t after_peak, std::function<void()> emptied) {
    std::lock_guard lock(mutex_);
    emptied_after_ = after_peak;
    emptied_ = std::move(emptied);
}

BodyBudget::HoldPtr BodyBudget::try_reserve(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (bytes > limit_ - used_) return nullptr;
        used_ += bytes;
        peak_ = std::max(peak_, used_);
    }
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
    std::lock_guard lock(mutex_);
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
        return true;
    }
    return false;
}

// Waiters are served in order of arrival: a large body waiting first is not
// passed by later large ones (smaller requests that fit go at once meanwhile).
void BodyBudget::give_back(std::size_t bytes) {
    std::vector<std::pair<Ready, std::size_t>> served;
    std::function<void()> emptied;
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        while (!waiting_.empty() && waiting_.front().bytes <= limit_ - used_) {
            used_ += waiting_.front().bytes;
            peak_ = std::max(peak_, used_);
            served.emplace_back(std::move(waiting_.front().ready), waiting_.front().bytes);
            waiting_.pop_front();
        }
        if (used_ == 0) {
            if (emptied_ && peak_ >= emptied_after_) emptied = emptied_;
            peak_ = 0;
        }
    }
    for (auto& [ready, size] : served) ready(std::make_shared<Hold>(shared_from_this(), size));
    if (emptied) emptied();
}

} // namespace brindle::proxy
