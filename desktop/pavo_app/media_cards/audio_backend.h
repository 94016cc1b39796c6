// The audio backend of the conversation players: the contract the playback
// controller relies on, and its libmpv implementation (one mpv handle per
// backend, audio only, the output device from the setting PAVO_AUDIO_OUTPUT,
// "null" in tests). libmpv is opened on first use, so a start that plays no
// audio never loads it.
//
// A source is a local file or an http(s) address; an address is downloaded
// first (30 s per network wait, at most 100 MiB, http(s) also after
// redirects, no credentials) into a "pavo-audio-" file in the temporary
// folder that the backend owns and deletes when it closes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pavo_app::media_cards {

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Closes what was loaded, then makes `source` ready to play from the start, paused.
    virtual void load(const std::string& source, std::int64_t duration_hint_ms = 0) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(std::int64_t position_ms) = 0;
    virtual std::int64_t position_ms() = 0;
    // Never below the last hint; never throws.
    virtual std::int64_t duration_ms() = 0;
    virtual bool is_playing() = 0;
    virtual void close() = 0;
};

using BackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

inline constexpr std::int64_t REMOTE_AUDIO_LIMIT = 104857600; // 100 MiB
// The load's failure when no audio output can be opened (no sound device).
inline constexpr const char* NO_AUDIO_OUTPUT = "没有可用的音频输出设备";

// The local file to open for `source`: an existing regular file (absolute,
// links resolved), or a download of an http(s) address. `downloaded` is set
// to the temporary file when one was made.
std::filesystem::path materialize_audio(const std::string& source, std::optional<std::filesystem::path>& downloaded);

class MpvAudioBackend final : public AudioBackend {
public:
    // Throws when libmpv cannot be opened or started.
    MpvAudioBackend();
    ~MpvAudioBackend() override;
    MpvAudioBackend(const MpvAudioBackend&) = delete;
    MpvAudioBackend& operator=(const MpvAudioBackend&) = delete;

    void load(const std::string& source, std::int64_t duration_hint_ms = 0) override;
    void play() override;
    void pause() override;
    void seek(std::int64_t position_ms) override;
    std::int64_t position_ms() override;
    std::int64_t duration_ms() override;
    bool is_playing() override;
    void close() override;

    const std::optional<std::filesystem::path>& temporary_path() const { return temporary_path_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::int64_t duration_hint_ms_ = 0;
    std::optional<std::filesystem::path> temporary_path_;
    bool loaded_ = false;
    std::optional<std::int64_t> paused_at_;
};

BackendFactory default_backend_factory();

} // namespace pavo_app::media_cards
