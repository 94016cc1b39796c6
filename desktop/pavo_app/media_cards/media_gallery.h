// The gallery of a chat message's media: one card per item with a body by kind
// (a scaled picture, a video poster with a drawn play mark or a round play
// button, the inline audio player, a file placeholder) and a footer with the
// title and the open and reveal buttons.
//
// Pictures are decoded only from local files of the raster formats their first
// bytes name, under a pixel limit (a larger one shows the placeholder), and
// resampled once with Lanczos: previews at their display size, posters at
// three times it so the play mark stays sharp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ctk/ctk.h"
#include "pavo_app/media_cards/audio_backend.h"
#include "pavo_state/refs.h"
#include "pavo_ui/palette.h"

namespace pavo_app::media_cards {

struct GalleryStyle {
    std::string font = pavo_ui::palette::FONT;
    std::string text_color = pavo_ui::palette::ACCOUNT_TEXT2;
    std::string muted_color = pavo_ui::palette::MUTED;
    std::string meta_color = pavo_ui::palette::EVENT_TEXT;
    std::string accent_color = pavo_ui::palette::ACCENT;
    BackendFactory backend_factory; // empty: libmpv
};

inline constexpr long long PREVIEW_PIXEL_LIMIT = 40'000'000;

struct Preview {
    ctk::Pixmap pixels; // at the render size
    int display_width = 0, display_height = 0;
};

// The preview of a local picture, or nothing (remote, missing, unreadable,
// too many pixels).
std::optional<Preview> load_image_preview(const pavo_state::MediaItemRef& item, int max_width = 720,
                                          int max_height = 460, bool play_overlay = false);
// Draws the play mark (disc and triangle) at the centre of `picture`, drawn at `scale`.
void draw_play_mark(ctk::Pixmap& picture, int scale);

// Nothing when the message has no media items; else a transparent frame in
// `parent`, not placed.
std::shared_ptr<ctk::CTkFrame> render_media_gallery(const ctk::Parent& parent, const pavo_state::MessageRef& message,
                                                    const GalleryStyle& style = {});
std::shared_ptr<ctk::CTkFrame> media_card(const ctk::Parent& parent, pavo_state::MediaItemRef item, int index,
                                          const GalleryStyle& style);

// A duration in milliseconds from "duration_ms", else "duration" seconds;
// anything that is not a number reads as 0.
std::int64_t audio_duration_ms(const pavo_state::MediaItemRef& item);

} // namespace pavo_app::media_cards
