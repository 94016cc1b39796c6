/*
 * Looks at a path, opens it or reads it whole, and turns each outcome into a status that the error
 * builders below put into words in Chinese and English. The reading functions build on one
 * another: the look by path comes first, then the open, then the read loop, and the text reader on
 * top turns a failed status into an error. They follow links, so the type reported is that of the
 * file at the end. No state is kept between calls; an open descriptor is the one thing that passes
 * from one function to the next.
 */
#include "file_layer/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brindle::file_layer {

namespace {

// The modes given here come from stat and fstat, which follow links, so a symbolic link needs no
// case.
fs::file_type type_of(mode_t mode) {
    if (S_ISREG(mode)) return fs::file_type::regular;
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISCHR(mode)) return fs::file_type::character;
    if (S_ISBLK(mode)) return fs::file_type::block;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    return fs::file_type::unknown;
}

// errno values go in the generic category, so they compare equal to std::errc conditions such as
// the link loop tested further down.
std::error_code system_error(int err) {
    return {err, std::generic_category()};
}

} // namespace

OpenedFile look_at(const fs::path& path) {
    OpenedFile out;
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so nothing can stand at the
        // path: it counts as missing, which is the status `out` starts with. Other errors, a loop
        // of links among them, are failures with a reason.
        if (errno == ENOENT || errno == ENOTDIR) return out;
        out.status = FileRead::Status::Failed;
        out.error = system_error(errno);
        return out;
    }
    if (!S_ISREG(sb.st_mode)) {
        out.status = FileRead::Status::NotRegular;
        out.type = type_of(sb.st_mode);
        return out;
    }
    // The rights that an open for reading would be checked against.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
        out.status = FileRead::Status::Failed;
        out.error = system_error(errno);
        return out;
    }
    out.status = FileRead::Status::Read;
    out.size = static_cast<std::uintmax_t>(sb.st_size);
    return out;
}

OpenedFile open_for_reading(const fs::path& path) {
    OpenedFile out = look_at(path);
    if (out.status != FileRead::Status::Read) return out;
    // The look said Read, but no descriptor exists yet. Going back to Missing makes the early
    // return below right for a file removed between the look and the open; the other exits set
    // their own status.
    out.status = FileRead::Status::Missing;
    struct stat sb {};
    // Non-blocking: opening a pipe put there since the look above returns at
    // once instead of waiting for a writer; the look at the opened file refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return out;
        out.status = FileRead::Status::Failed;
        out.error = system_error(errno);
        return out;
    }
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        out.status = FileRead::Status::NotRegular;
        out.type = type_of(sb.st_mode);
        ::close(fd);
        return out;
    }
    // A regular file never blocks; readers that wait (line by line) must not
    // see EAGAIN from a flag meant only for the opening.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.status = FileRead::Status::Read;
    out.fd = fd;
    return out;
}

// Owns the descriptor from the open on and closes it on both ways out of the loop. A text longer
// than `limit` still comes back as Read, so a caller that passes a limit has to compare the size
// itself.
FileRead read_whole_file(const fs::path& path, std::size_t limit) {
    FileRead out;
    OpenedFile opened = open_for_reading(path);
    out.status = opened.status;
    out.type = opened.type;
    out.error = opened.error;
    if (opened.status != FileRead::Status::Read) return out;
    const int fd = opened.fd;
    struct stat sb {};
    // The size is only a hint for reserving memory: the file may grow or shrink meanwhile, so the
    // loop below reads until the end of the file or past the limit.
    if (::fstat(fd, &sb) == 0 && sb.st_size > 0)
        out.text.reserve(std::min(static_cast<std::size_t>(sb.st_size), limit));
    char buf[65536];
    while (out.text.size() <= limit) {
        const std::size_t room = limit - out.text.size(); // one byte past it tells a larger file
        // With a limit of 10 and a file of 25 bytes, room is 10 and want 11; a read that fills it
        // leaves 11 bytes, which ends the loop. The comparison comes before the addition because
        // with the default limit, the largest size_t, room + 1 would wrap to 0 on an empty text
        // and look like the end of the file.
        const std::size_t want = room >= sizeof buf ? sizeof buf : room + 1;
        const ssize_t n = ::read(fd, buf, want);
        if (n == 0) break;
        if (n < 0) {
            // A signal arrived before any byte was read, so the same read is tried again.
            if (errno == EINTR) continue;
            out.status = FileRead::Status::Failed;
            out.error = system_error(errno);
            // What was read so far is dropped, so a failed read does not hand out half a file.
            out.text.clear();
            ::close(fd);
            return out;
        }
        out.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// A missing file is a success without a value, while an empty file gives an empty string; callers
// must keep the two apart.
error::Result<std::optional<std::string>> read_text_file(const fs::path& path) {
    FileRead r = read_whole_file(path);
    if (r.status == FileRead::Status::Read) return std::optional<std::string>(std::move(r.text));
    if (r.status == FileRead::Status::Missing) return std::optional<std::string>();
    return std::unexpected(read_failure_error(path, r));
}

std::optional<fs::path> dangling_link_target(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, where the exists call below follows it.
    if (fs::symlink_status(path, ec).type() != fs::file_type::symlink) return std::nullopt;
    // Only a target known to be absent counts as dangling. Any other error, such as a loop of
    // links or a folder that may not be searched, leaves the question open and gives none.
    if (fs::exists(path, ec) || (ec && ec != std::errc::no_such_file_or_directory)) return std::nullopt;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    // The target is returned as the link stores it, so a relative one is relative to the link's
    // folder, and in a chain it is the next link's name.
    return target;
}

core::CoreError missing_file_error(const fs::path& path) {
    const std::string p = path.string();
    if (auto target = dangling_link_target(path)) {
        const std::string t = target->string();
        return error::core_error_localized(
            "file.dangling_link", p + " 是指向 " + t + " 的符号链接，但该目标不存在；未读取也未改动它。",
            p + " is a symbolic link to " + t + ", which does not exist; it was neither read nor changed.");
    }
    return error::core_error_localized("file.missing", "文件不存在: " + p, "The file does not exist: " + p);
}

core::CoreError read_failure_error(const fs::path& path, const FileRead& read) {
    switch (read.status) {
        case FileRead::Status::NotRegular: return not_a_regular_file_error(path, read.type);
        case FileRead::Status::Missing: return missing_file_error(path);
        // Read is listed so that the switch names each status; it is not a failure, and a caller
        // is expected to have ruled it out.
        case FileRead::Status::Read:
        case FileRead::Status::Failed: break;
    }
    return unreadable_file_error(path, read.error);
}

// Copies the three fields that the texts depend on, so a failed open and a failed read of one file
// are worded alike.
core::CoreError read_failure_error(const fs::path& path, const OpenedFile& opened) {
    FileRead r;
    r.status = opened.status;
    r.type = opened.type;
    r.error = opened.error;
    return read_failure_error(path, r);
}

// The English names carry their article because they are set straight after "is" in a sentence.
// Types without a name of their own, such as unknown or none, take the default.
std::string file_type_name(fs::file_type type, bool english) {
    switch (type) {
        case fs::file_type::regular: return english ? "a file" : "文件";
        case fs::file_type::directory: return english ? "a folder" : "目录";
        case fs::file_type::fifo: return english ? "a named pipe (FIFO)" : "命名管道（FIFO）";
        case fs::file_type::character: return english ? "a character device" : "字符设备";
        case fs::file_type::block: return english ? "a block device" : "块设备";
        case fs::file_type::socket: return english ? "a socket" : "套接字";
        case fs::file_type::symlink: return english ? "a symbolic link" : "符号链接";
        default: return english ? "not a regular file" : "非普通文件";
    }
}

core::CoreError not_a_regular_file_error(const fs::path& path, fs::file_type type) {
    const std::string p = path.string();
    return error::core_error_localized(
        "file.not_regular", p + " 是" + file_type_name(type, false) + "，不是普通文件；未读取也未改动它。",
        p + " is " + file_type_name(type, true) + ", not a regular file; it was neither read nor changed.");
}

core::CoreError unreadable_file_error(const fs::path& path, std::error_code why) {
    const std::string p = path.string(), text = core::CoreError::io_text(why);
    // The system's text for a loop would not tell the user that the links themselves are at fault,
    // so it gets its own sentence and key.
    if (why == std::errc::too_many_symbolic_link_levels)
        return error::core_error_localized("file.link_loop",
                                           p + " 是一串循环的符号链接，不指向任何文件；未读取也未改动它。",
                                           p + " is a loop of symbolic links that leads to no file; it was neither "
                                               "read nor changed.");
    return error::core_error_localized("file.unreadable", "无法读取 " + p + "：" + text + "；文件未被改动。",
                                       "Cannot read " + p + ": " + text + "; the file was not changed.");
}

bool is_disk_full(std::error_code ec) {
    // An error number has a meaning only within its category; another library's category could use
    // the value of ENOSPC for something else.
    const bool system = ec.category() == std::generic_category() || ec.category() == std::system_category();
    return system && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}

core::CoreError disk_full_error(const fs::path& path) {
    const std::string p = path.string();
    return error::core_error_localized(
        "file.disk_full", "磁盘已满，无法写入 " + p + "；文件未被改动。请释放磁盘空间后重试。",
        "The disk is full, so " + p +
            " could not be written; the file was not changed. Free some disk space and try "
            "again.");
}

// The text promises that the file was not changed, so it fits only failures that come before the
// target is replaced, as with a writer that fills a temporary first.
core::CoreError write_failed_error(const fs::path& path, std::error_code why) {
    if (is_disk_full(why)) return disk_full_error(path);
    const std::string p = path.string(), text = core::CoreError::io_text(why);
    return error::core_error_localized("file.write_failed", "无法写入 " + p + "：" + text + "；文件未被改动。",
                                       "Cannot write " + p + ": " + text + "; the file was not changed.");
}

} // namespace brindle::file_layer
