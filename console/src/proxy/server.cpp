// The listener: accepts connections, reads requests with Beast's parser (body
// limit, Expect: 100-continue), applies the route table and the browser-facing
// refusals, and hands model routes to the request stages. Answers are written
// as raw HTTP/1.1 (Content-Length, or chunked for streams).
#include "proxy/server.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <list>
#include <set>

#include "json/reader.h"
#include "json/record.h"
#include "proxy/event_loop_impl.h"
#include "proxy/handlers.h"
#include "proxy/outbound.h"
#include "proxy/http_client.h"
#include "proxy/routes.h"

namespace brindle::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

ProxyServerState::ProxyServerState(ProxyConfig c, database::DatabasePtr d, ProxyServerOptions o)
    : options(std::move(o)), db(d), log_writer(std::make_shared<database::BatchWriter>(d)),
      status(managed_session_token_from_env()), router(d), config_(std::move(c)) {
    router.set_writer(log_writer);
}

ProxyConfig ProxyServerState::config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

void ProxyServerState::set_config(ProxyConfig c) {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(c);
}

namespace {

std::string_view reason(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return http::obsolete_reason(static_cast<http::status>(status));
    }
}

bool hop_by_hop(std::string_view name) {
    return iequals(name, "content-length") || iequals(name, "transfer-encoding") || iequals(name, "connection") ||
           iequals(name, "keep-alive");
}

std::string head_text(std::uint16_t status, const HeaderList& headers, bool keep_alive,
                      std::optional<std::size_t> length) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
    for (const auto& [k, v] : headers) {
        if (hop_by_hop(k)) continue;
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    if (length) out += fmt::format("Content-Length: {}\r\n", *length);
    else out += "Transfer-Encoding: chunked\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

} // namespace

namespace {

// What a connection that is refused for lack of room gets before it is closed.
std::string busy_answer() {
    std::string body = error_object_json("too many connections to the proxy; try again shortly", "proxy_error");
    return head_text(503, {{"Content-Type", "application/json"}, {"Retry-After", "1"}}, false, body.size()) + body;
}

// The status of a request Beast's parser refused, when the client deserves one:
// 431 for a head over the limit, 400 for anything malformed; nothing when the
// connection simply ended or failed.
std::optional<std::uint16_t> malformed_status(const beast::error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
    switch (static_cast<http::error>(ec.value())) {
        case http::error::end_of_stream:
        case http::error::partial_message:
        case http::error::need_more:
        case http::error::need_buffer:
        case http::error::stale_parser:
        case http::error::short_read: return std::nullopt;
        case http::error::header_limit: return 431;
        case http::error::body_limit: return 413;
        default: return 400;
    }
}

std::string_view malformed_text(std::uint16_t status) {
    switch (status) {
        case 413: return "request body too large";
        case 431: return "request header fields too large";
        default: return "malformed HTTP request";
    }
}

// The JSON body extraction of the model routes: a JSON content type and a body
// that reads as one JSON object (nesting and UTF-8 checked by the reader).
bool is_json_content_type(const std::optional<std::string>& header) {
    if (!header) return false;
    std::string_view v = *header;
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    constexpr std::string_view app = "application/";
    if (v.size() <= app.size() || !iequals(v.substr(0, app.size()), app)) return false;
    std::string_view sub = v.substr(app.size());
    return iequals(sub, "json") || (sub.size() > 5 && iequals(sub.substr(sub.size() - 5), "+json"));
}

HttpResponse text_answer(std::uint16_t status, std::string text) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

std::expected<json::Value, HttpResponse> extract_json_body(const HttpRequest& request) {
    if (!is_json_content_type(request.header("Content-Type")))
        return std::unexpected(text_answer(415, "Expected request with `Content-Type: application/json`"));
    auto parsed = json::parse_bytes(request.body);
    if (!parsed)
        return std::unexpected(
            text_answer(400, "Failed to parse the request body as JSON: " + parsed.error().to_string()));
    if (!parsed->is_object())
        return std::unexpected(text_answer(400, "Failed to parse the request body as JSON: expected a JSON object"));
    return std::move(*parsed);
}

// Bytes a client may leave unread in a stream before its upstream is paused.
constexpr std::size_t kClientBacklogLimit = 256 * 1024;
// Connections taken from the listen queue per turn of the accepting lane.
constexpr int kAcceptBatch = 128;

} // namespace

std::size_t connection_cap(std::size_t open_file_limit) {
    constexpr std::size_t reserve = 64;
    std::size_t room = open_file_limit > reserve ? (open_file_limit - reserve) / 2 : 0;
    return std::clamp<std::size_t>(room, 16, 65'536);
}

// Shared bookkeeping of live connections, so that stop can close idle ones and
// wait for busy ones.
struct ProxyServer::Listener : std::enable_shared_from_this<ProxyServer::Listener> {
    class Session;

    Listener(EventLoop::Impl& l, std::shared_ptr<ProxyServerState> st, ListenIdentity id, ConnectionLimits lim)
        : loop(l), acceptor(l.ioc), backoff(l.ioc), state(std::move(st)), identity(std::move(id)), limits(lim) {}
    ~Listener() {
        if (spare_fd >= 0) ::close(spare_fd);
    }

    void accept();
    void accept_batch();
    void admit(tcp::socket socket);
    void rest(Session* s);
    void stop_resting(Session* s);
    void shed_one();
    void back_off();
    void accept_ended();
    void begin_stop();
    void session_ended(Session* s, bool counted);
    void wait_drained();
    bool is_stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }
    bool wait_drained_for(std::chrono::milliseconds limit);
    void close_all();

    EventLoop::Impl& loop;
    tcp::acceptor acceptor;
    asio::steady_timer backoff;
    std::shared_ptr<ProxyServerState> state;
    ListenIdentity identity;
    ConnectionLimits limits;
    tcp protocol = tcp::v4(); // of the listening address
    int spare_fd = -1;        // kept open to accept-and-refuse when out of descriptors
    std::chrono::steady_clock::time_point last_exhaustion_log{};

    std::mutex mutex;
    std::condition_variable drained;
    bool stopping = false;
    bool accepting = false;
    std::set<Session*> sessions;
    std::size_t served = 0; // sessions counted against the cap
    // Kept-alive connections waiting for their next request, longest waiting
    // first: at the cap the first of them makes room for a newcomer, so idle
    // clients cannot keep the proxy from serving new ones.
    std::list<Session*> resting;
};

class ProxyServer::Listener::Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Listener> owner, bool counted)
        : socket_(std::move(socket)), owner_(std::move(owner)), deadline_(socket_.get_executor()), counted_(counted) {}

    void start() { read_next(); }

    // Its place in the owner's `resting` list (guarded by the owner's mutex).
    std::list<Session*>::iterator resting_pos;
    bool resting = false;

    // Chosen to make room at the cap: closed when it still rests between
    // requests with nothing of a next one received; otherwise left alone.
    void close_if_resting() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->closed_ || !self->idle_ || !self->served_any_ || self->buffer_.size() != 0) return;
            beast::error_code ec;
            if (self->socket_.available(ec) != 0 || ec) return;
            self->close();
        });
    }

    // Over the connection cap: a clear refusal, then the connection ends.
    void refuse_busy() {
        answered_ = true;
        auto text = std::make_shared<std::string>(busy_answer());
        asio::async_write(socket_, asio::buffer(*text),
                          [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->finish_close();
                          });
    }

    // Called by stop (any thread): close the connection when it waits for a request.
    void close_if_idle() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->idle_) self->close();
        });
    }

    // The sink side, entered through post from any thread.
    void send(HttpResponse r) {
        if (answered_) return;
        answered_ = true;
        bool keep = keep_alive_ && !owner_->is_stopping();
        auto text = std::make_shared<std::string>(head_text(r.status, r.headers, keep, r.body.size()));
        text->append(r.body);
        asio::async_write(socket_, asio::buffer(*text),
                          [self = shared_from_this(), text, keep](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              if (!keep) return self->finish_close();
                              self->read_next();
                          });
    }

    void begin_stream(std::uint16_t status, HeaderList headers) {
        if (answered_) return;
        answered_ = true;
        streaming_ = true;
        queue_write(head_text(status, headers, keep_alive_, std::nullopt), nullptr);
    }

    void write(std::string piece, std::function<void(bool)> done) {
        if (!streaming_ || broken_) {
            if (done) done(false);
            return;
        }
        if (piece.empty()) {
            if (done) done(true);
            return;
        }
        std::string framed = fmt::format("{:x}\r\n", piece.size());
        framed += piece;
        framed += "\r\n";
        queue_write(std::move(framed), std::move(done));
    }

    void end_stream() {
        if (!streaming_ || ended_) return;
        ended_ = true;
        queue_write("0\r\n\r\n", [self = shared_from_this()](bool ok) {
            if (!ok) return self->close();
            if (!self->keep_alive_ || self->owner_->is_stopping()) return self->finish_close();
            self->read_next();
        });
    }

    // A stream that could not be completed: what was queued goes out, then the
    // connection ends without the last chunk, so the client sees it cut short.
    void abort_stream() {
        if (!streaming_ || ended_) return;
        ended_ = true;
        keep_alive_ = false;
        arm(owner_->limits.header_timeout); // a client that reads nothing more is not waited for
        queue_write({}, [self = shared_from_this()](bool) { self->close(); });
    }

    // Called by stop (any thread) once the grace period is over.
    void force_close() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

    // True when the client is behind on reading the stream; `resume` then runs
    // (posted) once it has caught up, or the connection has ended.
    bool hold(std::function<void()> resume) {
        if (backlog_ < kClientBacklogLimit || broken_ || closed_) return false;
        on_drained_ = std::move(resume);
        return true;
    }

    asio::any_io_executor executor() { return socket_.get_executor(); }
    bool on_own_thread() {
        auto* ex = socket_.get_executor().target<asio::io_context::executor_type>();
        return ex && ex->running_in_this_thread();
    }

private:
    void queue_write(std::string bytes, std::function<void(bool)> done) {
        backlog_ += bytes.size();
        pending_.push_back({std::move(bytes), std::move(done)});
        if (!writing_) write_front();
    }

    void release_hold() {
        if (!on_drained_) return;
        asio::post(socket_.get_executor(), std::exchange(on_drained_, nullptr));
    }

    void write_front() {
        if (pending_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        asio::async_write(socket_, asio::buffer(pending_.front().first),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              auto item = std::move(self->pending_.front());
                              self->pending_.pop_front();
                              self->backlog_ -= item.first.size();
                              if (ec) {
                                  self->broken_ = true;
                                  self->backlog_ = 0;
                                  if (item.second) item.second(false);
                                  for (auto& rest : self->pending_)
                                      if (rest.second) rest.second(false);
                                  self->pending_.clear();
                                  self->writing_ = false;
                                  self->close();
                                  return;
                              }
                              if (self->backlog_ <= kClientBacklogLimit / 2) self->release_hold();
                              if (item.second) item.second(true);
                              self->write_front();
                          });
    }

    // A time limit for the phase the connection is in; a later arm or disarm replaces it.
    void arm(std::chrono::milliseconds after) {
        std::uint64_t generation = ++deadline_generation_;
        deadline_.expires_after(after);
        deadline_.async_wait([weak = weak_from_this(), generation](beast::error_code ec) {
            if (ec) return;
            auto self = weak.lock();
            if (self && self->deadline_generation_ == generation) self->close();
        });
    }
    void disarm() {
        ++deadline_generation_;
        deadline_.cancel();
    }

    void read_next() {
        if (owner_->is_stopping()) return finish_close();
        idle_ = true;
        answered_ = streaming_ = ended_ = false;
        if (buffer_.capacity() < 16 * 1024) buffer_.reserve(16 * 1024); // whole request heads and small bodies per read
        parser_.emplace();
        parser_->header_limit(64 * 1024);
        parser_->body_limit(kRequestBodyLimit);
        // A new connection must send its first head in time; a kept-alive one may rest longer.
        arm(served_any_ ? owner_->limits.idle_timeout : owner_->limits.header_timeout);
        if (served_any_) owner_->rest(this);
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        owner_->stop_resting(this);
        disarm();
        idle_ = false;
        served_any_ = true;
        if (ec) {
            if (auto status = malformed_status(ec)) return refuse(*status, malformed_text(*status));
            return close();
        }
        auto& head = parser_->get();
        keep_alive_ = head.keep_alive();
        request_ = HttpRequest{};
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        auto q = request_.target.find('?');
        request_.path = request_.target.substr(0, q);
        if (q != std::string::npos) request_.query = request_.target.substr(q + 1);
        for (const auto& field : head) request_.headers.emplace_back(field.name_string(), field.value());

        if (auto refusal = refuse_foreign_request(request_, owner_->identity)) {
            keep_alive_ = false; // the body (if any) stays unread
            return send(std::move(*refusal));
        }
        if (request_.method == "OPTIONS") {
            // No browser client exists: preflights get no cross-origin grant.
            keep_alive_ = false;
            return send(HttpResponse{204, {}, {}});
        }
        match_ = match_route(request_.method, request_.path);
        if (!match_.route) {
            keep_alive_ = false;
            return send(HttpResponse{match_.status, {}, {}});
        }
        if (*match_.route == Route::Gemini && !request_.query.empty()) {
            // The tool's placeholder credential is not forwarded; the provider's key is.
            request_.query = without_placeholder_key(request_.query);
            request_.target = request_.query.empty() ? request_.path : request_.path + "?" + request_.query;
        }
        auto expect = request_.header("Expect");
        if (expect && iequals(*expect, "100-continue") && !parser_->is_done()) {
            auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            return asio::async_write(socket_, asio::buffer(*text),
                                     [self = shared_from_this(), text](beast::error_code wec, std::size_t) {
                                         if (wec) return self->close();
                                         self->read_body();
                                     });
        }
        read_body();
    }

    // The body is read piece by piece: a client that sends nothing for as long as a
    // head may take is disconnected, however slowly it sent before.
    void read_body() {
        if (parser_->is_done()) return body_read();
        arm(owner_->limits.header_timeout);
        http::async_read_some(socket_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  self->disarm();
                                  if (ec) {
                                      if (auto status = malformed_status(ec))
                                          return self->refuse(*status, malformed_text(*status));
                                      return self->close();
                                  }
                                  self->read_body();
                              });
    }

    void body_read() {
        request_.body = std::move(parser_->get().body());
        parser_.reset(); // the body lives on in the request only
        if (buffer_.capacity() > 64 * 1024) buffer_ = beast::flat_buffer();
        try {
            dispatch();
        } catch (const std::exception& e) {
            fail_internally(e.what());
        }
    }

    void refuse(std::uint16_t status, std::string_view message) {
        keep_alive_ = false;
        send(HttpResponse::json(status, error_object_json(message, "proxy_error")));
    }

    // A fault inside the request stages ends this request only.
    void fail_internally(std::string_view what) {
        spdlog::error("[Proxy] request {} {} failed internally: {}", request_.method, request_.path, what);
        keep_alive_ = false;
        if (streaming_) return abort_stream();
        if (!answered_) return refuse(500, "internal proxy error");
    }

    void dispatch();

    // Ends a connection after its last answer: our side is shut first and what the
    // client still sends is read away for a moment, so the answer is not lost to a reset.
    void finish_close() {
        if (closed_) return;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        arm(std::chrono::seconds(1));
        drain(std::make_shared<std::array<char, 4096>>(), 0);
    }
    void drain(std::shared_ptr<std::array<char, 4096>> scratch, std::size_t total) {
        if (closed_ || total > (1u << 20)) return close();
        socket_.async_read_some(asio::buffer(*scratch),
                                [self = shared_from_this(), scratch, total](beast::error_code ec, std::size_t n) {
                                    if (ec) return self->close();
                                    self->drain(scratch, total + n);
                                });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        owner_->stop_resting(this);
        disarm();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        release_hold();
    }

public:
    ~Session() { owner_->session_ended(this, counted_); }

private:
    tcp::socket socket_;
    std::shared_ptr<Listener> owner_;
    asio::steady_timer deadline_;
    std::uint64_t deadline_generation_ = 0;
    bool counted_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    RouteMatch match_;
    bool idle_ = false, keep_alive_ = true, answered_ = false, streaming_ = false, ended_ = false;
    bool writing_ = false, broken_ = false, closed_ = false, served_any_ = false;
    std::deque<std::pair<std::string, std::function<void(bool)>>> pending_;
    std::size_t backlog_ = 0; // stream bytes queued but not yet written
    std::function<void()> on_drained_;
};

namespace {

// Hands every sink call to the session's lane, so stages may answer from any thread; on
// the lane's own thread (the usual case) the call runs at once.
class SessionSink final : public ResponseSink {
public:
    using Session = ProxyServer::Listener::Session;
    explicit SessionSink(std::shared_ptr<Session> s) : session_(std::move(s)) {}
    void send(HttpResponse r) override {
        asio::dispatch(session_->executor(), [s = session_, r = std::move(r)]() mutable { s->send(std::move(r)); });
    }
    void begin_stream(std::uint16_t status, HeaderList headers) override {
        asio::dispatch(session_->executor(), [s = session_, status, h = std::move(headers)]() mutable {
            s->begin_stream(status, std::move(h));
        });
    }
    void write(std::string piece, std::function<void(bool)> done) override {
        asio::dispatch(session_->executor(), [s = session_, p = std::move(piece), d = std::move(done)]() mutable {
            s->write(std::move(p), std::move(d));
        });
    }
    void end_stream() override {
        asio::dispatch(session_->executor(), [s = session_] { s->end_stream(); });
    }
    void abort_stream() override {
        asio::dispatch(session_->executor(), [s = session_] { s->abort_stream(); });
    }
    // Only asked on the connection's own lane (where its upstream transfers run).
    bool hold(std::function<void()> resume) override {
        return session_->on_own_thread() && session_->hold(std::move(resume));
    }

private:
    std::shared_ptr<Session> session_;
};

} // namespace

void ProxyServer::Listener::Session::dispatch() {
    auto& state = owner_->state;
    switch (*match_.route) {
        case Route::Health: return send(HttpResponse::json(200, R"({"ok":true})"));
        case Route::Status: {
            core::ProxyStatus snap = state->status.snapshot();
            // The token identifies this run to its managing process; a web page never sees it.
            if (from_browser(request_)) snap.managed_session_token.reset();
            return send(HttpResponse::json(200, json::to_text(snap)));
        }
        default: break;
    }
    auto body = extract_json_body(request_);
    if (!body) return send(std::move(body.error()));
    request_.json = std::move(*body);
    std::string().swap(request_.body); // held once, as the parsed value
    auto sink = std::make_shared<SessionSink>(shared_from_this());
    handle_model_request(state, *match_.route, match_.captured, std::move(request_), std::move(sink));
}

void ProxyServer::Listener::accept() {
    // The spare descriptor is taken back as soon as there is room for it again.
    if (spare_fd < 0) spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
        if (self->is_stopping() || ec == asio::error::operation_aborted) return self->accept_ended();
        if (ec) return self->back_off();
        self->accept_batch();
    });
}

// Takes what the listen queue holds, a batch per turn, so newcomers are not kept
// behind the lanes' request work; no accept error ends accepting.
void ProxyServer::Listener::accept_batch() {
    for (int n = 0; n < kAcceptBatch; ++n) {
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        beast::error_code ec(fd < 0 ? errno : 0, asio::error::get_system_category());
        if (fd >= 0) {
            // The connection lives on one lane from here on; its requests' transfers run
            // there too. Lanes take turns by connections actually accepted.
            tcp::socket socket(loop.lanes[loop.pick_lane()]->ioc);
            socket.assign(protocol, fd, ec);
            if (ec) {
                ::close(fd);
                continue;
            }
            admit(std::move(socket));
            continue;
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
            ec == asio::error::connection_reset)
            continue;
        if (is_stopping()) return accept_ended();
        auto now = std::chrono::steady_clock::now();
        if (now - last_exhaustion_log > std::chrono::seconds(10)) {
            last_exhaustion_log = now;
            spdlog::warn("[Proxy] accepting a connection failed: {}; refusing newcomers until room is free",
                         ec.message());
        }
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory)
            shed_one();
        return back_off();
    }
    accept();
}

// Out of descriptors: the spare one takes the oldest waiting connection, which
// is told the proxy is busy and closed, so clients are not left hanging.
void ProxyServer::Listener::shed_one() {
    if (spare_fd >= 0) {
        ::close(spare_fd);
        spare_fd = -1;
    }
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        static const std::string busy = busy_answer();
        (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void ProxyServer::Listener::back_off() {
    backoff.expires_after(std::chrono::milliseconds(50));
    backoff.async_wait([self = shared_from_this()](beast::error_code) {
        if (self->is_stopping()) return self->accept_ended();
        self->accept();
    });
}

void ProxyServer::Listener::accept_ended() {
    std::lock_guard lock(mutex);
    accepting = false;
    drained.notify_all();
}

void ProxyServer::Listener::admit(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Session> session, making_room;
    bool over_cap = false;
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        over_cap = served >= limits.max_connections;
        // At the cap the connection that has rested longest between requests gives
        // way. The newcomer is counted at once; the count is one over the cap until
        // the closed one has gone (or for as long as it turned out busy after all).
        while (over_cap && !resting.empty() && !making_room) {
            Session* longest = resting.front();
            resting.pop_front();
            longest->resting = false;
            making_room = longest->weak_from_this().lock();
            over_cap = !making_room;
        }
        if (!over_cap) ++served;
        session = std::make_shared<Session>(std::move(socket), shared_from_this(), !over_cap);
        sessions.insert(session.get());
    }
    if (making_room) making_room->close_if_resting();
    if (over_cap) return asio::post(session->executor(), [session] { session->refuse_busy(); });
    asio::post(session->executor(), [session] { session->start(); });
}

void ProxyServer::Listener::rest(Session* s) {
    std::lock_guard lock(mutex);
    if (s->resting) return;
    s->resting_pos = resting.insert(resting.end(), s);
    s->resting = true;
}

void ProxyServer::Listener::stop_resting(Session* s) {
    std::lock_guard lock(mutex);
    if (!s->resting) return;
    resting.erase(s->resting_pos);
    s->resting = false;
}

void ProxyServer::Listener::session_ended(Session* s, bool counted) {
    std::lock_guard lock(mutex);
    if (s->resting) resting.erase(s->resting_pos);
    sessions.erase(s);
    if (counted) --served;
    if (sessions.empty()) drained.notify_all();
}

void ProxyServer::Listener::begin_stop() {
    std::vector<std::shared_ptr<Session>> idle;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (Session* s : sessions) {
            if (auto alive = s->weak_from_this().lock()) idle.push_back(std::move(alive));
        }
    }
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        self->acceptor.close(ignored);
        self->backoff.cancel();
    });
    for (auto& s : idle) s->close_if_idle();
}

void ProxyServer::Listener::wait_drained() {
    std::unique_lock lock(mutex);
    drained.wait(lock, [&] { return !accepting && sessions.empty(); });
}

bool ProxyServer::Listener::wait_drained_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return drained.wait_for(lock, limit, [&] { return !accepting && sessions.empty(); });
}

void ProxyServer::Listener::close_all() {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mutex);
        for (Session* s : sessions)
            if (auto alive = s->weak_from_this().lock()) all.push_back(std::move(alive));
    }
    for (auto& s : all) s->force_close();
}

ProxyServer::ProxyServer(ProxyConfig config, database::DatabasePtr db, ProxyServerOptions options)
    : state_(std::make_shared<ProxyServerState>(std::move(config), std::move(db), std::move(options))) {}

ProxyServer::~ProxyServer() {
    (void)stop();
}

void ProxyServer::set_connection_limits(ConnectionLimits limits) {
    std::lock_guard lifecycle(lifecycle_mutex_);
    limits_ = limits;
}

namespace {

// Lifts the soft open-file limit to the hard one (many clients each hold a
// descriptor); returns the limit in force.
std::size_t raise_open_file_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(lim.rlim_cur, 1u << 20) : lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? (1u << 20) : static_cast<std::size_t>(lim.rlim_cur);
}

std::expected<tcp::endpoint, std::string> parse_bind(const std::string& address, std::uint16_t port) {
    std::string host = address;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos) return std::unexpected(std::string("invalid socket address syntax"));
    beast::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec || (address.front() == '[') != ip.is_v6())
        return std::unexpected(std::string("invalid socket address syntax"));
    return tcp::endpoint(ip, port);
}

} // namespace

std::expected<ProxyServerInfo, std::string> ProxyServer::start() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (listener_) {
        core::ProxyStatus st = state_->status.snapshot();
        return ProxyServerInfo{st.address, st.port, rfc3339_now()};
    }
    ProxyConfig cfg = state_->config();
    auto endpoint = parse_bind(cfg.listen_address, cfg.listen_port);
    if (!endpoint) return std::unexpected("invalid bind address: " + endpoint.error());

    ConnectionLimits limits = limits_;
    if (limits.max_connections == 0) limits.max_connections = connection_cap(raise_open_file_limit());
    auto loop = std::make_unique<EventLoop>(2);
    auto listener = std::make_shared<Listener>(loop->impl(), state_, ListenIdentity{cfg.listen_address, 0}, limits);
    beast::error_code ec;
    listener->acceptor.open(endpoint->protocol(), ec);
    if (!ec) listener->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener->acceptor.bind(*endpoint, ec);
    if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) listener->acceptor.non_blocking(true, ec);
    if (ec) return std::unexpected("bind proxy listener failed: " + ec.message());
    auto local = listener->acceptor.local_endpoint(ec);
    if (ec) return std::unexpected("read proxy listener address failed: " + ec.message());
    std::uint16_t port = local.port();
    listener->identity.port = port;
    listener->protocol = local.protocol();
    state_->own_port = port;
    spdlog::debug("[GlobalProxy] Brindle proxy port is {}", port);
    if (!is_loopback_address(cfg.listen_address))
        spdlog::warn("[Proxy] listening on {}:{} beyond loopback: other machines can use the keys of your providers",
                     cfg.listen_address, port);

    state_->loop = loop.get();
    state_->outbound = std::make_shared<OutboundClient>(*loop);
    state_->status.mark_started(cfg.listen_address, port);
    listener->spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listener->accepting = true;
    asio::post(listener->acceptor.get_executor(), [listener] { listener->accept(); });
    loop_ = std::move(loop);
    listener_ = std::move(listener);
    return ProxyServerInfo{cfg.listen_address, port, rfc3339_now()};
}

std::expected<void, std::string> ProxyServer::stop() {
    return stop(std::nullopt);
}

std::expected<void, std::string> ProxyServer::stop(std::optional<std::chrono::milliseconds> grace) {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (!listener_) return {};
    listener_->begin_stop();
    if (grace && !listener_->wait_drained_for(*grace)) {
        // Answers still running after the grace period end now: their upstream
        // transfers are cut (each request answers or ends its stream with an error),
        // and connections that still do not finish are closed.
        state_->outbound->stop_all();
        if (!listener_->wait_drained_for(std::chrono::seconds(2))) listener_->close_all();
    }
    listener_->wait_drained();
    listener_.reset();
    state_->outbound.reset();
    loop_.reset(); // joins the loop's threads; nothing is in flight any more
    state_->loop = nullptr;
    state_->status.mark_stopped();
    state_->log_writer->flush();
    return {};
}

} // namespace brindle::proxy
