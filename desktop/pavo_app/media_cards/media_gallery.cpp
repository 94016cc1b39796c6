/*
 * Turns a message's media items into a column of cards, one grid row per item. media_card picks
 * the body by kind for row 0 of a card, and build_footer fills row 1. Pictures and video posters
 * both go through load_image_preview, which checks, reads, scales and decodes a local file and
 * returns nothing on failure, so the caller can draw a placeholder or a button instead. Click
 * handlers keep their own copy of the item handle and pass it to open_media_item or
 * open_media_location.
 */
#include "pavo_app/media_cards/media_gallery.h"

#include <cmath>

#include "ctk_markdown/picture.h"
#include "pavo_app/media_cards/audio_player.h"
#include "pavo_app/media_cards/message_media.h"
#include "pavo_app/media_cards/palette.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/video_preview.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace pavo_app::media_cards {

using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using pavo_ui::palette::font;
namespace fs = std::filesystem;

namespace {

// Bounds the encoded file at 67,108,864 bytes before it is read into memory. PREVIEW_PIXEL_LIMIT
// is a separate bound on the picture's dimensions, since a small file can decode to a huge
// picture.
constexpr std::uintmax_t kMaxPictureBytes = 64u << 20;

// Only the first eight characters matter, the length of the longer prefix, so a long address is
// not lowered in full. A shorter or empty location simply matches neither prefix.
bool is_web(std::string_view location) {
    const std::string lowered = pavo_base::lower(location.substr(0, 8));
    return lowered.starts_with("http://") || lowered.starts_with("https://");
}

std::optional<std::string> read_picture(const std::string& location) {
    std::error_code ec;
    // The type test comes first so that directories and devices are never read. When file_size
    // fails it returns the largest uintmax_t, which the size comparison already refuses; the final
    // ec test covers an error left by either call.
    if (!fs::is_regular_file(location, ec) || fs::file_size(location, ec) > kMaxPictureBytes || ec) return std::nullopt;
    auto bytes = pavo_base::read_file_bytes(location);
    if (!bytes) return std::nullopt;
    return *bytes;
}

// Blends `colour` (RGBA) over pixel (x, y).
void blend(ctk::Pixmap& p, int x, int y, const std::uint8_t colour[4]) {
    // Callers may pass coordinates outside the picture: the play mark has a fixed size and can be
    // larger than a small poster, so its overhang is clipped here.
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
    std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
    const int a = colour[3];
    // Adding 127 rounds the division to nearest instead of down. The disc's red 50 at alpha 224
    // over white gives (50*224 + 255*31 + 127) / 255 = 75, where plain truncation would give 74.
    for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>((colour[i] * a + px[i] * (255 - a) + 127) / 255);
    px[3] = 255;
}

// A number field's number, or its text when the whole text is a finite number; else 0.
double number_of(const MediaItemRef& item, std::optional<pavo_state::Number> MediaItem::*field) {
    if (const std::optional<double> n = item.number(field)) return *n;
    if (item.has(field)) {
        try {
            std::size_t used = 0;
            // Stripped first because the whole text must be consumed below: " 1500 " reads as
            // 1500, while "12s" stops after two of three characters and counts 0. stod also
            // accepts "inf" and "nan", which the isfinite test turns into 0, and it throws on
            // empty text, which the handler turns into 0.
            const std::string text(pavo_base::strip(item.text(field)));
            const double d = std::stod(text, &used);
            return used == text.size() && std::isfinite(d) ? d : 0;
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a duration that is no number counts 0");
            return 0;
        }
    }
    return 0;
}

std::shared_ptr<ctk::CTkLabel> picture_label(const ctk::Parent& parent, const Preview& preview,
                                             const std::shared_ptr<ctk::CTkImage>& image) {
    (void)preview;
    return ctk::CTkLabel::create(parent, {{"text", ""}, {"image", image}, {"width", 0}, {"height", 0}});
}

// The display size is passed separately because a poster's pixels are three times larger in each
// direction than the area it takes up on screen.
std::shared_ptr<ctk::CTkImage> image_of(const Preview& preview) {
    return ctk::CTkImage::create(preview.pixels, {}, preview.display_width, preview.display_height);
}

void set_hand_cursor(const ctk::Widget& w) {
    tk::try_call({w.path(), "configure", "-cursor", "hand2"});
}

const ctk::Options body_margins = {{"padx", 10}, {"pady", ctk::Pad{10, 6}}};

// The handler captures the item handle by value, since it runs long after the function that built
// the card has returned.
void on_click(ctk::Widget& w, MediaItemRef item) {
    w.bind("<Button-1>", [item](const tk::Event&) { open_media_item(item); });
}

// The poster of a local file at `path`, drawn with the play mark.
std::optional<Preview> poster_preview(const std::string& path) {
    // A throwaway item carries the path so that posters get the same location, size and decoding
    // checks as ordinary pictures. The height limit of 238 equals the height of the stage the
    // poster is placed on.
    MediaItemRef poster = MediaItemRef::make();
    poster.set(&MediaItem::local_path, path);
    return load_image_preview(poster, 720, 238, true);
}

// Looks for a poster in three steps: a path stored on the item, then a preview made from the local
// video file, then no poster at all but a round play button. Each step is reached only when the
// one before gave no picture. The item is taken by reference because a newly made poster path is
// written back to it.
void build_video_body(ctk::CTkFrame& card, MediaItemRef& item, const GalleryStyle& style) {
    auto stage = ctk::CTkFrame::create(card, {{"fg_color", STAGE}, {"corner_radius", 11}, {"height", 238}});
    stage->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 10}, {"pady", ctk::Pad{10, 6}}});
    // Without this the stage would shrink or grow to fit its gridded children; with it the stage
    // keeps its height of 238 whether it holds a poster or the button.
    stage->grid_propagate(false);
    stage->grid_columnconfigure(0, {{"weight", 1}});
    stage->grid_rowconfigure(0, {{"weight", 1}});
    std::optional<Preview> poster;
    std::string poster_path;
    // A field that holds only blanks leaves poster_path empty, so the next field is still tried.
    // The first one with real text wins, even if its file later turns out not to load.
    for (auto field : {&MediaItem::poster_path, &MediaItem::thumbnail_path, &MediaItem::cover_path})
        if (poster_path.empty() && item.flag(field)) poster_path = std::string(pavo_base::strip(item.text(field)));
    if (!poster_path.empty()) poster = poster_preview(poster_path);
    // Also reached when a stored poster path exists but could not be loaded, for instance because
    // the file is gone or the path is a web address. Videos on the web get no generated preview.
    if (!poster) {
        const std::string location = media_location(item);
        if (!location.empty() && !is_web(location)) {
            poster_path = pavo_runtime::media::local::ensure_video_preview(location);
            if (!poster_path.empty()) {
                item.set(&MediaItem::poster_path, poster_path);
                poster = poster_preview(poster_path);
            }
        }
    }
    if (poster) {
        auto image = image_of(*poster);
        auto label = picture_label(*stage, *poster, image);
        set_hand_cursor(*label);
        // Placed rather than gridded, so the poster is centred on the whole stage and takes no
        // part in the row layout that holds the hint.
        label->place({{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}});
        on_click(*label, item);
    } else {
        auto button = ctk::CTkButton::create(*stage, {{"text", "▶"},
                                                      {"width", 64},
                                                      {"height", 64},
                                                      {"corner_radius", 32},
                                                      {"fg_color", BUTTON},
                                                      {"hover_color", BUTTON_HOVER},
                                                      {"text_color", pavo_ui::palette::WHITE},
                                                      {"font", font(25, "bold", style.font)},
                                                      {"command", ctk::Command([item] { open_media_item(item); })}});
        button->grid({{"row", 0}, {"column", 0}});
    }
    // Created after the poster, so Tk stacks the hint above it where the two overlap. Its own
    // background colour keeps the text readable over the picture.
    auto hint = ctk::CTkLabel::create(*stage, {{"text", "点击播放生成视频"},
                                               {"font", font(12, "normal", style.font)},
                                               {"fg_color", STAGE},
                                               {"corner_radius", 7},
                                               {"text_color", style.muted_color},
                                               {"padx", 8},
                                               {"pady", 3}});
    hint->grid({{"row", 1}, {"column", 0}, {"pady", ctk::Pad{0, 18}}});
}

std::shared_ptr<ctk::CTkLabel> placeholder(ctk::CTkFrame& card, const std::string& text, int height, int size,
                                           const GalleryStyle& style) {
    auto label = ctk::CTkLabel::create(card, {{"text", text},
                                              {"height", height},
                                              {"anchor", "center"},
                                              {"text_color", style.text_color},
                                              {"font", font(size, "bold", style.font)}});
    label->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 10}, {"pady", ctk::Pad{10, 6}}});
    return label;
}

// The title's column takes all spare width, which pushes the buttons to the right edge. Each
// button's command holds its own copy of the item handle.
void build_footer(ctk::CTkFrame& card, const MediaItemRef& item, const std::string& kind, const std::string& title,
                  const GalleryStyle& style) {
    auto footer = ctk::CTkFrame::create(card, {{"fg_color", "transparent"}});
    footer->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"padx", 12}, {"pady", ctk::Pad{2, 10}}});
    footer->grid_columnconfigure(0, {{"weight", 1}});
    auto name = ctk::CTkLabel::create(
        footer,
        {{"text", title}, {"text_color", style.meta_color}, {"font", font(11, "normal", style.font)}, {"anchor", "w"}});
    name->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    auto actions = ctk::CTkFrame::create(footer, {{"fg_color", "transparent"}});
    actions->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", ctk::Pad{10, 0}}});
    auto button = [&](const std::string& text, int width, std::function<void()> fn) {
        return ctk::CTkButton::create(actions, {{"text", text},
                                                {"width", width},
                                                {"height", 28},
                                                {"corner_radius", 8},
                                                {"fg_color", BUTTON_QUIET},
                                                {"hover_color", BUTTON_HOVER},
                                                {"text_color", style.text_color},
                                                {"font", font(11, "normal", style.font)},
                                                {"command", ctk::Command(std::move(fn))}});
    };
    // An audio card plays inline and so has no open button. The reveal button then comes first in
    // its row and drops the 6 pixel gap on its left.
    const bool with_open = kind != "audio";
    if (with_open)
        button(kind == "video" ? "播放" : "打开", 58, [item] { open_media_item(item); })->pack({{"side", "left"}});
    button("打开位置", 72, [item] {
        open_media_location(item);
    })->pack({{"side", "left"}, {"padx", ctk::Pad{with_open ? 6 : 0, 0}}});
}

} // namespace

// All measures are multiplied by s, so a picture rendered at three times its display size gets a
// disc of radius 96 that appears as 32 on screen. The disc is drawn first and the triangle over
// it, and both are clipped to the picture by blend.
void draw_play_mark(ctk::Pixmap& p, int s) {
    const int cx = p.width / 2, cy = p.height / 2, r = 32 * s;
    static constexpr std::uint8_t disc[4] = {50, 52, 58, 224};
    static constexpr std::uint8_t white[4] = {255, 255, 255, 255};
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x) {
            // The half pixel offset measures from the pixel's centre. That keeps the disc
            // symmetric: the loop's last row at cy + r lies r + 0.5 away and is left out, matching
            // the first row at cy - r, which lies r - 0.5 away and is kept.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy <= static_cast<double>(r) * r) blend(p, x, y, disc);
        }
    // The triangle (cx-7s, cy-13s), (cx-7s, cy+13s), (cx+15s, cy).
    const double left = cx - 7.0 * s, right = cx + 15.0 * s, half = 13.0 * s;
    for (int y = cy - 13 * s; y <= cy + 13 * s; ++y)
        for (int x = static_cast<int>(left); x <= static_cast<int>(right); ++x) {
            // The triangle's half height falls in a straight line from 13s at its left edge to 0
            // at the tip. With s = 3 the edge is at cx - 21 and the tip at cx + 45, so column cx +
            // 12 reaches 39 * (1 - 33.5 / 66), about 19.2 rows up and down. Past the tip the reach
            // is negative and nothing is drawn.
            const double reach = half * (1.0 - (x + 0.5 - left) / (right - left));
            if (std::abs(y + 0.5 - cy) <= reach) blend(p, x, y, white);
        }
}

std::optional<Preview> load_image_preview(const MediaItemRef& item, int max_width, int max_height, bool play_overlay) {
    const std::string location = media_location(item);
    if (location.empty() || is_web(location)) return std::nullopt;
    try {
        auto bytes = read_picture(location);
        if (!bytes) return std::nullopt;
        Preview out;
        const int render = play_overlay ? 3 : 1;
        // The callback gets the source dimensions and returns the size to resample to. It also
        // fills in the display size of out, so those fields are meaningful only once decoding has
        // got that far.
        auto pixels = ctk_markdown::decode_picture_at(*bytes, PREVIEW_PIXEL_LIMIT, [&](int width, int height) {
            // The smaller ratio keeps the picture's shape within both limits, and the 1.0 stops
            // small pictures from being enlarged on screen. A 1440x476 poster with limits 720x238
            // gets scale 0.5, shows at 720x238 and is rendered at 2160x714. The outer max calls
            // keep very thin pictures at least one pixel wide and high.
            const double scale =
                std::min({static_cast<double>(max_width) / static_cast<double>(std::max(width, 1)),
                          static_cast<double>(max_height) / static_cast<double>(std::max(height, 1)), 1.0});
            out.display_width = std::max(1, static_cast<int>(static_cast<double>(width) * scale));
            out.display_height = std::max(1, static_cast<int>(static_cast<double>(height) * scale));
            return std::pair{std::max(1, out.display_width * render), std::max(1, out.display_height * render)};
        });
        if (!pixels) return std::nullopt;
        out.pixels = std::move(*pixels);
        // 24-bit RGB: an alpha channel is dropped, not blended.
        for (std::size_t i = 3; i < out.pixels.rgba.size(); i += 4) out.pixels.rgba[i] = 255;
        // Drawn after resampling, so the mark has the same size on screen whatever the source
        // picture's dimensions were.
        if (play_overlay) draw_play_mark(out.pixels, render);
        return out;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a picture that cannot be read shows the placeholder");
        return std::nullopt;
    }
}

// The seconds field is consulted only when the milliseconds come out as exactly 0, so a duration
// of 2.5 gives 2500. A negative duration_ms does not fall through to it and ends as 0.
std::int64_t audio_duration_ms(const MediaItemRef& item) {
    auto ms = static_cast<std::int64_t>(number_of(item, &MediaItem::duration_ms));
    if (ms == 0) ms = static_cast<std::int64_t>(number_of(item, &MediaItem::duration) * 1000);
    return std::max<std::int64_t>(0, ms);
}

std::shared_ptr<ctk::CTkFrame> media_card(const ctk::Parent& parent, MediaItemRef item, int index,
                                          const GalleryStyle& style) {
    std::string kind = item.text(&MediaItem::type);
    // Any kind other than image, video and audio, this default included, ends in the file
    // placeholder below.
    if (kind.empty()) kind = "file";
    auto card = ctk::CTkFrame::create(
        parent,
        {{"fg_color", GALLERY_CARD}, {"corner_radius", 14}, {"border_width", 1}, {"border_color", GALLERY_BORDER}});
    card->grid_columnconfigure(0, {{"weight", 1}});
    const char* prefix = kind == "image"   ? "生成图片 "
                         : kind == "video" ? "生成视频 "
                         : kind == "audio" ? "生成音频 "
                                           : "生成文件 ";
    // The numbered title is only a fallback for an item without a usable name. The index counts
    // from 0 and the title from 1.
    const std::string title = media_name(item, prefix + std::to_string(index + 1));
    if (kind == "image") {
        if (auto preview = load_image_preview(item)) {
            auto label = picture_label(*card, *preview, image_of(*preview));
            set_hand_cursor(*label);
            label->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", 10}, {"pady", ctk::Pad{10, 6}}});
            on_click(*label, item);
        } else {
            placeholder(*card, "▧  图片已生成", 126, 18, style);
        }
    } else if (kind == "video") {
        build_video_body(*card, item, style);
    } else if (kind == "audio") {
        AudioPlayerOptions options;
        options.source = media_location(item);
        options.title = title;
        options.duration_ms = audio_duration_ms(item);
        options.font = style.font;
        options.text_color = style.text_color;
        options.muted_color = style.muted_color;
        options.accent_color = style.accent_color;
        options.backend_factory = style.backend_factory;
        // The local handle ends with this branch; the player lives on with its frame, so nothing
        // else here needs to hold it.
        auto player = AudioPlayer::create(*card, std::move(options));
        player->frame->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 10}, {"pady", ctk::Pad{10, 6}}});
    } else {
        placeholder(*card, "生成文件", 78, 15, style);
    }
    build_footer(*card, item, kind, title, style);
    return card;
}

std::shared_ptr<ctk::CTkFrame> render_media_gallery(const ctk::Parent& parent, const pavo_state::MessageRef& message,
                                                    const GalleryStyle& style) {
    const std::vector<MediaItemRef> items = message_media(message);
    // Returns before any widget is made, so a message without media leaves no empty frame behind
    // in the parent.
    if (items.empty()) return nullptr;
    auto gallery = ctk::CTkFrame::create(parent, {{"fg_color", "transparent"}});
    gallery->grid_columnconfigure(0, {{"weight", 1}});
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The loop index serves both as the card's grid row and as the number in its fallback
        // title.
        auto card = media_card(*gallery, items[i], static_cast<int>(i), style);
        card->grid(
            {{"row", static_cast<int>(i)}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{i == 0 ? 2 : 7, 0}}});
    }
    return gallery;
}

} // namespace pavo_app::media_cards
