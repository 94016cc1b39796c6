// The Alibaba Cloud Fun-Music provider: one generation POST to the
// workspace's Model Studio host, then the streamed download of the result,
// registered as an audio artifact.
//
// One request at a time (atomic admission); cancel_request may come from any
// thread and is noticed at fixed checkpoints (before and after the POST, before
// and after the download). The API key is read from the secret store just
// before the POST, goes only into its Authorization header (only over https or
// to a loopback host) and is masked right after the call. Events reach the
// subscribers synchronously with every credential masked.
//
// Kept as an exported music provider for callers outside the desktop; nothing
// in the program constructs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pavo_artifacts/registry.h"
#include "pavo_artifacts/storage.h"
#include "pavo_runtime/media/music_fun/fun_music_config.h"
#include "pavo_runtime/media/music_events.h"
#include "pavo_runtime/media/music_provider_base.h"
#include "pavo_security/secret_store.h"

namespace pavo_runtime::media::music_fun {

struct FunMusicCollaborators {
    std::shared_ptr<pavo_security::SecretStore> secret_store;            // default: the data folder's
    std::shared_ptr<pavo_artifacts::ArtifactStorage> artifact_storage;   // default: the data folder's
    std::shared_ptr<pavo_artifacts::ArtifactRegistry> artifact_registry; // default: artifacts.db there
    FunMusicJsonRequester requester;                                     // default: fun_music_json_request
    FunMusicAudioDownloader downloader;                                  // default: fun_music_download_audio
};

class AlibabaFunMusicProvider final : public music::MusicProviderBase {
public:
    explicit AlibabaFunMusicProvider(FunMusicConfig config, FunMusicCollaborators collaborators = {});

    const FunMusicConfig config;

    // "https://<workspace>" + host suffix + "/api/v1/services/audio/music/generation",
    // or the endpoint setting when it is given.
    std::string endpoint() const;

    music::ProviderConfigurationStatus validate_configuration() override;
    std::vector<std::string> list_models() const override;
    music::MusicGenerationResult generate_music(const music::MusicGenerationRequest& request) override;
    pavo_artifacts::Artifact download_result(music::DownloadRequest request) override;

    // The request body; ArgumentError "音乐提示词不能为空" for an empty prompt.
    pavo_base::Dict payload(const music::MusicGenerationRequest& request) const;
    // The headers of the last POST, its key masked ("Bearer ***REDACTED***").
    FunMusicHeaders last_headers() const;

private:
    struct Accepted;
    Accepted post_request(const music::MusicGenerationRequest& request, std::string& request_id);
    void check_cancelled() const;

    FunMusicCollaborators c_;
    FunMusicHeaders last_headers_; // under usage_lock_
};

} // namespace pavo_runtime::media::music_fun
