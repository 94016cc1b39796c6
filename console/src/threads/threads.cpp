#include "threads/threads.h"

#include <pthread.h>

#include <exception>
#include <string>

#include <spdlog/spdlog.h>

namespace brindle::threads {

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach(); // a body ending its own owner
    else thread_.join();
}

Thread start(std::string_view name, Body body) {
    // Thread names hold 15 bytes and the terminating zero; a longer one is refused whole.
    std::string shown(name.substr(0, 15));
    return Thread(std::thread([shown = std::move(shown), body = std::move(body)] {
        (void)pthread_setname_np(pthread_self(), shown.c_str());
        try {
            if (body) body();
        } catch (const std::exception& e) {
            spdlog::error("[brindle] thread {} ended on an error: {}", shown, e.what());
        } catch (...) {
            spdlog::error("[brindle] thread {} ended on an error of no known type", shown);
        }
    }));
}

} // namespace brindle::threads
