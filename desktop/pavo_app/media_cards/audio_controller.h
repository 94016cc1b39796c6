// Playback state of one conversation audio player, apart from any widget, and
// the coordinator that keeps one player playing at a time.
//
// The controller owns its backend and reports every change through a callback
// without arguments; the widget polls `refresh` every 250 ms. The coordinator
// refers to controllers weakly (they are shared by their widgets), so it never
// keeps one alive nor calls one that is gone. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pavo_app/media_cards/audio_backend.h"

namespace pavo_app::media_cards {

class AudioPlayerController;

class AudioPlaybackCoordinator {
public:
    // Makes `player` the active one, pausing the one active before.
    void activate(const std::shared_ptr<AudioPlayerController>& player);
    void release(const AudioPlayerController* player);
    std::shared_ptr<AudioPlayerController> active() const;

private:
    mutable std::recursive_mutex lock_;
    std::weak_ptr<AudioPlayerController> active_;
};

AudioPlaybackCoordinator& default_coordinator();

class AudioPlayerController : public std::enable_shared_from_this<AudioPlayerController> {
public:
    AudioPlayerController(std::string source, std::int64_t duration_ms, std::unique_ptr<AudioBackend> backend,
                          AudioPlaybackCoordinator& coordinator, std::function<void()> on_change = {});

    const std::string source;

    std::int64_t duration_ms() const { return duration_ms_; }
    std::int64_t position_ms() const { return position_ms_; }
    bool is_playing() const { return playing_; }

    void play();
    void pause();
    void pause_for_other() { pause(); }
    void toggle();
    void seek(std::int64_t position_ms);
    void skip(std::int64_t delta_ms);
    void refresh();
    void close();

private:
    void ensure_loaded();
    void notify();

    std::unique_ptr<AudioBackend> backend_;
    AudioPlaybackCoordinator& coordinator_;
    std::int64_t duration_ms_ = 0;
    std::int64_t position_ms_ = 0;
    bool loaded_ = false;
    bool playing_ = false;
    bool closed_ = false;
    std::function<void()> on_change_;
};

} // namespace pavo_app::media_cards
