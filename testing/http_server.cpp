/*
 * Runs a scripted HTTP/1.1 server on a loopback port and answers requests with responses or
 * handlers queued beforehand. An acceptor thread hands connections to worker threads, which read a
 * request, record it, pick an answer and write it, until the connection can't be reused. One mutex
 * guards the routes, recorded requests, open descriptors and stop flag; one condition variable
 * wakes both waiting tests and delayed answers. Reads also watch a pipe, so that stop() can end
 * the threads before joining them. A small class at the end holds a port that refuses connections.
 */
#include "testing/http_server.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

// The casts are needed because std::tolower is undefined for negative values other than EOF, and a
// plain char may be negative.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The result is a view into the caller's buffer, so it has to be copied before that buffer
// changes.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // The status line still gets a phrase for an unlisted code: 418 goes out as "418 Status"
        // unless the response brings its own reason.
        default: return "Status";
    }
}

bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Chunk sizes are hexadecimal on the wire: 26 bytes give "1a".
std::string hex(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

} // namespace

// ---- RecordedRequest -------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // When a header is repeated, the first one received wins.
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// The first question mark splits the target: "/a?x=1&y=?" has the path "/a" and the query
// "x=1&y=?". Percent-escapes are left as they are.
std::string RecordedRequest::path() const {
    auto q = target.find('?');
    return q == std::string::npos ? target : target.substr(0, q);
}

std::string RecordedRequest::query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// ---- ScriptedResponse ------------------------------------------------------

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
    return text(status, std::move(body), "application/json");
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
    ScriptedResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    // A single chunk without delay lets respond() send head and body in one write.
    r.chunks.push_back({std::move(body), {}});
    return r;
}

ScriptedResponse ScriptedResponse::chunked(int status, std::vector<BodyChunk> chunks, std::string content_type) {
    ScriptedResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.chunks = std::move(chunks);
    r.framing = Framing::chunked;
    return r;
}

// Events are sent as given, so each chunk must already contain its "data:" prefix and closing
// blank line.
ScriptedResponse ScriptedResponse::sse(std::vector<BodyChunk> events) {
    auto r = chunked(200, std::move(events), "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

namespace {
// Without a head or raw bytes, respond() writes nothing and goes straight to the ending.
ScriptedResponse no_answer(ScriptedResponse::Ending ending) {
    ScriptedResponse r;
    r.send_head = false;
    r.ending = ending;
    return r;
}
} // namespace

ScriptedResponse ScriptedResponse::stall() {
    return no_answer(Ending::stall);
}
ScriptedResponse ScriptedResponse::reset() {
    return no_answer(Ending::reset);
}
ScriptedResponse ScriptedResponse::close() {
    return no_answer(Ending::close);
}

// The bytes take the place of status line, headers and chunks alike, so the connection is not
// reused after them.
ScriptedResponse ScriptedResponse::raw_bytes(std::string bytes, Ending ending) {
    ScriptedResponse r;
    r.raw = std::move(bytes);
    r.ending = ending;
    return r;
}

ScriptedResponse& ScriptedResponse::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

ScriptedResponse& ScriptedResponse::after(std::chrono::milliseconds delay_before_head) {
    delay = delay_before_head;
    return *this;
}

ScriptedResponse& ScriptedResponse::then(Ending what) {
    ending = what;
    return *this;
}

// Joins the pieces without their chunk framing; respond() derives Content-Length from the size of
// this.
std::string ScriptedResponse::body() const {
    std::string out;
    for (const auto& c : chunks) out += c.data;
    return out;
}

// ---- HttpServer ------------------------------------------------------------

struct HttpServer::Impl {
    struct Route {
        std::string method;
        std::string path;
        // Starts with one handler and never becomes empty, since pick() leaves the last one in
        // place.
        std::deque<RequestHandler> answers;
    };

    int listen_fd = -1;
    int port = 0;
    int wake[2] = {-1, -1}; // written once at stop; every poll watches the read end

    mutable std::mutex mutex;
    // Signalled both for a new request and for stop(), so every waiter has to test its own
    // condition.
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<Route> routes;
    std::deque<RequestHandler> fallback;
    std::vector<RecordedRequest> recorded;
    int connections = 0;
    // Sockets of live connections, which stop() shuts down. A descriptor must leave the set before
    // it is closed, or its number could by then belong to something else.
    std::set<int> open_fds;
    std::thread acceptor;
    struct Worker {
        std::thread thread;
        // Shared, because the thread sets it while its Worker entry may be moved inside the
        // vector.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;

    // Waits for `fd` to become readable. False when the server stops first.
    bool wait_readable(int fd) {
        // The byte in the wake pipe is never read, so the pipe stays readable and ends every later
        // poll too. It is tested before `fd`, so stopping wins over data that is still waiting.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (fds[1].revents) return false;
            if (fds[0].revents) return true;
        }
    }

    // Appends what arrives on `fd` to `buf`. False on end of stream, error or stop.
    bool read_more(int fd, std::string& buf) {
        if (!wait_readable(fd)) return false;
        char tmp[16384];
        ssize_t n;
        do n = ::recv(fd, tmp, sizeof tmp, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    static bool write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE,
            // which would by default end the process. send() may take only part: if 4 of 10 bytes
            // go out, the next round sends the other 6.
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sleeps, cut short by stop(). False when the server is stopping.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // A zero delay skips the wait but still reports stopping, and that lets stop() end the
        // repeat loop in respond().
        if (d.count() > 0) changed.wait_for(lock, d, [&] { return stopping; });
        return !stopping;
    }

    // Reads one request from `fd` (`buf` keeps bytes that belong to the next one).
    std::optional<RecordedRequest> read_request(int fd, std::string& buf, int connection) {
        std::size_t head_end;
        // The buffer is searched before reading, as the previous call may have left a complete
        // head in it.
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(fd, buf)) return std::nullopt;
        RecordedRequest req;
        req.connection = connection;
        // A view into `buf`: it is valid only until the next read_more(), which may move the
        // buffer. Everything needed later is copied into `req` before that.
        std::string_view head(buf.data(), head_end);
        auto line_end = head.find("\r\n");
        std::string_view first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4. Fewer than two spaces means it is no request line, and the connection is
        // dropped.
        auto sp2 = first.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
        req.method = std::string(first.substr(0, sp1));
        req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        req.version = std::string(first.substr(sp2 + 1));
        // A head without headers has no line break inside it, so the loop below is skipped.
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto e = head.find("\r\n", pos);
            if (e == std::string_view::npos) e = head.size();
            auto line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            // A line without a colon is left out of `headers` but remains in `raw`.
            if (colon != std::string_view::npos)
                req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
            pos = e + 2;
        }
        std::size_t body_start = head_end + 4;

        auto te = req.header("Transfer-Encoding");
        auto cl = req.header("Content-Length");
        bool chunked = te && te->find("chunked") != std::string::npos;
        // Chunked framing takes precedence over Content-Length. A length that is not a number
        // makes std::stoul throw, which serve() catches.
        std::size_t length = (!chunked && cl) ? std::stoul(*cl) : 0;
        if (auto expect = req.header("Expect"); expect && iequals(*expect, "100-continue") && (chunked || length > 0)) {
            // The client may be holding its body back until it sees this line. If body bytes are
            // already in the buffer, it is not waiting and nothing is sent.
            if (buf.size() == body_start && !write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        }

        std::size_t end;
        if (chunked) {
            std::size_t p = body_start;
            for (;;) {
                std::size_t le;
                while ((le = buf.find("\r\n", p)) == std::string::npos)
                    if (!read_more(fd, buf)) return std::nullopt;
                // For "5\r\nhello\r\n" the size is 5, `p` moves past the size line, and 7 bytes
                // are awaited: the data and its line break. std::stoul stops at a ';', so chunk
                // extensions are ignored.
                std::size_t size = std::stoul(buf.substr(p, le - p), nullptr, 16);
                p = le + 2;
                if (size == 0) {
                    // Trailer section, ended by an empty line.
                    for (;;) {
                        while ((le = buf.find("\r\n", p)) == std::string::npos)
                            if (!read_more(fd, buf)) return std::nullopt;
                        // After "0\r\n\r\n" the first line found is already empty, so `p` ends
                        // just behind the body. Trailer fields are skipped, though `raw` keeps
                        // them.
                        bool empty = le == p;
                        p = le + 2;
                        if (empty) break;
                    }
                    break;
                }
                while (buf.size() < p + size + 2)
                    if (!read_more(fd, buf)) return std::nullopt;
                req.body.append(buf, p, size);
                p += size + 2;
            }
            end = p;
        } else {
            while (buf.size() < body_start + length)
                if (!read_more(fd, buf)) return std::nullopt;
            req.body = buf.substr(body_start, length);
            end = body_start + length;
        }
        // `raw` keeps the original chunk framing, while `body` has it removed. Erasing exactly
        // these bytes leaves a pipelined request at the start of the buffer.
        req.raw = buf.substr(0, end);
        buf.erase(0, end);
        return req;
    }

    // Routes are tried in the order they were added, and an empty method matches any. The handler
    // is returned as a copy and called after the lock is released, so it may itself use the
    // server.
    RequestHandler pick(const RecordedRequest& req) {
        std::lock_guard lock(mutex);
        auto path = req.path();
        for (auto& r : routes) {
            if (r.path == path && (r.method.empty() || r.method == req.method) && !r.answers.empty()) {
                auto h = r.answers.front();
                // With answers A and B queued, the first request gets A and all later ones get B.
                if (r.answers.size() > 1) r.answers.pop_front();
                return h;
            }
        }
        if (!fallback.empty()) {
            auto h = fallback.front();
            if (fallback.size() > 1) fallback.pop_front();
            return h;
        }
        // An unexpected request gets a 404 that names it, so the failing test shows what was asked
        // for. Quotes and backslashes are escaped to fit the JSON string.
        return [](const RecordedRequest& q) {
            std::string what = q.method + " " + q.target;
            std::string escaped;
            for (char c : what) {
                if (c == '"' || c == '\\') escaped += '\\';
                escaped += c;
            }
            return ScriptedResponse::json(404, "{\"error\": \"no scripted answer for " + escaped + "\"}");
        };
    }

    void reset_connection(int& fd) {
        // Lingering for zero seconds makes close() drop unsent data and send a TCP reset instead
        // of the usual orderly end.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close_fd(fd);
    }

    void close_fd(int& fd) {
        // The descriptor is taken by reference and set to -1, so the close at the end of serve()
        // does nothing after a reset.
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex);
            open_fds.erase(fd);
        }
        ::close(fd);
        fd = -1;
    }

    // Holds the connection open, discarding input, until the peer closes or the server stops.
    void stall(int fd) {
        // Cleared after each read, so a peer that keeps sending does not fill memory.
        std::string sink;
        while (read_more(fd, sink)) sink.clear();
    }

    // Writes the answer. True when the connection can take another request.
    bool respond(int& fd, const ScriptedResponse& r, const RecordedRequest& req) {
        if (!pause(r.delay)) return false;
        bool ok = true;
        // With until_close framing the end of the connection marks the end of the body, so it
        // can't stay open.
        bool keep = r.keep_alive && r.framing != ScriptedResponse::Framing::until_close;
        if (auto c = req.header("Connection"); c && iequals(*c, "close")) keep = false;
        if (req.version == "HTTP/1.0") keep = false;

        if (r.raw) {
            ok = write_all(fd, *r.raw);
        } else if (r.send_head) {
            std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                               (r.reason.empty() ? reason_phrase(r.status) : r.reason) + "\r\n";
            for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
            // A declared length can differ from the body on purpose: 10 declared for 5 bytes
            // leaves the client waiting for 5 more. A Content-Length header set by the test wins
            // over both.
            if (r.framing == ScriptedResponse::Framing::content_length && !has_header(r.headers, "Content-Length"))
                head += "Content-Length: " + std::to_string(r.declared_length.value_or(r.body().size())) + "\r\n";
            if (r.framing == ScriptedResponse::Framing::chunked && !has_header(r.headers, "Transfer-Encoding"))
                head += "Transfer-Encoding: chunked\r\n";
            if (!keep && !has_header(r.headers, "Connection")) head += "Connection: close\r\n";
            head += "\r\n";
            bool no_body = req.method == "HEAD";
            // The head goes out alone if the first chunk is delayed, so the client sees the status
            // before the wait. Otherwise it is joined to the first chunk below.
            if (r.chunks.empty() || r.chunks.front().delay.count() > 0 || no_body) {
                ok = write_all(fd, head);
                head.clear();
            }
            for (std::size_t i = 0; ok && !no_body && i < r.chunks.size(); ++i) {
                const auto& c = r.chunks[i];
                if (!pause(c.delay)) return false;
                std::string piece = std::move(head);
                // A moved-from string has no specified content; clearing it ensures that only the
                // first piece carries the head.
                head.clear();
                if (r.framing == ScriptedResponse::Framing::chunked) {
                    // An empty chunk is left out, because a size of 0 would end the body early.
                    if (!c.data.empty()) piece += hex(c.data.size()) + "\r\n" + c.data + "\r\n";
                } else {
                    piece += c.data;
                }
                ok = write_all(fd, piece);
            }
            // Sends the last chunk again and again until a write fails or the server stops.
            while (ok && !no_body && r.ending == ScriptedResponse::Ending::repeat && !r.chunks.empty()) {
                const auto& c = r.chunks.back();
                if (!pause(c.delay)) return false;
                ok = write_all(fd, r.framing == ScriptedResponse::Framing::chunked
                                       ? hex(c.data.size()) + "\r\n" + c.data + "\r\n"
                                       : c.data);
            }
            // The closing zero chunk is sent only for a complete answer; with the other endings
            // the client can tell that the body was cut off.
            if (ok && !no_body && r.framing == ScriptedResponse::Framing::chunked &&
                r.ending == ScriptedResponse::Ending::complete)
                ok = write_all(fd, "0\r\n\r\n");
        }
        if (!ok) return false;

        switch (r.ending) {
            case ScriptedResponse::Ending::complete:
                // The server can't know where raw bytes end as a response, so the connection is
                // closed after them.
                if (r.raw) return false;
                return keep;
            case ScriptedResponse::Ending::stall: stall(fd); return false;
            case ScriptedResponse::Ending::reset: reset_connection(fd); return false;
            // Ends the sending side first; serve() then closes the socket.
            case ScriptedResponse::Ending::close: ::shutdown(fd, SHUT_WR); return false;
            case ScriptedResponse::Ending::repeat: return false;
        }
        return false;
    }

    void serve(int fd, int connection) {
        std::string buf;
        for (;;) {
            std::optional<RecordedRequest> req;
            try {
                req = read_request(fd, buf, connection);
            } catch (const std::exception&) { // malformed sizes: drop the connection
            }
            if (!req) break;
            {
                // Recorded before the answer is chosen, so wait_for_requests() returns even if the
                // answer is delayed or stalls.
                std::lock_guard lock(mutex);
                recorded.push_back(*req);
            }
            changed.notify_all();
            ScriptedResponse answer;
            try {
                answer = pick(*req)(*req);
            } catch (const std::exception& e) {
                // A failing test handler must not end the whole test process.
                answer = ScriptedResponse::text(500, std::string("handler failed: ") + e.what());
            }
            if (!respond(fd, answer, *req)) break;
        }
        close_fd(fd);
    }

    void accept_loop() {
        for (;;) {
            if (!wait_readable(listen_fd)) return;
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept, for instance when the client has already gone, must not end the
            // loop.
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex);
            // Tested under the same lock that registers the connection, so one accepted while
            // stop() begins is closed here and gets no worker.
            if (stopping) {
                ::close(fd);
                return;
            }
            open_fds.insert(fd);
            int index = connections++;
            // Join connections that have ended, so long runs do not pile up threads.
            std::erase_if(workers, [](Worker& w) {
                // Joining under the lock can't deadlock: the flag is set after serve() has
                // returned, when the thread no longer needs the mutex.
                if (!w.done->load()) return false;
                w.thread.join();
                return true;
            });
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({std::thread([this, fd, index, done] {
                                   serve(fd, index);
                                   done->store(true);
                               }),
                               done});
        }
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    auto& d = *impl_;
    if (::pipe2(d.wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    d.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d.listen_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname() reads back below. Tests
    // running side by side therefore don't collide.
    addr.sin_port = 0;
    if (::bind(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(d.listen_fd, 128) != 0)
        throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    d.port = ntohs(addr.sin_port);
    // Started last, because the thread uses the pipe and the listening socket at once.
    d.acceptor = std::thread([&d] { d.accept_loop(); });
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::stop() {
    auto& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        // A second call returns here, so the destructor may follow an explicit stop().
        if (d.stopping) return;
        d.stopping = true;
    }
    // Wakes answers waiting in pause(); the byte written next wakes the threads blocked in poll().
    d.changed.notify_all();
    char c = 1;
    (void)!::write(d.wake[1], &c, 1);
    // The acceptor must end before its socket is closed, or it could poll a number that has been
    // reused.
    d.acceptor.join();
    ::close(d.listen_fd);
    d.listen_fd = -1;
    // A worker may be blocked sending to a peer that no longer reads (a long
    // answer whose client gave up behind a front that stays): shutting its
    // socket down ends that send, so the join below cannot wait for ever.
    {
        std::lock_guard lock(d.mutex);
        // Shut down and not closed, since each worker still owns its descriptor. The lock ends
        // before the join, because workers need the mutex in close_fd() to finish.
        for (int fd : d.open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor is gone, so the worker list no longer grows.
    for (auto& w : d.workers) w.thread.join();
    d.workers.clear();
    for (int fd : d.open_fds) ::close(fd);
    d.open_fds.clear();
    ::close(d.wake[0]);
    ::close(d.wake[1]);
}

int HttpServer::port() const {
    return impl_->port;
}

std::string HttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// The target is appended unchanged, so it needs its leading slash.
std::string HttpServer::url(std::string_view target) const {
    return base_url() + std::string(target);
}

void HttpServer::on(std::string method, std::string path, ScriptedResponse response) {
    // Each call returns a copy, as the same handler can serve many requests.
    on(std::move(method), std::move(path), [r = std::move(response)](const RecordedRequest&) { return r; });
}

// Repeating a method and path queues a further answer for that route instead of replacing the
// first.
void HttpServer::on(std::string method, std::string path, RequestHandler handler) {
    std::lock_guard lock(impl_->mutex);
    for (auto& r : impl_->routes) {
        if (r.method == method && r.path == path) {
            r.answers.push_back(std::move(handler));
            return;
        }
    }
    impl_->routes.push_back({std::move(method), std::move(path), {std::move(handler)}});
}

void HttpServer::enqueue(ScriptedResponse response) {
    enqueue([r = std::move(response)](const RecordedRequest&) { return r; });
}

// Used for requests that no route matches, in order, with the last one repeated.
void HttpServer::enqueue(RequestHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback.push_back(std::move(handler));
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returned as a copy, so the caller can read it while workers go on recording.
    return impl_->recorded;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

// `count` is the total since the start: with 2 requests recorded, waiting for one more means
// passing 3. It returns false if the limit passes first.
bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

// Counts accepted connections, closed ones included; two requests over one kept-alive connection
// count once.
int HttpServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

// ---- RefusedPort -----------------------------------------------------------

RefusedPort::RefusedPort() {
    // The socket is bound but never listens, so connecting to it is refused, while holding it
    // keeps others from being given the port.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RefusedPort::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

} // namespace testing_support
