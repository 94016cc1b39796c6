// The Tencent MPS music provider: four Tencent Cloud MPS music models reached
// through the account's media gateway.
//
// generate_music posts the request to "<gateway>/audio/speech", accepts raw
// audio, a link, inline Base64 or an asynchronous task (polled on "videos/<id>"
// and "contents/generations/tasks/<id>"), then stores the audio as an artifact.
// One request at a time (atomic admission); cancel_request may come from any
// thread and is seen at fixed checkpoints. The media key goes only into the
// Authorization header to the gateway: events, errors, the usage, the artifact
// and the audio download never carry it.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pavo_artifacts/registry.h"
#include "pavo_artifacts/storage.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/media/music_provider_base.h"
#include "pavo_runtime/media/tencent_mps_gateway.h"

namespace pavo_runtime::media::music {

inline constexpr std::string_view TENCENT_GL_MUSIC_CLIP = "tencent-gl-music-3.0-clip";
inline constexpr std::string_view TENCENT_GL_MUSIC_PRO = "tencent-gl-music-3.0-pro";
inline constexpr std::string_view TENCENT_MINIMAX_MUSIC_26 = "tencent-minimax-music-2.6";
inline constexpr std::string_view TENCENT_MINIMAX_MUSIC_30 = "tencent-minimax-music-3.0";
inline constexpr std::array<std::string_view, 4> TENCENT_MUSIC_MODELS = {
    TENCENT_GL_MUSIC_CLIP, TENCENT_GL_MUSIC_PRO, TENCENT_MINIMAX_MUSIC_26, TENCENT_MINIMAX_MUSIC_30};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TENCENT_MUSIC_DISPLAY_NAMES = {{
    {TENCENT_GL_MUSIC_CLIP, "GL Music 3.0 Clip"},
    {TENCENT_GL_MUSIC_PRO, "GL Music 3.0 Pro"},
    {TENCENT_MINIMAX_MUSIC_26, "MiniMax Music 2.6"},
    {TENCENT_MINIMAX_MUSIC_30, "MiniMax Music 3.0"},
}};
inline constexpr std::array<std::pair<std::string_view, double>, 4> TENCENT_MUSIC_BASE_PRICE_CNY = {{
    {TENCENT_GL_MUSIC_CLIP, 0.3},
    {TENCENT_GL_MUSIC_PRO, 0.6},
    {TENCENT_MINIMAX_MUSIC_26, 1.0},
    {TENCENT_MINIMAX_MUSIC_30, 1.0},
}};
// The label of a model; empty for a model outside the catalogue.
std::string_view tencent_music_display_name(std::string_view model);

struct TencentMPSMusicConfig {
    std::string model = std::string(TENCENT_GL_MUSIC_CLIP);
    double request_timeout = 900.0;
    double download_timeout = 180.0;
    double group_multiplier_hint = 1.1;
    friend bool operator==(const TencentMPSMusicConfig&, const TencentMPSMusicConfig&) = default;
};

using CredentialsResolver = std::function<pavo_base::Dict()>;
using JsonRequester =
    std::function<GatewayAnswer(const std::string& url, const pavo_base::Dict& body,
                                const std::vector<std::pair<std::string, std::string>>& headers, double timeout)>;
using JsonGetter = std::function<GatewayAnswer(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers, double timeout)>;
// (status, content type, bytes written)
using AudioDownloader = std::function<std::tuple<long, std::string, std::int64_t>(
    const std::string& url, const std::filesystem::path& destination, double timeout)>;

struct TencentMPSCollaborators {
    CredentialsResolver credentials_resolver;                            // default: the account's media credentials
    std::shared_ptr<pavo_artifacts::ArtifactStorage> artifact_storage;   // default: the data folder's
    std::shared_ptr<pavo_artifacts::ArtifactRegistry> artifact_registry; // default: artifacts.db there
    JsonRequester requester;
    JsonGetter getter;
    AudioDownloader downloader;
    // Pause between two task polls and the whole polling limit.
    std::chrono::milliseconds poll_interval{4000};
    std::chrono::seconds poll_limit{1200};
};

class TencentMPSMusicProvider final : public MusicProviderBase {
public:
    explicit TencentMPSMusicProvider(TencentMPSMusicConfig config = {}, TencentMPSCollaborators collaborators = {});

    const TencentMPSMusicConfig config;

    ProviderConfigurationStatus validate_configuration() override;
    std::vector<std::string> list_models() const override;
    MusicGenerationResult generate_music(const MusicGenerationRequest& request) override;
    pavo_artifacts::Artifact download_result(DownloadRequest request) override;

    // The request body sent to the gateway; ArgumentError for an empty prompt
    // or a format other than mp3/wav.
    pavo_base::Dict payload(const MusicGenerationRequest& request) const;

private:
    struct Found;
    Found poll_audio_task(const std::string& base_url, const std::string& api_key, const std::string& task_id);
    void check_cancelled() const;

    TencentMPSCollaborators c_;
};

} // namespace pavo_runtime::media::music
