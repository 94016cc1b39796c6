// Unpacking an update package (ZIP) into a stage folder through the one
// extractor (pavo_download/extract.h). Every entry is checked before anything
// is written: a name that resolves outside the stage (parent-folder parts, an
// absolute name) or an entry that is a symbolic link refuses the whole
// archive, and so does a package that inflates past its bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "pavo_download/extract.h"

namespace updater {

// A failure of the run; what() goes into the result record.
class UpdaterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kLinkRefused = "更新包包含不允许的符号链接。";

// The package's digest and size come from the same manifest, so they do not
// bound what it inflates to: a package may unpack to kUnpackRatio times its
// own (verified, declared) size, at least kUnpackFloor, never more than
// kUnpackCeiling, in at most kUnpackMaxEntries entries.
inline constexpr std::uint64_t kUnpackRatio = 16;
inline constexpr std::uint64_t kUnpackFloor = 256ULL << 20;
inline constexpr std::uint64_t kUnpackCeiling = 4ULL << 30;
inline constexpr std::size_t kUnpackMaxEntries = 200000;
pavo_download::ExtractLimits unpack_limits(std::uint64_t package_bytes);

// Creates `destination` when missing. Throws UpdaterError, its text the
// updater's own with the library's reason after it where there is one.
void safe_extract(const std::filesystem::path& package, const std::filesystem::path& destination);

} // namespace updater
