/*
 * Keeps position, duration and playing state on top of a backend that is loaded on the first play
 * or seek. Playing makes the player the coordinator's active one, which pauses the previous;
 * refresh() copies the backend's state back and notices when it has stopped. Play, pause, seek and
 * refresh end in the change callback.
 */
#include "pavo_app/media_cards/audio_controller.h"

#include <algorithm>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace pavo_app::media_cards {

// Pausing the previous player runs its callback while the lock is held; the recursive mutex lets
// that callback call the coordinator again.
void AudioPlaybackCoordinator::activate(const std::shared_ptr<AudioPlayerController>& player) {
    std::lock_guard guard(lock_);
    if (auto previous = active_.lock(); previous && previous != player) previous->pause_for_other();
    active_ = player;
}

// If A played, then B, closing A leaves B active.
void AudioPlaybackCoordinator::release(const AudioPlayerController* player) {
    std::lock_guard guard(lock_);
    if (auto active = active_.lock(); active && active.get() == player) active_.reset();
}

std::shared_ptr<AudioPlayerController> AudioPlaybackCoordinator::active() const {
    std::lock_guard guard(lock_);
    return active_.lock();
}

AudioPlaybackCoordinator& default_coordinator() {
    static AudioPlaybackCoordinator coordinator;
    return coordinator;
}

AudioPlayerController::AudioPlayerController(std::string given_source, std::int64_t duration_ms,
                                             std::unique_ptr<AudioBackend> backend,
                                             AudioPlaybackCoordinator& coordinator, std::function<void()> on_change)
    : source(pavo_base::strip(given_source)), backend_(std::move(backend)), coordinator_(coordinator),
      duration_ms_(std::max<std::int64_t>(0, duration_ms)), on_change_(std::move(on_change)) {}

void AudioPlayerController::notify() {
    if (on_change_) on_change_();
}

void AudioPlayerController::ensure_loaded() {
    if (closed_) throw pavo_base::RuntimeError("播放器已关闭");
    if (source.empty()) throw pavo_base::RuntimeError("音频地址为空");
    if (loaded_) return;
    backend_->load(source, duration_ms_);
    loaded_ = true;
    duration_ms_ = std::max(duration_ms_, backend_->duration_ms());
}

// Loading comes before activation, so a failed load does not pause the other player. A player
// standing at its end starts again from 0; a duration of 0 means unknown and skips that test.
void AudioPlayerController::play() {
    ensure_loaded();
    coordinator_.activate(shared_from_this());
    if (duration_ms_ != 0 && position_ms_ >= duration_ms_) {
        backend_->seek(0);
        position_ms_ = 0;
    }
    backend_->play();
    playing_ = true;
    notify();
}

void AudioPlayerController::pause() {
    if (loaded_ && playing_) backend_->pause();
    playing_ = false;
    notify();
}

void AudioPlayerController::toggle() {
    if (playing_) pause();
    else play();
}

void AudioPlayerController::seek(std::int64_t position_ms) {
    ensure_loaded();
    const std::int64_t requested = std::max<std::int64_t>(0, position_ms);
    // With a duration of 10000, 12000 becomes 10000; with an unknown one, 12000 is kept.
    const std::int64_t maximum = duration_ms_ != 0 ? duration_ms_ : requested;
    position_ms_ = std::min(maximum, requested);
    backend_->seek(position_ms_);
    if (playing_) backend_->play();
    notify();
}

void AudioPlayerController::skip(std::int64_t delta_ms) {
    seek(position_ms_ + delta_ms);
}

void AudioPlayerController::refresh() {
    if (!loaded_) return;
    position_ms_ = std::max<std::int64_t>(0, backend_->position_ms());
    duration_ms_ = std::max(duration_ms_, backend_->duration_ms());
    const bool backend_playing = backend_->is_playing();
    // The backend stopped without pause(), as at the end of the file.
    if (playing_ && !backend_playing) {
        playing_ = false;
        coordinator_.release(this);
    }
    notify();
}

void AudioPlayerController::close() {
    if (closed_) return;
    coordinator_.release(this);
    backend_->close();
    playing_ = false;
    closed_ = true;
}

} // namespace pavo_app::media_cards
