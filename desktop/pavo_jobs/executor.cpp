// The pool, the dedicated threads and the one catch around every body.
#include "pavo_jobs/executor.h"

#include "pavo_jobs/stop.h"

#include <algorithm>
#include <list>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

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

namespace {
void hand_to_background(std::thread thread);
} // namespace

void Thread::join() {
    if (!thread_.joinable()) return;
    // A loop that ends its own owner cannot wait for itself: its handle goes
    // to the background loops' list, where the next loop's start or the
    // program's end joins it, as it returns right after.
    if (thread_.get_id() == std::this_thread::get_id()) hand_to_background(std::move(thread_));
    else thread_.join();
}

Thread start_thread(Job loop) {
    return Thread(std::thread([loop = std::move(loop)] { run_guarded(loop, "thread"); }));
}

namespace {

// The background loops that run, each with its stop; an ended one stays
// until it is joined.
class Background {
public:
    static Background& instance() {
        // Leaked on purpose, as the pool: a loop may still return after
        // static destruction began.
        static Background* background = new Background();
        return *background;
    }

    // A thread whose handle its own loop let go (Thread::join on itself): it
    // returns right after, so it counts as ended and is joined as one.
    void adopt(std::thread thread) {
        std::lock_guard lock(mutex_);
        auto entry = entries_.emplace(entries_.end());
        entry->name = "a thread that ended its own handle";
        entry->thread = std::move(thread);
        entry->done = true;
        ended_.notify_all();
    }

    void start(const char* name, Job loop, Job stop) {
        std::list<Entry> ended;
        Job stop_now;
        {
            std::lock_guard lock(mutex_);
            take_ended(ended);
            auto entry = entries_.emplace(entries_.end());
            entry->name = name;
            // A loop started while the program's end runs (a child watched,
            // a reader started by work the end is stopping) is stopped by
            // that end as well, or the end would wait for it in vain.
            if (ends_running_ > 0) stop_now = stop;
            entry->stop = std::move(stop);
            // The loop's last step takes this lock, so its entry is whole
            // before it can mark itself done.
            entry->thread = std::thread([this, entry, name, loop = std::move(loop)]() mutable {
                run_guarded(loop, name);
                loop = nullptr; // what the loop captured goes before it counts as ended
                std::lock_guard done(mutex_);
                entry->done = true;
                ended_.notify_all();
            });
        }
        if (stop_now) run_guarded(stop_now, "background stop");
        join_all(ended);
    }

    bool end_for(std::chrono::milliseconds limit) {
        ending_.ask();
        std::vector<Job> stops;
        {
            // From here on a loop that starts is stopped as it starts (start).
            std::lock_guard lock(mutex_);
            ++ends_running_;
            for (Entry& e : entries_)
                if (!e.done && e.stop) stops.push_back(e.stop);
        }
        for (const Job& stop : stops) run_guarded(stop, "background stop");
        std::unique_lock lock(mutex_);
        const bool all = ended_.wait_for(lock, limit, [this] {
            return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.done; });
        });
        // A loop still running is a failure, named; it stays in the list,
        // joinable, and marks its entry when it returns, so a later end joins
        // it. Nothing is detached: the list is never destroyed, and the
        // process's end takes what still runs.
        for (const Entry& e : entries_)
            if (!e.done)
                std::fprintf(stderr, "pavo: the background loop \"%s\" still ran at the program's end\n", e.name);
        std::list<Entry> finished;
        take_ended(finished);
        --ends_running_;
        lock.unlock();
        join_all(finished);
        return all;
    }

    const Stop& ending() const { return ending_; }

    std::size_t running() {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.done; }));
    }

private:
    struct Entry {
        const char* name = "";
        Job stop;
        std::thread thread;
        bool done = false;
    };

    // Moves the ended entries to `out` (under the lock), but the calling
    // thread's own, which cannot join itself: a later call takes it.
    void take_ended(std::list<Entry>& out) {
        for (auto it = entries_.begin(); it != entries_.end();)
            if (it->done && it->thread.get_id() != std::this_thread::get_id()) out.splice(out.end(), entries_, it++);
            else ++it;
    }

    static void join_all(std::list<Entry>& ended) {
        for (Entry& e : ended)
            if (e.thread.joinable()) e.thread.join();
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Entry> entries_;
    int ends_running_ = 0; // calls of end_for under way
    Stop ending_;
};

} // namespace

namespace {
void hand_to_background(std::thread thread) {
    Background::instance().adopt(std::move(thread));
}
} // namespace

void start_background(const char* name, Job loop, Job stop) {
    if (!stop) throw std::invalid_argument(std::string("the background loop \"") + name + "\" has no stop");
    Background::instance().start(name, std::move(loop), std::move(stop));
}

bool end_background_for(std::chrono::milliseconds limit) {
    return Background::instance().end_for(limit);
}

const Stop& program_ending() {
    return Background::instance().ending();
}

std::size_t background_running() {
    return Background::instance().running();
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
