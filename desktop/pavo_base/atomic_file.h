// The desktop program's one file layer: the atomic write, the reader, and
// keeping a damaged file aside. Every state and settings file of the data
// folder and the user's configuration goes through it.
//
// atomic_write_file() replaces a file's whole content so that a reader finds
// either the complete old content or the complete new content:
//   1. create the parent folders (optional);
//   2. follow the name's chain of symbolic links to the file it leads to:
//      that file is replaced, in its own folder, and every link stays; a
//      link that leads nowhere or round a loop is refused as such;
//   3. refuse a folder, pipe, socket or device under the name, at once;
//   4. copy the present file to `backup` (optional; itself staged and renamed);
//   5. write the bytes to a temporary sibling, fsync it (`sync`);
//   6. rename the temporary over the file; fsync the folder (`sync`).
// The temporary is this write's alone: a unique name with this process's id
// (so a later start can tell a dead process's leftovers,
// remove_abandoned_temporaries), created exclusively, so two writers of one
// file never write into one temporary and the file always holds one of their
// texts whole. An existing file keeps its permission bits; a new one is 0600.
// On failure the temporary is removed, the file keeps its old content, and a
// pavo_base::FileError (file_error.h) is thrown naming the name given, with
// its kind: a full disk (ENOSPC, EDQUOT) met at any step is a DiskFullError.
#pragma once

#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pavo_base {

struct AtomicWriteOptions {
    // fsync the file before the rename and the folder after it.
    bool sync = true;
    // Permission bits of the file when asked; else an existing file's own,
    // and 0600 for a new one (state and secret files belong to the user
    // alone). Applied with fchmod, so the umask cannot narrow or widen them.
    std::optional<std::filesystem::perms> mode;
    // The text holds a key: whatever the mode, group and others get nothing.
    bool secret = false;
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

// Keeps a file the program will not use (it cannot be read or does not
// parse) before anything can write over it, so the user can still recover
// it by hand: `bytes` (what was read of it) are copied to aside_name()'s
// name, the file staying where it is; a file that could not be read, or
// copied, is moved there as it is (a link moves as the link, its target
// untouched). Returns where it went; when it could not be kept, the error
// of the move, and then the caller must not write the file.
std::expected<std::filesystem::path, std::error_code> set_aside(const std::filesystem::path& target,
                                                                const std::string* bytes);

// Reads a whole regular file, following links, without ever waiting: a pipe,
// socket or device is refused at once (EINVAL), a folder gives EISDIR, a
// file larger than `max_bytes` file_too_large before any of it is held.
// Errors are the OS's codes; file_error.h turns one into the typed error and
// the user's sentence.
std::expected<std::string, std::error_code>
read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// The first `max_bytes` bytes of a regular file (all of a shorter one).
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace pavo_base
