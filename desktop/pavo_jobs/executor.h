// The desktop's one way to run work off the window thread.
//
// Executor::shared() is a bounded pool: a job waits in a queue until one of its
// threads is free. A loop that lives as long as its owner (a child's reader,
// a turn that streams for minutes, a switch loop) would hold a pool thread for
// good, so it gets a dedicated Thread, started here as well: every thread the
// program starts goes through this file, runs its body inside one catch (an
// escaped exception is logged, never std::terminate) and is joined by its
// handle.
//
// A job that must hand a result to the window does so through an Owner
// (owner.h): the completion runs on the window thread only while the owner
// lives, so no job keeps a pointer to a component that may be gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pavo_jobs {

using Job = std::function<void()>;

// Runs `job`, logging what escapes it under `what` ("job", "thread"...).
void run_guarded(const Job& job, const char* what) noexcept;

// A joinable thread started through start_thread. Unlike std::thread, a
// handle that still holds a thread when it is destroyed or assigned joins it
// instead of ending the process; on that thread itself (a loop that ends its
// own owner) it hands the thread to the background loops' list, whose next
// start or the program's end joins it. No thread is ever detached.
class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const { return thread_.joinable(); }
    std::thread::id get_id() const { return thread_.get_id(); }
    // Waits for the thread; from the thread itself, hands it on as above;
    // does nothing when there is none.
    void join();

private:
    friend Thread start_thread(Job loop);
    explicit Thread(std::thread thread) : thread_(std::move(thread)) {}
    std::thread thread_;
};

// A dedicated thread for a long-running loop.
Thread start_thread(Job loop);
// A dedicated thread for a loop no component holds: one that ends on its own
// (its pipe closes, its child ends, its server stops) and owns everything it
// uses, never a component's `this`. It is tracked all the same: the
// program's end runs its `stop`, which must make the loop return at once
// whatever it waits for, and joins it (end_background_for). Every loop has
// one: an empty `stop` is refused (std::invalid_argument), so no loop is left
// running at the end. A loop that has ended is joined when the next one
// starts, so the list holds only loops that run.
void start_background(const char* name, Job loop, Job stop);

// At the program's end: runs the `stop` of every background loop, then waits
// at most `limit` for them all to return and joins them. A loop started while
// it runs gets its `stop` as it starts, so the end waits for no loop that
// nobody stopped. False when some
// still run then: a failure, each named on standard error; they stay tracked
// (never detached), so a later call joins those that have returned.
bool end_background_for(std::chrono::milliseconds limit);

// Background loops that have not returned yet.
std::size_t background_running();

class Executor {
public:
    // The pool every desktop component shares; its size is
    // default_pool_size(). It is never destroyed (a static pool would join its
    // threads at exit and could hang there): the program's end waits for its
    // jobs with wait_idle_for instead.
    static Executor& shared();
    static std::size_t default_pool_size();

    // A pool of at most `threads` threads (at least one), started as jobs
    // arrive.
    explicit Executor(std::size_t threads);
    // Runs the jobs already queued, then joins the threads.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Queues `job` for a pool thread.
    void run(Job job);
    // Waits until the queue is empty and no job runs (tests, shutdown of a
    // private pool).
    void wait_idle();
    // The same for at most `limit`; false when jobs still run then. The
    // program's end waits so for the shared pool once its transfers are
    // ended (pavo_download::end_all_transfers), so no job is cut off in a
    // call while the process is torn down, and none keeps it open for good.
    bool wait_idle_for(std::chrono::milliseconds limit);

    // Threads started so far (never more than the pool's limit).
    std::size_t threads() const;

private:
    void loop();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    std::size_t waiting_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

// Shorthand for Executor::shared().run(job).
inline void run(Job job) {
    Executor::shared().run(std::move(job));
}

} // namespace pavo_jobs
