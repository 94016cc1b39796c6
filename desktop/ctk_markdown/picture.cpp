/*
 * Turns an address into picture bytes, and picture bytes into an RGBA pixmap. fetch_picture_bytes
 * sends a web address to one bounded transfer and anything else to a file read; both hand back raw
 * bytes whose format is still unchecked. The decoding side sniffs the format, pings the header for
 * the dimensions, checks the pixel count and then decodes and resizes. Apart from that path,
 * find_data_reference locates data: addresses in inline Markdown. The one piece of state shared
 * between calls is the flag that starts MagickWand.
 */
#include "ctk_markdown/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wand/MagickWand.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "pavo_base/public_address.h"
#include "pavo_download/download.h"

namespace ctk_markdown {

// The names returned go to load as ImageMagick format names, so a format added here needs the name
// its coder has there.
std::string sniff_raster_format(std::string_view b) {
    // The length is tested first because substr throws when i lies past the end; short input
    // simply fails the test. "WEBP" at 8 needs 12 bytes.
    auto at = [&](std::size_t i, std::string_view s) { return b.size() >= i + s.size() && b.substr(i, s.size()) == s; };
    if (at(0, "\x89PNG\r\n\x1a\n")) return "PNG";
    if (at(0, "\xFF\xD8\xFF")) return "JPEG";
    if (at(0, "GIF87a") || at(0, "GIF89a")) return "GIF";
    if (at(0, "RIFF") && at(8, "WEBP")) return "WEBP";
    // Two letters are a weak signature that ordinary text can share, so at least 27 bytes are
    // asked for too; the decoder still has to accept them.
    if (at(0, "BM") && b.size() > 26) return "BMP";
    return "";
}

std::optional<std::string> fetch_web_picture(const std::string& url, const PictureLimits& limits,
                                             const WebPictureReach& reach) {
    pavo_download::TransferRequest request;
    request.url = url;
    request.user_agent = "Mozilla/5.0";
    // Any host may be named: every connection's address is judged (each
    // address tried, each redirect), so it is the one the socket goes to.
    request.https_only = reach.protocols == "https";
    request.any_host_http = true;
    request.downgrade_redirects = true;
    request.may_connect = reach.may_connect ? reach.may_connect : [](const sockaddr* address) {
        return pavo_base::is_public_address(address);
    };
    request.ca_file = reach.ca_file;
    request.connect_to = reach.connect_to;
    request.resolve = reach.resolve;
    // A proxy would be the address judged, and it would reach the picture's.
    request.use_proxy = false;
    request.max_redirects = 5;
    request.connect_seconds = static_cast<double>(limits.connect_timeout_ms) / 1000.0;
    // The stall limit equals the total limit, so a silent server is given the whole time: 10000 ms
    // becomes 10.0 seconds for both.
    request.stall_seconds = request.total_seconds = static_cast<double>(limits.total_timeout_ms) / 1000.0;
    request.max_body = limits.max_bytes;
    pavo_download::TransferResult result = pavo_download::transfer(request, {});
    if (!result.ok()) return std::nullopt;
    // A member of a local is not moved implicitly on return; without the move the whole body would
    // be copied.
    return std::move(result.body);
}

namespace {

std::optional<std::string> read_file(const std::string& path, const PictureLimits& limits) {
    // Opened without blocking and checked before reading: a FIFO, a device such as
    // /dev/zero or a directory must not stall the UI thread or fill the memory.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // The open descriptor is examined, not the path, so the file checked is the file read. The
    // size is compared before the buffer is allocated.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limits.max_bytes) {
        std::string data;
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read may deliver less than asked, hence the loop. A file that shrank after fstat ends it
        // early, and the resize below drops the unfilled tail.
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        out = std::move(data);
    }
    ::close(fd);
    return out;
}

} // namespace

std::optional<std::string> fetch_picture_bytes(const std::string& address, const PictureLimits& limits,
                                               const WebPictureReach& reach) {
    if (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0)
        return fetch_web_picture(address, limits, reach);
    return read_file(address, limits);
}

bool is_data_address(std::string_view url) {
    constexpr std::string_view scheme = "data:";
    if (url.size() < scheme.size()) return false;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F can be.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != scheme[i]) return false;
    return true;
}

// The text and address returned are views into `run`, so its characters must outlive the result.
// In "see ![a](data:x) b" the "](" is at 7 and the "[" at 5, which gives start 4, end 16, text "a"
// and address "data:x".
std::optional<DataReference> find_data_reference(std::string_view run, std::size_t from) {
    // Each "](" is looked at once; the text before it is what its last "["
    // opened (the inline pattern's text holds no "]").
    for (std::size_t close = run.find("](", from); close != std::string_view::npos; close = run.find("](", close + 2)) {
        if (!is_data_address(run.substr(close + 2))) continue;
        const std::size_t open = run.rfind('[', close);
        // Refuses a "[" before `from` and a text that itself holds "]": in "[a]b](data:x)" the
        // first "]" after the "[" is at 2, not at 4.
        if (open == std::string_view::npos || open < from || run.find(']', open) != close) continue;
        // A "!" before `from` does not count, so a search that starts on the "[" itself reports a
        // link.
        const bool picture = open > from && run[open - 1] == '!';
        const std::size_t paren = run.find(')', close + 2);
        const std::size_t end = paren == std::string_view::npos ? run.size() : paren + 1;
        return DataReference{
            .start = picture ? open - 1 : open,
            .end = end,
            .text = run.substr(open + 1, close - open - 1),
            .address = run.substr(close + 2, (paren == std::string_view::npos ? run.size() : paren) - close - 2),
            .picture = picture};
    }
    return std::nullopt;
}

std::pair<int, int> fitted_size(int w, int h, int max_w, int max_h) {
    if (w <= max_w && h <= max_h) return {w, h};
    double scale = std::min(static_cast<double>(max_w) / w, static_cast<double>(max_h) / h);
    // A very thin picture would round to nothing: 10000 x 2 into 100 x 100 gives a height of 0.02,
    // raised to 1.
    int nw = std::max(1, static_cast<int>(std::lround(w * scale)));
    int nh = std::max(1, static_cast<int>(std::lround(h * scale)));
    return {std::min(nw, max_w), std::min(nh, max_h)};
}

namespace {

// A wand that is destroyed with its scope.
struct Wand {
    // NewMagickWand needs MagickWandGenesis to have run, which picture_dimensions sees to; a Wand
    // made elsewhere must come after that.
    MagickWand* w = NewMagickWand();
    Wand() = default;
    // A copy would destroy the same MagickWand twice.
    Wand(const Wand&) = delete;
    Wand& operator=(const Wand&) = delete;
    ~Wand() { DestroyMagickWand(w); }
    // Whether the last step left anything to report: a warning fails the
    // decode as an error does.
    bool clean() const { return MagickGetExceptionType(w) == UndefinedException; }
};

// The coder is chosen from `format`, never from the content; of several
// frames the first counts.
bool load(Wand& wand, const std::string& format, const std::string& bytes, bool ping) {
    if (!MagickSetFormat(wand.w, format.c_str())) return false;
    const bool ok = ping ? MagickPingImageBlob(wand.w, bytes.data(), bytes.size())
                         : MagickReadImageBlob(wand.w, bytes.data(), bytes.size());
    if (!ok || !wand.clean()) return false;
    // An animation puts several images in the wand, and the size, resize and export calls act on
    // the current one.
    MagickSetFirstIterator(wand.w);
    return true;
}

} // namespace

std::optional<std::pair<long long, long long>> picture_dimensions(const std::string& bytes) {
    std::string format = sniff_raster_format(bytes);
    if (format.empty()) return std::nullopt;
    static std::once_flag init;
    std::call_once(init, [] { MagickWandGenesis(); });
    Wand probe;
    if (!load(probe, format, bytes, true)) return std::nullopt;
    return std::pair{static_cast<long long>(MagickGetImageWidth(probe.w)),
                     static_cast<long long>(MagickGetImageHeight(probe.w))};
}

std::optional<ctk::Pixmap> decode_picture(const std::string& bytes, int max_w, int max_h, const PictureLimits& limits) {
    return decode_picture_at(bytes, limits.max_pixels,
                             [&](int width, int height) { return fitted_size(width, height, max_w, max_h); });
}

std::optional<ctk::Pixmap> decode_picture_at(const std::string& bytes, long long max_pixels,
                                             const PictureSizeFor& size_for) {
    // Must come first: it starts MagickWand for the wand below and reads the size before memory is
    // spent on pixels.
    auto size = picture_dimensions(bytes);
    // With the default limit 8000 x 5000, exactly 40,000,000 pixels, passes and 8001 x 5000 does
    // not.
    if (!size || size->first <= 0 || size->second <= 0 || size->first * size->second > max_pixels) return std::nullopt;
    std::string format = sniff_raster_format(bytes);
    Wand img;
    if (!load(img, format, bytes, false)) return std::nullopt;
    const auto columns = static_cast<int>(MagickGetImageWidth(img.w)),
               rows = static_cast<int>(MagickGetImageHeight(img.w));
    auto [w, h] = size_for(columns, rows);
    if (w != columns || h != rows) {
        if (!MagickResizeImage(img.w, static_cast<size_t>(w), static_cast<size_t>(h), LanczosFilter, 1.0) ||
            !img.clean())
            return std::nullopt;
    }
    ctk::Pixmap out;
    out.width = static_cast<int>(MagickGetImageWidth(img.w));
    out.height = static_cast<int>(MagickGetImageHeight(img.w));
    // Four bytes per pixel, the layout that the "RGBA" and CharPixel export below writes. The cast
    // comes first so the product is not computed in int.
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    if (!MagickExportImagePixels(img.w, 0, 0, static_cast<size_t>(out.width), static_cast<size_t>(out.height), "RGBA",
                                 CharPixel, out.rgba.data()) ||
        !img.clean())
        return std::nullopt;
    return out;
}

} // namespace ctk_markdown
