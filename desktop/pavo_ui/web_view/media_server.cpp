/*
 * Serves registered files and pictures over HTTP on the loopback interface, under a path that
 * starts with a random secret. One thread accepts connections and collects their heads without
 * blocking; dispatch then hands each complete request to one of two queues, and worker threads
 * answer and close it. The threads share one State: queue_lock guards both queues and `stopping`,
 * files_lock the registered files. Registering gives the URL that a later request is looked up by.
 * Closing stops the workers and joins the accepting thread before its descriptors go.
 */
#include "pavo_ui/web_view/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "pavo_base/errors.h"
#include "pavo_jobs/executor.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/media_server_internal.h"

namespace fs = std::filesystem;

namespace pavo_ui::web_view {

using namespace media_detail; // the server's own types and its HTTP

namespace {

constexpr std::size_t kWorkers = 16;
// Pictures have their own workers because one may have to be fetched from the web first; slow
// fetches then cannot take up the threads that serve files.
constexpr std::size_t kPictureWorkers = 6;
constexpr std::size_t kMaxQueued = 256;
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kChunk = 262144;
// Counted from the accept and not extended by arriving bytes, so a client that trickles its head
// is dropped too.
constexpr auto kHeadTimeout = std::chrono::seconds(30);

// Asks the workers to return once the queued requests are served.
void stop_workers(LocalMediaServer::State& state) {
    {
        // Set under the lock the workers wait with: otherwise one could check `stopping`, miss the
        // notification and then sleep on.
        std::lock_guard lock(state.queue_lock);
        state.stopping = true;
    }
    state.queue_cv.notify_all();
    state.picture_cv.notify_all();
}

void start_workers(const std::shared_ptr<LocalMediaServer::State>& state) {
    for (std::size_t i = 0; i < kWorkers + kPictureWorkers; ++i) {
        // Indexes 0 to 15 serve the ordinary queue, 16 to 21 the picture queue.
        const bool pictures = i >= kWorkers;
        // They return once the server closes (its `stopping`), with the web view, or
        // at the program's end, whichever comes first.
        pavo_jobs::start_background(
            pictures ? "media picture worker" : "media request worker",
            [state, pictures] {
                pthread_setname_np(pthread_self(), pictures ? "pavo-marked-pic" : "pavo-marked-rq");
                state->worker_loop(pictures);
            },
            [weak = std::weak_ptr(state)] {
                if (const auto alive = weak.lock()) stop_workers(*alive);
            });
    }
}

int open_listener(int& port) {
    // Non-blocking because accept_new accepts until nothing is left; a blocking listener would
    // hang the loop there.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "media server socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname reads it back below for the URLs.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 128) < 0) {
        // Saved first, since close may overwrite errno.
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

// The port and the secret are set before any thread starts, so URLs can be handed out at once.
// Without `serve_now`, connections wait in the listener's backlog until serve() is called.
LocalMediaServer::LocalMediaServer(PictureFetch fetch, bool serve_now) : state_(std::make_shared<State>()) {
    state_->secret = base64url(random_bytes(20));
    state_->fetch = std::move(fetch);
    state_->listen_fd = open_listener(state_->port);
    if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) < 0) {
        ::close(state_->listen_fd);
        throw std::system_error(errno, std::generic_category(), "media server pipe");
    }
    if (serve_now) serve();
}

void LocalMediaServer::serve() {
    if (state_->closed || state_->serving) return;
    state_->serving = true;
    start_workers(state_);
    // A plain pointer is enough here: close() joins this thread while the server still holds the
    // State.
    State* s = state_.get();
    state_->acceptor = pavo_jobs::start_thread([s] {
        pthread_setname_np(pthread_self(), "pavo-marked-media");
        s->accept_loop();
    });
}

LocalMediaServer::~LocalMediaServer() {
    close();
}

// A second call returns at once, so the destructor may follow an explicit close. The byte in the
// pipe wakes the accept loop from its poll, and the descriptors are closed only after the join, as
// the loop still uses them until then.
void LocalMediaServer::close() {
    if (!state_ || state_->closed) return;
    state_->closed = true;
    stop_workers(*state_);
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

// Throws when the file is missing. Registering an unchanged file again gives the same URL, and the
// type given last replaces the earlier one.
std::string LocalMediaServer::register_file(const fs::path& path, std::string_view mime_type) {
    fs::path resolved = fs::canonical(path);
    auto mtime = fs::last_write_time(resolved);
    auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
            .count();
    std::uintmax_t size = fs::file_size(resolved);
    // Time and size are part of the id, so a changed file gets a new URL and the page does not
    // show the answer it cached for the old one.
    std::string signature = resolved.native() + "|" + std::to_string(nanos) + "|" + std::to_string(size);
    std::string asset_id = sha256_hex(signature).substr(0, 24);
    std::string detected = mime_type.empty() ? mime_type_for(resolved) : std::string(mime_type);
    {
        std::lock_guard lock(state_->files_lock);
        state_->files[asset_id] = FileRecord{resolved, detected};
    }
    // The file name at the end is not used for the lookup: serve reads only the secret and the id.
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->secret + "/" + asset_id + "/" +
           percent_encode_segment(resolved.filename().string());
}

std::map<std::string, std::string> LocalMediaServer::register_tree(const fs::path& root) {
    std::map<std::string, std::string> urls;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return urls;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Keys are relative with forward slashes, such as "css/page.css". A file that vanishes
        // during the walk makes register_file throw, which ends the whole call.
        urls[fs::relative(entry.path(), root).generic_string()] = register_file(entry.path());
    }
    return urls;
}

// ---- the accept loop ----

void LocalMediaServer::State::accept_loop() {
    std::vector<Pending> pending;
    while (true) {
        // The listener is entry 0 and the wake pipe entry 1, so pending[i] belongs to fds[i + 2].
        std::vector<pollfd> fds{{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (const Pending& p : pending) fds.push_back({p.fd, POLLIN, 0});
        // Wakes at least once a second, so that deadlines are checked even when nothing arrives.
        int n = ::poll(fds.data(), fds.size(), 1000);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) accept_new(pending);
        const auto now = Clock::now();
        std::vector<Pending> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            // accept_new may have added connections that were not polled in this round; the bounds
            // check leaves them for the next one.
            bool readable = i + 2 < fds.size() && fds[i + 2].revents != 0;
            if (readable && !read_head(p)) continue; // closed or answered
            if (p.head.find("\r\n\r\n") != std::string::npos) {
                // From here the descriptor belongs to dispatch, so the connection is not kept in
                // `still`.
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
    // These never became requests, so no worker would close them.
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
    // Nothing to read yet is no failure; the connection stays pending until its deadline.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
        ::close(p.fd);
        return false;
    }
    p.head.append(buf, static_cast<std::size_t>(n));
    // Checked after appending: up to 16384 bytes can be held and 4096 more arrive, so a head that
    // ends within those 20480 bytes still passes.
    if (p.head.size() > kMaxHead && p.head.find("\r\n\r\n") == std::string::npos) {
        ::close(p.fd);
        return false;
    }
    return true;
}

void LocalMediaServer::State::dispatch(Pending& p) {
    std::string_view head(p.head);
    // Whatever follows the blank line is dropped; a request's body is not read.
    head = head.substr(0, head.find("\r\n\r\n"));
    std::optional<Request> r = parse_head(p.fd, head);
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
    // The socket blocks again by now, as send_all takes a full buffer for a failure. The limit
    // makes a send fail after 30 seconds without progress, so a client that stops reading cannot
    // hold a worker for good.
    timeval tv{30, 0};
    ::setsockopt(p.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!r) {
        send_plain(p.fd, 400, "Bad Request");
        ::close(p.fd);
        return;
    }
    std::vector<std::string_view> parts = path_parts(r->target);
    // The secret is checked here too, so a wrong one cannot take a place in the picture queue. The
    // parts point into the request's target and must not be used once it is moved below.
    const bool picture = parts.size() >= 2 && parts[0] == secret && parts[1].starts_with(kPictureMark);
    std::deque<Request>& to = picture ? picture_queue : queue;
    std::unique_lock lock(queue_lock);
    if (to.size() >= kMaxQueued) {
        // Released before answering, because the send may block and the workers need this lock to
        // take requests.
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
            // Reached with an empty queue only when stopping, so requests already queued are still
            // answered first.
            if (from.empty()) return;
            r = std::move(from.front());
            from.pop_front();
        }
        try {
            serve(r);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "the request ends; the page shows the item's stand-in");
            // Once a head has gone out, a second answer would land inside the body; the connection
            // is just closed then.
            if (!r.head_sent) send_plain(r.fd, 500, reason_of(500));
        }
        ::shutdown(r.fd, SHUT_WR);
        ::close(r.fd);
    }
}

void LocalMediaServer::State::serve(const Request& r) {
    if (r.method != "GET" && r.method != "HEAD") return send_plain(r.fd, 405, reason_of(405));
    std::vector<std::string_view> parts = path_parts(r.target);
    // A wrong secret gets the same 404 as an unknown id, so the answer does not tell which of them
    // failed.
    if (parts.size() < 2 || parts[0] != secret) return send_plain(r.fd, 404, reason_of(404));
    if (parts[1].starts_with(kPictureMark)) return serve_picture(r, parts[1]);
    std::optional<FileRecord> record;
    {
        // The record is copied out, so that the lock is not held while a file is streamed.
        std::lock_guard lock(files_lock);
        auto it = files.find(parts[1]);
        if (it != files.end()) record = it->second;
    }
    if (!record) return send_plain(r.fd, 404, reason_of(404));
    stream_file(r, *record);
}

void LocalMediaServer::State::stream_file(const Request& r, const FileRecord& record) {
    std::error_code ec;
    // Read anew for each request, since the file may have changed after it was registered.
    std::uintmax_t size = fs::file_size(record.path, ec);
    std::ifstream in(record.path, std::ios::binary);
    if (ec || !in) return send_plain(r.fd, 500, reason_of(500));
    Range range = resolve_range(r.range, size);
    if (range.status == 416) return send_plain(r.fd, 416, reason_of(416));
    std::uintmax_t length = size > 0 ? range.end - range.start + 1 : 0;
    // Set before the send, as a head sent only in part also rules out another answer.
    r.head_sent = true;
    if (!send_all(r.fd, answer_head(range, size, length, record.mime_type)) || r.method == "HEAD" || length == 0)
        return;
    in.seekg(static_cast<std::streamoff>(range.start));
    std::vector<char> chunk(kChunk);
    std::uintmax_t remaining = length;
    while (remaining > 0) {
        // 600000 bytes go out as 262144, 262144 and 75712, so memory stays at one chunk per
        // request and nothing past the range is read.
        in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(kChunk, remaining)));
        std::streamsize got = in.gcount();
        if (got <= 0) return; // the file became shorter
        if (!send_all(r.fd, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) return;
        remaining -= static_cast<std::uintmax_t>(got);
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
    // Only the last extension counts, in any case: "a.b.MP3" is found as ".mp3". A name without
    // one gets the general binary type.
    auto it = table.find(lower_ascii(name.extension().string()));
    return it == table.end() ? "application/octet-stream" : it->second;
}

std::string percent_encode_segment(std::string_view text) {
    return percent_encode(text, "-._~");
}

} // namespace pavo_ui::web_view
