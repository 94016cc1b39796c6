// Joining generated shots into one episode with FFmpeg while keeping each
// shot's own sound track, optionally with background music laid under it, and
// the probe that tells whether a file carries an audio stream.
//
// Video is never re-encoded (stream copy); only a music mix encodes the audio.
// Every ffprobe run has a 60-second limit (a hung probe fails the step with
// MediaCompositionError instead of holding a paid task for good); the concat,
// remux and mix runs have none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_runtime/media/media_runner.h"

namespace pavo_runtime::media::local {

class MediaCompositionError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

inline constexpr double kProbeTimeoutSeconds = 60.0;

// Whether `media_path` holds at least one audio stream.
bool probe_has_audio(const std::string& ffprobe_path, const std::filesystem::path& media_path,
                     const Runner& runner = run_program);

std::vector<std::string> native_audio_remux_command(const std::string& ffmpeg_path, const std::string& video_path,
                                                    const std::string& output_path);
std::vector<std::string> concat_command(const std::string& ffmpeg_path, const std::string& manifest_path,
                                        const std::string& output_path);
// The volume is clamped to 0..1 (NaN: 0) and written with three decimals.
std::vector<std::string> background_music_mix_command(const std::string& ffmpeg_path, const std::string& video_path,
                                                      const std::string& music_path, const std::string& output_path,
                                                      double background_volume = 0.18);

struct CompositionRequest {
    std::string ffmpeg_path;
    std::string ffprobe_path;
    std::vector<std::filesystem::path> video_paths; // in playing order
    std::filesystem::path output_path;
    std::optional<std::filesystem::path> music_path;
    double background_volume = 0.18;
    Runner runner = run_program;
};

// The finished file's path. Refuses an existing destination and any shot or
// result without audio.
std::filesystem::path compose_episode(const CompositionRequest& request);

// A concat manifest line for a path: file '<path>' with ' quoted as '\''.
std::string concat_manifest_line(const std::filesystem::path& path);

} // namespace pavo_runtime::media::local
