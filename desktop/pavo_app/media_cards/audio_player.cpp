/*
 * Draws the audio card and turns clicks, keys and slider moves into calls on a playback
 * controller. The controller and its backend are made on the first toggle or skip, so a card that
 * is only shown opens no audio. A 250 ms tick refreshes the controller, whose callback leads back
 * to sync_view(), where the slider, icon and times are written. The tick holds the player strongly
 * while the event handlers hold it weakly; gone_ ends both once the frame is destroyed.
 */
#include "pavo_app/media_cards/audio_player.h"

#include <algorithm>
#include <cmath>

#include "pavo_app/media_cards/palette.h"
#include "pavo_base/text.h"
#include "pavo_ui/palette.h"
#include "tk/tk.h"

namespace pavo_app::media_cards {

using pavo_ui::palette::font;

namespace {

constexpr const char* kDisabledFill = BUTTON_QUIET;

std::string two_digits(std::int64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

} // namespace

// Part seconds are dropped and minutes are not turned into hours: 59999 gives "00:59" and 3725000
// gives "62:05". Negative times give "00:00".
std::string format_time(std::int64_t milliseconds) {
    const std::int64_t seconds = std::max<std::int64_t>(0, milliseconds / 1000);
    return two_digits(seconds / 60) + ":" + two_digits(seconds % 60);
}

// A blank source disables the play button. The factory and coordinator are filled in here, so
// later code uses them without a check.
AudioPlayer::AudioPlayer(AudioPlayerOptions options) : options_(std::move(options)) {
    duration_hint_ms_ = std::max<std::int64_t>(0, options_.duration_ms);
    play_enabled_ = !pavo_base::strip(options_.source).empty();
    if (!options_.backend_factory) options_.backend_factory = default_backend_factory();
    if (!options_.coordinator) options_.coordinator = &default_coordinator();
}

// Binding and scheduling need weak_from_this and shared_from_this, which work only once a
// shared_ptr owns the player, so they cannot move into the constructor. The destroy hook covers a
// frame that goes without destroy() being called on the player.
std::shared_ptr<AudioPlayer> AudioPlayer::create(const ctk::Parent& master, AudioPlayerOptions options) {
    std::shared_ptr<AudioPlayer> player(new AudioPlayer(std::move(options)));
    player->build(master);
    player->bind_events();
    std::weak_ptr<AudioPlayer> weak = player;
    player->frame->handle().on_destroy([weak] {
        if (auto self = weak.lock()) self->on_destroyed();
    });
    player->schedule_refresh();
    return player;
}

void AudioPlayer::build(const ctk::Parent& master) {
    const std::string& family = options_.font;
    frame = ctk::CTkFrame::create(master, {{"fg_color", STAGE}, {"corner_radius", 11}});
    frame->grid_columnconfigure(1, {{"weight", 1}});
    play_button = ctk::CTkFrame::create(
        frame, {{"width", 40},
                {"height", 40},
                {"corner_radius", 20},
                {"fg_color", play_enabled_ ? options_.accent_color : std::string(kDisabledFill)}});
    // Without this the frame would shrink to its 16-pixel icon; at 40 by 40 with a corner radius
    // of 20 it stays a circle.
    play_button->grid_propagate(false);
    play_button->pack_propagate(false);
    tk::try_call({play_button->path(), "configure", "-cursor", play_enabled_ ? "hand2" : "arrow"});
    play_button->grid({{"row", 0}, {"column", 0}, {"rowspan", 2}, {"padx", ctk::Pad{12, 10}}, {"pady", 12}});
    play_icon = ctk::CTkLabel::create(play_button, {{"text", play_enabled_ ? "▶" : "×"},
                                                    {"width", 16},
                                                    {"height", 16},
                                                    {"font", font(11, "bold", family)},
                                                    {"text_color", pavo_ui::palette::WHITE}});
    play_icon->place({{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}});
    // Lets the Tab key reach the button, so that the keys bound in bind_events() work without a
    // mouse.
    tk::try_call({play_button->path(), "configure", "-takefocus", "1"});
    title_label = ctk::CTkLabel::create(frame, {{"text", options_.title.empty() ? "生成音频" : options_.title},
                                                {"anchor", "w"},
                                                {"font", font(12, "bold", family)},
                                                {"text_color", options_.text_color}});
    title_label->grid({{"row", 0},
                       {"column", 1},
                       {"columnspan", 2},
                       {"sticky", "ew"},
                       {"padx", ctk::Pad{0, 12}},
                       {"pady", ctk::Pad{9, 0}}});
    slider = ctk::CTkSlider::create(frame, {{"height", 16},
                                            {"button_length", 13},
                                            {"fg_color", TRACK},
                                            {"progress_color", options_.accent_color},
                                            {"button_color", options_.accent_color},
                                            {"button_hover_color", AUDIO_ACCENT_HOVER}});
    set_slider(duration_hint_ms_, 0);
    slider->grid({{"row", 1}, {"column", 1}, {"sticky", "ew"}, {"padx", ctk::Pad{0, 8}}, {"pady", ctk::Pad{1, 10}}});
    time_label = ctk::CTkLabel::create(frame, {{"text", "00:00 / " + format_time(duration_hint_ms_)},
                                               {"width", 92},
                                               {"anchor", "e"},
                                               {"font", font(10, "normal", family)},
                                               {"text_color", options_.muted_color}});
    time_label->grid(
        {{"row", 1}, {"column", 2}, {"sticky", "e"}, {"padx", ctk::Pad{0, 12}}, {"pady", ctk::Pad{1, 10}}});
}

void AudioPlayer::bind_events() {
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    // Wraps a handler so that it does nothing once the player is gone. The weak pointer keeps the
    // widgets' bindings from holding the player that owns those widgets.
    auto with = [weak](auto fn) {
        return [weak, fn](const tk::Event& e) {
            if (auto self = weak.lock(); self && !self->gone_) return fn(*self, e);
            return tk::Flow::Continue;
        };
    };
    // The icon lies over the middle of the button and gets the pointer events there, so both need
    // the same handlers.
    for (const auto& surface :
         {std::static_pointer_cast<ctk::Widget>(play_button), std::static_pointer_cast<ctk::Widget>(play_icon)}) {
        surface->bind("<Button-1>", with([](AudioPlayer& p, const tk::Event&) {
                          if (p.play_enabled_) {
                              // With the focus on the button, space and the arrow keys act on this
                              // player after a click.
                              p.play_button->focus_set();
                              p.toggle();
                          }
                          return tk::Flow::Break;
                      }),
                      true);
        surface->bind("<Enter>", with([](AudioPlayer& p, const tk::Event&) {
                          if (p.play_enabled_) p.play_button->configure({{"fg_color", AUDIO_ACCENT_HOVER}});
                          return tk::Flow::Continue;
                      }),
                      true);
        surface->bind("<Leave>", with([](AudioPlayer& p, const tk::Event&) {
                          // The fill is chosen anew, as a failed start may have disabled the
                          // button since the pointer entered.
                          p.play_button->configure(
                              {{"fg_color", p.play_enabled_ ? p.options_.accent_color : std::string(kDisabledFill)}});
                          return tk::Flow::Continue;
                      }),
                      true);
    }
    // A click or drag on the slider seeks; the program's own moves do not.
    slider->set_command([weak](double value) {
        if (auto self = weak.lock(); self && !self->gone_) self->seek_from_slider(value);
    });
    for (const auto& target :
         {std::static_pointer_cast<ctk::Widget>(frame), std::static_pointer_cast<ctk::Widget>(play_button),
          std::static_pointer_cast<ctk::Widget>(slider)}) {
        target->bind("<space>", with([](AudioPlayer& p, const tk::Event&) {
                         if (p.play_enabled_) p.toggle();
                         return tk::Flow::Break;
                     }),
                     true);
        // The arrow keys move by 5 s and work before the first play too: skip() then makes the
        // controller, and its seek loads the audio.
        target->bind("<Left>", with([](AudioPlayer& p, const tk::Event&) {
                         p.skip(-5000);
                         return tk::Flow::Break;
                     }),
                     true);
        target->bind("<Right>", with([](AudioPlayer& p, const tk::Event&) {
                         p.skip(5000);
                         return tk::Flow::Break;
                     }),
                     true);
        // Wheel turns are not consumed: the conversation's scrolling still runs.
    }
}

// If the factory throws, controller_ stays empty and the next call tries again. The callback holds
// the player weakly, because the player owns the controller and a strong pointer would keep both
// alive.
AudioPlayerController& AudioPlayer::controller_or_create() {
    if (!controller_) {
        std::weak_ptr<AudioPlayer> weak = weak_from_this();
        controller_ = std::make_shared<AudioPlayerController>(
            options_.source, duration_hint_ms_, options_.backend_factory(), *options_.coordinator, [weak] {
                if (auto self = weak.lock()) self->sync_view();
            });
    }
    return *controller_;
}

// A failure disables the button, so neither a click nor space tries again. The time label shows
// the start of the reason, and last_error_ keeps it whole. After a failed load the message stays
// on show, since the controller's refresh() returns before its callback while nothing is loaded.
void AudioPlayer::toggle() {
    last_error_.clear();
    try {
        controller_or_create().toggle();
    } catch (const std::exception& e) {
        last_error_ = e.what();
        play_enabled_ = false;
        play_icon->configure({{"text", "!"}});
        time_label->configure({{"text", std::string(pavo_base::cp_slice(last_error_, 0, 28))}});
    }
}

void AudioPlayer::skip(std::int64_t delta_ms) {
    try {
        controller_or_create().skip(delta_ms);
    } catch (const std::exception& e) {
        // Unlike in toggle(), the error is only recorded: the card looks the same and play stays
        // enabled.
        last_error_ = e.what();
    }
}

void AudioPlayer::seek_from_slider(double value) {
    // Before the first toggle or skip there is nothing to seek, and a slider move alone does not
    // load the audio.
    if (!controller_) return;
    try {
        controller_->seek(static_cast<std::int64_t>(std::trunc(value)));
    } catch (const std::exception& e) {
        last_error_ = e.what();
    }
}

// From 0 to the duration (at least 1), one step per whole second.
void AudioPlayer::set_slider(std::int64_t maximum, std::int64_t value) {
    // A length of 95500 gives a range up to 95500 with 95 steps. Lengths of 0 or 400 still give
    // one step, and 0 is raised to 1 so the range is not empty.
    const std::int64_t top = std::max<std::int64_t>(1, maximum);
    slider->configure({{"to", static_cast<double>(top)},
                       {"number_of_steps", static_cast<int>(std::max<std::int64_t>(1, top / 1000))}});
    slider->set(static_cast<double>(value));
}

// The slider's position is capped at its range, the label's is not: at 4000 ms with an unknown
// duration the slider stands at 1 of 1 while the label reads "00:04 / 00:00".
void AudioPlayer::sync_view() {
    if (!controller_ || gone_ || !frame->exists()) return;
    const std::int64_t duration = std::max<std::int64_t>(1, controller_->duration_ms());
    set_slider(duration, std::min(duration, controller_->position_ms()));
    play_icon->configure({{"text", controller_->is_playing() ? "Ⅱ" : "▶"}});
    time_label->configure(
        {{"text", format_time(controller_->position_ms()) + " / " + format_time(controller_->duration_ms())}});
}

void AudioPlayer::schedule_refresh() {
    // The tick holds the player: it lives until its frame is gone.
    std::shared_ptr<AudioPlayer> self = shared_from_this();
    after_id_ = tk::after(250, [self] { self->refresh(); });
}

void AudioPlayer::refresh() {
    // The timer has fired, so its id must not be cancelled later.
    after_id_ = 0;
    if (gone_ || !frame->exists()) return;
    // Schedules the next tick when the scope is left, also by an exception, so one failed refresh
    // does not stop the updates. It checks gone_ again because the refresh runs a callback, and
    // the player may have ended meanwhile.
    struct Again {
        AudioPlayer& p;
        ~Again() {
            if (!p.gone_ && p.frame->exists()) p.schedule_refresh();
        }
    } again{*this};
    if (controller_) controller_->refresh();
}

// Playback is closed before the frame goes. Destroying the frame then runs the hook set in
// create(), which finds gone_ set and returns.
void AudioPlayer::destroy() {
    on_destroyed();
    if (frame->exists()) frame->destroy();
}

// Reached from destroy() and from the frame's hook. gone_ is set before the rest, so a nested call
// returns at once and no new tick is scheduled.
void AudioPlayer::on_destroyed() {
    if (gone_) return;
    gone_ = true;
    if (after_id_) tk::after_cancel(after_id_);
    after_id_ = 0;
    // Stops the sound, gives up the place at the coordinator and lets the backend delete its
    // temporary file.
    if (controller_) controller_->close();
}

} // namespace pavo_app::media_cards
