/*
 * Sends queued lines over a socket from one thread, so that a caller does not wait for the reader.
 * write() appends under the lock and wakes the thread; run() takes lines from the front, in the
 * order they came. After a failed send the thread ends by itself, and stop() still joins it.
 */
#include "pavo_jobs/executor.h"
#include "pavo_ui/web_view/line_writer.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>

namespace pavo_ui::web_view {

namespace {

// Sends without SIGPIPE: a helper that is gone is a failed write.
bool send_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// thread_ is the last member, so the lock, the queue and the flags exist before run() uses them.
LineWriter::LineWriter(int fd)
    : fd_(fd), thread_(pavo_jobs::start_thread([this] {
          pthread_setname_np(pthread_self(), "pavo-marked-out");
          run();
      })) {}

LineWriter::~LineWriter() {
    stop();
}

bool LineWriter::write(std::string_view tag, std::string_view body) {
    std::string line;
    line.reserve(tag.size() + body.size() + 1);
    line.append(tag).append(body).push_back('\n');
    {
        std::lock_guard hold(lock_);
        if (stopping_ || failed_) return false;
        lines_.push_back(std::move(line));
    }
    wake_.notify_one();
    return true;
}

void LineWriter::stop() {
    {
        std::lock_guard hold(lock_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        lines_.clear();
    }
    wake_.notify_one();
    // A send under way is not interrupted by the flag; join waits until it returns.
    thread_.join();
}

void LineWriter::run() {
    std::unique_lock hold(lock_);
    while (true) {
        wake_.wait(hold, [this] { return stopping_ || !lines_.empty(); });
        if (stopping_) return;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        // Without the lock a blocked send holds up neither write() nor the setting of stopping_.
        hold.unlock();
        const bool sent = send_all(fd_, line);
        hold.lock();
        if (!sent) {
            failed_ = true;
            lines_.clear();
            return;
        }
    }
}

} // namespace pavo_ui::web_view
