// The one archive extractor: every member is tested before anything is
// written, and an archive with one member that breaks a rule is refused
// whole. ZIP through libzip, tar (plain, gz, xz, bz2, zstd) through
// libarchive.
//
// The rules, each refusal with the caller's own text:
//   * containment: the destination joined with the member's name (slash and
//     backslash both separate, a drive name counts as absolute), resolved, is
//     the resolved destination or lies below it; ".." and absolute names that
//     leave it are refused;
//   * links: hard links, devices, pipes and sockets are refused; a symbolic
//     link only when the caller allows links, its target stays inside, and no
//     later member is written through it; a ZIP member that carries the link
//     type is refused when the caller says so, else written as a plain file;
//   * bounds: at most `max_members` members and `max_bytes` in total, both the
//     sizes the headers announce (tested before writing) and the bytes really
//     written; a compressed tar's inflated size is bounded the same way.
// Executable bits are kept; setuid, setgid and world-writable bits never.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pavo_base/errors.h"

namespace pavo_download {

// A refused or unreadable archive; what() is the caller's text (with the
// library's reason after it where one exists).
class ArchiveError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

inline constexpr std::uint64_t kExtractMaxBytes = 4ULL << 30;
inline constexpr std::size_t kExtractMaxMembers = 200000;

struct ExtractLimits {
    std::uint64_t max_bytes = kExtractMaxBytes;
    std::size_t max_members = kExtractMaxMembers;
};

// The texts of one archive kind.
struct ArchiveMessages {
    std::string unsafe_path;
    std::string link;
    std::string empty; // empty: an empty archive is fine
    std::string too_large;
    bool links_allowed = true; // symbolic links that stay inside (tar)
    bool zip_links_refused = false;
    std::string cannot_open = "无法打开压缩包：";     // + the library's reason
    std::string damaged = "压缩包已损坏，无法解压："; // + the library's reason or the member
    std::string cannot_write = "无法写入解压文件：";  // + the file
    // When set, the text for a member outside the destination, from its
    // resolved place and the destination (instead of `unsafe_path`).
    std::function<std::string(const std::filesystem::path& place, const std::filesystem::path& root)> outside;
};

// Generic archives (downloads of the installs and tool installers).
const ArchiveMessages& general_archive_messages();

// True when `member` (a stored name) stays inside `root` (resolved).
bool member_inside(const std::filesystem::path& root, const std::string& member);

// Creates `destination` when missing; throws ArchiveError, or the file
// system's error while writing.
void extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& destination,
                 const ArchiveMessages& messages = general_archive_messages(), const ExtractLimits& limits = {});
void extract_tar(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
                 const ArchiveMessages& messages = general_archive_messages(), const ExtractLimits& limits = {});

// Chosen files of a tar, looked up by the last part of their stored name,
// case-folded (a later member of the same name wins): name as asked ->
// contents. Only the named files are read and no stored name becomes a path;
// a named member that is a link is refused, one larger than `max_bytes_each`
// with `too_large`; at most `max_members` members are looked at.
std::map<std::string, std::string> read_named_entries(const std::filesystem::path& archive,
                                                      const std::vector<std::string>& names,
                                                      std::uint64_t max_bytes_each, const std::string& too_large,
                                                      std::size_t max_members = kExtractMaxMembers);

} // namespace pavo_download
