// Unpacking an update package (ZIP) into a stage folder. Every entry is
// checked before anything is written: a name that resolves outside the stage
// (parent-folder parts, an absolute name) or an entry that is a symbolic link
// refuses the whole archive.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace pavo_updater {

// A failure of the run; what() goes into the result record.
class UpdaterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kLinkRefused = "更新包包含不允许的符号链接。";

// Creates `destination` when missing. Throws UpdaterError (or the file
// system's error while writing).
void safe_extract(const std::filesystem::path& package, const std::filesystem::path& destination);

} // namespace pavo_updater
