#include "pavo_ui/web_view/media_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/media_server_internal.h"

namespace fs = std::filesystem;

namespace pavo_ui::web_view {

using namespace media_detail; // the server's own types and its HTTP

namespace {

constexpr std::size_t kMaxPictures = 4096;
constexpr std::size_t kMaxAddress = 4096;
constexpr std::size_t kKeptPictureBytes = 64u << 20;
constexpr std::size_t kInlinePictureBytes = 128u << 20;
// The page shows a picture in a box of at most 800 x 600; one far beyond that
// (a 20 MB picture held WebKit's page process at nearly 2 GB for half a
// minute) is not handed to the page at all: it shows a stand-in that opens
// the picture with the system's viewer.
constexpr std::int64_t kShownPixels = 4096 * 4096;
constexpr std::size_t kShownBytes = 8u << 20;
constexpr auto kFailureKept = std::chrono::seconds(30);
// What is read of a file too large to be drawn: its size stands in its head.
constexpr std::size_t kHeadRead = 256u << 10;

// The address curl is given: bytes beyond ASCII after the host percent-encoded
// (the host itself is curl's to convert).
std::string fetchable(const std::string& address) {
    std::size_t path = address.find_first_of("/?#", 8);
    if (path == std::string::npos) return address;
    std::string out = address.substr(0, path);
    static const char* hex = "0123456789ABCDEF";
    for (std::size_t i = path; i < address.size(); ++i) {
        auto c = static_cast<unsigned char>(address[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string raster_mime(const std::string& format) {
    if (format == "PNG") return "image/png";
    if (format == "JPEG") return "image/jpeg";
    if (format == "GIF") return "image/gif";
    if (format == "WEBP") return "image/webp";
    return "image/bmp";
}

// A fingerprint of a long text that costs a pass of a fast hash: its length,
// its hash and both of its ends.
std::string fingerprint_of(char kind, std::string_view text) {
    const std::size_t ends = std::min<std::size_t>(64, text.size());
    return std::string(1, kind) + std::to_string(text.size()) + "|" +
           std::to_string(std::hash<std::string_view>{}(text)) + "|" + std::string(text.substr(0, ends)) + "|" +
           std::string(text.substr(text.size() - ends));
}

} // namespace

// ---- registering them ----

std::string LocalMediaServer::register_picture(std::string_view address) {
    if (address.size() > kMaxAddress || !lower_ascii(address.substr(0, 8)).starts_with("https://")) return "";
    if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
        return "";
    std::string id = kPictureMark + sha256_hex(state_->secret + "|" + std::string(address)).substr(0, 31);
    {
        std::lock_guard lock(state_->pictures_lock);
        auto it = state_->pictures.find(id);
        if (it == state_->pictures.end()) {
            if (state_->pictures.size() >= kMaxPictures) return "";
            auto picture = std::make_shared<RemotePicture>();
            picture->address = std::string(address);
            state_->pictures.emplace(id, std::move(picture));
        }
    }
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->secret + "/" + id + "/picture";
}

std::optional<std::string> LocalMediaServer::State::known_inline(const std::string& fingerprint) {
    std::lock_guard lock(pictures_lock);
    auto it = inline_known.find(fingerprint);
    if (it == inline_known.end()) return std::nullopt;
    if (it->second.empty()) return std::string();
    auto picture = pictures.find(it->second);
    return picture == pictures.end() ? std::string() : inline_url(it->second, *picture->second);
}

std::string LocalMediaServer::State::keep_inline(const std::string& fingerprint, std::string bytes,
                                                 const fs::path& source, bool head_only) {
    auto refuse = [&] {
        std::lock_guard lock(pictures_lock);
        if (inline_known.size() >= kMaxPictures) inline_known.clear();
        inline_known[fingerprint] = std::string();
        return std::string();
    };
    const std::string format = ctk_markdown::sniff_raster_format(bytes);
    if (format.empty()) return refuse();
    auto size = ctk_markdown::picture_dimensions(bytes);
    if (!size || size->first <= 0 || size->second <= 0) return refuse();
    auto picture = std::make_shared<RemotePicture>();
    picture->inline_bytes = true;
    picture->mime_type = raster_mime(format);
    picture->size = *size;
    // Past the bounds of a decoded picture too: the page never decodes it,
    // its stand-in names its size and opens it with the system's viewer.
    picture->oversized = size->first * size->second > kShownPixels || bytes.size() > kShownBytes || head_only;
    picture->source = source;
    // A file's picture that the page never gets is opened from its file:
    // its bytes are not kept.
    const bool keep_bytes = !(picture->oversized && !source.empty());
    const std::string id = kPictureMark + sha256_hex(secret + "|" + fingerprint).substr(0, 31);
    std::lock_guard lock(pictures_lock);
    if (auto it = pictures.find(id); it != pictures.end()) return inline_url(id, *it->second);
    if (pictures.size() >= kMaxPictures || (keep_bytes && inline_bytes + bytes.size() > kInlinePictureBytes)) {
        inline_known[fingerprint] = std::string();
        return "";
    }
    if (keep_bytes) {
        inline_bytes += bytes.size();
        picture->bytes = std::make_shared<const std::string>(std::move(bytes));
    }
    std::string url = inline_url(id, *picture);
    pictures.emplace(id, std::move(picture));
    if (inline_known.size() >= kMaxPictures) inline_known.clear();
    inline_known[fingerprint] = id;
    return url;
}

std::string LocalMediaServer::register_inline_picture(std::string_view address) {
    const std::size_t comma = address.find(',');
    if (comma > 64) return ""; // also when there is none
    const std::string head = lower_ascii(address.substr(0, comma));
    if (!head.starts_with("data:image/") || !head.ends_with(";base64")) return "";
    const std::string fingerprint = fingerprint_of('d', address);
    if (auto known = state_->known_inline(fingerprint)) return *known;
    std::optional<std::string> bytes = from_base64(address.substr(comma + 1), state_->fetch.limits.max_bytes);
    if (!bytes) {
        std::lock_guard lock(state_->pictures_lock);
        state_->inline_known[fingerprint] = std::string();
        return "";
    }
    return state_->keep_inline(fingerprint, std::move(*bytes), {});
}

std::string LocalMediaServer::register_file_picture(const fs::path& path) {
    // Opened without blocking and checked before reading: a FIFO, a device or
    // a directory named as a picture neither stalls the window nor fills the
    // memory.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "";
    struct stat st {};
    std::string result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file past the bytes a picture may have is read only for its size.
        const bool head_only = static_cast<std::size_t>(st.st_size) > state_->fetch.limits.max_bytes;
        const std::string fingerprint = "f" + path.native() + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
                                        std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_size);
        if (auto known = state_->known_inline(fingerprint)) {
            result = *known;
        } else {
            std::string bytes(head_only ? kHeadRead : static_cast<std::size_t>(st.st_size), '\0');
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes.resize(got);
            result = state_->keep_inline(fingerprint, std::move(bytes), path, head_only);
        }
    }
    ::close(fd);
    return result;
}

void LocalMediaServer::drop_inline_pictures() {
    std::lock_guard lock(state_->pictures_lock);
    std::erase_if(state_->pictures, [](const auto& entry) { return entry.second->inline_bytes; });
    state_->inline_known.clear();
    state_->inline_bytes = 0;
}

std::optional<fs::path> LocalMediaServer::save_picture(std::string_view url, const fs::path& folder) {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->secret + "/";
    if (!url.starts_with(prefix)) return std::nullopt;
    const std::string_view id = url.substr(prefix.size(), url.find('/', prefix.size()) - prefix.size());
    std::shared_ptr<const std::string> bytes;
    std::string mime_type;
    {
        std::lock_guard lock(state_->pictures_lock);
        auto it = state_->pictures.find(id);
        if (it == state_->pictures.end() || !it->second->inline_bytes) return std::nullopt;
        if (!it->second->source.empty()) return it->second->source; // the picture's own file
        if (!it->second->bytes) return std::nullopt;
        bytes = it->second->bytes;
        mime_type = it->second->mime_type;
    }
    const std::string extension = mime_type == "image/jpeg" ? "jpg" : mime_type.substr(mime_type.find('/') + 1);
    const fs::path file = folder / ("picture-" + std::string(id.substr(1, 16)) + "." + extension);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::exists(file, ec)) {
        // Written aside and renamed: a viewer never opens half a picture.
        const fs::path part = fs::path(file).concat(".part");
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        out.close();
        if (!out || (fs::rename(part, file, ec), ec)) {
            fs::remove(part, ec);
            return std::nullopt;
        }
    }
    return file;
}

// ---- serving them ----

void LocalMediaServer::State::serve_picture(const Request& r, std::string_view id) {
    std::shared_ptr<RemotePicture> picture;
    {
        std::lock_guard lock(pictures_lock);
        auto it = pictures.find(id);
        if (it != pictures.end()) picture = it->second;
    }
    if (!picture) return send_plain(r.fd, 404, reason_of(404));
    if (picture->oversized) return send_plain(r.fd, 403, reason_of(403)); // opened outside the page only
    auto [bytes, mime_type] = picture_of(picture);
    if (!bytes) return send_plain(r.fd, 502, reason_of(502));
    Range range = resolve_range(r.range, bytes->size());
    if (range.status == 416) return send_plain(r.fd, 416, reason_of(416));
    std::uintmax_t length = bytes->empty() ? 0 : range.end - range.start + 1;
    r.head_sent = true;
    if (!send_all(r.fd, answer_head(range, bytes->size(), length, mime_type)) || r.method == "HEAD") return;
    send_all(r.fd, std::string_view(*bytes).substr(range.start, length));
}

std::pair<std::shared_ptr<const std::string>, std::string>
LocalMediaServer::State::picture_of(const std::shared_ptr<RemotePicture>& picture) {
    std::lock_guard one(picture->fetching);
    {
        std::lock_guard lock(pictures_lock);
        picture->used = ++uses;
        if (picture->bytes) return {picture->bytes, picture->mime_type};
        if (Clock::now() < picture->retry_after) return {};
    }
    std::optional<std::pair<std::string, std::string>> got = fetch_picture(picture->address);
    if (!got) {
        std::lock_guard lock(pictures_lock);
        picture->retry_after = Clock::now() + kFailureKept;
        return {};
    }
    auto bytes = std::make_shared<const std::string>(std::move(got->first));
    keep(picture, bytes, got->second);
    return {bytes, std::move(got->second)};
}

// The picture at `address` and its type, when it is a raster picture within the bounds.
std::optional<std::pair<std::string, std::string>>
LocalMediaServer::State::fetch_picture(const std::string& address) const {
    std::optional<std::string> bytes = ctk_markdown::fetch_web_picture(fetchable(address), fetch.limits, fetch.reach);
    if (!bytes) return std::nullopt;
    std::string format = ctk_markdown::sniff_raster_format(*bytes);
    if (format.empty()) return std::nullopt;
    auto size = ctk_markdown::picture_dimensions(*bytes);
    if (!size || size->first <= 0 || size->second <= 0 || size->first * size->second > fetch.limits.max_pixels)
        return std::nullopt;
    return std::pair{std::move(*bytes), raster_mime(format)};
}

// Keeps a fetched picture; beyond the bound the pictures used longest ago go.
void LocalMediaServer::State::keep(const std::shared_ptr<RemotePicture>& picture,
                                   std::shared_ptr<const std::string> bytes, const std::string& mime_type) {
    std::lock_guard lock(pictures_lock);
    if (picture->bytes || bytes->size() > kKeptPictureBytes) return;
    kept_bytes += bytes->size();
    picture->bytes = std::move(bytes);
    picture->mime_type = mime_type;
    while (kept_bytes > kKeptPictureBytes) {
        RemotePicture* oldest = nullptr;
        for (auto& [id, p] : pictures)
            if (p->bytes && !p->inline_bytes && p != picture && (!oldest || p->used < oldest->used)) oldest = p.get();
        if (!oldest) break;
        kept_bytes -= oldest->bytes->size();
        oldest->bytes.reset();
    }
}

} // namespace pavo_ui::web_view
