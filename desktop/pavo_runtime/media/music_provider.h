// The music provider contract: request, result and status records, the event
// callback and the seven operations every music provider implements.
//
// Events (the music event vocabulary): "music.request.started",
// "music.request.processing", "music.download.started",
// "music.download.completed", "music.artifact.created",
// "music.request.completed", "music.request.failed". They are delivered on the
// thread that runs generate_music, each with a masked copy of its payload.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pavo_artifacts/models.h"
#include "pavo_base/value.h"

namespace pavo_runtime::media::music {

struct ProviderConfigurationStatus {
    bool ok = false;
    std::vector<std::string> errors;
    friend bool operator==(const ProviderConfigurationStatus&, const ProviderConfigurationStatus&) = default;
};

struct MusicGenerationRequest {
    std::string prompt;
    bool is_instrumental = true;
    std::string title = "AI 生成音乐";
    std::string model;
    std::int64_t duration_seconds = 0;
    std::string style;
    std::string lyrics;
    std::string output_format = "mp3";
    friend bool operator==(const MusicGenerationRequest&, const MusicGenerationRequest&) = default;
};

struct MusicGenerationResult {
    pavo_artifacts::Artifact artifact;
    std::string request_id;
    pavo_base::Dict usage;
    pavo_base::Dict provider_output;
};

using MusicEventCallback = std::function<void(const std::string& event, const pavo_base::Dict& payload)>;
using Unsubscribe = std::function<void()>;

// The arguments of download_result, given by name.
struct DownloadRequest {
    std::string url;
    std::string expires_at;
    pavo_base::Dict usage;
    std::string request_id;
    std::string title;
    // Provider details; the Tencent provider takes "audio_base64",
    // "content_type" and "requested_format" out of it.
    pavo_base::Dict extra_info;
    // Raw audio of the answer itself (bytes never travel inside a Dict).
    std::string audio_bytes;
};

class MusicGenerationProvider {
public:
    virtual ~MusicGenerationProvider() = default;
    virtual ProviderConfigurationStatus validate_configuration() = 0;
    virtual std::vector<std::string> list_models() const = 0;
    virtual MusicGenerationResult generate_music(const MusicGenerationRequest& request) = 0;
    virtual bool cancel_request() = 0;
    virtual pavo_artifacts::Artifact download_result(DownloadRequest request) = 0;
    virtual pavo_base::Dict get_usage() const = 0;
    // Throws pavo_base::TypeError("event callback must be callable") for an empty callback.
    virtual Unsubscribe subscribe_events(MusicEventCallback callback) = 0;
};

} // namespace pavo_runtime::media::music
