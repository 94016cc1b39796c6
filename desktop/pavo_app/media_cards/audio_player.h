// The inline audio player of a media card: a round play button, the title
// above a seek slider (its steps about a second each), and a time read-out. Its playback state is an
// AudioPlayerController made on first use (click, Space, Left, Right); a
// 250 ms timer polls it so the end of playback and pauses caused by another
// player show. Wheel turns over it go on to the enclosing view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ctk/ctk.h"
#include "ctk/slider.h"
#include "pavo_app/media_cards/audio_backend.h"
#include "pavo_app/media_cards/audio_controller.h"
#include "pavo_ui/palette.h"

namespace pavo_app::media_cards {

inline constexpr const char* AUDIO_ACCENT = pavo_ui::palette::ACCENT;
inline constexpr const char* AUDIO_ACCENT_HOVER = pavo_ui::palette::ACCENT_HOVER;

// "MM:SS" of a millisecond count (minutes keep counting past 59).
std::string format_time(std::int64_t milliseconds);

struct AudioPlayerOptions {
    std::string source;
    std::string title;
    std::int64_t duration_ms = 0;
    std::string font = pavo_ui::palette::FONT;
    std::string text_color = pavo_ui::palette::ACCOUNT_TEXT2;
    std::string muted_color = pavo_ui::palette::MUTED;
    std::string accent_color = AUDIO_ACCENT;
    BackendFactory backend_factory;                  // empty: libmpv
    AudioPlaybackCoordinator* coordinator = nullptr; // null: the process-wide one
};

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    // The player lives as long as its frame.
    static std::shared_ptr<AudioPlayer> create(const ctk::Parent& master, AudioPlayerOptions options);

    std::shared_ptr<ctk::CTkFrame> frame;
    std::shared_ptr<ctk::CTkFrame> play_button;
    std::shared_ptr<ctk::CTkLabel> play_icon;
    std::shared_ptr<ctk::CTkLabel> title_label;
    std::shared_ptr<ctk::CTkSlider> slider;
    std::shared_ptr<ctk::CTkLabel> time_label;

    const std::string& last_error() const { return last_error_; }
    std::shared_ptr<AudioPlayerController> controller() const { return controller_; }
    // The slider's range, step count and value in milliseconds.
    double slider_maximum() const { return std::get<double>(slider->cget("to")); }
    int slider_steps() const { return std::get<int>(slider->cget("number_of_steps")); }
    double slider_value() const { return slider->get(); }

    void toggle();
    void seek_from_slider(double value);
    void skip(std::int64_t delta_ms);
    // Stops the timer, closes the controller (the audio stops) and destroys
    // the frame. Destroying the frame any other way (its card going) does
    // the same at that moment.
    void destroy();

private:
    explicit AudioPlayer(AudioPlayerOptions options);
    void build(const ctk::Parent& master);
    void bind_events();
    AudioPlayerController& controller_or_create();
    void sync_view();
    void schedule_refresh();
    void refresh();
    void set_slider(std::int64_t maximum, std::int64_t value);
    void on_destroyed();

    AudioPlayerOptions options_;
    std::int64_t duration_hint_ms_ = 0;
    std::shared_ptr<AudioPlayerController> controller_;
    tk::TimerId after_id_ = 0;
    std::string last_error_;
    bool play_enabled_ = false;
    bool gone_ = false;
};

} // namespace pavo_app::media_cards
