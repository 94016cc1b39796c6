// What a real machine holds where a file is expected: reading that never waits
// on a pipe or a device, and the texts that name what stands there instead (a
// folder, a pipe, a device) or why the disk refused a write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/errors.h"

namespace brindle::file_layer {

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
// not waited on either). With `limit`, at most limit + 1 bytes are read, so a
// caller can tell a file too large for it without holding all of it.
FileRead read_whole_file(const fs::path& path, std::size_t limit = static_cast<std::size_t>(-1));

// Opens the file a link leads to for reading in the same way: `fd` (to be
// closed by the caller) when `status` is Read, else what stands there.
struct OpenedFile {
    FileRead::Status status = FileRead::Status::Missing;
    int fd = -1;
    fs::file_type type = fs::file_type::none;
    std::error_code error;
    std::uintmax_t size = 0; // look_at's: the file's size
};
OpenedFile open_for_reading(const fs::path& path);

// The same answer without opening the file (`fd` stays -1; Read means a
// regular file this user may read, of `size` bytes). For a database SQLite
// holds open: closing any descriptor of a file lets go of every lock this
// process holds on it, SQLite's too, and another program would then take the
// database as unused and remove its log under the open connections.
OpenedFile look_at(const fs::path& path);

// The error of a read that did not give the file's text (Missing says the
// file is not there, a dangling link as one).
core::CoreError read_failure_error(const fs::path& path, const FileRead& read);
core::CoreError read_failure_error(const fs::path& path, const OpenedFile& opened);

// A file that must be there is missing; a link leading nowhere is said as that.
core::CoreError missing_file_error(const fs::path& path);
// A link at `path` that leads to nothing: the target it names.
std::optional<fs::path> dangling_link_target(const fs::path& path);

// The file's text; none when it is missing. A folder, pipe or device is refused
// naming what it is; a file that cannot be read is refused with its path and why.
error::Result<std::optional<std::string>> read_text_file(const fs::path& path);

// "a folder", "a named pipe (FIFO)", ... in English; "目录", "命名管道（FIFO）" in Chinese.
std::string file_type_name(fs::file_type type, bool english);
// Refuses a path that holds something other than a regular file, naming it and what it is.
core::CoreError not_a_regular_file_error(const fs::path& path, fs::file_type type);
// A file that is there but cannot be read (its access rights, an I/O error, a
// loop of links): named, with the system's reason, in both languages.
core::CoreError unreadable_file_error(const fs::path& path, std::error_code why);
// Whether a system error means the disk (or the user's quota) has no room left.
bool is_disk_full(std::error_code ec);
// The write of `path` stopped because the disk is full; nothing was changed.
core::CoreError disk_full_error(const fs::path& path);
// The write of `path` failed for `why` (never naming the temporary beside it).
core::CoreError write_failed_error(const fs::path& path, std::error_code why);

} // namespace brindle::file_layer
