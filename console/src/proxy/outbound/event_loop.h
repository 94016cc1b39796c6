// The proxy's asynchronous runtime: a few lanes, each an event loop run by one
// thread; a connection and everything its requests start stay on one lane. Its
// Asio internals stay in event_loop_impl.h, read by this folder's sources and
// the Asio sides that put work of their own on the lanes (the listener, the
// settings watch); a lane is reached from elsewhere through this header.
#pragma once

#include <functional>
#include <memory>

namespace brindle::proxy::outbound {

// A lane as threads outside the loop see it: work is posted to it only while
// it exists (a sign-in exchange may end after the proxy stopped).
struct LaneRef;
// Posts `fn` to the lane behind `lane`; false when that lane is gone.
bool post_to_lane(const std::shared_ptr<LaneRef>& lane, std::function<void()> fn);

class EventLoop {
public:
    struct Impl;
    explicit EventLoop(unsigned threads = 2);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    Impl& impl() { return *impl_; }
    // The lane the calling thread runs, or else the first: where work that
    // finishes elsewhere comes back to.
    std::shared_ptr<LaneRef> lane_here();

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace brindle::proxy::outbound
