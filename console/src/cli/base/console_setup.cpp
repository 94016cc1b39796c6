#include "cli/base/console_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

namespace brindle::cli::base::console_setup {

namespace {

bool write_all(int fd, const char* data, std::size_t size, int& err) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void disable_bracketed_paste_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::isatty(STDERR_FILENO) != 1) return;
        static constexpr char kSequence[] = "\x1b[?2004l";
        std::fflush(stderr);
        int err = 0;
        if (!write_all(STDERR_FILENO, kSequence, sizeof kSequence - 1, err))
            spdlog::debug("[brindle_lib::cli::console_setup] Failed to disable bracketed paste mode: {}",
                          std::strerror(err));
    });
}

} // namespace brindle::cli::base::console_setup
