// The lanes of an EventLoop made, run and ended (event_loop_impl.h).
#include "proxy/outbound/event_loop_impl.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <utility>

#include "proxy/outbound/event_loop.h"
#include "threads/threads.h"

namespace brindle::proxy::outbound {

bool post_to_lane(const std::shared_ptr<LaneRef>& lane, std::function<void()> fn) {
    return EventLoop::Impl::post_to(lane, std::move(fn));
}

std::shared_ptr<LaneRef> EventLoop::lane_here() {
    auto lane = impl_->current_lane();
    return lane ? impl_->lanes[*lane]->ref : impl_->lanes.front()->ref;
}

namespace {

// How long a lane that ran out of work keeps looking for more before it sleeps.
// An upstream's answer and a client's next request mostly come within this time
// at one connection: a lane that is still awake takes them without the sleep and
// wake-up, which on a virtual machine cost more than the relay itself (about 90 µs
// of a request's 270 at one connection here). A lane with nothing to do for that
// long sleeps as before; a lane never short of work never spins.
constexpr std::chrono::microseconds kAwakeAfterWork{100};
// Between two looks the lane waits this long on the processor alone: a look is a
// system call, and work that comes in the meantime waits at most this much more.
constexpr std::chrono::nanoseconds kBetweenLooks{700};
// Staying awake pays only where the work comes back within that time. A wait that
// outlasted it (the lane slept, and the work came after kAwakeAfterWork) halves how
// long the lane stays awake the next time, down to not at all below kLeastAwake; a
// wait that ended within kAwakeAfterWork, awake or asleep, gives the whole time
// back. Work in long gaps (a light load, a slow upstream, peers that a busy machine
// seldom runs) costs a sleep and a wake-up, not 100 µs of spinning each time; at one
// connection the waits are short and the lane stays awake.
constexpr std::chrono::microseconds kLeastAwake{3};

// Spins on the processor for about `for_how_long`, without a system call.
void pause_for(std::chrono::nanoseconds for_how_long) {
    const auto until = std::chrono::steady_clock::now() + for_how_long;
    do {
        for (int i = 0; i < 8; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
    } while (std::chrono::steady_clock::now() < until);
}

// Runs the lane's work until its io_context is stopped.
void run_lane(boost::asio::io_context& ioc) {
    using Clock = std::chrono::steady_clock;
    auto last_work = Clock::now();
    std::chrono::microseconds awake = kAwakeAfterWork;
    for (;;) {
        if (ioc.poll() > 0) {
            last_work = Clock::now();
            continue;
        }
        if (ioc.stopped()) return;
        const auto idle = Clock::now() - last_work;
        if (idle < awake) {
            pause_for(kBetweenLooks);
            continue;
        }
        if (ioc.run_one() == 0) return; // stopped while asleep
        const auto now = Clock::now();
        if (now - last_work < kAwakeAfterWork) {
            awake = kAwakeAfterWork;
        } else {
            awake /= 2;
            if (awake < kLeastAwake) awake = std::chrono::microseconds{0};
        }
        last_work = now;
    }
}

// Which loop and lane the calling thread runs (set once by each lane's thread).
thread_local const EventLoop::Impl* tl_loop = nullptr;
thread_local std::size_t tl_lane = 0;

std::vector<std::unique_ptr<EventLoop::Impl::Lane>> make_lanes(unsigned count) {
    std::vector<std::unique_ptr<EventLoop::Impl::Lane>> lanes;
    for (unsigned i = 0; i < (count == 0 ? 1 : count); ++i) lanes.push_back(std::make_unique<EventLoop::Impl::Lane>());
    return lanes;
}

} // namespace

EventLoop::Impl::Impl(unsigned count) : lanes(make_lanes(count)), ioc(lanes.front()->ioc) {}

std::optional<std::size_t> EventLoop::Impl::current_lane() const {
    if (tl_loop != this) return std::nullopt;
    return tl_lane;
}

EventLoop::EventLoop(unsigned threads) : impl_(std::make_unique<Impl>(threads)) {
    for (std::size_t i = 0; i < impl_->lanes.size(); ++i) {
        Impl::Lane& lane = *impl_->lanes[i];
        lane.work.emplace(lane.ioc.get_executor());
        impl_->threads.push_back(threads::start("brindle-proxy", [impl = impl_.get(), &lane, i] {
            tl_loop = impl;
            tl_lane = i;
            // A handler that throws loses its own work only; the lane goes on.
            for (;;) {
                try {
                    run_lane(lane.ioc);
                    break;
                } catch (const std::exception& e) {
                    spdlog::error("[Proxy] a connection's work failed: {}", e.what());
                } catch (...) {
                    spdlog::error("[Proxy] a connection's work failed");
                }
            }
            tl_loop = nullptr;
        }));
    }
}

EventLoop::~EventLoop() {
    for (auto& lane : impl_->lanes) {
        lane->work.reset();
        lane->ioc.stop();
    }
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
}

} // namespace brindle::proxy::outbound
