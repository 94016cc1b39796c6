// Unpacking downloaded archives: every member name is tested before anything
// is written, and an archive with one member outside the destination is
// refused whole. Containment: destination joined with the member's name
// (slash and backslash both separate), resolved, is the resolved destination
// or lies below it; components compare case-sensitively.
//
// Limits on hostile archives: at most 200,000 members and 4 GiB in total
// (the sizes the headers announce, and the bytes really written).
// Executable bits are kept; setuid, setgid and world-writable bits never.
// ZIP members are never links. Tar members may be symbolic links only when
// their target stays inside the destination (Node.js archives hold such
// links) and no later member is written through one; hard links, devices and
// pipes are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pavo_agent_download_manager {

inline constexpr std::uint64_t kExtractMaxBytes = 4ULL << 30;
inline constexpr std::size_t kExtractMaxMembers = 200000;

struct ExtractLimits {
    std::uint64_t max_bytes = kExtractMaxBytes;
    std::size_t max_members = kExtractMaxMembers;
};

// The refusal texts of one archive kind.
struct ArchiveMessages {
    std::string unsafe_path;
    std::string link;
    std::string empty; // empty: an empty archive is fine
    std::string too_large;
    bool links_allowed = true; // symbolic links that stay inside
};
// Generic archives (ZIP downloads, the Node.js runtime).
const ArchiveMessages& general_archive_messages();
// The standalone Python runtime of Hermes (a .tar.gz).
const ArchiveMessages& python_archive_messages();

// True when `member` (a stored name) stays inside `root` (resolved).
bool member_inside(const std::filesystem::path& root, const std::string& member);

void safe_extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& destination,
                      const ArchiveMessages& messages = general_archive_messages(), const ExtractLimits& limits = {});
// .tar, .tar.gz, .tar.xz (libarchive reads the compression).
void safe_extract_tar(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
                      const ArchiveMessages& messages = general_archive_messages(), const ExtractLimits& limits = {});

} // namespace pavo_agent_download_manager
