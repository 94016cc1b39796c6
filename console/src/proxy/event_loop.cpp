#include "proxy/event_loop.h"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <exception>

#include "proxy/event_loop_impl.h"

namespace brindle::proxy {

namespace {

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
        impl_->threads.emplace_back([impl = impl_.get(), &lane, i] {
            tl_loop = impl;
            tl_lane = i;
            // A handler that throws loses its own work only; the lane goes on.
            for (;;) {
                try {
                    lane.ioc.run();
                    break;
                } catch (const std::exception& e) {
                    spdlog::error("[Proxy] a connection's work failed: {}", e.what());
                } catch (...) {
                    spdlog::error("[Proxy] a connection's work failed");
                }
            }
            tl_loop = nullptr;
        });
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

void EventLoop::post(std::function<void()> fn) {
    boost::asio::post(impl_->ioc, std::move(fn));
}

} // namespace brindle::proxy
