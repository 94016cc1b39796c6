// The Asio side of EventLoop, offered to this folder's sources and to the two
// that put Asio work of their own on the lanes (the server's listener and the
// settings watch); everyone else reaches a lane through event_loop.h.
//
// The loop is a set of lanes, each an io_context run by exactly one thread. A
// connection lives on one lane from accept to close, and everything its
// requests start (the curl multi of that lane, timers, the relay back to the
// socket) runs on the same thread: no cross-thread posts or strands on the hot
// path, and no locks between a request's stages.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "proxy/outbound/event_loop.h"
#include "threads/threads.h"

namespace brindle::proxy::outbound {

struct LaneRef {
    std::mutex mutex;
    boost::asio::io_context* ioc = nullptr;
};

struct EventLoop::Impl {
    using LaneRef = proxy::outbound::LaneRef;
    struct Lane {
        // One thread runs it, and every socket, descriptor and timer of the lane is used on that
        // thread alone (another thread only registers a socket for it, as the listener does, or
        // posts to it): Asio then takes no lock for each operation on them. The scheduler keeps
        // its lock, which the posts from other threads need.
        boost::asio::io_context ioc{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
        std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
        std::shared_ptr<LaneRef> ref = std::make_shared<LaneRef>();
        Lane() { ref->ioc = &ioc; }
        ~Lane() {
            std::lock_guard lock(ref->mutex);
            ref->ioc = nullptr;
        }
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;
    };
    // Posts `fn` to the lane behind `ref`; false when that lane is gone.
    template <class Fn>
    static bool post_to(const std::shared_ptr<LaneRef>& ref, Fn&& fn) {
        std::lock_guard lock(ref->mutex);
        if (!ref->ioc) return false;
        boost::asio::post(*ref->ioc, std::forward<Fn>(fn));
        return true;
    }

    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<threads::Thread> threads;
    std::atomic<unsigned> next_lane{0};
    boost::asio::io_context& ioc; // lane 0: the listener and work not tied to a connection

    explicit Impl(unsigned count);

    // The lane for a new connection (round robin).
    std::size_t pick_lane() { return next_lane.fetch_add(1, std::memory_order_relaxed) % lanes.size(); }
    // The lane the calling thread runs, when it is one of this loop's threads.
    std::optional<std::size_t> current_lane() const;
};

} // namespace brindle::proxy::outbound
