#include "threads/threads.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

namespace brindle::threads {

struct Thread::Ending {
    std::string name;
    bool ended = false; // the body has returned; under the reaper's lock
};

namespace {

// The threads whose bodies ended their own handles, each joined once its body
// has returned: at the next start, the next hand-over or the program's end.
class Reaper {
public:
    static Reaper& instance() {
        // Leaked on purpose: a body may still return after static destruction began.
        static Reaper* reaper = new Reaper();
        return *reaper;
    }

    void adopt(std::thread thread, std::shared_ptr<Thread::Ending> ending) {
        std::list<Held> ended;
        {
            std::lock_guard lock(mutex_);
            take_ended(ended);
            held_.push_back(Held{std::move(thread), std::move(ending)});
        }
        join_all(ended);
    }

    // Every body's last step.
    void mark_ended(Thread::Ending& ending) {
        std::lock_guard lock(mutex_);
        ending.ended = true;
        ended_.notify_all();
    }

    void reap_ended() {
        std::list<Held> ended;
        {
            std::lock_guard lock(mutex_);
            take_ended(ended);
        }
        join_all(ended);
    }

    bool reap_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const bool all = ended_.wait_for(lock, limit, [this] {
            return std::all_of(held_.begin(), held_.end(), [](const Held& h) { return h.ending->ended; });
        });
        for (const Held& h : held_)
            if (!h.ending->ended) spdlog::error("[brindle] thread {} still ran at the program's end", h.ending->name);
        std::list<Held> ended;
        take_ended(ended);
        lock.unlock();
        join_all(ended);
        return all;
    }

    std::size_t holds() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    struct Held {
        std::thread thread;
        std::shared_ptr<Thread::Ending> ending;
    };

    void take_ended(std::list<Held>& out) {
        for (auto it = held_.begin(); it != held_.end();) {
            auto next = std::next(it);
            if (it->ending->ended) out.splice(out.end(), held_, it);
            it = next;
        }
    }
    static void join_all(std::list<Held>& threads) {
        for (Held& h : threads) h.thread.join();
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Held> held_;
};

} // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
        ending_ = std::move(other.ending_);
    }
    return *this;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (!thread_.joinable()) return;
    // A body ending its own owner cannot wait for itself: the reaper joins it
    // once it returns, as it does right after.
    if (thread_.get_id() == std::this_thread::get_id())
        Reaper::instance().adopt(std::move(thread_), std::move(ending_));
    else thread_.join();
}

Thread start(std::string_view name, Body body) {
    Reaper::instance().reap_ended();
    // Thread names hold 15 bytes and the terminating zero; a longer one is refused whole.
    auto ending = std::make_shared<Thread::Ending>();
    ending->name = std::string(name.substr(0, 15));
    std::thread thread([ending, body = std::move(body)]() mutable {
        (void)pthread_setname_np(pthread_self(), ending->name.c_str());
        try {
            if (body) body();
        } catch (const std::exception& e) {
            spdlog::error("[brindle] thread {} ended on an error: {}", ending->name, e.what());
        } catch (...) {
            spdlog::error("[brindle] thread {} ended on an error of no known type", ending->name);
        }
        body = nullptr; // what the body captured goes before the thread counts as ended
        Reaper::instance().mark_ended(*ending);
    });
    return Thread(std::move(thread), std::move(ending));
}

bool reap_for(std::chrono::milliseconds limit) {
    return Reaper::instance().reap_for(limit);
}

std::size_t reaper_holds() {
    return Reaper::instance().holds();
}

} // namespace brindle::threads
