// The skills folder as the sync snapshot's skills.zip: archived in a fixed,
// byte-stable form, extracted under firm limits, and swapped in so that a
// failed copy leaves the old folder in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>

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
// Unpacks skills.zip into `target`. Names that would leave `target` and link
// entries are passed over; more than 10000 entries or more than 512 MiB of
// data are refused.
Status extract_skills_zip(const fs::path& zip_path, const fs::path& target);
Status copy_dir_recursive(const fs::path& source, const fs::path& dest);
// Replaces `skills_dir` with a copy of `extracted`; on failure the old folder
// is put back.
Status replace_skills_dir(const fs::path& skills_dir, const fs::path& extracted);

} // namespace brindle::services::skill::archive
