// Size, MIME type and duration of one downloaded audio file.
//
// WAV is measured from its RIFF header (our own reader; nothing is decoded);
// MP3 is only tested for a plausible header, its duration being the one the
// music service reported. Every other format is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace pavo_runtime::media::local {

class AudioMetadataError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

struct AudioMetadata {
    std::string mime_type;
    std::int64_t duration_ms = 0;
    std::int64_t size_bytes = 0;
    bool readable = false;
    std::string duration_source; // "wave", "provider_usage" or "unavailable"
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> sample_rate;

    // The seven fields in order; absent ones as null.
    pavo_base::Dict as_dict() const;
    friend bool operator==(const AudioMetadata&, const AudioMetadata&) = default;
};

// `usage_duration_seconds` (int, double or decimal text) counts for MP3 only.
// A missing file throws std::filesystem::filesystem_error; refusals throw
// AudioMetadataError; a usage duration that is no finite number throws
// pavo_base::ArgumentError.
AudioMetadata read_audio_metadata(const std::filesystem::path& path,
                                  const pavo_base::Value& usage_duration_seconds = {});

// The header of a RIFF WAVE file.
struct WaveHeader {
    std::int64_t frames = 0;
    std::int64_t frame_rate = 0;
    std::int64_t channels = 0;
};
// Throws AudioMetadataError("WAV audio is not readable") for a malformed or
// unsupported file.
WaveHeader read_wave_header(const std::filesystem::path& path);

// An ID3 tag or an MPEG frame sync in the first 10 bytes.
bool looks_like_mp3(const std::filesystem::path& path);

// The MIME type of a file name's extension; "application/octet-stream" when unknown.
std::string guess_mime_type(const std::filesystem::path& name);

} // namespace pavo_runtime::media::local
