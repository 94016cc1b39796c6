#include "proxy/event_loop.h"

#include <boost/asio/post.hpp>

#include "proxy/event_loop_impl.h"

namespace brindle::proxy {

EventLoop::EventLoop(unsigned threads) : impl_(std::make_unique<Impl>()) {
  impl_->work.emplace(impl_->ioc.get_executor());
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

EventLoop::~EventLoop() {
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

void EventLoop::post(std::function<void()> fn) { boost::asio::post(impl_->ioc, std::move(fn)); }

}  // namespace brindle::proxy
