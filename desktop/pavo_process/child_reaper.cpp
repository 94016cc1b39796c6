#include "pavo_process/child_reaper.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "pavo_jobs/executor.h"

namespace pavo_process::child_reaper {

namespace {

class Reaper {
public:
    // Made once and never destroyed: its loop runs until the program's end
    // stops it (pavo_jobs::end_background_for).
    static Reaper& instance() {
        static Reaper* reaper = new Reaper();
        return *reaper;
    }

    bool watch(int pidfd, std::function<void()> ended) {
        if (epoll_ < 0) return false;
        std::lock_guard lock(mutex_);
        const std::uint64_t token = ++serial_;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0) return false;
        watched_.emplace(token, Entry{pidfd, std::move(ended)});
        if (!thread_started_) {
            thread_started_ = true;
            pavo_jobs::start_background(
                "child watcher", [this] { run(); }, [this] { stop(); });
        }
        return true;
    }

private:
    struct Entry {
        int pidfd;
        std::function<void()> ended;
    };

    static constexpr std::uint64_t kStopToken = 0;

    Reaper() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kStopToken;
        if (epoll_ >= 0 && stop_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &event);
    }

    void stop() {
        const std::uint64_t one = 1;
        if (stop_ < 0) return;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    }

    void run() {
        epoll_event events[16];
        while (true) {
            const int n = ::epoll_wait(epoll_, events, 16, -1);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kStopToken) {
                    // Stopped: a child watched later starts the loop again.
                    std::uint64_t asked = 0;
                    [[maybe_unused]] const ssize_t r = ::read(stop_, &asked, sizeof asked);
                    std::lock_guard lock(mutex_);
                    thread_started_ = false;
                    return;
                }
                Entry entry;
                {
                    std::lock_guard lock(mutex_);
                    auto it = watched_.find(events[i].data.u64);
                    if (it == watched_.end()) continue;
                    entry = std::move(it->second);
                    watched_.erase(it);
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.pidfd, nullptr);
                }
                try {
                    entry.ended();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "[pavo-process] an ended child was not reaped: %s\n", e.what());
                }
                ::close(entry.pidfd);
            }
        }
    }

    const int epoll_;
    const int stop_; // written once at the program's end
    std::mutex mutex_;
    std::uint64_t serial_ = 0;
    std::map<std::uint64_t, Entry> watched_;
    bool thread_started_ = false;
};

void reap_now(int pidfd) {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {}
}

// The stop of a loop that waits for one child the watcher could not take.
struct WaitStop {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> asked = false;

    WaitStop() = default;
    WaitStop(const WaitStop&) = delete;
    WaitStop& operator=(const WaitStop&) = delete;
    ~WaitStop() {
        if (fd >= 0) ::close(fd);
    }

    void ask() {
        asked = true;
        if (fd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
};

// Reaps the child of `pidfd` once it ends; returns without it once `stop` is
// asked (the program ends, and the child is left to go with it). Without an
// eventfd (descriptors run out, as when the watcher could not be made) the
// wait looks at the stop now and then.
void reap_unless_stopped(int pidfd, WaitStop& stop) {
    for (;;) {
        pollfd waited[2] = {{pidfd, POLLIN, 0}, {stop.fd, POLLIN, 0}};
        const int ready = ::poll(waited, 2, stop.fd < 0 ? 100 : -1);
        if (stop.asked) return;
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "[pavo-process] an ended child cannot be waited for: %s\n", std::strerror(errno));
            return;
        }
        if (ready > 0 && waited[0].revents != 0) {
            reap_now(pidfd);
            return;
        }
    }
}

} // namespace

int open_pidfd(pid_t pid) {
    // Through the system call: the C library's declaration lacks C linkage.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

bool when_ended(int pidfd, std::function<void()> ended) {
    if (pidfd < 0) return false;
    if (Reaper::instance().watch(pidfd, std::move(ended))) return true;
    ::close(pidfd);
    return false;
}

void reap_when_ended(int pidfd) {
    if (pidfd < 0) return;
    if (Reaper::instance().watch(pidfd, [pidfd] { reap_now(pidfd); })) return;
    // The watcher cannot take it: a loop of its own waits, and the program's
    // end stops it and joins it.
    auto stop = std::make_shared<WaitStop>();
    pavo_jobs::start_background(
        "child reaper",
        [pidfd, stop] {
            reap_unless_stopped(pidfd, *stop);
            ::close(pidfd);
        },
        [stop] { stop->ask(); });
}

} // namespace pavo_process::child_reaper
