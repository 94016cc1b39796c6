// A still preview of a local video: one JPEG frame 0.2 s in, at most 1280
// pixels wide, cached under artifacts/video-previews by a key of the video's
// resolved path, size and modification time. Best effort: the result is the
// preview's path or "" and nothing is ever thrown for a failed extraction.
// Calls of one process are serialised; a temporary name carrying the process id
// keeps two processes from publishing a mixed file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavo_runtime/media/media_runner.h"

namespace pavo_runtime::media::local {

// FFmpeg gets this long to write the frame.
inline constexpr double kPreviewTimeoutSeconds = 30.0;

struct PreviewOptions {
    std::optional<std::filesystem::path> preview_root; // absent: the default cache folder
    std::optional<std::string> ffmpeg_path;            // absent or blank: the resolver's
    Runner runner = run_program;
};

std::string ensure_video_preview(const std::filesystem::path& video_path, const PreviewOptions& options = {});

// The cache file of a resolved video path (reads its size and time; creates nothing).
std::filesystem::path preview_destination(const std::filesystem::path& video,
                                          const std::optional<std::filesystem::path>& preview_root = std::nullopt);

} // namespace pavo_runtime::media::local
