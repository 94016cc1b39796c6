// The skills folder as the sync snapshot's skills.zip: archived in a fixed,
// byte-stable form, extracted under firm limits, and swapped in so that a
// failed copy leaves the old folder in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

#include <zip.h>

#include "error/errors.h"

namespace brindle::services::skill::archive {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

inline constexpr std::size_t kMaxEntries = 10000;
inline constexpr std::uint64_t kMaxExtractedBytes = 512ull * 1024 * 1024;

// Records a folder in the walk's visited set; false when it was there already.
Result<bool> mark_visited(std::set<fs::path>& visited, const fs::path& dir);
// Writes `skills_dir` as a ZIP file at `zip_path` (hidden names and links
// leading outside the folder left out; each folder stored once).
Status archive_skills_dir(const fs::path& skills_dir, const fs::path& zip_path);
// What an extraction's errors call the archive: the first part of their keys
// ("webdav.sync.skills_zip") and its name in both languages.
struct ZipLabel {
    const char* key;
    const char* zh;
    const char* en;
};

// The one extraction of a skills archive (the sync snapshot's skills.zip, a
// repository's branch archive): the entries of `z` whose names start with
// `strip` (a top folder's "name/", taken off; "" for all) into `target`.
// Names that would leave `target` and link entries are passed over; more than
// kMaxEntries entries, or more than kMaxExtractedBytes of data (as the archive
// declares it, and as it is read), are refused, the declared ones before
// anything is written.
Status extract_zip_entries(zip_t* z, const fs::path& target, std::string_view strip, const ZipLabel& label);
// Unpacks skills.zip into `target` (`extract_zip_entries`).
Status extract_skills_zip(const fs::path& zip_path, const fs::path& target);
Status copy_dir_recursive(const fs::path& source, const fs::path& dest);
// Replaces `skills_dir` with a copy of `extracted`; on failure the old folder
// is put back.
Status replace_skills_dir(const fs::path& skills_dir, const fs::path& extracted);

} // namespace brindle::services::skill::archive
