// What the update folder keeps: the package and partial download of the
// release the next step needs, the package a pending update names, the
// result record and the state folders. Everything else is cleared when the
// program starts and when a check has learnt the latest release:
//   - packages and partial downloads ("pavo-<version>.zip|.exe[.part]") of the
//     running release or an older one (installed, or superseded), and of any
//     release other than the one being downloaded;
//   - this installation's pending update once it is no longer newer than the
//     running release, and its copy of the updater once no installation is
//     under way.
// A package that any installation's pending update names stays: another copy
// of the program may still hand it over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavo_update/background.h"

namespace pavo_update {

// `downloading`: the release a check is about to download (or keep), known once
// the manifest has been read; at start nothing is known of it.
void clear_update_leftovers(const std::filesystem::path& install_dir, const BackgroundContext& context,
                            const std::optional<std::string>& downloading = std::nullopt);

// The release a file of the update folder belongs to ("pavo-1.2.3.zip.part"
// -> "1.2.3"); nothing for any other name.
std::optional<std::string> update_file_version(const std::string& name);

} // namespace pavo_update
