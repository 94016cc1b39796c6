// The pool, the dedicated threads and the one catch around every body.
#include "pavo_jobs/executor.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace pavo_jobs {

void run_guarded(const Job& job, const char* what) noexcept {
    try {
        if (job) job();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[pavo] %s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "[pavo] %s failed with an unknown error\n", what);
    }
}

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
    // A loop that ends its own owner cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

Thread start_thread(Job loop) {
    return Thread(std::thread([loop = std::move(loop)] { run_guarded(loop, "thread"); }));
}

void start_detached(Job loop) {
    std::thread([loop = std::move(loop)] { run_guarded(loop, "thread"); }).detach();
}

Executor& Executor::shared() {
    // Leaked on purpose: a static pool would join its threads at exit and
    // wait there for a job that waits on a network answer.
    static Executor* pool = new Executor(default_pool_size());
    return *pool;
}

std::size_t Executor::default_pool_size() {
    // Jobs mostly wait (HTTP, a child's answer, a file): more threads than
    // cores, still a bound a burst of requests cannot pass.
    return std::clamp<std::size_t>(2 * std::thread::hardware_concurrency(), 8, 32);
}

Executor::Executor(std::size_t threads) : max_threads_(std::max<std::size_t>(threads, 1)) {}

Executor::~Executor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void Executor::run(Job job) {
    if (!job) return;
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // A waiting thread takes one job; a queue longer than the waiters gets
    // one more thread while the bound allows.
    if (queue_.size() > waiting_ && threads_.size() < max_threads_) threads_.emplace_back([this] { loop(); });
    wake_.notify_one();
}

void Executor::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

bool Executor::wait_idle_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t Executor::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void Executor::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --waiting_;
        if (queue_.empty()) return; // stopping, nothing left
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        run_guarded(job, "job");
        job = nullptr; // what the job captured goes before the pool says it is idle
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

} // namespace pavo_jobs
