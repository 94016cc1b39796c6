// Music generation from a chat prompt: the intent test and the runtime that
// makes one piece through the Tencent MPS music provider.
//
// The runtime settles the output format (the caller's wish, else the user's
// music parameters, checked against the catalog), relays the provider's events
// to the caller's callback for the length of one call, masks credentials in
// every failure text, and stops the request in progress on abort(). One
// generation at a time: a second generate() while one runs is refused with
// "已有音乐请求正在执行。" and leaves the running one untouched.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>

#include "pavo_state/refs.h"
#include "pavo_runtime/media/tencent_mps.h"

namespace pavo_runtime::media::music_generation {

// Whether a prompt asks for a piece of music to be made.
bool detect_music_intent(std::string_view prompt);

struct MusicOptions {
    std::string model = std::string(pavo_runtime::media::music::TENCENT_GL_MUSIC_CLIP);
    bool is_instrumental = true;
    std::int64_t duration_seconds = 0;
    std::string style;
    std::string lyrics;
    std::string title;
    std::string output_format; // empty: the user's selection
    // The user's music output format, copied from the state on the window
    // thread (`user_music_format`); empty: the catalog's default.
    std::string user_output_format;
};

// The output format of the user's music parameters in `app_state` (normalised
// there, so on the window thread); an empty handle gives the default.
std::string user_music_format(pavo_state::StateRef app_state);

using ProviderFactory = std::function<std::shared_ptr<pavo_runtime::media::music::TencentMPSMusicProvider>(
    const pavo_runtime::media::music::TencentMPSMusicConfig&)>;

class MusicGenerationRuntime {
public:
    // The runtime reads no application state: generate() runs on a worker
    // and takes the user's choice from its options.
    explicit MusicGenerationRuntime(
        std::shared_ptr<pavo_runtime::media::music::TencentMPSMusicProvider> provider = nullptr,
        ProviderFactory factory = {});

    // Blocks until the provider finished, failed or was stopped. A refused
    // format throws pavo_base::ArgumentError before anything is sent; every
    // other failure a pavo_base::RuntimeError with a masked message.
    pavo_runtime::media::music::MusicGenerationResult
    generate(const std::string& prompt, const pavo_runtime::media::music::MusicEventCallback& emit,
             const MusicOptions& options = {});
    // True when a generation was running and has been asked to stop. Any thread.
    bool abort();

    std::shared_ptr<pavo_runtime::media::music::TencentMPSMusicProvider> provider() const;

private:
    std::shared_ptr<pavo_runtime::media::music::TencentMPSMusicProvider> provider_for(const std::string& model);

    ProviderFactory factory_;
    mutable std::mutex slot_;
    std::shared_ptr<pavo_runtime::media::music::TencentMPSMusicProvider> provider_;
    std::atomic<bool> generating_{false};
};

} // namespace pavo_runtime::media::music_generation
