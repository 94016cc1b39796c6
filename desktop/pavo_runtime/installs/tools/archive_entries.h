// Taking chosen files out of a downloaded .tar.gz / .tar.xz (libarchive).
// Entries are looked up by the last part of their stored name, case-folded (a
// later entry of the same name wins); only the named files are read and their
// destinations are the caller's, so no stored name becomes a path. A named
// entry that is a link is refused, one past MAX_NAMED_ENTRY_BYTES too (they
// are held in memory), and so is an archive of more than 200,000 entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pavo_runtime::installs::tools {

// Far above the programs read this way (uv and uvx: tens of MiB).
inline constexpr std::uint64_t MAX_NAMED_ENTRY_BYTES = 128ULL << 20;

// name (as asked) -> contents, for the names found as regular files.
std::map<std::string, std::string> read_named_entries(const std::filesystem::path& archive,
                                                      const std::vector<std::string>& names);

} // namespace pavo_runtime::installs::tools
