/*
 * Unpacks an update package under a size bound taken from the package's own length. safe_extract
 * prepares the stage folder, asks unpack_limits for the bound, fills in the user-facing messages
 * and leaves the entries to extract_zip, whose ArchiveError leaves here as UpdaterError.
 */
#include "updater/safe_extract.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace updater {

pavo_download::ExtractLimits unpack_limits(std::uint64_t package_bytes) {
    // Dividing the ceiling keeps the product from overflowing: above 256 MiB the result is 4 GiB
    // at once, 100 MiB gives 1600 MiB, and 10 MiB gives 160 MiB, which the clamp raises to 256
    // MiB.
    const std::uint64_t scaled =
        package_bytes > kUnpackCeiling / kUnpackRatio ? kUnpackCeiling : package_bytes * kUnpackRatio;
    return {std::clamp(scaled, kUnpackFloor, kUnpackCeiling), kUnpackMaxEntries};
}

void safe_extract(const fs::path& package, const fs::path& destination) {
    fs::create_directories(destination);
    const fs::path root = fs::canonical(destination);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(package, ec);
    // An unreadable size counts as 0, which yields the floor.
    const pavo_download::ExtractLimits limits = unpack_limits(ec ? 0 : size);
    pavo_download::ArchiveMessages messages;
    messages.unsafe_path = "更新包条目名称无效。";
    messages.link = kLinkRefused;
    messages.too_large = "更新包解压后超过安全上限（" + std::to_string(limits.max_bytes) + " 字节或 " +
                         std::to_string(limits.max_members) + " 个条目），已停止安装。";
    messages.zip_links_refused = true;
    messages.cannot_open = "更新包无法解压：";
    messages.damaged = "更新包已损坏，无法解压：";
    messages.cannot_write = "无法写入更新文件：";
    messages.outside = [](const fs::path& place, const fs::path& stage) {
        return "更新包条目位于解压目录之外：" + place.string() + " 不在 " + stage.string() + " 之内";
    };
    try {
        pavo_download::extract_zip(package, root, messages, limits);
    } catch (const pavo_download::ArchiveError& e) {
        throw UpdaterError(e.what());
    }
}

} // namespace updater
