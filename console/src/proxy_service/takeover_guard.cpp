#include "proxy_service/takeover_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace {

constexpr core::AppType kTakeoverApps[] = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini};

std::filesystem::path lock_path(core::AppType app) {
    return config_dir::get_app_config_dir() / ("takeover-" + std::string(core::app_id(app)) + ".lock");
}

// Opened without blocking (a pipe put there does not hang us); only a regular
// file is a lock. -1 with errno set otherwise.
int open_lock(const std::filesystem::path& file, bool create) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

std::optional<std::uint16_t> port_in(int fd) {
    char buf[16] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, port);
    if (ec != std::errc() || port == 0) return std::nullopt;
    return port;
}

} // namespace

std::expected<TakeoverGuard, std::string> TakeoverGuard::claim(const std::vector<core::AppType>& apps) {
    TakeoverGuard guard;
    if (apps.empty()) return guard;
    if (auto st = file_layer::create_dir_all_checked(config_dir::get_app_config_dir()); !st)
        return std::unexpected(st.error().to_string());
    for (core::AppType app : apps) {
        const auto file = lock_path(app);
        int fd = open_lock(file, true);
        if (fd < 0)
            return std::unexpected(
                language::text(fmt::format("cannot use the lock file {}: {}", file.string(), std::strerror(errno)),
                               fmt::format("无法使用锁文件 {}: {}", file.string(), std::strerror(errno))));
        int rc;
        do rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int e = errno;
            const auto port = port_in(fd);
            ::close(fd);
            if (e != EWOULDBLOCK)
                return std::unexpected(
                    language::text(fmt::format("cannot use the lock file {}: {}", file.string(), std::strerror(e)),
                                   fmt::format("无法使用锁文件 {}: {}", file.string(), std::strerror(e))));
            const std::string where = port ? fmt::format(" on port {}", *port) : std::string();
            return std::unexpected(language::text(
                fmt::format(
                    "{} is already taken over by another brindle proxy running{}; stop it first (nothing was changed)",
                    core::app_display_name(app), where),
                fmt::format("{} 已被另一个运行中的 brindle 代理接管{}；请先停止它（未做任何更改）",
                            core::app_display_name(app), where)));
        }
        guard.fds_.push_back(fd);
    }
    return guard;
}

void TakeoverGuard::note_port(std::uint16_t port) const {
    const std::string text = std::to_string(port) + "\n";
    for (int fd : fds_) {
        if (::ftruncate(fd, 0) != 0) continue;
        (void)!::pwrite(fd, text.data(), text.size(), 0);
    }
}

TakeoverGuard::TakeoverGuard(TakeoverGuard&& other) noexcept : fds_(std::move(other.fds_)) {
    other.fds_.clear();
}

TakeoverGuard::~TakeoverGuard() {
    for (int fd : fds_) ::close(fd);
}

std::vector<RunningTakeover> running_takeovers() {
    std::vector<RunningTakeover> out;
    for (core::AppType app : kTakeoverApps) {
        int fd = open_lock(lock_path(app), false);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) out.push_back({app, port_in(fd)});
        ::close(fd);
    }
    return out;
}

} // namespace brindle::proxy_service
