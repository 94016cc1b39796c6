#include "process/capture.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brindle::process {

namespace {

using Clock = std::chrono::steady_clock;

struct Sink {
    int fd;
    std::string* into;
    bool* cut;
};

// One read of `sink`; false once its stream has ended.
bool read_once(Sink& sink, std::size_t max_bytes) {
    char buffer[65536];
    const ssize_t n = ::read(sink.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    const std::size_t got = static_cast<std::size_t>(n);
    const std::size_t room = max_bytes > sink.into->size() ? max_bytes - sink.into->size() : 0;
    sink.into->append(buffer, std::min(room, got));
    if (got > room) *sink.cut = true;
    return true;
}

} // namespace

std::expected<Captured, StartError> run_captured(Options options, const CaptureLimits& limits) {
    options.terminal = false;
    options.stdout_stream = Stream::pipe;
    options.stderr_stream = Stream::pipe;
    options.end_group_at_exit = true;
    auto child = Child::start(options);
    if (!child) return std::unexpected(child.error());
    Captured captured;
    Sink sinks[2] = {{(*child)->stdout_fd(), &captured.out, &captured.out_cut},
                     {(*child)->stderr_fd(), &captured.err, &captured.err_cut}};
    const auto deadline = limits.timeout ? Clock::now() + *limits.timeout : Clock::time_point::max();
    bool exited = false;
    while (sinks[0].fd >= 0 || sinks[1].fd >= 0) {
        if (Clock::now() >= deadline) {
            captured.timed_out = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        Sink* which[2];
        for (Sink& s : sinks)
            if (s.fd >= 0) {
                fds[n] = {s.fd, POLLIN, 0};
                which[n++] = &s;
            }
        // Short steps once the child has ended: what its pipes hold is read,
        // then a grandchild's open end no longer holds us.
        const int ready = ::poll(fds, n, exited ? 0 : 50);
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t k = 0; ready > 0 && k < n; ++k)
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) && !read_once(*which[k], limits.max_bytes))
                which[k]->fd = -1; // the handle closes it
        if (ready == 0 && exited) break;
        if (!exited && (*child)->poll()) exited = true;
    }
    captured.status = captured.timed_out ? (*child)->stop(limits.grace) : (*child)->wait();
    return captured;
}

} // namespace brindle::process
