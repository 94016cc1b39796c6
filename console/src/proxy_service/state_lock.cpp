#include "proxy_service/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config_dir/config.h"
#include "language/language.h"

namespace brindle::proxy_service::state_coordination {

namespace {
std::mutex& process_mutex() {
    static std::mutex m;
    return m;
}
thread_local int held_depth = 0; // guards of this thread that are alive
} // namespace

StateLock::StateLock(StateLock&& other) noexcept
    : guard_(std::move(other.guard_)), fd_(other.fd_), active_(other.active_) {
    other.fd_ = -1;
    other.active_ = false;
}

StateLock::~StateLock() {
    if (!active_) return;
    --held_depth;
    // The file is unlocked before this process's waiters go on, and closed after.
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    if (guard_.owns_lock()) guard_.unlock();
    if (fd_ >= 0) ::close(fd_);
}

std::expected<StateLock, std::string> acquire_state_lock() {
    std::filesystem::path dir = config_dir::get_app_config_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return std::unexpected(
            language::step_failed("create state coordination dir", "创建状态协调目录", ec.message()));
    if (held_depth > 0) {
        ++held_depth;
        return StateLock(std::unique_lock<std::mutex>(), -1);
    }
    std::unique_lock guard(process_mutex());
    const bool bypass = std::getenv("BRINDLE_RESTORE_GUARD_BYPASS") != nullptr;
    std::filesystem::path file = dir / "state-mutation.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The folder went between its creation and the open (a reset of the
        // configuration, another process cleaning up): made again, tried once more.
        std::filesystem::create_directories(dir, ec);
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    // The error names the lock file: a folder or an unreadable file standing
    // there is the user's to move.
    if (fd < 0) {
        const std::string why = file.string() + ": " + std::strerror(errno);
        return std::unexpected(
            bypass ? language::step_failed("open bypass state coordination lock", "打开旁路状态协调锁", why)
                   : language::step_failed("open state coordination lock", "打开状态协调锁", why));
    }

    if (!bypass) {
        int rc;
        do rc = ::flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            std::string e = std::strerror(errno);
            ::close(fd);
            return std::unexpected(language::step_failed("lock state coordination file", "锁定状态协调文件", e));
        }
    }
    ++held_depth;
    return StateLock(std::move(guard), fd);
}

bool held_by_this_thread() {
    return held_depth > 0;
}

BorrowedStateLock::BorrowedStateLock(bool caller_holds) : borrowed_(caller_holds) {
    if (borrowed_) ++held_depth;
}

BorrowedStateLock::~BorrowedStateLock() {
    if (borrowed_) --held_depth;
}

} // namespace brindle::proxy_service::state_coordination
