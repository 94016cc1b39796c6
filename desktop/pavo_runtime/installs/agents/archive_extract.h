// Unpacking the installs' downloaded archives through the one extractor
// (pavo_download/extract.h: containment, links, devices and size bounds),
// with the installs' texts; refusals are InstallError.
//
// Limits on hostile archives: at most 200,000 members and 4 GiB in total
// (the sizes the headers announce, and the bytes really written). ZIP
// members are never links. Tar members may be symbolic links only when their
// target stays inside the destination (Node.js archives hold such links).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "pavo_download/extract.h"

namespace pavo_runtime::installs::agents {

inline constexpr std::uint64_t kExtractMaxBytes = pavo_download::kExtractMaxBytes;
inline constexpr std::size_t kExtractMaxMembers = pavo_download::kExtractMaxMembers;

using ExtractLimits = pavo_download::ExtractLimits;
// The refusal texts of one archive kind.
using ArchiveMessages = pavo_download::ArchiveMessages;
// Generic archives (ZIP downloads, the Node.js runtime).
const ArchiveMessages& general_archive_messages();
// The standalone Python runtime of Hermes (a .tar.gz).
const ArchiveMessages& python_archive_messages();

void safe_extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& destination,
                      const ArchiveMessages& messages = general_archive_messages(), const ExtractLimits& limits = {});
// .tar, .tar.gz, .tar.xz (libarchive reads the compression).
void safe_extract_tar(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
                      const ArchiveMessages& messages = general_archive_messages(), const ExtractLimits& limits = {});

} // namespace pavo_runtime::installs::agents
