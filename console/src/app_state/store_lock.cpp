#include "app_state/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config_dir/config.h"
#include "file_layer/writes.h"

namespace brindle::app_state {

namespace {

thread_local int held_depth = 0;

std::mutex& process_mutex() {
    static std::mutex m;
    return m;
}

// `reason` in English and in Chinese; the system's error text is the same in both.
core::CoreError lock_error(const std::filesystem::path& file, const std::string& reason,
                           const std::string& chinese_reason) {
    const std::string f = file.string();
    return error::core_error_localized("provider.store_lock",
                                       "无法使用锁文件 " + f + "：" + chinese_reason + "。未做任何更改。",
                                       "Cannot use the lock file " + f + ": " + reason + ". Nothing was changed.");
}

core::CoreError lock_error(const std::filesystem::path& file, const std::string& reason) {
    return lock_error(file, reason, reason);
}

} // namespace

error::Result<StoreLock> StoreLock::acquire(bool try_only) {
    if (held_depth > 0) {
        ++held_depth;
        return StoreLock(std::unique_lock<std::mutex>(), -1, true);
    }
    const auto dir = config_dir::get_app_config_dir();
    if (auto st = file_layer::create_dir_all_checked(dir); !st) return std::unexpected(st.error());
    const auto file = dir / "provider-switch.lock";
    std::unique_lock guard(process_mutex(), std::defer_lock);
    if (try_only) {
        if (!guard.try_lock()) return StoreLock(std::unique_lock<std::mutex>(), -1, false);
    } else {
        guard.lock();
    }
    // Never blocks on a pipe put in its place.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(lock_error(file, std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(lock_error(file, "not a regular file", "不是普通文件"));
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | (try_only ? LOCK_NB : 0));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        if (try_only && e == EWOULDBLOCK) return StoreLock(std::unique_lock<std::mutex>(), -1, false);
        return std::unexpected(lock_error(file, std::strerror(e)));
    }
    ++held_depth;
    return StoreLock(std::move(guard), fd, true);
}

StoreLock::StoreLock(StoreLock&& other) noexcept
    : guard_(std::move(other.guard_)), fd_(other.fd_), active_(other.active_) {
    other.fd_ = -1;
    other.active_ = false;
}

StoreLock::~StoreLock() {
    if (!active_) return;
    --held_depth;
    if (fd_ >= 0) ::close(fd_);
}

} // namespace brindle::app_state
