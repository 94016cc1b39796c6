#include "pavo_jobs/executor.h"
#include "pavo_ui/web_view/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pavo_ui/web_view/codec.h"

namespace fs = std::filesystem;

namespace pavo_ui::web_view {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kWorkers = 16;
constexpr std::size_t kPictureWorkers = 6;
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
constexpr std::size_t kMaxQueued = 256;
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kChunk = 262144;
constexpr auto kHeadTimeout = std::chrono::seconds(30);

struct FileRecord {
    fs::path path;
    std::string mime_type;
};

// A web picture the view announced, and what its last fetch brought.
struct RemotePicture {
    std::string address;
    std::mutex fetching; // one fetch of an address at a time; the others wait for it
    // Guarded by the state's pictures lock:
    std::shared_ptr<const std::string> bytes;
    std::string mime_type;
    std::pair<std::int64_t, std::int64_t> size{0, 0}; // of a data: picture, in pixels
    Clock::time_point retry_after{};
    std::uint64_t used = 0;
    bool inline_bytes = false; // from a data: address or a file: never fetched, never dropped
    bool oversized = false;    // past what the page is given to draw (kShownPixels, kShownBytes)
    fs::path source;           // the file a picture came from: what its stand-in opens
};

// Asset ids of web pictures start with this letter; those of files are hex.
constexpr char kPictureMark = 'w';

// A request whose head arrived whole.
struct Request {
    int fd = -1;
    std::string method;
    std::string target;
    std::string range;
};

struct Pending {
    int fd = -1;
    std::string head;
    Clock::time_point deadline;
};

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void send_plain(int fd, int status, std::string_view reason) {
    std::string body = std::to_string(status) + " " + std::string(reason) + "\n";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    send_all(fd, text);
}

// Parses "METHOD TARGET HTTP/x" and the Range header of a complete head.
std::optional<Request> parse_head(int fd, std::string_view head) {
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    Request r{.fd = fd,
              .method = std::string(line.substr(0, sp1)),
              .target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1))};
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view h = head.substr(pos, end - pos);
        pos = end + 2;
        auto colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        if (lower_ascii(trim_ascii(h.substr(0, colon))) == "range")
            r.range = std::string(trim_ascii(h.substr(colon + 1)));
    }
    return r;
}

struct Range {
    int status = 200;
    std::uintmax_t start = 0, end = 0;
};

// A run of ASCII digits as a number; values beyond the integer range count as
// larger than any file.
std::uintmax_t digits_value(std::string_view d) {
    std::uintmax_t v = 0;
    for (char c : d) {
        if (v > (UINTMAX_MAX - 9) / 10) return UINTMAX_MAX;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The answer to one Range header for a file of `size` bytes: only a whole
// "bytes=FIRST-LAST" counts; a start past the end is pulled back to the last byte.
Range resolve_range(std::string_view header, std::uintmax_t size) {
    Range r{.status = 200, .start = 0, .end = size > 0 ? size - 1 : 0};
    if (size == 0 || !header.starts_with("bytes=")) return r;
    std::string_view spec = header.substr(6);
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return r;
    std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
    if (!all_digits(first) || !all_digits(last)) return r;
    if (!first.empty()) {
        r.start = std::min(digits_value(first), size - 1);
        r.end = last.empty() ? size - 1 : std::min(digits_value(last), size - 1);
    } else if (!last.empty()) {
        std::uintmax_t length = std::min(digits_value(last), size);
        r.start = size - length;
        r.end = size - 1;
    }
    r.status = r.start > r.end ? 416 : 206;
    return r;
}

std::string reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Internal Server Error";
    }
}

std::vector<std::string_view> path_parts(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    while (!target.empty() && target.back() == '/') target.remove_suffix(1);
    std::vector<std::string_view> parts;
    if (target.empty()) return parts;
    std::size_t pos = 0;
    while (true) {
        auto slash = target.find('/', pos);
        parts.push_back(target.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return parts;
}

// The head of an answer of `length` bytes (`range` of a body of `size`).
std::string answer_head(const Range& range, std::uintmax_t size, std::uintmax_t length, const std::string& mime_type) {
    std::string head = "HTTP/1.1 " + std::to_string(range.status) + " " + reason_of(range.status) +
                       "\r\nContent-Type: " + mime_type + "\r\nContent-Length: " + std::to_string(length) +
                       "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\n"
                       "X-Content-Type-Options: nosniff\r\nCache-Control: private, max-age=3600\r\n";
    if (range.status == 206)
        head += "Content-Range: bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
                std::to_string(size) + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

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

} // namespace

struct LocalMediaServer::State {
    std::string secret;
    PictureFetch fetch;
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    std::recursive_mutex files_lock;
    std::map<std::string, FileRecord, std::less<>> files;
    std::mutex pictures_lock;
    std::map<std::string, std::shared_ptr<RemotePicture>, std::less<>> pictures;
    std::size_t kept_bytes = 0, inline_bytes = 0;
    std::uint64_t uses = 0;
    // What a data: address or a picture file was found to be, by a cheap
    // fingerprint: a streamed answer names the same picture in every update,
    // and its digest alone cost a 20 MB one some 100 ms each time.
    std::unordered_map<std::string, std::string> inline_known; // fingerprint -> picture id, "" when refused

    std::string picture_base() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + secret + "/"; }
    // The URL of a picture kept for the page (guarded by the pictures lock).
    std::string inline_url(std::string_view id, const RemotePicture& p) const {
        return picture_base() + std::string(id) + "/" +
               (p.oversized ? "oversized-" + std::to_string(p.size.first) + "x" + std::to_string(p.size.second)
                            : std::string("picture"));
    }
    // What a fingerprint was found to be: nullopt when not known yet.
    std::optional<std::string> known_inline(const std::string& fingerprint);
    // Keeps `bytes` (a picture's, checked here) under `fingerprint`; the URL,
    // or "" when they are no picture within the bounds or the room is used up.
    std::string keep_inline(const std::string& fingerprint, std::string bytes, const fs::path& source);

    std::mutex queue_lock;
    std::condition_variable queue_cv, picture_cv;
    std::deque<Request> queue, picture_queue;
    bool stopping = false;
    pavo_jobs::Thread acceptor;
    bool closed = false;

    void accept_loop();
    void accept_new(std::vector<Pending>& pending);
    bool read_head(Pending& p);
    void dispatch(Pending& p);
    void worker_loop(bool pictures_pool);
    void serve(const Request& r);
    void stream_file(const Request& r, const FileRecord& record);
    void serve_picture(const Request& r, std::string_view id);
    // The picture's bytes and type, fetched now unless kept or failed lately.
    std::pair<std::shared_ptr<const std::string>, std::string>
    picture_of(const std::shared_ptr<RemotePicture>& picture);
    std::optional<std::pair<std::string, std::string>> fetch_picture(const std::string& address) const;
    void keep(const std::shared_ptr<RemotePicture>& picture, std::shared_ptr<const std::string> bytes,
              const std::string& mime_type);
};

namespace {

void start_workers(const std::shared_ptr<LocalMediaServer::State>& state) {
    for (std::size_t i = 0; i < kWorkers + kPictureWorkers; ++i) {
        const bool pictures = i >= kWorkers;
        pavo_jobs::start_detached([state, pictures] {
            pthread_setname_np(pthread_self(), pictures ? "pavo-marked-pic" : "pavo-marked-rq");
            state->worker_loop(pictures);
        });
    }
}

int open_listener(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "media server socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 128) < 0) {
        int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "media server bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

LocalMediaServer::LocalMediaServer(PictureFetch fetch) : state_(std::make_shared<State>()) {
    state_->secret = base64url(random_bytes(20));
    state_->fetch = std::move(fetch);
    state_->listen_fd = open_listener(state_->port);
    if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) < 0) {
        ::close(state_->listen_fd);
        throw std::system_error(errno, std::generic_category(), "media server pipe");
    }
    start_workers(state_);
    State* s = state_.get();
    state_->acceptor = pavo_jobs::start_thread([s] {
        pthread_setname_np(pthread_self(), "pavo-marked-media");
        s->accept_loop();
    });
}

LocalMediaServer::~LocalMediaServer() {
    close();
}

void LocalMediaServer::close() {
    if (!state_ || state_->closed) return;
    state_->closed = true;
    {
        std::lock_guard lock(state_->queue_lock);
        state_->stopping = true;
    }
    state_->queue_cv.notify_all();
    state_->picture_cv.notify_all();
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(state_->wake[1], &byte, 1);
    state_->acceptor.join();
    ::close(state_->listen_fd);
    ::close(state_->wake[0]);
    ::close(state_->wake[1]);
}

int LocalMediaServer::port() const {
    return state_->port;
}
const std::string& LocalMediaServer::token() const {
    return state_->secret;
}

std::string LocalMediaServer::register_file(const fs::path& path, std::string_view mime_type) {
    fs::path resolved = fs::canonical(path);
    auto mtime = fs::last_write_time(resolved);
    auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
            .count();
    std::uintmax_t size = fs::file_size(resolved);
    std::string signature = resolved.native() + "|" + std::to_string(nanos) + "|" + std::to_string(size);
    std::string asset_id = sha256_hex(signature).substr(0, 24);
    std::string detected = mime_type.empty() ? mime_type_for(resolved) : std::string(mime_type);
    {
        std::lock_guard lock(state_->files_lock);
        state_->files[asset_id] = FileRecord{resolved, detected};
    }
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->secret + "/" + asset_id + "/" +
           percent_encode_segment(resolved.filename().string());
}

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

namespace {

// A fingerprint of a long text that costs a pass of a fast hash: its length,
// its hash and both of its ends.
std::string fingerprint_of(char kind, std::string_view text) {
    const std::size_t ends = std::min<std::size_t>(64, text.size());
    return std::string(1, kind) + std::to_string(text.size()) + "|" +
           std::to_string(std::hash<std::string_view>{}(text)) + "|" + std::string(text.substr(0, ends)) + "|" +
           std::string(text.substr(text.size() - ends));
}

} // namespace

std::optional<std::string> LocalMediaServer::State::known_inline(const std::string& fingerprint) {
    std::lock_guard lock(pictures_lock);
    auto it = inline_known.find(fingerprint);
    if (it == inline_known.end()) return std::nullopt;
    if (it->second.empty()) return std::string();
    auto picture = pictures.find(it->second);
    return picture == pictures.end() ? std::string() : inline_url(it->second, *picture->second);
}

std::string LocalMediaServer::State::keep_inline(const std::string& fingerprint, std::string bytes,
                                                 const fs::path& source) {
    auto refuse = [&] {
        std::lock_guard lock(pictures_lock);
        if (inline_known.size() >= kMaxPictures) inline_known.clear();
        inline_known[fingerprint] = std::string();
        return std::string();
    };
    const std::string format = ctk_markdown::sniff_raster_format(bytes);
    if (format.empty()) return refuse();
    auto size = ctk_markdown::picture_dimensions(bytes);
    if (!size || size->first <= 0 || size->second <= 0 || size->first * size->second > fetch.limits.max_pixels)
        return refuse();
    auto picture = std::make_shared<RemotePicture>();
    picture->inline_bytes = true;
    picture->mime_type = raster_mime(format);
    picture->size = *size;
    picture->oversized = size->first * size->second > kShownPixels || bytes.size() > kShownBytes;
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
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= state_->fetch.limits.max_bytes) {
        const std::string fingerprint = "f" + path.native() + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
                                        std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_size);
        if (auto known = state_->known_inline(fingerprint)) {
            result = *known;
        } else {
            std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes.resize(got);
            result = state_->keep_inline(fingerprint, std::move(bytes), path);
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

std::map<std::string, std::string> LocalMediaServer::register_tree(const fs::path& root) {
    std::map<std::string, std::string> urls;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return urls;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        urls[fs::relative(entry.path(), root).generic_string()] = register_file(entry.path());
    }
    return urls;
}

// ---- the accept loop ----

void LocalMediaServer::State::accept_loop() {
    std::vector<Pending> pending;
    while (true) {
        std::vector<pollfd> fds{{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (const Pending& p : pending) fds.push_back({p.fd, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), 1000);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) accept_new(pending);
        const auto now = Clock::now();
        std::vector<Pending> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            bool readable = i + 2 < fds.size() && fds[i + 2].revents != 0;
            if (readable && !read_head(p)) continue; // closed or answered
            if (p.head.find("\r\n\r\n") != std::string::npos) {
                dispatch(p);
                continue;
            }
            if (now >= p.deadline) {
                ::close(p.fd);
                continue;
            }
            still.push_back(std::move(p));
        }
        pending = std::move(still);
    }
    for (Pending& p : pending) ::close(p.fd);
}

void LocalMediaServer::State::accept_new(std::vector<Pending>& pending) {
    while (true) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        pending.push_back(Pending{fd, {}, Clock::now() + kHeadTimeout});
    }
}

// Reads what arrived; false when the connection is gone (closed here).
bool LocalMediaServer::State::read_head(Pending& p) {
    char buf[4096];
    ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
        ::close(p.fd);
        return false;
    }
    p.head.append(buf, static_cast<std::size_t>(n));
    if (p.head.size() > kMaxHead && p.head.find("\r\n\r\n") == std::string::npos) {
        ::close(p.fd);
        return false;
    }
    return true;
}

void LocalMediaServer::State::dispatch(Pending& p) {
    std::string_view head(p.head);
    head = head.substr(0, head.find("\r\n\r\n"));
    std::optional<Request> r = parse_head(p.fd, head);
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{30, 0};
    ::setsockopt(p.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!r) {
        send_plain(p.fd, 400, "Bad Request");
        ::close(p.fd);
        return;
    }
    std::vector<std::string_view> parts = path_parts(r->target);
    const bool picture = parts.size() >= 2 && parts[0] == secret && parts[1].starts_with(kPictureMark);
    std::deque<Request>& to = picture ? picture_queue : queue;
    std::unique_lock lock(queue_lock);
    if (to.size() >= kMaxQueued) {
        lock.unlock();
        send_plain(p.fd, 503, reason_of(503));
        ::close(p.fd);
        return;
    }
    to.push_back(std::move(*r));
    lock.unlock();
    (picture ? picture_cv : queue_cv).notify_one();
}

// ---- the request pool ----

void LocalMediaServer::State::worker_loop(bool pictures_pool) {
    std::deque<Request>& from = pictures_pool ? picture_queue : queue;
    std::condition_variable& cv = pictures_pool ? picture_cv : queue_cv;
    while (true) {
        Request r;
        {
            std::unique_lock lock(queue_lock);
            cv.wait(lock, [&] { return stopping || !from.empty(); });
            if (from.empty()) return;
            r = std::move(from.front());
            from.pop_front();
        }
        serve(r);
        ::shutdown(r.fd, SHUT_WR);
        ::close(r.fd);
    }
}

void LocalMediaServer::State::serve(const Request& r) {
    if (r.method != "GET" && r.method != "HEAD") return send_plain(r.fd, 405, reason_of(405));
    std::vector<std::string_view> parts = path_parts(r.target);
    if (parts.size() < 2 || parts[0] != secret) return send_plain(r.fd, 404, reason_of(404));
    if (parts[1].starts_with(kPictureMark)) return serve_picture(r, parts[1]);
    std::optional<FileRecord> record;
    {
        std::lock_guard lock(files_lock);
        auto it = files.find(parts[1]);
        if (it != files.end()) record = it->second;
    }
    if (!record) return send_plain(r.fd, 404, reason_of(404));
    stream_file(r, *record);
}

void LocalMediaServer::State::stream_file(const Request& r, const FileRecord& record) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(record.path, ec);
    std::ifstream in(record.path, std::ios::binary);
    if (ec || !in) return send_plain(r.fd, 500, reason_of(500));
    Range range = resolve_range(r.range, size);
    if (range.status == 416) return send_plain(r.fd, 416, reason_of(416));
    std::uintmax_t length = size > 0 ? range.end - range.start + 1 : 0;
    if (!send_all(r.fd, answer_head(range, size, length, record.mime_type)) || r.method == "HEAD" || length == 0)
        return;
    in.seekg(static_cast<std::streamoff>(range.start));
    std::vector<char> chunk(kChunk);
    std::uintmax_t remaining = length;
    while (remaining > 0) {
        in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(kChunk, remaining)));
        std::streamsize got = in.gcount();
        if (got <= 0) return; // the file became shorter
        if (!send_all(r.fd, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) return;
        remaining -= static_cast<std::uintmax_t>(got);
    }
}

// ---- web pictures ----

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

// ---- names ----

std::string mime_type_for(const fs::path& name) {
    static const std::map<std::string, std::string, std::less<>> table{
        {".aac", "audio/aac"},         {".avi", "video/x-msvideo"}, {".bmp", "image/bmp"},
        {".css", "text/css"},          {".flac", "audio/flac"},     {".gif", "image/gif"},
        {".htm", "text/html"},         {".html", "text/html"},      {".ico", "image/vnd.microsoft.icon"},
        {".jpeg", "image/jpeg"},       {".jpg", "image/jpeg"},      {".js", "text/javascript"},
        {".json", "application/json"}, {".m4a", "audio/mp4"},       {".mov", "video/quicktime"},
        {".mp3", "audio/mpeg"},        {".mp4", "video/mp4"},       {".oga", "audio/ogg"},
        {".ogg", "audio/ogg"},         {".ogv", "video/ogg"},       {".opus", "audio/opus"},
        {".pdf", "application/pdf"},   {".png", "image/png"},       {".svg", "image/svg+xml"},
        {".txt", "text/plain"},        {".wav", "audio/x-wav"},     {".weba", "audio/webm"},
        {".webm", "video/webm"},       {".webp", "image/webp"},     {".mkv", "video/x-matroska"},
    };
    auto it = table.find(lower_ascii(name.extension().string()));
    return it == table.end() ? "application/octet-stream" : it->second;
}

std::string percent_encode_segment(std::string_view text) {
    return percent_encode(text, "-._~");
}

} // namespace pavo_ui::web_view
