// The writes every file brindle keeps goes through: an atomic text write, a
// new file put only where none stands, the sweep of killed writers'
// temporaries, a file moved aside, a removal, a copy, and folder creation.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::file_layer {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

// Writes through a temporary file in the same folder ("<name>.tmp.<pid>.<ns>",
// created exclusively) that is flushed to disk and then renamed over the
// target; on failure the temporary file is removed and the target keeps its
// content. A symbolic link is written through: the file it leads to is
// replaced in its own folder and the link stays. A folder, pipe or device at
// the path is refused naming what it is, and a full disk is said as one. Files inside the
// configuration folder are 0600; elsewhere an existing file keeps its mode, and
// with `secret` (the text carries a key) group and others lose their access.
Status write_text_atomic(const fs::path& path, std::string_view bytes, bool secret = false);
// The same write of a secret file that is put in place only where none stands
// yet (two first writers at once end with one file): whether this one made it.
Result<bool> create_text_file(const fs::path& path, std::string_view bytes);
// Removes the temporary files that a killed writer left beside `names` in
// `folder`: those of processes that no longer run, and those of the older form
// "<name>.tmp.<ns>" that are more than a minute old. Returns how many went.
std::size_t sweep_stale_temp_files(const fs::path& folder, std::initializer_list<std::string_view> names);
// Moves a file (or the link standing at `path`) to the first free name of
// "<path><suffix>", "<path><suffix>.1", ...: never over another file.
Result<fs::path> move_aside(const fs::path& path, const std::string& suffix);
// Removes a file; through a link, the file it leads to goes and the link stays.
Status delete_file_if_exists(const fs::path& path);
Status copy_file(const fs::path& from, const fs::path& to);
// Folders inside the configuration folder are created 0700.
Status create_dir_all_checked(const fs::path& path);
Status create_parent_dir_checked(const fs::path& path);
// Creates a folder and its missing parents; the ones inside the configuration
// folder (or the folder itself), or all of them with always_private, get 0700.
Status create_private_dirs(const fs::path& path, bool always_private = false);

} // namespace brindle::file_layer
