// Taking chosen files out of a downloaded .tar.gz / .tar.xz (libarchive).
// Entries are looked up by the last part of their stored name, case-folded (a
// later entry of the same name wins); only the named files are read and their
// destinations are the caller's, so no stored name becomes a path. A named
// entry that is a link is refused.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pavo_runtime::tool_installers {

// name (as asked) -> contents, for the names found as regular files.
std::map<std::string, std::string> read_named_entries(const std::filesystem::path& archive,
                                                      const std::vector<std::string>& names);

} // namespace pavo_runtime::tool_installers
