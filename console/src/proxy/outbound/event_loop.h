// The proxy's asynchronous runtime: a few lanes, each an event loop run by one
// thread; a connection and everything its requests start stay on one lane. Its
// Asio internals stay in event_loop_impl.h, seen only by the module's sources.
#pragma once

#include <functional>
#include <memory>

namespace brindle::proxy {

class EventLoop {
public:
    struct Impl;
    explicit EventLoop(unsigned threads = 2);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace brindle::proxy
