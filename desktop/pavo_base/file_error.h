// The failures of the file layer (atomic_file.h), by kind, with the words
// the user reads.
//
// Every read and write of the data folder that fails through the layer
// ends in a FileError: its kind() tells a caller what went wrong without
// reading text (a full disk is its own type, DiskFullError, so a caller that
// keeps work aside until room returns catches just that), its path() is the
// name the user knows (the link, not where it leads), its code() the
// system's error, and what() a Chinese sentence that names the file. It is a
// std::filesystem::filesystem_error, so a handler written for those still
// catches it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace pavo_base {

enum class FileProblem {
    disk_full,     // ENOSPC or EDQUOT from the write itself
    read_only,     // EROFS: the disk does not take writes
    no_permission, // EACCES, EPERM
    not_a_file,    // a folder, pipe, socket or device under the name
    dangling_link, // a symbolic link whose target is not there
    link_loop,     // links that lead back to themselves (or too many of them)
    too_large,     // larger than the reader's bound
    not_found,     // nothing under the name
    other,
};

// Whether the layer reads or writes the file: the words differ.
enum class FileAccess { read, write };

class FileError : public std::filesystem::filesystem_error {
public:
    FileError(FileProblem kind, FileAccess access, const std::filesystem::path& path, std::error_code code);
    FileProblem kind() const noexcept { return kind_; }
    // The Chinese sentence naming the file.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    FileProblem kind_;
    std::string text_;
};

class DiskFullError : public FileError {
public:
    DiskFullError(FileAccess access, const std::filesystem::path& path, std::error_code code)
        : FileError(FileProblem::disk_full, access, path, code) {}
};

// ENOSPC or EDQUOT.
bool is_disk_full(std::error_code code) noexcept;

// The kind of the failure `code` of reading or writing `path` (a link that
// leads nowhere is told from a missing file by looking at the name).
FileProblem classify_file_error(const std::filesystem::path& path, std::error_code code);

// The failure as the layer throws it: a DiskFullError for a full disk, a
// FileError otherwise.
[[noreturn]] void throw_file_error(const std::filesystem::path& path, std::error_code code, FileAccess access);

// The sentence FileError::what() gives, for a failure held as a code.
std::string file_error_text(const std::filesystem::path& path, std::error_code code, FileAccess access);

} // namespace pavo_base
