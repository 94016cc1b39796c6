// What a real machine holds where a file is expected: reading that never waits
// on a pipe or a device, and the texts that name what stands there instead (a
// folder, a pipe, a device) or why the disk refused a write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error/errors.h"

namespace brindle::config_dir {

namespace fs = std::filesystem;

// One read of a whole file.
struct FileRead {
    enum class Status {
        Read,       // `text` holds the file
        Missing,    // nothing there (a link to nothing counts as missing)
        NotRegular, // a folder, a pipe, a device or a socket: `type` says which
        Failed,     // there but not readable: `error` is the system's reason
    };
    Status status = Status::Missing;
    std::string text;
    fs::file_type type = fs::file_type::none;
    std::error_code error;
};

// Reads the file a link leads to, refusing anything but a regular file before
// opening it (and again on the opened file, so a pipe swapped in meanwhile is
// not waited on either).
FileRead read_whole_file(const fs::path& path);

// The file's text; none when it is missing. A folder, pipe or device is refused
// naming what it is; a file that cannot be read is refused with its path and why.
error::Result<std::optional<std::string>> read_text_file(const fs::path& path);

// "a folder", "a named pipe (FIFO)", ... in English; "目录", "命名管道（FIFO）" in Chinese.
std::string file_type_name(fs::file_type type, bool english);
// Refuses a path that holds something other than a regular file, naming it and what it is.
core::CoreError not_a_regular_file_error(const fs::path& path, fs::file_type type);
// A file that is there but cannot be read (its access rights, an I/O error):
// named, with the system's reason, in both languages.
core::CoreError unreadable_file_error(const fs::path& path, std::error_code why);
// Whether a system error means the disk (or the user's quota) has no room left.
bool is_disk_full(std::error_code ec);
// The write of `path` stopped because the disk is full; nothing was changed.
core::CoreError disk_full_error(const fs::path& path);

} // namespace brindle::config_dir
