// The real brindle in a pseudo-terminal, as the process benchmarks drive it:
// what it wrote so far, reads with a deadline, and its stop.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace bench_tui {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Pty {
    int fd = -1;
    pid_t pid = -1;
    std::string seen; // everything written so far

    // Reads what is there within `wait_ms`; false when nothing came.
    bool read_some(int wait_ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // Reads until `text` has been written; the time it appeared, or none.
    bool wait_for(const std::string& text, int limit_ms = 20000, int poll_ms = 50) {
        const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
        while (seen.find(text) == std::string::npos) {
            if (Clock::now() > until) return false;
            read_some(poll_ms);
        }
        return true;
    }
    // Reads until the screen has been quiet for `quiet_ms`.
    void settle(int quiet_ms) {
        while (read_some(quiet_ms)) {}
    }
    void key(const std::string& k) { (void)!write(fd, k.data(), k.size()); }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (fd >= 0) close(fd);
    }
};

} // namespace bench_tui
