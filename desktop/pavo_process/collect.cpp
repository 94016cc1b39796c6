/*
 * Multiplexes a child's two output pipes with poll(2) on the caller's thread, passing each chunk
 * to a callback and checking the tick, the exit and the deadline between waits. The stream
 * descriptors and the stop flag are shared by the loop and its helpers; a stream that has ended is
 * marked -1. Separate helpers keep the chunks under a size limit and turn the gathered bytes into
 * text.
 */
#include "pavo_process/collect.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "pavo_base/text.h"

namespace pavo_process {

namespace {

using Clock = std::chrono::steady_clock;

// Owns both descriptors, so they are closed even when a callback throws.
struct Fds {
    int fd[2];
    ~Fds() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    bool any() const { return fd[0] >= 0 || fd[1] >= 0; }
};

// One read of stream `i`; false once the collection must stop.
bool read_once(Fds& fds, int i, const CollectOptions& options, bool& stop) {
    char buffer[65536];
    const ssize_t n = ::read(fds.fd[i], buffer, sizeof buffer);
    if (n > 0) {
        if (options.on_output && !options.on_output(i + 1, std::string_view(buffer, static_cast<std::size_t>(n))))
            stop = true;
        return true;
    }
    // Nothing to read now: the stream stays open. Any other failure is handled like end of file.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    ::close(fds.fd[i]);
    // Keeps the destructor from closing this number again after something else has taken it.
    fds.fd[i] = -1;
    if (options.on_output && !options.on_output(i + 1, {})) stop = true;
    return false;
}

// Reads what the open streams hold right now without waiting.
void drain(Fds& fds, const CollectOptions& options, bool& stop) {
    // At most 256 reads of 64 KiB, so 16 MiB, for each stream.
    for (int i = 0; i < 2 && !stop; ++i) {
        // Bounded: a grandchild that goes on writing does not hold the caller.
        for (int reads = 0; reads < 256 && fds.fd[i] >= 0 && !stop; ++reads) {
            pollfd p{fds.fd[i], POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            if (!read_once(fds, i, options, stop) && fds.fd[i] >= 0) break;
        }
    }
}

} // namespace

CollectEnd collect_output(OwnedProcess& process, int stdout_fd, int stderr_fd, const CollectOptions& options) {
    Fds fds{{stdout_fd, stderr_fd}};
    const auto deadline = options.timeout ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(*options.timeout))
                                          : Clock::time_point::max();
    bool stop = false;
    while (true) {
        if (options.on_tick) options.on_tick();
        const bool streams_open = fds.any();
        if (!streams_open || options.stop_at_exit) {
            if (process.poll()) {
                // Only after the exit is seen, so the child's last output is already in the pipes.
                if (streams_open) drain(fds, options, stop);
                return stop ? CollectEnd::stopped : CollectEnd::exited;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) return CollectEnd::timed_out;
        int wait_ms = options.tick_ms;
        // The count is cut to whole milliseconds, so one is added to avoid waking early: with 30.4
        // ms left and a tick of 100, the wait is 31.
        if (options.timeout)
            wait_ms = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 1, wait_ms));
        if (!streams_open) {
            // Nothing to read: the exit is looked at in short steps.
            ::usleep(static_cast<useconds_t>(std::min(wait_ms, 20)) * 1000);
            continue;
        }
        // The exit itself does not wake this poll, which watches only the pipes.
        if (options.stop_at_exit) wait_ms = std::min(wait_ms, 50);
        pollfd p[2];
        int which[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i)
            if (fds.fd[i] >= 0) {
                p[n] = {fds.fd[i], POLLIN, 0};
                which[n++] = i;
            }
        const int ready = ::poll(p, n, wait_ms);
        if (ready < 0 && errno != EINTR) return CollectEnd::stopped;
        // A hang-up is read too: the read that returns 0 closes the stream, which would otherwise
        // wake every poll at once.
        for (nfds_t k = 0; ready > 0 && k < n && !stop; ++k)
            if (p[k].revents & (POLLIN | POLLHUP | POLLERR)) read_once(fds, which[k], options, stop);
        if (stop) return CollectEnd::stopped;
    }
}

// The callback holds a reference, so `into` must outlive it.
std::function<bool(int, std::string_view)> keep_into(CapturedOutput& into, std::size_t max_bytes) {
    return [&into, max_bytes](int stream, std::string_view bytes) {
        std::string& target = stream == 1 ? into.out : into.err;
        // With a limit of 10 and 8 bytes kept, a chunk of 5 adds 2.
        if (max_bytes == 0) target.append(bytes);
        else if (target.size() < max_bytes) target.append(bytes.substr(0, max_bytes - target.size()));
        // Goes on past the limit, so the child never blocks on a full pipe.
        return true;
    };
}

// Needs the whole output: a CR LF split over two calls would become two line breaks.
std::string decode_output(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char32_t cp = pavo_base::decode_utf8(bytes, pos);
        if (cp == U'\r') {
            text.push_back('\n');
            if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
            continue;
        }
        pavo_base::append_utf8(text, cp);
    }
    return text;
}

} // namespace pavo_process
