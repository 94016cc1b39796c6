#include "pavo_data/disk_space.h"

#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace pavo_data {

namespace {

constexpr unsigned long long kFullBelow = 1ull << 20;

} // namespace

std::optional<unsigned long long> room_left(const fs::path& folder) {
    fs::path at = folder;
    std::error_code ec;
    while (!at.empty() && !fs::is_directory(at, ec) && at.has_parent_path() && at.parent_path() != at)
        at = at.parent_path();
    struct statvfs disk {};
    if (at.empty() || ::statvfs(at.c_str(), &disk) != 0) return std::nullopt;
    return static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
}

std::optional<std::string> full_disk_notice(const fs::path& folder) {
    const std::optional<unsigned long long> room = room_left(folder);
    if (!room || *room >= kFullBelow) return std::nullopt;
    return "磁盘空间已满：数据文件夹 " + folder.string() +
           " 所在的磁盘已没有剩余空间，Pavo 无法写入。请清理出空间后再发送，无需重启。";
}

} // namespace pavo_data
