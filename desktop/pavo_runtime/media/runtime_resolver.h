// Finding FFmpeg and ffprobe: the environment pair PAVO_FFMPEG_PATH /
// PAVO_FFPROBE_PATH, then the program's runtime folder (runtimes/ffmpeg,
// searched recursively), then PATH. Nothing is cached: every detect() looks
// afresh, so an installation made a moment ago is seen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavo_base/value.h"

namespace pavo_runtime::media::local {

struct FFmpegRuntimeStatus {
    bool available = false;
    std::string ffmpeg_path;
    std::string ffprobe_path;
    std::string source = "not_installed"; // "environment", "pavo_runtime", "system_path"
    std::string message = "FFmpeg runtime 尚未安装";

    pavo_base::Dict as_dict() const;
    friend bool operator==(const FFmpegRuntimeStatus&, const FFmpegRuntimeStatus&) = default;
};

class FFmpegRuntimeResolver {
public:
    // Absent or empty: runtimes/ffmpeg of the default data folder. Touches nothing.
    explicit FFmpegRuntimeResolver(std::optional<std::filesystem::path> runtime_root = std::nullopt);

    const std::filesystem::path& runtime_root() const { return runtime_root_; }

    FFmpegRuntimeStatus detect() const;
    pavo_base::Dict status() const { return detect().as_dict(); }

    // Available exactly when both name existing regular executable files; the
    // all-defaults record otherwise.
    static FFmpegRuntimeStatus status_of(const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                         const std::string& source);

private:
    std::filesystem::path runtime_root_;
};

} // namespace pavo_runtime::media::local
