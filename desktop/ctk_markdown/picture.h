// Pictures of Markdown documents: fetched from the web or read from a file, with
// bounds on time, size and pixels, decoded only from the raster formats that their
// first bytes name (PNG, JPEG, GIF, WebP, BMP), never through an image library's
// delegates (SVG, PostScript, PDF, MVG, "url:" and the like never run).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What a web picture's fetch may reach: the schemes of its address and of
// every redirect (curl's protocol list), the CA bundle (empty: the system's),
// host mappings in curl's CONNECT_TO form ("HOST:PORT:TO-HOST:TO-PORT"),
// names resolved in curl's RESOLVE form ("HOST:PORT:ADDRESS"), and the
// judge of every socket address a connection is about to go to (empty:
// `pavo_base::is_public_address`, so no picture comes from this machine or
// its networks however its address is written or where it redirects).
struct WebPictureReach {
    std::string protocols = "http,https";
    std::string ca_file;
    std::vector<std::string> connect_to;
    std::vector<std::string> resolve;
    std::function<bool(const sockaddr*)> may_connect;
};

// One GET of the web picture at `url` (User-Agent "Mozilla/5.0", at most 5
// redirects, no proxy: the address judged is the one connected to) within
// the limits' time and size; nullopt on any failure, a refused address among
// them (refused before its socket is made: nothing is sent to it).
std::optional<std::string> fetch_web_picture(const std::string& url, const PictureLimits& limits,
                                             const WebPictureReach& reach = {});

// The width and height that a raster picture's header gives, read without
// decoding its pixels; nullopt when `bytes` are no picture of an allowed format.
std::optional<std::pair<long long, long long>> picture_dimensions(const std::string& bytes);

// Reads the picture at `address`: a web address ("http://" or "https://", exact
// prefixes) with one GET (`fetch_web_picture`: redirects only to http/https, public addresses only),
// else a file path that must name a regular file. nullopt on any failure.
std::optional<std::string> fetch_picture_bytes(const std::string& address, const PictureLimits& limits = {},
                                               const WebPictureReach& reach = {});

// Decodes `bytes` and reduces the picture to fit max_w x max_h (Lanczos), never
// enlarging it. nullopt when the bytes are not a picture of an allowed format or
// hold more pixels than the limit.
std::optional<ctk::Pixmap> decode_picture(const std::string& bytes, int max_w, int max_h,
                                          const PictureLimits& limits = {});

// The one guard around decoding a picture: the format its first bytes name,
// a header with a width and height of at least 1 each and at most
// `max_pixels` pixels in all (read before any pixel is decoded), and a
// decoder that reports nothing, not even a warning. The pixels are RGBA at
// the size `size_for` gives for the picture's width and height (Lanczos where
// that differs); nullopt when any of it fails.
using PictureSizeFor = std::function<std::pair<int, int>(int width, int height)>;
std::optional<ctk::Pixmap> decode_picture_at(const std::string& bytes, long long max_pixels,
                                             const PictureSizeFor& size_for);

// Whether `url` is a data: address ("data:" in any letter case): the widget
// views show such a picture as its placeholder and never its address.
bool is_data_address(std::string_view url);

// A reference of inline Markdown whose address is a data: address: a picture
// ("![alt](data:…)") or a link ("[text](data:…)"), the text between its
// brackets, its address, and where it begins and ends in the run searched.
// One whose ")" has not come yet (an answer still streaming) runs to the end
// of the run: its address may be megabytes long and is never text to show.
struct DataReference {
    std::size_t start = 0, end = 0;
    std::string_view text, address;
    bool picture = false;
};
// The first such reference in `run` from `from` on (a linear search).
std::optional<DataReference> find_data_reference(std::string_view run, std::size_t from = 0);

// The size a w x h picture gets when reduced to fit max_w x max_h, keeping its
// aspect ratio and never enlarging it.
std::pair<int, int> fitted_size(int w, int h, int max_w, int max_h);

} // namespace ctk_markdown
