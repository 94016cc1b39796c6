// Which FFmpeg build to fetch: the newest release of the builds repository
// (GitHub REST API), its Linux x64 GPL .tar.xz asset with the size and the
// SHA-256 the release states; a fixed address when the lookup fails. And the
// archive's unpacking, refusing climbing, absolute and link entries before
// anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::tools::environment_manager {

inline constexpr const char* FFMPEG_ASSET_NAMES[] = {"ffmpeg-master-latest-linux64-gpl.tar.xz",
                                                     "ffmpeg-master-latest-linux64-gpl-shared.tar.xz"};

struct ResolvedFFmpegAsset {
    std::string url;
    std::string asset_name;
    std::int64_t expected_size = 0; // 0: not stated
    std::string expected_sha;       // "": not stated
};

std::string ffmpeg_fallback_url();
// The release reply; throws for any failure of the lookup.
pavo_base::Dict request_latest_release();
// The asset to download; the fixed address when the lookup fails.
ResolvedFFmpegAsset resolve_ffmpeg_asset();
// The choice among a reply's assets (throws the fixed messages).
ResolvedFFmpegAsset choose_asset(const pavo_base::Dict& release);

// Unpacks a .tar.xz / .tar.gz into `destination` (created when missing).
void safe_extract(const std::filesystem::path& archive, const std::filesystem::path& destination);

} // namespace pavo_runtime::installs::tools::environment_manager
