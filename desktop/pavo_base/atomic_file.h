// The one low-level atomic file write of the desktop program, and whole-file reads.
//
// atomic_write_file() replaces a file's whole content so that a reader finds
// either the complete old content or the complete new content:
//   1. create the parent folders (optional);
//   2. copy the present target to `backup` (optional; itself staged and renamed);
//   3. write the bytes to a temporary sibling, flush, optionally fsync;
//   4. rename the temporary over the target; with `sync`, fsync the folder.
// The temporary is this write's alone: a unique name in the target's folder,
// created exclusively, so two writers of one file (two threads, or two
// processes of the program) never write into one temporary, and the file
// always holds one of their texts whole. On failure the temporary is removed
// and the error is thrown as std::filesystem::filesystem_error; the target
// keeps its old content.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pavo_base {

struct AtomicWriteOptions {
    // fsync the file before the rename and the folder after it.
    bool sync = false;
    // Permission bits of the new file (default 0600: state and secret files
    // belong to the user alone). Applied with fchmod, so the umask cannot widen them.
    std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // Create missing parent folders (with `folder_mode`).
    bool create_parents = true;
    std::filesystem::perms folder_mode = std::filesystem::perms::owner_all;
    // When set and the target exists, its previous content, permission bits and
    // access/modification times are copied here (staged and renamed atomically) before the write.
    std::optional<std::filesystem::path> backup;
};

void atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                       const AtomicWriteOptions& options = {});
// The same for content given as parts, written one after the other (through a
// buffer of a megabyte: no copy of the whole content is made).
void atomic_write_file(const std::filesystem::path& target, const std::vector<std::string_view>& parts,
                       const AtomicWriteOptions& options = {});

// A sibling name unique to one call: "<name>.<pid>.<counter>.<random>.tmp".
std::string unique_temp_name(const std::filesystem::path& target);

// A free name beside `target` for keeping it aside: "<name>.broken-<UTC
// date-time>", with "-2", "-3", ... after it when that is taken.
std::filesystem::path aside_name(const std::filesystem::path& target);

// The process id a name of unique_temp_name's pattern carries; nothing for
// any other name.
std::optional<long> temporary_owner(std::string_view file_name);

// Removes the temporaries a save left behind when its process ended before
// the rename (killed, or the machine stopped): every regular file of
// unique_temp_name's pattern under `folder` (its subfolders too, links not
// followed, the folders named in `skip` left out) whose process no longer
// runs. A live process's temporary, this one's among them, stays; so does
// every other file. Folders that cannot be read are passed by. Returns the
// files removed.
std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::filesystem::path& folder,
                                                                const std::vector<std::filesystem::path>& skip = {});

// Reads a whole regular file. Errors: the OS error (a folder gives EISDIR;
// a pipe, socket or device EINVAL, at once).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);
// The first `max_bytes` bytes of a regular file (all of a shorter one).
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace pavo_base
