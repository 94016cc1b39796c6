/*
 * Turns a system error code and a path into a typed exception with a Chinese sentence for the
 * user. classify_file_error picks the kind, looking at the disk again where the code alone is
 * ambiguous, and sentence words it. throw_file_error and file_error_text share both steps, so a
 * thrown failure and one held as a code are worded alike.
 */
#include "pavo_base/file_error.h"

#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace pavo_base {

namespace {

// What stands under the name, in the words of the sentence ("是文件夹").
std::string kind_of(const fs::path& path) {
    struct stat st {};
    // stat follows links, so a link to a folder is described as a folder. If the name can no
    // longer be examined, the general wording is used.
    if (::stat(path.c_str(), &st) != 0) return "不是普通文件";
    if (S_ISDIR(st.st_mode)) return "是文件夹，不是文件";
    if (S_ISFIFO(st.st_mode)) return "是命名管道，不是普通文件";
    if (S_ISSOCK(st.st_mode)) return "是套接字，不是普通文件";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "是设备，不是普通文件";
    return "不是普通文件";
}

// Where a link leads, as written in it, for the sentence of a dangling link.
std::string link_target(const fs::path& path) {
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    // An empty result makes the sentence leave out the target.
    return ec ? std::string() : to.string();
}

std::string sentence(FileProblem kind, FileAccess access, const fs::path& path, std::error_code code) {
    const std::string name = path.string();
    const char* verb = access == FileAccess::read ? "读取" : "写入";
    switch (kind) {
        case FileProblem::disk_full:
            return fmt::format("磁盘空间已满，无法写入 {}。请清理出空间后重试，无需重启。", name);
        case FileProblem::read_only: return fmt::format("{} 所在的磁盘是只读的，无法写入。", name);
        case FileProblem::no_permission:
            return fmt::format("没有权限{} {}。请检查这个文件及其文件夹的权限。", verb, name);
        case FileProblem::not_a_file: return fmt::format("{} {}，无法{}。请移走它后重试。", name, kind_of(path), verb);
        case FileProblem::dangling_link: {
            const std::string to = link_target(path);
            return to.empty() ? fmt::format("{} 是失效的符号链接：它指向的文件不存在。", name)
                              : fmt::format("{} 是失效的符号链接：它指向的 {} 不存在。", name, to);
        }
        case FileProblem::link_loop: return fmt::format("{} 的符号链接构成循环（或层数过多），无法打开。", name);
        case FileProblem::too_large: return fmt::format("{} 太大，未{}。", name, verb);
        case FileProblem::not_found: return fmt::format("文件不存在：{}。", name);
        // Leaves the switch for the general sentence below, which carries the system's error
        // number.
        case FileProblem::other: break;
    }
    return fmt::format("无法{} {}（系统错误 {}）。", verb, name, code.value());
}

} // namespace

// The sentence is built here, not in what(), so it describes the disk as it was at the failure and
// what() only returns stored text.
FileError::FileError(FileProblem kind, FileAccess access, const fs::path& path, std::error_code code)
    : fs::filesystem_error(access == FileAccess::read ? "cannot read" : "cannot write", path, code), kind_(kind),
      text_(sentence(kind, access, path, code)) {}

bool is_disk_full(std::error_code code) noexcept {
    // The same number can mean something else in another category, so only the two that carry
    // errno values count.
    return code.category() == std::generic_category() || code.category() == std::system_category()
               ? code.value() == ENOSPC || code.value() == EDQUOT
               : false;
}

FileProblem classify_file_error(const fs::path& path, std::error_code code) {
    if (is_disk_full(code)) return FileProblem::disk_full;
    if (code == std::errc::file_too_large) return FileProblem::too_large;
    switch (code.value()) {
        case EROFS: return FileProblem::read_only;
        case EACCES:
        case EPERM: return FileProblem::no_permission;
        case ELOOP: return FileProblem::link_loop;
        case EISDIR: return FileProblem::not_a_file;
        case EINVAL:
        case ENXIO:
        case ENODEV: {
            // The reader's answer for a pipe, socket or device; from anything
            // else these are the system's own.
            struct stat st {};
            // Succeeds only when something other than a regular file is there; a failed stat falls
            // back to other.
            return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? FileProblem::not_a_file
                                                                          : FileProblem::other;
        }
        case ENOENT: {
            std::error_code ec;
            // Opening a dangling link also reports ENOENT. symlink_status looks at the link
            // itself, so it still finds one whose target is gone.
            return fs::is_symlink(fs::symlink_status(path, ec)) ? FileProblem::dangling_link : FileProblem::not_found;
        }
        default: return FileProblem::other;
    }
}

void throw_file_error(const fs::path& path, std::error_code code, FileAccess access) {
    const FileProblem kind = classify_file_error(path, code);
    // Thrown as its own type so that a handler for DiskFullError alone catches it.
    if (kind == FileProblem::disk_full) throw DiskFullError(access, path, code);
    throw FileError(kind, access, path, code);
}

std::string file_error_text(const fs::path& path, std::error_code code, FileAccess access) {
    return sentence(classify_file_error(path, code), access, path, code);
}

} // namespace pavo_base
