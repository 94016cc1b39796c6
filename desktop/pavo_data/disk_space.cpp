/*
 * Recognises a write that failed for lack of room, from an exception's code or from failure text,
 * and words it for the user.
 */
#include "pavo_data/disk_space.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace pavo_data {

bool disk_full(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system) return false;
    // An errno, in either category (EDQUOT has no std::errc of its own).
    const std::error_code code = system->code();
    // The same number in another category means something else, so the value counts only under
    // these two.
    const bool errno_value = code.category() == std::generic_category() || code.category() == std::system_category();
    return errno_value && (code.value() == ENOSPC || code.value() == EDQUOT);
}

bool names_full_disk(std::string_view failure) {
    // The closing parenthesis keeps "os error 28)" from matching "os error 280)". The last entry
    // is how full_disk_words begins.
    for (std::string_view words : {"No space left on device", "Disk quota exceeded", "os error 28)", "os error 122)",
                                   "ENOSPC", "EDQUOT", "database or disk is full", "SQLITE_FULL", "磁盘空间已满"})
        if (failure.find(words) != std::string_view::npos) return true;
    return false;
}

std::string full_disk_words(const fs::path& file) {
    return "磁盘空间已满：" + file.string() +
           " 所在的磁盘已没有剩余空间，Pavo 无法写入。请清理出空间；之后的保存和发送会照常进行，无需重启。";
}

} // namespace pavo_data
