#include "services/sign_in/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/error.h"

namespace brindle::services::sign_in {

namespace fs = std::filesystem;

namespace {

std::string os_text(int err) {
    return core::CoreError::io_text({err, std::system_category()});
}

// All bytes to `fd`; errno on failure.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

StoreText read_store(const fs::path& path) {
    StoreText out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return out;
        out.outcome = ReadOutcome::Failed;
        out.error = os_text(errno);
        return out;
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.outcome = ReadOutcome::Failed;
            out.error = os_text(errno);
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        out.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.outcome = ReadOutcome::Read;
    return out;
}

std::expected<void, std::string> write_store_atomic(const fs::path& path, std::string_view bytes) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return std::unexpected(std::string("无效的存储路径"));
    if (!path.has_filename()) return std::unexpected(std::string("无效的存储文件名"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(core::CoreError::io_text(ec));
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const fs::path temp =
        parent / (path.filename().string() + ".tmp." + std::to_string(nanos < 0 ? 0LL : static_cast<long long>(nanos)));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(os_text(errno));
    int err = write_all(fd, bytes);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return std::unexpected(os_text(err));
    }
    // The rename itself survives a crash once the folder is synced.
    if (int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

void keep_unreadable_copy(const fs::path& path, std::string_view log_prefix) {
    auto text = read_store(path);
    if (text.outcome != ReadOutcome::Read) return;
    fs::path copy = path;
    copy += ".corrupt";
    if (auto st = write_store_atomic(copy, text.text); !st)
        spdlog::warn("{}无法保留损坏的存储副本: {}", log_prefix, st.error());
    else spdlog::warn("{}已将无法读取的存储保留为 {}", log_prefix, copy.string());
}

} // namespace brindle::services::sign_in
