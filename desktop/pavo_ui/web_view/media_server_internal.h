// What the media server's files share (not for other files): the server's
// state, the requests its threads pass on, and the HTTP of its answers.
// media_server.cpp accepts, reads request heads and serves files;
// media_pictures.cpp registers, fetches, keeps and serves pictures;
// media_http.cpp reads a request head and writes answer heads and ranges.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_ui/web_view/picture_fetch.h"

namespace pavo_ui::web_view {
namespace media_detail {

using Clock = std::chrono::steady_clock;

struct FileRecord {
    std::filesystem::path path;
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
    bool inline_bytes = false;    // from a data: address or a file: never fetched, never dropped
    bool oversized = false;       // past what the page is given to draw (kShownPixels, kShownBytes)
    std::filesystem::path source; // the file a picture came from: what its stand-in opens
};

// Asset ids of web pictures start with this letter; those of files are hex.
inline constexpr char kPictureMark = 'w';

// A request whose head arrived whole.
struct Request {
    int fd = -1;
    std::string method;
    std::string target;
    std::string range;
    // Set once the answer's head went out: a failure after it ends the
    // answer short, one before it is answered 500.
    mutable bool head_sent = false;
};

// A connection whose request head is still coming.
struct Pending {
    int fd = -1;
    std::string head;
    Clock::time_point deadline;
};

bool send_all(int fd, std::string_view data);
// A plain-text answer of `status` alone ("404 Not Found"), closing the connection.
void send_plain(int fd, int status, std::string_view reason);
// Parses "METHOD TARGET HTTP/x" and the Range header of a complete head.
std::optional<Request> parse_head(int fd, std::string_view head);

struct Range {
    int status = 200;
    std::uintmax_t start = 0, end = 0;
};

// The answer to one Range header for a file of `size` bytes: only a whole
// "bytes=FIRST-LAST" counts; a start past the end is pulled back to the last byte.
Range resolve_range(std::string_view header, std::uintmax_t size);
std::string reason_of(int status);
// The segments of a request target's path, without its query.
std::vector<std::string_view> path_parts(std::string_view target);
// The head of an answer of `length` bytes (`range` of a body of `size`).
std::string answer_head(const Range& range, std::uintmax_t size, std::uintmax_t length, const std::string& mime_type);

// The state of one LocalMediaServer (media_server.h): the sockets, the table
// and the threads, shared with the request threads.
struct ServerState {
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
    // `head_only`: `bytes` are only the start of the file `source`, read for its size.
    std::string keep_inline(const std::string& fingerprint, std::string bytes, const std::filesystem::path& source,
                            bool head_only = false);

    std::mutex queue_lock;
    std::condition_variable queue_cv, picture_cv;
    std::deque<Request> queue, picture_queue;
    bool stopping = false;
    pavo_jobs::Thread acceptor;
    bool closed = false;
    bool serving = false; // the accept loop and the workers run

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

} // namespace media_detail

} // namespace pavo_ui::web_view
