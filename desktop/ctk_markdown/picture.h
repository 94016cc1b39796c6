// Pictures of Markdown documents: fetched from the web or read from a file, with
// bounds on time, size and pixels, decoded only from the raster formats that their
// first bytes name (PNG, JPEG, GIF, WebP, BMP), never through an image library's
// delegates (SVG, PostScript, PDF, MVG, "url:" and the like never run).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ctk/image.h"

namespace ctk_markdown {

struct PictureLimits {
    long connect_timeout_ms = 5000;
    long total_timeout_ms = 10000;
    std::size_t max_bytes = 20u << 20;
    long long max_pixels = 40'000'000;
};

// The raster format that `bytes` begin with ("PNG", "JPEG", "GIF", "WEBP", "BMP"),
// or "" for anything else.
std::string sniff_raster_format(std::string_view bytes);

// Reads the picture at `address`: a web address ("http://" or "https://", exact
// prefixes) with one GET (User-Agent "Mozilla/5.0", redirects only to http/https),
// else a file path that must name a regular file. nullopt on any failure.
std::optional<std::string> fetch_picture_bytes(const std::string& address, const PictureLimits& limits = {});

// Decodes `bytes` and reduces the picture to fit max_w x max_h (Lanczos), never
// enlarging it. nullopt when the bytes are not a picture of an allowed format or
// hold more pixels than the limit.
std::optional<ctk::Pixmap> decode_picture(const std::string& bytes, int max_w, int max_h,
                                          const PictureLimits& limits = {});

// The size a w x h picture gets when reduced to fit max_w x max_h, keeping its
// aspect ratio and never enlarging it.
std::pair<int, int> fitted_size(int w, int h, int max_w, int max_h);

} // namespace ctk_markdown
