// A connection's phase time limit (phase_deadline.h).
#include "proxy/server/phase_deadline.h"

namespace brindle::proxy::server {

// The limit is a time noted here; the timer is only moved when the limit comes
// earlier than it is set for. A later limit (the next request's, after each
// answer) leaves it alone: when it fires early it sets itself again for what is
// noted then. A kept-alive connection's requests thus cost no timer system call each.
void PhaseDeadline::arm(std::chrono::steady_clock::time_point now, std::chrono::milliseconds after,
                        std::weak_ptr<void> life) {
    at_ = now + after;
    if (!waiting_ || timer_at_ > at_) wait_until_due(std::move(life));
}

void PhaseDeadline::stop() {
    disarm();
    ++generation_;
    timer_.cancel();
}

void PhaseDeadline::wait_until_due(std::weak_ptr<void> life) {
    std::uint64_t generation = ++generation_;
    waiting_ = true;
    timer_at_ = at_;
    timer_.expires_at(at_);
    timer_.async_wait([this, life = std::move(life), generation](boost::system::error_code ec) mutable {
        auto owner = life.lock();
        if (!owner || generation_ != generation) return;
        waiting_ = false;
        if (ec || at_ == Clock::time_point::max()) return;
        if (Clock::now() >= at_) return due_();
        wait_until_due(std::move(life));
    });
}

} // namespace brindle::proxy::server
